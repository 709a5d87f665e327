// The image window (view, status bar, floating hover image), the status bar
// and the pixel pop-up.
#include <cstdio>
#include <cstring>

#include "shell/icons.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "win/base.h"

namespace qimg {

namespace {
// Null as long as PTAVO is null, so callers test the result and fall back to fixed values. The
// settings live inside PTAVO and are not owned by whoever asks.
const appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }
}  // namespace

// ---------------------------------------------------------------------------
// Status bar

CStatusBar::CStatusBar() : Pixels(nullptr) {
  SetGContext(7);
  options &= ~view::voSelectable;
  options |= view::voStatusBar;
}

// The size must be known before the base Init, and the fields are then cut from the rectangle it
// was given. A null image is allowed: the bar is sized for the shorter sample text and its fields
// stay empty.
void CStatusBar::Init(CPixels* image) {
  int32_t W = vlayout::ScaleX(130);
  const int32_t w24 = vlayout::ScaleX(24);
  vfont::TFont* font = gc ? gc->font : nullptr;
  const int32_t t = vgr::GetTextD(font);
  // The fields grow to the widest text they can hold in this system's fonts.
  const char* widest = image && image->BytesPerPixel == 4 ? "Stretch: 4294967295 .. 4294967295" : "Stretch: 65535 .. 65535";
  // The 12 extra pixels cover the left inset of 5 used by PaintView and some room at the right. A
  // sample text of 200 pixels needs 212, which replaces a scaled width of 130.
  const int32_t need = vgr::GetTextW(font, 63, widest) + 12;
  if (W < need) W = need;
  vcom::CRect r;
  r.Init(0, 0, W, t + 8);
  view::CView::Init(r);
  align = view::alBottomBar;
  Pixels = image;
  const int32_t f = r.height - 2;
  // Left to right, 2 pixels apart: swatch, bits, size, span, stretch, zoom.
  vcom::CRect* order[6] = {&SwatchRect, &BitsRect, &SizeRect, &SpanRect, &StretchRect, &ZoomRect};
  // Each field starts 2 pixels after the one before it. With a text height of 16 the bar is 24
  // high and f is 22, so the swatch covers 0 to 22 and the bits field starts at 24.
  const int32_t widths[6] = {f, w24 - 2, W - 2, W - 2, W - 2, W - 2};
  int32_t x = 0;
  for (int i = 0; i < 6; ++i) {
    order[i]->Init(x, 2, widths[i], f);
    x += widths[i] + 2;
  }
}

// The text is ended before the checks, so a missing image or an unknown field gives an empty
// string. The buffer must hold at least one byte even when high is 0.
void CStatusBar::FieldText(uint32_t field, uint32_t high, char* text) const {
  text[0] = 0;
  if (!Pixels || high < 1) return;
  char zoom[8];
  // Counts the terminator, so at most 31 characters are written however large the caller says its
  // buffer is.
  const unsigned n = high < 32 ? high : 32;
  switch (field) {
    case 1: snprintf(text, n, "%s", Pixels->BytesPerPixel == 2 ? "16" : "32"); break;
    case 2: {
      // While shifted data exists, its own width and depth are shown instead of those of the
      // stored image.
      const bool sh = Pixels->ShiftedData != nullptr;
      snprintf(text, n, "%s%u x %u", qmsg::ISBSize, sh ? Pixels->ShiftedWidth : unsigned(Pixels->Width),
               sh ? Pixels->ShiftedDepth : unsigned(Pixels->Depth));
      break;
    }
    case 3: snprintf(text, n, "%s%u .. %u", qmsg::ISBSpan, Pixels->Minimum, Pixels->Maximum); break;
    case 4: snprintf(text, n, "%s%u .. %u", qmsg::ISBStretch, Pixels->Low, Pixels->High); break;
    case 5:
      ZoomToString(Pixels->Zoom, sizeof zoom, zoom);
      snprintf(text, n, "%s%s", qmsg::ISBZoom, zoom);
      break;
    default: break;
  }
}

// The index into fields is also the field number given to FieldText, so this order and the cases
// there must change together. Index 0 is the swatch and has no text. Fields outside the clip
// rectangle are skipped.
void CStatusBar::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  if (vgr::TGContext* g = vgr::GetPGContext(19)) dc->SetGContext(g);
  const vcom::CRect F = dc->clip;
  const vcom::CRect* fields[6] = {&SwatchRect, &BitsRect, &SizeRect, &SpanRect, &StretchRect, &ZoomRect};
  for (uint32_t i = 0; i < 6; ++i) {
    const vcom::CRect& f = *fields[i];
    if (!f.Intersect(&F)) continue;
    if (i == 0) {
      if (Pixels) {
        const int32_t fh = f.height - 4;
        if (Pixels->IsColor()) {
          const uint32_t c[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
          // The last bar takes what the division leaves over: a swatch 22 wide gives bars of 7, 7
          // and 8.
          const int32_t third = f.width / 3;
          for (int k = 0; k < 3; ++k) {
            dc->SetGCPaperColor(c[k]);
            dc->Rectangle(f.left + k * third, 4, k == 2 ? f.width - 2 * third : third, fh);
          }
        } else {
          dc->SetGCPaperColor(0xFF000000u);
          dc->Rectangle(f.left, 4, f.width / 2, fh);
          // Opaque white: 0xFFFFFFFF would mean no paper at all.
          dc->SetGCPaperColor(0x00FFFFFFu);
          dc->Rectangle(f.left + f.width / 2, 4, f.width - f.width / 2, fh);
        }
      }
    } else {
      char text[32];
      FieldText(i, sizeof text, text);
      dc->OutTextXY(f.left + 5, 5, text);
    }
    dc->ShadedFrame(f.left, f.top, f.width, f.height, 1);
  }
  // The space to the right of the zoom field gets one frame of its own. With the fields ending at
  // 600 in a bar 800 wide it starts at 602 and is 198 wide.
  const int32_t end = ZoomRect.left + ZoomRect.width;
  if (F.left + F.width > end && rect.width > end + 2) dc->ShadedFrame(end + 2, 2, rect.width - end - 2, rect.height - 2, 1);
}

// Notifications count only when their data is this bar's image, so changes to other images repaint
// nothing here. Each code handled invalidates just its own field. The base class sees the event in
// either case.
void CStatusBar::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped) {
    if (e->type == vcore::evButtonDown) {
      // The bar is not selectable itself, so a click on it is passed on as a selection of its
      // window, unless that is selected already.
      vwin::CWindow* w = GetWindow();
      if (w && !(w->state & view::vsSelected)) w->Select();
    } else if (e->type == vcore::evNotification && Pixels && e->data == Pixels) {
      switch (e->code) {
        case inDisplay: InvalidateRect(StretchRect); break;
        case inZoom: InvalidateRect(ZoomRect); break;
        case inSize: InvalidateRect(SizeRect); break;
        case inDepth: InvalidateRect(BitsRect); break;
        case inColor: InvalidateRect(SwatchRect); break;
        default: break;
      }
    }
  }
  view::CView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// Pixel pop-up

CPixelPopUp::CPixelPopUp() : Owner(nullptr), Line1{}, Line2{}, Line3{}, Line4{}, Line5{}, TextDepth(0) {
  HotRect.Clear();
  SetGContext(6);
  options &= ~view::voSelectable;
}

// Must run before SetPixel and PaintView, which both place their lines by the TextDepth measured
// here. The width of 10 is only a start that SetPixel widens to fit the text.
void CPixelPopUp::Init() {
  TextDepth = vgr::GetTextD(gc ? gc->font : nullptr);
  vcom::CRect r;
  r.Init(0, 0, 10, 3 * TextDepth + 8);
  view::CView::Init(r);
}

// Fills the lines for one pixel, then sizes and places the pop-up and starts the timer that may
// later remove it. The rectangle r is in the coordinates of the window that shows the view. With a
// text height of 16 the pop-up is 56 high for three lines, 72 for four and 88 for five.
void CPixelPopUp::SetPixel(const vcom::CRect& r, int32_t x, int32_t y, uint32_t v1, uint32_t v2, uint32_t v3,
                           uint32_t kind) {
  HotRect = r;
  snprintf(Line1, sizeof Line1, "X: %d", x);
  snprintf(Line2, sizeof Line2, "Y: %d", y);
  // PaintView takes an empty line as absent, so text left from the previous pixel must be cleared
  // for kinds that do not set these lines.
  Line4[0] = Line5[0] = 0;
  const int32_t t = TextDepth;
  int32_t height = 3 * t + 8;
  switch (kind) {
    case 1:
      snprintf(Line3, sizeof Line3, "R: %u", v1);
      snprintf(Line4, sizeof Line4, "G: %u", v2);
      snprintf(Line5, sizeof Line5, "B: %u", v3);
      height = 5 * t + 8;
      break;
    case 2:
      snprintf(Line3, sizeof Line3, "W: %u", v1);
      snprintf(Line4, sizeof Line4, "D: %u", v2);
      height = 4 * t + 8;
      break;
    case 3: snprintf(Line3, sizeof Line3, "Star: %u%%", v1); break;
    default: snprintf(Line3, sizeof Line3, "V: %u", v1); break;
  }
  // Starting from the present width means that a shorter text does not narrow the pop-up again.
  // The added 16 pixels include the inset of 4 at the left.
  int32_t width = rect.width;
  vfont::TFont* font = gc ? gc->font : nullptr;
  for (const char* l : {Line1, Line2, Line3, Line4, Line5}) {
    const int32_t w = vgr::GetTextW(font, 31, l) + 16;
    if (w > width) width = w;
  }
  // Beside the pixel inside the window that shows the view: right of it and
  // above, else left of it and below.
  const int32_t d = Settings() ? Settings()->ImageInfo.CursorSpace : 16;
  const int32_t areaW = owner ? owner->rect.width : vcore::ScreenWidth;
  // With r.left 100, r.width 8 and d 16 the pop-up starts at 124. If it is 70 wide in an area of
  // 180 it would end at 194, so it goes to 100 - 16 - 70 = 14 instead.
  int32_t px = r.left + r.width + d;
  if (px + width > areaW) px = r.left - d - width;
  // A pop-up 56 high over a pixel at 100 starts at 28. For a pixel at 40 the result would be -32,
  // so it goes below, at 40 + 8 + 16 = 64 for a pixel 8 high.
  int32_t py = r.top - d - height;
  if (py < 0) py = r.top + r.height + d;
  vcom::CRect place;
  place.Init(px, py, width, height);
  // The old place is invalidated while rect still describes it; after NewRect that position is
  // lost.
  if (owner) owner->InvalidateRect(rect);
  state |= view::vsDragging;
  NewRect(place);
  state &= ~view::vsDragging;
  InvalidateView();
  view::RegisterTimer(this, 250);
}

void CPixelPopUp::PaintView(vgr::CDeviceContext* dc) {
  dc->BoxFill(0, 0, rect.width, rect.height, 1);
  const int32_t t = TextDepth;
  dc->OutTextXY(4, 4, Line1);
  dc->OutTextXY(4, t + 4, Line2);
  dc->OutTextXY(4, 2 * t + 4, Line3);
  if (Line4[0]) dc->OutTextXY(4, 3 * t + 4, Line4);
  if (Line5[0]) dc->OutTextXY(4, 4 * t + 4, Line5);
}

void CPixelPopUp::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && e->type == vcore::evMouseMove && Owner) {
    // A pointer that lands on the pop-up is still over the image: the view
    // moves the pop-up away from it.
    vcom::TPoint p{int32_t(e->code), e->y};
    ConvertToAbs(&p);
    Owner->ConvertToRel(&p);
    // The copy is taken before StopEvent, so the owner receives an event that is not yet stopped,
    // with the position in its own coordinates.
    vcore::TEvent moved = *e;
    moved.code = uint32_t(p.x);
    moved.y = p.y;
    StopEvent(e);
    Owner->ReceiveEvent(&moved);
    return;
  }
  if (!e->stopped && e->type == vcore::evTimer && Owner) {
    // The pointer as the owner last saw it, in the pop-up's window coordinates.
    vcom::TPoint p = Owner->LastMouse;
    Owner->PointInWindow(&p);
    // The right and bottom edges are exclusive: a left of 100 with a width of 8 covers 100 to 107.
    const bool inside = p.x >= HotRect.left && p.y >= HotRect.top && p.x < HotRect.left + HotRect.width &&
                        p.y < HotRect.top + HotRect.height;
    if (!inside || !Owner->IsVisible()) {
      // The owner is kept in a local because the object deletes itself below. The timer and the
      // parent window must let go first, and the owner is told while the pointer is still valid.
      // Nothing may touch a member after the delete, hence the immediate return.
      CImageView* o = Owner;
      StopEvent(e);
      view::ForgetTimer(this);
      if (owner) {
        owner->InvalidateRect(rect);
        owner->Forget(this);
      }
      o->Send(vcore::evRequest, rqPopUpGone, this);
      view::CView::Done();
      delete this;
      return;
    }
  }
  view::CView::ReceiveEvent(e);
}

// The opacity setting is a percentage and is scaled to 0..255, so 80 becomes 204. It is applied
// after the base call, and only if there is a window handle by then.
void CPixelPopUp::SetVisible(BOOLEAN visible) {
  view::CView::SetVisible(visible);
  if (visible && hwnd) {
    const int32_t opacity = Settings() ? Settings()->ImageInfo.Opacity : 100;
    vgr::SetLayeredWindowAttributes(hwnd, 0, uint8_t(opacity * 255 / 100), 2);
  }
}

// ---------------------------------------------------------------------------
// Interior

CImageInterior::CImageInterior(vwin::CWindow* window) : Window(window), quiet(false), skipNext(false) {}

// A pure move while visible is a scroll: the pixels already on the screen are shifted instead of
// painted again. A change of size, a hidden view or one that is not the scroller's content takes
// the ordinary path. That path also clears skipNext, so that a leftover flag cannot swallow a
// repaint that is needed.
void CImageInterior::NewRect(const vcom::CRect& r) {
  const int32_t dx = r.left - rect.left, dy = r.top - rect.top;
  const bool move = r.width == rect.width && r.height == rect.height && (dx || dy);
  if (!move || !IsVisible() || !Window || !Window->scroller || Window->scroller->content != this) {
    skipNext = false;
    view::CNodeView::NewRect(r);
    return;
  }
  // Whole-view repaints requested by the base class during the move are dropped, since ShiftView
  // brings the pixels to their new place.
  quiet = true;
  view::CNodeView::NewRect(r);
  quiet = false;
  ShiftView(dx, dy);
  RepaintFront(dx, dy);
  // The scroller asks for a whole repaint right after the move.
  skipNext = true;
}

// During a move every request is dropped; after it exactly one is, and the next goes through. Only
// whole-view repaints are filtered here, so the rectangles invalidated by RepaintFront are
// unaffected by the flags.
void CImageInterior::InvalidateView() {
  if (quiet) return;
  if (skipNext) {
    skipNext = false;
    return;
  }
  view::CNodeView::InvalidateView();
}

// What lies in front of the scrolled area moved with its pixels: the scroll
// bars and their corner, views of the window in front of the scroller, and
// windows in front of this one. Each is repainted where it was and where its
// pixels went.
void CImageInterior::RepaintFront(int32_t dx, int32_t dy) {
  view::CScroller* s = Window->scroller;
  const vcom::CRect vis = s->GetVisibleRect();
  const int32_t W = s->rect.width, H = s->rect.height;
  vcom::CRect band;
  if (vis.width < W) {
    // With 780 of 800 pixels visible and dx -30, the image of the scroll bar now starts at 750, so
    // the band is 50 wide. For a move to the right only the bar's own 20 pixels are needed.
    const int32_t x = dx < 0 ? vis.width + dx : vis.width;
    band.Init(x, 0, W - x, H);
    s->InvalidateRect(band);
  }
  if (vis.height < H) {
    const int32_t y = dy < 0 ? vis.height + dy : vis.height;
    band.Init(0, y, W, H - y);
    s->InvalidateRect(band);
  }
  // The rectangle covers the old and the shifted place together: a view from 100 to 150 with dx
  // -30 gives 70 to 150.
  auto both = [dx, dy](view::CNodeView* owner, const view::CView* front) {
    vcom::CRect r = front->rect, moved = front->rect;
    moved.Move(dx, dy);
    r.OrRect(&moved);
    owner->InvalidateRect(r);
  };
  // Children later in the list count as being in front, so only those met after the scroller are
  // considered, and of these only visible ones that overlap it.
  bool after = false;
  for (uint32_t i = 0; i < Window->childCount; ++i) {
    view::CView* c = Window->children[i];
    if (c == s) {
      after = true;
    } else if (after && (c->state & view::vsVisible) && c->rect.Intersect(&s->rect)) {
      both(Window, c);
    }
  }
  // The same rule one level up: the windows listed after this one in its owner are taken as lying
  // in front of it.
  if (view::CNodeView* o = Window->owner) {
    after = false;
    for (uint32_t i = 0; i < o->childCount; ++i) {
      view::CView* c = o->children[i];
      if (c == Window) {
        after = true;
      } else if (after && (c->state & view::vsVisible) && c->rect.Intersect(&Window->rect)) {
        both(o, c);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Image window

CImageWindow::CImageWindow() : View(nullptr), HoverView(nullptr) { cornerBox.Clear(); }

// The limit high counts characters without the terminator, so title needs high + 1 bytes; the
// callers pass 127 for a buffer of 128.
void CImageWindow::CreateTitle(uint32_t high, char* title) const {
  if (!high || !title) return;
  title[0] = 0;
  if (!View || !View->Pixels) return;
  const CPixels* p = View->Pixels;
  char name[96];
  p->GetName2(sizeof name - 1, name, 80);
  int n = snprintf(title, high + 1, "%s%s", name, p->Modified ? " *" : "");
  // snprintf returns the length it wanted, not what fitted. The test against high keeps the note
  // from being written past the end after a cut. With n 20 and high 127 the note gets the 108
  // bytes from offset 20.
  if (n >= 0 && p->OperationNote[0] && uint32_t(n) < high)
    snprintf(title + n, high + 1 - uint32_t(n), " (%s)", p->OperationNote);
}

// The view and the status bar are made before the window, because the picture and the height of
// the bar decide the window's size. An earlier view and bar are ended first, so the call can be
// repeated. The image must not be null. A width or height of 0 in r0 means that it is taken from
// the picture.
void CImageWindow::Init(const vcom::CRect& r0, CPixels* image) {
  if (View) {
    View->Done();
    delete View;
    View = nullptr;
  }
  View = new CImageView;
  View->Mode = vmPixelInfo | vmSelect;
  View->Pixels = image;
  View->CreateBitmap(0);
  const int32_t W = View->DIB ? View->DIB->biWidth : 0, H = View->DIB ? View->DIB->biHeight : 0;
  vcom::CRect r = r0;
  if (r.width == 0) r.width = W;
  if (r.height == 0) r.height = H;
  if (statusBar) {
    view::CView* old = statusBar;
    SetStatusBar(nullptr);
    old->Done();
    delete old;
  }
  auto* bar = new CStatusBar;
  bar->Init(image);
  char title[128];
  CreateTitle(127, title);
  // The size asked is that of the picture: the frame and the bars go round it.
  vwin::TFrameMetrics m;
  // The same style number goes to the base Init below; the two must agree or the computed size
  // does not match the frame.
  vwin::GetFrameMetrics(927, &m);
  // Only a dimension left at 0 grows; a given one is taken as the size of the whole window. A
  // picture 1000 wide with a border of 4 and scroll bars of 17 gives 1025.
  if (r0.width == 0) r.width += 2 * m.border + vcore::ScrollBarSize;
  if (r0.height == 0) r.height += 2 * m.border + m.caption + bar->rect.height + vcore::ScrollBarSize;
  vwin::CWindow::Init(r, 927, title, nullptr, nullptr, bar);
  InitScroller(W, H, 1, 1);
  if (scroller) scroller->trackMode = 1;
  // Set before the broadcast at the end, so that whoever receives it can reach the window through
  // the image. Done clears it again.
  image->Window = this;
  vcom::CRect vr;
  vr.Init(0, 0, W, H);
  View->NewRect(vr);
  Register(View);
  View->Scroller = scroller;
  SetWinIcon(appcore::wiconBigImage, appcore::wiconSmallImage);
  if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(image, ntImageWindowCreated);
}

// Puts a CImageInterior between the window and its scrolled content, which is what makes scrolling
// by shifted pixels possible. A second call keeps the existing one.
void CImageWindow::CreateInterior() {
  if (interior) return;
  auto* in = new CImageInterior(this);
  in->options &= ~view::voSelectable;
  in->gc = gc;
  in->gcNum = gcNum;
  in->Init(GetInterior());
  view::CNodeView::RegisterFirst(in);
  interior = in;
}

// Showing the box takes a square as high as the status bar from the bar's right end. In a client
// area 800 wide with a bar 24 high the box starts at 776 and the bar shrinks to 776. Hiding leaves
// an empty box at the corner and gives the bar the full width.
void CImageWindow::SetZoomRect(uint8_t show) {
  if (!statusBar || !(statusBar->state & view::vsVisible)) return;
  const vcom::CRect c = GetClientRect();
  const int32_t s = statusBar->rect.height;
  vcom::CRect b = statusBar->rect;
  if (show) {
    cornerBox.Init(c.left + c.width - s, c.top + c.height, s, s);
    b.width = c.width - s;
  } else {
    cornerBox.Init(c.left + c.width, c.top + c.height, 0, 0);
    b.width = c.width;
  }
  statusBar->NewRect(b);
}

void CImageWindow::NewRect(const vcom::CRect& r) {
  // Read before the base call moves things. Only an empty box is put at the new corner here; one
  // that is showing is left as it stands.
  const bool boxEmpty = cornerBox.width == 0 || cornerBox.height == 0;
  vwin::CWindow::NewRect(r);
  if (boxEmpty && statusBar && (statusBar->state & view::vsVisible)) {
    const vcom::CRect c = GetClientRect();
    cornerBox.Init(c.left + c.width, c.top + c.height, 0, 0);
  }
}

// The base class is not called, so the window is not enlarged. If tabs are off, PTAVO is asked to
// show them; otherwise nothing happens.
void CImageWindow::Maximize() {
  const appcore::CWorkspace* s = Settings();
  if (s && !s->Main.ShowTabs) {
    if (appcore::PTAVO) appcore::PTAVO->Send(vcore::evRequest, appcore::cmShowTabs, nullptr);
    return;
  }
}

// Losing the selection discards a floating image that has not been merged. The test against the
// active window avoids announcing the same window twice.
void CImageWindow::SetSelect(BOOLEAN selected) {
  if (selected) {
    if (appcore::PTAVO && appcore::PTAVO->activeImageWindow != this) appcore::PTAVO->SetActiveImageWindow(this);
  } else if (HoverView) {
    SetHoverPixels(nullptr);
  }
  vwin::CWindow::SetSelect(selected);
}

// HoverView is cleared first, so a nested call finds nothing to drop. The image is taken from the
// view before Done, because this window owns it and deletes it itself.
void CImageWindow::DropHover() {
  if (!HoverView) return;
  CImageView* h = HoverView;
  HoverView = nullptr;
  if (h->owner) {
    h->owner->InvalidateRect(h->rect);
    h->owner->Forget(h);
  }
  CPixels* image = h->Pixels;
  h->Pixels = nullptr;
  h->Done();
  delete h;
  delete image;
}

// An image that gets shown belongs to this window until DropHover deletes it. Null only removes
// the present one. The depth is first converted to that of the main image, so both can share the
// same display range.
void CImageWindow::SetHoverPixels(CPixels* image) {
  DropHover();
  if (!image || !View || !View->Pixels) return;
  CPixels* main = View->Pixels;
  if (image->BytesPerPixel == 2 && main->BytesPerPixel == 4) image->ConvertTo32();
  if (image->BytesPerPixel == 4 && main->BytesPerPixel == 2) image->ConvertTo16();
  auto* h = new CImageView;
  h->Mode = 0;
  h->Pixels = image;
  image->Window = this;
  image->CalculateHistogram();
  // CalculateHistogram comes first and the main image's range is written over its outcome. The
  // lookup table comes last, once range, bits and curve are set, so both images show a value
  // alike.
  if (main->Mean > 0) {
    image->Low = main->Low;
    image->High = main->High;
  }
  image->Bits = main->Bits;
  image->Curve = main->Curve;
  image->CalculateLookupTable();
  vcom::CRect at;
  // The selection gives the position and must be read before it is cancelled. Without one the
  // image goes to the scroll position, the top left corner of what is visible. Width and height
  // are filled in below.
  if (View->Selected) {
    View->GetSelectViewRect(&at);
    View->CancelSelection();
  } else {
    at.Init(scroller ? scroller->posX : 0, scroller ? scroller->posY : 0, 0, 0);
  }
  if (image->Zoom == main->Zoom) {
    h->DeleteBitmap();
    h->CreateDIB();
    at.width = h->DIB ? h->DIB->biWidth : 0;
    at.height = h->DIB ? h->DIB->biHeight : 0;
  } else {
    // The image is given a neighbouring zoom, so that the call to Zoom has a real change to make.
    // A main zoom of 0 starts from -1, and one of -7 starts from -6.
    image->Zoom = main->Zoom + (main->Zoom > -7 ? -1 : 1);
    h->Zoom(main->Zoom);
    at.width = h->rect.width;
    at.height = h->rect.height;
  }
  h->NewRect(at);
  HoverView = h;
  h->SelectAll();
  h->Mode = vmDrag;
  if (interior) interior->Register(h);
  h->Show();
}

void CImageWindow::MergeHoverPixels() {
  if (!HoverView || !View || !View->Pixels) return;
  CPixels* main = View->Pixels;
  const int32_t x = main->ZoomToImage(HoverView->rect.left);
  // Rows are counted from the bottom in the image but from the top in the view. In a view 600
  // high, a floating image 100 high at top 50 has its lower edge 450 above the bottom.
  const int32_t y = main->ZoomToImage(View->rect.height - HoverView->rect.height - HoverView->rect.top);
  main->Merge(HoverView->Pixels, x, y);
  // Only after Merge, since this deletes the pixels being merged. The main bitmap is then
  // discarded because it shows the picture before the merge.
  DropHover();
  View->DeleteBitmap();
  View->InvalidateView();
  if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(appcore::PTAVO->activeImageView, appcore::ntActiveViewChanged);
}

// While a floating image is up it takes the arrow keys, Enter and Escape, and the wheel is
// swallowed so that the picture beneath stays put. Closing and renaming are handled after that,
// and whatever was not stopped reaches the base class.
void CImageWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) return;
  if (HoverView) {
    if (e->type & vcore::evKeyMask) {
      // Codes with 0x20000 added move the image by 8 pixels instead of 1.
      static const struct {
        uint32_t code;
        int32_t dx, dy;
      } moves[] = {{0x2500, -1, 0}, {0x2600, 0, -1}, {0x2700, 1, 0}, {0x2800, 0, 1},
                   {0x22500, -8, 0}, {0x22600, 0, -8}, {0x22700, 8, 0}, {0x22800, 0, 8}};
      const uint32_t code = e->code & ~(vcore::kExtended | vcore::kExtendSelect);
      for (const auto& m : moves)
        if (code == m.code) {
          vcom::CRect r = HoverView->rect;
          if (interior) interior->InvalidateRect(r);
          r.Move(m.dx, m.dy);
          HoverView->NewRect(r);
          HoverView->InvalidateView();
          StopEvent(e);
          return;
        }
      if ((code & 0xFFFF) == 0x0D0D) {
        MergeHoverPixels();
        StopEvent(e);
        return;
      }
      if ((code & 0xFFFF) == 0x1B1B) {
        SetHoverPixels(nullptr);
        StopEvent(e);
        return;
      }
    }
    if (e->type == vcore::evWheel) {
      StopEvent(e);
      return;
    }
  }
  if (!(e->type & vcore::evCommandMask)) {
    if (e->type == vcore::evNotification && e->code == inName && View && e->data == View->Pixels) {
      char title[128];
      CreateTitle(127, title);
      SetWinTitle(127, title);
    }
  } else if (e->code == view::cmClose && View && View->Pixels && !vcore::RoutedThrough(e, View)) {
    CPixels* image = View->Pixels;
    // Read before FreePixels, after which the image may no longer exist. Only if others held it
    // too is it used again below. A refusal by FreePixels stops the event, and the window stays
    // open.
    const bool others = image->RefCount >= 2;
    CPixels* p = image;
    if (appcore::PTAVO && !appcore::PTAVO->FreePixels(&p, this, 0)) {
      StopEvent(e);
      return;
    }
    // The view's reference is gone: it must not release it again.
    View->Pixels = nullptr;
    if (others) {
      image->Window = nullptr;
      if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(image, ntImageWindowClosed);
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

// The vsDone test makes a second call harmless. After a close command the view's image is already
// null, so the closing broadcast is not sent twice. The broadcast comes before the view is ended
// because it needs the view's image.
void CImageWindow::Done() {
  if (state & view::vsDone) return;
  DropHover();
  if (View && View->Pixels) {
    View->Pixels->Window = nullptr;
    if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(View->Pixels, ntImageWindowClosed);
  }
  if (appcore::PTAVO && appcore::PTAVO->activeImageWindow == this) appcore::PTAVO->SetActiveImageWindow(nullptr);
  // The framework lets go of the views inside; they are ours to end.
  if (View) {
    CImageView* v = View;
    View = nullptr;
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
  }
  if (statusBar) {
    view::CView* bar = statusBar;
    SetStatusBar(nullptr);
    bar->Done();
    delete bar;
  }
  vwin::CWindow::Done();
}

}  // namespace qimg
