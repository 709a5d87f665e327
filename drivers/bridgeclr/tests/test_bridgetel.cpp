// The mount: the bridge's telescope table against the fake Alpaca mount, and
// the telescope plug-in loaded as the host loads it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "bridgeclr/plugin.h"
#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"

extern "C" {
// C linkage drops the parameter types from the symbol, so a signature here that differs from the
// bridge's own still links and fails at run time. Change both together.
void InitModule();
// In these calls high is the highest index of a text buffer, not its size: EnumerateSpeed below
// gets 15 for a char[16].
uint8_t CreateTeleDriver(uint32_t high, const char* name);
void DeleteTeleDriver();
// Codes run through the table in CommandsReachTheirMembers: 3 picks the speed, 4 starts a move, 5
// stops it, 6 goes to the target, 7 synchronises on it, 8 to 11 set park, park, unpark and find
// home. For 4 and 5 the value is a direction, and 5 with value 5 aborts.
uint8_t CommandCard(uint32_t command, uint32_t value);
// A separate code space from CommandCard: 1 keeps the target, 2 sets the date, 3 the site, 4
// tracking, 5 the hemisphere (refused), 6 the pier side and 7 sends guide pulses. Code 4 thus
// means tracking here and a manual move there.
uint8_t CommandReal(uint32_t command, double v1, double v2);
uint8_t EnumerateSpeed(int32_t index, uint32_t high, char* name);
uint8_t TeleGetValue(int32_t index, double* value);
// Asks for a refresh. The return value tells whether it worked, and the answer is 0 on success.
// What it read is kept for the next TeleGetValue.
uint8_t TeleGetIntegerParameter(int32_t index, int32_t* value);
uint8_t TeleGetBooleanParameter(int32_t index, uint8_t* value);
uint8_t TeleGetState(double* ra, double* dec, double* alt, double* az, double* lon, double* lat, SYSTEMTIME* st,
                     double* speed, double* tracking, double* pierSide, double* hemisphere);
}

namespace {

using bridgetest::CFakeAlpaca;

// The fake mount's values in the host's units (radians by python's math).
constexpr double FakeRA = 1.4398966328953218;    // 5.5 h
constexpr double FakeDec = 0.3839724354387525;   // 22 deg
constexpr double FakeLon = 0.2007128639793479;   // 11.5 deg
constexpr double FakeLat = -0.842121364087264;   // -48.25 deg
constexpr double FakeJD = 2451545.0;             // 2000-01-01T12:00:00Z

// Moves on by one character after a hit, so overlapping matches count: "aa" is found twice in
// "aaa". The request patterns used here cannot overlap themselves.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Drives the bridge's functions directly, without plug-in, worker or window, so a result is there
// when the call returns and no test on this fixture has to poll.
class BridgeMount : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    InitModule();
    ASSERT_EQ(CreateTeleDriver(255, fake.Address("telescope").c_str()), 1);
  }
  // Runs before the members are destroyed, so the fake still answers while the driver is deleted.
  // GoogleTest also calls it after a fatal failure in SetUp, when no driver may have been made.
  void TearDown() override { DeleteTeleDriver(); }
  CFakeAlpaca fake;
};

TEST_F(BridgeMount, ValuesInRadiansAndJulianDates) {
  struct TCase {
    int32_t index;
    double want;
  } values[] = {{1001, FakeLon}, {1002, FakeLat}, {1003, FakeJD}, {1004, FakeRA}, {1005, FakeDec}};
  for (const auto& c : values) {
    SCOPED_TRACE(c.index);
    double v = 0;
    EXPECT_EQ(TeleGetValue(c.index, &v), 1);
    EXPECT_NEAR(v, c.want, 1e-9);
  }
  double v = 0;
  // 1006 is no value to read, though TeleGetIntegerParameter takes the same number as the refresh
  // of the whole state.
  EXPECT_EQ(TeleGetValue(1006, &v), 0);

  double ra, dec, alt, az, lon, lat, speed, tracking, pier, hemisphere;
  SYSTEMTIME st{};
  // The outputs start uninitialised, so this has to be an ASSERT: after a failed read the
  // comparisons below would look at indeterminate values.
  ASSERT_EQ(TeleGetState(&ra, &dec, &alt, &az, &lon, &lat, &st, &speed, &tracking, &pier, &hemisphere), 1);
  EXPECT_NEAR(ra, FakeRA, 1e-9);
  // 40 degrees in radians; the azimuth on the next line is 180 degrees.
  EXPECT_NEAR(alt, 0.6981317007977318, 1e-9);
  EXPECT_NEAR(az, 3.141592653589793, 1e-9);
  EXPECT_EQ(st.wYear, 2000);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(tracking, 2);    // sidereal
  EXPECT_EQ(pier, 3);        // Alpaca's west
  EXPECT_EQ(hemisphere, 2);  // southern latitude

  // A Julian date goes out as UTC text and comes back (astropy's JD of it).
  EXPECT_EQ(CommandReal(2, 2461392.3960098377, 0), 1);
  // Julian days begin at noon, so half a day is added to get the time: .3960098377 + .5 =
  // .8960098377 of a day, which is 77415.25 s or 21:30:15.250.
  EXPECT_NE(fake.Requests().find("\"UTCDate\": \"2026-12-17T21:30:15.250Z\""), std::string::npos);
  EXPECT_EQ(TeleGetValue(1003, &v), 1);
  // The text carries milliseconds, and half of one is about 6e-9 day, so the date cannot be held
  // to the 1e-9 used for the angles. 1e-7 day is about 9 ms.
  EXPECT_NEAR(v, 2461392.3960098377, 1e-7);
  // Not the ISO form that the mount sends otherwise: the read has to fail rather than give some
  // date.
  fake.Config(R"({"state": {"telescope/0/utcdate": "17 Dec 2026"}})");
  EXPECT_EQ(TeleGetValue(1003, &v), 0);
  // A date before 1601 has no FILETIME: the state read fails (1601 itself is the first).
  fake.Config(R"({"state": {"telescope/0/utcdate": "1000-01-01T00:00:00Z"}})");
  EXPECT_EQ(TeleGetState(&ra, &dec, &alt, &az, &lon, &lat, &st, &speed, &tracking, &pier, &hemisphere), 0);
  fake.Config(R"({"state": {"telescope/0/utcdate": "1601-01-01T00:00:30Z"}})");
  // Half a minute after the first FILETIME instant, so the conversion must stay on day 1 at minute
  // 0.
  ASSERT_EQ(TeleGetState(&ra, &dec, &alt, &az, &lon, &lat, &st, &speed, &tracking, &pier, &hemisphere), 1);
  EXPECT_EQ(st.wYear, 1601);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wMinute, 0);
}

// The rows run in order on one mount and build on each other. The first keeps the target 3.0,
// -0.5, which the GoTo and the synchronisation after it use: 3.0 rad * 12 / pi = 11.4591559 h. The
// refused target in the fourth row must not replace anything, and the checks after the loop read
// what the whole sequence left behind.
TEST_F(BridgeMount, CommandsReachTheirMembers) {
  // For a card command v1 is cast to the unsigned value and v2 is not used.
  struct TCase {
    bool real;
    uint32_t code;
    double v1, v2;
    uint8_t result;
    const char* request;  // what the fake must have seen last; nullptr: nothing sent
  } cases[] = {
      {true, 1, 3.0, -0.5, 1, nullptr},  // the target is kept for the next GoTo
      {false, 6, 0, 0, 1, "\"RightAscension\": \"11.4591559\""},
      {false, 7, 0, 0, 1, "/synctocoordinates"},
      {true, 1, 0, 2.0, 0, nullptr},  // beyond the pole
      {true, 3, 0.2007128639793479, 0.842121364087264, 1, "\"SiteLatitude\": \"48.25\""},
      {true, 4, 1, 0, 1, "\"Tracking\": \"False\""},
      {true, 4, 3, 0, 1, "\"Tracking\": \"True\""},
      {true, 4, 5, 0, 0, nullptr},
      {true, 5, 1, 0, 0, nullptr},  // no hemisphere to set
      {true, 6, 2, 0, 1, "\"SideOfPier\": \"0\""},
      {false, 8, 0, 0, 1, "/setpark"},
      {false, 9, 0, 0, 1, "/park"},
      {false, 10, 0, 0, 1, "/unpark"},
      {false, 11, 0, 0, 1, "/findhome"},
      {false, 3, 1, 0, 1, nullptr},  // speed "Center"
      {false, 4, 1, 0, 1, "\"Axis\": \"1\", \"Rate\": \"0.0334245969"},  // north at 8x sidereal
      {false, 5, 1, 0, 1, "\"Axis\": \"1\", \"Rate\": \"0\""},
      {false, 3, 3, 0, 1, nullptr},
      {false, 4, 4, 0, 1, "\"Axis\": \"0\", \"Rate\": \"-4\""},  // west at the axis's fastest
      {false, 5, 5, 0, 1, "/abortslew"},
      {false, 3, 4, 0, 0, nullptr},
      {false, 4, 7, 0, 0, nullptr},
      {false, 12, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.real ? "real " : "card ") + std::to_string(c.code) + " " + std::to_string(c.v1));
    // Counts PUTs rather than log entries, since a command may also read from the mount, as a
    // manual move does with its axis rates. Must be taken before the command runs.
    size_t before = Occurrences(fake.Requests(), "\"method\": \"PUT\"");
    uint8_t r = c.real ? CommandReal(c.code, c.v1, c.v2) : CommandCard(c.code, static_cast<uint32_t>(c.v1));
    EXPECT_EQ(r, c.result);
    std::string log = fake.Requests();
    if (c.request) {
      // Cuts the log at its last entry, which works because an entry names its method before its
      // path and parameters. The expected request must therefore be the last thing the command
      // sends, reads included.
      std::string last = log.substr(log.rfind("\"method\""));
      EXPECT_NE(last.find(c.request), std::string::npos) << last;
    } else {
      EXPECT_EQ(Occurrences(log, "\"method\": \"PUT\""), before);
    }
  }
  double v = 0;
  EXPECT_EQ(TeleGetValue(1004, &v), 1);  // synchronised to the target
  // The mount got 11.4591559 h, a rounded value. The loss of 2.6e-9 h is about 7e-10 rad, well
  // inside the tolerance.
  EXPECT_NEAR(v, 3.0, 1e-8);
  uint8_t b = 0;
  EXPECT_EQ(TeleGetBooleanParameter(2, &b), 1);
  EXPECT_EQ(b, 0);  // unparked last
  EXPECT_EQ(TeleGetBooleanParameter(1, &b), 1);
  EXPECT_EQ(b, 1);
  char name[16] = {};
  EXPECT_EQ(EnumerateSpeed(1, 15, name), 1);
  EXPECT_STREQ(name, "Center");
  // The speeds are numbered 0 to 3, so 4 ends the list here just as it is refused as a speed in
  // the table above.
  EXPECT_EQ(EnumerateSpeed(4, 15, name), 0);
}

// The first value is the east-west pulse and the second the north-south one, in milliseconds, with
// the sign choosing the direction. A zero sends nothing, so -250, 0 makes one request and 100, -40
// makes two; NaN is refused before anything goes out, which leaves three.
TEST_F(BridgeMount, GuidePulsesAndManualMoves) {
  EXPECT_EQ(CommandReal(7, -250, 0), 1);
  EXPECT_EQ(CommandReal(7, 100, -40), 1);
  EXPECT_EQ(CommandReal(7, std::numeric_limits<double>::quiet_NaN(), 0), 0);
  std::string log = fake.Requests();
  EXPECT_EQ(Occurrences(log, "/pulseguide"), 3u);
  EXPECT_NE(log.find("\"Direction\": \"3\", \"Duration\": \"250\""), std::string::npos);
  EXPECT_NE(log.find("\"Direction\": \"1\", \"Duration\": \"40\""), std::string::npos);

  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint8_t moving = 1;
  EXPECT_EQ(TeleGetBooleanParameter(14, &moving), 1);
  EXPECT_EQ(moving, 0);
  EXPECT_EQ(CommandCard(4, 3), 1);
  EXPECT_EQ(TeleGetBooleanParameter(14, &moving), 1);
  EXPECT_EQ(moving, 1);
  EXPECT_EQ(CommandCard(5, 4), 1);  // the other direction of the same axis stops it
  EXPECT_EQ(TeleGetBooleanParameter(14, &moving), 1);
  EXPECT_EQ(moving, 0);
  EXPECT_EQ(CommandCard(4, 1), 1);
  EXPECT_EQ(CommandCard(5, 5), 1);  // an abort stops it too
  EXPECT_EQ(TeleGetBooleanParameter(14, &moving), 1);
  EXPECT_EQ(moving, 0);
  // No axis rates: no manual move.
  fake.Config(R"({"errors": {"telescope/0/axisrates": 1024}})");
  // Even a fixed-speed move needs the axis rates first, so their failure refuses the command.
  EXPECT_EQ(CommandCard(4, 1), 0);
}

// Changes the mount between a refresh and the reads to tell a kept value from a fresh one: the
// first read still gives 5.5 h, the second gives 6 h. A kept value that served twice would show
// the window an old position.
TEST_F(BridgeMount, RefreshesServeTheNextReadOnce) {
  int32_t answer = -1;
  ASSERT_EQ(TeleGetIntegerParameter(1001, &answer), 1);
  EXPECT_EQ(answer, 0);
  fake.Config(R"({"state": {"telescope/0/rightascension": 6.0}})");
  double v = 0;
  EXPECT_EQ(TeleGetValue(1004, &v), 1);
  EXPECT_NEAR(v, FakeRA, 1e-9);  // what the refresh read
  EXPECT_EQ(TeleGetValue(1004, &v), 1);
  EXPECT_NEAR(v, 6.0 * M_PI / 12, 1e-9);  // then the mount again
  fake.Config(R"({"errors": {"telescope/0/rightascension": 1031}})");
  EXPECT_EQ(TeleGetIntegerParameter(1001, &answer), 0);
  EXPECT_EQ(TeleGetIntegerParameter(1006, &answer), 0);  // the state needs the coordinates
  // An index that names no refresh is refused as well.
  EXPECT_EQ(TeleGetIntegerParameter(77, &answer), 0);
}

// ---- the plug-in ----

uint32_t enumerated = 0;
// The callback has no context argument, so the id can reach the test only through a variable at
// file level.
void Found(uint32_t id) { enumerated = id; }

// Loads the plug-in as the host does, with its mount calls on a worker. Commands return once
// accepted and reads give what is known so far, so the tests poll for results or wait for a posted
// message.
class BridgeTelescope : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    // Must come before Load: the plug-in takes its device name when it is loaded.
    bridgeplug::WriteName("Telescope", fake.Address("telescope").c_str());
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/bridgetel.so"));
    procs = host.Bind<qdrv::tel::TProcs>();
    ASSERT_EQ(qdrv::MissingRequired(qdrv::EClass::Telescope, [&](const char* n) { return host.Proc(n); }, nullptr, 0),
              0u);
  }
  // Create alone gives a handle but no connection. The window is registered before Initialize so
  // that the connected message has somewhere to go. EXPECT is used since ASSERT cannot leave a
  // function that returns a value.
  qdrv::THandle Connected() {
    qdrv::THandle h = procs.Create(1);
    EXPECT_EQ(h, 1u);
    procs.RegisterNotifyHWND(h, host.Window());
    procs.Initialize(h);
    EXPECT_TRUE(host.PumpFor(qdrv::WmMountConnected, 3000));
    return h;
  }
  // Reads answer at once with what is known: the window asks again until
  // cond holds (at most 3 s).
  bool Eventually(const std::function<bool()>& cond) {
    // 60 rounds of 50 ms. The condition is tried before the first wait, so a known answer costs no
    // time, and it may run many times, so it must bear being repeated.
    for (int i = 0; i < 60; i++) {
      if (cond()) return true;
      host.Pump(50);
    }
    return false;
  }
  // GetState hands out its change bits once, so want is tried on every successful read; bits in a
  // read that does not match are gone. After success, state holds the read that matched.
  bool StateWhen(qdrv::THandle h, qteldrv::CTelescopeState* state,
                 const std::function<bool(const qteldrv::CTelescopeState&)>& want) {
    return Eventually([&] { return procs.GetState(h, state) == 1 && want(*state); });
  }
  // Members are destroyed in reverse order: the host goes first, while the fake and the private
  // settings still exist. The plug-in writes its device name to those settings when it is
  // unloaded, so they have to stay declared before the host.
  testsupport::CPrivateSettings settings;
  CFakeAlpaca fake;
  qdrvtest::CTestHost host;
  qdrv::tel::TProcs procs;
};

TEST_F(BridgeTelescope, WithoutAConnection) {
  procs.Enumerate(Found);
  EXPECT_EQ(enumerated, 1u);
  EXPECT_EQ(procs.Create(2), qdrv::NoHandle);
  qdrv::THandle h = procs.Create(1);
  ASSERT_EQ(h, 1u);
  procs.RegisterNotifyHWND(h, host.Window());
  char text[32];
  EXPECT_EQ(procs.GetString(h, 0, 31, text), 1);
  EXPECT_STREQ(text, "ASCOM");
  EXPECT_EQ(procs.InitGetRADec(h), 0);
  // Values no mount would give, to show that a refused read leaves its outputs alone.
  double ra = -7, dec = -7;
  EXPECT_EQ(procs.GetRADec(h, &ra, &dec), 0);
  EXPECT_EQ(ra, -7);
  EXPECT_EQ(procs.GoTo(h, 1, 0.5), 0);
  qteldrv::CTelescopeState state;
  EXPECT_EQ(procs.GetState(h, &state), 0);
  host.Pump(100);
  EXPECT_TRUE(host.Messages().empty());
  // Creating a handle and having calls refused must not reach the mount at all; the connection
  // begins with Initialize.
  EXPECT_EQ(fake.Requests().find("telescope"), std::string::npos);

  // A mount that refuses to connect leaves every call refused.
  fake.Config(R"({"errors": {"telescope/0/connected": 1031}})");
  procs.Initialize(h);
  host.Pump(50);
  EXPECT_TRUE(host.Messages().empty());
  uint8_t b = 1;
  EXPECT_EQ(procs.GetBoolean(h, 0, &b), 0);
  procs.Release(h);
}

TEST_F(BridgeTelescope, StateChangeBitsAndFlags) {
  qdrv::THandle h = Connected();
  char text[64];
  ASSERT_TRUE(Eventually([&] { return procs.GetString(h, 0, 63, text) == 1; }));
  EXPECT_STREQ(text, "ASCOM Fake Mount");
  fake.Config(R"({"state": {"telescope/0/description": ""}})");
  // With an empty description the plug-in names the device by its address. The old text may still
  // be served for a while, hence the polling.
  EXPECT_TRUE(Eventually([&] {
    return procs.GetString(h, 0, 63, text) == 1 && std::string(text) == "ASCOM " + fake.Address("telescope");
  }));

  qteldrv::CTelescopeState state;
  ASSERT_TRUE(Eventually([&] { return procs.GetState(h, &state) == 1; }));
  // The first successful read reports everything as changed, because there is nothing earlier to
  // compare with. The next read, with the mount untouched, reports nothing.
  EXPECT_EQ(state.Changes, qteldrv::ChangedAll);
  EXPECT_EQ(state.Status, qteldrv::StatusCanPark);
  EXPECT_EQ(state.Tracking, qteldrv::TrackSidereal);
  EXPECT_EQ(state.PierSide, qteldrv::PierWest);
  EXPECT_EQ(state.Hemisphere, qteldrv::HemisphereSouth);
  ASSERT_EQ(procs.GetState(h, &state), 1);
  EXPECT_EQ(state.Changes, 0);

  // Settings add up from row to row, so each row must show its own change alone; the last one has
  // to switch slewing and atpark off again explicitly. Status flags have no change bit, which is
  // why the last two rows expect 0 changes.
  struct TCase {
    const char* change;
    uint16_t changes;
    uint16_t status;
  } cases[] = {
      {R"({"telescope/0/declination": 23.5})", qteldrv::ChangedRADec, qteldrv::StatusCanPark},
      {R"({"telescope/0/sitelongitude": -70.0})", qteldrv::ChangedLocation, qteldrv::StatusCanPark},
      {R"({"telescope/0/utcdate": "2000-01-01T12:00:01.000Z"})", qteldrv::ChangedJD, qteldrv::StatusCanPark},
      {R"({"telescope/0/slewing": true, "telescope/0/atpark": true})", 0,
       qteldrv::StatusSlewing | qteldrv::StatusAtPark | qteldrv::StatusCanPark},
      {R"({"telescope/0/slewing": false, "telescope/0/atpark": false, "telescope/0/canpark": false,
         "telescope/0/athome": true})",
       0,
       qteldrv::StatusAtHome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    fake.Config(std::string(R"({"state": )") + c.change + "}");
    EXPECT_TRUE(StateWhen(h, &state, [&](const auto& st) { return st.Changes == c.changes && st.Status == c.status; }))
        << state.Changes << " " << state.Status;
  }
  // A failed flag read leaves its bit clear; a failed state read fails.
  fake.Config(R"({"errors": {"telescope/0/athome": 1024}})");
  // The last row left at-home as the one flag set, so losing it brings the status to 0.
  EXPECT_TRUE(StateWhen(h, &state, [](const auto& st) { return st.Status == 0; }));
  fake.Config(R"({"errors": {"telescope/0/rightascension": 1024}})");
  EXPECT_TRUE(Eventually([&] { return procs.GetState(h, &state) == 0; }));
  procs.Release(h);
}

// An InitGet call returns 1 when the refresh is accepted, not when it has succeeded; the posted
// message tells that the values are ready.
TEST_F(BridgeTelescope, RefreshesPostWhenReady) {
  qdrv::THandle h = Connected();
  struct TCase {
    qdrv::TResult (*init)(qdrv::THandle);
    UINT message;
  } cases[] = {{procs.InitGetState, qdrv::WmMountState},
               {procs.InitGetRADec, qdrv::WmMountRADec},
               {procs.InitGetLocation, qdrv::WmMountLocation},
               {procs.InitGetJD, qdrv::WmMountJD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this, a message left from an earlier refresh could satisfy the wait.
    host.ClearMessages();
    EXPECT_EQ(c.init(h), 1);
    EXPECT_TRUE(host.PumpFor(c.message, 2000));
  }
  double ra = 0, dec = 0, lon = 0, lat = 0, jd = 0;
  EXPECT_TRUE(Eventually([&] { return procs.GetRADec(h, &ra, &dec) == 1; }));
  EXPECT_NEAR(ra, FakeRA, 1e-9);
  EXPECT_NEAR(dec, FakeDec, 1e-9);
  EXPECT_TRUE(Eventually([&] { return procs.GetLocation(h, &lon, &lat) == 1; }));
  EXPECT_NEAR(lon, FakeLon, 1e-9);
  EXPECT_NEAR(lat, FakeLat, 1e-9);
  EXPECT_TRUE(Eventually([&] { return procs.GetJD(h, &jd) == 1; }));
  EXPECT_NEAR(jd, FakeJD, 1e-7);
  // A refresh that fails posts nothing; a failed read answers false, outputs kept.
  fake.Config(R"({"errors": {"telescope/0/sitelatitude": 1024}})");
  host.ClearMessages();
  // Still 1, since the failure happens later on the worker; the missing message is the sole sign
  // of it.
  EXPECT_EQ(procs.InitGetLocation(h), 1);
  host.Pump(300);
  EXPECT_EQ(host.Count(qdrv::WmMountLocation), 0u);
  EXPECT_TRUE(Eventually([&] { return procs.GetLocation(h, &lon, &lat) == 0; }));
  // Set only now, after the failure has shown: the reads in the loop above may still have
  // succeeded and written lon.
  lon = -9;
  EXPECT_EQ(procs.GetLocation(h, &lon, &lat), 0);
  EXPECT_EQ(lon, -9);
  procs.Release(h);
}

TEST_F(BridgeTelescope, SlewsSyncsParksTracksAndGuides) {
  qdrv::THandle h = Connected();
  EXPECT_EQ(procs.GoTo(h, FakeRA, FakeDec), 1);
  EXPECT_EQ(procs.Synchronize(h, 3.0, -0.5), 1);
  EXPECT_EQ(procs.SetTracking(h, qteldrv::TrackLunar), 1);
  EXPECT_EQ(procs.SetTracking(h, 9), 0);
  EXPECT_EQ(procs.SetPierSide(h, qteldrv::PierEast), 1);
  // The fake lies at 48.25 degrees south; the negated latitude moves it north, which the
  // hemisphere check below relies on.
  EXPECT_EQ(procs.SetLocation(h, FakeLon, -FakeLat), 1);
  EXPECT_EQ(procs.SetJD(h, FakeJD + 0.5), 1);
  EXPECT_EQ(procs.PulseGuide(h, 0, 120), 1);
  EXPECT_EQ(procs.Park(h), 1);
  char speed[qdrv::tel::SpeedNameSize] = {};
  EXPECT_TRUE(Eventually([&] { return procs.EnumerateSpeed(h, 2, qdrv::tel::SpeedNameSize, speed) == 1; }));
  EXPECT_STREQ(speed, "Find");
  EXPECT_EQ(procs.SetSpeed(h, 0), 1);
  EXPECT_EQ(procs.StartMove(h, qdrv::tel::MoveEast), 1);
  uint8_t moving = 0;
  EXPECT_TRUE(Eventually([&] { return procs.GetBoolean(h, qdrv::tel::BoolMoving, &moving) == 1 && moving == 1; }));
  EXPECT_EQ(procs.StopMove(h, qdrv::tel::MoveEast), 1);

  std::string log;
  // The stop is the last command given and the worker runs them in order, so once its zero rate is
  // in the log the earlier commands are there too. The lambda refills log, and the checks below
  // read that copy.
  EXPECT_TRUE(Eventually([&] { return Occurrences(log = fake.Requests(), "\"Rate\": \"0\"") > 0; }));
  EXPECT_NE(log.find("/slewtocoordinatesasync\", \"params\": {\"RightAscension\": \"5.5\", \"Declination\": \"22\""),
            std::string::npos) << log;
  EXPECT_NE(log.find("\"TrackingRate\": \"1\""), std::string::npos);
  EXPECT_NE(log.find("\"UTCDate\": \"2000-01-02T00:00:00.000Z\""), std::string::npos);
  EXPECT_EQ(Occurrences(log, "/pulseguide"), 1u);
  EXPECT_NE(log.find("\"Direction\": \"0\", \"Duration\": \"120\""), std::string::npos);
  EXPECT_NE(log.find("\"Rate\": \"0.002089"), std::string::npos);  // half sidereal

  qteldrv::CTelescopeState state;
  EXPECT_TRUE(StateWhen(h, &state, [](const auto& st) { return st.Tracking == qteldrv::TrackLunar; }));
  EXPECT_EQ(state.Tracking, qteldrv::TrackLunar);
  EXPECT_EQ(state.PierSide, qteldrv::PierEast);
  EXPECT_EQ(state.Hemisphere, qteldrv::HemisphereNorth);
  EXPECT_EQ(state.Status & qteldrv::StatusAtPark, qteldrv::StatusAtPark);
  double ra = 0, dec = 0;
  // Reads may first give the position from before the synchronisation, so the wait is for the new
  // value and not just for a successful read.
  EXPECT_TRUE(Eventually([&] { return procs.GetRADec(h, &ra, &dec) == 1 && std::fabs(ra - 3.0) < 1e-8; }));
  EXPECT_NEAR(ra, 3.0, 1e-8);
  EXPECT_NEAR(dec, -0.5, 1e-8);

  procs.UnInitialize(h);
  // Commands are refused as soon as UnInitialize returns, while the disconnect itself goes out on
  // the worker and has to be waited for.
  EXPECT_EQ(procs.Park(h), 0);
  EXPECT_TRUE(Eventually([&] { return fake.Requests().find("\"Connected\": \"False\"") != std::string::npos; }));
  procs.Release(h);
}

// Without a views backend the chooser answers nothing: the stored mount stays,
// is connected again, and is written back when the plug-in goes.
TEST_F(BridgeTelescope, ConfigureWithoutAChoiceKeepsTheMount) {
  qdrv::THandle h = Connected();
  // Connected() has already seen one connected message; dropping it makes the wait below prove a
  // second connection.
  host.ClearMessages();
  EXPECT_EQ(procs.Configure(0), 1);
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountConnected, 3000));
  uint8_t b = 0;
  EXPECT_TRUE(Eventually([&] { return procs.GetBoolean(h, qdrv::tel::BoolConnected, &b) == 1; }));
  EXPECT_EQ(b, 1);
  procs.Release(h);
  // The name is written back during the unload, so it can be read only after this.
  host.Unload();
  char name[bridgeplug::NameHigh + 1];
  bridgeplug::ReadName("Telescope", name);
  EXPECT_EQ(std::string(name), fake.Address("telescope"));
}

// The chosen device of each bridge plug-in is kept between runs whole, up to
// the longest name its box takes.
TEST(BridgeNames, TheChosenDeviceOfEveryLengthComesBackAtTheNextStart) {
  testsupport::CPrivateSettings settings;
  for (const char* plugin : {"bridgetel", "bridgefoc", "bridgedome"}) {
    const char* value = std::strcmp(plugin, "bridgetel") == 0   ? "Telescope"
                        : std::strcmp(plugin, "bridgefoc") == 0 ? "Focuser"
                                                                : "Dome";
    // The shortest name, then the longest and one below it, where a buffer that is one too small
    // would cut the text or lose its terminator.
    for (size_t length : {1u, 1022u, 1023u}) {
      SCOPED_TRACE(std::string(plugin) + " " + std::to_string(length));
      const std::string name(length, 'n');
      bridgeplug::WriteName(value, name.c_str());
      {
        qdrvtest::CTestHost host;  // a run: loaded, then unloaded (which writes the name back)
        ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/" + plugin + ".so"));
        host.Unload();
      }
      char back[bridgeplug::NameHigh + 1];
      bridgeplug::ReadName(value, back);
      EXPECT_EQ(std::string(back), name);
    }
  }
}

// A hung mount: every export returns at once, a read with no answer yet as
// unknown and a command as accepted (it still goes out), the refreshes at
// once, and Release gives up the hung call.
TEST_F(BridgeTelescope, StalledMountEveryExportReturnsInTime) {
  qdrv::THandle h = Connected();
  // Stalls are in seconds. One second is enough to keep the worker busy while the calls below are
  // timed.
  fake.Config(R"({"stall": {"telescope/0/rightascension": 1, "telescope/0/declination": 1,
      "telescope/0/utcdate": 1, "telescope/0/park": 1, "telescope/0/pulseguide": 1}})");
  qteldrv::CTelescopeState state;
  double a = 0, b = 0;
  char text[32];
  uint8_t flag = 0;
  struct TCase {
    const char* name;
    std::function<qdrv::TResult()> call;
    qdrv::TResult result;
  } cases[] = {
      {"GetState", [&] { return procs.GetState(h, &state); }, 0},
      {"GetRADec", [&] { return procs.GetRADec(h, &a, &b); }, 0},
      {"GetJD", [&] { return procs.GetJD(h, &a); }, 0},
      {"GoTo", [&] { return procs.GoTo(h, 1, 0.5); }, 1},
      {"Park", [&] { return procs.Park(h); }, 1},
      {"PulseGuide", [&] { return procs.PulseGuide(h, 100, 0); }, 1},
      {"GetBoolean", [&] { return procs.GetBoolean(h, qdrv::tel::BoolAtPark, &flag); }, 0},
      {"GetString", [&] { return procs.GetString(h, 0, 31, text); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(1500));
  }
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(procs.InitGetRADec(h), 1);
  // Tighter than the bound above, as a refresh is merely queued. The clock is not restarted, so
  // the 15 s below cover this call and Release together.
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(100));
  procs.Release(h);
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(15));
}

// A mount that falls silent is reported disconnected, once, when its request
// times out, and says why; its calls are refused from then on.
TEST_F(BridgeTelescope, ASilentMountIsDisconnectedWithTheReason) {
  qdrv::THandle h = Connected();
  qteldrv::CTelescopeState state;
  ASSERT_TRUE(Eventually([&] { return procs.GetState(h, &state) == 1; }));
  // Starts non-empty so that the empty string expected below must have been written.
  char text[128] = "x";
  procs.GetLastErrorString(h, 127, text);
  EXPECT_STREQ(text, "");
  // Both members are stalled because either may be the first one asked, and the search through the
  // log below covers the same two.
  fake.Config(R"({"stall": {"telescope/0/rightascension": 3600, "telescope/0/connected": 3600}})");
  host.ClearMessages();
  // Seconds as a double, so that they can be compared with the "t" values in the fake's log. This
  // needs both to count on the same steady clock; wall time here would not match.
  auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  const double start = now();
  // A loaded machine sends the stalled request late: the time-out is counted
  // from when it reached the mount.
  double lostAt = -1;
  while (now() - start < 60 && lostAt < 0) {
    // Polls like a window, so that there is a request to time out. With 100 ms of pumping per
    // round, lostAt can be late by about that much.
    procs.GetState(h, &state);
    procs.InitGetState(h);
    host.Pump(100);
    if (host.Count(qdrv::WmMountDisconnected)) lostAt = now();
  }
  ASSERT_GE(lostAt, 0) << "no disconnection within a minute";
  double sent = -1;
  const std::string log = fake.Requests();
  // The quotes around the path keep longer member names that begin the same way from matching.
  for (const char* path : {"\"/api/v1/telescope/0/rightascension\"", "\"/api/v1/telescope/0/connected\""})
    for (size_t at = log.find(path); at != std::string::npos; at = log.find(path, at + 1)) {
      const size_t t = log.find("\"t\": ", at);
      ASSERT_NE(t, std::string::npos) << log;
      // Skips the five characters of "t": and its blank to reach the number.
      const double when = std::strtod(log.c_str() + t + 5, nullptr);
      // Drops requests from before the stall and keeps the earliest one after it, whichever path
      // it had.
      if (when >= start && (sent < 0 || when < sent)) sent = when;
    }
  ASSERT_GE(sent, 0) << log;
  // The transfer time-out is 10 s; the margins take in the polling step and a slow machine.
  EXPECT_GE(lostAt - sent, 9.0);
  EXPECT_LE(lostAt - sent, 12.0);
  procs.GetLastErrorString(h, 127, text);
  EXPECT_NE(std::string(text).find("did not answer"), std::string::npos) << text;
  EXPECT_EQ(procs.GetState(h, &state), 0);
  EXPECT_EQ(procs.GoTo(h, 1, 0.5), 0);
  host.Pump(200);
  EXPECT_EQ(host.Count(qdrv::WmMountDisconnected), 1u);
  procs.Release(h);
}

// A mount that reboots answers that it is not connected: the window is told,
// with the reason, and the mount is connected again while the window polls.
TEST_F(BridgeTelescope, AMountThatRebootsIsLostAndConnectedAgain) {
  qdrv::THandle h = Connected();
  qteldrv::CTelescopeState state;
  ASSERT_TRUE(Eventually([&] { return procs.GetState(h, &state) == 1; }));
  host.ClearMessages();
  // Connected() has already sent one such request, so the reconnection is counted from here.
  const size_t connects = Occurrences(fake.Requests(), "\"Connected\": \"True\"");
  fake.Config(R"({"state": {"telescope/0/connected": false}})");
  // The loss is noticed through the window's reads, so the state is asked for in every round; the
  // reconnection below is driven the same way.
  ASSERT_TRUE(Eventually([&] {
    procs.GetState(h, &state);
    return host.Count(qdrv::WmMountDisconnected) == 1;
  }));
  char text[128] = {};
  procs.GetLastErrorString(h, 127, text);
  EXPECT_NE(std::string(text).find("not connected"), std::string::npos) << text;
  ASSERT_TRUE(Eventually([&] {
    procs.GetState(h, &state);
    return host.Count(qdrv::WmMountConnected) == 1;
  }));
  EXPECT_TRUE(Eventually([&] { return procs.GetState(h, &state) == 1; }));
  EXPECT_EQ(Occurrences(fake.Requests(), "\"Connected\": \"True\""), connects + 1);
  EXPECT_EQ(host.Count(qdrv::WmMountDisconnected), 1u);
  procs.Release(h);
}

TEST_F(BridgeTelescope, ReleaseDropsARefreshStillWaiting) {
  qdrv::THandle h = Connected();
  fake.Config(R"({"stall": {"telescope/0/rightascension": 1}})");
  EXPECT_EQ(procs.InitGetState(h), 1);  // the worker waits on the stalled mount
  // Gives the worker time to enter the stalled request, so that Release finds one read under way
  // and one still queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(procs.InitGetJD(h), 1);     // queued behind it
  procs.Release(h);
  host.Pump(200);
  // The date refresh was accepted but had not started, so Release must drop it without a message
  // to the window.
  EXPECT_EQ(host.Count(qdrv::WmMountJD), 0u);
  // Not even the state's own date read: Release gave up the state read it found.
  EXPECT_EQ(Occurrences(fake.Requests(), "/utcdate"), 0u);
}

}  // namespace
