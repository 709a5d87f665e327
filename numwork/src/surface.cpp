/*
 * Fits two cubic surfaces to the x and y differences of point pairs by least squares, and paints
 * such surfaces or straight lines into 16-bit or 32-bit frames. Fit and painting share the
 * coefficient order of EvalSurface. The painting code measures from the frame centre in units of
 * the longer side, while the fit takes coordinates as they come, so coefficients meant for
 * painting need points in those same units. The public drawing functions reject a null or empty
 * frame, then pick the pixel width: type 2 is 16 bits, any other value 32.
 */
#include "numwork/surface.h"
#include "numwork/team.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "numwork/matrix.h"

namespace numwork {

// Cubic terms come first, then X*X, Y*Y and X*Y, then the linear terms and the constant.
// FitSurface must deliver its coefficients in this order.
double EvalSurface(const double* c, double X, double Y) {
  return c[0] * X * X * X + c[1] * Y * Y * Y + c[2] * X * X * Y + c[3] * X * Y * Y +
         c[4] * X * X + c[5] * Y * Y + c[6] * X * Y + c[7] * X + c[8] * Y + c[9];
}

// Each point is four doubles, x, y and their counterparts, and the surfaces model x - p[2] and y -
// p[3]. Null output pointers are skipped. With n at 0 all coefficients come out as zero; null
// points with n above 0 leave the outputs untouched.
void FitSurface(double* points, unsigned n, double* x0, double* x1, double* x2, double* x3,
                double* x4, double* x5, double* x6, double* x7, double* x8, double* x9,
                double* y0, double* y1, double* y2, double* y3, double* y4, double* y5,
                double* y6, double* y7, double* y8, double* y9) {
  double* outX[10] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9};
  double* outY[10] = {y0, y1, y2, y3, y4, y5, y6, y7, y8, y9};
  if (!points && n > 0) return;
  // Design column j (1-based) goes to output slot kSlot[j - 1].
  static const int kSlot[10] = {0, 1, 2, 3, 6, 4, 5, 7, 8, 9};
  double cx[10] = {}, cy[10] = {};
  if (n > 0) {
    CMatrix A(n, 10), W(10, 10), V(10, 10), bx(n, 1), by(n, 1), sx(10, 1), sy(10, 1);
    for (unsigned k = 1; k <= n; ++k) {
      const double* p = points + (size_t)(k - 1) * 4;
      const double x = p[0], y = p[1];
      // X*Y is the fifth column here but the seventh coefficient outside, so column index 4 goes
      // to slot 6. A change to this order needs the same change in kSlot.
      const double row[10] = {x * x * x, y * y * y, x * x * y, x * y * y, x * y,
                              x * x,     y * y,     x,         y,         1.0};
      for (unsigned j = 1; j <= 10; ++j) A(k, j) = row[j - 1];
      bx[k] = x - p[2];
      by[k] = y - p[3];
    }
    // The matrix depends only on x and y, so one decomposition serves both right-hand sides.
    A.SVDecompose(&W, &V);
    double wmax = 0.0;
    for (unsigned j = 1; j <= 10; ++j) wmax = W(j, j) > wmax ? W(j, j) : wmax;
    // Singular values under a millionth of the largest count as zero; with wmax at 50 the floor is
    // 5e-5. They arise when the points cannot tell columns apart, as when all share one y.
    const double floor = 1e-6 * wmax;
    for (unsigned j = 1; j <= 10; ++j)
      if (W(j, j) < floor) W(j, j) = 0.0;
    SVBackSubstitute(A, W, V, bx, &sx);
    SVBackSubstitute(A, W, V, by, &sy);
    for (int j = 0; j < 10; ++j) {
      // The solution vectors count from 1, the slots from 0.
      cx[kSlot[j]] = sx[j + 1];
      cy[kSlot[j]] = sy[j + 1];
    }
  }
  for (int j = 0; j < 10; ++j) {
    if (outX[j]) *outX[j] = cx[j];
    if (outY[j]) *outY[j] = cy[j];
  }
}

namespace {

// The range is tested before the cast because converting an out-of-range double to an integer is
// undefined. For 16 bits, -3 gives 0, 12.9 gives 12 and 70000 gives 65535.
template <class T>
inline T Clamp(double v) {
  constexpr double sat = (double)(T)~T(0);
  if (!(v >= 0.0)) return 0;  // negative or not a number
  if (v > sat) return (T)~T(0);
  return (T)v;
}

// Dividing both axes by the longer side keeps their scale equal. In a 200 x 100 frame X runs from
// -0.5 to 0.495 and Y from -0.25 to 0.245. Each thread writes whole rows of its own, so no locking
// is needed.
template <class T>
void FillPolynom(T* f, int w, int h, double scale, int offset, const double* c) {
  const double D = w > h ? w : h;
  const int cx = w / 2, cy = h / 2;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
  for (int y = 0; y < h; ++y) {
    const double Y = (y - cy) / D;
    T* row = f + (size_t)y * w;
    for (int x = 0; x < w; ++x) row[x] = Clamp<T>(EvalSurface(c, (x - cx) / D, Y) * scale + offset);
  }
}

template <class T>
void SetLine(T* f, int w, int h, T value, int x0, int y0, int x1, int y1) {
  // A line with either end outside is dropped whole, not clipped. With both ends inside, all
  // pixels between are inside too, so px needs no check.
  if (x0 < 0 || x0 >= w || y0 < 0 || y0 >= h || x1 < 0 || x1 >= w || y1 < 0 || y1 >= h) return;
  auto px = [&](int x, int y) { f[(size_t)y * w + x] = value; };
  if (x0 == x1) {
    for (int y = y0 < y1 ? y0 : y1, e = y0 < y1 ? y1 : y0; y <= e; ++y) px(x0, y);
    return;
  }
  if (y0 == y1) {
    for (int x = x0 < x1 ? x0 : x1, e = x0 < x1 ? x1 : x0; x <= e; ++x) px(x, y0);
    return;
  }
  const uint32_t ax = (uint32_t)std::abs(x1 - x0), ay = (uint32_t)std::abs(y1 - y0);
  if (ax <= ay) {
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    // The slope is a fraction with 16 binary places; ay cannot be zero because level lines have
    // returned. From (0,0) to (2,4) the step is 32768, and x over the five rows is 0, 0, 1, 1, 2.
    const uint32_t step = (ax << 16) / ay;
    uint32_t acc = ((ax << 16) % ay) / 2;
    const int dir = x1 > x0 ? 1 : -1;
    int x = x0;
    for (int y = y0; y <= y1; ++y) {
      acc += step;
      px(x, y);
      if (acc >= 0x10000) {
        x += dir;
        // Keeps only the fraction. The step is at most 0x10000 here, so one move per row is
        // enough.
        acc &= 0xFFFF;
      }
    }
  } else {
    if (x0 > x1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    // The same walk with the axes exchanged, for lines wider than they are high.
    const uint32_t step = (ay << 16) / ax;
    uint32_t acc = ((ay << 16) % ax) / 2;
    const int dir = y1 > y0 ? 1 : -1;
    int y = y0;
    for (int x = x0; x <= x1; ++x) {
      acc += step;
      px(x, y);
      if (acc >= 0x10000) {
        y += dir;
        acc &= 0xFFFF;
      }
    }
  }
}

// Grid coordinates far outside the frame are never drawn; keep them in int.
inline int ToPixel(double v, int centre) {
  const double t = std::trunc(v);
  // Written as a negated test so that not-a-number also takes this branch. The value returned lies
  // outside any frame, and SetLine then drops the line.
  if (!(t > -1e9 && t < 1e9)) return -1000000000;
  return (int)t + centre;
}

template <class T>
void FillPolynoms(T* f, int w, int h, const double* cx, const double* cy) {
  const double D = w > h ? w : h;
  const int hw = w / 2, hh = h / 2;
  int64_t mmax = 0;
#pragma omp parallel for schedule(static) reduction(max : mmax) num_threads(TeamFor(uint64_t(w) * h))
  for (int y = 0; y < h; ++y) {
    const double Y = (y - hh) / D;
    T* row = f + (size_t)y * w;
    for (int x = 0; x < w; ++x) {
      const double X = (x - hw) / D;
      const double dx = D * EvalSurface(cx, X, Y), dy = D * EvalSurface(cy, X, Y);
      const double m = std::sqrt(dx * dx + dy * dy);
      // No displacement gives 32767 and each pixel of it adds 100, so 2.5 pixels give 33017. A
      // 16-bit frame saturates at about 327.68 pixels.
      row[x] = Clamp<T>(std::trunc(100.0 * m + 32767.0));
      const double mr = std::trunc(m + 0.5);
      // The cap keeps the cast in range, and not-a-number counts as 0.
      const int64_t mi = mr >= 1e15 ? (int64_t)1e15 : mr >= 0 ? (int64_t)mr : 0;
      mmax = mi > mmax ? mi : mmax;
    }
  }
  // Cells are at least 2n pixels wide, so marks and displacement lines have room. With w at 1000
  // and mmax at 5, n is 12 and there are 41 cells; a frame narrower than 2n gets no grid.
  const int64_t n = mmax > 12 ? mmax : 12;
  const uint64_t cells = (uint64_t)w / (uint64_t)(2 * n);
  if (cells == 0) return;
  const double step = 1.0 / (double)cells;
  // Starts half a step in, so two cells give -0.25 and 0.25. Both axes span the longer side, and
  // SetLine drops marks beyond the shorter one.
  for (double u = step / 2 - 0.5; u < 0.5; u += step)
    for (double v = step / 2 - 0.5; v < 0.5; v += step) {
      const int px = ToPixel(u * D + 0.5, hw), py = ToPixel(v * D + 0.5, hh);
      const int qx = ToPixel((EvalSurface(cx, u, v) + u) * D + 0.5, hw);
      const int qy = ToPixel((EvalSurface(cy, u, v) + v) * D + 0.5, hh);
      // An upright cross marks the grid point, a diagonal one its displaced position, and a line
      // joins them.
      SetLine<T>(f, w, h, 0, px - 4, py, px + 4, py);
      SetLine<T>(f, w, h, 0, px, py - 4, px, py + 4);
      SetLine<T>(f, w, h, 0, qx - 3, qy - 3, qx + 3, qy + 3);
      SetLine<T>(f, w, h, 0, qx + 3, qy - 3, qx - 3, qy + 3);
      SetLine<T>(f, w, h, 0, px, py, qx, qy);
    }
}

}  // namespace

void FillFrameWithPolynom(void* frame, int w, int h, int pixelType, double scale, int offset,
                          double c0, double c1, double c2, double c3, double c4, double c5,
                          double c6, double c7, double c8, double c9) {
  if (!frame || w < 1 || h < 1) return;
  const double c[10] = {c0, c1, c2, c3, c4, c5, c6, c7, c8, c9};
  if (pixelType == 2)
    FillPolynom(static_cast<uint16_t*>(frame), w, h, scale, offset, c);
  else
    FillPolynom(static_cast<uint32_t*>(frame), w, h, scale, offset, c);
}

void FillFrameWithPolynoms(void* frame, int w, int h, int pixelType, double x0, double x1,
                           double x2, double x3, double x4, double x5, double x6, double x7,
                           double x8, double x9, double y0, double y1, double y2, double y3,
                           double y4, double y5, double y6, double y7, double y8, double y9) {
  if (!frame || w < 1 || h < 1) return;
  const double cx[10] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9};
  const double cy[10] = {y0, y1, y2, y3, y4, y5, y6, y7, y8, y9};
  if (pixelType == 2)
    FillPolynoms(static_cast<uint16_t*>(frame), w, h, cx, cy);
  else
    FillPolynoms(static_cast<uint32_t*>(frame), w, h, cx, cy);
}

void DrawFrameLine(void* frame, int w, int h, int pixelType, uint32_t value, int x0, int y0,
                   int x1, int y1) {
  if (!frame || w < 1 || h < 1) return;
  // Values too large for 16 bits saturate instead of wrapping: 70000 becomes 65535, not 4464.
  if (pixelType == 2)
    SetLine(static_cast<uint16_t*>(frame), w, h, (uint16_t)(value > 65535 ? 65535 : value), x0,
            y0, x1, y1);
  else
    SetLine(static_cast<uint32_t*>(frame), w, h, value, x0, y0, x1, y1);
}

}  // namespace numwork
