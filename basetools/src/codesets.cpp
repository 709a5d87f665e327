// Conversion between the Central European code sets (see basetools/vcom_sys.h).
#include <cstdint>

#include "basetools/vcom_sys.h"
#include "runlib/Str.h"

namespace vcom_codesets {
extern const uint8_t kTables[16][128];
}

namespace vcom {

namespace {

// Table number of each (source, target) pair; -1 where nothing converts.
int TableOf(uint32_t source, uint32_t target) {
  static const int8_t kIndex[4][5] = {
      // target:1   2   3   4   5
      {-1, 0, 2, 11, 12},  // from 1
      {1, -1, 4, 7, 13},   // from 2
      {3, 5, -1, 9, 14},   // from 3
      {10, 6, 8, -1, 15},  // from 4
  };
  if (source < 1 || source > 4 || target < 1 || target > 5) return -1;
  return kIndex[source - 1][target - 1];
}

}  // namespace

void ConvertBuffer(void* buffer, uint32_t count, uint32_t source, uint32_t target) {
  const int t = TableOf(source, target);
  if (t < 0 || count == 0) return;
  const uint8_t* table = vcom_codesets::kTables[t];
  auto* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i)
    if (p[i] >= 128) p[i] = table[p[i] - 128];
}

void ConvertString(uint32_t high, char* text, uint32_t source, uint32_t target) {
  ConvertBuffer(text, Str::LengthA(high, text), source, target);
}

}  // namespace vcom
