// FITS headers and data units read from a file descriptor, without the GUI.
#include "fits/fitsdata.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "numwork/frame.h"
#include "numwork/team.h"

namespace qimg {

namespace {

bool ReadAll(int fd, void* buffer, uint64_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t chunk = n - done > (1u << 30) ? (1u << 30) : n - done;
    const ssize_t r = read(fd, p + done, chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += uint64_t(r);
  }
  return true;
}

bool PReadAll(int fd, void* buffer, uint64_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, p + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += uint64_t(r);
  }
  return true;
}

inline uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

template <class T>
inline T Clamp(double v, double max) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= max) return T(max);
  return T(v);
}

template <class T>
inline T ClampInt(int64_t v, int64_t max) {
  return T(v < 0 ? 0 : v > max ? max : v);
}

// Integer samples with BSCALE 1 add an integer offset; one beyond ±2⁴⁰ gives
// the same clamped pixels as the offset itself and keeps the sum in range.
inline bool IntegerOffset(double bscale, double bzero, int64_t* offset) {
  if (bscale != 1.0 || bzero != std::floor(bzero)) return false;
  *offset = int64_t(std::clamp(bzero, -1099511627776.0, 1099511627776.0));
  return true;
}

// The finite range of float samples: per block, then over the blocks.
struct TRange {
  float mn = 0, mx = 0;
  bool any = false;
  void Add(const TRange& o) {
    if (!o.any) return;
    if (!any || o.mn < mn) mn = o.mn;
    if (!any || o.mx > mx) mx = o.mx;
    any = true;
  }
};

// A float's bits are finite unless its exponent is all ones.
inline bool FiniteBits(uint32_t u) { return (u & 0x7F800000u) != 0x7F800000u; }

// Big- or little-endian float samples into host floats in place of the
// pixels (out may be raw), and their finite range. Without branches, so
// the loops are vectorised; the range of finite floats does not depend on
// the order they are met in.
TRange DecodeFloats(const uint8_t* raw, uint32_t* out, uint64_t n, bool bigEndian) {
  float mn = std::numeric_limits<float>::infinity(), mx = -mn;
  uint32_t finite = 0;
  const auto scan = [&](uint32_t u, uint64_t i) {
    out[i] = u;
    float f;
    std::memcpy(&f, &u, 4);
    const bool ok = FiniteBits(u);
    mn = ok && f < mn ? f : mn;
    mx = ok && f > mx ? f : mx;
    finite |= ok;
  };
  if (bigEndian)
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t u;
      std::memcpy(&u, raw + 4 * i, 4);
      scan(Swap32(u), i);
    }
  else
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t u;
      std::memcpy(&u, raw + 4 * i, 4);
      scan(u, i);
    }
  if (!finite) return TRange{};
  return TRange{mn, mx, true};
}

// Host floats (as the pixels' bits) rescaled in place so that the range maps
// onto 0 … 4294967295; the non-finite samples and a range of one value give 0.
void RescaleFloats(uint32_t* data, uint64_t n, const TRange& r) {
  const double span = double(r.mx) - double(r.mn);
  const double wide = (r.any && span > 0) ? 4294967295.0 / span : 0;
  const float factor = float(wide);
  const float mn = r.mn;
  if (wide == 0) {
    std::memset(data, 0, n * 4);
    return;
  }
  if (std::isfinite(factor)) {
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t u = data[i];
      float f;
      std::memcpy(&f, &u, 4);
      // Non-finite samples compute on 0 and give 0.
      const bool ok = FiniteBits(u);
      const float s = ((ok ? f : mn) - mn) * factor + 0.5f;
      const uint32_t v = s >= 4294967295.0f ? 4294967295u : uint32_t(s);
      data[i] = ok ? v : 0;
    }
    return;
  }
  // A range so narrow that the factor is past a float's range: in doubles.
  for (uint64_t i = 0; i < n; ++i) {
    float f;
    std::memcpy(&f, data + i, 4);
    if (!std::isfinite(f)) {
      data[i] = 0;
      continue;
    }
    const double s = (double(f) - double(mn)) * wide + 0.5;
    data[i] = s >= 4294967295.0 ? 4294967295u : uint32_t(s);
  }
}

// The decode with eight samples a step where the processor has AVX2: the
// same words and, as the finite range does not depend on the order the
// samples are met in, the same range.
__attribute__((target("avx2"))) TRange DecodeFloatsAvx2(const uint8_t* raw, uint32_t* out, uint64_t n,
                                                        bool bigEndian) {
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                        5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i expo = _mm256_set1_epi32(0x7F800000);
  const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity()), ninf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  __m256 vmn = inf, vmx = ninf;
  __m256i finite = _mm256_setzero_si256();
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 4 * i));
    if (bigEndian) u = _mm256_shuffle_epi8(u, swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), u);
    const __m256i bad = _mm256_cmpeq_epi32(_mm256_and_si256(u, expo), expo);
    const __m256 f = _mm256_castsi256_ps(u), badf = _mm256_castsi256_ps(bad);
    vmn = _mm256_min_ps(vmn, _mm256_blendv_ps(f, inf, badf));
    vmx = _mm256_max_ps(vmx, _mm256_blendv_ps(f, ninf, badf));
    finite = _mm256_or_si256(finite, _mm256_andnot_si256(bad, expo));
  }
  alignas(32) float lo[8], hi[8];
  _mm256_store_ps(lo, vmn);
  _mm256_store_ps(hi, vmx);
  TRange r;
  if (!_mm256_testz_si256(finite, finite)) {
    r = TRange{lo[0], hi[0], true};
    for (int k = 1; k < 8; ++k) {
      r.mn = lo[k] < r.mn ? lo[k] : r.mn;
      r.mx = hi[k] > r.mx ? hi[k] : r.mx;
    }
  }
  if (i < n) r.Add(DecodeFloats(raw + 4 * i, out + i, n - i, bigEndian));
  return r;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

TRange DecodeFloatsFast(const uint8_t* raw, uint32_t* out, uint64_t n, bool bigEndian) {
  return HasAvx2() ? DecodeFloatsAvx2(raw, out, n, bigEndian) : DecodeFloats(raw, out, n, bigEndian);
}

// One thread's share of the pixels' statistics while they are rescaled: u64
// sums hold a plane of fewer than 2³¹ pixels, a square split into its upper
// and lower words.
struct TRescaleSums {
  uint32_t mn = 4294967295u, mx = 0;
  uint64_t sum = 0, squaresHigh = 0, squaresLow = 0;
  uint32_t bins[4][512] = {};
};

// The finite-factor rescale of one sample, as RescaleFloats makes it.
inline uint32_t RescaleOne(uint32_t u, float mn, float factor) {
  float f;
  std::memcpy(&f, &u, 4);
  const bool ok = FiniteBits(u);
  const float s = ((ok ? f : mn) - mn) * factor + 0.5f;
  const uint32_t v = s >= 4294967295.0f ? 4294967295u : uint32_t(s);
  return ok ? v : 0;
}

inline void SumOne(uint32_t v, TRescaleSums* t) {
  t->mn = v < t->mn ? v : t->mn;
  t->mx = v > t->mx ? v : t->mx;
  t->sum += v;
  const uint64_t q = uint64_t(v) * v;
  t->squaresHigh += q >> 32;
  t->squaresLow += q & 0xFFFFFFFFu;
}

void RescaleSumsScalar(uint32_t* data, uint64_t n, float mn, float factor, TRescaleSums* t) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = RescaleOne(data[i], mn, factor);
    data[i] = v;
    SumOne(v, t);
  }
}

// Eight samples a step: float to unsigned as two signed halves (exact, as
// s − 2³¹ is), the saturation and the non-finite samples by masks.
__attribute__((target("avx2"))) void RescaleSumsAvx2(uint32_t* data, uint64_t n, float mn, float factor,
                                                     TRescaleSums* t) {
  const __m256 vmn = _mm256_set1_ps(mn), vf = _mm256_set1_ps(factor), half = _mm256_set1_ps(0.5f);
  const __m256 two31 = _mm256_set1_ps(2147483648.0f), two32 = _mm256_set1_ps(4294967295.0f);
  const __m256i expo = _mm256_set1_epi32(0x7F800000), sign = _mm256_set1_epi32(int32_t(0x80000000u));
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFFll);
  __m256i vmin = _mm256_set1_epi32(-1), vmax = _mm256_setzero_si256();
  __m256i sum = _mm256_setzero_si256(), high = sum, lowSum = sum;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i bad = _mm256_cmpeq_epi32(_mm256_and_si256(u, expo), expo);
    const __m256 x = _mm256_blendv_ps(_mm256_castsi256_ps(u), vmn, _mm256_castsi256_ps(bad));
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, vmn), vf), half);
    const __m256 big = _mm256_cmp_ps(s, two31, _CMP_GE_OQ), sat = _mm256_cmp_ps(s, two32, _CMP_GE_OQ);
    const __m256i whole = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_sub_ps(s, _mm256_and_ps(big, two31))),
                                           _mm256_and_si256(_mm256_castps_si256(big), sign));
    const __m256i v = _mm256_andnot_si256(bad, _mm256_or_si256(whole, _mm256_castps_si256(sat)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), v);
    vmin = _mm256_min_epu32(vmin, v);
    vmax = _mm256_max_epu32(vmax, v);
    const __m256i odd = _mm256_srli_epi64(v, 32);
    sum = _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_and_si256(v, low), odd));
    const __m256i qe = _mm256_mul_epu32(v, v), qo = _mm256_mul_epu32(odd, odd);
    high = _mm256_add_epi64(high, _mm256_add_epi64(_mm256_srli_epi64(qe, 32), _mm256_srli_epi64(qo, 32)));
    lowSum = _mm256_add_epi64(lowSum, _mm256_add_epi64(_mm256_and_si256(qe, low), _mm256_and_si256(qo, low)));
  }
  alignas(32) uint32_t a[8], b[8];
  alignas(32) uint64_t c[4], d[4], e[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), vmin);
  _mm256_store_si256(reinterpret_cast<__m256i*>(b), vmax);
  _mm256_store_si256(reinterpret_cast<__m256i*>(c), sum);
  _mm256_store_si256(reinterpret_cast<__m256i*>(d), high);
  _mm256_store_si256(reinterpret_cast<__m256i*>(e), lowSum);
  for (int k = 0; k < 8; ++k) {
    t->mn = a[k] < t->mn ? a[k] : t->mn;
    t->mx = b[k] > t->mx ? b[k] : t->mx;
  }
  for (int k = 0; k < 4; ++k) {
    t->sum += c[k];
    t->squaresHigh += d[k];
    t->squaresLow += e[k];
  }
  RescaleSumsScalar(data + i, n - i, mn, factor, t);
}

// Rescaled, summed and binned by the top nine bits in runs small enough that
// the binning reads them back from the first-level cache.
void RescaleSums(uint32_t* data, uint64_t n, float mn, float factor, TRescaleSums* t) {
  constexpr uint64_t kRun = 4096;
  const bool avx2 = HasAvx2();
  for (uint64_t first = 0; first < n; first += kRun) {
    const uint64_t count = std::min(kRun, n - first);
    uint32_t* p = data + first;
    if (avx2)
      RescaleSumsAvx2(p, count, mn, factor, t);
    else
      RescaleSumsScalar(p, count, mn, factor, t);
    // The next run is asked for while this one is binned from the cache.
    const uint32_t* next = first + kRun < n ? p + kRun : p;
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
      if (i % 16 == 0) __builtin_prefetch(next + i, 1);
      ++t->bins[0][p[i] >> 23];
      ++t->bins[1][p[i + 1] >> 23];
      ++t->bins[2][p[i + 2] >> 23];
      ++t->bins[3][p[i + 3] >> 23];
    }
    for (; i < count; ++i) ++t->bins[0][p[i] >> 23];
  }
}

// Float samples of a regular file: blocks read and decoded by the threads as
// they come free, each with its range, then rescaled in place; with sums the
// rescaled pixels' statistics in the same pass (integer sums: the same
// whichever thread took which block).
bool ReadFloatBlocks(int fd, uint32_t* out, uint64_t n, uint64_t base, bool bigEndian, TPixelSums32* sums) {
  constexpr uint64_t kBlock = uint64_t(1) << 17;  // samples
  const int64_t blocks = int64_t((n + kBlock - 1) / kBlock);
  std::vector<TRange> ranges(static_cast<size_t>(blocks));
  std::atomic<bool> ok{true};
#pragma omp parallel for schedule(dynamic) num_threads(numwork::TeamFor(n))
  for (int64_t k = 0; k < blocks; ++k) {
    if (!ok.load(std::memory_order_relaxed)) continue;
    const uint64_t first = uint64_t(k) * kBlock, count = std::min(kBlock, n - first);
    uint32_t* p = out + first;
    if (!PReadAll(fd, p, count * 4, base + first * 4)) {
      ok.store(false, std::memory_order_relaxed);
      continue;
    }
    ranges[size_t(k)] = DecodeFloatsFast(reinterpret_cast<const uint8_t*>(p), p, count, bigEndian);
  }
  if (!ok.load()) return false;
  TRange all;
  for (const TRange& r : ranges) all.Add(r);
  if (sums) *sums = TPixelSums32{};
  const double span = double(all.mx) - double(all.mn);
  const double wide = (all.any && span > 0) ? 4294967295.0 / span : 0;
  const float factor = float(wide);
  if (!sums || n >= (uint64_t(1) << 31) || wide == 0 || !std::isfinite(factor)) {
#pragma omp parallel for schedule(static) num_threads(numwork::TeamFor(n))
    for (int64_t k = 0; k < blocks; ++k) {
      const uint64_t first = uint64_t(k) * kBlock;
      RescaleFloats(out + first, std::min(kBlock, n - first), all);
    }
    if (sums && wide == 0) {
      // Every pixel 0: in bin 0 whatever the shift.
      sums->valid = true;
      sums->bins[0] = uint32_t(n);
    }
    return true;
  }
  TRescaleSums total;
#pragma omp parallel num_threads(numwork::TeamFor(n))
  {
    TRescaleSums t;
    bool used = false;
#pragma omp for schedule(static) nowait
    for (int64_t k = 0; k < blocks; ++k) {
      const uint64_t first = uint64_t(k) * kBlock;
      RescaleSums(out + first, std::min(kBlock, n - first), all.mn, factor, &t);
      used = true;
    }
    if (used) {
#pragma omp critical
      {
        total.mn = std::min(total.mn, t.mn);
        total.mx = std::max(total.mx, t.mx);
        total.sum += t.sum;
        total.squaresHigh += t.squaresHigh;
        total.squaresLow += t.squaresLow;
        for (int b = 0; b < 512; ++b) total.bins[0][b] += t.bins[0][b] + t.bins[1][b] + t.bins[2][b] + t.bins[3][b];
      }
    }
  }
  sums->valid = true;
  sums->min = total.mn;
  sums->max = total.mx;
  sums->sum = total.sum;
  sums->squares = ((unsigned __int128)total.squaresHigh << 32) + total.squaresLow;
  sums->shift = 23;
  std::memcpy(sums->bins, total.bins[0], sizeof sums->bins);
  return true;
}

}  // namespace

BOOLEAN DecodeMatrix(const uint8_t* raw, void* buffer, uint64_t bufferSize, int32_t width,
                     int32_t depth, uint32_t bytes, double bscale, double bzero, BOOLEAN floatData,
                     BOOLEAN bigEndian) {
  if (width < 1 || depth < 1 || (bytes != 1 && bytes != 2 && bytes != 4)) return FALSE;
  if (floatData && bytes != 4) return FALSE;
  const uint64_t n = uint64_t(width) * uint64_t(depth);
  const uint32_t pixelBytes = bytes == 1 ? 2 : bytes;
  if (bufferSize != n * pixelBytes || !std::isfinite(bscale) || bscale == 0 || !std::isfinite(bzero))
    return FALSE;
  if (floatData) {
    auto* out = static_cast<uint32_t*>(buffer);
    RescaleFloats(out, n, DecodeFloatsFast(raw, out, n, bigEndian));
    return TRUE;
  }
  int64_t offset = 0;
  const bool integer = IntegerOffset(bscale, bzero, &offset);
  if (bytes == 1) {
    auto* out = static_cast<uint16_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i) {
      const int64_t r = int8_t(raw[i]);
      out[i] = integer ? ClampInt<uint16_t>(r + offset, 65535)
                       : Clamp<uint16_t>(double(r) * bscale + bzero, 65535.0);
    }
    return TRUE;
  }
  if (bytes == 2) {
    auto* out = static_cast<uint16_t*>(buffer);
    const auto* in = reinterpret_cast<const uint16_t*>(raw);
    if (integer && offset == 32768 && bigEndian) {
      // The usual unsigned 16-bit file: one vectorised pass of swap and sign
      // flip, in place or not, split across threads.
      const int64_t m = int64_t(n);
#pragma omp parallel for simd schedule(static) num_threads(numwork::TeamFor(uint64_t(m)))
      for (int64_t i = 0; i < m; ++i) {
        uint16_t u;
        std::memcpy(&u, in + i, 2);
        out[i] = uint16_t(__builtin_bswap16(u) ^ 0x8000u);
      }
      return TRUE;
    }
    for (uint64_t i = 0; i < n; ++i) {
      uint16_t u;
      std::memcpy(&u, in + i, 2);
      if (bigEndian) u = Swap16(u);
      const int64_t r = int16_t(u);
      out[i] = integer ? ClampInt<uint16_t>(r + offset, 65535)
                       : Clamp<uint16_t>(double(r) * bscale + bzero, 65535.0);
    }
    return TRUE;
  }
  auto* out = static_cast<uint32_t*>(buffer);
  const auto* in = reinterpret_cast<const uint32_t*>(raw);
  if (integer && offset == 2147483648LL && bigEndian) {
    const int64_t m = int64_t(n);
#pragma omp parallel for simd schedule(static) num_threads(numwork::TeamFor(uint64_t(m)))
    for (int64_t i = 0; i < m; ++i) {
      uint32_t u;
      std::memcpy(&u, in + i, 4);
      out[i] = Swap32(u) ^ 0x80000000u;
    }
    return TRUE;
  }
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t u;
    std::memcpy(&u, in + i, 4);
    if (bigEndian) u = Swap32(u);
    const int64_t r = int32_t(u);
    out[i] = integer ? ClampInt<uint32_t>(r + offset, 4294967295LL)
                     : Clamp<uint32_t>(double(r) * bscale + bzero, 4294967295.0);
  }
  return TRUE;
}

BOOLEAN ReadMatrix(int fd, void* buffer, uint64_t bufferSize, int32_t width, int32_t depth,
                   uint32_t bytes, double bscale, double bzero, BOOLEAN floatData, BOOLEAN bigEndian,
                   uint32_t* counts16, TPixelSums32* sums32) {
  if (sums32) sums32->valid = false;
  if (width < 1 || depth < 1 || (bytes != 1 && bytes != 2 && bytes != 4) || !buffer) return FALSE;
  if (floatData && bytes != 4) return FALSE;
  if (!std::isfinite(bscale) || bscale == 0 || !std::isfinite(bzero)) return FALSE;
  const uint64_t n = uint64_t(width) * uint64_t(depth);
  if (bufferSize != n * (bytes == 1 ? 2 : bytes)) return FALSE;
  const uint64_t rawSize = n * bytes;
  if (bytes == 4) counts16 = nullptr;
  auto countAll = [&] {
    unsigned mn, mx;
    double mean, sigma;
    numwork::CountValues16(static_cast<const uint16_t*>(buffer), n, counts16, &mn, &mx, &mean, &sigma);
    return TRUE;
  };
  if (bytes == 1) {
    std::vector<uint8_t> raw(rawSize);
    if (!ReadAll(fd, raw.data(), rawSize) ||
        !DecodeMatrix(raw.data(), buffer, bufferSize, width, depth, bytes, bscale, bzero, floatData, bigEndian))
      return FALSE;
    return counts16 ? countAll() : TRUE;
  }
  // The samples are as wide as the pixels: decoded in place. From a regular
  // file, blocks small enough to stay in cache are read, decoded and counted
  // at once, the blocks handed out to threads as they come free. A mapping of
  // the file would save the kernel's copy, but a file truncated by another
  // process under the map would kill us with SIGBUS.
  const off_t base = lseek(fd, 0, SEEK_CUR);
  struct stat st{};
  const bool regular = base >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && floatData) {
    return ReadFloatBlocks(fd, static_cast<uint32_t*>(buffer), n, uint64_t(base), bigEndian, sums32) &&
           lseek(fd, base + off_t(rawSize), SEEK_SET) >= 0;
  }
  if (regular) {
    constexpr uint64_t kBlock = uint64_t(1) << 19;
    const int64_t blocks = int64_t((rawSize + kBlock - 1) / kBlock);
    std::atomic<bool> ok{true};
    if (counts16) std::memset(counts16, 0, 65536 * sizeof *counts16);
#pragma omp parallel num_threads(numwork::TeamFor(n))
    {
      // Each thread counts into its own pair of tables, kept from call to
      // call and cleared only once it has a block: a thread that comes too
      // late for work costs nothing.
      thread_local std::vector<uint32_t> c;
      bool counted = false;
#pragma omp for schedule(dynamic) nowait
      for (int64_t k = 0; k < blocks; ++k) {
        if (!ok.load(std::memory_order_relaxed)) continue;
        const uint64_t offset = uint64_t(k) * kBlock;
        const uint64_t len = rawSize - offset < kBlock ? rawSize - offset : kBlock;
        uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
        if (!PReadAll(fd, p, len, uint64_t(base) + offset) ||
            !DecodeMatrix(p, p, len, int32_t(len / bytes), 1, bytes, bscale, bzero, FALSE, bigEndian)) {
          ok.store(false, std::memory_order_relaxed);
        } else if (counts16) {
          if (!counted) c.assign(2 * 65536, 0);
          counted = true;
          numwork::AddValueCounts16(reinterpret_cast<const uint16_t*>(p), len / 2, c.data(), c.data() + 65536);
        }
      }
      // Integer sums: the same counts whichever thread took which block.
      if (counted) {
#pragma omp critical
        for (size_t v = 0; v < 65536; ++v) counts16[v] += c[v] + c[65536 + v];
      }
    }
    return ok.load() && lseek(fd, base + off_t(rawSize), SEEK_SET) >= 0;
  }
  if (!ReadAll(fd, buffer, rawSize) ||
      !DecodeMatrix(static_cast<const uint8_t*>(buffer), buffer, bufferSize, width, depth, bytes, bscale,
                    bzero, floatData, bigEndian))
    return FALSE;
  return counts16 ? countAll() : TRUE;
}

BOOLEAN ReadFITSHeader(int fd, vlist::CList* header, BOOLEAN extension, TFITSLayout* layout, TFITSStatus* status) {
  *layout = TFITSLayout{};
  auto fail = [&](TFITSError e) {
    status->error = e;
    return FALSE;
  };
  header->DisposeList();
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (!extension) {
    char first[10];
    const bool ok = ReadAll(fd, first, 10) && std::memcmp(first, "SIMPLE  = ", 10) == 0;
    if (start >= 0) lseek(fd, start, SEEK_SET);
    if (!ok) return fail(TFITSError::NotFITS);
  }
  char block[FITSBlockSize];
  BOOLEAN end = FALSE;
  uint64_t headerBytes = 0;
  while (!end) {
    if (!ReadAll(fd, block, FITSBlockSize)) return fail(TFITSError::NoHeaderEnd);
    headerBytes += FITSBlockSize;
    if (!LoadFITSHead(block, header, &end, status->rawKeyword)) return fail(TFITSError::UnreadableCard);
  }
  TFITSStructure& s = layout->s;
  if (!ScanFITSStructure(header, &s)) return fail(TFITSError::NoHeaderEnd);
  if (!extension && !s.simple) return fail(TFITSError::NotSimple);
  if (s.bitpix != 16 && s.bitpix != 32 && s.bitpix != -32) return fail(TFITSError::UnsupportedBits);
  if (s.naxis1 < 1 || s.naxis2 < 1) return fail(TFITSError::BadDimensions);
  layout->color = s.naxis == 3 && s.naxis3 == 3;
  if (s.naxis != 2 && !layout->color) return fail(TFITSError::UnsupportedAxes);
  if (s.bscale == 0) return fail(TFITSError::BscaleZero);
  layout->bytes = s.bitpix == 16 ? 2 : 4;
  layout->isFloat = s.bitpix == -32;
  layout->planeBytes = uint64_t(s.naxis1) * uint64_t(s.naxis2) * layout->bytes;
  if (layout->planeBytes > 0xFFFFFFFFull) return fail(TFITSError::TooLarge);
  // The data unit must be there before anything is allocated.
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t need = uint64_t(start < 0 ? 0 : start) + headerBytes + layout->planeBytes * layout->Planes();
    if (uint64_t(st.st_size) < need) return fail(TFITSError::FileTooShort);
  }
  status->converted = layout->isFloat;
  return TRUE;
}

uint64_t FITSImageMemory(const TFITSLayout& layout, uint64_t headerBlocks) {
  // A colour image keeps its luminance beside the three planes.
  return layout.planeBytes * (layout.color ? 4 : 1) + headerBlocks * sizeof(CFITSHeadListElem);
}

BOOLEAN ListFITSParts(int fd, vlist::CList* primary, std::vector<TFITSPart>* parts, TFITSStatus* status) {
  parts->clear();
  auto fail = [&](TFITSError e) {
    status->error = e;
    return FALSE;
  };
  primary->DisposeList();
  char block[FITSBlockSize];
  BOOLEAN end = FALSE;
  while (!end) {
    if (!ReadAll(fd, block, FITSBlockSize)) return fail(TFITSError::NoHeaderEnd);
    if (!LoadFITSHead(block, primary, &end, status->rawKeyword)) return fail(TFITSError::UnreadableCard);
  }
  TFITSStructure s;
  if (!ScanFITSStructure(primary, &s)) return fail(TFITSError::NoHeaderEnd);
  if (!s.simple) return fail(TFITSError::NotSimple);
  if (!s.extend) return fail(TFITSError::NoExtend);
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail(TFITSError::ReadFailed);
  const uint64_t size = uint64_t(st.st_size);
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return fail(TFITSError::ReadFailed);
  uint64_t at = uint64_t(pos);
  vlist::CList header;
  while (at < size) {
    if (lseek(fd, off_t(at), SEEK_SET) < 0) return fail(TFITSError::ReadFailed);
    TFITSPart part;
    part.offset = at;
    if (!ReadFITSHeader(fd, &header, TRUE, &part.layout, status)) {
      header.DisposeList();
      return FALSE;
    }
    status->converted = status->converted || part.layout.isFloat;
    const uint64_t data = part.layout.planeBytes * part.layout.Planes();
    part.headerBlocks = header.count;
    at = part.offset + part.headerBlocks * FITSBlockSize +
         (data + FITSBlockSize - 1) / FITSBlockSize * FITSBlockSize;
    parts->push_back(part);
  }
  header.DisposeList();
  return TRUE;
}

}  // namespace qimg
