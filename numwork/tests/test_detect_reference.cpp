// The threshold detector against a plain implementation that measures every
// candidate's window pixel by pixel: the stars found, their order, their
// measured values, the mask and the region cells must be the same bit for
// bit, whatever the detector shares between neighbouring windows.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "numwork/detect.h"

using namespace numwork;

namespace {

// Equality is exact on the doubles too, with no tolerance, so a centroid or flux that was summed
// in another order and differs in its last digit counts as a different star.
struct Star {
  int x, y;
  double xc, yc, flux;
  uint32_t peak;
  bool operator==(const Star& o) const {
    return x == o.x && y == o.y && xc == o.xc && yc == o.yc && flux == o.flux && peak == o.peak;
  }
};

// Detector callback: ctx must point to a std::vector<Star>. Appending keeps the order of the
// calls, which the comparison then checks as well.
void Collect(void* ctx, int x, int y, double xc, double yc, double flux, uint32_t peak) {
  static_cast<std::vector<Star>*>(ctx)->push_back({x, y, xc, yc, flux, peak});
}

namespace plain {

// A squared 16-bit pixel is below 2^32, so 64 bits hold the sum of a window; squared 32-bit pixels
// come close to 2^64 each and need 128 bits for the sum.
template <class T>
using SqSum = std::conditional_t<sizeof(T) == 2, uint64_t, unsigned __int128>;

// Raw statistics, 3-sigma clipped statistics, the threshold, the bright
// map, the 4-connected fill from the first marked cell and the centroid,
// each over the whole window.
template <class T>
bool Measure(int x, int y, int r, double k, int n, const T* f, int w, int h, TStarRegion* res,
             uint8_t* region, std::vector<int>* cellsOut) {
  // The strict limits leave one pixel of frame around the window, because the neighbour count
  // below reads columns and rows -1 and side. With r = 3 the smallest accepted x is 4. The 64-bit
  // casts keep x + r from overflowing.
  if (r < kMinStarHalfSize || r > kMaxStarHalfSize || x <= r || y <= r ||
      (int64_t)x + r >= (int64_t)w - 1 || (int64_t)y + r >= (int64_t)h - 1)
    return false;
  // Values of n under 1 count as 1, and a pixel has eight neighbours, so more than 8 can never be
  // met.
  const int need = n < 1 ? 1 : n;
  if (need > 8) return false;
  constexpr uint32_t sat = sizeof(T) == 2 ? 65535u : 4294967295u;
  const int side = 2 * r + 1, cellsN = side * side;
  const T* win = f + (size_t)(y - r) * w + (x - r);
  uint64_t sum = 0;
  SqSum<T> sumSq = 0;
  uint32_t vmax = 0;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const uint64_t v = win[(size_t)j * w + i];
      sum += v;
      sumSq += (SqSum<T>)(v * v);
      vmax = std::max(vmax, (uint32_t)v);
    }
  // Population sigma, kept in integers up to the square root. Pixels 1 and 3 give c = 2, s = 4, q
  // = 10, so d = 20 - 16 = 4 and sigma = 2 / 2 = 1. d cannot be negative, so the unsigned
  // subtraction does not wrap.
  const auto spread = [](uint64_t c, uint64_t s, SqSum<T> q) {
    const unsigned __int128 d = (unsigned __int128)c * q - (unsigned __int128)s * s;
    return std::sqrt((double)d) / (double)c;
  };
  const double m1 = (double)sum / cellsN, s1 = spread((uint64_t)cellsN, sum, sumSq);
  const double hiD = m1 + 3.0 * s1;
  // Both bounds are limited before the cast, since converting a double outside the range of
  // uint32_t is undefined.
  const uint32_t hi = hiD >= (double)sat ? sat : (uint32_t)hiD;
  const uint32_t lo = 3.0 * s1 < m1 ? (uint32_t)(m1 - 3.0 * s1) : 0u;
  uint64_t csum = 0;
  SqSum<T> csumSq = 0;
  uint32_t count = 0;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const uint64_t v = win[(size_t)j * w + i];
      if (v >= lo && v <= hi) {
        csum += v;
        csumSq += (SqSum<T>)(v * v);
        ++count;
      }
    }
  if (count == 0) return false;
  const double m2 = (double)csum / count, s2 = spread(count, csum, csumSq);
  // Adding 0.5 before the truncation rounds the threshold. With k = 3, s2 = 4 and m2 = 1000, td is
  // 1012.5 and t is 1012, so bright pixels start at 1013.
  const double td = k * s2 + m2 + 0.5;
  // NaN fails both comparisons in the next line and would reach the integer cast.
  if (std::isnan(td)) return false;
  // At -1 even pixels of value 0 are bright; a td between -1 and 0 truncates to 0.
  const int64_t t = td >= (double)sat ? (int64_t)sat : td <= -1.0 ? -1 : (int64_t)td;
  if ((int64_t)vmax <= t) return false;
  // i and j may be -1 or side. The signed ptrdiff_t lets row -1 step back from win into the border
  // that the range check left free.
  auto bright = [&](int i, int j) { return (int64_t)win[(ptrdiff_t)j * w + i] > t; };
  std::vector<uint8_t> marks((size_t)cellsN, 0);
  uint64_t bgSum = 0;
  uint32_t bgCount = 0;
  int first = -1;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      int nb = 0;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) nb += (di || dj) && bright(i + di, j + dj);
      const bool mark = bright(i, j) && nb >= need;
      marks[(size_t)(j * side + i)] = mark;
      if (mark) {
        // Row-major order decides which region is measured when several lie in the window: the one
        // holding the first marked cell.
        if (first < 0) first = j * side + i;
      } else {
        // Bright pixels with too few neighbours, such as lone hot pixels, go into the background.
        // Marked cells of other regions go into neither the background nor the star.
        bgSum += win[(size_t)j * w + i];
        ++bgCount;
      }
    }
  if (first < 0 || bgCount == 0) return false;
  std::memset(region, 0, (size_t)cellsN);
  std::vector<int> stack{first};
  region[first] = 1;
  while (!stack.empty()) {
    const int c = stack.back();
    stack.pop_back();
    const int ci = c % side, cj = c / side;
    // A region touching the outermost cells may continue outside the window and is refused. The
    // same test keeps c - 1, c + 1, c - side and c + side inside the arrays.
    if (ci == 0 || cj == 0 || ci == side - 1 || cj == side - 1) return false;
    for (int d : {c - 1, c + 1, c - side, c + side})
      if (marks[(size_t)d] && !region[d]) {
        region[d] = 1;
        stack.push_back(d);
      }
  }
  const double bg = (double)bgSum / bgCount;
  double flux = 0, sx = 0, sy = 0;
  uint32_t peak = 0;
  cellsOut->clear();
  // Cells are summed in row-major order, not in fill order: floating-point sums depend on the
  // order, and the results are compared to the last bit.
  for (int c = 0; c < cellsN; ++c) {
    if (!region[c]) continue;
    const int i = c % side, j = c / side;
    const uint32_t v = win[(size_t)j * w + i];
    const double d = (double)v - bg;
    flux += d;
    sx += d * (i - r);
    sy += d * (j - r);
    peak = std::max(peak, v);
    cellsOut->push_back(c);
  }
  // Written as a negation so that NaN is refused along with zero and negative flux, before the
  // divisions.
  if (!(flux > 0)) return false;
  res->xc = x + sx / flux;
  res->yc = y + sy / flux;
  res->flux = flux;
  res->peak = peak;
  return true;
}

// Candidates every second row and column in scan order; a star is added
// unless one of its pixels is already in the mask.
template <class T>
std::vector<Star> Find(int r, double k, int n, unsigned minValue, const T* f, int w, int h,
                       std::vector<unsigned>& mask) {
  // Mask layout: 32 pixels per word, lowest bit first, with no padding between rows.
  auto bit = [&](size_t i) { return (mask[i >> 5] >> (i & 31)) & 1u; };
  std::vector<Star> out;
  std::vector<uint8_t> region((size_t)(2 * r + 1) * (2 * r + 1));
  std::vector<int> cells;
  const int side = 2 * r + 1;
  // The loop starts at r, but Measure refuses x or y equal to r, so with r = 3 the first candidate
  // really measured is at (5, 5).
  for (int y = r; y + r + 1 <= h; y += 2)
    for (int x = r; x < w - r - 1; x += 2) {
      const size_t idx = (size_t)y * w + x;
      if (bit(idx) || f[idx] < minValue) continue;
      TStarRegion s;
      if (!Measure(x, y, r, k, n, f, w, h, &s, region.data(), &cells)) continue;
      const size_t origin = (size_t)(y - r) * w + (x - r);
      bool taken = false;
      // The whole region is checked before any bit is set, so a refused star leaves no trace in
      // the mask and the star found first in scan order keeps its pixels.
      for (int c : cells) taken = taken || bit(origin + (size_t)(c / side) * w + c % side);
      if (taken) continue;
      for (int c : cells) {
        const size_t i = origin + (size_t)(c / side) * w + c % side;
        mask[i >> 5] |= 1u << (i & 31);
      }
      out.push_back({(int)(s.xc + 0.5), (int)(s.yc + 0.5), s.xc, s.yc, s.flux, s.peak});
    }
  return out;
}

}  // namespace plain

// Gaussian noise (sum of uniforms) around a background, stars of many
// sizes and brightnesses, some saturated, some touching each other, hot
// pixels and a few dark columns.
template <class T>
std::vector<T> StarField(int w, int h, int stars, uint32_t seed, uint32_t scale) {
  std::mt19937 rng(seed);
  std::vector<double> v((size_t)w * h);
  // Four draws of 0 to 16 put the background between 1000 and 1064.
  for (auto& p : v) p = 1000.0 + (double)(rng() % 17 + rng() % 17 + rng() % 17 + rng() % 17);
  for (int s = 0; s < stars; ++s) {
    const double cx = rng() % w + (rng() % 256) / 256.0, cy = rng() % h + (rng() % 256) / 256.0;
    // Amplitudes run from 40, within the spread of the noise, to 70039, which is beyond 16 bits
    // and gives flat saturated cores.
    const double amp = 40.0 + rng() % 70000, sig = 0.6 + (rng() % 1000) / 250.0;
    const int reach = (int)(4 * sig) + 1;
    for (int y = std::max(0, (int)cy - reach); y <= std::min(h - 1, (int)cy + reach); ++y)
      for (int x = std::max(0, (int)cx - reach); x <= std::min(w - 1, (int)cx + reach); ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        v[(size_t)y * w + x] += amp * std::exp(-d2 / (2 * sig * sig));
      }
  }
  for (int i = 0; i < w * h / 2000; ++i) v[rng() % v.size()] = 65535;
  // Drawn last, so this column at 900, below the noise floor, also cuts through stars and hot
  // pixels.
  for (int y = 0; y < h; ++y) v[(size_t)y * w + w / 3] = 900;
  std::vector<T> out(v.size());
  const double top = (double)(T)~T(0);
  // Overlapping stars can pass the pixel range, so values are limited before the cast. A scale of
  // 60000 takes a hot pixel to 3932100000, still inside 32 bits.
  for (size_t i = 0; i < v.size(); ++i) out[i] = (T)std::min(v[i] * scale, top);
  return out;
}

struct FieldCase {
  const char* name;
  int w, h, stars;
  uint32_t seed;
};

// Neither width is a multiple of 32, so mask rows start in the middle of words and neighbouring
// rows share one.
const FieldCase kFields[] = {{"crowded", 257, 203, 500, 31}, {"sparse", 301, 190, 25, 32}};

}  // namespace

TEST(DetectAgainstPlainWindows, EveryStarOfCrowdedAndSparseFields) {
  struct Param {
    double k;
    int n;
    unsigned minValue;
  };
  const Param params[] = {{3.0, 2, 0}, {2.0, 1, 1010}, {3.0, 4, 0}};
  const int saved = omp_get_max_threads();
  for (const FieldCase& fc : kFields) {
    const auto f16 = StarField<uint16_t>(fc.w, fc.h, fc.stars, fc.seed, 1);
    const auto f32 = StarField<uint32_t>(fc.w, fc.h, fc.stars, fc.seed, 60000);
    for (int r : {3, 6, 11, 16})
      for (const Param& p : params) {
        const std::vector<unsigned> empty(((size_t)fc.w * fc.h + 31) / 32, 0);
        auto want = empty;
        const auto stars = plain::Find(r, p.k, p.n, p.minValue, f16.data(), fc.w, fc.h, want);
        // Without a minimum number of stars, two empty lists would agree and prove nothing.
        if (p.n == 2) {
          ASSERT_GT(stars.size(), 2u) << fc.name << " r=" << r;
        }
        // 0 runs the serial FindStars1C, 3 runs FindStars on three threads. Each run starts from
        // an empty mask, as bits already set would suppress stars.
        for (int threads : {0, 3}) {
          if (threads) omp_set_num_threads(threads);
          {
            const bool parallel = threads != 0;
            auto got = empty;
            std::vector<Star> found;
            (parallel ? FindStars : FindStars1C)(r, p.k, p.n, p.minValue,
                                                 const_cast<uint16_t*>(f16.data()), fc.w, fc.h, 2,
                                                 got.data(), &found, Collect);
            EXPECT_EQ(found, stars) << fc.name << " r=" << r << " k=" << p.k << " n=" << p.n
                                    << " on " << threads << " threads (0: serial)";
            EXPECT_EQ(got, want) << fc.name << " r=" << r;
          }
        }
        // One parameter set is enough for the 32-bit frame. The last thread count set above is 3,
        // so this run is parallel too.
        if (p.n != 2) continue;
        auto want32 = empty, got32 = empty;
        const auto stars32 = plain::Find(r, p.k, p.n, 0u, f32.data(), fc.w, fc.h, want32);
        std::vector<Star> found32;
        FindStars(r, p.k, p.n, 0, const_cast<uint32_t*>(f32.data()), fc.w, fc.h, 4, got32.data(),
                  &found32, Collect);
        EXPECT_EQ(found32, stars32) << fc.name << " 32-bit r=" << r;
        EXPECT_EQ(got32, want32);
      }
  }
  omp_set_num_threads(saved);
}

TEST(DetectAgainstPlainWindows, RegionOfEveryCandidate) {
  // Every pixel as a candidate, accepted or not, with its region cells.
  const FieldCase& fc = kFields[0];
  const auto f16 = StarField<uint16_t>(fc.w, fc.h, fc.stars, fc.seed, 1);
  int accepted = 0;
  for (int r : {3, 11}) {
    const size_t cells = (size_t)(2 * r + 1) * (2 * r + 1);
    std::vector<uint8_t> a(cells), b(cells);
    std::vector<int> list;
    // The range goes past the valid centres on purpose. With r = 3 and width 257, x runs from 2 to
    // 254 while only 4 to 252 can be accepted, so refusals at the borders are compared too.
    for (int y = r - 1; y < fc.h - r + 1; y += 3)
      for (int x = r - 1; x < fc.w - r + 1; ++x) {
        TStarRegion want{}, got{};
        const bool ok = plain::Measure(x, y, r, 3.0, 2, f16.data(), fc.w, fc.h, &want, a.data(), &list);
        // The 7s show up any cell the detector leaves unwritten, since an accepted region holds
        // only 0 and 1.
        std::fill(b.begin(), b.end(), 7);
        ASSERT_EQ(MeasureStarRegion(x, y, r, 3.0, 2, f16.data(), fc.w, fc.h, 2, &got, b.data()), ok)
            << x << "," << y << " r=" << r;
        if (!ok) continue;
        ++accepted;
        EXPECT_EQ(got.xc, want.xc);
        EXPECT_EQ(got.yc, want.yc);
        EXPECT_EQ(got.flux, want.flux);
        EXPECT_EQ(got.peak, want.peak);
        ASSERT_EQ(a, b) << x << "," << y << " r=" << r;
      }
  }
  // Guards against a pass in which nearly all candidates are refused and the measured values are
  // hardly compared.
  EXPECT_GT(accepted, 500);
}
