// The photometry task file (.qpt): the task dialog's values written to and
// read from an ini-style text, and the check that fills the task record.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "appcore/tavo.h"
#include "basetools/vscan.h"
#include "internal.h"
#include "qpmtool/dialogs.h"
#include "runlib/Str.h"
#include "views/vdlg.h"

namespace qpmtool {

namespace {


constexpr char kTitle[] = "photometry_task";
constexpr char kSearch[] = "star_search_parameters";
constexpr char kCurvature[] = "field_curvature";
constexpr char kPlate[] = "plate_parameters";
constexpr char kCatalogs[] = "catalog_parameters";
constexpr char kMatch[] = "match_parameters";
constexpr char kDarks[] = "HDR_dark_frames";
constexpr char kFlats[] = "HDR_flat_fields";

constexpr const char* kFlags[8] = {"define_search_parameters", "define_field_curvature", "forward_plate_parameters",
                                   "define_plate_parameters",  "define_catalog_parameters",
                                   "define_match_parameters",  "define_HDR_dark_frames", "define_HDR_flat_fields"};

uint32_t H(const char* s) { return uint32_t(std::strlen(s)); }

appcore::CTAVO* App() { return appcore::PTAVO; }

void Error(const char* l1, const char* l2, const char* l3 = nullptr) {
  if (App()) App()->Message(appcore::mtError, H(l1), l1, l2 ? H(l2) : 0, l2, l3 ? H(l3) : 0, l3);
}

void Warning(const char* l1, const char* l2, const char* l3) {
  if (App()) App()->Message(appcore::mtWarning, H(l1), l1, H(l2), l2, H(l3), l3);
}

// The scanner under short names.
struct TFile {
  vscan::CTextScanner sc;
  ~TFile() { sc.Done(); }
  void Str(const char* key, const char* value) { sc.SetKeyStr(H(key), key, H(value), value); }
  void Int(const char* key, int64_t value) { sc.SetKeyInt(H(key), key, int32_t(value)); }
  void Real(const char* key, double value) { sc.SetKeyReal(H(key), key, value); }
  void Flag(const char* key, BOOLEAN value) { sc.SetKeyBool(H(key), key, value); }
  void Section(const char* name) { sc.CreateSection(H(name), name); }
  BOOLEAN GetStr(const char* key, char (&out)[260]) { return sc.GetKeyStr(H(key), key, 259, out); }
  BOOLEAN GetInt(const char* key, int32_t* v) { return sc.GetKeyInt(H(key), key, v); }
  BOOLEAN GetReal(const char* key, double* v) {
    // A value that is no number counts as absent.
    double r = 0;
    if (!sc.GetKeyReal(H(key), key, &r) || !std::isfinite(r)) return FALSE;
    *v = r;
    return TRUE;
  }
  BOOLEAN GetFlag(const char* key) {
    BOOLEAN b = FALSE;
    return sc.GetKeyBool(H(key), key, &b) && b;
  }
  BOOLEAN Has(const char* section) { return sc.SetSection(H(section), section); }
};

void BoxText(qtool::CFilePathBox* box, char (&out)[260]) { box->GetFilePath(259, out); }

void Masks(vlist::CList* masks) {
  vdlg::AddFileMask(masks, "TAVO Photometry Task files (*.qpt)", "*.qpt");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

void RememberFolderOf(const char* path) {
  if (!App()) return;
  char* f = App()->settings.Photometry.PhotometryTaskFolder;
  const char* slash = std::strrchr(path, '/');
  size_t n = slash ? size_t(slash - path) : 0;
  if (slash && n == 0) n = 1;
  if (n > 259) n = 259;
  std::memcpy(f, path, n);
  f[n] = 0;
}

BOOLEAN IsFile(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void SetPath(qtool::CFilePathBox* box, const char* text) {
  box->SetFilePath(259, text);
  if (box->edit) box->edit->InvalidateView();
}

template <class B, class V>
void SetBox(B* box, V v) {
  box->SetValue(v);
  box->InvalidateView();
}

}  // namespace

constexpr const char* kPathKeys[4] = {"dark_frame", "flat_field", "align_reference", "field_description"};
constexpr const char* kSections[7] = {kSearch, kCurvature, kPlate, kCatalogs, kMatch, kDarks, kFlats};
constexpr const char* kPlateKeys[9] = {"ra", "dec", "pixel_scale_x", "pixel_scale_y", "pixel_size_x",
                                       "pixel_size_y", "binning_x", "binning_y", "focal_length"};
constexpr const char* kCatalogKeys[2][3] = {{"catalog_type", "catalog_path", "catalog_limit_mag"},
                                            {"catalog_type2", "catalog_path2", "catalog_limit_mag2"}};
constexpr const char* kMatchKeys[5] = {"image_stars", "catalog_stars", "skip_catalog_stars", "distance_limit",
                                       "plate_span"};
constexpr const char* kHDRKeys[4] = {"hi_gain_dark_frame", "lo_gain_dark_frame", "hi_gain_flat_field",
                                     "lo_gain_flat_field"};

BOOLEAN ReadTaskFile(const char* path, TTaskFile* t) {
  *t = TTaskFile{};
  TFile f;
  if (!f.sc.Init(H(path), path) || !f.Has(kTitle)) return FALSE;
  f.GetStr("file_directory", t->folder);
  f.GetStr("file_mask", t->mask);
  for (uint32_t i = 0; i < 4; ++i) t->hasPath[i] = f.GetStr(kPathKeys[i], t->path[i]);
  for (uint32_t i = 0; i < 8; ++i) t->flag[i] = f.GetFlag(kFlags[i]);
  // A section counts only under its flag (the forward flag has none).
  static const uint32_t flagOf[7] = {0, 1, 3, 4, 5, 6, 7};
  for (uint32_t i = 0; i < 7; ++i) t->section[i] = t->flag[flagOf[i]] && f.Has(kSections[i]);
  if (t->section[0] && f.Has(kSearch)) {
    t->hasAperture1 = f.GetInt("aperture1", &t->aperture1);
    t->hasAperture2 = f.GetInt("aperture2", &t->aperture2);
    t->hasSigma = f.GetReal("num_sigma", &t->sigma);
    t->hasPixels = f.GetInt("num_pixels", &t->pixels);
  }
  if (t->section[1] && f.Has(kCurvature)) t->hasCurvatureFile = f.GetStr("field_curvature_file", t->curvatureFile);
  if (t->section[2] && f.Has(kPlate)) {
    double* reals[9] = {&t->ra, &t->dec, &t->scaleX, &t->scaleY, &t->sizeX, &t->sizeY, nullptr, nullptr, &t->focal};
    for (uint32_t i = 0; i < 9; ++i)
      t->hasPlate[i] = reals[i] ? f.GetReal(kPlateKeys[i], reals[i]) : f.GetInt(kPlateKeys[i], i == 6 ? &t->binX : &t->binY);
  }
  if (t->section[3] && f.Has(kCatalogs))
    for (uint32_t k = 0; k < 2; ++k) {
      t->hasType[k] = f.GetInt(kCatalogKeys[k][0], &t->catalogType[k]);
      t->hasCatalogFolder[k] = f.GetStr(kCatalogKeys[k][1], t->catalogFolder[k]);
      t->hasLimit[k] = f.GetReal(kCatalogKeys[k][2], &t->limit[k]);
    }
  if (t->section[4] && f.Has(kMatch)) {
    t->hasMatch[0] = f.GetInt(kMatchKeys[0], &t->imageStars);
    t->hasMatch[1] = f.GetInt(kMatchKeys[1], &t->catalogStars);
    t->hasMatch[2] = f.GetInt(kMatchKeys[2], &t->skipped);
    t->hasMatch[3] = f.GetReal(kMatchKeys[3], &t->distance);
    t->hasMatch[4] = f.GetReal(kMatchKeys[4], &t->span);
  }
  for (uint32_t i = 0; i < 4; ++i)
    if (t->section[5 + i / 2] && f.Has(kSections[5 + i / 2])) t->hasHDR[i] = f.GetStr(kHDRKeys[i], t->hdr[i]);
  return TRUE;
}

BOOLEAN WriteTaskFile(const char* path, const TTaskFile& t) {
  TFile f;
  f.sc.Create(H(kTitle), kTitle, H(path), path);
  f.Str("file_directory", t.folder);
  f.Str("file_mask", t.mask);
  for (uint32_t i = 0; i < 4; ++i)
    if (t.hasPath[i]) f.Str(kPathKeys[i], t.path[i]);
  for (uint32_t i = 0; i < 8; ++i) f.Flag(kFlags[i], t.flag[i]);
  if (t.flag[0]) {
    f.Section(kSearch);
    if (t.hasAperture1) f.Int("aperture1", t.aperture1);
    if (t.hasAperture2) f.Int("aperture2", t.aperture2);
    if (t.hasSigma) f.Real("num_sigma", t.sigma);
    if (t.hasPixels) f.Int("num_pixels", t.pixels);
  }
  if (t.flag[1]) {
    f.Section(kCurvature);
    if (t.hasCurvatureFile) f.Str("field_curvature_file", t.curvatureFile);
  }
  if (t.flag[3]) {
    f.Section(kPlate);
    const double reals[9] = {t.ra, t.dec, t.scaleX, t.scaleY, t.sizeX, t.sizeY, 0, 0, t.focal};
    for (uint32_t i = 0; i < 9; ++i) {
      if (!t.hasPlate[i]) continue;
      if (i == 6 || i == 7)
        f.Int(kPlateKeys[i], i == 6 ? t.binX : t.binY);
      else
        f.Real(kPlateKeys[i], reals[i]);
    }
  }
  if (t.flag[4]) {
    f.Section(kCatalogs);
    for (uint32_t k = 0; k < 2; ++k) {
      if (t.hasType[k]) f.Int(kCatalogKeys[k][0], t.catalogType[k]);
      if (t.hasCatalogFolder[k]) f.Str(kCatalogKeys[k][1], t.catalogFolder[k]);
      if (t.hasLimit[k]) f.Real(kCatalogKeys[k][2], t.limit[k]);
    }
  }
  if (t.flag[5]) {
    f.Section(kMatch);
    if (t.hasMatch[0]) f.Int(kMatchKeys[0], t.imageStars);
    if (t.hasMatch[1]) f.Int(kMatchKeys[1], t.catalogStars);
    if (t.hasMatch[2]) f.Int(kMatchKeys[2], t.skipped);
    if (t.hasMatch[3]) f.Real(kMatchKeys[3], t.distance);
    if (t.hasMatch[4]) f.Real(kMatchKeys[4], t.span);
  }
  for (uint32_t g = 0; g < 2; ++g) {
    if (!t.flag[6 + g]) continue;
    f.Section(kSections[5 + g]);
    for (uint32_t i = 2 * g; i < 2 * g + 2; ++i)
      if (t.hasHDR[i]) f.Str(kHDRKeys[i], t.hdr[i]);
  }
  // The scanner writes through the atomic writer: a failure leaves the old file.
  return f.sc.SaveModified();
}

BOOLEAN WritePhotometryTask(CPhotometryTaskDialog* d, const char* path) {
  TTaskFile t{};
  d->folder->GetDirName(259, t.folder);
  if (!t.folder[0]) {
    Error("Cannot save task to file.", "Missing photometry files folder.");
    return FALSE;
  }
  d->mask->GetText(259, t.mask);
  if (!t.mask[0]) {
    Error("Cannot save task to file.", "Missing photometry files mask.");
    return FALSE;
  }
  RememberFolderOf(path);
  qtool::CFilePathBox* const paths[4] = {d->dark, d->flat, d->reference, d->fieldDescription};
  for (uint32_t i = 0; i < 4; ++i) {
    BoxText(paths[i], t.path[i]);
    t.hasPath[i] = t.path[i][0] != 0;
  }
  vcont::CCheckBox* const flags[8] = {d->defineSearch,   d->defineCurvature, d->forwardPlate, d->definePlate,
                                      d->defineCatalogs, d->defineMatch,     d->hdrDarks,     d->hdrFlats};
  for (uint32_t i = 0; i < 8; ++i) t.flag[i] = flags[i]->GetCheck() ? 1 : 0;
  t.hasAperture1 = t.hasSigma = t.hasPixels = 1;
  t.aperture1 = int32_t(d->aperture->GetValue());
  t.hasAperture2 = d->useSecond->GetCheck() ? 1 : 0;
  t.aperture2 = int32_t(d->aperture2->GetValue());
  t.sigma = d->sigma->GetValue();
  t.pixels = int32_t(d->pixels->GetValue());
  BoxText(d->curvature, t.curvatureFile);
  t.hasCurvatureFile = t.curvatureFile[0] != 0;
  for (uint8_t& h : t.hasPlate) h = 1;
  t.ra = d->PlateRA();
  t.dec = d->PlateDec();
  t.scaleX = d->scaleX;
  t.scaleY = d->scaleY;
  t.sizeX = d->pixelX;
  t.sizeY = d->pixelY;
  t.binX = int32_t(d->binX);
  t.binY = int32_t(d->binY);
  t.focal = d->focal;
  for (uint32_t k = 0; k < 2; ++k) {
    t.hasType[k] = 1;
    t.catalogType[k] = int32_t(qamtool::SelectedCatalogType(d->catalogType[k]));
    d->catalogFolder[k]->GetDirName(259, t.catalogFolder[k]);
    t.hasCatalogFolder[k] = t.catalogFolder[k][0] != 0;
    t.hasLimit[k] = d->limit[k]->edit->Text()[0] != 0;
    t.limit[k] = d->limit[k]->GetValue();
  }
  for (uint8_t& h : t.hasMatch) h = 1;
  t.imageStars = int32_t(d->imageStars->GetValue());
  t.catalogStars = int32_t(d->catalogStars->GetValue());
  t.skipped = int32_t(d->skipped->GetValue());
  t.distance = d->distance->GetValue();
  t.span = d->span->GetValue();
  qtool::CFilePathBox* const hdr[4] = {d->hiDark, d->loDark, d->hiFlat, d->loFlat};
  for (uint32_t i = 0; i < 4; ++i) {
    BoxText(hdr[i], t.hdr[i]);
    t.hasHDR[i] = t.hdr[i][0] != 0;
  }
  if (!WriteTaskFile(path, t)) {
    Error("Cannot save task to file.", path);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN ReadPhotometryTask(CPhotometryTaskDialog* d, const char* path) {
  TTaskFile t;
  if (!ReadTaskFile(path, &t)) return FALSE;
  RememberFolderOf(path);
  d->folder->SetDirName(259, t.folder);  // its event moves the browse folders
  d->mask->SetText(259, t.mask);
  d->mask->InvalidateView();
  qtool::CFilePathBox* const paths[4] = {d->dark, d->flat, d->reference, d->fieldDescription};
  for (uint32_t i = 0; i < 4; ++i)
    if (t.hasPath[i]) SetPath(paths[i], t.path[i]);
  vcont::CCheckBox* const boxes[8] = {d->defineSearch,   d->defineCurvature, d->forwardPlate, d->definePlate,
                                      d->defineCatalogs, d->defineMatch,     d->hdrDarks,     d->hdrFlats};
  for (uint32_t i = 0; i < 8; ++i) {
    boxes[i]->SetCheck(t.flag[i]);
    boxes[i]->InvalidateView();
  }

  if (t.section[0]) {
    d->EnableSearch(TRUE);
    if (t.hasAperture1) SetBox(d->aperture, int64_t(t.aperture1));
    if (t.hasAperture2) SetBox(d->aperture2, int64_t(t.aperture2));
    d->useSecond->SetCheck(t.hasAperture2);
    d->useSecond->InvalidateView();
    d->aperture2->SetEnabled(t.hasAperture2);
    if (t.hasSigma) SetBox(d->sigma, t.sigma);
    if (t.hasPixels) SetBox(d->pixels, int64_t(t.pixels));
  } else {
    d->EnableSearch(FALSE);
  }

  d->curvature->SetEnabled(t.section[1]);
  if (t.hasCurvatureFile) SetPath(d->curvature, t.curvatureFile);

  if (t.section[2]) {
    d->EnablePlate(TRUE);
    // The sign of a declination between -1 and 0 degrees rides on the "-0".
    if (t.hasPlate[0]) d->raBoxes.Show(t.ra * 3.819718634205488);
    if (t.hasPlate[1]) d->decBoxes.Show(t.dec * 57.29577951308232);
    if (t.hasPlate[2]) d->scaleX = t.scaleX;
    if (t.hasPlate[3]) d->scaleY = t.scaleY;
    if (t.hasPlate[4]) d->pixelX = t.sizeX;
    if (t.hasPlate[5]) d->pixelY = t.sizeY;
    if (t.hasPlate[6] && t.binX > 0) d->binX = uint32_t(t.binX);
    if (t.hasPlate[7] && t.binY > 0) d->binY = uint32_t(t.binY);
    if (t.hasPlate[8]) d->focal = t.focal;
    d->ShowPlate();
    for (view::CView* v : {static_cast<view::CView*>(d->raBoxes.whole), static_cast<view::CView*>(d->raBoxes.minutes),
                           static_cast<view::CView*>(d->raBoxes.seconds), static_cast<view::CView*>(d->decBoxes.whole),
                           static_cast<view::CView*>(d->decBoxes.minutes),
                           static_cast<view::CView*>(d->decBoxes.seconds)})
      v->InvalidateView();
  } else {
    d->EnablePlate(FALSE);
  }

  if (t.section[3]) {
    d->EnableCatalogs(TRUE);
    for (uint32_t k = 0; k < 2; ++k) {
      if (t.hasType[k] && t.catalogType[k] >= 0) {
        qamtool::SetectCatalogType(d->catalogType[k], uint32_t(t.catalogType[k]));
        d->catalogType[k]->InvalidateView();
      }
      if (t.hasCatalogFolder[k]) {
        d->catalogFolder[k]->edit->SetText(259, t.catalogFolder[k]);
        d->catalogFolder[k]->edit->InvalidateView();
      }
      if (t.hasLimit[k]) SetBox(d->limit[k], t.limit[k]);
    }
  } else {
    d->EnableCatalogs(FALSE);
  }

  if (t.section[4]) {
    d->EnableMatch(TRUE);
    if (t.hasMatch[0]) SetBox(d->imageStars, int64_t(t.imageStars));
    if (t.hasMatch[1]) SetBox(d->catalogStars, int64_t(t.catalogStars));
    if (t.hasMatch[2]) SetBox(d->skipped, int64_t(t.skipped));
    if (t.hasMatch[3]) SetBox(d->distance, t.distance);
    if (t.hasMatch[4]) SetBox(d->span, t.span);
  } else {
    d->EnableMatch(FALSE);
  }

  qtool::CFilePathBox* const hdr[4] = {d->hiDark, d->loDark, d->hiFlat, d->loFlat};
  for (uint32_t g = 0; g < 2; ++g) {
    const BOOLEAN on = t.section[5 + g];
    hdr[2 * g]->SetEnabled(on);
    hdr[2 * g + 1]->SetEnabled(on);
    // Low gain first, as the boxes were always filled.
    for (uint32_t i : {2 * g + 1, 2 * g})
      if (on && t.hasHDR[i]) SetPath(hdr[i], t.hdr[i]);
  }
  return TRUE;
}

void SavePhotometryTask(CPhotometryTaskDialog* d) {
  vlist::CList masks;
  Masks(&masks);
  char path[260] = {};
  if (App()) std::snprintf(path, sizeof path, "%s", App()->settings.Photometry.PhotometryTaskFolder);
  const uint32_t answer = vdlg::GetOutFileName(d, "Save photometry task", 259, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  WritePhotometryTask(d, path);
}

void LoadPhotometryTask(CPhotometryTaskDialog* d) {
  vlist::CList masks;
  Masks(&masks);
  char path[260] = {};
  if (App()) std::snprintf(path, sizeof path, "%s", App()->settings.Photometry.PhotometryTaskFolder);
  const uint32_t answer = vdlg::GetInFileName(d, "Load photometry task", 259, path, &masks, nullptr);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  ReadPhotometryTask(d, path);
}

uint8_t CheckPhotometryTask(CPhotometryTaskDialog* d, TPhotometryTask* t) {
  for (char* p : {t->folder, t->mask, t->darkFrame, t->flatField, t->reference, t->fieldDescription,
                  t->curvatureFile, t->hiGainDark, t->loGainDark, t->hiGainFlat, t->loGainFlat})
    p[0] = 0;
  t->aperture1 = t->aperture2 = t->starPixels = 0;
  t->sigmaCount = 0;
  d->folder->GetDirName(259, t->folder);
  d->mask->GetText(259, t->mask);
  BoxText(d->dark, t->darkFrame);
  BoxText(d->flat, t->flatField);
  BoxText(d->reference, t->reference);
  BoxText(d->fieldDescription, t->fieldDescription);

  t->defineSearch = d->defineSearch->GetCheck() ? 1 : 0;
  if (t->defineSearch) {
    t->aperture1 = int32_t(d->aperture->GetValue());
    if (d->useSecond->GetCheck()) t->aperture2 = int32_t(d->aperture2->GetValue());
    t->sigmaCount = d->sigma->GetValue();
    t->starPixels = int32_t(d->pixels->GetValue());
  }
  t->defineCurvature = d->defineCurvature->GetCheck() ? 1 : 0;
  if (t->defineCurvature) BoxText(d->curvature, t->curvatureFile);
  t->forwardPlate = d->forwardPlate->GetCheck() ? 1 : 0;
  t->definePlate = d->definePlate->GetCheck() ? 1 : 0;
  if (t->definePlate) {
    t->ra = d->PlateRA();
    t->dec = d->PlateDec();
    t->pixelScaleX = d->scaleX;
    t->pixelScaleY = d->scaleY;
    t->pixelSizeX = d->pixelX;
    t->pixelSizeY = d->pixelY;
    t->binningX = d->binX;
    t->binningY = d->binY;
    t->focalLength = d->focal;
  }
  t->defineCatalogs = d->defineCatalogs->GetCheck() ? 1 : 0;
  if (t->defineCatalogs) {
    uint32_t* types[2] = {&t->catalogType, &t->catalogType2};
    char* folders[2] = {t->catalogFolder, t->catalogFolder2};
    double* limits[2] = {&t->limitMagnitude, &t->limitMagnitude2};
    for (uint32_t k = 0; k < 2; ++k) {
      *types[k] = qamtool::SelectedCatalogType(d->catalogType[k]);
      d->catalogFolder[k]->GetDirName(258, folders[k]);
      qamtool::FolderWithSlash(259, folders[k]);
      const double v = d->limit[k]->GetValue();
      *limits[k] = (!d->limit[k]->edit->Text()[0] || v >= 99.0) ? 100.0 : v;
    }
  }
  t->defineMatch = d->defineMatch->GetCheck() ? 1 : 0;
  if (t->defineMatch) {
    t->imageStars = int32_t(d->imageStars->GetValue());
    t->catalogStars = int32_t(d->catalogStars->GetValue());
    t->skippedStars = int32_t(d->skipped->GetValue());
    t->distanceLimit = d->distance->GetValue();
    t->plateSpan = d->span->GetValue();
  }
  t->hdrDarks = d->hdrDarks->GetCheck() ? 1 : 0;
  if (t->hdrDarks) {
    BoxText(d->hiDark, t->hiGainDark);
    BoxText(d->loDark, t->loGainDark);
  }
  t->hdrFlats = d->hdrFlats->GetCheck() ? 1 : 0;
  if (t->hdrFlats) {
    BoxText(d->hiFlat, t->hiGainFlat);
    BoxText(d->loFlat, t->loGainFlat);
  }

  if (!t->folder[0]) {
    Error("Missing or empty file_directory parameter", nullptr);
    return 0;
  }
  if (!t->mask[0]) {
    Error("Missing or empty file_mask parameter", nullptr);
    return 0;
  }
  const struct {
    char* path;
    const char* l1;
    const char* l3;
  } files[] = {{t->darkFrame, "Dark frame specified, but not found on disk:", "Dark frame subtraction will be skipped."},
               {t->flatField, "Flat field specified, but not found on disk:", "Flat field will not be applied."},
               {t->reference, "Align reference frame specified, but not found on disk:",
                "The first frame in set will be used as reference."}};
  for (const auto& f : files)
    if (f.path[0] && !IsFile(f.path)) {
      Warning(f.l1, f.path, f.l3);
      f.path[0] = 0;
    }
  return 1;
}

}  // namespace qpmtool
