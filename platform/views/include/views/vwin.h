// Windows of the views framework: top-level windows and layer windows inside
// another view's interior, with menu bar, tool box and status bar.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "views/view.h"
#include "win/base.h"

namespace vwin {

// Window style bits (CWindow::style). A window registered with the background
// object is a top-level window; one registered in another view is a layer window
// drawn inside that view, with a frame the layer draws.
constexpr uint32_t wsCaption = 0x1;
constexpr uint32_t wsCloseBox = 0x2;
constexpr uint32_t wsSizeable = 0x4;
constexpr uint32_t wsMaximizeBox = 0x8;
constexpr uint32_t wsMinimizeBox = 0x10;
constexpr uint32_t wsStayInFront = 0x20;   // in front of its owner window
constexpr uint32_t wsToolCaption = 0x40;   // small caption
constexpr uint32_t wsClientEdge = 0x80;    // sunken edge around the interior
constexpr uint32_t wsKeepOnScreen = 0x100;
constexpr uint32_t wsCentered = 0x200;     // first shown centred on its owner
constexpr uint32_t wsOwned = 0x800;        // owned by the main window
constexpr uint32_t wsAcceptFiles = 0x1000;
constexpr uint32_t wsMainWindow = 0x80000000u;  // the application frame

// Window flags (CWindow::winFlags).
constexpr uint32_t wfCreated = 0x1;
constexpr uint32_t wfInteriorMade = 0x2;
constexpr uint32_t wfModal = 0x4;
constexpr uint32_t wfClosing = 0x8;
constexpr uint32_t wfSelected = 0x10;  // the active window
constexpr uint32_t wfLayer = 0x20;     // inside another view
constexpr uint32_t wfFitted = 0x40;    // its controls were fitted to their texts

// Layer frame metrics (pixels): what AdjustWindowRectEx answers for layers too.
struct TFrameMetrics {
  int32_t border;    // each side
  int32_t caption;   // caption height (wsCaption)
  int32_t toolCaption;
  int32_t menu;      // menu bar height
};
void GetFrameMetrics(uint32_t style, TFrameMetrics* m);

class CWindow : public view::CNodeView {
 public:
  char title[256];
  uint32_t style;     // ws* bits
  uint32_t exStyle;   // passed through to the peer window
  uint32_t winFlags;  // wf* bits
  uint32_t kind;      // user's window kind
  view::CMenuBar* menuBar;
  view::CView* toolBox;
  view::CView* statusBar;
  view::CNodeView* interior;
  view::CScroller* scroller;
  vcom::CRect restoreRect;  // the rectangle before maximising or minimising
  vgr::TIcon* bigIcon;
  vgr::TIcon* smallIcon;
  void* tabFactory;
  uint32_t modalAnswer;
  void* peer;         // the GUI backend's window object
  int32_t minTrackWidth;
  int32_t minTrackHeight;
  // A top-level window shown in front of its owner window (not modal); the
  // owner of the modal windows it runs.
  CWindow* ownerWindow;

  CWindow();
  // Done destroys the window and frees the object: make windows with new.
  // r: the window rectangle (frame included); title NUL-terminated (255 used).
  void Init(const vcom::CRect& r, uint32_t style, const char* title,
            view::CMenuBar* menu = nullptr, view::CView* toolBox = nullptr,
            view::CView* statusBar = nullptr, void* tabFactory = nullptr);
  void InitScroller(int32_t contentWidth, int32_t contentHeight, BOOLEAN hBar, BOOLEAN vBar);

  // Creates the screen window (top-level) or the layer, and the message window.
  BOOLEAN CreatePeerWindow() override;
  void DeletePeerWindow() override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void NewRect(const vcom::CRect& r) override;
  void SetVisible(BOOLEAN visible) override;
  void Show() override;
  void Hide() override;
  void Select() override;
  void SetSelect(BOOLEAN selected) override;
  void Paint(vgr::CDeviceContext* dc) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  vcom::CRect GetInterior() const override;
  void InvalidateRect(const vcom::CRect& r) override;
  uint32_t Exec() override;
  // Views go into the interior (when there is one); friends and the interior
  // itself stay children of the window.
  void Register(view::CView* child) override;
  void RegisterFirst(view::CView* child) override;

  virtual void CreateInterior();
  virtual void GetPeerWindowStyle(uint32_t* style, uint32_t* exStyle);
  virtual void Maximize();
  virtual void Minimize();
  virtual void Restore();
  virtual void SetWinTitle(uint32_t length, const char* text);
  virtual void SetWinIcon(vgr::TIcon* big, vgr::TIcon* small);
  virtual void Close();  // asks CanClose, then Done
  virtual void LayoutFriends();  // places menu bar, tool box, status bar, interior

  BOOLEAN IsMaximized() const;
  BOOLEAN IsMinimized() const;
  BOOLEAN IsLayer() const;
  void SetMinSize(int32_t width, int32_t height);
  void SetOwnerWindow(CWindow* owner);
  // A top-level window larger than the usable area of its screen shrinks to
  // it (the interior of one that is not sizeable scrolls); any that lies
  // partly outside moves inside it.
  void FitIntoScreen();
  void SetMenuBar(view::CMenuBar* menu);
  void SetToolBox(view::CView* box);
  void SetStatusBar(view::CView* bar);
  // The interior rectangle as a client rectangle in window coordinates.
  vcom::CRect GetClientRect() const;
  // Layer windows inside this window's interior.
  // Arranges the layer windows of the interior (minimised ones stay put).
  void Cascade();
  void Tile(BOOLEAN vertical);  // vertical: side by side
  uint32_t LayerCount() const;
  CWindow* LayerAt(uint32_t index) const;
  void AdjustRectToSystemDPI();
  // Grows the controls whose texts do not fit in this system's fonts, and the
  // window around them (done once, when first shown).
  void FitControls();
  // Init with the size of the client area: the frame (and the menu bar) are
  // added around it.
  void InitClient(const vcom::CRect& client, uint32_t style, const char* title,
                  view::CMenuBar* menu = nullptr);
};

// A dialog with OK (4) and Cancel (5): Exec runs until one of them.
class COKCancelDialog : public CWindow {
 public:
  view::CView* okButton;
  view::CView* cancelButton;
  COKCancelDialog();
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
};

// The top-level window that holds the view (null when it is in none).
CWindow* TopWindowOf(const view::CView* v);
// A command as if chosen from the window's menu: it goes to the focus first.
void ChooseCommand(CWindow* window, uint32_t id);

// "prefix name - file" with "*" when modified; returns the length (at most high).
uint32_t CreateTitleString(uint32_t high, char* title, const char* prefix, const char* name,
                           const char* fileName, BOOLEAN modified);
// Shortens a path to at most length characters with "..." in the middle,
// keeping the file name; returns the new length.
uint32_t CompressPathToLength(char* path, uint32_t length);

CWindow* MainWindow();  // the window with wsMainWindow, null when none

void Init_();

}  // namespace vwin
