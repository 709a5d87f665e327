/*
 * Converts IPv4 and IPv6 addresses to and from text, with "*" standing for any address in both
 * directions. Functions returning a status give 0 for success and -1 for failure. Both parsers
 * share one template.
 */
#include "shell/helpers.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "runlib/Str.h"

namespace appcore {

namespace {

// high is the highest index, so at most high + 1 characters are read, fewer if a NUL comes first;
// null gives an empty string, which Parse refuses.
std::string Text(uint32_t high, const char* text) {
  return text ? std::string(text, strnlen(text, size_t(high) + 1)) : std::string();
}

}  // namespace

int32_t IPv4ToStr(uint32_t address, uint32_t high, char* text) {
  char s[INET_ADDRSTRLEN] = "*";
  // The value holds its bytes in network order, as inet_ntop reads them.
  if (address != 0) inet_ntop(AF_INET, &address, s, sizeof s);
  Str::CopyA(high, text, sizeof s - 1, s);
  return 0;
}

int32_t IPv6ToStr(const in6_addr& address, uint32_t high, char* text) {
  static const in6_addr any = IN6ADDR_ANY_INIT;
  char s[INET6_ADDRSTRLEN] = "*";
  if (memcmp(&address, &any, sizeof any) != 0 && !inet_ntop(AF_INET6, &address, s, sizeof s)) return -1;
  // A cut address would read as another one.
  if (strlen(s) > size_t(high) + 1) return -1;
  Str::CopyA(high, text, sizeof s - 1, s);
  return 0;
}

namespace {

// "*" gives any; otherwise the numeric text of the family or -1.
template <int Family, class TAddress>
int32_t Parse(uint32_t high, const char* text, const TAddress& any, TAddress* address) {
  const std::string s = Text(high, text);
  if (s == "*") {
    *address = any;
    return 0;
  }
  // Parsed into a local, so a refused text leaves the caller's address unchanged.
  TAddress a{};
  if (inet_pton(Family, s.c_str(), &a) != 1) return -1;
  *address = a;
  return 0;
}

}  // namespace

int32_t StrToIPv4(uint32_t high, const char* text, uint32_t* address) {
  return Parse<AF_INET>(high, text, uint32_t(0), address);
}

int32_t StrToIPv6(uint32_t high, const char* text, in6_addr* address) {
  return Parse<AF_INET6>(high, text, in6addr_any, address);
}

}  // namespace appcore
