// Wildcard patterns: whole-text matching and finding with '*' and '?'.
#include <cstring>
#include <cwctype>
#include <type_traits>

#include "runlib/StrField.h"
#include "str_length.h"

namespace Str {

namespace {

// Case folding of 8-bit text touches ASCII letters only.
struct FoldA {
  static unsigned Up(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? u - 32u : u;
  }
};
struct FoldW {
  static unsigned Up(WCHAR c) { return static_cast<unsigned>(std::towupper(static_cast<wint_t>(c))); }
};
template <class C>
struct Exact {
  static unsigned Up(C c) { return static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(c)); }
};

// Backtracks only to the most recent star, which gives the same answers as
// trying every split at every star but in O(text × pattern) steps.
template <class C, class Fold>
BOOLEAN Match(uint32_t highText, const C* text, uint32_t highPattern, const C* pattern) {
  const uint64_t lt = TextLength(highText, text);
  const uint64_t lp = TextLength(highPattern, pattern);
  if (lp == 0) return 1;
  uint64_t i = 0, j = 0;
  bool haveStar = false;
  uint64_t starJ = 0, starI = 0;
  for (;;) {
    const bool textEnded = i >= lt;
    if (j < lp && pattern[j] == C('*')) {
      if (j + 1 >= lp) return 1;
      haveStar = true;
      starJ = j;
      starI = i;
      ++j;
      continue;
    }
    if (j >= lp) {
      if (textEnded) return 1;
    } else if (!textEnded && (pattern[j] == C('?') || Fold::Up(pattern[j]) == Fold::Up(text[i]))) {
      ++i;
      ++j;
      continue;
    }
    // Mismatch: let the last star take one more character.
    if (!haveStar || starI >= lt) return 0;
    ++starI;
    i = starI;
    j = starJ + 1;
  }
}

template <class C, class Fold>
BOOLEAN Find(uint32_t highText, const C* text, uint32_t highPattern, const C* pattern, uint32_t highPositions,
             PosLen* positions) {
  const uint64_t records = static_cast<uint64_t>(highPositions) + 1;
  std::memset(positions, 0xFF, records * sizeof(PosLen));
  const uint64_t lt = TextLength(highText, text);
  const uint64_t lp = TextLength(highPattern, pattern);
  if (lt == 0) return 0;
  if (lp == 0) {
    positions[0] = PosLen{0, 0};
    return 1;
  }
  const C c0 = pattern[0];
  uint64_t i = 0;
  if (c0 == C('*') || c0 == C('?')) {
    if (lp == 1) {
      positions[0] = PosLen{0, c0 == C('?') ? 1u : static_cast<uint32_t>(lt)};
      return 1;
    }
    // A leading wildcard covers the first character and is not recorded.
  } else {
    while (i < lt && text[i] != c0) ++i;
    if (i >= lt) return 0;
    if (lp == 1) return 1;
  }
  uint64_t k = 0;
  uint64_t j = 1;
  for (;;) {
    ++i;
    if (i >= lt) return 0;
    const C pc = pattern[j];
    if (pc == C('*')) {
      const bool record = k < records;
      if (record) positions[k].pos = static_cast<uint32_t>(i);
      if (j + 1 >= lp) return 1;
      // Searched even when no record is left, so the answer does not
      // depend on the size of the positions array.
      uint64_t q = i;
      while (q < lt && text[q] != pattern[j + 1]) ++q;
      if (q >= lt) return 0;
      if (record) {
        positions[k].len = static_cast<uint32_t>(q - i);
        ++k;
      }
      i = q;
      ++j;
    } else if (pc == C('?')) {
      if (k < records) {
        positions[k] = PosLen{static_cast<uint32_t>(i), 1};
        ++k;
      }
    } else if (Fold::Up(pc) != Fold::Up(text[i])) {
      return 0;
    }
    ++j;
    if (j >= lp) return 1;
  }
}

}  // namespace

BOOLEAN MatchA(uint32_t highText, const char* text, uint32_t highPattern, const char* pattern) {
  return Match<char, FoldA>(highText, text, highPattern, pattern);
}
BOOLEAN MatchW(uint32_t highText, const WCHAR* text, uint32_t highPattern, const WCHAR* pattern) {
  return Match<WCHAR, FoldW>(highText, text, highPattern, pattern);
}
BOOLEAN MatchCSA(uint32_t highText, const char* text, uint32_t highPattern, const char* pattern) {
  return Match<char, Exact<char>>(highText, text, highPattern, pattern);
}
BOOLEAN MatchCSW(uint32_t highText, const WCHAR* text, uint32_t highPattern, const WCHAR* pattern) {
  return Match<WCHAR, Exact<WCHAR>>(highText, text, highPattern, pattern);
}

BOOLEAN FindSubStrA(uint32_t highText, const char* text, uint32_t highPattern, const char* pattern,
                    uint32_t highPositions, PosLen* positions) {
  return Find<char, FoldA>(highText, text, highPattern, pattern, highPositions, positions);
}
BOOLEAN FindSubStrW(uint32_t highText, const WCHAR* text, uint32_t highPattern, const WCHAR* pattern,
                    uint32_t highPositions, PosLen* positions) {
  return Find<WCHAR, FoldW>(highText, text, highPattern, pattern, highPositions, positions);
}

}  // namespace Str
