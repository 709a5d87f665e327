// String operations that depend on the locale or convert between encodings.
#include <algorithm>
#include <clocale>
#include <climits>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <wchar.h>
#include <wctype.h>

#include "runlib/Str.h"
#include "win/codepage.h"

namespace Str {
namespace {

uint16_t gUpperTab[128];
uint16_t gLowerTab[128];

// HIGH + 1 as an int for the Win32-style calls. The sum is made in 64 bits, so HIGH 0xFFFFFFFF
// gives INT_MAX instead of wrapping to 0.
inline int IntCap(uint32_t high) { return uint64_t(high) + 1 > uint64_t(INT_MAX) ? INT_MAX : int(high + 1); }

// Decodes 8-bit text (UTF-8) into wide characters for the locale's collation;
// a byte that starts no valid sequence stands for itself.
std::wstring Widen(const char* s, uint32_t n) {
  std::wstring out;
  out.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  uint32_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    // Sequence length from the lead byte; 0 marks a byte that cannot lead, such as a continuation
    // byte, C0, C1 or F5 and up.
    uint32_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                              : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len > 1 && i + len <= n && IsUTF8(p + i, len)) {
      // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
      // 0x0F, leaving 2; adding 0x02 and 0x2C six bits at a time gives U+20AC.
      uint32_t cp = b & (0x7F >> len);
      for (uint32_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      out.push_back(wchar_t(cp));
      i += len;
    } else {
      out.push_back(wchar_t(b));
      ++i;
    }
  }
  return out;
}

// The locale object is made on the first call and kept for the life of the process, so later
// changes to the environment do not alter the collation. LC_CTYPE is included because towlower_l
// uses the same object.
locale_t UserCollation() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", (locale_t)0);
    if (!l) l = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return l;
  }();
  return loc;
}

// Returns -1, 0 or 1, and -2 when no locale could be opened. Empty texts are settled first, so
// they get an answer even without a locale.
int32_t LocaleCompare(uint32_t ah, const char* a, uint32_t bh, const char* b, bool ignoreCase) {
  const uint32_t al = LengthA(ah, a), bl = LengthA(bh, b);
  if (al == 0) return bl == 0 ? 0 : -1;
  if (bl == 0) return 1;
  locale_t loc = UserCollation();
  if (!loc) return -2;
  std::wstring x = Widen(a, al), y = Widen(b, bl);
  if (ignoreCase) {
    // Folding maps one character to one character before collating, so a letter whose lower case
    // needs several characters is not expanded.
    for (auto& c : x) c = wchar_t(towlower_l(wint_t(c), loc));
    for (auto& c : y) c = wchar_t(towlower_l(wint_t(c), loc));
  }
  const int r = wcscoll_l(x.c_str(), y.c_str(), loc);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

int32_t LocaleCompareA(uint32_t ah, const char* a, uint32_t bh, const char* b) {
  return LocaleCompare(ah, a, bh, b, false);
}

int32_t LocaleCompareCaseInsensitiveA(uint32_t ah, const char* a, uint32_t bh, const char* b) {
  return LocaleCompare(ah, a, bh, b, true);
}

// Surrogate halves are left as they are.
WCHAR CapW(WCHAR ch) {
  if (ch >= 0xD800 && ch <= 0xDFFF) return ch;
  const wint_t r = std::towupper(wint_t(ch));
  // A mapping outside 16 bits would not fit a WCHAR, so the character is then returned unchanged.
  return r <= 0xFFFF ? WCHAR(r) : ch;
}

WCHAR LowW(WCHAR ch) {
  if (ch >= 0xD800 && ch <= 0xDFFF) return ch;
  const wint_t r = std::towlower(wint_t(ch));
  return r <= 0xFFFF ? WCHAR(r) : ch;
}

void CapsW(uint32_t h, WCHAR* s) {
  const uint32_t l = LengthW(h, s);
  for (uint32_t i = 0; i < l; ++i) s[i] = CapW(s[i]);
}

void LowsW(uint32_t h, WCHAR* s) {
  const uint32_t l = LengthW(h, s);
  for (uint32_t i = 0; i < l; ++i) s[i] = LowW(s[i]);
}

// Returns the number of characters written, without the NUL. The NUL is stored only when there is
// room: with dh 4, a five-character result fills dst and has no terminator.
uint32_t A2U(uint32_t sh, const char* src, uint32_t dh, WCHAR* dst) {
  const uint32_t l = LengthA(sh, src);
  int r = 0;
  if (l > 0) {
    r = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, src, int(std::min<uint32_t>(l, INT_MAX)), dst, IntCap(dh));
    if (r < 0) r = 0;
  }
  if (uint32_t(r) <= dh) dst[r] = 0;
  return uint32_t(r);
}

uint32_t U2A(uint32_t sh, const WCHAR* src, uint32_t dh, char* dst) {
  const uint32_t l = LengthW(sh, src);
  int r = 0;
  if (l > 0) {
    r = WideCharToMultiByte(CP_ACP, 0, src, int(std::min<uint32_t>(l, INT_MAX)), dst, IntCap(dh), nullptr,
                            nullptr);
    if (r < 0) r = 0;
  }
  if (uint32_t(r) <= dh) dst[r] = 0;
  return uint32_t(r);
}

// The C_ forms take the destination first and just swap the argument pairs.
uint32_t C_A2U(uint32_t dh, WCHAR* dst, uint32_t sh, const char* src) { return A2U(sh, src, dh, dst); }
uint32_t C_U2A(uint32_t dh, char* dst, uint32_t sh, const WCHAR* src) { return U2A(sh, src, dh, dst); }

// On entry *count is the capacity of dst in characters, on return the length of the result. A null
// dst passes capacity 0, the Win32 way to ask for the needed size.
void A2UP(const char* src, uint32_t length, WCHAR* dst, uint32_t* count) {
  const uint32_t capacity = *count;
  if (length == 0 || (dst && capacity == 0) || length > INT_MAX) {
    *count = 0;
    if (dst && capacity > 0) dst[0] = 0;
    return;
  }
  int r = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, src, int(length), dst,
                              dst ? int(std::min<uint32_t>(capacity, INT_MAX)) : 0);
  if (r < 0) r = 0;
  *count = uint32_t(r);
  // The test is strict because capacity is a count here, not a HIGH index as in A2U.
  if (dst && uint32_t(r) < capacity) dst[r] = 0;
}

void U2AP(const WCHAR* src, uint32_t length, char* dst, uint32_t* count) {
  const uint32_t capacity = *count;
  if (length == 0 || (dst && capacity == 0) || length > INT_MAX) {
    *count = 0;
    if (dst && capacity > 0) dst[0] = 0;
    return;
  }
  // Unlike U2A, this asks that characters without an exact equivalent are not replaced by
  // look-alikes.
  int r = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, int(length), dst,
                              dst ? int(std::min<uint32_t>(capacity, INT_MAX)) : 0, nullptr, nullptr);
  if (r < 0) r = 0;
  *count = uint32_t(r);
  if (dst && uint32_t(r) < capacity) dst[r] = 0;
}

// Well-formed UTF-8 after RFC 3629: no overlong forms, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence.
BOOLEAN IsUTF8(const void* p, uint64_t length) {
  if (!p || length == 0) return FALSE;
  const auto* s = static_cast<const unsigned char*>(p);
  uint64_t i = 0;
  while (i < length) {
    const unsigned b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    uint32_t need;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;       // overlong below U+0800
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;       // overlong below U+10000
      else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return FALSE;  // continuation byte, C0, C1 or F5..FF
    }
    // Comparing the bytes left, rather than adding to i, cannot overflow and keeps the reads below
    // inside the buffer.
    if (length - i <= need) return FALSE;
    if (s[i + 1] < lo || s[i + 1] > hi) return FALSE;
    for (uint32_t k = 2; k <= need; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return FALSE;
    i += need + 1;
  }
  return TRUE;
}

// Both arguments must point to at least 128 entries; the contents are copied, so the caller may
// discard them afterwards.
void SetTabs(const uint16_t* upper, const uint16_t* lower) {
  std::memcpy(gUpperTab, upper, sizeof gUpperTab);
  std::memcpy(gLowerTab, lower, sizeof gLowerTab);
}

void InitModule() {
  // The user's locale for character classes and collation, but '.' for numbers.
  std::setlocale(LC_ALL, "");
  // Asks for the character set of the LC_CTYPE just set, so it must follow the setlocale above.
  // CapW and LowW pass Unicode values to the towupper family, hence the switch to a UTF-8 locale.
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace Str
