// Cipher toolkit frame: key fitting, CBC passes with each type's tail rule,
// one-shot buffers and prepared keys.
#include <cmath>
#include <cstring>

#include "runlib/Storage.h"
#include "vcrypt_key.h"

namespace vcrypt {
namespace {

// Constants of the stored format: never change them.
constexpr uint8_t kTailPad[8] = {0x5C, 0x36, 0xA5, 0x0F, 0xE1, 0x78, 0x93, 0x4B};
constexpr uint32_t kBlowfishIvLow = 0x1D2B3C4E;   // bytes 0..3 of type 4's initial value
constexpr uint32_t kBlowfishIvHigh = 0x8F9A6B70;  // bytes 4..7
constexpr uint32_t kFitStart = 0x3C6EF372;        // CRC start of key fitting

}  // namespace

namespace detail {

// Maps a key of s bytes onto the d bytes a cipher wants. The result decides which stored data can
// be read back, so the float arithmetic and the fill order must stay as they are.
void FitKey(const uint8_t* key, uint32_t s, uint8_t* out, uint32_t d) {
  if (s > d) {
    float ratio = float(s) / float(d);
    for (uint32_t i = 0; i < d; ++i) {
      // Spreads the picks over the whole key: s = 20 and d = 8 give a ratio of 2.5 and the indexes
      // 0, 2, 5, 7, 10, 12, 15 and 17. The clamp below guards against rounding past the last byte.
      float f = float(i) * ratio;
      uint32_t idx = uint32_t(f);
      out[i] = key[idx < s - 1 ? idx : s - 1];
    }
    return;
  }
  std::memcpy(out, key, s);
  if (s == d) return;
  // A local generator, so that threads fitting keys never disturb each other
  // or the process-wide sequence.
  uint32_t w = Crc32Update(kFitStart, key, s);
  // The fill is seeded only from the key bytes and their count, so the same key gives the same
  // fitted key in every call.
  uint16_t h = uint16_t(s & 0xFFFF);
  for (uint32_t i = s; i < d; ++i) out[i] = uint8_t(RndStep(w, h));
}

// This and the other range tests depend on the order of the type constants; a new type must be
// placed with them in mind.
bool ValidType(uint32_t type) { return type >= ctOwn && type <= ctRC2; }
bool TypeUsesKey2(uint32_t type) { return type == ctDES2 || type == ctIDEA2; }
// A MAC is one chain through cv[0]. The two-key types need three chains and RC4 has no block
// chain, so they are left out.
bool IsMacType(uint32_t type) { return ValidType(type) && type != ctDES2 && type != ctIDEA2 && type != ctRC4; }

// Returns a record the caller must release with FreeKey, or null with the reason in status, which
// may itself be null. The keys are checked before anything is allocated, so the failure paths have
// nothing to free.
TKeyRecord* NewKey(uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2,
                   uint32_t* status) {
  auto fail = [&](uint32_t st) -> TKeyRecord* {
    if (status) *status = st;
    return nullptr;
  };
  if (!ValidType(type)) return fail(stUnsupported);
  // An empty key would otherwise become a fixed, built-in key.
  if (keyLen == 0 || key == nullptr) return fail(stEmptyKey);
  if (TypeUsesKey2(type) && (key2Len == 0 || key2 == nullptr)) return fail(stEmptyKey);
  TKeyRecord* rec = nullptr;
  Storage::Allocate(&rec, sizeof(TKeyRecord));
  // Also sets the chaining values to zero, which is where every block type but Blowfish starts.
  std::memset(rec, 0, sizeof *rec);
  rec->type = type;
  const uint8_t* k1 = static_cast<const uint8_t*>(key);
  const uint8_t* k2 = static_cast<const uint8_t*>(key2);
  uint8_t tmp[32];
  switch (type) {
    case ctOwn:
      FitKey(k1, keyLen, rec->fitted[0], 32);
      OwnSchedule(rec->own, rec->fitted[0]);
      // The own cipher needs a DES schedule too, because Tail masks its last bytes with DES.
      DesSchedule(rec->des[0], rec->fitted[0]);
      break;
    case ctDES:
      FitKey(k1, keyLen, rec->fitted[0], 8);
      DesSchedule(rec->des[0], rec->fitted[0]);
      break;
    case ctDES2:
      FitKey(k1, keyLen, rec->fitted[0], 8);
      FitKey(k2, key2Len, rec->fitted[1], 8);
      DesSchedule(rec->des[0], rec->fitted[0]);
      DesSchedule(rec->des[1], rec->fitted[1]);
      break;
    case ctBlowfish:
      FitKey(k1, keyLen, tmp, 16);
      BlowfishSchedule(rec->bf, tmp);
      // Blowfish alone starts its chain from a fixed nonzero value, written low byte first
      // whatever the machine's byte order.
      StoreLE32(rec->cv[0], kBlowfishIvLow);
      StoreLE32(rec->cv[0] + 4, kBlowfishIvHigh);
      break;
    case ctIDEA:
      FitKey(k1, keyLen, tmp, 16);
      IdeaSchedule(rec->idea[0], tmp);
      break;
    case ctIDEA2:
      FitKey(k1, keyLen, tmp, 16);
      IdeaSchedule(rec->idea[0], tmp);
      FitKey(k2, key2Len, tmp, 16);
      IdeaSchedule(rec->idea[1], tmp);
      break;
    case ctRC5:
      FitKey(k1, keyLen, tmp, 16);
      Rc5Schedule(rec->rc5, tmp);
      break;
    case ctRC4:
      FitKey(k1, keyLen, tmp, 16);
      Rc4Schedule(rec->rc4, tmp);
      break;
    case ctCAST128:
      FitKey(k1, keyLen, tmp, 16);
      Cast128Schedule(rec->cast128, tmp);
      break;
    case ctSkipjack:
      FitKey(k1, keyLen, rec->skipjack.key, 10);
      break;
    case ctCAST256:
      FitKey(k1, keyLen, tmp, 32);
      Cast256Schedule(rec->cast256, tmp);
      break;
    case ctTwofish:
      std::memset(tmp, 0, 32);
      // Twofish does not use FitKey: a 5-byte key is followed by 27 zeros and a 40-byte key is cut
      // to its first 32 bytes.
      std::memcpy(tmp, k1, keyLen < 32 ? keyLen : 32);
      TwofishSchedule(rec->twofish, tmp);
      break;
    case ctRC6:
      // RC6 and RC2 get the raw key and its true length, so their schedules deal with the length
      // themselves.
      Rc6Schedule(rec->rc6, k1, keyLen);
      break;
    case ctRC2:
      Rc2Schedule(rec->rc2, k1, keyLen);
      break;
  }
  Wipe(tmp, sizeof tmp);
  if (status) *status = stDone;
  return rec;
}

void FreeKey(TKeyRecord** rec) {
  if (!rec || !*rec) return;
  // The wipe has to come first, as the record holds key schedules and must not be touched once it
  // is freed.
  Wipe(*rec, sizeof(TKeyRecord));
  Storage::Free(rec);
}

namespace {

// Key index 0 or 1 (the second key of types 3 and 6); counter for type 1.
void EncBlock(const TKeyRecord& r, int ki, uint8_t* b, uint32_t counter) {
  // RC4 has no case here because Encipher and Decipher send it to Rc4Crypt. Only the own cipher
  // receives the counter.
  switch (r.type) {
    case ctOwn: OwnEncrypt(r.own, b, counter); break;
    case ctDES:
    case ctDES2: DesEncrypt(r.des[ki], b); break;
    case ctBlowfish: BlowfishEncrypt(r.bf, b); break;
    case ctIDEA:
    case ctIDEA2: IdeaCrypt(r.idea[ki].ek, b); break;
    case ctRC5: Rc5Encrypt(r.rc5, b); break;
    case ctCAST128: Cast128Encrypt(r.cast128, b); break;
    case ctSkipjack: SkipjackEncrypt(r.skipjack, b); break;
    case ctCAST256: Cast256Encrypt(r.cast256, b); break;
    case ctTwofish: TwofishEncrypt(r.twofish, b); break;
    case ctRC6: Rc6Encrypt(r.rc6, b); break;
    case ctRC2: Rc2Encrypt(r.rc2, b); break;
  }
}
void DecBlock(const TKeyRecord& r, int ki, uint8_t* b, uint32_t counter) {
  switch (r.type) {
    case ctOwn: OwnDecrypt(r.own, b, counter); break;
    case ctDES:
    case ctDES2: DesDecrypt(r.des[ki], b); break;
    case ctBlowfish: BlowfishDecrypt(r.bf, b); break;
    case ctIDEA:
    // IDEA runs the same routine both ways; the dk subkeys in place of ek make it decipher.
    case ctIDEA2: IdeaCrypt(r.idea[ki].dk, b); break;
    case ctRC5: Rc5Decrypt(r.rc5, b); break;
    case ctCAST128: Cast128Decrypt(r.cast128, b); break;
    case ctSkipjack: SkipjackDecrypt(r.skipjack, b); break;
    case ctCAST256: Cast256Decrypt(r.cast256, b); break;
    case ctTwofish: TwofishDecrypt(r.twofish, b); break;
    case ctRC6: Rc6Decrypt(r.rc6, b); break;
    case ctRC2: Rc2Decrypt(r.rc2, b); break;
  }
}

bool FeedbackTail(uint32_t type) { return type >= ctCAST256 && type <= ctRC2; }

// Tail of n bytes (1 <= n < B) with the chaining value cv; cv is not changed.
void Tail(const TKeyRecord& r, int ki, uint8_t* tail, uint32_t n, const uint8_t* cv, bool enciphering) {
  const uint32_t bs = BlockSize(r.type);
  if (FeedbackTail(r.type)) {
    uint8_t reg[16], k[16];
    std::memcpy(reg, cv, bs);
    // Cipher feedback, one byte at a time: the first byte of the enciphered register masks one
    // data byte, then the register moves left by one. EncBlock serves both directions.
    for (uint32_t i = 0; i < n; ++i) {
      std::memcpy(k, reg, bs);
      EncBlock(r, ki, k, 1);
      uint8_t x = tail[i];
      uint8_t y = uint8_t(x ^ k[0]);
      tail[i] = y;
      std::memmove(reg, reg + 1, bs - 1);
      // The cipher byte goes into the register, which is the output when enciphering and the input
      // when deciphering, so both sides build the same register.
      reg[bs - 1] = enciphering ? y : x;
    }
    Wipe(k, sizeof k);
    Wipe(reg, sizeof reg);
    return;
  }
  uint8_t t[8];
  std::memcpy(t, kTailPad, 8);
  // Builds the block to be enciphered from pad and chaining value. For n = 3 the shift puts pad
  // bytes 3, 4 and 5 in front, and the next loop fills positions 3 to 7 from cv.
  for (uint32_t i = 0; i + n <= 7; ++i) t[i] = t[n + i];
  for (uint32_t i = n; i < 8; ++i) t[i] = cv[i];
  if (r.type == ctOwn)
    DesEncrypt(r.des[0], t);
  else
    EncBlock(r, ki, t, 1);
  // The mask does not depend on the tail bytes, so the same XOR enciphers and deciphers.
  for (uint32_t i = 0; i < n; ++i) tail[i] ^= t[i];
  Wipe(t, sizeof t);
}

// CBC in place, leaving the last cipher block in cv so that a later call continues the chain. The
// block counter runs down to 1, so three blocks get 3, 2, 1. It restarts with each call and a tail
// does not move cv, so data must be deciphered in the same pieces it was enciphered in.
void EncPass(const TKeyRecord& r, int ki, uint8_t* buf, uint32_t len, uint8_t* cv) {
  const uint32_t bs = BlockSize(r.type);
  uint32_t blocks = len / bs;
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t* b = buf + size_t(i) * bs;
    for (uint32_t k = 0; k < bs; ++k) b[k] ^= cv[k];
    EncBlock(r, ki, b, blocks - i);
    std::memcpy(cv, b, bs);
  }
  if (len % bs) Tail(r, ki, buf + size_t(blocks) * bs, len % bs, cv, true);
}

void DecPass(const TKeyRecord& r, int ki, uint8_t* buf, uint32_t len, uint8_t* cv) {
  const uint32_t bs = BlockSize(r.type);
  uint32_t blocks = len / bs;
  uint8_t c[16];
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t* b = buf + size_t(i) * bs;
    // The block is deciphered in place, so its cipher text is saved first; it is the chaining
    // value for the next block.
    std::memcpy(c, b, bs);
    DecBlock(r, ki, b, blocks - i);
    for (uint32_t k = 0; k < bs; ++k) b[k] ^= cv[k];
    std::memcpy(cv, c, bs);
  }
  if (len % bs) Tail(r, ki, buf + size_t(blocks) * bs, len % bs, cv, false);
}

}  // namespace

void Encipher(TKeyRecord& r, uint8_t* buf, uint32_t len) {
  if (!len) return;
  switch (r.type) {
    case ctRC4: Rc4Crypt(r.rc4, buf, len); break;
    case ctDES2:
    case ctIDEA2:
      // Encipher, decipher, encipher with keys 0, 1, 0. Each pass covers the whole buffer and has
      // its own chaining value, so all three chains can continue in the next call.
      EncPass(r, 0, buf, len, r.cv[0]);
      DecPass(r, 1, buf, len, r.cv[1]);
      EncPass(r, 0, buf, len, r.cv[2]);
      break;
    default: EncPass(r, 0, buf, len, r.cv[0]); break;
  }
}

void Decipher(TKeyRecord& r, uint8_t* buf, uint32_t len) {
  if (!len) return;
  switch (r.type) {
    case ctRC4: Rc4Crypt(r.rc4, buf, len); break;
    case ctDES2:
    case ctIDEA2:
      // Undoes the three passes last to first, each with the chaining value its counterpart used
      // in Encipher.
      DecPass(r, 0, buf, len, r.cv[2]);
      EncPass(r, 1, buf, len, r.cv[1]);
      DecPass(r, 0, buf, len, r.cv[0]);
      break;
    default: DecPass(r, 0, buf, len, r.cv[0]); break;
  }
}

// CBC without output: data is folded into cv[0] and left unchanged. Splitting the data elsewhere
// than before can change the result, since a partial block is folded in at the end of each call
// and the counter restarts.
void MacFeed(TKeyRecord& r, const uint8_t* data, uint32_t len) {
  const uint32_t bs = BlockSize(r.type);
  uint8_t* cv = r.cv[0];
  uint32_t blocks = len / bs;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint8_t* b = data + size_t(i) * bs;
    for (uint32_t k = 0; k < bs; ++k) cv[k] ^= b[k];
    EncBlock(r, 0, cv, blocks - i);
  }
  uint32_t n = len % bs;
  if (!n) return;
  const uint8_t* tail = data + size_t(blocks) * bs;
  // With 8-byte blocks a short tail is repeated to fill the block: 3 bytes a, b, c go in as a b c
  // a b c a b. With 16-byte blocks it touches only its first n positions.
  if (bs == 8)
    for (uint32_t k = 0; k < 8; ++k) cv[k] ^= tail[k % n];
  else
    for (uint32_t k = 0; k < n; ++k) cv[k] ^= tail[k];
}

uint32_t MacValue(const TKeyRecord& r) { return LoadLE32(r.cv[0]); }

}  // namespace detail

// Gives 0 for an unknown type, and callers divide by the result, so check the type first. RC4's
// size of 1 means it never has a tail.
uint32_t BlockSize(uint32_t type) {
  if (!detail::ValidType(type)) return 0;
  if (type == ctRC4) return 1;
  return (type >= ctCAST256 && type <= ctRC6) ? 16 : 8;
}

namespace {
uint32_t OneShot(bool encipher, uint32_t type, void* buf, uint32_t len, uint32_t keyLen, const void* key,
                 uint32_t key2Len, const void* key2) {
  if (!buf) return stNull;
  uint32_t st = stDone;
  // A new record for each call means each buffer starts from the initial chaining value. The key
  // is checked even when len is 0.
  TKeyRecord* rec = detail::NewKey(type, keyLen, key, key2Len, key2, &st);
  if (!rec) return st;
  if (encipher)
    detail::Encipher(*rec, static_cast<uint8_t*>(buf), len);
  else
    detail::Decipher(*rec, static_cast<uint8_t*>(buf), len);
  detail::FreeKey(&rec);  // the schedule is wiped as DoneKey does
  return stDone;
}
}  // namespace

uint32_t CBuffer(uint32_t type, void* buf, uint32_t len, uint32_t keyLen, const void* key, uint32_t key2Len,
                 const void* key2) {
  return OneShot(true, type, buf, len, keyLen, key, key2Len, key2);
}
uint32_t DBuffer(uint32_t type, void* buf, uint32_t len, uint32_t keyLen, const void* key, uint32_t key2Len,
                 const void* key2) {
  return OneShot(false, type, buf, len, keyLen, key, key2Len, key2);
}

// Returns null on failure without a reason. The flag is only stored here. Release the record with
// DoneKey.
PKey InitKey(uint8_t flag, uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2) {
  TKeyRecord* rec = detail::NewKey(type, keyLen, key, key2Len, key2, nullptr);
  if (rec) rec->flag = flag;
  return rec;
}

// Each call moves the chaining values in the key, so successive calls form one stream. Deciphering
// needs a record prepared anew from the same key, and threads must not share one without locking.
uint32_t CBuffer2(void* buf, uint32_t len, PKey key) {
  if (!buf || !key) return stNull;
  if (!detail::ValidType(key->type)) return stUnsupported;
  detail::Encipher(*key, static_cast<uint8_t*>(buf), len);
  return stDone;
}
uint32_t DBuffer2(void* buf, uint32_t len, PKey key) {
  if (!buf || !key) return stNull;
  if (!detail::ValidType(key->type)) return stUnsupported;
  detail::Decipher(*key, static_cast<uint8_t*>(buf), len);
  return stDone;
}

void DoneKey(PKey* key) { detail::FreeKey(key); }

uint32_t KeyType(PKey key) { return key ? key->type : 0; }

// ---- MACs ----------------------------------------------------------------------

uint32_t MACBuffer(uint32_t type, const void* data, uint32_t len, uint32_t keyLen, const void* key) {
  if (!detail::IsMacType(type)) return 0;
  // Null data is accepted only together with a length of 0.
  if (!data && len) return 0;
  TKeyRecord* rec = detail::NewKey(type, keyLen, key, 0, nullptr, nullptr);
  if (!rec) return 0;
  detail::MacFeed(*rec, static_cast<const uint8_t*>(data), len);
  uint32_t mac = detail::MacValue(*rec);
  detail::FreeKey(&rec);
  return mac;
}

uint32_t MACBuffer2(const void* data, uint32_t len, PKey key) {
  if (!data || !key) return 1;
  if (!detail::IsMacType(key->type)) return 0;
  // Continues from the key's cv[0], so the value covers everything fed so far; CBuffer2 and
  // DBuffer2 on the same key move that chain too.
  detail::MacFeed(*key, static_cast<const uint8_t*>(data), len);
  return detail::MacValue(*key);
}

}  // namespace vcrypt
