// NexStar hand controllers: the driver object and its exports over the
// command engine of engine.h.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "drivers/exports.h"
#include "drivers/peer.h"
#include "runlib/os.h"
#include "win/sync.h"

namespace hcmount {

namespace {

// Puts a NexStar mount behind plain C exports. An export turns its handle into a CHcmount, and
// those that talk to the mount also need its Engine, which exists only between Initialize and
// UnInitialize. Setters and moves queue commands there; the InitGet exports queue questions, and
// the matching Get exports copy the engine's stored values under its Lock. MoveMask, one bit per
// direction plus one for a go-to, links starts, stops, ended pulses and the shutdown.
HMODULE Module = nullptr;

}  // namespace

class CHcmount : public qdrvcom::CEventHandler {
 public:
  CComm* Engine = nullptr;
  HWND Notify = nullptr;
  // Index 0 to 8 as admitted by SetSpeed; the rate byte sent is one higher.
  uint32_t Speed = 0;
  // Speed of the latest start. Zero means that the move left tracking alone, so StopMove has
  // nothing to restore.
  uint32_t LastMoveSpeed = 0;
  qdrvcom::CPulseTimers Pulses;
  qdrvcom::CErrorText Error;

  bool Online() const { return Engine && Engine->Connected; }

  // Refused while not connected: the error text tells, the call still succeeds.
  void Queue(uint32_t id, const void* text, uint32_t length) {
    if (!Engine->Queue(id, text, length)) Error.Set(kNotConnected);
  }

  // A second call does nothing while an engine exists. The windows, the ini path and the lock are
  // in place before Init is called, and the first command is queued after it.
  void Initialize() {
    if (Engine) return;
    Engine = new CComm;
    Engine->Peer = PeerWindow;
    Engine->Notify = Notify;
    Engine->UserHandle1 = PeerWindow;
    Engine->UserHandle2 = Notify;
    // Beside the library, never from the current folder.
    if (!qdrvcom::SiblingPath(Module, "ini", HIGH(Engine->IniPath), Engine->IniPath)) Engine->IniPath[0] = 0;
    InitializeCriticalSection(&Engine->Lock);
    Engine->Init();
    Engine->Pending = 0;
    Engine->Queue(1, "V");
  }

  // May be called twice or without Initialize. The pulse timers stop first, then the worker, so
  // nothing else uses the port while the remaining stops are sent. The lock goes only after the
  // link is closed.
  void UnInitialize() {
    Pulses.Stop();
    if (!Engine) return;
    Engine->Done();
    // The worker is gone; the stops go straight out before the port closes.
    uint32_t mask = Engine->MoveMask;
    // Stops just what is marked as running: a mask of 0x28 has bits 3 and 5, so direction 3 gets
    // its motor stop and the go-to gets 'M'.
    for (uint32_t d = 1; d <= 5; d++) {
      if (!(mask & (1u << d))) continue;
      uint8_t b[8];
      if (d == 5) {
        Engine->Send("M", 1);
      } else {
        MoveBytes(d, false, 0, b);
        Engine->Send(b, 8);
      }
    }
    Engine->MoveMask = 0;
    Engine->Disconnect();
    Engine->CloseLink();
    DeleteCriticalSection(&Engine->Lock);
    delete Engine;
    Engine = nullptr;
  }

  // The engine holds PeerWindow in Peer and UserHandle1, so it must be gone before the window is
  // deleted.
  void Done() override {
    UnInitialize();
    DeletePeerWindow();
  }

  // Returns false only for a bad direction. If the queue refuses a command, the error text is set
  // and the result is still true.
  bool StartMoveAt(uint32_t direction, uint32_t speed) {
    if (direction < 1 || direction > 4) {
      Error.Set("Invalid direction parameter");
      return false;
    }
    LastMoveSpeed = speed;
    if (speed != 0) {
      // The tracking mode must be asked for before 'T', 0 switches it off; asked afterwards, the
      // answer would be off and the former mode lost.
      Queue(3, "t", 1);
      const uint8_t off[2] = {'T', 0};
      Queue(4, off, 2);
    }
    uint8_t b[8];
    MoveBytes(direction, true, uint8_t(speed + 1), b);
    Queue(9, b, 8);
    Engine->MoveMask |= 1u << direction;
    return true;
  }

  // Takes 1 to 4 for the motors and 5 for the go-to, the same numbers as the bits of MoveMask.
  bool StopMove(uint32_t direction) {
    if (direction < 1 || direction > 5) {
      Error.Set("Invalid direction parameter");
      return false;
    }
    if (direction == 5) {
      Queue(10, "M", 1);
    } else {
      uint8_t b[8];
      MoveBytes(direction, false, 0, b);
      Queue(10, b, 8);
    }
    if (LastMoveSpeed != 0 || direction == 5) {
      const uint8_t restore[2] = {'T', Engine->SavedTracking};
      Queue(4, restore, 2);
    }
    Engine->MoveMask &= ~(1u << direction);
    return true;
  }

  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
    if (message != kRAPulseEnd && message != kDecPulseEnd) return false;
    *result = 0;
    int axis = message == kRAPulseEnd ? 0 : 1;
    // A message that Pulses.Ended turns down, or one that comes after UnInitialize, counts as
    // handled but stops nothing.
    if (!Pulses.Ended(axis, wParam) || !Engine) return true;
    // The message tells the axis but not the direction, so both directions of the axis are looked
    // up in MoveMask and the marked one is stopped.
    const uint32_t dirs[2][2] = {{3, 4}, {1, 2}};
    for (uint32_t d : dirs[axis])
      if (Engine->MoveMask & (1u << d)) StopMove(d);
    return true;
  }
};

namespace {

CHcmount* Of(qdrv::THandle h) { return qdrvcom::ObjectOf<CHcmount>(h); }
// Null for a bad handle and also before Initialize or after UnInitialize; callers then return 0.
CHcmount* WithEngine(qdrv::THandle h) {
  CHcmount* d = Of(h);
  return d && d->Engine ? d : nullptr;
}

// trunc(angle / 2 pi * (2^32 - 1)), low byte cleared, as 8 upper-case hex digits.
void Angle8(double angle, char* out) {
  // Pi gives 2147483647, which is 7FFFFFFF, and goes out as 7FFFFF00.
  int64_t n = int64_t(std::trunc(angle / (2 * kPi) * 4294967295.0));
  // Negative angles wrap modulo 2^32: -pi/2 gives -1073741823, which is C0000001, and goes out as
  // C0000000.
  uint32_t v = uint32_t(uint64_t(n) & 0xFFFFFFFFu) & 0xFFFFFF00u;
  snprintf(out, 9, "%08X", v);
}

// Whole degrees, minutes and seconds of the magnitude, cut off rather than rounded: 12.515625 and
// -12.515625 both give 12, 30, 56. The caller must send the sign itself.
void Split(double value, uint8_t* a, uint8_t* b, uint8_t* c) {
  double v = std::fabs(value);
  int d = int(v);
  double rest = (v - d) * 60;
  int m = int(rest);
  int s = int((rest - m) * 60);
  // Seconds carry before minutes, so that a carry can run on into the degrees.
  if (s >= 60) s -= 60, m++;
  if (m >= 60) m -= 60, d++;
  *a = uint8_t(d);
  *b = uint8_t(m);
  *c = uint8_t(s);
}

// Initialize needs the module kept here to find the ini file beside the library.
void LibraryInit(HMODULE module) {
  Module = module;
  qdrvcom::PeerClass.Register(module, "tavoHcmountDriverPeerWindow");
}
void LibraryDone() { qdrvcom::PeerClass.Unregister(); }

}  // namespace
}  // namespace hcmount

QDRV_LIBRARY_STEPS(hcmount::LibraryInit, hcmount::LibraryDone)

using hcmount::CHcmount;
using hcmount::Of;
using hcmount::WithEngine;
using qdrv::THandle;
using qdrv::TResult;

// The body must not return or jump out, or the lock stays held. It is one macro argument:
// semicolons are fine, a comma outside parentheses is not.
#define HC_LOCKED(d, body)                  \
  do {                                      \
    EnterCriticalSection(&d->Engine->Lock); \
    body;                                   \
    LeaveCriticalSection(&d->Engine->Lock); \
  } while (0)

QDRV_MOUNT_LIFECYCLE_EXPORTS(CHcmount)

QDRV_EXPORT TResult GetString(THandle handle, uint32_t index, uint32_t high, char* text) {
  if (!Of(handle) || index != 0) return 0;
  qdrvcom::CopyText(high, text, "Celestron NexStar hand control");
  return 1;
}
QDRV_EXPORT TResult EnumerateSpeed(THandle, uint32_t index, uint32_t size, char* text) {
  if (index > 8) return 0;
  char name[16];
  if (index == 0)
    std::strcpy(name, "1 - guide");
  else if (index == 8)
    std::strcpy(name, "9 - slew");
  else
    snprintf(name, sizeof name, "%u ", index + 1);
  qdrvcom::CopyTextSize(size, text, name);
  return 1;
}
// Sends nothing; the speed counts from the next StartMove, and a running move keeps its rate.
QDRV_EXPORT TResult SetSpeed(THandle handle, uint32_t index) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  if (index > 8) {
    d->Error.Set("Invalid speed parameter");
    return 0;
  }
  d->Speed = index;
  return 1;
}
QDRV_EXPORT TResult GetBoolean(THandle handle, uint32_t index, uint8_t* value) {
  auto* d = Of(handle);
  if (!d || !value) return 0;
  switch (index) {
    case 0: *value = d->Online(); return 1;
    case 3: case 4: case 5: case 6: case 10: *value = 0; return 1;
    case 7: case 8: case 9: case 11: *value = 1; return 1;
    // The same version test that Synchronize applies; false without an engine.
    case 12: *value = d->Engine && d->Engine->AtLeast(4, 10); return 1;
    // True for a go-to as well as for motor moves, since both keep their bits in MoveMask.
    case 13: *value = d->Engine && d->Engine->MoveMask != 0; return 1;
    case 14: *value = d->Pulses.Running(); return 1;
    default: return 0;
  }
}
QDRV_EXPORT TResult GetInteger(THandle handle, uint32_t index, int32_t* value) {
  if (!Of(handle) || !value) return 0;
  switch (index) {
    case 0: case 128: *value = 3; return 1;
    case 1: *value = 86400000; return 1;
    case 129: *value = 9; return 1;
    case 130: case 131: *value = 0; return 1;
    default: return 0;
  }
}
QDRV_EXPORT TResult GetFloat(THandle, uint32_t, float*) { return 0; }
QDRV_EXPORT TResult GetState(THandle handle, qteldrv::CTelescopeState* state) {
  auto* d = WithEngine(handle);
  if (!d || !state) return 0;
  // Copying and clearing share one hold of the lock, so a change noted under it cannot slip in
  // between and be lost. Each change is therefore reported to one caller only.
  HC_LOCKED(d, *state = d->Engine->State; d->Engine->State.Changes = 0);
  return 1;
}
QDRV_EXPORT TResult GetRADec(THandle handle, double* ra, double* dec) {
  auto* d = WithEngine(handle);
  if (!d || !ra || !dec) return 0;
  // One hold for both values keeps them a pair. This asks the mount nothing; InitGetRADec does.
  HC_LOCKED(d, *ra = d->Engine->RA; *dec = d->Engine->Dec);
  return 1;
}
QDRV_EXPORT TResult GetLocation(THandle handle, double* longitude, double* latitude) {
  auto* d = WithEngine(handle);
  if (!d || !longitude || !latitude) return 0;
  HC_LOCKED(d, *longitude = d->Engine->Longitude; *latitude = d->Engine->Latitude);
  return 1;
}
QDRV_EXPORT TResult GetJD(THandle handle, double* jd) {
  auto* d = WithEngine(handle);
  if (!d || !jd) return 0;
  HC_LOCKED(d, *jd = d->Engine->JD);
  return 1;
}
QDRV_EXPORT TResult InitGetState(THandle handle) {
  auto* d = WithEngine(handle);
  // The id, not the letter, selects the reply rule: 'e' is 6 here but 5 in InitGetRADec. The first
  // refusal ends the chain, and commands queued before it stay queued.
  return d && d->Engine->Queue(6, "e") && d->Engine->Queue(12, "w") && d->Engine->Queue(2, "t");
}
QDRV_EXPORT TResult InitGetRADec(THandle handle) {
  auto* d = WithEngine(handle);
  return d && d->Engine->Queue(5, "e");
}
QDRV_EXPORT TResult InitGetLocation(THandle handle) {
  auto* d = WithEngine(handle);
  return d && d->Engine->Queue(11, "w");
}
QDRV_EXPORT TResult InitGetJD(THandle handle) {
  auto* d = WithEngine(handle);
  return d && d->Engine->Queue(14, "h");
}
static void Target(char letter, double ra, double dec, char* text) {
  text[0] = letter;
  hcmount::Angle8(ra, text + 1);
  // Replaces the terminator that the first Angle8 wrote here, so it must come after that call. Pi
  // and 0 with 'r' give "r7FFFFF00,00000000", 18 characters.
  text[9] = ',';
  hcmount::Angle8(dec, text + 10);
}
QDRV_EXPORT TResult GoTo(THandle handle, double ra, double dec) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  char text[24];
  Target('r', ra, dec, text);
  // The go-to counts as running only once it is on its way.
  if (d->Engine->Queue(7, text, 18))
    d->Engine->MoveMask |= hcmount::kGoToBit;
  else
    d->Error.Set(hcmount::kNotConnected);
  return 1;
}
QDRV_EXPORT TResult Synchronize(THandle handle, double ra, double dec) {
  auto* d = WithEngine(handle);
  // Major and Minor start at 0, so this also refuses until a version has been stored.
  if (!d || !d->Engine->AtLeast(4, 10)) return 0;
  char text[24];
  Target('s', ra, dec, text);
  d->Queue(8, text, 18);
  return 1;
}
QDRV_EXPORT TResult SetLocation(THandle handle, double longitude, double latitude) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  // Radians become degrees. Latitude is clamped at the poles while longitude wraps: 200 degrees
  // east becomes -160, sent as its magnitude with b[8] set to 1.
  double lat = latitude / hcmount::kDeg;
  if (lat > 90) lat = 90;
  if (lat < -90) lat = -90;
  double lon = longitude / hcmount::kDeg;
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  uint8_t b[9] = {'W'};
  hcmount::Split(lat, &b[1], &b[2], &b[3]);
  b[4] = lat < 0;
  hcmount::Split(lon, &b[5], &b[6], &b[7]);
  b[8] = lon < 0;
  d->Queue(13, b, 9);
  return 1;
}
QDRV_EXPORT TResult SetJD(THandle handle, double jd) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  int dst = local.tm_isdst > 0 ? 1 : 0;
  // Central European summer time has an offset of 7200 s and dst 1, so zone is 1. An offset of
  // 5:30 is cut to 5, but the clock below is shifted by those same whole hours, so time and zone
  // still agree on UTC.
  int zone = int(local.tm_gmtoff / 3600) - dst;  // standard time's hours east of UTC
  SYSTEMTIME t{};
  os::JDToSystemTime(jd + dst / 24.0 + zone / 24.0, &t);
  // The year goes as an offset from 2000, and a zone west of UTC as two's complement: -5 is sent
  // as 251.
  uint8_t b[9] = {'H', uint8_t(t.wHour), uint8_t(t.wMinute), uint8_t(t.wSecond), uint8_t(t.wMonth),
                  uint8_t(t.wDay), uint8_t(t.wYear - 2000), uint8_t(int8_t(zone)), uint8_t(dst)};
  d->Queue(16, b, 9);
  return 1;
}
QDRV_EXPORT TResult SetTracking(THandle handle, int32_t mode) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  if (mode != 1 && mode != 2) {
    d->Error.Set("Unsupported tracking speed");
    return 0;
  }
  uint8_t hemisphere;
  // The mode is stored even while offline; only the command needs a connection.
  HC_LOCKED(d, d->Engine->State.Tracking = uint8_t(mode); hemisphere = d->Engine->State.Hemisphere);
  // Off is 0, southern tracking 3; an undefined hemisphere is treated like the northern one and
  // gives 2.
  const uint8_t b[2] = {'T', uint8_t(mode == 1 ? 0 : hemisphere == 2 ? 3 : 2)};
  if (d->Online()) d->Queue(4, b, 2);
  return 1;
}
QDRV_EXPORT TResult SetHemisphere(THandle handle, int32_t hemisphere) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  uint8_t tracking;
  HC_LOCKED(d, d->Engine->State.Hemisphere = uint8_t(hemisphere); tracking = d->Engine->State.Tracking);
  // The tracking byte depends on the hemisphere, so it is sent again. With tracking off, sending
  // it would start the drive.
  if (tracking != qteldrv::TrackOff && d->Online()) {
    const uint8_t b[2] = {'T', uint8_t(hemisphere == 1 ? 2 : 3)};
    d->Queue(4, b, 2);
  }
  return 1;
}
QDRV_EXPORT TResult StartMove(THandle handle, uint32_t direction) {
  auto* d = WithEngine(handle);
  return d && d->StartMoveAt(direction, d->Speed);
}
QDRV_EXPORT TResult StopMove(THandle handle, uint32_t direction) {
  auto* d = WithEngine(handle);
  return d && d->StopMove(direction);
}
// The sign picks the direction and zero leaves an axis alone: raMs -250 starts direction 4 and a
// 250 ms timer, whose kRAPulseEnd makes ReceiveMsg stop it.
QDRV_EXPORT TResult PulseGuide(THandle handle, int32_t raMs, int32_t decMs) {
  auto* d = WithEngine(handle);
  if (!d) return 0;
  if (raMs) {
    // Keeps StopMove from sending a tracking mode at the pulse's end; the Dec branch gets the
    // same, and the same rate 1, by passing speed 0.
    d->LastMoveSpeed = 0;
    uint32_t dir = raMs > 0 ? 3 : 4;
    uint8_t b[8];
    hcmount::MoveBytes(dir, true, 1, b);
    d->Queue(9, b, 8);
    d->Engine->MoveMask |= 1u << dir;
    d->Pulses.Start(0, uint32_t(std::abs(raMs)), d->PeerWindow, hcmount::kRAPulseEnd);
  }
  if (decMs) {
    d->StartMoveAt(decMs > 0 ? 1 : 2, 0);
    d->Pulses.Start(1, uint32_t(std::abs(decMs)), d->PeerWindow, hcmount::kDecPulseEnd);
  }
  return 1;
}
