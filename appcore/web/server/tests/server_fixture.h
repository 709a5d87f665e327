// A running REST server on 127.0.0.1 and ::1 with four users, a test clock and
// a log that records its lines; requests go out through python's http.client.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/rest.h"
#include "testsupport/testsupport.h"

namespace qhttpd_test {

inline std::string Shell(const std::string& cmd) { return testsupport::Run(cmd); }

class RestServer : public testing::Test {
 public:
  static inline std::atomic<uint64_t> clock{0};
  static inline std::vector<std::string>* lines = nullptr;
  static uint64_t Clock() { return clock.load(); }
  static void Sink(textdoc::CTextView*, const char* line) {
    if (lines) lines->emplace_back(line);
  }

 protected:
  vlist_ex::CSynchronizedList users;
  qhttpd::CTAVOWebServer* server = nullptr;
  std::vector<std::string> log;
  qhttpd::TClock oldClock = nullptr;
  uint32_t oldIterations = 0;

  void AddUser(const char* login, const char* password, const char* fullName, uint32_t access) {
    auto* u = new qhttpd::CUserListElem;
    snprintf(u->loginName, sizeof u->loginName, "%s", login);
    snprintf(u->fullName, sizeof u->fullName, "%s", fullName);
    u->access = access;
    if (password) qhttpd::SetUserPassword(u, 127, password);
    users.Append(u);
  }

  void SetUp() override {
    clock = 5000000;
    oldClock = qhttpd::SetClock(Clock);
    oldIterations = qhttpd::SetPasswordIterations(1000);
    lines = &log;
    qhttpd::SetLogSink(Sink);
    qhttpd::SetProgramVersion(" 3.35", " 64bit (x64)");
    users.Init(nullptr);
    AddUser("ann", "secret1", "Ann \"Deep Sky\" Observer", qhttpd::acView);
    AddUser("nob", "pw-nob", "Nobody", qhttpd::acNone);
    AddUser("cid", "pw-cid", "Cid", 7);
    AddUser("emp", nullptr, "Empty", qhttpd::acAdministration);
    Start();
  }
  void TearDown() override {
    Stop();
    users.Enter();
    users.DisposeList();
    users.Leave();
    users.Done();
    qhttpd::SetLogSink(nullptr);
    lines = nullptr;
    qhttpd::SetClock(oldClock);
    qhttpd::SetPasswordIterations(oldIterations);
  }
  void Start(uint32_t idleTimeout = netserve::DefaultIdleTimeout) {
    server = new qhttpd::CTAVOWebServer;
    server->idleTimeout = idleTimeout;
    server->userList = &users;
    server->logView = reinterpret_cast<textdoc::CTextView*>(&log);  // only the sink looks at it
    const uint8_t loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char error[128];
    ASSERT_TRUE(server->Init(0, 1, 0, 0, 0, htonl(INADDR_LOOPBACK), 1, loop6, 1, 32, 0, "", 0, "", 127, error))
        << error;
  }
  void Stop() {
    if (!server) return;
    server->Done();
    delete server;
    server = nullptr;
  }
  void Restart() {
    Stop();
    Start();
  }

  uint32_t Port(bool v6) const { return server->BoundPort(v6, 0); }
  std::string Url(bool v6, const char* path) const {
    return std::string("http://") + (v6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(Port(v6)) + path;
  }
  std::string Python(bool v6) const {
    const char* data = getenv("TAVO_TEST_DATA");
    return std::string("python3 ") + (data ? data : ".") + "/http_request.py " + (v6 ? "::1 " : "127.0.0.1 ") +
           std::to_string(Port(v6));
  }
  // What http_request.py prints; a body given with -d gets the JSON content
  // type unless args name one.
  std::string Request(bool v6, const char* method, const char* path, const std::string& args,
                      bool jsonType = true) const {
    std::string a = args;
    if (jsonType && a.find("-d ") != std::string::npos && a.find("Content-Type") == std::string::npos)
      a += " -H 'Content-Type: application/json'";
    return Shell(Python(v6) + " " + method + " '" + path + "' " + a);
  }
  std::string Status(bool v6, const char* method, const char* path, const std::string& args) const {
    return Request(v6, method, path, args).substr(0, 3);
  }
  static std::string TokenOf(const std::string& reply) {
    const std::string key = "\"user_token\": \"";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return "";
    return reply.substr(at + key.size(), reply.find('"', at + key.size()) - at - key.size());
  }
  std::string Login(const char* user, const char* password) const {
    return TokenOf(Request(false, "POST", "/v1/login",
                           std::string("-d '{\"user\":\"") + user + "\",\"password\":\"" + password + "\"}'"));
  }
};

}  // namespace qhttpd_test
