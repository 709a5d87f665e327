// The photometry job's workers over 40 frames of 2048 x 2048 with 500 stars,
// as the job deals them: one batch per core against a single batch, in one
// run (target: speed-up at least 0.7 x min(cores, frames)).
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <ctime>
#include <thread>
#include <vector>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/photometry.h"
#include "shell/batches.h"
#include "numwork/team.h"
#include "win/sync.h"

namespace {

constexpr int kSide = 2048, kFrames = 40, kStars = 500;

qimg::CPixels* MakeFrame(uint32_t seed) {
  auto* p = new qimg::CPixels;
  p->Init(kSide, kSide, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 8);
  for (size_t i = 0; i < size_t(kSide) * kSide; ++i) d[i] = uint16_t(500 + noise(rng));
  std::mt19937 place(7);  // the same field in every frame
  std::uniform_real_distribution<double> pos(60, kSide - 60), amp(800, 20000);
  for (int s = 0; s < kStars; ++s) {
    const double cx = pos(place), cy = pos(place), a = amp(place);
    for (int y = int(cy) - 8; y <= int(cy) + 8; ++y)
      for (int x = int(cx) - 8; x <= int(cx) + 8; ++x) {
        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = d[size_t(y) * kSide + x] + a * std::exp(-r2 / 3.2);
        d[size_t(y) * kSide + x] = uint16_t(std::min(65000.0, v));
      }
  }
  p->CalculateNewProperties();
  p->FindStars(5, 3.0, 3, true, true, false);
  return p;
}

struct TTimedBatch {
  qtool::TBackgroundBatch batch;
  double seconds = 0;  // the worker's own run, start to end
  double cpu = 0;      // the processor time it got in that run
};

double ThreadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

DWORD TimedWorker(LPVOID param) {
  auto* t = static_cast<TTimedBatch*>(param);
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCPU();
  const DWORD r = qpmtool::PhotometryWorker(&t->batch);
  t->cpu = ThreadCPU() - c0;
  t->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

// The frames dealt round-robin over n batches and measured on n threads.
// spread: the slowest batch over the fastest in wall time; cpuSpread the same
// in processor time (1: the work is balanced); onCPU the least share of its
// run a worker had a processor (below 1: it waited, for a lock or a core).
double Measure(std::vector<qimg::CPixels*>& frames, uint32_t n, double* spread = nullptr,
               double* cpuSpread = nullptr, double* onCPU = nullptr) {
  for (qimg::CPixels* p : frames) {
    delete p->Photometry;
    p->Photometry = nullptr;
    p->StarMaskRefined = false;
  }
  std::vector<std::vector<qimg::CPixels*>> parts(n);
  for (size_t i = 0; i < frames.size(); ++i) parts[i % n].push_back(frames[i]);
  std::vector<TTimedBatch> batches(n);
  for (uint32_t b = 0; b < n; ++b)
    batches[b].batch = {parts[b].data(), nullptr, uint32_t(parts[b].size()), nullptr, 0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<HANDLE> threads;
  for (auto& b : batches) threads.push_back(CreateThread(nullptr, 0, TimedWorker, &b, 0, nullptr));
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (spread && cpuSpread && onCPU) {
    double lo = 1e30, hi = 0, clo = 1e30, chi = 0, share = 1e30;
    for (const TTimedBatch& b : batches) {
      lo = std::min(lo, b.seconds), hi = std::max(hi, b.seconds);
      clo = std::min(clo, b.cpu), chi = std::max(chi, b.cpu);
      if (b.seconds > 0) share = std::min(share, b.cpu / b.seconds);
    }
    *spread = lo > 0 ? hi / lo : 0;
    *cpuSpread = clo > 0 ? chi / clo : 0;
    *onCPU = share;
  }
  return wall;
}

void PhotometryJobThreads(benchmark::State& state) {
  if (!appcore::PTAVO) appcore::PTAVO = new appcore::CTAVO;  // the settings the measurement reads
  std::vector<qimg::CPixels*> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(MakeFrame(uint32_t(i + 1)));
  // The workers the CPU set allows, as the program sizes them.
  const uint32_t cores = uint32_t(numwork::CpuSetSize());
  const uint32_t n = std::min<uint32_t>(cores, kFrames);
  double one = 0, all = 0, spread = 0, cpuSpread = 0, onCPU = 0, load = 0;
  for (auto _ : state) {
    one = Measure(frames, 1);
    all = Measure(frames, n, &spread, &cpuSpread, &onCPU);
  }
  // Other processes take cores from the threaded run: say how busy the machine was.
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  state.counters["batch_spread"] = spread;
  state.counters["batch_cpu_spread"] = cpuSpread;
  state.counters["least_on_cpu"] = onCPU;
  state.counters["load_average"] = load;
  state.counters["one_thread_s"] = one;
  state.counters["all_threads_s"] = all;
  state.counters["speedup"] = one / all;
  state.counters["target_speedup"] = 0.7 * n;
  state.counters["workers"] = n;
  state.counters["frames"] = kFrames;
  for (qimg::CPixels* p : frames) delete p;
}
BENCHMARK(PhotometryJobThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
