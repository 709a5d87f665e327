// One HTTPS GET of a page for a worker thread: the peer and its host name
// verified, time-outs for connecting, for a stalled transfer and for the whole,
// a cap on the answer, no redirects, cancellable from another thread. Qt-free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// Results; the numbers are those the variable-star query reports.
enum : int {
  fetchOK = 0,
  fetchSetup = 5,     // the request could not be set up (URL, scheme, memory)
  fetchConnect = 6,   // the host was not resolved or not reached
  fetchTLS = 8,       // the TLS handshake or the certificate failed
  fetchStatus = 9,    // a status other than 200
  fetchRead = 12,     // reading failed, timed out or passed the cap
  fetchCancelled = -1,
};

struct TFetchRequest {
  std::string url;
  std::string userAgent;
  std::string accept = "text/html, text/*, */*";
  std::string caFile;          // empty: the system's certificate store
  bool allowHttp = false;      // plain http (the caller allows it for loopback hosts only)
  uint32_t connectTimeoutMs = 10000;
  uint32_t stallTimeoutMs = 30000;  // no byte for this long ends the transfer
  uint32_t totalTimeoutMs = 60000;
  size_t maxBytes = size_t(4) << 20;
  const std::atomic<bool>* cancel = nullptr;  // set: the transfer ends at once
};

// The body of a reply with status 200 (possibly empty) and one of the results
// above; error gets libcurl's words for a failure.
int Fetch(const TFetchRequest& request, std::string* body, std::string* error = nullptr);

}  // namespace net
