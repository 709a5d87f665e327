/*
 * Checks the frame operations (binning, resampling, shifting, transforming, calibration,
 * statistics) and the choice of thread team sizes. Expected values come from plain loops in wide
 * integers or from small cases worked out by hand, and most comparisons are exact. The pixel
 * functions take the pixel size in bytes, 2 or 4, which must match the type of the buffer passed.
 * Destinations are often prefilled with a marker value, so that pixels that must stay untouched
 * can be told from written ones. Several tests change the OpenMP thread count or the processor
 * affinity, which outlive a test, and put them back at the end.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numwork/frame.h"
#include "numwork/team.h"

using namespace numwork;

namespace {

// The fixed seed repeats the same frame in each run. Expected values are computed from the frame
// itself, so the exact numbers drawn do not matter.
template <class T>
std::vector<T> RandomFrame(int w, int h, uint32_t maxValue, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> d(0, maxValue);
  std::vector<T> f((size_t)w * h);
  for (auto& v : f) v = (T)d(rng);
  return f;
}

template <class T>
std::vector<uint32_t> RefBin(const std::vector<T>& s, int bx, int by, int w, int h) {
  // Integer division drops the incomplete blocks at the right and bottom: 10 columns in blocks of
  // 3 give W = 3, and column 9 is never read.
  const int W = w / bx, H = h / by;
  std::vector<uint32_t> out((size_t)W * H);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      uint64_t sum = 0;
      for (int r = 0; r < by; ++r)
        for (int c = 0; c < bx; ++c) sum += s[(size_t)(i * by + r) * w + j * bx + c];
      // The sum is collected in 64 bits and limited only at the end, so a block that is too bright
      // gives 0xFFFFFFFF instead of a wrapped, dark value.
      out[(size_t)i * W + j] = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)sum;
    }
  return out;
}

template <class T>
std::vector<T> RefResample(const std::vector<T>& s, int fx, int fy, int w, int h) {
  const int W = fx * w, H = fy * h;
  std::vector<T> o((size_t)W * H);
  auto at = [&](int x, int y) -> T& { return o[(size_t)y * W + x]; };
  // The first pass interpolates along each source row and fills only the output rows i * fy. The
  // second pass reads these, so it must come after.
  for (int i = 0; i < h; ++i) {
    for (int c = 0; c < w; ++c) {
      const int64_t p0 = s[(size_t)i * w + c];
      // The last column has no right neighbour, so its value is repeated fx times.
      const int64_t p1 = c + 1 < w ? s[(size_t)i * w + c + 1] : p0;
      // Signed 64-bit arithmetic is needed because p1 - p0 can be negative and its product with k
      // can pass 32 bits. The division truncates toward zero.
      for (int k = 0; k < fx; ++k)
        at(c * fx + k, i * fy) = (T)(c + 1 < w ? p0 + (k * (p1 - p0)) / fx : p0);
    }
  }
  // The rows between are interpolated from the already truncated values of the first pass, so
  // swapping the passes could change the last digit. Below the last source row its values are
  // repeated.
  for (int i = 0; i < h; ++i)
    for (int k = 1; k < fy; ++k)
      for (int c = 0; c < W; ++c) {
        const int64_t t = at(c, i * fy);
        const int64_t b = i + 1 < h ? at(c, (i + 1) * fy) : t;
        at(c, i * fy + k) = (T)(i + 1 < h ? t + (k * (b - t)) / fy : t);
      }
  return o;
}

}  // namespace

TEST(FrameBin, MatchesReshapeSum) {
  struct Case { int bx, by, w, h; };
  // Includes sizes that leave a remainder in one or both directions, the identity 1x1, and the
  // 16x16 block.
  const Case cases[] = {{2, 2, 5, 5}, {1, 1, 7, 3}, {2, 1, 9, 4}, {3, 3, 10, 11},
                        {1, 4, 6, 9}, {16, 16, 40, 33}, {5, 2, 11, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bx << "x" << c.by << " on " << c.w << "x" << c.h);
    auto s16 = RandomFrame<uint16_t>(c.w, c.h, 65535, 1);
    // Starts at 7 rather than 0, so a block that is never written is unlikely to go unnoticed.
    std::vector<uint32_t> d((size_t)(c.w / c.bx) * (c.h / c.by), 7);
    Bin(c.bx, c.by, s16.data(), d.data(), c.w, c.h, 2);
    EXPECT_EQ(d, RefBin(s16, c.bx, c.by, c.w, c.h));
    // At values up to 100000000 only the 16x16 blocks can pass 2^32, as 256 pixels average far
    // above the limit; the smaller blocks check plain sums.
    auto s32 = RandomFrame<uint32_t>(c.w, c.h, 100000000, 2);
    Bin(c.bx, c.by, s32.data(), d.data(), c.w, c.h, 4);
    EXPECT_EQ(d, RefBin(s32, c.bx, c.by, c.w, c.h));
  }
}

TEST(FrameBin, FiveByFiveIgnoresLastRowAndColumn) {
  std::vector<uint16_t> s(25);
  // Pixels are numbered 1 to 25 by rows, so the last column (5, 10, 15, 20, 25) and the last row
  // (21 to 25) must not enter any sum.
  for (int i = 0; i < 25; ++i) s[i] = (uint16_t)(i + 1);
  std::vector<uint32_t> d(4);
  Bin(2, 2, s.data(), d.data(), 5, 5, 2);
  EXPECT_EQ(d, (std::vector<uint32_t>{1 + 2 + 6 + 7, 3 + 4 + 8 + 9, 11 + 12 + 16 + 17,
                                      13 + 14 + 18 + 19}));
}

TEST(FrameBin, ThirtyTwoBitSumsSaturateNearTwoToThe32) {
  struct Case { uint32_t a, b; uint32_t want; };
  const Case cases[] = {
      {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu},  // exactly 2^32 - 1
      {0x80000000u, 0x80000000u, 0xFFFFFFFFu},  // 2^32 would wrap to 0
      {0xFFFFFFFFu, 1u, 0xFFFFFFFFu},
      {0xFFFFFFFEu, 0u, 0xFFFFFFFEu},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> s = {c.a, c.b};
    uint32_t d = 0;
    // One block of two pixels side by side, so the single output is a + b, limited to 32 bits.
    Bin(2, 1, s.data(), &d, 2, 1, 4);
    EXPECT_EQ(d, c.want) << c.a << " + " << c.b;
  }
  // The largest 16-bit block sums stay exact.
  std::vector<uint16_t> s16(256, 65535);
  uint32_t d = 0;
  Bin(16, 16, s16.data(), &d, 16, 16, 2);
  // 256 * 65535 = 16776960, far below 2^32, so no limiting may happen here.
  EXPECT_EQ(d, 256u * 65535u);
}

TEST(FrameResample, ExampleRows) {
  std::vector<uint16_t> s = {10, 20};
  std::vector<uint16_t> d(8);
  Resample(4, 1, s.data(), d.data(), 2, 1, 2);
  // Steps of 10 * k / 4 after 10: 2.5, 5 and 7.5 truncate to 2, 5 and 7. The last pixel has no
  // right neighbour and appears four times.
  EXPECT_EQ(d, (std::vector<uint16_t>{10, 12, 15, 17, 20, 20, 20, 20}));

  // fx 1, fy 3: rows copied, two interpolated rows between, last row thrice.
  std::vector<uint16_t> s2 = {0, 30, 90, 60};
  std::vector<uint16_t> d2(2 * 6);
  Resample(1, 3, s2.data(), d2.data(), 2, 2, 2);
  // Read by columns: the left one goes 0, 30, 60, 90 and the right one 30, 40, 50, 60, after which
  // the last source row repeats.
  EXPECT_EQ(d2, (std::vector<uint16_t>{0, 30, 30, 40, 60, 50, 90, 60, 90, 60, 90, 60}));

  // A falling pair truncates toward zero.
  std::vector<uint16_t> s3 = {20, 10};
  std::vector<uint16_t> d3(6);
  Resample(3, 1, s3.data(), d3.data(), 2, 1, 2);
  // The steps are -10 / 3 = -3 and -20 / 3 = -6, giving 17 and 14; rounding down would give 16 and
  // 13.
  EXPECT_EQ(d3, (std::vector<uint16_t>{20, 17, 14, 10, 10, 10}));
}

TEST(FrameResample, BitExactAgainstReference) {
  struct Case { int fx, fy, w, h; };
  // Covers the identity, a single pixel, a single column, where no horizontal neighbour exists,
  // and a long run of 1000 steps between two pixels.
  const Case cases[] = {{1, 1, 5, 4}, {2, 2, 7, 5}, {3, 1, 6, 3}, {1, 4, 3, 6},
                        {5, 3, 4, 4}, {2, 3, 1, 1}, {4, 2, 1, 5}, {17, 9, 3, 3}, {1000, 1, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fx << "x" << c.fy << " on " << c.w << "x" << c.h);
    auto s16 = RandomFrame<uint16_t>(c.w, c.h, 65535, 3);
    std::vector<uint16_t> d16((size_t)c.fx * c.w * c.fy * c.h);
    Resample(c.fx, c.fy, s16.data(), d16.data(), c.w, c.h, 2);
    EXPECT_EQ(d16, RefResample(s16, c.fx, c.fy, c.w, c.h));
    // Neighbours far apart in 32 bits must not wrap.
    auto s32 = RandomFrame<uint32_t>(c.w, c.h, 0xFFFFFFFFu, 4);
    std::vector<uint32_t> d32(d16.size());
    Resample(c.fx, c.fy, s32.data(), d32.data(), c.w, c.h, 4);
    EXPECT_EQ(d32, RefResample(s32, c.fx, c.fy, c.w, c.h));
  }
}

TEST(FrameShift, BitExactAgainstReferenceAndEdgesUntouched) {
  // The destination is one smaller than the source each way, so a shift of 0 writes all of it.
  const int sw = 9, sh = 7, dw = 8, dh = 6;
  struct Case { int dx, dy, n, fx, fy; };
  // fx and fy are fractions in n-ths of a pixel. Shift (7, 5) leaves one destination pixel with
  // all its source neighbours; shift -9 leaves none, so the destination must stay as it was.
  const Case cases[] = {{0, 0, 1, 0, 0}, {1, 2, 4, 1, 3}, {-2, -1, 256, 255, 17},
                        {3, -3, 16, 8, 8}, {7, 5, 2, 1, 1}, {-9, 0, 8, 3, 2}};
  for (int type : {2, 4}) {
    auto s16 = RandomFrame<uint16_t>(sw, sh, 65535, 5);
    auto s32 = RandomFrame<uint32_t>(sw, sh, 0xFFFFFFFFu, 6);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " shift " << c.dx << "," << c.dy);
      const uint32_t n = c.n;
      // The four weights add up to n * n, the divisor. For n = 4, fx = 1, fy = 3 they are 3, 1, 9
      // and 3, together 16.
      const uint32_t w00 = (n - c.fx) * (n - c.fy), w10 = c.fx * (n - c.fy),
                     w01 = (n - c.fx) * c.fy, w11 = c.fx * c.fy;
      std::vector<uint32_t> want((size_t)dw * dh, 12345);
      for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
          const int sx = c.dx + j, sy = c.dy + i;
          // Interpolation also reads the pixel to the right and the one below, so the last source
          // column and row cannot be a starting point. Such pixels keep the 12345.
          if (sx < 0 || sy < 0 || sx >= sw - 1 || sy >= sh - 1) continue;
          // Returns 64 bits so that the weighted sum does not wrap: weights adding up to 65536
          // times a 32-bit pixel need up to 48 bits.
          auto px = [&](int x, int y) -> uint64_t {
            return type == 2 ? s16[(size_t)y * sw + x] : s32[(size_t)y * sw + x];
          };
          want[(size_t)i * dw + j] = (uint32_t)((w00 * px(sx, sy) + w10 * px(sx + 1, sy) +
                                                 w01 * px(sx, sy + 1) + w11 * px(sx + 1, sy + 1)) /
                                                (n * n));
        }
      if (type == 2) {
        std::vector<uint16_t> d((size_t)dw * dh, 12345);
        SubPixelShift(c.dx, c.dy, w00, w10, w01, w11, n * n, s16.data(), sw, sh, 2, d.data(), dw,
                      dh);
        EXPECT_EQ(std::vector<uint32_t>(d.begin(), d.end()), want);
      } else {
        std::vector<uint32_t> d((size_t)dw * dh, 12345);
        SubPixelShift(c.dx, c.dy, w00, w10, w01, w11, n * n, s32.data(), sw, sh, 4, d.data(), dw,
                      dh);
        EXPECT_EQ(d, want);
      }
    }
  }
}

// With a divisor of 0 there is no quotient to store, so the call must return with every 7 still in
// place.
TEST(FrameShift, ZeroDivisorLeavesDestination) {
  std::vector<uint16_t> s(16, 100), d(16, 7);
  SubPixelShift(0, 0, 1, 0, 0, 0, 0, s.data(), 4, 4, 2, d.data(), 4, 4);
  EXPECT_EQ(d, std::vector<uint16_t>(16, 7));
}

TEST(FrameTransform, BilinearMatchesReference) {
  const int sw = 12, sh = 10, dw = 11, dh = 9;
  auto s = RandomFrame<uint16_t>(sw, sh, 65535, 7);
  // Column and row (j, i) map to X = a[0] * j + a[1] * i + a[2] and Y = a[3] * j + a[4] * i +
  // a[5]. The slight rotation and scaling sends some pixels outside the source.
  const double a[6] = {0.93, 0.21, 0.7, -0.17, 1.04, 0.4};
  std::vector<uint16_t> d((size_t)dw * dh, 1);
  Transform(a[0], a[1], a[2], a[3], a[4], a[5], s.data(), sw, sh, 2, d.data(), dw, dh);
  int written = 0;
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      const double X = a[0] * j + a[1] * i + a[2], Y = a[3] * j + a[4] * i + a[5];
      uint16_t want = 1;
      if (X >= 0 && Y >= 0 && X < sw - 1 && Y < sh - 1) {
        const int sx = (int)X, sy = (int)Y;
        // Fractions are cut to 64ths, not rounded. The four weights then add up to 64 * 64 = 4096,
        // which is why the sum is shifted by 12.
        const uint64_t fx = (uint64_t)((X - sx) * 64), fy = (uint64_t)((Y - sy) * 64);
        auto p = [&](int x, int y) -> uint64_t { return s[(size_t)y * sw + x]; };
        want = (uint16_t)(((64 - fx) * (64 - fy) * p(sx, sy) + fx * (64 - fy) * p(sx + 1, sy) +
                           (64 - fx) * fy * p(sx, sy + 1) + fx * fy * p(sx + 1, sy + 1)) >> 12);
        ++written;
      }
      EXPECT_EQ(d[(size_t)i * dw + j], want) << j << "," << i;
    }
  // Of the 99 destination pixels more than 40 must really be interpolated; otherwise the test
  // would mostly compare the untouched 1s.
  EXPECT_GT(written, 40);
}

TEST(FrameTransform, EdgesAndNegativeCoordinatesStayUntouched) {
  const int sw = 4, sh = 4;
  std::vector<uint32_t> s(16);
  for (int i = 0; i < 16; ++i) s[i] = 0xF0000000u + (uint32_t)i * 0x01000000u;  // no 32-bit wrap
  struct Case { double x, y; bool written; };
  // -0.5 and -0.01 would truncate to the valid column or row 0, so the sign must be tested before
  // the conversion to int. NaN and 1e300 have no int value at all. 3.0 is out because it would
  // need a fifth column.
  const Case cases[] = {{0.0, 0.0, true},   {2.99, 2.5, true},  {3.0, 1.0, false},
                        {1.0, 3.0, false},  {-0.5, 1.0, false}, {1.0, -0.01, false},
                        {-1.0, 1.0, false}, {NAN, 1.0, false},  {1e300, 1.0, false}};
  for (const Case& c : cases) {
    uint32_t d = 99;
    // With the matrix terms at 0 the offsets alone pick the sampled point. No interpolated value
    // can be 99, since all source pixels are at least 0xF0000000.
    Transform(0, 0, c.x, 0, 0, c.y, s.data(), sw, sh, 4, &d, 1, 1);
    EXPECT_EQ(d != 99, c.written) << c.x << "," << c.y;
  }
  // The largest 32-bit values interpolate without wrapping.
  std::vector<uint32_t> big(4, 0xFFFFFFFFu);
  uint32_t d = 0;
  // Halfway between four equal pixels each weight is 32 * 32 = 1024, and the sum shifted by 12
  // must give back the pixel value itself.
  Transform(0, 0, 0.5, 0, 0, 0.5, big.data(), 2, 2, 4, &d, 1, 1);
  EXPECT_EQ(d, 0xFFFFFFFFu);
}

TEST(FrameCalibration, DiffDarkCases) {
  struct Case { uint32_t src, dark, want16, want32; };
  // A source pixel at the top of its type is saturated and stays as it is: 65535 - 100 remains
  // 65535 in 16 bits, but is an ordinary 65435 in 32 bits.
  const Case cases[] = {{100, 30, 70, 70},
                        {30, 100, 0, 0},  // darker light never wraps
                        {65535, 100, 65535, 65435},
                        {0xFFFFFFFFu, 5, 0, 0xFFFFFFFFu},
                        {7, 7, 0, 0}};
  for (const Case& c : cases) {
    // Sources that do not fit in 16 bits skip this half, and their want16 is not used.
    if (c.src <= 65535) {
      uint16_t s = (uint16_t)c.src, k = (uint16_t)c.dark, d = 1;
      DiffDark(&s, &d, &k, 1, 1, 2);
      EXPECT_EQ(d, c.want16) << c.src << " - " << c.dark;
    }
    uint32_t s = c.src, k = c.dark, d = 1;
    DiffDark(&s, &d, &k, 1, 1, 4);
    EXPECT_EQ(d, c.want32) << c.src << " - " << c.dark;
  }
}

TEST(FrameCalibration, FlatComputesMeanAndDividesExactly) {
  const int w = 37, h = 23;
  auto src = RandomFrame<uint16_t>(w, h, 65535, 8);
  auto flat = RandomFrame<uint16_t>(w, h, 40000, 9);
  // Two special pixels: a flat value of 0, which cannot divide, and a saturated source. Both must
  // be copied unchanged.
  flat[3] = 0;
  src[5] = 65535;
  // A negative mean asks Flat to compute the mean of the flat frame and return it here.
  double mean = -1;
  std::vector<uint16_t> dst((size_t)w * h);
  Flat(src.data(), dst.data(), flat.data(), &mean, w, h, 2);
  double sum = 0;
  for (auto v : flat) sum += v;
  EXPECT_DOUBLE_EQ(mean, sum / (w * h));
  // The mean is rounded to an integer before use, so the remaining arithmetic is exact: source
  // times mean, divided by the flat value and truncated.
  const uint64_t m = (uint64_t)std::trunc(mean + 0.5);
  for (size_t i = 0; i < dst.size(); ++i) {
    uint64_t want = src[i];
    if (src[i] != 65535 && flat[i] != 0) {
      want = src[i] * m / flat[i];
      if (want > 65535) want = 65535;
    }
    ASSERT_EQ(dst[i], want) << i;
  }
  EXPECT_EQ(dst[3], src[3]);

  // A given mean is used as it is; 32-bit products pass 2^32 without wrapping.
  struct Case { uint32_t src, flat; double mean; uint32_t want; };
  // In order: 4500000000 is limited to the top value; 3000000000 / 4 is exact; a saturated source
  // stays although the mean rounds to 0; a flat of 0 copies; and 2999999999.6 rounds to
  // 3000000000, which cancels the flat. That last product, 1.2e19, still fits in 64 bits.
  const Case cases[] = {{3000000000u, 2, 3.0, 0xFFFFFFFFu},
                        {3000000000u, 4, 1.0, 750000000u},
                        {0xFFFFFFFFu, 1000, 0.4, 0xFFFFFFFFu},
                        {100000, 0, 5.0, 100000},
                        {4000000000u, 3000000000u, 2999999999.6, 4000000000u}};
  for (const Case& c : cases) {
    uint32_t s = c.src, f = c.flat, d = 0;
    double mm = c.mean;
    Flat(&s, &d, &f, &mm, 1, 1, 4);
    EXPECT_EQ(d, c.want) << c.src << " / " << c.flat;
  }
}

TEST(FrameStatistics, ClippedRectangles) {
  const int w = 6, h = 5;
  std::vector<uint16_t> f((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[(size_t)y * w + x] = (uint16_t)(10 * y + x);
  // Takes a half-open rectangle, x0 to x1 - 1 and y0 to y1 - 1, already cut to the frame, and must
  // not be given an empty one because it divides by n.
  auto ref = [&](int x0, int y0, int x1, int y1, unsigned& mn, unsigned& mx, double& mean,
                 double& sigma) {
    mn = 0xFFFFFFFF;
    mx = 0;
    double s = 0, q = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const unsigned v = f[(size_t)y * w + x];
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        s += v;
        ++n;
      }
    mean = s / n;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) q += (f[(size_t)y * w + x] - mean) * (f[(size_t)y * w + x] - mean);
    sigma = std::sqrt(q / n);
  };
  struct Case { int x, y, cw, ch; int x0, y0, x1, y1; };
  // The first four numbers are the request, the last four the rectangle really measured. Starts
  // beyond the frame move to the last column or row, and the size is then cut: x = 9 with width 3
  // becomes column 5 alone.
  const Case cases[] = {{1, 1, 3, 2, 1, 1, 4, 3},   {4, 3, 10, 10, 4, 3, 6, 5},
                        {9, 2, 3, 2, 5, 2, 6, 4},   {0, 7, 2, 2, 0, 4, 2, 5},
                        {0, 0, 6, 5, 0, 0, 6, 5}};
  for (const Case& c : cases) {
    unsigned mn = 1, mx = 1;
    double mean = 1, sigma = 1;
    CalculateAreaStatistics(f.data(), w, h, 2, c.x, c.y, c.cw, c.ch, &mn, &mx, &mean, &sigma);
    unsigned rmn, rmx;
    double rmean, rsigma;
    ref(c.x0, c.y0, c.x1, c.y1, rmn, rmx, rmean, rsigma);
    EXPECT_EQ(mn, rmn);
    EXPECT_EQ(mx, rmx);
    // A small tolerance, because the reference sums squared deviations in floating point and
    // rounds differently.
    EXPECT_NEAR(mean, rmean, 1e-9);
    EXPECT_NEAR(sigma, rsigma, 1e-9);
  }
  // Equal pixels: sigma 0 and min = max = mean; empty or null leave outputs.
  std::vector<uint32_t> u(12, 4000000000u);
  unsigned mn = 1, mx = 1;
  double mean = 1, sigma = 1;
  CalculateAreaStatistics(u.data(), 4, 3, 4, 0, 0, 4, 3, &mn, &mx, &mean, &sigma);
  EXPECT_EQ(mn, 4000000000u);
  EXPECT_EQ(mx, 4000000000u);
  EXPECT_EQ(mean, 4000000000.0);
  EXPECT_EQ(sigma, 0.0);
  // Reset first, so that the two calls with a width of 0 and a null frame can be seen to write
  // nothing.
  mn = mx = 1;
  CalculateAreaStatistics(u.data(), 4, 3, 4, 0, 0, 0, 3, &mn, &mx, &mean, &sigma);
  CalculateAreaStatistics(nullptr, 4, 3, 4, 0, 0, 4, 3, &mn, &mx, &mean, &sigma);
  EXPECT_EQ(mn, 1u);
  EXPECT_EQ(mx, 1u);
}

// The sums behind sigma are exact: where the true sigma is a representable
// number it comes out exactly, on any number of threads, also at the extremes
// of both pixel types and on frames split across threads.
TEST(FrameStatistics, SigmaIsExactAndIndependentOfTheThreads) {
  struct Case {
    int pixelType, w, h;
    uint32_t a, b;  // alternate along every row
    double mean, sigma;
  };
  // Half of the pixels are a and half are b, so the mean is (a + b) / 2 and sigma is half the
  // difference. In the large 32-bit frame the squares add up to about 1.9e25, far beyond 64 bits.
  const Case cases[] = {
      {2, 2048, 1031, 0, 65535, 32767.5, 32767.5},
      {2, 6, 4, 1000, 1006, 1003.0, 3.0},
      {4, 2048, 1031, 0, 4294967295u, 2147483647.5, 2147483647.5},
      {4, 1030, 777, 4000000000u, 4000000010u, 4000000005.0, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixelType * 100000 + c.w);
    const size_t n = (size_t)c.w * c.h;
    std::vector<uint16_t> f16(n);
    std::vector<uint32_t> f32(n);
    for (size_t i = 0; i < n; ++i) {
      // Alternating by index matches alternating by row because all the widths are even. The
      // narrowing below loses nothing in the cases that use f16.
      f32[i] = i % 2 ? c.b : c.a;
      f16[i] = (uint16_t)f32[i];
    }
    void* frame = c.pixelType == 2 ? (void*)f16.data() : (void*)f32.data();
    const int saved = omp_get_max_threads();
    double sigmas[2];
    for (int k = 0; k < 2; ++k) {
      // First one thread, then at least four, so the second pass asks for a split even where the
      // default is a single thread.
      omp_set_num_threads(k == 0 ? 1 : std::max(saved, 4));
      unsigned mn = 0, mx = 0;
      double mean = 0;
      CalculateAreaStatistics(frame, c.w, c.h, c.pixelType, 0, 0, c.w, c.h, &mn, &mx, &mean, &sigmas[k]);
      EXPECT_EQ(mn, std::min(c.a, c.b));
      EXPECT_EQ(mx, std::max(c.a, c.b));
      EXPECT_EQ(mean, c.mean);
      EXPECT_EQ(sigmas[k], c.sigma);
    }
    omp_set_num_threads(saved);
  }
  // A sigma that is not representable: within rounding of the true value.
  std::vector<uint16_t> f(3000);
  // Equal shares of 10, 20 and 30 give mean 20 and variance (100 + 0 + 100) / 3.
  for (size_t i = 0; i < f.size(); ++i) f[i] = (uint16_t)(10 + 10 * (i % 3));
  unsigned mn, mx;
  double mean, sigma;
  CalculateAreaStatistics(f.data(), 300, 10, 2, 0, 0, 300, 10, &mn, &mx, &mean, &sigma);
  EXPECT_EQ(mean, 20.0);
  EXPECT_DOUBLE_EQ(sigma, std::sqrt(200.0 / 3.0));
}

// The value counts of a 16-bit frame and the statistics taken from them are
// those of counting by hand and of the rectangle statistics, to the last bit.
TEST(FrameStatistics, ValueCountsGiveTheFrameStatisticsToTheLastBit) {
  struct Case {
    int w, h;
    uint32_t base, spread;
  };
  const Case cases[] = {{1, 1, 7, 1}, {7, 3, 0, 65536}, {1031, 977, 1000, 300}, {1024, 1024, 0, 65536}};
  std::mt19937 rng(5);
  // counts is not cleared between cases, so each call must replace what the previous one left
  // there.
  std::vector<uint32_t> counts(65536), want(65536);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const size_t n = (size_t)c.w * c.h;
    std::vector<uint16_t> f(n);
    for (auto& v : f) v = (uint16_t)(c.base + rng() % c.spread);
    f[n - 1] = 65535;  // the top value counts too
    want.assign(65536, 0);
    for (uint16_t v : f) ++want[v];
    // The two sets of outputs start at different values, so results that neither call wrote could
    // not match.
    unsigned mn = 1, mx = 1, rmn = 2, rmx = 2;
    double mean = 1, sigma = 1, rmean = 2, rsigma = 2;
    CountValues16(f.data(), n, counts.data(), &mn, &mx, &mean, &sigma);
    CalculateAreaStatistics(f.data(), c.w, c.h, 2, 0, 0, c.w, c.h, &rmn, &rmx, &rmean, &rsigma);
    EXPECT_EQ(counts, want);
    EXPECT_EQ(mn, rmn);
    EXPECT_EQ(mx, rmx);
    EXPECT_EQ(mean, rmean);
    EXPECT_EQ(sigma, rsigma);
  }
  unsigned mn = 1, mx = 1;
  double mean = 1, sigma = 1;
  CountValues16(nullptr, 5, counts.data(), &mn, &mx, &mean, &sigma);
  // The pointer only has to be non-null here, as a count of 0 means that nothing is read.
  CountValues16(reinterpret_cast<const uint16_t*>(want.data()), 0, counts.data(), &mn, &mx, &mean, &sigma);
  EXPECT_EQ(mn, 1u);
  EXPECT_EQ(mean, 1.0);
}

TEST(FrameCalibration, FlatQuotientExactForEveryFlatValue) {
  // Every 16-bit flat value against numerators near quotient boundaries.
  const int w = 65535;
  std::vector<uint16_t> flat(w), src(w), dst(w);
  for (int i = 0; i < w; ++i) flat[i] = (uint16_t)(i + 1);
  // Up to the largest 32-bit mean: 65534 * 4294967295 is about 2.8e14, so the products need 64
  // bits but do not overflow them.
  for (double mean : {1.0, 777.0, 32768.0, 65535.0, 65536.0, 4294967295.0}) {
    const uint64_t m = (uint64_t)mean;
    // Stops at 65534, because 65535 counts as saturated and would be copied instead of divided.
    for (uint32_t sv : {1u, 2u, 255u, 4097u, 30001u, 65533u, 65534u}) {
      std::fill(src.begin(), src.end(), (uint16_t)sv);
      double mm = mean;
      Flat(src.data(), dst.data(), flat.data(), &mm, w, 1, 2);
      for (int i = 0; i < w; ++i) {
        // Just at a boundary one step decides: with a source of 65534 and a mean of 1, a flat of
        // 65534 gives 1 and a flat of 65535 gives 0.
        const uint64_t want = std::min<uint64_t>(sv * m / flat[i], 65535);
        ASSERT_EQ(dst[i], want) << "src " << sv << " mean " << m << " flat " << flat[i];
      }
    }
  }
  // Numerators one below and at a multiple of the flat value.
  for (uint32_t f : {3u, 255u, 4099u, 65521u}) {
    for (uint32_t m : {65535u, 65521u, 4099u}) {
      // Where m equals f the exact quotient is sv itself, so a result one too low shows at once.
      // Elsewhere the sources lie on both sides of f.
      for (int64_t k : {(int64_t)1, (int64_t)f - 1, (int64_t)f + 1}) {
        const uint64_t sv = std::min<uint64_t>((uint64_t)k, 65534);
        uint16_t s = (uint16_t)sv, fl = (uint16_t)f, d = 0;
        double mm = m;
        Flat(&s, &d, &fl, &mm, 1, 1, 2);
        EXPECT_EQ(d, std::min<uint64_t>(sv * m / f, 65535)) << sv << "*" << m << "/" << f;
      }
    }
  }
}

TEST(FrameThreads, TeamsOfTheProcessorCountWithoutTheLoadRule) {
  const int saved = omp_get_max_threads();
  // Switched on first, so that the check below proves that OMPSetDynamic turns it off.
  omp_set_dynamic(1);
  OMPSetDynamic();
  EXPECT_FALSE(omp_get_dynamic());
  // The processors the process may run on, not all those online (taskset).
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(omp_get_max_threads(), CPU_COUNT(&mine));
  SetTeams(3);
  EXPECT_EQ(omp_get_max_threads(), 3);
  // The threshold itself belongs to the parallel side: kTeamWork - 1 gives one thread, kTeamWork
  // the full team.
  EXPECT_EQ(TeamFor(kTeamWork - 1), 1);  // small work stays on the calling thread
  EXPECT_EQ(TeamFor(kTeamWork), 3);
  // A team is really that size, whatever the load.
  int seen = 0;
#pragma omp parallel num_threads(TeamFor(kTeamWork))
#pragma omp atomic
  // Each thread of the team adds one; the atomic keeps simultaneous additions from being lost, so
  // seen ends as the real team size.
  ++seen;
  EXPECT_EQ(seen, 3);
  SetTeams(saved);
}

TEST(FrameThreads, PinnedProcessGetsTeamsOfItsCpuSet) {
  // As under taskset -c with two processors: the teams are two threads, not
  // the processors online.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int saved = omp_get_max_threads();
  const int whole = CPU_COUNT(&all);
  // Skipped before anything is changed, so there is nothing to restore on this path.
  if (whole < 3) GTEST_SKIP() << "needs three processors to pin to two";
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the first two processors from the allowed set instead of assuming 0 and 1, which may not
  // belong to this process.
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      ++n;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  EXPECT_EQ(CpuSetSize(), 2);
  // Must follow the change of affinity, because the team size is taken from the processors allowed
  // at the time of the call.
  OMPSetDynamic();
  EXPECT_EQ(omp_get_max_threads(), 2);
  int seen = 0;
#pragma omp parallel num_threads(TeamFor(kTeamWork))
#pragma omp atomic
  ++seen;
  EXPECT_EQ(seen, 2);
  // Order matters here: the full set comes back first, then OMPSetDynamic reads it, and only then
  // is the earlier thread count restored.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  OMPSetDynamic();
  EXPECT_EQ(omp_get_max_threads(), whole);
  SetTeams(saved);
}
