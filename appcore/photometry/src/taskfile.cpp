// The photometry task file (.qpt): the task dialog's values written to and
// read from an ini-style text, and the check that fills the task record.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "basetools/vscan.h"
#include "internal.h"
#include "photometry/dialogs.h"
#include "runlib/Str.h"
#include "views/vdlg.h"

namespace qpmtool {

namespace {


// Length of a text as the 32-bit count that the calls here take in front of the text itself. It
// runs strlen, so a null pointer must be kept away from it; Error does that for its optional
// lines.
uint32_t H(const char* s) { return uint32_t(std::strlen(s)); }

// May be null, so each use in the helpers and dialog functions below tests it first. Without the
// application object messages are dropped and no folder is remembered, but reading and writing
// still work.
appcore::CTAVO* App() { return appcore::PTAVO; }

// l1 is required; l2 and l3 may be null and then go out with length 0. It only shows the message,
// so the caller still has to return its own failure value.
void Error(const char* l1, const char* l2, const char* l3 = nullptr) {
  if (App()) App()->Message(appcore::mtError, H(l1), l1, l2 ? H(l2) : 0, l2, l3 ? H(l3) : 0, l3);
}

// Unlike Error, all three lines are required, since each one is measured without a null test.
void Warning(const char* l1, const char* l2, const char* l3) {
  if (App()) App()->Message(appcore::mtWarning, H(l1), l1, H(l2), l2, H(l3), l3);
}

// Taking the array by reference fixes its size at 260, so the limit of 259 characters plus the
// terminator fits and a buffer of another size does not compile.
void BoxText(qtool::CFilePathBox* box, char (&out)[260]) { box->GetFilePath(259, out); }

// Fills a list that belongs to the caller, who must call DisposeList on it once the file dialog
// has closed. Save and Load share it so that both offer the same choices.
void Masks(vlist::CList* masks) {
  vdlg::AddFileMask(masks, "TAVO Photometry Task files (*.qpt)", "*.qpt");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

// Stores the part of path before its last slash as the folder where the next task dialog starts.
// "/home/a/x.qpt" has its last slash at index 7 and gives "/home/a"; a bare "x.qpt" has none, so n
// stays 0 and the stored folder becomes empty.
void RememberFolderOf(const char* path) {
  if (!App()) return;
  char* f = App()->settings.Photometry.PhotometryTaskFolder;
  const char* slash = std::strrchr(path, '/');
  size_t n = slash ? size_t(slash - path) : 0;
  // For a file in the root, as "/x.qpt", the slash is at index 0; keeping one character stores "/"
  // and not an empty folder.
  if (slash && n == 0) n = 1;
  if (n > 259) n = 259;
  std::memcpy(f, path, n);
  f[n] = 0;
}

// True only for an existing regular file, so a directory does not pass. stat follows links, so a
// link to a regular file does. An empty path is refused before the disk is asked.
BOOLEAN IsFile(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Changes the text and then asks for a repaint of the edit part, if the box has one.
void SetPath(qtool::CFilePathBox* box, const char* text) {
  box->SetFilePath(259, text);
  if (box->edit) box->edit->InvalidateView();
}

// One template for count boxes and real boxes. The value type is deduced from the argument, which
// is why callers widen 32-bit fields to int64_t and pass doubles as they are.
template <class B, class V>
void SetBox(B* box, V v) {
  box->SetValue(v);
  box->InvalidateView();
}

}  // namespace

// Gathers the dialog into a TTaskFile and hands it to WriteTaskFile, which knows the text format.
// Folder and mask are tested first, so an incomplete dialog leaves both the disk and the
// remembered folder as they were. Every failure shows its own message before FALSE is returned.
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
  // Done before the write, so the folder is remembered even when the write then fails.
  RememberFolderOf(path);
  // The order must match kPathKeys in the format code, because only the index ties a box to its
  // key. ReadPhotometryTask repeats the same order.
  qtool::CFilePathBox* const paths[4] = {d->dark, d->flat, d->reference, d->fieldDescription};
  for (uint32_t i = 0; i < 4; ++i) {
    BoxText(paths[i], t.path[i]);
    // An empty box is marked absent, and the writer then leaves its key out of the file.
    t.hasPath[i] = t.path[i][0] != 0;
  }
  // The order must match kFlags. Index 2, the forward flag, has no section of its own, so later
  // flags sit one place above their section numbers.
  vcont::CCheckBox* const flags[8] = {d->defineSearch,   d->defineCurvature, d->forwardPlate, d->definePlate,
                                      d->defineCatalogs, d->defineMatch,     d->hdrDarks,     d->hdrFlats};
  for (uint32_t i = 0; i < 8; ++i) t.flag[i] = flags[i]->GetCheck() ? 1 : 0;
  // The values are collected whether or not their group is checked; WriteTaskFile drops a group
  // whose flag is off.
  t.hasAperture1 = t.hasSigma = t.hasPixels = 1;
  t.aperture1 = int32_t(d->aperture->GetValue());
  // The second aperture's check box has no key of its own. Its state travels as the presence of
  // aperture2, from which the reader sets the box again.
  t.hasAperture2 = d->useSecond->GetCheck() ? 1 : 0;
  t.aperture2 = int32_t(d->aperture2->GetValue());
  t.sigma = d->sigma->GetValue();
  t.pixels = int32_t(d->pixels->GetValue());
  BoxText(d->curvature, t.curvatureFile);
  t.hasCurvatureFile = t.curvatureFile[0] != 0;
  for (uint8_t& h : t.hasPlate) h = 1;
  t.ra = d->PlateRA();
  t.dec = d->PlateDec();
  // Scales, pixel sizes, binning and focal length come from the dialog's own members, the same
  // ones that ReadPhotometryTask fills before it calls ShowPlate.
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
    // The text decides, not the number: a typed 0 is kept as a limit of 0, while an empty box
    // leaves the key out.
    t.hasLimit[k] = d->limit[k]->edit->Text()[0] != 0;
    t.limit[k] = d->limit[k]->GetValue();
  }
  for (uint8_t& h : t.hasMatch) h = 1;
  t.imageStars = int32_t(d->imageStars->GetValue());
  t.catalogStars = int32_t(d->catalogStars->GetValue());
  t.skipped = int32_t(d->skipped->GetValue());
  t.distance = d->distance->GetValue();
  t.span = d->span->GetValue();
  // High gain comes before low gain and darks before flats, as in kHDRKeys; i / 2 then gives the
  // pair and so the section.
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

// The whole file is parsed into t before any control is touched, so a file that cannot be read
// leaves the dialog unchanged. ReadTaskFile resets the record itself, so t needs no initial value.
// After that, most values are applied only where their key was found.
BOOLEAN ReadPhotometryTask(CPhotometryTaskDialog* d, const char* path) {
  TTaskFile t;
  if (!ReadTaskFile(path, &t)) return FALSE;
  RememberFolderOf(path);
  d->folder->SetDirName(259, t.folder);  // its event moves the browse folders
  d->mask->SetText(259, t.mask);
  d->mask->InvalidateView();
  // A path whose key is missing is skipped, and its box keeps the text it had before loading.
  qtool::CFilePathBox* const paths[4] = {d->dark, d->flat, d->reference, d->fieldDescription};
  for (uint32_t i = 0; i < 4; ++i)
    if (t.hasPath[i]) SetPath(paths[i], t.path[i]);
  vcont::CCheckBox* const boxes[8] = {d->defineSearch,   d->defineCurvature, d->forwardPlate, d->definePlate,
                                      d->defineCatalogs, d->defineMatch,     d->hdrDarks,     d->hdrFlats};
  // All eight boxes are set, since a flag missing from the file arrives as FALSE and must clear
  // its box.
  for (uint32_t i = 0; i < 8; ++i) {
    boxes[i]->SetCheck(t.flag[i]);
    boxes[i]->InvalidateView();
  }

  // section[0] needs both the flag and the section itself in the file. The plate, catalog and
  // match groups below follow the same pattern: enable, fill what is present, otherwise disable.
  if (t.section[0]) {
    d->EnableSearch(TRUE);
    if (t.hasAperture1) SetBox(d->aperture, int64_t(t.aperture1));
    if (t.hasAperture2) SetBox(d->aperture2, int64_t(t.aperture2));
    d->useSecond->SetCheck(t.hasAperture2);
    d->useSecond->InvalidateView();
    // Comes after EnableSearch, so that the presence of aperture2 has the last word on whether
    // this one box is enabled.
    d->aperture2->SetEnabled(t.hasAperture2);
    if (t.hasSigma) SetBox(d->sigma, t.sigma);
    if (t.hasPixels) SetBox(d->pixels, int64_t(t.pixels));
  } else {
    d->EnableSearch(FALSE);
  }

  // This group is a single box, so it is switched directly. hasCurvatureFile can be set only when
  // the section was found, so the next line needs no further test.
  d->curvature->SetEnabled(t.section[1]);
  if (t.hasCurvatureFile) SetPath(d->curvature, t.curvatureFile);

  if (t.section[2]) {
    d->EnablePlate(TRUE);
    // The sign of a declination between -1 and 0 degrees rides on the "-0".
    if (t.hasPlate[0]) d->raBoxes.Show(t.ra * 3.819718634205488);
    // The file holds both angles in radians: ra is turned into hours by 12/pi above and dec into
    // degrees by 180/pi here. A stored dec of 0.5 shows as about 28.65 degrees.
    if (t.hasPlate[1]) d->decBoxes.Show(t.dec * 57.29577951308232);
    if (t.hasPlate[2]) d->scaleX = t.scaleX;
    if (t.hasPlate[3]) d->scaleY = t.scaleY;
    if (t.hasPlate[4]) d->pixelX = t.sizeX;
    if (t.hasPlate[5]) d->pixelY = t.sizeY;
    // Binning is signed in the file but unsigned in the dialog. Without the test a -1 would turn
    // into 4294967295; zero or a negative value keeps the dialog's present binning.
    if (t.hasPlate[6] && t.binX > 0) d->binX = uint32_t(t.binX);
    if (t.hasPlate[7] && t.binY > 0) d->binY = uint32_t(t.binY);
    if (t.hasPlate[8]) d->focal = t.focal;
    // Called only when all plate members have their new values. The loop after it asks for a
    // repaint of the six angle boxes that the two Show calls filled.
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
      // A negative type is skipped, as the cast to unsigned would make it a huge index; the
      // present selection then stays.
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
  // Pass 0 takes the darks, section 5 with boxes 0 and 1; pass 1 the flats, section 6 with boxes 2
  // and 3. Enabling runs in both cases, so an absent section turns its pair off.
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

// The buffer goes in holding the remembered folder and comes back holding the chosen path. The
// result of the write is not needed here, because WritePhotometryTask reports its own errors.
void SavePhotometryTask(CPhotometryTaskDialog* d) {
  vlist::CList masks;
  Masks(&masks);
  char path[260] = {};
  if (App()) std::snprintf(path, sizeof path, "%s", App()->settings.Photometry.PhotometryTaskFolder);
  const uint32_t answer = vdlg::GetOutFileName(d, "Save photometry task", 259, path, &masks, nullptr, TRUE);
  // Disposed before the answer is looked at, so a cancelled dialog releases the masks too.
  masks.DisposeList();
  if (answer != view::cmOK) return;
  WritePhotometryTask(d, path);
}

// Mirrors SavePhotometryTask with the dialog for input files; a cancel leaves the task dialog as
// it is.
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

// Copies the dialog into the task record and then checks the result. It returns 0 after an error
// message and 1 when the record may be used. Values of an unchecked group are not copied: its
// plate, catalog and match numbers keep whatever the record held, so they must be read only under
// their define flag.
uint8_t CheckPhotometryTask(CPhotometryTaskDialog* d, TPhotometryTask* t) {
  // Clearing the first character is enough to make each path empty, so paths of unchecked groups
  // do not survive from an earlier use of the record.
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
    // With the second aperture off, aperture2 stays at the 0 set above.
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
      // One character less than usual is read, so that a slash added by the next call still fits
      // the 259 it is allowed.
      d->catalogFolder[k]->GetDirName(258, folders[k]);
      qamtool::FolderWithSlash(259, folders[k]);
      // An empty box or a value from 99 up becomes 100: 16.5 stays 16.5, 99 becomes 100, and a
      // typed 0 stays 0.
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
  // The path pointers lead into the task record itself, so emptying one in the loop below changes
  // the caller's record.
  const struct {
    char* path;
    const char* l1;
    const char* l3;
  } files[] = {{t->darkFrame, "Dark frame specified, but not found on disk:", "Dark frame subtraction will be skipped."},
               {t->flatField, "Flat field specified, but not found on disk:", "Flat field will not be applied."},
               {t->reference, "Align reference frame specified, but not found on disk:",
                "The first frame in set will be used as reference."}};
  // A missing frame is no error. The user is warned, the path is emptied so that the frame counts
  // as not specified, and the check still ends with 1. The warning must come first, since it shows
  // the path.
  for (const auto& f : files)
    if (f.path[0] && !IsFile(f.path)) {
      Warning(f.l1, f.path, f.l3);
      f.path[0] = 0;
    }
  return 1;
}

}  // namespace qpmtool
