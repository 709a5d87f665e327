// Inline bit-set helpers compiled into every deliverable.
//
// A byte-array set of n bytes holds the elements 0 .. 8n-1; element e is bit
// (e mod 8) of byte (e div 8). Character sets use n = 32. Elements at or beyond
// 8n are ignored: nothing is added or removed there and tests give false.
// Results of tests are one-byte booleans (1 true, 0 false).
#pragma once

#include <array>
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstdlib>

// destination := source (the areas do not overlap); returns destination.
inline void* SetCopy(void* destination, const void* source, uint32_t n) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
  return destination;
}

// set := set + {element}; returns set.
inline void* SetIncl(void* set, uint32_t element, uint32_t length) {
  if (element / 8 < length) static_cast<uint8_t*>(set)[element / 8] |= uint8_t(1u << (element % 8));
  return set;
}

// set := set - {element}; returns set.
inline void* SetExcl(void* set, uint32_t element, uint32_t length) {
  if (element / 8 < length) static_cast<uint8_t*>(set)[element / 8] &= uint8_t(~(1u << (element % 8)));
  return set;
}

// set := set + {first .. last}; nothing when last < first.
inline void* SetInclRange(void* set, uint32_t first, uint32_t last, uint32_t length) {
  if (last < first) return set;
  const uint64_t limit = uint64_t(length) * 8;
  for (uint64_t e = first; e <= last && e < limit; ++e) SetIncl(set, uint32_t(e), length);
  return set;
}

// destination := source + {element}.
inline void* SetCopyIncl(void* destination, const void* source, uint32_t element, uint32_t length) {
  SetCopy(destination, source, length);
  return SetIncl(destination, element, length);
}

// destination := source + {first .. last}.
inline void* SetCopyRange(void* destination, const void* source, uint32_t first, uint32_t last,
                          uint32_t length) {
  SetCopy(destination, source, length);
  return SetInclRange(destination, first, last, length);
}

// element in set; the set is not read for an element beyond it.
inline unsigned char SetIn(uint32_t element, const void* set, uint32_t length) {
  if (element / 8 >= length) return 0;
  return (static_cast<const uint8_t*>(set)[element / 8] >> (element % 8)) & 1u;
}

// Binary operations byte by byte: in place (a := a op b) or into destination.
#define TAVO_SET_BINARY_OP(NAME, EXPR)                                                     \
  inline void* NAME(void* a, const void* b, uint32_t length) {                             \
    auto* x = static_cast<uint8_t*>(a);                                                    \
    const auto* y = static_cast<const uint8_t*>(b);                                        \
    for (uint32_t i = 0; i < length; ++i) {                                                \
      const uint8_t l = x[i], r = y[i];                                                    \
      x[i] = uint8_t(EXPR);                                                                \
    }                                                                                      \
    return a;                                                                              \
  }                                                                                        \
  inline void* NAME(void* destination, const void* a, const void* b, uint32_t length) {    \
    auto* d = static_cast<uint8_t*>(destination);                                          \
    const auto* x = static_cast<const uint8_t*>(a);                                        \
    const auto* y = static_cast<const uint8_t*>(b);                                        \
    for (uint32_t i = 0; i < length; ++i) {                                                \
      const uint8_t l = x[i], r = y[i];                                                    \
      d[i] = uint8_t(EXPR);                                                                \
    }                                                                                      \
    return destination;                                                                    \
  }

TAVO_SET_BINARY_OP(SetUnion, l | r)
TAVO_SET_BINARY_OP(SetIntersect, l & r)
TAVO_SET_BINARY_OP(SetDiff, l & ~r)
TAVO_SET_BINARY_OP(SetSymDiff, l ^ r)
#undef TAVO_SET_BINARY_OP

// Every member of a is a member of b (true for length 0).
inline unsigned char SetSubset(const void* a, const void* b, uint32_t length) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < length; ++i)
    if (x[i] & ~y[i]) return 0;
  return 1;
}

// Word sets: elements 0..31 in a u32, 0..63 in a u64, 0..7 in a byte; the
// element is taken modulo the width.
inline void SetIncl32(uint32_t* set, uint32_t element) { *set |= 1u << (element & 31); }
inline void SetExcl32(uint32_t* set, uint32_t element) { *set &= ~(1u << (element & 31)); }
inline uint32_t SetExcl64(uint64_t* set, uint32_t element) {
  *set &= ~(uint64_t(1) << (element & 63));
  return element;
}
inline unsigned char SetIn32(uint32_t element, uint32_t set) { return (set >> (element & 31)) & 1u; }
inline unsigned char SetIn8(uint32_t element, uint8_t set) { return (set >> (element & 7)) & 1u; }

// A 32-byte character set with the given members, at compile time.
constexpr std::array<uint8_t, 32> MakeCharSet(std::initializer_list<uint8_t> members) {
  std::array<uint8_t, 32> set{};
  for (uint8_t c : members) set[c / 8] = uint8_t(set[c / 8] | (1u << (c % 8)));
  return set;
}

// Characters a folder name may not hold: " * / < > ? |
inline constexpr std::array<uint8_t, 32> kDirNameBadChars = MakeCharSet({34, 42, 47, 60, 62, 63, 124});
// Characters a file path may not hold: those and : \ (backslash)
inline constexpr std::array<uint8_t, 32> kFilePathBadChars =
    MakeCharSet({34, 42, 47, 60, 62, 63, 124, 58, 92});

// Floor of a double as a signed 64-bit integer.
inline int64_t FloorToInt64(double value) {
  const double f = std::floor(value);
  if (!(f >= -9223372036854775808.0)) return INT64_MIN;  // also NaN
  if (f >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(f);
}

// Upper case of one 8-bit character; the 8-bit code page is UTF-8, so only
// ASCII letters change.
inline char UpCaseChar(char ch) { return (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch; }

// Ends the process at once with exit code 3.
[[noreturn]] inline void Halt() { std::_Exit(3); }
