#include "numwork/detect.h"
#include "numwork/team.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "numwork/nnet.h"

namespace numwork {

namespace {

constexpr int kMaxSide = 2 * kMaxStarHalfSize + 1;
constexpr int kMaxCells = kMaxSide * kMaxSide;
static_assert(kMaxCells <= 65535, "cell indices are 16-bit");

inline bool MaskBit(const unsigned* mask, size_t i) { return (mask[i >> 5] >> (i & 31)) & 1u; }
inline void SetMaskBit(unsigned* mask, size_t i) { mask[i >> 5] |= 1u << (i & 31); }

// The parallel detector reads the mask while one thread adds stars to it.
inline bool AtomicMaskBit(unsigned* mask, size_t i) {
  return (std::atomic_ref<unsigned>(mask[i >> 5]).load(std::memory_order_relaxed) >> (i & 31)) & 1u;
}
inline void AtomicSetMaskBit(unsigned* mask, size_t i) {
  std::atomic_ref<unsigned>(mask[i >> 5]).fetch_or(1u << (i & 31), std::memory_order_relaxed);
}
inline void ClearMaskBit(unsigned* mask, size_t i) { mask[i >> 5] &= ~(1u << (i & 31)); }
bool TakenSerial(void* mask, size_t i) { return MaskBit(static_cast<unsigned*>(mask), i); }
// Bits are only ever added, so a bit seen while measuring is still set when
// the star would be committed.
bool TakenShared(void* mask, size_t i) { return AtomicMaskBit(static_cast<unsigned*>(mask), i); }

template <class T>
using SqSumOf = std::conditional_t<sizeof(T) == 2, uint64_t, unsigned __int128>;

// The columns of the windows of one row of candidates (rows y - r .. y + r):
// each column's pixels side by side (frame row yy in slot yy % side, so
// the next row of candidates, two rows down, overwrites the two rows it
// leaves with the two it takes), their exact sums and sums of squares, and
// bounds on their extremes: no pixel is above max or below min. Neighbouring
// candidates share all but two columns and the next row of candidates all
// but two rows of each column, so a row of columns costs two pixels a
// column. Sliding only widens the bounds; a column read whole gets its
// exact extremes back.
template <class T>
struct Columns {
  using Sq = SqSumOf<T>;
  std::vector<uint64_t> sum;
  std::vector<Sq> sq;
  std::vector<uint32_t> max, min;
  std::vector<T> pixels;
  // A column's slots, padded for whole vectors of 16-bit pixels.
  int y = -1, r = -1, side = 0, stride = 0, base = 0;
  // The last window's sums, for the next candidate of its row.
  int lastX = -1, lastY = -1;
  uint64_t lastSum = 0;
  Sq lastSq = 0;

  void Size(int columns, int rr) {
    side = 2 * rr + 1;
    stride = sizeof(T) == 2 ? (side + 7) & ~7 : side;
    sum.resize((size_t)columns);
    sq.resize((size_t)columns);
    max.resize((size_t)columns);
    min.resize((size_t)columns);
    pixels.assign((size_t)columns * stride, 0);
  }

  // Columns x0 .. x0 + columns - 1 from scratch.
  void Fill(const T* f, int w, int x0, int columns, int rr, int row) {
    if (r != rr || sum.size() != (size_t)columns) Size(columns, rr);
    for (int c = 0; c < columns; ++c) {
      sum[(size_t)c] = 0;
      sq[(size_t)c] = 0;
      max[(size_t)c] = 0;
      min[(size_t)c] = 0xFFFFFFFFu;
    }
    for (int yy = row - rr; yy <= row + rr; ++yy) {
      const T* p = f + (size_t)yy * w + x0;
      T* col = pixels.data() + yy % side;
      for (int c = 0; c < columns; ++c, col += stride) {
        const uint64_t v = p[c];
        *col = (T)v;
        sum[(size_t)c] += v;
        sq[(size_t)c] += (Sq)(v * v);
        max[(size_t)c] = (uint32_t)v > max[(size_t)c] ? (uint32_t)v : max[(size_t)c];
        min[(size_t)c] = (uint32_t)v < min[(size_t)c] ? (uint32_t)v : min[(size_t)c];
      }
    }
    y = row;
    r = rr;
    base = x0;
    lastY = -1;
  }

  // All w columns for the candidates of `row`, slid from the row of
  // candidates two rows up where that was the last.
  void Start(const T* f, int w, int rr, int row) {
    if (!(y == row - 2 && r == rr && base == 0 && sum.size() == (size_t)w)) {
      Fill(f, w, 0, w, rr, row);
      return;
    }
    // The sums from the frame's rows (contiguous, so the loop is vectorised),
    // then the two new rows into their slots.
    const T* in0 = f + (size_t)(row + rr - 1) * w;
    const T* in1 = in0 + w;
    const T* out0 = f + (size_t)(row - rr - 2) * w;
    const T* out1 = out0 + w;
    uint64_t* s = sum.data();
    Sq* q = sq.data();
    uint32_t* hi = max.data();
    uint32_t* lo = min.data();
    for (int c = 0; c < w; ++c) {
      const uint64_t a = in0[c], b = in1[c], d = out0[c], e = out1[c];
      s[c] = s[c] + a + b - d - e;
      q[c] = q[c] + (Sq)(a * a) + (Sq)(b * b) - (Sq)(d * d) - (Sq)(e * e);
      const uint32_t m = (uint32_t)(a > b ? a : b), n = (uint32_t)(a < b ? a : b);
      hi[c] = m > hi[c] ? m : hi[c];
      lo[c] = n < lo[c] ? n : lo[c];
    }
    T* c0 = pixels.data() + (row + rr - 1) % side;
    T* c1 = pixels.data() + (row + rr) % side;
    for (int c = 0; c < w; ++c, c0 += stride, c1 += stride) {
      *c0 = in0[c];
      *c1 = in1[c];
    }
    y = row;
    lastY = -1;
  }
};

// The extremes of a column and the slots of its pixels outside
// [below, above] (bit q for slot q), 16-bit pixels eight at a time. The
// slots past the column's side are left out.
template <class T>
struct ColumnScan {
  static constexpr bool kFast = false;
  struct Result {
    uint32_t max, min;
    uint64_t outside;
  };
  static Result Run(const T*, int, uint32_t, int64_t) { return {0, 0, 0}; }
};

#if defined(__SSE2__)
template <>
struct ColumnScan<uint16_t> {
  static constexpr bool kFast = true;
  struct Result {
    uint32_t max, min;
    uint64_t outside;
  };
  // side <= 64; the column holds whole vectors of eight.
  static Result Run(const uint16_t* p, int side, uint32_t below, int64_t above) {
    // Unsigned order through signed compares: values biased by 0x8000.
    const __m128i bias = _mm_set1_epi16((short)0x8000);
    // v < below: below 0 is nothing; v > above: above -1 is everything,
    // 65535 or more nothing.
    const bool none = above >= 65535;
    const bool all = above < 0;
    const __m128i lo = _mm_set1_epi16((short)((below > 65535 ? 65535 : below) ^ 0x8000));
    const __m128i hi = _mm_set1_epi16((short)((uint32_t)(none || all ? 0 : above) ^ 0x8000));
    __m128i mx = _mm_set1_epi16((short)0x8000), mn = _mm_set1_epi16(0x7FFF);
    uint64_t outside = 0;
    const int vectors = (side + 7) / 8;
    for (int k = 0; k < vectors; ++k) {
      __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * k)), bias);
      const int valid = side - 8 * k;
      if (valid < 8) {
        // Lanes past the side: no extreme, never outside.
        const __m128i lane = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
        const __m128i keep = _mm_cmplt_epi16(lane, _mm_set1_epi16((short)valid));
        mx = _mm_max_epi16(mx, _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, bias)));
        mn = _mm_min_epi16(mn, _mm_or_si128(_mm_and_si128(keep, v),
                                            _mm_andnot_si128(keep, _mm_set1_epi16(0x7FFF))));
        __m128i out = _mm_cmplt_epi16(v, lo);
        if (all) out = _mm_set1_epi16(-1);
        else if (!none) out = _mm_or_si128(out, _mm_cmpgt_epi16(v, hi));
        out = _mm_and_si128(out, keep);
        outside |= (uint64_t)ByteBits(out) << (8 * k);
        continue;
      }
      mx = _mm_max_epi16(mx, v);
      mn = _mm_min_epi16(mn, v);
      __m128i out = _mm_cmplt_epi16(v, lo);
      if (all) out = _mm_set1_epi16(-1);
      else if (!none) out = _mm_or_si128(out, _mm_cmpgt_epi16(v, hi));
      outside |= (uint64_t)ByteBits(out) << (8 * k);
    }
    return {Horizontal(mx, true), Horizontal(mn, false), outside};
  }

 private:
  // One bit a 16-bit lane of a compare's result.
  static uint32_t ByteBits(__m128i lanes) {
    return (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(lanes, _mm_setzero_si128()));
  }
  static uint32_t Horizontal(__m128i v, bool largest) {
    const auto pick = [largest](__m128i a, __m128i b) {
      return largest ? _mm_max_epi16(a, b) : _mm_min_epi16(a, b);
    };
    v = pick(v, _mm_srli_si128(v, 8));
    v = pick(v, _mm_srli_si128(v, 4));
    v = pick(v, _mm_srli_si128(v, 2));
    return (uint32_t)(uint16_t)(_mm_cvtsi128_si32(v) ^ 0x8000);
  }
};
#endif

// The measurement of one candidate, its window's columns in cols. On
// success the region cells are listed in scan order in cells[0 .. *ncells).
//
// Only the columns that may hold a pixel outside the clip limits are read
// for the clipped statistics (their outliers come off the raw sums), and
// only those that may hold a pixel above the threshold are read for the
// star's pixels: a window of background costs its columns' sums, not its
// pixels. With taken (a pixel's mask bit) a star whose first pixel is
// already taken is not measured: it could not be added.
template <class T>
bool Measure(int x, int y, int r, double k, int n, const T* f, int w, int h, TStarRegion* res,
             uint8_t* region, uint16_t* cells, int* ncells, Columns<T>& cols,
             bool (*taken)(void*, size_t) = nullptr, void* takenCtx = nullptr) {
  // Margin rule: the window and a one-pixel ring around it lie in the frame.
  if (r < kMinStarHalfSize || r > kMaxStarHalfSize || x <= r || y <= r ||
      (int64_t)x + r >= (int64_t)w - 1 || (int64_t)y + r >= (int64_t)h - 1)
    return false;
  const int need = n < 1 ? 1 : n;
  if (need > 8) return false;  // no pixel can have more than 8 bright neighbours
  constexpr uint32_t sat = sizeof(T) == 2 ? 65535u : 4294967295u;
  const int side = 2 * r + 1;
  const int cellsN = side * side;
  const T* win = f + (size_t)(y - r) * w + (x - r);
  const size_t c0 = (size_t)(x - r - cols.base);
  const uint64_t* csumOf = cols.sum.data() + c0;
  const SqSumOf<T>* csqOf = cols.sq.data() + c0;
  uint32_t* cmax = cols.max.data() + c0;
  uint32_t* cmin = cols.min.data() + c0;
  const int stride = cols.stride;
  const T* colPixels = cols.pixels.data() + c0 * stride;
  // Window row j of a column sits in slot (j + top) % side.
  const int top = (y - r) % side;

  // Raw statistics, summed exactly (squares of 16-bit pixels fit 64 bits).
  using SqSum = SqSumOf<T>;
  uint64_t sum = 0;
  SqSum sumSq = 0;
  if (cols.lastX == x - 2 && cols.lastY == y) {
    // The candidate two columns to the left: two columns in, two out.
    sum = cols.lastSum + csumOf[side - 2] + csumOf[side - 1] - csumOf[-2] - csumOf[-1];
    sumSq = cols.lastSq + csqOf[side - 2] + csqOf[side - 1] - csqOf[-2] - csqOf[-1];
  } else {
    for (int i = 0; i < side; ++i) {
      sum += csumOf[i];
      sumSq += csqOf[i];
    }
  }
  cols.lastX = x;
  cols.lastY = y;
  cols.lastSum = sum;
  cols.lastSq = sumSq;
  // sigma = sqrt(n*sum(v^2) - sum(v)^2) / n with the difference taken in
  // integers: mean square minus squared mean in doubles loses the noise of
  // a 32-bit frame that sits high in its range.
  const auto spread = [](uint64_t n, uint64_t s, SqSum sq) {
    const unsigned __int128 d = (unsigned __int128)n * sq - (unsigned __int128)s * s;
    return std::sqrt((double)d) / (double)n;
  };
  const double m1 = (double)sum / cellsN;
  const double s1 = spread((uint64_t)cellsN, sum, sumSq);
  // Clip limits saturate at the pixel type's largest value.
  const double hiD = m1 + 3.0 * s1;
  const uint32_t hi = hiD >= (double)sat ? sat : (uint32_t)hiD;
  const uint32_t lo = 3.0 * s1 < m1 ? (uint32_t)(m1 - 3.0 * s1) : 0u;

  // Reads column i of the window whole: its exact extremes replace the
  // bounds, and fn sees each pixel outside [below, above] with its slot,
  // in slot order.
  const auto readColumn = [&](int i, uint32_t below, int64_t above, auto fn) {
    const T* p = colPixels + (size_t)i * stride;
    if (ColumnScan<T>::kFast && side <= 64) {
      const auto scan = ColumnScan<T>::Run(p, side, below, above);
      cmax[i] = scan.max;
      cmin[i] = scan.min;
      for (uint64_t m = scan.outside; m; m &= m - 1) {
        const int q = __builtin_ctzll(m);
        fn((uint32_t)p[q], q);
      }
      return;
    }
    uint32_t mx = 0, mn = 0xFFFFFFFFu;
    for (int q = 0; q < side; ++q) {
      const uint32_t v = p[q];
      mx = v > mx ? v : mx;
      mn = v < mn ? v : mn;
      if (v < below || (int64_t)v > above) fn(v, q);
    }
    cmax[i] = mx;
    cmin[i] = mn;
  };

  // The clipped sums: the outliers of the columns that may hold any come
  // off the raw sums. vmax bounds the window's largest value.
  uint64_t csum = sum;
  SqSum csumSq = sumSq;
  uint32_t count = (uint32_t)cellsN;
  uint32_t vmax = 0;
  for (int i = 0; i < side; ++i) {
    if (cmin[i] < lo || cmax[i] > hi)
      readColumn(i, lo, hi, [&](uint32_t v, int) {
        csum -= v;
        csumSq -= (SqSum)((uint64_t)v * v);
        --count;
      });
    vmax = cmax[i] > vmax ? cmax[i] : vmax;
  }
  if (count == 0) return false;
  const double m2 = (double)csum / count;
  const double s2 = spread(count, csum, csumSq);
  const double td = k * s2 + m2 + 0.5;
  if (std::isnan(td)) return false;
  // Threshold saturates too; a value no pixel can exceed finds nothing.
  int64_t t;
  if (td >= (double)sat)
    t = sat;
  else if (td <= -1.0)
    t = -1;
  else
    t = (int64_t)td;
  if ((int64_t)vmax <= t) return false;

  // The bright pixels of the window, column by column, put in scan order by
  // their rows.
  uint16_t rowOf[kMaxCells], colOf[kMaxCells];
  uint16_t perRow[kMaxSide + 1] = {};
  int nb = 0;
  for (int i = 0; i < side; ++i) {
    if ((int64_t)cmax[i] <= t) continue;
    readColumn(i, 0, t, [&](uint32_t, int q) {
      int j = q - top;
      if (j < 0) j += side;
      rowOf[nb] = (uint16_t)j;
      colOf[nb] = (uint16_t)i;
      ++perRow[j + 1];
      ++nb;
    });
  }
  if (nb == 0) return false;
  for (int j = 0; j < side; ++j) perRow[j + 1] = (uint16_t)(perRow[j + 1] + perRow[j]);
  uint16_t bright[kMaxCells];
  for (int q = 0; q < nb; ++q) bright[perRow[rowOf[q]]++] = (uint16_t)(rowOf[q] * side + colOf[q]);

  // A bright pixel with enough bright neighbours (the ring around the
  // window included) is marked.
  const auto marked = [&](int c) {
    const T* p = win + (ptrdiff_t)(c / side) * w + c % side;
    if ((int64_t)*p <= t) return false;
    const int around = ((int64_t)p[-w - 1] > t) + ((int64_t)p[-w] > t) + ((int64_t)p[-w + 1] > t) +
                       ((int64_t)p[-1] > t) + ((int64_t)p[1] > t) + ((int64_t)p[w - 1] > t) +
                       ((int64_t)p[w] > t) + ((int64_t)p[w + 1] > t);
    return around >= need;
  };
  int firstAt = 0;
  while (firstAt < nb && !marked(bright[firstAt])) ++firstAt;
  if (firstAt == nb) return false;
  const int first = bright[firstAt];
  // The fill starts at the first marked cell: on the border it fails at once.
  {
    const int fi = first % side, fj = first / side;
    if (fi == 0 || fj == 0 || fi == side - 1 || fj == side - 1) return false;
  }
  // A star whose first pixel is already taken would be dropped.
  if (taken && taken(takenCtx, (size_t)(y - r + first / side) * w + (x - r + first % side)))
    return false;

  // 4-connected fill from the first marked cell; touching the border means
  // the star is not wholly inside the window. Cells: 0 not yet seen, 1 in
  // the star, 3 seen and not marked.
  std::memset(region, 0, (size_t)cellsN);
  uint16_t stack[kMaxCells];
  int sp = 0;
  stack[sp++] = (uint16_t)first;
  region[first] = 1;
  while (sp > 0) {
    const int c = stack[--sp];
    const int ci = c % side, cj = c / side;
    if (ci == 0 || cj == 0 || ci == side - 1 || cj == side - 1) return false;
    const int nbs[4] = {c - 1, c + 1, c - side, c + side};
    for (int q = 0; q < 4; ++q) {
      const int d = nbs[q];
      if (region[d]) continue;
      if (marked(d)) {
        region[d] = 1;
        stack[sp++] = (uint16_t)d;
      } else {
        region[d] = 3;
      }
    }
  }

  // The background is every cell not marked.
  uint32_t nm = 0;
  uint64_t markedSum = 0;
  for (int q = firstAt; q < nb; ++q) {
    const int c = bright[q];
    if (region[c] == 1 || (region[c] == 0 && marked(c))) {
      ++nm;
      markedSum += win[(size_t)(c / side) * w + c % side];
    }
  }
  const uint32_t bgCount = (uint32_t)cellsN - nm;
  if (bgCount == 0) return false;
  const double bg = (double)(sum - markedSum) / bgCount;
  double flux = 0, sx = 0, sy = 0;
  uint32_t peak = 0;
  int nc = 0;
  for (int q = firstAt; q < nb; ++q) {
    const int c = bright[q];
    if (region[c] != 1) continue;
    const int i = c % side, j = c / side;
    const uint32_t v = win[(size_t)j * w + i];
    const double d = (double)v - bg;
    flux += d;
    sx += d * (i - r);
    sy += d * (j - r);
    peak = v > peak ? v : peak;
    if (cells) cells[nc] = (uint16_t)c;
    ++nc;
  }
  // No light above the background: there is no centroid to give.
  if (!(flux > 0)) return false;
  for (int c = 0; c < cellsN; ++c) region[c] = region[c] == 1;
  res->xc = x + sx / flux;
  res->yc = y + sy / flux;
  res->flux = flux;
  res->peak = peak;
  if (ncells) *ncells = nc;
  return true;
}

struct Found {
  int x, y;
  TStarRegion s;
  uint32_t cellBegin, cellCount;
};

// Adds a measured star unless any of its pixels is already a star.
template <bool Atomic>
bool Commit(int x, int y, int r, const TStarRegion& s, const uint16_t* cells, int nc, int w,
            unsigned* mask, void* ctx, TStarCallback cb) {
  const int side = 2 * r + 1;
  const size_t origin = (size_t)(y - r) * w + (x - r);
  for (int q = 0; q < nc; ++q) {
    const int c = cells[q];
    const size_t i = origin + (size_t)(c / side) * w + c % side;
    if (Atomic ? AtomicMaskBit(mask, i) : MaskBit(mask, i)) return false;
  }
  for (int q = 0; q < nc; ++q) {
    const int c = cells[q];
    const size_t i = origin + (size_t)(c / side) * w + c % side;
    if (Atomic)
      AtomicSetMaskBit(mask, i);
    else
      SetMaskBit(mask, i);
  }
  if (cb) cb(ctx, (int)(s.xc + 0.5), (int)(s.yc + 0.5), s.xc, s.yc, s.flux, s.peak);
  return true;
}

bool DetectorArgs(int r, void* frame, int w, int h, unsigned* mask) {
  return frame && mask && w > 0 && h > 0 && r >= kMinStarHalfSize && r <= kMaxStarHalfSize;
}

// Candidate rows y = r + 2q, q < rows; candidate columns x = r + 2p while
// x < w - r - 1.
int CandidateRows(int r, int h) { return h - r - 1 >= r ? (h - 2 * r - 1) / 2 + 1 : 0; }

template <class T>
void FindSerial(int r, double k, int n, unsigned minValue, const T* f, int w, int h,
                unsigned* mask, void* ctx, TStarCallback cb) {
  const int rows = CandidateRows(r, h);
  uint8_t region[kMaxCells];
  uint16_t cells[kMaxCells];
  Columns<T> cols;
  for (int q = 0; q < rows; ++q) {
    const int y = r + 2 * q;
    cols.Start(f, w, r, y);
    for (int x = r; x < w - r - 1; x += 2) {
      const size_t idx = (size_t)y * w + x;
      if (MaskBit(mask, idx) || f[idx] < minValue) continue;
      TStarRegion s;
      int nc = 0;
      if (!Measure(x, y, r, k, n, f, w, h, &s, region, cells, &nc, cols, TakenSerial, mask))
        continue;
      Commit<false>(x, y, r, s, cells, nc, w, mask, ctx, cb);
    }
  }
}

// The candidates are measured in parallel, in chunks of candidate rows
// handed out as threads become free (star density varies across a frame).
// Finished chunks are committed strictly in scan order under the shared lock
// by whichever thread completes the next one, so the stars, their order and
// the mask are exactly those of the serial scan whatever the team or the
// timing, and only a few chunks' results are held at a time. A candidate
// covered by a star committed meanwhile is skipped as the serial scan would.
template <class T>
void FindParallel(int r, double k, int n, unsigned minValue, const T* f, int w, int h,
                  unsigned* mask, void* ctx, TStarCallback cb) {
  const int rows = CandidateRows(r, h);
  if (rows <= 0) return;
  constexpr int kChunkRows = 8;
  const int chunks = (rows + kChunkRows - 1) / kChunkRows;
  struct Chunk {
    std::vector<Found> found;
    std::vector<uint16_t> cells;
    bool done = false;
  };
  std::vector<Chunk> results((size_t)chunks);
  int nextCommit = 0;
#pragma omp parallel num_threads(TeamFor(uint64_t(w) * h))
  {
    uint8_t region[kMaxCells];
    uint16_t cells[kMaxCells];
    Columns<T> cols;
#pragma omp for schedule(dynamic, 1)
    for (int ch = 0; ch < chunks; ++ch) {
      Chunk& out = results[(size_t)ch];
      const int q1 = std::min(rows, (ch + 1) * kChunkRows);
      for (int q = ch * kChunkRows; q < q1; ++q) {
        const int y = r + 2 * q;
        cols.Start(f, w, r, y);
        for (int x = r; x < w - r - 1; x += 2) {
          const size_t idx = (size_t)y * w + x;
          if (f[idx] < minValue || AtomicMaskBit(mask, idx)) continue;
          Found fd;
          int nc = 0;
          if (!Measure(x, y, r, k, n, f, w, h, &fd.s, region, cells, &nc, cols, TakenShared,
                       mask))
            continue;
          fd.x = x;
          fd.y = y;
          fd.cellBegin = (uint32_t)out.cells.size();
          fd.cellCount = (uint32_t)nc;
          out.cells.insert(out.cells.end(), cells, cells + nc);
          out.found.push_back(fd);
        }
      }
#pragma omp critical
      {
        out.done = true;
        while (nextCommit < chunks && results[(size_t)nextCommit].done) {
          Chunk& c = results[(size_t)nextCommit];
          for (const Found& fd : c.found) {
            if (AtomicMaskBit(mask, (size_t)fd.y * w + fd.x)) continue;
            Commit<true>(fd.x, fd.y, r, fd.s, c.cells.data() + fd.cellBegin, (int)fd.cellCount, w,
                         mask, ctx, cb);
          }
          std::vector<Found>().swap(c.found);
          std::vector<uint16_t>().swap(c.cells);
          ++nextCommit;
        }
      }
    }
  }
}

template <class T>
void SubFrameT(const T* f, int w, int x, int y, int r, float* out) {
  const int side = 2 * r + 1;
  const T* win = f + (size_t)(y - r) * w + (x - r);
  uint32_t mn = 0xFFFFFFFFu, mx = 0;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      const uint32_t v = win[(size_t)j * w + i];
      mn = v < mn ? v : mn;
      mx = v > mx ? v : mx;
    }
  if (mx == mn) {
    // No range: not a number, so never a hit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int c = 0; c < side * side; ++c) out[c] = nan;
    return;
  }
  const float scale = 2.0f / (float)(mx - mn);
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i)
      out[j * side + i] = (float)(uint32_t)(win[(size_t)j * w + i] - mn) * scale - 1.0f;
}

template <class T>
void GroupHits(const T* f, int w, int h, int r, unsigned* hit, unsigned* mask, void* ctx,
               TStarCallback cb) {
  std::vector<size_t> stack, group;
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      const size_t start = (size_t)y * w + x;
      if (!MaskBit(hit, start)) continue;
      double sv = 0, sx = 0, sy = 0;
      uint32_t peak = 0;
      ClearMaskBit(hit, start);
      stack.assign(1, start);
      group.clear();
      while (!stack.empty()) {
        const size_t p = stack.back();
        stack.pop_back();
        SetMaskBit(mask, p);
        group.push_back(p);
        const int px = (int)(p % (size_t)w), py = (int)(p / (size_t)w);
        const uint32_t v = f[p];
        sv += v;
        sx += (double)v * px;
        sy += (double)v * py;
        peak = v > peak ? v : peak;
        if (px > 0 && MaskBit(hit, p - 1)) { ClearMaskBit(hit, p - 1); stack.push_back(p - 1); }
        if (px + 1 < w && MaskBit(hit, p + 1)) { ClearMaskBit(hit, p + 1); stack.push_back(p + 1); }
        if (py > 0 && MaskBit(hit, p - w)) { ClearMaskBit(hit, p - w); stack.push_back(p - w); }
        if (py + 1 < h && MaskBit(hit, p + w)) { ClearMaskBit(hit, p + w); stack.push_back(p + w); }
      }
      // A group of black pixels has no centroid: no star, and no star pixels.
      if (!(sv > 0)) {
        for (const size_t p : group) ClearMaskBit(mask, p);
        continue;
      }
      const double xc = sx / sv, yc = sy / sv;
      if (cb) cb(ctx, (int)(xc + 0.5), (int)(yc + 0.5), xc, yc, sv, peak);
    }
}

}  // namespace

namespace {

template <class T>
bool MeasureOne(int x, int y, int r, double k, int n, const T* f, int w, int h,
                TStarRegion* result, unsigned char* region) {
  // The margin rule first: the columns are read only inside the frame.
  if (r < kMinStarHalfSize || r > kMaxStarHalfSize || x <= r || y <= r ||
      (int64_t)x + r >= (int64_t)w - 1 || (int64_t)y + r >= (int64_t)h - 1)
    return false;
  Columns<T> cols;
  cols.Fill(f, w, x - r, 2 * r + 1, r, y);
  return Measure(x, y, r, k, n, f, w, h, result, region, nullptr, nullptr, cols);
}

}  // namespace

bool MeasureStarRegion(int x, int y, int r, double k, int n, const void* frame, int w, int h,
                       int pixelType, TStarRegion* result, unsigned char* region) {
  if (!frame || !result || !region) return false;
  if (pixelType == 2)
    return MeasureOne(x, y, r, k, n, static_cast<const uint16_t*>(frame), w, h, result, region);
  return MeasureOne(x, y, r, k, n, static_cast<const uint32_t*>(frame), w, h, result, region);
}

void FindStars(int r, double k, int n, unsigned minValue, void* frame, int w, int h,
               int pixelType, unsigned* mask, void* ctx, TStarCallback callback) {
  if (!DetectorArgs(r, frame, w, h, mask)) return;
  if (pixelType == 2)
    FindParallel(r, k, n, minValue, static_cast<const uint16_t*>(frame), w, h, mask, ctx,
                 callback);
  else
    FindParallel(r, k, n, minValue, static_cast<const uint32_t*>(frame), w, h, mask, ctx,
                 callback);
}

void FindStars1C(int r, double k, int n, unsigned minValue, void* frame, int w, int h,
                 int pixelType, unsigned* mask, void* ctx, TStarCallback callback) {
  if (!DetectorArgs(r, frame, w, h, mask)) return;
  if (pixelType == 2)
    FindSerial(r, k, n, minValue, static_cast<const uint16_t*>(frame), w, h, mask, ctx,
               callback);
  else
    FindSerial(r, k, n, minValue, static_cast<const uint32_t*>(frame), w, h, mask, ctx,
               callback);
}

void SubFrameToVector(void* frame, int w, int h, unsigned pixelType, int x, int y, int r,
                      float* out) {
  if (!frame || !out || r < 0 || x - r < 0 || y - r < 0 || (int64_t)x + r >= w ||
      (int64_t)y + r >= h)
    return;
  if (pixelType == 2)
    SubFrameT(static_cast<const uint16_t*>(frame), w, x, y, r, out);
  else
    SubFrameT(static_cast<const uint32_t*>(frame), w, x, y, r, out);
}

void FindStarsNN(nnet::CNetwork* net, int r, float threshold, void* frame, int w, int h,
                 int pixelType, unsigned* mask, void* ctx, TStarCallback callback) {
  if (!mask || w < 1 || h < 1) return;
  const size_t words = ((size_t)w * h + 31) / 32;
  std::memset(mask, 0, words * 4);
  // The input vector's byte size must fit Alloc's unsigned size.
  if (!net || !frame || r < 0 || r > 16383) return;
  const int nIn = (2 * r + 1) * (2 * r + 1);
  auto* vec = static_cast<float*>(net->Alloc((unsigned)nIn * 4u));
  if (!vec) return;
  auto* hit = new (std::nothrow) unsigned[words]();
  if (!hit) {
    net->Free(vec);
    return;
  }
  bool usable = true;
  for (int y = r; usable && y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      SubFrameToVector(frame, w, h, (unsigned)pixelType, x, y, r, vec);
      float out = 0;
      // A refused size is refused for every pixel.
      if (!net->Infer(nIn, vec, 1, &out)) {
        usable = false;
        break;
      }
      if (out >= threshold) SetMaskBit(hit, (size_t)y * w + x);
    }
  if (usable) {
    if (pixelType == 2)
      GroupHits(static_cast<const uint16_t*>(frame), w, h, r, hit, mask, ctx, callback);
    else
      GroupHits(static_cast<const uint32_t*>(frame), w, h, r, hit, mask, ctx, callback);
  }
  delete[] hit;
  net->Free(vec);
}

}  // namespace numwork
