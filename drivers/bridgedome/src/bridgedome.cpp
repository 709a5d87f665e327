// A dome driver on the bridge library. Every bridge call but the chooser runs
// on the worker; an export waits for its call at most GuiWaitMs and otherwise
// answers the last known state, so that the dome window never waits for the
// dome. A request that times out disconnects the dome.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bridgeclr/plugin.h"
#include "bridgeclr/worker.h"
#include "drivers/common.h"
#include "drivers/interface.h"
#include "win/debug.h"
#include "win/message.h"

using qdrv::THandle;
using qdrv::TResult;

namespace bridgedome {

int initCount = 0;
void Init_() { ++initCount; }

namespace {

struct TProcs {
  BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_FIELD)
  BRIDGECLR_DOME_EXPORTS(BRIDGECLR_FIELD)
  template <class Lookup>
  void Bind(Lookup&& lookup) {
    BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_BIND)
    BRIDGECLR_DOME_EXPORTS(BRIDGECLR_BIND)
  }
};

std::recursive_mutex lock;  // the host may call from more than one thread
HMODULE bridge = nullptr;
TProcs procs;
bridgeplug::CWorker worker;
char progId[bridgeplug::NameHigh + 1];
std::atomic<HWND> notify{nullptr};
std::atomic<bool> connected{false};
std::atomic<uint32_t> generation{0};  // moved on by each connect and release
bool pinned = false;  // a call outlived Release: nothing is unloaded

void Post(UINT message) {
  if (HWND w = notify.load()) PostMessageA(w, message, 0, 0);
}

// A request that timed out: the dome is taken as disconnected, and why is told.
void TimedOut(const std::string& reason) {
  if (!connected.exchange(false)) return;
  OutputDebugStringA(("ASCOM Dome: " + reason).c_str());
  Post(qdrv::WmDomeDisconnected);
}

void BindAndStart() {
  bridgeplug::Bind(&bridge, &procs);
  if (!worker.Running()) {
    worker.Start();
    worker.OnTimeout(TimedOut);
  }
}

// On the worker: the state is read and the window told.
void Probe(uint8_t (*get)(int32_t, double*)) {
  double v = 0;
  if (get && get(1, &v)) Post(qdrv::WmDomeState);
}

// The connection is made on the worker; the window hears of it by message.
void Connect() {
  auto create = procs.CreateDomeDriver;
  auto remove = procs.DeleteDomeDriver;
  auto flag = procs.DomeGetBooleanParameter;
  auto get = procs.DomeGetValue;
  std::string name(progId, strnlen(progId, bridgeplug::NameHigh));
  const uint32_t asked = ++generation;
  connected = false;
  worker.Post([create, remove, flag, get, name, asked] {
    if (remove) remove();
    if (generation != asked || !create(bridgeplug::NameHigh, name.c_str())) return;
    uint8_t is = 0;
    if (flag && flag(0, &is) && is && generation == asked) {
      connected = true;
      Post(qdrv::WmDomeConnected);
      Probe(get);
    }
  });
}

// Queued in order, waited for at most the window's bound.
void Command(int32_t code, double value) {
  auto command = procs.DomeCommand;
  if (!command || !connected) return;
  bridgeplug::Send(worker, [command, code, value] {
    command(code, value);
    return uint8_t(1);
  });
}

// The state read first, then the command.
void ProbeThen(int32_t code) {
  auto command = procs.DomeCommand;
  auto get = procs.DomeGetValue;
  if (!command || !connected) return;
  bridgeplug::Send(worker, [command, get, code] {
    Probe(get);
    command(code, 0);
    return uint8_t(1);
  });
}

void Load(HMODULE) { bridgeplug::ReadName("Dome", progId); }
void Unload() { bridgeplug::WriteName("Dome", progId); }

}  // namespace
}  // namespace bridgedome

QDRV_LIBRARY_STEPS(bridgedome::Load, bridgedome::Unload)

using namespace bridgedome;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (procs.TestAscom && callback) callback(1);
}

QDRV_EXPORT THandle Create(uint32_t id) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (id != 1 || !procs.CreateDomeDriver || !procs.ChoseDome || !procs.DeleteDomeDriver) return qdrv::NoHandle;
  Connect();
  return 1;
}

QDRV_EXPORT TResult Configure(uint32_t) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (!procs.ChoseDome) return 0;
  char chosen[bridgeplug::NameHigh + 1] = {};
  procs.ChoseDome(bridgeplug::NameHigh, chosen);
  chosen[bridgeplug::NameHigh] = 0;
  // Cancelling the chooser keeps the device chosen before.
  if (chosen[0]) std::memcpy(progId, chosen, sizeof progId);
  if (procs.CreateDomeDriver) Connect();
  return 1;
}

// Waits for no device: the disconnect goes out if the device answers at
// once, else the bridge gives up what it is asking (FinishForRelease).
QDRV_EXPORT void Release(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ++generation;
  connected = false;
  worker.Drop();  // what waits is for a device that goes
  if (auto del = procs.DeleteDomeDriver; del && worker.Running()) worker.Post(del);
  if (!bridgeplug::FinishForRelease(worker, procs.CancelDomeRequests, reinterpret_cast<const void*>(&Release)))
    pinned = true;
  if (!pinned) bridgeplug::Unload(&bridge);
  procs = TProcs{};
}

QDRV_EXPORT void Initialize(THandle) { Command(1, 0); }
QDRV_EXPORT void UnInitialize(THandle) { Command(2, 0); }

QDRV_EXPORT void RegisterNotifyHWND(THandle, HWND window) { notify = window; }

QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return connected && bridgeplug::Ask(worker, procs.DomeGetBooleanParameter, static_cast<int32_t>(index), value);
}

QDRV_EXPORT TResult GetInteger(THandle, uint32_t index, int32_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return connected && bridgeplug::Ask(worker, procs.DomeGetIntegerParameter, static_cast<int32_t>(index), value);
}

QDRV_EXPORT TResult GetFloat(THandle, uint32_t index, float* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  double v = 0;
  if (!connected || !bridgeplug::Ask(worker, procs.DomeGetValue, static_cast<int32_t>(index), &v)) return 0;
  *value = static_cast<float>(v);
  return 1;
}

QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.DomeGetStringParameter;
  if (!get || !connected) {
    if (index != 0) return 0;
    qdrvcom::CopyTextSize(high + 1, text, "ASCOM Dome Driver");
    return 1;
  }
  char answer[256];
  uint8_t ok = 0;
  if (!bridgeplug::AskText(worker, get, static_cast<int32_t>(index), answer, &ok)) return 0;
  qdrvcom::CopyTextSize(high + 1, text, answer);
  if (ok && index == 0) bridgeplug::NameDescription(high, text, progId);
  return ok;
}

QDRV_EXPORT void FindHome(THandle) { ProbeThen(3); }
QDRV_EXPORT void Park(THandle) { ProbeThen(4); }

QDRV_EXPORT void SetPark(THandle) { Command(5, 0); }
QDRV_EXPORT void OpenShutter(THandle) { Command(6, 0); }
QDRV_EXPORT void CloseShutter(THandle) { Command(7, 0); }
QDRV_EXPORT void SlewToAltitude(THandle, float degrees) { Command(8, degrees); }
QDRV_EXPORT void MoveAltitude(THandle, uint8_t direction) { Command(9, direction ? 1 : 0); }
QDRV_EXPORT void StopAltitude(THandle) { Command(10, 0); }
QDRV_EXPORT void SlewToAzimuth(THandle, float degrees) { Command(11, degrees); }
QDRV_EXPORT void SyncToAzimuth(THandle, float degrees) { Command(12, degrees); }
QDRV_EXPORT void MoveAzimuth(THandle, uint8_t direction) { Command(13, direction ? 1 : 0); }
QDRV_EXPORT void StopAzimuth(THandle) { Command(14, 0); }
QDRV_EXPORT void AbortSlew(THandle) { Command(15, 0); }
