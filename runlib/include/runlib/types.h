// Common types of the runtime library and its users.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/base.h"

// The empty root of every polymorphic class: no data, no virtual operations.
struct CLASS {};

// HIGH of a fixed buffer or string literal: its element count minus one.
template <class T, std::size_t N>
constexpr uint32_t HIGH(const T (&)[N]) {
  static_assert(N > 0, "empty array");
  return static_cast<uint32_t>(N - 1);
}
