// The GPS, mount, dome and focuser wrappers against their rigs, each in a main
// window of its own whose driver list names the rig.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "testkit/kinds_fixture.h"
#include "devices/gpsdrv.h"
#include "devices/teldrv.h"
#include "runlib/os.h"
#include "testsupport/testsupport.h"
#include "win/clock.h"
#include "win/error.h"
#include "win/message.h"

namespace {

using devtest::CRig;

constexpr double TwoPi = 6.283185307179586;

using KindsTest = devtest::CKindsTest;

// ---------------------------------------------------------------- mount

class MountTest : public KindsTest {
 protected:
  std::string DriverList() override {
    CRig& r = Rig("rigmount");
    r.Set("speeds", 20);
    return "[Telescope]\nRig Mount = " + r.path + "\n";
  }
  qteldrv::CDriver* Mount() {
    auto* c = static_cast<qteldrv::CDriverClassListElem*>(app->telescopeClasses.first);
    return c ? static_cast<qteldrv::CDriverInstanceListElem*>(c->Instances.first)->Driver : nullptr;
  }
};

TEST_F(MountTest, MovesAndSpeeds) {
  qteldrv::CDriver* m = Mount();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->SpeedCount, 16u);
  EXPECT_EQ(rigs[0].Log().find("EnumerateSpeed 16"), std::string::npos) << "indices 0 to 15 only";
  EXPECT_STREQ(m->Description, "Rig Mount");
  rigs[0].ClearLog();
  EXPECT_EQ(m->Stop(), 0) << "no move: nothing called";
  EXPECT_TRUE(m->StartMove(1));
  EXPECT_TRUE(m->StartMove(1));
  EXPECT_TRUE(m->StartMove(3));
  EXPECT_TRUE(m->GoTo(1.0, 0.5));
  EXPECT_TRUE(m->Stop());
  EXPECT_EQ(rigs[0].Log(), "StartMove 1\nStopMove 1\nStartMove 3\nStopMove 3\nGoTo 1.000 0.500\nStopMove 5\n");
}

TEST_F(MountTest, TheStateChainAndTheSite) {
  qteldrv::CDriver* m = Mount();
  ASSERT_NE(m, nullptr);
  app->settings.Telescope.Driver.UseSelectedDriver = 0;
  app->SelectTelescopeDriver(m);
  ASSERT_EQ(app->telescopeDriver, m);
  CRig& r = rigs[0];
  r.Set("alignment", 3);
  r.Set("tracking", 2);
  r.Set("ra", 7.0);
  r.Set("dec", 0.3);
  r.Post(qdrv::WmMountConnected);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8200) == 1; }));
  r.ClearLog();
  r.Post(qdrv::WmMountState);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8202) == 1; }));
  // The first state after connecting: every non-zero byte changed, everything asked for.
  EXPECT_EQ(recorder->Count(8207), 1u);
  EXPECT_EQ(recorder->Count(8208), 1u);
  EXPECT_EQ(recorder->Count(8209), 0u);
  std::string log = r.Log();
  for (const char* ask : {"InitGetRADec", "InitGetLocation", "InitGetJD"}) EXPECT_NE(log.find(ask), std::string::npos) << ask;
  // Coordinates: 7 rad is stored as 7 - 2 pi; without any site, no alt/az.
  m->State.Altitude = 0.123;
  r.Post(qdrv::WmMountRADec);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8203) == 1; }));
  EXPECT_NEAR(m->State.RA, 7.0 - TwoPi, 1e-12);
  EXPECT_EQ(m->State.Altitude, 0.123);
  EXPECT_FALSE(m->HorizontalKnown);
  // The settings' site serves when the mount knows none.
  app->settings.Telescope.Longitude = 0.25;
  app->settings.Telescope.Latitude = 0.8;
  r.Post(qdrv::WmMountRADec);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8203) == 2; }));
  EXPECT_EQ(m->State.ForLatitude, 0.8);
  EXPECT_NE(m->State.Altitude, 0.123);
  EXPECT_TRUE(m->HorizontalKnown);
  // The mount's own site comes first.
  r.Set("lon", 0.5);
  r.Set("lat", -0.4);
  r.Post(qdrv::WmMountLocation);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8204) == 1; }));
  EXPECT_EQ(m->State.ForLatitude, -0.4);
  EXPECT_NEAR(m->State.SinLatitude, std::sin(-0.4), 1e-15);
  // A mount that does not know its site says 361/91: kept as not known (not a
  // latitude of 173.9 degrees), and the settings' site serves again.
  r.Set("lon", qteldrv::UnknownLongitude);
  r.Set("lat", qteldrv::UnknownLatitude);
  r.Post(qdrv::WmMountLocation);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8204) == 2; }));
  EXPECT_EQ(m->State.Longitude, qteldrv::UnknownLongitude);
  EXPECT_EQ(m->State.Latitude, qteldrv::UnknownLatitude);
  EXPECT_EQ(m->State.ForLatitude, 0.8);
  {
    double lon = 0, lat = 0;
    ASSERT_TRUE(m->Site(&lon, &lat));
    EXPECT_EQ(lon, 0.25);
    EXPECT_EQ(lat, 0.8);
    // No site anywhere: none.
    app->settings.Telescope.Longitude = qteldrv::UnknownLongitude;
    app->settings.Telescope.Latitude = qteldrv::UnknownLatitude;
    EXPECT_FALSE(m->Site(&lon, &lat));
    app->settings.Telescope.Longitude = 0.25;
    app->settings.Telescope.Latitude = 0.8;
  }
  r.Set("lon", 0.5);
  r.Set("lat", -0.4);
  r.Post(qdrv::WmMountLocation);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8204) == 3; }));
  EXPECT_EQ(m->State.ForLatitude, -0.4);
  // Angles that are not finite are not stored; huge ones end in range at once.
  struct Case {
    double ra;
    double stored;
  } const cases[] = {{INFINITY, m->State.RA}, {NAN, m->State.RA}, {1e300, std::fmod(1e300, TwoPi)}, {-7.0, -7.0 + TwoPi}};
  for (const Case& c : cases) {
    const size_t before = recorder->Count(8203);
    r.Set("ra", c.ra);
    r.Post(qdrv::WmMountRADec);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8203) == before + 1; })) << c.ra;
    EXPECT_NEAR(m->State.RA, c.stored, 1e-9) << c.ra;
  }
  // A mount that does not know its declination says 91: kept as not known,
  // not wrapped into 173.9 degrees.
  {
    const size_t before = recorder->Count(8203);
    r.Set("dec", qteldrv::UnknownDec);
    r.Post(qdrv::WmMountRADec);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8203) == before + 1; }));
    EXPECT_EQ(m->State.Dec, qteldrv::UnknownDec);
    r.Set("dec", 0.3);
  }
  // The mount's clock 2 s behind the PC's.
  SYSTEMTIME now;
  GetSystemTime(&now);
  r.Set("jd", os::SystemTimeToJD(now) - 2.0 / 86400.0);
  r.Post(qdrv::WmMountJD);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8211) == 1; }));
  EXPECT_NEAR(m->ClockOffset, 2.0, 0.5);
  EXPECT_EQ(recorder->Count(8205), 1u);
  // A mount that gives no date has no offset (not the PC's whole JD in seconds).
  m->State.JD = 0;
  r.Set("jd", 0.0);
  r.Post(qdrv::WmMountJD);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8211) == 2; }));
  EXPECT_TRUE(std::isnan(m->ClockOffset)) << m->ClockOffset;
  // The application's timer asks the selected mount for its state.
  r.ClearLog();
  vcore::TEvent tick;
  vcore::InitEvent(&tick, vcore::evTimer, 0, nullptr);
  app->ReceiveEvent(&tick);
  EXPECT_NE(r.Log().find("InitGetState"), std::string::npos);
}

TEST_F(MountTest, NoticesOnlyForTheSelectedMount) {
  qteldrv::CDriver* m = Mount();
  ASSERT_NE(m, nullptr);
  app->SelectTelescopeDriver(nullptr);
  rigs[0].Post(qdrv::WmMountConnected);
  rigs[0].Post(qdrv::WmMountState);
  devtest::PumpFor(50);
  EXPECT_EQ(recorder->Count(8200), 0u);
  EXPECT_EQ(recorder->Count(8202), 0u);
}

class TwoMounts : public KindsTest {
  std::string DriverList() override {
    std::string list = "[Telescope]\nA = " + Rig("rigmount").path;
    CRig& b = Rig("rigmount_b");
    list += "\nB = " + b.path + "\n";
    return list;
  }
};

TEST_F(TwoMounts, ASecondMountAnnouncesTheFirstGoneOnlyWhenItWasConnected) {
  ASSERT_EQ(app->telescopeClasses.count, 2u);
  auto mount = [&](int i) {
    vlist::CBListElem* c = app->telescopeClasses.first;
    if (i) c = c->next;
    return static_cast<qteldrv::CDriverInstanceListElem*>(static_cast<qteldrv::CDriverClassListElem*>(c)->Instances.first)
        ->Driver;
  };
  auto timerPeriod = [&] {
    view::TTimerInfo t[64];
    uint32_t n = std::min<uint32_t>(view::ListTimers(t, 64), 64);
    for (uint32_t i = 0; i < n; ++i)
      if (t[i].handler == app && t[i].type == vcore::evTimer) return t[i].period;
    return 0u;
  };
  struct Case {
    bool firstConnected;
    size_t gone;
  } const cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstConnected);
    app->SelectTelescopeDriver(nullptr);
    app->SelectTelescopeDriver(mount(0));
    EXPECT_EQ(timerPeriod(), 2000u);
    rigs[0].Set("connected", c.firstConnected);
    recorder->seen.clear();
    app->SelectTelescopeDriver(mount(1));
    EXPECT_EQ(recorder->Count(8201), c.gone);
    EXPECT_EQ(recorder->Count(8200), 1u) << "the new one reports connected at once";
    EXPECT_EQ(timerPeriod(), 2000u) << "registered again for the new mount";
    EXPECT_STREQ(app->settings.Telescope.Driver.SelectedDriverName, "Rig Mount");
  }
}

class RefusingMount : public KindsTest {
  std::string DriverList() override {
    CRig& r = Rig("rigmount");
    r.Set("create", -1);
    r.Set("devices", 3);
    return "[Telescope]\nRig = " + r.path + "\n";
  }
};

TEST_F(RefusingMount, IsUnloadedAndDropped) {
  EXPECT_EQ(app->telescopeClasses.count, 0u);
  EXPECT_NE(rigs[0].Log().find("Create 3"), std::string::npos);
  FreeLibrary(rigs[0].m);
  rigs.clear();
  EXPECT_FALSE(devtest::Mapped(lists + "/rigmount_copy.so")) << "a library without usable device is unmapped";
}

// ---------------------------------------------------------------- GPS

struct TClockSets {
  std::vector<ULONGLONG> sets;
  static DWORD Hook(void* c, ULONGLONG t) {
    static_cast<TClockSets*>(c)->sets.push_back(t);
    return 0;
  }
};

class GPSTest : public KindsTest {
 protected:
  std::string DriverList() override { return "[GPS]\nRig GPS = " + Rig("riggps").path + "\n"; }
  qgpsdrv::CDriver* Gps() {
    auto* c = static_cast<qgpsdrv::CDriverClassListElem*>(app->gpsClasses.first);
    return c ? static_cast<qgpsdrv::CDriverInstanceListElem*>(c->Instances.first)->Driver : nullptr;
  }
};

TEST_F(GPSTest, RecordsAreCopiedOnlyWithTheirOwnSize) {
  qgpsdrv::CDriver* g = Gps();
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->Description, "Rig GPS");
  app->SelectGPSDriver(g);
  CRig& r = rigs[0];
  r.Set("lat", 0.7);
  struct Case {
    double size;
    bool null;
    bool taken;
  } const cases[] = {{63, false, false}, {64, false, true}, {100, false, false}, {64, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    g->Position.Latitude = 0;
    g->ReceivedUTC = SYSTEMTIME{};
    r.Set("size", c.size);
    r.Set("null", c.null);
    const size_t before = recorder->Count(8102);
    r.Post(qdrv::WmGPSPosition);
    devtest::PumpFor(60);
    EXPECT_NE(g->ReceivedUTC.wYear, 0) << "the reception time is always taken";
    EXPECT_EQ(g->Position.Latitude == 0.7, c.taken);
    EXPECT_EQ(recorder->Count(8102) - before, c.taken ? 1u : 0u);
  }
  for (double size : {100.0, 101.0}) {
    r.Set("satsize", size);
    r.Set("sats", 5);
    const size_t before = recorder->Count(8104);
    r.Post(qdrv::WmGPSSatellites);
    devtest::PumpFor(60);
    EXPECT_EQ(recorder->Count(8104) - before, size == 100 ? 1u : 0u);
  }
  EXPECT_EQ(g->SatellitesWithSignal, 5u);
  r.Set("sats", 0);
  r.Set("satsize", 100);
  r.Post(qdrv::WmGPSSatellites);
  ASSERT_TRUE(devtest::PumpUntil([&] { return g->SatellitesWithSignal == 0; }));
  // Not selected: records are copied, nothing is processed or announced.
  app->SelectGPSDriver(nullptr);
  recorder->seen.clear();
  g->HasFix = 0;
  r.Set("null", 0);
  r.Set("size", 64);
  r.Set("lat", 0.9);
  r.Post(qdrv::WmGPSPosition);
  devtest::PumpFor(60);
  EXPECT_EQ(g->Position.Latitude, 0.9);
  EXPECT_FALSE(g->HasFix);
  EXPECT_TRUE(recorder->seen.empty());
}

TEST_F(GPSTest, TheClockIsSetOnlyFromAPlausibleFixBeyondTheThreshold) {
  qgpsdrv::CDriver* g = Gps();
  ASSERT_NE(g, nullptr);
  app->SelectGPSDriver(g);
  TClockSets clock;
  WinSetClockHook before = SetWinClockHook(TClockSets::Hook, &clock);
  app->settings.GPS.SyncPCTime = 1;
  SYSTEMTIME now;
  GetSystemTime(&now);
  const double pc = os::SystemTimeToJD(now);
  struct Case {
    const char* name;
    double threshold, fix;
    bool set;
  } const cases[] = {
      {"1.5 s away, threshold 2 s", 2, pc + 1.5 / 86400, false},
      {"3 s away, threshold 2 s", 2, pc + 3.0 / 86400, true},
      {"threshold 0", 0, pc + 30.0 / 86400, false},
      {"not a number", 2, NAN, false},
      {"a week roll-over back in 1999", 2, os::JD(1999, 8, 22, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.sets.clear();
    app->settings.GPS.SyncTimeThreshold = c.threshold;
    rigs[0].Set("fix", c.fix);
    rigs[0].Set("size", 64);
    const size_t seen = recorder->Count(8102);
    rigs[0].Post(qdrv::WmGPSPosition);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8102) == seen + 1; }));
    EXPECT_TRUE(g->HasFix);
    ASSERT_EQ(clock.sets.size(), c.set ? 1u : 0u);
    if (c.set) {
      // Set to the fix plus the time since it arrived: a little after the fix.
      FILETIME ft = U64ToFileTime(clock.sets[0]);
      SYSTEMTIME st;
      FileTimeToSystemTime(&ft, &st);
      const double secs = (os::SystemTimeToJD(st) - c.fix) * 86400;
      EXPECT_GE(secs, -0.01);
      EXPECT_LT(secs, 1.0);
    }
  }
  SetWinClockHook(before, nullptr);
}

// FILETIME of a UTC calendar date and of the machine's clock, and the Julian
// date of a FILETIME, worked out here with the C library.
ULONGLONG FileTimeOfDate(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return ULONGLONG(int64_t(timegm(&tm)) * 10000000 + int64_t(WIN_EPOCH_DIFF_100NS));
}
ULONGLONG RealNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ULONGLONG(ts.tv_sec) * 10000000 + ULONGLONG(ts.tv_nsec / 100) + WIN_EPOCH_DIFF_100NS;
}
double JDOf(ULONGLONG fileTime) { return double(fileTime) / 864e9 + 2305813.5; }
constexpr double kSecond = 1e7;  // FILETIME units

struct TRefusingClock {
  DWORD answer = 0;
  std::vector<ULONGLONG> sets;
  static DWORD Hook(void* c, ULONGLONG t) {
    auto* self = static_cast<TRefusingClock*>(c);
    self->sets.push_back(t);
    return self->answer;
  }
};

class GPSClockTest : public GPSTest {
 protected:
  TRefusingClock clock;
  WinSetClockHook before = nullptr;
  void SetUp() override {
    GPSTest::SetUp();
    before = SetWinClockHook(TRefusingClock::Hook, &clock);
    app->settings.GPS.SyncPCTime = 1;
    app->settings.GPS.SyncTimeThreshold = 0.2;
    app->SelectGPSDriver(Gps());
  }
  void TearDown() override {
    SetWinClockHook(before, nullptr);
    SetWinClockOffset(0);
    GPSTest::TearDown();
  }
  // The receiver lost and found again: the next fix is a new one.
  void NewFix() {
    const size_t seen = recorder->Count(8100);
    rigs[0].Post(qdrv::WmGPSLost);
    rigs[0].Post(qdrv::WmGPSConnected);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8100) == seen + 1; }));
  }
  // A report of fix (Julian date), read by the plug-in readAgoMs before it is posted.
  void Report(double fix, uint32_t flags = 0, ULONGLONG readAgoMs = 0) {
    rigs[0].Set("fix", fix);
    rigs[0].Set("flags", flags);
    rigs[0].Set("wparam", readAgoMs ? double(GetTickCount64() - readAgoMs) : 0.0);
    const size_t seen = recorder->Count(8102);
    rigs[0].Post(qdrv::WmGPSPosition);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8102) == seen + 1; }));
    rigs[0].Set("wparam", 0);
  }
};

// The clock is set only from a fix that is plausible and far enough from what
// the PC clock showed when the fix was read, and then to the receiver's time.
TEST_F(GPSClockTest, TheClockFollowsOnlyAPlausibleFixAtItsReceptionTime) {
  constexpr double kDay = 86400 * kSecond;
  struct Case {
    const char* name;
    double pcOffset;  // FILETIME units the PC clock is off
    double fix;       // FILETIME units from the real clock, or a date (JD) when above 1e6
    uint32_t flags;
    ULONGLONG readAgoMs;
    bool set;
    double expected;  // FILETIME units from the real clock
  } const cases[] = {
      {"a fix in 2038", 0, JDOf(FileTimeOfDate(2038, 6, 1)), 0, 0, false, 0},
      {"a fix in 2099", 0, JDOf(FileTimeOfDate(2099, 6, 1)), 0, 0, false, 0},
      {"a fix in 9999", 0, JDOf(FileTimeOfDate(9999, 6, 1)), 0, 0, false, 0},
      {"a receiver 11 h behind the PC", 39600 * kSecond, 0, 0, 0, true, 0},
      {"a PC clock reset to 2000", double(FileTimeOfDate(2000, 1, 1)) - double(RealNow()), 0, 0, 0, true, 0},
      {"a fix the plug-in says is not for the clock", 0, 3600 * kSecond, qgpsdrv::PositionNotForClock, 0, false, 0},
      {"a receiver one week roll-over back, an hour behind", 0, -1024 * 7 * kDay - 3600 * kSecond, 0, 0, true,
       -3600 * kSecond},
      {"a receiver one week roll-over back, in step", 0, -1024 * 7 * kDay, 0, 0, false, 0},
      {"a sentence 0.4 s after its second", 0, -0.4 * kSecond, 0, 0, false, 0},
      {"a sentence read 2 s before the report is handled", 0, -2 * kSecond, 0, 2000, false, 0},
      {"a PC 3 s behind, read 2 s before", -3 * kSecond, -2 * kSecond, 0, 2000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewFix();
    clock.sets.clear();
    SetWinClockOffset(LONGLONG(c.pcOffset));
    const ULONGLONG real = RealNow();
    Report(c.fix > 1e6 ? c.fix : JDOf(ULONGLONG(double(real) + c.fix)), c.flags, c.readAgoMs);
    SetWinClockOffset(0);
    ASSERT_EQ(clock.sets.size(), c.set ? 1u : 0u);
    if (c.set) {
      // The receiver's time now: the fix plus what passed since; a little later
      // than when the report was made.
      const double got = (double(clock.sets[0]) - double(real) - c.expected) / kSecond;
      EXPECT_GE(got, -0.01);
      EXPECT_LT(got, 0.5);
    }
  }
}

// One attempt per fix: the same difference is not set again while the fix
// lasts, nor after a new fix when the system refused it.
TEST_F(GPSClockTest, TheClockIsSetOncePerFixAndARefusedStepIsNotRetried) {
  SetWinClockOffset(LONGLONG(-3600 * kSecond));  // the PC an hour behind
  NewFix();
  for (int i = 0; i < 5; i++) Report(JDOf(RealNow()));
  EXPECT_EQ(clock.sets.size(), 1u) << "once while the fix lasts";
  NewFix();
  Report(JDOf(RealNow()));
  EXPECT_EQ(clock.sets.size(), 2u) << "again for a new fix";
  // A fix too poor for the clock in between is a change of fix as well.
  Report(JDOf(RealNow()), qgpsdrv::PositionNotForClock);
  Report(JDOf(RealNow()));
  EXPECT_EQ(clock.sets.size(), 3u);

  clock.answer = ERROR_PRIVILEGE_NOT_HELD;
  clock.sets.clear();
  for (int i = 0; i < 3; i++) {
    NewFix();
    Report(JDOf(RealNow()));
  }
  EXPECT_EQ(clock.sets.size(), 1u) << "a refused step is not tried again";
  SetWinClockOffset(LONGLONG(-7200 * kSecond));
  NewFix();
  Report(JDOf(RealNow()));
  EXPECT_EQ(clock.sets.size(), 2u) << "a different step is tried";
}

// ---------------------------------------------------------------- dome and focuser

class DomeFocuserTest : public KindsTest {
  std::string DriverList() override {
    // One statement each: the rigs keep the order of the list.
    std::string list = "[Dome]\nSync = " + Rig("rigdome").path;
    list += "\nNo Sync = " + Rig("rigdome_nosync").path;
    list += "\n[Focuser]\nRig Focuser = " + Rig("rigfocus").path + "\n";
    return list;
  }
};

TEST_F(DomeFocuserTest, SyncToAzimuthAndTheFocuserState) {
  ASSERT_EQ(app->domeClasses.count, 2u);
  auto dome = [&](int i) {
    vlist::CBListElem* c = app->domeClasses.first;
    if (i) c = c->next;
    return static_cast<qdomedrv::CDriverInstanceListElem*>(static_cast<qdomedrv::CDriverClassListElem*>(c)->Instances.first)
        ->Driver;
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    app->SelectDomeDriver(dome(i));
    recorder->seen.clear();
    dome(i)->SyncToAzimuth(120);
    EXPECT_EQ(recorder->Count(8302), i == 0 ? 1u : 0u);
    EXPECT_EQ(rigs[i].Log().find("SyncToAzimuth 120.0") != std::string::npos, i == 0);
  }
  auto* fc = static_cast<qfocusdrv::CDriverClassListElem*>(app->focuserClasses.first);
  ASSERT_NE(fc, nullptr);
  qfocusdrv::CDriver* f = static_cast<qfocusdrv::CDriverInstanceListElem*>(fc->Instances.first)->Driver;
  EXPECT_EQ(f->State.Position, qfocusdrv::PositionUnknown);
  app->SelectFocuserDriver(f);
  rigs[2].Set("position", 1234);
  rigs[2].Post(qdrv::WmFocuserState);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8402) == 1; }));
  EXPECT_EQ(f->State.Position, 1234);
}

// A dome plug-in that lacks a required export is not used; the device it
// created is released before its library goes.
class UnboundDomeTest : public KindsTest {
  std::string DriverList() override { return "[Dome]\nUnbound = " + Rig("rigdome_unbound").path + "\n"; }
};

TEST_F(UnboundDomeTest, ADeviceThatCannotBeBoundIsReleased) {
  const std::string log = rigs[0].Log();
  const size_t created = log.find("Create 1"), released = log.find("Release 201");
  ASSERT_NE(created, std::string::npos) << log;
  ASSERT_NE(released, std::string::npos) << log;
  EXPECT_LT(created, released);
  for (vlist::CBListElem* c = app->domeClasses.first; c; c = c->next)
    EXPECT_EQ(static_cast<qdomedrv::CDriverClassListElem*>(c)->Instances.first, nullptr);
}

// A device whose plug-in gives no description yet (a bridge before it is
// configured) is named by the driver list, never a blank entry.
class BlankDomeTest : public KindsTest {
  std::string DriverList() override {
    return "[Dome]\nASCOM Dome = " + Rig("rigdome_blank").path + "\nNamed = " + Rig("rigdome").path + "\n";
  }
};

TEST_F(BlankDomeTest, ADeviceWithoutDescriptionIsNamedByTheDriverList) {
  std::vector<std::string> names;
  for (vlist::CBListElem* c = app->domeClasses.first; c; c = c->next)
    for (vlist::CBListElem* i = static_cast<qdomedrv::CDriverClassListElem*>(c)->Instances.first; i; i = i->next)
      names.emplace_back(static_cast<qdomedrv::CDriverInstanceListElem*>(i)->Driver->Description);
  EXPECT_EQ(names, (std::vector<std::string>{"ASCOM Dome", "Rig Dome"}));
}

// ---------------------------------------------------------------- module initialisation

// Each wrapper module initialises once however often it is asked, and leaves
// no enumeration list current.
TEST(WrapperModules, InitialiseOnceAndClearTheCurrentList) {
  for (int round = 0; round < 2; ++round) {
    qgpsdrv::Init_();
    qteldrv::Init_();
    qdomedrv::Init_();
    qfocusdrv::Init_();
  }
  EXPECT_EQ(qdevdrv::CurrentInstances, nullptr);
  EXPECT_EQ(qdevdrv::CurrentMake, nullptr);
}

// ---------------------------------------------------------------- shutdown

class AllKinds : public KindsTest {
  std::string DriverList() override {
    std::string list = "[Camera]\nCam = " + Rig("rigcam").path;
    list += "\n[GPS]\nG = " + Rig("riggps").path;
    list += "\n[Telescope]\nT = " + Rig("rigmount").path;
    list += "\n[Dome]\nD = " + Rig("rigdome").path;
    list += "\n[Focuser]\nF = " + Rig("rigfocus").path + "\n";
    return list;
  }
};

TEST_F(AllKinds, ShutdownUnloadsInItsOrder) {
  EXPECT_EQ(app->gpsClasses.count + app->telescopeClasses.count + app->domeClasses.count + app->focuserClasses.count, 4u);
  for (CRig& r : rigs) r.ClearLog();
  appcore::PTAVO->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  appcore::PTAVO = nullptr;
  // Each rig logs into its own copy; the order comes from the clock each Release read.
  for (CRig& r : rigs) {
    std::string log = r.Log();
    EXPECT_NE(log.find("RegisterNotifyHWND none"), std::string::npos) << r.path;
    EXPECT_LT(log.find("RegisterNotifyHWND none"), log.find("Release")) << "the window goes before the device";
  }
  auto released = [&](int i) { return GetProcAddressAs<double (*)(const char*)>(rigs[i].m, "RigGet")("released"); };
  // camera, GPS, telescope, focuser, dome: rigs 0, 1, 2, 4, 3.
  for (int i : {0, 1, 2, 3, 4}) EXPECT_GT(released(i), 0) << i;
  EXPECT_LT(released(0), released(1));
  EXPECT_LT(released(1), released(2));
  EXPECT_LT(released(2), released(4));
  EXPECT_LT(released(4), released(3));
}

}  // namespace

// ---------------------------------------------------------------- header cards

class HeaderCards : public KindsTest {
  std::string DriverList() override {
    std::string list = "[Camera]\nCam = " + Rig("rigcam").path;
    list += "\n[Telescope]\nT = " + Rig("rigmount").path + "\n";
    return list;
  }
};

TEST_F(HeaderCards, TheDevicesFillTheirCards) {
  ASSERT_NE(app->imagerDriver, nullptr);
  auto* tc = static_cast<qteldrv::CDriverClassListElem*>(app->telescopeClasses.first);
  ASSERT_NE(tc, nullptr);
  qteldrv::CDriver* m = static_cast<qteldrv::CDriverInstanceListElem*>(tc->Instances.first)->Driver;
  app->SelectTelescopeDriver(m);
  m->State.RA = 3.0 * TwoPi / 24.0;  // 3 h
  m->State.Dec = -0.5;
  m->State.Altitude = 0.6;
  m->State.Azimuth = 2.0;
  appcore::TNewFITSSettings& nf = app->settings.NewFITS;
  nf.AutoUpdateHeaders = (uint64_t(1) << 12) | (uint64_t(1) << 21) | (uint64_t(1) << 23) | (uint64_t(1) << 31);
  snprintf(app->settings.Imager.Light.FileName, sizeof app->settings.Imager.Light.FileName, "M 51");
  const uint64_t mask = (uint64_t(1) << 12) | (uint64_t(1) << 13) | (uint64_t(1) << 21) | (uint64_t(1) << 23) |
                        (uint64_t(1) << 31) | (uint64_t(1) << 32) | (uint64_t(1) << 33) | (uint64_t(1) << 34) |
                        (uint64_t(1) << 35);
  qimg::CPixels* p = app->CreatePixels(16, 8, 2);
  p->ImageType = qimg::itObject;
  p->FillFITSHead(mask);
  const std::string path = lists + "/cards.fits";
  ASSERT_TRUE(p->SaveFITS(uint32_t(path.size()), path.c_str()));
  app->FreePixels(&p, nullptr, TRUE);
  const std::string out = testsupport::Run(
      "/usr/bin/python3 -c \"from astropy.io import fits; h = fits.getheader('" + path +
      "'); print(h['XPIXSIZE'], h['YPIXSIZE'], h['INSTRUME'], h['OBJECT'], h['RA'], h['DEC'], round(h['ALTITUDE'], 6), "
      "round(h['AZIMUTH'], 6), h['AIRMASS'] > 1)\"");
  // The rig camera's 10000 nm pixels; the mount's place; the camera's description.
  EXPECT_EQ(out, "10.0 10.0 Rig Camera M 51 03:00:00.000 -28:38:52.40 34.377468 114.591559 True\n");
  EXPECT_EQ(nf.PixelWidth, 10.0);
  EXPECT_STREQ(nf.Instrument, "Rig Camera");
}
