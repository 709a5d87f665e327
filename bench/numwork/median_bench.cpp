// Median filter of a 4096 x 4096 16-bit frame; "s_per_MP" is the wall time
// per megapixel on the given number of threads.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <vector>

#include "numwork/median.h"

namespace {

constexpr int kW = 4096, kH = 4096;

// The benchmark program does not link the OpenMP runtime itself; the library
// has loaded it.
void SetThreads(int n) {
  static auto dyn = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
  static auto fn = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (dyn) dyn(0);
  if (fn) fn(n);
}

const std::vector<uint16_t>& Source() {
  static std::vector<uint16_t> f = [] {
    std::vector<uint16_t> v((size_t)kW * kH);
    uint32_t s = 99;
    for (size_t i = 0; i < v.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      // Smooth background, noise and sparse bright pixels.
      v[i] = (uint16_t)(1000 + (i % kW) / 8 + (s >> 26) + ((s & 0xFFF) == 0 ? 30000 : 0));
    }
    return v;
  }();
  return f;
}

void BM_Median(benchmark::State& state) {
  const std::vector<uint16_t>& src = Source();
  std::vector<uint16_t> dst(src.size());
  const int r = (int)state.range(0);
  SetThreads((int)state.range(1));
  for (auto _ : state) {
    numwork::Median(nullptr, nullptr, (void*)src.data(), dst.data(), kW, kH, 2, 0, 0, r, 0, 1000,
                    0, 0);
    benchmark::ClobberMemory();
  }
  state.counters["s_per_MP"] = benchmark::Counter(
      (double)kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Median)
    ->ArgsProduct({{2, 5, 10, 25}, {1, 8}})
    ->ArgNames({"r", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
