// The simulated camera: cameras listed in simcam.ini beside the library (or one
// default camera), synthetic images of Gaussian noise with three small stars that
// follow the guide pulses (none in a dark frame behind the closed shutter),
// exposure and read-out in real time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <type_traits>
#include <vector>

#include "basetools/vlist.h"
#include "basetools/vscan.h"
#include "drivers/camera.h"
#include "drivers/common.h"
#include "drivers/interface.h"
#include "exposure.h"
#include "runlib/LibProc.h"
#include "runlib/os.h"
#include "win/message.h"
#include "win/sync.h"

using qdrv::THandle;
using qdrv::TResult;
namespace cam = qdrv::cam;

namespace simcam {

constexpr uint32_t TextLength = 31;
constexpr uint32_t DefaultSpeed = 1000000;  // pixels per second
constexpr const char* Manufacturer = "Quorvane Zuvuzozavov";

// One simulated camera; the element is the camera's handle.
class CCameraListElem : public vlist::CListElem {
 public:
  uint32_t Id = 0;
  char Name[TextLength + 1] = "Virtual Default";
  char Serial[TextLength + 1] = "Virtual Serial";
  char Chip[TextLength + 1] = "Virtual Gauss";
  uint32_t Width = 512;
  uint32_t Depth = 512;
  uint32_t PixelSize = 9000;  // nanometres
  uint32_t Speed = DefaultSpeed;
  bool Shutter = true;
  uint32_t ReadMode = 0;
  int32_t BinX = 1;
  int32_t BinY = 1;
  int32_t StarX = 50;
  int32_t StarY = 50;
  CExposure Exposure;
  int32_t ExpX = 0, ExpY = 0, ExpWidth = 0, ExpDepth = 0;
  // The sky reached the sensor since it was last cleared: a light exposure,
  // or an opened shutter.
  bool Lit = true;

  void Reset() {
    ReadMode = 0;
    BinX = BinY = 1;
    StarX = StarY = 50;
    Lit = true;
    Exposure.Reset();
  }
};

// What a read-out needs of a camera, taken under the lock.
struct TFrame {
  uint32_t Width, Depth, Speed;
  int32_t BinX, BinY, StarX, StarY;
  bool Stars;  // false: a dark frame behind the closed shutter
};

namespace {

// Process-wide state of the library. The lock guards the list and every
// element's fields: the host enumerates on a thread of its own, also while
// cameras are open and queried from other threads.
std::mutex Lock;
vlist::CList& Cameras() {
  static vlist::CList list;
  return list;
}
HMODULE Module = nullptr;
qdrvcom::TFileVersion Version = {0, 0, 0, 0};

void LibraryInit(HMODULE module) {
  Module = module;
  Cameras().ClearList();
  qdrvcom::ReadFileVersion(module, &Version);
}

void LibraryDone() {
  std::lock_guard<std::mutex> hold(Lock);
  Cameras().DisposeList();
}

// Caller holds the lock. Only handles handed out by Initialize are accepted.
CCameraListElem* Find(THandle handle) {
  if (handle == 0 || handle == qdrv::NoHandle) return nullptr;
  for (vlist::CListElem* p = Cameras().first; p; p = p->next)
    if (reinterpret_cast<uintptr_t>(p) == handle) return static_cast<CCameraListElem*>(p);
  return nullptr;
}

// Runs fn(camera) under the lock; false for an unknown handle.
template <class Fn>
bool WithCamera(THandle handle, Fn&& fn) {
  std::lock_guard<std::mutex> hold(Lock);
  CCameraListElem* c = Find(handle);
  if (!c) return false;
  fn(*c);
  return true;
}

// Camera sections to read: indices k < count of the sections named "camera<k>",
// ascending, each once. Walking the file's own section lines keeps a huge count
// from turning into a huge loop.
std::vector<uint32_t> CameraSections(vscan::CTextScanner& ini, uint32_t count) {
  std::vector<uint32_t> found;
  for (vlist::CListElem* p = ini.lines.first; p; p = p->next) {
    auto* line = static_cast<vscan::CDataListElem*>(p);
    if (!line->isSection || std::strncmp(line->name, "camera", 6) != 0) continue;
    const char* digits = line->name + 6;
    size_t n = std::strlen(digits);
    if (n == 0 || n > 10 || (n > 1 && digits[0] == '0')) continue;
    uint64_t k = 0;
    bool ok = true;
    for (size_t i = 0; i < n; i++) {
      if (digits[i] < '0' || digits[i] > '9') ok = false;
      k = k * 10 + uint64_t(digits[i] - '0');
    }
    if (!ok || k >= count) continue;
    found.push_back(uint32_t(k));
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

void ReadText(vscan::CTextScanner& ini, const char* key, char* field) {
  char text[64];
  if (ini.GetKeyStr(uint32_t(std::strlen(key)), key, HIGH(text), text))
    qdrvcom::CopyTextSize(TextLength + 1, field, text);
}

void ReadCamera(vscan::CTextScanner& ini, CCameraListElem* c) {
  uint32_t v = 0;
  BOOLEAN b = FALSE;
  if (ini.GetKeyCard(HIGH("id"), "id", &v)) c->Id = v;
  ReadText(ini, "name", c->Name);
  ReadText(ini, "serial", c->Serial);
  ReadText(ini, "chip", c->Chip);
  if (ini.GetKeyCard(HIGH("width"), "width", &v)) c->Width = v;
  if (ini.GetKeyCard(HIGH("depth"), "depth", &v))
    c->Depth = v;
  else if (ini.GetKeyCard(HIGH("height"), "height", &v))
    c->Depth = v;
  if (ini.GetKeyCard(HIGH("pixel_size"), "pixel_size", &v)) c->PixelSize = v;
  // A speed of 0 would divide the read-out time by zero: keep the default.
  if (ini.GetKeyCard(HIGH("speed"), "speed", &v) && v != 0) c->Speed = v;
  if (ini.GetKeyBool(HIGH("shutter"), "shutter", &b)) c->Shutter = b != 0;
}

std::vector<CCameraListElem*> ReadIni() {
  std::vector<CCameraListElem*> made;
  char path[MAX_PATH * 4];
  if (!qdrvcom::SiblingPath(Module, "ini", HIGH(path), path)) return made;
  vscan::CTextScanner ini;
  if (!ini.Init(uint32_t(std::strlen(path)), path)) return made;
  uint32_t count = 0;
  if (ini.SetSection(HIGH("driver"), "driver") && ini.GetKeyCard(HIGH("cameras"), "cameras", &count)) {
    for (uint32_t k : CameraSections(ini, count)) {
      char section[24];
      snprintf(section, sizeof section, "camera%u", k);
      if (!ini.SetSection(uint32_t(std::strlen(section)), section)) continue;
      auto* c = new CCameraListElem;
      ReadCamera(ini, c);
      made.push_back(c);
    }
  }
  ini.Done();
  return made;
}

// A small generator of one row's noise (splitmix64), seeded from the shared
// generator once per frame: the rows are drawn in parallel without taking
// the shared generator's lock four times a pixel.
struct RowRandom {
  uint64_t state;
  uint32_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
  }
  // As the shared generator's RAND: two draws of 0 .. 65534.
  double Uniform() {
    const uint32_t hi = Next() % 65535u, lo = Next() % 65535u;
    return (double(hi) * 65536.0 + lo) * (1.0 / 4294967296.0);
  }
};

// Gaussian noise around 100 (sigma 10) with three stars; the caller has checked
// the rectangle and the buffer.
void Synthesize(const TFrame& f, int64_t w, int64_t d, uint16_t* pixels) {
  Lib::RANDOMIZE();
  const uint64_t seed = (uint64_t(Lib::RANDOM(0)) << 32) | Lib::RANDOM(0);
  // Box-Muller gives two independent normal values from each pair of draws.
#pragma omp parallel for schedule(static) if (w * d >= (int64_t(1) << 18))
  for (int64_t y = 0; y < d; y++) {
    RowRandom rng{seed ^ (uint64_t(y) * 0xD1B54A32D192ED03ull)};
    uint16_t* row = pixels + y * w;
    for (int64_t x = 0; x < w; x += 2) {
      double u1 = rng.Uniform();
      const double u2 = rng.Uniform();
      if (u1 == 0.0) u1 = 1.0 / 4294967296.0;  // keeps the logarithm finite
      const double radius = std::sqrt(-2.0 * std::log(u1)) * 10.0;
      const double angle = 2.0 * std::numbers::pi * u2;
      row[x] = uint16_t(int32_t(std::cos(angle) * radius + 100.0));
      if (x + 1 < w) row[x + 1] = uint16_t(int32_t(std::sin(angle) * radius + 100.0));
    }
  }
  if (!f.Stars || !(f.StarX < w - 16 && f.StarY < d - 16)) return;
  int32_t jx = int32_t(3.0 * Lib::RAND() - 1.5);
  int32_t jy = int32_t(3.0 * Lib::RAND() - 1.5);
  struct {
    int64_t dx, dy;
    uint16_t amplitude;
  } const stars[3] = {{0, 0, 1000}, {400, 100, 2000}, {100, 300, 3000}};
  for (const auto& s : stars) {
    int64_t sx = int64_t(f.StarX) + jx + s.dx, sy = int64_t(f.StarY) + jy + s.dy;
    if (sx < 1 || sx > w - 16 || sy < 1 || sy > d - 16) continue;
    auto at = [&](int64_t x, int64_t y) -> uint16_t& { return pixels[y * w + x]; };
    for (int64_t cy = 0; cy < 2; cy++)
      for (int64_t cx = 0; cx < 2; cx++)
        at(sx + cx, sy + cy) = uint16_t(s.amplitude + 2000 + Lib::RANDOM(2));
    at(sx - 1, sy) = at(sx - 1, sy + 1) = s.amplitude;
    at(sx + 2, sy) = at(sx + 2, sy + 1) = s.amplitude;
    at(sx, sy - 1) = at(sx + 1, sy - 1) = s.amplitude;
    at(sx, sy + 2) = at(sx + 1, sy + 2) = s.amplitude;
  }
}

bool ReadOut(const TFrame& f, int32_t x, int32_t y, int32_t width, int32_t depth, uint32_t size,
             void* buffer) {
  if (width < 1 || depth < 1 || x < 0 || y < 0 || !buffer) return false;
  const int64_t wb = f.Width / uint32_t(f.BinX), db = f.Depth / uint32_t(f.BinY);
  if (x >= wb || y >= db) return false;
  int64_t w = width, d = depth;
  if (x + w > wb) w = wb - x;
  if (y + d > db) d = db - y;
  if (uint64_t(size) < uint64_t(2 * w * d)) return false;
  Synthesize(f, w, d, static_cast<uint16_t*>(buffer));
  uint64_t ms = uint64_t(w * d) * 1000u / f.Speed;
  Sleep(ms >= INFINITE ? INFINITE - 1 : DWORD(ms));
  return true;
}

TFrame FrameOf(const CCameraListElem& c) {
  return TFrame{c.Width, c.Depth, c.Speed, c.BinX, c.BinY, c.StarX, c.StarY, c.Lit || !c.Shutter};
}

}  // namespace
}  // namespace simcam

QDRV_LIBRARY_STEPS(simcam::LibraryInit, simcam::LibraryDone)

using simcam::CCameraListElem;
using simcam::WithCamera;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  std::vector<CCameraListElem*> made = simcam::ReadIni();
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> hold(simcam::Lock);
    vlist::CList& list = simcam::Cameras();
    for (CCameraListElem* c : made) {
      list.Append(c);
      ids.push_back(c->Id);
    }
    if (made.empty()) {
      // No camera in the ini: the default camera. A later call reports it again
      // rather than nothing, so that a rescan does not lose a camera in use.
      if (list.Empty()) list.Append(new CCameraListElem);
      for (vlist::CListElem* p = list.first; p; p = p->next)
        if (static_cast<CCameraListElem*>(p)->Id == 0) {
          ids.push_back(0);
          break;
        }
    }
  }
  if (callback)
    for (uint32_t id : ids) callback(id);
}

QDRV_EXPORT THandle Initialize(uint32_t deviceId) {
  std::lock_guard<std::mutex> hold(simcam::Lock);
  for (vlist::CListElem* p = simcam::Cameras().first; p; p = p->next) {
    auto* c = static_cast<CCameraListElem*>(p);
    if (c->Id != deviceId) continue;
    c->Reset();
    return THandle(reinterpret_cast<uintptr_t>(c));
  }
  return qdrv::NoHandle;
}

// The list owns the cameras until the library is unloaded.
QDRV_EXPORT void Release(THandle) {}

QDRV_EXPORT TResult RegisterNotifyHWND(THandle handle, HWND window) {
  if (!WithCamera(handle, [](CCameraListElem&) {})) return 0;
  // A null window would post to the caller's own queue: withdrawing posts nothing.
  if (window) PostMessageA(window, qdrv::WmCameraConnected, 0, LPARAM(handle));
  return 1;
}

QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) {
  qdrvcom::CopyText(high, text, "No error");
}

QDRV_EXPORT TResult GetBooleanParameter(THandle handle, uint32_t index, uint8_t* value) {
  bool ok = false;
  WithCamera(handle, [&](CCameraListElem& c) {
    if (!value) return;
    if (index == cam::BoolShutter) {
      *value = c.Shutter ? 1 : 0;
      ok = true;
    } else if (index <= cam::BoolFilterOffsetsMicrometres) {
      *value = 1;
      ok = true;
    }
  });
  return ok;
}

QDRV_EXPORT TResult GetIntegerParameter(THandle handle, uint32_t index, int32_t* value) {
  bool ok = false;
  WithCamera(handle, [&](CCameraListElem& c) {
    if (!value) return;
    int64_t v;
    switch (index) {
      case cam::IntCameraId: v = c.Id; break;
      case cam::IntWidth: v = c.Width; break;
      case cam::IntDepth: v = c.Depth; break;
      case cam::IntPixelWidth: case cam::IntPixelDepth: v = c.PixelSize; break;
      case cam::IntMaxBinX: case cam::IntMaxBinY: v = 4; break;
      case cam::IntReadModes: v = 2; break;
      case cam::IntFilters: v = 5; break;
      case cam::IntMinExposure: v = 200; break;
      case cam::IntMaxExposure: v = 2147483647; break;
      case cam::IntReserved11: v = 32767; break;
      case cam::IntConnectReadMode: v = 1; break;
      case cam::IntWindowChoice: v = 0; break;
      case cam::IntMaxWindowHeating: v = 2; break;
      case cam::IntMaxFan: v = 1; break;
      case cam::IntFirmwareMajor: case cam::IntFirmwareMinor: case cam::IntFirmwareBuild: v = 0; break;
      case cam::IntDriverMajor: v = simcam::Version.Major; break;
      case cam::IntDriverMinor: v = simcam::Version.Minor; break;
      case cam::IntDriverBuild: v = simcam::Version.Build; break;
      case cam::IntFlashMajor: case cam::IntFlashMinor: case cam::IntFlashBuild: v = 0; break;
      default: return;
    }
    *value = int32_t(v);  // the id, sizes and speed pass as the host reads them
    ok = true;
  });
  return ok;
}

QDRV_EXPORT TResult GetStringParameter(THandle handle, uint32_t index, uint32_t high, char* text) {
  bool ok = false;
  WithCamera(handle, [&](CCameraListElem& c) {
    const char* s = nullptr;
    switch (index) {
      case cam::StrDescription: s = c.Name; break;
      case cam::StrManufacturer: s = simcam::Manufacturer; break;
      case cam::StrSerial: s = c.Serial; break;
      case cam::StrSensor: s = c.Chip; break;
      default: return;
    }
    if (!text) return;
    qdrvcom::CopyText(high, text, s);
    ok = true;
  });
  return ok;
}

QDRV_EXPORT TResult GetValue(THandle handle, uint32_t index, float* value) {
  bool ok = false;
  WithCamera(handle, [&](CCameraListElem&) {
    if (!value) return;
    float v;
    switch (index) {
      case cam::ValSensorTemperature: v = -1.0f; break;
      case cam::ValTemperature1: v = 25.0f; break;
      case cam::ValTemperature2: v = 20.0f; break;
      case cam::ValTemperature3: v = 10.0f; break;
      case cam::ValSupplyVoltage: v = 12.0f; break;
      case cam::ValCoolerPower: v = float(0.40 + double(Lib::RANDOM(20)) / 100.0); break;
      case cam::ValGain: v = 1.5f; break;
      default: return;
    }
    *value = v;
    ok = true;
  });
  return ok;
}

QDRV_EXPORT TResult EnumerateReadModes(THandle handle, uint32_t index, uint32_t high, char* text) {
  static const char* const modes[] = {"Preview", "Low Noise"};
  if (!text || !WithCamera(handle, [](CCameraListElem&) {})) return 0;
  return qdrvcam::GiveReadModeName(modes, index, high, text);
}

QDRV_EXPORT TResult SetReadMode(THandle handle, uint32_t mode) {
  if (mode > 1) return 0;
  return WithCamera(handle, [&](CCameraListElem& c) { c.ReadMode = mode; });
}

QDRV_EXPORT TResult SetBinning(THandle handle, uint32_t x, uint32_t y) {
  auto clamp = [](uint32_t v) { return int32_t(v == 0 ? 1 : v > 4 ? 4 : v); };
  return WithCamera(handle, [&](CCameraListElem& c) {
    c.BinX = clamp(x);
    c.BinY = clamp(y);
  });
}

QDRV_EXPORT TResult EnumerateFilters(THandle handle, uint32_t index, uint32_t high, char* name,
                                     uint32_t* colour) {
  static const struct {
    const char* name;
    uint32_t colour;
  } filters[] = {{"Luminance", 0xBFBFBF}, {"Red", 0x0000FF}, {"Green", 0x00FF00},
                 {"Blue", 0xFF0000}, {"Clear", 0}};
  if (index > 4 || !name || !colour || !WithCamera(handle, [](CCameraListElem&) {})) return 0;
  qdrvcom::CopyText(high, name, filters[index].name);
  *colour = filters[index].colour;
  return 1;
}

QDRV_EXPORT TResult SetFilter(THandle handle, uint32_t) {
  return WithCamera(handle, [](CCameraListElem&) {});
}
QDRV_EXPORT TResult SetTemperature(THandle handle, float) {
  return WithCamera(handle, [](CCameraListElem&) {});
}
QDRV_EXPORT TResult ClearCCD(THandle handle) {
  return WithCamera(handle, [](CCameraListElem& c) { c.Lit = false; });
}
QDRV_EXPORT TResult Open(THandle handle) {
  return WithCamera(handle, [](CCameraListElem& c) { c.Lit = true; });
}
QDRV_EXPORT TResult Close(THandle handle) { return WithCamera(handle, [](CCameraListElem&) {}); }

QDRV_EXPORT TResult GetImage(THandle handle, int32_t x, int32_t y, int32_t width, int32_t depth,
                             uint32_t size, void* buffer) {
  simcam::TFrame f{};
  if (!WithCamera(handle, [&](CCameraListElem& c) { f = simcam::FrameOf(c); })) return 0;
  return simcam::ReadOut(f, x, y, width, depth, size, buffer);
}

QDRV_EXPORT TResult StartExposure(THandle handle, double seconds, uint8_t light, int32_t x, int32_t y,
                                  int32_t width, int32_t depth) {
  uint32_t ms = 0;
  if (!simcam::CExposure::LengthOf(seconds, &ms)) return 0;
  bool ok = false;
  WithCamera(handle, [&](CCameraListElem& c) {
    if (!c.Exposure.Start(os::GetUptimeMS(), ms)) return;
    c.Lit = light != 0;
    c.ExpX = x;
    c.ExpY = y;
    c.ExpWidth = width;
    c.ExpDepth = depth;
    ok = true;
  });
  return ok;
}

QDRV_EXPORT TResult ImageReady(THandle handle, uint8_t* ready) {
  if (!ready) return 0;
  return WithCamera(handle, [&](CCameraListElem& c) { *ready = c.Exposure.Ready(os::GetUptimeMS()) ? 1 : 0; });
}

QDRV_EXPORT TResult AbortExposure(THandle handle, uint8_t) {
  return WithCamera(handle, [](CCameraListElem& c) { c.Exposure.Abort(); });
}

QDRV_EXPORT TResult ReadImage(THandle handle, uint32_t size, void* buffer) {
  simcam::TFrame f{};
  int32_t x = 0, y = 0, w = 0, d = 0;
  if (!WithCamera(handle, [&](CCameraListElem& c) {
        f = simcam::FrameOf(c);
        x = c.ExpX;
        y = c.ExpY;
        w = c.ExpWidth;
        d = c.ExpDepth;
      }))
    return 0;
  return simcam::ReadOut(f, x, y, w, d, size, buffer);
}

QDRV_EXPORT TResult MoveTelescope(THandle handle, int16_t raMs, int16_t decMs) {
  return WithCamera(handle, [&](CCameraListElem& c) {
    c.StarX += raMs / 5000;
    c.StarY += decMs / 5000;
  });
}

QDRV_EXPORT TResult MoveInProgress(THandle handle, uint8_t* moving) {
  if (!moving) return 0;
  return WithCamera(handle, [&](CCameraListElem&) { *moving = 0; });
}

// Every export has the type the host binds it with.
#define SIMCAM_CHECK(name) static_assert(std::is_same_v<decltype(&name), qdrv::cam::P##name>);
SIMCAM_CHECK(Enumerate)
SIMCAM_CHECK(Initialize)
SIMCAM_CHECK(Release)
SIMCAM_CHECK(RegisterNotifyHWND)
SIMCAM_CHECK(GetLastErrorString)
SIMCAM_CHECK(GetBooleanParameter)
SIMCAM_CHECK(GetIntegerParameter)
SIMCAM_CHECK(GetStringParameter)
SIMCAM_CHECK(GetValue)
SIMCAM_CHECK(EnumerateReadModes)
SIMCAM_CHECK(SetReadMode)
SIMCAM_CHECK(SetBinning)
SIMCAM_CHECK(EnumerateFilters)
SIMCAM_CHECK(SetFilter)
SIMCAM_CHECK(SetTemperature)
SIMCAM_CHECK(ClearCCD)
SIMCAM_CHECK(Open)
SIMCAM_CHECK(Close)
SIMCAM_CHECK(GetImage)
SIMCAM_CHECK(StartExposure)
SIMCAM_CHECK(ImageReady)
SIMCAM_CHECK(AbortExposure)
SIMCAM_CHECK(ReadImage)
SIMCAM_CHECK(MoveTelescope)
SIMCAM_CHECK(MoveInProgress)
