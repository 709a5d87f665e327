// Marvo frame assembly of a 9600 x 6422 frame: the high/low-gain combine and
// 2 x 2 binning on one thread and on all, beside memcpy of the same bytes.
// Compare the bytes/s columns within one run.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <vector>

#include "frame.h"

namespace {

constexpr int W = 9600, H = 6422;

const std::vector<uint16_t>& Source() {
  static std::vector<uint16_t> s = [] {
    std::vector<uint16_t> v(size_t(W) * H * 2);
    for (size_t i = 0; i < v.size(); i++) v[i] = uint16_t(i * 2654435761u >> 18);
    return v;
  }();
  return s;
}

int Threads(const benchmark::State& state) { return state.range(0) ? omp_get_num_procs() : 1; }

void Memcpy(benchmark::State& state) {
  const auto& src = Source();
  std::vector<uint16_t> dst(size_t(W) * H);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), dst.size() * 2);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()) * 2);
}

void Combine(benchmark::State& state) {
  const auto& src = Source();
  std::vector<uint16_t> dst(size_t(W) * H);
  omp_set_num_threads(Threads(state));
  for (auto _ : state) {
    camusb2c::CombineWordsToWordCropI(src.data(), dst.data(), W, H, 0, 0, W, H, 3600, 21703, -1899);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()) * 2);
}

void Bin2x2(benchmark::State& state) {
  const auto& src = Source();
  std::vector<uint16_t> dst(size_t(W / 2) * (H / 2));
  omp_set_num_threads(Threads(state));
  for (auto _ : state) {
    camusb2c::FlattenBinIY(src.data(), dst.data(), W, H, 2, 2, 0, 0, W / 2, H / 2, 0, 1, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(W) * H * 2);
}

}  // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(Combine)->Arg(0)->Arg(1)->ArgName("all_threads")->Unit(benchmark::kMillisecond);
BENCHMARK(Bin2x2)->Arg(0)->Arg(1)->ArgName("all_threads")->Unit(benchmark::kMillisecond);
