/*
 * Does the arithmetic on frames of 16-bit or 32-bit pixels: value changes, rectangles, dark and
 * flat calibration, debayering, filters, flips and rotations. A call usually goes through ByType,
 * which turns the frame's pixelType into a C++ type; the cheap per-pixel loops then go through
 * ByRows, which spreads rows over threads. Results land in buffers the caller has sized, so the
 * size functions (DebayerBilinearSize, DebayerGroupingSize, ChessboardSide, RotationFor) have to
 * be asked before the calls that fill them. No state is kept between calls; long filters report
 * through a progress callback and poll a cancel flag after a row.
 */
#include "image/pixelops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "numwork/frame.h"
#include "numwork/team.h"

namespace qimg::ops {
namespace {

// Held as uint64_t for both pixel types, so that comparing a wider sum with it never narrows the
// sum first.
template <typename T>
constexpr uint64_t kMax = std::is_same_v<T, uint16_t> ? 65535u : 4294967295u;

// Dispatches a body templated on the pixel type.
template <typename F>
void ByType(int pixelType, F&& f) {
  // pixelType is the pixel size in bytes: 2 selects uint16_t and any other value uint32_t. The
  // zero handed to f carries only its type, which the bodies read back with decltype. Other
  // functions multiply by pixelType directly to get byte offsets.
  if (pixelType == 2)
    f(uint16_t{});
  else
    f(uint32_t{});
}

// Truncates instead of rounding, so callers that want the nearest value add 0.5 first: 9.6 gives
// 9, while 9.6 + 0.5 gives 10. Both range tests must come before the cast, because converting an
// out-of-range double to an integer type is undefined.
template <typename T>
T ClampReal(double v) {
  if (!(v > 0.0)) return 0;  // NaN too
  if (v >= double(kMax<T>)) return T(kMax<T>);
  return T(v);
}

// The sign test has to come first: a negative v cast to uint64_t would become huge and clamp to
// the maximum instead of 0.
template <typename T>
T ClampInt(int64_t v) {
  if (v < 0) return 0;
  if (uint64_t(v) > kMax<T>) return T(kMax<T>);
  return T(v);
}

// floor(n / d) for n below 2^53: the double quotient is correctly rounded,
// so it is at most one above the exact one; a vectorisable divide.
inline uint64_t Quotient(uint64_t n, uint32_t d) {
  uint64_t q = uint64_t(double(n) / double(d));
  if (q * d > n) --q;
  return q;
}

// min(floor(a * level / f), cap) for a and f below 2^16 and cap at most
// 65535, with f == 0 left to the caller. a * level < 2^48 is exact in a
// double and the quotient x is correctly rounded, off by at most x * 2^-53.
// Below 2^16 that is under 2^-37, while a quotient that is not whole lies at
// least 1/f >= 2^-16 below the next whole number, so truncating the rounded
// quotient gives the exact floor; from 2^16 up both sides give cap. Doubles
// and 32-bit conversions keep the loop vectorisable.
inline uint32_t FlatQuotient(uint32_t a, double level, uint32_t f, double cap) {
  // A zero f is swapped for 1 without a branch, and the caller throws that result away. Capping
  // before the cast keeps the value inside int32_t. With a = 1000, level = 2000 and f = 1500 the
  // quotient is 1333.33, which truncates to 1333.
  double q = double(int32_t(a)) * level / double(int32_t(f | uint32_t(f == 0)));
  q = q < cap ? q : cap;
  return uint32_t(int32_t(q));
}

// Runs body(begin, end) over the pixel index range of each row, the rows
// spread over threads when the frame is big enough to pay for them.
template <typename Body>
void ByRows(const Frame& f, Body&& body) {
  // A negative width counts as 0 before the cast to size_t could make it enormous, and a negative
  // height simply skips the loop.
  const size_t w = size_t(std::max(f.width, 0));
  const int h = f.height;
#pragma omp parallel for schedule(static) num_threads(numwork::TeamFor(uint64_t(w) * uint64_t(std::max(h, 0))))
  // The body gets a half-open range of indices into the whole buffer, not a column range. Several
  // threads may run it at once, so it may write only inside its own range.
  for (int y = 0; y < h; ++y) body(size_t(y) * w, size_t(y) * w + w);
}

// A null flag means the work cannot be cancelled. Relaxed order is enough, since the flag only
// asks for a stop and no other data is read on the strength of it.
bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

}  // namespace

// ---------------------------------------------------------------- values

void AddConstant(const Frame& src, void* dst, int64_t c) {
  // Beyond the pixel range every pixel clamps alike: 64-bit sums never wrap.
  c = std::clamp<int64_t>(c, -int64_t(0xFFFFFFFF), int64_t(0xFFFFFFFF));
  if (src.pixelType == 2) {
    // The narrower clamp keeps pixel plus k within -65535..131070, which fits int32_t and lets the
    // loop run in 32-bit lanes. For example 60000 + 10000 = 70000 is stored as 65535.
    const int32_t k = int32_t(std::clamp<int64_t>(c, -65535, 65535));
    const auto* s = static_cast<const uint16_t*>(src.data);
    auto* d = static_cast<uint16_t*>(dst);
    ByRows(src, [=](size_t b, size_t e) {
      const uint16_t* ls = s;
      uint16_t* ld = d;
#pragma omp simd
      for (size_t i = b; i < e; ++i) ld[i] = uint16_t(std::clamp(int32_t(ls[i]) + k, 0, 65535));
    });
    return;
  }
  const auto* s = static_cast<const uint32_t*>(src.data);
  auto* d = static_cast<uint32_t*>(dst);
  ByRows(src, [=](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) d[i] = ClampInt<uint32_t>(int64_t(s[i]) + c);
  });
}

// The comparison is made in 32 bits, so a limit above 65535 leaves 16-bit pixels as they are
// instead of being cut to its low half.
void Cutoff(const Frame& src, void* dst, uint32_t limit) {
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    T* d = static_cast<T*>(dst);
    for (size_t i = 0, n = src.Count(); i < n; ++i) d[i] = T(std::min<uint32_t>(s[i], limit));
  });
}

void Difference(const Frame& src, const void* sub, void* dst) {
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    const T* q = static_cast<const T*>(sub);
    T* d = static_cast<T*>(dst);
    ByRows(src, [=](size_t b, size_t e) {
      const T *ls = s, *lq = q;
      T* ld = d;
#pragma omp simd
      // Subtracting the smaller of the two values stops at 0 without a branch or a signed type:
      // 100 minus 300 becomes 100 - 100 = 0.
      for (size_t i = b; i < e; ++i) ld[i] = T(ls[i] - std::min(lq[i], ls[i]));
    });
  });
}

void Multiply(const Frame& src, void* dst, double factor) {
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    T* d = static_cast<T*>(dst);
    // The 0.5 makes ClampReal's truncation round to nearest: 7 * 1.5 + 0.5 = 11. A negative factor
    // gives 0 for pixels above 0.
    for (size_t i = 0, n = src.Count(); i < n; ++i) d[i] = ClampReal<T>(s[i] * factor + 0.5);
  });
}

void Sum(const Frame& a, const void* b, void* dst) {
  ByType(a.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(a.data);
    // Taken out here because the lambda below names its first index b, which hides the frame
    // parameter b.
    const T* q = static_cast<const T*>(b);
    T* d = static_cast<T*>(dst);
    // 16-bit sums fit 32 bits; a wrapped 32-bit sum is below either addend.
    ByRows(a, [=](size_t b, size_t e) {
      const T *ls = s, *lq = q;
      T* ld = d;
#pragma omp simd
      for (size_t i = b; i < e; ++i) {
        if constexpr (sizeof(T) == 2) {
          ld[i] = T(std::min<uint32_t>(uint32_t(ls[i]) + lq[i], 65535u));
        } else {
          const uint32_t v = ls[i] + lq[i];
          ld[i] = v < ls[i] ? T(kMax<T>) : T(v);
        }
      }
    });
  });
}

// A factor of 0 gives a, 1 gives b, and values outside 0..1 extrapolate and are then clamped. The
// difference is formed in doubles because the unsigned one would wrap when b is darker. The
// fraction is dropped, not rounded: 10 and 13 at 0.5 give 11.
void Interpolate(const Frame& a, const void* b, void* dst, double factor) {
  ByType(a.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(a.data);
    const T* q = static_cast<const T*>(b);
    T* d = static_cast<T*>(dst);
    for (size_t i = 0, n = a.Count(); i < n; ++i)
      d[i] = ClampReal<T>(double(s[i]) + (double(q[i]) - double(s[i])) * factor);
  });
}

// Gives the strongest of the three components the new luminance and scales the other two by the
// same ratio, which keeps their proportions. With (200, 100, 50) and luminance 100 the ratio is
// 0.5 and the pixel becomes (100, 50, 25). The planes r, g and b are changed in place.
void ApplyLuminance(const void* lum, void* r, void* g, void* b, size_t count, int pixelType) {
  ByType(pixelType, [&](auto t) {
    using T = decltype(t);
    const T* l = static_cast<const T*>(lum);
    T* p[3] = {static_cast<T*>(r), static_cast<T*>(g), static_cast<T*>(b)};
    for (size_t i = 0; i < count; ++i) {
      const T vr = p[0][i], vg = p[1][i], vb = p[2][i];
      int m;
      // The first two tests are strict, so ties need care: blue wins when it shares the maximum,
      // and a red and green tie above blue falls to the last branch, red. Some maximum is thus
      // picked in each case, so v == 0 below really means three zeros.
      if (vr > vg && vr > vb)
        m = 0;
      else if (vg > vr && vg > vb)
        m = 1;
      else if (vb >= vr && vb >= vg)
        m = 2;
      else
        m = 0;
      const T v = p[m][i];
      if (v == 0) {  // all three planes are 0: a grey pixel of the luminance
        p[0][i] = p[1][i] = p[2][i] = l[i];
        continue;
      }
      const float f = float(l[i]) / float(v);
      // The strongest component takes l[i] directly, since a trip through float could change a
      // 32-bit value.
      for (int c = 0; c < 3; ++c) p[c][i] = c == m ? l[i] : ClampReal<T>(double(f * float(p[c][i])));
    }
  });
}

// Scales only when maximum does not fit 16 bits, mapping maximum to 65535: with 131070 the factor
// is 0.5 and 1001 becomes 500. Otherwise values are copied as they stand, which relies on no pixel
// exceeding maximum, as the cast keeps only the low 16 bits.
void ConvertTo16(const uint32_t* src, uint16_t* dst, size_t count, uint32_t maximum) {
  if (maximum > 65535u) {
    const double f = 65535.0 / maximum;
    for (size_t i = 0; i < count; ++i) dst[i] = ClampReal<uint16_t>(src[i] * f);
  } else {
    for (size_t i = 0; i < count; ++i) dst[i] = uint16_t(src[i]);
  }
}

// Widens without stretching: 65535 stays 65535.
void ConvertTo32(const uint16_t* src, uint32_t* dst, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = src[i];
}

// ------------------------------------------------------------- rectangles

Rect ClipRect(Rect r, int width, int height) {
  auto clip = [](int& o, int& s, int limit) {
    if (limit <= 0) {
      o = 0;
      s = 0;
      return;
    }
    // The part cut off before the edge comes off the size as well: origin -5 and size 20 become 0
    // and 15, and a limit of 10 then trims the size to 10. A size driven below zero here is set to
    // 0 further down.
    if (o < 0) {
      s += o;
      o = 0;
    }
    // A start past the far edge moves onto the last pixel, so a rectangle wholly beyond it still
    // yields one column or row: start 15, size 4, limit 10 gives start 9, size 1. The 64-bit sum
    // below keeps a huge size from overflowing.
    if (o >= limit) o = limit - 1;
    if (s < 0) s = 0;
    if (int64_t(o) + s > limit) s = limit - o;
  };
  clip(r.x, r.w, width);
  clip(r.y, r.h, height);
  return r;
}

// Writes the rectangle as tightly packed rows of c.w pixels. There is no bounds check, so c must
// already lie inside the frame, as ClipRect arranges.
void CopyRect(const Frame& src, const Rect& c, void* dst) {
  const size_t bpp = size_t(src.pixelType), row = size_t(c.w) * bpp;
  const auto* s = static_cast<const unsigned char*>(src.data);
  auto* d = static_cast<unsigned char*>(dst);
  for (int y = 0; y < c.h; ++y)
    std::memcpy(d + size_t(y) * row, s + (size_t(c.y + y) * src.width + c.x) * bpp, row);
}

// Paints into the frame's own data, and expects a rectangle already inside the frame. For 16-bit
// pixels only the low 16 bits of value are used.
void FillRect(const Frame& f, const Rect& c, uint32_t value) {
  ByType(f.pixelType, [&](auto t) {
    using T = decltype(t);
    T* d = static_cast<T*>(f.data);
    for (int y = 0; y < c.h; ++y) {
      T* row = d + size_t(c.y + y) * f.width + c.x;
      std::fill(row, row + c.w, T(value));
    }
  });
}

// Returns false only when the position is past the right or bottom edge. A source lying wholly off
// the left or top copies nothing and still returns true. Both frames must have the same pixel
// type, because dst's size per pixel is used for both.
bool Paste(const Frame& dst, const Frame& src, int x, int y) {
  if (x >= dst.width || y >= dst.height) return false;
  // A negative position skips that many source columns or rows and starts at 0 in the target. With
  // x = -3, a source 10 wide and a target 5 wide: sx = 3, dx = 0 and w = min(7, 5) = 5.
  const int sx = x < 0 ? -x : 0, sy = y < 0 ? -y : 0;
  const int dx = std::max(x, 0), dy = std::max(y, 0);
  const int w = std::min(src.width - sx, dst.width - dx);
  const int h = std::min(src.height - sy, dst.height - dy);
  if (w <= 0 || h <= 0) return true;
  const size_t bpp = size_t(dst.pixelType);
  const auto* s = static_cast<const unsigned char*>(src.data);
  auto* d = static_cast<unsigned char*>(dst.data);
  for (int r = 0; r < h; ++r)
    std::memmove(d + (size_t(dy + r) * dst.width + dx) * bpp,
                 s + (size_t(sy + r) * src.width + sx) * bpp, size_t(w) * bpp);
  return true;
}

// Limits the tile so that three fit along the shorter side, which Chessboard relies on. For 100 x
// 80 a wish of 50 becomes 80 / 3 = 26; a negative wish becomes 0.
int ChessboardSide(int n, int width, int height) {
  const int side = std::min(width, height);
  if (int64_t(n) * 3 > side) n = side / 3;
  return std::max(n, 0);
}

// Builds a square of 3n x 3n pixels from the four corners and the centre of the frame, laid out
// like the dark fields of a chessboard. The other four tiles stay at the 0 set by memset. 3n must
// not exceed either side of the frame.
void Chessboard(const Frame& src, int n, void* dst) {
  const int out = 3 * n;
  const size_t bpp = size_t(src.pixelType);
  std::memset(dst, 0, size_t(out) * out * bpp);
  const auto* s = static_cast<const unsigned char*>(src.data);
  auto* d = static_cast<unsigned char*>(dst);
  auto tile = [&](int ti, int tj, int sx, int sy) {
    for (int r = 0; r < n; ++r)
      std::memcpy(d + (size_t(tj * n + r) * out + size_t(ti) * n) * bpp,
                  s + (size_t(sy + r) * src.width + sx) * bpp, size_t(n) * bpp);
  };
  const int w = src.width, h = src.height;
  tile(0, 0, 0, 0);
  tile(2, 0, w - n, 0);
  // Both coordinates centre the tile: n + (h - 3n) / 2 equals (h - n) / 2, so h = 80 and n = 10
  // give 10 + 25 = 35.
  tile(1, 1, (w - n) / 2, n + (h - 3 * n) / 2);
  tile(0, 2, 0, h - n);
  tile(2, 2, w - n, h - n);
}

// ------------------------------------------------------------ calibration

void Dark(const Frame& src, const void* dark, void* dst, uint32_t limit) {
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    const T* k = static_cast<const T*>(dark);
    T* d = static_cast<T*>(dst);
    ByRows(src, [=](size_t b, size_t e) {
      const T *ls = s, *lk = k;
      T* ld = d;
      // Both operands loaded before the choice keep the loop vectorisable.
#pragma omp simd
      for (size_t i = b; i < e; ++i) {
        const T v = ls[i], kv = lk[i], diff = T(v - std::min(kv, v));
        // A pixel that has reached the limit becomes the limit with no dark taken off, so
        // saturated areas stay even. With limit 60000 and dark 500, 61000 gives 60000 while 59999
        // gives 59499. T(limit) loses nothing when chosen, as v is at least as large.
        ld[i] = v >= limit ? T(limit) : diff;
      }
    });
  });
}

void Dark2(const Frame& src, const void* darkHi, const void* darkLo, void* dst, uint32_t limit,
           uint16_t threshold) {
  // Works on 16-bit pixels only: pixelType is not consulted, so the source, both darks and dst
  // must be 16-bit.
  const auto* s = static_cast<const uint16_t*>(src.data);
  const auto* hi = static_cast<const uint16_t*>(darkHi);
  const auto* lo = static_cast<const uint16_t*>(darkLo);
  auto* d = static_cast<uint16_t*>(dst);
  ByRows(src, [=](size_t b, size_t e) {
    const uint16_t *ls = s, *llo = lo, *lhi = hi;
    uint16_t* ld = d;
#pragma omp simd
    for (size_t i = b; i < e; ++i) {
      const uint16_t v = ls[i], kl = llo[i], kh = lhi[i];
      // The choice uses the raw pixel before any subtraction; a pixel equal to the threshold still
      // takes darkHi.
      const uint16_t k = v > threshold ? kl : kh;
      const uint16_t diff = uint16_t(v - std::min(k, v));
      ld[i] = v >= limit ? uint16_t(limit) : diff;
    }
  });
}

// A storedMean of exactly -1.0 asks for the mean to be computed from the frame; any other value is
// used as given. The result is rounded to nearest and clamped, and an empty frame gives 0.
uint32_t FlatLevel(const Frame& flat, double storedMean) {
  double m = storedMean;
  if (m == -1.0) {
    long double sum = 0;
    ByType(flat.pixelType, [&](auto t) {
      using T = decltype(t);
      const T* s = static_cast<const T*>(flat.data);
      uint64_t part = 0;
      for (size_t i = 0, n = flat.Count(); i < n; ++i) {
        part += s[i];
        // Emptied each 2^20 pixels, so part stays below 2^20 * 2^32 = 2^52 and converts to long
        // double exactly.
        if ((i & 0xFFFFF) == 0xFFFFF) {  // keeps 32-bit sums of huge frames exact
          sum += part;
          part = 0;
        }
      }
      sum += part;
    });
    m = flat.Count() ? double(sum / flat.Count()) : 0.0;
  }
  return ClampReal<uint32_t>(m + 0.5);
}

namespace {

// Two-gain flat division, the dark subtracted first when there is one: pixels
// above the threshold take the `above` frames and level.
void TwoGainFlat(const Frame& src, const uint16_t* kAbove, const uint16_t* kBelow,
                 const uint16_t* fAbove, const uint16_t* fBelow, uint32_t levelAbove,
                 uint32_t levelBelow, uint16_t* d, uint32_t limit, uint16_t threshold) {
  const auto* s = static_cast<const uint16_t*>(src.data);
  const bool dark = kAbove != nullptr;
  if (limit > 65535) {
    // The cap no longer fits the pixel: keep the exact quotient and its wrap.
    for (size_t i = 0, n = src.Count(); i < n; ++i) {
      const uint16_t v = s[i];
      const bool above = v > threshold;
      const uint16_t k = !dark ? 0 : (above ? kAbove[i] : kBelow[i]);
      const uint16_t f = above ? fAbove[i] : fBelow[i];
      const uint64_t diff = k < v ? uint64_t(v - k) : 0;
      const uint64_t level = above ? levelAbove : levelBelow;
      // diff is below 2^16 and level below 2^32, so the product stays under 2^48 and within
      // Quotient's range. The final cast keeps the low 16 bits: a quotient of 70000 under a limit
      // of 100000 is stored as 4464. A zero flat value leaves the dark-subtracted pixel undivided.
      d[i] = f == 0 ? uint16_t(diff)
                    : uint16_t(std::min<uint64_t>(limit, Quotient(diff * level, f)));
    }
    return;
  }
  const double lvAbove = levelAbove, lvBelow = levelBelow, cap = limit;
  // The argument is only a type tag. It builds one loop with dark subtraction and one without, so
  // the null dark pointers are never read and no per-pixel test is needed.
  auto rows = [=](auto withDark) {
    ByRows(src, [=](size_t b, size_t e) {
#pragma omp simd
      for (size_t i = b; i < e; ++i) {
        const uint32_t v = s[i];
        // Masks in place of branches keep the gain choice vectorisable.
        const uint32_t above = v > threshold ? ~0u : 0u;
        const uint32_t f = (fAbove[i] & above) | (fBelow[i] & ~above);
        uint32_t diff = v;
        if constexpr (decltype(withDark)::value)
          diff -= std::min((kAbove[i] & above) | (kBelow[i] & ~above), v);
        const uint32_t q = FlatQuotient(diff, v > threshold ? lvAbove : lvBelow, f, cap);
        // The limit test uses the raw pixel and wins over the zero-flat case. Otherwise, with v =
        // 1100, dark 100, level 2000 and flat 1600: diff is 1000 and the result 1000 * 2000 / 1600
        // = 1250, capped at limit.
        d[i] = uint16_t(v >= limit ? limit : (f == 0 ? diff : q));
      }
    });
  };
  if (dark)
    rows(std::true_type{});
  else
    rows(std::false_type{});
}

}  // namespace

void DarkFlat2(const Frame& src, const void* darkHi, const void* darkLo, const void* flatHi,
               const void* flatLo, uint32_t levelHi, uint32_t levelLo, void* dst, uint32_t limit,
               uint16_t threshold) {
  // Above the threshold the low-gain frames apply.
  TwoGainFlat(src, static_cast<const uint16_t*>(darkLo), static_cast<const uint16_t*>(darkHi),
              static_cast<const uint16_t*>(flatLo), static_cast<const uint16_t*>(flatHi), levelLo,
              levelHi, static_cast<uint16_t*>(dst), limit, threshold);
}

void Flat(const Frame& src, const void* flat, uint32_t level, void* dst, uint32_t limit) {
  numwork::FlatAt(const_cast<void*>(src.data), dst, const_cast<void*>(flat), level, limit, src.width, src.height,
                  src.pixelType);
}

// The null darks switch off the subtraction in TwoGainFlat. Pixels above the threshold are divided
// by flatHi with levelHi, the rest by flatLo with levelLo.
void Flat2(const Frame& src, const void* flatLo, const void* flatHi, uint32_t levelLo,
           uint32_t levelHi, void* dst, uint32_t limit, uint16_t threshold) {
  TwoGainFlat(src, nullptr, nullptr, static_cast<const uint16_t*>(flatHi),
              static_cast<const uint16_t*>(flatLo), levelHi, levelLo, static_cast<uint16_t*>(dst),
              limit, threshold);
}

// ------------------------------------------------------------- debayering

void DebayerBilinearSize(int width, int height, int* ow, int* oh) {
  // Two pixels are given up on each side and the result is rounded down to even, because the
  // output is produced in pairs: 101 gives 97, then 96. Output planes must be sized from these
  // numbers.
  if (width < 6 || height < 6) {
    *ow = *oh = 0;
    return;
  }
  *ow = (width - 4) & ~1;
  *oh = (height - 4) & ~1;
}

// When the flag is false the first red site lies at index 3 instead of 2, which costs one more
// pixel. A width of 100 then gives 95, rounded to 94: columns 3 to 96, whose reads two pixels
// further end at 98. A side can come out as 0 for width or height 6.
void DebayerGroupingSize(int width, int height, bool xOdd, bool yOdd, int* ow, int* oh) {
  if (width < 6 || height < 6) {
    *ow = *oh = 0;
    return;
  }
  *ow = (width - 4 - (xOdd ? 0 : 1)) & ~1;
  *oh = (height - 4 - (yOdd ? 0 : 1)) & ~1;
}

namespace {

// Site kinds of the filter pattern.
enum Site { kRed, kBlue, kGreenRedRow, kGreenBlueRow };

template <typename T>
void BilinearT(const Frame& src, bool xOdd, bool yOdd, T* pr, T* pg, T* pb) {
  int ow, oh;
  DebayerBilinearSize(src.width, src.height, &ow, &oh);
  const T* s = static_cast<const T*>(src.data);
  // px and py are the parities of the red columns and rows, counted from 0: xOdd puts red in even
  // columns.
  const int w = src.width, px = xOdd ? 0 : 1, py = yOdd ? 0 : 1;
  // One output pixel of a known site kind at source column c.
  auto pixel = [&](auto kind, const T* up, const T* mid, const T* dn, int c, size_t o) {
    constexpr int k = decltype(kind)::value;
    uint64_t vr, vg, vb;
    // At a red or blue site the four edge neighbours are green and the four diagonal ones have the
    // opposite colour, so each missing value is a plain mean. Sums are 64-bit because four 32-bit
    // pixels overflow 32 bits. Greens 10, 20, 30 and 43 give 103 / 4 = 25.
    if constexpr (k == kRed || k == kBlue) {
      const uint64_t p = mid[c];
      const uint64_t cross = (uint64_t(up[c]) + dn[c] + mid[c - 1] + mid[c + 1]) / 4;
      const uint64_t diag = (uint64_t(up[c - 1]) + up[c + 1] + dn[c - 1] + dn[c + 1]) / 4;
      vg = cross;
      vr = k == kRed ? p : diag;
      vb = k == kRed ? diag : p;
    } else {
      // At a green site the left and right neighbours carry the colour of the row and those above
      // and below the other one.
      const uint64_t horiz = (uint64_t(mid[c - 1]) + mid[c + 1]) / 2;
      const uint64_t vert = (uint64_t(up[c]) + dn[c]) / 2;
      vg = mid[c];
      vr = k == kGreenRedRow ? horiz : vert;
      vb = k == kGreenRedRow ? vert : horiz;
    }
    pr[o] = T(vr);
    pg[o] = T(vg);
    pb[o] = T(vb);
  };
  // A row in pairs of pixels: the first of each pair is of kind a, the
  // second of kind b (the output width is even).
  auto row = [&](auto a, auto b, int j) {
    const int r = j + 2;
    const T* up = s + size_t(r - 1) * w;
    const T* mid = up + w;
    const T* dn = mid + w;
    const size_t o = size_t(j) * ow;
    // The site kind is fixed at compile time for both pixels of a pair, so the inner loop never
    // tests the pattern. Output column i comes from source column i + 2.
    for (int i = 0; i < ow; i += 2) {
      pixel(a, up, mid, dn, i + 2, o + i);
      pixel(b, up, mid, dn, i + 3, o + i + 1);
    }
  };
  using R = std::integral_constant<int, kRed>;
  using B = std::integral_constant<int, kBlue>;
  using GR = std::integral_constant<int, kGreenRedRow>;
  using GB = std::integral_constant<int, kGreenBlueRow>;
  const bool firstRed = (2 & 1) == px;  // output column 0 is source column 2
#pragma omp parallel for schedule(static) num_threads(numwork::TeamFor(uint64_t(ow) * uint64_t(oh)))
  for (int j = 0; j < oh; ++j) {
    const bool redRow = ((j + 2) & 1) == py;
    // Red and blue are diagonal neighbours, so a blue row has green in the red columns. That is
    // why a row starting at a red column begins with green when it is not a red row.
    if (redRow && firstRed)
      row(R{}, GR{}, j);
    else if (redRow)
      row(GR{}, R{}, j);
    else if (firstRed)
      row(GB{}, B{}, j);
    else
      row(B{}, GB{}, j);
  }
}

// The exported form goes through the PLT; the debayering loops use this one.
inline int64_t Hue(int64_t l1, int64_t l2, int64_t l3, int64_t v1, int64_t v3) {
  // 32-bit pixels make the product reach 2^64: 128-bit intermediate.
  if ((l1 < l2 && l2 < l3) || (l1 > l2 && l2 > l3)) {
    // When green runs steadily from l1 to l3, the colour is placed at the same fraction of the way
    // as l2. Greens 10, 20, 40 with colours 100 and 160 give 100 + 60 * 10 / 30 = 120. The strict
    // comparisons also guarantee that l3 - l1 is not 0.
    const int64_t a = v3 - v1, b = l2 - l1;
    // 16-bit pixels keep the product within 64 bits: no 128-bit division.
    if (a == int32_t(a) && b == int32_t(b)) return v1 + a * b / (l3 - l1);
    return v1 + int64_t(__int128(a) * b / (l3 - l1));
  }
  // At a green peak, dip or plateau the mean of both colours is shifted by half of green's
  // distance from its own mean. Greens 10, 30, 10 with colours 100 and 160 give 130 + 40 / 4 =
  // 140. The result may leave the pixel range, so callers clamp it.
  return (v1 + v3) / 2 + (2 * l2 - l1 - l3) / 4;
}

template <typename T>
void GroupingT(const Frame& src, bool xOdd, bool yOdd, T* pr, T* pg, T* pb) {
  int ow, oh;
  DebayerGroupingSize(src.width, src.height, xOdd, yOdd, &ow, &oh);
  const int w = src.width;
  const int c0 = xOdd ? 2 : 3, r0 = yOdd ? 2 : 3;
  const T* s = static_cast<const T*>(src.data);
  auto P = [&](int c, int r) -> int64_t { return int64_t(s[size_t(r) * w + c]); };
  // Starts as a copy of the source, so green sites are right from the outset and only red and blue
  // sites in the output area are overwritten. The margin keeps its source values.
  std::vector<T> gbuf(s, s + src.Count());
  auto G = [&](int c, int r) -> int64_t { return int64_t(gbuf[size_t(r) * w + c]); };
  // (c0, r0) is red, so in output row j the red or blue sites are the
  // columns i of j's parity: each row steps over them in pairs of pixels.
  // Rows depend only on the source, so they spread over threads.
  auto greenAt = [&](int c, int r) {
    // Estimates green at a red or blue site from the direction with the smallest change. The near
    // green weighs 3, the far one 1, corrected by how the site's own colour changes: greens 100
    // north and 104 south, site 80 and 76 two rows up give (300 - 76 + 80 + 104) / 4 = 102.
    const int64_t p = P(c, r);
    const int64_t vd = std::llabs(P(c, r - 1) - P(c, r + 1));
    const int64_t hd = std::llabs(P(c - 1, r) - P(c + 1, r));
    const int64_t dN = vd + 2 * std::llabs(P(c, r - 2) - p);
    const int64_t dE = hd + 2 * std::llabs(p - P(c + 2, r));
    const int64_t dW = hd + 2 * std::llabs(P(c - 2, r) - p);
    const int64_t dS = vd + 2 * std::llabs(p - P(c, r + 2));
    // All four sums and a choice by selects: the direction changes from
    // pixel to pixel, and a branch on it would mostly be mispredicted.
    const int64_t sN = 3 * P(c, r - 1) - P(c, r - 2) + p + P(c, r + 1);
    const int64_t sE = 3 * P(c + 1, r) - P(c + 2, r) + p + P(c - 1, r);
    const int64_t sW = 3 * P(c - 1, r) - P(c - 2, r) + p + P(c + 1, r);
    const int64_t sS = 3 * P(c, r + 1) - P(c, r + 2) + p + P(c, r - 1);
    // The single & evaluates each comparison without branching. Ties are settled in the order
    // north, east, west, south.
    const bool north = (dN <= dE) & (dN <= dW) & (dN <= dS);
    const bool east = (dE <= dW) & (dE <= dS);
    const int64_t sum = north ? sN : east ? sE : dW <= dS ? sW : sS;
    return ClampInt<T>(sum / 4);
  };
  const int threads = numwork::TeamFor(uint64_t(ow) * uint64_t(oh));
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int j = 0; j < oh; ++j) {
    const int r = r0 + j;
    T* g = gbuf.data() + size_t(r) * w;
    // Writing gbuf from several threads works because greenAt reads only the source. This loop
    // must be finished before the colour pass, which reads green from neighbouring rows; the
    // barrier at the end of the parallel loop ensures that.
    for (int c = c0 + (j & 1); c < c0 + ow; c += 2) g[c] = greenAt(c, r);
  }

  // Colour across the diagonal with the smaller gradient.
  auto diagonal = [&](int c, int r) -> int64_t {
    // Used at red and blue sites, whose diagonal neighbours hold the colour that is missing. Each
    // diagonal is scored by differences in that colour, in the site's own colour and in the
    // interpolated green; a tie goes to d1, from upper right to lower left.
    const int64_t p = P(c, r), g = G(c, r);
    const int64_t d1 = std::llabs(P(c + 1, r - 1) - P(c - 1, r + 1)) +
                       std::llabs(P(c + 2, r - 2) - p) + std::llabs(p - P(c - 2, r + 2)) +
                       std::llabs(G(c + 1, r - 1) - g) + std::llabs(g - G(c - 1, r + 1));
    const int64_t d2 = std::llabs(P(c - 1, r - 1) - P(c + 1, r + 1)) +
                       std::llabs(P(c - 2, r - 2) - p) + std::llabs(p - P(c + 2, r + 2)) +
                       std::llabs(G(c - 1, r - 1) - g) + std::llabs(g - G(c + 1, r + 1));
    if (d1 <= d2)
      return Hue(G(c + 1, r - 1), g, G(c - 1, r + 1), P(c + 1, r - 1), P(c - 1, r + 1));
    return Hue(G(c - 1, r - 1), g, G(c + 1, r + 1), P(c - 1, r - 1), P(c + 1, r + 1));
  };
  auto horizontal = [&](int c, int r) {
    return Hue(G(c - 1, r), G(c, r), G(c + 1, r), P(c - 1, r), P(c + 1, r));
  };
  auto vertical = [&](int c, int r) {
    return Hue(G(c, r - 1), G(c, r), G(c, r + 1), P(c, r - 1), P(c, r + 1));
  };
  auto put = [&](size_t o, int64_t vr, int64_t vg, int64_t vb) {
    pr[o] = ClampInt<T>(vr);
    pg[o] = ClampInt<T>(vg);
    pb[o] = ClampInt<T>(vb);
  };

  // Pairs of rows and pairs of columns: red and green in the even row,
  // green and blue in the odd one (the output size is even both ways).
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int j = 0; j < oh; j += 2) {
    const int r = r0 + j;
    for (int i = 0; i < ow; i += 2) {
      const int c = c0 + i;
      const size_t o = size_t(j) * ow + i;
      // One pass covers a 2 x 2 cell whose top left is red. At the two green sites, horizontal
      // supplies the colour of that row and vertical the other: red and blue in row r, blue and
      // red in row r + 1.
      put(o, P(c, r), G(c, r), diagonal(c, r));
      put(o + 1, horizontal(c + 1, r), P(c + 1, r), vertical(c + 1, r));
      put(o + ow, vertical(c, r + 1), P(c, r + 1), horizontal(c, r + 1));
      put(o + ow + 1, diagonal(c + 1, r + 1), G(c + 1, r + 1), P(c + 1, r + 1));
    }
  }
}

}  // namespace

int64_t HueTransit(int64_t l1, int64_t l2, int64_t l3, int64_t v1, int64_t v3) {
  return Hue(l1, l2, l3, v1, v3);
}

void DebayerBilinear(const Frame& src, bool xOdd, bool yOdd, void* r, void* g, void* b) {
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    BilinearT<T>(src, xOdd, yOdd, static_cast<T*>(r), static_cast<T*>(g), static_cast<T*>(b));
  });
}

void DebayerPixelGrouping(const Frame& src, bool xOdd, bool yOdd, void* r, void* g, void* b) {
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    GroupingT<T>(src, xOdd, yOdd, static_cast<T*>(r), static_cast<T*>(g), static_cast<T*>(b));
  });
}

// -------------------------------------------------------- noise reduction

bool Denoise(const Frame& src, void* dst, int iterations, const Progress& progress,
             const std::atomic<bool>* cancel) {
  const int W = src.width, H = src.height;
  const size_t n = src.Count();
  std::vector<double> u(n), v;
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    for (size_t i = 0; i < n; ++i) u[i] = double(s[i]);
  });
  if (iterations > 0 && W >= 3 && H >= 3) {
    // The full copy gives v the same border as u. The loops write inner pixels only, so the border
    // survives each swap with its source values.
    v = u;
    // The grid spacing cancels out: second differences are divided by h * h and dt multiplies it
    // back, so a step moves a pixel by one sixth of the curvature term in pixel units, whatever
    // the width.
    const double h = 1.0 / (W - 1), dt = h * h / 6.0;
    const double h2 = 2 * h, hh = h * h, h4 = 4 * h * h;
    const long long total = (long long)iterations * (H - 2);
    for (int k = 1; k <= iterations; ++k) {
      for (int y = 1; y <= H - 2; ++y) {
        const double* um = &u[size_t(y - 1) * W];
        const double* u0 = um + W;
        const double* up = u0 + W;
        double* out = &v[size_t(y) * W];
        for (int x = 1; x <= W - 2; ++x) {
          const double ux = (u0[x + 1] - u0[x - 1]) / h2;
          const double uy = (up[x] - um[x]) / h2;
          const double uxx = (u0[x + 1] - 2 * u0[x] + u0[x - 1]) / hh;
          const double uyy = (up[x] - 2 * u0[x] + um[x]) / hh;
          const double uxy = (up[x + 1] - um[x + 1] - up[x - 1] + um[x - 1]) / h4;
          // This is a step of mean curvature flow, which smooths along edges more than across
          // them. The tiny constant avoids 0 / 0 where the gradient vanishes; such pixels keep
          // their value. Only u is read and only v written, so the visiting order does not matter.
          out[x] = u0[x] + dt * (uxx * uy * uy - 2 * ux * uy * uxy + uyy * ux * ux) /
                               (ux * ux + uy * uy + 1e-16);
        }
        if (progress) progress((long long)(k - 1) * (H - 2) + y, total);
        // dst is written only after the last iteration, so a cancelled call leaves it untouched.
        if (Cancelled(cancel)) return false;
      }
      u.swap(v);  // borders are equal in both arrays
    }
  }
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    T* d = static_cast<T*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = ClampReal<T>(u[i]);
  });
  return true;
}

// ---------------------------------------------------------------- filters

namespace {

// One pass of a (2rx+1) x (2ry+1) kernel over windows clipped to the frame:
// visit(acc, pixel, weight) sums, finish(acc, weightsUsed) gives the value.
template <typename W, typename Acc, typename Finish>
bool KernelPass(const Frame& src, void* dst, int rx, int ry, const W* kernel, Finish finish,
                const Progress& progress, const std::atomic<bool>* cancel) {
  const int width = src.width, height = src.height;
  // The whole kernel must fit inside the frame. The caller gets the same false for a kernel that
  // is too large as for a cancelled run.
  if (rx < 0 || ry < 0 || 2 * int64_t(rx) + 1 > width || 2 * int64_t(ry) + 1 > height)
    return false;
  const int kw = 2 * rx + 1;
  bool ok = true;
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    T* d = static_cast<T*>(dst);
    for (int y = 0; y < height && ok; ++y) {
      const int y0 = std::max(0, y - ry), y1 = std::min(height - 1, y + ry);
      for (int x = 0; x < width; ++x) {
        const int x0 = std::max(0, x - rx), x1 = std::min(width - 1, x + rx);
        Acc sum = 0, used = 0;
        for (int yy = y0; yy <= y1; ++yy) {
          const T* row = s + size_t(yy) * width;
          // The pointer is shifted so that k can be indexed by source column. With rx = 1 and x =
          // 5 the shift is -4, so k[4] is the first weight of the kernel row.
          const W* k = kernel + size_t(yy - y + ry) * kw - (x - rx);
          for (int xx = x0; xx <= x1; ++xx) {
            sum += Acc(row[xx]) * k[xx];
            used += k[xx];
          }
        }
        // dst must not share memory with src, as later windows would read pixels that are already
        // filtered. A cancelled run leaves the rows finished so far in dst.
        d[size_t(y) * width + x] = T(finish(sum, used, kMax<T>));
      }
      if (progress) progress(y, height);
      if (Cancelled(cancel)) ok = false;
    }
  });
  return ok;
}

}  // namespace

bool RealKernel(const Frame& src, void* dst, int rx, int ry, const double* kernel,
                const Progress& progress, const std::atomic<bool>* cancel) {
  // The sum is not renormalised: weights outside the frame are lost.
  auto finish = [](double sum, double, uint64_t max) -> uint64_t {
    if (!(sum > 0.0)) return 0;
    return sum >= double(max) ? max : uint64_t(sum);
  };
  return KernelPass<double, double>(src, dst, rx, ry, kernel, finish, progress, cancel);
}

bool IntKernel(const Frame& src, void* dst, int rx, int ry, const uint32_t* kernel,
               bool normalise, const Progress& progress, const std::atomic<bool>* cancel) {
  auto finish = [normalise](uint64_t sum, uint64_t used, uint64_t max) -> uint64_t {
    // Dividing by the weights that fell inside the frame keeps the brightness at the edges: a 3 x
    // 3 kernel of ones over pixels of 100 sums to 400 in a corner and 400 / 4 = 100. The test on
    // used avoids dividing by zero when the weights add up to 0.
    if (normalise && used) sum /= used;
    return std::min(sum, max);
  };
  return KernelPass<uint32_t, uint64_t>(src, dst, rx, ry, kernel, finish, progress, cancel);
}

// Builds row 2r of Pascal's triangle, for r = 2 the weights 1 4 6 4 1. They are not normalised and
// add up to 4^r; weights needs room for 2r + 1 values.
void BinomialWeights(int r, double* weights) {
  const int n = 2 * r;
  std::vector<double> row(size_t(n) + 1, 0.0);
  row[0] = 1;
  // k runs downwards so that row[k - 1] still holds the previous row's value when it is added.
  for (int i = 1; i <= n; ++i)
    for (int k = i; k > 0; --k) row[k] += row[k - 1];
  std::copy(row.begin(), row.end(), weights);
}

void UnsharpKernel(int r, double* kernel) {
  const int n = 2 * r + 1;
  std::vector<double> b(n);
  BinomialWeights(r, b.data());
  double s = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) s += b[x] * b[y];
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) kernel[y * n + x] = -(b[x] * b[y]) / s;
  // The kernel is twice the pixel minus its binomial blur, so its weights add up to 1 and flat
  // areas keep their level. For r = 1 the centre is 2 - 4/16 = 1.75, the edges -0.125 and the
  // corners -0.0625.
  kernel[r * n + r] += 2.0;
}

void MedianRange(const Frame& f, bool stale, uint32_t* lo, uint32_t* hi) {
  // When the range is not stale, lo and hi keep what the caller had in them, so they must already
  // be valid.
  if (!stale) return;
  uint32_t mn = 4294967295u, mx = 0;
  ByType(f.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(f.data);
    for (size_t i = 0, n = f.Count(); i < n; ++i) {
      mn = std::min<uint32_t>(mn, s[i]);
      mx = std::max<uint32_t>(mx, s[i]);
    }
  });
  // Still true only for a frame without pixels, which reports 0 to 0.
  if (mn > mx) mn = mx = 0;
  *lo = mn;
  *hi = mx;
}

bool ReduceNoise(const Frame& src, void* dst, int tolerance) {
  const int W = src.width, H = src.height;
  if (W < 3 || H < 3) return false;
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    // Filtering into a copy leaves the border as it was and keeps the neighbours read from s
    // unfiltered, even when dst is the source buffer.
    std::vector<T> out(s, s + src.Count());
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        const int64_t c = s[size_t(y) * W + x];
        uint64_t sum = 0;
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            const int64_t v = s[size_t(y + dy) * W + x + dx];
            // Only neighbours close to the centre count, and the centre itself does not. With
            // centre 100, tolerance 5 and neighbours 104, 103 and six of 200, the result is 207 /
            // 2 = 103. If none is close, the pixel stays.
            if (std::llabs(v - c) <= tolerance) {
              sum += uint64_t(v);
              ++count;
            }
          }
        out[size_t(y) * W + x] = count ? T(sum / count) : T(c);
      }
    std::memcpy(dst, out.data(), src.Bytes());
  });
  return true;
}

bool RemoveExtremes(const Frame& src, void* dst, double factor, const Progress& progress,
                    const std::atomic<bool>* cancel) {
  const int W = src.width, H = src.height;
  if (W < 3 || H < 3) return false;
  bool ok = true;
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    // The variance is divided by 8 for 16-bit pixels and by 7 for 32-bit ones, so the same data
    // gives different limits. Seven neighbours of 100 and one of 180 have mean 110 and squares
    // adding up to 5600: sd is 26.5 or 28.3.
    const double q = src.pixelType == 2 ? 8.0 : 7.0;
    std::vector<T> out(s, s + src.Count());
    for (int y = 1; y < H - 1 && ok; ++y) {
      for (int x = 1; x < W - 1; ++x) {
        double nb[8];
        int i = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) nb[i++] = s[size_t(y + dy) * W + x + dx];
        double m = 0;
        for (double v : nb) m += v;
        m /= 8;
        double var = 0;
        for (double v : nb) var += (v - m) * (v - m);
        const double sd = std::sqrt(var / q);
        const double c = s[size_t(y) * W + x];
        // The centre is left out of the mean and deviation, so an outlier cannot hide itself.
        // Where the neighbours are equal, sd is 0 and any different centre is replaced if factor
        // is finite.
        if (std::fabs(c - m) > factor * sd) out[size_t(y) * W + x] = ClampReal<T>(m + 0.5);
      }
      if (progress) progress(y, H);
      if (Cancelled(cancel)) ok = false;
    }
    // A cancelled run discards out and leaves dst unchanged.
    if (ok) std::memcpy(dst, out.data(), src.Bytes());
  });
  return ok;
}

// --------------------------------------------------------------- geometry

void FlipHorizontal(const Frame& f) {
  ByType(f.pixelType, [&](auto t) {
    using T = decltype(t);
    T* d = static_cast<T*>(f.data);
    for (int y = 0; y < f.height; ++y) std::reverse(d + size_t(y) * f.width, d + size_t(y + 1) * f.width);
  });
}

// Needs a separate dst: copying in place would overwrite rows before they had been read.
void FlipVertical(const Frame& src, void* dst) {
  const size_t row = size_t(src.width) * src.pixelType;
  const auto* s = static_cast<const unsigned char*>(src.data);
  auto* d = static_cast<unsigned char*>(dst);
  for (int y = 0; y < src.height; ++y)
    std::memcpy(d + size_t(src.height - 1 - y) * row, s + size_t(y) * row, row);
}

void Rotate180(const Frame& f) {
  // new(W-1-x, H-1-y) = old(x, y) is the whole buffer read backwards.
  ByType(f.pixelType, [&](auto t) {
    using T = decltype(t);
    T* d = static_cast<T*>(f.data);
    std::reverse(d, d + f.Count());
  });
}

namespace {

// Quarter turns in 64 x 64 tiles so that reads and writes both stay in cache.
template <typename Map>
void Turn(const Frame& src, void* dst, Map map) {
  // map turns a source position into an index in dst, whose rows are H pixels long. dst must be a
  // different buffer from the source.
  ByType(src.pixelType, [&](auto t) {
    using T = decltype(t);
    const T* s = static_cast<const T*>(src.data);
    T* d = static_cast<T*>(dst);
    const int W = src.width, H = src.height, B = 64;
    for (int y0 = 0; y0 < H; y0 += B)
      for (int x0 = 0; x0 < W; x0 += B) {
        const int y1 = std::min(H, y0 + B), x1 = std::min(W, x0 + B);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) d[map(x, y, W, H)] = s[size_t(y) * W + x];
      }
  });
}

}  // namespace

void Rotate90(const Frame& src, void* dst) {
  // A counter-clockwise turn: the right column becomes the top row. For W = 3 and H = 2, pixel (2,
  // 0) goes to index 0.
  Turn(src, dst, [](int x, int y, int W, int H) { return size_t(W - 1 - x) * H + y; });
}

void Rotate270(const Frame& src, void* dst) {
  // A clockwise turn: the left column becomes the top row, read from the bottom up. For H = 2,
  // pixel (0, 0) goes to index 1.
  Turn(src, dst, [](int x, int y, int, int H) { return size_t(x) * H + (H - 1 - y); });
}

RotationFrame RotationFor(double angle, int width, int height) {
  RotationFrame f{};
  const double c = std::cos(angle), s = std::sin(angle);
  double* a = f.forward;
  a[0] = c, a[1] = -s, a[2] = 0, a[3] = s, a[4] = c, a[5] = 0;
  const double xs[4] = {0, double(width - 1), 0, double(width - 1)};
  const double ys[4] = {0, 0, double(height - 1), double(height - 1)};
  // The extremes start far out so that the first corner replaces them; the box around the four
  // rotated corners then gives the output size.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (int i = 0; i < 4; ++i) {
    const double X = a[0] * xs[i] + a[1] * ys[i], Y = a[3] * xs[i] + a[4] * ys[i];
    minX = std::min(minX, X), maxX = std::max(maxX, X);
    minY = std::min(minY, Y), maxY = std::max(maxY, Y);
  }
  // Coordinates refer to pixel positions 0 to width - 1, hence the + 1: a width of 101 at angle 0
  // spans 0 to 100 and gives 101 again.
  const double fw = std::ceil(maxX) - std::floor(minX) + 1;
  const double fh = std::ceil(maxY) - std::floor(minY) + 1;
  // Frames beyond the int range give nothing rather than a wrapped size.
  f.width = fw > 0 && fw < 2147483647.0 ? int(fw) : 0;
  f.height = fh > 0 && fh < 2147483647.0 ? int(fh) : 0;
  // Shifts the rotated box so that its smallest coordinates land on 0. This must precede the
  // inverse, which uses both shifts.
  a[2] = -minX, a[5] = -minY;
  // Inverse of x' = M x + t: x = M^T (x' - t), M being a rotation.
  double* b = f.inverse;
  b[0] = c, b[1] = s, b[3] = -s, b[4] = c;
  b[2] = -(b[0] * a[2] + b[1] * a[5]);
  b[5] = -(b[3] * a[2] + b[4] * a[5]);
  return f;
}

void RotateFrame(const Frame& src, const RotationFrame& f, void* dst) {
  // Cleared first, so an output pixel that Transform leaves unwritten is 0. The inverse matrix is
  // passed because it leads from an output position back to the source. dst must hold f.width *
  // f.height pixels.
  std::memset(dst, 0, size_t(f.width) * f.height * src.pixelType);
  const double* b = f.inverse;
  numwork::Transform(b[0], b[1], b[2], b[3], b[4], b[5], src.data, src.width, src.height,
                     src.pixelType, dst, f.width, f.height);
}

}  // namespace qimg::ops
