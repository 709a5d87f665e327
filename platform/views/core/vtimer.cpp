// Framework timers on the message model: each is a window timer of one hidden
// message window of the GUI thread, so ticks arrive through every loop that
// dispatches messages (main loop, modal runs, dispatch loops).
#include <cstring>
#include <vector>

#include "vinternal.h"
#include "views/vcore.h"
#include "views/view.h"
#include "win/message.h"

namespace view {

namespace {

// One running timer. The key is drawn from gNextKey and so differs between records, while two
// handlers may use the same id for their own view timers.
struct TTimer {
  CEventHandler* handler;
  uint32_t id;      // the id the handler sees
  uint32_t type;    // evTimer or evViewTimer
  uint32_t period;
  UINT_PTR key;     // window timer id
};

std::vector<TTimer> gTimers;
HWND gTimerWindow = nullptr;
UINT_PTR gNextKey = 1;
uint32_t gNextFrameworkId = 1;

// Maps a window timer tick back to its record by key and sends the handler an event with the id it
// knows. A tick whose record is gone is dropped: KillTimer leaves WM_TIMER messages posted before
// it in the queue.
LRESULT TimerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER) return DefWindowProcA(hwnd, message, wParam, lParam);
  for (const TTimer& t : gTimers) {
    if (t.key != wParam) continue;
    TTimer copy = t;  // the receiver may forget or add timers
    vcore::TEvent e;
    vcore::InitEvent(&e, copy.type, copy.id, nullptr);
    copy.handler->ReceiveEvent(&e);
    // The loop must end here, because the handler may have changed gTimers and left the iterator
    // dangling.
    return 0;
  }
  return 0;
}

BOOLEAN EnsureWindow() {
  if (gTimerWindow && IsWindow(gTimerWindow)) return 1;
  static BOOLEAN registered = 0;
  if (!registered) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = TimerProc;
    wc.lpszClassName = "views.timers";
    RegisterClassA(&wc);
    registered = 1;
  }
  gTimerWindow = CreateWindowExA(0, "views.timers", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
  if (!gTimerWindow) vcore::Output("views: cannot create the timer window");
  return gTimerWindow != nullptr;
}

TTimer* Find(CEventHandler* h, uint32_t type, uint32_t id, BOOLEAN anyId) {
  for (TTimer& t : gTimers) {
    if (t.handler == h && t.type == type && (anyId || t.id == id)) return &t;
  }
  return nullptr;
}

// Serves first starts and period changes alike: SetTimer with a key already in use on the window
// replaces that timer. A period of 0 is passed on as 1.
BOOLEAN Start(TTimer* t) {
  if (!EnsureWindow()) return 0;
  return SetTimer(gTimerWindow, t->key, t->period ? t->period : 1, nullptr) != 0;
}

void Stop(const TTimer& t) {
  if (gTimerWindow) KillTimer(gTimerWindow, t.key);
}

}  // namespace

// A handler has at most one evTimer timer; asking again changes its period and keeps its id. Ids
// start at 1, so 0 can mean failure.
uint32_t RegisterTimer(CEventHandler* handler, uint32_t period) {
  if (!handler) return 0;
  TTimer* t = Find(handler, vcore::evTimer, 0, 1);
  if (t) {
    t->period = period;
    return Start(t) ? t->id : 0;
  }
  TTimer n{handler, gNextFrameworkId++, vcore::evTimer, period, gNextKey++};
  if (!Start(&n)) return 0;
  gTimers.push_back(n);
  return n.id;
}

void ForgetTimer(CEventHandler* handler) {
  for (size_t i = 0; i < gTimers.size(); ++i) {
    if (gTimers[i].handler == handler && gTimers[i].type == vcore::evTimer) {
      Stop(gTimers[i]);
      gTimers.erase(gTimers.begin() + static_cast<long>(i));
      return;
    }
  }
}

BOOLEAN RegisterTimerId(CEventHandler* handler, uint32_t period, uint32_t id) {
  if (!handler) return 0;
  TTimer* t = Find(handler, vcore::evViewTimer, id, 0);
  if (t) {
    t->period = period;
    return Start(t);
  }
  TTimer n{handler, id, vcore::evViewTimer, period, gNextKey++};
  if (!Start(&n)) return 0;
  gTimers.push_back(n);
  return 1;
}

void ForgetTimerId(CEventHandler* handler, uint32_t id) {
  for (size_t i = 0; i < gTimers.size(); ++i) {
    if (gTimers[i].handler == handler && gTimers[i].type == vcore::evViewTimer &&
        gTimers[i].id == id) {
      Stop(gTimers[i]);
      gTimers.erase(gTimers.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Runs backwards so that an erase shifts just the records already looked at.
void ForgetAllTimers(CEventHandler* handler) {
  for (size_t i = gTimers.size(); i-- > 0;) {
    if (gTimers[i].handler == handler) {
      Stop(gTimers[i]);
      gTimers.erase(gTimers.begin() + static_cast<long>(i));
    }
  }
}

// Returns the full number of timers even when out is null or too small, so a first call with null
// tells the capacity needed.
uint32_t ListTimers(TTimerInfo* out, uint32_t capacity) {
  uint32_t n = 0;
  for (const TTimer& t : gTimers) {
    if (out && n < capacity) out[n] = TTimerInfo{t.handler, t.id, t.period, t.type};
    ++n;
  }
  return n;
}

}  // namespace view
