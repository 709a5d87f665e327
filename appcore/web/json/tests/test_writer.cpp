// The line writer: lines byte for byte, growth, quoting and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "describe.h"
#include "json/qjson.h"

using namespace qjson;
using jsontest::Written;

namespace {

// Take resets only the length. Buffer, capacity, flags and indent carry over to the next line,
// which the tests rely on when they change a flag once for several lines.
struct Writer {
  TJSONWriter w;
  Writer() { InitWriter(&w); }
  ~Writer() { ClearWriter(&w); }
  std::string Take() {
    std::string s = Written(w);
    w.length = 0;
    return s;
  }
};

}  // namespace

TEST(JsonWriter, NamedLinesWithFlagsIndentAndTrailing) {
  Writer t;
  // A trailing character of 0 means none; any other is put after the value and before the line
  // end.
  WriteNamedText(&t.w, 6, "status", 7, "success", 0);
  EXPECT_EQ(t.Take(), "\"status\": \"success\"\r\n");
  t.w.separator = FALSE;
  WriteNamedText(&t.w, 6, "status", 7, "success", ',');
  EXPECT_EQ(t.Take(), "\"status\"\"success\",\r\n");
  t.w.separator = TRUE;
  t.w.lineEnd = FALSE;
  Indent(&t.w);
  Indent(&t.w);
  WriteNamedBool(&t.w, 1, "ok", TRUE, ',');
  EXPECT_EQ(t.Take(), "\t\t\"ok\": true,");
  Outdent(&t.w);
  Outdent(&t.w);
  Outdent(&t.w);  // stays at 0
  EXPECT_EQ(t.w.indent, 0u);
  // An empty name leaves out the quotes and the separator too, as array elements and brackets
  // need.
  WriteNamedValue(&t.w, 0, "", 1, "{", 0);
  EXPECT_EQ(t.Take(), "{");
  WriteNamedCardinal(&t.w, 0, "n", 18446744073709551615ull, 0);
  EXPECT_EQ(t.Take(), "\"n\": 18446744073709551615");
  // The lowest value has no positive counterpart in 64 bits, so it cannot be written by negating
  // it first.
  WriteNamedInteger(&t.w, 0, "i", INT64_MIN, 0);
  EXPECT_EQ(t.Take(), "\"i\": -9223372036854775808");
  WriteLine(&t.w, 2, "abc", ']');
  EXPECT_EQ(t.Take(), "abc]");
}

TEST(JsonWriter, GrowsInStepsOf4096) {
  Writer t;
  WriteLine(&t.w, 0, "", 0);
  // An empty line is just CR and LF, yet the first allocation is a full step.
  EXPECT_EQ(t.w.capacity, 4096u);
  EXPECT_EQ(t.w.length, 2u);
  // Only the counter moves, to 4086, leaving 10 bytes free. The next line needs 5002, so 4992 are
  // missing, which rounds up to two steps of 4096.
  t.w.length = t.w.capacity - 10;
  std::string line(5000, 'x');
  WriteLine(&t.w, uint32_t(line.size() - 1), line.c_str(), 0);
  EXPECT_EQ(t.w.capacity, 4096u + 8192u);
  EXPECT_EQ(t.w.length, 4086u + 5002u);
  ClearWriter(&t.w);
  EXPECT_EQ(t.w.buffer, nullptr);
  EXPECT_TRUE(t.w.separator && t.w.lineEnd);
}

TEST(JsonWriter, LongTextsGrowTheBufferGeometrically) {
  Writer t;
  const std::string line(100, 'x');
  uint64_t capacity = 0;
  int grown = 0;
  for (int i = 0; i < 100000; ++i) {
    WriteLine(&t.w, uint32_t(line.size() - 1), line.c_str(), ',');
    if (t.w.capacity != capacity) ++grown, capacity = t.w.capacity;
  }
  // Each line is 100 characters, the comma, CR and LF: 103 bytes.
  EXPECT_EQ(t.w.length, 100000u * 103u);
  EXPECT_EQ(t.w.capacity % 4096, 0u);
  // Doubling would pass the limit easily: 4096 doubled 12 times is 16777216, more than the
  // 10300000 bytes written.
  EXPECT_LE(grown, 20);  // 10 MB in steps of the missing bytes would be 2500
}

TEST(JsonWriter, StringsEscapeWhatJsonNeeds) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    char out[64];
    QuoteText(HIGH(out), out, uint32_t(c.text.size() - 1), c.text.c_str());
    EXPECT_EQ(std::string(out), c.quoted) << c.text;
  }
}

TEST(JsonWriter, CutQuotedFormsStayWholeStrings) {
  struct Case {
    std::string text;
    // The last index of the buffer, so high + 1 bytes are there for the text and both quotes. With
    // 4 that is five bytes and three characters of text; with 0 the two quotes do not fit and the
    // result is empty.
    uint32_t high;
    std::string quoted;  // what the buffer holds (no NUL when it is full)
  } cases[] = {
      {"abcdef", 0, ""},
      {"abcdef", 1, "\"\""},
      {"abcdef", 4, "\"abc\""},
      {"ab\"cd", 4, "\"ab\""},       // the escape is not cut
      {"ab\ncd", 5, "\"ab\\n\""},
      {"a\x01", 6, "\"a\""},         // nor \u0001
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\"\xE2\x82\xAC\""},  // nor a UTF-8 sequence
  };
  for (const Case& c : cases) {
    char out[16];
    // The filler shows up in the comparison if the quoted form is cut short without a NUL.
    std::memset(out, 'Z', sizeof out);
    QuoteText(c.high, out, uint32_t(c.text.size() - 1), c.text.c_str());
    EXPECT_EQ(std::string(out, strnlen(out, c.high + 1)), c.quoted) << c.text << " " << c.high;
  }
  // The quoted form holds at most 4096 characters.
  std::string big(5000, 'q');
  static char out[6000];
  QuoteText(HIGH(out), out, uint32_t(big.size() - 1), big.c_str());
  // 4094 characters and the two quotes make 4096, although the buffer has room for the whole text.
  EXPECT_EQ(std::string(out), "\"" + std::string(4094, 'q') + "\"");
  // A named line holds at most 1025 characters and still ends in a quote.
  Writer t;
  t.w.lineEnd = FALSE;
  std::string text(2000, '\\');
  WriteNamedText(&t.w, 0, "s", uint32_t(text.size() - 1), text.c_str(), 0);
  const std::string line = t.Take();
  EXPECT_LE(line.size(), 1025u);
  EXPECT_GE(line.size(), 1023u);
  EXPECT_EQ(line.substr(0, 6), "\"s\": \"");
  EXPECT_EQ(line.back(), '"');
  // Seven characters are not text: the six checked above and the closing quote. A full line has
  // 1025 - 7 = 1018 left, or 509 pairs; an odd rest would mean a lone backslash escaping the
  // closing quote.
  EXPECT_EQ((line.size() - 7) % 2, 0u);  // whole \\ pairs
}

// Each value gets the shortest digits that read back to the same double. Whole numbers keep ".0",
// because the parser takes 12 as an integer and 12.0 as a real. JSON has no form for NaN and the
// infinities, so they become null.
TEST(JsonWriter, RealsReadBackExactly) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1e-9, "1e-09"},
      {1e300, "1e+300"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {HUGE_VAL, "null"},
      {-HUGE_VAL, "null"},
  };
  Writer t;
  t.w.lineEnd = FALSE;
  for (const Case& c : cases) {
    WriteNamedReal(&t.w, 0, "", c.value, 0);
    EXPECT_EQ(t.Take(), c.text);
  }
}

// Ties go to the even digit: -1.25 with one decimal is -1.2, and 2.5 with none is 2. A zero is
// written as a bare 0 whatever the decimals. 123456789 with 30 decimals would take 40 characters,
// over the limit of 32, so the shortest form is written instead.
TEST(JsonWriter, RealsWithDecimals) {
  struct Case {
    double value;
    uint32_t decimals;
    const char* text;
  } cases[] = {
      {0.0, 3, "0"},
      {2.5, 8, "2.50000000"},
      {-1.25, 1, "-1.2"},
      {2.5, 0, "2"},
      {1e300, 8, "1e+300"},            // too long for a line of 32
      {123456789.0, 30, "123456789.0"},
      {HUGE_VAL, 2, "null"},
  };
  Writer t;
  t.w.lineEnd = FALSE;
  for (const Case& c : cases) {
    WriteNamedRealDecimals(&t.w, 0, "", c.value, c.decimals, 0);
    EXPECT_EQ(t.Take(), c.text) << c.value;
  }
}
