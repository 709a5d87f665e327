#pragma once
// Alpaca discovery: "alpacadiscovery1" by UDP, each server answers {"AlpacaPort": n}.

#include <cstdint>
#include <string>
#include <vector>

namespace alpaca {

struct TServer {
  std::string host;  // the address the answer came from
  uint16_t port = 0;
  bool operator==(const TServer& o) const { return host == o.host && port == o.port; }
};

inline constexpr uint16_t DiscoveryPort = 32227;

// Sends the probe to each address (broadcast or unicast, IPv4) and collects
// answers for waitMs; each server once, in the order they answered.
std::vector<TServer> Discover(const std::vector<std::string>& addresses, uint16_t port, int waitMs);

// The broadcast addresses of the host's IPv4 interfaces that are up.
std::vector<std::string> BroadcastAddresses();

// The port an answer names, or 0 for anything but {"AlpacaPort": 1..65535}.
uint16_t ParseDiscoveryReply(const char* data, size_t size);

}  // namespace alpaca
