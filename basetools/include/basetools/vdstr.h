// Dynamic strings: a pointer to one heap record {capacity, length, chars}.
//
// The null pointer is the empty string without storage. The record holds no
// terminating NUL (EnsureDStrZeroEnd writes one on request, outside length).
// Growth is exact: a record that needs more room is reallocated to exactly the
// size of the result; records never shrink. The owner releases a variable with
// Storage::Free. Operations that may create, move or release the record take
// the address of the variable ("v"); read-only operations take the record.
// Fixed-buffer strings are (high, s) pairs as in runlib's Str. Positions are
// 0-based; a failed search gives NotFound. Results that would exceed 2^32 - 1
// characters leave the string unchanged.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace vdstr {

constexpr uint32_t NotFound = 0xFFFFFFFFu;

struct TDStringA {
  uint32_t capacity;
  uint32_t length;
  char chars[];  // capacity characters
};

struct TDStringW {
  uint32_t capacity;
  uint32_t length;
  WCHAR chars[];
};

// ---- storage and access ----
void AllocDStrA(TDStringA** v, uint32_t capacity);
void AllocDStrW(TDStringW** v, uint32_t capacity);
void AllocDStrCopyA(TDStringA** v, const TDStringA* source);
void AllocDStrCopyW(TDStringW** v, const TDStringW* source);
// Never below the current length.
void ReAllocDStrA(TDStringA** v, uint32_t capacity);
void ReAllocDStrW(TDStringW** v, uint32_t capacity);
void EnsureDStrLenA(TDStringA** v, uint32_t capacity, char** address, uint32_t* length);
void EnsureDStrLenW(TDStringW** v, uint32_t capacity, WCHAR** address, uint32_t* length);
void EnsureDStrZeroEndA(TDStringA** v, char** address, uint32_t* length);
void EnsureDStrZeroEndW(TDStringW** v, WCHAR** address, uint32_t* length);
void GetDStrAddrLenA(TDStringA* r, char** address, uint32_t* length);
void GetDStrAddrLenW(TDStringW* r, WCHAR** address, uint32_t* length);
BOOLEAN EmptyDStrA(TDStringA* const* v);
BOOLEAN EmptyDStrW(TDStringW* const* v);
uint32_t CountA(const TDStringA* r, char ch);
uint32_t CountW(const TDStringW* r, WCHAR ch);

// ---- copying, joining, editing ----
// Always leaves a record (capacity 0 for an empty text on a null variable).
void CopyStrToDStrA(TDStringA** v, uint32_t high, const char* s);
void CopyStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s);
// A null buffer releases the record.
void CopyBufferToDStrA(TDStringA** v, const char* buffer, uint32_t n);
void CopyBufferToDStrW(TDStringW** v, const WCHAR* buffer, uint32_t n);
// A null source releases the record.
void CopyDStrToDStrA(TDStringA** v, const TDStringA* source);
void CopyDStrToDStrW(TDStringW** v, const TDStringW* source);
void CopyDStrToStrA(uint32_t high, char* buffer, const TDStringA* source);
void CopyDStrToStrW(uint32_t high, WCHAR* buffer, const TDStringW* source);
// An empty addition changes nothing (a null variable stays null).
void AppendStrToDStrA(TDStringA** v, uint32_t high, const char* s);
void AppendStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s);
void AppendDStrToDStrA(TDStringA** v, const TDStringA* source);
void AppendDStrToDStrW(TDStringW** v, const TDStringW* source);
void PrependStrToDStrA(TDStringA** v, uint32_t high, const char* s);
void PrependStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s);
void PrependDStrToDStrA(TDStringA** v, const TDStringA* source);
void PrependDStrToDStrW(TDStringW** v, const TDStringW* source);
// Nothing for an empty addition or a position beyond the length.
void InsertStrToDStrA(TDStringA** v, uint32_t high, const char* s, uint32_t pos);
void InsertStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s, uint32_t pos);
void InsertDStrToDStrA(TDStringA** v, const TDStringA* source, uint32_t pos);
void InsertDStrToDStrW(TDStringW** v, const TDStringW* source, uint32_t pos);
// n above 0x7FFFFFFF reaches to the end.
void DeleteDStrRangeA(TDStringA** v, uint32_t pos, uint32_t n);
void DeleteDStrRangeW(TDStringW** v, uint32_t pos, uint32_t n);
void ReplaceStrInDStrA(TDStringA** v, uint32_t high, const char* s, uint32_t pos, uint32_t n);
void ReplaceStrInDStrW(TDStringW** v, uint32_t high, const WCHAR* s, uint32_t pos, uint32_t n);
void ReplaceDStrInDStrA(TDStringA** v, const TDStringA* source, uint32_t pos, uint32_t n);
void ReplaceDStrInDStrW(TDStringW** v, const TDStringW* source, uint32_t pos, uint32_t n);
void SliceDStrToDStrA(const TDStringA* source, TDStringA** v, uint32_t pos, uint32_t n);
void SliceDStrToDStrW(const TDStringW* source, TDStringW** v, uint32_t pos, uint32_t n);
void SliceDStrToStrA(const TDStringA* source, uint32_t high, char* buffer, uint32_t pos, uint32_t n);
void SliceDStrToStrW(const TDStringW* source, uint32_t high, WCHAR* buffer, uint32_t pos, uint32_t n);

// ---- comparing and searching (-1, 0, 1 by unsigned characters) ----
int32_t CompareDStrToDStrA(TDStringA* const* a, TDStringA* const* b);
int32_t CompareDStrToDStrW(TDStringW* const* a, TDStringW* const* b);
int32_t CompareDStrToStrA(const TDStringA* r, uint32_t high, const char* s);
int32_t CompareDStrToStrW(const TDStringW* r, uint32_t high, const WCHAR* s);
// The user's locale order (-2 when the system comparison fails).
int32_t LocaleCompareA(const TDStringA* a, const TDStringA* b);
int32_t LocaleCompareW(const TDStringW* a, const TDStringW* b);
int32_t LocaleCompareCaseInsensitiveA(const TDStringA* a, const TDStringA* b);
int32_t LocaleCompareCaseInsensitiveW(const TDStringW* a, const TDStringW* b);
uint32_t PosDStrInDStrA(const TDStringA* text, const TDStringA* pattern);
uint32_t PosDStrInDStrW(const TDStringW* text, const TDStringW* pattern);
uint32_t NextPosDStrInDStrA(const TDStringA* text, const TDStringA* pattern, uint32_t start);
uint32_t NextPosDStrInDStrW(const TDStringW* text, const TDStringW* pattern, uint32_t start);
uint32_t PosStrInDStrA(const TDStringA* text, uint32_t high, const char* pattern);
uint32_t PosStrInDStrW(const TDStringW* text, uint32_t high, const WCHAR* pattern);
uint32_t NextPosStrInDStrA(const TDStringA* text, uint32_t high, const char* pattern, uint32_t start);
uint32_t NextPosStrInDStrW(const TDStringW* text, uint32_t high, const WCHAR* pattern, uint32_t start);

// ---- fields, numbers, conversions ----
// Field n (0-based): maximal runs of non-separator characters.
void ItemSDStrToDStrA(const TDStringA* source, TDStringA** v, const TDStringA* separators, uint32_t n);
void ItemSDStrToDStrW(const TDStringW* source, TDStringW** v, const TDStringW* separators, uint32_t n);
void ItemSDStrToStrA(const TDStringA* source, uint32_t high, char* buffer, uint32_t sepHigh,
                     const char* separators, uint32_t n);
void ItemSDStrToStrW(const TDStringW* source, uint32_t high, WCHAR* buffer, uint32_t sepHigh,
                     const WCHAR* separators, uint32_t n);
// The first 32 characters at most; 0.0 when they do not parse.
double DStrToLongRealA(const TDStringA* r);
double DStrToLongRealW(const TDStringW* r);
// 15 significant digits; a failed formatting releases the record.
void LongRealToDStrA(double value, TDStringA** v);
void LongRealToDStrW(double value, TDStringW** v);
// UTF-8 <-> UTF-16; an empty result releases the target.
void A2U(const TDStringA* a, TDStringW** w);
void U2A(const TDStringW* w, TDStringA** a);
BOOLEAN CreateUFromTA(TDStringW** w, const TDStringA* a);
BOOLEAN CreateTFromUA(TDStringA** a, const TDStringW* w);
// The variable receives the same record; FALSE: nothing new to release.
BOOLEAN CreateAFromTA(TDStringA** v, TDStringA* r);
BOOLEAN CreateTFromAA(TDStringA** v, TDStringA* r);

}  // namespace vdstr
