// The toolkit's shift-register generator, byte-line arithmetic and the
// DES-only operations.
#include <gtest/gtest.h>

#include <vector>

#include "basetools/vcrypt.h"
#include "runlib/LibProc.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Straightforward model of one generator step.
uint32_t ModelStep(uint32_t& w, uint16_t& h) {
  uint32_t fb = ((w >> 31) & 1) ^ ((w >> 29) & 1) ^ ((w >> 17) & 1);
  int n = (h & 3) + 1;
  uint64_t wide = (uint64_t(w) << 1) | (h & 1);  // first shift, carry from H
  for (int i = 1; i < n; ++i) wide = ((wide & 0xFFFFFFFFull) << 1) | ((wide >> 32) & 1);
  w = uint32_t(wide);
  h = uint16_t((h >> 1) | (fb << 15));
  return w;
}
}  // namespace

TEST(CryptGenerator, Sequence) {
  vcrypt::SetRND(0, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(vcrypt::RND32(), 0u);
  // H = 3 shifts four places with carry 1 first; H = 0 one place with carry 0.
  vcrypt::SetRND(1, 3);
  EXPECT_EQ(vcrypt::RND32(), 0x18u);  // 1 -> 11 -> 110 -> 1100 -> 11000
  vcrypt::SetRND(1, 0);
  EXPECT_EQ(vcrypt::RND32(), 2u);
  // Determined by (w, h), and the narrow draws advance like RND32.
  uint32_t w = 0xDEADBEEF;
  uint16_t h = 0x1234;
  vcrypt::SetRND(w, h);
  for (int i = 0; i < 100; ++i) {
    uint32_t expect = ModelStep(w, h);
    switch (i % 3) {
      case 0: ASSERT_EQ(vcrypt::RND32(), expect); break;
      case 1: ASSERT_EQ(vcrypt::RND16(), uint16_t(expect)); break;
      default: ASSERT_EQ(vcrypt::RND8(), uint8_t(expect)); break;
    }
  }
  uint32_t gw;
  uint16_t gh;
  vcrypt::GetRND(&gw, &gh);
  EXPECT_EQ(gw, w);
  EXPECT_EQ(gh, h);
  // Module start gives the same fixed seed every time.
  vcrypt::InitModule();
  uint32_t a = vcrypt::RND32();
  vcrypt::InitModule();
  EXPECT_EQ(vcrypt::RND32(), a);
  EXPECT_EQ(a, 0x5BF0A8B0u);  // the seed is part of what callers may rely on
}

TEST(CryptGenerator, SeedFromLocalClock) {
  // Retried when the clock moves on between reading it and seeding.
  bool matched = false;
  for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
    uint32_t y, mo, d, h, mi, s, ms;
    Lib::DayType dow;
    Lib::GetDate(&y, &mo, &d, &dow);
    Lib::GetTime(&h, &mi, &s, &ms);
    vcrypt::InitRND();
    uint32_t w;
    uint16_t hh;
    vcrypt::GetRND(&w, &hh);
    matched = w == (y * 65536 + mo * 256 + d) + (h * 65536 + mi * 256 + s) && hh == uint16_t(ms + s + mi + h);
  }
  EXPECT_TRUE(matched);
}

TEST(CryptByteLines, SingleBitOperations) {
  Bytes one = {0x81};
  vcrypt::RotateLineLeft(one.data(), 1);
  EXPECT_EQ(one[0], 0x03);
  vcrypt::RotateLineRight(one.data(), 1);
  EXPECT_EQ(one[0], 0x81);
  Bytes line = {0x80, 0x01, 0xFF};
  vcrypt::RotateLineLeft(line.data(), 3);
  EXPECT_EQ(line, (Bytes{0x00, 0x03, 0xFF}));
  vcrypt::RotateLineRight(line.data(), 3);
  EXPECT_EQ(line, (Bytes{0x80, 0x01, 0xFF}));
  vcrypt::ShiftLineLeft(line.data(), 3);
  EXPECT_EQ(line, (Bytes{0x00, 0x03, 0xFE}));
  vcrypt::ShiftLineRight(line.data(), 3);
  EXPECT_EQ(line, (Bytes{0x00, 0x01, 0xFF}));
  vcrypt::RotateLineLeft(nullptr, 0);  // length 0 touches nothing
}

TEST(CryptByteLines, MultiBitOperations) {
  auto num = [](const Bytes& b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; };
  const Bytes base = {0x12, 0x34, 0x56, 0x78};
  struct Case {
    uint32_t bits;
  } cases[] = {{1}, {4}, {8}, {12}, {31}, {32}, {45}};
  for (auto c : cases) {
    SCOPED_TRACE(c.bits);
    uint32_t s = c.bits % 32;
    Bytes l = base, r = base;
    vcrypt::MRotateLeft(l.data(), c.bits, 4);
    vcrypt::MRotateRight(r.data(), c.bits, 4);
    uint32_t v = num(base);
    EXPECT_EQ(num(l), s ? (v << s | v >> (32 - s)) : v);
    EXPECT_EQ(num(r), s ? (v >> s | v << (32 - s)) : v);
  }
  // Whole bytes move round the ring in the shifts too; only the bit part fills zeros.
  Bytes sh = base;
  vcrypt::MShiftLeft(sh.data(), 8, 4);
  EXPECT_EQ(sh, (Bytes{0x34, 0x56, 0x78, 0x12}));
  sh = base;
  vcrypt::MShiftLeft(sh.data(), 12, 4);
  EXPECT_EQ(sh, (Bytes{0x45, 0x67, 0x81, 0x20}));
  sh = base;
  vcrypt::MShiftRight(sh.data(), 12, 4);
  EXPECT_EQ(sh, (Bytes{0x07, 0x81, 0x23, 0x45}));
  // One byte rotates in place; a zero count does nothing.
  Bytes b1 = {0x96};
  vcrypt::MRotateLeft(b1.data(), 3, 1);
  EXPECT_EQ(b1[0], 0xB4);
  vcrypt::MRotateLeft(b1.data(), 0, 1);
  EXPECT_EQ(b1[0], 0xB4);
}

TEST(CryptByteLines, RingBlocks) {
  const Bytes src = {1, 2, 3};
  Bytes d = {0x10, 0x20, 0x30, 0x40, 0x50};
  vcrypt::XorBlock(d.data(), src.data(), 2, 5, 3);
  EXPECT_EQ(d, (Bytes{0x13, 0x21, 0x32, 0x43, 0x51}));
  Bytes a = {250, 0, 0};
  vcrypt::AddBlock(a.data(), src.data(), 0, 3, 3);
  EXPECT_EQ(a, (Bytes{251, 2, 3}));
  vcrypt::SubBlock(a.data(), src.data(), 0, 3, 3);
  EXPECT_EQ(a, (Bytes{250, 0, 0}));
  // A start beyond the ring wraps into it; an empty ring changes nothing.
  Bytes e = {0, 0};
  vcrypt::XorBlock(e.data(), src.data(), 4, 2, 3);
  EXPECT_EQ(e, (Bytes{2, 3}));
  vcrypt::XorBlock(e.data(), src.data(), 0, 2, 0);
  EXPECT_EQ(e, (Bytes{2, 3}));
}

TEST(CryptDes, MakeDESKey) {
  auto rotr1 = [](uint8_t b) { return uint8_t(b >> 1 | b << 7); };
  const uint8_t k3[3] = {0x01, 0x82, 0x7F};
  uint8_t out[8];
  EXPECT_EQ(vcrypt::MakeDESKey(0, k3, 3, out), vcrypt::stDone);
  const uint8_t expect[8] = {k3[0], k3[1], k3[2], rotr1(k3[0]), rotr1(k3[1]), rotr1(k3[2]), rotr1(rotr1(k3[0])),
                             rotr1(rotr1(k3[1]))};
  EXPECT_EQ(Bytes(out, out + 8), Bytes(expect, expect + 8));
  const uint8_t k8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  vcrypt::MakeDESKey(1, k8, 8, out);
  EXPECT_EQ(Bytes(out, out + 8), Bytes(k8, k8 + 8));
  uint8_t k16[16];
  for (int i = 0; i < 16; ++i) k16[i] = uint8_t(i);
  vcrypt::MakeDESKey(0, k16, 16, out);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 2, 4, 6, 8, 10, 12, 14}));
  // No built-in key for an empty one.
  EXPECT_EQ(vcrypt::MakeDESKey(0, k16, 0, out), vcrypt::stEmptyKey);
  EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0));
}

TEST(CryptDes, HugeRoundTrip) {
  const Bytes key = {'l', 'o', 'n', 'g', ' ', 'k', 'e', 'y', '!', '?', 'x'};
  for (uint32_t len : {0u, 7u, 8u, 16384u, 16385u, 40000u}) {
    SCOPED_TRACE(len);
    Bytes plain(len + 1);
    for (uint32_t i = 0; i < len; ++i) plain[i] = uint8_t(i * 7 + (i >> 9));
    plain[len] = 0x5A;
    Bytes b = plain;
    ASSERT_EQ(vcrypt::CDEShuge(len, b.data(), uint32_t(key.size()), key.data()), vcrypt::stDone);
    EXPECT_EQ(b[len], 0x5A);
    if (len) {
      EXPECT_NE(b, plain);
    }
    ASSERT_EQ(vcrypt::DDEShuge(len, b.data(), uint32_t(key.size()), key.data()), vcrypt::stDone);
    EXPECT_EQ(b, plain);
  }
  uint8_t buf[8] = {};
  EXPECT_EQ(vcrypt::CDEShuge(8, nullptr, 3, "abc"), vcrypt::stNull);
  // An empty key used to crash.
  EXPECT_EQ(vcrypt::CDEShuge(8, buf, 0, nullptr), vcrypt::stEmptyKey);
  EXPECT_EQ(vcrypt::DDEShuge(8, buf, 0, ""), vcrypt::stEmptyKey);
  EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0));
}
