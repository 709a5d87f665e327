// One HTTP GET of a short text (version files): Qt-free, usable from any
// thread and from plug-ins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

struct TGetRequest {
  std::string url;  // http:// only; redirects are not followed
  std::string userAgent;
  uint32_t connectTimeoutMs = 5000;
  uint32_t totalTimeoutMs = 15000;  // the whole reply, connect included
  size_t maxBytes = 256;            // a longer body fails
  const std::atomic<bool>* cancel = nullptr;  // set: the transfer ends at once
};

// The body of a complete reply with status 200 and 1 to maxBytes bytes; false
// (body empty) otherwise. Sends "Connection: close" and "Accept: text/*, */*";
// loopback addresses never go through a proxy.
bool HttpGet(const TGetRequest& request, std::string* body);

}  // namespace net
