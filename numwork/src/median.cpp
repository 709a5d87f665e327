#include "numwork/median.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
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
inline __attribute__((always_inline)) void InteriorRowImpl(const T* src, T* out, int w, int y,
                                                           int x0, int x1) {
  using V = typename VecOf<T, Bytes>::type;
  constexpr int N = 2 * R + 1;
  constexpr int L = (int)(sizeof(V) / sizeof(T));
  alignas(64) T cols[N][kChunk + 2 * R + L];
  const T* rows[N];
  for (int k = 0; k < N; ++k) rows[k] = src + (size_t)(y - R + k) * w;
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
  __attribute__((target_clones("avx2", "default"))) void name##Narrow(                       \
      const T* src, T* out, int w, int y, int x0, int x1) {                                   \
    InteriorRowImpl<T, R, 32>(src, out, w, y, x0, x1);                                        \
  }                                                                                           \
  __attribute__((target("avx512bw,avx512vl"))) void name##Wide(const T* src, T* out, int w,  \
                                                               int y, int x0, int x1) {       \
    InteriorRowImpl<T, R, 64>(src, out, w, y, x0, x1);                                        \
  }                                                                                           \
  void name(const T* src, T* out, int w, int y, int x0, int x1) {                             \
    static const bool wide = __builtin_cpu_supports("avx512bw") &&                            \
                             __builtin_cpu_supports("avx512vl");                              \
    (wide ? name##Wide : name##Narrow)(src, out, w, y, x0, x1);                               \
  }
NUMWORK_INTERIOR(Interior3x3u16, uint16_t, 1)
NUMWORK_INTERIOR(Interior5x5u16, uint16_t, 2)
NUMWORK_INTERIOR(Interior3x3u32, uint32_t, 1)
NUMWORK_INTERIOR(Interior5x5u32, uint32_t, 2)
#undef NUMWORK_INTERIOR

template <class T>
void SmallRow(const T* src, T* dst, int w, int h, int y, int r, const Binner<T>& bin) {
  T* out = dst + (size_t)y * w;
  if (y < r || (int64_t)y + r >= h || w < 2 * r + 1) {
    for (int x = 0; x < w; ++x) ClippedPixel(src, out, w, h, x, y, r, bin);
    return;
  }
  if constexpr (sizeof(T) == 2) {
    (r == 1 ? Interior3x3u16 : Interior5x5u16)(src, out, w, y, r, w - r);
  } else {
    (r == 1 ? Interior3x3u32 : Interior5x5u32)(src, out, w, y, r, w - r);
    for (int x = r; x < w - r; ++x) out[x] = (T)bin.Value(bin(out[x]));
  }
  // After the interior, which has streamed the rows into the cache.
  for (int x = 0; x < r; ++x) ClippedPixel(src, out, w, h, x, y, r, bin);
  for (int x = w - r; x < w; ++x) ClippedPixel(src, out, w, h, x, y, r, bin);
}

template <class T>
void Subtract(const T* src, T* dst, int w, int h, int offset, int perMille) {
  constexpr uint64_t sat = (T)~T(0);
  const uint64_t o = offset < 0 ? 0 : (uint64_t)offset;
  const uint64_t f = perMille < 1 ? 1 : perMille > 1000 ? 1000 : (uint64_t)perMille;
#pragma omp parallel for schedule(static)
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
             bool subtract) {
  const uint32_t fineSize = (bins + 255) & ~255u;
  const size_t perThread = (size_t)fineSize + fineSize / 256;
  const int threads = omp_get_max_threads();
  // On the heap: up to 1 MiB per thread is too much for worker stacks.
  const bool small = r == 1 || r == 2;
  uint32_t* store = nullptr;
  if (!small) {
    store = new (std::nothrow) uint32_t[perThread * threads]();
    if (!store) return;
  }
  // Row rings (up to 8 MiB per thread) for windows taller than a cache set
  // holds; otherwise, and for huge windows, the frame is read directly.
  const int slots = (int64_t)2 * r + 1 < h ? 2 * r + 1 : h;
  const size_t ringSize = (size_t)w * (size_t)slots;
  T* rings = nullptr;
  if (!small && slots > 8 && ringSize * sizeof(T) <= ((size_t)8 << 20))
    rings = new (std::nothrow) T[ringSize * threads];
  int done = 0;
#pragma omp parallel num_threads(threads)
  {
    Histogram hs;
    if (store) {
      hs.fine = store + perThread * omp_get_thread_num();
      hs.coarse = hs.fine + fineSize;
    }
    RowRing<T> rr;
    if (rings) {
      rr.ring = rings + ringSize * omp_get_thread_num();
      rr.slots = slots;
    }
#pragma omp for schedule(static)
    for (int y = 0; y < h; ++y) {
      if (abort && __atomic_load_n(abort, __ATOMIC_RELAXED)) continue;
      if (small)
        SmallRow(src, dst, w, h, y, r, bin);
      else
        FilterRow(src, dst, w, h, y, r, bin, hs, rr);
      // Only a progress window needs the count; without one the rows of
      // small windows would spend more time waiting on the lock than
      // filtering.
      if (!progress) continue;
      int c;
#pragma omp critical
      c = ++done;
      char text[16];
      std::snprintf(text, sizeof text, "%i %%", (int)((int64_t)c * 100 / h));
      SendMessageA(progress, kProgressMessage, (WPARAM)((int64_t)c * 65535 / h), (LPARAM)text);
    }
  }
  delete[] store;
  delete[] rings;
  if ((abort && __atomic_load_n(abort, __ATOMIC_RELAXED)) || !subtract) return;
  Subtract(src, dst, w, h, offset, perMille);
}

}  // namespace

void Median(void* progressWindow, unsigned char* abort, void* src, void* dst, int w, int h,
            int pixelType, unsigned lo, unsigned hi, int r, int offset, int perMille,
            unsigned char subtract, unsigned char /*newImage*/) {
  if (!src || !dst || w < 1 || h < 1 || r < 0) return;
  HWND progress = static_cast<HWND>(progressWindow);
  if (pixelType == 2) {
    Binner<uint16_t> bin{0, 0, 65535};
    MedianT(progress, abort, static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), w,
            h, bin, 65536, r, offset, perMille, subtract != 0);
    return;
  }
  if (hi < lo) return;
  const uint32_t span = hi - lo;
  uint32_t s = 0;
  while ((span >> s) >= kMaxBins32) ++s;
  const uint32_t bins = (span >> s) + 1;
  Binner<uint32_t> bin{lo, s, bins - 1};
  MedianT(progress, abort, static_cast<const uint32_t*>(src), static_cast<uint32_t*>(dst), w, h,
          bin, bins, r, offset, perMille, subtract != 0);
}

}  // namespace numwork
