/*
 * These tests pin down three string operations: splitting a text into numbered fields, matching a
 * whole text against a wildcard pattern, and finding a pattern inside a text while recording what
 * the wildcards covered. Lengths are passed as the index of the last usable element, so the tests
 * use both NUL-terminated input, where that index is the NUL itself, and plain arrays, where it is
 * the last character. Most cases sit in tables and run through the byte form and the UTF-16 form
 * with the same expectation. The matcher is also compared with a small recursive reference over
 * all short patterns and texts of a tiny alphabet.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sets/sets.h"
#include "runlib/StrField.h"

namespace {

// Widens byte by byte, which gives correct UTF-16 only for ASCII input; the tables here hold
// nothing else.
std::u16string U(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Returns field n as a string. The lengths passed are strlen values, so each one is the index of
// the NUL and the callee meets the terminator inside its bounds.
std::string ItemS(const char* src, const char* seps, uint32_t n) {
  char dst[64];
  // The filler exposes a missing terminator: without a NUL after the field, the Z characters would
  // become part of the result and the comparison would fail.
  std::memset(dst, 'Z', sizeof dst);
  Str::ItemSA(HIGH(dst), dst, static_cast<uint32_t>(std::strlen(src)), src,
              static_cast<uint32_t>(std::strlen(seps)), seps, n);
  // strnlen keeps the read inside dst even when the field filled it without a NUL.
  return std::string(dst, strnlen(dst, sizeof dst));
}

TEST(StrItem, FieldTable) {
  struct Case {
    const char* src;
    const char* seps;
    uint32_t n;
    const char* want;
  } cases[] = {
      {"a,,b;c", ",;", 0, "a"}, {"a,,b;c", ",;", 1, "b"},  {"a,,b;c", ",;", 2, "c"},  {"a,,b;c", ",;", 3, ""},
      {";;x;;", ";", 0, "x"},   {";;x;;", ";", 1, ""},     {"a b", "", 0, "a b"},     {"a b", "", 1, ""},
      {"", ",", 0, ""},         {",,,", ",", 0, ""},       {"one two", " ", 1, "two"},
  };
  // A run of separators counts as one and leading ones are skipped: in "a,,b;c" field 1 is "b",
  // not the empty text between the commas. Asking past the last field gives an empty string.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.src << "\" / \"" << c.seps << "\" #" << c.n);
    EXPECT_EQ(ItemS(c.src, c.seps, c.n), c.want);
    // The UTF-16 form splits the same way.
    const std::u16string src = U(c.src), seps = U(c.seps);
    char16_t dst[64] = {};
    Str::ItemSW(HIGH(dst), dst, static_cast<uint32_t>(src.size()), src.c_str(),
                static_cast<uint32_t>(seps.size()), seps.c_str(), c.n);
    EXPECT_EQ(std::u16string(dst), U(c.want));
  }
}

TEST(StrItem, FieldLongerThanBufferFillsItWithoutNul) {
  char dst[4];
  std::memset(dst, 'Z', sizeof dst);
  // Field 1 is "abcdefg", but dst holds four characters, so "abcd" is kept and no room is left for
  // a NUL. Callers must therefore bound their reads by the buffer size.
  Str::ItemSA(HIGH(dst), dst, HIGH("x,abcdefg,y"), "x,abcdefg,y", HIGH(","), ",", 1);
  EXPECT_EQ(std::string(dst, 4), "abcd");
  // Exactly fitting leaves room for nothing more either.
  char small[3] = {'Z', 'Z', 'Z'};
  // Two characters and their NUL fill the three bytes exactly, so no Z survives. The explicit
  // length 3 makes the comparison include the NUL.
  Str::ItemSA(HIGH(small), small, HIGH("ab"), "ab", HIGH(","), ",", 0);
  EXPECT_EQ(std::string(small, 3), std::string("ab\0", 3));
}

TEST(StrItem, SourceWithoutNulIsReadOnlyToItsHigh) {
  const char src[5] = {'a', ';', 'b', 'c', 'd'};  // no NUL
  char dst[8];
  // HIGH(src) is 4, the index of 'd', so the field has to end there without a NUL. The separator
  // high of 0 likewise means a single character, ';'.
  Str::ItemSA(HIGH(dst), dst, HIGH(src), src, 0, ";", 1);
  EXPECT_STREQ(dst, "bcd");
}

TEST(StrItem, WideUnitsAboveByteRangeNeverSeparate) {
  // 32 bytes give one bit for each of the 256 byte values, so a wider unit has no bit of its own
  // and must be tested for range before the lookup.
  uint8_t set[32] = {};
  SetIncl(set, 0x41, 32);  // 'A', the low byte of U+0141
  const char16_t src[] = {u'x', 0x0141, u'y', u'A', u'z', 0};
  char16_t dst[8] = {};
  // If the unit were cut to its low byte, U+0141 would look like 'A' and field 0 would end after
  // "x".
  Str::ItemW(HIGH(dst), dst, HIGH(src), src, set, 0);
  EXPECT_EQ(std::u16string(dst), (std::u16string{u'x', 0x0141, u'y'}));
  // dst still holds the previous field, so reading back just "z" also shows that a NUL was written
  // behind it.
  Str::ItemW(HIGH(dst), dst, HIGH(src), src, set, 1);
  EXPECT_EQ(std::u16string(dst), u"z");
}

struct MatchCase {
  const char* text;
  const char* pattern;
  bool folded;  // MatchA / MatchW
  bool exact;   // MatchCSA / MatchCSW
};

TEST(StrMatch, PatternTable) {
  // Matching covers the whole text, so "abc" does not match "abcd", yet an empty pattern matches
  // any text. For "abcbcd" with "a*bcd" the first "bc" leads to a mismatch, and the star has to be
  // widened to take "bc" before the rest fits.
  const MatchCase cases[] = {
      {"IMG01.FIT", "*.fit", true, false},
      {"img01.fit", "*.fit", true, true},
      {"abc", "a?c", true, true},
      {"ac", "a?c", false, false},
      {"a", "a*", true, true},
      {"", "*", true, true},
      {"abc", "", true, true},
      {"", "", true, true},
      {"abcd", "abc", false, false},
      {"abc", "abcd", false, false},
      {"x", "**x", true, true},
      {"abcbcd", "a*bcd", true, true},
      {"abcbce", "a*bcd", false, false},
      {"mississippi", "m*iss*ppi", true, true},
      {"mississippi", "m*iss*ippi*", true, true},
      {"mississippi", "m*x*", false, false},
      {"ab", "a?*", true, true},
      {"a", "a?*", false, false},
      {"ABC", "a*C", true, false},
      {"aXbXc", "*x*X*", true, false},
      {"", "?", false, false},
      {"a*b", "a\\*b", false, false},  // no escape character
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" ~ \"" << c.pattern << '"');
    const uint32_t ht = static_cast<uint32_t>(std::strlen(c.text));
    const uint32_t hp = static_cast<uint32_t>(std::strlen(c.pattern));
    EXPECT_EQ(Str::MatchA(ht, c.text, hp, c.pattern), c.folded ? 1 : 0);
    EXPECT_EQ(Str::MatchCSA(ht, c.text, hp, c.pattern), c.exact ? 1 : 0);
    const std::u16string t = U(c.text), p = U(c.pattern);
    EXPECT_EQ(Str::MatchW(ht, t.c_str(), hp, p.c_str()), c.folded ? 1 : 0);
    EXPECT_EQ(Str::MatchCSW(ht, t.c_str(), hp, p.c_str()), c.exact ? 1 : 0);
  }
}

TEST(StrMatch, BuffersWithoutNulEndAtHigh) {
  const char text[3] = {'a', 'b', 'c'};
  const char pattern[2] = {'a', '*'};
  // HIGH is 2 for the text and 1 for the pattern, so both ends come from the bounds alone; reading
  // on for a NUL would leave the arrays.
  EXPECT_EQ(Str::MatchA(HIGH(text), text, HIGH(pattern), pattern), 1);
  const char exact[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Str::MatchCSA(HIGH(text), text, HIGH(exact), exact), 1);
  // A HIGH shorter than the text cuts it.
  EXPECT_EQ(Str::MatchA(1, "abc", HIGH("ab"), "ab"), 1);
}

TEST(StrMatch, ManyStarsOnLongTextFinish) {
  std::string text(200, 'a');
  std::string pattern;
  // Twenty "*a" pairs can be spread over 200 letters in a huge number of ways. A matcher that
  // retries only the latest star stays fast, because an earlier star never needs to be widened
  // again.
  for (int i = 0; i < 20; ++i) pattern += "*a";
  pattern += "*b";  // never matches: every split would be tried by naive recursion
  EXPECT_EQ(Str::MatchA(static_cast<uint32_t>(text.size()), text.c_str(), static_cast<uint32_t>(pattern.size()),
                        pattern.c_str()),
            0);
  text.back() = 'b';
  EXPECT_EQ(Str::MatchA(static_cast<uint32_t>(text.size()), text.c_str(), static_cast<uint32_t>(pattern.size()),
                        pattern.c_str()),
            1);
  const std::u16string wt(200, u'a'), wp = U(pattern.c_str());
  EXPECT_EQ(Str::MatchCSW(static_cast<uint32_t>(wt.size()), wt.c_str(), static_cast<uint32_t>(wp.size()), wp.c_str()),
            0);
}

// Reference matcher: the plain recursive definition, for short inputs only.
bool NaiveMatch(const char* t, const char* p) {
  // An empty pattern matches only an empty text here, unlike in the tested functions.
  if (*p == 0) return *t == 0;
  if (*p == '*') {
    // The star tries each suffix, and the NUL is checked after the attempt so that the star may
    // also swallow the whole text.
    for (const char* s = t;; ++s) {
      if (NaiveMatch(s, p + 1)) return true;
      if (*s == 0) return false;
    }
  }
  if (*t == 0) return false;
  return (*p == '?' || *p == *t) && NaiveMatch(t + 1, p + 1);
}

TEST(StrMatch, AgreesWithRecursiveDefinition) {
  // Every pattern of up to 5 symbols over {a, b, ?, *} against every text of
  // up to 5 letters over {a, b}.
  const char alphabet[] = "ab?*";
  std::string pattern, text;
  // Each bit of mask picks one letter, lowest bit first: length 3 with mask 5 gives "bab". Length
  // 0 yields one empty text.
  auto texts = [](int len, auto&& each) {
    for (int mask = 0; mask < (1 << len); ++mask) {
      std::string s;
      for (int i = 0; i < len; ++i) s += (mask >> i & 1) ? 'b' : 'a';
      each(s);
    }
  };
  // Starting at 1 leaves out the empty pattern, on which the reference and the tested function
  // differ.
  for (int plen = 1; plen <= 5; ++plen) {
    int combos = 1;
    for (int i = 0; i < plen; ++i) combos *= 4;
    for (int c = 0; c < combos; ++c) {
      pattern.clear();
      // The digits of c in base 4 select the symbols, lowest first: c = 9 with two symbols gives
      // digits 1 and 2, so "b?".
      for (int i = 0, v = c; i < plen; ++i, v /= 4) pattern += alphabet[v % 4];
      for (int tlen = 0; tlen <= 5; ++tlen) {
        texts(tlen, [&](const std::string& t) {
          const bool want = NaiveMatch(t.c_str(), pattern.c_str());
          // A failed ASSERT returns from the lambda only, so the remaining texts and patterns
          // still run.
          ASSERT_EQ(Str::MatchCSA(static_cast<uint32_t>(t.size()), t.c_str(),
                                  static_cast<uint32_t>(pattern.size()), pattern.c_str()) != 0,
                    want)
              << '"' << t << "\" ~ \"" << pattern << '"';
        });
      }
    }
  }
}

struct FindCase {
  const char* text;
  const char* pattern;
  bool found;
  // Expected first record, with both halves at 0xFFFFFFFF when no wildcard was recorded.
  Str::PosLen first;
};

TEST(StrFindSubStr, PatternTable) {
  const uint32_t none = 0xFFFFFFFFu;
  // In "abcxd" the pattern "b*d" starts at index 1 and the star covers "cx", giving {2, 2}. A star
  // that ends the pattern after a literal start keeps its position but no length. The search does
  // not restart after a failed first candidate: "bd" is not found in "abcbd". A failed search can
  // still leave a position behind, as "b*q" does.
  const FindCase cases[] = {
      {"abcxd", "b*d", true, {2, 2}},
      {"abc", "?", true, {0, 1}},
      {"abc", "*", true, {0, 3}},
      {"abxd", "b?d", true, {2, 1}},
      {"abcbd", "bd", false, {none, none}},
      {"abc", "", true, {0, 0}},
      {"", "a", false, {none, none}},
      {"", "", false, {none, none}},
      {"xyz", "y", true, {none, none}},
      {"xyz", "q", false, {none, none}},
      {"abcd", "b*", true, {2, none}},
      {"aBCd", "abc", true, {none, none}},  // first character exact, the rest folded
      {"Abc", "abc", false, {none, none}},
      {"abcd", "b*q", false, {2, none}},
      {"abcd", "bcde", false, {none, none}},
      {"abc", "*b", true, {none, none}},  // a leading wildcard takes the first character, unrecorded
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" finds \"" << c.pattern << '"');
    Str::PosLen pos[3];
    const uint32_t ht = static_cast<uint32_t>(std::strlen(c.text));
    const uint32_t hp = static_cast<uint32_t>(std::strlen(c.pattern));
    EXPECT_EQ(Str::FindSubStrA(ht, c.text, hp, c.pattern, HIGH(pos), pos), c.found ? 1 : 0);
    EXPECT_EQ(pos[0].pos, c.first.pos);
    EXPECT_EQ(pos[0].len, c.first.len);
    EXPECT_EQ(pos[2].pos, none);  // never reached by these patterns
    const std::u16string t = U(c.text), p = U(c.pattern);
    Str::PosLen wpos[3];
    EXPECT_EQ(Str::FindSubStrW(ht, t.c_str(), hp, p.c_str(), HIGH(wpos), wpos), c.found ? 1 : 0);
    EXPECT_EQ(wpos[0].pos, c.first.pos);
    EXPECT_EQ(wpos[0].len, c.first.len);
  }
}

TEST(StrFindSubStr, RecordsEveryWildcardInOrder) {
  // One slot more than the three wildcards, so the last one shows what an unused record looks
  // like.
  Str::PosLen pos[4];
  const char text[] = "key=val;rest";
  ASSERT_EQ(Str::FindSubStrA(HIGH(text), text, HIGH("k*=*;?"), "k*=*;?", HIGH(pos), pos), 1);
  EXPECT_EQ(pos[0].pos, 1u);
  EXPECT_EQ(pos[0].len, 2u);  // "ey"
  EXPECT_EQ(pos[1].pos, 4u);
  EXPECT_EQ(pos[1].len, 3u);  // "val"
  EXPECT_EQ(pos[2].pos, 8u);
  EXPECT_EQ(pos[2].len, 1u);  // "r"
  EXPECT_EQ(pos[3].pos, 0xFFFFFFFFu);
}

TEST(StrFindSubStr, AnswerDoesNotDependOnRecordCount) {
  const char text[] = "a1b22c333d";
  Str::PosLen many[4], one[1];
  EXPECT_EQ(Str::FindSubStrA(HIGH(text), text, HIGH("a*b*c*d"), "a*b*c*d", HIGH(many), many), 1);
  EXPECT_EQ(many[2].pos, 6u);
  EXPECT_EQ(many[2].len, 3u);
  // With a single slot the second and third stars still have to match but are not recorded.
  EXPECT_EQ(Str::FindSubStrA(HIGH(text), text, HIGH("a*b*c*d"), "a*b*c*d", HIGH(one), one), 1);
  EXPECT_EQ(one[0].pos, 1u);
  EXPECT_EQ(one[0].len, 1u);
  // The mismatch lies at the final 'e', beyond the one recorded wildcard, so the match must not
  // stop when the slots run out.
  EXPECT_EQ(Str::FindSubStrA(HIGH(text), text, HIGH("a*b*c*e"), "a*b*c*e", HIGH(one), one), 0);
}

}  // namespace
