// The frames of the set arithmetic benchmark, shared with the test that checks
// the same arithmetic against numpy: 16-bit sky with noise, one frame in four
// brighter, and a few hot pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setframes {

inline void Fill(uint16_t* frame, int32_t width, int32_t height, uint32_t index) {
  uint64_t s = 0x9E3779B97F4A7C15ull * (index + 1);
  const uint32_t sky = 1000 + (index % 4 == 3 ? 9000 : 150 * index);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t r = uint32_t(s >> 33);
    uint32_t v = sky + r % 700;
    if (r % 9973 == 0) v = 65535;  // hot pixel
    frame[i] = uint16_t(v);
  }
}

}  // namespace setframes
