// An affine plate transform: x' = A(x - X0) + B(y - Y0) + C, y' = D(x - X0) + E(y - Y0) + F.
// Cleared means the identity.
#pragma once

namespace qcat {

class CAstrometryData {
 public:
  double X0, Y0, A, B, C, D, E, F;

  CAstrometryData() { Clear(); }
  void Clear() {
    X0 = Y0 = 0;
    A = 1; B = 0; C = 0;
    D = 0; E = 1; F = 0;
  }
  bool IsIdentity() const {
    return X0 == 0 && Y0 == 0 && A == 1 && B == 0 && C == 0 && D == 0 && E == 1 && F == 0;
  }
  // No solution: the identity matrix and shift (the origin is not looked at).
  bool Empty() const { return A == 1 && B == 0 && C == 0 && D == 0 && E == 1 && F == 0; }
  // A rotation by angle (radians) and a shift, about the origin 0.
  void SetTransformation(double dx, double dy, double angle);
  // Lengths of the images of a unit step in x and in y (the scale per pixel).
  void GetSecPix(double* sx, double* sy) const;
  void Transform(double x, double y, double* xo, double* yo) const {
    const double dx = x - X0, dy = y - Y0;
    *xo = A * dx + B * dy + C;
    *yo = D * dx + E * dy + F;
  }
};

}  // namespace qcat
