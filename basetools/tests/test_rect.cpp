/*
 * Tests the rectangles of vcom, stored as left, top, width and height, in an integer form (CRect)
 * and a float form (CRectF), plus small numeric helpers. Most tests build a CRect with R, change
 * it in place and compare the four fields with ExpectRect. The right and bottom edges lie outside
 * a rectangle, and the containment and intersection checks build on that. The DPI test installs a
 * query that other code also sees, so it has to put the old one back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "basetools/vcom.h"

namespace {

using vcom::CRect;
using vcom::CRectF;

CRect R(int l, int t, int w, int h) {
  CRect r;
  r.Init(l, t, w, h);
  return r;
}

void ExpectRect(const CRect& r, int l, int t, int w, int h) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
}

TEST(RectTest, InRectEdgesAreExclusive) {
  const CRect r = R(10, 20, 5, 4);
  struct Case {
    int x, y;
    bool in;
  } cases[] = {{10, 20, true}, {14, 23, true}, {15, 20, false}, {10, 24, false}, {9, 20, false}};
  // The right edge is 10 + 5 = 15, so x = 14 is inside and 15 is not.
  for (const auto& c : cases) EXPECT_EQ(r.InRect({c.x, c.y}) != 0, c.in) << c.x << "," << c.y;
  EXPECT_FALSE(R(10, 20, 0, 4).InRect({10, 20}));
}

TEST(RectTest, IntersectAndRectOrRect) {
  struct Case {
    CRect a, b;
    bool intersect;
    int l, t, w, h;  // a AND b
  } cases[] = {
      {R(0, 0, 10, 10), R(5, 5, 10, 10), true, 5, 5, 5, 5},
      {R(0, 0, 10, 10), R(10, 0, 5, 10), false, 10, 0, 0, 10},  // shared edge
      {R(0, 0, 10, 10), R(20, 30, 5, 5), false, 20, 30, 0, 0},  // disjoint
      {R(0, 0, 10, 10), R(2, 2, 3, 3), true, 2, 2, 3, 3},       // inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Intersect(&c.b) != 0, c.intersect);
    EXPECT_EQ(c.b.Intersect(&c.a) != 0, c.intersect);
    // AndRect overwrites its object, so it works on a copy. For the disjoint pair the left edge is
    // the larger one, 20, and the width 10 - 20 is held at 0 instead of going negative.
    CRect x = c.a;
    x.AndRect(&c.b);
    ExpectRect(x, c.l, c.t, c.w, c.h);
  }
  CRect u = R(0, 0, 10, 10);
  const CRect far = R(20, 30, 5, 5);
  // The result encloses both: the far right edge is 20 + 5 = 25 and the bottom 30 + 5 = 35.
  u.OrRect(&far);
  ExpectRect(u, 0, 0, 25, 35);
  const CRect inner = R(2, 2, 0, 0);
  EXPECT_TRUE(R(0, 0, 10, 10).Contains(&inner));
  const CRect over = R(5, 5, 6, 1);
  EXPECT_FALSE(R(0, 0, 10, 10).Contains(&over));
}

TEST(RectTest, ZoomsAndMoves) {
  CRect r = R(10, 10, 20, 20);
  // An odd growth is halved with truncation: 3 / 2 moves the corner by 1 and the size still grows
  // by 3. Since -3 / 2 gives -1, the next call restores the rectangle exactly; rounding down to -2
  // would leave it shifted.
  r.ZoomCenter(3, 3);
  ExpectRect(r, 9, 9, 23, 23);
  r.ZoomCenter(-3, -3);
  ExpectRect(r, 10, 10, 20, 20);
  // The letters name the corner that moves. Top and left moves change the position as well as the
  // size, while a bottom right zoom changes the size alone.
  r.ZoomTL(2, 3);
  ExpectRect(r, 8, 7, 22, 23);
  r.ZoomTR(1, 1);
  ExpectRect(r, 8, 6, 23, 24);
  r.ZoomBL(1, 1);
  ExpectRect(r, 7, 6, 24, 25);
  r.ZoomBR(-4, -5);
  r.Move(-7, -6);
  ExpectRect(r, 0, 0, 20, 20);
  // Arithmetic at the limits wraps instead of being undefined.
  CRect big = R(std::numeric_limits<int32_t>::max(), 0, 1, 1);
  big.Move(1, 0);
  EXPECT_EQ(big.left, std::numeric_limits<int32_t>::min());
}

TEST(RectTest, AdjustToScreenDPI) {
  CRect r = R(10, 10, 101, 51);
  r.AdjustRectToDPI();  // no query installed: 96 DPI
  ExpectRect(r, 10, 10, 101, 51);

  // The factor is 144 / 96 = 1.5 and fractions are dropped: 101 becomes 151 and 51 becomes 76.
  auto old = vcom::SetScreenDPIQuery([](int32_t* x, int32_t* y) { *x = *y = 144; });
  r.AdjustRectToDPI();
  ExpectRect(r, 15, 15, 151, 76);
  int32_t w = 11, h = -11;
  r.AdjustWDToDPI(&w, &h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, -16);  // truncation towards zero

  vcom::SetScreenDPIQuery([](int32_t* x, int32_t* y) {
    *x = 192;
    *y = 96;
  });
  r = R(1, 1, 3, 3);
  r.AdjustRectToDPI();
  ExpectRect(r, 2, 1, 6, 3);
  // The value saved from the first call is the state before the test. Without this the later
  // checks here and other tests would see 192 by 96.
  vcom::SetScreenDPIQuery(old);
  int32_t dx = 0, dy = 0;
  vcom::GetScreenDPI(&dx, &dy);
  EXPECT_EQ(dx, 96);
  EXPECT_EQ(dy, 96);
}

TEST(RectTest, FloatRectSizeChange) {
  CRectF f;
  // A new rectangle reports a change once. The call itself resets the state, so asking twice in a
  // row gives false the second time.
  EXPECT_TRUE(f.SizeChanged());
  EXPECT_FALSE(f.SizeChanged());
  const CRect same = R(5, 5, 0, 0);
  f.LoadRect(&same);  // moved, same size
  EXPECT_FALSE(f.SizeChanged());
  EXPECT_EQ(f.left, 5.0f);
  const CRect bigger = R(5, 5, 2, 0);
  f.LoadRect(&bigger);
  EXPECT_TRUE(f.SizeChanged());
  f.Init(0, 0, 3, 3);
  f.ZoomCenter(1, 1);
  // Unlike the integer form, half of 1 is kept. The right edge is then -0.5 + 4 = 3.5, which
  // InRect excludes below.
  EXPECT_FLOAT_EQ(f.left, -0.5f);
  EXPECT_FLOAT_EQ(f.width, 4.0f);
  EXPECT_FALSE(f.InRect({3.5f, 0}));
}

TEST(RectTest, NumericHelpers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A comparison with NaN is false, so these helpers return their second argument. The order of
  // the arguments therefore decides whether a NaN gets through.
  EXPECT_EQ(vcom::MaxReal(nan, 2.0f), 2.0f);
  EXPECT_EQ(vcom::MinReal(nan, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(vcom::MaxReal(2.0f, nan)));
  EXPECT_EQ(vcom::MinInt(-3, 2), -3);
  EXPECT_EQ(vcom::MaxCard(3u, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(vcom::MinInt64(INT64_MIN, 0), INT64_MIN);
  EXPECT_EQ(vcom::HiByte(0xABCD), 0xAB);
  EXPECT_EQ(vcom::LoByte(0xABCD), 0xCD);
  EXPECT_EQ(vcom::HiWord(0x12345678u), 0x1234);
  EXPECT_EQ(vcom::LoCard(0x12345678u), 0x5678);
  // The 16 bits are read as signed: 0xFFFE is -2 and 0xFFFF is -1.
  EXPECT_EQ(vcom::HiInt(0xFFFE0001u), -2);
  EXPECT_EQ(vcom::LoInt(0x0001FFFFu), -1);
}

}  // namespace
