// A mount plug-in for the host's tests: logs every call; the state, the
// coordinates, the site and the clock come from RigSet/RigSetReal keys
// ("ra", "dec", "lon", "lat", "jd", "alignment", "tracking", "pier",
// "hemisphere", "changes", "status", "speeds", "connected", "bool<i>");
// "synchronize" 0 makes it refuse a synchronisation.
// Pulse guiding: boolean 7 ("bool7") offers it, "pulsefail" refuses pulses;
// a pulse goes to the sky linked by RigLinkSky (a camera rig's RigSkyPulse),
// and boolean 14 answers moving until the pulse's time is over.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "rig.h"
#include "win/clock.h"

using qdrv::THandle;
using qdrv::TResult;

void* rig::RecordFor(UINT) { return nullptr; }

namespace {

using TSkyPulse = void (*)(int32_t raMs, int32_t decMs);
TSkyPulse gSky = nullptr;
ULONGLONG gPulseEnd = 0;  // on the host's tick clock, which a test may run faster

int PulseBoolean(uint32_t index, uint8_t* v) {
  if (index != 14) return 0;
  std::lock_guard<std::mutex> hold(rig::Lock());
  *v = GetTickCount64() < gPulseEnd ? 1 : 0;
  return 1;
}

struct THook {
  THook() { rig::BooleanHook() = PulseBoolean; }
} gHook;

}  // namespace

QDRV_EXPORT void RigLinkSky(TSkyPulse sky) { gSky = sky; }

QDRV_EXPORT TResult PulseGuide(THandle, int32_t raMs, int32_t decMs) {
  rig::Log("PulseGuide %d %d", raMs, decMs);
  if (rig::Key("pulsefail", 0)) return 0;
  if (gSky) gSky(raMs, decMs);
  std::lock_guard<std::mutex> hold(rig::Lock());
  gPulseEnd = GetTickCount64() + ULONGLONG(std::max(std::abs(raMs), std::abs(decMs)));
  return 1;
}

RIG_STEERING_EXPORTS
RIG_DEVICE_EXPORTS

RIG_PLAIN_PARAMETERS("Rig Mount")
QDRV_EXPORT TResult EnumerateSpeed(THandle, uint32_t index, uint32_t size, char* text) {
  rig::Log("EnumerateSpeed %u", index);
  if (index >= uint32_t(rig::Key("speeds", 4))) return 0;
  snprintf(text, size, "Speed %u", index);
  return 1;
}
QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) { snprintf(text, size_t(high) + 1, "Rig error"); }
QDRV_EXPORT TResult SetSpeed(THandle, uint32_t i) {
  rig::Log("SetSpeed %u", i);
  return 1;
}
QDRV_EXPORT TResult StartMove(THandle, uint32_t d) {
  rig::Log("StartMove %u", d);
  return 1;
}
QDRV_EXPORT TResult StopMove(THandle, uint32_t d) {
  rig::Log("StopMove %u", d);
  return 1;
}
QDRV_EXPORT TResult GoTo(THandle, double ra, double dec) {
  rig::Log("GoTo %.3f %.3f", ra, dec);
  return 1;
}
QDRV_EXPORT TResult Synchronize(THandle, double ra, double dec) {
  rig::Log("Synchronize %.6f %.6f", ra, dec);
  return rig::Key("synchronize", 1) ? 1 : 0;
}
QDRV_EXPORT TResult SetJD(THandle, double jd) {
  rig::Log("SetJD %.8f", jd);
  return 1;
}
QDRV_EXPORT TResult SetLocation(THandle, double lon, double lat) {
  rig::Log("SetLocation %.6f %.6f", lon, lat);
  return 1;
}
QDRV_EXPORT TResult InitGetState(THandle) {
  rig::Log("InitGetState");
  return 1;
}
QDRV_EXPORT TResult GetState(THandle, qteldrv::CTelescopeState* s) {
  rig::Log("GetState");
  *s = qteldrv::CTelescopeState();
  s->Alignment = uint8_t(rig::Key("alignment"));
  s->Tracking = uint8_t(rig::Key("tracking"));
  s->PierSide = uint8_t(rig::Key("pier"));
  s->Hemisphere = uint8_t(rig::Key("hemisphere"));
  s->Changes = uint16_t(rig::Key("changes"));
  s->Status = uint16_t(rig::Key("status"));
  return 1;
}
QDRV_EXPORT TResult InitGetRADec(THandle) {
  rig::Log("InitGetRADec");
  return 1;
}
QDRV_EXPORT TResult GetRADec(THandle, double* ra, double* dec) {
  *ra = rig::Key("ra", -1);
  *dec = rig::Key("dec", 91);
  return 1;
}
QDRV_EXPORT TResult InitGetLocation(THandle) {
  rig::Log("InitGetLocation");
  return 1;
}
QDRV_EXPORT TResult GetLocation(THandle, double* lon, double* lat) {
  *lon = rig::Key("lon", 361);
  *lat = rig::Key("lat", 91);
  return 1;
}
QDRV_EXPORT TResult InitGetJD(THandle) {
  rig::Log("InitGetJD");
  return 1;
}
QDRV_EXPORT TResult GetJD(THandle, double* jd) {
  *jd = rig::Key("jd", 0);
  return 1;
}
QDRV_EXPORT TResult SetTracking(THandle, int32_t mode) {
  rig::Log("SetTracking %d", mode);
  return 1;
}
QDRV_EXPORT TResult SetPierSide(THandle, int32_t side) {
  rig::Log("SetPierSide %d", side);
  return 1;
}
QDRV_EXPORT TResult SetPark(THandle) {
  rig::Log("SetPark");
  return 1;
}
QDRV_EXPORT TResult Park(THandle) {
  rig::Log("Park");
  return 1;
}
QDRV_EXPORT TResult Unpark(THandle) {
  rig::Log("Unpark");
  return 1;
}
