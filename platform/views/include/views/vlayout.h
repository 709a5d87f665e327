// Rectangles of window layouts. The sizes and positions written in the
// windows' code are at 96 dpi: Scaled turns them into screen pixels by the one
// rule (each value times the screen's DPI over 96, rounded to the nearest
// pixel, halves away from zero: the rule of MulDiv, by which the frames,
// buttons, captions and fonts of the platform are sized, so that a layout
// lines up with them at every DPI); Rect takes them as they stand, for views
// that scale themselves (AdjustRectToDPI) and for plain geometry.
//
// A rectangle's edges are scaled, not its size (as dialog units are mapped):
// controls that touch at 96 dpi touch at every DPI, where two sizes rounded
// up apart would overlap by a pixel.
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

// v times dpi over 96, to the nearest integer, halves away from zero.
inline int32_t Scale(int32_t v, int32_t dpi) {
  const int64_t n = int64_t(v) * dpi;
  return int32_t(n >= 0 ? (n + 48) / 96 : -((-n + 48) / 96));
}

inline int32_t ScaleX(int32_t v) { return Scale(v, vcore::ScreenHDPI); }
inline int32_t ScaleY(int32_t v) { return Scale(v, vcore::ScreenVDPI); }

inline vcom::CRect Scaled(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t left = ScaleX(x), top = ScaleY(y);
  return Rect(left, top, ScaleX(x + w) - left, ScaleY(y + h) - top);
}

}  // namespace vlayout
