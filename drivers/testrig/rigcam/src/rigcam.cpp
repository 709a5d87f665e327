// A camera plug-in for the host's tests: every call is logged, and the test
// steers it through RigSet and friends, which the host never binds.
//
// RigSet keys: "cameras" (ids 1..n), "dupe" (each id reported twice),
// "init" (1 open, 0 or -1 returned as the handle), "hang" (Initialize waits for
// RigReleaseInitialize), "block" (Enumerate waits for RigReleaseEnumerate),
// "connected", "filters", "cooler", "width", "depth", "fill" (the byte
// ReadImage writes), "temperature" and "cooling" (in thousandths).
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/common.h"
#include "drivers/interface.h"
#include "win/message.h"

using qdrv::THandle;
using qdrv::TResult;

namespace {

std::mutex gLock;
std::condition_variable gWake;
std::vector<std::string> gLog;
std::map<std::string, long long> gKeys = {
    {"cameras", 1}, {"init", 1}, {"connected", 1}, {"filters", 0}, {"cooler", 1},
    {"width", 64},  {"depth", 48}, {"fill", 0},    {"temperature", -10000}, {"cooling", 400},
};
bool gEnumerateReleased = false, gInitializeReleased = false;
HWND gWindow = nullptr;
int gExposures = 0;

long long Key(const char* k) {
  std::lock_guard<std::mutex> hold(gLock);
  return gKeys[k];
}

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> hold(gLock);
  gLog.emplace_back(line);
}

// The handle of camera id n is 0x100 + n.
bool Valid(THandle h) { return h >= 0x101 && h < 0x101 + THandle(Key("cameras")); }

void WaitFor(bool& released, const char* key) {
  std::unique_lock<std::mutex> hold(gLock);
  if (!gKeys[key]) return;
  gWake.wait(hold, [&] { return released; });
  released = false;
}

}  // namespace

QDRV_EXPORT void RigSet(const char* key, long long value) {
  std::lock_guard<std::mutex> hold(gLock);
  gKeys[key] = value;
}

// The log lines, each ended by '\n', cut to the buffer.
QDRV_EXPORT void RigLog(uint32_t high, char* text) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string all;
  for (const std::string& l : gLog) all += l + "\n";
  size_t n = all.size() < high ? all.size() : high;
  memcpy(text, all.data(), n);
  text[n] = 0;
}

QDRV_EXPORT void RigClearLog() {
  std::lock_guard<std::mutex> hold(gLock);
  gLog.clear();
}

QDRV_EXPORT void RigReleaseEnumerate() {
  std::lock_guard<std::mutex> hold(gLock);
  gEnumerateReleased = true;
  gWake.notify_all();
}

QDRV_EXPORT void RigReleaseInitialize() {
  std::lock_guard<std::mutex> hold(gLock);
  gInitializeReleased = true;
  gWake.notify_all();
}

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  Log("Enumerate");
  WaitFor(gEnumerateReleased, "block");
  long long n = Key("cameras"), twice = Key("dupe");
  for (long long i = 1; i <= n; ++i)
    for (int k = 0; k <= (twice ? 1 : 0); ++k) callback(uint32_t(i));
}

QDRV_EXPORT void EnumerateString(qdrv::TEnumerateStringCallback callback) {
  Log("EnumerateString");
  WaitFor(gEnumerateReleased, "block");
  long long n = Key("cameras");
  for (long long i = 1; i <= n; ++i) {
    char t[32];
    snprintf(t, sizeof t, "RIG-%lld", i);
    callback(uint32_t(strlen(t)), t);
  }
  // A name longer than any device text must not be cut into another one.
  std::string longName(200, 'x');
  callback(uint32_t(longName.size()), longName.c_str());
}

QDRV_EXPORT TResult ConfigureString(uint32_t, const char* device, HWND) {
  Log("ConfigureString %s", device);
  return 0;
}

static THandle Open(uint32_t id) {
  WaitFor(gInitializeReleased, "hang");
  long long r = Key("init");
  if (id < 1 || id > Key("cameras")) return qdrv::NoHandle;
  if (r == 0) return 0;
  if (r == -1) return qdrv::NoHandle;
  return 0x100 + THandle(id);
}

QDRV_EXPORT THandle Initialize(uint32_t deviceId) {
  Log("Initialize %u", deviceId);
  return Open(deviceId);
}

QDRV_EXPORT THandle InitializeString(uint32_t high, const char* device) {
  std::string d(device, strnlen(device, size_t(high) + 1));
  Log("InitializeString %s", d.c_str());
  unsigned n = 0;
  if (sscanf(d.c_str(), "RIG-%u", &n) != 1) return qdrv::NoHandle;
  return Open(n);
}

QDRV_EXPORT void Release(THandle h) {
  Log("Release %llx", (unsigned long long)h);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::lock_guard<std::mutex> hold(gLock);
  gKeys["released"] = ns.count();
}

QDRV_EXPORT double RigGet(const char* key) { return double(Key(key)); }

QDRV_EXPORT TResult RegisterNotifyHWND(THandle h, HWND window) {
  Log("RegisterNotifyHWND %s", window ? "window" : "none");
  if (!Valid(h)) return 0;
  gWindow = window;
  if (window)
    PostMessageA(window, Key("connected") ? qdrv::WmCameraConnected : qdrv::WmCameraDisconnected, 0,
                 LPARAM(h));
  return 1;
}

QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) {
  qdrvcom::CopyText(high, text, "Rig error");
}

QDRV_EXPORT TResult GetBooleanParameter(THandle h, uint32_t index, uint8_t* value) {
  if (!Valid(h)) return 0;
  switch (index) {
    case qdrv::cam::BoolConnected: *value = Key("connected") ? 1 : 0; return 1;
    case qdrv::cam::BoolCooler: *value = Key("cooler") ? 1 : 0; return 1;
    case qdrv::cam::BoolFilterWheel: *value = Key("filters") > 0; return 1;
    default: return 0;
  }
}

QDRV_EXPORT TResult GetIntegerParameter(THandle h, uint32_t index, int32_t* value) {
  if (!Valid(h)) return 0;
  switch (index) {
    case qdrv::cam::IntCameraId: *value = int32_t(h - 0x100); return 1;
    case qdrv::cam::IntWidth: *value = int32_t(Key("width")); return 1;
    case qdrv::cam::IntDepth: *value = int32_t(Key("depth")); return 1;
    case qdrv::cam::IntFilters: *value = int32_t(Key("filters")); return 1;
    case qdrv::cam::IntConnectReadMode: *value = 0; return 1;
    default: return 0;
  }
}

QDRV_EXPORT TResult GetStringParameter(THandle h, uint32_t index, uint32_t high, char* text) {
  if (!Valid(h)) return 0;
  static const char* texts[] = {"  Rig Camera  ", "Rig Maker", "RIG0001", "Rig Sensor"};
  if (index > 3) return 0;
  qdrvcom::CopyText(high, text, texts[index]);
  return 1;
}

QDRV_EXPORT TResult GetValue(THandle h, uint32_t index, float* value) {
  Log("GetValue %u", index);
  if (!Valid(h)) return 0;
  if (index == qdrv::cam::ValSensorTemperature || index == qdrv::cam::ValTemperature2) {
    *value = float(Key("temperature")) / 1000.0f;
    return 1;
  }
  if (index == qdrv::cam::ValCoolerPower) {
    *value = float(Key("cooling")) / 1000.0f;
    return 1;
  }
  return 0;
}

QDRV_EXPORT TResult EnumerateFilters2(THandle, uint32_t index, uint32_t high, char* name, uint32_t* colour,
                                      int32_t* offset) {
  if (index >= uint32_t(Key("filters"))) return 0;
  qdrvcom::CopyText(high, name, "Filter");
  *colour = 0;
  *offset = int32_t(index) * 10 + 5;
  return 1;
}

QDRV_EXPORT TResult SetFilter(THandle, uint32_t index) {
  Log("SetFilter %u", index);
  return 1;
}

QDRV_EXPORT TResult SetTemperature(THandle, float celsius) {
  Log("SetTemperature %.3f", celsius);
  return 1;
}

QDRV_EXPORT TResult SetPreflash(THandle, double seconds, uint32_t clears) {
  Log("SetPreflash %.3f %u", seconds, clears);
  return 1;
}

QDRV_EXPORT TResult SetGain(THandle, uint32_t gain) {
  Log("SetGain %u", gain);
  return 1;
}

QDRV_EXPORT TResult SetReadMode(THandle, uint32_t mode) {
  Log("SetReadMode %u", mode);
  return 1;
}

QDRV_EXPORT TResult StartExposure(THandle h, double seconds, uint8_t light, int32_t x, int32_t y, int32_t w,
                                  int32_t d) {
  Log("StartExposure %.3f %u %d %d %d %d", seconds, light, x, y, w, d);
  if (!Valid(h)) return 0;
  std::lock_guard<std::mutex> hold(gLock);
  ++gExposures;
  return 1;
}

QDRV_EXPORT TResult AbortExposure(THandle, uint8_t flag) {
  Log("AbortExposure %u", flag);
  return 1;
}

QDRV_EXPORT TResult ImageReady(THandle h, uint8_t* ready) {
  if (!Valid(h)) return 0;
  *ready = 1;
  return 1;
}

// Fills by memset only, so that a read-out measures the host's own copying.
QDRV_EXPORT TResult ReadImage(THandle h, uint32_t size, void* buffer) {
  if (!Valid(h) || !buffer) return 0;
  memset(buffer, int(Key("fill")), size);
  return 1;
}
