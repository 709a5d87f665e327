// Fields of delimited texts and wildcard patterns ('*', '?') over
// fixed-buffer strings (HIGH, pointer).
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace Str {

// What one wildcard covered; both fields 0xFFFFFFFF when not filled.
struct PosLen {
  uint32_t pos;
  uint32_t len;
};

// Field n (0-based) of src; separators form a 32-byte character set.
void ItemA(uint32_t highDst, char* dst, uint32_t highSrc, const char* src, const void* separators,
           uint32_t n);
void ItemW(uint32_t highDst, WCHAR* dst, uint32_t highSrc, const WCHAR* src, const void* separators,
           uint32_t n);
// The separators given as a list of characters.
void ItemSA(uint32_t highDst, char* dst, uint32_t highSrc, const char* src, uint32_t highSeps,
            const char* separators, uint32_t n);
void ItemSW(uint32_t highDst, WCHAR* dst, uint32_t highSrc, const WCHAR* src, uint32_t highSeps,
            const WCHAR* separators, uint32_t n);

// Whole-text match; A and W fold case, CS forms compare exactly.
BOOLEAN MatchA(uint32_t highText, const char* text, uint32_t highPattern, const char* pattern);
BOOLEAN MatchW(uint32_t highText, const WCHAR* text, uint32_t highPattern, const WCHAR* pattern);
BOOLEAN MatchCSA(uint32_t highText, const char* text, uint32_t highPattern, const char* pattern);
BOOLEAN MatchCSW(uint32_t highText, const WCHAR* text, uint32_t highPattern, const WCHAR* pattern);

// Finds the pattern inside the text; positions (highPositions + 1 records)
// receive what the wildcards covered, in pattern order.
BOOLEAN FindSubStrA(uint32_t highText, const char* text, uint32_t highPattern, const char* pattern,
                    uint32_t highPositions, PosLen* positions);
BOOLEAN FindSubStrW(uint32_t highText, const WCHAR* text, uint32_t highPattern, const WCHAR* pattern,
                    uint32_t highPositions, PosLen* positions);

}  // namespace Str
