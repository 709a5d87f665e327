// The photometry image list: rows in mid-exposure order with use flags and
// processing icons, the shown image, the clearing steps, the aperture choice
// and the air mass.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/astro.h"
#include "shell/icons.h"
#include "shell/tavo.h"
#include "internal.h"
#include "catalog/catalog.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"
#include "runlib/os.h"

namespace qpmtool {

// Keeps the photometry images sorted by mid-exposure time, with list box rows numbered from 1 in
// the same order as Elements. Commands and notifications enter through ReceiveEvent, which runs
// star finding, alignment, astrometry or an aperture change and then refreshes what depends on it.
// State records the finished steps, and the clearing methods undo a step in the images and in
// State together. Changes to use flags or apertures end in UpdateLightCurve, which also renews
// each row's PointFlag; SelectImage and CurrentPointIndex count those flags to go between points
// and rows.
double MidExposureJD(const qimg::CPixels* image) {
  return (os::SystemTimeToJD(image->ExposureBegin) + os::SystemTimeToJD(image->ExposureEnd)) / 2;
}

CPhotometryListElem::CPhotometryListElem(qimg::CPixels* pixels)
    : qimgset::CPixelsListElem(pixels), MidTime(pixels ? MidExposureJD(pixels) : 0), Use(1), PointFlag(0) {}

// Picks one of eight icons by adding up the processing steps, so the tables' order must match the
// sums below. A solved image with flux but no alignment gives 4 + 0 + 1 = 5, the matched-flux
// icon.
vgr::TIcon* CPhotometryListElem::GetIcon() {
  const qimg::CPixels* p = Pixels;
  if (!p) return Use ? appcore::iconPhotometryInclude : appcore::iconPhotometryExclude;
  const bool solved = p->CatalogMatched, aligned = p->Aligned, flux = p->PhotometryMeasured;
  // Rows of the table: [use][solved][aligned][flux], stars as the last resort.
  vgr::TIcon* const include[8] = {
      appcore::iconPhotometryInclude,        appcore::iconPhotometryIncludeStars,
      appcore::iconPhotometryIncludeAligned, appcore::iconPhotometryIncludeAlignedFlux,
      appcore::iconPhotometryIncludeMatched, appcore::iconPhotometryIncludeMatchedFlux,
      appcore::iconPhotometryIncludeAlignedMatched, appcore::iconPhotometryIncludeAlignedMatchedFlux};
  vgr::TIcon* const exclude[8] = {
      appcore::iconPhotometryExclude,        appcore::iconPhotometryExcludeStars,
      appcore::iconPhotometryExcludeAligned, appcore::iconPhotometryExcludeAlignedFlux,
      appcore::iconPhotometryExcludeMatched, appcore::iconPhotometryExcludeMatchedFlux,
      appcore::iconPhotometryExcludeAlignedMatched, appcore::iconPhotometryExcludeAlignedMatchedFlux};
  vgr::TIcon* const* set = Use ? include : exclude;
  if (solved) return set[4 + (aligned ? 2 : 0) + (flux ? 1 : 0)];
  if (aligned) return set[2 + (flux ? 1 : 0)];
  // Slot 1 means stars here, not flux, so an image neither solved nor aligned shows no flux icon
  // even if its flux is measured.
  return p->Stars.count > 0 ? set[1] : set[0];
}

CPhotometryListBox::CPhotometryListBox()
    : Pane(nullptr), VarAperture(nullptr), CmpAperture(nullptr), ChkAperture(nullptr), ComparisonSlot(nullptr),
      ComparisonCount(0), RMSStars(nullptr), State(0), RefreshLightCurve(1) {
  Options = qimgset::aoFluxCheck | qimgset::aoRotation | qimgset::aoKeepMask;
}

// The casts from list elements to CPhotometryListElem in this class depend on elements being
// created with this type.
qimgset::CPixelsListElem* CPhotometryListBox::NewPPixelsListElem(qimg::CPixels* image) {
  return new CPhotometryListElem(image);
}

qimg::CImageView* CPhotometryListBox::View() const { return Pane ? Pane->ImageView : nullptr; }

qimg::CPixels* CPhotometryListBox::ShownImage() const {
  qimg::CImageView* v = View();
  return v ? v->Pixels : nullptr;
}

// Returns the row counted from 1, so 0 is free to mean that the element is not in the list.
uint32_t CPhotometryListBox::RowOf(const CPhotometryListElem* e) const {
  uint32_t row = 1;
  for (const vlist::CBListElem* x = Elements.first; x; x = x->next, ++row)
    if (x == e) return row;
  return 0;
}

// Inserts the image at its place in time and returns TRUE. An image already in the list is handed
// to FreePixels and not added twice, and null is refused.
BOOLEAN CPhotometryListBox::AddPixels(qimg::CPixels* image) {
  if (!image) return FALSE;
  for (auto* x = static_cast<CPhotometryListElem*>(Elements.first); x;
       x = static_cast<CPhotometryListElem*>(x->next))
    if (x->Pixels == image) {
      appcore::PTAVO->FreePixels(&image, this, TRUE);
      return FALSE;
    }
  auto* e = static_cast<CPhotometryListElem*>(NewPPixelsListElem(image));
  uint32_t row;
  auto* last = static_cast<CPhotometryListElem*>(Elements.last);
  // Images usually arriving in time order take this short path. The negated test also appends on
  // equal times, so images with the same time stay in the order they were added.
  if (!last || !(last->MidTime > e->MidTime)) {
    Elements.Append(e);
    row = Elements.count;
  } else {
    // Back from the end to the first element not later than the new one.
    CPhotometryListElem* before = last;
    while (before && before->MidTime > e->MidTime) before = static_cast<CPhotometryListElem*>(before->prev);
    if (!before) {
      Elements.InsertFirst(e);
      row = 1;
    } else {
      // InsertBefore works from the list's active element, so that is set first. With times 1, 2,
      // 2, 3 and a new 2, the search stops at the third element, the new one goes before the
      // fourth and gets row 4.
      Elements.active = before->next;
      Elements.InsertBefore(e);
      row = RowOf(e);
    }
  }
  char name[260];
  e->GetName(259, name);
  // The row must equal the element's position in Elements, because selection and icon updates go
  // from one to the other by number.
  InsertElem(row, uint32_t(std::strlen(name)), name, e->GetIcon(), e);
  return TRUE;
}

void CPhotometryListBox::RemovePixels(BOOLEAN all, BOOLEAN quiet) {
  qimgset::CPixelsListBox::RemovePixels(all, quiet);
  // The view may still point at an image that has just been removed. FindShownElem only compares
  // pointers, and a null argument makes ShowImage skip the block that reads the old image, so
  // neither of them looks into it.
  if (ShownImage() && !FindShownElem()) ShowImage(nullptr);
  if (Elements.count == 0) {
    State = 0;
    UpdateLightCurve();
    ClearLightCurve();
  }
}

// Flags and points are cleared together; a flag left behind would make CurrentPointIndex return an
// index into an empty curve.
void CPhotometryListBox::ClearLightCurve() {
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next))
    e->PointFlag = 0;
  if (CLightCurvePane* lc = Pane ? Pane->LightCurve : nullptr) {
    lc->Clear();
    lc->NetIndex = kNoIndex;
    lc->InvalidateView();
  }
}

CPhotometryListElem* CPhotometryListBox::FindShownElem() const {
  qimg::CPixels* shown = ShownImage();
  if (!shown) return nullptr;
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next))
    if (e->Pixels == shown) return e;
  return nullptr;
}

// Puts the image into the view, or empties the view on null. Replacing another image passes on its
// zoom and, depending on the settings, the stretch; the first image shown, or the same one again,
// keeps its own.
void CPhotometryListBox::ShowImage(qimg::CPixels* image) {
  qimg::CImageView* v = View();
  if (!v) return;
  appcore::CTAVO* app = appcore::PTAVO;
  v->DeleteBitmap();
  if (image && v->Pixels && image != v->Pixels) {
    qimg::CPixels* old = v->Pixels;
    image->Zoom = old->Zoom;
    // Automatic limits win over forwarded ones when both settings are on.
    if (app && app->settings.Photometry.AutomaticStretchLimits) {
      image->CalculateStretch(qimg::TAutoHistogram(app->settings.Histogram.AutoHistogramType));
      image->CalculateLookupTable();
    } else if (app && app->settings.Photometry.ForwardStretchLimits &&
               (image->Low != old->Low || image->High != old->High || image->Curve != old->Curve)) {
      image->Curve = old->Curve;
      image->CalculateHistogram();
      // The limits are copied after CalculateHistogram, so the old image's values stand whatever
      // that call leaves in them. The lookup table comes last because it has to reflect the final
      // limits and curve.
      image->Low = old->Low;
      image->High = old->High;
      image->CalculateLookupTable();
    }
  }
  // Only now is the pointer exchanged, since the block above still reads the old image through the
  // view.
  v->Pixels = image;
  view::CScroller* sc = Pane->Scroller;
  int32_t w = 0, d = 0, zw = 0, zd = 0;
  if (image && image->GetWD(FALSE, image->Zoom, &w, &d, &zw, &zd) && zw > 0 && zd > 0) {
    v->NewRect(Rect(0, 0, zw, zd));
    // The scroll position is read before the content size changes and put back afterwards, so
    // stepping through images keeps the same part of the field in sight.
    const int32_t x = sc->posX, y = sc->posY;
    sc->SetContentSize(zw, zd);
    sc->ScrollTo(x, y);
    v->CreateBitmap(0);
  } else {
    v->NewRect(Rect(0, 0, 100, 100));
    sc->SetContentSize(100, 100);
  }
  sc->InvalidateView();
  if (app) app->SetActiveImageView(image ? v : nullptr);
  // Pane and window are told last, when ShownImage already returns the new image.
  Pane->Send(vcore::evRequest, cmShownChanged, this);
  if (vwin::CWindow* w2 = Pane->GetWindow()) w2->Send(vcore::evRequest, cmShownImageChanged, this);
}

// Moves the selection to a single row. The old row is deselected first, and a current of 0 means
// there is none.
void CPhotometryListBox::MakeCurrent(uint32_t row) {
  if (current) SetSelectionStatus(current, FALSE);
  current = row;
  SetSelectionStatus(row, TRUE);
  ListUpdated();
  InvalidateView();
}

// Shows the n-th image, counted from 1, or the n-th one with a point when pointsOnly is set. With
// flags 1, 0, 1, 1 and n = 3 it lands on row 4. A number out of range changes nothing.
void CPhotometryListBox::SelectImage(int32_t n, BOOLEAN pointsOnly) {
  if (n < 1) return;
  int32_t k = 0;
  uint32_t row = 1;
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next), ++row) {
    // Skipping a row raises row but not k, so row stays the true list position.
    if (pointsOnly && !e->PointFlag) continue;
    if (++k == n) {
      MakeCurrent(row);
      ShowImage(e->Pixels);
      return;
    }
  }
}

// Steps to the neighbouring image and wraps around at either end. Unless all is set, images not in
// use are passed over.
void CPhotometryListBox::SelectNextImage(BOOLEAN forward, BOOLEAN all) {
  if (!Elements.count) return;
  CPhotometryListElem* shown = FindShownElem();
  CPhotometryListElem* e = nullptr;
  auto step = [&](CPhotometryListElem* x) {
    vlist::CBListElem* n = forward ? x->next : x->prev;
    if (!n) n = forward ? Elements.first : Elements.last;
    return static_cast<CPhotometryListElem*>(n);
  };
  if (!shown) {
    // The counter limits the search to one round; without it a list with no used image would loop
    // forever. The test after the loop then catches that case.
    e = static_cast<CPhotometryListElem*>(forward ? Elements.first : Elements.last);
    // Unused images are passed over here too.
    for (uint32_t i = 0; !all && e && !e->Use && i < Elements.count; ++i) e = step(e);
    if (!all && !e->Use) return;
  } else {
    e = step(shown);
    while (e != shown && !all && !e->Use) e = step(e);
    // Back at the start: there is no other image to go to, so the view is left as it is.
    if (e == shown) return;
  }
  MakeCurrent(RowOf(e));
  ShowImage(e->Pixels);
}

// Flips the use flag of the current row, then brings the icon and the light curve into line with
// it.
void CPhotometryListBox::ToggleUse() {
  if (!current) return;
  CPhotometryListElem* e = Elem(current);
  if (!e) return;
  e->Use = !e->Use;
  GetElem(current)->icon = e->GetIcon();
  ListUpdated();
  InvalidateView();
  UpdateLightCurve();
  if (e->Use && Pane) Pane->Send(vcore::evRequest, cmShownChanged, this);
}

// Sets the flag for the selected rows or for all of them. Rows that already have the value are
// skipped, and the light curve is rebuilt once after the loop instead of once per row.
void CPhotometryListBox::SetUse(BOOLEAN all, BOOLEAN value) {
  BOOLEAN changed = FALSE;
  for (uint32_t row = 1; row <= GetCount(); ++row) {
    if (!all && !GetSelectionStatus(row)) continue;
    CPhotometryListElem* e = Elem(row);
    if (!e || e->Use == uint8_t(value ? 1 : 0)) continue;
    e->Use = value ? 1 : 0;
    GetElem(row)->icon = e->GetIcon();
    changed = TRUE;
  }
  if (!changed) return;
  ListUpdated();
  InvalidateView();
  UpdateLightCurve();
}

// Gives the current row's place among the points, counted from 0, or -1 if it has no point. With
// flags 1, 0, 1, 1 and row 4 current the result is 2; SelectImage would need 3 for the same row.
int32_t CPhotometryListBox::CurrentPointIndex() const {
  CPhotometryListElem* cur = current ? Elem(current) : nullptr;
  if (!cur || !cur->PointFlag) return -1;
  int32_t n = 0;
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e && e != cur;
       e = static_cast<CPhotometryListElem*>(e->next))
    if (e->PointFlag) ++n;
  return n;
}

void CPhotometryListBox::RefreshIcons() {
  for (uint32_t row = 1; row <= GetCount(); ++row)
    if (CPhotometryListElem* e = Elem(row)) GetElem(row)->icon = e->GetIcon();
  ListUpdated();
  InvalidateView();
}

// Drops the alignment data from each image. As in the other clearing steps, refresh can be FALSE
// so that a caller running several of them redraws only once.
void CPhotometryListBox::ClearAlignment(BOOLEAN refresh) {
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    p->ShiftTransform.Clear();
    p->ShiftInverse.Clear();
    p->Aligned = false;
    p->MatchedCount = 0;
    p->ClearShiftedData();
  }
  State &= ~uint32_t(psAligned);
  if (refresh) RefreshIcons();
}

void CPhotometryListBox::ClearAstrometry(BOOLEAN refresh) {
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    p->ClearMatchedStars();
    if (p->CatalogData) {
      qcat::CCatalogData* c = p->CatalogData;
      // The pointer is cleared before the delete, so the image never refers to a catalogue being
      // destroyed.
      p->CatalogData = nullptr;
      delete c;
    }
    p->CatalogMatched = false;
  }
  State &= ~uint32_t(psAstrometry);
  if (refresh) RefreshIcons();
}

void CPhotometryListBox::ClearPhotometry(BOOLEAN refresh) {
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    // Deleting null does nothing, so unmeasured images need no test here.
    delete p->Photometry;
    p->Photometry = nullptr;
    p->PhotometryMeasured = false;
  }
  State &= ~uint32_t(psPhotometry);
  // The points were made from the records just deleted, so the curve goes with them.
  ClearLightCurve();
  if (appcore::CTAVO* app = appcore::PTAVO) {
    delete[] app->starLabels;
    app->starLabels = nullptr;
    // The size is reset along with the array so that the two never disagree.
    app->starLabelsSize = 0;
  }
  if (refresh) RefreshIcons();
}

void CPhotometryListBox::ClearAll() {
  ClearAstrometry(FALSE);
  ClearPhotometry(FALSE);
  ClearAlignment(FALSE);
  // Stars are emptied after the photometry records, which hold pointers to star elements.
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next))
    e->Pixels->EmptyStars(true);
  // Assigned as a whole because the three steps above clear only their own bits, and the stars are
  // now gone too.
  State = 0;
  RefreshIcons();
}

// Only the choice of aperture changes in the records; the fluxes are not measured again. A light
// curve built earlier keeps the old choice until UpdateLightCurve runs.
void CPhotometryListBox::SetApertureIndexes(int32_t var, int32_t cmp, int32_t chk) {
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next))
    if (qimg::CPhotometryData* ph = e->Pixels->Photometry) {
      ph->VarAperture = var;
      ph->CmpAperture = cmp;
      ph->ChkAperture = chk;
    }
}

namespace {

// Combo position 1 is the automatic aperture (index 10), k + 2 aperture k.
int32_t PositionToIndex(uint32_t p) { return p == 1 ? 10 : int32_t(p) - 2; }
// An index outside 0 to 9 becomes the automatic position. Index 3 goes to position 5 and back to
// 3, while -1 goes to position 1 and comes back as 10.
uint32_t IndexToPosition(int32_t i) { return i >= 10 || i < 0 ? 1 : uint32_t(i) + 2; }

}  // namespace

// The items must be added in the order the two position functions expect: Auto first, then
// apertures 0 to 9.
void CPhotometryListBox::FillApertureCombos() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  const appcore::TPhotometrySettings& s = app->settings.Photometry;
  const int32_t index[3] = {s.VarApertureIndex, s.CmpApertureIndex, s.ChkApertureIndex};
  CApertureComboBox* boxes[3] = {VarAperture, CmpAperture, ChkAperture};
  for (int k = 0; k < 3; ++k) {
    CApertureComboBox* b = boxes[k];
    // A box that does not exist is skipped, so the tool bar may carry fewer than three.
    if (!b) continue;
    b->Clear();
    b->AddItem(4, "Auto", nullptr);
    for (int i = 0; i < 10; ++i) {
      char t[32];
      std::snprintf(t, sizeof t, "%d: %.1fpx", i, s.ApertureRadius[i]);
      b->AddItem(uint32_t(std::strlen(t)), t, nullptr);
    }
    b->SetSelIndex(IndexToPosition(index[k]));
    b->InvalidateView();
  }
}

// Stores the aperture choice in the settings, copies it to the images and refreshes the curve and
// the variability pane. A box with position 0 is ignored, as PositionToIndex would make -2 of it.
void CPhotometryListBox::ApertureChoice(vcore::TEvent* e) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  if (e->code == cmOneAperture) {
    // Switching to one aperture gives comparison and check stars the variable's choice at once;
    // switching it off leaves the three as they are.
    if (s.OneAperture) s.CmpApertureIndex = s.ChkApertureIndex = s.VarApertureIndex;
  } else if (e->data == VarAperture && VarAperture->GetSelIndex()) {
    s.VarApertureIndex = PositionToIndex(VarAperture->GetSelIndex());
    if (s.OneAperture) s.CmpApertureIndex = s.ChkApertureIndex = s.VarApertureIndex;
  } else if (e->data == CmpAperture && CmpAperture && CmpAperture->GetSelIndex()) {
    s.CmpApertureIndex = PositionToIndex(CmpAperture->GetSelIndex());
  } else if (e->data == ChkAperture && ChkAperture && ChkAperture->GetSelIndex()) {
    s.ChkApertureIndex = PositionToIndex(ChkAperture->GetSelIndex());
  }
  // The records must have the new indexes before UpdateLightCurve below reads the fluxes through
  // them.
  SetApertureIndexes(s.VarApertureIndex, s.CmpApertureIndex, s.ChkApertureIndex);
  qimg::CPixels* shown = ShownImage();
  if (shown && shown->Photometry) {
    qimg::CImageView* v = View();
    const qimg::CPhotometryData* ph = shown->Photometry;
    if (shown->SelectedStar) v->InvalidateStar(shown->SelectedStar);
    if (ph->Variable) v->InvalidateStar(ph->Variable);
    for (qcat::CStarTreeElem* c : ph->Comparison)
      if (c) v->InvalidateStar(c);
    if (ph->Check) v->InvalidateStar(ph->Check);
  }
  UpdateLightCurve();
  UpdateVariabilityPane();
}

// Fills in missing air masses. Altitude 91, longitude 361, latitude 91, RA -1 and Dec 91 are
// treated as unknown; an air mass of 1 or more is kept.
void CPhotometryListBox::CalculateAirMass() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  const double siteLon = app->settings.Telescope.Longitude, siteLat = app->settings.Telescope.Latitude;
  constexpr double kDeg = M_PI / 180;
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    if (p->Airmass >= 1.0) continue;
    if (p->Altitude == 91.0 && p->RA != -1.0 && p->Dec != 91.0) {
      double lon = siteLon, lat = siteLat;
      // The image's own site is used only if both coordinates are known, so its longitude is never
      // paired with the latitude from the settings.
      if (p->Longitude != 361.0 && p->Latitude != 91.0) {
        lon = p->Longitude;
        lat = p->Latitude;
      }
      if (lon != 361.0 && lat != 91.0) {
        double ha, alt, az;
        appcore::RADecToAltAz(p->RA, p->Dec, lon * kDeg, std::sin(lat * kDeg), std::cos(lat * kDeg), e->MidTime,
                              &ha, &alt, &az);
        p->Altitude = alt;
        p->Azimuth = az;
      }
    }
    // This also serves images that came with an altitude but no air mass. Below the horizon the
    // air mass is left unchanged.
    if (p->Altitude != 91.0 && p->Altitude >= 0.0) p->Airmass = appcore::AltToAirMass(p->Altitude);
  }
}

// Starts the plate solving job after checking that the first image has a centre and a scale, since
// the others may take theirs from it. If either is missing, a message is shown and
// AlignmentCancelled is set.
void CPhotometryListBox::Astrometry(uint32_t command) {
  if (!Elements.count) return;
  qimg::CPixels* first = Elements.first ? static_cast<CPhotometryListElem*>(Elements.first)->Pixels : nullptr;
  appcore::CTAVO* app = appcore::PTAVO;
  if (first->RA == -1.0 || first->Dec == 91.0) {
    app->Message(appcore::mtError, txt::High(txt::CannotSolve), txt::CannotSolve, txt::High(txt::NoCentre),
                 txt::NoCentre, 0, nullptr);
    AlignmentCancelled = 1;
    return;
  }
  if (!(first->SecPixX > 0) || !(first->SecPixY > 0)) {
    double sx, sy, px, py, f, ra, dec;
    uint32_t bx, by;
    // The local results are not used; what counts is whether the first image's own scale is
    // positive after the call, which is tested again.
    qimg::GetPlateParameters(first, &sx, &sy, &px, &py, &bx, &by, &f, &ra, &dec);
    if (!(first->SecPixX > 0) || !(first->SecPixY > 0)) {
      app->Message(appcore::mtError, txt::High(txt::CannotSolve), txt::CannotSolve, txt::High(txt::NoScale),
                   txt::NoScale, 0, nullptr);
      AlignmentCancelled = 1;
      return;
    }
  }
  if (command != cmAstrometryFirst) {
    const BOOLEAN forward = app->settings.Photometry.ForwardPlateParameters;
    for (auto* e = static_cast<CPhotometryListElem*>(Elements.first->next); e;
         e = static_cast<CPhotometryListElem*>(e->next)) {
      qimg::CPixels* p = e->Pixels;
      // Forwarding overwrites centre and scale in the images after the first. Otherwise an image
      // gets only the scale, and only if it lacks one, while its centre stays its own.
      if (forward) {
        p->RA = first->RA;
        p->Dec = first->Dec;
        p->SecPixX = first->SecPixX;
        p->SecPixY = first->SecPixY;
      } else if (!(p->SecPixX > 0) || !(p->SecPixY > 0)) {
        p->SecPixX = first->SecPixX;
        p->SecPixY = first->SecPixY;
      }
    }
  }
  auto* job = new CBackgroundAstrometry;
  job->Owner = this;
  job->CloseByItself = command == cmAstrometryAndClose;
  job->Init(command == cmAstrometryFirst);
  const uint32_t result = RunJob(job, this);
  State |= psStars | psAstrometry;
  SelectImage(1, FALSE);
  RefreshIcons();
  AlignmentCancelled = result == view::cmCancel;
}

// Handles keys first, then star notifications, then commands; what is not consumed goes on to the
// base list box.
void CPhotometryListBox::ReceiveEvent(vcore::TEvent* e) {
  const uint32_t type = e->type, code = e->code;
  // The pane's image steps take the place of the list box's own arrows.
  if ((type & vcore::evKeyMask) && !e->stopped && Pane && Pane->StepKey(code)) {
    StopEvent(e);
    return;
  }
  if (type == vcore::evNotification && !e->stopped) {
    // The ten comparison stars use consecutive codes, from snComparisonSet to snComparisonSet + 9.
    // The base class still receives the notification afterwards.
    if (code == qimg::snVariableSet || (code >= qimg::snComparisonSet && code < qimg::snComparisonSet + 10) ||
        code == qimg::snCheckSet)
      AssignSelectedStar(code, static_cast<qcat::CStarTreeElem*>(e->data));
    else if (code == qimg::snVariableCleared ||
             (code >= qimg::snComparisonCleared && code < qimg::snComparisonCleared + 10) ||
             code == qimg::snCheckCleared)
      ClearSelectedStar(code);
    qimgset::CPixelsListBox::ReceiveEvent(e);
    return;
  }
  if ((type & vcore::evCommandMask) && !e->stopped) {
    switch (code) {
      case qimgset::cmAlign:
      case qimgset::cmAlignAndClose:
        StopEvent(e);
        if (!Elements.count) return;
        {
          // The alignment's reference is the shown image, else the first.
          CPhotometryListElem* shown = FindShownElem();
          Elements.active = shown ? shown : Elements.first;
          // The original event is already stopped, so the base class gets a copy with the mark
          // removed. Sending e itself would present it as handled.
          vcore::TEvent again = *e;
          again.stopped = 0;
          qimgset::CPixelsListBox::ReceiveEvent(&again);
        }
        State |= psStars | psAligned;
        SelectImage(1, FALSE);
        RefreshIcons();
        return;
      case cmFindStars:
        StopEvent(e);
        if (!Elements.count) return;
        ClearAll();
        // Star finding runs through the base class's alignment command with this option on. It is
        // taken off again below, or the next real alignment would still carry it.
        Options |= qimgset::aoStarsOnly;
        {
          vcore::TEvent again = *e;
          again.code = qimgset::cmAlign;
          again.stopped = 0;
          qimgset::CPixelsListBox::ReceiveEvent(&again);
        }
        Options &= ~uint32_t(qimgset::aoStarsOnly);
        State |= psStars;
        SelectImage(1, FALSE);
        RefreshIcons();
        return;
      case cmAstrometry:
      case cmAstrometryAndClose:
      case cmAstrometryFirst:
        StopEvent(e);
        Astrometry(code);
        return;
      case cmOneAperture:
        // ApertureChoice reads the event's code and data, so it runs before the event is stopped.
        ApertureChoice(e);
        StopEvent(e);
        // The window rebuilds the tool bar with one box or three.
        if (Pane && Pane->GetWindow()) Pane->GetWindow()->MakeEvent(vcore::evCommand, cmRebuildToolBar, this);
        return;
      default:
        break;
    }
    // Commands from the tool bar controls are told apart by e->data. This block stops them even
    // when no control matches, so the base list box does not get them.
    if (code >= 69 && code <= 74 && e->data && e->data != this) {
      if (e->data == VarAperture || e->data == CmpAperture || e->data == ChkAperture) {
        if (code == 69 || code == 70 || code == 74) ApertureChoice(e);
        StopEvent(e);
        return;
      }
      if (e->data == RMSStars) {
        if (code == 69 || code == 70 || code == 71 || code == 72) {
          if (appcore::CTAVO* app = appcore::PTAVO)
            app->settings.Photometry.RMSPaneNumStars = uint32_t(RMSStars->GetValue());
          UpdateVariabilityPane();
        }
        StopEvent(e);
        return;
      }
      if (e->data == ComparisonSlot && (code == 71 || code == 72 || code == 70)) {
        qimg::CImageView* v = View();
        if (v && (v->Mode & rmComparisonMask)) {
          // Each comparison slot has its own bit from 20 up, and all are cleared before one is
          // set: slot value 3 gives bit 23. Outside comparison mode the view is left alone.
          v->Mode &= ~rmComparisonMask;
          v->Mode |= 1u << (20 + uint32_t(ComparisonSlot->GetValue()));
        }
        StopEvent(e);
        return;
      }
      StopEvent(e);
      return;
    }
    if (e->data == this && code == 73) {
      StopEvent(e);
      // With pointsOnly FALSE all rows count, so the row number can be passed directly as n.
      if (const uint32_t row = GetSelected()) SelectImage(int32_t(row), FALSE);
      return;
    }
    if (e->data == this && code == 74) {
      StopEvent(e);
      ToggleUse();
      return;
    }
  }
  qimgset::CPixelsListBox::ReceiveEvent(e);
}

}  // namespace qpmtool
