/*
 * Shows a small block of text over a window until a timeout, a mouse button or a key closes it.
 * Init measures the text, keeps the box inside the window's interior and registers it there;
 * PaintView then walks the same lines with the same margins. Close detaches the bubble at once but
 * only parks the object in gClosed, and the next Init or Close of a bubble deletes it. Bubbles
 * that get closed must therefore come from new, and nobody else may delete them afterwards.
 */
#include "views/vbubble.h"

#include <cstring>

#include "vcont_util.h"
#include "vinternal.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace vbubble {
namespace {
// Closed bubbles wait here: a bubble closes from inside its own event handling,
// where the dispatcher may still touch it.
CBubble* gClosed = nullptr;
// At most one bubble waits at a time. Passing the calling bubble as keep stops it from deleting
// itself.
void FreeClosed(CBubble* keep) {
  if (gClosed && gClosed != keep) {
    delete gClosed;
    gClosed = nullptr;
  }
}
}  // namespace

CBubble::CBubble() : timeout(0), closed(0), holder(nullptr) {
  text[0] = 0;
  options &= ~view::voSelectable;
}

// Returns 0 when there is no anchor or the anchor has no window. The text and timeout are stored
// by then, but the bubble is not registered and has no timer.
BOOLEAN CBubble::Init(view::CView* anchor, int32_t x, int32_t y, uint32_t high, const char* t,
                      uint32_t ms) {
  FreeClosed(this);
  vcont::CopyText(text, sizeof text, high, t);
  timeout = ms;
  vwin::CWindow* w = anchor ? anchor->GetWindow() : nullptr;
  if (!w) return 0;
  vfont::TFont* f = vcont::Font(this);
  int32_t lh = vcont::FontHeight(this), width = 0, lines = 0;
  // The lines == 0 test gives empty text one pass, so the box is at least one line high. A
  // trailing newline adds no line.
  for (const char* p = text; *p || lines == 0;) {
    const char* e = strchr(p, '\n');
    uint32_t n = e ? uint32_t(e - p) : uint32_t(strlen(p));
    int32_t tw = vgr::GetPTextW(f, n, p);
    if (tw > width) width = tw;
    ++lines;
    if (!e) break;
    p = e + 1;
  }
  // The point is in the window's canvas; the bubble lies in the view the
  // window registers it in (its interior, below a menu and a tool box).
  view::CView* into = w->interior ? static_cast<view::CView*>(w->interior) : w;
  const vcom::TPoint o = vcorei::CanvasPos(into);
  vcom::CRect r;
  // Leaves 6 pixels at each side and 4 above and below, matching PaintView. Two 15 pixel lines of
  // width 50 give a box of 62 by 38.
  r.Init(x - o.x, y - o.y, width + 12, lines * lh + 8);
  vcom::CRect in = w->GetInterior();
  // Right and bottom are corrected first, left and top last, so a bubble too large for the
  // interior keeps its start visible: 300 wide in 200 gives -100, then 0.
  if (r.left + r.width > in.width) r.left = in.width - r.width;
  if (r.top + r.height > in.height) r.top = in.height - r.height;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  CView::Init(r);
  w->Register(this);
  // With a timeout of 0 the bubble stays until a button or key closes it.
  if (timeout) view::RegisterTimerId(this, timeout, 1);
  InvalidateView();
  return 1;
}

void CBubble::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evViewTimer || e->type == vcore::evButtonDown || (e->type & vcore::evKeyMask)) {
    StopEvent(e);
    Close();
    return;
  }
  CView::ReceiveEvent(e);
}

void CBubble::PaintView(vgr::CDeviceContext* dc) {
  dc->SetGCPaperColor(0xFFE1FFFFu);
  dc->SetGCInkColor(0xFF606060u);
  dc->BoxFill(0, 0, rect.width, rect.height, 1);
  dc->SetGCFont(vcont::Font(this));
  dc->SetGCTextColor(0xFF000000u);
  dc->SetGCTextJustify(0);
  int32_t lh = vcont::FontHeight(this), y = 4;
  for (const char* p = text;; y += lh) {
    const char* e = strchr(p, '\n');
    uint32_t n = e ? uint32_t(e - p) : uint32_t(strlen(p));
    dc->OutPTextXY(6, y, n, p);
    if (!e) break;
    p = e + 1;
  }
}

void CBubble::Done() {
  view::ForgetAllTimers(this);
  if (owner) owner->Forget(this);
  // The holder may already point to a newer bubble, so it is cleared only while it still names
  // this one.
  if (holder && *holder == this) *holder = nullptr;
  CView::Done();
}

void CBubble::Close() {
  if (closed) return;
  closed = 1;
  // Done takes the bubble out of its owner, so the area to repaint and the owner are saved first.
  vcom::CRect r = rect;
  view::CNodeView* o = owner;
  Done();
  if (o) o->InvalidateRect(r);
  // Empties the slot before this bubble takes it; otherwise the one waiting there would leak.
  FreeClosed(this);
  gClosed = this;
}

void Init_() {}

}  // namespace vbubble
