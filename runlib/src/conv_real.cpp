// Real <-> text conversions. Formatting goes through std::to_chars or printf
// (numeric locale "C"); reading is correctly rounded through strtod_l in "C".
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <type_traits>

#include "runlib/Str.h"
#include "win/codepage.h"

namespace Str {
namespace {

std::string Format(const char* fmt, double value) {
  char small[64];
  const int n = std::snprintf(small, sizeof small, fmt, value);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, value);
  out.resize(size_t(n));
  return out;
}

// Writes t with the legacy cut rule: as much as fits, NUL when room remains.
template <class C>
void EmitCut(const std::string& t, uint32_t high, C* buf) {
  const uint64_t cap = uint64_t(high) + 1;
  const uint64_t n = t.size() < cap ? t.size() : cap;
  for (uint64_t i = 0; i < n; ++i) buf[i] = C(static_cast<unsigned char>(t[i]));
  if (n <= high) buf[n] = 0;
}

// Writes t only when it fits completely; otherwise the empty text and FALSE.
template <class C>
void EmitWhole(const std::string& t, uint32_t high, C* buf, BOOLEAN* ok) {
  if (t.size() <= uint64_t(high) + 1) {
    EmitCut(t, high, buf);
    return;
  }
  buf[0] = 0;
  *ok = FALSE;
}

// Fixed-point text of the value, not yet cut. Precision above what a double
// can show exactly only adds zeros, so printf is asked for at most that.
std::string FixText(double value, uint32_t decimals) {
  constexpr uint32_t kExact = 1100;
  // The usual widths without building a format: to_chars writes printf's
  // digits (the exact value, correctly rounded) at a fraction of its cost.
  if (decimals <= 64) {
    char b[400];
    const auto r = std::to_chars(b, b + sizeof b, value, std::chars_format::fixed, int(decimals));
    if (r.ec == std::errc()) return std::string(b, r.ptr);
  }
  if (decimals == 0) return Format("%.0f", value);
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "%%#.%uf", decimals < kExact ? decimals : kExact);
  std::string t = Format(fmt, value);
  if (decimals > kExact && std::isfinite(value)) t.append(std::min<uint64_t>(decimals - kExact, 1u << 20), '0');
  return t;
}

// The text as it stands in a buffer of high + 1 characters, and whether a
// digit before the point was lost in the cut.
std::string CutFix(double value, uint32_t decimals, uint32_t high, bool* intCut) {
  std::string t = FixText(value, decimals);
  const uint64_t cap = uint64_t(high) + 1;
  *intCut = false;
  if (t.size() > cap) {
    const size_t point = t.find('.');
    const uint64_t intEnd = point == std::string::npos ? t.size() : point;
    *intCut = intEnd > cap;
    t.resize(size_t(cap));
  }
  return t;
}

template <class C>
void FixReal(double value, uint32_t decimals, uint32_t high, C* buf, BOOLEAN* ok) {
  if (std::isnan(value)) {
    *ok = FALSE;
    return;
  }
  bool intCut;
  const std::string t = CutFix(value, decimals, high, &intCut);
  EmitCut(t, high, buf);
  *ok = intCut ? FALSE : TRUE;
}

template <class C>
void CorrFixReal(double value, uint32_t decimals, uint32_t high, C* buf, BOOLEAN* ok) {
  if (std::isnan(value)) {
    *ok = FALSE;
    return;
  }
  bool intCut;
  std::string t = CutFix(value, 17, high, &intCut);
  if (intCut) {
    EmitCut(t, high, buf);
    *ok = FALSE;
    return;
  }
  *ok = TRUE;
  const uint64_t cap = uint64_t(high) + 1;
  const uint32_t d = decimals < 17 ? decimals : 17;
  const size_t point = t.find('.');
  if (point == std::string::npos) {
    EmitCut(t, high, buf);
    return;
  }
  const size_t n = t.size() - point - 1;
  size_t roundAt, lastKept, cut;
  if (d > 0) {
    if (d >= n) {
      EmitCut(t, high, buf);
      return;
    }
    roundAt = point + d + 1;
    lastKept = point + d;
    cut = point + d + 1;
  } else {
    if (n == 0) {
      t.resize(point);
      EmitCut(t, high, buf);
      return;
    }
    roundAt = point + 1;
    lastKept = point - 1;
    cut = point;
  }
  if (t[roundAt] >= '5') {
    const size_t firstDigit = t[0] == '-' ? 1 : 0;
    bool carry = true;
    for (size_t j = lastKept + 1; carry && j-- > firstDigit;) {
      if (t[j] == '.') continue;
      if (t[j] == '9') {
        t[j] = '0';
      } else {
        ++t[j];
        carry = false;
      }
    }
    if (carry) {
      t.insert(firstDigit, 1, '1');
      ++cut;
      if (t.size() > cap) t.resize(size_t(cap));
    }
  }
  if (cut < t.size()) t.resize(cut);
  EmitCut(t, high, buf);
}

// Strips trailing zeros of the mantissa (between point and 'E', or the end),
// and the point when no decimals remain.
void StripMantissaZeros(std::string& t) {
  const size_t point = t.find('.');
  if (point == std::string::npos) return;
  size_t e = t.find('E', point);
  if (e == std::string::npos) e = t.size();
  size_t k = e;
  while (k > point + 1 && t[k - 1] == '0') --k;
  if (k == point + 1) k = point;
  t.erase(k, e - k);
}

// Replaces the exponent part after 'E' by sign and digits without leading
// zeros; returns the exponent's magnitude and sign through the arguments.
void ReadExponent(const std::string& t, size_t e, bool* negative, unsigned* x) {
  size_t i = e + 1;
  *negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    *negative = t[i] == '-';
    ++i;
  }
  *x = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) *x = *x * 10 + unsigned(t[i] - '0');
}

std::string RealText(double value, uint32_t digits, bool engineering) {
  uint32_t d = digits < 17 ? digits : 17;
  if (d == 0) d = 1;
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "%%%u.%uE", d + 1, d - 1);
  std::string t = Format(fmt, value);
  const size_t e = t.find('E');
  if (t.find('.') == std::string::npos || e == std::string::npos) return t;
  bool negative;
  unsigned x;
  ReadExponent(t, e, &negative, &x);
  t.resize(e + 1);
  unsigned shown = x;
  if (engineering) {
    unsigned q = (x / 3) * 3;
    unsigned shift;
    if (negative && x != q) {
      q += 3;
      shift = q - x;
    } else {
      shift = x - q;
    }
    if (shift > 0) {
      size_t point = t.find('.');
      const size_t decimalsHave = e - point - 1;
      if (decimalsHave < shift) t.insert(e, shift - decimalsHave, '0');
      // Move the point right by shift places.
      t.erase(point, 1);
      t.insert(point + shift, 1, '.');
    }
    shown = q;
  }
  t += negative ? '-' : '+';
  t += std::to_string(shown);
  StripMantissaZeros(t);
  return t;
}

template <class C>
void RealToStr(double value, uint32_t digits, BOOLEAN engineering, uint32_t high, C* buf, BOOLEAN* ok) {
  if (std::isnan(value)) {
    *ok = FALSE;
    return;
  }
  *ok = TRUE;
  EmitWhole(RealText(value, digits, engineering != FALSE), high, buf, ok);
}

template <class C>
void CorrectedRealToStr(double value, uint32_t digits, BOOLEAN engineering, uint32_t high, C* buf,
                        BOOLEAN* ok) {
  if (std::isnan(value)) {
    *ok = FALSE;
    return;
  }
  uint32_t d = (digits == 0 || digits > 15) ? 15 : digits;
  if (high < d) d = high <= 2 ? 1 : high - 2;
  if (engineering) {
    RealToStr(value, d, TRUE, high, buf, ok);
    return;
  }
  const double a = std::fabs(value);
  if (a > 1e-14 && a < 1 && uint32_t(std::trunc(-std::log10(a) + 0.2)) < d) {
    bool intCut;
    std::string t = CutFix(value, d, high, &intCut);
    if (intCut) {
      EmitCut(t, high, buf);
      *ok = FALSE;
      return;
    }
    size_t k = t.size();
    const size_t point = t.find('.');
    if (point != std::string::npos) {
      while (k > point + 1 && t[k - 1] == '0') --k;
      if (k == point + 1) k = point;
      if (k > 0) t.resize(k);
    }
    *ok = TRUE;
    EmitCut(t, high, buf);
    return;
  }
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "%%%u.%uG", d + 1, d - 1);
  std::string t = Format(fmt, value);
  t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
  *ok = TRUE;
  if (t.find('.') != std::string::npos) {
    StripMantissaZeros(t);
    const size_t e = t.find('E');
    if (e != std::string::npos) {
      bool negative;
      unsigned x;
      ReadExponent(t, e, &negative, &x);
      t.resize(e + 1);
      t += negative ? '-' : '+';
      t += std::to_string(x);
    }
  }
  EmitWhole(t, high, buf, ok);
}

template <class C>
void LocaleFixReal(double value, int32_t decimals, uint32_t high, C* buf, BOOLEAN* ok) {
  const int d = decimals < 1 ? 1 : (decimals > 15 ? 15 : decimals);
  char fmt[32];
  std::snprintf(fmt, sizeof fmt, "%%%d.%df", d, d);
  // The user's numeric locale for this thread only; other threads keep '.'.
  locale_t user = newlocale(LC_NUMERIC_MASK, "", (locale_t)0);
  locale_t previous = user ? uselocale(user) : (locale_t)0;
  const std::string t = Format(fmt, value);
  if (user) {
    uselocale(previous);
    freelocale(user);
  }
  *ok = t.empty() ? FALSE : TRUE;
  if constexpr (sizeof(C) == 1) {
    EmitWhole(t, high, buf, ok);
  } else {
    // The separator may be any character of the locale: convert from UTF-8.
    // Measured first: the text of a large value is longer than any fixed scratch.
    const int units = t.empty() ? 0 : MultiByteToWideChar(CP_UTF8, 0, t.data(), int(t.size()), nullptr, 0);
    if (units <= 0 || uint64_t(units) > uint64_t(high) + 1) {
      buf[0] = 0;
      *ok = FALSE;
      return;
    }
    MultiByteToWideChar(CP_UTF8, 0, t.data(), int(t.size()), buf, units);
    if (uint32_t(units) <= high) buf[units] = 0;
  }
}

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// Checks the syntax and reads the value correctly rounded.
// [+|-] digits [. digits] [E [+|-] digits], at least one mantissa digit.
template <class C>
double StrToReal(uint32_t high, const C* s, BOOLEAN* ok) {
  const uint64_t cap = uint64_t(high) + 1;
  uint64_t len = 0;
  while (len < cap && s[len] != 0) ++len;
  std::string t;
  t.reserve(size_t(len));
  for (uint64_t i = 0; i < len; ++i) {
    const unsigned c = static_cast<std::make_unsigned_t<C>>(s[i]);
    t += c < 0x80 ? char(c) : '\x01';  // a non-ASCII character is always bad
  }
  *ok = FALSE;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mantissaDigits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissaDigits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return 0.0;
  if (i < t.size()) {
    if (t[i] != 'E' && t[i] != 'e') return 0.0;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0 || i < t.size()) return 0.0;
  }
  locale_t c = CLocale();
  if (!c) return 0.0;
  const double v = strtod_l(t.c_str(), nullptr, c);
  *ok = TRUE;
  return v;
}

}  // namespace

void FixRealToStrA(double v, uint32_t d, uint32_t h, char* b, BOOLEAN* ok) { FixReal(v, d, h, b, ok); }
void FixRealToStrW(double v, uint32_t d, uint32_t h, WCHAR* b, BOOLEAN* ok) { FixReal(v, d, h, b, ok); }
void CorrFixRealToStrA(double v, uint32_t d, uint32_t h, char* b, BOOLEAN* ok) { CorrFixReal(v, d, h, b, ok); }
void CorrFixRealToStrW(double v, uint32_t d, uint32_t h, WCHAR* b, BOOLEAN* ok) { CorrFixReal(v, d, h, b, ok); }
void LocaleFixRealToStrA(double v, int32_t d, uint32_t h, char* b, BOOLEAN* ok) { LocaleFixReal(v, d, h, b, ok); }
void LocaleFixRealToStrW(double v, int32_t d, uint32_t h, WCHAR* b, BOOLEAN* ok) { LocaleFixReal(v, d, h, b, ok); }
void RealToStrA(double v, uint32_t d, BOOLEAN e, uint32_t h, char* b, BOOLEAN* ok) { RealToStr(v, d, e, h, b, ok); }
void RealToStrW(double v, uint32_t d, BOOLEAN e, uint32_t h, WCHAR* b, BOOLEAN* ok) { RealToStr(v, d, e, h, b, ok); }
void CorrectedRealToStrA(double v, uint32_t d, BOOLEAN e, uint32_t h, char* b, BOOLEAN* ok) {
  CorrectedRealToStr(v, d, e, h, b, ok);
}
void CorrectedRealToStrW(double v, uint32_t d, BOOLEAN e, uint32_t h, WCHAR* b, BOOLEAN* ok) {
  CorrectedRealToStr(v, d, e, h, b, ok);
}
double StrToRealA(uint32_t h, const char* s, BOOLEAN* ok) { return StrToReal(h, s, ok); }
double StrToRealW(uint32_t h, const WCHAR* s, BOOLEAN* ok) { return StrToReal(h, s, ok); }

}  // namespace Str
