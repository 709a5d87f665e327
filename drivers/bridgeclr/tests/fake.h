#pragma once
// Runs fake_alpaca.py on 127.0.0.1 for one test and talks to its control paths.

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace bridgetest {

inline std::string Fetch(const std::string& url, const std::string& putBody = "", bool put = false) {
  std::string out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (put) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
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
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = BRIDGE_FAKE_SCRIPT;
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) fclose(f);
  }
  ~CFakeAlpaca() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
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

}  // namespace bridgetest
