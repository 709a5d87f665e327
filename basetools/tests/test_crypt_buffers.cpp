// Buffer encipherment of every type: round trips one-shot and piecewise, the
// tail rules, key fitting and the refusal of empty keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "basetools/vcrypt.h"
#include "cipher_impl.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed * 7 + i * 131 + (i >> 5));
  return b;
}

const Bytes kKey1 = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'k', 'e', 'y', '!'};
const Bytes kKey2 = {'o', 't', 'h', 'e', 'r'};
const uint32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 1000};

// Whole-vector helpers; the vectors here are never empty.
uint32_t C(uint32_t type, Bytes& b, const Bytes& k1 = kKey1, const Bytes& k2 = kKey2) {
  return vcrypt::CBuffer(type, b.data(), uint32_t(b.size()), uint32_t(k1.size()), k1.data(), uint32_t(k2.size()),
                         k2.data());
}
uint32_t D(uint32_t type, Bytes& b, const Bytes& k1 = kKey1, const Bytes& k2 = kKey2) {
  return vcrypt::DBuffer(type, b.data(), uint32_t(b.size()), uint32_t(k1.size()), k1.data(), uint32_t(k2.size()),
                         k2.data());
}

}  // namespace

TEST(CryptBuffers, RoundTripEveryTypeAndLength) {
  // Each buffer carries one guard byte after its length that must never change.
  const Bytes& k1 = kKey1;
  const Bytes& k2 = kKey2;
  for (uint32_t type = 1; type <= 14; ++type) {
    const uint32_t bs = vcrypt::BlockSize(type);
    for (uint32_t len : kLengths) {
      SCOPED_TRACE(testing::Message() << "type " << type << " len " << len);
      Bytes plain = Pattern(len, uint8_t(type));
      plain.push_back(0xA5);
      // One shot.
      Bytes one = plain;
      ASSERT_EQ(vcrypt::CBuffer(type, one.data(), len, uint32_t(k1.size()), k1.data(), uint32_t(k2.size()), k2.data()),
                vcrypt::stDone);
      EXPECT_EQ(one[len], 0xA5);
      if (len >= 8) {
        EXPECT_NE(one, plain);
      }
      Bytes back = one;
      ASSERT_EQ(vcrypt::DBuffer(type, back.data(), len, uint32_t(k1.size()), k1.data(), uint32_t(k2.size()), k2.data()),
                vcrypt::stDone);
      EXPECT_EQ(back, plain);

      // Piecewise with prepared keys: whole blocks first, the tail last. Type 1
      // counts blocks per call, so only a single piece equals the one-shot form.
      uint32_t first = len / 2 / bs * bs;
      vcrypt::PKey ek = vcrypt::InitKey(1, type, uint32_t(k1.size()), k1.data(), uint32_t(k2.size()), k2.data());
      ASSERT_NE(ek, nullptr);
      Bytes pieces = plain;
      ASSERT_EQ(vcrypt::CBuffer2(pieces.data(), first, ek), vcrypt::stDone);
      ASSERT_EQ(vcrypt::CBuffer2(pieces.data() + first, len - first, ek), vcrypt::stDone);
      vcrypt::DoneKey(&ek);
      EXPECT_EQ(ek, nullptr);
      if (type != vcrypt::ctOwn || first == 0) {
        EXPECT_EQ(pieces, one);
      }
      vcrypt::PKey dk = vcrypt::InitKey(0, type, uint32_t(k1.size()), k1.data(), uint32_t(k2.size()), k2.data());
      ASSERT_NE(dk, nullptr);
      ASSERT_EQ(vcrypt::DBuffer2(pieces.data(), first, dk), vcrypt::stDone);
      ASSERT_EQ(vcrypt::DBuffer2(pieces.data() + first, len - first, dk), vcrypt::stDone);
      vcrypt::DoneKey(&dk);
      EXPECT_EQ(pieces, plain);
    }
  }
}

TEST(CryptBuffers, TailRules) {
  // Pad-rule types: a change in the tail stays in the tail; a change in the
  // last full block reaches the tail.
  for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u}) {
    SCOPED_TRACE(type);
    Bytes a = Pattern(21, 1), b = a, c = a;
    b[20] ^= 0x40;
    c[15] ^= 0x01;
    C(type, a);
    C(type, b);
    C(type, c);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    EXPECT_NE(a[20], b[20]);
    EXPECT_FALSE(std::equal(a.begin() + 16, a.end(), c.begin() + 16));
  }
  // Byte feedback types: a changed tail byte changes the bytes after it.
  for (uint32_t type : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(type);
    const uint32_t bs = vcrypt::BlockSize(type);
    Bytes a = Pattern(bs + 5, 2), b = a;
    b[bs] ^= 1;
    C(type, a);
    C(type, b);
    EXPECT_NE(a[bs], b[bs]);
    EXPECT_NE(Bytes(a.begin() + bs + 1, a.end()), Bytes(b.begin() + bs + 1, b.end()));
  }
}

TEST(CryptBuffers, PreparedKeyChainsMatchOneShot) {
  // Two calls whose first length is a multiple of the block size continue one chain.
  for (uint32_t type = 2; type <= 14; ++type) {
    SCOPED_TRACE(type);
    const uint32_t bs = vcrypt::BlockSize(type);
    Bytes whole = Pattern(5 * 16 + 3, uint8_t(type)), split = whole;
    C(type, whole);
    vcrypt::PKey k = vcrypt::InitKey(1, type, uint32_t(kKey1.size()), kKey1.data(), uint32_t(kKey2.size()),
                                     kKey2.data());
    vcrypt::CBuffer2(split.data(), 3 * bs, k);
    vcrypt::CBuffer2(split.data() + 3 * bs, uint32_t(split.size() - 3 * bs), k);
    vcrypt::DoneKey(&k);
    EXPECT_EQ(split, whole);
  }
}

TEST(CryptBuffers, StatusCodes) {
  Bytes buf = Pattern(16, 5), orig = buf;
  for (uint32_t type : {0u, 15u, 1000u}) {
    EXPECT_EQ(C(type, buf), vcrypt::stUnsupported);
    EXPECT_EQ(D(type, buf), vcrypt::stUnsupported);
    EXPECT_EQ(buf, orig);
    EXPECT_EQ(vcrypt::InitKey(1, type, 3, "abc", 0, nullptr), nullptr);
  }
  EXPECT_EQ(vcrypt::CBuffer(2, nullptr, 8, 3, "abc", 0, nullptr), vcrypt::stNull);
  EXPECT_EQ(vcrypt::CBuffer2(nullptr, 8, nullptr), vcrypt::stNull);
  vcrypt::PKey k = vcrypt::InitKey(1, 2, 3, "abc", 0, nullptr);
  EXPECT_EQ(vcrypt::CBuffer2(nullptr, 8, k), vcrypt::stNull);
  EXPECT_EQ(vcrypt::DBuffer2(buf.data(), 8, nullptr), vcrypt::stNull);
  vcrypt::DoneKey(&k);
  vcrypt::DoneKey(&k);  // a null variable does nothing
  // Length 0 leaves the buffer alone.
  EXPECT_EQ(vcrypt::CBuffer(9, buf.data(), 0, 3, "abc", 0, nullptr), vcrypt::stDone);
  EXPECT_EQ(buf, orig);
}

TEST(CryptBuffers, EmptyKeysAreRefused) {
  // An empty key used to become a fixed built-in key (or crash RC2 and RC6).
  const Bytes empty;
  for (uint32_t type = 1; type <= 14; ++type) {
    SCOPED_TRACE(type);
    Bytes buf = Pattern(20, 9), orig = buf;
    EXPECT_EQ(C(type, buf, empty), vcrypt::stEmptyKey);
    EXPECT_EQ(D(type, buf, empty), vcrypt::stEmptyKey);
    EXPECT_EQ(vcrypt::CBuffer(type, buf.data(), 20, 5, nullptr, 5, "abcde"), vcrypt::stEmptyKey);
    EXPECT_EQ(buf, orig);
    EXPECT_EQ(vcrypt::InitKey(1, type, 0, "", 0, nullptr), nullptr);
    EXPECT_EQ(vcrypt::MACBuffer(type, buf.data(), 20, 0, ""), 0u);
  }
  // The second key of the two-key types must not be empty either.
  for (uint32_t type : {3u, 6u}) {
    Bytes buf = Pattern(20, 9), orig = buf;
    EXPECT_EQ(C(type, buf, kKey1, empty), vcrypt::stEmptyKey);
    EXPECT_EQ(buf, orig);
  }
  // Other types ignore key2 entirely.
  Bytes buf = Pattern(20, 9);
  EXPECT_EQ(C(2, buf, kKey1, empty), vcrypt::stDone);
}

TEST(CryptBuffers, KeyFitting) {
  using vcrypt::detail::FitKey;
  // Longer keys are sampled: 32 bytes to 16 take every second byte.
  Bytes k32(32), out(16);
  for (int i = 0; i < 32; ++i) k32[i] = uint8_t(i);
  FitKey(k32.data(), 32, out.data(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 2 * i);
  // The ratio is computed in single precision: 11 bytes to 8.
  Bytes k11 = Pattern(11, 1), o8(8);
  FitKey(k11.data(), 11, o8.data(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(o8[i], k11[uint32_t(float(i) * (11.0f / 8.0f))]);
  // Equal length copies.
  Bytes k16 = Pattern(16, 4), o16(16);
  FitKey(k16.data(), 16, o16.data(), 16);
  EXPECT_EQ(o16, k16);
  // Short keys keep their bytes and are padded from a generator seeded by
  // the key's CRC and length, whatever the process-wide generator holds;
  // the process-wide state is left alone.
  Bytes k3 = {'a', 'b', 'c'}, p1(16), p2(16);
  vcrypt::SetRND(0x12345678, 0x0102);
  FitKey(k3.data(), 3, p1.data(), 16);
  uint32_t w;
  uint16_t h;
  vcrypt::GetRND(&w, &h);
  EXPECT_EQ(w, 0x12345678u);
  EXPECT_EQ(h, 0x0102);
  vcrypt::SetRND(0xFFFFFFFF, 0xFFFF);
  FitKey(k3.data(), 3, p2.data(), 16);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(Bytes(p1.begin(), p1.begin() + 3), k3);
  // The padding is the generator's sequence from (CRC register, length).
  uint32_t reg = vcrypt::detail::Crc32Update(0x3C6EF372, k3.data(), 3);
  uint16_t hh = 3;
  for (int i = 3; i < 16; ++i) EXPECT_EQ(p1[i], uint8_t(vcrypt::detail::RndStep(reg, hh)));
}

TEST(CryptBuffers, StoredFormatStaysFixed) {
  // Data enciphered by earlier builds (the web users file among it) must stay
  // readable: these bytes depend on every fixed constant of the toolkit (type
  // 4's initial value and schedule start, the tail pad, the fitting start,
  // type 1's table), on short-key padding and on the tail rule.
  struct Case {
    uint32_t type;
    const char* hex;
  } cases[] = {
      {vcrypt::ctOwn, "a8de92a681b04d4e33ba3c7ae3c10721805bef"},
      {vcrypt::ctDES, "537aff1f84184f6eb714d340f2de6eccc5efd0"},
      {vcrypt::ctDES2, "cbe8f9cc811c22e6e74fb388993cf4fdc81b22"},
      {vcrypt::ctBlowfish, "74c6d6028e057260ccb55056f6ddee7b237ad1"},
  };
  const Bytes key = {'u', 's', 'e', 'r'}, key2 = {'p', 'a', 's', 's'};
  Bytes plain(19);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(0x30 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes expect;
    for (size_t i = 0; c.hex[i]; i += 2) expect.push_back(uint8_t(std::stoul(std::string(c.hex + i, 2), nullptr, 16)));
    Bytes b = plain;
    C(c.type, b, key, key2);
    EXPECT_EQ(b, expect);
    D(c.type, b, key, key2);
    EXPECT_EQ(b, plain);
  }
  EXPECT_EQ(vcrypt::MACBuffer(vcrypt::ctBlowfish, plain.data(), 19, 4, key.data()), 0x1612F48Cu);
}

TEST(CryptBuffers, ConcurrentKeyFittingGivesOneResult) {
  // Fitting short keys on several threads used to share the process-wide
  // generator; every thread must now get the same ciphertext.
  Bytes plain = Pattern(64, 3), expected = plain;
  C(vcrypt::ctIDEA, expected, Bytes{'k'});
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Bytes b = plain;
        C(vcrypt::ctIDEA, b, Bytes{'k'});
        if (b != expected) ++bad[t];
        vcrypt::RND32();
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0);
}

TEST(CryptBuffers, TypeOneBlockCounterSelectsTheSet) {
  // The same block enciphers differently at different distances from the end.
  vcrypt::detail::OwnKey k;
  Bytes key = Pattern(32, 1);
  vcrypt::detail::OwnSchedule(k, key.data());
  Bytes a = Pattern(8, 2), b = a, c = a;
  vcrypt::detail::OwnEncrypt(k, a.data(), 1);
  vcrypt::detail::OwnEncrypt(k, b.data(), 2);
  vcrypt::detail::OwnEncrypt(k, c.data(), 9);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);  // set = counter & 7
  vcrypt::detail::OwnDecrypt(k, b.data(), 2);
  EXPECT_EQ(b, Pattern(8, 2));
}
