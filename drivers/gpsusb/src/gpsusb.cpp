// Garmin GPS 18 on USB: Garmin's packet protocol on a reader thread, filling the
// same position and satellite records as the NMEA driver.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/common.h"
#include "drivers/exports.h"
#include "drivers/interface.h"
#include "drivers/peer.h"
#include "runlib/os.h"
#include "usb/usb.h"
#include "win/clock.h"
#include "win/error.h"
#include "win/message.h"
#include "win/sync.h"

namespace gpsusb {

__attribute__((visibility("default"))) HMODULE AppHandle = nullptr;

namespace {

constexpr uint16_t kVendor = 0x091E;
constexpr uint16_t kProduct = 0x0003;
constexpr uint32_t kHeader = 12;
constexpr uint32_t kBulkMax = 4096;
constexpr uint32_t kInterruptMax = 64;
constexpr uint32_t kPacketMax = kHeader + kBulkMax;
// Every transfer ends within this time, so that a stop is noticed.
constexpr uint32_t kTransferMs = 500;
constexpr uint32_t kRing = 8;

struct TPacket {
  uint8_t type = 0;
  uint16_t id = 0;
  std::vector<uint8_t> data;
};

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
template <class T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Header and data of a packet read; false when it is shorter than its header says.
bool Decode(const uint8_t* b, uint32_t n, TPacket* p) {
  if (n < kHeader) return false;
  uint32_t size = U32(b + 8);
  if (size > n - kHeader) return false;
  p->type = b[0];
  p->id = U16(b + 4);
  p->data.assign(b + kHeader, b + kHeader + size);
  return true;
}

struct TReader {
  std::atomic<HWND> notify{nullptr};
  HANDLE stop = nullptr, started = nullptr;
  CRITICAL_SECTION lock;
  platusb::CDevice* device = nullptr;
  std::string path;
  HANDLE inUse = nullptr;
  uint32_t packetSize = 64;
  double epoch = 0;
  std::atomic<bool> open{false};
  qgpsdrv::TGPSPosition positions[kRing];
  qgpsdrv::TGPSSatellites satellites[kRing];
  uint32_t next = 0;
  std::string reason;  // why the receiver is not in use; under lock

  void Fail(const char* why) {
    EnterCriticalSection(&lock);
    reason = why;
    LeaveCriticalSection(&lock);
  }
  std::string Reason() {
    EnterCriticalSection(&lock);
    std::string r = reason;
    LeaveCriticalSection(&lock);
    return r;
  }

  void Post(UINT message, LPARAM lParam, WPARAM wParam = 0) {
    HWND w = notify.load();
    if (w) PostMessageA(w, message, wParam, lParam);
  }

  bool Stopped() { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

  bool Write(uint8_t type, uint16_t id, const void* data, uint32_t size) {
    std::vector<uint8_t> b(kHeader + size, 0);
    b[0] = type;
    b[4] = uint8_t(id);
    b[5] = uint8_t(id >> 8);
    b[8] = uint8_t(size);
    b[9] = uint8_t(size >> 8);
    if (size) std::memcpy(b.data() + kHeader, data, size);
    if (!device->Write(b.data(), uint32_t(b.size()), kTransferMs)) return false;
    // A transfer of whole packets is ended by an empty one.
    if (packetSize && b.size() % packetSize == 0) return device->Write(nullptr, 0, kTransferMs);
    return true;
  }
  bool Command(uint16_t command) {
    const uint8_t data[2] = {uint8_t(command), uint8_t(command >> 8)};
    return Write(20, 10, data, 2);
  }

  // 1: a packet, stamped in readTick with the tick count when its last piece
  // came; 0: none yet (time-out, or one dropped as malformed); -1: the device failed.
  ULONGLONG readTick = 0;
  int ReadPacket(TPacket* p) {
    uint8_t buf[kPacketMax];
    uint32_t n = 0;
    for (;;) {
      int got = device->ReadInterrupt(buf + n, kInterruptMax, kTransferMs);
      if (got < 0) return -1;
      n += uint32_t(got);
      if (uint32_t(got) != kInterruptMax) break;
      if (n + kInterruptMax > kPacketMax) return 0;  // grows without end: not a packet
    }
    if (n == 0) return 0;
    readTick = GetTickCount64();
    if (!Decode(buf, n, p)) return 0;
    if (p->type == 0 && p->id == 2) {
      int got = device->ReadBulk(buf, kBulkMax, kTransferMs);
      if (got < 0) return -1;
      readTick = GetTickCount64();
      return Decode(buf, uint32_t(got), p) ? 1 : 0;
    }
    return 1;
  }

  void Position(const std::vector<uint8_t>& d) {
    if (d.size() < 64) return;
    const uint8_t* r = d.data();
    const int16_t fix = Get<int16_t>(r + 16);
    if (fix < 2) return;  // no fix
    qgpsdrv::TGPSPosition p{};
    p.Size = qgpsdrv::PositionRecordSize;
    // A 2D fix (2, or 4 differential) comes from fewer than four satellites:
    // its position is shown, its time does not set the PC clock.
    if (fix == 2 || fix == 4) p.Reserved = qgpsdrv::PositionNotForClock;
    p.Latitude = Get<double>(r + 26);
    p.Longitude = Get<double>(r + 34);
    float alt = Get<float>(r + 0);
    p.HeightEllipsoid = alt;
    p.HeightMSL = alt + Get<float>(r + 54);
    p.PositionError = Get<float>(r + 4);
    p.HorizontalError = Get<float>(r + 8);
    p.VerticalError = Get<float>(r + 12);
    p.VelocityNorth = Get<float>(r + 46);
    p.VelocityEast = Get<float>(r + 42);
    p.VelocityUp = Get<float>(r + 50);
    p.FixJD = epoch + Get<uint32_t>(r + 60) + (Get<double>(r + 18) - Get<int16_t>(r + 58)) / 86400.0;
    EnterCriticalSection(&lock);
    if (notify.load()) {
      qgpsdrv::TGPSPosition* slot = &positions[next++ % kRing];
      *slot = p;
      // The host compares the fix with the PC clock at the moment it was read.
      Post(qdrv::WmGPSPosition, LPARAM(slot), WPARAM(readTick));
    }
    LeaveCriticalSection(&lock);
  }

  void Satellites(const std::vector<uint8_t>& d) {
    qgpsdrv::TGPSSatellites s;
    std::memset(&s, 0xFF, sizeof s);
    s.Size = qgpsdrv::SatellitesRecordSize;
    size_t records = std::min<size_t>(d.size() / 7, qgpsdrv::SatelliteEntries);
    for (size_t i = 0; i < records; i++) {
      const uint8_t* r = d.data() + 7 * i;
      qgpsdrv::TGPSSatellite& e = s.Entries[i];
      e.SNR = int16_t(U16(r + 1));
      e.Azimuth = int16_t(U16(r + 4));
      e.Number = r[0];
      e.Elevation = r[3];
      e.Status = r[6];
      e.Reserved = 0;
    }
    EnterCriticalSection(&lock);
    if (notify.load()) {
      qgpsdrv::TGPSSatellites* slot = &satellites[next++ % kRing];
      *slot = s;
      Post(qdrv::WmGPSSatellites, LPARAM(slot));
    }
    LeaveCriticalSection(&lock);
  }

  bool OpenDevice() {
    std::vector<std::string> found = platusb::Backend()->List(kVendor, kProduct);
    if (found.empty()) {
      Fail("No Garmin USB GPS is plugged in");
      return false;
    }
    path = found[0];
    std::string name = "SS_" + path;
    for (char& c : name)
      if (c == ':' || c == '?' || c == '\\' || c == '/') c = '_';
    inUse = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (!inUse || GetLastError() == ERROR_ALREADY_EXISTS) {  // another instance has it
      Fail("The Garmin USB GPS is in use by another instance");
      return false;
    }
    device = platusb::Backend()->Open(path);
    if (!device) {
      Fail("The Garmin USB GPS cannot be opened");
      return false;
    }
    packetSize = device->PacketSize();
    Fail("");
    return true;
  }

  void Close() {
    delete device;
    device = nullptr;
    if (inUse) CloseHandle(inUse);
    inUse = nullptr;
    open = false;
  }

  DWORD Run() {
    bool ok = OpenDevice();
    open = ok;
    SetEvent(started);
    if (!ok) {
      Close();
      return 1;
    }
    TPacket p;
    bool failed = !Write(0, 5, nullptr, 0);
    while (!failed && !Stopped()) {
      int r = ReadPacket(&p);
      if (r < 0) failed = true;
      if (r > 0 && p.type == 0 && p.id == 6) break;
    }
    if (!failed && !Stopped()) failed = !Command(49);
    while (!failed && !Stopped()) {
      int r = ReadPacket(&p);
      if (r < 0) {
        Fail("The Garmin USB GPS stopped answering");
        break;
      }
      if (r == 0 || p.type != 20) continue;
      if (p.id == 51) Position(p.data);
      if (p.id == 114) Satellites(p.data);
    }
    if (failed) Fail("The Garmin USB GPS stopped answering");
    if (!failed) Command(50);
    Close();
    return 0;
  }
  static DWORD Main(void* self) { return static_cast<TReader*>(self)->Run(); }
};

class CGpsusb : public qdrvcom::CEventHandler {
 public:
  TReader* Reader = nullptr;
  HANDLE Thread = nullptr;
  HANDLE Notification = nullptr;
  bool stopping_ = false;  // an arrival seen in the stop's pumping wait starts nothing

  CGpsusb() {
    Reader = new TReader;
    // Manual reset: the reader tests it at several places; a start resets it.
    Reader->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Reader->started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&Reader->lock);
    Reader->epoch = os::JD(1989, 12, 31, 0);
  }

  void CreatePeerWindow() override {
    qdrvcom::CEventHandler::CreatePeerWindow();
    StartReader();
    Notification = platusb::RegisterDeviceNotification(PeerWindow, kVendor, kProduct);
  }

  void DeletePeerWindow() override {
    StopReader();
    if (Notification) platusb::UnregisterDeviceNotification(Notification);
    Notification = nullptr;
    qdrvcom::CEventHandler::DeletePeerWindow();
  }

  void Done() override {
    DeletePeerWindow();
    if (!Reader) return;
    CloseHandle(Reader->stop);
    CloseHandle(Reader->started);
    DeleteCriticalSection(&Reader->lock);
    delete Reader;
    Reader = nullptr;
  }

  // One reader at a time: an arrival while one runs changes nothing.
  void StartReader() {
    if (stopping_) return;
    if (Thread) {
      if (WaitForSingleObject(Thread, 0) != WAIT_OBJECT_0) return;
      CloseHandle(Thread);
      Thread = nullptr;
    }
    ResetEvent(Reader->stop);
    ResetEvent(Reader->started);
    Thread = CreateThread(nullptr, 0, &TReader::Main, Reader, 0, nullptr);
    if (!Thread) return;
    WaitForSingleObject(Reader->started, INFINITE);
    Reader->Post(Reader->open ? qdrv::WmGPSConnected : qdrv::WmGPSLost, 0);
  }

  // Pumps this thread's messages while the reader ends (each transfer is bounded).
  void StopReader() {
    if (!Thread || stopping_) return;
    stopping_ = true;
    SetEvent(Reader->stop);
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(1, &Thread, FALSE, 100, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) break;
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    stopping_ = false;
    CloseHandle(Thread);
    Thread = nullptr;
    Reader->open = false;
    Reader->Post(qdrv::WmGPSLost, 0);
  }

  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
    if (message != WM_DEVICECHANGE || !Reader) return false;
    *result = 0;
    if (wParam == DBT_DEVICEARRIVAL) {
      StartReader();
      return true;
    }
    if (wParam == DBT_DEVICEREMOVECOMPLETE) {
      // Ours is gone when its path is no longer listed.
      std::vector<std::string> now = platusb::Backend()->List(kVendor, kProduct);
      bool ours = Thread && std::find(now.begin(), now.end(), Reader->path) == now.end();
      if (ours) {
        StopReader();
        Reader->Fail("The Garmin USB GPS was unplugged");
      }
      return true;
    }
    return false;
  }
};

CGpsusb* Of(qdrv::THandle h) { return qdrvcom::ObjectOf<CGpsusb>(h); }

void LibraryInit(HMODULE module) {
  AppHandle = module;
  qdrvcom::PeerClass.Register(module, "tavoGpsusbPeerWindow");
}
void LibraryDone() { qdrvcom::PeerClass.Unregister(); }

}  // namespace
}  // namespace gpsusb

QDRV_LIBRARY_STEPS(gpsusb::LibraryInit, gpsusb::LibraryDone)

using qdrv::THandle;
using qdrv::TResult;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  if (callback) callback(1);
}
QDRV_EXPORT THandle Create(uint32_t) {
  auto* d = new gpsusb::CGpsusb;
  d->CreatePeerWindow();
  return THandle(uintptr_t(d));
}
QDRV_EXPORT void Release(THandle handle) {
  if (auto* d = gpsusb::Of(handle)) {
    d->Done();
    delete d;
  }
}
QDRV_EXPORT void Initialize(THandle) {}
QDRV_EXPORT void UnInitialize(THandle) {}
QDRV_EXPORT void GetDriverVersion(THandle, uint32_t* major, uint32_t* minor) {
  if (major) *major = 0;
  if (minor) *minor = 1;
}
QDRV_EXPORT void RegisterNotifyHWND(THandle handle, HWND window) {
  if (auto* d = gpsusb::Of(handle)) d->Reader->notify = window;
}
QDRV_EXPORT uint32_t GetGPSStatus(THandle handle) {
  auto* d = gpsusb::Of(handle);
  return d && d->Reader && d->Reader->open ? 1 : 0;
}
QDRV_EXPORT TResult GetGPSDescription(THandle, uint32_t size, char* text) {
  qdrvcom::CopyTextSize(size, text, "Garmin USB GPS");
  return 1;
}
// Why the receiver is not in use (not plugged in, held by another instance,
// stopped answering, unplugged); empty while it is.
QDRV_EXPORT void GetLastErrorString(THandle handle, uint32_t high, char* text) {
  auto* d = gpsusb::Of(handle);
  qdrvcom::CopyText(high, text, d && d->Reader ? d->Reader->Reason().c_str() : "");
}
