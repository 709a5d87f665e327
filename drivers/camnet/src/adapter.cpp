/*
 * Speaks the camera adapter's protocol from the socket up: little-endian packing, TCP waits
 * bounded by deadlines, framed commands, and UDP discovery. A caller turns text into an address
 * with ParseAddress, connects a CConnection and passes it to Transaction for one command and its
 * reply. The stream has no resynchronisation, so Transaction either consumes what the header
 * announced, leaves an agreed remainder to the caller, or closes the connection. Enumerate runs
 * its two commands on a private connection. Discover yields address texts in the form that
 * ParseAddress takes.
 */
#include "adapter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace camnet {

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}
// The top byte is widened to unsigned before its shift: as an int, a value of 0x80 or more shifted
// by 24 would run into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// A hang-up or socket error counts as ready too, so the caller's next socket call meets the
// failure at once instead of sitting out the time-out.
bool Wait(int fd, short events, uint32_t timeoutMs) {
  pollfd p{fd, events, 0};
  int rc;
  // poll takes a signed int and reads a negative value as no time-out, so larger values are
  // capped. A signal restarts the wait.
  do rc = poll(&p, 1, int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF)));
  while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// The monotonic clock keeps deadlines right when the system's date or time is changed.
uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// What is left of a time-out that ends at deadline (0 once it has passed).
uint32_t Left(uint64_t deadline) {
  const uint64_t now = NowMs();
  // Compared before subtracting: past the deadline the unsigned difference would wrap to a huge
  // wait.
  return now >= deadline ? 0 : uint32_t(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
}

// The fields are 15 bytes wide and a full one has no terminator, so the length is bounded by the
// field, not by a zero byte.
std::string Text15(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 15)); }

}  // namespace

bool ParseAddress(const std::string& text, sockaddr_in* address) {
  if (text.empty() || text.size() > 255) return false;
  size_t colon = text.find(':');
  std::string host = text.substr(0, colon);
  if (host.empty()) return false;
  uint32_t port = DefaultPort;
  if (colon != std::string::npos) {
    const std::string p = text.substr(colon + 1);
    uint64_t v = 0;
    // Ten digits at most fit easily in 64 bits. A longer text still runs through the loop, but its
    // wrapped value is discarded because digits is false. So "host:70000" and "host:12x" both end
    // up with port 48899.
    bool digits = !p.empty() && p.size() <= 10;
    for (char ch : p) {
      if (ch < '0' || ch > '9') digits = false;
      else v = v * 10 + uint64_t(ch - '0');
    }
    // A port that does not fit 16 bits names no port: the default.
    if (digits && v > 0 && v <= 65535) port = uint32_t(v);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  // A dotted address is settled here without the resolver; other text goes to a look-up, which
  // waits as long as the resolver does.
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    a.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  *address = a;
  return true;
}

const char* StatusText(uint32_t status) {
  switch (status) {
    case 0:
    case 1: return "";
    case 2: return "Invalid index";
    case 3: return "Invalid parameter";
    case 4: return "Unknown instruction";
    case 5: return "GPS packet corrupted";
    case 6: return "Waiting for GPS fix";
    default: return "Unknown return code";
  }
}

// Reads a full RecordSize of 66 bytes from b, which the caller must provide. The texts sit back to
// back at 17, 32 and 47, and the type fills the last two bytes, 64 and 65.
TRecord DecodeRecord(const uint8_t* b) {
  TRecord r;
  r.id = Get32(b);
  r.flags = Get16(b + 4);
  r.filters = b[6];
  r.width = Get16(b + 9);
  r.depth = Get16(b + 11);
  r.pixelWidth = Get16(b + 13);
  r.pixelDepth = Get16(b + 15);
  r.description = Text15(b + 17);
  r.serial = Text15(b + 32);
  r.sensor = Text15(b + 47);
  r.type = Get16(b + 64);
  return r;
}

bool CConnection::Connect(const sockaddr_in& address, uint32_t timeoutMs) {
  // An open connection is kept as it is, even if another address is given; Close must come first
  // to change adapters.
  if (fd_ >= 0) return true;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS && Wait(fd, POLLOUT, timeoutMs)) {
    // A refused connection also makes the socket writable, so the outcome has to be read from
    // SO_ERROR. After a time-out rc is still -1 and the socket is closed below.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  if (rc != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void CConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // Resetting the descriptor makes a second Close, or the destructor after one, harmless; closing
  // the old number again could hit a descriptor reused elsewhere.
  fd_ = -1;
}

bool CConnection::Send(const void* data, size_t size, uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  const uint64_t deadline = NowMs() + timeoutMs;
  auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the process.
    ssize_t n = send(fd_, p + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The remaining time shrinks across partial sends, and at 0 the poll returns at once. A
    // failure here may leave half a packet sent, so the connection is not fit for another command.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd_, POLLOUT, Left(deadline))) continue;
    return false;
  }
  return true;
}

bool CConnection::Receive(void* data, size_t size, uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  // The time-out bounds the whole call, not each wait: a peer that trickles
  // its bytes ends it as a silent one does.
  const uint64_t deadline = NowMs() + timeoutMs;
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    int waiting = 0;
    // Bytes already queued are taken without waiting. The wait comes when none are, and the count
    // is then asked again to tell new data from a closed peer.
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) {
      if (!Wait(fd_, POLLIN, Left(deadline))) return false;
      if (ioctl(fd_, FIONREAD, &waiting) != 0) return false;
      if (waiting <= 0) return false;  // readable with nothing to read: the peer closed
    }
    size_t want = std::min(size - done, size_t(waiting));
    ssize_t n = recv(fd_, p + done, want, 0);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;
  }
  return true;
}

std::vector<uint8_t> Request(uint32_t command, const std::vector<uint8_t>& parameters) {
  std::vector<uint8_t> r;
  Put32(r, uint32_t(RequestSignature));
  Put32(r, uint32_t(RequestSignature >> 32));
  // The length covers the 16 bytes of signature, length and command as well: a command with 4
  // parameter bytes announces 20.
  Put32(r, uint32_t(16 + parameters.size()));
  Put32(r, command);
  r.insert(r.end(), parameters.begin(), parameters.end());
  return r;
}

// The reply header is 20 bytes: signature at 0, length at 8, command at 12, status at 16. Both
// replyLength and announcedLength include it. Lost and Failed leave the connection open and in
// step; Transport closes it.
TOutcome Transaction(CConnection& c, const TTimeouts& t, uint32_t command, const std::vector<uint8_t>& parameters,
                     uint32_t replyLength, std::vector<uint8_t>* reply, std::string* text, uint64_t announcedLength) {
  std::vector<uint8_t> req = Request(command, parameters);
  std::vector<uint8_t> local;
  std::vector<uint8_t>& r = reply ? *reply : local;
  r.assign(replyLength, 0);
  const uint64_t expect = announcedLength ? announcedLength : replyLength;
  // After a short or mismatched reply the position in the stream is unknown, and a later command
  // could take leftover bytes for its header.
  auto fail = [&c] {
    c.Close();
    return TOutcome::Transport;
  };
  // A replyLength under 20 would also make the unsigned replyLength - 20 below wrap.
  if (replyLength < 20 || !c.Send(req.data(), req.size(), t.sendMs)) return fail();
  // The receive time-out bounds the whole reply, from the end of the request.
  const uint64_t deadline = NowMs() + t.receiveMs;
  // The header first: a lost camera's reply may carry less than the command's data.
  if (!c.Receive(r.data(), 20, Left(deadline)) ||
      Get64(r.data()) != ReplySignature || Get32(r.data() + 12) != command)
    return fail();
  const uint32_t announced = Get32(r.data() + 8);
  const uint32_t status = Get32(r.data() + 16);
  if (status == 1) {
    // Drain what the header announced so that the next reply starts in step.
    if (announced < 20 || announced > expect) return fail();
    uint64_t rest = announced - 20;
    uint8_t scratch[4096];
    while (rest) {
      size_t n = size_t(std::min<uint64_t>(rest, sizeof scratch));
      if (!c.Receive(scratch, n, Left(deadline))) return fail();
      rest -= n;
    }
    return TOutcome::Lost;
  }
  if (status == 0) {
    // Success needs the exact length. If announcedLength exceeds replyLength, the difference stays
    // unread in the socket, and the caller must receive it before the next command.
    if (announced != expect || !c.Receive(r.data() + 20, replyLength - 20, Left(deadline))) return fail();
    return TOutcome::Ok;
  }
  // A failed status may come with the data (the pixels of command 14 too) or
  // without: what it announced is read, the part beyond the reply dropped, so
  // that the next reply starts in step.
  if (announced < 20 || announced > expect) return fail();
  // With replyLength 24 and 1024 announced, 4 bytes go into the reply and 1000 are dropped. A
  // shorter reply leaves the zeros from the assign in its unfilled part.
  const uint64_t inReply = std::min<uint64_t>(announced, replyLength) - 20;
  if (inReply && !c.Receive(r.data() + 20, size_t(inReply), Left(deadline))) return fail();
  uint64_t rest = announced - 20 - inReply;
  uint8_t scratch[4096];
  while (rest) {
    size_t n = size_t(std::min<uint64_t>(rest, sizeof scratch));
    if (!c.Receive(scratch, n, Left(deadline))) return fail();
    rest -= n;
  }
  if (text) *text = std::string("Instruction failed: ") + StatusText(status);
  return TOutcome::Failed;
}

TEnumeration Enumerate(const sockaddr_in& address, const TTimeouts& t) {
  TEnumeration e;
  CConnection c;
  if (!c.Connect(address, t.connectMs)) return e;
  std::vector<uint8_t> req = Request(1, {});
  std::vector<uint8_t> head(24);
  if (!c.Send(req.data(), req.size(), t.sendMs)) return e;
  // One receive time-out for the whole list, header and records.
  const uint64_t deadline = NowMs() + t.receiveMs;
  if (!c.Receive(head.data(), 24, Left(deadline))) return e;
  uint32_t count = Get32(head.data() + 20);
  // The count is limited before it is multiplied, so the product cannot overflow. Two cameras must
  // announce 24 + 66 * 2 = 156 bytes.
  if (Get64(head.data()) != ReplySignature || Get32(head.data() + 12) != 1 || Get32(head.data() + 16) != 0 ||
      count > MaxCameras || Get32(head.data() + 8) != 24 + RecordSize * count)
    return e;
  std::vector<uint8_t> records(size_t(RecordSize) * count);
  if (count && !c.Receive(records.data(), records.size(), Left(deadline))) return e;
  req = Request(21, {});
  if (!c.Send(req.data(), req.size(), t.sendMs)) return e;
  uint8_t info[25] = {};
  // Silence on command 21 is tolerated: firmware and processor stay 0 and the cameras are still
  // reported. A full answer with a wrong header fails the enumeration.
  if (c.Receive(info, 25, 1000)) {
    if (Get64(info) != ReplySignature || Get32(info + 12) != 21 || Get32(info + 16) != 0) return e;
    e.firmware = Get32(info + 20);
    e.processor = info[24];
  }
  for (uint32_t i = 0; i < count; i++) e.cameras.push_back(DecodeRecord(records.data() + size_t(i) * RecordSize));
  e.done = true;
  return e;
}

bool ParseDiscoveryAnswer(const char* datagram, size_t size, std::string* address) {
  std::string s(datagram, strnlen(datagram, std::min<size_t>(size, 511)));
  size_t semi = s.find(';');
  // A datagram without a semicolon, such as the bare query text, is rejected here.
  if (semi == std::string::npos || s.compare(0, semi, "ETHADAP_GET_IP") != 0 || semi != 14) return false;
  // Only an address: dotted IPv4, optionally ":port" (1 to 65535). A name
  // would be looked up, and any other text is no adapter.
  const std::string a = s.substr(semi + 1, 127);
  const size_t colon = a.find(':');
  in_addr ip{};
  if (inet_pton(AF_INET, a.substr(0, colon).c_str(), &ip) != 1) return false;
  if (colon != std::string::npos) {
    const std::string p = a.substr(colon + 1);
    // These checks also keep stoul from throwing: it gets at least one digit, and five digits
    // cannot overflow. Unlike in ParseAddress, a bad port rejects the answer instead of giving the
    // default.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long port = std::stoul(p);
    if (port < 1 || port > 65535) return false;
  }
  *address = a;
  return true;
}

std::vector<std::string> Discover(const TDiscovery& d) {
  std::vector<std::string> found;
  in_addr group{}, iface{};
  if (inet_pton(AF_INET, d.group.c_str(), &group) != 1 || inet_pton(AF_INET, d.interfaceAddress.c_str(), &iface) != 1)
    return found;
  const bool multicast = IN_MULTICAST(ntohl(group.s_addr));
  // The listening socket is bound and joined to the group before the query leaves, so that an
  // early answer is queued rather than lost.
  int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (rx < 0) return found;
  int one = 1, zero = 0;
  setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(rx, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(d.listenPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(rx, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  if (ok && multicast) {
    ip_mreq m{};
    m.imr_multiaddr = group;
    m.imr_interface = iface;
    ok = setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  if (ok) {
    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ok = tx >= 0;
    if (ok) {
      if (multicast) setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(d.port);
      to.sin_addr = group;
      // The 14 characters go out without a terminator. The query leaves from a socket of its own,
      // while answers are expected on listenPort.
      ok = sendto(tx, "ETHADAP_GET_IP", 14, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 14;
      close(tx);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(d.totalMs);
  while (ok && found.size() < d.maxAnswers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Waits for the quiet time or what is left of the total, whichever is shorter: with 700 ms
    // left and a quiet time of 2000, it waits 700.
    if (left.count() <= 0 || !Wait(rx, POLLIN, uint32_t(std::min<int64_t>(left.count(), d.timeoutMs)))) break;
    char buf[512];
    // One byte is held back for the terminator written at buf[n].
    ssize_t n = recv(rx, buf, sizeof buf - 1, 0);
    if (n < 0) break;
    buf[n] = 0;
    std::string a;
    // An adapter that answers more than once (or on several interfaces) is listed once.
    if (ParseDiscoveryAnswer(buf, size_t(n), &a) && std::find(found.begin(), found.end(), a) == found.end())
      found.push_back(a);
  }
  close(rx);
  return found;
}

}  // namespace camnet
