// Scroll bars and the scroller.
#include <cstdlib>

#include "vinternal.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/view.h"

namespace view {

// Draws and tracks scroll bars and moves a content view behind a viewport. A bar keeps a position
// from 0 to its range, turns clicks and thumb drags into changes of it, and reports the new value
// to its owner as an evRequest command. The scroller picks up those commands, clamps the offset in
// ScrollTo, shifts the content by the negative offset and writes the result back to the bars.
// SetPosition itself sends nothing, so that write-back cannot loop. InitScroller must run before
// the scroller has bars or content.
CScrollBar::CScrollBar()
    : vertical(0), position(0), range(0), page(1), step(16), dragOffset(-1) {
  options &= ~voSelectable;
  gcNum = 8;
  gc = vgr::GetPGContext(8);
}

void CScrollBar::InitBar(const vcom::CRect& r, BOOLEAN isVertical) {
  vertical = isVertical;
  Init(r);
}

// The range is the largest position, not the content length, and the page is the visible length. A
// negative range becomes 0 and the page is at least 1, which keeps the total in Thumb above zero.
// A position beyond the new range is pulled back without telling the owner.
void CScrollBar::SetRange(int32_t newRange, int32_t newPage) {
  range = newRange > 0 ? newRange : 0;
  page = newPage > 0 ? newPage : 1;
  if (position > range) position = range;
  InvalidateView();
}

void CScrollBar::SetPosition(int32_t p) {
  if (p < 0) p = 0;
  if (p > range) p = range;
  if (p == position) return;
  position = p;
  InvalidateView();
}

namespace {
// Thumb start and length along the bar, inside the two arrow buttons.
void Thumb(const CScrollBar* b, int32_t* start, int32_t* len) {
  int32_t along = b->vertical ? b->rect.height : b->rect.width;
  int32_t across = b->vertical ? b->rect.width : b->rect.height;
  int32_t track = along - 2 * across;
  if (track < 8) {
    *start = across;
    *len = 0;
    return;
  }
  // Range plus page is the full content length. For a bar 16 by 200 with range 300, page 100 and
  // position 150, the track is 168, the length 168 * 100 / 400 = 42 and the offset 126 * 150 / 300
  // = 63, so the thumb starts at 79. The products are 64-bit because track times page can overflow
  // 32 bits.
  int64_t total = static_cast<int64_t>(b->range) + b->page;
  int32_t l = total > 0 ? static_cast<int32_t>(static_cast<int64_t>(track) * b->page / total) : track;
  // Long content would shrink the thumb until it could not be grabbed, so a minimum applies first,
  // then the track length as the upper limit.
  if (l < across / 2 + 4) l = across / 2 + 4;
  if (l > track) l = track;
  int32_t s = b->range > 0 ? static_cast<int32_t>(static_cast<int64_t>(track - l) * b->position / b->range) : 0;
  *start = across + s;
  *len = l;
}
}  // namespace

void CScrollBar::PaintView(vgr::CDeviceContext* dc) {
  int32_t across = vertical ? rect.width : rect.height;
  int32_t along = vertical ? rect.height : rect.width;
  dc->SetGCPaperColor(vcore::WindowsColor[0]);
  dc->Rectangle(0, 0, rect.width, rect.height);
  dc->SetGCPaperColor(vcore::WindowsColor[15]);
  int32_t s, l;
  Thumb(this, &s, &l);
  auto box = [&](int32_t a, int32_t n) {
    if (vertical) {
      dc->ShadedFrameFill(0, a, across, n, 1);
    } else {
      dc->ShadedFrameFill(a, 0, n, across, 1);
    }
  };
  box(0, across);
  box(along - across, across);
  if (l > 0) box(s, l);
  // Arrows.
  dc->SetGCInkColor(vcore::WindowsColor[18]);
  int32_t c = across / 2;
  // Each pass draws one line that is two pixels longer than the last, starting at the tip, so both
  // arrows point outwards.
  for (int32_t i = 0; i < across / 4; ++i) {
    if (vertical) {
      dc->Line(c - i, across / 3 + i, c + i, across / 3 + i);
      dc->Line(c - i, along - across / 3 - i - 1, c + i, along - across / 3 - i - 1);
    } else {
      dc->Line(across / 3 + i, c - i, across / 3 + i, c + i);
      dc->Line(along - across / 3 - i - 1, c - i, along - across / 3 - i - 1, c + i);
    }
  }
}

// A left press is tested from the start of the bar to its end: arrow, track before the thumb,
// track after it, and finally the thumb. For mouse events the code field carries x.
void CScrollBar::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) return;
  uint32_t released = vertical ? cmScrollV : cmScrollH;
  uint32_t tracking = vertical ? cmScrollVTrack : cmScrollHTrack;
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    StopEvent(e);
    int32_t p = vertical ? e->y : static_cast<int32_t>(e->code);
    int32_t across = vertical ? rect.width : rect.height;
    int32_t along = vertical ? rect.height : rect.width;
    int32_t s, l;
    Thumb(this, &s, &l);
    int32_t old = position;
    if (p < across) {
      SetPosition(position - step);
    } else if (p >= along - across) {
      SetPosition(position + step);
    } else if (p < s) {
      SetPosition(position - page);
    } else if (p >= s + l) {
      SetPosition(position + page);
    } else {
      // Thumb drag: tracking reports while moving, the release at the end.
      int32_t grab = p - s;
      BeginCaptureMouse();
      vcore::TEvent w;
      while (WaitForEvent(&w)) {
        if (w.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) {
          ConvertToRel(&w);
          int32_t q = (vertical ? w.y : static_cast<int32_t>(w.code)) - grab - across;
          int32_t track = along - 2 * across - l;
          // Inverse of the offset in Thumb: with range 300 and 126 free pixels, q = 63 gives
          // position 150. Dragging past either end gives a value outside the range, which
          // SetPosition clamps.
          int32_t np = track > 0 ? static_cast<int32_t>(static_cast<int64_t>(q) * range / track) : 0;
          int32_t before = position;
          SetPosition(np);
          if (position != before && owner)
            owner->Send(vcore::evRequest, tracking, reinterpret_cast<void*>(static_cast<intptr_t>(position)));
        } else if (w.type == vcore::evButtonUp) {
          break;
        }
      }
      EndCaptureMouse();
      // Sent even if the thumb ended where it began, since an owner that ignores tracking reports
      // relies on this one.
      if (owner) owner->Send(vcore::evRequest, released, reinterpret_cast<void*>(static_cast<intptr_t>(position)));
      return;
    }
    // A click at the limit changes nothing, so it sends nothing.
    if (position != old && owner)
      owner->Send(vcore::evRequest, released, reinterpret_cast<void*>(static_cast<intptr_t>(position)));
    return;
  }
  CView::ReceiveEvent(e);
}

CScroller::CScroller()
    : content(nullptr), hBar(nullptr), vBar(nullptr), contentWidth(0), contentHeight(0), posX(0),
      posY(0), trackMode(0), barFlags(3), followSelection(0) {
  options &= ~voSelectable;
}

// Bit 1 of flags asks for a horizontal bar, bit 2 for a vertical one. The content may be null, and
// its own size is used only where no content size is set yet.
void CScroller::InitScroller(const vcom::CRect& r, CView* c, uint32_t flags) {
  barFlags = flags;
  if (barFlags & 1) {
    hBar = new CScrollBar();
    vcom::CRect br;
    br.Init(0, 0, 0, 0);
    hBar->InitBar(br, 0);
    Register(hBar);
  }
  if (barFlags & 2) {
    vBar = new CScrollBar();
    vcom::CRect br;
    br.Init(0, 0, 0, 0);
    vBar->InitBar(br, 1);
    Register(vBar);
  }
  content = c;
  if (c) {
    RegisterFirst(c);
    vcom::CRect cr;
    cr.Init(0, 0, c->rect.width, c->rect.height);
    c->NewRect(cr);
    if (!contentWidth) contentWidth = c->rect.width;
    if (!contentHeight) contentHeight = c->rect.height;
  }
  Init(r);
}

// Each bar is unregistered before it is deleted, so the child list never holds a dead pointer. The
// content is not deleted here.
void CScroller::Done() {
  if (hBar) {
    Forget(hBar);
    hBar->Done();
    delete hBar;
    hBar = nullptr;
  }
  if (vBar) {
    Forget(vBar);
    vBar->Done();
    delete vBar;
    vBar = nullptr;
  }
  CNodeView::Done();
}

// The result is in content coordinates: the scroll offset plus the viewport size left over by the
// bars.
vcom::CRect CScroller::GetVisibleRect() const {
  int32_t s = vcore::ScrollBarSize;
  vcom::CRect r;
  r.Init(posX, posY, rect.width - (vBar ? s : 0), rect.height - (hBar ? s : 0));
  if (r.width < 0) r.width = 0;
  if (r.height < 0) r.height = 0;
  return r;
}

void CScroller::NewRect(const vcom::CRect& r) {
  CView::NewRect(r);
  int32_t s = vcore::ScrollBarSize;
  vcom::CRect vis = GetVisibleRect();
  if (hBar) {
    vcom::CRect br;
    br.Init(0, rect.height - s, vis.width, s);
    hBar->NewRect(br);
    // Content 500 wide in a 200 wide viewport gives range 300; content that fits gives a negative
    // value, which SetRange turns into 0.
    hBar->SetRange(contentWidth - vis.width, vis.width);
  }
  if (vBar) {
    vcom::CRect br;
    br.Init(rect.width - s, 0, s, vis.height);
    vBar->NewRect(br);
    vBar->SetRange(contentHeight - vis.height, vis.height);
  }
  // A larger viewport lowers the maximum offset, so the old one is clamped again.
  ScrollTo(posX, posY);
}

void CScroller::SetContentSize(int32_t width, int32_t height) {
  contentWidth = width;
  contentHeight = height;
  if (content) {
    vcom::CRect cr;
    cr.Init(-posX, -posY, width, height);
    content->NewRect(cr);
  }
  vcom::CRect r = rect;
  rect.width = rect.height = -1;  // force the layout
  NewRect(r);
}

void CScroller::ScrollTo(int32_t x, int32_t y) {
  vcom::CRect vis = GetVisibleRect();
  int32_t mx = contentWidth - vis.width, my = contentHeight - vis.height;
  if (x > mx) x = mx;
  if (y > my) y = my;
  // The zero check must follow the maximum check: content narrower than the viewport has a
  // negative maximum and has to end at 0.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  BOOLEAN moved = x != posX || y != posY;
  posX = x;
  posY = y;
  if (hBar) hBar->SetPosition(x);
  if (vBar) vBar->SetPosition(y);
  if (content && (moved || content->rect.left != -x || content->rect.top != -y)) {
    vcom::CRect cr;
    cr.Init(-x, -y, contentWidth, contentHeight);
    content->NewRect(cr);
    content->InvalidateView();
  }
}

void CScroller::Reveal(const CView* v) {
  if (!content || !v || v == content) return;
  int32_t x = 0, y = 0;
  const CView* c = v;
  // Adding offsets up to, but not including, the content gives content coordinates. A view outside
  // the content ends the walk at null and is ignored.
  for (; c && c != content; c = c->owner) {
    x += c->rect.left;
    y += c->rect.top;
  }
  if (c != content) return;
  vcom::CRect vis = GetVisibleRect();
  int32_t nx = posX, ny = posY;
  if (x + v->rect.width > nx + vis.width) nx = x + v->rect.width - vis.width;
  // Tested last so that the left edge wins when the view is wider than the viewport; the same
  // holds for the top below.
  if (x < nx) nx = x;
  if (y + v->rect.height > ny + vis.height) ny = y + v->rect.height - vis.height;
  if (y < ny) ny = y;
  ScrollTo(nx, ny);
}

void CScroller::ScrollBy(int32_t dx, int32_t dy) { ScrollTo(posX + dx, posY + dy); }

void CScroller::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) return;
  if (e->type & vcore::evCommandMask) {
    uint32_t c = e->code;
    // Relies on the four scroll commands having consecutive values between these two.
    if (c >= cmScrollH && c <= cmScrollVTrack) {
      int32_t p = static_cast<int32_t>(reinterpret_cast<intptr_t>(e->data));
      BOOLEAN track = (c == cmScrollHTrack || c == cmScrollVTrack);
      // With trackMode off the content waits for the release, but eventTarget still gets the
      // tracking commands.
      if (!track || trackMode) {
        if (c == cmScrollH || c == cmScrollHTrack) {
          ScrollTo(p, posY);
        } else {
          ScrollTo(posX, p);
        }
      }
      if (eventTarget) eventTarget->ReceiveEvent(e);
      StopEvent(e);
      return;
    }
  }
  if (e->type == vcore::evWheel) {
    // Integer division drops partial notches, and such events go on to the base class. Two notches
    // of positive delta scroll up by 32.
    int32_t d = e->delta / WheelDelta;
    if (d) {
      ScrollTo(posX, posY - d * 16);
      StopEvent(e);
      return;
    }
  }
  CNodeView::ReceiveEvent(e);
}

}  // namespace view
