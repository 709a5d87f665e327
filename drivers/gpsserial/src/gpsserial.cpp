// NMEA 0183 receivers on a serial line: GGA, GSA and GSV sentences into the
// position and satellite records the host copies.
#include <atomic>
#include <cmath>
#include <cstring>

#include "drivers/common.h"
#include "drivers/exports.h"
#include "drivers/interface.h"
#include "drivers/peer.h"
#include "nmea.h"
#include "serial/qcom.h"
#include "runlib/os.h"
#include "win/clock.h"
#include "win/message.h"
#include "win/sync.h"

namespace gpsserial {

__attribute__((visibility("default"))) HMODULE AppHandle = nullptr;

namespace {

// Posted by TimeoutProc to the peer window and handled in ReceiveMsg, so the link is closed on the
// window's thread.
constexpr UINT kSilent = 1039;
constexpr uint32_t kLineSize = 1024;
// Posted records are copied by the host when the message arrives; a record is
// reused only after this many later posts.
constexpr uint32_t kRing = 8;

// Declared ahead because CComm points to its driver while the driver owns its CComm.
class CGpsserial;

class CComm final : public qcom::CSerial {
 public:
  CGpsserial* Driver = nullptr;
  HWND Peer = nullptr;
  void AsyncProc() override;
  // wParam tells the GUI thread how much input there had been, so that a
  // silence reported just before input arrived does not close the port.
  void TimeoutProc() override;
};

// Joins two threads: the port worker goes through ParseSentences, TakeLines and Line, while the
// peer window's thread handles silence. They share the atomics notify_, receiving_ and input_; the
// line buffer and the decoded records belong to the worker.
class CGpsserial : public qdrvcom::CEventHandler {
 public:
  CGpsserial() { nmea::ResetRecords(&position_, &satellites_); }

  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
    if (message != kSilent) return false;
    // The port is given up only if no byte has arrived since the timeout. A message carrying 500
    // is ignored once input_ stands at 570. The exchange lets WmGPSLost go out once per
    // connection.
    if (WPARAM(input_.load()) == wParam && receiving_.exchange(false)) {
      Post(qdrv::WmGPSLost, 0);
      if (engine_) engine_->CloseLink();
    }
    *result = 0;
    return true;
  }

  void Done() override {
    // The engine goes first, because it posts to the peer window that the next call destroys.
    UnInitialize();
    DeletePeerWindow();
  }

  void Initialize() {
    if (engine_) return;  // one engine per object
    // The window has to exist before the engine is filled in, since the engine keeps a copy of its
    // handle.
    CreatePeerWindow();
    receiving_ = false;
    engine_ = new CComm;
    engine_->Driver = this;
    engine_->Peer = PeerWindow;
    engine_->UserHandle1 = PeerWindow;
    engine_->UserHandle2 = notify_;
    if (!qdrvcom::SiblingPath(AppHandle, "ini", HIGH(engine_->IniPath), engine_->IniPath))
      engine_->IniPath[0] = 0;
    InitializeCriticalSection(&engine_->Lock);
    // Comes last: once the port runs, the callbacks use Driver, Peer and Lock.
    engine_->Init();
  }

  void UnInitialize() {
    if (!engine_) return;
    engine_->Done();
    engine_->CloseLink();
    // Deleted after Done and CloseLink, as Line enters this lock while sentences are handled.
    // Clearing engine_ below makes a second UnInitialize return at once.
    DeleteCriticalSection(&engine_->Lock);
    delete engine_;
    engine_ = nullptr;
    receiving_ = false;
  }

  // On the port worker: every complete line waiting is handled.
  void ParseSentences() {
    CComm* e = engine_;
    if (!e || e->PortHandle == INVALID_HANDLE_VALUE) return;
    for (;;) {
      uint32_t waiting = e->RxCount();
      if (waiting == 0) break;
      if (length_ + waiting > kLineSize) {
        // More than a line can hold: what is held cannot end well.
        if (length_ == kLineSize || waiting >= kLineSize) {
          length_ = 0;
          skipping_ = true;
        }
      }
      uint32_t room = kLineSize - length_;
      // With 1000 characters held and 100 waiting, room is 24, so this round reads 24 and the loop
      // returns for the rest.
      uint32_t got = e->Receive(buffer_ + length_, waiting < room ? waiting : room);
      if (got == 0) break;
      // A line's fix is stamped when its end was read, not when the host looks.
      readTick_ = GetTickCount64();
      // Counted before the lines are taken, so a silence message with the older count no longer
      // matches by the time Line sets receiving_.
      input_ += got;
      length_ += got;
      TakeLines();
      // A full buffer without a line end has to be dropped, or room would be 0 and nothing more
      // could be read. skipping_ then discards the rest of that line up to its end.
      if (length_ == kLineSize) {
        length_ = 0;
        skipping_ = true;
      }
    }
  }

  void Post(UINT message, LPARAM lParam, WPARAM wParam = 0) {
    // Loaded once, so the test and the post use the same window even if the host registers another
    // in between.
    HWND w = notify_.load();
    if (w) PostMessageA(w, message, wParam, lParam);
  }

  std::atomic<HWND> notify_{nullptr};
  CComm* engine_ = nullptr;
  std::atomic<bool> receiving_{false};
  std::atomic<uint32_t> input_{0};  // bytes read so far

 private:
  void TakeLines() {
    uint32_t start = 0;
    // Stops one short of the end, so a '\r' that arrives last waits for its '\n'. From "$A\r\n$B"
    // the line "$A" is handled and "$B" moves to the front with length_ = 2.
    for (uint32_t i = 0; i + 1 < length_; i++) {
      if (buffer_[i] != '\r' || buffer_[i + 1] != '\n') continue;
      if (skipping_)
        skipping_ = false;  // the tail of a line too long to keep
      else
        Line(buffer_ + start, i - start);
      start = i + 2;
      i++;
    }
    if (start) {
      std::memmove(buffer_, buffer_ + start, length_ - start);
      length_ -= start;
    }
  }

  void Line(const char* text, uint32_t n) {
    if (n <= 5 || text[0] != '$') return;
    // Set before Decode checks the sentence, so a line with a bad checksum also counts as a
    // receiver talking.
    if (!receiving_.exchange(true)) Post(qdrv::WmGPSConnected, 0);
    SYSTEMTIME now;
    GetSystemTime(&now);
    // The two records carry over from sentence to sentence. The error values of a GSA go out with
    // the next GGA position, and what GSV sentences fill in is posted with the next GSA.
    nmea::TResult r = nmea::Decode(text, n, now, &position_, &satellites_, &date_);
    // Logged apart from r.position, because Gga stores the count before the tests that may still
    // reject the fix.
    if (r.satellitesInUse >= 0)
      qcom::WrCard(HIGH("SATS IN USE = "), "SATS IN USE = ", uint32_t(r.satellitesInUse));
    if (r.position) {
      // One counter serves both rings, so a slot comes round after eight posts of either kind at
      // the earliest.
      uint32_t slot = next_++ % kRing;
      EnterCriticalSection(&engine_->Lock);
      positions_[slot] = position_;
      LeaveCriticalSection(&engine_->Lock);
      // The pointer leads into the driver object itself, so it is valid only until Release. wParam
      // carries the low part of the tick count at which the line was read.
      Post(qdrv::WmGPSPosition, LPARAM(&positions_[slot]), WPARAM(readTick_));
    }
    if (r.satellites) {
      uint32_t slot = next_++ % kRing;
      EnterCriticalSection(&engine_->Lock);
      satellitesRing_[slot] = satellites_;
      LeaveCriticalSection(&engine_->Lock);
      Post(qdrv::WmGPSSatellites, LPARAM(&satellitesRing_[slot]));
    }
  }

  char buffer_[kLineSize + 1] = {};
  uint32_t length_ = 0;
  bool skipping_ = false;
  uint32_t next_ = 0;
  ULONGLONG readTick_ = 0;
  nmea::TDate date_;
  qgpsdrv::TGPSPosition position_;
  qgpsdrv::TGPSSatellites satellites_;
  qgpsdrv::TGPSPosition positions_[kRing] = {};
  qgpsdrv::TGPSSatellites satellitesRing_[kRing] = {};
};

void CComm::TimeoutProc() { PostMessageA(Peer, kSilent, WPARAM(Driver ? Driver->input_.load() : 0), 0); }

void CComm::AsyncProc() {
  if (Driver) Driver->ParseSentences();
}

CGpsserial* Of(qdrv::THandle h) { return qdrvcom::ObjectOf<CGpsserial>(h); }

// Has to run before the first Initialize, which needs AppHandle for the ini path and the
// registered class for its window.
void LibraryInit(HMODULE module) {
  AppHandle = module;
  qdrvcom::PeerClass.Register(module, "tavoGpsserialPeerWindow");
}
void LibraryDone() { qdrvcom::PeerClass.Unregister(); }

}  // namespace
}  // namespace gpsserial

QDRV_LIBRARY_STEPS(gpsserial::LibraryInit, gpsserial::LibraryDone)

using qdrv::THandle;
using qdrv::TResult;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  if (callback) callback(1);
}
// Makes just the object; its peer window comes with Initialize.
QDRV_EXPORT THandle Create(uint32_t) { return THandle(uintptr_t(new gpsserial::CGpsserial)); }
QDRV_EXPORT void Release(THandle handle) {
  if (auto* d = gpsserial::Of(handle)) {
    d->Done();
    delete d;
  }
}
QDRV_EXPORT void Initialize(THandle handle) {
  if (auto* d = gpsserial::Of(handle)) d->Initialize();
}
QDRV_EXPORT void UnInitialize(THandle handle) {
  if (auto* d = gpsserial::Of(handle)) d->UnInitialize();
}
QDRV_EXPORT void GetDriverVersion(THandle, uint32_t* major, uint32_t* minor) {
  if (major) *major = 0;
  if (minor) *minor = 1;
}
// Works before or after Initialize: an early window is kept in notify_ and copied to the engine
// later, a late one is passed on here.
QDRV_EXPORT void RegisterNotifyHWND(THandle handle, HWND window) {
  if (auto* d = gpsserial::Of(handle)) {
    d->notify_ = window;
    if (d->engine_) d->engine_->UserHandle2 = window;
  }
}
// Gives 1 from the first line starting with '$' until a silence or UnInitialize clears the flag.
QDRV_EXPORT uint32_t GetGPSStatus(THandle handle) {
  auto* d = gpsserial::Of(handle);
  return d && d->receiving_ ? 1 : 0;
}
// Takes the full buffer size, while GetLastErrorString below takes the last index.
QDRV_EXPORT TResult GetGPSDescription(THandle, uint32_t size, char* text) {
  qdrvcom::CopyTextSize(size, text, "NMEA 0183 GPS receiver");
  return 1;
}
QDRV_EXPORT void GetLastErrorString(THandle, uint32_t high, char* text) { qdrvcom::CopyText(high, text, ""); }
