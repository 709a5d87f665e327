// Core internals shared by the core's files. Qt-free.
#pragma once

#include <cstdint>

#include "views/vcore.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"

namespace vcorei {

// Event delivery.
// Hands the event to h, then (commands) up the owner chain to its window.
BOOLEAN SendUp(view::CEventHandler* h, vcore::TEvent* e);
BOOLEAN WaitForInput(view::CEventHandler* h, vcore::TEvent* e);
void ForgetWaiter(view::CEventHandler* h);
// Focus chain of a window, deepest first, then upwards; true when stopped.
BOOLEAN RouteToFocus(vwin::CWindow* window, vcore::TEvent* e);
view::CView* FocusOf(view::CNodeView* root);

// Selection.
void SelectPath(view::CView* v);
// A top-level window came on the screen: it takes the focus unless disabled.
void TopWindowShown(vwin::CWindow* w);
// The active window went: the most recently active one left takes the focus.
void SelectPreviousWindow(view::CNodeView* background);

// Geometry.
vwin::CWindow* TopWindowOf(const view::CView* v);  // the window with the screen peer
vcom::TPoint CanvasPos(const view::CView* v);      // v's (0,0) on its top canvas
// v's rectangle on the canvas clipped by all owners; false when nothing is left.
BOOLEAN VisibleCanvasRect(const view::CView* v, vcom::CRect* out);

// Painting.
void InvalidateViewRect(view::CView* v, const vcom::CRect& r);
void ShiftViewPixels(view::CView* v, int32_t dx, int32_t dy);
void PaintOne(view::CView* v, vgr::CDeviceContext* dc);  // the view itself, no children
vgr::CDeviceContext* InitViewDC(view::CView* v, const vcom::CRect& r);
void DoneViewDC(view::CView* v);
// Sets origin and clip of dc for v (clip in window terms r, canvas coords).
BOOLEAN PrepareDC(vgr::CDeviceContext* dc, view::CView* v, const vcom::CRect& canvasClip);

// Mouse capture.
void SetCapture(view::CView* v);
void ReleaseCapture(view::CView* v);
view::CView* Captured();

// Modal runs.
uint32_t ModalLoop(view::CView* v);
uint32_t RunModal(view::CView* v, uint32_t mode);
void EndModal(view::CView* v, uint32_t answer);

// Tree changes.
void ChildRegistered(view::CNodeView* node, view::CView* child);
void ChildForgotten(view::CNodeView* node, view::CView* child);
void ForgetView(view::CView* v);
// The plug-in renderer's context kept for a view goes with the view.
void DropPluginDC(view::CEventHandler* v);
BOOLEAN CopyViewPixels(view::CView* v, const uint32_t* pixels, int32_t width, int32_t height,
                       int32_t stride);  // a view goes away: capture, waiter, focus

// The window whose message window is hwnd.
vwin::CWindow* WindowOfHandle(HWND hwnd);
// Every window (top-level and layers) repaints.
void InvalidateAllWindows();
// Counts the looks set up (CustomizeViewsLook): what the platform draws by
// itself (the menu bars) follows the look when the count moved on.
extern uint32_t LookStamp;

extern BOOLEAN gFollowingWindowSystem;
// The last top-level window, not a modal one, that the window system made
// active: the owner of a modal run while no window is active.
extern vwin::CWindow* lastActiveWindow;
// Shrinks a top-level window larger than the usable area of its screen to
// it, scrolling its interior, and moves it inside.
void FitOnScreen(vwin::CWindow* w);

// Last key code made from window-system input (tests).
extern uint32_t LastKeyCode;

}  // namespace vcorei

namespace vgr {
void BuildGContexts();
}

namespace vstock {
// Repaints the stock pictures in place for the current look.
void RepaintForLook();
}  // namespace vstock
