// The NexStar driver through the test host against a hand controller on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake_mount.h"
#include "runlib/os.h"

namespace {

using qdrv::THandle;
constexpr double kDeg = M_PI / 180;

// Tells the fake mount where the first command in the buffer ends, or 0 while bytes are still
// missing. The length follows from the first letter: 'r' and 's' take 18, the letter, 8 hex
// digits, a comma and 8 more; 'W' and 'H' take the letter and 8 bytes.
size_t SplitNexStar(const std::string& b) {
  if (b.empty()) return 0;
  size_t n = 1;
  switch (b[0]) {
    case 'T': n = 2; break;
    case 'r': case 's': n = 18; break;
    case 'W': case 'H': n = 9; break;
    case 'P': n = 8; break;
    default: n = 1; break;
  }
  return b.size() >= n ? n : 0;
}

// Builds strings that may hold zero bytes, which a plain literal would end at.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(char(c));
  return s;
}

// Runs the driver against a fake hand controller on a pseudo-terminal. Start sets up the answers
// and initializes the driver, Connect also waits for the connection, and a test then compares the
// exact bytes the mount received.
class HcMount : public ::testing::Test {
 public:
  qdrvtest::CTempFolder dir;
  qdrvtest::CTestHost host;
  qdrvtest::CFakeMount mount{SplitNexStar};
  qdrv::tel::TProcs tel;
  THandle h = qdrv::NoHandle;

  void Start(const std::string& version) {
    // The driver is copied into a folder of its own so that the ini beside it can name this test's
    // terminal. The 500 there is the answer timeout that StateWhileMovingAndSilence runs into.
    ASSERT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/hcmount.so", dir.File("hcmount.so")));
    ASSERT_TRUE(qdrvtest::WriteFile(dir.File("hcmount.ini"), "[comm]\nport=" + mount.Path() + "\ntimeout=500\n"));
    ASSERT_TRUE(host.Load(dir.File("hcmount.so")));
    ASSERT_EQ(qdrv::MissingRequired(qdrv::EClass::Telescope, [&](const char* n) { return host.Proc(n); }, nullptr, 0),
              0u);
    tel = host.Bind<qdrv::tel::TProcs>();
    // The answers have to be in place before Initialize, when the driver starts talking to the
    // mount. The starred entries are the commands that carry arguments.
    mount.Answer("V", version);
    mount.Answer("t", Bytes({2, '#'}));
    mount.Answer("T*", "#");
    mount.Answer("P*", "#");
    mount.Answer("M", "#");
    mount.Answer("r*", "#");
    mount.Answer("s*", "#");
    mount.Answer("W*", "#");
    mount.Answer("H*", "#");
    h = tel.Create(1);
    tel.RegisterNotifyHWND(h, host.Window());
    tel.Initialize(h);
  }
  void Connect(const std::string& version = Bytes({4, 10, '#'})) {
    Start(version);
    ASSERT_TRUE(host.PumpFor(qdrv::WmMountConnected, 5000));
    // Drops the commands of the connection itself, so that the lists in the tests start with what
    // the test caused.
    mount.Clear();
  }
  void TearDown() override {
    if (h != qdrv::NoHandle) tel.Release(h);
  }
  // Waits for the given number of commands, then pumps a little longer so that answers are handled
  // and a surplus command would show up in the comparison.
  void WaitIdle(size_t count) {
    qtest::WaitFor([&] { return mount.Received().size() >= count; }, 3000);
    host.Pump(50);
  }
};

TEST_F(HcMount, VersionDecidesConnectionAndSynchronize) {
  // The two version bytes are major and minor numbers: 4.10 is newer than 4.9, which a comparison
  // as decimals would get wrong. 2.2 is too old to connect at all.
  const struct {
    std::string answer;
    bool connects;
    bool sync;
  } cases[] = {
      {Bytes({4, 10, '#'}), true, true},
      {Bytes({4, 9, '#'}), true, false},
      {Bytes({2, 2, '#'}), false, false},
  };
  for (const auto& c : cases) {
    host.ClearMessages();
    if (h != qdrv::NoHandle) {
      tel.Release(h);
      h = qdrv::NoHandle;
      host.Unload();
    }
    Start(c.answer);
    EXPECT_EQ(host.PumpFor(qdrv::WmMountConnected, c.connects ? 5000 : 1500), c.connects);
    // Starts at a value that is not zero, so that a call which leaves it alone fails the cases
    // without synchronize.
    uint8_t v = 9;
    ASSERT_TRUE(tel.GetBoolean(h, 12, &v));
    EXPECT_EQ(v != 0, c.sync);
    EXPECT_EQ(tel.Synchronize(h, 1.0, 0.5) != 0, c.sync);
  }
}

TEST_F(HcMount, GoToAndSiteBytes) {
  Connect();
  ASSERT_TRUE(tel.GoTo(h, M_PI, -M_PI / 4));
  ASSERT_TRUE(tel.GoTo(h, 1.0, -0.5));
  ASSERT_TRUE(tel.SetLocation(h, -10.5 * kDeg, 50.25 * kDeg));
  WaitIdle(3);
  // Angles go out as fractions of a full turn in 8 hex digits with a zero low byte. Pi comes out
  // one step under 80000000, and -pi/4 wraps to E0000000, an eighth of a turn below zero. The site
  // is sent latitude first: 50 deg 15 min north, then 10 deg 30 min with 1 for west.
  std::vector<std::string> want = {"r7FFFFF00,E0000000", "r28BE6000,EBA0CF00",
                                   Bytes({'W', 50, 15, 0, 0, 10, 30, 0, 1})};
  EXPECT_EQ(mount.Received(), want);
  uint8_t slewing = 1;
  tel.GetBoolean(h, 13, &slewing);
  EXPECT_EQ(slewing, 0);  // the go-to answers cleared it
}

TEST_F(HcMount, RefusedGoToIsNotSlewing) {
  Start(Bytes({2, 2, '#'}));  // never connects
  host.Pump(200);
  // The call itself still succeeds; the refusal shows in the cleared slewing flag and the error
  // text.
  ASSERT_TRUE(tel.GoTo(h, 1.0, 0.5));
  uint8_t slewing = 1;
  tel.GetBoolean(h, 13, &slewing);
  EXPECT_EQ(slewing, 0);
  char text[128];
  tel.GetLastErrorString(h, 127, text);
  EXPECT_STREQ(text, "Telescope not connected");
}

TEST_F(HcMount, FastMoveSavesAndRestoresTracking) {
  Connect();
  ASSERT_TRUE(tel.SetSpeed(h, 5));
  ASSERT_TRUE(tel.StartMove(h, 3));
  WaitIdle(3);
  ASSERT_TRUE(tel.StopMove(h, 3));
  WaitIdle(5);
  // Starting asks for the tracking mode, switches it off and moves, with speed 5 sent as rate 6.
  // Stopping sends rate 0 and then puts back mode 2, the one the mount gave in answer to "t".
  std::vector<std::string> want = {"t", Bytes({'T', 0}), Bytes({'P', 2, 16, 37, 6, 0, 0, 0}),
                                   Bytes({'P', 2, 16, 36, 0, 0, 0, 0}), Bytes({'T', 2})};
  EXPECT_EQ(mount.Received(), want);
  EXPECT_FALSE(tel.StartMove(h, 7));
  EXPECT_FALSE(tel.SetSpeed(h, 9));
}

TEST_F(HcMount, Answers) {
  Connect();
  mount.Answer("e", "40000000,20000000#");
  mount.Answer("w", Bytes({50, 15, 0, 0, 10, 30, 0, 1, '#'}));
  // The time is 20:15:30 on 12/17/26, and 0xFF is a zone of -1 hour. Universal time is therefore
  // an hour later, hence the 1/24 day added in the check.
  mount.Answer("h", Bytes({20, 15, 30, 12, 17, 26, 0xFF, 0, '#'}));
  ASSERT_TRUE(tel.InitGetRADec(h));
  ASSERT_TRUE(tel.InitGetLocation(h));
  ASSERT_TRUE(tel.InitGetJD(h));
  // The date was asked for last, so by now the other two answers are in as well.
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountJD, 3000));
  double ra, dec, lon, lat, jd;
  tel.GetRADec(h, &ra, &dec);
  EXPECT_NEAR(ra, M_PI / 2, 1e-8);
  EXPECT_NEAR(dec, M_PI / 4, 1e-8);
  tel.GetLocation(h, &lon, &lat);
  EXPECT_NEAR(lat / kDeg, 50.25, 1e-9);
  EXPECT_NEAR(lon / kDeg, -10.5, 1e-9);
  tel.GetJD(h, &jd);
  EXPECT_NEAR(jd, os::JD(2026, 12, 17, (20 * 3600 + 15 * 60 + 30) / 86400.0) + 1 / 24.0, 1e-8);
  // Bad fields change nothing and post nothing: a non-hex digit, a
  // declination past the pole, a latitude past 90 degrees, an hour of 25.
  host.ClearMessages();
  // 40000000 is a quarter turn, the north pole, so 40000100 lies just past it. C0000000 is the
  // south pole, and BFFFFF00 lies just beyond that.
  for (const char* bad : {"4000000G,20000000#", "00000000,40000100#", "00000000,BFFFFF00#"}) {
    mount.Answer("e", bad);
    ASSERT_TRUE(tel.InitGetRADec(h));
    host.Pump(200);
  }
  mount.Answer("w", Bytes({90, 30, 0, 0, 10, 30, 0, 1, '#'}));
  mount.Answer("h", Bytes({25, 15, 30, 12, 17, 26, 0, 0, '#'}));
  ASSERT_TRUE(tel.InitGetLocation(h));
  ASSERT_TRUE(tel.InitGetJD(h));
  host.Pump(400);
  EXPECT_EQ(host.Count(qdrv::WmMountRADec), 0u);
  EXPECT_EQ(host.Count(qdrv::WmMountLocation), 0u);
  EXPECT_EQ(host.Count(qdrv::WmMountJD), 0u);
  double jd2, ra2, dec2, lon2, lat2;
  tel.GetJD(h, &jd2);
  EXPECT_EQ(jd2, jd);
  tel.GetRADec(h, &ra2, &dec2);
  EXPECT_EQ(dec2, dec);
  tel.GetLocation(h, &lon2, &lat2);
  EXPECT_EQ(lat2, lat);
  // A malformed answer is still an answer: it must not count as a lost mount.
  EXPECT_EQ(host.Count(qdrv::WmMountDisconnected), 0u);
}

TEST_F(HcMount, StateWhileMovingAndSilence) {
  Connect();
  mount.Answer("e", "40000000,20000000#");
  mount.Answer("w", Bytes({50, 15, 0, 0, 10, 30, 0, 1, '#'}));
  ASSERT_TRUE(tel.StartMove(h, 1));  // guide speed: tracking untouched
  ASSERT_TRUE(tel.InitGetState(h));
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 3000));
  qteldrv::CTelescopeState st;
  tel.GetState(h, &st);
  EXPECT_EQ(st.Alignment, qteldrv::AlignGermanPolar);
  EXPECT_EQ(st.Hemisphere, 1);
  EXPECT_TRUE(st.Changes & qteldrv::ChangedRADec);
  mount.Silence("e");
  host.ClearMessages();
  ASSERT_TRUE(tel.InitGetRADec(h));
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountDisconnected, 3000));
  // Just "e" is silent, so the version request is answered again and the driver comes back without
  // another Initialize.
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountConnected, 5000));
}

TEST_F(HcMount, UnInitializeAmidTwoPulsesSendsTheStops) {
  Connect();
  ASSERT_TRUE(tel.PulseGuide(h, 5000, 5000));
  WaitIdle(2);
  mount.Clear();
  auto t0 = std::chrono::steady_clock::now();
  tel.UnInitialize(h);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Far below the 5000 ms of the pulses: the driver must cut them short and not wait them out.
  EXPECT_LT(ms, 2000);
  ASSERT_TRUE(mount.WaitFor(Bytes({'P', 2, 16, 36, 0, 0, 0, 0}), 1, 2000));
  ASSERT_TRUE(mount.WaitFor(Bytes({'P', 2, 17, 36, 0, 0, 0, 0}), 1, 2000));
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountDisconnected, 1000));
}

TEST_F(HcMount, PulseEndsStopTheAxis) {
  Connect();
  ASSERT_TRUE(tel.PulseGuide(h, -300, 0));
  WaitIdle(1);
  for (int i = 0; i < 60 && mount.Received().size() < 2; i++) host.Pump(20);
  // The stop is rate 0 with the other one of the codes 36 and 37 than the start used; the fast
  // move above shows the same pattern the other way round.
  std::vector<std::string> want = {Bytes({'P', 2, 16, 36, 1, 0, 0, 0}), Bytes({'P', 2, 16, 37, 0, 0, 0, 0})};
  EXPECT_EQ(mount.Received(), want);
}

}  // namespace
