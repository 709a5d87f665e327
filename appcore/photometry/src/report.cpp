// The light-curve report: the AAVSO Extended Format or the standard report,
// with optional heliocentric times and a picture of the image view, and the
// dialog that asks for them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include <strings.h>
#include "internal.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/dialogs.h"
#include "photometry/lightcurve.h"
#include "photometry/report.h"
#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "views/vimage.h"
#include "win/atomicfile.h"

namespace qpmtool {

namespace {

// Formats a light curve as text, writes it to a file and runs the dialog that asks for the
// options. The dialog has fixed controls and one exchangeable group, either AAVSO or standard. On
// closing, Exec stores the controls into the settings and ReportFields; the path, the field check
// and the TReportInput are then made from those stored values and not from the controls, so
// storing must come first. WritePhotometryReport then formats and writes the text, and
// SaveReportImage can add a picture to a standard report.
constexpr uint32_t kDialogStyle = 2819;
// The exchangeable group starts here, below the line at 128. Its lowest row is at 134 + 192 = 326
// and 20 high, so it ends at 346, just above the line at 350.
constexpr int32_t kGroupTop = 134;
// How much wider than 318 the report dialog is (see Init).
constexpr int32_t kWider = 22;

// The text before the colon is the code that goes into the report, and the text after the colon
// and one space is the name. FilterOfCard cuts each entry at that colon without checking for it,
// so a new entry must have the same shape.
const char* const kFilters[] = {"U: Johnson U",
                                "B: Johnson B",
                                "V: Johnson V",
                                "R: Cousins R",
                                "I: Cousins I",
                                "J: NIR 1.2 micron",
                                "H: NIR 1.6 micron",
                                "K: NIR 2.2 micron",
                                "TR: Tri-color red",
                                "TG: Tri-color green",
                                "TB: Tri-color blue",
                                "CR: Clear R-comp",
                                "CV: Clear V-comp",
                                "CBB: Clear blue-block",
                                "SU: Sloan u'",
                                "SG: Sloan g'",
                                "SR: Sloan r'",
                                "SI: Sloan i'",
                                "SZ: Sloan z'",
                                "STU: Stromgren u",
                                "STV: Stromgren v",
                                "STB: Stromgren b",
                                "STY: Stromgren y",
                                "STHBW: Stromgren Hbw",
                                "STHBN: Stromgren Hbn",
                                "MA: Optec Wing A",
                                "MB: Optec Wing B",
                                "MI: Optec Wing C",
                                "ZS: PanSTARRS z-short (APASS)",
                                "Y: PanSTARRS y (APASS)",
                                "HA: H-alpha",
                                "HAC: H-alpha continuum",
                                "O: Other"};
// Entry i stands for zoom i - 7, so "1x" at index 7 is zoom 0. The combo box counts its entries
// from 1, which is why the dialog converts with 8.
const char* const kZooms[15] = {"1/8", "1/7", "1/6", "1/5", "1/4", "1/3", "1/2", "1x",
                                "2x",  "3x",  "4x",  "5x",  "6x",  "7x",  "8x"};
// The order is that of the types table in SaveReportImage and of the extensions table in Exec; the
// stored ImageFormat is an index into all three.
const char* const kFormats[4] = {"JPG (JPEG)", "PNG", "BMP", "TIF (TIFF)"};

uint32_t H(const char* s) { return uint32_t(std::strlen(s)); }

// Without PTAVO there is nobody to show the message and the call does nothing. A null second or
// third line is passed on with length 0.
void Error(const char* l1, const char* l2, const char* l3 = nullptr) {
  if (appcore::PTAVO) appcore::PTAVO->Message(appcore::mtError, H(l1), l1, l2 ? H(l2) : 0, l2, l3 ? H(l3) : 0, l3);
}

// The buffer starts zeroed, so a conversion that writes nothing gives an empty string.
std::string Fix(double v, uint32_t decimals) {
  char t[64] = {};
  BOOLEAN ok = FALSE;
  Str::FixRealToStrA(v, decimals, 63, t, &ok);
  return t;
}

// A fixed number that must fit in width characters, else "na".
std::string FixOrNA(double v, uint32_t decimals, size_t width) {
  // With 4 decimals and width 8, -12.3456 just fits, while -100.0000 needs 9 characters and
  // becomes "na". Infinities and NaN become "na" whatever their length.
  const std::string s = Fix(v, decimals);
  return std::isfinite(v) && s.size() <= width ? s : "na";
}

std::string OrNA(const char* s) { return s[0] ? s : "na"; }

qimg::CPixels* Shown(CPhotometryPane* pane) {
  return pane && pane->ImageView ? pane->ImageView->Pixels : nullptr;
}

bool IsEnsemble(const qimg::CPhotometryData* ph) { return ph && ph->ComparisonCount >= 2; }

// The catalogue magnitude of an ensemble's mean flux: the zero point of a
// VAR - CMP measured against that mean. False unless every star has one.
bool EnsembleMagnitude(const qimg::CPhotometryData* ph, double* mag) {
  // Fluxes are averaged, not magnitudes, because the comparison value is a mean flux. Stars of 10
  // and 11 give fluxes of 0.0001 and about 0.0000398, whose mean is magnitude 10.39 and not 10.5.
  // Empty slots are skipped, and a magnitude of 100 means that the catalogue has none.
  double sum = 0;
  uint32_t n = 0;
  for (const qcat::CStarTreeElem* c : ph->Comparison) {
    if (!c) continue;
    if (!c->CatalogStar || c->CatalogStar->Mag == 100.0f) return false;
    sum += std::pow(10.0, -0.4 * double(c->CatalogStar->Mag));
    n++;
  }
  if (n == 0) return false;
  *mag = -2.5 * std::log10(sum / n);
  return true;
}

// The list's entry a frame's FILTER card names, by its code or its name.
const char* FilterOfCard(const char* card) {
  // Trailing blanks are padding and would defeat the whole-string comparisons below. A card that
  // is blank or matches no entry gives null, and the dialog then keeps the remembered filter.
  std::string c = card;
  while (!c.empty() && c.back() == ' ') c.pop_back();
  if (c.empty()) return nullptr;
  for (const char* entry : kFilters) {
    // "V: Johnson V" splits into the code "V" and the name "Johnson V"; the 2 skips the colon and
    // the space. Whole strings are compared without regard to case, so "v" finds this entry and
    // not "CV".
    const char* colon = std::strchr(entry, ':');
    const std::string code(entry, size_t(colon - entry)), name = colon + 2;
    if (strcasecmp(c.c_str(), code.c_str()) == 0 || strcasecmp(c.c_str(), name.c_str()) == 0 ||
        strcasecmp(c.c_str(), entry) == 0)
      return entry;
  }
  return nullptr;
}

// high is the same limit that the box's later GetText call uses, for example 30 for STARID. Change
// both together, along with the buffer behind them.
vcont::CEditBox* NewEdit(qamtool::CDialogBuilder& b, int32_t x, int32_t y, int32_t w, uint32_t high,
                         const char* text) {
  auto* e = new vcont::CEditBox;
  e->Init(vlayout::Scaled(x, y, w, 20), high, text);
  b.Add(e);
  return e;
}

vcont::CComboBox* NewCombo(qamtool::CDialogBuilder& b, int32_t x, int32_t y, int32_t w, uint32_t high,
                           uint32_t flags) {
  auto* c = new vcont::CComboBox;
  c->Init(vlayout::Scaled(x, y, w, 20), high, flags);
  b.Add(c);
  return c;
}

// The box starts empty, and empty text is how a missing magnitude is told from a real one. The
// range of -10 to 30 also keeps anyone from typing 100, the stored mark for "none".
CRealBox* NewMag(qamtool::CDialogBuilder& b, int32_t x, int32_t y) {
  auto* r = new CRealBox;
  r->Init(vlayout::Scaled(x, y, 89, 20), 31, "");
  r->minimum = -10.0;
  r->maximum = 30.0;
  r->decimals = 3;
  b.Add(r);
  return r;
}

}  // namespace

// Keeps the AAVSO entries while no dialog is open, so the next one can offer them again. In CMag
// and KMag, 100 or more means that no magnitude was given.
TReportFields ReportFields;

// --- pieces -------------------------------------------------------------------------

double GetApertureDiameter(qimg::CPixels* image, uint32_t role) {
  if (!appcore::PTAVO) return 0;
  const appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  const int32_t index = role == 0 ? ps.VarApertureIndex : role == 1 ? ps.CmpApertureIndex : ps.ChkApertureIndex;
  // Indexes 0 to 9 pick a fixed aperture, so a radius of 5 gives a diameter of 10. Any other index
  // means the automatic radius measured for the star itself, which is looked up below.
  if (index >= 0 && index < 10) return 2 * ps.ApertureRadius[index];
  const qimg::CPhotometryData* ph = image ? image->Photometry : nullptr;
  if (!ph) return 0;
  const qcat::CStarTreeElem* star = nullptr;
  if (role == 0) star = ph->Variable;
  if (role == 2) star = ph->Check;
  // The first comparison star that has fluxes speaks for all of them; empty and unmeasured slots
  // are passed over.
  if (role == 1)
    for (const qcat::CStarTreeElem* c : ph->Comparison)
      if (c && c->Fluxes) {
        star = c;
        break;
      }
  // 0 stands for "not known": the star is missing or has not been measured.
  return star && star->Fluxes ? 2 * star->Fluxes->AutoRadius : 0;
}

double GetVarApertureDiameter(qimg::CPixels* image) { return GetApertureDiameter(image, 0); }
double GetCmpApertureDiameter(qimg::CPixels* image) { return GetApertureDiameter(image, 1); }
double GetChkApertureDiameter(qimg::CPixels* image) { return GetApertureDiameter(image, 2); }

// Builds one comment line without its line end. A value is left out when it holds its "none" mark:
// -1 for RA, 91 for Dec, 100 for a magnitude or colour index. star must not be null, while image
// may be.
std::string FormatStarMetadata(qimg::CPixels* image, qcat::CStarTreeElem* star, const char* prefix,
                               const char* label) {
  std::string s = std::string(prefix) + label;
  if (star->Name[0]) s += std::string(" Name: ") + star->Name;
  char t[64];
  if (star->RA != -1.0) {
    qcat::RAToStr(star->RA, 63, t, qcat::cfColons);
    s += std::string(" RA: ") + t;
  }
  if (star->Dec != 91.0) {
    qcat::DecToStr(star->Dec, 63, t, qcat::cfColons);
    s += std::string(" Dec: ") + t;
  }
  if (qcat::CStarTreeElem* c = star->CatalogStar) {
    // The star remembers whether its match came from the primary catalogue, and that decides which
    // catalogue type is asked for. No image, or a type that is not positive, is named as type 0.
    const int32_t type = image ? image->GetCatalogType(star->FromPrimary != 0) : 0;
    s += std::string(" Catalog: ") + qamtool::CatalogTypeName(type > 0 ? uint32_t(type) : 0);
    s += std::string(" CatalogId: ") + c->Name;
    if (c->RA != -1.0) {
      qcat::RAToStr(c->RA, 63, t, qcat::cfColons);
      s += std::string(" CatalogRA: ") + t;
    }
    if (c->Dec != 91.0) {
      qcat::DecToStr(c->Dec, 63, t, qcat::cfColons);
      s += std::string(" CatalogDec: ") + t;
    }
    // Each value is paired with the member function that formats it, so a further value needs only
    // a row here. The loop empties t before each call so that text from an earlier field cannot
    // show up under a later key.
    const struct {
      const char* key;
      float value;
      void (qcat::CStarTreeElem::*get)(uint32_t, char*);
    } values[] = {{" CatalogMag: ", c->Mag, &qcat::CStarTreeElem::GetMagStr},
                  {" CatalogB-V: ", c->BV, &qcat::CStarTreeElem::GetB_VStr},
                  {" CatalogJ-K: ", c->JK, &qcat::CStarTreeElem::GetJ_KStr}};
    for (const auto& v : values)
      if (v.value != 100.0f) {
        t[0] = 0;
        (c->*v.get)(63, t);
        s += std::string(v.key) + t;
      }
  }
  return s;
}

// Works in place and keeps the length: "H/A" becomes "H_A", where the slash would have named a
// folder. The cast to unsigned char matters for bytes above 127, which could otherwise count as
// negative, hence below 32, and be replaced.
void SanitizeNamePart(char* text) {
  for (char* c = text; *c; ++c)
    if (*c == '/' || static_cast<unsigned char>(*c) < 32 || *c == 127) *c = '_';
}

// What the AAVSO fields may not hold: the delimiter anywhere, a CHART past
// the published 20 characters, a differential row without its comparison.
BOOLEAN CheckAAVSOFields(const TReportFields& f, const char* obsCode, std::string* problem) {
  // The checks stop at the first problem, and problem is written only when FALSE is returned. The
  // name in each pair is what the user reads in the message.
  const struct {
    const char* name;
    const char* value;
  } fields[] = {{"OBSCODE", obsCode}, {"STARID", f.StarId}, {"CNAME", f.CName},
                {"KNAME", f.KName},   {"CHART", f.Chart},   {"NOTES", f.Notes}, {"FILTER", f.Filter}};
  for (const auto& x : fields)
    if (std::strchr(x.value, ';')) {
      *problem = std::string(x.name) + " must not contain the delimiter ';'.";
      return FALSE;
    }
  if (std::strlen(f.Chart) > 20) {
    *problem = "CHART is longer than 20 characters.";
    return FALSE;
  }
  if (std::strlen(f.StarId) > 30) {
    *problem = "STARID is longer than 30 characters.";
    return FALSE;
  }
  if (!f.StarId[0]) {
    *problem = "STARID is needed: the name of the variable star.";
    return FALSE;
  }
  // FormatReport cuts the filter at its colon, so a text that starts with one would leave an empty
  // code.
  if (!f.Filter[0] || f.Filter[0] == ':') {
    *problem = "FILTER is needed: one of the list.";
    return FALSE;
  }
  // A CMag of 100 or more means none was given. The rows then carry plain differences marked DIF,
  // which mean nothing without the name of the comparison star.
  if (f.CMag >= 100.0 && !f.CName[0]) {
    *problem = "CNAME is needed for differential magnitudes (MTYPE DIF).";
    return FALSE;
  }
  return TRUE;
}

// Appends to out without clearing it, and ends each line with CR LF. An AAVSO report returns
// halfway; the rest of the function is the standard report.
void FormatReport(const TReportInput& in, std::string* out) {
  const appcore::TPhotometrySettings ps =
      appcore::PTAVO ? appcore::PTAVO->settings.Photometry : appcore::TPhotometrySettings{};
  const TReportFields& f = in.fields;
  std::string& o = *out;
  auto eol = [&]() { o += "\r\n"; };
  // The five sines, cosines and the tangent in helio are worked out once by Input and reused for
  // each row. Both formats take their times from here.
  auto rowTime = [&](const TLightCurvePoint& p) {
    return in.heliocentric ? GeocentricToHeliocentricJD(p.Time, in.helio[0], in.helio[1], in.helio[2], in.helio[3],
                                                        in.helio[4])
                           : p.Time;
  };
  if (in.aavso) {
    o += "#TYPE=EXTENDED";
    eol();
    o += std::string("#OBSCODE=") + ps.AAVSOObsCode;
    eol();
    o += std::string("#SOFTWARE=TAVO v") + qmsg::Version + qmsg::AboutBits;
    eol();
    o += "#DELIM=;";
    eol();
    o += in.heliocentric ? "#DATE=HJD" : "#DATE=JD";
    eol();
    o += std::string("#OBSTYPE=") + ps.AAVSOObsType;
    eol();
    o += "#NAME;DATE;MAG;MERR;FILT;TRANS;MTYPE;CNAME;CMAG;KNAME;KMAG;AMASS;GROUP;CHART;NOTES";
    eol();
    std::string filt = f.Filter;
    // "V: Johnson V" is cut to "V". A typed filter without a colon is used whole.
    const size_t colon = filt.find(':');
    if (colon != std::string::npos) filt.erase(colon);
    std::string notes = f.Notes;
    // With no notes typed, the magnitudes entered for the two stars go here, since the CMAG and
    // KMAG columns hold measured values. A CMag of 12.3 without a KMag gives "STANDARD MAG:
    // C=12.3000".
    if (notes.empty()) {
      if (f.CMag >= 100.0 && f.KMag >= 100.0) {
        notes = "na";
      } else {
        notes = "STANDARD MAG:";
        if (f.CMag < 100.0) notes += " C=" + Fix(f.CMag, 4);
        if (f.KMag < 100.0) notes += " K=" + Fix(f.KMag, 4);
      }
    }
    for (uint32_t i = 0; i < in.count; ++i) {
      const TLightCurvePoint& p = in.points[i];
      // Magnitudes always, from the fluxes when the curve holds ratios.
      double mag = p.VarCmp, err = p.VarCmpError;
      if (in.flux) Differential(p.VarFlux, p.VarFluxDev, p.CmpFlux, p.CmpFluxDev, false, &mag, &err);
      if (!IsValid(mag)) continue;
      // The curve holds variable minus comparison, so adding the comparison's magnitude gives that
      // of the variable: -0.5 with a CMag of 12.3 becomes 11.8, marked STD. Without a CMag the
      // -0.5 stays and is marked DIF.
      if (f.CMag < 100.0) mag += f.CMag;
      // The order must match the #NAME line above; TRANS is fixed at NO and GROUP at 1. The CMAG
      // and KMAG columns are computed from the fluxes, where a flux of 10000 gives -10.0000. A
      // flux that is not positive has no logarithm and becomes "na", as does CMAG for an ensemble,
      // which is no single star.
      o += OrNA(f.StarId) + ';' + Fix(rowTime(p), 6) + ';' + FixOrNA(mag, 4, 8) + ';' +
           (err < 10.0 ? FixOrNA(err, 4, 6) : std::string("na")) + ';' + (filt.empty() ? "na" : filt) + ";NO;" +
           (f.CMag >= 100.0 ? "DIF" : "STD") + ';' + OrNA(f.CName) + ';' +
           (p.CmpFlux > 0 && !in.ensemble ? FixOrNA(-2.5 * std::log10(p.CmpFlux), 4, 8) : std::string("na")) +
           ';' +
           OrNA(f.KName) + ';' +
           (p.ChkFlux > 0 ? FixOrNA(-2.5 * std::log10(p.ChkFlux), 4, 8) : std::string("na")) + ';' +
           (p.AirMass > 0 ? FixOrNA(p.AirMass, 4, 7) : std::string("na")) + ";1;" + OrNA(f.Chart) + ';' + notes;
      eol();
    }
    return;
  }
  const std::string prefix = ps.CommentPrefix;
  if (ps.IncludeComments) {
    o += prefix + (in.heliocentric ? " HJD" : " GJD");
    // These column titles must keep the order in which the row loop at the end adds its values.
    // Each of the three curve titles covers two numbers, the value and its error.
    if (in.varCmp) o += " V-C s1";
    if (in.varChk) o += " V-K s2";
    if (in.cmpChk) o += " C-K s3";
    if (in.heliocentric) o += " HJD-GJD";
    eol();
    o += prefix;
    // With one aperture for all stars, the variable's diameter is given for the whole report.
    if (ps.OneAperture) {
      o += " Aperture: " + Fix(GetVarApertureDiameter(in.image), 2);
    } else {
      // A star's aperture is listed when at least one of the written columns involves that star.
      // With V-C alone, the variable and the comparison are listed and the check star is not.
      if (in.varCmp || in.varChk) o += " VarAperture: " + Fix(GetVarApertureDiameter(in.image), 2);
      if (in.varCmp || in.cmpChk) o += " CmpAperture: " + Fix(GetCmpApertureDiameter(in.image), 2);
      if (in.cmpChk || in.varChk) o += " ChkAperture: " + Fix(GetChkApertureDiameter(in.image), 2);
    }
    o += in.heliocentric ? " JD: heliocentric" : " JD: geocentric";
    o += in.flux ? " Unit: flux" : " Unit: magnitude";
    o += std::string(" Filter: ") + (in.image ? in.image->Filter : "");
    eol();
    const qimg::CPhotometryData* ph = in.image ? in.image->Photometry : nullptr;
    if (ps.IncludeMetadata && ph) {
      if (ph->Variable) {
        o += FormatStarMetadata(in.image, ph->Variable, prefix.c_str(), " VAR");
        eol();
      }
      // The label carries the slot number, not a running count, so stars in slots 0 and 2 appear
      // as CMP0 and CMP2.
      for (uint32_t i = 0; i < 10; ++i)
        if (ph->Comparison[i]) {
          const std::string label = " CMP" + std::to_string(i);
          o += FormatStarMetadata(in.image, ph->Comparison[i], prefix.c_str(), label.c_str());
          eol();
        }
      if (ph->Check) {
        o += FormatStarMetadata(in.image, ph->Check, prefix.c_str(), " CHK");
        eol();
      }
    }
    if (ps.UserComment[0]) {
      // With the prefix "#", the comment "clear night" becomes "# clear night"; a comment that
      // already starts with a space gets no second one. With an empty prefix the text is written
      // just as it was typed.
      if (prefix.empty())
        o += ps.UserComment;
      else
        o += prefix + (ps.UserComment[0] == ' ' ? "" : " ") + ps.UserComment;
      eol();
    }
  }
  for (uint32_t i = 0; i < in.count; ++i) {
    const TLightCurvePoint& p = in.points[i];
    // Points without a valid V-C are dropped only when that column is written, so the report can
    // have fewer rows than the curve has points.
    if (in.varCmp && !IsValid(p.VarCmp)) continue;
    const double t = rowTime(p);
    o += Fix(t, 6);
    if (in.varCmp) o += ' ' + Fix(p.VarCmp, 4) + ' ' + Fix(p.VarCmpError, 4);
    if (in.varChk) o += ' ' + Fix(p.VarChk, 4) + ' ' + Fix(p.VarChkError, 4);
    if (in.cmpChk) o += ' ' + Fix(p.CmpChk, 4) + ' ' + Fix(p.CmpChkError, 4);
    // The last column is the correction itself, in days. Six decimals of a day are about 0.09
    // seconds.
    if (in.heliocentric) o += ' ' + Fix(t - p.Time, 6);
    eol();
  }
}

// The fields are checked before the question about overwriting, so a report that would be refused
// anyway asks nothing. Problems are shown to the user here, and the caller gets only TRUE or
// FALSE.
BOOLEAN WritePhotometryReport(const TReportInput& in, const char* path, BOOLEAN overwrite) {
  if (in.aavso) {
    std::string problem;
    const char* code = appcore::PTAVO ? appcore::PTAVO->settings.Photometry.AAVSOObsCode : "";
    if (!CheckAAVSOFields(in.fields, code, &problem)) {
      Error("Cannot save photometry report.", problem.c_str());
      return FALSE;
    }
  }
  if (!overwrite && !MayOverwrite(path)) return FALSE;
  std::string text;
  FormatReport(in, &text);
  // Whole or not at all: a failed write keeps the old report.
  if (winfile::WriteFileAtomic(path, text.data(), text.size()) != 0) {
    ReportCannotCreate(path);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN SaveReportImage(CPhotometryPane* pane, const char* path, int32_t zoom, uint32_t format,
                        BOOLEAN overwrite) {
  static const vimage::TImageFormat types[4] = {vimage::ifJPEG, vimage::ifPNG, vimage::ifBMP, vimage::ifTIFF};
  // format is checked here because it indexes the table of four types further down.
  if (!pane || !pane->ImageView || format > 3) return FALSE;
  if (!overwrite && !MayOverwrite(path)) return FALSE;
  // The range is that of the zoom list: -7 is 1/8, 0 is 1x and 7 is 8x.
  if (zoom < -7) zoom = -7;
  if (zoom > 7) zoom = 7;
  return pane->ImageView->ExportImage(H(path), path, zoom, types[format]);
}

// --- dialog ----------------------------------------------------------------------------

void CPhotometryReportDialog::Init(CPhotometryPane* owner) {
  pane = owner;
  appcore::CTAVO* app = appcore::PTAVO;
  // 340 wide, the controls at 118: the longest labels need 104 in this system's
  // fonts, and a STARID of AAVSO's length ("ASASSN-V J132528.96+471242.4") 208.
  InitClient(Rect(0, 0, 318 + kWider, 414), kDialogStyle, "Photometry Report");
  // Without the application object no controls are made, and Exec then returns Cancel at once.
  if (!app) return;
  appcore::TPhotometrySettings& ps = app->settings.Photometry;
  // The setting itself is brought into range, because the zoom box is later set to ImageZoom + 8,
  // which must fall within its entries 1 to 15.
  if (ps.ImageZoom < -7) ps.ImageZoom = -7;
  if (ps.ImageZoom > 7) ps.ImageZoom = 7;
  qamtool::CDialogBuilder b(this, &owned);
  qimg::CPixels* image = Shown(pane);
  const qimg::CPhotometryData* ph = image ? image->Photometry : nullptr;
  b.Label(10, 8, 106, "Folder:");
  folder = new qtool::CDirNameBox;
  folder->Init(vlayout::Scaled(118, 8, 190 + kWider, 20), 259, ps.ReportFolder);
  b.Add(folder);
  b.Label(10, 32, 106, "File name:");
  fileName = NewEdit(b, 118, 32, 190 + kWider, 259, ph && ph->Variable ? ph->Variable->Name : "");
  b.Label(10, 58, 106, "Append to name:");
  appendDate = b.Check(118, 58, 60, "Date", ps.AppendDate);
  appendTime = b.Check(181, 58, 60, "Time", ps.AppendTime);
  appendFilter = b.Check(244, 58, 64, "Filter", ps.AppendFilter);
  b.Label(10, 80, 106, "Time format:");
  convertHJD = b.Check(118, 80, 190 + kWider, "Convert time to HJD", ps.ConvertToHJD);
  b.Label(10, 104, 106, "Report format:");
  standard = new vcont::CRadioButton;
  standard->Init(vlayout::Scaled(118, 104, 92, 20), 8, "Standard", -1, 1, !ps.AAVSOFormat);
  b.Add(standard);
  aavso = new vcont::CRadioButton;
  aavso->Init(vlayout::Scaled(213, 104, 95, 20), 5, "AAVSO", -1, 1, ps.AAVSOFormat);
  b.Add(aavso);
  auto* line = new vcont::CShadedLine;
  line->Init(vlayout::Scaled(8, 128, 302 + kWider, 2));
  b.Add(line);
  line = new vcont::CShadedLine;
  line->Init(vlayout::Scaled(8, 350, 302 + kWider, 2));
  b.Add(line);
  // Starts unticked whatever the settings hold, so overwriting has to be chosen anew each time the
  // dialog is opened.
  overwrite = b.Check(118, 356, 190 + kWider, "Overwrite existing files", FALSE);
  b.Button(8, 380, 147 + kWider / 2, view::cmOK, "OK", vcont::bsDefault);
  b.Button(163 + kWider / 2, 380, 147 + kWider / 2, view::cmCancel, "Cancel");
  if (ps.AAVSOFormat)
    BuildAAVSOControls();
  else
    BuildStandardControls();
  AdjustRectToSystemDPI();
}

// Removes the exchangeable controls and leaves the fixed ones in owned alone. Each view is taken
// from its owner before it is deleted, so that the window keeps no pointer to it.
void CPhotometryReportDialog::ReleaseGroup() {
  while (!group.views.empty()) {
    view::CView* v = group.views.back();
    group.views.pop_back();
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
  }
  // The null pointers also tell which group is on show: obsCode stands for the AAVSO group and
  // includeComments for the standard one. The store functions, UpdateStandardEnabling and
  // ReceiveEvent all test them, so none may be left pointing at a deleted control.
  obsCode = starId = cname = kname = chart = notes = nullptr;
  obsType = filter = nullptr;
  cmag = kmag = nullptr;
  includeComments = includeMetadata = saveImage = sameName = nullptr;
  userComment = prefix = imageName = nullptr;
  zoom = format = nullptr;
}

void CPhotometryReportDialog::StoreAAVSOControls() {
  if (!obsCode || !appcore::PTAVO) return;
  appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  TReportFields& f = ReportFields;
  obsCode->GetText(15, ps.AAVSOObsCode);
  obsType->GetText(15, ps.AAVSOObsType);
  starId->GetText(30, f.StarId);
  filter->GetText(31, f.Filter);
  cname->GetText(19, f.CName);
  kname->GetText(19, f.KName);
  chart->GetText(31, f.Chart);
  notes->GetText(31, f.Notes);
  // A magnitude still being typed may not have reached value yet. Commit takes it over, or puts
  // back the last accepted text if it is refused.
  for (CRealBox* box : {cmag, kmag}) box->Commit();
  // The text decides, not value, because an emptied box keeps its old number in value. 100 records
  // that there is no magnitude.
  f.CMag = cmag->Text()[0] ? cmag->value : 100.0;
  f.KMag = kmag->Text()[0] ? kmag->value : 100.0;
}

void CPhotometryReportDialog::StoreStandardControls() {
  if (!includeComments || !appcore::PTAVO) return;
  appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  ps.IncludeComments = includeComments->GetCheck() ? 1 : 0;
  ps.IncludeMetadata = includeMetadata->GetCheck() ? 1 : 0;
  userComment->GetText(127, ps.UserComment);
  prefix->GetText(15, ps.CommentPrefix);
  ps.AlsoSaveImage = saveImage->GetCheck() ? 1 : 0;
  ps.SameImageName = sameName->GetCheck() ? 1 : 0;
  // Index 0 means nothing is selected and leaves the setting as it was. Otherwise entry 8, "1x",
  // gives zoom 0, and for the format entry 2, "PNG", gives 1.
  if (zoom->GetSelIndex()) ps.ImageZoom = int32_t(zoom->GetSelIndex()) - 8;
  if (format->GetSelIndex()) ps.ImageFormat = format->GetSelIndex() - 1;
}

void CPhotometryReportDialog::BuildAAVSOControls() {
  // The order matters: the standard group's entries are saved before ReleaseGroup deletes its
  // controls. If that group is not on show, the call returns at once. PTAVO must exist, as the
  // next lines use it unchecked.
  StoreStandardControls();
  ReleaseGroup();
  const appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  TReportFields& f = ReportFields;
  qimg::CPixels* image = Shown(pane);
  const qimg::CPhotometryData* ph = image ? image->Photometry : nullptr;
  qamtool::CDialogBuilder b(this, &group);
  const int32_t y0 = kGroupTop;
  b.Label(10, y0, 106, "OBSCODE:");
  obsCode = NewEdit(b, 118, y0, 190 + kWider, 15, ps.AAVSOObsCode);
  b.Label(10, y0 + 24, 106, "OBSTYPE:");
  obsType = NewCombo(b, 118, y0 + 24, 95, 15, vcont::cbEditable | vcont::cbTypedNames);
  for (const char* t : {"CCD", "DSLR"}) obsType->AddItem(H(t), t, nullptr);
  obsType->SetText(15, ps.AAVSOObsType);
  b.Label(10, y0 + 48, 106, "STARID:");
  // What the image knows comes first and the remembered entry is the fallback; the filter and the
  // names of the other two stars below follow the same rule.
  starId = NewEdit(b, 118, y0 + 48, 190 + kWider, 30,
                   ph && ph->Variable && ph->Variable->Name[0] ? ph->Variable->Name : f.StarId);
  b.Label(10, y0 + 72, 106, "FILTER:");
  filter = NewCombo(b, 118, y0 + 72, 190 + kWider, 31, vcont::cbEditable | vcont::cbTypedNames);
  for (const char* t : kFilters) filter->AddItem(H(t), t, nullptr);
  const char* carded = image ? FilterOfCard(image->Filter) : nullptr;
  filter->SetText(31, carded ? carded : f.Filter);
  const qcat::CStarTreeElem* c0 = ph ? ph->Comparison[0] : nullptr;
  const qcat::CStarTreeElem* k = ph ? ph->Check : nullptr;
  b.Label(10, y0 + 96, 106, "CNAME/CMAG:");
  // Against an ensemble the name is AAVSO's word for it, the magnitude that of
  // the ensemble's mean flux.
  const bool ensemble = IsEnsemble(ph);
  cname = NewEdit(b, 118, y0 + 96, 95, 19, ensemble ? "ENSEMBLE" : c0 && c0->Name[0] ? c0->Name : f.CName);
  cmag = NewMag(b, 219, y0 + 96);
  b.Label(10, y0 + 120, 106, "KNAME/KMAG:");
  kname = NewEdit(b, 118, y0 + 120, 95, 19, k && k->Name[0] ? k->Name : f.KName);
  kmag = NewMag(b, 219, y0 + 120);
  // A magnitude from the catalogue match first, else the remembered one.
  const struct {
    const qcat::CStarTreeElem* star;
    double remembered;
    CRealBox* box;
  } mags[] = {{c0, f.CMag, cmag}, {k, f.KMag, kmag}};
  double zero = 100;
  // If even one star of the ensemble lacks a catalogue magnitude, the box stays empty and the
  // report gives plain differences.
  if (ensemble && EnsembleMagnitude(ph, &zero)) cmag->SetValue(zero);
  for (const auto& m : mags) {
    // The ensemble's box is skipped, because the magnitude of its first star alone is not the zero
    // point of the mean flux. Without a star in the image the box stays empty, even if a number is
    // remembered.
    if (!m.star || (ensemble && m.box == cmag)) continue;
    if (m.star->CatalogStar && m.star->CatalogStar->Mag != 100.0f)
      m.box->SetValue(m.star->CatalogStar->Mag);
    else if (m.remembered < 100.0)
      m.box->SetValue(m.remembered);
  }
  b.Label(10, y0 + 144, 106, "CHART:");
  chart = NewEdit(b, 118, y0 + 144, 190 + kWider, 31, f.Chart);
  b.Label(10, y0 + 168, 106, "NOTES:");
  notes = NewEdit(b, 118, y0 + 168, 190 + kWider, 31, f.Notes);
  if (standard) standard->SetCheck(FALSE);
  if (aavso) aavso->SetCheck(TRUE);
}

void CPhotometryReportDialog::BuildStandardControls() {
  // Saves the AAVSO entries before their controls are deleted, the mirror of BuildAAVSOControls.
  // PTAVO must exist here too.
  StoreAAVSOControls();
  ReleaseGroup();
  const appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  qamtool::CDialogBuilder b(this, &group);
  const int32_t y0 = kGroupTop;
  includeComments = b.Check(118, y0, 190 + kWider, "Include comment lines", ps.IncludeComments);
  includeMetadata = b.Check(118, y0 + 24, 190 + kWider, "Include star metadata", ps.IncludeMetadata);
  b.Label(10, y0 + 48, 106, "User's Comment:");
  userComment = NewEdit(b, 118, y0 + 48, 190 + kWider, 127, ps.UserComment);
  b.Label(10, y0 + 72, 106, "Comment prefix:");
  prefix = NewEdit(b, 118, y0 + 72, 63, 15, ps.CommentPrefix);
  saveImage = b.Check(118, y0 + 96, 190 + kWider, "Also save image", ps.AlsoSaveImage);
  sameName = b.Check(118, y0 + 120, 190 + kWider, "Same image name", ps.SameImageName);
  b.Label(10, y0 + 144, 106, "Image name:");
  // The image name is not among the stored settings, so it starts empty whenever this group is
  // built, also after switching to AAVSO and back.
  imageName = NewEdit(b, 118, y0 + 144, 190 + kWider, 259, "");
  b.Label(10, y0 + 168, 106, "Image zoom:");
  zoom = NewCombo(b, 118, y0 + 168, 95, 15, 0);
  for (const char* t : kZooms) zoom->AddItem(H(t), t, nullptr);
  zoom->SetSelIndex(uint32_t(ps.ImageZoom + 8));
  b.Label(10, y0 + 192, 106, "Image format:");
  format = NewCombo(b, 118, y0 + 192, 95, 15, 0);
  for (const char* t : kFormats) format->AddItem(H(t), t, nullptr);
  // Entries count from 1, so a stored 1 selects entry 2, "PNG". A stored value above 3 selects the
  // first entry.
  format->SetSelIndex(ps.ImageFormat <= 3 ? ps.ImageFormat + 1 : 1);
  UpdateStandardEnabling();
  if (standard) standard->SetCheck(TRUE);
  if (aavso) aavso->SetCheck(FALSE);
}

void CPhotometryReportDialog::UpdateStandardEnabling() {
  if (!includeComments) return;
  const BOOLEAN comments = includeComments->GetCheck();
  includeMetadata->SetEnabled(comments);
  userComment->SetEnabled(comments);
  prefix->SetEnabled(comments);
  const BOOLEAN image = saveImage->GetCheck();
  sameName->SetEnabled(image);
  zoom->SetEnabled(image);
  format->SetEnabled(image);
  // A name of its own is needed only when a picture is saved and does not share the report's name.
  imageName->SetEnabled(image && !sameName->GetCheck());
}

void CPhotometryReportDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    if (e->code == view::cmClose) {
      StopEvent(e);
      MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
      return;
    }
    if (e->code == vcont::ceRadioChanged && (e->data == standard || e->data == aavso)) {
      StopEvent(e);
      // A group is built only when it is not already on show, so a second notice for the same
      // button does not throw away the controls and rebuild them.
      if (standard->GetCheck() && !includeComments)
        BuildStandardControls();
      else if (aavso->GetCheck() && !obsCode)
        BuildAAVSOControls();
      InvalidateView();
      return;
    }
    // This event is not stopped, so after the enabling is updated it still reaches the base class.
    if (e->code == vcont::ceCheckChanged && includeComments &&
        (e->data == includeComments || e->data == saveImage || e->data == sameName))
      UpdateStandardEnabling();
  }
  vwin::CWindow::ReceiveEvent(e);
}

// Exec calls this after Cancel as well as after OK, so the entries are remembered either way. It
// uses PTAVO unchecked, which Exec has tested beforehand.
void CPhotometryReportDialog::StoreSettings() {
  appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  folder->GetDirName(259, ps.ReportFolder);
  ps.AppendDate = appendDate->GetCheck() ? 1 : 0;
  ps.AppendTime = appendTime->GetCheck() ? 1 : 0;
  ps.AppendFilter = appendFilter->GetCheck() ? 1 : 0;
  ps.ConvertToHJD = convertHJD->GetCheck() ? 1 : 0;
  ps.AAVSOFormat = aavso->GetCheck() ? 1 : 0;
  // Both are called, but only the group on show stores anything; the other returns because its
  // pointers are null.
  StoreAAVSOControls();
  StoreStandardControls();
  ps.OverwriteExistingReport = overwrite->GetCheck() ? 1 : 0;
}

BOOLEAN CPhotometryReportDialog::ReportPath(std::string* path) {
  const appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  // The date, time and filter come from this image and it is used unchecked, so Exec makes sure
  // that there is one before it calls.
  qimg::CPixels* image = Shown(pane);
  char name[260];
  fileName->GetText(259, name);
  Str::TrimA(259, name);
  if (!name[0]) {
    Error("Cannot save photometry report.", "Report file name empty.");
    return FALSE;
  }
  std::string n = name;
  if (ps.AppendDate) {
    char t[32] = {};
    qimg::AppendDateStr(31, t, image->ExposureBegin);
    n += std::string("_") + t;
  }
  if (ps.AppendTime) {
    char t[32] = {};
    qimg::AppendTimeFileStr(31, t, image->ExposureBegin);
    n += std::string("_") + t;
  }
  if (ps.AppendFilter && image->Filter[0]) {
    // The filter is cleaned in a copy, cut to 31 characters, so the image keeps its own text.
    char t[32];
    std::snprintf(t, sizeof t, "%s", image->Filter);
    SanitizeNamePart(t);
    n += std::string("_") + t;
  }
  std::string p = ps.ReportFolder;
  if (!p.empty() && p.back() != '/') p += '/';
  p += n;
  const size_t slash = p.rfind('/');
  const size_t dot = p.rfind('.');
  // A dot counts only after the last slash: "/data.v1/star" has no extension and becomes
  // "/data.v1/star.txt". "star.v2" has one that is not known here and becomes "star.v2.txt", while
  // "star.dat" stays as it is. Upper case is used for the comparison alone.
  std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? p.substr(dot + 1) : "";
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (ext != "TXT" && ext != "DAT") p += ".txt";
  *path = p;
  return TRUE;
}

TReportInput CPhotometryReportDialog::Input() {
  // Everything starts at zero, so without a light curve count is 0 and the report has no rows.
  TReportInput in{};
  const appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  in.image = Shown(pane);
  in.aavso = ps.AAVSOFormat;
  in.flux = ps.UseFlux;
  in.fields = ReportFields;
  in.ensemble = IsEnsemble(in.image ? in.image->Photometry : nullptr);
  CLightCurvePane* curve = pane ? pane->LightCurve : nullptr;
  if (curve) {
    in.points = curve->Points;
    in.count = curve->Count;
    in.varCmp = curve->Show[scVarCmp];
    in.varChk = curve->Show[scVarChk];
    in.cmpChk = curve->Show[scCmpChk];
  }
  if (ps.ConvertToHJD) {
    // The correction is the variable's; the centre serves only without one.
    double ra = -1, dec = 91;
    const qcat::CStarTreeElem* var = in.image && in.image->Photometry ? in.image->Photometry->Variable : nullptr;
    // A position counts only when both coordinates are known. ra and dec are set together, so the
    // test of ra alone further down covers both.
    if (var && var->RA != -1.0 && var->Dec != 91.0) {
      ra = var->RA;
      dec = var->Dec;
    } else if (in.image && in.image->RA != -1.0 && in.image->Dec != 91.0) {
      ra = in.image->RA;
      dec = in.image->Dec;
    }
    if (ra != -1.0) {
      in.heliocentric = TRUE;
      // FormatReport passes these five on in this same order, so the two places must agree.
      in.helio[0] = std::sin(ra);
      in.helio[1] = std::cos(ra);
      in.helio[2] = std::sin(dec);
      in.helio[3] = std::cos(dec);
      in.helio[4] = std::tan(dec);
    } else {
      // heliocentric stays FALSE, so the report is still written, with uncorrected times and a
      // header that says so.
      static const char l1[] = "Cannot calculate heliocentric correction",
                        l2[] = "The selected image has not EQ coordinates defined", l3[] = "Saved time remains in GJD";
      appcore::PTAVO->Message(appcore::mtInfo, H(l1), l1, H(l2), l2, H(l3), l3);
    }
  }
  return in;
}

uint32_t CPhotometryReportDialog::Exec() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app || !folder) return view::cmCancel;
  fileName->Select();
  uint32_t r;
  std::string path;
  // A refused report leaves the dialog open with what was typed.
  for (;;) {
    do {
      r = vwin::CWindow::Exec();
    } while (r != view::cmOK && r != view::cmCancel);
    // Storing comes before the test for Cancel and before ReportPath and Input, which read the
    // settings.
    StoreSettings();
    if (r != view::cmOK) return r;
    // Nothing to report from without an image: its date, filter and centre.
    if (!Shown(pane)) {
      Error("Cannot save photometry report.", "No selected image");
      return r;
    }
    if (!ReportPath(&path)) continue;
    std::string problem;
    // WritePhotometryReport makes the same check, but here a problem can still send the user back
    // to the open dialog.
    if (app->settings.Photometry.AAVSOFormat &&
        !CheckAAVSOFields(ReportFields, app->settings.Photometry.AAVSOObsCode, &problem)) {
      Error("Cannot save photometry report.", problem.c_str());
      continue;
    }
    break;
  }
  const appcore::TPhotometrySettings& ps = app->settings.Photometry;
  const TReportInput in = Input();
  WritePhotometryReport(in, path.c_str(), ps.OverwriteExistingReport);
  // The choices for a picture belong to the standard group, so an AAVSO report never saves one.
  if (ps.AAVSOFormat || !ps.AlsoSaveImage) return r;
  std::string picture;
  if (ps.SameImageName) {
    // ReportPath has made sure of a .txt or .dat ending, so the last dot is the one before it:
    // "/r/star.txt" gives "/r/star", and the picture's own extension is added below.
    picture = path.substr(0, path.rfind('.'));
  } else {
    char n[260];
    imageName->GetText(259, n);
    Str::TrimA(259, n);
    // The report has been written by now, so an empty image name costs only the picture and does
    // not reopen the dialog.
    if (!n[0]) {
      Error("Cannot save image.", "Image file name empty.");
      return r;
    }
    picture = ps.ReportFolder;
    if (!picture.empty() && picture.back() != '/') picture += '/';
    picture += n;
  }
  // Each row holds the ending to add, then the two spellings accepted in upper case. For the first
  // format "star.jpeg" is kept as it is, while "star.png" becomes "star.png.jpg".
  static const char* const extensions[4][3] = {
      {".jpg", "JPG", "JPEG"}, {".png", "PNG", "PNG"}, {".bmp", "BMP", "BMP"}, {".tif", "TIF", "TIFF"}};
  const uint32_t fmt = ps.ImageFormat <= 3 ? ps.ImageFormat : 0;
  const size_t slash = picture.rfind('/'), dot = picture.rfind('.');
  std::string ext =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? picture.substr(dot + 1) : "";
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (ext != extensions[fmt][1] && ext != extensions[fmt][2]) picture += extensions[fmt][0];
  SaveReportImage(pane, picture.c_str(), ps.ImageZoom, fmt, ps.OverwriteExistingReport);
  return r;
}

// The exchangeable group and the fixed controls are separate lists and both must be released
// before the window itself.
void CPhotometryReportDialog::Done() {
  ReleaseGroup();
  owned.Release();
  vwin::CWindow::Done();
}

}  // namespace qpmtool
