// A dome plug-in for the host's tests (one build without SyncToAzimuth).
#include "rig.h"

using qdrv::THandle;
using qdrv::TResult;

void* rig::RecordFor(UINT) { return nullptr; }

RIG_STEERING_EXPORTS
RIG_DEVICE_EXPORTS

RIG_PLAIN_PARAMETERS("Rig Dome")
QDRV_EXPORT void SlewToAzimuth(THandle, float degrees) { rig::Log("SlewToAzimuth %.1f", degrees); }
QDRV_EXPORT void SyncToAzimuth(THandle, float degrees) { rig::Log("SyncToAzimuth %.1f", degrees); }
