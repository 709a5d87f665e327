// Bounded Levenberg-Marquardt least squares (the lmdif method with fixed
// parameters, limits, derivative options and covariance), and the Gaussian
// profile fit built on it.
#pragma once

#include <cstdint>

// Writes the m residuals for the n parameters. With derivs not null, each
// non-null derivs[j] receives the m derivatives by parameter j. A negative
// result aborts the fit.
typedef int (*TLmResidualFunc)(int m, int n, double* p, double* residuals, double** derivs,
                               void* priv);

struct TLmConstraint {
  int32_t Fixed;
  int32_t LowerLimited;
  int32_t UpperLimited;
  double LowerLimit;
  double UpperLimit;
  const char* Name;
  double Step;
  double RelStep;
  // 0 one-sided (forward unless that crosses the upper limit), 1 forward,
  // -1 backward, 2 central, 3 from the callback.
  int32_t Side;
  int32_t DerivCheck;
  double DerivRelTol;
  double DerivAbsTol;
};

struct TLmConfig {
  double Ftol;
  double Xtol;
  double Gtol;
  double Epsfcn;
  double StepFactor;
  double Covtol;
  int32_t MaxIter;  // > 0 as given, -1 no iteration, otherwise 200
  int32_t MaxFev;   // 0 no limit
  int32_t FinalEval;
  int32_t UserScale;
  int32_t FiniteCheck;
  void* IterProc;  // reserved
};

struct TLmResult {
  double BestNorm;
  double OrigNorm;
  int32_t Iterations;
  int32_t Evaluations;
  int32_t Status;
  int32_t Parameters;
  int32_t FreeParameters;
  int32_t PeggedParameters;
  int32_t ResidualCount;
  double* Residuals;
  double* Errors;
  double* Covariance;
  char Version[20];
};

enum : int32_t {
  lmErrNonFinite = -16,
  lmErrFunc = -17,
  lmErrNoData = -18,
  lmErrNoFree = -19,
  lmErrMemory = -20,
  lmErrInitBounds = -21,
  lmErrBounds = -22,
  lmErrParam = -23,
  lmErrDof = -24,
};

int LmFit(TLmResidualFunc func, int m, int n, double* p, TLmConstraint* constraints,
          TLmConfig* config, void* priv, TLmResult* result);

namespace qcat {

// y(i) = A exp(-(i - x0)^2 / (2 sigma^2)) fitted to samples 0 .. count-1.
// Non-positive starting values take 1, count / 2 and 10.
uint8_t FitGaussian(unsigned unused, double* samples, unsigned count, double* amplitude,
                    double* centre, double* sigma);

}  // namespace qcat
