// The camera transport over libusb-1.0.
#include <libusb.h>
#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "usb/campipes.h"

namespace usbcam {

namespace {

struct TId {
  std::string interfaceClass;
  uint16_t vendor;
  uint16_t product;
};

// One claimed device, shared by its IDevice and the pipes opened from it.
struct THandle {
  libusb_device_handle* handle = nullptr;
  uint8_t endpoints[3] = {0, 0, 0};  // OUT, IN, IN
  ~THandle() {
    if (handle) {
      libusb_release_interface(handle, 0);
      libusb_close(handle);
    }
  }
};

class CPipe : public IPipe {
 public:
  CPipe(std::shared_ptr<THandle> h, uint8_t endpoint) : h_(std::move(h)), ep_(endpoint) {}
  bool Write(const void* data, uint32_t size, uint32_t* written, uint32_t timeoutMs) override {
    return Transfer(const_cast<void*>(data), size, written, timeoutMs);
  }
  bool Read(void* data, uint32_t size, uint32_t* read, uint32_t timeoutMs) override {
    return Transfer(data, size, read, timeoutMs);
  }

 private:
  bool Transfer(void* data, uint32_t size, uint32_t* moved, uint32_t timeoutMs) {
    *moved = 0;
    auto* p = static_cast<unsigned char*>(data);
    // libusb takes int lengths: large reads go in pieces.
    while (*moved < size) {
      int chunk = int(std::min<uint32_t>(size - *moved, 1u << 30));
      int done = 0;
      int rc = libusb_bulk_transfer(h_->handle, ep_, p + *moved, chunk, &done, timeoutMs);
      *moved += uint32_t(done);
      if (rc != 0) return rc == LIBUSB_ERROR_TIMEOUT && *moved > 0;
      if (done < chunk) break;  // a short packet ends the transfer
    }
    return true;
  }
  std::shared_ptr<THandle> h_;
  uint8_t ep_;
};

class CDevice : public IDevice {
 public:
  CDevice(std::shared_ptr<THandle> h, libusb_device* dev) : h_(std::move(h)), dev_(libusb_ref_device(dev)) {}
  ~CDevice() override { libusb_unref_device(dev_); }
  bool Descriptor(uint8_t d[DescriptorSize]) override {
    libusb_device_descriptor x;
    if (libusb_get_device_descriptor(dev_, &x) != 0) return false;
    d[0] = x.bLength;
    d[1] = x.bDescriptorType;
    d[2] = uint8_t(x.bcdUSB);
    d[3] = uint8_t(x.bcdUSB >> 8);
    d[4] = x.bDeviceClass;
    d[5] = x.bDeviceSubClass;
    d[6] = x.bDeviceProtocol;
    d[7] = x.bMaxPacketSize0;
    d[8] = uint8_t(x.idVendor);
    d[9] = uint8_t(x.idVendor >> 8);
    d[10] = uint8_t(x.idProduct);
    d[11] = uint8_t(x.idProduct >> 8);
    d[12] = uint8_t(x.bcdDevice);
    d[13] = uint8_t(x.bcdDevice >> 8);
    d[14] = x.iManufacturer;
    d[15] = x.iProduct;
    d[16] = x.iSerialNumber;
    d[17] = x.bNumConfigurations;
    return true;
  }
  std::unique_ptr<IPipe> OpenPipe(uint32_t index) override {
    if (index > 2 || !h_->endpoints[index]) return nullptr;
    return std::make_unique<CPipe>(h_, h_->endpoints[index]);
  }

 private:
  std::shared_ptr<THandle> h_;
  libusb_device* dev_;
};

class CLibusbTransport : public ITransport {
 public:
  explicit CLibusbTransport(const std::string& tablePath) {
    ReadTable(tablePath);
    if (libusb_init(&ctx_) != 0) {
      ctx_ = nullptr;
      return;
    }
    if (!ids_.empty() && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
        libusb_hotplug_register_callback(
            ctx_, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &CLibusbTransport::Hotplug, this, &hotplug_) == 0) {
      events_ = std::thread([this] {
        while (!quit_) {
          timeval tv{0, 200000};
          libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
        }
      });
      notifier_ = std::thread([this] { Notifier(); });
    }
  }
  ~CLibusbTransport() override {
    quit_ = true;
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      queueWake_.notify_all();
    }
    if (hotplug_) libusb_hotplug_deregister_callback(ctx_, hotplug_);
    if (events_.joinable()) events_.join();
    if (notifier_.joinable()) notifier_.join();
    if (ctx_) libusb_exit(ctx_);
  }

  std::vector<std::string> Present(const char* interfaceClass) override {
    std::vector<std::string> paths;
    if (!ctx_) return paths;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; i++) {
      std::string cls, path;
      if (Describe(list[i], &cls, &path) && strcasecmp(cls.c_str(), interfaceClass) == 0) paths.push_back(path);
    }
    if (list) libusb_free_device_list(list, 1);
    return paths;
  }

  std::unique_ptr<IDevice> Open(const std::string& path) override {
    if (!ctx_) return nullptr;
    std::lock_guard<std::mutex> hold(openLock_);
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    std::unique_ptr<IDevice> result;
    for (ssize_t i = 0; i < n && !result; i++) {
      std::string cls, p;
      if (!Describe(list[i], &cls, &p) || strcasecmp(p.c_str(), path.c_str()) != 0) continue;
      std::shared_ptr<THandle> h = open_[p].lock();
      if (!h) h = Claim(list[i]);
      if (!h) break;
      open_[p] = h;
      result = std::make_unique<CDevice>(h, list[i]);
    }
    if (list) libusb_free_device_list(list, 1);
    return result;
  }

  uintptr_t Subscribe(const char* interfaceClass, HWND window) override {
    return subscribers_.Add(interfaceClass, window);
  }
  void Unsubscribe(uintptr_t handle) override { subscribers_.Remove(handle); }

 private:
  void ReadTable(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      line = line.substr(0, line.find('#'));
      std::istringstream words(line);
      std::string cls, pair;
      unsigned v = 0, p = 0;
      if (!(words >> cls >> pair)) continue;
      if (cls.size() != 38 || cls[0] != '{' || std::sscanf(pair.c_str(), "%4x:%4x", &v, &p) != 2) continue;
      ids_.push_back({cls, uint16_t(v), uint16_t(p)});
    }
  }

  // The class of a device from the table and its path: bus and port numbers,
  // which stay the same while it is plugged in.
  bool Describe(libusb_device* dev, std::string* cls, std::string* path) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) != 0) return false;
    for (const TId& id : ids_)
      if (id.vendor == d.idVendor && id.product == d.idProduct) {
        *cls = id.interfaceClass;
        uint8_t ports[8];
        int n = libusb_get_port_numbers(dev, ports, sizeof ports);
        char text[64];
        int len = snprintf(text, sizeof text, "usb-%u", unsigned(libusb_get_bus_number(dev)));
        for (int i = 0; i < n; i++) len += snprintf(text + len, sizeof text - size_t(len), ".%u", unsigned(ports[i]));
        snprintf(text + len, sizeof text - size_t(len), "-%04x-%04x", d.idVendor, d.idProduct);
        *path = text;
        return true;
      }
    return false;
  }

  static std::shared_ptr<THandle> Claim(libusb_device* dev) {
    auto h = std::make_shared<THandle>();
    if (libusb_open(dev, &h->handle) != 0) {
      h->handle = nullptr;
      return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(h->handle, 1);
    if (libusb_claim_interface(h->handle, 0) != 0) return nullptr;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0) return nullptr;
    int in = 1;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
      const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
      for (int i = 0; i < alt.bNumEndpoints; i++) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) == 0) {
          if (!h->endpoints[0]) h->endpoints[0] = ep.bEndpointAddress;
        } else if (in <= 2) {
          h->endpoints[in++] = ep.bEndpointAddress;
        }
      }
    }
    libusb_free_config_descriptor(config);
    return h;
  }

  static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    auto* t = static_cast<CLibusbTransport*>(self);
    std::string cls, path;
    if (t->Describe(dev, &cls, &path)) {
      std::lock_guard<std::mutex> hold(t->queueLock_);
      t->queue_.push_back({event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? DeviceArrival : DeviceRemoveComplete,
                           cls, path});
      t->queueWake_.notify_all();
    }
    return 0;
  }

  // Windows are told from a thread of their own: a window's handler may make
  // transfers, which must not wait on the libusb event thread.
  void Notifier() {
    std::unique_lock<std::mutex> hold(queueLock_);
    while (!quit_) {
      if (queue_.empty()) {
        queueWake_.wait(hold);
        continue;
      }
      TEvent e = queue_.front();
      queue_.pop_front();
      hold.unlock();
      subscribers_.Notify(e.event, e.cls.c_str(), e.path);
      hold.lock();
    }
  }

  struct TEvent {
    WPARAM event;
    std::string cls;
    std::string path;
  };
  std::vector<TId> ids_;
  libusb_context* ctx_ = nullptr;
  libusb_hotplug_callback_handle hotplug_ = 0;
  std::atomic<bool> quit_{false};
  std::thread events_;
  std::thread notifier_;
  std::mutex queueLock_;
  std::condition_variable queueWake_;
  std::deque<TEvent> queue_;
  std::mutex openLock_;
  std::map<std::string, std::weak_ptr<THandle>> open_;
  CSubscribers subscribers_;
};

}  // namespace

std::unique_ptr<ITransport> CreateLibusbTransport(const std::string& tablePath) {
  return std::make_unique<CLibusbTransport>(tablePath);
}

}  // namespace usbcam
