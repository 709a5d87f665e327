// Pixel work of the image operations on a 4096 x 4096 16-bit frame, as ratios
// to memcpy of the same bytes in the same run (per megapixel the ratio is the
// same). Targets: dark, flat, add and subtract within 2x memcpy; gradient
// removal (all threads) within 4x; the median at most OpenCV's medianBlur
// time when OpenCV is there.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "numwork/median.h"
#include "qimg/pixelops.h"
#include "qimg/pixels.h"
#include "qtool/gradient.h"

#if defined(TAVO_BENCH_OPENCV)
#include <opencv2/imgproc.hpp>
#endif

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

std::vector<uint16_t> Frame(uint32_t seed, uint16_t base, uint16_t spread) {
  std::vector<uint16_t> v(size_t(kSide) * kSide);
  uint32_t x = seed;
  for (auto& p : v) {
    x = x * 1664525u + 1013904223u;
    p = uint16_t(base + (x >> 16) % spread);
  }
  return v;
}

void ImageOpsRatios(benchmark::State& state) {
  auto src = Frame(1, 1000, 20000), dark = Frame(2, 0, 500), flat = Frame(3, 20000, 10000);
  std::vector<uint16_t> dst(src.size()), r(src.size()), g(src.size()), b(src.size());
  const size_t bytes = src.size() * 2;
  const qimg::ops::Frame f{src.data(), kSide, kSide, 2};
  for (auto _ : state) {
    const double copy = Fastest([&] { std::memcpy(dst.data(), src.data(), bytes); });
    auto ratio = [&](const char* name, auto op, int runs = 3) {
      state.counters[name] = Fastest(op, runs) / copy;
    };
    ratio("dark_x_memcpy", [&] { qimg::ops::Dark(f, dark.data(), dst.data(), 65535); });
    ratio("flat_x_memcpy", [&] { qimg::ops::Flat(f, flat.data(), 25000, dst.data(), 65535); });
    ratio("dark_flat_x_memcpy", [&] {
      qimg::ops::DarkFlat2(f, dark.data(), dark.data(), flat.data(), flat.data(), 25000, 25000,
                           dst.data(), 65535, 4000);
    });
    ratio("add_x_memcpy", [&] { qimg::ops::AddConstant(f, dst.data(), 100); });
    {
      qimg::CPixels in, out;
      in.ClearData(kSide, kSide, 2, false);
      out.ClearData(kSide, kSide, 2, false);
      std::memcpy(in.Data, src.data(), bytes);
      const double cubic[10] = {-1e-3, 2e-4, 3e-4, -5e-4, 1e-3, -2e-3, 4e-4, -0.01, 0.005, -0.02};
      ratio("gradient_removal_x_memcpy", [&] { qtool::SubtractSurface(&in, &out, cubic); });
    }
    ratio("subtract_x_memcpy", [&] { qimg::ops::Difference(f, dark.data(), dst.data()); });
    ratio("debayer_bilinear_x_memcpy",
          [&] { qimg::ops::DebayerBilinear(f, false, false, r.data(), g.data(), b.data()); });
    ratio("debayer_grouping_x_memcpy",
          [&] { qimg::ops::DebayerPixelGrouping(f, false, false, r.data(), g.data(), b.data()); });
    ratio("rotate90_x_memcpy", [&] { qimg::ops::Rotate90(f, dst.data()); });
    const auto turn = qimg::ops::RotationFor(0.3, kSide, kSide);
    std::vector<uint16_t> big(size_t(turn.width) * turn.height);
    ratio("rotate_x_memcpy", [&] { qimg::ops::RotateFrame(f, turn, big.data()); }, 1);
    std::vector<double> k(25);
    qimg::ops::UnsharpKernel(2, k.data());
    ratio("unsharp_x_memcpy",
          [&] { qimg::ops::RealKernel(f, dst.data(), 2, 2, k.data(), nullptr, nullptr); }, 1);
    for (int rad : {1, 2}) {
      const double t = Fastest(
          [&] {
            numwork::Median(nullptr, nullptr, src.data(), dst.data(), kSide, kSide, 2, 0, 65535,
                            rad, 0, 1000, 0, 1);
          },
          1);
      state.counters[rad == 1 ? "median3_x_memcpy" : "median5_x_memcpy"] = t / copy;
#if defined(TAVO_BENCH_OPENCV)
      const cv::Mat in(kSide, kSide, CV_16UC1, src.data());
      cv::Mat out(kSide, kSide, CV_16UC1);
      const double cv = Fastest([&] { cv::medianBlur(in, out, 2 * rad + 1); }, 1);
      state.counters[rad == 1 ? "median3_x_opencv" : "median5_x_opencv"] = t / cv;
#endif
    }
  }
}

}  // namespace

BENCHMARK(ImageOpsRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
