// The processing chain of the photometry window: task run, alignment,
// astrometry and photometry over the listed images, and the star searches.
#include <cstring>
#include <vector>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "internal.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/photometry.h"
#include "photometry/sheets.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace qpmtool {

namespace {

// Hands the command to the list by a direct call, so its effect can be read as soon as this
// returns: TaskRun counts the list's elements right after passing the remove command.
void Pass(CPhotometryListBox* list, uint32_t command) {
  vcore::TEvent e{};
  e.type = vcore::evCommand;
  e.code = command;
  list->ReceiveEvent(&e);
}

// RA -1.0 and Dec 91.0 mark a centre that is not known. One marker is enough to make the centre
// unusable. The tables in csv.cpp apply the same test before they convert times.
bool HasCentre(const qimg::CPixels* p) { return p->RA != -1.0 && p->Dec != 91.0; }

// The checks a camera image's astrometry passes silently or not at all.
bool CameraAstrometryPossible(CPhotometryListBox* list) {
  // The list must hold at least one image, since the first element is used unchecked; Chain turns
  // an empty list away before it gets here.
  auto* firstElem = static_cast<CPhotometryListElem*>(list->Elements.first);
  qimg::CPixels* first = firstElem->Pixels;
  if (!HasCentre(first)) return false;
  // Written as !(x > 0) so that a NaN scale is refused along with zero and negative ones.
  if (!(first->SecPixX > 0) || !(first->SecPixY > 0)) {
    double sx, sy, px, py, f, ra, dec;
    uint32_t bx, by;
    // The local results are not read. What counts is whether the first image itself has a usable
    // scale after the call, hence the same test again.
    qimg::GetPlateParameters(first, &sx, &sy, &px, &py, &bx, &by, &f, &ra, &dec);
    if (!(first->SecPixX > 0) || !(first->SecPixY > 0)) return false;
  }
  const BOOLEAN forward = appcore::PTAVO->settings.Photometry.ForwardPlateParameters;
  for (auto* e = static_cast<CPhotometryListElem*>(firstElem->next); e; e = static_cast<CPhotometryListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    // An image already matched to the catalogue keeps its own centre and scale, and cannot make
    // the check fail.
    if (p->CatalogMatched) continue;
    // With forwarding on, the first image's centre and scale replace those of each later unmatched
    // image, even where it had its own.
    if (forward) {
      p->RA = first->RA;
      p->Dec = first->Dec;
      p->SecPixX = first->SecPixX;
      p->SecPixY = first->SecPixY;
    } else {
      // Without forwarding only the scale is borrowed, both axes together even if just one is
      // missing. A missing centre is not filled in, and one such image rules out astrometry for
      // the list; scales already copied stay.
      if (!(p->SecPixX > 0) || !(p->SecPixY > 0)) {
        p->SecPixX = first->SecPixX;
        p->SecPixY = first->SecPixY;
      }
      if (!HasCentre(p)) return false;
    }
  }
  return true;
}

}  // namespace

// TRUE for Yes alone; any other way out of the box counts as No, so the callers then keep the
// earlier results.
BOOLEAN CPhotometryWindow::Ask(const char* l1, const char* l2, const char* l3, const char* l4) {
  return vdlg::DoMessageBox(this, 0, vdlg::mbYesNo, 1, 0, l1, l2, l3, l4, vstock::piQMarkBlue) == vdlg::anYes;
}

// Runs alignment, astrometry and photometry in that order, as far as the command asks for them. A
// batch and a camera image go through all three, and a task run is a batch between TaskRun and
// RestoreTask. The steps share the list's State bits and AlignmentCancelled.
void CPhotometryWindow::Chain(uint32_t command, TPhotometryTask* task) {
  CPhotometryListBox* list = Pane->List;
  // Images that were modified before the chain keep their flag.
  std::vector<qimg::CPixels*> modifiedBefore;
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next))
    if (e->Pixels->Modified) modifiedBefore.push_back(e->Pixels);

  const bool taskRun = command == cmTaskRun;
  // From here on a task run takes the same branches as a batch; taskRun is kept apart for putting
  // the settings back at the end.
  const uint32_t steps = taskRun ? cmBatch : command;
  // A camera image is processed without questions, so its earlier results are not cleared here
  // either.
  const bool asked = steps != cmCameraImage;
  // When TaskRun returns FALSE it has not yet put task values into the settings, so there is
  // nothing to restore on that path.
  bool ran = !taskRun || TaskRun(task);
  if (ran && !list->Elements.count) {
    // The task was accepted but gave no images. Its values are already in the settings and must be
    // taken out again before leaving.
    if (taskRun) RestoreTask(task);
    ran = false;
  }
  if (ran) {
    // Reset before the alignment step, because both later steps test it; a value left from an
    // earlier run would block them.
    list->AlignmentCancelled = 0;
    if (steps == qimgset::cmAlign || steps == cmBatch || steps == cmCameraImage) {
      // Yes clears the old alignment first. No keeps it, but the align command is sent in either
      // case.
      if (asked && (list->State & psAligned) &&
          Ask(txt::AlignmentDone, txt::AlignmentDone1, txt::AlignmentDone2, txt::AlignmentDone3))
        list->ClearAlignment(TRUE);
      Pass(list, steps == qimgset::cmAlign ? qimgset::cmAlign : qimgset::cmAlignAndClose);
      list->RefreshIcons();
      list->CalculateAirMass();
      UpdateToolBar();
    }
    // The camera check stands last in the condition because it also writes centres and scales into
    // the images; it must run for camera images only. When it fails, just the astrometry is left
    // out and photometry still follows.
    if ((steps == cmAstrometry || steps == cmAstrometryFirst || steps == cmBatch || steps == cmCameraImage) &&
        !list->AlignmentCancelled && (steps != cmCameraImage || CameraAstrometryPossible(list))) {
      if (asked && (list->State & psAstrometry) &&
          Ask(txt::AstrometryDone, txt::AstrometryDone1, txt::AstrometryDone2, txt::AstrometryDone3))
        list->ClearAstrometry(TRUE);
      Pass(list, steps == cmBatch || steps == cmCameraImage ? uint32_t(cmAstrometryAndClose) : steps);
      list->RefreshIcons();
      list->CalculateAirMass();
      UpdateToolBar();
    }
    if ((steps == cmPhotometry || steps == cmBatch || steps == cmCameraImage) && !list->AlignmentCancelled) {
      if (asked && (list->State & psPhotometry) &&
          Ask(txt::PhotometryDone, txt::PhotometryDone1, txt::PhotometryDone2, txt::PhotometryDone3))
        DiscardPhotometry(TRUE);
      auto* mask = new CBackgroundRefineStarMask;
      mask->OwnerPane = Pane;
      mask->Init();
      // The three jobs depend on each other: the star mask, then the automatic aperture, then the
      // measurement. Each starts only when the one before ended with cmOK, and a job that ends
      // otherwise leaves the photometry state as it was.
      if (RunJob(mask, this) == view::cmOK) {
        auto* aperture = new CBackgroundAutoAperture;
        aperture->Owner = list;
        aperture->Init();
        if (RunJob(aperture, this) == view::cmOK) {
          auto* measure = new CBackgroundPhotometry;
          measure->Owner = list;
          measure->CloseByItself = steps == cmCameraImage;
          measure->Init();
          RunJob(measure, this);
          RefreshStarSheet(Pane);
          const appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
          // The combos are filled before the saved indexes are set, since an index can only select
          // an entry that exists.
          list->FillApertureCombos();
          list->SetApertureIndexes(ps.VarApertureIndex, ps.CmpApertureIndex, ps.ChkApertureIndex);
          list->State |= psPhotometry;
          list->RefreshIcons();
          UpdateToolBar();
          qimg::CImageView* v = Pane->ImageView;
          // The role bits are cleared as a group before the normal mode is set, so no marking mode
          // stays on beside it. The three toolbar buttons are unchecked to agree.
          v->Mode &= ~rmAllRoles;
          v->Mode |= rmNormal;
          for (uint32_t c : {cmMarkVar, cmMarkCmp, cmMarkChk}) ToolBar()->SetCommandChecked(c, FALSE);
          v->InvalidateView();
          list->UpdateLightCurve();
        }
      }
    }
    // Reached also when alignment was cancelled or a photometry job stopped early, so the user's
    // settings come back whatever the steps did. The field description is loaded after that, with
    // the task's values already gone.
    if (taskRun) {
      RestoreTask(task);
      LoadTaskField(task);
    }
  }
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next)) {
    bool keep = false;
    for (qimg::CPixels* p : modifiedBefore) keep |= p == e->Pixels;
    // Runs on the early ways out too. An image that was not marked as modified before the chain
    // does not stay marked because of it.
    if (!keep && e->Pixels->Modified) e->Pixels->SetModified(false);
  }
}

// Empties the list, loads the task's images, then swaps the task's values into the shared
// settings, group by group. The old values are kept in the task itself, so the same object must go
// to RestoreTask afterwards.
BOOLEAN CPhotometryWindow::TaskRun(TPhotometryTask* task) {
  if (!task) return FALSE;
  CPhotometryListBox* list = Pane->List;
  if (list->Elements.count) Pass(list, qimgset::cmRemoveAll);
  // Images still listed mean that the removal did not go through; the task must not mix its frames
  // with them.
  if (list->Elements.count) return FALSE;
  if (!list->RunPhotometryTask(this, task)) return FALSE;
  appcore::CWorkspace& s = appcore::PTAVO->settings;
  // Saved whether or not the task defines a plate, as both branches below overwrite it;
  // RestoreTask puts it back without a test.
  task->savedForward = s.Photometry.ForwardPlateParameters;
  if (task->definePlate) {
    // Only the first image gets the task's plate values. Forwarding is switched on so that they
    // serve for the images after it as well.
    s.Photometry.ForwardPlateParameters = 1;
    if (auto* first = static_cast<CPhotometryListElem*>(list->Elements.first)) {
      qimg::CPixels* p = first->Pixels;
      p->RA = task->ra;
      p->Dec = task->dec;
      p->SecPixX = task->pixelScaleX;
      p->SecPixY = task->pixelScaleY;
      p->PixelSizeX = task->pixelSizeX;
      p->PixelSizeY = task->pixelSizeY;
      p->XBinning = task->binningX;
      p->YBinning = task->binningY;
      p->FocalLength = task->focalLength;
    }
  } else {
    s.Photometry.ForwardPlateParameters = task->forwardPlate;
  }
  appcore::TMainSettings& m = s.Main;
  if (task->defineSearch) {
    task->savedAperture = m.Aperture;
    task->savedAperture2 = m.Aperture2;
    task->savedDeviationCount = m.DeviationCount;
    task->savedStarPixels = m.NumberOfStarPixels;
    task->savedSearchOptions = m.SearchOptions;
    // The task's apertures are twice those of the settings: a task value of 12 becomes 6.
    m.Aperture = task->aperture1 / 2;
    m.Aperture2 = task->aperture2 / 2;
    m.DeviationCount = task->sigmaCount;
    m.NumberOfStarPixels = task->starPixels;
    // Bit 2 of SearchOptions turns on the second star search, as FindStars tests it. It follows
    // the task's second aperture, where zero means no second search.
    if (task->aperture2 > 0)
      m.SearchOptions |= 2;
    else
      m.SearchOptions &= ~2;
  }
  appcore::TAstrometrySettings& a = s.Astrometry;
  task->replacedCurvatureModel = 0;
  if (task->defineCurvature) {
    task->savedCurvatureToImage = a.FieldCurvatureToImage;
    task->savedCurvatureDefined = a.FieldCurvatureDefined;
    if (task->curvatureFile[0]) {
      task->savedCurvature = a.FieldCurvature;
      // Tells RestoreTask that the model was copied and has to be copied back. Without a file the
      // model stays untouched and only its use is switched off.
      task->replacedCurvatureModel = 1;
      const BOOLEAN ok = appcore::OpenFieldCurvature(uint32_t(std::strlen(task->curvatureFile)), task->curvatureFile,
                                                     &a.FieldCurvature);
      // A file that cannot be read turns both flags off, so the run goes on without field
      // curvature rather than with a half-defined model.
      a.FieldCurvatureToImage = a.FieldCurvatureDefined = ok ? 1 : 0;
    } else {
      a.FieldCurvatureToImage = 0;
    }
  }
  if (task->defineCatalogs) {
    task->savedCatalogType = uint32_t(a.CatalogType);
    // The sizes are those of the settings' arrays, so the task's folder buffers must be at least
    // as long.
    std::memcpy(task->savedCatalogFolder, a.CatalogPath, sizeof a.CatalogPath);
    task->savedLimitMagnitude = a.CatalogLimitMagnitude;
    task->savedCatalogType2 = uint32_t(a.CatalogType2);
    std::memcpy(task->savedCatalogFolder2, a.CatalogPath2, sizeof a.CatalogPath2);
    task->savedLimitMagnitude2 = a.CatalogLimitMagnitude2;
    a.CatalogType = int32_t(task->catalogType);
    std::memcpy(a.CatalogPath, task->catalogFolder, sizeof a.CatalogPath);
    a.CatalogLimitMagnitude = task->limitMagnitude;
    a.CatalogType2 = int32_t(task->catalogType2);
    std::memcpy(a.CatalogPath2, task->catalogFolder2, sizeof a.CatalogPath2);
    a.CatalogLimitMagnitude2 = task->limitMagnitude2;
  }
  if (task->defineMatch) {
    task->savedImageStars = m.FittedStars;
    task->savedCatalogStars = m.FittedCatalogStars;
    task->savedSkippedStars = m.SkippedCatalogStars;
    task->savedDistanceLimit = m.DistanceLimit;
    task->savedPlateSpan = m.CatalogPlateSpan;
    m.FittedStars = task->imageStars;
    m.FittedCatalogStars = task->catalogStars;
    m.SkippedCatalogStars = task->skippedStars;
    m.DistanceLimit = task->distanceLimit;
    m.CatalogPlateSpan = task->plateSpan;
  }
  return TRUE;
}

// Undoes TaskRun for the groups the task defines. Call it only after TaskRun returned TRUE,
// because the saved fields are not filled before that. Plate values written into the first image
// are not taken back.
void CPhotometryWindow::RestoreTask(TPhotometryTask* task) {
  appcore::CWorkspace& s = appcore::PTAVO->settings;
  appcore::TMainSettings& m = s.Main;
  appcore::TAstrometrySettings& a = s.Astrometry;
  s.Photometry.ForwardPlateParameters = task->savedForward;
  if (task->defineSearch) {
    m.Aperture = task->savedAperture;
    m.Aperture2 = task->savedAperture2;
    m.DeviationCount = task->savedDeviationCount;
    m.NumberOfStarPixels = task->savedStarPixels;
    m.SearchOptions = task->savedSearchOptions;
  }
  if (task->defineCatalogs) {
    a.CatalogType = int32_t(task->savedCatalogType);
    std::memcpy(a.CatalogPath, task->savedCatalogFolder, sizeof a.CatalogPath);
    a.CatalogLimitMagnitude = task->savedLimitMagnitude;
    a.CatalogType2 = int32_t(task->savedCatalogType2);
    std::memcpy(a.CatalogPath2, task->savedCatalogFolder2, sizeof a.CatalogPath2);
    a.CatalogLimitMagnitude2 = task->savedLimitMagnitude2;
  }
  if (task->defineMatch) {
    m.FittedStars = task->savedImageStars;
    m.FittedCatalogStars = task->savedCatalogStars;
    m.SkippedCatalogStars = task->savedSkippedStars;
    m.DistanceLimit = task->savedDistanceLimit;
    m.CatalogPlateSpan = task->savedPlateSpan;
  }
  // Exactly what the run replaced comes back, also when the curvature file
  // could not be read and "Field Curvature To Image" was turned off.
  if (task->defineCurvature) {
    a.FieldCurvatureDefined = task->savedCurvatureDefined;
    if (task->replacedCurvatureModel) a.FieldCurvature = task->savedCurvature;
    a.FieldCurvatureToImage = task->savedCurvatureToImage;
  }
  // With the flags cleared, a second call cannot put these old values over settings changed in the
  // meantime.
  task->defineSearch = task->defineCatalogs = task->defineMatch = task->defineCurvature = 0;
}

void CPhotometryWindow::LoadTaskField(TPhotometryTask* task) {
  if (!task->fieldDescription[0]) return;
  // The task's description takes the place of one with unsaved changes only
  // when the user lets it; declined, the pane keeps its own.
  if (Pane->ListModified && vdlg::DoMessageBox(this, 0, vdlg::mbYesNo, 1, 0, "Warning", txt::FieldModified,
                                               txt::FieldModified1, nullptr, vstock::piQMarkBlue) != vdlg::anYes)
    return;
  // A description that fails to load ends the step here, before anything is applied to the images
  // or the sheets.
  if (!LoadFieldDescription(Pane, task->fieldDescription)) return;
  ApplyFieldDescription(Pane);
  if (!Pane->FieldSheet) {
    ToolBar()->SetCommandChecked(cmShowFieldTable, TRUE);
    vcore::TEvent e{};
    e.type = vcore::evCommand;
    e.code = cmShowFieldTable;
    ReceiveEvent(&e);
  }
  // Tested again because the command above may have just created the sheet, or may not have.
  if (Pane->FieldSheet) Pane->FieldSheet->UpdateTable(1);
  if (Pane->Sheet) Pane->Sheet->InvalidateView();
}

// Alignment, astrometry and photometry all rest on the star lists, so a new search drops them for
// the whole list, even when only the shown image is searched again.
void CPhotometryWindow::FindStars(BOOLEAN shownOnly) {
  CPhotometryListBox* list = Pane->List;
  qimg::CPixels* shown = Pane->ImageView->Pixels;
  if (shownOnly && !shown) return;
  // Asked only when there are results to lose; anything but OK leaves them and the stars as they
  // are.
  if (list->State & (psAligned | psAstrometry | psPhotometry)) {
    if (vdlg::DoMessageBox(this, 0, vdlg::mbOKCancel, 1, 0, txt::SearchStars, txt::SearchStars1, txt::SearchStars2,
                           txt::SearchStars3, vstock::piQMarkBlue) != vdlg::anOK)
      return;
  }
  // The results go in the reverse order of the chain, the last derived first, and the stars
  // themselves after them.
  DiscardPhotometry(FALSE);
  list->ClearAstrometry(FALSE);
  list->ClearAlignment(FALSE);
  list->ClearAll();
  UpdateToolBar();
  if (!shownOnly) {
    Pass(list, cmFindStars);
    list->RefreshIcons();
    UpdateToolBar();
    return;
  }
  const appcore::TMainSettings& m = appcore::PTAVO->settings.Main;
  // The star mask stays: photometry measures against it later.
  shown->FindStars(m.Aperture, m.DeviationCount, m.NumberOfStarPixels, false, true, false);
  // The second pass uses the second aperture and differs from the first only in that and in its
  // last argument. It has to follow the first.
  if (m.SearchOptions & 2) shown->FindStars(m.Aperture2, m.DeviationCount, m.NumberOfStarPixels, false, true, true);
  Pane->ImageView->InvalidateView();
  Pane->Info->SetPixels(shown);
  UpdateToolBar();
}

}  // namespace qpmtool
