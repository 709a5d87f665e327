// Replies of an LX200 mount. The first byte picks the protocol and whether
// the mount counts as connected; then come replies, each a command byte, a
// length byte and what the mount sent. Each command's rule ends on any bytes
// and points inside them when it takes a reply; a position learned lies on
// the sky.
#include <algorithm>
#include <cmath>

#include "comm.h"
#include "fuzz_target.h"

namespace {

int FuzzLx200(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  lxmount::CComm c;
  InitializeCriticalSection(&c.Lock);
  c.Protocol = 1 + (data[0] >> 1) % 5;
  c.Connected = data[0] & 1;
  for (size_t at = 1; at + 2 <= size;) {
    const uint32_t id = 1 + data[at] % (lxmount::CommandCount - 1);
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const int e = c.TakeReply(id, data + at + 2, uint32_t(n));
    tavo_fuzz::Check(e < 0 || size_t(e) < n, "lx200: a reply taken ends within what was received");
    at += 2 + n;
  }
  if (c.HasRADec)
    tavo_fuzz::Check(c.RA >= 0 && c.RA < 2 * M_PI && std::fabs(c.Dec) <= M_PI / 2, "lx200: a position on the sky");
  c.ClearQueue();
  DeleteCriticalSection(&c.Lock);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("lx200", FuzzLx200)
