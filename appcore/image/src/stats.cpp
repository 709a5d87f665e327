// Statistics, histogram, stretch presets and the display lookup table.
#include <cmath>
#include <cstring>
#include <vector>

#include "shell/tavo.h"
#include "numwork/frame.h"
#include "numwork/team.h"
#include "image/pixels.h"
#include "runlib/Storage.h"

namespace qimg {

// Indexed by the absolute curve number minus 1, so curves 3 and -3 both use 15.
const float CurveBases[6] = {1.5f, 3.0f, 15.0f, 100.0f, 10000.0f, 10000000.0f};

void CPixels::CalculateAreaStatistics(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* min,
                                      uint32_t* max, double* mean, double* sigma) {
  // The pixels may be swapped out, so SwapIn comes before any look at Data, here and in the
  // methods below.
  SwapIn();
  if (!HasPixels()) {
    *min = *max = 0;
    *mean = *sigma = 0;
    return;
  }
  unsigned mn = 0, mx = 0;
  numwork::CalculateAreaStatistics(Data, Width, Depth, int(BytesPerPixel), x, y, w, h, &mn, &mx, mean, sigma);
  *min = mn;
  *max = mx;
}

void CPixels::CalculateStatistics() {
  CalculateAreaStatistics(0, 0, Width, Depth, &Minimum, &Maximum, &Mean, &Sigma);
}

void CPixels::CalculateBitsRange() {
  // A negative Mean marks statistics that have not been computed. Pixels are unsigned, so a
  // computed mean is never below 0.
  if (Mean < 0) CalculateStatistics();
  uint32_t bits = 0;
  // Counts the significant bits of the maximum: 5000 needs 13, while 4095 and anything smaller
  // give the floor of 12.
  for (uint32_t m = Maximum; m; m >>= 1) ++bits;
  Bits = bits < 12 ? 12 : bits;
}

namespace {

template <class T>
void PeakAndMode(const T* p, uint64_t n, uint32_t shift, const uint32_t* bins, uint32_t* peak,
                 uint32_t* mode);

// The 512 bins in one pass without the peak test, split into fixed blocks
// that threads count into their own bins (four interleaved counters keep the
// increments independent) and add up at the end, so the counts do not depend
// on the thread count. Then the mode: the pixel that first brought the fullest
// bin to its final count is the last pixel of the bin that reached the peak
// count earliest, found by a scan from the end.
template <class T>
void Histogram512(const T* p, uint64_t n, uint32_t shift, uint32_t* bins, uint32_t* peak, uint32_t* mode) {
  auto bin = [shift](uint32_t v) {
    const uint32_t b = v >> shift;
    // Values above the range implied by the shift are collected in the last bin instead of running
    // past the array.
    return b > 511 ? 511u : b;
  };
  constexpr uint64_t kBlock = 1u << 16;
  // Rounds up so that a partial last block is counted: 65537 pixels make 2 blocks, 0 pixels none.
  const int64_t blocks = int64_t((n + kBlock - 1) / kBlock);
  std::memset(bins, 0, 512 * sizeof *bins);
#pragma omp parallel num_threads(numwork::TeamFor(n))
  {
    // Private to each thread: four sets of 512 counters in a row.
    std::vector<uint32_t> c(4 * 512, 0);
#pragma omp for schedule(static) nowait
    for (int64_t k = 0; k < blocks; ++k) {
      const uint64_t end = uint64_t(k + 1) * kBlock < n ? uint64_t(k + 1) * kBlock : n;
      uint64_t i = uint64_t(k) * kBlock;
      for (; i + 4 <= end; i += 4) {
        ++c[bin(p[i])];
        ++c[512 + bin(p[i + 1])];
        ++c[1024 + bin(p[i + 2])];
        ++c[1536 + bin(p[i + 3])];
      }
      // The up to three pixels left over in a block go to the first set, which is as good as any
      // because the sets are added together.
      for (; i < end; ++i) ++c[bin(p[i])];
    }
#pragma omp critical
    // bins is shared, so the threads add their counts one at a time. The end of the parallel
    // region waits for all of them, and only then are the bins read.
    for (uint32_t b = 0; b < 512; ++b) bins[b] += c[b] + c[512 + b] + c[1024 + b] + c[1536 + b];
  }
  PeakAndMode(p, n, shift, bins, peak, mode);
}

// The peak count of the bins and the mode as above.
template <class T>
void PeakAndMode(const T* p, uint64_t n, uint32_t shift, const uint32_t* bins, uint32_t* peak,
                 uint32_t* mode) {
  // Must map values exactly as the code that filled bins did, or the scan would look for the wrong
  // pixels.
  auto bin = [shift](uint32_t v) {
    const uint32_t b = v >> shift;
    return b > 511 ? 511u : b;
  };
  uint32_t top = 0;
  for (uint32_t b = 0; b < 512; ++b)
    if (bins[b] > top) top = bins[b];
  *peak = top;
  *mode = 0;
  if (top == 0) return;
  // Bins at the peak and, per bin, the position of its last pixel; the one
  // whose last pixel comes first wins.
  std::vector<uint8_t> candidate(512, 0);
  // Number of peak bins whose last pixel has not been met yet; the scan stops as soon as it
  // reaches 0.
  uint32_t open = 0;
  for (uint32_t b = 0; b < 512; ++b)
    if (bins[b] == top) {
      candidate[b] = 1;
      ++open;
    }
  uint64_t best = UINT64_MAX;
  for (uint64_t k = n; k-- > 0 && open;) {
    const uint32_t b = bin(p[k]);
    if (!candidate[b]) continue;
    // Coming from the end, the first pixel met in a bin is its last one, so the bin is closed
    // here.
    candidate[b] = 0;
    --open;
    // k only falls, so the last bin to close sets the mode. For the pixels 5, 5, 9, 9 with shift
    // 0, bin 9 closes at position 3 and bin 5 at position 1, which makes the mode 5. The mode is a
    // pixel value, not a bin number.
    if (k < best) {
      best = k;
      *mode = p[k];
    }
  }
}

}  // namespace

void CPixels::CalculateHistogram() {
  SwapIn();
  if (!HasPixels()) return;
  std::memset(Histogram, 0, sizeof Histogram);
  // Spreads the range of Bits over 512 bins, so Bits must be current: 16 bits give shift 7, and
  // 65535 >> 7 is 511.
  const uint32_t shift = Bits > 9 ? Bits - 9 : 0;
  const uint64_t n = uint64_t(Width) * uint64_t(Depth);
  if (BytesPerPixel == 2)
    Histogram512(static_cast<const uint16_t*>(Data), n, shift, Histogram, &HistogramPeak, &Mode);
  else
    Histogram512(static_cast<const uint32_t*>(Data), n, shift, Histogram, &HistogramPeak, &Mode);
}

uint32_t CPixels::AreaMedian(int32_t x, int32_t y, int32_t w, int32_t h) {
  SwapIn();
  if (!HasPixels()) return 0;
  const int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // The sum is formed in 64 bits because x0 + w could overflow an int32_t.
  if (int64_t(x0) + w > Width) w = Width - x0;
  if (int64_t(y0) + h > Depth) h = Depth - y0;
  if (w < 1 || h < 1) return 0;
  // The value of rank (n + 1) / 2 in ascending order: the middle one, the lower
  // of the two middle ones for an even count.
  const uint64_t rank = (uint64_t(w) * uint64_t(h) + 1) / 2;
  // Returns the index of the first counter at which the running total reaches the rank. For the
  // values 3, 5, 7, 9 the rank is 2 and the total gets there at 5.
  auto walk = [&](const std::vector<uint32_t>& c) {
    uint64_t sum = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      sum += c[i];
      if (sum >= rank) return uint64_t(i);
    }
    return uint64_t(c.size() - 1);
  };
  // One counter for each possible 16-bit value, so this median is exact.
  if (BytesPerPixel == 2) {
    std::vector<uint32_t> c(65536, 0);
    const auto* p = static_cast<const uint16_t*>(Data);
    for (int32_t r = y0; r < y0 + h; ++r)
      for (int32_t col = x0; col < x0 + w; ++col) ++c[p[uint64_t(r) * Width + col]];
    return uint32_t(walk(c));
  }
  // The counters span the stored minimum to maximum: they must be current.
  if (Mean < 0) CalculateStatistics();
  uint32_t shift = 0;
  uint64_t n;
  if (Maximum == 4294967295u && Minimum == 0) {
    n = 262144;
    shift = 18;
  } else {
    // Halves the value range until it fits 262144 counters and notes the halvings in shift. A
    // range of 1000000 values becomes 250000 counters with shift 2.
    n = uint64_t(Maximum >= Minimum ? Maximum - Minimum : 0) + 1;
    while (n > 262144) {
      n >>= 1;
      ++shift;
    }
  }
  // The extra counter takes the top value when halving drops a remainder: 262145 values give n =
  // 131072, yet the highest offset 262144 >> 1 is also 131072.
  std::vector<uint32_t> c(size_t(n) + 1, 0);
  const auto* p = static_cast<const uint32_t*>(Data);
  for (int32_t r = y0; r < y0 + h; ++r)
    for (int32_t col = x0; col < x0 + w; ++col) {
      const uint32_t v = p[uint64_t(r) * Width + col];
      // Testing against Minimum first keeps the unsigned subtraction from wrapping.
      uint64_t i = v < Minimum ? 0 : uint64_t(v - Minimum) >> shift;
      if (i >= c.size()) i = c.size() - 1;
      ++c[i];
    }
  // Gives the lower edge of the counter found. With Minimum 100 and shift 2, a median pixel of 507
  // falls into counter 101 and is returned as 504; with shift 0 the result is exact.
  const uint64_t m = (walk(c) << shift) + Minimum;
  return m > 4294967295u ? 4294967295u : uint32_t(m);
}

// Sets Low and High from the preset. Only the statistics are refreshed here when missing; Mode,
// HistogramPeak and Histogram are used as they stand, so CalculateHistogram or its equivalent has
// to run first.
void CPixels::CalculateStretch(TAutoHistogram preset) {
  SwapIn();
  if (BytesPerPixel == 2 && Bits > 16) Bits = 16;
  if (Mean < 0) CalculateStatistics();
  const uint32_t shift = Bits > 9 ? Bits - 9 : 0;
  switch (preset) {
    case ahFullScale:
      Low = 0;
      High = BytesPerPixel == 2 ? 65535u : 4294967295u;
      break;
    case ahPixelRange:
      Low = Minimum;
      High = Maximum;
      break;
    case ahStarField:
    case ahGalaxy: {
      Low = Mode;
      // The fraction of Sigma is dropped before scaling: 12.7 puts High 12 above the mode for a
      // star field and 60 above it for a galaxy.
      const double s = std::trunc(Sigma) * (preset == ahGalaxy ? 5 : 1);
      const double hi = double(Mode) + (s > 0 ? s : 0);
      // Limited before the cast, because converting a double outside the range of uint32_t is
      // undefined.
      High = hi >= 4294967295.0 ? 4294967295u : uint32_t(hi);
      break;
    }
    case ahNebula: {
      Low = Mode;
      const uint32_t threshold = uint32_t(float(HistogramPeak) * 0.05f) >> shift;
      uint32_t bin = 511;
      // Walks down from the brightest bin to the first one whose count exceeds the threshold,
      // going no lower than bin 1.
      if (Histogram[511] <= threshold) {
        bin = 510;
        while (bin > 1 && Histogram[bin] <= threshold) --bin;
      }
      // High becomes the lower edge of that bin: bin 100 at shift 7 gives 12800.
      const uint64_t hi = uint64_t(bin) << shift;
      High = hi > 4294967295u ? 4294967295u : uint32_t(hi);
      break;
    }
    default:
      break;
  }
  // Forces a range of at least one step, also when the current limits are kept. At the top of
  // uint32_t there is no room for it and the two stay equal.
  if (High <= Low) High = Low == 4294967295u ? Low : Low + 1;
  if (preset != ahKeepCurrent) {
    // Largest value that Bits can hold, 4095 for 12 bits. 32 bits are handled apart because the
    // shifted value would not fit the type. This cap can make High equal to Low again, which
    // CalculateLookupTable accepts.
    const uint32_t typeMax = Bits >= 32 ? 4294967295u : uint32_t((uint64_t(1) << Bits) - 1);
    if (High > typeMax) High = typeMax;
    if (Low > High) Low = 0;
  }
}

// Sets only Low and High, around the mode in units of Sigma; the lookup table has to be rebuilt
// afterwards for the change to show. With Mode 1000, Sigma 100, contrast 0.5 and brightness 0.2,
// the half width is 100 and the centre 980, giving 880 to 1080.
void CPixels::CalculateStretch2(double contrast, double brightness) {
  SwapIn();
  if (BytesPerPixel == 2 && Bits > 16) Bits = 16;
  if (Mean < 0) CalculateStatistics();
  contrast = contrast < -1 ? -1 : contrast > 1 ? 1 : contrast;
  brightness = brightness < -1 ? -1 : brightness > 1 ? 1 : brightness;
  // The clamped contrast keeps the factor between 0.5 and 2.5, so the width cannot turn negative.
  const double halfWidth = Sigma * (1.5 - contrast);
  const double centre = double(Mode) - brightness * Sigma;
  double low = centre - halfWidth;
  if (low < 0) low = 0;
  double high = centre + halfWidth;
  if (high < low) high = low;
  const double limit = BytesPerPixel == 2 ? 65535.0 : 4294967295.0;
  if (high > limit) high = limit;
  if (low > limit) low = limit;
  // Rounds to nearest, and checks the limit again because the added 0.5 could pass it.
  Low = uint32_t(low + 0.5 > limit ? limit : low + 0.5);
  High = uint32_t(high + 0.5 > limit ? limit : high + 0.5);
}

namespace {

// Samples the display curve into n entries of full scale m.
template <class T>
void SampleCurve(int32_t curve, uint64_t n, uint32_t m, T* table) {
  // Curve 0 and unknown numbers give a straight ramp. The product is formed in 64 bits, and the
  // last entry stays below m: n = 4 with m = 255 gives 0, 63, 127, 191.
  if (curve == 0 || curve < -6 || curve > 6) {
    for (uint64_t i = 0; i < n; ++i) table[i] = T((uint64_t(m) * i) / n);
    return;
  }
  const float b = CurveBases[(curve > 0 ? curve : -curve) - 1];
  const float invB = 1.0f / b, invN = 1.0f / float(n);
  const float fm = float(m);
  float counter = 0.0f;
  for (uint64_t i = 0; i < n; ++i, counter += 1.0f) {
    // A positive curve yields m * t * b^(t - 1), which darkens the middle; a negative one runs t
    // backwards and subtracts from m, which brightens it. At half range with base 3 and m = 255,
    // curve 2 gives 74 and curve -2 gives 181, against 127 for the ramp.
    const float t = curve > 0 ? counter * invN : (float(n) - counter) * invN;
    const uint32_t e = uint32_t(std::trunc(std::pow(b, t) * invB * (t * fm) + 0.5f));
    const uint32_t v = e > m ? m : e;
    table[i] = T(curve > 0 ? v : m - v);
  }
}

}  // namespace

void CPixels::CalculateLookupTable() {
  SwapIn();
  // Keeps the unsigned difference below from wrapping to a huge table size.
  if (Low > High) Low = High;
  uint32_t n = High - Low;
  LookupShift = 0;
  // Keeps the table under 16384 entries. A range of 65535 is halved to 16383 with LookupShift 2,
  // so an offset from Low must be shifted by LookupShift before it is used as an index. The offset
  // of High itself then equals the table size, one past the last entry.
  while (n >= 16384) {
    n >>= 1;
    ++LookupShift;
  }
  LookupTableSize = n;
  if (n == 0) {
    if (LookupTable) Storage::Free(&LookupTable);
  } else {
    Storage::Reallocate(&LookupTable, n);
    SampleCurve(Curve, n, 255, LookupTable);
  }
  // Sent last, once the new table, its size and its shift agree with each other.
  NotifyWindow(inDisplay);
}

void CPixels::CalculateNewProperties() { CalculateNewProperties(nullptr); }

// Brings everything derived from the pixels up to date, ending with the stretch and the lookup
// table. If given, counts16 must hold 65536 counts taken from the current pixels.
void CPixels::CalculateNewProperties(const uint32_t* counts16) {
  SwapIn();
  if (BytesPerPixel == 2 && HasPixels()) {
    // One counting pass gives the statistics and the histogram of 16-bit
    // pixels, unless the reader counted them as it made them.
    const uint64_t n = uint64_t(Width) * uint64_t(Depth);
    const auto* p = static_cast<const uint16_t*>(Data);
    if (!counts16) {
      // Range, exact sums and the bins at the final shift in one pass.
      numwork::ValueSums sums;
      numwork::GatherValues16(p, n, &sums);
      return CalculateNewProperties(sums);
    }
    unsigned mn = 0, mx = 0;
    numwork::CountStatistics16(counts16, n, &mn, &mx, &Mean, &Sigma);
    Minimum = mn;
    Maximum = mx;
    CalculateBitsRange();
    const uint32_t shift = Bits > 9 ? Bits - 9 : 0;
    std::memset(Histogram, 0, sizeof Histogram);
    for (uint32_t v = 0; v < 65536; ++v) Histogram[(v >> shift) > 511 ? 511 : v >> shift] += counts16[v];
    // The counts suffice for the bins, but a tie for the mode depends on pixel order, so the
    // pixels are scanned as well.
    PeakAndMode(p, n, shift, Histogram, &HistogramPeak, &Mode);
  } else {
    // The order matters: the statistics supply Maximum, the bit range follows from it, and the
    // histogram takes its shift from Bits.
    CalculateStatistics();
    CalculateBitsRange();
    CalculateHistogram();
  }
  CalculateNewStretch();
}

// Repacks the sums field by field into the type that the overload below works on.
void CPixels::CalculateNewProperties(const numwork::ValueSums& sums) {
  TPixelSums32 s;
  s.valid = sums.valid;
  s.min = sums.min;
  s.max = sums.max;
  s.sum = sums.sum;
  s.squares = sums.squares;
  s.shift = sums.shift;
  std::memcpy(s.bins, sums.bins, sizeof s.bins);
  CalculateNewProperties(s);
}

void CPixels::CalculateNewProperties(const TPixelSums32& sums32) {
  SwapIn();
  // Unusable sums or an unsupported pixel size fall back to counting the pixels themselves.
  if (!sums32.valid || (BytesPerPixel != 4 && BytesPerPixel != 2) || !HasPixels())
    return CalculateNewProperties(nullptr);
  const uint64_t n = uint64_t(Width) * uint64_t(Depth);
  Minimum = sums32.min;
  Maximum = sums32.max;
  // Mean is set before CalculateBitsRange, which would otherwise find it negative and compute the
  // statistics again from the pixels.
  numwork::StatisticsFromSums(n, sums32.sum, sums32.squares, &Mean, &Sigma);
  CalculateBitsRange();
  // Derived from the new maximum, so it can differ from the shift the bins were made with: a
  // maximum of 5000 gives 13 bits and shift 4.
  const uint32_t shift = Bits > 9 ? Bits - 9 : 0;
  // Bins of another shift are good only when every pixel is 0.
  if (shift != sums32.shift && Maximum != 0) {
    CalculateHistogram();
  } else {
    std::memcpy(Histogram, sums32.bins, sizeof Histogram);
    if (BytesPerPixel == 2)
      PeakAndMode(static_cast<const uint16_t*>(Data), n, shift, Histogram, &HistogramPeak, &Mode);
    else
      PeakAndMode(static_cast<const uint32_t*>(Data), n, shift, Histogram, &HistogramPeak, &Mode);
  }
  CalculateNewStretch();
}

void CPixels::CalculateNewStretch() {
  const appcore::CTAVO* app = appcore::PTAVO;
  int32_t preset = app ? app->settings.Histogram.AutoHistogramType : int32_t(ahGalaxy);
  // Without application settings, or with a preset outside 1 to 6, the galaxy stretch is used.
  if (preset < 1 || preset > 6) preset = ahGalaxy;
  CalculateStretch(TAutoHistogram(preset));
  // Comes second because the table is built from the Low and High just set.
  CalculateLookupTable();
}

void CPixels::CalculateTransformedMinMax(double* xmin, double* ymin, double* xmax, double* ymax) const {
  if (ShiftTransform.IsIdentity()) {
    *xmin = 0;
    *ymin = 0;
    *xmax = Width - 1;
    *ymax = Depth - 1;
    return;
  }
  const double cx[4] = {0, double(Width - 1), 0, double(Width - 1)};
  const double cy[4] = {0, 0, double(Depth - 1), double(Depth - 1)};
  // The result is the box around the four transformed corners. The first corner seeds all four
  // outputs, so their values on entry do not matter.
  for (int i = 0; i < 4; ++i) {
    double x, y;
    ShiftTransform.Transform(cx[i], cy[i], &x, &y);
    if (i == 0 || x < *xmin) *xmin = x;
    if (i == 0 || x > *xmax) *xmax = x;
    if (i == 0 || y < *ymin) *ymin = y;
    if (i == 0 || y > *ymax) *ymax = y;
  }
}

void CPixels::CalculateLuminance() {
  SwapIn();
  // Without three filled colour planes the image is left unchanged.
  if (!IsColor() || !Red->HasPixels() || !Green->HasPixels() || !Blue->HasPixels()) return;
  if (Width != Red->Width || Depth != Red->Depth || BytesPerPixel != Red->BytesPerPixel || !Data) {
    // Only the parent's own buffer: ClearData would clear the planes too.
    CPixels* planes[3] = {Red, Green, Blue};
    Red = Green = Blue = nullptr;
    // Red sets the size and pixel format of the result. Green and Blue have to match it, since the
    // loops below read all three with one count and one type.
    ClearData(planes[0]->Width, planes[0]->Depth, planes[0]->BytesPerPixel);
    Red = planes[0];
    Green = planes[1];
    Blue = planes[2];
  }
  const uint64_t n = uint64_t(Width) * uint64_t(Depth);
  if (BytesPerPixel == 2) {
    auto* d = static_cast<uint16_t*>(Data);
    const auto *r = static_cast<const uint16_t*>(Red->Data), *g = static_cast<const uint16_t*>(Green->Data),
               *b = static_cast<const uint16_t*>(Blue->Data);
    // Summed in 32 bits, as three 16-bit values reach up to 196605; the 32-bit branch needs 64
    // bits for the same reason. The division drops the remainder.
    for (uint64_t i = 0; i < n; ++i) d[i] = uint16_t((uint32_t(r[i]) + g[i] + b[i]) / 3);
  } else {
    auto* d = static_cast<uint32_t*>(Data);
    const auto *r = static_cast<const uint32_t*>(Red->Data), *g = static_cast<const uint32_t*>(Green->Data),
               *b = static_cast<const uint32_t*>(Blue->Data);
    for (uint64_t i = 0; i < n; ++i) d[i] = uint32_t((uint64_t(r[i]) + g[i] + b[i]) / 3);
  }
  // The old statistics, histogram and stretch describe the previous pixels, so all are rebuilt.
  CalculateNewProperties();
}

}  // namespace qimg
