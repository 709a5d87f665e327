// A focuser driver on the bridge library. Every bridge call but the chooser
// runs on the worker; an export waits for its call at most GuiWaitMs and
// otherwise answers the last known state, so that a slow or silent device
// never holds the window. A request that times out disconnects the focuser.

#include <algorithm>
#include <atomic>
#include <chrono>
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

namespace bridgefoc {

int initCount = 0;
void Init_() { ++initCount; }

namespace {

struct TProcs {
  BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_FIELD)
  BRIDGECLR_FOCUSER_EXPORTS(BRIDGECLR_FIELD)
  template <class Lookup>
  void Bind(Lookup&& lookup) {
    BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_BIND)
    BRIDGECLR_FOCUSER_EXPORTS(BRIDGECLR_BIND)
  }
};

std::recursive_mutex lock;
HMODULE bridge = nullptr;
TProcs procs;
bridgeplug::CWorker worker;
char progId[bridgeplug::NameHigh + 1];
std::atomic<HWND> notify{nullptr};
std::atomic<bool> connected{false};
std::atomic<uint32_t> generation{0};  // moved on by each connect and delete
bool pinned = false;  // a call outlived Release: nothing is unloaded

void Post(UINT message) {
  if (HWND w = notify.load()) PostMessageA(w, message, 0, 0);
}

// A request that timed out: the focuser is taken as disconnected, and why is told.
void TimedOut(const std::string& reason) {
  if (!connected.exchange(false)) return;
  OutputDebugStringA(("ASCOM Focuser: " + reason).c_str());
  Post(qdrv::WmFocuserDisconnected);
}

void BindAndStart() {
  bridgeplug::Bind(&bridge, &procs);
  if (!worker.Running()) {
    worker.Start();
    worker.OnTimeout(TimedOut);
  }
}

bool AskBoolean(int32_t index, uint8_t* answer) {
  return bridgeplug::Ask(worker, procs.FocuserGetBooleanParameter, index, answer);
}

// Queued, not waited for: the calls after it on the worker come after it.
void DeleteCurrent() {
  ++generation;
  connected = false;
  if (auto del = procs.DeleteFocuserDriver) worker.Post(del);
}

struct TState {
  uint8_t ok;
  double v[6];
};

// On the worker: the five values; ok only when every request succeeded.
TState ReadState(uint8_t (*get)(int32_t, double*)) {
  TState o{};
  o.ok = 1;
  for (int32_t i = 1; i <= 5 && o.ok; ++i) o.ok = get(i, &o.v[i]);
  return o;
}

// On the worker: asks the focuser for a state refresh, keeps the state and
// tells the window it is in.
uint8_t Refresh(uint8_t (*flag)(int32_t, uint8_t*), uint8_t (*get)(int32_t, double*)) {
  uint8_t answer = 0;
  uint8_t ok = flag(100, &answer);
  if (ok && get) {
    TState state = ReadState(get);
    worker.Keep("state", state);
    ok = state.ok;
  }
  Post(qdrv::WmFocuserState);
  return ok;
}

// One refresh at a time: asked for again while one runs, the caller is served
// by that one (a silent focuser must not pile them up).
void RefreshState() {
  auto flag = procs.FocuserGetBooleanParameter;
  auto get = procs.FocuserGetValue;
  if (!flag) return;
  struct TDone {
    uint8_t ok;
  } done{};
  worker.Latest<TDone>("refresh", [flag, get] { return TDone{Refresh(flag, get)}; }, &done);
}

// The connection is made on the worker; the window hears of it by message.
void Connect() {
  if (connected) DeleteCurrent();
  auto create = procs.CreateFocuserDriver;
  auto flag = procs.FocuserGetBooleanParameter;
  auto get = procs.FocuserGetValue;
  std::string name(progId, strnlen(progId, 255));
  const uint32_t asked = ++generation;
  worker.Post([create, flag, get, name, asked] {
    const bool made = create(255, name.c_str()) != 0;
    if (generation != asked) return;
    connected = made;
    if (!made || !flag) return;
    uint8_t is = 0;
    if (flag(0, &is) && is) Post(qdrv::WmFocuserConnected);
    Refresh(flag, get);
  });
}

TResult InitState() {
  if (!procs.FocuserGetBooleanParameter) return 0;
  RefreshState();
  return 1;
}

void Load(HMODULE) { bridgeplug::ReadName("Focuser", progId); }
void Unload() { bridgeplug::WriteName("Focuser", progId); }

}  // namespace
}  // namespace bridgefoc

QDRV_LIBRARY_STEPS(bridgefoc::Load, bridgefoc::Unload)

using namespace bridgefoc;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (procs.TestAscom && callback) callback(1);
}

QDRV_EXPORT THandle Create(uint32_t id) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (id != 1 || !procs.CreateFocuserDriver || !procs.ChoseFocuser || !procs.DeleteFocuserDriver)
    return qdrv::NoHandle;
  Connect();
  return 1;
}

QDRV_EXPORT TResult Configure(uint32_t) {
  std::lock_guard<std::recursive_mutex> g(lock);
  BindAndStart();
  if (!procs.ChoseFocuser) return 0;
  if (connected) DeleteCurrent();
  char chosen[bridgeplug::NameHigh + 1] = {};
  procs.ChoseFocuser(bridgeplug::NameHigh, chosen);
  chosen[bridgeplug::NameHigh] = 0;
  if (chosen[0]) std::memcpy(progId, chosen, sizeof progId);
  if (procs.CreateFocuserDriver) Connect();
  return 1;
}

QDRV_EXPORT void Initialize(THandle) {}
QDRV_EXPORT void UnInitialize(THandle) {}

// Waits for no device: the disconnect goes out if the device answers at
// once, else the bridge gives up what it is asking (FinishForRelease).
QDRV_EXPORT void Release(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ++generation;
  connected = false;
  worker.Drop();  // what waits is for a device that goes
  if (auto del = procs.DeleteFocuserDriver; del && worker.Running()) worker.Post(del);
  if (!bridgeplug::FinishForRelease(worker, procs.CancelFocuserRequests, reinterpret_cast<const void*>(&Release)))
    pinned = true;
  if (!pinned) bridgeplug::Unload(&bridge);
  procs = TProcs{};
}

QDRV_EXPORT void RegisterNotifyHWND(THandle, HWND window) { notify = window; }

QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return connected && AskBoolean(static_cast<int32_t>(index), value) ? 1 : 0;
}

QDRV_EXPORT TResult GetInteger(THandle, uint32_t index, int32_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return connected && bridgeplug::Ask(worker, procs.FocuserGetIntegerParameter, static_cast<int32_t>(index), value) ? 1 : 0;
}

QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.FocuserGetStringParameter;
  if (!get || !connected) {
    if (index != 0) return 0;
    qdrvcom::CopyTextSize(high + 1, text, "ASCOM Focuser Driver");
    return 1;
  }
  char answer[256];
  uint8_t ok = 0;
  if (!bridgeplug::AskText(worker, get, static_cast<int32_t>(index), answer, &ok)) return 0;
  qdrvcom::CopyTextSize(high + 1, text, answer);
  if (index == 0) bridgeplug::NameDescription(high, text, progId);
  return ok;
}

// A state whose requests did not all succeed is no state: the window shows
// the values as unknown rather than 0 steps and 0 degrees.
QDRV_EXPORT TResult GetState(THandle, qfocusdrv::TFocuserState* state) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.FocuserGetValue;
  if (!get || !connected) return 0;
  TState out{};
  if (!worker.Latest<TState>("state", [get] { return ReadState(get); }, &out) || !out.ok) return 0;
  state->Position = static_cast<int32_t>(out.v[1]);
  state->Temperature = static_cast<float>(out.v[2]);
  state->Flag = out.v[3] != 0 ? 1 : 0;
  state->Flag2 = out.v[4] != 0 ? 1 : 0;
  state->Moving = out.v[5] != 0 ? 1 : 0;
  return 1;
}

QDRV_EXPORT TResult InitGetState(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return InitState();
}

QDRV_EXPORT TResult Move(THandle, int32_t steps) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto move = procs.FocuserMove;
  return move && connected && bridgeplug::Send(worker, [move, steps] {
           move(steps);
           return uint8_t(1);
         }) ? 1 : 0;
}

QDRV_EXPORT TResult Stop(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto stop = procs.FocuserStop;
  return stop && connected && bridgeplug::Send(worker, [stop] {
           stop();
           return uint8_t(1);
         }) ? 1 : 0;
}

QDRV_EXPORT TResult SetTempCompensation(THandle, int32_t on) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.FocuserGetBooleanParameter;
  const int32_t index = on ? 102 : 101;
  return get && connected && bridgeplug::Send(worker, [get, index] {
           uint8_t answer = 0;
           return get(index, &answer);
         }) ? 1 : 0;
}
