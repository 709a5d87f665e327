/*
 * Turns angles in radians into sexagesimal text and rounds numbers to whole units or decimal
 * places. RAToStr and DecToStr scale radians to hours or degrees and pass them to Write, which
 * splits the value with Split60, builds the text in a local buffer and copies what fits. To60 uses
 * the same split but hands back numbers. The rounding functions stand apart, and nothing is kept
 * between calls.
 */
#include "fits/coords.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qcat {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Whole units, minutes and seconds of a non-negative value, the seconds
// rounded to `decimals` places (halves up) and carried so they stay below 60.
void Split60(double v, int decimals, int64_t* w, int32_t* m, double* s) {
  double whole = std::floor(v);
  double minutes = std::floor((v - whole) * 60.0);
  double seconds = (v - whole - minutes / 60.0) * 3600.0;
  // Subtracting the whole part and the minutes can leave a tiny negative remainder.
  if (seconds < 0) seconds = 0;
  const double p = std::pow(10.0, decimals);
  seconds = std::floor(seconds * p + 0.5) / p;
  // At 3 decimals 59.9996 rounds to 60.000, which becomes 0 seconds and one more minute; a 60th
  // minute then carries into the whole part.
  if (seconds >= 60.0) {
    seconds -= 60.0;
    minutes += 1;
  }
  if (minutes >= 60.0) {
    minutes -= 60.0;
    whole += 1;
  }
  *w = int64_t(whole);
  *m = int32_t(minutes);
  *s = seconds;
}

void Write(double v, bool isDec, uint32_t high, char* text, TCoordinateFormat format) {
  if (high == 0 || !text) return;
  const bool negative = v < 0;
  const double a = std::fabs(v);
  int decimals = format == cfWhole ? 0 : (isDec ? 2 : 3);
  int64_t w;
  int32_t m;
  double s;
  Split60(std::isfinite(a) ? a : 0.0, decimals, &w, &m, &s);
  const char* sign = "";
  // The sign comes from v itself, so -0.5 degrees keeps its minus although its whole part is 0.
  if (isDec) sign = negative ? "-" : (v > 0 ? "+" : "");
  char sec[32];
  if (format == cfWhole)
    std::snprintf(sec, sizeof sec, "%02d", int(s));
  else
    std::snprintf(sec, sizeof sec, "%0*.*f", decimals + 3, decimals, s);
  char out[96];
  const char* u1 = isDec ? "\xC2\xB0 " : "h ";
  const char* u2 = isDec ? "' " : "m ";
  const char* u3 = isDec ? "\"" : "s";
  switch (format) {
    case cfColons:
      std::snprintf(out, sizeof out, "%s%02lld:%02d:%s", sign, (long long)w, m, sec);
      break;
    case cfBlanks:
      std::snprintf(out, sizeof out, "%s%02lld %02d %s", sign, (long long)w, m, sec);
      break;
    case cfWhole:
      std::snprintf(out, sizeof out, "%s%lld%s%02d%s%s%s", sign, (long long)w, u1, m, u2, sec, u3);
      break;
    default:
      std::snprintf(out, sizeof out, "%s%02lld%s%02d%s%s%s", sign, (long long)w, u1, m, u2, sec, u3);
      break;
  }
  std::size_t n = std::strlen(out);
  if (n >= high) n = high - 1;
  // Never cut inside a UTF-8 character (the degree sign).
  while (n > 0 && (uint8_t(out[n]) & 0xC0) == 0x80) --n;
  std::memcpy(text, out, n);
  text[n] = 0;
}

}  // namespace

void RAToStr(double ra, uint32_t high, char* text, TCoordinateFormat format) {
  double r = std::isfinite(ra) ? std::fmod(ra, 2 * kPi) : 0.0;
  // fmod keeps the sign of ra; adding a turn to a tiny negative can round to 2π itself, hence the
  // next test.
  if (r < 0) r += 2 * kPi;
  if (r >= 2 * kPi) r = 0;
  Write(r * 12.0 / kPi, false, high, text, format);
}

void DecToStr(double dec, uint32_t high, char* text, TCoordinateFormat format) {
  Write(dec * 180.0 / kPi, true, high, text, format);
}

void To60(double value, int32_t* whole, int32_t* minutes, double* seconds, bool* negative) {
  int64_t w;
  int32_t m;
  double s;
  Split60(std::fabs(value), 3, &w, &m, &s);
  // Reported apart because -0.5 gives whole 0, which cannot carry a sign.
  const bool neg = value < 0;
  *whole = int32_t(neg ? -w : w);
  *minutes = m;
  *seconds = s;
  if (negative) *negative = neg;
}

int32_t Round(double x) {
  // The negated comparison also catches NaN, which ends up as INT32_MIN.
  if (!(std::fabs(x) < 2147483647.0)) return x > 0 ? INT32_MAX : INT32_MIN;
  return x > 0 ? int32_t(std::trunc(x + 0.5)) : int32_t(std::trunc(x - 0.5));
}
int32_t Roundf(float x) {
  if (!(std::fabs(x) < 2147483520.0f)) return x > 0 ? INT32_MAX : INT32_MIN;
  return x > 0 ? int32_t(std::trunc(x + 0.5f)) : int32_t(std::trunc(x - 0.5f));
}

// Halves go away from zero: 1.25 with n = 1 becomes 12.5, then 13, then 1.3.
double Round2(double x, int n) {
  const double p = std::pow(10.0, n);
  const double v = p * x;
  if (!(std::fabs(v) < 2147483647.0)) return x;  // beyond the 32-bit intermediate
  return double(int32_t(v > 0 ? v + 0.5 : v - 0.5)) / p;
}

float Round2f(float x, int n) {
  const float p = std::pow(10.0f, float(n));
  const float v = p * x;
  if (!(std::fabs(v) < 2147483520.0f)) return x;
  return float(int32_t(v > 0 ? v + 0.5f : v - 0.5f)) / p;
}

}  // namespace qcat
