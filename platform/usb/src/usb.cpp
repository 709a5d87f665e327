#include "usb/usb.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "win/message.h"

namespace platusb {

namespace {

libusb_context* Context() {
  static libusb_context* ctx = [] {
    libusb_context* c = nullptr;
    return libusb_init(&c) == 0 ? c : nullptr;
  }();
  return ctx;
}

std::string PathOf(libusb_device* d) {
  char p[32];
  snprintf(p, sizeof p, "usb:%03u:%03u", libusb_get_bus_number(d), libusb_get_device_address(d));
  return p;
}

class CLibusbDevice final : public CDevice {
 public:
  CLibusbDevice(libusb_device_handle* h, uint8_t in, uint8_t bulkIn, uint8_t bulkOut, uint32_t packet)
      : h_(h), interruptIn_(in), bulkIn_(bulkIn), bulkOut_(bulkOut), packet_(packet) {}
  ~CLibusbDevice() override {
    libusb_release_interface(h_, 0);
    libusb_close(h_);
  }
  uint32_t PacketSize() override { return packet_; }
  int ReadInterrupt(void* buffer, uint32_t size, uint32_t timeoutMs) override {
    return Result(libusb_interrupt_transfer(h_, interruptIn_, static_cast<unsigned char*>(buffer), int(size), &got_,
                                            timeoutMs));
  }
  int ReadBulk(void* buffer, uint32_t size, uint32_t timeoutMs) override {
    return Result(libusb_bulk_transfer(h_, bulkIn_, static_cast<unsigned char*>(buffer), int(size), &got_, timeoutMs));
  }
  bool Write(const void* buffer, uint32_t count, uint32_t timeoutMs) override {
    int done = 0;
    int r = libusb_bulk_transfer(h_, bulkOut_, static_cast<unsigned char*>(const_cast<void*>(buffer)), int(count),
                                 &done, timeoutMs);
    return r == 0 && uint32_t(done) == count;
  }

 private:
  int Result(int r) {
    if (r == 0 || r == LIBUSB_ERROR_TIMEOUT) return got_;
    return -1;
  }
  libusb_device_handle* h_;
  uint8_t interruptIn_, bulkIn_, bulkOut_;
  uint32_t packet_;
  int got_ = 0;
};

class CLibusb final : public CBackend {
 public:
  std::vector<std::string> List(uint16_t vendor, uint16_t product) override {
    std::vector<std::string> out;
    libusb_device** list = nullptr;
    if (!Context()) return out;
    ssize_t n = libusb_get_device_list(Context(), &list);
    for (ssize_t i = 0; i < n; i++) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor && d.idProduct == product)
        out.push_back(PathOf(list[i]));
    }
    if (list) libusb_free_device_list(list, 1);
    std::sort(out.begin(), out.end());
    return out;
  }

  CDevice* Open(const std::string& path) override {
    libusb_device** list = nullptr;
    if (!Context()) return nullptr;
    ssize_t n = libusb_get_device_list(Context(), &list);
    CDevice* made = nullptr;
    for (ssize_t i = 0; i < n && !made; i++)
      if (PathOf(list[i]) == path) made = OpenDevice(list[i]);
    if (list) libusb_free_device_list(list, 1);
    return made;
  }

 private:
  static CDevice* OpenDevice(libusb_device* dev) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0 || config->bNumInterfaces < 1) {
      if (config) libusb_free_config_descriptor(config);
      return nullptr;
    }
    uint8_t in = 0, bulkIn = 0, bulkOut = 0;
    uint32_t packet = 64;
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    for (int e = 0; e < alt.bNumEndpoints; e++) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      bool input = ep.bEndpointAddress & LIBUSB_ENDPOINT_IN;
      if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && input) in = ep.bEndpointAddress;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && input) bulkIn = ep.bEndpointAddress;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && !input) {
        bulkOut = ep.bEndpointAddress;
        packet = ep.wMaxPacketSize;
      }
    }
    libusb_free_config_descriptor(config);
    if (!in || !bulkIn || !bulkOut) return nullptr;
    libusb_device_handle* h = nullptr;
    if (libusb_open(dev, &h) != 0) return nullptr;
    libusb_set_auto_detach_kernel_driver(h, 1);
    if (libusb_claim_interface(h, 0) != 0) {
      libusb_close(h);
      return nullptr;
    }
    return new CLibusbDevice(h, in, bulkIn, bulkOut, packet ? packet : 64);
  }
};

std::atomic<CBackend*> Installed{nullptr};

// Watches by listing: works with every backend and needs no event thread of libusb.
struct TWatch {
  HWND window;
  uint16_t vendor, product;
  std::mutex lock;
  std::condition_variable cv;
  bool quit = false;
  std::thread thread;
  std::vector<std::string> known;  // listed at registration, so that no change is missed

  void Run() {
    std::unique_lock<std::mutex> g(lock);
    while (!cv.wait_for(g, std::chrono::milliseconds(250), [this] { return quit; })) {
      g.unlock();
      std::vector<std::string> now = Backend()->List(vendor, product);
      for (const auto& p : known)
        if (std::find(now.begin(), now.end(), p) == now.end()) PostMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
      for (const auto& p : now)
        if (std::find(known.begin(), known.end(), p) == known.end()) PostMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
      known = now;
      g.lock();
    }
  }
};

}  // namespace

CBackend* Backend() {
  static CLibusb* real = new CLibusb;
  CBackend* b = Installed.load();
  return b ? b : real;
}

void SetBackend(CBackend* backend) { Installed = backend; }

HANDLE RegisterDeviceNotification(HWND window, uint16_t vendor, uint16_t product) {
  auto* w = new TWatch;
  w->window = window;
  w->vendor = vendor;
  w->product = product;
  w->known = Backend()->List(vendor, product);
  w->thread = std::thread([w] { w->Run(); });
  return w;
}

void UnregisterDeviceNotification(HANDLE notification) {
  auto* w = static_cast<TWatch*>(notification);
  if (!w) return;
  {
    std::lock_guard<std::mutex> g(w->lock);
    w->quit = true;
  }
  w->cv.notify_all();
  w->thread.join();
  delete w;
}

}  // namespace platusb
