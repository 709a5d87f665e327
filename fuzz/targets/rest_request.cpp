// Whole requests, as raw bytes over loopback into the running REST server:
// whatever arrives, the server answers with a status line or closes the
// connection, and afterwards still answers a plain request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "server/rest.h"
#include "win/message.h"

namespace {

struct TServer {
  vlist_ex::CSynchronizedList users;
  qhttpd::CTAVOWebServer server;
  uint16_t port = 0;
  TServer() {
    qhttpd::SetPasswordIterations(1);
    users.Init(nullptr);
    auto* u = new qhttpd::CUserListElem;
    snprintf(u->loginName, sizeof u->loginName, "ann");
    u->access = qhttpd::acControl;
    qhttpd::SetUserPassword(u, 127, "secret1");
    users.Append(u);
    server.userList = &users;
    server.requestDeadline = 2;
    char error[128];
    const uint8_t none[16] = {};
    tavo_fuzz::Check(server.Init(0, 1, 0, 0, 0, htonl(INADDR_LOOPBACK), 1, none, 0, 256, 0, "", 0, "", 127, error),
                     "rest request: the server starts");
    port = uint16_t(server.BoundPort(0, 0));
  }
  // Log lines wait for a window loop that a fuzzer has not: taken here.
  void DrainLog() {
    MSG msg;
    while (PeekMessage(&msg, server.hwnd, netserve::WM_NETSERVELOG, netserve::WM_NETSERVELOG, PM_REMOVE)) {
      LRESULT r = 0;
      server.ReceiveMsg(msg.message, msg.wParam, msg.lParam, &r);
    }
  }
};

TServer* g_server = nullptr;

// The server stops at exit: its threads end and the lines they logged are
// taken, not left behind.
void StopServer() {
  if (!g_server) return;
  g_server->server.Done();
  g_server->DrainLog();
  g_server->users.Enter();
  g_server->users.DisposeList();
  g_server->users.Leave();
  g_server->users.Done();
  delete g_server;
  g_server = nullptr;
}

// exit() ends the calling thread's thread-local objects before the atexit
// handlers, this thread's message queue among them, and a line the server's
// threads posted since the last input would go with it. A thread-local made
// after the queue ends before it: the server stops while the queue is there.
struct TStopAtExit {
  ~TStopAtExit() { StopServer(); }
};

TServer& Server() {
  if (!g_server) {
    g_server = new TServer;
    // The queue exists before the stopper is made.
    g_server->server.PostLog("");
    g_server->DrainLog();
    static thread_local TStopAtExit stopper;
    (void)stopper;
  }
  return *g_server;
}

// The bytes sent, the write side shut; what comes back within the time.
std::string Exchange(uint16_t port, const void* data, size_t size, int waitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left) {
      const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
      if (n <= 0) break;
      p += n;
      left -= size_t(n);
    }
    shutdown(fd, SHUT_WR);
    pollfd pf{fd, POLLIN, 0};
    char buf[4096];
    // Once replies come, a pause ends them: a kept-alive connection stays open.
    while (reply.size() < 1 << 20 && poll(&pf, 1, reply.empty() ? waitMs : 100) > 0) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  return reply;
}

int FuzzRequest(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  TServer& s = Server();
  const std::string reply = Exchange(s.port, data, size, 300);
  tavo_fuzz::Check(reply.empty() || reply.compare(0, 7, "HTTP/1.") == 0, "rest request: a status line or nothing");
  s.DrainLog();
  static unsigned count = 0;
  if (++count % 64 == 1) {
    static const char plain[] = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    // Connections the inputs left unfinished hold their places until their
    // deadline (2 s): a full share of this address waits that long.
    std::string page;
    for (int attempt = 0; attempt < 40 && page.compare(0, 12, "HTTP/1.1 200") != 0; ++attempt) {
      if (attempt) usleep(100000);
      page = Exchange(s.port, plain, sizeof plain - 1, 5000);
    }
    tavo_fuzz::Check(page.compare(0, 12, "HTTP/1.1 200") == 0, "rest request: the server still answers");
    s.DrainLog();
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("rest_request", FuzzRequest)
