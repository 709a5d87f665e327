// What the USB camera plug-ins share: the list of device paths this process
// holds (each locked across processes by a named event), finding a camera by
// id, the command and reply exchange with its reply codes, block reads of the
// image pipe and the peer window's hot-plug handling. Linked statically into
// camusb and camusb2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/common.h"
#include "drivers/peer.h"
#include "usb/campipes.h"

namespace usbcore {

inline constexpr const char* NotConnectedText = "CCD camera not connected to USB";
inline constexpr uint32_t DefaultSingleReadLimit = 24u << 20;
inline constexpr uint32_t Usb2SingleReadLimit = 4u << 20;
inline constexpr uint32_t ReplyTimeoutMs = 5000;

// Module state of one plug-in: set by its load step.
struct TModule {
  HMODULE module = nullptr;
  qdrvcom::TFileVersion version{};
  const char* eventPrefix = "";  // "Global\\ZELTO-" or "Global\\MARVO-"
};
extern TModule Module;
void ModuleLoad(HMODULE module, const char* peerClassPrefix, const char* eventPrefix);
void ModuleUnload();

// Locks a path for this process and against others; false when held already.
bool LockDevicePath(const std::string& path);
void UnlockDevicePath(const std::string& path);

// The text of a reply byte other than 0x80 ("Instruction failed: ...").
std::string ReplyText(uint8_t reply, bool marvo);

// An interface class with the size of its id reply.
struct TClass {
  const char* guid;
  uint32_t idReplySize;
};

// The id of the camera behind the device: [0] on the command pipe, the reply's
// bytes 1 to 4 when it starts with 0x80; -1 otherwise.
int64_t GetDeviceId(usbcam::IDevice& device, uint32_t replySize, bool debugLines);

// Walks the present devices of the class. open case (callback null): the first
// free device whose id matches (or any, with id -1) is returned open and locked,
// its path in *path. Enumeration case: the callback gets each free device's id
// and nothing stays locked or open.
std::unique_ptr<usbcam::IDevice> FindDevice(const TClass& cls, qdrv::TEnumerateCallback callback, int64_t cameraId,
                                           std::string* path, bool debugLines);

// The transport part of a camera object.
class CUsbCamera : public qdrvcom::CEventHandler {
 public:
  explicit CUsbCamera(bool marvo) : marvo_(marvo) {}
  ~CUsbCamera() override;

  static constexpr const char* NotConnectedText = usbcore::NotConnectedText;
  bool Connected() const { return (flags & 1) != 0; }
  // Closes pipes and device, unlocks the path; posts the state notice when told.
  void CloseDevice(bool notify);
  void PostState();
  qdrv::TResult RegisterNotify(HWND window);

  // Writes the command and reads replySize bytes. A reply code other than 0x80
  // sets its text. I/O failures (and short replies) write the debugger line and
  // close the device with notice (camusb) or fail (camusb2, device kept).
  bool Exchange(const std::vector<uint8_t>& command, uint8_t* reply, uint32_t replySize, const char* writeFail,
                const char* readFail, bool checkStatus = true);
  bool Command(uint8_t code);
  bool ByteCommand(uint8_t code, uint8_t value);
  bool WordCommand(uint8_t code, uint16_t value);
  // Reads size bytes of image data in pieces of the single-read limit. 0: all
  // came; 1: a piece came short ("Camera returned less pixels"); 2: I/O failure
  // (handled as in Exchange with the line readFail).
  int BlockRead(uint8_t* buffer, uint64_t size, uint32_t timeoutMs, const char* readFail, bool split = true);

  void Fail(const char* text) { error.Set(text); }
  void IoFailure(const char* line);

  // Hot plug: arrival opens (OpenDevice), removal of the own path closes.
  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void Subscribe(const std::vector<const char*>& classes);
  void UnsubscribeAll();
  virtual void OpenDevice() = 0;

  uint32_t flags = 0;
  int kind = 0;
  int family = 0;
  HWND notifyWindow = nullptr;
  std::string devicePath;
  uint32_t cameraId = 0;
  qdrv::THandle handle = qdrv::NoHandle;
  uint32_t singleReadLimit = DefaultSingleReadLimit;
  qdrvcom::CErrorText error;
  std::unique_ptr<usbcam::IDevice> device;
  std::unique_ptr<usbcam::IPipe> commandPipe, replyPipe, imagePipe;

 protected:
  // Opens the three pipes of the open device; false (with its text, closed) when one fails.
  bool OpenPipes();

 private:
  bool marvo_;
  std::vector<uintptr_t> subscriptions_;
};

// Growable byte buffer: only grows.
class CBuffer {
 public:
  uint8_t* Get(uint64_t size) {
    if (size > bytes_.size()) bytes_.resize(size);
    return bytes_.data();
  }
  void Free() { std::vector<uint8_t>().swap(bytes_); }
  uint64_t Capacity() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

}  // namespace usbcore
