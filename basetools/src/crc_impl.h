// Running checksum state shared by the buffer and file forms (internal).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcrypt::detail {

struct MdcState {
  uint32_t selector = 0;
  uint32_t reg = 0;
  uint32_t sum1 = 0, sum2 = 0;  // Fletcher
};

bool MdcKnown(uint32_t selector);
void MdcStart(MdcState& st, uint32_t selector, uint32_t start);
void MdcFeed(MdcState& st, const uint8_t* p, size_t n);
uint32_t MdcFinish(const MdcState& st);

}  // namespace vcrypt::detail
