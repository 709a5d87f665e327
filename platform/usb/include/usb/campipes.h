// The camera transport: what the USB camera plug-ins need of a camera's kernel
// driver. Cameras are found by interface class (a GUID text), opened by device
// path; each offers three byte pipes: 0 the command pipe (written), 1 the reply
// pipe and 2 the image pipe (read). Arrival and removal of devices reach a window
// as WM_DEVICECHANGE sent on the window's own thread.
//
// The libusb backend maps a class to the vendor:product pairs of a table file and
// the pipes to the bulk endpoints of the device's first interface (OUT, then the
// two IN). Tests put a fake transport in its place with SetCameraTransport.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/base.h"

namespace usbcam {

inline constexpr uint32_t DescriptorSize = 18;
inline constexpr uint32_t PathLength = 260;

// The device-interface record of WM_DEVICECHANGE (lParam), device type 5.
inline constexpr WPARAM DeviceArrival = 0x8000;
inline constexpr WPARAM DeviceRemoveComplete = 0x8004;
inline constexpr uint32_t DeviceTypeInterface = 5;
struct TDeviceInterfaceBroadcast {
  uint32_t size;
  uint32_t deviceType;
  uint32_t reserved;
  char interfaceClass[40];  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  char name[PathLength + 1];
};

// One pipe of an open device. Counts are what really moved; a transfer that
// moved fewer bytes than asked still returns true with the smaller count.
class IPipe {
 public:
  virtual ~IPipe() = default;
  virtual bool Write(const void* data, uint32_t size, uint32_t* written, uint32_t timeoutMs) = 0;
  virtual bool Read(void* data, uint32_t size, uint32_t* read, uint32_t timeoutMs) = 0;
};

// An opened device path. Pipes opened from it stay usable only while it lives.
class IDevice {
 public:
  virtual ~IDevice() = default;
  // The 18-byte USB device descriptor; false when it cannot be read.
  virtual bool Descriptor(uint8_t descriptor[DescriptorSize]) = 0;
  // index 0, 1 or 2; null when the pipe cannot be opened.
  virtual std::unique_ptr<IPipe> OpenPipe(uint32_t index) = 0;
};

class ITransport {
 public:
  virtual ~ITransport() = default;
  // Paths of the present devices of the class, in a stable order.
  virtual std::vector<std::string> Present(const char* interfaceClass) = 0;
  // Null when the path names no present device or it cannot be opened.
  virtual std::unique_ptr<IDevice> Open(const std::string& path) = 0;
  // Arrivals and removals of devices of the class are sent to the window as
  // WM_DEVICECHANGE with a TDeviceInterfaceBroadcast. Returns a handle for
  // Unsubscribe, 0 on failure.
  virtual uintptr_t Subscribe(const char* interfaceClass, HWND window) = 0;
  virtual void Unsubscribe(uintptr_t handle) = 0;
};

// The transport in use: the one set by SetCameraTransport, else the libusb one.
ITransport& CameraTransport();
// null returns to libusb. The caller keeps the object alive while it is set.
void SetCameraTransport(ITransport* transport);

// The libusb backend. tablePath: lines "{class GUID} vvvv:pppp" (hexadecimal);
// '#' starts a comment. A class without lines has no cameras.
std::unique_ptr<ITransport> CreateLibusbTransport(const std::string& tablePath);

// Sends the broadcast to each subscribed window of its class (helper for
// backends: SendMessage from any thread, handled on the window's thread).
class CSubscribers {
 public:
  uintptr_t Add(const char* interfaceClass, HWND window);
  void Remove(uintptr_t handle);
  void Notify(WPARAM event, const char* interfaceClass, const std::string& path);

 private:
  struct TEntry {
    uintptr_t handle;
    std::string interfaceClass;
    HWND window;
  };
  std::mutex lock_;
  std::vector<TEntry> entries_;
  uintptr_t next_ = 1;
};

}  // namespace usbcam
