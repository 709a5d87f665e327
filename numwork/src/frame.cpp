#include "numwork/frame.h"
#include "numwork/team.h"
#include "clones.h"
#include "gather.h"

#include <immintrin.h>
#include <omp.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <algorithm>
#include <type_traits>
#include <vector>

namespace numwork {

void OMPSetDynamic() { SetTeams(0); }

// ---------------------------------------------------------------- binning

namespace {

// One source row added into a destination row of 32-bit sums; fixed small
// factors let the loop vectorise.
template <int BX>
void AddRow(const uint16_t* __restrict s, uint32_t* __restrict d, int W, bool first) {
  if (first) {
#pragma omp simd
    for (int j = 0; j < W; ++j) {
      uint32_t acc = 0;
      for (int c = 0; c < BX; ++c) acc += s[BX * j + c];
      d[j] = acc;
    }
  } else {
#pragma omp simd
    for (int j = 0; j < W; ++j) {
      uint32_t acc = d[j];
      for (int c = 0; c < BX; ++c) acc += s[BX * j + c];
      d[j] = acc;
    }
  }
}

void AddRowAny(const uint16_t* s, uint32_t* d, int W, int bx, bool first) {
  for (int j = 0; j < W; ++j) {
    const uint16_t* b = s + (size_t)j * bx;
    uint32_t acc = first ? 0 : d[j];
    for (int c = 0; c < bx; ++c) acc += b[c];
    d[j] = acc;
  }
}

// 16-bit blocks of up to 65537 pixels cannot pass 2^32, so whole source rows
// are accumulated straight into the 32-bit destination row.
void Bin16Rows(int bx, int by, const uint16_t* src, uint32_t* dst, int w, int h, ValueSums* sums) {
  const int W = w / bx, H = h / by;
  if (sums) gather::Start(sums);
#pragma omp parallel num_threads(TeamFor(uint64_t(w) * h))
  {
    gather::Rows rows;
#pragma omp for schedule(static) nowait
    for (int i = 0; i < H; ++i) {
      uint32_t* d = dst + (size_t)i * W;
      const uint16_t* s0 = src + (size_t)i * by * w;
      for (int r = 0; r < by; ++r) {
        const uint16_t* s = s0 + (size_t)r * w;
        switch (bx) {
          case 1: AddRow<1>(s, d, W, r == 0); break;
          case 2: AddRow<2>(s, d, W, r == 0); break;
          case 3: AddRow<3>(s, d, W, r == 0); break;
          case 4: AddRow<4>(s, d, W, r == 0); break;
          default: AddRowAny(s, d, W, bx, r == 0); break;
        }
      }
      if (sums) rows.Add(d, (size_t)W);
    }
    if (sums) rows.AddTo(sums);
  }
  if (sums) sums->valid = true;
}

// Any block whose sum may pass 2^32: accumulate in 64 bits and saturate.
template <class T>
void BinWide(int bx, int by, const T* src, uint32_t* dst, int w, int h) {
  const int W = w / bx, H = h / by;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
  for (int i = 0; i < H; ++i) {
    uint32_t* d = dst + (size_t)i * W;
    const T* s0 = src + (size_t)i * by * w;
    for (int j = 0; j < W; ++j) {
      uint64_t acc = 0;
      for (int r = 0; r < by; ++r) {
        const T* s = s0 + (size_t)r * w + (size_t)j * bx;
        for (int c = 0; c < bx; ++c) acc += s[c];
      }
      d[j] = acc > kSaturated32 ? kSaturated32 : (uint32_t)acc;
    }
  }
}

}  // namespace

void Bin(int bx, int by, void* src, void* dst, int w, int h, int pixelType, ValueSums* sums) {
  if (sums) sums->valid = false;
  if (!src || !dst || bx < 1 || by < 1 || w < bx || h < by) return;
  auto* d = static_cast<uint32_t*>(dst);
  if (pixelType == 2) {
    // Sums of at most 8 16-bit values stay below 2^19, as the gathering asks.
    if ((int64_t)bx * by <= 8)
      Bin16Rows(bx, by, static_cast<const uint16_t*>(src), d, w, h, sums);
    else if ((int64_t)bx * by <= 65537)
      Bin16Rows(bx, by, static_cast<const uint16_t*>(src), d, w, h, nullptr);
    else
      BinWide(bx, by, static_cast<const uint16_t*>(src), d, w, h);
  } else {
    BinWide(bx, by, static_cast<const uint32_t*>(src), d, w, h);
  }
}

// ---------------------------------------------------------------- resampling

namespace {

// p0 + trunc(k * diff / f) for k = 1 .. f - 1, as the source has it, without
// a division per pixel: floor(|diff| / f) by a multiply (exact for |diff| <
// 2^32 and f < 2^32), then the k-th value in integer steps of quotient and
// remainder.
struct Steps {
  uint64_t f, inverse;  // inverse = ceil(2^64 / f)
  explicit Steps(int factor) : f((uint64_t)factor), inverse(UINT64_MAX / (uint64_t)factor + 1) {}
  template <class T, class Out>
  void Fill(int64_t p0, int64_t diff, Out&& out) const {
    const uint64_t a = (uint64_t)(diff < 0 ? -diff : diff);
    const uint64_t q0 = (uint64_t)(((unsigned __int128)a * inverse) >> 64), r0 = a - q0 * f;
    uint64_t q = 0, r = 0;
    for (uint64_t k = 1; k < f; ++k) {
      q += q0;
      r += r0;
      if (r >= f) r -= f, ++q;
      out(k, (T)(diff < 0 ? p0 - (int64_t)q : p0 + (int64_t)q));
    }
  }
};

// One thread's gathering of 16-bit rows as they are made; nothing for 32-bit.
struct RowCounts {
  ValueSums* total = nullptr;
  gather::Rows rows;
  explicit RowCounts(ValueSums* sums) : total(sums) {}
  template <class T>
  void Add(const T* row, size_t n, uint32_t times = 1) {
    if constexpr (sizeof(T) == 2) {
      if (!total) return;
      for (uint32_t k = 0; k < times; ++k) rows.Add(row, n);
    }
  }
  ~RowCounts() {
    if (total) rows.AddTo(total);
  }
};

// Rows between two made rows of 16-bit pixels, o = t + trunc((b - t) / 2),
// with both t and o gathered in the same pass: the rows come from memory, and
// the counting, which stays in the cache, runs while they are on their way.
// Bound() must cover t, b and o.
__attribute__((target("avx2"))) void HalfRows16Avx2(const uint16_t* t, const uint16_t* b, uint16_t* o,
                                                    size_t W, gather::Rows& rows) {
  uint32_t* const c = rows.Tables();
  const uint32_t s = rows.Shift();
  const __m128i sh = _mm_cvtsi32_si128(int(s));
  const __m256i bias = _mm256_set1_epi16(int16_t(0x8000)), ones = _mm256_set1_epi16(1),
                zero = _mm256_setzero_si256(), all = _mm256_set1_epi16(-1);
  __m256i vmin = all, vmax = zero, sq = zero;
  int64_t wsum = 0;
  // Bins of the step before, counted while this step's rows load.
  alignas(32) uint16_t idx[2][32];
  auto count = [c](const uint16_t* q) {
    for (int k = 0; k < 32; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, q + k, 8);
      std::memcpy(&y, q + k + 4, 8);
      ++c[uint16_t(x)];
      ++c[512 + uint16_t(x >> 16)];
      ++c[1024 + uint16_t(x >> 32)];
      ++c[1536 + (x >> 48)];
      ++c[2048 + uint16_t(y)];
      ++c[2560 + uint16_t(y >> 16)];
      ++c[3072 + uint16_t(y >> 32)];
      ++c[3584 + (y >> 48)];
    }
  };
  size_t j = 0, steps = 0;
  while (j + 16 <= W) {
    // Pair sums of w = v - 32768 stay within 32 bits for 8192 steps of two.
    __m256i sw = zero;
    const size_t end = std::min(W - (W - j) % 16, j + 16 * 8192);
    for (; j < end; j += 16, ++steps) {
      const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + j));
      const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
      // Towards t: the floor of the mean where b >= t, else its ceiling.
      const __m256i above = _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(tv, bv), bv), all);
      const __m256i down = _mm256_add_epi16(_mm256_and_si256(tv, bv), _mm256_srli_epi16(_mm256_xor_si256(tv, bv), 1));
      const __m256i ov = _mm256_blendv_epi8(down, _mm256_avg_epu16(tv, bv), above);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j), ov);
      uint16_t* q = idx[steps & 1];
      _mm256_store_si256(reinterpret_cast<__m256i*>(q), _mm256_srl_epi16(tv, sh));
      _mm256_store_si256(reinterpret_cast<__m256i*>(q + 16), _mm256_srl_epi16(ov, sh));
      vmin = _mm256_min_epu16(vmin, _mm256_min_epu16(tv, ov));
      vmax = _mm256_max_epu16(vmax, _mm256_max_epu16(tv, ov));
      const __m256i wt = _mm256_xor_si256(tv, bias), wo = _mm256_xor_si256(ov, bias);
      sw = _mm256_add_epi32(sw, _mm256_add_epi32(_mm256_madd_epi16(wt, ones), _mm256_madd_epi16(wo, ones)));
      const __m256i qt = _mm256_madd_epi16(wt, wt), qo = _mm256_madd_epi16(wo, wo);
      sq = _mm256_add_epi64(sq, _mm256_add_epi64(_mm256_add_epi64(_mm256_unpacklo_epi32(qt, zero), _mm256_unpackhi_epi32(qt, zero)),
                                                 _mm256_add_epi64(_mm256_unpacklo_epi32(qo, zero), _mm256_unpackhi_epi32(qo, zero))));
      if (steps) count(idx[(steps - 1) & 1]);
    }
    alignas(32) int32_t s32[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s32), sw);
    for (int32_t x : s32) wsum += x;
  }
  if (steps) count(idx[(steps - 1) & 1]);
  alignas(32) uint64_t q64[4];
  alignas(32) uint16_t lo[16], hi[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(q64), sq);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lo), vmin);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi), vmax);
  const uint64_t n = 32 * (uint64_t)steps;  // values of t and o
  using u128 = unsigned __int128;
  const u128 sum = (u128)(int64_t)(wsum + (int64_t)32768 * (int64_t)n);
  u128 squares = (u128)q64[0] + q64[1] + q64[2] + q64[3] + 65536 * sum - ((u128)1 << 30) * n;
  uint32_t mn = kSaturated32, mx = 0;
  for (int k = 0; k < 16 && steps; ++k) {
    mn = lo[k] < mn ? lo[k] : mn;
    mx = hi[k] > mx ? hi[k] : mx;
  }
  u128 tail = 0, tailSquares = 0;
  for (; j < W; ++j) {
    const int32_t tv = t[j];
    const uint32_t ov = (uint32_t)(tv + ((int32_t)b[j] - tv) / 2);
    o[j] = (uint16_t)ov;
    for (const uint32_t v : {(uint32_t)tv, ov}) {
      mn = v < mn ? v : mn;
      mx = v > mx ? v : mx;
      tail += v;
      tailSquares += (uint64_t)v * v;
      ++c[v >> s];
    }
  }
  rows.AddStats(mn, mx, sum + tail, squares + tailSquares);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

uint32_t RowsMax16(const uint16_t* p, size_t n) {
  uint16_t mx = 0;
#pragma omp simd reduction(max : mx)
  for (size_t i = 0; i < n; ++i) mx = p[i] > mx ? p[i] : mx;
  return mx;
}

template <class T>
void ResampleT(int fx, int fy, const T* src, T* dst, int w, int h, ValueSums* sums) {
  const size_t W = (size_t)fx * w;
  const Steps sx(fx < 2 ? 2 : fx), sy(fy < 2 ? 2 : fy);
  if (sums) gather::Start(sums);
  // Horizontal step: source row i becomes output row i*fy.
#pragma omp parallel num_threads(TeamFor(uint64_t(W) * h * fy))
  {
    RowCounts rc(fy < 2 ? sums : nullptr);
#pragma omp for schedule(static) nowait
    for (int i = 0; i < h; ++i) {
      const T* s = src + (size_t)i * w;
      T* o = dst + (size_t)i * fy * W;
      if (fx < 2) {
        std::memcpy(o, s, (size_t)w * sizeof(T));
      } else {
        for (int c = 0; c + 1 < w; ++c) {
          const int64_t p0 = s[c], diff = (int64_t)s[c + 1] - p0;
          T* q = o + (size_t)c * fx;
          q[0] = (T)p0;
          if (fx == 2) q[1] = (T)(p0 + diff / 2);
          else sx.Fill<T>(p0, diff, [q](uint64_t k, T v) { q[k] = v; });
        }
        T* q = o + (size_t)(w - 1) * fx;
        for (int k = 0; k < fx; ++k) q[k] = s[w - 1];
      }
      // Without a vertical step each row is finished here.
      rc.Add(o, W);
    }
  }
  if (fy < 2) return;
  // Vertical step between consecutive written rows; each band of fy rows is
  // counted once made, while its top row is still in cache.
#pragma omp parallel num_threads(TeamFor(uint64_t(W) * h * fy))
  {
    RowCounts rc(sums);
#pragma omp for schedule(static) nowait
    for (int i = 0; i < h - 1; ++i) {
      const T* t = dst + (size_t)i * fy * W;
      const T* b = t + (size_t)fy * W;
      T* o = const_cast<T*>(t) + W;
      if constexpr (sizeof(T) == 2) {
        if (fy == 2 && rc.total && HasAvx2()) {
          // The band lies within the values of source rows i and i + 1.
          rc.rows.Bound(RowsMax16(src + (size_t)i * w, 2 * (size_t)w));
          HalfRows16Avx2(t, b, o, W, rc.rows);
          continue;
        }
      }
      if (fy == 2) {
        // Differences of 16-bit pixels fit 32 bits: twice the lanes.
        using Acc = std::conditional_t<sizeof(T) == 2, int32_t, int64_t>;
#pragma omp simd
        for (size_t c = 0; c < W; ++c) {
          const Acc tv = t[c];
          o[c] = (T)(tv + ((Acc)b[c] - tv) / 2);
        }
      } else {
        for (size_t c = 0; c < W; ++c) {
          const int64_t tv = t[c];
          sy.Fill<T>(tv, (int64_t)b[c] - tv, [o, c, W](uint64_t k, T v) { o[(k - 1) * W + c] = v; });
        }
      }
      rc.Add(t, W * (size_t)fy);
    }
    // The last source row fills the rows below it.
#pragma omp single nowait
    {
      const T* last = dst + (size_t)(h - 1) * fy * W;
      for (int k = 1; k < fy; ++k)
        std::memcpy(const_cast<T*>(last) + (size_t)k * W, last, W * sizeof(T));
      rc.Add(last, W, uint32_t(fy));
    }
  }
}

}  // namespace

bool Resample(int fx, int fy, void* src, void* dst, int w, int h, int pixelType, ValueSums* sums) {
  if (sums) sums->valid = false;
  if (!src || !dst || fx < 1 || fy < 1 || w < 1 || h < 1) return false;
  if ((int64_t)fx * w > INT_MAX || (int64_t)fy * h > INT_MAX) return false;
  if (pixelType == 2) {
    ResampleT(fx, fy, static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), w, h, sums);
    if (sums) sums->valid = true;
    return sums != nullptr;
  }
  ResampleT(fx, fy, static_cast<const uint32_t*>(src), static_cast<uint32_t*>(dst), w, h, nullptr);
  return false;
}

// ---------------------------------------------------------------- sub-pixel shift

namespace {

template <class T, class Acc>
void ShiftT(int64_t dx, int64_t dy, const uint32_t wt[4], uint32_t divisor, const T* src,
            int sw, int sh, T* dst, int dw, int dh) {
  const Acc sat = sizeof(T) == 2 ? kSaturated16 : kSaturated32;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(dw) * dh))
  for (int i = 0; i < dh; ++i) {
    const int64_t sy = dy + i;
    if (sy < 0 || sy >= sh - 1) continue;
    const T* s0 = src + (size_t)sy * sw;
    const T* s1 = s0 + sw;
    T* d = dst + (size_t)i * dw;
    // Columns j with 0 <= dx + j < sw - 1.
    int64_t j0 = -dx, j1 = sw - 1 - dx;
    if (j0 < 0) j0 = 0;
    if (j1 > dw) j1 = dw;
    for (int64_t j = j0; j < j1; ++j) {
      const size_t sx = (size_t)(dx + j);
      Acc v = (Acc)wt[0] * s0[sx] + (Acc)wt[1] * s0[sx + 1] + (Acc)wt[2] * s1[sx] +
              (Acc)wt[3] * s1[sx + 1];
      v /= divisor;
      d[j] = (T)(v > sat ? sat : v);
    }
  }
}

}  // namespace

void SubPixelShift(int dx, int dy, unsigned w00, unsigned w10, unsigned w01, unsigned w11,
                   unsigned divisor, void* src, int sw, int sh, int pixelType, void* dst,
                   int dw, int dh) {
  if (!src || !dst || divisor == 0 || sw < 2 || sh < 2 || dw < 1 || dh < 1) return;
  const uint32_t wt[4] = {w00, w10, w01, w11};
  const uint64_t wsum = (uint64_t)w00 + w10 + w01 + w11;
  if (pixelType == 2) {
    ShiftT<uint16_t, uint64_t>(dx, dy, wt, divisor, static_cast<const uint16_t*>(src), sw, sh,
                               static_cast<uint16_t*>(dst), dw, dh);
  } else if (wsum <= 0x100000000ull) {
    ShiftT<uint32_t, uint64_t>(dx, dy, wt, divisor, static_cast<const uint32_t*>(src), sw, sh,
                               static_cast<uint32_t*>(dst), dw, dh);
  } else {
    ShiftT<uint32_t, unsigned __int128>(dx, dy, wt, divisor,
                                        static_cast<const uint32_t*>(src), sw, sh,
                                        static_cast<uint32_t*>(dst), dw, dh);
  }
}

// ---------------------------------------------------------------- affine transform

namespace {

template <class T>
void TransformT(const double a[6], const T* src, int sw, int sh, T* dst, int dw, int dh) {
  const double xLimit = sw - 1, yLimit = sh - 1;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(dw) * dh))
  for (int i = 0; i < dh; ++i) {
    T* d = dst + (size_t)i * dw;
    for (int j = 0; j < dw; ++j) {
      const double X = a[0] * j + a[1] * i + a[2];
      const double Y = a[3] * j + a[4] * i + a[5];
      // Negative coordinates count as outside: truncation would fold (-1, 0)
      // onto column 0 with weights beyond 0..64. NaN fails here too.
      if (!(X >= 0.0 && X < xLimit && Y >= 0.0 && Y < yLimit)) continue;
      const int sx = (int)X, sy = (int)Y;
      const uint64_t fx = (uint64_t)((X - sx) * 64.0), fy = (uint64_t)((Y - sy) * 64.0);
      const T* s0 = src + (size_t)sy * sw + sx;
      const T* s1 = s0 + sw;
      const uint64_t v = (64 - fx) * (64 - fy) * s0[0] + fx * (64 - fy) * s0[1] +
                         (64 - fx) * fy * s1[0] + fx * fy * s1[1];
      d[j] = (T)(v >> 12);
    }
  }
}

}  // namespace

void Transform(double a0, double a1, double a2, double a3, double a4, double a5, void* src,
               int sw, int sh, int pixelType, void* dst, int dw, int dh) {
  if (!src || !dst || sw < 2 || sh < 2 || dw < 1 || dh < 1) return;
  const double a[6] = {a0, a1, a2, a3, a4, a5};
  if (pixelType == 2)
    TransformT(a, static_cast<const uint16_t*>(src), sw, sh, static_cast<uint16_t*>(dst), dw,
               dh);
  else
    TransformT(a, static_cast<const uint32_t*>(src), sw, sh, static_cast<uint32_t*>(dst), dw,
               dh);
}

// ---------------------------------------------------------------- dark and flat

namespace {

template <class T>
void DiffDarkT(const T* src, T* dst, const T* dark, int w, int h) {
  constexpr T sat = (T)~T(0);
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
  for (int i = 0; i < h; ++i) {
    const size_t o = (size_t)i * w;
    const T* s = src + o;
    const T* k = dark + o;
    T* d = dst + o;
#pragma omp simd
    for (int j = 0; j < w; ++j) {
      const T sv = s[j], kv = k[j];
      d[j] = kv > sv ? T(0) : (sv == sat ? sv : T(sv - kv));
    }
  }
}

template <class T>
double FrameMean(const T* f, int w, int h) {
  double sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum) num_threads(TeamFor(uint64_t(w) * h))
  for (int i = 0; i < h; ++i) {
    const T* s = f + (size_t)i * w;
    uint64_t rs = 0;
#pragma omp simd reduction(+ : rs)
    for (int j = 0; j < w; ++j) rs += s[j];
    sum += (double)rs;
  }
  return sum / ((double)w * h);
}

// 16-bit pixels with a mean up to 65535: the product fits 32 bits. A float
// quotient is within 0.01 of the true one, so one integer correction step
// gives the exact truncated quotient; the loop vectorises (4 lanes), which
// a 64-bit division would not. AVX2 doubles the lanes where it is there,
// AVX-512 doubles them again.
NUMWORK_CLONES("arch=x86-64-v4", "avx2", "default") void FlatRow16F(const uint16_t* __restrict s, const uint16_t* __restrict f,
                uint16_t* __restrict d, int w, uint32_t m, int32_t lim) {
  const float mf = (float)m;
#pragma omp simd
  for (int j = 0; j < w; ++j) {
    const int32_t sv = s[j], fv = f[j];
    const int32_t fd = fv + (fv == 0);
    const float qf = (float)sv * mf / (float)fd;
    int32_t q = qf < 65535.5f ? (int32_t)qf : 65535;
    const int32_t rem = (int32_t)((uint32_t)sv * m - (uint32_t)q * (uint32_t)fd);
    q += (rem >= fd) - (rem < 0);
    q = qf < 65535.5f ? (q < 65535 ? q : 65535) : 65535;
    d[j] = sv >= lim ? (uint16_t)lim : fv == 0 ? (uint16_t)sv : (uint16_t)q;
  }
}

// Means up to 2^32: the product stays below 2^48, where a double quotient
// truncates to exactly the integer quotient.
void FlatRow16D(const uint16_t* __restrict s, const uint16_t* __restrict f,
                uint16_t* __restrict d, int w, double md, int32_t lim) {
#pragma omp simd
  for (int j = 0; j < w; ++j) {
    const int32_t sv = s[j], fv = f[j];
    const double fd = (double)(fv + (fv == 0));
    double q = (double)sv * md / fd;
    q = q < 65535.0 ? q : 65535.0;
    const int32_t r = (int32_t)q;
    d[j] = sv >= lim ? (uint16_t)lim : fv == 0 ? (uint16_t)sv : (uint16_t)r;
  }
}

void Flat16(const uint16_t* src, uint16_t* dst, const uint16_t* flat, uint64_t m, int w,
            int h, int32_t lim) {
  const double md = (double)m;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
  for (int i = 0; i < h; ++i) {
    const size_t o = (size_t)i * w;
    if (m <= 65535)
      FlatRow16F(src + o, flat + o, dst + o, w, (uint32_t)m, lim);
    else
      FlatRow16D(src + o, flat + o, dst + o, w, md, lim);
  }
}

// Products below 2^53 take a correctly rounded double quotient, at most one
// above the exact one, and one correction; larger ones divide exactly.
template <class T>
void FlatWide(const T* src, T* dst, const T* flat, uint64_t m, int w, int h, uint64_t lim) {
  constexpr T sat = (T)~T(0);
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
  for (int i = 0; i < h; ++i) {
    const size_t o = (size_t)i * w;
    for (int j = 0; j < w; ++j) {
      const T sv = src[o + j], fv = flat[o + j];
      if (sv >= lim || fv == 0) {
        dst[o + j] = sv >= lim ? (T)lim : sv;
        continue;
      }
      const unsigned __int128 n = (unsigned __int128)sv * m;
      unsigned __int128 q;
      if (n < ((unsigned __int128)1 << 53)) {
        uint64_t d = (uint64_t)((double)(uint64_t)n / (double)fv);
        if ((unsigned __int128)d * fv > n) --d;
        q = d;
      } else {
        q = n / fv;
      }
      dst[o + j] = q > sat ? sat : (T)q;
    }
  }
}

}  // namespace

void DiffDark(void* src, void* dst, void* dark, int w, int h, int pixelType) {
  if (!src || !dst || !dark || w < 1 || h < 1) return;
  if (pixelType == 2)
    DiffDarkT(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst),
              static_cast<const uint16_t*>(dark), w, h);
  else
    DiffDarkT(static_cast<const uint32_t*>(src), static_cast<uint32_t*>(dst),
              static_cast<const uint32_t*>(dark), w, h);
}

void Flat(void* src, void* dst, void* flat, double* mean, int w, int h, int pixelType) {
  if (!src || !dst || !flat || !mean || w < 1 || h < 1) return;
  // Not positive, or not a number: take the flat's own mean.
  if (!(*mean > 0)) {
    *mean = pixelType == 2 ? FrameMean(static_cast<const uint16_t*>(flat), w, h)
                           : FrameMean(static_cast<const uint32_t*>(flat), w, h);
  }
  const double mr = std::trunc(*mean + 0.5);
  // Any mean this large saturates every pixel already.
  const uint64_t m = mr >= 1.8e19 ? 18000000000000000000ull : (uint64_t)mr;
  FlatAt(src, dst, flat, m, pixelType == 2 ? kSaturated16 : kSaturated32, w, h, pixelType);
}

void FlatAt(void* src, void* dst, void* flat, uint64_t level, uint32_t limit, int w, int h, int pixelType) {
  if (!src || !dst || !flat || w < 1 || h < 1) return;
  if (pixelType == 2) {
    // A limit above the 16-bit range limits no pixel.
    const int32_t lim = limit > kSaturated16 ? (int32_t)kSaturated16 + 1 : (int32_t)limit;
    if (level < 0x100000000ull)
      Flat16(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst),
             static_cast<const uint16_t*>(flat), level, w, h, lim);
    else
      FlatWide(static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst),
               static_cast<const uint16_t*>(flat), level, w, h, (uint64_t)lim);
  } else {
    FlatWide(static_cast<const uint32_t*>(src), static_cast<uint32_t*>(dst),
             static_cast<const uint32_t*>(flat), level, w, h, limit);
  }
}

// ---------------------------------------------------------------- statistics

namespace {

// Mean and sigma from the exact sums of count values and of their squares.
void FinishStatistics(uint64_t count, unsigned __int128 sum, unsigned __int128 squares,
                      double* pmean, double* psigma) {
  using u128 = unsigned __int128;
  *pmean = (double)sum / (double)count;
  long double variance;
  if (count < (uint64_t(1) << 32)) {
    // n * sum of squares - sum^2 is n^2 times the variance, exactly.
    const u128 scaled = (u128)count * squares - sum * sum;
    variance = (long double)scaled / ((long double)count * (long double)count);
  } else {
    const long double m = (long double)sum / count;
    variance = (long double)squares / count - m * m;
    if (variance < 0) variance = 0;
  }
  *psigma = (double)std::sqrt(variance);
}

// One pass: the sums of the values and of their squares are exact integers,
// so the result does not depend on how the rows are split over threads, and
// sigma takes a single rounding from them (a two-pass form rounds every
// deviation).
template <class T>
void AreaStatsT(const T* frame, int w, int x, int y, int cw, int ch, unsigned* pmin,
                unsigned* pmax, double* pmean, double* psigma) {
  using u128 = unsigned __int128;
  uint32_t mn = kSaturated32, mx = 0;
  u128 sum = 0, squares = 0;
#pragma omp parallel num_threads(TeamFor(uint64_t(cw) * uint64_t(ch)))
  {
    uint32_t tmn = kSaturated32, tmx = 0;
    u128 ts = 0, tq = 0;
#pragma omp for schedule(static) nowait
    for (int r = y; r < y + ch; ++r) {
      const T* s = frame + (size_t)r * w + x;
      uint32_t rmn = kSaturated32, rmx = 0;
      uint64_t rs = 0;
      if constexpr (sizeof(T) == 2) {
        // Squares of 16-bit values fit 32 bits, a row of them 64 bits.
        uint64_t rq = 0;
        for (int c = 0; c < cw; ++c) {
          const uint32_t v = s[c];
          rmn = v < rmn ? v : rmn;
          rmx = v > rmx ? v : rmx;
          rs += v;
          rq += uint32_t(v * v);
        }
        tq += rq;
      } else {
        // v = h 2^16 + l: v^2 = h^2 2^32 + 2 h l 2^16 + l^2, each product
        // within 32 bits and each row sum within 64, so the loop stays in
        // vector registers.
        uint64_t hh = 0, hl = 0, ll = 0;
        for (int c = 0; c < cw; ++c) {
          const uint32_t v = s[c], h = v >> 16, l = v & 0xFFFFu;
          rmn = v < rmn ? v : rmn;
          rmx = v > rmx ? v : rmx;
          rs += v;
          hh += h * h;
          hl += h * l;
          ll += l * l;
        }
        tq += ((u128)hh << 32) + ((u128)hl << 17) + ll;
      }
      tmn = rmn < tmn ? rmn : tmn;
      tmx = rmx > tmx ? rmx : tmx;
      ts += rs;
    }
#pragma omp critical
    {
      mn = tmn < mn ? tmn : mn;
      mx = tmx > mx ? tmx : mx;
      sum += ts;
      squares += tq;
    }
  }
  *pmin = mn;
  *pmax = mx;
  FinishStatistics((uint64_t)cw * (uint64_t)ch, sum, squares, pmean, psigma);
}

}  // namespace

void AddValueCounts16(const uint16_t* frame, size_t count, uint32_t* c0, uint32_t* c1) {
  // Two interleaved tables keep runs of equal values from waiting on one
  // counter.
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    ++c0[frame[i]];
    ++c1[frame[i + 1]];
  }
  if (i < count) ++c0[frame[i]];
}

void CountStatistics16(const uint32_t* counts, size_t count, unsigned* min, unsigned* max,
                       double* mean, double* sigma) {
  if (!counts || !min || !max || !mean || !sigma || count == 0) return;
  unsigned __int128 sum = 0, squares = 0;
  unsigned mn = 65535, mx = 0;
  for (uint32_t v = 0; v < 65536; ++v) {
    if (!counts[v]) continue;
    mn = v < mn ? v : mn;
    mx = v;
    sum += (uint64_t)counts[v] * v;
    squares += (unsigned __int128)((uint64_t)counts[v] * v) * v;
  }
  *min = mn;
  *max = mx;
  FinishStatistics(count, sum, squares, mean, sigma);
}

void CountValues16(const uint16_t* frame, size_t count, uint32_t* counts, unsigned* min,
                   unsigned* max, double* mean, double* sigma) {
  if (!frame || !counts || !min || !max || !mean || !sigma || count == 0) return;
  std::memset(counts, 0, 65536 * sizeof *counts);
  constexpr size_t kBlock = size_t(1) << 16;
  const int64_t blocks = (int64_t)((count + kBlock - 1) / kBlock);
#pragma omp parallel num_threads(TeamFor(count))
  {
    // Each thread keeps its tables from call to call.
    thread_local std::vector<uint32_t> c;
    c.assign(2 * 65536, 0);
#pragma omp for schedule(static) nowait
    for (int64_t k = 0; k < blocks; ++k) {
      const size_t begin = (size_t)k * kBlock;
      AddValueCounts16(frame + begin, std::min(count - begin, kBlock), c.data(), c.data() + 65536);
    }
#pragma omp critical
    for (size_t v = 0; v < 65536; ++v) counts[v] += c[v] + c[65536 + v];
  }
  CountStatistics16(counts, count, min, max, mean, sigma);
}

void StatisticsFromSums(uint64_t count, unsigned __int128 sum, unsigned __int128 squares,
                        double* mean, double* sigma) {
  if (!mean || !sigma || count == 0) return;
  FinishStatistics(count, sum, squares, mean, sigma);
}

void CalculateAreaStatistics(void* frame, int w, int h, int pixelType, int x, int y, int cw,
                             int ch, unsigned* min, unsigned* max, double* mean,
                             double* sigma) {
  if (!frame || !min || !max || !mean || !sigma || w < 1 || h < 1 || x < 0 || y < 0) return;
  if (x >= w) x = w - 1;
  if (y >= h) y = h - 1;
  if ((int64_t)x + cw > w) cw = w - x;
  if ((int64_t)y + ch > h) ch = h - y;
  if (cw < 1 || ch < 1) return;
  if (pixelType == 2)
    AreaStatsT(static_cast<const uint16_t*>(frame), w, x, y, cw, ch, min, max, mean, sigma);
  else
    AreaStatsT(static_cast<const uint32_t*>(frame), w, x, y, cw, ch, min, max, mean, sigma);
}

}  // namespace numwork
