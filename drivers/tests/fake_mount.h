// A mount played on the master side of a pseudo-terminal: every command the
// driver sends is recorded, and answered from a table the test fills.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace qdrvtest {

class CFakeMount {
 public:
  // split(buffer) returns the length of the first whole command, 0 when none yet.
  explicit CFakeMount(std::function<size_t(const std::string&)> split) : split_(std::move(split)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~CFakeMount() {
    quit_ = true;
    thread_.join();
  }
  const std::string& Path() const { return dev_.path; }
  void Answer(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> g(lock_);
    answers_[command] = reply;
  }
  void Silence(const std::string& command) {
    std::lock_guard<std::mutex> g(lock_);
    answers_.erase(command);
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    received_.clear();
  }
  size_t Count(const std::string& command) {
    size_t n = 0;
    for (const auto& c : Received()) n += c == command;
    return n;
  }
  bool WaitFor(const std::string& command, size_t count = 1, int ms = 5000) {
    return qtest::WaitFor([&] { return Count(command) >= count; }, ms);
  }

 private:
  void Run() {
    std::string buffer;
    while (!quit_) {
      pollfd p{dev_.master, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      char b[512];
      ssize_t n = read(dev_.master, b, sizeof b);
      if (n <= 0) continue;
      buffer.append(b, size_t(n));
      while (size_t len = split_(buffer)) {
        std::string cmd = buffer.substr(0, len);
        buffer.erase(0, len);
        std::string reply;
        {
          std::lock_guard<std::mutex> g(lock_);
          received_.push_back(cmd);
          auto it = answers_.find(cmd);
          // "X*" answers every command that starts with X and has no answer of its own.
          if (it == answers_.end()) it = answers_.find(cmd.substr(0, 1) + "*");
          if (it != answers_.end()) reply = it->second;
        }
        if (!reply.empty()) dev_.Put(reply);
      }
    }
  }

  qtest::Device dev_;
  std::function<size_t(const std::string&)> split_;
  std::mutex lock_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> received_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace qdrvtest
