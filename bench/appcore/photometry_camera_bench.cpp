// One camera image through the photometry window's chain (command 16505) at
// list lengths 10 and 100, in one run: every new image redoes the star masks
// and the common apertures of the whole list, so the time grows with it. The
// ratio of the two is stated (about 10 when the per-image work dominates).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <random>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "photometry/photometry.h"
#include "runlib/os.h"
#include "testsupport/testsupport.h"
#include "views/view.h"
#include "vtest/vtest.h"

namespace {

constexpr int32_t kSide = 256;

qimg::CPixels* Frame(appcore::CTAVO* app, uint32_t i) {
  qimg::CPixels* p = app->CreatePixels(kSide, kSide, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  std::mt19937 rng(i + 1);
  std::normal_distribution<double> noise(0, 8);
  for (int32_t k = 0; k < kSide * kSide; ++k) d[k] = uint16_t(500 + noise(rng));
  std::mt19937 place(3);
  std::uniform_real_distribution<double> pos(30, kSide - 30), amp(2000, 20000);
  const double dx = (i % 7) * 0.4, dy = (i % 5) * 0.3;
  for (int s = 0; s < 30; ++s) {
    const double cx = pos(place) + dx, cy = pos(place) + dy, a = amp(place);
    for (int y = int(cy) - 7; y <= int(cy) + 7; ++y)
      for (int x = int(cx) - 7; x <= int(cx) + 7; ++x)
        d[y * kSide + x] = uint16_t(std::min(65000.0, d[y * kSide + x] + a * std::exp(-((x - cx) * (x - cx) +
                                                                                          (y - cy) * (y - cy)) / 3.2)));
  }
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  // The images start one minute apart and last 1e-4 day, or 8.64 seconds, so their exposures
  // follow in order and do not overlap.
  os::JDToSystemTime(2460000.5 + i / 1440.0, &p->ExposureBegin);
  os::JDToSystemTime(2460000.5 + i / 1440.0 + 1e-4, &p->ExposureEnd);
  return p;
}

// The image sets' alignment when it is installed, else a shift match.
uint32_t ShiftAlign(qimgset::CPixelsListBox* list, uint32_t) {
  // The walk starts at the reference itself, so its stars are found before another image is
  // matched to it. Images that already have stars and are aligned cost nothing more, which leaves
  // the new image as the main work. An empty list skips the loop and still reports success.
  auto* ref = static_cast<qimgset::CPixelsListElem*>(list->Elements.first);
  for (auto* e = ref; e; e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    if (!p->Stars.count) p->FindStars(5, 3.0, 3, true, true, false);
    uint32_t count = 0;
    double ratio = 0;
    if (e != ref && !p->Aligned) p->MatchPixels(ref->Pixels, false, &count, &ratio);
    p->Aligned = true;
  }
  return view::cmOK;
}

struct TApp {
  // Declared first, so the private settings are in place before the constructor body starts the
  // application.
  testsupport::CPrivateSettings settings;
  appcore::CTAVO* app = nullptr;
  TApp() {
    // Must come before the application is created, because Qt reads the platform then. The final 0
    // keeps a value the user has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench", *argv[] = {name, nullptr};
    vtest::InitApp(&argc, argv);
    appcore::Init_();
    if (!view::PBackground) {
      auto* b = new view::CBackground;
      view::PBackground = b;
      b->Init();
    }
    app = new appcore::CTAVO;
    appcore::PTAVO = app;
    vcom::CRect r;
    r.Init(10, 10, 900, 700);
    const char* args[] = {"tavo", nullptr};
    app->Init(r, 1, args);
    view::PBackground->Register(app);
    view::PBackground->Show();
    vtest::PumpUntilIdle();
    // SetListJob returns the job it replaces. If there was one, it is put back, so ShiftAlign
    // stays installed just for commands that had none.
    for (uint32_t c : {qimgset::cmAlign, qimgset::cmAlignAndClose})
      if (qimgset::TListJob old = qimgset::SetListJob(c, ShiftAlign)) qimgset::SetListJob(c, old);
  }
};

// Seconds per new camera image with n images listed before it.
double PerImage(TApp& t, uint32_t n) {
  appcore::CTAVO* app = t.app;
  // The same request opens and closes the tool, so the one at the end of this function leaves the
  // next list length to start by opening it again.
  app->Send(vcore::evRequest, qtool::cmOpenTool + qpmtool::PhotometryTool, nullptr);
  vtest::PumpUntilIdle();
  auto* w = dynamic_cast<qpmtool::CPhotometryWindow*>(app->tools[qpmtool::PhotometryTool]);
  // Without the window the time is 0, and the caller then reports a ratio of 0 and avoids a
  // division by zero.
  if (!w) return 0;
  // The first n - 1 images are added without processing, and the n-th runs the chain once for all
  // of them outside the timer. For n = 10, frames 0 to 8 are added, 9 is processed, and 10, 11 and
  // 12 are timed.
  for (uint32_t i = 0; i + 1 < n; ++i) w->Pane->List->AddPixels(Frame(app, i));
  w->AddAndProcessPixels(Frame(app, n - 1));
  constexpr int kRuns = 3;
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < kRuns; ++k) {
    w->AddAndProcessPixels(Frame(app, n + uint32_t(k)));
    // Pumping inside the timer counts the work the window has queued, not just the direct call.
    vtest::PumpUntilIdle(50);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRuns;
  app->Send(vcore::evRequest, qtool::cmOpenTool + qpmtool::PhotometryTool, nullptr);  // closes it
  vtest::PumpUntilIdle();
  return s;
}

void CameraImagePerListLength(benchmark::State& state) {
  // Static, so the application is set up once and serves both list lengths.
  static TApp t;
  double s10 = 0, s100 = 0;
  for (auto _ : state) {
    s10 = PerImage(t, 10);
    s100 = PerImage(t, 100);
  }
  state.counters["s_per_image_at_10"] = s10;
  state.counters["s_per_image_at_100"] = s100;
  state.counters["ratio_100_over_10"] = s10 > 0 ? s100 / s10 : 0;
}
BENCHMARK(CameraImagePerListLength)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
