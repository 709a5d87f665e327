// Shift-register generator of the cipher toolkit and byte-line arithmetic.
#include <atomic>

#include "basetools/vcrypt.h"
#include "cipher_impl.h"
#include "runlib/LibProc.h"

namespace vcrypt {
namespace {

// Fixed seed of module start; part of what callers may rely on.
constexpr uint32_t kSeedW = 0x2B7E1516;
constexpr uint16_t kSeedH = 0x28AE;

// W in the low 32 bits, H above; one atomic word so that concurrent callers
// never see a torn state.
std::atomic<uint64_t> gState{(uint64_t(kSeedH) << 32) | kSeedW};

inline uint64_t Pack(uint32_t w, uint16_t h) { return (uint64_t(h) << 32) | w; }

}  // namespace

namespace detail {
// Rotates w left by 1 to 4 places, chosen by the low two bits of h, through a carry that starts as
// the low bit of h; the last carry is dropped. The feedback bit is taken from w before it moves
// and enters h at the top. With w = 0x80000001 and h = 1, fb is 1 and n is 2, so w becomes 7 and h
// becomes 0x8000.
uint32_t RndStep(uint32_t& w, uint16_t& h) {
  uint32_t fb = ((w >> 31) ^ (w >> 29) ^ (w >> 17)) & 1;
  unsigned n = (h & 3) + 1;
  uint32_t c = h & 1;
  for (unsigned i = 0; i < n; ++i) {
    uint32_t out = w >> 31;
    w = (w << 1) | c;
    c = out;
  }
  h = uint16_t((h >> 1) | (fb << 15));
  return w;
}
}  // namespace detail

// Advances the shared state by one step per call. A failed exchange loads the current state into
// old, so the step is computed again from there. Relaxed order is enough because this one word
// holds the whole state.
uint32_t RND32() {
  uint64_t old = gState.load(std::memory_order_relaxed), next;
  uint32_t w;
  do {
    w = uint32_t(old);
    uint16_t h = uint16_t(old >> 32);
    detail::RndStep(w, h);
    next = Pack(w, h);
  } while (!gState.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return w;
}
// Costs a full generator step, like RND32, and keeps the low 16 bits.
uint16_t RND16() { return uint16_t(RND32()); }
uint8_t RND8() { return uint8_t(RND32()); }

void SetRND(uint32_t w, uint16_t h) { gState.store(Pack(w, h), std::memory_order_relaxed); }

// Both halves come from one load, so they belong together and SetRND can later resume the sequence
// from them. A null pointer skips that half.
void GetRND(uint32_t* w, uint16_t* h) {
  uint64_t s = gState.load(std::memory_order_relaxed);
  if (w) *w = uint32_t(s);
  if (h) *h = uint16_t(s >> 32);
}

void InitRND() {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  Lib::DayType dow;
  Lib::GetDate(&year, &month, &day, &dow);
  Lib::GetTime(&hour, &minute, &second, &ms);
  // 2024-03-05 gives 0x07E80305 and 10:20:30 gives 0x000A141E, so w becomes 0x07F21723.
  uint32_t w = (year * 65536u + month * 256u + day) + (hour * 65536u + minute * 256u + second);
  SetRND(w, uint16_t(ms + second + minute + hour));
}

void InitModule() { SetRND(kSeedW, kSeedH); }

// ---- byte lines --------------------------------------------------------------

void RotateLineLeft(void* line, uint32_t bytes) {
  if (!bytes) return;
  uint8_t* p = static_cast<uint8_t*>(line);
  uint8_t top = p[0] >> 7;
  // Runs upwards so that p[i + 1] still holds its old value when its top bit is taken; {0x80,
  // 0x01} becomes {0x00, 0x03}.
  for (uint32_t i = 0; i + 1 < bytes; ++i) p[i] = uint8_t((p[i] << 1) | (p[i + 1] >> 7));
  p[bytes - 1] = uint8_t((p[bytes - 1] << 1) | top);
}

void RotateLineRight(void* line, uint32_t bytes) {
  if (!bytes) return;
  uint8_t* p = static_cast<uint8_t*>(line);
  uint8_t low = p[bytes - 1] & 1;
  // Runs downwards, since each byte takes the old low bit of the byte before it.
  for (uint32_t i = bytes - 1; i > 0; --i) p[i] = uint8_t((p[i] >> 1) | (p[i - 1] << 7));
  p[0] = uint8_t((p[0] >> 1) | (low << 7));
}

void ShiftLineLeft(void* line, uint32_t bytes) {
  if (!bytes) return;
  uint8_t* p = static_cast<uint8_t*>(line);
  for (uint32_t i = 0; i + 1 < bytes; ++i) p[i] = uint8_t((p[i] << 1) | (p[i + 1] >> 7));
  p[bytes - 1] = uint8_t(p[bytes - 1] << 1);
}

void ShiftLineRight(void* line, uint32_t bytes) {
  if (!bytes) return;
  uint8_t* p = static_cast<uint8_t*>(line);
  for (uint32_t i = bytes - 1; i > 0; --i) p[i] = uint8_t((p[i] >> 1) | (p[i - 1] << 7));
  p[0] = uint8_t(p[0] >> 1);
}

namespace {

// New byte i = old byte (i + c) mod n.
void BytesTowardsStart(uint8_t* p, uint32_t n, uint32_t c) {
  c %= n;
  if (!c) return;
  uint8_t tmp[256];
  // With c = 300 the line turns by 256 and then by 44. c stays below n, so step never exceeds the
  // line.
  while (c) {  // in chunks so that any line length works without allocation
    uint32_t step = c < sizeof tmp ? c : uint32_t(sizeof tmp);
    for (uint32_t i = 0; i < step; ++i) tmp[i] = p[i];
    for (uint32_t i = 0; i + step < n; ++i) p[i] = p[i + step];
    for (uint32_t i = 0; i < step; ++i) p[n - step + i] = tmp[i];
    c -= step;
  }
}
void BytesTowardsEnd(uint8_t* p, uint32_t n, uint32_t c) {
  c %= n;
  // Turning by c towards the end equals turning by n - c towards the start: for n = 5 and c = 2,
  // by 3.
  if (c) BytesTowardsStart(p, n, n - c);
}

void BitsLeft(uint8_t* p, uint32_t n, unsigned s, bool wrap) {
  if (!s) return;
  uint8_t first = p[0];
  for (uint32_t i = 0; i + 1 < n; ++i) p[i] = uint8_t((p[i] << s) | (p[i + 1] >> (8 - s)));
  // The loop may have overwritten p[0], hence the saved copy. The single byte 0xA5 with s = 4
  // becomes 0x5A with wrap and 0x50 without.
  p[n - 1] = uint8_t((p[n - 1] << s) | (wrap ? first >> (8 - s) : 0));
}
void BitsRight(uint8_t* p, uint32_t n, unsigned s, bool wrap) {
  if (!s) return;
  uint8_t last = p[n - 1];
  for (uint32_t i = n - 1; i > 0; --i) p[i] = uint8_t((p[i] >> s) | (p[i - 1] << (8 - s)));
  p[0] = uint8_t((p[0] >> s) | (wrap ? last << (8 - s) : 0));
}

// The rotations and the shifts of a line; wrap feeds the bits pushed out
// back in at the other end.
void LineLeft(void* line, uint32_t bits, uint32_t bytes, bool wrap) {
  if (!bits || !bytes) return;
  uint8_t* p = static_cast<uint8_t*>(line);
  if (bytes >= 2) BytesTowardsStart(p, bytes, (bits / 8) % bytes);
  BitsLeft(p, bytes, bits % 8, wrap);
}
void LineRight(void* line, uint32_t bits, uint32_t bytes, bool wrap) {
  if (!bits || !bytes) return;
  uint8_t* p = static_cast<uint8_t*>(line);
  if (bytes >= 2) BytesTowardsEnd(p, bytes, (bits / 8) % bytes);
  BitsRight(p, bytes, bits % 8, wrap);
}

}  // namespace

// Whole bytes turn first, then the remaining 0 to 7 bits: {0x12, 0x34, 0x56} by 12 bits goes
// through {0x34, 0x56, 0x12} to {0x45, 0x61, 0x23}.
void MRotateLeft(void* line, uint32_t bits, uint32_t bytes) { LineLeft(line, bits, bytes, true); }

void MRotateRight(void* line, uint32_t bits, uint32_t bytes) { LineRight(line, bits, bytes, true); }

void MShiftLeft(void* line, uint32_t bits, uint32_t bytes) { LineLeft(line, bits, bytes, false); }

void MShiftRight(void* line, uint32_t bits, uint32_t bytes) { LineRight(line, bits, bytes, false); }

namespace {
template <class Op>
void RingWalk(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen, Op op) {
  if (!count || !srcLen) return;  // an empty ring has nothing to enter
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  // pos may lie beyond the ring: with srcLen 4, pos 6 and count 3 the source indices are 2, 3, 0.
  uint32_t p = pos % srcLen;
  for (uint32_t k = 0; k < count; ++k) {
    d[k] = op(d[k], s[p]);
    if (++p == srcLen) p = 0;
  }
}
}  // namespace

// Adds each byte modulo 256 without carry into its neighbour, so SubBlock with the same arguments
// undoes it if the blocks do not overlap.
void AddBlock(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen) {
  RingWalk(dst, src, pos, count, srcLen, [](uint8_t a, uint8_t b) { return uint8_t(a + b); });
}
void SubBlock(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen) {
  RingWalk(dst, src, pos, count, srcLen, [](uint8_t a, uint8_t b) { return uint8_t(a - b); });
}
void XorBlock(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen) {
  RingWalk(dst, src, pos, count, srcLen, [](uint8_t a, uint8_t b) { return uint8_t(a ^ b); });
}

}  // namespace vcrypt
