// A photometry task run: the images of the folder opened by the mask and
// calibrated with the task's dark frame, and every setting and shell choice
// the run replaced put back as it was, whatever failed on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "photometry_test.h"
#include "../../catalog/tests/catalog_fixtures.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/photometry.h"
#include "photometry/sheets.h"
#include "fits/astrometry_data.h"
#include "fits/coords.h"
#include "fits/fitshead.h"
#include "catalog/catalog.h"
#include "catalog/geometry.h"
#include "testkit/script.h"
#include "testsupport/testsupport.h"
#include "views/vgr.h"
#include "vtest/vtest.h"

namespace {

using qimg::CPixels;
constexpr double kRad = M_PI / 180;
constexpr double kArcsec = kRad / 3600;

class PhotometryTask : public phototest::PhotometryTest {
 protected:
  testsupport::CTempFolder data{"tavo_task"};

  qimgset::TListJob own[2] = {};
  void SetUp() override {
    phototest::PhotometryTest::SetUp();
    // The run is the point here, not the alignment: the test's match stands in.
    own[0] = qimgset::SetListJob(qimgset::cmAlign, phototest::MatchToFirst);
    own[1] = qimgset::SetListJob(qimgset::cmAlignAndClose, phototest::MatchToFirst);
    // Room for the field table beside the star sheet.
    app->settings.Photometry.Window = {0, 0, 20, 20, 1000, 700};
    Open();
  }
  void TearDown() override {
    qimgset::SetListJob(qimgset::cmAlign, own[0]);
    qimgset::SetListJob(qimgset::cmAlignAndClose, own[1]);
    phototest::PhotometryTest::TearDown();
  }
  // A frame of one value, with a few stars when asked, saved as FITS.
  void Save(const std::string& name, uint16_t value, bool stars = false, bool plate = false) {
    constexpr int32_t W = 96, H = 80;
    CPixels* p = app->CreatePixels(W, H, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int i = 0; i < W * H; ++i) d[i] = uint16_t(value + (i * 7919 % 13));
    const int32_t xs[] = {20, 70, 45, 15, 80}, ys[] = {15, 20, 40, 65, 60};
    for (int k = 0; stars && k < 5; ++k)
      for (int32_t y = ys[k] - 4; y <= ys[k] + 4; ++y)
        for (int32_t x = xs[k] - 4; x <= xs[k] + 4; ++x)
          d[y * W + x] = uint16_t(d[y * W + x] +
                                  (20000 - 3000 * k) * std::exp(-((x - xs[k]) * (x - xs[k]) + (y - ys[k]) * (y - ys[k])) / 3.0));
    p->FillFITSBasicHead();
    if (plate) {
      Plate(p);
      // The cards a solved image is saved with.
      qimg::SetHeadAstrometryData(&p->Header, *p->Astrometry);
      qimg::SetHeadRADec(&p->Header, p->RA, p->Dec);
      qimg::SetHeadSecPix(&p->Header, p->SecPixX, p->SecPixY);
    }
    p->CalculateNewProperties();
    const std::string path = data.Path() + "/" + name;
    ASSERT_TRUE(p->SaveFITS(uint32_t(path.size()), path.c_str()));
    app->FreePixels(&p, nullptr, TRUE);
  }
  // A solved plate at 2" a pixel about the frame's middle.
  static void Plate(CPixels* p) {
    p->RA = 187.5 * kRad;
    p->Dec = -5.25 * kRad;
    p->SecPixX = p->SecPixY = 2.0;
    p->Astrometry = new qcat::CAstrometryData;
    p->Astrometry->X0 = p->Width / 2.0;
    p->Astrometry->Y0 = p->Depth / 2.0;
    p->Astrometry->A = 2.0 * kArcsec;
    p->Astrometry->E = -2.0 * kArcsec;
  }
  // The frames' five stars (brightest first) on the plate, as a UCAC4 catalogue
  // in the task's folder; their sky positions in radians.
  std::string Catalogue(std::vector<std::array<double, 2>>* sky) {
    CPixels* p = app->CreatePixels(96, 80, 2);
    Plate(p);
    const int32_t xs[5] = {20, 70, 45, 15, 80}, ys[5] = {15, 20, 40, 65, 60};
    std::vector<catfix::Star> catalogue;
    for (int k = 0; k < 5; ++k) {
      double xi = 0, eta = 0, ra = 0, dec = 0;
      p->Astrometry->Transform(xs[k], ys[k], &xi, &eta);
      qcat::XYToRADec(xi, eta, p->RA, p->Dec, &ra, &dec);
      catalogue.push_back({ra / kRad, dec / kRad, 11.0 + 0.5 * k});
      sky->push_back({ra, dec});
    }
    app->FreePixels(&p, nullptr, TRUE);
    const std::string folder = data.Path() + "/ucac4/";
    catfix::Write(catfix::UCAC4, folder, catalogue);
    return folder;
  }
  static void UseCatalogue(qpmtool::TPhotometryTask* t, const std::string& folder) {
    t->defineCatalogs = 1;
    t->catalogType = 1;
    std::snprintf(t->catalogFolder, sizeof t->catalogFolder, "%s", folder.c_str());
    t->limitMagnitude = 16;
    // Five stars are all the field has to fit.
    t->defineMatch = 1;
    t->imageStars = 5;
    t->catalogStars = 5;
    t->skippedStars = 0;
    t->distanceLimit = 0.005;
    t->plateSpan = 1;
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
  // calibrates, and the normal one is back once it is done. The pointer log
  // sees it however short the run.
  vtest::ClearPointerLog();
  // The frames carry no centre: the chain stops at the astrometry's error box.
  vtest::QueueAnswer(1, 4);
  w->Send(vcore::evCommand, qpmtool::cmTaskRun, &t);
  vtest::PumpUntilIdle();
  EXPECT_GT(vtest::PointerSetOver(11, w), 0u);
  const std::vector<vwin::CWindow*> shown = vtest::WindowsAtPointer(11);
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](vwin::CWindow* o) { return o != w; }))
      << "a job window showed the wait pointer too";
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
  const std::string qfd = data.Path() + "/field.qfd";
  ASSERT_TRUE(testsupport::WriteFile(qfd, "[Description]\r\nversion = 1\r\n"));
  std::snprintf(t.fieldDescription, sizeof t.fieldDescription, "%s", qfd.c_str());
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
  EXPECT_STREQ(w->Pane->FieldPath, "") << "nothing was run: the field description stays unread";
  EXPECT_EQ(w->Pane->FieldSheet, nullptr);
}

// A task naming a field description: after the run the description is loaded,
// applied to the shown image and its table shown. The task's catalogue holds
// the field's five stars, so the run solves the frames and the named stars
// take their roles.
TEST_F(PhotometryTask, TheTasksFieldDescriptionIsLoadedAppliedAndItsTableShown) {
  Save("light1.fits", 1500, true, true);
  Save("light2.fits", 1600, true, true);
  // The names of the stars at (20, 15), (70, 20) and (45, 40).
  std::vector<std::array<double, 2>> sky;
  const std::string ucac = Catalogue(&sky);
  std::string stars;
  const char* names[3] = {"V1", "C1", "K1"};
  const int32_t xs[3] = {20, 70, 45}, ys[3] = {15, 20, 40};
  for (int k = 0; k < 3; ++k) {
    char line[160];
    std::snprintf(line, sizeof line, "%s = %.12f; %.12f; ; ;\r\n", names[k], sky[size_t(k)][0], sky[size_t(k)][1]);
    stars += line;
  }
  const std::string qfd = data.Path() + "/field.qfd";
  ASSERT_TRUE(testsupport::WriteFile(qfd, "[Description]\r\nversion = 1\r\ncatalog = undefined\r\n\r\n[Stars]\r\n" + stars +
                                               "\r\n[Variables]\r\nV1 = C1; ; ; ; ; ; ; ; ; ; K1\r\n"));
  qpmtool::TPhotometryTask t = Task("light*.fits");
  std::snprintf(t.fieldDescription, sizeof t.fieldDescription, "%s", qfd.c_str());
  UseCatalogue(&t, ucac);
  ASSERT_EQ(w->Pane->FieldSheet, nullptr);
  settest::CScript script;
  phototest::PressOKWhenMeasured(&script);
  w->Send(vcore::evCommand, qpmtool::cmTaskRun, &t);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(script.steps.empty()) << "the photometry ran";
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_STREQ(w->Pane->FieldPath, qfd.c_str());
  ASSERT_EQ(w->Pane->FieldList.count, 1u);
  ASSERT_NE(w->Pane->FieldSheet, nullptr) << "the field table is shown";
  EXPECT_TRUE(w->ToolBar()->IsCommandChecked(qpmtool::cmShowFieldTable));
  EXPECT_EQ(vtest::LayoutReport(w), "");
  CPixels* shown = w->Pane->ImageView->Pixels;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  const uint32_t notFound = 0xFF0000FFu;
  for (uint32_t column : {1u, 2u, 12u}) {
    char text[64] = {};
    uint32_t attribute = 0, colour = 0;
    w->Pane->FieldSheet->DS_ReadDataString(1, 1, column, 63, text, &attribute, &colour);
    EXPECT_STREQ(text, names[column == 1 ? 0 : column == 2 ? 1 : 2]);
    EXPECT_NE(colour, notFound) << column;
  }
  // The shown image's stars carry the names where the description puts them.
  for (int k = 0; k < 3; ++k) {
    qcat::CStarTreeElem* s = nullptr;
    ASSERT_TRUE(shown->Stars.SearchXY(xs[k], ys[k], 1, &s) && s) << names[k];
    EXPECT_STREQ(s->Name, names[k]);
  }
  // The entry's row clicked, as the user takes its roles: every image solved,
  // the named stars VAR, CMP0 and CHK in both.
  vcom::CRect cell;
  w->Pane->FieldSheet->GetCellRect(1, 1, &cell);
  vtest::Click(w->Pane->FieldSheet, cell.left + cell.width / 2, cell.top + cell.height / 2);
  vtest::PumpUntilIdle();
  for (uint32_t row = 1; row <= 2; ++row) {
    CPixels* p = list->Elem(row)->Pixels;
    ASSERT_TRUE(p->Astrometry && !p->Astrometry->Empty()) << row;
    ASSERT_NE(p->Photometry, nullptr) << row;
    const qcat::CStarTreeElem* roles[3] = {p->Photometry->Variable, p->Photometry->Comparison[0], p->Photometry->Check};
    for (int k = 0; k < 3; ++k) {
      ASSERT_NE(roles[k], nullptr) << row << " " << names[k];
      EXPECT_NEAR(roles[k]->X, xs[k], 0.5) << row << " " << names[k];
      EXPECT_NEAR(roles[k]->Y, ys[k], 0.5) << row << " " << names[k];
    }
  }
  w->Pane->ListModified = 0;
}

// A field description with unsaved changes is replaced by the task's only
// when the user lets it go.
TEST_F(PhotometryTask, ATasksFieldDescriptionAsksBeforeReplacingUnsavedChanges) {
  Save("light1.fits", 1500, true, true);
  std::vector<std::array<double, 2>> sky;
  const std::string ucac = Catalogue(&sky);
  const std::string qfd = data.Path() + "/task.qfd";
  ASSERT_TRUE(testsupport::WriteFile(qfd, "[Description]\r\nversion = 1\r\ncatalog = undefined\r\n\r\n[Stars]\r\n"
                                          "T1 = 3.27; -0.09; ; ;\r\n\r\n[Variables]\r\nT1 = ; ; ; ; ; ; ; ; ; ; \r\n"));
  const std::string mine = data.Path() + "/mine.qfd";
  ASSERT_TRUE(testsupport::WriteFile(mine, "[Description]\r\nversion = 1\r\ncatalog = undefined\r\n\r\n[Stars]\r\n"
                                           "M1 = 3.28; -0.08; ; ;\r\nM2 = 3.29; -0.07; ; ;\r\n\r\n[Variables]\r\n"
                                           "M1 = M2; ; ; ; ; ; ; ; ; ; \r\n"));
  for (bool letGo : {false, true}) {
    SCOPED_TRACE(letGo);
    ASSERT_TRUE(qpmtool::LoadFieldDescription(w->Pane, mine.c_str()));
    w->Pane->ListModified = 1;  // as an edit of the table leaves it
    qpmtool::TPhotometryTask t = Task("light*.fits");
    std::snprintf(t.fieldDescription, sizeof t.fieldDescription, "%s", qfd.c_str());
    UseCatalogue(&t, ucac);
    settest::CScript script;
    phototest::PressOKWhenMeasured(&script);
    vtest::QueueAnswer(1, letGo ? 6 : 7);
    w->Send(vcore::evCommand, qpmtool::cmTaskRun, &t);
    vtest::PumpUntilIdle();
    EXPECT_TRUE(script.steps.empty()) << "the photometry ran";
    EXPECT_EQ(vtest::PendingAnswers(), 0u) << "the question was asked";
    EXPECT_NE(std::string(vtest::LastDialogText()).find("Do you want to overwite it without saving?"), std::string::npos)
        << vtest::LastDialogText();
    EXPECT_STREQ(w->Pane->FieldPath, (letGo ? qfd : mine).c_str());
    EXPECT_EQ(w->Pane->ListModified, letGo ? 0 : 1);
    vtest::ClearAnswers();
  }
  w->Pane->ListModified = 0;
}

}  // namespace
