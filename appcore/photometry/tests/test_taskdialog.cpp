// The photometry task dialog and its file, played as a user: the six pages
// and their enabling, the plate linkage, the folder that follows a chosen
// frame, save and load through the file dialogs (the file read back byte for
// byte), and the check before a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "testkit/astro_fixture.h"
#include "shell/tavo.h"
#include "photometry/dialogs.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "vtest/kit.h"

namespace {

using astrotest::CheckShown;
using astrotest::RunAsUser;
using astrotest::TypeInto;
using qpmtool::CPhotometryTaskDialog;

// Tests run a dialog in a modal loop and hand it a callback that clicks, types and then closes it;
// others call the read, write and check functions directly on a dialog that is not shown. The
// fixture fixes the settings first, because the dialog takes its starting values from them and the
// expected numbers follow from those. The callbacks capture nothing, so what they need from the
// test comes through this pointer, static strings or the global application pointer. Message boxes
// are recorded as text and compared with the expected wording.
vtest::CBoxScript* gRecorder = nullptr;
// Dereferences the pointer unchecked, so it may be called after SetUp has set it.
vtest::CBoxScript& Rec() { return *gRecorder; }

// Holds the recorder and known settings for the tests, plus small helpers that act on a control
// and wait until the resulting messages are handled.
class TaskDialog : public jobtest::JobTest {
 protected:
  vtest::CBoxScript rec;

  void SetUp() override {
    rec.answerFiles = true;  // file dialogs the test does not answer are cancelled
    rec.Install();
    jobtest::JobTest::SetUp();
    // gtest builds a new fixture object for each test, so the pointer has to be set again to this
    // test's recorder.
    gRecorder = &rec;
    app.guiThread.store(GetCurrentThreadId());  // message boxes are shown from here
    appcore::TMainSettings& m = app.settings.Main;
    // The dialog shows full sizes, not these numbers: 11 appears as 2 * 11 + 1 = 23 and the 13
    // below as 27.
    m.Aperture = 11;
    m.Aperture2 = 13;
    m.SearchOptions = 2;
    m.DeviationCount = 3.0;
    m.NumberOfStarPixels = 3;
    // Differs from any value in the test files, so a box still showing 15 after a load proves that
    // the file did not change it.
    m.FittedStars = 15;
    m.FittedCatalogStars = 20;
    m.SkippedCatalogStars = 0;
    m.DistanceLimit = 0.005;
    m.CatalogPlateSpan = 5;
    // Starts empty, so a folder found here later was put there by the dialog under test.
    app.settings.Photometry.PhotometryTaskFolder[0] = 0;
    app.settings.Main.MessageLevel = 3;
  }
  // A click toggles the box rather than setting it, so callers must know its present state; two
  // calls in a row bring it back.
  static void Tick(vcont::CCheckBox* c) {
    vtest::Click(c, 4, 4);
    vtest::PumpUntilIdle(200);
  }
  // Tabs count from 1. Clicking the middle of the tab goes through the same mouse path as a user,
  // and the pump lets the page change finish before its controls are used.
  static void Page(CPhotometryTaskDialog* d, uint32_t i) {
    const vcom::CRect r = d->tabs->TabRect(i);
    vtest::Click(d->tabs, r.left + r.width / 2, r.top + r.height / 2);
    vtest::PumpUntilIdle(200);
  }
  static bool Disabled(view::CView* v) { return (v->state & view::vsDisabled) != 0; }
};

TEST_F(TaskDialog, PagesStartFromTheSettingsAndTheirBoxesFollowTheCheckBoxes) {
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  RunAsUser<CPhotometryTaskDialog>(d, [](CPhotometryTaskDialog* x) {
    static const char* const shots[6] = {"task_search.png", "task_curvature.png", "task_plate.png",
                                         "task_catalogs.png", "task_match.png", "task_hdr.png"};
    // Pages run from 1 to 6 while the picture names are indexed from 0, hence the i - 1 below.
    for (uint32_t i = 1; i <= 6; ++i) {
      Page(x, i);
      EXPECT_EQ(x->tabs->GetSelected(), i);
      CheckShown(x, shots[i - 1]);
    }
    Page(x, 1);
    EXPECT_STREQ(x->aperture->edit->Text(), "23");
    EXPECT_STREQ(x->aperture2->edit->Text(), "27");
    // Ticked in the settings, but greyed with its group.
    EXPECT_TRUE(x->useSecond->GetCheck());
    // Being greyed and being ticked are separate states: a greyed box keeps its tick, which takes
    // effect again when the group is enabled.
    EXPECT_TRUE(Disabled(x->useSecond) && Disabled(x->aperture2) && Disabled(x->aperture));
    Tick(x->defineSearch);
    EXPECT_FALSE(Disabled(x->aperture) || Disabled(x->aperture2) || Disabled(x->sigma));
    // The box started ticked, so this click clears it and greys the second aperture alone.
    Tick(x->useSecond);
    EXPECT_TRUE(Disabled(x->aperture2));
    // Switching the group off and on must not simply enable every member: the second aperture also
    // depends on its own check box and has to stay greyed.
    Tick(x->defineSearch);
    Tick(x->defineSearch);  // back on, "Use 2nd Aperture" still off
    EXPECT_TRUE(Disabled(x->aperture2));
    TypeInto(x->aperture->edit, "41");
    // The minimum comes from the starting 23, giving 23 + 2 = 25. Had it followed the typed 41, it
    // would be 43.
    EXPECT_EQ(x->aperture2->minimum, 25);  // the settings' size + 2, for good
    // The other groups.
    struct Group {
      // One check box and one control it governs, with the page that must be open for the box to
      // be clicked.
      uint32_t page;
      vcont::CCheckBox* box;
      view::CView* member;
    } groups[] = {{2, x->defineCurvature, x->curvature}, {3, x->definePlate, x->focalBox},
                  {3, x->definePlate, x->decBoxes.seconds}, {4, x->defineCatalogs, x->limit[1]},
                  {5, x->defineMatch, x->span},           {6, x->hdrDarks, x->loDark},
                  {6, x->hdrFlats, x->hiFlat}};
    for (const Group& g : groups) {
      Page(x, g.page);
      // The test compares against the state before the click instead of expecting a fixed one.
      // This lets the plate box appear twice: its first row switches the group one way and its
      // second row switches it back.
      const bool was = Disabled(g.member);
      Tick(g.box);
      EXPECT_NE(Disabled(g.member), was) << g.page;
    }
    // "Use 1st image plate parameters for all images" greys nothing.
    Page(x, 3);
    const bool focalGrey = Disabled(x->focalBox);
    Tick(x->forwardPlate);
    EXPECT_EQ(Disabled(x->focalBox), focalGrey);
    vtest::CloseBox(x);
  });
  // Nothing of it is kept: the next dialog starts from the settings again.
  d = new CPhotometryTaskDialog;
  d->Init();
  // The first dialog was closed with this box ticked and 41 typed as the aperture, so an unticked
  // box and 23 show that neither was written to the settings.
  EXPECT_FALSE(d->defineSearch->GetCheck());
  EXPECT_EQ(d->aperture->GetValue(), 23);
  d->Done();
}

TEST_F(TaskDialog, PlateBoxesKeepScaleFocalLengthAndPixelSizeTogether) {
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  RunAsUser<CPhotometryTaskDialog>(d, [](CPhotometryTaskDialog* x) {
    Page(x, 3);
    // The plate boxes start greyed, so the group has to be enabled before anything can be clicked
    // or typed in it.
    Tick(x->definePlate);
    // Scale in arcseconds per pixel is 206.265 * pixel size in microns * binning / focal length in
    // millimetres. With a focal length of 1000 and a pixel of 9 this gives 206.265 * 9 / 1000 =
    // 1.8564.
    EXPECT_NEAR(x->scaleX, 1.8564, 1e-4);
    // The arrow of X binning: 1 to 2.
    vtest::Click(x->binXBox, x->binXBox->rect.width - 4, 4);
    vtest::PumpUntilIdle(200);
    EXPECT_EQ(x->binX, 2u);
    // Binning 2 doubles the effective pixel on this axis, 2 * 1.8564 = 3.7128. The Y scale and the
    // focal length must stay as they were.
    EXPECT_NEAR(x->scaleX, 3.7128, 1e-4);
    EXPECT_NEAR(x->scaleY, 1.8564, 1e-4);
    EXPECT_NEAR(x->focal, 1000.0, 1e-9);
    // Binning goes back to 1 first, since it enters the focal length worked out next: 206.265 * 9
    // * 1 / 1.0 = 1856.38, and twice that if it were still 2.
    TypeInto(x->binXBox->edit, "1");
    TypeInto(x->scaleXBox->edit, "1.0");
    EXPECT_NEAR(x->focal, 1856.38, 0.01);
    EXPECT_NEAR(x->focalBox->GetValue(), 1856.38, 0.01);
    EXPECT_NEAR(x->scaleY, 1.8564, 1e-4);  // the other axis keeps its scale
    TypeInto(x->focalBox->edit, "500");
    // A typed focal length works the other way and drives the scales, here the Y axis too: 206.265
    // * 9 / 500 = 3.7128.
    EXPECT_NEAR(x->scaleY, 3.7128, 1e-3);
    vtest::CloseBox(x);
  });
}

TEST_F(TaskDialog, AChosenFrameFillsAnEmptyFolderAndBecomesTheBrowseFolder) {
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  RunAsUser<CPhotometryTaskDialog>(d, [](CPhotometryTaskDialog* x) {
    EXPECT_STREQ(x->folder->edit->Text(), "");
    TypeInto(x->fieldDescription->edit, "/elsewhere/m42.qfd");  // never moves the folder
    EXPECT_STREQ(x->folder->edit->Text(), "");
    // The folder box is empty, so it takes the frame's path without the file name.
    TypeInto(x->dark->edit, "/data/A/dark.fits");
    EXPECT_STREQ(x->folder->edit->Text(), "/data/A");
    // A braced list in a range-for needs a single element type, so the boxes are cast to one
    // pointer type. The three stand on different pages, showing that the browse folder reaches
    // boxes other than the one typed in.
    for (qtool::CFilePathBox* b : {static_cast<qtool::CFilePathBox*>(x->flat),
                                   static_cast<qtool::CFilePathBox*>(x->reference),
                                   static_cast<qtool::CFilePathBox*>(x->loFlat)})
      EXPECT_STREQ(b->initialMask, "/data/A");
    // A folder already there stays; the browse folders follow the frame.
    TypeInto(x->flat->edit, "/data/B/flat.fits");
    EXPECT_STREQ(x->folder->edit->Text(), "/data/A");
    EXPECT_STREQ(x->hiDark->initialMask, "/data/B");
    vtest::CloseBox(x);
  });
  // The setting follows the last chosen frame, /data/B, although the folder box still says
  // /data/A.
  EXPECT_STREQ(app.settings.Photometry.PhotometryTaskFolder, "/data/B");
}

// The dialog filled by typing, saved, loaded into a fresh dialog and saved
// again: the two files are the same bytes, and the first is the expected text.
TEST_F(TaskDialog, ASavedTaskLoadsBackAndSavesToTheSameBytes) {
  const std::string first = File("night.qpt"), second = File("again.qpt");
  // Static, so the callbacks can read them without a capture. They are assigned separately because
  // a static initialiser runs once per process and would keep an old path if the test were
  // repeated.
  static std::string firstPath, secondPath;
  firstPath = first;
  secondPath = second;
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  RunAsUser<CPhotometryTaskDialog>(d, [](CPhotometryTaskDialog* x) {
    TypeInto(x->folder->edit, "/data/night1");
    TypeInto(x->dark->edit, "/data/night1/dark.fits");
    Tick(x->defineSearch);
    Page(x, 3);
    Tick(x->definePlate);
    TypeInto(x->raBoxes.whole->edit, "5");
    TypeInto(x->raBoxes.minutes->edit, "35");
    TypeInto(x->raBoxes.seconds->edit, "17.3");
    // As a number -0 is just 0, so the sign has to be kept apart from the value; without it the
    // position would move to +30 minutes.
    TypeInto(x->decBoxes.whole->edit, "-0");  // a declination just south of the equator
    TypeInto(x->decBoxes.minutes->edit, "30");
    Page(x, 4);
    Tick(x->defineCatalogs);
    // Item 3 is written to the file as catalog_type = 4, which the text check below relies on.
    x->catalogType[0]->ChooseItem(3);  // UCAC5
    TypeInto(x->catalogFolder[0]->edit, "/cat/ucac5");
    TypeInto(x->limit[0]->edit, "15.5");
    Page(x, 2);
    Tick(x->defineCurvature);  // no file: the section without keys
    // The answer must be in place before the click, because the click opens the file dialog that
    // takes it.
    Rec().file = firstPath;
    ASSERT_TRUE(astrotest::ClickAt(x, 120 + 50, 420 + 12));  // Save task file
    vtest::CloseBox(x);
  });
  const std::string text = testsupport::ReadFile(first);
  const std::string expectedStart =
      "[photometry_task]\r\nfile_directory = /data/night1\r\nfile_mask = *.fits\r\n"
      "dark_frame = /data/night1/dark.fits\r\ndefine_search_parameters = TRUE\r\n"
      "define_field_curvature = TRUE\r\nforward_plate_parameters = FALSE\r\ndefine_plate_parameters = TRUE\r\n"
      "define_catalog_parameters = TRUE\r\ndefine_match_parameters = FALSE\r\n"
      "define_HDR_dark_frames = FALSE\r\ndefine_HDR_flat_fields = FALSE\r\n\r\n"
      "[star_search_parameters]\r\naperture1 = 23\r\naperture2 = 27\r\nnum_sigma = 3E+0\r\nnum_pixels = 3\r\n\r\n"
      "[field_curvature]\r\n\r\n[plate_parameters]\r\n";
  // Only the start is compared as text; the plate values that follow include a computed
  // declination, which is checked as a number with a tolerance.
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
  // Real numbers are written with an exponent, so the typed 15.5 becomes 1.55E+1.
  EXPECT_NE(text.find("catalog_type = 4\r\ncatalog_path = /cat/ucac5\r\ncatalog_limit_mag = 1.55E+1\r\n"
                      "catalog_type2 = "),
            std::string::npos)
      << text;
  // The second catalogue's limit was left untouched, and a limit with no value gets no key at all.
  EXPECT_EQ(text.find("catalog_limit_mag2"), std::string::npos);
  // The declination keeps its sign: -0.5 degrees.
  const size_t at = text.find("dec = ");
  // This must stop the test if the key is absent: npos + 6 wraps round to 5, and the next line
  // would parse text from the wrong place.
  ASSERT_NE(at, std::string::npos);
  // The file holds radians, so 30 minutes south is -0.5 * pi / 180, about -0.0087. The 6 skips the
  // characters of the key and its equals sign.
  EXPECT_NEAR(std::stod(text.substr(at + 6)), -0.5 * M_PI / 180, 1e-15);
  // Typing the dark frame had moved this setting to /data/night1; saving moves it on to the folder
  // of the task file. The comparison drops the final character of File(""), the path separator.
  EXPECT_EQ(app.settings.Photometry.PhotometryTaskFolder, File("").substr(0, File("").size() - 1));

  d = new CPhotometryTaskDialog;
  d->Init();
  RunAsUser<CPhotometryTaskDialog>(d, [](CPhotometryTaskDialog* x) {
    Rec().file = firstPath;
    ASSERT_TRUE(astrotest::ClickAt(x, 10 + 50, 420 + 12));  // Load task file
    EXPECT_STREQ(x->folder->edit->Text(), "/data/night1");
    EXPECT_TRUE(x->decBoxes.whole->IsNegative());
    EXPECT_EQ(x->decBoxes.minutes->GetValue(), 30);
    EXPECT_EQ(x->raBoxes.minutes->GetValue(), 35);
    EXPECT_NEAR(x->raBoxes.seconds->GetValue(), 17.3, 1e-9);
    EXPECT_FALSE(Disabled(x->focalBox));
    // The file says FALSE for the match group, so its controls stay greyed, while the plate group
    // was saved as TRUE and is enabled.
    EXPECT_TRUE(Disabled(x->span));
    // Loading moved the task folder to the images' folder.
    EXPECT_STREQ(appcore::PTAVO->settings.Photometry.PhotometryTaskFolder, "/data/night1");
    Rec().file = secondPath;
    ASSERT_TRUE(astrotest::ClickAt(x, 120 + 50, 420 + 12));
    vtest::CloseBox(x);
  });
  // Byte equality covers every saved key at once, including those not checked one by one above: a
  // value lost or rounded on loading would change the second file.
  EXPECT_EQ(testsupport::ReadFile(second), text);
}

TEST_F(TaskDialog, LoadingCarriesSecondsAndLeavesAGroupWithoutItsSectionGreyed) {
  const std::string path = File("odd.qpt");
  char ra[64];
  // Right ascension is stored in radians, pi / 12 to the hour. Seventeen significant digits bring
  // a double back exactly, so the seconds checked later do not suffer from the printing.
  std::snprintf(ra, sizeof ra, "%.17g", M_PI / 12 * 23.99999);
  testsupport::WriteFile(path, std::string("[photometry_task]\r\nfile_directory = /d\r\nfile_mask = *.fit\r\n"
                                           "define_plate_parameters = TRUE\r\ndefine_match_parameters = TRUE\r\n"
                                           "define_search_parameters = 1\r\n\r\n[star_search_parameters]\r\n"
                                           "aperture1 = 19\r\n\r\n[match_parameters]\r\nplate_span = 7\r\n"
                                           "image_stars = x\r\n"));
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  // A marker value: the file asks for plate parameters but has no such section, so finding 7.5
  // after the load shows that the field was left alone.
  d->pixelX = 7.5;
  ASSERT_TRUE(qpmtool::ReadPhotometryTask(d, path.c_str()));
  EXPECT_TRUE(d->definePlate->GetCheck());
  // The tick follows the flag in the first section, but the controls are enabled only when the
  // group's own section exists too.
  EXPECT_TRUE(Disabled(d->focalBox));
  EXPECT_EQ(d->pixelX, 7.5);
  EXPECT_EQ(d->aperture->GetValue(), 19);
  EXPECT_FALSE(d->useSecond->GetCheck());  // no aperture2: unticked and greyed
  EXPECT_TRUE(Disabled(d->aperture2));
  EXPECT_EQ(d->span->GetValue(), 7);
  EXPECT_EQ(d->imageStars->GetValue(), 15);  // unreadable: as if absent
  EXPECT_STREQ(d->mask->Text(), "*.fit");
  d->Done();

  testsupport::WriteFile(path, std::string("[photometry_task]\r\nfile_directory = /d\r\nfile_mask = *\r\n"
                                           "define_plate_parameters = TRUE\r\n\r\n[plate_parameters]\r\nra = ") +
                                   ra + "\r\ndec = -0.0001\r\n");
  d = new CPhotometryTaskDialog;
  d->Init();
  ASSERT_TRUE(qpmtool::ReadPhotometryTask(d, path.c_str()));
  // 23.99999 hours is 23 h and 59.9994 min, and 0.9994 min is 59.964 s. Rounding up at any step
  // would give 60 seconds or 24 hours.
  EXPECT_EQ(d->raBoxes.whole->GetValue(), 23);
  EXPECT_EQ(d->raBoxes.minutes->GetValue(), 59);
  EXPECT_NEAR(d->raBoxes.seconds->GetValue(), 59.964, 1e-9);
  // -0.0001 radians is about -20.6 arcseconds, so the whole degrees are 0 and the sign survives
  // only as the box's negative mark.
  EXPECT_TRUE(d->decBoxes.whole->IsNegative());
  EXPECT_LT(d->PlateDec(), 0.0);
  // Not a task: the dialog keeps its values.
  testsupport::WriteFile(path, "[other]\r\nfile_mask = x\r\n");
  EXPECT_FALSE(qpmtool::ReadPhotometryTask(d, path.c_str()));
  // The mask is still the one from the previous load, not the x found under the foreign section.
  EXPECT_STREQ(d->mask->Text(), "*");
  d->Done();
}

TEST_F(TaskDialog, SavingRefusesWithoutFolderOrMaskAndReportsAFailedWrite) {
  const std::string path = File("t.qpt");
  // Existing content shows whether a refused save touches the target: the file must still read
  // "old" at the end, so the checks have to come before it is opened for writing.
  testsupport::WriteFile(path, "old");
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  struct Case {
    // One refusal: the folder and mask to set, the target path, where null means the existing
    // file, and the exact box expected.
    const char* folder;
    const char* mask;
    const char* target;
    const char* box;
  } cases[] = {{"", "*.fits", nullptr, "Error|Cannot save task to file.\nMissing photometry files folder."},
               {"/d", "", nullptr, "Error|Cannot save task to file.\nMissing photometry files mask."},
               {"/d", "*.fits", "/nonexistent-folder/t.qpt",
                "Error|Cannot save task to file.\n/nonexistent-folder/t.qpt"}};
  for (const Case& c : cases) {
    // Drops the previous case's box, so that a count of one means this save reported exactly once.
    rec.Clear();
    d->folder->edit->SetText(259, c.folder);
    d->mask->SetText(259, c.mask);
    EXPECT_FALSE(qpmtool::WritePhotometryTask(d, c.target ? c.target : path.c_str()));
    ASSERT_EQ(rec.seen.size(), 1u) << c.box;
    EXPECT_EQ(rec.seen[0], c.box);
  }
  EXPECT_EQ(testsupport::ReadFile(path), "old");
  d->Done();
}

TEST_F(TaskDialog, RunChecksTheTaskWarnsOfAMissingFlatAndFillsTheRecord) {
  const std::string dark = File("dark.fits");
  // The content is no real image; the check accepts the dark frame because the file exists.
  testsupport::WriteFile(dark, "x");
  static std::string darkPath, flatPath;
  darkPath = dark;
  flatPath = File("missing_flat.fits");
  auto* d = new CPhotometryTaskDialog;
  d->Init();
  // RunModal below does not return until the dialog closes, so the user's actions have to be
  // arranged beforehand and run from inside its loop.
  jobtest::CLater later(
      [](void* c) {
        auto* x = static_cast<CPhotometryTaskDialog*>(c);
        TypeInto(x->folder->edit, "/data/night1");
        TypeInto(x->dark->edit, darkPath);
        TypeInto(x->flat->edit, flatPath);
        Page(x, 4);
        Tick(x->defineCatalogs);
        // One folder is typed without a closing slash and one with it; the record must end both
        // with exactly one.
        TypeInto(x->catalogFolder[0]->edit, "/cat/a");
        TypeInto(x->catalogFolder[1]->edit, "/cat/b/");
        TypeInto(x->limit[0]->edit, "99.5");
        TypeInto(x->limit[1]->edit, "98.9");
        Page(x, 1);
        Tick(x->defineSearch);
        // The box starts ticked from the settings, so this clears it, and the record then carries
        // 0 as the second aperture instead of 27.
        Tick(x->useSecond);
        EXPECT_TRUE(astrotest::ClickAt(x, 230 + 100, 420 + 12));  // Run photometry task
      },
      d);
  const uint32_t r = d->RunModal(2);
  later.Done();
  EXPECT_EQ(r, view::cmOK);
  // The check as the window makes it, before the dialog goes.
  rec.Clear();
  // A missing flat is a warning and not an error: the result is still 1, and the path is blanked
  // in the record so the run goes on without a flat.
  EXPECT_EQ(qpmtool::CheckPhotometryTask(d, &d->task), 1);
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0], "Warning|Flat field specified, but not found on disk:\n" + flatPath +
                                     "\nFlat field will not be applied.");
  EXPECT_STREQ(d->task.darkFrame, dark.c_str());
  EXPECT_STREQ(d->task.flatField, "");
  EXPECT_STREQ(d->task.catalogFolder, "/cat/a/");
  EXPECT_STREQ(d->task.catalogFolder2, "/cat/b/");
  // The typed 99.5 becomes 100 while 98.9 is kept as it is; an empty box, tried below, gives 100
  // as well.
  EXPECT_EQ(d->task.limitMagnitude, 100.0);
  EXPECT_EQ(d->task.limitMagnitude2, 98.9);
  EXPECT_EQ(d->task.aperture1, 23);
  EXPECT_EQ(d->task.aperture2, 0);
  d->limit[0]->edit->SetText(0, "");
  qpmtool::CheckPhotometryTask(d, &d->task);
  EXPECT_EQ(d->task.limitMagnitude, 100.0);

  // Folder and mask both empty: only the folder is named.
  d->folder->edit->SetText(259, "");
  d->mask->SetText(259, "");
  rec.Clear();
  // The result 0 refuses the run, and the check ends at the first error, so the empty mask gets no
  // box of its own.
  EXPECT_EQ(qpmtool::CheckPhotometryTask(d, &d->task), 0);
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0], "Error|Missing or empty file_directory parameter");
  d->Done();
}

}  // namespace
