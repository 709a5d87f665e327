// The light-curve table and its statistics: the differentials of the role
// stars held against numpy on a measured series in both modes, the images
// that drop out, the network index, and the axis ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lightcurve_test.h"
#include "numwork/nnet.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"

namespace {

using qpmtool::TLightCurvePoint;

TEST(LightCurveValues, DifferentialsInMagnitudesAndRatiosWithTheMissingMark) {
  struct TCase {
    double fa, sa, fb, sb;
    bool flux;
    double value, error;
  };
  const double k = 2.5 / std::log(10.0);
  const TCase cases[] = {
      {1000, 10, 10000, 100, false, 2.5, k * std::sqrt(0.0002)},  // about 0.01535
      {1000, 10, 10000, 100, true, 0.1, 0.002},
      {10000, 100, 1000, 10, false, -2.5, k * std::sqrt(0.0002)},
      {0, 10, 10000, 100, false, 100, 100},
      {1000, 10, -1, 0, true, 100, 100},
      {-1, 0, -1, 0, false, 100, 100},
  };
  for (const TCase& c : cases) {
    double v = 0, e = 0;
    qpmtool::Differential(c.fa, c.sa, c.fb, c.sb, c.flux, &v, &e);
    EXPECT_NEAR(v, c.value, 1e-12) << c.fa << " / " << c.fb << (c.flux ? " flux" : " mag");
    EXPECT_NEAR(e, c.error, 1e-12) << c.fa << " / " << c.fb;
  }
  EXPECT_NEAR(k * std::sqrt(0.0002), 0.01535, 5e-6);
  // A ratio of 100 or more is written as it is and counts as missing.
  double v = 0, e = 0;
  qpmtool::Differential(2e6, 10, 1e4, 10, true, &v, &e);
  EXPECT_EQ(v, 200.0);
  EXPECT_FALSE(qpmtool::IsValid(v));
  EXPECT_FALSE(qpmtool::IsValid(100.0));
  EXPECT_TRUE(qpmtool::IsValid(99.999));
}

TEST(LightCurveValues, TickStepsAreTwoFiveOrTenTimesAPowerOfTen) {
  struct TCase {
    double range;
    int32_t extent, spacing;
    double step;
  };
  const TCase cases[] = {
      {0.1, 400, 80, 0.02},   // five ticks of 0.02 d on 400 px
      {2460000.61 - 2460000.51, 400, 80, 0.02},  // the same from Julian dates
      {0.05, 400, 80, 0.02},  // raw 0.01: the factors are 2, 5 and 10 only
      {0.15, 400, 80, 0.05},  // raw 0.03
      {0.4, 400, 80, 0.1},    // raw 0.08
      {3.0, 30, 80, 5.0},     // an extent below the spacing gives one step
      {0.0, 400, 80, 0.0},
  };
  for (const TCase& c : cases)
    EXPECT_NEAR(qpmtool::TickStep(c.range, c.extent, c.spacing), c.step, c.step * 1e-12) << c.range;
}

// A pane on its own: points placed by hand, the plot rectangle set.
class LoosePane : public ::testing::Test {
 protected:
  qpmtool::CLightCurvePane pane;
  int32_t dpi[2] = {};
  // The geometry of the examples is at 96 dpi.
  void SetUp() override {
    dpi[0] = vcore::ScreenHDPI;
    dpi[1] = vcore::ScreenVDPI;
    vcore::ScreenHDPI = vcore::ScreenVDPI = 96;
  }
  void TearDown() override {
    pane.Clear();
    vcore::ScreenHDPI = dpi[0];
    vcore::ScreenVDPI = dpi[1];
  }
  void Points(uint32_t n, double t0, double span) {
    pane.Reset(2);
    for (uint32_t i = 0; i < n; ++i) {
      TLightCurvePoint p{};
      p.Time = t0 + (n > 1 ? span * i / (n - 1) : 0);
      p.VarCmp = 0.5 + 0.1 * std::sin(double(i));
      p.VarCmpError = 0.01;
      p.VarChk = p.CmpChk = p.VarChkError = p.CmpChkError = 100;
      p.AirMass = 1.2 + 0.01 * i;
      p.FWHMX = p.FWHMY = -1;
      pane.AddPoint(p);
    }
    pane.Plot.Init(60, 16, 400, 200);
  }
};

// A flat curve (every value alike, no errors) has no scale to draw, but the
// legend's figures are its own, not those of the curve before.
TEST_F(LoosePane, AFlatCurveStillGetsItsStatistics) {
  Points(6, 2460000.51, 0.1);
  pane.Layout();
  ASSERT_LT(pane.Statistics[0].Minimum, pane.Statistics[0].Maximum);
  pane.Reset(3);
  for (uint32_t i = 0; i < 3; ++i) {
    TLightCurvePoint p{};
    p.Time = 2460000.6 + 0.01 * i;
    p.VarCmp = 0.75;
    p.VarChk = p.CmpChk = p.VarChkError = p.CmpChkError = 100;
    p.AirMass = 1.3;
    p.FWHMX = p.FWHMY = -1;
    pane.AddPoint(p);
  }
  pane.Layout();
  EXPECT_EQ(pane.Statistics[0].Minimum, 0.75);
  EXPECT_EQ(pane.Statistics[0].Maximum, 0.75);
  EXPECT_EQ(pane.Statistics[0].Mean, 0.75);
  EXPECT_EQ(pane.Statistics[0].MeanError, 0.0);
}

TEST_F(LoosePane, TimeTicksFollowTheStepAndTheTableGrowsByTen) {
  Points(12, 2460000.51, 0.1);
  EXPECT_EQ(pane.Count, 12u);
  EXPECT_EQ(pane.Capacity, 12u);  // 2, then 12 after one growth of ten
  pane.Layout();
  ASSERT_EQ(pane.XTickCount, 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(pane.XTickValue[i], 2460000.52 + 0.02 * i, 1e-6) << i;
  // First and last point at the data inset from the plot's edges.
  EXPECT_EQ(pane.Positions[0].X, 66);
  EXPECT_EQ(pane.Positions[11].X, 60 + 400 - 6);
  // Magnitudes: the smallest value highest.
  uint32_t lo = 0, hi = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    if (pane.Points[i].VarCmp < pane.Points[lo].VarCmp) lo = i;
    if (pane.Points[i].VarCmp > pane.Points[hi].VarCmp) hi = i;
  }
  EXPECT_LT(pane.Positions[lo].VarCmpY, pane.Positions[hi].VarCmpY);
  EXPECT_GT(pane.ValueTickValue[0], pane.ValueTickValue[pane.ValueTickCount - 1]);
  // Hidden curves are not placed.
  EXPECT_EQ(pane.Positions[3].VarChkY, -1);
}

TEST_F(LoosePane, OnePointHasNoTicksAndOneTimeHasOneTickInTheMiddle) {
  Points(5, 2460000.5, 0.1);
  pane.Layout();
  EXPECT_GT(pane.XTickCount, 0u);
  Points(1, 2460000.5, 0);
  pane.Layout();
  EXPECT_EQ(pane.XTickCount + pane.ValueTickCount + pane.FWHMTickCount, 0u);
  Points(4, 2460000.5, 0);
  pane.Layout();
  ASSERT_EQ(pane.XTickCount, 1u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pane.Positions[i].X, 60 + 200) << i;
}

// The role stars' raw fluxes of every listed image, for the reference.
std::string RawRoles(qpmtool::CPhotometryListBox* list) {
  std::string in;
  auto flux = [](const qcat::CStarTreeElem* s, int32_t a, double* f, double* d) {
    *f = -1;
    *d = 0;
    if (s && s->Fluxes) {
      *f = s->Fluxes->Flux(a);
      *d = s->Fluxes->FluxDev(a);
    }
  };
  for (uint32_t row = 1; row <= list->GetCount(); ++row) {
    qpmtool::CPhotometryListElem* e = list->Elem(row);
    const qimg::CPhotometryData* ph = e->Pixels->Photometry;
    if (!e->Use || !ph) continue;
    double v[8];
    flux(ph->Variable, ph->VarAperture, &v[0], &v[1]);
    flux(ph->Comparison[0], ph->CmpAperture, &v[2], &v[3]);
    flux(ph->Comparison[1], ph->CmpAperture, &v[4], &v[5]);
    flux(ph->Check, ph->ChkAperture, &v[6], &v[7]);
    char line[512];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n",
                  e->MidTime, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], e->Pixels->Airmass,
                  ph->Variable ? ph->Variable->FWHMX : -1, ph->Variable ? ph->Variable->FWHMY : -1);
    in += line;
  }
  return in;
}

std::vector<std::vector<double>> Reference(const std::string& mode, const std::string& raw) {
  testsupport::CTempFolder tmp{"tavo_lcref"};
  const std::string in = tmp.Path() + "/in.txt";
  FILE* f = std::fopen(in.c_str(), "w");
  std::fputs((mode + "\n" + raw).c_str(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                          "/data/lightcurve_reference.py < " + in;
  FILE* out = popen(cmd.c_str(), "r");
  std::vector<std::vector<double>> rows;
  char line[2048];
  while (out && std::fgets(line, sizeof line, out)) {
    std::vector<double> r;
    char* p = line;
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      r.push_back(v);
      p = end;
    }
    rows.push_back(r);
  }
  EXPECT_EQ(out ? pclose(out) : -1, 0) << "the reference needs /usr/bin/python3 with numpy";
  return rows;
}

void ExpectClose(double ours, double ref, const char* what, uint32_t i) {
  EXPECT_NEAR(ours, ref, 1e-12 * std::max(1.0, std::fabs(ref))) << what << " of point " << i;
}

class LightCurveTable : public phototest::LightCurveSeries {};

TEST_F(LightCurveTable, EqualsNumpyInBothModesAndDropsIncompleteImages) {
  Measure(12);
  qpmtool::CLightCurvePane* lc = Curve();
  // Every curve and both widths shown, as the user presses them.
  for (uint32_t c : {qpmtool::cmShowVarChk, qpmtool::cmShowCmpChk, qpmtool::cmShowFWHMX, qpmtool::cmShowFWHMY})
    ASSERT_TRUE(w->Pane->CurveTools->PressCommand(c)) << c;
  vtest::PumpUntilIdle();
  auto check = [&](const char* mode) {
    const auto ref = Reference(mode, RawRoles(list));
    ASSERT_EQ(ref.size(), size_t(lc->Count) + 4) << mode;
    static const char* const names[16] = {"time", "var flux", "var dev", "cmp flux", "cmp dev", "chk flux",
                                          "chk dev", "var-cmp", "var-cmp error", "var-chk", "var-chk error",
                                          "cmp-chk", "cmp-chk error", "air mass", "fwhm x", "fwhm y"};
    for (uint32_t i = 0; i < lc->Count; ++i) {
      const double* ours = &lc->Points[i].Time;
      ASSERT_EQ(ref[i].size(), 16u);
      for (int k = 0; k < 16; ++k) ExpectClose(ours[k], ref[i][k], names[k], i);
    }
    for (uint32_t c = 0; c < 3; ++c) {
      const std::vector<double>& r = ref[lc->Count + c];
      ExpectClose(lc->Statistics[c].Minimum, r[0], "minimum", c);
      ExpectClose(lc->Statistics[c].Maximum, r[1], "maximum", c);
      ExpectClose(lc->Statistics[c].Mean, r[2], "mean", c);
      ExpectClose(lc->Statistics[c].MeanError, r[3], "mean error", c);
    }
    const std::vector<double>& f = ref[lc->Count + 3];
    ExpectClose(lc->FWHMMinimum, f[0], "fwhm minimum", 0);
    ExpectClose(lc->FWHMMaximum, f[1], "fwhm maximum", 0);
    ExpectClose(lc->FWHMMean, f[2], "fwhm mean", 0);
  };
  ASSERT_EQ(lc->Count, 12u);
  check("mag");
  ASSERT_TRUE(w->Pane->CurveTools->PressCommand(qpmtool::cmUseFlux));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->settings.Photometry.UseFlux);
  check("flux");

  // Image 4 lost CMP1, image 6 is switched off: 4 keeps var-chk only.
  qimg::CPixels* p4 = list->Elem(4)->Pixels;
  p4->Photometry->AssignSelectedStar(qimg::snComparisonCleared + 1, nullptr);
  list->Elem(6)->Use = 0;
  list->UpdateLightCurve();
  ASSERT_EQ(lc->Count, 11u);
  EXPECT_EQ(list->Elem(6)->PointFlag, 0);
  EXPECT_EQ(list->Elem(4)->PointFlag, 1);
  const TLightCurvePoint& q = lc->Points[3];
  EXPECT_EQ(q.Time, list->Elem(4)->MidTime);
  EXPECT_EQ(q.CmpFlux, -1.0);
  EXPECT_EQ(q.VarCmp, 100.0);
  EXPECT_EQ(q.VarCmpError, 100.0);
  EXPECT_EQ(q.CmpChk, 100.0);
  EXPECT_TRUE(qpmtool::IsValid(q.VarChk));
  check("flux");

  // The network index: none without a network, none from a network of other
  // sizes (it cannot be evaluated), the output of a 512-256-1 network.
  EXPECT_EQ(lc->NetIndex, qpmtool::kNoIndex);
  w->Pane->Network = new nnet::CNetwork;
  int other[3] = {64, 8, 1};
  w->Pane->Network->Init(3, other);
  list->UpdateLightCurve();
  EXPECT_EQ(lc->NetIndex, qpmtool::kNoIndex);
  int sizes[3] = {512, 256, 1};
  w->Pane->Network->SetSeed(7);
  w->Pane->Network->Init(3, sizes);
  list->UpdateLightCurve();
  EXPECT_GE(lc->NetIndex, 0.0f);
  EXPECT_LE(lc->NetIndex, 1.0f);
  // Nine points are too few.
  for (uint32_t row : {7u, 8u}) list->Elem(row)->Use = 0;
  list->UpdateLightCurve();
  EXPECT_EQ(lc->Count, 9u);
  EXPECT_EQ(lc->NetIndex, qpmtool::kNoIndex);

  // Discarding the photometry empties the curve.
  w->DiscardPhotometry(TRUE);
  EXPECT_EQ(lc->Count, 0u);
  EXPECT_EQ(lc->Points, nullptr);
  EXPECT_EQ(list->Elem(1)->PointFlag, 0);
}

}  // namespace
