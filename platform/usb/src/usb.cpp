/*
 * Lists and opens USB devices through the installed backend or the libusb one, and turns changes
 * in the device list into window messages. An opened device keeps a shared claim on its interface,
 * and its reads and writes are single transfers on the endpoints found at opening. Each
 * registration runs its own thread, which lists the devices again at intervals and compares the
 * result with the previous list. The backend is looked up at every listing, so a running watch
 * follows a change of backend. A registration lasts until it is unregistered, which stops and
 * joins its thread.
 */
#include "usb/usb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "libusb_core.h"
#include "win/message.h"

namespace platusb {

namespace {

class CLibusbDevice final : public CDevice {
 public:
  explicit CLibusbDevice(std::shared_ptr<libusb::CClaimed> c) : c_(std::move(c)) {}
  uint32_t PacketSize() override { return c_->Endpoints().outPacket; }
  int ReadInterrupt(void* buffer, uint32_t size, uint32_t timeoutMs) override {
    return Read(c_->Endpoints().interruptIn, buffer, size, timeoutMs, true);
  }
  int ReadBulk(void* buffer, uint32_t size, uint32_t timeoutMs) override {
    return Read(c_->Endpoints().bulkIn[0], buffer, size, timeoutMs, false);
  }
  bool Write(const void* buffer, uint32_t count, uint32_t timeoutMs) override {
    uint32_t done = 0;
    int rc = c_->Transfer(c_->Endpoints().bulkOut, const_cast<void*>(buffer), count, &done, timeoutMs);
    // A partial write is a failure. A count of 0 still makes one transfer, which sends the
    // zero-length packet.
    return rc == 0 && done == count;
  }

 private:
  int Read(uint8_t endpoint, void* buffer, uint32_t size, uint32_t timeoutMs, bool interrupt) {
    uint32_t got = 0;
    int rc = c_->Transfer(endpoint, buffer, size, &got, timeoutMs, interrupt);
    // A time-out is no error here: the bytes that came before it are returned, or 0 if there were
    // none.
    return rc == 0 || rc == LIBUSB_ERROR_TIMEOUT ? int(got) : -1;
  }
  std::shared_ptr<libusb::CClaimed> c_;
};

class CLibusb final : public CBackend {
 public:
  std::vector<std::string> List(uint16_t vendor, uint16_t product) override {
    std::vector<std::string> out;
    libusb::ForEach([&](libusb_device*, const libusb_device_descriptor& d, const std::string& path) {
      if (d.idVendor == vendor && d.idProduct == product) out.push_back(path);
      return false;
    });
    std::sort(out.begin(), out.end());
    return out;
  }

  CDevice* Open(const std::string& path) override {
    CDevice* made = nullptr;
    libusb::ForEach([&](libusb_device* dev, const libusb_device_descriptor&, const std::string& p) {
      if (p != path) return false;
      auto c = libusb::CClaimed::Open(dev);
      const libusb::TEndpoints* e = c ? &c->Endpoints() : nullptr;
      // All three pipes must exist. Otherwise c goes out of scope here, which releases the
      // interface and closes the device again.
      if (e && e->interruptIn && e->bulkIn[0] && e->bulkOut) made = new CLibusbDevice(std::move(c));
      return true;
    });
    return made;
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
    // False after 250 ms means it is time to list again; true means quit was set. The lock is
    // dropped during the listing, so unregistering can set quit meanwhile.
    while (!cv.wait_for(g, std::chrono::milliseconds(250), [this] { return quit; })) {
      g.unlock();
      std::vector<std::string> now = Backend()->List(vendor, product);
      // Removals are posted before arrivals, one message per path: going from {A, B} to {B, C}
      // posts a removal for A, then an arrival for C.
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
  // Never deleted, so it stays usable for a watch thread still running while statics are
  // destroyed.
  static CLibusb* real = new CLibusb;
  CBackend* b = Installed.load();
  return b ? b : real;
}

// The backend is not owned: it must outlive the calls made through it, including listings by watch
// threads.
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
    // Set under the lock, so that Run cannot miss it between testing quit and going to sleep.
    std::lock_guard<std::mutex> g(w->lock);
    w->quit = true;
  }
  w->cv.notify_all();
  // Waits for a listing in progress; only then can the record that the thread uses be deleted.
  w->thread.join();
  delete w;
}

}  // namespace platusb
