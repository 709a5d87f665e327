// The view tree of the views framework: event handlers, views, node views, the
// background object, scrolling, timers, dispatch loops and menus.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "runlib/types.h"
#include "views/vcore.h"
#include "win/base.h"

namespace vgr {
struct TGContext;
struct TIcon;
class CDeviceContext;
typedef uint32_t TDCId;
}  // namespace vgr

namespace vwin {
class CWindow;
}

namespace view {

class CNodeView;
class CPopUpMenu;

// Alignment (resize) codes: how a view follows its owner's size change by (dw, dh).
constexpr uint32_t alMoveX = 0x1;    // left += dw
constexpr uint32_t alMoveY = 0x2;    // top += dh
constexpr uint32_t alGrowW = 0x4;    // width += dw
constexpr uint32_t alGrowH = 0x8;    // height += dh
constexpr uint32_t alNone = 0;       // fixed
constexpr uint32_t alBottom = 2;     // stays at the bottom edge
constexpr uint32_t alBottomRight = 3;
constexpr uint32_t alBottomBar = 6;  // status lines: bottom, full width
constexpr uint32_t alHeight = 8;
constexpr uint32_t alRightColumn = 9;
constexpr uint32_t alClient = 12;    // follows the owner's size
// Applies an alignment code to a rectangle for an owner size change.
void AlignRect(uint32_t align, int32_t dw, int32_t dh, vcom::CRect* r);

// View option bits (CView::options).
constexpr uint32_t voSelectable = 0x1;    // can take the selection (focus)
constexpr uint32_t voTopSelect = 0x2;     // selecting brings it to the front
constexpr uint32_t voFramed = 0x4;        // draws a shaded frame around itself
constexpr uint32_t voNoPaper = 0x8;       // the framework does not clear it before painting
constexpr uint32_t voFixedSize = 0x20;    // hosted views keep their size (tool boxes)
constexpr uint32_t voWantTab = 0x40;      // Tab keys go to the view
constexpr uint32_t voDoubleBuffer = 0x100;
constexpr uint32_t voAcceptDrop = 0x800;
constexpr uint32_t voStatusBar = 0x200000;  // a friend status line of a window

// View state bits (CView::state).
constexpr uint32_t vsSelected = 0x1;
constexpr uint32_t vsVisible = 0x2;   // shown: painting reaches the screen
constexpr uint32_t vsDisabled = 0x4;
constexpr uint32_t vsCaptured = 0x8;  // owns the mouse capture
constexpr uint32_t vsPrinting = 0x10;
constexpr uint32_t vsModal = 0x40;    // inside its Exec
constexpr uint32_t vsMaximized = 0x100;
constexpr uint32_t vsMinimized = 0x200;
constexpr uint32_t vsActive = 0x400;  // windows: the active window
constexpr uint32_t vsDragging = 0x1000;
constexpr uint32_t vsDone = 0x80000000;

// Standard command codes.
constexpr uint32_t cmOK = 4;
constexpr uint32_t cmCancel = 5;
constexpr uint32_t cmYes = 6;
constexpr uint32_t cmNo = 7;
constexpr uint32_t cmClose = 33;
constexpr uint32_t cmScrollH = 0x40;       // released
constexpr uint32_t cmScrollHTrack = 0x41;  // tracking
constexpr uint32_t cmScrollV = 0x42;
constexpr uint32_t cmScrollVTrack = 0x43;

constexpr int32_t WheelDelta = 120;

// Anything that receives events and may own a peer window (a message window of the
// platform's message model; top-level windows also get a screen window).
class CEventHandler : public CLASS {
 public:
  HWND hwnd;         // the peer window, null when none
  uint32_t ehFlags;  // owner's bits, the framework does not use them

  CEventHandler();
  // Slot order: ReceiveMsg, CreatePeerWindow, DeletePeerWindow, Done, ReceiveEvent.
  // Window messages of the peer window; true when handled (result set).
  virtual BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Creates a message window on the calling thread; an earlier one is destroyed first.
  virtual BOOLEAN CreatePeerWindow();
  virtual void DeletePeerWindow();
  // Releases what the handler holds: peer window, timers, queued events.
  virtual void Done();
  virtual void ReceiveEvent(vcore::TEvent* event);
  virtual ~CEventHandler();

  static void StopEvent(vcore::TEvent* event);
  // Synchronous: builds {type, code, data} and hands it to this handler's
  // ReceiveEvent; true when it was stopped.
  BOOLEAN Send(uint32_t type, uint32_t code, void* data);
  // Asynchronous: queues {type, code, data} for this handler.
  BOOLEAN MakeEvent(uint32_t type, uint32_t code, void* data);
  // Runs a nested loop until an input event (key, mouse, wheel) arrives for the
  // window of this handler, and returns it in window coordinates of the
  // receiving view's window. False when the loop was left (window closed, quit).
  BOOLEAN WaitForEvent(vcore::TEvent* event);
};

class CView : public CEventHandler {
 public:
  vcom::CRect rect;  // in the owner's interior coordinates
  CNodeView* owner;
  uint32_t align;    // alignment code
  uint32_t options;  // vo* bits and the owner's higher bits
  uint32_t state;    // vs* bits
  uint32_t viewFlags;  // the users' bits; the framework does not use them
  uint32_t gcNum;      // number of the framework graphics context in use
  vgr::TGContext* gc;  // the graphics context (framework's or the view's own copy)
  vgr::TDCId dcId;     // renderer: 2 raster, 3 plug-in renderer
  vgr::CDeviceContext* dc;  // while InitDC is in force
  int32_t dcDepth;
  int32_t minWidth;
  int32_t minHeight;
  uint32_t helpId;
  CPopUpMenu* popUpMenu;  // context menu, null when none
  CEventHandler* eventTarget;  // also gets the commands the view does not stop
  void* userData;

  CView();
  void Init(const vcom::CRect& r);
  // Modal answers (commands 1..15 while in Exec) and the context menu.
  void ReceiveEvent(vcore::TEvent* event) override;
  // Slot order after ReceiveEvent: SetSelect, SetPrinting, NewRect, PaintView, ...
  virtual void SetSelect(BOOLEAN selected);
  virtual void SetPrinting(BOOLEAN on);
  virtual void NewRect(const vcom::CRect& r);
  virtual void PaintView(vgr::CDeviceContext* dc);
  virtual void SetVisible(BOOLEAN visible);
  virtual void StateChanged(uint32_t changed);
  virtual void Show();
  virtual void Hide();
  virtual void Select();
  virtual void InvalidateView();
  virtual void InvalidateRect(const vcom::CRect& r);
  // Moves the painted contents by (dx, dy) and repaints the uncovered strips.
  virtual void ShiftView(int32_t dx, int32_t dy);
  virtual CView* FindView(int32_t x, int32_t y);  // x, y in this view
  virtual BOOLEAN CanClose();
  virtual void SetEnabled(BOOLEAN enabled);
  virtual void SetGContext(uint32_t number);
  virtual void Paint(vgr::CDeviceContext* dc);  // frame, PaintView, children
  virtual uint32_t Exec();                       // modal loop, returns the answer
  virtual void DoneView();                       // spare slot for users

  // Modal run: shows the view in front of the others, runs Exec with the other
  // windows disabled. Mode 1 application modal, 2 in front of the main window.
  uint32_t RunModal(uint32_t mode);
  // Ends the innermost Exec of this view with the answer.
  void EndModal(uint32_t answer);

  vgr::CDeviceContext* InitDC();
  vgr::CDeviceContext* InitDCRect(const vcom::CRect& r);
  void DoneDC();

  void BeginCaptureMouse();
  void EndCaptureMouse();
  BOOLEAN IsSelected() const;
  BOOLEAN IsVisible() const;  // visible itself and all its owners

  // Conversions between this view and its window's client area, and the screen.
  void ConvertToRel(vcore::TEvent* event) const;  // window -> view (mouse events)
  void ConvertToRel(vcom::TPoint* p) const;
  void ConvertToAbs(vcom::TPoint* p) const;       // view -> window
  void ClientToScreen(vcom::TPoint* p) const;
  void ScreenToClient(vcom::TPoint* p) const;
  vcom::CRect GetWindowRect() const;  // this view in window coordinates
  vwin::CWindow* GetWindow() const;   // the window that shows it, null when none
  HWND GetWindowHandle() const;

  void AdjustRectToDPI();
  void SetHelpId(uint32_t id) { helpId = id; }
};

class CNodeView : public CView {
 public:
  CView** children;  // back to front
  uint32_t childCount;
  uint32_t childCapacity;
  CView* selected;
  int32_t interiorLeft;  // interior offset inside the rectangle (frames)
  int32_t interiorTop;
  int32_t interiorRight;
  int32_t interiorBottom;

  CNodeView();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void NewRect(const vcom::CRect& r) override;
  void SetVisible(BOOLEAN visible) override;
  CView* FindView(int32_t x, int32_t y) override;
  void Paint(vgr::CDeviceContext* dc) override;
  BOOLEAN CanClose() override;

  virtual void Register(CView* child);       // in front of the others
  virtual void RegisterFirst(CView* child);  // behind the others
  virtual void Forget(CView* child);
  virtual void SelectChild(CView* child);
  virtual vcom::CRect GetInterior() const;   // in own coordinates

  uint32_t ChildCount() const;
  CView* ChildAt(uint32_t index) const;  // 0 = backmost
  BOOLEAN Owns(const CView* child) const;
  // Offers the event to every child (front first) and each child's children;
  // stops at the first that stops it.
  void BroadcastEvent(vcore::TEvent* event);
  void ForEachChild(void (*fn)(CView* child, void* context), void* context);
};

// Paints its tree into an off-screen image first and copies it in one step.
class CDBNodeView : public CNodeView {
 public:
  CDBNodeView();
};

// The root of all top-level windows; its Exec is the main loop.
class CBackground : public CNodeView {
 public:
  uint32_t exitCode;
  BOOLEAN quitting;

  CBackground();
  void Init();
  void Done() override;
  void Register(CView* window) override;
  void Forget(CView* window) override;
  void Show() override;
  void Select() override;
  uint32_t Exec() override;  // runs until Quit or the last window is gone
  void Quit(uint32_t code);
  // Offers the event to every top-level window's tree until one stops it.
  void Broadcast(vcore::TEvent* event);
  vwin::CWindow* ActiveWindow() const;
};
extern CBackground* PBackground;

// A scroll bar: sends {0x2000, cmScrollH/V (released) or the tracking code,
// data = position} to its owner.
class CScrollBar : public CView {
 public:
  BOOLEAN vertical;
  int32_t position;
  int32_t range;  // largest position
  int32_t page;
  int32_t step;
  int32_t dragOffset;

  CScrollBar();
  void InitBar(const vcom::CRect& r, BOOLEAN vertical);
  void SetRange(int32_t range, int32_t page);
  void SetPosition(int32_t position);  // clamped, no event
  void PaintView(vgr::CDeviceContext* dc) override;
  void ReceiveEvent(vcore::TEvent* event) override;
};

// A node view whose single content view is scrolled under two bars.
class CScroller : public CNodeView {
 public:
  CView* content;
  CScrollBar* hBar;
  CScrollBar* vBar;
  int32_t contentWidth;
  int32_t contentHeight;
  int32_t posX;  // content offset
  int32_t posY;
  BOOLEAN trackMode;  // follow the thumb while it moves
  uint32_t barFlags;  // 1 horizontal bar, 2 vertical bar
  BOOLEAN followSelection;  // a control that takes the keys is scrolled into view

  CScroller();
  void InitScroller(const vcom::CRect& r, CView* content, uint32_t barFlags);
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  virtual void SetContentSize(int32_t width, int32_t height);
  virtual void ScrollTo(int32_t x, int32_t y);
  void ScrollBy(int32_t dx, int32_t dy);
  vcom::CRect GetVisibleRect() const;  // content coordinates
  // Scrolls the least that shows v (a view inside the content) whole, or its
  // top-left part when it is larger than the visible rectangle.
  void Reveal(const CView* v);
};

// Framework timers: ticks arrive as {0x8000, id}. Period in ms; returns the id
// (0 on failure). A handler has at most one such timer; registering again
// replaces its period.
uint32_t RegisterTimer(CEventHandler* handler, uint32_t period);
void ForgetTimer(CEventHandler* handler);
// View timers by id: ticks arrive as {0x20000, id}; same handler and id replaces.
BOOLEAN RegisterTimerId(CEventHandler* handler, uint32_t period, uint32_t id);
void ForgetTimerId(CEventHandler* handler, uint32_t id);
void ForgetAllTimers(CEventHandler* handler);
struct TTimerInfo {
  CEventHandler* handler;
  uint32_t id;
  uint32_t period;
  uint32_t type;  // 0x8000 or 0x20000
};
uint32_t ListTimers(TTimerInfo* out, uint32_t capacity);  // returns the total count

// Nested dispatch loops on the GUI thread (a worker's progress, drags).
void EnterDispatchLoop();
void LeaveDispatchLoop();
int32_t DispatchLoopDepth();
BOOLEAN VPeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
LRESULT VDispatchMessage(const MSG* msg);
// Handles everything pending (window system, messages, queued events, timers)
// without waiting; returns false when the application is quitting.
BOOLEAN ProcessPending();

// Grip stripes (count, along orientation 0 horizontal / 1 vertical) centred in r.
void PaintStripes(vgr::CDeviceContext* dc, const vcom::CRect& r, uint32_t count,
                  uint32_t orientation, uint32_t gcNumber);

// Menus. Items are kept in the model; the GUI shows them natively.
struct TMenuItem {
  char text[128];
  char shortcut[48];
  int32_t accessIndex;  // underlined character, -1 none
  vgr::TIcon* icon;
  vgr::TIcon* greyIcon;
  uint32_t id;          // 0 for a line
  CPopUpMenu* subMenu;  // for sub-menus
  BOOLEAN enabled;
  BOOLEAN checked;
  BOOLEAN line;
  uint32_t shortcutKey;  // key code bound from the shortcut text, 0 none
  uint32_t textColor;    // 0x00BBGGRR of the item's text; 0: the menu's own
};

class CAbstractMenu : public CLASS {
 public:
  TMenuItem* items;
  uint32_t count;
  uint32_t capacity;
  int32_t iconWidth;
  int32_t iconHeight;
  CEventHandler* target;  // gets the commands; null: the window's selected view
  void* peer;             // the GUI's menu object
  uint32_t changeCount;   // bumped on every change, read by the GUI

  CAbstractMenu();
  virtual void Done();
  virtual ~CAbstractMenu();
  void AddItem(uint32_t textLen, const char* text, uint32_t shortcutLen, const char* shortcut,
               int32_t accessIndex, vgr::TIcon* icon, vgr::TIcon* greyIcon, uint32_t id);
  void AddLine();
  void AddMenu(uint32_t textLen, const char* text, int32_t accessIndex, CPopUpMenu* menu);
  void SetIconSize(int32_t width, int32_t height);
  void Enable(uint32_t id);
  void Disable(uint32_t id);
  void EnableItem(uint32_t id, BOOLEAN on);
  void Check(uint32_t id);
  void Uncheck(uint32_t id);
  void CheckItem(uint32_t id, BOOLEAN on);
  void SetItemText(uint32_t id, uint32_t textLen, const char* text);
  // The colour the item's text is shown in (0: the menu's text colour).
  void SetItemColor(uint32_t id, uint32_t color);
  void RemoveItem(uint32_t id);
  void RemoveFrom(uint32_t index);  // drops items index.. (and their sub-menus stay)
  TMenuItem* FindItem(uint32_t id);  // also in sub-menus
  BOOLEAN IsEnabled(uint32_t id);
  BOOLEAN IsChecked(uint32_t id);
  // The command of a shortcut key code, 0 when none (also searches sub-menus).
  uint32_t FindShortcut(uint32_t keyCode);
};

class CPopUpMenu : public CAbstractMenu {
 public:
  CPopUpMenu();
  void InitItems();  // binds the shortcuts; call after filling
  // Shows the menu at a point of the screen and waits; returns the chosen
  // command (0: none). The command is also sent to target when one is set.
  uint32_t PopUp(int32_t screenX, int32_t screenY, CEventHandler* target);
};

class CMenuBar : public CAbstractMenu {
 public:
  CMenuBar();
};

// Parses a shortcut text ("Ctrl+Shift+S", "F3", "Del", "Shift+Tab") into a key code.
uint32_t ParseShortcut(const char* text);

void Init_();

// A view the caller made with new and still holds: it leaves its owner, is done
// and deleted, and the pointer becomes null; nothing for null.
template <class T>
void Release(T*& v) {
  if (!v) return;
  if (v->owner) v->owner->Forget(v);
  v->Done();
  delete v;
  v = nullptr;
}

}  // namespace view
