// Rectangles of window layouts. The sizes and positions written in the
// windows' code are at 96 dpi: Scaled turns them into screen pixels by the one
// rule (each value times the screen's DPI over 96, cut toward zero); Rect takes
// them as they stand, for views that scale themselves (AdjustRectToDPI) and
// for plain geometry.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "views/vcore.h"

namespace vlayout {

inline vcom::CRect Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(x, y, w, h);
  return r;
}

inline int32_t ScaleX(int32_t v) { return v * vcore::ScreenHDPI / 96; }
inline int32_t ScaleY(int32_t v) { return v * vcore::ScreenVDPI / 96; }

inline vcom::CRect Scaled(int32_t x, int32_t y, int32_t w, int32_t h) {
  return Rect(ScaleX(x), ScaleY(y), ScaleX(w), ScaleY(h));
}

}  // namespace vlayout
