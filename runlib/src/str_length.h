// The length of either form of text under one name, for code templated on
// the character type.
#pragma once

#include "runlib/Str.h"

namespace Str {

inline uint32_t TextLength(uint32_t high, const char* s) { return LengthA(high, s); }
inline uint32_t TextLength(uint32_t high, const WCHAR* s) { return LengthW(high, s); }

}  // namespace Str
