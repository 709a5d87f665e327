// The trace lines of the serial ports.
#include <string>

#include "fixture.h"

namespace {

using qtest::Trace;

TEST(Trace, WrBufBreaksLinesPastOneHundredTwentyEightCharacters) {
  Trace t;
  unsigned char bytes[50];
  for (int i = 0; i < 50; ++i) bytes[i] = (unsigned char)(i * 5 + 0xA0);
  // Each byte adds three characters to the four of the prefix. 4 + 42 * 3 = 130 is the first
  // length past 128, so the break follows byte 41 and the other 8 bytes make a line of 24.
  qcom::WrBuf(3, "RX: ", bytes, sizeof bytes);
  // No bytes, no line: the count below stays at two.
  qcom::WrBuf(3, "none", bytes, 0);
  auto lines = t.Lines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].size(), 130u + 2);
  ASSERT_EQ(lines[1].size(), 24u + 2);
  std::string expected = "RX: ";
  char cell[4];
  for (int i = 0; i < 50; ++i) {
    snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    expected += cell;
    if (i == 41) expected += "\r\n";
  }
  expected += "\r\n";
  EXPECT_EQ(lines[0] + lines[1], expected);
}

TEST(Trace, LinesAreCutAtTwoHundredFiftySixCharacters) {
  Trace t;
  std::string many(300, 'a');
  // The prefix takes 3 of the 256 characters, which leaves 253 for the bytes.
  qcom::Wr2StrL(2, "L: ", 0, many.data(), 300);
  qcom::Wr2StrL(-1u, "", 0, many.data(), 300);
  qcom::Wr2StrL(2, "Z: ", 0, "ab\0cd", 5);  // a zero byte ends the bytes
  // The number is the index of the last character, not the length.
  qcom::WrStr(4, "hello");
  qcom::Wr2Str(3, "one ", 2, "two");
  qcom::WrCard(4, "n = ", 4294967295u);
  qcom::WrStr((uint32_t)many.size() - 1, many.c_str());
  auto lines = t.Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "L: " + std::string(253, 'a'));  // the buffer ends before the line end
  EXPECT_EQ(lines[1], std::string(255, 'a') + "\r");   // 255 bytes at most
  EXPECT_EQ(lines[2], "Z: ab\r\n");
  EXPECT_EQ(lines[3], "hello\r\n");
  EXPECT_EQ(lines[4], "one two\r\n");
  EXPECT_EQ(lines[5], "n = 4294967295\r\n");
  EXPECT_EQ(lines[6], std::string(256, 'a'));
}

TEST(Trace, TheDefaultChannelIsStandardError) {
  testing::internal::CaptureStderr();
  // An index of 5 lets six characters of the label through, "SATS I", and the number follows
  // directly.
  qcom::WrCard(5, "SATS IN USE = ", 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SATS I8\r\n");
}

}  // namespace
