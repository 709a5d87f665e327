// Number <-> text conversions of the Str module.
//
// Every conversion sets the out-flag *ok (last argument). The decimal point is
// always '.' (except the Locale form); integers carry no '+' sign. Bases are
// clamped to 2..16; digits above 9 are 'A'..'F'. Texts follow the
// fixed-buffer rules of runlib/Str.h.
#pragma once

#include "runlib/types.h"

namespace Str {

// Integers to text: value, HIGH, buffer, base, ok. A number that does not fit
// leaves ok FALSE (with its lowest-order digits in the buffer).
void CardToStrA(uint32_t value, uint32_t high, char* buf, uint32_t base, BOOLEAN* ok);
void CardToStrW(uint32_t value, uint32_t high, WCHAR* buf, uint32_t base, BOOLEAN* ok);
void Card64ToStrA(uint64_t value, uint32_t high, char* buf, uint32_t base, BOOLEAN* ok);
void Card64ToStrW(uint64_t value, uint32_t high, WCHAR* buf, uint32_t base, BOOLEAN* ok);
void CardPtrToStrA(uintptr_t value, uint32_t high, char* buf, uint32_t base, BOOLEAN* ok);
void CardPtrToStrW(uintptr_t value, uint32_t high, WCHAR* buf, uint32_t base, BOOLEAN* ok);
void IntToStrA(int32_t value, uint32_t high, char* buf, uint32_t base, BOOLEAN* ok);
void IntToStrW(int32_t value, uint32_t high, WCHAR* buf, uint32_t base, BOOLEAN* ok);
void Int64ToStrA(int64_t value, uint32_t high, char* buf, uint32_t base, BOOLEAN* ok);
void Int64ToStrW(int64_t value, uint32_t high, WCHAR* buf, uint32_t base, BOOLEAN* ok);
void IntPtrToStrA(intptr_t value, uint32_t high, char* buf, uint32_t base, BOOLEAN* ok);
void IntPtrToStrW(intptr_t value, uint32_t high, WCHAR* buf, uint32_t base, BOOLEAN* ok);

// Text to integers: HIGH, text, base, ok. One leading '+' or '-'; no blanks.
// The signed forms accept the most negative value of their width.
uint32_t StrToCardA(uint32_t high, const char* s, uint32_t base, BOOLEAN* ok);
uint32_t StrToCardW(uint32_t high, const WCHAR* s, uint32_t base, BOOLEAN* ok);
uint64_t StrToCard64A(uint32_t high, const char* s, uint32_t base, BOOLEAN* ok);
uint64_t StrToCard64W(uint32_t high, const WCHAR* s, uint32_t base, BOOLEAN* ok);
uintptr_t StrToCardPtrA(uint32_t high, const char* s, uint32_t base, BOOLEAN* ok);
uintptr_t StrToCardPtrW(uint32_t high, const WCHAR* s, uint32_t base, BOOLEAN* ok);
int32_t StrToIntA(uint32_t high, const char* s, uint32_t base, BOOLEAN* ok);
int32_t StrToIntW(uint32_t high, const WCHAR* s, uint32_t base, BOOLEAN* ok);
int64_t StrToInt64A(uint32_t high, const char* s, uint32_t base, BOOLEAN* ok);
int64_t StrToInt64W(uint32_t high, const WCHAR* s, uint32_t base, BOOLEAN* ok);
intptr_t StrToIntPtrA(uint32_t high, const char* s, uint32_t base, BOOLEAN* ok);
intptr_t StrToIntPtrW(uint32_t high, const WCHAR* s, uint32_t base, BOOLEAN* ok);

// Fixed-point text with exactly `decimals` decimals ("%.0f" / "%#.Nf").
// A text longer than the buffer is cut; ok is FALSE when digits before the
// point were lost (or for NaN, which leaves the buffer untouched).
void FixRealToStrA(double value, uint32_t decimals, uint32_t high, char* buf, BOOLEAN* ok);
void FixRealToStrW(double value, uint32_t decimals, uint32_t high, WCHAR* buf, BOOLEAN* ok);
// Fixed-point text rounded in decimal from the 17-decimal text.
void CorrFixRealToStrA(double value, uint32_t decimals, uint32_t high, char* buf, BOOLEAN* ok);
void CorrFixRealToStrW(double value, uint32_t decimals, uint32_t high, WCHAR* buf, BOOLEAN* ok);
// Fixed-point text with the user's decimal separator (decimals 1..15).
void LocaleFixRealToStrA(double value, int32_t decimals, uint32_t high, char* buf, BOOLEAN* ok);
void LocaleFixRealToStrW(double value, int32_t decimals, uint32_t high, WCHAR* buf, BOOLEAN* ok);
// Exponent notation with `digits` significant digits (1..17), e.g. '1.23457E+4';
// engineering TRUE: exponent a multiple of 3.
void RealToStrA(double value, uint32_t digits, BOOLEAN engineering, uint32_t high, char* buf, BOOLEAN* ok);
void RealToStrW(double value, uint32_t digits, BOOLEAN engineering, uint32_t high, WCHAR* buf, BOOLEAN* ok);
// General notation, trailing zeros removed (digits 0 means 15).
void CorrectedRealToStrA(double value, uint32_t digits, BOOLEAN engineering, uint32_t high, char* buf, BOOLEAN* ok);
void CorrectedRealToStrW(double value, uint32_t digits, BOOLEAN engineering, uint32_t high, WCHAR* buf, BOOLEAN* ok);
// For the last three: a text that does not fit leaves the empty text (if
// HIGH allows a NUL) and ok FALSE.

// Text to real, correctly rounded: [+|-]digits[.digits][(E|e)[+|-]digits],
// at least one digit in the mantissa.
double StrToRealA(uint32_t high, const char* s, BOOLEAN* ok);
double StrToRealW(uint32_t high, const WCHAR* s, BOOLEAN* ok);

}  // namespace Str
