// What a benchmark on a shared machine needs to state its conditions: the
// 15-minute load average (libgomp's dynamic teams size themselves by it)
// beside the processor count, as counters of the run. Included once per
// benchmark program, it also makes waiting threads passive, as the main
// program does.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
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

}  // namespace tavo_bench

#ifndef TAVO_BENCH_NO_PASSIVE_WAIT
namespace tavo_bench_detail {
inline void PassiveWait(int, char**, char**) { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }
__attribute__((section(".preinit_array"), used)) static void (*passiveWait)(int, char**, char**) = PassiveWait;
}  // namespace tavo_bench_detail
#endif
