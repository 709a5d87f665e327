#include "devtools/domegeom.h"

#include <cmath>

namespace qtool {

namespace {
constexpr float kDegrees = 57.29578f;
constexpr float kHalfPi = 1.5707964f;

float Wrap360(float a) {
  if (a < 0) a += 360.0f;
  return a >= 360.0f ? a - 360.0f : a;
}
}  // namespace

float SlotAzimuth(const TDomeGeometry& g, float ha, float alt, float az, float sL, float cL) {
  const float d = g.gemOffset;
  if (g.pierMode == 0 || d == 0) return Wrap360(az * kDegrees);
  const float theta = (g.pierMode > 0 ? kHalfPi : -kHalfPi) - ha;
  const float x = g.east + d * std::sin(theta);
  const float y = g.north - d * std::cos(theta) * sL;
  const float z = g.up + d * std::cos(theta) * cL;
  const float ux = std::sin(az) * std::cos(alt);
  const float uy = std::cos(az) * std::cos(alt);
  const float uz = std::sin(alt);
  const float b = ux * x + uy * y + uz * z;
  const float disc = b * b - (x * x + y * y + z * z) + g.radius * g.radius;
  if (disc <= 0) return Wrap360(az * kDegrees);
  float t = std::sqrt(disc) - b;
  if (t < 0) t = -b - std::sqrt(disc);
  return Wrap360(std::atan2(x + t * ux, y + t * uy) * kDegrees);
}

float AzimuthError(float slot, float dome) {
  float e = std::fmod(slot - dome, 360.0f);
  if (e < -180.0f) e += 360.0f;
  else if (e >= 180.0f) e -= 360.0f;
  return e;
}

}  // namespace qtool
