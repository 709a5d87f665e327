// Guiding between imager frames: the worker's measurement of one 4096 x 4096
// frame against its reference (stars, triangles, match) as a multiple of the
// star search alone and of copying the frame, on one thread and on all.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "bench_load.h"
#include "camera/interimage.h"
#include "image/pixels.h"
#include "vtest/vtest.h"

namespace {

// Static storage keeps the count, name and array valid after this function returns, so the
// application object may hold on to their addresses.
void InitApp() {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
}

// Gaussian stars on a noisy sky, moved by (dx, dy).
void Field(qimg::CPixels* p, uint32_t seed, double dx, double dy) {
  // The fixed seed gives both frames the same stars and brightnesses; the noise seed and the shift
  // are what differ between them.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(20, p->Width - 20), f(0, 1);
  auto* d = static_cast<uint16_t*>(p->Data);
  std::mt19937 noise(seed);
  std::normal_distribution<double> n(400, 4);
  // The clamp at zero matters because converting a negative double to an unsigned integer is
  // undefined.
  for (size_t i = 0; i < size_t(p->Width) * p->Depth; ++i) d[i] = uint16_t(std::max(0.0, n(noise)));
  for (int s = 0; s < 800; ++s) {
    // The shift is added after the draw, so it does not disturb the random sequence. Peaks run
    // from 2000 to 20000, as f lies between 0 and 1.
    const double x = u(rng) + dx, y = u(rng) + dy, peak = 20000 * std::pow(10.0, -f(rng));
    for (int yy = int(y) - 6; yy <= int(y) + 6; ++yy)
      for (int xx = int(x) - 6; xx <= int(x) + 6; ++xx) {
        // The 20-pixel margin keeps the 13 x 13 box inside the frame: with the shift of 2.6 the
        // largest index is int(4078.6) + 6 = 4084, below 4096. A larger shift needs a wider
        // margin.
        uint16_t& v = d[size_t(yy) * p->Width + xx];
        v = uint16_t(std::min(65535.0, v + peak * std::exp(-((xx - x) * (xx - x) + (yy - y) * (yy - y)) / 4.0)));
      }
  }
  p->CalculateNewProperties();
}

void InterImageWorker(benchmark::State& state) {
  InitApp();
  appcore::CTAVO app;
  appcore::PTAVO = &app;
  appcore::CTAVO::memoryProbe = nullptr;
  const int32_t side = 4096;
  qimg::CPixels ref, frame, work;
  ref.Init(side, side, 2);
  frame.Init(side, side, 2);
  work.Init(side, side, 2);
  Field(&ref, 1, 0, 0);
  Field(&frame, 2, 2.6, -1.3);
  const appcore::CWorkspace& s = app.settings;
  const int threads = omp_get_max_threads();
  const uint32_t cores = appcore::Cores;
  // Both timed jobs start from this reset, so the copy of the frame counts in each of them.
  auto fresh = [&] {
    work.Copy(&frame);
    work.EmptyStars(false);
    work.Triangles.DisposeList();
  };
  // The reference loses its stars and triangles too; otherwise a second run could reuse what the
  // first one found.
  auto measure = [&] {
    ref.EmptyStars(false);
    ref.Triangles.DisposeList();
    fresh();
    double dx = 0, dy = 0;
    if (!qcamtool::MeasureShift(&ref, &work, false, nullptr, nullptr, nullptr, &dx, &dy))
      state.SkipWithError("the frame did not match");
  };
  auto stars = [&] {
    fresh();
    work.FindStars(appcore::GetImagerAperture(s.Main), s.Main.DeviationCount, s.Main.NumberOfStarPixels, true,
                   false, false);
  };
  auto copy = [&] { std::memcpy(work.Data, frame.Data, size_t(side) * side * 2); };
  for (auto _ : state) {
    // The OpenMP limit and the application's own core count change together; a core count of zero
    // becomes 1. Both get their old values back after the loop.
    for (int one = 1; one >= 0; --one) {
      omp_set_num_threads(one ? 1 : threads);
      appcore::Cores = one ? 1 : (cores ? cores : 1);
      const double m = tavo_bench::Best(measure, 2), f = tavo_bench::Best(stars, 2), c = tavo_bench::Best(copy, 3);
      const char* tag = one ? "one_thread" : "all_threads";
      state.counters[std::string("measure_s_") + tag] = m;
      state.counters[std::string("measure_x_findstars_") + tag] = m / f;
      state.counters[std::string("measure_x_memcpy_") + tag] = m / c;
    }
  }
  omp_set_num_threads(threads);
  appcore::Cores = cores;
  tavo_bench::ReportLoad(state);
  // The pointer refers to a local object, so it is cleared before that object goes away.
  appcore::PTAVO = nullptr;
}

BENCHMARK(InterImageWorker)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
