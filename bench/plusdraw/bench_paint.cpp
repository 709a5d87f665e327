// One paint cycle of an 800 x 600 view drawing 1000 anti-aliased lines and 100
// texts: the plug-in renderer against the raster renderer (2), in one run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "plusdraw/plusdraw.h"
#include "views/vgr.h"
#include "views/view.h"
#include "vtest/vtest.h"

// fontconfig keeps a few blocks for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int32_t W = 800, H = 600;

void Scene(vgr::CDeviceContext* dc) {
  dc->SetGCPaperColor(0xFFFFFFFFu);
  dc->Rectangle(0, 0, W, H);
  dc->SetGCInkColor(0x00402010u);
  for (int i = 0; i < 1000; ++i) {
    int32_t x = (i * 37) % W, y = (i * 53) % H;
    dc->Line(x, y, (x + 211) % W, (y + 97 + i % 50) % H);
  }
  dc->SetGCTextColor(0x00000000u);
  char text[32];
  for (int i = 0; i < 100; ++i) {
    snprintf(text, sizeof text, "Star %d mag %.2f", i, 8.0 + i * 0.01);
    dc->DrawTextXYWD((i % 5) * 160, (i / 5) * 30, 160, 24, 0x20, 31, text, -1);
  }
}

void EnsureApp() {
  static bool done = false;
  if (done) return;
  int argc = 1;
  char name[] = "bench_plusdraw";
  char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
  done = true;
}

void BM_PlusdrawPaint(benchmark::State& state) {
  EnsureApp();
  view::CView v;
  vcom::CRect r;
  r.Init(0, 0, W, H);
  v.Init(r);
  auto* dc = static_cast<plusdraw::CGDIPlusDeviceContext*>(CreateRendererInstance());
  dc->Init(&v);
  for (auto _ : state) {
    dc->InitHDC(nullptr);
    dc->InitRect(r, &v);
    Scene(dc);
    dc->DoneRect();
    dc->DoneHDC();
  }
  dc->Done();
  delete dc;
}
BENCHMARK(BM_PlusdrawPaint)->Unit(benchmark::kMillisecond);

void BM_RasterPaint(benchmark::State& state) {
  EnsureApp();
  vgr::CGDIMemoryContext m;
  m.Init(nullptr, W, H, nullptr);
  vcom::CRect r;
  r.Init(0, 0, W, H);
  for (auto _ : state) {
    m.dc->SetClipRect(r);
    m.dc->SetAntialiasMode(1);
    Scene(m.dc);
    m.dc->Done();  // ends the painter: the pixels are in the image
  }
  m.Done();
}
BENCHMARK(BM_RasterPaint)->Unit(benchmark::kMillisecond);

}  // namespace
