// Mathematics under the system's names, integer power and packed decimals.
#include "runlib/MATHLIB.h"

#include <cmath>

namespace MATHLIB {

// Forwards the elementary functions to the C++ library and adds integer powers and conversion
// between doubles and packed decimals. The decimal format keeps 18 digits in bytes 0 to 8, lowest
// pair first, and the sign in the top bit of byte 9. Decoding uses the integer power to weight
// each pair.
MathErrorProc MathError = nullptr;

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }
double ATan(double x) { return std::atan(x); }
double SinH(double x) { return std::sinh(x); }
double CosH(double x) { return std::cosh(x); }
double TanH(double x) { return std::tanh(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Sqrt(double x) { return std::sqrt(x); }
// The arguments are x first, then y, the reverse of std::atan2.
double ATan2(double x, double y) { return std::atan2(y, x); }
// The result takes the sign of x: Mod(-7, 3) is -1.
double Mod(double x, double y) { return std::fmod(x, y); }
double Pow(double x, double y) { return std::pow(x, y); }

double IntPow(double x, int32_t n) {
  if (n == 0) return 1.0;
  double base = x;
  // Magnitude formed in 64 bits: -2^31 has no 32-bit positive counterpart.
  uint64_t e = static_cast<uint64_t>(n < 0 ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
  if (n < 0) base = 1.0 / x;
  double result = 1.0;
  for (;;) {
    // Multiplies in the squares whose bit is set in e. For 2 to the power 5, binary 101, result
    // becomes 2, base runs through 4 to 16, and result ends at 32.
    if (e & 1) result *= base;
    e >>= 1;
    if (e == 0) break;
    base *= base;
  }
  return result;
}

PackedBcd LongToBcd(double x) {
  PackedBcd p{};
  if (x < 0) p.bytes[9] = 0x80;
  const double a = std::fabs(x);
  // Eighteen digits hold magnitudes below 1e18; anything larger saturates
  // rather than losing its leading digit.
  if (a >= 1e18) {
    for (int i = 0; i < 9; ++i) p.bytes[i] = 0x99;
    return p;
  }
  if (!(a >= 1)) return p;  // fractions and NaN
  uint64_t v = static_cast<uint64_t>(a);
  for (int i = 0; i < 9 && v != 0; ++i) {
    const uint8_t lo = static_cast<uint8_t>(v % 10);
    v /= 10;
    const uint8_t hi = static_cast<uint8_t>(v % 10);
    v /= 10;
    // Each byte holds two digits, the higher one in the upper half: -1234 gives 0x34, 0x12 and the
    // sign byte 0x80.
    p.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return p;
}

double BcdToLong(const PackedBcd& packed) {
  double sum = 0;
  for (int i = 0; i < 9; ++i) {
    const double scale = IntPow(100.0, i);
    sum += (packed.bytes[i] & 0x0F) * scale;
    sum += (packed.bytes[i] >> 4) * 10.0 * scale;
  }
  return (packed.bytes[9] & 0x80) ? -sum : sum;
}

}  // namespace MATHLIB
