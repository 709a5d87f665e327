#include "usb/campipes.h"

#include <atomic>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "win/message.h"

namespace usbcam {

namespace {
std::atomic<ITransport*> injected{nullptr};

// The class table lies beside the program, as the plug-ins do.
std::string TablePath() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder;
  if (n > 0) {
    exe[n] = 0;
    folder = exe;
    folder.erase(folder.rfind('/') + 1);
  }
  return folder + "usbcam.devices";
}
}  // namespace

ITransport& CameraTransport() {
  if (ITransport* t = injected.load()) return *t;
  // A function static made after libusb's owner (the transport's constructor
  // makes it first), so that at unload and at exit its hot-plug watch ends
  // before libusb does.
  static const std::unique_ptr<ITransport> libusbTransport = CreateLibusbTransport(TablePath());
  return *libusbTransport;
}

void SetCameraTransport(ITransport* transport) { injected.store(transport); }

uintptr_t CSubscribers::Add(const char* interfaceClass, HWND window) {
  if (!interfaceClass || !window) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  entries_.push_back({next_, interfaceClass, window});
  return next_++;
}

void CSubscribers::Remove(uintptr_t handle) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < entries_.size(); i++)
    if (entries_[i].handle == handle) {
      entries_.erase(entries_.begin() + long(i));
      return;
    }
}

void CSubscribers::Notify(WPARAM event, const char* interfaceClass, const std::string& path) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const TEntry& e : entries_)
      if (strcasecmp(e.interfaceClass.c_str(), interfaceClass) == 0) windows.push_back(e.window);
  }
  TDeviceInterfaceBroadcast b{};
  b.size = sizeof b;
  b.deviceType = DeviceTypeInterface;
  snprintf(b.interfaceClass, sizeof b.interfaceClass, "%s", interfaceClass);
  snprintf(b.name, sizeof b.name, "%s", path.c_str());
  // Sent, not posted: the record lives on this stack until each window has it.
  for (HWND w : windows) SendMessageA(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&b));
}

}  // namespace usbcam
