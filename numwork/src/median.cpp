#include "numwork/median.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "win/message.h"

namespace numwork {

namespace {

constexpr uint32_t kMaxBins32 = 0x40000;

// Running histogram with a two-level count (256 bins per block) and a
// tracked rank position, so that finding the median costs a few steps per
// pixel instead of a walk over all bins.
struct Histogram {
  uint32_t* fine;
  uint32_t* coarse;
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
  uint32_t* store = new (std::nothrow) uint32_t[perThread * threads]();
  if (!store) return;
  // Row rings (up to 8 MiB per thread) for windows taller than a cache set
  // holds; otherwise, and for huge windows, the frame is read directly.
  const int slots = (int64_t)2 * r + 1 < h ? 2 * r + 1 : h;
  const size_t ringSize = (size_t)w * (size_t)slots;
  T* rings = nullptr;
  if (slots > 8 && ringSize * sizeof(T) <= ((size_t)8 << 20))
    rings = new (std::nothrow) T[ringSize * threads];
  int done = 0;
#pragma omp parallel num_threads(threads)
  {
    Histogram hs;
    hs.fine = store + perThread * omp_get_thread_num();
    hs.coarse = hs.fine + fineSize;
    RowRing<T> rr;
    if (rings) {
      rr.ring = rings + ringSize * omp_get_thread_num();
      rr.slots = slots;
    }
#pragma omp for schedule(static)
    for (int y = 0; y < h; ++y) {
      if (abort && __atomic_load_n(abort, __ATOMIC_RELAXED)) continue;
      FilterRow(src, dst, w, h, y, r, bin, hs, rr);
      int c;
#pragma omp critical
      c = ++done;
      if (progress) {
        char text[16];
        std::snprintf(text, sizeof text, "%i %%", (int)((int64_t)c * 100 / h));
        SendMessageA(progress, kProgressMessage, (WPARAM)((int64_t)c * 65535 / h),
                     (LPARAM)text);
      }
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
