// The variability search on the measured series: the variable ranks first by
// RMS and VDI, the RMS index is numpy's standard deviation of the star's
// magnitudes, comparison stars stay out, and clicks, arrow keys and the tool
// box pick stars as the user would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lightcurve_test.h"
#include "image/imageview.h"
#include "field/field.h"
#include "photometry/lightcurve.h"

namespace {

class VariabilitySearch : public phototest::LightCurveSeries {
 protected:
  qpmtool::CFindVarPane* pane = nullptr;

  void Open() {
    Measure(12);
    SolvePlates();
    Press(qpmtool::cmShowVariability);
    pane = dynamic_cast<qpmtool::CFindVarPane*>(w->Pane->VarPane);
    ASSERT_NE(pane, nullptr);
  }
  void Tool(uint32_t command) {
    ASSERT_TRUE(static_cast<vtool::CToolBox*>(w->Pane->VarTools)->PressCommand(command)) << command;
    vtest::PumpUntilIdle();
  }
  const qpmtool::TVariabilityRecord* Top() const {
    const qpmtool::TVariabilityRecord* best = nullptr;
    for (uint32_t i = 0; i < pane->Count; ++i) {
      const qpmtool::TVariabilityRecord& r = pane->Records[i];
      if (r.Magnitude < 100 && (!best || r.Index > best->Index)) best = &r;
    }
    return best;
  }
  qpmtool::CRMSPointTreeElem* Neighbour(qpmtool::CRMSPointTreeElem* p, bool next) {
    vtree::CAVLTreeElem* n = nullptr;
    const BOOLEAN ok = next ? pane->Points.GetNextElem(p, &n) : pane->Points.GetPrevElem(p, &n);
    return ok ? static_cast<qpmtool::CRMSPointTreeElem*>(n) : nullptr;
  }
  qimg::CPhotometryData* Shown() const { return w->Pane->ImageView->Pixels->Photometry; }
};

TEST_F(VariabilitySearch, TheVariableRanksFirstAndItsRMSIsNumpysDeviation) {
  Open();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // The variable's magnitudes in every image, from its role star there.
  std::string in;
  for (uint32_t row = 1; row <= list->GetCount(); ++row) {
    const qimg::CPhotometryData* ph = list->Elem(row)->Pixels->Photometry;
    const int32_t a = ph->VarAperture;
    char line[128];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", ph->Variable->Fluxes->Flux(a),
                  ph->Comparison[0]->Fluxes->Flux(ph->CmpAperture), ph->Comparison[1]->Fluxes->Flux(ph->CmpAperture));
    in += line;
  }
  testsupport::CTempFolder tmp{"tavo_rms"};
  FILE* f = std::fopen((tmp.Path() + "/m.txt").c_str(), "w");
  std::fputs(in.c_str(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 -c \"import numpy as np,sys; d=np.loadtxt(sys.argv[1]); "
                          "m=-2.5*np.log10(d[:,0]/((d[:,1]+d[:,2])/2)); print('%.17g' % np.std(m))\" " +
                          tmp.Path() + "/m.txt";
  FILE* py = popen(cmd.c_str(), "r");
  double reference = -1;
  ASSERT_EQ(std::fscanf(py, "%lf", &reference), 1) << "the reference needs /usr/bin/python3 with numpy";
  pclose(py);

  for (uint32_t mode : {qpmtool::cmUseRMS, qpmtool::cmUseVDI}) {
    Tool(mode);
    EXPECT_EQ(app->settings.Photometry.VariabilityDetection, mode - qpmtool::cmUseRMS);
    ASSERT_GE(pane->VarIndex, 0);
    EXPECT_EQ(pane->Records[pane->VarIndex].Star, role[0]);
    EXPECT_EQ(Top(), &pane->Records[pane->VarIndex]) << "mode " << mode;
    EXPECT_NE(pane->VarPoint, nullptr);
    // The comparison stars are never points.
    for (uint32_t i = 0; i < pane->Count; ++i)
      if (pane->Records[i].Star == role[1] || pane->Records[i].Star == role[2]) {
        EXPECT_EQ(pane->Records[i].Point, nullptr);
      }
    if (mode == qpmtool::cmUseRMS) {
      EXPECT_NEAR(pane->Records[pane->VarIndex].Index, reference, 1e-9 * reference);
      vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/variability_rms.png").c_str());
    }
  }
  // The logarithmic scale, then the network index releases it.
  const double vdi = pane->Records[pane->VarIndex].Index;
  Tool(qpmtool::cmUseLogScale);
  EXPECT_TRUE(app->settings.Photometry.UseLogScale);
  EXPECT_NEAR(pane->Records[pane->VarIndex].Index, std::log10(vdi), 1e-12);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/variability_log.png").c_str()));
  Tool(qpmtool::cmUseNET);
  auto* box = static_cast<vtool::CToolBox*>(w->Pane->VarTools);
  EXPECT_FALSE(app->settings.Photometry.UseLogScale);
  EXPECT_FALSE(box->IsCommandChecked(qpmtool::cmUseLogScale));
  EXPECT_TRUE(box->IsCommandChecked(qpmtool::cmUseNET));
  EXPECT_FALSE(box->IsCommandChecked(qpmtool::cmUseVDI));
  // Without a network every index is 0: one value, no range, no points.
  EXPECT_EQ(pane->Records[pane->VarIndex].Index, 0.0);
  vtree::CAVLTreeElem* any = nullptr;
  EXPECT_FALSE(pane->Points.GetFirst(&any));
  Tool(qpmtool::cmUseVDI);
  // A new shown image closes the section and releases its button.
  list->SelectImage(2, FALSE);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->Pane->VarPane, nullptr);
  EXPECT_FALSE(w->ToolBar()->IsCommandChecked(qpmtool::cmShowVariability));
  EXPECT_EQ(app->settings.Photometry.VerticalSplitPosition1a, -1);
}

TEST_F(VariabilitySearch, ClicksAndKeysMakeTheChosenStarTheVariableOrTheCheck) {
  Open();
  Tool(qpmtool::cmUseRMS);
  Press(qpmtool::cmMarkVar);
  // A click on the second point of the ranking makes its star the VAR.
  qpmtool::CRMSPointTreeElem* first = nullptr;
  {
    vtree::CAVLTreeElem* e = nullptr;
    ASSERT_TRUE(pane->Points.GetFirst(&e));
    first = static_cast<qpmtool::CRMSPointTreeElem*>(e);
  }
  EXPECT_EQ(first, pane->VarPoint);
  qpmtool::CRMSPointTreeElem* second = Neighbour(first, true);
  ASSERT_NE(second, nullptr);
  qcat::CStarTreeElem* star = second->Record->Star;
  vtest::Click(pane, second->X, second->Y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Shown()->Variable, star);
  ASSERT_NE(pane->VarPoint, nullptr);
  EXPECT_EQ(pane->VarPoint->Record->Star, star);

  // Keys walk the ranking from the VAR point; Up at the top does nothing.
  struct TStep {
    uint32_t vk, modifiers;
    int direction;  // -1 up the ranking, 1 down
  };
  const TStep steps[] = {{0x28, 0, 1}, {0x26, 0, -1}, {0x26, vcore::kShift, -1}, {0x27, 0, 1}, {0x25, 0, -1}};
  for (const TStep& s : steps) {
    qpmtool::CRMSPointTreeElem* from = pane->VarPoint;
    ASSERT_NE(from, nullptr);
    qpmtool::CRMSPointTreeElem* expected = Neighbour(from, s.direction > 0);
    qcat::CStarTreeElem* before = Shown()->Variable;
    vtest::Key(pane, s.vk, s.modifiers);
    vtest::PumpUntilIdle();
    if (expected)
      EXPECT_EQ(Shown()->Variable, expected->Record->Star) << s.vk;
    else
      EXPECT_EQ(Shown()->Variable, before) << s.vk;
  }
  EXPECT_EQ(Shown()->Variable, first->Record->Star);
  vtest::Key(pane, 0x26);  // from the top: nothing above
  vtest::PumpUntilIdle();
  EXPECT_EQ(Shown()->Variable, first->Record->Star);
  // Page Down: the next point further left (brighter).
  {
    qpmtool::CRMSPointTreeElem* from = pane->VarPoint;
    qpmtool::CRMSPointTreeElem* t = Neighbour(from, true);
    while (t && !(t->X < from->X)) t = Neighbour(t, true);
    vtest::Key(pane, 0x22);
    vtest::PumpUntilIdle();
    EXPECT_EQ(Shown()->Variable, t ? t->Record->Star : first->Record->Star);
  }
  // The tool box's buttons give the same keys.
  {
    qpmtool::CRMSPointTreeElem* expected = Neighbour(pane->VarPoint, false);
    Tool(qpmtool::cmVarHigher);
    if (expected) {
      EXPECT_EQ(Shown()->Variable, expected->Record->Star);
    }
  }

  // CHK mode: the keys move the check star instead.
  Press(qpmtool::cmMarkChk);
  ASSERT_NE(pane->ChkPoint, nullptr);
  qpmtool::CRMSPointTreeElem* below = Neighbour(pane->ChkPoint, true);
  qcat::CStarTreeElem* var = Shown()->Variable;
  vtest::Key(pane, 0x28);
  vtest::PumpUntilIdle();
  if (below) {
    EXPECT_EQ(Shown()->Check, below->Record->Star);
  }
  EXPECT_EQ(Shown()->Variable, var);
  // In plain selection mode the keys do nothing.
  Press(qpmtool::cmMarkChk);
  qcat::CStarTreeElem* chk = Shown()->Check;
  vtest::Key(pane, 0x28);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Shown()->Check, chk);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

}  // namespace

// Stars named in the field description stand out in their role's colour;
// the first entry naming a star decides, and unnamed stars keep none.
TEST_F(VariabilitySearch, StarsNamedInTheFieldDescriptionTakeTheirRolesColour) {
  Open();
  const appcore::TPhotometrySettings& s = app->settings.Photometry;
  ASSERT_NE(role[0], nullptr);
  ASSERT_NE(role[3], nullptr);
  std::snprintf(role[0]->Name, sizeof role[0]->Name, "V1");
  std::snprintf(role[3]->Name, sizeof role[3]->Name, "K1");
  auto entry = [&](const char* var, const char* cmp, const char* chk) {
    auto* e = new qpmtool::CFieldDescriptionElem;
    std::snprintf(e->Var, sizeof e->Var, "%s", var);
    std::snprintf(e->Cmp[3], sizeof e->Cmp[3], "%s", cmp);
    std::snprintf(e->Chk, sizeof e->Chk, "%s", chk);
    w->Pane->FieldList.Append(e);
  };
  // K1 is a comparison star of the first entry and the check of the second.
  entry("V1", "K1", "");
  entry("V2", "", "K1");
  Tool(qpmtool::cmUseVDI);
  std::map<const qcat::CStarTreeElem*, uint32_t> colour;
  for (uint32_t i = 0; i < pane->Count; ++i) colour[pane->Records[i].Star] = pane->Records[i].Colour;
  EXPECT_EQ(colour[role[0]], s.ColorVar);
  EXPECT_EQ(colour[role[3]], s.ColorCmp) << "the first entry naming it decides";
  size_t plain = 0;
  for (const auto& c : colour) plain += c.second == 0xFFFFFFFFu;
  EXPECT_EQ(plain, colour.size() - 2);
  w->Pane->FieldList.DisposeList();
  Tool(qpmtool::cmUseRMS);
  for (uint32_t i = 0; i < pane->Count; ++i) EXPECT_EQ(pane->Records[i].Colour, 0xFFFFFFFFu);
}
