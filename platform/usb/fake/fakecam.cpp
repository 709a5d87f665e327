/*
 * Simulates cameras and their transport in memory. A write to pipe 0 is logged and handed to the
 * camera's Command, whose answers wait in two queues that pipes 1 and 2 drain. The transport keeps
 * a slot for each path, and Plug, Unplug and Open work on that slot. Pipes and devices share
 * ownership of the camera, while its present_ flag decides whether they still work. Where both
 * locks are held, the transport's is taken before the camera's.
 */
#include "usb/fakecam.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace usbcam {

std::vector<std::vector<uint8_t>> CFakeCamera::Commands() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return commands_;
}

void CFakeCamera::ClearCommands() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  commands_.clear();
}

void CFakeCamera::FailNext(uint32_t pipe) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The flag stays set until an operation on that pipe uses it up; setting it twice still fails
  // one operation, and other pipe numbers are ignored.
  if (pipe < 3) fail_[pipe] = true;
}

void CFakeCamera::QueueReply(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Reply(bytes);
}

void CFakeCamera::QueueImage(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Image(bytes.data(), bytes.size());
}

class CFakePipe : public IPipe {
 public:
  CFakePipe(std::shared_ptr<CFakeCamera> c, uint32_t index) : c_(std::move(c)), index_(index) {}
  bool Write(const void* data, uint32_t size, uint32_t* written, uint32_t) override {
    *written = 0;
    std::lock_guard<std::recursive_mutex> hold(c_->lock_);
    if (index_ != 0 || Failed()) return false;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Logged before Command runs, so Command already finds this write in Commands(). The lock is
    // recursive, so it may call that and the Queue methods from here.
    c_->commands_.push_back(bytes);
    c_->Command(bytes);
    *written = size;
    return true;
  }
  bool Read(void* data, uint32_t size, uint32_t* read, uint32_t) override {
    *read = 0;
    std::lock_guard<std::recursive_mutex> hold(c_->lock_);
    if (index_ == 0 || Failed()) return false;
    std::deque<uint8_t>& q = index_ == 1 ? c_->reply_ : c_->image_;
    if (q.empty()) return false;  // nothing came within the time-out
    // A read of 64 bytes with 10 queued returns true with 10; the rest of a longer queue stays for
    // the next read.
    uint32_t n = uint32_t(std::min<size_t>(size, q.size()));
    std::copy(q.begin(), q.begin() + n, static_cast<uint8_t*>(data));
    q.erase(q.begin(), q.begin() + n);
    *read = n;
    return true;
  }

 private:
  // Tells whether this operation must fail, with the camera's lock held by the caller. An
  // unplugged camera fails without using up a fault set by FailNext.
  bool Failed() {
    if (!c_->present_) return true;
    if (!c_->fail_[index_]) return false;
    c_->fail_[index_] = false;
    return true;
  }
  std::shared_ptr<CFakeCamera> c_;
  uint32_t index_;
};

class CFakeDevice : public IDevice {
 public:
  CFakeDevice(CFakeTransport* t, std::string path, std::shared_ptr<CFakeCamera> c)
      : t_(t), path_(std::move(path)), c_(std::move(c)) {}
  // Gives back the count taken in Open. It goes through the raw t_ pointer, so the transport must
  // outlive its devices. The exact comparison works because Open passes the slot's own spelling of
  // the path.
  ~CFakeDevice() override {
    std::lock_guard<std::mutex> hold(t_->lock_);
    for (auto& s : t_->slots_)
      if (s.path == path_) s.open--;
  }
  bool Descriptor(uint8_t d[DescriptorSize]) override {
    std::lock_guard<std::recursive_mutex> hold(c_->lock_);
    if (!c_->present_) return false;
    std::memcpy(d, c_->descriptor, DescriptorSize);
    return true;
  }
  std::unique_ptr<IPipe> OpenPipe(uint32_t index) override {
    std::lock_guard<std::recursive_mutex> hold(c_->lock_);
    if (index > 2 || !c_->present_) return nullptr;
    return std::make_unique<CFakePipe>(c_, index);
  }

 private:
  CFakeTransport* t_;
  std::string path_;
  std::shared_ptr<CFakeCamera> c_;
};

void CFakeTransport::Plug(const char* interfaceClass, const std::string& path, std::shared_ptr<CFakeCamera> camera) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    {
      std::lock_guard<std::recursive_mutex> c(camera->lock_);
      camera->present_ = true;
      // Bytes left from before an unplugging must not be read as answers after it.
      camera->reply_.clear();
      camera->image_.clear();
    }
    bool found = false;
    // A path seen before gets its old slot back, with its refuse setting and open count unchanged.
    for (auto& s : slots_)
      if (s.path == path) {
        s.camera = camera;
        s.interfaceClass = interfaceClass;
        found = true;
      }
    if (!found) slots_.push_back({interfaceClass, path, camera});
  }
  // Sent after lock_ is released: the window's handler may call Present or Open, which take this
  // non-recursive lock.
  subscribers_.Notify(DeviceArrival, interfaceClass, path);
}

void CFakeTransport::Unplug(const std::string& path) {
  std::string cls;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < slots_.size(); i++)
      if (slots_[i].path == path) {
        cls = slots_[i].interfaceClass;
        std::lock_guard<std::recursive_mutex> c(slots_[i].camera->lock_);
        slots_[i].camera->present_ = false;
        // The slot itself stays, so devices still open can lower its count. The empty class hides
        // it from Present and Open, and a second Unplug then sends nothing.
        slots_[i].interfaceClass.clear();  // no longer present
      }
  }
  if (!cls.empty()) subscribers_.Notify(DeviceRemoveComplete, cls.c_str(), path);
}

// Acts on existing slots only, so the path must have been plugged in once before; devices already
// open are not affected.
void CFakeTransport::RefuseOpen(const std::string& path, bool refuse) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& s : slots_)
    if (s.path == path) s.refuse = refuse;
}

int CFakeTransport::OpenCount(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& s : slots_)
    if (s.path == path) return s.open;
  return 0;
}

std::vector<std::string> CFakeTransport::Present(const char* interfaceClass) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> paths;
  for (auto& s : slots_)
    if (!s.interfaceClass.empty() && strcasecmp(s.interfaceClass.c_str(), interfaceClass) == 0)
      paths.push_back(s.path);
  return paths;
}

std::unique_ptr<IDevice> CFakeTransport::Open(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& s : slots_)
    if (strcasecmp(s.path.c_str(), path.c_str()) == 0 && !s.interfaceClass.empty() && !s.refuse) {
      // Only the step from 0 to 1 clears the queues; a second open leaves bytes waiting for the
      // first one in place.
      if (s.open++ == 0) {
        // A first open starts with empty pipes, as a device that was closed does.
        std::lock_guard<std::recursive_mutex> c(s.camera->lock_);
        s.camera->reply_.clear();
        s.camera->image_.clear();
      }
      return std::make_unique<CFakeDevice>(this, s.path, s.camera);
    }
  return nullptr;
}

uintptr_t CFakeTransport::Subscribe(const char* interfaceClass, HWND window) {
  return subscribers_.Add(interfaceClass, window);
}

void CFakeTransport::Unsubscribe(uintptr_t handle) { subscribers_.Remove(handle); }

}  // namespace usbcam
