// Replies of a NexStar hand controller. The first byte says whether the
// controller counts as connected; then come replies, each a command byte, a
// length byte and what the controller sent. Each command's rule ends on any
// bytes and points inside them when it takes a reply; a position learned lies
// on the sky and a site on the earth.
#include <algorithm>
#include <cmath>

#include "engine.h"
#include "fuzz_target.h"

namespace {

int FuzzHcmount(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hcmount::CComm c;
  InitializeCriticalSection(&c.Lock);
  c.Connected = data[0] & 1;
  for (size_t at = 1; at + 2 <= size;) {
    const uint32_t id = 1 + data[at] % hcmount::kLastCommand;
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const int e = c.TakeReply(id, data + at + 2, uint32_t(n));
    tavo_fuzz::Check(e < 0 || size_t(e) < n, "hcmount: a reply taken ends within what was received");
    at += 2 + n;
  }
  const double eps = 1e-12;
  tavo_fuzz::Check(c.RA >= 0 && c.RA < 2 * M_PI && std::fabs(c.Dec) <= M_PI / 2, "hcmount: a position on the sky");
  tavo_fuzz::Check(std::fabs(c.Latitude) <= M_PI / 2 + eps && std::fabs(c.Longitude) <= M_PI + eps,
                   "hcmount: a site on the earth");
  tavo_fuzz::Check(std::isfinite(c.JD), "hcmount: a date");
  c.ClearQueue();
  DeleteCriticalSection(&c.Lock);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("hcmount", FuzzHcmount)
