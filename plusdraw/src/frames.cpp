// Frames: plain, shaded, the window frame and the bevelled border. All but the
// plain frames draw pixel-exact, with anti-aliasing off.
#include <cmath>

#include "gdiplus/gdipflat.h"
#include "fill_offset.h"
#include "plusdraw/plusdraw.h"

using namespace gdip;

namespace plusdraw {

namespace {
REAL F(int32_t v) { return static_cast<REAL>(v); }

// Keeps the anti-aliasing mode of a context and turns it off for a while.
class CPixelExact {
 public:
  // The old mode is read before the body changes it, so guards can nest: an inner one saves 0 and
  // puts 0 back, and the outer one restores the caller's mode.
  explicit CPixelExact(vgr::CDeviceContext* dc) : dc_(dc), was_(dc->GetAntialiasMode()) {
    dc_->SetAntialiasMode(0);
  }
  ~CPixelExact() { dc_->SetAntialiasMode(was_); }

 private:
  vgr::CDeviceContext* dc_;
  BOOLEAN was_;
};

// A solid ink of the given width for a while; style and width come back after.
class CSolidInk {
 public:
  CSolidInk(vgr::CDeviceContext* dc, int32_t width)
      : dc_(dc), style_(dc->gc.inkStyle), width_(dc->gc.inkWidth) {
    dc_->SetGCInkStyle(vgr::isSolid);
    dc_->SetGCInkWidth(width);
  }
  ~CSolidInk() {
    dc_->SetGCInkStyle(style_);
    dc_->SetGCInkWidth(width_);
  }

 private:
  vgr::CDeviceContext* dc_;
  uint32_t style_;
  int32_t width_;
};
}  // namespace

// A pen strokes to both sides of its line, so the rectangle moves in by m to keep the frame inside
// the box. With w = 10 and width 3, m is 1: lines on x + 1 and x + 8 cover x to x + 2 and x + 7 to
// x + 9.
void CGDIPlusDeviceContext::FrameF(float x, float y, float w, float h, float width) {
  if (width <= 0 || !graphics) return;
  float p = width;
  // A frame too thick for its box is cut to half the shorter side, so that opposite sides meet and
  // do not cross: w = 10, h = 100 and width 8 give p = 5.
  if (w < 2 * width) p = w / 2;
  if (h < 2 * width && p > h / 2) p = h / 2;
  Sync();
  CSolidInk solid(this, static_cast<int32_t>(p));
  float m = (p - 1) / 2;
  GdipDrawRectangle(graphics, pen, x + m, y + m, w - 2 * m - 1, h - 2 * m - 1);
}

void CGDIPlusDeviceContext::FrameFillF(float x, float y, float w, float h, float width) {
  if (!graphics) return;
  Sync();
  CSolidInk solid(this, static_cast<int32_t>(width));
  float m = (width - 1) / 2;
  ShapeRectangle(x + m, y + m, w - 2 * m, h - 2 * m, 1, width > 0);
}

void CGDIPlusDeviceContext::Frame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) {
  FrameF(F(x), F(y), F(w), F(h), F(width));
}

void CGDIPlusDeviceContext::FrameFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) {
  FrameFillF(F(x), F(y), F(w), F(h), F(width));
}

// Leaves its colour behind as the paper colour, so ShapeShadedFrame saves the old one and restores
// it after its last line.
void CGDIPlusDeviceContext::FillRect(float x, float y, float w, float h, uint32_t color) {
  SetGCPaperColor(color | 0xFF000000u);
  CFillOffset offset(graphics);
  GdipFillRectangle(graphics, reinterpret_cast<GpBrush*>(paperBrush), x - 0.5f, y - 0.5f, w, h);
}

void CGDIPlusDeviceContext::ShapeShadedFrame(float x, float y, float w, float h, float thickness,
                                             BOOLEAN fill) {
  if (w <= 0 || h <= 0 || !graphics) return;
  Sync();
  CPixelExact exact(this);
  int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
  int32_t iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
  if (fill) GradientRectangleRotate(ix, iy, iw, ih, 0);
  int32_t n = static_cast<int32_t>(thickness);
  BOOLEAN dt = 0, db = 0, dl = 0, dr = 0;
  // This call can change n and sets which sides are drawn, so the sign and zero tests come after
  // it. With no side set, only the fill remains.
  vgr::ShadowThicknessCorr(iw, ih, &gc, 0, &n, &dt, &db, &dl, &dr);
  if (!dt && !db && !dl && !dr) return;
  // A negative thickness is a sunken frame: lit and shaded sides change places.
  BOOLEAN sunken = n < 0;
  if (sunken) n = -n;
  if (n == 0) return;
  uint32_t lit = sunken ? gc.shadowColor : gc.lightColor;
  uint32_t dark = sunken ? gc.lightColor : gc.shadowColor;
  uint32_t lit2 = sunken ? gc.shadowColor2 : gc.lightColor2;
  uint32_t dark2 = sunken ? gc.lightColor2 : gc.shadowColor2;
  uint32_t saved = gc.paperColor;
  float t = dt ? 1.0f : 0.0f, l = dl ? 1.0f : 0.0f, r = dr ? 1.0f : 0.0f, b = db ? 1.0f : 0.0f;
  struct TSide {
    BOOLEAN on;
    uint32_t main, alt;
  } top{dt, lit, lit2}, left{dl, lit, lit2}, bottom{db, dark, dark2}, right{dr, dark, dark2};
  // A second colour of 0, or one equal to the first, counts as none: alt falls back to the main
  // colour and own keeps the loop below from blending.
  auto alt = [](const TSide& s) { return (s.alt == 0 || s.alt == s.main) ? s.main : s.alt; };
  auto own = [](const TSide& s) { return s.alt != 0 && s.alt != s.main; };
  // Outer lines.
  if (top.on) FillRect(x, y, w, 1, top.main);
  if (right.on) FillRect(x + w - 1, y, 1, h, right.main);
  if (bottom.on) FillRect(x, y + h - 1, w, 1, bottom.main);
  if (left.on) FillRect(x, y + t, 1, h - t, left.main);
  if (n >= 2) {
    // The innermost line lies n - 1 pixels in and takes the second colour. With w = 10, n = 3 and
    // left and right on, X1 is x + 2 and X2 is x + 7, so the top line is 6 wide.
    float u = static_cast<float>(n - 1);
    float X1 = x + u * l, X2 = x + w - 1 - u * r, Y1 = y + u * t, Y2 = y + h - 1 - u * b;
    if (top.on) FillRect(X1, Y1, X2 - X1 + 1, 1, alt(top));
    if (right.on) FillRect(X2, Y1, 1, Y2 - Y1 + 1, alt(right));
    if (bottom.on) FillRect(X1, Y2, X2 - X1 + 1, 1, alt(bottom));
    if (left.on) FillRect(X1, Y1 + t, 1, Y2 - t - Y1 + 1, alt(left));
  }
  // Lines between the outer and the innermost one: n = 4 gives k = 1 and 2, n = 2 gives none.
  for (int32_t k = 1; k <= n - 2; ++k) {
    float i = static_cast<float>(k);
    auto mid = [&](const TSide& s) {
      return own(s) ? vgr::Interpolate(s.main, s.alt, static_cast<uint32_t>(n), static_cast<uint32_t>(k))
                    : s.main;
    };
    if (top.on) FillRect(x + i * l, y + i, w - 2 * i, 1, mid(top));
    if (right.on) FillRect(x + w - 1 - i, y + i * t, 1, h - 2 * i, mid(right));
    if (bottom.on) FillRect(x + i * l, y + h - 1 - i, w - 2 * i, 1, mid(bottom));
    if (left.on) FillRect(x + i, y + i * t + t, 1, h - t - 2 * i, mid(left));
  }
  SetGCPaperColor(saved);
}

void CGDIPlusDeviceContext::ShadedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) {
  ShapeShadedFrame(F(x), F(y), F(w), F(h), F(thickness), 0);
}

void CGDIPlusDeviceContext::ShadedFrameFill(int32_t x, int32_t y, int32_t w, int32_t h,
                                            int32_t thickness) {
  ShapeShadedFrame(F(x), F(y), F(w), F(h), F(thickness), 1);
}

void CGDIPlusDeviceContext::ShadedFrameF(float x, float y, float w, float h, float thickness) {
  ShapeShadedFrame(x, y, w, h, thickness, 0);
}

void CGDIPlusDeviceContext::ShadedFrameFillF(float x, float y, float w, float h, float thickness) {
  ShapeShadedFrame(x, y, w, h, thickness, 1);
}

void CGDIPlusDeviceContext::ShadedFrameFillRotate(int32_t x, int32_t y, int32_t w, int32_t h,
                                                  int32_t thickness, uint32_t rotation) {
  CPixelExact exact(this);
  CDeviceContext::ShadedFrameFillRotate(x, y, w, h, thickness, rotation);
}

void CGDIPlusDeviceContext::WindowsFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                         uint32_t c2, uint32_t c3, uint32_t c4) {
  if (!graphics) return;
  Sync();
  CPixelExact exact(this);
  uint32_t style = gc.inkStyle, ink = gc.inkColor;
  SetGCInkStyle(vgr::isSolid);
  const uint32_t colors[4] = {c1, c2, c3, c4};
  // Outer top-left, outer bottom-right, then the same for the inner ring. The first line of a ring
  // stops a pixel short of the top right corner, which the second one paints, along with the
  // shared bottom left corner.
  const vcom::TPoint lines[4][3] = {
      {{x + w - 2, y}, {x, y}, {x, y + h - 1}},
      {{x, y + h - 1}, {x + w - 1, y + h - 1}, {x + w - 1, y}},
      {{x + w - 3, y + 1}, {x + 1, y + 1}, {x + 1, y + h - 2}},
      {{x + 1, y + h - 2}, {x + w - 2, y + h - 2}, {x + w - 2, y + 1}},
  };
  for (int i = 0; i < 4; ++i) {
    SetGCInkColor(colors[i]);
    PolyLine2(3, lines[i]);
  }
  SetGCInkStyle(style);
  SetGCInkColor(ink);
}

void CGDIPlusDeviceContext::WindowsFrameFill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                             uint32_t c2, uint32_t c3, uint32_t c4) {
  WindowsFrame(x, y, w, h, c1, c2, c3, c4);
  SetGCPaperColor(gc.paperColor | 0xFF000000u);
  // Inside both rings: (x + 1, y + 1) would cover the inner top and left lines
  // and leave a gap before the inner right and bottom ones.
  Rectangle(x + 2, y + 2, w - 4, h - 4);
}

void CGDIPlusDeviceContext::BorderFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t depth,
                                        uint32_t flags) {
  if (w < 0 || h < 0 || !graphics) return;
  Sync();
  CPixelExact exact(this);
  // Without depth there are no rings, but bit 0x04 still fills the whole box.
  if (depth <= 0) {
    if (flags & 0x04) Rectangle(x, y, w, h);
    return;
  }
  const uint32_t T = gc.lightColor, Bc = gc.shadowColor, TA = gc.lightColor2, BA = gc.shadowColor2;
  // Top-left / bottom-right colours of the outer, middle and inner rings.
  uint32_t ring[3][2];
  // Bits 0x01 and 0x02 choose which rings take the second colours: neither puts both in the outer
  // ring, 0x01 alone both in the inner ring, 0x02 alone the light one inner and the shadow one
  // outer, both bits the reverse. Bit 0x08 keeps those places and exchanges light for shadow.
  BOOLEAN sunken = (flags & 0x08) ? 1 : 0;
  auto set = [&](int i, uint32_t tl, uint32_t br) {
    ring[i][0] = tl;
    ring[i][1] = br;
  };
  if (depth == 1) {
    set(0, T, Bc);
    if (sunken) set(0, Bc, T);
    set(1, ring[0][0], ring[0][1]);
    set(2, ring[0][0], ring[0][1]);
  } else if ((flags & 0x02) && (flags & 0x01)) {
    if (!sunken) set(0, TA, Bc), set(1, T, Bc), set(2, T, BA);
    else set(0, BA, T), set(1, Bc, T), set(2, Bc, TA);
  } else if (flags & 0x02) {
    if (!sunken) set(0, T, BA), set(1, T, Bc), set(2, TA, Bc);
    else set(0, Bc, TA), set(1, Bc, T), set(2, BA, T);
  } else if (flags & 0x01) {
    if (!sunken) set(0, T, Bc), set(1, T, Bc), set(2, TA, BA);
    else set(0, Bc, T), set(1, Bc, T), set(2, BA, TA);
  } else {
    if (!sunken) set(0, TA, BA), set(1, T, Bc), set(2, T, Bc);
    else set(0, BA, TA), set(1, Bc, T), set(2, Bc, T);
  }
  // A box lower than two depths gets h / 2 rings: h = 5 with depth 4 gives 2 and leaves one row
  // inside.
  int32_t count = h < 2 * depth ? h / 2 : (w < 2 * depth ? w / 2 : depth);
  uint32_t ink = gc.inkColor;
  int32_t inkWidth = gc.inkWidth;
  SetGCInkWidth(1);
  int32_t L = x, Tp = y, R = x + w - 1, Bt = y + h - 1;
  for (int32_t i = 0; i < count; ++i) {
    // Depth 2 uses the outer and inner colours, and each ring beyond that adds a middle one.
    int which = i == 0 ? 0 : (i == count - 1 ? 2 : 1);
    SetGCInkColor(ring[which][0]);
    const vcom::TPoint tl[3] = {{R - 1, Tp}, {L, Tp}, {L, Bt}};
    PolyLine2(3, tl);
    SetGCInkColor(ring[which][1]);
    const vcom::TPoint br[3] = {{L, Bt}, {R, Bt}, {R, Tp - 1}};
    PolyLine2(3, br);
    ++L;
    ++Tp;
    --R;
    --Bt;
  }
  // The loop has moved the edges past the last ring, so they bound the inside: w = 10 with 2 rings
  // leaves L = x + 2 and R = x + 7, 6 wide.
  if (flags & 0x04) Rectangle(L, Tp, R - L + 1, Bt - Tp + 1);
  SetGCInkColor(ink);
  SetGCInkWidth(inkWidth);
}

}  // namespace plusdraw
