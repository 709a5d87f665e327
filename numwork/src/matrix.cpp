/*
 * Factors a matrix A of doubles as U * W * V^T and solves linear systems from the factors.
 * SVDecompose overwrites the matrix it is called on with U, so a caller that still needs A has to
 * keep a copy, and it fills W with the singular values on the diagonal and V with the right-hand
 * vectors. SVBackSubstitute then takes these three and a right-hand side b and writes the solution
 * x. Rows and columns are counted from 1 throughout, and the work vectors have a spare slot 0 to
 * match.
 */
#include "numwork/matrix.h"

#include <cmath>
#include <vector>

namespace numwork {

CMatrix::CMatrix(uint32_t m, uint32_t n) : DimM(m), DimN(n) {
  const size_t count = (size_t)m * n;
  // The trailing () zeroes the elements; an empty matrix still gets one, so Data points to a real
  // array.
  Data = new double[count > 0 ? count : 1]();
}

CMatrix::~CMatrix() { delete[] Data; }

namespace {

// sqrt(a^2 + b^2) without overflow.
double Hypot(double a, double b) {
  const double aa = std::fabs(a), ab = std::fabs(b);
  // Dividing the smaller by the larger keeps r at most 1, so its square cannot overflow: for 3 and
  // 4, r = 0.75 and 4 * sqrt(1.5625) = 5.
  if (aa > ab) {
    const double r = ab / aa;
    return aa * std::sqrt(1.0 + r * r);
  }
  if (ab == 0.0) return 0.0;
  const double r = aa / ab;
  return ab * std::sqrt(1.0 + r * r);
}

inline double WithSign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

// Golub-Reinsch: Householder reduction to bidiagonal form, accumulation of
// the right- and left-hand transformations, then implicitly shifted QR
// sweeps. Works for fewer rows than columns too.
void CMatrix::SVDecompose(CMatrix* Wm, CMatrix* Vm) {
  assert(Wm->getDimM() == Wm->getDimN() && Wm->getDimM() == DimN);
  assert(Vm->getDimM() == Vm->getDimN() && Vm->getDimM() == DimN);
  CMatrix& a = *this;
  CMatrix& v = *Vm;
  const int m = (int)DimM, n = (int)DimN;
  if (n == 0) return;
  std::vector<double> wv((size_t)n + 1, 0.0), rv1((size_t)n + 1, 0.0);
  double* w = wv.data();
  double g = 0, scale = 0, anorm = 0, s, f, h;
  int l = 1;

  for (int i = 1; i <= n; ++i) {
    l = i + 1;
    // The superdiagonal element left by the row step of the pass before; rv1[1] is therefore 0.
    rv1[i] = scale * g;
    g = s = scale = 0.0;
    if (i <= m) {
      for (int k = i; k <= m; ++k) scale += std::fabs(a(k, i));
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        f = a(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes and nothing cancels. A column
        // (3, 4) has scale 7, f = 3/7 and g = -5/7, and w[i] becomes -5.
        g = -WithSign(std::sqrt(s), f);
        h = f * g - s;
        a(i, i) = f - g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = i; k <= m; ++k) s += a(k, i) * a(k, j);
          f = s / h;
          for (int k = i; k <= m; ++k) a(k, j) += f * a(k, i);
        }
        for (int k = i; k <= m; ++k) a(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = s = scale = 0.0;
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        f = a(i, l);
        g = -WithSign(std::sqrt(s), f);
        h = f * g - s;
        a(i, l) = f - g;
        for (int k = l; k <= n; ++k) rv1[k] = a(i, k) / h;
        for (int j = l; j <= m; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += a(j, k) * a(i, k);
          for (int k = l; k <= n; ++k) a(j, k) += s * rv1[k];
        }
        for (int k = l; k <= n; ++k) a(i, k) *= scale;
      }
    }
    // anorm is the yardstick for the sweeps: an element is negligible when adding it to anorm
    // changes nothing.
    const double e = std::fabs(w[i]) + std::fabs(rv1[i]);
    anorm = e > anorm ? e : anorm;
  }

  // Right-hand transformations.
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      // g is rv1[i + 1] here and l is i + 1, both set by the pass before. For rows past m it is 0,
      // which also keeps a(i, j) from being read there.
      if (g != 0.0) {
        // Two divisions, since the product a(i, l) * g could underflow.
        for (int j = l; j <= n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += a(i, k) * v(k, j);
          for (int k = l; k <= n; ++k) v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j <= n; ++j) v(i, j) = v(j, i) = 0.0;
    }
    v(i, i) = 1.0;
    g = rv1[i];
    l = i;
  }

  // Left-hand transformations.
  for (int i = m < n ? m : n; i >= 1; --i) {
    l = i + 1;
    g = w[i];
    for (int j = l; j <= n; ++j) a(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j <= n; ++j) {
        s = 0.0;
        for (int k = l; k <= m; ++k) s += a(k, i) * a(k, j);
        f = (s / a(i, i)) * g;
        for (int k = i; k <= m; ++k) a(k, j) += f * a(k, i);
      }
      for (int j = i; j <= m; ++j) a(j, i) *= g;
    } else {
      for (int j = i; j <= m; ++j) a(j, i) = 0.0;
    }
    a(i, i) += 1.0;
  }

  // Diagonalisation of the bidiagonal form.
  for (int k = n; k >= 1; --k) {
    for (int its = 1; its <= 30; ++its) {
      bool split = true;
      int nm = 0;
      for (l = k; l >= 1; --l) {
        nm = l - 1;
        // rv1[1] is 0, so the search stops at l = 1 at the latest, before w[0] is tested.
        if (std::fabs(rv1[l]) + anorm == anorm) {
          split = false;
          break;
        }
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (split) {
        // Cancel rv1[l] when w[l - 1] is negligible.
        double c = 0.0;
        s = 1.0;
        for (int i = l; i <= k; ++i) {
          f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          h = Hypot(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 1; j <= m; ++j) {
            const double y = a(j, nm), z = a(j, i);
            a(j, nm) = y * c + z * s;
            a(j, i) = z * c - y * s;
          }
        }
      }
      double z = w[k];
      if (l == k) {
        // Converged; keep the singular value non-negative.
        if (z < 0.0) {
          w[k] = -z;
          // Flipping the column of V along with w[k] leaves the product U * W * V^T unchanged.
          for (int j = 1; j <= n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      // Shift from the bottom 2x2 minor.
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      h = rv1[k];
      // Reaching this point with l < k means the search found neither rv1[k] nor w[k - 1]
      // negligible; both are divisors here.
      f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = Hypot(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + WithSign(g, f))) - h)) / x;
      double c = 1.0;
      s = 1.0;
      // Each step makes two rotations: the first combines columns j and i of V, the second the
      // same columns of U. Each removes the stray element the one before created, pushing it down
      // to k.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = Hypot(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 1; jj <= n; ++jj) {
          x = v(jj, j);
          z = v(jj, i);
          v(jj, j) = x * c + z * s;
          v(jj, i) = z * c - x * s;
        }
        z = Hypot(f, h);
        w[j] = z;
        // With z = 0 any rotation will do, so c and s keep their values.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 1; jj <= m; ++jj) {
          y = a(jj, j);
          z = a(jj, i);
          a(jj, j) = y * c + z * s;
          a(jj, i) = z * c - y * s;
        }
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
      // After the 30th sweep the value keeps its estimate.
    }
  }

  // The values stay in the order the sweeps left them; they are not sorted.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) (*Wm)(i, j) = i == j ? w[i] : 0.0;
}

void SVBackSubstitute(const CMatrix& U, const CMatrix& W, const CMatrix& V, const CMatrix& b,
                      CMatrix* x) {
  const uint32_t m = U.getDimM(), n = U.getDimN();
  std::vector<double> t((size_t)n + 1, 0.0);
  for (uint32_t j = 1; j <= n; ++j) {
    const double wj = W(j, j);
    // A zero singular value leaves t[j] at 0 instead of dividing, which gives the least-squares
    // solution of smallest norm. The test is exact, so tiny values must be set to zero in W
    // beforehand if they are to be dropped.
    if (wj == 0.0) continue;
    double s = 0.0;
    for (uint32_t k = 1; k <= m; ++k) s += U(k, j) * b[k];
    t[j] = s / wj;
  }
  for (uint32_t j = 1; j <= n; ++j) {
    double s = 0.0;
    for (uint32_t l = 1; l <= n; ++l) s += V(j, l) * t[l];
    (*x)[j] = s;
  }
}

}  // namespace numwork
