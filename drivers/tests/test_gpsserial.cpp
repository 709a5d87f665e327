// The NMEA driver: the decoder on its own, then the plug-in through the test
// host with a receiver played on a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fixture.h"
#include "nmea.h"
#include "runlib/os.h"
#include "win/clock.h"

namespace {

using qdrv::THandle;

std::string WithSum(const std::string& body) {  // body without '$'
  uint8_t sum = 0;
  for (char c : body) sum ^= uint8_t(c);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

const std::string kGga = "GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

SYSTEMTIME Noon() {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 17;
  t.wHour = 12;
  return t;
}

struct Records {
  qgpsdrv::TGPSPosition pos;
  qgpsdrv::TGPSSatellites sats;
  Records() { nmea::ResetRecords(&pos, &sats); }
  nmea::TResult Feed(const std::string& line, const SYSTEMTIME& now = Noon()) {
    return nmea::Decode(line.data(), uint32_t(line.size()), now, &pos, &sats);
  }
};

TEST(Nmea, GgaFillsPosition) {
  Records r;
  nmea::TResult res = r.Feed(WithSum(kGga));
  ASSERT_TRUE(res.position);
  EXPECT_EQ(res.satellitesInUse, 8);
  EXPECT_NEAR(r.pos.Latitude * 180 / M_PI, 48.1173, 1e-4);
  EXPECT_NEAR(r.pos.Longitude * 180 / M_PI, 11.516667, 1e-5);
  EXPECT_FLOAT_EQ(r.pos.HeightMSL, 545.4f);
  EXPECT_FLOAT_EQ(r.pos.HeightEllipsoid, 592.3f);  // altitude + geoid separation
  EXPECT_NEAR(r.pos.FixJD, os::JD(2026, 12, 17, (12 * 3600 + 35 * 60 + 19) / 86400.0), 1e-8);
}

TEST(Nmea, GgaDateFollowsTheSentenceAcrossMidnight) {
  std::string late = "GPGGA,235959.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
  SYSTEMTIME after = Noon();
  after.wHour = 0;
  after.wMinute = 0;
  after.wSecond = 5;
  Records r;
  ASSERT_TRUE(r.Feed(WithSum(late), after).position);
  EXPECT_NEAR(r.pos.FixJD, os::JD(2026, 12, 16, 86399 / 86400.0), 1e-8);
  std::string early = "GPGGA,000001.00,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,";
  SYSTEMTIME before = Noon();
  before.wHour = 23;
  before.wMinute = 59;
  ASSERT_TRUE(r.Feed(WithSum(early), before).position);
  EXPECT_NEAR(r.pos.FixJD, os::JD(2026, 12, 18, 1 / 86400.0), 1e-8);
  EXPECT_LT(r.pos.Latitude, 0);
  EXPECT_LT(r.pos.Longitude, 0);
}

TEST(Nmea, LinesThatGiveNoFix) {
  const std::string good = WithSum(kGga);
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"quality 0", WithSum("GPGGA,123519.00,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,")},
      {"quality empty", WithSum("GPGGA,123519.00,4807.038,N,01131.000,E,,08,0.9,545.4,M,46.9,M,,")},
      {"quality 9", WithSum("GPGGA,123519.00,4807.038,N,01131.000,E,9,08,0.9,545.4,M,46.9,M,,")},
      {"fields empty", WithSum("GPGGA,,,,,,1,00,,,M,,M,,")},
      {"no time", WithSum("GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
      {"bad digit", WithSum("GPGGA,123519.00,48x7.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
      {"minutes 60", WithSum("GPGGA,123519.00,4860.000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
      {"altitude of 320 digits",
       WithSum("GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9," + std::string(320, '9') + ",M,46.9,M,,")},
      {"separation past any height", WithSum("GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,2000000,M,,")},
      {"no hemisphere", WithSum("GPGGA,123519.00,4807.038,,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
      {"wrong checksum", good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0")},
      {"star elsewhere", "$" + kGga + "*4*47"},
      {"star early", "$GPGGA,123519.00*,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
      {"no dollar", good.substr(1)},
      {"short", "$GPGG"},
  };
  for (const auto& c : cases) {
    Records r;
    EXPECT_FALSE(r.Feed(c.line).position) << c.what;
    EXPECT_EQ(r.pos.Latitude, 0.0) << c.what;
  }
  // Without a checksum the line is taken as it is.
  Records r;
  EXPECT_TRUE(r.Feed("$" + kGga).position);
}

// Fields past what a number of satellites can be make the sentence invalid;
// the records stay as they were (the lines once overflowed a conversion).
TEST(Nmea, OutOfRangeFieldsMakeTheSentenceInvalid) {
  std::vector<std::string> lines = {
      WithSum("GPGSA,A,3,99999999999"),
      WithSum("GPGGA,,,,,,,99999999999"),
      WithSum("GPGGA,123519.00,4807.038,N,01131.000,E,1,1e99,0.9,545.4,M,46.9,M,,"),
      WithSum("GPGSA,A,3,04,05,,09,12,,,-24,,,,,2.5,1.3,2.1"),
  };
  const char* data = std::getenv("TAVO_TEST_DATA");
  ASSERT_NE(data, nullptr);
  for (const char* name : {"gsa_satellite_number_overflow", "gga_satellites_in_use_overflow", "fuzz_found_overflow"}) {
    FILE* f = std::fopen((std::string(data) + "/nmea/" + name + ".nmea").c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    Records r;
    const nmea::TResult res = r.Feed(line);
    EXPECT_FALSE(res.position) << line;
    EXPECT_FALSE(res.satellites) << line;
    // The written cases are a GSA or GGA that is no sentence at all; the
    // found lines may hold a harmless GGA of no satellites.
    if (i < 4) {
      EXPECT_EQ(res.satellitesInUse, -1) << line;
    } else {
      EXPECT_LE(res.satellitesInUse, 0) << line;
    }
    for (const auto& e : r.sats.Entries) EXPECT_EQ(e.Number, 0xFF) << line;
  }
}

TEST(Nmea, LowerCaseChecksumDigitsCountAsZero) {
  // Find a body whose checksum has a letter digit, then write it in lower case.
  std::string body = "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1";
  std::string line = WithSum(body);
  std::string hex = line.substr(line.size() - 2);
  std::string low = hex;
  for (char& c : low) c = char(std::tolower(c));
  Records r;
  bool hasLetter = low != hex;
  EXPECT_EQ(r.Feed(line.substr(0, line.size() - 2) + low).satellites, !hasLetter);
  // A body whose sum is 0x0A written "0a" matches: 'a' counts as 0, the sum is not 0.
  EXPECT_FALSE(nmea::ChecksumOk("$GPXXX,123*0a", 13));
}

TEST(Nmea, GsaAndGsvFillSatellites) {
  Records r;
  ASSERT_TRUE(r.Feed(WithSum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1")).satellites);
  EXPECT_FLOAT_EQ(r.pos.PositionError, 2.5f);
  EXPECT_FLOAT_EQ(r.pos.HorizontalError, 1.3f);
  EXPECT_FLOAT_EQ(r.pos.VerticalError, 2.1f);
  const uint8_t prns[12] = {4, 5, 255, 9, 12, 255, 255, 24, 255, 255, 255, 255};
  for (int i = 0; i < 12; i++) EXPECT_EQ(r.sats.Entries[i].Number, prns[i]) << i;
  EXPECT_EQ(r.sats.Entries[0].Status, 0xFF);  // untouched before the first reset

  EXPECT_FALSE(r.Feed(WithSum("GPGSV,2,1,08,04,40,083,46,05,17,308,-1,13,07,344,39,09,61,050,")).satellites);
  EXPECT_EQ(r.sats.Entries[0].Elevation, 40);
  EXPECT_EQ(r.sats.Entries[0].Azimuth, 83);
  EXPECT_EQ(r.sats.Entries[0].SNR, 46);
  EXPECT_EQ(r.sats.Entries[1].SNR, -1);
  EXPECT_EQ(r.sats.Entries[1].Status, 0);
  EXPECT_EQ(r.sats.Entries[3].Elevation, 61);
  EXPECT_EQ(r.sats.Entries[3].SNR, 0);  // an empty field reads as 0
  // Message 2 does not reset what message 1 filled.
  r.Feed(WithSum("GPGSV,2,2,08,12,77,210,33,24,10,100,20"));
  EXPECT_EQ(r.sats.Entries[0].SNR, 46);
  EXPECT_EQ(r.sats.Entries[4].SNR, 33);
  EXPECT_EQ(r.sats.Entries[7].Azimuth, 100);
  // A new message 1 resets every entry but keeps the numbers.
  r.Feed(WithSum("GPGSV,2,1,08,09,61,050,44"));
  EXPECT_EQ(r.sats.Entries[0].SNR, -1);
  EXPECT_EQ(r.sats.Entries[0].Number, 4);
  EXPECT_EQ(r.sats.Entries[3].SNR, 44);
}

// Julian date of a UTC date and time, worked out here with the C library.
double JDOfDate(int year, int month, int day, int h, int m, double sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  return (double(timegm(&tm)) + sec) / 86400.0 + 2440587.5;
}

// The date of a fix comes from the GPRMC of the same fix; only a measured fix
// with enough satellites and a sane HDOP, dated so, is for the clock.
TEST(Nmea, TheDateComesFromTheRmcOfTheSameFixAndPoorFixesAreNotForTheClock) {
  const std::string rmc = "GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,040330,003.1,W";
  const std::string gga = kGga;
  const double march = JDOfDate(2030, 3, 4, 12, 35, 19);
  const double pcDay = JDOfDate(2026, 12, 17, 12, 35, 19);  // Noon()'s date
  const struct {
    const char* what;
    std::vector<std::string> lines;
    double fix;
    bool forClock;
  } cases[] = {
      {"RMC then GGA", {rmc, gga}, march, true},
      {"GGA a second after its RMC",
       {rmc, "GPGGA,123520.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"}, march + 1 / 86400.0, true},
      {"GGA alone", {gga}, pcDay, false},
      {"RMC status V", {"GPRMC,123519.00,V,4807.038,N,01131.000,E,022.4,084.4,040330,003.1,W", gga}, pcDay, false},
      {"RMC mode estimated", {rmc + ",E", gga}, pcDay, false},
      {"RMC mode autonomous", {rmc + ",A", gga}, march, true},
      {"RMC of another fix", {"GPRMC,123509.00,A,4807.038,N,01131.000,E,022.4,084.4,040330,003.1,W", gga}, pcDay,
       false},
      {"RMC on 30 February", {"GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,300230,003.1,W", gga}, pcDay,
       false},
      {"quality 6 (estimated)",
       {rmc, "GPGGA,123519.00,4807.038,N,01131.000,E,6,08,0.9,545.4,M,46.9,M,,"}, march, false},
      {"quality 1 with 0 satellites",
       {rmc, "GPGGA,123519.00,4807.038,N,01131.000,E,1,00,0.9,545.4,M,46.9,M,,"}, march, false},
      {"3 satellites", {rmc, "GPGGA,123519.00,4807.038,N,01131.000,E,1,03,0.9,545.4,M,46.9,M,,"}, march, false},
      {"HDOP 99.9", {rmc, "GPGGA,123519.00,4807.038,N,01131.000,E,1,08,99.9,545.4,M,46.9,M,,"}, march, false},
      {"no HDOP", {rmc, "GPGGA,123519.00,4807.038,N,01131.000,E,1,08,,545.4,M,46.9,M,,"}, march, false},
      {"RMC before midnight, GGA after",
       {"GPRMC,235959.50,A,4807.038,N,01131.000,E,022.4,084.4,311226,003.1,W",
        "GPGGA,000000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
       JDOfDate(2027, 1, 1, 0, 0, 0), true},
      {"RMC year 99", {"GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,010699,003.1,W", gga},
       JDOfDate(2099, 6, 1, 12, 35, 19), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Records r;
    nmea::TDate date;
    nmea::TResult res;
    for (const std::string& l : c.lines) {
      const std::string line = WithSum(l);
      res = nmea::Decode(line.data(), uint32_t(line.size()), Noon(), &r.pos, &r.sats, &date);
    }
    ASSERT_TRUE(res.position);
    EXPECT_NEAR((r.pos.FixJD - c.fix) * 86400, 0, 1e-3);
    EXPECT_EQ(r.pos.Reserved, c.forClock ? 0u : qgpsdrv::PositionNotForClock);
  }
}

// ------------------------------------------------------------------ plug-in

class GpsSerial : public ::testing::Test {
 public:
  qdrvtest::CTempFolder dir;
  qdrvtest::CTestHost host;
  qdrv::gps::TProcs gps;
  qtest::Device dev;
  THandle h = qdrv::NoHandle;
  std::vector<qgpsdrv::TGPSPosition> fixes;  // copied as the messages arrive
  std::vector<qgpsdrv::TGPSSatellites> sats;
  std::vector<WPARAM> fixTicks;  // wParam of each position message

  void SetUp() override {
    ASSERT_FALSE(dev.path.empty());
    ASSERT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/gpsserial.so", dir.File("gpsserial.so")));
    ASSERT_TRUE(qdrvtest::WriteFile(dir.File("gpsserial.ini"),
                                    "[comm]\nport=" + dev.path + "\nbaudrate=4800\ntimeout=1000\n"));
    ASSERT_TRUE(host.Load(dir.File("gpsserial.so")));
    ASSERT_EQ(qdrv::MissingRequired(qdrv::EClass::GPS, [&](const char* n) { return host.Proc(n); }, nullptr, 0),
              0u);
    gps = host.Bind<qdrv::gps::TProcs>();
    host.OnMessage = [this](const qdrvtest::TMessage& m) {
      if (m.message == qdrv::WmGPSPosition && qgpsdrv::IsPositionRecord((void*)m.lParam))
        fixes.push_back(*reinterpret_cast<const qgpsdrv::TGPSPosition*>(m.lParam)), fixTicks.push_back(m.wParam);
      if (m.message == qdrv::WmGPSSatellites && qgpsdrv::IsSatellitesRecord((void*)m.lParam))
        sats.push_back(*reinterpret_cast<const qgpsdrv::TGPSSatellites*>(m.lParam));
    };
    h = gps.Create(1);
    gps.RegisterNotifyHWND(h, host.Window());
    gps.Initialize(h);
  }
  // Sentences written before the worker opened the port may be flushed by the
  // open: repeats one until the receiver is announced, then starts afresh.
  void Ready() {
    for (int t = 0; t < 100 && !host.Count(qdrv::WmGPSConnected); t++) {
      Put(WithSum(kGga) + "\r\n");
      host.Pump(50);
    }
    host.Pump(50);
    ASSERT_EQ(host.Count(qdrv::WmGPSConnected), 1u);
    host.ClearMessages();
    fixes.clear();
    fixTicks.clear();
    sats.clear();
  }
  void TearDown() override {
    if (h != qdrv::NoHandle) gps.Release(h);
    host.OnMessage = nullptr;
  }
  void Put(const std::string& s) { dev.Put(s); }
};

TEST_F(GpsSerial, FixAndSatellitesArePosted) {
  qtest::Trace trace;
  Ready();
  Put(WithSum(kGga) + "\r\n");
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSPosition, 3000));
  EXPECT_EQ(gps.GetGPSStatus(h), 1u);
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_NEAR(fixes[0].Latitude * 180 / M_PI, 48.1173, 1e-4);
  EXPECT_FLOAT_EQ(fixes[0].HeightEllipsoid, 592.3f);
  size_t before = trace.Count("SATS IN USE = 8");
  EXPECT_GE(before, 2u);

  Put(WithSum("GPGGA,123520.00,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,") + "\r\n" +
      WithSum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") + "\r\n");
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSSatellites, 3000));
  EXPECT_EQ(fixes.size(), 1u);  // no fix: nothing posted
  EXPECT_EQ(trace.Count("SATS IN USE = 8"), before + 1);
  ASSERT_EQ(sats.size(), 1u);
  EXPECT_EQ(sats[0].Entries[3].Number, 9);

  char text[64];
  EXPECT_EQ(gps.GetGPSDescription(h, sizeof text, text), 1);
  EXPECT_NE(std::strstr(text, "NMEA"), nullptr);
  uint32_t major = 9, minor = 9;
  gps.GetDriverVersion(h, &major, &minor);
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(minor, 1u);
}

// The fix is stamped when its line was read, not when the host looks at the
// message: the tick count posted with it is the one of its arrival.
TEST_F(GpsSerial, AFixCarriesTheTimeItsLineWasRead) {
  Ready();
  const ULONGLONG sent = GetTickCount64();
  Put(WithSum("GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,040330,003.1,W") + "\r\n" + WithSum(kGga) +
      "\r\n");
  Sleep(700);  // the host busy elsewhere
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSPosition, 3000));
  ASSERT_EQ(fixes.size(), 1u);
  ASSERT_EQ(fixTicks.size(), 1u);
  EXPECT_GE(fixTicks[0], sent);
  EXPECT_LT(fixTicks[0], sent + 300);
  EXPECT_EQ(fixes[0].Reserved, 0u);
  EXPECT_NEAR((fixes[0].FixJD - JDOfDate(2030, 3, 4, 12, 35, 19)) * 86400, 0, 1e-3);
}

TEST_F(GpsSerial, TenSentencesInOneWriteAreAllDecoded) {
  Ready();
  std::string burst;
  for (int i = 0; i < 10; i++) {
    char body[128];
    snprintf(body, sizeof body, "GPGGA,1235%02d.00,48%02d.000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", i, i);
    burst += WithSum(body) + "\r\n";
  }
  Put(burst);
  for (int t = 0; t < 100 && fixes.size() < 10; t++) host.Pump(30);
  ASSERT_EQ(fixes.size(), 10u);
  // Ten posts before the host looked: the ring of eight still holds the last eight.
  for (int i = 2; i < 10; i++) {
    bool seen = false;
    for (const auto& f : fixes) seen |= std::fabs(f.Latitude * 180 / M_PI - (48 + i / 60.0)) < 1e-6;
    EXPECT_TRUE(seen) << i;
  }
}

TEST_F(GpsSerial, GarbageAndOverlongLinesAreDropped) {
  Ready();
  std::string junk(1025, 'x');  // no line end within the buffer
  Put("$GPGGA" + junk + "\r\n");
  Put(std::string(200, 'y') + "\r\n");
  Put("$" + kGga + "*00\r\n");           // wrong sum
  Put("\x01\x02\xff,,,*\r\n");
  Put(WithSum(kGga) + "\r\n");
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSPosition, 3000));
  host.Pump(200);
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_NEAR(fixes[0].Latitude * 180 / M_PI, 48.1173, 1e-4);
}

TEST_F(GpsSerial, SilenceEndsReceivingAndTheReceiverComesBack) {
  Ready();
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSLost, 3000));
  EXPECT_EQ(gps.GetGPSStatus(h), 0u);
  // The port is reopened by the worker; the next sentence announces the receiver again.
  for (int t = 0; t < 100 && host.Count(qdrv::WmGPSConnected) < 1; t++) {
    Put(WithSum(kGga) + "\r\n");
    host.Pump(100);
  }
  EXPECT_EQ(host.Count(qdrv::WmGPSConnected), 1u);
  EXPECT_EQ(gps.GetGPSStatus(h), 1u);
}

TEST_F(GpsSerial, PostedRecordsStayIntactWhileMoreFixesArrive) {
  Ready();
  // The host copies each record when its message arrives; records posted in a
  // burst must still hold their own fix then.
  for (int round = 0; round < 100 / 5; round++) {
    std::string burst;
    for (int i = 0; i < 5; i++) {
      char body[128];
      int k = round * 5 + i;
      snprintf(body, sizeof body, "GPGGA,12%02d%02d.00,4807.038,N,01131.000,E,1,08,0.9,%d.0,M,46.9,M,,",
               k / 60, k % 60, k);
      burst += WithSum(body) + "\r\n";
    }
    Put(burst);
    size_t want = size_t(round + 1) * 5;
    for (int t = 0; t < 100 && fixes.size() < want; t++) host.Pump(20);
    ASSERT_EQ(fixes.size(), want);
  }
  for (size_t k = 0; k < fixes.size(); k++) EXPECT_FLOAT_EQ(fixes[k].HeightMSL, float(k)) << k;
}

TEST_F(GpsSerial, ReleaseIgnoresTheInvalidHandle) {
  gps.Release(qdrv::NoHandle);
  gps.UnInitialize(h);
  gps.UnInitialize(h);
  gps.Initialize(h);
  gps.Initialize(h);  // no second engine
  Ready();
}

// A receiver behind its own copy of the plug-in, with the time-out its ini gives.
struct StreamingReceiver {
  qdrvtest::CTempFolder dir;
  qdrvtest::CTestHost host;
  qdrv::gps::TProcs gps;
  qtest::Device dev;
  THandle h = qdrv::NoHandle;
  explicit StreamingReceiver(int timeoutMs) {
    EXPECT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/gpsserial.so", dir.File("gpsserial.so")));
    EXPECT_TRUE(qdrvtest::WriteFile(dir.File("gpsserial.ini"), "[comm]\nport=" + dev.path +
                                                                  "\nbaudrate=4800\ntimeout=" +
                                                                  std::to_string(timeoutMs) + "\n"));
    EXPECT_TRUE(host.Load(dir.File("gpsserial.so")));
    gps = host.Bind<qdrv::gps::TProcs>();
    h = gps.Create(1);
    gps.RegisterNotifyHWND(h, host.Window());
    gps.Initialize(h);
  }
  ~StreamingReceiver() {
    if (h != qdrv::NoHandle) gps.Release(h);
  }
};

// Receivers that send on their own at 1 Hz and 10 Hz are never reported lost
// while they send (the plug-in sends no command, so each period counts from the
// last sentence); one that falls silent is lost one period after its last one.
TEST(GpsSerialStream, StreamsForAMinuteAreNeverLostAndSilenceIsLostAfterOnePeriod) {
  constexpr int kTimeoutMs = 2000;
  StreamingReceiver slow(kTimeoutMs), fast(kTimeoutMs);
  std::atomic<bool> sending{true};
  std::atomic<ULONGLONG> lastSlow{0}, lastFast{0};
  auto stream = [&](StreamingReceiver& r, int everyMs, std::atomic<ULONGLONG>& last) {
    return std::thread([&, everyMs] {
      while (sending) {
        r.dev.Put(WithSum(kGga) + "\r\n" + WithSum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") + "\r\n");
        last = GetTickCount64();
        Sleep(DWORD(everyMs));
      }
    });
  };
  std::thread a = stream(slow, 1000, lastSlow), b = stream(fast, 100, lastFast);
  const ULONGLONG end = GetTickCount64() + 60000;
  while (GetTickCount64() < end) slow.host.Pump(50);  // one thread: both hosts' windows
  EXPECT_EQ(slow.host.Count(qdrv::WmGPSLost), 0u);
  EXPECT_EQ(fast.host.Count(qdrv::WmGPSLost), 0u);
  EXPECT_EQ(slow.host.Count(qdrv::WmGPSConnected), 1u);
  EXPECT_EQ(fast.host.Count(qdrv::WmGPSConnected), 1u);
  EXPECT_GE(slow.host.Count(qdrv::WmGPSPosition), 50u);
  EXPECT_GE(fast.host.Count(qdrv::WmGPSPosition), 500u);
  EXPECT_EQ(slow.gps.GetGPSStatus(slow.h), 1u);
  EXPECT_EQ(fast.gps.GetGPSStatus(fast.h), 1u);

  sending = false;
  a.join();
  b.join();
  ULONGLONG lostSlow = 0, lostFast = 0;
  const ULONGLONG stop = GetTickCount64() + 3 * kTimeoutMs;
  while (GetTickCount64() < stop && (!lostSlow || !lostFast)) {
    slow.host.Pump(10);
    if (!lostSlow && slow.host.Count(qdrv::WmGPSLost)) lostSlow = GetTickCount64();
    if (!lostFast && fast.host.Count(qdrv::WmGPSLost)) lostFast = GetTickCount64();
  }
  ASSERT_NE(lostSlow, 0u);
  ASSERT_NE(lostFast, 0u);
  for (ULONGLONG gap : {lostSlow - lastSlow, lostFast - lastFast}) {
    EXPECT_GE(gap, ULONGLONG(kTimeoutMs - 100));
    EXPECT_LE(gap, ULONGLONG(kTimeoutMs + 700));
  }
  EXPECT_EQ(slow.gps.GetGPSStatus(slow.h), 0u);
}

}  // namespace
