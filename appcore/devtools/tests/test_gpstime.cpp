#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "devtools/gpstime.h"

namespace {

TEST(GPSTime, DateTimeText) {
  struct {
    SYSTEMTIME t;
    const char* text;
  } cases[] = {
      // year, month, day of week, day, hour, minute, second, ms
      {{2026, 1, 1, 5, 13, 7, 9, 600}, " Mon, 05 Jan 2026 13:07:10"},
      {{2026, 1, 1, 5, 13, 7, 9, 500}, " Mon, 05 Jan 2026 13:07:09"},
      {{2026, 12, 4, 31, 23, 59, 59, 600}, " Fri, 01 Jan 2027 00:00:00"},
      {{2028, 2, 1, 28, 23, 59, 59, 501}, " Tue, 29 Feb 2028 00:00:00"},
      {{2027, 2, 0, 28, 23, 59, 59, 999}, " Mon, 01 Mar 2027 00:00:00"},
      {{2026, 3, 6, 14, 10, 59, 59, 700}, " Sat, 14 Mar 2026 11:00:00"},
      {{2026, 13, 9, 7, 1, 2, 3, 0}, "072026 01:02:03"},
  };
  for (const auto& c : cases) {
    char text[64];
    qtool::FormatDateTime(&c.t, sizeof text - 1, text);
    EXPECT_STREQ(text, c.text);
  }
  char shortText[8];  // filled to the end, without NUL
  qtool::FormatDateTime(&cases[0].t, sizeof shortText - 1, shortText);
  EXPECT_EQ(std::string(shortText, sizeof shortText), " Mon, 05");
}

// Published values of mean sidereal time (the Astronomical Almanac's J2000.0
// epoch and the worked examples of Meeus, Astronomical Algorithms, ch. 12).
TEST(GPSTime, SiderealTime) {
  struct {
    double jd, hours;
  } cases[] = {
      {2451545.0, 18 + 41 / 60.0 + 50.54841 / 3600},
      {2446895.5, 13 + 10 / 60.0 + 46.3668 / 3600},
      {2446896.30625, 8 + 34 / 60.0 + 57.0896 / 3600},
  };
  for (const auto& c : cases) EXPECT_NEAR(qtool::GreenwichSiderealTime(c.jd), c.hours, 1 / 3600.0);
  constexpr double kDeg = M_PI / 180;
  struct {
    double gmst, longitude, lst;
  } local[] = {{2, -75 * kDeg, 21}, {23, 30 * kDeg, 1}, {12, 0, 12}, {0, -180 * kDeg, 12},
               {10, -150 * kDeg, 0}};
  for (const auto& c : local) {
    const double v = qtool::LocalSiderealTime(c.gmst, c.longitude);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 24);
    EXPECT_NEAR(v, c.lst, 1e-9) << c.gmst << " " << c.longitude;
  }
}

// The kernel's own account of the effective set.
TEST(GPSTime, AdministratorIsTheClockCapability) {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long eff = 0;
  while (std::getline(status, line))
    if (line.rfind("CapEff:", 0) == 0) eff = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(qtool::IsAdministrator(), ((eff >> 25) & 1) != 0);
}

}  // namespace
