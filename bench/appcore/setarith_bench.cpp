// Set arithmetic over 20 frames of 4096 x 4096 16-bit pixels: sum, mean,
// median and mean of the median half, each as a ratio to memcpy of the same
// input bytes in the same run, and the mean against a plain C loop on the
// same 2 and 6 threads (goal: mean_x_c_loop_2t and _6t <= 1.3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../appcore/imagesets/tests/set_frames.h"
#include "shell/tavo.h"
#include "bench_load.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "numwork/team.h"
#include "vtest/vtest.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr uint32_t kFrames = 20;

template <class F>
double Fastest(F f, int runs) { return tavo_bench::Best(f, runs); }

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
    // The yardstick: per pixel the sum of the 20 frames over 20, rows over
    // the threads.
    std::vector<uint16_t*> frames;
    qimgset::CPixelsListElem* e = nullptr;
    for (bool more = list->Elements.GetFirst(&e); more; more = list->Elements.GetNext(&e))
      frames.push_back(static_cast<uint16_t*>(e->Pixels->Data));
    std::vector<uint16_t> mean(size_t(kSide) * kSide);
    // Ours and the loop on the same thread count, interleaved.
    for (int threads : {2, 6}) {
      double loop = 1e30, ours = 1e30;
      for (int round = 0; round < 3; ++round) {
        loop = std::min(loop, Fastest([&] {
#pragma omp parallel for schedule(static) num_threads(threads)
          for (int32_t y = 0; y < kSide; ++y) {
            uint32_t sums[kSide] = {};
            for (uint16_t* f : frames)
              for (int32_t x = 0; x < kSide; ++x) sums[x] += f[size_t(y) * kSide + x];
            for (int32_t x = 0; x < kSide; ++x) mean[size_t(y) * kSide + x] = uint16_t(sums[x] / kFrames);
          }
        }, 1));
        numwork::SetTeams(threads);
        ours = std::min(ours, Fastest([&] {
          qimg::CPixels* r = list->GetAveragePixels(nullptr, nullptr);
          app.FreePixels(&r, nullptr, TRUE);
        }, 1));
        numwork::SetTeams(0);
      }
      state.counters["mean_x_c_loop_" + std::to_string(threads) + "t"] = ours / loop;
    }
    state.counters["frames"] = kFrames;
    state.counters["side"] = kSide;
    ratio("sum_x_memcpy", [&] { return list->GetSumPixels(nullptr, nullptr); }, 3);
    ratio("mean_x_memcpy", [&] { return list->GetAveragePixels(nullptr, nullptr); }, 3);
    ratio("median_x_memcpy", [&] { return list->GetMedianPixels(nullptr, nullptr, 0, 0); }, 1);
    ratio("median_half_x_memcpy", [&] { return list->GetMedianPixels(nullptr, nullptr, 1, 0); }, 1);
  }
  tavo_bench::ReportLoad(state);
  list->RemovePixels(TRUE, TRUE);
  delete list;
  appcore::PTAVO = nullptr;
}

}  // namespace

BENCHMARK(SetArithmeticRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
