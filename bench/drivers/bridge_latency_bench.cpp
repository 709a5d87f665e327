// The longest call the window makes on the focuser, dome and telescope bridge
// plug-ins while the fake Alpaca device is silent, slow (9 s answers) or keeps
// moving: every call should return within 100 ms (longest_ms); release_ms is
// Release at the end of that run. BM_BridgeRelease times Release while the
// worker is inside a request to a silent, slow or vanished device (within
// 100 ms too).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bridgeclr/plugin.h"
#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"
#include "openplugin.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The device's plug-in, its registry value, the fake's device type and the
// fake's configuration for each misbehaviour.
struct TDevice {
  const char* plugin;
  const char* value;
  const char* type;
  const char* modes[3];  // silent, slow, moving: the fake's configuration
};

const TDevice devices[] = {
    {"bridgefoc.so", "Focuser", "focuser",
     {R"({"stall": {"focuser/0/position": 3600, "focuser/0/absolute": 3600}})",
      R"({"stall": {"focuser/0/position": 9}})", R"({"state": {"focuser/0/ismoving": true}})"}},
    {"bridgedome.so", "Dome", "dome",
     {R"({"stall": {"dome/0/azimuth": 3600, "dome/0/shutterstatus": 3600}})", R"({"stall": {"dome/0/azimuth": 9}})",
      R"({"state": {"dome/0/slewing": true}})"}},
    {"bridgetel.so", "Telescope", "telescope",
     {R"({"stall": {"telescope/0/rightascension": 3600}})", R"({"stall": {"telescope/0/rightascension": 9}})",
      R"({"state": {"telescope/0/slewing": true}})"}},
};
const char* modeNames[3] = {"silent", "slow", "moving"};
const int modeMs[3] = {11000, 11000, 3000};

// One round of what the device's window calls, each call timed into longest.
void Round(const TDevice& d, qdrvtest::CTestHost& host, qdrv::THandle h, int round, double* longest) {
  auto timed = [&](const std::function<void()>& call) {
    auto t = Clock::now();
    call();
    *longest = std::max(*longest, Ms(t));
  };
  const std::string type = d.type;
  if (type == "focuser") {
    auto p = host.Bind<qdrv::focus::TProcs>();
    qfocusdrv::TFocuserState s{};
    uint8_t b = 0;
    if (round % 10 == 5) timed([&] { p.Move(h, 10); });
    timed([&] { p.GetState(h, &s); });
    timed([&] { p.InitGetState(h); });
    timed([&] { p.GetBoolean(h, 0, &b); });
  } else if (type == "dome") {
    auto p = host.Bind<qdrv::dome::TProcs>();
    float az = 0;
    uint8_t b = 0;
    if (round % 10 == 5) timed([&] { p.SlewToAzimuth(h, 100.0f + float(round % 7)); });
    timed([&] { p.GetFloat(h, qdrv::dome::FloatAzimuth, &az); });
    timed([&] { p.GetBoolean(h, qdrv::dome::BoolShutterOpen, &b); });
  } else {
    auto p = host.Bind<qdrv::tel::TProcs>();
    qteldrv::CTelescopeState s;
    double ra = 0, dec = 0;
    if (round % 10 == 5) timed([&] { p.GoTo(h, 1.0, 0.5); });
    timed([&] { p.GetState(h, &s); });
    timed([&] { p.InitGetState(h); });
    timed([&] { p.GetRADec(h, &ra, &dec); });
  }
}

// The plug-in's device made and started against the fake server; false when
// the plug-in does not load.
bool Connect(const TDevice& d, bridgetest::CFakeAlpaca& fake, qdrvtest::CTestHost& host, qdrv::THandle* device) {
  *device = bridgetest::OpenPlugin(host, d.plugin, d.value, fake.Address(d.type));
  return *device != qdrv::NoHandle;
}

void BM_BridgeWindowCalls(benchmark::State& state) {
  const TDevice& d = devices[state.range(0)];
  const int mode = int(state.range(1));
  testsupport::CPrivateSettings settings;
  double longest = 0, release = 0;
  for (auto _ : state) {
    bridgetest::CFakeAlpaca fake;
    qdrvtest::CTestHost host;
    qdrv::THandle h = 0;
    if (!Connect(d, fake, host, &h)) {
      state.SkipWithError("the plug-in did not load");
      return;
    }
    auto free = reinterpret_cast<void (*)(qdrv::THandle)>(host.Proc("Release"));
    host.Pump(1000);  // connected, first state in
    fake.Config(d.modes[mode]);
    const auto start = Clock::now();
    for (int round = 0; Ms(start) < modeMs[mode]; round++) {
      Round(d, host, h, round, &longest);
      host.Pump(50);
    }
    auto t = Clock::now();
    free(h);
    release = Ms(t);
  }
  state.counters["longest_ms"] = longest;
  state.counters["release_ms"] = release;
  state.SetLabel(std::string(d.type) + " " + modeNames[mode]);
}
BENCHMARK(BM_BridgeWindowCalls)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Release while the state read the window asked for hangs on the device: the
// device silent, slow (9 s) or gone (killed while it was asked).
void BM_BridgeRelease(benchmark::State& state) {
  const TDevice& d = devices[state.range(0)];
  const int mode = int(state.range(1));
  const char* names[] = {"silent", "slow", "vanished"};
  testsupport::CPrivateSettings settings;
  double release = 0;
  for (auto _ : state) {
    bridgetest::CFakeAlpaca fake;
    qdrvtest::CTestHost host;
    qdrv::THandle h = 0;
    if (!Connect(d, fake, host, &h)) {
      state.SkipWithError("the plug-in did not load");
      return;
    }
    auto free = reinterpret_cast<void (*)(qdrv::THandle)>(host.Proc("Release"));
    host.Pump(1000);
    fake.Config(d.modes[mode == 1 ? 1 : 0]);
    double ignored = 0;
    Round(d, host, h, 0, &ignored);  // the worker goes into the hung read
    host.Pump(300);
    if (mode == 2) fake.Vanish();
    auto t = Clock::now();
    free(h);
    release = Ms(t);
  }
  state.counters["release_ms"] = release;
  state.SetLabel(std::string(d.type) + " " + names[mode]);
}
BENCHMARK(BM_BridgeRelease)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
