/*
 * Checks LmFit on small least-squares problems and FitGaussian on synthetic bell curves. A
 * residual callback fills f for the parameters in p, and the fit writes its result over the start
 * values, so tests set p up again before a fit that depends on them. The first test looks up a
 * callback by name for each stored reference row; the later ones use the Gaussian callback to try
 * out argument errors, limits, fixed parameters, derivatives and aborts. The data come from
 * formulas without random parts, so even evaluation counts can be compared exactly.
 */
#include "image/lmfit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reference {
  const char* name;
  int n;
  double start[3];
  double epsfcn;
  int status;
  int nfev;
  double p[3];
  // Rows are three wide even when n is 2, while LmFit packs its matrix n wide: with n = 2, element
  // (1, 1) is cov[4] here and cov[3] there.
  double cov[9];
};

const Reference kReferences[] = {
#include "data/lmfit_fixtures.inc"
};

int ExpDecay(int m, int, double* p, double* f, double**, void*) {
  for (int i = 0; i < m; i++) {
    const double t = i * 0.25;
    const double y = 3.0 * std::exp(-0.7 * t) + 0.5 + 0.01 * std::sin(7.0 * i);
    // The small sine term keeps the residuals from vanishing at the best fit.
    f[i] = y - (p[0] * std::exp(-p[1] * t) + p[2]);
  }
  return 0;
}

int Rosenbrock(int, int, double* p, double* f, double**, void*) {
  // Both residuals are zero at p = (1, 1). With two residuals and two parameters no degrees of
  // freedom are left, and LmFit must accept that.
  f[0] = 10.0 * (p[1] - p[0] * p[0]);
  f[1] = 1.0 - p[0];
  return 0;
}

double GaussSample(int k) {
  // The ripple turns 3 radians per sample, much faster than the bell changes, so it averages out
  // and the fitted centre and width stay within 1e-6 of 11.3 and 2.2.
  return 50.0 * std::exp(-(k - 11.3) * (k - 11.3) / (2 * 2.2 * 2.2)) + 0.2 * std::cos(3.0 * k);
}

int Gauss(int m, int, double* p, double* f, double** d, void*) {
  for (int i = 0; i < m; i++) {
    const double e = std::exp(-(i - p[1]) * (i - p[1]) / (2 * p[2] * p[2]));
    f[i] = GaussSample(i) - p[0] * e;
    // Columns without an array are skipped. The residual is data minus model, hence the minus sign
    // on each derivative.
    if (d && d[0]) d[0][i] = -e;
    if (d && d[1]) d[1][i] = -p[0] * e * (i - p[1]) / (p[2] * p[2]);
    if (d && d[2]) d[2][i] = -p[0] * e * (i - p[1]) * (i - p[1]) / (p[2] * p[2] * p[2]);
  }
  return 0;
}

struct Problem {
  TLmResidualFunc f;
  int m;
};

Problem ProblemOf(const std::string& name) {
  if (name == "expdecay") return {ExpDecay, 20};
  if (name == "rosenbrock") return {Rosenbrock, 2};
  // Names not matched above end up here, so a reference row for a new function needs its own
  // branch.
  return {Gauss, 25};
}

}  // namespace

// Unbounded problems take the same path as MINPACK's lmdif: same status, the
// same number of evaluations, the same result and covariance.
TEST(LmFit, AgreesWithLmdifOnUnboundedProblems) {
  for (const Reference& r : kReferences) {
    SCOPED_TRACE(r.name);
    const Problem pr = ProblemOf(r.name);
    double p[3];
    std::memcpy(p, r.start, sizeof p);
    TLmConfig cfg = {};
    // Exit status and evaluation count depend on these settings; changing one calls for new
    // reference values.
    cfg.Ftol = cfg.Xtol = cfg.Gtol = 1e-10;
    cfg.Epsfcn = r.epsfcn;
    cfg.StepFactor = 100;
    cfg.MaxIter = 1000;
    double cov[9], err[3];
    TLmResult res = {};
    res.Covariance = cov;
    res.Errors = err;
    const int status = LmFit(pr.f, pr.m, r.n, p, nullptr, &cfg, nullptr, &res);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(res.Status, r.status);
    EXPECT_EQ(res.Evaluations, r.nfev);
    for (int i = 0; i < r.n; i++) {
      EXPECT_NEAR(p[i], r.p[i], 1e-9 * std::max(1.0, std::fabs(r.p[i])));
      EXPECT_NEAR(err[i], std::sqrt(r.cov[i * 3 + i]), 1e-6 * std::sqrt(r.cov[i * 3 + i]));
      // An off-diagonal covariance may be close to zero, so its tolerance is scaled by the two
      // diagonal entries instead of by its own size.
      for (int j = 0; j < r.n; j++)
        EXPECT_NEAR(cov[i * r.n + j], r.cov[i * 3 + j],
                    1e-6 * std::sqrt(r.cov[i * 3 + i] * r.cov[j * 3 + j]));
    }
  }
}

TEST(LmFit, ArgumentErrors) {
  double p[3] = {30, 10, 4};
  EXPECT_EQ(LmFit(nullptr, 25, 3, p, nullptr, nullptr, nullptr, nullptr), lmErrFunc);
  EXPECT_EQ(LmFit(Gauss, 0, 3, p, nullptr, nullptr, nullptr, nullptr), lmErrNoData);
  EXPECT_EQ(LmFit(Gauss, 25, 3, nullptr, nullptr, nullptr, nullptr, nullptr), lmErrNoData);
  EXPECT_EQ(LmFit(Gauss, 25, 0, p, nullptr, nullptr, nullptr, nullptr), lmErrNoFree);
  EXPECT_EQ(LmFit(Gauss, 2, 3, p, nullptr, nullptr, nullptr, nullptr), lmErrDof);

  TLmConstraint c[3] = {};
  c[0].Fixed = c[1].Fixed = c[2].Fixed = 1;
  EXPECT_EQ(LmFit(Gauss, 25, 3, p, c, nullptr, nullptr, nullptr), lmErrNoFree);
  // Clearing the constraints between cases leaves one reason for failure in each.
  std::memset(c, 0, sizeof c);
  c[2].Fixed = 1;
  c[2].LowerLimited = 1;
  c[2].LowerLimit = 5;  // a fixed start value outside its limits still fails
  EXPECT_EQ(LmFit(Gauss, 25, 3, p, c, nullptr, nullptr, nullptr), lmErrInitBounds);
  std::memset(c, 0, sizeof c);
  // The start of 10 satisfies both limits, so it is the empty range between them that is rejected.
  c[1].LowerLimited = c[1].UpperLimited = 1;
  c[1].LowerLimit = 10;
  c[1].UpperLimit = 10;
  EXPECT_EQ(LmFit(Gauss, 25, 3, p, c, nullptr, nullptr, nullptr), lmErrBounds);
  TLmConfig cfg = {};
  cfg.Ftol = std::nan("");
  EXPECT_EQ(LmFit(Gauss, 25, 3, p, nullptr, &cfg, nullptr, nullptr), lmErrParam);
  EXPECT_EQ(p[0], 30);
}

TEST(LmFit, LimitsPegAndFixedParametersStay) {
  // The best centre is 11.3; an upper limit of 11 holds it there.
  double p[3] = {30, 10, 4};
  TLmConstraint c[3] = {};
  c[1].UpperLimited = 1;
  c[1].UpperLimit = 11;
  TLmResult res = {};
  double cov[9];
  res.Covariance = cov;
  EXPECT_GT(LmFit(Gauss, 25, 3, p, c, nullptr, nullptr, &res), 0);
  // Exact equality: a pegged parameter sits on the limit itself, not merely close to it.
  EXPECT_EQ(p[1], 11.0);
  EXPECT_EQ(res.PeggedParameters, 1);

  double q[3] = {30, 11.3, 2.0};
  std::memset(c, 0, sizeof c);
  c[2].Fixed = 1;
  EXPECT_GT(LmFit(Gauss, 25, 3, q, c, nullptr, nullptr, &res), 0);
  EXPECT_EQ(q[2], 2.0);
  EXPECT_EQ(res.FreeParameters, 2);
  // The matrix keeps its full 3 x 3 size when a parameter is fixed; that parameter's row and
  // column are zero.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cov[2 * 3 + i], 0.0);
    EXPECT_EQ(cov[i * 3 + 2], 0.0);
  }
  // A start value exactly on a limit starts normally.
  double s[3] = {30, 10, 4};
  std::memset(c, 0, sizeof c);
  c[1].LowerLimited = 1;
  c[1].LowerLimit = 10;
  EXPECT_GT(LmFit(Gauss, 25, 3, s, c, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(s[1], 11.3, 1e-6);
}

TEST(LmFit, AnalyticDerivativesAndNoIteration) {
  double p[3] = {30, 10, 4};
  TLmConstraint c[3] = {};
  for (auto& ci : c) ci.Side = 3;
  TLmResult res = {};
  EXPECT_GT(LmFit(Gauss, 25, 3, p, c, nullptr, nullptr, &res), 0);
  EXPECT_NEAR(p[1], 11.3, 1e-6);
  EXPECT_NEAR(p[2], 2.2, 1e-6);

  double q[3] = {30, 10, 4};
  TLmConfig cfg = {};
  cfg.MaxIter = -1;
  double err[3];
  res = {};
  res.Errors = err;
  EXPECT_EQ(LmFit(Gauss, 25, 3, q, nullptr, &cfg, nullptr, &res), 5);
  EXPECT_EQ(q[0], 30);
  EXPECT_EQ(res.Evaluations, 1 + 3);  // the start and one Jacobian
  EXPECT_GT(err[0], 0);
}

TEST(LmFit, CallbackFailures) {
  int calls = 0;
  auto failLater = [](int m, int n, double* p, double* f, double** d, void* priv) {
    int* c = static_cast<int*>(priv);
    // Four calls succeed, the start and one Jacobian column per parameter, so the failure hits the
    // first trial step and its code comes back unchanged.
    if (++*c > 1 + 3) return -7;
    return Gauss(m, n, p, f, d, nullptr);
  };
  double p[3] = {30, 10, 4};
  EXPECT_EQ(LmFit(failLater, 25, 3, p, nullptr, nullptr, &calls, nullptr), -7);
  auto failAtStart = [](int, int, double*, double*, double**, void*) { return -1; };
  // A failure in the very first evaluation yields 0, not the callback's own -1.
  EXPECT_EQ(LmFit(failAtStart, 25, 3, p, nullptr, nullptr, nullptr, nullptr), 0);
}

namespace {

std::vector<double> PointGaussian(int count, double a, double x0, double s) {
  std::vector<double> y(count);
  for (int i = 0; i < count; i++) y[i] = a * std::exp(-(i - x0) * (i - x0) / (2 * s * s));
  return y;
}

// A Gaussian integrated over each unit pixel.
std::vector<double> PixelGaussian(int count, double a, double x0, double s) {
  std::vector<double> y(count);
  // Integrating a * exp(-(x - x0)^2 / (2 s^2)) over a pixel gives this factor times the difference
  // of erf at the pixel's two edges.
  const double k = a * s * std::sqrt(M_PI / 2);
  for (int i = 0; i < count; i++)
    y[i] =
        k * (std::erf((i + 0.5 - x0) / (s * M_SQRT2)) - std::erf((i - 0.5 - x0) / (s * M_SQRT2)));
  return y;
}

}  // namespace

TEST(FitGaussian, RecoversWidths) {
  {
    auto y = PointGaussian(15, 100, 7, 2);
    double a = 100, x0 = 7, s = 4;
    ASSERT_EQ(qcat::FitGaussian(0, y.data(), 15, &a, &x0, &s), 1);
    EXPECT_NEAR(s, 2.0, 1e-6);
    EXPECT_NEAR(x0, 7.0, 1e-6);
  }
  for (double sigma : {1.0, 1.5, 2.5, 4.0}) {
    SCOPED_TRACE(sigma);
    const int count = 2 * static_cast<int>(5 * sigma) + 1;
    auto y = PointGaussian(count, 1000, count / 2 + 0.3, sigma);
    // Started as the photometry starts it: the peak, its index, sigma 4.
    double a = *std::max_element(y.begin(), y.end()), x0 = count / 2, s = 4;
    ASSERT_EQ(qcat::FitGaussian(0, y.data(), count, &a, &x0, &s), 1);
    EXPECT_NEAR(2.355 * s, 2.355 * sigma, 0.01 * 2.355 * sigma);
    auto z = PixelGaussian(count, 1000, count / 2 - 0.2, sigma);
    a = *std::max_element(z.begin(), z.end());
    x0 = 0;
    s = 4;
    ASSERT_EQ(qcat::FitGaussian(0, z.data(), count, &a, &x0, &s), 1);
    // Averaging over a unit pixel adds its variance of 1/12: a sigma of 1 is fitted as about
    // 1.041, and the subtraction brings it back.
    EXPECT_NEAR(std::sqrt(s * s - 1.0 / 12), sigma, 0.01 * sigma);
  }
}

TEST(FitGaussian, StartsLimitsAndFailures) {
  // Wider than the limit: sigma stays at 100.
  std::vector<double> flat(31, 5.0);
  double a = 5, x0 = 15, s = 50;
  // On constant data a wider curve always fits better, so sigma runs up to its limit, and that
  // still counts as success.
  ASSERT_EQ(qcat::FitGaussian(0, flat.data(), 31, &a, &x0, &s), 1);
  EXPECT_EQ(s, 100.0);

  double two[2] = {1, 2};
  a = 1, x0 = 1, s = 1;
  // Two samples cannot determine three parameters; the call fails and leaves the start values
  // alone.
  EXPECT_EQ(qcat::FitGaussian(0, two, 2, &a, &x0, &s), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(s, 1);
  auto y = PointGaussian(15, 1.5, 7, 2);
  a = 1, x0 = 16, s = 2;  // centre above count
  EXPECT_EQ(qcat::FitGaussian(0, y.data(), 15, &a, &x0, &s), 0);
  a = 1, x0 = 7, s = 101;  // sigma above the limit
  EXPECT_EQ(qcat::FitGaussian(0, y.data(), 15, &a, &x0, &s), 0);
  // An amplitude of 0 starts at 1 within [0, 2].
  a = 0, x0 = 0, s = 3;
  ASSERT_EQ(qcat::FitGaussian(0, y.data(), 15, &a, &x0, &s), 1);
  EXPECT_NEAR(a, 1.5, 1e-6);
  EXPECT_NEAR(x0, 7, 1e-6);
}
