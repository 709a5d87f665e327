// The command queue of the serial mount engines: elements go to the back, or to
// the head when they must overtake what is waiting. Safe across threads.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace qdrvcom {

template <class Elem>
class CCommandQueue {
 public:
  void Put(const Elem& e, bool first) {
    std::lock_guard<std::mutex> hold(lock_);
    if (first && !items_.empty())
      items_.push_front(e);
    else
      items_.push_back(e);
  }
  void PutFirst(const Elem& e) {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_front(e);
  }
  // A run of commands at the head in one step, e[0] first: a worker taking
  // commands meanwhile never sees part of it.
  void PutFirst(const Elem* e, size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    items_.insert(items_.begin(), e, e + n);
  }
  bool Take(Elem* e) {
    std::lock_guard<std::mutex> hold(lock_);
    if (items_.empty()) return false;
    *e = items_.front();
    items_.pop_front();
    return true;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    items_.clear();
  }
  uint32_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return uint32_t(items_.size());
  }

 private:
  std::mutex lock_;
  std::deque<Elem> items_;
};

}  // namespace qdrvcom
