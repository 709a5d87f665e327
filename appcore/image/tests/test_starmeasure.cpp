#include "image/starmeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using qcat::CFluxes;
using qcat::CStarTree;
using qcat::CStarTreeElem;
using qimg::TStarFrame;

namespace {

#include "data/photometry_fixtures.inc"

struct Frame16 {
  int w, h;
  std::vector<uint16_t> px;
  Frame16(int w_, int h_, uint16_t v = 1000) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, v) {}
  uint16_t& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  TStarFrame frame(uint32_t dataMax = 65535) const { return {px.data(), w, h, 2, dataMax}; }
  // A pixel-integrated Gaussian star.
  void AddStar(double cx, double cy, double sigma, double flux) {
    const double k = sigma * M_SQRT2;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const double gx = 0.5 * (std::erf((x + 0.5 - cx) / k) - std::erf((x - 0.5 - cx) / k));
        const double gy = 0.5 * (std::erf((y + 0.5 - cy) / k) - std::erf((y - 0.5 - cy) / k));
        const double v = at(x, y) + flux * gx * gy;
        at(x, y) = static_cast<uint16_t>(std::min(65535.0, std::round(v)));
      }
  }
};

std::vector<uint32_t> Mask(int w, int h) {
  return std::vector<uint32_t>(qimg::StarMaskWords(w, h), 0);
}

CStarTreeElem* AddStarAt(CStarTree& tree, double x, double y, double flux = 1000) {
  auto* s = new CStarTreeElem;
  s->X = x;
  s->Y = y;
  s->KeyX = static_cast<int32_t>(std::lround(x));
  s->KeyY = static_cast<int32_t>(std::lround(y));
  s->Flux = flux;
  s->MaxPixel = 0;
  tree.InsertUnique(s);
  return s;
}

qimg::TPhotometrySettings FixtureSettings(bool robust) {
  qimg::TPhotometrySettings s = {};
  s.InnerRadius = kFixInner;
  s.OuterRadius = kFixOuter;
  std::memcpy(s.ApertureRadius, kFixRadii, sizeof s.ApertureRadius);
  s.Aperture = kFixAperture;
  s.FrameKeepOutBorder = 0;
  s.RobustMean = robust;
  return s;
}

}  // namespace

TEST(StarMask, EllipseRowsFollowTheMidpointTable) {
  const std::vector<std::vector<int>> table = {
      {1, 1}, {1, 2, 2}, {1, 2, 3, 3}, {1, 2, 3, 4, 4}, {1, 3, 4, 5, 5, 5}, {1, 3, 4, 5, 6, 6, 6}};
  for (int r = 1; r <= 6; r++) {
    SCOPED_TRACE(r);
    const int w = 32, h = 32, c = 16;
    auto m = Mask(w, h);
    qimg::FillEllipseBits(m.data(), w, h, c, c, r, r);
    for (int dy = -r; dy <= r; dy++) {
      int count = 0, lo = w, hi = -1;
      for (int x = 0; x < w; x++)
        if (qimg::TestMaskBit(m.data(), w, x, c + dy)) {
          count++;
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      const int half = table[r - 1][r - std::abs(dy)];
      EXPECT_EQ(lo, c - half);
      EXPECT_EQ(hi, c + half);
      EXPECT_EQ(count, 2 * half + 1);
    }
    for (int x = 0; x < w; x++) {
      EXPECT_FALSE(qimg::TestMaskBit(m.data(), w, x, c - r - 1));
      EXPECT_FALSE(qimg::TestMaskBit(m.data(), w, x, c + r + 1));
    }
  }
  auto m = Mask(8, 8);
  qimg::FillEllipseBits(m.data(), 8, 8, 4, 4, 0, 3);
  qimg::FillEllipseBits(m.data(), 8, 8, 4, 4, 3, 0);
  for (uint32_t v : m) EXPECT_EQ(v, 0u);
}

// Discs and spans reaching past any side of the frame set only pixels inside
// it (run under ASan: no write outside the mask).
TEST(StarMask, ClipsToTheFrame) {
  const int w = 13, h = 7;
  std::vector<uint32_t> m(qimg::StarMaskWords(w, h), 0);
  qimg::FillEllipseBits(m.data(), w, h, 0, 0, 6, 6);
  qimg::FillEllipseBits(m.data(), w, h, w - 1, h - 1, 9, 9);
  qimg::SetStarMaskSpan(m.data(), w, h, -5, -1, 100);
  qimg::SetStarMaskSpan(m.data(), w, h, -5, h, 100);
  qimg::SetStarMaskSpan(m.data(), w, h, 5, 3, 4);  // empty span
  const uint64_t bits = static_cast<uint64_t>(w) * h;
  for (uint64_t i = bits; i < m.size() * 32; i++) EXPECT_FALSE((m[i / 32] >> (i % 32)) & 1u);
  EXPECT_TRUE(qimg::TestMaskBit(m.data(), w, 0, 0));
  EXPECT_TRUE(qimg::TestMaskBit(m.data(), w, w - 1, h - 1));
}

TEST(StarMask, EllipseCentroidOfUniformPatch) {
  Frame16 f(40, 40, 500);
  double X, Y;
  qimg::EllipseCentroid(f.frame(), 17, 21, 5, 3, &X, &Y);
  EXPECT_DOUBLE_EQ(X, 17);
  EXPECT_DOUBLE_EQ(Y, 21);
  qimg::EllipseCentroid(f.frame(), 17, 21, 0, 3, &X, &Y);
  EXPECT_EQ(X, -1);
  EXPECT_EQ(Y, -1);
}

TEST(Centroid, MeasuresClickedStarAndChecksItsBuffer) {
  Frame16 f(120, 120, 1000);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 5);
  for (auto& v : f.px) v = static_cast<uint16_t>(1000 + noise(rng));
  f.AddStar(60.3, 58.7, 1.8, 50000);
  std::vector<unsigned char> region(10609);
  double xc = 0, yc = 0, flux = 0;
  unsigned peak = 0;
  ASSERT_EQ(
      qimg::Centroid(f.frame(), 60, 59, 10, 3, 2, &xc, &yc, &flux, &peak, 10609, region.data()), 1);
  EXPECT_NEAR(xc, 60.3, 0.05);
  EXPECT_NEAR(yc, 58.7, 0.05);
  // The flux is that of the pixels above the threshold: most, not all, of the star.
  EXPECT_GT(flux, 0.6 * 50000);
  EXPECT_LT(flux, 50000);
  EXPECT_GT(peak, 3000u);
  // Half-sizes 1 and 52 fail, 51 is accepted with its full buffer.
  EXPECT_EQ(
      qimg::Centroid(f.frame(), 60, 59, 1, 3, 2, &xc, &yc, &flux, &peak, 10609, region.data()), 0);
  EXPECT_EQ(
      qimg::Centroid(f.frame(), 60, 59, 52, 3, 2, &xc, &yc, &flux, &peak, 10609, region.data()), 0);
  EXPECT_EQ(
      qimg::Centroid(f.frame(), 60, 59, 51, 3, 2, &xc, &yc, &flux, &peak, 10609, region.data()), 1);
  // A buffer too small for the box is refused, not overrun.
  std::vector<unsigned char> small(21 * 21 - 1);
  EXPECT_EQ(qimg::Centroid(f.frame(), 60, 59, 10, 3, 2, &xc, &yc, &flux, &peak,
                           static_cast<unsigned>(small.size()), small.data()),
            0);
  // Margin rule: x = r fails, x = r + 1 passes it.
  EXPECT_EQ(
      qimg::Centroid(f.frame(), 10, 59, 10, 3, 2, &xc, &yc, &flux, &peak, 10609, region.data()), 0);
}

TEST(SimpleFlux, RingAndEdges) {
  Frame16 f(50, 50, 200);
  f.at(25, 25) = 1200;
  double flux, bg, dev;
  qimg::SimpleFlux(f.frame(), 25, 25, 3, &flux, &bg, &dev);
  EXPECT_DOUBLE_EQ(flux, 1000);
  EXPECT_DOUBLE_EQ(bg, 200);
  EXPECT_DOUBLE_EQ(dev, 0);
  // "Aperture" 0 has no ring: no result rather than a division by zero.
  qimg::SimpleFlux(f.frame(), 25, 25, 0, &flux, &bg, &dev);
  EXPECT_EQ(flux, -1);
  // At the corner only pixels inside the frame count.
  f.at(0, 0) = 1200;
  qimg::SimpleFlux(f.frame(), 0, 0, 3, &flux, &bg, &dev);
  EXPECT_DOUBLE_EQ(flux, 1000);
  // A star wholly outside the frame reads nothing and has no result.
  qimg::SimpleFlux(f.frame(), -100, 10, 3, &flux, &bg, &dev);
  EXPECT_EQ(flux, -1);
}

TEST(Hampel, PsiAndDerivativeRows) {
  const std::vector<std::pair<double, double>> psi = {{0, 0},         {1, 1},     {1.7, 1.7},
                                                      {-2, -1.7},     {3.4, 1.7}, {8.5, 0},
                                                      {-5.95, -0.85}, {9, 0},     {-9, 0}};
  for (auto [x, want] : psi) EXPECT_NEAR(qimg::HampelPsi(x), want, 1e-12) << x;
  EXPECT_EQ(qimg::HampelPsiDerivative(0), 1);
  EXPECT_EQ(qimg::HampelPsiDerivative(2), 0);
  EXPECT_EQ(qimg::HampelPsiDerivative(5), -0.33333333333333337);
  EXPECT_EQ(qimg::HampelPsiDerivative(9), 0);
}

TEST(Hampel, RobustMean) {
  // A constant ring with one outlier: more than half equal gives scale 0.
  std::vector<double> v(20, 100.0);
  v[3] = 5000;
  double m, s;
  EXPECT_FALSE(qimg::HampelRobustMean(v.data(), 20, &m, &s));
  // Gaussian values with 10% gross outliers: the estimate stays with the bulk.
  std::mt19937 rng(11);
  std::normal_distribution<double> g(1000, 10);
  std::vector<double> w(400);
  for (double& x : w) x = g(rng);
  for (int i = 0; i < 40; i++) w[i] = 5000;
  double mean = 0;
  for (int i = 40; i < 400; i++) mean += w[i];
  mean /= 360;
  ASSERT_TRUE(qimg::HampelRobustMean(w.data(), 400, &m, &s));
  EXPECT_NEAR(m, mean, 1.5);
  EXPECT_NEAR(s, 10, 2);
}

TEST(PhotometryData, RolesAndComparisonFlux) {
  qimg::CPhotometryData pd;
  CStarTreeElem a, b, c;
  double fl[3] = {1000, 2000, 3000};
  CStarTreeElem* st[3] = {&a, &b, &c};
  for (int i = 0; i < 3; i++) {
    st[i]->Fluxes = new CFluxes;
    st[i]->Fluxes->ApertureFlux[2] = fl[i];
    st[i]->Fluxes->ApertureFluxDev[2] = fl[i] / 100;
  }
  pd.AssignSelectedStar(9120, &a);
  pd.AssignSelectedStar(9131, &b);
  double flux = 7, dev = 7;
  pd.GetCmpFlux(3, &flux, &dev);
  EXPECT_EQ(flux, -1);
  EXPECT_EQ(dev, 7);
  pd.AssignSelectedStar(9122, &c);
  pd.AssignSelectedStar(9130, &a);  // same slot as 9120: the count stays
  EXPECT_EQ(pd.ComparisonCount, 3u);
  // A new record's aperture index is -1: no result, nothing read before the array.
  pd.GetCmpFlux(3, &flux, &dev);
  EXPECT_EQ(flux, -1);
  pd.CmpAperture = 2;
  pd.GetCmpFlux(3, &flux, &dev);
  EXPECT_EQ(flux, 2000);
  EXPECT_DOUBLE_EQ(dev, std::sqrt(10.0 * 10 + 20 * 20 + 30 * 30) / 3);  // the mean's error
  c.Fluxes->ApertureFlux[2] = -1;
  pd.GetCmpFlux(3, &flux, &dev);
  EXPECT_EQ(flux, -1);
  c.Done();
  pd.GetCmpFlux(3, &flux, &dev);  // only two with records
  EXPECT_EQ(flux, -1);
  EXPECT_TRUE(pd.IsSelectedCmp(&b));
  EXPECT_TRUE(pd.IsSelectedStar(&c));
  EXPECT_TRUE(pd.ExistsSelectedStarFluxes());
  pd.AssignSelectedStar(9121, nullptr);
  pd.AssignSelectedStar(9122, nullptr);
  EXPECT_EQ(pd.ComparisonCount, 1u);
  pd.GetCmpFlux(1, &flux, &dev);
  EXPECT_EQ(flux, 1000);
  EXPECT_EQ(dev, 10);
  pd.PhotometryData();
  EXPECT_FALSE(pd.ExistsSelectedStar());
  EXPECT_EQ(pd.CmpAperture, -1);
  a.Done();
  b.Done();
}

// The ten apertures follow the edge-weight rules exactly (numpy reference),
// and agree with photutils' exact-overlap sums with a sigma-clipped median
// annulus within the known bias of those rules: at most 1.5% of the star's
// flux for apertures of three sigma and more (the fixture measures 1.04%).
TEST(Photometry, AgreesWithReferences) {
  TStarFrame f{kFixFrame, kFixW, kFixH, 2, 65535};
  for (bool robust : {false, true}) {
    SCOPED_TRACE(robust);
    CStarTree tree;
    std::vector<CStarTreeElem*> stars;
    for (const FixStar& s : kFixStars) stars.push_back(AddStarAt(tree, s.x, s.y));
    auto mask = Mask(kFixW, kFixH);
    qimg::MeasurePhotometry(f, tree, mask.data(), FixtureSettings(robust));
    for (size_t i = 0; i < stars.size(); i++) {
      const FixStar& ref = kFixStars[i];
      const CFluxes* fl = stars[i]->Fluxes;
      ASSERT_NE(fl, nullptr);
      if (!robust) {
        EXPECT_NEAR(fl->Background, ref.bg, 1e-9 * ref.bg);
        EXPECT_NEAR(fl->BackgroundDev, ref.bgdev, 1e-9 * ref.bgdev);
        for (int k = 0; k < 10; k++) EXPECT_NEAR(fl->ApertureFlux[k], ref.part[k], 1e-6 * ref.flux);
      } else {
        EXPECT_NEAR(fl->Background, ref.pbg, 3 * ref.bgdev / std::sqrt(300.0));
      }
      for (int k = 0; k < 10; k++) {
        if (kFixRadii[k] >= 3 * ref.sigma) {
          EXPECT_NEAR(fl->ApertureFlux[k], ref.phot[k], 0.015 * ref.flux) << k;
        }
      }
      EXPECT_EQ(fl->AutoFlux, -1);  // a record made by this run
      EXPECT_NEAR(stars[i]->FWHMX, 2.355 * std::sqrt(ref.sigma * ref.sigma + 1.0 / 12),
                  0.15 * ref.sigma);
      EXPECT_NEAR(stars[i]->FWHMY, 2.355 * std::sqrt(ref.sigma * ref.sigma + 1.0 / 12),
                  0.15 * ref.sigma);
    }
    tree.DisposeTree();
  }
}

TEST(Photometry, SaturationEdgesAndEmptyRings) {
  Frame16 f(80, 80, 1000);
  f.AddStar(40, 40, 1.5, 20000);
  f.at(43, 40) = 65535;  // inside aperture 3 (radius 3) and all larger ones
  qimg::TPhotometrySettings s = {};
  s.InnerRadius = 8;
  s.OuterRadius = 12;
  for (int k = 0; k < 10; k++) s.ApertureRadius[k] = 1 + k;
  s.Aperture = 3;
  s.FrameKeepOutBorder = 0;
  CStarTree tree;
  CStarTreeElem* star = AddStarAt(tree, 40, 40);
  CStarTreeElem* edge = AddStarAt(tree, 5, 60);       // within the margin of the larger apertures
  CStarTreeElem* outside = AddStarAt(tree, -30, 40);  // box and ring wholly off the frame
  auto mask = Mask(80, 80);
  qimg::MeasurePhotometry(f.frame(), tree, mask.data(), s);
  for (int k = 0; k < 10; k++) {
    if (k < 2)
      EXPECT_GT(star->Fluxes->ApertureFlux[k], 0) << k;
    else
      EXPECT_EQ(star->Fluxes->ApertureFlux[k], -1) << k;
  }
  // Margin of aperture k is trunc(r + 0.5): x = 5 allows radii up to 4.
  for (int k = 0; k < 10; k++) EXPECT_EQ(edge->Fluxes->ApertureFlux[k] == -1, k >= 5) << k;
  EXPECT_EQ(outside->Fluxes->Background, -1);
  EXPECT_EQ(outside->FWHMX, -1.0);  // untouched by a star without result
  tree.DisposeTree();
}

// Detection through numwork on a field with known stars: all found, centres
// close to the truth; refinement then gives radii, centres and a disc mask.
// The apertures in any order, and with a radius below half a pixel among
// them (each pixel then tries every aperture), give every radius the same
// flux: an off-centre star, one with a saturated pixel inside the larger
// apertures, one within the margin of the larger ones.
TEST(Photometry, ApertureOrderAndSmallRadiiGiveTheSameFluxes) {
  Frame16 f(90, 90, 1000);
  f.AddStar(30.3, 30.6, 1.5, 20000);
  f.AddStar(60.2, 55.7, 1.8, 30000);
  f.at(65, 56) = 65535;
  f.AddStar(5.4, 70.1, 1.2, 15000);
  const double radii[3][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                               {7, 2, 10, 5, 1, 9, 3, 8, 4, 6},
                               {7, 2, 10, 5, 1, 0.3, 3, 8, 4, 6}};
  std::map<double, double> flux[3][3];
  for (int set = 0; set < 3; set++) {
    qimg::TPhotometrySettings s = {};
    s.InnerRadius = 11;
    s.OuterRadius = 15;
    for (int k = 0; k < 10; k++) s.ApertureRadius[k] = radii[set][k];
    s.Aperture = 3;
    CStarTree tree;
    CStarTreeElem* stars[3] = {AddStarAt(tree, 30.3, 30.6), AddStarAt(tree, 60.2, 55.7),
                               AddStarAt(tree, 5.4, 70.1)};
    auto mask = Mask(90, 90);
    qimg::MeasurePhotometry(f.frame(), tree, mask.data(), s);
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 10; k++) flux[set][i][radii[set][k]] = stars[i]->Fluxes->ApertureFlux[k];
    tree.DisposeTree();
  }
  for (int i = 0; i < 3; i++)
    for (double r = 1; r <= 10; r++) {
      const double want = flux[0][i][r];
      for (int set = 1; set < 3; set++) {
        if (set == 2 && r == 9) continue;
        EXPECT_NEAR(flux[set][i][r], want, 1e-9 * std::fabs(want)) << i << " r " << r << " set " << set;
      }
    }
  EXPECT_GT(flux[0][0][10], 0);
  EXPECT_GT(flux[0][1][4], 0);
  EXPECT_EQ(flux[0][1][5], -1);  // the saturated pixel lies 4.8 from the centre
  EXPECT_GT(flux[0][2][5], 0);
  EXPECT_EQ(flux[0][2][6], -1);  // margin trunc(r + 0.5) beyond x = 5
}

TEST(Detection, FindsKnownStarsAndRefines) {
  Frame16 f(200, 160, 0);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 8);
  for (auto& v : f.px) v = static_cast<uint16_t>(1000 + noise(rng));
  std::uniform_real_distribution<double> ux(15, 185), uy(15, 145), uf(8000, 60000);
  std::vector<std::array<double, 2>> truth;
  while (truth.size() < 25) {
    const double x = ux(rng), y = uy(rng);
    bool clear = true;
    for (auto& t : truth)
      if (std::hypot(t[0] - x, t[1] - y) < 14) clear = false;
    if (!clear) continue;
    truth.push_back({x, y});
    f.AddStar(x, y, 1.6, uf(rng));
  }
  for (bool parallel : {true, false}) {
    CStarTree tree;
    auto mask = Mask(f.w, f.h);
    qimg::DetectStars(f.frame(), tree, mask.data(), 6, 3, 2, 0, parallel);
    int found = 0;
    double worst = 0;
    for (auto& t : truth) {
      CStarTreeElem* s = nullptr;
      if (tree.SearchXY(static_cast<int>(std::lround(t[0])), static_cast<int>(std::lround(t[1])), 3,
                        &s)) {
        found++;
        worst = std::max(worst, std::hypot(s->X - t[0], s->Y - t[1]));
      }
    }
    EXPECT_EQ(found, 25);
    EXPECT_EQ(tree.count, 25u);
    EXPECT_LT(worst, 0.25);
    if (!parallel) {
      qimg::TRefineSettings rs{5, 9, 3, 2};
      qimg::RefineStarBitMask(f.frame(), tree, mask.data(), rs);
      vtree::CAVLTreeElem2* e = nullptr;
      for (bool ok = tree.GetFirst1(&e); ok; ok = tree.GetNextElem1(e, &e)) {
        auto* s = static_cast<CStarTreeElem*>(e);
        ASSERT_NE(s->Fluxes, nullptr);
        EXPECT_GE(s->Fluxes->AutoRadius, 2);
        EXPECT_EQ(s->Fluxes->MaskRadius, s->Fluxes->AutoRadius);
        EXPECT_NEAR(s->Fluxes->CentreX, s->X, 0.5);
        EXPECT_TRUE(qimg::TestMaskBit(mask.data(), f.w, s->KeyX, s->KeyY));
      }
    }
    tree.DisposeTree();
  }
}

// Touching discs are shrunk until they just touch, but only for neighbours
// within the image's largest walked radius; a disc that would leave the frame
// is not drawn and the star gets no refined centre.
TEST(Refinement, RadiiShrinkAndEdges) {
  Frame16 f(60, 60, 100);
  f.at(15, 30) = 1000;  // A and B: single bright pixels 4 apart, walked radius 1
  f.at(19, 30) = 1000;
  for (int d = -4; d <= 4; d++) {  // C: a cross walked out to radius 5
    f.at(45 + d, 30) = 1000;
    f.at(45, 30 + d) = 1000;
  }
  f.at(2, 50) = 1000;  // D: near the left edge
  CStarTree tree;
  CStarTreeElem* a = AddStarAt(tree, 15, 30);
  CStarTreeElem* b = AddStarAt(tree, 19, 30);
  CStarTreeElem* c = AddStarAt(tree, 45, 30);
  CStarTreeElem* d = AddStarAt(tree, 2, 50);
  auto mask = Mask(60, 60);
  qimg::TRefineSettings rs{6, 9, 2, 3};
  qimg::RefineStarBitMask(f.frame(), tree, mask.data(), rs);
  EXPECT_EQ(c->Fluxes->AutoRadius, 5);
  // Both raised to the minimal 3, then shrunk by 4 / 6 to touch.
  EXPECT_DOUBLE_EQ(a->Fluxes->AutoRadius, 2);
  EXPECT_DOUBLE_EQ(b->Fluxes->AutoRadius, 2);
  EXPECT_DOUBLE_EQ(a->Fluxes->CentreX, 15);
  EXPECT_DOUBLE_EQ(a->Fluxes->CentreY, 30);
  EXPECT_EQ(a->Fluxes->MaskRadius, 2);
  EXPECT_TRUE(qimg::TestMaskBit(mask.data(), 60, 17, 30));
  EXPECT_FALSE(qimg::TestMaskBit(mask.data(), 60, 15, 33));
  EXPECT_EQ(d->Fluxes->AutoRadius, 3);
  EXPECT_EQ(d->Fluxes->CentreX, -1);
  EXPECT_FALSE(qimg::TestMaskBit(mask.data(), 60, 2, 50));

  // Without a star that walks far, the searched square is too small to see
  // the neighbour 4 pixels away: no shrinking.
  CStarTree pair;
  AddStarAt(pair, 15, 30);
  AddStarAt(pair, 19, 30);
  Frame16 g(60, 60, 100);
  g.at(15, 30) = g.at(19, 30) = 1000;
  auto mask2 = Mask(60, 60);
  qimg::RefineStarBitMask(g.frame(), pair, mask2.data(), rs);
  EXPECT_EQ(pair.AtCell(15, 30)->Fluxes->AutoRadius, 3);
  tree.DisposeTree();
  pair.DisposeTree();
}
