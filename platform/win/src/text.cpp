// Case mapping and locale-aware comparison.
#include "internal.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <string>

namespace {

// Maps letter case and compares strings in collation order. Wide comparisons are turned into UTF-8
// and handed to the byte version, which folds case if asked, collates and translates the sign into
// a CSTR_ value. The collation locale is made once, on first use, and shared by later comparisons.
locale_t UserCollation() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_COLLATE_MASK, "", (locale_t)0);
    // strcoll_l needs a valid locale, so a failed first attempt falls back to plain byte order.
    if (!l) l = newlocale(LC_COLLATE_MASK, "C", (locale_t)0);
    return l;
  }();
  return loc;
}

int Collate(const std::string& a, const std::string& b) {
  // strcoll_l stops at a NUL; compare the pieces between NULs one by one.
  size_t i = 0, j = 0;
  for (;;) {
    int r = strcoll_l(a.c_str() + i, b.c_str() + j, UserCollation());
    if (r != 0) return r;
    // Pieces that collate as equal may differ in length, so each string advances by its own.
    i += strlen(a.c_str() + i);
    j += strlen(b.c_str() + j);
    bool endA = i >= a.size(), endB = j >= b.size();
    // The string that runs out first is the lesser: "a" against "a\0b" gives -1.
    if (endA || endB) return endA == endB ? 0 : endA ? -1 : 1;
    ++i, ++j;
  }
}

int Result(int r) { return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL; }

// Surrogate halves stay as they are, and so does a character whose mapping
// would not fit one UTF-16 unit.
DWORD MapCaseW(LPWSTR text, DWORD length, wint_t (*map)(wint_t)) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i)
    if (text[i] < 0xD800 || text[i] > 0xDFFF) {
      wint_t u = map(text[i]);
      if (u <= 0xFFFF && (u < 0xD800 || u > 0xDFFF)) text[i] = (WCHAR)u;
    }
  return length;
}

}  // namespace

// Only ASCII letters change; the bytes of a multi-byte UTF-8 character are all above 0x7F and pass
// through untouched.
DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = (char)(text[i] - 'a' + 'A');
  return length;
}

DWORD CharLowerBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = (char)(text[i] - 'A' + 'a');
  return length;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) { return MapCaseW(text, length, towupper); }

DWORD CharLowerBuffW(LPWSTR text, DWORD length) { return MapCaseW(text, length, towlower); }

int CompareStringA(DWORD, DWORD flags, LPCSTR a, int lengthA, LPCSTR b, int lengthB) {
  if (!a || !b || lengthA < -1 || lengthB < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string x(a, lengthA == -1 ? strlen(a) : (size_t)lengthA);
  std::string y(b, lengthB == -1 ? strlen(b) : (size_t)lengthB);
  // The folding works on the copies, not on the caller's text, and covers ASCII alone, for wide
  // input too.
  if (flags & NORM_IGNORECASE) {
    CharLowerBuffA(x.data(), (DWORD)x.size());
    CharLowerBuffA(y.data(), (DWORD)y.size());
  }
  return Result(Collate(x, y));
}

int CompareStringW(DWORD locale, DWORD flags, LPCWSTR a, int lengthA, LPCWSTR b, int lengthB) {
  if (!a || !b || lengthA < -1 || lengthB < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t na = lengthA == -1 ? std::char_traits<char16_t>::length(a) : (size_t)lengthA;
  size_t nb = lengthB == -1 ? std::char_traits<char16_t>::length(b) : (size_t)lengthB;
  std::string x = winimpl::Utf16ToUtf8(a, na), y = winimpl::Utf16ToUtf8(b, nb);
  // Explicit lengths keep embedded NULs in the comparison.
  return CompareStringA(locale, flags, x.data(), (int)x.size(), y.data(), (int)y.size());
}
