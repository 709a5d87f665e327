#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "image/starmeasure.h"

using qcat::CStarTreeElem;
using qimg::CPixels;

namespace {

void FillField(CPixels& p, int stars, uint32_t seed) {
  auto* d = static_cast<uint16_t*>(p.Data);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 6);
  for (int i = 0; i < p.Width * p.Depth; i++) d[i] = static_cast<uint16_t>(900 + noise(rng));
  for (int s = 0; s < stars; s++) {
    const double cx = 20 + 30 * (s % 5) + 0.3, cy = 20 + 30 * (s / 5) + 0.6;
    for (int y = 0; y < p.Depth; y++)
      for (int x = 0; x < p.Width; x++) {
        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (r2 < 100) d[y * p.Width + x] += static_cast<uint16_t>(3000 * std::exp(-r2 / 4.5));
      }
  }
}

}  // namespace

TEST(PixelsStars, FindCopyAndEmpty) {
  CPixels a, b, c;
  a.Init(170, 140, 2);
  b.Init(170, 140, 2);
  c.Init(100, 100, 2);
  FillField(a, 20, 1);
  a.FindStars(6, 3, 2, false, true, false);
  ASSERT_EQ(a.Stars.count, 20u);
  ASSERT_NE(a.StarMask, nullptr);
  // A second detection without adding finds the same stars again.
  a.FindStars1C(6, 3, 2, true, true, false);
  EXPECT_EQ(a.Stars.count, 20u);
  // Adding with the kept mask reports none of them twice.
  a.FindStars1C(6, 3, 2, false, true, true);
  EXPECT_EQ(a.Stars.count, 20u);
  CStarTreeElem* s = nullptr;
  ASSERT_TRUE(a.Stars.SearchXY(20, 21, 2, &s));
  EXPECT_NEAR(s->X, 20.3, 0.2);
  EXPECT_NEAR(s->Y, 20.6, 0.2);

  b.CopyStarTree(&a);
  EXPECT_EQ(b.Stars.count, 20u);
  c.CopyStarTree(&a);  // another size: no stars
  EXPECT_EQ(c.Stars.count, 0u);

  a.ClearMatchedStars();
  a.EmptyStars(false);
  EXPECT_EQ(a.Stars.count, 0u);
  EXPECT_EQ(a.StarMask, nullptr);
  // New pixels drop the copied stars.
  b.ClearData(170, 140, 2);
  EXPECT_EQ(b.Stars.count, 0u);
}

TEST(PixelsStars, CentroidOnTheImage) {
  CPixels a;
  a.Init(170, 140, 2);
  FillField(a, 1, 2);
  unsigned char region[10609];
  double xc = 0, yc = 0, flux = 0;
  unsigned peak = 0;
  ASSERT_EQ(a.Centroid(20, 21, 51, 3, 2, &xc, &yc, &flux, &peak, sizeof region, region), 0);
  ASSERT_EQ(a.Centroid(20, 21, 10, 3, 2, &xc, &yc, &flux, &peak, sizeof region, region), 1);
  EXPECT_NEAR(xc, 20.3, 0.1);
  EXPECT_NEAR(yc, 20.6, 0.1);
}

// The image's photometry takes its radii, border and background rule from the
// workspace, refines the star mask first and measures every found star: the
// planted stars' total flux and width come back, and without a workspace
// nothing is measured.
TEST(PixelsStars, PhotometryOnTheImageUsesTheWorkspace) {
  static appcore::CTAVO* app = new appcore::CTAVO;
  // 3000 * exp(-r^2 / 4.5) holds 2 pi 2.25 3000 in all; sigma 1.5.
  const double total = 2 * M_PI * 2.25 * 3000, fwhm = 2.355 * 1.5;
  for (int robust : {0, 1}) {
    SCOPED_TRACE(robust);
    appcore::PTAVO = app;
    appcore::TPhotometrySettings& ps = app->settings.Photometry;
    ps.InnerRadius = 8;
    ps.OuterRadius = 12;
    for (int k = 0; k < 10; k++) ps.ApertureRadius[k] = 1 + k;
    ps.StarMaskIterations = 1;
    ps.FrameKeepOutBorder = 0;
    ps.RobustMean = robust;
    app->settings.Main.Aperture = 3;
    CPixels p;
    p.Init(170, 140, 2);
    FillField(p, 20, 7);
    p.FindStars(6, 3, 2, false, true, false);
    ASSERT_EQ(p.Stars.count, 20u);
    p.CalculatePhotometry();
    EXPECT_TRUE(p.PhotometryMeasured);
    EXPECT_TRUE(p.StarMaskRefined);
    ASSERT_NE(p.Photometry, nullptr);
    EXPECT_EQ(p.Photometry->InnerRadius, 8);
    EXPECT_EQ(p.Photometry->OuterRadius, 12);
    EXPECT_EQ(p.Photometry->ApertureRadius[9], 10);
    for (int s = 0; s < 20; s++) {
      CStarTreeElem* e = nullptr;
      ASSERT_TRUE(p.Stars.SearchXY(20 + 30 * (s % 5), 21 + 30 * (s / 5), 2, &e)) << s;
      ASSERT_NE(e->Fluxes, nullptr) << s;
      EXPECT_NEAR(e->Fluxes->Background, 900, 3) << s;
      // Apertures of 6 pixels and more hold the whole star.
      for (int k = 5; k < 10; k++) EXPECT_NEAR(e->Fluxes->ApertureFlux[k], total, 0.02 * total) << s << " " << k;
      EXPECT_LT(e->Fluxes->ApertureFlux[0], 0.5 * total) << s;
      EXPECT_NEAR(e->FWHMX, fwhm, 0.1 * fwhm) << s;
      EXPECT_NEAR(e->FWHMY, fwhm, 0.1 * fwhm) << s;
    }
    appcore::PTAVO = nullptr;
    CPixels q;
    q.Init(170, 140, 2);
    FillField(q, 20, 7);
    q.FindStars(6, 3, 2, false, true, false);
    q.CalculatePhotometry();
    EXPECT_FALSE(q.PhotometryMeasured);
    CStarTreeElem* e = nullptr;
    ASSERT_TRUE(q.Stars.SearchXY(20, 21, 2, &e));
    EXPECT_EQ(e->Fluxes, nullptr);
  }
}
