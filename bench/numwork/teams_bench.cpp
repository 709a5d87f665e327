// Thread teams on a busy machine: the 5 x 5 median and star detection of a
// 4096 x 4096 16-bit frame on 1, 2, 4 and 8 threads, with our fixed teams
// and, interleaved in the same run, with libgomp's dynamic teams (which the
// program used to turn on). "load15" is the 15-minute load average of the
// run: dynamic teams shrink to the processors less that, fixed ones keep
// their size, so "dynamic_x_fixed" shows what the load took away.
// Goal: with load15 above "cpus", the fixed figures within 10% of an idle
// run's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_load.h"
#include "numwork/detect.h"
#include "numwork/median.h"

namespace {

constexpr int kW = 4096, kH = 4096;

const std::vector<uint16_t>& Field() {
  static const std::vector<uint16_t> px = [] {
    std::vector<uint16_t> v((size_t)kW * kH);
    uint32_t s = 4242;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    for (auto& p : v) p = (uint16_t)(1000 + (next() >> 26));
    for (int i = 0; i < 3000; ++i) {
      const int cx = 8 + (int)((next() >> 8) % (kW - 16)), cy = 8 + (int)((next() >> 8) % (kH - 16));
      const double amp = 300 + (next() >> 16) % 20000;
      for (int y = cy - 5; y <= cy + 5; ++y)
        for (int x = cx - 5; x <= cx + 5; ++x) {
          const double d2 = double((x - cx) * (x - cx) + (y - cy) * (y - cy));
          const double value = v[(size_t)y * kW + x] + amp * std::exp(-d2 / 3.0);
          v[(size_t)y * kW + x] = (uint16_t)std::min(value, 65535.0);
        }
    }
    return v;
  }();
  return px;
}

void Count(void* ctx, int, int, double, double, double, uint32_t) { ++*static_cast<int*>(ctx); }

void TeamsMedian5x5(benchmark::State& state) {
  const std::vector<uint16_t>& src = Field();
  std::vector<uint16_t> dst(src.size());
  tavo_bench::FixedAgainstDynamicTeams(state, [&] {
    numwork::Median(nullptr, nullptr, (void*)src.data(), dst.data(), kW, kH, 2, 0, 0, 2, 0, 1000, 0, 0);
    benchmark::ClobberMemory();
  });
}

void TeamsDetection(benchmark::State& state) {
  const std::vector<uint16_t>& src = Field();
  std::vector<unsigned> mask(((size_t)kW * kH + 31) / 32);
  tavo_bench::FixedAgainstDynamicTeams(state, [&] {
    std::fill(mask.begin(), mask.end(), 0u);
    int stars = 0;
    numwork::FindStars(5, 3.0, 2, 1032, (void*)src.data(), kW, kH, 2, mask.data(), &stars, Count);
    benchmark::DoNotOptimize(stars);
  });
}

}  // namespace

BENCHMARK(TeamsMedian5x5)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TeamsDetection)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
