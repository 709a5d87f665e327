#include "gather.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "numwork/team.h"
#include "clones.h"

namespace numwork::gather {

namespace {

constexpr size_t kRun = 1024;  // values whose bins wait in a buffer on the stack

// The range and exact sums of one run, and its bins at a given shift.
struct RunStats {
  uint32_t min, max;
  uint64_t sum, squares;
};

RunStats Run16Plain(const uint16_t* v, size_t n, uint32_t shift, uint16_t* idx) {
  uint32_t mn = 65535, mx = 0;
  uint64_t s = 0, q = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = v[i];
    mn = x < mn ? x : mn;
    mx = x > mx ? x : mx;
    s += x;
    q += uint64_t(x) * x;
    idx[i] = uint16_t(x >> shift);
  }
  return {mn, mx, s, q};
}

// 16 values a step: with w = v - 32768 as a signed 16-bit value, pairs of
// w and of w * w are summed by one multiply-add each (w * w + w' * w' is
// at most 2^31, exact as unsigned), then
// sum v = sum w + 32768 n and sum v^2 = sum w^2 + 65536 sum v - 2^30 n.
// 16 bins into the eight tables.
inline __attribute__((always_inline)) void Count16(const uint16_t* q16, uint32_t* c) {
  for (size_t k = 0; k < 16; k += 4) {
    uint64_t q;
    std::memcpy(&q, q16 + k, 8);
    ++c[(k & 4) * 512 + uint16_t(q)];
    ++c[((k & 4) + 1) * 512 + uint16_t(q >> 16)];
    ++c[((k & 4) + 2) * 512 + uint16_t(q >> 32)];
    ++c[((k & 4) + 3) * 512 + (q >> 48)];
  }
}

// The bins of the run before (prev, prevN of them, into the kTables tables c)
// are counted in the same steps: the counting waits on the store unit, the
// sums on the vector units.
__attribute__((target("avx2"))) RunStats Run16Avx2(const uint16_t* v, size_t n, uint32_t shift,
                                                    uint16_t* idx, const uint16_t* prev, size_t prevN,
                                                    uint32_t* c) {
  const __m256i bias = _mm256_set1_epi16(int16_t(0x8000)), ones = _mm256_set1_epi16(1),
                zero = _mm256_setzero_si256();
  const __m128i sh = _mm_cvtsi32_si128(int(shift));
  __m256i vmin = _mm256_set1_epi16(-1), vmax = zero, sw = zero, sq = zero;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    vmin = _mm256_min_epu16(vmin, x);
    vmax = _mm256_max_epu16(vmax, x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + i), _mm256_srl_epi16(x, sh));
    const __m256i w = _mm256_xor_si256(x, bias);
    // Pair sums of w within +-65536: 64 steps of them stay in 32 bits.
    sw = _mm256_add_epi32(sw, _mm256_madd_epi16(w, ones));
    const __m256i ww = _mm256_madd_epi16(w, w);
    sq = _mm256_add_epi64(sq, _mm256_add_epi64(_mm256_unpacklo_epi32(ww, zero), _mm256_unpackhi_epi32(ww, zero)));
    if (i + 16 <= prevN) Count16(prev + i, c);
  }
  for (size_t k = i < prevN ? i : prevN; k < prevN; ++k) ++c[prev[k]];
  alignas(32) int32_t s32[8];
  alignas(32) uint64_t q64[4];
  alignas(32) uint16_t lo[16], hi[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(s32), sw);
  _mm256_store_si256(reinterpret_cast<__m256i*>(q64), sq);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lo), vmin);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi), vmax);
  int64_t wsum = 0;
  for (int32_t x : s32) wsum += x;
  const uint64_t sum = uint64_t(wsum + int64_t(32768) * int64_t(i));
  const uint64_t squares = q64[0] + q64[1] + q64[2] + q64[3] + 65536 * sum - (uint64_t(1) << 30) * i;
  RunStats r{65535, 0, sum, squares};
  for (int k = 0; k < 16 && i > 0; ++k) {
    r.min = lo[k] < r.min ? lo[k] : r.min;
    r.max = hi[k] > r.max ? hi[k] : r.max;
  }
  if (i < n) {
    const RunStats t = Run16Plain(v + i, n - i, shift, idx + i);
    r.min = t.min < r.min ? t.min : r.min;
    r.max = t.max > r.max ? t.max : r.max;
    r.sum += t.sum;
    r.squares += t.squares;
  }
  return r;
}

// Values below 2^19: squares below 2^38, a run of them far within 64 bits.
NUMWORK_CLONES("avx2", "default")
RunStats Run32(const uint32_t* p, size_t len, uint32_t shift, uint16_t* idx) {
  uint32_t mn = kSaturated32, mx = 0;
  uint64_t s = 0, q = 0;
#pragma omp simd reduction(min : mn) reduction(max : mx) reduction(+ : s, q)
  for (size_t i = 0; i < len; ++i) {
    const uint32_t x = p[i];
    mn = x < mn ? x : mn;
    mx = x > mx ? x : mx;
    s += x;
    q += uint64_t(x) * x;
    idx[i] = uint16_t(x >> shift);
  }
  return {mn, mx, s, q};
}

// The same for sums below 2^19 of binned pixels, 16 a step; the bins of a
// step come in another order, which the counts do not see.
__attribute__((target("avx2"))) RunStats Run32Avx2(const uint32_t* p, size_t n, uint32_t shift, uint16_t* idx,
                                                    const uint16_t* prev, size_t prevN, uint32_t* c) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i sh = _mm_cvtsi32_si128(int(shift));
  __m256i vmin = _mm256_set1_epi32(-1), vmax = zero, s64 = zero, q64 = zero;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 8));
    vmin = _mm256_min_epu32(vmin, _mm256_min_epu32(a, b));
    vmax = _mm256_max_epu32(vmax, _mm256_max_epu32(a, b));
    const __m256i ab = _mm256_add_epi32(a, b);  // below 2^20
    s64 = _mm256_add_epi64(s64, _mm256_add_epi64(_mm256_unpacklo_epi32(ab, zero), _mm256_unpackhi_epi32(ab, zero)));
    const __m256i qa = _mm256_add_epi64(_mm256_mul_epu32(a, a), _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(a, 32)));
    const __m256i qb = _mm256_add_epi64(_mm256_mul_epu32(b, b), _mm256_mul_epu32(_mm256_srli_epi64(b, 32), _mm256_srli_epi64(b, 32)));
    q64 = _mm256_add_epi64(q64, _mm256_add_epi64(qa, qb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + i),
                        _mm256_packus_epi32(_mm256_srl_epi32(a, sh), _mm256_srl_epi32(b, sh)));
    if (i + 16 <= prevN) Count16(prev + i, c);
  }
  for (size_t k = i < prevN ? i : prevN; k < prevN; ++k) ++c[prev[k]];
  alignas(32) uint32_t lo[8], hi[8];
  alignas(32) uint64_t s4[4], q4[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lo), vmin);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi), vmax);
  _mm256_store_si256(reinterpret_cast<__m256i*>(s4), s64);
  _mm256_store_si256(reinterpret_cast<__m256i*>(q4), q64);
  RunStats r{kSaturated32, 0, s4[0] + s4[1] + s4[2] + s4[3], q4[0] + q4[1] + q4[2] + q4[3]};
  for (int k = 0; k < 8 && i > 0; ++k) {
    r.min = lo[k] < r.min ? lo[k] : r.min;
    r.max = hi[k] > r.max ? hi[k] : r.max;
  }
  for (; i < n; ++i) {
    const uint32_t x = p[i];
    r.min = x < r.min ? x : r.min;
    r.max = x > r.max ? x : r.max;
    r.sum += x;
    r.squares += uint64_t(x) * x;
    idx[i] = uint16_t(x >> shift);
  }
  return r;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

uint32_t ShiftFor(uint32_t max) {
  uint32_t bits = 0;
  for (uint32_t m = max; m; m >>= 1) ++bits;
  return (bits < 12 ? 12 : bits) - 9;
}

void Start(ValueSums* total) {
  *total = ValueSums{};
}

Rows::Rows() {
  static thread_local uint32_t tables[kTables * 512];
  t_ = tables;
  std::memset(t_, 0, sizeof tables);
}

// Bins of a smaller shift fold into the larger one's: (v >> s) >> d is
// v >> (s + d). In place, from the low bins up: bin b >> d is never above b.
void Rows::Widen(uint32_t shift) {
  const uint32_t d = shift - shift_;
  for (size_t t = 0; t < kTables; ++t) {
    uint32_t* c = t_ + t * 512;
    for (uint32_t b = 1; b < 512; ++b) {
      const uint32_t n = c[b];
      c[b] = 0;
      c[b >> d] += n;
    }
  }
  shift_ = shift;
}

void Rows::Count(const uint16_t* idx, size_t n) {
  uint32_t* const c = t_;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, idx + i, 8);
    std::memcpy(&b, idx + i + 4, 8);
    ++c[uint16_t(a)];
    ++c[512 + uint16_t(a >> 16)];
    ++c[1024 + uint16_t(a >> 32)];
    ++c[1536 + (a >> 48)];
    ++c[2048 + uint16_t(b)];
    ++c[2560 + uint16_t(b >> 16)];
    ++c[3072 + uint16_t(b >> 32)];
    ++c[3584 + (b >> 48)];
  }
  for (; i < n; ++i) ++c[idx[i]];
}

void Rows::Add(const uint16_t* v, size_t n) {
  // A run's bins are counted while the next run is summed.
  alignas(32) uint16_t idx[2][kRun];
  size_t pending = 0;
  int at2 = 0;
  const bool avx2 = HasAvx2();
  for (size_t at = 0; at < n; at += kRun, at2 ^= 1) {
    const size_t len = std::min(kRun, n - at);
    uint16_t* const mine = idx[at2];
    const uint16_t* const before = idx[at2 ^ 1];
    RunStats r;
    if (avx2) {
      r = Run16Avx2(v + at, len, shift_, mine, before, pending, t_);
    } else {
      Count(before, pending);
      r = Run16Plain(v + at, len, shift_, mine);
    }
    min_ = r.min < min_ ? r.min : min_;
    max_ = r.max > max_ ? r.max : max_;
    sum_ += r.sum;
    squares_ += r.squares;
    // A larger maximum than any before: the bins so far widen, and this
    // run's are taken again at the new shift.
    const uint32_t shift = ShiftFor(max_);
    if (shift > shift_) {
      Widen(shift);
      for (size_t i = 0; i < len; ++i) mine[i] = uint16_t(v[at + i] >> shift);
    }
    pending = len;
  }
  Count(idx[at2 ^ 1], pending);
  used_ = used_ || n > 0;
}

void Rows::Add(const uint32_t* v, size_t n) {
  alignas(32) uint16_t idx[2][kRun];
  size_t pending = 0;
  int at2 = 0;
  const bool avx2 = HasAvx2();
  for (size_t at = 0; at < n; at += kRun, at2 ^= 1) {
    const size_t len = std::min(kRun, n - at);
    const uint32_t* p = v + at;
    uint16_t* const mine = idx[at2];
    const uint16_t* const before = idx[at2 ^ 1];
    RunStats r;
    if (avx2) {
      r = Run32Avx2(p, len, shift_, mine, before, pending, t_);
    } else {
      Count(before, pending);
      r = Run32(p, len, shift_, mine);
    }
    min_ = r.min < min_ ? r.min : min_;
    max_ = r.max > max_ ? r.max : max_;
    sum_ += r.sum;
    squares_ += r.squares;
    if (ShiftFor(max_) > shift_) {
      Widen(ShiftFor(max_));
      for (size_t i = 0; i < len; ++i) mine[i] = uint16_t(p[i] >> shift_);
    }
    pending = len;
  }
  Count(idx[at2 ^ 1], pending);
  used_ = used_ || n > 0;
}

void Rows::Bound(uint32_t max) {
  const uint32_t shift = ShiftFor(max);
  if (shift > shift_) Widen(shift);
}

void Rows::AddStats(uint32_t min, uint32_t max, unsigned __int128 sum, unsigned __int128 squares) {
  min_ = min < min_ ? min : min_;
  max_ = max > max_ ? max : max_;
  sum_ += sum;
  squares_ += squares;
  used_ = true;
  if (ShiftFor(max_) > shift_) Widen(ShiftFor(max_));
}

void Rows::AddTo(ValueSums* total) const {
  if (!used_) return;
  uint32_t bins[512];
  for (size_t b = 0; b < 512; ++b) {
    uint32_t n = 0;
    for (size_t t = 0; t < kTables; ++t) n += t_[t * 512 + b];
    bins[b] = n;
  }
#pragma omp critical(numwork_gather)
  {
    const uint32_t mx = max_ > total->max ? max_ : total->max;
    // A bound may have widened this share's bins past what its own values
    // ask; the whole result's maximum asks at least as much.
    uint32_t shift = ShiftFor(mx);
    shift = shift_ > shift ? shift_ : shift;
    shift = total->shift > shift ? total->shift : shift;
    // Both sides folded to that shift.
    if (shift != total->shift) {
      const uint32_t d = shift - total->shift;
      for (uint32_t b = 1; b < 512; ++b) {
        const uint32_t n = total->bins[b];
        total->bins[b] = 0;
        total->bins[b >> d] += n;
      }
    }
    const uint32_t d = shift - shift_;
    for (uint32_t b = 0; b < 512; ++b) total->bins[b >> d] += bins[b];
    total->shift = shift;
    total->min = min_ < total->min ? min_ : total->min;
    total->max = mx;
    total->sum += sum_;
    total->squares += squares_;
  }
}

}  // namespace numwork::gather

namespace numwork {

void GatherValues16(const uint16_t* frame, size_t count, ValueSums* sums) {
  if (!sums) return;
  gather::Start(sums);
  if (!frame || count == 0) return;
  constexpr size_t kBlock = size_t(1) << 16;
  const int64_t blocks = int64_t((count + kBlock - 1) / kBlock);
#pragma omp parallel num_threads(TeamFor(count))
  {
    gather::Rows rows;
#pragma omp for schedule(static) nowait
    for (int64_t k = 0; k < blocks; ++k) {
      const size_t begin = size_t(k) * kBlock;
      rows.Add(frame + begin, std::min(count - begin, kBlock));
    }
    rows.AddTo(sums);
  }
  sums->valid = true;
}

}  // namespace numwork
