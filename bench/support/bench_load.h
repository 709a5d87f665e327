// What a benchmark on a shared machine needs to state its conditions: the
// 15-minute load average (libgomp's dynamic teams size themselves by it)
// beside the processor count, as counters of the run. Included once per
// benchmark program, it also makes waiting threads passive, as the main
// program does.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavo_bench {

inline double LoadAverage15() {
  double one = 0, five = 0, fifteen = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3) fifteen = -1;
    std::fclose(f);
  }
  return fifteen;
}

inline void ReportLoad(benchmark::State& state) {
  state.counters["load15"] = LoadAverage15();
  state.counters["cpus"] = double(std::thread::hardware_concurrency());
}

// Best of runs wall times of f, in seconds.
template <class F>
double Best(F&& f, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// The operation on a team of state.range(0) threads, fixed (dynamic teams
// off) and, interleaved with it, with libgomp's dynamic teams, best of five
// each: "fixed_ms", "dynamic_ms", "dynamic_x_fixed" and the load.
template <class F>
void FixedAgainstDynamicTeams(benchmark::State& state, F&& operation) {
  const int threads = int(state.range(0));
  const int saved = omp_get_max_threads();
  for (auto _ : state) {
    double fixed = 1e30, dynamic = 1e30;
    for (int round = 0; round < 5; ++round) {
      omp_set_dynamic(0);
      omp_set_num_threads(threads);
      fixed = std::min(fixed, tavo_bench::Best(operation, 1));
      omp_set_dynamic(1);
      dynamic = std::min(dynamic, tavo_bench::Best(operation, 1));
    }
    state.counters["fixed_ms"] = fixed * 1e3;
    state.counters["dynamic_ms"] = dynamic * 1e3;
    state.counters["dynamic_x_fixed"] = dynamic / fixed;
  }
  omp_set_dynamic(0);
  omp_set_num_threads(saved);
  ReportLoad(state);
}

// A side x side 16-bit frame of values base .. base + spread - 1.
inline std::vector<uint16_t> NoiseFrame(uint32_t seed, uint16_t base, uint16_t spread, int side) {
  std::vector<uint16_t> v(size_t(side) * size_t(side));
  uint32_t x = seed;
  for (auto& p : v) {
    x = x * 1664525u + 1013904223u;
    p = uint16_t(base + (x >> 16) % spread);
  }
  return v;
}

}  // namespace tavo_bench

#ifndef TAVO_BENCH_NO_PASSIVE_WAIT
namespace tavo_bench_detail {
inline void PassiveWait(int, char**, char**) { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }
__attribute__((section(".preinit_array"), used)) static void (*passiveWait)(int, char**, char**) = PassiveWait;
}  // namespace tavo_bench_detail
#endif
