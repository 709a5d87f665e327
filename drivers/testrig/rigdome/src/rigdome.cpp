// A dome plug-in for the host's tests (one build without SyncToAzimuth).
#include "rig.h"

using qdrv::THandle;
using qdrv::TResult;

void* rig::RecordFor(UINT) { return nullptr; }

RIG_STEERING_EXPORTS
RIG_DEVICE_EXPORTS

QDRV_EXPORT TResult Configure(uint32_t id) {
  rig::Log("Configure %u", id);
  return 1;
}
QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* v) {
  if (index != 0) return 0;
  *v = rig::Key("connected", 1) != 0;
  return 1;
}
QDRV_EXPORT TResult GetInteger(THandle, uint32_t, int32_t*) { return 0; }
QDRV_EXPORT TResult GetFloat(THandle, uint32_t, float*) { return 0; }
QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  if (index != 0) return 0;
  snprintf(text, size_t(high) + 1, "Rig Dome");
  return 1;
}
QDRV_EXPORT void SlewToAzimuth(THandle, float degrees) { rig::Log("SlewToAzimuth %.1f", degrees); }
QDRV_EXPORT void SyncToAzimuth(THandle, float degrees) { rig::Log("SyncToAzimuth %.1f", degrees); }
