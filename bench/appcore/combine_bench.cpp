// The combine engine on 20 aligned 4096 x 4096 16-bit frames (shifted copies
// on one canvas): each method as a ratio to memcpy of the copies' bytes in the
// same run, the median on all threads and on one, and the median beside the
// set arithmetic's on the same frames (goal: median_x_set_median <= 1). Then
// the alignment of 20 star fields with one thread (workers and detection
// teams) and with the CPU set, beside Siril's register of the same frames on
// as many processors when siril-cli is installed (goal: align_*_x_siril <= 1).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../appcore/imagesets/tests/set_frames.h"
#include "shell/tavo.h"
#include "bench_load.h"
#include "imagesets/addlist.h"
#include "catalog/geometry.h"
#include "image/pixels.h"
#include "imagesets/align.h"
#include "numwork/team.h"
#include "testsupport/testsupport.h"
#include "vtest/vtest.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr uint32_t kFrames = 20;

// The arguments are static, so they stay valid after this function returns.
void InitApp() {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
}

// Times each combine method on the same list of shifted frames and divides by a memcpy of those
// frames, which makes the counters less dependent on the machine.
void CombineRatios(benchmark::State& state) {
  InitApp();
  appcore::CTAVO app;
  appcore::PTAVO = &app;
  appcore::CTAVO::memoryProbe = nullptr;  // no swapping while timed
  app.settings.ImageAdd = appcore::TCombineSettings{};
  auto* list = new qaddtool::CAddListBox(qaddtool::amMono);
  // The largest shift below is 4 pixels in C and 2 in F, so four extra pixels are enough for each
  // moved frame.
  const int32_t canvas = kSide + 4;
  for (uint32_t i = 0; i < kFrames; ++i) {
    qimg::CPixels* p = app.CreatePixels(kSide, kSide, 2);
    setframes::Fill(static_cast<uint16_t*>(p->Data), kSide, kSide, i);
    p->CalculateNewProperties();
    // Shifts repeat every 15 frames; frame 7, for example, moves by 2 and 1.
    p->ShiftTransform.C = double(i % 5);
    p->ShiftTransform.F = double(i % 3);
    // Derived from the C and F just set, so it has to follow them.
    qcat::InverseTransformationToCenter(p->ShiftTransform, &p->ShiftInverse);
    p->Shift(canvas, canvas);
    list->AddPixels(p);
  }
  // One shifted copy is 4100 x 4100 x 2 = 33,620,000 bytes. The memcpy baseline covers these
  // copies, not the smaller source frames.
  const size_t copyBytes = size_t(canvas) * canvas * 2;
  std::vector<uint8_t> target(copyBytes * kFrames);
  for (auto _ : state) {
    const double copy = tavo_bench::Best([&] {
      uint8_t* d = target.data();
      for (auto* e = static_cast<qimgset::CPixelsListElem*>(list->Elements.first); e;
           e = static_cast<qimgset::CPixelsListElem*>(e->next), d += copyBytes)
        std::memcpy(d, e->Pixels->ShiftedData, copyBytes);
    }, 3);
    // The result is freed inside the timed run, so images do not pile up between runs; each time
    // therefore includes the release.
    auto time = [&](auto op, int runs) {
      return tavo_bench::Best([&] {
        qimg::CPixels* r = op();
        app.FreePixels(&r, nullptr, TRUE);
      }, runs);
    };
    // The mode is captured by value because the inner lambda runs after this parameter is gone.
    auto combine = [&](uint32_t mode) { return [&, mode] { return list->Combine(mode, FALSE, 0, 2147483647, FALSE); }; };
    const double median = time(combine(qaddtool::cbMedian), 2);
    state.counters["median_x_memcpy"] = median / copy;
    state.counters["maximum_x_memcpy"] = time(combine(qaddtool::cbMaximum), 2) / copy;
    state.counters["minimum_x_memcpy"] = time(combine(qaddtool::cbMinimum), 2) / copy;
    state.counters["noextremes_x_memcpy"] = time(combine(qaddtool::cbSumNoExtremes), 2) / copy;
    state.counters["mean_x_memcpy"] = time(combine(qaddtool::cbMeanNonZero), 2) / copy;
    state.counters["sum_x_memcpy"] = time([&] { return list->Sum(0, 2147483647, FALSE); }, 2) / copy;
    // Saved so that the full thread count is back before the set median runs; otherwise its
    // single-thread time would be compared with the all-thread median.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    state.counters["median_one_thread_x_memcpy"] = time(combine(qaddtool::cbMedian), 1) / copy;
    omp_set_num_threads(threads);
    state.counters["median_x_set_median"] =
        median / time([&] { return list->GetMedianPixels(nullptr, nullptr, 0, 0); }, 1);
  }
  tavo_bench::ReportLoad(state);
  list->RemovePixels(TRUE, TRUE);
  list->Done();
  delete list;
  // The pointer refers to a local object, so it is cleared before that object goes out of scope.
  appcore::PTAVO = nullptr;
}

// Gaussian stars on a flat sky, moved by (dx, dy).
void StarField(qimg::CPixels* p, uint32_t seed, double dx, double dy) {
  // The fixed seed gives each frame the same stars and brightnesses; only the shift and the noise,
  // seeded by the caller, differ.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(20, p->Width - 20), f(0, 1);
  std::vector<double> v(size_t(p->Width) * p->Depth, 400.0);
  for (int s = 0; s < 300; ++s) {
    // Peaks run from 3000 down to 300, as f lies between 0 and 1.
    const double x = u(rng) + dx, y = u(rng) + dy, peak = 3000 * std::pow(10.0, -f(rng));
    // Six pixels from the centre the profile is down to exp(-9), about 0.4 counts for the
    // brightest star and well under the noise of 4, so the small window loses nothing that
    // matters.
    for (int yy = int(y) - 6; yy <= int(y) + 6; ++yy)
      for (int xx = int(x) - 6; xx <= int(x) + 6; ++xx)
        if (xx >= 0 && yy >= 0 && xx < p->Width && yy < p->Depth)
          v[size_t(yy) * p->Width + xx] += peak * std::exp(-((xx - x) * (xx - x) + (yy - y) * (yy - y)) / 4.0);
  }
  std::mt19937 noise(seed);
  std::normal_distribution<double> n(0, 4);
  auto* d = static_cast<uint16_t*>(p->Data);
  // Clamped before the cast, since converting a double outside the range of uint16_t is undefined.
  for (size_t i = 0; i < v.size(); ++i) d[i] = uint16_t(std::min(65535.0, std::max(0.0, v[i] + n(noise))));
  p->CalculateNewProperties();
}

// Siril's register of the same frames saved as FITS, on `cpus` processors:
// the execution time it reports for the script (reading the frames
// included), or 0 without siril-cli.
double SirilSeconds(const testsupport::CTempFolder& dir, int cpus) {
  if (access("/usr/bin/siril-cli", X_OK) != 0) return 0;
  // Removes what an earlier run wrote, so the second timing cannot reuse the registered frames,
  // sequence files or cache of the first.
  std::string clean = "rm -rf '" + dir.Path() + "'/r_light* '" + dir.Path() + "'/*.seq '" + dir.Path() + "'/cache";
  if (std::system(clean.c_str()) != 0) return 0;
  if (FILE* f = std::fopen(dir.File("reg.ssf").c_str(), "w")) {
    std::fprintf(f, "requires 1.0.0\nsetcpu %d\nregister light\n", cpus);
    std::fclose(f);
  }
  const std::string cmd = "/usr/bin/siril-cli -d '" + dir.Path() + "' -s '" + dir.File("reg.ssf") + "' 2>&1";
  double seconds = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    // Siril's own figure is read from its output, so the start of the process is not counted.
    // Without such a line the result stays 0, which the caller takes as no measurement.
    while (std::fgets(line, sizeof line, p))
      if (const char* at = std::strstr(line, "Total execution time:")) std::sscanf(at, "Total execution time: %lf", &seconds);
    pclose(p);
  }
  return seconds;
}

void AlignmentThreads(benchmark::State& state) {
  InitApp();
  appcore::CTAVO app;
  appcore::PTAVO = &app;
  appcore::CTAVO::memoryProbe = nullptr;
  auto* list = new qimgset::CPixelsListBox;
  for (uint32_t i = 0; i < kFrames; ++i) {
    qimg::CPixels* p = app.CreatePixels(1024, 1024, 2);
    // The drift grows with the frame number: the last frame, i = 19, is moved by 7.03 and -3.99
    // pixels.
    StarField(p, i + 1, 0.37 * i, -0.21 * i);
    list->AddPixels(p);
  }
  list->Elements.active = list->Elements.first;
  list->Options = qimgset::aoMeanBackground;
  // The same frames for Siril.
  testsupport::CTempFolder sirilDir("tavo_bench_siril");
  {
    uint32_t i = 0;
    for (auto* e = static_cast<qimgset::CPixelsListElem*>(list->Elements.first); e;
         e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
      char name[32];
      // Incremented before use, so the files are numbered from light_00001.
      std::snprintf(name, sizeof name, "light_%05u.fit", ++i);
      const std::string path = sirilDir.File(name);
      e->Pixels->SaveFITS(uint32_t(path.size() + 1), path.c_str());
      e->Pixels->SetModified(false);
    }
  }
  // The runs below overwrite this global, so its value is kept and put back after the loop.
  const uint32_t cores = appcore::Cores;
  const uint32_t team = uint32_t(numwork::CpuSetSize());
  // The job's workers and the detection's teams both of `threads`.
  auto run = [&](uint32_t threads) {
    // Both settings change together; with only one of them set, the single-thread run could still
    // work in parallel.
    appcore::Cores = threads;
    numwork::SetTeams(int(threads));
    return tavo_bench::Best([&] {
      for (auto* e = static_cast<qimgset::CPixelsListElem*>(list->Elements.first); e;
           e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
        // Stars, triangles and the aligned flag are left by the previous run. They are cleared so
        // that each run does the whole detection and matching again.
        e->Pixels->EmptyStars(false);
        e->Pixels->Triangles.DisposeList();
        e->Pixels->Aligned = false;
      }
      auto* job = new qimgset::CBackgroundAlign;
      job->list = list;
      // The job's steps are called directly and in order, so the time covers its setup and its end
      // as well as the work.
      job->Init();
      job->Work();
      job->Done();
    }, 2);
  };
  for (auto _ : state) {
    const double one = run(1), all = run(team);
    state.counters["align_one_thread_s"] = one;
    // Below 1 means the threads help: 0.25 is four times as fast as one thread.
    state.counters["align_all_x_one"] = all / one;
    const double sirilOne = SirilSeconds(sirilDir, 1), sirilAll = SirilSeconds(sirilDir, int(team));
    // Zero means Siril gave no time, so both values must be positive before they are used as
    // divisors.
    if (sirilOne > 0 && sirilAll > 0) {
      state.counters["siril_one_thread_s"] = sirilOne;
      state.counters["align_one_x_siril"] = one / sirilOne;
      state.counters["align_all_x_siril"] = all / sirilAll;
      state.SetLabel("siril-cli register, reading the FITS frames included");
    }
  }
  appcore::Cores = cores;
  numwork::SetTeams(0);
  state.counters["threads"] = team;
  state.counters["frames"] = kFrames;
  state.counters["side"] = 1024;
  tavo_bench::ReportLoad(state);
  list->RemovePixels(TRUE, TRUE);
  list->Done();
  delete list;
  appcore::PTAVO = nullptr;
}

}  // namespace

// One iteration is enough because the body repeats its own measurements and reports them as
// counters.
BENCHMARK(CombineRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AlignmentThreads)->Iterations(1)->Unit(benchmark::kMillisecond);
