// A focuser driver on the bridge library. Every bridge call but the chooser
// runs on the worker; each export waits for its call at most the bridge's
// call time-out and 2 s more, so a hung device never freezes the GUI thread.

#include <algorithm>
#include <chrono>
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
HWND notify = nullptr;
bool connected = false;
bool pinned = false;  // a call outlived Release: nothing is unloaded

void Post(UINT message) {
  if (notify) PostMessageA(notify, message, 0, 0);
}

void BindAndStart() {
  bridgeplug::Bind(&bridge, &procs);
  worker.Start();
}

template <class R>
bool OnWorker(std::function<R()> work, R* result) {
  return worker.Call<R>(std::move(work), result, bridgeplug::CallWaitMs());
}

bool AskBoolean(int32_t index, uint8_t* answer) {
  return bridgeplug::Ask(worker, procs.FocuserGetBooleanParameter, index, answer);
}

void DeleteCurrent() {
  if (auto del = procs.DeleteFocuserDriver) bridgeplug::Run(worker, del);
  connected = false;
}

void Connect() {
  if (connected) DeleteCurrent();
  auto create = procs.CreateFocuserDriver;
  std::string name(progId, strnlen(progId, 255));
  uint8_t ok = 0;
  OnWorker<uint8_t>([create, name] { return create(255, name.c_str()); }, &ok);
  connected = ok != 0;
  if (!connected || !procs.FocuserGetBooleanParameter) return;
  uint8_t is = 0;
  if (AskBoolean(0, &is) && is) Post(qdrv::WmFocuserConnected);
}

TResult InitState() {
  if (!procs.FocuserGetBooleanParameter) return 0;
  uint8_t answer = 0;
  AskBoolean(100, &answer);
  Post(qdrv::WmFocuserState);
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
  if (connected) InitState();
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

// Waits for the worker at most 15 s; a call still running then keeps both
// this plug-in and the bridge loaded.
QDRV_EXPORT void Release(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto start = std::chrono::steady_clock::now();
  if (procs.DeleteFocuserDriver && worker.Running()) DeleteCurrent();
  if (!bridgeplug::StopForRelease(worker, start, reinterpret_cast<const void*>(&Release))) pinned = true;
  if (!pinned) bridgeplug::Unload(&bridge);
  procs = TProcs{};
}

QDRV_EXPORT void RegisterNotifyHWND(THandle, HWND window) {
  std::lock_guard<std::recursive_mutex> g(lock);
  notify = window;
}

QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return AskBoolean(static_cast<int32_t>(index), value) ? 1 : 0;
}

QDRV_EXPORT TResult GetInteger(THandle, uint32_t index, int32_t* value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  return bridgeplug::Ask(worker, procs.FocuserGetIntegerParameter, static_cast<int32_t>(index), value) ? 1 : 0;
}

QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.FocuserGetStringParameter;
  if (!get) {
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

QDRV_EXPORT TResult GetState(THandle, qfocusdrv::TFocuserState* state) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto get = procs.FocuserGetValue;
  if (!get) return 0;
  struct TOut {
    double v[6];
  } out{};
  if (!OnWorker<TOut>([get] {
        TOut o{};
        for (int32_t i = 1; i <= 5; ++i) get(i, &o.v[i]);
        return o;
      }, &out))
    return 0;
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
  return move && bridgeplug::Run(worker, [move, steps] { move(steps); }) ? 1 : 0;
}

QDRV_EXPORT TResult Stop(THandle) {
  std::lock_guard<std::recursive_mutex> g(lock);
  auto stop = procs.FocuserStop;
  return stop && bridgeplug::Run(worker, stop) ? 1 : 0;
}

QDRV_EXPORT TResult SetTempCompensation(THandle, int32_t on) {
  std::lock_guard<std::recursive_mutex> g(lock);
  uint8_t answer = 0;
  return AskBoolean(on ? 102 : 101, &answer) ? 1 : 0;
}
