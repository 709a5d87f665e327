// The light-curve pane as the user drives it: a click shows that image and
// gives the list the focus, a Shift click switches the image off, a band
// selects the images under it, and every button of the light-curve tool box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lightcurve_test.h"
#include "imagesets/splitview.h"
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

namespace {

// Opened maximised from the default 600 x 400 rectangle.
class MaximisedLightCurve : public phototest::LightCurveSeries {
 protected:
  void BeforeOpen() override { app->settings.Photometry.Window = {0, 1, 20, 20, 600, 400}; }
};

// The window opened maximised from its small default rectangle: the light
// curve takes its share of the height, and neither form of the legend inks
// the last point or the space beside it.
TEST_F(MaximisedLightCurve, TakesItsShareOfTheHeightAndTheLegendLeavesTheLastPointClear) {
  Measure(12);
  qpmtool::CLightCurvePane* lc = Curve();
  qpmtool::CPhotometryPane* pane = w->Pane;
  ASSERT_TRUE(w->IsMaximized());
  vtest::PumpUntilIdle();
  // The rows share the pane as they did in the small window.
  const int32_t S = qaddtool::SplitWidth, bottom = lc->rect.height + pane->CurveTools->rect.height;
  EXPECT_GE(lc->rect.height, 200) << "pane " << pane->rect.height;
  EXPECT_LE(std::abs(bottom - (pane->rect.height - S) / 2), 1) << "pane " << pane->rect.height;
  EXPECT_EQ(vtest::LayoutReport(w), "");
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  struct TCase {
    const char* name;
    uint8_t legend, flux;
  } const cases[] = {{"legend", 1, 0}, {"row", 0, 0}, {"flux_legend", 1, 1}, {"flux_row", 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (s.ShowLegend != c.legend) {
      ASSERT_TRUE(pane->CurveTools->PressCommand(qpmtool::cmShowLegend));
    }
    if (s.UseFlux != c.flux) {
      ASSERT_TRUE(pane->CurveTools->PressCommand(qpmtool::cmUseFlux));
    }
    vtest::PumpUntilIdle();
    ASSERT_EQ(s.ShowLegend, c.legend);
    EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/lightcurve_maximised_" + c.name + ".png").c_str()));
    ASSERT_EQ(lc->Count, 12u);
    const qpmtool::TLightCurvePos& q = lc->Positions[lc->Count - 1];
    const vcom::TPoint o = vtest::ViewOrigin(lc);
    EXPECT_EQ(vtest::PixelAt(w, o.x + q.X, o.y + q.VarCmpY) & 0xFFFFFF, s.ColorVar & 0xFFFFFF);
    // Text ink (black) around the point and to its right, above the x axis.
    const int32_t r = 3, axis = lc->Plot.top + lc->Plot.height;
    uint32_t ink = 0;
    for (int32_t y = q.VarCmpY - r - 4; y <= std::min(q.VarCmpY + r + 4, axis - 1); ++y)
      for (int32_t x = q.X - r - 4; x <= q.X + r + 8; ++x) ink += (vtest::PixelAt(w, o.x + x, o.y + y) & 0xFFFFFF) == 0;
    EXPECT_EQ(ink, 0u) << "at " << q.X << ", " << q.VarCmpY;
  }
}

}  // namespace
