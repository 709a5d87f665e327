// Helpers of the scanners (used by their implementation): the Str operations
// chosen by character type, and whole-string conversions between the ANSI code
// page and UTF-16.
#pragma once

#include <string>

#include "runlib/Str.h"
#include "win/codepage.h"

namespace vscan {

// Lets code written once over a character type handle both 8-bit ANSI and UTF-16 text. ScanStr<Ch>
// is the switch: its char form forwards to the A functions of Str and its WCHAR form to the W
// functions, under the same member names. Text in the other encoding passes through AnsiToUnits or
// UnitsToAnsi, while text already in the form of Ch is returned as it came. Nothing here keeps
// state; numeric results and the ok flags come straight from Str.
inline std::u16string AnsiToUnits(const std::string& s) {
  // MultiByteToWideChar treats a source length of 0 as an error, so empty text is answered before
  // the call.
  if (s.empty()) return std::u16string();
  // The null buffer makes this a sizing call that returns the number of UTF-16 units needed. The
  // explicit source length means no terminator is counted and embedded zero characters are
  // converted too.
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  // A failed sizing call returns 0, which ends in an empty string; the caller can't tell this from
  // empty input.
  std::u16string u(size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), u.data(), n);
  return u;
}

// The reverse conversion, with the same two calls and the same empty result on failure. Characters
// the code page lacks are replaced, and the null last argument means this goes unreported, so a
// round trip through ANSI need not restore the text.
inline std::string UnitsToAnsi(const std::u16string& u) {
  if (u.empty()) return std::string();
  // The size is in bytes and can exceed u.size(), since a multi-byte code page may need several
  // bytes for one unit.
  const int n = WideCharToMultiByte(CP_ACP, 0, u.data(), int(u.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, u.data(), int(u.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Left undefined on purpose of selection: a character type other than the two specialised below
// fails to compile.
template <class Ch>
struct ScanStr;

template <>
struct ScanStr<char> {
  static uint32_t Length(uint32_t h, const char* s) { return Str::LengthA(h, s); }
  static void Copy(uint32_t dh, char* d, uint32_t sh, const char* s) { Str::CopyA(dh, d, sh, s); }
  static int32_t Compare(uint32_t ah, const char* a, uint32_t bh, const char* b) {
    return Str::CompareA(ah, a, bh, b);
  }
  static void Trim(uint32_t h, char* s) { Str::TrimA(h, s); }
  static void Caps(uint32_t h, char* s) { Str::CapsA(h, s); }
  // Takes the length from Str instead of relying on a terminator. The result is a std::string for
  // either character type.
  static std::string Path(uint32_t h, const char* s) { return std::string(s, Str::LengthA(h, s)); }
  static std::string FromBytes(const std::string& s) { return s; }
  // The lossy direction for char text: units outside the ANSI code page don't survive.
  static std::string FromUnits(const std::u16string& u) { return UnitsToAnsi(u); }
  static std::string ToBytes(const std::string& s) { return s; }
  static std::u16string ToUnits(const std::string& s) { return AnsiToUnits(s); }
  static int32_t ToInt(uint32_t h, const char* s, uint32_t b, BOOLEAN* ok) { return Str::StrToIntA(h, s, b, ok); }
  static uint32_t ToCard(uint32_t h, const char* s, uint32_t b, BOOLEAN* ok) { return Str::StrToCardA(h, s, b, ok); }
  static int64_t ToInt64(uint32_t h, const char* s, uint32_t b, BOOLEAN* ok) { return Str::StrToInt64A(h, s, b, ok); }
  static uint64_t ToCard64(uint32_t h, const char* s, uint32_t b, BOOLEAN* ok) {
    return Str::StrToCard64A(h, s, b, ok);
  }
  static uintptr_t ToCardPtr(uint32_t h, const char* s, uint32_t b, BOOLEAN* ok) {
    return Str::StrToCardPtrA(h, s, b, ok);
  }
  static double ToReal(uint32_t h, const char* s, BOOLEAN* ok) { return Str::StrToRealA(h, s, ok); }
  static void FromInt(int32_t v, uint32_t h, char* s, uint32_t b, BOOLEAN* ok) { Str::IntToStrA(v, h, s, b, ok); }
  static void FromCard(uint32_t v, uint32_t h, char* s, uint32_t b, BOOLEAN* ok) { Str::CardToStrA(v, h, s, b, ok); }
  static void FromInt64(int64_t v, uint32_t h, char* s, uint32_t b, BOOLEAN* ok) { Str::Int64ToStrA(v, h, s, b, ok); }
  static void FromCard64(uint64_t v, uint32_t h, char* s, uint32_t b, BOOLEAN* ok) {
    Str::Card64ToStrA(v, h, s, b, ok);
  }
  static void FromCardPtr(uintptr_t v, uint32_t h, char* s, uint32_t b, BOOLEAN* ok) {
    Str::CardPtrToStrA(v, h, s, b, ok);
  }
  static void FromReal(double v, uint32_t d, BOOLEAN e, uint32_t h, char* s, BOOLEAN* ok) {
    Str::RealToStrA(v, d, e, h, s, ok);
  }
};

// Must keep the member names and argument order of the char form, or templates using ScanStr
// compile for one type only. Native strings here are std::u16string.
template <>
struct ScanStr<WCHAR> {
  static uint32_t Length(uint32_t h, const WCHAR* s) { return Str::LengthW(h, s); }
  static void Copy(uint32_t dh, WCHAR* d, uint32_t sh, const WCHAR* s) { Str::CopyW(dh, d, sh, s); }
  static int32_t Compare(uint32_t ah, const WCHAR* a, uint32_t bh, const WCHAR* b) {
    return Str::CompareW(ah, a, bh, b);
  }
  static void Trim(uint32_t h, WCHAR* s) { Str::TrimW(h, s); }
  static void Caps(uint32_t h, WCHAR* s) { Str::CapsW(h, s); }
  // Cuts the text at its Str length, then narrows it, so that callers get the same std::string
  // type as from the char form.
  static std::string Path(uint32_t h, const WCHAR* s) { return UnitsToAnsi(std::u16string(s, Str::LengthW(h, s))); }
  static std::u16string FromBytes(const std::string& s) { return AnsiToUnits(s); }
  static std::u16string FromUnits(const std::u16string& u) { return u; }
  // Here the byte conversions do the work and the unit conversions are plain copies, the mirror
  // image of the char form.
  static std::string ToBytes(const std::u16string& s) { return UnitsToAnsi(s); }
  static std::u16string ToUnits(const std::u16string& s) { return s; }
  static int32_t ToInt(uint32_t h, const WCHAR* s, uint32_t b, BOOLEAN* ok) { return Str::StrToIntW(h, s, b, ok); }
  static uint32_t ToCard(uint32_t h, const WCHAR* s, uint32_t b, BOOLEAN* ok) { return Str::StrToCardW(h, s, b, ok); }
  static int64_t ToInt64(uint32_t h, const WCHAR* s, uint32_t b, BOOLEAN* ok) {
    return Str::StrToInt64W(h, s, b, ok);
  }
  static uint64_t ToCard64(uint32_t h, const WCHAR* s, uint32_t b, BOOLEAN* ok) {
    return Str::StrToCard64W(h, s, b, ok);
  }
  static uintptr_t ToCardPtr(uint32_t h, const WCHAR* s, uint32_t b, BOOLEAN* ok) {
    return Str::StrToCardPtrW(h, s, b, ok);
  }
  static double ToReal(uint32_t h, const WCHAR* s, BOOLEAN* ok) { return Str::StrToRealW(h, s, ok); }
  static void FromInt(int32_t v, uint32_t h, WCHAR* s, uint32_t b, BOOLEAN* ok) { Str::IntToStrW(v, h, s, b, ok); }
  static void FromCard(uint32_t v, uint32_t h, WCHAR* s, uint32_t b, BOOLEAN* ok) { Str::CardToStrW(v, h, s, b, ok); }
  static void FromInt64(int64_t v, uint32_t h, WCHAR* s, uint32_t b, BOOLEAN* ok) {
    Str::Int64ToStrW(v, h, s, b, ok);
  }
  static void FromCard64(uint64_t v, uint32_t h, WCHAR* s, uint32_t b, BOOLEAN* ok) {
    Str::Card64ToStrW(v, h, s, b, ok);
  }
  static void FromCardPtr(uintptr_t v, uint32_t h, WCHAR* s, uint32_t b, BOOLEAN* ok) {
    Str::CardPtrToStrW(v, h, s, b, ok);
  }
  static void FromReal(double v, uint32_t d, BOOLEAN e, uint32_t h, WCHAR* s, BOOLEAN* ok) {
    Str::RealToStrW(v, d, e, h, s, ok);
  }
};

}  // namespace vscan
