// The Ethernet adapter protocol against an adapter played by the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "adapter.h"
#include "fake_adapter.h"

namespace {

using qdrvtest::Bytes;
using qdrvtest::CAdapter;
using qdrvtest::Put32;
using qdrvtest::Record;
using qdrvtest::Reply;

// A host that cannot be resolved fails, but a port text that is not a usable number only falls
// back to 48899. 65536 and 4294967297 would become 0 and 1 if cut to 16 bits, so the table shows
// that the range is checked before the value is narrowed.
TEST(CamnetAdapter, AddressTexts) {
  struct {
    const char* text;
    bool ok;
    uint16_t port;
  } const cases[] = {{"127.0.0.1", true, 48899},     {"127.0.0.1:0", true, 48899}, {"127.0.0.1:abc", true, 48899},
                     {"127.0.0.1:1234", true, 1234}, {"127.0.0.1:65536", true, 48899},
                     {"127.0.0.1:4294967297", true, 48899}, {"localhost:77", true, 77}, {"", false, 0},
                     {":1234", false, 0},           {"no-such-host.invalid", false, 0}};
  for (auto& c : cases) {
    sockaddr_in a{};
    EXPECT_EQ(camnet::ParseAddress(c.text, &a), c.ok) << c.text;
    // The port is compared only for accepted texts; for a refused one only the return value
    // matters.
    if (c.ok) {
      EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
    }
  }
  // The output pointer is null here, so the overlong text has to be refused without storing a
  // result.
  EXPECT_FALSE(camnet::ParseAddress(std::string(300, 'a'), nullptr));
}

TEST(CamnetAdapter, TransactionChecks) {
  CAdapter adapter;
  camnet::TTimeouts t{1000, 1000, 2000};
  Bytes next;
  bool closeAfter = false;
  // The handler captures next and closeAfter by reference, so the test scripts a reply by setting
  // them before it calls Transaction.
  adapter.handler = [&](uint32_t, const Bytes&) { return CAdapter::TAnswer{next, closeAfter}; };
  camnet::CConnection c;
  ASSERT_TRUE(c.Connect(adapter.Address(), 1000));
  // The request as it goes on the wire: signature, length, code, parameters.
  EXPECT_EQ(camnet::Request(10, {1, 0, 0, 0}),
            (Bytes{0x01, 0x00, 0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0, 20, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0}));
  std::string text;
  Bytes reply;
  next = Reply(10, 0, {0, 0, 0x80, 0x3F});
  EXPECT_EQ(camnet::Transaction(c, t, 10, {0, 0, 0, 0}, 24, &reply, &text), camnet::TOutcome::Ok);
  // Transaction hands back the reply with its header. The header takes 20 bytes, so index 22 is
  // the third data byte, 0x80.
  EXPECT_EQ(reply[22], 0x80);
  struct {
    uint32_t status;
    camnet::TOutcome outcome;
    const char* text;
  } const statuses[] = {{1, camnet::TOutcome::Lost, ""},
                        {2, camnet::TOutcome::Failed, "Instruction failed: Invalid index"},
                        {5, camnet::TOutcome::Failed, "Instruction failed: GPS packet corrupted"},
                        {6, camnet::TOutcome::Failed, "Instruction failed: Waiting for GPS fix"},
                        {9, camnet::TOutcome::Failed, "Instruction failed: Unknown return code"}};
  // The replies are well formed (20 header bytes plus 57 of data make the required 77), so a
  // nonzero status is an answer from the adapter and not a transport failure, and the connection
  // must stay open. Status 1 yields Lost without a text; 9 has no message of its own and gets the
  // general one.
  for (auto& s : statuses) {
    // Starting from an empty text keeps one row's message from being mistaken for the next row's.
    text.clear();
    next = Reply(28, s.status, Bytes(57, 0));
    EXPECT_EQ(camnet::Transaction(c, t, 28, {}, 77, &reply, &text), s.outcome) << s.status;
    EXPECT_EQ(text, s.text);
    EXPECT_TRUE(c.Established());
  }
  // A lost camera's reply may announce less than the command's data: it is
  // taken whole at once and the next reply starts in step.
  next = Reply(10, 1, {});
  auto lostAt = std::chrono::steady_clock::now();
  EXPECT_EQ(camnet::Transaction(c, t, 10, {}, 24, &reply, &text), camnet::TOutcome::Lost);
  // The reply has 20 bytes where 24 were asked for. Waiting for the other 4 would use up the 2000
  // ms receive time-out, so finishing under 1500 ms shows that the announced length was followed.
  EXPECT_LT(std::chrono::steady_clock::now() - lostAt, std::chrono::milliseconds(1500));
  next = Reply(10, 0, {0, 0, 0x80, 0x3F});
  EXPECT_EQ(camnet::Transaction(c, t, 10, {}, 24, &reply, &text), camnet::TOutcome::Ok);
  // Replies that fail the checks close the connection and leave the text alone.
  struct {
    Bytes reply;
    uint32_t command, length;
  } const bad[] = {
      {Reply(10, 0, {0, 0, 0, 0}, camnet::RequestSignature), 10, 24},  // a request's signature
      {Reply(10, 0, {}), 10, 24},                                      // 20 bytes where 24 are required
      {Reply(11, 0, {0, 0, 0, 0}), 10, 24},                            // another command's echo
      {Reply(10, 0, {0, 0, 0, 0}, camnet::ReplySignature, 28), 10, 24},  // wrong announced length
      {Reply(10, 1, {0, 0, 0, 0, 0, 0, 0, 0}), 10, 24},                // a lost reply longer than allowed
  };
  for (auto& b : bad) {
    // A failed check closes the connection, so each row needs a new one.
    ASSERT_TRUE(c.Connect(adapter.Address(), 1000));
    next = b.reply;
    // A marker value, since an empty string could not show whether Transaction had cleared the
    // text.
    text = "kept";
    // The short receive time-out keeps a row quick if the code waits for bytes that do not come,
    // as when 28 are announced and 24 are sent.
    camnet::TTimeouts quick{1000, 1000, 300};
    EXPECT_EQ(camnet::Transaction(c, quick, b.command, {}, b.length, &reply, &text), camnet::TOutcome::Transport);
    EXPECT_FALSE(c.Established());
    EXPECT_EQ(text, "kept");
  }
  // The adapter closing the connection fails the receive at once, long
  // before the receive time-out.
  ASSERT_TRUE(c.Connect(adapter.Address(), 1000));
  next.clear();
  closeAfter = true;
  camnet::TTimeouts patient{1000, 1000, 60000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(camnet::Transaction(c, patient, 13, {}, 21, &reply, &text), camnet::TOutcome::Transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // After the failed transaction the connection object refuses further traffic until it is
  // connected again.
  EXPECT_FALSE(c.Send("x", 1, 100));
  EXPECT_FALSE(c.Receive(&reply[0], 1, 100));
}

// The receive time-out bounds a whole reply: one trickled a byte at a time,
// each within the time-out, fails once the time-out has passed in all.
TEST(CamnetAdapter, ATrickledReplyIsBoundedAsAWhole) {
  CAdapter adapter;
  // Milliseconds between reply bytes. It is atomic because the test changes it while the adapter's
  // side may be reading it.
  std::atomic<int> trickle{150};
  adapter.handler = [&](uint32_t cmd, const Bytes&) {
    if (cmd == 1) {
      Bytes data;
      Put32(data, 1);
      Bytes r = Record(100, "ETH cam");
      data.insert(data.end(), r.begin(), r.end());
      return CAdapter::TAnswer{Reply(1, 0, data), false, trickle};
    }
    return CAdapter::TAnswer{Reply(cmd, 0, Bytes(66, 0)), false, trickle};
  };
  // The 150 ms gap is shorter than the 200 ms receive time-out, so a limit restarted at every byte
  // would not trip. The 86 bytes would then take about 13 seconds.
  const camnet::TTimeouts t{1000, 1000, 200};
  camnet::CConnection c;
  ASSERT_TRUE(c.Connect(adapter.Address(), 1000));
  Bytes reply;
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(camnet::Transaction(c, t, 28, {}, 86, &reply, &text), camnet::TOutcome::Transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(camnet::Enumerate(adapter.Address(), t).done);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // The same reply at once is taken.
  trickle = 0;
  // The time-out above closed the connection, so the check at full speed starts with a new one.
  ASSERT_TRUE(c.Connect(adapter.Address(), 1000));
  EXPECT_EQ(camnet::Transaction(c, t, 28, {}, 86, &reply, &text), camnet::TOutcome::Ok);
  // Command 21 gets the handler's general answer with 66 data bytes here, not the 5 of the
  // Enumeration test, and the enumeration still counts as done.
  EXPECT_TRUE(camnet::Enumerate(adapter.Address(), camnet::TTimeouts{1000, 1000, 2000}).done);
}

TEST(CamnetAdapter, Enumeration) {
  CAdapter adapter;
  uint32_t count = 2;
  bool answerInfo = true;
  adapter.handler = [&](uint32_t cmd, const Bytes&) {
    if (cmd == 1) {
      Bytes data;
      Put32(data, count);
      // At most 16 records are sent, so a count of 17 announces one more than the reply carries.
      for (uint32_t i = 0; i < count && i < 16; i++) {
        Bytes r = Record(100 + i, "ETH cam");
        data.insert(data.end(), r.begin(), r.end());
      }
      return CAdapter::TAnswer{Reply(1, 0, data)};
    }
    // The first four bytes are the firmware number, low byte first: 0x04D2 is 1234. The fifth is
    // the processor.
    if (cmd == 21 && answerInfo) return CAdapter::TAnswer{Reply(21, 0, {0xD2, 0x04, 0, 0, 1})};
    return CAdapter::TAnswer{};
  };
  camnet::TEnumeration e = camnet::Enumerate(adapter.Address());
  ASSERT_TRUE(e.done);
  ASSERT_EQ(e.cameras.size(), 2u);
  EXPECT_EQ(e.cameras[1].id, 101u);
  // Width and type are not passed to Record above; these values come from that helper's defaults.
  EXPECT_EQ(e.cameras[0].width, 1024);
  EXPECT_EQ(e.cameras[0].description, "ETH cam");
  EXPECT_EQ(e.cameras[0].type, 3136);
  EXPECT_EQ(e.firmware, 1234u);
  EXPECT_EQ(e.processor, 1);
  count = 17;
  e = camnet::Enumerate(adapter.Address());
  EXPECT_FALSE(e.done);
  // A refused list must leave no cameras behind, not a partial result.
  EXPECT_TRUE(e.cameras.empty());
  // Count 0 still asks for the adapter; an adapter that does not answer it is accepted.
  count = 0;
  answerInfo = false;
  auto start = std::chrono::steady_clock::now();
  e = camnet::Enumerate(adapter.Address());
  EXPECT_TRUE(e.done);
  EXPECT_EQ(e.firmware, 0u);
  // The camera list is answered at once, so the delay shows that command 21 was sent and its reply
  // waited for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // Nothing listening: no result.
  sockaddr_in closed = adapter.Address();
  // No TCP socket can listen on port 0, so the connection attempt fails without having to find an
  // unused port.
  closed.sin_port = 0;
  EXPECT_FALSE(camnet::Enumerate(closed).done);
}

// The tag is matched with its case and needs the semicolon, and the rest must be a full dotted
// address with an optional port from 1 to 65535. Unlike ParseAddress, a bad port rejects the whole
// answer instead of falling back to a default, and host names are not accepted.
TEST(CamnetAdapter, Discovery) {
  struct {
    const char* datagram;
    const char* address;  // null: ignored
  } const cases[] = {{"ETHADAP_GET_IP;192.168.1.20", "192.168.1.20"},
                     {"ETHADAP_GET_IP192.168.1.20", nullptr},
                     {"ethadap_get_ip;192.168.1.20", nullptr},
                     {"OTHER;1.2.3.4", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.20:5000", "192.168.1.20:5000"},
                     {"ETHADAP_GET_IP;", nullptr},
                     {"ETHADAP_GET_IP;adapter.example", nullptr},
                     {"ETHADAP_GET_IP;192.168.1", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.300", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.20 ; rm", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.20:", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.20:70000", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.20:0", nullptr},
                     {"ETHADAP_GET_IP;192.168.1.20:http", nullptr}};
  for (auto& c : cases) {
    std::string a;
    EXPECT_EQ(camnet::ParseDiscoveryAnswer(c.datagram, strlen(c.datagram), &a), c.address != nullptr);
    if (c.address) {
      EXPECT_EQ(a, c.address);
    }
  }
  // A responder on 127.0.0.1 answers the query at the listening port.
  auto freePort = [](int type) {
    uint16_t port = 0;
    int s = qdrvtest::BindLoopback(type, &port);
    return std::make_pair(s, port);
  };
  auto [responder, queryPort] = freePort(SOCK_DGRAM);
  // The probe socket serves only to obtain a free port number. It is closed again so that Discover
  // can bind that port itself.
  auto [probe, listenPort] = freePort(SOCK_DGRAM);
  close(probe);
  // The structured bindings are captured by explicit copies, because C++17 does not let a lambda
  // capture them by reference.
  std::thread answer([&, responder = responder, listenPort = listenPort] {
    char buf[64];
    // The responder was bound before the thread started, so a query that arrives before this call
    // waits in the socket's queue.
    ssize_t n = recv(responder, buf, sizeof buf, 0);
    // The query is the bare 14-byte tag without a semicolon. On anything else the thread sends
    // nothing, and the comparison at the end fails on an empty list.
    if (n != 14 || std::memcmp(buf, "ETHADAP_GET_IP", 14) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listenPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The same adapter twice (two interfaces) and an answer that is no address.
    for (const char* t : {"ETHADAP_GET_IP;127.0.0.5", "junk", "ETHADAP_GET_IP;127.0.0.6:5000",
                          "ETHADAP_GET_IP;127.0.0.5", "ETHADAP_GET_IP;not an address"})
      sendto(responder, t, strlen(t), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  });
  camnet::TDiscovery d;
  d.group = "127.0.0.1";
  d.port = queryPort;
  d.listenPort = listenPort;
  d.timeoutMs = 500;
  std::vector<std::string> found = camnet::Discover(d);
  // The thread uses the responder socket, so it is joined before the socket is closed.
  answer.join();
  close(responder);
  // Five answers leave two entries: the repeated address is listed once, the two invalid texts are
  // dropped, and the order of arrival and the port are kept.
  EXPECT_EQ(found, (std::vector<std::string>{"127.0.0.5", "127.0.0.6:5000"}));
}

// A responder that never stops answering: the query ends at its answer count
// or its overall time, whichever comes first, and lists the adapter once.
TEST(CamnetAdapter, DiscoveryFloodIsBounded) {
  struct {
    const char* answer;
    uint32_t maxAnswers;
    size_t found;
  } const cases[] = {{"ETHADAP_GET_IP;127.0.0.7", 64, 1}, {"junk", 64, 0}};
  for (auto& c : cases) {
    uint16_t queryPort = 0, listenPort = 0;
    int responder = qdrvtest::BindLoopback(SOCK_DGRAM, &queryPort);
    close(qdrvtest::BindLoopback(SOCK_DGRAM, &listenPort));
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    b.sin_port = htons(listenPort);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      char buf[64];
      if (recv(responder, buf, sizeof buf, 0) != 14) return;
      while (!stop.load()) {
        sendto(responder, c.answer, strlen(c.answer), 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
        // At this pace 64 answers need about 13 ms, far less than the 600 ms allowed in all.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    camnet::TDiscovery d;
    d.group = "127.0.0.1";
    d.port = queryPort;
    d.listenPort = listenPort;
    // The quiet wait is longer than totalMs on purpose: with answers arriving this densely it
    // cannot be what ends the query.
    d.timeoutMs = 2000;
    d.totalMs = 600;
    d.maxAnswers = c.maxAnswers;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> found = camnet::Discover(d);
    const auto took = std::chrono::steady_clock::now() - t0;
    // The flood loop ends only on this flag, so it must be set before the join, which would
    // otherwise block forever.
    stop = true;
    flood.join();
    close(responder);
    EXPECT_EQ(found.size(), c.found) << c.answer;
    // Well under the 2 s quiet wait that a stream would otherwise restart forever.
    EXPECT_LT(took, std::chrono::milliseconds(1800)) << c.answer;
  }
}

}  // namespace
