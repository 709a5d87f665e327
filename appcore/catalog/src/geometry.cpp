// Plate geometry: projections, affine fits and star triangles.
#include "catalog/geometry.h"

#include <cmath>

#include "internal.h"

namespace qcat {

// Builds a rigid motion: a turn by angle in radians plus a shift, with no scaling. A quarter turn
// gives A = 0, B = -1, D = 1, E = 0, so (1, 0) lands on (dx, dy + 1). X0 and Y0 are zeroed so that
// C and F alone carry the shift.
void CAstrometryData::SetTransformation(double dx, double dy, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  X0 = Y0 = 0;
  A = c; B = -s; C = dx;
  D = s; E = c; F = dy;
}

// The lengths of the matrix columns are the output steps for one unit of x and of y, whatever the
// rotation. A = 3 and D = 4 give a step of 5.
void CAstrometryData::GetSecPix(double* sx, double* sy) const {
  *sx = std::sqrt(A * A + D * D);
  *sy = std::sqrt(B * B + E * E);
}

double WrapRA(double ra) {
  if (!std::isfinite(ra)) return ra;
  // fmod keeps the sign of its argument, so -0.5 stays -0.5 here and needs a full turn added to
  // become about 5.783.
  double r = std::fmod(ra, TwoPi);
  if (r < 0) r += TwoPi;
  // fmod of a tiny negative value plus 2 pi rounds to 2 pi itself.
  if (r >= TwoPi) r = 0;
  return r;
}

// Solves the six coefficients for the opposite direction and leaves inv->X0 and inv->Y0 as they
// were. On FALSE nothing is written. inv must be a different object from t, because F is computed
// from t.C after inv->C has been set.
bool InverseTransformationToCenter(const CAstrometryData& t, CAstrometryData* inv) {
  const double det = t.A * t.E - t.B * t.D;
  if (det == 0 || !std::isfinite(det)) return false;
  const double a = t.E / det, b = -t.B / det, d = -t.D / det, e = t.A / det;
  inv->A = a;
  inv->B = b;
  inv->D = d;
  inv->E = e;
  // The inverse shift is the old one passed through the inverse matrix and negated. With A = E =
  // 2, B = D = 0 and C = 10, a is 0.5 and C becomes -5, so x = 3 goes to 16 and back to 3.
  inv->C = -(a * t.C + b * t.F);
  inv->F = -(d * t.C + e * t.F);
  return true;
}

bool InverseTransformationToCorner(const CAstrometryData& t, CAstrometryData* inv, double ox,
                                   double oy) {
  if (!InverseTransformationToCenter(t, inv)) return false;
  inv->C += ox;
  inv->F += oy;
  return true;
}

// Gnomonic projection onto the plane touching the sphere at (ra0, dec0), angles in radians. The
// sine and cosine of dec0 are passed in so that a loop over many stars computes them once.
void RADecToXY2(double ra, double dec, double ra0, double /*dec0*/, double sinDec0,
                double cosDec0, double* xi, double* eta) {
  const double delta = ra - ra0;
  const double sd = std::sin(dec), cd = std::cos(dec), ca = std::cos(delta);
  // This is the cosine of the angle between star and centre: 1 at the centre and 0 at 90 degrees,
  // where the division has no finite result. Stars must lie nearer than that.
  const double d = cd * cosDec0 * ca + sd * sinDec0;
  *xi = cd * std::sin(delta) / d;
  *eta = (sd * cosDec0 - cd * sinDec0 * ca) / d;
}

void RADecToXY(double ra, double dec, double ra0, double dec0, double* xi, double* eta) {
  RADecToXY2(ra, dec, ra0, dec0, std::sin(dec0), std::cos(dec0), xi, eta);
}

// Undoes RADecToXY2. atan2 keeps the quadrant, so a field that reaches over a pole still gets the
// right ascension on the correct side, and WrapRA brings it into 0 to 2 pi.
void XYToRADec2(double xi, double eta, double ra0, double /*dec0*/, double sinDec0,
                double cosDec0, double* ra, double* dec) {
  *ra = WrapRA(ra0 + std::atan2(xi, cosDec0 - eta * sinDec0));
  *dec = std::asin((eta * cosDec0 + sinDec0) / std::sqrt(xi * xi + 1 + eta * eta));
}

void XYToRADec(double xi, double eta, double ra0, double dec0, double* ra, double* dec) {
  XYToRADec2(xi, eta, ra0, dec0, std::sin(dec0), std::cos(dec0), ra, dec);
}

// Fits the affine map from image stars to catalogue stars. The X0 and Y0 already in t are taken
// off the image positions, so they must be set beforehand. The coefficients are written only on
// success.
bool CalculateTransformation(vlist::CList* pairs, CAstrometryData* t) {
  if (!pairs || pairs->count < 3) return false;
  // Sums about the mean keep the normal equations well conditioned; the
  // solution is the same least-squares fit.
  double n = 0, mu = 0, mv = 0;
  for (vlist::CListElem* e = pairs->first; e; e = e->next) {
    auto* p = static_cast<CStarPairListElem*>(e);
    if (!p->ImageStar || !p->CatalogStar) continue;
    mu += p->ImageStar->X - t->X0;
    mv += p->ImageStar->Y - t->Y0;
    n++;
  }
  // Pairs lacking a star were skipped, so the list length checked at the top is not enough. Six
  // unknowns need three full pairs.
  if (n < 3) return false;
  mu /= n;
  mv /= n;
  double suu = 0, suv = 0, svv = 0, sx = 0, sux = 0, svx = 0, sy = 0, suy = 0, svy = 0;
  for (vlist::CListElem* e = pairs->first; e; e = e->next) {
    auto* p = static_cast<CStarPairListElem*>(e);
    if (!p->ImageStar || !p->CatalogStar) continue;
    const double u = p->ImageStar->X - t->X0 - mu, v = p->ImageStar->Y - t->Y0 - mv;
    // The targets need no centring: u and v sum to zero, so a constant added to X or Y drops out
    // of the mixed sums.
    const double X = p->CatalogStar->X, Y = p->CatalogStar->Y;
    suu += u * u;
    suv += u * v;
    svv += v * v;
    sx += X;
    sux += u * X;
    svx += v * X;
    sy += Y;
    suy += u * Y;
    svy += v * Y;
  }
  // The normal matrix's determinant is n times d2; collinear stars leave only
  // rounding noise in it.
  const double d2 = suu * svv - suv * suv;
  // The limit is relative to the spread, so it works at any plate scale. Points (0,0), (1,1),
  // (2,2) give suu = svv = suv = 2 and d2 = 0. The negated test also rejects NaN.
  if (!(std::fabs(d2) > 1e-12 * (suu * svv))) return false;
  const double a = (sux * svv - svx * suv) / d2, b = (svx * suu - sux * suv) / d2;
  const double d = (suy * svv - svy * suv) / d2, e = (svy * suu - suy * suv) / d2;
  // Moves the constant terms back from the centred coordinates to the uncentred ones.
  const double cc = sx / n - a * mu - b * mv, ff = sy / n - d * mu - e * mv;
  // One infinite or NaN coefficient makes the whole sum non-finite, so a single test covers all
  // six.
  if (!std::isfinite(a + b + cc + d + e + ff)) return false;
  t->A = a;
  t->B = b;
  t->C = cc;
  t->D = d;
  t->E = e;
  t->F = ff;
  return true;
}

// Rigid fit from two pairs: points 3 and 4 are carried onto points 1 and 2. The angle is the
// difference of the two directions and the scale stays 1. If the distances differ, averaging the
// two shifts splits the error evenly between the points.
bool CalculateTransformation2(double x1, double y1, double x2, double y2, double x3, double y3,
                              double x4, double y4, CAstrometryData* t) {
  const double theta = std::atan2(y2 - y1, x2 - x1) - std::atan2(y4 - y3, x4 - x3);
  const double c = std::cos(theta), s = std::sin(theta);
  t->A = t->E = c;
  t->B = -s;
  t->D = s;
  t->C = ((x1 - (c * x3 - s * y3)) + (x2 - (c * x4 - s * y4))) / 2;
  t->F = ((y1 - (s * x3 + c * y3)) + (y2 - (s * x4 + c * y4))) / 2;
  return true;
}

double DistanceLimit() { return detail::Settings().Main.DistanceLimit; }

double FluxLimit() { return detail::Settings().Main.FluxLimit; }

namespace {

double Dist(const CStarTreeElem* a, const CStarTreeElem* b) {
  return std::hypot(a->X - b->X, a->Y - b->Y);
}

template <typename T>
void Swap(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

}  // namespace

// Sorts the sides so that S1 >= S2 >= S3 and renames the corners to match, so corresponding
// corners of two congruent triangles get the same names. Same, SimilarFlux and GetShift depend on
// this having run.
void CTriangleListElem::CalculateRatios() {
  S1 = Dist(P1, P2);
  S2 = Dist(P1, P3);
  S3 = Dist(P2, P3);
  // Each swap of two sides goes with the corner swap that keeps S1 = P1P2, S2 = P1P3 and S3 =
  // P2P3. Sides 3, 5, 4 become 5, 3, 4 here and 5, 4, 3 after the last test.
  if (S2 > S1) {
    Swap(S1, S2);
    Swap(P2, P3);
  }
  if (S3 > S1) {
    Swap(S1, S3);
    Swap(P1, P3);
  }
  if (S3 > S2) {
    Swap(S2, S3);
    Swap(P1, P2);
  }
  R1 = S1 / S2;
  R2 = S1 / S3;
  F1 = P1->Flux / P2->Flux;
  F2 = P1->Flux / P3->Flux;
}

// The tolerance is a fraction of this triangle's own sides: l = 0.01 allows 2 on a side of 200.
// Swapping the two triangles can therefore change a borderline answer.
bool CTriangleListElem::Same(const CTriangleListElem* o, double l) const {
  return std::fabs(S1 - o->S1) <= l * S1 && std::fabs(S2 - o->S2) <= l * S2 &&
         std::fabs(S3 - o->S3) <= l * S3;
}

bool CTriangleListElem::Similar(const CTriangleListElem* o, double l) const {
  // Side ratios do not change with scale, so this also compares triangles from images of different
  // scale. Here l is an absolute difference.
  return std::fabs(R1 - o->R1) <= l && std::fabs(R2 - o->R2) <= l;
}

bool CTriangleListElem::SimilarFlux(const CTriangleListElem* o, double l) const {
  return std::fabs(F1 - o->F1) <= l && std::fabs(F2 - o->F2) <= l;
}

// Averages this minus o over the three corners, which is the shift that carries o onto this
// triangle.
void CTriangleListElem::GetShift(const CTriangleListElem* o, double* dx, double* dy) const {
  *dx = ((P1->X - o->P1->X) + (P2->X - o->P2->X) + (P3->X - o->P3->X)) / 3;
  *dy = ((P1->Y - o->P1->Y) + (P2->Y - o->P2->Y) + (P3->Y - o->P3->Y)) / 3;
}

// Replaces the list with every triangle of the chosen ranks; m stars give m(m-1)(m-2)/6 of them,
// so 10 stars give 120. The early returns leave the old list as it was.
void BuildTriangles(CStarTree& stars, vlist::CList* list, int32_t count, int32_t skip,
                    CRITICAL_SECTION* lock) {
  const int64_t n = stars.count;
  if (int64_t(skip) + 3 > n) return;
  int64_t last = int64_t(skip) + count;
  // Near the end of the tree, skip stars are left out at the faint end of the ranking too: n = 20,
  // skip = 2, count = 30 gives last = 18, hence ranks 3 to 18. The 64-bit sums cannot overflow.
  if (int64_t(skip) + count + skip > n) last = n - skip;
  if (last < 3) return;
  if (lock) EnterCriticalSection(lock);
  list->DisposeList();
  if (int64_t(skip) + 3 <= last) {
    // Ranks are 1-based; fetch each star once.
    const int64_t m = last - skip;
    CStarTreeElem** r = new CStarTreeElem*[m];
    bool ok = true;
    for (int64_t i = 0; i < m && ok; i++) {
      vtree::CAVLTreeElem2* e = nullptr;
      ok = stars.GetElemOfOrder2(uint32_t(skip + 1 + i), &e);
      r[i] = static_cast<CStarTreeElem*>(e);
    }
    // The highest rank runs in the outer loop, so triangles of the first ranks come first in the
    // list and a matcher walking it tries them first. If one rank could not be fetched, the list
    // stays empty.
    if (ok)
      for (int64_t k = 2; k < m; k++)
        for (int64_t i = 0; i <= k - 2; i++)
          for (int64_t j = i + 1; j <= k - 1; j++) {
            auto* t = new CTriangleListElem;
            // The triangle points at stars owned by the tree, so it must be dropped before those
            // stars are deleted.
            t->P1 = r[i];
            t->P2 = r[j];
            t->P3 = r[k];
            t->CalculateRatios();
            list->Append(t);
          }
    delete[] r;
  }
  if (lock) LeaveCriticalSection(lock);
}

}  // namespace qcat
