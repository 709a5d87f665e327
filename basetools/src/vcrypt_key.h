// The prepared key record and the passes over it (internal to the toolkit).
#pragma once

#include "basetools/vcrypt.h"
#include "cipher_impl.h"

namespace vcrypt {

struct TKeyRecord {
  uint32_t type;
  uint8_t flag;
  uint8_t cv[3][16];      // chaining value of each pass
  uint8_t fitted[2][32];  // fitted key bytes (type 1's tail DES key, types 2, 3 and 10)
  detail::OwnKey own;
  detail::DesKey des[2];  // types 2, 3; type 1's tail cipher in des[0]
  detail::BlowfishKey bf;
  detail::IdeaKey idea[2];
  detail::Rc5Key rc5;
  detail::Rc4State rc4;
  detail::Cast128Key cast128;
  detail::SkipjackKey skipjack;
  detail::Cast256Key cast256;
  detail::TwofishKey twofish;
  detail::Rc6Key rc6;
  detail::Rc2Key rc2;
};

namespace detail {

bool ValidType(uint32_t type);
bool TypeUsesKey2(uint32_t type);
bool IsMacType(uint32_t type);

// Builds a zero-filled record for the type, or returns null for an invalid
// type or an empty key (status in *status when given).
TKeyRecord* NewKey(uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2,
                   uint32_t* status);
void FreeKey(TKeyRecord** rec);

// All passes of the type over one buffer, continuing the record's chains.
void Encipher(TKeyRecord& rec, uint8_t* buf, uint32_t len);
void Decipher(TKeyRecord& rec, uint8_t* buf, uint32_t len);
// CBC-MAC steps over one buffer on the first chaining value.
void MacFeed(TKeyRecord& rec, const uint8_t* data, uint32_t len);
uint32_t MacValue(const TKeyRecord& rec);

}  // namespace detail
}  // namespace vcrypt
