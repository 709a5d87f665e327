// A dome plug-in for the host's tests (one build without SyncToAzimuth, one
// without GetFloat, one whose description is empty):
// every command logged, flags and values from "bool<i>" and "float<i>".
#include "rig.h"

using qdrv::THandle;
using qdrv::TResult;

void* rig::RecordFor(UINT) { return nullptr; }

RIG_STEERING_EXPORTS
RIG_DEVICE_EXPORTS

#ifdef RIG_DOME_BLANK
RIG_PLAIN_PARAMETERS("")
#else
RIG_PLAIN_PARAMETERS("Rig Dome")
#endif
QDRV_EXPORT void SlewToAzimuth(THandle, float degrees) { rig::Log("SlewToAzimuth %.3f", degrees); }
QDRV_EXPORT void SlewToAltitude(THandle, float degrees) { rig::Log("SlewToAltitude %.1f", degrees); }
QDRV_EXPORT void MoveAzimuth(THandle, uint8_t left) { rig::Log("MoveAzimuth %u", unsigned(left)); }
QDRV_EXPORT void StopAzimuth(THandle) { rig::Log("StopAzimuth"); }
QDRV_EXPORT void MoveAltitude(THandle, uint8_t up) { rig::Log("MoveAltitude %u", unsigned(up)); }
QDRV_EXPORT void StopAltitude(THandle) { rig::Log("StopAltitude"); }
QDRV_EXPORT void OpenShutter(THandle) { rig::Log("OpenShutter"); }
QDRV_EXPORT void CloseShutter(THandle) { rig::Log("CloseShutter"); }
QDRV_EXPORT void FindHome(THandle) { rig::Log("FindHome"); }
QDRV_EXPORT void Park(THandle) { rig::Log("Park"); }
QDRV_EXPORT void SetPark(THandle) { rig::Log("SetPark"); }
QDRV_EXPORT void AbortSlew(THandle) { rig::Log("AbortSlew"); }
QDRV_EXPORT void SyncToAzimuth(THandle, float degrees) { rig::Log("SyncToAzimuth %.1f", degrees); }
