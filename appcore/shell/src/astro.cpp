/*
 * Turns angles into air mass and horizontal coordinates, and keeps field curvature polynomials in
 * a keyed text section. Angles go in and come out in radians; degrees are used only inside the
 * formulas. Saving and loading share one section name and the key tables kX and kY, whose order
 * must stay that of the coefficients in TFieldCurvature. Loading ends with the validity check,
 * while saving writes the record as given.
 */
#include "shell/astro.h"

#include <cmath>

#include "basetools/vscan.h"

namespace appcore {

namespace {
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
}  // namespace

double AltToAirMass(double altitude) {
  // The negated comparison also turns NaN away, which altitude < 0.0 would let through.
  if (!(altitude >= 0.0) || altitude > 1.5707963267948966) return -1.0;
  const double d = altitude * kDegPerRad;
  // The added term keeps the horizon finite: at d = 0 the sine is taken of 244/165 = 1.479
  // degrees, giving about 38.7.
  return 1.0 / std::sin((d + 244.0 / (165.0 + 47.0 * std::pow(d, 1.1))) * kRadPerDeg);
}

void RADecToAltAz(double ra, double dec, double longitude, double sinLatitude, double cosLatitude,
                  double jd, double* hourAngle, double* altitude, double* azimuth) {
  double whole;
  // Julian days start at noon, so the half day moves the zero of f to midnight: jd 2451545.0 gives
  // f = 0.5, or 180 degrees below.
  const double f = std::modf(jd + 0.5, &whole);  // UT fraction of the day
  // Local sidereal time in degrees, not reduced to one turn. Sine and cosine do not mind, but
  // hourAngle goes out unreduced too.
  const double lst = f * 24.0 * 15.0 + ((jd - 2451545.0) * 0.985647 + 100.46 + longitude * kDegPerRad);
  const double h = lst * kRadPerDeg - ra;
  const double alt =
      std::asin(std::cos(h) * std::cos(dec) * cosLatitude + std::sin(dec) * sinLatitude);
  double az = std::atan2(-std::sin(h) * std::cos(dec) * cosLatitude,
                         std::sin(dec) - std::sin(alt) * sinLatitude);
  // atan2 gives -pi to pi; the shift makes it 0 to 2 pi, counted from north through east.
  if (az < 0) az += 6.283185307179586;
  *hourAngle = h;
  *altitude = alt;
  *azimuth = az;
}

namespace {
const char* const kX[10] = {"x_x3", "x_y3", "x_x2y", "x_xy2", "x_x2", "x_y2", "x_xy", "x_x", "x_y", "x_c"};
const char* const kY[10] = {"y_x3", "y_y3", "y_x2y", "y_xy2", "y_x2", "y_y2", "y_xy", "y_x", "y_y", "y_c"};
const char kSection[] = "TAVO Field Curvature Description";
}  // namespace

BOOLEAN FieldCurvatureValid(const TFieldCurvature& c) {
  if (c.FieldWidth < 1 || c.FieldWidth > 65535 || c.FieldDepth < 1 || c.FieldDepth > 65535) return FALSE;
  for (int i = 0; i < 10; ++i)
    if (!std::isfinite(c.X[i]) || !std::isfinite(c.Y[i])) return FALSE;
  return TRUE;
}

BOOLEAN SaveFieldCurvature(uint32_t high, const char* path, const TFieldCurvature& c) {
  vscan::CTextScanner file;
  if (!file.Create(sizeof kSection - 1, kSection, high, path)) return FALSE;
  file.SetSection(sizeof kSection - 1, kSection);
  file.SetKeyInt(11, "field_width", c.FieldWidth);
  file.SetKeyInt(11, "field_depth", c.FieldDepth);
  for (int i = 0; i < 10; ++i) file.SetKeyReal(5, kX[i], c.X[i]);
  for (int i = 0; i < 10; ++i) file.SetKeyReal(5, kY[i], c.Y[i]);
  const BOOLEAN ok = file.SaveModified();
  file.Done();
  return ok;
}

// On FALSE the record may already be partly overwritten, so a caller should load into a copy if
// the old values matter.
BOOLEAN OpenFieldCurvature(uint32_t high, const char* path, TFieldCurvature* curvature) {
  vscan::CTextScanner file;
  if (!file.Init(high, path)) return FALSE;
  BOOLEAN all = file.SetSection(sizeof kSection - 1, kSection);
  if (all) {
    // Every key is tried, so that a partly readable file fills what it can.
    all &= file.GetKeyInt(10, "field_width", &curvature->FieldWidth);
    all &= file.GetKeyInt(10, "field_depth", &curvature->FieldDepth);
    for (int i = 0; i < 10; ++i) all &= file.GetKeyReal(5, kX[i], &curvature->X[i]);
    for (int i = 0; i < 10; ++i) all &= file.GetKeyReal(5, kY[i], &curvature->Y[i]);
  }
  file.Done();
  return all && FieldCurvatureValid(*curvature);
}

int32_t GetImagerAperture(const TMainSettings& settings) {
  return (settings.SearchOptions & 2) ? settings.Aperture2 : settings.Aperture;
}

}  // namespace appcore
