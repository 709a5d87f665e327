// Our Alpaca devices behind the bridge's callback tables. A device's name
// (its "ProgID") is its address, host:port:type:number.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "alpaca.h"
#include "callbacks.h"
#include "chooser.h"
#include "devices_shared.h"
#include "drivers/interface.h"
#include "hooks.h"
#include "win/clock.h"

extern char** environ;

namespace bridgeclr {

namespace {

using alpaca::CClient;
using alpaca::TAddress;

// Guards chooser and opener. Callers copy the hook under the lock and call it after release, so a
// hook may take long, or set another hook, without blocking or deadlocking.
std::mutex hookLock;
TChooser chooser;
TOpener opener;
// Read once, when a device is opened; readOutMs is read again at each failing poll of CamReady.
// Both are atomic because the setters take no lock.
std::atomic<long> transferMs{10000};
std::atomic<long> readOutMs{60000};
// A failed "imageready" is asked again no sooner than this; in between the
// failure is the answer.
constexpr ULONGLONG ReadyRetryMs = 250;

// Blocks until xdg-open exits, which also reaps the child so that no zombie remains. True needs a
// normal exit with status 0; a failed start or a death by signal is false.
bool OpenWithXdg(const std::string& url) {
  // The URL is built from a parsed address only; no shell sees it.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno, so anything but 0 means that no
  // child exists to wait for.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Texts handed back through a text pointer stay valid until the next call
// on the same thread; the bridge copies them at once.
void Hand(char** text, const std::string& s) { HandText(text, s); }

}  // namespace

// One text per calling thread. Not thread_local: a library with TLS of its
// own, once unloaded, leaves the thread's TLS table pointing at freed blocks.
std::mutex handedLock;
// A map keeps its nodes in place when others are added, so a pointer handed to one thread stays
// valid while other threads add their own entries.
std::map<std::thread::id, std::string> handed;
// The lock covers the map's structure. The string itself is written only by its own thread, which
// is why the pointer may be used after the lock is released.
void HandText(char** text, const std::string& s) {
  std::lock_guard<std::mutex> g(handedLock);
  std::string& t = handed[std::this_thread::get_id()];
  t = s;
  *text = t.data();
}

// A hook set by SetChooser takes the place of the dialog. A cancelled choice is handed back as an
// empty text, not as a null pointer.
void ChooseDevice(const char* type, char** text) {
  TChooser c;
  {
    std::lock_guard<std::mutex> g(hookLock);
    c = chooser;
  }
  Hand(text, c ? c(type) : RunChooser(type));
}

// Positive RA pulses guide east, positive Dec north; each non-zero axis pulses.
bool GuidePulses(CClient& c, int32_t raMs, int32_t decMs) {
  bool ok = true;
  // For example raMs = -250 sends Direction 3 with Duration 250: the sign picks the direction and
  // the length goes out positive. With 0 on both axes nothing is sent and the result is true.
  if (raMs)
    ok = ok && c.Put("pulseguide", {{"Direction", raMs > 0 ? "2" : "3"}, {"Duration", std::to_string(std::abs(raMs))}},
                     nullptr);
  // The && makes a failed RA pulse suppress the Dec pulse, so false can mean that neither axis or
  // only RA was moved.
  if (decMs)
    ok = ok && c.Put("pulseguide", {{"Direction", decMs > 0 ? "0" : "1"}, {"Duration", std::to_string(std::abs(decMs))}},
                     nullptr);
  return ok;
}

// Null for a bad name, for another device type than asked for, or when the server refuses to
// connect. The caller owns the client, and cancel, where given, must outlive it because only the
// pointer is kept.
std::unique_ptr<CClient> OpenDevice(const char* name, const char* type, const std::atomic<bool>* cancel) {
  TAddress a;
  if (!name || !alpaca::ParseAddress(name, &a) || a.type != type) return nullptr;
  auto client = std::make_unique<CClient>(a);
  // Both settings come before the first request, so that connecting already obeys the time-out and
  // can be cancelled.
  client->timeouts.transferMs = transferMs.load();
  client->cancel = cancel;
  if (!client->Put("connected", {{"Connected", "True"}}, nullptr)) return nullptr;
  return client;
}

namespace {

// A host with a colon in it is an IPv6 address and needs brackets in a URL; otherwise its colons
// could not be told from the one before the port.
std::string SetupUrl(const TAddress& a) {
  bool v6 = a.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port) + "/setup/v1/" + a.type +
         "/" + std::to_string(a.number) + "/setup";
}

// Camera and wheel handles: a fixed table, so that nothing another thread
// reads moves; each slot has its own lock.
struct TSlot {
  // Held for the whole of a call, network time included. Calls on one handle therefore run one
  // after another, while other handles are not held up.
  std::mutex lock;
  std::unique_ptr<CClient> client;
  // The sub-frame of the exposure, for the image's size check.
  int32_t width = 0, height = 0;
  // When the exposure should end (tick count, 0: none), and a failing
  // "imageready": asked again from retryAt, given up at the end plus the read-out time-out.
  ULONGLONG exposureEnd = 0, retryAt = 0;
  // readyFailing tells that the last request for "imageready" failed; frameFailed is the final
  // verdict on the frame. CamStart clears both.
  bool readyFailing = false, frameFailed = false;
};
constexpr int32_t SlotCount = 64;
TSlot slots[SlotCount];

// Handles count from 1, so handle 1 is slots[0], 64 is slots[63] and 0 is invalid. f runs with the
// slot's lock held and the client present. The mutex is not recursive, so f must not call WithSlot
// or DeleteSlot for the same handle. The result is 0 for a bad handle, a closed slot or a false
// from f.
template <class F>
uint8_t WithSlot(int32_t handle, F&& f) {
  if (handle < 1 || handle > SlotCount) return 0;
  TSlot& s = slots[handle - 1];
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.client) return 0;
  return f(s) ? 1 : 0;
}

// Connects before looking for a slot, so no slot lock is held during that request. Each slot is
// tested and filled under its own lock, so two threads cannot take the same one. With all 64 slots
// in use the result is 0 and *handle is not written.
uint8_t CreateIn(const char* name, const char* type, int32_t* handle) {
  auto client = OpenDevice(name, type);
  if (!client) return 0;
  for (int32_t i = 0; i < SlotCount; ++i) {
    std::lock_guard<std::mutex> g(slots[i].lock);
    if (!slots[i].client) {
      slots[i].client = std::move(client);
      *handle = i + 1;
      return 1;
    }
  }
  return 0;
}

// A camera or wheel that does not take its disconnect within this time is
// gone: closing it does not wait the whole transfer time-out.
constexpr long DisconnectMs = 1000;

// Serves cameras and wheels alike. It takes the slot's lock, so it waits for a call in progress to
// end. Closing an empty slot does nothing.
void DeleteSlot(int32_t handle) {
  if (handle < 1 || handle > SlotCount) return;
  TSlot& s = slots[handle - 1];
  std::lock_guard<std::mutex> g(s.lock);
  if (s.client) {
    // Only ever shortens: a time-out of 10000 ms becomes 1000, one of 500 stays 500. The client is
    // about to be destroyed, so nothing needs restoring.
    s.client->timeouts.connectMs = std::min(s.client->timeouts.connectMs, DisconnectMs);
    s.client->timeouts.transferMs = std::min(s.client->timeouts.transferMs, DisconnectMs);
    // The answer is ignored, because the slot is emptied whether or not the device took the
    // disconnect.
    s.client->Put("connected", {{"Connected", "False"}}, nullptr);
  }
  s.client.reset();
}

// Up to ten significant digits without trailing zeros: 300.0 becomes "300" and 0.25 stays "0.25".
// The longest such text fits well within the 40 bytes.
std::string Real(double v) {
  char t[40];
  std::snprintf(t, sizeof t, "%.10g", v);
  return t;
}

// ---- camera: host index -> Alpaca member and unit factor ----

struct TNumberRow {
  // The host's value is the server's value times the factor. A new property of the same kind needs
  // only a new row in its table.
  uint32_t index;
  const char* member;
  double factor;
};

// A pixel of 3.76 um is reported as 3760 nm and a shortest exposure of 0.001 s as 1000 us. The
// longest exposure has factor 1 and so stays in whole seconds.
const TNumberRow cameraIntegers[] = {
    {qdrv::cam::IntWidth, "cameraxsize", 1},       {qdrv::cam::IntDepth, "cameraysize", 1},
    {qdrv::cam::IntPixelWidth, "pixelsizex", 1000}, {qdrv::cam::IntPixelDepth, "pixelsizey", 1000},  // um -> nm
    {qdrv::cam::IntMaxBinX, "maxbinx", 1},         {qdrv::cam::IntMaxBinY, "maxbiny", 1},
    {qdrv::cam::IntMinExposure, "exposuremin", 1e6},  // s -> us
    {qdrv::cam::IntMaxExposure, "exposuremax", 1},
    {qdrv::cam::IntMaxGain, "gainmax", 1},         {qdrv::cam::IntSaturation, "maxadu", 1},
};
const TNumberRow cameraValues[] = {
    {qdrv::cam::ValSensorTemperature, "ccdtemperature", 1},
    {qdrv::cam::ValTemperature2, "heatsinktemperature", 1},
    {qdrv::cam::ValCoolerPower, "coolerpower", 1},
    {qdrv::cam::ValGain, "electronsperadu", 1},
};
struct TBoolRow {
  uint32_t index;
  const char* member;
};
const TBoolRow cameraBooleans[] = {
    {qdrv::cam::BoolConnected, "connected"},
    {qdrv::cam::BoolShutter, "hasshutter"},
    {qdrv::cam::BoolCooler, "cansetccdtemperature"},
    {qdrv::cam::BoolGuidePort, "canpulseguide"},
};
// Uses TBoolRow for its index and member pair; the values read through this table are texts.
const TBoolRow cameraStrings[] = {
    {qdrv::cam::StrDescription, "description"},
    {qdrv::cam::StrManufacturer, "driverinfo"},
    {qdrv::cam::StrSensor, "sensorname"},
};

template <class Row>
const Row* Find(const Row* begin, const Row* end, int32_t index) {
  // A linear search, enough for tables this short. An index without a row gives null, which the
  // getters turn into a failure without asking the server.
  for (const Row* r = begin; r != end; ++r)
    if (static_cast<int32_t>(r->index) == index) return r;
  return nullptr;
}

uint8_t CamGetValue(int32_t h, int32_t index, double* value) {
  return WithSlot(h, [&](TSlot& s) {
    const TNumberRow* row = Find(std::begin(cameraValues), std::end(cameraValues), index);
    double v = 0;
    // A failure leaves *value untouched, so the caller must look at the return value first.
    if (!row || !s.client->GetNumber(row->member, &v, nullptr)) return false;
    *value = v * row->factor;
    return true;
  });
}

uint8_t CamGetInteger(int32_t h, int32_t index, int32_t* value) {
  return WithSlot(h, [&](TSlot& s) {
    // Alpaca has no member for this count, so it is the length of the list of names.
    if (index == qdrv::cam::IntReadModes) {
      std::vector<std::string> modes;
      if (!s.client->GetTexts("readoutmodes", &modes, nullptr)) return false;
      *value = static_cast<int32_t>(modes.size());
      return true;
    }
    const TNumberRow* row = Find(std::begin(cameraIntegers), std::end(cameraIntegers), index);
    double v = 0;
    // The clamp in the next statement comes before the narrowing to int32_t, so a maxadu of
    // 4294967295 is reported as 2147483647 instead of wrapping to a negative number.
    if (!row || !s.client->GetNumber(row->member, &v, nullptr)) return false;
    *value = static_cast<int32_t>(std::lround(std::clamp(v * row->factor, -2147483648.0, 2147483647.0)));
    return true;
  });
}

uint8_t CamGetBool(int32_t h, int32_t index, bool* value) {
  return WithSlot(h, [&](TSlot& s) {
    // Answered without a request, though the handle must still be open.
    if (index == qdrv::cam::BoolSubFrames || index == qdrv::cam::BoolNoCloseNeeded) {
      *value = true;
      return true;
    }
    const TBoolRow* row = Find(std::begin(cameraBooleans), std::end(cameraBooleans), index);
    return row && s.client->GetBool(row->member, value, nullptr);
  });
}

uint8_t CamGetText(int32_t h, int32_t index, char** text) {
  return WithSlot(h, [&](TSlot& s) {
    const TBoolRow* row = Find(std::begin(cameraStrings), std::end(cameraStrings), index);
    std::string v;
    if (!row || !s.client->GetText(row->member, &v, nullptr)) return false;
    // The text lock is taken here inside the slot's lock. Nothing takes them the other way round,
    // and that order must stay to avoid a deadlock.
    Hand(text, v);
    return true;
  });
}

uint8_t CamSetGain(int32_t h, int32_t gain) {
  return WithSlot(h, [&](TSlot& s) { return s.client->Put("gain", {{"Gain", std::to_string(gain)}}, nullptr); });
}

uint8_t CamSetBinning(int32_t h, int32_t x, int32_t y) {
  return WithSlot(h, [&](TSlot& s) {
    // The steps stop at the first failure: biny is not sent when binx was refused, and a factor
    // below 1 sends nothing.
    return x > 0 && y > 0 && s.client->Put("binx", {{"BinX", std::to_string(x)}}, nullptr) &&
           s.client->Put("biny", {{"BinY", std::to_string(y)}}, nullptr);
  });
}

uint8_t CamStart(int32_t h, double seconds, uint8_t shutter, int32_t x, int32_t y, int32_t w, int32_t d) {
  return WithSlot(h, [&](TSlot& s) {
    if (x < 0 || y < 0 || w <= 0 || d <= 0 || seconds < 0) return false;
    // Kept for CamImage, which checks the buffer and the received image against the size asked for
    // here.
    s.width = w;
    s.height = d;
    CClient& c = *s.client;
    // Clears the last frame's state before any request, so that an old deadline or failure cannot
    // count against the new frame.
    s.exposureEnd = 0;
    s.readyFailing = s.frameFailed = false;
    // The sub-frame must be set first, because startexposure uses what the camera holds at that
    // moment. Any refusal ends the chain, so no exposure starts with half of the new frame set.
    if (!(c.Put("startx", {{"StartX", std::to_string(x)}}, nullptr) &&
          c.Put("starty", {{"StartY", std::to_string(y)}}, nullptr) &&
          c.Put("numx", {{"NumX", std::to_string(w)}}, nullptr) &&
          c.Put("numy", {{"NumY", std::to_string(d)}}, nullptr) &&
          c.Put("startexposure", {{"Duration", Real(seconds)}, {"Light", shutter ? "True" : "False"}}, nullptr)))
      return false;
    // Counted from the moment the server accepted the start: 2.5 s gives the current tick count
    // plus 2500. The cap of 1e7 s keeps the product within range of the cast.
    s.exposureEnd = GetTickCount64() + static_cast<ULONGLONG>(std::min(seconds, 1e7) * 1000.0);
    return true;
  });
}

// Goes through the slot's lock because lastError is rewritten by failing calls; it holds the
// latest failure on this handle, whichever member that was.
uint8_t CamMessage(int32_t h, char** text) {
  return WithSlot(h, [&](TSlot& s) {
    HandText(text, s.client->lastError);
    return true;
  });
}

// A server that keeps failing "imageready" is not asked as often as the host
// polls, and not at all once the frame is past its read-out time-out.
uint8_t CamReady(int32_t h, bool* ready) {
  return WithSlot(h, [&](TSlot& s) {
    const ULONGLONG now = GetTickCount64();
    if (s.frameFailed) return false;
    // The deadline counts only while requests fail. A server that keeps answering "not ready" is
    // asked at each poll and is never given up here.
    if (s.readyFailing) {
      // With an exposure ending at tick 100000 and the default of 60000 ms, a failing camera is
      // given up after tick 160000. An exposureEnd of 0 means no exposure was started, and then
      // there is no deadline.
      if (s.exposureEnd && now > s.exposureEnd + static_cast<ULONGLONG>(readOutMs.load())) {
        s.client->lastError =
            alpaca::SafeText("The camera did not report its image ready in time: " + s.client->lastError, 255);
        s.frameFailed = true;  // until the next exposure
        return false;
      }
      // Returns before touching the client, so lastError still explains the failure that is being
      // repeated.
      if (now < s.retryAt) return false;
    }
    const bool ok = s.client->GetBool("imageready", ready, nullptr);
    s.readyFailing = !ok;
    // now was read before the request. If the request itself took longer than ReadyRetryMs, the
    // next poll asks again at once.
    if (!ok) s.retryAt = now + ReadyRetryMs;
    return ok;
  });
}

// Rows of 16-bit pixels, clamped; the image must be the exposed sub-frame
// and fit the caller's buffer.
uint8_t CamImage(int32_t h, int32_t length, void* buffer) {
  return WithSlot(h, [&](TSlot& s) {
    if (length <= 0 || !buffer || s.width <= 0 || s.height <= 0) return false;
    // Widened before multiplying, since the product of two int32_t sizes can overflow 32 bits.
    uint64_t want = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height);
    // length is in bytes and a pixel takes two: a 1000 x 800 frame has 800000 pixels and needs a
    // buffer of at least 1600000.
    if (want * 2 > static_cast<uint64_t>(length)) return false;
    return s.client->GetImage16(static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height),
                                static_cast<uint16_t*>(buffer), nullptr);
  });
}

// In Alpaca, stopexposure ends the exposure early but keeps the image for reading, while
// abortexposure discards it.
uint8_t CamAbort(int32_t h, uint8_t download) {
  return WithSlot(h, [&](TSlot& s) { return s.client->Put(download ? "stopexposure" : "abortexposure", {}, nullptr); });
}

// The target goes first, so that the cooler is not switched on towards an older set point. If the
// target is refused, the cooler is left as it was.
uint8_t CamTemperature(int32_t h, double celsius) {
  return WithSlot(h, [&](TSlot& s) {
    return s.client->Put("setccdtemperature", {{"SetCCDTemperature", Real(celsius)}}, nullptr) &&
           s.client->Put("cooleron", {{"CoolerOn", "True"}}, nullptr);
  });
}

// Fetches the whole list for each name and checks index against that fresh list, so nothing is
// cached that could go stale.
uint8_t CamReadModeName(int32_t h, int32_t index, char** text) {
  return WithSlot(h, [&](TSlot& s) {
    std::vector<std::string> modes;
    if (index < 0 || !s.client->GetTexts("readoutmodes", &modes, nullptr) || index >= static_cast<int32_t>(modes.size()))
      return false;
    Hand(text, modes[index]);
    return true;
  });
}

uint8_t CamSetReadMode(int32_t h, int32_t index) {
  return WithSlot(h, [&](TSlot& s) {
    return index >= 0 && s.client->Put("readoutmode", {{"ReadoutMode", std::to_string(index)}}, nullptr);
  });
}

uint8_t CamSetup(int32_t h) {
  std::string url;
  // Only the address is read under the lock. The opener runs after release, so waiting for it does
  // not hold up other calls on this camera.
  if (!WithSlot(h, [&](TSlot& s) {
        url = SetupUrl(s.client->Address());
        return true;
      }))
    return 0;
  TOpener o;
  {
    std::lock_guard<std::mutex> g(hookLock);
    o = opener;
  }
  return (o ? o(url) : OpenWithXdg(url)) ? 1 : 0;
}

uint8_t CamGuide(int32_t h, int32_t raMs, int32_t decMs) {
  return WithSlot(h, [&](TSlot& s) { return GuidePulses(*s.client, raMs, decMs); });
}

// Cameras and wheels share one table, so their open handles never coincide and DeleteSlot can
// close either. The type text makes OpenDevice refuse an address of the other kind.
uint8_t CreateCamera(const char* name, int32_t* handle) { return CreateIn(name, "camera", handle); }
uint8_t CreateWheel(const char* name, int32_t* handle) { return CreateIn(name, "filterwheel", handle); }
void ChooseCamera(char** text) { ChooseDevice("camera", text); }
void ChooseWheel(char** text) { ChooseDevice("filterwheel", text); }

// Returns nothing, so a refusal shows only in the client's lastError. The call does not wait for
// the wheel to arrive; progress is read with WheelPosition.
void WheelSet(int32_t h, int32_t pos) {
  WithSlot(h, [&](TSlot& s) { return s.client->Put("position", {{"Position", std::to_string(pos)}}, nullptr); });
}

uint8_t WheelPosition(int32_t h, int32_t* pos) {
  return WithSlot(h, [&](TSlot& s) {
    double v = 0;
    // A position of -1, which Alpaca gives while the wheel is moving, passes through as it is. A
    // number that int32_t cannot hold fails the call.
    return s.client->GetNumber("position", &v, nullptr) && alpaca::ToInt32(v, pos);
  });
}

uint8_t WheelCount(int32_t h, int32_t* count) {
  return WithSlot(h, [&](TSlot& s) {
    std::vector<std::string> names;
    if (!s.client->GetTexts("names", &names, nullptr)) return false;
    *count = static_cast<int32_t>(names.size());
    return true;
  });
}

uint8_t WheelName(int32_t h, int32_t index, char** text, uint32_t* colour, int32_t* offset) {
  return WithSlot(h, [&](TSlot& s) {
    std::vector<std::string> names;
    std::vector<double> offsets;
    if (index < 0 || !s.client->GetTexts("names", &names, nullptr) || index >= static_cast<int32_t>(names.size()))
      return false;
    // The text is handed over before the offset is read, so *text may already be set when the call
    // then fails.
    Hand(text, names[index]);
    if (colour) *colour = 0;
    // No offsets is an offset of 0; one out of range fails the call.
    if (offset) {
      *offset = 0;
      // A failed request or a list shorter than the names leaves 0. With offsets {0, 120}, index 1
      // gives 120 and index 2 gives 0.
      if (s.client->GetNumbers("focusoffsets", &offsets, nullptr) && index < static_cast<int32_t>(offsets.size()) &&
          !alpaca::ToInt32(offsets[index], offset))
        return false;
    }
    return true;
  });
}

}  // namespace

// An empty function brings the dialog back. A choice already under way keeps the copy it took.
void SetChooser(TChooser c) {
  std::lock_guard<std::mutex> g(hookLock);
  chooser = std::move(c);
}

void SetOpener(TOpener o) {
  std::lock_guard<std::mutex> g(hookLock);
  opener = std::move(o);
}

// Applies to devices opened afterwards; those already open keep the time-out they were given.
void SetTransferTimeoutMs(long ms) { transferMs = ms; }
void SetReadOutTimeoutMs(long ms) { readOutMs = ms; }

// The order must match the parameters of RegisterCamera exactly. DeleteSlot is passed twice, once
// for cameras and once for wheels.
void RegisterAlpaca() {
  RegisterCamera(ChooseCamera, CreateCamera, DeleteSlot, CamGetValue, CamGetText, CamGetInteger, CamGetBool,
                 CamSetGain, CamSetBinning, CamStart, CamReady, CamImage, CamAbort, CamTemperature,
                 CamReadModeName, CamSetReadMode, CamSetup, CamGuide, ChooseWheel, CreateWheel, DeleteSlot,
                 WheelSet, WheelPosition, WheelCount, WheelName);
  RegisterCameraMessage(CamMessage);
  RegisterAlpacaSingles();
  RegisterAlpacaTelescope();
}

}  // namespace bridgeclr
