#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numwork/detect.h"
#include "numwork/nnet.h"

using namespace numwork;

namespace {

struct Star {
  int x, y;
  double xc, yc, flux;
  uint32_t peak;
  bool operator==(const Star& o) const {
    return x == o.x && y == o.y && xc == o.xc && yc == o.yc && flux == o.flux && peak == o.peak;
  }
};

std::atomic<int> inCallback{0};
std::atomic<bool> overlappingCallbacks{false};

void Collect(void* ctx, int x, int y, double xc, double yc, double flux, uint32_t peak) {
  if (inCallback.fetch_add(1) != 0) overlappingCallbacks = true;
  static_cast<std::vector<Star>*>(ctx)->push_back({x, y, xc, yc, flux, peak});
  inCallback.fetch_sub(1);
}

template <class T>
struct Field {
  int w, h;
  std::vector<T> px;
  Field(int w_, int h_, uint32_t background, uint32_t noise, unsigned seed) : w(w_), h(h_), px((size_t)w_ * h_) {
    std::mt19937 rng(seed);
    for (auto& v : px) v = (T)(background + (noise ? rng() % (noise + 1) : 0));
  }
  void Gauss(double cx, double cy, double amp, double sigma) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = px[(size_t)y * w + x] + amp * std::exp(-d2 / (2 * sigma * sigma));
        px[(size_t)y * w + x] = (T)std::min(v, (double)(T)~T(0));
      }
  }
  void Disk(int cx, int cy, int radius, uint32_t value) {
    for (int y = cy - radius; y <= cy + radius; ++y)
      for (int x = cx - radius; x <= cx + radius; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) at(x, y) = (T)value;
  }
  T& at(int x, int y) { return px[(size_t)y * w + x]; }
  int type() const { return (int)sizeof(T); }
  std::vector<unsigned> mask() const { return std::vector<unsigned>(((size_t)w * h + 31) / 32, 0); }
};

bool Bit(const std::vector<unsigned>& m, size_t i) { return (m[i / 32] >> (i % 32)) & 1; }

template <class T>
std::vector<Star> Detect(bool parallel, Field<T>& f, int r, double k, int n, unsigned minValue,
                      std::vector<unsigned>& mask) {
  std::vector<Star> s;
  (parallel ? FindStars : FindStars1C)(r, k, n, minValue, f.px.data(), f.w, f.h, f.type(),
                                       mask.data(), &s, Collect);
  return s;
}

}  // namespace

TEST(DetectThreshold, FindsIsolatedStarsWithCentroids) {
  Field<uint16_t> f(60, 50, 1000, 20, 1);
  f.Gauss(20.3, 15.6, 3000, 1.3);
  f.Gauss(41.0, 33.0, 8000, 1.5);
  for (bool parallel : {false, true}) {
    auto mask = f.mask();
    auto stars = Detect(parallel, f, 5, 3.0, 2, 0, mask);
    ASSERT_EQ(stars.size(), 2u) << parallel;
    EXPECT_NEAR(stars[0].xc, 20.3, 0.15);
    EXPECT_NEAR(stars[0].yc, 15.6, 0.15);
    EXPECT_EQ(stars[0].x, 20);
    EXPECT_EQ(stars[0].y, 16);
    EXPECT_NEAR(stars[1].xc, 41.0, 0.15);
    EXPECT_GT(stars[1].peak, 8000u);
    EXPECT_GT(stars[1].flux, stars[0].flux);
    EXPECT_TRUE(Bit(mask, 33 * 60 + 41));
    EXPECT_TRUE(Bit(mask, 16 * 60 + 20));
  }
}

TEST(DetectThreshold, RejectedCandidates) {
  struct Case { const char* name; int n; int r; double k; };
  // A lone hot pixel never seeds a region; n > 8 marks nothing.
  Field<uint16_t> hot(40, 40, 500, 10, 2);
  hot.at(20, 20) = 30000;
  for (const Case& c : {Case{"hot pixel", 2, 4, 3.0}, Case{"hot pixel n=1", 1, 4, 3.0}}) {
    auto mask = hot.mask();
    EXPECT_TRUE(Detect(false, hot, c.r, c.k, c.n, 0, mask).empty()) << c.name;
    EXPECT_TRUE(Detect(true, hot, c.r, c.k, c.n, 0, mask).empty()) << c.name;
  }
  Field<uint16_t> star(40, 40, 500, 10, 3);
  star.Gauss(20, 20, 5000, 1.2);
  auto mask = star.mask();
  EXPECT_TRUE(Detect(false, star, 4, 3.0, 9, 0, mask).empty());
  EXPECT_EQ(Detect(false, star, 4, 3.0, 0, 0, mask).size(), 1u);
  mask = star.mask();
  EXPECT_EQ(Detect(false, star, 4, 3.0, 1, 0, mask).size(), 1u);
  // A threshold above 65535 saturates there and nothing can pass it.
  mask = star.mask();
  EXPECT_TRUE(Detect(false, star, 4, 1e9, 2, 0, mask).empty());
  // Candidates below minValue are skipped.
  mask = star.mask();
  EXPECT_TRUE(Detect(false, star, 4, 3.0, 2, 60000, mask).empty());
  // A frame narrower than 2r + 4 has no candidate that passes the margin.
  Field<uint16_t> narrow(11, 40, 500, 10, 4);
  narrow.Gauss(5, 20, 5000, 1.0);
  mask = narrow.mask();
  EXPECT_TRUE(Detect(false, narrow, 4, 3.0, 2, 0, mask).empty());
}

TEST(DetectThreshold, TwoBlobsInOneWindowMeasureTheFirstInScanOrder) {
  Field<uint16_t> f(30, 30, 100, 0, 5);
  f.Disk(15, 16, 1, 2000);  // at the candidate
  f.Disk(13, 12, 1, 2000);  // earlier in scan order
  unsigned char region[13 * 13];
  TStarRegion s;
  ASSERT_TRUE(MeasureStarRegion(15, 16, 6, 2.0, 2, f.px.data(), f.w, f.h, 2, &s, region));
  EXPECT_DOUBLE_EQ(s.xc, 13.0);
  EXPECT_DOUBLE_EQ(s.yc, 12.0);
  EXPECT_DOUBLE_EQ(s.flux, 5 * 1900.0);
  EXPECT_EQ(s.peak, 2000u);
  EXPECT_EQ(region[(12 - 10) * 13 + (13 - 9)], 1);  // blob centre
  EXPECT_EQ(region[(16 - 10) * 13 + (15 - 9)], 0);  // the other blob is not in the region
}

TEST(DetectThreshold, StarLargerThanWindowNeedsLargerHalfSize) {
  Field<uint16_t> f(90, 90, 100, 0, 6);
  f.Disk(45, 45, 8, 3000);
  auto mask = f.mask();
  EXPECT_TRUE(Detect(false, f, 3, 1.0, 2, 0, mask).empty());
  EXPECT_TRUE(Detect(true, f, 3, 1.0, 2, 0, mask).empty());
  // Half-sizes beyond 25 are accepted up to what image callers pass (51).
  for (int r : {12, 26, 40}) {
    for (bool parallel : {false, true}) {
      mask = f.mask();
      auto stars = Detect(parallel, f, r, 1.0, 2, 0, mask);
      ASSERT_EQ(stars.size(), 1u) << r;
      EXPECT_DOUBLE_EQ(stars[0].xc, 45.0);
      EXPECT_DOUBLE_EQ(stars[0].yc, 45.0);
    }
  }
  unsigned char region[103 * 103];
  TStarRegion s;
  Field<uint16_t> big(110, 110, 100, 0, 7);
  big.Disk(55, 55, 8, 3000);
  EXPECT_TRUE(MeasureStarRegion(55, 55, 51, 3.0, 2, big.px.data(), big.w, big.h, 2, &s, region));
  EXPECT_FALSE(MeasureStarRegion(55, 55, 52, 3.0, 2, big.px.data(), big.w, big.h, 2, &s, region));
  EXPECT_FALSE(MeasureStarRegion(55, 55, 1, 3.0, 2, big.px.data(), big.w, big.h, 2, &s, region));
}

TEST(DetectThreshold, StarsAtTheFrameEdge) {
  Field<uint16_t> f(40, 40, 200, 5, 8);
  f.Disk(1, 20, 1, 4000);   // window would leave the frame
  f.Disk(20, 38, 1, 4000);  // likewise at the top
  f.Disk(7, 7, 1, 4000);    // window plus margin just inside (r = 4: 7 - 4 - 1 = 2 > 0)
  for (bool parallel : {false, true}) {
    auto mask = f.mask();
    auto stars = Detect(parallel, f, 4, 3.0, 2, 0, mask);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(stars[0].xc, 7.0, 0.01);
    EXPECT_NEAR(stars[0].yc, 7.0, 0.01);
  }
}

TEST(DetectThreshold, MaskBitsBlockAndOverlapDropsWholeStar) {
  Field<uint16_t> f(40, 40, 300, 0, 9);
  f.Disk(20, 20, 2, 5000);
  auto mask = f.mask();
  const size_t edge = 20 * 40 + 22;  // one pixel of the star
  mask[edge / 32] |= 1u << (edge % 32);
  for (bool parallel : {false, true}) {
    auto m = mask;
    EXPECT_TRUE(Detect(parallel, f, 6, 3.0, 2, 0, m).empty());
    EXPECT_EQ(m, mask);  // nothing added
  }
  // Reported stars stay in the mask and are not found again.
  mask = f.mask();
  EXPECT_EQ(Detect(false, f, 6, 3.0, 2, 0, mask).size(), 1u);
  size_t bits = 0;
  for (size_t i = 0; i < 1600; ++i) bits += Bit(mask, i);
  EXPECT_EQ(bits, 13u);  // disk of radius 2
  EXPECT_TRUE(Detect(true, f, 6, 3.0, 2, 0, mask).empty());
}

TEST(DetectThreshold, NoLightAboveBackgroundIsNoStar) {
  // Isolated hot pixels raise the background above the faint blob.
  Field<uint16_t> f(30, 30, 100, 0, 10);
  f.Disk(15, 15, 1, 200);
  unsigned char region[13 * 13];
  TStarRegion s;
  ASSERT_TRUE(MeasureStarRegion(15, 15, 6, 2.0, 2, f.px.data(), f.w, f.h, 2, &s, region));
  EXPECT_GT(s.flux, 0);
  const int hot[][2] = {{10, 10}, {12, 10}, {14, 10}, {16, 10}, {18, 10},
                        {10, 20}, {12, 20}, {14, 20}, {16, 20}, {18, 20}};
  for (auto& p : hot) f.at(p[0], p[1]) = 60000;
  EXPECT_FALSE(MeasureStarRegion(15, 15, 6, 2.0, 2, f.px.data(), f.w, f.h, 2, &s, region));
}

TEST(DetectThreshold, ThirtyTwoBitLimitsSaturateInsteadOfWrapping) {
  // Near the top of the 32-bit range mean + 3 sigma passes 4294967295.
  const uint32_t top = 4294967295u;
  Field<uint32_t> f(30, 30, top - 100, 0, 11);
  f.Disk(15, 15, 3, top);
  unsigned char region[13 * 13];
  TStarRegion s;
  ASSERT_TRUE(MeasureStarRegion(15, 15, 6, 1.0, 2, f.px.data(), f.w, f.h, 4, &s, region));
  EXPECT_DOUBLE_EQ(s.xc, 15.0);
  EXPECT_DOUBLE_EQ(s.yc, 15.0);
  EXPECT_DOUBLE_EQ(s.flux, 29 * 100.0);
  EXPECT_EQ(s.peak, top);
  // A threshold beyond the range saturates: nothing passes it.
  EXPECT_FALSE(MeasureStarRegion(15, 15, 6, 1e12, 2, f.px.data(), f.w, f.h, 4, &s, region));
}

TEST(DetectThreshold, ThirtyTwoBitPedestalDoesNotChangeTheStars) {
  // The window statistics must not lose the noise to rounding when a 32-bit
  // frame sits high in its range: the same field on a pedestal near 2^32
  // gives the same stars.
  Field<uint32_t> low(120, 100, 1000, 60, 21);
  std::mt19937 rng(22);
  for (int i = 0; i < 25; ++i)
    low.Gauss(5 + rng() % 110 + (rng() % 100) / 100.0, 5 + rng() % 90 + (rng() % 100) / 100.0,
              300 + rng() % 5000, 0.8 + (rng() % 100) / 80.0);
  Field<uint32_t> high = low;
  for (auto& v : high.px) v += 4000000000u;
  for (bool parallel : {false, true}) {
    auto m1 = low.mask(), m2 = high.mask();
    const auto a = Detect(parallel, low, 5, 2.5, 2, 0, m1);
    const auto b = Detect(parallel, high, 5, 2.5, 2, 0, m2);
    ASSERT_GT(a.size(), 10u);
    ASSERT_EQ(a.size(), b.size()) << parallel;
    EXPECT_EQ(m1, m2);
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].x, b[i].x);
      EXPECT_EQ(a[i].y, b[i].y);
      EXPECT_NEAR(a[i].flux, b[i].flux, 1e-6 * a[i].flux);
      EXPECT_EQ(a[i].peak + 4000000000u, b[i].peak);
    }
  }
}

TEST(DetectThreshold, ParallelFindsExactlyTheSerialStars) {
  // Crowded field: overlapping stars across thread block boundaries.
  Field<uint16_t> f(160, 140, 1000, 40, 12);
  std::mt19937 rng(13);
  for (int i = 0; i < 70; ++i)
    f.Gauss(3 + rng() % 154 + (rng() % 100) / 100.0, 3 + rng() % 134 + (rng() % 100) / 100.0,
            500 + rng() % 20000, 0.8 + (rng() % 100) / 80.0);
  Field<uint32_t> f32(160, 140, 0, 0, 0);
  for (size_t i = 0; i < f.px.size(); ++i) f32.px[i] = f.px[i] * 60000u;
  const int saved = omp_get_max_threads();
  for (int r : {3, 6}) {
    auto mask1 = f.mask();
    mask1[100] = 0x00F0F00Fu;  // start from a non-empty mask
    auto m16 = mask1, m32 = mask1;
    const auto serial = Detect(false, f, r, 2.5, 2, 1000, m16);
    const auto serial32 = Detect(false, f32, r, 2.5, 2, 0, m32);
    ASSERT_GT(serial.size(), 12u);
    for (int threads : {1, 2, 3, 4, 7}) {
      omp_set_num_threads(threads);
      auto p16 = mask1, p32 = mask1;
      EXPECT_EQ(Detect(true, f, r, 2.5, 2, 1000, p16), serial) << r << " on " << threads;
      EXPECT_EQ(p16, m16);
      EXPECT_EQ(Detect(true, f32, r, 2.5, 2, 0, p32), serial32) << r << " on " << threads;
      EXPECT_EQ(p32, m32);
    }
  }
  omp_set_num_threads(saved);
  EXPECT_FALSE(overlappingCallbacks);  // one call at a time
}

TEST(DetectVector, ScalesWindowOntoMinusOneToOne) {
  std::vector<uint16_t> f = {0, 0, 0, 0,  //
                             0, 10, 20, 0,  //
                             0, 30, 50, 0,  //
                             0, 0, 0, 0};
  float out[9];
  SubFrameToVector(f.data(), 4, 4, 2, 2, 2, 1, out);
  const float want[9] = {-0.6f, -0.2f, -1.0f, 0.2f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], want[i], 1e-6) << i;
  // No range: not a number. Outside the frame: untouched.
  std::vector<uint32_t> flat(16, 7);
  SubFrameToVector(flat.data(), 4, 4, 4, 1, 1, 1, out);
  EXPECT_TRUE(std::isnan(out[4]));
  out[0] = 5;
  SubFrameToVector(flat.data(), 4, 4, 4, 0, 1, 1, out);
  SubFrameToVector(flat.data(), 4, 4, 4, 2, 3, 1, out);
  EXPECT_EQ(out[0], 5);
}

TEST(DetectNetwork, GroupsHitsIntoStars) {
  // One weight on the window centre: a hit where the centre is near the
  // window's maximum.
  int sizes[2] = {9, 1};
  nnet::CNetwork net(2, sizes);
  nnet::CLayer* out = net.GetLayer(1);
  for (int i = 0; i < 9; ++i) out->w[0][i] = 0;
  out->w[0][4] = 10;
  out->b[0] = 0;
  std::vector<uint16_t> f(20 * 16, 0);
  auto at = [&](int x, int y) -> uint16_t& { return f[(size_t)y * 20 + x]; };
  at(10, 12) = 100;  // plus shape: only the centre is a hit
  at(9, 12) = at(11, 12) = at(10, 11) = at(10, 13) = 50;
  at(4, 4) = at(5, 4) = 80;  // a pair of equal pixels: both hits, one star
  std::vector<unsigned> mask(10, 0xFFFFFFFFu);
  std::vector<Star> stars;
  FindStarsNN(&net, 1, 0.9f, f.data(), 20, 16, 2, mask.data(), &stars, Collect);
  ASSERT_EQ(stars.size(), 2u);
  EXPECT_EQ(stars[0], (Star{5, 4, 4.5, 4.0, 160.0, 80}));  // rounds 4.5 up
  EXPECT_EQ(stars[1], (Star{10, 12, 10.0, 12.0, 100.0, 100}));
  size_t bits = 0;
  for (size_t i = 0; i < 320; ++i) bits += Bit(mask, i);
  EXPECT_EQ(bits, 3u);
  EXPECT_TRUE(Bit(mask, 12 * 20 + 10));
  // A network whose input does not fit the window finds nothing, mask cleared.
  stars.clear();
  FindStarsNN(&net, 2, 0.9f, f.data(), 20, 16, 2, mask.data(), &stars, Collect);
  EXPECT_TRUE(stars.empty());
  EXPECT_EQ(mask, std::vector<unsigned>(10, 0));
}

TEST(DetectNetwork, GroupWithoutLightIsNoStarAndLeavesNoMaskBits) {
  // A negative weight on the window centre: a hit where the centre is the
  // window's minimum. The only hit is a black pixel, so there is no star
  // and the mask must not claim its pixel.
  int sizes[2] = {9, 1};
  nnet::CNetwork net(2, sizes);
  nnet::CLayer* out = net.GetLayer(1);
  for (int i = 0; i < 9; ++i) out->w[0][i] = 0;
  out->w[0][4] = -10;
  out->b[0] = 0;
  std::vector<uint16_t> f(12 * 10, 1000);
  f[5 * 12 + 6] = 0;
  std::vector<unsigned> mask(4, 0xFFFFFFFFu);
  std::vector<Star> stars;
  FindStarsNN(&net, 1, 0.9f, f.data(), 12, 10, 2, mask.data(), &stars, Collect);
  EXPECT_TRUE(stars.empty());
  EXPECT_EQ(mask, std::vector<unsigned>(4, 0));
}
