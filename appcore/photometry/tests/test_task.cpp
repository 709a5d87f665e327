// A photometry task run: the images of the folder opened by the mask and
// calibrated with the task's dark frame, and every setting and shell choice
// the run replaced put back as it was, whatever failed on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "photometry_test.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "photometry/photometry.h"
#include "testsupport/testsupport.h"
#include "views/vgr.h"
#include "vtest/vtest.h"

namespace {

using qimg::CPixels;

class PhotometryTask : public phototest::PhotometryTest {
 protected:
  testsupport::CTempFolder data{"tavo_task"};

  qimgset::TListJob own[2] = {};
  void SetUp() override {
    phototest::PhotometryTest::SetUp();
    // The run is the point here, not the alignment: the test's match stands in.
    own[0] = qimgset::SetListJob(qimgset::cmAlign, phototest::MatchToFirst);
    own[1] = qimgset::SetListJob(qimgset::cmAlignAndClose, phototest::MatchToFirst);
    Open();
  }
  void TearDown() override {
    qimgset::SetListJob(qimgset::cmAlign, own[0]);
    qimgset::SetListJob(qimgset::cmAlignAndClose, own[1]);
    phototest::PhotometryTest::TearDown();
  }
  // A frame of one value, with a few stars when asked, saved as FITS.
  void Save(const std::string& name, uint16_t value, bool stars = false) {
    constexpr int32_t W = 96, H = 80;
    CPixels* p = app->CreatePixels(W, H, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int i = 0; i < W * H; ++i) d[i] = uint16_t(value + (i * 7919 % 13));
    const int32_t xs[] = {20, 70, 45, 15, 80}, ys[] = {15, 20, 40, 65, 60};
    for (int k = 0; stars && k < 5; ++k)
      for (int32_t y = ys[k] - 4; y <= ys[k] + 4; ++y)
        for (int32_t x = xs[k] - 4; x <= xs[k] + 4; ++x)
          d[y * W + x] = uint16_t(d[y * W + x] +
                                  20000 * std::exp(-((x - xs[k]) * (x - xs[k]) + (y - ys[k]) * (y - ys[k])) / 3.0));
    p->FillFITSBasicHead();
    p->CalculateNewProperties();
    const std::string path = data.Path() + "/" + name;
    ASSERT_TRUE(p->SaveFITS(uint32_t(path.size()), path.c_str()));
    app->FreePixels(&p, nullptr, TRUE);
  }
  qpmtool::TPhotometryTask Task(const char* mask) {
    qpmtool::TPhotometryTask t{};
    std::snprintf(t.folder, sizeof t.folder, "%s", data.Path().c_str());
    std::snprintf(t.mask, sizeof t.mask, "%s", mask);
    return t;
  }
};

TEST_F(PhotometryTask, TheRunCalibratesTheTaskImagesAndPutsBackTheShellsChoice) {
  Save("light1.fits", 1500, true);
  Save("light2.fits", 1600, true);
  Save("dark.fit", 200);
  Save("other.txt", 1);
  // The shell has a calibration choice of its own.
  CPixels* ownDark = app->CreatePixels(8, 8, 2);
  app->darkFrame = ownDark;
  app->settings.Calibration.Options = 0x8;
  // A curvature that the task's unreadable file must not change.
  appcore::TAstrometrySettings& a = app->settings.Astrometry;
  a.FieldCurvatureToImage = 1;
  a.FieldCurvatureDefined = 1;
  a.FieldCurvature.FieldWidth = 640;
  a.FieldCurvature.X[3] = 0.25;
  app->settings.Main.Aperture = 11;

  qpmtool::TPhotometryTask t = Task("*.fits");
  std::snprintf(t.darkFrame, sizeof t.darkFrame, "%s/dark.fit", data.Path().c_str());
  t.defineCurvature = 1;
  std::snprintf(t.curvatureFile, sizeof t.curvatureFile, "%s/missing.qfc", data.Path().c_str());
  t.defineSearch = 1;
  t.aperture1 = 7;
  t.sigmaCount = 4.0;
  t.starPixels = 2;
  const uint32_t openBefore = app->images.count;
  // The wait pointer shows over the job windows while the run opens and
  // calibrates, and the normal one is back once it is done.
  settest::CScript script;
  std::vector<uint32_t> pointers;
  script.Then([&]() {
    vwin::CWindow* job = vtest::FocusWindow();  // the modal job window
    if (!job || job == w) return false;
    pointers.push_back(vtest::PointerShown(job));
    pointers.push_back(vtest::PointerShown(w));
    return true;
  }, 1);  // the run may last only a few ticks of the usual 20 ms
  // The frames carry no centre: the chain stops at the astrometry's error box.
  vtest::QueueAnswer(1, 4);
  w->Send(vcore::evCommand, qpmtool::cmTaskRun, &t);
  vtest::PumpUntilIdle();
  ASSERT_FALSE(pointers.empty());
  for (uint32_t p : pointers) EXPECT_EQ(p, 11u);
  EXPECT_EQ(vgr::GetStockMouse(), 0u);
  EXPECT_EQ(vtest::PointerShown(w), 0u);

  ASSERT_EQ(list->GetCount(), 2u);
  for (uint32_t row = 1; row <= 2; ++row) {
    CPixels* p = list->Elem(row)->Pixels;
    // A pixel away from the stars: the light less the dark, noise and all.
    const uint16_t want = std::strstr(p->Path, "light1") ? 1300 : 1400;
    EXPECT_EQ(static_cast<uint16_t*>(p->Data)[2], want) << p->Path;
    EXPECT_FALSE(p->Modified) << "the run's own calibration asks no save question";
  }
  // The dark frame the run opened is released again: only the list's images stay.
  EXPECT_EQ(app->images.count, openBefore + 2);
  EXPECT_EQ(app->darkFrame, ownDark);
  EXPECT_EQ(app->flatFrame, nullptr);
  EXPECT_EQ(app->settings.Calibration.Options, 0x8);
  EXPECT_EQ(a.FieldCurvatureToImage, 1);
  EXPECT_EQ(a.FieldCurvatureDefined, 1);
  EXPECT_EQ(a.FieldCurvature.FieldWidth, 640);
  EXPECT_EQ(a.FieldCurvature.X[3], 0.25);
  EXPECT_EQ(app->settings.Main.Aperture, 11);
  app->darkFrame = nullptr;
  app->FreePixels(&ownDark, nullptr, TRUE);
}

TEST_F(PhotometryTask, AMaskThatMatchesNothingLeavesTheListEmptyAndTheSettingsAsTheyWere) {
  Save("a.fits", 100);
  app->settings.Main.Aperture = 9;
  app->settings.Photometry.ForwardPlateParameters = 0;
  qpmtool::TPhotometryTask t = Task("*.fts");
  t.defineSearch = 1;
  t.aperture1 = 21;
  t.forwardPlate = 1;
  w->Send(vcore::evCommand, qpmtool::cmTaskRun, &t);
  vtest::PumpUntilIdle();
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(vgr::GetStockMouse(), 0u) << "a run that opens nothing gives the pointer back";
  EXPECT_EQ(app->settings.Main.Aperture, 9);
  EXPECT_EQ(app->settings.Photometry.ForwardPlateParameters, 0);
  EXPECT_EQ(list->State, 0u);
}

}  // namespace
