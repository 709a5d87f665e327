// The dome bridge plug-in, loaded as the host loads it, on the fake Alpaca dome.

#include <gtest/gtest.h>

#include <cstring>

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
  host.Pump(100);
  ASSERT_EQ(host.Messages().size(), 2u);
  EXPECT_EQ(host.Messages()[0].message, qdrv::WmDomeConnected);
  EXPECT_EQ(host.Messages()[1].message, qdrv::WmDomeState);

  char text[64];
  EXPECT_EQ(procs.GetString(h, 0, 63, text), 1);
  EXPECT_STREQ(text, "ASCOM Fake Dome");
  float azimuth = 0;
  EXPECT_EQ(procs.GetFloat(h, qdrv::dome::FloatAzimuth, &azimuth), 1);
  EXPECT_FLOAT_EQ(azimuth, 123.5f);

  procs.SlewToAzimuth(h, 200.25f);
  procs.OpenShutter(h);
  uint8_t open = 0;
  EXPECT_EQ(procs.GetBoolean(h, qdrv::dome::BoolShutterOpen, &open), 1);
  EXPECT_EQ(open, 1);
  host.ClearMessages();
  procs.FindHome(h);
  host.Pump(50);
  EXPECT_EQ(host.Count(qdrv::WmDomeState), 1u);
  std::string log = fake.Requests();
  EXPECT_NE(log.find("\"Azimuth\": \"200.250000\""), std::string::npos);
  EXPECT_NE(log.find("/api/v1/dome/0/findhome"), std::string::npos);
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
