// The GPS window inside the main window, played as a user against the GPS
// rig: the receiver picked, its reports shown line by line, the sidereal
// times against astropy, and the clock switch with and without the right.
#include <cmath>
#include <cstdio>

#include "testkit/devwin_fixture.h"
#include "devices/gpsdrv.h"
#include "devtools/gps.h"
#include "runlib/os.h"
#include "win/clock.h"
#include "win/message.h"

namespace {

using qtool::CGPSPane;
using qtool::CGPSWindow;

constexpr double kDeg = 3.14159265358979323846 / 180;

bool gRight = false;
bool Right() { return gRight; }

struct TClockSets {
  std::vector<ULONGLONG> sets;
  static DWORD Hook(void* context, ULONGLONG utc) {
    static_cast<TClockSets*>(context)->sets.push_back(utc);
    return 0;
  }
};

// Whole seconds of a "%3dh %2dm %2ds" text.
double Seconds(const std::string& t) {
  int h = 0, m = 0, s = 0;
  return sscanf(t.c_str(), "%dh %dm %ds", &h, &m, &s) == 3 ? h * 3600.0 + m * 60 + s : -1;
}

class GPSWindow : public devwintest::DeviceWindowTest {
 protected:
  CGPSWindow* w = nullptr;
  CGPSPane* p = nullptr;
  TClockSets clock;
  WinSetClockHook before = nullptr;
  qtool::TRightsTest rights = nullptr;

  std::string DriverList() override { return "[GPS]\nRig GPS = " + Rig("riggps").path + "\n"; }
  devwintest::CRig& Receiver() { return rigs[0]; }
  void SetUp() override {
    devwintest::DeviceWindowTest::SetUp();
    // No test sets the real clock.
    before = SetWinClockHook(TClockSets::Hook, &clock);
    rights = qtool::SetRightsTest(Right);
    gRight = false;
    app->settings.GPS.SyncTimeThreshold = 2;
  }
  void TearDown() override {
    devwintest::DeviceWindowTest::TearDown();
    SetWinClockHook(before, nullptr);
    qtool::SetRightsTest(rights);
  }
  void Open() {
    w = static_cast<CGPSWindow*>(OpenTool(qtool::GPSTool));
    ASSERT_NE(w, nullptr);
    p = w->pane;
    ASSERT_NE(p, nullptr);
  }
  std::string Line(uint32_t i) {
    char t[64];
    p->LineValue(i, sizeof t - 1, t);
    return t;
  }
  qgpsdrv::CDriver* Gps() { return app->gpsDriver; }
  // A position report with the fix time offset seconds from now.
  void Fix(double offset, double lat, double lon) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    Receiver().Set("fix", os::SystemTimeToJD(now) + offset / 86400);
    Receiver().Set("lat", lat);
    Receiver().Set("lon", lon);
    const size_t seen = recorder->Count(8102);
    Receiver().Post(qdrv::WmGPSPosition);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8102) > seen; }));
    vtest::PumpUntilIdle(100);
  }
  void Satellites(int n) {
    Receiver().Set("sats", n);
    const size_t seen = recorder->Count(8104);
    Receiver().Post(qdrv::WmGPSSatellites);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8104) > seen; }));
  }
};

TEST_F(GPSWindow, ShowsTheReceiverBesideThePCClock) {
  Open();
  EXPECT_STREQ(w->title, "GPS (unplugged)");
  // No receiver: the PC's times tick, the receiver's lines stay blank.
  const double jd0 = p->JulianDate;
  vtest::PumpFor(1100);
  EXPECT_GT(p->JulianDate, jd0) << "the 1000 ms clock runs";
  EXPECT_EQ(Line(0), "0");
  for (uint32_t i : {1u, 2u, 3u, 7u, 11u}) EXPECT_EQ(Line(i), "") << i;
  char text[64];
  qtool::FormatDateTime(&p->SystemTime, 63, text);
  EXPECT_EQ(Line(8), text);
  CheckLooks(w, "gps_unplugged");

  Choose(p->driverCombo, 2);
  ASSERT_NE(Gps(), nullptr);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8100) > 0; }));
  vtest::PumpUntilIdle(100);
  EXPECT_STREQ(w->title, "GPS (connected)");
  EXPECT_STREQ(app->settings.GPS.Driver.SelectedDriverName, "Rig GPS");
  // Satellites without a fix: counted, but no place to give a local time.
  Satellites(5);
  EXPECT_EQ(Line(0), "5");
  EXPECT_EQ(Line(1), "");
  EXPECT_EQ(Line(11), "") << "a fresh receiver's zero longitude is no place";

  Fix(0, -0.5 * kDeg, -(75 + 30.0 / 60) * kDeg);
  const std::string lines[] = {"5", " -0° 30'  0.00\"", "-75° 30'  0.00\"", "0.0 m", "0.0 m", "0.0 m", "0.0 m"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Line(i), lines[i]) << p->LineLabel(i);
  qtool::FormatDateTime(&Gps()->ReceivedUTC, 63, text);
  EXPECT_EQ(Line(8), text);
  qtool::FormatDateTime(&Gps()->GPSTime, 63, text);
  EXPECT_EQ(Line(7), text);
  EXPECT_FALSE(Line(9).empty());
  EXPECT_FALSE(Line(11).empty());
  // The sidereal times of the shown Julian date, by astropy (UT1 taken as
  // UTC, so that no earth-orientation table is needed).
  const std::string jd = Line(12);
  const std::string out = testsupport::Run(
      "/usr/bin/python3 -c \"from astropy.utils import iers; iers.conf.auto_download = False; "
      "from astropy.time import Time; import astropy.units as u; t = Time(" +
      jd +
      ", format='jd', scale='ut1'); g = t.sidereal_time('mean', 'greenwich', model='IAU1982').hour; "
      "print(g * 3600, ((g - 75.5 / 15) % 24) * 3600)\"");
  double gmst = 0, lst = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &gmst, &lst), 2) << out;
  auto near = [](double shown, double want) {
    double d = std::fabs(shown - want);
    if (d > 43200) d = 86400 - d;
    return d;
  };
  EXPECT_LT(near(Seconds(Line(10)), gmst), 1.5) << Line(10);
  EXPECT_LT(near(Seconds(Line(11)), lst), 1.5) << Line(11);
  CheckLooks(w, "gps_fix");
  EXPECT_LE(p->NeededWidth(), p->rect.width) << "the painted values fit";

  // The receiver gone: the PC's clock takes over again.
  Receiver().Post(qdrv::WmGPSLost);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8101) > 0; }));
  const double jd1 = p->JulianDate;
  vtest::PumpFor(1100);
  EXPECT_GT(p->JulianDate, jd1);
  EXPECT_STREQ(w->title, "GPS (unplugged)");
}

TEST_F(GPSWindow, TheClockFollowsOnlyWhenAllowedAndTurnedOnHere) {
  app->settings.GPS.SyncPCTime = 1;
  Open();
  EXPECT_EQ(app->settings.GPS.SyncPCTime, 0) << "each opening turns it off";
  EXPECT_FALSE(p->clockBox->GetCheck());
  Choose(p->driverCombo, 2);
  Fix(10, 0.8, 0.2);
  EXPECT_TRUE(clock.sets.empty());

  // Without the right: the box explains, and stays off.
  vtest::QueueAnswer(1, 4);
  Press(p->clockBox);
  EXPECT_EQ(vtest::LastDialogKind(), 1u);
  EXPECT_STREQ(vtest::LastDialogText(),
               "TAVO must be run with administrative priviledges\nto be able to adjust computer time.\n"
               "(Give TAVO the CAP_SYS_TIME capability, or run it as root)");
  EXPECT_FALSE(p->clockBox->GetCheck());
  EXPECT_EQ(app->settings.GPS.SyncPCTime, 0);
  Fix(10, 0.8, 0.2);
  EXPECT_TRUE(clock.sets.empty());

  // With it: 10 s off beyond a threshold of 2 s typed by the user.
  gRight = true;
  Type(p->threshold, "2.5");
  EXPECT_DOUBLE_EQ(app->settings.GPS.SyncTimeThreshold, 2.5);
  Press(p->clockBox);
  EXPECT_TRUE(p->clockBox->GetCheck());
  EXPECT_EQ(app->settings.GPS.SyncPCTime, 1);
  Fix(10, 0.8, 0.2);
  EXPECT_EQ(clock.sets.size(), 1u);
  Fix(1, 0.8, 0.2);
  EXPECT_EQ(clock.sets.size(), 1u) << "within the threshold";
  Press(p->clockBox);
  EXPECT_EQ(app->settings.GPS.SyncPCTime, 0);
  Press(p->clockBox);
  EXPECT_EQ(app->settings.GPS.SyncPCTime, 1);

  // Reopened: off again until the user turns it on.
  w->Done();
  vtest::PumpUntilIdle();
  Open();
  EXPECT_EQ(app->settings.GPS.SyncPCTime, 0);
  Fix(10, 0.8, 0.2);
  EXPECT_EQ(clock.sets.size(), 1u);
}

}  // namespace
