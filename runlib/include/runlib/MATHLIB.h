// The C library's mathematics under the system's names, an integer power, and
// packed binary-coded decimals in the x87 layout.
#pragma once

#include <cstdint>

namespace MATHLIB {

// Bytes 0..8: 18 digits, two per byte, low digit in the low nibble, byte 0
// the lowest; byte 9: sign (0x80 negative).
struct PackedBcd {
  uint8_t bytes[10];
};

struct Exception {};
typedef int32_t (*MathErrorProc)(Exception* e);
// Never called by the library.
extern MathErrorProc MathError;

double Sin(double x);
double Cos(double x);
double Tan(double x);
double ASin(double x);
double ACos(double x);
double ATan(double x);
double SinH(double x);
double CosH(double x);
double TanH(double x);
double Exp(double x);
double Log(double x);
double Log10(double x);
double Sqrt(double x);
// Angle of the point (x, y).
double ATan2(double x, double y);
double Mod(double x, double y);
double Pow(double x, double y);
double IntPow(double x, int32_t n);

PackedBcd LongToBcd(double x);
double BcdToLong(const PackedBcd& packed);

}  // namespace MATHLIB
