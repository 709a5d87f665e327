#include "numwork/median.h"
#include "numwork/team.h"
#include "numwork/frame.h"
#include "clones.h"
#include "gather.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <new>

#include "win/message.h"

namespace numwork {

namespace {

constexpr uint32_t kMaxBins32 = 0x40000;

// Running histogram with a two-level count (256 bins per block) and a
// tracked rank position, so that finding the median costs a few steps per
// pixel instead of a walk over all bins.
struct Histogram {
  uint32_t* fine = nullptr;
  uint32_t* coarse = nullptr;
  uint32_t count = 0;
  uint32_t pos = 0;    // current bin
  uint32_t below = 0;  // values in bins below pos

  // A column of n pixels, stride apart. Block counts are gathered in a
  // register while the values stay in one block, which is the common case,
  // so that successive updates do not all wait on the same counter.
  template <class T, class Bin>
  void AddColumn(const T* p, size_t stride, int n, const Bin& bin) {
    uint32_t lower = 0, run = 0, block = 0;
    for (int k = 0; k < n; ++k, p += stride) {
      const uint32_t b = bin(*p);
      ++fine[b];
      lower += b < pos;
      if ((b >> 8) != block) {
        coarse[block] += run;
        block = b >> 8;
        run = 0;
      }
      ++run;
    }
    coarse[block] += run;
    count += (uint32_t)n;
    below += lower;
  }
  template <class T, class Bin>
  void RemoveColumn(const T* p, size_t stride, int n, const Bin& bin) {
    uint32_t lower = 0, run = 0, block = 0;
    for (int k = 0; k < n; ++k, p += stride) {
      const uint32_t b = bin(*p);
      --fine[b];
      lower += b < pos;
      if ((b >> 8) != block) {
        coarse[block] -= run;
        block = b >> 8;
        run = 0;
      }
      ++run;
    }
    coarse[block] -= run;
    count -= (uint32_t)n;
    below -= lower;
  }
  // Bin of the value of rank rank (1-based, at most count).
  uint32_t Rank(uint32_t rank) {
    while (below >= rank) {
      if ((pos & 255) == 0 && pos >= 256 && below - coarse[(pos >> 8) - 1] >= rank) {
        below -= coarse[(pos >> 8) - 1];
        pos -= 256;
      } else {
        --pos;
        below -= fine[pos];
      }
    }
    while (below + fine[pos] < rank) {
      if ((pos & 255) == 0 && below + coarse[pos >> 8] < rank) {
        below += coarse[pos >> 8];
        pos += 256;
      } else {
        below += fine[pos];
        ++pos;
      }
    }
    return pos;
  }
  // Smallest non-empty bin above b (one exists).
  uint32_t NextAbove(uint32_t b) const {
    uint32_t k = b + 1;
    while (fine[k] == 0) {
      if ((k & 255) == 0 && coarse[k >> 8] == 0)
        k += 256;
      else
        ++k;
    }
    return k;
  }
};

template <class T>
struct Binner {
  uint32_t lo, shift, last;
  uint32_t operator()(T v) const {
    if constexpr (sizeof(T) == 2) {
      return v;
    } else {
      // Values outside [lo, hi] fall into the end bins.
      if (v <= lo) return 0;
      const uint32_t b = (v - lo) >> shift;
      return b > last ? last : b;
    }
  }
  uint64_t Value(uint32_t b) const {
    if constexpr (sizeof(T) == 2)
      return b;
    else
      return (uint64_t)lo + ((uint64_t)b << shift);
  }
};

// The window's rows, transposed: column c of row yy at ring[c * slots +
// yy % slots]. Reading a window column down the frame touches one cache line
// per row, all in the same cache set for power-of-two widths; in the ring it
// is one contiguous run, and each new row is copied in once.
template <class T>
struct RowRing {
  T* ring = nullptr;  // null: read the frame directly
  int slots = 0;
  int lastY = -2;
};

template <class T>
void FilterRow(const T* src, T* dst, int w, int h, int y, int r, const Binner<T>& bin,
               Histogram& hs, RowRing<T>& rr) {
  const int y0 = y - r < 0 ? 0 : y - r;
  const int y1 = (int64_t)y + r > h - 1 ? h - 1 : y + r;
  const int rows = y1 - y0 + 1;
  if (rr.ring) {
    const int first = rr.lastY == y - 1 ? ((int64_t)y - 1 + r > h - 1 ? h : y - 1 + r + 1) : y0;
    for (int yy = first; yy <= y1; ++yy) {
      const T* in = src + (size_t)yy * w;
      T* out = rr.ring + yy % rr.slots;
      for (int c = 0; c < w; ++c) out[(size_t)c * rr.slots] = in[c];
    }
    rr.lastY = y;
  }
  const int s0 = rr.slots ? y0 % rr.slots : 0;
  auto column = [&](int c, bool add) {
    if (!rr.ring) {
      const T* p = src + (size_t)y0 * w + c;
      add ? hs.AddColumn(p, (size_t)w, rows, bin) : hs.RemoveColumn(p, (size_t)w, rows, bin);
      return;
    }
    const T* base = rr.ring + (size_t)c * rr.slots;
    const int n1 = s0 + rows <= rr.slots ? rows : rr.slots - s0;
    add ? hs.AddColumn(base + s0, 1, n1, bin) : hs.RemoveColumn(base + s0, 1, n1, bin);
    if (n1 < rows)
      add ? hs.AddColumn(base, 1, rows - n1, bin) : hs.RemoveColumn(base, 1, rows - n1, bin);
  };
  const int pre = r < w ? r : w;
  for (int c = 0; c < pre; ++c) column(c, true);
  T* out = dst + (size_t)y * w;
  for (int x = 0; x < w; ++x) {
    if (x > r) column(x - r - 1, false);
    if ((int64_t)x + r < w) column(x + r, true);
    const uint32_t n = hs.count;
    const uint32_t rank = (n + 1) / 2;
    const uint32_t k1 = hs.Rank(rank);
    uint64_t v = bin.Value(k1);
    if ((n & 1) == 0) {
      const uint32_t k2 = hs.below + hs.fine[k1] >= rank + 1 ? k1 : hs.NextAbove(k1);
      v = (v + bin.Value(k2)) / 2;
    }
    out[x] = (T)v;
  }
  // Empty the histogram for the next row without clearing all of it.
  const int64_t last = (int64_t)w - 1 - r;
  for (int c = last < 0 ? 0 : (int)last; c < w; ++c) column(c, false);
  hs.pos = 0;
  hs.below = 0;
}

// Small windows (r = 1, 2). Binning is monotone, so the median of the raw
// values maps to the median of the bins: the interior pixels run a
// comparator network on raw values, vectorised over neighbouring pixels,
// and each window column is sorted once for all the pixels that share it.
// Pixels whose window is clipped sort their few values directly.

template <class T>
uint64_t BinnedMedian(T* v, int n, const Binner<T>& bin) {
  for (int i = 1; i < n; ++i) {
    const T t = v[i];
    int j = i;
    for (; j > 0 && v[j - 1] > t; --j) v[j] = v[j - 1];
    v[j] = t;
  }
  const uint64_t m = bin.Value(bin(v[n / 2]));
  return n & 1 ? m : (m + bin.Value(bin(v[n / 2 - 1]))) / 2;
}

template <class T>
void ClippedPixel(const T* src, T* out, int w, int h, int x, int y, int r, const Binner<T>& bin) {
  T v[25] = {};
  int n = 0;
  for (int yy = y - r < 0 ? 0 : y - r; yy <= y + r && yy < h; ++yy)
    for (int xx = x - r < 0 ? 0 : x - r; xx <= x + r && xx < w; ++xx)
      v[n++] = src[(size_t)yy * w + xx];
  out[x] = (T)BinnedMedian(v, n, bin);
}

// The vector helpers are always inlined, so no vector crosses a call and
// the ABI note about 32-byte vectors without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class T, int Bytes>
struct VecOf {
  typedef T type __attribute__((vector_size(Bytes)));
};

template <class V, class T>
inline __attribute__((always_inline)) V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T, class V>
inline __attribute__((always_inline)) void Store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}
template <class V>
inline __attribute__((always_inline)) V Min(V a, V b) {
  return a < b ? a : b;
}
template <class V>
inline __attribute__((always_inline)) V Max(V a, V b) {
  return a < b ? b : a;
}

constexpr int kChunk = 1024;  // output pixels per pass; the sorted columns stay in L1

// Interior pixels x0 .. x1 - 1 of row y (x0 >= r, x1 <= w - r, r rows above
// and below exist). Raw medians go to out.
template <class T, int R, int Bytes>
inline __attribute__((always_inline)) void InteriorRowImpl(const T* src, T* out, int w, int h, int y,
                                                           int x0, int x1) {
  using V = typename VecOf<T, Bytes>::type;
  constexpr int N = 2 * R + 1;
  constexpr int L = (int)(sizeof(V) / sizeof(T));
  alignas(64) T cols[N][kChunk + 2 * R + L];
  const T* rows[N];
  for (int k = 0; k < N; ++k) rows[k] = src + (size_t)(y - R + k) * w;
  // The row below the window, which the next row's window takes in, is
  // asked for while this one is merged from the cache.
  const T* const below = y + R + 1 < h ? rows[N - 1] + w : rows[N - 1];
  for (int c0 = x0; c0 < x1; c0 += kChunk) {
    const int m = x1 - c0 < kChunk ? x1 - c0 : kChunk;
    const int ncols = m + 2 * R;
    // Sort each window column; the last vector may reach past the frame,
    // so it is read through a padded copy.
    for (int j = 0; j < ncols; j += L) {
      V v[N];
      const int at = c0 - R + j;
      if (j + L <= ncols) {
        for (int k = 0; k < N; ++k) v[k] = Load<V>(rows[k] + at);
      } else {
        for (int k = 0; k < N; ++k) {
          T tmp[L] = {};
          std::memcpy(tmp, rows[k] + at, sizeof(T) * (size_t)(ncols - j));
          v[k] = Load<V>(tmp);
        }
      }
#define CS(a, b) { const V t = Min(v[a], v[b]); v[b] = Max(v[a], v[b]); v[a] = t; }
      if constexpr (N == 3) {
        CS(0, 1); CS(1, 2); CS(0, 1);
      } else {
        CS(0, 1); CS(3, 4); CS(2, 4); CS(2, 3); CS(0, 3); CS(0, 2); CS(1, 4); CS(1, 3); CS(1, 2);
      }
#undef CS
      for (int k = 0; k < N; ++k) Store(&cols[k][j], v[k]);
    }
    for (int j = 0; j < m; j += L) {
      V res;
      __builtin_prefetch(below + c0 + j);
      if constexpr (N == 3) {
        // Median of nine from three sorted columns: the median of the
        // largest minimum, the median of the middles and the smallest maximum.
        const V lo = Max(Max(Load<V>(&cols[0][j]), Load<V>(&cols[0][j + 1])), Load<V>(&cols[0][j + 2]));
        const V hi = Min(Min(Load<V>(&cols[2][j]), Load<V>(&cols[2][j + 1])), Load<V>(&cols[2][j + 2]));
        const V a = Load<V>(&cols[1][j]), b = Load<V>(&cols[1][j + 1]), c = Load<V>(&cols[1][j + 2]);
        const V mid = Max(Min(a, b), Min(Max(a, b), c));
        res = Max(Min(lo, mid), Min(Max(lo, mid), hi));
      } else {
        // Wire c * 5 + k holds rank k of column c. Rows of equal rank are
        // sorted, and then only the thirteen values that can still be the
        // median are merged, with every comparator whose outputs go unused
        // left out.
        V v[25];
        for (int c = 0; c < 5; ++c)
          for (int k = 0; k < 5; ++k) v[c * 5 + k] = Load<V>(&cols[k][j + c]);
#define CS(a, b) { const V t = Min(v[a], v[b]); v[b] = Max(v[a], v[b]); v[a] = t; }
#define MN(a, b) v[a] = Min(v[a], v[b])
#define MX(a, b) v[b] = Max(v[a], v[b])
    CS(0, 5); CS(15, 20); CS(10, 20); MX(10, 15); MX(0, 15); CS(5, 20); MX(5, 15); CS(1, 6);
    CS(16, 21); CS(11, 21); CS(11, 16); CS(1, 16); MX(1, 11); CS(6, 21); CS(6, 16); MX(6, 11);
    CS(2, 7); CS(17, 22); CS(12, 22); CS(12, 17); CS(2, 17); MX(2, 12); MN(7, 22); CS(7, 17);
    CS(7, 12); CS(3, 8); CS(18, 23); CS(13, 23); CS(13, 18); CS(3, 18); CS(3, 13); MN(8, 23);
    MN(8, 18); CS(8, 13); CS(4, 9); CS(19, 24); CS(14, 24); CS(14, 19); CS(4, 19); CS(4, 14);
    MN(9, 24); MN(9, 19); MN(9, 14); CS(15, 4); CS(20, 9); CS(20, 4); CS(15, 7); CS(4, 17);
    CS(4, 7); CS(20, 12); CS(9, 12); CS(20, 4); CS(9, 7); CS(12, 17); CS(11, 3); CS(21, 13);
    CS(21, 3); CS(16, 8); CS(16, 21); CS(8, 3); MX(15, 11); MN(7, 3); MX(7, 11); MX(4, 21);
    MN(17, 21); MN(17, 11); MX(20, 16); MN(12, 13); MN(12, 16); MN(9, 8); MX(9, 12); MX(12, 17);
#undef CS
#undef MN
#undef MX
        res = v[17];
      }
      if (j + L <= m) {
        Store(out + c0 + j, res);
      } else {
        T tmp[L];
        Store(tmp, res);
        std::memcpy(out + c0 + j, tmp, sizeof(T) * (size_t)(m - j));
      }
    }
  }
}

// One clone per instruction set; the loader picks AVX2 or plain SSE2, and
// processors with AVX-512BW take twice as many pixels per step.
#define NUMWORK_INTERIOR(name, T, R)                                                          \
  NUMWORK_CLONES("avx2", "default") void name##Narrow(                                       \
      const T* src, T* out, int w, int h, int y, int x0, int x1) {                            \
    InteriorRowImpl<T, R, 32>(src, out, w, h, y, x0, x1);                                     \
  }                                                                                           \
  __attribute__((target("avx512bw,avx512vl"))) void name##Wide(                              \
      const T* src, T* out, int w, int h, int y, int x0, int x1) {                            \
    InteriorRowImpl<T, R, 64>(src, out, w, h, y, x0, x1);                                     \
  }                                                                                           \
  void name(const T* src, T* out, int w, int h, int y, int x0, int x1) {                      \
    static const bool wide = __builtin_cpu_supports("avx512bw") &&                            \
                             __builtin_cpu_supports("avx512vl");                              \
    (wide ? name##Wide : name##Narrow)(src, out, w, h, y, x0, x1);                            \
  }
NUMWORK_INTERIOR(Interior3x3u16, uint16_t, 1)
NUMWORK_INTERIOR(Interior5x5u16, uint16_t, 2)
NUMWORK_INTERIOR(Interior3x3u32, uint32_t, 1)
NUMWORK_INTERIOR(Interior5x5u32, uint32_t, 2)
#undef NUMWORK_INTERIOR

// The median of six 16-bit values (the mean of the middle two, truncated)
// by a sorting network: what ClippedPixel gives for a 3 x 3 window cut to
// two rows or two columns, without its branches.
inline uint16_t Median6(uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5) {
  uint32_t v[6] = {v0, v1, v2, v3, v4, v5};
  auto cs = [&v](int a, int b) {
    const uint32_t lo = v[a] < v[b] ? v[a] : v[b];
    v[b] = v[a] < v[b] ? v[b] : v[a];
    v[a] = lo;
  };
  cs(0, 5); cs(1, 3); cs(2, 4);
  cs(1, 2); cs(3, 4);
  cs(0, 3); cs(2, 5);
  cs(0, 1); cs(2, 3); cs(4, 5);
  cs(1, 2); cs(3, 4);
  return uint16_t((v[2] + v[3]) >> 1);
}

// The first or last row of a 16-bit frame at least 2 x 3 under a 3 x 3
// window: two rows of three values but at the corners.
void EdgeRow3x3(const uint16_t* src, uint16_t* out, int w, int y) {
  const uint16_t* a = src + (size_t)(y == 0 ? 0 : y - 1) * w;
  const uint16_t* b = a + w;
  for (int x = 1; x + 1 < w; ++x) out[x] = Median6(a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1]);
}

// The first and last pixels of an inner row of such a frame: three rows of two.
void EdgeColumns3x3(const uint16_t* src, uint16_t* out, int w, int y) {
  const uint16_t* a = src + (size_t)(y - 1) * w;
  const uint16_t* b = a + w;
  const uint16_t* c = b + w;
  out[0] = Median6(a[0], a[1], b[0], b[1], c[0], c[1]);
  const int e = w - 1;
  out[e] = Median6(a[e - 1], a[e], b[e - 1], b[e], c[e - 1], c[e]);
}

// Row y into out (w pixels).
template <class T>
void SmallRow(const T* src, T* out, int w, int h, int y, int r, const Binner<T>& bin) {
  if (y < r || (int64_t)y + r >= h || w < 2 * r + 1) {
    if constexpr (sizeof(T) == 2) {
      if (r == 1 && h >= 2 && w >= 3) {
        EdgeRow3x3(src, out, w, y);
        ClippedPixel(src, out, w, h, 0, y, r, bin);
        ClippedPixel(src, out, w, h, w - 1, y, r, bin);
        return;
      }
    }
    for (int x = 0; x < w; ++x) ClippedPixel(src, out, w, h, x, y, r, bin);
    return;
  }
  if constexpr (sizeof(T) == 2) {
    (r == 1 ? Interior3x3u16 : Interior5x5u16)(src, out, w, h, y, r, w - r);
  } else {
    (r == 1 ? Interior3x3u32 : Interior5x5u32)(src, out, w, h, y, r, w - r);
    for (int x = r; x < w - r; ++x) out[x] = (T)bin.Value(bin(out[x]));
  }
  // After the interior, which has streamed the rows into the cache.
  if constexpr (sizeof(T) == 2) {
    if (r == 1) {
      EdgeColumns3x3(src, out, w, y);
      return;
    }
  }
  for (int x = 0; x < r; ++x) ClippedPixel(src, out, w, h, x, y, r, bin);
  for (int x = w - r; x < w; ++x) ClippedPixel(src, out, w, h, x, y, r, bin);
}

// Larger windows: constant time per pixel. A thread takes a band of rows
// and walks it in vertical stripes. Each frame column of the stripe keeps
// the histogram of its window rows (one byte per bin and a count per 256
// bins), moved down one row at a time. Along a row the window's 256-bin
// counts are the sum of its columns' counts, kept by adding the column
// entering and subtracting the one leaving; the per-bin counts of a block
// are brought up to date only when the median walks into it, from the
// columns that changed since (Perreault and Hebert's scheme).
constexpr int kMinConstRadius = 8;
constexpr int kMaxConstRadius = 127;  // column counts fit a byte
constexpr size_t kColumnBytes = (size_t)32 << 20;  // column histograms per thread

template <class T>
struct ColumnMedian {
  const T* src;
  int w, h, r;
  Binner<T> bin;
  uint32_t binsR, nq;  // bins rounded up to whole blocks, block count
  int c0 = 0;          // first frame column held
  uint8_t* F = nullptr;   // per held column: count per bin
  uint16_t* C = nullptr;  // per held column: count per block
  uint16_t* Kc = nullptr; // window: count per block
  uint16_t* Kf = nullptr; // window: count per bin, block q valid for columns la[q]..lb[q]
  int* la = nullptr;
  int* lb = nullptr;
  uint32_t* stamp = nullptr;  // row pass in which la/lb of a block are valid
  uint32_t pass = 0;
  int ka = 0, kb = -1;  // window columns
  uint32_t pos = 0, below = 0, count = 0;

  bool Init(int columns) {
    held = columns;
    F = static_cast<uint8_t*>(std::calloc((size_t)held * binsR, 1));
    C = static_cast<uint16_t*>(std::calloc((size_t)held * nq, 2));
    Kc = static_cast<uint16_t*>(std::calloc(nq, 2));
    Kf = static_cast<uint16_t*>(std::calloc(binsR, 2));
    la = static_cast<int*>(std::calloc(nq, sizeof(int)));
    lb = static_cast<int*>(std::calloc(nq, sizeof(int)));
    stamp = static_cast<uint32_t*>(std::calloc(nq, sizeof(uint32_t)));
    return F && C && Kc && Kf && la && lb && stamp;
  }
  void Free() {
    std::free(F);
    std::free(C);
    std::free(Kc);
    std::free(Kf);
    std::free(la);
    std::free(lb);
    std::free(stamp);
  }
  int held = 0;
  // Block-major, so that the segments of one block for neighbouring
  // columns, read one after the other along a row, are adjacent.
  uint8_t* Fine(int c, uint32_t q) { return F + ((size_t)q * held + (size_t)(c - c0)) * 256; }
  uint16_t* Coarse(int c) { return C + (size_t)(c - c0) * nq; }

  // Adds (d = 1) or removes (d = -1) frame row y of columns a .. b.
  void Row(int y, int a, int b, int d) {
    const T* p = src + (size_t)y * w;
    for (int c = a; c <= b; ++c) {
      const uint32_t k = bin(p[c]);
      Fine(c, k >> 8)[k & 255] += (uint8_t)d;
      Coarse(c)[k >> 8] += (uint16_t)d;
    }
  }

  // Window column cin enters and cout leaves (either may be -1 for none).
  inline __attribute__((always_inline)) void Move(int cin, int cout, int rows) {
    uint16_t* __restrict kc = Kc;
    if (cin >= 0 && cout >= 0) {
      const uint16_t* in = Coarse(cin);
      const uint16_t* out = Coarse(cout);
      for (uint32_t q = 0; q < nq; ++q) kc[q] = (uint16_t)(kc[q] + in[q] - out[q]);
    } else if (cin >= 0) {
      const uint16_t* in = Coarse(cin);
      for (uint32_t q = 0; q < nq; ++q) kc[q] = (uint16_t)(kc[q] + in[q]);
      count += (uint32_t)rows;
    } else if (cout >= 0) {
      const uint16_t* out = Coarse(cout);
      for (uint32_t q = 0; q < nq; ++q) kc[q] = (uint16_t)(kc[q] - out[q]);
      count -= (uint32_t)rows;
    }
  }

  // Values of the window below pos, from the block counts and the bin
  // counts of pos's block. Fixed-length masked sums vectorise.
  inline __attribute__((always_inline)) void Below() {
    const uint32_t qpos = pos >> 8, fpos = pos & 255;
    Sync(qpos);
    const uint16_t* kf = Kf + ((size_t)qpos << 8);
    uint32_t lowq = 0, lowf = 0;
    for (uint32_t q = 0; q < nq; ++q) lowq += q < qpos ? Kc[q] : 0;
    for (uint32_t f = 0; f < 256; ++f) lowf += f < fpos ? kf[f] : 0;
    below = lowq + lowf;
  }

  // Brings the bin counts of block q to the window columns ka .. kb.
  inline __attribute__((always_inline)) void Sync(uint32_t q) {
    if (stamp[q] == pass && la[q] == ka && lb[q] == kb) return;
    uint16_t* __restrict kf = Kf + ((size_t)q << 8);
    auto add = [&](int c, int d) {
      const uint8_t* cf = Fine(c, q);
      if (d > 0)
        for (int f = 0; f < 256; ++f) kf[f] = (uint16_t)(kf[f] + cf[f]);
      else
        for (int f = 0; f < 256; ++f) kf[f] = (uint16_t)(kf[f] - cf[f]);
    };
    // The window only moves right, so the held range trails it.
    const bool fresh = stamp[q] != pass || lb[q] < ka ||
                       (ka - la[q]) + (kb - lb[q]) > kb - ka + 1;
    if (fresh) {
      std::memset(kf, 0, 256 * sizeof(uint16_t));
      for (int c = ka; c <= kb; ++c) add(c, 1);
    } else {
      for (int c = la[q]; c < ka; ++c) add(c, -1);
      for (int c = lb[q] + 1; c <= kb; ++c) add(c, 1);
    }
    stamp[q] = pass;
    la[q] = ka;
    lb[q] = kb;
  }

  // Bin of the value of rank rank (1-based, at most count).
  inline __attribute__((always_inline)) uint32_t Rank(uint32_t rank) {
    while (below >= rank) {
      if ((pos & 255) == 0 && pos >= 256 && below - Kc[(pos >> 8) - 1] >= rank) {
        below -= Kc[(pos >> 8) - 1];
        pos -= 256;
      } else {
        --pos;
        Sync(pos >> 8);
        below -= Kf[pos];
      }
    }
    for (;;) {
      if ((pos & 255) == 0 && below + Kc[pos >> 8] < rank) {
        below += Kc[pos >> 8];
        pos += 256;
        continue;
      }
      Sync(pos >> 8);
      if (below + Kf[pos] >= rank) return pos;
      below += Kf[pos];
      ++pos;
    }
  }

  // Pixels x0 .. x1 - 1 of a row whose window rows number rows.
  inline __attribute__((always_inline)) void Scan(int x0, int x1, int rows, T* out) {
    ++pass;
    std::memset(Kc, 0, nq * sizeof(uint16_t));
    pos = below = count = 0;
    ka = x0 - r < 0 ? 0 : x0 - r;
    kb = ka - 1;
    for (int x = x0; x < x1; ++x) {
      const int a = x - r < 0 ? 0 : x - r;
      const int b = (int64_t)x + r > w - 1 ? w - 1 : x + r;
      int cin = kb + 1, cout = ka;
      for (; cin <= b && cout < a; ++cin, ++cout) Move(cin, cout, rows);
      for (; cin <= b; ++cin) Move(cin, -1, rows);
      for (; cout < a; ++cout) Move(-1, cout, rows);
      ka = a;
      kb = b;
      Below();
      const uint32_t n = count;
      const uint32_t rank = (n + 1) / 2;
      uint64_t v = bin.Value(Rank(rank));
      if ((n & 1) == 0) v = (v + bin.Value(Rank(rank + 1))) / 2;
      out[x - x0] = (T)v;
    }
  }
};

#define NUMWORK_SCAN(T)                                                                      \
  NUMWORK_CLONES("avx2", "default") void ScanRowNarrow(                                      \
      ColumnMedian<T>& cm, int x0, int x1, int rows, T* out) {                                 \
    cm.Scan(x0, x1, rows, out);                                                                \
  }                                                                                            \
  __attribute__((target("avx512bw,avx512vl"))) void ScanRowWide(                              \
      ColumnMedian<T>& cm, int x0, int x1, int rows, T* out) {                                 \
    cm.Scan(x0, x1, rows, out);                                                                \
  }                                                                                            \
  void ScanRow(ColumnMedian<T>& cm, int x0, int x1, int rows, T* out) {                       \
    static const bool wide = __builtin_cpu_supports("avx512bw") &&                             \
                             __builtin_cpu_supports("avx512vl");                               \
    if (wide)                                                                                  \
      ScanRowWide(cm, x0, x1, rows, out);                                                      \
    else                                                                                       \
      ScanRowNarrow(cm, x0, x1, rows, out);                                                    \
  }
NUMWORK_SCAN(uint16_t)
NUMWORK_SCAN(uint32_t)
#undef NUMWORK_SCAN

// Output columns per stripe for a window radius, or 0 when the column
// histograms would not fit.
inline int StripeWidth(int w, int r, uint32_t binsR) {
  const int64_t held = (int64_t)(kColumnBytes / binsR);
  const int64_t width = held - 2 * (int64_t)r;
  if (width < 64) return 0;
  return width > w ? w : (int)width;
}

// Rows y0 .. y1 - 1 into buf (row y at buf + (y - y0) * w); returns the
// number of leading rows finished before an abort.
template <class T>
int ConstBand(ColumnMedian<T>& cm, int stripe, int y0, int y1, T* buf,
              unsigned char* abort) {
  const int w = cm.w, h = cm.h, r = cm.r;
  for (int x0 = 0; x0 < w; x0 += stripe) {
    const int x1 = x0 + stripe < w ? x0 + stripe : w;
    const int a = x0 - r < 0 ? 0 : x0 - r;
    const int b = (int64_t)x1 - 1 + r > w - 1 ? w - 1 : x1 - 1 + r;
    cm.c0 = a;
    int top = y0 - r < 0 ? 0 : y0 - r, bottom = top - 1;  // rows held
    int y = y0;
    for (; y < y1; ++y) {
      if (abort && __atomic_load_n(abort, __ATOMIC_RELAXED)) break;
      const int wantTop = y - r < 0 ? 0 : y - r;
      const int wantBottom = (int64_t)y + r > h - 1 ? h - 1 : y + r;
      for (; bottom < wantBottom; ++bottom) cm.Row(bottom + 1, a, b, 1);
      for (; top < wantTop; ++top) cm.Row(top, a, b, -1);
      ScanRow(cm, x0, x1, wantBottom - wantTop + 1, buf + (size_t)(y - y0) * w + x0);
    }
    // Leave the column histograms empty for the next stripe.
    for (int yy = top; yy <= bottom; ++yy) cm.Row(yy, a, b, -1);
    // Rows are finished only once the last stripe has been through them.
    if (y < y1) return x1 < w ? 0 : y - y0;
  }
  return y1 - y0;
}

template <class T>
void Subtract(const T* src, T* dst, int w, int h, int offset, int perMille) {
  constexpr uint64_t sat = (T)~T(0);
  const uint64_t o = offset < 0 ? 0 : (uint64_t)offset;
  const uint64_t f = perMille < 1 ? 1 : perMille > 1000 ? 1000 : (uint64_t)perMille;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
  for (int y = 0; y < h; ++y) {
    const size_t row = (size_t)y * w;
    for (int x = 0; x < w; ++x) {
      const uint64_t m = dst[row + x];
      const uint64_t ms = f == 1000 ? m : m * f / 1000;
      const uint64_t t = src[row + x] + o;
      const uint64_t v = ms > t ? 0 : t - ms;
      dst[row + x] = (T)(v > sat ? sat : v);
    }
  }
}

template <class T>
void MedianT(HWND progress, unsigned char* abort, const T* src, T* dst, int w, int h,
             const Binner<T>& bin, uint32_t bins, int r, int offset, int perMille,
             bool subtract, ValueSums* sums) {
  const uint32_t binsR = (bins + 255) & ~255u;
  const size_t perThread = (size_t)binsR + binsR / 256;
  const int threads = TeamFor(uint64_t(w) * h);
  const bool small = r == 1 || r == 2;
  // Below the crossover the running histogram's few updates per pixel are
  // cheaper than merging the block counts; with more blocks (wide 32-bit
  // ranges) the crossover moves up.
  const int minConst = binsR <= 65536 ? kMinConstRadius : 3 * kMinConstRadius;
  const int stripe =
      r >= minConst && r <= kMaxConstRadius ? StripeWidth(w, r, binsR) : 0;
  // On the heap: up to 1 MiB per thread is too much for worker stacks.
  uint32_t* store = nullptr;
  if (!small && !stripe) {
    store = new (std::nothrow) uint32_t[perThread * threads]();
    if (!store) return;
  }
  // Row rings (up to 8 MiB per thread) for windows taller than a cache set
  // holds; otherwise, and for huge windows, the frame is read directly.
  const int slots = (int64_t)2 * r + 1 < h ? 2 * r + 1 : h;
  const size_t ringSize = (size_t)w * (size_t)slots;
  T* rings = nullptr;
  if (!small && !stripe && slots > 8 && ringSize * sizeof(T) <= ((size_t)8 << 20))
    rings = new (std::nothrow) T[ringSize * threads];
  int done = 0;
  auto report = [&] {
    // Only a progress window needs the count; without one the rows of
    // small windows would spend more time waiting on the lock than
    // filtering.
    if (!progress) return;
    int c;
#pragma omp critical
    c = ++done;
    char text[16];
    std::snprintf(text, sizeof text, "%i %%", (int)((int64_t)c * 100 / h));
    SendMessageA(progress, kProgressMessage, (WPARAM)((int64_t)c * 65535 / h), (LPARAM)text);
  };
  auto aborted = [&] { return abort && __atomic_load_n(abort, __ATOMIC_RELAXED); };
  // Each thread gathers the statistics of the rows it finished while they
  // are in the cache; integer sums, the same whichever thread took which row.
  if (sums) gather::Start(sums);
  auto addCounts = [&](gather::Rows& g, const T* row, size_t n) {
    if constexpr (sizeof(T) == 2) g.Add(row, n);
  };
  if (stripe) {
    const int held = (int64_t)stripe + 2 * r < w ? stripe + 2 * r : w;
    // Bands of up to 256 rows, buffered until the last stripe has finished
    // them (at most 16 MiB per thread).
    int bandRows = (h + threads - 1) / threads;
    const int64_t fit = ((int64_t)16 << 20) / ((int64_t)w * (int64_t)sizeof(T));
    if (bandRows > 256) bandRows = 256;
    if (bandRows > fit) bandRows = fit < 1 ? 1 : (int)fit;
    const int bands = (h + bandRows - 1) / bandRows;
#pragma omp parallel num_threads(threads)
    {
      ColumnMedian<T> cm{src, w, h, r, bin, binsR, binsR / 256};
      const bool ready = cm.Init(held);
      T* buf = static_cast<T*>(std::malloc((size_t)bandRows * w * sizeof(T)));
      gather::Rows c;
#pragma omp for schedule(static)
      for (int band = 0; band < bands; ++band) {
        if (!ready || !buf || aborted()) continue;
        const int y0 = band * bandRows;
        const int y1 = y0 + bandRows < h ? y0 + bandRows : h;
        const int rows = ConstBand(cm, stripe, y0, y1, buf, abort);
        for (int i = 0; i < rows && !aborted(); ++i) {
          std::memcpy(dst + (size_t)(y0 + i) * w, buf + (size_t)i * w, (size_t)w * sizeof(T));
          if (sums) addCounts(c, buf + (size_t)i * w, (size_t)w);
          report();
        }
      }
      cm.Free();
      std::free(buf);
      if (sums) c.AddTo(sums);
    }
  } else {
#pragma omp parallel num_threads(threads)
    {
      Histogram hs;
      if (store) {
        hs.fine = store + perThread * omp_get_thread_num();
        hs.coarse = hs.fine + binsR;
      }
      RowRing<T> rr;
      if (rings) {
        rr.ring = rings + ringSize * omp_get_thread_num();
        rr.slots = slots;
      }
      gather::Rows c;
#pragma omp for schedule(static)
      for (int y = 0; y < h; ++y) {
        if (aborted()) continue;
        T* const row = dst + (size_t)y * w;
        if (small)
          SmallRow(src, row, w, h, y, r, bin);
        else
          FilterRow(src, dst, w, h, y, r, bin, hs, rr);
        if (sums) addCounts(c, row, (size_t)w);
        report();
      }
      if (sums) c.AddTo(sums);
    }
  }
  delete[] store;
  delete[] rings;
  if (aborted() || !subtract) return;
  Subtract(src, dst, w, h, offset, perMille);
}

}  // namespace

bool Median(void* progressWindow, unsigned char* abort, void* src, void* dst, int w, int h,
            int pixelType, unsigned lo, unsigned hi, int r, int offset, int perMille,
            unsigned char subtract, unsigned char /*newImage*/, ValueSums* sums) {
  if (sums) sums->valid = false;
  if (!src || !dst || w < 1 || h < 1 || r < 0) return false;
  HWND progress = static_cast<HWND>(progressWindow);
  if (pixelType == 2) {
    Binner<uint16_t> bin{0, 0, 65535};
    // Subtracted pixels are not the medians gathered.
    ValueSums* const gathered = subtract ? nullptr : sums;
    MedianT(progress, abort, static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), w,
            h, bin, 65536, r, offset, perMille, subtract != 0, gathered);
    const bool done = gathered && !(abort && __atomic_load_n(abort, __ATOMIC_RELAXED));
    if (gathered) gathered->valid = done;
    return done;
  }
  if (hi < lo) return false;
  const uint32_t span = hi - lo;
  uint32_t s = 0;
  while ((span >> s) >= kMaxBins32) ++s;
  const uint32_t bins = (span >> s) + 1;
  Binner<uint32_t> bin{lo, s, bins - 1};
  MedianT(progress, abort, static_cast<const uint32_t*>(src), static_cast<uint32_t*>(dst), w, h,
          bin, bins, r, offset, perMille, subtract != 0, nullptr);
  return false;
}

}  // namespace numwork
