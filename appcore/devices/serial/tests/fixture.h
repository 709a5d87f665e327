// Test helpers: the debugger output captured line by line, a pseudo-terminal
// pair whose master side plays the device, and a private current folder.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "serial/qcom.h"
#include "testsupport/testsupport.h"
#include "win/debug.h"

namespace qtest {

class Trace {
 public:
  Trace() { windebug::SetSink(&Trace::Sink, this); }
  ~Trace() { windebug::SetSink(nullptr, nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

 private:
  static void Sink(void* self, const char* text) {
    auto* t = static_cast<Trace*>(self);
    std::lock_guard<std::mutex> g(t->lock_);
    t->lines_.push_back(text);
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The master side of a pair; the slave side stays open so that its
// settings can be read, and is what the port class opens by name.
struct Device {
  int master = -1;
  int slave = -1;
  std::string path;  // /dev/pts/N
  Device() {
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Device() { Vanish(); if (slave >= 0) close(slave); }
  std::string Name() const { return path.substr(5); }  // pts/N
  void Vanish() {
    if (master >= 0) close(master);
    master = -1;
  }
  // Writes all of s, waiting while the terminal is full.
  void Put(const std::string& s) const {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = write(master, s.data() + done, s.size() - done);
      if (n > 0) {
        done += n;
      } else {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 20);
      }
    }
  }
  // Reads until n bytes or ms have passed, at most chunk bytes per pause.
  std::string Get(size_t n, int ms, size_t chunk = 65536, int pauseMs = 0) const {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        char buf[65536];
        ssize_t r = read(master, buf, std::min({sizeof buf, n - out.size(), chunk}));
        if (r > 0) out.append(buf, r);
        if (pauseMs) usleep(pauseMs * 1000);
      }
    }
    return out;
  }
};

// A fresh temporary folder as the current folder for the test's lifetime.
class TempCwd {
 public:
  TempCwd() {
    char* cwd = getcwd(nullptr, 0);
    old_ = cwd ? cwd : "/";
    free(cwd);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
  }
  ~TempCwd() { EXPECT_EQ(chdir(old_.c_str()), 0); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::string old_;
  testsupport::CTempFolder folder_{"qcom"};
  std::string dir_ = folder_.Path();
};

inline bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(2000);
  }
  return true;
}

inline void SetText(char* dst, size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(size, s.size()));
}

}  // namespace qtest
