/*
 * Tests the check for a newer version in two layers: the functions that parse, compare and print
 * version numbers, and CVersionCheck fetching a reply over HTTP. LoopbackServer plays the server
 * on its own thread and gives the one reply chosen by Answer. The check reports its end by posting
 * WM_VERSIONCHECKED to a message window; PumpUntilFinished works through that window's queue and
 * CountFinished counts the reports. After that a test reads the reply and calls Finished, whose
 * balloon is caught by CatchBalloon. The recurring rule is that a started check reports exactly
 * once, however it ends.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "shell/version.h"
#include "views/vdlg.h"
#include "win/message.h"

namespace {

using appcore::CVersionCheck;

// ---- Comparison ------------------------------------------------------------

TEST(VersionCompare, RepliesAgainstTheBuiltInVersion) {
  struct {
    const char* reply;
    bool newer;
  } cases[] = {
      {"3.36", true},   {"3.36\r\n", true},  {" 3.36", true},   {"3.35", false},
      {" 3.35", false}, {"3.35\r\n", false}, {"3.34.99", false}, {"3.35.0.1", true},
      {"4", true},      {"3.4", false},      {"3.100", true},   {"", false},
      {"  \r\n", false}, {"3.36b", false},   {"-4.0", false},   {"3,36", false},
      {"<html>404</html>", false}, {"99999999999.1", false}, {"...", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bool(appcore::IsNewerVersion(uint32_t(strlen(c.reply)), c.reply)), c.newer)
        << "'" << c.reply << "'";
}

TEST(VersionCompare, FieldsAreNumbersNotBytes) {
  struct {
    // Empty fields are skipped, so "..1..2" gives 1 and 2, and a fifth field is ignored. A field
    // may go up to 4294967295, the largest 32-bit number; one more makes the whole text invalid. A
    // blank inside the number or a sign does so too.
    const char* text;
    bool valid;
    uint32_t f0, f1, f2, f3;
  } cases[] = {
      {" 3.35", true, 3, 35, 0, 0},    {"3.36\r\n", true, 3, 36, 0, 0},
      {"1.2.3.4", true, 1, 2, 3, 4},   {"1.2.3.4.5", true, 1, 2, 3, 4},
      {"1.300", true, 1, 300, 0, 0},   {"..1..2", true, 1, 2, 0, 0},
      {"4294967295", true, 4294967295u, 0, 0, 0}, {"4294967296", false, 0, 0, 0, 0},
      {"1. 2", false, 0, 0, 0, 0},     {"+1", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    appcore::TVersion v;
    ASSERT_EQ(bool(appcore::ParseVersion(uint32_t(strlen(c.text)), c.text, &v)), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(v.field[0], c.f0) << c.text;
    EXPECT_EQ(v.field[1], c.f1) << c.text;
    EXPECT_EQ(v.field[2], c.f2) << c.text;
    EXPECT_EQ(v.field[3], c.f3) << c.text;
  }
  appcore::TVersion a, b;
  appcore::ParseVersion(5, "1.300", &a);
  appcore::ParseVersion(5, "2.0.0", &b);
  // The first field decides: 1 is less than 2, whatever the 300 after it says.
  EXPECT_EQ(appcore::CompareVersions(a, b), -1);
}

TEST(VersionCompare, HostsAreNamesOrAddressesWithAnOptionalPort) {
  for (const char* ok : {"updates.example.org", "127.0.0.1:8080", "[::1]:80", "[fe80::1]", "host-1"})
    EXPECT_TRUE(appcore::IsPlainHost(uint32_t(strlen(ok)), ok)) << ok;
  // A host may carry no scheme, path, user or query, as it goes into the request as it stands.
  // Ports 0 and 99999 are out of range, and a colon with no port after it is refused as well.
  for (const char* bad : {"", "a/b", "user@host", "host:0", "host:99999", "host:", "h st",
                          "host?x", "[::1", "-host", "http://host"})
    EXPECT_FALSE(appcore::IsPlainHost(uint32_t(strlen(bad)), bad)) << bad;
}

TEST(VersionCompare, BalloonTextNamesBothVersionsAndTheAddress) {
  char text[256];
  // The line end that came with the reply must not appear in the text.
  appcore::FormatNewVersionText(6, "3.36\r\n", 25, "https://example.org/tavo/", 255, text);
  EXPECT_STREQ(text,
               "Working TAVO version is 3.35.\r\nVersion 3.36 is available at\r\n"
               "https://example.org/tavo/");
  const std::string longAddress(400, 'x');
  appcore::FormatNewVersionText(4, "3.36", uint32_t(longAddress.size()), longAddress.c_str(), 255, text);
  // The limit of 255 leaves out the terminator, for which the 256-byte buffer has one more byte.
  // The 400-character address is cut so that the text fills it exactly.
  EXPECT_EQ(strlen(text), 255u);
}

// ---- The check against a loopback server ------------------------------------

enum class Answer { Ok, NotFound, Empty, Oversized, Stalled };

// A one-reply HTTP server on 127.0.0.1. It takes one connection at a time and keeps the request
// text and the number of connections for the tests.
class LoopbackServer {
 public:
  explicit LoopbackServer(Answer answer) : answer_(answer) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    // The port was left at 0, so the system picked a free one, and it has to be asked for. The
    // thread starts after this, when the socket is listening and the port is known.
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    // The flag comes first and the socket is closed last, after the thread that polls it has
    // ended. Serve waits at most 20 ms per poll, so it soon sees the flag.
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Written by the server thread before it replies. A test reads it after the check has finished,
  // when it no longer changes.
  std::string request;
  std::atomic<int> connections{0};

 private:
  void Serve() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections;
      char buf[2048];
      std::string got;
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers, or until the client closes.
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
      request = got;
      std::string out;
      switch (answer_) {
        case Answer::Ok: out = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n3.36\r\n"; break;
        // The body would count as a newer version, so a check that ignored the status would be
        // caught.
        case Answer::NotFound: out = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n3.99"; break;
        case Answer::Empty: out = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"; break;
        case Answer::Oversized:
          out = "HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + std::string(300, '9');
          break;
        case Answer::Stalled: break;
      }
      if (answer_ == Answer::Stalled) {
        // Hold the connection until the client gives up.
        pollfd q{c, POLLIN, 0};
        // Poll returns 0 as long as the client is silent. When the client closes the connection it
        // returns at once, and the server hangs up as well.
        while (!stop_ && poll(&q, 1, 20) == 0) {
        }
      } else {
        // Without MSG_NOSIGNAL, a client that has already gone would end the whole test program
        // with SIGPIPE.
        send(c, out.data(), out.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  Answer answer_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int g_finished = 0;
LRESULT CountFinished(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == appcore::WM_VERSIONCHECKED) {
    ++g_finished;
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::string g_balloonTitle, g_balloonText;
int g_balloons = 0;
BOOLEAN CatchBalloon(void*, const char* title, const char* text, uint32_t kind, uint32_t timeout) {
  ++g_balloons;
  g_balloonTitle = title;
  g_balloonText = text;
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(timeout, 20000u);
  return TRUE;
}

class VersionCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    // The loopback server must be reached directly.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    // A window class can be registered under one name only once per process, so the static runs
    // this in the first SetUp and later tests reuse the result.
    static ATOM atom = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = CountFinished;
      wc.lpszClassName = "VersionCheckTestWindow";
      return RegisterClassA(&wc);
    }();
    ASSERT_NE(atom, 0);
    // A message-only window: it is not shown, but it has a queue to which the check can post its
    // report.
    window_ = CreateWindowExA(0, "VersionCheckTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    g_finished = 0;
    g_balloons = 0;
    previousHook_ = vdlg::SetBalloonHook(CatchBalloon, nullptr);
  }
  void TearDown() override {
    vdlg::SetBalloonHook(previousHook_, nullptr);
    DestroyWindow(window_);
  }
  // Handles the queue until the check has reported, then a little longer so
  // that a second report would be seen.
  void PumpUntilFinished(uint32_t ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto settle = end;
    while (std::chrono::steady_clock::now() < settle) {
      MSG m;
      while (PeekMessageA(&m, window_, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      // Comparing settle with end makes this happen once. Otherwise each pass would push the end
      // further away and the loop would not stop.
      if (g_finished && settle == end) settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  BOOLEAN Start(CVersionCheck& check, const std::string& host) {
    return check.Start(window_, uint32_t(host.size()), host.c_str());
  }
  HWND window_ = nullptr;
  vdlg::TBalloonHook previousHook_ = nullptr;
};

TEST_F(VersionCheckTest, NewerReplyShowsTheBalloonOnce) {
  LoopbackServer server(Answer::Ok);
  CVersionCheck check;
  appcore::CWorkspace ws;  // "Check version" is on by default
  snprintf(ws.Main.UpdateHost, sizeof ws.Main.UpdateHost, "%s", server.Host().c_str());
  ASSERT_TRUE(check.StartFromSettings(window_, ws.Main));
  // The settings end while the check is still running, so it must have taken what it needs from
  // them in StartFromSettings.
  ws.Done();
  PumpUntilFinished();
  EXPECT_EQ(g_finished, 1);
  EXPECT_STREQ(check.reply, "3.36\r\n");
  EXPECT_FALSE(check.Running());
  // Searching backwards from position 0 can match only at the start, so this tests the first line
  // of the request.
  EXPECT_EQ(server.request.rfind("GET /versions/tavo.txt HTTP/1.1\r\n", 0), 0u) << server.request;
  EXPECT_NE(server.request.find("User-Agent: TAVO\r\n"), std::string::npos);
  EXPECT_NE(server.request.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(check.Finished(19, "https://example.org"));
  EXPECT_EQ(g_balloons, 1);
  EXPECT_EQ(g_balloonTitle, "New version of TAVO is available");
  EXPECT_EQ(g_balloonText,
            "Working TAVO version is 3.35.\r\nVersion 3.36 is available at\r\nhttps://example.org");
  check.Done();
}

TEST_F(VersionCheckTest, FailuresLeaveTheReplyEmptyAndStillReportOnce) {
  const Answer answers[] = {Answer::NotFound, Answer::Empty, Answer::Oversized, Answer::Stalled};
  for (Answer a : answers) {
    // SetUp runs once for the whole test, so the count has to be cleared for each kind of failure.
    g_finished = 0;
    LoopbackServer server(a);
    CVersionCheck check;
    // Needed for the stalled server, which sends nothing: the check has to give up by itself after
    // one second.
    check.transferTimeoutMs = 1000;
    ASSERT_TRUE(Start(check, server.Host()));
    EXPECT_FALSE(Start(check, server.Host())) << "a second check while one runs";
    PumpUntilFinished();
    EXPECT_EQ(g_finished, 1) << int(a);
    EXPECT_STREQ(check.reply, "") << int(a);
    EXPECT_FALSE(check.Finished(0, ""));
    // The refused second start must not have opened a connection of its own.
    EXPECT_EQ(server.connections.load(), 1) << int(a);
    check.Done();
  }
  EXPECT_EQ(g_balloons, 0);
}

TEST_F(VersionCheckTest, ShutdownEndsAStalledCheck) {
  LoopbackServer server(Answer::Stalled);
  CVersionCheck check;
  check.transferTimeoutMs = 120000;  // far longer than any test may run
  ASSERT_TRUE(Start(check, server.Host()));
  while (server.connections.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto before = std::chrono::steady_clock::now();
  // The server has accepted by now, so the check is caught waiting for its reply. Finishing within
  // 30 seconds, against a timeout of 120, shows that Done breaks off the transfer and does not
  // wait for it.
  check.Done();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_FALSE(check.Running());
  PumpUntilFinished();
  // The report is still delivered although Done has already returned: it waits in the window's
  // queue until it is pumped.
  EXPECT_EQ(g_finished, 1);
  EXPECT_STREQ(check.reply, "");
}

TEST_F(VersionCheckTest, RefusedConnectionReportsOnce) {
  int port;
  {
    LoopbackServer gone(Answer::Ok);  // a port that was just free again
    port = std::stoi(gone.Host().substr(10));
  }
  CVersionCheck check;
  ASSERT_TRUE(Start(check, "127.0.0.1:" + std::to_string(port)));
  PumpUntilFinished();
  EXPECT_EQ(g_finished, 1);
  EXPECT_STREQ(check.reply, "");
}

TEST_F(VersionCheckTest, WithoutAHostNothingRunsAndNothingIsPosted) {
  LoopbackServer server(Answer::Ok);
  appcore::CWorkspace ws;
  EXPECT_STREQ(ws.Main.UpdateHost, "");  // no check unless the user names a host
  CVersionCheck check;
  EXPECT_FALSE(check.StartFromSettings(window_, ws.Main));
  snprintf(ws.Main.UpdateHost, sizeof ws.Main.UpdateHost, "%s", server.Host().c_str());
  // Now the host is valid but the setting is off, so either of the two is enough to prevent a
  // check.
  ws.Main.CheckVersion = 0;
  EXPECT_FALSE(check.StartFromSettings(window_, ws.Main));
  ws.Done();
  EXPECT_FALSE(check.Start(window_, 0, ""));
  EXPECT_FALSE(check.Start(window_, 9, "bad/host"));
  EXPECT_FALSE(check.Running());
  PumpUntilFinished(300);
  EXPECT_EQ(g_finished, 0);
  // The server was there all along, so a check that did start would have been counted.
  EXPECT_EQ(server.connections.load(), 0);
}

}  // namespace
