// The field-curvature description: the fit from a solved image, delete,
// load and save of .qfc files, the three maps and the use in solving.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "numwork/surface.h"
#include "astrometry/astrometry.h"
#include "catalog/catalog.h"
#include "catalog/geometry.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "views/vwin.h"

namespace qamtool {

namespace {

// Turns the matched stars of a solved image into a distortion description of ten coefficients per
// axis, and keeps one such description in the workspace settings. Commands arrive in
// CurvatureCommand, which asks before an existing description is replaced or dropped, changes the
// settings and then broadcasts ntFieldCurvature. FieldCurvatureDefined is the shared switch: while
// it is 0, saving, deleting and the maps do nothing. Lengths inside a description are fractions of
// the longer image side.
const char kFitFailed[] = "Cannot fit surface";
const char kQfcMask[] = "*.qfc";
const char kQfcText[] = "TAVO Field Curvature description files (*.qfc)";

appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }

void Broadcast() {
  if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(nullptr, ntFieldCurvature);
}

// An answer other than Yes counts as a refusal, so callers leave the description as it is.
BOOLEAN Ask(view::CView* owner, const char* question) {
  return vdlg::DoMessageBox(owner, 2, vdlg::mbYesNo, 2, 0, "Field Curvature is Defined",
                            "Field Curvature description already exists.", question, nullptr,
                            vstock::piQMarkBlue32) == vdlg::anYes;
}

// Shortens a copy, because path itself is still needed by the caller; name must have room for 260
// bytes.
void ShownName(const char* path, char* name) {
  char t[260];
  std::snprintf(t, sizeof t, "%s", path);
  vwin::CompressPathToLength(t, 40);
  std::snprintf(name, 260, "%s", t);
}

}  // namespace

// Pairs each measured star position with the place the plate solution predicts from its catalogue
// star, and fits one surface per axis through them. The result is written into out even when the
// final validity test fails, so callers must go by the return value.
BOOLEAN FitFieldCurvature(qimg::CPixels* p, appcore::TFieldCurvature* out) {
  if (!p || !p->CatalogMatched || !p->Astrometry || !p->CatalogData || p->CatalogData->PrimaryPairs.count < 4)
    return FALSE;
  qcat::CAstrometryData inv;
  // The solution is inverted to get from catalogue coordinates back to image offsets from the
  // plate centre; without an inverse there is no predicted position to compare with.
  if (!qcat::InverseTransformationToCenter(*p->Astrometry, &inv)) return FALSE;
  // Both axes are divided by the longer side, which keeps the fit's inputs small and of one scale:
  // in a 4000 x 3000 image a star 1000 pixels right of the centre gets 0.25.
  const double s = double(std::max(p->Width, p->Depth));
  const double ox = p->Astrometry->X0, oy = p->Astrometry->Y0;
  std::vector<double> rows;
  for (vlist::CListElem* e = p->CatalogData->PrimaryPairs.first; e; e = e->next) {
    auto* pair = static_cast<qcat::CStarPairListElem*>(e);
    const double xi = pair->CatalogStar->X, eta = pair->CatalogStar->Y;
    // Solving with a description moves X and Y and keeps the measured
    // position in the refined one: the fit is of what was measured.
    const qcat::CStarTreeElem* star = pair->ImageStar;
    // 1e6 in RefinedX marks a star without a refined position; its X and Y are then still the
    // measured ones.
    const bool moved = star->RefinedX != 1e6;
    rows.push_back(((moved ? star->RefinedX : star->X) - ox) / s);
    rows.push_back(((moved ? star->RefinedY : star->Y) - oy) / s);
    // Each pair adds four numbers: measured x and y, then predicted x and y. The row count passed
    // on below is therefore the size divided by 4.
    rows.push_back((inv.A * xi + inv.B * eta + inv.C) / s);
    rows.push_back((inv.D * xi + inv.E * eta + inv.F) / s);
  }
  double* x = out->X;
  double* y = out->Y;
  numwork::FitSurface(rows.data(), unsigned(rows.size() / 4), &x[0], &x[1], &x[2], &x[3], &x[4], &x[5], &x[6],
                      &x[7], &x[8], &x[9], &y[0], &y[1], &y[2], &y[3], &y[4], &y[5], &y[6], &y[7], &y[8], &y[9]);
  // The frame size travels with the coefficients, since they can be turned back into pixels only
  // with the longer side they were divided by.
  out->FieldWidth = p->Width;
  out->FieldDepth = p->Depth;
  // Index 9 is the constant term. Clearing it takes a uniform shift out of the description and
  // leaves only what varies over the field.
  out->X[9] = 0;
  out->Y[9] = 0;
  return appcore::FieldCurvatureValid(*out);
}

// Fits into a local and stores it only on success, so a failed fit leaves the current coefficients
// untouched. It sends no notification; CurvatureCommand does that once the shown name is set too.
void CAstrometryWindow::CalculateFieldCurvature() {
  appcore::CWorkspace* s = Settings();
  appcore::TFieldCurvature fit{};
  if (!s || !FitFieldCurvature(ActiveImage(), &fit)) {
    appcore::ShowMessage(appcore::mtError, sizeof kFitFailed - 1, kFitFailed, 34, "Image must be matched with catalog",
                         37, "At least 4 matched stars necessary");
    return;
  }
  s->Astrometry.FieldCurvature = fit;
  s->Astrometry.FieldCurvatureDefined = 1;
}

void CAstrometryWindow::CurvatureCommand(uint32_t command) {
  appcore::CWorkspace* s = Settings();
  if (!s) return;
  appcore::TAstrometrySettings& a = s->Astrometry;
  switch (command) {
    case cmCalcCurvature: {
      if (a.FieldCurvatureDefined && !Ask(this, "Are you sure to overwrite current description?")) return;
      // CalculateFieldCurvature returns nothing, so the flag is cleared first and read afterwards
      // as its result. On failure the old flag comes back, and with it the old description, whose
      // coefficients were not overwritten.
      const BOOLEAN before = a.FieldCurvatureDefined;
      a.FieldCurvatureDefined = 0;
      CalculateFieldCurvature();
      if (!a.FieldCurvatureDefined) {
        a.FieldCurvatureDefined = before;
        return;
      }
      std::snprintf(a.FieldCurvatureFileName, sizeof a.FieldCurvatureFileName, "%s", "Not Saved");
      Broadcast();
      break;
    }
    case cmDeleteCurvature:
      if (!a.FieldCurvatureDefined || !Ask(this, "Are you sure to delete current description?")) return;
      a.FieldCurvatureDefined = 0;
      Broadcast();
      break;
    case cmLoadCurvature: {
      if (a.FieldCurvatureDefined && !Ask(this, "Are you sure to overwrite current description?")) return;
      vlist::CList masks;
      vdlg::AddFileMask(&masks, kQfcText, kQfcMask);
      vdlg::AddFileMask(&masks, "All Files (*.*)", "*.*");
      char path[260];
      std::snprintf(path, sizeof path, "%s", a.FieldCurvatureFolder);
      const uint32_t answer = vdlg::GetInFileName(this, vdlg_::_OpenTitle, 259, path, &masks, nullptr);
      masks.DisposeList();
      if (answer != view::cmOK) return;
      // The file is read into a local, so a damaged one leaves the description in use as it was.
      appcore::TFieldCurvature read{};
      if (!appcore::OpenFieldCurvature(259, path, &read)) {
        appcore::ShowMessage(appcore::mtError, 29, "Damaged field curvature file:", uint32_t(std::strlen(path)), path);
        return;
      }
      a.FieldCurvature = read;
      // The name has to be taken before the path is cut at its last slash, which removes the file
      // name. From "/data/a.qfc" the folder kept for the next dialog is "/data/", slash included.
      ShownName(path, a.FieldCurvatureFileName);
      a.FieldCurvatureDefined = 1;
      char* slash = std::strrchr(path, '/');
      if (slash) slash[1] = 0;
      std::snprintf(a.FieldCurvatureFolder, sizeof a.FieldCurvatureFolder, "%s", slash ? path : "");
      Broadcast();
      break;
    }
    case cmSaveCurvature: {
      if (!a.FieldCurvatureDefined) return;
      vlist::CList masks;
      vdlg::AddFileMask(&masks, kQfcText, kQfcMask);
      char path[260] = {};
      const uint32_t answer = vdlg::GetOutFileName(vwin::MainWindow() ? static_cast<view::CView*>(vwin::MainWindow()) : this,
                                                   vmsg_::_FileSaveAs, 259, path, &masks, nullptr, TRUE);
      masks.DisposeList();
      if (answer != view::cmOK) return;
      // A file that cannot be written is said so; name and title stay.
      if (!appcore::SaveFieldCurvature(259, path, a.FieldCurvature)) {
        appcore::ShowMessage(appcore::mtError, 19, "Cannot create file:", uint32_t(std::strlen(path)), path);
        return;
      }
      ShownName(path, a.FieldCurvatureFileName);
      Broadcast();
      break;
    }
    case cmShowOffsetMap: case cmShowXMap: case cmShowYMap: ShowCurvatureMap(command); break;
    default: break;
  }
}

void CAstrometryWindow::ShowCurvatureMap(uint32_t command) {
  appcore::CWorkspace* s = Settings();
  appcore::CTAVO* app = appcore::PTAVO;
  if (!s || !app || !s->Astrometry.FieldCurvatureDefined) return;
  const appcore::TFieldCurvature& c = s->Astrometry.FieldCurvature;
  // A description can also come from a file, so its values are checked before they size a new
  // image.
  if (!appcore::FieldCurvatureValid(c)) return;
  qimg::CPixels* p = app->CreatePixels(c.FieldWidth, c.FieldDepth, 2);
  if (!p || !p->Data) return;
  const int32_t w = c.FieldWidth, h = c.FieldDepth;
  // One pixel of the described field is 1/side in the coefficients' units, so this factor makes it
  // 100: with a longer side of 4000, scale is 400000 and 400000 / 4000 = 100.
  const double scale = double(std::max(w, h)) * 100;
  const char* name = nullptr;
  if (command == cmShowXMap) {
    numwork::FillFrameWithPolynom(p->Data, w, h, 2, scale, 32767, c.X[0], c.X[1], c.X[2], c.X[3], c.X[4], c.X[5],
                                  c.X[6], c.X[7], c.X[8], c.X[9]);
    name = "X-axis field curvatore map";
  } else if (command == cmShowYMap) {
    numwork::FillFrameWithPolynom(p->Data, w, h, 2, scale, 32767, c.Y[0], c.Y[1], c.Y[2], c.Y[3], c.Y[4], c.Y[5],
                                  c.Y[6], c.Y[7], c.Y[8], c.Y[9]);
    name = "Y-axis field curvatore map";
  } else {
    numwork::FillFrameWithPolynoms(p->Data, w, h, 2, c.X[0], c.X[1], c.X[2], c.X[3], c.X[4], c.X[5], c.X[6], c.X[7],
                                   c.X[8], c.X[9], c.Y[0], c.Y[1], c.Y[2], c.Y[3], c.Y[4], c.Y[5], c.Y[6], c.Y[7],
                                   c.Y[8], c.Y[9]);
    name = "Field curvatore offset map";
  }
  // Header and derived properties are completed after the pixels are filled and before the window
  // opens on the image.
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  std::snprintf(p->Path, sizeof p->Path, "%s", name);
  p->SetModified(true);
  app->OpenImageWindow(p);
}

}  // namespace qamtool
