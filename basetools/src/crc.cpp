// Keyless checksums of the toolkit: CRC-16 variants, CRC-32 and Fletcher-16.
#include "basetools/vcrypt.h"
#include "cipher_impl.h"
#include "crc_impl.h"

namespace vcrypt {
namespace {

struct CrcTables {
  uint16_t t1021[256];
  uint16_t tA001[256];
  uint32_t t32[256];
  CrcTables() {
    for (unsigned i = 0; i < 256; ++i) {
      // c is not masked while shifting; only bit 15 is tested and the cast drops the rest. For i =
      // 1, seven shifts give 0x8000, the eighth gives 0x11021, and the entry is 0x1021.
      unsigned c = i << 8;
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
      t1021[i] = uint16_t(c);
      unsigned r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
      tA001[i] = uint16_t(r);
      uint32_t q = i;
      for (int k = 0; k < 8; ++k) q = (q & 1) ? (q >> 1) ^ 0xEDB88320u : q >> 1;
      t32[i] = q;
    }
  }
};
const CrcTables& Tables() {
  // Built on the first call; the language guarantees a single initialisation even when threads
  // race for it.
  static const CrcTables t;
  return t;
}

}  // namespace

namespace detail {

uint32_t Crc32Update(uint32_t reg, const uint8_t* p, size_t n) {
  const uint32_t* t = Tables().t32;
  for (size_t i = 0; i < n; ++i) reg = t[(reg ^ p[i]) & 255] ^ (reg >> 8);
  return reg;
}

bool MdcKnown(uint32_t selector) {
  return selector == mdCRC16 || selector == mdCRC16A001 || selector == mdCRC32 || selector == mdFletcher ||
         selector == mdCRC16CCITT;
}

void MdcStart(MdcState& st, uint32_t selector, uint32_t start) {
  st.selector = selector;
  st.reg = start;
  // Fletcher takes its two running sums from the low and the second byte of start, while the CRC
  // kinds use reg.
  st.sum1 = start & 0xFF;
  st.sum2 = (start >> 8) & 0xFF;
}

void MdcFeed(MdcState& st, const uint8_t* p, size_t n) {
  if (!n) return;
  const CrcTables& t = Tables();
  switch (st.selector) {
    case mdCRC16: {
      uint16_t r = uint16_t(st.reg);
      for (size_t i = 0; i < n; ++i) r = uint16_t((r << 8) ^ t.t1021[((r >> 8) ^ p[i]) & 255]);
      st.reg = r;
      break;
    }
    case mdCRC16A001: {
      uint16_t r = uint16_t(st.reg);
      for (size_t i = 0; i < n; ++i) r = uint16_t((r >> 8) ^ t.tA001[(r ^ p[i]) & 255]);
      st.reg = r;
      break;
    }
    case mdCRC32:
      st.reg = Crc32Update(st.reg, p, n);
      break;
    case mdFletcher: {
      uint32_t a = st.sum1, b = st.sum2;
      for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 255;
        b = (b + a) % 255;
      }
      st.sum1 = a;
      st.sum2 = b;
      break;
    }
    case mdCRC16CCITT: {
      uint16_t r = uint16_t(st.reg);
      for (size_t i = 0; i < n; ++i) {
        r ^= p[i];
        // Bit by bit without a table: 0x8408 is 0x1021 with its bits reversed, for data taken low
        // bit first.
        for (int k = 0; k < 8; ++k) r = uint16_t((r & 1) ? (r >> 1) ^ 0x8408 : r >> 1);
      }
      st.reg = r;
      break;
    }
    default:
      break;
  }
}

uint32_t MdcFinish(const MdcState& st) {
  // For Fletcher the low byte is chosen so that appending it and then the high byte brings both
  // sums to zero. A single byte 1 from start 0 gives sums 1 and 1, so the low byte is 508 % 255 =
  // 253 and the result 0x01FD.
  if (st.selector != mdFletcher) return st.reg;
  // Both sums are at most 255, so the difference is never negative.
  return st.sum2 * 256 + (510 - st.sum1 - st.sum2) % 255;
}

}  // namespace detail

// An unknown selector hands start back, and null data counts as empty. A CRC result can be passed
// as start for the next piece; a Fletcher result can't, because its low byte is the check value
// and not the first sum.
uint32_t MDCBuffer(uint32_t selector, const void* data, uint32_t len, uint32_t start) {
  if (!detail::MdcKnown(selector)) return start;
  detail::MdcState st;
  detail::MdcStart(st, selector, start);
  if (data) detail::MdcFeed(st, static_cast<const uint8_t*>(data), len);
  return detail::MdcFinish(st);
}

}  // namespace vcrypt
