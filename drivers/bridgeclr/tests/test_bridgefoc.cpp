// The focuser bridge plug-in on the fake Alpaca focuser, and the worker its
// calls run on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bridgeclr/plugin.h"
#include "bridgeclr/worker.h"
#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"

namespace {

using bridgetest::CFakeAlpaca;
using Clock = std::chrono::steady_clock;

long Ms(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class BridgeFocuser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    bridgeplug::WriteName("Focuser", fake.Address("focuser").c_str());
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/bridgefoc.so"));
    procs = host.Bind<qdrv::focus::TProcs>();
  }
  testsupport::CPrivateSettings settings;
  CFakeAlpaca fake;
  qdrvtest::CTestHost host;
  qdrv::focus::TProcs procs;
};

// The chosen name survives a start of the plug-in up to its full length; a
// longer stored value reads as none, never as a cut name.
TEST(BridgeNames, TheChosenNameSurvivesTheNextStartAtFullLength) {
  testsupport::CPrivateSettings settings;
  struct TCase {
    size_t length;
    bool kept;
  } const cases[] = {{1, true}, {1022, true}, {1023, true}, {1024, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name(c.length, 'x');
    for (size_t i = 0; i < name.size(); ++i) name[i] = char('a' + i % 26);
    bridgeplug::WriteName("Focuser", name.c_str());
    qdrvtest::CTestHost host;
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/bridgefoc.so"));
    host.Unload();  // writes back what it read at the start
    char read[bridgeplug::NameHigh + 1];
    std::memset(read, '#', sizeof read);
    bridgeplug::ReadName("Focuser", read);
    ASSERT_NE(std::memchr(read, 0, sizeof read), nullptr);
    EXPECT_EQ(std::string(read), c.kept ? name : std::string());
  }
}

TEST_F(BridgeFocuser, ConnectsReadsStateAndMoves) {
  EXPECT_EQ(procs.Create(2), qdrv::NoHandle);
  qdrv::THandle h = procs.Create(1);
  ASSERT_EQ(h, 1u);
  procs.RegisterNotifyHWND(h, host.Window());
  EXPECT_EQ(procs.InitGetState(h), 1);
  EXPECT_TRUE(host.PumpFor(qdrv::WmFocuserState, 1000));

  qfocusdrv::TFocuserState state{};
  ASSERT_EQ(procs.GetState(h, &state), 1);
  EXPECT_EQ(state.Position, 5000);
  EXPECT_FLOAT_EQ(state.Temperature, 3.25f);
  EXPECT_EQ(state.Flag, 0u);   // compensation off
  EXPECT_EQ(state.Flag2, 1);   // available
  EXPECT_EQ(state.Moving, 0);

  EXPECT_EQ(procs.SetTempCompensation(h, 5), 1);
  ASSERT_EQ(procs.GetState(h, &state), 1);
  EXPECT_EQ(state.Flag, 1u);
  EXPECT_EQ(procs.SetTempCompensation(h, 0), 1);
  ASSERT_EQ(procs.GetState(h, &state), 1);
  EXPECT_EQ(state.Flag, 0u);

  EXPECT_EQ(procs.Move(h, 250), 1);
  ASSERT_EQ(procs.GetState(h, &state), 1);
  EXPECT_EQ(state.Position, 5250);
  EXPECT_EQ(procs.Stop(h), 1);

  int32_t step = 0;
  EXPECT_EQ(procs.GetInteger(h, qdrv::focus::IntStepMicrometres, &step), 1);
  EXPECT_EQ(step, 5);
  char text[64];
  EXPECT_EQ(procs.GetString(h, 0, 63, text), 1);
  EXPECT_STREQ(text, "ASCOM Fake Focuser");
  procs.Release(h);
  EXPECT_EQ(procs.GetString(h, 0, 19, text), 1);
  EXPECT_STREQ(text, "ASCOM Focuser Drive");
}

TEST(BridgeWorker, WaitsAreBoundedAndLateAnswersDropped) {
  bridgeplug::CWorker worker;
  worker.Start();
  int r = 0;
  EXPECT_TRUE(worker.Call<int>([] { return 7; }, &r, 1000));
  EXPECT_EQ(r, 7);

  auto release = std::make_shared<std::atomic<bool>>(false);
  auto t = Clock::now();
  r = 0;
  EXPECT_FALSE(worker.Call<int>([release] {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 9;
  }, &r, 200));
  EXPECT_LT(Ms(t), 1000);
  EXPECT_EQ(r, 0);
  // The next call waits behind the hung one, bounded too.
  EXPECT_FALSE(worker.Call<int>([] { return 1; }, &r, 100));
  *release = true;
  EXPECT_TRUE(worker.Call<int>([] { return 3; }, &r, 1000));
  EXPECT_EQ(r, 3);
  EXPECT_TRUE(worker.Stop(1000));
  EXPECT_FALSE(worker.Call<int>([] { return 1; }, &r, 100));
}

TEST(BridgeWorker, StopIsBoundedUnderAHungCall) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    bridgeplug::CWorker worker;
    worker.Start();
    int r = 0;
    worker.Call<int>([release] {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 1;
    }, &r, 50);
    auto t = Clock::now();
    EXPECT_FALSE(worker.Stop(300));
    EXPECT_LT(Ms(t), 1500);
  }
  *release = true;  // the detached worker ends on its own
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
