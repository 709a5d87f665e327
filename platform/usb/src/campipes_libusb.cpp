// The camera transport over the libusb wrapper: a class is the vendor:product
// pairs of its table lines, the pipes are the first interface's bulk endpoints
// (OUT, then the two IN).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "libusb_core.h"
#include "usb/campipes.h"

namespace usbcam {

namespace {

using platusb::libusb::CClaimed;

// One accepted table line. A class may have several of these, one for each vendor:product pair.
struct TId {
  std::string interfaceClass;
  uint16_t vendor;
  uint16_t product;
};

// One bulk endpoint of a claimed device. The shared claim keeps the interface open while the pipe
// exists, even after the device object that made it is gone.
class CPipe : public IPipe {
 public:
  CPipe(std::shared_ptr<CClaimed> c, uint8_t endpoint) : c_(std::move(c)), ep_(endpoint) {}
  bool Write(const void* data, uint32_t size, uint32_t* written, uint32_t timeoutMs) override {
    return Transfer(const_cast<void*>(data), size, written, timeoutMs);
  }
  bool Read(void* data, uint32_t size, uint32_t* read, uint32_t timeoutMs) override {
    return Transfer(data, size, read, timeoutMs);
  }

 private:
  // Serves both directions. *moved holds the bytes moved even when the result is false, and a size
  // of 0 succeeds without touching the bus.
  bool Transfer(void* data, uint32_t size, uint32_t* moved, uint32_t timeoutMs) {
    *moved = 0;
    auto* p = static_cast<uint8_t*>(data);
    // Large reads go in pieces of at most 1 GiB.
    while (*moved < size) {
      // Staying at or below 1 GiB keeps the length under the 0x7FFFFFFF cap in CClaimed::Transfer,
      // where a clipped length would look like a short packet. 2.5 GiB goes as 1, 1 and 0.5 GiB,
      // and each piece gets the whole timeoutMs.
      uint32_t chunk = std::min<uint32_t>(size - *moved, 1u << 30), done = 0;
      int rc = c_->Transfer(ep_, p + *moved, chunk, &done, timeoutMs);
      *moved += done;
      // A time-out after some bytes counts as success with a partial *moved; a time-out with
      // nothing, or another error, fails.
      if (rc != 0) return rc == LIBUSB_ERROR_TIMEOUT && *moved > 0;
      if (done < chunk) break;  // a short packet ends the transfer
    }
    return true;
  }
  std::shared_ptr<CClaimed> c_;
  uint8_t ep_;
};

class CDevice : public IDevice {
 public:
  CDevice(std::shared_ptr<CClaimed> c, const libusb_device_descriptor& d) : c_(std::move(c)) {
    platusb::libusb::DescriptorBytes(d, descriptor_);
  }
  bool Descriptor(uint8_t d[DescriptorSize]) override {
    std::memcpy(d, descriptor_, DescriptorSize);
    return true;
  }
  std::unique_ptr<IPipe> OpenPipe(uint32_t index) override {
    const auto& e = c_->Endpoints();
    // Index 0 is bulk OUT, 1 and 2 are bulkIn[0] and bulkIn[1]. Zero can stand for a missing
    // endpoint because USB reserves endpoint 0 for control transfers.
    const uint8_t ep = index == 0 ? e.bulkOut : index <= 2 ? e.bulkIn[index - 1] : 0;
    if (!ep) return nullptr;
    return std::make_unique<CPipe>(c_, ep);
  }

 private:
  std::shared_ptr<CClaimed> c_;
  uint8_t descriptor_[DescriptorSize];
};

class CLibusbTransport : public ITransport {
 public:
  explicit CLibusbTransport(const std::string& tablePath) {
    // libusb's owner before this transport: a transport held in a static is
    // then destroyed before it.
    platusb::libusb::Context();
    // The table is read before the watch starts, because the listener reads ids_ from the notifier
    // thread without a lock.
    ReadTable(tablePath);
    if (!ids_.empty())
      watch_ = platusb::libusb::Watch([this](const libusb_device_descriptor& d, const std::string& path, bool arrived) {
        if (const TId* id = Find(d)) subscribers_.Notify(arrived ? DeviceArrival : DeviceRemoveComplete,
                                                         id->interfaceClass.c_str(), path);
      });
  }
  ~CLibusbTransport() override {
    // Unwatch waits for a notification in progress, so the listener cannot reach ids_ or
    // subscribers_ while they are destroyed.
    if (watch_) platusb::libusb::Unwatch(watch_);
  }

  std::vector<std::string> Present(const char* interfaceClass) override {
    std::vector<std::string> paths;
    platusb::libusb::ForEach([&](libusb_device*, const libusb_device_descriptor& d, const std::string& path) {
      const TId* id = Find(d);
      if (id && strcasecmp(id->interfaceClass.c_str(), interfaceClass) == 0) paths.push_back(path);
      return false;
    });
    return paths;
  }

  std::unique_ptr<IDevice> Open(const std::string& path) override {
    // Held over the whole walk, so that two threads opening one path cannot both find no live
    // claim and each make their own.
    std::lock_guard<std::mutex> hold(openLock_);
    std::unique_ptr<IDevice> result;
    platusb::libusb::ForEach([&](libusb_device* dev, const libusb_device_descriptor& d, const std::string& p) {
      if (!Find(d) || strcasecmp(p.c_str(), path.c_str()) != 0) return false;
      // A path opened twice shares one claim of the interface.
      std::shared_ptr<CClaimed> c = open_[p].lock();
      // The map holds weak references: once the last device and pipe are gone, lock() gives null
      // and the device is claimed afresh.
      if (!c) c = CClaimed::Open(dev);
      if (c) {
        open_[p] = c;
        result = std::make_unique<CDevice>(c, d);
      }
      // The path was found, so the walk ends even when the claim failed; result is then still
      // null.
      return true;
    });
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
      // 38 is a GUID's 36 characters plus its braces. The pair is hexadecimal, so "12ab:1" gives
      // 0x12ab and 0x0001. A line that does not fit is skipped.
      if (cls.size() != 38 || cls[0] != '{' || std::sscanf(pair.c_str(), "%4x:%4x", &v, &p) != 2) continue;
      ids_.push_back({cls, uint16_t(v), uint16_t(p)});
    }
  }
  // The first matching line wins: a pair listed under two classes belongs to the earlier one.
  const TId* Find(const libusb_device_descriptor& d) const {
    for (const TId& id : ids_)
      if (id.vendor == d.idVendor && id.product == d.idProduct) return &id;
    return nullptr;
  }

  std::vector<TId> ids_;
  uintptr_t watch_ = 0;
  std::mutex openLock_;
  std::map<std::string, std::weak_ptr<CClaimed>> open_;
  CSubscribers subscribers_;
};

}  // namespace

std::unique_ptr<ITransport> CreateLibusbTransport(const std::string& tablePath) {
  return std::make_unique<CLibusbTransport>(tablePath);
}

}  // namespace usbcam
