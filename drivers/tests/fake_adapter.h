// An Ethernet camera adapter played by a test on 127.0.0.1 (a free port): each
// accepted connection runs on a thread of its own and hands every request to
// the handler, which answers with bytes, silence or a close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter.h"

namespace qdrvtest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}
inline uint32_t Get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

inline Bytes Reply(uint32_t command, uint32_t status, const Bytes& data,
                   uint64_t signature = camnet::ReplySignature, int64_t length = -1) {
  Bytes r;
  Put32(r, uint32_t(signature));
  Put32(r, uint32_t(signature >> 32));
  Put32(r, uint32_t(length < 0 ? 20 + data.size() : uint64_t(length)));
  Put32(r, command);
  Put32(r, status);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// A 66-byte camera record.
inline Bytes Record(uint32_t id, const char* description, uint16_t type = 3136, uint16_t width = 1024,
                    uint16_t depth = 768, uint8_t filters = 0, uint16_t flags = 0, const char* sensor = "") {
  Bytes r(66, 0);
  std::memcpy(&r[0], &id, 4);
  std::memcpy(&r[4], &flags, 2);
  r[6] = filters;
  std::memcpy(&r[9], &width, 2);
  std::memcpy(&r[11], &depth, 2);
  uint16_t pixel = 3760;
  std::memcpy(&r[13], &pixel, 2);
  std::memcpy(&r[15], &pixel, 2);
  std::memcpy(&r[17], description, std::min<size_t>(strlen(description), 15));
  std::memcpy(&r[47], sensor, std::min<size_t>(strlen(sensor), 15));
  std::memcpy(&r[64], &type, 2);
  return r;
}

// A socket of the type bound to 127.0.0.1 on a free port, which *port receives.
inline int BindLoopback(int type, uint16_t* port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

class CAdapter {
 public:
  struct TAnswer {
    Bytes bytes;
    bool close = false;
    int trickleMs = 0;  // a byte at a time, this long apart
  };
  // Runs on a connection's thread; set it before the first connection.
  std::function<TAnswer(uint32_t command, const Bytes& request)> handler;

  CAdapter() {
    fd_ = BindLoopback(SOCK_STREAM, &port);
    listen(fd_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  ~CAdapter() {
    quit_ = true;
    thread_.join();
    Drop();
    for (auto& t : connections_) t.join();
    close(fd_);
  }
  sockaddr_in Address() const {
    sockaddr_in a{};
    camnet::ParseAddress(Text(), &a);
    return a;
  }
  std::string Text() const { return "127.0.0.1:" + std::to_string(port); }
  // Shuts every open connection down, as a lost link does.
  void Drop() {
    std::lock_guard<std::mutex> hold(lock_);
    for (int c : open_) shutdown(c, SHUT_RDWR);
  }
  int Accepted() const { return accepted_; }
  uint16_t port = 0;

 private:
  void Run() {
    while (!quit_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      accepted_++;
      std::lock_guard<std::mutex> hold(lock_);
      open_.push_back(c);
      connections_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    for (;;) {
      uint8_t head[16];
      if (recv(c, head, 16, MSG_WAITALL) != 16) break;
      uint32_t len = Get32(head + 8), cmd = Get32(head + 12);
      if (len < 16 || len > 64) break;
      Bytes req(head, head + 16);
      req.resize(len);
      if (len > 16 && recv(c, req.data() + 16, len - 16, MSG_WAITALL) != ssize_t(len - 16)) break;
      TAnswer a = handler(cmd, req);
      if (a.trickleMs > 0) {
        for (size_t i = 0; i < a.bytes.size() && !quit_; i++) {
          if (send(c, &a.bytes[i], 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(a.trickleMs));
        }
      } else if (!a.bytes.empty()) {
        send(c, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
      }
      if (a.close) break;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < open_.size(); i++)
      if (open_[i] == c) open_.erase(open_.begin() + long(i));
    close(c);
  }
  int fd_;
  std::atomic<bool> quit_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
};

}  // namespace qdrvtest
