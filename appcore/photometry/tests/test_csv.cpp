// The per-image tables: names, the dialog with each option bit, python's
// csv module reading every table back against the star getters, a refused
// overwrite and an unwritable folder; and the heliocentric time against
// astropy over the sky and 1990 to 2040.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/astro_fixture.h"
#include "photometry_test.h"
#include "image/stars.h"
#include "photometry/dialogs.h"
#include "runlib/os.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "vtest/kit.h"

namespace {

using qimg::CPixels;

// Reaches the running fixture's recorder from the lambdas that play the user, which capture
// nothing. SetUp points it at the fixture's own member, so Rec() may be used only while a
// PhotometryTablesWindow test runs.
vtest::CBoxScript* gRecorder = nullptr;
vtest::CBoxScript& Rec() { return *gRecorder; }

// SYSTEMTIME counts whole milliseconds, so a time that went through here can differ slightly from
// the jd passed in.
SYSTEMTIME At(double jd) {
  SYSTEMTIME t{};
  os::JDToSystemTime(jd, &t);
  return t;
}

// A name of digits alone becomes empty, as with 2023, yet the single character 7 stays. Digits go
// with or without an underscore before them.
TEST(PhotometryTables, ProposedNamesDropTheExtensionAndARunningNumber) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/d/M42_0007.fits", "M42"}, {"/d/Image12.fits", "Image"}, {"/d/V1234.fits", "V"},
               {"/d/2023.fits", ""},        {"/d/7.fits", "7"},         {"/d/_12.fit", ""},
               {"plain", "plain"}};
  for (const Case& c : cases) {
    char n[260];
    // 259 is one less than the buffer, which leaves room for the closing zero.
    qpmtool::ProposeCSVName(c.path, 259, n);
    EXPECT_STREQ(n, c.name) << c.path;
  }
}

// The position goes in as sine and cosine of R.A., then sine, cosine and tangent of Dec., so 0, 1,
// 0, 1, 0 is R.A. 0, Dec. 0. The expected shift is -0.001023 day, about -88.4 s, and the tolerance
// of 5e-7 day is about 0.04 s.
TEST(PhotometryTables, HeliocentricTimeAgreesWithAstropy) {
  // The example: JD 2451545.0 at R.A. 0, Dec. 0.
  EXPECT_NEAR(qpmtool::GeocentricToHeliocentricJD(2451545.0, 0, 1, 0, 1, 0), 2451544.998977, 5e-7);
  std::ostringstream in;
  struct Row {
    double jd, ra, dec;
  };
  // Keeps the inputs in the order they are written, because the script's answers are matched to
  // them by position alone.
  std::vector<Row> rows;
  for (double year : {1990.0, 2005.3, 2020.0, 2031.7, 2040.0})
    for (double ra : {0.0, 83.8, 150.0, 201.4, 279.2, 359.0})
      for (double dec : {-75.0, -16.7, 0.0, 38.8, 61.0, 88.0}) {
        // Years count as 365.25 days from 2000.0, so 2005.3 starts at 2453480.825. The R.A. term
        // adds up to 51 days, so each R.A. is tested at a different date.
        const double jd = 2451545.0 + (year - 2000.0) * 365.25 + ra / 7.0;
        rows.push_back({jd, ra, dec});
        char line[96];
        // Eight decimals of a day are about 0.9 ms, far below the 0.2 s allowed further down.
        std::snprintf(line, sizeof line, "%.8f %.6f %.6f\n", jd, ra, dec);
        in << line;
      }
  testsupport::CTempFolder tmp("tavo_hjd");
  ASSERT_TRUE(testsupport::WriteFile(tmp.File("in.txt"), in.str()));
  int status = 0;
  const std::string out = testsupport::Run("/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                                               "/data/hjd_astropy.py < " + tmp.File("in.txt"),
                                           &status);
  // Stops here when the script failed, since its output would then not be numbers to compare.
  ASSERT_EQ(status, 0) << "needs python3 with astropy";
  std::istringstream lines(out);
  double worst = 0;
  for (const Row& r : rows) {
    double expected = 0;
    // Fails when the script printed fewer values than there are rows.
    ASSERT_TRUE(lines >> expected);
    const double a = r.ra * M_PI / 180, d = r.dec * M_PI / 180;
    const double hjd =
        qpmtool::GeocentricToHeliocentricJD(r.jd, std::sin(a), std::cos(a), std::sin(d), std::cos(d), std::tan(d));
    // The difference is in days; 86400 turns it into seconds.
    const double seconds = std::fabs(hjd - expected) * 86400;
    worst = std::max(worst, seconds);
    EXPECT_LT(seconds, 0.2) << r.jd << " " << r.ra << " " << r.dec;
  }
  std::printf("worst HJD difference to astropy: %.3f s\n", worst);
}

class PhotometryTablesWindow : public phototest::PhotometryTest {
 protected:
  testsupport::CTempFolder out{"tavo_csv"};
  vtest::CBoxScript rec;
  // Each call of Image takes one entry, so a test can make at most four images.
  qcat::CStarTreeElem catalogStars[4];  // the catalogue's, not the images'
  int catalogUsed = 0;

  void SetUp() override {
    rec.answerFiles = true;  // file dialogs the test does not answer are cancelled
    // Installed before the base class sets up, so that boxes opened during that step reach the
    // recorder too.
    rec.Install();
    phototest::PhotometryTest::SetUp();
    gRecorder = &rec;
    app->settings.Main.MessageLevel = 3;
  }
  appcore::TPhotometrySettings& ps() { return app->settings.Photometry; }

  // Makes an image with five stars, exposed for 60 s around jd. The centre is in radians; a Dec.
  // of 91.0, beyond any real declination, stands for an unknown centre.
  CPixels* Image(double jd, const char* name, double ra, double dec) {
    CPixels* p = app->CreatePixels(64, 48, 2);
    p->ExposureBegin = At(jd - 30.0 / 86400);
    p->ExposureEnd = At(jd + 30.0 / 86400);
    p->ExposureTime = 60;
    std::snprintf(p->Path, sizeof p->Path, "/data/%s.fits", name);
    std::snprintf(p->Filter, sizeof p->Filter, "V");
    p->RA = ra;
    p->Dec = dec;
    p->SecPixX = p->SecPixY = 1.5;
    // The stars run from (5, 7) to (45, 31), all inside 64 x 48. Flux rises from 1000 to 1400, so
    // brightest first means the last one made comes first.
    for (int i = 0; i < 5; ++i) {
      auto* s = new qcat::CStarTreeElem;
      s->KeyX = s->X = 5 + 10 * i;
      s->KeyY = s->Y = 7 + 6 * i;
      s->Flux = 1000 + 100 * i;
      s->MaxPixel = 100;
      s->RA = 1.0 + i * 1e-4;
      s->Dec = 0.2;
      // The brightest star's name holds the separator and quotes, so a table reads back right only
      // if the writer quotes it. That format has no conversion, and the spare argument is ignored.
      std::snprintf(s->Name, sizeof s->Name, i == 4 ? "V1;odd \"x\"" : "S%d", i);
      // Only S3 has a catalogue star; the other four test the empty catalogue columns.
      if (i == 3) {
        s->CatalogStar = &catalogStars[catalogUsed++];
        std::snprintf(s->CatalogStar->Name, sizeof s->CatalogStar->Name, "UCAC4 450-012345");
        s->CatalogStar->Mag = 12.25f;
      }
      p->Stars.InsertUnique(s);
    }
    return p;
  }
  // Hands the named tables to the python reader and returns what it prints. A failing reader marks
  // the test failed, but the text still comes back.
  std::string Tables(const std::vector<std::string>& files) {
    std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) + "/data/read_tables.py";
    for (const std::string& f : files) cmd += " " + testsupport::Quote(out.File(f));
    int status = 0;
    const std::string text = testsupport::Run(cmd, &status);
    EXPECT_EQ(status, 0) << text;
    return text;
  }
  // The rows the getters give, brightest first, as the reader prints them.
  static std::string Expected(CPixels* p, uint32_t options, uint32_t limit) {
    std::string s;
    vtree::CAVLTreeElem2* e = nullptr;
    uint32_t n = 0;
    // Stops at the limit or at the end of the tree, whichever is first. A limit of 3 gives the
    // odd-named star, S3 and S2.
    for (bool ok = p->Stars.GetFirst2(&e); ok && n < limit; ok = p->Stars.GetNextElem2(e, &e), ++n) {
      auto* star = static_cast<qcat::CStarTreeElem*>(e);
      char t[128];
      std::vector<std::string> f;
      // Adds one field for each call, empty when there is no star to ask, so a missing catalogue
      // star never shifts the later columns. Clearing t first keeps the previous field's text from
      // showing through.
      auto get = [&](void (qcat::CStarTreeElem::*g)(uint32_t, char*), qcat::CStarTreeElem* x) {
        t[0] = 0;
        if (x) (x->*g)(127, t);
        f.push_back(t);
      };
      get(&qcat::CStarTreeElem::GetNameStr, star);
      if (options & 1) {
        get(&qcat::CStarTreeElem::GetXStr, star);
        get(&qcat::CStarTreeElem::GetYStr, star);
      }
      if (options & 2) get(&qcat::CStarTreeElem::GetFluxStr, star);
      if (options & 4) {
        get(&qcat::CStarTreeElem::GetRAStr, star);
        get(&qcat::CStarTreeElem::GetDecStr, star);
      }
      qcat::CStarTreeElem* c = star->CatalogStar;
      if (options & 8) {
        f.push_back(c ? "undefined" : "");
        get(&qcat::CStarTreeElem::GetNameStr, c);
      }
      if (options & 16) {
        get(&qcat::CStarTreeElem::GetRAStr, c);
        get(&qcat::CStarTreeElem::GetDecStr, c);
      }
      if (options & 32) get(&qcat::CStarTreeElem::GetMagStr, c);
      if (options & 64) get(&qcat::CStarTreeElem::GetB_VStr, c);
      if (options & 128) get(&qcat::CStarTreeElem::GetJ_KStr, c);
      if (options & 256) {
        get(&qcat::CStarTreeElem::GetBackgroundStr, star);
        get(&qcat::CStarTreeElem::GetBackgroundDevStr, star);
        // Index 10 is the automatic aperture, which the table puts before Ap1 to Ap10, at indices
        // 0 to 9.
        for (uint32_t a : {10u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
          t[0] = 0;
          star->GetApertureStr(127, t, a);
          f.push_back(t);
        }
      }
      // The reader's output separates fields with the character 0x1F, so a semicolon inside a name
      // stays distinct from a column break.
      for (size_t i = 0; i < f.size(); ++i) s += (i ? "\x1f" : "") + f[i];
      s += "\n";
    }
    return s;
  }
};

TEST_F(PhotometryTablesWindow, EachOptionBitGivesItsColumnsAndEveryTableReadsBack) {
  Open();
  const double t0 = 2460223.38;
  // The centres differ on purpose, and the third is unknown. The first is known, so no file may
  // have an empty HJD line.
  CPixels* images[3] = {Image(t0, "run_a", 1.0, 0.2), Image(t0 + 0.01, "run_b", 1.2, 0.3),
                        Image(t0 + 0.02, "run_c", -1.0, 91.0)};
  for (CPixels* p : images) ASSERT_TRUE(list->AddPixels(p));
  list->Elem(3)->Use = 0;  // written all the same
  // The index is the option's bit number, and the order must match the order in which Expected
  // adds its fields.
  static const char* const columns[9] = {"X;Y",        "ADU",       "RA;Dec",    "Catalog;CatalogId",
                                         "CatalogRA;CatalogDec", "CatalogMag", "CatalogBV", "CatalogJK",
                                         "Back;BackDev;ApAuto;Ap1;Ap2;Ap3;Ap4;Ap5;Ap6;Ap7;Ap8;Ap9;Ap10"};
  // Passes 0 to 8 set one bit each; pass 9 sets all nine, 0x1FF.
  for (uint32_t bit = 0; bit <= 9; ++bit) {
    const uint32_t options = bit == 9 ? 0x1FF : (1u << bit);
    // With five stars, 3 cuts the table short and 10 does not.
    const uint32_t limit = bit == 2 ? 3 : 10;
    // Each pass writes over the tables of the one before, so after the loop the files hold all
    // columns. The folder needs its closing slash, because the file name is appended directly.
    ASSERT_TRUE(qpmtool::WritePhotometryCSV(list, (out.Path() + "/").c_str(), "run", limit, options, TRUE));
    const std::string text = Tables({"run_0000.csv", "run_0001.csv", "run_0002.csv"});
    std::string want;
    for (int k = 0; k < 3; ++k) {
      const std::string file = "FILE run_000" + std::to_string(k) + ".csv\n";
      const size_t at = text.find(file);
      ASSERT_NE(at, std::string::npos) << text;
      // A table's part runs to the next FILE line, or to the end of the text for the last one.
      const size_t next = text.find("FILE ", at + 1);
      const std::string part = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      std::string header = "Name";
      for (uint32_t b = 0; b < 9; ++b)
        if (options & (1u << b)) header += std::string(";") + columns[b];
      std::string columnLine;
      for (char c : header) columnLine += c == ';' ? '\x1f' : c;
      const size_t h = part.find("\nName");
      ASSERT_NE(h, std::string::npos);
      // Compares everything from the column line to the end of the part, so a surplus row fails as
      // well as a missing one. With options 4 the column line holds Name, RA and Dec.
      EXPECT_EQ(part.substr(h + 1), columnLine + "\n" + Expected(images[k], options, limit)) << options;
      // The key lines that say which image it is.
      EXPECT_NE(part.find("\nFilter\x1fV\n"), std::string::npos);
      EXPECT_NE(part.find("\nSoftware\x1fTAVO Version 3.35 64bit (x64)\n"), std::string::npos);
      // The first image's centre decides the conversion for all files.
      EXPECT_EQ(part.find("\nHJD\x1f\n"), std::string::npos) << part;
    }
  }
  // The key lines of the first table, checked against the numbers.
  const std::string first = testsupport::ReadFile(out.File("run_0000.csv"));
  char gjd[64];
  // The expected time comes from the list, not from t0, because the exposure times were cut to
  // milliseconds. Elem counts from 1.
  std::snprintf(gjd, sizeof gjd, "GJD;%.8f\r\n", list->Elem(1)->MidTime);
  EXPECT_NE(first.find(gjd), std::string::npos) << first;
  EXPECT_NE(first.find("ExposureTime;60.00000000\r\nJDBegin;"), std::string::npos);
  // The centre was given as 1.0 radian, which is 57.29577951 degrees.
  EXPECT_NE(first.find("CenterRADeg;57.29577951\r\n"), std::string::npos);
  EXPECT_NE(first.find("Width;64\r\nDepth;48\r\n"), std::string::npos);
}

TEST_F(PhotometryTablesWindow, TheDialogStoresItsChoicesAndAsksBeforeReplacingATable) {
  Open();
  const double t0 = 2460223.38;
  // The unknown centre matters for the HJD check near the end: this image is first in the list.
  CPixels* a = Image(t0, "M42_0007", -1.0, 91.0);
  ASSERT_TRUE(list->AddPixels(a));
  ASSERT_TRUE(list->AddPixels(Image(t0 + 0.01, "M42_0008", 1.0, 0.2)));
  list->ShowImage(a);
  vtest::PumpUntilIdle();
  // Bits 0 and 8: positions, and background with apertures.
  ps().CSVOptions = 0x101;
  ps().CSVNumStars = 20;
  std::snprintf(ps().CSVFolder, sizeof ps().CSVFolder, "%s", out.Path().c_str());
  testsupport::WriteFile(out.File("M42_0000.csv"), "old");
  auto* d = new qpmtool::CPhotometryCSVDialog;
  d->Init(w->Pane);
  const uint32_t r = astrotest::RunAsUser<qpmtool::CPhotometryCSVDialog>(d, [](qpmtool::CPhotometryCSVDialog* x) {
    jobtest::CheckShown(x, "photometry_csv.png");
    EXPECT_STREQ(x->name->Text(), "M42");
    EXPECT_TRUE(x->include[0]->GetCheck() && x->include[8]->GetCheck() && !x->include[1]->GetCheck());
    vtest::Click(x->include[8], 4, 4);  // fluxes off
    vtest::Click(x->include[5], 4, 4);  // catalogue magnitude on
    astrotest::TypeInto(x->limit->edit, "30");
    // Queued before the click, because the question comes up while the click is being handled.
    Rec().answers.push_back(vdlg::anNo);  // the first table exists: keep it
    EXPECT_TRUE(astrotest::ClickAt(x, 8 + 60, 322 + 12));
  });
  EXPECT_EQ(r, view::cmOK);
  // 0x101 less bit 8 plus bit 5 is 0x21. The choices are stored although the answer No kept the
  // tables from being written.
  EXPECT_EQ(ps().CSVOptions, 0x21);
  EXPECT_EQ(ps().CSVNumStars, 30u);
  // No answered for the first file: nothing at all was written.
  EXPECT_EQ(testsupport::ReadFile(out.File("M42_0000.csv")), "old");
  EXPECT_EQ(testsupport::ReadFile(out.File("M42_0001.csv")), "");

  // The HJD line stays empty for every file when the first centre is unknown.
  ASSERT_TRUE(qpmtool::WritePhotometryCSV(list, (out.Path() + "/").c_str(), "M42", 5, 0, TRUE));
  EXPECT_NE(testsupport::ReadFile(out.File("M42_0001.csv")).find("\r\nHJD;\r\n"), std::string::npos);
  // Without options only the names are written. The brightest star leads, its name in quotes with
  // the inner quotes doubled, and lines end in CR LF.
  EXPECT_NE(testsupport::ReadFile(out.File("M42_0001.csv")).find("\r\nName\r\n\"V1;odd \"\"x\"\"\"\r\nS3\r\n"), std::string::npos);

  // A folder that cannot be made: the message names the file; nothing is left.
  const std::string gone = out.Path() + "/missing/";
  // Forgets the boxes seen so far, so that the count below covers this call alone.
  rec.Clear();
  EXPECT_FALSE(qpmtool::WritePhotometryCSV(list, gone.c_str(), "M42", 5, 1, TRUE));
  // One message for two images: the writing ends at the first file that fails.
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0], "Error|Cannot create file\n" + gone + "M42_0000.csv");
}

TEST_F(PhotometryTablesWindow, TheToolBarOpensEachDialog) {
  Open();
  struct Case {
    uint32_t command;
    const char* title;
  } cases[] = {{qpmtool::cmPhotometryParams, "Photometry parameters"},
               {qpmtool::cmSetColors, "Set colors of star types"},
               {qpmtool::cmCSV, "Save photometry to CSV"},
               {qpmtool::cmTaskDialog, "Photometry task"},
               {qpmtool::cmReport, "Photometry Report"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(w->ToolBar()->IsCommandEnabled(c.command)) << c.title;
    // Static because the callback below captures nothing; both are set anew for each command.
    static const char* title;
    static bool seen;
    title = c.title;
    seen = false;
    // Set up before the command is pressed, since a dialog that holds the caller until it closes
    // would leave no later chance to close it.
    jobtest::CLater later(
        [](void*) {
          vwin::CWindow* d = vtest::FindWindowByTitle(title);
          seen = d != nullptr;
          if (d) vtest::CloseBox(d);
        },
        nullptr);
    Press(c.command);
    later.Done();
    EXPECT_TRUE(seen) << c.title;
    EXPECT_EQ(vtest::FindWindowByTitle(c.title), nullptr);
  }
}

}  // namespace
