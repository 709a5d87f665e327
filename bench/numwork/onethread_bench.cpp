// Kernels on one thread against OpenCV on one thread, interleaved in one
// run, on a 4096 x 4096 16-bit frame: the flat against divide, resampling x2
// against linear resize, the 3 x 3 median against medianBlur.
// Goals: flat_x_opencv <= 1.5, resample2_x_opencv <= 1.5, median3_x_opencv <= 1.0.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "bench_load.h"
#include "numwork/frame.h"
#include "numwork/median.h"
#include "numwork/team.h"

#ifdef TAVO_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Runs three image kernels and, when OpenCV is built in, its counterparts on the same pixels, and
// reports best times and their ratios. Both libraries are held to one thread for the measurement
// and get their previous thread counts back at the end. Without OpenCV only the times in ms are
// reported.
constexpr int kSide = 4096;

std::vector<uint16_t> Frame(uint32_t seed, uint16_t base, uint16_t spread) {
  return tavo_bench::NoiseFrame(seed, base, spread, kSide);
}

void OneThreadRatios(benchmark::State& state) {
  auto src = Frame(1, 1000, 20000), flat = Frame(3, 20000, 10000);
  // Doubling both sides gives 8192 x 8192, four times the source pixels. Filling the buffers also
  // touches their memory before any timing.
  std::vector<uint16_t> dst(src.size(), 1), big(src.size() * 4, 1);
  const int saved = omp_get_max_threads();
  numwork::SetTeams(1);
#ifdef TAVO_BENCH_OPENCV
  const int savedCv = cv::getNumThreads();
  cv::setNumThreads(1);
  // These headers wrap the vectors without copying, so both libraries read the same memory and the
  // vectors must outlive them.
  const cv::Mat in(kSide, kSide, CV_16UC1, src.data()), fl(kSide, kSide, CV_16UC1, flat.data());
  cv::Mat out(kSide, kSide, CV_16UC1), out2(2 * kSide, 2 * kSide, CV_16UC1);
#endif
  using tavo_bench::Best;
  for (auto _ : state) {
    double flatT = 1e30, resT = 1e30, medT = 1e30;
    [[maybe_unused]] double cvFlat = 1e30, cvRes = 1e30, cvMed = 1e30;
    // Taking turns exposes both sides to the same changes in machine load, and the minimum drops
    // rounds that were disturbed.
    for (int round = 0; round < 5; ++round) {
      flatT = std::min(flatT, Best([&] {
        numwork::FlatAt(src.data(), dst.data(), flat.data(), 25000, 65535, kSide, kSide, 2);
      }, 1));
      resT = std::min(resT, Best([&] { numwork::Resample(2, 2, src.data(), big.data(), kSide, kSide, 2); }, 1));
      medT = std::min(medT, Best([&] {
        // The radius is 1, which matches the 3 x 3 window given to medianBlur.
        numwork::Median(nullptr, nullptr, src.data(), dst.data(), kSide, kSide, 2, 0, 65535, 1, 0, 1000, 0, 1);
      }, 1));
#ifdef TAVO_BENCH_OPENCV
      // The scale 25000 is the same level FlatAt gets: a pixel of 10000 over a flat of 20000
      // becomes 12500.
      cvFlat = std::min(cvFlat, Best([&] { cv::divide(in, fl, out, 25000.0); }, 1));
      // With both factors 0, OpenCV derives the scale from the output size, 8192 / 4096 = 2.
      cvRes = std::min(cvRes, Best([&] { cv::resize(in, out2, out2.size(), 0, 0, cv::INTER_LINEAR); }, 1));
      cvMed = std::min(cvMed, Best([&] { cv::medianBlur(in, out, 3); }, 1));
#endif
    }
    state.counters["flat_ms"] = flatT * 1e3;
    state.counters["resample2_ms"] = resT * 1e3;
    state.counters["median3_ms"] = medT * 1e3;
#ifdef TAVO_BENCH_OPENCV
    state.counters["flat_x_opencv"] = flatT / cvFlat;
    state.counters["resample2_x_opencv"] = resT / cvRes;
    state.counters["median3_x_opencv"] = medT / cvMed;
#endif
  }
#ifdef TAVO_BENCH_OPENCV
  cv::setNumThreads(savedCv);
#endif
  numwork::SetTeams(saved);
  tavo_bench::ReportLoad(state);
}

}  // namespace

BENCHMARK(OneThreadRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
