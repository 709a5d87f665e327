// Pixel work of the image operations against the reference tables that
// make_fixtures.py computes with numpy and plain Python integers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numwork/frame.h"
#include "numwork/median.h"
#include "image/pixelops.h"
#include "testsupport/testsupport.h"

namespace {

using qimg::ops::Frame;

// Values are held in 64 bits, row by row, so tables for both pixel depths share one type.
struct Grid {
  int w = 0, h = 0;
  std::vector<uint64_t> v;
};

// Reads a table file once and keeps it for the rest of the run. The returned reference stays valid
// while other tables load, because std::map does not move its elements.
const std::map<std::string, Grid>& Table(const std::string& name) {
  static std::map<std::string, std::map<std::string, Grid>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  auto& t = cache[name];
  const auto path = std::filesystem::path(testsupport::SourceFolder(__FILE__)) / "data" / (name + ".txt");
  std::ifstream in(path);
  // An EXPECT is needed because ASSERT macros only work in functions returning void. An unreadable
  // file leaves an empty table in the cache, and Get then reports each key as absent.
  EXPECT_TRUE(in) << path;
  std::string head, body;
  // Each table takes two lines: key, width and height on the first, all the pixels on the second.
  // A header without its second line is dropped.
  while (std::getline(in, head) && std::getline(in, body)) {
    std::istringstream hs(head), bs(body);
    std::string key;
    Grid g;
    hs >> key >> g.w >> g.h;
    g.v.resize(size_t(g.w) * g.h);
    for (auto& x : g.v) bs >> x;
    t[key] = g;
  }
  return t;
}

// Records a failure for an unknown key and returns a 0 x 0 grid, so the caller still gets a valid
// reference and the size check in ExpectEqual fails as well.
const Grid& Get(const std::string& table, const std::string& key) {
  const auto& t = Table(table);
  auto it = t.find(key);
  if (it == t.end()) {
    ADD_FAILURE() << "no table " << key;
    static Grid empty;
    return empty;
  }
  return it->second;
}

// A frame buffer of either pixel type.
struct Buf {
  // pt is the number of bytes per pixel, 2 or 4, and is also used as the factor when the buffer is
  // sized.
  int w = 0, h = 0, pt = 2;
  std::vector<unsigned char> bytes;

  Buf() = default;
  // The bytes start at zero; tests rely on this when they set a few pixels and take the others as
  // black.
  Buf(int w_, int h_, int pt_) : w(w_), h(h_), pt(pt_), bytes(size_t(w_) * h_ * pt_) {}
  explicit Buf(const Grid& g, int pt_) : Buf(g.w, g.h, pt_) {
    for (size_t i = 0; i < g.v.size(); ++i) Set(i, g.v[i]);
  }
  // The frame only points into bytes, so it must not be used after this Buf is destroyed or given
  // a new buffer.
  Frame F() { return Frame{bytes.data(), w, h, pt}; }
  void* D() { return bytes.data(); }
  uint64_t At(size_t i) const {
    if (pt == 2) return reinterpret_cast<const uint16_t*>(bytes.data())[i];
    return reinterpret_cast<const uint32_t*>(bytes.data())[i];
  }
  uint64_t At(int x, int y) const { return At(size_t(y) * w + x); }
  // Values are cut to the pixel size without clamping: 65537 in a 16-bit buffer is stored as 1.
  // Callers clamp beforehand where that matters.
  void Set(size_t i, uint64_t v) {
    if (pt == 2)
      reinterpret_cast<uint16_t*>(bytes.data())[i] = uint16_t(v);
    else
      reinterpret_cast<uint32_t*>(bytes.data())[i] = uint32_t(v);
  }
  void Fill(uint64_t v) {
    for (size_t i = 0; i < size_t(w) * h; ++i) Set(i, v);
  }
};

// The size checks come first because the pixel loop relies on equal dimensions. They end only this
// helper, not the calling test. Reporting stops after five wrong pixels, so one broken operation
// does not flood the log.
void ExpectEqual(const Grid& want, const Buf& got, const std::string& what) {
  ASSERT_EQ(want.w, got.w) << what;
  ASSERT_EQ(want.h, got.h) << what;
  int bad = 0;
  for (size_t i = 0; i < want.v.size() && bad < 5; ++i)
    if (want.v[i] != got.At(i)) {
      ++bad;
      ADD_FAILURE() << what << " at (" << i % want.w << ", " << i / want.w << "): want "
                    << want.v[i] << " got " << got.At(i);
    }
}

// ------------------------------------------------------------- debayering

TEST(PixelOpsDebayer, BothMethodsMatchReferenceForEveryPatternAndDepth) {
  for (int pt : {2, 4})
    for (const char* frame : {"smooth", "sharp"}) {
      // Keys are put together from their parts: "smooth16" is an input, and "smooth16_bl_01_r" its
      // bilinear red plane for xo = 0, yo = 1.
      const std::string key = std::string(frame) + std::to_string(pt * 8);
      Buf src(Get("debayer", key), pt);
      for (int xo : {0, 1})
        for (int yo : {0, 1})
          for (const char* tag : {"bl", "pg"}) {
            const bool bl = std::string(tag) == "bl";
            // Pixel grouping's output size depends on the pattern flags while the bilinear one
            // does not, so it is asked for anew in each round.
            int ow, oh;
            if (bl)
              qimg::ops::DebayerBilinearSize(src.w, src.h, &ow, &oh);
            else
              qimg::ops::DebayerGroupingSize(src.w, src.h, xo, yo, &ow, &oh);
            Buf r(ow, oh, pt), g(ow, oh, pt), b(ow, oh, pt);
            if (bl)
              qimg::ops::DebayerBilinear(src.F(), xo, yo, r.D(), g.D(), b.D());
            else
              qimg::ops::DebayerPixelGrouping(src.F(), xo, yo, r.D(), g.D(), b.D());
            const std::string base =
                key + "_" + tag + "_" + std::to_string(xo) + std::to_string(yo) + "_";
            ExpectEqual(Get("debayer", base + "r"), r, base + "r");
            ExpectEqual(Get("debayer", base + "g"), g, base + "g");
            ExpectEqual(Get("debayer", base + "b"), b, base + "b");
          }
    }
}

TEST(PixelOpsDebayer, BilinearWithinOneOfOpenCV) {
  // OpenCV rounds its averages where the operation truncates.
  Buf src(Get("debayer", "smooth16"), 2);
  int ow, oh;
  qimg::ops::DebayerBilinearSize(src.w, src.h, &ow, &oh);
  for (int xo : {0, 1})
    for (int yo : {0, 1}) {
      Buf p[3] = {Buf(ow, oh, 2), Buf(ow, oh, 2), Buf(ow, oh, 2)};
      qimg::ops::DebayerBilinear(src.F(), xo, yo, p[0].D(), p[1].D(), p[2].D());
      int differ = 0;
      for (int c = 0; c < 3; ++c) {
        // Indexing the literal picks a single character for the plane, which gives keys such as
        // "smooth16_cv_10_g".
        const auto& cv = Get("debayer", "smooth16_cv_" + std::to_string(xo) + std::to_string(yo) +
                                            "_" + "rgb"[c]);
        ASSERT_EQ(cv.w, ow);
        for (size_t i = 0; i < cv.v.size(); ++i) {
          // Both sides become signed before subtracting; an unsigned difference of -1 would wrap
          // to a huge number.
          const int64_t d = int64_t(p[c].At(i)) - int64_t(cv.v[i]);
          EXPECT_LE(std::llabs(d), 1) << xo << yo << " plane " << c << " at " << i;
          differ += d != 0;
        }
      }
      EXPECT_GT(differ, 0);  // the tables are OpenCV's own, not a copy of ours
    }
}

TEST(PixelOpsDebayer, OutputSizes) {
  // The bilinear sizes are the source less 4, rounded down to even: 100 gives 96, and 7 gives 3,
  // then 2. Grouping also loses 4 where the flag is set, but 5 where it is clear: 80 gives 75,
  // then 74, and 6 gives 1, then 0. A side of 5 is too small for either method, and then both
  // output sides are 0.
  struct Case {
    int w, h;
    bool xo, yo;
    int blW, blH, pgW, pgH;
  } cases[] = {
      {5, 100, false, false, 0, 0, 0, 0},    {100, 5, true, true, 0, 0, 0, 0},
      {100, 80, false, false, 96, 76, 94, 74}, {100, 80, true, true, 96, 76, 96, 76},
      {6, 6, false, false, 2, 2, 0, 0},      {7, 9, true, false, 2, 4, 2, 4},
  };
  for (const auto& c : cases) {
    int w, h;
    qimg::ops::DebayerBilinearSize(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.blW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.blH) << c.w << "x" << c.h;
    qimg::ops::DebayerGroupingSize(c.w, c.h, c.xo, c.yo, &w, &h);
    EXPECT_EQ(w, c.pgW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.pgH) << c.w << "x" << c.h;
  }
}

// On a constant frame all averages and hue steps have to return the constant, so this holds
// whatever the pattern, without reference tables.
TEST(PixelOpsDebayer, UniformFrameGivesUniformPlanes) {
  for (int pt : {2, 4}) {
    Buf src(20, 16, pt);
    src.Fill(1000);
    for (bool grouping : {false, true}) {
      int ow, oh;
      qimg::ops::DebayerGroupingSize(20, 16, false, false, &ow, &oh);
      if (!grouping) qimg::ops::DebayerBilinearSize(20, 16, &ow, &oh);
      Buf r(ow, oh, pt), g(ow, oh, pt), b(ow, oh, pt);
      if (grouping)
        qimg::ops::DebayerPixelGrouping(src.F(), false, false, r.D(), g.D(), b.D());
      else
        qimg::ops::DebayerBilinear(src.F(), false, false, r.D(), g.D(), b.D());
      for (size_t i = 0; i < size_t(ow) * oh; ++i) {
        ASSERT_EQ(r.At(i), 1000u);
        ASSERT_EQ(g.At(i), 1000u);
        ASSERT_EQ(b.At(i), 1000u);
      }
    }
  }
}

TEST(PixelOpsDebayer, HueTransitRowsAndExtremes) {
  EXPECT_EQ(qimg::ops::HueTransit(10, 20, 30, 100, 200), 150);
  // 40 lies outside the range 10 to 30, so there is no interpolation: the result is the mean 150
  // plus (2 * 40 - 10 - 30) / 4 = 10.
  EXPECT_EQ(qimg::ops::HueTransit(10, 40, 30, 100, 200), 160);
  // Products beyond 32 bits stay exact: (V3 - V1)(L2 - L1) ~ 2^63 / 2.
  const int64_t big = 4294967295;
  EXPECT_EQ(qimg::ops::HueTransit(0, big - 1, big, 0, big), big - 1);
  // 65534 * 65535 is 4294770690, already past the signed 32-bit maximum of 2147483647.
  EXPECT_EQ(qimg::ops::HueTransit(0, 65534, 65535, 0, 65535), 65534);
}

TEST(PixelOpsDebayer, SitesOfTheFirstOutputPixel) {
  // Mark only source (2, 2) and (3, 3): bilinear output (0, 0) is source
  // (2, 2), a blue site with both flags clear; pixel grouping's output (0, 0)
  // is source (3, 3), a red site.
  Buf src(12, 12, 2);
  src.Set(2 * 12 + 2, 500);
  src.Set(3 * 12 + 3, 700);
  int ow, oh;
  qimg::ops::DebayerBilinearSize(12, 12, &ow, &oh);
  Buf r(ow, oh, 2), g(ow, oh, 2), b(ow, oh, 2);
  qimg::ops::DebayerBilinear(src.F(), false, false, r.D(), g.D(), b.D());
  // The neighbours are black, so any averaging would dilute the value. The full 500 arrives only
  // if the site's own colour is copied.
  EXPECT_EQ(b.At(0), 500u);
  qimg::ops::DebayerGroupingSize(12, 12, false, false, &ow, &oh);
  Buf r2(ow, oh, 2), g2(ow, oh, 2), b2(ow, oh, 2);
  qimg::ops::DebayerPixelGrouping(src.F(), false, false, r2.D(), g2.D(), b2.D());
  EXPECT_EQ(r2.At(0), 700u);
}

// ------------------------------------------------------------ calibration

TEST(PixelOpsCalibration, DarkAndFlatMatchNumpyWithSaturationAndZeroFlats) {
  for (int pt : {2, 4}) {
    const std::string k = std::to_string(pt * 8);
    Buf img(Get("calibration", "img" + k), pt), dark(Get("calibration", "dark" + k), pt),
        flat(Get("calibration", "flat" + k), pt);
    const uint32_t limit = uint32_t(Get("calibration", "limit" + k).v[0]);
    Buf out(img.w, img.h, pt);
    qimg::ops::Dark(img.F(), dark.D(), out.D(), limit);
    ExpectEqual(Get("calibration", "dark_out" + k), out, "dark" + k);
    // With a negative stored mean, FlatLevel works the level out from the frame's pixels.
    // ExampleRows covers the other case, where a stored mean is passed in and rounded.
    const uint32_t level = qimg::ops::FlatLevel(flat.F(), -1.0);
    EXPECT_EQ(level, Get("calibration", "flat_level" + k).v[0]);
    qimg::ops::Flat(img.F(), flat.D(), level, out.D(), limit);
    ExpectEqual(Get("calibration", "flat_out" + k), out, "flat" + k);
    // In place gives the same.
    Buf inplace = img;
    // Source and destination share one buffer here, so a pixel must be read before its result is
    // written over it.
    qimg::ops::Dark(inplace.F(), dark.D(), inplace.D(), limit);
    ExpectEqual(Get("calibration", "dark_out" + k), inplace, "dark in place" + k);
  }
}

TEST(PixelOpsCalibration, DualGainMatchesNumpy) {
  // Holds four numbers in a fixed order: level of the high-gain flat, level of the low-gain flat,
  // saturation limit and gain threshold.
  const auto& lv = Get("calibration", "dg_levels").v;
  Buf img(Get("calibration", "dg_img"), 2), dhi(Get("calibration", "dg_dhi"), 2),
      dlo(Get("calibration", "dg_dlo"), 2), fhi(Get("calibration", "dg_fhi"), 2),
      flo(Get("calibration", "dg_flo"), 2);
  const uint32_t limit = uint32_t(lv[2]);
  const auto T = uint16_t(lv[3]);
  EXPECT_EQ(qimg::ops::FlatLevel(fhi.F(), -1.0), lv[0]);
  EXPECT_EQ(qimg::ops::FlatLevel(flo.F(), -1.0), lv[1]);
  Buf out(img.w, img.h, 2);
  qimg::ops::Dark2(img.F(), dhi.D(), dlo.D(), out.D(), limit, T);
  ExpectEqual(Get("calibration", "dg_dark2"), out, "dark2");
  qimg::ops::DarkFlat2(img.F(), dhi.D(), dlo.D(), fhi.D(), flo.D(), uint32_t(lv[0]),
                       uint32_t(lv[1]), out.D(), limit, T);
  ExpectEqual(Get("calibration", "dg_darkflat2"), out, "darkflat2");
  qimg::ops::Flat2(img.F(), fhi.D(), flo.D(), uint32_t(lv[0]), uint32_t(lv[1]), out.D(), limit,
                   T);
  ExpectEqual(Get("calibration", "dg_flat2"), out, "flat2");
}

TEST(PixelOpsCalibration, ExampleRows) {
  // Stored flat mean 10000.4 rounds to 10000; 3001 * 10000 / 20000 = 1500.
  Buf one(1, 1, 2), dark(1, 1, 2), flat(1, 1, 2), out(1, 1, 2);
  // The flat frame is still all zero at this point, so 10000 can only come from the stored mean.
  EXPECT_EQ(qimg::ops::FlatLevel(flat.F(), 10000.4), 10000u);
  one.Set(0, 3101);
  dark.Set(0, 100);
  flat.Set(0, 20000);
  qimg::ops::DarkFlat2(one.F(), dark.D(), dark.D(), flat.D(), flat.D(), 10000, 10000, out.D(),
                       65535, 4000);
  EXPECT_EQ(out.At(0), 1500u);
  // A zero flat leaves the dark-subtracted value.
  flat.Set(0, 0);
  qimg::ops::DarkFlat2(one.F(), dark.D(), dark.D(), flat.D(), flat.D(), 10000, 10000, out.D(),
                       65535, 4000);
  EXPECT_EQ(out.At(0), 3001u);
  // The threshold pixel uses the high-gain dark, one above the low-gain one.
  Buf px(2, 1, 2), hi(2, 1, 2), lo(2, 1, 2), o2(2, 1, 2);
  px.Set(0, 4000), px.Set(1, 4001);
  hi.Fill(10), lo.Fill(20);
  // 4000 - 10 = 3990 and 4001 - 20 = 3981: two neighbouring signals show which dark each one took.
  qimg::ops::Dark2(px.F(), hi.D(), lo.D(), o2.D(), 65535, 4000);
  EXPECT_EQ(o2.At(0), 3990u);
  EXPECT_EQ(o2.At(1), 3981u);
  // Flat on 16 bits caps at 65535, Flat2 at the data maximum.
  Buf v(1, 1, 2), f(1, 1, 2), r(1, 1, 2);
  v.Set(0, 59000);
  f.Set(0, 10000);
  // 59000 is below the limit of 60000 and so gets divided: 59000 * 20000 / 10000 = 118000, which
  // is beyond both caps.
  qimg::ops::Flat(v.F(), f.D(), 20000, r.D(), 60000);
  EXPECT_EQ(r.At(0), 65535u);
  qimg::ops::Flat2(v.F(), f.D(), f.D(), 20000, 20000, r.D(), 60000, 4000);
  EXPECT_EQ(r.At(0), 60000u);
  // 32-bit flats divide in 64 bits: 4000000000 * 3000000000 / 3000000000.
  Buf v32(1, 1, 4), f32(1, 1, 4), r32(1, 1, 4);
  v32.Set(0, 4000000000u);
  f32.Set(0, 3000000000u);
  // The product of 1.2e19 still fits in unsigned 64 bits, which end near 1.8e19, but not in signed
  // ones.
  qimg::ops::Flat(v32.F(), f32.D(), 3000000000u, r32.D(), 4294967295u);
  EXPECT_EQ(r32.At(0), 4000000000u);
}

// The flat divisions as first written (one exact 64-bit quotient per pixel):
// the faster forms must give the very same pixels.
namespace ref {

// Truncates towards zero. d must not be 0, so callers deal with zero flats first.
uint64_t Quotient(uint64_t n, uint32_t d) { return n / d; }

// The order of the tests is part of the rule: a saturated pixel becomes the limit even where its
// flat is zero. Quotients are capped at the top of the pixel type, not at the limit, so a bright
// result may lie above the limit.
template <typename T>
void Flat(const T* s, const T* f, uint32_t level, T* d, size_t n, uint32_t limit) {
  const uint64_t top = sizeof(T) == 2 ? 65535u : 4294967295u;
  for (size_t i = 0; i < n; ++i) {
    const T v = s[i];
    if (v >= limit)
      d[i] = T(limit);
    else if (f[i] == 0)
      d[i] = v;
    else
      d[i] = T(std::min<uint64_t>(Quotient(uint64_t(v) * level, f[i]), top));
  }
}

// The first flat and level serve signals up to and including the threshold, the second ones those
// above it. Here Lo and Hi in the level names refer to the signal, whereas in DarkFlat2 they refer
// to the gain; the argument positions agree.
void Flat2(const uint16_t* s, const uint16_t* f1, const uint16_t* f2, uint32_t levelLo,
           uint32_t levelHi, uint16_t* d, size_t n, uint32_t limit, uint16_t threshold) {
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = s[i];
    if (v >= limit) {
      d[i] = uint16_t(limit);
      continue;
    }
    const bool bright = v > threshold;
    const uint16_t f = bright ? f2[i] : f1[i];
    const uint64_t level = bright ? levelHi : levelLo;
    d[i] = f == 0 ? v : uint16_t(std::min<uint64_t>(Quotient(uint64_t(v) * level, f), limit));
  }
}

// Applies saturation first, then the dark, then the flat. A pixel at or above the limit therefore
// never has its dark subtracted.
void DarkFlat2(const uint16_t* s, const uint16_t* dh, const uint16_t* dl, const uint16_t* fh,
               const uint16_t* fl, uint32_t levelHi, uint32_t levelLo, uint16_t* d, size_t n,
               uint32_t limit, uint16_t threshold) {
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = s[i];
    if (v >= limit) {
      d[i] = uint16_t(limit);
      continue;
    }
    // "low" means low gain, which is used for the bright signals above the threshold.
    const bool low = v > threshold;
    const uint16_t k = low ? dl[i] : dh[i];
    const uint16_t f = low ? fl[i] : fh[i];
    const uint64_t level = low ? levelLo : levelHi;
    // Must come before the subtraction: v - k would be negative, and its conversion to uint64_t
    // would turn it into a huge signal.
    if (k >= v) {
      d[i] = 0;
      continue;
    }
    const uint64_t diff = uint64_t(v - k);
    d[i] = f == 0 ? uint16_t(diff) : uint16_t(std::min<uint64_t>(limit, Quotient(diff * level, f)));
  }
}

}  // namespace ref

// Views a buffer's bytes as pixels; T has to match the buffer's pt.
template <typename T>
const T* P(Buf& b) {
  return reinterpret_cast<const T*>(b.bytes.data());
}

// A xorshift generator: the same frames on every run.
struct XorShift {
  // The state must not start at 0, since the shifts and xors would then return 0 for ever. Every
  // call advances it, so adding or reordering draws changes all the later frames.
  uint64_t x;
  uint64_t operator()() {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  }
};

// Random frames with saturated pixels, zero flats and darks above the signal,
// at levels up to the largest a caller can pass, over enough rows to split
// between threads.
TEST(PixelOpsCalibration, FlatDivisionsMatchTheExactQuotientOnRandomFrames) {
  XorShift next{88172645463325252ull};
  const int w = 517, h = 301;
  const size_t n = size_t(w) * h;
  for (int pt : {2, 4}) {
    const uint64_t top = pt == 2 ? 65535u : 4294967295u;
    for (uint32_t level : {0u, 1u, 25000u, 65535u, 3000000000u, 4294967295u}) {
      for (uint64_t limit : {top, top - 5000, uint64_t(40000), top + 100000}) {
        // A limit above the 32-bit range cannot be passed as uint32_t. For 16-bit frames the same
        // limit is kept, because it is one that no pixel can reach.
        if (pt == 4 && limit > top) continue;
        Buf img(w, h, pt), f1(w, h, pt), f2(w, h, pt), k1(w, h, pt), k2(w, h, pt);
        for (size_t i = 0; i < n; ++i) {
          const uint64_t r = next();
          // About one pixel in eight lies within 2 of the top value, which puts signals on, just
          // under and just above the limits near the top.
          img.Set(i, r % 8 == 0 ? top - r % 3 : next() % (top + 1));
          // About one flat in sixteen is 0 and another is 1, the divisor with the largest
          // quotients and so the one that tests the cap.
          f1.Set(i, r % 16 == 1 ? 0 : (r % 16 == 2 ? 1 : next() % (top + 1)));
          // The forced zeros use a different remainder from those of f1, so the two flats are not
          // forced to zero at the same pixel.
          f2.Set(i, r % 16 == 3 ? 0 : next() % (top + 1));
          // One dark in four covers the whole pixel range and often exceeds the signal; the others
          // stay below 2000, so that most pixels go on to the flat division.
          k1.Set(i, next() % (r % 4 == 0 ? top + 1 : 2000));
          k2.Set(i, next() % 3000);
        }
        const std::string what = std::to_string(pt) + " level " + std::to_string(level) +
                                 " limit " + std::to_string(limit);
        const auto lim = uint32_t(limit);
        Buf out(w, h, pt), want(w, h, pt);
        qimg::ops::Flat(img.F(), f1.D(), level, out.D(), lim);
        if (pt == 2)
          ref::Flat(P<uint16_t>(img), P<uint16_t>(f1), level,
                    reinterpret_cast<uint16_t*>(want.D()), n, lim);
        else
          ref::Flat(P<uint32_t>(img), P<uint32_t>(f1), level,
                    reinterpret_cast<uint32_t*>(want.D()), n, lim);
        ASSERT_EQ(out.bytes, want.bytes) << "flat " << what;
        // The two-gain operations below are tested on 16-bit pixels only.
        if (pt == 4) continue;
        const uint16_t threshold = uint16_t(next() % 65536);
        // The second level differs from the first for each level in the list, so swapped levels
        // would show. Its largest value, 25000 + 2147483647, still fits in 32 bits.
        qimg::ops::Flat2(img.F(), f1.D(), f2.D(), level, 25000 + level / 2, out.D(), lim,
                         threshold);
        ref::Flat2(P<uint16_t>(img), P<uint16_t>(f1), P<uint16_t>(f2), level, 25000 + level / 2,
                   reinterpret_cast<uint16_t*>(want.D()), n, lim, threshold);
        ASSERT_EQ(out.bytes, want.bytes) << "flat2 " << what;
        qimg::ops::DarkFlat2(img.F(), k1.D(), k2.D(), f1.D(), f2.D(), level, 25000 + level / 2,
                             out.D(), lim, threshold);
        ref::DarkFlat2(P<uint16_t>(img), P<uint16_t>(k1), P<uint16_t>(k2), P<uint16_t>(f1),
                       P<uint16_t>(f2), level, 25000 + level / 2,
                       reinterpret_cast<uint16_t*>(want.D()), n, lim, threshold);
        ASSERT_EQ(out.bytes, want.bytes) << "darkflat2 " << what;
      }
    }
  }
}

// Dark subtraction, sums and offsets over frames split between threads, in
// place and not, against the per-pixel rules: saturated signals, darks above
// the signal, sums that overflow and offsets beyond the pixel range.
TEST(PixelOpsCalibration, DarkAndSumsOnSplitFramesFollowThePixelRules) {
  XorShift next{0x9E3779B97F4A7C15ull};
  const int w = 517, h = 301;
  const size_t n = size_t(w) * h;
  for (int pt : {2, 4}) {
    SCOPED_TRACE(pt);
    const uint64_t top = pt == 2 ? 65535u : 4294967295u;
    Buf img(w, h, pt), k1(w, h, pt), k2(w, h, pt);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t r = next();
      img.Set(i, r % 8 == 0 ? top - r % 3 : next() % (top + 1));
      k1.Set(i, r % 5 == 0 ? next() % (top + 1) : next() % 3000);
      k2.Set(i, next() % (top + 1));
    }
    // Runs op once into a separate buffer and once in place on a copy, then compares both with
    // rule(i). Since img itself is not written, the rule can still read the input afterwards.
    auto check = [&](const std::string& what, auto op, auto rule) {
      Buf out(w, h, pt), inPlace = img;
      op(img.F(), out.D());
      op(inPlace.F(), inPlace.D());
      int bad = 0;
      for (size_t i = 0; i < n && bad < 5; ++i) {
        const uint64_t want = rule(i);
        if (out.At(i) != want || inPlace.At(i) != want) {
          ++bad;
          ADD_FAILURE() << what << " at " << i << ": want " << want << " got " << out.At(i)
                        << " / " << inPlace.At(i);
        }
      }
    };
    for (uint64_t limit : {top, top - 7000, uint64_t(1000), top + 1}) {
      // top + 1 does not fit the 32-bit argument for 4-byte pixels. At 16 bits it is 65536, a
      // limit that no pixel reaches.
      if (limit > 4294967295u) continue;
      check("dark " + std::to_string(limit),
            [&](Frame f, void* d) { qimg::ops::Dark(f, k1.D(), d, uint32_t(limit)); },
            [&](size_t i) {
              // Saturation is tested on the raw signal, before the dark is taken off, and a dark
              // above the signal gives 0 instead of wrapping.
              const uint64_t v = img.At(i), k = k1.At(i);
              return v >= limit ? limit : (k <= v ? v - k : 0);
            });
      if (pt == 2)
        check("dark2 " + std::to_string(limit),
              [&](Frame f, void* d) { qimg::ops::Dark2(f, k1.D(), k2.D(), d, uint32_t(limit), 30000); },
              [&](size_t i) {
                // A signal of exactly 30000 still takes the first dark; the second begins at
                // 30001.
                const uint64_t v = img.At(i), k = v > 30000 ? k2.At(i) : k1.At(i);
                return v >= limit ? limit : (k < v ? v - k : 0);
              });
    }
    check("sum", [&](Frame f, void* d) { qimg::ops::Sum(f, k2.D(), d); },
          [&](size_t i) { return std::min(img.At(i) + k2.At(i), top); });
    check("difference", [&](Frame f, void* d) { qimg::ops::Difference(f, k1.D(), d); },
          [&](size_t i) { return k1.At(i) <= img.At(i) ? img.At(i) - k1.At(i) : 0; });
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // before the minus sign is applied.
    for (int c : {0, 1234, -1234, 70000, -70000, 2147483647, -2147483647 - 1})
      check("add " + std::to_string(c), [&](Frame f, void* d) { qimg::ops::AddConstant(f, d, c); },
            [&](size_t i) {
              // The sum is taken in signed 64 bits so that it can drop below 0 or pass 32 bits
              // before the clamp.
              const int64_t v = int64_t(img.At(i)) + c;
              return uint64_t(std::clamp<int64_t>(v, 0, int64_t(top)));
            });
  }
}

// Debayering a frame large enough to split between threads gives, band by
// band, what debayering each band alone gives (a small band runs on one
// thread); odd widths and heights and every pattern and depth. Pixel
// grouping's green step stops at the band's edge, so its outer rows differ.
TEST(PixelOpsDebayer, SplitFramesEqualTheirBandsDoneAlone) {
  XorShift next{0x243F6A8885A308D3ull};
  for (int pt : {2, 4})
    for (int w : {517, 520})
      for (int grouping : {0, 1})
        for (int xo = 0; xo < 2; ++xo)
          for (int yo = 0; yo < 2; ++yo) {
            SCOPED_TRACE(std::to_string(pt) + " w " + std::to_string(w) + " grouping " +
                         std::to_string(grouping) + " x " + std::to_string(xo) + " y " +
                         std::to_string(yo));
            const int h = 301;
            const uint64_t top = pt == 2 ? 65535u : 4294967295u;
            Buf src(w, h, pt);
            // Smooth ramps with sharp steps and saturated runs.
            for (int yy = 0; yy < h; ++yy)
              for (int xx = 0; xx < w; ++xx) {
                const uint64_t r = next();
                // At 16 bits the ramp reaches the top value by column 68, as 68 * 977 = 66436, so
                // much of the frame is saturated. At 32 bits it stays far below the top across the
                // full width.
                const uint64_t v = r % 7 == 0 ? top : (r % 7 == 1 ? 0 : (uint64_t(xx) * 977 + yy * 131 + r % 500));
                src.Set(size_t(yy) * w + xx, std::min(v, top));
              }
            // Debayers one frame with the current method and pattern, sizing the three planes
            // itself, so the whole frame and each band go through the same code.
            auto run = [&](Buf& in, Buf out[3]) {
              int ow, oh;
              if (grouping)
                qimg::ops::DebayerGroupingSize(in.w, in.h, xo, yo, &ow, &oh);
              else
                qimg::ops::DebayerBilinearSize(in.w, in.h, &ow, &oh);
              for (int c = 0; c < 3; ++c) out[c] = Buf(ow, oh, pt);
              if (grouping)
                qimg::ops::DebayerPixelGrouping(in.F(), xo, yo, out[0].D(), out[1].D(), out[2].D());
              else
                qimg::ops::DebayerBilinear(in.F(), xo, yo, out[0].D(), out[1].D(), out[2].D());
            };
            Buf whole[3];
            run(src, whole);
            // Bands start on even rows (the pattern stays in phase) and
            // overlap so that their inner rows cover every output row; the
            // last one reaches the frame's bottom.
            const int band = 40, margin = grouping ? 1 : 0, step = grouping ? 32 : 36;
            int bad = 0;
            // A 40-row band gives 36 bilinear rows, so a step of 36 joins the bands without a gap.
            // Grouping gives 34 or 36 rows; dropping one at each cut edge leaves at least 32,
            // hence its step of 32.
            for (int y0 = 0;; y0 += step) {
              // Both steps arrive at y0 = 288, the first start for which y0 + 40 reaches 300. The
              // last band is then rows 288 to 300, 13 in number, so an odd height is covered too.
              const bool last = y0 + band >= h - 1;
              const int bh = last ? h - y0 : band;
              Buf part(w, bh, pt);
              std::memcpy(part.D(), src.bytes.data() + size_t(y0) * w * pt, size_t(w) * bh * pt);
              Buf planes[3];
              run(part, planes);
              // Rows are skipped only where the band was cut. The first band's top and the last
              // band's bottom are real frame edges and have to match the whole frame.
              for (int j = y0 ? margin : 0; j < planes[0].h - (last ? 0 : margin); ++j)
                for (int i = 0; i < planes[0].w; ++i)
                  for (int c = 0; c < 3 && bad < 5; ++c)
                    if (planes[c].At(i, j) != whole[c].At(i, y0 + j)) {
                      ++bad;
                      ADD_FAILURE() << "plane " << c << " at (" << i << ", " << y0 + j << ")";
                    }
              if (last) {
                // Shows that the bands reached the last output row, so none went uncompared at the
                // bottom.
                EXPECT_EQ(y0 + planes[0].h, whole[0].h);
                break;
              }
            }
          }
}

// Every 16-bit flat value against signals whose quotients fall just below and
// on whole numbers, where a rounded division would go wrong first.
TEST(PixelOpsCalibration, SixteenBitFlatIsExactForEveryFlatValue) {
  // One column for each non-zero 16-bit flat value, 1 to 65535, and one row for each signal.
  const int w = 65535;
  // All of these lie below the limit of 65535 used here, so every pixel goes through the division.
  const std::vector<uint16_t> signals = {1, 2, 3, 255, 256, 4095, 9999, 20000, 32767,
                                         32768, 40000, 50001, 60000, 65521, 65533, 65534};
  const int h = int(signals.size());
  Buf img(w, h, 2), flat(w, h, 2), out(w, h, 2), want(w, h, 2);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      img.Set(size_t(y) * w + i, signals[size_t(y)]);
      flat.Set(size_t(y) * w + i, uint64_t(i + 1));
    }
  const size_t n = size_t(w) * h;
  // For example, at level 7 a signal of 1 gives exactly 1 for a flat of 7 and 0 for a flat of 8.
  // The levels around 65536 surround the point where the level itself outgrows 16 bits.
  for (uint32_t level : {1u, 7u, 65535u, 65536u, 65537u, 1000003u, 4294967295u}) {
    qimg::ops::Flat(img.F(), flat.D(), level, out.D(), 65535);
    ref::Flat(P<uint16_t>(img), P<uint16_t>(flat), level, reinterpret_cast<uint16_t*>(want.D()),
              n, 65535);
    ASSERT_EQ(out.bytes, want.bytes) << "level " << level;
  }
}

// ----------------------------------------------------------- value operations

TEST(PixelOpsValues, ExampleRows) {
  struct Case {
    const char* what;
    int pt;
    uint64_t a, b;
    uint64_t want;
  };
  // Applies op to single-pixel frames. Operations with one operand ignore b, and their cases set
  // it to 0.
  auto run = [](const Case& c, auto op) {
    Buf a(1, 1, c.pt), b(1, 1, c.pt), o(1, 1, c.pt);
    a.Set(0, c.a);
    b.Set(0, c.b);
    op(a, b, o);
    EXPECT_EQ(o.At(0), c.want) << c.what;
  };
  run({"add -500", 2, 300, 0, 0}, [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), -500); });
  run({"add 70000", 2, 300, 0, 65535}, [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), 70000); });
  run({"add 32", 4, 4294967000u, 0, 4294967295u},
      [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), 1000); });
  // Constants past 32 bits saturate instead of wrapping into a black image.
  run({"add 3e9", 4, 2000000000u, 0, 4294967295u},
      [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), 3000000000LL); });
  run({"add 3e9 to 1", 4, 1, 0, 3000000001u},
      [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), 3000000000LL); });
  run({"add -4294967295", 4, 4294967295u, 0, 0},
      [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), -4294967295LL); });
  run({"add 3e9 to 16", 2, 1, 0, 65535},
      [](Buf& a, Buf&, Buf& o) { qimg::ops::AddConstant(a.F(), o.D(), 3000000000LL); });
  // Values up to and including the cutoff pass unchanged; 1001 comes down to 1000.
  for (uint64_t p : {999u, 1000u, 1001u})
    run({"cutoff", 2, p, 0, std::min<uint64_t>(p, 1000)},
        [](Buf& a, Buf&, Buf& o) { qimg::ops::Cutoff(a.F(), o.D(), 1000); });
  // Cut to 16 bits, 70000 would become 4464 and darken the image; a cutoff above the pixel range
  // must change nothing.
  run({"cutoff 70000", 2, 65535, 0, 65535}, [](Buf& a, Buf&, Buf& o) { qimg::ops::Cutoff(a.F(), o.D(), 70000); });
  run({"diff 5-7", 2, 5, 7, 0}, [](Buf& a, Buf& b, Buf& o) { qimg::ops::Difference(a.F(), b.D(), o.D()); });
  run({"diff 7-5", 4, 7, 5, 2}, [](Buf& a, Buf& b, Buf& o) { qimg::ops::Difference(a.F(), b.D(), o.D()); });
  run({"mul -1", 2, 500, 0, 0}, [](Buf& a, Buf&, Buf& o) { qimg::ops::Multiply(a.F(), o.D(), -1); });
  // 3 * 0.5 = 1.5 becomes 2, so the product is rounded and not truncated.
  run({"mul 0.5", 2, 3, 0, 2}, [](Buf& a, Buf&, Buf& o) { qimg::ops::Multiply(a.F(), o.D(), 0.5); });
  run({"sum 16", 2, 40000, 40000, 65535}, [](Buf& a, Buf& b, Buf& o) { qimg::ops::Sum(a.F(), b.D(), o.D()); });
  run({"sum 32", 4, 4000000000u, 4000000000u, 4294967295u},
      [](Buf& a, Buf& b, Buf& o) { qimg::ops::Sum(a.F(), b.D(), o.D()); });
  // A factor of 2 goes past the second image: 100 + 2 * (60000 - 100) = 119900, which is capped.
  run({"interp 2", 2, 100, 60000, 65535},
      [](Buf& a, Buf& b, Buf& o) { qimg::ops::Interpolate(a.F(), b.D(), o.D(), 2.0); });
  run({"interp 0", 2, 100, 60000, 100},
      [](Buf& a, Buf& b, Buf& o) { qimg::ops::Interpolate(a.F(), b.D(), o.D(), 0.0); });
}

TEST(PixelOpsValues, LRGB) {
  // Each channel is scaled by luminance over the largest channel: 400 / 200 doubles the first
  // case, 300 / 100 triples the second. A black pixel has no such ratio and takes the luminance in
  // all three channels.
  struct Case {
    uint64_t r, g, b, l, wr, wg, wb;
  } cases[] = {{200, 100, 50, 400, 400, 200, 100},
               {100, 100, 50, 300, 300, 300, 150},
               {0, 0, 0, 77, 77, 77, 77}};
  for (const auto& c : cases) {
    Buf pr(1, 1, 2), pg(1, 1, 2), pb(1, 1, 2), pl(1, 1, 2);
    pr.Fill(c.r), pg.Fill(c.g), pb.Fill(c.b), pl.Fill(c.l);
    qimg::ops::ApplyLuminance(pl.D(), pr.D(), pg.D(), pb.D(), 1, 2);
    EXPECT_EQ(pr.At(0), c.wr);
    EXPECT_EQ(pg.At(0), c.wg);
    EXPECT_EQ(pb.At(0), c.wb);
  }
}

TEST(PixelOpsValues, ConvertTo16) {
  // The last argument is the data maximum. 131070 does not fit 16 bits, so values shrink by 65535
  // / 131070 = 0.5, and 3 becomes 1.5, truncated to 1.
  const uint32_t src[3] = {131070, 3, 65535};
  uint16_t dst[3];
  qimg::ops::ConvertTo16(src, dst, 3, 131070);
  EXPECT_EQ(dst[0], 65535);
  EXPECT_EQ(dst[1], 1);
  // A maximum of 40000 fits 16 bits, so the values are copied without scaling.
  const uint32_t keep[2] = {40000, 7};
  qimg::ops::ConvertTo16(keep, dst, 2, 40000);
  EXPECT_EQ(dst[0], 40000);
  EXPECT_EQ(dst[1], 7);
}

// ------------------------------------------------------------- rectangles

TEST(PixelOpsRects, ClipOnAllSides) {
  // On a 10 x 8 frame, {-3, -2, 5, 5} loses what hangs over and keeps 2 x 3. The two sides are not
  // treated alike: a rectangle wholly to the right is moved onto the last column with width 1,
  // while one wholly to the left ends with width 0. Negative widths also become 0.
  struct Case {
    qimg::ops::Rect in, want;
  } cases[] = {
      {{2, 3, 4, 5}, {2, 3, 4, 5}},     {{15, 0, 4, 2}, {9, 0, 1, 2}},
      {{8, 6, 10, 10}, {8, 6, 2, 2}},   {{-3, -2, 5, 5}, {0, 0, 2, 3}},
      {{-20, 0, 5, 1}, {0, 0, 0, 1}},   {{0, 0, -4, 3}, {0, 0, 0, 3}},
  };
  for (const auto& c : cases) {
    const auto r = qimg::ops::ClipRect(c.in, 10, 8);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w) << c.in.x << "," << c.in.y;
    EXPECT_EQ(r.h, c.want.h) << c.in.x << "," << c.in.y;
  }
  // Filling a rectangle hanging over the top-left corner stays in the frame.
  Buf f(4, 4, 2);
  // Only one pixel of the 3 x 3 square lies inside the frame, so the neighbours at (1, 0) and (0,
  // 1) must stay 0.
  qimg::ops::FillRect(f.F(), qimg::ops::ClipRect({-2, -2, 3, 3}, 4, 4), 9);
  EXPECT_EQ(f.At(0, 0), 9u);
  EXPECT_EQ(f.At(1, 0), 0u);
  EXPECT_EQ(f.At(0, 1), 0u);
}

TEST(PixelOpsRects, PasteAndChessboard) {
  Buf src(20, 20, 2), dst(30, 30, 2);
  // Starting at 1 leaves no zero in the source, so a 0 in the target means that nothing was pasted
  // there.
  for (int i = 0; i < 400; ++i) src.Set(i, i + 1);
  // At offset (-10, -10) the source's lower right 10 x 10 pixels land in the target's top left
  // corner.
  EXPECT_TRUE(qimg::ops::Paste(dst.F(), src.F(), -10, -10));
  EXPECT_EQ(dst.At(0, 0), src.At(10, 10));
  EXPECT_EQ(dst.At(9, 9), src.At(19, 19));
  EXPECT_EQ(dst.At(10, 0), 0u);
  Buf before = dst;
  // Column 30 is the first one past the target, so nothing overlaps: the call reports false and
  // writes nothing.
  EXPECT_FALSE(qimg::ops::Paste(dst.F(), src.F(), 30, 0));
  EXPECT_EQ(before.bytes, dst.bytes);

  // Three tiles have to fit the shorter side: 250 / 3 = 83, which is less than the 100 asked for.
  // The output is then 3 * 83 = 249 pixels square.
  EXPECT_EQ(qimg::ops::ChessboardSide(100, 250, 1000), 83);
  Buf big(250, 1000, 2);
  for (size_t i = 0; i < 250000; ++i) big.Set(i, i % 60000 + 1);
  Buf out(249, 249, 2);
  qimg::ops::Chessboard(big.F(), 83, out.D());
  EXPECT_EQ(out.At(0, 0), big.At(0, 0));
  EXPECT_EQ(out.At(166, 0), big.At(250 - 83, 0));
  // The middle tile comes from the centre of the source: (250 - 83) / 2 = 83 across and 83 + 751 /
  // 2 = 458 down, which equals (1000 - 83) / 2.
  EXPECT_EQ(out.At(83, 83), big.At((250 - 83) / 2, 83 + (1000 - 249) / 2));
  EXPECT_EQ(out.At(0, 166), big.At(0, 1000 - 83));
  EXPECT_EQ(out.At(248, 248), big.At(249, 999));
  // The checks at (83, 0) and (0, 83) fall in the tiles between the filled ones, which stay black.
  EXPECT_EQ(out.At(83, 0), 0u);
  EXPECT_EQ(out.At(0, 83), 0u);
}

// -------------------------------------------------------- noise reduction

TEST(PixelOpsDenoise, MatchesNumpyInDoublePrecision) {
  for (int pt : {2, 4}) {
    const std::string k = std::to_string(pt * 8);
    Buf src(Get("denoise", "in" + k), pt);
    for (int it : {0, 1, 5}) {
      Buf out(src.w, src.h, pt);
      ASSERT_TRUE(qimg::ops::Denoise(src.F(), out.D(), it, nullptr, nullptr));
      const auto& want = Get("denoise", "out" + k + "_" + std::to_string(it));
      // A mask of the same size as the result: where it is non-zero a difference of 1 is accepted,
      // elsewhere the match must be exact.
      const auto& edge = Get("denoise", "edge" + k + "_" + std::to_string(it));
      for (size_t i = 0; i < want.v.size(); ++i) {
        const int64_t d = int64_t(out.At(i)) - int64_t(want.v[i]);
        if (edge.v[i])
          EXPECT_LE(std::llabs(d), 1) << k << " it " << it << " at " << i;
        else
          EXPECT_EQ(d, 0) << k << " it " << it << " at " << i;
      }
      // Borders never move.
      for (int x = 0; x < src.w; ++x) {
        EXPECT_EQ(out.At(x, 0), src.At(x, 0));
        EXPECT_EQ(out.At(x, src.h - 1), src.At(x, src.h - 1));
      }
    }
  }
}

TEST(PixelOpsDenoise, ZeroPassesKeepAll32Bits) {
  Buf src(4, 3, 4), out(4, 3, 4);
  for (size_t i = 0; i < 12; ++i) src.Set(i, 4294967295u - 7 * i);  // beyond float's 24 bits
  ASSERT_TRUE(qimg::ops::Denoise(src.F(), out.D(), 0, nullptr, nullptr));
  EXPECT_EQ(src.bytes, out.bytes);
  Buf flat(9, 9, 4), o2(9, 9, 4);
  // A float cannot hold this value; the nearest one is 4000000000. The odd last digit thus shows
  // whether a uniform frame keeps its exact level through three passes.
  flat.Fill(4000000001u);
  ASSERT_TRUE(qimg::ops::Denoise(flat.F(), o2.D(), 3, nullptr, nullptr));
  EXPECT_EQ(flat.bytes, o2.bytes);
}

TEST(PixelOpsDenoise, ProgressAndCancel) {
  Buf src(10, 102, 2), out(10, 102, 2);
  for (size_t i = 0; i < 1020; ++i) src.Set(i, (i * 37) % 1000);
  std::vector<std::pair<long long, long long>> seen;
  ASSERT_TRUE(qimg::ops::Denoise(
      src.F(), out.D(), 2, [&](long long d, long long t) { seen.emplace_back(d, t); }, nullptr));
  // Two passes over the 100 rows between the top and bottom borders make 200 reports. They count
  // from 1: the first gives 100 * 1 / 200 = 0 percent, the second 1, the last 100.
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(seen.front().second, 200);
  EXPECT_EQ(100 * seen[0].first / seen[0].second, 0);
  EXPECT_EQ(100 * seen[1].first / seen[1].second, 1);
  EXPECT_EQ(100 * seen.back().first / seen.back().second, 100);

  std::atomic<bool> cancel{false};
  Buf untouched(10, 102, 2);
  // A marker value in the target shows below that a cancelled run writes none of its partial
  // result.
  untouched.Fill(12345);
  Buf target = untouched;
  int rows = 0;
  EXPECT_FALSE(qimg::ops::Denoise(
      src.F(), target.D(), 2, [&](long long, long long) { if (++rows == 5) cancel = true; },
      &cancel));
  // The flag is seen before another row is reported; a later check would let the count go past 5.
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(target.bytes, untouched.bytes);
}

// ---------------------------------------------------------------- filters

TEST(PixelOpsFilters, KernelsMatchReference) {
  Buf src(Get("filters", "in"), 2);
  for (int r : {1, 2}) {
    const int n = 2 * r + 1;
    std::vector<double> k(size_t(n) * n);
    qimg::ops::UnsharpKernel(r, k.data());
    Buf out(src.w, src.h, 2);
    ASSERT_TRUE(qimg::ops::RealKernel(src.F(), out.D(), r, r, k.data(), nullptr, nullptr));
    ExpectEqual(Get("filters", "unsharp" + std::to_string(r)), out, "unsharp");

    std::vector<double> b(n);
    qimg::ops::BinomialWeights(r, b.data());
    double s = 0;
    for (double v : b) s += v;
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its level through
    // both passes.
    for (double& v : b) v /= s;
    Buf pass(src.w, src.h, 2), blur(src.w, src.h, 2);
    ASSERT_TRUE(qimg::ops::RealKernel(src.F(), pass.D(), r, 0, b.data(), nullptr, nullptr));
    // The second pass reads the 16-bit result of the first, so fractions are already lost between
    // the two. Swapping the passes or keeping more precision could change pixels compared exactly
    // below.
    ASSERT_TRUE(qimg::ops::RealKernel(pass.F(), blur.D(), 0, r, b.data(), nullptr, nullptr));
    ExpectEqual(Get("filters", "gauss" + std::to_string(r)), blur, "gauss");
  }
  const uint32_t ik[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  Buf out(src.w, src.h, 2);
  ASSERT_TRUE(qimg::ops::IntKernel(src.F(), out.D(), 1, 1, ik, true, nullptr, nullptr));
  ExpectEqual(Get("filters", "ikernel"), out, "ikernel");
  // 100000 is larger than any difference between 16-bit pixels, so with it the tolerance excludes
  // no neighbour.
  for (int tol : {0, 500, 100000}) {
    ASSERT_TRUE(qimg::ops::ReduceNoise(src.F(), out.D(), tol));
    ExpectEqual(Get("filters", "reduce" + std::to_string(tol)), out, "reduce");
  }
  for (int pt : {2, 4}) {
    const std::string k = std::to_string(pt * 8);
    Buf in(Get("filters", "extremes_in" + k), pt), o(in.w, in.h, pt);
    ASSERT_TRUE(qimg::ops::RemoveExtremes(in.F(), o.D(), 2.0, nullptr, nullptr));
    ExpectEqual(Get("filters", "extremes" + k), o, "extremes" + k);
  }
}

TEST(PixelOpsFilters, ExampleRowsAndBadSizes) {
  Buf u(7, 7, 2), o(7, 7, 2);
  u.Fill(900);
  std::vector<double> k(9, 1.0 / 9);
  ASSERT_TRUE(qimg::ops::RealKernel(u.F(), o.D(), 1, 1, k.data(), nullptr, nullptr));
  EXPECT_EQ(o.At(3, 3), 900u);
  // At the corner only 4 of the 9 weights fall on the frame and the rest count as 0: 900 * 4 / 9 =
  // 400.
  EXPECT_EQ(o.At(0, 0), 400u);
  // A radius of 4 needs 9 columns and the frame has 7, so the call is refused, as is a negative
  // radius.
  EXPECT_FALSE(qimg::ops::RealKernel(u.F(), o.D(), 4, 0, k.data(), nullptr, nullptr));
  EXPECT_FALSE(qimg::ops::RealKernel(u.F(), o.D(), -1, 0, k.data(), nullptr, nullptr));

  // A bright pixel on black: the unsharp ring would be negative and is 0.
  Buf dot(9, 9, 2), sharp(9, 9, 2);
  dot.Set(4 * 9 + 4, 10000);
  std::vector<double> uk(25);
  qimg::ops::UnsharpKernel(2, uk.data());
  ASSERT_TRUE(qimg::ops::RealKernel(dot.F(), sharp.D(), 2, 2, uk.data(), nullptr, nullptr));
  EXPECT_EQ(sharp.At(3, 4), 0u);
  EXPECT_GT(sharp.At(4, 4), 10000u);

  Buf p(3, 3, 2), q(3, 3, 2);
  // The centre is 5. The neighbours at 0 and 12 are within the tolerance of 10, while the 30 is 25
  // away and must not pull the result up.
  const uint64_t vals[9] = {0, 12, 0, 0, 5, 12, 0, 12, 30};
  for (int i = 0; i < 9; ++i) p.Set(i, vals[i]);
  ASSERT_TRUE(qimg::ops::ReduceNoise(p.F(), q.D(), 10));
  EXPECT_EQ(q.At(1, 1), 5u);
  // A width of 2 has no room for a 3 x 3 neighbourhood. The temporary Buf lives until the end of
  // the statement, so its frame stays valid during the call.
  EXPECT_FALSE(qimg::ops::ReduceNoise(Buf(2, 5, 2).F(), q.D(), 10));

  Buf hot(3, 3, 2), cool(3, 3, 2);
  const uint64_t nb[9] = {100, 101, 102, 103, 60000, 106, 107, 108, 110};
  for (int i = 0; i < 9; ++i) hot.Set(i, nb[i]);
  ASSERT_TRUE(qimg::ops::RemoveExtremes(hot.F(), cool.D(), 10.0, nullptr, nullptr));
  EXPECT_EQ(cool.At(1, 1), 105u);  // (837 / 8) + 0.5 truncated
  // 104 is close to its neighbours' mean of 104.625, so it is kept; a replacement would show as
  // 105.
  hot.Set(4, 104);
  ASSERT_TRUE(qimg::ops::RemoveExtremes(hot.F(), cool.D(), 10.0, nullptr, nullptr));
  EXPECT_EQ(cool.At(1, 1), 104u);
}

TEST(PixelOpsFilters, CancelAfterTheLastRowStillAborts) {
  Buf u(8, 6, 2), o(8, 6, 2);
  u.Fill(10);
  std::atomic<bool> cancel{false};
  std::vector<double> k(9, 0.1);
  // The flag is raised in the report for the final row, when the filtering is done, and the call
  // must still return false.
  EXPECT_FALSE(qimg::ops::RealKernel(
      u.F(), o.D(), 1, 1, k.data(), [&](long long y, long long h) { if (y == h - 1) cancel = true; },
      &cancel));
  cancel = false;
  Buf before = o;
  // Of the six rows, 1 to 4 have neighbours on both sides, so y == 4 is the last one worked on.
  // The output must stay as it was, even though the result was complete.
  EXPECT_FALSE(qimg::ops::RemoveExtremes(
      u.F(), o.D(), 2.0, [&](long long y, long long) { if (y == 4) cancel = true; }, &cancel));
  EXPECT_EQ(before.bytes, o.bytes);
}

TEST(PixelOpsFilters, MedianOf32BitDataUsesFreshRangeWhenStatisticsAreStale) {
  Buf src(Get("filters", "median_in32"), 4), out(src.w, src.h, 4);
  // Statistics of an earlier state of the image: far below the values.
  uint32_t lo = 0, hi = 65535;
  // With the flag set, the range is taken afresh from the pixels and replaces the stale one, on
  // which the median below would otherwise depend.
  qimg::ops::MedianRange(src.F(), true, &lo, &hi);
  numwork::Median(nullptr, nullptr, src.D(), out.D(), src.w, src.h, 4, lo, hi, 1, 0, 1000, 0, 1);
  ExpectEqual(Get("filters", "median32"), out, "median32");
  // With the flag clear, whatever the caller passed must come back, so two arbitrary numbers are
  // enough.
  uint32_t keepLo = 5, keepHi = 6;
  qimg::ops::MedianRange(src.F(), false, &keepLo, &keepHi);
  EXPECT_EQ(keepLo, 5u);
  EXPECT_EQ(keepHi, 6u);
}

// --------------------------------------------------------------- geometry

TEST(PixelOpsGeometry, QuarterTurnsAndFlipsAreExact) {
  Buf src(Get("geometry", "in"), 2);
  // A quarter turn swaps width and height, while the vertical flip keeps them.
  Buf r90(src.h, src.w, 2), r270(src.h, src.w, 2), fv(src.w, src.h, 2);
  qimg::ops::Rotate90(src.F(), r90.D());
  ExpectEqual(Get("geometry", "rot90"), r90, "rot90");
  qimg::ops::Rotate270(src.F(), r270.D());
  ExpectEqual(Get("geometry", "rot270"), r270, "rot270");
  Buf back(src.w, src.h, 2);
  // A turn one way followed by a turn the other way must restore every byte, a check that does not
  // need the tables.
  qimg::ops::Rotate270(r90.F(), back.D());
  EXPECT_EQ(back.bytes, src.bytes);
  // Rotate180 and FlipHorizontal change the frame they are given, so they work on copies; the
  // other operations write to a separate buffer.
  Buf r180 = src;
  qimg::ops::Rotate180(r180.F());
  ExpectEqual(Get("geometry", "rot180"), r180, "rot180");
  Buf fh = src;
  qimg::ops::FlipHorizontal(fh.F());
  ExpectEqual(Get("geometry", "fliph"), fh, "fliph");
  qimg::ops::FlipHorizontal(fh.F());
  EXPECT_EQ(fh.bytes, src.bytes);
  qimg::ops::FlipVertical(src.F(), fv.D());
  ExpectEqual(Get("geometry", "flipv"), fv, "flipv");
  // Odd sides keep the centre in place.
  Buf odd(3, 3, 4);
  for (int i = 0; i < 9; ++i) odd.Set(i, i * 1000000000u / 2);
  const uint64_t centre = odd.At(1, 1);
  qimg::ops::Rotate180(odd.F());
  EXPECT_EQ(odd.At(1, 1), centre);
  EXPECT_EQ(odd.At(0, 0), 8u * 1000000000u / 2);
}

TEST(PixelOpsGeometry, NumworkResampleIsExact) {
  Buf src(Get("geometry", "in"), 2);
  // The two factors of a pair differ, so exchanging horizontal and vertical would show. The keys
  // are "resample23" and "resample31".
  for (auto [fx, fy] : {std::pair{2, 3}, std::pair{3, 1}}) {
    Buf out(src.w * fx, src.h * fy, 2);
    numwork::Resample(fx, fy, src.D(), out.D(), src.w, src.h, 2);
    ExpectEqual(Get("geometry", "resample" + std::to_string(fx) + std::to_string(fy)), out,
                "resample");
  }
}

TEST(PixelOpsGeometry, RotationFrameAndBilinearReference) {
  const auto f = qimg::ops::RotationFor(M_PI / 4, 100, 100);
  EXPECT_EQ(f.width, 143);
  EXPECT_EQ(f.height, 142);
  // 99 * 0.70711 = 70.004: the shift is measured between pixel centres 0 to 99, not over the full
  // 100 pixels.
  EXPECT_NEAR(f.forward[2], 70.004, 1e-3);

  Buf src(Get("geometry", "smooth"), 2);
  const auto rf = qimg::ops::RotationFor(0.3, src.w, src.h);
  const auto& want = Get("geometry", "rot03");
  // Marks the output pixels that are compared; those with a 0 are skipped.
  const auto& inside = Get("geometry", "rot03_inside");
  ASSERT_EQ(rf.width, want.w);
  ASSERT_EQ(rf.height, want.h);
  Buf out(rf.width, rf.height, 2);
  qimg::ops::RotateFrame(src.F(), rf, out.D());
  int interior = 0;
  for (size_t i = 0; i < want.v.size(); ++i) {
    if (!inside.v[i]) continue;
    ++interior;
    EXPECT_LE(std::llabs(int64_t(out.At(i)) - int64_t(want.v[i])), 1) << "at " << i;
  }
  // Keeps the test from passing on a mask that leaves out nearly everything.
  EXPECT_GT(interior, 1000);
  // Corners outside the turned image stay black.
  EXPECT_EQ(out.At(0, 0), 0u);

  // A quarter turn through the affine path places pixels as Rotate270.
  Buf sq(Get("geometry", "smooth"), 2);  // slopes below 64 keep a 1/64 step within 1
  const auto q = qimg::ops::RotationFor(M_PI / 2, sq.w, sq.h);
  // cos(pi/2) is not exactly 0, so the frame may gain a column or row.
  ASSERT_GE(q.width, sq.h);
  ASSERT_LE(q.width, sq.h + 1);
  ASSERT_GE(q.height, sq.w);
  ASSERT_LE(q.height, sq.w + 1);
  Buf turned(q.width, q.height, 2), exact(sq.h, sq.w, 2);
  qimg::ops::RotateFrame(sq.F(), q, turned.D());
  qimg::ops::Rotate270(sq.F(), exact.D());
  // The loop follows the size of the exact frame, as the turned one may be a row or column larger.
  // The outermost pixels are left out because there a tiny coordinate error already falls off the
  // source.
  for (int y = 1; y < sq.w - 1; ++y)
    for (int x = 1; x < sq.h - 1; ++x)
      EXPECT_NEAR(double(turned.At(x, y)), double(exact.At(x, y)), 1.0) << x << "," << y;
}

}  // namespace
