// The light-curve report: rows of both formats from a point table, every
// AAVSO report passed through a checker written from the published format,
// the fields that format refuses, heliocentric rows, and the dialog played as
// a user (both groups, switching, enabling, names, an existing file, a failed
// write that keeps the old report, the picture).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/astro_fixture.h"
#include "photometry_test.h"
#include "image/stars.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "photometry/report.h"
#include "runlib/os.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "win/atomicfile.h"
#include "vtest/kit.h"
#include "testkit/script.h"

namespace {

using qpmtool::TLightCurvePoint;
using qpmtool::TReportInput;

// Builds a row whose fluxes are fixed while VAR-CMP and its error come from the caller, so a test
// can tell which of the two a report used. Fluxes 10000 and 5000 give the instrumental magnitudes
// expected below: -2.5 log10(10000) = -10.0000 and -2.5 log10(5000) = -9.2474. VAR against CMP by
// flux is 1000 / 10000, or 2.5 magnitudes.
TLightCurvePoint Point(double jd, double varCmp, double err) {
  TLightCurvePoint p{};
  p.Time = jd;
  p.VarFlux = 1000;
  p.VarFluxDev = 10;
  p.CmpFlux = 10000;
  p.CmpFluxDev = 100;
  p.ChkFlux = 5000;
  p.ChkFluxDev = 50;
  p.VarCmp = varCmp;
  p.VarCmpError = err;
  p.VarChk = 0.25;
  p.VarChkError = 0.02;
  p.CmpChk = -0.75;
  p.CmpChkError = 0.01;
  p.AirMass = 1.2345;
  p.FWHMX = p.FWHMY = -1;
  return p;
}

// Splits at CR LF only. Text that ends in CR LF gives no empty last element, and empty text gives
// no lines, so the size can be compared directly with the number of rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // A tail without its CR LF is marked instead of dropped: "a\r\nb" gives "a" and "b<no CR
      // LF>", so a comparison with the expected line fails.
      out.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The checker written from the published format.
std::string Check(const std::string& path) {
  int status = 0;
  const std::string out = testsupport::Run(
      "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) + "/data/aavso_check.py " + testsupport::Quote(path),
      &status);
  // Callers look for "ok" at the start of the result. The prefix makes a non-zero exit fail that
  // comparison whatever the script printed.
  return status == 0 ? out : "FAULT " + out;
}

// Fixture for the report functions without a dialog. Tests change points, in and the app settings,
// then call Text() for the formatted string or Written() for the file; both hand the current
// points over first.
class Report : public jobtest::JobTest {
 protected:
  vtest::CBoxScript rec;
  std::vector<TLightCurvePoint> points;
  TReportInput in{};

  void SetUp() override {
    rec.answerFiles = true;  // file dialogs the test does not answer are cancelled
    rec.Install();
    jobtest::JobTest::SetUp();
    app.guiThread.store(GetCurrentThreadId());
    app.settings.Main.MessageLevel = 3;
    appcore::TPhotometrySettings& ps = app.settings.Photometry;
    std::strcpy(ps.AAVSOObsCode, "XYZ");
    std::strcpy(ps.AAVSOObsType, "CCD");
    ps.CommentPrefix[0] = '#';
    ps.CommentPrefix[1] = 0;
    ps.UserComment[0] = 0;
    ps.IncludeComments = 1;
    ps.IncludeMetadata = 0;
    ps.OneAperture = 0;
    ps.VarApertureIndex = 2;
    ps.CmpApertureIndex = 3;
    ps.ChkApertureIndex = 4;
    // The aperture indices above count from 0 in this table, and reports print diameters: VAR
    // index 2 is 2 * 3.664 = 7.33, CHK index 4 is 2 * 5.828 = 11.66.
    const double radii[10] = {2.0, 2.77, 3.664, 4.684, 5.828, 7.098, 8.493, 10.012, 11.657, 13.426};
    std::memcpy(ps.ApertureRadius, radii, sizeof radii);
    in.varCmp = in.varChk = in.cmpChk = 1;
    in.aavso = 1;
    std::strcpy(in.fields.CName, "000-BBC-123");
    std::strcpy(in.fields.StarId, "SS Cyg");
    std::strcpy(in.fields.Filter, "V: Johnson V");
  }
  std::string Text() {
    // The input holds a bare pointer and a count, so both are taken again on each call; assigning
    // to points may have moved or resized the vector's storage.
    in.points = points.data();
    in.count = uint32_t(points.size());
    std::string s;
    qpmtool::FormatReport(in, &s);
    return s;
  }
  // Written through the writer and passed through the checker.
  std::vector<std::string> Written(const char* name = "r.txt") {
    in.points = points.data();
    in.count = uint32_t(points.size());
    const std::string path = File(name);
    // TRUE replaces an existing file without a question, which lets one test write r.txt several
    // times. With FALSE the writer asks first.
    EXPECT_TRUE(qpmtool::WritePhotometryReport(in, path.c_str(), TRUE));
    // Only the AAVSO layout has a checker; a standard report is returned unchecked.
    if (in.aavso) {
      EXPECT_EQ(Check(path).substr(0, 2), "ok") << Check(path) << testsupport::ReadFile(path);
    }
    return Lines(testsupport::ReadFile(path));
  }
};

TEST_F(Report, AAVSORowsCarryStandardMagnitudesAndPassThePublishedRules) {
  // One plain row, one row with the 100 marker, and one whose error of 12.5 needs seven characters
  // as 12.5000.
  points = {Point(2460223.5, 0.4321, 0.0123), Point(2460223.51, 100.0, 100.0), Point(2460223.52, 0.5, 12.5)};
  points[2].CmpFlux = 0;  // no comparison flux: CMAG is na
  points[2].AirMass = 0;  // and no air mass
  // A comparison magnitude turns the difference into a standard magnitude: 0.4321 + 12.5 = 12.9321
  // with MTYPE STD. The CMAG column still shows the instrumental -10.0000, and the 12.5 goes into
  // the notes.
  in.fields.CMag = 12.5;
  const std::vector<std::string> l = Written();
  // Seven header lines and two rows: the marker row is left out.
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[0], "#TYPE=EXTENDED");
  EXPECT_EQ(l[1], "#OBSCODE=XYZ");
  EXPECT_EQ(l[2], "#SOFTWARE=TAVO v 3.35 64bit (x64)");
  EXPECT_EQ(l[3], "#DELIM=;");
  EXPECT_EQ(l[4], "#DATE=JD");
  EXPECT_EQ(l[5], "#OBSTYPE=CCD");
  EXPECT_EQ(l[6], "#NAME;DATE;MAG;MERR;FILT;TRANS;MTYPE;CNAME;CMAG;KNAME;KMAG;AMASS;GROUP;CHART;NOTES");
  EXPECT_EQ(l[7], "SS Cyg;2460223.500000;12.9321;0.0123;V;NO;STD;000-BBC-123;-10.0000;na;-9.2474;1.2345;1;na;"
                  "STANDARD MAG: C=12.5000");
  // The 100 marker is no observation; an error past six characters is na.
  EXPECT_EQ(l[8], "SS Cyg;2460223.520000;13.0000;na;V;NO;STD;000-BBC-123;na;na;-9.2474;na;1;na;STANDARD MAG: C=12.5000");

  // Hidden VAR-CMP curve: the marker row still stays out of the AAVSO report.
  in.varCmp = 0;
  EXPECT_EQ(Written().size(), 9u);

  // With "Use Flux" the curve holds ratios; the AAVSO rows still carry
  // magnitudes, from the fluxes (1000 against 10000: 2.5, error 0.01535).
  app.settings.Photometry.UseFlux = 1;
  in.flux = 1;
  in.varCmp = 1;
  // With 100 here the comparison has no usable magnitude: MTYPE becomes DIF and MAG is the bare
  // difference of 2.5000.
  in.fields.CMag = 100;
  // Only the code before the colon reaches the FILT column, here ZS.
  std::strcpy(in.fields.Filter, "ZS: PanSTARRS z-short (APASS)");
  std::strcpy(in.fields.KName, "K1");
  in.fields.KMag = 11.0;
  // 0.1 is the flux ratio 1000 / 10000. Both relative flux errors are 0.01, so the error in
  // magnitudes is 1.0857 * sqrt(0.01^2 + 0.01^2) = 0.01535, printed as 0.0154; the 0.002 given
  // here must not show up.
  points = {Point(2460223.5, 0.1, 0.002)};
  const std::vector<std::string> f = Written();
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[7], "SS Cyg;2460223.500000;2.5000;0.0154;ZS;NO;DIF;000-BBC-123;-10.0000;K1;-9.2474;1.2345;1;na;"
                  "STANDARD MAG: K=11.0000");
}

TEST_F(Report, FieldsThePublishedFormatRefusesAreNamedAndNothingIsWritten) {
  points = {Point(2460223.5, 0.4321, 0.0123)};
  const std::string path = File("refused.txt");
  testsupport::WriteFile(path, "old");
  // field points into the live buffers of the input and the settings, so copying a value there
  // changes what the next write reads.
  struct Case {
    char* field;
    const char* value;
    const char* message;
  } cases[] = {
      {in.fields.StarId, "RZ;Cas", "STARID must not contain the delimiter ';'."},
      {in.fields.CName, "C;1", "CNAME must not contain the delimiter ';'."},
      {in.fields.KName, "K;1", "KNAME must not contain the delimiter ';'."},
      {in.fields.Chart, "X;1", "CHART must not contain the delimiter ';'."},
      {in.fields.Notes, "a;b", "NOTES must not contain the delimiter ';'."},
      {in.fields.Chart, "X123456789012345678901", "CHART is longer than 20 characters."},
      {in.fields.CName, "", "CNAME is needed for differential magnitudes (MTYPE DIF)."},
      {in.fields.StarId, "", "STARID is needed: the name of the variable star."},
      {in.fields.Filter, "", "FILTER is needed: one of the list."},
      {app.settings.Photometry.AAVSOObsCode, "X;Y", "OBSCODE must not contain the delimiter ';'."},
  };
  for (const Case& c : cases) {
    // Two copies are needed: kept restores the report fields, while old restores the observer
    // code, which lies in the settings and not in the report fields. Without them one case's bad
    // value would hide the message of the next.
    const qpmtool::TReportFields kept = in.fields;
    char old[32];
    std::strcpy(old, c.field);
    std::strcpy(c.field, c.value);
    // Cleared in each pass so that exactly one message is expected, the one that belongs to this
    // case.
    rec.Clear();
    EXPECT_FALSE(qpmtool::WritePhotometryReport(in, path.c_str(), TRUE)) << c.message;
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], std::string("Error|Cannot save photometry report.\n") + c.message);
    std::strcpy(c.field, old);
    in.fields = kept;
  }
  // Still the old content after ten refusals, although the writes were allowed to replace it: the
  // fields are checked before the file is touched.
  EXPECT_EQ(testsupport::ReadFile(path), "old");
  // Given the comparison's name, the row the fields leave empty.
  in.fields.Filter[0] = 0;
  std::strcpy(in.fields.Filter, "V: Johnson V");
  const std::vector<std::string> l = Written();
  EXPECT_EQ(l[7], "SS Cyg;2460223.500000;0.4321;0.0123;V;NO;DIF;000-BBC-123;-10.0000;na;-9.2474;1.2345;1;na;na");
}

TEST_F(Report, StandardReportKeepsTheMarkerAndSaysWhatItHolds) {
  in.aavso = 0;
  qimg::CPixels image;
  std::strcpy(image.Filter, "V");
  in.image = &image;
  points = {Point(2451545.0, 0.4321, 0.0123), Point(2451545.1, 100.0, 100.0)};
  // With only V-K shown, the second point keeps its row, because its 100 marker belongs to the
  // hidden V-C curve. The comment line then names only the VAR and CHK apertures.
  in.varCmp = 0;
  in.cmpChk = 0;
  // The user comment follows the prefix directly, so the leading space here is what separates it
  // from the '#'. With an empty prefix, further down, "plain" stands alone.
  std::strcpy(app.settings.Photometry.UserComment, " night 1");
  std::vector<std::string> l = Lines(Text());
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "# GJD V-K s2");
  EXPECT_EQ(l[1], "# VarAperture: 7.33 ChkAperture: 11.66 JD: geocentric Unit: magnitude Filter: V");
  EXPECT_EQ(l[2], "# night 1");
  EXPECT_EQ(l[3], "2451545.000000 0.2500 0.0200");
  EXPECT_EQ(l[4], "2451545.100000 0.2500 0.0200");

  // VAR-CMP shown: its marker rows stay out; heliocentric times with the difference.
  in.varCmp = 1;
  in.heliocentric = 1;
  const double helio[5] = {0, 1, 0, 1, 0};  // R.A. 0, Dec. 0
  std::memcpy(in.helio, helio, sizeof helio);
  // In the standard report this changes only the unit word; the values are printed as the table
  // holds them. That differs from the AAVSO rows, which are worked out from the fluxes.
  in.flux = 1;
  // With one aperture the line has a single entry, taken from the VAR index.
  app.settings.Photometry.OneAperture = 1;
  app.settings.Photometry.CommentPrefix[0] = 0;
  std::strcpy(app.settings.Photometry.UserComment, "plain");
  l = Lines(Text());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], " HJD V-C s1 V-K s2 HJD-GJD");
  EXPECT_EQ(l[1], " Aperture: 7.33 JD: heliocentric Unit: flux Filter: V");
  EXPECT_EQ(l[2], "plain");
  // The last column is the heliocentric less the geocentric time: 2451545.000000 - 0.001023 =
  // 2451544.998977.
  EXPECT_EQ(l[3], "2451544.998977 0.4321 0.0123 0.2500 0.0200 -0.001023");

  // Without comments only the rows.
  app.settings.Photometry.IncludeComments = 0;
  // One row and not two, since V-C is shown and its marker row is dropped.
  EXPECT_EQ(Lines(Text()).size(), 1u);
  // No points: only the comment lines.
  app.settings.Photometry.IncludeComments = 1;
  points.clear();
  EXPECT_EQ(Lines(Text()).size(), 3u);
}

TEST_F(Report, StarMetadataAndApertureDiameters) {
  qimg::CPixels image;
  image.Photometry = new qimg::CPhotometryData;
  auto* var = new qcat::CStarTreeElem;
  std::strcpy(var->Name, "RZ Cas");
  var->RA = 0.5;
  var->Dec = 1.2;
  var->Fluxes = new qcat::CFluxes;
  var->Fluxes->AutoRadius = 3.25;
  qcat::CStarTreeElem catalogStar;  // the catalogue's, not the image's
  var->CatalogStar = &catalogStar;
  std::strcpy(var->CatalogStar->Name, "UCAC4 812-001234");
  var->CatalogStar->Mag = 10.5f;
  image.Photometry->Variable = var;
  image.Stars.InsertUnique(var);
  const std::string m = qpmtool::FormatStarMetadata(&image, var, "#", " VAR");
  // The 20 characters cover the prefix, the label, the name and the first letter of the next
  // entry, which shows that they are joined by single spaces.
  EXPECT_EQ(m.substr(0, 20), "# VAR Name: RZ Cas R");
  EXPECT_NE(m.find(" Catalog: undefined CatalogId: UCAC4 812-001234 CatalogMag: 10.50"), std::string::npos) << m;
  // Catalogue values that were not set above must be left out together with their labels, not
  // printed as zeros.
  EXPECT_EQ(m.find("CatalogB-V"), std::string::npos);
  EXPECT_EQ(m.find("CatalogRA"), std::string::npos);
  // The table's radii have indices 0 to 9; index 10 selects the star's own AutoRadius, so the
  // diameter is 2 * 3.25 = 6.5. CMP stays at index 3 and is unaffected.
  app.settings.Photometry.VarApertureIndex = 10;
  EXPECT_DOUBLE_EQ(qpmtool::GetVarApertureDiameter(&image), 6.5);
  EXPECT_DOUBLE_EQ(qpmtool::GetCmpApertureDiameter(&image), 2 * app.settings.Photometry.ApertureRadius[3]);
  app.settings.Photometry.ChkApertureIndex = 10;
  EXPECT_DOUBLE_EQ(qpmtool::GetChkApertureDiameter(&image), 0.0);  // no check star
}

TEST_F(Report, AFailedWriteKeepsTheOldReportAndSaysSo) {
  points = {Point(2460223.5, 0.4321, 0.0123)};
  const std::string path = File("kept.txt");
  testsupport::WriteFile(path, "old report");
  // The fault hits the rename, the step that puts the new file in place. Old content after it
  // shows that the target itself was not opened and emptied beforehand.
  winfile::testing::FailNext(winfile::testing::Op::Rename, EIO);
  rec.Clear();
  EXPECT_FALSE(qpmtool::WritePhotometryReport(in, path.c_str(), TRUE));
  // Cleared before the later writes in this test, which have to succeed.
  winfile::testing::ClearFaults();
  EXPECT_EQ(testsupport::ReadFile(path), "old report");
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0], "Error|Cannot create file\n" + path);
  // An existing file answered No stays; Yes replaces it.
  rec.answers.push_back(vdlg::anNo);
  // The queued answer is used up by the question about the existing file. No makes the call return
  // false just as a failure does.
  EXPECT_FALSE(qpmtool::WritePhotometryReport(in, path.c_str(), FALSE));
  EXPECT_EQ(testsupport::ReadFile(path), "old report");
  rec.answers.push_back(vdlg::anYes);
  EXPECT_TRUE(qpmtool::WritePhotometryReport(in, path.c_str(), FALSE));
  EXPECT_EQ(testsupport::ReadFile(path).substr(0, 14), "#TYPE=EXTENDED");
}

TEST(ReportNames, FilterNamesLoseSlashesAndControlCharacters) {
  // An array, because the name is changed in place. The escape ends at the second x, which is no
  // hex digit, so the text is B, /, V, character 1, x. Replacement is one for one and the length
  // stays the same.
  char t[32] = "B/V\x01x";
  qpmtool::SanitizeNamePart(t);
  EXPECT_STREQ(t, "B_V_x");
}

}  // namespace

namespace {

// Points to the recorder of the running dialog test. SetUp sets it again for each test, so it is
// valid only while that fixture lives.
vtest::CBoxScript* gRecorder = nullptr;

// The dialog on the photometry window's pane, with a shown image whose roles
// are set and a light curve of two points.
class ReportDialog : public phototest::PhotometryTest {
 protected:
  vtest::CBoxScript rec;
  testsupport::CTempFolder out{"tavo_report"};
  // The comparison star refers to this by pointer. As a member it stays within reach after
  // Prepare(), so a test can change its magnitude before the dialog opens.
  qcat::CStarTreeElem catalogStar;
  qimg::CPixels* image = nullptr;

  void SetUp() override {
    rec.answerFiles = true;  // file dialogs the test does not answer are cancelled
    rec.Install();
    phototest::PhotometryTest::SetUp();
    gRecorder = &rec;
    app->settings.Main.MessageLevel = 3;
  }
  appcore::TPhotometrySettings& ps() { return app->settings.Photometry; }
  // Opens the window, puts the report settings in a known state and, unless told otherwise, shows
  // a 64 by 48 image with a curve of two points. It overwrites the settings, so a test must make
  // its own changes after this call.
  void Prepare(bool withImage = true) {
    Open();
    appcore::TPhotometrySettings& s = ps();
    std::snprintf(s.ReportFolder, sizeof s.ReportFolder, "%s", out.Path().c_str());
    s.AAVSOFormat = 1;
    s.AppendDate = s.AppendTime = s.AppendFilter = 1;
    s.ConvertToHJD = 0;
    s.IncludeComments = 0;
    s.AlsoSaveImage = 0;
    s.SameImageName = 0;
    s.ImageZoom = 12;  // past the range: clamped
    s.ImageFormat = 1;
    std::strcpy(s.AAVSOObsType, "CCD");
    // These fields live outside the fixture and would carry what one test typed into the next
    // one's dialog.
    qpmtool::ReportFields = qpmtool::TReportFields{};
    if (!withImage) return;
    image = app->CreatePixels(64, 48, 2);
    SYSTEMTIME t{};
    t.wYear = 2023;
    t.wMonth = 10;
    t.wDay = 5;
    t.wHour = 21;
    t.wMinute = 7;
    t.wSecond = 9;
    // Copied before the minute is changed, so the exposure runs from 21:07:09 to 21:08:09. The
    // report's file name uses the beginning.
    image->ExposureBegin = t;
    t.wMinute = 8;
    image->ExposureEnd = t;
    std::strcpy(image->Filter, "V");
    std::strcpy(image->Path, "/data/rz_0001.fits");
    image->Photometry = new qimg::CPhotometryData;
    auto star = [&](int32_t x, const char* name) {
      auto* s = new qcat::CStarTreeElem;
      // The key repeats the position and is set before the insertion. Stars must differ in
      // position to be kept side by side: 10 and 20 here, 30 in the ensemble test.
      s->KeyX = x;
      s->KeyY = 10;
      s->X = x;
      s->Y = 10;
      s->Flux = 1000 + x;
      std::strcpy(s->Name, name);
      image->Stars.InsertUnique(s);
      return s;
    };
    image->Photometry->Variable = star(10, "RZ Cas");
    image->Photometry->Comparison[0] = star(20, "C1");
    image->Photometry->ComparisonCount = 1;
    std::strcpy(catalogStar.Name, "UCAC4 000-000001");
    catalogStar.Mag = 11.25f;
    image->Photometry->Comparison[0]->CatalogStar = &catalogStar;
    // A failed assertion here leaves only Prepare(); the calling test carries on.
    ASSERT_TRUE(list->AddPixels(image));
    list->ShowImage(image);
    vtest::PumpUntilIdle();
    qpmtool::CLightCurvePane* curve = w->Pane->LightCurve;
    ASSERT_NE(curve, nullptr);
    // Starts the curve afresh, so the report's rows are exactly the points added below.
    curve->Reset(2);
    curve->AddPoint(Point(2460223.38, 0.4321, 0.0123));
    curve->AddPoint(Point(2460223.39, 0.4400, 0.0125));
    curve->Show[qpmtool::scVarCmp] = curve->Show[qpmtool::scVarChk] = 1;
    curve->Show[qpmtool::scCmpChk] = 0;
  }
  // Opens a dialog on the pane, lets fn act on it and returns the command that closed it. fn is a
  // plain function pointer, so the lambdas cannot capture; tests pass values in and out through
  // static variables.
  uint32_t Run(void (*fn)(qpmtool::CPhotometryReportDialog*)) {
    auto* d = new qpmtool::CPhotometryReportDialog;
    d->Init(w->Pane);
    return astrotest::RunAsUser<qpmtool::CPhotometryReportDialog>(d, fn);
  }
  static void Click(view::CView* v) {
    vtest::Click(v, 4, 4);
    vtest::PumpUntilIdle(200);
  }
};

TEST_F(ReportDialog, BothGroupsAsAUserFillsThemAndTheAAVSOReportIsNamedAfterTheImage) {
  Prepare();
  EXPECT_EQ(Run([](qpmtool::CPhotometryReportDialog* x) {
              jobtest::CheckShown(x, "report_aavso.png");
              EXPECT_EQ(vtest::TextFitReport(x), "");
              EXPECT_STREQ(x->title, "Photometry Report");
              EXPECT_STREQ(x->fileName->Text(), "RZ Cas");
              EXPECT_STREQ(x->starId->Text(), "RZ Cas");
              EXPECT_STREQ(x->cname->Text(), "C1");
              EXPECT_STREQ(x->cmag->Text(), "11.250");  // the catalogue's magnitude
              EXPECT_STREQ(x->kmag->Text(), "");
              astrotest::TypeInto(x->obsCode, "ABC");
              x->filter->ChooseItem(3);  // V: Johnson V
              astrotest::TypeInto(x->chart, "X12345");
              // To the standard group and back: the AAVSO values stay.
              Click(x->standard);
              // Switching groups replaces the controls: those of the group not shown are null.
              // Pointers must be read from the dialog again after each switch.
              ASSERT_NE(x->includeComments, nullptr);
              EXPECT_EQ(x->obsCode, nullptr);
              jobtest::CheckShown(x, "report_standard.png");
              EXPECT_EQ(vtest::TextFitReport(x), "");
              EXPECT_EQ(x->zoom->GetSelIndex(), 15u);  // "8x": the stored 12 clamped to 7
              EXPECT_TRUE(x->includeMetadata->state & view::vsDisabled);
              Click(x->includeComments);
              EXPECT_FALSE(x->includeMetadata->state & view::vsDisabled);
              EXPECT_FALSE(x->prefix->state & view::vsDisabled);
              EXPECT_TRUE(x->imageName->state & view::vsDisabled);
              Click(x->saveImage);
              EXPECT_FALSE(x->imageName->state & view::vsDisabled);
              EXPECT_FALSE(x->zoom->state & view::vsDisabled);
              Click(x->sameName);
              EXPECT_TRUE(x->imageName->state & view::vsDisabled);
              Click(x->aavso);
              ASSERT_NE(x->obsCode, nullptr);
              EXPECT_STREQ(x->obsCode->Text(), "ABC");
              EXPECT_STREQ(x->chart->Text(), "X12345");
              // OK is hit by position, and the other tests here use the same coordinates; moving
              // the button in the dialog means changing them all.
              EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12));  // OK
            }),
            view::cmOK);
  EXPECT_EQ(ps().IncludeComments, 1);  // the standard group's choices were kept
  EXPECT_EQ(ps().SameImageName, 1);
  EXPECT_STREQ(ps().AAVSOObsCode, "ABC");
  // The typed name is followed by date, time and filter, joined with underscores and taken from
  // the image rather than from the clock, which makes the name predictable.
  const std::string path = out.File("RZ Cas_2023-10-05_21-07-09_V.txt");
  EXPECT_EQ(Check(path).substr(0, 4), "ok 2") << Check(path) << testsupport::ReadFile(path);
  const std::vector<std::string> l = Lines(testsupport::ReadFile(path));
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[1], "#OBSCODE=ABC");
  // The catalogue magnitude is added to the difference: 11.25 + 0.4321 = 11.6821, hence STD.
  EXPECT_EQ(l[7].substr(0, 45), "RZ Cas;2460223.380000;11.6821;0.0123;V;NO;STD");

  // The file exists: No keeps it, Yes replaces it; Cancel still stores the settings.
  testsupport::WriteFile(path, "old");
  gRecorder->answers.push_back(vdlg::anNo);
  // Nothing is typed: the stored settings and the image fill the dialog as before, so OK leads to
  // the same path and to the question.
  Run([](qpmtool::CPhotometryReportDialog* x) { EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12)); });
  EXPECT_EQ(testsupport::ReadFile(path), "old");
  gRecorder->answers.push_back(vdlg::anYes);
  Run([](qpmtool::CPhotometryReportDialog* x) { EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12)); });
  EXPECT_EQ(testsupport::ReadFile(path).substr(0, 14), "#TYPE=EXTENDED");
  Run([](qpmtool::CPhotometryReportDialog* x) {
    astrotest::TypeInto(x->obsCode, "QQ");
    vtest::CloseBox(x);
  });
  EXPECT_STREQ(ps().AAVSOObsCode, "QQ");
}

TEST_F(ReportDialog, NamesExtensionsAndThePictureBesideAStandardReport) {
  Prepare();
  ps().AppendDate = ps().AppendTime = ps().AppendFilter = 0;
  ps().AAVSOFormat = 0;
  // A .dat ending is kept, while .csv is taken as part of the name and gets .txt added. The three
  // results differ, so no question about an existing file comes up.
  struct Case {
    const char* typed;
    const char* file;
  } cases[] = {{"result.dat", "result.dat"}, {"result.csv", "result.csv.txt"}, {"result", "result.txt"}};
  for (const Case& c : cases) {
    // Static so that the lambda can read it without a capture; it is set anew in each pass.
    static const char* typed;
    typed = c.typed;
    Run([](qpmtool::CPhotometryReportDialog* x) {
      astrotest::TypeInto(x->fileName, typed);
      EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12));
    });
    EXPECT_NE(testsupport::ReadFile(out.File(c.file)), "") << c.file;
  }
  // A filter name with a slash, and the picture under the report's name.
  std::strcpy(image->Filter, "B/V");
  ps().AppendFilter = 1;
  ps().AlsoSaveImage = 1;
  ps().SameImageName = 1;
  // Zoom 0 saves the picture at its own size, which is why 64 by 48 is expected below.
  ps().ImageZoom = 0;
  ps().ImageFormat = 1;  // PNG
  Run([](qpmtool::CPhotometryReportDialog* x) {
    astrotest::TypeInto(x->fileName, "night");
    EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12));
  });
  EXPECT_NE(testsupport::ReadFile(out.File("night_B_V.txt")), "");
  int status = 0;
  const std::string size = testsupport::Run(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)\" " +
          testsupport::Quote(out.File("night_B_V.png")),
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(size, "(64, 48)\n");
  // Without a name for the picture: said so, the report is written already.
  ps().SameImageName = 0;
  // Drops earlier messages, so the single one expected comes from this run.
  gRecorder->Clear();
  Run([](qpmtool::CPhotometryReportDialog* x) {
    astrotest::TypeInto(x->fileName, "second");
    EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12));
  });
  EXPECT_NE(testsupport::ReadFile(out.File("second_B_V.txt")), "");
  ASSERT_EQ(gRecorder->seen.size(), 1u);
  EXPECT_EQ(gRecorder->seen[0], "Error|Cannot save image.\nImage file name empty.");
}

// Truth: VAR 13.0 against an ensemble of 12.8 and 13.6 (catalogue), the
// differential taken against the ensemble's mean flux as the light curve
// takes it. The report's MAG is the truth, its CMAG is that of no one star.
TEST_F(ReportDialog, AnEnsembleGivesTheTrueMagnitudeAndIsNamedSo) {
  Prepare();
  qcat::CStarTreeElem second;
  auto* c1 = new qcat::CStarTreeElem;
  c1->KeyX = c1->X = 30;
  c1->KeyY = c1->Y = 10;
  std::strcpy(c1->Name, "C2");
  image->Stars.InsertUnique(c1);
  catalogStar.Mag = 12.8f;
  std::strcpy(second.Name, "UCAC4 000-000002");
  second.Mag = 13.6f;
  c1->CatalogStar = &second;
  image->Photometry->Comparison[1] = c1;
  image->Photometry->ComparisonCount = 2;
  // The factor 1e6 is arbitrary: it cancels in the ratio of VAR to CMP, and only that ratio sets
  // the magnitude.
  auto flux = [](double m) { return 1e6 * std::pow(10.0, -0.4 * m); };
  TLightCurvePoint p = Point(2460223.38, 0, 0.01);
  p.VarFlux = flux(13.0);
  // The mean is of fluxes, not magnitudes. It corresponds to 13.128, whereas the mean magnitude
  // would be 13.2; VAR-CMP is then 13.0 - 13.128 = -0.128, and adding CMAG gives back 13.0.
  p.CmpFlux = (flux(12.8) + flux(13.6)) / 2;
  p.VarCmp = -2.5 * std::log10(p.VarFlux / p.CmpFlux);
  w->Pane->LightCurve->Reset(1);
  w->Pane->LightCurve->AddPoint(p);
  ps().AppendDate = ps().AppendTime = ps().AppendFilter = 0;
  EXPECT_EQ(Run([](qpmtool::CPhotometryReportDialog* x) {
              EXPECT_EQ(vtest::LayoutReport(x), "");
              EXPECT_STREQ(x->cname->Text(), "ENSEMBLE");
              // -2.5 log10((10^-5.12 + 10^-5.44) / 2)
              EXPECT_STREQ(x->cmag->Text(), "13.128");
              astrotest::TypeInto(x->fileName, "ensemble");
              EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12));
            }),
            view::cmOK);
  const std::string path = out.File("ensemble.txt");
  EXPECT_EQ(Check(path).substr(0, 2), "ok") << Check(path) << testsupport::ReadFile(path);
  const std::vector<std::string> l = Lines(testsupport::ReadFile(path));
  ASSERT_EQ(l.size(), 8u);
  // Starts with one empty field so that back() is valid at the first character; empty columns are
  // kept, and a row has the 15 columns of the #NAME line.
  std::vector<std::string> f(1);
  for (char c : l[7])
    if (c == ';')
      f.emplace_back();
    else
      f.back() += c;
  ASSERT_EQ(f.size(), 15u) << l[7];
  // The tolerance covers two roundings: up to 0.0005 from the box's three decimals and 0.00005
  // from the report's four.
  EXPECT_NEAR(std::stod(f[2]), 13.0, 0.0006) << l[7];  // the box holds 3 decimals
  EXPECT_EQ(f[6], "STD");
  EXPECT_EQ(f[7], "ENSEMBLE");
  EXPECT_EQ(f[8], "na");
}

// The heliocentric time is the variable's: its correction held against
// astropy's, with the image centre 4 degrees away (25 s off in this season).
TEST_F(ReportDialog, HeliocentricTimesAreTheVariablesAndSurviveALongStarId) {
  Prepare();
  const double d2r = M_PI / 180;
  // Positions are held in radians; the astropy script below gets the same ones in degrees.
  image->RA = 294.0 * d2r;
  image->Dec = 44.0 * d2r;
  qcat::CStarTreeElem* var = image->Photometry->Variable;
  var->RA = 290.0 * d2r;
  var->Dec = 44.0 * d2r;
  ps().ConvertToHJD = 1;
  ps().AppendDate = ps().AppendTime = ps().AppendFilter = 0;
  // A refused report keeps what was typed: FILTER emptied, then chosen.
  static qpmtool::CPhotometryReportDialog* shown;
  // Set up before Run(), which returns only when the dialog closes. The step returns false until
  // the first OK has been refused, then picks a filter and presses OK again in the same dialog.
  settest::CScript again;
  again.Then([&]() {
    if (rec.seen.empty() || !shown) return false;
    EXPECT_EQ(rec.seen.back(), "Error|Cannot save photometry report.\nFILTER is needed: one of the list.");
    EXPECT_STREQ(shown->starId->Text(), "ASASSN-V J132528.96+471242.4");
    EXPECT_STREQ(shown->fileName->Text(), "helio");
    shown->filter->ChooseItem(3);
    EXPECT_TRUE(astrotest::ClickAt(shown, 8 + 70, 380 + 12));
    return true;
  });
  EXPECT_EQ(Run([](qpmtool::CPhotometryReportDialog* x) {
              shown = x;
              EXPECT_STREQ(x->filter->edit->Text(), "V: Johnson V");  // the frame's FILTER card
              astrotest::TypeInto(x->fileName, "helio");
              astrotest::TypeInto(x->starId, "ASASSN-V J132528.96+471242.4");
              astrotest::TypeInto(x->filter->edit, "");
              EXPECT_EQ(vtest::LayoutReport(x), "");
              EXPECT_EQ(vtest::TextFitReport(x), "") << "the long STARID shows whole";
              EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12));
            }),
            view::cmOK);
  // Shows that the second attempt took place, so cmOK did not come from the first click.
  EXPECT_TRUE(again.steps.empty());
  const std::vector<std::string> l = Lines(testsupport::ReadFile(out.File("helio.txt")));
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[4], "#DATE=HJD");
  EXPECT_EQ(l[7].substr(0, 29), "ASASSN-V J132528.96+471242.4;");
  // The STARID has 28 characters and its delimiter one, so the date starts at 29; 14 characters
  // are seven digits, the point and six decimals.
  const double hjd = std::stod(l[7].substr(29, 14));
  testsupport::CTempFolder tmp("tavo_hjdvar");
  // The same time for two positions: first the variable, then the image centre, in the order they
  // are read back.
  ASSERT_TRUE(testsupport::WriteFile(tmp.File("in.txt"), "2460223.38 290 44\n2460223.38 294 44\n"));
  int status = 0;
  const std::string ref = testsupport::Run("/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                                               "/data/hjd_astropy.py < " + tmp.File("in.txt") + " 2>/dev/null",
                                           &status);
  ASSERT_EQ(status, 0) << ref;
  double forVar = 0, forCentre = 0;
  ASSERT_EQ(std::sscanf(ref.c_str(), "%lf %lf", &forVar, &forCentre), 2) << ref;
  forVar = (forVar - 2460223.38) * 86400;
  forCentre = (forCentre - 2460223.38) * 86400;
  // Seconds of correction. Six decimals of a day resolve 0.086 s, so the printed time fits within
  // the tolerance of 0.2 s.
  const double ours = (hjd - 2460223.38) * 86400;
  EXPECT_NEAR(ours, forVar, 0.2) << ref;
  EXPECT_GT(std::fabs(forVar - forCentre), 20.0);  // the centre would be far off
}

TEST_F(ReportDialog, RefusesWithoutAShownImageOrAName) {
  // Stops before an image is made, so the dialog opens with none shown and OK has to be refused
  // with a message.
  Prepare(false);
  Run([](qpmtool::CPhotometryReportDialog* x) { EXPECT_TRUE(astrotest::ClickAt(x, 8 + 70, 380 + 12)); });
  ASSERT_EQ(gRecorder->seen.size(), 1u);
  EXPECT_EQ(gRecorder->seen[0], "Error|Cannot save photometry report.\nNo selected image");
}

}  // namespace
