// The processing chain as a user runs it: frames with known stars listed,
// "Photometry Batch" pressed, the job windows answered, roles clicked on the
// shown image; fluxes held against photutils' exact apertures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "photometry_test.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "imagesets/align.h"
#include "imagesets/barmeter.h"
#include "photometry/photometry.h"
#include "photometry/lightcurve.h"
#include "photometry/dialogs.h"
#include "photometry/sheets.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vdata.h"
#include <cstring>
#include "runlib/os.h"
#include "testsupport/testsupport.h"
#include "vtest/vtest.h"

namespace {

using qimg::CPixels;

constexpr int32_t kW = 200, kH = 160;

struct TStar {
  double x, y, flux;
};
const TStar kStars[] = {{40.3, 35.7, 2e5},  {120.6, 30.2, 1.5e5}, {160.1, 80.4, 2e5}, {70.8, 90.9, 1.2e5},
                        {30.2, 120.5, 1e5}, {110.4, 125.1, 1.8e5}, {150.7, 135.3, 9e4}, {95.5, 60.6, 1.1e5}};

// Pixel-integrated Gaussians (FWHM 3 px) on a sky of 500 with noise.
CPixels* Frame(appcore::CTAVO* app, double dx, double dy, double jd, uint32_t seed) {
  CPixels* p = app->CreatePixels(kW, kH, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  const double s = 3.0 / 2.3548;
  std::vector<double> v(size_t(kW) * kH, 500.0);
  for (const TStar& st : kStars) {
    const double cx = st.x + dx, cy = st.y + dy;
    for (int32_t y = int32_t(cy) - 8; y <= int32_t(cy) + 8; ++y)
      for (int32_t x = int32_t(cx) - 8; x <= int32_t(cx) + 8; ++x) {
        auto cdf = [&](double a) { return 0.5 * std::erfc(-a / (s * std::sqrt(2.0))); };
        const double fx = cdf(x + 0.5 - cx) - cdf(x - 0.5 - cx), fy = cdf(y + 0.5 - cy) - cdf(y - 0.5 - cy);
        v[size_t(y) * kW + x] += st.flux * fx * fy;
      }
  }
  uint32_t r = seed;
  auto uniform = [&]() {
    r = r * 1664525u + 1013904223u;
    return (r >> 8) / 16777216.0 + 1e-9;
  };
  for (size_t i = 0; i < v.size(); ++i) {
    const double g = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
    d[i] = uint16_t(std::lround(v[i] + g * std::sqrt(v[i] + 64)));
  }
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  os::JDToSystemTime(jd - 30.0 / 86400, &p->ExposureBegin);
  os::JDToSystemTime(jd + 30.0 / 86400, &p->ExposureEnd);
  p->RA = 1.2;
  p->Dec = 0.5;
  p->SecPixX = p->SecPixY = 1.5;
  return p;
}

class PhotometryChain : public phototest::PhotometryTest {
 protected:
  void SetUp() override {
    phototest::PhotometryTest::SetUp();
    app->settings.Photometry.Window = {0, 0, 20, 20, 900, 640};
    Open();
  }
};

TEST_F(PhotometryChain, BatchMeasuresEveryFrameAndRolesReachAllOfThem) {
  const double t0 = 2460000.6;
  const double shifts[5][2] = {{0, 0}, {1.6, -0.7}, {-2.3, 1.2}, {3.1, 2.4}, {-0.8, -3.3}};
  std::vector<CPixels*> frames;
  for (int i = 0; i < 5; ++i) {
    frames.push_back(Frame(app, shifts[i][0], shifts[i][1], t0 + i * 0.01, 7u + uint32_t(i)));
    list->AddPixels(frames.back());
  }
  list->ListUpdated();
  // An edit made before the chain: processing must not drop it.
  frames[2]->SetModified(true);

  // The job windows as they come: each captured, the photometry job's OK pressed.
  // Each progress box belongs to the photometry window, also while the main
  // window is the active one.
  app->Select();
  vtest::PumpUntilIdle();
  settest::CScript script;
  std::vector<std::string> seen;
  script.Then([&]() {
    for (const char* title : {"Alignment in progress", "Refining Star Mask", "Calculating Automatic Apertures",
                              "Calculating Astrometry", "Calculating Photometry"})
      if (vwin::CWindow* j = vtest::FindWindowByTitle(title)) {
        if (seen.empty() || seen.back() != title) {
          seen.push_back(title);
          EXPECT_EQ(vtest::LayoutReport(j), "") << title;
          EXPECT_EQ(vtest::TransientOwner(j), w) << title;
        }
      }
    vwin::CWindow* j = vtest::FindWindowByTitle("Calculating Photometry");
    if (!j) return false;
    auto* job = static_cast<qpmtool::CBackgroundPhotometry*>(j);
    if (!job->OKButton->IsEnabled()) return false;
    EXPECT_EQ(vtest::LayoutReport(j), "");
    EXPECT_TRUE(vtest::CaptureWindow(j, (tooltest::CaptureDir() + "/photometry_job.png").c_str()));
    EXPECT_STREQ(job->Bar->caption, "Photometry calculation complete");
    EXPECT_EQ(job->Bar->value, 1024u);
    vtest::Click(job->OKButton, 5, 5);
    return true;
  });
  Press(qpmtool::cmBatch);
  ASSERT_TRUE(script.steps.empty());
  EXPECT_EQ(list->State & (qpmtool::psStars | qpmtool::psAligned | qpmtool::psPhotometry),
            qpmtool::psStars | qpmtool::psAligned | qpmtool::psPhotometry);
  for (CPixels* p : frames) {
    ASSERT_NE(p->Photometry, nullptr);
    EXPECT_TRUE(p->Aligned);
    EXPECT_GE(p->Stars.count, 8u);
  }
  EXPECT_TRUE(frames[2]->Modified);
  for (int i : {0, 1, 3, 4}) EXPECT_FALSE(frames[i]->Modified) << i;
  EXPECT_TRUE(w->ToolBar()->IsCommandEnabled(qpmtool::cmMarkVar));

  // Roles by clicks on the shown (first) image.
  CPixels* shown = w->Pane->ImageView->Pixels;
  ASSERT_EQ(shown, frames[0]);
  qcat::CStarTreeElem* var = nullptr;
  qcat::CStarTreeElem* cmp = nullptr;
  qcat::CStarTreeElem* chk = nullptr;
  shown->Stars.SearchXY(40, 36, 3, &var);
  shown->Stars.SearchXY(160, 80, 3, &cmp);
  shown->Stars.SearchXY(110, 125, 3, &chk);
  ASSERT_TRUE(var && cmp && chk);
  Press(qpmtool::cmMarkVar);
  ClickStar(var);
  Press(qpmtool::cmMarkCmp);
  ClickStar(cmp);
  Press(qpmtool::cmMarkChk);
  ClickStar(chk);
  ASSERT_EQ(shown->Photometry->Variable, var);
  ASSERT_EQ(shown->Photometry->Comparison[0], cmp);
  ASSERT_EQ(shown->Photometry->Check, chk);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/photometry_window.png").c_str()));

  // Each frame's role stars sit at the shifted truth and measure what
  // photutils measures at the same centres.
  const double* radii = app->settings.Photometry.ApertureRadius;
  for (size_t i = 0; i < frames.size(); ++i) {
    CPixels* p = frames[i];
    const qimg::CPhotometryData* ph = p->Photometry;
    const qcat::CStarTreeElem* roles[3] = {ph->Variable, ph->Comparison[0], ph->Check};
    const TStar truth[3] = {kStars[0], kStars[2], kStars[5]};
    std::string input;
    for (int k = 0; k < 3; ++k) {
      ASSERT_NE(roles[k], nullptr) << "frame " << i << " role " << k;
      const qcat::CFluxes* f = roles[k]->Fluxes;
      ASSERT_NE(f, nullptr);
      EXPECT_NEAR(f->CentreX, truth[k].x + shifts[i][0], 0.1);
      EXPECT_NEAR(f->CentreY, truth[k].y + shifts[i][1], 0.1);
      char line[400];
      int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f", f->CentreX, f->CentreY, f->Background);
      for (int a = 0; a < 10; ++a) n += std::snprintf(line + n, sizeof line - size_t(n), " %.4f", radii[a]);
      input += std::string(line) + "\n";
    }
    testsupport::CTempFolder tmp("tavo_phot");
    std::string rawName = tmp.File("pixels_XXXXXX");
    char* raw = rawName.data();
    const int fd = mkstemp(raw);
    ASSERT_EQ(write(fd, p->Data, size_t(kW) * kH * 2), ssize_t(size_t(kW) * kH * 2));
    close(fd);
    const std::string in = std::string(raw) + ".in", out = std::string(raw) + ".out";
    FILE* fi = fopen(in.c_str(), "w");
    fputs(input.c_str(), fi);
    fclose(fi);
    const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                            "/data/aperture_reference.py " + raw + " " + std::to_string(kW) + " " +
                            std::to_string(kH) + " < " + in + " > " + out;
    ASSERT_EQ(system(cmd.c_str()), 0) << "the reference needs /usr/bin/python3 with photutils";
    FILE* fo = fopen(out.c_str(), "r");
    ASSERT_NE(fo, nullptr);
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 10; ++a) {
        double ref = 0;
        ASSERT_EQ(fscanf(fo, "%lf", &ref), 1);
        const double ours = roles[k]->Fluxes->ApertureFlux[a];
        // Linear edge weights: exact from 3.6 px, a known bias below.
        const double limit = radii[a] >= 3.6 ? 0.001 : (radii[a] >= 2.5 ? 0.015 : 0.03);
        EXPECT_NEAR(ours / ref, 1.0, limit) << "frame " << i << " role " << k << " r " << radii[a];
      }
    fclose(fo);
    unlink(raw);
    unlink(in.c_str());
    unlink(out.c_str());
  }

  // The batch again on the finished list: three questions, each answered No,
  // keep every result; the masks and apertures are still redone (their jobs
  // ended well, or the photometry job would not come).
  std::vector<const qimg::CPhotometryData*> kept;
  for (CPixels* p : frames) kept.push_back(p->Photometry);
  const double varFlux = frames[1]->Photometry->Variable->Fluxes->ApertureFlux[5];
  for (int i = 0; i < 3; ++i) vtest::QueueAnswer(1, 7);
  settest::CScript again;
  phototest::PressOKWhenMeasured(&again);
  Press(qpmtool::cmBatch);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_TRUE(again.steps.empty());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]->Photometry, kept[i]) << i;
  EXPECT_EQ(frames[1]->Photometry->Variable->Fluxes->ApertureFlux[5], varFlux);
  EXPECT_EQ(shown->Photometry->Variable, var);
  // Yes to the photometry question measures anew (and forgets the roles).
  vtest::QueueAnswer(1, 7);
  vtest::QueueAnswer(1, 7);
  vtest::QueueAnswer(1, 6);
  settest::CScript third;
  phototest::PressOKWhenMeasured(&third);
  Press(qpmtool::cmBatch);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  ASSERT_NE(shown->Photometry, nullptr);
  EXPECT_EQ(shown->Photometry->Variable, nullptr);
  EXPECT_EQ(list->VarAperture->GetCount(), 11u);
}

// A night of 40 frames written by numpy and astropy, added one by one from
// the file dialog, measured by the batch; VAR - CMP against the truth.
TEST_F(PhotometryChain, ASeriesOfFortyFramesGivesTheTrueLightCurveWithinItsNoise) {
  testsupport::CTempFolder folder{"tavo_series"};
  const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) + "/data/make_series.py " +
                          folder.Path() + " 40 2>/dev/null";
  FILE* gen = popen(cmd.c_str(), "r");
  ASSERT_NE(gen, nullptr);
  struct TFrameTruth {
    char name[32];
    double t, dx, dy, angle;
  };
  std::vector<TFrameTruth> truth;
  TFrameTruth f{};
  while (std::fscanf(gen, "%31s %lf %lf %lf %lf", f.name, &f.t, &f.dx, &f.dy, &f.angle) == 5) truth.push_back(f);
  ASSERT_EQ(pclose(gen), 0) << "the series needs /usr/bin/python3 with numpy, scipy and astropy";
  ASSERT_EQ(truth.size(), 40u);
  // As the user: "Add image(s) from file" once per frame, the file chosen in the dialog.
  for (const TFrameTruth& t : truth) {
    vtest::QueueAnswer(2, 1, (folder.Path() + "/" + t.name).c_str());
    Press(qimgset::cmAddFromFiles);
  }
  ASSERT_EQ(list->GetCount(), 40u);
  settest::CScript script;
  phototest::PressOKWhenMeasured(&script);
  Press(qpmtool::cmBatch);
  ASSERT_TRUE(script.steps.empty());
  ASSERT_NE(list->State & qpmtool::psPhotometry, 0u);

  // Roles on the first frame, which the list shows.
  CPixels* shown = w->Pane->ImageView->Pixels;
  ASSERT_EQ(shown, list->Elem(1)->Pixels);
  const double xs[3] = {200.3, 300.7, 250.4}, ys[3] = {220.6, 260.2, 330.9};
  qcat::CStarTreeElem* role[3] = {};
  for (int k = 0; k < 3; ++k) {
    shown->Stars.SearchXY(int32_t(std::lround(xs[k] + truth[0].dx)), int32_t(std::lround(ys[k] + truth[0].dy)), 3,
                          &role[k]);
    ASSERT_NE(role[k], nullptr) << k;
  }
  Press(qpmtool::cmMarkVar);
  ClickStar(role[0]);
  Press(qpmtool::cmMarkCmp);
  ClickStar(role[1]);
  Press(qpmtool::cmMarkChk);
  ClickStar(role[2]);
  ASSERT_EQ(shown->Photometry->Variable, role[0]);

  // VAR - CMP and CHK - CMP in the default aperture (7.1 px) of every frame.
  const int32_t a = app->settings.Photometry.VarApertureIndex;
  EXPECT_NEAR(app->settings.Photometry.ApertureRadius[a], 7.098, 1e-9);
  std::vector<double> dv, dk, err;
  for (uint32_t row = 1; row <= 40; ++row) {
    CPixels* p = list->Elem(row)->Pixels;
    const qimg::CPhotometryData* ph = p->Photometry;
    ASSERT_TRUE(ph && ph->Variable && ph->Comparison[0] && ph->Check) << "frame " << row;
    const double fv = ph->Variable->Fluxes->Flux(a), fc = ph->Comparison[0]->Fluxes->Flux(a),
                 fk = ph->Check->Fluxes->Flux(a);
    const double sv = ph->Variable->Fluxes->FluxDev(a), sc = ph->Comparison[0]->Fluxes->FluxDev(a);
    const double t = qpmtool::MidExposureJD(p) - qpmtool::MidExposureJD(list->Elem(1)->Pixels);
    dv.push_back(-2.5 * std::log10(fv / fc) - 0.4 * std::sin(2 * M_PI * t / 0.08));
    dk.push_back(-2.5 * std::log10(fk / fc));
    err.push_back(1.0857 * std::sqrt(sv * sv / (fv * fv) + sc * sc / (fc * fc)));
  }
  auto stats = [](const std::vector<double>& v, double* mean, double* rms) {
    double s = 0, q = 0;
    for (double x : v) s += x;
    *mean = s / v.size();
    for (double x : v) q += (x - *mean) * (x - *mean);
    *rms = std::sqrt(q / (v.size() - 1));
  };
  double mv, rv, mk, rk, me, re;
  stats(dv, &mv, &rv);
  stats(dk, &mk, &rk);
  stats(err, &me, &re);
  EXPECT_LE(std::fabs(mv), 0.002);
  EXPECT_LE(rv, 1.5 * 0.004);
  EXPECT_LE(std::fabs(mk), 0.002);
  EXPECT_LE(rk, 1.5 * 0.004);
  EXPECT_GT(me, rv / 1.5);
  EXPECT_LT(me, rv * 1.5);
  RecordProperty("var_minus_cmp_rms", std::to_string(rv));
  RecordProperty("mean_reported_error", std::to_string(me));
}

// Series at a known gain (the GAIN card): the errors shown with the light
// curve match the scatter the noise really gives, with a comparison
// ensemble of two.
class PhotometryGain : public PhotometryChain, public ::testing::WithParamInterface<double> {};

TEST_P(PhotometryGain, ReportedErrorsMatchTheScatterOfTwentyFrames) {
  const double gain = GetParam();
  testsupport::CTempFolder folder{"tavo_gain"};
  char g[32];
  std::snprintf(g, sizeof g, " %.2f", gain);
  const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) + "/data/make_series.py " +
                          folder.Path() + " 20" + g + " 2>/dev/null";
  FILE* gen = popen(cmd.c_str(), "r");
  ASSERT_NE(gen, nullptr);
  std::vector<std::string> names;
  std::vector<double> dxs, dys;
  char name[32];
  double t, dx, dy, angle;
  while (std::fscanf(gen, "%31s %lf %lf %lf %lf", name, &t, &dx, &dy, &angle) == 5) {
    names.push_back(name);
    dxs.push_back(dx);
    dys.push_back(dy);
  }
  ASSERT_EQ(pclose(gen), 0) << "the series needs /usr/bin/python3 with numpy, scipy and astropy";
  ASSERT_EQ(names.size(), 20u);
  for (const std::string& n : names) {
    vtest::QueueAnswer(2, 1, (folder.Path() + "/" + n).c_str());
    Press(qimgset::cmAddFromFiles);
  }
  ASSERT_EQ(list->GetCount(), 20u);
  EXPECT_DOUBLE_EQ(list->Elem(1)->Pixels->Gain, gain);
  settest::CScript script;
  phototest::PressOKWhenMeasured(&script);
  Press(qpmtool::cmBatch);
  ASSERT_TRUE(script.steps.empty());

  CPixels* shown = w->Pane->ImageView->Pixels;
  const double xs[4] = {200.3, 300.7, 250.4, 160.8}, ys[4] = {220.6, 260.2, 330.9, 300.3};
  qcat::CStarTreeElem* role[4] = {};
  for (int k = 0; k < 4; ++k) {
    shown->Stars.SearchXY(int32_t(std::lround(xs[k] + dxs[0])), int32_t(std::lround(ys[k] + dys[0])), 3, &role[k]);
    ASSERT_NE(role[k], nullptr) << k;
  }
  Press(qpmtool::cmMarkVar);
  ClickStar(role[0]);
  Press(qpmtool::cmMarkCmp);
  ClickStar(role[1]);
  Press(qpmtool::cmMarkCmp);  // released, the second slot chosen, pressed again
  list->ComparisonSlot->SetValue(1);
  list->ComparisonSlot->MakeControlEvent(71);
  Press(qpmtool::cmMarkCmp);
  ClickStar(role[3]);
  Press(qpmtool::cmMarkChk);
  ClickStar(role[2]);
  ASSERT_EQ(shown->Photometry->ComparisonCount, 2u);
  EXPECT_EQ(vtest::LayoutReport(w), "");

  const qpmtool::CLightCurvePane* curve = w->Pane->LightCurve;
  ASSERT_EQ(curve->Count, 20u);
  // The truth: VAR - CMP is 0.4 sin(2 pi t / 0.08) plus the fixed offset of
  // the fluxes (2e4 against the mean of 3e4 and 2.5e4); CHK and CMP are constant.
  const double t0 = curve->Points[0].Time;
  struct TCurve {
    const char* name;
    double (*value)(const qpmtool::TLightCurvePoint&, double);
    double (*error)(const qpmtool::TLightCurvePoint&);
  } curves[] = {
      {"VAR-CMP",
       [](const qpmtool::TLightCurvePoint& p, double t0) {
         return p.VarCmp - 0.4 * std::sin(2 * M_PI * (p.Time - t0) / 0.08);
       },
       [](const qpmtool::TLightCurvePoint& p) { return p.VarCmpError; }},
      {"VAR-CHK",
       [](const qpmtool::TLightCurvePoint& p, double t0) {
         return p.VarChk - 0.4 * std::sin(2 * M_PI * (p.Time - t0) / 0.08);
       },
       [](const qpmtool::TLightCurvePoint& p) { return p.VarChkError; }},
      {"CMP-CHK", [](const qpmtool::TLightCurvePoint& p, double) { return p.CmpChk; },
       [](const qpmtool::TLightCurvePoint& p) { return p.CmpChkError; }},
  };
  // Twenty frames give one curve's scatter only to 16 %: the three curves
  // are pooled for the goal, and each is held within twice its own noise.
  double pooled = 0;
  uint32_t dof = 0;
  for (const TCurve& c : curves) {
    double mean = 0;
    for (uint32_t i = 0; i < curve->Count; ++i) mean += c.value(curve->Points[i], t0);
    mean /= curve->Count;
    double chi = 0;
    for (uint32_t i = 0; i < curve->Count; ++i) {
      const double d = (c.value(curve->Points[i], t0) - mean) / c.error(curve->Points[i]);
      chi += d * d;
    }
    const double ratio = std::sqrt(chi / (curve->Count - 1));
    pooled += chi;
    dof += curve->Count - 1;
    RecordProperty(std::string("scatter_over_error_") + c.name, std::to_string(ratio));
    EXPECT_GE(ratio, 0.68) << c.name;
    EXPECT_LE(ratio, 1.32) << c.name;
  }
  const double ratio = std::sqrt(pooled / dof);
  RecordProperty("scatter_over_error", std::to_string(ratio));
  EXPECT_GE(ratio, 0.8);
  EXPECT_LE(ratio, 1.25);

  // Every constant star found in all frames (the first's stars carried by
  // the alignment): its flux's scatter against its reported errors, over
  // some 700 measurements.
  const int32_t a = app->settings.Photometry.VarApertureIndex;
  double chi = 0;
  uint32_t measured = 0, stars = 0;
  CPixels* first = list->Elem(1)->Pixels;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = first->Stars.GetFirst1(&e); ok; ok = first->Stars.GetNextElem1(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    if (s == role[0]) continue;  // the variable
    double xr, yr;
    first->ShiftTransform.Transform(double(s->KeyX), double(s->KeyY), &xr, &yr);
    std::vector<double> f, d;
    for (uint32_t row = 1; row <= 20; ++row) {
      CPixels* p = list->Elem(row)->Pixels;
      double x, y;
      p->ShiftInverse.Transform(xr, yr, &x, &y);
      qcat::CStarTreeElem* found = nullptr;
      p->Stars.SearchXY(int32_t(std::lround(x)), int32_t(std::lround(y)), 2, &found);
      if (!found || !found->Fluxes || found->Fluxes->Flux(a) <= 0) break;
      f.push_back(found->Fluxes->Flux(a));
      d.push_back(found->Fluxes->FluxDev(a));
    }
    if (f.size() != 20) continue;
    double mean = 0;
    for (double v : f) mean += v / 20;
    for (size_t i = 0; i < 20; ++i) chi += (f[i] - mean) * (f[i] - mean) / (d[i] * d[i]);
    measured += 19;
    stars++;
  }
  ASSERT_GE(stars, 25u);
  const double fluxRatio = std::sqrt(chi / measured);
  RecordProperty("flux_scatter_over_error", std::to_string(fluxRatio));
  EXPECT_GE(fluxRatio, 0.9) << stars << " stars";
  EXPECT_LE(fluxRatio, 1.1) << stars << " stars";
  const double offset = -2.5 * std::log10(2.0e4 / ((3.0e4 + 2.5e4) / 2));
  double mean = 0;
  for (uint32_t i = 0; i < curve->Count; ++i) mean += curves[0].value(curve->Points[i], t0);
  EXPECT_NEAR(mean / curve->Count, offset, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Gains, PhotometryGain, ::testing::Values(0.5, 1.0, 2.0));

TEST_F(PhotometryChain, ARunOnAnEmptyListDoesNothingAndTheChainAsksBeforeDiscarding) {
  // No images: every chain command returns at once.
  for (uint32_t c : {uint32_t(qimgset::cmAlign), uint32_t(qpmtool::cmAstrometry), uint32_t(qpmtool::cmBatch)}) {
    w->Send(vcore::evCommand, c, nullptr);
    vtest::PumpUntilIdle();
    EXPECT_EQ(list->State, 0u);
  }
  // Astrometry of a first image without a centre: one error, no job.
  CPixels* p = Frame(app, 0, 0, 2460000.6, 3);
  p->RA = -1.0;
  list->AddPixels(p);
  vtest::QueueAnswer(1, 4);
  w->Send(vcore::evCommand, qpmtool::cmAstrometry, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_STREQ(vtest::LastDialogText(), "Cannot solve image:\nUndefined image center coordinates");
  EXPECT_EQ(list->State, 0u);
  EXPECT_TRUE(list->AlignmentCancelled);
  // Stars found (the search's window waits for OK), then a second search
  // asks first; Cancel keeps them.
  settest::CScript ok;
  ok.Then([]() {
    auto* job = dynamic_cast<qimgset::CJobWindow*>(vtest::FindWindowByTitle("Alignment in progress"));
    if (!job) return true;  // the stand-in alignment has no window
    vcont::CButton* b = static_cast<qimgset::CBackgroundAlign*>(job)->okButton;
    if (!b->IsEnabled()) return false;
    vtest::Click(b, 5, 5);
    return true;
  });
  Press(qpmtool::cmFindStars);
  ASSERT_GT(p->Stars.count, 0u);
  list->State |= qpmtool::psAligned;
  const uint32_t stars = p->Stars.count;
  vtest::QueueAnswer(1, 5);
  Press(qpmtool::cmFindStars);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(p->Stars.count, stars);
  EXPECT_NE(list->State & qpmtool::psAligned, 0u);
}

// The radii typed in the parameters dialog: the next photometry builds a new
// star sheet in the old one's place whose titles name them; without a change
// the sheet is only re-read.
TEST_F(PhotometryChain, NewApertureRadiiGiveTheStarSheetNewTitlesInItsPlace) {
  for (int i = 0; i < 2; ++i) list->AddPixels(Frame(app, i * 1.3, -i * 0.8, 2460000.6 + i * 0.01, 21u + uint32_t(i)));
  list->ListUpdated();
  auto titles = [&]() {
    std::vector<std::string> t;
    sheetdoc::CTableListElem* table = w->Pane->Sheet->table;
    for (uint32_t n = 0; n <= table->ColumnCount(); ++n) {
      sheetdoc::CColumnListElem* c = nullptr;
      if (table->FindColumnNumber(n, &c) && c && std::strncmp(c->name, "Ap ", 3) == 0) t.push_back(c->name);
    }
    return t;
  };
  double* radii = app->settings.Photometry.ApertureRadius;
  for (int a = 0; a < 10; ++a) radii[a] = 2.0 + a;
  settest::CScript first;
  phototest::PressOKWhenMeasured(&first);
  Press(qpmtool::cmBatch);
  ASSERT_TRUE(first.steps.empty());
  qpmtool::CStarSheet* before = w->Pane->Sheet;
  const vcom::CRect place = w->Pane->StarSheet->rect;
  ASSERT_EQ(titles().size(), 10u);
  EXPECT_EQ(titles()[9], "Ap 10: 11.0px");

  settest::CScript typed;
  typed.Then([]() {
    auto* d = dynamic_cast<qpmtool::CPhotometryParamsDialog*>(vtest::FindWindowByTitle("Photometry parameters"));
    if (!d) return false;
    astrotest::TypeInto(d->radius[0]->edit, "2.5");
    astrotest::TypeInto(d->radius[9]->edit, "14.3");
    EXPECT_TRUE(astrotest::ClickAt(d, 8 + 50, 470 + 10));  // OK
    return true;
  });
  Press(qpmtool::cmPhotometryParams);
  ASSERT_TRUE(typed.steps.empty());
  ASSERT_EQ(radii[9], 14.3);
  // "Photometry is already calculated": Yes measures anew with the new radii.
  vtest::QueueAnswer(1, 6);
  settest::CScript second;
  phototest::PressOKWhenMeasured(&second);
  Press(qpmtool::cmPhotometry);
  ASSERT_TRUE(second.steps.empty());
  qpmtool::CStarSheet* after = w->Pane->Sheet;
  ASSERT_NE(after, before);
  const std::vector<std::string> t = titles();
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[0], "Ap 1: 2.5px");
  EXPECT_EQ(t[1], "Ap 2: 3.0px");
  EXPECT_EQ(t[9], "Ap 10: 14.3px");
  auto* box = dynamic_cast<vdata::CDataContainer*>(w->Pane->StarSheet);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->dataView, after);
  EXPECT_EQ(w->Pane->StarSheet->rect.width, place.width);
  EXPECT_EQ(w->Pane->StarSheet->rect.height, place.height);
  EXPECT_TRUE(after->IsVisible());
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // The same radii again: the same sheet.
  vtest::QueueAnswer(1, 6);
  settest::CScript third;
  phototest::PressOKWhenMeasured(&third);
  Press(qpmtool::cmPhotometry);
  EXPECT_EQ(w->Pane->Sheet, after);
}

}  // namespace
