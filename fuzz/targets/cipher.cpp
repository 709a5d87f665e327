// Deciphering: a type, a key and any bytes; enciphering and deciphering give
// the bytes back.
#include <cstring>
#include <vector>

#include "basetools/vcrypt.h"
#include "fuzz_target.h"

namespace {

// Deciphers the raw body for its own sake, then enciphers a fresh copy, deciphers it and compares
// it with the original.
int FuzzCipher(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t type = data[0] % 16;
  // At most 39 key bytes, cut to what the input holds: a second byte of 50 asks for 10, but an
  // input of 5 bytes leaves 3.
  const size_t keyLen = std::min<size_t>(data[1] % 40, size - 2);
  const uint8_t* key = data + 2;
  const uint8_t* body = key + keyLen;
  const size_t bodyLen = size - 2 - keyLen;
  static const uint8_t key2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> buf(body, body + bodyLen);
  // Works in place on a copy, and its result is ignored because arbitrary bytes may be refused.
  vcrypt::DBuffer(type, buf.data(), uint32_t(buf.size()), uint32_t(keyLen), key, sizeof key2, key2);
  std::vector<uint8_t> round(body, body + bodyLen);
  // A refused combination of type and key ends the test without a fault.
  if (vcrypt::CBuffer(type, round.data(), uint32_t(round.size()), uint32_t(keyLen), key, sizeof key2, key2) ==
      vcrypt::stDone) {
    tavo_fuzz::Check(vcrypt::DBuffer(type, round.data(), uint32_t(round.size()), uint32_t(keyLen), key, sizeof key2,
                                     key2) == vcrypt::stDone,
                     "cipher: what enciphers deciphers");
    tavo_fuzz::Check(std::memcmp(round.data(), body, bodyLen) == 0 || bodyLen == 0,
                     "cipher: enciphering and deciphering give the bytes back");
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("cipher", FuzzCipher)
