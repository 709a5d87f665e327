// DES-only operations: key derivation and long-buffer DES with a rotating key line.
#include <cstring>
#include <vector>

#include "basetools/vcrypt.h"
#include "cipher_impl.h"

namespace vcrypt {

// Derives an 8-byte DES key from a key of any nonzero length, and runs DES in CBC mode over long
// buffers with a second layer that XORs in the key line. CDEShuge and DDEShuge share Huge, which
// applies the two layers in opposite orders. Chaining value, line, b and r carry over from piece
// to piece but start afresh in each call, so a buffer must be deciphered whole, with its original
// length.
uint32_t MakeDESKey(uint8_t /*first*/, const void* key, uint32_t keyLen, void* out) {
  uint8_t* o = static_cast<uint8_t*>(out);
  if (!o) return stNull;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  if (keyLen == 0 || !k) {
    // No built-in key: an empty key is refused.
    std::memset(o, 0, 8);
    return stEmptyKey;
  }
  if (keyLen == 8) {
    std::memcpy(o, k, 8);
  } else if (keyLen < 8) {
    std::memcpy(o, k, keyLen);
    for (uint32_t i = keyLen; i < 8; ++i) {
      uint8_t b = o[i - keyLen];
      // Repeats the key, each round turned right by one more bit: with one key byte 0x03 the next
      // two are 0x81 and 0xC0.
      o[i] = uint8_t((b >> 1) | (b << 7));
    }
  } else {
    for (uint32_t i = 0; i < 8; ++i) {
      // Spreads the picks over a long key: 12 bytes give the indexes 0, 1, 3, 4, 6, 7, 9 and 10.
      float f = float(i) * float(keyLen) * 0.125f;
      uint32_t idx = uint32_t(f);
      o[i] = k[idx < keyLen - 1 ? idx : keyLen - 1];
    }
  }
  return stDone;
}

namespace {

constexpr uint32_t kHugePiece = 16384;

void CbcEncrypt(const detail::DesKey& key, uint8_t* p, uint32_t n, uint8_t* cv) {
  for (uint32_t off = 0; off + 8 <= n; off += 8) {
    for (int k = 0; k < 8; ++k) p[off + k] ^= cv[k];
    detail::DesEncrypt(key, p + off);
    std::memcpy(cv, p + off, 8);
  }
}
void CbcDecrypt(const detail::DesKey& key, uint8_t* p, uint32_t n, uint8_t* cv) {
  uint8_t c[8];
  for (uint32_t off = 0; off + 8 <= n; off += 8) {
    std::memcpy(c, p + off, 8);
    detail::DesDecrypt(key, p + off);
    for (int k = 0; k < 8; ++k) p[off + k] ^= cv[k];
    std::memcpy(cv, c, 8);
  }
}

uint32_t Huge(bool encipher, uint32_t len, void* buf, uint32_t keyLen, const void* key) {
  if (!buf) return stNull;
  if (keyLen == 0 || !key) return stEmptyKey;
  uint8_t* p = static_cast<uint8_t*>(buf);
  std::vector<uint8_t> line(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + keyLen);
  uint8_t dk[8], cv[8] = {};
  MakeDESKey(0, line.data(), keyLen, dk);
  detail::DesKey des;
  detail::DesSchedule(des, dk);
  // For the first piece b depends on the total length. With keyLen 5 and len 40000, the three
  // steps use b = 0, 4, 4 and r = 5, 1, 2.
  uint32_t b = len % keyLen, r = keyLen, rest = len;
  auto step = [&](uint8_t* q, uint32_t n) {
    if (encipher) {
      CbcEncrypt(des, q, n, cv);
      XorBlock(q, line.data(), b, n, keyLen);
      RotateLineLeft(line.data(), r);
    } else {
      XorBlock(q, line.data(), b, n, keyLen);
      RotateLineLeft(line.data(), r);
      CbcDecrypt(des, q, n, cv);
    }
  };
  while (rest > kHugePiece) {
    step(p, kHugePiece);
    b = kHugePiece % keyLen;
    r = (r + 1) % keyLen;
    p += kHugePiece;
    rest -= kHugePiece;
  }
  uint32_t m = rest & ~7u;
  // Runs even when m is 0, so the line is still turned before the tail, alike in both directions.
  step(p, m);
  b = m % keyLen;
  p += m;
  rest -= m;
  if (rest) {
    uint8_t ks[8];
    std::memcpy(ks, cv, 8);
    // The tail is masked with the enciphered chaining value and the line; both are XORs, so one
    // path serves both directions.
    detail::DesEncrypt(des, ks);
    for (uint32_t i = 0; i < rest; ++i) p[i] ^= ks[i];
    XorBlock(p, line.data(), b, rest, keyLen);
    detail::Wipe(ks, sizeof ks);
  }
  detail::Wipe(line.data(), line.size());
  detail::Wipe(&des, sizeof des);
  detail::Wipe(dk, sizeof dk);
  detail::Wipe(cv, sizeof cv);
  return stDone;
}

}  // namespace

uint32_t CDEShuge(uint32_t len, void* buf, uint32_t keyLen, const void* key) {
  return Huge(true, len, buf, keyLen, key);
}
uint32_t DDEShuge(uint32_t len, void* buf, uint32_t keyLen, const void* key) {
  return Huge(false, len, buf, keyLen, key);
}

}  // namespace vcrypt
