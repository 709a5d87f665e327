// CAST-128 (RFC 2144) and CAST-256 (RFC 2612).
#include "cipher_impl.h"

namespace vcrypt::detail {
namespace {

// The three round functions share one shape: mix d with the masking key km, rotate by kr, then
// look up the four bytes of i, most significant first, in S1 to S4. They differ in the order of
// add, subtract and xor, so the brackets matter: arithmetic is modulo 2^32 and does not commute
// with xor.
inline uint32_t F1(uint32_t d, uint32_t km, unsigned kr) {
  uint32_t i = Rotl32(km + d, kr);
  return ((kCastS1[i >> 24] ^ kCastS2[(i >> 16) & 255]) - kCastS3[(i >> 8) & 255]) + kCastS4[i & 255];
}
inline uint32_t F2(uint32_t d, uint32_t km, unsigned kr) {
  uint32_t i = Rotl32(km ^ d, kr);
  return ((kCastS1[i >> 24] - kCastS2[(i >> 16) & 255]) + kCastS3[(i >> 8) & 255]) ^ kCastS4[i & 255];
}
inline uint32_t F3(uint32_t d, uint32_t km, unsigned kr) {
  uint32_t i = Rotl32(km - d, kr);
  return ((kCastS1[i >> 24] + kCastS2[(i >> 16) & 255]) ^ kCastS3[(i >> 8) & 255]) - kCastS4[i & 255];
}

// Byte n (0 = most significant) of the 16-byte register held as 4 BE words.
struct Reg16 {
  uint32_t w[4];
  // Byte 0xD, for example, has n >> 2 = 3 and n & 3 = 1, so it is w[3] >> 16, the second byte from
  // the top of the last word.
  uint8_t operator[](unsigned n) const { return uint8_t(w[n >> 2] >> (24 - 8 * (n & 3))); }
};

// One half of the RFC 2144 schedule: sixteen 32-bit subkeys from x, leaving x
// as the next half starts from it.
void CastHalf(Reg16& x, uint32_t* k) {
  const uint32_t *S5 = kCastS5, *S6 = kCastS6, *S7 = kCastS7, *S8 = kCastS8;
  Reg16 z;
  for (int round = 0; round < 2; ++round) {
    // Statement order is part of the algorithm. The first word of z depends on x alone, while each
    // later word also indexes the tables with bytes of the z word written just before it.
    z.w[0] = x.w[0] ^ S5[x[0xD]] ^ S6[x[0xF]] ^ S7[x[0xC]] ^ S8[x[0xE]] ^ S7[x[0x8]];
    z.w[1] = x.w[2] ^ S5[z[0x0]] ^ S6[z[0x2]] ^ S7[z[0x1]] ^ S8[z[0x3]] ^ S8[x[0xA]];
    z.w[2] = x.w[3] ^ S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S5[x[0x9]];
    z.w[3] = x.w[1] ^ S5[z[0xA]] ^ S6[z[0x9]] ^ S7[z[0xB]] ^ S8[z[0x8]] ^ S6[x[0xB]];
    // Each pass writes eight subkeys, four from z and then four from x, so the two passes fill
    // k[0..7] and k[8..15].
    uint32_t* o = k + 8 * round;
    if (round == 0) {
      o[0] = S5[z[0x8]] ^ S6[z[0x9]] ^ S7[z[0x7]] ^ S8[z[0x6]] ^ S5[z[0x2]];
      o[1] = S5[z[0xA]] ^ S6[z[0xB]] ^ S7[z[0x5]] ^ S8[z[0x4]] ^ S6[z[0x6]];
      o[2] = S5[z[0xC]] ^ S6[z[0xD]] ^ S7[z[0x3]] ^ S8[z[0x2]] ^ S7[z[0x9]];
      o[3] = S5[z[0xE]] ^ S6[z[0xF]] ^ S7[z[0x1]] ^ S8[z[0x0]] ^ S8[z[0xC]];
    } else {
      // The second pass picks other byte positions than the first, which is why the two sets of
      // formulas can't be folded into one loop body.
      o[0] = S5[z[0x3]] ^ S6[z[0x2]] ^ S7[z[0xC]] ^ S8[z[0xD]] ^ S5[z[0x9]];
      o[1] = S5[z[0x1]] ^ S6[z[0x0]] ^ S7[z[0xE]] ^ S8[z[0xF]] ^ S6[z[0xC]];
      o[2] = S5[z[0x7]] ^ S6[z[0x6]] ^ S7[z[0x8]] ^ S8[z[0x9]] ^ S7[z[0x2]];
      o[3] = S5[z[0x5]] ^ S6[z[0x4]] ^ S7[z[0xA]] ^ S8[z[0xB]] ^ S8[z[0x6]];
    }
    // x can be overwritten in place because this line reads only z, and the following lines read
    // only z and the x words already renewed. The new x feeds the next pass and, after the last
    // one, the next call.
    x.w[0] = z.w[2] ^ S5[z[0x5]] ^ S6[z[0x7]] ^ S7[z[0x4]] ^ S8[z[0x6]] ^ S7[z[0x0]];
    x.w[1] = z.w[0] ^ S5[x[0x0]] ^ S6[x[0x2]] ^ S7[x[0x1]] ^ S8[x[0x3]] ^ S8[z[0x2]];
    x.w[2] = z.w[1] ^ S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S5[z[0x1]];
    x.w[3] = z.w[3] ^ S5[x[0xA]] ^ S6[x[0x9]] ^ S7[x[0xB]] ^ S8[x[0x8]] ^ S6[z[0x3]];
    if (round == 0) {
      o[4] = S5[x[0x3]] ^ S6[x[0x2]] ^ S7[x[0xC]] ^ S8[x[0xD]] ^ S5[x[0x8]];
      o[5] = S5[x[0x1]] ^ S6[x[0x0]] ^ S7[x[0xE]] ^ S8[x[0xF]] ^ S6[x[0xD]];
      o[6] = S5[x[0x7]] ^ S6[x[0x6]] ^ S7[x[0x8]] ^ S8[x[0x9]] ^ S7[x[0x3]];
      o[7] = S5[x[0x5]] ^ S6[x[0x4]] ^ S7[x[0xA]] ^ S8[x[0xB]] ^ S8[x[0x7]];
    } else {
      o[4] = S5[x[0x8]] ^ S6[x[0x9]] ^ S7[x[0x7]] ^ S8[x[0x6]] ^ S5[x[0x3]];
      o[5] = S5[x[0xA]] ^ S6[x[0xB]] ^ S7[x[0x5]] ^ S8[x[0x4]] ^ S6[x[0x7]];
      o[6] = S5[x[0xC]] ^ S6[x[0xD]] ^ S7[x[0x3]] ^ S8[x[0x2]] ^ S7[x[0x8]];
      o[7] = S5[x[0xE]] ^ S6[x[0xF]] ^ S7[x[0x1]] ^ S8[x[0x0]] ^ S8[x[0xD]];
    }
  }
  Wipe(&z, sizeof z);
}

// The function depends on the round number alone, so decryption must pass the same i that
// encryption used with that subkey. With i counted from 0, round 15 uses F1 again.
inline uint32_t CastRound(int i, uint32_t d, uint32_t km, unsigned kr) {
  switch (i % 3) {
    case 0: return F1(d, km, kr);
    case 1: return F2(d, km, kr);
    default: return F3(d, km, kr);
  }
}

}  // namespace

void Cast128Schedule(Cast128Key& k, const uint8_t key[16]) {
  Reg16 x;
  for (int i = 0; i < 4; ++i) x.w[i] = LoadBE32(key + 4 * i);
  uint32_t sub[32];
  // The order of the two calls is fixed: the second continues from the x that the first leaves
  // behind. The first sixteen words become masking keys and the next sixteen rotation keys.
  CastHalf(x, sub);
  CastHalf(x, sub + 16);
  for (int i = 0; i < 16; ++i) {
    k.km[i] = sub[i];
    // A rotation of a 32-bit word needs only the low five bits, 0 to 31, so the rest of the subkey
    // word is dropped.
    k.kr[i] = uint8_t(sub[16 + i] & 31);
  }
  Wipe(sub, sizeof sub);
  Wipe(&x, sizeof x);
}
void Cast128Encrypt(const Cast128Key& k, uint8_t* b) {
  uint32_t l = LoadBE32(b), r = LoadBE32(b + 4);
  for (int i = 0; i < 16; ++i) {
    // Feistel step: only one half changes, by xor with a function of the other. The step can
    // therefore be undone without inverting the round function.
    uint32_t nl = r, nr = l ^ CastRound(i, r, k.km[i], k.kr[i]);
    l = nl;
    r = nr;
  }
  // The halves are stored crossed over. This cancels the swap of the last round and lets
  // decryption run the same loop with the subkeys reversed.
  StoreBE32(b, r);
  StoreBE32(b + 4, l);
}
void Cast128Decrypt(const Cast128Key& k, uint8_t* b) {
  uint32_t l = LoadBE32(b), r = LoadBE32(b + 4);
  for (int i = 15; i >= 0; --i) {
    uint32_t nl = r, nr = l ^ CastRound(i, r, k.km[i], k.kr[i]);
    l = nl;
    r = nr;
  }
  StoreBE32(b, r);
  StoreBE32(b + 4, l);
}

// ---- CAST-256 -----------------------------------------------------------------

void Cast256Schedule(Cast256Key& k, const uint8_t key[32]) {
  uint32_t x[8];  // A..H
  for (int i = 0; i < 8; ++i) x[i] = LoadLE32(key + 4 * i);
  uint32_t cm = 0x5A827999;
  unsigned cr = 19;
  // Each of the 24 passes uses eight fresh mask and rotation constants, which run on across passes
  // and don't depend on the key. The rotations start 19, 4, 21, 6, because 19 + 17 = 36 is reduced
  // to 4.
  for (int i = 0; i < 24; ++i) {
    uint32_t tm[8];
    unsigned tr[8];
    for (int j = 0; j < 8; ++j) {
      tm[j] = cm;
      cm += 0x6ED9EBA1;
      tr[j] = cr;
      cr = (cr + 17) & 31;
    }
    uint32_t &A = x[0], &B = x[1], &C = x[2], &D = x[3], &E = x[4], &F = x[5], &G = x[6], &H = x[7];
    // Each word is changed using its neighbour as just updated, from G down to A and round to H,
    // so these eight lines must not be reordered.
    G ^= F1(H, tm[0], tr[0]);
    F ^= F2(G, tm[1], tr[1]);
    E ^= F3(F, tm[2], tr[2]);
    D ^= F1(E, tm[3], tr[3]);
    C ^= F2(D, tm[4], tr[4]);
    B ^= F3(C, tm[5], tr[5]);
    A ^= F1(B, tm[6], tr[6]);
    H ^= F2(A, tm[7], tr[7]);
    // Round keys are taken only after every second pass. Passes 1, 3, up to 23 give q = 0 to 11,
    // filling four entries each and so all 48.
    if (i & 1) {
      int q = i / 2;
      k.kr[4 * q + 0] = uint8_t(A & 31);
      k.kr[4 * q + 1] = uint8_t(C & 31);
      k.kr[4 * q + 2] = uint8_t(E & 31);
      k.kr[4 * q + 3] = uint8_t(G & 31);
      k.km[4 * q + 0] = H;
      k.km[4 * q + 1] = F;
      k.km[4 * q + 2] = D;
      k.km[4 * q + 3] = B;
    }
  }
  Wipe(x, sizeof x);
}

namespace {
inline void Q(const Cast256Key& k, int i, uint32_t* w) {
  const uint32_t* km = k.km + 4 * i;
  const uint8_t* kr = k.kr + 4 * i;
  w[2] ^= F1(w[3], km[0], kr[0]);
  w[1] ^= F2(w[2], km[1], kr[1]);
  w[0] ^= F3(w[1], km[2], kr[2]);
  w[3] ^= F1(w[0], km[3], kr[3]);
}
// Exact inverse of Q for the same i: the same four xors in reverse order, each reading the word
// value that Q read.
inline void QBar(const Cast256Key& k, int i, uint32_t* w) {
  const uint32_t* km = k.km + 4 * i;
  const uint8_t* kr = k.kr + 4 * i;
  w[3] ^= F1(w[0], km[3], kr[3]);
  w[0] ^= F3(w[1], km[2], kr[2]);
  w[1] ^= F2(w[2], km[1], kr[1]);
  w[2] ^= F1(w[3], km[0], kr[0]);
}
}  // namespace

void Cast256Encrypt(const Cast256Key& k, uint8_t* b) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = LoadLE32(b + 4 * i);
  for (int i = 0; i < 6; ++i) Q(k, i, w);
  for (int i = 6; i < 12; ++i) QBar(k, i, w);
  for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, w[i]);
}
void Cast256Decrypt(const Cast256Key& k, uint8_t* b) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = LoadLE32(b + 4 * i);
  // Decryption takes the key groups backwards and swaps the roles: Q undoes the QBar rounds 11 to
  // 6, then QBar undoes the Q rounds 5 to 0.
  for (int i = 11; i >= 6; --i) Q(k, i, w);
  for (int i = 5; i >= 0; --i) QBar(k, i, w);
  for (int i = 0; i < 4; ++i) StoreLE32(b + 4 * i, w[i]);
}

}  // namespace vcrypt::detail
