// The coordinate texts of the star search, against astropy's SkyCoord.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "field/field.h"
#include "testsupport/testsupport.h"

namespace {

struct Accepted {
  const char* text;
  const char* ra;   // the same position as astropy reads it
  const char* dec;
  const char* unit;
};

// Every form the search box takes: one token split at the sign, two tokens,
// six tokens (also what the sheet copies), unit letters, the degree sign.
const Accepted kAccepted[] = {
    {"188.25+12.5", "188.25", "12.5", "deg"},
    {"188.25-12.5", "188.25", "-12.5", "deg"},
    {"188.25 12.5", "188.25", "12.5", "deg"},
    {"  359.99 +90\t", "359.99", "90", "deg"},
    {"0 -90", "0", "-90", "deg"},
    {"12:34:56.7 -05:06:07", "12:34:56.7", "-05:06:07", "hourangle"},
    {"12:34:56.7 +12:34:56", "12:34:56.7", "12:34:56", "hourangle"},
    {"12h34m56.7s +12d34m56s", "12h34m56.7s", "12d34m56s", "hourangle"},
    {"12 34 56.7 +12 34 56", "12 34 56.7", "12 34 56", "hourangle"},
    {"12 34 56.7 -05 06 07", "12 34 56.7", "-05 06 07", "hourangle"},
    {"12 30 00.000 +05 15 00.00", "12 30 00", "5 15 00", "hourangle"},
    {"01 02 03 +12\xC2\xB0 30' 15\"", "01 02 03", "12d30m15s", "hourangle"},
    {"23 59 59.999 -00 30 00", "23 59 59.999", "-0 30 00", "hourangle"},
    {"0 0 0 -0 0 1 extra tokens", "0 0 0", "-0 0 1", "hourangle"},
    {"12:00:00+45:30:00", "12:00:00", "45:30:00", "hourangle"},
};

const char* const kRefused[] = {
    "",
    "188.25",
    "12 34 56.7 +12 34",       // five tokens
    "24 00 00 +00 00 00",      // hours below 24
    "360 +10",                 // degrees below 360
    "12 34 60 +10 00 00",      // seconds below 60
    "12 34 56 +10 60 00",      // minutes below 60
    "10 +90.5",
    "10 -91",
    "1e2 10",                  // no exponent
    "12:34 +10:00:00",         // two parts of R.A.
    "12 34 56 +90 30 00",      // beyond the pole
    "23.8212h53m41 12",        // parts in range, their sum past 24 h
    "23.995 00 36 +10 00 00",
    "abc def",
    "12 34 56.7 +12 34 56.7.1",
    "10 12345678901234567890123456789012",  // a token longer than 31 characters
};

TEST(Coordinates, AgreeWithAstropyAndRefuseTheRest) {
  testsupport::CTempFolder dir;
  std::string lines;
  for (const Accepted& a : kAccepted) lines += std::string(a.ra) + "\t" + a.dec + "\t" + a.unit + "\n";
  ASSERT_TRUE(testsupport::WriteFile(dir.File("in.txt"), lines));
  int status = 0;
  const std::string out = testsupport::Run(
      "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) + "/data/skycoord.py " + dir.File("in.txt"), &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream in(out);
  for (const Accepted& a : kAccepted) {
    double ra0 = 0, dec0 = 0;
    ASSERT_TRUE(in >> ra0 >> dec0) << a.text;
    double ra = 0, dec = 0;
    ASSERT_TRUE(qpmtool::ParseCoordinates(a.text, &ra, &dec)) << a.text;
    EXPECT_NEAR(ra, ra0, 1e-9) << a.text;
    EXPECT_NEAR(dec, dec0, 1e-9) << a.text;
  }
  for (const char* t : kRefused) {
    double ra = 7, dec = 7;
    EXPECT_FALSE(qpmtool::ParseCoordinates(t, &ra, &dec)) << t;
    EXPECT_EQ(ra, 7) << t;
  }
}

TEST(Coordinates, DecimalNumbersAndTheirParts) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"12.5", true, 12.5}, {"-0.25", true, -0.25}, {"+7", true, 7}, {"+", true, 0}, {".", true, 0},
               {"", false, 0},      {"1e3", false, 0},      {"1.2.3", false, 0}, {" 1", false, 0}, {"--1", false, 0}};
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(qpmtool::ParseDecimal(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // One trailing mark is taken off each part; an empty part fails.
  EXPECT_NEAR(qpmtool::HMSToRA("12h", "30m", "0s"), 12.5 * M_PI / 12, 1e-15);
  EXPECT_EQ(qpmtool::HMSToRA("12", "", "0"), -1.0);
  EXPECT_EQ(qpmtool::HMSToRA("23.5", "40", "0"), -1.0);  // 24 h 10 min in all
  EXPECT_EQ(qpmtool::ParseRA("23.9:59:59"), -1.0);
  EXPECT_NEAR(qpmtool::HMSToRA("23", "59", "59.9"), (24 - 0.1 / 3600) * M_PI / 12, 1e-12);
  EXPECT_NEAR(qpmtool::DMSToDec("-00", "30", "00"), -0.5 * M_PI / 180, 1e-15);
  EXPECT_EQ(qpmtool::DMSToDec("10", "5", "60\""), 91.0);
  EXPECT_EQ(qpmtool::ParseRA("12x34"), -1.0);
  EXPECT_EQ(qpmtool::ParseDec("100"), 91.0);
}

}  // namespace
