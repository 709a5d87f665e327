#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/astro.h"
#include "shell/helpers.h"

namespace {

constexpr double kPi = 3.141592653589793;
double Rad(double deg) { return deg * kPi / 180.0; }

TEST(AirMass, PickeringValuesAndTheLimits) {
  // Values of the published formula, computed apart in python.
  struct {
    double altitudeDeg, airMass;
  } cases[] = {{0, 38.749398755780355}, {5, 10.333705599375577}, {10, 5.5807371486818935},
               {30, 1.9931538464145713}, {60, 1.1540579205733472}, {90, 1.000000196171337}};
  for (const auto& c : cases)
    EXPECT_NEAR(appcore::AltToAirMass(Rad(c.altitudeDeg)), c.airMass, 1e-9) << c.altitudeDeg;
  EXPECT_NEAR(appcore::AltToAirMass(1.5707963267948966), 1.0, 1e-6);
  EXPECT_EQ(appcore::AltToAirMass(-0.01), -1.0);
  EXPECT_EQ(appcore::AltToAirMass(1.5707963267948966 + 1e-9), -1.0);
  EXPECT_EQ(appcore::AltToAirMass(std::nan("")), -1.0);
}

// Reference positions from tests/data/altaz_reference.py (IAU 1982 sidereal time
// and a rotation of the equatorial vector, independent of the helper).
struct AltAzCase {
  double raDeg, decDeg, latDeg, lonDeg, jd, altDeg, azDeg;
};
const AltAzCase kAltAz[] = {
    {279.2347, 38.7837, 51.4769, -0.0005, 2451545.0, 77.277879, 184.341399},  // Greenwich, Vega
    {279.2347, 38.7837, 51.4769, -0.0005, 2458849.8, 40.509922, 75.548062},  // Greenwich, Vega
    {279.2347, 38.7837, 51.4769, -0.0005, 2460000.25, 5.265277, 333.406416},  // Greenwich, Vega
    {279.2347, 38.7837, 51.4769, -0.0005, 2461000.6, 0.295914, 357.749632},  // Greenwich, Vega
    {101.2872, -16.7161, 51.4769, -0.0005, 2451545.0, -55.232955, 358.610797},  // Greenwich, Sirius
    {101.2872, -16.7161, 51.4769, -0.0005, 2458849.8, -23.623439, 272.599372},  // Greenwich, Sirius
    {101.2872, -16.7161, 51.4769, -0.0005, 2460000.25, 14.583457, 143.513355},  // Greenwich, Sirius
    {101.2872, -16.7161, 51.4769, -0.0005, 2461000.6, 21.670335, 174.908733},  // Greenwich, Sirius
    {37.9546, 89.2641, 51.4769, -0.0005, 2451545.0, 51.132533, 1.040287},  // Greenwich, Polaris
    {37.9546, 89.2641, 51.4769, -0.0005, 2458849.8, 50.751012, 359.807281},  // Greenwich, Polaris
    {37.9546, 89.2641, 51.4769, -0.0005, 2460000.25, 52.134857, 359.466919},  // Greenwich, Polaris
    {37.9546, 89.2641, 51.4769, -0.0005, 2461000.6, 51.858230, 358.985196},  // Greenwich, Polaris
    {88.7929, 7.4071, 51.4769, -0.0005, 2451545.0, -30.265743, 13.425880},  // Greenwich, Betelgeuse
    {88.7929, 7.4071, 51.4769, -0.0005, 2458849.8, -11.796741, 298.281213},  // Greenwich, Betelgeuse
    {88.7929, 7.4071, 51.4769, -0.0005, 2460000.25, 41.541287, 146.762039},  // Greenwich, Betelgeuse
    {88.7929, 7.4071, 51.4769, -0.0005, 2461000.6, 45.490330, 190.717800},  // Greenwich, Betelgeuse
    {279.2347, 38.7837, 19.8207, -155.4681, 2451545.0, -26.620502, 22.266851},  // Mauna Kea, Vega
    {279.2347, 38.7837, 19.8207, -155.4681, 2458849.8, -17.121146, 323.874732},  // Mauna Kea, Vega
    {279.2347, 38.7837, 19.8207, -155.4681, 2460000.25, 69.035536, 23.036999},  // Mauna Kea, Vega
    {279.2347, 38.7837, 19.8207, -155.4681, 2461000.6, 63.382642, 320.076562},  // Mauna Kea, Vega
    {101.2872, -16.7161, 19.8207, -155.4681, 2451545.0, 46.673271, 214.135981},  // Mauna Kea, Sirius
    {101.2872, -16.7161, 19.8207, -155.4681, 2458849.8, 30.092816, 124.211238},  // Mauna Kea, Sirius
    {101.2872, -16.7161, 19.8207, -155.4681, 2460000.25, -77.826832, 282.762759},  // Mauna Kea, Sirius
    {101.2872, -16.7161, 19.8207, -155.4681, 2461000.6, -71.149530, 83.717626},  // Mauna Kea, Sirius
    {37.9546, 89.2641, 19.8207, -155.4681, 2451545.0, 19.857027, 359.218622},  // Mauna Kea, Polaris
    {37.9546, 89.2641, 19.8207, -155.4681, 2458849.8, 20.531426, 359.796690},  // Mauna Kea, Polaris
    {37.9546, 89.2641, 19.8207, -155.4681, 2460000.25, 19.355897, 0.605582},  // Mauna Kea, Polaris
    {37.9546, 89.2641, 19.8207, -155.4681, 2461000.6, 19.728389, 0.775838},  // Mauna Kea, Polaris
    {88.7929, 7.4071, 19.8207, -155.4681, 2451545.0, 52.800643, 255.628984},  // Mauna Kea, Betelgeuse
    {88.7929, 7.4071, 19.8207, -155.4681, 2458849.8, 53.125026, 104.602846},  // Mauna Kea, Betelgeuse
    {88.7929, 7.4071, 19.8207, -155.4681, 2460000.25, -62.772041, 0.204891},  // Mauna Kea, Betelgeuse
    {88.7929, 7.4071, 19.8207, -155.4681, 2461000.6, -48.304188, 52.366121},  // Mauna Kea, Betelgeuse
    {279.2347, 38.7837, -33.8688, 151.2093, 2451545.0, -67.346821, 290.516617},  // Sydney, Vega
    {279.2347, 38.7837, -33.8688, 151.2093, 2458849.8, -13.948542, 307.633379},  // Sydney, Vega
    {279.2347, 38.7837, -33.8688, 151.2093, 2460000.25, -3.554491, 44.426244},  // Sydney, Vega
    {279.2347, 38.7837, -33.8688, 151.2093, 2461000.6, 11.638610, 24.705014},  // Sydney, Vega
    {101.2872, -16.7161, -33.8688, 151.2093, 2451545.0, 58.388565, 64.557062},  // Sydney, Sirius
    {101.2872, -16.7161, -33.8688, 151.2093, 2458849.8, -0.024621, 110.285505},  // Sydney, Sirius
    {101.2872, -16.7161, -33.8688, 151.2093, 2460000.25, -9.594310, 242.304183},  // Sydney, Sirius
    {101.2872, -16.7161, -33.8688, 151.2093, 2461000.6, -30.070688, 217.917436},  // Sydney, Sirius
    {37.9546, 89.2641, -33.8688, 151.2093, 2451545.0, -33.255709, 359.511538},  // Sydney, Polaris
    {37.9546, 89.2641, -33.8688, 151.2093, 2458849.8, -33.290299, 0.545962},  // Sydney, Polaris
    {37.9546, 89.2641, -33.8688, 151.2093, 2460000.25, -34.604054, 359.962721},  // Sydney, Polaris
    {37.9546, 89.2641, -33.8688, 151.2093, 2461000.6, -34.507861, 0.441132},  // Sydney, Polaris
    {88.7929, 7.4071, -33.8688, 151.2093, 2451545.0, 45.646891, 24.686011},  // Sydney, Betelgeuse
    {88.7929, 7.4071, -33.8688, 151.2093, 2458849.8, -3.431878, 83.379474},  // Sydney, Betelgeuse
    {88.7929, 7.4071, -33.8688, 151.2093, 2460000.25, -34.384976, 254.266110},  // Sydney, Betelgeuse
    {88.7929, 7.4071, -33.8688, 151.2093, 2461000.6, -57.068693, 221.353950},  // Sydney, Betelgeuse
    {279.2347, 38.7837, 49.9085, 14.7814, 2451545.0, 74.100626, 231.690218},  // Ondrejov, Vega
    {279.2347, 38.7837, 49.9085, 14.7814, 2458849.8, 49.433959, 83.800014},  // Ondrejov, Vega
    {279.2347, 38.7837, 49.9085, 14.7814, 2460000.25, 0.443790, 344.462572},  // Ondrejov, Vega
    {279.2347, 38.7837, 49.9085, 14.7814, 2461000.6, -0.690109, 9.246311},  // Ondrejov, Vega
    {101.2872, -16.7161, 49.9085, 14.7814, 2451545.0, -54.948181, 23.713112},  // Ondrejov, Sirius
    {101.2872, -16.7161, 49.9085, 14.7814, 2458849.8, -33.098973, 283.958180},  // Ondrejov, Sirius
    {101.2872, -16.7161, 49.9085, 14.7814, 2460000.25, 20.562762, 157.314271},  // Ondrejov, Sirius
    {101.2872, -16.7161, 49.9085, 14.7814, 2461000.6, 22.809983, 190.229931},  // Ondrejov, Sirius
    {37.9546, 89.2641, 49.9085, 14.7814, 2451545.0, 49.741238, 1.110864},  // Ondrejov, Polaris
    {37.9546, 89.2641, 49.9085, 14.7814, 2458849.8, 49.175634, 0.102887},  // Ondrejov, Polaris
    {37.9546, 89.2641, 49.9085, 14.7814, 2460000.25, 50.459883, 359.238854},  // Ondrejov, Polaris
    {37.9546, 89.2641, 49.9085, 14.7814, 2461000.6, 50.116338, 358.901455},  // Ondrejov, Polaris
    {88.7929, 7.4071, 49.9085, 14.7814, 2451545.0, -28.239961, 30.090103},  // Ondrejov, Betelgeuse
    {88.7929, 7.4071, 49.9085, 14.7814, 2458849.8, -20.380515, 310.909307},  // Ondrejov, Betelgeuse
    {88.7929, 7.4071, 49.9085, 14.7814, 2460000.25, 46.736797, 165.954267},  // Ondrejov, Betelgeuse
    {88.7929, 7.4071, 49.9085, 14.7814, 2461000.6, 43.578129, 211.347619},  // Ondrejov, Betelgeuse
    {279.2347, 38.7837, -24.6272, -70.4042, 2451545.0, -0.523559, 46.772267},  // Paranal, Vega
    {279.2347, 38.7837, -24.6272, -70.4042, 2458849.8, -54.432777, 57.072746},  // Paranal, Vega
    {279.2347, 38.7837, -24.6272, -70.4042, 2460000.25, -4.257353, 311.059452},  // Paranal, Vega
    {279.2347, 38.7837, -24.6272, -70.4042, 2461000.6, -27.694311, 302.520384},  // Paranal, Vega
    {101.2872, -16.7161, -24.6272, -70.4042, 2451545.0, -9.222602, 246.734868},  // Paranal, Sirius
    {101.2872, -16.7161, -24.6272, -70.4042, 2458849.8, 54.851900, 275.823859},  // Paranal, Sirius
    {101.2872, -16.7161, -24.6272, -70.4042, 2460000.25, -8.022569, 112.590836},  // Paranal, Sirius
    {101.2872, -16.7161, -24.6272, -70.4042, 2461000.6, 19.885824, 99.826207},  // Paranal, Sirius
    {37.9546, 89.2641, -24.6272, -70.4042, 2451545.0, -25.356078, 359.888100},  // Paranal, Polaris
    {37.9546, 89.2641, -24.6272, -70.4042, 2458849.8, -24.753624, 359.202094},  // Paranal, Polaris
    {37.9546, 89.2641, -24.6272, -70.4042, 2460000.25, -24.096833, 0.560026},  // Paranal, Polaris
    {37.9546, 89.2641, -24.6272, -70.4042, 2461000.6, -23.907318, 0.167507},  // Paranal, Polaris
    {88.7929, 7.4071, -24.6272, -70.4042, 2451545.0, -31.436499, 263.454061},  // Paranal, Betelgeuse
    {88.7929, 7.4071, -24.6272, -70.4042, 2458849.8, 32.348158, 297.271292},  // Paranal, Betelgeuse
    {88.7929, 7.4071, -24.6272, -70.4042, 2460000.25, -7.458337, 85.238004},  // Paranal, Betelgeuse
    {88.7929, 7.4071, -24.6272, -70.4042, 2461000.6, 20.955411, 70.887694},  // Paranal, Betelgeuse
};

TEST(AltAz, AgreesWithAnIndependentReduction) {
  // The helper's sidereal time is a short series: within 0.01 degree for dates
  // within decades of 2000.
  const double tolerance = Rad(0.01);
  for (const auto& c : kAltAz) {
    double ha, alt, az;
    appcore::RADecToAltAz(Rad(c.raDeg), Rad(c.decDeg), Rad(c.lonDeg), std::sin(Rad(c.latDeg)),
                          std::cos(Rad(c.latDeg)), c.jd, &ha, &alt, &az);
    EXPECT_NEAR(alt, Rad(c.altDeg), tolerance) << c.raDeg << " " << c.latDeg << " " << c.jd;
    double dAz = std::remainder(az - Rad(c.azDeg), 2 * kPi);
    EXPECT_LT(std::fabs(dAz) * std::cos(alt), tolerance) << c.raDeg << " " << c.latDeg << " " << c.jd;
    EXPECT_GE(az, 0.0);
    EXPECT_LT(az, 2 * kPi);
  }
}

TEST(AltAz, MeridianAtTheLatitudeIsTheZenith) {
  const double lat = Rad(49.9), lon = Rad(14.78), jd = 2460310.3;
  double ha, alt, az;
  // Find the sidereal time of that moment, then put the object on the meridian.
  appcore::RADecToAltAz(0, lat, lon, std::sin(lat), std::cos(lat), jd, &ha, &alt, &az);
  const double ra = ha;  // hour angle of RA 0 is the local sidereal time
  appcore::RADecToAltAz(ra, lat, lon, std::sin(lat), std::cos(lat), jd, &ha, &alt, &az);
  EXPECT_NEAR(ha, 0.0, 1e-12);
  EXPECT_NEAR(alt, kPi / 2, 1e-7);
  // Due south at the meridian below the zenith, due north below the pole.
  appcore::RADecToAltAz(ra, lat - Rad(30), lon, std::sin(lat), std::cos(lat), jd, &ha, &alt, &az);
  EXPECT_NEAR(az, kPi, 1e-9);
  EXPECT_NEAR(alt, kPi / 2 - Rad(30), 1e-9);
  appcore::RADecToAltAz(ra + kPi, Rad(80), lon, std::sin(lat), std::cos(lat), jd, &ha, &alt, &az);
  EXPECT_NEAR(std::remainder(az, 2 * kPi), 0.0, 1e-9);
}

class FieldCurvatureTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("tavo_qfc_" + std::to_string(getpid()) + ".qfc")).string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Write(const std::string& s) { std::ofstream(path_) << s; }
  BOOLEAN Open(appcore::TFieldCurvature* fc) {
    return appcore::OpenFieldCurvature(uint32_t(path_.size()), path_.c_str(), fc);
  }
  static std::string Keys(const char* skip) {
    static const char* const names[] = {"x3", "y3", "x2y", "xy2", "x2", "y2", "xy", "x", "y", "c"};
    std::string s = "field_width=3000\r\nfield_depth=2000\r\n";
    for (char axis : {'x', 'y'})
      for (int i = 0; i < 10; ++i) {
        const std::string key = std::string(1, axis) + "_" + names[i];
        if (key == skip) continue;
        s += key + "=" + std::to_string(axis == 'x' ? i + 1 : -(i + 1)) + ".5e-3\r\n";
      }
    return s;
  }
  std::string path_;
};

TEST_F(FieldCurvatureTest, ReadsAll22ValuesInTheirOrder) {
  Write("[Other]\r\nfield_width=1\r\n[TAVO Field Curvature Description]\r\n" + Keys(""));
  appcore::TFieldCurvature fc{};
  ASSERT_TRUE(Open(&fc));
  EXPECT_EQ(fc.FieldWidth, 3000);
  EXPECT_EQ(fc.FieldDepth, 2000);
  for (int i = 0; i < 10; ++i) {
    EXPECT_DOUBLE_EQ(fc.X[i], (i + 1.5) * 1e-3) << i;
    EXPECT_DOUBLE_EQ(fc.Y[i], -(i + 1.5) * 1e-3) << i;
  }
}

TEST_F(FieldCurvatureTest, AnythingMissingIsAFailure) {
  appcore::TFieldCurvature fc{};
  EXPECT_FALSE(Open(&fc));  // no file yet
  Write("[Something Else]\r\n" + Keys(""));
  EXPECT_FALSE(Open(&fc));
  Write("[TAVO Field Curvature Description]\r\n" + Keys("y_xy"));
  fc = {};
  EXPECT_FALSE(Open(&fc));
  EXPECT_DOUBLE_EQ(fc.Y[9], -10.5e-3);  // the keys after the missing one are still read
  Write("[TAVO Field Curvature Description]\r\n" + Keys("") + "x_x3=abc\r\n");
  EXPECT_TRUE(Open(&fc));  // the first x_x3 holds
}

TEST(Aperture, SecondApertureWhenTheSearchOptionSaysSo) {
  appcore::CWorkspace ws;
  ws.Main.Aperture = 11;
  ws.Main.Aperture2 = 27;
  ws.Main.SearchOptions = 0x5;  // bit 1 clear
  EXPECT_EQ(appcore::GetImagerAperture(ws.Main), 11);
  ws.Main.SearchOptions = 0x2;
  EXPECT_EQ(appcore::GetImagerAperture(ws.Main), 27);
  ws.Done();
}

// One row: a text, the parser's result and the text printed back (null: the
// text is refused and the address untouched).
struct TAddressCase {
  const char* text;
  int32_t result;
  const char* back;
};

template <class TAddress, class TParse, class TPrint>
void CheckAddressTexts(const std::vector<TAddressCase>& cases, TParse parse, TPrint print) {
  for (const auto& c : cases) {
    TAddress a;
    memset(&a, 0xAB, sizeof a);
    EXPECT_EQ(parse(uint32_t(strlen(c.text)), c.text, &a), c.result) << c.text;
    if (!c.back) {
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a)[0], 0xAB) << c.text;
      continue;
    }
    char out[64];
    EXPECT_EQ(print(a, sizeof out - 1, out), 0);
    EXPECT_STREQ(out, c.back);
  }
}

TEST(AddressTexts, IPv4BothWays) {
  CheckAddressTexts<uint32_t>(
      {
          {"*", 0, "*"},
          {"192.168.0.1", 0, "192.168.0.1"},
          {"127.0.0.1", 0, "127.0.0.1"},
          {"255.255.255.255", 0, "255.255.255.255"},
          {"0.0.0.0", 0, "*"},
          {"localhost", -1, nullptr},
          {"abc", -1, nullptr},
          {"192.168.0", -1, nullptr},
          {"192.168.0.256", -1, nullptr},
          {" 10.0.0.1", -1, nullptr},
          {"", -1, nullptr},
      },
      appcore::StrToIPv4, appcore::IPv4ToStr);
  uint32_t a = 0;
  ASSERT_EQ(appcore::StrToIPv4(11, "192.168.0.1", &a), 0);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
  EXPECT_EQ(b[0], 192);  // network order in memory
  EXPECT_EQ(b[3], 1);
}

TEST(AddressTexts, IPv6BothWays) {
  CheckAddressTexts<in6_addr>(
      {
          {"*", 0, "*"},
          {"::1", 0, "::1"},
          {"::", 0, "*"},
          {"fe80:0:0:0:0:0:0:1", 0, "fe80::1"},
          {"2001:db8::ff00:42:8329", 0, "2001:db8::ff00:42:8329"},
          {"::ffff:192.168.0.1", 0, "::ffff:192.168.0.1"},
          {"192.168.0.1", -1, nullptr},
          {"localhost", -1, nullptr},
          {"2001:db8::g", -1, nullptr},
          {"[::1]", -1, nullptr},
      },
      appcore::StrToIPv6, appcore::IPv6ToStr);
  in6_addr a;
  ASSERT_EQ(appcore::StrToIPv6(22, "2001:db8::ff00:42:8329", &a), 0);
  char small[8] = "xxxxxxx";
  EXPECT_EQ(appcore::IPv6ToStr(a, sizeof small - 1, small), -1);
}

}  // namespace
