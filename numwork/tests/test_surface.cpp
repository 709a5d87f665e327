#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "numwork/matrix.h"
#include "numwork/surface.h"

using namespace numwork;

namespace {

struct Coeffs {
  double x[10], y[10];
};

Coeffs Fit(std::vector<double>& pts) {
  Coeffs c;
  double* X = c.x;
  double* Y = c.y;
  FitSurface(pts.data(), (unsigned)(pts.size() / 4), X, X + 1, X + 2, X + 3, X + 4, X + 5, X + 6,
             X + 7, X + 8, X + 9, Y, Y + 1, Y + 2, Y + 3, Y + 4, Y + 5, Y + 6, Y + 7, Y + 8, Y + 9);
  return c;
}

// Points (x, y, x', y') with x - x' = Px(x, y) and y - y' = Py(x, y).
std::vector<double> Points(const double* px, const double* py, const std::vector<std::pair<double, double>>& at) {
  std::vector<double> p;
  for (auto [x, y] : at) {
    p.insert(p.end(), {x, y, x - EvalSurface(px, x, y), y - EvalSurface(py, x, y)});
  }
  return p;
}

}  // namespace

TEST(SurfaceFit, RecoversCubicFromTenOrMorePoints) {
  const double px[10] = {0.3, -0.2, 0.11, 0.05, -0.4, 0.25, 0.7, 0.01, -0.02, 0.003};
  const double py[10] = {-0.1, 0.15, 0.2, -0.33, 0.08, -0.09, -0.5, 0.02, 0.015, -0.004};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (size_t n : {10u, 11u, 40u}) {
    std::vector<std::pair<double, double>> at;
    for (size_t i = 0; i < n; ++i) at.push_back({u(rng), u(rng)});
    auto pts = Points(px, py, at);
    const Coeffs c = Fit(pts);
    for (int j = 0; j < 10; ++j) {
      EXPECT_NEAR(c.x[j], px[j], 1e-7) << n << " points, term " << j;
      EXPECT_NEAR(c.y[j], py[j], 1e-7) << n << " points, term " << j;
    }
  }
}

TEST(SurfaceFit, IdentityPointsGiveZero) {
  std::vector<double> pts;
  for (int i = 0; i < 12; ++i) pts.insert(pts.end(), {i * 0.07 - 0.4, 0.3 - i * 0.05, i * 0.07 - 0.4, 0.3 - i * 0.05});
  const Coeffs c = Fit(pts);
  for (int j = 0; j < 10; ++j) {
    EXPECT_NEAR(c.x[j], 0, 1e-12);
    EXPECT_NEAR(c.y[j], 0, 1e-12);
  }
}

TEST(SurfaceFit, UnderdeterminedGivesMinimumNorm) {
  // Three points with dx = 1 everywhere: any solution fits them; the fit must
  // still fit them exactly and be the smallest-norm one, x = A^T (A A^T)^-1 b.
  struct Case { std::vector<std::pair<double, double>> at; };
  const Case cases[] = {{{{0.1, 0.2}, {-0.3, 0.05}, {0.25, -0.4}}},
                        {{{0.0, 0.0}}},
                        {{{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {-0.1, -0.1}, {0.4, 0.4},
                          {-0.2, -0.2}, {0.05, 0.05}, {-0.35, -0.35}, {0.15, 0.15},
                          {-0.45, -0.45}, {0.33, 0.33}}}};  // on a line
  for (const Case& cs : cases) {
    std::vector<double> pts;
    for (auto [x, y] : cs.at) pts.insert(pts.end(), {x, y, x - 1.0, y + 0.5});
    const Coeffs c = Fit(pts);
    const size_t n = cs.at.size();
    // Rows of A in output order.
    std::vector<std::array<double, 10>> A;
    for (auto [x, y] : cs.at)
      A.push_back({x * x * x, y * y * y, x * x * y, x * y * y, x * x, y * y, x * y, x, y, 1});
    for (size_t k = 0; k < n; ++k) {
      double fx = 0, fy = 0;
      for (int j = 0; j < 10; ++j) {
        fx += A[k][j] * c.x[j];
        fy += A[k][j] * c.y[j];
      }
      EXPECT_NEAR(fx, 1.0, 1e-9);
      EXPECT_NEAR(fy, -0.5, 1e-9);
    }
    // Minimum norm: the solution lies in the row space of A, so it is
    // orthogonal to every vector v with A v = 0; check against a perturbation
    // in the null space by comparing norms with a least-squares projection.
    // Equivalent test: x = A^T z for some z, i.e. x is unchanged by
    // projecting onto span(rows). Build that projection with Gram-Schmidt.
    std::vector<std::array<double, 10>> basis;
    for (auto row : A) {
      for (auto& b : basis) {
        double d = 0;
        for (int j = 0; j < 10; ++j) d += row[j] * b[j];
        for (int j = 0; j < 10; ++j) row[j] -= d * b[j];
      }
      double nn = 0;
      for (double v : row) nn += v * v;
      if (nn < 1e-20) continue;
      for (double& v : row) v /= std::sqrt(nn);
      basis.push_back(row);
    }
    for (const double* sol : {c.x, c.y}) {
      double proj[10] = {};
      for (auto& b : basis) {
        double d = 0;
        for (int j = 0; j < 10; ++j) d += sol[j] * b[j];
        for (int j = 0; j < 10; ++j) proj[j] += d * b[j];
      }
      for (int j = 0; j < 10; ++j) EXPECT_NEAR(sol[j], proj[j], 1e-7) << j;
    }
  }
}

TEST(SurfaceMatrix, DecompositionReconstructs) {
  for (auto [m, n] : {std::pair<uint32_t, uint32_t>{6, 4}, {3, 5}, {5, 5}}) {
    CMatrix A(m, n), U(m, n), W(n, n), V(n, n);
    std::mt19937 rng(m * 10 + n);
    for (uint32_t i = 1; i <= m; ++i)
      for (uint32_t j = 1; j <= n; ++j) A(i, j) = U(i, j) = (double)(rng() % 1000) / 100.0 - 5;
    U.SVDecompose(&W, &V);
    for (uint32_t i = 1; i <= m; ++i)
      for (uint32_t j = 1; j <= n; ++j) {
        double s = 0;
        for (uint32_t k = 1; k <= n; ++k) s += U(i, k) * W(k, k) * V(j, k);
        EXPECT_NEAR(s, A(i, j), 1e-9) << m << "x" << n;
      }
    for (uint32_t k = 1; k <= n; ++k) EXPECT_GE(W(k, k), 0.0);
  }
}

TEST(SurfaceFrame, PolynomFillClampsToPixelRange) {
  struct Case { double c9; double scale; int offset; uint32_t want16, want32; };
  const Case cases[] = {{50, 1, 100, 150, 150},
                        {-200, 1, 100, 0, 0},
                        {1e6, 1, 0, 65535, 1000000},
                        {1e12, 1, 0, 65535, 4294967295u},
                        {NAN, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<uint16_t> f16(12, 7);
    std::vector<uint32_t> f32(12, 7);
    FillFrameWithPolynom(f16.data(), 4, 3, 2, c.scale, c.offset, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.c9);
    FillFrameWithPolynom(f32.data(), 4, 3, 4, c.scale, c.offset, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.c9);
    EXPECT_EQ(f16, std::vector<uint16_t>(12, (uint16_t)c.want16)) << c.c9;
    EXPECT_EQ(f32, std::vector<uint32_t>(12, c.want32)) << c.c9;
  }
  // X runs over (x - w/2) / max(w, h): the x term with scale 100.
  std::vector<uint16_t> f(4 * 2);
  FillFrameWithPolynom(f.data(), 4, 2, 2, 100, 1000, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(f, (std::vector<uint16_t>{950, 975, 1000, 1025, 950, 975, 1000, 1025}));
}

TEST(SurfaceFrame, DisplacementFieldMagnitudeAndGrid) {
  const int w = 60, h = 40;
  std::vector<uint16_t> f((size_t)w * h, 1);
  FillFrameWithPolynoms(f.data(), w, h, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0);
  // n = 12, cells = 60 / 24 = 2, step 0.5: grid u, v in {-0.25, 0.25}.
  // px = trunc(-15 + 0.5) + 30 = 16 and trunc(15.5) + 30 = 45; py 6 and 35.
  size_t zeros = 0;
  for (auto v : f) zeros += v == 0;
  for (int gx : {16, 45})
    for (int gy : {6, 35}) {
      EXPECT_EQ(f[(size_t)gy * w + gx], 0) << gx << "," << gy;
      EXPECT_EQ(f[(size_t)gy * w + gx + 4], 0);
      EXPECT_EQ(f[(size_t)(gy + 3) * w + gx + 3], 0);  // diagonal cross at the same point
    }
  EXPECT_EQ(f[0], 32767);
  // Per point: plus of 17 pixels and an X of 13, centre shared -> 29.
  EXPECT_EQ(zeros, 4u * 29u);

  // 2 pixels everywhere: c9 of the x polynomial = 2 / D.
  std::vector<uint32_t> g((size_t)64 * h);
  FillFrameWithPolynoms(g.data(), 64, h, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.0 / 64, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0);
  EXPECT_EQ(g[1], 32967u);
}

TEST(SurfaceFrame, LinesInsideTheFrameOnly) {
  const int w = 8, h = 6;
  struct Case { int x0, y0, x1, y1; std::vector<std::pair<int, int>> set; };
  const Case cases[] = {
      {1, 1, 1, 4, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {5, 2, 2, 2, {{2, 2}, {3, 2}, {4, 2}, {5, 2}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 0, 2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {-1, 0, 3, 3, {}},
      {0, 0, 8, 1, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> f((size_t)w * h, 9);
    DrawFrameLine(f.data(), w, h, 2, 0, c.x0, c.y0, c.x1, c.y1);
    std::vector<uint16_t> want((size_t)w * h, 9);
    for (auto [x, y] : c.set) want[(size_t)y * w + x] = 0;
    EXPECT_EQ(f, want) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}
