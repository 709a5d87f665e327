// The view tree: handlers, views, node views, selection, routing, painting
// entry points and modal runs.
#include "views/view.h"

#include <cstdlib>
#include <cstring>

#include "vbackend.h"
#include "vinternal.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/vwin.h"
#include "win/message.h"
#include "win/queuehook.h"

namespace view {

// Root of the view tree. The first CBackground to run Init takes it, and Done clears it only for
// that same object. IsVisible ends its upward walk here.
CBackground* PBackground = nullptr;

// dw and dh tell how much the owner grew. With dw = 20, alMoveX shifts the child by 20 and so
// keeps its distance to the right edge, while alGrowW widens it by 20 and keeps both margins.
// Sizes stop at 0: a child 30 wide that loses 50 ends at 0, and gaining 50 again makes it 50 wide,
// not 30.
void AlignRect(uint32_t align, int32_t dw, int32_t dh, vcom::CRect* r) {
  if (align & alMoveX) r->left += dw;
  if (align & alMoveY) r->top += dh;
  if (align & alGrowW) r->width += dw;
  if (align & alGrowH) r->height += dh;
  if (r->width < 0) r->width = 0;
  if (r->height < 0) r->height = 0;
}

// ---------------------------------------------------------------------------
// CEventHandler

namespace {

const char kHandlerClass[] = "views.handler";
ATOM gHandlerAtom = 0;

// Finds the handler through the window's user data. That slot is still 0 while the window is being
// created, so the first messages go to DefWindowProcA, as does each message ReceiveMsg declines by
// returning 0.
LRESULT HandlerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* h = reinterpret_cast<CEventHandler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (h && h->hwnd == hwnd) {
    LRESULT result = 0;
    if (h->ReceiveMsg(message, wParam, lParam, &result)) return result;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

BOOLEAN EnsureHandlerClass() {
  if (gHandlerAtom) return 1;
  WNDCLASSA wc;
  memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = HandlerProc;
  wc.lpszClassName = kHandlerClass;
  gHandlerAtom = RegisterClassA(&wc);
  if (!gHandlerAtom) {
    // Another module of the process registered it first: fine.
    gHandlerAtom = 1;
  }
  return 1;
}

}  // namespace

CEventHandler::CEventHandler() : hwnd(nullptr), ehFlags(0) {}
CEventHandler::~CEventHandler() = default;

BOOLEAN CEventHandler::ReceiveMsg(UINT, WPARAM, LPARAM, LRESULT*) { return 0; }

// Makes a message-only window, which is never shown, and routes its messages to ReceiveMsg. An
// earlier peer is destroyed first, so a handler has at most one; on failure hwnd stays null.
BOOLEAN CEventHandler::CreatePeerWindow() {
  DeletePeerWindow();
  EnsureHandlerClass();
  HWND h = CreateWindowExA(0, kHandlerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
  if (!h) {
    vcore::Output("views: cannot create a peer window");
    return 0;
  }
  SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  hwnd = h;
  return 1;
}

void CEventHandler::DeletePeerWindow() {
  if (!hwnd) return;
  HWND h = hwnd;
  // The link is cut before DestroyWindow, because that call sends messages such as WM_DESTROY to
  // HandlerProc while it runs. With the user data at 0 they no longer reach a handler that is
  // being torn down.
  SetWindowLongPtrA(h, GWLP_USERDATA, 0);
  hwnd = nullptr;
  DestroyWindow(h);
}

// Has the timers, the event queue, the waiters and the plugin DC let go of this handler, then
// removes its window. Call it before freeing the object, since the destructor does none of this.
void CEventHandler::Done() {
  ForgetAllTimers(this);
  vcore::ForgetQueuedEvents(this);
  vcorei::ForgetWaiter(this);
  vcorei::DropPluginDC(this);
  DeletePeerWindow();
}

void CEventHandler::ReceiveEvent(vcore::TEvent*) {}

void CEventHandler::StopEvent(vcore::TEvent* event) {
  // BroadcastEvent tests this flag after each receiver and goes no further once it is set.
  if (event) event->stopped = 1;
}

BOOLEAN CEventHandler::Send(uint32_t type, uint32_t code, void* data) {
  vcore::TEvent e;
  vcore::InitEvent(&e, type, code, data);
  return vcorei::SendUp(this, &e);
}

BOOLEAN CEventHandler::MakeEvent(uint32_t type, uint32_t code, void* data) {
  vcore::TEvent e;
  vcore::InitEvent(&e, type, code, data);
  return vcore::QueueEvent(&e, this);
}

BOOLEAN CEventHandler::WaitForEvent(vcore::TEvent* event) {
  return vcorei::WaitForInput(this, event);
}

// ---------------------------------------------------------------------------
// CView

CView::CView()
    : owner(nullptr),
      align(0),
      options(voSelectable),
      state(vsVisible),
      viewFlags(0),
      gcNum(4),
      gc(vgr::GetPGContext(4)),
      dcId(vgr::dcRaster),
      dc(nullptr),
      dcDepth(0),
      minWidth(0),
      minHeight(0),
      helpId(0),
      popUpMenu(nullptr),
      eventTarget(nullptr),
      userData(nullptr) {
  rect.Clear();
}

void CView::Init(const vcom::CRect& r) { NewRect(r); }

// Changes this view's flag and calls StateChanged only when the flag really flips. The owner's
// selected pointer is not touched here; callers keep the two in step.
void CView::SetSelect(BOOLEAN selected) {
  uint32_t old = state;
  if (selected) {
    state |= vsSelected;
  } else {
    state &= ~vsSelected;
  }
  if (old != state) StateChanged(vsSelected);
}

void CView::SetPrinting(BOOLEAN on) {
  if (on) {
    state |= vsPrinting;
  } else {
    state &= ~vsPrinting;
  }
}

void CView::NewRect(const vcom::CRect& r) {
  if (rect.left == r.left && rect.top == r.top && rect.width == r.width &&
      rect.height == r.height)
    return;
  // The old area is invalidated before rect changes and the new one after it, so that both the
  // uncovered and the newly covered parts get repainted.
  if (owner && (state & vsVisible)) InvalidateView();
  rect = r;
  if (rect.width < 0) rect.width = 0;
  if (rect.height < 0) rect.height = 0;
  if (state & vsVisible) InvalidateView();
}

void CView::PaintView(vgr::CDeviceContext*) {}

void CView::SetVisible(BOOLEAN visible) {
  if (visible) {
    state |= vsVisible;
  } else {
    state &= ~vsVisible;
  }
}

void CView::StateChanged(uint32_t) {}

// Show sets the flag before invalidating and Hide invalidates before clearing it, so in both cases
// the view counts as visible while its area is being marked.
void CView::Show() {
  if (state & vsVisible) return;
  SetVisible(1);
  InvalidateView();
}

void CView::Hide() {
  if (!(state & vsVisible)) return;
  InvalidateView();
  SetVisible(0);
  if ((state & vsSelected) && owner) {
    // The selection leaves a hidden view.
    SetSelect(0);
    // No sibling is selected in its place; the owner is left without a selected child.
    if (owner->selected == this) owner->selected = nullptr;
  }
}

void CView::Select() { vcorei::SelectPath(this); }

void CView::InvalidateView() {
  vcom::CRect r;
  r.Init(0, 0, rect.width, rect.height);
  InvalidateRect(r);
}

void CView::InvalidateRect(const vcom::CRect& r) { vcorei::InvalidateViewRect(this, r); }

void CView::ShiftView(int32_t dx, int32_t dy) { vcorei::ShiftViewPixels(this, dx, dy); }

// x and y are relative to this view's own corner. The right and bottom edges lie outside: a view
// 10 wide accepts x from 0 to 9.
CView* CView::FindView(int32_t x, int32_t y) {
  if (!(state & vsVisible)) return nullptr;
  if (x < 0 || y < 0 || x >= rect.width || y >= rect.height) return nullptr;
  return this;
}

BOOLEAN CView::CanClose() { return 1; }

void CView::SetEnabled(BOOLEAN enabled) {
  uint32_t old = state;
  if (enabled) {
    state &= ~vsDisabled;
  } else {
    state |= vsDisabled;
  }
  if (old != state) {
    // StateChanged runs before the repaint is requested, so an override can adjust the view's look
    // first.
    StateChanged(vsDisabled);
    InvalidateView();
  }
}

// A number without a context leaves both gcNum and gc as they were, so the pair always matches.
void CView::SetGContext(uint32_t number) {
  vgr::TGContext* c = vgr::GetPGContext(number);
  if (!c) return;
  gcNum = number;
  gc = c;
}

void CView::Paint(vgr::CDeviceContext* dc) { vcorei::PaintOne(this, dc); }

uint32_t CView::Exec() { return vcorei::ModalLoop(this); }

void CView::DoneView() {}

uint32_t CView::RunModal(uint32_t mode) { return vcorei::RunModal(this, mode); }

void CView::EndModal(uint32_t answer) { vcorei::EndModal(this, answer); }

vgr::CDeviceContext* CView::InitDC() {
  vcom::CRect r;
  r.Init(0, 0, rect.width, rect.height);
  return InitDCRect(r);
}

vgr::CDeviceContext* CView::InitDCRect(const vcom::CRect& r) { return vcorei::InitViewDC(this, r); }

void CView::DoneDC() { vcorei::DoneViewDC(this); }

void CView::BeginCaptureMouse() { vcorei::SetCapture(this); }
void CView::EndCaptureMouse() { vcorei::ReleaseCapture(this); }

BOOLEAN CView::IsSelected() const { return (state & vsSelected) ? 1 : 0; }

// True only if the view and each owner up to PBackground carry the flag, unlike a plain test of
// state, which says nothing about hidden owners. A detached tree ends at a null owner and is
// judged by its own flags.
BOOLEAN CView::IsVisible() const {
  for (const CView* v = this; v; v = v->owner) {
    if (!(v->state & vsVisible)) return 0;
    if (v == PBackground) break;
  }
  return 1;
}

// The event carries x in its unsigned code field. The casts keep a negative x intact: 5 on a view
// at 20 gives -15, stored as 4294967281 and read back as -15. The event is rewritten in place, so
// converting it twice would subtract the origin twice.
void CView::ConvertToRel(vcore::TEvent* event) const {
  if (!event) return;
  vcom::TPoint p{static_cast<int32_t>(event->code), event->y};
  ConvertToRel(&p);
  event->code = static_cast<uint32_t>(p.x);
  event->y = p.y;
}

void CView::ConvertToRel(vcom::TPoint* p) const {
  vcom::TPoint o = vcorei::CanvasPos(this);
  p->x -= o.x;
  p->y -= o.y;
}

void CView::ConvertToAbs(vcom::TPoint* p) const {
  vcom::TPoint o = vcorei::CanvasPos(this);
  p->x += o.x;
  p->y += o.y;
}

// Goes from view to canvas, then from canvas to screen through the top window's peer. Without a
// peer the point stays in canvas coordinates. ScreenToClient undoes the two steps in reverse
// order.
void CView::ClientToScreen(vcom::TPoint* p) const {
  ConvertToAbs(p);
  vwin::CWindow* top = vcorei::TopWindowOf(this);
  if (top && top->peer) *p = vback::CanvasToScreen(top->peer, *p);
}

void CView::ScreenToClient(vcom::TPoint* p) const {
  vwin::CWindow* top = vcorei::TopWindowOf(this);
  if (top && top->peer) *p = vback::ScreenToCanvas(top->peer, *p);
  ConvertToRel(p);
}

// The rectangle is in canvas coordinates, not screen ones, despite the name.
vcom::CRect CView::GetWindowRect() const {
  vcom::TPoint o = vcorei::CanvasPos(this);
  vcom::CRect r;
  r.Init(o.x, o.y, rect.width, rect.height);
  return r;
}

// Returns the nearest CWindow on the way up, which may be this view itself, or null for a view
// that is not inside a window.
vwin::CWindow* CView::GetWindow() const {
  for (const CView* v = this; v; v = v->owner) {
    auto* w = dynamic_cast<const vwin::CWindow*>(v);
    if (w) return const_cast<vwin::CWindow*>(w);
  }
  return nullptr;
}

HWND CView::GetWindowHandle() const {
  vwin::CWindow* w = GetWindow();
  return w ? w->hwnd : nullptr;
}

void CView::AdjustRectToDPI() {
  // Scales a copy, because NewRect compares its argument with the current rect and would ignore a
  // change already made in place.
  vcom::CRect r = rect;
  r.AdjustRectToDPI();
  NewRect(r);
}

// ---------------------------------------------------------------------------
// CNodeView

CNodeView::CNodeView()
    : children(nullptr),
      childCount(0),
      childCapacity(0),
      selected(nullptr),
      interiorLeft(0),
      interiorTop(0),
      interiorRight(0),
      interiorBottom(0) {}

void CNodeView::Done() {
  // Children are the owner's to release; the node only lets go of them.
  while (childCount) {
    // Taking the last child means Forget has no pointers to close up behind it.
    CView* c = children[childCount - 1];
    Forget(c);
  }
  free(children);
  children = nullptr;
  childCapacity = 0;
  CView::Done();
}

void CNodeView::ReceiveEvent(vcore::TEvent* event) { CView::ReceiveEvent(event); }

// The change travels down the chain of selected children, so the whole selected path gains or
// loses the flag together.
void CNodeView::SetSelect(BOOLEAN sel) {
  CView::SetSelect(sel);
  if (selected) selected->SetSelect(sel);
}

void CNodeView::NewRect(const vcom::CRect& r) {
  // Both differences must be taken before CView::NewRect overwrites rect. Growing from 100 to 120
  // gives dw = 20, and an alGrowW child 40 wide becomes 60. A pure move gives 0 and 0 and leaves
  // the children alone, since their rects are relative to this node.
  int32_t dw = r.width - rect.width;
  int32_t dh = r.height - rect.height;
  BOOLEAN first = rect.width == 0 && rect.height == 0 && childCount == 0;
  CView::NewRect(r);
  if (first || (dw == 0 && dh == 0)) return;
  for (uint32_t i = 0; i < childCount; ++i) {
    CView* c = children[i];
    if (!c->align) continue;
    vcom::CRect nr = c->rect;
    AlignRect(c->align, dw, dh, &nr);
    c->NewRect(nr);
  }
}

void CNodeView::SetVisible(BOOLEAN visible) { CView::SetVisible(visible); }

// Searches from the last child to the first, the reverse of Paint, so the topmost of overlapping
// siblings gets the point. Coordinates are made relative on the way down: 50,40 reaches a child at
// 30,10 as 20,30. The node answers for itself only when no child takes the point.
CView* CNodeView::FindView(int32_t x, int32_t y) {
  if (!CView::FindView(x, y)) return nullptr;
  for (uint32_t i = childCount; i-- > 0;) {
    CView* c = children[i];
    CView* hit = c->FindView(x - c->rect.left, y - c->rect.top);
    if (hit) return hit;
  }
  return this;
}

// The node paints first and its children follow in array order, so later children cover earlier
// ones. A hidden child is skipped with its whole subtree.
void CNodeView::Paint(vgr::CDeviceContext* dc) {
  vcorei::PaintOne(this, dc);
  for (uint32_t i = 0; i < childCount; ++i) {
    CView* c = children[i];
    if (c->state & vsVisible) c->Paint(dc);
  }
}

// The first refusal ends the search, so the remaining children are not asked.
BOOLEAN CNodeView::CanClose() {
  for (uint32_t i = 0; i < childCount; ++i) {
    if (!children[i]->CanClose()) return 0;
  }
  return 1;
}

namespace {
// Capacity starts at 8 and doubles when full. at may equal childCount, in which case nothing is
// moved. Running out of memory aborts the program, so callers have no failure to handle, but they
// must set the owner link themselves.
void InsertChild(CNodeView* n, CView* child, uint32_t at) {
  if (n->childCount == n->childCapacity) {
    uint32_t cap = n->childCapacity ? n->childCapacity * 2 : 8;
    void* p = realloc(n->children, sizeof(CView*) * cap);
    if (!p) abort();
    n->children = static_cast<CView**>(p);
    n->childCapacity = cap;
  }
  memmove(n->children + at + 1, n->children + at, sizeof(CView*) * (n->childCount - at));
  n->children[at] = child;
  n->childCount++;
}
}  // namespace

// A view has one owner at most, so it first leaves the old one. Registering a child again with the
// same node therefore moves it to the top and drops its selection. The caller must not pass an
// ancestor of this node, as walks along the owner links would never end.
void CNodeView::Register(CView* child) {
  if (!child || child == this) return;
  if (child->owner) child->owner->Forget(child);
  InsertChild(this, child, childCount);
  child->owner = this;
  vcorei::ChildRegistered(this, child);
  if (child->state & vsVisible) child->InvalidateView();
}

// Works like Register but inserts at index 0, which places the child beneath its siblings: painted
// first, hit last.
void CNodeView::RegisterFirst(CView* child) {
  if (!child || child == this) return;
  if (child->owner) child->owner->Forget(child);
  InsertChild(this, child, 0);
  child->owner = this;
  vcorei::ChildRegistered(this, child);
  if (child->state & vsVisible) child->InvalidateView();
}

void CNodeView::Forget(CView* child) {
  for (uint32_t i = 0; i < childCount; ++i) {
    if (children[i] != child) continue;
    // Invalidation and ChildForgotten run while the owner link is still in place; once it is
    // cleared, nothing leads from the child to its window.
    if (child->state & vsVisible) child->InvalidateView();
    vcorei::ChildForgotten(this, child);
    memmove(children + i, children + i + 1, sizeof(CView*) * (childCount - i - 1));
    childCount--;
    if (selected == child) {
      // Cleared before SetSelect, so a StateChanged override no longer finds the leaving child as
      // the selected one.
      selected = nullptr;
      if (child->state & vsSelected) child->SetSelect(0);
    }
    child->owner = nullptr;
    return;
  }
}

void CNodeView::SelectChild(CView* child) { vcorei::SelectPath(child); }

// The four interior fields are margins, not coordinates: a node 200 wide with left 4 and right 6
// has an interior that starts at 4 and is 190 wide.
vcom::CRect CNodeView::GetInterior() const {
  vcom::CRect r;
  r.Init(interiorLeft, interiorTop, rect.width - interiorLeft - interiorRight,
         rect.height - interiorTop - interiorBottom);
  return r;
}

uint32_t CNodeView::ChildCount() const { return childCount; }
CView* CNodeView::ChildAt(uint32_t index) const { return index < childCount ? children[index] : nullptr; }

// Covers the whole subtree, not just direct children. A node does not own itself, and a null child
// gives 0.
BOOLEAN CNodeView::Owns(const CView* child) const {
  for (const CView* v = child; v; v = v->owner) {
    if (v->owner == this) return 1;
  }
  return 0;
}

// Goes from the topmost child down, and each child receives the event before its own descendants
// do. The node itself is not called; CBackground::Broadcast does that first for the root. event
// must not be null.
void CNodeView::BroadcastEvent(vcore::TEvent* event) {
  for (uint32_t i = childCount; i-- > 0 && !event->stopped;) {
    if (i >= childCount) continue;  // a receiver forgot siblings
    CView* c = children[i];
    c->ReceiveEvent(event);
    if (event->stopped) return;
    auto* n = dynamic_cast<CNodeView*>(c);
    if (n) n->BroadcastEvent(event);
  }
}

// fn must not add or remove children: a removal shifts the later ones down, and the next one would
// be skipped.
void CNodeView::ForEachChild(void (*fn)(CView* child, void* context), void* context) {
  for (uint32_t i = 0; i < childCount; ++i) fn(children[i], context);
}

CDBNodeView::CDBNodeView() { options |= voDoubleBuffer; }

// ---------------------------------------------------------------------------
// CBackground

CBackground::CBackground() : exitCode(0), quitting(0) {
  options = 0;
  state = vsVisible | vsSelected;
}

void CBackground::Init() {
  vcore::Init_();
  if (!PBackground) PBackground = this;
  vcom::CRect r;
  r.Init(0, 0, vcore::ScreenWidth, vcore::ScreenHeight);
  // Assigned directly and not through NewRect, so nothing is invalidated.
  rect = r;
}

namespace {
// Set while Done empties the tree, so that Forget does not give the focus to a window that is
// about to be removed in its turn.
BOOLEAN gBackgroundClosing = 0;
}

void CBackground::Done() {
  gBackgroundClosing = 1;
  while (childCount) {
    CView* c = children[childCount - 1];
    Forget(c);
  }
  CNodeView::Done();
  gBackgroundClosing = 0;
  if (PBackground == this) PBackground = nullptr;
}

void CBackground::Register(CView* window) { CNodeView::Register(window); }
void CBackground::Forget(CView* window) {
  // Must be read first, because CNodeView::Forget resets selected to null.
  BOOLEAN wasSelected = window && selected == window;
  CNodeView::Forget(window);
  // Closing the active window gives the focus back to the one before.
  if (wasSelected && !gBackgroundClosing) vcorei::SelectPreviousWindow(this);
}

void CBackground::Show() {
  for (uint32_t i = 0; i < childCount; ++i) children[i]->Show();
}

void CBackground::Select() {
  if (selected) {
    selected->Select();
  } else if (childCount) {
    children[childCount - 1]->Select();
  }
}

// Runs until Quit is called, the last window is gone or ProcessOnce returns 0. quitting is reset
// on entry, so a Quit made before Exec does not stop it, though its exit code remains.
uint32_t CBackground::Exec() {
  quitting = 0;
  while (!quitting && childCount > 0) {
    if (!vback::ProcessOnce(1, INFINITE)) break;
  }
  return exitCode;
}

void CBackground::Quit(uint32_t code) {
  exitCode = code;
  quitting = 1;
  // Exec may be waiting without a time limit, so it has to be woken to notice quitting.
  vback::Wake();
}

void CBackground::Broadcast(vcore::TEvent* event) {
  ReceiveEvent(event);
  if (!event->stopped) BroadcastEvent(event);
}

vwin::CWindow* CBackground::ActiveWindow() const {
  return selected ? dynamic_cast<vwin::CWindow*>(selected) : nullptr;
}

// ---------------------------------------------------------------------------
// Dispatch loops

namespace {
// Enter and leave calls must pair up. An extra leave is ignored, which keeps the depth from going
// below 0.
int32_t gLoopDepth = 0;
}

void EnterDispatchLoop() { ++gLoopDepth; }
void LeaveDispatchLoop() {
  if (gLoopDepth > 0) --gLoopDepth;
}
int32_t DispatchLoopDepth() { return gLoopDepth; }

BOOLEAN VPeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  // Keep the window system alive while a caller pumps messages itself.
  vback::ProcessOnce(0, 0);
  return PeekMessageA(msg, hwnd, filterMin, filterMax, remove) ? 1 : 0;
}

LRESULT VDispatchMessage(const MSG* msg) { return DispatchMessageA(msg); }

BOOLEAN ProcessPending() { return vback::ProcessOnce(0, 0); }

void PaintStripes(vgr::CDeviceContext* dc, const vcom::CRect& r, uint32_t count,
                  uint32_t orientation, uint32_t gcNumber) {
  if (!dc || !count) return;
  vgr::TGContext* c = vgr::GetPGContext(gcNumber);
  uint32_t light = c ? c->lightColor : 0xFFFFFF;
  uint32_t dark = c ? c->shadowColor : 0x808080;
  uint32_t oldInk = dc->gc.inkColor;
  // Each stripe is a light line beside a dark one plus a gap of 1, with no gap after the last, so
  // 3 stripes span 8 pixels. Centred in a rectangle 20 wide at 0, they start at 6, 9 and 12.
  // Orientation 0 draws upright lines, other values level ones.
  int32_t span = static_cast<int32_t>(count) * 3 - 1;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t off = static_cast<int32_t>(i) * 3;
    if (orientation == 0) {
      int32_t x = r.left + (r.width - span) / 2 + off;
      int32_t y0 = r.top + 2, y1 = r.top + r.height - 3;
      dc->SetGCInkColor(light);
      dc->Line(x, y0, x, y1);
      dc->SetGCInkColor(dark);
      dc->Line(x + 1, y0, x + 1, y1);
    } else {
      int32_t y = r.top + (r.height - span) / 2 + off;
      int32_t x0 = r.left + 2, x1 = r.left + r.width - 3;
      dc->SetGCInkColor(light);
      dc->Line(x0, y, x1, y);
      dc->SetGCInkColor(dark);
      dc->Line(x0, y + 1, x1, y + 1);
    }
  }
  // The device context belongs to the caller, so its ink colour is put back.
  dc->SetGCInkColor(oldInk);
}

namespace {
int gInit = 0;
}

void Init_() {
  // Only the first call does the work. The counter rises before that work starts, so a nested call
  // returns at once.
  if (gInit++) return;
  vcore::Init_();
  EnsureHandlerClass();
  vcorei::InstallHooks();
}

}  // namespace view
