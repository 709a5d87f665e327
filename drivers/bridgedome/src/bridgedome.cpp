// A dome driver on the bridge library: every export calls the bridge on the
// caller's thread (the host's dome window), each Alpaca call bounded by its
// time-outs.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "bridgeclr/plugin.h"
#include "drivers/common.h"
#include "drivers/interface.h"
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

std::mutex lock;  // the host may call from more than one thread
HMODULE bridge = nullptr;
TProcs procs;
char progId[bridgeplug::NameHigh + 1];
HWND notify = nullptr;

void Post(UINT message) {
  if (notify) PostMessageA(notify, message, 0, 0);
}

void Probe() {
  double v = 0;
  if (procs.DomeGetValue && procs.DomeGetValue(1, &v)) Post(qdrv::WmDomeState);
}

void Connect() {
  if (!procs.CreateDomeDriver(bridgeplug::NameHigh, progId)) return;
  uint8_t connected = 0;
  if (procs.DomeGetBooleanParameter && procs.DomeGetBooleanParameter(0, &connected) && connected) {
    Post(qdrv::WmDomeConnected);
    Probe();
  }
}

void Command(int32_t code, double value) {
  std::lock_guard<std::mutex> g(lock);
  if (procs.DomeCommand) procs.DomeCommand(code, value);
}

void Load(HMODULE) { bridgeplug::ReadName("Dome", progId); }
void Unload() { bridgeplug::WriteName("Dome", progId); }

}  // namespace
}  // namespace bridgedome

QDRV_LIBRARY_STEPS(bridgedome::Load, bridgedome::Unload)

using namespace bridgedome;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  std::lock_guard<std::mutex> g(lock);
  if (bridgeplug::Bind(&bridge, &procs) && procs.TestAscom && callback) callback(1);
}

QDRV_EXPORT THandle Create(uint32_t id) {
  std::lock_guard<std::mutex> g(lock);
  bridgeplug::Bind(&bridge, &procs);
  if (id != 1 || !procs.CreateDomeDriver || !procs.ChoseDome || !procs.DeleteDomeDriver) return qdrv::NoHandle;
  procs.DeleteDomeDriver();
  Connect();
  return 1;
}

QDRV_EXPORT TResult Configure(uint32_t) {
  std::lock_guard<std::mutex> g(lock);
  bridgeplug::Bind(&bridge, &procs);
  if (!procs.ChoseDome) return 0;
  if (procs.DeleteDomeDriver) procs.DeleteDomeDriver();
  char chosen[bridgeplug::NameHigh + 1] = {};
  procs.ChoseDome(bridgeplug::NameHigh, chosen);
  chosen[bridgeplug::NameHigh] = 0;
  // Cancelling the chooser keeps the device chosen before.
  if (chosen[0]) std::memcpy(progId, chosen, sizeof progId);
  if (procs.CreateDomeDriver) Connect();
  return 1;
}

QDRV_EXPORT void Release(THandle) {
  std::lock_guard<std::mutex> g(lock);
  if (procs.DeleteDomeDriver) procs.DeleteDomeDriver();
  bridgeplug::Unload(&bridge);
  procs = TProcs{};
}

QDRV_EXPORT void Initialize(THandle) { Command(1, 0); }
QDRV_EXPORT void UnInitialize(THandle) { Command(2, 0); }

QDRV_EXPORT void RegisterNotifyHWND(THandle, HWND window) {
  std::lock_guard<std::mutex> g(lock);
  notify = window;
}

QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* value) {
  std::lock_guard<std::mutex> g(lock);
  return procs.DomeGetBooleanParameter ? procs.DomeGetBooleanParameter(static_cast<int32_t>(index), value) : 0;
}

QDRV_EXPORT TResult GetInteger(THandle, uint32_t index, int32_t* value) {
  std::lock_guard<std::mutex> g(lock);
  if (!procs.DomeGetIntegerParameter) return 0;
  int32_t local = 0;
  TResult r = procs.DomeGetIntegerParameter(static_cast<int32_t>(index), &local);
  *value = local;
  return r;
}

QDRV_EXPORT TResult GetFloat(THandle, uint32_t index, float* value) {
  std::lock_guard<std::mutex> g(lock);
  if (!procs.DomeGetValue) return 0;
  double v = 0;
  TResult r = procs.DomeGetValue(static_cast<int32_t>(index), &v);
  *value = static_cast<float>(v);
  return r;
}

QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  std::lock_guard<std::mutex> g(lock);
  if (!procs.DomeGetStringParameter) {
    if (index != 0) return 0;
    qdrvcom::CopyTextSize(high + 1, text, "ASCOM Dome Driver");
    return 1;
  }
  TResult r = procs.DomeGetStringParameter(static_cast<int32_t>(index), high, text);
  if (r && index == 0) bridgeplug::NameDescription(high, text, progId);
  return r;
}

QDRV_EXPORT void FindHome(THandle) {
  std::lock_guard<std::mutex> g(lock);
  Probe();
  if (procs.DomeCommand) procs.DomeCommand(3, 0);
}

QDRV_EXPORT void Park(THandle) {
  std::lock_guard<std::mutex> g(lock);
  Probe();
  if (procs.DomeCommand) procs.DomeCommand(4, 0);
}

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
