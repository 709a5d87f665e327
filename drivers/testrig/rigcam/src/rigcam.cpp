// A camera plug-in for the host's tests: every call is logged, and the test
// steers it through RigSet and friends, which the host never binds.
//
// RigSet keys: "cameras" (ids 1..n), "dupe" (each id reported twice),
// "init" (1 open, 0 or -1 returned as the handle), "hang" (Initialize waits for
// RigReleaseInitialize), "block" (Enumerate waits for RigReleaseEnumerate),
// "connected", "filters", "cooler", "width", "depth", "fill" (the byte
// ReadImage writes), "temperature" and "cooling" (in thousandths).
// The image reads: "sky" (a seed: the reads draw that test sky, with
// "stars" stars over "background" counts), "failread" (every read fails),
// "glitch" (that many reads fail, then they work),
// "notready" (ImageReady answers not ready that many times per exposure),
// "shutter", "subframes", "gain" (booleans 3, 1, 13), "nocloseneeded"
// (boolean 14), "minexposure" (microseconds), "maxbin" (the largest
// hardware binning, 4 unless set), "micrometre" (boolean 11: the filter
// offsets, 5, 15, 25 ... times "offsetscale", are nanometres, not steps),
// "fan" and "heating" (booleans 5 and 8) with "maxfan" and "maxheating"
// (integers 15 and 14; unreadable while negative), "failready" (ImageReady
// fails that many times, the last error then "Rig: no answer from the sensor"),
// "slowready" (ImageReady takes that many ms to answer, as a camera that
// keeps silent until its time-out).
// Focus: after RigFollowFocus hands over a focuser rig's RigGet, every read
// draws the stars with sigma = sqrt(1.5^2 + (k (p - best))^2), p the focuser's
// "position", best the key "focusbest" (steps) and k "focusk" (thousandths of a
// pixel per step); the fluxes stay.
// The guide port (boolean 7, "guideport"; "failmove" refuses every pulse):
// a pulse moves the sky by ms x "rate" px/s along the axis angle "raangle" or
// "decangle" (degrees; all reals, through RigSetReal), and MoveInProgress
// answers moving until the pulse's time is over on the host's tick clock ("slowmoving": it takes that
// many ms to answer). The sky also drifts by
// "driftx", "drifty" px per second of exposure and pulse, and each exposure
// is seen "seeing" px (sigma) off, drawn from "seeingseed". RigGet "skyx" and
// "skyy" give the true shift of the last exposure, "nowx" and "nowy" the shift now; RigSkyPulse is the same
// pulse for a mount plug-in on this sky (32-bit ms). "guidestar" adds a star of
// that flux in the middle of the sky.
// The starting keys may also come from the ini file named in TAVO_RIGCAM_INI
// ("key = value" lines), so a whole program runs against a scripted camera.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/common.h"
#include "drivers/interface.h"
#include "testsky/testsky.h"
#include "win/clock.h"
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
    {"sky", 0}, {"stars", 5}, {"background", 100}, {"failread", 0}, {"notready", 0},
    {"shutter", 1}, {"subframes", 1}, {"gain", 0}, {"nocloseneeded", 0}, {"minexposure", 0},
    {"maxbin", 4}, {"micrometre", 0}, {"offsetscale", 1},
    {"guideport", 1}, {"failmove", 0}, {"fan", 0}, {"heating", 0}, {"maxfan", 0}, {"maxheating", 0},
    {"failready", 0}, {"glitch", 0}, {"slowready", 0},
};
struct TIniKeys {
  TIniKeys() {
    const char* path = getenv("TAVO_RIGCAM_INI");
    FILE* f = path && *path ? fopen(path, "r") : nullptr;
    if (!f) return;
    char line[256], key[64];
    long long value;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, " %63[a-z] = %lld", key, &value) == 2) gKeys[key] = value;
    fclose(f);
  }
} gIniKeys;
bool gEnumerateReleased = false, gInitializeReleased = false;
HWND gWindow = nullptr;
int gExposures = 0;
// The exposure in progress: binning and sub-frame (binned), polls still not ready.
uint32_t gBinX = 1, gBinY = 1;
int32_t gX = 0, gY = 0, gW = 0, gD = 0;
long long gNotReady = 0;
TestSky* gSky = nullptr;
double (*gFocus)(const char*) = nullptr;
// The guide port's sky: the shift now (without seeing), the shift of the
// exposure being drawn, the end of the running pulse, the seeing's generator.
std::map<std::string, double> gReal = {{"rate", 2}, {"raangle", 0}, {"decangle", 90}};
double gShiftX = 0, gShiftY = 0, gSeenX = 0, gSeenY = 0, gTrueX = 0, gTrueY = 0;
ULONGLONG gPulseEnd = 0;  // on the host's tick clock, which a test may run faster
uint64_t gSeeing = 0;
bool gSeeded = false;
long long gSkySeed = 0, gSkyW = 0, gSkyD = 0, gSkyStars = 0;
// The sky goes with the library.
struct TSkyRelease {
  ~TSkyRelease() { TestSkyFree(gSky); }
} gSkyRelease;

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

double Real(const char* k) {
  auto it = gReal.find(k);
  return it == gReal.end() ? 0 : it->second;
}

// A standard normal deviate (Box-Muller over splitmix64), under gLock.
double Gauss() {
  auto next = [] {
    uint64_t z = (gSeeing += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return double((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
  };
  double u = next(), v = next();
  if (u < 1e-300) u = 1e-300;
  return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// The sky drifts while time passes on it (under gLock).
void Pass(double seconds) {
  auto k = gReal.find("clockscale");
  if (k != gReal.end()) seconds *= k->second;
  gShiftX += Real("driftx") * seconds;
  gShiftY += Real("drifty") * seconds;
}

// A pulse on both axes (ms, signed), under gLock.
void Pulse(double raMs, double decMs) {
  const double rate = Real("rate"), d2r = 3.141592653589793 / 180;
  const double ra = Real("raangle") * d2r, dec = Real("decangle") * d2r;
  gShiftX += rate * (raMs * std::cos(ra) + decMs * std::cos(dec)) / 1000;
  gShiftY += rate * (raMs * std::sin(ra) + decMs * std::sin(dec)) / 1000;
  const double ms = std::max(std::fabs(raMs), std::fabs(decMs));
  gPulseEnd = GetTickCount64() + ULONGLONG(ms);
}

}  // namespace

QDRV_EXPORT void RigSetReal(const char* key, double value) {
  std::lock_guard<std::mutex> hold(gLock);
  gReal[key] = value;
  if (strcmp(key, "seeingseed") == 0) gSeeing = uint64_t(value), gSeeded = true;
}

QDRV_EXPORT void RigSkyPulse(int32_t raMs, int32_t decMs) {
  Log("SkyPulse %d %d", raMs, decMs);
  std::lock_guard<std::mutex> hold(gLock);
  Pulse(raMs, decMs);
}

QDRV_EXPORT TResult MoveTelescope(THandle h, int16_t raMs, int16_t decMs) {
  Log("MoveTelescope %d %d", raMs, decMs);
  if (!Valid(h) || !Key("guideport") || Key("failmove")) return 0;
  std::lock_guard<std::mutex> hold(gLock);
  Pulse(raMs, decMs);
  return 1;
}

QDRV_EXPORT TResult MoveInProgress(THandle h, uint8_t* moving) {
  if (!Valid(h)) return 0;
  const long long slow = Key("slowmoving");
  Log("MoveInProgress");
  if (slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow));
  std::lock_guard<std::mutex> hold(gLock);
  *moving = GetTickCount64() < gPulseEnd ? 1 : 0;
  return 1;
}

// The camera comes and goes as the "connected" key says, told to the host.
QDRV_EXPORT int RigNotify() {
  HWND w = nullptr;
  long long connected = 0;
  {
    std::lock_guard<std::mutex> hold(gLock);
    w = gWindow;
    connected = gKeys["connected"];
  }
  return w && PostMessageA(w, connected ? qdrv::WmCameraConnected : qdrv::WmCameraDisconnected, 0, LPARAM(0x101));
}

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

QDRV_EXPORT void RigFollowFocus(double (*get)(const char*)) {
  std::lock_guard<std::mutex> hold(gLock);
  gFocus = get;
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

static THandle OpenCamera(uint32_t id) {
  WaitFor(gInitializeReleased, "hang");
  long long r = Key("init");
  if (id < 1 || id > Key("cameras")) return qdrv::NoHandle;
  if (r == 0) return 0;
  if (r == -1) return qdrv::NoHandle;
  return 0x100 + THandle(id);
}

QDRV_EXPORT THandle Initialize(uint32_t deviceId) {
  Log("Initialize %u", deviceId);
  return OpenCamera(deviceId);
}

QDRV_EXPORT THandle InitializeString(uint32_t high, const char* device) {
  std::string d(device, strnlen(device, size_t(high) + 1));
  Log("InitializeString %s", d.c_str());
  unsigned n = 0;
  if (sscanf(d.c_str(), "RIG-%u", &n) != 1) return qdrv::NoHandle;
  return OpenCamera(n);
}

QDRV_EXPORT void Release(THandle h) {
  Log("Release %llx", (unsigned long long)h);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  std::lock_guard<std::mutex> hold(gLock);
  gKeys["released"] = ns.count();
}

QDRV_EXPORT double RigGet(const char* key) {
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (strcmp(key, "skyx") == 0) return gTrueX;
    if (strcmp(key, "skyy") == 0) return gTrueY;
    if (strcmp(key, "nowx") == 0) return gShiftX;
    if (strcmp(key, "nowy") == 0) return gShiftY;
  }
  return double(Key(key));
}

QDRV_EXPORT TResult RegisterNotifyHWND(THandle h, HWND window) {
  Log("RegisterNotifyHWND %s", window ? "window" : "none");
  if (!Valid(h)) return 0;
  gWindow = window;
  if (window)
    PostMessageA(window, Key("connected") ? qdrv::WmCameraConnected : qdrv::WmCameraDisconnected, 0,
                 LPARAM(h));
  return 1;
}

static bool gReadyFailed = false;

QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) {
  std::lock_guard<std::mutex> hold(gLock);
  qdrvcom::CopyText(high, text, gReadyFailed ? "Rig: no answer from the sensor" : "Rig error");
}

QDRV_EXPORT TResult GetBooleanParameter(THandle h, uint32_t index, uint8_t* value) {
  if (!Valid(h)) return 0;
  switch (index) {
    case qdrv::cam::BoolConnected: *value = Key("connected") ? 1 : 0; return 1;
    case qdrv::cam::BoolCooler: *value = Key("cooler") ? 1 : 0; return 1;
    case qdrv::cam::BoolFilterWheel: *value = Key("filters") > 0; return 1;
    case qdrv::cam::BoolShutter: *value = Key("shutter") ? 1 : 0; return 1;
    case qdrv::cam::BoolSubFrames: *value = Key("subframes") ? 1 : 0; return 1;
    case qdrv::cam::BoolGain: *value = Key("gain") ? 1 : 0; return 1;
    case qdrv::cam::BoolNoCloseNeeded: *value = Key("nocloseneeded") ? 1 : 0; return 1;
    case qdrv::cam::BoolFilterOffsetsMicrometres: *value = Key("micrometre") ? 1 : 0; return 1;
    case qdrv::cam::BoolGuidePort: *value = Key("guideport") ? 1 : 0; return 1;
    case qdrv::cam::BoolFan: *value = Key("fan") ? 1 : 0; return 1;
    case qdrv::cam::BoolWindowHeating: *value = Key("heating") ? 1 : 0; return 1;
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
    case qdrv::cam::IntMaxBinX:
    case qdrv::cam::IntMaxBinY: *value = int32_t(Key("maxbin")); return 1;
    case qdrv::cam::IntMinExposure: *value = int32_t(Key("minexposure")); return 1;
    case qdrv::cam::IntMaxGain:
      if (!Key("gain")) return 0;
      *value = 100;
      return 1;
    case qdrv::cam::IntMaxFan:
    case qdrv::cam::IntMaxWindowHeating: {
      const long long v = Key(index == qdrv::cam::IntMaxFan ? "maxfan" : "maxheating");
      if (v < 0) return 0;
      *value = int32_t(v);
      return 1;
    }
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
  // The second name is no valid file name part.
  static const char* names[] = {"R", "G/\x01" "B", "Filter"};
  qdrvcom::CopyText(high, name, names[index < 2 ? index : 2]);
  // Red and green for the first two, the third without a colour.
  static const uint32_t colours[] = {0x0000FF, 0x00FF00, 0};
  *colour = colours[index < 2 ? index : 2];
  *offset = int32_t((int64_t(index) * 10 + 5) * Key("offsetscale"));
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

QDRV_EXPORT TResult ReinitFilterWheel(THandle) {
  Log("ReinitFilterWheel");
  return 1;
}

QDRV_EXPORT TResult SetFan(THandle, uint8_t level) {
  Log("SetFan %u", unsigned(level));
  return 1;
}

QDRV_EXPORT TResult SetWindowHeating(THandle, uint8_t level) {
  Log("SetWindowHeating %u", unsigned(level));
  return 1;
}

QDRV_EXPORT TResult SetReadMode(THandle, uint32_t mode) {
  Log("SetReadMode %u", mode);
  return 1;
}

namespace {

// Draws the sub-frame into the buffer (16-bit, rows top-down): the test sky
// when "sky" is set, else the "fill" byte. False when the read is to fail.
bool Draw(int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, void* buffer) {
  if (!buffer || Key("failread")) return false;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gKeys["glitch"] > 0) return --gKeys["glitch"], false;
  }
  long long seed = Key("sky");
  if (!seed) {
    memset(buffer, int(Key("fill")), size);
    return true;
  }
  if (w <= 0 || d <= 0 || uint64_t(w) * uint64_t(d) * 2 > size) return false;
  std::lock_guard<std::mutex> hold(gLock);
  long long width = gKeys["width"], depth = gKeys["depth"], stars = gKeys["stars"];
  if (!gSky || seed != gSkySeed || width != gSkyW || depth != gSkyD || stars != gSkyStars) {
    TestSkyFree(gSky);
    gSky = TestSkyCreate(uint64_t(seed), uint32_t(width), uint32_t(depth), uint32_t(stars), 2000, 20000, 1.5);
    // A guide star far brighter than the rest, in the middle.
    if (gSky && gKeys["guidestar"] > 0) {
      TestSkyStar g{width / 2.0 + 0.3, depth / 2.0 + 0.6, double(gKeys["guidestar"]), 1.5};
      TestSkyAddStar(gSky, &g);
    }
    gSkySeed = seed, gSkyW = width, gSkyD = depth, gSkyStars = stars;
  }
  if (gSky && gFocus) {
    const double off = (gFocus("position") - double(gKeys["focusbest"])) * double(gKeys["focusk"]) / 1000.0;
    TestSkySetSigma(gSky, std::sqrt(1.5 * 1.5 + off * off));
  }
  return gSky && TestSkyRenderShifted(gSky, double(gKeys["background"]), gSeenX, gSeenY, gBinX, gBinY,
                                      uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(d),
                                      static_cast<uint16_t*>(buffer)) == 1;
}

void Begin(int32_t x, int32_t y, int32_t w, int32_t d, double seconds) {
  std::lock_guard<std::mutex> hold(gLock);
  ++gExposures;
  Pass(seconds);
  gTrueX = gShiftX, gTrueY = gShiftY;
  const double sigma = Real("seeing");
  gSeenX = gShiftX, gSeenY = gShiftY;
  if (sigma > 0 && gSeeded) gSeenX += sigma / std::sqrt(2.0) * Gauss(), gSeenY += sigma / std::sqrt(2.0) * Gauss();
  char line[128];
  snprintf(line, sizeof line, "Sky %.4f %.4f %.4f %.4f", gTrueX, gTrueY, gSeenX, gSeenY);
  gLog.emplace_back(line);
  gX = x, gY = y, gW = w, gD = d;
  gNotReady = gKeys["notready"];
}

}  // namespace

QDRV_EXPORT TResult SetBinning(THandle h, uint32_t x, uint32_t y) {
  Log("SetBinning %u %u", x, y);
  const uint32_t most = uint32_t(Key("maxbin"));
  if (!Valid(h) || x < 1 || y < 1 || x > most || y > most) return 0;
  std::lock_guard<std::mutex> hold(gLock);
  gBinX = x, gBinY = y;
  return 1;
}

QDRV_EXPORT TResult StartExposure(THandle h, double seconds, uint8_t light, int32_t x, int32_t y, int32_t w,
                                  int32_t d) {
  Log("StartExposure %.3f %u %d %d %d %d", seconds, light, x, y, w, d);
  if (!Valid(h)) return 0;
  Begin(x, y, w, d, seconds);
  return 1;
}

QDRV_EXPORT TResult AbortExposure(THandle, uint8_t flag) {
  Log("AbortExposure %u", flag);
  return 1;
}

QDRV_EXPORT TResult ImageReady(THandle h, uint8_t* ready) {
  if (!Valid(h)) return 0;
  const long long slow = Key("slowready");
  if (slow > 0) {
    Log("ImageReady asked");
    std::this_thread::sleep_for(std::chrono::milliseconds(slow));
  }
  std::lock_guard<std::mutex> hold(gLock);
  gReadyFailed = gKeys["failready"] > 0;
  if (gReadyFailed) {
    --gKeys["failready"];
    gLog.emplace_back("ImageReady failed");
    return 0;
  }
  if (gKeys["notready"] == 0) gNotReady = 0;  // released by the test
  *ready = gNotReady > 0 ? 0 : 1;
  if (gNotReady > 0) --gNotReady;
  gLog.emplace_back(*ready ? "ImageReady 1" : "ImageReady 0");
  return 1;
}

// Fills by memset unless a sky is asked for, so that a read-out measures the
// host's own copying.
QDRV_EXPORT TResult ReadImage(THandle h, uint32_t size, void* buffer) {
  Log("ReadImage %u", size);
  if (!Valid(h)) return 0;
  return Draw(gX, gY, gW, gD, size, buffer) ? 1 : 0;
}

// The PC-timed style.
QDRV_EXPORT TResult ClearSensor(THandle h) {
  Log("ClearSensor");
  return Valid(h) ? 1 : 0;
}

QDRV_EXPORT TResult Open(THandle h) {
  Log("Open");
  return Valid(h) ? 1 : 0;
}

QDRV_EXPORT TResult Close(THandle h) {
  Log("Close");
  return Valid(h) ? 1 : 0;
}

QDRV_EXPORT TResult GetImage(THandle h, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, void* buffer) {
  Log("GetImage %d %d %d %d", x, y, w, d);
  if (!Valid(h)) return 0;
  return Draw(x, y, w, d, size, buffer) ? 1 : 0;
}

// The one-call style.
QDRV_EXPORT TResult GetImageExposure(THandle h, double seconds, uint8_t light, int32_t x, int32_t y, int32_t w,
                                     int32_t d, uint32_t size, void* buffer) {
  Log("GetImageExposure %.3f %u %d %d %d %d", seconds, light, x, y, w, d);
  if (!Valid(h)) return 0;
  Begin(x, y, w, d, seconds);
  return Draw(x, y, w, d, size, buffer) ? 1 : 0;
}
