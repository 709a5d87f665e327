// 64 connections from 127.0.0.1 that send one header byte every 5 s (a slow
// client that never finishes its request), and a second client at 127.0.0.2
// asking for a page every 100 ms meanwhile. Reported: the second client's
// share of answered requests (1 is the goal) and its p99 in ms, and how many
// of the slow connections the server still held at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_load.h"
#include "netserve/netserve.h"

namespace {

// Measures how one well-behaved client fares while 64 others keep half-sent requests open on the
// same server. The server answers a GET with a data source of zero length, which the asking client
// expects to see as status 204. Connections are bound to a chosen loopback source address, so the
// two kinds of client reach the server from different addresses. One thread feeds the slow sockets
// while the main thread asks and times, and it is joined before those sockets are counted and
// closed.
class CEmpty : public netserve::CDataSource {
 public:
  uint32_t OpenGet(uint32_t, const char*, const netserve::TRequestInfo*, vlist::CList*, uint32_t* length,
                   vlist::CList*) override {
    *length = 0;
    return netserve::dsNothing;
  }
};

class CServer : public netserve::CHTTPServer {
 public:
  netserve::CDataSource* CreateDataSource() override { return new CEmpty; }
};

int Connect(const char* from, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  // Only the address is set and the source port stays 0, so the kernel picks a free port for each
  // connection.
  inet_pton(AF_INET, from, &src.sin_addr);
  dst.sin_port = htons(port);
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// One request on a new connection; true when a status line came back in time.
bool Ask(uint16_t port, double* ms) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = Connect("127.0.0.2", port);
  bool ok = false;
  if (fd >= 0) {
    const char req[] = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    if (send(fd, req, sizeof req - 1, MSG_NOSIGNAL) == ssize_t(sizeof req - 1)) {
      pollfd p{fd, POLLIN, 0};
      char buf[64] = {};
      // Waits up to 2 s, then judges by a single read: it must bring more than the 12 bytes
      // compared. A timeout is a failed request, yet its roughly 2000 ms still enter the p99.
      ok = poll(&p, 1, 2000) > 0 && recv(fd, buf, sizeof buf - 1, 0) > 12 && strncmp(buf, "HTTP/1.1 204", 12) == 0;
    }
    close(fd);
  }
  *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return ok;
}

void SecondClientBesideSlowOnes(benchmark::State& state) {
  const int seconds = int(state.range(0));
  for (auto _ : state) {
    CServer server;
    char error[128];
    const uint8_t none[16] = {};
    if (!server.Init(0, 1, 0, 0, 0, htonl(INADDR_LOOPBACK), 1, none, 0, 32, 0, "", 0, "", 127, error)) {
      state.SkipWithError(error);
      return;
    }
    const uint16_t port = uint16_t(server.BoundPort(0, 0));
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
      const int fd = Connect("127.0.0.1", port);
      // These 16 bytes are the request line alone. No blank line follows, so the request stays
      // unfinished.
      if (fd >= 0 && send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL) == 16) slow.push_back(fd);
      else if (fd >= 0) close(fd);
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
      while (!stop) {
        for (int fd : slow) send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // 50 naps of 100 ms make the 5 s between bytes, and checking stop at each nap keeps the
        // join below short.
        for (int i = 0; i < 50 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::vector<double> times;
    int answered = 0, asked = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      double ms = 0;
      answered += Ask(port, &ms);
      ++asked;
      times.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    drip.join();
    int held = 0;
    for (int fd : slow) {
      char c;
      // EAGAIN means the connection is open with nothing to read, so it counts as held. A result
      // of 0 means the server closed it, and a byte read means it sent something; neither counts.
      const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
      held += n < 0 && errno == EAGAIN;
      close(fd);
    }
    std::sort(times.begin(), times.end());
    state.counters["second_client_answered_share"] = asked ? double(answered) / asked : 0;
    // With 250 samples the index is 250 * 99 / 100 = 247, the third largest time.
    state.counters["second_client_p99_ms"] = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["slow_connections_held_at_end"] = held;
    tavo_bench::ReportLoad(state);
    server.Done();
  }
}

BENCHMARK(SecondClientBesideSlowOnes)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
