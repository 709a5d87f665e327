// The mount drivers' shared arithmetic: Julian dates and the 5-arcsecond test.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/peer.h"
#include "runlib/os.h"

namespace {

constexpr double kArcsec = M_PI / 180 / 3600;

TEST(MountMath, JulianDate) {
  EXPECT_DOUBLE_EQ(qdrvcom::JulianDate(2000, 1, 1, 0.5), 2451545.0);
  // Either side of the Gregorian switch, and a year before 0.
  EXPECT_DOUBLE_EQ(qdrvcom::JulianDate(1582, 10, 15, 0), 2299160.5);
  EXPECT_DOUBLE_EQ(qdrvcom::JulianDate(1582, 10, 4, 0), 2299159.5);
  EXPECT_DOUBLE_EQ(qdrvcom::JulianDate(-100, 3, 1, 0), os::JD(-100, 3, 1, 0));
  for (int y : {1900, 1989, 2026})
    for (int m = 1; m <= 12; m++) EXPECT_DOUBLE_EQ(qdrvcom::JulianDate(y, m, 17, 0.25), os::JD(y, m, 17, 0.25));
}

TEST(MountMath, IsUnchangedWithinFiveArcseconds) {
  const struct {
    double old, value;
    bool same;
  } cases[] = {
      {1.0, 1.0 + 4 * kArcsec, true},
      {1.0, 1.0 - 4 * kArcsec, true},
      {1.0, 1.0 + 6 * kArcsec, false},
      {0.0002 * M_PI / 180, 359.9995 * M_PI / 180, true},   // across 0
      {359.9995 * M_PI / 180, 0.0002 * M_PI / 180, true},
      {-0.5, -0.5 + 2 * M_PI, true},                         // the same angle
      {0.0, M_PI, false},
  };
  for (const auto& c : cases) EXPECT_EQ(qdrvcom::IsUnchanged(c.old, c.value), c.same) << c.old << " " << c.value;
}

}  // namespace
