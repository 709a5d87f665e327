// The one libusb wrapper under both USB front ends (the GPS receiver's pipes and
// the camera transport): one context per process, devices named by bus and port
// numbers, the first interface claimed with its endpoints, transfers with
// time-outs, and arrivals and removals from libusb's hot-plug events.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platusb::libusb {

// Null when libusb cannot start, and once it has ended (the library unloaded,
// the process exiting); then no device is ever present.
libusb_context* Context();

// "usb-<bus>.<port>...-vvvv-pppp": the same while the device stays plugged in.
std::string PathOf(libusb_device* device, const libusb_device_descriptor& descriptor);

// Calls fn for each present device until it returns true.
void ForEach(const std::function<bool(libusb_device*, const libusb_device_descriptor&, const std::string& path)>& fn);

// The 18 bytes of the device descriptor as they travel on the bus.
void DescriptorBytes(const libusb_device_descriptor& d, uint8_t bytes[18]);

// The endpoints of the first interface's first setting, the first of each kind.
struct TEndpoints {
  uint8_t bulkOut = 0;
  uint8_t bulkIn[2] = {0, 0};
  uint8_t interruptIn = 0;
  uint16_t outPacket = 64;
};

// An opened device with its first interface claimed (a kernel driver bound to it
// is detached while it is claimed). Released and closed with the last reference.
class CClaimed {
 public:
  static std::shared_ptr<CClaimed> Open(libusb_device* device);
  ~CClaimed();
  CClaimed(const CClaimed&) = delete;
  CClaimed& operator=(const CClaimed&) = delete;

  const TEndpoints& Endpoints() const { return endpoints_; }
  // One transfer on the endpoint; libusb's result code, *moved what moved.
  int Transfer(uint8_t endpoint, void* data, uint32_t size, uint32_t* moved, uint32_t timeoutMs,
               bool interrupt = false);

 private:
  CClaimed() = default;
  libusb_device_handle* handle_ = nullptr;
  bool claimed_ = false;
  TEndpoints endpoints_;
};

// Arrivals (true) and removals (false), told from a thread of the wrapper's own
// so that a listener may make transfers. 0 when libusb offers no hot plug.
typedef std::function<void(const libusb_device_descriptor&, const std::string& path, bool arrived)> THotplug;
uintptr_t Watch(THotplug listener);
// After it returns the listener is not called again.
void Unwatch(uintptr_t id);

}  // namespace platusb::libusb
