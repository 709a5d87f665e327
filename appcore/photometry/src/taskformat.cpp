// Reading and writing the photometry task file through the configuration
// scanner; what is absent or unreadable stays marked absent.
#include <cmath>
#include <cstring>

#include "basetools/vscan.h"
#include "photometry/taskfile.h"

namespace qpmtool {

namespace {

// These names are the file format. Reader and writer share them, so a changed spelling would make
// existing task files lose that section; without the title section a file is refused altogether.
constexpr char kTitle[] = "photometry_task";
constexpr char kSearch[] = "star_search_parameters";
constexpr char kCurvature[] = "field_curvature";
constexpr char kPlate[] = "plate_parameters";
constexpr char kCatalogs[] = "catalog_parameters";
constexpr char kMatch[] = "match_parameters";
constexpr char kDarks[] = "HDR_dark_frames";
constexpr char kFlats[] = "HDR_flat_fields";

// Indexed like TTaskFile::flag and like the dialog's check box arrays. Entry 2 has no section,
// which shifts the later flags one above their section numbers.
constexpr const char* kFlags[8] = {"define_search_parameters", "define_field_curvature", "forward_plate_parameters",
                                   "define_plate_parameters",  "define_catalog_parameters",
                                   "define_match_parameters",  "define_HDR_dark_frames", "define_HDR_flat_fields"};

uint32_t H(const char* s) { return uint32_t(std::strlen(s)); }

// The scanner under short names.
struct TFile {
  vscan::CTextScanner sc;
  // Runs on every way out of the functions below, including the early return after a failed Init.
  ~TFile() { sc.Done(); }
  void Str(const char* key, const char* value) { sc.SetKeyStr(H(key), key, H(value), value); }
  // The scanner takes 32 bits, so the value is narrowed here; the writer passes only int32_t
  // fields, which fit.
  void Int(const char* key, int64_t value) { sc.SetKeyInt(H(key), key, int32_t(value)); }
  void Real(const char* key, double value) { sc.SetKeyReal(H(key), key, value); }
  void Flag(const char* key, BOOLEAN value) { sc.SetKeyBool(H(key), key, value); }
  void Section(const char* name) { sc.CreateSection(H(name), name); }
  // The array reference ensures 260 bytes behind the limit of 259 characters.
  BOOLEAN GetStr(const char* key, char (&out)[260]) { return sc.GetKeyStr(H(key), key, 259, out); }
  BOOLEAN GetInt(const char* key, int32_t* v) { return sc.GetKeyInt(H(key), key, v); }
  BOOLEAN GetReal(const char* key, double* v) {
    // A value that is no number counts as absent.
    double r = 0;
    // The value is read into a local first, so a rejected one, infinity and NaN included, never
    // reaches *v and the field keeps its default.
    if (!sc.GetKeyReal(H(key), key, &r) || !std::isfinite(r)) return FALSE;
    *v = r;
    return TRUE;
  }
  // A missing flag, an unreadable one and a plain FALSE all give the same answer.
  BOOLEAN GetFlag(const char* key) {
    BOOLEAN b = FALSE;
    return sc.GetKeyBool(H(key), key, &b) && b;
  }
  // Not a pure test: it also makes the section the current one, and the Get calls that follow read
  // from there.
  BOOLEAN Has(const char* section) { return sc.SetSection(H(section), section); }
};

}  // namespace

constexpr const char* kPathKeys[4] = {"dark_frame", "flat_field", "align_reference", "field_description"};
// Indexed like TTaskFile::section; entries 5 and 6 must stay the darks and the flats, since the
// HDR code computes these indexes.
constexpr const char* kSections[7] = {kSearch, kCurvature, kPlate, kCatalogs, kMatch, kDarks, kFlats};
// Entries 6 and 7 are whole numbers and the rest reals; both functions treat these two positions
// apart, so the order cannot change alone.
constexpr const char* kPlateKeys[9] = {"ra", "dec", "pixel_scale_x", "pixel_scale_y", "pixel_size_x",
                                       "pixel_size_y", "binning_x", "binning_y", "focal_length"};
constexpr const char* kCatalogKeys[2][3] = {{"catalog_type", "catalog_path", "catalog_limit_mag"},
                                            {"catalog_type2", "catalog_path2", "catalog_limit_mag2"}};
constexpr const char* kMatchKeys[5] = {"image_stars", "catalog_stars", "skip_catalog_stars", "distance_limit",
                                       "plate_span"};
constexpr const char* kHDRKeys[4] = {"hi_gain_dark_frame", "lo_gain_dark_frame", "hi_gain_flat_field",
                                     "lo_gain_flat_field"};

// Returns FALSE only when the file cannot be opened or has no title section, and *t is then an
// empty record. Single keys that are missing do not fail the read; they leave their has mark
// unset, and the dialog code acts on those marks.
BOOLEAN ReadTaskFile(const char* path, TTaskFile* t) {
  *t = TTaskFile{};
  TFile f;
  // Has also selects the title section, so folder, mask, paths and flags must all be read before
  // another section is selected.
  if (!f.sc.Init(H(path), path) || !f.Has(kTitle)) return FALSE;
  f.GetStr("file_directory", t->folder);
  f.GetStr("file_mask", t->mask);
  for (uint32_t i = 0; i < 4; ++i) t->hasPath[i] = f.GetStr(kPathKeys[i], t->path[i]);
  for (uint32_t i = 0; i < 8; ++i) t->flag[i] = f.GetFlag(kFlags[i]);
  // A section counts only under its flag (the forward flag has none).
  static const uint32_t flagOf[7] = {0, 1, 3, 4, 5, 6, 7};
  // Catalogs, for example, are section 3 but flag 4, so they need both flag[4] and the section in
  // the file. The loop leaves the scanner at whichever section was found last, which is why each
  // block below calls Has again before reading.
  for (uint32_t i = 0; i < 7; ++i) t->section[i] = t->flag[flagOf[i]] && f.Has(kSections[i]);
  if (t->section[0] && f.Has(kSearch)) {
    t->hasAperture1 = f.GetInt("aperture1", &t->aperture1);
    t->hasAperture2 = f.GetInt("aperture2", &t->aperture2);
    t->hasSigma = f.GetReal("num_sigma", &t->sigma);
    t->hasPixels = f.GetInt("num_pixels", &t->pixels);
  }
  if (t->section[1] && f.Has(kCurvature)) t->hasCurvatureFile = f.GetStr("field_curvature_file", t->curvatureFile);
  if (t->section[2] && f.Has(kPlate)) {
    // The two null entries mark the binning values, which are read as integers: index 6 goes to
    // binX and 7 to binY.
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
  // i / 2 maps keys 0 and 1 to section 5, the darks, and keys 2 and 3 to section 6, the flats.
  for (uint32_t i = 0; i < 4; ++i)
    if (t->section[5 + i / 2] && f.Has(kSections[5 + i / 2])) t->hasHDR[i] = f.GetStr(kHDRKeys[i], t->hdr[i]);
  return TRUE;
}

// Keys land in the section created last, so the title's own keys and all flags must be written
// before the first call of Section. Whether a group is written depends on flag alone; the section
// array is the reader's and is not looked at. The result is that of the final save.
BOOLEAN WriteTaskFile(const char* path, const TTaskFile& t) {
  TFile f;
  f.sc.Create(H(kTitle), kTitle, H(path), path);
  f.Str("file_directory", t.folder);
  f.Str("file_mask", t.mask);
  for (uint32_t i = 0; i < 4; ++i)
    if (t.hasPath[i]) f.Str(kPathKeys[i], t.path[i]);
  // Flags that are off are written too, so the file states each choice.
  for (uint32_t i = 0; i < 8; ++i) f.Flag(kFlags[i], t.flag[i]);
  // The section is created even when none of its keys is present, because the reader accepts a
  // group only if it finds both the flag and the section.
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
    // The zeros at 6 and 7 only keep the positions aligned with kPlateKeys. They are never
    // written, as the loop sends those two to Int with the binning values.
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
  // Darks are flag 6 and section 5, flats flag 7 and section 6. The inner loop takes keys 0 and 1
  // for the first and 2 and 3 for the second.
  for (uint32_t g = 0; g < 2; ++g) {
    if (!t.flag[6 + g]) continue;
    f.Section(kSections[5 + g]);
    for (uint32_t i = 2 * g; i < 2 * g + 2; ++i)
      if (t.hasHDR[i]) f.Str(kHDRKeys[i], t.hdr[i]);
  }
  // The scanner writes through the atomic writer: a failure leaves the old file.
  return f.sc.SaveModified();
}

}  // namespace qpmtool
