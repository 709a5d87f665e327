// The token reader: each operation's result, error text and position.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "describe.h"
#include "json/qjson.h"

using namespace qjson;
using jsontest::LoadText;

namespace {

// Owns a text record for the length of one case: the constructor fills it through LoadText and the
// destructor frees it, also when an ASSERT leaves the test early.
struct Reader {
  TJSONText r;
  explicit Reader(const std::string& s) { LoadText(&r, s); }
  ~Reader() { FreeText(&r); }
  std::string Error() const { return std::string(r.error, strnlen(r.error, sizeof r.error)); }
};

}  // namespace

// On failure the position has moved past white space but not past the word. In the first case the
// two blanks are skipped, so it is 2, and the reported word x: runs up to the next blank. At the
// end of the text the word is empty.
TEST(JsonReader, ExpectationsGiveTheOffendingWordAndStopBeforeIt) {
  struct Case {
    const char* text;
    // The operations also have a silent form with other parameters; this pointer type selects the
    // overload that reports into the record.
    BOOLEAN (*op)(TJSONText*);
    bool ok;
    uint32_t position;
    const char* error;
  } cases[] = {
      {"  x: 1", ExpectColon, false, 2, "Expected : instead of x:"},
      {" \t\r\n:", ExpectColon, true, 5, ""},
      {" {", ExpectRecordBegin, true, 2, ""},
      {"[", ExpectRecordBegin, false, 0, "Expected { instead of ["},
      {"}", ExpectRecordEnd, true, 1, ""},
      {" ]", ExpectRecordEnd, false, 1, "Expected } instead of ]"},
      {"[", ExpectArrayBegin, true, 1, ""},
      {"  ", ExpectArrayBegin, false, 2, "Expected [ instead of "},
      {"]", ExpectArrayEnd, true, 1, ""},
      {"}x", ExpectArrayEnd, false, 0, "Expected ] instead of }x"},
      // The word is at most 64 characters.
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", ExpectColon, false, 0,
       "Expected : instead of abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl"},
  };
  for (const Case& c : cases) {
    Reader t(c.text);
    // Successful cases expect an empty error, so the text starts out empty.
    t.r.error[0] = 0;
    EXPECT_EQ(c.op(&t.r), c.ok) << c.text;
    EXPECT_EQ(t.r.position, c.position) << c.text;
    EXPECT_EQ(t.Error(), c.error) << c.text;
  }
}

// A comma sets more to 1 and the closing bracket sets it to 0; both count as success. The other
// kind of bracket is an error, not an end.
TEST(JsonReader, CommaOrEnd) {
  struct Case {
    const char* text;
    bool record;
    bool ok;
    BOOLEAN more;
    const char* error;
  } cases[] = {
      {" }", true, true, 0, ""},
      {" ,", true, true, 1, ""},
      {"]", true, false, 0, "Expected , or } instead of ]"},
      {" ]", false, true, 0, ""},
      {",", false, true, 1, ""},
      {"}", false, false, 0, "Expected , or ] instead of }"},
      {"", false, false, 0, "Expected , or ] instead of "},
  };
  for (const Case& c : cases) {
    Reader t(c.text);
    // Neither 0 nor 1, so a success that leaves more unset is noticed. After a failure its value
    // is not looked at.
    BOOLEAN more = 7;
    EXPECT_EQ(c.record ? ExpectCommaOrRecordEnd(&t.r, &more) : ExpectCommaOrArrayEnd(&t.r, &more), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(more, c.more) << c.text;
    }
    EXPECT_EQ(t.Error(), c.error) << c.text;
  }
}

// Covers decoding, a full buffer and malformed input. Surrogate halves are accepted only as a high
// one followed by a low one; single, reversed or wrongly paired halves fail the whole string. Raw
// control characters fail too, and end the reported word.
TEST(JsonReader, QuotedStringsDecodeTheStandardEscapes) {
  struct Case {
    std::string text;
    // The highest index of the buffer, so 4 leaves room for five characters.
    uint32_t high;
    bool ok;
    std::string out;  // bytes up to the NUL, or the whole buffer when none
    // A full buffer is still a success, with the position inside the string: for abcdef and high 4
    // it is 6, one quote and five characters, just before the f. With high 3, ab followed by a
    // three-byte escape stops at 3, as only two of the four places are free.
    uint32_t position;
  } cases[] = {
      {"\"abcd\"", 4, true, "abcd", 6},
      {"\"abcde\"", 4, true, "abcde", 6},  // full, no NUL, before the closing quote
      {"\"abcdef\"", 4, true, "abcde", 6},
      {"\"a\\\"b\"", 63, true, "a\"b", 6},
      {"\"a\\nb\"", 63, true, "a\nb", 6},
      {"  \"\"", 63, true, "", 4},
      {"\"\\\\\\/\\b\\f\\r\\t\"", 63, true, "\\/\b\f\r\t", 14},
      {"\"\\u00e9\\u20AC\"", 63, true, "\xC3\xA9\xE2\x82\xAC", 14},
      {"\"\\ud83d\\ude00\"", 63, true, "\xF0\x9F\x98\x80", 14},
      {"\"\xC3\xA9\"", 63, true, "\xC3\xA9", 4},
      // An escape that does not fit whole stops before it.
      {"\"ab\\u20ac\"", 3, true, "ab", 3},
      // Malformed strings fail at their start with the word.
      {"\"abc", 63, false, "\"abc", 0},
      {" \"a\\qb\"", 63, false, "\"a\\qb\"", 1},
      {"\"\\ud800\"", 63, false, "\"\\ud800\"", 0},
      {"\"\\udc00\\ud800\"", 63, false, "\"\\udc00\\ud800\"", 0},
      {"\"\\ud800\\u0041\"", 63, false, "\"\\ud800\\u0041\"", 0},
      {"\"\\u12x4\"", 63, false, "\"\\u12x4\"", 0},
      {"\"\\u12", 63, false, "\"\\u12", 0},
      {"\"a\\", 63, false, "\"a\\", 0},
      {std::string("\"a\x01\""), 63, false, "\"a", 0},
      {"\"a\tb\"", 63, false, "\"a", 0},
      {"abc", 63, false, "abc", 0},
      {"\"", 63, false, "\"", 0},
  };
  for (const Case& c : cases) {
    Reader t(c.text);
    char out[64];
    // The filler makes a missing NUL visible: wherever one was due, the compared string would run
    // on into Z characters.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(ReadQuotedString(&t.r, c.high, out), c.ok) << c.text;
    // The search for the NUL ends at high + 1 characters, because a full buffer carries none.
    EXPECT_EQ(std::string(out, strnlen(out, c.high + 1)), c.out) << c.text;
    EXPECT_EQ(t.r.position, c.position) << c.text;
    // On failure the buffer holds the word, which the error text names too.
    if (!c.ok) {
      EXPECT_EQ(t.Error(), std::string("Expected quoted string: ").append(c.out)) << c.text;
    }
  }
}

// An escaped NUL is data, so the terminator can no longer tell the length. Only the count shows
// that a, NUL and b are three characters.
TEST(JsonReader, QuotedStringKeepsNulFromEscapeAndCountsIt) {
  Reader t("\"a\\u0000b\"");
  char out[16];
  uint32_t count = 0;
  ASSERT_TRUE(ReadQuotedString(&t.r, HIGH(out), out, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(out, count), std::string("a\0b", 3));
}

// True does not mean that the string was passed to its end. Beyond 1024 characters the position
// stays at 1025, the opening quote plus 1024, and the rest is still unread. A malformed string
// puts the position back to its start.
TEST(JsonReader, SkipStringStopsAfter1024Characters) {
  Reader ok(" \"" + std::string(1023, 'x') + "\",");
  EXPECT_TRUE(SkipString(&ok.r));
  // One blank, two quotes and 1023 characters make 1026; the comma is left.
  EXPECT_EQ(ok.r.position, 1026u);
  Reader full("\"" + std::string(1024, 'x') + "\"");
  EXPECT_TRUE(SkipString(&full.r));
  EXPECT_EQ(full.r.position, 1025u);  // before the closing quote
  Reader longer("\"" + std::string(1030, 'x') + "\"");
  EXPECT_TRUE(SkipString(&longer.r));
  EXPECT_EQ(longer.r.position, 1025u);
  Reader bad("\"a\\x\"");
  EXPECT_FALSE(SkipString(&bad.r));
  EXPECT_EQ(bad.r.position, 0u);
}

// On failure the position marks where the grammar broke, while the error names the word from its
// start: 1e+ stops at 3 and 01 at 1, since no digit may follow a leading zero. Exponents out of
// range are no errors and give infinity or zero. Text after a complete number is left alone, so
// 12abc reads as 12.
TEST(JsonReader, NumbersFollowTheJsonGrammarAndRoundCorrectly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    // Whether the value also fits a signed 64-bit integer. 9223372036854775807 and the number
    // after it round to the same double, so this flag alone tells the two apart.
    bool integer;
    uint32_t position;
  } cases[] = {
      {"12", true, 12, true, 2},
      {" 12.50,", true, 12.5, false, 6},
      {"1e3", true, 1000, false, 3},
      {"-0.5e-1", true, -0.05, false, 7},
      {"0.12345678901234567890", true, 0.12345678901234567890, false, 22},
      {"0.1", true, 0.1, false, 3},
      {"1e-300", true, 1e-300, false, 6},
      {"1.7976931348623157e308", true, 1.7976931348623157e308, false, 22},
      {"1e999999999", true, HUGE_VAL, false, 11},
      {"-1e999999999", true, -HUGE_VAL, false, 12},
      {"1e-999999999", true, 0.0, false, 12},
      {"9223372036854775807", true, 9223372036854775807.0, true, 19},
      {"9223372036854775808", true, 9223372036854775808.0, false, 19},
      {"12abc", true, 12, true, 2},
      {".5", false, 0, false, 0},
      {"1.", false, 0, false, 2},
      {"1.e5", false, 0, false, 2},
      {"1e", false, 0, false, 2},
      {"1e+", false, 0, false, 3},
      {"+1", false, 0, false, 0},
      {"01", false, 0, false, 1},
      {"-x", false, 0, false, 1},
      {"-", false, 0, false, 1},
      {"", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    Reader t(c.text);
    double v = -1;
    BOOLEAN isInteger = 2;
    EXPECT_EQ(ReadNumber(&t.r, &v, &isInteger), c.ok) << c.text;
    EXPECT_EQ(t.r.position, c.position) << c.text;
    if (c.ok) {
      // Compared exactly and without tolerance, since the nearest double is required.
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(isInteger != 0, c.integer) << c.text;
    } else {
      EXPECT_EQ(t.Error(), std::string("Expected number: ") + c.text) << c.text;
    }
  }
}

// A double cannot hold 9007199254740993, which is 2^53 + 1, so the exact value comes through the
// separate integer result. One below INT64_MIN is still a number, but no longer an integer.
TEST(JsonReader, IntegersInsideSixtyFourBitsAreExact) {
  struct Case {
    const char* text;
    bool integer;
    int64_t value;
  } cases[] = {
      {"9007199254740993", true, 9007199254740993},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775809", false, 0},
      {"-0", true, 0},
  };
  for (const Case& c : cases) {
    Reader t(c.text);
    double v;
    BOOLEAN isInteger;
    // None of the expected integers is 1, so a result that was not written shows.
    int64_t i = 1;
    ASSERT_TRUE(ReadNumber(&t.r, &v, &isInteger, &i)) << c.text;
    EXPECT_EQ(isInteger != 0, c.integer) << c.text;
    if (c.integer) {
      EXPECT_EQ(i, c.value) << c.text;
    }
  }
}

// False means only that nothing but white space is left; an unknown word succeeds with tkNone.
// Words match whole and in lower case, so nulls and True are not recognised. A number is judged by
// its first character: +1 is announced as one although ReadNumber refuses it.
TEST(JsonReader, PeekNamesTheNextTokenWithoutMoving) {
  struct Case {
    const char* text;
    bool ok;
    TJSONToken kind;
  } cases[] = {
      {"  true", true, tkTrue}, {"false", true, tkFalse}, {"null,", true, tkNull}, {"True", true, tkNone},
      {"nulls", true, tkNone},  {"!", true, tkNone},      {"\"x", true, tkString}, {"-", true, tkNumber},
      {"+1", true, tkNumber},   {"7", true, tkNumber},    {".5", true, tkNone},    {"{", true, tkRecordBegin},
      {"}", true, tkRecordEnd}, {"[", true, tkArrayBegin}, {"]", true, tkArrayEnd}, {" \r\n\t", false, tkNone},
  };
  for (const Case& c : cases) {
    Reader t(c.text);
    // Starts as a kind that only the ] case expects, so tkNone has to be written, even when the
    // result is false.
    TJSONToken kind = tkArrayEnd;
    EXPECT_EQ(PeekToken(&t.r, &kind), c.ok) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    // Stays 0 even where white space comes before the token.
    EXPECT_EQ(t.r.position, 0u) << c.text;
  }
}

TEST(JsonReader, BoolsIdentifiersAndWords) {
  {
    // Unlike the peek, ReadBool takes any of these spellings of case. The refused yes begins at 12
    // and the position stops there, with the blank before it skipped.
    Reader t(" TRUE False yes");
    BOOLEAN v = 9;
    EXPECT_TRUE(ReadBool(&t.r, &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(ReadBool(&t.r, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(ReadBool(&t.r, &v));
    EXPECT_EQ(t.Error(), "Expected true or falseyes");
    EXPECT_EQ(t.r.position, 12u);
  }
  {
    Reader t(" _ab9 zed");
    char id[8];
    EXPECT_TRUE(ReadIdentifier(&t.r, HIGH(id), id));
    EXPECT_STREQ(id, "_ab9");
    EXPECT_FALSE(ReadIdentifier(&t.r, HIGH(id), id));  // y and z start no identifier
    EXPECT_EQ(t.Error(), "Expected identifierzed");
    // After a failure the buffer holds the refused word, as with quoted strings.
    EXPECT_STREQ(id, "zed");
    EXPECT_EQ(t.r.position, 6u);
  }
  {
    // An identifier longer than the buffer is split, not refused: four characters fill id without
    // a NUL, and the next read would go on at efgh1.
    Reader t("abcdefgh1");
    char id[4];
    EXPECT_TRUE(ReadIdentifier(&t.r, HIGH(id), id));
    EXPECT_EQ(std::string(id, 4), "abcd");
    EXPECT_EQ(t.r.position, 4u);
  }
  {
    // Brackets do not end a word here, white space does. Once only blanks remain the read fails as
    // the end of the file.
    Reader t("  w{or}d next  ");
    char w[16];
    EXPECT_TRUE(ReadWord(&t.r, HIGH(w), w));
    EXPECT_STREQ(w, "w{or}d");
    EXPECT_TRUE(ReadWord(&t.r, HIGH(w), w));
    EXPECT_STREQ(w, "next");
    EXPECT_FALSE(ReadWord(&t.r, HIGH(w), w));
    EXPECT_EQ(t.Error(), "Unexpected end off JSON file");
  }
}

// These forms take text, length and a position kept by the caller, with no record to hold an
// error. The position moves on as before: past the colon to 2, then over the blank to the x at 3,
// where the second call fails.
TEST(JsonReader, SilentFormsReportNothing) {
  const char text[] = " : x";
  uint32_t pos = 0;
  EXPECT_TRUE(ExpectColon(text, 4, &pos));
  EXPECT_EQ(pos, 2u);
  EXPECT_FALSE(ExpectColon(text, 4, &pos));
  EXPECT_EQ(pos, 3u);
  // A length shorter than the text bounds every read.
  uint32_t p2 = 0;
  double v;
  BOOLEAN isInteger;
  EXPECT_TRUE(ReadNumber("12345", 3, &p2, &v, &isInteger));
  EXPECT_EQ(v, 123);
  // A position beyond the length reads nothing.
  uint32_t p3 = 99;
  TJSONToken kind;
  EXPECT_FALSE(PeekToken("[1]", 3, &p3, &kind));
  // The peek left p3 at 99, beyond the length of 5, so the call must return false before it
  // touches the null text.
  EXPECT_FALSE(ExpectArrayEnd(nullptr, 5, &p3));
}
