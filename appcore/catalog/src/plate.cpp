// The image's own steps of plate solving: its triangles, pairs under a trial
// solution, the affine fit and the positions that follow from it.
#include <cmath>

#include "internal.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "fits/fitshead.h"
#include "image/pixels.h"

namespace qimg {

namespace {

using qcat::detail::Locked;

// The pair set of the fit and the residuals: the primary one with at least
// 3 pairs, else the secondary one with at least 3; null with neither.
vlist::CList* PairSet(qcat::CCatalogData* c) {
  if (!c) return nullptr;
  if (c->Primary && c->PrimaryPairs.count >= 3) return &c->PrimaryPairs;
  if (c->Secondary && c->SecondaryPairs.count >= 3) return &c->SecondaryPairs;
  return nullptr;
}

template <typename F>
void ForEachByBrightness(qcat::CStarTree& tree, F f) {
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = tree.GetFirst2(&e); ok; ok = tree.GetNextElem2(e, &e))
    f(static_cast<qcat::CStarTreeElem*>(e));
}

}  // namespace

void CPixels::CreateTriangles(int32_t count, int32_t skip) {
  qcat::BuildTriangles(Stars, &Triangles, count, skip, &Lock);
}

void CPixels::CreateStarPairList(vlist::CList* pairs, qcat::CCatalogPlate** plate, double rx,
                                 double ry, const qcat::CAstrometryData& trial, int32_t maximum) {
  Locked lock(&Lock);
  pairs->DisposeList();
  if (!plate || !*plate) return;
  qcat::CStarTree& cat = (*plate)->Stars;
  int64_t left = maximum;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = Stars.GetFirst2(&e); ok && left > 0; ok = Stars.GetNextElem2(e, &e), left--) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    double u, v;
    trial.Transform(s->X, s->Y, &u, &v);
    qcat::CStarTreeElem* hit = nullptr;
    if (cat.SearchRXRY(qcat::Round(s->X), qcat::Round(s->Y), 2, u, v, rx, ry, &hit)) {
      auto* p = new qcat::CStarPairListElem;
      p->ImageStar = s;
      p->CatalogStar = hit;
      pairs->Append(p);
    }
  }
}

uint8_t CPixels::CalculatePlateParams() {
  vlist::CList* pairs = PairSet(CatalogData);
  if (!pairs) return 0;
  if (!Astrometry) {
    Astrometry = new qcat::CAstrometryData;
    Astrometry->X0 = Width / 2.0;
    Astrometry->Y0 = Depth / 2.0;
  }
  // A failed fit leaves the solution, the centre, the scales and the header as they were.
  qcat::CAstrometryData fit = *Astrometry;
  if (!qcat::CalculateTransformation(pairs, &fit)) return 0;
  double ra, dec;
  qcat::XYToRADec(fit.C, fit.F, RA, Dec, &ra, &dec);
  if (!std::isfinite(ra) || !std::isfinite(dec)) return 0;
  // (C, F) is now the centre itself: kept, every later projection about the
  // moved centre would shift by it a second time.
  fit.C = 0;
  fit.F = 0;
  *Astrometry = fit;
  SetHeadAstrometryData(&Header, *Astrometry);
  RA = ra;
  Dec = dec;
  SetHeadRADec(&Header, RA, Dec);
  SetHeadStandardWCS(&Header, *Astrometry, RA, Dec);
  double sx, sy;
  Astrometry->GetSecPix(&sx, &sy);
  sx *= qcat::RadToArcsec;
  sy *= qcat::RadToArcsec;
  if (SecPixX == SecPixY) sx = sy = (sx + sy) / 2;
  SecPixX = sx;
  SecPixY = sy;
  SetHeadSecPix(&Header, SecPixX, SecPixY);
  if (!Modified) SetModified(true);
  return 1;
}

void CPixels::CalculateCatalogXY(bool primary) {
  if (!CatalogData) return;
  qcat::CCatalogPlate* plate = primary ? CatalogData->Primary : CatalogData->Secondary;
  vlist::CList& pairs = primary ? CatalogData->PrimaryPairs : CatalogData->SecondaryPairs;
  if (!plate || pairs.count < 3) return;
  const double s = std::sin(Dec), c = std::cos(Dec);
  ForEachByBrightness(plate->Stars, [&](qcat::CStarTreeElem* star) {
    qcat::RADecToXY2(star->RA, star->Dec, RA, Dec, s, c, &star->X, &star->Y);
  });
}

void CPixels::CalculateRADec() {
  if (!CatalogMatched || !Astrometry) return;
  const double s = std::sin(Dec), c = std::cos(Dec);
  ForEachByBrightness(Stars, [&](qcat::CStarTreeElem* star) {
    double u, v;
    Astrometry->Transform(star->X, star->Y, &u, &v);
    qcat::XYToRADec2(u, v, RA, Dec, s, c, &star->RA, &star->Dec);
  });
}

uint8_t CPixels::CalculateResiduals(double* rx, double* ry, double* r) {
  vlist::CList* pairs = PairSet(CatalogData);
  if (!pairs || !Astrometry) return 0;
  double sx = 0, sy = 0;
  for (vlist::CListElem* e = pairs->first; e; e = e->next) {
    auto* p = static_cast<qcat::CStarPairListElem*>(e);
    double u, v;
    Astrometry->Transform(p->ImageStar->X, p->ImageStar->Y, &u, &v);
    const double dx = p->CatalogStar->X - u, dy = p->CatalogStar->Y - v;
    sx += dx * dx;
    sy += dy * dy;
  }
  const double n = pairs->count;
  *rx = std::sqrt(sx / n) * qcat::RadToArcsec;
  *ry = std::sqrt(sy / n) * qcat::RadToArcsec;
  *r = std::sqrt((sx + sy) / n) * qcat::RadToArcsec;
  return 1;
}

}  // namespace qimg
