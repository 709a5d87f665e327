// A camera driver, with an optional filter wheel, on the bridge library. An
// instance is named "camera" or "camera/wheel" (the two device names); each
// open instance polls its connection once a second on a peer window.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bridgeclr/dialog.h"
#include "bridgeclr/plugin.h"
#include "drivers/common.h"
#include "drivers/interface.h"
#include "drivers/peer.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/message.h"

using qdrv::THandle;
using qdrv::TResult;

namespace bridgecam {

int initCount = 0;
void Init_() { ++initCount; }

namespace {

constexpr UINT_PTR PollTimer = 53921;
constexpr uint32_t NameHigh = bridgeplug::NameHigh;

struct TProcs {
  BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_FIELD)
  BRIDGECLR_CAMERA_EXPORTS(BRIDGECLR_FIELD)
  template <class Lookup>
  void Bind(Lookup&& lookup) {
    BRIDGECLR_MODULE_EXPORTS(BRIDGECLR_BIND)
    BRIDGECLR_CAMERA_EXPORTS(BRIDGECLR_BIND)
  }
};

const int32_t cachedBooleans[] = {2, 3, 4, 7, 10, 12, 13, 128, 131, 132, 133};
const int32_t cachedIntegers[] = {1, 2, 3, 4, 5, 6, 7, 9};

struct TFilter {
  std::string name;
  uint32_t colour = 0;
  int32_t offset = 0;
};

// What the host reads without waiting for the bridge; replaced whole under
// the entry's cache lock.
struct TCache {
  uint8_t booleans[std::size(cachedBooleans)] = {};
  int32_t integers[std::size(cachedIntegers)] = {};
  std::vector<std::string> readModes;
  std::vector<TFilter> filters;
};

class CPoll;

// The fields the host's cached reads look at are atomics: those reads never
// take bridgeLock, which a slow bridge call (a wheel that keeps moving, a
// silent server) may hold for seconds.
struct TEntry {
  bool used = false;
  std::atomic<bool> configured{false};
  std::atomic<int32_t> camera{-1}, wheel{-1};
  std::string cameraName, wheelName;
  std::atomic<int32_t> state{-1};  // -1 unknown, 0 disconnected, 1 connected
  std::atomic<bool> connectPending{false};
  std::atomic<HWND> notify{nullptr};
  CPoll* poll = nullptr;
  std::string connectError;  // why a connected camera is not taken (under bridgeLock)
  std::mutex cacheLock;
  TCache cache;
};

// A fixed table: entries never move nor go away while the plug-in is loaded,
// so that the host's readers on other threads never see freed memory.
constexpr int32_t EntryCount = 64;
TEntry entries[EntryCount];
std::recursive_mutex bridgeLock;  // every bridge call and the table's fields
HMODULE bridge = nullptr;
TProcs procs;

void Post(TEntry& e, UINT message, int32_t index) {
  if (HWND w = e.notify.load()) PostMessageA(w, message, 0, static_cast<LPARAM>(index + 1));
}

// False when the sensor's size cannot be read: a camera without it is no
// connection (its frames would be 0 x 0); the reason is kept for the host.
bool ReadStatic(TEntry& e) {
  TCache fresh;
  e.connectError.clear();
  if (!procs.GetBooleanParameter) return true;
  for (size_t i = 0; i < std::size(cachedBooleans); ++i) {
    uint8_t v = 0;
    procs.GetBooleanParameter(e.camera, cachedBooleans[i], &v);
    fresh.booleans[i] = v ? 1 : 0;
  }
  if (procs.GetIntegerParameter)
    for (size_t i = 0; i < std::size(cachedIntegers); ++i) {
      int32_t v = 0;
      const bool read = procs.GetIntegerParameter(e.camera, cachedIntegers[i], &v);
      fresh.integers[i] = v;
      if ((cachedIntegers[i] == qdrv::cam::IntWidth || cachedIntegers[i] == qdrv::cam::IntDepth) && !(read && v > 0)) {
        char why[qdrv::ErrorTextLength + 1] = {};
        if (procs.GetCameraErrorMessage) procs.GetCameraErrorMessage(e.camera, qdrv::ErrorTextLength - 40, why);
        e.connectError = std::string("Cannot read the camera's sensor size: ") + why;
        return false;
      }
    }
  if (procs.EnumerateReadModes) {
    int32_t count = 0;
    if (e.wheel != -1 && procs.GetFilterWheelCount) procs.GetFilterWheelCount(e.wheel, &count);
    for (int32_t i = 0; i < std::clamp(count, 0, 256) && procs.EnumFilterNames; ++i) {
      char name[256] = {};
      TFilter f;
      if (!procs.EnumFilterNames(e.wheel, i, 255, name, &f.colour, &f.offset)) break;
      f.name.assign(name, strnlen(name, 255));
      fresh.filters.push_back(f);
    }
    for (int32_t i = 0; i < 256; ++i) {
      char name[256] = {};
      if (!procs.EnumerateReadModes(e.camera, i, 255, name)) break;
      fresh.readModes.emplace_back(name, strnlen(name, 255));
    }
  }
  std::lock_guard<std::mutex> g(e.cacheLock);
  e.cache = std::move(fresh);
  return true;
}

bool Connected(TEntry& e) {
  uint8_t v = 0;
  return procs.GetBooleanParameter && e.camera != -1 && procs.GetBooleanParameter(e.camera, 0, &v) && v;
}

class CPoll : public qdrvcom::CEventHandler {
 public:
  explicit CPoll(int32_t index) : index_(index) {}
  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message != WM_TIMER || wParam != PollTimer) return CEventHandler::ReceiveMsg(message, wParam, lParam, result);
    std::lock_guard<std::recursive_mutex> g(bridgeLock);
    TEntry& e = entries[index_];
    if (e.configured) {
      if (Connected(e) && (e.state == 1 || ReadStatic(e))) {
        if (e.state != 1) Post(e, qdrv::WmCameraConnected, index_);
        e.state = 1;
      } else {
        if (e.state != 0) Post(e, qdrv::WmCameraDisconnected, index_);
        e.state = 0;
      }
    }
    *result = 0;
    return true;
  }
  void Done() override {
    if (PeerWindow) KillTimer(PeerWindow, PollTimer);
    CEventHandler::Done();
  }

 private:
  int32_t index_;
};

bool Bind() { return bridgeplug::Bind(&bridge, &procs); }

bool TableEmpty() {
  for (const auto& e : entries)
    if (e.used) return false;
  return true;
}

// "camera" or "camera/wheel"; the host keeps ids of 127 characters, so a
// longer one is neither listed nor opened (a cut id could name another).
bool Split(uint32_t high, const char* id, std::string* camera, std::string* wheel) {
  if (!id) return false;
  std::string text(id, strnlen(id, std::min<uint32_t>(high, NameHigh) + 1));
  if (text.empty() || text.size() > qdrv::cam::DeviceTextLength) return false;
  size_t slash = text.find('/');
  *camera = text.substr(0, slash);
  *wheel = slash == std::string::npos ? "" : text.substr(slash + 1);
  return !camera->empty();
}

template <class F>
TResult WithEntry(THandle h, F&& f) {
  if (h < 1 || h > static_cast<THandle>(EntryCount)) return 0;
  std::lock_guard<std::recursive_mutex> g(bridgeLock);
  TEntry& e = entries[h - 1];
  if (!e.configured || e.camera == -1) return 0;
  return f(e) ? 1 : 0;
}

TEntry* EntryOf(THandle h) {
  if (h < 1 || h > static_cast<THandle>(EntryCount)) return nullptr;
  return &entries[h - 1];
}

// An open camera, for the reads served from the cache (no bridge lock).
TEntry* OpenEntry(THandle h) {
  TEntry* e = EntryOf(h);
  return e && e->configured && e->camera != -1 ? e : nullptr;
}

void Load(HMODULE module) { qdrvcom::PeerClass.Register(module, "tavoBridgecamPeerWindow"); }
void Unload() {
  for (auto& e : entries)
    if (e.poll) {
      e.poll->Done();
      e.poll->DeletePeerWindow();
      delete e.poll;
      e.poll = nullptr;
    }
  qdrvcom::PeerClass.Unregister();
}

// The instance's two device names, each with the device's own setup or,
// while it is not open, the chooser.
class CConfigureDialog : public bridgeplug::CDialog {
 public:
  vcont::CEditBox* camera = nullptr;
  vcont::CEditBox* wheel = nullptr;
  int32_t cameraHandle = -1;
  bool wheelExists = false;
  std::string chosenCamera, chosenWheel;  // the boxes when OK was pressed

  void Build(const std::string& cameraName, const std::string& wheelName) {
    constexpr int32_t width = 320;
    InitClient(Rect(0, 0, width, 140),
               vwin::wsCaption | vwin::wsCloseBox | vwin::wsKeepOnScreen | vwin::wsCentered | vwin::wsOwned,
               "ASCOM Configure");
    Label(10, 10, 200, "Camera");
    camera = Edit(10, 27, 200, NameHigh, cameraName.c_str());
    Button(216, 25, 90, IdCameraSetup, "Configure");
    Label(10, 53, 200, "Filter Wheel");
    wheel = Edit(10, 70, 200, NameHigh, wheelName.c_str());
    Button(216, 68, 90, IdWheelSetup, "Configure");
    OkCancel(width, 102);
    AdjustRectToSystemDPI();
  }

  void ReceiveEvent(vcore::TEvent* e) override {
    if (!e->stopped && (e->type & vcore::evCommandMask)) {
      if (e->code == IdCameraSetup) {
        if (cameraHandle != -1 && procs.DoSetupDialog)
          procs.DoSetupDialog(cameraHandle);
        else
          Choose(procs.ChoseCamera, camera);
      } else if (e->code == IdWheelSetup && !wheelExists) {
        Choose(procs.ChooseFilterWheel, wheel);
      } else if (e->code == view::cmOK) {
        chosenCamera = camera->Text();
        chosenWheel = wheel->Text();
      }
    }
    COKCancelDialog::ReceiveEvent(e);
  }

 private:
  static constexpr uint32_t IdCameraSetup = 1001, IdWheelSetup = 1002;
  // A cancelled chooser leaves the box as it was.
  static void Choose(void (*chooser)(uint32_t, char*), vcont::CEditBox* box) {
    if (!chooser) return;
    char name[NameHigh + 1] = {};
    chooser(NameHigh, name);
    name[NameHigh] = 0;
    if (name[0]) box->SetText(NameHigh, name);
    box->InvalidateView();
  }
};

}  // namespace
}  // namespace bridgecam

QDRV_LIBRARY_STEPS(bridgecam::Load, bridgecam::Unload)

using namespace bridgecam;

QDRV_EXPORT void EnumerateString(qdrv::TEnumerateStringCallback callback) {
  std::lock_guard<std::recursive_mutex> g(bridgeLock);
  Bind();
  if (!procs.TestAscom || !callback) return;
  for (auto& e : entries) {
    if (!e.configured) continue;
    std::string id = e.cameraName + (e.wheelName.empty() ? "" : "/" + e.wheelName);
    if (id.size() <= qdrv::cam::DeviceTextLength) callback(NameHigh, id.c_str());
  }
}

// Shows the instance's dialog; on OK the names it holds become a configured
// instance (listed, and opened by its id).
QDRV_EXPORT TResult ConfigureString(uint32_t high, const char* id, HWND) {
  std::string cameraName, wheelName;
  int32_t index = -1;
  bool appended = false;
  {
    std::lock_guard<std::recursive_mutex> g(bridgeLock);
    bool named = id && id[0] && Split(high, id, &cameraName, &wheelName);
    for (int32_t i = 0; named && i < EntryCount && index < 0; ++i)
      if (entries[i].configured && entries[i].cameraName == cameraName && entries[i].wheelName == wheelName) index = i;
    if (TableEmpty()) Bind();
    if (!procs.TestAscom || !procs.TestAscom()) {
      // No bridge, or one whose client is not ready: the user is told, not
      // left with a button that does nothing.
      vdlg::DoMessageBox(nullptr, 2, vdlg::mbOK, 1, 0, "ASCOM", "ASCOM Platform has not been installed correctly.",
                         nullptr, nullptr, vstock::piStop);
      return 0;
    }
    if (!procs.ChoseCamera || !procs.DeleteCameraDriver || !procs.DoSetupDialog) return 0;
    if (!vdlg::GetDialogBackend()) return 0;  // headless: nothing to show
    for (int32_t i = 0; i < EntryCount && index < 0; ++i)
      if (!entries[i].used) {
        index = i;
        appended = true;
        entries[i].used = true;
        entries[i].cameraName = cameraName;
        entries[i].wheelName = wheelName;
      }
    if (index < 0) return 0;
  }
  // The dialog runs without the lock: the poll and the camera's other
  // callers go on while the user chooses.
  auto* d = new CConfigureDialog;
  {
    std::lock_guard<std::recursive_mutex> g(bridgeLock);
    d->cameraHandle = entries[index].camera;
    d->wheelExists = entries[index].wheel != -1;
    d->Build(entries[index].cameraName, entries[index].wheelName);
  }
  d->CreatePeerWindow();
  uint32_t answer = d->RunModal(1);
  std::string camera = d->chosenCamera, wheel = d->chosenWheel;
  d->Done();
  // An id the host cannot keep whole is refused rather than cut.
  std::string whole = camera + (wheel.empty() ? "" : "/" + wheel);
  bool accepted = answer == view::cmOK && !camera.empty() && camera.find('/') == std::string::npos &&
                  wheel.find('/') == std::string::npos && whole.size() <= qdrv::cam::DeviceTextLength;
  std::lock_guard<std::recursive_mutex> g(bridgeLock);
  TEntry& e = entries[index];
  if (!accepted) {
    // A new entry left unconfigured goes back to the table: cancelled
    // dialogs do not use it up.
    if (appended && !e.configured && e.camera == -1 && !e.poll) e.used = false;
    return 0;
  }
  e.cameraName = camera;
  e.wheelName = wheel;
  e.configured = true;
  return 1;
}

QDRV_EXPORT THandle InitializeString(uint32_t high, const char* id) {
  std::lock_guard<std::recursive_mutex> g(bridgeLock);
  if (TableEmpty()) Bind();
  if (!procs.CreateCameraDriver || (procs.TestAscom && !procs.TestAscom())) return qdrv::NoHandle;
  std::string camera, wheel;
  if (!Split(high, id, &camera, &wheel)) return qdrv::NoHandle;
  int32_t index = -1;
  for (int32_t i = 0; i < EntryCount && index < 0; ++i)
    if (entries[i].configured && entries[i].cameraName == camera && entries[i].wheelName == wheel) index = i;
  for (int32_t i = 0; i < EntryCount && index < 0; ++i)
    if (!entries[i].used) index = i;
  if (index < 0) return qdrv::NoHandle;
  TEntry& e = entries[index];
  e.used = e.configured = true;
  e.cameraName = camera;
  e.wheelName = wheel;
  int32_t made = e.camera;
  bool created = made != -1 || procs.CreateCameraDriver(NameHigh, camera.c_str(), &made);
  e.camera = created ? made : -1;
  if (created && !wheel.empty() && e.wheel == -1 && procs.CreateFilterWheelDriver) {
    int32_t w = -1;
    procs.CreateFilterWheelDriver(NameHigh, wheel.c_str(), &w);
    e.wheel = w > 0 ? w : -1;
  }
  if (created && Connected(e) && ReadStatic(e)) {
    e.state = 1;
    if (e.notify.load()) {
      Post(e, qdrv::WmCameraConnected, index);
    } else {
      e.connectPending = true;
    }
  } else {
    e.state = 0;
  }
  if (!created) return qdrv::NoHandle;
  if (!e.poll) {
    e.poll = new CPoll(index);
    e.poll->CreatePeerWindow();
    if (e.poll->PeerWindow) SetTimer(e.poll->PeerWindow, PollTimer, 1000, nullptr);
  }
  return static_cast<THandle>(index + 1);
}

// Drops the device objects; the entry stays (it may be opened again) and so
// do its caches, which the host may still be reading.
QDRV_EXPORT void Release(THandle h) {
  std::lock_guard<std::recursive_mutex> g(bridgeLock);
  TEntry* e = EntryOf(h);
  if (!e) return;
  if (e->poll) {
    e->poll->Done();
    e->poll->DeletePeerWindow();
    delete e->poll;
    e->poll = nullptr;
  }
  if (e->camera != -1 && procs.DeleteCameraDriver) procs.DeleteCameraDriver(e->camera);
  if (e->wheel != -1 && procs.DeleteFilterWheelDriver) procs.DeleteFilterWheelDriver(e->wheel);
  e->camera = e->wheel = -1;
  e->state = -1;
  e->notify = nullptr;
  e->connectPending = false;
}

QDRV_EXPORT TResult RegisterNotifyHWND(THandle h, HWND window) {
  TEntry* e = OpenEntry(h);
  if (!e) return 0;
  e->notify = window;
  if (e->connectPending.exchange(false)) Post(*e, qdrv::WmCameraConnected, static_cast<int32_t>(h - 1));
  return 1;
}

QDRV_EXPORT TResult GetBooleanParameter(THandle h, uint32_t index, uint8_t* value) {
  TEntry* e = EntryOf(h);
  if (index == qdrv::cam::BoolFilterWheel) {
    *value = e && e->configured && e->wheel != -1 ? 1 : 0;
    return 1;
  }
  e = OpenEntry(h);
  if (!e) return 0;
  if (index == 0) {
    *value = e->state == 1 ? 1 : 0;
    return 1;
  }
  if (index == 1) {
    *value = 1;
    return 1;
  }
  for (size_t i = 0; i < std::size(cachedBooleans); ++i)
    if (cachedBooleans[i] == static_cast<int32_t>(index)) {
      std::lock_guard<std::mutex> g(e->cacheLock);
      *value = e->cache.booleans[i];
      return 1;
    }
  switch (index) {
    case 5: case 8: case 9: case 129: case 130: *value = 0; return 1;
    case 11: case 127: *value = 0; return 0;
    default: return 0;
  }
}

QDRV_EXPORT TResult GetIntegerParameter(THandle h, uint32_t index, int32_t* value) {
  if (!procs.GetIntegerParameter) return 0;
  TEntry* e = EntryOf(h);
  if (!e) return 0;
  if (index == qdrv::cam::IntFilters) {
    if (!e->configured || e->wheel == -1) return 0;
    std::lock_guard<std::mutex> c(e->cacheLock);
    *value = static_cast<int32_t>(e->cache.filters.size());
    return 1;
  }
  if (!OpenEntry(h)) return 0;
  for (size_t i = 0; i < std::size(cachedIntegers); ++i)
    if (cachedIntegers[i] == static_cast<int32_t>(index)) {
      std::lock_guard<std::mutex> c(e->cacheLock);
      *value = e->cache.integers[i];
      return 1;
    }
  return WithEntry(h, [&](TEntry& en) {
    int32_t v = 0;
    if (!procs.GetIntegerParameter(en.camera, static_cast<int32_t>(index), &v)) return false;
    *value = v;
    return true;
  });
}

QDRV_EXPORT TResult GetStringParameter(THandle h, uint32_t index, uint32_t high, char* text) {
  return WithEntry(h, [&](TEntry& e) {
    return procs.GetStringParameter && procs.GetStringParameter(e.camera, static_cast<int32_t>(index), high, text);
  });
}

QDRV_EXPORT TResult GetValue(THandle h, uint32_t index, float* value) {
  return WithEntry(h, [&](TEntry& e) {
    double v = 0;
    bool ok = procs.GetValue && procs.GetValue(e.camera, static_cast<int32_t>(index), &v);
    if (procs.GetValue) *value = static_cast<float>(v);
    return ok;
  });
}

// Why the camera's last failed call did, as the server said it ("Sensor
// overheated"); empty when the bridge gives none. A bridge call in progress
// (a wheel that keeps moving) is not waited for: the text is empty then.
QDRV_EXPORT void GetLastErrorString(THandle h, uint32_t high, char* text) {
  if (!text) return;
  text[0] = 0;
  TEntry* e = OpenEntry(h);
  if (!e || !bridgeLock.try_lock()) return;
  std::lock_guard<std::recursive_mutex> g(bridgeLock, std::adopt_lock);
  if (e->state != 1 && !e->connectError.empty())
    snprintf(text, size_t(high) + 1, "%s", e->connectError.c_str());
  else if (procs.GetCameraErrorMessage && e->camera != -1)
    procs.GetCameraErrorMessage(e->camera, high, text);
}

QDRV_EXPORT TResult SetTemperature(THandle h, float celsius) {
  return WithEntry(h, [&](TEntry& e) { return procs.SetTemperature && procs.SetTemperature(e.camera, celsius); });
}

QDRV_EXPORT TResult SetBinning(THandle h, uint32_t x, uint32_t y) {
  return WithEntry(h, [&](TEntry& e) {
    return procs.SetBinning && procs.SetBinning(e.camera, static_cast<int32_t>(x), static_cast<int32_t>(y));
  });
}

QDRV_EXPORT TResult SetGain(THandle h, uint32_t gain) {
  return WithEntry(h, [&](TEntry& e) { return procs.SetGain && procs.SetGain(e.camera, static_cast<int32_t>(gain)); });
}

QDRV_EXPORT TResult SetReadMode(THandle h, uint32_t mode) {
  return WithEntry(h, [&](TEntry& e) {
    return procs.SetReadMode && procs.SetReadMode(e.camera, static_cast<int32_t>(mode));
  });
}

QDRV_EXPORT TResult StartExposure(THandle h, double seconds, uint8_t light, int32_t x, int32_t y, int32_t width,
                                  int32_t depth) {
  return WithEntry(h, [&](TEntry& e) {
    return procs.StartImageExposure && procs.StartImageExposure(e.camera, seconds, light, x, y, width, depth);
  });
}

QDRV_EXPORT TResult AbortExposure(THandle h, uint8_t download) {
  return WithEntry(h, [&](TEntry& e) { return procs.AbortExposure && procs.AbortExposure(e.camera, download); });
}

QDRV_EXPORT TResult ImageReady(THandle h, uint8_t* ready) {
  return WithEntry(h, [&](TEntry& e) { return procs.ImageReady && procs.ImageReady(e.camera, ready); });
}

QDRV_EXPORT TResult ReadImage(THandle h, uint32_t size, void* buffer) {
  return WithEntry(h, [&](TEntry& e) {
    return procs.GetImage && size <= 0x7FFFFFFFu &&
           procs.GetImage(e.camera, static_cast<int32_t>(size), buffer);
  });
}

QDRV_EXPORT TResult EnumerateReadModes(THandle h, uint32_t mode, uint32_t high, char* name) {
  TEntry* e = OpenEntry(h);
  if (!e) return 0;
  std::lock_guard<std::mutex> g(e->cacheLock);
  if (mode >= e->cache.readModes.size()) return 0;
  qdrvcom::CopyText(std::min<uint32_t>(high, 255), name, e->cache.readModes[mode].c_str());
  return 1;
}

// Answers whether the wheel got to the filter (the wait is bounded).
QDRV_EXPORT TResult SetFilter(THandle h, uint32_t filter) {
  if (h < 1 || h > static_cast<THandle>(EntryCount)) return 0;
  std::lock_guard<std::recursive_mutex> g(bridgeLock);
  TEntry& e = entries[h - 1];
  if (!e.configured || e.wheel == -1 || !procs.SetFilterWheelPosition) return 0;
  return procs.SetFilterWheelPosition(e.wheel, static_cast<int32_t>(filter));
}

QDRV_EXPORT TResult EnumerateFilters2(THandle h, uint32_t filter, uint32_t high, char* name, uint32_t* colour,
                                      int32_t* offset) {
  TEntry* e = EntryOf(h);
  if (!e || !e->configured || e->wheel == -1) return 0;
  std::lock_guard<std::mutex> g(e->cacheLock);
  if (filter >= e->cache.filters.size()) return 0;
  const TFilter& f = e->cache.filters[filter];
  qdrvcom::CopyText(std::min<uint32_t>(high, 255), name, f.name.c_str());
  if (colour) *colour = f.colour;
  if (offset) *offset = f.offset;
  return 1;
}

QDRV_EXPORT TResult MoveTelescope(THandle h, int16_t raMs, int16_t decMs) {
  return WithEntry(h, [&](TEntry& e) { return procs.MoveTelescope && procs.MoveTelescope(e.camera, raMs, decMs); });
}

QDRV_EXPORT TResult MoveInProgress(THandle, uint8_t* moving) {
  *moving = 0;
  return 1;
}
