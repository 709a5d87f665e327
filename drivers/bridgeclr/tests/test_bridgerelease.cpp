// Releasing a bridge plug-in while its worker is inside a request to a
// device that is silent, slow or gone: Release does not wait for the device,
// the worker ends with it (nothing of the plug-in stays loaded), and the
// device can be opened again.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "bridgeclr/plugin.h"
#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"
#include "openplugin.h"

namespace {

using bridgetest::CFakeAlpaca;
using Clock = std::chrono::steady_clock;

long Ms(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct TPlugin {
  const char* file;
  const char* value;  // registry value of the chosen device
  const char* type;
  const char* member;  // what a state read asks first
  UINT connected;      // posted when the device is connected
};
const TPlugin plugins[] = {
    {"bridgefoc.so", "Focuser", "focuser", "focuser/0/position", qdrv::WmFocuserConnected},
    {"bridgedome.so", "Dome", "dome", "dome/0/azimuth", qdrv::WmDomeConnected},
    {"bridgetel.so", "Telescope", "telescope", "telescope/0/rightascension", qdrv::WmMountConnected},
};

// Asks what the device's window asks: a state refresh (it runs on the worker).
void AskState(const TPlugin& p, qdrvtest::CTestHost& host, qdrv::THandle h) {
  const std::string type = p.type;
  if (type == "focuser") {
    host.Bind<qdrv::focus::TProcs>().InitGetState(h);
  } else if (type == "dome") {
    float az = 0;
    host.Bind<qdrv::dome::TProcs>().GetFloat(h, qdrv::dome::FloatAzimuth, &az);
  } else {
    host.Bind<qdrv::tel::TProcs>().InitGetState(h);
  }
}

// Loads the plug-in on the server's device and connects it.
qdrv::THandle Open(const TPlugin& p, qdrvtest::CTestHost& host, CFakeAlpaca& server) {
  return bridgetest::OpenPlugin(host, p.file, p.value, server.Address(p.type));
}

bool Loaded(const std::string& file) {
  void* m = dlopen((qdrvtest::ProgramFolder() + "/" + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (m) dlclose(m);
  return m != nullptr;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(BridgeRelease, NeverWaitsForTheDeviceAndLeavesNothingBehind) {
  testsupport::CPrivateSettings settings;
  enum EHow { Healthy, Silent, Slow, Vanished };
  const char* names[] = {"healthy", "silent", "slow (3 s)", "vanished"};
  for (const TPlugin& p : plugins) {
    for (EHow how : {Healthy, Silent, Slow, Vanished}) {
      SCOPED_TRACE(std::string(p.file) + ", " + names[how]);
      CFakeAlpaca server;
      ASSERT_GT(server.Port(), 0);
      long took = 0;
      {
        qdrvtest::CTestHost host;
        qdrv::THandle h = Open(p, host, server);
        ASSERT_NE(h, qdrv::NoHandle);
        ASSERT_TRUE(host.PumpFor(p.connected, 3000));
        host.Pump(1000);  // the first reads are in
        if (how != Healthy) {
          const int stall = how == Slow ? 3 : 3600;
          server.Config(std::string(R"({"stall": {")") + p.member + "\": " + std::to_string(stall) + "}}");
          AskState(p, host, h);
          host.Pump(300);  // the worker is inside the request
          if (how == Vanished) server.Vanish();
        }
        auto release = reinterpret_cast<void (*)(qdrv::THandle)>(host.Proc("Release"));
        const auto t = Clock::now();
        release(h);
        took = Ms(t);
        host.Unload();
      }
      std::printf("%s %s: Release %ld ms\n", p.file, names[how], took);
      EXPECT_LT(took, 1000);
      // The worker has ended: neither the plug-in nor the bridge is kept.
      EXPECT_FALSE(Loaded(p.file));
      EXPECT_FALSE(Loaded("bridgeclr.so"));
      if (how == Healthy) {
        EXPECT_EQ(Occurrences(server.Requests(), "\"Connected\": \"False\""), 1u) << "the disconnect went out";
      }
      if (how == Vanished) continue;
      // What was given up at Release does not hold the next connection.
      server.Config(R"({"stall": {}})");
      qdrvtest::CTestHost again;
      qdrv::THandle h = Open(p, again, server);
      ASSERT_NE(h, qdrv::NoHandle);
      EXPECT_TRUE(again.PumpFor(p.connected, 3000));
      reinterpret_cast<void (*)(qdrv::THandle)>(again.Proc("Release"))(h);
    }
  }
  // A late answer of the server (the slow one's) reaches nothing freed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
