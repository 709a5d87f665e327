/*
 * Checks the arithmetic wrappers and the packed BCD conversion against tables of known results.
 * The BCD cases go both ways: LongToBcd turns a double into ten bytes, which are compared one by
 * one, and BcdToLong turns those bytes back. The two directions need not give the starting value,
 * since fractions are cut off and large values saturate.
 */
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "runlib/MATHLIB.h"

namespace {

TEST(MathLib, IntPowTable) {
  struct Case {
    double x;
    // The lowest int32_t has no positive counterpart, so negating the exponent in 32 bits would
    // overflow.
    int32_t n;
    double want;
  } cases[] = {
      {2, 10, 1024},   {2, -2, 0.25}, {3, 0, 1},   {0, 0, 1},        {-2, 3, -8},
      {10, 18, 1e18},  {0.5, 3, 0.125}, {2, -2147483648, 0}, {1, -2147483648, 1}, {-1, 2147483647, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "^" << c.n);
    EXPECT_EQ(MATHLIB::IntPow(c.x, c.n), c.want);
  }
  EXPECT_EQ(MATHLIB::IntPow(NAN, 0), 1.0);
}

TEST(MathLib, WrappersKeepArgumentOrder) {
  // The x coordinate comes first, the reverse of std::atan2.
  EXPECT_DOUBLE_EQ(MATHLIB::ATan2(0, 1), M_PI / 2);  // the point (0, 1)
  EXPECT_DOUBLE_EQ(MATHLIB::ATan2(1, 0), 0);
  EXPECT_DOUBLE_EQ(MATHLIB::ATan2(-1, 0), M_PI);
  EXPECT_DOUBLE_EQ(MATHLIB::Mod(7.5, 2), 1.5);
  EXPECT_DOUBLE_EQ(MATHLIB::Pow(2, 0.5), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(MATHLIB::Log(std::exp(2.0)), 2);
  EXPECT_DOUBLE_EQ(MATHLIB::Log10(1000), 3);
  EXPECT_TRUE(std::isnan(MATHLIB::Sqrt(-1)));
  EXPECT_EQ(MATHLIB::MathError, nullptr);
}

// The bytes hold two decimal digits each, lowest pair first, and the last byte holds the sign as
// 0x80. So -123.9 is cut to 123 and stored as 0x23, 0x01.
struct BcdCase {
  double x;
  uint8_t bytes[10];
  double back;
};

TEST(MathLib, PackedBcdTable) {
  const BcdCase cases[] = {
      {-123.9, {0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80}, -123},
      {0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {-0.5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0},
      {1, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {9876543210.0, {0x10, 0x32, 0x54, 0x76, 0x98, 0, 0, 0, 0, 0}, 9876543210.0},
      {999999999999999872.0, {0x72, 0x98, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 999999999999999872.0},
      // Nineteen digits do not fit: saturated, never the leading digit lost.
      {1e18, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 999999999999999999.0},
      {-1.1e18, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x80}, -999999999999999999.0},
      {2e18, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 999999999999999999.0},
  };
  for (const BcdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::fixed << c.x);
    const MATHLIB::PackedBcd p = MATHLIB::LongToBcd(c.x);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.bytes[i], c.bytes[i]) << "byte " << i;
    EXPECT_EQ(MATHLIB::BcdToLong(p), c.back);
  }
}

TEST(MathLib, BcdToLongTakesDigitsAtFaceValue) {
  MATHLIB::PackedBcd p{};
  p.bytes[0] = 0x0F;  // a low "digit" of 15
  p.bytes[1] = 0xA0;  // a high "digit" of 10 in the hundreds byte
  EXPECT_EQ(MATHLIB::BcdToLong(p), 15 + 10 * 10 * 100);
  // The top bit alone makes the value negative; the other bits of the sign byte add nothing.
  p.bytes[9] = 0xFF;
  EXPECT_EQ(MATHLIB::BcdToLong(p), -(15 + 10 * 10 * 100));
}

}  // namespace
