// The peer window of a driver object: a hidden tool window of the plug-in's own
// class whose window procedure hands every message to the object, and the pulse
// timers of the mount drivers. Qt-free; linked statically into each plug-in.
#pragma once

#include <cstdint>

#include "win/base.h"
#include "win/message.h"
#include "win/sync.h"

namespace qdrvcom {

// Virtual operations in slot order: ReceiveMsg, CreatePeerWindow, DeletePeerWindow, Done.
class CEventHandler {
 public:
  virtual ~CEventHandler() = default;
  // True when handled; result then goes back to the sender.
  virtual bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void CreatePeerWindow();
  virtual void DeletePeerWindow();
  virtual void Done();

  HWND PeerWindow = nullptr;
};

// The window class of one plug-in: prefix followed by the tick count in upper-case
// hexadecimal, so that two loaded copies never share a class.
class CPeerClass {
 public:
  bool Register(HMODULE module, const char* prefix);
  void Unregister();
  const char* Name() const { return name_; }
  HMODULE Module() const { return module_; }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  char name_[64] = {};
  HMODULE module_ = nullptr;
  ATOM atom_ = 0;
};

// Set once by the plug-in's load step; CreatePeerWindow makes windows of it.
extern CPeerClass PeerClass;

// Holds a critical section for its scope.
class CLock {
 public:
  explicit CLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~CLock() { LeaveCriticalSection(cs_); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// Julian date: years before 0 and the Gregorian switch of 15 October 1582 handled.
double JulianDate(int32_t year, int32_t month, int32_t day, double fraction);

// True when value lies within 5 arcseconds of old, both taken modulo 2 pi.
bool IsUnchanged(double old, double value);

// Two timed pulses (one per axis) for mount drivers that time pulses themselves.
// Each pulse thread waits its time on its own cancel event and on the common
// quit event; when the time has run it posts message (axis 0: raMessage, axis 1:
// decMessage) with wParam = the pulse's serial number. A new pulse on an axis
// cancels the older one first, so an old pulse never ends a newer one.
class CPulseTimers {
 public:
  CPulseTimers() = default;
  ~CPulseTimers() { Stop(); }
  bool Start(int axis, uint32_t milliseconds, HWND target, UINT message);
  // True when wParam names the running pulse of the axis; it is then forgotten.
  bool Ended(int axis, WPARAM serial);
  bool Running() const;
  // Ends both pulses at once and waits for their threads.
  void Stop();

 private:
  struct TPulse {
    HANDLE thread = nullptr;
    HANDLE cancel = nullptr;
    uint32_t ms = 0;
    HWND target = nullptr;
    UINT message = 0;
    WPARAM serial = 0;
  };
  static DWORD Run(void* pulse);
  void Join(TPulse& p);
  TPulse pulses_[2];
  WPARAM next_ = 0;
};

}  // namespace qdrvcom
