// Pixel work of the image operations on a 4096 x 4096 16-bit frame, as ratios
// to memcpy of the same bytes in the same run (per megapixel the ratio is the
// same). Targets: dark, flat, add and subtract within 2x memcpy; gradient
// removal (all threads) within 4x; the median at most OpenCV's medianBlur
// time on the same thread count (one, and the team) when OpenCV is there.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_load.h"
#include "numwork/frame.h"
#include "numwork/median.h"
#include "image/pixelops.h"
#include "image/pixels.h"
#include "tools/gradient.h"
#include "numwork/team.h"

#if defined(TAVO_BENCH_OPENCV)
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kSide = 4096;

template <class F>
double Fastest(F f, int runs = 3) { return tavo_bench::Best(f, runs); }

std::vector<uint16_t> Frame(uint32_t seed, uint16_t base, uint16_t spread) {
  return tavo_bench::NoiseFrame(seed, base, spread, kSide);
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
    // The median against medianBlur on the same thread count: one thread,
    // and the team of the CPU set, interleaved.
    const int team = numwork::CpuSetSize();
    for (int rad : {1, 2}) {
      for (int threads : {1, team}) {
        double t = 1e30;
        [[maybe_unused]] double cvT = 1e30;
#if defined(TAVO_BENCH_OPENCV)
        const cv::Mat in(kSide, kSide, CV_16UC1, src.data());
        cv::Mat out(kSide, kSide, CV_16UC1);
        const int cvSaved = cv::getNumThreads();
#endif
        for (int round = 0; round < 3; ++round) {
          numwork::SetTeams(threads);
          t = std::min(t, Fastest(
                              [&] {
                                numwork::Median(nullptr, nullptr, src.data(), dst.data(), kSide,
                                                kSide, 2, 0, 65535, rad, 0, 1000, 0, 1);
                              },
                              1));
#if defined(TAVO_BENCH_OPENCV)
          cv::setNumThreads(threads);
          cvT = std::min(cvT, Fastest([&] { cv::medianBlur(in, out, 2 * rad + 1); }, 1));
#endif
        }
#if defined(TAVO_BENCH_OPENCV)
        cv::setNumThreads(cvSaved);
#endif
        const std::string name = std::string(rad == 1 ? "median3" : "median5") +
                                 (threads == 1 ? "_1t" : "_team");
        state.counters[name + "_x_memcpy"] = t / copy;
#if defined(TAVO_BENCH_OPENCV)
        state.counters[name + "_x_opencv"] = t / cvT;
#endif
      }
    }
    numwork::SetTeams(0);
    state.counters["team_threads"] = team;
    state.counters["side"] = kSide;
  }
  tavo_bench::ReportLoad(state);
}

// CPixels::Resample x2, Bin 2 x 2 and the 3 x 3 median into a new image
// timed whole and as their kernels alone into memory already touched, on the
// team of the CPU set: the rest is the allocation and the first touch of the
// new image's memory (and for the median the new image's own buffer).
// Goal: each *_image_x_kernel <= 1.3.
void ResampleImage(benchmark::State& state) {
  auto src = Frame(1, 1000, 20000);
  std::vector<uint16_t> big(src.size() * 4, 1), same(src.size(), 1);
  std::vector<uint32_t> quarter(src.size() / 4, 1);
  for (auto _ : state) {
    double image = 1e30, kernel = 1e30, bin = 1e30, binKernel = 1e30, med = 1e30, medKernel = 1e30;
    for (int round = 0; round < 3; ++round) {
      qimg::CPixels p;
      p.Init(kSide, kSide, 2);
      std::memcpy(p.Data, src.data(), src.size() * 2);
      image = std::min(image, Fastest([&] { p.Resample(2, 2); }, 1));
      kernel = std::min(kernel, Fastest([&] { numwork::Resample(2, 2, src.data(), big.data(), kSide, kSide, 2); }, 1));
      qimg::CPixels q;
      q.Init(kSide, kSide, 2);
      std::memcpy(q.Data, src.data(), src.size() * 2);
      bin = std::min(bin, Fastest([&] { q.Bin(2, 2); }, 1));
      binKernel = std::min(binKernel, Fastest([&] { numwork::Bin(2, 2, src.data(), quarter.data(), kSide, kSide, 2); }, 1));
      qimg::CPixels m;
      m.Init(kSide, kSide, 2);
      std::memcpy(m.Data, src.data(), src.size() * 2);
      m.CalculateNewProperties();
      med = std::min(med, Fastest([&] { m.Median(nullptr, nullptr, 1, 0, 1000, false, false); }, 1));
      medKernel = std::min(medKernel, Fastest([&] {
        numwork::Median(nullptr, nullptr, src.data(), same.data(), kSide, kSide, 2, 0, 65535, 1, 0, 1000, 0, 0);
      }, 1));
    }
    state.counters["resample2_image_ms"] = image * 1e3;
    state.counters["resample2_kernel_ms"] = kernel * 1e3;
    state.counters["resample2_image_x_kernel"] = image / kernel;
    state.counters["bin2_image_ms"] = bin * 1e3;
    state.counters["bin2_kernel_ms"] = binKernel * 1e3;
    state.counters["bin2_image_x_kernel"] = bin / binKernel;
    state.counters["median3_image_ms"] = med * 1e3;
    state.counters["median3_kernel_ms"] = medKernel * 1e3;
    state.counters["median3_image_x_kernel"] = med / medKernel;
  }
  state.counters["threads"] = numwork::CpuSetSize();
  state.counters["side"] = kSide;
  tavo_bench::ReportLoad(state);
}

}  // namespace

BENCHMARK(ResampleImage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ImageOpsRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
