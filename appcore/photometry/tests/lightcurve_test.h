// What the light-curve tests share: the numpy-written series measured by the
// batch, with VAR, two comparison stars and CHK chosen by clicks on the shown
// image.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "photometry_test.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "testsupport/testsupport.h"

namespace phototest {

class LightCurveSeries : public PhotometryTest {
 protected:
  testsupport::CTempFolder folder{"tavo_lightcurve"};
  qcat::CStarTreeElem* role[4] = {};  // VAR, CMP0, CMP1, CHK on the shown image

  void SetUp() override {
    PhotometryTest::SetUp();
    app->settings.Photometry.Window = {0, 0, 20, 20, 1000, 700};
    app->settings.Photometry.UseFlux = 0;
    app->settings.Photometry.ShowLegend = 1;
    app->settings.Photometry.ShowDeviation = 1;
    BeforeOpen();
    Open();
  }
  virtual void BeforeOpen() {}

  // The plate of every image as a solver would give it: the aligned frame at
  // 1.5" a pixel about one centre.
  void SolvePlates() {
    const double k = 1.5 / 206264.806;
    for (uint32_t row = 1; row <= list->GetCount(); ++row) {
      qimg::CPixels* p = list->Elem(row)->Pixels;
      const qcat::CAstrometryData& t = p->ShiftTransform;
      delete p->Astrometry;
      p->Astrometry = new qcat::CAstrometryData;
      qcat::CAstrometryData& a = *p->Astrometry;
      a.X0 = t.X0;
      a.Y0 = t.Y0;
      a.A = k * t.A;
      a.B = k * t.B;
      a.C = k * (t.C - 256);
      a.D = k * t.D;
      a.E = k * t.E;
      a.F = k * (t.F - 256);
      p->RA = 2.6;
      p->Dec = 0.5;
    }
  }
  // Frames written, listed through the file dialog, measured, roles clicked.
  void Measure(int frames) {
    const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) + "/data/make_series.py " +
                            folder.Path() + " " + std::to_string(frames) + " 2>/dev/null";
    FILE* gen = popen(cmd.c_str(), "r");
    ASSERT_NE(gen, nullptr);
    char name[64];
    double t, dx0 = 0, dy0 = 0, dx, dy, angle;
    std::vector<std::string> names;
    while (std::fscanf(gen, "%63s %lf %lf %lf %lf", name, &t, &dx, &dy, &angle) == 5) {
      if (names.empty()) {
        dx0 = dx;
        dy0 = dy;
      }
      names.push_back(name);
    }
    ASSERT_EQ(pclose(gen), 0) << "the series needs /usr/bin/python3 with numpy, scipy and astropy";
    ASSERT_EQ(names.size(), size_t(frames));
    for (const std::string& n : names) {
      vtest::QueueAnswer(2, 1, (folder.Path() + "/" + n).c_str());
      Press(qimgset::cmAddFromFiles);
    }
    settest::CScript script;
    PressOKWhenMeasured(&script);
    Press(qpmtool::cmBatch);
    ASSERT_TRUE(script.steps.empty());
    qimg::CPixels* shown = w->Pane->ImageView->Pixels;
    ASSERT_NE(shown, nullptr);
    // VAR, CMP and CHK of the series, and the brightest field star as CMP1.
    const double xs[3] = {200.3, 300.7, 250.4}, ys[3] = {220.6, 260.2, 330.9};
    qcat::CStarTreeElem* found[3] = {};
    for (int k = 0; k < 3; ++k) {
      shown->Stars.SearchXY(int32_t(std::lround(xs[k] + dx0)), int32_t(std::lround(ys[k] + dy0)), 3, &found[k]);
      ASSERT_NE(found[k], nullptr) << k;
    }
    role[0] = found[0];
    role[1] = found[1];
    role[3] = found[2];
    for (uint32_t rank = 1; rank <= shown->Stars.count && !role[2]; ++rank) {
      vtree::CAVLTreeElem2* e = nullptr;
      shown->Stars.GetElemOfOrder2(rank, &e);
      auto* s = static_cast<qcat::CStarTreeElem*>(e);
      if (s != role[0] && s != role[1] && s != role[3] && s->KeyX > 30 && s->KeyX < 480 && s->KeyY > 30 &&
          s->KeyY < 480)
        role[2] = s;
    }
    ASSERT_NE(role[2], nullptr);
    Press(qpmtool::cmMarkVar);
    ClickStar(role[0]);
    Press(qpmtool::cmMarkCmp);
    ClickStar(role[1]);
    Press(qpmtool::cmMarkChk);
    ClickStar(role[3]);
    // The slot box at 1, then comparison mode again: the next click fills CMP1.
    list->ComparisonSlot->SetValue(1);
    Press(qpmtool::cmMarkCmp);
    ClickStar(role[2]);
    Press(qpmtool::cmMarkCmp);
    ASSERT_EQ(shown->Photometry->Comparison[1], role[2]);
    ASSERT_EQ(shown->Photometry->Check, role[3]);
  }

  qpmtool::CLightCurvePane* Curve() const { return w->Pane->LightCurve; }
};

}  // namespace phototest
