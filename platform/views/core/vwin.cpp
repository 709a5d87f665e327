// Windows: top-level windows on the GUI backend and layer windows drawn inside
// another view, friends (menu bar, tool box, status bar), interior, arranging.
#include "views/vwin.h"

#include "views/vcont.h"

#include <cstdio>
#include <cstring>

#include "vbackend.h"
#include "vinternal.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "win/keys.h"
#include "win/message.h"
#include "win/wingeom.h"

namespace vwin {

using view::CView;

// The border depends on the style and grows with the screen resolution: a sizeable window has 4 at
// 96 DPI and 6 at 144. wsClientEdge adds 2 pixels that are not scaled.
void GetFrameMetrics(uint32_t style, TFrameMetrics* m) {
  m->border = (style & wsSizeable) ? MulDiv(4, vcore::ScreenHDPI, 96)
                                   : ((style & wsCaption) ? MulDiv(3, vcore::ScreenHDPI, 96) : 1);
  if (style & wsClientEdge) m->border += 2;
  m->caption = vcore::HeightOfCaption;
  m->toolCaption = MulDiv(18, vcore::ScreenVDPI, 96);
  m->menu = vcore::HeightOfMenu;
}

namespace {

// Gives 0 for a window without a caption, so callers can add the result unconditionally.
int32_t CaptionOf(const CWindow* w) {
  if (!(w->style & wsCaption)) return 0;
  TFrameMetrics m;
  GetFrameMetrics(w->style, &m);
  return (w->style & wsToolCaption) ? m.toolCaption : m.caption;
}

int32_t BorderOf(const CWindow* w) {
  TFrameMetrics m;
  GetFrameMetrics(w->style, &m);
  return m.border;
}

// Friends are placed by LayoutFriends and stay direct children of the window. The null test keeps
// an unset friend pointer from matching a null view.
BOOLEAN IsFriend(const CWindow* w, const CView* v) {
  return v && (v == w->toolBox || v == w->statusBar || v == w->interior ||
               v == static_cast<const CView*>(w->scroller));
}

// Caption buttons of a layer, right to left: close, maximise, minimise.
vcom::CRect ButtonRect(const CWindow* w, int index) {
  int32_t b = BorderOf(w), c = CaptionOf(w);
  // The places are fixed by index, whichever buttons the style has. With width 300, border 4 and
  // caption 22 the size is 18, and the left edges are 274, 254 and 234.
  int32_t size = c - 4;
  vcom::CRect r;
  r.Init(w->rect.width - b - 2 - (index + 1) * (size + 2), b + 2, size, size);
  return r;
}

// The right and bottom edges lie outside, so touching rectangles never both contain a point.
BOOLEAN In(const vcom::CRect& r, int32_t x, int32_t y) {
  return x >= r.left && y >= r.top && x < r.left + r.width && y < r.top + r.height;
}

}  // namespace

CWindow::CWindow()
    : style(wsCaption | wsCloseBox | wsSizeable),
      exStyle(0),
      winFlags(0),
      kind(0),
      menuBar(nullptr),
      toolBox(nullptr),
      statusBar(nullptr),
      interior(nullptr),
      scroller(nullptr),
      bigIcon(nullptr),
      smallIcon(nullptr),
      tabFactory(nullptr),
      modalAnswer(0),
      peer(nullptr),
      minTrackWidth(0),
      minTrackHeight(0),
      ownerWindow(nullptr) {
  title[0] = 0;
  state &= ~view::vsVisible;
  options |= view::voTopSelect;
  restoreRect.Clear();
  gcNum = 0;
  gc = vgr::GetPGContext(0);
}

// Tool box and status bar are set before the interior is made, because GetInterior subtracts their
// heights. The peer comes last, since its creation reads the title, menu and rectangle stored
// here.
void CWindow::Init(const vcom::CRect& r, uint32_t aStyle, const char* aTitle, view::CMenuBar* menu,
                   view::CView* aToolBox, view::CView* aStatusBar, void* aTabFactory) {
  vcore::Init_();
  style = aStyle;
  snprintf(title, sizeof title, "%s", aTitle ? aTitle : "");
  menuBar = menu;
  tabFactory = aTabFactory;
  rect = r;
  if (rect.width < 0) rect.width = 0;
  if (rect.height < 0) rect.height = 0;
  restoreRect = rect;
  if (aToolBox) SetToolBox(aToolBox);
  if (aStatusBar) SetStatusBar(aStatusBar);
  CreateInterior();
  winFlags |= wfInteriorMade;
  LayoutFriends();
  CreatePeerWindow();
}

// The first call puts a scroller between the window and its interior, which becomes the scroller's
// content. Later calls change only the content size; hBar and vBar are then ignored.
void CWindow::InitScroller(int32_t contentWidth, int32_t contentHeight, BOOLEAN hBar, BOOLEAN vBar) {
  if (!scroller) {
    scroller = new view::CScroller();
    vcom::CRect w = GetInterior();
    view::CView* content = interior;
    // The interior leaves the window's children before the scroller takes it over.
    if (content) Forget(content);
    scroller->InitScroller(w, content, (hBar ? 1u : 0u) | (vBar ? 2u : 0u));
    view::CNodeView::Register(scroller);
  }
  scroller->SetContentSize(contentWidth, contentHeight);
  LayoutFriends();
}

// Does nothing once an interior exists. Register sends ordinary children there from then on.
void CWindow::CreateInterior() {
  if (interior) return;
  interior = new view::CNodeView();
  interior->options &= ~view::voSelectable;
  interior->gc = gc;
  interior->gcNum = gcNum;
  interior->Init(GetInterior());
  view::CNodeView::RegisterFirst(interior);
}

// Makes the backend window of a top-level window and passes on what was set before it existed:
// title, menu, smallest size, icon, owner and visibility. A layer gets no backend window.
BOOLEAN CWindow::CreatePeerWindow() {
  BOOLEAN ok = view::CEventHandler::CreatePeerWindow();
  // Set for layers as well, so that ChildRegistered knows to make a peer if the layer later moves
  // to the background.
  winFlags |= wfCreated;
  if (!IsLayer() && !peer) {
    peer = vback::CreateTopWindow(this);
    if (!peer) {
      vcore::Output("views: cannot create a window");
      return 0;
    }
    vcom::TPoint o = vcorei::CanvasOrigin(this);
    (void)o;
    int32_t b = BorderOf(this), c = CaptionOf(this);
    vcom::CRect client;
    // The backend works with the client area, without frame and caption. A window of 400 by 300 at
    // 100,100 with border 4 and caption 22 gives 392 by 270 at 104,126.
    client.Init(rect.left + b, rect.top + b + c, rect.width - 2 * b, rect.height - 2 * b - c);
    vback::SetTopWindowGeometry(peer, client);
    vback::SetTopWindowTitle(peer, title);
    if (menuBar) vback::UpdateTopWindowMenu(peer, menuBar);
    // The smallest size counts the frame, as SetMinSize's does.
    if (minTrackWidth || minTrackHeight)
      vback::SetTopWindowMinSize(peer, minTrackWidth - 2 * b, minTrackHeight - 2 * b - c);
    if (bigIcon || smallIcon) vback::SetTopWindowIcon(peer, bigIcon ? bigIcon : smallIcon);
    if (ownerWindow && ownerWindow->peer) vback::SetTopWindowTransient(peer, ownerWindow->peer);
    if (state & view::vsVisible) vback::ShowTopWindow(peer, 1);
    // Needed again, because CanvasOrigin now takes the menu height from the peer instead of the
    // general metric.
    LayoutFriends();
  }
  return ok;
}

void CWindow::DeletePeerWindow() {
  if (peer) {
    void* p = peer;
    // Cleared before the destroy call, so code reached from it finds no peer to use.
    peer = nullptr;
    vback::DestroyTopWindow(p);
  }
  view::CEventHandler::DeletePeerWindow();
}

// Releases the window and ends in delete this, so the window must come from new and callers must
// not touch it afterwards. vsDone makes a nested call return at once.
void CWindow::Done() {
  if (state & view::vsDone) return;
  state |= view::vsDone;
  // Comes before the window leaves its owner, because SetVisible hands the focus on only while the
  // window is still the background's selected child.
  Hide();
  // Layers and views inside are released with the window.
  view::CView* kids[256];
  uint32_t n = 0;
  // The layers are collected first, because each Done takes its window out of the children array
  // being walked.
  auto collect = [&](view::CNodeView* node) {
    if (!node) return;
    for (uint32_t i = 0; i < node->childCount && n < 256; ++i) {
      auto* w = dynamic_cast<CWindow*>(node->children[i]);
      if (w) kids[n++] = w;
    }
  };
  collect(this);
  collect(interior);
  for (uint32_t i = 0; i < n; ++i) kids[i]->Done();
  if (owner) owner->Forget(this);
  vcorei::ForgetView(this);
  // The member is cleared, and the scroller's content pointer with it, before the view is deleted,
  // so the scroller released next holds no dangling pointer.
  if (interior) {
    view::CNodeView* in = interior;
    interior = nullptr;
    // A scrolled window's interior is its scroller's content.
    if (scroller && scroller->content == in) scroller->content = nullptr;
    if (in->owner) in->owner->Forget(in);
    in->Done();
    delete in;
  }
  if (scroller) {
    view::CScroller* s = scroller;
    scroller = nullptr;
    view::CNodeView::Forget(s);
    s->Done();
    delete s;
  }
  menuBar = nullptr;
  toolBox = nullptr;
  statusBar = nullptr;
  view::CNodeView::Done();
  DeletePeerWindow();
  // The application frame gone, the main loop ends.
  if ((style & wsMainWindow) && view::PBackground) view::PBackground->Quit(0);
  delete this;
}

// Handles the close command for all windows, and caption and sizing corner for layers only; the
// window system does that for top-level windows. What remains goes to the base class.
void CWindow::ReceiveEvent(vcore::TEvent* event) {
  if (event->stopped) return;
  uint32_t t = event->type;
  if ((t & vcore::evCommandMask) && event->code == view::cmClose) {
    // Stopped before Close, which may delete this window. In a modal run the window only ends the
    // run with cmCancel, so Exec can still return through it.
    StopEvent(event);
    if (state & view::vsModal) {
      EndModal(view::cmCancel);
    } else {
      Close();
    }
    return;
  }
  if (IsLayer() && t == vcore::evButtonDown && (event->button & vcore::mbLeft)) {
    int32_t x = static_cast<int32_t>(event->code), y = event->y;
    int32_t b = BorderOf(this), c = CaptionOf(this);
    if (c && y >= b && y < b + c) {
      StopEvent(event);
      if ((style & wsCloseBox) && In(ButtonRect(this, 0), x, y)) {
        // Goes out as a command rather than a direct Close, so a derived class such as
        // COKCancelDialog can answer it its own way.
        Send(vcore::evCommand, view::cmClose, nullptr);
        return;
      }
      if ((style & wsMaximizeBox) && In(ButtonRect(this, 1), x, y)) {
        if (IsMaximized()) {
          Restore();
        } else {
          Maximize();
        }
        return;
      }
      if ((style & wsMinimizeBox) && In(ButtonRect(this, 2), x, y)) {
        if (IsMinimized()) {
          Restore();
        } else {
          Minimize();
        }
        return;
      }
      if (IsMaximized()) return;
      // Drag the layer by its caption.
      vcom::TPoint start{x, y};
      // Runs its own event loop until the button is released. Capture keeps the moves coming when
      // the pointer leaves the layer.
      BeginCaptureMouse();
      vcore::TEvent e;
      while (WaitForEvent(&e)) {
        if (e.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) {
          ConvertToRel(&e);
          vcom::CRect r = rect;
          // The event is relative to the layer, which has moved along, so the difference is added
          // to the current rectangle. Grabbed at 30,10 with the pointer now at 35,12, the layer
          // moves by 5,2 and the grabbed point is under the pointer again.
          r.left += static_cast<int32_t>(e.code) - start.x;
          r.top += e.y - start.y;
          NewRect(r);
        } else if (e.type == vcore::evButtonUp) {
          break;
        }
      }
      EndCaptureMouse();
      return;
    }
    // The grip is a square at the bottom right, 2 * b + 4 on a side: with width 300 and border 4
    // it starts at x = 288.
    if ((style & wsSizeable) && !IsMaximized() && !IsMinimized() && x >= rect.width - 2 * b - 4 &&
        y >= rect.height - 2 * b - 4) {
      StopEvent(event);
      vcom::TPoint start{x, y};
      vcom::CRect r0 = rect;
      BeginCaptureMouse();
      vcore::TEvent e;
      while (WaitForEvent(&e)) {
        if (e.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) {
          ConvertToRel(&e);
          // Starts from the rectangle at the press, unlike the caption drag: the top left corner
          // stays put, so the pointer's offset is the whole change so far.
          vcom::CRect r = r0;
          r.width += static_cast<int32_t>(e.code) - start.x;
          r.height += e.y - start.y;
          if (r.width < minTrackWidth) r.width = minTrackWidth;
          if (r.height < minTrackHeight) r.height = minTrackHeight;
          // Lower bounds even without a set minimum: with border 4 and caption 22, 64 wide and 30
          // high.
          if (r.width < 4 * b + 48) r.width = 4 * b + 48;
          if (r.height < 2 * b + c) r.height = 2 * b + c;
          NewRect(r);
        } else if (e.type == vcore::evButtonUp) {
          break;
        }
      }
      EndCaptureMouse();
      return;
    }
  }
  view::CNodeView::ReceiveEvent(event);
}

BOOLEAN CWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return view::CNodeView::ReceiveMsg(message, wParam, lParam, result);
}

// Raises the size to the minimum, moves the aligned children, places the friends and passes the
// result to the peer. An unchanged rectangle returns early.
void CWindow::NewRect(const vcom::CRect& r) {
  vcom::CRect nr = r;
  if (nr.width < minTrackWidth) nr.width = minTrackWidth;
  if (nr.height < minTrackHeight) nr.height = minTrackHeight;
  int32_t dw = nr.width - rect.width, dh = nr.height - rect.height;
  if (nr.left == rect.left && nr.top == rect.top && !dw && !dh) return;
  // Repaints the area being left while rect still describes it; the call at the end covers the new
  // one.
  if (IsLayer()) InvalidateView();
  rect = nr;
  // Children other than the friends follow their alignment.
  for (uint32_t i = 0; i < childCount; ++i) {
    view::CView* c = children[i];
    if (IsFriend(this, c) || !c->align || (!dw && !dh)) continue;
    vcom::CRect cr = c->rect;
    view::AlignRect(c->align, dw, dh, &cr);
    c->NewRect(cr);
  }
  LayoutFriends();
  // The flag bit is set while TopWindowGeometryChanged runs. Without this test a move reported by
  // the window system would be sent back to it.
  if (!IsLayer() && peer && !(winFlags & 0x40000000u)) {
    int32_t b = BorderOf(this), c = CaptionOf(this);
    vcom::CRect client;
    client.Init(rect.left + b, rect.top + b + c, rect.width - 2 * b, rect.height - 2 * b - c);
    vback::SetTopWindowGeometry(peer, client);
  }
  InvalidateView();
}

// Gives the tool box the top of the canvas, the status bar the bottom and the interior the rest.
// With height 300, border 4 and canvas origin y 26, a tool box of 26 and a status bar of 20 leave
// the interior 224 high from y = 52.
void CWindow::LayoutFriends() {
  vcom::TPoint o = vcorei::CanvasOrigin(this);
  int32_t b = BorderOf(this);
  int32_t cw = rect.width - o.x - b, ch = rect.height - o.y - b;
  if (cw < 0) cw = 0;
  if (ch < 0) ch = 0;
  int32_t top = o.y, bottom = o.y + ch;
  if (toolBox) {
    vcom::CRect r;
    r.Init(o.x, top, cw, toolBox->rect.height);
    toolBox->NewRect(r);
    // Read again after NewRect, since a wrapping tool box changes its height to suit the new
    // width.
    top += toolBox->rect.height;
  }
  if (statusBar) {
    vcom::CRect r;
    r.Init(o.x, bottom - statusBar->rect.height, cw, statusBar->rect.height);
    statusBar->NewRect(r);
    bottom -= statusBar->rect.height;
  }
  vcom::CRect w;
  w.Init(o.x, top, cw, bottom > top ? bottom - top : 0);
  // With a scroller the interior is its content, so only the scroller is placed here.
  if (scroller) {
    scroller->NewRect(w);
  } else if (interior) {
    interior->NewRect(w);
  }
}

void CWindow::SetVisible(BOOLEAN visible) {
  // Hiding the active window gives the focus back to the one before, as
  // closing it does.
  BOOLEAN wasActive = !visible && view::PBackground && owner == view::PBackground &&
                      view::PBackground->selected == this;
  view::CNodeView::SetVisible(visible);
  if (peer) vback::ShowTopWindow(peer, visible);
  if (peer && visible) vcorei::TopWindowShown(this);
  if (wasActive) vcorei::SelectPreviousWindow(view::PBackground);
}

// Widens the window by what its controls lack for their texts; it never shrinks it. The flag is
// set first, so Show does this just once.
void CWindow::FitControls() {
  winFlags |= wfFitted;
  int32_t gw = 0, gh = 0;
  vcont::FitToTexts(interior ? interior : this, &gw, &gh);
  if (gw <= 0 && gh <= 0) return;
  vcom::CRect r = rect;
  if (gw > 0) r.width += gw;
  if (gh > 0) r.height += gh;
  NewRect(r);
}

// Works outwards from a wanted client size: 400 by 300 with border 4, caption 22 and menu 20
// becomes a window of 408 by 350. Left and top are taken over unchanged as the window's own.
void CWindow::InitClient(const vcom::CRect& client, uint32_t aStyle, const char* aTitle, view::CMenuBar* menu) {
  vcore::Init_();
  uint32_t fs = aStyle;
  TFrameMetrics m;
  GetFrameMetrics(fs, &m);
  int32_t cap = (fs & wsCaption) ? ((fs & wsToolCaption) ? m.toolCaption : m.caption) : 0;
  int32_t bar = menu ? m.menu : 0;
  vcom::CRect r = client;
  r.width += 2 * m.border;
  r.height += 2 * m.border + cap + bar;
  Init(r, aStyle, aTitle, menu);
}

// Fits the controls before a peer is created, so a new peer starts at the final size. For a window
// already visible only the peer is shown again.
void CWindow::Show() {
  if (!(winFlags & wfFitted)) FitControls();
  if (!(winFlags & wfCreated)) CreatePeerWindow();
  if (state & view::vsVisible) {
    if (peer) {
      vback::ShowTopWindow(peer, 1);
      vcorei::TopWindowShown(this);
    }
    return;
  }
  SetVisible(1);
  InvalidateView();
}

void CWindow::Hide() {
  if (!(state & view::vsVisible)) return;
  // Asked for while the layer is still visible, so that what lies below gets painted.
  if (IsLayer()) InvalidateView();
  SetVisible(0);
}

void CWindow::Select() { view::CNodeView::Select(); }

void CWindow::FitIntoScreen() {
  if (!IsLayer()) vcorei::FitOnScreen(this);
}

void CWindow::SetOwnerWindow(CWindow* o) {
  // A window cannot own itself; passing it clears the owner.
  ownerWindow = o == this ? nullptr : o;
  if (peer && !IsLayer()) vback::SetTopWindowTransient(peer, ownerWindow ? ownerWindow->peer : nullptr);
}

void CWindow::SetSelect(BOOLEAN sel) {
  BOOLEAN was = (winFlags & wfSelected) != 0;
  if (sel) {
    winFlags |= wfSelected;
  } else {
    winFlags &= ~wfSelected;
  }
  view::CNodeView::SetSelect(sel);
  // Only a layer paints its own caption in the selection colours, and only a real change needs the
  // repaint.
  if (was != (sel != 0) && IsLayer()) {
    vcom::CRect r;
    r.Init(0, 0, rect.width, BorderOf(this) + CaptionOf(this));
    InvalidateRect(r);
  }
}

void CWindow::Paint(vgr::CDeviceContext* dc) { view::CNodeView::Paint(dc); }

// Paints frame, caption, title and buttons of a layer. A top-level window returns at once, as the
// window system draws these parts.
void CWindow::PaintView(vgr::CDeviceContext* dc) {
  if (!IsLayer()) return;
  // The layer's own frame and caption.
  int32_t b = BorderOf(this), c = CaptionOf(this);
  vgr::TGContext* face = vgr::GetPGContext(0);
  dc->SetGContext(face);
  dc->ShadedFrame(0, 0, rect.width, rect.height, b > 2 ? 2 : b);
  // The shaded frame covers the outer 2 pixels; four bars fill the rest of a thicker border.
  if (b > 2) {
    dc->SetGCPaperColor(face->paperColor);
    dc->Rectangle(2, 2, rect.width - 4, b - 2);
    dc->Rectangle(2, rect.height - b, rect.width - 4, b - 2);
    dc->Rectangle(2, 2, b - 2, rect.height - 4);
    dc->Rectangle(rect.width - b, 2, b - 2, rect.height - 4);
  }
  if (!c) return;
  vgr::TGContext* cap = vgr::GetPGContext((winFlags & wfSelected) ? 10 : 3);
  dc->GradientRectangle(b, b, rect.width - 2 * b, c, cap->paperColor, cap->paperColor2, 1);
  dc->SetGCFont(cap->font);
  dc->SetGCTextColor(cap->textColor);
  int32_t th = vgr::GetTextD(cap->font);
  int32_t tx = b + 4;
  if (smallIcon) {
    dc->PutIconWD(smallIcon, b + 2, b + (c - 16) / 2, 16, 16);
    tx += 18;
  }
  // One button takes c - 2 pixels, the size + 2 of ButtonRect, so the title ends before the
  // buttons.
  int32_t buttons = ((style & wsCloseBox) ? 1 : 0) + ((style & wsMaximizeBox) ? 1 : 0) +
                    ((style & wsMinimizeBox) ? 1 : 0);
  vcom::CRect tr;
  tr.Init(tx, b, rect.width - tx - b - buttons * (c - 2) - 4, c);
  dc->SetGCTextJustify(vgr::jVCenter | vgr::jEllipsis);
  dc->OutTextXYWD(tr.left, tr.top, tr.width, tr.height, 255, title);
  (void)th;
  dc->SetGContext(face);
  for (int i = 0; i < 3; ++i) {
    uint32_t need = i == 0 ? wsCloseBox : (i == 1 ? wsMaximizeBox : wsMinimizeBox);
    if (!(style & need)) continue;
    vcom::CRect br = ButtonRect(this, i);
    dc->ShadedFrameFill(br.left, br.top, br.width, br.height, 1);
    dc->SetGCInkColor(face->textColor);
    // The glyph keeps a margin of a quarter: in a button of 18 it runs from 4 to 13.
    int32_t m = br.width / 4, x0 = br.left + m, y0 = br.top + m, x1 = br.left + br.width - m - 1,
            y1 = br.top + br.height - m - 1;
    if (i == 0) {
      dc->Line(x0, y0, x1, y1);
      dc->Line(x0, y1, x1, y0);
    } else if (i == 1) {
      dc->Box(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
      dc->Line(x0, y0 + 1, x1, y0 + 1);
    } else {
      dc->Line(x0, y1, x1, y1);
      dc->Line(x0, y1 - 1, x1, y1 - 1);
    }
  }
}

// Computes the same area as LayoutFriends without moving anything, so it also works before the
// interior exists.
vcom::CRect CWindow::GetInterior() const {
  vcom::TPoint o = vcorei::CanvasOrigin(const_cast<CWindow*>(this));
  int32_t b = BorderOf(this);
  int32_t top = o.y, bottom = rect.height - b;
  if (toolBox) top += toolBox->rect.height;
  if (statusBar) bottom -= statusBar->rect.height;
  vcom::CRect r;
  int32_t w = rect.width - o.x - b;
  r.Init(o.x, top, w > 0 ? w : 0, bottom > top ? bottom - top : 0);
  return r;
}

vcom::CRect CWindow::GetClientRect() const { return GetInterior(); }

void CWindow::InvalidateRect(const vcom::CRect& r) { view::CNodeView::InvalidateRect(r); }

uint32_t CWindow::Exec() { return view::CNodeView::Exec(); }

// Once there is an interior, ordinary views and layer windows go into it. Friends and the interior
// itself must take the base path, or the interior would be registered inside itself.
void CWindow::Register(view::CView* child) {
  if (interior && child != interior && !IsFriend(this, child) && !dynamic_cast<CWindow*>(child)) {
    interior->Register(child);
  } else if (interior && dynamic_cast<CWindow*>(child)) {
    interior->Register(child);  // layer windows live in the interior
  } else {
    view::CNodeView::Register(child);
  }
}

void CWindow::RegisterFirst(view::CView* child) {
  if (interior && child != interior && !IsFriend(this, child)) {
    interior->RegisterFirst(child);
  } else {
    view::CNodeView::RegisterFirst(child);
  }
}

void CWindow::GetPeerWindowStyle(uint32_t* outStyle, uint32_t* outExStyle) {
  uint32_t s = 0, ex = 0;
  if (style & wsCaption) s |= WS_CAPTION;
  if (style & wsCloseBox) s |= WS_SYSMENU;
  if (style & wsSizeable) s |= WS_THICKFRAME;
  if (style & wsMaximizeBox) s |= WS_MAXIMIZEBOX;
  if (style & wsMinimizeBox) s |= WS_MINIMIZEBOX;
  // WS_CAPTION already contains WS_BORDER, so the border is added only for windows without a
  // caption.
  if (!(style & wsCaption)) s |= WS_BORDER;
  if (style & wsToolCaption) ex |= WS_EX_TOOLWINDOW;
  if (style & wsClientEdge) ex |= WS_EX_CLIENTEDGE;
  if (style & wsAcceptFiles) ex |= WS_EX_ACCEPTFILES;
  if (IsLayer()) s |= WS_CHILD;
  if (outStyle) *outStyle = s;
  if (outExStyle) *outExStyle = ex | exStyle;
}

// Sets the state bits first, then fills the owner's area for a layer or asks the backend for a
// top-level window.
void CWindow::Maximize() {
  if (IsMaximized()) return;
  // A minimised window keeps the restoreRect it has: for a layer, rect is now just the caption bar
  // at the bottom.
  if (!IsMinimized()) restoreRect = rect;
  state &= ~view::vsMinimized;
  state |= view::vsMaximized;
  if (IsLayer()) {
    vcom::CRect r;
    r.Init(0, 0, owner->rect.width, owner->rect.height);
    NewRect(r);
  } else if (peer) {
    vback::SetTopWindowState(peer, view::vsMaximized);
  }
  StateChanged(view::vsMaximized);
}

void CWindow::Minimize() {
  if (IsMinimized()) return;
  if (!IsMaximized()) restoreRect = rect;
  state &= ~view::vsMaximized;
  state |= view::vsMinimized;
  if (IsLayer()) {
    // A caption bar at the bottom of the owner, after the other minimised layers.
    int32_t b = BorderOf(this), c = CaptionOf(this);
    int32_t w = MulDiv(160, vcore::ScreenHDPI, 96), h = 2 * b + (c ? c : 18);
    int32_t slot = 0;
    for (uint32_t i = 0; i < owner->childCount; ++i) {
      auto* o = dynamic_cast<CWindow*>(owner->children[i]);
      if (o && o != this && o->IsMinimized()) ++slot;
    }
    int32_t perRow = owner->rect.width / (w > 0 ? w : 1);
    if (perRow < 1) perRow = 1;
    vcom::CRect r;
    // Slots fill from the left, and further rows stack upwards. At 96 DPI with border 4 and
    // caption 22 a bar is 160 by 30; in an owner of 500 by 400 three fit per row, so slot 4 lands
    // at 160,340.
    r.Init((slot % perRow) * w, owner->rect.height - h * (1 + slot / perRow), w, h);
    int32_t minW = minTrackWidth, minH = minTrackHeight;
    // Lifted for this one call, since NewRect would otherwise stretch the bar to the smallest
    // size.
    minTrackWidth = minTrackHeight = 0;
    NewRect(r);
    minTrackWidth = minW;
    minTrackHeight = minH;
  } else if (peer) {
    vback::SetTopWindowState(peer, view::vsMinimized);
  }
  StateChanged(view::vsMinimized);
}

// Clears both states. A layer returns to restoreRect by itself; for a top-level window the backend
// is asked.
void CWindow::Restore() {
  if (!IsMaximized() && !IsMinimized()) return;
  state &= ~(view::vsMaximized | view::vsMinimized);
  if (IsLayer()) {
    NewRect(restoreRect);
  } else if (peer) {
    vback::SetTopWindowState(peer, 0);
  }
  StateChanged(view::vsMaximized | view::vsMinimized);
}

// Reads at most length characters, so text needs no terminator within them, and cuts to the size
// of title. A null text clears the title; memmove allows text to point into title itself.
void CWindow::SetWinTitle(uint32_t length, const char* text) {
  size_t n = text ? strnlen(text, length) : 0;
  if (n >= sizeof title) n = sizeof title - 1;
  if (n) memmove(title, text, n);
  title[n] = 0;
  if (peer) vback::SetTopWindowTitle(peer, title);
  if (IsLayer()) {
    vcom::CRect r;
    r.Init(0, 0, rect.width, BorderOf(this) + CaptionOf(this));
    InvalidateRect(r);
  }
}

// The peer gets the big icon, or the small one when there is no big one. A layer paints only the
// small icon in its caption.
void CWindow::SetWinIcon(vgr::TIcon* big, vgr::TIcon* small) {
  bigIcon = big;
  smallIcon = small;
  if (peer) vback::SetTopWindowIcon(peer, big ? big : small);
  if (IsLayer()) InvalidateView();
}

// CanClose may refuse. Otherwise Done deletes the window, so nothing may follow it here.
void CWindow::Close() {
  if (!CanClose()) return;
  Done();
}

BOOLEAN CWindow::IsMaximized() const { return (state & view::vsMaximized) != 0; }
BOOLEAN CWindow::IsMinimized() const { return (state & view::vsMinimized) != 0; }
// A window without an owner is not a layer, so until it is registered somewhere it counts as
// top-level.
BOOLEAN CWindow::IsLayer() const { return owner && owner != view::PBackground; }

// The size includes the frame, while the backend is told the client part: 200 by 150 with border 4
// and caption 22 becomes 192 by 120.
void CWindow::SetMinSize(int32_t width, int32_t height) {
  minTrackWidth = width;
  minTrackHeight = height;
  if (peer) {
    int32_t b = BorderOf(this), c = CaptionOf(this);
    vback::SetTopWindowMinSize(peer, width - 2 * b, height - 2 * b - c);
  }
}

void CWindow::SetMenuBar(view::CMenuBar* menu) {
  menuBar = menu;
  // Comes before LayoutFriends, which takes the canvas origin from the peer's menu bar height.
  if (peer) vback::UpdateTopWindowMenu(peer, menu);
  LayoutFriends();
  InvalidateView();
}

// A replaced box is taken out of the window but not deleted here. LayoutFriends then gives the
// interior what the new box leaves over.
void CWindow::SetToolBox(view::CView* box) {
  if (toolBox && toolBox != box) view::CNodeView::Forget(toolBox);
  toolBox = box;
  if (box) view::CNodeView::Register(box);
  LayoutFriends();
}

void CWindow::SetStatusBar(view::CView* bar) {
  if (statusBar && statusBar != bar) view::CNodeView::Forget(statusBar);
  statusBar = bar;
  if (bar) view::CNodeView::Register(bar);
  LayoutFriends();
}

namespace {
view::CNodeView* LayerHost(CWindow* w) { return w->interior ? w->interior : w; }
}  // namespace

uint32_t CWindow::LayerCount() const {
  view::CNodeView* h = LayerHost(const_cast<CWindow*>(this));
  uint32_t n = 0;
  for (uint32_t i = 0; i < h->childCount; ++i)
    if (dynamic_cast<CWindow*>(h->children[i])) ++n;
  return n;
}

// The index counts layers only: it goes down just when a child is a window, so other children do
// not shift the numbering.
CWindow* CWindow::LayerAt(uint32_t index) const {
  view::CNodeView* h = LayerHost(const_cast<CWindow*>(this));
  for (uint32_t i = 0; i < h->childCount; ++i) {
    auto* w = dynamic_cast<CWindow*>(h->children[i]);
    if (w && index-- == 0) return w;
  }
  return nullptr;
}

// Gives the visible layers two thirds of the host and steps them by caption plus border. With a
// host of 600 by 400 and a step of 26 they are 400 by 266; the seventh would end at y = 422, so it
// starts again at the corner.
void CWindow::Cascade() {
  view::CNodeView* h = LayerHost(this);
  int32_t step = CaptionOf(this) + BorderOf(this);
  if (step <= 0) step = 24;
  int32_t w = h->rect.width * 2 / 3, hh = h->rect.height * 2 / 3;
  int32_t i = 0;
  for (uint32_t k = 0; k < h->childCount; ++k) {
    auto* l = dynamic_cast<CWindow*>(h->children[k]);
    if (!l || !(l->state & view::vsVisible) || l->IsMinimized()) continue;
    // The layer gets an ordinary rectangle below, so the maximised state must not remain.
    if (l->IsMaximized()) l->state &= ~view::vsMaximized;
    int32_t x = i * step, y = i * step;
    if (x + w > h->rect.width || y + hh > h->rect.height) {
      i = 0;
      x = y = 0;
    }
    vcom::CRect r;
    r.Init(x, y, w, hh);
    l->NewRect(r);
    ++i;
  }
}

// Five layers need s = 3: vertical tiling gives 3 columns and 2 rows filled row by row, the other
// way 3 rows and 2 columns filled column by column. Minimised and hidden layers are left out.
void CWindow::Tile(BOOLEAN vertical) {
  view::CNodeView* h = LayerHost(this);
  CWindow* list[256];
  uint32_t n = 0;
  for (uint32_t k = 0; k < h->childCount && n < 256; ++k) {
    auto* l = dynamic_cast<CWindow*>(h->children[k]);
    if (l && (l->state & view::vsVisible) && !l->IsMinimized()) list[n++] = l;
  }
  if (!n) return;
  // Columns side by side (vertical) or rows one above the other, in a grid
  // when there are more than three.
  uint32_t cols = 1, rows = 1;
  if (n <= 3) {
    if (vertical) cols = n;
    else rows = n;
  } else {
    uint32_t s = 1;
    while (s * s < n) ++s;
    if (vertical) {
      cols = s;
      rows = (n + s - 1) / s;
    } else {
      rows = s;
      cols = (n + s - 1) / s;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = vertical ? i % cols : i / rows;
    uint32_t r = vertical ? i / cols : i % rows;
    // Both edges come from the same division, so neighbours meet without gaps: a width of 100 in
    // three columns splits at 0, 33, 66 and 100.
    int32_t x0 = static_cast<int32_t>(h->rect.width * c / cols);
    int32_t x1 = static_cast<int32_t>(h->rect.width * (c + 1) / cols);
    int32_t y0 = static_cast<int32_t>(h->rect.height * r / rows);
    int32_t y1 = static_cast<int32_t>(h->rect.height * (r + 1) / rows);
    if (list[i]->IsMaximized()) list[i]->state &= ~view::vsMaximized;
    vcom::CRect rr;
    rr.Init(x0, y0, x1 - x0, y1 - y0);
    list[i]->NewRect(rr);
  }
}

void CWindow::AdjustRectToSystemDPI() {
  vcom::CRect r = rect;
  r.AdjustRectToDPI();
  NewRect(r);
}

// --- OK/Cancel dialog -------------------------------------------------------------

COKCancelDialog::COKCancelDialog() : okButton(nullptr), cancelButton(nullptr) {
  style = wsCaption | wsCloseBox | wsOwned | wsCentered;
}

// Turns the close command and a plain Escape into a cmCancel command, so both take the same way as
// the Cancel answer. Escape with Ctrl, Alt or Shift passes on to CWindow.
void COKCancelDialog::ReceiveEvent(vcore::TEvent* event) {
  if (!event->stopped && (event->type & vcore::evCommandMask) && event->code == view::cmClose) {
    StopEvent(event);
    Send(vcore::evCommand, view::cmCancel, nullptr);
    return;
  }
  if (!event->stopped && (event->type & vcore::evKeyMask)) {
    // The virtual key code sits in bits 8 to 15, with the modifier flags tested separately.
    uint32_t vk = (event->code >> 8) & 0xFF;
    if (vk == VK_ESCAPE && !(event->code & (vcore::kCtrl | vcore::kAlt | vcore::kShift))) {
      StopEvent(event);
      Send(vcore::evCommand, view::cmCancel, nullptr);
      return;
    }
  }
  CWindow::ReceiveEvent(event);
}

CWindow* TopWindowOf(const view::CView* v) { return vcorei::TopWindowOf(v); }

void ChooseCommand(CWindow* window, uint32_t id) {
  if (window) vcorei::MenuCommand(window, id);
}

// Runs the modal loop again when it ends with another answer while the dialog is still visible, so
// callers get cmOK or cmCancel from a dialog that stays up.
uint32_t COKCancelDialog::Exec() {
  for (;;) {
    uint32_t a = CWindow::Exec();
    if (a == view::cmOK || a == view::cmCancel || !(state & view::vsVisible)) return a;
  }
}

// --- texts --------------------------------------------------------------------

uint32_t CreateTitleString(uint32_t high, char* out, const char* prefix, const char* name,
                           const char* fileName, BOOLEAN modified) {
  if (!out) return 0;
  char buf[1024];
  // Only the part after the last slash is shown: prefix "App", name "Doc" and file "/tmp/a.txt",
  // modified, give "App Doc - a.txt *".
  const char* base = fileName ? strrchr(fileName, '/') : nullptr;
  base = base ? base + 1 : fileName;
  snprintf(buf, sizeof buf, "%s%s%s%s%s%s", prefix ? prefix : "", (prefix && *prefix) ? " " : "",
           name ? name : "", (base && *base) ? " - " : "", (base && *base) ? base : "",
           modified ? " *" : "");
  size_t n = strlen(buf);
  // high excludes the terminator, so out needs room for high + 1 bytes.
  if (n > high) n = high;
  memcpy(out, buf, n);
  out[n] = 0;
  return static_cast<uint32_t>(n);
}

// Shortens the path in place, keeping its start and the last part around "...".
// "/home/user/docs/file.txt" at length 16 has a tail of 9, leaving 4 for the head:
// "/hom.../file.txt". Lengths under 6 are raised to 6, so the result can be longer than asked.
uint32_t CompressPathToLength(char* path, uint32_t length) {
  if (!path) return 0;
  size_t n = strlen(path);
  if (length < 6) length = 6;
  if (n <= length) return static_cast<uint32_t>(n);
  const char* slash = strrchr(path, '/');
  size_t tail = slash ? n - static_cast<size_t>(slash - path) : 0;  // "/name"
  // Reached when not even one character of the head would fit. At length 8 the path above becomes
  // "...e.txt".
  if (tail + 3 + 1 > length) {
    // Only the end of the name fits: "..." and its last characters.
    size_t keep = length - 3;
    memmove(path + 3, path + n - keep, keep);
    memcpy(path, "...", 3);
    path[length] = 0;
    return length;
  }
  size_t head = length - 3 - tail;
  memmove(path + head + 3, path + n - tail, tail);
  memcpy(path + head, "...", 3);
  path[head + 3 + tail] = 0;
  return static_cast<uint32_t>(head + 3 + tail);
}

// Returns the first child of the background with the main window style, or null when there is none
// yet.
CWindow* MainWindow() {
  if (!view::PBackground) return nullptr;
  for (uint32_t i = 0; i < view::PBackground->childCount; ++i) {
    auto* w = dynamic_cast<CWindow*>(view::PBackground->children[i]);
    if (w && (w->style & wsMainWindow)) return w;
  }
  return nullptr;
}

namespace {
int gInit = 0;
}

void Init_() {
  // Counts the calls; only the first one initialises.
  if (gInit++) return;
  view::Init_();
}

}  // namespace vwin

namespace vcorei {

using vwin::CWindow;

// Gives the point in window coordinates where the friends and interior begin: border 4, caption 22
// and menu 20 give 4,46. A layer has no menu part. Before a peer exists the general menu height
// stands in for the real one.
vcom::TPoint CanvasOrigin(CWindow* w) {
  vcom::TPoint p{0, 0};
  if (!w) return p;
  int32_t b = vwin::BorderOf(w), c = vwin::CaptionOf(w);
  int32_t m = 0;
  if (w->menuBar && !w->IsLayer()) m = w->peer ? vback::MenuBarHeight(w->peer) : vcore::HeightOfMenu;
  if (w->IsLayer()) {
    p.x = b;
    p.y = b + c;
  } else {
    // On the screen the frame and caption belong to the window system: the
    // canvas begins below the native menu bar.
    p.x = b;
    p.y = b + c + m;
  }
  return p;
}

// Adapts a window to its new parent. Under the background it may need a peer; under another view
// it becomes a layer and loses the one it had.
void ChildRegistered(view::CNodeView* node, view::CView* child) {
  auto* w = dynamic_cast<CWindow*>(child);
  if (!w) return;
  if (node == view::PBackground) {
    w->winFlags &= ~vwin::wfLayer;
    // A window that has not been through CreatePeerWindow yet is left alone; Init or Show makes
    // its peer.
    if ((w->winFlags & vwin::wfCreated) && !w->peer) w->CreatePeerWindow();
  } else {
    w->winFlags |= vwin::wfLayer;
    if (w->peer) {
      void* p = w->peer;
      w->peer = nullptr;
      vback::DestroyTopWindow(p);
    }
    // The canvas origin of a layer has no menu part, so the friends must be placed again.
    w->LayoutFriends();
  }
}

// Expects the user data of the handle to be null or a CEventHandler pointer. A handler that is not
// a window gives null.
CWindow* WindowOfHandle(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  auto* h = reinterpret_cast<view::CEventHandler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  return h ? dynamic_cast<CWindow*>(h) : nullptr;
}

void InvalidateAllWindows() {
  if (!view::PBackground) return;
  for (uint32_t i = 0; i < view::PBackground->childCount; ++i)
    view::PBackground->children[i]->InvalidateView();
}

// Reverses the client calculation of CreatePeerWindow: 392 by 270 at 104,126 with border 4 and
// caption 22 becomes 400 by 300 at 100,100.
void TopWindowGeometryChanged(CWindow* w, const vcom::CRect& client) {
  int32_t b = vwin::BorderOf(w), c = vwin::CaptionOf(w);
  vcom::CRect r;
  r.Init(client.left - b, client.top - b - c, client.width + 2 * b, client.height + 2 * b + c);
  // The window system moved it: do not push the geometry back.
  w->winFlags |= 0x40000000u;
  w->NewRect(r);
  w->winFlags &= ~0x40000000u;
}

void TopWindowStateChanged(CWindow* w, uint32_t st) {
  uint32_t old = w->state & (view::vsMaximized | view::vsMinimized);
  uint32_t now = st & (view::vsMaximized | view::vsMinimized);
  // Maximize, Minimize and Restore set the state before calling the backend, so its report of the
  // same state ends here and StateChanged is not called twice.
  if (old == now) return;
  // Only a window in its normal state has a rectangle worth returning to.
  if (!old) w->restoreRect = w->rect;
  w->state = (w->state & ~(view::vsMaximized | view::vsMinimized)) | now;
  w->StateChanged(old ^ now);
}

void TopWindowActivated(CWindow* w, BOOLEAN active) {
  if (active) {
    w->state |= view::vsActive;
    // Modal windows are not remembered as the last active window.
    if (!(w->winFlags & vwin::wfModal) && !(w->state & view::vsModal)) lastActiveWindow = w;
    if (view::PBackground && view::PBackground->selected != w && w->owner == view::PBackground &&
        !(w->state & view::vsDisabled)) {
      // Raised only around SelectPath, marking this selection as one that follows the window
      // system.
      gFollowingWindowSystem = 1;
      SelectPath(w);
      gFollowingWindowSystem = 0;
    }
    // A window waiting for its modal dialog hands the keyboard to the dialog,
    // as a click on it would on the desktop's own dialogs.
    if ((w->state & view::vsDisabled) && view::PBackground)
      for (uint32_t i = 0; i < view::PBackground->childCount; ++i) {
        auto* d = dynamic_cast<CWindow*>(view::PBackground->children[i]);
        if (d && d != w && (d->winFlags & vwin::wfModal) && (d->state & view::vsVisible) && d->peer) {
          vback::ActivateTopWindow(d->peer);
          break;
        }
      }
  } else {
    w->state &= ~view::vsActive;
  }
}

// Sends a close box click through the window as a command, so the window's ReceiveEvent decides
// what happens.
void TopWindowCloseRequest(CWindow* w) {
  vcore::TEvent e;
  // The close box of a window in a modal run answers Cancel.
  BOOLEAN modal = (w->state & view::vsModal) || (w->winFlags & vwin::wfModal);
  vcore::InitEvent(&e, vcore::evCommand, modal ? view::cmCancel : view::cmClose, nullptr);
  // The close box closes this window; a child window with the focus must not
  // take the request as its own.
  if (modal) RouteToFocus(w, &e);
  else SendUp(w, &e);
}

}  // namespace vcorei
