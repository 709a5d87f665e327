// Test driving of the views framework: synthetic input, pumping, finding views,
// scripted answers for message boxes and file dialogs, timers and captures.
// Qt-free; works headless (QT_QPA_PLATFORM=offscreen).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "views/view.h"
#include "views/vwin.h"

namespace vtool {
class CToolBox;
}

namespace vtest {

// Creates the application object once (headless when no display is set).
void InitApp(int* argc, char** argv);
BOOLEAN AppReady();

// Handles everything pending until nothing is left or ms milliseconds passed
// (0: one round). Returns the number of rounds that did work.
uint32_t PumpUntilIdle(uint32_t maxMs = 2000);
// Pumps for at least ms milliseconds (timers fire).
void PumpFor(uint32_t ms);
// Pumps until pred(context) is true or ms passed; returns pred's last value.
BOOLEAN PumpUntil(BOOLEAN (*pred)(void* context), void* context, uint32_t ms);

// Input through the window system, as the user would give it. Points are in the
// view's coordinates; the event goes to the view's window.
// vk: Windows virtual key; modifiers: vcore::kShift | kCtrl | kAlt; ch: the text
// character (0: derived from vk and Shift).
void Key(view::CView* view, uint32_t vk, uint32_t modifiers = 0, uint32_t ch = 0);
// Click, DoubleClick and Drag queue what follows the press (moves, the release)
// before delivering it, so a view that tracks the mouse in a nested loop until
// the button goes up finds them there; all of it is delivered when they return.
void Click(view::CView* view, int32_t x, int32_t y, uint8_t button = 1);
void DoubleClick(view::CView* view, int32_t x, int32_t y, uint8_t button = 1);
// Clicks the index-th button of the tool box (counted as drawn, from the left)
// where it is drawn; false when the box shows no such button.
bool ClickToolButton(vtool::CToolBox* box, uint32_t index);
// A click with keys held (vcore::kShift | kCtrl | kAlt).
void ClickWith(view::CView* view, int32_t x, int32_t y, uint32_t modifiers, uint8_t button = 1);
// Press at (x0, y0), steps moves with the button held ending at (x1, y1), release.
void Drag(view::CView* view, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t button = 1,
          uint32_t steps = 4);
// Single events, delivered at once (a press that tracks the mouse needs Click or Drag).
void MouseDown(view::CView* view, int32_t x, int32_t y, uint8_t button = 1);
void MouseUp(view::CView* view, int32_t x, int32_t y, uint8_t button = 1);
void MouseMove(view::CView* view, int32_t x, int32_t y, uint8_t buttons = 0);
void Wheel(view::CView* view, int32_t x, int32_t y, int32_t delta);
// Files (NUL-separated list of paths) or a text dropped at (x, y).
void DropFiles(view::CView* view, int32_t x, int32_t y, uint32_t count, const char* const* paths);
void DropText(view::CView* view, int32_t x, int32_t y, const char* text);
// The last key code the framework made from a Key call (for checking translation).
uint32_t LastKeyCode();
// A key typed with no view chosen: it goes where the window system sends keys
// (the focused widget of the active window). False when no window has the focus.
BOOLEAN KeyToFocus(uint32_t vk, uint32_t modifiers = 0, uint32_t ch = 0);
// The window the window system gives the keyboard to; null when none.
vwin::CWindow* FocusWindow();
// Focus comes from the window system, which may take a moment: pumps until
// window has it or ms passed, and returns the window that has it then.
vwin::CWindow* WaitForFocus(vwin::CWindow* window, uint32_t ms = 2000);
// The close box of the window's frame, as the window manager reports it.
void CloseBox(vwin::CWindow* window);

// Finding and reading views.
uint32_t TopWindowCount();
vwin::CWindow* TopWindow(uint32_t index);
vwin::CWindow* FindWindowByTitle(const char* title);
view::CView* FindViewAt(vwin::CWindow* window, int32_t x, int32_t y);  // client coords
view::CView* SelectedView(vwin::CWindow* window);  // deepest selected view
BOOLEAN IsShown(vwin::CWindow* window);  // on the screen
// The window the desktop keeps this one in front of (WM_TRANSIENT_FOR); null when none.
vwin::CWindow* TransientOwner(vwin::CWindow* window);
// The native menu bar's titles and a menu's item texts, as shown.
uint32_t MenuBarTitles(vwin::CWindow* window, uint32_t high, char* out);  // '|' separated
// Triggers a menu command as if chosen.
BOOLEAN ChooseMenuCommand(vwin::CWindow* window, uint32_t id);

// Pop-up menus and drop-down lists wait in a loop of their own. While a menu
// script is set it is called once each such menu is shown, with the menu open;
// it may read and capture the menu, and its answer is the item clicked (1-based
// as listed, lines not counted) or 0: the menu is closed with Escape.
typedef uint32_t (*TMenuScript)(void* context);
void SetMenuScript(TMenuScript script, void* context);
// The menu open now (inside a menu script): its items as listed, where an item
// is drawn in CaptureOpenMenu's image, and the image of the menu as shown.
uint32_t OpenMenuItemCount();
std::string OpenMenuItemText(uint32_t index);
vcom::CRect OpenMenuItemRect(uint32_t index);
BOOLEAN CaptureOpenMenu(const char* pngPath);
// Moves the pointer over the open menu's item (it shows highlighted).
void PointOpenMenuItem(uint32_t index);

// Scripted answers. Dialogs ask the hook before showing anything; an answer of
// -1 means "not scripted" (the real dialog opens). kind: 1 message box (answer is
// the button code 4 OK, 5 Cancel, 6 Yes, 7 No, 8 No for all); 2 open file, 3 save file,
// 4 folder, 5 font, 6 colour (answer 1 with text = the path, or 0 cancelled).
struct TDialogRequest {
  uint32_t kind;
  const char* title;
  const char* text;     // message text or initial path
  uint32_t buttons;     // message box button set
  char* resultText;     // dialogs: buffer for the answer
  uint32_t resultHigh;
};
typedef int32_t (*TDialogScript)(void* context, TDialogRequest* request);
void SetDialogScript(TDialogScript script, void* context);
// The hook the dialogs consult; -1 when none is set.
int32_t AskDialogScript(TDialogRequest* request);
// Simple queue form: answers are taken in order; texts for file dialogs.
void QueueAnswer(uint32_t kind, int32_t answer, const char* text = nullptr);
void ClearAnswers();
uint32_t PendingAnswers();
// What the last scripted dialog was asked.
uint32_t LastDialogKind();
const char* LastDialogText();

// Timers.
uint32_t TimerCount();
BOOLEAN HasTimer(view::CEventHandler* handler, uint32_t type, uint32_t id);

// Layout check of a window as shown: sibling controls that overlap, views
// their owner cuts off, texts wider (or taller) than their control at the
// current font, and what TextFitReport finds. One line per fault; empty when
// the layout is sound.
std::string LayoutReport(vwin::CWindow* window);
// The texts the user must read whole: edit boxes narrower than their text
// (count boxes than the widest value of their range) and a title wider than
// its window's caption (a path or a device's name in it counts as an ellipsis).
std::string TextFitReport(vwin::CWindow* window);

// Captures the window (frame, menu bar, client) to a PNG file; false on failure.
BOOLEAN CaptureWindow(vwin::CWindow* window, const char* pngPath);
// The colour at a client point of the window's last painted image (0x00BBGGRR),
// 0xFFFFFFFF outside.
uint32_t PixelAt(vwin::CWindow* window, int32_t x, int32_t y);
// The same in device pixels of the image (logical point times the ratio).
uint32_t DevicePixelAt(vwin::CWindow* window, int32_t x, int32_t y);
// Device pixels per logical pixel of the window's image.
double DevicePixelRatio(vwin::CWindow* window);
// Where the view's (0, 0) lies in its window's client area (PixelAt's points).
vcom::TPoint ViewOrigin(const view::CView* view);
// Paints done so far and the logical pixels they covered (repaint checks).
void PaintStats(vwin::CWindow* window, uint32_t* rounds, uint64_t* area);
// The same on a captured PNG (image coordinates).
uint32_t PngPixel(const char* pngPath, int32_t x, int32_t y, int32_t* width, int32_t* height);
// The stock mouse pointer the window's client shows (the first number of
// its shape; 0 for the arrow).
uint32_t PointerShown(vwin::CWindow* window);
// How often since the last ClearPointerLog the stock pointer was set to
// pointer while window was open (null: any window), so a pointer that a short
// job showed is seen after the job.
uint32_t PointerSetOver(uint32_t pointer, vwin::CWindow* window);
// The windows open when the pointer was last set to pointer (none: empty).
std::vector<vwin::CWindow*> WindowsAtPointer(uint32_t pointer);
void ClearPointerLog();
// Where the client area lies in captures (offset of client (0,0)).
vcom::TPoint ClientOffsetInCapture(vwin::CWindow* window);

}  // namespace vtest
