// Contexts of the plug-in renderer on small views, and reading their pixels.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "plusdraw/plusdraw.h"
#include "runlib/Storage.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"
#include "vtest/vtest.h"

inline vcom::CRect R(int32_t l, int32_t t, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(l, t, w, h);
  return r;
}

// A view drawn by the plug-in renderer with whatever the test hands it.
class CPlusView : public view::CView {
 public:
  std::function<void(vgr::CDeviceContext*)> draw;
  CPlusView() {
    dcId = vgr::dcPlugin;
    options |= view::voNoPaper;
  }
  void PaintView(vgr::CDeviceContext* dc) override {
    if (draw) draw(dc);
  }
};

// Back buffer pixels 0xAARRGGBB of a context.
struct TPixels {
  std::vector<uint32_t> p;
  int32_t w = 0, h = 0;
  uint32_t at(int32_t x, int32_t y) const { return p[static_cast<size_t>(y) * w + x]; }
  static uint32_t A(uint32_t c) { return c >> 24; }
  // Coverage: the sum of alpha over 255 (pixels a shape covers, counting part pixels).
  double Coverage() const {
    double s = 0;
    for (uint32_t c : p) s += A(c) / 255.0;
    return s;
  }
  size_t PartPixels() const {
    size_t n = 0;
    for (uint32_t c : p)
      if (A(c) > 0 && A(c) < 255) ++n;
    return n;
  }
};

inline TPixels Read(plusdraw::CGDIPlusDeviceContext* dc) {
  TPixels t;
  uint32_t* px = nullptr;
  if (!dc->ReadBuffer(&px, &t.w, &t.h)) return t;
  t.p.assign(px, px + static_cast<size_t>(t.w) * t.h);
  Storage::Free(&px);
  return t;
}

// A context on a free view (no window) of the given size, inside a paint cycle.
struct TFreeContext {
  view::CView v;
  plusdraw::CGDIPlusDeviceContext* dc = nullptr;
  explicit TFreeContext(int32_t w, int32_t h) {
    v.Init(R(0, 0, w, h));
    dc = static_cast<plusdraw::CGDIPlusDeviceContext*>(CreateRendererInstance());
    dc->Init(&v);
    dc->InitHDC(nullptr);
    dc->InitRect(R(0, 0, w, h), &v);
    dc->SetGCPaperColor(0xFF000000u);
    dc->SetGCInkColor(0x00000000u);
  }
  ~TFreeContext() {
    dc->DoneRect();
    dc->DoneHDC();
    dc->Done();
    delete dc;
  }
};
