// Single-block ciphers of the toolkit and their key schedules (internal).
#pragma once

#include <cstdint>
#include <cstring>

namespace vcrypt::detail {

// Published tables (cipher_tables.cpp).
extern const uint32_t kCastS1[256], kCastS2[256], kCastS3[256], kCastS4[256];
extern const uint32_t kCastS5[256], kCastS6[256], kCastS7[256], kCastS8[256];
extern const uint32_t kBlowfishP[18];
extern const uint32_t kBlowfishS[1024];
extern const uint8_t kSkipjackF[256];
extern const uint8_t kTwofishQ0[256], kTwofishQ1[256];
extern const uint8_t kRc2Pi[256];
extern const uint8_t kOwnSubst[8][8][16];

inline uint32_t Rotl32(uint32_t x, unsigned n) {
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t Rotr32(uint32_t x, unsigned n) {
  n &= 31;
  return n ? (x >> n) | (x << (32 - n)) : x;
}
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[3] = uint8_t(v);
  p[2] = uint8_t(v >> 8);
  p[1] = uint8_t(v >> 16);
  p[0] = uint8_t(v >> 24);
}

// Overwrites memory in a way the optimiser may not drop.
void Wipe(void* p, size_t n);

// Type 1: own cipher of the GOST structure; set = block counter & 7.
struct OwnKey {
  uint32_t rk[32];
};
void OwnSchedule(OwnKey& k, const uint8_t key[32]);
void OwnEncrypt(const OwnKey& k, uint8_t* b, uint32_t counter);
void OwnDecrypt(const OwnKey& k, uint8_t* b, uint32_t counter);

// Type 2: DES.
struct DesKey {
  uint64_t sub[16];  // 48-bit round keys
};
void DesSchedule(DesKey& k, const uint8_t key[8]);
void DesEncrypt(const DesKey& k, uint8_t* b);
void DesDecrypt(const DesKey& k, uint8_t* b);

// Type 4: modified Blowfish.
struct BlowfishKey {
  uint32_t p[18];
  uint32_t s[4][256];
};
void BlowfishSchedule(BlowfishKey& k, const uint8_t key[16]);
// published = true: the published tables and a zero start, so that the rounds
// can be checked against published Blowfish.
void BlowfishSetup(BlowfishKey& k, const uint8_t key[16], bool published);
void BlowfishWords(const BlowfishKey& k, uint32_t& l, uint32_t& r, bool decrypt);
void BlowfishEncrypt(const BlowfishKey& k, uint8_t* b);
void BlowfishDecrypt(const BlowfishKey& k, uint8_t* b);

// Type 5: IDEA on LE 16-bit words.
struct IdeaKey {
  uint16_t ek[52];
  uint16_t dk[52];
};
void IdeaSchedule(IdeaKey& k, const uint8_t key[16]);
void IdeaCrypt(const uint16_t* sub, uint8_t* b);  // ek enciphers, dk deciphers

// Type 7: RC5-32/12/16.
struct Rc5Key {
  uint32_t s[26];
};
void Rc5Schedule(Rc5Key& k, const uint8_t key[16]);
void Rc5Encrypt(const Rc5Key& k, uint8_t* b);
void Rc5Decrypt(const Rc5Key& k, uint8_t* b);

// Type 8: RC4.
struct Rc4State {
  uint8_t s[256];
  uint8_t i, j;
};
void Rc4Schedule(Rc4State& st, const uint8_t key[16]);
void Rc4Crypt(Rc4State& st, uint8_t* buf, size_t len);

// Type 9: CAST-128, 128-bit key.
struct Cast128Key {
  uint32_t km[16];
  uint8_t kr[16];
};
void Cast128Schedule(Cast128Key& k, const uint8_t key[16]);
void Cast128Encrypt(const Cast128Key& k, uint8_t* b);
void Cast128Decrypt(const Cast128Key& k, uint8_t* b);

// Type 10: Skipjack, block words LE.
struct SkipjackKey {
  uint8_t key[10];
};
void SkipjackEncrypt(const SkipjackKey& k, uint8_t* b);
void SkipjackDecrypt(const SkipjackKey& k, uint8_t* b);

// Type 11: CAST-256 on LE words.
struct Cast256Key {
  uint32_t km[48];
  uint8_t kr[48];
};
void Cast256Schedule(Cast256Key& k, const uint8_t key[32]);
void Cast256Encrypt(const Cast256Key& k, uint8_t* b);
void Cast256Decrypt(const Cast256Key& k, uint8_t* b);

// Type 12: Twofish, always with a 256-bit key.
struct TwofishKey {
  uint32_t k[40];
  uint32_t s[4][256];
};
void TwofishSchedule(TwofishKey& k, const uint8_t key[32]);
void TwofishEncrypt(const TwofishKey& k, uint8_t* b);
void TwofishDecrypt(const TwofishKey& k, uint8_t* b);

// Type 13: RC6-32/20.
struct Rc6Key {
  uint32_t s[44];
};
void Rc6Schedule(Rc6Key& k, const uint8_t* key, uint32_t len);  // len 1..256
void Rc6Encrypt(const Rc6Key& k, uint8_t* b);
void Rc6Decrypt(const Rc6Key& k, uint8_t* b);

// Type 14: RC2 with 1024 effective bits.
struct Rc2Key {
  uint16_t k[64];
};
void Rc2Schedule(Rc2Key& k, const uint8_t* key, uint32_t len);  // len 1..128
void Rc2Encrypt(const Rc2Key& k, uint8_t* b);
void Rc2Decrypt(const Rc2Key& k, uint8_t* b);

}  // namespace vcrypt::detail

namespace vcrypt::detail {
// One generator step on a caller's state (W, H); returns the new W.
uint32_t RndStep(uint32_t& w, uint16_t& h);
// Key fitting: s key bytes to exactly d bytes (d <= 32), with a local generator.
void FitKey(const uint8_t* key, uint32_t s, uint8_t* out, uint32_t d);
// Reflected CRC-32 (0xEDB88320) register update, no inversions.
uint32_t Crc32Update(uint32_t reg, const uint8_t* p, size_t n);
}  // namespace vcrypt::detail
