// The manual-match dialog and hand solving.
#include "astrometry/manualmatch.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "astrometry/astrometry.h"
#include "catalog/catalog.h"
#include "catalog/geometry.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "views/vlayout.h"

namespace qamtool {

namespace {

constexpr double kPi = 3.14159265358979323846;
// SetPicking swaps these two masks in the view's mode. Hover and select bits travel together, so
// the star that lights up under the mouse is of the same kind as the one a click would pick.
constexpr uint32_t kPickImage = qimg::vmHoverStar | qimg::vmSelectStar;
constexpr uint32_t kPickCatalog = qimg::vmHoverCatalog | qimg::vmSelectCatalog;

constexpr auto& R = vlayout::Rect;

// Null until the application object exists. Callers test the result before using it, so keep that
// check in new code.
appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }

// Typing a value and stepping it up or down count as the same kind of change. Stopped events are
// refused, so a change already dealt with elsewhere isn't applied again.
BOOLEAN ValueEvent(const vcore::TEvent* e) {
  return !e->stopped && (e->type & vcore::evCommandMask) &&
         (e->code == vcont::ceValueChanged || e->code == vcont::ceCountUp || e->code == vcont::ceCountDown);
}

// The pairs of the image's primary match, with the lock held by the caller.
vlist::CList* Pairs(qimg::CPixels* p) { return p && p->CatalogData ? &p->CatalogData->PrimaryPairs : nullptr; }

// Takes the element out of the list and frees it as lists free theirs.
void Dispose(vlist::CList* list, vlist::CListElem* e) {
  // Remove takes no argument: it acts on the element Find has just made current. The membership
  // test therefore can't be dropped or moved after it.
  if (!list->Find(e)) return;
  list->Remove();
  // A temporary list with this single element lets DisposeList free it without touching its former
  // neighbours.
  vlist::CList one;
  one.Append(e);
  one.DisposeList();
}

// Clears the stars' match marks first, then empties the catalogue data. The pointer itself isn't
// reset here, so the object stays attached to the image. Without catalogue data nothing happens.
void DropMatch(qimg::CPixels* p) {
  if (!p->CatalogData) return;
  p->ClearMatchedStars();
  p->CatalogData->Done();
}

}  // namespace

// Pane

namespace {
// Whole units, minutes and seconds from x 118, each with its unit.
void AngleRow(CDialogBuilder* b, TAngleBoxes* boxes, BOOLEAN declination, int32_t y, double value) {
  boxes->whole = declination ? b->Integer(118, y, 44, 0, 1, -89, 89) : b->Integer(118, y, 44, 0, 1, 0, 23);
  b->Label(164, y, 10, declination ? "\xC2\xB0" : "h");
  boxes->minutes = b->Integer(176, y, 44, 0, 1, 0, 59);
  b->Label(221, y, 12, declination ? "'" : "m");
  boxes->seconds = b->Real(234, y, 60, 0, 1, 0, 59.99, 2);
  b->Label(296, y, 10, declination ? "\"" : "s");
  boxes->Show(value);
}
}  // namespace

// Binning starts at 1, the lowest value its boxes accept. The zeros remain only when Init finds no
// active image to take parameters from.
CPlateParamsPane::CPlateParamsPane()
    : ra(0), dec(0), scaleX(0), scaleY(0), pixelX(0), pixelY(0), binX(1), binY(1), focal(0) {}

void CPlateParamsPane::Init(const vcom::CRect& r) {
  view::CDBNodeView::Init(r);
  qimg::CPixels* p = CAstrometryWindow::ActiveImage();
  if (p) qimg::GetPlateParameters(p, &scaleX, &scaleY, &pixelX, &pixelY, &binX, &binY, &focal, &ra, &dec);
  appcore::CWorkspace* s = Settings();
  // Each box holds the widest value of its range, followed by its unit. In
  // two rows these would need about 1450 pixels, more than a 1366-pixel
  // screen: focal length and limit magnitude take a third row, under the
  // scale and size columns they go with.
  CDialogBuilder b(this, &owned);
  b.Label(2, 2, 116, "Image center R.A.:");
  // Angles are kept in radians and shown in hours, twelve to pi: pi / 2 gives 6 h. Declination
  // below uses 180 to pi instead.
  AngleRow(&b, &raBoxes, FALSE, 2, ra * 12 / kPi);
  b.Label(2, 26, 116, "Image center Dec.:");
  AngleRow(&b, &decBoxes, TRUE, 26, dec * 180 / kPi);
  b.Label(309, 2, 82, "X pixel scale:");
  scaleXBox = b.Real(392, 2, 92, scaleX, 1, 0, 100, 5);
  b.Label(485, 2, 40, "arcsec");
  b.Label(309, 26, 82, "Y pixel scale:");
  scaleYBox = b.Real(392, 26, 92, scaleY, 1, 0, 100, 5);
  b.Label(485, 26, 40, "arcsec");
  b.Label(309, 50, 82, "Focal length:");
  focalBox = b.Real(392, 50, 92, focal, 1, 0, 10000, 2);
  b.Label(485, 50, 24, "mm");
  b.Label(528, 2, 74, "X pixel size:");
  pixelXBox = b.Real(603, 2, 60, pixelX, 1, 0, 50, 2);
  b.Label(664, 2, 20, "um");
  b.Label(528, 26, 74, "Y pixel size:");
  pixelYBox = b.Real(603, 26, 60, pixelY, 1, 0, 50, 2);
  b.Label(664, 26, 20, "um");
  b.Label(528, 50, 74, "Limit Mag.:");
  // Without settings the box starts at 30, the top of its range.
  limitBox = b.Real(603, 50, 60, s ? s->Astrometry.LimitMagnitude : 30, 0.5, -10, 30, 1);
  b.Label(664, 50, 26, "Mag");
  b.Label(693, 2, 62, "X binning:");
  binXBox = b.Cardinal(756, 2, 46, binX, 1, 1, 16);
  b.Label(693, 26, 62, "Y binning:");
  binYBox = b.Cardinal(756, 26, 46, binY, 1, 1, 16);
  mirrored = b.Check(806, 4, 106, "Field mirrored", FALSE);
  b.Label(806, 26, 81, "Field rotated:");
  rotation = b.Real(888, 26, 60, 0, 1, 0, 360, 1);
  b.Label(949, 26, 10, "\xC2\xB0");
  b.Button(963, 2, 120, cmRefreshCatalog, "Refresh Catalog");
  autoToggle = b.Check(963, 28, 138, "Toggle Star/Catalog", s ? s->Astrometry.ManualMatchAutoToggle : TRUE);
  markStar = new vcont::CRadioButton;
  markStar->Init(R(1104, 4, 100, 20), 9, "Mark Star", -1, 1, TRUE);
  b.Add(markStar);
  markCatalog = new vcont::CRadioButton;
  markCatalog->Init(R(1104, 28, 100, 20), 12, "Mark Catalog", -1, 1, FALSE);
  b.Add(markCatalog);
  b.Button(1206, 2, 51, view::cmOK, "OK", vcont::bsDefault);
  b.Button(1206, 26, 51, view::cmCancel, "Cancel");
}

void CPlateParamsPane::Done() {
  owned.Release();
  view::CDBNodeView::Done();
}

// Reads the boxes, not the ra field, so edits count at once: 10 h 30 m gives 10.5 * pi / 12, about
// 2.749 radians. The ra and dec fields keep what Init loaded.
double CPlateParamsPane::RA() const { return raBoxes.Value() * kPi / 12; }
double CPlateParamsPane::Dec() const { return decBoxes.Value() * kPi / 180; }

void CPlateParamsPane::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  const vgr::TGContext* g = gc;
  (void)g;
  dc->ShadedFrame(0, rect.height - 2, rect.width, 2, 1);
}

// Keeps scale, pixel size, binning and focal length consistent while the user edits any of them.
// The sender is recognised by comparing the event's data pointer with the boxes. The event isn't
// stopped here and goes on to the base class.
void CPlateParamsPane::ReceiveEvent(vcore::TEvent* e) {
  appcore::CWorkspace* s = Settings();
  if (ValueEvent(e)) {
    const void* d = e->data;
    if (d == scaleXBox || d == scaleYBox) {
      const bool x = d == scaleXBox;
      if (x) scaleX = scaleXBox->GetValue(); else scaleY = scaleYBox->GetValue();
      // A scale typed by hand is taken as measured, so the focal length is derived from it and
      // from that axis's pixel size and binning. In the branches below the focal length is the
      // given value and the scale follows.
      focal = x ? qimg::GetFocalLength(pixelX, scaleX, binX) : qimg::GetFocalLength(pixelY, scaleY, binY);
      focalBox->SetValue(focal);
    } else if (d == pixelXBox || d == binXBox) {
      pixelX = pixelXBox->GetValue();
      binX = uint32_t(binXBox->GetValue());
      scaleX = qimg::GetScale(pixelX, binX, focal);
      scaleXBox->SetValue(scaleX);
    } else if (d == pixelYBox || d == binYBox) {
      pixelY = pixelYBox->GetValue();
      binY = uint32_t(binYBox->GetValue());
      scaleY = qimg::GetScale(pixelY, binY, focal);
      scaleYBox->SetValue(scaleY);
    } else if (d == focalBox) {
      focal = focalBox->GetValue();
      // One focal length serves both axes, so both scales are recomputed, each with its own pixel
      // size and binning.
      scaleX = qimg::GetScale(pixelX, binX, focal);
      scaleY = qimg::GetScale(pixelY, binY, focal);
      scaleXBox->SetValue(scaleX);
      scaleYBox->SetValue(scaleY);
    } else if (d == limitBox && s) {
      s->Astrometry.LimitMagnitude = limitBox->GetValue();
    }
  }
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == vcont::ceCheckChanged && e->data == autoToggle &&
      s)
    s->Astrometry.ManualMatchAutoToggle = autoToggle->GetCheck() ? 1 : 0;
  view::CDBNodeView::ReceiveEvent(e);
}

// Dialog

CManualMatchDialog::CManualMatchDialog()
    : savedZoom(0), savedOptions(0), pane(nullptr), view(nullptr), mainView(nullptr), image(nullptr) {}

// Prepares the image, then the parameter pane, the window and the image view inside it. Without an
// image or settings it returns before creating pane or view, which is why later methods test those
// pointers.
void CManualMatchDialog::Init() {
  mainView = CAstrometryWindow::ActiveView();
  image = mainView ? mainView->Pixels : nullptr;
  appcore::CWorkspace* s = Settings();
  if (!image || !s) return;
  // The dialog's view shows the same image object as the main view, so zooming here changes the
  // main view's zoom too. Done puts back both values saved here.
  savedZoom = image->Zoom;
  savedOptions = mainView->PaintOptions;
  mainView->PaintOptions = 0;
  mainView->InvalidateView();
  const appcore::TMainSettings& m = s->Main;
  // Pairing needs detected stars. A list that already has some is kept, and only an empty one
  // starts a search, in two passes with separate apertures when the option bit is set.
  if (!image->Stars.count) {
    if (m.SearchOptions & 2) {
      image->FindStars(m.Aperture, m.DeviationCount, m.NumberOfStarPixels, false, true, false);
      image->FindStars(m.Aperture2, m.DeviationCount, m.NumberOfStarPixels, false, false, true);
    } else {
      image->FindStars(m.Aperture, m.DeviationCount, m.NumberOfStarPixels, false, false, false);
    }
  }
  const appcore::TAstrometrySettings& a = s->Astrometry;
  vcom::CRect r = R(a.ManualMatchX, a.ManualMatchY, a.ManualMatchW, a.ManualMatchD);
  // The pane's controls fill one fixed width, so a narrower saved window is widened. This comes
  // before EnsureOnScreen so that the final size is the one fitted to the screen.
  if (r.width < 1366) r.width = 1366;
  qtool::EnsureOnScreen(&r);
  pane = new CPlateParamsPane;
  pane->Init(R(0, 0, 1356, 76));  // three rows
  vwin::CWindow::Init(r, vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsMaximizeBox | vwin::wsOwned,
                      "Manual plate match with catalog", nullptr, pane);
  SetMinSize(1366, 200);
  view = new qimg::CImageView;
  view->Pixels = image;
  view->Mode = 193;
  view->PaintOptions = 73;
  // The bitmap has to exist before the scroller is set up, because its size gives the scroll
  // range. If none was made, the image's own size is used.
  view->CreateBitmap(0);
  const int32_t w = view->DIB ? view->DIB->biWidth : image->Width, h = view->DIB ? view->DIB->biHeight : image->Depth;
  InitScroller(w, h, 1, 1);
  if (scroller) scroller->trackMode = 1;
  view->NewRect(R(0, 0, w, h));
  Register(view);
  view->Scroller = scroller;
}

void CManualMatchDialog::AdjustRectToDPI() {
  AdjustRectToSystemDPI();
  LayoutFriends();
}

// Zero without an image or catalogue data, so Exec can compare it directly with its minimum.
uint32_t CManualMatchDialog::PairCount() const {
  vlist::CList* l = Pairs(image);
  return l ? l->count : 0;
}

// Builds a provisional transformation from the typed scale, rotation and mirroring, before any
// star is matched. The four image corners are paired with their expected places on the sky plane
// and given to the same fitting routine that takes star pairs. The angle is in radians.
void CManualMatchDialog::EstimatePlateTransform(qimg::CPixels* p, double scaleX, double scaleY, double angle,
                                                BOOLEAN mirror) {
  // Half an arcsecond in radians, because the offsets run from the centre to the edge. 1000 pixels
  // at 2 arcsec span 2000 arcsec, so hw is 1000 arcsec, about 0.00485.
  const double k = kPi / 1296000;
  const double hw = p->Width * scaleX * k, hh = p->Depth * scaleY * k;
  const double m = mirror ? -1 : 1;
  // Each row is pixel x, pixel y, then the sky offsets. Unmirrored, pixel x = 0 has the positive
  // horizontal offset and pixel y = 0 the negative vertical one; mirroring flips the horizontal
  // sign alone. For 1000 by 800 pixels at 2 arcsec the first corner is (+0.00485, -0.00388).
  const double corners[4][4] = {{0, 0, m * hw, -hh},
                                {double(p->Width - 1), 0, -m * hw, -hh},
                                {double(p->Width - 1), double(p->Depth - 1), -m * hw, hh},
                                {0, double(p->Depth - 1), m * hw, hh}};
  vlist::CList pairs;
  // Even entries are the image side of a pair, odd entries the sky side. The pairs only point into
  // this array, so they must be disposed of before it goes out of scope.
  qcat::CStarTreeElem stars[8];
  for (int i = 0; i < 4; ++i) {
    double xi = corners[i][2], eta = corners[i][3];
    if (angle != 0) {
      const double c = std::cos(angle), s = std::sin(angle);
      // Both new coordinates need the old xi and eta, hence the temporaries. A turn of 90 degrees
      // takes (hw, -hh) to (hh, hw).
      const double x2 = xi * c - eta * s, y2 = xi * s + eta * c;
      xi = x2;
      eta = y2;
    }
    stars[2 * i].X = corners[i][0];
    stars[2 * i].Y = corners[i][1];
    stars[2 * i + 1].X = xi;
    stars[2 * i + 1].Y = eta;
    auto* e = new qcat::CStarPairListElem;
    e->ImageStar = &stars[2 * i];
    e->CatalogStar = &stars[2 * i + 1];
    pairs.Append(e);
  }
  if (!p->Astrometry) p->Astrometry = new qcat::CAstrometryData;
  p->Astrometry->X0 = p->Width * 0.5;
  p->Astrometry->Y0 = p->Depth * 0.5;
  // A failed fit leaves the image with no transformation at all, even if it had one before, rather
  // than one that disagrees with the typed values.
  if (!qcat::CalculateTransformation(&pairs, p->Astrometry)) {
    delete p->Astrometry;
    p->Astrometry = nullptr;
  }
  pairs.DisposeList();
}

// Loads the catalogue around the typed centre and lays it over the image with an estimated
// transformation. Pairs made so far are lost, even when loading then fails.
void CManualMatchDialog::RefreshCatalog() {
  appcore::CWorkspace* s = Settings();
  if (!image || !s) return;
  if (image->CatalogData) {
    // The pairs point at stars of the old plate, so they go before a new plate takes its place.
    image->CatalogData->PrimaryPairs.DisposeList();
    image->CatalogData->SecondaryPairs.DisposeList();
    image->ClearMatchedStars();
  }
  auto* plate = new qcat::CCatalogPlate;
  plate->CenterRA = pane->RA();
  plate->CenterDec = pane->Dec();
  // Arcseconds to radians, widened by 1.41, close to the square root of two, because a rotated
  // field reaches further than an upright one. 1000 pixels at 2 arcsec become 2820 arcsec, about
  // 0.0137 radians.
  const double toRad = kPi / 180 / 3600 * 1.41;
  plate->Width = image->Width * pane->scaleXBox->GetValue() * toRad;
  plate->Height = image->Depth * pane->scaleYBox->GetValue() * toRad;
  // The width as a span of right ascension at the plate's declination.
  double ra = 0, dec = 0;
  // Meridians converge towards the poles, so the same width covers more right ascension there:
  // near declination 60 degrees, roughly twice as much as at the equator.
  qcat::XYToRADec(plate->Width, plate->Height, 0, plate->CenterDec, &ra, &dec);
  plate->Width = ra;
  char error[128] = {};
  if (!plate->LoadCatalog(s->Astrometry.CatalogType, 259, s->Astrometry.CatalogPath,
                          float(s->Astrometry.LimitMagnitude), 127, error)) {
    appcore::ShowMessage(appcore::mtError, 22, "Error loading catalog:", uint32_t(std::strlen(error)), error);
    plate->DeallocateData();
    delete plate;
    return;
  }
  // The new plate is attached only after a successful load, and the estimate follows so that the
  // repaint has both.
  image->InitCatalogData();
  image->CatalogData->Primary = plate;
  EstimatePlateTransform(image, pane->scaleXBox->GetValue(), pane->scaleYBox->GetValue(),
                         pane->rotation->GetValue() * kPi / 180, pane->mirrored->GetCheck());
  view->InvalidateView();
}

// Decides whether clicks pick image stars or catalogue stars and sets the two radio buttons to
// match. The SelectedStar of either side is left alone, since Pair needs the pick made before the
// switch.
void CManualMatchDialog::SetPicking(BOOLEAN catalogue) {
  if (!view) return;
  if (catalogue) {
    view->Mode = (view->Mode & ~kPickImage) | kPickCatalog;
    if (image->CatalogData && image->CatalogData->Primary) image->CatalogData->Primary->HoverStar = nullptr;
  } else {
    view->Mode = (view->Mode & ~kPickCatalog) | kPickImage;
    // The repaint request needs the star, so it precedes clearing the pointer.
    if (image->HighlightedStar) view->InvalidateStar(image->HighlightedStar);
    image->HighlightedStar = nullptr;
  }
  pane->markStar->SetCheck(!catalogue);
  pane->markCatalog->SetCheck(catalogue);
  view->InvalidateView();
}

// Runs after each pick. With only one side picked it just switches sides if auto-toggle is on;
// with both picked it makes or undoes a pair. A star belongs to at most one pair, on either side.
void CManualMatchDialog::Pair(BOOLEAN fromImage) {
  qcat::CCatalogPlate* plate = image->CatalogData ? image->CatalogData->Primary : nullptr;
  vlist::CList* pairs = Pairs(image);
  if (!pairs) return;
  qcat::CStarTreeElem* star = image->SelectedStar;
  qcat::CStarTreeElem* cat = plate ? plate->SelectedStar : nullptr;
  if (star && cat) {
    // The same two clicked again undo their pair.
    bool undone = false;
    for (vlist::CListElem* e = pairs->first; e; e = e->next) {
      auto* p = static_cast<qcat::CStarPairListElem*>(e);
      if (p->ImageStar == star && p->CatalogStar == cat) {
        Dispose(pairs, p);
        // The image star carries its own link to the catalogue star, so list and link have to
        // change together here and below.
        star->CatalogStar = nullptr;
        // Neither stays picked: the next click must not pair with it unseen.
        image->SelectedStar = nullptr;
        image->HighlightedStar = nullptr;
        plate->SelectedStar = nullptr;
        plate->HoverStar = nullptr;
        undone = true;
        break;
      }
    }
    if (!undone) {
      // Each of the two leaves any other pair; then they pair with each other.
      for (vlist::CListElem* e = pairs->first; e;) {
        auto* p = static_cast<qcat::CStarPairListElem*>(e);
        // The next element is fetched before Dispose may free the current one. The loop doesn't
        // stop at the first hit, because two pairs can be affected: with A-1 and B-2 present,
        // picking A and 2 removes both and leaves A-2.
        e = e->next;
        if (p->ImageStar == star || p->CatalogStar == cat) {
          p->ImageStar->CatalogStar = nullptr;
          Dispose(pairs, p);
        }
      }
      auto* p = new qcat::CStarPairListElem;
      p->ImageStar = star;
      p->CatalogStar = cat;
      pairs->Append(p);
      star->CatalogStar = cat;
      image->SelectedStar = nullptr;
      image->HighlightedStar = nullptr;
      plate->SelectedStar = nullptr;
      plate->HoverStar = nullptr;
    }
    view->InvalidateView();
  }
  appcore::CWorkspace* s = Settings();
  // A pick in the image hands over to the catalogue, and the reverse. This happens after a single
  // pick as well, so alternate clicks build pairs without using the radio buttons.
  if (s && s->Astrometry.ManualMatchAutoToggle) SetPicking(fromImage);
}

void CManualMatchDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    if (e->code == view::cmClose) {
      StopEvent(e);
      // The close box is turned into Cancel, a result on which Exec's loop ends.
      MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
      return;
    }
    if (e->code == cmRefreshCatalog) {
      StopEvent(e);
      RefreshCatalog();
      return;
    }
    if (e->code == vcont::ceRadioChanged && pane && (e->data == pane->markStar || e->data == pane->markCatalog)) {
      StopEvent(e);
      SetPicking(e->data == pane->markCatalog);
      return;
    }
  }
  // Picks are ignored until catalogue data exists. The notification isn't stopped and still
  // reaches the base class.
  if (!e->stopped && e->type == vcore::evNotification && image && image->CatalogData &&
      (e->code == qimg::snStarSelected || e->code == qimg::snCatalogSelected))
    Pair(e->code == qimg::snStarSelected);
  if (!e->stopped && e->type == vcore::evWheel && view) {
    StopEvent(e);
    // One zoom step per wheel event, whatever the size of the delta.
    view->Zoom(image->Zoom + (e->delta >= 1 ? 1 : -1));
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

// Runs the window until it is cancelled or confirmed with enough pairs. Plate parameters are
// written only in the second case, from what the boxes hold at that moment.
uint32_t CManualMatchDialog::Exec() {
  appcore::CWorkspace* s = Settings();
  if (!image) return view::cmCancel;
  if (s && s->Astrometry.ManualMatchMaximized) Maximize();
  for (;;) {
    const uint32_t r = vwin::CWindow::Exec();
    if (r == view::cmCancel) return r;
    if (r != view::cmOK) continue;
    // A plate needs three pairs; the dialog stays for more.
    if (PairCount() < 3) {
      appcore::ShowMessage(appcore::mtWarning, 24, "Cannot solve plate by hand", 37,
                           "At least 3 matched stars necessary.");
      continue;
    }
    WritePlateParameters(image, pane->RA(), pane->Dec(), pane->scaleXBox->GetValue(), pane->scaleYBox->GetValue(),
                         pane->pixelXBox->GetValue(), pane->pixelYBox->GetValue(),
                         uint32_t(pane->binXBox->GetValue()), uint32_t(pane->binYBox->GetValue()),
                         pane->focalBox->GetValue());
    return r;
  }
}

// Undoes Init and stores the window's place. The pointers are tested because Init may have
// returned early.
void CManualMatchDialog::Done() {
  appcore::CWorkspace* s = Settings();
  if (image) {
    // The picks belong to this dialog, so none stays on the image for the main view.
    image->SelectedStar = nullptr;
    image->HighlightedStar = nullptr;
    image->Zoom = savedZoom;
  }
  if (mainView) {
    mainView->PaintOptions = savedOptions;
    mainView->InvalidateView();
  }
  if (view) {
    view->Pixels = nullptr;  // the image stays the main view's
    // The owner has to let go of the view before it is deleted here, or it would keep a dangling
    // pointer.
    if (view->owner) view->owner->Forget(view);
    view->Done();
    delete view;
    view = nullptr;
  }
  if (s) {
    appcore::TAstrometrySettings& a = s->Astrometry;
    // A maximized or minimized window stores the rectangle it would return to, so the next opening
    // gets the normal size; the maximized state is kept separately.
    const vcom::CRect r = (IsMaximized() || IsMinimized()) ? restoreRect : rect;
    a.ManualMatchX = r.left;
    a.ManualMatchY = r.top;
    a.ManualMatchW = r.width;
    a.ManualMatchD = r.height;
    a.ManualMatchMaximized = IsMaximized() ? 1 : 0;
  }
  if (pane) {
    // The window is detached from the pane before the pane is deleted, so its own Done below
    // doesn't reach a freed object.
    SetToolBox(nullptr);
    pane->Done();
    delete pane;
    pane = nullptr;
  }
  vwin::CWindow::Done();
}

// Hand solving

void CAstrometryWindow::HandSolvePlate() {
  qimg::CImageView* v = ActiveView();
  qimg::CPixels* p = v ? v->Pixels : nullptr;
  if (!p) return;
  p->InitCatalogData();
  auto* d = new CManualMatchDialog;
  d->Init();
  const uint32_t r = d->RunModal(2);
  d->Done();
  qcat::CCatalogPlate* plate = p->CatalogData ? p->CatalogData->Primary : nullptr;
  bool solved = false;
  if (r == view::cmOK && plate) {
    if (!p->Astrometry) p->Astrometry = new qcat::CAstrometryData;
    // Copied by value before the fit writes into the object. Together with ra and dec below, it
    // lets a failure put everything back.
    const qcat::CAstrometryData before = *p->Astrometry;
    p->Astrometry->X0 = p->Width * 0.5;
    p->Astrometry->Y0 = p->Depth * 0.5;
    const double ra = p->RA, dec = p->Dec;
    // The fit starts from the centre of the loaded plate, so these are set before
    // CalculatePlateParams is called.
    p->RA = plate->CenterRA;
    p->Dec = plate->CenterDec;
    if (p->CalculatePlateParams()) {
      p->CatalogMatched = true;
      p->CalculateCatalogXY(true);
      p->UpdateMatchedStars(true, true);
      p->CalculateRADec();
      solved = true;
    } else {
      // A fit that fails (collinear pairs) solves nothing.
      *p->Astrometry = before;
      p->RA = ra;
      p->Dec = dec;
      appcore::ShowMessage(appcore::mtError, 26, "Cannot solve plate by hand", 39,
                           "The matched stars do not define a plate.");
    }
  }
  // Reached after Cancel as well as after a failed fit: in both cases the pairs and the plate go,
  // so the image isn't shown as matched.
  if (!solved) {
    p->CatalogMatched = false;
    DropMatch(p);
  }
  Update();
  v->InvalidateView();
}

}  // namespace qamtool
