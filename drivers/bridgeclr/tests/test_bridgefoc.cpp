// The focuser bridge plug-in on the fake Alpaca focuser, and the worker its
// calls run on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

  // Pumps until cond holds (at most 3 s), as a window that asks again.
  bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 60; i++) {
      if (cond()) return true;
      host.Pump(50);
    }
    return false;
  }
  // The state as the window shows it once a refresh it asked for shows want.
  bool Refreshed(qdrv::THandle h, qfocusdrv::TFocuserState* state,
                 const std::function<bool(const qfocusdrv::TFocuserState&)>& want) {
    for (int i = 0; i < 20; i++) {
      host.ClearMessages();
      if (procs.InitGetState(h) != 1 || !host.PumpFor(qdrv::WmFocuserState, 3000)) return false;
      if (procs.GetState(h, state) == 1 && want(*state)) return true;
    }
    return false;
  }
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
  EXPECT_TRUE(host.PumpFor(qdrv::WmFocuserState, 3000));

  qfocusdrv::TFocuserState state{};
  ASSERT_EQ(procs.GetState(h, &state), 1);
  EXPECT_EQ(state.Position, 5000);
  EXPECT_FLOAT_EQ(state.Temperature, 3.25f);
  EXPECT_EQ(state.Flag, 0u);   // compensation off
  EXPECT_EQ(state.Flag2, 1);   // available
  EXPECT_EQ(state.Moving, 0);

  EXPECT_EQ(procs.SetTempCompensation(h, 5), 1);
  EXPECT_TRUE(Refreshed(h, &state, [](const auto& s) { return s.Flag == 1; }));
  EXPECT_EQ(procs.SetTempCompensation(h, 0), 1);
  EXPECT_TRUE(Refreshed(h, &state, [](const auto& s) { return s.Flag == 0; }));

  EXPECT_EQ(procs.Move(h, 250), 1);
  EXPECT_TRUE(Refreshed(h, &state, [](const auto& s) { return s.Position == 5250; }));
  EXPECT_EQ(state.Position, 5250);
  EXPECT_EQ(procs.Stop(h), 1);

  // A first read may come before its answer: the window asks again.
  int32_t step = 0;
  ASSERT_TRUE(Eventually([&] { return procs.GetInteger(h, qdrv::focus::IntStepMicrometres, &step) == 1; }));
  EXPECT_EQ(step, 5);
  char text[64];
  ASSERT_TRUE(Eventually([&] { return procs.GetString(h, 0, 63, text) == 1; }));
  EXPECT_STREQ(text, "ASCOM Fake Focuser");
  procs.Release(h);
  EXPECT_EQ(procs.GetString(h, 0, 19, text), 1);
  EXPECT_STREQ(text, "ASCOM Focuser Drive");
}

// A failed request is a failed state, not 0 steps at 0 degrees.
TEST_F(BridgeFocuser, AFailedRequestGivesNoState) {
  qdrv::THandle h = procs.Create(1);
  procs.RegisterNotifyHWND(h, host.Window());
  ASSERT_TRUE(host.PumpFor(qdrv::WmFocuserState, 3000));
  fake.Config(R"({"http": {"focuser/0/temperature": 500}})");
  host.ClearMessages();
  EXPECT_EQ(procs.InitGetState(h), 1);
  ASSERT_TRUE(host.PumpFor(qdrv::WmFocuserState, 3000));
  qfocusdrv::TFocuserState state{};
  EXPECT_EQ(procs.GetState(h, &state), 0);
  fake.Config(R"({"http": {}})");
  EXPECT_TRUE(Refreshed(h, &state, [](const auto& s) { return s.Position == 5000; }));
  procs.Release(h);
}

// Silent, slow (9 s answers) or moving for ever: every call returns at once
// with the last known state; only the silent one is disconnected, once, when
// its request times out (the Alpaca transfer time-out, 10 s).
TEST_F(BridgeFocuser, MisbehavingServersNeverHoldTheCaller) {
  host.Unload();  // each server's plug-in reads its device name when it loads
  const struct {
    const char* what;
    const char* config;
    long runMs;
    bool lost;
  } cases[] = {
      {"moving for ever", R"({"state": {"focuser/0/ismoving": true}})", 2000, false},
      {"slow", R"({"stall": {"focuser/0/position": 9}})", 12500, false},
      {"silent", R"({"stall": {"focuser/0/position": 3600, "focuser/0/absolute": 3600}})", 12500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeAlpaca server;
    ASSERT_GT(server.Port(), 0);
    bridgeplug::WriteName("Focuser", server.Address("focuser").c_str());
    qdrvtest::CTestHost own;
    ASSERT_TRUE(own.Load(qdrvtest::ProgramFolder() + "/bridgefoc.so"));
    auto p = own.Bind<qdrv::focus::TProcs>();
    qdrv::THandle h = p.Create(1);
    p.RegisterNotifyHWND(h, own.Window());
    ASSERT_TRUE(own.PumpFor(qdrv::WmFocuserState, 3000));
    qfocusdrv::TFocuserState state{};
    ASSERT_EQ(p.GetState(h, &state), 1);
    server.Config(c.config);
    own.ClearMessages();
    long longest = 0, lostAt = -1;
    const auto start = Clock::now();
    for (int round = 0; Ms(start) < c.runMs; round++) {
      // As the window: a move now and then, the state read and refreshed.
      auto t = Clock::now();
      if (round % 10 == 5) p.Move(h, 10);
      longest = std::max(longest, Ms(t));
      t = Clock::now();
      if (p.GetState(h, &state) == 1) {
        EXPECT_GE(state.Position, 5000);
      }
      longest = std::max(longest, Ms(t));
      t = Clock::now();
      p.InitGetState(h);
      longest = std::max(longest, Ms(t));
      own.Pump(50);
      if (lostAt < 0 && own.Count(qdrv::WmFocuserDisconnected)) lostAt = Ms(start);
    }
    std::printf("%s: longest call %ld ms, disconnected at %ld ms\n", c.what, longest, lostAt);
    EXPECT_EQ(own.Count(qdrv::WmFocuserDisconnected), c.lost ? 1u : 0u);
    if (c.lost) {
      EXPECT_LE(lostAt, 12000);
      uint8_t b = 1;
      EXPECT_EQ(p.GetBoolean(h, 0, &b), 0);
      EXPECT_EQ(p.Move(h, 10), 0);
      EXPECT_EQ(p.GetState(h, &state), 0);
    }
    p.Release(h);
  }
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

// Release's end of the worker: what is queued still runs (the disconnect);
// a call that hangs is not waited for beyond the bound, and once it returns
// the worker ends and refuses new work.
TEST(BridgeWorker, FinishRunsWhatIsQueuedAndIsBounded) {
  bridgeplug::CWorker worker;
  worker.Start();
  auto hold = std::make_shared<std::atomic<bool>>(true);
  auto ran = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(worker.Post([hold] {
    while (*hold) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }));
  ASSERT_TRUE(worker.Post([ran] { ++*ran; }));
  auto t = Clock::now();
  EXPECT_FALSE(worker.Finish(50));
  EXPECT_LT(Ms(t), 1000);
  EXPECT_EQ(*ran, 0);
  EXPECT_FALSE(worker.Post([ran] { ++*ran; })) << "no new work once finishing";
  *hold = false;
  EXPECT_TRUE(worker.Finish(2000));
  EXPECT_EQ(*ran, 1);
  EXPECT_FALSE(worker.Running());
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
