// An authenticated route asked one request after another on a kept-alive
// connection, alone and while 30 clients log in without pause (PBKDF2 at the
// real 600,000 rounds). Reported: the route's p50 and p99 in ms alone and
// during the log-ins (p99 under 50 ms is the goal), their ratio, and the
// log-ins answered and turned away (503) in the run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_load.h"
#include "server/rest.h"

namespace {

// Measures how long an authenticated route takes to answer, first on an idle server and then while
// 30 threads log in over and over. One user logs in once to get the token for the route, and the
// other user serves the repeated log-ins. The route is timed over a single kept-alive connection,
// while each log-in opens a new one. The user list is handed to the server by pointer, so it is
// set up before the server starts and taken down after the server is gone.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Sends the request and reads one reply (headers and a Content-Length body).
std::string Exchange(int fd, const std::string& request) {
  // A failed or partial send returns an empty string, which no caller's status check accepts.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return "";
  std::string reply;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const size_t head = reply.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t length = 0;
      const size_t at = reply.find("Content-Length: ");
      // The match must lie before the blank line, so text in the body cannot pass for the header.
      // 16 is the length of the searched name with its colon and space. Without the header the
      // length stays 0, which suits a 204.
      if (at != std::string::npos && at < head) length = size_t(atol(reply.c_str() + at + 16));
      // With the blank line at 120 and a length of 50, the reply is complete at 174 bytes.
      // Stopping there is what allows the connection to be reused, as no close marks the end.
      if (reply.size() >= head + 4 + length) return reply;
    }
    if (poll(&p, 1, 30000) <= 0) return reply;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return reply;
    reply.append(buf, size_t(n));
  }
}

std::string LoginRequest(const char* user, const char* password) {
  // The values go into the JSON unescaped, so callers must pass text without quotes or
  // backslashes.
  const std::string body = std::string("{\"user\":\"") + user + "\",\"password\":\"" + password + "\"}";
  return "POST /v1/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::vector<double> TimeRoute(uint16_t port, const std::string& token, int count) {
  std::vector<double> ms;
  const int fd = Connect(port);
  if (fd < 0) return ms;
  const std::string req = "GET /v1/control HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string r = Exchange(fd, req);
    // Any other status, or a broken exchange, ends the series, so a result shorter than count
    // shows that the route stopped answering as expected.
    if (r.compare(0, 12, "HTTP/1.1 204") != 0) break;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The pause lies outside the timed span.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(fd);
  return ms;
}

double At(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is p times the size: 600 samples at 0.99 give 594, the 595th smallest. The cap keeps
  // p = 1 inside the vector.
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void AuthenticatedRouteWhileThirtyLogIn(benchmark::State& state) {
  for (auto _ : state) {
    vlist_ex::CSynchronizedList users;
    users.Init(nullptr);
    for (const char* name : {"ann", "bob"}) {
      auto* u = new qhttpd::CUserListElem;
      snprintf(u->loginName, sizeof u->loginName, "%s", name);
      u->access = qhttpd::acControl;
      qhttpd::SetUserPassword(u, 127, "secret1");
      users.Append(u);
    }
    auto* server = new qhttpd::CTAVOWebServer;
    server->userList = &users;
    char error[128];
    const uint8_t none[16] = {};
    // As many connections as 30 log-ins and the route need, none from a second address.
    if (!server->Init(0, 1, 0, 0, 0, htonl(INADDR_LOOPBACK), 1, none, 0, 256, 0, "", 0, "", 127, error)) {
      state.SkipWithError(error);
      return;
    }
    const uint16_t port = uint16_t(server->BoundPort(0, 0));
    std::string token;
    {
      const int fd = Connect(port);
      const std::string r = Exchange(fd, LoginRequest("ann", "secret1"));
      close(fd);
      const size_t at = r.find("\"user_token\": \"");
      // The token starts 15 characters after the match, just past the opening quote of its value.
      // A shorter or absent one is caught by the size check below.
      if (at != std::string::npos) token = r.substr(at + 15, 32);
    }
    if (token.size() != 32) {
      state.SkipWithError("no token");
      return;
    }
    // The baseline has to be taken before the log-in threads start.
    const std::vector<double> alone = TimeRoute(port, token, 200);
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, busy{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 30; ++i)
      clients.emplace_back([&] {
        while (!stop) {
          const int fd = Connect(port);
          if (fd < 0) continue;
          const std::string r = Exchange(fd, LoginRequest("bob", "secret1"));
          close(fd);
          if (r.compare(0, 12, "HTTP/1.1 200") == 0) ++served;
          else if (r.compare(0, 12, "HTTP/1.1 503") == 0) {
            ++busy;
            // Only a 503 makes a client wait; after any other reply it logs in again at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }
      });
    // Gives the log-ins half a second to build up, so the second series does not start on a still
    // idle server.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<double> during = TimeRoute(port, token, 600);
    stop = true;
    // A client sees stop only between exchanges, so this can wait for a log-in under way. The
    // threads use local variables by reference and must end before those go.
    for (std::thread& t : clients) t.join();
    state.counters["route_p50_ms_alone"] = At(alone, 0.5);
    state.counters["route_p99_ms_alone"] = At(alone, 0.99);
    state.counters["route_p50_ms_during_logins"] = At(during, 0.5);
    state.counters["route_p99_ms_during_logins"] = At(during, 0.99);
    state.counters["p99_during_over_alone"] = At(alone, 0.99) > 0 ? At(during, 0.99) / At(alone, 0.99) : 0;
    state.counters["route_requests_during"] = double(during.size());
    state.counters["logins_served"] = double(served.load());
    state.counters["logins_turned_away_503"] = double(busy.load());
    tavo_bench::ReportLoad(state);
    // The server goes first because it still points to the user list, which is emptied under its
    // own lock afterwards.
    server->Done();
    delete server;
    users.Enter();
    users.DisposeList();
    users.Leave();
    users.Done();
  }
}

BENCHMARK(AuthenticatedRouteWhileThirtyLogIn)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
