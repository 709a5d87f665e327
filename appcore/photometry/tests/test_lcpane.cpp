// The light-curve pane as the user drives it: a click shows that image and
// gives the list the focus, a Shift click switches the image off, a band
// selects the images under it, and every button of the light-curve tool box.
#include <gtest/gtest.h>

#include <string>

#include "lightcurve_test.h"
#include "photometry/lightcurve.h"

namespace {

class LightCurvePaneTest : public phototest::LightCurveSeries {
 protected:
  void Capture(const char* name) {
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::LayoutReport(w), "") << name;
    EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/" + name + ".png").c_str()));
  }
  void Click(uint32_t point, uint32_t modifiers = 0) {
    const qpmtool::TLightCurvePos& q = Curve()->Positions[point];
    if (modifiers)
      vtest::ClickWith(Curve(), q.X, q.VarCmpY, modifiers);
    else
      vtest::Click(Curve(), q.X, q.VarCmpY);
    vtest::PumpUntilIdle();
  }
  void Tool(uint32_t command) {
    ASSERT_TRUE(w->Pane->CurveTools->PressCommand(command)) << command;
    vtest::PumpUntilIdle();
  }
};

TEST_F(LightCurvePaneTest, PointsAndBandsReachTheListAndTheToolsChangeTheDrawing) {
  Measure(12);
  qpmtool::CLightCurvePane* lc = Curve();
  ASSERT_EQ(lc->Count, 12u);
  Capture("lightcurve_mag_legend");

  // A click on point 5 shows image 6 and hands the list the keys.
  Click(5);
  EXPECT_EQ(lc->Selected, 5);
  EXPECT_EQ(w->Pane->ImageView->Pixels, list->Elem(6)->Pixels);
  EXPECT_EQ(w->Pane->selected, list);
  EXPECT_EQ(list->CurrentPointIndex(), 5);
  Capture("lightcurve_selected_point");

  // A press left of the plot clears the selection, and the guides go with it.
  {
    const qpmtool::TLightCurvePos& q = lc->Positions[5];
    const vcom::TPoint o = vtest::ViewOrigin(lc);
    // The guide's grey dots in the point's column, below the point.
    auto grey = [&]() {
      uint32_t n = 0;
      for (int32_t y = q.VarCmpY + 8; y < lc->Plot.top + lc->Plot.height - 6; ++y)
        n += (vtest::PixelAt(w, o.x + q.X, o.y + y) & 0xFFFFFF) == 0xBFBFBF;
      return n;
    };
    const uint32_t before = grey();
    ASSERT_GT(before, 2u) << "the selected point's guide is drawn";
    vtest::Click(lc, lc->Plot.left / 2, lc->Plot.top + 4);
    vtest::PumpUntilIdle();
    EXPECT_EQ(lc->Selected, -1);
    EXPECT_EQ(grey(), 0u) << "the cross-hair is painted away";
    Click(5);
  }
  // Shift+click switches that point's image off; its point goes.
  Click(2, vcore::kShift);
  EXPECT_FALSE(list->Elem(3)->Use);
  EXPECT_EQ(lc->Count, 11u);
  w->Pane->Send(vcore::evCommand, qpmtool::cmUseAll, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(list->Elem(3)->Use);
  ASSERT_EQ(lc->Count, 12u);

  // A band over the first six points selects their rows and only those.
  const int32_t right = (lc->Positions[5].X + lc->Positions[6].X) / 2;
  vtest::Drag(lc, lc->Plot.left + 1, lc->Plot.top + 1, right, lc->Plot.top + lc->Plot.height - 1);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(lc->BandShown);
  for (uint32_t row = 1; row <= 12; ++row) EXPECT_EQ(list->GetSelectionStatus(row), row <= 6) << row;
  Capture("lightcurve_band");
  // A press outside the plot clears the point and the band, and says nothing.
  qimg::CPixels* shown = w->Pane->ImageView->Pixels;
  vtest::Click(lc, 2, 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(lc->Selected, -1);
  EXPECT_FALSE(lc->BandShown);
  EXPECT_EQ(w->Pane->ImageView->Pixels, shown);

  // Every button of the tool box, each with what it changes.
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  struct TToggle {
    uint32_t command;
    uint8_t* flag;     // the setting it keeps, or null
    uint32_t curve;    // the pane's show flag, or scCount
  };
  const TToggle toggles[] = {
      {qpmtool::cmShowVarChk, nullptr, qpmtool::scVarChk},     {qpmtool::cmShowCmpChk, nullptr, qpmtool::scCmpChk},
      {qpmtool::cmShowAirMass, &s.ShowAirMass, qpmtool::scAirMass}, {qpmtool::cmShowFWHMX, &s.ShowFWHMX, qpmtool::scFWHMX},
      {qpmtool::cmShowFWHMY, &s.ShowFWHMY, qpmtool::scFWHMY},  {qpmtool::cmShowDeviation, &s.ShowDeviation, qpmtool::scCount},
      {qpmtool::cmShowLegend, &s.ShowLegend, qpmtool::scCount}, {qpmtool::cmUseFlux, &s.UseFlux, qpmtool::scCount},
      {qpmtool::cmShowVarCmp, nullptr, qpmtool::scVarCmp},
  };
  for (const TToggle& t : toggles) {
    const uint8_t was = t.flag ? *t.flag : lc->Show[t.curve];
    Tool(t.command);
    if (t.flag) {
      EXPECT_EQ(*t.flag, !was) << t.command;
    }
    if (t.curve != qpmtool::scCount) {
      EXPECT_EQ(lc->Show[t.curve], !was) << t.command;
    }
    Tool(t.command);
    if (t.flag) {
      EXPECT_EQ(*t.flag, was) << t.command;
    }
  }
  // The FWHM axis takes the margin; without the legend the right margin shrinks.
  const int32_t plainLeft = lc->Plot.left, plainWidth = lc->Plot.width;
  Tool(qpmtool::cmShowFWHMX);
  EXPECT_EQ(lc->Plot.left, 2 * plainLeft);
  Tool(qpmtool::cmShowFWHMY);
  if (!s.ShowAirMass) Tool(qpmtool::cmShowAirMass);
  EXPECT_GT(lc->FWHMMean, 0.0);
  EXPECT_GT(lc->FWHMTickCount, 0u);
  Capture("lightcurve_airmass_fwhm");
  Tool(qpmtool::cmShowLegend);
  EXPECT_FALSE(s.ShowLegend);
  EXPECT_GT(lc->Plot.width, plainWidth - plainLeft);
  Capture("lightcurve_no_legend");
  Tool(qpmtool::cmShowFWHMX);
  Tool(qpmtool::cmShowFWHMY);
  Tool(qpmtool::cmShowLegend);
  // Flux mode: the curve rebuilt as ratios, larger drawn higher.
  Tool(qpmtool::cmUseFlux);
  EXPECT_TRUE(s.UseFlux);
  EXPECT_NEAR(lc->Points[0].VarCmp, lc->Points[0].VarFlux / lc->Points[0].CmpFlux, 1e-12);
  uint32_t hi = 0;
  for (uint32_t i = 0; i < lc->Count; ++i)
    if (lc->Points[i].VarCmp > lc->Points[hi].VarCmp) hi = i;
  for (uint32_t i = 0; i < lc->Count; ++i) EXPECT_GE(lc->Positions[i].VarCmpY, lc->Positions[hi].VarCmpY);
  Capture("lightcurve_flux_legend");
  Tool(qpmtool::cmShowLegend);
  Capture("lightcurve_flux_no_legend");
}

}  // namespace
