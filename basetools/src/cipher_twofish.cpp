// Twofish with k = 4 (256-bit key), block words little-endian as published.
#include "cipher_impl.h"

namespace vcrypt::detail {
namespace {

// Shift-and-add multiplication in GF(2^8). x is reduced by poly whenever bit 8 appears, so it
// stays within a byte: 0x80 times 2 with poly 0x169 becomes 0x100 ^ 0x169 = 0x69.
uint8_t GfMul(uint8_t a, uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return uint8_t(r);
}

const uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
const uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                           {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                           {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                           {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// MDS column j applied to byte y.
inline uint32_t MdsColumn(unsigned j, uint8_t y) {
  uint32_t r = 0;
  // Row i of the column lands in byte i of the result, so xoring the four columns gives the whole
  // matrix product as one little-endian word.
  for (unsigned i = 0; i < 4; ++i) r |= uint32_t(GfMul(kMds[i][j], y, 0x169)) << (8 * i);
  return r;
}

inline uint8_t B(uint32_t w, unsigned n) { return uint8_t(w >> (8 * n)); }

// The q-chain of h for byte position j of x, keyed with the four words l[0..3].
uint8_t HByte(unsigned j, uint8_t y, const uint32_t* l) {
  // The order of q0 and q1 differs for each byte position and is fixed by the cipher. Key words
  // are mixed in from l[3] down to l[0], using only byte j of each.
  const uint8_t *q0 = kTwofishQ0, *q1 = kTwofishQ1;
  switch (j) {
    case 0:
      y = q1[y] ^ B(l[3], 0);
      y = q1[y] ^ B(l[2], 0);
      return q1[q0[q0[y] ^ B(l[1], 0)] ^ B(l[0], 0)];
    case 1:
      y = q0[y] ^ B(l[3], 1);
      y = q1[y] ^ B(l[2], 1);
      return q0[q0[q1[y] ^ B(l[1], 1)] ^ B(l[0], 1)];
    case 2:
      y = q0[y] ^ B(l[3], 2);
      y = q0[y] ^ B(l[2], 2);
      return q1[q1[q0[y] ^ B(l[1], 2)] ^ B(l[0], 2)];
    default:
      y = q1[y] ^ B(l[3], 3);
      y = q0[y] ^ B(l[2], 3);
      return q0[q1[q1[y] ^ B(l[1], 3)] ^ B(l[0], 3)];
  }
}

uint32_t H(uint32_t x, const uint32_t* l) {
  uint32_t r = 0;
  for (unsigned j = 0; j < 4; ++j) r ^= MdsColumn(j, HByte(j, B(x, j), l));
  return r;
}

// Same result as H(x, s) with the s words of the schedule, but through four lookups, since the
// tables already hold the q-chain and the matrix column.
inline uint32_t G(const TwofishKey& k, uint32_t x) {
  return k.s[0][B(x, 0)] ^ k.s[1][B(x, 1)] ^ k.s[2][B(x, 2)] ^ k.s[3][B(x, 3)];
}

}  // namespace

void TwofishSchedule(TwofishKey& k, const uint8_t key[32]) {
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < 4; ++i) {
    // Even-numbered key words go to me and odd-numbered ones to mo; each list keys one of the two
    // H calls below.
    me[i] = LoadLE32(key + 8 * i);
    mo[i] = LoadLE32(key + 8 * i + 4);
  }
  for (int i = 0; i < 4; ++i) {
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t v = 0;
      for (int c = 0; c < 8; ++c) v ^= GfMul(kRs[r][c], key[8 * i + c], 0x14D);
      w |= uint32_t(v) << (8 * r);
    }
    // The words are stored in reverse, so the one from the first eight key bytes becomes s[3] and
    // is the first mixed in by HByte.
    s[3 - i] = w;
  }
  for (uint32_t i = 0; i < 20; ++i) {
    // The multiplication copies the index into all four bytes. The highest index is 39, so no
    // carry crosses between them.
    uint32_t a = H(2 * i * 0x01010101u, me);
    uint32_t b = Rotl32(H((2 * i + 1) * 0x01010101u, mo), 8);
    k.k[2 * i] = a + b;
    k.k[2 * i + 1] = Rotl32(a + 2 * b, 9);
  }
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned x = 0; x < 256; ++x) k.s[j][x] = MdsColumn(j, HByte(j, uint8_t(x), s));
  Wipe(me, sizeof me);
  Wipe(mo, sizeof mo);
  Wipe(s, sizeof s);
}

void TwofishEncrypt(const TwofishKey& k, uint8_t* b) {
  uint32_t r[4];
  // k.k[0..3] whiten the input, k.k[4..7] the output, and k.k[8..39] serve the 16 rounds in pairs.
  for (int i = 0; i < 4; ++i) r[i] = LoadLE32(b + 4 * i) ^ k.k[i];
  for (int n = 0; n < 16; ++n) {
    uint32_t t0 = G(k, r[0]), t1 = G(k, Rotl32(r[1], 8));
    uint32_t f0 = t0 + t1 + k.k[2 * n + 8], f1 = t0 + 2 * t1 + k.k[2 * n + 9];
    uint32_t n0 = Rotr32(r[2] ^ f0, 1), n1 = Rotl32(r[3], 1) ^ f1;
    r[2] = r[0];
    r[3] = r[1];
    r[0] = n0;
    r[1] = n1;
  }
  // The index shift by two undoes the swap made at the end of the last round.
  for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, r[(i + 2) & 3] ^ k.k[i + 4]);
}

void TwofishDecrypt(const TwofishKey& k, uint8_t* b) {
  uint32_t r[4];
  for (int i = 0; i < 4; ++i) r[(i + 2) & 3] = LoadLE32(b + 4 * i) ^ k.k[i + 4];
  for (int n = 15; n >= 0; --n) {
    uint32_t t0 = G(k, r[2]), t1 = G(k, Rotl32(r[3], 8));
    uint32_t f0 = t0 + t1 + k.k[2 * n + 8], f1 = t0 + 2 * t1 + k.k[2 * n + 9];
    // Inverts the round's one-bit rotations. Encryption xors r[2] before rotating but r[3] after,
    // so here the two orders are mirrored.
    uint32_t p2 = Rotl32(r[0], 1) ^ f0, p3 = Rotr32(r[1] ^ f1, 1);
    r[0] = r[2];
    r[1] = r[3];
    r[2] = p2;
    r[3] = p3;
  }
  for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, r[i] ^ k.k[i]);
}

}  // namespace vcrypt::detail
