// Raw memory operations of the Lib module.
#include <cstring>

#include "runlib/Lib.h"

namespace Lib {

// Moves, fills, compares and scans untyped memory in units of 1, 2 or 4 bytes, with every count
// given in elements rather than bytes. Moves rest on memmove, so source and destination may
// overlap. Compares and scans return how many elements were passed before the search stopped, so a
// result equal to count means no difference or no match was found. The routines keep no state
// between calls.
void Move(const void* source, void* destination, uint64_t count) {
  if (count) std::memmove(destination, source, count);
}

void WordMove(const void* source, void* destination, uint64_t count) {
  if (count) std::memmove(destination, source, count * 2);
}

void LongWordMove(const void* source, void* destination, uint64_t count) {
  if (count) std::memmove(destination, source, count * 4);
}

void Fill(void* destination, uint64_t count, uint8_t value) {
  // A zero count must not reach the C library, whose functions require valid pointers even for a
  // size of 0.
  if (count) std::memset(destination, value, count);
}

void WordFill(void* destination, uint64_t count, uint16_t value) {
  if (!count) return;
  // When both bytes of the pattern match, as in 0x2020, a byte fill gives the same memory as a
  // word fill, so memset can do it.
  if ((value & 0xFF) == (value >> 8)) {
    std::memset(destination, value & 0xFF, count * 2);
    return;
  }
  auto* d = static_cast<uint8_t*>(destination);
  // Copying through memcpy lets the destination start at an odd address, which a store through a
  // uint16_t pointer would not allow.
  for (uint64_t i = 0; i < count; ++i) std::memcpy(d + i * 2, &value, 2);
}

void LongWordFill(void* destination, uint64_t count, uint32_t value) {
  if (!count) return;
  const uint32_t b = value & 0xFF;
  // The multiplication repeats the low byte in all four positions: 0xAB becomes 0xABABABAB, and
  // only a value equal to that may go to memset.
  if (value == b * 0x01010101u) {
    std::memset(destination, int(b), count * 4);
    return;
  }
  auto* d = static_cast<uint8_t*>(destination);
  for (uint64_t i = 0; i < count; ++i) std::memcpy(d + i * 4, &value, 4);
}

uint64_t Compare(const void* first, const void* second, uint64_t count) {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  uint64_t i = 0;
  // Word-wise while equal, then locate the first difference byte by byte.
  while (i + 8 <= count) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // The break leaves i at the start of the unequal block. With count 20 and a difference at
    // offset 13, the first block moves i to 8, the second stops here, and the byte loop ends at
    // 13.
    if (x != y) break;
    i += 8;
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

uint64_t WordCompare(const void* first, const void* second, uint64_t count) {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  uint64_t i = 0;
  while (i < count && std::memcmp(a + i * 2, b + i * 2, 2) == 0) ++i;
  return i;
}

uint64_t ScanR(const void* start, uint64_t count, uint8_t value) {
  if (!count) return 0;
  const void* hit = std::memchr(start, value, count);
  // The pointer to the match becomes an offset; a miss becomes count, the same answer the
  // hand-written scans give.
  return hit ? uint64_t(static_cast<const uint8_t*>(hit) - static_cast<const uint8_t*>(start)) : count;
}

uint64_t ScanNeR(const void* start, uint64_t count, uint8_t value) {
  const auto* p = static_cast<const uint8_t*>(start);
  uint64_t i = 0;
  while (i < count && p[i] == value) ++i;
  return i;
}

// Backward scans address start[0], start[-1], ...; the pointer arithmetic is
// done on addresses so that no pointer before the caller's area is formed.
uint64_t ScanL(const void* start, uint64_t count, uint8_t value) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  uint64_t i = 0;
  while (i < count && *reinterpret_cast<const uint8_t*>(s - i) != value) ++i;
  return i;
}

uint64_t ScanNeL(const void* start, uint64_t count, uint8_t value) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  uint64_t i = 0;
  while (i < count && *reinterpret_cast<const uint8_t*>(s - i) == value) ++i;
  return i;
}

// Reads a word from an address of any alignment; the word scans in both directions depend on it.
static inline uint16_t wordAt(uintptr_t addr) {
  uint16_t w;
  std::memcpy(&w, reinterpret_cast<const void*>(addr), 2);
  return w;
}

uint64_t WordScanR(const void* start, uint64_t count, uint16_t value) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  uint64_t i = 0;
  while (i < count && wordAt(s + i * 2) != value) ++i;
  return i;
}

uint64_t WordScanNeR(const void* start, uint64_t count, uint16_t value) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  uint64_t i = 0;
  while (i < count && wordAt(s + i * 2) == value) ++i;
  return i;
}

// Steps back 2 bytes per element, though each word is still read upwards from its address. A match
// in the word 6 bytes below start returns 3.
uint64_t WordScanL(const void* start, uint64_t count, uint16_t value) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  uint64_t i = 0;
  while (i < count && wordAt(s - i * 2) != value) ++i;
  return i;
}

uint64_t WordScanNeL(const void* start, uint64_t count, uint16_t value) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  uint64_t i = 0;
  while (i < count && wordAt(s - i * 2) == value) ++i;
  return i;
}

}  // namespace Lib
