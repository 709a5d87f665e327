// Painting of the image view: a 1200 x 800 repaint from a 4096 x 4096 display
// image at zoom 1, 4 and -4, a pan by 50 pixels (only the exposed strip
// painted), 10,000 overlay circles and 1,000 labels. "vs_memcpy" is memcpy's
// time for the visible bytes (1200 x 800 x 4) divided by the operation's time
// in the same run: 1 is as fast as copying the screen once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"

namespace {

constexpr int kW = 1200, kH = 800, kImage = 4096;
constexpr size_t kVisible = size_t(kW) * kH * 4;

struct TScene {
  vgr::CDisplayImage image;
  vgr::CGDIMemoryContext memory;
  std::vector<uint8_t> a, b;
  TScene() : a(kVisible), b(kVisible) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcore::Init_();
    image.Create(kImage, kImage);
    // A 16-bit frame's display form: grey ramps with some noise.
    uint32_t s = 12345;
    for (int y = 0; y < kImage; ++y) {
      uint32_t* row = image.Row(y);
      for (int x = 0; x < kImage; ++x) {
        s = s * 1664525u + 1013904223u;
        uint32_t v = ((x + y) / 32 + (s >> 28)) & 0xFF;
        row[x] = 0xFF000000u | (v << 16) | (v << 8) | v;
      }
    }
    memory.Init(nullptr, kW, kH, nullptr);
    vcom::CRect all;
    all.Init(0, 0, kW, kH);
    memory.dc->SetClipRect(all);
  }
};

TScene& Scene() {
  static TScene s;
  return s;
}

double MemcpySeconds() {
  static double best = [] {
    TScene& s = Scene();
    double t = 1e9;
    for (int i = 0; i < 16; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::memcpy(s.b.data(), s.a.data(), kVisible);
      benchmark::ClobberMemory();
      t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return t;
  }();
  return best;
}

template <class Op>
void Run(benchmark::State& state, Op op) {
  const double ref = MemcpySeconds();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    op();
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["vs_memcpy"] = ref * double(state.iterations()) / total;
}

vcom::CRect R(int32_t x, int32_t y, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(x, y, w, h);
  return r;
}

// Zoom z > 0 enlarges z times, z < 0 reduces -z times.
void Repaint(int zoom, bool smooth) {
  TScene& s = Scene();
  int32_t sw = zoom > 0 ? kW / zoom : kW * -zoom, sh = zoom > 0 ? kH / zoom : kH * -zoom;
  sw = std::min(sw, kImage);
  sh = std::min(sh, kImage);
  int32_t dw = zoom > 0 ? sw * zoom : sw / -zoom, dh = zoom > 0 ? sh * zoom : sh / -zoom;
  s.memory.dc->PutDisplayImage(&s.image, R(100, 100, sw, sh), R(0, 0, dw, dh), smooth);
}

void BM_Memcpy(benchmark::State& state) {
  TScene& s = Scene();
  Run(state, [&] { std::memcpy(s.b.data(), s.a.data(), kVisible); });
}
void BM_RepaintZoom1(benchmark::State& state) { Run(state, [] { Repaint(1, false); }); }
void BM_RepaintZoom4(benchmark::State& state) { Run(state, [] { Repaint(4, false); }); }
void BM_RepaintZoomMinus4(benchmark::State& state) { Run(state, [] { Repaint(-4, false); }); }
void BM_RepaintZoomMinus4Smooth(benchmark::State& state) { Run(state, [] { Repaint(-4, true); }); }

// A pan: the shown pixels move by 50 (one move of the visible bytes), and only
// the 50-pixel strip the move uncovers is painted.
void BM_Pan50(benchmark::State& state) {
  TScene& s = Scene();
  int x = 0;
  Run(state, [&] {
    std::memmove(s.a.data(), s.a.data() + 50 * 4, kVisible - 50 * 4);
    x = (x + 50) % (kImage - kW - 50);
    s.memory.dc->PutDisplayImage(&s.image, R(x + kW - 50, 0, 50, kH), R(kW - 50, 0, 50, kH), false);
  });
}

void BM_Circles10000(benchmark::State& state) {
  TScene& s = Scene();
  vgr::CDeviceContext* dc = s.memory.dc;
  Run(state, [&] {
    dc->SetGCInkColor(0x0000FF00u);
    dc->SetGCInkWidth(1);
    uint32_t r = 7;
    for (int i = 0; i < 10000; ++i) {
      r = r * 1664525u + 1013904223u;
      dc->Circle(int32_t(r % kW), int32_t((r >> 12) % kH), 3 + int32_t((r >> 24) & 7));
    }
  });
}

void BM_Labels1000(benchmark::State& state) {
  TScene& s = Scene();
  vgr::CDeviceContext* dc = s.memory.dc;
  Run(state, [&] {
    dc->SetGCFont(vfont::DefaultFont);
    dc->SetGCTextColor(0x0000FFFFu);
    uint32_t r = 11;
    for (int i = 0; i < 1000; ++i) {
      r = r * 1664525u + 1013904223u;
      dc->OutTextXY(int32_t(r % kW), int32_t((r >> 12) % kH), "HD 12345 12.3");
    }
  });
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoom1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoom4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoomMinus4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintZoomMinus4Smooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pan50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Circles10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Labels1000)->Unit(benchmark::kMillisecond);

}  // namespace
