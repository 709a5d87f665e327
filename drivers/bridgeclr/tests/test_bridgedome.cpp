// The dome bridge plug-in, loaded as the host loads it, on the fake Alpaca dome.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "bridgeclr/plugin.h"
#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"

namespace {

using bridgetest::CFakeAlpaca;

uint32_t enumerated = 0;
void Found(uint32_t id) { enumerated = id; }

class BridgeDome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    bridgeplug::WriteName("Dome", fake.Address("dome").c_str());
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/bridgedome.so"));
    procs = host.Bind<qdrv::dome::TProcs>();
  }
  testsupport::CPrivateSettings settings;
  CFakeAlpaca fake;
  qdrvtest::CTestHost host;
  qdrv::dome::TProcs procs;

  // Pumps until cond holds (at most 3 s), as a window that asks again.
  bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 60; i++) {
      if (cond()) return true;
      host.Pump(50);
    }
    return false;
  }
};

TEST_F(BridgeDome, ConnectsReportsAndCommands) {
  procs.Enumerate(Found);
  EXPECT_EQ(enumerated, 1u);
  EXPECT_EQ(procs.Create(2), qdrv::NoHandle);
  qdrv::THandle h = procs.Create(1);
  ASSERT_EQ(h, 1u);
  procs.RegisterNotifyHWND(h, host.Window());
  // Connecting again with the window known posts connected, then the state.
  ASSERT_EQ(procs.Create(1), 1u);
  ASSERT_TRUE(host.PumpFor(qdrv::WmDomeState, 3000));
  ASSERT_GE(host.Messages().size(), 2u);
  EXPECT_EQ(host.Messages()[host.Messages().size() - 2].message, qdrv::WmDomeConnected);
  EXPECT_EQ(host.Messages().back().message, qdrv::WmDomeState);

  // A read that has no answer yet is asked again, as the window does.
  char text[64];
  ASSERT_TRUE(Eventually([&] { return procs.GetString(h, 0, 63, text) == 1; }));
  EXPECT_STREQ(text, "ASCOM Fake Dome");
  float azimuth = 0;
  ASSERT_TRUE(Eventually([&] { return procs.GetFloat(h, qdrv::dome::FloatAzimuth, &azimuth) == 1; }));
  EXPECT_FLOAT_EQ(azimuth, 123.5f);

  procs.SlewToAzimuth(h, 200.25f);
  procs.OpenShutter(h);
  uint8_t open = 0;
  EXPECT_TRUE(Eventually([&] { return procs.GetBoolean(h, qdrv::dome::BoolShutterOpen, &open) == 1 && open == 1; }));
  host.ClearMessages();
  procs.FindHome(h);
  EXPECT_TRUE(host.PumpFor(qdrv::WmDomeState, 3000));
  host.Pump(50);
  EXPECT_EQ(host.Count(qdrv::WmDomeState), 1u);
  std::string log;
  EXPECT_TRUE(Eventually([&] { return (log = fake.Requests()).find("/api/v1/dome/0/findhome") != std::string::npos; }));
  EXPECT_NE(log.find("\"Azimuth\": \"200.250000\""), std::string::npos);
  procs.Release(h);
}

// A silent dome: the calls return at once, and the dome is reported
// disconnected when its request times out (the Alpaca transfer time-out).
TEST_F(BridgeDome, ASilentDomeIsDisconnectedWithinTheTimeOut) {
  qdrv::THandle h = procs.Create(1);
  procs.RegisterNotifyHWND(h, host.Window());
  ASSERT_TRUE(host.PumpFor(qdrv::WmDomeState, 3000));
  fake.Config(R"({"stall": {"dome/0/azimuth": 3600, "dome/0/shutterstatus": 3600}})");
  host.ClearMessages();
  const auto start = std::chrono::steady_clock::now();
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  long lostAt = -1;
  while (ms() < 12500 && lostAt < 0) {
    float azimuth = 0;
    procs.GetFloat(h, qdrv::dome::FloatAzimuth, &azimuth);
    uint8_t open = 0;
    procs.GetBoolean(h, qdrv::dome::BoolShutterOpen, &open);
    host.Pump(100);
    if (host.Count(qdrv::WmDomeDisconnected)) lostAt = ms();
  }
  EXPECT_GE(lostAt, 9000);
  EXPECT_LE(lostAt, 12000);
  uint8_t connected = 1;
  EXPECT_EQ(procs.GetBoolean(h, 0, &connected), 0);
  host.Pump(200);
  EXPECT_EQ(host.Count(qdrv::WmDomeDisconnected), 1u);
  procs.Release(h);
}

TEST_F(BridgeDome, UnreachableDomeStillGetsAHandle) {
  fake.Config(R"({"errors": {"dome/0/connected": 1031}})");
  qdrv::THandle h = procs.Create(1);
  EXPECT_EQ(h, 1u);
  procs.RegisterNotifyHWND(h, host.Window());
  host.Pump(50);
  EXPECT_TRUE(host.Messages().empty());
  uint8_t connected = 1;
  EXPECT_EQ(procs.GetBoolean(h, 0, &connected), 0);
  procs.Release(h);
  // Unbound, the description is the plug-in's own.
  char text[32];
  EXPECT_EQ(procs.GetString(h, 0, 31, text), 1);
  EXPECT_STREQ(text, "ASCOM Dome Driver");
}

}  // namespace
