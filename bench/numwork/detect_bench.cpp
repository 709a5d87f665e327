// Threshold star detectors on a 4096 x 4096 16-bit star field: the parallel
// detector on 1, 2 and 4 threads against the single-thread detector in the
// same run ("vs_1C" is the speed-up).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numwork/detect.h"

namespace {

// Times two star detectors on one synthetic star field and reports their speed relative to each
// other. The field is built on first use from a fixed seed and then shared, so each run searches
// the same pixels. A run gets its own zeroed mask, and a callback counts the stars found. The
// single-thread reference is also measured once and kept for later benchmarks in the process.
constexpr int kW = 4096, kH = 4096, kR = 5;

struct Field {
  std::vector<uint16_t> px;
  Field() : px((size_t)kW * kH) {
    uint32_t s = 777;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    for (auto& v : px) v = (uint16_t)(1000 + (next() >> 26));  // noise 0..63
    for (int i = 0; i < 4000; ++i) {
      // The centre stays between 8 and just under 4088, so the 13 x 13 box around it covers at
      // most 2 to 4093 and never leaves the frame.
      const double cx = 8 + (next() >> 8) % (kW - 16) + (next() >> 24) / 256.0;
      const double cy = 8 + (next() >> 8) % (kH - 16) + (next() >> 24) / 256.0;
      const double amp = 200 + (next() >> 16) % 30000, sig = 0.8 + (next() >> 24) / 200.0;
      for (int y = (int)cy - 6; y <= (int)cy + 6; ++y)
        for (int x = (int)cx - 6; x <= (int)cx + 6; ++x) {
          const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          const double v = px[(size_t)y * kW + x] + amp * std::exp(-d2 / (2 * sig * sig));
          // Stars can overlap and add up past 16 bits, so the sum is capped before the cast.
          px[(size_t)y * kW + x] = (uint16_t)std::min(v, 65535.0);
        }
    }
  }
};

Field& Data() {
  static Field f;
  return f;
}

void Count(void* ctx, int, int, double, double, double, uint32_t) { ++*static_cast<int*>(ctx); }

// The benchmark program does not link the OpenMP runtime itself; the library
// has loaded it.
void SetThreads(int n) {
  using Fn = void (*)(int);
  static Fn dyn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
  static Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  // With dynamic adjustment on, the runtime may form a smaller team than asked for, so it goes off
  // first.
  if (dyn) dyn(0);
  if (fn) fn(n);
}

int MaxThreads() {
  using Fn = int (*)();
  static Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  return fn ? fn() : 1;
}

double RunOnce(bool parallel, int* stars) {
  Field& f = Data();
  // One bit per pixel, rounded up to whole 32-bit words. It is allocated before the clock starts,
  // so clearing it is not timed.
  std::vector<unsigned> mask(((size_t)kW * kH + 31) / 32, 0);
  const auto t0 = std::chrono::steady_clock::now();
  (parallel ? numwork::FindStars : numwork::FindStars1C)(kR, 3.0, 2, 1032, f.px.data(), kW, kH, 2,
                                                         mask.data(), stars, Count);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double SerialSeconds() {
  static double s = [] {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      int n = 0;
      best = std::min(best, RunOnce(false, &n));
    }
    return best;
  }();
  return s;
}

void BM_FindStars1C(benchmark::State& state) {
  int stars = 0;
  double total = 0;
  for (auto _ : state) {
    // The callback only adds to the counter, so without this reset the count would grow with each
    // iteration.
    stars = 0;
    total += RunOnce(false, &stars);
  }
  state.counters["stars"] = stars;
  state.counters["vs_1C"] = SerialSeconds() / (total / state.iterations());
}

void BM_FindStars(benchmark::State& state) {
  const double ref = SerialSeconds();
  // Read before the change, so that the thread count can be put back after the loop.
  const int saved = MaxThreads();
  SetThreads((int)state.range(0));
  int stars = 0;
  double total = 0;
  for (auto _ : state) {
    stars = 0;
    total += RunOnce(true, &stars);
  }
  SetThreads(saved);
  state.counters["stars"] = stars;
  // Best serial time over mean parallel time: 0.8 s against 2.4 s in 6 iterations gives 0.8 / 0.4
  // = 2.
  state.counters["vs_1C"] = ref / (total / state.iterations());
}

}  // namespace

BENCHMARK(BM_FindStars1C)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindStars)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
