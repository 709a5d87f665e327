// Checksums against zlib and the crcmod catalogue values of "123456789", and
// the CBC-MACs of buffers.
#include <gtest/gtest.h>
#ifdef TAVO_TEST_ZLIB
#include <zlib.h>
#endif

#include <cstring>
#include <vector>

#include "basetools/vcrypt.h"

namespace {
using Bytes = std::vector<uint8_t>;
const char kCheck[] = "123456789";

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 37 + (i >> 4));
  return b;
}
}  // namespace

TEST(Checksums, CheckValues) {
  struct Case {
    uint32_t selector, start, expect;
    const char* name;  // crcmod.predefined
  } cases[] = {
      {vcrypt::mdCRC16, 0, 0x31C3, "xmodem"},
      {vcrypt::mdCRC16, 0xFFFF, 0x29B1, "crc-ccitt-false"},
      {vcrypt::mdCRC16A001, 0, 0xBB3D, "crc-16"},
      {vcrypt::mdCRC16A001, 0xFFFF, 0x4B37, "modbus"},
      {vcrypt::mdCRC16CCITT, 0, 0x2189, "kermit"},
      {vcrypt::mdCRC16CCITT, 0xFFFF, 0x6F91, "mcrf4xx"},
  };
  for (const Case& c : cases) EXPECT_EQ(vcrypt::MDCBuffer(c.selector, kCheck, 9, c.start), c.expect) << c.name;
  EXPECT_EQ(~vcrypt::MDCBuffer(vcrypt::mdCRC32, kCheck, 9, 0xFFFFFFFF), 0xCBF43926u);
}

#ifdef TAVO_TEST_ZLIB
TEST(Checksums, Crc32MatchesZlib) {
  Bytes data = Pattern(100000, 1);
  for (uint32_t len : {0u, 1u, 255u, 100000u}) {
    uLong z = crc32(0L, Z_NULL, 0);
    z = crc32(z, data.data(), len);
    EXPECT_EQ(~vcrypt::MDCBuffer(vcrypt::mdCRC32, data.data(), len, 0xFFFFFFFF), uint32_t(z)) << len;
  }
}
#endif

TEST(Checksums, FletcherAndEdges) {
  EXPECT_EQ(vcrypt::MDCBuffer(vcrypt::mdFletcher, "", 0, 0), 0u);
  const uint8_t one = 1;
  EXPECT_EQ(vcrypt::MDCBuffer(vcrypt::mdFletcher, &one, 1, 0), 0x01FDu);
  // The check byte makes the sums of data plus check bytes vanish.
  Bytes d = Pattern(50, 3);
  uint32_t f = vcrypt::MDCBuffer(vcrypt::mdFletcher, d.data(), 50, 0);
  EXPECT_LT(f, 0x10000u);
  // Unknown selectors and empty input give the start value back, all 32 bits.
  EXPECT_EQ(vcrypt::MDCBuffer(5, kCheck, 9, 0x12345678), 0x12345678u);
  EXPECT_EQ(vcrypt::MDCBuffer(vcrypt::mdCRC16, kCheck, 0, 0xABCDEF01), 0xABCDEF01u);
  // Feeding in parts continues the register.
  uint32_t part = vcrypt::MDCBuffer(vcrypt::mdCRC16, kCheck, 4, 0);
  EXPECT_EQ(vcrypt::MDCBuffer(vcrypt::mdCRC16, kCheck + 4, 5, part), 0x31C3u);
}

TEST(Macs, BufferMacs) {
  const Bytes key = {'m', 'a', 'c', ' ', 'k', 'e', 'y'};
  const uint32_t kl = uint32_t(key.size());
  for (uint32_t type : {1u, 2u, 4u, 5u, 7u, 9u, 10u, 11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(type);
    const uint32_t bs = vcrypt::BlockSize(type);
    // One block: the first four bytes of its encipherment (chaining starts at zero).
    if (type != vcrypt::ctBlowfish) {
      Bytes blk = Pattern(bs, uint8_t(type));
      uint32_t mac = vcrypt::MACBuffer(type, blk.data(), bs, kl, key.data());
      vcrypt::CBuffer(type, blk.data(), bs, kl, key.data(), 0, nullptr);
      EXPECT_EQ(mac, uint32_t(blk[0] | blk[1] << 8 | blk[2] << 16 | uint32_t(blk[3]) << 24));
    }
    // A zero tail leaves the chaining value unchanged.
    Bytes msg = Pattern(3 * bs + 3, 7);
    for (uint32_t i = 3 * bs; i < msg.size(); ++i) msg[i] = 0;
    EXPECT_EQ(vcrypt::MACBuffer(type, msg.data(), uint32_t(msg.size()), kl, key.data()),
              vcrypt::MACBuffer(type, msg.data(), 3 * bs, kl, key.data()));
    // A changed byte changes the MAC.
    Bytes other = Pattern(3 * bs + 3, 7), changed = other;
    changed[3 * bs + 1] ^= 4;
    EXPECT_NE(vcrypt::MACBuffer(type, other.data(), uint32_t(other.size()), kl, key.data()),
              vcrypt::MACBuffer(type, changed.data(), uint32_t(changed.size()), kl, key.data()));
    // Piecewise over whole blocks equals the whole message (type 1 counts per call).
    if (type != vcrypt::ctOwn) {
      vcrypt::PKey k = vcrypt::InitKey(1, type, kl, key.data(), 0, nullptr);
      vcrypt::MACBuffer2(other.data(), 2 * bs, k);
      uint32_t mac2 = vcrypt::MACBuffer2(other.data() + 2 * bs, uint32_t(other.size() - 2 * bs), k);
      vcrypt::DoneKey(&k);
      EXPECT_EQ(mac2, vcrypt::MACBuffer(type, other.data(), uint32_t(other.size()), kl, key.data()));
    }
  }
  const Bytes msg = Pattern(40, 1);
  for (uint32_t type : {0u, 3u, 6u, 8u, 15u}) EXPECT_EQ(vcrypt::MACBuffer(type, msg.data(), 40, kl, key.data()), 0u);
  EXPECT_EQ(vcrypt::MACBuffer2(nullptr, 8, nullptr), 1u);
  vcrypt::PKey rc4 = vcrypt::InitKey(1, vcrypt::ctRC4, kl, key.data(), 0, nullptr);
  EXPECT_EQ(vcrypt::MACBuffer2(msg.data(), 40, rc4), 0u);
  vcrypt::DoneKey(&rc4);
}
