// Routing of input and commands, selection, geometry on the canvas, painting
// entry points, capture, waits and modal runs.
#include <cstring>
#include <deque>
#include <vector>

#include "vbackend.h"
#include "vinternal.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"
#include "win/keys.h"
#include "win/message.h"

using view::CNodeView;
using view::CView;
using vwin::CWindow;

namespace vcorei {

uint32_t LastKeyCode = 0;

namespace {

CView* gCapture = nullptr;

struct TWaiter {
  view::CEventHandler* handler;
  vcore::TEvent* out;
  BOOLEAN done;
  BOOLEAN gone;
  TWaiter* prev;
};
TWaiter* gWaiter = nullptr;

struct TModal {
  CView* view;
  uint32_t answer;
  BOOLEAN done;
  TModal* prev;
};
TModal* gModal = nullptr;
// An answer that came after the view's run had already ended, for its next run.
struct TLate {
  CView* view;
  uint32_t answer;
};
TLate gLate[8];
uint32_t gLateCount = 0;

// Paint clip of the paint in progress (canvas coordinates).
vcom::CRect gPaintClip;
BOOLEAN gPainting = 0;

vgr::CDeviceContext gNullDC;
}  // namespace

// Set while the window system reports an activation: the core follows it and
// does not activate back.
BOOLEAN gFollowingWindowSystem = 0;
CWindow* lastActiveWindow = nullptr;

namespace {

BOOLEAN Intersect(vcom::CRect* a, const vcom::CRect& b) {
  int32_t l = a->left > b.left ? a->left : b.left;
  int32_t t = a->top > b.top ? a->top : b.top;
  int32_t r = (a->left + a->width) < (b.left + b.width) ? (a->left + a->width) : (b.left + b.width);
  int32_t btm = (a->top + a->height) < (b.top + b.height) ? (a->top + a->height) : (b.top + b.height);
  if (r <= l || btm <= t) {
    a->Init(l, t, 0, 0);
    return 0;
  }
  a->Init(l, t, r - l, btm - t);
  return 1;
}

BOOLEAN IsTop(const CView* v) {
  auto* w = dynamic_cast<const CWindow*>(v);
  return w && !w->IsLayer();
}

BOOLEAN IsEnabledChain(const CView* v) {
  for (; v; v = v->owner) {
    if (v->state & view::vsDisabled) return 0;
    if (IsTop(v)) break;
  }
  return 1;
}

BOOLEAN Selectable(const CView* c) {
  return (c->options & view::voSelectable) && (c->state & view::vsVisible) && !(c->state & view::vsDisabled);
}

// The first visible, enabled control under n (depth first) that wants the key.
template <class F>
vcont::CControl* FindControl(CNodeView* n, const F& wants) {
  for (uint32_t i = 0; i < n->childCount; ++i) {
    CView* c = n->children[i];
    if (!(c->state & view::vsVisible) || (c->state & view::vsDisabled)) continue;
    if (auto* k = dynamic_cast<vcont::CControl*>(c); k && wants(k)) return k;
    if (auto* sub = dynamic_cast<CNodeView*>(c))
      if (vcont::CControl* k = FindControl(sub, wants)) return k;
  }
  return nullptr;
}

// Enter presses the window's default button; Alt with a letter or digit goes
// to the control whose underlined character it is: a caption selects its
// control, a button or check box is pressed. True when a control took it.
BOOLEAN AccessKey(CWindow* window, uint32_t code) {
  const uint32_t vk = (code >> 8) & 0xFF;
  if (vk == 0x0D && !(code & (vcore::kCtrl | vcore::kAlt))) {
    auto* b = static_cast<vcont::CButton*>(FindControl(window, [](vcont::CControl* k) {
      auto* b = dynamic_cast<vcont::CButton*>(k);
      return b && (b->style & vcont::bsDefault);
    }));
    if (!b) return 0;
    b->Release();
    return 1;
  }
  if (!(code & vcore::kAlt) || (code & vcore::kCtrl)) return 0;
  if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) return 0;
  auto textOf = [](vcont::CControl* k) -> const char* {
    if (auto* t = dynamic_cast<vcont::CStaticText*>(k)) return t->text;
    if (auto* b = dynamic_cast<vcont::CButton*>(k)) return b->text;
    return nullptr;
  };
  vcont::CControl* k = FindControl(window, [&](vcont::CControl* k) {
    const char* t = textOf(k);
    if (!t || k->accessIndex < 0 || size_t(k->accessIndex) >= strlen(t)) return false;
    char ch = t[k->accessIndex];
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    return uint32_t(uint8_t(ch)) == vk;
  });
  if (!k) return 0;
  if (auto* caption = dynamic_cast<vcont::CSelectableText*>(k)) {
    if (caption->bound && !(caption->bound->state & view::vsDisabled)) caption->bound->Select();
    return 1;
  }
  if (auto* b = dynamic_cast<vcont::CButton*>(k)) {
    if (b->options & view::voSelectable) b->Select();
    b->Release();
    return 1;
  }
  return 0;
}

// Whether the node has a selectable child besides f.
BOOLEAN OtherSelectable(const CNodeView* n, const CView* f) {
  for (uint32_t i = 0; i < n->childCount; ++i)
    if (n->children[i] != f && Selectable(n->children[i])) return 1;
  return 0;
}

CView* Deepest(CView* v) {
  for (;;) {
    auto* n = dynamic_cast<CNodeView*>(v);
    if (!n || !n->selected || n->selected->owner != n) return v;
    v = n->selected;
  }
}

}  // namespace

// --- geometry ---------------------------------------------------------------

vwin::CWindow* TopWindowOf(const CView* v) {
  for (; v; v = v->owner) {
    if (IsTop(v)) return const_cast<CWindow*>(dynamic_cast<const CWindow*>(v));
  }
  return nullptr;
}

vcom::TPoint CanvasPos(const CView* v) {
  vcom::TPoint p{0, 0};
  for (const CView* c = v; c; c = c->owner) {
    if (IsTop(c)) {
      vcom::TPoint o = CanvasOrigin(const_cast<CWindow*>(dynamic_cast<const CWindow*>(c)));
      p.x -= o.x;
      p.y -= o.y;
      return p;
    }
    p.x += c->rect.left;
    p.y += c->rect.top;
  }
  return p;
}

BOOLEAN VisibleCanvasRect(const CView* v, vcom::CRect* out) {
  vcom::TPoint p = CanvasPos(v);
  vcom::CRect r;
  r.Init(p.x, p.y, v->rect.width, v->rect.height);
  for (const CView* c = v->owner; c; c = c->owner) {
    // A top-level window is not cut by the screen's rectangle: it may be
    // wider than the screen, and what lies beyond repaints too.
    if (c == view::PBackground) break;
    if (!(c->state & view::vsVisible)) {
      out->Init(0, 0, 0, 0);
      return 0;
    }
    vcom::TPoint q = CanvasPos(c);
    vcom::CRect cr;
    if (IsTop(c)) {
      vcom::TPoint o = CanvasOrigin(const_cast<CWindow*>(dynamic_cast<const CWindow*>(c)));
      cr.Init(0, 0, c->rect.width - o.x, c->rect.height - o.y);
      if (!Intersect(&r, cr)) break;
      *out = r;
      return 1;
    }
    auto* n = dynamic_cast<const CNodeView*>(c);
    cr.Init(q.x, q.y, c->rect.width, c->rect.height);
    (void)n;
    if (!Intersect(&r, cr)) break;
  }
  *out = r;
  return r.width > 0 && r.height > 0;
}

// --- selection ----------------------------------------------------------------

void SelectPath(CView* v) {
  if (!v) return;
  // Silent pointer changes below the highest node that has to switch.
  CView* child = v;
  CNodeView* switchAt = nullptr;
  CView* switchChild = nullptr;
  for (CNodeView* n = v->owner; n; child = n, n = n->owner) {
    if (n->selected != child) {
      if (switchAt) switchAt->selected = switchChild;  // lower switch becomes silent
      switchAt = n;
      switchChild = child;
    }
    if ((child->options & view::voTopSelect) && n->childCount && n->children[n->childCount - 1] != child) {
      // Bring to the front.
      for (uint32_t i = 0; i < n->childCount; ++i) {
        if (n->children[i] == child) {
          memmove(n->children + i, n->children + i + 1, sizeof(CView*) * (n->childCount - i - 1));
          n->children[n->childCount - 1] = child;
          break;
        }
      }
      child->InvalidateView();
    }
  }
  for (CNodeView* n = v->owner; n; n = n->owner)
    if (auto* sc = dynamic_cast<view::CScroller*>(n); sc && sc->followSelection) sc->Reveal(v);
  if (!switchAt) return;
  CView* old = switchAt->selected;
  BOOLEAN onPath = (switchAt->state & view::vsSelected) || switchAt == view::PBackground;
  switchAt->selected = switchChild;
  if (onPath) {
    if (old && old->owner == switchAt) old->SetSelect(0);
    switchChild->SetSelect(1);
  }
  // The window system follows a change of the active window.
  if (switchAt == view::PBackground && !gFollowingWindowSystem) {
    auto* w = dynamic_cast<CWindow*>(switchChild);
    if (w && w->peer) vback::ActivateTopWindow(w->peer);
  }
}

void TopWindowShown(CWindow* w) {
  if (!w || !w->peer || w->owner != view::PBackground || (w->state & (view::vsDisabled | view::vsDone)))
    return;
  // The window system is asked again even when the core had selected the
  // window while it was hidden: a hidden window cannot be activated.
  if (view::PBackground->selected == w)
    vback::ActivateTopWindow(w->peer);
  else
    SelectPath(w);
}

void SelectPreviousWindow(CNodeView* background) {
  // Windows come to the end of the list when selected: the last is the latest.
  for (uint32_t i = background->childCount; i-- > 0;) {
    auto* w = dynamic_cast<CWindow*>(background->children[i]);
    if (!w || !(w->state & view::vsVisible) || (w->state & (view::vsDisabled | view::vsDone))) continue;
    SelectPath(w);
    return;
  }
}

CView* FocusOf(CNodeView* root) { return Deepest(root); }

// --- delivery -------------------------------------------------------------------

// The one route of events: the receiver first, then (commands) up the view tree
// to the first view that stops it; the top window's event target is the last.
BOOLEAN SendUp(view::CEventHandler* h, vcore::TEvent* e) {
  if (!h) return 0;
  if (!e->origin) e->origin = h;
  h->ReceiveEvent(e);
  if (e->stopped || !(e->type & vcore::evCommandMask)) return e->stopped;
  auto* v = dynamic_cast<CView*>(h);
  if (!v || v == view::PBackground) return e->stopped;
  CView* top = IsTop(v) ? v : nullptr;
  for (CView* o = v->owner; !top && o && o != view::PBackground; o = o->owner) {
    o->ReceiveEvent(e);
    if (e->stopped) return 1;
    if (IsTop(o)) top = o;
  }
  if (top && top->eventTarget && top->eventTarget != h) top->eventTarget->ReceiveEvent(e);
  return e->stopped;
}

BOOLEAN RouteToFocus(CWindow* window, vcore::TEvent* e) {
  CView* v = Deepest(window);
  if (!e->origin) e->origin = v;
  for (; v; v = v->owner) {
    v->ReceiveEvent(e);
    if (e->stopped) return 1;
    if (v == window) break;
  }
  if (window->eventTarget) {
    window->eventTarget->ReceiveEvent(e);
  }
  return e->stopped;
}

namespace {

BOOLEAN IsInput(uint32_t type) {
  return (type & (vcore::evKeyMask | vcore::evMouseMask | vcore::evWheel)) != 0;
}

void BubbleMouse(CView* target, vcore::TEvent* e, int32_t cx, int32_t cy) {
  for (CView* v = target; v; v = v->owner) {
    vcom::TPoint o = CanvasPos(v);
    e->code = static_cast<uint32_t>(cx - o.x);
    e->y = cy - o.y;
    v->ReceiveEvent(e);
    if (e->stopped || IsTop(v)) break;
  }
}

}  // namespace

namespace {

// Input that came while a waiting loop had already got its event and not yet
// asked again (the window system hands over several at once): it waits here, in
// order, for the loop's next wait, or for normal delivery once the handler that
// waited has returned.
struct THeld {
  CWindow* window;
  vcore::TEvent event;
};
std::deque<THeld> gHeld;
uint32_t gDeliverDepth = 0;

BOOLEAN WaiterWants(const TWaiter* w, CWindow* window) {
  CView* wv = dynamic_cast<CView*>(w->handler);
  return !wv || TopWindowOf(wv) == window;
}

void GiveToWaiter(TWaiter* w, const vcore::TEvent* e) {
  vcore::TEvent copy = *e;
  CView* wv = dynamic_cast<CView*>(w->handler);
  if (wv && (e->type & (vcore::evMouseMoveOut | vcore::evMouseMove))) {
    vcom::CRect vr;
    BOOLEAN inside = VisibleCanvasRect(wv, &vr) && static_cast<int32_t>(e->code) >= vr.left &&
                     e->y >= vr.top && static_cast<int32_t>(e->code) < vr.left + vr.width &&
                     e->y < vr.top + vr.height;
    copy.type = inside ? vcore::evMouseMove : vcore::evMouseMoveOut;
  }
  *w->out = copy;
  w->done = 1;
  vback::Wake();
}

void DeliverNow(CWindow* window, vcore::TEvent* e);

void DeliverHeld() {
  while (!gWaiter && !gHeld.empty()) {
    THeld h = gHeld.front();
    gHeld.pop_front();
    ++gDeliverDepth;
    DeliverNow(h.window, &h.event);
    --gDeliverDepth;
  }
}

}  // namespace

void DeliverInput(CWindow* window, vcore::TEvent* e) {
  if (!window) return;
  uint32_t t = e->type;
  if (t & vcore::evKeyMask) LastKeyCode = e->code;
  if (IsInput(t)) {
    if (gWaiter && WaiterWants(gWaiter, window)) {
      if (gWaiter->done) {
        gHeld.push_back(THeld{window, *e});
        vback::Wake();
        return;
      }
      for (auto it = gHeld.begin(); it != gHeld.end(); ++it) {
        if (!WaiterWants(gWaiter, it->window)) continue;
        vcore::TEvent first = it->event;
        gHeld.erase(it);
        gHeld.push_back(THeld{window, *e});
        GiveToWaiter(gWaiter, &first);
        return;
      }
      GiveToWaiter(gWaiter, e);
      return;
    }
    // A handler between two waits keeps the order of what it has not read yet.
    if (!gHeld.empty() && gDeliverDepth > 0) {
      gHeld.push_back(THeld{window, *e});
      return;
    }
  }
  ++gDeliverDepth;
  DeliverNow(window, e);
  --gDeliverDepth;
  if (gDeliverDepth == 0) DeliverHeld();
}

namespace {

constexpr uint32_t kWaitPointer = 11;

void DeliverNow(CWindow* window, vcore::TEvent* e) {
  uint32_t t = e->type;

  if (t & vcore::evKeyMask) {
    if ((window->state & view::vsDisabled)) return;
    if (window->menuBar) {
      uint32_t id = window->menuBar->FindShortcut(e->code);
      if (id) {
        vcore::TEvent c;
        vcore::InitEvent(&c, vcore::evCommand, id, nullptr);
        RouteToFocus(window, &c);
        return;
      }
    }
    RouteToFocus(window, e);
    if (!e->stopped && (t & vcore::evKey) && AccessKey(window, e->code)) {
      e->stopped = 1;
      return;
    }
    if (!e->stopped && ((e->code & 0xFF00) == (VK_TAB << 8))) {
      // Tab moves the selection among the selectable siblings.
      CView* f = Deepest(window);
      CNodeView* n = f ? f->owner : nullptr;
      // The text inside a compound control (a combo box) moves with it.
      while (n && !IsTop(n) && n->owner && !OtherSelectable(n, f)) {
        f = n;
        n = n->owner;
      }
      if (n && n->childCount > 1) {
        BOOLEAN back = (e->code & vcore::kShift) != 0;
        uint32_t idx = 0;
        for (uint32_t i = 0; i < n->childCount; ++i)
          if (n->children[i] == f) idx = i;
        for (uint32_t k = 1; k < n->childCount; ++k) {
          uint32_t j = back ? (idx + n->childCount - k) % n->childCount : (idx + k) % n->childCount;
          CView* c = n->children[j];
          if (Selectable(c)) {
            c->Select();
            break;
          }
        }
      }
    }
    return;
  }

  if (t & (vcore::evMouseMask | vcore::evWheel | vcore::evDrop)) {
    int32_t cx = static_cast<int32_t>(e->code), cy = e->y;
    CView* target = nullptr;
    if (gCapture && (t & vcore::evMouseMask)) {
      if (TopWindowOf(gCapture) != window) return;
      target = gCapture;
    } else {
      vcom::TPoint o = CanvasOrigin(window);
      target = window->FindView(cx + o.x, cy + o.y);
      if (!target) target = window;
    }
    if (!IsEnabledChain(target)) return;
    // A move brings the normal pointer back, except the wait pointer: that one
    // stays until the long operation that showed it ends.
    if ((t & vcore::evMouseMove) && vgr::GetStockMouse() != kWaitPointer) vgr::SetStockMouse(0);
    if (t == vcore::evButtonDown) {
      CView* s = target;
      while (s && !(s->options & view::voSelectable) && !IsTop(s)) s = s->owner;
      if (s && !(s->state & view::vsSelected)) s->Select();
      else if (s && s->owner) SelectPath(s);
    }
    BubbleMouse(target, e, cx, cy);
    return;
  }

  RouteToFocus(window, e);
}

}  // namespace

void MenuCommand(CWindow* window, uint32_t id) {
  vcore::TEvent c;
  vcore::InitEvent(&c, vcore::evCommand, id, nullptr);
  // Exit closes the window that owns the menu, not the child window that
  // happens to hold the focus.
  if (id == view::cmClose) {
    SendUp(window, &c);
    return;
  }
  RouteToFocus(window, &c);
}

BOOLEAN WaitForInput(view::CEventHandler* h, vcore::TEvent* e) {
  TWaiter w{h, e, 0, 0, gWaiter};
  for (auto it = gHeld.begin(); it != gHeld.end(); ++it) {
    if (!WaiterWants(&w, it->window)) continue;
    vcore::TEvent held = it->event;
    gHeld.erase(it);
    GiveToWaiter(&w, &held);
    return 1;
  }
  gWaiter = &w;
  while (!w.done && !w.gone) {
    if (!vback::ProcessOnce(1, INFINITE)) break;
  }
  gWaiter = w.prev;
  return w.done;
}

void ForgetWaiter(view::CEventHandler* h) {
  for (TWaiter* w = gWaiter; w; w = w->prev) {
    if (w->handler == h) w->gone = 1;
  }
  if (gWaiter) vback::Wake();
}

// --- capture --------------------------------------------------------------------

void SetCapture(CView* v) {
  gCapture = v;
  if (v) v->state |= view::vsCaptured;
  CWindow* top = v ? TopWindowOf(v) : nullptr;
  if (top && top->peer) vback::CaptureMouse(top->peer, 1);
}

void ReleaseCapture(CView* v) {
  if (gCapture != v) return;
  CWindow* top = TopWindowOf(v);
  gCapture = nullptr;
  v->state &= ~view::vsCaptured;
  if (top && top->peer) vback::CaptureMouse(top->peer, 0);
}

CView* Captured() { return gCapture; }

// --- painting -------------------------------------------------------------------

void InvalidateViewRect(CView* v, const vcom::CRect& r) {
  if (!v->IsVisible()) return;
  CWindow* top = TopWindowOf(v);
  if (!top || !top->peer) return;
  vcom::CRect vis;
  if (!VisibleCanvasRect(v, &vis)) return;
  vcom::TPoint p = CanvasPos(v);
  vcom::CRect a;
  a.Init(p.x + r.left, p.y + r.top, r.width, r.height);
  if (!Intersect(&a, vis)) return;
  vback::InvalidateTop(top->peer, a);
}

void ShiftViewPixels(CView* v, int32_t dx, int32_t dy) {
  CWindow* top = TopWindowOf(v);
  vcom::CRect vis;
  if (!top || !top->peer || !v->IsVisible() || !VisibleCanvasRect(v, &vis)) return;
  int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx >= vis.width || ady >= vis.height) {
    vback::InvalidateTop(top->peer, vis);
    return;
  }
  vback::ScrollTop(top->peer, vis, dx, dy);
  // The strips the move uncovered.
  vcom::CRect s;
  if (dx > 0) {
    s.Init(vis.left, vis.top, dx, vis.height);
    vback::InvalidateTop(top->peer, s);
  } else if (dx < 0) {
    s.Init(vis.left + vis.width + dx, vis.top, -dx, vis.height);
    vback::InvalidateTop(top->peer, s);
  }
  if (dy > 0) {
    s.Init(vis.left, vis.top, vis.width, dy);
    vback::InvalidateTop(top->peer, s);
  } else if (dy < 0) {
    s.Init(vis.left, vis.top + vis.height + dy, vis.width, -dy);
    vback::InvalidateTop(top->peer, s);
  }
}

BOOLEAN PrepareDC(vgr::CDeviceContext* dc, CView* v, const vcom::CRect& canvasClip) {
  vcom::CRect vis;
  if (!VisibleCanvasRect(v, &vis)) return 0;
  if (!Intersect(&vis, canvasClip)) return 0;
  vcom::TPoint p = CanvasPos(v);
  dc->view = v;
  dc->originX = p.x;
  dc->originY = p.y;
  if (v->gc) dc->SetGContext(v->gc);
  dc->SetROP2(R2_COPYPEN);
  vcom::CRect c;
  c.Init(vis.left - p.x, vis.top - p.y, vis.width, vis.height);
  dc->SetClipRect(c);
  dc->printing = (v->state & view::vsPrinting) ? 1 : 0;
  return 1;
}

namespace {

vgr::CDeviceContext* gPaintDC = nullptr;  // the window's context while it paints

// Views of the plug-in renderer keep their context from paint to paint; null marks
// a view that fell back to the window's renderer.
struct TPluginDC {
  view::CEventHandler* view;
  vgr::CDeviceContext* dc;
  int32_t width;  // the view's size the context's buffer was made for
  int32_t height;
};
std::vector<TPluginDC> gPluginDCs;

TPluginDC* PluginDCOf(CView* v) {
  for (TPluginDC& e : gPluginDCs)
    if (e.view == v) return &e;
  vgr::CDeviceContext* dc = vgr::CreateDeviceContext(vgr::dcPlugin);
  if (dc && dc->GetId() != vgr::dcPlugin) {
    dc->Done();
    delete dc;
    dc = nullptr;
  }
  if (dc && !dc->Init(v)) {
    vcore::Output("views: renderer 3 did not start, drawing with renderer 2");
    dc->Done();
    delete dc;
    dc = nullptr;
  }
  gPluginDCs.push_back({v, dc, v->rect.width, v->rect.height});
  return &gPluginDCs.back();
}

// One paint cycle of the plug-in renderer: it draws into its own back buffer and
// copies that into the window image once, at DoneHDC (CopyToWindow).
BOOLEAN PaintWithPlugin(CView* v) {
  TPluginDC* e = PluginDCOf(v);
  vgr::CDeviceContext* dc = e->dc;
  if (!dc) return 0;
  if (e->width != v->rect.width || e->height != v->rect.height) {
    vcom::CRect size;
    size.Init(0, 0, v->rect.width, v->rect.height);
    dc->NewRect(size);
    e->width = v->rect.width;
    e->height = v->rect.height;
  }
  vcom::CRect vis;
  if (!VisibleCanvasRect(v, &vis) || !Intersect(&vis, gPaintClip)) return 1;
  vcom::TPoint p = CanvasPos(v);
  dc->view = v;
  dc->InitHDC(vgr::hDispDC);
  if (v->gc) dc->SetGContext(v->gc);
  vcom::CRect r;
  r.Init(vis.left - p.x, vis.top - p.y, vis.width, vis.height);
  dc->InitRect(r, v);
  if (!(v->options & view::voNoPaper) && dc->gc.paperColor != vgr::NoColor)
    dc->Rectangle(0, 0, v->rect.width, v->rect.height);
  v->PaintView(dc);
  dc->DoneRect();
  dc->DoneHDC();
  return 1;
}

}  // namespace

void DropPluginDC(view::CEventHandler* v) {
  for (size_t i = 0; i < gPluginDCs.size(); ++i) {
    if (gPluginDCs[i].view != v) continue;
    vgr::CDeviceContext* dc = gPluginDCs[i].dc;
    gPluginDCs.erase(gPluginDCs.begin() + static_cast<std::ptrdiff_t>(i));
    if (dc) {
      dc->Done();
      delete dc;
    }
    return;
  }
}

BOOLEAN CopyViewPixels(CView* v, const uint32_t* pixels, int32_t width, int32_t height,
                       int32_t stride) {
  if (!v || !pixels || width <= 0 || height <= 0) return 0;
  CWindow* top = TopWindowOf(v);
  if (!top || !top->peer) return 0;
  if (gPainting && gPaintDC) {
    if (PrepareDC(gPaintDC, v, gPaintClip))
      gPaintDC->PutBitmap(0, 0, width, height, width, height, pixels, static_cast<uint32_t>(stride));
    return 1;
  }
  vgr::CDeviceContext* dc = vback::CanvasDC(top->peer);
  if (!dc) return 0;
  vcom::TPoint p = CanvasPos(v);
  vcom::CRect c;
  c.Init(p.x, p.y, v->rect.width, v->rect.height);
  if (PrepareDC(dc, v, c)) {
    dc->PutBitmap(0, 0, width, height, width, height, pixels, static_cast<uint32_t>(stride));
    c = dc->clip;
    c.left += dc->originX;
    c.top += dc->originY;
  }
  dc->Done();
  delete dc;
  vback::FlushTop(top->peer, c);
  return 1;
}

void PaintOne(CView* v, vgr::CDeviceContext* dc) {
  if (!gPainting) {
    // Painting outside a window paint (printing, off-screen): just the view.
    if (v->gc) dc->SetGContext(v->gc);
    v->PaintView(dc);
    return;
  }
  if (v->dcId == vgr::dcPlugin && PaintWithPlugin(v)) return;
  if (!PrepareDC(dc, v, gPaintClip)) return;
  if (!(v->options & view::voNoPaper)) {
    vgr::CDeviceContext* d = dc;
    uint32_t paper = d->gc.paperColor;
    if (paper != vgr::NoColor) d->Rectangle(0, 0, v->rect.width, v->rect.height);
  }
  v->PaintView(dc);
}

void PaintTopWindow(CWindow* window, vgr::CDeviceContext* dc, const vcom::CRect& r) {
  BOOLEAN was = gPainting;
  vcom::CRect oldClip = gPaintClip;
  vgr::CDeviceContext* oldDC = gPaintDC;
  gPainting = 1;
  gPaintClip = r;
  gPaintDC = dc;
  window->Paint(dc);
  gPainting = was;
  gPaintClip = oldClip;
  gPaintDC = oldDC;
}

vgr::CDeviceContext* InitViewDC(CView* v, const vcom::CRect& r) {
  if (v->dc && v->dcDepth > 0) {
    v->dcDepth++;
    return v->dc;
  }
  CWindow* top = TopWindowOf(v);
  vgr::CDeviceContext* dc = nullptr;
  if (top && top->peer && v->IsVisible()) dc = vback::CanvasDC(top->peer);
  if (!dc) {
    // Nothing on the screen to draw on: a context that draws nothing.
    gNullDC.view = v;
    if (v->gc) gNullDC.SetGContext(v->gc);
    v->dc = &gNullDC;
    v->dcDepth = 1;
    return &gNullDC;
  }
  vcom::TPoint p = CanvasPos(v);
  vcom::CRect c;
  c.Init(p.x + r.left, p.y + r.top, r.width, r.height);
  if (!PrepareDC(dc, v, c)) {
    vcom::CRect none;
    none.Init(0, 0, 0, 0);
    dc->SetClipRect(none);
  }
  v->dc = dc;
  v->dcDepth = 1;
  return dc;
}

void DoneViewDC(CView* v) {
  if (!v->dc || v->dcDepth <= 0) return;
  if (--v->dcDepth > 0) return;
  vgr::CDeviceContext* dc = v->dc;
  v->dc = nullptr;
  if (dc == &gNullDC) return;
  CWindow* top = TopWindowOf(v);
  vcom::CRect c = dc->clip;
  c.left += dc->originX;
  c.top += dc->originY;
  dc->Done();
  delete dc;
  if (top && top->peer) vback::FlushTop(top->peer, c);
}

// --- modal ----------------------------------------------------------------------

uint32_t ModalLoop(CView* v) {
  TModal m{v, 0, 0, gModal};
  for (uint32_t i = 0; i < gLateCount; ++i) {
    if (gLate[i].view == v) {
      m.answer = gLate[i].answer;
      m.done = 1;
      gLate[i] = gLate[--gLateCount];
      break;
    }
  }
  // What a handler left unread goes out now, or the modal window's own input
  // would queue up behind it.
  DeliverHeld();
  gModal = &m;
  uint32_t oldState = v->state & view::vsModal;
  v->state |= view::vsModal;
  while (!m.done) {
    if (!vback::ProcessOnce(1, INFINITE)) {
      if (!m.done) m.answer = view::cmCancel;
      break;
    }
    if (view::PBackground && view::PBackground->quitting && !m.done) {
      m.answer = view::cmCancel;
      break;
    }
  }
  gModal = m.prev;
  // An outer Exec of the same view keeps its mark.
  BOOLEAN outer = 0;
  for (TModal* o = gModal; o; o = o->prev)
    if (o->view == v) outer = 1;
  if (!outer && !oldState) v->state &= ~view::vsModal;
  return m.answer;
}

void EndModal(CView* v, uint32_t answer) {
  BOOLEAN ended = 0;
  for (TModal* m = gModal; m; m = m->prev) {
    if (m->view != v) continue;
    if (!m->done) {
      m->answer = answer;
      m->done = 1;
      vback::Wake();
      return;
    }
    ended = 1;
  }
  if (ended && gLateCount < 8) gLate[gLateCount++] = TLate{v, answer};
}

namespace {

// The first visible, enabled view under n (depth first) that takes the focus;
// with fields, only an edit field counts.
CView* FirstSelectable(CNodeView* n, bool fields) {
  for (uint32_t i = 0; i < n->childCount; ++i) {
    CView* c = n->children[i];
    if (!(c->state & view::vsVisible) || (c->state & view::vsDisabled)) continue;
    if (Selectable(c) && (!fields || dynamic_cast<vcont::CEditBox*>(c))) return c;
    if (auto* sub = dynamic_cast<CNodeView*>(c))
      if (CView* f = FirstSelectable(sub, fields)) return f;
  }
  return nullptr;
}

// A modal window shows with the keyboard in a control: the one it chose,
// else its first field, else its first control.
void FocusFirstField(CWindow* w) {
  if (Deepest(w) != w) return;
  CView* f = FirstSelectable(w, true);
  if (!f) f = FirstSelectable(w, false);
  if (f) SelectPath(f);
}

// A window larger than the screen's area keeps every control reachable: its
// client scrolls inside the part that fits.
void FitInto(CWindow* w, const vcom::CRect& area, vcom::CRect* r) {
  if (w->scroller || !w->interior) return;
  const int32_t bar = vcore::ScrollBarSize;
  const bool tall = r->height > area.height;
  const bool wide = r->width + (tall ? bar : 0) > area.width;
  if (!tall && !wide) return;
  const vcom::CRect content = w->interior->rect;
  w->InitScroller(content.width, content.height, wide, tall || r->height + bar > area.height);
  w->scroller->followSelection = 1;
  if (w->scroller->vBar) r->width += bar;
  if (w->scroller->hBar) r->height += bar;
  if (r->width > area.width) r->width = area.width;
  if (r->height > area.height) r->height = area.height;
  if (w->minTrackWidth > r->width || w->minTrackHeight > r->height)
    w->SetMinSize(w->minTrackWidth < r->width ? w->minTrackWidth : r->width,
                  w->minTrackHeight < r->height ? w->minTrackHeight : r->height);
  r->left = r->left < area.left ? area.left : r->left;
  r->top = r->top < area.top ? area.top : r->top;
  w->NewRect(*r);
}

// A modal window is the owner's dialog; one that asks for it is centred on
// the owner, and every one lies inside the owner's screen.
void PlaceModal(CWindow* w, CWindow* owner) {
  if (w->peer) vback::SetTopWindowOwner(w->peer, owner ? owner->peer : nullptr);
  vcom::CRect r = w->rect;
  if ((w->style & vwin::wsCentered) && owner) {
    r.left = owner->rect.left + (owner->rect.width - r.width) / 2;
    r.top = owner->rect.top + (owner->rect.height - r.height) / 2;
  }
  vcom::CRect area;
  const int32_t cx = owner ? owner->rect.left + owner->rect.width / 2 : r.left;
  const int32_t cy = owner ? owner->rect.top + owner->rect.height / 2 : r.top;
  if (vback::MonitorRect(cx, cy, &area) && area.width > 0 && area.height > 0) {
    FitInto(w, area, &r);
    if (r.left + r.width > area.left + area.width) r.left = area.left + area.width - r.width;
    if (r.top + r.height > area.top + area.height) r.top = area.top + area.height - r.height;
    if (r.left < area.left) r.left = area.left;
    if (r.top < area.top) r.top = area.top;
  }
  if (r.left != w->rect.left || r.top != w->rect.top || r.width != w->rect.width || r.height != w->rect.height)
    w->NewRect(r);
}

}  // namespace

void FitOnScreen(CWindow* w) {
  vcom::CRect area;
  vcom::CRect r = w->rect;
  if (!vback::MonitorRect(r.left + r.width / 2, r.top + r.height / 2, &area) || area.width <= 0 || area.height <= 0)
    return;
  // One that is not larger than the screen only moves inside it. A sizeable
  // one shrinks (its panes lay themselves out for the size it gets); the
  // client of a fixed one scrolls.
  if (r.width > area.width || r.height > area.height) {
    if (w->style & vwin::wsSizeable) {
      if (r.width > area.width) r.width = area.width;
      if (r.height > area.height) r.height = area.height;
      if (w->minTrackWidth > r.width || w->minTrackHeight > r.height)
        w->SetMinSize(w->minTrackWidth < r.width ? w->minTrackWidth : r.width,
                      w->minTrackHeight < r.height ? w->minTrackHeight : r.height);
    } else {
      FitInto(w, area, &r);
    }
  }
  if (r.width > area.width) r.width = area.width;
  if (r.height > area.height) r.height = area.height;
  if (r.left + r.width > area.left + area.width) r.left = area.left + area.width - r.width;
  if (r.top + r.height > area.top + area.height) r.top = area.top + area.height - r.height;
  if (r.left < area.left) r.left = area.left;
  if (r.top < area.top) r.top = area.top;
  if (r.left != w->rect.left || r.top != w->rect.top || r.width != w->rect.width || r.height != w->rect.height)
    w->NewRect(r);
}

uint32_t RunModal(CView* v, uint32_t mode) {
  auto* w = dynamic_cast<CWindow*>(v);
  BOOLEAN registered = 0;
  if (w && !w->owner && view::PBackground) {
    view::PBackground->Register(w);
    registered = 1;
  }
  // The owner: the one the window names, else the window that has the
  // keyboard, else the one that had it last (a dialog before this one may
  // just have ended), else the main window.
  auto usable = [w](CWindow* o) { return o && o != w && o->peer && (o->state & view::vsVisible); };
  CWindow* ownerWin = w && usable(w->ownerWindow) ? w->ownerWindow : nullptr;
  if (w && !ownerWin && view::PBackground) {
    for (uint32_t i = 0; i < view::PBackground->childCount; ++i) {
      auto* o = dynamic_cast<CWindow*>(view::PBackground->children[i]);
      if (!o || o == w || !o->peer || !(o->state & view::vsVisible)) continue;
      if (o->state & view::vsActive) {
        ownerWin = o;
        break;
      }
      if (!ownerWin || (o->style & vwin::wsMainWindow)) ownerWin = o;
    }
    bool active = ownerWin && (ownerWin->state & view::vsActive);
    if (!active && lastActiveWindow && usable(lastActiveWindow) && lastActiveWindow->owner == view::PBackground)
      ownerWin = lastActiveWindow;
  }
  if (w) PlaceModal(w, ownerWin);
  // Other top-level windows take no input while the modal run lasts.
  CWindow* disabled[64];
  uint32_t nd = 0;
  if (view::PBackground) {
    for (uint32_t i = 0; i < view::PBackground->childCount && nd < 64; ++i) {
      auto* o = dynamic_cast<CWindow*>(view::PBackground->children[i]);
      if (!o || o == w || (o->state & view::vsDisabled)) continue;
      if (mode == 0) continue;
      o->state |= view::vsDisabled;
      if (o->peer) vback::SetTopWindowEnabled(o->peer, 0);
      disabled[nd++] = o;
    }
  }
  if (w) w->winFlags |= vwin::wfModal;
  v->Show();
  v->Select();
  if (w) FocusFirstField(w);
  uint32_t answer = v->Exec();
  if (w) w->winFlags &= ~vwin::wfModal;
  for (uint32_t i = 0; i < nd; ++i) {
    disabled[i]->state &= ~view::vsDisabled;
    if (disabled[i]->peer) vback::SetTopWindowEnabled(disabled[i]->peer, 1);
  }
  if (!(v->state & view::vsDone)) {
    v->Hide();
    if (registered && v->owner == view::PBackground) view::PBackground->Forget(v);
  }
  return answer;
}

// --- tree changes ---------------------------------------------------------------

void ChildForgotten(CNodeView*, CView* child) { ForgetView(child); }

void ForgetView(CView* v) {
  if (v == lastActiveWindow) lastActiveWindow = nullptr;
  if (view::PBackground)
    for (uint32_t i = 0; i < view::PBackground->childCount; ++i)
      if (auto* w = dynamic_cast<CWindow*>(view::PBackground->children[i]); w && w->ownerWindow == v)
        w->ownerWindow = nullptr;
  for (auto it = gHeld.begin(); it != gHeld.end();) it = it->window == v ? gHeld.erase(it) : it + 1;
  for (uint32_t i = 0; i < gLateCount;) {
    if (gLate[i].view == v) {
      gLate[i] = gLate[--gLateCount];
    } else {
      ++i;
    }
  }
  if (gCapture) {
    for (CView* c = gCapture; c; c = c->owner) {
      if (c == v) {
        ReleaseCapture(gCapture);
        break;
      }
    }
  }
}

}  // namespace vcorei

namespace vgr {
BOOLEAN CopyToWindow(view::CView* v, const uint32_t* pixels, int32_t width, int32_t height,
                     int32_t stride) {
  return vcorei::CopyViewPixels(v, pixels, width, height, stride);
}
}  // namespace vgr

namespace view {

void CView::ReceiveEvent(vcore::TEvent* event) {
  if (event->stopped) return;
  if ((state & vsModal) && (event->type & vcore::evCommandMask) && event->code >= 1 &&
      event->code <= 15) {
    EndModal(event->code);
    StopEvent(event);
    return;
  }
  if (event->type == vcore::evButtonDown && (event->button & vcore::mbRight) && popUpMenu) {
    vcom::TPoint p{static_cast<int32_t>(event->code), event->y};
    ClientToScreen(&p);
    StopEvent(event);
    popUpMenu->PopUp(p.x, p.y, this);
  }
}

}  // namespace view
