// Frame arithmetic on 4096 x 4096 16-bit frames against memcpy of the same
// frame in the same run. "vs_memcpy" is the operation's source bandwidth
// divided by memcpy's. The argument is the thread count; 0 runs with dynamic
// thread adjustment on, as the application does (the runtime then picks the
// team size from the load).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "numwork/frame.h"

namespace {

constexpr int kW = 4096, kH = 4096;
constexpr size_t kPixels = (size_t)kW * kH;
constexpr size_t kBytes = kPixels * 2;

struct Frames {
  std::vector<uint16_t> light, dark, flat, out16;
  std::vector<uint32_t> out32;
  Frames() : light(kPixels), dark(kPixels), flat(kPixels), out16(kPixels), out32(kPixels) {
    uint32_t s = 12345;
    for (size_t i = 0; i < kPixels; ++i) {
      s = s * 1664525u + 1013904223u;
      light[i] = (uint16_t)(1000 + (s >> 20));
      dark[i] = (uint16_t)(100 + (s >> 28));
      flat[i] = (uint16_t)(20000 + (s >> 22));
    }
  }
};

Frames& Data() {
  static Frames f;
  return f;
}

// Best memcpy bandwidth over a few copies, measured once per run.
double MemcpyBandwidth() {
  static double bps = [] {
    Frames& f = Data();
    double best = 0;
    for (int i = 0; i < 8; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(f.out16.data(), f.light.data(), kBytes);
      benchmark::ClobberMemory();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::max(best, kBytes / s);
    }
    return best;
  }();
  return bps;
}

// The benchmark program does not link the OpenMP runtime itself; the library
// has loaded it.
template <class Fn>
Fn Omp(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

void SetTeam(int threads) {
  static auto setDynamic = Omp<void (*)(int)>("omp_set_dynamic");
  static auto setThreads = Omp<void (*)(int)>("omp_set_num_threads");
  static auto procs = Omp<int (*)()>("omp_get_num_procs");
  if (!setDynamic || !setThreads || !procs) return;
  if (threads == 0) {
    setThreads(procs());
    numwork::OMPSetDynamic();
  } else {
    setDynamic(0);
    setThreads(threads);
  }
}

template <class Op>
void Run(benchmark::State& state, Op op) {
  const double ref = MemcpyBandwidth();
  SetTeam((int)state.range(0));
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    op();
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
  state.counters["vs_memcpy"] = (kBytes * (double)state.iterations() / total) / ref;
}

void BM_Memcpy(benchmark::State& state) {
  Frames& f = Data();
  Run(state, [&] { std::memcpy(f.out16.data(), f.light.data(), kBytes); });
}

void BM_Bin(benchmark::State& state) {
  Frames& f = Data();
  const int b = (int)state.range(1);
  Run(state, [&] { numwork::Bin(b, b, f.light.data(), f.out32.data(), kW, kH, 2); });
}

void BM_DiffDark(benchmark::State& state) {
  Frames& f = Data();
  Run(state, [&] { numwork::DiffDark(f.light.data(), f.out16.data(), f.dark.data(), kW, kH, 2); });
}

void BM_Flat(benchmark::State& state) {
  Frames& f = Data();
  double mean = 20512.0;
  Run(state, [&] { numwork::Flat(f.light.data(), f.out16.data(), f.flat.data(), &mean, kW, kH, 2); });
}

}  // namespace

void Teams(benchmark::internal::Benchmark* b) {
  for (int t : {1, 2, 4, 8, 0}) b->Arg(t);
  b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BinTeams(benchmark::internal::Benchmark* b) {
  for (int f : {1, 2, 3, 4})
    for (int t : {1, 2, 4, 8, 0}) b->Args({t, f});
  b->ArgNames({"threads", "factor"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Memcpy)->Arg(1)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bin)->Apply(BinTeams);
BENCHMARK(BM_DiffDark)->Apply(Teams);
BENCHMARK(BM_Flat)->Apply(Teams);
