#pragma once
// Runs fake_alpaca.py on 127.0.0.1 for one test and talks to its control paths.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace bridgetest {

inline std::string Fetch(const std::string& url, const std::string& putBody = "", bool put = false) {
  std::string out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning fewer bytes than it was given would make curl abort the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (put) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    // curl keeps only the pointer, so putBody must live until the transfer is done, as it does
    // here.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, putBody.c_str());
  }
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return out;
}

class CFakeAlpaca {
 public:
  CFakeAlpaca() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the parent's ends: with its own copy of in[1] open, its stdin would
    // never reach the end when the parent closes it.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = BRIDGE_FAKE_SCRIPT;
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends closed here, a child that dies before printing gives end of file below
    // instead of blocking the read.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    // Waits until the script prints its port, so the server can be addressed once the constructor
    // returns; port 0 means the start failed.
    if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) fclose(f);
  }
  ~CFakeAlpaca() {
    if (stdin_ >= 0) close(stdin_);
    // The test matters: kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The server dies at once (as a device switched off): what it was asked
  // is never answered, and its port refuses from now on.
  void Vanish() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The child is already reaped, so the destructor must not signal a number that may belong to
    // another process by then.
    pid_ = -1;
  }
  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Address(const char* type, int number = 0) const {
    return "127.0.0.1:" + std::to_string(port_) + ":" + type + ":" + std::to_string(number);
  }
  void Config(const std::string& json) { Fetch(Base() + "/fake/config", json, true); }
  std::string Requests() { return Fetch(Base() + "/fake/requests"); }
  std::string Expected() { return Fetch(Base() + "/fake/expected"); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A discovery responder bound to 127.255.255.255: answers each probe with
// answer (none when null).
class CResponder {
 public:
  // answer: what it replies to the probe (nullptr: nothing).
  CResponder(uint16_t port, const char* answer) : answer_(answer) {
    s_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.255.255.255", &a.sin_addr);
    bound_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~CResponder() {
    // The order counts: Run sees the flag within about 50 ms, and the socket is closed only once
    // the thread no longer polls it.
    stop_ = true;
    thread_.join();
    close(s_);
  }
  bool Bound() const { return bound_; }
  std::atomic<int> probes{0};

 private:
  void Run() {
    while (!stop_) {
      pollfd p{s_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(s_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n == 16 && std::memcmp(buffer, "alpacadiscovery1", 16) == 0) {
        // Counted before any answer is sent, and also when there is none, so a test can tell a
        // silent responder from a lost probe.
        ++probes;
        int r = socket(AF_INET, SOCK_DGRAM, 0);
        if (answer_) sendto(r, answer_, std::strlen(answer_), 0, reinterpret_cast<sockaddr*>(&from), len);
        close(r);
      }
    }
  }
  // Kept as a pointer, not copied: the text must outlive the responder.
  const char* answer_;
  int s_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Binding to port 0 lets the kernel choose, and getsockname reads the choice. The port is released
// again on return, so nothing reserves it for the caller.
inline uint16_t FreeUdpPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace bridgetest
