// The image's plate steps: triangles of its stars, the pair set a fit uses,
// the fit's effects (and none when it fails), sky positions, residuals, and
// the optics conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "runlib/Storage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// One arcsecond in radians. The plate coefficients in these tests are radians per pixel, while
// SecPixX, SecPixY and the residuals are in arcseconds.
constexpr double kArcsec = kDeg / 3600;

// The sink is a plain function without a context argument, so the codes are collected here. SetUp
// empties the list to keep one test's notices out of the next.
std::vector<uint32_t> notices;
void Notice(uint32_t code, qimg::CPixels*) { notices.push_back(code); }

class Plate : public testing::Test {
 protected:
  void SetUp() override {
    previous = qimg::SetNoticeSink(Notice);
    notices.clear();
  }
  void TearDown() override { qimg::SetNoticeSink(previous); }
  qimg::TNoticeSink previous = nullptr;
};

qcat::CStarTreeElem* AddStar(qcat::CStarTree& tree, double x, double y, double flux) {
  auto* s = new qcat::CStarTreeElem;
  s->X = x;
  s->Y = y;
  s->KeyX = int32_t(std::lround(x));
  s->KeyY = int32_t(std::lround(y));
  s->Flux = flux;
  tree.InsertUnique(s);
  return s;
}

TEST_F(Plate, ImageTrianglesComeFromTheBrightestStars) {
  qimg::CPixels p;
  // Flux falls by 1 per star, which makes it both the brightness rank and an identity for the
  // checks. The factor 7 shares no divisor with 20, so every star gets its own y and they do not
  // lie on one line: i = 1 gives y = 50, i = 3 gives y = 8.
  for (int i = 0; i < 20; i++) AddStar(p.Stars, 10.0 * i + 1, 7.0 * ((i * 7) % 20) + 1, 500.0 - i);
  p.CreateTriangles(15, 0);
  // 15 stars taken 3 at a time give 15 * 14 * 13 / 6 = 455 triangles.
  ASSERT_EQ(p.Triangles.count, 455u);
  auto* first = static_cast<qcat::CTriangleListElem*>(p.Triangles.first);
  std::set<double> fluxes{first->P1->Flux, first->P2->Flux, first->P3->Flux};
  EXPECT_EQ(fluxes, (std::set<double>{500, 499, 498}));
  p.CreateTriangles(2, 0);  // too few: the old list stays
  EXPECT_EQ(p.Triangles.count, 455u);
  // Here 3 + 10 + 3 = 16 fits into the 20 stars, so the full 10 are used: 10 * 9 * 8 / 6 = 120.
  p.CreateTriangles(10, 3);
  EXPECT_EQ(p.Triangles.count, 120u);  // ranks 4 to 13

  // 15 stars, count 10, skip 3: 3 + 10 + 3 > 15, so ranks 4 to 12 only.
  qimg::CPixels q;
  for (int i = 0; i < 15; i++) AddStar(q.Stars, 10.0 * i + 1, 7.0 * ((i * 7) % 15) + 1, 500.0 - i);
  q.CreateTriangles(10, 3);
  ASSERT_EQ(q.Triangles.count, 84u);  // 9 stars, 3 of them at a time
  std::set<double> used;
  for (vlist::CListElem* e = q.Triangles.first; e; e = e->next) {
    auto* t = static_cast<qcat::CTriangleListElem*>(e);
    used.insert({t->P1->Flux, t->P2->Flux, t->P3->Flux});
  }
  std::set<double> ranks4to12;
  // Rank 1 has flux 500, so rank 4 has 497 and rank 12 has 489.
  for (int rank = 4; rank <= 12; rank++) ranks4to12.insert(500.0 - (rank - 1));
  EXPECT_EQ(used, ranks4to12);
  auto* t = static_cast<qcat::CTriangleListElem*>(q.Triangles.first);
  EXPECT_EQ((std::set<double>{t->P1->Flux, t->P2->Flux, t->P3->Flux}), (std::set<double>{497, 496, 495}));
}

// Pairs image star i with a catalogue star at the affine image of its position.
void Pair(qimg::CPixels& p, qcat::CCatalogPlate* plate, vlist::CList& pairs, const qcat::CAstrometryData& t,
          double x, double y, double flux, double noise = 0) {
  qcat::CStarTreeElem* s = AddStar(p.Stars, x, y, flux);
  double X, Y;
  t.Transform(x, y, &X, &Y);
  // The catalogue star carries the negated flux of its image star, which lets a test recognise a
  // true pair later. The noise is in radians and enters X and Y with opposite signs.
  qcat::CStarTreeElem* c = AddStar(plate->Stars, X + noise, Y - noise, -flux);
  c->KeyX = int32_t(x);
  // A pair only points at its two stars; they stay in their trees when the list is disposed, which
  // PairsUnderATrialSolution relies on.
  auto* e = new qcat::CStarPairListElem;
  e->ImageStar = s;
  e->CatalogStar = c;
  pairs.Append(e);
}

// An image of 400 x 300 about (ra, dec) with empty catalogue plates.
void Prepare(qimg::CPixels& p, double ra, double dec, bool secondary) {
  p.Init(400, 300, 2);
  p.RA = ra;
  p.Dec = dec;
  p.CatalogData = new qcat::CCatalogData;
  p.CatalogData->Primary = new qcat::CCatalogPlate;
  if (secondary) p.CatalogData->Secondary = new qcat::CCatalogPlate;
}

qcat::CAstrometryData Truth(double w, double h) {
  qcat::CAstrometryData t;
  t.X0 = w / 2;
  t.Y0 = h / 2;
  t.A = 1.9 * kArcsec; t.B = 0.1 * kArcsec; t.C = 20 * kArcsec;
  t.D = -0.1 * kArcsec; t.E = 2.1 * kArcsec; t.F = -10 * kArcsec;
  return t;
}

TEST_F(Plate, TheFitUsesTheSecondaryPairsWhenThePrimaryHasTooFew) {
  qimg::CPixels p;
  p.Init(400, 300, 2);
  p.FillFITSBasicHead();
  p.RA = 1.0;
  p.Dec = 0.5;
  p.SecPixX = p.SecPixY = 0;  // equal before: both become the mean
  p.CatalogData = new qcat::CCatalogData;
  p.CatalogData->Primary = new qcat::CCatalogPlate;
  p.CatalogData->Secondary = new qcat::CCatalogPlate;
  const qcat::CAstrometryData t = Truth(400, 300);
  qcat::CAstrometryData wrong = t;
  // The primary pairs follow a doubled A. If they entered the fit, A would miss its tolerance of
  // 0.01 arcseconds by far.
  wrong.A *= 2;
  // Two pairs give four equations for the six affine coefficients, so this set cannot determine a
  // solution.
  Pair(p, p.CatalogData->Primary, p.CatalogData->PrimaryPairs, wrong, 10, 10, 100);
  Pair(p, p.CatalogData->Primary, p.CatalogData->PrimaryPairs, wrong, 300, 20, 90);
  const double xs[5] = {50, 350, 200, 80, 320}, ys[5] = {40, 60, 150, 260, 250};
  for (int i = 0; i < 5; i++)
    Pair(p, p.CatalogData->Secondary, p.CatalogData->SecondaryPairs, t, xs[i], ys[i], 80 - i,
         (i % 2 ? 0.2 : -0.2) * kArcsec);
  p.Astrometry = new qcat::CAstrometryData;
  p.Astrometry->X0 = 200;
  p.Astrometry->Y0 = 150;
  // Both records are reset right before the fit, so the Modified flag and the single notice
  // checked below can only come from it.
  p.SetModified(false);
  notices.clear();
  ASSERT_TRUE(p.CalculatePlateParams());
  EXPECT_NEAR(p.Astrometry->A, t.A, 0.01 * kArcsec);
  EXPECT_NEAR(p.Astrometry->E, t.E, 0.01 * kArcsec);
  // The centre moves to the sky position of (C, F) about the old centre,
  // and the solution keeps no offset to apply a second time.
  double ra, dec;
  qcat::XYToRADec(t.C, t.F, 1.0, 0.5, &ra, &dec);
  EXPECT_NEAR(p.RA, ra, 0.05 * kArcsec);
  EXPECT_NEAR(p.Dec, dec, 0.05 * kArcsec);
  EXPECT_EQ(p.Astrometry->C, 0.0);
  EXPECT_EQ(p.Astrometry->F, 0.0);
  double sx, sy;
  p.Astrometry->GetSecPix(&sx, &sy);
  // GetSecPix returns radians per pixel, hence the division. SecPixX and SecPixY were equal before
  // the fit, so both take the mean.
  EXPECT_DOUBLE_EQ(p.SecPixX, (sx + sy) / 2 / kArcsec);
  EXPECT_DOUBLE_EQ(p.SecPixY, p.SecPixX);
  EXPECT_TRUE(p.Modified);
  EXPECT_EQ(notices, std::vector<uint32_t>{qimg::inName});
  // The solution's cards are in the header.
  char* buffer = nullptr;
  // The header text is allocated by StoreFITSHead; it is copied into a string before the buffer is
  // released.
  uint64_t size = 0;
  qimg::StoreFITSHead(&buffer, &size, &p.Header);
  const std::string head(buffer, size);
  Storage::Free(&buffer);
  for (const char* key : {"TA_MAT_A", "TA_MAT_F", "TA_X0", "SECPIX1", "SECPIX2"})
    EXPECT_NE(head.find(key), std::string::npos) << key;

  // Unequal scales stay apart.
  p.SecPixX = 1.0;
  p.SecPixY = 2.0;
  ASSERT_TRUE(p.CalculatePlateParams());
  EXPECT_NEAR(p.SecPixX, sx / kArcsec, 1e-6);
  EXPECT_NEAR(p.SecPixY, sy / kArcsec, 1e-6);
}

// Residuals pinned: offsets the affine fit cannot absorb (they sum to zero
// against 1, x and y) stay whole, and the means divide by the 5 secondary
// pairs, not by the 7 of both sets.
TEST_F(Plate, ResidualsOfTheSecondaryPairsPinned) {
  qimg::CPixels p;
  Prepare(p, 1.0, 0.5, true);
  qcat::CAstrometryData t = Truth(400, 300);
  t.C = t.F = 0;
  // The primary pairs are off by 5 arcseconds, so the residuals would grow visibly if they were
  // counted.
  Pair(p, p.CatalogData->Primary, p.CatalogData->PrimaryPairs, t, 10, 10, 100, 5 * kArcsec);
  Pair(p, p.CatalogData->Primary, p.CatalogData->PrimaryPairs, t, 300, 20, 90, 5 * kArcsec);
  const double d = 0.2 * kArcsec;
  // The signs alternate over the four corners and the centre has no offset. Along x, for example,
  // 50 - 350 - 50 + 350 = 0, so no shift, scale or rotation can reduce them.
  const double xs[5] = {50, 350, 50, 350, 200}, ys[5] = {40, 40, 260, 260, 150}, n[5] = {d, -d, -d, d, 0};
  for (int i = 0; i < 5; i++)
    Pair(p, p.CatalogData->Secondary, p.CatalogData->SecondaryPairs, t, xs[i], ys[i], 80 - i, n[i]);
  p.Astrometry = new qcat::CAstrometryData;
  p.Astrometry->X0 = 200;
  p.Astrometry->Y0 = 150;
  ASSERT_TRUE(p.CalculatePlateParams());
  // The true offset is zero and the errors cancel, so the centre must stay where it was.
  EXPECT_NEAR(p.RA, 1.0, 1e-15);
  EXPECT_NEAR(p.Dec, 0.5, 1e-15);
  double rx, ry, r;
  ASSERT_TRUE(p.CalculateResiduals(&rx, &ry, &r));
  // Four errors of 0.2 and one of 0 have a mean square of 4 * 0.04 / 5 = 0.032, whose root is
  // 0.179 arcseconds. The total adds both axes: 0.064, root 0.253.
  EXPECT_NEAR(rx, 0.2 * std::sqrt(4.0 / 5), 1e-9);
  EXPECT_NEAR(ry, 0.2 * std::sqrt(4.0 / 5), 1e-9);
  EXPECT_NEAR(r, 0.2 * std::sqrt(8.0 / 5), 1e-9);
}

TEST_F(Plate, AFailedFitChangesNothing) {
  qimg::CPixels p;
  p.Init(400, 300, 2);
  p.RA = 1.0;
  p.Dec = 0.5;
  p.SecPixX = p.SecPixY = 2.0;
  p.CatalogData = new qcat::CCatalogData;
  p.CatalogData->Primary = new qcat::CCatalogPlate;
  const qcat::CAstrometryData t = Truth(400, 300);
  // Four pairs would be enough by number, but all lie on y = 15 + x / 2, so the failure comes from
  // solving the system and not from the count.
  for (int i = 0; i < 4; i++)  // collinear stars: a singular system
    Pair(p, p.CatalogData->Primary, p.CatalogData->PrimaryPairs, t, 10.0 + 50 * i, 20.0 + 25 * i, 50 - i);
  p.Astrometry = new qcat::CAstrometryData;
  p.Astrometry->X0 = 200;
  p.Astrometry->Y0 = 150;
  const uint32_t cards = p.Header.count;
  EXPECT_FALSE(p.CalculatePlateParams());
  // X0 and Y0 were set above, so Empty does not take the reference point into account.
  EXPECT_TRUE(p.Astrometry->Empty());
  EXPECT_EQ(p.RA, 1.0);
  EXPECT_EQ(p.Dec, 0.5);
  EXPECT_EQ(p.SecPixX, 2.0);
  EXPECT_EQ(p.Header.count, cards);
  EXPECT_FALSE(p.Modified);
  EXPECT_TRUE(notices.empty());
  // Without any pair set there is nothing to fit and no residual.
  p.CatalogData->PrimaryPairs.DisposeList();
  double rx = -7, ry = -7, r = -7;
  EXPECT_FALSE(p.CalculatePlateParams());
  EXPECT_FALSE(p.CalculateResiduals(&rx, &ry, &r));
  EXPECT_EQ(rx, -7);
}

TEST_F(Plate, SkyPositionsNeedAMatchAndCatalogueStarsProjectAboutTheCentre) {
  qimg::CPixels p;
  // The centre lies just east of 0h. A star 190 pixels to the side is about 361 arcseconds or
  // 0.00175 radians away, more than the 0.001 of the centre, so its right ascension would be
  // negative without wrapping.
  Prepare(p, 0.001, 0.3, false);
  const qcat::CAstrometryData t = Truth(400, 300);
  const double xs[4] = {10, 390, 200, 30}, ys[4] = {10, 20, 290, 250};
  for (int i = 0; i < 4; i++) Pair(p, p.CatalogData->Primary, p.CatalogData->PrimaryPairs, t, xs[i], ys[i], 60 - i);
  p.Astrometry = new qcat::CAstrometryData(t);
  p.CalculateRADec();  // not matched: nothing
  vtree::CAVLTreeElem2* e = nullptr;
  ASSERT_TRUE(p.Stars.GetFirst2(&e));
  // 91 is the mark for an unknown declination, a value no real position in radians can have.
  EXPECT_EQ(static_cast<qcat::CStarTreeElem*>(e)->Dec, 91.0);
  p.CatalogMatched = true;
  p.CalculateRADec();
  for (bool ok = p.Stars.GetFirst2(&e); ok; ok = p.Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    double u, v, ra, dec;
    t.Transform(s->X, s->Y, &u, &v);
    // The expected position takes the same two steps, pixel to plane and plane to sky, so exact
    // equality is asked for.
    qcat::XYToRADec(u, v, p.RA, p.Dec, &ra, &dec);
    EXPECT_EQ(s->RA, ra);
    EXPECT_EQ(s->Dec, dec);
    EXPECT_GE(s->RA, 0.0);  // west of 0h wraps
  }
  for (bool ok = p.CatalogData->Primary->Stars.GetFirst2(&e); ok;
       ok = p.CatalogData->Primary->Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    // All catalogue stars get the same position, so checking the first one after the projection is
    // enough.
    s->RA = 0.3;
    s->Dec = 0.31;
  }
  p.CalculateCatalogXY(true);
  ASSERT_TRUE(p.CatalogData->Primary->Stars.GetFirst2(&e));
  double xi, eta;
  qcat::RADecToXY(0.3, 0.31, p.RA, p.Dec, &xi, &eta);
  EXPECT_EQ(static_cast<qcat::CStarTreeElem*>(e)->X, xi);
  EXPECT_EQ(static_cast<qcat::CStarTreeElem*>(e)->Y, eta);
}

TEST_F(Plate, PairsUnderATrialSolution) {
  qimg::CPixels p;
  p.Init(400, 300, 2);
  qcat::CCatalogPlate* plate = new qcat::CCatalogPlate;
  const qcat::CAstrometryData t = Truth(400, 300);
  // Pair needs a list to append to; only the stars it creates matter here.
  vlist::CList unused;
  for (int i = 0; i < 30; i++) Pair(p, plate, unused, t, 13.0 * i + 2, 9.0 * i + 3, 100.0 - i);
  unused.DisposeList();
  AddStar(p.Stars, 250.3, 31.7, 1.0);  // no counterpart
  qcat::CAstrometryData inv;
  ASSERT_TRUE(qcat::InverseTransformationToCorner(t, &inv, 200, 150));
  // The inverse solution takes the catalogue stars from plane coordinates to image pixels. This
  // comes before pairing because AddStar rounded plane coordinates of about 0.001 radians, which
  // gives keys of 0.
  plate->UpdateStarTreeToTransformation(inv, 0, 0, 0);
  vlist::CList pairs;
  // The tolerance is 6 arcseconds, about 3 pixels at this scale, and the extra star is over 100
  // pixels from the others. The last argument caps the number of pairs; the largest int32_t leaves
  // it open.
  p.CreateStarPairList(&pairs, &plate, 3 * 2 * kArcsec, 3 * 2 * kArcsec, t, 2147483647);
  EXPECT_EQ(pairs.count, 30u);
  for (vlist::CListElem* e = pairs.first; e; e = e->next) {
    auto* pr = static_cast<qcat::CStarPairListElem*>(e);
    EXPECT_DOUBLE_EQ(pr->ImageStar->Flux, -pr->CatalogStar->Flux);
  }
  // The list still holds 30 pairs. A result of 12 and not 42 shows that the call replaces its
  // content as well as obeying the cap.
  p.CreateStarPairList(&pairs, &plate, 3 * 2 * kArcsec, 3 * 2 * kArcsec, t, 12);
  EXPECT_EQ(pairs.count, 12u);
  // The pairs point at stars of the plate, so the list goes first. The plate was never attached to
  // the image and is deleted here.
  pairs.DisposeList();
  delete plate;
}

TEST(FieldCurvature, EmptyOnlyWhenEveryCoefficientIsZero) {
  qimg::CFieldCurvatureData f;
  EXPECT_TRUE(f.Empty());
  f.Coef[19] = 1e-9;  // only the constant of Y
  EXPECT_FALSE(f.Empty());
  f.Coef[19] = 0;
  // NaN does not compare equal to zero, so a broken coefficient counts as present.
  f.Coef[3] = std::nan("");
  EXPECT_FALSE(f.Empty());
}

TEST(Optics, ConversionsAndRefusals) {
  // A pixel of 9 with binning 2 is 18 thousandths, or 0.018 in the unit of the focal length. Over
  // 1000 that is 0.000018 radians, about 3.71 arcseconds.
  const double scale = qimg::GetScale(9.0, 2, 1000.0);
  EXPECT_NEAR(scale, std::atan2(0.018, 1000.0) / kArcsec, 1e-9);
  EXPECT_NEAR(qimg::GetSize(scale, 2, 1000.0), 9.0, 1e-9);
  EXPECT_NEAR(qimg::GetFocalLength(9.0, scale, 2), 1000.0, 1e-6);
  EXPECT_EQ(qimg::GetSize(1.5, 0, 1000.0), 0.0);       // zero binning
  EXPECT_EQ(qimg::GetFocalLength(9.0, 0.0, 1), 0.0);   // zero scale
  // The ratio needed falls as the count grows, and the cases sit around the steps: 100 stars pass
  // at 0.35 where 99 fail, 50 pass at 0.41 where 49 fail even at 0.45, and 2 fail even at 0.9.
  const struct {
    uint32_t n;
    double v;
    bool ok;
  } accuracy[] = {{99, 0.35, false}, {100, 0.35, true}, {2, 0.9, false}, {50, 0.41, true},
                  {49, 0.45, false}, {3, 0.51, true}, {100, 0.3, false}};
  for (const auto& a : accuracy) EXPECT_EQ(qimg::TestAccuracy(a.n, a.v), a.ok) << a.n << " " << a.v;
  // Unknown centres give 0, 0; missing optics are filled from each other.
  qimg::CPixels p;
  p.RA = 1.0;
  // The declination alone marks the centre as unknown, so the valid right ascension of 1.0 is
  // reported as 0 too.
  p.Dec = 91;
  p.SecPixX = p.SecPixY = 0;
  p.PixelSizeX = p.PixelSizeY = 9.0;
  p.FocalLength = 1000.0;
  p.XBinning = p.YBinning = 2;
  double sx, sy, px, py, fl, ra, dec;
  uint32_t bx, by;
  qimg::GetPlateParameters(&p, &sx, &sy, &px, &py, &bx, &by, &fl, &ra, &dec);
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(dec, 0);
  EXPECT_NEAR(sx, scale, 1e-9);
  // The derived scale is also stored in the image, not only returned.
  EXPECT_NEAR(p.SecPixY, scale, 1e-9);
  p.RA = 1.5;
  p.Dec = 0.2;
  // The scale filled in by the previous call is still in the image, and the focal length is now
  // derived from it, so the order of the two calls matters.
  p.FocalLength = 0;
  qimg::GetPlateParameters(&p, &sx, &sy, &px, &py, &bx, &by, &fl, &ra, &dec);
  EXPECT_NEAR(fl, 1000.0, 1e-6);
  EXPECT_EQ(ra, 1.5);
  EXPECT_EQ(dec, 0.2);
}

}  // namespace
