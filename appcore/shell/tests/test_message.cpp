/*
 * Checks that an installed message sink receives a message whole, and that putting the earlier
 * sink back sends the next one to stderr.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/message.h"

namespace {

std::vector<std::string> g_seen;

void Record(appcore::TMessageType type, uint32_t h1, const char* t1, uint32_t, const char*, uint32_t,
            const char*) {
  // HIGH is the last valid index, so h1 + 1 is the buffer size; HIGH 3 reads four characters at
  // most.
  g_seen.push_back(std::to_string(type) + ":" + std::string(t1, strnlen(t1, h1 + 1)));
}

}  // namespace

TEST(Message, SinkTakesOverAndFullBuffersAreReadOnlyToTheirBound) {
  g_seen.clear();
  auto before = appcore::SetMessageSink(Record);
  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: HIGH 3 bounds it
  appcore::ShowMessage(appcore::mtWarning, 3, full);
  appcore::SetMessageSink(before);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0], "2:abcd");

  testing::internal::CaptureStderr();
  appcore::ShowMessage(appcore::mtError, 3, full, 5, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: abcd / second\n");
}
