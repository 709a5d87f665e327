// A mount driver on the bridge library. Every bridge call but the chooser
// runs on the worker; an export waits for its call at most GuiWaitMs and
// otherwise answers the last known state, so that a hung mount never holds the
// window. The refreshes return at once and post their message when the data
// are in. A request that times out disconnects the mount, with the reason.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "bridgeclr/plugin.h"
#include "bridgeclr/worker.h"
#include "drivers/common.h"
#include "drivers/interface.h"
#include "win/message.h"

using qdrv::THandle;
using qdrv::TResult;

namespace bridgetel {

int initCount = 0;
void Init_() { ++initCount; }

namespace {

struct TProcs {
  BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_FIELD)
  BRIDGECLR_TELE_EXPORTS(BRIDGECLR_FIELD)
  template <class Lookup>
  void Bind(Lookup&& lookup) {
    BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_BIND)
    BRIDGECLR_TELE_EXPORTS(BRIDGECLR_BIND)
  }
};

std::recursive_mutex lock;
HMODULE bridge = nullptr;
TProcs procs;
bridgeplug::CWorker worker;
char progId[bridgeplug::NameHigh + 1];
std::atomic<HWND> notify{nullptr};
std::atomic<bool> connected{false};
std::atomic<uint32_t> connection{0};  // moved on by each connect and delete
bool pinned = false;  // a call outlived Release: nothing is unloaded
std::atomic<bool> rejoin{false};  // lost by the mount: connected again when it answers
std::mutex reasonLock;
std::string reason;  // why the mount was last disconnected

// What GetState reported last, for its change bits.
double lastRA = 0, lastDec = 0, lastLon = 0, lastLat = 0;
SYSTEMTIME lastTime{};

// A refresh asked for while the same one waits is served once. Release
// moves the generation on: refreshes asked for before it are not served.
enum ERefresh { RefreshState, RefreshRADec, RefreshLocation, RefreshJD, RefreshCount };
std::atomic<bool> refreshPending[RefreshCount];
std::atomic<uint32_t> generation{0};

void Post(UINT message, WPARAM w = 0) {
  if (HWND window = notify.load()) PostMessageA(window, message, w, 0);
}

void SetReason(const std::string& text) {
  std::lock_guard<std::mutex> g(reasonLock);
  reason = text;
}

// A request that timed out: the mount is taken as disconnected, and why is told.
void Lost(const std::string& why) {
  if (!connected.exchange(false)) return;
  SetReason(why);
  worker.Drop();  // neither the requests waiting nor the answers are the mount's now
  rejoin = true;
  Post(qdrv::WmMountDisconnected);
}
void TimedOut(const std::string& why) { Lost(why); }

void BindAndStart() {
  bridgeplug::Bind(&bridge, &procs);
  if (!worker.Running()) {
    for (auto& p : refreshPending) p = false;
    worker.Start();
    worker.OnTimeout(TimedOut);
  }
}

// A mount that was lost is connected again, as the camera bridge does: one
// attempt at a time while the window keeps asking for its state.
void Rejoin() {
  auto create = procs.CreateTeleDriver;
  if (!create || connected || !rejoin) return;
  std::string name(progId, strnlen(progId, 255));
  const uint32_t asked = connection;
  struct TOk {
    uint8_t ok;
  } ok{};
  worker.Latest<TOk>("rejoin", [create, name, asked] {
    TOk r{create(255, name.c_str())};
    if (r.ok && connection == asked && rejoin.exchange(false)) {
      connected = true;
      Post(qdrv::WmMountConnected);
    }
    return r;
  }, &ok);
}

// A command for the window: its answer when it came within GuiWaitMs, else
// accepted (it is still going out; the mount's state tells what it did).
bool Command(std::function<uint8_t()> work) { return bridgeplug::Send(worker, std::move(work)); }

// Queued, not waited for: the requests after it on the worker come after it.
void DeleteCurrent() {
  ++connection;
  connected = false;
  if (auto del = procs.DeleteTeleDriver) worker.Post(del);
}

// The connection is made on the worker; the window hears of it by message.
void Connect() {
  auto create = procs.CreateTeleDriver;
  if (!create) return;
  std::string name(progId, strnlen(progId, 255));
  const uint32_t asked = ++connection;
  rejoin = false;
  worker.Post([create, name, asked] {
    const bool made = create(255, name.c_str()) != 0;
    if (connection != asked) return;
    connected = made;
    if (made) Post(qdrv::WmMountConnected);
  });
}

bool Connected(bool bound) { return bound && connected; }

bool Card(uint32_t code, uint32_t value) {
  auto card = procs.CommandCard;
  if (!Connected(card != nullptr)) return false;
  return Command([card, code, value] { return card(code, value); });
}

bool Real(uint32_t code, double v1, double v2) {
  auto real = procs.CommandReal;
  if (!Connected(real != nullptr)) return false;
  return Command([real, code, v1, v2] { return real(code, v1, v2); });
}

// A target, then the card command that uses it, in one wait.
bool AtTarget(uint32_t code, double ra, double dec) {
  auto card = procs.CommandCard;
  auto real = procs.CommandReal;
  if (!Connected(card != nullptr) || !real) return false;
  return Command([card, real, code, ra, dec] { return uint8_t(real(1, ra, dec) && card(code, 0)); });
}

// Reads value indexes in one request, answered as a read for the window is;
// the outputs are written only when all answered.
bool Values(std::initializer_list<int32_t> indexes, double* out) {
  auto get = procs.TeleGetValue;
  if (!get) return false;
  struct TOut {
    uint8_t ok = 0;
    double v[2] = {};
  } r;
  int32_t which[2] = {};
  size_t n = 0;
  for (int32_t i : indexes) which[n++] = i;
  const std::string key = "values:" + std::to_string(which[0]) + ":" + std::to_string(n > 1 ? which[1] : 0);
  if (!worker.Latest<TOut>(key, [get, which, n] {
        TOut o;
        o.ok = 1;
        for (size_t i = 0; i < n; ++i) o.ok = o.ok && get(which[i], &o.v[i]);
        return o;
      }, &r) ||
      !r.ok)
    return false;
  std::copy(r.v, r.v + n, out);
  return true;
}

bool Refresh(ERefresh kind, int32_t index, UINT message) {
  auto get = procs.TeleGetIntegerParameter;
  if (!get || refreshPending[kind].exchange(true)) return true;
  HWND window = notify.load();
  uint32_t asked = generation;
  if (!worker.Post([get, index, message, window, asked, kind] {
        refreshPending[kind] = false;
        if (generation != asked) return;
        int32_t answer = 0;
        if (get(index, &answer) && window) PostMessageA(window, message, static_cast<WPARAM>(answer), 0);
      }))
    refreshPending[kind] = false;
  return true;
}

void Load(HMODULE) { bridgeplug::ReadName("Telescope", progId); }
void Unload() { bridgeplug::WriteName("Telescope", progId); }

}  // namespace
}  // namespace bridgetel

QDRV_LIBRARY_STEPS(bridgetel::Load, bridgetel::Unload)

using namespace bridgetel;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (procs.TestAscom && callback) callback(1);
}

QDRV_EXPORT THandle Create(uint32_t id) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  lastRA = lastDec = lastLon = lastLat = 0;
  lastTime = SYSTEMTIME{};
  if (id != 1 || !procs.CreateTeleDriver || !procs.ChoseTele || !procs.DeleteTeleDriver || !procs.RegisterNotifyHWND)
    return qdrv::NoHandle;
  procs.RegisterNotifyHWND(notify);
  if (connected) DeleteCurrent();
  connected = false;
  return 1;
}

QDRV_EXPORT TResult Configure(uint32_t) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (!procs.DeleteTeleDriver || !procs.ChoseTele || !procs.RegisterNotifyHWND) return 0;
  procs.RegisterNotifyHWND(notify);
  DeleteCurrent();
  char chosen[bridgeplug::NameHigh + 1] = {};
  procs.ChoseTele(bridgeplug::NameHigh, chosen);
  chosen[bridgeplug::NameHigh] = 0;
  if (chosen[0]) std::memcpy(progId, chosen, sizeof progId);  // cancelled: the device stays
  Connect();
  return 1;
}

QDRV_EXPORT void Initialize(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  Connect();
}

QDRV_EXPORT void UnInitialize(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  rejoin = false;
  if (procs.DeleteTeleDriver && connected) DeleteCurrent();
  ++connection;
  connected = false;
}

// Waits for no device: the disconnect goes out if the device answers at
// once, else the bridge gives up what it is asking (FinishForRelease).
QDRV_EXPORT void Release(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ++generation;
  ++connection;
  rejoin = false;
  worker.Drop();  // what waits is for a mount that goes
  if (auto del = procs.DeleteTeleDriver; del && connected && worker.Running()) worker.Post(del);
  connected = false;
  if (!bridgeplug::FinishForRelease(worker, procs.CancelTeleRequests, reinterpret_cast<const void*>(&Release)))
    pinned = true;
  if (!pinned) bridgeplug::Unload(&bridge);
  procs = TProcs{};
}

QDRV_EXPORT void RegisterNotifyHWND(THandle, HWND window) { notify = window; }

// Why the mount was last disconnected, empty when it was not.
QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> g(reasonLock);
  qdrvcom::CopyText(high, text, reason.c_str());
}

QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.TeleGetBooleanParameter;
  return Connected(get != nullptr) && bridgeplug::Ask(worker, get, static_cast<int32_t>(index), value) ? 1 : 0;
}

QDRV_EXPORT TResult GetInteger(THandle, uint32_t index, int32_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.TeleGetIntegerParameter;
  return Connected(get != nullptr) && bridgeplug::Ask(worker, get, static_cast<int32_t>(index), value) ? 1 : 0;
}

QDRV_EXPORT TResult GetFloat(THandle, uint32_t index, float* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (!Connected(procs.TeleGetValue != nullptr)) return 0;
  double v = 0;
  if (!Values({static_cast<int32_t>(index)}, &v)) return 0;
  *value = static_cast<float>(v);
  return 1;
}

QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.TeleGetStringParameter;
  if (!get || (!connected && index == 0)) {
    if (index != 0) return 0;
    qdrvcom::CopyTextSize(high + 1, text, "ASCOM");
    return 1;
  }
  char answer[256];
  uint8_t ok = 0;
  bool answered;
  if (connected) {
    answered = bridgeplug::AskText(worker, get, static_cast<int32_t>(index), answer, &ok);
  } else {
    // Read from a connection of its own, made and dropped on the worker.
    auto create = procs.CreateTeleDriver;
    auto del = procs.DeleteTeleDriver;
    std::string name(progId, strnlen(progId, 255));
    struct TOut {
      uint8_t ok;
      char text[256];
    } out{};
    const int32_t at = static_cast<int32_t>(index);
    answered = create && del && worker.Latest<TOut>("unconnected:" + std::to_string(at), [create, del, get, name, at] {
      TOut o{};
      if (create(255, name.c_str())) {
        o.ok = get(at, 255, o.text);
        o.text[255] = 0;
        del();
      }
      return o;
    }, &out);
    std::memcpy(answer, out.text, sizeof answer);
    ok = out.ok;
  }
  if (answered) {
    qdrvcom::CopyTextSize(high + 1, text, answer);
    if (index == 0) bridgeplug::NameDescription(high, text, progId);
  }
  return answered ? ok : 0;
}

QDRV_EXPORT TResult EnumerateSpeed(THandle, uint32_t index, uint32_t high, char* name) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.EnumerateSpeed;
  char answer[256];
  uint8_t ok = 0;
  if (!Connected(get != nullptr) || !bridgeplug::AskText(worker, get, static_cast<int32_t>(index), answer, &ok) || !ok)
    return 0;
  // Up to the terminator or high characters, whichever comes first.
  for (uint32_t k = 0; k < std::min<uint32_t>(high, 256); ++k) {
    name[k] = answer[k];
    if (!answer[k]) break;
  }
  return 1;
}

QDRV_EXPORT TResult GetRADec(THandle, double* ra, double* dec) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (!Connected(procs.CommandReal != nullptr)) return 0;
  double v[2];
  if (!Values({1004, 1005}, v)) return 0;
  *ra = v[0];
  *dec = v[1];
  return 1;
}

QDRV_EXPORT TResult GetLocation(THandle, double* longitude, double* latitude) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (!Connected(procs.TeleGetValue != nullptr)) return 0;
  double v[2];
  if (!Values({1001, 1002}, v)) return 0;
  *longitude = v[0];
  *latitude = v[1];
  return 1;
}

QDRV_EXPORT TResult GetJD(THandle, double* jd) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (!Connected(procs.TeleGetValue != nullptr)) return 0;
  return Values({1003}, jd) ? 1 : 0;
}

// The state and its flags are read in one wait on the worker.
QDRV_EXPORT TResult GetState(THandle, qteldrv::CTelescopeState* state) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto read = procs.TeleGetState;
  Rejoin();
  if (!Connected(read != nullptr)) return 0;
  auto flag = procs.TeleGetBooleanParameter;
  struct TOut {
    uint8_t ok = 0;
    uint8_t offline = 0;  // the mount answered that it is not connected
    double ra = 0, dec = 0, alt = 0, az = 0, lon = 0, lat = 0, speed = 0, tracking = 0, pier = 0, hemisphere = 0;
    SYSTEMTIME time{};
    uint16_t status = 0;
  } o;
  if (!worker.Latest<TOut>("state", [read, flag] {
        TOut r;
        r.ok = read(&r.ra, &r.dec, &r.alt, &r.az, &r.lon, &r.lat, &r.time, &r.speed, &r.tracking, &r.pier,
                    &r.hemisphere);
        if (!r.ok || !flag) return r;
        const struct {
          int32_t index;
          uint16_t bit;
        } bits[] = {{13, qteldrv::StatusSlewing},
                    {14, qteldrv::StatusMoving},
                    {1, qteldrv::StatusAtHome},
                    {2, qteldrv::StatusAtPark},
                    {4, qteldrv::StatusCanPark}};
        for (const auto& b : bits) {
          uint8_t on = 0;
          if (flag(b.index, &on) && on) r.status |= b.bit;
        }
        uint8_t on = 1;
        if (flag(0, &on) && !on) {
          r.ok = 0;
          r.offline = 1;
        }
        return r;
      }, &o))
    return 0;
  if (o.offline) Lost("The mount reports that it is not connected");
  if (!o.ok) return 0;
  auto byte = [](double v) { return static_cast<uint8_t>(std::isfinite(v) ? static_cast<int>(v) : 0); };
  state->Status = o.status;
  state->Alignment = 0;
  state->Tracking = byte(o.tracking);
  state->PierSide = byte(o.pier);
  state->Hemisphere = byte(o.hemisphere);
  // Exact comparisons: a NaN counts as changed.
  uint16_t changes = 0;
  if (!(o.ra == lastRA) || !(o.dec == lastDec)) changes |= qteldrv::ChangedRADec;
  if (!(o.lon == lastLon) || !(o.lat == lastLat)) changes |= qteldrv::ChangedLocation;
  if (std::memcmp(&o.time, &lastTime, sizeof lastTime) != 0) changes |= qteldrv::ChangedJD;
  state->Changes = changes;
  lastRA = o.ra;
  lastDec = o.dec;
  lastLon = o.lon;
  lastLat = o.lat;
  lastTime = o.time;
  return 1;
}

QDRV_EXPORT TResult InitGetState(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  Rejoin();
  return Refresh(RefreshState, 1006, qdrv::WmMountState) ? 1 : 0;
}

#define BRIDGETEL_REFRESH(Export, kind, index, message)                           \
  QDRV_EXPORT TResult Export(THandle) {                                           \
    std::lock_guard<std::recursive_mutex> g(lock);                                \
    if (!Connected(procs.CommandCard != nullptr)) return 0;   \
    return Refresh(kind, index, message) ? 1 : 0;                                 \
  }
BRIDGETEL_REFRESH(InitGetRADec, RefreshRADec, 1001, qdrv::WmMountRADec)
BRIDGETEL_REFRESH(InitGetLocation, RefreshLocation, 1004, qdrv::WmMountLocation)
BRIDGETEL_REFRESH(InitGetJD, RefreshJD, 1005, qdrv::WmMountJD)

#define BRIDGETEL_CARD(Export, code, Args, value)            \
  QDRV_EXPORT TResult Export Args {                          \
    std::lock_guard<std::recursive_mutex> g(lock);           \
    return Card(code, value) ? 1 : 0;                        \
  }
BRIDGETEL_CARD(SetSpeed, 3, (THandle, uint32_t speed), speed)
BRIDGETEL_CARD(StartMove, 4, (THandle, uint32_t direction), direction)
BRIDGETEL_CARD(StopMove, 5, (THandle, uint32_t direction), direction)
BRIDGETEL_CARD(SetPark, 8, (THandle), 0)
BRIDGETEL_CARD(Park, 9, (THandle), 0)
BRIDGETEL_CARD(Unpark, 10, (THandle), 0)
BRIDGETEL_CARD(Home, 11, (THandle), 0)

QDRV_EXPORT TResult GoTo(THandle, double ra, double dec) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return AtTarget(6, ra, dec) ? 1 : 0;
}

QDRV_EXPORT TResult Synchronize(THandle, double ra, double dec) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return AtTarget(7, ra, dec) ? 1 : 0;
}

#define BRIDGETEL_REAL(Export, code, Args, v1, v2)           \
  QDRV_EXPORT TResult Export Args {                          \
    std::lock_guard<std::recursive_mutex> g(lock);           \
    return Real(code, v1, v2) ? 1 : 0;                       \
  }
BRIDGETEL_REAL(SetJD, 2, (THandle, double jd), jd, 0)
BRIDGETEL_REAL(SetLocation, 3, (THandle, double longitude, double latitude), longitude, latitude)
BRIDGETEL_REAL(SetTracking, 4, (THandle, int32_t mode), mode, 0)
BRIDGETEL_REAL(SetHemisphere, 5, (THandle, int32_t hemisphere), hemisphere, 0)
BRIDGETEL_REAL(SetPierSide, 6, (THandle, int32_t side), side, 0)
// Right ascension and declination milliseconds; each non-zero axis pulses.
BRIDGETEL_REAL(PulseGuide, 7, (THandle, int32_t raMs, int32_t decMs), raMs, decMs)
