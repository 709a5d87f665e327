// A camera transport for tests: cameras that answer their command pipe from
// code, plugged in and out at will. Linked by tests only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/campipes.h"

namespace usbcam {

// One simulated camera. Each write to the command pipe reaches Command, which
// answers with Reply and Image; reads take what was queued, fewer bytes than
// asked when less is there, and fail when nothing is.
class CFakeCamera {
 public:
  virtual ~CFakeCamera() = default;
  uint8_t descriptor[DescriptorSize] = {18, 1, 0x00, 0x02};

  // Every command written, in order.
  std::vector<std::vector<uint8_t>> Commands();
  void ClearCommands();
  // The next operation on the pipe fails (0, 1 or 2).
  void FailNext(uint32_t pipe);
  // Appends to the queues from outside Command (e.g. a stale byte).
  void QueueReply(const std::vector<uint8_t>& bytes);
  void QueueImage(const std::vector<uint8_t>& bytes);

 protected:
  virtual void Command(const std::vector<uint8_t>& bytes) = 0;
  // For Command: queue bytes on the reply or image pipe.
  void Reply(const std::vector<uint8_t>& bytes) { reply_.insert(reply_.end(), bytes.begin(), bytes.end()); }
  void Image(const uint8_t* data, size_t size) { image_.insert(image_.end(), data, data + size); }

 private:
  friend class CFakeTransport;
  friend class CFakePipe;
  friend class CFakeDevice;
  std::recursive_mutex lock_;
  std::deque<uint8_t> reply_;
  std::deque<uint8_t> image_;
  std::vector<std::vector<uint8_t>> commands_;
  bool fail_[3] = {false, false, false};
  bool present_ = true;
};

class CFakeTransport : public ITransport {
 public:
  // Plugs the camera in: it is present from now on, and subscribers of its
  // class get the arrival.
  void Plug(const char* interfaceClass, const std::string& path, std::shared_ptr<CFakeCamera> camera);
  // Unplugs it: pipes of open devices fail, subscribers get the removal.
  void Unplug(const std::string& path);
  // Opens of the path fail while set.
  void RefuseOpen(const std::string& path, bool refuse);
  // Devices currently open (IDevice objects alive).
  int OpenCount(const std::string& path);

  std::vector<std::string> Present(const char* interfaceClass) override;
  std::unique_ptr<IDevice> Open(const std::string& path) override;
  uintptr_t Subscribe(const char* interfaceClass, HWND window) override;
  void Unsubscribe(uintptr_t handle) override;

 private:
  friend class CFakeDevice;
  struct TSlot {
    std::string interfaceClass;
    std::string path;
    std::shared_ptr<CFakeCamera> camera;
    bool refuse = false;
    int open = 0;
  };
  std::mutex lock_;
  std::vector<TSlot> slots_;
  CSubscribers subscribers_;
};

}  // namespace usbcam
