// A GPS plug-in for the host's tests: the position record posted with 1046
// takes "size", "fix" (Julian date), "flags" (its reserved word), "lat", "lon"
// and "alt", and any message "wparam"; the satellite table with
// 1047 takes "satsize" and "sats" (entries with a signal). "delivering" is
// the status bit.
#include "rig.h"

using qdrv::THandle;
using qdrv::TResult;

namespace {
qgpsdrv::TGPSPosition gPosition;
qgpsdrv::TGPSSatellites gSatellites;
}  // namespace

void* rig::RecordFor(UINT message) {
  if (message == qdrv::WmGPSPosition) {
    if (rig::Key("null") != 0) return nullptr;
    memset(&gPosition, 0, sizeof gPosition);
    gPosition.Size = uint32_t(rig::Key("size", 64));
    gPosition.FixJD = rig::Key("fix");
    gPosition.Reserved = uint32_t(rig::Key("flags"));
    gPosition.Latitude = rig::Key("lat");
    gPosition.Longitude = rig::Key("lon");
    gPosition.HeightMSL = float(rig::Key("alt"));
    return &gPosition;
  }
  if (message == qdrv::WmGPSSatellites) {
    memset(&gSatellites, 0xFF, sizeof gSatellites);
    gSatellites.Size = uint32_t(rig::Key("satsize", 100));
    for (int i = 0; i < int(rig::Key("sats")) && i < 12; ++i) {
      gSatellites.Entries[i].Number = uint8_t(i + 1);
      gSatellites.Entries[i].SNR = 30;
    }
    return &gSatellites;
  }
  return nullptr;
}

RIG_STEERING_EXPORTS
RIG_DEVICE_EXPORTS

QDRV_EXPORT void GetDriverVersion(THandle, uint32_t* major, uint32_t* minor) {
  *major = 1;
  *minor = 2;
}
QDRV_EXPORT uint32_t GetGPSStatus(THandle) { return rig::Key("delivering", 1) != 0 ? 1 : 0; }
QDRV_EXPORT TResult GetGPSDescription(THandle, uint32_t size, char* text) {
  snprintf(text, size, "Rig GPS");
  return 1;
}
QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) { snprintf(text, size_t(high) + 1, "Rig error"); }
