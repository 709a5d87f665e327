// The new FITS header window: its check boxes are the two masks, its boxes
// the values the header builder writes.
#include "tools/newfits.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "devices/gpsdrv.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "toolkit.h"
#include "views/vcore.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::ScaleX;
using kit::ScaleY;
using kit::Scaled;

// The window edits the stored new-header settings. CreateInterior builds a scrolled list of rows,
// each holding a check box tied to a bit number of one of two masks and, on some rows, a text or
// number box tied to a field. Value events lead to Apply, which copies all rows into the settings;
// Update and ShowField go the other way, after a GPS or telescope reading or a header refresh.
// FieldText and FieldValue serve both directions, so a field is mapped to its storage in one
// place.
constexpr uint32_t kStyle = 2915;
// Wider than 240: the longest hints need it in this system's fonts.
constexpr int32_t kPanelWidth = 300, kRowStep = 24, kTop = 46, kButtons = 60;
// Degrees per radian (180 / pi): the drivers' positions are multiplied by it, so 0.2618 rad is
// shown as about 15 degrees.
constexpr double kDegrees = 57.29577951308232;

// Constructing this static object hands over the tool's id and its maker, so nothing else in this
// code has to create the window.
const kit::TRegister gRegister(NewFITSTool, kit::Make<CNewFITSHeader>);

appcore::TNewFITSSettings& Settings() { return appcore::PTAVO->settings.NewFITS; }

// FITS texts are printable ASCII: everything else is refused as it is typed.
const vcont::TCharSet& NonASCII() {
  static const vcont::TCharSet set = [] {
    vcont::TCharSet s;
    vcont::ClearSet(&s);
    char all[129];
    // Runs from 0x80 to 0xFF, which covers each byte of a multi-byte UTF-8 character; the extra
    // slot holds the terminator.
    for (int i = 0; i < 128; ++i) all[i] = char(0x80 + i);
    all[128] = 0;
    vcont::IncludeChars(&s, all);
    return s;
  }();
  return set;
}

// The text of a field and its capacity (without the terminator).
char* FieldText(TNewFITSField f, uint32_t* high) {
  appcore::TNewFITSSettings& s = Settings();
  switch (f) {
    case nfRA: *high = sizeof qimg::NewHeaderTexts.RA - 1; return qimg::NewHeaderTexts.RA;
    case nfDec: *high = sizeof qimg::NewHeaderTexts.Dec - 1; return qimg::NewHeaderTexts.Dec;
    case nfOrigin: *high = sizeof qimg::NewHeaderTexts.Origin - 1; return qimg::NewHeaderTexts.Origin;
    case nfObject: *high = 67; return s.Object;
    case nfTelescope: *high = 67; return s.Telescope;
    case nfInstrument: *high = 67; return s.Instrument;
    case nfObserver: *high = 67; return s.Observer;
    case nfObservatory: *high = 67; return s.Observatory;
    default: *high = 0; return nullptr;
  }
}

// Returns the setting behind a number box and, in notSet, the stored mark for "no value". The
// marks 361 and 91 lie outside the valid degrees. NaN means the field has no such mark: it equals
// nothing, so ShowField then shows the number in every case, and Apply recognises it with isnan.
double* FieldValue(TNewFITSField f, double* notSet) {
  appcore::TNewFITSSettings& s = Settings();
  *notSet = NAN;
  switch (f) {
    case nfPixelWidth: return &s.PixelWidth;
    case nfPixelDepth: return &s.PixelDepth;
    case nfFocalLength: return &s.FocalLength;
    case nfLongitude: *notSet = 361.0; return &s.LongitudeDeg;
    case nfLatitude: *notSet = 91.0; return &s.LatitudeDeg;
    case nfElevation: *notSet = -1.0; return &s.Elevation;
    default: return nullptr;
  }
}

// A number box that may be left empty: an empty box is a value not set, and
// emptying it is a change like any other.
class CSiteBox : public vcont::CRealCountBox {
 public:
  void TextTyped() override {
    // Empty text never reaches the base class's handling; the change event is raised here instead,
    // so that the window can store the field's unset mark.
    if (!edit->Text()[0]) {
      MakeControlEvent(vcont::ceValueChanged);
      return;
    }
    vcont::CRealCountBox::TextTyped();
  }
};

// A plain function, because it is installed as a callback. The cast gives null when the tool's
// slot is empty, so a refresh without an open window does nothing.
void HeaderRefreshed() {
  if (appcore::PTAVO)
    if (auto* w = dynamic_cast<CNewFITSHeader*>(appcore::PTAVO->tools[NewFITSTool])) w->Update();
}

}  // namespace

void CNewFITSHeader::Init() {
  const appcore::TWindowKeys& keys = Settings().Window;
  const int32_t width = ScaleX(kPanelWidth) + vcore::ScrollBarSize;
  // Kept for Done, which stores this height again instead of measuring the window.
  openedHeight_ = keys.d > 0 ? keys.d : ScaleY(300);
  InitClient(ToolRect(keys, FALSE, width, openedHeight_), kStyle, "New FITS Header");
  qimg::NewHeaderRefreshed = HeaderRefreshed;
}

// Takes the next row slot and gives it a check box at the current y_. It leaves y_ alone, so that
// the caller can place its box on the same line and must then add kRowStep itself. The same bit
// number may serve two rows, since automatic picks the mask: bit 21 is OBJECT in DefinedHeaders
// and "Object from saved file name" in AutoUpdateHeaders.
CNewFITSHeader::TRowControls& CNewFITSHeader::NextRow(const char* text, uint32_t bit, BOOLEAN automatic) {
  TRowControls& r = rows[rowCount_++];
  const uint64_t mask = automatic ? Settings().AutoUpdateHeaders : Settings().DefinedHeaders;
  r.bit = bit;
  r.automatic = automatic;
  r.check = new vcont::CCheckBox;
  const int32_t x = automatic ? 24 : 8;
  r.check->Init(Scaled(x, y_, automatic ? kPanelWidth - x - 4 : 90, 20), uint32_t(std::strlen(text)), text, -1,
                ((mask >> bit) & 1) != 0);
  panel->Register(r.check);
  return r;
}

void CNewFITSHeader::AddKeywordRow(const char* keyword, uint32_t bit, const char* hint) {
  NextRow(keyword, bit, FALSE);
  auto* h = new vcont::CStaticText;
  h->Init(Scaled(100, y_ + 2, kPanelWidth - 104, 16), uint32_t(std::strlen(hint)), hint);
  h->SetEnabled(FALSE);  // grey: a hint, not a value
  panel->Register(h);
  y_ += kRowStep;
}

void CNewFITSHeader::AddRealRow(const char* keyword, uint32_t bit, TNewFITSField field) {
  TRowControls& r = NextRow(keyword, bit, FALSE);
  r.field = field;
  r.real = new CSiteBox;
  r.real->Init(Scaled(100, y_, 132, 22), 0, 1.0, -10000, 10000, 8);
  panel->Register(r.real);
  // Replaces the 0 given to Init with the stored value, or with an empty box if that is the unset
  // mark.
  ShowField(r);
  y_ += kRowStep;
}

void CNewFITSHeader::AddTextRow(const char* keyword, uint32_t bit, TNewFITSField field) {
  TRowControls& r = NextRow(keyword, bit, FALSE);
  r.field = field;
  uint32_t high = 0;
  const char* text = FieldText(field, &high);
  r.edit = new vcont::CEditBox;
  r.edit->Init(Scaled(100, y_, 132, 22), high, text);
  // The box is given the address of the set, which stays valid because the set is a function-local
  // static.
  r.edit->SetRefusedSet(&NonASCII());
  panel->Register(r.edit);
  y_ += kRowStep;
}

void CNewFITSHeader::AddAutoRow(const char* text, uint32_t bit) {
  NextRow(text, bit, TRUE);
  y_ += kRowStep;
}

// Copies one field from the settings into its box. A row with neither box, such as a hint or
// automatic row, is left as it is.
void CNewFITSHeader::ShowField(TRowControls& r) {
  if (r.edit) {
    uint32_t high = 0;
    const char* text = FieldText(r.field, &high);
    r.edit->SetText(high, text);
  } else if (r.real) {
    double notSet;
    const double* v = FieldValue(r.field, &notSet);
    if (*v == notSet) {
      r.real->edit->SetText(0, "");
    } else {
      r.real->SetValue(*v);
    }
  }
}

void CNewFITSHeader::CreateInterior() {
  if (interior) return;
  auto* n = new view::CNodeView;
  n->options &= ~view::voSelectable;
  const vcom::CRect in = GetInterior();
  n->Init(in);
  view::CNodeView::RegisterFirst(n);
  interior = n;
  static const char kIntro[] = "Check headers, which should be included into newly created FITS files:";
  auto* intro = new vcont::CStaticText;
  intro->Init(Scaled(8, 4, kPanelWidth - 8, 34), sizeof kIntro - 1, kIntro, vgr::jWordBreak);
  n->Register(intro);
  auto* line = new vcont::CShadedLine;
  line->Init(Scaled(4, 40, in.width - 8, 2));
  n->Register(line);

  panel = new view::CNodeView;
  panel->options &= ~view::voSelectable;
  // The height comes from RowCount, so a row added below needs RowCount to grow with it. With 37
  // rows the panel is 37 * 24 + 8 = 896 units high, and the last row starts at 4 + 36 * 24 = 868.
  panel->Init(Scaled(0, 0, kPanelWidth, int32_t(RowCount) * kRowStep + 8));
  y_ = 4;
  AddKeywordRow("EXPTIME", 0, "FF.ff [seconds]");
  AddKeywordRow("EXPOSURE", 1, "FF.ff [seconds]");
  AddKeywordRow("XBINNING", 2, "x-axis-binning");
  AddKeywordRow("YBINNING", 3, "y-axis-binning");
  AddKeywordRow("GAIN", 4, "FF.ff [e-/ADU]");
  AddKeywordRow("FILTER", 5, "'filter-name'");
  // The literal is split before the C because a hex escape takes in every hex digit that follows,
  // and C is one.
  AddKeywordRow("CCD-TEMP", 6, "FF.ff [\xC2\xB0" "C]");
  AddKeywordRow("UT", 7, "'yyyy-mm-ddThh:mm:ss'");
  AddKeywordRow("DATE-OBS", 8, "'yyyy-mm-ddThh:mm:ss'");
  AddKeywordRow("JD", 9, "'JJJJJJJ.dddddd'");
  AddKeywordRow("DATE-BEG", 10, "'yyyy-mm-ddThh:mm:ss'");
  AddKeywordRow("DATE-END", 11, "'yyyy-mm-ddThh:mm:ss'");
  AddKeywordRow("IMAGETYP", 20, "'object | dark | flat | bias'");
  AddTextRow("OBJECT", 21, nfObject);
  AddAutoRow("Object from saved file name", 21);
  AddTextRow("RA", 12, nfRA);
  AddTextRow("DEC", 13, nfDec);
  AddAutoRow("R.A./Dec. from telescope", 12);
  AddKeywordRow("AZIMUTH", 33, "azimuth [\xC2\xB0]");
  AddKeywordRow("ALTITUDE", 34, "altitude [\xC2\xB0]");
  AddKeywordRow("AIRMASS", 35, "air mass (zenith = 1)");
  AddRealRow("XPIXSIZE", 31, nfPixelWidth);
  AddRealRow("YPIXSIZE", 32, nfPixelDepth);
  AddAutoRow("X/Y pixel size from camera", 31);
  AddRealRow("FOCALLEN", 30, nfFocalLength);
  AddKeywordRow("PIXSCAL1", 18, "angular pixel x size [arc-sec]");
  AddKeywordRow("PIXSCAL2", 19, "angular pixel y size [arc-sec]");
  AddTextRow("TELESCOP", 22, nfTelescope);
  AddTextRow("INSTRUME", 23, nfInstrument);
  AddAutoRow("Instrument from camera name", 23);
  AddTextRow("OBSERVER", 24, nfObserver);
  AddTextRow("OBSERVAT", 26, nfObservatory);
  AddTextRow("ORIGIN", 25, nfOrigin);
  AddAutoRow("Origin from TAVO version", 25);
  AddRealRow("LONG-OBS", 27, nfLongitude);
  AddRealRow("LAT--OBS", 28, nfLatitude);
  AddRealRow("ELEV-OBS", 29, nfElevation);

  // The buttons get a strip of 60 units: one from 4 to 28, the other from 32 to 56. The scroller
  // fills the space between kTop and this line, so an interior 300 high at scale 1 leaves it 240 -
  // 46 = 194.
  const int32_t bottom = in.height - ScaleY(kButtons);
  scroller = new view::CScroller;
  scroller->InitScroller(Rect(0, ScaleY(kTop), in.width, bottom - ScaleY(kTop)), panel, 2);
  scroller->SetContentSize(panel->rect.width, panel->rect.height);
  n->Register(scroller);
  gpsButton = new vcont::CButton;
  // The number after the command is the length of the caption and must be changed along with it.
  gpsButton->Init(Rect((in.width - ScaleX(208)) / 2, bottom + ScaleY(4), ScaleX(208), ScaleY(24)),
                  cmLocationFromGPS, 26, "Read Location from GPS now", -1);
  n->Register(gpsButton);
  telescopeButton = new vcont::CButton;
  telescopeButton->Init(Rect((in.width - ScaleX(208)) / 2, bottom + ScaleY(32), ScaleX(208), ScaleY(24)),
                        cmLocationFromTelescope, 32, "Read Location from Telescope now", -1);
  n->Register(telescopeButton);
  // Sets the state for drivers that are already connected; later changes arrive as notifications.
  UpdateButtons();
}

// Finds a row by its exact check box text, so renaming a label in CreateInterior means changing
// the callers too. Returns null if there is no match.
CNewFITSHeader::TRowControls* CNewFITSHeader::Row(const char* label) {
  for (uint32_t i = 0; i < rowCount_; ++i)
    if (rows[i].check && std::strcmp(rows[i].check->text, label) == 0) return &rows[i];
  return nullptr;
}

void CNewFITSHeader::Apply() {
  // Without rows both masks would come out as zero and wipe the stored choices.
  if (!rowCount_ || !appcore::PTAVO) return;
  appcore::TNewFITSSettings& s = Settings();
  // Both masks are rebuilt from nothing, so a bit that has no row ends up cleared.
  uint64_t defined = 0, automatic = 0;
  for (uint32_t i = 0; i < rowCount_; ++i) {
    TRowControls& r = rows[i];
    // The one must be 64 bits wide before the shift: AZIMUTH, ALTITUDE and AIRMASS use bits 33 to
    // 35.
    if (r.check->GetCheck()) (r.automatic ? automatic : defined) |= uint64_t(1) << r.bit;
    if (r.edit) {
      uint32_t high = 0;
      char* text = FieldText(r.field, &high);
      // Writes straight into the stored text, with the field's capacity as the limit.
      r.edit->GetText(high, text);
    } else if (r.real) {
      double notSet;
      double* v = FieldValue(r.field, &notSet);
      const bool empty = r.real->edit->Text()[0] == 0;
      // Fields without an unset mark take whatever number the box reports, even when it is empty.
      if (std::isnan(notSet)) {
        *v = r.real->GetValue();
      } else {
        *v = empty ? notSet : r.real->GetValue();
        // Longitude and latitude are stored twice, in degrees and in radians, and must change
        // together. 15 degrees is also stored as about 0.2618, while an empty box puts the bare
        // mark 361 into both, not converted.
        if (r.field == nfLongitude) s.Longitude = empty ? 361.0 : *v * M_PI / 180;
        if (r.field == nfLatitude) s.Latitude = empty ? 91.0 : *v * M_PI / 180;
      }
    }
  }
  s.DefinedHeaders = defined;
  s.AutoUpdateHeaders = automatic;
}

// Shows again the fields that can change outside their own boxes, through the drivers or a header
// refresh. Check boxes and the remaining fields keep what they show.
void CNewFITSHeader::Update() {
  for (uint32_t i = 0; i < rowCount_; ++i) {
    TRowControls& r = rows[i];
    switch (r.field) {
      case nfRA: case nfDec: case nfPixelWidth: case nfPixelDepth: case nfObject: case nfInstrument:
      case nfOrigin: case nfLongitude: case nfLatitude: case nfElevation:
        ShowField(r);
        break;
      default:
        break;
    }
  }
  if (interior) interior->InvalidateView();
}

void CNewFITSHeader::UpdateButtons() {
  appcore::CTAVO* app = appcore::PTAVO;
  // The driver pointer is tested before the call, so a missing driver just greys the button.
  if (gpsButton) gpsButton->SetEnabled(app && app->gpsDriver && app->gpsDriver->IsConnected());
  if (telescopeButton)
    telescopeButton->SetEnabled(app && app->telescopeDriver && app->telescopeDriver->IsConnected());
}

// Takes the receiver's position, which is in radians, fills the degree copies from it and shows
// the result. Without a connected receiver that has a fix, the settings stay unchanged.
void CNewFITSHeader::ReadGPS() {
  appcore::CTAVO* app = appcore::PTAVO;
  qgpsdrv::CDriver* g = app ? app->gpsDriver : nullptr;
  // Before its first fix a receiver's record holds zeros, not a place.
  if (!g || !g->IsConnected() || !g->HasFix) return;
  appcore::TNewFITSSettings& s = Settings();
  s.Longitude = g->Position.Longitude;
  s.Latitude = g->Position.Latitude;
  s.LongitudeDeg = s.Longitude * kDegrees;
  s.LatitudeDeg = s.Latitude * kDegrees;
  s.Elevation = g->Position.HeightMSL;
  Update();
}

void CNewFITSHeader::ReadTelescope() {
  appcore::CTAVO* app = appcore::PTAVO;
  qteldrv::CDriver* m = app ? app->telescopeDriver : nullptr;
  if (!m || !m->IsConnected()) return;
  appcore::TNewFITSSettings& s = Settings();
  // A mount that knows no site reports its unknown marks: those are no place.
  if (m->State.Longitude != qteldrv::UnknownLongitude && std::isfinite(m->State.Longitude)) {
    s.Longitude = m->State.Longitude;
    s.LongitudeDeg = s.Longitude * kDegrees;
  }
  if (m->State.Latitude != qteldrv::UnknownLatitude && std::isfinite(m->State.Latitude)) {
    s.Latitude = m->State.Latitude;
    s.LatitudeDeg = s.Latitude * kDegrees;
  }
  Update();
}

void CNewFITSHeader::ReceiveEvent(vcore::TEvent* e) {
  // Any change in a box stores the whole window at once, so a later Update does not bring back old
  // values.
  if (kit::IsValueEvent(e)) {
    Apply();
    vcore::ClearEvent(e);
    return;
  }
  if (e->type & vcore::evCommandMask) {
    switch (e->code) {
      case cmLocationFromGPS:
        vcore::ClearEvent(e);
        ReadGPS();
        return;
      case cmLocationFromTelescope:
        vcore::ClearEvent(e);
        ReadTelescope();
        return;
      case view::cmClose:
        // Stores the boxes, then leaves the event uncleared so that the base class can carry out
        // the close.
        Apply();
        break;
      default:
        break;
    }
  } else if (e->type == vcore::evNotification) {
    switch (e->code) {
      case appcore::ntImagerConnected:
        // Shows the stored instrument text again once an imager has connected.
        if (TRowControls* r = Row("INSTRUME")) ShowField(*r);
        break;
      case 8100: case 8101:
        // Code 8100 enables the button if there is a driver, and 8101 disables it.
        if (gpsButton) gpsButton->SetEnabled(e->code == 8100 && appcore::PTAVO->gpsDriver);
        break;
      case 8200: case 8201:
        if (telescopeButton) telescopeButton->SetEnabled(e->code == 8200 && appcore::PTAVO->telescopeDriver);
        break;
      default:
        break;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

void CNewFITSHeader::Done() {
  if (appcore::PTAVO) {
    // Has to come before the controls are released below, since it reads them.
    Apply();
    appcore::TWindowKeys& k = Settings().Window;
    SavePlace(&k.x, &k.y, &k.w, &k.d);
    // Init takes the height as the client's: the frame is not stored with it,
    // nor what fitting the texts at the first show added (the window is not
    // sizeable: it grew by as much at every opening at 192 dpi).
    k.d = openedHeight_ > 0 ? openedHeight_ : k.d - (rect.height - GetClientRect().height);
    k.Maximized = 0;
  }
  // The callback is cleared only if it is still this one, so one installed by other code survives.
  if (qimg::NewHeaderRefreshed == HeaderRefreshed) qimg::NewHeaderRefreshed = nullptr;
  // The scrolled panel is the scroller's content, not the interior's child.
  if (scroller) scroller->content = nullptr;
  kit::ReleaseChildren(panel);
  kit::Release(panel);
  kit::Dismantle(this, NewFITSTool);
  vwin::CWindow::Done();
}

}  // namespace qtool
