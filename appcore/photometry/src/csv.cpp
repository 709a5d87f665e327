// Per-image photometry tables (semicolon-separated), the dialog that writes
// them, and the heliocentric time both the tables and the report use.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "internal.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/dialogs.h"
#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "runlib/os.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/atomicfile.h"

namespace qpmtool {

namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;

// fmod keeps the sign of its argument, so a negative rest is lifted by a full turn: 750 gives 30,
// and -390 gives -30 and then 330.
double Into360(double a) {
  a = std::fmod(a, 360.0);
  return a < 0 ? a + 360.0 : a;
}

uint32_t H(const char* s) { return uint32_t(std::strlen(s)); }

// The buffer starts as zeros and the conversion is limited to 63 characters, so what is appended
// always has an end. The ok flag is not looked at.
void Fix(std::string* out, double v, uint32_t decimals) {
  char t[64] = {};
  BOOLEAN ok = FALSE;
  Str::FixRealToStrA(v, decimals, 63, t, &ok);
  *out += t;
}

// YYYY-MM-DDThh:mm:ss[.mmm]
void DateTime(std::string* out, const SYSTEMTIME& t) {
  // Must start empty, because the date, the T and the time are each appended to what is there.
  char s[64] = {};
  qimg::AppendDateStr(63, s, t);
  std::strcat(s, "T");
  qimg::AppendTimeStr(63, s, t);
  *out += s;
}

// A field that holds the separator, a quote or a line end is quoted, its
// quotes doubled, so that a reader keeps the columns.
void Field(std::string* out, const char* text) {
  // Plain text goes out as it is. A filter named R;1 becomes "R;1" in quotes, and 5" becomes "5"""
  // with the inner quote doubled.
  if (!std::strpbrk(text, ";\"\r\n")) {
    *out += text;
    return;
  }
  *out += '"';
  for (const char* c = text; *c; ++c) {
    if (*c == '"') *out += '"';
    *out += *c;
  }
  *out += '"';
}

// Only a regular file counts. For a directory or a path that cannot be examined this is FALSE, and
// no question is asked.
BOOLEAN Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// TRUE when no file is in the way or the user answers Yes; any other answer refuses.
BOOLEAN MayOverwrite(const char* path) {
  if (!Exists(path)) return TRUE;
  return vdlg::DoMessageBox(nullptr, 0, vdlg::mbYesNo, 2, 0, "File exists", "File of this name exists:", path,
                            "Overwrite this file?", vstock::piQMarkBlue) == vdlg::anYes;
}

void ReportCannotCreate(const char* path) {
  static const char l1[] = "Cannot create file";
  // Without the application object there is nowhere to show the message, and the failure is then
  // told by the caller's return value alone.
  if (appcore::PTAVO) appcore::PTAVO->Message(appcore::mtError, txt::High(l1), l1, H(path), path, 0, nullptr);
}

// Shifts a time at the Earth to the time the same light passes the Sun. The Earth's distance from
// the Sun is projected on the star's direction and turned into light time. The star comes as
// sines, cosines and tangent so that the caller works them out once for many images.
double GeocentricToHeliocentricJD(double jd, double sinA, double cosA, double sinD, double cosD, double tanD) {
  // Julian centuries from J2000: 2451545.0 gives 0, and 2455197.5 gives 3652.5 / 36525 = 0.1.
  const double T = (jd - 2451545.0) / 36525.0;
  // The Sun's mean longitude and mean anomaly in degrees. The terms in T grow by about a hundred
  // turns a century, so both are brought back into one turn.
  const double L0 = Into360(280.46646 + 36000.76983 * T + 0.0003032 * T * T);
  const double M = Into360(357.52911 + 35999.05029 * T - 0.0001537 * T * T);
  const double Mr = M * kRad;
  // The equation of centre in degrees, which leads from the mean to the true position in the
  // orbit; it stays below 2.
  const double C = (1.914602 - 0.004817 * T - 0.000014 * T * T) * std::sin(Mr) +
                   (0.019993 - 0.000101 * T) * std::sin(2 * Mr) + 0.000289 * std::sin(3 * Mr);
  // The Sun's apparent longitude of date, taken back to the J2000 equinox of
  // the star's coordinates by the general precession in longitude.
  const double lambda =
      Into360(L0 + C - 0.00569 - 0.00478 * std::sin((125.04 - 1934.136 * T) * kRad) - 1.3969713 * T) * kRad;
  const double T2 = T * T, T3 = T2 * T, T4 = T3 * T, T5 = T4 * T;
  const double e = 0.0167086342 - 0.0004203654 * T - 0.0000126734 * T2 + 0.0000001444 * T3 -
                   0.0000000002 * T4 + 0.0000000003 * T5;
  // The obliquity of the ecliptic is given in arc seconds: 84381.448 / 3600 is about 23.439
  // degrees at T = 0, then turned into radians.
  const double eps = (84381.448 - 46.815 * T - 0.00059 * T2 + 0.001813 * T3) / 3600.0 * kRad;
  // The star's ecliptic longitude. atan2 finds the right quadrant from the sign of cosA; a plain
  // arc tangent would lose it.
  const double lambdaStar = std::atan2(std::cos(eps) * sinA + std::sin(eps) * tanD, cosA);
  const double betaStar = std::asin(std::cos(eps) * sinD - std::sin(eps) * cosD * sinA);
  const double nu = (M + C) * kRad;
  // The Sun's distance in astronomical units from the orbit's ellipse: near 0.983 at perihelion,
  // where nu is 0, and near 1.017 at the far end.
  const double R = 1.0000002 * (1 - e * e) / (1 + e * std::cos(nu));
  // The constant is the light time for one astronomical unit in days, about 8.3 minutes. For a
  // star in the Sun's direction the cosines are 1 and the time moves earlier by that much;
  // opposite the Sun it moves later, and at the ecliptic pole it does not move.
  return jd - 0.005775518331436995 * R * std::cos(betaStar) * std::cos(lambdaStar - lambda);
}

// Strips folder, extension and trailing frame number, since WriteCSVTables adds a number of its
// own: /data/RRLyr_0012.fits gives RRLyr_0012 and then RRLyr.
void ProposeCSVName(const char* path, uint32_t high, char* name) {
  const char* slash = std::strrchr(path, '/');
  std::string n = slash ? slash + 1 : path;
  const size_t dot = n.rfind('.');
  if (dot != std::string::npos) n.erase(dot);
  // A name of one character is kept even if it is a digit, so 7.fits still proposes 7.
  if (n.size() > 1) {
    size_t end = n.size();
    while (end > 0 && n[end - 1] >= '0' && n[end - 1] <= '9') --end;
    if (end < n.size()) {
      // The underscore goes only together with digits after it; a name that simply ends in one
      // keeps it.
      if (end > 0 && n[end - 1] == '_') --end;
      n.erase(end);
    }
  }
  Str::CopyA(high, name, uint32_t(n.size()), n.c_str());
  if (n.size() <= high) name[n.size()] = 0;
}

void FormatPhotometryCSV(qimg::CPixels* p, double midJD, BOOLEAN heliocentric, const double helio[5],
                         uint32_t limit, uint32_t options, std::string* out) {
  // Without the application object the four header texts taken from the settings are written
  // empty.
  const appcore::CWorkspace* s = appcore::PTAVO ? &appcore::PTAVO->settings : nullptr;
  std::string& o = *out;
  auto line = [&](const char* key) { o += key; };
  auto end = [&]() { o += "\r\n"; };
  SYSTEMTIME mid{};
  // The middle of the exposure comes in as a Julian date and is turned back into a calendar time
  // for the Exposure line.
  os::JDToSystemTime(midJD, &mid);
  line("ExposureBegin;");
  DateTime(&o, p->ExposureBegin);
  end();
  line("Exposure;");
  DateTime(&o, mid);
  end();
  line("ExposureEnd;");
  DateTime(&o, p->ExposureEnd);
  end();
  line("ExposureTime;");
  Fix(&o, p->ExposureTime, 8);
  end();
  line("JDBegin;");
  Fix(&o, os::SystemTimeToJD(p->ExposureBegin), 8);
  end();
  line("JDEnd;");
  Fix(&o, os::SystemTimeToJD(p->ExposureEnd), 8);
  end();
  line("GJD;");
  Fix(&o, midJD, 8);
  end();
  line("HJD;");
  // Without a known centre the key is still written, with no value, so the header has the same
  // lines for every image.
  if (heliocentric) Fix(&o, GeocentricToHeliocentricJD(midJD, helio[0], helio[1], helio[2], helio[3], helio[4]), 8);
  end();
  line("Filter;");
  Field(&o, p->Filter);
  end();
  char t[64];
  qcat::RAToStr(p->RA, 63, t, qcat::cfUnits);
  line("CenterRA;");
  o += t;
  end();
  qcat::DecToStr(p->Dec, 63, t, qcat::cfUnits);
  line("CenterDec;");
  o += t;
  end();
  line("CenterRAHour;");
  // The angles are in radians. The factor is 12 / pi, so pi / 2 becomes 6 hours; the degree lines
  // use 180 / pi.
  Fix(&o, p->RA * 3.819718634205488, 8);
  end();
  line("CenterRADeg;");
  Fix(&o, p->RA * 57.29577951308232, 8);
  end();
  line("CenterDecDeg;");
  Fix(&o, p->Dec * 57.29577951308232, 8);
  end();
  line("Width;");
  o += std::to_string(p->Width);
  end();
  line("Depth;");
  o += std::to_string(p->Depth);
  end();
  line("PixelScaleX;");
  Fix(&o, p->SecPixX, 8);
  end();
  line("PixelScaleY;");
  Fix(&o, p->SecPixY, 8);
  end();
  const struct {
    const char* key;
    const char* value;
  } header[] = {{"Object;", s ? s->NewFITS.Object : ""},
                {"Instrument;", s ? s->NewFITS.Instrument : ""},
                {"Telescope;", s ? s->NewFITS.Telescope : ""},
                {"Observer;", s ? s->NewFITS.Observer : ""}};
  for (const auto& h : header) {
    line(h.key);
    Field(&o, h.value);
    end();
  }
  line("Software;");
  o += qmsg::TAVO;
  o += " ";
  o += appcore::VersionLine;
  end();

  // One text per option bit, lowest bit first, each starting with its separator. Options 5 (bits 1
  // and 4) gives Name;X;Y;RA;Dec. The row code below must write the same groups in the same order,
  // or values land under the wrong heading.
  static const char* const columns[9] = {";X;Y",        ";ADU",      ";RA;Dec",   ";Catalog;CatalogId",
                                         ";CatalogRA;CatalogDec", ";CatalogMag", ";CatalogBV", ";CatalogJK",
                                         ";Back;BackDev;ApAuto;Ap1;Ap2;Ap3;Ap4;Ap5;Ap6;Ap7;Ap8;Ap9;Ap10"};
  o += "Name";
  for (uint32_t b = 0; b < 9; ++b)
    if (options & (1u << b)) o += columns[b];
  end();

  char f[128];
  auto field = [&](void (qcat::CStarTreeElem::*get)(uint32_t, char*), qcat::CStarTreeElem* star) {
    // Emptied before each call so that a getter that writes nothing gives an empty field, not the
    // previous star's text.
    f[0] = 0;
    (star->*get)(127, f);
    Field(&o, f);
    o += ';';
  };
  vtree::CAVLTreeElem2* e = nullptr;
  uint32_t rows = 0;
  // The limit caps the rows, not the header; a tree with fewer stars simply ends sooner.
  for (bool ok = p->Stars.GetFirst2(&e); ok && rows < limit; ok = p->Stars.GetNextElem2(e, &e), ++rows) {
    auto* star = static_cast<qcat::CStarTreeElem*>(e);
    field(&qcat::CStarTreeElem::GetNameStr, star);
    if (options & 1) {
      field(&qcat::CStarTreeElem::GetXStr, star);
      field(&qcat::CStarTreeElem::GetYStr, star);
    }
    if (options & 2) field(&qcat::CStarTreeElem::GetFluxStr, star);
    if (options & 4) {
      field(&qcat::CStarTreeElem::GetRAStr, star);
      field(&qcat::CStarTreeElem::GetDecStr, star);
    }
    // Null for a star without a catalogue match. The catalogue columns then get bare separators,
    // one for each column, to keep later fields in place.
    qcat::CStarTreeElem* c = star->CatalogStar;
    if (options & 8) {
      if (c) {
        // The star's FromPrimary tells which of the two catalogues it was matched in. Types
        // outside 1 to 4 have no name to look up.
        const int32_t type = p->GetCatalogType(star->FromPrimary != 0);
        o += type >= 1 && type <= 4 ? qamtool::CatalogTypeName(uint32_t(type)) : "undefined";
        o += ';';
        field(&qcat::CStarTreeElem::GetNameStr, c);
      } else {
        o += ";;";
      }
    }
    if (options & 16) {
      if (c) {
        field(&qcat::CStarTreeElem::GetRAStr, c);
        field(&qcat::CStarTreeElem::GetDecStr, c);
      } else {
        o += ";;";
      }
    }
    const struct {
      uint32_t bit;
      void (qcat::CStarTreeElem::*get)(uint32_t, char*);
    } catalogValues[] = {{32, &qcat::CStarTreeElem::GetMagStr},
                         {64, &qcat::CStarTreeElem::GetB_VStr},
                         {128, &qcat::CStarTreeElem::GetJ_KStr}};
    for (const auto& cv : catalogValues)
      if (options & cv.bit) {
        if (c)
          field(cv.get, c);
        else
          o += ';';
      }
    if (options & 256) {
      field(&qcat::CStarTreeElem::GetBackgroundStr, star);
      field(&qcat::CStarTreeElem::GetBackgroundDevStr, star);
      // Index 10 is the automatic aperture and comes first, followed by 0 to 9 for Ap1 to Ap10, as
      // the column text has it.
      for (uint32_t a : {10u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
        f[0] = 0;
        star->GetApertureStr(127, f, a);
        Field(&o, f);
        o += ';';
      }
    }
    // No separator after the last field: a row has as many fields as the
    // column line.
    o.pop_back();
    end();
  }
}

// Writes one numbered table per image and stops at the first refusal or failure; tables written
// before that stay on disk.
BOOLEAN WriteCSVTables(uint32_t n, qimg::CPixels* const* images, const double* midJD, const char* folder,
                       const char* name, uint32_t limit, uint32_t options, BOOLEAN overwrite) {
  // Nothing to write counts as success, and the test also keeps images[0] below from being read
  // when the array is empty.
  if (limit == 0 || n == 0) return TRUE;
  const qimg::CPixels* p0 = images[0];
  // The first image's centre converts the times of every table.
  const BOOLEAN helio = p0->RA != -1.0 && p0->Dec != 91.0;
  double h[5] = {};
  if (helio) {
    h[0] = std::sin(p0->RA);
    h[1] = std::cos(p0->RA);
    h[2] = std::sin(p0->Dec);
    h[3] = std::cos(p0->Dec);
    h[4] = std::tan(p0->Dec);
  }
  std::string text;
  for (uint32_t k = 0; k < n; ++k) {
    // Numbers start at 0, so the first file ends in _0000.csv. The longest case fits exactly: an
    // underscore, ten digits, four characters of extension and the terminator make 16.
    char number[16];
    std::snprintf(number, sizeof number, "_%04u.csv", k);
    // The parts are joined as they are, so the folder must already end with a slash.
    const std::string path = std::string(folder) + name + number;
    if (!overwrite && !MayOverwrite(path.c_str())) return FALSE;
    // The formatter only appends; without this each file would also hold the tables before it.
    text.clear();
    FormatPhotometryCSV(images[k], midJD[k], helio, h, limit, options, &text);
    // Written whole or not at all: a failed table leaves the old file.
    if (winfile::WriteFileAtomic(path.c_str(), text.data(), text.size()) != 0) {
      ReportCannotCreate(path.c_str());
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN WritePhotometryCSV(CPhotometryListBox* list, const char* folder, const char* name, uint32_t limit,
                           uint32_t options, BOOLEAN overwrite) {
  // No list is treated like an empty one: nothing is written and the result is TRUE.
  if (!list) return TRUE;
  std::vector<qimg::CPixels*> images;
  std::vector<double> mids;
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next)) {
    // The pointers are borrowed from the list, which must keep its images until the tables are
    // written. Both vectors grow together, so one index fits image and time.
    images.push_back(e->Pixels);
    mids.push_back(e->MidTime);
  }
  return WriteCSVTables(uint32_t(images.size()), images.data(), mids.data(), folder, name, limit, options,
                        overwrite);
}

// --- dialog --------------------------------------------------------------------------

void CPhotometryCSVDialog::Init(CPhotometryPane* owner) {
  pane = owner;
  appcore::CTAVO* app = appcore::PTAVO;
  InitClient(Rect(0, 0, 280, 356), 2819, "Save photometry to CSV");
  // Leaves the controls unbuilt; Exec notices this by the null folder and cancels.
  if (!app) return;
  const appcore::TPhotometrySettings& ps = app->settings.Photometry;
  qamtool::CDialogBuilder b(this, &owned);
  b.Label(10, 8, 94, "Folder:");
  folder = new qtool::CDirNameBox;
  folder->Init(vlayout::Scaled(106, 8, 164, 20), 259, ps.CSVFolder);
  b.Add(folder);
  b.Label(10, 32, 94, "File name:");
  char proposed[260] = {};
  qimg::CPixels* shown = pane && pane->ImageView ? pane->ImageView->Pixels : nullptr;
  // The proposal comes from the shown image, not the first one listed. With none shown the box
  // starts empty.
  if (shown && shown->Path[0]) ProposeCSVName(shown->Path, 259, proposed);
  name = new vcont::CEditBox;
  name->Init(vlayout::Scaled(106, 32, 164, 20), 259, proposed);
  b.Add(name);
  overwrite = b.Check(106, 58, 164, "Overwrite existing files", FALSE);
  b.Label(10, 80, 94, "Limit stars:");
  limit = b.Cardinal(106, 80, 82, ps.CSVNumStars, 10, 10, 100000);
  static const char* const texts[9] = {"Include star X, Y",      "Include star ADU",    "Include star RA, Dec",
                                       "Include catalog Id",     "Include catalog RA, Dec", "Include catalog Mag",
                                       "Include catalog B-V",    "Include catalog J-K", "Include Fluxes "};
  // Box i stands for option bit i, the same order as the column groups in FormatPhotometryCSV and
  // the loop in Exec.
  for (uint32_t i = 0; i < 9; ++i)
    include[i] = b.Check(106, 104 + 24 * int32_t(i), 164, texts[i], (uint32_t(ps.CSVOptions) >> i) & 1);
  b.Button(8, 322, 128, view::cmOK, "OK", vcont::bsDefault);
  b.Button(144, 322, 128, view::cmCancel, "Cancel");
  AdjustRectToSystemDPI();
}

void CPhotometryCSVDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    StopEvent(e);
    // Closing the window becomes Cancel, one of the two codes that end the loop in Exec.
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

uint32_t CPhotometryCSVDialog::Exec() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app || !folder) return view::cmCancel;
  name->Select();
  uint32_t r;
  // Other result codes do not end the dialog; it is run again until OK or Cancel.
  do {
    r = vwin::CWindow::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  if (r != view::cmOK) return r;
  appcore::TPhotometrySettings& ps = app->settings.Photometry;
  // Room for 259 characters, the slash that may be added below and the terminator.
  char f[262];
  folder->GetDirName(259, f);
  Str::CopyA(sizeof ps.CSVFolder - 1, ps.CSVFolder, 259, f);
  ps.OverwriteExistingCSV = overwrite->GetCheck() ? 1 : 0;
  uint32_t options = 0;
  for (uint32_t i = 0; i < 9; ++i)
    if (include[i]->GetCheck()) options |= 1u << i;
  ps.CSVOptions = int32_t(options);
  char n[260];
  name->GetText(259, n);
  Str::TrimA(259, n);
  // An empty name, or one of blanks only, ends the dialog with a message and no tables. Folder,
  // overwrite choice and options have been stored by then; the star limit has not.
  if (!n[0]) {
    static const char l1[] = "Cannot save photometry CSV.", l2[] = "CSV file name is empty.";
    app->Message(appcore::mtError, txt::High(l1), l1, txt::High(l2), l2, 0, nullptr);
    return r;
  }
  // Done after the folder went into the settings, so those keep it as entered while the writer
  // gets the slash it needs.
  qamtool::FolderWithSlash(260, f);
  ps.CSVNumStars = uint32_t(limit->GetValue());
  // The result is not used, because a file that could not be created has already been reported by
  // the writer.
  WritePhotometryCSV(pane ? pane->List : nullptr, f, n, ps.CSVNumStars, options, ps.OverwriteExistingCSV);
  return r;
}

void CPhotometryCSVDialog::Done() {
  // The controls are released before the base class takes the dialog itself down.
  owned.Release();
  vwin::COKCancelDialog::Done();
}

}  // namespace qpmtool
