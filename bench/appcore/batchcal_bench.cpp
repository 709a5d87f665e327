// Batch calibration (dark and flat into new images) of 20 frames of 4096 x
// 4096 16-bit pixels through the job's workers, on one worker and on one per
// processor, as ratios to memcpy of the frames' bytes in the same run
// (goal: all_workers_x_memcpy <= 3), and the job's own cost: one worker
// against the same calibrations called in a plain loop (goal:
// job_overhead_percent < 2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "shell/tavo.h"
#include "bench_load.h"
#include "image/pixels.h"
#include "tools/batchcal.h"
#include "tools/calibrate.h"
#include "vtest/vtest.h"
#include "win/sync.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr uint32_t kFrames = 20;

qimg::CPixels* Frame(appcore::CTAVO& app, uint32_t seed, uint16_t base, uint16_t spread) {
  qimg::CPixels* p = app.CreatePixels(kSide, kSide, 2);
  const std::vector<uint16_t> v = tavo_bench::NoiseFrame(seed, base, spread, kSide);
  std::memcpy(p->Data, v.data(), v.size() * 2);
  p->CalculateNewProperties();
  return p;
}

// The job's dealing: image j to batch j mod n, each worker on its own batch.
void RunWorkers(std::vector<qimg::CPixels*>& in, std::vector<qimg::CPixels*>& out, uint32_t workers) {
  std::vector<std::vector<qimg::CPixels*>> inputs(workers), outputs(workers);
  for (uint32_t j = 0; j < in.size(); ++j) {
    inputs[j % workers].push_back(in[j]);
    outputs[j % workers].push_back(out[j]);
  }
  std::vector<qtool::TBackgroundBatch> batches(workers);
  std::vector<std::vector<uint8_t>> written(workers);
  std::vector<qtool::TCalibrateWork> work(workers);
  std::atomic<uint8_t> cancel{0};
  std::vector<HANDLE> threads;
  for (uint32_t b = 0; b < workers; ++b) {
    batches[b] = qtool::TBackgroundBatch{inputs[b].data(), outputs[b].data(), uint32_t(inputs[b].size()), nullptr, 0};
    written[b].assign(inputs[b].size(), 0);
    work[b] = qtool::TCalibrateWork{&batches[b], 0, &cancel, written[b].data()};
    threads.push_back(CreateThread(nullptr, 0, qtool::BackgroundCalibrateThread, &work[b], 0, nullptr));
  }
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
}

void BatchCalibrationRatios(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
  appcore::CTAVO app;
  appcore::PTAVO = &app;
  appcore::CTAVO::memoryProbe = nullptr;  // no swapping while timed
  app.settings.Main.MessageLevel = 0;
  std::vector<qimg::CPixels*> in, out;
  for (uint32_t i = 0; i < kFrames; ++i) {
    in.push_back(Frame(app, i + 1, 2000, 3000));
    out.push_back(app.CreatePixels(kSide, kSide, 2));
  }
  app.darkFrame = Frame(app, 101, 300, 60);
  app.flatFrame = Frame(app, 102, 20000, 4000);
  app.settings.Calibration.Options = int32_t(qtool::caDark | qtool::caFlat);
  const size_t bytes = size_t(kSide) * kSide * 2;
  std::vector<uint8_t> copy(bytes * kFrames);
  const uint32_t cpus = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    const double memcpyTime = tavo_bench::Best([&] {
      for (uint32_t i = 0; i < kFrames; ++i) std::memcpy(copy.data() + i * bytes, in[i]->Data, bytes);
    }, 3);
    // The plain loop and the job's one worker interleaved, best of each; the
    // loop also runs on a thread of its own, as the pixel work's thread
    // teams differ between the main thread and others.
    double plain = 1e30, one = 1e30;
    for (int round = 0; round < 3; ++round) {
      plain = std::min(plain, tavo_bench::Best([&] {
        std::thread loop([&] {
          for (uint32_t i = 0; i < kFrames; ++i) {
            qimg::CPixels* t = out[i];
            app.Calibrate(in[i], &t);
            t->CalculateNewProperties();
          }
        });
        loop.join();
      }, 1));
      one = std::min(one, tavo_bench::Best([&] { RunWorkers(in, out, 1); }, 1));
    }
    const double all = tavo_bench::Best([&] { RunWorkers(in, out, std::min(cpus, kFrames)); }, 3);
    state.counters["one_worker_x_memcpy"] = one / memcpyTime;
    state.counters["all_workers_x_memcpy"] = all / memcpyTime;
    state.counters["job_overhead_percent"] = (one / plain - 1) * 100;
    state.counters["workers"] = double(std::min(cpus, kFrames));
  }
  tavo_bench::ReportLoad(state);
  for (qimg::CPixels* p : in) app.FreePixels(&p, nullptr, TRUE);
  for (qimg::CPixels* p : out) app.FreePixels(&p, nullptr, TRUE);
  app.FreePixels(&app.darkFrame, nullptr, TRUE);
  app.FreePixels(&app.flatFrame, nullptr, TRUE);
  appcore::PTAVO = nullptr;
}

}  // namespace

BENCHMARK(BatchCalibrationRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
