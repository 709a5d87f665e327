// Levenberg-Marquardt in the form of MINPACK's lmdif (QR with column pivoting,
// lmpar, qrsolv), with fixed parameters, limits, derivative options and the
// covariance of the free parameters.
#include "image/lmfit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr double kMachEp = 2.220446e-16;
constexpr double kDwarf = 2.2250739e-308;
// Between these bounds, about 1.8e-153 and 1.3e153, values can be squared without underflow or
// overflow; LmEuclideanNorm scales those outside.
const double kRdwarf = 10.0 * std::sqrt(1.5 * 2.2250739e-308);
const double kRgiant = 0.1 * std::sqrt(1.7976931e308);

double LmMin(double a, double b) { return a < b ? a : b; }
double LmMax(double a, double b) { return a > b ? a : b; }

// Overflow- and underflow-safe Euclidean norm.
double LmEuclideanNorm(int n, const double* x) {
  // Large, middle and small values are summed apart: s1 in units of x1max, s2 as plain squares, s3
  // in units of x3max.
  double s1 = 0, s2 = 0, s3 = 0, x1max = 0, x3max = 0;
  // Divided by n so that even n squares just under the bound cannot overflow when added.
  const double agiant = kRgiant / n;
  for (int i = 0; i < n; i++) {
    const double xabs = std::fabs(x[i]);
    if (xabs > kRdwarf && xabs < agiant) {
      s2 += xabs * xabs;
    } else if (xabs > kRdwarf) {
      if (xabs > x1max) {
        // A new maximum rescales the sum so far. For 3e200 and then 4e200, s1 goes from 1 to 1 +
        // 0.75 * 0.75 = 1.5625, and 4e200 * 1.25 gives 5e200.
        const double t = x1max / xabs;
        s1 = 1.0 + s1 * t * t;
        x1max = xabs;
      } else {
        const double t = xabs / x1max;
        s1 += t * t;
      }
    } else if (xabs > x3max) {
      const double t = x3max / xabs;
      s3 = 1.0 + s3 * t * t;
      x3max = xabs;
    } else if (xabs != 0.0) {
      // Zeros are left out because x3max may still be 0, which would make this 0 / 0.
      const double t = xabs / x3max;
      s3 += t * t;
    }
  }
  // Dividing by x1max twice avoids forming its square, which could overflow.
  if (s1 != 0) return x1max * std::sqrt(s1 + (s2 / x1max) / x1max);
  if (s2 != 0) {
    if (s2 >= x3max) return std::sqrt(s2 * (1.0 + (x3max / s2) * (x3max * s3)));
    return std::sqrt(x3max * ((s2 / x3max) + (x3max * s3)));
  }
  return x3max * std::sqrt(s3);
}

// Householder QR of the m x n column-major a with column pivoting.
void LmQrFactor(int m, int n, double* a, int lda, int* ipvt, double* rdiag, double* acnorm,
                double* wa) {
  // acnorm keeps the norms by original column for the caller. rdiag holds the working norms, wa
  // the last ones computed exactly, and ipvt[j] names the original column now at position j.
  for (int j = 0; j < n; j++) {
    acnorm[j] = LmEuclideanNorm(m, a + j * lda);
    rdiag[j] = acnorm[j];
    wa[j] = rdiag[j];
    ipvt[j] = j;
  }
  const int minmn = std::min(m, n);
  for (int j = 0; j < minmn; j++) {
    // The column with the largest remaining norm comes next, so the diagonal of R does not grow in
    // size along the way. LmCovariance relies on this when it measures rank against the first
    // element.
    int kmax = j;
    for (int k = j; k < n; k++)
      if (rdiag[k] > rdiag[kmax]) kmax = k;
    if (kmax != j) {
      for (int i = 0; i < m; i++) std::swap(a[i + j * lda], a[i + kmax * lda]);
      // One-way copies are enough, since the norm of column j is computed afresh below.
      rdiag[kmax] = rdiag[j];
      wa[kmax] = wa[j];
      std::swap(ipvt[j], ipvt[kmax]);
    }
    double* aj = a + j * lda;
    double ajnorm = LmEuclideanNorm(m - j, aj + j);
    if (ajnorm != 0.0) {
      // Taking the sign of the leading element makes that element at least 1 after the division
      // and the added 1, so nothing cancels. For a column (3, 4) the vector is (1.6, 0.8) and the
      // diagonal of R is -5. The vector stays in a, and the diagonal goes to rdiag.
      if (aj[j] < 0.0) ajnorm = -ajnorm;
      for (int i = j; i < m; i++) aj[i] /= ajnorm;
      aj[j] += 1.0;
      for (int k = j + 1; k < n; k++) {
        double* ak = a + k * lda;
        double sum = 0.0;
        for (int i = j; i < m; i++) sum += aj[i] * ak[i];
        const double temp = sum / aj[j];
        for (int i = j; i < m; i++) ak[i] -= temp * aj[i];
        if (rdiag[k] != 0.0) {
          // The remaining norm is updated instead of summed again: a norm of 5 that loses an
          // element of 3 becomes 4. Once it has shrunk too far against the last exact norm,
          // rounding would dominate, and it is computed anew.
          const double t = ak[j] / rdiag[k];
          rdiag[k] *= std::sqrt(LmMax(0.0, 1.0 - t * t));
          const double u = rdiag[k] / wa[k];
          if (0.05 * u * u <= kMachEp) {
            rdiag[k] = LmEuclideanNorm(m - j - 1, ak + j + 1);
            wa[k] = rdiag[k];
          }
        }
      }
    }
    rdiag[j] = -ajnorm;
  }
}

// Solves the regularised least-squares system for the diagonal diag.
void LmQrSolve(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
               double* x, double* sdiag, double* wa) {
  // The work is done in a copy of R in the lower triangle, with the diagonal saved in x. The
  // strict upper triangle is not changed, so LmParameter can call this repeatedly with different
  // diagonals on the same factor.
  for (int j = 0; j < n; j++) {
    for (int i = j; i < n; i++) r[i + j * ldr] = r[j + i * ldr];
    x[j] = r[j + j * ldr];
    wa[j] = qtb[j];
  }
  for (int j = 0; j < n; j++) {
    const int l = ipvt[j];
    if (diag[l] != 0.0) {
      for (int k = j; k < n; k++) sdiag[k] = 0.0;
      sdiag[j] = diag[l];
      // The rows added for the diagonal have 0 on the right-hand side, so this starts at 0 and
      // collects what the rotations move there.
      double qtbpj = 0.0;
      for (int k = j; k < n; k++) {
        if (sdiag[k] == 0.0) continue;
        const double rkk = r[k + k * ldr];
        double s, c;
        // The smaller element is divided by the larger, so the quotient stays within 1 in size.
        // With rkk 3 and sdiag[k] 4, cot is 0.75, s is 0.8 and c is 0.6, and the new diagonal is 5
        // while the added element becomes 0.
        if (std::fabs(rkk) < std::fabs(sdiag[k])) {
          const double cot = rkk / sdiag[k];
          s = 0.5 / std::sqrt(0.25 + 0.25 * cot * cot);
          c = s * cot;
        } else {
          const double t = sdiag[k] / rkk;
          c = 0.5 / std::sqrt(0.25 + 0.25 * t * t);
          s = c * t;
        }
        r[k + k * ldr] = c * rkk + s * sdiag[k];
        const double temp = c * wa[k] + s * qtbpj;
        qtbpj = -s * wa[k] + c * qtbpj;
        wa[k] = temp;
        for (int i = k + 1; i < n; i++) {
          const double t2 = c * r[i + k * ldr] + s * sdiag[i];
          sdiag[i] = -s * r[i + k * ldr] + c * sdiag[i];
          r[i + k * ldr] = t2;
        }
      }
    }
    // The diagonal of the new triangle goes out through sdiag and that of R is put back. The rest
    // of the new triangle stays below the diagonal, where LmParameter reads it.
    sdiag[j] = r[j + j * ldr];
    r[j + j * ldr] = x[j];
  }
  // From the first zero on the diagonal onwards the components are set to 0, which avoids dividing
  // by it and still gives a least-squares solution.
  int nsing = n;
  for (int j = 0; j < n; j++) {
    if (sdiag[j] == 0.0 && nsing == n) nsing = j;
    if (nsing < n) wa[j] = 0.0;
  }
  for (int k = 0; k < nsing; k++) {
    const int j = nsing - k - 1;
    double sum = 0.0;
    for (int i = j + 1; i < nsing; i++) sum += r[i + j * ldr] * wa[i];
    wa[j] = (wa[j] - sum) / sdiag[j];
  }
  // The solution is in pivoted order; this puts it back in the order of the parameters.
  for (int j = 0; j < n; j++) x[ipvt[j]] = wa[j];
}

// The Levenberg-Marquardt parameter for the trust region delta.
void LmParameter(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
                 double delta, double* par, double* x, double* sdiag, double* wa1, double* wa2) {
  // The undamped Gauss-Newton step is tried first. If R has a zero on its diagonal, the components
  // from there on are set to 0.
  int nsing = n;
  for (int j = 0; j < n; j++) {
    wa1[j] = qtb[j];
    if (r[j + j * ldr] == 0.0 && nsing == n) nsing = j;
    if (nsing < n) wa1[j] = 0.0;
  }
  for (int k = 0; k < nsing; k++) {
    const int j = nsing - k - 1;
    wa1[j] /= r[j + j * ldr];
    const double temp = wa1[j];
    for (int i = 0; i < j; i++) wa1[i] -= r[i + j * ldr] * temp;
  }
  for (int j = 0; j < n; j++) x[ipvt[j]] = wa1[j];

  int iter = 0;
  for (int j = 0; j < n; j++) wa2[j] = diag[j] * x[j];
  double dxnorm = LmEuclideanNorm(n, wa2);
  // fp is how far the scaled step exceeds the trust region. An excess of up to a tenth is accepted
  // without damping, and the parameter then ends as 0.
  double fp = dxnorm - delta;
  if (fp > 0.1 * delta) {
    double parl = 0.0;
    // A lower bound from the derivative of the step length needs a nonsingular R; otherwise it
    // stays 0.
    if (nsing >= n) {
      for (int j = 0; j < n; j++) {
        const int l = ipvt[j];
        wa1[j] = diag[l] * (wa2[l] / dxnorm);
      }
      for (int j = 0; j < n; j++) {
        double sum = 0.0;
        for (int i = 0; i < j; i++) sum += r[i + j * ldr] * wa1[i];
        wa1[j] = (wa1[j] - sum) / r[j + j * ldr];
      }
      const double temp = LmEuclideanNorm(n, wa1);
      parl = ((fp / delta) / temp) / temp;
    }
    // The scaled gradient divided by delta gives the upper bound for the parameter.
    for (int j = 0; j < n; j++) {
      double sum = 0.0;
      for (int i = 0; i <= j; i++) sum += r[i + j * ldr] * qtb[i];
      wa1[j] = sum / diag[ipvt[j]];
    }
    const double gnorm = LmEuclideanNorm(n, wa1);
    double paru = gnorm / delta;
    if (paru == 0.0) paru = kDwarf / LmMin(delta, 0.1);
    *par = LmMax(*par, parl);
    *par = LmMin(*par, paru);
    // The value from the previous call, clipped to the bounds, is the first guess. At 0 it is
    // replaced by an estimate from the gradient and the step length.
    if (*par == 0.0) *par = gnorm / dxnorm;
    for (;;) {
      iter++;
      if (*par == 0.0) *par = LmMax(kDwarf, 0.001 * paru);
      const double sp = std::sqrt(*par);
      for (int j = 0; j < n; j++) wa1[j] = sp * diag[j];
      LmQrSolve(n, r, ldr, ipvt, wa1, qtb, x, sdiag, wa2);
      for (int j = 0; j < n; j++) wa2[j] = diag[j] * x[j];
      dxnorm = LmEuclideanNorm(n, wa2);
      const double prev = fp;
      fp = dxnorm - delta;
      // Ends when the length is within a tenth of delta, so 1.8 to 2.2 for a delta of 2, or after
      // 10 rounds. With a lower bound of 0 it also ends if the step was already too short and has
      // not become longer.
      if (std::fabs(fp) <= 0.1 * delta || (parl == 0.0 && fp <= prev && prev < 0.0) || iter == 10)
        break;
      for (int j = 0; j < n; j++) {
        const int l = ipvt[j];
        wa1[j] = diag[l] * (wa2[l] / dxnorm);
      }
      // Uses the triangle that LmQrSolve has just left in sdiag and below the diagonal of r, so it
      // must follow that call with nothing in between.
      for (int j = 0; j < n; j++) {
        wa1[j] /= sdiag[j];
        const double temp = wa1[j];
        for (int i = j + 1; i < n; i++) wa1[i] -= r[i + j * ldr] * temp;
      }
      const double temp = LmEuclideanNorm(n, wa1);
      const double parc = ((fp / delta) / temp) / temp;
      // A step that is too long shows that the parameter is too small, which raises the lower
      // bound; one that is too short lowers the upper bound.
      if (fp > 0.0) parl = LmMax(parl, *par);
      if (fp < 0.0) paru = LmMin(paru, *par);
      *par = LmMax(parl, *par + parc);
    }
  }
  // No round was needed, so the undamped step in x already fits and a value left from an earlier
  // call must not survive.
  if (iter == 0) *par = 0.0;
}

// Inverse of R^T R (unpivoted) from the QR factor, rank decided by tol.
void LmCovariance(int n, double* r, int ldr, const int* ipvt, double tol, double* wa) {
  // Pivoting puts the largest diagonal element first, so the tolerance is relative to it: 1e-14
  // with a first element of 100 treats anything up to 1e-12 as 0.
  const double tolr = tol * std::fabs(r[0]);
  int l = -1;
  for (int k = 0; k < n; k++) {
    if (std::fabs(r[k + k * ldr]) <= tolr) break;
    // R is inverted in place in the upper triangle, column by column. l ends as the last usable
    // column, or -1 if even the first fails.
    r[k + k * ldr] = 1.0 / r[k + k * ldr];
    for (int j = 0; j < k; j++) {
      const double temp = r[k + k * ldr] * r[j + k * ldr];
      r[j + k * ldr] = 0.0;
      for (int i = 0; i <= j; i++) r[i + k * ldr] -= temp * r[i + j * ldr];
    }
    l = k;
  }
  // Multiplies the inverse of R by its own transpose, still in the upper triangle and in pivoted
  // order.
  for (int k = 0; k <= l; k++) {
    for (int j = 0; j < k; j++) {
      const double temp = r[j + k * ldr];
      for (int i = 0; i <= j; i++) r[i + j * ldr] += temp * r[i + k * ldr];
    }
    const double temp = r[k + k * ldr];
    for (int i = 0; i <= k; i++) r[i + k * ldr] *= temp;
  }
  // Undoes the pivoting into the lower triangle, with the diagonal in wa so that it is not
  // overwritten halfway. Columns beyond the rank give zeros, so a parameter that the data do not
  // determine gets a variance of 0.
  for (int j = 0; j < n; j++) {
    const int jj = ipvt[j];
    const bool sing = j > l;
    for (int i = 0; i <= j; i++) {
      if (sing) r[i + j * ldr] = 0.0;
      const int ii = ipvt[i];
      if (ii > jj) r[ii + jj * ldr] = r[i + j * ldr];
      if (ii < jj) r[jj + ii * ldr] = r[i + j * ldr];
    }
    wa[jj] = r[j + j * ldr];
  }
  // Mirrors the lower triangle upwards, so that the caller gets the full symmetric matrix.
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < j; i++) r[i + j * ldr] = r[j + i * ldr];
    r[j + j * ldr] = wa[j];
  }
}

// Joins what the solver sees, the free parameters only, with what the residual function expects,
// the full set.
struct Fit {
  TLmResidualFunc func;
  void* priv;
  int m, npar, nfree;
  // Maps a free index to its parameter: of four parameters with number 1 fixed it holds 0, 2, 3.
  std::vector<int> ifree;
  std::vector<double> xall;  // all parameters, the free ones updated
  std::vector<double> scratch;  // the Jacobian's parameter set, kept from call to call
  const TLmConstraint* cons;
  double epsfcn;
  int nfev = 0;

  // x must be a full parameter set. Each call counts towards the evaluation limit, also those made
  // for derivatives. A negative result asks for the fit to end.
  int Call(double* x, double* f, double** derivs) {
    nfev++;
    return func(m, npar, x, f, derivs, priv);
  }
};

// Jacobian of the free parameters into fjac (m x nfree, column-major).
int LmJacobian(Fit& F, const double* x, const double* fvec, double* fjac, const double* llim,
               const double* ulim, const int* qulim, double* wa, double* wa2) {
  const int m = F.m;
  // The square root balances rounding against truncation in a one-sided difference; at the default
  // it is about 1.5e-8.
  const double eps = std::sqrt(LmMax(F.epsfcn, kMachEp));
  std::vector<double>& all = F.scratch;
  // Starting from xall gives the fixed parameters their values; the free ones are then overwritten
  // from x.
  all.assign(F.xall.begin(), F.xall.end());
  for (int j = 0; j < F.nfree; j++) all[F.ifree[j]] = x[j];
  const TLmConstraint* c = F.cons;

  bool anyUser = false, anyCheck = false;
  if (c) {
    for (int j = 0; j < F.nfree; j++) {
      const TLmConstraint& cj = c[F.ifree[j]];
      if (cj.Side == 3 || cj.DerivCheck) anyUser = true;
      if (cj.DerivCheck) anyCheck = true;
    }
  }
  // One call collects the derivatives that the function supplies itself. cols has an entry for
  // every parameter, and a null one means that no derivative is wanted.
  std::vector<double> user;
  if (anyUser) {
    user.assign(static_cast<size_t>(m) * F.nfree, 0.0);
    std::vector<double*> cols(F.npar, nullptr);
    for (int j = 0; j < F.nfree; j++) {
      const TLmConstraint& cj = c[F.ifree[j]];
      if (cj.Side == 3 || cj.DerivCheck) cols[F.ifree[j]] = user.data() + j * m;
    }
    if (F.Call(all.data(), wa, cols.data()) < 0) return -1;
    if (anyCheck) {
      std::printf("FJAC DEBUG BEGIN\n");
      std::printf("#  %10s %10s %10s %10s %10s %10s\n", "IPNT", "FUNC", "DERIV_U", "DERIV_N",
                  "DIFF_ABS", "DIFF_REL");
    }
  }
  for (int j = 0; j < F.nfree; j++) {
    const int k = F.ifree[j];
    const TLmConstraint* cj = c ? &c[k] : nullptr;
    double* col = fjac + j * m;
    // With DerivCheck set the column is computed numerically as well, and the numeric one is then
    // used for the fit; the supplied one serves for comparison only.
    if (cj && cj->Side == 3 && !cj->DerivCheck) {
      std::memcpy(col, user.data() + j * m, sizeof(double) * m);
      continue;
    }
    const double temp = all[k];
    // RelStep has precedence over Step, and Step over the default. At a value of 5 the default is
    // about 7.5e-8, while a RelStep of 0.01 gives 0.05. At a value of 0 a relative step vanishes
    // and eps is used.
    double h = eps * std::fabs(temp);
    if (cj && cj->Step > 0) h = cj->Step;
    if (cj && cj->RelStep > 0) h = std::fabs(cj->RelStep * temp);
    if (h == 0.0) h = eps;
    const int side = cj ? cj->Side : 0;
    // With Side 0 the step turns round when it would pass the upper limit, so a parameter at a
    // limit of 10 is probed just below it. h keeps its sign, and the quotient stays right.
    if (side == -1 || (side == 0 && qulim[j] && temp > ulim[j] - h)) h = -h;
    (void)llim;
    all[k] = temp + h;
    if (F.Call(all.data(), wa, nullptr) < 0) return -1;
    // Side 2 takes a second call on the other side of the value for a central difference; the rest
    // reuse the residuals already known.
    if (side != 2) {
      for (int i = 0; i < m; i++) col[i] = (wa[i] - fvec[i]) / h;
    } else {
      all[k] = temp - h;
      if (F.Call(all.data(), wa2, nullptr) < 0) return -1;
      for (int i = 0; i < m; i++) col[i] = (wa[i] - wa2[i]) / (2 * h);
    }
    // Must be restored before the next column, or that one would be taken at a shifted point.
    all[k] = temp;
    if (cj && cj->DerivCheck) {
      std::printf("FJAC PARM %d\n", k);
      const double* du = user.data() + j * m;
      for (int i = 0; i < m; i++) {
        const double diff = col[i] - du[i];
        const double rel = du[i] != 0 ? diff / du[i] : 0.0;
        bool show;
        if (cj->DerivAbsTol == 0 && cj->DerivRelTol == 0)
          show = du[i] != 0 || col[i] != 0;
        else
          show = std::fabs(diff) > cj->DerivAbsTol + std::fabs(du[i]) * cj->DerivRelTol;
        if (show)
          std::printf("   %10d %10.4g %10.4g %10.4g %10.4g %10.4g\n", i, fvec[i], du[i], col[i],
                      diff, rel);
      }
    }
  }
  if (anyCheck) std::printf("FJAC DEBUG END\n");
  return 0;
}

}  // namespace

int LmFit(TLmResidualFunc func, int m, int n, double* p, TLmConstraint* constraints,
          TLmConfig* config, void* priv, TLmResult* result) {
  // Defaults for a null config and for fields left at 0. For MaxIter, 0 keeps the 200 and -1 asks
  // for no steps at all.
  double ftol = 1e-10, xtol = 1e-10, gtol = 1e-10, epsfcn = kMachEp, factor = 100.0;
  double covtol = 1e-14;
  int maxiter = 200, maxfev = 0, finalEval = 1, finiteCheck = 0;
  if (config) {
    if (!(config->Ftol <= 0)) ftol = config->Ftol;  // NaN is kept and refused
    if (!(config->Xtol <= 0)) xtol = config->Xtol;  // NaN is kept and refused
    if (!(config->Gtol <= 0)) gtol = config->Gtol;  // NaN is kept and refused
    if (config->Epsfcn > 0) epsfcn = config->Epsfcn;
    if (!(config->StepFactor <= 0)) factor = config->StepFactor;  // NaN is kept and refused
    if (config->Covtol > 0) covtol = config->Covtol;
    if (config->MaxIter > 0)
      maxiter = config->MaxIter;
    else if (config->MaxIter == -1)
      maxiter = 0;
    maxfev = config->MaxFev > 0 ? config->MaxFev : 0;
    if (config->FinalEval >= 0) finalEval = config->FinalEval;
    if (config->FiniteCheck > 0) finiteCheck = 1;
  }
  if (result) {
    const char* v = result->Version;
    (void)v;
    // Filled before the arguments are checked, so the version is there even when the fit is
    // refused.
    std::snprintf(result->Version, sizeof result->Version, "lmfit 1.3");
  }
  if (!func) return lmErrFunc;
  if (m < 1 || !p) return lmErrNoData;
  if (n < 1) return lmErrNoFree;

  Fit F;
  F.func = func;
  F.priv = priv;
  F.m = m;
  F.npar = n;
  F.cons = constraints;
  F.epsfcn = epsfcn;
  F.xall.assign(p, p + n);
  F.ifree.reserve(n);
  for (int i = 0; i < n; i++)
    if (!constraints || !constraints[i].Fixed) F.ifree.push_back(i);
  const int nfree = static_cast<int>(F.ifree.size());
  F.nfree = nfree;
  if (nfree == 0) return lmErrNoFree;

  // One block for the limits and one for the work arrays: a fit of a few
  // parameters is called often, and separate arrays cost more to allocate
  // than to use.
  std::vector<double> limits(2 * static_cast<size_t>(nfree), 0.0);
  // All flags start at 0, so without constraints every parameter counts as unlimited.
  std::vector<int> ints(3 * static_cast<size_t>(nfree), 0);
  double* llim = limits.data();
  double* ulim = llim + nfree;
  int* qllim = ints.data();
  int* qulim = qllim + nfree;
  int* ipvt = qulim + nfree;
  bool anyLimit = false;
  if (constraints) {
    for (int i = 0; i < n; i++) {
      // A start value outside its limits is refused, for fixed parameters too; one exactly on a
      // limit is accepted.
      const TLmConstraint& c = constraints[i];
      if ((c.LowerLimited && p[i] < c.LowerLimit) || (c.UpperLimited && p[i] > c.UpperLimit))
        return lmErrInitBounds;
    }
    for (int j = 0; j < nfree; j++) {
      const TLmConstraint& c = constraints[F.ifree[j]];
      qllim[j] = c.LowerLimited != 0;
      qulim[j] = c.UpperLimited != 0;
      llim[j] = c.LowerLimit;
      ulim[j] = c.UpperLimit;
      // Equal limits are refused as well, as they leave a free parameter no room. A fixed
      // parameter is not tested here.
      if (qllim[j] && qulim[j] && ulim[j] <= llim[j]) return lmErrBounds;
      if (qllim[j] || qulim[j]) anyLimit = true;
    }
  }
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (!positive(ftol) || !positive(xtol) || !positive(gtol) || !positive(factor)) return lmErrParam;
  if (m < nfree) return lmErrDof;

  const size_t mm = static_cast<size_t>(m), nf = static_cast<size_t>(nfree);
  std::vector<double> work;
  try {
    // The sum must match the pointers set below. With 100 residuals and 3 free parameters out of 3
    // it is 100 + 300 + 15 + 100 + 100 + 3 = 618. wa2 gets the larger of the two sizes because it
    // holds residuals in LmJacobian and column norms elsewhere.
    work.assign(mm + mm * nf + 5 * nf + std::max(mm, nf) + mm + static_cast<size_t>(n), 0.0);
  } catch (...) {
    return lmErrMemory;
  }
  double* fvec = work.data();
  double* fjac = fvec + mm;
  double* x = fjac + mm * nf;
  double* qtf = x + nf;
  double* diag = qtf + nf;
  double* wa1 = diag + nf;
  double* wa3 = wa1 + nf;
  double* wa2 = wa3 + nf;
  double* wa4 = wa2 + std::max(mm, nf);
  double* all = wa4 + mm;
  std::copy(p, p + n, all);
  for (int j = 0; j < nfree; j++) x[j] = p[F.ifree[j]];

  int info = 0;
  int iter = 1;
  double par = 0.0, delta = 0.0, xnorm = 0.0, fnorm1 = 0.0;
  // p has not been touched yet, so a function that fails at once leaves the start values as they
  // were.
  if (F.Call(all, fvec, nullptr) < 0) return 0;
  double fnorm = LmEuclideanNorm(m, fvec);
  const double orignorm = fnorm * fnorm;
  bool jacobianFailed = false;

  auto toAll = [&](const double* xf) {
    for (int j = 0; j < nfree; j++) all[F.ifree[j]] = xf[j];
  };

  for (;;) {
    // LmJacobian builds its parameter set from xall, so this has to follow each accepted step.
    F.xall.assign(all, all + n);
    if (LmJacobian(F, x, fvec, fjac, llim, ulim, qulim, wa4, wa2) < 0) {
      jacobianFailed = true;
      break;
    }
    if (finiteCheck) {
      bool bad = false;
      for (size_t i = 0; i < mm * nf; i++)
        if (!std::isfinite(fjac[i])) bad = true;
      if (bad) {
        info = lmErrNonFinite;
        break;
      }
    }
    // At a limit the sign of the gradient tells where descent would go. If that is outwards, the
    // column is set to 0 and the parameter rests for this iteration; otherwise it may move away
    // from the limit.
    if (anyLimit) {
      for (int j = 0; j < nfree; j++) {
        const bool lp = qllim[j] && x[j] == llim[j];
        const bool up = qulim[j] && x[j] == ulim[j];
        if (!lp && !up) continue;
        double sum = 0;
        for (int i = 0; i < m; i++) sum += fvec[i] * fjac[i + j * m];
        if ((lp && sum > 0) || (up && sum < 0))
          for (int i = 0; i < m; i++) fjac[i + j * m] = 0;
      }
    }
    // Afterwards wa1 holds the diagonal of R in pivoted order and wa2 the column norms in the
    // order of the free parameters.
    LmQrFactor(m, nfree, fjac, m, ipvt, wa1, wa2, wa3);
    // The first column norms become the scale, with 1 for a zero column. The trust region starts
    // at factor times the scaled start values, or at factor itself if those are all 0, which is
    // 100 by default.
    if (iter == 1) {
      for (int j = 0; j < nfree; j++) {
        diag[j] = wa2[j];
        if (wa2[j] == 0.0) diag[j] = 1.0;
      }
      for (int j = 0; j < nfree; j++) wa3[j] = diag[j] * x[j];
      xnorm = LmEuclideanNorm(nfree, wa3);
      delta = factor * xnorm;
      if (delta == 0.0) delta = factor;
    }
    // Applies the stored Householder vectors to a copy of the residuals, and the first nfree
    // results go to qtf. The diagonal of R may replace the head of a vector only after that vector
    // has been applied.
    for (int i = 0; i < m; i++) wa4[i] = fvec[i];
    for (int j = 0; j < nfree; j++) {
      const double ajj = fjac[j + j * m];
      if (ajj != 0.0) {
        double sum = 0.0;
        for (int i = j; i < m; i++) sum += fjac[i + j * m] * wa4[i];
        const double temp = -sum / ajj;
        for (int i = j; i < m; i++) wa4[i] += fjac[i + j * m] * temp;
      }
      fjac[j + j * m] = wa1[j];
      qtf[j] = wa4[j];
    }
    // The largest cosine between the residuals and a column of the Jacobian. It is 0 for a perfect
    // fit, which then ends with status 4 and without a division by 0.
    double gnorm = 0.0;
    if (fnorm != 0.0) {
      for (int j = 0; j < nfree; j++) {
        const int l = ipvt[j];
        if (wa2[l] != 0.0) {
          double sum = 0.0;
          for (int i = 0; i <= j; i++) sum += fjac[i + j * m] * (qtf[i] / fnorm);
          gnorm = LmMax(gnorm, std::fabs(sum / wa2[l]));
        }
      }
    }
    if (gnorm <= gtol) info = 4;
    if (info != 0) break;
    // Leaves after one Jacobian, with R in fjac, so errors and covariance can be had for the start
    // values without a step.
    if (maxiter == 0) {
      info = 5;
      break;
    }
    // The scale only grows, so a column that shrinks for a while does not loosen the region for
    // its parameter.
    for (int j = 0; j < nfree; j++) diag[j] = LmMax(diag[j], wa2[j]);

    double ratio;
    // Repeats with the same Jacobian and a smaller region until a step brings a real reduction or
    // a stop condition holds.
    do {
      LmParameter(nfree, fjac, m, ipvt, diag, qtf, delta, &par,
                  wa1, wa2, wa3, wa4);
      // LmParameter solves for the residuals themselves, so the step that reduces them is the
      // negative.
      for (int j = 0; j < nfree; j++) wa1[j] = -wa1[j];
      // The whole step is shortened, not just one component, so its direction is kept. With x 9, a
      // limit of 10 and a step of 4, alpha is 0.25. Components pushing outwards from a limit
      // already reached are set to 0 first, otherwise alpha would become 0.
      double alpha = 1.0;
      if (anyLimit) {
        for (int j = 0; j < nfree; j++) {
          const bool lp = qllim[j] && x[j] <= llim[j];
          const bool up = qulim[j] && x[j] >= ulim[j];
          const bool big = std::fabs(wa1[j]) > kMachEp;
          if (lp && wa1[j] < 0) wa1[j] = 0;
          if (up && wa1[j] > 0) wa1[j] = 0;
          if (big && qllim[j] && x[j] + wa1[j] < llim[j])
            alpha = LmMin(alpha, (llim[j] - x[j]) / wa1[j]);
          if (big && qulim[j] && x[j] + wa1[j] > ulim[j])
            alpha = LmMin(alpha, (ulim[j] - x[j]) / wa1[j]);
        }
      }
      for (int j = 0; j < nfree; j++) {
        wa1[j] *= alpha;
        wa2[j] = x[j] + wa1[j];
        if (anyLimit) {
          // A value within rounding of a limit is set to exactly that limit. The tests for
          // equality with a limit, before the factorisation and in the pegged count, depend on
          // this.
          const double sgnu = ulim[j] >= 0 ? 1.0 : -1.0;
          const double sgnl = llim[j] >= 0 ? 1.0 : -1.0;
          const double ulim1 = ulim[j] * (1 - sgnu * kMachEp) - (ulim[j] == 0 ? kMachEp : 0);
          const double llim1 = llim[j] * (1 + sgnl * kMachEp) + (llim[j] == 0 ? kMachEp : 0);
          if (qulim[j] && wa2[j] >= ulim1) wa2[j] = ulim[j];
          if (qllim[j] && wa2[j] <= llim1) wa2[j] = llim[j];
        }
        wa3[j] = diag[j] * wa1[j];
      }
      const double pnorm = LmEuclideanNorm(nfree, wa3);
      // The initial region is only a guess, so the length of the first step cuts it down.
      if (iter == 1) delta = LmMin(delta, pnorm);

      // The trial values are put into the full set for this call only. Restoring x straight away
      // keeps that set at the last accepted point if the trial is refused.
      toAll(wa2);
      const int iflag = F.Call(all, wa4, nullptr);
      toAll(x);
      if (iflag < 0) {
        info = iflag;
        goto done;
      }
      fnorm1 = LmEuclideanNorm(m, wa4);
      double actred = -1.0;
      // A norm that grew tenfold or more counts as -1 without being squared. Otherwise a fall from
      // 100 to 80 gives 1 - 0.64 = 0.36.
      if (0.1 * fnorm1 < fnorm) {
        const double t = fnorm1 / fnorm;
        actred = 1.0 - t * t;
      }
      for (int j = 0; j < nfree; j++) {
        wa3[j] = 0.0;
        const double temp = wa1[ipvt[j]];
        for (int i = 0; i <= j; i++) wa3[i] += fjac[i + j * m] * temp;
      }
      const double temp1 = LmEuclideanNorm(nfree, wa3) * alpha / fnorm;
      const double temp2 = std::sqrt(alpha * par) * pnorm / fnorm;
      const double prered = temp1 * temp1 + temp2 * temp2 / 0.5;
      const double dirder = -(temp1 * temp1 + temp2 * temp2);
      ratio = prered != 0.0 ? actred / prered : 0.0;
      // A poor match with the prediction shrinks the region by a factor from 0.1 to 0.5 and raises
      // the damping. A good one, or an undamped step, sets the region to twice the step and halves
      // the damping.
      if (ratio <= 0.25) {
        double temp = actred >= 0.0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
        if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
        delta = temp * LmMin(delta, pnorm / 0.1);
        par /= temp;
      } else if (par == 0.0 || ratio >= 0.75) {
        delta = pnorm / 0.5;
        par *= 0.5;
      }
      // Only here do x, the residuals and the norm advance; a refused trial leaves them and tries
      // again with the new delta.
      if (ratio >= 0.0001) {
        for (int j = 0; j < nfree; j++) {
          x[j] = wa2[j];
          wa2[j] = diag[j] * x[j];
        }
        for (int i = 0; i < m; i++) fvec[i] = wa4[i];
        xnorm = LmEuclideanNorm(nfree, wa2);
        fnorm = fnorm1;
        iter++;
        toAll(x);
      }
      // Status 1 means that actual and predicted reduction are both within ftol, 2 that the region
      // is small against the parameters, and 3 that both hold.
      if (std::fabs(actred) <= ftol && prered <= ftol && 0.5 * ratio <= 1.0) info = 1;
      if (delta <= xtol * xnorm) info = 2;
      if (std::fabs(actred) <= ftol && prered <= ftol && 0.5 * ratio <= 1.0 && info == 2) info = 3;
      if (info != 0) goto done;
      // Later tests overwrite earlier ones. Status 5 is a limit on calls or iterations; 6 to 8 say
      // that the progress left is down to machine precision.
      if (maxfev > 0 && F.nfev >= maxfev) info = 5;
      if (iter >= maxiter) info = 5;
      if (std::fabs(actred) <= kMachEp && prered <= kMachEp && 0.5 * ratio <= 1.0) info = 6;
      if (delta <= kMachEp * xnorm) info = 7;
      if (gnorm <= kMachEp) info = 8;
      if (info != 0) goto done;
    } while (ratio < 0.0001);
  }
done:
  // The parameters stay unwritten, and of the result only the version has been set.
  if (jacobianFailed) return 0;
  toAll(x);
  if (info > 0 && finalEval > 0) {
    // The last call of the function may have been for a trial or a derivative, so this brings fvec
    // and anything the function keeps back to the final parameters.
    F.Call(all, fvec, nullptr);
  }
  for (int j = 0; j < nfree; j++) p[F.ifree[j]] = x[j];
  if (result) {
    int pegged = 0;
    for (int j = 0; j < nfree; j++)
      if ((qllim[j] && x[j] == llim[j]) || (qulim[j] && x[j] == ulim[j])) pegged++;
    const double best = LmMax(fnorm, fnorm1);
    result->BestNorm = best * best;
    result->OrigNorm = orignorm;
    result->Iterations = iter;
    result->Evaluations = F.nfev;
    result->Status = info;
    result->Parameters = n;
    result->FreeParameters = nfree;
    result->PeggedParameters = pegged;
    result->ResidualCount = m;
    // Residuals, Errors and Covariance are buffers of the caller with room for m, n and n * n
    // values; a null one is skipped.
    if (result->Residuals) std::memcpy(result->Residuals, fvec, sizeof(double) * m);
    if (result->Errors || result->Covariance) {
      // Overwrites R in fjac, which is no longer needed at this point.
      LmCovariance(nfree, fjac, m, ipvt, covtol, wa2);
      if (result->Covariance) {
        // Rows and columns of fixed parameters stay 0; those of the free ones are spread out
        // through ifree.
        std::fill(result->Covariance, result->Covariance + static_cast<size_t>(n) * n, 0.0);
        for (int j = 0; j < nfree; j++)
          for (int i = 0; i < nfree; i++)
            result->Covariance[F.ifree[j] * n + F.ifree[i]] = fjac[i + j * m];
      }
      if (result->Errors) {
        std::fill(result->Errors, result->Errors + n, 0.0);
        for (int j = 0; j < nfree; j++) {
          // The plain root of the variance, not scaled by the size of the residuals. A variance of
          // 0 leaves the error at 0.
          const double cc = fjac[j + j * m];
          if (cc > 0) result->Errors[F.ifree[j]] = std::sqrt(cc);
        }
      }
    }
  }
  return info;
}

namespace qcat {

namespace {

struct GaussData {
  const double* y;
};

// Data minus model, with sample i at position i and p as amplitude, centre and sigma. For p of 10,
// 5 and 2, sample 7 has d 2 and s2 8, so the model is 10 * exp(-0.5), about 6.07.
int GaussianResidual(int m, int, double* p, double* f, double**, void* priv) {
  const double* y = static_cast<GaussData*>(priv)->y;
  const double s2 = 2.0 * p[2] * p[2];
  for (int i = 0; i < m; i++) {
    const double d = i - p[1];
    f[i] = y[i] - p[0] * std::exp(-d * d / s2);
  }
  return 0;
}

}  // namespace

// Positive values passed in serve as the starting guess; otherwise 1, the middle of the samples
// and 10 are used. The three outputs are written only when the fit succeeds.
uint8_t FitGaussian(unsigned, double* samples, unsigned count, double* amplitude, double* centre,
                    double* sigma) {
  double p[3];
  p[0] = *amplitude > 0 ? *amplitude : 1.0;
  p[1] = *centre > 0 ? *centre : static_cast<double>(count / 2);
  p[2] = *sigma > 0 ? *sigma : 10.0;
  TLmConstraint c[3] = {};
  // Limits are set on both sides, and the lower ones are 0 from the initialisation. The amplitude
  // can at most double its starting value, the centre stays within count and sigma within 100.
  // LmFit refuses a start outside these limits.
  for (auto& ci : c) ci.LowerLimited = ci.UpperLimited = 1;
  c[0].UpperLimit = 2 * p[0];
  c[1].UpperLimit = count;
  c[2].UpperLimit = 100;
  // Zeroed fields select the default tolerances and 200 iterations, but FinalEval at 0 switches
  // off the extra evaluation at the end, which is not needed here.
  TLmConfig cfg = {};
  TLmResult res = {};
  GaussData d{samples};
  const int status = LmFit(GaussianResidual, static_cast<int>(count), 3, p, c, &cfg, &d, &res);
  // Any positive status counts as success, including 5, where the iterations ran out.
  if (status < 1) return 0;
  *amplitude = p[0];
  *centre = p[1];
  *sigma = p[2];
  return 1;
}

}  // namespace qcat
