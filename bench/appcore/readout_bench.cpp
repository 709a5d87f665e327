// A 9600 x 6422 16-bit read-out through the camera wrapper (the worker asks
// the rig camera, which fills by memset, then the completion copies into the
// caller's buffer) against memset + memcpy of the same bytes in the same run.
// Target: ratio at most 1.3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/camdrv.h"
#include "views/view.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

constexpr uint32_t kWidth = 9600, kDepth = 6422;

class CWaiter : public view::CEventHandler {
 public:
  int done = 0;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evRequest && e->code == qcamdrv::cmRequestDone) ++done;
  }
};

std::string RigPath() {
  char p[4096];
  DWORD n = GetModuleFileNameA(nullptr, p, sizeof p);
  std::string s(p, n);
  return s.substr(0, s.rfind('/')) + "/rigcam.so";
}

void ReadOutThroughTheWrapper(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
  HMODULE m = LoadLibraryA(RigPath().c_str());
  if (!m) {
    state.SkipWithError("rigcam.so is not built beside the benchmark");
    return;
  }
  auto set = GetProcAddressAs<void (*)(const char*, long long)>(m, "RigSet");
  set("width", kWidth);
  set("depth", kDepth);
  set("fill", 0x42);
  auto* d = new qcamdrv::CDriver;
  if (!d->Init(m, 1, 1, "1")) {
    state.SkipWithError("the rig camera did not open");
    return;
  }
  CWaiter waiter;
  const size_t bytes = size_t(kWidth) * kDepth * 2;
  std::vector<uint8_t> out(bytes), src(bytes), dst(bytes);
  auto readOut = [&] {
    int before = waiter.done;
    d->ReadImage(&waiter, 1, uint32_t(bytes), out.data());
    while (waiter.done == before) {
      view::ProcessPending();
      std::this_thread::yield();
    }
  };
  readOut();  // the wrapper's buffer is sized once
  auto fastest = [](auto f) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      f();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  };
  for (auto _ : state) {
    const double ref = fastest([&] {
      memset(src.data(), 0x42, bytes);
      memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
    });
    const double wrapper = fastest(readOut);
    state.counters["ratio_to_memset_memcpy"] = wrapper / ref;
  }
  d->Done();
  delete d;
  FreeLibrary(m);
}

BENCHMARK(ReadOutThroughTheWrapper)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
