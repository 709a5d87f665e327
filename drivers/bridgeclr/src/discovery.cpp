/*
 * Finds Alpaca servers by sending a UDP probe and listening for a set time. Discover sends the
 * probe to the given targets, which can come from BroadcastAddresses, then hands each datagram it
 * receives to ParseDiscoveryReply; the host is the sender's address, the port comes from the JSON.
 * SkipValue lets the parser pass over members it has no use for. Port 0 is the parser's sign for a
 * rejected answer, and no state outlives a call.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "json/qjson.h"

namespace alpaca {

namespace {

// Steps over one value of any kind, nested at most depth deep.
bool SkipValue(const char* t, uint32_t len, uint32_t* pos, int depth) {
  qjson::TJSONToken kind;
  // depth falls by one per level and so bounds the recursion on text from the network: [[1]] needs
  // 3, two for the arrays and one for the number.
  if (depth <= 0 || !qjson::PeekToken(t, len, pos, &kind)) return false;
  switch (kind) {
    case qjson::tkString: return qjson::SkipString(t, len, pos);
    case qjson::tkNumber: {
      double v = 0;
      BOOLEAN isInteger = FALSE;
      return qjson::ReadNumber(t, len, pos, &v, &isInteger);
    }
    case qjson::tkTrue:
    case qjson::tkFalse:
    case qjson::tkNull: {
      char word[8];
      return qjson::ReadIdentifier(t, len, pos, sizeof word - 1, word);
    }
    case qjson::tkRecordBegin: {
      if (!qjson::ExpectRecordBegin(t, len, pos) || !qjson::PeekToken(t, len, pos, &kind)) return false;
      if (kind == qjson::tkRecordEnd) return qjson::ExpectRecordEnd(t, len, pos);
      for (BOOLEAN more = TRUE; more;)
        if (!qjson::SkipString(t, len, pos) || !qjson::ExpectColon(t, len, pos) || !SkipValue(t, len, pos, depth - 1) ||
            !qjson::ExpectCommaOrRecordEnd(t, len, pos, &more))
          return false;
      return true;
    }
    case qjson::tkArrayBegin: {
      if (!qjson::ExpectArrayBegin(t, len, pos) || !qjson::PeekToken(t, len, pos, &kind)) return false;
      if (kind == qjson::tkArrayEnd) return qjson::ExpectArrayEnd(t, len, pos);
      for (BOOLEAN more = TRUE; more;)
        if (!SkipValue(t, len, pos, depth - 1) || !qjson::ExpectCommaOrArrayEnd(t, len, pos, &more)) return false;
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Other members beside AlpacaPort (of any kind, with names of any length) are
// read over and ignored.
uint16_t ParseDiscoveryReply(const char* t, size_t size) {
  if (size == 0 || size > 1024) return 0;
  uint32_t len = static_cast<uint32_t>(size), pos = 0;
  if (!qjson::ExpectRecordBegin(t, len, &pos)) return 0;
  uint16_t port = 0;
  BOOLEAN more = TRUE;
  qjson::TJSONToken kind;
  if (qjson::PeekToken(t, len, &pos, &kind) && kind == qjson::tkRecordEnd) return 0;
  while (more) {
    char name[16];
    // The name buffer fits AlpacaPort but not every name, so the start is kept: when the read
    // fails or gives another name, pos goes back and SkipString passes the whole string.
    const uint32_t at = pos;
    bool isPort = qjson::ReadQuotedString(t, len, &pos, sizeof name - 1, name) && std::strcmp(name, "AlpacaPort") == 0;
    if (!isPort) {
      pos = at;
      if (!qjson::SkipString(t, len, &pos)) return 0;
    }
    if (!qjson::ExpectColon(t, len, &pos) || !qjson::PeekToken(t, len, &pos, &kind)) return 0;
    if (isPort) {
      double v = 0;
      BOOLEAN isInteger = FALSE;
      if (kind != qjson::tkNumber || !qjson::ReadNumber(t, len, &pos, &v, &isInteger)) return 0;
      // The range is checked before the cast, as converting a double outside uint16_t's range is
      // undefined; this also keeps 0 free to mean no port. If the member occurs twice, the later
      // one counts.
      if (!isInteger || v < 1 || v > 65535) return 0;
      port = static_cast<uint16_t>(v);
    } else if (!SkipValue(t, len, &pos, 16)) {
      return 0;
    }
    if (!qjson::ExpectCommaOrRecordEnd(t, len, &pos, &more)) return 0;
  }
  return port;
}

std::vector<std::string> BroadcastAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {"255.255.255.255"};
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    // ifa_broadaddr is a broadcast address only where IFF_BROADCAST is set; loopback normally
    // lacks the flag and is left out.
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr, text, sizeof text);
    out.emplace_back(text);
  }
  freeifaddrs(list);
  if (out.empty()) out.emplace_back("255.255.255.255");
  return out;
}

std::vector<TServer> Discover(const std::vector<std::string>& addresses, uint16_t port, int waitMs) {
  std::vector<TServer> found;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return found;
  int on = 1;
  // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  static const char probe[] = "alpacadiscovery1";
  for (const auto& a : addresses) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, a.c_str(), &to.sin_addr) != 1) continue;
    sendto(s, probe, sizeof probe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Worked out anew each round, so all answers share one waitMs: 300 ms into a wait of 1000,
    // poll gets at most 700. A time-out or failed poll also comes back to this test.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // One byte more than the parser accepts: a longer datagram is cut to 1025 bytes and rejected
    // by its size, instead of being parsed from its first 1024.
    char buffer[1025];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    uint16_t alpacaPort = ParseDiscoveryReply(buffer, static_cast<size_t>(n));
    if (!alpacaPort) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    TServer server{text, alpacaPort};
    bool seen = false;
    // Host and port must both match, so two servers on one host stay separate entries.
    for (const auto& f : found) seen = seen || f == server;
    if (!seen) found.push_back(server);
  }
  close(s);
  return found;
}

}  // namespace alpaca
