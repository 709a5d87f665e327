/*
 * Runs the hidden windows through which driver objects get messages, the pulse timers that post to
 * a window, and two small astronomy helpers. CPeerClass must be registered before the first
 * CreatePeerWindow; from then on WindowProc finds the object through the window's user data. A
 * pulse runs on its own thread, which posts its serial number when the time is up, and the
 * receiver passes that number to Ended. CPulseTimers has no lock, so calls on one object must not
 * overlap.
 */
#include "drivers/peer.h"

#include <cmath>
#include <cstdio>

#include "win/clock.h"
#include "win/sync.h"
#include "win/wingeom.h"

namespace qdrvcom {

CPeerClass PeerClass;

bool CEventHandler::ReceiveMsg(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

void CEventHandler::CreatePeerWindow() {
  if (PeerWindow) {
    // The object pointer is cleared before the window goes, so messages sent during destruction
    // reach DefWindowProcA and not the object.
    SetWindowLongPtrA(PeerWindow, GWLP_USERDATA, 0);
    DestroyWindow(PeerWindow);
    PeerWindow = nullptr;
  }
  PeerWindow = CreateWindowExA(WS_EX_TOOLWINDOW, PeerClass.Name(), "", 0, -1, -1, 0, 0, HWND_MESSAGE,
                               nullptr, PeerClass.Module(), nullptr);
  // Set after creation, so ReceiveMsg does not see the messages sent while the window is being
  // made.
  if (PeerWindow) SetWindowLongPtrA(PeerWindow, GWLP_USERDATA, LONG_PTR(this));
}

void CEventHandler::DeletePeerWindow() {
  if (!PeerWindow) return;
  SetWindowLongPtrA(PeerWindow, GWLP_USERDATA, 0);
  DestroyWindow(PeerWindow);
  PeerWindow = nullptr;
}

void CEventHandler::Done() { DeletePeerWindow(); }

bool CPeerClass::Register(HMODULE module, const char* prefix) {
  module_ = module;
  snprintf(name_, sizeof name_, "%s%X", prefix, unsigned(GetTickCount()));
  WNDCLASSA wc{};
  wc.lpfnWndProc = &CPeerClass::WindowProc;
  wc.hInstance = module;
  wc.lpszClassName = name_;
  atom_ = RegisterClassA(&wc);
  return atom_ != 0;
}

void CPeerClass::Unregister() {
  if (atom_) UnregisterClassA(name_, module_);
  atom_ = 0;
}

LRESULT CPeerClass::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CEventHandler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (self && self->ReceiveMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// January and February count as months 13 and 14 of the year before, and m is that month plus 1.
// For 1 January 2000, y = 1999, m = 14 and b = -13, so 730134 + 428 + 1 - 13 + 1720994.5 =
// 2451544.5.
double JulianDate(int32_t year, int32_t month, int32_t day, double fraction) {
  int32_t y = year, m = month + 1;
  if (month <= 2) {
    y = year - 1;
    m = month + 13;
  }
  int32_t a = y / 100;
  int32_t b = 2 - a + a / 4;
  if (y < 1582 || (y == 1582 && m < 11) || (y == 1582 && m == 11 && day < 15)) b = 0;
  // For negative years the 0.75 makes the cut towards zero act as rounding down: year -1 gives
  // -366.
  double c = y < 0 ? std::trunc(365.25 * y - 0.75) : std::trunc(365.25 * y);
  return c + std::trunc(30.6001 * m) + day + b + 1720994.5 + fraction;
}

namespace {
constexpr double kTwoPi = 6.283185307179586;
double Wrap(double a) {
  a = std::fmod(a, kTwoPi);
  if (a < 0) a += kTwoPi;
  return a;
}
}  // namespace

bool IsUnchanged(double old, double value) {
  const double tolerance = 2.4240684055476802e-5;
  // With old = 0, lo wraps to about 6.28316 and hi is 0.0000242, so lo > hi and the test splits
  // into two ranges.
  double lo = Wrap(old - tolerance), hi = Wrap(old + tolerance), v = Wrap(value);
  if (lo <= hi) return v >= lo && v <= hi;
  return v >= lo || v <= hi;  // the window wraps past 2 pi
}

DWORD CPulseTimers::Run(void* pulse) {
  auto* p = static_cast<TPulse*>(pulse);
  // A timeout means the full pulse time has run; a set cancel event ends the thread without a
  // post.
  if (WaitForSingleObject(p->cancel, p->ms) == WAIT_TIMEOUT)
    PostMessageA(p->target, p->message, p->serial, 0);
  return 0;
}

bool CPulseTimers::Start(int axis, uint32_t milliseconds, HWND target, UINT message) {
  if (axis < 0 || axis > 1) return false;
  TPulse& p = pulses_[axis];
  // The old thread must have ended before the fields change, because Run reads them through a
  // pointer to this same entry.
  Join(p);
  p.cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!p.cancel) return false;
  p.ms = milliseconds;
  p.target = target;
  p.message = message;
  // Both axes draw from one counter, so a message left in the queue by a cancelled pulse carries a
  // number that Ended refuses.
  p.serial = ++next_;
  p.thread = CreateThread(nullptr, 0, &CPulseTimers::Run, &p, 0, nullptr);
  if (!p.thread) {
    CloseHandle(p.cancel);
    p.cancel = nullptr;
    return false;
  }
  SetThreadPriority(p.thread, THREAD_PRIORITY_HIGHEST);
  return true;
}

void CPulseTimers::Join(TPulse& p) {
  if (p.thread) {
    SetEvent(p.cancel);
    WaitForSingleObject(p.thread, INFINITE);
    CloseHandle(p.thread);
    p.thread = nullptr;
  }
  if (p.cancel) CloseHandle(p.cancel);
  p.cancel = nullptr;
}

bool CPulseTimers::Ended(int axis, WPARAM serial) {
  if (axis < 0 || axis > 1) return false;
  TPulse& p = pulses_[axis];
  if (!p.thread || p.serial != serial) return false;
  Join(p);
  return true;
}

// A pulse counts as running until Ended, Start or Stop joins it, even when its time is up and its
// message still waits.
bool CPulseTimers::Running() const { return pulses_[0].thread || pulses_[1].thread; }

void CPulseTimers::Stop() {
  // Both are told first so that neither waits out the other.
  for (TPulse& p : pulses_)
    if (p.thread) SetEvent(p.cancel);
  for (TPulse& p : pulses_) Join(p);
}

}  // namespace qdrvcom
