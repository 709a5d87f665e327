#include "libusb_core.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platusb::libusb {

namespace {
// Set once the owner has ended libusb (the library unloaded, or the process
// exiting): from then on nothing touches the context. Trivially destructible,
// so that it can still be read by objects destroyed after the owner.
std::atomic<bool> ended{false};
}  // namespace

std::string PathOf(libusb_device* dev, const libusb_device_descriptor& d) {
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  char text[64];
  int len = snprintf(text, sizeof text, "usb-%u", unsigned(libusb_get_bus_number(dev)));
  for (int i = 0; i < n; i++) len += snprintf(text + len, sizeof text - size_t(len), ".%u", unsigned(ports[i]));
  snprintf(text + len, sizeof text - size_t(len), "-%04x-%04x", d.idVendor, d.idProduct);
  return text;
}

void ForEach(const std::function<bool(libusb_device*, const libusb_device_descriptor&, const std::string&)>& fn) {
  if (!Context()) return;
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(Context(), &list);
  for (ssize_t i = 0; i < n; i++) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    if (fn(list[i], d, PathOf(list[i], d))) break;
  }
  if (list) libusb_free_device_list(list, 1);
}

void DescriptorBytes(const libusb_device_descriptor& x, uint8_t d[18]) {
  const uint16_t words[4] = {x.bcdUSB, x.idVendor, x.idProduct, x.bcdDevice};
  d[0] = x.bLength;
  d[1] = x.bDescriptorType;
  d[2] = uint8_t(words[0]);
  d[3] = uint8_t(words[0] >> 8);
  d[4] = x.bDeviceClass;
  d[5] = x.bDeviceSubClass;
  d[6] = x.bDeviceProtocol;
  d[7] = x.bMaxPacketSize0;
  for (int i = 1; i < 4; i++) {
    d[6 + 2 * i] = uint8_t(words[i]);
    d[7 + 2 * i] = uint8_t(words[i] >> 8);
  }
  d[14] = x.iManufacturer;
  d[15] = x.iProduct;
  d[16] = x.iSerialNumber;
  d[17] = x.bNumConfigurations;
}

std::shared_ptr<CClaimed> CClaimed::Open(libusb_device* dev) {
  std::shared_ptr<CClaimed> c(new CClaimed);
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != 0) return nullptr;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    int in = 0;
    for (int i = 0; i < alt.bNumEndpoints; i++) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[i];
      const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      const bool input = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && !input && !c->endpoints_.bulkOut) {
        c->endpoints_.bulkOut = ep.bEndpointAddress;
        if (ep.wMaxPacketSize) c->endpoints_.outPacket = ep.wMaxPacketSize;
      } else if (type == LIBUSB_TRANSFER_TYPE_BULK && input && in < 2) {
        c->endpoints_.bulkIn[in++] = ep.bEndpointAddress;
      } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && input && !c->endpoints_.interruptIn) {
        c->endpoints_.interruptIn = ep.bEndpointAddress;
      }
    }
  }
  libusb_free_config_descriptor(config);
  if (libusb_open(dev, &c->handle_) != 0) {
    c->handle_ = nullptr;
    return nullptr;
  }
  libusb_set_auto_detach_kernel_driver(c->handle_, 1);
  if (libusb_claim_interface(c->handle_, 0) != 0) return nullptr;
  c->claimed_ = true;
  return c;
}

CClaimed::~CClaimed() {
  // After libusb has ended, its handles have gone with it.
  if (ended.load()) return;
  if (claimed_) libusb_release_interface(handle_, 0);
  if (handle_) libusb_close(handle_);
}

int CClaimed::Transfer(uint8_t endpoint, void* data, uint32_t size, uint32_t* moved, uint32_t timeoutMs,
                       bool interrupt) {
  int done = 0;
  auto* p = static_cast<unsigned char*>(data);
  const int length = int(std::min<uint32_t>(size, 0x7FFFFFFF));
  int rc = interrupt ? libusb_interrupt_transfer(handle_, endpoint, p, length, &done, timeoutMs)
                     : libusb_bulk_transfer(handle_, endpoint, p, length, &done, timeoutMs);
  *moved = uint32_t(std::max(done, 0));
  return rc;
}

namespace {

// The hot-plug machinery runs only while someone watches: libusb's event thread
// and the notifier that tells the listeners.
class CHotplug {
 public:
  explicit CHotplug(libusb_context* ctx) : ctx_(ctx) {}
  ~CHotplug() { End(); }
  CHotplug(const CHotplug&) = delete;
  CHotplug& operator=(const CHotplug&) = delete;
  uintptr_t Add(THotplug listener) {
    std::lock_guard<std::mutex> hold(setup_);
    if (listeners_.empty() && !Start()) return 0;
    std::lock_guard<std::mutex> tell(telling_);
    listeners_.push_back({next_, std::move(listener)});
    return next_++;
  }
  void Remove(uintptr_t id) {
    std::unique_lock<std::mutex> hold(setup_);
    bool last;
    {
      std::lock_guard<std::mutex> tell(telling_);  // waits for a listener being told
      auto gone = std::remove_if(listeners_.begin(), listeners_.end(), [id](const TListener& l) { return l.id == id; });
      if (gone == listeners_.end()) return;
      listeners_.erase(gone, listeners_.end());
      last = listeners_.empty();
    }
    if (last) Stop();
  }
  // Stops the threads whoever still watches; no listener is told afterwards.
  void End() {
    std::lock_guard<std::mutex> hold(setup_);
    bool running;
    {
      std::lock_guard<std::mutex> tell(telling_);
      running = !listeners_.empty();
      listeners_.clear();
    }
    if (running) Stop();
  }

 private:
  struct TListener {
    uintptr_t id;
    THotplug fn;
  };
  struct TEvent {
    libusb_device_descriptor descriptor;
    std::string path;
    bool arrived;
  };

  bool Start() {
    if (!ctx_ || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return false;
    quit_ = false;
    if (libusb_hotplug_register_callback(
            ctx_,
            libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &CHotplug::Callback, this, &callback_) != 0)
      return false;
    events_ = std::thread([this] {
      while (!quit_) {
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
    notifier_ = std::thread([this] { Notify(); });
    return true;
  }
  void Stop() {
    libusb_hotplug_deregister_callback(ctx_, callback_);
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      quit_ = true;
      queueWake_.notify_all();
    }
    events_.join();
    notifier_.join();
    queue_.clear();
  }

  static int LIBUSB_CALL Callback(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    auto* h = static_cast<CHotplug*>(self);
    TEvent e{};
    if (libusb_get_device_descriptor(dev, &e.descriptor) != 0) return 0;
    e.path = PathOf(dev, e.descriptor);
    e.arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    std::lock_guard<std::mutex> hold(h->queueLock_);
    h->queue_.push_back(std::move(e));
    h->queueWake_.notify_all();
    return 0;
  }

  void Notify() {
    std::unique_lock<std::mutex> hold(queueLock_);
    while (!quit_) {
      if (queue_.empty()) {
        queueWake_.wait(hold);
        continue;
      }
      TEvent e = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      {
        std::lock_guard<std::mutex> tell(telling_);
        for (const TListener& l : listeners_) l.fn(e.descriptor, e.path, e.arrived);
      }
      hold.lock();
    }
  }

  libusb_context* const ctx_;
  std::mutex setup_;    // Add and Remove, one at a time
  std::mutex telling_;  // the listener list while it is being told
  std::vector<TListener> listeners_;
  uintptr_t next_ = 1;
  libusb_hotplug_callback_handle callback_ = 0;
  std::atomic<bool> quit_{false};
  std::thread events_, notifier_;
  std::mutex queueLock_;
  std::condition_variable queueWake_;
  std::deque<TEvent> queue_;
};

// The one owner of libusb in the process: the context and the hot-plug threads
// that run on it. Made on first use; when the library goes (a plug-in unloaded
// by the host) or the process exits, the threads are stopped and joined before
// libusb_exit, which must not run under a thread that still handles its events.
class COwner {
 public:
  COwner() {
    if (libusb_init(&ctx_) != 0) ctx_ = nullptr;
  }
  ~COwner() {
    ended.store(true);
    std::lock_guard<std::mutex> hold(lock_);
    if (hotplug_) hotplug_->End();
    hotplug_.reset();
    if (ctx_) libusb_exit(ctx_);
    ctx_ = nullptr;
  }
  libusb_context* Ctx() const { return ctx_; }
  uintptr_t Watch(THotplug listener) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ctx_) return 0;
    if (!hotplug_) hotplug_ = std::make_unique<CHotplug>(ctx_);
    return hotplug_->Add(std::move(listener));
  }
  void Unwatch(uintptr_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (hotplug_) hotplug_->Remove(id);
  }

 private:
  std::mutex lock_;
  libusb_context* ctx_ = nullptr;
  std::unique_ptr<CHotplug> hotplug_;
};

// A function static: anything that holds a watch or a device and was made
// after first use (the camera transport) is destroyed before it.
COwner& Owner() {
  static COwner owner;
  return owner;
}

}  // namespace

libusb_context* Context() { return ended.load() ? nullptr : Owner().Ctx(); }

uintptr_t Watch(THotplug listener) { return ended.load() ? 0 : Owner().Watch(std::move(listener)); }
void Unwatch(uintptr_t id) {
  if (!ended.load()) Owner().Unwatch(id);
}

}  // namespace platusb::libusb
