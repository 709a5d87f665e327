// Fixed-buffer strings (8-bit and UTF-16 twins), the UTF-8 check and the
// inline character-set helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sets/sets.h"
#include "runlib/Str.h"

namespace {

constexpr uint32_t NF = Str::NotFound;

// A buffer of high + 1 characters followed by guard characters, so that a
// write beyond HIGH is seen.
template <class C>
struct Buf {
  // A value that differs from the 0x5F filler, so an overrun cannot be confused with an untouched
  // text position.
  static constexpr C kGuard = C(0x7E);
  uint32_t high;
  std::vector<C> v;
  // Positions 0 to h get the filler and the four after them the guard, then init is copied as far
  // as it fits. With h = 3, "ab" gets a NUL at index 2, while "abcd" fills the buffer and gets
  // none.
  Buf(uint32_t h, const std::string& init) : high(h), v(h + 1 + 4, C('?')) {
    for (size_t i = 0; i < v.size(); ++i) v[i] = i <= h ? C(0x5F) : kGuard;
    // Going through unsigned char keeps byte 0xE9 as 0x00E9 in 16-bit buffers; a signed char would
    // widen to 0xFFE9.
    for (size_t i = 0; i < init.size() && i <= h; ++i) v[i] = C(static_cast<unsigned char>(init[i]));
    if (init.size() <= h) v[init.size()] = 0;
  }
  C* p() { return v.data(); }
  // The text, and whether a NUL ends it inside the buffer.
  std::string text(bool* nul) const {
    std::string s;
    size_t i = 0;
    // Stops at HIGH even without a NUL, because a full buffer is a valid text here.
    for (; i <= high && v[i] != 0; ++i) s += char(v[i]);
    *nul = i <= high;
    return s;
  }
  bool guardIntact() const {
    // Starts at high + 1, the first element a routine with this HIGH may not write.
    for (size_t i = high + 1; i < v.size(); ++i)
      if (v[i] != kGuard) return false;
    return true;
  }
};

template <class C>
std::basic_string<C> Lit(const std::string& s) {
  std::basic_string<C> r;
  // Widens byte by byte without decoding, so both widths have the same number of elements and the
  // same expected positions.
  for (unsigned char c : s) r += C(c);
  return r;
}

enum class Op { Copy, Append, Prepend, Concat, Insert, Delete, Slice, Subst, LPad, RPad, Trim, LTrim, RTrim };

struct EditCase {
  const char* name;
  Op op;
  uint32_t high;
  std::string dst;  // initial contents (fills the buffer when as long)
  std::string a, b;
  // The meaning depends on the operation: a position for Insert, position and count for Delete and
  // Slice, the target width in n1 for the pads. The other operations ignore both.
  uint32_t n1, n2;
  std::string want;
  // Whether a NUL is expected within HIGH. False means that the result fills the buffer to the
  // last element.
  bool nul;
};

// Arguments a and b are passed with HIGH = their length (literal convention).
const EditCase kEdits[] = {
    {"copy cut", Op::Copy, 3, "", "abcdef", "", 0, 0, "abcd", false},
    {"copy short", Op::Copy, 3, "zzzz", "ab", "", 0, 0, "ab", true},
    {"copy exact", Op::Copy, 3, "", "abcd", "", 0, 0, "abcd", false},
    {"append cut", Op::Append, 3, "ab", "xyz", "", 0, 0, "abxy", false},
    {"append to full", Op::Append, 3, "abcd", "xyz", "", 0, 0, "abcd", false},
    {"append fits", Op::Append, 9, "ab", "xyz", "", 0, 0, "abxyz", true},
    {"prepend", Op::Prepend, 3, "abc", "xy", "", 0, 0, "xyab", false},
    {"prepend room", Op::Prepend, 9, "abc", "xy", "", 0, 0, "xyabc", true},
    {"prepend long source", Op::Prepend, 3, "abc", "uvwxyz", "", 0, 0, "uvwx", false},
    {"prepend into full", Op::Prepend, 3, "abcd", "x", "", 0, 0, "xabc", false},
    {"concat cut", Op::Concat, 5, "", "abc", "defg", 0, 0, "abcdef", false},
    {"concat room", Op::Concat, 9, "", "abc", "defg", 0, 0, "abcdefg", true},
    {"concat a cut", Op::Concat, 1, "", "abc", "defg", 0, 0, "ab", false},
    {"insert cut", Op::Insert, 7, "abcdef", "XYZ", "", 2, 0, "abXYZcde", false},
    {"insert beyond end appends", Op::Insert, 15, "abcdef", "XYZ", "", 99, 0, "abcdefXYZ", true},
    {"insert at 0", Op::Insert, 15, "abc", "XY", "", 0, 0, "XYabc", true},
    {"insert source cut", Op::Insert, 3, "abc", "XYZ", "", 1, 0, "aXYZ", false},
    {"insert NUL lost", Op::Insert, 4, "abc", "XY", "", 1, 0, "aXYbc", false},
    {"delete middle", Op::Delete, 9, "abcde", "", "", 1, 2, "ade", true},
    {"delete at end", Op::Delete, 9, "abcde", "", "", 5, 2, "abcde", true},
    {"delete beyond", Op::Delete, 9, "abcde", "", "", 7, 2, "abcde", true},
    {"delete to end", Op::Delete, 9, "abcde", "", "", 2, 10, "ab", true},
    {"delete count 0", Op::Delete, 9, "abcde", "", "", 1, 0, "abcde", true},
    {"delete in full buffer", Op::Delete, 4, "abcde", "", "", 0, 1, "bcde", true},
    {"slice short", Op::Slice, 9, "", "abcdef", "", 4, 10, "ef", true},
    {"slice at end", Op::Slice, 9, "zz", "abcdef", "", 6, 1, "", true},
    {"slice cut", Op::Slice, 1, "", "abcdef", "", 1, 4, "bc", false},
    {"subst first only", Op::Subst, 15, "ab-ab", "ab", "X", 0, 0, "X-ab", true},
    {"subst empty old prepends", Op::Subst, 15, "abc", "", "new", 0, 0, "newabc", true},
    {"subst absent", Op::Subst, 15, "abc", "zz", "new", 0, 0, "abc", true},
    {"subst grows and cuts", Op::Subst, 5, "a-b", "-", "<->", 0, 0, "a<->b", true},
    {"subst at end", Op::Subst, 9, "abcd", "cd", "XYZ", 0, 0, "abXYZ", true},
    {"lpad", Op::LPad, 9, "7", "0", "", 3, 0, "007", true},
    {"lpad cut at buffer", Op::LPad, 3, "7", "0", "", 9, 0, "0007", false},
    {"lpad already long", Op::LPad, 9, "1234", "0", "", 3, 0, "1234", true},
    {"rpad", Op::RPad, 9, "ab", ".", "", 5, 0, "ab...", true},
    {"rpad cut", Op::RPad, 3, "ab", ".", "", 5, 0, "ab..", false},
    {"rpad NUL char", Op::RPad, 9, "ab", std::string(1, '\0'), "", 5, 0, "ab", true},
    {"trim blanks only", Op::Trim, 9, " \t\r\n ", "", "", 0, 0, "", true},
    {"trim both", Op::Trim, 15, "\t ab c \n", "", "", 0, 0, "ab c", true},
    {"trim keeps vt ff", Op::Trim, 15, "\v ab \f", "", "", 0, 0, "\v ab \f", true},
    {"ltrim full buffer", Op::LTrim, 3, "  ab", "", "", 0, 0, "ab", true},
    {"ltrim none", Op::LTrim, 3, "abcd", "", "", 0, 0, "abcd", false},
    {"rtrim", Op::RTrim, 9, "ab  ", "", "", 0, 0, "ab", true},
    {"rtrim full no trailing", Op::RTrim, 3, "a bc", "", "", 0, 0, "a bc", false},
};

// Runs one table row for one character width: builds the guarded buffer, calls the A or W routine,
// then checks text, terminator and guards.
template <class C>
void RunEdit(const EditCase& c) {
  Buf<C> d(c.high, c.dst);
  const auto a = Lit<C>(c.a), b = Lit<C>(c.b);
  // With the length as HIGH, index HIGH is the string's own NUL, so sources are seen the way
  // literals are.
  const uint32_t ah = uint32_t(a.size()), bh = uint32_t(b.size());
  // Lets if constexpr discard the call for the other width, whose pointer types would not compile
  // with this C.
  constexpr bool A = sizeof(C) == 1;
  switch (c.op) {
    case Op::Copy:
      if constexpr (A) Str::CopyA(c.high, d.p(), ah, a.c_str()); else Str::CopyW(c.high, d.p(), ah, a.c_str());
      break;
    // Room is counted up to HIGH itself: with HIGH 3, "ab" plus "xyz" becomes "abxy" with no NUL.
    case Op::Append:
      if constexpr (A) Str::AppendA(c.high, d.p(), ah, a.c_str()); else Str::AppendW(c.high, d.p(), ah, a.c_str());
      break;
    // The source has priority. With HIGH 3, a source of six letters leaves nothing of the old
    // text, and a full "abcd" loses its d to a prepended x.
    case Op::Prepend:
      if constexpr (A) Str::PrependA(c.high, d.p(), ah, a.c_str()); else Str::PrependW(c.high, d.p(), ah, a.c_str());
      break;
    case Op::Concat:
      if constexpr (A) Str::ConcatA(c.high, d.p(), ah, a.c_str(), bh, b.c_str());
      else Str::ConcatW(c.high, d.p(), ah, a.c_str(), bh, b.c_str());
      break;
    // The tail moves up and is cut at HIGH: "abcdef" with "XYZ" at 2 would need 9 elements, and
    // HIGH 7 keeps the 8 of "abXYZcde". A position beyond the end, such as 99, appends.
    case Op::Insert:
      if constexpr (A) Str::InsertA(c.high, d.p(), ah, a.c_str(), c.n1);
      else Str::InsertW(c.high, d.p(), ah, a.c_str(), c.n1);
      break;
    // The count is clipped to the text: position 2 with count 10 leaves "ab" of "abcde", and a
    // position at or past the end changes nothing.
    case Op::Delete:
      if constexpr (A) Str::DeleteA(c.high, d.p(), c.n1, c.n2); else Str::DeleteW(c.high, d.p(), c.n1, c.n2);
      break;
    // Two limits apply, the end of the source and the destination's HIGH: from 4 with count 10,
    // "abcdef" gives "ef", and with HIGH 1 a count of 4 gives "bc".
    case Op::Slice:
      if constexpr (A) Str::SliceA(c.high, d.p(), ah, a.c_str(), c.n1, c.n2);
      else Str::SliceW(c.high, d.p(), ah, a.c_str(), c.n1, c.n2);
      break;
    // Here a is the text to look for and b its replacement. Only the first match is replaced; an
    // empty a matches at the start, so b is put in front.
    case Op::Subst:
      if constexpr (A) Str::SubstA(c.high, d.p(), ah, a.c_str(), bh, b.c_str());
      else Str::SubstW(c.high, d.p(), ah, a.c_str(), bh, b.c_str());
      break;
    // n1 is a minimum width, never a cut: "1234" padded to 3 stays whole. A width beyond the
    // buffer pads up to HIGH, so width 9 with HIGH 3 gives "0007".
    case Op::LPad:
      if constexpr (A) Str::LPadChA(c.high, d.p(), c.n1, a[0]); else Str::LPadChW(c.high, d.p(), c.n1, a[0]);
      break;
    // The pad character is the first of a. A NUL as pad character leaves the visible text as it
    // was.
    case Op::RPad:
      if constexpr (A) Str::RPadChA(c.high, d.p(), c.n1, a[0]); else Str::RPadChW(c.high, d.p(), c.n1, a[0]);
      break;
    // Blank, tab, CR and LF are trimmed; vertical tab and form feed are kept.
    case Op::Trim:
      if constexpr (A) Str::TrimA(c.high, d.p()); else Str::TrimW(c.high, d.p());
      break;
    // When a full buffer loses leading blanks, the shorter text must gain a NUL: "  ab" with HIGH
    // 3 ends up as "ab" and a NUL.
    case Op::LTrim:
      if constexpr (A) Str::LTrimA(c.high, d.p()); else Str::LTrimW(c.high, d.p());
      break;
    case Op::RTrim:
      if constexpr (A) Str::RTrimA(c.high, d.p()); else Str::RTrimW(c.high, d.p());
      break;
  }
  bool nul;
  EXPECT_EQ(d.text(&nul), c.want) << c.name << (A ? " (A)" : " (W)");
  // Checked apart from the text, since a full buffer and a terminated one can hold the same
  // characters.
  EXPECT_EQ(nul, c.nul) << c.name << (A ? " (A)" : " (W)");
  EXPECT_TRUE(d.guardIntact()) << c.name << " wrote beyond HIGH";
}

TEST(Str, EditTableBothWidths) {
  for (const auto& c : kEdits) {
    RunEdit<char>(c);
    RunEdit<WCHAR>(c);
  }
}

TEST(Str, LengthOfFullBufferAndAppendInPlace) {
  char b[4];
  Str::CopyA(HIGH(b), b, HIGH("abcdef"), "abcdef");
  // Without a NUL the length is HIGH + 1, here 4, so code that writes a NUL at the length must
  // test for room first.
  EXPECT_EQ(Str::LengthA(HIGH(b), b), 4u);
  char c[8] = "abc";
  // Source a and the destination are the same buffer, so a must already count as copied; clearing
  // the destination first would lose it.
  Str::ConcatA(HIGH(c), c, HIGH(c), c, HIGH("de"), "de");  // destination is a
  EXPECT_STREQ(c, "abcde");
  WCHAR w[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(Str::LengthW(HIGH(w), w), 3u);
  // For a literal, HIGH is the index of the NUL, and the length therefore equals HIGH.
  EXPECT_EQ(Str::LengthW(HIGH(u"ab"), u"ab"), 2u);
}

struct SearchCase {
  const char* name;
  std::string s;
  uint32_t sHigh;  // 0: the literal convention (length)
  std::string p;
  int kind;  // 0 Pos, 1 NextPos, 2 CharPos, 3 NextCharPos, 4 RCharPos, 5 Count
  // Used by the two Next searches only. It is inclusive, and results stay relative to the start of
  // the text: "ab" in "abab" from 1 or from 2 gives 2.
  uint32_t start;
  uint32_t want;
};

// Edge rules the rows fix: an empty pattern is found at 0 in "abc" but not at all in an empty
// text; a NUL is never found or counted, as it ends the text; and with HIGH 2 only "abc" of "abcd"
// is visible, so "cd" is absent.
const SearchCase kSearches[] = {
    {"pos", "abcd", 0, "cd", 0, 0, 2},
    {"pos absent", "abcd", 0, "de", 0, 0, NF},
    {"pos empty in empty", "", 0, "", 0, 0, NF},
    {"pos empty pattern", "abc", 0, "", 0, 0, 0},
    {"pos longer pattern", "ab", 0, "abc", 0, 0, NF},
    {"pos within buffer only", "abcd", 2, "cd", 0, 0, NF},
    {"nextpos", "abab", 0, "ab", 1, 1, 2},
    {"nextpos at start", "abab", 0, "ab", 1, 2, 2},
    {"nextpos beyond text", "abab", 9, "ab", 1, 4, NF},
    {"nextpos beyond high", "abab", 0, "ab", 1, 5, NF},
    {"charpos", "hello", 0, "l", 2, 0, 2},
    {"charpos NUL", "hello", 0, std::string(1, '\0'), 2, 0, NF},
    {"charpos absent", "hello", 0, "z", 2, 0, NF},
    {"nextcharpos", "hello", 0, "l", 3, 3, 3},
    {"nextcharpos past", "hello", 0, "h", 3, 1, NF},
    {"nextcharpos beyond high", "hello", 0, "h", 3, 6, NF},
    {"rcharpos", "hello", 0, "l", 4, 0, 3},
    {"rcharpos absent", "hello", 0, "q", 4, 0, NF},
    {"count", "banana", 0, "a", 5, 0, 3},
    {"count NUL", "banana", 0, std::string(1, '\0'), 5, 0, 0},
};

template <class C>
uint32_t RunSearch(const SearchCase& c) {
  const auto s = Lit<C>(c.s), p = Lit<C>(c.p);
  // Rows may give a HIGH below the length to hide the end, or above it, where the NUL has to stop
  // the search first.
  const uint32_t sh = c.sHigh ? c.sHigh : uint32_t(s.size());
  const uint32_t ph = uint32_t(p.size());
  // The character searches take the first element of p; an empty p would stand for NUL.
  const C ch = p.empty() ? C(0) : p[0];
  constexpr bool A = sizeof(C) == 1;
  switch (c.kind) {
    case 0: if constexpr (A) return Str::PosA(sh, s.c_str(), ph, p.c_str()); else return Str::PosW(sh, s.c_str(), ph, p.c_str());
    case 1: if constexpr (A) return Str::NextPosA(sh, s.c_str(), ph, p.c_str(), c.start); else return Str::NextPosW(sh, s.c_str(), ph, p.c_str(), c.start);
    case 2: if constexpr (A) return Str::CharPosA(sh, s.c_str(), ch); else return Str::CharPosW(sh, s.c_str(), ch);
    case 3: if constexpr (A) return Str::NextCharPosA(sh, s.c_str(), ch, c.start); else return Str::NextCharPosW(sh, s.c_str(), ch, c.start);
    case 4: if constexpr (A) return Str::RCharPosA(sh, s.c_str(), ch); else return Str::RCharPosW(sh, s.c_str(), ch);
    default: if constexpr (A) return Str::CountA(sh, s.c_str(), ch); else return Str::CountW(sh, s.c_str(), ch);
  }
}

TEST(Str, SearchTableBothWidths) {
  for (const auto& c : kSearches) {
    EXPECT_EQ(RunSearch<char>(c), c.want) << c.name << " (A)";
    EXPECT_EQ(RunSearch<WCHAR>(c), c.want) << c.name << " (W)";
  }
}

TEST(Str, CompareTable) {
  struct Case {
    std::string a, b;
    int want;
  };
  // Results are exactly -1, 0 or 1, and a prefix sorts before the longer text. Bytes count as
  // unsigned: 0xE9 is 233 and sorts after z (122), where a signed char would put it before.
  const Case cases[] = {
      {"abc", "abd", -1}, {"abc", "ab", 1},   {"ab", "abc", -1}, {"ABC", "abc", -1},
      {"", "", 0},        {"", "a", -1},      {"abc", "abc", 0}, {"\xE9", "z", 1},
      {"z", "\xC3\xA9", -1}, {"b", "abc", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str::CompareA(uint32_t(c.a.size()), c.a.c_str(), uint32_t(c.b.size()), c.b.c_str()), c.want)
        << c.a << " / " << c.b;
    // Equality must agree with a comparison result of 0 on each row.
    EXPECT_EQ(Str::SameA(uint32_t(c.a.size()), c.a.c_str(), uint32_t(c.b.size()), c.b.c_str()), c.want == 0);
    // The bytes are widened one to one, so the order of the 16-bit texts equals that of the bytes.
    const auto wa = Lit<WCHAR>(c.a), wb = Lit<WCHAR>(c.b);
    EXPECT_EQ(Str::CompareW(uint32_t(wa.size()), wa.c_str(), uint32_t(wb.size()), wb.c_str()), c.want);
  }
  // Unit values above 0x7FFF compare as unsigned.
  const WCHAR hi[] = {0xFF00, 0};
  EXPECT_EQ(Str::CompareW(HIGH(hi), hi, HIGH(u"a"), u"a"), 1);
  // Texts without NUL are bounded by HIGH.
  EXPECT_EQ(Str::CompareA(1, "abX", 1, "abY"), 0);
}

TEST(Str, LocaleCompare) {
  // HIGH is 0 for an empty literal. Empty texts are equal to each other and sort before any other.
  EXPECT_EQ(Str::LocaleCompareA(0, "", 0, ""), 0);
  EXPECT_EQ(Str::LocaleCompareA(0, "", 1, "a"), -1);
  EXPECT_EQ(Str::LocaleCompareA(1, "a", 0, ""), 1);
  EXPECT_EQ(Str::LocaleCompareA(1, "a", 1, "b"), -1);
  EXPECT_EQ(Str::LocaleCompareA(3, "abc", 3, "abc"), 0);
  EXPECT_EQ(Str::LocaleCompareA(1, "b", 1, "a"), 1);
  EXPECT_EQ(Str::LocaleCompareCaseInsensitiveA(3, "ABC", 3, "abc"), 0);
  // With case ignored, the d against the C decides; a plain byte comparison of these two would
  // also find 'a' above 'A', so the row above is the one that proves the folding.
  EXPECT_EQ(Str::LocaleCompareCaseInsensitiveA(3, "abd", 3, "ABC"), 1);
}

TEST(Str, CaseChangesAsciiOnlyIn8BitText) {
  char s[] = "abc-\xC3\xA9-XyZ";
  // Bytes above 0x7F pass through unchanged, which keeps the two-byte UTF-8 sequence intact.
  Str::CapsA(HIGH(s), s);
  EXPECT_STREQ(s, "ABC-\xC3\xA9-XYZ");
  Str::LowsA(HIGH(s), s);
  EXPECT_STREQ(s, "abc-\xC3\xA9-xyz");
  EXPECT_EQ(Str::CapA('q'), 'Q');
  EXPECT_EQ(Str::CapA('\xE9'), '\xE9');
  EXPECT_EQ(Str::LowA('Q'), 'q');
  // '[' comes directly after 'Z', so it shows that the letter range ends where it should.
  EXPECT_EQ(Str::LowA('['), '[');

  EXPECT_EQ(Str::CapW(u'a'), u'A');
  EXPECT_EQ(Str::LowW(u'Z'), u'z');
  EXPECT_EQ(Str::CapW(u'\u00E9'), u'\u00C9');  // the library sets a UTF-8 character locale
  // Half of a surrogate pair is no character by itself and must come back as it is.
  EXPECT_EQ(Str::CapW(WCHAR(0xD83D)), WCHAR(0xD83D));
  WCHAR w[3] = {u'a', u'\u00E9', u'b'};  // full buffer: no NUL may be written
  // The loop has to end at HIGH 2, as there is no NUL to stop it.
  Str::CapsW(HIGH(w), w);
  EXPECT_EQ(w[0], u'A');
  EXPECT_EQ(w[1], u'\u00C9');
  EXPECT_EQ(w[2], u'B');
  Str::LowsW(HIGH(w), w);
  EXPECT_EQ(w[2], u'b');
}

TEST(Str, StrToCAndPas) {
  char d[6];
  // HIGH 4 is five places: all letters fit but their NUL does not, and that alone makes the result
  // FALSE. HIGH 5 gives the missing place.
  EXPECT_FALSE(Str::StrToCA(5, "abcde", 4, d));
  EXPECT_EQ(std::string(d, 5), "abcde");
  EXPECT_TRUE(Str::StrToCA(5, "abcde", 5, d));
  EXPECT_EQ(d[5], '\0');
  char full[3] = {'x', 'y', 'z'};
  EXPECT_TRUE(Str::StrToCA(HIGH(full), full, 5, d)) << "a full source gets its NUL";
  EXPECT_STREQ(d, "xyz");

  char p[300];
  // The count goes into element 0 and the text after it. HIGH 3 has four places, just count plus
  // letters, yet it is refused; HIGH 4 is accepted. On refusal the count is set to 0.
  EXPECT_FALSE(Str::StrToPasA(3, "abc", 3, p));
  EXPECT_EQ(p[0], 0);
  EXPECT_TRUE(Str::StrToPasA(3, "abc", 4, p));
  // The literal is split because \x would otherwise take a, b and c as further hex digits.
  EXPECT_EQ(std::string(p, 4), "\x03" "abc");
  EXPECT_FALSE(Str::StrToPasA(3, "abc", 0, p));

  // Counts above 255 do not fit the count byte: fail instead of wrapping.
  const std::string t255(255, 'q'), t256(256, 'q');
  EXPECT_TRUE(Str::StrToPasA(uint32_t(t255.size()), t255.c_str(), HIGH(p), p));
  EXPECT_EQ(uint8_t(p[0]), 255);
  EXPECT_EQ(p[255], 'q');
  // A marker, so that the 0 below is known to come from the call. A length of 256 stored in one
  // byte would also wrap to 0, hence the check of the return value.
  p[0] = 9;
  EXPECT_FALSE(Str::StrToPasA(uint32_t(t256.size()), t256.c_str(), HIGH(p), p));
  EXPECT_EQ(p[0], 0);

  WCHAR w[8];
  EXPECT_TRUE(Str::StrToPasW(HIGH(u"hey"), u"hey", HIGH(w), w));
  // In the wide form the count takes one whole 16-bit element.
  EXPECT_EQ(w[0], 3);
  EXPECT_EQ(w[3], u'y');
  WCHAR wc[4];
  // Too long for four elements: the text is cut to "hell" and the result is FALSE.
  EXPECT_FALSE(Str::StrToCW(HIGH(u"hello"), u"hello", HIGH(wc), wc));
  EXPECT_EQ(wc[3], u'l');
}

TEST(Str, CodePageConversions) {
  // "aé€😀" in UTF-8 is 1 + 2 + 3 + 4 bytes, in UTF-16 1 + 1 + 1 + 2 units.
  const char utf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The last character lies above U+FFFF and takes two units, D83D and DE00, which is why lengths
  // differ between the two encodings.
  const WCHAR utf16[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
  WCHAR w[16];
  // Returns the units written without the NUL: 5 here, and 10 bytes on the way back.
  EXPECT_EQ(Str::A2U(HIGH(utf8), utf8, HIGH(w), w), 5u);
  EXPECT_EQ(std::u16string(w), std::u16string(utf16));
  char a[16];
  EXPECT_EQ(Str::U2A(HIGH(utf16), utf16, HIGH(a), a), 10u);
  EXPECT_STREQ(a, utf8);
  // The C_ forms take the destination first; the results are the same.
  EXPECT_EQ(Str::C_U2A(HIGH(a), a, HIGH(utf16), utf16), 10u);
  EXPECT_EQ(Str::C_A2U(HIGH(w), w, HIGH(utf8), utf8), 5u);

  // Exactly filling: no NUL; one too many: the empty text.
  WCHAR w5[5];
  // Five units fill the buffer completely, so success does not guarantee a NUL and the count must
  // be used.
  EXPECT_EQ(Str::A2U(HIGH(utf8), utf8, HIGH(w5), w5), 5u);
  EXPECT_EQ(w5[4], 0xDE00);
  char a9[9];
  a9[0] = 'x';
  // Nine places for 10 bytes: instead of a cut text, which could end inside a character, the
  // result is empty.
  Str::U2A(HIGH(utf16), utf16, HIGH(a9), a9);  // needs 10 bytes, HIGH 8
  EXPECT_EQ(a9[0], '\0');
  WCHAR w4[4] = {u'z', u'z', u'z', u'z'};
  EXPECT_EQ(Str::A2U(HIGH(utf8), utf8, HIGH(w4), w4), 0u);
  EXPECT_EQ(w4[0], 0);
  Str::A2U(0, "", HIGH(w4), w4);
  EXPECT_EQ(w4[0], 0);

  // Counted forms: measure, convert, and NUL when room remains.
  uint32_t n = 0;
  // With a null destination nothing is written and n returns the length needed.
  Str::A2UP(utf8, 10, nullptr, &n);
  EXPECT_EQ(n, 5u);
  WCHAR wp[6];
  // On entry n is the room, on return the length. Room for 6 leaves one place after the 5 units,
  // and that gets the NUL.
  n = 6;
  Str::A2UP(utf8, 10, wp, &n);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(wp[5], 0);
  n = 0;
  Str::U2AP(utf16, 5, nullptr, &n);
  EXPECT_EQ(n, 10u);
  char ap[10];
  n = 10;
  Str::U2AP(utf16, 5, ap, &n);
  EXPECT_EQ(n, 10u);
  // Room for exactly 10 means no NUL, so the string is built with an explicit length.
  EXPECT_EQ(std::string(ap, 10), std::string(utf8));
  n = 3;
  Str::U2AP(utf16, 5, ap, &n);
  EXPECT_EQ(n, 0u) << "does not fit";
  n = 7;
  // An empty source must overwrite the 7 in n with 0, not leave the room standing as a length.
  Str::A2UP(utf8, 0, wp, &n);
  EXPECT_EQ(n, 0u);
}

TEST(Str, IsUTF8Table) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The rows sit on both sides of each limit. E0 9F BF would decode to U+07FF, which fits two
  // bytes and is thus overlong, while E0 A0 80 is U+0800 and valid. ED A0 80 is the surrogate
  // D800, and F4 90 80 80 would be U+110000, one above the maximum. Embedded NULs need the
  // explicit length, as the text is counted and not terminated.
  const Case cases[] = {
      {"ascii", "hello", true},
      {"NUL byte", std::string("a\0b", 3), true},
      {"2-byte", "\xC3\xA9", true},
      {"3-byte", "\xE2\x82\xAC", true},
      {"4-byte after ab", "ab\xF0\x9F\x98\x80", true},
      {"4-byte after one ascii", "a\xF0\x9F\x98\x80", true},
      {"lowest 2-byte U+0080", "\xC2\x80", true},
      {"U+07FF", "\xDF\xBF", true},
      {"U+0800", "\xE0\xA0\x80", true},
      {"U+D7FF", "\xED\x9F\xBF", true},
      {"U+E000", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"U+10000", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"mixed text", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 5", true},
      {"lone continuation", "\x80", false},
      {"truncated 2-byte", "\xC3", false},
      {"truncated 2-byte after text", "ab\xC3", false},
      {"truncated 4-byte", "a\xF0\x9F\x98", false},
      {"truncated 3-byte", "\xE2\x82", false},
      {"overlong C0", "\xC0\xAF", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong 3-byte", "\xE0\x80\xAF", false},
      {"overlong 3-byte max", "\xE0\x9F\xBF", false},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate D800", "\xED\xA0\x80", false},
      {"surrogate DFFF", "\xED\xBF\xBF", false},
      {"surrogate pair CESU", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FE", "\xFE", false},
      {"FF", "\xFF", false},
      {"missing continuation", "\xE2\x28\xA1", false},
      {"ascii in continuation", "\xC3(", false},
      {"5-byte form", "\xF8\x88\x80\x80\x80", false},
      {"two leads", "\xC3\xC3\xA9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Str::IsUTF8(c.bytes.data(), c.bytes.size()), c.valid ? TRUE : FALSE) << c.name;
  // An empty or null text counts as not UTF-8, so callers must treat length 0 themselves.
  EXPECT_FALSE(Str::IsUTF8("abc", 0));
  EXPECT_FALSE(Str::IsUTF8(nullptr, 5));
}

TEST(Str, SetTabsHasNoEffect) {
  uint16_t up[128], low[128];
  // Were the tables used, CapsA would turn each letter into '#'.
  for (int i = 0; i < 128; ++i) up[i] = low[i] = uint16_t('#');
  Str::SetTabs(up, low);
  char s[] = "ab";
  Str::CapsA(HIGH(s), s);
  EXPECT_STREQ(s, "AB");
}

TEST(Sets, CharacterSetOperations) {
  uint8_t empty[32] = {};
  uint8_t s[32];
  EXPECT_EQ(SetCopy(s, empty, 32), s);
  SetIncl(s, 255, 32);
  // Element e is bit e mod 8 of byte e / 8: 255 is the top bit of byte 31, and 65 is bit 1 of byte
  // 8.
  EXPECT_EQ(s[31], 0x80);
  SetIncl(s, 256, 32);  // outside: nothing changes
  SetIncl(s, 65, 32);
  EXPECT_EQ(s[8], 0x02);
  EXPECT_TRUE(SetIn(255, s, 32));
  EXPECT_TRUE(SetIn('A', s, 32));
  EXPECT_FALSE(SetIn(256, s, 32));
  EXPECT_FALSE(SetIn('B', s, 32));
  // The element must be tested against the set size before indexing; cut to 8 bits, 0x20AC would
  // become 0xAC.
  EXPECT_FALSE(SetIn(0x20AC, s, 32)) << "UTF-16 units above 255 are absent";
  SetExcl(s, 255, 32);
  EXPECT_FALSE(SetIn(255, s, 32));

  uint8_t r[32];
  SetCopy(r, empty, 32);
  SetInclRange(r, 10, 5, 32);
  EXPECT_TRUE(SetSubset(r, empty, 32)) << "range 10..5 adds nothing";
  // The part of the range beyond 255 is dropped, and 250 to 255 are added.
  SetInclRange(r, 250, 300, 32);
  for (uint32_t e = 250; e < 256; ++e) EXPECT_TRUE(SetIn(e, r, 32));
  EXPECT_FALSE(SetIn(249, r, 32));

  uint8_t withZero[32];
  SetCopyIncl(withZero, empty, 0, 32);
  // True when each element of the first set is in the second. With size 0 no byte is compared, so
  // the answer is true even for sets that differ.
  EXPECT_TRUE(SetSubset(empty, withZero, 32));
  EXPECT_FALSE(SetSubset(withZero, empty, 32));
  EXPECT_TRUE(SetSubset(withZero, empty, 0));

  uint8_t a[32], b[32], d[32];
  // a is a to f and b is d to z. Their intersection is d to f, a minus b is a to c, and the
  // symmetric difference is a to c together with g to z.
  SetCopyRange(a, empty, 'a', 'f', 32);
  SetCopyRange(b, empty, 'd', 'z', 32);
  SetUnion(d, a, b, 32);
  EXPECT_TRUE(SetIn('a', d, 32) && SetIn('z', d, 32));
  SetIntersect(d, a, b, 32);
  EXPECT_TRUE(SetIn('d', d, 32) && !SetIn('c', d, 32) && !SetIn('g', d, 32));
  SetDiff(d, a, b, 32);
  EXPECT_TRUE(SetIn('c', d, 32) && !SetIn('d', d, 32));
  SetSymDiff(d, a, b, 32);
  EXPECT_TRUE(SetIn('c', d, 32) && SetIn('g', d, 32) && !SetIn('e', d, 32));
  // The destination may be one of the sources, because each byte depends only on the bytes at the
  // same index.
  SetUnion(a, b, 32);  // in place
  EXPECT_TRUE(SetIn('z', a, 32));
}

TEST(Sets, WordSetsAndHelpers) {
  uint32_t w = 0;
  // The element is reduced to 33 mod 32 = 1, so bit 1 is set and the word becomes 2. Byte-array
  // sets differ: they ignore elements out of range.
  SetIncl32(&w, 33);  // modulo 32
  EXPECT_EQ(w, 2u);
  EXPECT_TRUE(SetIn32(1, w));
  SetExcl32(&w, 1);
  EXPECT_EQ(w, 0u);
  uint64_t q = ~uint64_t(0);
  // Returns the element while clearing its bit, here the top one.
  EXPECT_EQ(SetExcl64(&q, 63), 63u);
  EXPECT_EQ(q, ~uint64_t(0) >> 1);
  // The same reduction for 8 bits: 9 mod 8 is 1, the bit set in 2.
  EXPECT_TRUE(SetIn8(9, uint8_t(2)));
  // Rounds towards minus infinity, where a plain cast would give 0; whole negative values such as
  // -3.0 must not drop by one.
  EXPECT_EQ(FloorToInt64(-0.5), -1);
  EXPECT_EQ(FloorToInt64(2.0), 2);
  EXPECT_EQ(FloorToInt64(-3.0), -3);
  EXPECT_EQ(UpCaseChar('x'), 'X');
  EXPECT_EQ(UpCaseChar('\xE9'), '\xE9');
}

TEST(Sets, HaltExitsWith3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Halt ends the process, so it can be observed only in a child, by its exit status.
  EXPECT_EXIT(Halt(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
