#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "devtools/domegeom.h"

namespace {

using qtool::TDomeGeometry;
constexpr double kRad = M_PI / 180;

float Slot(const TDomeGeometry& g, double haDeg, double altDeg, double azDeg, double latDeg) {
  return qtool::SlotAzimuth(g, float(haDeg * kRad), float(altDeg * kRad), float(azDeg * kRad),
                            float(std::sin(latDeg * kRad)), float(std::cos(latDeg * kRad)));
}

TEST(DomeGeometry, ExampleMountOnTheMeridian) {
  struct {
    float radius, offset;
    int32_t mode;
    double expected;
  } cases[] = {
      {2, 0.5f, 1, 161.37}, {2, 0.5f, -1, 198.63}, {2, 0.5f, 0, 180},
      {2, 0, 1, 180},       {0.3f, 0.5f, 1, 180},  {0.3f, 0.5f, -1, 180},
  };
  for (const auto& c : cases) {
    TDomeGeometry g{c.radius, 0, 0, 0, c.offset, c.mode};
    EXPECT_NEAR(Slot(g, 0, 40, 180, 50), c.expected, 0.01) << c.radius << " " << c.mode;
  }
  // With no offset the other settings do not matter, and west of north stays positive.
  TDomeGeometry g{5, 1, -2, 0.5f, 0, 1};
  EXPECT_NEAR(Slot(g, 30, 20, 350, 50), 350, 1e-3);
  g = {5, 1, -2, 0.5f, 0.4f, 0};
  EXPECT_NEAR(Slot(g, 30, 20, 350, 50), 350, 1e-3);
}

TEST(DomeGeometry, EastOffsetMovesTheCross) {
  // Pointing north at the horizon from a cross 1 m east: the slot lies east of north.
  TDomeGeometry g{2, 0, 1, 0, 1e-6f, 1};
  const float a = Slot(g, 0, 0, 0, 50);
  EXPECT_NEAR(a, std::atan2(1.0, std::sqrt(3.0)) / kRad, 0.01);
  g.east = -1;
  EXPECT_NEAR(Slot(g, 0, 0, 0, 50), 360 - std::atan2(1.0, std::sqrt(3.0)) / kRad, 0.01);
}

// Built another way, in double: the tube's offset points east (or west) at
// hour angle 0 and turns with the sky about the polar axis; the slot is where
// the forward ray leaves the sphere.
double Reference(const std::array<double, 6>& geo, int mode, double ha, double alt, double az,
                 double lat) {
  const double R = geo[0], N = geo[1], E = geo[2], U = geo[3], d = geo[4];
  const double p[3] = {0, std::cos(lat), std::sin(lat)};
  const double o0[3] = {mode > 0 ? d : -d, 0, 0};
  const double phi = -ha;  // the sky turns clockwise about the pole seen from the north
  double cross[3] = {p[1] * o0[2] - p[2] * o0[1], p[2] * o0[0] - p[0] * o0[2],
                     p[0] * o0[1] - p[1] * o0[0]};
  double o[3];
  for (int i = 0; i < 3; ++i) o[i] = o0[i] * std::cos(phi) + cross[i] * std::sin(phi);
  const double P[3] = {E + o[0], N + o[1], U + o[2]};
  const double u[3] = {std::sin(az) * std::cos(alt), std::cos(az) * std::cos(alt), std::sin(alt)};
  const double b = P[0] * u[0] + P[1] * u[1] + P[2] * u[2];
  const double c = P[0] * P[0] + P[1] * P[1] + P[2] * P[2] - R * R;
  const double t = -b + std::sqrt(b * b - c);
  double a = std::atan2(P[0] + t * u[0], P[1] + t * u[1]) / kRad;
  return a < 0 ? a + 360 : a;
}

TEST(DomeGeometry, AgreesWithAnIndependentConstructionOnRandomGeometries) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> unit(0, 1);
  int checked = 0;
  while (checked < 10000) {
    const std::array<double, 6> geo = {1 + 9 * unit(rng), unit(rng) - 0.5, unit(rng) - 0.5,
                                       unit(rng) - 0.5, 0.05 + 0.5 * unit(rng), 0};
    const int mode = unit(rng) < 0.5 ? 1 : -1;
    const double ha = (unit(rng) * 2 - 1) * M_PI, alt = unit(rng) * 80 * kRad,
                 az = unit(rng) * 2 * M_PI, lat = (unit(rng) * 2 - 1) * 80 * kRad;
    const double start = std::hypot(std::hypot(geo[1], geo[2]), geo[3]) + geo[4];
    if (start > 0.9 * geo[0]) continue;  // keep rays well away from tangent ones
    const TDomeGeometry g{float(geo[0]), float(geo[1]), float(geo[2]), float(geo[3]),
                          float(geo[4]), mode};
    const float got = qtool::SlotAzimuth(g, float(ha), float(alt), float(az),
                                         float(std::sin(lat)), float(std::cos(lat)));
    ASSERT_GE(got, 0.0f);
    ASSERT_LT(got, 360.0f);
    const double want = Reference(geo, mode, ha, alt, az, lat);
    ASSERT_NEAR(qtool::AzimuthError(got, float(want)), 0, 0.01)
        << "R " << geo[0] << " mode " << mode << " ha " << ha << " alt " << alt << " az " << az;
    ++checked;
  }
}

TEST(DomeGeometry, ErrorTakesTheShorterArc) {
  struct {
    float slot, dome, error;
  } cases[] = {{0.02f, 359.95f, 0.07f}, {359.95f, 0.02f, -0.07f}, {10, 350, 20},
               {161.37f, 161.3f, 0.07f}, {90, 270, -180},        {0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_NEAR(qtool::AzimuthError(c.slot, c.dome), c.error, 1e-3) << c.slot << " " << c.dome;
}

}  // namespace
