// The imager's views.
#include "camera/imagerviews.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/tavo.h"
#include "numwork/bitmap.h"
#include "imagesets/barmeter.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vlayout.h"

namespace qcamtool {

namespace {

// PTAVO is dereferenced without a test, so it must be set before any call; UpdateGeometry checks
// it first for this reason.
appcore::TCameraWork& Geometry() { return appcore::PTAVO->settings.ImagerCamera; }

// The text font of the views (the framework's context of controls' texts).
vfont::TFont* TextFont(vgr::CDeviceContext* dc) {
  // The font is selected into dc and also returned, so that callers can measure text with it and
  // select it again after using another font.
  const vgr::TGContext* g = vgr::GetPGContext(19);
  vfont::TFont* font = g ? g->font : nullptr;
  dc->SetGCFont(font);
  dc->SetGCTextColor(0xFF000000);
  return font;
}

// Cut texts keep whole UTF-8 characters.
void Copy(char (&to)[32], const std::string& from) {
  // The array reference fixes the target at 32 bytes, so sizeof gives the real buffer size here
  // and a buffer of another size won't compile.
  qimgset::CopyCutUTF8(sizeof to, to, uint32_t(from.size()), from.c_str());
}

}  // namespace

// Writes minutes, seconds and tenths. The time is cut, not rounded, to tenths: 83456 ms gives t =
// 834, hence "01:23.4". The highest result is 59:59.9 (t = 35999), which keeps the minutes at two
// digits. high is the last index of text, so the buffer needs high + 1 bytes.
void FormatExposureTime(uint32_t ms, uint32_t high, char* text) {
  uint32_t t = ms / 100;
  if (t > 35999) t = 35999;
  char b[32];
  snprintf(b, sizeof b, "%02u:%02u.%u", t / 600, (t % 600) / 10, t % 10);
  snprintf(text, size_t(high) + 1, "%s", b);
}

// Reads the three parts of a version by their parameter indexes and joins them with dots. A part
// that can't be read is shown as 0, as long as at least one other part was read and is not zero.
// As in FormatExposureTime, high is the last index of text.
void FormatDriverVersion(qcamdrv::CDriver* d, uint32_t high, char* text, uint32_t major, uint32_t minor,
                         uint32_t build, BOOLEAN hexAllowed) {
  int32_t v[3] = {0, 0, 0};
  bool read[3] = {false, false, false};
  const uint32_t index[3] = {major, minor, build};
  for (int i = 0; i < 3; ++i) read[i] = d && d->GetIntegerParameter(index[i], &v[i]);
  // A null driver ends here too, since none of the three reads can then succeed. The code below
  // may therefore use d without testing it.
  if (!(read[0] || read[1] || read[2]) || (v[0] == 0 && v[1] == 0 && v[2] == 0)) {
    snprintf(text, size_t(high) + 1, "Unknown");
    return;
  }
  uint8_t hex = 0;
  // Parameter 1024 is asked for only when the caller allows hex. It affects the first number
  // alone: parts 26, 1 and 5 become "1A.1.5" with it and "26.1.5" without.
  const bool inHex = hexAllowed && d->GetBooleanParameter(1024, &hex) && hex;
  char b[48];
  snprintf(b, sizeof b, inHex ? "%X.%d.%d" : "%d.%d.%d", read[0] ? v[0] : 0, read[1] ? v[1] : 0, read[2] ? v[2] : 0);
  snprintf(text, size_t(high) + 1, "%s", b);
}

// ---------------------------------------------------------------------------

CFrameView::CFrameView() = default;

CFrameView::~CFrameView() { delete[] picture; }

// The pointer is cleared after the delete because the destructor deletes it again; deleting null
// does nothing.
void CFrameView::Done() {
  delete[] picture;
  picture = nullptr;
  pictureWidth = pictureHeight = 0;
  view::CView::Done();
}

// Makes a 32-bit copy of the DIB, scaled to the present size of sensorRect, so UpdateGeometry must
// have produced a non-empty rectangle first. Only uncompressed images of 8 or 24 bits with a
// positive height are taken. On FALSE the previous picture stays in place. The DIB itself is not
// kept, so the caller may release it afterwards.
BOOLEAN CFrameView::TakePicture(const vimage::TBitmapInfoHeader* dib) {
  const int32_t dw = sensorRect.width, dh = sensorRect.height;
  if (!dib || dw <= 0 || dh <= 0 || dib->biWidth <= 0 || dib->biHeight <= 0 || dib->biCompression != 0 ||
      (dib->biBitCount != 8 && dib->biBitCount != 24))
    return FALSE;
  const int32_t sw = dib->biWidth, sh = dib->biHeight;
  const bool mono = dib->biBitCount == 8;
  // The palette follows the header, whose length is read from biSize. It is used for 8-bit images
  // only.
  const auto* table = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(dib) + dib->biSize);
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(dib) + vimage::DIBBitsOffset(dib);
  const size_t stride = mono ? numwork::MonoDIBStride(sw) : numwork::ColorDIBStride(sw);
  auto* out = new uint32_t[size_t(dw) * size_t(dh)];
  // Each picture pixel is the mean of the source pixels it covers (halftone
  // reduction); enlarged, it repeats the nearest one.
  auto span = [](int32_t i, int32_t n, int32_t src, int32_t* a, int32_t* b) {
    *a = int32_t(int64_t(i) * src / n);
    *b = int32_t(int64_t(i + 1) * src / n);
    // When enlarging, a span can come out empty, and the mean below would divide by zero. With 2
    // source pixels on 4, the spans are 0-1, 0-1, 1-2 and 1-2 (end excluded). Reducing 10 to 4
    // gives 0-2, 2-5, 5-7 and 7-10, with no gap or overlap. As i stays below n, the start is at
    // most src - 1, so the widened span still ends inside the source.
    if (*b <= *a) *b = *a + 1;
  };
  for (int32_t y = 0; y < dh; ++y) {
    int32_t y0, y1;
    span(y, dh, sh, &y0, &y1);
    for (int32_t x = 0; x < dw; ++x) {
      int32_t x0, x1;
      span(x, dw, sw, &x0, &x1);
      uint64_t r = 0, g = 0, b = 0;
      for (int32_t yy = y0; yy < y1; ++yy) {
        const uint8_t* row = bits + size_t(sh - 1 - yy) * stride;  // bottom-up rows
        for (int32_t xx = x0; xx < x1; ++xx) {
          uint32_t c;
          if (mono) {
            c = table[row[xx]];
          } else {
            const uint8_t* q = row + size_t(xx) * 3;
            // The bytes lie as blue, green, red; they are packed into the same layout as a palette
            // entry, so that the sums below serve both depths.
            c = uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
          }
          r += (c >> 16) & 0xFF, g += (c >> 8) & 0xFF, b += c & 0xFF;
        }
      }
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      // Adding n / 2 before the division rounds to the nearest value: a sum of 7 over 4 pixels
      // gives 9 / 4 = 2, where plain division would give 1. The top byte makes the pixel opaque.
      out[size_t(y) * dw + x] =
          0xFF000000u | uint32_t((r + n / 2) / n) << 16 | uint32_t((g + n / 2) / n) << 8 | uint32_t((b + n / 2) / n);
    }
  }
  // The old picture is released only now that the new one is complete.
  delete[] picture;
  picture = out;
  pictureWidth = dw;
  pictureHeight = dh;
  InvalidateView();
  return TRUE;
}

// UpdateGeometry works from rect, so the base class has to take the new rectangle first.
void CFrameView::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  UpdateGeometry();
}

// Fits the binned chip into the view, keeping its proportions and centring it, then places the
// frame on it. For a chip of 1000 x 500 in a view of 500 x 500, s is 0.5 and sensorRect becomes
// 500 x 250 with top 125. It must be called again when the chip, binning or frame settings change.
// That overwrites frameRect, so a dragged frame lasts only if it was stored in the settings
// before.
void CFrameView::UpdateGeometry() {
  if (!appcore::PTAVO) return;
  const appcore::TCameraWork& g = Geometry();
  const int32_t binX = g.BinX > 0 ? g.BinX : 1, binY = g.BinY > 0 ? g.BinY : 1;
  const float bw = float(g.ChipW / binX), bh = float(g.ChipD / binY);
  const float vw = float(rect.width), vh = float(rect.height);
  // An empty chip or view would lead to a division by zero below; the earlier rectangles are kept
  // instead.
  if (bw <= 0 || bh <= 0 || vw <= 0 || vh <= 0) return;
  // A view relatively wider than the chip is limited by its height, otherwise by its width. s is
  // the number of view pixels per binned pixel.
  const float s = vw / vh > bw / bh ? vh / bh : vw / bw;
  sensorRect.width = int32_t(bw * s);
  sensorRect.height = int32_t(bh * s);
  sensorRect.left = (rect.width - sensorRect.width) / 2;
  sensorRect.top = (rect.height - sensorRect.height) / 2;
  frameRect.width = int32_t(float(g.FrameW) * s);
  frameRect.height = int32_t(float(g.FrameD) * s);
  frameRect.left = sensorRect.left + int32_t(float(g.FrameX) * s);
  // FrameY counts upwards from the bottom of the sensor while view coordinates run downwards. In
  // the example above, FrameY = 100 and FrameD = 200 give a height of 100 and a top of 125 + 250 -
  // 50 - 100 = 225.
  frameRect.top = sensorRect.top + sensorRect.height - int32_t(float(g.FrameY) * s) - frameRect.height;
  InvalidateView();
}

// The inverse of UpdateGeometry: turns the frame on screen back into binned sensor pixels, using
// the same choice of scale, so the two must be changed together. A top of 225 and height of 100 at
// s = 0.5 return y = 100 and h = 200. One view pixel stands for 1 / s sensor pixels, so a frame
// that went through the screen may come back slightly different. View and chip sizes must be
// positive, as they are divisors here.
void CFrameView::FrameToSensor(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const {
  const appcore::TCameraWork& g = Geometry();
  const int32_t bw = g.ChipW / (g.BinX > 0 ? g.BinX : 1), bh = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  const double s = double(rect.width) / rect.height > double(bw) / bh ? double(rect.height) / bh
                                                                      : double(rect.width) / bw;
  *x = int32_t(std::lround((frameRect.left - sensorRect.left) / s));
  *w = int32_t(std::lround(frameRect.width / s));
  *h = int32_t(std::lround(frameRect.height / s));
  // Sensor row 0 is at the bottom of the view.
  *y = int32_t(std::lround((sensorRect.top + sensorRect.height - frameRect.top - frameRect.height) / s));
  // The position is limited before the size, because the room left for the size depends on it:
  // with bw = 1000, x = 998 and w = 5, w is cut to 2. The minimum of 1 comes last so that the
  // frame is not empty.
  if (*x < 0) *x = 0;
  if (*y < 0) *y = 0;
  if (*w > bw - *x) *w = bw - *x;
  if (*h > bh - *y) *h = bh - *y;
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

// Returns 0 outside the frame, 1 to 8 clockwise from the top left corner for corners and edges,
// and 9 for the inside. DragStep and the mouse shapes in ReceiveEvent depend on this numbering.
uint32_t CFrameView::HitTest(int32_t x, int32_t y) const {
  const vcom::CRect& f = frameRect;
  if (x < f.left || y < f.top || x >= f.left + f.width || y >= f.top + f.height) return 0;
  const int32_t dx = x - f.left, dy = y - f.top;
  // Left and top are tested first, so they win in a frame so small that the opposite bands
  // overlap.
  const int col = dx < 9 ? 0 : dx > f.width - 8 ? 2 : 1, row = dy < 9 ? 0 : dy > f.height - 8 ? 2 : 1;
  static const uint32_t zones[3][3] = {{1, 2, 3}, {8, 9, 4}, {7, 6, 5}};
  return zones[row][col];
}

// Shifts the rectangle without changing its size. The left and top limits are applied last, so a
// rectangle larger than the sensor area ends up aligned with its top left corner.
void CFrameView::MoveFrame(vcom::CRect* r, int32_t dx, int32_t dy) const {
  const vcom::CRect& s = sensorRect;
  int32_t x = r->left + dx, y = r->top + dy;
  if (x + r->width > s.left + s.width) x = s.left + s.width - r->width;
  if (y + r->height > s.top + s.height) y = s.top + s.height - r->height;
  if (x < s.left) x = s.left;
  if (y < s.top) y = s.top;
  r->left = x, r->top = y;
}

// Moves the edges that belong to the zone; a corner zone appears in two of the conditions and so
// moves two edges. x1 and y1 are the last pixels inside, hence the - 1 here and the + 1 in Init.
// The distance of 16 keeps a dragged side at 17 pixels or more: with left 10 and width 50, x1 is
// 59, and pulling the left edge by 60 stops it at 43.
void CFrameView::DragStep(uint32_t zone, vcom::CRect* r, int32_t dx, int32_t dy) const {
  if (zone == 9) return MoveFrame(r, dx, dy);
  const vcom::CRect& s = sensorRect;
  int32_t x0 = r->left, y0 = r->top, x1 = r->left + r->width - 1, y1 = r->top + r->height - 1;
  auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  if (zone == 1 || zone == 7 || zone == 8) x0 = clamp(x0 + dx, s.left, x1 - 16);
  if (zone == 3 || zone == 4 || zone == 5) x1 = clamp(x1 + dx, x0 + 16, s.left + s.width - 1);
  if (zone == 1 || zone == 2 || zone == 3) y0 = clamp(y0 + dy, s.top, y1 - 16);
  if (zone == 5 || zone == 6 || zone == 7) y1 = clamp(y1 + dy, y0 + 16, s.top + s.height - 1);
  r->Init(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// The inner lines, 8 pixels from each side, show roughly where the bands of HitTest lie. Write
// mode and ink style are put back for whatever is drawn next.
void CFrameView::DrawFrame(vgr::CDeviceContext* dc) {
  const vcom::CRect& f = frameRect;
  dc->SetGCInkColor(0xFFFFFFFF);
  const uint32_t mode = dc->GetGCWriteMode();
  dc->SetGCWriteMode(3);
  dc->Box(f.left, f.top, f.width, f.height);
  dc->SetGCInkStyle(2);
  dc->Line(f.left + 1, f.top + 8, f.left + f.width - 2, f.top + 8);
  dc->Line(f.left + 1, f.top + f.height - 9, f.left + f.width - 2, f.top + f.height - 9);
  dc->Line(f.left + 8, f.top + 1, f.left + 8, f.top + f.height - 2);
  dc->Line(f.left + f.width - 9, f.top + 1, f.left + f.width - 9, f.top + f.height - 2);
  dc->SetGCInkStyle(0);
  dc->SetGCWriteMode(mode);
}

void CFrameView::PaintView(vgr::CDeviceContext* dc) {
  const vcom::CRect& s = sensorRect;
  // The four strips around the sensor area are filled separately, so the area itself is not
  // painted twice.
  dc->Rectangle(0, 0, rect.width, s.top);
  dc->Rectangle(0, s.top + s.height, rect.width, rect.height - s.top - s.height);
  dc->Rectangle(0, s.top, s.left, s.height);
  dc->Rectangle(s.left + s.width, s.top, rect.width - s.left - s.width, s.height);
  if (picture) {
    // Both sizes are passed because the view may have been resized since TakePicture, leaving
    // sensorRect different from the size of the picture.
    dc->PutBitmap(s.left, s.top, s.width, s.height, pictureWidth, pictureHeight, picture, uint32_t(pictureWidth));
  } else {
    const uint32_t paper = dc->GetGCPaperColor();
    dc->SetGCPaperColor(0xFF000000);
    dc->Rectangle(s.left, s.top, s.width, s.height);
    dc->SetGCPaperColor(paper);
  }
  DrawFrame(dc);
}

// Follows the mouse in its own event loop until the left button is released or WaitForEvent gives
// up. event must already be in view coordinates; those fetched in the loop are converted by
// ConvertToRel. Only frameRect changes here, not the settings.
void CFrameView::Track(vcore::TEvent* event, uint32_t zone) {
  BeginCaptureMouse();
  int32_t lastX = int32_t(event->code), lastY = event->y;
  vcom::CRect work = frameRect;
  bool changed = false;
  vcore::TEvent w{};
  while (WaitForEvent(&w)) {
    if (w.type == vcore::evButtonUp && (w.button & vcore::mbLeft)) break;
    if (!(w.type & (vcore::evMouseMove | vcore::evMouseMoveOut))) continue;
    ConvertToRel(&w);
    const int32_t x = int32_t(w.code), y = w.y;
    if (x == lastX && y == lastY) continue;
    // Each step is measured from the previous mouse position and applied to the already limited
    // rectangle. After the frame has hit a border, it therefore moves back as soon as the mouse
    // turns round, even if the pointer is far outside.
    DragStep(zone, &work, x - lastX, y - lastY);
    lastX = x, lastY = y;
    if (work.left != frameRect.left || work.top != frameRect.top || work.width != frameRect.width ||
        work.height != frameRect.height) {
      frameRect = work;
      changed = true;
      InvalidateView();
    }
  }
  EndCaptureMouse();
  StopEvent(event);
  // One command is sent after the drag, not one for each step, and none for a click that moved
  // nothing. Its receiver can get the new frame from FrameToSensor.
  if (changed) MakeEvent(vcore::evCommand, cmFrameViewDragged, this);
}

void CFrameView::ReceiveEvent(vcore::TEvent* e) {
  if (editable) {
    // The position is tested for these two event types only; for others the zone stays 0 and the
    // event goes to the base class.
    const uint32_t zone = (e->type == vcore::evMouseMove || e->type == vcore::evButtonDown)
                              ? HitTest(int32_t(e->code), e->y)
                              : 0;
    if (e->type == vcore::evMouseMove && zone) {
      // Zones 1 to 9 select the stock shapes 14 to 22, so these must stay in the order of
      // HitTest's zones.
      vgr::SetStockMouse(13 + zone);
      return StopEvent(e);
    }
    if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft) && zone) return Track(e, zone);
  }
  view::CView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------

void CExpView::Set(uint32_t e, uint32_t r) {
  // Unchanged values cause no repaint, so this may be called as often as wanted.
  if (e == elapsed && r == remaining) return;
  elapsed = e, remaining = r;
  InvalidateView();
}

void CExpView::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  vfont::TFont* font = TextFont(dc);
  // Measured in the text font before the caption font is selected, because the value below starts
  // at the same x as this label.
  const int32_t rw = dc->GetTextW(font, 9, "Remaining");
  dc->OutTextXY(0, 0, "Elapsed");
  dc->OutTextXY(rect.width - rw, 0, "Remaining");
  char a[32], b[32];
  // With time set, both values are taken as milliseconds; otherwise they are printed as plain
  // numbers.
  if (time) {
    FormatExposureTime(elapsed, sizeof a - 1, a);
    FormatExposureTime(remaining, sizeof b - 1, b);
  } else {
    snprintf(a, sizeof a, "%u", elapsed);
    snprintf(b, sizeof b, "%u", remaining);
  }
  const int32_t line = dc->GetTextD(font);
  dc->SetGCFont(vfont::CaptionFont);
  dc->OutTextXY(0, line, a);
  dc->OutTextXY(rect.width - rw, line, b);
  dc->SetGCFont(font);
}

// ---------------------------------------------------------------------------

CTempHistoryView::CTempHistoryView() {
  for (auto& s : ys)
    for (int32_t& y : s) y = -1;
  for (uint32_t i = 0; i < qcamdrv::HistoryLength; ++i) xs[i] = 0;
}

// Lays out the plot with room for the scale labels on the left, the legend above and the times
// below. The stored points depend on this layout, so they are reset to -1, meaning no point, and
// the curves stay empty until the next Update.
void CTempHistoryView::Init(const vcom::CRect& r) {
  view::CView::Init(r);
  plot.Init(vlayout::ScaleX(40), vlayout::ScaleY(36), r.width - vlayout::ScaleX(42), r.height - vlayout::ScaleY(60));
  for (auto& s : ys)
    for (int32_t& y : s) y = -1;
  // Samples are two scaled units apart, the first one at the left edge of the plot.
  for (uint32_t i = 0; i < qcamdrv::HistoryLength; ++i) xs[i] = uint32_t(plot.left + vlayout::ScaleX(int32_t(2 * i)));
}

// Converts the driver's histories to view coordinates and stores them in ys, so that painting
// needs no driver. The rows are sensor, camera, set point and cooling, an order that PaintView's
// colours and legend share. A null driver leaves the curves as they were.
void CTempHistoryView::Update(const qcamdrv::CDriver* d) {
  if (!d) return;
  const float* series[3] = {d->SensorTemperatureHistory, d->CameraTemperatureHistory, d->SetPointHistory};
  const int32_t h = plot.height, t = plot.top;
  // A reading beyond the plot's range is drawn at the edge it passed.
  auto keep = [&](int32_t* slot, int32_t y) { *slot = y < t ? t : y > t + h ? t + h : y; };
  for (int s = 0; s < 3; ++s)
    for (uint32_t i = 0; i < qcamdrv::HistoryLength; ++i) {
      const float T = series[s][i];
      if (T <= qcamdrv::NoTemperature) {
        ys[s][i] = -1;
        continue;
      }
      // The plot spans 125 degrees, from -75 at the bottom to 50 at the top. At a height of 250,
      // 25 degrees is (25 + 75) * 250 / 125 = 200 pixels above the bottom, on the first grid line
      // from the top.
      keep(&ys[s][i], t + h - int32_t(std::trunc((double(T) + 75) * h / 125 + 0.5)));
    }
  for (uint32_t i = 0; i < qcamdrv::HistoryLength; ++i) {
    const float u = d->CoolingHistory[i];
    // A negative value means no reading. Others are fractions of full power: 0.5 lands halfway up
    // the plot.
    if (u < 0) {
      ys[3][i] = -1;
      continue;
    }
    keep(&ys[3][i], t + h - int32_t(std::trunc(h * double(u))));
  }
  // The points are stored even while the view is hidden, so it is up to date when shown.
  if (IsVisible()) InvalidateView();
}

void CTempHistoryView::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  const uint32_t paper = dc->GetGCPaperColor();
  dc->SetGCPaperColor(0xFF000000);
  dc->Rectangle(plot.left, plot.top, plot.width, plot.height);
  dc->SetGCPaperColor(paper);
  vfont::TFont* font = TextFont(dc);
  const int32_t line = dc->GetTextD(font);
  const char* times[] = {"-20 min", "-15 min", "-10 min", "-5 min"};
  for (int q = 0; q < 4; ++q) dc->OutTextXY(plot.left + q * plot.width / 4, plot.top + plot.height + 6, times[q]);
  dc->SetGCInkWidth(vlayout::ScaleX(1));
  dc->SetGCInkColor(0xFF004F00);
  for (int q = 1; q < 4; ++q)
    dc->Line(plot.left + q * plot.width / 4, plot.top, plot.left + q * plot.width / 4, plot.top + plot.height);
  for (int k = 1; k <= 4; ++k) {
    // The brighter line is 0 °C: two steps of 25 degrees below 50.
    dc->SetGCInkColor(k == 2 ? 0xFF007F00 : 0xFF004F00);
    const int32_t y = plot.top + k * (plot.height / 5);
    dc->Line(plot.left, y, plot.left + plot.width, y);
  }
  const char* temps[] = {"50°C", "25°C", "0°C", "-25°C", "-50°C", "-75°C"};
  const char* powers[] = {"100 %", "80 %", "60 %", "40 %", "20 %", "0 %"};
  for (int k = 0; k <= 5; ++k) {
    // Dividing the height by 5 drops a remainder, so the last label uses the true bottom: at a
    // height of 252, five steps reach only 250.
    const int32_t y = (k == 5 ? plot.top + plot.height : plot.top + k * (plot.height / 5)) - vlayout::ScaleY(4);
    dc->OutTextXY(plot.left - 6 - dc->GetTextW(font, 31, temps[k]), y, temps[k]);
    // Both scales share the grid: one step is 25 degrees or 20 % of cooling power.
    dc->OutTextXY(plot.left - 6 - dc->GetTextW(font, 31, powers[k]), y + line, powers[k]);
  }
  // Blue, cyan, yellow and red (alpha, blue, green, red from the top byte).
  static const uint32_t colours[4] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FFFF, 0xFF0000FF};
  const char* legend[4] = {"Sensor temp.", "Camera temp.", "Set temp. [°C]", "Cooling utilization"};
  const int32_t half = rect.width / 2, sx = vlayout::ScaleX(2), ex = vlayout::ScaleX(30);
  dc->SetGCInkWidth(vlayout::ScaleX(2));
  for (int i = 0; i < 4; ++i) {
    // Two columns by two rows: entries 0 and 1 in the first row, 2 and 3 in the second.
    const int32_t x = (i % 2) ? half : 0, y = (i / 2) * line;
    dc->OutTextXY(x + ex + 4, y, legend[i]);
    dc->SetGCInkColor(colours[i]);
    dc->Line(x + sx, y + line / 2, x + ex, y + line / 2);
  }
  // Cooling first, the sensor last, on top.
  for (int s : {3, 1, 2, 0}) {
    // Only valid points are collected, so a gap in the readings is bridged by a straight line
    // between its neighbours.
    int32_t px[qcamdrv::HistoryLength], py[qcamdrv::HistoryLength];
    uint32_t n = 0;
    for (uint32_t i = 0; i < qcamdrv::HistoryLength; ++i)
      if (ys[s][i] != -1) px[n] = int32_t(xs[i]), py[n++] = ys[s][i];
    if (!n) continue;
    dc->SetGCInkColor(colours[s]);
    dc->PolyLine(n, px, py);
  }
  dc->SetGCInkWidth(1);
}

// ---------------------------------------------------------------------------

CCameraInfoPane::CCameraInfoPane() {
  options |= 0x1000;
  snprintf(valuePrefix, sizeof valuePrefix, ": ");
}

CCameraInfoPane::~CCameraInfoPane() { Free(); }

// Pointers and counts are reset together: PaintView's loops then skip the lists, and calling this
// again does no harm.
void CCameraInfoPane::Free() {
  delete[] filterTexts;
  delete[] filterColours;
  delete[] modeTexts;
  filterTexts = nullptr;
  filterColours = nullptr;
  modeTexts = nullptr;
  filterCount = modeCount = 0;
}

// The line metrics are set first because SetCamera computes the pane's height from them. That
// height replaces the one given to the base class here.
void CCameraInfoPane::Init(const vcom::CRect& r) {
  // Wider than the 100 units of the original fonts: the labels must fit.
  labelWidth = vlayout::ScaleX(120);
  topMargin = vlayout::ScaleY(8);
  lineHeight = vlayout::ScaleY(16);
  vcom::CRect rr = r;
  if (rr.height == 0) rr.height = (topMargin + 6 * lineHeight) * 2;
  view::CNodeView::Init(rr);
  SetCamera(nullptr);
}

void CCameraInfoPane::Done() {
  Free();
  qtool::CInfoPane::Done();
}

// Rebuilds all texts and fits the height to them; null gives an empty pane. The texts are copied
// and d is not stored, so the pane must be set again to show later changes of the camera.
void CCameraInfoPane::SetCamera(qcamdrv::CDriver* d) {
  Free();
  for (char* t : {camera, sensor, resolution, pixelSize, colour, filters, readModes, serial, maker, driverVersion,
                  firmwareVersion, flashVersion})
    t[0] = 0;
  uint32_t lines = 13;
  // A camera named by text has no number (its id is all ones): its name is its id.
  const std::string id = !d ? std::string() : d->DeviceId == 0xFFFFFFFFu ? std::string(d->DeviceText)
                                                                          : std::to_string(d->DeviceId);
  // Until the driver has read its information, only the name and id are shown and the other rows
  // stay blank.
  if (d && !d->InfoRead) {
    Copy(camera, std::string(d->DeviceText) + " Id: " + id);
  } else if (d) {
    Copy(camera, std::string(d->Description) + ", Id: " + id);
    Copy(sensor, d->SensorName);
    int32_t w = 0, h = 0, pw = 0, ph = 0;
    d->GetIntegerParameter(1, &w);
    d->GetIntegerParameter(2, &h);
    d->GetIntegerParameter(3, &pw);
    d->GetIntegerParameter(4, &ph);
    snprintf(resolution, sizeof resolution, "%d x %d", w, h);
    // The sizes come in thousandths of a micrometre: 3760 is shown as 3.76.
    snprintf(pixelSize, sizeof pixelSize, "%.2f x %.2f um", pw / 1000.0, ph / 1000.0);
    Copy(colour, d->ColourSensor ? "Yes (RGBG)" : "No");
    filterCount = uint32_t(d->FilterCount > 0 ? d->FilterCount : 0);
    snprintf(filters, sizeof filters, "%u", filterCount);
    filterTexts = new char[filterCount ? filterCount : 1][32];
    filterColours = new uint32_t[filterCount ? filterCount : 1];
    bool failed = false;
    for (uint32_t i = 0; i < filterCount; ++i) {
      char name[32];
      uint32_t c = 0;
      int32_t offset = 0;
      // After the first failure the driver is not asked again, and the remaining entries get the
      // placeholder. The list thus has filterCount filled entries, as PaintView expects.
      if (!failed && d->EnumerateFilters(i, sizeof name - 1, name, &c, &offset)) {
        qimgset::CopyCutUTF8(32, filterTexts[i], 255, (std::string(name) + " (offset " + std::to_string(offset) + ")").c_str());
        filterColours[i] = c;
      } else {
        failed = true;
        Copy(filterTexts[i], "<undefined>");
        filterColours[i] = 0xFF7F7F7F;
      }
    }
    const uint32_t count = uint32_t(d->ReadModeCount > 0 ? d->ReadModeCount : 0);
    snprintf(readModes, sizeof readModes, "%u", count);
    modeTexts = new char[count ? count : 1][32];
    // Unlike the filters, modes end at the first failure. modeCount is then the number really
    // read, while the readModes text still shows the count the driver reported.
    for (modeCount = 0; modeCount < count && d->EnumerateReadModes(modeCount, 31, modeTexts[modeCount]);) ++modeCount;
    Copy(serial, d->SerialNumber);
    Copy(maker, d->Manufacturer);
    FormatDriverVersion(d, 31, driverVersion, 131, 132, 133, FALSE);
    FormatDriverVersion(d, 31, firmwareVersion, 128, 129, 130, TRUE);
    FormatDriverVersion(d, 31, flashVersion, 134, 135, 136, TRUE);
    // The 12 stands for the labelled rows in PaintView and must change with them. Five filters and
    // two modes make 19 lines.
    lines = filterCount + modeCount + 12;
  }
  vcom::CRect r = rect;
  r.height = int32_t(lines) * lineHeight + 2 * topMargin;
  NewRect(r);
  InvalidateView();
}

void CCameraInfoPane::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  // The output calls receive the address of y, which is how the position moves down from row to
  // row.
  int32_t y = topMargin;
  const int32_t lx = 4, vx = labelWidth;
  auto row = [&](const char* label, const char* value) {
    OutStr(dc, lx, vx, lineHeight, &y, uint32_t(strlen(label)), label, 31, value);
  };
  row("Camera", camera);
  row("Sensor", sensor);
  row("Pixel resolution", resolution);
  row("Pixel size", pixelSize);
  row("Color sensor", colour);
  row("Available filters", filters);
  // A filter colour of 0 is replaced by opaque black.
  for (uint32_t i = 0; i < filterCount; ++i)
    OutColorText(dc, vx + 8, lineHeight, &y, 31, filterTexts[i], filterColours[i] ? filterColours[i] : 0xFF000000);
  row("Read modes", readModes);
  for (uint32_t i = 0; i < modeCount; ++i) OutText(dc, vx + 8, lineHeight, &y, 31, modeTexts[i]);
  row("Serial number", serial);
  row("Manufacturer", maker);
  row("Driver version", driverVersion);
  row("Firmware version", firmwareVersion);
  row("Flash version", flashVersion);
}

}  // namespace qcamtool
