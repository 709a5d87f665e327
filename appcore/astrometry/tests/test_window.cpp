// The astrometry window inside the main window, played as a user: opened
// from the Tools menu, the catalogue and plate typed into the dialogs, stars
// found and the plate solved; the saved file checked by astropy and fitsverify.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include "../../catalog/tests/solve_fields.h"
#include "shell/message.h"
#include "testsupport/testsupport.h"
#include "testkit/astro_fixture.h"
#include "window_fixture.h"
#include "astrometry/astrometry.h"
#include "astrometry/manualmatch.h"
#include "astrometry/starsheet.h"
#include "shell/astro.h"
#include "catalog/catalog.h"
#include "views/vdlg.h"
#include "image/imageview.h"
#include "textdoc/textview.h"
#include "views/vdata.h"
#include "sheetdoc/sheetdoc.h"
#include "win/keys.h"

namespace {

using astrotest::ClickAt;
using astrotest::TypeInto;

// The layout, every box's widest value and the title whole, and a capture.
void CheckShown(vwin::CWindow* w, const char* png) {
  // The qualified name matters: unqualified, the call would find this wrapper itself and recurse
  // without end.
  astrotest::CheckShown(w, png);
  EXPECT_EQ(vtest::TextFitReport(w), "") << png;
}

using astrotest::AstroWindow;
using astrotest::boxes;

// Haversine form, with all angles and the result in radians. It keeps its digits for separations
// of an arcsecond or less, where the arc cosine of a value close to 1 would lose them.
double Separation(double ra1, double dec1, double ra2, double dec2) {
  const double a = std::sin((dec2 - dec1) / 2), b = std::sin((ra2 - ra1) / 2);
  return 2 * std::asin(std::sqrt(a * a + std::cos(dec1) * std::cos(dec2) * b * b));
}

// The pixels of a synthetic field: its found stars as Gaussians over noise,
// brighter stars higher.
qimg::CPixels* Render(appcore::CTAVO* app, const solvefix::Field& f) {
  // Two bytes per sample, which is why the buffer is filled through a uint16_t pointer further
  // down.
  qimg::CPixels* p = app->CreatePixels(f.w, f.h, 2);
  double top = 0;
  for (const auto& s : f.stars) top = std::max(top, s.flux);
  // The frame is summed in double on a level of 1000, so noise of sigma 5 stays far from zero and
  // overlapping stars add up before anything is rounded or cut off.
  std::vector<double> frame(size_t(f.w) * f.h, 1000.0);
  // The fixed seed gives the same noise on each run, so the limits in the tests do not have to
  // allow for a new random frame.
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0, 5);
  for (double& v : frame) v += noise(rng);
  for (const auto& s : f.stars) {
    // The square root squeezes the range of brightness: a star with 1/100 of the top flux still
    // peaks at 80 + 30000 * 0.1 = 3080. The constant 80 is 16 times the noise sigma, so even the
    // faintest star stands clear of the background.
    const double peak = 80 + 30000 * std::sqrt(s.flux / top);
    // Nine pixels are more than six sigmas of the 1.4 px profile. At that distance even the
    // brightest star adds far less than one count, so cutting the square off leaves no visible
    // edge.
    for (int y = int(std::lround(s.y)) - 9; y <= int(std::lround(s.y)) + 9; y++)
      for (int x = int(std::lround(s.x)) - 9; x <= int(std::lround(s.x)) + 9; x++) {
        // Stars close to the border are drawn in part; without this test their squares would write
        // outside the frame or wrap into the neighbouring row.
        if (x < 0 || y < 0 || x >= f.w || y >= f.h) continue;
        const double dx = x - s.x, dy = y - s.y;
        frame[size_t(y) * f.w + x] += peak * std::exp(-(dx * dx + dy * dy) / (2 * 1.4 * 1.4));
      }
  }
  auto* d = static_cast<uint16_t*>(p->Data);
  // Clamped before the conversion, because converting a double outside the range of uint16_t is
  // undefined in C++. Blended bright stars can add up past 65535.
  for (size_t i = 0; i < frame.size(); i++) d[i] = uint16_t(std::min(65535.0, std::max(0.0, frame[i])));
  p->CalculateNewProperties();
  p->FillFITSBasicHead();
  return p;
}

// What the tests type into the dialogs: "UCAC4" from dir, and the field's
// hinted centre and scale.
qimg::CPixels* HintedField(appcore::CTAVO* app, const solvefix::Field& f, const std::string& dir) {
  // The short way past the dialogs for tests that are not about them: the settings and the image
  // get the values directly. Catalogue type 1 is what choosing "UCAC4" in the dialog stores, as
  // the first test checks.
  appcore::CWorkspace& s = app->settings;
  s.Astrometry.CatalogType = 1;
  // The path ends in '/', the form in which the dialog stores it too.
  std::snprintf(s.Astrometry.CatalogPath, sizeof s.Astrometry.CatalogPath, "%s/ucac4/", dir.c_str());
  qimg::CPixels* p = Render(app, f);
  // The field's hints are in degrees, the image keeps its centre in radians.
  p->RA = f.hintRA * M_PI / 180;
  p->Dec = f.hintDec * M_PI / 180;
  p->SecPixX = p->SecPixY = f.hintScale;
  return p;
}

// What the user types into the dialogs.
struct TTyped {
  std::string folder;
  // The right ascension is in hours, that is degrees / 15, since the dialog takes hours, minutes
  // and seconds; the declination is in degrees.
  double raHours, decDeg, scale;
};
// The functions given to CLater capture nothing and get a null argument, so the values to type
// reach them through this object. It has to be filled before the command that opens the dialog is
// pressed.
TTyped typed;

// Splits a value into the texts of three boxes by cutting off the whole part, then the minutes,
// and leaving the rest as seconds with two decimals. For example -12.51 becomes "-12", "30" and
// "36.00".
void Sexagesimal(double v, std::string* whole, std::string* minutes, std::string* seconds) {
  // The sign is taken off first, so that minutes and seconds come out positive and the truncation
  // works the same on both sides of zero.
  const bool negative = v < 0;
  v = std::fabs(v);
  const int w = int(v);
  const int m = int((v - w) * 60);
  const double s = ((v - w) * 60 - m) * 60;
  char t[32];
  // The sign is printed as text, not as part of the number: -0.5 has to give "-0", and an int
  // cannot carry a minus on zero.
  std::snprintf(t, sizeof t, "%s%d", negative ? "-" : "", w);
  *whole = t;
  *minutes = std::to_string(m);
  std::snprintf(t, sizeof t, "%.2f", s);
  *seconds = t;
}

// One long session in which each stage builds on the one before: the catalogue and plate
// parameters feed the solver, the solution fills the sheet, names typed there select the report's
// lines, and the report and the saved file are then compared outside the program.
TEST_F(AstroWindow, FindsStarsAndSolvesAFieldThatAstropyAgreesWith) {
  testsupport::CTempFolder tmp("tavo_astro");
  const std::string dir = tmp.Path();
  std::vector<solvefix::Field> fields;
  ASSERT_TRUE(solvefix::MakeSet(dir, 1, 7, &fields, "800 600")) << "needs python3 with numpy and astropy";
  const solvefix::Field& f = fields[0];

  // Without an image: an empty status bar and no solving.
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->name, "(No image selected)");
  EXPECT_STREQ(w->bar->text, "");
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmSolvePlate));
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmHandSolve));
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmCopyToTelescope));

  // Rendered without the hinted centre and scale, so the plate dialog has to supply them; the
  // tests that use HintedField skip that step.
  qimg::CPixels* p = Render(app, f);
  Open(p);
  vtest::PumpUntilIdle();
  EXPECT_EQ(qamtool::CAstrometryWindow::ActiveImage(), p);
  EXPECT_STREQ(w->bar->text, "Image not solved");
  EXPECT_TRUE(w->tools->IsCommandEnabled(qamtool::cmSolvePlate));
  w->Select();
  vtest::PumpUntilIdle();

  // The catalogue: "UCAC4" and its folder, typed without the trailing '/'.
  typed = TTyped{dir + "/ucac4", f.hintRA / 15, f.hintDec, f.hintScale};
  {
    // Set up before the command is pressed, because the callback looks for a dialog that exists
    // only once the command has opened it.
    astrotest::CLater later(
        [](void*) {
          // The title is the only handle on the dialog. If its caption changes, the lookup finds
          // nothing and the assertion below reports it.
          auto* d = static_cast<qamtool::CCatalogParamsDialog*>(vtest::FindWindowByTitle("Astrometry catalog paremeters"));
          // An ASSERT inside the callback leaves the callback alone; the test body goes on, and
          // the checks of the settings after the block fail as well.
          ASSERT_NE(d, nullptr);
          CheckShown(d, "astro_window_catalog.png");
          // The item is looked up by its text, so the order of the list does not matter here.
          d->type[0]->ChooseItem(d->type[0]->FindItem("UCAC4"));
          TypeInto(d->folder[0]->edit, typed.folder);
          // A point 40 right of and 10 below the button's corner, in the dialog's coordinates. A
          // button moved in the layout needs new numbers here.
          EXPECT_TRUE(ClickAt(d, 150 + 40, 230 + 10));
        },
        nullptr);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCatalogParams));
    vtest::PumpUntilIdle();
    later.Done();
  }
  EXPECT_EQ(app->settings.Astrometry.CatalogType, 1);
  // The folder was typed as ".../ucac4", so the last '/' compared here was added by the program.
  EXPECT_EQ(std::string(app->settings.Astrometry.CatalogPath), dir + "/ucac4/");

  // The plate: the hinted centre and scale typed in.
  {
    astrotest::CLater later(
        [](void*) {
          auto* d = static_cast<qamtool::CPlateParamsDialog*>(vtest::FindWindowByTitle("Plate astrometry information"));
          ASSERT_NE(d, nullptr);
          std::string a, b, c;
          // The same splitter serves both coordinates; what differs is the unit passed in, hours
          // here and degrees for the declination below.
          Sexagesimal(typed.raHours, &a, &b, &c);
          TypeInto(d->raBoxes.whole->edit, a);
          TypeInto(d->raBoxes.minutes->edit, b);
          TypeInto(d->raBoxes.seconds->edit, c);
          Sexagesimal(typed.decDeg, &a, &b, &c);
          TypeInto(d->decBoxes.whole->edit, a);
          TypeInto(d->decBoxes.minutes->edit, b);
          TypeInto(d->decBoxes.seconds->edit, c);
          char s[32];
          // Five decimals round the scale by at most 0.000005, which stays inside the tolerance of
          // 1e-5 used for SecPixX below.
          std::snprintf(s, sizeof s, "%.5f", typed.scale);
          TypeInto(d->scaleXBox->edit, s);
          TypeInto(d->scaleYBox->edit, s);
          EXPECT_TRUE(ClickAt(d, 100 + 40, 302 + 10));
        },
        nullptr);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmPlateParams));
    vtest::PumpUntilIdle();
    later.Done();
  }
  // The right ascension was typed to 0.01 s of time. Half of that is 0.075 arcsec, or about
  // 0.00002 degrees, so rounding alone cannot reach the limit of 1e-4.
  EXPECT_NEAR(p->RA * 180 / M_PI, f.hintRA, 1e-4);
  EXPECT_NEAR(p->Dec * 180 / M_PI, f.hintDec, 1e-4);
  EXPECT_NEAR(p->SecPixX, f.hintScale, 1e-5);

  // A search window of 17 x 17 for these stars (sigma 1.4 px), typed: in the
  // 11 x 11 one their wings raise the threshold to half the peak, and the
  // centroid of the few pixels above it is pulled toward the pixel centre by
  // up to 0.3 px.
  {
    astrotest::CLater later(
        [](void*) {
          auto* d = static_cast<qamtool::CSearchParamsDialog*>(
              vtest::FindWindowByTitle("Star search parameters for Astrometry, Photometry and Image matching"));
          ASSERT_NE(d, nullptr);
          TypeInto(d->aperture->edit, "17");
          EXPECT_TRUE(ClickAt(d, 362 + 40, 136 + 10));  // OK
        },
        nullptr);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSearchParams));
    vtest::PumpUntilIdle();
    later.Done();
  }
  // The box takes the full width of the window, the setting keeps its half: 17 = 2 * 8 + 1.
  EXPECT_EQ(app->settings.Main.Aperture, 8);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmFindStars));
  vtest::PumpUntilIdle();
  // A quarter of the drawn stars may be missing, since stars that overlap can be found as one.
  EXPECT_GT(p->Stars.count, f.stars.size() * 3 / 4);
  EXPECT_EQ(w->sheet->DS_ReadRowsCount(1), p->Stars.count);

  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSolvePlate));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(p->CatalogMatched) << (boxes.empty() ? "" : boxes.back());
  // The message is streamed only when the check fails, which is when the list has an element, so
  // front() is not called on an empty vector. The line above streams even when no box was shown
  // and therefore tests for it.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  // The count 15 is the length of the prefix with its final blank; the number of stars after it is
  // left open.
  EXPECT_EQ(std::strncmp(w->bar->text, "Matched stars: ", 15), 0) << w->bar->text;
  EXPECT_NE(std::strstr(w->bar->text, "Residuals RA: "), nullptr);
  EXPECT_TRUE(w->tools->IsCommandEnabled(qamtool::cmCalcCurvature));
  CheckShown(w, "astro_window_solved.png");
  CheckShown(app, "astro_window_image.png");

  // The sheet marks matched stars and names their catalogue.
  uint32_t marked = 0;
  // Sheet rows count from 1, hence the start and the "<=".
  for (uint32_t row = 1; row <= p->Stars.count; ++row) {
    char star[64], cat[64], attr[2];
    uint32_t a = 0, c = 0;
    (void)attr;
    // Column 1 holds the match mark. The limit of 63 leaves room for the terminating zero in the
    // 64-byte buffer.
    ASSERT_TRUE(w->sheet->DS_ReadDataString(1, row, 1, 63, star, &a, &c));
    if (star[0] == '*') {
      ++marked;
      ASSERT_TRUE(w->sheet->DS_ReadDataString(1, row, 7, 63, cat, &a, &c));
      EXPECT_STREQ(cat, "UCAC4");
    }
  }
  ASSERT_NE(p->CatalogData, nullptr);
  EXPECT_EQ(marked, p->CatalogData->PrimaryPairs.count);
  // A lower bound, so that the equality above cannot be met by two counts close to zero.
  EXPECT_GE(marked, 10u);

  // Isolated matched stars get names typed into the sheet (blended images
  // shift their centroids); the report lists exactly them.
  auto isolated = [&](const qcat::CStarTreeElem* s) {
    // The star's own drawn image is counted as well, so exactly one drawn star within 6 px means
    // that it has no close neighbour.
    int near = 0;
    for (const auto& t : f.stars) near += std::hypot(t.x - s->X, t.y - s->Y) < 6;
    return near == 1;
  };
  std::vector<qcat::CStarPairListElem*> named;
  for (vlist::CListElem* e = p->CatalogData->PrimaryPairs.first; e && named.size() < 200; e = e->next) {
    auto* pair = static_cast<qcat::CStarPairListElem*>(e);
    if (!isolated(pair->ImageStar)) continue;
    uint32_t row = 0;
    // Pairs come in the order of the pair list, rows in the order of the star tree, so the row has
    // to be asked for star by star.
    ASSERT_TRUE(p->Stars.GetOrderOfElem2(pair->ImageStar, &row));
    view::CView* editor = nullptr;
    // Column 8 is the name column, the one titled "Cat. Name" in the sheet test below.
    ASSERT_TRUE(w->sheet->DS_CreateCellEditor(1, row, 8, &editor));
    char name[16];
    // The number in the name is the pair's index in the vector: a report line that starts with
    // "S0012" belongs to named[12]. The check of the report relies on this to get back to the
    // star.
    std::snprintf(name, sizeof name, "S%04zu", named.size());
    static_cast<vcont::CEditBox*>(editor)->SetText(uint32_t(std::strlen(name)), name);
    w->sheet->DS_DoneCellEditor(1, row, 8, &editor, FALSE);
    EXPECT_STREQ(pair->ImageStar->Name, name);
    named.push_back(pair);
  }
  // Enough stars for the medians taken below to mean something.
  ASSERT_GT(named.size(), 100u);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmTextReport));
  vtest::PumpUntilIdle();
  ASSERT_NE(w->report, nullptr);
  CheckShown(w->report, "astro_report.png");
  // The report's own icon, at both sizes.
  for (auto [icon, size] : {std::pair{w->report->bigIcon, 32}, std::pair{w->report->smallIcon, 16}}) {
    ASSERT_NE(icon, nullptr) << size;
    EXPECT_EQ(icon->resourceId, 4003u);
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
    ASSERT_NE(icon->pixels, nullptr);
    uint32_t opaque = 0;
    // The top byte of a pixel is its opacity. More than half of the pixels have to be visible, for
    // example over 512 of the 1024 in the large icon.
    for (int32_t i = 0; i < size * size; ++i) opaque += (icon->pixels[i] >> 24) != 0;
    EXPECT_GT(opaque, uint32_t(size * size / 2)) << "an empty picture";
  }
  auto* doc = static_cast<textdoc::CTextView*>(static_cast<vdata::CDataWindow*>(w->report)->dataView);
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < doc->LineCount(); ++i) {
    char line[256] = {};
    // Blank lines are dropped, so that the number of lines can be compared with the number of
    // named stars.
    if (doc->GetLine(255, line, i) && line[0]) lines.push_back(line);
  }
  // Equality works both ways: no named star is missing, and stars without a typed name take no
  // line.
  ASSERT_EQ(lines.size(), named.size());

  // Saved, then checked outside: astropy's TAN from the plate cards, fitsverify;
  // the program's positions are those of the report.
  const std::string path = dir + "/solved.fits";
  ASSERT_TRUE(p->SaveFITS(uint32_t(path.size()), path.c_str()));
  FILE* out = std::fopen((dir + "/stars.txt").c_str(), "w");
  ASSERT_NE(out, nullptr);
  uint32_t written = 0;
  for (const std::string& line : lines) {
    unsigned index = 0;
    int rh, rm, dd, dm;
    double rs, ds;
    char sign;
    // %u reads decimal digits, so the leading zeros do no harm: "S0012" gives 12. The next check
    // keeps the index inside the vector.
    ASSERT_EQ(std::sscanf(line.c_str(), "S%u", &index), 1) << line;
    ASSERT_LT(index, named.size());
    // The report has fixed columns: 12 bytes for the name, two blanks and "C" at 14, the 16
    // characters of the date from 15, a blank, and the coordinates from 32.
    ASSERT_EQ(line.substr(12, 3), "  C") << line;
    // The sign is read as a character of its own. For "-00 30 00.00" the degrees alone would read
    // as 0 and the minus would be lost.
    ASSERT_EQ(std::sscanf(line.c_str() + 32, "%d %d %lf %c%d %d %lf", &rh, &rm, &rs, &sign, &dd, &dm, &ds), 7)
        << line;
    // The 32 bytes before the coordinates, 12 for the right ascension, a blank, 12 for the
    // declination and 9 at the end make 66.
    EXPECT_EQ(line.size(), 32u + 12 + 1 + 12 + 9) << line;
    // Hours become degrees by the factor 15: "01 02 03.500" is 15.51458 degrees.
    const double ra = (rh + rm / 60.0 + rs / 3600.0) * 15;
    // The sign goes on the whole sum, not on the degrees, so that the minutes and seconds of a
    // southern star count in the same direction.
    const double dec = (sign == '-' ? -1 : 1) * (dd + dm / 60.0 + ds / 3600.0);
    const qcat::CStarTreeElem* s = named[index]->ImageStar;
    const qcat::CStarTreeElem* c = named[index]->CatalogStar;
    ++written;
    // Per star: the measured pixel, the position as the report printed it, and the catalogue
    // position, in degrees. With 17 digits a double survives the way through text unchanged.
    std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g %.17g\n", s->X, s->Y, ra, dec, c->RA * 180 / M_PI,
                 c->Dec * 180 / M_PI);
  }
  // Closed before the script runs, since the last lines may still sit in the stream's buffer.
  std::fclose(out);
  const std::string check = testsupport::Run("/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                                             "/data/check_solution.py " +
                                             path + " " + dir + "/stars.txt");
  unsigned n = 0;
  double toProgram = 1e9, medianToCatalog = 1e9, toCatalog = 1e9;
  char standard[64] = {};
  double stdToProgram = 1e9, stdMedian = 1e9, stdMax = 1e9;
  // The list of cards has no blanks, so a single %63s takes it whole, with room left for the
  // terminating zero.
  ASSERT_EQ(std::sscanf(check.c_str(), "%u %lf %lf %lf %63s %lf %lf %lf", &n, &toProgram, &medianToCatalog,
                        &toCatalog, standard, &stdToProgram, &stdMedian, &stdMax),
            8)
      << check;
  // Guards the limits that follow: a script that skipped stars could meet them with the easy ones.
  EXPECT_EQ(n, written);
  // In arcseconds. The report's own rounding uses up little of it: half of 0.001 s in right
  // ascension is 0.0075 arcsec, and half of 0.01 arcsec in declination is 0.005.
  EXPECT_LT(toProgram, 0.05) << check;
  // The catalogue side carries the detector's centroids of the rendered
  // stars (0.16 px at worst), not only the fit.
  EXPECT_LT(medianToCatalog, 0.25) << check;
  EXPECT_LT(toCatalog, 0.5) << check;
  // The standard TAN cards beside the program's: astropy's WCS of the file
  // maps the stars as the program does.
  EXPECT_STREQ(standard, "CTYPE1,CRVAL1,CRPIX1,CD1_1");
  EXPECT_LT(stdToProgram, 0.05) << check;
  EXPECT_LT(stdMedian, 0.2) << check;
  EXPECT_LT(stdMax, 0.5) << check;
  RecordProperty("standard_wcs_median_arcsec", std::to_string(stdMedian));
  RecordProperty("standard_wcs_max_arcsec", std::to_string(stdMax));
  RecordProperty("standard_wcs_to_program_arcsec", std::to_string(stdToProgram));
  // The quiet run gives a short verdict, the full one below counts the warnings too, and both have
  // to be clean.
  const std::string verify = testsupport::Run("/usr/bin/fitsverify -q " + path);
  EXPECT_NE(verify.find("verification OK"), std::string::npos) << verify;
  const std::string full = testsupport::Run("/usr/bin/fitsverify " + path);
  EXPECT_NE(full.find("Verification found 0 warning(s) and 0 error(s)"), std::string::npos) << full;
  // Cropped, the pixels move: the standard cards go, the program keeps its own.
  p->CropFrame(10, 10, p->Width - 20, p->Depth - 20);
  const std::string cropped = dir + "/cropped.fits";
  ASSERT_TRUE(p->SaveFITS(uint32_t(cropped.size()), cropped.c_str()));
  const std::string kept = testsupport::Run("/usr/bin/python3 -c \"import sys; from astropy.io import fits; "
                                            "h = fits.getheader(sys.argv[1]); print('CTYPE1' in h, 'CD1_1' in h, "
                                            "'TA_MAT_A' in h)\" " + cropped);
  // The answers follow the order of the question: CTYPE1 gone, CD1_1 gone, TA_MAT_A still there.
  EXPECT_EQ(kept, "False False True\n");
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}


// A solved image whose star positions carry a known cubic displacement: the
// measured positions are the ideal ones (the plate transform's) moved by it.
struct TCubic {
  // Ten coefficients per axis in the order of Cubic: X^3, Y^3, X^2 Y, X Y^2, X^2, Y^2, X Y, X, Y
  // and the constant. The program's TFieldCurvature has the same order, since the tests evaluate
  // both with the same function.
  double x[10], y[10];
};
const TCubic kCubic = {{0.002, -0.001, 0.0015, 0.0005, 0.001, -0.0008, 0.0004, 0.003, -0.002, 0},
                       {-0.001, 0.0025, 0.0005, -0.0015, -0.0006, 0.0012, -0.0003, -0.002, 0.004, 0}};

// X and Y are offsets from the image centre divided by the longer side, and the result is in the
// same unit. Multiplied by that side it is a displacement in pixels.
double Cubic(const double* c, double X, double Y) {
  return c[0] * X * X * X + c[1] * Y * Y * Y + c[2] * X * X * Y + c[3] * X * Y * Y + c[4] * X * X + c[5] * Y * Y +
         c[6] * X * Y + c[7] * X + c[8] * Y + c[9];
}

// Builds a solved image without running the solver: a plate transform, random image stars, and for
// each a catalogue star placed so that the cubic is all the transform leaves over. The image must
// hold no stars yet, as the keys start from 0 on each call.
void MakeDistortedSolution(qimg::CPixels* p, uint32_t pairs) {
  // Both axes are divided by the longer side. For 640 x 480 this puts X within -0.5 to 0.5 and Y
  // within -0.375 to 0.375, the ranges over which the fit is compared later.
  const double s = std::max(p->Width, p->Depth);
  delete p->Astrometry;
  p->Astrometry = new qcat::CAstrometryData;
  qcat::CAstrometryData& t = *p->Astrometry;
  t.X0 = p->Width * 0.5;
  t.Y0 = p->Depth * 0.5;
  // 206264.806 is the number of arcseconds in a radian, so the transform turns pixels into
  // radians.
  const double k = 2.0 / 206264.806, a = 0.3;  // 2"/px, turned by 0.3 rad
  // A pure rotation with one scale: A equals E and B is the negative of D. The curvature is then
  // the only distortion in the data.
  t.A = k * std::cos(a);
  t.B = -k * std::sin(a);
  t.D = k * std::sin(a);
  t.E = k * std::cos(a);
  t.C = 1e-5;
  t.F = -2e-5;
  p->CatalogData = new qcat::CCatalogData;
  p->CatalogData->Primary = new qcat::CCatalogPlate;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(5, p->Width - 5), uy(5, p->Depth - 5);
  for (uint32_t i = 0; i < pairs; ++i) {
    auto* star = new qcat::CStarTreeElem;
    star->X = ux(rng);
    star->Y = uy(rng);
    // The index serves as key, so no two stars share one, however close together the random
    // positions fall.
    star->KeyX = int32_t(i);
    star->KeyY = 0;
    star->Flux = 1000 + i;
    p->Stars.InsertUnique(star);
    const double X = (star->X - t.X0) / s, Y = (star->Y - t.Y0) / s;
    // The cubic is evaluated at the measured position and taken off it. A star at (480, 240) in a
    // 640 x 480 image has X = 0.25 and Y = 0; its displacement in x is 0.00084375 * 640 = 0.54 px,
    // so u is 160 - 0.54 = 159.46.
    const double u = (X - Cubic(kCubic.x, X, Y)) * s, v = (Y - Cubic(kCubic.y, X, Y)) * s;
    auto* cat = new qcat::CStarTreeElem;
    // The catalogue star gets the transform of the ideal position, while the image star keeps the
    // measured one.
    cat->X = t.A * u + t.B * v + t.C;
    cat->Y = t.D * u + t.E * v + t.F;
    cat->KeyX = int32_t(i);
    cat->KeyY = 0;
    p->CatalogData->Primary->Stars.InsertUnique(cat);
    auto* pair = new qcat::CStarPairListElem;
    pair->ImageStar = star;
    pair->CatalogStar = cat;
    // The match is recorded on the star as well as in the pair list, so that both ways of asking
    // for it agree.
    star->CatalogStar = cat;
    p->CatalogData->PrimaryPairs.Append(pair);
  }
  p->CatalogMatched = true;
}

TEST_F(AstroWindow, FieldCurvatureFitSaveLoadAndItsRefusals) {
  qimg::CPixels* p = app->CreatePixels(640, 480, 2);
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  // One pair short of the four that the fit asks for.
  MakeDistortedSolution(p, 3);
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  appcore::TAstrometrySettings& a = app->settings.Astrometry;

  // Three pairs are too few: the description stays undefined.
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCalcCurvature));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "1|Cannot fit surface|Image must be matched with catalog|At least 4 matched stars necessary");
  EXPECT_FALSE(a.FieldCurvatureDefined);
  boxes.clear();

  // Sixty pairs give the cubic back to 0.02 px over the field.
  p->EmptyStars(true);
  // The keys begin at 0 again, which is why the earlier three stars had to be removed first.
  MakeDistortedSolution(p, 60);
  w->Update();
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCalcCurvature));
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(a.FieldCurvatureDefined);
  EXPECT_STREQ(a.FieldCurvatureFileName, "Not Saved");
  EXPECT_STREQ(w->title, "Astrometry (Field Curvature: Not Saved [OFF])");
  EXPECT_EQ(a.FieldCurvature.FieldWidth, 640);
  // Compared exactly, because the description must carry no constant term: a shift of the whole
  // field is already covered by C and F of the plate transform.
  EXPECT_EQ(a.FieldCurvature.X[9], 0.0);
  EXPECT_EQ(a.FieldCurvature.Y[9], 0.0);
  double worst = 0;
  // The curves are compared by their values over the field, not term by term, and the factor 640
  // turns the difference into pixels.
  for (double X = -0.5; X <= 0.5; X += 0.05)
    for (double Y = -0.375; Y <= 0.375; Y += 0.05) {
      worst = std::max(worst, std::fabs(Cubic(a.FieldCurvature.X, X, Y) - Cubic(kCubic.x, X, Y)) * 640);
      worst = std::max(worst, std::fabs(Cubic(a.FieldCurvature.Y, X, Y) - Cubic(kCubic.y, X, Y)) * 640);
    }
  EXPECT_LT(worst, 0.02);
  EXPECT_TRUE(w->tools->IsCommandEnabled(qamtool::cmSaveCurvature));

  // Saved and loaded back: every term to 17 digits.
  testsupport::CTempFolder tmp("tavo_qfc");
  const std::string dir = tmp.Path();
  const std::string path = dir + "/lens.qfc";
  // The answer is queued before the command, because the file dialog takes it as soon as it is
  // opened.
  vtest::QueueAnswer(vdlg::dkSaveFile, 4, path.c_str());
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSaveCurvature));
  EXPECT_TRUE(boxes.empty());
  const std::string text = testsupport::ReadFile(path);
  EXPECT_EQ(text.rfind("[TAVO Field Curvature Description]\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("field_width = 640\r\n"), std::string::npos) << text;
  // A copy, not a reference: it is the yardstick for the loads of damaged files, which must leave
  // the settings' own description untouched.
  const appcore::TFieldCurvature kept = a.FieldCurvature;
  appcore::TFieldCurvature back{};
  ASSERT_TRUE(appcore::OpenFieldCurvature(uint32_t(path.size()), path.c_str(), &back));
  // Compared byte for byte, so a term that lost even its last bit on the way through the file
  // would show.
  EXPECT_EQ(std::memcmp(&back, &kept, sizeof back), 0);
  EXPECT_NE(std::string(w->title).find("lens.qfc [OFF])"), std::string::npos) << w->title;
  EXPECT_NE(std::string(a.FieldCurvatureFileName).find("lens.qfc"), std::string::npos);

  // A folder that cannot be written: said so; name, title and file stay.
  const std::string shown = a.FieldCurvatureFileName;
  const std::string missing = dir + "/no/such/folder/x.qfc";
  vtest::QueueAnswer(vdlg::dkSaveFile, 4, missing.c_str());
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSaveCurvature));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "1|Cannot create file:|" + missing + "|");
  EXPECT_EQ(a.FieldCurvatureFileName, shown);
  boxes.clear();
  // Nor a folder that is a file: the file stays as it was.
  const std::string inside = path + "/x.qfc";
  vtest::QueueAnswer(vdlg::dkSaveFile, 4, inside.c_str());
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSaveCurvature));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "1|Cannot create file:|" + inside + "|");
  EXPECT_EQ(a.FieldCurvatureFileName, shown);
  EXPECT_EQ(testsupport::ReadFile(path), text);
  boxes.clear();

  // Damaged files leave the description in force.
  struct Case {
    const char* what;
    // The first occurrence of "from" in the good text is replaced, so each case has one fault and
    // is otherwise a valid file. The nan case moves the old value to a key of another name and
    // leaves the line structure intact.
    std::string from, to;
  } cases[] = {
      {"section renamed", "[TAVO Field Curvature Description]", "[TAVO Field Curvature]"},
      {"no y_c", "y_c = ", "y_cc = "},
      {"width 0", "field_width = 640", "field_width = 0"},
      {"width -5", "field_width = 640", "field_width = -5"},
      {"depth 10^9", "field_depth = 480", "field_depth = 1000000000"},
      {"a nan term", "x_x3 = ", "x_x3 = nan\r\nx_x3_old = "},
  };
  for (const Case& c : cases) {
    std::string bad = text;
    const size_t at = bad.find(c.from);
    // If the file format changes and the text is no longer found, the case stops here instead of
    // loading an undamaged file.
    ASSERT_NE(at, std::string::npos) << c.what;
    bad.replace(at, c.from.size(), c.to);
    const std::string damaged = dir + "/damaged.qfc";
    ASSERT_TRUE(testsupport::WriteFile(damaged, bad));
    // Two answers in the order in which the command asks: first whether to replace the description
    // in force, then the file.
    vtest::QueueAnswer(vdlg::dkMessageBox, vdlg::anYes);  // overwrite the defined one
    vtest::QueueAnswer(vdlg::dkOpenFile, 4, damaged.c_str());
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmLoadCurvature));
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0], "1|Damaged field curvature file:|" + damaged + "|") << c.what;
    EXPECT_EQ(std::memcmp(&a.FieldCurvature, &kept, sizeof kept), 0) << c.what;
    EXPECT_TRUE(a.FieldCurvatureDefined);
    boxes.clear();
  }
  // Loading the good file: its folder is remembered.
  vtest::QueueAnswer(vdlg::dkMessageBox, vdlg::anYes);
  vtest::QueueAnswer(vdlg::dkOpenFile, 4, path.c_str());
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmLoadCurvature));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(std::string(a.FieldCurvatureFolder), dir + "/");

  // The X map shows 32767 at the centre (no constant term).
  const uint32_t before = app->images.count;
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmShowXMap));
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->images.count, before + 1);
  qimg::CPixels* map = static_cast<qimg::CPixels*>(app->images.last);
  EXPECT_EQ(map->Width, 640);
  EXPECT_EQ(map->GetPixel(320, 240), 32767u);
  // Pixel (100, 50) normalised as in the fit: X = -220 / 640 = -0.34375 and Y = -190 / 640 =
  // -0.296875.
  const double X = (100 - 320) / 640.0, Y = (50 - 240) / 640.0;
  // The map stores hundredths of a pixel around 32767, which lets unsigned samples hold both
  // signs: a displacement of 0.54 px gives 32821. The tolerance is a single count.
  EXPECT_NEAR(double(map->GetPixel(100, 50)), Cubic(kept.X, X, Y) * 640 * 100 + 32767, 1.0);

  // The three maps against numpy: every pixel within 1, off the offset
  // map's arrows.
  std::string terms = "640 480";
  // The script gets the size first, then the ten X terms and the ten Y terms, on one line.
  for (const double* c : {kept.X, kept.Y})
    for (int i = 0; i < 10; ++i) {
      char v[32];
      std::snprintf(v, sizeof v, " %.17g", c[i]);
      terms += v;
    }
  ASSERT_TRUE(testsupport::WriteFile(dir + "/terms.txt", terms));
  std::string maps;
  for (uint32_t command : {qamtool::cmShowXMap, qamtool::cmShowYMap, qamtool::cmShowOffsetMap}) {
    // The X map was made above and is still the newest image, so its command is not pressed again;
    // the other two have to be opened first.
    if (command != qamtool::cmShowXMap) {
      EXPECT_TRUE(w->tools->PressCommand(command));
      vtest::PumpUntilIdle();
    }
    auto* m = static_cast<qimg::CPixels*>(app->images.last);
    ASSERT_EQ(m->Width * m->Depth, 640 * 480);
    const std::string raw = dir + "/map" + std::to_string(command) + ".raw";
    // The samples go out as raw bytes, two per pixel and in the machine's own order, so the script
    // has to read them the same way.
    ASSERT_TRUE(testsupport::WriteFile(raw, std::string(static_cast<const char*>(m->Data), 640 * 480 * 2)));
    maps += " " + raw;
  }
  const std::string numpy = testsupport::Run("/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                                             "/data/curvature_maps.py " + dir + "/terms.txt" + maps);
  // The start values lie above the limit of 1, so a difference that was never read cannot pass.
  double dX = 9, dY = 9, dOffset = 9;
  unsigned arrows = 0;
  ASSERT_EQ(std::sscanf(numpy.c_str(), "%lf %lf %lf %u", &dX, &dY, &dOffset, &arrows), 4) << numpy;
  EXPECT_LE(dX, 1.0) << numpy;
  EXPECT_LE(dY, 1.0) << numpy;
  EXPECT_LE(dOffset, 1.0) << numpy;
  EXPECT_GT(arrows, 100u) << numpy;

  // Deleting asks first; declined, nothing changes.
  vtest::QueueAnswer(vdlg::dkMessageBox, 7);  // No
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmDeleteCurvature));
  EXPECT_TRUE(a.FieldCurvatureDefined);
  vtest::QueueAnswer(vdlg::dkMessageBox, vdlg::anYes);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmDeleteCurvature));
  EXPECT_FALSE(a.FieldCurvatureDefined);
  EXPECT_STREQ(w->title, "Astrometry");
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmSaveCurvature));
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A field whose stars are drawn bent by a known quadratic and cubic, solved
// without the description and with it: the description fitted after the
// second solution is the first one, since both come from measured positions.
TEST_F(AstroWindow, CurvatureRefittedAfterSolvingWithItComesBack) {
  // The field is solved and fitted, solved again with the description applied, and fitted once
  // more. A fit that used the corrected positions the second time would find hardly any curvature
  // left and replace a good description with one close to zero.
  testsupport::CTempFolder folder{"tavo_bent"};
  const std::string dir = folder.Path();
  std::vector<solvefix::Field> fields;
  ASSERT_TRUE(solvefix::MakeSet(dir, 1, 7, &fields, "800 600"));
  solvefix::Field bent = fields[0];
  // The linear and constant terms are zero on purpose: the plate solution would absorb them and
  // they could not come back from the fit.
  const double bend[2][10] = {{0.01, -0.005, 0.0075, 0.0025, 0.005, -0.004, 0.002, 0, 0, 0},
                              {-0.005, 0.0075, 0.0025, -0.005, -0.003, 0.005, -0.0015, 0, 0, 0}};
  for (solvefix::FoundStar& st : bent.stars) {
    // Both offsets are taken before the star is moved, so the shift in y does not depend on the
    // one just made in x. At X = 0.5 and Y = 0 the x shift is (0.00125 + 0.00125) * 800 = 2 px.
    const double X = (st.x - 400) / 800, Y = (st.y - 300) / 800;
    st.x += Cubic(bend[0], X, Y) * 800;
    st.y += Cubic(bend[1], X, Y) * 800;
  }
  appcore::CWorkspace& s = app->settings;
  qimg::CPixels* p = HintedField(app, bent, dir);
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmFindStars));
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSolvePlate));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(p->CatalogMatched) << (boxes.empty() ? "" : boxes[0]);
  double rx = 0, ry = 0, straight = 0, corrected = 0;
  ASSERT_TRUE(p->CalculateResiduals(&rx, &ry, &straight));
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCalcCurvature));
  ASSERT_TRUE(s.Astrometry.FieldCurvatureDefined);
  // A copy is needed, since the second fit writes over the settings' description.
  const appcore::TFieldCurvature first = s.Astrometry.FieldCurvature;

  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCurvatureToImage));
  ASSERT_TRUE(s.Astrometry.FieldCurvatureToImage);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSolvePlate));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(p->CatalogMatched);
  ASSERT_TRUE(p->CalculateResiduals(&rx, &ry, &corrected));
  // The same image and stars solved twice, so the drop in the residual comes from the description;
  // less than half must remain.
  EXPECT_LT(corrected, straight / 2) << straight << " " << corrected;
  vtest::QueueAnswer(vdlg::dkMessageBox, vdlg::anYes);  // replace the description
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCalcCurvature));
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  // A reference to the settings, which now hold the second fit, while "first" still has the
  // earlier one.
  const appcore::TFieldCurvature& again = s.Astrometry.FieldCurvature;
  double worst = 0, size = 0;
  for (double X = -0.5; X <= 0.5; X += 0.05)
    for (double Y = -0.375; Y <= 0.375; Y += 0.05)
      for (int k = 0; k < 2; ++k) {
        const double* a = k ? first.Y : first.X;
        const double* b = k ? again.Y : again.X;
        worst = std::max(worst, std::fabs(Cubic(a, X, Y) - Cubic(b, X, Y)) * 800);
        size = std::max(size, std::fabs(Cubic(a, X, Y)) * 800);
      }
  // The curvature itself has to be sizeable, or the agreement to 0.1 px below would be met by two
  // descriptions close to zero.
  EXPECT_GT(size, 1.5);
  EXPECT_LT(worst, 0.1) << "of " << size << " px";
}

// The size decides first: all terms zero with 640 x 480 is valid, while a depth of zero, below
// zero or of 65536 and more is not. One infinite term is enough to refuse a description whose size
// is good.
TEST(AstroCurvature, SettingsWithADescriptionThatMakesNoSenseHaveNone) {
  appcore::TFieldCurvature c{};
  c.FieldWidth = 640;
  c.FieldDepth = 480;
  EXPECT_TRUE(appcore::FieldCurvatureValid(c));
  for (int32_t bad : {0, -5, 65536, 1000000000}) {
    c.FieldDepth = bad;
    EXPECT_FALSE(appcore::FieldCurvatureValid(c)) << bad;
  }
  c.FieldDepth = 480;
  c.Y[3] = INFINITY;
  EXPECT_FALSE(appcore::FieldCurvatureValid(c));
}


// Clicks the middle of the hand-solving pane's button with the text, where
// the user sees it.
bool ClickPaneButton(qamtool::CManualMatchDialog* d, const char* text) {
  // The buttons' rectangles are relative to the pane, while ClickAt wants a point in the dialog,
  // so the pane's origin is added.
  const vcom::TPoint o = vtest::ViewOrigin(d->pane);
  for (uint32_t i = 0; i < d->pane->childCount; ++i) {
    // The pane has children of other kinds too; the cast gives null for those and they are
    // skipped.
    auto* b = dynamic_cast<const vcont::CButton*>(d->pane->children[i]);
    if (b && std::strcmp(b->text, text) == 0)
      return ClickAt(d, o.x + b->rect.left + b->rect.width / 2, o.y + b->rect.top + b->rect.height / 2);
  }
  // Records a failure without leaving the caller; the false lets a caller that cannot go on stop
  // through its own ASSERT.
  ADD_FAILURE() << "no button " << text;
  return false;
}

// Hand solving played as a user: the catalogue refreshed, six image stars
// picked (as the view picks a clicked star) and each followed by its
// catalogue star; two pairs are refused.
struct THand {
  // Borrowed from the test, as is the image; both have to live until the dialog has closed.
  const solvefix::Field* f;
  qimg::CPixels* p;
  uint32_t pairs;  // how many to click
  bool cancel;
  // Filled in by PlayHand and compared by the test afterwards, which also shows whether the
  // callback got that far.
  uint32_t made;
};
THand hand;

void PlayHand(void*) {
  auto* d = static_cast<qamtool::CManualMatchDialog*>(vtest::FindWindowByTitle("Manual plate match with catalog"));
  ASSERT_NE(d, nullptr);
  CheckShown(d, "astro_manual.png");
  // The catalogue plate is there only after this refresh, so it comes before any access to
  // CatalogData.
  ASSERT_TRUE(ClickPaneButton(d, "Refresh Catalog"));
  vtest::PumpUntilIdle();
  qimg::CPixels* p = hand.p;
  ASSERT_NE(p->CatalogData, nullptr);
  qcat::CCatalogPlate* plate = p->CatalogData->Primary;
  ASSERT_NE(plate, nullptr);
  ASSERT_GT(plate->Stars.count, 10u);
  // The brightest isolated stars, spread over the field.
  std::vector<const solvefix::FoundStar*> picks;
  std::vector<const solvefix::FoundStar*> byFlux;
  for (const auto& s : hand.f->stars) byFlux.push_back(&s);
  // Brightest first, so the greedy choice below takes the best measured stars that meet the
  // distance rules.
  std::sort(byFlux.begin(), byFlux.end(), [](auto* a, auto* b) { return a->flux > b->flux; });
  for (const solvefix::FoundStar* s : byFlux) {
    if (picks.size() == hand.pairs) break;
    // At least 40 px from each edge, where a star's profile and its search window are complete.
    bool ok = s->x > 40 && s->y > 40 && s->x < hand.f->w - 40 && s->y < hand.f->h - 40;
    for (const auto& t : hand.f->stars) ok = ok && (&t == s || std::hypot(t.x - s->x, t.y - s->y) > 12);
    // Picks lie more than 150 px apart; stars bunched in one corner would fix the scale and
    // rotation poorly.
    for (const auto* q : picks) ok = ok && std::hypot(q->x - s->x, q->y - s->y) > 150;
    if (ok) picks.push_back(s);
  }
  ASSERT_EQ(picks.size(), hand.pairs);
  for (const solvefix::FoundStar* s : picks) {
    // What a click on the star ends in: the view selects it and says so.
    qcat::CStarTreeElem* star = nullptr;
    // No other drawn star lies within 12 px of a pick, so a search that reaches only 4 px from the
    // rounded position cannot end on a neighbour.
    ASSERT_TRUE(p->Stars.SearchXY(int32_t(std::lround(s->x)), int32_t(std::lround(s->y)), 4, &star));
    d->view->SelectStar(star, 1, 1);
    vtest::PumpUntilIdle(200);
    EXPECT_TRUE(d->pane->markCatalog->GetCheck());  // the auto toggle
    // Its catalogue star: the one nearest to the truth, where the view drew it.
    qcat::CStarTreeElem* best = nullptr;
    double bestSep = 1e9;
    vtree::CAVLTreeElem2* e = nullptr;
    // A plain walk through the whole plate, as this search has to be independent of how the view
    // picks a star.
    for (bool ok = plate->Stars.GetFirst1(&e); ok; ok = plate->Stars.GetNextElem1(e, &e)) {
      auto* c = static_cast<qcat::CStarTreeElem*>(e);
      // Near 0h the plate holds stars past 24h too.
      const double dRA = std::remainder(c->RA * 180 / M_PI - s->ra, 360.0);
      // In degrees, with the difference in right ascension shortened by the cosine of the
      // declination. The flat formula is good enough, since the star accepted lies within an
      // arcsecond.
      const double sep = std::hypot(dRA * std::cos(s->dec * M_PI / 180), c->Dec * 180 / M_PI - s->dec);
      if (sep < bestSep) bestSep = sep, best = c;
    }
    ASSERT_NE(best, nullptr);
    // Makes sure that the nearest star is the right one and not just the least distant of a plate
    // that misses it.
    ASSERT_LT(bestSep * 3600, 1.0);
    // The selection is stored before the event goes out, so that a receiver that looks at the
    // plate finds the new star.
    plate->SelectedStar = best;
    d->view->BroadcastEvent(qimg::snCatalogSelected, best);
    vtest::PumpUntilIdle(200);
    // The toggle has gone back to image stars, ready for the next turn of the loop.
    EXPECT_TRUE(d->pane->markStar->GetCheck());
  }
  hand.made = d->PairCount();
  // A refused OK leaves the dialog open, so that run has to end with Cancel; with enough pairs OK
  // closes it.
  if (hand.pairs < 3) {
    EXPECT_TRUE(ClickPaneButton(d, "OK"));  // refused, the dialog stays
    EXPECT_EQ(vtest::FindWindowByTitle("Manual plate match with catalog"), d);
    EXPECT_TRUE(ClickPaneButton(d, "Cancel"));
  } else {
    EXPECT_TRUE(ClickPaneButton(d, "OK"));
  }
}

TEST_F(AstroWindow, HandSolvingFromSixPickedPairs) {
  testsupport::CTempFolder tmp("tavo_hand");
  const std::string dir = tmp.Path();
  std::vector<solvefix::Field> fields;
  ASSERT_TRUE(solvefix::MakeSet(dir, 1, 7, &fields, "800 600"));
  const solvefix::Field& f = fields[0];
  app->settings.Astrometry.LimitMagnitude = 30;
  // Without the automatic toggle the picking loop would have to switch between image and catalogue
  // stars itself.
  app->settings.Astrometry.ManualMatchAutoToggle = 1;
  qimg::CPixels* p = HintedField(app, f, dir);
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  // The refused run comes first on the same image, so the good one also shows that the refusal
  // left nothing behind.
  for (uint32_t pairs : {2u, 6u}) {
    hand = THand{&f, p, pairs, false, 0};
    boxes.clear();
    astrotest::CLater later(PlayHand, nullptr);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmHandSolve));
    vtest::PumpUntilIdle();
    later.Done();
    EXPECT_EQ(hand.made, pairs);
    if (pairs < 3) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], "2|Cannot solve plate by hand|At least 3 matched stars necessary.|");
      EXPECT_FALSE(p->CatalogMatched);
      // Either the catalogue data is gone or it is empty; the test accepts both.
      EXPECT_TRUE(p->CatalogData == nullptr || p->CatalogData->PrimaryPairs.count == 0);
      EXPECT_TRUE(p->CatalogData == nullptr || p->CatalogData->Primary == nullptr);
      continue;
    }
    ASSERT_TRUE(p->CatalogMatched) << (boxes.empty() ? "" : boxes[0]);
    // Separation works in radians, and the factor at the end turns its result into arcseconds.
    double sep = Separation(p->RA, p->Dec, f.trueRA * M_PI / 180, f.trueDec * M_PI / 180) * 180 / M_PI * 3600;
    EXPECT_LT(sep, 1.0);
    EXPECT_EQ(std::strncmp(w->bar->text, "Matched stars: ", 15), 0) << w->bar->text;
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The catalogue overlay of the hand-solving dialog, probed on the screen:
// "Field mirrored" reflects it left to right about the image centre and a
// rotation of 90 turns it a quarter turn.
struct TOverlay {
  qimg::CPixels* p;
  // Set on the last line of the callback. An ASSERT that fails there ends the callback only, so
  // the test checks this flag to learn whether it ran through.
  bool done;
};
TOverlay overlay;

// Catalogue ink (red) in the square of half-side r around the view point
// (x, y).
uint32_t Inked(vwin::CWindow* d, view::CView* v, int32_t x, int32_t y, int32_t r) {
  const vcom::TPoint o = vtest::ViewOrigin(v);
  uint32_t n = 0;
  for (int32_t j = -r; j <= r; ++j)
    for (int32_t i = -r; i <= r; ++i) {
      const uint32_t c = vtest::PixelAt(d, o.x + x + i, o.y + y + j);
      if (c == 0xFFFFFFFFu) continue;
      const uint32_t red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
      // Red has to exceed both other channels by more than 40, so the grey image, whose channels
      // are about equal, does not count as ink.
      n += red > green + 40 && red > blue + 40;
    }
  return n;
}

void PlayOverlay(void*) {
  auto* d = static_cast<qamtool::CManualMatchDialog*>(vtest::FindWindowByTitle("Manual plate match with catalog"));
  ASSERT_NE(d, nullptr);
  qimg::CPixels* p = overlay.p;
  auto refresh = [&] {
    ASSERT_TRUE(ClickPaneButton(d, "Refresh Catalog"));
    vtest::PumpUntilIdle(300);
  };
  refresh();
  ASSERT_NE(p->CatalogData, nullptr);
  qcat::CCatalogPlate* plate = p->CatalogData->Primary;
  ASSERT_NE(plate, nullptr);
  // The unturned overlay: where each catalogue star's ring is drawn (view
  // points), measured from the image centre in image pixels.
  int32_t cx = p->Width / 2, cy = p->Depth / 2;
  // Converted in place: from here on cx and cy are view coordinates, no longer image pixels.
  d->view->PixelsToView(&cx, &cy);
  // A length of 100 is converted and divided again, which keeps two decimals of a zoom that is
  // handed out in whole numbers.
  const double zoom = d->view->Pixels->ZoomToView(100) / 100.0;
  struct TMark {
    double dx, dy;  // image pixels from the centre
    int32_t r;
  };
  std::vector<TMark> marks;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = plate->Stars.GetFirst1(&e); ok; ok = plate->Stars.GetNextElem1(e, &e)) {
    auto* c = static_cast<qcat::CStarTreeElem*>(e);
    // The offsets are divided by the zoom and so are in image pixels, while the radius stays in
    // view pixels, ready for the probe.
    marks.push_back({(c->KeyX - cx) / zoom, (c->KeyY - cy) / zoom, p->ZoomToView(qimg::CatalogMarkRadius(c->Mag))});
  }
  ASSERT_GT(marks.size(), 10u);
  struct TCase {
    const char* what;
    bool mirrored;
    const char* angle;
  } cases[] = {{"as it is", false, "0"}, {"mirrored", true, "0"}, {"turned by 90", false, "90"}};
  for (const TCase& c : cases) {
    // A click flips the box, so it is made only when the state differs from the one wanted.
    if (d->pane->mirrored->GetCheck() != c.mirrored) {
      vtest::Click(d->pane->mirrored, 4, 6);
      vtest::PumpUntilIdle(200);
    }
    ASSERT_EQ(bool(d->pane->mirrored->GetCheck()), c.mirrored);
    TypeInto(d->pane->rotation->edit, c.angle);
    // The marks are probed only after a new refresh, with the box and the angle already set.
    refresh();
    vtest::PumpUntilIdle(300);
    const bool turned = c.angle[0] == '9';
    // Where the rings belong, from the unturned ones.
    std::vector<std::pair<double, double>> want;
    for (const TMark& m : marks) {
      double x = c.mirrored ? -m.dx : m.dx, y = m.dy;
      // The view shows image rows bottom up: the turn that is (-y, x) in
      // image pixels is (y, -x) on the screen.
      if (turned) std::tie(x, y) = std::make_pair(m.dy, -m.dx);
      want.push_back({cx + x * zoom, cy + y * zoom});
    }
    uint32_t probed = 0;
    for (size_t i = 0; i < marks.size() && probed < 6; ++i) {
      const auto [x, y] = want[i];
      // Well inside the image, away from the centre and from other rings.
      if (std::fabs(marks[i].dx) < 40 || std::fabs(marks[i].dy) < 40 || std::fabs(marks[i].dx) > 220 ||
          std::fabs(marks[i].dy) > 220 || marks[i].r < 2)
        continue;
      bool alone = true;
      // Other rings must keep a distance that grows with the radius: for r = 5 more than 23 view
      // pixels, well beyond the probed square of half-side 7.
      for (size_t j = 0; j < marks.size(); ++j)
        alone = alone && (j == i || std::hypot(want[j].first - x, want[j].second - y) > 3 * marks[i].r + 8);
      if (!alone) continue;
      ++probed;
      const int32_t r = marks[i].r;
      const uint32_t ring = Inked(d, d->view, int32_t(std::lround(x)), int32_t(std::lround(y)), r + 2);
      // A ring one pixel wide has about 6.28 * r pixels, so 3 * r asks for nearly half of it: 15
      // of about 31 for r = 5. That leaves room for rounding and for drawing over the image.
      EXPECT_GE(ring, uint32_t(3 * r)) << c.what << " star " << i << " at " << x << ", " << y;
    }
    // The filters may reject many stars; without this floor a case with no probe at all would
    // pass.
    EXPECT_GE(probed, 3u) << c.what;
    if (c.mirrored) CheckShown(d, "astro_manual_mirrored.png");
    if (turned) CheckShown(d, "astro_manual_turned.png");
  }
  EXPECT_TRUE(ClickPaneButton(d, "Cancel"));
  overlay.done = true;
}

TEST_F(AstroWindow, HandSolvingOverlayMirroredAndTurned) {
  testsupport::CTempFolder tmp("tavo_overlay");
  const std::string dir = tmp.Path();
  std::vector<solvefix::Field> fields;
  ASSERT_TRUE(solvefix::MakeSet(dir, 1, 7, &fields, "800 600"));
  const solvefix::Field& f = fields[0];
  app->settings.Astrometry.LimitMagnitude = 14.5;  // a few dozen rings, apart
  qimg::CPixels* p = HintedField(app, f, dir);
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  overlay = TOverlay{p, false};
  astrotest::CLater later(PlayOverlay, nullptr);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmHandSolve));
  vtest::PumpUntilIdle();
  later.Done();
  EXPECT_TRUE(overlay.done);
  EXPECT_FALSE(p->CatalogMatched);
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The wheel inside the hand-solving dialog zooms its own view only: the main
// window's zoom box stays. A pair clicked again is undone and leaves neither
// star picked, so the next image star is not paired with it unseen.
struct TUndo {
  qimg::CPixels* p;
  // The zoom in the main window before the dialog opens, against which the callback compares while
  // the dialog is up.
  int32_t zoomBox;
  bool done;
};
TUndo undo;

void PlayUndo(void*) {
  auto* d = static_cast<qamtool::CManualMatchDialog*>(vtest::FindWindowByTitle("Manual plate match with catalog"));
  ASSERT_NE(d, nullptr);
  // A free function has no access to the fixture's member, so the application comes from its
  // global pointer.
  appcore::CTAVO* app = appcore::PTAVO;
  qimg::CPixels* p = undo.p;
  // The plate boxes show their values whole, with their units.
  EXPECT_STREQ(d->pane->pixelXBox->edit->Text(), "9.25");
  EXPECT_STREQ(d->pane->pixelYBox->edit->Text(), "9.25");
  EXPECT_STREQ(d->pane->focalBox->edit->Text(), "1456.75");
  // Each plate box has its unit just right of it, in its row.
  auto unit = [&](const view::CView* box) -> std::string {
    for (uint32_t i = 0; i < d->pane->childCount; ++i) {
      auto* t = dynamic_cast<const vcont::CStaticText*>(d->pane->children[i]);
      // Children that are not static text get a gap of -1 and fail the test on the next line. A
      // text counts as the unit if it starts at most 4 to the right of the box and its top is
      // within 4 of the box's.
      const int32_t gap = t ? t->rect.left - (box->rect.left + box->rect.width) : -1;
      if (t && gap >= 0 && gap <= 4 && std::abs(t->rect.top - box->rect.top) <= 4) return t->text;
    }
    return "";
  };
  EXPECT_EQ(unit(d->pane->scaleXBox), "arcsec");
  EXPECT_EQ(unit(d->pane->scaleYBox), "arcsec");
  EXPECT_EQ(unit(d->pane->pixelXBox), "um");
  EXPECT_EQ(unit(d->pane->pixelYBox), "um");
  EXPECT_EQ(unit(d->pane->focalBox), "mm");
  EXPECT_EQ(unit(d->pane->limitBox), "Mag");
  EXPECT_LE(d->pane->rect.width, 1366) << "the pane still fits a 1366-pixel screen";
  EXPECT_EQ(vtest::LayoutReport(d), "");
  EXPECT_EQ(vtest::TextFitReport(d), "") << "each box holds the ends of its range";
  const int32_t before = p->Zoom;
  vtest::Wheel(d->view, 20, 20, -1);
  vtest::PumpUntilIdle(200);
  EXPECT_EQ(p->Zoom, before - 1) << "the dialog's view zoomed out";
  EXPECT_EQ(app->zoomView->zoom, undo.zoomBox);
  EXPECT_EQ(app->settings.Transform.ImageZoom, undo.zoomBox);
  ASSERT_TRUE(ClickPaneButton(d, "Refresh Catalog"));
  vtest::PumpUntilIdle();
  ASSERT_NE(p->CatalogData, nullptr);
  qcat::CCatalogPlate* plate = p->CatalogData->Primary;
  ASSERT_NE(plate, nullptr);
  vtree::CAVLTreeElem2* e = nullptr;
  // Any two image stars and any catalogue star will do, since only the bookkeeping of pairs is
  // tested and the plate is not solved.
  ASSERT_TRUE(p->Stars.GetFirst1(&e));
  auto* star = static_cast<qcat::CStarTreeElem*>(e);
  ASSERT_TRUE(p->Stars.GetNextElem1(e, &e));
  auto* other = static_cast<qcat::CStarTreeElem*>(e);
  ASSERT_TRUE(plate->Stars.GetFirst1(&e));
  auto* cat = static_cast<qcat::CStarTreeElem*>(e);
  auto pick = [&](qcat::CStarTreeElem* s) {
    d->view->SelectStar(s, 1, 1);
    vtest::PumpUntilIdle(200);
  };
  auto pickCatalog = [&]() {
    plate->SelectedStar = cat;
    d->view->BroadcastEvent(qimg::snCatalogSelected, cat);
    vtest::PumpUntilIdle(200);
  };
  pick(star);
  pickCatalog();
  ASSERT_EQ(d->PairCount(), 1u);
  // The same two stars once more, which takes the pair back instead of adding a second one.
  pick(star);
  pickCatalog();
  EXPECT_EQ(d->PairCount(), 0u) << "undone";
  EXPECT_EQ(plate->SelectedStar, nullptr);
  EXPECT_EQ(p->SelectedStar, nullptr);
  // Had the catalogue star stayed selected, this pick would at once form a pair with it and the
  // count would be 1.
  pick(other);
  EXPECT_EQ(d->PairCount(), 0u) << "the next image star waits for its own catalogue star";
  EXPECT_TRUE(ClickPaneButton(d, "Cancel"));
  undo.done = true;
}

TEST_F(AstroWindow, HandSolvingWheelAndUndonePairLeaveNothingBehind) {
  testsupport::CTempFolder tmp("tavo_undo");
  const std::string dir = tmp.Path();
  std::vector<solvefix::Field> fields;
  ASSERT_TRUE(solvefix::MakeSet(dir, 1, 7, &fields, "800 600"));
  app->settings.Astrometry.LimitMagnitude = 14.5;
  app->settings.Astrometry.ManualMatchAutoToggle = 1;
  qimg::CPixels* p = HintedField(app, fields[0], dir);
  p->PixelSizeX = p->PixelSizeY = 9.25;
  p->FocalLength = 1456.75;
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  const int32_t zoom = p->Zoom;
  ASSERT_EQ(app->zoomView->zoom, zoom);
  undo = TUndo{p, zoom, false};
  astrotest::CLater later(PlayUndo, nullptr);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmHandSolve));
  vtest::PumpUntilIdle();
  later.Done();
  EXPECT_TRUE(undo.done);
  // The wheel moved the image's zoom down by one inside the dialog, so finding the old value here
  // shows that closing restored it.
  EXPECT_EQ(p->Zoom, zoom);
  EXPECT_EQ(app->zoomView->zoom, zoom);
  EXPECT_EQ(app->settings.Transform.ImageZoom, zoom);
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The star sheet as the user reads and edits it: titled columns, the
// catalogue's designation under "Cat. Name" for a matched star, and a name
// typed into that cell (click, Enter, type, Enter) kept on the star.
TEST_F(AstroWindow, StarSheetShowsCatalogueNamesAndTakesTypedOnes) {
  qimg::CPixels* p = app->CreatePixels(200, 150, 2);
  qcat::CStarTreeElem* stars[2] = {};
  // Lives on the stack and is only pointed to by the image star, so the link has to be cut before
  // the test ends.
  qcat::CStarTreeElem record;
  qcat::CStarTreeElem* catalogue = &record;
  std::snprintf(catalogue->Name, sizeof catalogue->Name, "%s", "UCAC4 438-053742");
  for (int k = 0; k < 2; ++k) {
    auto* s = new qcat::CStarTreeElem;
    s->KeyX = 40 + 80 * k;
    s->KeyY = 50;
    s->X = s->KeyX;
    s->Y = s->KeyY;
    s->Flux = 5000 - 1000 * k;
    p->Stars.InsertUnique(s);
    stars[k] = s;
  }
  stars[0]->CatalogStar = catalogue;
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  w->sheet->UpdateTable(1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  std::vector<std::string> titles;
  // Runs one past the usual end and skips numbers without a column, so it works whether columns
  // count from 0 or from 1.
  for (uint32_t n = 0; n <= w->sheet->table->ColumnCount(); ++n) {
    sheetdoc::CColumnListElem* c = nullptr;
    if (w->sheet->table->FindColumnNumber(n, &c) && c) titles.push_back(c->name);
  }
  const std::vector<std::string> want = {"*", "X [px]", "Y [px]", "ADU", "R.A.", "Dec.",
                                         "Catalog", "Cat. Name", "Cat. R.A.", "Cat. Dec.", "Mag."};
  EXPECT_EQ(titles, want);
  uint32_t rows[2] = {};
  // The rows are asked for, as the order of insertion need not be the order of the tree.
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(p->Stars.GetOrderOfElem2(stars[k], &rows[k]));
  auto cell = [&](uint32_t row) {
    char t[64] = {};
    uint32_t a = 0, c = 0;
    w->sheet->DS_ReadDataString(1, row, 8, 63, t, &a, &c);
    return std::string(t);
  };
  // The star's own name is empty here, so the text comes from the linked catalogue star; the
  // unlinked star gives an empty cell.
  EXPECT_EQ(cell(rows[0]), "UCAC4 438-053742");
  EXPECT_EQ(cell(rows[1]), "");
  // The row's first cell clicked, then the arrows to the name cell (the
  // window is narrower than the sheet).
  vcom::CRect r;
  // The click lands in column 2, and six steps to the right lead to column 8.
  w->sheet->GetCellRect(rows[1], 2, &r);
  vtest::Click(w->sheet, r.left + r.width / 2, r.top + r.height / 2);
  vtest::PumpUntilIdle();
  for (int i = 0; i < 6; ++i) vtest::Key(w->sheet, VK_RIGHT);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->sheet->selRow, rows[1]);
  EXPECT_EQ(w->sheet->selColumn, 8u);
  // Enter is pressed only if the cell has not opened its editor yet, because in an open editor the
  // same key ends the editing.
  if (!w->sheet->cellEditor) {
    vtest::Key(w->sheet, VK_RETURN, 0, 13);
    vtest::PumpUntilIdle();
  }
  auto* editor = static_cast<vcont::CEditBox*>(w->sheet->cellEditor);
  ASSERT_NE(editor, nullptr) << "the name cell opens its editor";
  TypeInto(editor, "Comp A");
  vtest::Key(editor, VK_RETURN, 0, 13);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(stars[1]->Name, "Comp A");
  EXPECT_EQ(cell(rows[1]), "Comp A");
  // The record on the stack goes away with this function while the image still holds the star, so
  // the pointer must not stay.
  stars[0]->CatalogStar = nullptr;
}

TEST(AstroReport, LinesCutNamesAtCharactersAndDateTheMiddleOfTheExposure) {
  qimg::CPixels p;
  p.Init(10, 10, 2);
  char date[32];
  qamtool::ReportDate(&p, sizeof date - 1, date);
  // Without exposure times the date is all zeros in the usual layout, which keeps the columns of
  // the report in place.
  EXPECT_STREQ(date, "0000 00 00.00000");
  p.ExposureBegin = SYSTEMTIME{2024, 3, 0, 5, 22, 0, 0, 0};
  p.ExposureEnd = SYSTEMTIME{2024, 3, 0, 5, 22, 10, 0, 0};
  qamtool::ReportDate(&p, sizeof date - 1, date);
  // The middle of 22:00 and 22:10 is 22:05, and 1325 of 1440 minutes are 0.92014 of a day.
  EXPECT_STREQ(date, "2024 03 05.92014");  // 22:05
  p.ExposureBegin = SYSTEMTIME{2024, 2, 0, 29, 23, 50, 0, 0};
  p.ExposureEnd = SYSTEMTIME{2024, 3, 0, 1, 0, 30, 0, 0};
  qamtool::ReportDate(&p, sizeof date - 1, date);
  EXPECT_STREQ(date, "2024 03 01.00694");  // 00:10, across the month
  // The last 0.43 s of a day round into the next: of a month, of a year.
  const struct {
    // Five decimals of a day are steps of 0.864 s, so a middle less than 0.432 s before midnight
    // rounds up into the next day. The first row's middle, 23:59:59.7, does so, while 23:59:59.0
    // stays at .99999.
    SYSTEMTIME begin, end;
    const char* date;
  } carries[] = {
      {{2024, 3, 0, 31, 23, 59, 59, 600}, {2024, 3, 0, 31, 23, 59, 59, 800}, "2024 04 01.00000"},
      {{2023, 12, 0, 31, 23, 59, 59, 600}, {2024, 1, 0, 1, 0, 0, 0, 0}, "2024 01 01.00000"},
      {{2024, 2, 0, 28, 23, 59, 59, 400}, {2024, 2, 0, 28, 23, 59, 59, 800}, "2024 02 29.00000"},
      {{2024, 3, 0, 31, 23, 59, 59, 0}, {2024, 3, 0, 31, 23, 59, 59, 0}, "2024 03 31.99999"},
      {{2024, 3, 0, 31, 23, 59, 58, 0}, {2024, 3, 0, 31, 23, 59, 59, 0}, "2024 03 31.99998"},
  };
  for (const auto& c : carries) {
    p.ExposureBegin = c.begin;
    p.ExposureEnd = c.end;
    qamtool::ReportDate(&p, sizeof date - 1, date);
    EXPECT_STREQ(date, c.date);
  }

  qcat::CStarTreeElem s;
  s.RA = (1 + 2 / 60.0 + 3.5 / 3600) * 15 * M_PI / 180;
  // Half a degree south, chosen because the whole degrees are zero and the minus sign must still
  // be printed.
  s.Dec = -(0 + 30 / 60.0) * M_PI / 180;
  struct Case {
    const char* name;
    // Null marks the name with two-byte letters, which is checked by its own rules in the loop.
    const char* head;  // the first 15 bytes' worth: name, blanks, "C"
  } cases[] = {
      {"abc", "abc           C"},
      {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKL  C"},
      // Two-byte letters: the twelve bytes hold six, never half of the seventh.
      {"\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85",
       nullptr},
  };
  for (const Case& c : cases) {
    std::snprintf(s.Name, sizeof s.Name, "%s", c.name);
    char line[160];
    qamtool::ReportLine(&s, "2024 03 05.92014", sizeof line - 1, line);
    const std::string l = line;
    if (c.head) {
      EXPECT_EQ(l.substr(0, 15), c.head);
      // The rest of the line in full: date, right ascension to 0.001 s, declination with "-00" and
      // the nine closing blanks on which the length check of the first test depends.
      EXPECT_EQ(l.substr(15), "2024 03 05.92014 01 02 03.500 -00 30 00.00         ");
    } else {
      // Six two-byte letters fit 12 bytes; the name keeps whole characters.
      const size_t at = l.find("  C");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(at, 12u);
      // Taken two bytes at a time, so a letter cut in half or replaced by a blank would show at
      // its place.
      for (size_t i = 0; i < at; i += 2) EXPECT_EQ(l.substr(i, 2), "\xC3\x85") << i;
    }
  }
}

}  // namespace
