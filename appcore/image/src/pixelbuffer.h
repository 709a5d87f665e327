// Pixel buffers that their callers write whole before they read them.
#pragma once

#include <cstdint>

namespace qimg::pixelbuffer {

// A buffer of bytes bytes (malloc's, without the allocator's fill): pixels
// given up that fit, else a fresh block.
void* Buffer(uint64_t bytes);
// Keeps *block (bytes long) for a later Buffer (or frees it when it is too
// large to keep); *block becomes null.
void Retire(void** block, uint64_t bytes);

}  // namespace qimg::pixelbuffer
