// The server base on loopback: statuses, bodies, limits, listeners, HTTPS and
// the log, checked with curl and python's http.client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netserve/netserve.h"
#include "testsupport/testsupport.h"

namespace {

// Runs one command line through testsupport::Run and hands back its text, which the tests compare
// with what they expect.
std::string Shell(const std::string& cmd) { return testsupport::Run(cmd); }

// Counts OpenPost calls over the whole process. Tests compare it before and after a request, so an
// unchanged value shows that a refused body never got as far as a data source. It is atomic, as
// are the two below, because data sources touch it while the test thread reads it.
std::atomic<int> g_openPosts{0};
std::atomic<int> g_slowRunning{0};
// Set to 1 by the test to let held /slow requests finish. It is process-wide, so a test that wants
// requests held must set it back to 0 first.
std::atomic<int> g_slowRelease{0};

// Answers by path: /text a reply of 5000 bytes, /empty nothing, /echo the body,
// /teapot a refusal with its own status; anything else no route.
class CEchoSource : public netserve::CDataSource {
 public:
  // State of one request. OpenPost and Post fill announced and body, OpenGet then builds reply,
  // and Get hands reply out from pos onwards.
  std::string reply, body;
  size_t pos = 0;
  uint32_t announced = 0;
  bool posted = false;

  // Runs after the body, if there was one, has been delivered, because /echo answers from what
  // Post collected. On success it must set *length to the full reply size before Get is called,
  // and the returned code decides between a reply, an empty answer and a refusal.
  uint32_t OpenGet(uint32_t, const char* path, const netserve::TRequestInfo*, vlist::CList*,
                   uint32_t* length, vlist::CList* fields) override {
    const std::string p = path;
    if (p == "/text") {
      for (int i = 0; i < 5000; ++i) reply += char('a' + i % 26);
    } else if (p == "/echo") {
      // Refuses a GET and also a body whose collected size differs from the announced length, so a
      // lost or doubled piece shows up as a failed request and not as a short echo.
      if (!posted || body.size() != announced) return netserve::dsRefused;
      reply = body;
    } else if (p == "/empty") {
      return netserve::dsNothing;
    } else if (p == "/slow") {
      // Long work: held until the test lets it go (at most 10 s).
      ++g_slowRunning;
      // 1000 rounds of 10 ms give the 10 s limit, so a test that fails before releasing cannot
      // hold a server thread for good.
      for (int i = 0; i < 1000 && !g_slowRelease; ++i) usleep(10000);
      --g_slowRunning;
      reply = "slow";
    } else if (p == "/teapot") {
      // Overrides the status of a refusal. The plain dsRefused below reaches the client as 404,
      // this one as 415.
      httpStatus = 415;
      return netserve::dsRefused;
    } else {
      return netserve::dsRefused;
    }
    auto* f = new netserve::CResponseFieldListElem;
    strcpy(f->text, "Content-Type:text/plain");
    fields->Append(f);
    *length = uint32_t(reply.size());
    return netserve::dsReady;
  }
  // Copies the next piece and returns true together with the last one. With 5000 bytes and a
  // 2048-byte buffer the calls give 2048, 2048 and 904, and the third returns true, so no extra
  // empty call is needed to find the end.
  uint32_t Get(void* buffer, uint32_t size, uint32_t* count) override {
    const size_t n = std::min<size_t>(size, reply.size() - pos);
    memcpy(buffer, reply.data() + pos, n);
    pos += n;
    *count = uint32_t(n);
    return pos == reply.size();
  }
  // Notes only the announced length; the data follows through Post, possibly in several pieces,
  // which are appended in order of arrival.
  void OpenPost(uint32_t length, uint32_t, const char*) override {
    ++g_openPosts;
    posted = true;
    announced = length;
  }
  void Post(const void* data, uint32_t size) override { body.append(static_cast<const char*>(data), size); }
  // Chooses by path alone, before OpenGet has done any work, which requests count against the
  // server's longWorkers limit.
  BOOLEAN RunsLong(uint32_t, const char* path) override { return strcmp(path, "/slow") == 0; }
};

// The server under test: it answers from CEchoSource and keeps a copy of its log lines. The tests
// read log after Done, when the pending lines have been delivered.
class CTestServer : public netserve::CHTTPServer {
 public:
  std::vector<std::string> log;
  // A new object on each call, so body, posted and pos start out empty. Nothing here keeps the
  // pointer or deletes it.
  netserve::CDataSource* CreateDataSource() override { return new CEchoSource; }
  BOOLEAN ReceiveMsg(UINT m, WPARAM w, LPARAM l, LRESULT* r) override {
    // The LPARAM is the text of the line. emplace_back copies it into a string, so the log does
    // not depend on how long that pointer stays valid. The message still goes on to the base
    // class.
    if (m == netserve::WM_NETSERVELOG) log.emplace_back(reinterpret_cast<const char*>(l));
    return netserve::CHTTPServer::ReceiveMsg(m, w, l, r);
  }
};

// The address ::1 as 16 bytes in network order.
const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Already in network order, so it can go straight into sin_addr as well as into Init.
const uint32_t kLoop4 = htonl(INADDR_LOOPBACK);

// A plain HTTP server that runs for the lifetime of the object. A constructor cannot use ASSERT,
// so the result is kept in ok and the reason in error, and a test must check ok before using Url.
struct Started {
  CTestServer server;
  char error[128] = {};
  BOOLEAN ok = 0;
  Started(bool v4 = true, bool v6 = true) {
    // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
    // known only afterwards, through BoundPort.
    ok = server.Init(0, 1, 0, 0, 0, kLoop4, v4, kLoop6, v6, 32, 0, "", 0, "", 127, error);
  }
  ~Started() { server.Done(); }
  std::string Url(bool v6, const char* path) const {
    // An IPv6 address needs brackets in a URL, otherwise its colons would run into the port.
    return std::string("http://") + (v6 ? "[::1]" : "127.0.0.1") + ":" +
           std::to_string(server.BoundPort(v6, 0)) + path;
  }
};

// "code size" of a curl request.
std::string Curl(const std::string& args) {
  // The body is thrown away and only its size reported. curl prints 000 as the code when it got no
  // HTTP response, which is how the tests recognise a refused connection or a failed handshake.
  return Shell("curl -s -o /dev/null -w '%{http_code} %{size_download}' --max-time 10 " + args);
}

TEST(NetServe, StatusesOnBothLoopbacks) {
  Started s;
  ASSERT_TRUE(s.ok) << s.error;
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    struct Case {
      const char* path;
      const char* expect;
    } cases[] = {{"/text", "200 5000"}, {"/empty", "204 0"}, {"/nothing", "404 0"}, {"/teapot", "415 0"}};
    for (const Case& c : cases) EXPECT_EQ(Curl("'" + s.Url(v6, c.path) + "'"), c.expect) << c.path;
    const std::string headers = Shell("curl -s -D - -o /dev/null --max-time 10 '" + s.Url(v6, "/text") + "'");
    EXPECT_NE(headers.find("Content-Type: text/plain"), std::string::npos) << headers;
  }
}

TEST(NetServe, BodiesArriveInPiecesAndAreCapped) {
  Started s;
  ASSERT_TRUE(s.ok) << s.error;
  const std::string url = s.Url(false, "/echo");
  EXPECT_EQ(Shell("curl -s --max-time 10 --data-binary 0123456789 '" + url + "'"), "0123456789");
  // A body at the cap is taken; one byte more is refused before anything is read.
  testsupport::CTempFolder tmp("netserve_body");
  const std::string path = tmp.File("body");
  // Both sides of the limit: MaxBody bytes must come back whole through /echo, MaxBody + 1 must
  // give 413.
  for (size_t size : {size_t(netserve::MaxBody), size_t(netserve::MaxBody) + 1}) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::string data(size, 'x');
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // Taken anew for each size, since the accepted body raises the counter.
    const int before = g_openPosts;
    const std::string r = Curl("--data-binary @" + path + " '" + url + "'");
    if (size == netserve::MaxBody) {
      EXPECT_EQ(r, "200 " + std::to_string(size));
    } else {
      EXPECT_EQ(r.substr(0, 3), "413");
      EXPECT_EQ(g_openPosts, before) << "the refused body reached the data source";
    }
  }
  unlink(path.c_str());
  // Chunked bodies carry no length to check before reading.
  EXPECT_EQ(Curl("-H 'Transfer-Encoding: chunked' --data-binary abc '" + url + "'").substr(0, 3), "411");
}

TEST(NetServe, AnnouncedFourGigabytesIsRefusedUnread) {
  Started s;
  ASSERT_TRUE(s.ok) << s.error;
  const int before = g_openPosts;
  // 4294967296 is 2^32, one more than a uint32_t holds; cut to 32 bits it would be 0 and pass a
  // length check. Only two bytes are sent, so the 413 has to come without waiting for the rest.
  const std::string py =
      "import http.client\n"
      "c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(s.server.BoundPort(0, 0)) + ", timeout=10)\n"
      "c.putrequest('POST', '/echo')\n"
      "c.putheader('Content-Type', 'application/json')\n"
      "c.putheader('Content-Length', '4294967296')\n"
      "c.endheaders()\n"
      "c.send(b'{}')\n"
      "print(c.getresponse().status)\n";
  // The program stands between double quotes for the shell, so it may use only single quotes and
  // no dollar sign or backslash. Longer scripts go through Python() and a file.
  EXPECT_EQ(Shell("python3 -c \"" + py + "\""), "413\n");
  EXPECT_EQ(g_openPosts, before);
}

TEST(NetServe, ListensOnlyWhereAsked) {
  Started s(true, false);
  ASSERT_TRUE(s.ok) << s.error;
  const uint32_t port = s.server.BoundPort(0, 0);
  // A listener that was not asked for reports port 0.
  EXPECT_EQ(s.server.BoundPort(1, 0), 0u);
  EXPECT_EQ(Curl("'" + s.Url(false, "/text") + "'"), "200 5000");
  EXPECT_EQ(Curl("'http://[::1]:" + std::to_string(port) + "/text'").substr(0, 3), "000");

  Started six(false, true);
  ASSERT_TRUE(six.ok) << six.error;
  const uint32_t port6 = six.server.BoundPort(1, 0);
  EXPECT_EQ(Curl("'http://127.0.0.1:" + std::to_string(port6) + "/text'").substr(0, 3), "000")
      << "the IPv6 listener took IPv4 too";
}

TEST(NetServe, TakenPortAndBadSettingsSayWhy) {
  Started s(true, false);
  ASSERT_TRUE(s.ok);
  CTestServer second;
  char error[128];
  // The first server is still listening on this port, so the bind must fail and error must name
  // the cause.
  EXPECT_FALSE(second.Init(s.server.BoundPort(0, 0), 1, 0, 0, 0, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error));
  EXPECT_NE(std::string(error).find("cannot listen on HTTP port"), std::string::npos) << error;
  EXPECT_FALSE(second.Running());
  // The same object is used again after a failed Init, so a failure must leave it ready for
  // another try. Here the switches for both protocols are 0.
  EXPECT_FALSE(second.Init(0, 0, 0, 0, 0, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error));
  EXPECT_STREQ(error, "neither HTTP nor HTTPS is enabled");
  second.Done();
}

TEST(NetServe, StalledClientIsDroppedAndOthersServed) {
  CTestServer server;
  // In seconds, and set before Init. It stays well below the 5 s receive timeout further down.
  server.idleTimeout = 1;
  char error[128];
  ASSERT_TRUE(server.Init(0, 1, 0, 0, 0, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error)) << error;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(server.BoundPort(0, 0)));
  a.sin_addr.s_addr = kLoop4;
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The blank line that ends the headers is left out, so the server keeps waiting for more. The
  // write uses sizeof minus 1 to leave out the terminating zero.
  const char partial[] = "GET /text HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(write(fd, partial, sizeof partial - 1), ssize_t(sizeof partial - 1));
  EXPECT_EQ(Curl("'http://127.0.0.1:" + std::to_string(server.BoundPort(0, 0)) + "/text'"), "200 5000");
  // Bounds the read below. A closed connection gives 0, while running into this timeout gives -1,
  // so a server that never closes fails the test instead of hanging it.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0) << "the stalled connection was not closed";
  close(fd);
  server.Done();
}

TEST(NetServe, RefusalsAreLoggedAndDeliveredAtDone) {
  auto* s = new Started(true, false);
  ASSERT_TRUE(s->ok);
  EXPECT_EQ(Curl("'" + s->Url(false, "/missing%0Aline") + "'").substr(0, 3), "404");
  CTestServer& server = s->server;
  // Must come before log is looked at: lines may still be waiting, and Done delivers them.
  server.Done();
  ASSERT_EQ(server.log.size(), 1u) << server.log[0];
  // The path as it came: escapes stay escapes, nothing breaks the line.
  EXPECT_EQ(server.log[0], "127.0.0.1 GET /missing%0Aline 404");
  server.log.clear();
  delete s;  // a second Done is harmless
}

// Makes a fresh key and self-signed certificate for each test in a temporary folder that lives as
// long as the fixture.
class Https : public testing::Test {
 protected:
  testsupport::CTempFolder folder{"netserve_tls"};
  std::string dir, cert, key;
  void SetUp() override {
    dir = folder.Path();
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    // -nodes leaves the key without a passphrase, so it can be loaded without a prompt. The name
    // localhost matters to the test that has curl verify the certificate.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + key + " -out " + cert +
        " 2>/dev/null");
    // Has to follow the key's creation and precede Init, which refuses a key file that others may
    // read.
    chmod(key.c_str(), 0600);
  }
};

TEST_F(Https, ServesTls12UpAndRedirects) {
  CTestServer server;
  server.AddServerName(259, cert.c_str());
  server.AddServerKey(259, key.c_str());
  char error[128];
  ASSERT_TRUE(server.Init(0, 1, 0, 1, 1, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error)) << error;
  const std::string https = "https://127.0.0.1:" + std::to_string(server.BoundPort(0, 1));
  // The certificate names localhost, so curl must ask for that name while --resolve sends it to
  // 127.0.0.1. Being self-signed, the certificate serves as its own CA file.
  EXPECT_EQ(Curl("--cacert " + cert + " --resolve localhost:" + std::to_string(server.BoundPort(0, 1)) +
                 ":127.0.0.1 'https://localhost:" + std::to_string(server.BoundPort(0, 1)) + "/text'"),
            "200 5000");
  // With -k the certificate cannot be the reason for failure, which leaves the protocol version.
  EXPECT_EQ(Curl("-k --tls-max 1.1 '" + https + "/text'").substr(0, 3), "000");
  const std::string headers = Shell("curl -s -D - -o /dev/null --max-time 10 'http://127.0.0.1:" +
                                  std::to_string(server.BoundPort(0, 0)) + "/v1/login'");
  // 308 makes the client repeat the same method and body at the new address, unlike 301 or 302,
  // where a POST may turn into a GET.
  EXPECT_NE(headers.find("HTTP/1.1 308"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Location: " + https + "/v1/login"), std::string::npos) << headers;
  server.Done();
}

TEST_F(Https, RefusesAKeyOthersCanRead) {
  // Undoes the 0600 from SetUp, so the key's permissions are what differs from a setup that
  // starts.
  chmod(key.c_str(), 0644);
  CTestServer server;
  server.AddServerName(259, cert.c_str());
  server.AddServerKey(259, key.c_str());
  char error[128];
  EXPECT_FALSE(server.Init(0, 0, 0, 1, 0, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error));
  EXPECT_NE(std::string(error).find("may be read by others"), std::string::npos) << error;
  server.Done();
}

// Python that opens connections and talks on them; what it prints is compared.
std::string Python(const std::string& program) {
  testsupport::CTempFolder tmp("netserve_py");
  const std::string path = tmp.File("client.py");
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return "no script";
  fputs(program.c_str(), f);
  fclose(f);
  return Shell("timeout 60 python3 " + path + " 2>&1");
}

TEST(NetServe, AFloodOfRefusalsIsLoggedAsCountsPerClientAndStatus) {
  auto* s = new Started(true, false);
  ASSERT_TRUE(s->ok);
  // In milliseconds. Started has already run Init, so this takes effect on a running server; it is
  // set before the first request.
  s->server.logInterval = 1000;
  const std::string port = std::to_string(s->server.BoundPort(0, 0));
  // 3000 refused requests on a kept-alive connection, 2000 of one status.
  EXPECT_EQ(Python("import http.client\n"
                   "c = http.client.HTTPConnection('127.0.0.1', " + port + ", timeout=10)\n"
                   "codes = {}\n"
                   "for i in range(3000):\n"
                   "    c.request('GET', '/teapot' if i % 3 == 2 else '/missing%d' % i)\n"
                   "    r = c.getresponse(); r.read()\n"
                   "    codes[r.status] = codes.get(r.status, 0) + 1\n"
                   "print(sorted(codes.items()))\n"),
            "[(404, 2000), (415, 1000)]\n");
  CTestServer& server = s->server;
  server.Done();
  // Index 0 is for 404 and 1 for 415. full counts lines that report one request, counted adds up
  // the numbers from the summary lines.
  uint64_t counted[2] = {0, 0}, full[2] = {0, 0};
  for (const std::string& line : server.log) {
    // The space in front keeps a path such as /missing415 from being taken for the status.
    const int kind = line.find(" 415") != std::string::npos ? 1 : 0;
    const size_t more = line.find(" more like this in ");
    if (more == std::string::npos) {
      ++full[kind];
      continue;
    }
    const size_t start = line.rfind(' ', more - 1) + 1;
    counted[kind] += std::stoull(line.substr(start, more - start));
    EXPECT_EQ(line.rfind("127.0.0.1: ", 0), 0u) << line;
    EXPECT_NE(line.find("; the last: 127.0.0.1 GET /"), std::string::npos) << line;
  }
  // Single lines and summaries together must give exactly the number of requests: none lost, none
  // counted twice. The paths of the 404s all differ, so they can be grouped by client and status
  // but not by path.
  EXPECT_EQ(full[0] + counted[0], 2000u);
  EXPECT_EQ(full[1] + counted[1], 1000u);
  // One line as it comes and one a second per kind: a few dozen, not 3000.
  EXPECT_LE(server.log.size(), 60u);
  EXPECT_GE(full[0], 1u);
  delete s;
}

TEST(NetServe, SlowClientsOfOneAddressLeaveRoomAndMissTheirDeadline) {
  CTestServer server;
  // In seconds, for the whole request. The clients keep sending bytes and so are never idle for
  // long; only a limit on the total time can end them.
  server.requestDeadline = 2;
  char error[128];
  ASSERT_TRUE(server.Init(0, 1, 0, 0, 0, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error)) << error;
  const std::string port = std::to_string(server.BoundPort(0, 0));
  // 64 connections from 127.0.0.1 that send a header byte now and then; one
  // address gets 8 of the 32, and another address is served meanwhile.
  const std::string out = Python(
      "import socket, subprocess, time\n"
      "slow = []\n"
      "for i in range(64):\n"
      "    try:\n"
      "        s = socket.create_connection(('127.0.0.1', " + port + "), timeout=5)\n"
      "        s.sendall(b'GET /text HTTP/1.1\\r\\nHost: x\\r\\n')\n"
      "        slow.append(s)\n"
      "    except OSError:\n"
      "        pass\n"
      "time.sleep(0.3)\n"
      "other = subprocess.run(['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', '--max-time', '5',\n"
      "                        '--interface', '127.0.0.2', 'http://127.0.0.1:" + port + "/text'],\n"
      "                       capture_output=True, text=True).stdout\n"
      "print('other address:', other)\n"
      "start = time.time()\n"
      "open_ = list(slow)\n"
      "while open_ and time.time() - start < 8:\n"
      "    for s in list(open_):\n"
      "        try:\n"
      "            s.sendall(b'X')\n"
      "            s.settimeout(0.05)\n"
      "            if s.recv(1) == b'':\n"
      "                open_.remove(s)\n"
      "        except socket.timeout:\n"
      "            pass\n"
      "        except OSError:\n"
      "            open_.remove(s)\n"
      "    time.sleep(0.2)\n"
      "print('closed by the deadline:', not open_, round(time.time() - start) <= 4)\n");
  EXPECT_NE(out.find("other address: 200"), std::string::npos) << out;
  // The script drops a socket once recv gives an empty result or an error, and keeps it on a
  // timeout. socket.timeout is itself an OSError, so it has to be caught first, or live
  // connections would count as closed. The loop gives up after 8 s, and the closing must be done
  // in about 4.
  EXPECT_NE(out.find("closed by the deadline: True True"), std::string::npos) << out;
  EXPECT_EQ(Curl("'http://127.0.0.1:" + port + "/text'"), "200 5000") << "the first address is served again";
  server.Done();
  bool logged = false;
  for (const std::string& line : server.log) logged |= line.find("request not complete in time") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(NetServe, LongWorkRunsBesideOtherRequestsAndIsCapped) {
  CTestServer server;
  server.longWorkers = 2;
  char error[128];
  ASSERT_TRUE(server.Init(0, 1, 0, 0, 0, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error)) << error;
  // Opens a single quote that is not closed here; each use adds the path and the closing quote.
  const std::string url = "'http://127.0.0.1:" + std::to_string(server.BoundPort(0, 0));
  g_slowRelease = 0;
  testsupport::CTempFolder tmp("netserve_slow");
  // Two long requests take both workers; a third is turned away at once.
  const std::string a = tmp.File("a"), b = tmp.File("b");
  // Both run in the background and write to files, so Shell returns while they are still held.
  // curl writes the status when its transfer ends, so an empty file means not finished.
  Shell("(curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + url + "/slow' > " + a + " &"
        " curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + url + "/slow' > " + b + " &)");
  // Waits up to 5 s until both are inside OpenGet. Without this the third request could get a
  // worker before one of them and be held itself.
  for (int i = 0; i < 500 && g_slowRunning < 2; ++i) usleep(10000);
  ASSERT_EQ(g_slowRunning.load(), 2);
  const std::string third = Shell("curl -s -D - -o /dev/null --max-time 10 " + url + "/slow'");
  EXPECT_NE(third.find("HTTP/1.1 503"), std::string::npos) << third;
  EXPECT_NE(third.find("Retry-After: 1"), std::string::npos) << third;
  // Every request thread is free for the rest meanwhile.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Curl(url + "/text'"), "200 5000");
  // A held request ends by itself after 10 s, so this confirms that the requests above really ran
  // beside two busy workers.
  EXPECT_EQ(g_slowRunning.load(), 2) << "the long ones were still running";
  g_slowRelease = 1;
  for (int i = 0; i < 500 && (testsupport::ReadFile(a).empty() || testsupport::ReadFile(b).empty()); ++i)
    usleep(10000);
  EXPECT_EQ(testsupport::ReadFile(a), "200");
  EXPECT_EQ(testsupport::ReadFile(b), "200");
  server.Done();
}

TEST_F(Https, RedirectsToTheConfiguredAddressAndRefusesWeakSuites) {
  CTestServer server;
  server.AddServerName(259, cert.c_str());
  server.AddServerKey(259, key.c_str());
  char error[128];
  ASSERT_TRUE(server.Init(0, 1, 0, 1, 1, kLoop4, 1, kLoop6, 0, 32, 0, "", 0, "", 127, error)) << error;
  const std::string port = std::to_string(server.BoundPort(0, 1));
  // The Host header names another site. The redirect must be built from the server's own address
  // and port, so that name may not appear anywhere in the answer.
  const std::string headers = Shell("curl -s -D - -o /dev/null --max-time 10 -H 'Host: evil.example' "
                                    "'http://127.0.0.1:" + std::to_string(server.BoundPort(0, 0)) + "/v1/login'");
  EXPECT_NE(headers.find("Location: https://127.0.0.1:" + port + "/v1/login"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("evil"), std::string::npos) << headers;
  struct Case {
    const char* cipher;
    bool taken;
  } cases[] = {{"ECDHE-RSA-AES128-GCM-SHA256", true},
               {"AES128-SHA", false},          // static RSA, CBC, SHA-1
               {"AES128-GCM-SHA256", false},   // static RSA
               {"ECDHE-RSA-AES128-SHA", false}};  // CBC with SHA-1
  // --ciphers governs TLS 1.2 and below, so the version is pinned to 1.2; with TLS 1.3 the two
  // sides would agree on a suite outside this list and each case would connect. A refused
  // handshake prints "000 0".
  for (const Case& c : cases)
    EXPECT_EQ(Curl(std::string("-k --tlsv1.2 --tls-max 1.2 --ciphers ") + c.cipher + " 'https://127.0.0.1:" + port +
                   "/text'"),
              c.taken ? "200 5000" : "000 0")
        << c.cipher;
  server.Done();
}

}  // namespace
