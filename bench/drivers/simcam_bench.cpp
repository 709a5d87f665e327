// The simulated camera's read-out of a 4096 x 4096 frame as the host calls
// it (GetImage through the plug-in interface), at the largest read-out speed
// the ini takes: the simulated read-out wait of 4 ms is in the time. On the
// team of the CPU set and on one thread. Goal: frame_ms <= 100.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"

namespace {

constexpr int kSide = 4096;

void SimulatedCameraFrame(benchmark::State& state) {
  qdrvtest::CTempFolder dir{"tavo_bench_simcam"};
  qdrvtest::CTestHost host;
  if (!qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/simcam.so", dir.File("simcam.so")) ||
      !qdrvtest::WriteFile(dir.File("simcam.ini"),
                           "[driver]\ncameras=1\n[camera0]\nid=0\nname=Bench\nwidth=4096\n"
                           "depth=4096\nspeed=4000000000\n") ||
      !host.Load(dir.File("simcam.so"))) {
    state.SkipWithError("simcam.so is not beside the program");
    return;
  }
  auto cam = host.Bind<qdrv::cam::TProcs>();
  cam.Enumerate([](uint32_t) {});
  const qdrv::THandle h = cam.Initialize(0);
  std::vector<uint16_t> px(size_t(kSide) * kSide);
  const int team = omp_get_max_threads();
  auto frame = [&](int threads) {
    omp_set_num_threads(threads);
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!cam.GetImage(h, 0, 0, kSide, kSide, uint32_t(px.size() * 2), px.data())) return -1.0;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  };
  for (auto _ : state) {
    state.counters["frame_ms"] = frame(team) * 1e3;
    state.counters["frame_1t_ms"] = frame(1) * 1e3;
  }
  omp_set_num_threads(team);
  state.counters["threads"] = team;
  state.counters["side"] = kSide;
}

}  // namespace

BENCHMARK(SimulatedCameraFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
