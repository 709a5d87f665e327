// Core services of the views framework: event records, key codes, screen metrics,
// system colours and look, the diagnostic output channel, the event queue and the clock.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "win/base.h"

namespace view {
class CEventHandler;
}

namespace vcore {

// Event types. Any type with a bit of evCommandMask counts as a command.
constexpr uint32_t evKey = 0x1;           // key pressed
constexpr uint32_t evKeyRepeat = 0x4;     // key repeated while held
constexpr uint32_t evKeyMask = 0x5;
constexpr uint32_t evButtonDown = 16;
constexpr uint32_t evButtonUp = 32;
constexpr uint32_t evMouseMoveOut = 64;   // move outside the view (capture)
constexpr uint32_t evMouseMove = 128;     // move over the view
constexpr uint32_t evMouseMask = 16 | 32 | 64 | 128;
constexpr uint32_t evWheel = 1024;
constexpr uint32_t evDrop = 0x800;
constexpr uint32_t evCommand = 0x1000;
constexpr uint32_t evRequest = 0x2000;
constexpr uint32_t evCommandMask = 0x3000;
constexpr uint32_t evNotification = 0x4000;
constexpr uint32_t evTimer = 0x8000;       // framework timer (RegisterTimer)
constexpr uint32_t evViewTimer = 0x20000;  // view timer by id (RegisterTimerId)

// Drop kinds.
constexpr uint32_t dropFiles = 1;  // data: list of NUL-terminated names, ending with an empty one
constexpr uint32_t dropText = 4;   // data: NUL-terminated UTF-8 text

// Key codes: modifiers * 65536 + virtual key * 256 + character.
constexpr uint32_t kShift = 0x10000;
constexpr uint32_t kCtrl = 0x20000;
constexpr uint32_t kExtended = 0x40000;  // dedicated navigation keys
constexpr uint32_t kExtendSelect = 0x80000;
constexpr uint32_t kAlt = 0x100000;
constexpr uint32_t KeyCode(uint32_t modifiers, uint32_t vk, uint32_t ch) {
  return modifiers | ((vk & 0xFF) << 8) | (ch & 0xFF);
}

// Mouse button bits of TEvent::button.
constexpr uint8_t mbLeft = 0x1;
constexpr uint8_t mbRight = 0x2;
constexpr uint8_t mbMiddle = 0x4;

// The event record. For mouse, wheel and drop events code is x and y is y, in
// the coordinates of the view that receives it.
struct TEvent {
  uint32_t type;
  uint32_t code;
  int32_t y;
  union {
    struct {
      uint8_t button;  // held or changed buttons
      uint8_t click;   // 1 for a double click
      uint8_t keyFlags;
      uint8_t reserved;
    };
    uint32_t kind;  // drop kind
  };
  void* data;
  intptr_t data2;   // second data word
  int16_t delta;    // wheel delta, positive away from the user
  uint8_t stopped;  // set by StopEvent
  uint8_t queued;
  uint32_t time;    // GetTimeMS when made
  view::CEventHandler* target;  // queued events: the receiver, null for the background
  view::CEventHandler* origin;  // the first receiver of its route (set by the framework)
};

// The program's name ("tavo", "editor", "filtcfg"): its application name and
// window class on the desktop. Set it first in main, before anything starts
// the views; names longer than 63 bytes are refused (false).
BOOLEAN SetApplicationName(const char* name);
const char* GetApplicationName();

void ClearEvent(TEvent* e);
void InitEvent(TEvent* e, uint32_t type, uint32_t code, void* data);
// True when the event's route started at h or at a view under h: h has seen it.
// A window that hands commands on to one of its views asks this first.
BOOLEAN RoutedThrough(const TEvent* e, const view::CEventHandler* h);

// Queues {type, code, data} for later delivery on the GUI thread (to the
// background object, which offers it to the views). From any thread.
BOOLEAN CreateEventA(uint32_t type, uint32_t code, void* data);
// Queues a full record for target (null: background).
BOOLEAN QueueEvent(const TEvent* e, view::CEventHandler* target);
// Drops queued events for target (a handler being destroyed).
void ForgetQueuedEvents(view::CEventHandler* target);
// Delivers queued events; returns how many (GUI thread).
uint32_t DeliverQueuedEvents();
uint32_t QueuedEventCount();

// Screen parameters (InitScreenParams).
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;
extern int32_t ScreenHDPI;
extern int32_t ScreenVDPI;
extern uint32_t ScreenColors;  // number of colours the screen shows
extern int32_t HeightOfFrame;  // shaded frame thickness
extern int32_t HeightOfButton;
extern int32_t HeightOfMenu;
extern int32_t HeightOfCaption;
extern int32_t ScrollBarSize;
extern uint32_t CursorBlinkDelay;  // ms
extern uint32_t DoubleClickTime;   // ms

// System colours (0x00BBGGRR) by the Windows colour index, 0..30. Light and dark
// looks have their own tables; InitScreenParams fills these from the current look.
constexpr uint32_t WindowsColorCount = 31;
extern uint32_t WindowsColor[WindowsColorCount];
extern BOOLEAN LightMode;  // true: light look (default)

void InitScreenParams();
// Rebuilds the framework's graphics contexts from the colours and fonts.
void CustomizeViewsLook();

// The framework's registry root text below HKEY_CURRENT_USER.
extern char RegistryIniRoot[64];

// Application instance handed in by the program.
void SetAppHandle(HINSTANCE instance);
HINSTANCE GetAppHandle();

// Confines the mouse to a screen rectangle (x, y, w, h); w or h 0 releases it.
void SetMouseRange(int32_t x, int32_t y, int32_t w, int32_t h);

// Milliseconds of a monotonic clock.
uint32_t GetTimeMS();
// Local time as "hh:mm:ss"; returns the length written (at most high characters).
uint32_t GetTimeStr(uint32_t high, char* text);

// Diagnostic output channel: standard error, plus an optional sink (tests).
void Output(const char* text);
void OutputStr(const char* label, const char* text);
void OutputInt(const char* label, int64_t value);
void OutputCard(const char* label, uint64_t value);
typedef void (*TOutputSink)(void* context, const char* line);
void SetOutputSink(TOutputSink sink, void* context);

void Init_();

}  // namespace vcore
