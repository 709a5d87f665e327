// USB devices as the driver plug-ins use them: the devices of one vendor and
// product, one opened device's interrupt-in, bulk-in and bulk-out pipes, and plug
// events posted as WM_DEVICECHANGE. The real backend is libusb-1.0; a test may
// install its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/base.h"

// wParam of WM_DEVICECHANGE.
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u

namespace platusb {

class CDevice {
 public:
  virtual ~CDevice() = default;
  // The bulk-out pipe's largest packet.
  virtual uint32_t PacketSize() = 0;
  // Bytes read (0 when the time ran out with nothing), -1 when the device is gone
  // or the transfer failed.
  virtual int ReadInterrupt(void* buffer, uint32_t size, uint32_t timeoutMs) = 0;
  virtual int ReadBulk(void* buffer, uint32_t size, uint32_t timeoutMs) = 0;
  // All count bytes (0: a zero-length packet); false on failure or time-out.
  virtual bool Write(const void* buffer, uint32_t count, uint32_t timeoutMs) = 0;
};

class CBackend {
 public:
  virtual ~CBackend() = default;
  // The paths of the present devices of vendor and product, in bus order.
  virtual std::vector<std::string> List(uint16_t vendor, uint16_t product) = 0;
  // Opens the device and claims its first interface (detaching a kernel driver
  // bound to it); null when it cannot.
  virtual CDevice* Open(const std::string& path) = 0;
};

// The installed backend, else the libusb one.
CBackend* Backend();
// Null restores the libusb backend.
void SetBackend(CBackend* backend);

// Posts WM_DEVICECHANGE with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
// (lParam 0) to the window when a device of vendor and product comes or goes.
HANDLE RegisterDeviceNotification(HWND window, uint16_t vendor, uint16_t product);
void UnregisterDeviceNotification(HANDLE notification);

}  // namespace platusb
