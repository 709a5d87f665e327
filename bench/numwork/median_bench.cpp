// Median filter of a 4096 x 4096 16-bit frame. "ns_per_px" is the wall time
// per pixel on the given number of threads (0: all). When OpenCV is there,
// BM_OpenCvMedianBlur times its medianBlur on the same frame in the same run
// (it takes 16-bit frames only up to 5 x 5), so the two read as a ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "numwork/median.h"

#ifdef TAVO_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

int Threads(int n) { return n > 0 ? n : (int)std::thread::hardware_concurrency(); }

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

void PerPixel(benchmark::State& state) {
  state.counters["ns_per_px"] = benchmark::Counter(
      (double)kW * kH * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Median(benchmark::State& state) {
  const std::vector<uint16_t>& src = Source();
  std::vector<uint16_t> dst(src.size());
  const int r = (int)state.range(0);
  SetThreads(Threads((int)state.range(1)));
  for (auto _ : state) {
    numwork::Median(nullptr, nullptr, (void*)src.data(), dst.data(), kW, kH, 2, 0, 0, r, 0, 1000,
                    0, 0);
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}

#ifdef TAVO_BENCH_OPENCV
void BM_OpenCvMedianBlur(benchmark::State& state) {
  const std::vector<uint16_t>& src = Source();
  const cv::Mat in(kH, kW, CV_16UC1, (void*)src.data());
  cv::Mat out(kH, kW, CV_16UC1);
  const int r = (int)state.range(0);
  const int saved = cv::getNumThreads();
  cv::setNumThreads(Threads((int)state.range(1)));
  for (auto _ : state) {
    cv::medianBlur(in, out, 2 * r + 1);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(saved);
  PerPixel(state);
}
// The two on the same frame in the same run, alternated, best of five each:
// "ours_over_opencv" is the ratio of the times (target: at most 1).
void BM_MedianOverOpenCv(benchmark::State& state) {
  const std::vector<uint16_t>& src = Source();
  std::vector<uint16_t> dst(src.size());
  const cv::Mat in(kH, kW, CV_16UC1, (void*)src.data());
  cv::Mat out(kH, kW, CV_16UC1);
  const int r = (int)state.range(0), threads = Threads((int)state.range(1));
  const int saved = cv::getNumThreads();
  SetThreads(threads);
  cv::setNumThreads(threads);
  auto seconds = [](auto f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double ours = 1e30, theirs = 1e30;
  for (auto _ : state)
    for (int i = 0; i < 5; ++i) {
      ours = std::min(ours, seconds([&] {
        numwork::Median(nullptr, nullptr, (void*)src.data(), dst.data(), kW, kH, 2, 0, 0, r, 0,
                        1000, 0, 0);
      }));
      theirs = std::min(theirs, seconds([&] { cv::medianBlur(in, out, 2 * r + 1); }));
    }
  cv::setNumThreads(saved);
  state.counters["ours_over_opencv"] = ours / theirs;
}
BENCHMARK(BM_MedianOverOpenCv)
    ->ArgsProduct({{1, 2}, {1, 0}})
    ->ArgNames({"r", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OpenCvMedianBlur)
    ->ArgsProduct({{1, 2}, {1, 4, 0}})
    ->ArgNames({"r", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_Median)
    ->ArgsProduct({{1, 2, 5, 10, 25}, {1, 4, 0}})
    ->ArgNames({"r", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
