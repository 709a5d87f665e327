// The photometry window opened from the Tools command, its image list driven
// through the window: time order, duplicates, air mass, stepping with the
// keys, use flags, role carry-over, and the information pane's texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <string>
#include <vector>

#include "photometry_test.h"
#include "shell/astro.h"
#include "shell/icons.h"
#include "shell/tavo.h"
#include "catalog/catalog.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/photometry.h"
#include "runlib/os.h"
#include "vtest/vtest.h"

namespace {

using qimg::CPixels;
using qpmtool::CPhotometryListBox;
using qpmtool::CPhotometryListElem;
using qpmtool::CPhotometryWindow;

SYSTEMTIME At(double jd) {
  SYSTEMTIME t{};
  os::JDToSystemTime(jd, &t);
  return t;
}

class PhotometryList : public phototest::PhotometryTest {
 protected:
  // A small image with mid-exposure at jd (60 s exposure), one reference.
  CPixels* Image(double jd, const char* name) {
    CPixels* p = app->CreatePixels(64, 48, 2);
    p->ExposureBegin = At(jd - 30.0 / 86400);
    p->ExposureEnd = At(jd + 30.0 / 86400);
    std::snprintf(p->Path, sizeof p->Path, "/data/%s.fits", name);
    return p;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> r;
    for (uint32_t i = 1; i <= list->GetCount(); ++i) r.push_back(list->Elem(i)->Pixels->Path);
    return r;
  }
};

TEST_F(PhotometryList, ImagesGoInMidExposureOrderAndADuplicateIsRefused) {
  Open();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  const double t0 = 2460000.5;
  // Arrival order and mid times; equal times keep their arrival order.
  struct {
    const char* name;
    double minutes;
  } arrivals[] = {{"c", 30}, {"a", 10}, {"b1", 20}, {"b2", 20}, {"first", 0}, {"last", 40}};
  for (auto& a : arrivals) EXPECT_TRUE(list->AddPixels(Image(t0 + a.minutes / 1440, a.name)));
  const std::vector<std::string> want = {"/data/first.fits", "/data/a.fits",  "/data/b1.fits",
                                         "/data/b2.fits",    "/data/c.fits",  "/data/last.fits"};
  EXPECT_EQ(Rows(), want);
  // The elements and the rows agree.
  uint32_t row = 1;
  for (auto* e = list->Elements.first; e; e = e->next, ++row) EXPECT_EQ(list->ElemAt(row), e);
  // The same image again: refused, its extra reference dropped.
  CPixels* b1 = list->Elem(3)->Pixels;
  const uint32_t refs = b1->RefCount;
  ++b1->RefCount;
  EXPECT_FALSE(list->AddPixels(b1));
  EXPECT_EQ(b1->RefCount, refs);
  EXPECT_EQ(list->GetCount(), 6u);
  // Fresh images are used and have no stars.
  EXPECT_EQ(list->GetElem(1)->icon, appcore::iconPhotometryInclude);
}

TEST_F(PhotometryList, KeysAndArrowsStepThroughTheImagesSkippingUnusedOnes) {
  Open();
  const double t0 = 2460000.5;
  for (int i = 0; i < 4; ++i) list->AddPixels(Image(t0 + i / 1440.0, std::to_string(i).c_str()));
  list->ListUpdated();
  // Ctrl+L shows the last image, Ctrl+F the first.
  vtest::Key(w, 'L', vcore::kCtrl, 0x0C);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->Pane->ImageView->Pixels, list->Elem(4)->Pixels);
  EXPECT_EQ(app->activeImageView, w->Pane->ImageView);
  vtest::Key(w, 'F', vcore::kCtrl, 0x06);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->Pane->ImageView->Pixels, list->Elem(1)->Pixels);
  // Image 2 unused through its row (activation toggles the use flag).
  list->current = 2;
  list->ToggleUse();
  EXPECT_EQ(list->Elem(2)->Use, 0);
  EXPECT_EQ(list->GetElem(2)->icon, appcore::iconPhotometryExclude);
  // Right skips the unused image, Down does not; both wrap.
  w->Select();
  list->Select();
  vtest::PumpUntilIdle();
  ASSERT_EQ(vtest::SelectedView(w), list);
  struct {
    uint32_t vk;
    uint32_t shown;
  } steps[] = {{0x27, 3}, {0x27, 4}, {0x27, 1}, {0x28, 2}, {0x26, 1}, {0x25, 4}};
  for (auto& s : steps) {
    vtest::Key(list, s.vk);
    vtest::PumpUntilIdle();
    EXPECT_EQ(w->Pane->ImageView->Pixels, list->Elem(s.shown)->Pixels) << "key " << s.vk;
  }
  // Ctrl+A uses all again; Ctrl+U unuses the highlighted rows.
  vtest::Key(w, 'A', vcore::kCtrl, 0x01);
  vtest::PumpUntilIdle();
  EXPECT_EQ(list->Elem(2)->Use, 1);
  list->ClearSelection();
  list->SetSelectionStatus(3, TRUE);
  vtest::Key(w, 'U', vcore::kCtrl, 0x15);
  vtest::PumpUntilIdle();
  EXPECT_EQ(list->Elem(3)->Use, 0);
  EXPECT_EQ(list->Elem(1)->Use, 1);
  // Removing the shown image empties the view.
  list->ClearSelection();
  const uint32_t shownRow = list->RowOf(list->FindShownElem());
  list->SetSelectionStatus(shownRow, TRUE);
  list->RemovePixels(FALSE, TRUE);
  EXPECT_EQ(w->Pane->ImageView->Pixels, nullptr);
  EXPECT_EQ(w->Pane->ImageView->rect.width, 100);
  EXPECT_EQ(app->activeImageView, nullptr);
  list->RemovePixels(TRUE, TRUE);
  EXPECT_EQ(list->State, 0u);
}

TEST_F(PhotometryList, AirMassIsComputedOnlyWhereItIsMissingAndTheSunIsUp) {
  Open();
  app->settings.Telescope.Longitude = 15.0;
  app->settings.Telescope.Latitude = 50.0;
  const double jd = 2460000.5 + 0.9;
  struct Case {
    const char* what;
    double airmass, altitude, ra, dec, lon, lat;
    bool computed;
  } cases[] = {
      {"exactly 1.0 stays", 1.0, 91.0, 1.0, 0.9, 361, 91, false},
      {"missing, centre and site known", 0.0, 91.0, 1.0, 0.9, 361, 91, true},
      {"the image's own site", 0.0, 91.0, 1.0, 0.9, -70.0, -30.0, true},
      {"no centre", 0.0, 91.0, -1.0, 91.0, 361, 91, false},
      {"below the horizon", 0.0, 91.0, 4.0, -1.2, 361, 91, false},
  };
  std::vector<CPixels*> images;
  for (size_t i = 0; i < std::size(cases); ++i) {
    CPixels* p = Image(jd, cases[i].what);
    p->Airmass = cases[i].airmass;
    p->Altitude = cases[i].altitude;
    p->RA = cases[i].ra;
    p->Dec = cases[i].dec;
    p->Longitude = cases[i].lon;
    p->Latitude = cases[i].lat;
    list->AddPixels(p);
    images.push_back(p);
  }
  list->CalculateAirMass();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    CPixels* p = images[i];
    SCOPED_TRACE(c.what);
    if (!c.computed) {
      EXPECT_EQ(p->Airmass, c.airmass);
      continue;
    }
    const double lon = c.lon != 361 ? c.lon : 15.0, lat = c.lat != 91 ? c.lat : 50.0;
    double ha, alt, az;
    appcore::RADecToAltAz(c.ra, c.dec, lon * M_PI / 180, std::sin(lat * M_PI / 180), std::cos(lat * M_PI / 180),
                          qpmtool::MidExposureJD(p), &ha, &alt, &az);
    ASSERT_GE(alt, 0.0);
    EXPECT_DOUBLE_EQ(p->Altitude, alt);
    EXPECT_DOUBLE_EQ(p->Airmass, appcore::AltToAirMass(alt));
    EXPECT_GE(p->Airmass, 1.0);
  }
  // The image below the horizon got its altitude but no air mass.
  EXPECT_LT(images[4]->Altitude, 0.0);
}

// Stars at given cells; the image gets photometry data.
qcat::CStarTreeElem* AddStar(CPixels* p, int32_t x, int32_t y) {
  auto* s = new qcat::CStarTreeElem;
  s->KeyX = x;
  s->KeyY = y;
  s->X = x;
  s->Y = y;
  s->Flux = 1000 + x;
  s->MaxPixel = 100;
  p->Stars.InsertUnique(s);
  if (!p->Photometry) p->Photometry = new qimg::CPhotometryData;
  return s;
}

TEST_F(PhotometryList, ARoleChosenOnTheShownImageReachesEveryImageThroughItsAlignment) {
  Open();
  const double t0 = 2460000.5;
  CPixels* shown = Image(t0, "shown");
  CPixels* near = Image(t0 + 0.01, "near");
  CPixels* far = Image(t0 + 0.02, "far");
  for (CPixels* p : {shown, near, far}) list->AddPixels(p);
  // The shown image is the reference; "near" lies 10.4 px right and 2 px up,
  // "far" is shifted so far that nothing is found.
  near->ShiftTransform.C = -10.4;
  near->ShiftTransform.F = 2.0;
  near->ShiftInverse.C = 10.4;
  near->ShiftInverse.F = -2.0;
  far->ShiftInverse.C = 30;
  qcat::CStarTreeElem* v = AddStar(shown, 20, 20);
  qcat::CStarTreeElem* c = AddStar(shown, 40, 30);
  qcat::CStarTreeElem* k = AddStar(shown, 10, 40);
  qcat::CStarTreeElem* nv = AddStar(near, 30, 18);  // 20 + 10.4 rounds to 30
  qcat::CStarTreeElem* nc = AddStar(near, 51, 28);  // 1 px from 50.4 -> 50
  AddStar(far, 5, 5);
  list->ShowImage(shown);
  w->Pane->ImageView->Mode = qpmtool::rmVariable;
  std::snprintf(v->Name, sizeof v->Name, "V1");
  // As the user: the view's choice is broadcast and the list carries it.
  w->Pane->ImageView->SelectStar(v, 0, 0);
  vtest::PumpUntilIdle();
  EXPECT_EQ(shown->Photometry->Variable, v);
  EXPECT_EQ(near->Photometry->Variable, nv);
  EXPECT_STREQ(nv->Name, "V1");
  EXPECT_EQ(far->Photometry->Variable, nullptr);
  // CMP2: near's matching star is 1 px off.
  w->Pane->ImageView->Mode = 1u << 22;
  w->Pane->ImageView->SelectStar(c, 0, 0);
  vtest::PumpUntilIdle();
  EXPECT_EQ(near->Photometry->Comparison[2], nc);
  EXPECT_EQ(near->Photometry->ComparisonCount, 1u);
  EXPECT_EQ(far->Photometry->ComparisonCount, 0u);
  EXPECT_EQ(list->ComparisonCount, 1u);
  EXPECT_STREQ(nc->Name, "");
  // CHK on a star whose counterpart in "near" is its VAR: that image gets no
  // CHK rather than one star in two roles.
  near->ShiftInverse.C = 20.4;
  near->ShiftInverse.F = -22.0;  // (10, 40) -> (30.4, 18) = near's VAR
  w->Pane->ImageView->Mode = qpmtool::rmCheck;
  w->Pane->ImageView->SelectStar(k, 0, 0);
  vtest::PumpUntilIdle();
  EXPECT_EQ(shown->Photometry->Check, k);
  EXPECT_EQ(near->Photometry->Check, nullptr);
  EXPECT_EQ(near->Photometry->Variable, nv);
  // Clearing VAR on the shown image clears it everywhere.
  w->Pane->ImageView->Mode = qpmtool::rmVariable;
  w->Pane->ImageView->SelectStar(v, 1, 1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(shown->Photometry->Variable, nullptr);
  EXPECT_EQ(near->Photometry->Variable, nullptr);
  // A choice made in another image view is not carried.
  qimg::CImageView other;
  other.Pixels = near;
  other.Mode = qpmtool::rmVariable;
  other.SelectStar(nv, 0, 0);
  vtest::PumpUntilIdle();
  EXPECT_EQ(shown->Photometry->Variable, nullptr);
  // Nor a clearing there while no list image is shown.
  near->ShiftInverse.C = 10.4;
  near->ShiftInverse.F = -2.0;
  w->Pane->ImageView->Mode = qpmtool::rmVariable;
  w->Pane->ImageView->SelectStar(v, 0, 0);
  vtest::PumpUntilIdle();
  ASSERT_EQ(near->Photometry->Variable, nv);
  qimg::CPixels* was = w->Pane->ImageView->Pixels;
  w->Pane->ImageView->Pixels = nullptr;
  other.SelectStar(nv, 1, 1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(near->Photometry->Variable, nullptr);  // that view's own image
  EXPECT_EQ(shown->Photometry->Variable, v);
  w->Pane->ImageView->Pixels = was;
  other.Pixels = nullptr;
}

TEST(PhotometryInfo, TextsOfTheShownImage) {
  // 22:00 to 22:10 UTC in a zone two hours ahead: 00:05 the next day.
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Etc/GMT-2", 1);
  tzset();
  qimg::CPixels p;
  p.ExposureBegin = SYSTEMTIME{2024, 3, 0, 14, 22, 0, 0, 0};
  p.ExposureEnd = SYSTEMTIME{2024, 3, 0, 14, 22, 10, 0, 0};
  std::snprintf(p.Path, sizeof p.Path, "/night/m42_001.fits");
  qpmtool::CImageInfoPane pane;
  qpmtool::FillImageInfo(&p, &pane);
  EXPECT_STREQ(pane.Name, "m42_001.fits");
  EXPECT_STREQ(pane.JD, "2460384.42014");
  EXPECT_STREQ(pane.LocalDate, "2024-03-15 00:05:00");
  EXPECT_STREQ(pane.Stars, "");
  EXPECT_STREQ(pane.Aligned, "");
  EXPECT_STREQ(pane.Matched, "");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Counts with and without the stars to divide by.
  struct {
    uint32_t stars, aligned, a, b;
    const char *alignedText, *matchedText;
  } cases[] = {{250, 200, 120, 90, "200 (80%)", "120+90 (48%)"},
               {250, 0, 0, 90, "", "90 (36%)"},
               {0, 5, 3, 0, "5", "3"}};
  for (auto& c : cases) {
    qimg::CPixels q;
    for (uint32_t i = 0; i < c.stars; ++i) AddStar(&q, int32_t(i % 50), int32_t(i / 50));
    q.MatchedCount = c.aligned;
    q.CatalogData = new qcat::CCatalogData;
    for (uint32_t i = 0; i < c.a; ++i) q.CatalogData->PrimaryPairs.Append(new qcat::CStarPairListElem);
    for (uint32_t i = 0; i < c.b; ++i) q.CatalogData->SecondaryPairs.Append(new qcat::CStarPairListElem);
    qpmtool::FillImageInfo(&q, &pane);
    EXPECT_STREQ(pane.Aligned, c.alignedText);
    EXPECT_STREQ(pane.Matched, c.matchedText);
  }
  // No image: nothing at all.
  qpmtool::FillImageInfo(nullptr, &pane);
  EXPECT_STREQ(pane.Name, "");
  EXPECT_STREQ(pane.JD, "");
}

TEST(PhotometryTitle, FieldCurvatureAndTheUTF8Cut) {
  appcore::TAstrometrySettings s{};
  char t[80];
  qpmtool::CPhotometryWindow::BuildTitle(s, 79, t);
  EXPECT_STREQ(t, "Photometry");
  s.FieldCurvatureDefined = 1;
  s.FieldCurvatureToImage = 1;
  std::snprintf(s.FieldCurvatureFileName, sizeof s.FieldCurvatureFileName, "c8.qfc");
  qpmtool::CPhotometryWindow::BuildTitle(s, 79, t);
  EXPECT_STREQ(t, "Photometry (Field Curvature: c8.qfc [ON])");
  s.FieldCurvatureToImage = 0;
  qpmtool::CPhotometryWindow::BuildTitle(s, 79, t);
  EXPECT_STREQ(t, "Photometry (Field Curvature: c8.qfc [OFF])");
  // A long name stops at 79 bytes, and never inside a two-byte character.
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9";  // é
  std::snprintf(s.FieldCurvatureFileName, sizeof s.FieldCurvatureFileName, "%s", name.c_str());
  qpmtool::CPhotometryWindow::BuildTitle(s, 79, t);
  const std::string title = t;
  EXPECT_LE(title.size(), 79u);
  EXPECT_GE(title.size(), 78u);
  EXPECT_NE(static_cast<unsigned char>(title.back()) & 0xC0, 0xC0);
  EXPECT_EQ((title.size() - std::string("Photometry (Field Curvature: ").size()) % 2, 0u);
}

}  // namespace
