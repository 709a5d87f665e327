// Extends the 32-bit millisecond tick count to 64 bits.
#pragma once

#include <cstdint>

namespace os {

struct TickAccumulator {
  int64_t total = 0;
  uint32_t last = 0;
  // The difference modulo 2^32 carries the count across the wrap, as long as
  // it is fed at least once per wrap.
  int64_t Add(uint32_t now) {
    total += static_cast<uint32_t>(now - last);
    last = now;
    return total;
  }
};

}  // namespace os
