// Gradient removal of a 4096 x 4096 16-bit frame on all threads, as a ratio
// to memcpy of the frame's 32 MB in the same run (the target is within 4x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qimg/pixels.h"
#include "qtool/gradient.h"

namespace {

constexpr int kSide = 4096;

template <class F>
double Fastest(F f, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void GradientRemoval(benchmark::State& state) {
  qimg::CPixels in, out;
  in.ClearData(kSide, kSide, 2);
  out.ClearData(kSide, kSide, 2);
  auto* d = static_cast<uint16_t*>(in.Data);
  uint32_t s = 5;
  for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
    s = s * 1664525u + 1013904223u;
    d[i] = uint16_t(1000 + (s >> 20));
  }
  const double c[10] = {-1e-3, 2e-4, 3e-4, -5e-4, 1e-3, -2e-3, 4e-4, -0.01, 0.005, -0.02};
  const size_t bytes = size_t(kSide) * kSide * 2;
  std::vector<uint8_t> copy(bytes);
  for (auto _ : state) {
    const double mem = Fastest([&] { std::memcpy(copy.data(), in.Data, bytes); });
    state.counters["removal_x_memcpy"] = Fastest([&] { qtool::SubtractSurface(&in, &out, c); }) / mem;
  }
}

}  // namespace

BENCHMARK(GradientRemoval)->Iterations(1)->Unit(benchmark::kMillisecond);
