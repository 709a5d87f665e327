// An Alpaca discovery answer (one UDP datagram): a port 1 to 65535 or none.
#include <string>

#include "discovery.h"
#include "fuzz_target.h"

namespace {

int FuzzAlpacaDiscovery(const uint8_t* data, size_t size) {
  const uint16_t port = alpaca::ParseDiscoveryReply(reinterpret_cast<const char*>(data), size);
  // The answer as a server would send it for that port reads the same.
  if (port) {
    const std::string again = "{\"AlpacaPort\": " + std::to_string(port) + "}";
    tavo_fuzz::Check(alpaca::ParseDiscoveryReply(again.data(), again.size()) == port,
                     "alpaca discovery: a port read is a port");
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("alpaca_discovery", FuzzAlpacaDiscovery)
