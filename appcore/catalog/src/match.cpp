// Alignment of one image to another by triangles of their brightest stars:
// a pure shift, or a full affine transform, accepted when enough stars agree.
#include <cmath>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "internal.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "image/pixels.h"

namespace qimg {

namespace {

using qcat::detail::Settings;

// Stars and triangles of both images; FALSE when either has too few.
bool Prepare(CPixels* self, CPixels* other) {
  const appcore::CWorkspace& s = Settings();
  for (CPixels* p : {self, other}) {
    // Stars are searched for only when there are none yet. Old triangles go first, because they
    // point at stars of an earlier search.
    if (p->Stars.count == 0) {
      p->Triangles.DisposeList();
      // The setting holds the threshold factor itself (read once in thousandths).
      p->FindStars(appcore::GetImagerAperture(s.Main), s.Main.DeviationCount,
                   s.Main.NumberOfStarPixels, true, false, false);
    }
    if (p->Stars.count < 3) return false;
  }
  for (CPixels* p : {self, other}) {
    // Triangles left from an earlier match are used again. A changed FittedStars setting takes
    // effect only once the list has been emptied.
    if (p->Triangles.count == 0) p->CreateTriangles(s.Main.FittedStars, 0);
    if (p->Triangles.count == 0) return false;
  }
  return true;
}

// Side lengths are compared, not ratios, so both images must have nearly the same scale. The flux
// test is optional and compares brightness ratios within each triangle, which a different exposure
// level does not change.
bool Candidate(const qcat::CTriangleListElem* t, const qcat::CTriangleListElem* u, bool flux,
               double limit, double fluxLimit) {
  return t->Same(u, limit) && (!flux || t->SimilarFlux(u, fluxLimit));
}

}  // namespace

// Rebuilds pairs with each star of image whose transformed position has a star of other close by.
// The pairs belong to the list, but the stars they point to stay with their images.
void CollectStarPairs(CPixels* image, CPixels* other, const qcat::CAstrometryData& t,
                      vlist::CList* pairs) {
  pairs->DisposeList();
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = image->Stars.GetFirst2(&e); ok; ok = image->Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    double tx, ty;
    t.Transform(s->X, s->Y, &tx, &ty);
    qcat::CStarTreeElem* hit = nullptr;
    if (other->Stars.SearchRXRY(qcat::Round(tx), qcat::Round(ty), 4, tx, ty, 3.0, 3.0, &hit)) {
      auto* p = new qcat::CStarPairListElem;
      p->ImageStar = s;
      p->CatalogStar = hit;
      pairs->Append(p);
    }
  }
}

// Tries the shift of each pair of matching triangles and stops at the first that TestAccuracy
// accepts. *ratio ends as the best share seen, while *count is that of the last shift tried and is
// not written if none was. Without an accepted shift the stored transforms stay unchanged.
void CPixels::MatchPixels(CPixels* other, bool similarFlux, uint32_t* count, double* ratio) {
  *ratio = 0;
  if (!other || !Prepare(this, other)) return;
  const appcore::CWorkspace& s = Settings();
  const double limit = s.Main.DistanceLimit, fluxLimit = s.Main.FluxLimit;
  const int32_t aperture = s.Main.Aperture;
  EnterCriticalSection(&Lock);
  for (vlist::CListElem* a = Triangles.first; a; a = a->next) {
    auto* t = static_cast<qcat::CTriangleListElem*>(a);
    for (vlist::CListElem* b = other->Triangles.first; b; b = b->next) {
      auto* u = static_cast<qcat::CTriangleListElem*>(b);
      if (!Candidate(t, u, similarFlux, limit, fluxLimit)) continue;
      double dx, dy;
      // Called on the other image's triangle, so the shift leads from this image to the other.
      u->GetShift(t, &dx, &dy);
      const int32_t rdx = qcat::Round(dx), rdy = qcat::Round(dy);
      // Only stars that land inside the other image may count against the match. With both 1000
      // wide, a shift of 100 keeps columns 0 to 899 and a shift of -100 keeps 100 to 999. The
      // 64-bit sums avoid overflow.
      const int64_t x0 = std::max<int64_t>(0, -int64_t(rdx));
      const int64_t x1 = std::min<int64_t>(Width - 1, int64_t(other->Width) - rdx - 1);
      const int64_t y0 = std::max<int64_t>(0, -int64_t(rdy));
      const int64_t y1 = std::min<int64_t>(Depth - 1, int64_t(other->Depth) - rdy - 1);
      uint32_t considered = 0, matched = 0;
      double sx = 0, sy = 0;
      vtree::CAVLTreeElem2* e = nullptr;
      for (bool ok = Stars.GetFirst2(&e); ok; ok = Stars.GetNextElem2(e, &e)) {
        auto* st = static_cast<qcat::CStarTreeElem*>(e);
        if (st->KeyX < x0 || st->KeyX > x1 || st->KeyY < y0 || st->KeyY > y1) continue;
        considered++;
        qcat::CStarTreeElem* hit = nullptr;
        if (other->Stars.SearchXY(st->KeyX + rdx, st->KeyY + rdy, aperture, &hit)) {
          matched++;
          // The search uses whole-pixel keys, but these sums use the exact positions, so the mean
          // shift is finer than a pixel.
          sx += hit->X - st->X;
          sy += hit->Y - st->Y;
        }
      }
      *count = matched;
      const double v = considered ? double(matched) / considered : 0.0;
      if (v > *ratio) *ratio = v;
      if (TestAccuracy(matched, v)) {
        ShiftTransform.Clear();
        ShiftTransform.C = sx / matched;
        ShiftTransform.F = sy / matched;
        ShiftInverse.Clear();
        ShiftInverse.C = -ShiftTransform.C;
        ShiftInverse.F = -ShiftTransform.F;
        LeaveCriticalSection(&Lock);
        return;
      }
    }
  }
  LeaveCriticalSection(&Lock);
}

// Like MatchPixels, but each pair of matching triangles gives a full affine transform. *count and
// *ratio describe the last transform tried, and the ratio is taken over all stars, not only those
// in the overlap.
void CPixels::MatchPixelsRotation(CPixels* other, bool similarFlux, uint32_t* count,
                                  double* ratio) {
  if (!other || !Prepare(this, other)) return;
  const appcore::CWorkspace& s = Settings();
  const double limit = s.Main.DistanceLimit, fluxLimit = s.Main.FluxLimit;
  EnterCriticalSection(&Lock);
  // CalculateTransformation subtracts this origin from the image positions, so it is zeroed to
  // make the fit apply to plain pixel coordinates.
  ShiftTransform.X0 = ShiftTransform.Y0 = 0;
  vlist::CList pairs;
  // These three pairs live on the stack and are linked into a new list for every candidate.
  qcat::CStarPairListElem vertex[3];
  for (vlist::CListElem* a = Triangles.first; a; a = a->next) {
    auto* t = static_cast<qcat::CTriangleListElem*>(a);
    for (vlist::CListElem* b = other->Triangles.first; b; b = b->next) {
      auto* u = static_cast<qcat::CTriangleListElem*>(b);
      if (!Candidate(t, u, similarFlux, limit, fluxLimit)) continue;
      vlist::CList three;
      vertex[0].ImageStar = t->P1; vertex[0].CatalogStar = u->P1;
      vertex[1].ImageStar = t->P2; vertex[1].CatalogStar = u->P2;
      vertex[2].ImageStar = t->P3; vertex[2].CatalogStar = u->P3;
      for (auto& v : vertex) three.Append(&v);
      const bool fit = qcat::CalculateTransformation(&three, &ShiftTransform);
      // Only unlinks the pairs. DisposeList would try to delete stack objects. It runs before the
      // test so that a failed fit is cleaned up too.
      three.ClearList();
      if (!fit) continue;
      CollectStarPairs(this, other, ShiftTransform, &pairs);
      *count = pairs.count;
      *ratio = Stars.count ? double(pairs.count) / Stars.count : 0.0;
      if (TestAccuracy(pairs.count, *ratio)) {
        // Three pairs fix the affine map exactly, along with their measuring errors. Fitting again
        // over all the pairs found averages those out; should this fit fail, the three-star
        // solution stays in place.
        qcat::CalculateTransformation(&pairs, &ShiftTransform);
        ShiftInverse.Clear();
        qcat::InverseTransformationToCenter(ShiftTransform, &ShiftInverse);
        pairs.DisposeList();
        LeaveCriticalSection(&Lock);
        return;
      }
    }
  }
  // ShiftTransform served as working space for the candidates, so the last rejected fit has to be
  // wiped when nothing was accepted.
  ShiftTransform.Clear();
  ShiftInverse.Clear();
  pairs.DisposeList();
  LeaveCriticalSection(&Lock);
}

}  // namespace qimg
