/*
 * Finds stars in a frame of pixels and measures their position, brightness, background and width.
 * Detection reports each star through OnStarFound into a tree keyed by pixel cell, and marks bits
 * in a mask with one bit per pixel. RefineStarBitMask then gives each star an automatic radius and
 * redraws the mask as discs, and MeasurePhotometry uses that mask to keep starlight out of the
 * background ring before it sums the apertures. Results are stored in the tree elements, where -1
 * stands for a flux that could not be measured. CPhotometryData keeps track of which stars are
 * selected and averages the fluxes of the comparison stars.
 */
#include "image/starmeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "numwork/detect.h"
#include "image/lmfit.h"

namespace qimg {

namespace {

// The exported form goes through the PLT; loops use this one.
inline bool MaskBitAt(const uint32_t* mask, int32_t width, int32_t x, int32_t y) {
  // The index is formed in 64 bits so that a large frame cannot overflow it. With width 100, x 5
  // and y 2 it is 205, which is bit 13 of word 6. Nothing is checked, so the pixel must lie in the
  // frame.
  const uint64_t i = static_cast<uint64_t>(y) * width + x;
  return (mask[i / 32] >> (i % 32)) & 1u;
}

}  // namespace

bool TestMaskBit(const uint32_t* mask, int32_t width, int32_t x, int32_t y) {
  return MaskBitAt(mask, width, x, y);
}

// Sets the bits from x0 to x1, both included, after clipping to the frame: a span from -3 to 2
// sets columns 0 to 2. A row outside the frame, or an x1 left of x0, sets nothing.
void SetStarMaskSpan(uint32_t* mask, int32_t width, int32_t depth, int32_t x0, int32_t row,
                     int32_t x1) {
  if (row < 0 || row >= depth) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width - 1);
  for (int32_t x = x0; x <= x1; x++) {
    const uint64_t i = static_cast<uint64_t>(row) * width + x;
    mask[i / 32] |= 1u << (i % 32);
  }
}

namespace {

// Midpoint trace of a filled ellipse: span(dy, halfWidth) once per row offset,
// rows +-dy together, the centre row last (dy = 0).
template <class Span>
void TraceEllipse(int32_t a, int32_t b, Span span) {
  // 64 bits are needed: with both radii 1024, 2 * A * b is already 2^31. Radii of 2 give
  // half-width 1 on rows +-2 and half-width 2 on rows +-1 and 0, a 5 by 5 square without its
  // corners.
  const int64_t A = static_cast<int64_t>(a) * a, B = static_cast<int64_t>(b) * b;
  int64_t y = b, x = 1, py = 2 * A * b, px = 2 * B;
  int64_t d = (A >> 2) - A * b + B;
  if (d > 0) {
    y--;
    py -= 2 * A;
    d -= py;
  }
  d += 3 * B;
  int64_t last = -1;
  while (px < py) {
    // Several steps in x can fall on one row. Reporting the row just once matters to
    // EllipseCentroid, which would otherwise count its pixels again.
    if (y != last) {
      span(y, x);
      last = y;
    }
    if (d > 0) {
      y--;
      py -= 2 * A;
      d -= py;
    }
    px += 2 * B;
    x++;
    d += px + B;
  }
  d += ((A - B) * 3 / 2 - py - px) / 2;
  // Past the point where px reaches py the outline is steep, so each step now goes down one row
  // and x follows when d is negative.
  while (y > 0) {
    if (y != last) {
      span(y, x);
      last = y;
    }
    if (d < 0) {
      x++;
      px += 2 * B;
      d += px;
    }
    y--;
    py -= 2 * A;
    d += A - py;
  }
  span(0, x);
}

}  // namespace

void FillEllipseBits(uint32_t* mask, int32_t width, int32_t depth, int32_t ex, int32_t ey,
                     int32_t a, int32_t b) {
  if (a < 1 || b < 1 || !mask) return;
  TraceEllipse(a, b, [&](int64_t dy, int64_t hx) {
    const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(ex - hx, INT32_MIN));
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(ex + hx, INT32_MAX));
    SetStarMaskSpan(mask, width, depth, x0, static_cast<int32_t>(ey + dy), x1);
    if (dy) SetStarMaskSpan(mask, width, depth, x0, static_cast<int32_t>(ey - dy), x1);
  });
}

// Mean of the pixel coordinates weighted by the pixel values, with no background taken off. Values
// 10 at x = 4 and 30 at x = 5 give 190 / 40 = 4.75. X and Y stay -1 for a radius below 1 or when
// the values in the frame sum to 0.
void EllipseCentroid(const TStarFrame& f, int32_t cx, int32_t cy, int32_t a, int32_t b, double* X,
                     double* Y) {
  *X = *Y = -1;
  if (a < 1 || b < 1) return;
  double svx = 0, svy = 0, sv = 0;
  auto row = [&](int64_t y, int64_t x0, int64_t x1) {
    if (y < 0 || y >= f.Depth) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, f.Width - 1);
    for (int64_t x = x0; x <= x1; x++) {
      const double v = f.Value(static_cast<int32_t>(x), static_cast<int32_t>(y));
      svx += v * x;
      svy += v * y;
      sv += v;
    }
  };
  TraceEllipse(a, b, [&](int64_t dy, int64_t hx) {
    row(cy + dy, cx - hx, cx + hx);
    // The centre row comes with dy = 0 and must be summed once, not twice.
    if (dy) row(cy - dy, cx - hx, cx + hx);
  });
  if (sv > 0) {
    *X = svx / sv;
    *Y = svy / sv;
  }
}

static_assert(CentroidRegionBytes == (2 * numwork::kMaxStarHalfSize + 1) * (2 * numwork::kMaxStarHalfSize + 1),
              "the region bound follows the largest half-size");

// The caller supplies region, which must hold (2r + 1)^2 bytes, 121 for r = 5; capacity is checked
// against that before anything is measured. On a result of 0 the other outputs are left as they
// were. n is capped at 9.
uint8_t Centroid(const TStarFrame& f, int32_t x, int32_t y, int32_t r, double k, unsigned n,
                 double* xc, double* yc, double* flux, unsigned* peak, unsigned capacity,
                 unsigned char* region) {
  if (!f.Data || !region || r < numwork::kMinStarHalfSize || r > numwork::kMaxStarHalfSize)
    return 0;
  const uint64_t side = 2 * static_cast<uint64_t>(r) + 1;
  if (side * side > capacity) return 0;
  numwork::TStarRegion res;
  const int nn = static_cast<int>(std::min<unsigned>(n, 9));
  if (!numwork::MeasureStarRegion(x, y, r, k, nn, f.Data, f.Width, f.Depth,
                                  static_cast<int>(f.BytesPerPixel), &res, region))
    return 0;
  *xc = res.xc;
  *yc = res.yc;
  *flux = res.flux;
  *peak = res.peak;
  return 1;
}

// Sums the disc of radius r and takes off the mean of the ring from r to 2r, once for each disc
// pixel. For r = 3 the disc has 29 pixels: a sum of 3190 over a ring mean of 100 gives a flux of
// 290. Masked or saturated pixels get no special treatment here.
void SimpleFlux(const TStarFrame& f, int32_t ix, int32_t iy, int32_t r, double* flux,
                double* background, double* deviation) {
  *flux = -1;
  *background = -1;
  *deviation = 0;
  if (r < 1) return;
  const int64_t r2 = static_cast<int64_t>(r) * r;
  // The square of half-size 2r holds both disc and ring. Clipping it means that near the frame's
  // edge just the pixels present are summed and counted.
  const int32_t x0 = std::max(ix - 2 * r, 0), x1 = std::min(ix + 2 * r, f.Width - 1);
  const int32_t y0 = std::max(iy - 2 * r, 0), y1 = std::min(iy + 2 * r, f.Depth - 1);
  double star = 0, ring = 0;
  uint64_t starN = 0, ringN = 0;
  for (int32_t y = y0; y <= y1; y++)
    for (int32_t x = x0; x <= x1; x++) {
      const int64_t dx = x - ix, dy = y - iy, d2 = dx * dx + dy * dy;
      const double v = f.Value(x, y);
      if (d2 <= r2) {
        star += v;
        starN++;
      } else if (d2 <= 4 * r2) {
        ring += v;
        ringN++;
      }
    }
  if (ringN == 0) return;  // the star lies wholly outside the frame
  const double b = ring / ringN;
  double ss = 0;
  // The deviation needs the final ring mean, hence a second pass over the same ring.
  for (int32_t y = y0; y <= y1; y++)
    for (int32_t x = x0; x <= x1; x++) {
      const int64_t dx = x - ix, dy = y - iy, d2 = dx * dx + dy * dy;
      if (d2 > r2 && d2 <= 4 * r2) {
        const double e = f.Value(x, y) - b;
        ss += e * e;
      }
    }
  *flux = star - starN * b;
  *background = b;
  *deviation = std::sqrt(ss / ringN);
}

// Measures around the integer cell of the star, not its fractional centre, and writes
// MeasuredFlux, so the Flux stored at detection is kept.
void CalculateFlux(const TStarFrame& f, qcat::CStarTree& stars, int32_t aperture) {
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = stars.GetFirst1(&e); ok; ok = stars.GetNextElem1(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    SimpleFlux(f, s->KeyX, s->KeyY, aperture, &s->MeasuredFlux, &s->RingBackground,
               &s->RingBackgroundDev);
  }
}

// Callback of the searches, with the star tree as ctx. A cell holds one star: the first report
// wins, and a later one for the same cell is logged and dropped.
void OnStarFound(void* ctx, int ix, int iy, double xc, double yc, double flux, uint32_t peak) {
  auto* tree = static_cast<qcat::CStarTree*>(ctx);
  if (tree->AtCell(ix, iy)) {
    std::fprintf(stderr, "FoundStar same coords:   ix = %d  iy = %d\n", ix, iy);
    return;
  }
  auto* s = new qcat::CStarTreeElem;
  // The cell is set before the insertion because the tree finds its elements by it.
  s->KeyX = ix;
  s->KeyY = iy;
  s->X = xc;
  s->Y = yc;
  s->Flux = flux;
  s->MaxPixel = peak;
  tree->InsertUnique(s);
}

void DetectStars(const TStarFrame& f, qcat::CStarTree& stars, uint32_t* mask, int32_t r, double k,
                 int32_t n, uint32_t lowerLimit, bool parallel) {
  if (!f.Data || !mask) return;
  // A half-size above the limit is lowered to it rather than refused.
  const int rr = std::min(r, numwork::kMaxStarHalfSize);
  void* data = const_cast<void*>(f.Data);
  if (parallel)
    numwork::FindStars(rr, k, n, lowerLimit, data, f.Width, f.Depth,
                       static_cast<int>(f.BytesPerPixel), mask, &stars, OnStarFound);
  else
    numwork::FindStars1C(rr, k, n, lowerLimit, data, f.Width, f.Depth,
                         static_cast<int>(f.BytesPerPixel), mask, &stars, OnStarFound);
}

void DetectStarsNN(const TStarFrame& f, qcat::CStarTree& stars, uint32_t* mask, nnet::CNetwork* net,
                   int32_t r, float threshold) {
  if (!f.Data || !mask || !net) return;
  numwork::FindStarsNN(net, r, threshold, const_cast<void*>(f.Data), f.Width, f.Depth,
                       static_cast<int>(f.BytesPerPixel), mask, &stars, OnStarFound);
}

namespace {

// The next star is looked up from the current one after fn returns, so fn must neither remove the
// star nor change its cell.
template <class Fn>
void ForEachStar(qcat::CStarTree& stars, Fn fn) {
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = stars.GetFirst1(&e); ok; ok = stars.GetNextElem1(e, &e))
    fn(static_cast<qcat::CStarTreeElem*>(e));
}

// A star's centres and the square of the given half-size around its integer
// centre, clipped to the frame (x0 > x1 or y0 > y1 when wholly outside).
struct StarBox {
  double cx, cy;
  int32_t ix, iy, x0, x1, y0, y1;
};

// The box is built round the integer centre, while callers measure distances from the real one.
// With half 31 and ix 10 in a wide frame, x runs from 0 to 41.
StarBox BoxOf(const qcat::CStarTreeElem* s, const TStarFrame& f, int32_t half) {
  StarBox b;
  s->GetRealCenter(&b.cx, &b.cy);
  s->GetIntCenter(&b.ix, &b.iy);
  b.x0 = std::max(b.ix - half, 0);
  b.x1 = std::min(b.ix + half, f.Width - 1);
  b.y0 = std::max(b.iy - half, 0);
  b.y1 = std::min(b.iy + half, f.Depth - 1);
  return b;
}

qcat::CFluxes* EnsureFluxes(qcat::CStarTreeElem* s) {
  if (!s->Fluxes) {
    s->Fluxes = new qcat::CFluxes;
    s->Fluxes->AutoRadius = 0;
    s->Fluxes->MaskRadius = 0;
  }
  return s->Fluxes;
}

}  // namespace

// The phases depend on their order: phase 1 still reads the old mask and gives each star its
// Fluxes, phase 2 needs the radii of both stars of a pair, and phase 3 overwrites the mask.
void RefineStarBitMask(const TStarFrame& f, qcat::CStarTree& stars, uint32_t* mask,
                       const TRefineSettings& st) {
  if (!f.Data || !mask || stars.count == 0) return;
  const double ri2 = st.InnerRadius * st.InnerRadius, ro2 = st.OuterRadius * st.OuterRadius;
  // One pixel more than the rounded outer radius, since the real centre need not sit on the
  // integer one: 30 gives 31.
  const int32_t m = static_cast<int32_t>(st.OuterRadius + 0.5) + 1;
  double R = 0;
  // Phase 1: automatic radius from the walk out to the background level.
  ForEachStar(stars, [&](qcat::CStarTreeElem* s) {
    // Plain locals, not structured bindings: the lambdas below capture them.
    const StarBox box = BoxOf(s, f, m);
    const double cx = box.cx, cy = box.cy;
    [[maybe_unused]] const int32_t ix = box.ix, iy = box.iy;
    const int32_t x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
    // Stays 1 when the centre is outside the frame or the ring has no usable pixel;
    // MinimalAutoRadius can still raise it below.
    double r = 1;
    // Mean and deviation of the ring pixels between lo and hi. False means that none was left, and
    // then mean and sd are not written.
    auto ringStats = [&](double lo, double hi, double* mean, double* sd) {
      double sum = 0, sq = 0;
      uint64_t cnt = 0;
      for (int32_t y = y0; y <= y1; y++)
        for (int32_t x = x0; x <= x1; x++) {
          const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          // Pixels of known stars are skipped by the mask, so that a neighbour's light does not
          // raise the background.
          if (d2 < ri2 || d2 > ro2 || MaskBitAt(mask, f.Width, x, y)) continue;
          const uint32_t v = f.Value(x, y);
          if (v == f.DataMax || v < lo || v > hi) continue;
          sum += v;
          // Squared as a double because the square of a value above 65535 does not fit in 32 bits.
          sq += static_cast<double>(v) * v;
          cnt++;
        }
      if (!cnt) return false;
      *mean = sum / cnt;
      *sd = std::sqrt(std::max(0.0, sq / cnt - *mean * *mean));
      return true;
    };
    double mu, sd, b, sigma;
    // The first call takes the whole ring, the second just the values within two deviations of its
    // mean, which drops stray bright or dark pixels. The walks read the centre row and column, so
    // the centre must be in the frame.
    if (x0 <= x1 && y0 <= y1 && ix >= x0 && ix <= x1 && iy >= y0 && iy <= y1 &&
        ringStats(-1, 1e300, &mu, &sd)) {
      double hi = std::trunc(mu + 2 * sd), lo = std::trunc(mu - 2 * sd);
      if (lo < 0) lo = 0;
      if (ringStats(lo, hi, &b, &sigma)) {
        // With background 100, sigma 4 and limit 2 this is 108, and a pixel has to exceed 108 to
        // belong to the star.
        const double T = std::trunc(sigma * st.AutoRadiusRmsLimit + b + 0.5);
        // Walks left, right, up and down to the first pixel at or below T or to the box edge. The
        // shortest way wins, so 5, 7, 4 and 6 give a radius of 4, and a neighbour on one side
        // cannot stretch it. The position is tested before the pixel is read, which keeps the walk
        // inside the frame.
        int32_t x = ix - 1;
        while (x > x0 && f.Value(x, iy) > T) x--;
        int32_t best = ix - x;
        x = ix + 1;
        while (x < x1 && f.Value(x, iy) > T) x++;
        best = std::min(best, x - ix);
        int32_t y = iy - 1;
        while (y > y0 && f.Value(ix, y) > T) y--;
        best = std::min(best, iy - y);
        y = iy + 1;
        while (y < y1 && f.Value(ix, y) > T) y++;
        best = std::min(best, y - iy);
        r = best;
      }
    }
    qcat::CFluxes* fl = EnsureFluxes(s);
    R = std::max(R, r);
    fl->AutoRadius = std::max(r, st.MinimalAutoRadius);
  });
  // Phase 2: discs of neighbours that overlap are shrunk until they touch.
  const int32_t Ri = static_cast<int32_t>(R);
  ForEachStar(stars, [&](qcat::CStarTreeElem* a) {
    int32_t ax, ay;
    a->GetIntCenter(&ax, &ay);
    for (int32_t y = std::max(ay - Ri, 0); y <= std::min(ay + Ri, f.Depth - 1); y++)
      for (int32_t x = std::max(ax - Ri, 0); x <= std::min(ax + Ri, f.Width - 1); x++) {
        if ((x - ax) * (x - ax) + (y - ay) * (y - ay) > Ri * Ri) continue;
        qcat::CStarTreeElem* b = stars.AtCell(x, y);
        if (!b || b == a || !b->Fluxes || !(b->Fluxes->AutoRadius > 0)) continue;
        int32_t bx, by;
        b->GetIntCenter(&bx, &by);
        const double d2 =
            static_cast<double>(ax - bx) * (ax - bx) + static_cast<double>(ay - by) * (ay - by);
        // Radii 6 and 4 with centres 5 apart give S = 10 and k = 0.5, so they become 3 and 2 and
        // just touch. When the same pair comes up from the other star, S is 5 and nothing shrinks
        // again. Other pairs see the radii already reduced.
        const int32_t S = static_cast<int32_t>(a->Fluxes->AutoRadius + b->Fluxes->AutoRadius + 0.5);
        if (S > 0 && d2 < static_cast<double>(S) * S) {
          const double k = std::sqrt(d2) / S;
          a->Fluxes->AutoRadius *= k;
          b->Fluxes->AutoRadius *= k;
        }
      }
  });
  // Phase 3: the mask becomes the discs; centres are measured over them.
  std::memset(mask, 0, sizeof(uint32_t) * StarMaskWords(f.Width, f.Depth));
  ForEachStar(stars, [&](qcat::CStarTreeElem* s) {
    qcat::CFluxes* fl = s->Fluxes;
    // The disc uses the whole part of the radius. Below 1 it marks no pixel and the centre becomes
    // -1.
    const int32_t r = static_cast<int32_t>(fl->AutoRadius);
    int32_t ix, iy;
    s->GetIntCenter(&ix, &iy);
    // The disc must lie inside the frame with a pixel to spare: for r = 5 and width 100, ix may
    // run from 6 to 93. A star nearer the edge gets centre -1 and no bits in the mask.
    if (r < ix && r < iy && ix < f.Width - r - 1 && iy < f.Depth - r - 1) {
      double X, Y;
      EllipseCentroid(f, ix, iy, r, r, &X, &Y);
      fl->CentreX = X;
      fl->CentreY = Y;
      FillEllipseBits(mask, f.Width, f.Depth, ix, iy, r, r);
    } else {
      fl->CentreX = fl->CentreY = -1;
    }
    fl->MaskRadius = fl->AutoRadius;
  });
}

// Weighs a deviation x given in units of the spread. Up to 1.7 it counts in full, up to 3.4 as
// 1.7, then it falls in a straight line to 0 at 8.5, so far outliers have no pull. For example,
// 5.95 gives 2.55 * 1.7 / 5.1 = 0.85.
double HampelPsi(double x) {
  if (x <= -8.5 || x >= 8.5) return 0;
  if (x <= -3.4) return -(x + 8.5) * 1.7 / 5.1;
  if (x >= 3.4) return (8.5 - x) * 1.7 / 5.1;
  if (x <= -1.7) return -1.7;
  if (x >= 1.7) return 1.7;
  return x;
}

// Slope of HampelPsi: 1 in the linear part, 0 on the flat part and beyond 8.5, and -1/3 on the
// falling part.
double HampelPsiDerivative(double x) {
  if (x <= -8.5 || x >= 8.5) return 0;
  if (x > -3.4 && x < 3.4) return (x > -1.7 && x < 1.7) ? 1.0 : 0.0;
  return -1.7 / 5.1;
}

// last is the index of the last element, not one past it, hence the + 1 for std::sort.
void SortDoubles(double* a, int first, int last) {
  if (first < last) std::sort(a + first, a + last + 1);
}

// Starts at the median and moves it by Newton steps on the sum of HampelPsi. For 1, 2, 3, 4, 100
// the scale is 1.4826, the 100 gets weight 0 and the result is 3, where the plain mean is 22. v
// comes back sorted; mean and deviation are written on success only.
bool HampelRobustMean(double* v, int n, double* mean, double* deviation) {
  if (n < 2) return false;
  // Corrects for the sample size. When each value is in the linear part, sigma becomes the usual
  // deviation with n - 1 in the divisor, the spread of one value and not the error of the mean.
  const double f = static_cast<double>(n) * n / (n - 1);
  SortDoubles(v, 0, n - 1);
  double m = v[n / 2];
  std::vector<double> e(n);
  double mNew = m, sigma = 0;
  for (int it = 1; it <= 100; it++) {
    for (int i = 0; i < n; i++) e[i] = std::fabs(m - v[i]);
    std::nth_element(e.begin(), e.begin() + n / 2, e.end());
    // The factor 1.4826 turns the median absolute deviation of normal data into a standard
    // deviation.
    const double s = 1.4826 * e[n / 2];
    // Happens when more than half the values equal m; dividing by s below would then be
    // impossible.
    if (s == 0) return false;
    double psi = 0, psi2 = 0, dpsi = 0;
    for (int i = 0; i < n; i++) {
      const double u = (v[i] - m) / s;
      const double p = HampelPsi(u);
      psi += p;
      psi2 += p * p;
      dpsi += HampelPsiDerivative(u);
    }
    if (dpsi == 0) return false;  // every value beyond the linear part
    mNew = m + s * psi / dpsi;
    sigma = s * std::sqrt(f * psi2 / (dpsi * dpsi));
    const double step = std::fabs(mNew - m);
    // Stops once the step is tiny against the spread or in absolute terms. If 100 rounds do not
    // get there, the last estimate is still returned as a result.
    if (step < 0.0001 * sigma || step < 0.0000001) break;
    m = mNew;
  }
  *mean = mNew;
  *deviation = sigma;
  return true;
}

namespace {

// Squares of radius - 0.5 and radius + 0.5. A pixel inside the first counts whole; between them it
// counts by radius + 0.5 - d, so at distance 5.2 a radius of 5 takes 0.3 of it.
struct ApertureEdge {
  double in2, out2;
};

// The spread of a normal sample cut at three sigma, as a share of the whole.
constexpr double kThreeSigmaShare = 0.98658;

void ThreeSigmaBounds(double sum, double sq, uint64_t n, double* lo, double* hi) {
  // Rounding can make the variance of nearly equal values slightly negative, which the maximum
  // with 0 keeps from the square root. n must not be 0.
  const double m = sum / n, sd = std::sqrt(std::max(0.0, sq / n - m * m));
  *lo = m - 3 * sd;
  *hi = m + 3 * sd;
}

}  // namespace

// Each star is measured in two passes: the first samples the background ring, the second sums the
// apertures and, without the robust mean, samples the ring again within limits from the first. The
// errors and the widths follow from these. The mask is only read.
void MeasurePhotometry(const TStarFrame& f, qcat::CStarTree& stars, const uint32_t* mask,
                       const TPhotometrySettings& st) {
  if (!f.Data || !mask || stars.count == 0) return;
  const double ri2 = st.InnerRadius * st.InnerRadius, ro2 = st.OuterRadius * st.OuterRadius;
  ApertureEdge edge[10];
  int32_t margin[10];
  double minIn2 = 0, maxOut2 = 0;
  for (int k = 0; k < 10; k++) {
    const double rk = st.ApertureRadius[k];
    edge[k] = {(rk - 0.5) * (rk - 0.5), (rk + 0.5) * (rk + 0.5)};
    // A radius of 5 with a border of 10 gives 15: a star whose integer centre is nearer than that
    // to an edge gets no flux for this aperture.
    margin[k] = static_cast<int32_t>(rk + 0.5) + st.FrameKeepOutBorder;
    minIn2 = k == 0 ? edge[k].in2 : std::min(minIn2, edge[k].in2);
    maxOut2 = std::max(maxOut2, edge[k].out2);
  }
  // From a radius of 0.5 up both edges grow with the radius: the apertures
  // can be taken in order of radius (otherwise each pixel tries all ten).
  int rankOf[10];
  double rankIn2[10], rankOut2[10], rankRadius[10];
  bool ranked = true;
  for (int k = 0; k < 10; k++) {
    rankOf[k] = k;
    // Below 0.5 the inner edge squared grows again as the radius falls: radius 0 gives 0.25 and
    // radius 0.5 gives 0. Such radii, and non-finite ones, take the slower path.
    ranked = ranked && st.ApertureRadius[k] >= 0.5 && std::isfinite(st.ApertureRadius[k]);
  }
  std::stable_sort(rankOf, rankOf + 10,
                   [&](int a, int b) { return st.ApertureRadius[a] < st.ApertureRadius[b]; });
  for (int j = 0; j < 10; j++) {
    rankIn2[j] = edge[rankOf[j]].in2;
    rankOut2[j] = edge[rankOf[j]].out2;
    rankRadius[j] = st.ApertureRadius[rankOf[j]];
  }
  const int32_t R = static_cast<int32_t>(st.OuterRadius + 0.5) + 1;
  // Ring pixels closer than this to the frame's edge are not used for the background.
  const int32_t B = std::max(2 * st.Aperture, st.FrameKeepOutBorder);
  const int32_t h = static_cast<int32_t>(st.InnerRadius);
  std::vector<double> ring;
  // Room for the full box, so that filling the ring never has to reallocate. The buffer is shared
  // by the stars and cleared for each.
  if (st.RobustMean) ring.reserve(static_cast<size_t>(2 * R + 1) * (2 * R + 1));
  std::vector<double> profile(static_cast<size_t>(2 * std::max(h, 0) + 1));

  // The stars lie anywhere in a frame far larger than the caches: the next
  // star's box is fetched while this one is measured.
  std::vector<qcat::CStarTreeElem*> list;
  list.reserve(stars.count);
  ForEachStar(stars, [&](qcat::CStarTreeElem* s) { list.push_back(s); });
  auto prefetch = [&](const qcat::CStarTreeElem* s) {
    const StarBox b = BoxOf(s, f, R);
    const auto* base = static_cast<const uint8_t*>(f.Data);
    for (int32_t y = b.y0; y <= b.y1; y++) {
      const size_t row = static_cast<size_t>(y) * f.Width;
      __builtin_prefetch(base + (row + b.x0) * f.BytesPerPixel);
      __builtin_prefetch(base + (row + b.x1) * f.BytesPerPixel);
    }
  };
  auto measure = [&](qcat::CStarTreeElem* s) {
    // Must be read before EnsureFluxes, which creates the object. A star that had no Fluxes has no
    // automatic radius, so no automatic aperture is measured.
    const bool created = s->Fluxes == nullptr;
    qcat::CFluxes* fl = EnsureFluxes(s);
    const double ra = created ? 0 : fl->AutoRadius;
    const ApertureEdge autoEdge{(ra - 0.5) * (ra - 0.5), (ra + 0.5) * (ra + 0.5)};
    const bool autoActive = !created && autoEdge.out2 > 0;
    // Plain locals, not structured bindings: the lambdas below capture them.
    const StarBox box = BoxOf(s, f, R);
    const double cx = box.cx, cy = box.cy;
    [[maybe_unused]] const int32_t ix = box.ix, iy = box.iy;
    const int32_t x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
    // Marks the fluxes as missing with -1. The flux deviations are not reset, so they mean
    // something only beside a flux that is not -1.
    auto noResult = [&] {
      fl->Background = -1;
      fl->BackgroundDev = 0;
      for (double& a : fl->ApertureFlux) a = -1;
      fl->AutoFlux = -1;
    };
    auto isRing = [&](int32_t x, int32_t y, uint32_t v) {
      const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      return d2 >= ri2 && d2 <= ro2 && v != f.DataMax && !MaskBitAt(mask, f.Width, x, y) &&
             x >= B && x < f.Width - B && y >= B && y < f.Depth - B;
    };
    // The columns of a row (dy2 from the centre) whose pixels can lie within
    // d2 <= limit2 of the centre, with a pixel of slack against rounding.
    auto rowSpan = [&](double dy2, double limit2, int32_t* xa, int32_t* xb) {
      if (dy2 > limit2) return false;
      // For a row 3 above a centre at x = 50 and a limit of 25, half is 4 and the columns run from
      // 45 to 55. This merely narrows the walk; the exact distance test follows for each pixel.
      const double half = std::sqrt(limit2 - dy2);
      *xa = std::max(x0, static_cast<int32_t>(std::floor(cx - half)) - 1);
      *xb = std::min(x1, static_cast<int32_t>(std::ceil(cx + half)) + 1);
      return true;
    };
    // Background sample.
    double sum = 0, sq = 0;
    uint64_t n = 0;
    ring.clear();
    for (int32_t y = y0; y <= y1; y++) {
      const double dy2 = (y - cy) * (y - cy);
      int32_t xa, xb;
      if (!rowSpan(dy2, ro2, &xa, &xb)) continue;
      for (int32_t x = xa; x <= xb; x++) {
        const uint32_t v = f.Value(x, y);
        if (!isRing(x, y, v)) continue;
        n++;
        if (st.RobustMean) {
          ring.push_back(v);
        } else {
          sum += v;
          sq += static_cast<double>(v) * v;
        }
      }
    }
    // Two values are the least that give a spread. The early return leaves FWHMX and FWHMY as they
    // were.
    if (n < 2) {
      noResult();
      return;
    }
    double background = -1, backgroundDev = 0, lo = 0, hi = 0;
    bool haveBackground = true;
    if (st.RobustMean) {
      if (!HampelRobustMean(ring.data(), static_cast<int>(n), &background, &backgroundDev)) {
        noResult();
        return;
      }
    } else {
      // The second pass keeps ring values within one deviation: mean 100 and deviation 10 keep 90
      // to 110.
      const double mu = sum / n, sd = std::sqrt(std::max(0.0, sq / n - mu * mu));
      hi = std::trunc(mu + sd);
      lo = mu - sd < 0 ? 0 : std::trunc(mu - sd);
    }
    // Apertures (and, without the robust mean, the clipped ring again).
    double A[10] = {}, S[10] = {}, Aa = 0, Sa = 0;
    double csum = 0, csq = 0;
    uint64_t cn = 0;
    // The one-sigma clip gives about half the sky's spread: the errors take
    // it from the ring within three sigma instead.
    double wideLo = 0, wideHi = -1;
    // With the robust mean the bounds stay 0 and -1, an empty range, and wn remains 0.
    if (!st.RobustMean) ThreeSigmaBounds(sum, sq, n, &wideLo, &wideHi);
    double wsum = 0, wsq = 0;
    uint64_t wn = 0;
    bool nearEdge[10];
    for (int k = 0; k < 10; k++)
      nearEdge[k] = ix < margin[k] || iy < margin[k] || ix >= f.Width - margin[k] ||
                    iy >= f.Depth - margin[k];
    // Every aperture takes the pixels inside its outer edge, wholly or by
    // their share on the edge, and is spoilt by a saturated pixel or by a star
    // too near the frame's edge.
    const double in2Min = autoActive ? std::min(minIn2, autoEdge.in2) : minIn2;
    const double out2Max = autoActive ? std::max(maxOut2, autoEdge.out2) : maxOut2;
    // Rows are walked only where a pixel can count for an aperture or the ring.
    const double reach2 = st.RobustMean ? out2Max : std::max(out2Max, ro2);
    bool spoilt[10] = {};
    bool autoSpoilt = false;
    // With the apertures in order of radius, a pixel lies wholly inside all
    // from some rank on and on the edge of the few just below: its whole
    // part goes to the count of that first rank (summed over ranks at the
    // end, exact as the sums are whole numbers), its edge shares to theirs.
    double wholeA[11] = {}, wholeS[11] = {}, edgeA[10] = {}, edgeS[10] = {};
    bool wholeSat[11] = {}, edgeSat[10] = {};
    for (int32_t y = y0; y <= y1; y++) {
      const double dy2 = (y - cy) * (y - cy);
      int32_t xa, xb;
      if (!rowSpan(dy2, reach2, &xa, &xb)) continue;
      for (int32_t x = xa; x <= xb; x++) {
        const uint32_t v = f.Value(x, y);
        if (!st.RobustMean && isRing(x, y, v)) {
          if (v >= lo && v <= hi) {
            csum += v;
            csq += static_cast<double>(v) * v;
            cn++;
          }
          if (v >= wideLo && v <= wideHi) {
            wsum += v;
            wsq += static_cast<double>(v) * v;
            wn++;
          }
        }
        const double d2 = (x - cx) * (x - cx) + dy2;
        if (!(d2 < out2Max)) continue;
        const bool sat = v == f.DataMax;
        const double dv = v;
        // A square root only for a pixel on some aperture's edge.
        double d = -1;
        if (ranked) {
          // j becomes the lowest rank that holds the pixel wholly, or 10 if none does. With radii
          // 2, 4, 6 and up, a pixel at distance 4.2 has d2 = 17.64 and gets j = 2. Rank 1 then
          // takes 4.5 - 4.2 = 0.3 of it, and rank 0, with its outer edge at 6.25, ends the loop.
          int j = 10;
          while (j > 0 && d2 <= rankIn2[j - 1]) j--;
          wholeA[j] += 1;
          wholeS[j] += dv;
          wholeSat[j] |= sat;
          for (int e = j - 1; e >= 0 && d2 < rankOut2[e]; e--) {
            if (d < 0) d = std::sqrt(d2);
            const double w = rankRadius[e] + 0.5 - d;
            edgeA[e] += w;
            edgeS[e] += w * dv;
            edgeSat[e] |= sat;
          }
        } else {
          // Inside the smallest inner edge the weight is 1 for each aperture and d is not used, so
          // the root is spared.
          d = d2 > in2Min ? std::sqrt(d2) : 0;
          for (int k = 0; k < 10; k++) {
            const bool in = d2 < edge[k].out2;
            const double w = d2 > edge[k].in2 ? st.ApertureRadius[k] + 0.5 - d : 1.0;
            A[k] += in ? w : 0.0;
            S[k] += in ? w * dv : 0.0;
            spoilt[k] |= in & (sat | nearEdge[k]);
          }
        }
        if (autoActive && d2 < autoEdge.out2) {
          // The root may already have been taken for a ranked aperture and is then used again.
          if (d < 0) d = d2 > autoEdge.in2 ? std::sqrt(d2) : 0;
          const double w = d2 > autoEdge.in2 ? ra + 0.5 - d : 1.0;
          Aa += w;
          Sa += w * dv;
          autoSpoilt |= sat;
        }
      }
    }
    if (ranked) {
      double wa = 0, ws = 0;
      bool wsat = false;
      // The running totals wa and ws give rank j the whole pixels of the ranks up to it, to which
      // its own edge shares are added. A saturated pixel carries upward in the same way, since the
      // larger apertures contain it too.
      for (int j = 0; j < 10; j++) {
        wa += wholeA[j];
        ws += wholeS[j];
        wsat |= wholeSat[j];
        const int k = rankOf[j];
        A[k] = wa + edgeA[j];
        S[k] = ws + edgeS[j];
        // Near the frame's edge an aperture has no result in any case.
        spoilt[k] = wsat | edgeSat[j] | nearEdge[k];
      }
    }
    // An area of -1 fails the A > 0 test below, which turns the flux into -1.
    for (int k = 0; k < 10; k++)
      if (spoilt[k]) A[k] = -1;
    if (autoSpoilt) Aa = -1;
    if (!st.RobustMean) {
      // The clip can leave fewer than two ring pixels, and then there is no background to
      // subtract.
      if (cn < 2) {
        haveBackground = false;
      } else {
        background = csum / cn;
        backgroundDev = std::sqrt(std::max(0.0, csq / cn - background * background));
      }
    }
    if (!haveBackground) {
      noResult();
    } else {
      fl->Background = background;
      fl->BackgroundDev = backgroundDev;
      // With the gain known, the CCD equation in ADU: the star's electrons,
      // the sky's spread over the aperture and the error of the sky's level.
      double skyDev = backgroundDev, skyCount = double(st.RobustMean ? n : cn);
      // Cutting at three sigma makes the measured spread slightly too small, so it is divided by
      // the share that remains: 9.8658 becomes 10.
      if (!st.RobustMean && wn >= 2) {
        const double m = wsum / wn;
        skyDev = std::sqrt(std::max(0.0, wsq / wn - m * m)) / kThreeSigmaShare;
      }
      // For a net flux of 10000, gain 2, area 50, sky deviation 10 and 500 sky pixels, the
      // variance is 5000 + 50 * 100 * 1.1 = 10500 and the error about 102.5. Without a positive
      // gain the raw sum itself stands in for the star's variance.
      auto error = [&](double area, double sum) {
        if (!(st.Gain > 0)) return std::sqrt(backgroundDev * backgroundDev * area + sum);
        const double net = std::max(0.0, sum - area * background);
        return std::sqrt(net / st.Gain + area * skyDev * skyDev * (1 + area / skyCount));
      };
      for (int k = 0; k < 10; k++) {
        if (A[k] > 0) {
          // A[k] is the area actually summed, edge shares included, so the background is removed
          // in the same proportion: 6000 over 50 pixels at 100 leaves 1000.
          fl->ApertureFlux[k] = S[k] - A[k] * background;
          fl->ApertureFluxDev[k] = error(A[k], S[k]);
        } else {
          fl->ApertureFlux[k] = -1;
        }
      }
      if (autoActive && Aa > 0) {
        fl->AutoFlux = Sa - Aa * background;
        fl->AutoFluxDev = error(Aa, Sa);
      } else {
        fl->AutoFlux = -1;
      }
    }
    // Widths from Gaussian fits to the row and the column through the centre.
    const double bg = fl->Background;
    auto width = [&](bool alongX) {
      const int32_t c = alongX ? ix : iy, other = alongX ? iy : ix;
      const int32_t len = alongX ? f.Width : f.Depth, otherLen = alongX ? f.Depth : f.Width;
      // The whole stretch of h pixels either side of the centre must lie in the frame, or the
      // width is -1.
      if (h < 0 || c < h || c >= len - h || other < 0 || other >= otherLen) return -1.0;
      double amp = 0, centre = 0;
      for (int32_t i = 0; i <= 2 * h; i++) {
        const int32_t p = c - h + i;
        const double v = (alongX ? f.Value(p, other) : f.Value(other, p)) - bg;
        profile[i] = v;
        // The highest sample above the background and its index are the starting point of the fit,
        // together with a sigma of 4.
        if (v > amp) {
          amp = v;
          centre = i;
        }
      }
      double sigma = 4;
      if (!qcat::FitGaussian(0, profile.data(), static_cast<unsigned>(2 * h + 1), &amp, &centre,
                             &sigma))
        return -1.0;
      // 2.355 is 2 * sqrt(2 * ln 2), the ratio of full width at half maximum to sigma, so a sigma
      // of 2 gives 4.71.
      return 2.355 * sigma;
    };
    s->FWHMX = width(true);
    s->FWHMY = width(false);
  };
  for (size_t i = 0; i < list.size(); i++) {
    if (i + 1 < list.size()) prefetch(list[i + 1]);
    measure(list[i]);
  }
}

// Labelled is the one array freed here; the selected stars belong to the star tree and are left
// alone.
CPhotometryData::~CPhotometryData() { delete[] Labelled; }

// A null star clears the role. Codes 9120 to 9129 and 9130 to 9139 address the same ten comparison
// slots, so 9123 and 9133 both mean slot 3. Other codes are ignored.
void CPhotometryData::AssignSelectedStar(unsigned code, qcat::CStarTreeElem* star) {
  if (code == 9114 || code == 9115) {
    Variable = star;
  } else if (code == 9140 || code == 9141) {
    Check = star;
  } else if (code >= 9120 && code <= 9139) {
    const unsigned slot = code >= 9130 ? code - 9130 : code - 9120;
    // The count changes only when a slot is filled or emptied, not when one star replaces another,
    // so both tests must come before the assignment.
    if (!Comparison[slot] && star) ComparisonCount++;
    if (Comparison[slot] && !star) ComparisonCount--;
    Comparison[slot] = star;
  }
}

uint8_t CPhotometryData::ExistsSelectedStar() const {
  if (Variable || Check) return 1;
  for (auto* c : Comparison)
    if (c) return 1;
  return 0;
}

uint8_t CPhotometryData::ExistsSelectedStarFluxes() const {
  if ((Variable && Variable->Fluxes) || (Check && Check->Fluxes)) return 1;
  for (auto* c : Comparison)
    if (c && c->Fluxes) return 1;
  return 0;
}

// star must not be null, as a null pointer would match an empty slot.
bool CPhotometryData::IsSelectedCmp(const qcat::CStarTreeElem* star) const {
  for (auto* c : Comparison)
    if (c == star) return true;
  return false;
}

bool CPhotometryData::IsSelectedStar(const qcat::CStarTreeElem* star) const {
  return star == Variable || star == Check || IsSelectedCmp(star);
}

// Averages the comparison stars, or sets the flux to -1 if the number selected or measured differs
// from expected. In that case deviation is not written.
void CPhotometryData::GetCmpFlux(unsigned expected, double* flux, double* deviation) const {
  if (ComparisonCount != expected) {
    *flux = -1;
    return;
  }
  // No aperture chosen: nothing to average.
  if (CmpAperture < 0) {
    *flux = -1;
    return;
  }
  double fsum = 0, dsum = 0;
  unsigned counted = 0;
  for (auto* c : Comparison) {
    // A star without Fluxes is passed over here, and the check of counted after the loop then
    // rejects the result.
    if (!c || !c->Fluxes) continue;
    const double v = c->Fluxes->Flux(CmpAperture);
    // One failed measurement rejects the whole mean, as averaging the others would shift it.
    if (v == -1) {
      *flux = -1;
      return;
    }
    fsum += v;
    const double d = c->Fluxes->FluxDev(CmpAperture);
    dsum += d * d;
    counted++;
  }
  if (counted != expected) {
    *flux = -1;
    return;
  }
  // Reached with 0 only when no star was expected, and it avoids a division by 0. Otherwise, two
  // stars with deviations 3 and 4 give sqrt(25) / 2 = 2.5.
  if (counted == 0) {
    *flux = 0;
    *deviation = 0;
  } else {
    // The error of the mean flux, the stars' errors being independent.
    *flux = fsum / counted;
    *deviation = std::sqrt(dsum) / counted;
  }
}

// Returns the object to its empty state. The apertures of -1 make GetCmpFlux answer -1 until one
// is chosen.
void CPhotometryData::PhotometryData() {
  Variable = Check = nullptr;
  for (auto*& c : Comparison) c = nullptr;
  ComparisonCount = 0;
  delete[] Labelled;
  // Cleared after the delete so that the destructor does not free the array a second time.
  Labelled = nullptr;
  LabelledCount = 0;
  VarAperture = CmpAperture = ChkAperture = -1;
}

}  // namespace qimg
