// Plate geometry: the gnomonic projection, affine fits from star pairs and
// star triangles with the similarity tests of the matchers.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "fits/astrometry_data.h"
#include "image/stars.h"
#include "win/sync.h"

namespace qcat {

constexpr double TwoPi = 6.283185307179586476925286766559;
constexpr double RadToArcsec = 180.0 / 3.14159265358979323846264338327950288 * 3600.0;

// The right ascension brought into [0, 2 pi).
double WrapRA(double ra);

// The inverse of t's matrix and shift into inv's A to F (the origin of inv is
// not written). FALSE, inv untouched, when t has no inverse.
bool InverseTransformationToCenter(const CAstrometryData& t, CAstrometryData* inv);
// The same, then (ox, oy) added to the shift: standard coordinates to pixels
// counted from the corner when (ox, oy) is the centre.
bool InverseTransformationToCorner(const CAstrometryData& t, CAstrometryData* inv, double ox,
                                   double oy);

// Gnomonic standard coordinates of (ra, dec) about (ra0, dec0); the first form
// takes sin and cos of dec0 precomputed.
void RADecToXY2(double ra, double dec, double ra0, double dec0, double sinDec0, double cosDec0,
                double* xi, double* eta);
void RADecToXY(double ra, double dec, double ra0, double dec0, double* xi, double* eta);
// The inverse; the right ascension comes back in [0, 2 pi).
void XYToRADec2(double xi, double eta, double ra0, double dec0, double sinDec0, double cosDec0,
                double* ra, double* dec);
void XYToRADec(double xi, double eta, double ra0, double dec0, double* ra, double* dec);

// Least-squares affine map from the image stars' (X, Y) about t's origin to the
// catalogue stars' (X, Y) of a list of CStarPairListElem. FALSE, t untouched,
// for fewer than 3 pairs or a singular system.
bool CalculateTransformation(vlist::CList* pairs, CAstrometryData* t);
// Rotation and shift mapping the pair (x3, y3), (x4, y4) onto (x1, y1), (x2, y2).
bool CalculateTransformation2(double x1, double y1, double x2, double y2, double x3, double y3,
                              double x4, double y4, CAstrometryData* t);

// The settings "Distance limit" and "Flux limit" (their defaults without a shell).
double DistanceLimit();
double FluxLimit();

class CTriangleListElem : public vlist::CListElem {
 public:
  CStarTreeElem* P1 = nullptr;
  CStarTreeElem* P2 = nullptr;
  CStarTreeElem* P3 = nullptr;
  double S1 = 0, S2 = 0, S3 = 0;
  double R1 = 0, R2 = 0;
  double F1 = 0, F2 = 0;

  // Orders the vertices so that S1 >= S2 >= S3 with S1 = |P1P2|,
  // S2 = |P1P3|, S3 = |P2P3|, then the side and flux ratios.
  void CalculateRatios();
  bool Same(const CTriangleListElem* other, double limit) const;
  bool Same(const CTriangleListElem* other) const { return Same(other, DistanceLimit()); }
  bool Similar(const CTriangleListElem* other, double limit) const;
  bool Similar(const CTriangleListElem* other) const { return Similar(other, DistanceLimit()); }
  bool SimilarFlux(const CTriangleListElem* other, double limit) const;
  bool SimilarFlux(const CTriangleListElem* other) const { return SimilarFlux(other, FluxLimit()); }
  // Mean over the three vertices of this triangle's position minus the other's.
  void GetShift(const CTriangleListElem* other, double* dx, double* dy) const;
};

// Every triangle of the stars of brightness ranks skip + 1 ... skip + count of
// the tree (fewer near the faint end), grouped by the faintest star. Returns
// without touching the list when too few stars remain. The list is rebuilt
// under lock when one is given.
void BuildTriangles(CStarTree& stars, vlist::CList* list, int32_t count, int32_t skip,
                    CRITICAL_SECTION* lock = nullptr);

}  // namespace qcat
