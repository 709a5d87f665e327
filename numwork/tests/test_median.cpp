#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "numwork/median.h"
#include "win/windows.h"

using namespace numwork;

namespace {

// Brute force over the clipped window with the 32-bit binning: each value
// stands for the lower edge of its bin, lo + ((v - lo) >> shift << shift).
template <class T>
std::vector<T> RefBinned(const std::vector<T>& s, int w, int h, int r, uint32_t lo, uint32_t hi) {
  uint32_t shift = 0;
  if (sizeof(T) == 4)
    while (((hi - lo) >> shift) >= 0x40000u) ++shift;
  auto edge = [&](uint64_t v) -> uint64_t {
    return sizeof(T) == 2 ? v : lo + ((v - lo) >> shift << shift);
  };
  std::vector<T> out(s.size());
  std::vector<uint64_t> win;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      win.clear();
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
          win.push_back(edge(s[(size_t)yy * w + xx]));
      const size_t n = win.size();
      std::nth_element(win.begin(), win.begin() + n / 2, win.end());
      uint64_t m = win[n / 2];
      if (n % 2 == 0) m = (m + *std::max_element(win.begin(), win.begin() + n / 2)) / 2;
      out[(size_t)y * w + x] = (T)m;
    }
  return out;
}

// True median of the clipped window: the middle value, or the truncated mean
// of the two middle values.
template <class T>
std::vector<T> RefMedian(const std::vector<T>& s, int w, int h, int r) {
  return RefBinned(s, w, h, r, 0, 0);
}

// src + max(offset, 0) - median * f / 1000, clamped to the pixel range.
template <class T>
std::vector<T> RefSubtract(const std::vector<T>& s, std::vector<T> m, int offset, int perMille) {
  const long double f = std::clamp(perMille, 1, 1000);
  for (size_t i = 0; i < s.size(); ++i) {
    const long double v = (long double)s[i] + std::max(offset, 0) - std::floor(m[i] * f / 1000);
    m[i] = (T)std::clamp(v, (long double)0, (long double)(T)~T(0));
  }
  return m;
}

template <class T>
std::vector<T> Filter(const std::vector<T>& s, int w, int h, int r, unsigned lo = 0,
                      unsigned hi = 0, bool subtract = false, int offset = 0, int perMille = 1000) {
  std::vector<T> d(s.size(), 3);
  Median(nullptr, nullptr, (void*)s.data(), d.data(), w, h, (int)sizeof(T), lo, hi, r, offset,
         perMille, subtract, 0);
  return d;
}

}  // namespace

TEST(Median, TrueMedianAgainstReference) {
  std::mt19937 rng(1);
  struct Case { int w, h, r; uint32_t range; };
  const Case cases[] = {{9, 7, 1, 65535}, {12, 10, 2, 300}, {5, 4, 3, 10},
                        {3, 11, 5, 65535}, {17, 3, 0, 65535}, {6, 6, 12, 1000},
                        {12, 20, 6, 2000}, {10, 60, 4, 65535}, {9, 40, 30, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.r);
    std::vector<uint16_t> s((size_t)c.w * c.h);
    for (auto& v : s) v = (uint16_t)(rng() % (c.range + 1));
    EXPECT_EQ(Filter(s, c.w, c.h, c.r), RefMedian(s, c.w, c.h, c.r));
    // 32-bit with a span below 2^18 bins exactly.
    std::vector<uint32_t> s32(s.size());
    for (size_t i = 0; i < s.size(); ++i) s32[i] = 3000000000u + s[i];
    const auto [mn, mx] = std::minmax_element(s32.begin(), s32.end());
    EXPECT_EQ(Filter(s32, c.w, c.h, c.r, *mn, *mx), RefMedian(s32, c.w, c.h, c.r));
  }
}

// Every pixel of random frames of awkward shapes against the brute force,
// for the small windows and the large ones, with and without the
// subtraction, on one thread and on several.
TEST(Median, RandomFramesAgainstBruteForce) {
  std::mt19937 rng(7);
  struct Size { int w, h; };
  const Size sizes[] = {{1, 1}, {1, 23}, {23, 1}, {7, 5}, {257, 129}};
  const int radii[] = {0, 1, 2, 3, 4, 5, 6, 9, 25};
  const int saved = omp_get_max_threads();
  for (const Size& z : sizes)
    for (int r : radii) {
      SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " r " << r);
      const size_t n = (size_t)z.w * z.h;
      // 16-bit: full range, with runs of equal values and a few hot pixels.
      std::vector<uint16_t> s16(n);
      for (auto& v : s16) v = (uint16_t)(rng() % 4 == 0 ? 65535 : rng() % 3 == 0 ? 500 : rng());
      // 32-bit: the full range (shift 14) and a narrow span (no binning).
      std::vector<uint32_t> full(n), narrow(n);
      for (auto& v : full) v = (uint32_t)rng();
      for (auto& v : narrow) v = 4000000000u + (uint32_t)(rng() % 70000);
      const auto [fmin, fmax] = std::minmax_element(full.begin(), full.end());
      const auto [nmin, nmax] = std::minmax_element(narrow.begin(), narrow.end());
      const auto ref16 = RefBinned(s16, z.w, z.h, r, 0, 0);
      const auto refFull = RefBinned(full, z.w, z.h, r, *fmin, *fmax);
      const auto refNarrow = RefBinned(narrow, z.w, z.h, r, *nmin, *nmax);
      for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        omp_set_num_threads(threads);
        EXPECT_EQ(Filter(s16, z.w, z.h, r), ref16);
        EXPECT_EQ(Filter(full, z.w, z.h, r, *fmin, *fmax), refFull);
        EXPECT_EQ(Filter(narrow, z.w, z.h, r, *nmin, *nmax), refNarrow);
        EXPECT_EQ(Filter(s16, z.w, z.h, r, 0, 0, true, 300, 700), RefSubtract(s16, ref16, 300, 700));
        EXPECT_EQ(Filter(full, z.w, z.h, r, *fmin, *fmax, true, 5, 1000),
                  RefSubtract(full, refFull, 5, 1000));
      }
    }
  omp_set_num_threads(saved);
}

TEST(Median, ThreeByThreeTakesFifthOfNine) {
  std::vector<uint16_t> s = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto d = Filter(s, 3, 3, 1);
  EXPECT_EQ(d[4], 5);
  // Corner with r = 2: clipped to 3 x 3 (of a 5 x 5 frame), values 0..24.
  std::vector<uint16_t> f(25);
  for (int i = 0; i < 25; ++i) f[i] = (uint16_t)i;
  d = Filter(f, 5, 5, 2);
  EXPECT_EQ(d[0], 6);           // {0,1,2,5,6,7,10,11,12}
  EXPECT_EQ(d[1], (7 + 6) / 2);  // 4 x 3 window, even count
  // Radius 0 is the identity.
  EXPECT_EQ(Filter(f, 5, 5, 0), f);
}

TEST(Median, UniformAndSaturatedFrames) {
  struct Case { int type; uint32_t value; int r; };
  const Case cases[] = {{2, 1234, 2}, {2, 65535, 3}, {4, 4294967295u, 2}, {4, 77, 1}, {2, 0, 4}};
  for (const Case& c : cases) {
    if (c.type == 2) {
      std::vector<uint16_t> s(8 * 6, (uint16_t)c.value);
      EXPECT_EQ(Filter(s, 8, 6, c.r), s) << c.value;
    } else {
      std::vector<uint32_t> s(8 * 6, c.value);
      EXPECT_EQ(Filter(s, 8, 6, c.r, c.value, c.value), s) << c.value;
    }
  }
  // Subtraction at full factor with offset 100 leaves the offset.
  std::vector<uint16_t> s(8 * 6, 5000);
  EXPECT_EQ(Filter(s, 8, 6, 2, 0, 0, true, 100, 1000), std::vector<uint16_t>(48, 100));
}

TEST(Median, FullRangeThirtyTwoBitBins) {
  // 0 .. 4294967295 gives a shift of 14: medians are bin lower edges.
  std::vector<uint32_t> s = {0, 4294967295u, 100000, 100000, 200000, 4294967295u, 7, 16384, 16385};
  auto d = Filter(s, 3, 3, 1, 0, 4294967295u);
  EXPECT_EQ(d[4], 98304u);  // 100000 >> 14 << 14
  // Values outside [lo, hi] fall into the end bins instead of past them.
  std::vector<uint32_t> out = {5, 5, 5, 900, 900, 900, 5, 5, 5};
  d = Filter(out, 3, 3, 1, 10, 800);
  EXPECT_EQ(d[4], 10u);
}

TEST(Median, ScaledSubtraction) {
  struct Case { uint32_t src; int offset, perMille; uint32_t want; };
  // Uniform frame: median = src.
  const Case cases[] = {{1000, 0, 500, 500},    {1000, -50, 500, 500}, {1000, 0, 0, 999},
                        {1000, 0, -7, 999},     {1000, 0, 2000, 0},    {1000, 20, 1000, 20},
                        {65535, 10000, 1, 65535}};
  for (const Case& c : cases) {
    std::vector<uint16_t> s(4 * 4, (uint16_t)c.src);
    EXPECT_EQ(Filter(s, 4, 4, 1, 0, 0, true, c.offset, c.perMille)[5], c.want)
        << c.offset << " " << c.perMille;
  }
  std::vector<uint32_t> big(9, 4294967000u);
  EXPECT_EQ(Filter(big, 3, 3, 1, 4294967000u, 4294967000u, true, 1000000000, 1)[4], 4294967295u);
}

TEST(Median, ProgressFromWorkersAndAbort) {
  // Progress window on this thread; the filter's workers send to it, so the
  // waits here must keep handling messages.
  static std::vector<std::pair<WPARAM, std::string>> seen;
  static unsigned char abortFlag;
  seen.clear();
  abortFlag = 0;
  WNDCLASSA wc = {};
  wc.lpszClassName = "numwork-median-progress";
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == kProgressMessage) {
      seen.push_back({wp, std::string((const char*)lp)});
      if (seen.size() == 3) abortFlag = 1;  // raised part-way
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  };
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);

  // The small windows report row by row, the large ones band by band.
  for (int r : {2, 9}) {
    SCOPED_TRACE(testing::Message() << "r " << r);
    seen.clear();
    abortFlag = 0;
    const int w = 16, h = 40;
    std::vector<uint16_t> src((size_t)w * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint16_t)(i * 37 % 1000);
    std::vector<uint16_t> dst(src.size(), 4242);
    std::atomic<bool> done{false};
    std::thread worker([&] {
      omp_set_num_threads(2);
      Median(hwnd, &abortFlag, src.data(), dst.data(), w, h, 2, 0, 0, r, 0, 1000, 1, 0);
      done = true;
    });
    while (!done) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
    worker.join();

    // Reports stop soon after the abort; later rows and the subtraction are skipped.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_LT(seen.size(), (size_t)h);
    // Each finished row reports its own count once; threads may deliver out
    // of order.
    auto sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    for (size_t c = 1; c <= sorted.size(); ++c) {
      EXPECT_EQ(sorted[c - 1].first, (WPARAM)(c * 65535 / h));
      EXPECT_EQ(sorted[c - 1].second, std::to_string(c * 100 / h) + " %");
    }
    const auto ref = RefMedian(src, w, h, r);
    size_t untouched = 0, medians = 0;
    for (int y = 0; y < h; ++y) {
      const bool rowUntouched = dst[(size_t)y * w] == 4242;
      untouched += rowUntouched;
      if (!rowUntouched) {
        ++medians;
        for (int x = 0; x < w; ++x) EXPECT_EQ(dst[(size_t)y * w + x], ref[(size_t)y * w + x]) << y;
      }
    }
    EXPECT_EQ(medians, seen.size());
    EXPECT_GT(untouched, 0u);
  }
  DestroyWindow(hwnd);
}

TEST(Median, AbortBeforeStartWritesNothing) {
  std::vector<uint16_t> s(30, 10), d(30, 9);
  unsigned char abortFlag = 1;
  Median(nullptr, &abortFlag, s.data(), d.data(), 6, 5, 2, 0, 0, 1, 0, 1000, 1, 0);
  EXPECT_EQ(d, std::vector<uint16_t>(30, 9));
}
