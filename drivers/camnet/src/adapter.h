// The Ethernet camera adapter's protocol: request and reply packets over TCP
// with non-blocking sockets and time-outs, the camera record, the enumeration
// exchange and the UDP discovery query.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace camnet {

inline constexpr uint64_t RequestSignature = 0xA0B1C2D3E4F50001ull;
inline constexpr uint64_t ReplySignature = 0xF5E4D3C2B1A00001ull;
inline constexpr uint16_t DefaultPort = 48899;
inline constexpr uint32_t RecordSize = 66;
inline constexpr uint32_t MaxCameras = 16;

struct TTimeouts {
  uint32_t connectMs = 1000;
  uint32_t sendMs = 3000;
  uint32_t receiveMs = 30000;
};

// "host[:port]": a dotted IPv4 address or a name (first address of the
// look-up). A missing, non-numeric, zero or out-of-range port is 48899. False
// for an empty host, a failed look-up or a text over 255 characters.
bool ParseAddress(const std::string& text, sockaddr_in* address);

// The status text after "Instruction failed: " (status 0 and 1 have none).
const char* StatusText(uint32_t status);

struct TRecord {
  uint32_t id = 0;
  uint16_t flags = 0;
  uint8_t filters = 0;
  uint16_t width = 768, depth = 512;
  uint16_t pixelWidth = 9000, pixelDepth = 9000;
  std::string description, serial, sensor;
  uint16_t type = 0;
};
TRecord DecodeRecord(const uint8_t* bytes);

// One TCP connection to the adapter.
class CConnection {
 public:
  CConnection() = default;
  ~CConnection() { Close(); }
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  bool Connect(const sockaddr_in& address, uint32_t timeoutMs);
  bool Established() const { return fd_ >= 0; }
  void Close();
  // All bytes, continuing after partial sends; each wait at most timeoutMs.
  bool Send(const void* data, size_t size, uint32_t timeoutMs);
  // Exactly size bytes; a peer that closed fails at once.
  bool Receive(void* data, size_t size, uint32_t timeoutMs);

 private:
  int fd_ = -1;
};

// The request packet of a command.
std::vector<uint8_t> Request(uint32_t command, const std::vector<uint8_t>& parameters);

enum class TOutcome {
  Ok,         // status 0
  Lost,       // status 1: the caller starts the probe
  Failed,     // another status: *text holds its error text
  Transport,  // send, receive or check failed: the connection is closed
};

// One transaction: the request, then exactly replyLength bytes (the header and
// the reply data) checked for signature, length and command echo. reply gets
// the whole reply. announcedLength, when not 0, is the length the header must
// announce (a reply whose data follows in a second receive). A reply with a
// status other than 0 may announce less; what it announced beyond the reply
// is read and dropped.
TOutcome Transaction(CConnection& c, const TTimeouts& t, uint32_t command, const std::vector<uint8_t>& parameters,
                     uint32_t replyLength, std::vector<uint8_t>* reply, std::string* text,
                     uint64_t announcedLength = 0);

struct TEnumeration {
  bool done = false;
  uint32_t firmware = 0;
  uint8_t processor = 0;
  std::vector<TRecord> cameras;
};
// The enumeration exchange on a connection of its own (default time-outs,
// 1000 ms for the adapter information).
TEnumeration Enumerate(const sockaddr_in& address, const TTimeouts& t = TTimeouts());

// The discovery query. Tests point it at 127.0.0.1 with ports of their own.
struct TDiscovery {
  std::string group = "234.10.234.210";
  uint16_t port = 11111;        // the query goes there
  uint16_t listenPort = 11111;  // answers arrive there
  std::string interfaceAddress = "0.0.0.0";
  uint32_t timeoutMs = 2000;  // quiet time after the last answer
  // A steady stream of answers cannot hold the caller: the query ends after
  // totalMs or maxAnswers answers, whichever comes first.
  uint32_t totalMs = 10000;
  uint32_t maxAnswers = 64;
};
// The address of an answer "ETHADAP_GET_IP;<address>", false for anything else.
bool ParseDiscoveryAnswer(const char* datagram, size_t size, std::string* address);
std::vector<std::string> Discover(const TDiscovery& d = TDiscovery());

}  // namespace camnet
