// The splitter bar: paints itself, shows the sizing cursor and reports drags.
#include "imagesets/splitview.h"

#include "views/vgr.h"

namespace qaddtool {

namespace {
constexpr uint32_t kBarContext = 37;
constexpr uint32_t kStripeContext = 34;
constexpr uint32_t kCursorSplitWE = 23;
constexpr uint32_t kCursorSplitNS = 24;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

CSplitView::CSplitView() : orientation(0) {
  options &= ~view::voSelectable;
  SetGContext(kBarContext);
}

void CSplitView::PaintView(vgr::CDeviceContext* dc) {
  if (orientation == 0)
    dc->ShadedFrameFill(0, 0, rect.width, rect.height, vcore::HeightOfFrame);
  else
    dc->ShadedFrameFillRotate(0, 0, rect.width, rect.height, vcore::HeightOfFrame, 3);
  vcom::CRect r;
  r.Init(0, 0, rect.width, rect.height);
  view::PaintStripes(dc, r, 2, orientation == 0 ? 0 : 1, kStripeContext);
}

void CSplitView::Track(vcore::TEvent* event) {
  view::CView* parent = owner;
  BeginCaptureMouse();
  if (parent) {
    vcom::TPoint origin{0, 0};
    parent->ClientToScreen(&origin);
    vcore::SetMouseRange(origin.x, origin.y, parent->rect.width, parent->rect.height);
  }
  // The window system need not honour the mouse range, so every position is
  // also held inside the parent here: a bar placed there stays whole.
  const int32_t limit = parent ? (orientation == 0 ? parent->rect.width - rect.width
                                                   : parent->rect.height - rect.height)
                               : 0;
  vcore::TEvent e{};
  for (;;) {
    if (!WaitForEvent(&e)) {
      // The bar or its window went away under the pressed button: no release
      // will come, and the bar may be gone, so nothing of it is touched.
      vcore::SetMouseRange(0, 0, 0, 0);
      return;
    }
    if ((e.type & vcore::evButtonUp) && (e.button & vcore::mbLeft)) break;
    if (!(e.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) || !parent) continue;
    parent->ConvertToRel(&e);
    const int32_t pos = Clamp(orientation == 0 ? int32_t(e.code) : e.y, 0, limit < 0 ? 0 : limit);
    vcore::TEvent moved{};
    vcore::InitEvent(&moved, vcore::evRequest, orientation == 0 ? cmSplitMovedX : cmSplitMovedY, this);
    moved.data2 = pos;
    parent->ReceiveEvent(&moved);
  }
  vcore::SetMouseRange(0, 0, 0, 0);
  EndCaptureMouse();
  StopEvent(event);
}

void CSplitView::ReceiveEvent(vcore::TEvent* event) {
  if (event->type == vcore::evMouseMove) {
    vgr::SetStockMouse(orientation == 0 ? kCursorSplitWE : kCursorSplitNS);
    StopEvent(event);
    return;
  }
  if (event->type == vcore::evButtonDown && (event->button & vcore::mbLeft)) {
    Track(event);
    return;
  }
  view::CView::ReceiveEvent(event);
}

}  // namespace qaddtool
