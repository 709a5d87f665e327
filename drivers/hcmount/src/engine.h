// The NexStar command engine: single-letter commands with raw byte arguments
// sent one at a time on the port worker, every answer ending in '#' and read
// by the rule of its command id.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "drivers/cmdqueue.h"
#include "drivers/common.h"
#include "drivers/interface.h"
#include "serial/qcom.h"
#include "win/message.h"

namespace hcmount {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr UINT kRAPulseEnd = 2135;
constexpr UINT kDecPulseEnd = 2136;
constexpr const char* kNotConnected = "Telescope not connected";
constexpr uint32_t kGoToBit = 1u << 5;
// Command ids 1..16; the rules take replies for these.
constexpr uint32_t kLastCommand = 16;

struct CSerialCommandListElem {
  uint32_t id;
  uint8_t text[32];
  uint32_t length;
};

// Pass-through motor commands: 'P', 2, motor, message, rate, 0, 0, 0.
void MoveBytes(uint32_t direction, bool start, uint8_t rate, uint8_t* out);

class CComm final : public qcom::CSerial {
 public:
  HWND Notify = nullptr;
  HWND Peer = nullptr;
  uint8_t SavedTracking = 0;
  uint8_t Major = 0, Minor = 0;
  qteldrv::CTelescopeState State;
  double RA = 0, Dec = 0, Longitude = 0, Latitude = 0, JD = 0;
  std::atomic<uint32_t> MoveMask{0};
  volatile uint32_t Pending = 0;
  volatile uint8_t Connected = 0;

  CComm() { State.Changes = 0; }  // nothing reported yet, nothing changed

  bool Queue(uint32_t id, const void* text, uint32_t length);
  bool Queue(uint32_t id, const char* text) { return Queue(id, text, uint32_t(std::strlen(text))); }
  void ClearQueue() { queue_.Clear(); }

  void Disconnect();
  void Post(UINT message) {
    HWND w = Notify;
    if (w) PostMessageA(w, message, 0, 0);
  }
  bool AtLeast(uint8_t major, uint8_t minor) const { return Major > major || (Major == major && Minor >= minor); }

  void AsyncProc() override;
  void CmdProc() override;
  void TimeoutProc() override;

  // The bytes as the reply to command id, taken by that command's rule as a
  // reply from the port is (the fuzz target): the index of the reply's last
  // byte, or -1 while the rule waits for more.
  int TakeReply(uint32_t id, const uint8_t* bytes, uint32_t length);

 private:
  void SendNext(bool forced);
  void Parse();
  // The terminator at index at, else wait (-1).
  int At(uint32_t at) const { return length_ > at && reply_[at] == '#' ? int(at) : -1; }
  void SetChange(uint16_t bit);
  int Rule(uint32_t id);

  uint8_t reply_[128];
  uint32_t length_ = 0;
  qdrvcom::CCommandQueue<CSerialCommandListElem> queue_;
};

}  // namespace hcmount
