// The shared inline set helpers: the two constant character sets of the
// folder and file boxes, set algebra on them and FloorToInt64.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "sets/sets.h"

namespace {

// Probes past 255, the last member that 32 bytes can hold, so a SetIn that accepted larger values
// would spoil the comparisons.
std::set<int> Members(const void* set) {
  std::set<int> m;
  for (int c = 0; c < 300; ++c)
    if (SetIn(uint32_t(c), set, 32)) m.insert(c);
  return m;
}

TEST(CharSets, FolderAndFileBoxSets) {
  EXPECT_EQ(Members(kDirNameBadChars.data()), (std::set<int>{'"', '*', '/', '<', '>', '?', '|'}));
  EXPECT_EQ(Members(kFilePathBadChars.data()), (std::set<int>{'"', '*', '/', '<', '>', '?', '|', ':', '\\'}));
  EXPECT_TRUE(SetSubset(kDirNameBadChars.data(), kFilePathBadChars.data(), 32));
  EXPECT_FALSE(SetSubset(kFilePathBadChars.data(), kDirNameBadChars.data(), 32));
  uint8_t diff[32];
  SetSymDiff(diff, kFilePathBadChars.data(), kDirNameBadChars.data(), 32);
  EXPECT_EQ(Members(diff), (std::set<int>{':', '\\'}));
  uint8_t copy[32];
  SetCopyRange(copy, kDirNameBadChars.data(), 0, 31, 32);  // plus the control characters
  SetExcl(copy, '|', 32);
  // The 32 control characters plus the seven folder characters, less the excluded bar.
  EXPECT_EQ(Members(copy).size(), 32u + 6u);
  EXPECT_FALSE(SetIn('|', copy, 32));
}

TEST(CharSets, FloorToInt64) {
  // -0.5 gives -1, so this is a floor and not a truncation. Values out of range stop at the int64
  // limits and NaN gives the lowest. The literal 9007199254740993 is 2^53 + 1, which a double
  // already rounds to 2^53 before the call.
  const struct {
    double in;
    int64_t out;
  } cases[] = {{-0.5, -1}, {2.0, 2}, {-2.0, -2}, {2.999, 2}, {-0.0, 0}, {1e300, INT64_MAX},
               {-1e300, INT64_MIN}, {std::nan(""), INT64_MIN}, {9007199254740993.0, 9007199254740992}};
  for (const auto& c : cases) EXPECT_EQ(FloorToInt64(c.in), c.out) << c.in;
}

}  // namespace
