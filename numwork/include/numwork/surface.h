// Cubic surfaces over normalised frame coordinates, ten coefficients in the
// order X^3, Y^3, X^2Y, XY^2, X^2, Y^2, XY, X, Y, 1, where
// X = (x - w/2) / D, Y = (y - h/2) / D, D = max(w, h) (w/2, h/2 integer).
#pragma once

#include <cstdint>

namespace numwork {

// Value of the surface c[0..9] at (X, Y).
double EvalSurface(const double* c, double X, double Y);

// Least-squares fit, through a singular value decomposition, of
// dx = x - x' and dy = y - y' over n records (x, y, x', y') of points; gives
// the smallest-norm solution when the points do not determine all ten terms.
void FitSurface(double* points, unsigned n, double* x0, double* x1, double* x2, double* x3,
                double* x4, double* x5, double* x6, double* x7, double* x8, double* x9,
                double* y0, double* y1, double* y2, double* y3, double* y4, double* y5,
                double* y6, double* y7, double* y8, double* y9);

// Pixel (x, y) = P(X, Y) * scale + offset, clamped to the pixel range.
void FillFrameWithPolynom(void* frame, int w, int h, int pixelType, double scale, int offset,
                          double c0, double c1, double c2, double c3, double c4, double c5,
                          double c6, double c7, double c8, double c9);

// Displacement field (D*Px, D*Py) in pixels: pixels get 100*|d| + 32767, and a
// grid of crosses and arrows from each grid point to its displaced point is
// drawn with value 0.
void FillFrameWithPolynoms(void* frame, int w, int h, int pixelType, double x0, double x1,
                           double x2, double x3, double x4, double x5, double x6, double x7,
                           double x8, double x9, double y0, double y1, double y2, double y3,
                           double y4, double y5, double y6, double y7, double y8, double y9);

// Sets the pixels of a line to value; nothing unless both end points lie in
// the frame.
void DrawFrameLine(void* frame, int w, int h, int pixelType, uint32_t value, int x0, int y0,
                   int x1, int y1);

}  // namespace numwork
