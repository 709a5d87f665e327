// Address texts of the web server and its settings: "*" stands for any address.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace appcore {

// Address in network order; 0 gives "*". Cut to the buffer. Always 0.
int32_t IPv4ToStr(uint32_t address, uint32_t high, char* text);
// The all-zero address gives "*". 0, or -1 when the text does not fit.
int32_t IPv6ToStr(const in6_addr& address, uint32_t high, char* text);
// "*" gives 0 (any). A dotted quad gives its address (network order) and 0; any
// other text -1 with the address left alone.
int32_t StrToIPv4(uint32_t high, const char* text, uint32_t* address);
// "*" gives the all-zero address. A numeric IPv6 text gives its address and 0;
// any other text -1 with the address left alone.
int32_t StrToIPv6(uint32_t high, const char* text, in6_addr* address);

}  // namespace appcore
