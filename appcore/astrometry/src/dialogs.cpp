// The astrometry parameter dialogs.
#include "astrometry/dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "fits/coords.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "devices/camdrv.h"
#include "imagesets/sensor.h"
#include "views/vlayout.h"

namespace qamtool {

namespace {

// Lets the user edit star-search, plate, catalogue, matching and learning parameters in modal
// windows. Each Init copies current values into boxes placed by CDialogBuilder, ReceiveEvent keeps
// dependent boxes in step, and Exec waits for OK or Cancel. On OK the search, catalogue and
// matching dialogs write to the workspace settings and the plate dialog writes to its image, while
// the learning dialog leaves reading the boxes to its caller. The boxes live in the dialog's owned
// views until Done, so values must be fetched before that.
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kDialogStyle = 2819;

// Window rectangles made with this are 96-dpi ones and are scaled once, by AdjustRectToSystemDPI
// at the end of each Init; the builder scales its own places.
constexpr auto& R = vlayout::Rect;

// Indexed by the type code, so UCAC5 with code 4 stands last although the combo lists it after
// UCAC4. A new code needs an entry here, in the bound of CatalogTypeName and in the order of
// FillCatalogTypes.
const char* const kTypeNames[5] = {"undefined", "UCAC4", "USNO-A2.0", "USNO-B1.0", "UCAC5"};

appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }

// Stopped events fail the test, so one that was already handled is not acted on twice.
BOOLEAN IsCommand(const vcore::TEvent* e) { return !e->stopped && (e->type & vcore::evCommandMask); }

// The close box is Cancel.
BOOLEAN CloseToCancel(view::CEventHandler* h, vcore::TEvent* e) {
  // TRUE tells the caller to return at once, as the close event has been stopped and replaced by a
  // Cancel command.
  if (IsCommand(e) && e->code == view::cmClose) {
    h->StopEvent(e);
    h->MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    return TRUE;
  }
  return FALSE;
}

// Runs the modal loop again until it ends with OK or Cancel. The qualified call bypasses virtual
// dispatch; a plain Exec would enter the dialog's own override, which calls this function, and
// recurse without end.
template <class Base>
uint32_t WaitOKCancel(Base* w) {
  uint32_t r;
  do {
    r = w->Base::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  return r;
}

void ShowNumber(vcont::CEditBox* b, uint32_t v) {
  // Ten digits for the largest 32-bit value and the terminator fit easily.
  char t[16];
  std::snprintf(t, sizeof t, "%u", v);
  if (b) b->SetText(sizeof t - 1, t);
}

}  // namespace

const char* CatalogTypeName(uint32_t code) { return code < 5 ? kTypeNames[code] : kTypeNames[0]; }

void FillCatalogTypes(vcont::CComboBox* combo) {
  static const uint32_t order[5] = {ctUndefined, ctUCAC4, ctUCAC5, ctUSNOA2, ctUSNOB1};
  for (uint32_t code : order) {
    const char* n = kTypeNames[code];
    // The code itself is stored in the item's pointer-sized data; it is a number and must not be
    // dereferenced.
    combo->AddItem(uint32_t(std::strlen(n)), n, reinterpret_cast<void*>(uintptr_t(code)));
  }
  combo->InvalidateView();
}

void SetectCatalogType(vcont::CComboBox* combo, uint32_t code) {
  // Items are numbered from 1; index 0 stands for no selection, as SelectedCatalogType relies on.
  for (uint32_t i = 1; i <= combo->GetCount(); ++i)
    if (uintptr_t(combo->GetItemData(i)) == code) {
      combo->SetSelIndex(i);
      return;
    }
}

uint32_t SelectedCatalogType(vcont::CComboBox* combo) {
  const uint32_t i = combo->GetSelIndex();
  return i ? uint32_t(uintptr_t(combo->GetItemData(i))) : 0;
}

// The product is divided last, so the division is exact: n = 50 gives 117600 / 6 = 19600. From n =
// 1627 on the product wraps at 32 bits; the matching dialog's boxes stop at 50.
uint32_t TriangleCount(uint32_t n) { return n < 3 ? 0 : n * (n - 1) * (n - 2) / 6; }

// high is the last usable index, so the buffer has high + 1 bytes. With 259, a folder of 258
// characters gets its slash at 258 and the terminator at 259; one of 259 characters stays without
// a slash.
void FolderWithSlash(uint32_t high, char* folder) {
  const size_t n = std::strlen(folder);
  if (n && folder[n - 1] != '/' && n < high) {
    folder[n] = '/';
    folder[n + 1] = 0;
  }
}

// Angles

void TAngleBoxes::Show(double value) {
  int32_t w = 0, m = 0;
  double s = 0;
  bool negative = false;
  qcat::To60(value, &w, &m, &s, &negative);
  // Seconds that the box would show as 60 carry into the minutes and on into
  // the whole units, and 24 h is 0 h: the hours box would clamp a 24 to 23.
  if (s >= 60.0 - 0.5 * std::pow(10.0, -double(seconds->decimals))) {
    // With two decimals the limit is 59.995. An hour angle of 23 h 59 m 59.997 s becomes 0 s, its
    // minutes go from 60 to 0 and its hours from 24 to 0. A negative angle carries away from zero:
    // -5 59' 59.997" becomes -6 0' 0".
    s = 0;
    if (++m == 60) m = 0, w += negative ? -1 : 1;
  }
  if (hours) w %= 24;
  whole->SetValue(w, negative);  // a zero keeps the sign as "-0"
  minutes->SetValue(m);
  seconds->SetValue(s);
}

double TAngleBoxes::Value() const {
  const double w = double(whole->GetValue());
  const double rest = double(minutes->GetValue()) / 60.0 + seconds->GetValue() / 3600.0;
  // The sign comes from IsNegative and not from w, because -0 as an integer has lost it: "-0" with
  // 30 minutes has to give -0.5.
  const double v = whole->IsNegative() ? w - rest : w + rest;
  // The degrees box holds 90 for the pole; minutes beyond it are no angle.
  return hours ? v : std::clamp(v, -90.0, 90.0);
}

// Builder

void COwnedViews::Release() {
  // Works from the last view to the first and takes each out of its owner before deleting it, so
  // the owner keeps no pointer to a dead view. The dialogs therefore call this before the Done of
  // their base class; a second call finds the list empty.
  while (!views.empty()) {
    view::CView* v = views.back();
    views.pop_back();
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
  }
}

// The builder's places are 96-dpi ones, scaled to the screen as the dialogs'
// windows are (AdjustRectToSystemDPI).
void CDialogBuilder::Add(view::CView* v) {
  window->Register(v);
  // Without an owned list the view is only registered, and its release is up to someone else.
  if (owned) owned->views.push_back(v);
}

vcont::CStaticText* CDialogBuilder::Label(int32_t x, int32_t y, int32_t w, const char* text) {
  auto* s = new vcont::CStaticText;
  // Two pixels lower and 18 high, so that a label given the same y as a 20-high box ends level
  // with it: y = 32 gives 34 to 52 beside a box from 32 to 52.
  s->Init(vlayout::Scaled(x, y + 2, w, 18), uint32_t(std::strlen(text)), text);
  Add(s);
  return s;
}

vcont::CStaticText* CDialogBuilder::Caption(int32_t x, int32_t y, int32_t w, const char* text) {
  // Takes back the two pixels Label adds, so a caption stands exactly at its y.
  return Label(x, y - 2, w, text);
}

vcont::CIntegerCountBox* CDialogBuilder::Integer(int32_t x, int32_t y, int32_t w, int64_t v, int64_t step,
                                                 int64_t mn, int64_t mx) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(vlayout::Scaled(x, y, w, 20), v, step, mn, mx);
  Add(b);
  return b;
}

vcont::CCardinalCountBox* CDialogBuilder::Cardinal(int32_t x, int32_t y, int32_t w, uint64_t v, uint64_t step,
                                                   uint64_t mn, uint64_t mx) {
  auto* b = new vcont::CCardinalCountBox;
  b->Init(vlayout::Scaled(x, y, w, 20), v, step, mn, mx);
  Add(b);
  return b;
}

vcont::CRealCountBox* CDialogBuilder::Real(int32_t x, int32_t y, int32_t w, double v, double step, double mn,
                                           double mx, uint32_t decimals) {
  auto* b = new vcont::CRealCountBox;
  b->Init(vlayout::Scaled(x, y, w, 20), v, step, mn, mx, decimals);
  Add(b);
  return b;
}

vcont::CEditBox* CDialogBuilder::ReadOnly(int32_t x, int32_t y, int32_t w, const char* text) {
  auto* b = new vcont::CEditBox;
  b->Init(vlayout::Scaled(x, y, w, 20), 31, text, vcont::efReadOnly | vcont::efRight);
  Add(b);
  return b;
}

vcont::CCheckBox* CDialogBuilder::Check(int32_t x, int32_t y, int32_t w, const char* text, BOOLEAN on) {
  auto* c = new vcont::CCheckBox;
  c->Init(vlayout::Scaled(x, y, w, 20), uint32_t(std::strlen(text)), text, -1, on);
  Add(c);
  return c;
}

vcont::CButton* CDialogBuilder::Button(int32_t x, int32_t y, int32_t w, uint32_t command, const char* text,
                                       uint32_t style) {
  auto* b = new vcont::CButton;
  b->Init(vlayout::Scaled(x, y, w, 24), command, uint32_t(std::strlen(text)), text, -1, style);
  Add(b);
  return b;
}

void CDialogBuilder::OKCancel(int32_t okX, int32_t cancelX, int32_t y, int32_t w, const char* okText) {
  // An OK button with its own text is 20 wider, and the caller has to leave room for it: the plate
  // dialog's starts at 100 and ends at 200, with Cancel at 210.
  Button(okX, y, okText ? w + 20 : w, view::cmOK, okText ? okText : "OK", vcont::bsDefault);
  Button(cancelX, y, w, view::cmCancel, "Cancel");
}

void CDialogBuilder::Paragraph(int32_t x, int32_t y, int32_t w, int32_t h, const char* text) {
  auto* p = new qimgset::CParagraph;
  p->Init(vlayout::Scaled(x, y, w, h), text);
  Add(p);
}

// Makes the three boxes with zeros first and fills them through Show at the end, since Show needs
// all three boxes and the number of decimals of the seconds. With x = 80 and step = 76 they start
// at 80, 156 and 232.
void CDialogBuilder::Angle(TAngleBoxes* b, BOOLEAN declination, int32_t x, int32_t y, int32_t step,
                           double value) {
  if (declination)
    b->whole = Integer(x, y, 48, 0, 1, -90, 90);
  else
    b->whole = Integer(x, y, 48, 0, 1, 0, 23);
  b->hours = !declination;
  // The escaped bytes are the degree sign in UTF-8.
  Label(x + 50, y, 12, declination ? "\xC2\xB0" : "h");
  b->minutes = Integer(x + step, y, 48, 0, 1, 0, 59);
  Label(x + step + 50, y, 12, declination ? "'" : "m");
  // 60 wide (the layout's 56 cannot show "59.99").
  b->seconds = Real(x + 2 * step, y, 60, 0, 1, 0, 59.99, 2);
  Label(x + 2 * step + 62, y, 12, declination ? "\"" : "s");
  b->Show(value);
}

// Sets the image's fields and its header cards together, so that the two do not disagree. The
// angles are in radians; the dialog converts its hours and degrees before the call.
void WritePlateParameters(qimg::CPixels* image, double ra, double dec, double scaleX, double scaleY,
                          double pixelX, double pixelY, uint32_t binX, uint32_t binY, double focal) {
  image->RA = ra;
  image->Dec = dec;
  qimg::SetHeadRADec(&image->Header, ra, dec);
  image->SecPixX = scaleX;
  image->SecPixY = scaleY;
  image->PixelSizeX = pixelX;
  image->PixelSizeY = pixelY;
  image->XBinning = binX;
  image->YBinning = binY;
  image->FocalLength = focal;
  qimg::SetHeadSecPix(&image->Header, scaleX, scaleY);
  qimg::SetHeadPixSize(&image->Header, pixelX, pixelY);
  qimg::SetHeadBinning(&image->Header, int32_t(binX), int32_t(binY));
  qimg::SetHeadFocalLength(&image->Header, focal);
  image->SetModified(true);
}

// Star search

CSearchParamsDialog::CSearchParamsDialog()
    : guiding(FALSE), aperture(nullptr), useSecond(nullptr), aperture2(nullptr), deviation(nullptr),
      pixels(nullptr) {}

void CSearchParamsDialog::Init(uint8_t guidingSet) {
  guiding = guidingSet != 0;
  appcore::CWorkspace* s = Settings();
  // Without an application the boxes show zero-initialised settings held to their ranges, and Exec
  // then stores nothing.
  const appcore::TMainSettings m = s ? s->Main : appcore::TMainSettings{};
  // Taller than the layout's 132: the explanations wrap to more lines in these fonts.
  // Wider than the layout's 452: the caption shows the astrometry set's title whole.
  InitClient(R(0, 0, 556, 168), kDialogStyle,
             guiding ? "Star search parameters for Guiding"
                     : "Star search parameters for Astrometry, Photometry and Image matching");
  CDialogBuilder b(this, &owned);
  b.Label(8, 8, 90, "Aperture:");
  // Settings keep a radius and the box shows the full odd width: radius 3 appears as 2 * 3 + 1 =
  // 7. The step of 2 from a lower bound of 3 keeps to odd widths.
  aperture = b.Integer(100, 8, 48, 2 * int64_t(guiding ? m.GuiderAperture : m.Aperture) + 1, 2, 3, 51);
  if (!guiding) {
    // Value 2 in SearchOptions is the flag for the second aperture.
    useSecond = b.Check(8, 32, 140, "Use 2nd Aperture", (m.SearchOptions & 2) != 0);
    b.Label(8, 56, 90, "Aperture 2:");
    // The lower bound is one radius step above the first aperture: radius 3 shows 7 there and
    // allows 9 and up here.
    aperture2 = b.Integer(100, 56, 48, 2 * int64_t(m.Aperture2) + 1, 2, 2 * int64_t(m.Aperture) + 3, 51);
    aperture2->SetEnabled(useSecond->GetCheck());
  }
  b.Paragraph(8, guiding ? 32 : 80, 170, guiding ? 96 : 56, "Aperture (in pixels), within which a centroid of star image is searched.");
  b.Label(185, 8, 90, "Std. dev. count:");
  deviation = b.Real(277, 8, 66, guiding ? m.GuiderDeviationCount : m.DeviationCount, 0.5, 0, 10, 3);
  b.Paragraph(185, 32, 170, 96,
              "Aperture mean plus multiply of standard deviation of aperture defines threshold for star pixels.");
  b.Label(362, 8, 90, "Number of pixels:");
  pixels = b.Integer(454, 8, 48, guiding ? m.GuiderNumberOfStarPixels : m.NumberOfStarPixels, 1, 0, 8);
  b.Paragraph(362, 32, 170, 96,
              "Number of required neighboring pixels above threshold to treat pixel as belonging to star image.");
  b.OKCancel(362, 452, 136, 80);
  AdjustRectToSystemDPI();
}

void CSearchParamsDialog::ReceiveEvent(vcore::TEvent* e) {
  if (CloseToCancel(this, e)) return;
  // In the guiding set useSecond and aperture2 stay null; testing them first keeps these branches
  // from touching boxes that were not made.
  if (IsCommand(e) && useSecond && e->data == useSecond && e->code == vcont::ceCheckChanged) {
    aperture2->SetEnabled(useSecond->GetCheck());
    StopEvent(e);
    return;
  }
  if (IsCommand(e) && aperture2 && e->data == aperture &&
      (e->code == vcont::ceValueChanged || e->code == vcont::ceCountUp || e->code == vcont::ceCountDown)) {
    const int64_t first = aperture->GetValue();
    // The second aperture follows the first: when the first goes to 9, the lower bound becomes 11
    // and a second value of 9 is raised to 11.
    aperture2->SetRange(first + 2, 51);
    if (aperture2->GetValue() <= first) aperture2->SetValue(first + 2);
    aperture2->InvalidateView();
    StopEvent(e);
    return;
  }
  CToolWindow::ReceiveEvent(e);
}

void CSearchParamsDialog::Done() {
  owned.Release();
  qtool::CToolWindow::Done();
}

uint32_t CSearchParamsDialog::Exec() {
  const uint32_t r = WaitOKCancel<vwin::CWindow>(this);
  appcore::CWorkspace* s = Settings();
  if (r != view::cmOK || !s) return r;
  appcore::TMainSettings& m = s->Main;
  // Integer division turns the width back into the stored radius, 7 / 2 = 3.
  const int32_t a = int32_t(aperture->GetValue() / 2);
  if (guiding) {
    m.GuiderAperture = a;
    m.GuiderDeviationCount = deviation->GetValue();
    m.GuiderNumberOfStarPixels = int32_t(pixels->GetValue());
  } else {
    m.Aperture = a;
    // Stored even with the check box off, so the value is there again when the second aperture is
    // switched on.
    m.Aperture2 = int32_t(aperture2->GetValue() / 2);
    // Changes only its own flag and keeps the other search options.
    m.SearchOptions = useSecond->GetCheck() ? (m.SearchOptions | 2) : (m.SearchOptions & ~2);
    m.DeviationCount = deviation->GetValue();
    m.NumberOfStarPixels = int32_t(pixels->GetValue());
  }
  return r;
}

// Plate

CPlateParamsDialog::CPlateParamsDialog()
    : image(nullptr), scaleX(0), scaleY(0), pixelX(0), pixelY(0), focal(0), ra(0), dec(0), binX(1), binY(1),
      scaleXBox(nullptr), scaleYBox(nullptr), pixelXBox(nullptr), pixelYBox(nullptr), binXBox(nullptr),
      binYBox(nullptr), focalBox(nullptr), cameraX(nullptr), cameraY(nullptr) {}

void CPlateParamsDialog::Init(qimg::CPixels* p) {
  image = p;
  // The scale and size boxes are 12 pixels wider than the layout's 80, for
  // "100.00000"; what stands right of them moves along, the window with them.
  constexpr int32_t kMore = 12;
  InitClient(R(0, 0, 320 + kMore, 334), kDialogStyle, "Plate astrometry information");
  // Without an image no boxes are made and their pointers stay null. ReceiveEvent therefore tests
  // image before using them, and Exec answers Cancel without running.
  if (!image) return;
  qimg::GetPlateParameters(image, &scaleX, &scaleY, &pixelX, &pixelY, &binX, &binY, &focal, &ra, &dec);
  CDialogBuilder b(this, &owned);
  b.Caption(8, 10, 300, "Coordinates of the image center:");
  b.Label(8, 32, 70, "R.A.:");
  // The image holds radians; pi / 2 shows as 6 h here and would show as 90 degrees in the
  // declination boxes.
  b.Angle(&raBoxes, FALSE, 80, 32, 76, ra * 12 / kPi);
  b.Label(8, 56, 70, "Dec.:");
  b.Angle(&decBoxes, TRUE, 80, 56, 76, dec * 180 / kPi);
  b.Caption(8, 82, 300, "Camera parameters:");
  b.Label(8, 104, 72, "X pixel scale:");
  scaleXBox = b.Real(80, 104, 80 + kMore, scaleX, 1, 0, 100, 5);
  b.Label(164 + kMore, 104, 40, "arcsec");
  b.Label(8, 128, 72, "Y pixel scale:");
  scaleYBox = b.Real(80, 128, 80 + kMore, scaleY, 1, 0, 100, 5);
  b.Label(164 + kMore, 128, 40, "arcsec");
  b.Label(8, 152, 72, "X pixel size:");
  pixelXBox = b.Real(80, 152, 80 + kMore, pixelX, 1, 0, 50, 5);
  b.Label(164 + kMore, 152, 20, "um");
  b.Label(186 + kMore, 152, 58, "X binning:");
  binXBox = b.Cardinal(246 + kMore, 152, 56, binX, 1, 1, 16);
  b.Label(8, 176, 72, "Y pixel size:");
  pixelYBox = b.Real(80, 176, 80 + kMore, pixelY, 1, 0, 50, 5);
  b.Label(164 + kMore, 176, 20, "um");
  b.Label(186 + kMore, 176, 58, "Y binning:");
  binYBox = b.Cardinal(246 + kMore, 176, 56, binY, 1, 1, 16);
  b.Label(8, 200, 172, "Connected camera X pixel size:");
  cameraX = b.ReadOnly(182, 200, 90, "");
  b.Label(276, 200, 20, "um");
  b.Label(8, 224, 172, "Connected camera Y pixel size:");
  cameraY = b.ReadOnly(182, 224, 90, "");
  b.Label(276, 224, 20, "um");
  b.Caption(8, 250, 300, "Telescope parameters:");
  b.Label(8, 272, 72, "Focal length:");
  focalBox = b.Real(80, 272, 130, focal, 1, 0, 100000, 7);
  b.Label(214, 272, 20, "mm");
  b.OKCancel(100, 210, 302, 80, "Update Image");
  // Has to follow the creation of the two camera boxes, which start empty.
  UpdateCameraPixelSize();
  AdjustRectToSystemDPI();
}

void CPlateParamsDialog::UpdateCameraPixelSize() {
  // The imaging camera's pixel size, from nanometres to micrometres.
  const qcamdrv::CDriver* d = appcore::PTAVO ? appcore::PTAVO->imagerDriver : nullptr;
  char x[32] = "", y[32] = "";
  // With no driver both texts stay empty, which also clears sizes shown earlier. A width of 3760
  // nm shows as "3.76".
  if (d) {
    std::snprintf(x, sizeof x, "%.2f", d->PixelWidth / 1000.0);
    std::snprintf(y, sizeof y, "%.2f", d->PixelDepth / 1000.0);
  }
  if (cameraX) {
    cameraX->SetText(uint32_t(std::strlen(x)), x);
    cameraX->InvalidateView();
  }
  if (cameraY) {
    cameraY->SetText(uint32_t(std::strlen(y)), y);
    cameraY->InvalidateView();
  }
}

void CPlateParamsDialog::ReceiveEvent(vcore::TEvent* e) {
  if (CloseToCancel(this, e)) return;
  // Notification 8010 refreshes the camera sizes while the dialog is open; the event still goes on
  // to the base class.
  if (!e->stopped && e->type == vcore::evNotification && e->code == 8010) UpdateCameraPixelSize();
  if (IsCommand(e) && image &&
      (e->code == vcont::ceValueChanged || e->code == vcont::ceCountUp || e->code == vcont::ceCountDown)) {
    const void* d = e->data;
    // Captures by reference, so it uses the focal length as it stands at the call; the focal
    // branch must set focal before calling it.
    auto scaleOf = [&](double size, uint32_t bin) { return qimg::GetScale(size, bin, focal); };
    if (d == scaleXBox || d == scaleYBox) {
      const bool x = d == scaleXBox;
      if (x) scaleX = scaleXBox->GetValue(); else scaleY = scaleYBox->GetValue();
      // An edited scale is taken as given and the focal length is derived from that axis alone.
      // The scale of the other axis keeps its value.
      focal = x ? qimg::GetFocalLength(pixelX, scaleX, binX) : qimg::GetFocalLength(pixelY, scaleY, binY);
      focalBox->SetValue(focal);
    } else if (d == pixelXBox || d == binXBox) {
      // Size and binning are both read whichever of them changed, and the scale follows at the
      // present focal length.
      pixelX = pixelXBox->GetValue();
      binX = uint32_t(binXBox->GetValue());
      scaleX = scaleOf(pixelX, binX);
      scaleXBox->SetValue(scaleX);
    } else if (d == pixelYBox || d == binYBox) {
      pixelY = pixelYBox->GetValue();
      binY = uint32_t(binYBox->GetValue());
      scaleY = scaleOf(pixelY, binY);
      scaleYBox->SetValue(scaleY);
    } else if (d == focalBox) {
      focal = focalBox->GetValue();
      scaleX = scaleOf(pixelX, binX);
      scaleY = scaleOf(pixelY, binY);
      scaleXBox->SetValue(scaleX);
      scaleYBox->SetValue(scaleY);
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

void CPlateParamsDialog::Done() {
  owned.Release();
  vwin::CWindow::Done();
}

uint32_t CPlateParamsDialog::Exec() {
  if (!image) return view::cmCancel;
  const uint32_t r = WaitOKCancel<vwin::CWindow>(this);
  if (r != view::cmOK) return r;
  // Scales, sizes, binnings and focal length come from the fields, so values the user left alone
  // go back unrounded. The centre is read from the boxes and carries their rounding to 0.01 s or
  // 0.01".
  WritePlateParameters(image, raBoxes.Value() * kPi / 12, decBoxes.Value() * kPi / 180, scaleX, scaleY, pixelX,
                       pixelY, binX, binY, focal);
  return r;
}

// Catalogues

CCatalogParamsDialog::CCatalogParamsDialog() : type{}, folder{}, limit{} {}

void CCatalogParamsDialog::Init() {
  appcore::CWorkspace* s = Settings();
  const appcore::TAstrometrySettings a = s ? s->Astrometry : appcore::TAstrometrySettings{};
  InitClient(R(0, 0, 330, 266), kDialogStyle, "Astrometry catalog paremeters");
  CDialogBuilder b(this, &owned);
  // The two catalogues are handled as arrays of two, primary first, in the same order as in Exec.
  // The path pointers lead into the local copy a and are good only within Init.
  const int32_t codes[2] = {a.CatalogType, a.CatalogType2};
  const char* paths[2] = {a.CatalogPath, a.CatalogPath2};
  const double limits[2] = {a.CatalogLimitMagnitude, a.CatalogLimitMagnitude2};
  for (int i = 0; i < 2; ++i) {
    const int32_t y = i ? 110 : 0;
    b.Caption(8, 8 + y, 300, i ? "Secondary Catalog:" : "Primary Catalog:");
    b.Label(8, 34 + y, 110, i ? "2nd catalog type:" : "Catalog type:");
    type[i] = new vcont::CComboBox;
    type[i]->Init(vlayout::Scaled(120, 34 + y, 200, 20), 31, 0);
    b.Add(type[i]);
    FillCatalogTypes(type[i]);
    SetectCatalogType(type[i], uint32_t(codes[i]));
    b.Label(8, 62 + y, 110, i ? "2nd catalog folder:" : "Catalog folder:");
    folder[i] = new qtool::CDirNameBox;
    folder[i]->Init(vlayout::Scaled(120, 62 + y, 200, 22), 259, paths[i]);
    b.Add(folder[i]);
    b.Label(8, 90 + y, 110, i ? "2nd limit Mag.:" : "Limit Mag.:");
      // 88 wide (the layout's 80 cannot show "-100.0000").
    limit[i] = b.Real(120, 90 + y, 88, limits[i], 1, -100, 100, 4);
    // A limit of 100 or more means none and is shown as an empty box, which Exec turns back into
    // 100.
    if (limits[i] >= 100) limit[i]->edit->SetText(0, "");
  }
  // Made singly and not through OKCancel, because the base class's button pointers have to be set
  // and OKCancel returns none.
  okButton = b.Button(150, 230, 80, view::cmOK, "OK", vcont::bsDefault);
  cancelButton = b.Button(240, 230, 80, view::cmCancel, "Cancel");
  AdjustRectToSystemDPI();
}

void CCatalogParamsDialog::Done() {
  owned.Release();
  vwin::COKCancelDialog::Done();
}

uint32_t CCatalogParamsDialog::Exec() {
  const uint32_t r = WaitOKCancel<vwin::COKCancelDialog>(this);
  appcore::CWorkspace* s = Settings();
  if (r != view::cmOK || !s) return r;
  appcore::TAstrometrySettings& a = s->Astrometry;
  int32_t* codes[2] = {&a.CatalogType, &a.CatalogType2};
  char* paths[2] = {a.CatalogPath, a.CatalogPath2};
  double* limits[2] = {&a.CatalogLimitMagnitude, &a.CatalogLimitMagnitude2};
  for (int i = 0; i < 2; ++i) {
    *codes[i] = int32_t(SelectedCatalogType(type[i]));
    char path[260] = {};
    // Reads one character less than the buffer could take, which leaves room for the slash added
    // next.
    folder[i]->GetDirName(258, path);
    FolderWithSlash(259, path);
    std::snprintf(paths[i], 260, "%s", path);
    // An empty box (or 99 and more) means no limit.
    const char* t = limit[i]->edit->Text();
    while (*t == ' ') ++t;
    // Typing 99.5 thus stores 100, as an empty box does, while 98 is kept as 98.
    const double v = limit[i]->GetValue();
    *limits[i] = (!*t || v >= 99) ? 100.0 : v;
  }
  return r;
}

// Matching

CMatchParamsDialog::CMatchParamsDialog()
    : imageStars(nullptr), imageTriangles(nullptr), catalogStars(nullptr), skipped(nullptr),
      catalogTriangles(nullptr), distance(nullptr), span(nullptr) {}

void CMatchParamsDialog::Init() {
  appcore::CWorkspace* s = Settings();
  const appcore::TMainSettings m = s ? s->Main : appcore::TMainSettings{};
  InitClient(R(0, 0, 384, 212), kDialogStyle, "Image/catalog matching parameters");
  CDialogBuilder b(this, &owned);
  b.Label(8, 8, 284, "Number of brightest image stars used for matching:");
  imageStars = b.Integer(294, 8, 80, m.FittedStars, 1, 3, 50);
  b.Label(8, 32, 284, "Number of triangles created at image:");
  imageTriangles = b.ReadOnly(294, 32, 80, "");
  b.Label(8, 56, 284, "Number of brightest catalog stars used for matching:");
  catalogStars = b.Integer(294, 56, 80, m.FittedCatalogStars, 1, 3, 50);
  b.Label(8, 80, 284, "Maximum number of skipped brightest catalog stars:");
  skipped = b.Integer(294, 80, 80, m.SkippedCatalogStars, 1, 0, 10);
  b.Label(8, 104, 284, "Number of triangles created at catalog plate:");
  catalogTriangles = b.ReadOnly(294, 104, 80, "");
  b.Label(8, 128, 284, "Limit to consider triangles similar:");
  distance = b.Real(294, 128, 80, m.DistanceLimit, 0.001, 0, 1, 3);
  b.Label(8, 152, 284, "Span of catalog plate (in image angular size):");
  span = b.Real(294, 152, 80, m.CatalogPlateSpan, 1, 1, 10, 1);
  b.OKCancel(204, 294, 180, 80);
  // The triangle counts are read-only results and are filled once both star boxes exist;
  // ReceiveEvent renews them when a star number changes. Three stars give 1 triangle and four give
  // 4.
  CalcImageTriangles();
  CalcCatalogTriangles();
  AdjustRectToSystemDPI();
}

void CMatchParamsDialog::CalcImageTriangles() { ShowNumber(imageTriangles, TriangleCount(uint32_t(imageStars->GetValue()))); }

void CMatchParamsDialog::CalcCatalogTriangles() {
  ShowNumber(catalogTriangles, TriangleCount(uint32_t(catalogStars->GetValue())));
}

void CMatchParamsDialog::ReceiveEvent(vcore::TEvent* e) {
  if (CloseToCancel(this, e)) return;
  if (IsCommand(e) && (e->code == vcont::ceValueChanged || e->code == vcont::ceCountUp ||
                       e->code == vcont::ceCountDown)) {
    if (e->data == imageStars) CalcImageTriangles();
    if (e->data == catalogStars) CalcCatalogTriangles();
  }
  vwin::CWindow::ReceiveEvent(e);
}

void CMatchParamsDialog::Done() {
  owned.Release();
  vwin::CWindow::Done();
}

uint32_t CMatchParamsDialog::Exec() {
  const uint32_t r = WaitOKCancel<vwin::CWindow>(this);
  appcore::CWorkspace* s = Settings();
  if (r != view::cmOK || !s) return r;
  s->Main.FittedStars = int32_t(imageStars->GetValue());
  s->Main.FittedCatalogStars = int32_t(catalogStars->GetValue());
  s->Main.SkippedCatalogStars = int32_t(skipped->GetValue());
  s->Main.DistanceLimit = distance->GetValue();
  s->Main.CatalogPlateSpan = span->GetValue();
  return r;
}

// Learning

CLearningParametersDialog::CLearningParametersDialog()
    : items(nullptr), iterations(nullptr), batchSize(nullptr), learningRate(nullptr), regularization(nullptr) {}

void CLearningParametersDialog::Init(const TNetworkParameters& p) {
  // Wider than the layout's 184: the caption shows the title whole.
  InitClient(R(0, 0, 202, 162), kDialogStyle, "Learning Parameters");
  CDialogBuilder b(this, &owned);
  char t[16];
  std::snprintf(t, sizeof t, "%u", p.learningItems);
  b.Label(8, 8, 88, "Learning items:");
  // Shown for information only; the number of items is not edited here.
  items = b.ReadOnly(98, 8, 80, t);
  b.Label(8, 32, 88, "Iterations:");
  iterations = b.Cardinal(98, 32, 80, p.iterations, 1, 1, 1000);
  b.Label(8, 56, 88, "Batch Size:");
  batchSize = b.Cardinal(98, 56, 80, p.batchSize, 1, 1, 1000000);
  b.Label(8, 80, 88, "Learning Rate:");
  learningRate = b.Real(98, 80, 80, p.learningRate, 1, 0.01, 1000, 2);
  b.Label(8, 104, 88, "Regularization:");
  regularization = b.Real(98, 104, 80, p.regularization, 0.1, 0, 1000, 2);
  b.OKCancel(17, 105, 130, 80);
  AdjustRectToSystemDPI();
}

// To be called after the dialog has ended with OK and before Done, which deletes the boxes.
// RunAndDispose calls Done itself, so it leaves no moment for this call. The learningItems in p
// keep their value.
void CLearningParametersDialog::UpdateParameters(TNetworkParameters* p) const {
  p->iterations = uint32_t(iterations->GetValue());
  p->batchSize = uint32_t(batchSize->GetValue());
  p->learningRate = learningRate->GetValue();
  p->regularization = regularization->GetValue();
}

void CLearningParametersDialog::ReceiveEvent(vcore::TEvent* e) {
  if (CloseToCancel(this, e)) return;
  vwin::CWindow::ReceiveEvent(e);
}

void CLearningParametersDialog::Done() {
  owned.Release();
  vwin::CWindow::Done();
}

uint32_t CLearningParametersDialog::Exec() { return WaitOKCancel<vwin::CWindow>(this); }

}  // namespace qamtool
