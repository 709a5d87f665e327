// One guide step (the frame's dark subtraction, the star search and the
// guide-star offset against the reference) on 1280 x 960 and 4096 x 4096
// frames, on one thread and on all, against a memcpy of the frame's bytes in
// the same run. Reported: step / memcpy for each size and thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "shell/tavo.h"
#include "bench_app.h"
#include "bench_load.h"
#include "camera/guider.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "views/view.h"
#include "vtest/vtest.h"

namespace {

template <class F>
double Fastest(F f, int rounds = 5) { return tavo_bench::Best(f, rounds); }

// A sky of Gaussian stars over a noisy background, moved by (dx, dy).
void Sky(int32_t w, int32_t h, double dx, double dy, uint16_t* out) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 5);
  std::uniform_real_distribution<double> ux(10, w - 10), uy(10, h - 10), uf(2000, 30000);
  std::vector<double> img(size_t(w) * h, 100);
  const int stars = int(int64_t(w) * h / 20000) + 10;
  for (int s = 0; s < stars; ++s) {
    const double x0 = ux(rng) + dx, y0 = uy(rng) + dy, f = uf(rng), sg = 1.5;
    for (int y = std::max(0, int(y0) - 6); y < std::min(h, int(y0) + 7); ++y)
      for (int x = std::max(0, int(x0) - 6); x < std::min(w, int(x0) + 7); ++x)
        img[size_t(y) * w + x] += f / (2 * M_PI * sg * sg) * std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) / (2 * sg * sg));
  }
  // The guide star, far brighter than the rest.
  for (int y = h / 2 - 6; y < h / 2 + 7; ++y)
    for (int x = w / 2 - 6; x < w / 2 + 7; ++x) {
      const double x0 = w / 2 + 0.3 + dx, y0 = h / 2 + 0.6 + dy;
      img[size_t(y) * w + x] += 200000 / (2 * M_PI * 2.25) * std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) / 4.5);
    }
  for (size_t i = 0; i < img.size(); ++i) out[i] = uint16_t(std::clamp(img[i] + noise(rng), 0.0, 65535.0));
}

void GuideStep(benchmark::State& state) {
  testsupport::CPrivateSettings settings;
  appcore::CTAVO* app = tavo_bench::MainWindow();
  app->settings.Guider.GuiderMethod = 1;
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  const size_t bytes = size_t(w) * h * 2;
  qimg::CPixels reference, frame, dark;
  reference.Init(w, h, 2);
  frame.Init(w, h, 2);
  dark.Init(w, h, 2);
  std::vector<uint16_t> raw(size_t(w) * h), copy(size_t(w) * h);
  Sky(w, h, 0, 0, static_cast<uint16_t*>(reference.Data));
  Sky(w, h, 0.6, -0.4, raw.data());
  memset(dark.Data, 0, bytes);
  reference.FindStars(app->settings.Main.GuiderAperture, app->settings.Main.GuiderDeviationCount,
                      app->settings.Main.GuiderNumberOfStarPixels, false, false, false);
  double dx = 0, dy = 0;
  auto step = [&] {
    memcpy(frame.Data, raw.data(), bytes);
    frame.EmptyStars(false);
    frame.Diff(&dark, false);
    qcamtool::FindGuideStarOffset(nullptr, &reference, &frame, FALSE, &dx, &dy);
  };
  auto mem = [&] { memcpy(copy.data(), raw.data(), bytes); };
  const int all = omp_get_max_threads();
  const uint32_t cores = appcore::Cores;
  for (auto _ : state) {
    omp_set_num_threads(1);
    appcore::Cores = 1;
    const double one = Fastest(step);
    omp_set_num_threads(all);
    appcore::Cores = cores;
    const double many = Fastest(step);
    const double m = Fastest(mem);
    state.counters["step_1_thread_over_memcpy"] = one / m;
    state.counters["step_all_threads_over_memcpy"] = many / m;
    state.counters["step_all_ms"] = many * 1000;
  }
  state.counters["offset_x"] = dx;
  state.counters["offset_y"] = dy;
}

BENCHMARK(GuideStep)->Args({1280, 960})->Args({4096, 4096})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
