// Core services: the event queue, screen parameters, colours and look, output.
#include "views/vcore.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "basetools/vcom.h"
#include "vbackend.h"
#include "vinternal.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/view.h"
#include "win/wingeom.h"

namespace vcore {

// Starting values that hold until InitScreenParams runs. A width, height or colour count the
// backend does not report leaves the value here in force.
int32_t ScreenWidth = 1024;
int32_t ScreenHeight = 768;
int32_t ScreenHDPI = 96;
int32_t ScreenVDPI = 96;
uint32_t ScreenColors = 1u << 24;
int32_t HeightOfFrame = 2;
int32_t HeightOfButton = 22;
int32_t HeightOfMenu = 20;
int32_t HeightOfCaption = 22;
int32_t ScrollBarSize = 16;
uint32_t CursorBlinkDelay = 530;
uint32_t DoubleClickTime = 500;
// InitScreenParams overwrites the whole array from kLight or kDark, so a change of LightMode shows
// here once that has run again.
uint32_t WindowsColor[WindowsColorCount];
BOOLEAN LightMode = 1;
char RegistryIniRoot[64] = "Software\\Quorvane Zuvuzozavov\\TAVO";

namespace {

// Packs red into the low byte: C(0, 120, 215) gives 0x00D77800.
#define C(r, g, b) (static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16))
// By Windows colour index.
const uint32_t kLight[WindowsColorCount] = {
    C(200, 200, 200), C(0, 78, 152),    C(153, 180, 209), C(191, 205, 219),  // 0-3
    C(240, 240, 240), C(255, 255, 255), C(100, 100, 100), C(0, 0, 0),        // 4-7
    C(0, 0, 0),       C(0, 0, 0),       C(180, 180, 180), C(244, 247, 252),  // 8-11
    C(171, 171, 171), C(0, 120, 215),   C(255, 255, 255), C(240, 240, 240),  // 12-15
    C(160, 160, 160), C(109, 109, 109), C(0, 0, 0),       C(0, 0, 0),        // 16-19
    C(255, 255, 255), C(105, 105, 105), C(227, 227, 227), C(0, 0, 0),        // 20-23
    C(255, 255, 225), C(0, 0, 0),       C(0, 102, 204),   C(185, 209, 234),  // 24-27
    C(215, 228, 242), C(0, 120, 215),   C(240, 240, 240)};                   // 28-30
// Must keep the order and length of kLight, since one memcpy takes either table.
const uint32_t kDark[WindowsColorCount] = {
    C(60, 60, 60),    C(20, 20, 20),    C(45, 60, 85),    C(50, 50, 55),     // 0-3
    C(43, 43, 43),    C(30, 30, 30),    C(90, 90, 90),    C(230, 230, 230),  // 4-7
    C(230, 230, 230), C(240, 240, 240), C(70, 70, 70),    C(50, 50, 50),     // 8-11
    C(35, 35, 35),    C(38, 79, 120),   C(255, 255, 255), C(51, 51, 51),     // 12-15
    C(25, 25, 25),    C(130, 130, 130), C(230, 230, 230), C(170, 170, 170),  // 16-19
    C(80, 80, 80),    C(10, 10, 10),    C(65, 65, 65),    C(230, 230, 230),  // 20-23
    C(60, 60, 40),    C(0, 0, 0),       C(90, 160, 240),  C(55, 75, 105),    // 24-27
    C(60, 60, 65),    C(38, 79, 120),   C(43, 43, 43)};                      // 28-30
#undef C

struct TQueued {
  TEvent event;
};

// Guards gQueue only. It is never held while an event is delivered, so a receiver may queue or
// forget events.
std::mutex gQueueLock;
std::deque<TEvent> gQueue;

std::mutex gOutLock;
TOutputSink gSink = nullptr;
void* gSinkContext = nullptr;

HINSTANCE gApp = nullptr;
// Counts the calls of Init_; the first one does the work.
int gInit = 0;

void DpiQuery(int32_t* x, int32_t* y) {
  *x = ScreenHDPI;
  *y = ScreenVDPI;
}

// Answers with the layer's own sizes; -1 means it has no value for the index.
int GeometryMetric(void*, int index) {
  switch (index) {
    case SM_CXSCREEN: return ScreenWidth;
    case SM_CYSCREEN: return ScreenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return ScrollBarSize;
    case SM_CYMENU: return HeightOfMenu;
    case SM_CYCAPTION: return HeightOfCaption;
    default: return -1;
  }
}

int GeometryCaps(void*, int index) {
  switch (index) {
    case HORZRES: return ScreenWidth;
    case VERTRES: return ScreenHeight;
    case LOGPIXELSX: return ScreenHDPI;
    case LOGPIXELSY: return ScreenVDPI;
    // 65536 colours give 16 bits, anything above gives 32, and 256 or fewer give 8.
    case BITSPIXEL: return ScreenColors > 65536 ? 32 : (ScreenColors > 256 ? 16 : 8);
    default: return -1;
  }
}

// Declared ahead because gProvider needs its address; the body is at the end of the file.
void FrameMetrics(void*, DWORD style, DWORD exStyle, LONG* l, LONG* t, LONG* r, LONG* b,
                  LONG* caption, LONG* menu);

WinGeometryProvider gProvider = {nullptr, FrameMetrics, GeometryMetric, GeometryCaps};

// The lock is held while the sink runs, so a sink must not call an Output function or
// SetOutputSink: the mutex is not recursive.
void Emit(const char* line) {
  std::lock_guard<std::mutex> lock(gOutLock);
  fprintf(stderr, "%s\n", line);
  if (gSink) gSink(gSinkContext, line);
}

}  // namespace

namespace {
char gAppName[64] = "tavo";
}

// Refuses a name instead of cutting it: 63 characters fit with the NUL, 64 do not, and after a
// refusal the old name stays.
BOOLEAN SetApplicationName(const char* name) {
  if (!name || !*name || strnlen(name, sizeof gAppName) >= sizeof gAppName) return 0;
  memcpy(gAppName, name, strlen(name) + 1);
  return 1;
}

const char* GetApplicationName() { return gAppName; }

void ClearEvent(TEvent* e) { memset(static_cast<void*>(e), 0, sizeof(*e)); }

// Clearing first leaves target, origin and the queued and stopped marks at zero. The data pointer
// is stored as it is, so what it points to must live until the event is handled.
void InitEvent(TEvent* e, uint32_t type, uint32_t code, void* data) {
  ClearEvent(e);
  e->type = type;
  e->code = code;
  e->data = data;
  e->time = GetTimeMS();
}

// True if h is the origin itself or owns it at any depth. The cast gives null for an origin that
// is not a view, and then only the direct comparison counts.
BOOLEAN RoutedThrough(const TEvent* e, const view::CEventHandler* h) {
  if (!e || !h || !e->origin) return 0;
  if (e->origin == h) return 1;
  for (auto* v = dynamic_cast<const view::CView*>(e->origin); v; v = v->owner)
    if (v == h) return 1;
  return 0;
}

BOOLEAN QueueEvent(const TEvent* e, view::CEventHandler* target) {
  if (!e) return 0;
  {
    std::lock_guard<std::mutex> lock(gQueueLock);
    // The routing marks are reset in the copy, so an event queued again from inside a handler
    // starts a fresh route. The caller's event is not changed.
    TEvent copy = *e;
    copy.target = target;
    copy.queued = 1;
    copy.stopped = 0;
    copy.origin = nullptr;
    gQueue.push_back(copy);
  }
  // Called after the lock is released, so a thread that wakes at once does not wait for it.
  vback::Wake();
  return 1;
}

BOOLEAN CreateEventA(uint32_t type, uint32_t code, void* data) {
  TEvent e;
  InitEvent(&e, type, code, data);
  return QueueEvent(&e, nullptr);
}

// The queue holds plain pointers, so a handler's events have to go before the handler does. A null
// target matches nothing, and events meant for broadcast stay.
void ForgetQueuedEvents(view::CEventHandler* target) {
  std::lock_guard<std::mutex> lock(gQueueLock);
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    if (it->target == target && target) {
      it = gQueue.erase(it);
    } else {
      ++it;
    }
  }
}

uint32_t QueuedEventCount() {
  std::lock_guard<std::mutex> lock(gQueueLock);
  return static_cast<uint32_t>(gQueue.size());
}

uint32_t DeliverQueuedEvents() {
  // Only what is queued now: events queued by receivers wait for the next round.
  uint32_t n;
  {
    std::lock_guard<std::mutex> lock(gQueueLock);
    n = static_cast<uint32_t>(gQueue.size());
  }
  // Counts events taken off the queue, including those dropped because there is neither a target
  // nor a background.
  uint32_t done = 0;
  for (; done < n; ++done) {
    TEvent e;
    {
      std::lock_guard<std::mutex> lock(gQueueLock);
      // A receiver may have forgotten events or run a delivery of its own, leaving fewer than n.
      if (gQueue.empty()) break;
      e = gQueue.front();
      gQueue.pop_front();
    }
    if (e.target) {
      vcorei::SendUp(e.target, &e);
    } else if (view::PBackground) {
      view::PBackground->Broadcast(&e);
    }
  }
  return done;
}

void InitScreenParams() {
  int32_t w = 0, h = 0, dx = 0, dy = 0;
  uint32_t colors = 0;
  vback::ScreenInfo(&w, &h, &dx, &dy, &colors);
  if (w > 0) ScreenWidth = w;
  if (h > 0) ScreenHeight = h;
  ScreenHDPI = dx > 0 ? dx : 96;
  ScreenVDPI = dy > 0 ? dy : 96;
  if (colors) ScreenColors = colors;
  // Sizes are given for 96 dpi and scaled: at 144 dpi the frame becomes 3 and the button height
  // 33.
  HeightOfFrame = MulDiv(2, ScreenHDPI, 96);
  // At a very low dpi, such as 20, the scaled width rounds to 0 and the frame would vanish.
  if (HeightOfFrame < 1) HeightOfFrame = 1;
  HeightOfButton = MulDiv(22, ScreenVDPI, 96);
  HeightOfMenu = MulDiv(20, ScreenVDPI, 96);
  HeightOfCaption = MulDiv(22, ScreenVDPI, 96);
  ScrollBarSize = MulDiv(16, ScreenHDPI, 96);
  memcpy(WindowsColor, LightMode ? kLight : kDark, sizeof(WindowsColor));
  vcom::SetScreenDPIQuery(DpiQuery);
  SetWinGeometryProvider(&gProvider);
}

// Fonts, stock images and contexts are rebuilt before the windows are invalidated, so the repaint
// uses the new look. After a change of LightMode, InitScreenParams goes first because it loads the
// colours.
void CustomizeViewsLook() {
  ++vcorei::LookStamp;
  vfont::InitStockFonts();
  vstock::RepaintForLook();
  vgr::BuildGContexts();
  vcorei::InvalidateAllWindows();
}

void SetAppHandle(HINSTANCE instance) { gApp = instance; }
HINSTANCE GetAppHandle() { return gApp; }

void SetMouseRange(int32_t x, int32_t y, int32_t w, int32_t h) { vback::SetMouseClip(x, y, w, h); }

// Monotonic, so clock changes do not disturb it. The value wraps after about 49.7 days; unsigned
// subtraction of two times still gives the right interval.
uint32_t GetTimeMS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

// high counts characters without the NUL, so text needs high + 1 bytes. A high of 5 turns 14:05:09
// into "14:05" and returns 5.
uint32_t GetTimeStr(uint32_t high, char* text) {
  if (!text) return 0;
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char buf[16];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  size_t n = strlen(buf);
  if (n > high) n = high;
  memcpy(text, buf, n);
  text[n] = 0;
  return static_cast<uint32_t>(n);
}

void Output(const char* text) { Emit(text ? text : ""); }

// Label and text together are cut at 1023 characters.
void OutputStr(const char* label, const char* text) {
  char buf[1024];
  snprintf(buf, sizeof buf, "%s%s", label ? label : "", text ? text : "");
  Emit(buf);
}

void OutputInt(const char* label, int64_t value) {
  char buf[512];
  snprintf(buf, sizeof buf, "%s%lld", label ? label : "", static_cast<long long>(value));
  Emit(buf);
}

// Separate from OutputInt so that values above the signed range print correctly: the largest would
// come out there as -1.
void OutputCard(const char* label, uint64_t value) {
  char buf[512];
  snprintf(buf, sizeof buf, "%s%llu", label ? label : "", static_cast<unsigned long long>(value));
  Emit(buf);
}

// Sink and context change under one lock, so no line reaches the new sink with the old context.
void SetOutputSink(TOutputSink sink, void* context) {
  std::lock_guard<std::mutex> lock(gOutLock);
  gSink = sink;
  gSinkContext = context;
}

// The backend must be up before it is asked for the screen, and the sizes and colours must be
// known before fonts and contexts are built from them.
void Init_() {
  if (gInit++) return;
  vback::EnsureApp();
  InitScreenParams();
  vfont::Init_();
  vgr::Init_();
  CustomizeViewsLook();
}

namespace {
void FrameMetrics(void*, DWORD style, DWORD exStyle, LONG* l, LONG* t, LONG* r, LONG* b,
                  LONG* caption, LONG* menu) {
  // The layer frames: the same numbers the layer draws.
  vwin::TFrameMetrics m;
  uint32_t ws = 0;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Both must be set; a plain border alone is
  // no caption.
  if ((style & WS_CAPTION) == WS_CAPTION) ws |= vwin::wsCaption;
  if (style & WS_THICKFRAME) ws |= vwin::wsSizeable;
  if (exStyle & WS_EX_TOOLWINDOW) ws |= vwin::wsToolCaption;
  if (exStyle & WS_EX_CLIENTEDGE) ws |= vwin::wsClientEdge;
  // All four sides share one border width. The caption is 0 without a caption style, while the
  // menu height is filled in whatever the style.
  vwin::GetFrameMetrics(ws, &m);
  *l = *t = *r = *b = m.border;
  *caption = (ws & vwin::wsCaption) ? ((ws & vwin::wsToolCaption) ? m.toolCaption : m.caption) : 0;
  *menu = m.menu;
}
}  // namespace

}  // namespace vcore

namespace vcorei {
// Goes up by one with each CustomizeViewsLook; a saved copy that differs shows that the look has
// changed since.
uint32_t LookStamp = 0;
}  // namespace vcorei
