// Block ciphers of the catalogue except DES. Each follows its published
// description; the deviations (byte order, own tables) are part of the
// stored format.
#include <utility>

#include "cipher_impl.h"

namespace vcrypt::detail {

// Expands keys and transforms data in place for a set of ciphers, from a custom 32-round one to
// Blowfish, IDEA, RC5, RC4, RC6, RC2 and Skipjack. A Schedule function fills the caller's key
// structure, which the block functions then only read; Skipjack uses its key bytes directly. Block
// functions load little-endian words, run the rounds and store the result over the input, and
// decryption undoes the steps in reverse order. RC4 differs in that its state advances with the
// data, so calls must follow the order of the stream.
void Wipe(void* p, size_t n) {
  // Stores through a volatile pointer must be carried out, so the compiler can't drop them for a
  // buffer that is about to go out of scope.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// ---- type 1: own cipher --------------------------------------------------

namespace {
// Replaces each of the eight nibbles through its own table and puts it back at the same position;
// p = 2, for instance, covers bits 8 to 11.
uint32_t OwnSubst(uint32_t x, unsigned set) {
  uint32_t r = 0;
  for (unsigned p = 0; p < 8; ++p) r |= uint32_t(kOwnSubst[set][p][(x >> (4 * p)) & 15]) << (4 * p);
  return r;
}
void OwnRounds(const OwnKey& k, uint8_t* b, uint32_t counter, bool decrypt) {
  // Only the low three bits of the counter matter: 10 selects set 2. Decryption needs a counter
  // that selects the same set as encryption did.
  unsigned set = counter & 7;
  uint32_t a = LoadLE32(b), c = LoadLE32(b + 4);
  for (int i = 0; i < 32; ++i) {
    // Running the same rounds with the subkeys reversed is all that decryption needs.
    uint32_t key = k.rk[decrypt ? 31 - i : i];
    uint32_t na = c, nc = a ^ Rotl32(OwnSubst(c + key, set), 11);
    a = na;
    c = nc;
  }
  // The halves are stored crossed, which cancels the exchange of the last round. Without this the
  // same loop could not undo itself.
  StoreLE32(b, c);
  StoreLE32(b + 4, a);
}
}  // namespace

void OwnSchedule(OwnKey& k, const uint8_t key[32]) {
  uint32_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = LoadLE32(key + 4 * i);
  // Rounds 0 to 23 go through the key words three times in order, and the last eight take them
  // backwards: rk[8] is w[0], rk[24] is w[7] and rk[31] is w[0].
  for (int i = 0; i < 24; ++i) k.rk[i] = w[i % 8];
  for (int i = 0; i < 8; ++i) k.rk[24 + i] = w[7 - i];
  Wipe(w, sizeof w);
}
void OwnEncrypt(const OwnKey& k, uint8_t* b, uint32_t counter) { OwnRounds(k, b, counter, false); }
void OwnDecrypt(const OwnKey& k, uint8_t* b, uint32_t counter) { OwnRounds(k, b, counter, true); }

// ---- type 4: modified Blowfish ------------------------------------------

namespace {
// Start value of the schedule's running block; part of the stored format.
constexpr uint32_t kBlowfishStart = 0x6A09E667;

// Additions wrap modulo 2^32 and don't commute with the XOR between them, so the grouping must
// stay as written.
inline uint32_t BfF(const BlowfishKey& k, uint32_t x) {
  return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 255]) ^ k.s[2][(x >> 8) & 255]) + k.s[3][x & 255];
}
// Sixteen rounds, two per pass. The halves trade roles instead of places, so the result comes back
// without the final exchange of published Blowfish.
void BfEncryptWords(const BlowfishKey& k, uint32_t& l, uint32_t& r) {
  l ^= k.p[0];
  for (int j = 1; j <= 15; j += 2) {
    r ^= BfF(k, l) ^ k.p[j];
    l ^= BfF(k, r) ^ k.p[j + 1];
  }
  r ^= k.p[17];
}
// Applies the same XORs from the last to the first. Each one cancels itself because the half that
// feeds BfF is unchanged at that point.
void BfDecryptWords(const BlowfishKey& k, uint32_t& l, uint32_t& r) {
  r ^= k.p[17];
  for (int j = 15; j >= 1; j -= 2) {
    l ^= BfF(k, r) ^ k.p[j + 1];
    r ^= BfF(k, l) ^ k.p[j];
  }
  l ^= k.p[0];
}
}  // namespace

void BlowfishSchedule(BlowfishKey& k, const uint8_t key[16]) { BlowfishSetup(k, key, false); }

// Builds either variant. With published set, the tables are used as they are, the running block
// starts at zero and the halves are exchanged after each encryption; otherwise table words are
// byte-reversed and the block starts at kBlowfishStart.
void BlowfishSetup(BlowfishKey& k, const uint8_t key[16], bool published) {
  auto init = [published](uint32_t w) { return published ? w : __builtin_bswap32(w); };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 256; ++j) k.s[i][j] = init(kBlowfishS[i * 256 + j]);
  // The key position carries over from word to word. The 18 words take 72 bytes, so the key
  // repeats four and a half times and p[17] gets key[4] to key[7].
  unsigned kp = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t d = 0;
    for (int n = 0; n < 4; ++n) {
      d = (d << 8) | key[kp];
      kp = (kp + 1) % 16;
    }
    k.p[i] = init(kBlowfishP[i]) ^ d;
  }
  uint32_t l = published ? 0 : kBlowfishStart, r = l;
  for (int j = 0; j < 9; ++j) {
    // Each encryption already uses the entries replaced before it, and l and r carry on into the
    // S-box loop. The order of filling is therefore part of the result.
    BfEncryptWords(k, l, r);
    if (published) std::swap(l, r);  // published Blowfish exchanges the halves
    k.p[2 * j] = l;
    k.p[2 * j + 1] = r;
  }
  // Treats the four tables as one run of 1024 words filled in pairs; j = 128 writes the first two
  // entries of s[1].
  uint32_t* s = &k.s[0][0];
  for (int j = 0; j < 512; ++j) {
    BfEncryptWords(k, l, r);
    if (published) std::swap(l, r);
    s[2 * j] = l;
    s[2 * j + 1] = r;
  }
}
// Returns the halves unexchanged even for a key set up with published.
void BlowfishWords(const BlowfishKey& k, uint32_t& l, uint32_t& r, bool decrypt) {
  if (decrypt)
    BfDecryptWords(k, l, r);
  else
    BfEncryptWords(k, l, r);
}

void BlowfishEncrypt(const BlowfishKey& k, uint8_t* b) {
  uint32_t l = LoadLE32(b), r = LoadLE32(b + 4);
  BfEncryptWords(k, l, r);
  StoreLE32(b, l);
  StoreLE32(b + 4, r);
}
void BlowfishDecrypt(const BlowfishKey& k, uint8_t* b) {
  uint32_t l = LoadLE32(b), r = LoadLE32(b + 4);
  BfDecryptWords(k, l, r);
  StoreLE32(b, l);
  StoreLE32(b + 4, r);
}

// ---- type 5: IDEA ----------------------------------------------------------

namespace {
// Multiplies modulo 65537, with 0 standing for 65536. As 65536 is -1 there, a zero operand gives
// the negated other one, which is 1 - b in 16 bits.
inline uint16_t IdeaMul(uint16_t a, uint16_t b) {
  if (a == 0) return uint16_t(1 - b);
  if (b == 0) return uint16_t(1 - a);
  uint32_t p = uint32_t(a) * b;
  uint16_t lo = uint16_t(p), hi = uint16_t(p >> 16);
  // Since 65536 is -1, the product reduces to lo - hi, plus 1 after a borrow. 300 * 300 = 90000
  // has hi 1 and lo 24464, giving 24463; 256 * 256 has hi 1 and lo 0, giving 0, which stands for
  // 65536.
  return uint16_t(lo - hi + (lo < hi ? 1 : 0));
}
uint16_t IdeaInv(uint16_t x) {
  if (x <= 1) return x;  // 0 stands for 65536, its own inverse
  // Extended Euclid on (65537, x): s0 * x = 1 mod 65537 at the end.
  int32_t a = 65537, b = x, s0 = 0, s1 = 1;
  while (b != 0) {
    int32_t q = a / b, r = a % b;
    a = b;
    b = r;
    int32_t s2 = s0 - q * s1;
    s0 = s1;
    s1 = s2;
  }
  // The coefficient can be negative. For x = 2 the loop ends with s0 = -32768, which becomes
  // 32769, and 2 * 32769 = 65538 is 1 modulo 65537.
  int32_t inv = s0 % 65537;
  if (inv < 0) inv += 65537;
  return uint16_t(inv);
}
}  // namespace

void IdeaSchedule(IdeaKey& k, const uint8_t key[16]) {
  // 128-bit key, word 0 (fitted bytes 0 and 1, low byte first) most significant.
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 4; ++i) hi = (hi << 16) | (uint16_t(key[2 * i]) | uint16_t(key[2 * i + 1]) << 8);
  for (int i = 4; i < 8; ++i) lo = (lo << 16) | (uint16_t(key[2 * i]) | uint16_t(key[2 * i + 1]) << 8);
  // Each pass takes eight subkeys and then rotates the 128-bit key left by 25 bits. Six full
  // passes and half of a seventh give the 52.
  for (int n = 0; n < 52;) {
    for (int i = 0; i < 8 && n < 52; ++i, ++n) k.ek[n] = uint16_t(i < 4 ? hi >> (48 - 16 * i) : lo >> (48 - 16 * (i - 4)));
    uint64_t nhi = (hi << 25) | (lo >> 39), nlo = (lo << 25) | (hi >> 39);
    hi = nhi;
    lo = nlo;
  }
  const uint16_t* e = k.ek;
  uint16_t* d = k.dk;
  // Decryption subkeys are the encryption ones in reverse group order: multiplicative inverses for
  // the outer two, negatives modulo 65536 for the middle two.
  d[0] = IdeaInv(e[48]);
  d[1] = uint16_t(-e[49]);
  d[2] = uint16_t(-e[50]);
  d[3] = IdeaInv(e[51]);
  d[4] = e[46];
  d[5] = e[47];
  // The middle two also change places here, because each round crosses the middle words: for r =
  // 1, d[7] comes from e[44] and d[8] from e[43]. The first and last groups keep their order. The
  // last two of a group are copied, as the step they key undoes itself.
  for (int r = 1; r < 8; ++r) {
    int base = 48 - 6 * r;
    d[6 * r] = IdeaInv(e[base]);
    d[6 * r + 1] = uint16_t(-e[base + 2]);
    d[6 * r + 2] = uint16_t(-e[base + 1]);
    d[6 * r + 3] = IdeaInv(e[base + 3]);
    d[6 * r + 4] = e[base - 2];
    d[6 * r + 5] = e[base - 1];
  }
  d[48] = IdeaInv(e[0]);
  d[49] = uint16_t(-e[1]);
  d[50] = uint16_t(-e[2]);
  d[51] = IdeaInv(e[3]);
}

// One routine for both directions: ek as z encrypts, dk decrypts.
void IdeaCrypt(const uint16_t* z, uint8_t* b) {
  uint16_t x1 = uint16_t(b[0] | b[1] << 8), x2 = uint16_t(b[2] | b[3] << 8);
  uint16_t x3 = uint16_t(b[4] | b[5] << 8), x4 = uint16_t(b[6] | b[7] << 8);
  for (int r = 0; r < 8; ++r, z += 6) {
    x1 = IdeaMul(x1, z[0]);
    x2 = uint16_t(x2 + z[1]);
    x3 = uint16_t(x3 + z[2]);
    x4 = IdeaMul(x4, z[3]);
    // t1 and t2 depend only on x1 ^ x3 and x2 ^ x4. Both words of a pair are then XORed with the
    // same value, so these inputs survive and a second pass with the same subkeys cancels the
    // first.
    uint16_t t1 = IdeaMul(uint16_t(x1 ^ x3), z[4]);
    uint16_t t2 = IdeaMul(uint16_t((x2 ^ x4) + t1), z[5]);
    t1 = uint16_t(t1 + t2);
    x1 ^= t2;
    x4 ^= t1;
    uint16_t n2 = uint16_t(x3 ^ t2), n3 = uint16_t(x2 ^ t1);
    x2 = n2;
    x3 = n3;
  }
  // Takes x3 before x2 to undo the crossing of the last round.
  uint16_t y1 = IdeaMul(x1, z[0]), y2 = uint16_t(x3 + z[1]), y3 = uint16_t(x2 + z[2]), y4 = IdeaMul(x4, z[3]);
  b[0] = uint8_t(y1);
  b[1] = uint8_t(y1 >> 8);
  b[2] = uint8_t(y2);
  b[3] = uint8_t(y2 >> 8);
  b[4] = uint8_t(y3);
  b[5] = uint8_t(y3 >> 8);
  b[6] = uint8_t(y4);
  b[7] = uint8_t(y4 >> 8);
}

// ---- type 7: RC5-32/12/16 -----------------------------------------------

namespace {
constexpr uint32_t kP32 = 0xB7E15163, kQ32 = 0x9E3779B9;
}

void Rc5Schedule(Rc5Key& k, const uint8_t key[16]) {
  uint32_t l[4];
  for (int i = 0; i < 4; ++i) l[i] = LoadLE32(key + 4 * i);
  k.s[0] = kP32;
  for (int i = 1; i < 26; ++i) k.s[i] = k.s[i - 1] + kQ32;
  uint32_t a = 0, b = 0;
  // 78 steps are three passes over the 26 subkeys, while the four key words come round more often.
  for (int n = 0, i = 0, j = 0; n < 78; ++n) {
    a = k.s[i] = Rotl32(k.s[i] + a + b, 3);
    // Uses the new a. The rotation count is a full 32-bit sum, so Rotl32 has to take it modulo 32.
    b = l[j] = Rotl32(l[j] + a + b, a + b);
    i = (i + 1) % 26;
    j = (j + 1) % 4;
  }
  Wipe(l, sizeof l);
}
void Rc5Encrypt(const Rc5Key& k, uint8_t* blk) {
  uint32_t a = LoadLE32(blk) + k.s[0], b = LoadLE32(blk + 4) + k.s[1];
  for (int i = 1; i <= 12; ++i) {
    a = Rotl32(a ^ b, b) + k.s[2 * i];
    // Depends on the a just computed, which is why decryption must recover b first.
    b = Rotl32(b ^ a, a) + k.s[2 * i + 1];
  }
  StoreLE32(blk, a);
  StoreLE32(blk + 4, b);
}
void Rc5Decrypt(const Rc5Key& k, uint8_t* blk) {
  uint32_t a = LoadLE32(blk), b = LoadLE32(blk + 4);
  for (int i = 12; i >= 1; --i) {
    b = Rotr32(b - k.s[2 * i + 1], a) ^ a;
    a = Rotr32(a - k.s[2 * i], b) ^ b;
  }
  StoreLE32(blk, a - k.s[0]);
  StoreLE32(blk + 4, b - k.s[1]);
}

// ---- type 8: RC4 -------------------------------------------------------------

void Rc4Schedule(Rc4State& st, const uint8_t key[16]) {
  for (int i = 0; i < 256; ++i) st.s[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The table is only ever changed by swaps, so it stays a permutation of 0 to 255.
    j = uint8_t(j + st.s[i] + key[i % 16]);
    uint8_t t = st.s[i];
    st.s[i] = st.s[j];
    st.s[j] = t;
  }
  st.i = st.j = 0;
}
// Encrypts and decrypts alike, as it XORs a keystream onto the data. The position is saved at the
// end, so 10 bytes and then 6 give the same as 16 at once; decryption must start from the same
// state as encryption did.
void Rc4Crypt(Rc4State& st, uint8_t* buf, size_t len) {
  uint8_t i = st.i, j = st.j;
  for (size_t n = 0; n < len; ++n) {
    i = uint8_t(i + 1);
    j = uint8_t(j + st.s[i]);
    uint8_t t = st.s[i];
    st.s[i] = st.s[j];
    st.s[j] = t;
    buf[n] ^= st.s[uint8_t(st.s[i] + st.s[j])];
  }
  st.i = i;
  st.j = j;
}

// ---- type 13: RC6-32/20 ------------------------------------------------------

void Rc6Schedule(Rc6Key& k, const uint8_t* key, uint32_t len) {
  uint8_t kb[256] = {};
  if (len > 256) len = 256;
  std::memcpy(kb, key, len);
  // Key length in words, rounded up: 17 bytes make 5. It is at least 1, which keeps the modulo
  // below defined.
  uint32_t c = len == 0 ? 1 : (len + 3) / 4;
  uint32_t l[64];
  for (int i = 0; i < 64; ++i) l[i] = LoadLE32(kb + 4 * i);
  k.s[0] = kP32;
  for (int i = 1; i < 44; ++i) k.s[i] = k.s[i - 1] + kQ32;
  // Three passes over the longer of the two arrays: 132 steps for up to 44 key words, 192 for the
  // maximum of 64.
  uint32_t a = 0, b = 0, steps = 3 * (c > 44 ? c : 44);
  for (uint32_t n = 0, i = 0, j = 0; n < steps; ++n) {
    a = k.s[i] = Rotl32(k.s[i] + a + b, 3);
    b = l[j] = Rotl32(l[j] + a + b, a + b);
    i = (i + 1) % 44;
    j = (j + 1) % c;
  }
  Wipe(l, sizeof l);
  Wipe(kb, sizeof kb);
}
void Rc6Encrypt(const Rc6Key& k, uint8_t* blk) {
  uint32_t a = LoadLE32(blk), b = LoadLE32(blk + 4), c = LoadLE32(blk + 8), d = LoadLE32(blk + 12);
  b += k.s[0];
  d += k.s[1];
  for (int i = 1; i <= 20; ++i) {
    uint32_t t = Rotl32(b * (2 * b + 1), 5), u = Rotl32(d * (2 * d + 1), 5);
    a = Rotl32(a ^ t, u) + k.s[2 * i];
    c = Rotl32(c ^ u, t) + k.s[2 * i + 1];
    // Moves each word one place along, so the pair that was just changed drives the next round.
    uint32_t na = b, nb = c, nc = d, nd = a;
    a = na;
    b = nb;
    c = nc;
    d = nd;
  }
  a += k.s[42];
  c += k.s[43];
  StoreLE32(blk, a);
  StoreLE32(blk + 4, b);
  StoreLE32(blk + 8, c);
  StoreLE32(blk + 12, d);
}
void Rc6Decrypt(const Rc6Key& k, uint8_t* blk) {
  uint32_t a = LoadLE32(blk), b = LoadLE32(blk + 4), c = LoadLE32(blk + 8), d = LoadLE32(blk + 12);
  c -= k.s[43];
  a -= k.s[42];
  for (int i = 20; i >= 1; --i) {
    // The move is taken back first. Then b and d hold what they held when t and u were formed, so
    // both can be computed again and removed.
    uint32_t na = d, nb = a, nc = b, nd = c;
    a = na;
    b = nb;
    c = nc;
    d = nd;
    uint32_t u = Rotl32(d * (2 * d + 1), 5), t = Rotl32(b * (2 * b + 1), 5);
    c = Rotr32(c - k.s[2 * i + 1], t) ^ u;
    a = Rotr32(a - k.s[2 * i], u) ^ t;
  }
  d -= k.s[1];
  b -= k.s[0];
  StoreLE32(blk, a);
  StoreLE32(blk + 4, b);
  StoreLE32(blk + 8, c);
  StoreLE32(blk + 12, d);
}

// ---- type 14: RC2 ------------------------------------------------------------

void Rc2Schedule(Rc2Key& k, const uint8_t* key, uint32_t len) {
  uint8_t l[128] = {};
  if (len > 128) len = 128;
  std::memcpy(l, key, len);
  if (len == 0) {
    len = 1;  // callers reject empty keys; never index before the buffer
  }
  // Every new byte depends on the one before it and the one len places back; with a 16-byte key,
  // l[16] comes from l[15] + l[0]. The sum wraps to 8 bits to index the table.
  for (uint32_t i = len; i < 128; ++i) l[i] = kRc2Pi[uint8_t(l[i - 1] + l[i - len])];
  // At this effective length the backward pass of the published schedule has no further bytes to
  // change.
  l[0] = kRc2Pi[l[0]];  // effective length 1024 bits: T8 = 128, TM = 255
  for (int i = 0; i < 64; ++i) k.k[i] = uint16_t(l[2 * i] | l[2 * i + 1] << 8);
  Wipe(l, sizeof l);
}

namespace {
inline uint16_t Rol16(uint16_t x, unsigned n) { return uint16_t((x << n) | (x >> (16 - n))); }
inline uint16_t Ror16(uint16_t x, unsigned n) { return uint16_t((x >> n) | (x << (16 - n))); }
const unsigned kRc2S[4] = {1, 2, 3, 5};
}  // namespace

void Rc2Encrypt(const Rc2Key& k, uint8_t* b) {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  int j = 0;
  auto mix = [&]() {
    for (int i = 0; i < 4; ++i) {
      // A bitwise choice: where the previous word has a 1 the bit comes from the word two back,
      // elsewhere from the one three back.
      r[i] = uint16_t(r[i] + k.k[j] + (r[(i + 3) & 3] & r[(i + 2) & 3]) + (~r[(i + 3) & 3] & r[(i + 1) & 3]));
      ++j;
      r[i] = Rol16(r[i], kRc2S[i]);
    }
  };
  auto mash = [&]() {
    // Picks a key word by the low six bits of the previous word and leaves j alone.
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(r[i] + k.k[r[(i + 3) & 3] & 63]);
  };
  // The 16 mixing rounds use four key words each, so j passes through all 64 exactly once; the
  // mashes fall after key words 20 and 44.
  for (int n = 0; n < 5; ++n) mix();
  mash();
  for (int n = 0; n < 6; ++n) mix();
  mash();
  for (int n = 0; n < 5; ++n) mix();
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(r[i]);
    b[2 * i + 1] = uint8_t(r[i] >> 8);
  }
}
void Rc2Decrypt(const Rc2Key& k, uint8_t* b) {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  int j = 63;
  auto rmix = [&]() {
    // Goes from the last word to the first, so that the other three words hold the values they had
    // when this one was mixed.
    for (int i = 3; i >= 0; --i) {
      r[i] = Ror16(r[i], kRc2S[i]);
      r[i] = uint16_t(r[i] - k.k[j] - (r[(i + 3) & 3] & r[(i + 2) & 3]) - (~r[(i + 3) & 3] & r[(i + 1) & 3]));
      --j;
    }
  };
  auto rmash = [&]() {
    for (int i = 3; i >= 0; --i) r[i] = uint16_t(r[i] - k.k[r[(i + 3) & 3] & 63]);
  };
  for (int n = 0; n < 5; ++n) rmix();
  rmash();
  for (int n = 0; n < 6; ++n) rmix();
  rmash();
  for (int n = 0; n < 5; ++n) rmix();
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(r[i]);
    b[2 * i + 1] = uint8_t(r[i] >> 8);
  }
}

// ---- type 10: Skipjack -------------------------------------------------------

namespace {
// A four-step byte Feistel network. Key bytes are taken cyclically from ten: step 0 uses 0 to 3,
// step 2 uses 8, 9, 0 and 1.
inline uint16_t SjG(const uint8_t* cv, unsigned step, uint16_t w) {
  uint8_t g1 = uint8_t(w >> 8), g2 = uint8_t(w);
  uint8_t g3 = kSkipjackF[g2 ^ cv[(4 * step) % 10]] ^ g1;
  uint8_t g4 = kSkipjackF[g3 ^ cv[(4 * step + 1) % 10]] ^ g2;
  uint8_t g5 = kSkipjackF[g4 ^ cv[(4 * step + 2) % 10]] ^ g3;
  uint8_t g6 = kSkipjackF[g5 ^ cv[(4 * step + 3) % 10]] ^ g4;
  return uint16_t(g5 << 8 | g6);
}
// Runs the same lookups with the key bytes in reverse order, so no inverse of the table is needed.
inline uint16_t SjGInv(const uint8_t* cv, unsigned step, uint16_t w) {
  uint8_t g5 = uint8_t(w >> 8), g6 = uint8_t(w);
  uint8_t g4 = kSkipjackF[g5 ^ cv[(4 * step + 3) % 10]] ^ g6;
  uint8_t g3 = kSkipjackF[g4 ^ cv[(4 * step + 2) % 10]] ^ g5;
  uint8_t g2 = kSkipjackF[g3 ^ cv[(4 * step + 1) % 10]] ^ g4;
  uint8_t g1 = kSkipjackF[g2 ^ cv[(4 * step) % 10]] ^ g3;
  return uint16_t(g1 << 8 | g2);
}
inline bool SjRuleA(unsigned step) { return (step / 8) % 2 == 0; }  // A x 8, B x 8, ...
}  // namespace

void SkipjackEncrypt(const SkipjackKey& k, uint8_t* b) {
  uint16_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  for (unsigned step = 0; step < 32; ++step) {
    uint16_t counter = uint16_t(step + 1);
    uint16_t g = SjG(k.key, step, w[0]);
    if (SjRuleA(step)) {
      uint16_t n1 = uint16_t(g ^ w[3] ^ counter);
      w[3] = w[2];
      w[2] = w[1];
      w[1] = g;
      w[0] = n1;
    } else {
      // Rule B mixes the counter and the old w[0] into w[1], while rule A mixes the counter and
      // G's output into w[3].
      uint16_t n3 = uint16_t(w[0] ^ w[1] ^ counter);
      uint16_t n1 = w[3];
      w[3] = w[2];
      w[2] = n3;
      w[1] = g;
      w[0] = n1;
    }
  }
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(w[i]);
    b[2 * i + 1] = uint8_t(w[i] >> 8);
  }
}
void SkipjackDecrypt(const SkipjackKey& k, uint8_t* b) {
  uint16_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  for (int s = 31; s >= 0; --s) {
    unsigned step = unsigned(s);
    uint16_t counter = uint16_t(step + 1);
    // Both rules leave G's output in w[1], so the old w[0] can be recovered before the rule is
    // known.
    uint16_t w1 = SjGInv(k.key, step, w[1]);
    if (SjRuleA(step)) {
      uint16_t w4 = uint16_t(w[0] ^ w[1] ^ counter);
      w[0] = w1;
      w[1] = w[2];
      w[2] = w[3];
      w[3] = w4;
    } else {
      // Needs the recovered w1, since encryption used w[0] as it was before G.
      uint16_t w2 = uint16_t(w1 ^ w[2] ^ counter);
      uint16_t w4 = w[0];
      w[0] = w1;
      w[1] = w2;
      w[2] = w[3];
      w[3] = w4;
    }
  }
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = uint8_t(w[i]);
    b[2 * i + 1] = uint8_t(w[i] >> 8);
  }
}

}  // namespace vcrypt::detail
