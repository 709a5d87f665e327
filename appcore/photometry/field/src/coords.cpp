// The coordinate texts of the star search: decimal degrees, sexagesimal
// hours and degrees with colons, unit letters or blanks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qpmtool/field.h"

namespace qpmtool {

namespace {

// Turns typed coordinate text into right ascension and declination in radians. ParseCoordinates
// trims the text, splits it at blanks and chooses by token count how to pair the pieces. A single
// token is tried as decimal degrees first and otherwise split into three sexagesimal parts, which
// HMSToRA or DMSToDec range-check and combine. The helpers report refusal as -1.0 or 91.0, values
// no result in radians can take, and ParseCoordinates turns either into false.
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kToken = 31;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits at runs of separators; a separator may be a byte or the UTF-8 degree sign.
std::vector<std::string> Split(const std::string& s, const char* bytes, bool degree) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t skip = 0;
    // strchr also matches the terminating NUL, so a zero byte has to be ruled out first.
    if (c && std::strchr(bytes, c)) skip = 1;
    if (degree && c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB0) skip = 2;
    if (degree && c == 0xB0) skip = 1;
    if (skip) {
      // Empty pieces are dropped, so runs of separators and a trailing unit letter add no part:
      // "12h30m45s" gives 12, 30, 45.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      i += skip - 1;
    } else {
      cur += s[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// One trailing designator removed: any byte of chars, or the degree sign.
std::string Unmark(const char* text, const char* chars, bool degree) {
  std::string t = text;
  if (t.empty()) return t;
  const size_t n = t.size();
  // The two-byte form is tested first; removing only its last byte would leave a stray 0xC2 that
  // fails as a number.
  if (degree && n >= 2 && static_cast<unsigned char>(t[n - 2]) == 0xC2 && static_cast<unsigned char>(t[n - 1]) == 0xB0)
    t.resize(n - 2);
  else if (std::strchr(chars, t[n - 1]) || (degree && static_cast<unsigned char>(t[n - 1]) == 0xB0))
    t.resize(n - 1);
  return t;
}

bool Decimal(const std::string& t, double* v) { return t.size() <= kToken && ParseDecimal(t.c_str(), v); }

}  // namespace

// Accepts an optional sign, digits and one point; an exponent or blank is refused, and value is
// written only on success.
bool ParseDecimal(const char* text, double* value) {
  const char* p = text;
  if (!*p) return false;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The digits without the point as one integer, scaled once: correctly
  // rounded for the lengths coordinates have.
  uint64_t mantissa = 0;
  uint32_t digits = 0, fraction = 0;
  long double wide = 0;
  bool point = false;
  for (; *p; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    if (*p < '0' || *p > '9') return false;
    const uint32_t d = uint32_t(*p - '0');
    // Nineteen decimal digits always fit in 64 bits, a twentieth may not; longer texts take their
    // value from wide.
    if (digits < 19) mantissa = mantissa * 10 + d;
    wide = wide * 10 + d;
    ++digits;
    if (point) ++fraction;
  }
  double v;
  if (digits <= 19 && fraction <= 22) {
    static const double kTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // "12.50" gives mantissa 1250 and fraction 2, so 1250 / 100 = 12.5.
    v = double(mantissa) / kTen[fraction];
  } else {
    v = double(wide / std::pow(10.0L, (long double)fraction));
  }
  *value = negative ? -v : v;
  return true;
}

double HMSToRA(const char* h, const char* m, const char* s) {
  double hv, mv, sv;
  if (!*h || !*m || !*s) return -1.0;
  if (!Decimal(Unmark(h, ":Hh", false), &hv) || hv < 0 || hv >= 24) return -1.0;
  if (!Decimal(Unmark(m, ":Mm", false), &mv) || mv < 0 || mv >= 60) return -1.0;
  if (!Decimal(Unmark(s, "Ss", false), &sv) || sv < 0 || sv >= 60) return -1.0;
  // A fractional hour with its minutes can pass 24 h as a whole.
  const double hours = hv + mv / 60 + sv / 3600;
  // "23.5 45 0" passes each part's check but adds up to 24.25 hours.
  if (hours >= 24) return -1.0;
  return hours * kPi / 12;
}

double DMSToDec(const char* d, const char* m, const char* s) {
  double dv, mv, sv;
  if (!*d || !*m || !*s) return 91.0;
  const std::string dt = Unmark(d, ":Dd", true);
  if (!Decimal(dt, &dv) || dv < -90 || dv > 90) return 91.0;
  if (!Decimal(Unmark(m, "':Mm", false), &mv) || mv < 0 || mv >= 60) return 91.0;
  if (!Decimal(Unmark(s, "Ss\"", false), &sv) || sv < 0 || sv >= 60) return 91.0;
  // The sign decides, also for a degree part of zero ("-00 30 00").
  const bool negative = dt[0] == '-';
  // Minutes and seconds extend away from zero: "-10 30 0" is -(10 + 0.5) = -10.5, not -9.5.
  const double deg = negative ? -(std::fabs(dv) + mv / 60 + sv / 3600) : dv + mv / 60 + sv / 3600;
  // The degree check lets 90 through, so "90 0 1" is caught only here.
  if (deg < -90 || deg > 90) return 91.0;
  return deg * kPi / 180;
}

double ParseRA(const char* token) {
  double v;
  if (std::strlen(token) > kToken) return -1.0;
  // A plain number is degrees, not hours: "180" becomes pi.
  if (ParseDecimal(token, &v)) return v >= 0 && v < 360 ? v * kPi / 180 : -1.0;
  const std::vector<std::string> p = Split(token, "HMShms:", false);
  if (p.size() != 3) return -1.0;
  return HMSToRA(p[0].c_str(), p[1].c_str(), p[2].c_str());
}

double ParseDec(const char* token) {
  double v;
  if (std::strlen(token) > kToken) return 91.0;
  if (ParseDecimal(token, &v)) return v >= -90 && v <= 90 ? v * kPi / 180 : 91.0;
  const std::vector<std::string> p = Split(token, "DMSdms:\"'", true);
  if (p.size() != 3) return 91.0;
  return DMSToDec(p[0].c_str(), p[1].c_str(), p[2].c_str());
}

bool ParseCoordinates(const char* text, double* ra, double* dec) {
  std::string t(text, strnlen(text, 63));
  size_t a = 0, b = t.size();
  while (a < b && Blank(t[a])) ++a;
  while (b > a && Blank(t[b - 1])) --b;
  t = t.substr(a, b - a);
  const std::vector<std::string> tok = Split(t, " \t", false);
  for (const std::string& k : tok)
    if (k.size() > kToken) return false;  // a cut number would read as another value
  double r = -1.0, d = 91.0;
  if (tok.size() == 1) {
    // Right ascension carries no sign, so the sign marks where the declination starts and stays
    // with it: "12:30:00-10:20:30" splits before "-10".
    size_t at = tok[0].find('+');
    if (at == std::string::npos) at = tok[0].find('-');
    if (at == std::string::npos) return false;
    r = ParseRA(tok[0].substr(0, at).c_str());
    d = ParseDec(tok[0].substr(at).c_str());
  } else if (tok.size() == 2) {
    r = ParseRA(tok[0].c_str());
    // Six or more tokens are read as three and three; those after the sixth are ignored, though
    // their length was checked above.
    d = ParseDec(tok[1].c_str());
  } else if (tok.size() >= 6) {
    r = HMSToRA(tok[0].c_str(), tok[1].c_str(), tok[2].c_str());
    d = DMSToDec(tok[3].c_str(), tok[4].c_str(), tok[5].c_str());
  } else {
    return false;
  }
  // Exact comparison works because the refusal values are assigned, never computed; ra and dec
  // stay untouched on refusal.
  if (r == -1.0 || d == 91.0) return false;
  *ra = r;
  *dec = d;
  return true;
}

}  // namespace qpmtool
