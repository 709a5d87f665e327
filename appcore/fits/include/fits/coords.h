// Sexagesimal texts of right ascension (hours) and declination (degrees) from
// radians, and rounding halves away from zero.
#pragma once

#include <cstdint>

namespace qcat {

enum TCoordinateFormat : uint32_t {
  cfUnits = 0,   // 12h 30m 00.000s, +05° 15' 00.00"
  cfColons = 1,  // 12:30:00.000, +05:15:00.00
  cfBlanks = 2,  // 12 30 00.000, +05 15 00.00
  cfWhole = 3,   // 12h 30m 00s, +5° 15' 00"
};

// Right ascensions wrap into [0, 2 pi) first; they carry no sign.
void RAToStr(double ra, uint32_t high, char* text, TCoordinateFormat format);
void DecToStr(double dec, uint32_t high, char* text, TCoordinateFormat format);
// Whole units, minutes and seconds (rounded to 0.001, carried). The whole part
// carries the sign of the value; negative tells it also when the whole part is 0.
void To60(double value, int32_t* whole, int32_t* minutes, double* seconds, bool* negative = nullptr);

int32_t Round(double x);
int32_t Roundf(float x);
double Round2(double x, int n);
float Round2f(float x, int n);

}  // namespace qcat
