// Set arithmetic over 20 frames of 4096 x 4096 16-bit pixels: sum, mean,
// median and mean of the median half, each as a ratio to memcpy of the same
// input bytes in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../appcore/imagesets/tests/set_frames.h"
#include "appcore/tavo.h"
#include "qimg/pixels.h"
#include "qimgset/pixelslist.h"
#include "vtest/vtest.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr uint32_t kFrames = 20;

template <class F>
double Fastest(F f, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void SetArithmeticRatios(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
  appcore::CTAVO app;
  appcore::PTAVO = &app;
  appcore::CTAVO::memoryProbe = nullptr;  // no swapping while timed
  auto* list = new qimgset::CPixelsListBox;
  for (uint32_t i = 0; i < kFrames; ++i) {
    qimg::CPixels* p = app.CreatePixels(kSide, kSide, 2);
    setframes::Fill(static_cast<uint16_t*>(p->Data), kSide, kSide, i);
    list->AddPixels(p);
  }
  const size_t frameBytes = size_t(kSide) * kSide * 2;
  std::vector<uint8_t> target(frameBytes * kFrames);
  for (auto _ : state) {
    const double copy = Fastest([&] {
      qimgset::CPixelsListElem* e = nullptr;
      uint8_t* d = target.data();
      for (bool more = list->Elements.GetFirst(&e); more; more = list->Elements.GetNext(&e), d += frameBytes)
        std::memcpy(d, e->Pixels->Data, frameBytes);
    }, 3);
    auto ratio = [&](const char* counter, auto op, int runs) {
      state.counters[counter] = Fastest([&] {
        qimg::CPixels* r = op();
        app.FreePixels(&r, nullptr, TRUE);
      }, runs) / copy;
    };
    ratio("sum_x_memcpy", [&] { return list->GetSumPixels(nullptr, nullptr); }, 3);
    ratio("mean_x_memcpy", [&] { return list->GetAveragePixels(nullptr, nullptr); }, 3);
    ratio("median_x_memcpy", [&] { return list->GetMedianPixels(nullptr, nullptr, 0, 0); }, 1);
    ratio("median_half_x_memcpy", [&] { return list->GetMedianPixels(nullptr, nullptr, 1, 0); }, 1);
  }
  list->RemovePixels(TRUE, TRUE);
  delete list;
  appcore::PTAVO = nullptr;
}

}  // namespace

BENCHMARK(SetArithmeticRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
