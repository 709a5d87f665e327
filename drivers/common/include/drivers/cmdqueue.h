// The command queue of the serial mount engines: elements go to the back, or
// ahead of the waiting ones when they must overtake them. Safe across threads.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace qdrvcom {

template <class Elem>
class CCommandQueue {
 public:
  // Commands that overtake go behind those that overtook before them: a stop
  // queued before a move goes out before it (the other order stops the mount).
  void Put(const Elem& e, bool first) {
    if (first) {
      PutFirst(&e, 1);
      return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back(e);
  }
  void PutFirst(const Elem& e) { PutFirst(&e, 1); }
  // A run of commands ahead of the waiting ones in one step, e[0] first: a
  // worker taking commands meanwhile never sees part of it.
  void PutFirst(const Elem* e, size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    items_.insert(items_.begin() + long(urgent_), e, e + n);
    urgent_ += n;
  }
  bool Take(Elem* e) {
    std::lock_guard<std::mutex> hold(lock_);
    if (items_.empty()) return false;
    *e = items_.front();
    items_.pop_front();
    if (urgent_) urgent_--;
    return true;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    items_.clear();
    urgent_ = 0;
  }
  uint32_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return uint32_t(items_.size());
  }

 private:
  std::mutex lock_;
  std::deque<Elem> items_;
  size_t urgent_ = 0;  // the overtaking commands at the head, in their order
};

}  // namespace qdrvcom
