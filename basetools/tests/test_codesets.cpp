// Code-set conversion, checked against iconv and cstocs where they know the set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <cctype>

#include "basetools/vcom_sys.h"
#include "testsupport/testsupport.h"

namespace {

// Runs a converter on one byte: the converted bytes, or nullopt-like "" + ok false.
bool RunOne(const std::string& command, uint8_t byte, std::string* out) {
  testsupport::CTempFolder folder("tavo_cs");
  const std::string name = folder.File("byte");
  out->clear();
  if (folder.Path().empty() || !testsupport::WriteFile(name, std::string(1, char(byte)))) return false;
  int status = -1;
  *out = testsupport::Run(command + " < " + name + " 2>/dev/null", &status);
  return status == 0;
}

bool Have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

uint8_t Convert(uint8_t b, uint32_t from, uint32_t to) {
  vcom::ConvertBuffer(&b, 1, from, to);
  return b;
}

TEST(CodeSets, CapitalCWithCaronInEveryTarget) {
  const uint8_t c = 200;  // in Windows 1250
  EXPECT_EQ(Convert(c, 1, 2), 172);
  EXPECT_EQ(Convert(c, 1, 3), 128);
  EXPECT_EQ(Convert(c, 1, 4), 227);
  EXPECT_EQ(Convert(c, 1, 5), 'C');
  // And back from every set that has it.
  EXPECT_EQ(Convert(172, 2, 1), 200);
  EXPECT_EQ(Convert(128, 3, 1), 200);
  EXPECT_EQ(Convert(227, 4, 1), 200);
  EXPECT_EQ(Convert(128, 3, 4), 227);
  EXPECT_EQ(Convert(227, 4, 2), 172);
  // The no-break space is a blank except in plain text.
  for (uint32_t t = 2; t <= 4; ++t) EXPECT_EQ(Convert(160, 1, t), 32) << t;
  EXPECT_EQ(Convert(160, 1, 5), 160);

  if (Have("iconv")) {
    std::string out;
    ASSERT_TRUE(RunOne("iconv -f CP1250 -t CP852", c, &out));
    EXPECT_EQ(out, std::string(1, char(Convert(c, 1, 2))));
  }
  if (Have("cstocs")) {
    const struct {
      const char* name;
      uint32_t set;
    } targets[] = {{"pc2", 2}, {"kam", 3}, {"koi8cs", 4}, {"ascii", 5}};
    for (const auto& t : targets) {
      std::string out;
      ASSERT_TRUE(RunOne(std::string("cstocs 1250 ") + t.name, c, &out)) << t.name;
      EXPECT_EQ(out, std::string(1, char(Convert(c, 1, t.set)))) << t.name;
    }
  } else {
    GTEST_SKIP() << "cstocs is not installed (Debian package cstocs)";
  }
}

TEST(CodeSets, AgreesWithIconvOnEveryCharacterBothSetsHave) {
  if (!Have("iconv")) GTEST_SKIP() << "no iconv";
  const struct {
    const char* from;
    const char* to;
    uint32_t s, t;
  } pairs[] = {{"CP1250", "CP852", 1, 2}, {"CP852", "CP1250", 2, 1}};
  for (const auto& p : pairs) {
    int compared = 0;
    for (int b = 128; b < 256; ++b) {
      std::string out;
      const std::string cmd = std::string("iconv -f ") + p.from + " -t " + p.to;
      if (!RunOne(cmd, uint8_t(b), &out) || out.size() != 1) continue;  // the target lacks it
      if (p.s == 1 && b == 160) continue;  // the no-break space becomes a blank on purpose
      EXPECT_EQ(Convert(uint8_t(b), p.s, p.t), uint8_t(out[0])) << p.from << " byte " << b;
      ++compared;
    }
    EXPECT_GT(compared, 90) << p.from;
  }
}

TEST(CodeSets, OnlyHighBytesOfValidPairsChange) {
  char text[] = "Plain \xC8" "e\x9A" "k\xFD text";  // "Český" in 1250
  char copy[sizeof text];
  memcpy(copy, text, sizeof text);
  const struct {
    uint32_t s, t;
  } none[] = {{5, 1}, {1, 1}, {3, 3}, {0, 2}, {1, 6}, {6, 1}};
  for (const auto& c : none) {
    vcom::ConvertString(HIGH(text), text, c.s, c.t);
    EXPECT_EQ(memcmp(text, copy, sizeof text), 0) << c.s << "->" << c.t;
  }
  vcom::ConvertString(HIGH(text), text, 1, 5);
  EXPECT_STREQ(text, "Plain Cesky text");
  vcom::ConvertBuffer(copy, 0, 1, 5);
  EXPECT_EQ(uint8_t(copy[6]), 0xC8);
  // Every letter with a diacritic of every set has its base letter in plain text.
  for (uint32_t s = 1; s <= 4; ++s) {
    for (int b = 128; b < 256; ++b) {
      const uint8_t plain = Convert(uint8_t(b), s, 5);
      EXPECT_TRUE(plain == b || (plain < 128 && isalpha(plain))) << s << " byte " << b;
    }
  }
}

}  // namespace
