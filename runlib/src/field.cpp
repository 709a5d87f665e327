// Fields of texts separated by delimiter characters.
#include "sets/sets.h"
#include "runlib/StrField.h"
#include "str_length.h"

namespace Str {

namespace {

// Runs of separators count as one; there are no empty fields.
template <class C, class IsSep>
void Item(uint32_t highDst, C* dst, uint32_t highSrc, const C* src, uint32_t n, IsSep isSep) {
  // Fields count from 0 and leading separators are skipped: with ',' as separator and src ",,a,b",
  // n = 0 gives "a", n = 1 gives "b" and n = 2 an empty text.
  const uint64_t len = TextLength(highSrc, src);
  uint64_t i = 0;
  uint32_t k = n;
  for (;;) {
    while (i < len && isSep(src[i])) ++i;
    // Tested between the two skips, so that i stands on the first character of field n when the
    // loop ends.
    if (k == 0) break;
    if (i == len) {
      dst[0] = 0;
      return;
    }
    --k;
    while (i < len && !isSep(src[i])) ++i;
  }
  // Computed in 64 bits because highDst + 1 would wrap to 0 at UINT32_MAX. A field that fills all
  // highDst + 1 characters gets no terminator; a longer one is cut there.
  const uint64_t room = static_cast<uint64_t>(highDst) + 1;
  uint64_t w = 0;
  while (i < len && !isSep(src[i]) && w < room) dst[w++] = src[i++];
  if (w < room) dst[w] = 0;
}

}  // namespace

void ItemA(uint32_t highDst, char* dst, uint32_t highSrc, const char* src, const void* separators, uint32_t n) {
  Item(highDst, dst, highSrc, src, n,
       [separators](char c) { return SetIn(static_cast<unsigned char>(c), separators, 32) != 0; });
}

void ItemW(uint32_t highDst, WCHAR* dst, uint32_t highSrc, const WCHAR* src, const void* separators,
           uint32_t n) {
  // Units above 255 lie outside the set and never separate.
  Item(highDst, dst, highSrc, src, n, [separators](WCHAR c) { return SetIn(c, separators, 32) != 0; });
}

void ItemSA(uint32_t highDst, char* dst, uint32_t highSrc, const char* src, uint32_t highSeps,
            const char* separators, uint32_t n) {
  // One bit for each of the 256 byte values, indexed by the unsigned byte.
  uint8_t set[32] = {};
  const uint64_t count = TextLength(highSeps, separators);
  for (uint64_t i = 0; i < count; ++i) SetIncl(set, static_cast<unsigned char>(separators[i]), 32);
  ItemA(highDst, dst, highSrc, src, set, n);
}

void ItemSW(uint32_t highDst, WCHAR* dst, uint32_t highSrc, const WCHAR* src, uint32_t highSeps,
            const WCHAR* separators, uint32_t n) {
  const uint64_t count = TextLength(highSeps, separators);
  // Compares with the list itself, since a 32-byte set has no room for all 16-bit units.
  Item(highDst, dst, highSrc, src, n, [separators, count](WCHAR c) {
    for (uint64_t i = 0; i < count; ++i)
      if (separators[i] == c) return true;
    return false;
  });
}

}  // namespace Str
