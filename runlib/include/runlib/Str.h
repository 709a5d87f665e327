// Fixed-buffer strings.
//
// Every string is a pair (HIGH, pointer): the buffer holds HIGH + 1 characters;
// the text ends at the first NUL or fills the whole buffer (then without NUL).
// Writing operations cut silently at the destination's buffer and add a NUL
// only when room remains; nothing is ever read or written beyond HIGH.
// A forms work on 8-bit text (UTF-8), W forms on UTF-16 units. Copies take the
// destination first; StrToC, StrToPas, A2U and U2A take the source first.
// Positions are 0-based; searches that find nothing return NotFound.
#pragma once

#include "runlib/types.h"

namespace Str {

constexpr uint32_t NotFound = 0xFFFFFFFFu;

// Length and copies
uint32_t LengthA(uint32_t high, const char* s);
uint32_t LengthW(uint32_t high, const WCHAR* s);
void CopyA(uint32_t dstHigh, char* dst, uint32_t srcHigh, const char* src);
void CopyW(uint32_t dstHigh, WCHAR* dst, uint32_t srcHigh, const WCHAR* src);
void AppendA(uint32_t dstHigh, char* dst, uint32_t srcHigh, const char* src);
void AppendW(uint32_t dstHigh, WCHAR* dst, uint32_t srcHigh, const WCHAR* src);
void PrependA(uint32_t dstHigh, char* dst, uint32_t srcHigh, const char* src);
void PrependW(uint32_t dstHigh, WCHAR* dst, uint32_t srcHigh, const WCHAR* src);
void ConcatA(uint32_t dstHigh, char* dst, uint32_t aHigh, const char* a, uint32_t bHigh, const char* b);
void ConcatW(uint32_t dstHigh, WCHAR* dst, uint32_t aHigh, const WCHAR* a, uint32_t bHigh, const WCHAR* b);
void InsertA(uint32_t dstHigh, char* dst, uint32_t srcHigh, const char* src, uint32_t pos);
void InsertW(uint32_t dstHigh, WCHAR* dst, uint32_t srcHigh, const WCHAR* src, uint32_t pos);
void DeleteA(uint32_t high, char* s, uint32_t pos, uint32_t count);
void DeleteW(uint32_t high, WCHAR* s, uint32_t pos, uint32_t count);
void SliceA(uint32_t dstHigh, char* dst, uint32_t srcHigh, const char* src, uint32_t start, uint32_t count);
void SliceW(uint32_t dstHigh, WCHAR* dst, uint32_t srcHigh, const WCHAR* src, uint32_t start, uint32_t count);
void SubstA(uint32_t high, char* s, uint32_t oldHigh, const char* oldText, uint32_t newHigh, const char* newText);
void SubstW(uint32_t high, WCHAR* s, uint32_t oldHigh, const WCHAR* oldText, uint32_t newHigh, const WCHAR* newText);

// Searching and counting
uint32_t PosA(uint32_t sHigh, const char* s, uint32_t pHigh, const char* p);
uint32_t PosW(uint32_t sHigh, const WCHAR* s, uint32_t pHigh, const WCHAR* p);
uint32_t NextPosA(uint32_t sHigh, const char* s, uint32_t pHigh, const char* p, uint32_t start);
uint32_t NextPosW(uint32_t sHigh, const WCHAR* s, uint32_t pHigh, const WCHAR* p, uint32_t start);
uint32_t CharPosA(uint32_t high, const char* s, char ch);
uint32_t CharPosW(uint32_t high, const WCHAR* s, WCHAR ch);
uint32_t NextCharPosA(uint32_t high, const char* s, char ch, uint32_t start);
uint32_t NextCharPosW(uint32_t high, const WCHAR* s, WCHAR ch, uint32_t start);
uint32_t RCharPosA(uint32_t high, const char* s, char ch);
uint32_t RCharPosW(uint32_t high, const WCHAR* s, WCHAR ch);
uint32_t CountA(uint32_t high, const char* s, char ch);
uint32_t CountW(uint32_t high, const WCHAR* s, WCHAR ch);

// Comparing: -1, 0, 1 by unsigned character values
int32_t CompareA(uint32_t aHigh, const char* a, uint32_t bHigh, const char* b);
int32_t CompareW(uint32_t aHigh, const WCHAR* a, uint32_t bHigh, const WCHAR* b);
BOOLEAN SameA(uint32_t aHigh, const char* a, uint32_t bHigh, const char* b);
BOOLEAN SameW(uint32_t aHigh, const WCHAR* a, uint32_t bHigh, const WCHAR* b);
// Locale-aware order (-2 when the comparison fails).
int32_t LocaleCompareA(uint32_t aHigh, const char* a, uint32_t bHigh, const char* b);
int32_t LocaleCompareCaseInsensitiveA(uint32_t aHigh, const char* a, uint32_t bHigh, const char* b);

// Case (8-bit text: ASCII letters only), trimming and padding, all in place
char CapA(char ch);
char LowA(char ch);
WCHAR CapW(WCHAR ch);
WCHAR LowW(WCHAR ch);
void CapsA(uint32_t high, char* s);
void CapsW(uint32_t high, WCHAR* s);
void LowsA(uint32_t high, char* s);
void LowsW(uint32_t high, WCHAR* s);
void TrimA(uint32_t high, char* s);
void TrimW(uint32_t high, WCHAR* s);
void LTrimA(uint32_t high, char* s);
void LTrimW(uint32_t high, WCHAR* s);
void RTrimA(uint32_t high, char* s);
void RTrimW(uint32_t high, WCHAR* s);
void LPadChA(uint32_t high, char* s, uint32_t width, char ch);
void LPadChW(uint32_t high, WCHAR* s, uint32_t width, WCHAR ch);
void RPadChA(uint32_t high, char* s, uint32_t width, char ch);
void RPadChW(uint32_t high, WCHAR* s, uint32_t width, WCHAR ch);

// Other forms of text (source first)
BOOLEAN StrToCA(uint32_t srcHigh, const char* src, uint32_t dstHigh, char* dst);
BOOLEAN StrToCW(uint32_t srcHigh, const WCHAR* src, uint32_t dstHigh, WCHAR* dst);
// Length-prefixed: dst[0] the count. FALSE (dst[0] = 0) when it does not fit
// or, in the A form, the count exceeds 255.
BOOLEAN StrToPasA(uint32_t srcHigh, const char* src, uint32_t dstHigh, char* dst);
BOOLEAN StrToPasW(uint32_t srcHigh, const WCHAR* src, uint32_t dstHigh, WCHAR* dst);

// UTF-8 <-> UTF-16. A result that does not fit leaves the empty text.
// Return the number of units written (0 on failure or for the empty text).
uint32_t A2U(uint32_t srcHigh, const char* src, uint32_t dstHigh, WCHAR* dst);
uint32_t U2A(uint32_t srcHigh, const WCHAR* src, uint32_t dstHigh, char* dst);
uint32_t C_A2U(uint32_t dstHigh, WCHAR* dst, uint32_t srcHigh, const char* src);
uint32_t C_U2A(uint32_t dstHigh, char* dst, uint32_t srcHigh, const WCHAR* src);
// Counted forms: *count is dst's capacity in units on entry and the units
// written on return; a null dst with *count 0 only measures.
void A2UP(const char* src, uint32_t length, WCHAR* dst, uint32_t* count);
void U2AP(const WCHAR* src, uint32_t length, char* dst, uint32_t* count);

// Well-formed UTF-8 (RFC 3629); FALSE for a null pointer or length 0.
BOOLEAN IsUTF8(const void* p, uint64_t length);

// Kept for compatibility; no operation reads these tables.
void SetTabs(const uint16_t* upper, const uint16_t* lower);

void InitModule();

}  // namespace Str

#include "runlib/StrConv.h"
