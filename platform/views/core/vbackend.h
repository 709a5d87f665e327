// What the core needs from the GUI backend (implemented under qt/). Qt-free.
#pragma once

#include <cstdint>

#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"

namespace vback {

// Application and loop.
BOOLEAN EnsureApp();  // creates the application object when none exists
BOOLEAN IsGuiThread();
// Processes window-system events and the message queue once; with wait, blocks
// until something arrives (or ms passed when ms is not INFINITE). False when the
// application is quitting.
BOOLEAN ProcessOnce(BOOLEAN wait, uint32_t ms);
void Wake();  // from any thread: makes ProcessOnce return
void RequestQuit();
BOOLEAN Quitting();

// Top-level windows.
void* CreateTopWindow(vwin::CWindow* window);
void DestroyTopWindow(void* peer);
void ShowTopWindow(void* peer, BOOLEAN visible);
void SetTopWindowGeometry(void* peer, const vcom::CRect& client);  // screen coords of the canvas
void SetTopWindowTitle(void* peer, const char* title);
void SetTopWindowIcon(void* peer, const vgr::TIcon* icon);
void SetTopWindowState(void* peer, uint32_t state);  // vsMaximized / vsMinimized / 0
void SetTopWindowMinSize(void* peer, int32_t w, int32_t h);
void SetTopWindowEnabled(void* peer, BOOLEAN enabled);
void SetTopWindowOpacity(void* peer, double opacity);
void ActivateTopWindow(void* peer);
// A modal window of owner: a dialog the desktop keeps above the owner (owner may be null).
void SetTopWindowOwner(void* peer, void* ownerPeer);
// A window the desktop keeps in front of its owner window, without modality.
void SetTopWindowTransient(void* peer, void* ownerPeer);
void UpdateTopWindowMenu(void* peer, view::CMenuBar* menu);
int32_t MenuBarHeight(void* peer);  // 0 without a menu bar
// Views must repaint this canvas rectangle.
void InvalidateTop(void* peer, const vcom::CRect& r);
// The canvas image changed here (direct drawing); only copy it out.
void FlushTop(void* peer, const vcom::CRect& r);
// Moves canvas pixels in r by (dx, dy).
void ScrollTop(void* peer, const vcom::CRect& r, int32_t dx, int32_t dy);
// A device context drawing straight into the canvas image, clipped to r.
vgr::CDeviceContext* CanvasDC(void* peer);
void CaptureMouse(void* peer, BOOLEAN on);
void SetCursorShape(uint32_t cursor);
vcom::TPoint CanvasToScreen(void* peer, vcom::TPoint p);
vcom::TPoint ScreenToCanvas(void* peer, vcom::TPoint p);

// Menus.
uint32_t PopUpMenu(view::CPopUpMenu* menu, int32_t x, int32_t y);

// Renderer and fonts.
vgr::CDeviceContext* CreateRasterDC();
vgr::CDeviceContext* CreateMemoryDC(int32_t width, int32_t height, const uint32_t** bits);
BOOLEAN MakeFont(vfont::TFont* font);  // fills metrics and backend
void FreeFont(vfont::TFont* font);
int32_t TextWidth(vfont::TFont* font, uint32_t count, const char* text);
int32_t CharWidth(vfont::TFont* font, uint32_t character);
int32_t ParagraphHeight(vfont::TFont* font, int32_t width, uint32_t count, const char* text);
BOOLEAN DecodePng(const unsigned char* data, uint32_t size, int32_t* w, int32_t* h,
                  uint32_t** pixels);  // pixels from Storage

// Screen.
void ScreenInfo(int32_t* width, int32_t* height, int32_t* dpiX, int32_t* dpiY, uint32_t* colors);
BOOLEAN MonitorRect(int32_t x, int32_t y, vcom::CRect* r);
uint32_t MonitorCount();
void SetMouseClip(int32_t x, int32_t y, int32_t w, int32_t h);


// The GUI backend registers its functions here when its library is loaded;
// without one the core runs headless (no windows, estimated text metrics).
struct TBackend {
  BOOLEAN (*EnsureApp)();
  BOOLEAN (*IsGuiThread)();
  BOOLEAN (*ProcessOnce)(BOOLEAN wait, uint32_t ms);
  void (*Wake)();
  void (*RequestQuit)();
  BOOLEAN (*Quitting)();
  void* (*CreateTopWindow)(vwin::CWindow* window);
  void (*DestroyTopWindow)(void* peer);
  void (*ShowTopWindow)(void* peer, BOOLEAN visible);
  void (*SetTopWindowGeometry)(void* peer, const vcom::CRect& client);
  void (*SetTopWindowTitle)(void* peer, const char* title);
  void (*SetTopWindowIcon)(void* peer, const vgr::TIcon* icon);
  void (*SetTopWindowState)(void* peer, uint32_t state);
  void (*SetTopWindowMinSize)(void* peer, int32_t w, int32_t h);
  void (*SetTopWindowEnabled)(void* peer, BOOLEAN enabled);
  void (*SetTopWindowOpacity)(void* peer, double opacity);
  void (*ActivateTopWindow)(void* peer);
  void (*UpdateTopWindowMenu)(void* peer, view::CMenuBar* menu);
  int32_t (*MenuBarHeight)(void* peer);
  void (*InvalidateTop)(void* peer, const vcom::CRect& r);
  void (*FlushTop)(void* peer, const vcom::CRect& r);
  void (*ScrollTop)(void* peer, const vcom::CRect& r, int32_t dx, int32_t dy);
  vgr::CDeviceContext* (*CanvasDC)(void* peer);
  void (*CaptureMouse)(void* peer, BOOLEAN on);
  void (*SetCursorShape)(uint32_t cursor);
  vcom::TPoint (*CanvasToScreen)(void* peer, vcom::TPoint p);
  vcom::TPoint (*ScreenToCanvas)(void* peer, vcom::TPoint p);
  uint32_t (*PopUpMenu)(view::CPopUpMenu* menu, int32_t x, int32_t y);
  vgr::CDeviceContext* (*CreateRasterDC)();
  vgr::CDeviceContext* (*CreateMemoryDC)(int32_t width, int32_t height, const uint32_t** bits);
  BOOLEAN (*MakeFont)(vfont::TFont* font);
  void (*FreeFont)(vfont::TFont* font);
  int32_t (*TextWidth)(vfont::TFont* font, uint32_t count, const char* text);
  int32_t (*CharWidth)(vfont::TFont* font, uint32_t character);
  int32_t (*ParagraphHeight)(vfont::TFont* font, int32_t width, uint32_t count, const char* text);
  BOOLEAN (*DecodePng)(const unsigned char* data, uint32_t size, int32_t* w, int32_t* h, uint32_t** pixels);
  void (*ScreenInfo)(int32_t* width, int32_t* height, int32_t* dpiX, int32_t* dpiY, uint32_t* colors);
  BOOLEAN (*MonitorRect)(int32_t x, int32_t y, vcom::CRect* r);
  uint32_t (*MonitorCount)();
  void (*SetMouseClip)(int32_t x, int32_t y, int32_t w, int32_t h);
  void (*InstallHooks)();  // the Windows layer's hooks the GUI serves
  void (*SetTopWindowOwner)(void* peer, void* ownerPeer);
  void (*SetTopWindowTransient)(void* peer, void* ownerPeer);
};
void SetBackend(const TBackend* backend);
const TBackend* Backend();  // null when headless

// Scripted answers of the test driver, which sets the hook when it is loaded:
// kind 1 message box, 2 open, 3 save, 4 folder, 5 font, 6 colour; -1 when the
// request is not scripted (or no driver is there).
struct TScriptRequest {
  uint32_t kind;
  const char* title;
  const char* text;
  uint32_t buttons;
  char* resultText;
  uint32_t resultHigh;
};
typedef int32_t (*TScriptHook)(TScriptRequest* request);
void SetScriptHook(TScriptHook hook);
int32_t AskScript(TScriptRequest* request);

}  // namespace vback

// Core entry points the backend calls.
namespace vcorei {

// A window's canvas needs painting in r (canvas coordinates) into dc.
void PaintTopWindow(vwin::CWindow* window, vgr::CDeviceContext* dc, const vcom::CRect& r);
// Input of a top-level window, in canvas coordinates.
void DeliverInput(vwin::CWindow* window, vcore::TEvent* event);
// The window system resized or moved a top-level window (canvas in screen coords).
void TopWindowGeometryChanged(vwin::CWindow* window, const vcom::CRect& canvas);
void TopWindowStateChanged(vwin::CWindow* window, uint32_t state);
void TopWindowActivated(vwin::CWindow* window, BOOLEAN active);
void TopWindowCloseRequest(vwin::CWindow* window);
// A native menu item was chosen.
void MenuCommand(vwin::CWindow* window, uint32_t id);
// Canvas origin inside the window rectangle (frame, caption, menu).
vcom::TPoint CanvasOrigin(vwin::CWindow* window);

// Hooks of the Windows layer served by the GUI (message boxes).
void InstallHooks();

// Message-model hook: run by the backend on the GUI thread.
void ServeQueue();
BOOLEAN MsgWaitActive();

}  // namespace vcorei
