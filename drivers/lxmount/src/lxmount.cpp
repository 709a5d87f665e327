// LX200-family mounts: the telescope exports over the command engine.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "basetools/vscan.h"
#include "comm.h"
#include "drivers/common.h"
#include "drivers/exports.h"
#include "drivers/interface.h"
#include "drivers/peer.h"
#include "runlib/os.h"
#include "runlib/Str.h"
#include "win/sync.h"

namespace lxmount {

// Turns the host's telescope calls into LX200 command texts and puts them on the queue of one
// CComm engine per handle, whose port worker sends them and stores what the mount answers. The
// InitGet calls only queue a query; the Get calls copy the engine's last stored values under its
// Lock, so neither waits for the mount. Angles cross the exports in radians and are cut into
// sexagesimal fields here. MoveMask remembers which directions were started, so that the end of a
// timed pulse, or shutdown, can stop them.
HMODULE Module = nullptr;

namespace {

constexpr UINT kRAPulseEnd = 2135;
constexpr UINT kDecPulseEnd = 2136;
constexpr const char* kNotConnected = "Telescope not connected";
constexpr double kHoursPerRadian = 12 / std::numbers::pi;
constexpr double kDegreesPerRadian = 180 / std::numbers::pi;

const char* const kMoves[] = {nullptr, ":Mn#", ":Ms#", ":Me#", ":Mw#"};
// Indexed by direction, 1 to 4 for north, south, east and west, hence the null at 0. UnInitialize
// sends these texts itself, because the queue's worker has ended by then.
const char* const kStops[] = {nullptr, ":Qn#", ":Qs#", ":Qe#", ":Qw#", ":Q#"};

using qdrvcom::CLock;

// Gives 0 when the ini cannot be read or names no known protocol; Initialize then leaves the
// engine at its default, LX200.
uint32_t ReadVariant() {
  char path[MAX_PATH * 4];
  if (!qdrvcom::SiblingPath(Module, "ini", HIGH(path), path)) return 0;
  vscan::CTextScanner ini;
  uint32_t variant = 0;
  if (ini.Init(uint32_t(std::strlen(path)), path) && ini.SetSection(HIGH("driver"), "driver")) {
    char v[32] = {};
    // The "device" key is looked up only when "protocol" is missing. An unknown "protocol" value
    // therefore gives 0, even if "device" holds a good one.
    if (ini.GetKeyStr(HIGH("protocol"), "protocol", HIGH(v), v) || ini.GetKeyStr(HIGH("device"), "device", HIGH(v), v)) {
      for (char& c : v) c = char(std::toupper(static_cast<unsigned char>(c)));
      const struct {
        const char* name;
        uint32_t variant;
      } names[] = {{"LX200", LX200}, {"LX200_16", LX200_16}, {"LX200-16", LX200_16}, {"LX20016", LX200_16},
                   {"AUTOSTAR", Autostar}, {"AUTOSTARII", AutostarII}, {"AUTOSTAR2", AutostarII},
                   {"PULSAR2", Pulsar2}};
      for (const auto& n : names)
        if (std::strcmp(v, n.name) == 0) variant = n.variant;
    }
  }
  ini.Done();
  return variant;
}

// Whole units of the magnitude with carries: a, b, c.
void Split(double value, int* a, int* b, int* c) {
  // The sign is dropped here and callers write it themselves: for -0.5 degrees the whole part is
  // 0, which could not carry a minus. Fractions are cut, not rounded: 10.3125 gives 10, then
  // 0.3125 * 60 = 18.75 gives 18, then 0.75 * 60 gives 45.
  double v = std::fabs(value);
  *a = int(v);
  double rest = (v - *a) * 60;
  *b = int(rest);
  *c = int((rest - *b) * 60);
  // Seconds are carried before minutes, since that carry can itself bring the minutes to 60.
  if (*c >= 60) {
    *c -= 60;
    ++*b;
  }
  if (*b >= 60) {
    *b -= 60;
    ++*a;
  }
}

}  // namespace

class CLxmount : public qdrvcom::CEventHandler {
 public:
  CComm* Engine = nullptr;
  HWND Notify = nullptr;
  // The variant read from the ini, 0 for none. Code that needs the variant in use asks Variant(),
  // which reads the engine's own Protocol.
  uint32_t Protocol = 0;
  // Bit d is set while direction d (1 to 4) is to be stopped by this driver: north is 2, west is
  // 16, and bit 0 stays unused.
  uint32_t MoveMask = 0;
  qdrvcom::CPulseTimers Pulses;
  qdrvcom::CErrorText Error;

  uint32_t Variant() const { return Engine ? Engine->Protocol : LX200; }
  bool Online() const { return Engine && Engine->Connected; }

  // With first set, the command goes to the head of the queue, so of several such calls the last
  // one is sent first. Any refusal by the engine is reported as "not connected".
  bool Queue(uint32_t id, const char* text = nullptr, bool first = false) {
    if (Engine && Engine->QueueCommand(id, text, first)) return true;
    Error.Set(kNotConnected);
    return false;
  }

  void Initialize() {
    if (Engine) return;  // one engine per object
    Engine = new CComm;
    Protocol = ReadVariant();
    if (Protocol) Engine->Protocol = Protocol;
    Engine->Notify = Notify;
    Engine->UserHandle1 = PeerWindow;
    Engine->UserHandle2 = Notify;
    Engine->PortName[0] = 0;
    if (!qdrvcom::SiblingPath(Module, "ini", HIGH(Engine->IniPath), Engine->IniPath)) Engine->IniPath[0] = 0;
    // The Lock has to exist before Init and the first queued command, as the worker and the
    // exports both enter it.
    InitializeCriticalSection(&Engine->Lock);
    Engine->Init();
    Engine->Pending = 0;
    Engine->QueueCommand(CmdAck, nullptr, true);
  }

  void UnInitialize() {
    // Timers go first, so that no new pulse end is raised for an engine that is being taken down.
    Pulses.Stop();
    if (!Engine) return;
    // The worker ends first; then the stops go straight out on the port, ahead of its closing.
    Engine->Done();
    for (uint32_t d = 1; d <= 4; d++)
      if (MoveMask & (1u << d)) Engine->Send(kStops[d], uint32_t(std::strlen(kStops[d])));
    MoveMask = 0;
    Engine->SetDisconnected();
    Engine->CloseLink();
    DeleteCriticalSection(&Engine->Lock);
    // Deleted only after the worker has ended and the link is closed, since both use the object
    // and its Lock. The null pointer makes a second UnInitialize harmless and lets Initialize
    // build a new engine.
    delete Engine;
    Engine = nullptr;
  }

  // Ends a pulse on one axis: each direction of that axis still marked in MoveMask gets a stop at
  // the head of the queue. Messages other than the two pulse ends return false and are left to
  // others.
  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
    if (message != kRAPulseEnd && message != kDecPulseEnd) return false;
    *result = 0;
    int axis = message == kRAPulseEnd ? 0 : 1;
    if (!Pulses.Ended(axis, wParam)) return true;  // an older pulse, already replaced
    const uint32_t dirs[2][2] = {{3, 4}, {1, 2}};
    for (uint32_t d : dirs[axis]) {
      if (!(MoveMask & (1u << d))) continue;
      // Relies on the stop commands standing in direction order in ECommand: d = 4 gives
      // CmdStopNorth + 3, which is CmdStopWest.
      if (Engine) Engine->QueueCommand(CmdStopNorth + d - 1, nullptr, true);
      MoveMask &= ~(1u << d);
    }
    return true;
  }

  // The engine and the timers hold the peer window's handle, so the window goes last.
  void Done() override {
    UnInitialize();
    DeletePeerWindow();
  }

  // Queues the target's two coordinates; the slew or sync queued after it carries none of its own
  // and so must follow it. For ra = 1.0 and dec = -0.5 the texts are ":Sr03:49:10#" and
  // ":Sd-28*38:52#". The right ascension is written without a sign, so ra has to be 0 or more.
  bool SetTarget(double ra, double dec) {
    {
      CLock hold(&Engine->Lock);
      Engine->TargetRA = ra;
      Engine->TargetDec = dec;
    }
    int h, m, s;
    char text[48];  // room for any int the compiler cannot rule out
    Split(ra * kHoursPerRadian, &h, &m, &s);
    snprintf(text, sizeof text, ":Sr%02d:%02d:%02d#", h, m, s);
    if (!Queue(CmdSetRA, text)) return false;
    Split(dec * kDegreesPerRadian, &h, &m, &s);
    snprintf(text, sizeof text, ":Sd%c%02d*%02d:%02d#", dec < 0 ? '-' : '+', h, m, s);
    return Queue(CmdSetDec, text);
  }

  bool SetSpeed(uint32_t index) {
    if (index > 3) {
      Error.Set("Invalid speed parameter");
      return false;
    }
    // The four rate commands follow each other in ECommand in the order EnumerateSpeed lists them:
    // index 2 gives CmdRateFind. Speed is recorded only once the command is queued, because
    // PulseGuide decides by it.
    if (!Queue(CmdRateGuide + index)) return false;
    CLock hold(&Engine->Lock);
    Engine->Speed = index;
    return true;
  }

  // Positive values mean east and north, and 0 leaves an axis alone. Variants other than LX200 get
  // the duration in the command and time the move themselves; for LX200 a plain move is started
  // and the timer's message makes ReceiveMsg stop it.
  bool PulseGuide(int32_t raMs, int32_t decMs) {
    uint32_t v = Variant();
    if (v != LX200) {
      // The command has four digits for the duration, and the timers below use the same clamped
      // value. For raMs = -250 the text is ":Mgw0250#".
      auto clamp = [](int32_t x) { return x > 9999 ? 9999 : x < -9999 ? -9999 : x; };
      raMs = clamp(raMs);
      decMs = clamp(decMs);
      char text[16];
      if (raMs) {
        snprintf(text, sizeof text, ":Mg%c%04d#", raMs > 0 ? 'e' : 'w', std::abs(raMs));
        if (!Queue(raMs > 0 ? CmdPulseEast : CmdPulseWest, text)) return false;
      }
      if (decMs) {
        snprintf(text, sizeof text, ":Mg%c%04d#", decMs > 0 ? 'n' : 's', std::abs(decMs));
        if (!Queue(decMs > 0 ? CmdPulseNorth : CmdPulseSouth, text)) return false;
      }
    } else {
      uint32_t speed;
      {
        CLock hold(&Engine->Lock);
        speed = Engine->Speed;
      }
      // The moves go to the head of the queue; the guide speed goes ahead of them.
      if (raMs) {
        uint32_t d = raMs > 0 ? 3 : 4;
        if (!Queue(CmdMoveNorth + d - 1, nullptr, true)) return false;
        MoveMask |= 1u << d;
      }
      if (decMs) {
        uint32_t d = decMs > 0 ? 1 : 2;
        if (!Queue(CmdMoveNorth + d - 1, nullptr, true)) return false;
        MoveMask |= 1u << d;
      }
      // Queued last to be sent first: raMs = 500 and decMs = -300 at speed 3 leave the queue as
      // guide rate, south, east. Setting Speed to 0 spares the next pulse the rate command.
      if (speed != 0) {
        if (!Queue(CmdRateGuide, nullptr, true)) return false;
        CLock hold(&Engine->Lock);
        Engine->Speed = 0;
      }
    }
    // Started for every variant, as GetBoolean reports a running pulse from these timers. Where
    // the mount times the move itself, MoveMask was not touched, so the timer's end queues a stop
    // only for a direction that StartMove had marked.
    if (raMs) Pulses.Start(0, uint32_t(std::abs(raMs)), PeerWindow, kRAPulseEnd);
    if (decMs) Pulses.Start(1, uint32_t(std::abs(decMs)), PeerWindow, kDecPulseEnd);
    return true;
  }
};

namespace {

CLxmount* Of(qdrv::THandle h) { return qdrvcom::ObjectOf<CLxmount>(h); }

// The mount must be there: false without touching the error text otherwise.
CLxmount* Online(qdrv::THandle h) {
  CLxmount* d = Of(h);
  return d && d->Online() ? d : nullptr;
}

void LibraryInit(HMODULE module) {
  // Must be set before any Initialize, which finds the ini file through this module's path.
  Module = module;
  qdrvcom::PeerClass.Register(module, "tavoLxmountDriverPeerWindow");
}
void LibraryDone() { qdrvcom::PeerClass.Unregister(); }

}  // namespace
}  // namespace lxmount

QDRV_LIBRARY_STEPS(lxmount::LibraryInit, lxmount::LibraryDone)

using lxmount::CLxmount;
using lxmount::Of;
using lxmount::Online;
using qdrv::THandle;
using qdrv::TResult;

QDRV_MOUNT_LIFECYCLE_EXPORTS(CLxmount)

QDRV_EXPORT TResult GetString(THandle handle, uint32_t index, uint32_t high, char* text) {
  auto* d = Of(handle);
  if (!d || index != 0) return 0;
  static const char* const names[] = {"Meade Protocol", "Meade LX200 Protocol", "Meade LX200 16\" Protocol",
                                      "Meade Autostar Protocol", "Meade Autostar II Protocol",
                                      "Pulsar 2 (extends the Meade Protocol)"};
  // The names stand in EVariant order from 1 on; entry 0 is the general name given while there is
  // no engine.
  qdrvcom::CopyText(high, text, names[d->Engine ? d->Engine->Protocol : 0]);
  return 1;
}
QDRV_EXPORT TResult EnumerateSpeed(THandle, uint32_t index, uint32_t size, char* text) {
  static const char* const speeds[] = {"Guide", "Center", "Find", "Slew"};
  if (index > 3) return 0;
  qdrvcom::CopyTextSize(size, text, speeds[index]);
  return 1;
}
// A result of 0 means that the question does not apply or cannot be answered now, and *value is
// then left as it was. Indices without a case of their own, such as 1 and 5, end there too.
QDRV_EXPORT TResult GetBoolean(THandle handle, uint32_t index, uint8_t* value) {
  auto* d = Of(handle);
  if (!d || !value || index > 14) return 0;
  bool on = d->Online();
  uint32_t v = d->Variant();
  uint16_t flags = 0;
  if (d->Engine) {
    lxmount::CComm* e = d->Engine;
    // One copy of the status word is taken under the Lock, so the cases below need not hold it.
    EnterCriticalSection(&e->Lock);
    flags = e->State.Status;
    LeaveCriticalSection(&e->Lock);
  }
  switch (index) {
    case 0: *value = on; return 1;
    case 2:
      if (v != lxmount::Pulsar2 || !on) return 0;
      *value = (flags & 16) != 0;
      return 1;
    // Variants 2 to 4 are the ones Home accepts.
    case 3:
      if (!on) return 0;
      *value = v >= 2 && v <= 4;
      return 1;
    case 4:
      if (!on) return 0;
      *value = v != lxmount::LX200;
      return 1;
    case 6:
      if (!on) return 0;
      *value = v == lxmount::Pulsar2;
      return 1;
    case 7: case 8: case 11: case 12: *value = 1; return 1;
    case 9: *value = 0; return 1;
    case 10: *value = d->Engine && v == lxmount::Pulsar2; return 1;
    // Moves started here count for every variant. For Pulsar2 status bits 1 and 4 count as well,
    // which GoTo and Park set as soon as they are called.
    case 13:
      *value = d->Engine && (d->MoveMask != 0 || (v == lxmount::Pulsar2 && (flags & (1 | 4))));
      return 1;
    case 14: *value = d->Pulses.Running(); return 1;
    default: return 0;
  }
}
QDRV_EXPORT TResult GetInteger(THandle handle, uint32_t index, int32_t* value) {
  auto* d = Of(handle);
  if (!d || !value) return 0;
  switch (index) {
    case 0:
      if (!d->Online()) return 0;
      EnterCriticalSection(&d->Engine->Lock);
      *value = d->Engine->State.Alignment;
      LeaveCriticalSection(&d->Engine->Lock);
      return 1;
    case 1: *value = 9990; return 1;
    case 128: *value = 2; return 1;
    case 129: *value = 4; return 1;
    case 130: case 131: *value = 0; return 1;
    default: return 0;
  }
}
QDRV_EXPORT TResult GetFloat(THandle, uint32_t, float*) { return 0; }

// Runs body while holding the engine's Lock; d->Engine must not be null. The body must not return
// or break out, or the Lock would stay held. The do-while form makes it one statement, so it can
// follow an if without braces, as in GoTo.
#define LX_LOCKED(d, body)                 \
  do {                                     \
    EnterCriticalSection(&d->Engine->Lock); \
    body;                                  \
    LeaveCriticalSection(&d->Engine->Lock); \
  } while (0)

QDRV_EXPORT TResult GetState(THandle handle, qteldrv::CTelescopeState* state) {
  auto* d = Of(handle);
  if (!d || !d->Engine || !state) return 0;
  // Copied and cleared in one hold, so a change the worker notes in between cannot get lost.
  // Reading uses the changes up: a second call sees only newer ones.
  LX_LOCKED(d, *state = d->Engine->State; d->Engine->State.Changes = 0);
  return 1;
}
QDRV_EXPORT TResult GetRADec(THandle handle, double* ra, double* dec) {
  auto* d = Of(handle);
  if (!d || !d->Engine || !ra || !dec) return 0;
  // Before the mount sent a position that reads, there is none to give.
  bool known = false;
  // Both coordinates and the flag are read in one hold, so they belong together. The outputs are
  // written even when the result is 0.
  LX_LOCKED(d, known = d->Engine->HasRADec; *ra = d->Engine->RA; *dec = d->Engine->Dec);
  return known ? 1 : 0;
}
QDRV_EXPORT TResult GetLocation(THandle handle, double* longitude, double* latitude) {
  auto* d = Of(handle);
  if (!d || !d->Engine || !longitude || !latitude) return 0;
  LX_LOCKED(d, *longitude = d->Engine->Longitude; *latitude = d->Engine->Latitude);
  return 1;
}
QDRV_EXPORT TResult GetJD(THandle handle, double* jd) {
  auto* d = Of(handle);
  if (!d || !d->Engine || !jd) return 0;
  // The offset is in hours, so 2 hours add 2 / 24 of a day. SetJD subtracts the same amount, which
  // keeps the two calls consistent.
  LX_LOCKED(d, *jd = d->Engine->JD + d->Engine->UTCOffset / 24.0);
  return 1;
}
// Success means only that the query was accepted; the answer arrives later and is fetched with
// GetState. The other InitGet calls pair with their Get calls in the same way.
QDRV_EXPORT TResult InitGetState(THandle handle) {
  auto* d = Online(handle);
  return d && d->Engine->QueryState(true);
}
QDRV_EXPORT TResult InitGetRADec(THandle handle) {
  auto* d = Online(handle);
  return d && d->Engine->QueryRADec();
}
QDRV_EXPORT TResult InitGetLocation(THandle handle) {
  auto* d = Online(handle);
  return d && d->Engine->QueryLocation();
}
QDRV_EXPORT TResult InitGetJD(THandle handle) {
  auto* d = Online(handle);
  return d && d->Engine->QueryDateTime();
}
QDRV_EXPORT TResult GoTo(THandle handle, double ra, double dec) {
  auto* d = Online(handle);
  if (!d || !d->SetTarget(ra, dec)) return 0;
  // Marked at once, so that GetBoolean reports movement before the mount's own status has come in.
  if (d->Variant() == lxmount::Pulsar2) LX_LOCKED(d, d->Engine->State.Status |= 1);
  return d->Queue(lxmount::CmdSlew);
}
QDRV_EXPORT TResult Synchronize(THandle handle, double ra, double dec) {
  auto* d = Online(handle);
  if (!d || !d->SetTarget(ra, dec)) return 0;
  return d->Queue(d->Variant() == lxmount::Pulsar2 ? lxmount::CmdPulsarSync : lxmount::CmdSync);
}
QDRV_EXPORT TResult SetJD(THandle handle, double jd) {
  auto* d = Online(handle);
  if (!d) return 0;
  SYSTEMTIME t{};
  double offset;
  LX_LOCKED(d, offset = d->Engine->UTCOffset);
  // The inverse of GetJD's correction. For 9 March 2024, 21:05:07, the texts are ":SL21:05:07#"
  // and ":SC03/09/24#", the year cut to two digits.
  os::JDToSystemTime(jd - offset / 24.0, &t);
  LX_LOCKED(d, d->Engine->DateTime = t);
  char text[32];
  snprintf(text, sizeof text, ":SL%02d:%02d:%02d#", t.wHour, t.wMinute, t.wSecond);
  if (!d->Queue(lxmount::CmdSetLocalTime, text)) return 0;
  snprintf(text, sizeof text, ":SC%02d/%02d/%02d#", t.wMonth, t.wDay, t.wYear % 100);
  return d->Queue(lxmount::CmdSetDate, text);
}
QDRV_EXPORT TResult SetLocation(THandle handle, double longitude, double latitude) {
  auto* d = Online(handle);
  if (!d) return 0;
  LX_LOCKED(d, d->Engine->Longitude = longitude; d->Engine->Latitude = latitude);
  // The command counts longitude westward from 0 to 360 degrees, while the host's value grows
  // eastward. For 0.25 rad, 14.32 degrees east, west becomes -14.32, then 345.68, and the text is
  // ":Sg345*40#".
  double west = -longitude * lxmount::kDegreesPerRadian;
  while (west < 0) west += 360;
  while (west >= 360) west -= 360;
  int deg = int(west), min = int((west - deg) * 60);
  char text[32];
  snprintf(text, sizeof text, ":Sg%03d*%02d#", deg, min);
  if (!d->Queue(lxmount::CmdSetLongitude, text)) return 0;
  int a, b, c;
  // The command takes whole minutes, so the seconds in c are dropped: 0.9 rad is 51.566 degrees
  // and gives ":St+51*33#".
  lxmount::Split(latitude * lxmount::kDegreesPerRadian, &a, &b, &c);
  snprintf(text, sizeof text, ":St%c%02d*%02d#", latitude < 0 ? '-' : '+', a, b);
  return d->Queue(lxmount::CmdSetLatitude, text);
}
QDRV_EXPORT TResult SetTracking(THandle handle, int32_t mode) {
  auto* d = Online(handle);
  if (!d) return 0;
  char text[16];
  if (d->Variant() == lxmount::Pulsar2) {
    if (mode < 1 || mode > 4) {
      d->Error.Set("Unsupported tracking speed");
      return 0;
    }
    // Modes 1 to 4 become the digits 0 to 3, so mode 4 sends "#:YSS3,0#".
    snprintf(text, sizeof text, "#:YSS%d,0#", mode - 1);
    return d->Queue(lxmount::CmdPulsarSetTracking, text);
  }
  if (mode < 2 || mode > 4) {
    d->Error.Set("Unsupported tracking speed");
    return 0;
  }
  std::strcpy(text, ":TQ#");
  // Replaces the letter after ":T": mode 2 gives Q, 3 gives L and 4 gives S. Mode 1 has no command
  // outside Pulsar2 and was refused above.
  text[2] = "QLS"[mode - 2];
  return d->Queue(lxmount::CmdSetTracking, text);
}
QDRV_EXPORT TResult SetSpeed(THandle handle, uint32_t index) {
  auto* d = Online(handle);
  return d && d->SetSpeed(index);
}
QDRV_EXPORT TResult StartMove(THandle handle, uint32_t direction) {
  auto* d = Online(handle);
  if (!d) return 0;
  if (direction < 1 || direction > 4) {
    d->Error.Set("Invalid direction parameter");
    return 0;
  }
  // Goes ahead of waiting queries, so the mount reacts to the button without delay. The mask bit
  // is set only after the command was accepted.
  if (!d->Queue(lxmount::CmdMoveNorth + direction - 1, nullptr, true)) return 0;
  d->MoveMask |= 1u << direction;
  return 1;
}
QDRV_EXPORT TResult StopMove(THandle handle, uint32_t direction) {
  auto* d = Online(handle);
  if (!d) return 0;
  if (direction < 1 || direction > 5) {
    d->Error.Set("Invalid direction parameter");
    return 0;
  }
  // Direction 5 reaches CmdStopAll, which follows the four single stops in ECommand.
  if (!d->Queue(lxmount::CmdStopNorth + direction - 1, nullptr, true)) return 0;
  d->MoveMask &= ~(1u << direction);
  return 1;
}
QDRV_EXPORT TResult PulseGuide(THandle handle, int32_t raMs, int32_t decMs) {
  auto* d = Online(handle);
  return d && d->PulseGuide(raMs, decMs);
}
QDRV_EXPORT TResult Park(THandle handle) {
  auto* d = Online(handle);
  if (!d) return 0;
  uint32_t v = d->Variant();
  if (v == lxmount::Pulsar2) {
    if (!d->Queue(lxmount::CmdPulsarPark)) return 0;
    LX_LOCKED(d, d->Engine->State.Status |= 4);
    return 1;
  }
  // A plain LX200 is refused without an error text being set.
  return v != lxmount::LX200 && d->Queue(lxmount::CmdPark);
}
QDRV_EXPORT TResult Unpark(THandle handle) {
  auto* d = Online(handle);
  if (!d) return 0;
  // Variants other than Pulsar2 have no unpark command here; the call succeeds without sending
  // anything.
  return d->Variant() != lxmount::Pulsar2 || d->Queue(lxmount::CmdPulsarUnpark);
}
QDRV_EXPORT TResult SetPark(THandle handle) {
  auto* d = Online(handle);
  if (!d) return 0;
  uint32_t v = d->Variant();
  if (v == lxmount::LX200_16 || v == lxmount::AutostarII) return d->Queue(lxmount::CmdSetPark);
  if (v != lxmount::Pulsar2) return 0;
  // Raised before the position query is queued, so that the worker cannot handle the reply without
  // seeing it.
  LX_LOCKED(d, d->Engine->ParkAfterPosition = 1);
  if (d->Engine->QueryRADec()) return 1;
  d->Error.Set("Telescope not connected");
  return 0;
}
QDRV_EXPORT TResult Home(THandle handle) {
  auto* d = Online(handle);
  if (!d) return 0;
  uint32_t v = d->Variant();
  return v >= 2 && v <= 4 && d->Queue(lxmount::CmdHome);
}
QDRV_EXPORT TResult SetPierSide(THandle handle, int32_t side) {
  auto* d = Online(handle);
  if (!d) return 0;
  if (d->Variant() != lxmount::Pulsar2) {
    d->Error.Set("Unsupported command");
    return 0;
  }
  uint8_t pier;
  LX_LOCKED(d, pier = d->Engine->State.PierSide);
  // The command names no side, so it is sent only when the mount is known to be on the opposite
  // one. If the side already matches, or the stored or wanted value is neither 2 nor 3, nothing is
  // sent and the call still succeeds.
  if ((pier == 2 && side == 3) || (pier == 3 && side == 2)) return d->Queue(lxmount::CmdPulsarSetPierSide);
  return 1;
}
