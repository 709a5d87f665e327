// The image view's display path on a 4096 x 4096 16-bit frame, as ratios to
// memcpy of the frame's 32 MB in the same run: the rendered DIB at zoom 1:1,
// 2:1 and 1:5 (the parallel display bitmaps), the device copy around a
// 1200 x 800 visible area, one repaint of that area from the cached copy, the
// repaint of the 50-pixel strip a pan uncovers and one histogram slider step.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_load.h"
#include "image/imageview.h"
#include "runlib/Storage.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/view.h"

namespace {

constexpr int kSide = 4096, kW = 1200, kH = 800;

template <class F>
double Fastest(F f, int runs = 3) { return tavo_bench::Best(f, runs); }

void ImageViewRatios(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vcore::Init_();
  view::Init_();
  qimg::CPixels image;
  image.ClearData(kSide, kSide, 2);
  auto* d = static_cast<uint16_t*>(image.Data);
  uint32_t s = 7;
  for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
    s = s * 1664525u + 1013904223u;
    d[i] = uint16_t(1000 + (s >> 20));
  }
  image.CalculateNewProperties();
  const size_t bytes = size_t(kSide) * kSide * 2;
  std::vector<uint8_t> copy(bytes);
  vgr::CGDIMemoryContext memory;
  memory.Init(nullptr, kW, kH, nullptr);
  for (auto _ : state) {
    const double mem = Fastest([&] { std::memcpy(copy.data(), image.Data, bytes); });
    for (int zoom : {0, 1, -4}) {
      const double t = Fastest([&] {
        vimage::TBitmapInfoHeader* dib = image.CreateDIB(0, zoom);
        Storage::Free(&dib);
      });
      state.counters[zoom == 0 ? "dib_1to1_x_memcpy" : zoom == 1 ? "dib_2to1_x_memcpy" : "dib_1to5_x_memcpy"] =
          t / mem;
    }
    qimg::CImageView view;
    view.Pixels = &image;
    image.Zoom = 0;
    view.CreateDIB();
    vcom::CRect r;
    r.Init(0, 0, kSide, kSide);
    view.rect = r;
    vcom::CRect visible;
    visible.Init(1500, 1500, kW, kH);
    vgr::CDeviceContext* dc = memory.dc;
    dc->SetClipRect(visible);
    dc->originX = -1500;
    dc->originY = -1500;
    state.counters["bitmap_x_memcpy"] = Fastest([&] {
      delete view.Bitmap;
      view.Bitmap = nullptr;
      view.BitmapRect.Clear();
      view.PaintView(dc);
    }) / mem;
    state.counters["repaint_x_memcpy"] = Fastest([&] { view.PaintView(dc); }) / mem;
    vcom::CRect strip;
    strip.Init(1500 + kW - 50, 1500, 50, kH);
    dc->SetClipRect(strip);
    state.counters["pan_strip_x_memcpy"] = Fastest([&] { view.PaintView(dc); }) / mem;
    // One page of the histogram window's low slider: the view's new limits
    // (lookup table), the rendering rebuilt and the visible area painted.
    dc->SetClipRect(visible);
    uint32_t low = image.Low;
    const uint32_t high = image.High;
    state.counters["slider_step_x_memcpy"] = Fastest([&] {
      low = low + 256 < high ? low + 256 : image.Minimum;
      view.RefreshLimits(low, high, qimg::ciRed);
      view.PaintView(dc);
    }) / mem;
    state.counters["bitmaps_built"] = view.BitmapBuilds;
    view.Pixels = nullptr;
    view.DeleteBitmap();
  }
  memory.Done();
}

}  // namespace

BENCHMARK(ImageViewRatios)->Iterations(1)->Unit(benchmark::kMillisecond);
