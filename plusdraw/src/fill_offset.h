// libgdiplus strokes with pixel centres on whole coordinates, as GDI+ does, but
// fills with them on halves (cairo's grid). A fill moves half a pixel so that
// both land where GDI+ puts them: a fill from x - 0.5 covers pixel x exactly.
#pragma once

#include "gdiplus/gdipflat.h"

namespace plusdraw {

class CFillOffset {
 public:
  explicit CFillOffset(gdip::GpGraphics* g) : g_(g) {
    if (g_) gdip::GdipTranslateWorldTransform(g_, 0.5f, 0.5f, gdip::MatrixOrderAppend);
  }
  ~CFillOffset() {
    if (g_) gdip::GdipTranslateWorldTransform(g_, -0.5f, -0.5f, gdip::MatrixOrderAppend);
  }
  CFillOffset(const CFillOffset&) = delete;
  CFillOffset& operator=(const CFillOffset&) = delete;

 private:
  gdip::GpGraphics* g_;
};

}  // namespace plusdraw
