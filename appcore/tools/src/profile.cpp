// The image profile window: a private copy of the active image with a
// cross-hair and the row and column profiles of its rendering.
#include "tools/profile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/tavo.h"
#include "runlib/Storage.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::Release;
using kit::ScaleX;
using kit::ScaleY;

constexpr uint32_t kProfileStyle = 2383;
// Virtual-key codes of the arrow keys, compared in the pane's ReceiveEvent with the second byte of
// the key event's code.
constexpr uint32_t kVK_LEFT = 0x25, kVK_UP = 0x26, kVK_RIGHT = 0x27, kVK_DOWN = 0x28;

const kit::TRegister gRegister(ProfileTool, kit::Make<CProfileWindow>);

// The rendering's size, 0 x 0 without one.
void DIBSize(const qimg::CImageView* v, int32_t* w, int32_t* h) {
  *w = v && v->DIB ? v->DIB->biWidth : 0;
  *h = v && v->DIB ? v->DIB->biHeight : 0;
}

// Sends a command straight to its receiver. The image view and the scroller report to the pane
// this way, and may do so before a pane is set.
void Tell(view::CView* to, uint32_t code) {
  if (to) to->Send(vcore::evCommand, code, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// The image view

void CProfileImageView::CrossHair() {
  if (!Pixels || !DIB) return;
  vgr::CDeviceContext* d = InitDC();
  if (!d) return;
  d->SetGCInkColor(0xFFFFFFFFu);
  const uint32_t mode = d->GetGCWriteMode();
  // Exclusive-or with white inverts what is below, so the lines show on dark and light pixels
  // alike, and drawing them a second time at the same place takes them away.
  d->SetGCWriteMode(vgr::wmXor);
  d->Line(cursorX, 0, cursorX, rect.height - 1);
  d->Line(0, cursorY, rect.width - 1, cursorY);
  d->SetGCWriteMode(mode);
  DoneDC();
}

void CProfileImageView::PaintView(vgr::CDeviceContext* d) {
  // The image has to be painted first, because the lines invert the pixels they find.
  qimg::CImageView::PaintView(d);
  if (!Pixels || !DIB) return;
  d->SetGCInkColor(0xFFFFFFFFu);
  const uint32_t mode = d->GetGCWriteMode();
  d->SetGCWriteMode(vgr::wmXor);
  d->Line(cursorX, 0, cursorX, rect.height - 1);
  d->Line(0, cursorY, rect.width - 1, cursorY);
  d->SetGCWriteMode(mode);
}

// Mouse, arrow keys and sliders all meet here. The position is in pixels of the rendering and is
// clamped to it: with a width of 200, x = 250 becomes 199. Without a rendering the cursor does not
// move.
void CProfileImageView::MoveCursor(int32_t x, int32_t y) {
  int32_t w, h;
  DIBSize(this, &w, &h);
  if (w < 1 || h < 1) return;
  x = x < 0 ? 0 : (x >= w ? w - 1 : x);
  y = y < 0 ? 0 : (y >= h ? h - 1 : y);
  // Also ends the round trip with the sliders: the pane sets a slider from the cursor, and a
  // change reported back for the same position stops here.
  if (x == cursorX && y == cursorY) return;
  const bool dx = x != cursorX, dy = y != cursorY;
  // The cross-hair is repainted where it leaves and where it comes.
  vcom::CRect r;
  r.Init(cursorX, 0, 1, rect.height);
  InvalidateRect(r);
  r.Init(0, cursorY, rect.width, 1);
  InvalidateRect(r);
  cursorX = x;
  cursorY = y;
  r.Init(cursorX, 0, 1, rect.height);
  InvalidateRect(r);
  r.Init(0, cursorY, rect.width, 1);
  InvalidateRect(r);
  // The row profile depends on the cursor's y and the column profile on its x, so a move along one
  // axis recomputes just one of them.
  if (dy) Tell(pane, cmProfileRow);
  if (dx) Tell(pane, cmProfileColumn);
}

void CProfileImageView::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && Pixels && (e->type == vcore::evButtonDown || e->type == vcore::evMouseMove) &&
      (e->button & vcore::mbLeft)) {
    StopEvent(e);
    // For mouse events, code carries the x position.
    MoveCursor(int32_t(e->code), e->y);
    return;
  }
  if (!e->stopped && Pixels && e->type == vcore::evWheel) {
    // The cursor keeps its image pixel through the zoom.
    int32_t x = cursorX, y = cursorY;
    // The conversion to image pixels uses the zoom from before the base class handles the wheel,
    // and the conversion back uses the new one. Moved to the other side of that call, it would
    // lose the pixel.
    ViewToPixels(&x, &y);
    qimg::CImageView::ReceiveEvent(e);
    PixelsToView(&x, &y);
    cursorX = x;
    cursorY = y;
    // The layout goes first: it sets the slider ranges from the new rendering, and the two updates
    // then place the sliders within them.
    Tell(pane, cmProfileLayout);
    Tell(pane, cmProfileRow);
    Tell(pane, cmProfileColumn);
    StopEvent(e);
    InvalidateView();
    return;
  }
  qimg::CImageView::ReceiveEvent(e);
}

void CProfileImageView::RefreshLimits(uint32_t low, uint32_t high, qimg::TColorIndex plane) {
  qimg::CImageView::RefreshLimits(low, high, plane);
  if (!pane) return;
  // The profiles read the DIB, so it is rendered anew with the changed limits before the pane is
  // told to recompute. CreateDIB steps in when CreateBitmap leaves none.
  CreateBitmap(0);
  if (!DIB) CreateDIB();
  Tell(pane, cmProfilesAll);
}

// ---------------------------------------------------------------------------
// The profiles

CXYProfileView::CXYProfileView() {
  dcId = vgr::dcRaster;
  SetGContext(7);
}

void CXYProfileView::Done() {
  for (auto*& s : samples) {
    std::free(s);
    s = nullptr;
  }
  view::CView::Done();
}

void CXYProfileView::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  // One sample is kept for each pixel along the view, so a new size needs new samples.
  Recompute();
}

// Reads the visible part of the row or column under the cursor out of the rendering, then turns
// the values into bar lengths for PaintView. It does not repaint; callers invalidate the view
// themselves.
void CXYProfileView::Recompute() {
  const uint32_t n = uint32_t(row ? (rect.width > 0 ? rect.width : 0) : (rect.height > 0 ? rect.height : 0));
  // Rounded up to a multiple of 256, so small size changes keep the buffers: n = 300 gives 512 and
  // n = 256 gives 256.
  const uint32_t want = (n + 255) / 256 * 256;
  const vimage::TBitmapInfoHeader* dib = imageView && imageView->Pixels ? imageView->DIB : nullptr;
  const uint32_t channels = dib && dib->biBitCount == 24 ? 3 : 1;
  if (want != length || channels != channels_) {
    for (auto*& s : samples) {
      std::free(s);
      s = nullptr;
    }
    // Never less than 256, so the buffer exists even for a view without extent and the memset
    // below has something to clear.
    length = want ? want : 256;
    for (uint32_t c = 0; c < channels; ++c) samples[c] = static_cast<uint8_t*>(std::calloc(length, 1));
    channels_ = channels;
  }
  // Set to 0 before the checks, so without a usable rendering nothing is drawn.
  count_ = 0;
  if (!dib || dib->biWidth < 1 || dib->biHeight < 1 || (dib->biBitCount != 8 && dib->biBitCount != 24)) {
    std::memset(samples[0], 0, length);
    return;
  }
  const int32_t W = dib->biWidth, H = dib->biHeight;
  const uint32_t bpp = dib->biBitCount / 8;
  // DIB rows are padded to 4 bytes: 101 pixels of 3 bytes are 303, which gives a stride of 304.
  const uint64_t stride = (uint64_t(W) * bpp + 3) / 4 * 4;
  const uint8_t* bits = qimg::DIBBits(const_cast<vimage::TBitmapInfoHeader*>(dib));
  const view::CScroller* sc = imageView->Scroller;
  auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  // The cursor may lie outside a rendering that has just become smaller, so it is clamped for
  // reading, but not changed.
  const int32_t cx = clamp(imageView->cursorX, W - 1), cy = clamp(imageView->cursorY, H - 1);
  // The profile starts at the scroll offset, so each sample stands beside the image pixel it was
  // read from.
  const int32_t fx = clamp(sc ? sc->posX : 0, W - 1), fy = clamp(sc ? sc->posY : 0, H - 1);
  // Rows are stored bottom-up.
  auto at = [&](int32_t x, int32_t y) { return bits + uint64_t(H - 1 - y) * stride + uint64_t(x) * bpp; };
  uint32_t lo = 255, hi = 0;
  if (row) {
    // The samples end where the view or the image ends, whichever comes first: a width of 300
    // scrolled to 250 leaves 50, even in a view of 200. As count_ never exceeds n, it also stays
    // within the buffer.
    const int32_t m = int32_t(n) < W - fx ? int32_t(n) : W - fx;
    count_ = uint32_t(m > 0 ? m : 0);
  } else {
    const int32_t m = int32_t(n) < H - fy ? int32_t(n) : H - fy;
    count_ = uint32_t(m > 0 ? m : 0);
  }
  for (uint32_t i = 0; i < count_; ++i) {
    const uint8_t* p = row ? at(fx + int32_t(i), cy) : at(cx, fy + int32_t(i));
    for (uint32_t c = 0; c < channels; ++c) {
      // A 24-bit pixel holds blue, green, red.
      const uint8_t v = channels == 3 ? p[2 - c] : p[0];
      samples[c][i] = v;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  // All samples are 0 already, or there are none.
  if (hi == 0) return;
  // lo and hi are taken over all channels together, so the three curves of a colour image stay
  // comparable after stretching. As lo is the smallest sample, the subtraction below cannot go
  // under 0.
  const uint32_t offset = scale ? lo : 0;
  // A row of one value has no range to stretch: its samples are 0.
  const float factor = scale ? (hi > lo ? 80.0f / float(hi - lo) : 0.0f) : 0.3125f;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < count_; ++i) samples[c][i] = uint8_t(float(samples[c][i] - offset) * factor);
}

void CXYProfileView::PaintView(vgr::CDeviceContext* d) {
  qimg::CPixels* p = imageView ? imageView->Pixels : nullptr;
  if (!p) {
    d->SetGCPaperColor(0xFFBFBFBFu);
    d->Rectangle(0, 0, rect.width, rect.height);
    return;
  }
  d->SetGCPaperColor(0xFF7F7F7Fu);
  d->Rectangle(0, 0, rect.width, rect.height);
  if (channels_ == 3) {
    // Indexed like samples, whose channel 0 Recompute fills with the red byte.
    static const uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    for (uint32_t c = 0; c < 3; ++c) {
      d->SetGCInkColor(colours[c]);
      // Starts at 1 because each line joins a sample to the one before it; a single sample draws
      // nothing.
      for (uint32_t i = 1; i < count_; ++i) {
        if (row)
          d->Line(int32_t(i - 1), rect.height - 1 - samples[c][i - 1], int32_t(i), rect.height - 1 - samples[c][i]);
        else
          d->Line(rect.width - 1 - samples[c][i - 1], int32_t(i - 1), rect.width - 1 - samples[c][i], int32_t(i));
      }
    }
    return;
  }
  d->SetGCPaperColor(0x00FFFFFFu);
  for (uint32_t i = 0; i < count_; ++i) {
    const int32_t s = samples[0][i];
    if (s <= 0) continue;
    // Row bars stand on the bottom edge and column bars on the right edge, so s is the length of
    // the bar.
    if (row) d->Rectangle(int32_t(i), rect.height - s, 1, s);
    else d->Rectangle(rect.width - s, int32_t(i), s, 1);
  }
}

void CImageProfileScroller::ScrollTo(int32_t x, int32_t y) {
  const int32_t ox = posX, oy = posY;
  view::CScroller::ScrollTo(x, y);
  // Laying out scrolls too (to keep the offset inside): only a move is news.
  if (posX == ox && posY == oy) return;
  // The layout comes before the updates. A horizontal scroll brings other columns under the row
  // profile, and a vertical one other rows beside the column profile.
  Tell(pane, cmProfileLayout);
  if (posX != ox) Tell(pane, cmProfileRow);
  if (posY != oy) Tell(pane, cmProfileColumn);
}

// ---------------------------------------------------------------------------
// The pane

void CProfilePane::Init(const vcom::CRect& r) {
  options |= 128;
  view::CDBNodeView::Init(r);
  const appcore::CTAVO* app = appcore::PTAVO;
  const bool scaled = app && app->settings.Profile.ScaleProfiles;
  imageView = new CProfileImageView;
  imageView->Mode = qimg::vmPixelInfo;
  imageView->pane = this;
  imageView->Init(Rect(0, 0, 100, 100));
  scroller = new CImageProfileScroller;
  scroller->pane = this;
  scroller->InitScroller(Rect(5, 5, 100, 100), imageView, 3);
  scroller->trackMode = 1;
  imageView->Scroller = scroller;
  Register(scroller);
  rowProfile = new CXYProfileView;
  // Set before Init, like imageView and scale, because Recompute reads all three and runs whenever
  // the view gets a rectangle.
  rowProfile->row = 1;
  rowProfile->imageView = imageView;
  rowProfile->scale = scaled ? 1 : 0;
  rowProfile->Init(Rect(5, 110, 100, 80));
  Register(rowProfile);
  columnProfile = new CXYProfileView;
  columnProfile->row = 0;
  columnProfile->imageView = imageView;
  columnProfile->scale = scaled ? 1 : 0;
  columnProfile->Init(Rect(110, 5, 80, 100));
  Register(columnProfile);
  columnSlider = new vcont::CSlider;
  columnSlider->Init(Rect(0, 200, 100, 16), FALSE, 0, 255, 0);
  Register(columnSlider);
  rowSlider = new vcont::CSlider;
  rowSlider->Init(Rect(200, 0, 16, 100), TRUE, 0, 255, 255);
  Register(rowSlider);
  std::snprintf(xText, sizeof xText, "x: 0");
  std::snprintf(yText, sizeof yText, "y: 0");
  xLabel = new vcont::CStaticText;
  xLabel->Init(Rect(0, 0, 80, 18), sizeof xText - 1, xText);
  Register(xLabel);
  yLabel = new vcont::CStaticText;
  yLabel->Init(Rect(0, 20, 80, 18), sizeof yText - 1, yText);
  Register(yLabel);
  scaleBox = new vcont::CCheckBox;
  scaleBox->Init(Rect(0, 40, 80, 18), 5, "Scale", -1, scaled ? TRUE : FALSE);
  Register(scaleBox);
  NewRect(r);
}

void CProfilePane::Done() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (app && scaleBox) app->settings.Profile.ScaleProfiles = scaleBox->GetCheck() ? 1 : 0;
  // The application must not keep the pane's own view as the active one once that view is
  // released.
  if (app && app->activeImageView == imageView) app->SetActiveImageView(nullptr);
  if (imageView) {
    // The copy is the pane's own, not the registry's.
    imageView->Pixels = nullptr;
    // The image view and the scroller point at each other, so both links are cut before either is
    // released.
    imageView->Scroller = nullptr;
  }
  if (scroller) scroller->content = nullptr;
  Release(scaleBox);
  Release(yLabel);
  Release(xLabel);
  Release(rowSlider);
  Release(columnSlider);
  Release(columnProfile);
  Release(rowProfile);
  Release(scroller);
  Release(imageView);
  // Deleted after the views that show it.
  delete image;
  image = nullptr;
  view::CDBNodeView::Done();
}

void CProfilePane::SetSelect(BOOLEAN selected) {
  if (selected && imageView && imageView->Pixels)
    if (appcore::CTAVO* app = appcore::PTAVO)
      if (app->activeImageView != imageView) app->SetActiveImageView(imageView);
  view::CDBNodeView::SetSelect(selected);
}

void CProfilePane::NewRect(const vcom::CRect& r) {
  view::CDBNodeView::NewRect(r);
  // Laying out can scroll, and a scroll sends cmProfileLayout, which calls this method again. The
  // flag cuts that circle, so it has to be cleared on every way out.
  if (layingOut_) return;
  layingOut_ = true;
  int32_t W = rect.width, H = rect.height;
  int32_t dw, dh;
  DIBSize(imageView && imageView->Pixels ? imageView : nullptr, &dw, &dh);
  // The scroller's bars take their width inside it: room for them, or they hide the image's edges.
  const int32_t bars = vcore::ScrollBarSize;
  // Around a small image the layout shrinks instead of leaving a gap: at this limit the scroller,
  // W - 101 wide, is just the image plus its bar.
  if (dw > 0 && W > dw + 101 + bars) W = dw + 101 + bars;
  if (dh > 0 && H > dh + 101 + bars) H = dh + 101 + bars;
  if (!scroller) {
    layingOut_ = false;
    return;
  }
  // Across, W splits into a margin of 5, the scroller, 80 for the profile and 16 for the slider.
  // With W = 400 the scroller covers 5 to 304, the profile 304 to 384 and the slider 384 to 400.
  // The height splits the same way.
  scroller->NewRect(Rect(5, 5, W - 101, H - 101));
  rowProfile->NewRect(Rect(5, H - 96, W - 101, 80));
  columnProfile->NewRect(Rect(W - 96, 5, 80, H - 101));
  // Runs 5 pixels past the scroller at both ends.
  columnSlider->NewRect(Rect(0, H - 16, W - 91, 16));
  rowSlider->NewRect(Rect(W - 16, 0, 16, H - 91));
  xLabel->NewRect(Rect(W - 80, H - 80, 80, 18));
  yLabel->NewRect(Rect(W - 80, H - 60, 80, 18));
  scaleBox->NewRect(Rect(W - 80, H - 40, 76, 18));
  // Ranges are set before values, since the row slider's value is worked out from its maximum.
  // Without a rendering the range falls back to 0 to 255.
  columnSlider->SetRange(0, dw > 0 ? dw - 1 : 255);
  rowSlider->SetRange(0, dh > 0 ? dh - 1 : 255);
  columnSlider->SetValue(imageView->cursorX);
  // The row slider counts upward and the cursor's y downward, so one is the maximum less the
  // other: with a maximum of 199, y = 49 puts the slider at 150.
  rowSlider->SetValue(rowSlider->maximum - imageView->cursorY);
  InvalidateView();
  layingOut_ = false;
}

void CProfilePane::UpdateRow() {
  // Recompute refills the samples that the repaint will draw.
  rowProfile->Recompute();
  rowProfile->InvalidateView();
  // The image's row, as Image Info gives it (rows count from the bottom), not the view's.
  int32_t px = imageView->cursorX, py = imageView->cursorY;
  imageView->ViewToPixels(&px, &py);
  std::snprintf(yText, sizeof yText, "y: %d", py);
  yLabel->SetText(uint32_t(std::strlen(yText)), yText);
  rowSlider->SetValue(rowSlider->maximum - imageView->cursorY);
}

void CProfilePane::UpdateColumn() {
  columnProfile->Recompute();
  columnProfile->InvalidateView();
  std::snprintf(xText, sizeof xText, "x: %d", imageView->cursorX);
  xLabel->SetText(uint32_t(std::strlen(xText)), xText);
  columnSlider->SetValue(imageView->cursorX);
}

// Replaces the private copy with the active image, or clears it when there is none. The rendering
// must be ready before NewRect, which sizes the sliders from it, and before the updates, which
// read it.
void CProfilePane::TakeActiveImage() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  // The old rendering goes first, as it belongs to the pixels about to be replaced.
  imageView->DeleteBitmap();
  if (!v || !v->Pixels) {
    imageView->Pixels = nullptr;
    delete image;
    image = nullptr;
    imageView->NewRect(Rect(0, 0, 100, 100));
    scroller->SetContentSize(100, 100);
  } else {
    if (!image) image = new qimg::CPixels;
    image->Copy(v->Pixels);
    // The copy is shown by the pane and must not refer to the window of the image it came from.
    image->Window = nullptr;
    imageView->Pixels = image;
    int32_t w, d, zw, zd;
    // When GetWD returns FALSE, the plain size is used in place of the zoomed one.
    if (!image->GetWD(FALSE, image->Zoom, &w, &d, &zw, &zd)) zw = w, zd = d;
    imageView->NewRect(Rect(0, 0, zw, zd));
    // The offset is read before the content size changes and put back afterwards, so switching
    // between images keeps the visible part where it can.
    const int32_t x = scroller->posX, y = scroller->posY;
    scroller->SetContentSize(zw, zd);
    scroller->ScrollTo(x, y);
    imageView->CreateBitmap(0);
    if (!imageView->DIB) imageView->CreateDIB();
    // A smaller image pulls the cursor back to its last column and row; otherwise the position
    // carries over.
    imageView->cursorX = imageView->cursorX < zw ? imageView->cursorX : zw - 1;
    imageView->cursorY = imageView->cursorY < zd ? imageView->cursorY : zd - 1;
  }
  if (vwin::CWindow* w = GetWindow()) Tell(w, cmProfileTitle);
  NewRect(rect);
  UpdateRow();
  UpdateColumn();
  InvalidateView();
}

void CProfilePane::Step(int32_t dx, int32_t dy) {
  imageView->MoveCursor(imageView->cursorX + dx, imageView->cursorY + dy);
}

void CProfilePane::ReceiveEvent(vcore::TEvent* e) {
  // The event is not stopped here, so the base class gets it as well. The pane's own view is left
  // out because its image is the copy itself.
  if (!e->stopped && e->type == vcore::evNotification && e->code == appcore::ntActiveViewChanged &&
      e->data != imageView)
    TakeActiveImage();
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    switch (e->code) {
      case cmProfilesAll: StopEvent(e); UpdateRow(); UpdateColumn(); return;
      case cmProfileRow: StopEvent(e); UpdateRow(); return;
      case cmProfileColumn: StopEvent(e); UpdateColumn(); return;
      case cmProfileLayout: StopEvent(e); NewRect(rect); return;
      case vcont::ceValueChanged:
        if (e->data == columnSlider) {
          StopEvent(e);
          imageView->MoveCursor(columnSlider->GetValue(), imageView->cursorY);
          return;
        }
        if (e->data == rowSlider) {
          StopEvent(e);
          // Turns the slider's value back into a row counted from the top, the reverse of what
          // NewRect and UpdateRow do.
          imageView->MoveCursor(imageView->cursorX, rowSlider->maximum - rowSlider->GetValue());
          return;
        }
        break;
      case vcont::ceCheckChanged:
        if (e->data == scaleBox) {
          StopEvent(e);
          // The flag only matters to Recompute, so both profiles are updated at once to show it.
          rowProfile->scale = columnProfile->scale = scaleBox->GetCheck() ? 1 : 0;
          UpdateRow();
          UpdateColumn();
          return;
        }
        break;
      default: break;
    }
  }
  if (!e->stopped && (e->type & vcore::evKeyMask) && imageView->Pixels) {
    // The key sits in the second byte: a code of 0x2500 gives 0x25, the left arrow. With Ctrl
    // held, a step is 8 pixels instead of 1.
    const uint32_t vk = (e->code >> 8) & 0xFF;
    const int32_t s = (e->code & vcore::kCtrl) ? 8 : 1;
    switch (vk) {
      case kVK_LEFT: StopEvent(e); Step(-s, 0); return;
      case kVK_RIGHT: StopEvent(e); Step(s, 0); return;
      case kVK_UP: StopEvent(e); Step(0, -s); return;
      case kVK_DOWN: StopEvent(e); Step(0, s); return;
      default: break;
    }
  }
  view::CDBNodeView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// The window

void CProfileWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TWindowKeys keys = app ? app->settings.Profile.Window : appcore::TWindowKeys{};
  // Settings that are empty or too small are raised to the same minimum that SetMinSize sets
  // below, there scaled for the screen.
  if (keys.w < 400) keys.w = 400;
  if (keys.d < 300) keys.d = 300;
  auto* bar = new qimg::CStatusBar;
  bar->Init(nullptr);
  SetMinSize(vlayout::ScaleX(400), vlayout::ScaleY(300));
  vwin::CWindow::Init(ToolRect(keys, TRUE), kProfileStyle, "Image Profile", nullptr, nullptr, bar);
  // Fetches an image that is already active; later changes reach the pane as notifications.
  if (pane) pane->TakeActiveImage();
}

BOOLEAN CProfileWindow::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  if (appcore::CTAVO* app = appcore::PTAVO)
    if (app->settings.Profile.Window.Maximized) Maximize();
  return ok;
}

void CProfileWindow::CreateInterior() {
  // A second call must not build another pane.
  if (interior) return;
  pane = new CProfilePane;
  pane->options &= ~view::voSelectable;
  pane->align = 12;
  pane->Init(GetInterior());
  view::CNodeView::RegisterFirst(pane);
  interior = pane;
}

void CProfileWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == cmProfileTitle) {
    StopEvent(e);
    appcore::CTAVO* app = appcore::PTAVO;
    auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
    char t[96] = "Image Profile";
    if (v && v->Pixels && v != (pane ? pane->imageView : nullptr)) v->Pixels->GetName2(79, t, 80);
    if (!v || !v->Pixels) std::snprintf(t, sizeof t, "Image Profile");
    // While the pane's own view is active the title stays as it is, still naming the image that
    // was copied. With no active image it is the plain window name.
    if (!(pane && v == pane->imageView)) SetWinTitle(uint32_t(std::strlen(t)), t);
    return;
  }
  CToolWindow::ReceiveEvent(e);
}

void CProfileWindow::Done() {
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.Profile.Window, TRUE);
  ReportClosed(ProfileTool);
  // The bar made in Init is kept in a local and detached, so the base class no longer holds it
  // when it closes; it is then ended and deleted here.
  view::CView* bar = statusBar;
  SetStatusBar(nullptr);
  vwin::CWindow::Done();
  if (bar) {
    bar->Done();
    delete bar;
  }
}

}  // namespace qtool
