// Median filter of a 4096 x 4096 16-bit frame; "s_per_MP" is the wall time
// per megapixel on all threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "numwork/median.h"

namespace {

constexpr int kW = 4096, kH = 4096;

void BM_Median(benchmark::State& state) {
  static std::vector<uint16_t> src = [] {
    std::vector<uint16_t> f((size_t)kW * kH);
    uint32_t s = 99;
    for (size_t i = 0; i < f.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      // Smooth background, noise and sparse bright pixels.
      f[i] = (uint16_t)(1000 + (i % kW) / 8 + (s >> 26) + ((s & 0xFFF) == 0 ? 30000 : 0));
    }
    return f;
  }();
  std::vector<uint16_t> dst(src.size());
  const int r = (int)state.range(0);
  for (auto _ : state) {
    numwork::Median(nullptr, nullptr, src.data(), dst.data(), kW, kH, 2, 0, 0, r, 0, 1000, 0, 0);
    benchmark::ClobberMemory();
  }
  state.counters["s_per_MP"] = benchmark::Counter(
      (double)kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Median)->Arg(2)->Arg(5)->Arg(10)->Arg(25)->UseRealTime()->Unit(benchmark::kMillisecond);
