// Plate solving against the star catalogues: triangles of the image's
// brightest stars are matched with triangles of the catalogue's brightest
// stars read around the expected centre, a candidate transform is checked by
// how many stars it pairs, and the accepted one is fitted on all pairs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "internal.h"
#include "catalog/catalog.h"
#include "fits/fitshead.h"
#include "image/pixels.h"

namespace qimg {

namespace {

using qcat::detail::Pi;
constexpr double ArcsecToRad = Pi / 180.0 / 3600.0;

using qcat::detail::Locked;

using qcat::detail::Settings;

// high is the last usable index, so the buffer must hold high + 1 bytes including the terminator.
// Longer values are cut, and a null text or a high of 0 writes nothing.
void SetText(uint32_t high, char* text, const char* value) {
  if (text && high) std::snprintf(text, high + 1, "%s", value);
}

void ShowFailure(CPixels* p, const char* text) {
  char name[300];
  p->GetName2(sizeof name - 1, name, 40);
  appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::CannotSolvePlate), qmsg::CannotSolvePlate,
                       uint32_t(std::strlen(name)), name, uint32_t(std::strlen(text)), text);
}

// The RA extent of a plate of Dec extent d about dec: the tangent-plane width
// of the point (d, d) about (0, dec), widened to the whole cap of radius d/2
// where that falls short near a pole; a cap reaching the pole takes every
// right ascension.
double RAExtent(double d, double dec) {
  // Near a pole the RA extent grows quickly. With d of 2 degrees at dec 60, s / c is 0.01745 / 0.5
  // and the cap is about 4 degrees wide. At dec 89.5 the cosine 0.0087 is below the sine 0.0175,
  // so the full circle is returned, which also keeps asin within its domain.
  double xi, eta;
  qcat::RADecToXY(d, d, 0, dec, &xi, &eta);
  const double c = std::cos(dec), s = std::sin(d / 2);
  if (c <= s) return qcat::TwoPi;
  const double cap = 2 * std::asin(s / c);
  return std::isfinite(xi) && xi > cap ? xi : cap;
}

// sx and sy are radians per pixel. Both extents start from the image diagonal, so the field covers
// the image whatever its rotation: 3000 by 4000 pixels count as 5000.
void SetField(qcat::CCatalogPlate* plate, int32_t w, int32_t h, double sx, double sy, double ra,
              double dec) {
  const double d = std::sqrt((w * sx) * (w * sx) + (h * sy) * (h * sy));
  plate->Height = d;
  plate->Width = RAExtent(d, dec);
  plate->CenterRA = ra;
  plate->CenterDec = dec;
}

// Returns a reference to the pointer itself, so callers can create, delete or null the plate in
// place.
qcat::CCatalogPlate*& PlateOf(qcat::CCatalogData* c, bool primary) {
  return primary ? c->Primary : c->Secondary;
}
vlist::CList& PairsOf(qcat::CCatalogData* c, bool primary) {
  return primary ? c->PrimaryPairs : c->SecondaryPairs;
}

}  // namespace

void CPixels::InitCatalogData() {
  if (!CatalogData) {
    CatalogData = new qcat::CCatalogData;
    return;
  }
  // Image stars can point at catalogue stars, so those links go before the data they lead to is
  // reset.
  ClearMatchedStars();
  CatalogData->Done();
}

int32_t CPixels::GetCatalogType(bool primary) {
  Locked lock(&Lock);
  if (!CatalogData) return 0;
  qcat::CCatalogPlate* p = PlateOf(CatalogData, primary);
  return p ? p->CatalogType : 0;
}

void CPixels::UpdateMatchedStars(bool primary, bool overwrite) {
  if (!CatalogData) return;
  for (vlist::CListElem* e = PairsOf(CatalogData, primary).first; e; e = e->next) {
    auto* p = static_cast<qcat::CStarPairListElem*>(e);
    // Without overwrite a star keeps the link it already has, which lets secondary matches fill
    // only the gaps the primary catalogue left.
    if (overwrite || !p->ImageStar->CatalogStar) {
      p->ImageStar->CatalogStar = p->CatalogStar;
      p->ImageStar->FromPrimary = primary ? 1 : 0;
    }
  }
}

// The return value does not say whether the plate matched. False means a failure after which
// SolvePlate stops trying in this pass; true means the attempt ran to its end, and CatalogMatched
// tells the outcome. Stars and a star mask must exist, and the caller must have set the plate's
// centre and extent, since LoadCatalog gets neither as an argument.
bool CPixels::MatchCatalog(bool quiet, bool final, bool primary, int32_t skipped, uint32_t high,
                           char* text) {
  const appcore::CWorkspace& s = Settings();
  if (!(SecPixX > 0) || !(SecPixY > 0)) {
    SetText(high, text, qmsg::UndefinedPixelScale);
    return false;
  }
  if (!CatalogData) {
    SetText(high, text, qmsg::UndefinedCatalogData);
    return false;
  }
  Locked lock(&Lock);
  if (Stars.count == 0 || !StarMask) {
    SetText(high, text, "Internal error: MatchCatalog called without found stars");
    return false;
  }
  qcat::CCatalogPlate*& plate = PlateOf(CatalogData, primary);
  vlist::CList& pairs = PairsOf(CatalogData, primary);
  // Pairs and star links refer to the stars of this plate, so they are dropped before its data is
  // released.
  pairs.DisposeList();
  ClearMatchedStars();
  if (!plate) plate = new qcat::CCatalogPlate;
  plate->DeallocateData();
  const int32_t type = primary ? s.Astrometry.CatalogType : s.Astrometry.CatalogType2;
  const char* folder = primary ? s.Astrometry.CatalogPath : s.Astrometry.CatalogPath2;
  const double limit =
      primary ? s.Astrometry.CatalogLimitMagnitude : s.Astrometry.CatalogLimitMagnitude2;
  char error[128] = {};
  if (!plate->LoadCatalog(type, uint32_t(std::strlen(folder)), folder, float(limit),
                          sizeof error - 1, error)) {
    if (!quiet)
      appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::ErrorLoadingCatalog),
                           qmsg::ErrorLoadingCatalog, uint32_t(std::strlen(error)), error);
    SetText(high, text, error);
    // plate is a reference, so the null is also seen by the caller, which must not use the plate
    // again without checking it.
    plate->Done();
    delete plate;
    plate = nullptr;
    return false;
  }
  // Three stars are the least that can form a triangle. The plate object stays in place here,
  // unlike after a load error.
  if (plate->Stars.count < 3) {
    SetText(high, text, qmsg::NotEnoughCatalogStars);
    return false;
  }

  // Field curvature: the stars move from their first (uncorrected) position.
  if (s.Astrometry.FieldCurvatureToImage) {
    // With this setting on, the image's own curvature is replaced even when the settings define
    // none; it is then null and the correction below is skipped.
    delete FieldCurvature;
    FieldCurvature = nullptr;
    if (s.Astrometry.FieldCurvatureDefined) {
      FieldCurvature = new CFieldCurvatureData;
      for (int i = 0; i < 10; i++) {
        FieldCurvature->Coef[i] = s.Astrometry.FieldCurvature.X[i];
        FieldCurvature->Coef[10 + i] = s.Astrometry.FieldCurvature.Y[i];
      }
      SetHeadFieldCurvatureData(&Header, *FieldCurvature);
    }
  }
  if (FieldCurvature && !FieldCurvature->Empty()) {
    // Curvature works on offsets from the image centre divided by the longer side, so along that
    // side they run from -0.5 to 0.5. The shifts are multiplied by m to get pixels again.
    const double m = Width > Depth ? Width : Depth, xc = Width / 2.0, yc = Depth / 2.0;
    vtree::CAVLTreeElem2* e = nullptr;
    for (bool ok = Stars.GetFirst2(&e); ok; ok = Stars.GetNextElem2(e, &e)) {
      auto* st = static_cast<qcat::CStarTreeElem*>(e);
      // 1e6 marks a star whose first position has not been saved yet. Saving it once and always
      // correcting from it keeps repeated attempts from adding the shift again and again.
      if (st->RefinedX == 1e6) {
        st->RefinedX = st->X;
        st->RefinedY = st->Y;
      }
      double dx, dy;
      FieldCurvature->Transform((st->RefinedX - xc) / m, (st->RefinedY - yc) / m, &dx, &dy);
      st->X = st->RefinedX - dx * m;
      st->Y = st->RefinedY - dy * m;
    }
  }

  const int32_t fitted = s.Main.FittedStars;
  CreateTriangles(fitted, 0);
  if (Triangles.count == 0) {
    SetText(high, text, qmsg::NotEnoughImageTriangles);
    return false;
  }
  // Only the catalogue side gets the skip count; the image triangles are built with 0 each time.
  // SolvePlate varies it to obtain other catalogue triangles for the same image stars.
  if (plate->Triangles.count == 0) plate->CreateTriangles(s.Main.FittedCatalogStars, skipped);
  if (plate->Triangles.count == 0) {
    SetText(high, text, qmsg::NotEnoughCatalogTriangles);
    return false;
  }

  // Every candidate is copied from this, so all fits share the image centre as their origin.
  qcat::CAstrometryData trial;
  trial.X0 = Width / 2.0;
  trial.Y0 = Depth / 2.0;
  CatalogMatched = false;
  const double limitL = s.Main.DistanceLimit;
  // The scale may differ from the expected one by a factor of 1.25 either way: an expected 2.0
  // arcseconds per pixel accepts 1.6 to 2.5.
  const double loX = 0.8 * SecPixX, hiX = 1.25 * SecPixX, loY = 0.8 * SecPixY, hiY = 1.25 * SecPixY;
  qcat::CStarPairListElem vertex[3];
  // Each similar pair of triangles gives a trial transform from its three vertices. Cheap tests
  // come first, the costly pairing of stars last, and the first candidate that pairs enough stars
  // ends the search.
  for (vlist::CListElem* a = Triangles.first; a && !CatalogMatched; a = a->next) {
    auto* t = static_cast<qcat::CTriangleListElem*>(a);
    for (vlist::CListElem* b = plate->Triangles.first; b; b = b->next) {
      auto* u = static_cast<qcat::CTriangleListElem*>(b);
      if (!t->Similar(u, limitL)) continue;
      vlist::CList three;
      vertex[0].ImageStar = t->P1; vertex[0].CatalogStar = u->P1;
      vertex[1].ImageStar = t->P2; vertex[1].CatalogStar = u->P2;
      vertex[2].ImageStar = t->P3; vertex[2].CatalogStar = u->P3;
      for (auto& v : vertex) three.Append(&v);
      qcat::CAstrometryData cand = trial;
      const bool fit = qcat::CalculateTransformation(&three, &cand);
      // The elements live in the local vertex array and are reused for the next candidate, so the
      // list is emptied without disposing of them, and before the failure test so that both
      // outcomes do it.
      three.ClearList();
      if (!fit) continue;
      double sx, sy;
      cand.GetSecPix(&sx, &sy);
      const double ax = sx / ArcsecToRad, ay = sy / ArcsecToRad;
      if (ax < loX || ax > hiX || ay < loY || ay > hiY) continue;
      qcat::CAstrometryData inv;
      if (!qcat::InverseTransformationToCorner(cand, &inv, Width / 2.0, Depth / 2.0)) continue;
      // Catalogue stars are moved into pixel positions of this candidate, because
      // CreateStarPairList searches them by the rounded position of the image star.
      plate->UpdateStarTreeToTransformation(inv, 0, 0, 0);
      // The search tolerance is three pixels, expressed in the units of the transform. Of the 2 *
      // fitted brightest image stars at least fitted must find a partner: with 30 fitted stars, 30
      // out of 60.
      CreateStarPairList(&pairs, &plate, 3 * sx, 3 * sy, cand, 2 * fitted);
      if (int64_t(pairs.count) >= fitted) {
        // Refitting on all pairs found replaces the transform that rested on just three stars.
        qcat::CalculateTransformation(&pairs, &cand);
        trial = cand;
        CatalogMatched = true;
        break;
      }
    }
  }
  if (!CatalogMatched) {
    pairs.DisposeList();
    SetText(high, text, qmsg::CannotMatchCatalog);
    // No match is an ordinary outcome, so true lets the caller go on with another skip count or
    // centre.
    return true;
  }

  double sx, sy;
  trial.GetSecPix(&sx, &sy);
  qcat::CAstrometryData inv;
  qcat::InverseTransformationToCorner(trial, &inv, Width / 2.0, Depth / 2.0);
  plate->UpdateStarTreeToTransformation(inv, 0, 0, 0);
  // The accepted transform is applied to the catalogue again and now every image star may pair,
  // not just the brightest ones.
  CreateStarPairList(&pairs, &plate, 3 * sx, 3 * sy, trial, 2147483647);
  if (!Astrometry) Astrometry = new qcat::CAstrometryData;
  // CalculatePlateParams starts its fit from a copy of Astrometry, so the origin has to be the
  // same image centre the trial used.
  Astrometry->X0 = Width / 2.0;
  Astrometry->Y0 = Depth / 2.0;
  // On success this also moves RA and Dec to the solved centre and updates the scales and header.
  // It prefers the primary pairs whenever there are at least 3.
  if (!CalculatePlateParams()) {
    CatalogMatched = false;
    pairs.DisposeList();
    SetText(high, text, qmsg::CannotMatchCatalog);
    return true;
  }
  // Attempts made during the search skip this. The steps rely on the RA, Dec and Astrometry just
  // set by CalculatePlateParams.
  if (final) {
    CalculateCatalogXY(primary);
    UpdateMatchedStars(primary, true);
    CalculateRADec();
  }
  return true;
}

// Needs a finished solution: the second catalogue is placed with the existing transform, so no
// triangles are compared and the fit is not changed.
void CPixels::MatchSecondaryCatalog() {
  if (!CatalogMatched || !CatalogData || !Astrometry) return;
  const appcore::CWorkspace& s = Settings();
  Locked lock(&Lock);
  CatalogData->SecondaryPairs.DisposeList();
  qcat::CCatalogPlate*& plate = CatalogData->Secondary;
  if (plate)
    plate->Done();
  else
    plate = new qcat::CCatalogPlate;
  const double sx = SecPixX * ArcsecToRad, sy = SecPixY * ArcsecToRad;
  const double m = std::fmax(Width * sx, Depth * sy);
  plate->Height = m;
  plate->Width = RAExtent(m, Dec);
  plate->CenterRA = RA;
  plate->CenterDec = Dec;
  char error[128];
  const char* folder = s.Astrometry.CatalogPath2;
  // Failing to load leaves the primary solution valid, so the method returns without reporting
  // anything.
  if (!plate->LoadCatalog(s.Astrometry.CatalogType2, uint32_t(std::strlen(folder)), folder,
                          float(s.Astrometry.CatalogLimitMagnitude2), sizeof error - 1, error))
    return;
  qcat::CAstrometryData inv;
  if (!qcat::InverseTransformationToCorner(*Astrometry, &inv, Width / 2.0, Depth / 2.0)) return;
  plate->UpdateStarTreeToTransformation(inv, 0, 0, 0);
  double ax, ay;
  Astrometry->GetSecPix(&ax, &ay);
  CreateStarPairList(&CatalogData->SecondaryPairs, &plate, 3 * ax, 3 * ay, *Astrometry, 2147483647);
  CalculateCatalogXY(false);
  // Not overwriting keeps the primary catalogue's link for stars found in both.
  UpdateMatchedStars(false, false);
}

// Expects an approximate centre in radians and a scale in arcseconds per pixel. It tries the
// expected centre with rising skip counts, then neighbouring centres, and runs the accepted
// solution once more as the final one. The second catalogue gets its own pass only when the
// primary one fails.
bool CPixels::SolvePlate(bool quiet, uint32_t high, char* text) {
  const appcore::CWorkspace& s = Settings();
  if (RA == -1 || Dec == 91 || !std::isfinite(RA) || !std::isfinite(Dec)) {
    SetText(high, text, qmsg::UndefinedCoordinates);
    if (!quiet) ShowFailure(this, qmsg::UndefinedCoordinates);
    return false;
  }
  if (!(SecPixX > 0) || !(SecPixY > 0)) {
    SetText(high, text, qmsg::UndefinedPixelScale);
    if (!quiet) ShowFailure(this, qmsg::UndefinedPixelScale);
    return false;
  }
  // MatchCatalog and CreateStarPairList take the same lock again inside this call, so it must
  // allow nested locking by one thread.
  Locked lock(&Lock);
  std::string reason;
  char buf[256] = {};
  // Common exit once the search for stars has begun: it notifies about the stars on success and
  // failure alike, then derives the message from CatalogMatched. With pairs from both catalogues
  // the count reads like 40+25, otherwise it is the single nonzero one.
  auto finish = [&]() -> bool {
    NotifyStarsChanged(this);
    if (CatalogMatched && CatalogData) {
      const uint32_t a = CatalogData->PrimaryPairs.count, b = CatalogData->SecondaryPairs.count;
      char t[160];
      if (a && b)
        std::snprintf(t, sizeof t, "%s%u+%u%s%u%s", qmsg::PlateSolvedOK1, a, b, qmsg::PlateSolvedOK2,
                      Stars.count, qmsg::PlateSolvedOK3);
      else
        std::snprintf(t, sizeof t, "%s%u%s%u%s", qmsg::PlateSolvedOK1, a ? a : b,
                      qmsg::PlateSolvedOK2, Stars.count, qmsg::PlateSolvedOK3);
      SetText(high, text, t);
      return true;
    }
    SetText(high, text, reason.c_str());
    if (!quiet) ShowFailure(this, reason.c_str());
    return false;
  };

  // Stars already found are kept; detection runs only when there are none or the mask is missing.
  if (Stars.count == 0 || !StarMask) {
    const double k = s.Main.DeviationCount;
    FindStars(s.Main.Aperture, k, s.Main.NumberOfStarPixels, false, true, false);
    // Bit 2 of the options adds a second search with the other aperture, limited to 51.
    if (s.Main.SearchOptions & 2) {
      const int32_t r2 = s.Main.Aperture2 < 51 ? s.Main.Aperture2 : 51;
      FindStars(r2, k, s.Main.NumberOfStarPixels, false, true, true);
    }
    if (Stars.count < 3) {
      CatalogMatched = false;
      reason = qmsg::NotEnoughImageStars;
      return finish();
    }
  }
  ClearMatchedStars();
  InitCatalogData();
  CatalogMatched = false;

  // The search and every successful fit move RA and Dec, so the starting centre is kept for the
  // next pass and for restoring after failure.
  const double ra0 = RA, dec0 = Dec;
  const int32_t skippedMax = s.Main.SkippedCatalogStars;
  for (int pass = 0; pass < 2; pass++) {
    const bool primary = pass == 0;
    // Type 0 means no second catalogue is configured.
    if (!primary && s.Astrometry.CatalogType2 == 0) break;
    qcat::CCatalogPlate*& plate = PlateOf(CatalogData, primary);
    if (!plate) plate = new qcat::CCatalogPlate;
    plate->DeallocateData();
    RA = ra0;
    Dec = dec0;
    // One try at the current RA and Dec: sets the field, matches, and keeps the message as the
    // reason. hard is raised when MatchCatalog returns false, which ends all loops of this pass.
    auto attempt = [&](int32_t skipped, bool* hard) {
      if (!plate) plate = new qcat::CCatalogPlate;
      SetField(plate, Width, Depth, SecPixX * ArcsecToRad, SecPixY * ArcsecToRad, RA, Dec);
      if (!MatchCatalog(quiet, false, primary, skipped, sizeof buf - 1, buf)) *hard = true;
      reason = buf;
      return CatalogMatched;
    };
    bool hard = false;
    // Remembers the skip count that succeeded, because the final run must build the same catalogue
    // triangles.
    int32_t lastSkipped = 0;
    bool solved = attempt(0, &hard);
    for (int32_t k = 1; !solved && !hard && k <= skippedMax; k++) {
      lastSkipped = k;
      solved = attempt(k, &hard);
    }
    if (!solved && !hard && s.Main.CatalogPlateSpan > 1.2 && plate) {
      // Rings of centres around the start; RA wraps, centres past a pole are skipped.
      const double dRA = 0.3333 * plate->Width, dDec = 0.3333 * plate->Height;
      // A span of 2 gives int(3.5) = 3 rings, whose outermost centres lie about one plate extent
      // from the start.
      const int32_t rings = int32_t(s.Main.CatalogPlateSpan * 1.5 + 0.5);
      for (int32_t r = 1; r <= rings && !solved && !hard; r++) {
        auto visit = [&](int32_t i, int32_t j) {
          // Turns the remaining visits of a ring into no-ops, so RA and Dec stay at the centre
          // that succeeded.
          if (solved || hard) return;
          const double dec = dec0 + j * dDec;
          if (dec < -Pi / 2 || dec > Pi / 2) return;
          RA = qcat::WrapRA(ra0 + i * dRA);
          Dec = dec;
          for (int32_t k = 0; k <= skippedMax && !solved && !hard; k++) {
            lastSkipped = k;
            solved = attempt(k, &hard);
          }
        };
        // The four loops walk the border of a square without visiting a corner twice: 3 + 1 + 1 +
        // 3 = 8 centres for ring 1 and 16 for ring 2.
        for (int32_t i = -r; i <= r; i++) visit(i, -r);
        for (int32_t j = -r + 1; j <= r - 1; j++) visit(-r, j);
        for (int32_t j = -r + 1; j <= r - 1; j++) visit(r, j);
        for (int32_t i = -r; i <= r; i++) visit(i, r);
      }
      if (!solved) {
        // The last centre tried means nothing after a failed search, so the start is restored. A
        // hard failure keeps its own, more specific reason.
        RA = ra0;
        Dec = dec0;
        if (!hard) reason = qmsg::CannotMatchCatalog;
      }
    }
    if (solved) {
      ClearMatchedStars();
      PairsOf(CatalogData, primary).DisposeList();
      // The final run reads the catalogue around the solved centre. The lengths of (A, D) and (B,
      // E) are the fitted radians per pixel in x and y, so the extent no longer depends on the
      // expected scale.
      SetField(plate, Width, Depth, std::sqrt(Astrometry->A * Astrometry->A + Astrometry->D * Astrometry->D),
               std::sqrt(Astrometry->B * Astrometry->B + Astrometry->E * Astrometry->E), RA, Dec);
      const bool ok = MatchCatalog(quiet, true, primary, lastSkipped, sizeof buf - 1, buf);
      if (ok && CatalogMatched) {
        // Only a primary solution is supplemented here; in the second pass the secondary catalogue
        // is already the one matched.
        if (primary) MatchSecondaryCatalog();
        return finish();
      }
      reason = buf;
      // The search succeeded but the final run did not, so the match is withdrawn and the centre
      // put back before the other catalogue is tried.
      CatalogMatched = false;
      RA = ra0;
      Dec = dec0;
    }
    if (!primary) break;
  }
  CatalogMatched = false;
  return finish();
}

}  // namespace qimg
