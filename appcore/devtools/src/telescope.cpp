// The telescope window and its pane.
#include "devtools/telescope.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "devices/gpsdrv.h"
#include "devices/teldrv.h"
#include "devtools/catalog.h"
#include "fits/coords.h"
#include "runlib/os.h"
#include "shell/icons.h"
#include "shell/tavo.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/clock.h"

namespace qteltool {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A full circle is 24 hours, so 6 h of right ascension comes to pi/2 radians.
constexpr double kRadPerHour = kPi / 12;
constexpr double kRadPerDegree = kPi / 180;
constexpr uint32_t kWindowStyle = 2915;
// Wide enough for a longitude in degrees, minutes and seconds and for the tracking rate with its hemisphere.
constexpr int32_t kWidth = 286, kHeight = 760;
constexpr int32_t kRow = 20;  // height of a control row

using qtool::devkit::H;
using qtool::devkit::R;
using qtool::devkit::S;
using qtool::devkit::ShowText;

// The window now open, or nullptr. Init sets it, Done clears it, and Window() hands it to the rest
// of the program.
CTelescopeWindow* gWindow = nullptr;

// As the application and its driver can both be absent, these helpers pass nullptr or false on,
// and the pane's methods test for it.
appcore::CTAVO* App() { return appcore::PTAVO; }
appcore::TTelescopeSettings* Settings() { return App() ? &App()->settings.Telescope : nullptr; }
qteldrv::CDriver* Driver() { return App() ? App()->telescopeDriver : nullptr; }
bool Connected() { return Driver() && Driver()->IsConnected(); }
// A capability of the selected mount that reads true.
bool Can(uint32_t index) {
  // The call must succeed and the value must be nonzero. No driver, a failed query and a zero all
  // read as a missing capability.
  uint8_t v = 0;
  return Driver() && Driver()->GetBoolean(index, &v) && v;
}
bool GPSConnected() { return App() && App()->gpsDriver && App()->gpsDriver->IsConnected(); }

// The driver's configure procedure is optional; this test decides both whether the button is
// enabled and whether cmConfigure goes ahead.
bool ExportsConfigure(const qteldrv::CDriver* d) { return d && d->Procs.Configure; }

// Registers the window's factory during static initialization, before the application asks for the
// tool.
const struct TInstall {
  TInstall() { appcore::SetToolFactory(TelescopeTool, qtool::devkit::MakeWindow<CTelescopeWindow>); }
} gInstall;

// The order is the mount's numbering counted from 1: Off is 1, Sideral 2, Lunar 3, Solar 4.
// ShowTracking and cmSetTracking use list positions as mode numbers.
const char* const kTrackingNames[] = {"Off", "Sideral", "Lunar", "Solar"};
const char* const kRAUnits[] = {"h", "m", "s"};
const char* const kAngleUnits[] = {"°", "'", "\""};

}  // namespace

// ---------------------------------------------------------------------------
// Angle boxes

double TAngleBoxes::Get(double radiansPerUnit) const {
  // The sign is asked for apart from the value, because an entry such as -0° 30' has a whole part
  // of 0 and would lose it.
  return SexagesimalToRadians(whole->IsNegative(), int32_t(whole->GetValue()), int32_t(minutes->GetValue()),
                              seconds->GetValue(), radiansPerUnit);
}

void TAngleBoxes::Set(double value, double radiansPerUnit) {
  int32_t w = 0, m = 0;
  double s = 0;
  bool negative = false;
  // Dividing by the unit gives hours or degrees, which To60 splits up. For -0.5 degrees the whole
  // box gets 0 together with the negative flag, so a later Get returns the same side of zero.
  qcat::To60(value / radiansPerUnit, &w, &m, &s, &negative);
  whole->SetValue(w, negative);
  minutes->SetValue(m);
  seconds->SetValue(s);
  whole->InvalidateView();
  minutes->InvalidateView();
  seconds->InvalidateView();
}

// ---------------------------------------------------------------------------
// Pane

// The box and its unit sign share a node, so that fitting the pane to its
// texts moves them as one.
void CTelescopePane::Unit(view::CView* box, const char* text) {
  // The rectangle is copied first, since the box is moved to the node's origin below while the
  // node takes over its old place in the pane.
  const vcom::CRect r = box->rect;
  // The box was registered with the pane when it was added to the controls. It has to leave the
  // pane before it becomes a child of the node.
  Forget(box);
  auto* node = new vcont::CNodeViewControl;
  node->Init(R(r.left, r.top, r.width + vlayout::ScaleX(16), r.height));
  box->NewRect(R(0, 0, r.width, r.height));
  node->Register(box);
  auto* t = new vcont::CStaticText;
  t->Init(R(r.width + vlayout::ScaleX(4), vlayout::ScaleY(2), vlayout::ScaleX(12), vlayout::ScaleY(18)), H(text), text);
  node->Register(t);
  // The sign is a child of the node, not of the pane, so it is handed over with Keep; the node
  // itself goes through Add like an ordinary control.
  controls.Keep(t);
  controls.Add(node);
}

void CTelescopePane::MakeAngle(TAngleBoxes* b, int32_t y, int32_t wholeMin, int32_t wholeMax,
                               const char* const units[3]) {
  // Each box is followed by 16 units for its sign: 72 + 52 + 16 = 140 starts the minutes, and 140
  // + 40 + 16 = 196 the seconds.
  b->whole = controls.Add(new vcont::CIntegerCountBox);
  b->whole->Init(S(72, y, 52, kRow), 0, 1, wholeMin, wholeMax);
  Unit(b->whole, units[0]);
  b->minutes = controls.Add(new vcont::CIntegerCountBox);
  b->minutes->Init(S(140, y, 40, kRow), 0, 1, 0, 59);
  Unit(b->minutes, units[1]);
  b->seconds = controls.Add(new vcont::CRealCountBox);
  // With minutes up to 59 and seconds up to 59.99, the parts stay valid sexagesimal digits, and
  // the range of the whole box alone sets how far the angle reaches.
  b->seconds->Init(S(196, y, 58, kRow), 0, 1, 0, 59.99, 2);
  Unit(b->seconds, units[2]);
}

// Builds the column from top to bottom in design units and fills the lists at the end. The calls
// that enable or fill controls use the member pointers without testing them, so the controls they
// touch must be made first.
void CTelescopePane::Init(const vcom::CRect& r) {
  qtool::devkit::CDevicePane::Init(r);
  // Stands in for the settings when there is no application; the site is marked unknown so that it
  // is not taken for 0, 0.
  appcore::TTelescopeSettings none{};
  none.Longitude = qteldrv::UnknownLongitude;
  none.Latitude = qteldrv::UnknownLatitude;
  const appcore::TTelescopeSettings& s = Settings() ? *Settings() : none;
  const int32_t W = qtool::devkit::DesignX(r.width);
  const int32_t half = (W - 88) / 2;
  // Left edges of three 74-wide buttons with gaps of 8. For W = 286 they are 24, 106 and 188, and
  // half is 99, which makes the second text column end at 278, 8 short of the edge.
  const int32_t bx[3] = {W / 2 - 119, (W - 74) / 2, W / 2 + 45};

  driverList = new vcont::CComboBox;
  driverList->Init(S(72, 8, W - 132, kRow), 63, 0);
  controls.Label(8, 10, 62, "Protocol:", driverList);
  controls.Add(driverList);
  scanButton = controls.Add(new vcont::CIconButton);
  scanButton->Init(S(W - 30, 8, 20, 20), cmScanDrivers, appcore::iconRefresh, appcore::giconRefresh,
                   H("Scan Telescope device drivers"), "Scan Telescope device drivers");
  configureButton = controls.Add(new vcont::CIconButton);
  configureButton->Init(S(W - 56, 8, 20, 20), cmConfigure, appcore::iconConfigure, appcore::giconConfigure,
                        H("Configure Telescope driver"), "Configure Telescope driver");
  autoConnect = controls.Add(new vcont::CCheckBox);
  autoConnect->Init(S(8, 32, W - 16, kRow), H("Automatically connect to selected driver"),
                    "Automatically connect to selected driver", -1, s.Driver.UseSelectedDriver);

  controls.Label(8, 58, 62, "Current EQ:");
  currentRA = controls.Text(72, 56, half);
  currentDec = controls.Text(80 + half, 56, half);
  controls.Label(8, 82, 62, "Current AZ:");
  currentAz = controls.Text(72, 80, half);
  currentAlt = controls.Text(80 + half, 80, half);

  MakeAngle(&newRA, 104, 0, 23, kRAUnits);
  controls.Label(8, 106, 62, "New R.A.:", newRA.whole);
  // Whole degrees end at 89, so the largest entry is 89° 59' 59.99" and a target cannot pass the
  // pole.
  MakeAngle(&newDec, 128, -89, 89, kAngleUnits);
  controls.Label(8, 130, 62, "New Dec.:", newDec.whole);

  catalogList = new vcont::CComboBox;
  catalogList->Init(S(72, 152, half, kRow), 8, 0);
  controls.Label(8, 154, 62, "Catalog:", catalogList);
  controls.Add(catalogList);
  objectList = controls.Add(new vcont::CComboBox);
  objectList->Init(S(80 + half, 152, half, kRow), 16, 0);
  objectDescription = controls.Text(72, 176, W - 80);

  synchronizeButton = controls.Add(new vcont::CButton);
  synchronizeButton->Init(S(bx[0], 200, 74, 24), cmSynchronize, H("Synchronize"), "Synchronize", -1);
  gotoButton = controls.Add(new vcont::CButton);
  gotoButton->Init(S(bx[1], 200, 74, 24), cmGoTo, H("GoTo"), "GoTo", -1);
  stopButton = controls.Add(new vcont::CButton);
  stopButton->Init(S(bx[2], 200, 74, 24), cmStop, H("STOP"), "STOP", -1);

  speedList = new vcont::CComboBox;
  speedList->Init(S(72, 228, W - 80, kRow), 16, 0);
  controls.Label(8, 230, 62, "Speed:", speedList);
  controls.Add(speedList);
  FillSpeedList();

  // These buttons carry two commands, one for pressing and one for releasing, so the mount moves
  // for as long as a button is held.
  northButton = controls.Add(new qtool::CButton2);
  northButton->Init(S(bx[1], 252, 74, 24), cmNorthPress, cmNorthRelease, H("North:Dec+"), "North:Dec+");
  eastButton = controls.Add(new qtool::CButton2);
  eastButton->Init(S(bx[0], 267, 74, 24), cmEastPress, cmEastRelease, H("East:RA+"), "East:RA+");
  westButton = controls.Add(new qtool::CButton2);
  westButton->Init(S(bx[2], 267, 74, 24), cmWestPress, cmWestRelease, H("West:RA-"), "West:RA-");
  southButton = controls.Add(new qtool::CButton2);
  southButton->Init(S(bx[1], 282, 74, 24), cmSouthPress, cmSouthRelease, H("South:Dec-"), "South:Dec-");

  swapRA = controls.Add(new vcont::CCheckBox);
  // The box shows the saved choice, but the buttons are still in their unswapped places here; the
  // window's Show moves them.
  swapRA->Init(S(8, 312, W / 2 - 12, kRow), H("Swap RA buttons"), "Swap RA buttons", -1, s.SwapRAButtons);
  swapDec = controls.Add(new vcont::CCheckBox);
  swapDec->Init(S(W / 2, 312, W / 2 - 8, kRow), H("Swap Dec buttons"), "Swap Dec buttons", -1, s.SwapDecButtons);

  auto line = [&](int32_t y) { controls.Line(y, W); };
  line(336);
  controls.Label(8, 344, 62, "Park state:");
  parkState = controls.Text(72, 342, W - 80);
  setParkButton = controls.Add(new vcont::CButton);
  setParkButton->Init(S(bx[0], 366, 74, 24), cmSetPark, H("Set Park"), "Set Park", -1);
  gotoParkButton = controls.Add(new vcont::CButton);
  gotoParkButton->Init(S(bx[1], 366, 74, 24), cmGotoPark, H("Goto Park"), "Goto Park", -1);
  unparkButton = controls.Add(new vcont::CButton);
  unparkButton->Init(S(bx[2], 366, 74, 24), cmUnpark, H("Unpark"), "Unpark", -1);

  line(394);
  controls.Label(8, 402, 62, "Pier Side:");
  pierSide = controls.Text(72, 400, W - 80);
  pierSideList = controls.Add(new vcont::CComboBox);
  // The width makes the list end level with the middle button, leaving the third column to the Set
  // button.
  pierSideList->Init(S(72, 426, bx[1] + 74 - 72, kRow), 16, 0);
  FillPierSideList();
  setPierSideButton = controls.Add(new vcont::CButton);
  setPierSideButton->Init(S(bx[2], 424, 74, 24), cmSetPierSide, H("Set"), "Set", -1);

  line(452);
  controls.Label(8, 460, 62, "Tracking:");
  tracking = controls.Text(72, 458, W - 80);
  trackingList = controls.Add(new vcont::CComboBox);
  trackingList->Init(S(72, 484, bx[1] + 74 - 72, kRow), 16, 0);
  FillTrackingList();
  setTrackingButton = controls.Add(new vcont::CButton);
  setTrackingButton->Init(S(bx[2], 482, 74, 24), cmSetTracking, H("Set"), "Set", -1);

  line(510);
  controls.Label(8, 518, W - 16, "Telescope loc. (East+, West-, North+, South-)");
  controls.Label(8, 542, 62, "Current loc:");
  currentLon = controls.Text(72, 540, half);
  currentLat = controls.Text(80 + half, 540, half);
  MakeAngle(&newLon, 564, -180, 180, kAngleUnits);
  controls.Label(8, 566, 62, "New Lon.:", newLon.whole);
  // Latitudes end at the poles.
  MakeAngle(&newLat, 588, -90, 90, kAngleUnits);
  controls.Label(8, 590, 62, "New Lat.:", newLat.whole);
  // Has to follow the two MakeAngle calls above, because it writes into the boxes they create.
  ShowSiteLocation();
  const int32_t wide = (W - 24) / 2;
  readGPSButton = controls.Add(new vcont::CButton);
  readGPSButton->Init(S(8, 612, wide, 24), cmReadFromGPS, H("Read from GPS"), "Read from GPS", -1);
  writeButton = controls.Add(new vcont::CButton);
  writeButton->Init(S(W - 8 - wide, 612, wide, 24), cmWriteToTelescope, H("Write to Telescope"), "Write to Telescope",
                    -1);

  line(640);
  controls.Label(8, 650, 62, "PC - tel. time:");
  clockOffset = controls.Text(bx[1], 648, 74);
  setTimeButton = controls.Add(new vcont::CButton);
  setTimeButton->Init(S(bx[2], 646, 74, 24), cmSetPCTime, H("Set PC time"), "Set PC time", -1);

  line(674);
  azSound = controls.Add(new vcont::CCheckBox);
  azSound->Init(S(8, 681, 116, kRow), H("Play sound if Az"), "Play sound if Az", -1, s.AzimuthSoundOn);
  azCompare = controls.Add(new vcont::CComboBox);
  azCompare->Init(S(128, 680, 40, kRow), 1, 0);
  azCompare->AddItem(1, ">", nullptr);
  azCompare->AddItem(1, "<", nullptr);
  // Combo box positions count from 1 and 0 means no selection, so 1 is \">\" and 2 is \"<\";
  // HandleValueChange reads them back the same way.
  azCompare->SetSelIndex(s.AzimuthLessThan ? 2 : 1);
  azLimit = controls.Add(new vcont::CRealCountBox);
  azLimit->Init(S(184, 680, 58, kRow), s.AzimuthLimit, 1, 0, 360, 1);
  Unit(azLimit, "°");
  altSound = controls.Add(new vcont::CCheckBox);
  altSound->Init(S(8, 705, 116, kRow), H("Play sound if Alt"), "Play sound if Alt", -1, s.AltitudeSoundOn);
  altCompare = controls.Add(new vcont::CComboBox);
  altCompare->Init(S(128, 704, 40, kRow), 1, 0);
  altCompare->AddItem(1, ">", nullptr);
  altCompare->AddItem(1, "<", nullptr);
  altCompare->SetSelIndex(s.AltitudeLessThan ? 2 : 1);
  altLimit = controls.Add(new vcont::CRealCountBox);
  altLimit->Init(S(184, 704, 58, kRow), s.AltitudeLimit, 1, -90, 90, 1);
  Unit(altLimit, "°");
  soundFile = new qtool::CSoundFilePathBox;
  soundFile->Init(S(72, 728, W - 80, kRow), 5, "*.wav");
  soundFile->SetFilePath(H(s.LimitSoundFile), s.LimitSoundFile);
  controls.Label(8, 730, 62, "Sound file:", soundFile);
  controls.Add(soundFile);

  FillDriverList();
  // The catalogues are read before their list is filled, and the objects come last because they
  // depend on the selected catalogue.
  LoadCatalogs();
  FillCatalogList();
  FillObjectList();
  // Touches buttons from the whole column, so it can run only after the last of them has been
  // made.
  UpdateControls();
  UpdateGPSButton();
}

void CTelescopePane::Done() {
  // Must come before the base class lets go of the controls, because it clears two combo boxes as
  // well as the catalogue list.
  FreeCatalogs();
  qtool::devkit::CDevicePane::Done();
}

bool CTelescopePane::Ask(const char* caption, const char* line1, const char* line2) {
  // OK is the one answer that counts as consent; closing the box in another way leaves the mount
  // alone.
  return vdlg::DoMessageBox(this, 2, 3, 2, 4, caption, line1, line2, nullptr, vstock::piQMarkBlue32) == vdlg::anOK;
}

// ---------------------------------------------------------------------------
// Lists

void CTelescopePane::FillDriverList() {
  // Returns the driver that the combo box ends up showing, and the configure button follows that
  // driver instead of a separate lookup.
  const qteldrv::CDriver* chosen = qtool::devkit::FillDriverCombo<qteldrv::CDriverClassListElem>(
      driverList, App() ? &App()->telescopeClasses : nullptr, Driver());
  configureButton->SetEnabled(ExportsConfigure(chosen));
}

void CTelescopePane::SelectDriver() {
  appcore::CTAVO* app = App();
  if (!app) return;
  const uint32_t k = driverList->GetSelIndex();
  // Positions 0 and 1 stand for no selection and the entry without a driver, so item data is read
  // from 2 upwards.
  auto* instance = k > 1 ? static_cast<qteldrv::CDriverInstanceListElem*>(driverList->GetItemData(k)) : nullptr;
  if (!instance || !instance->Driver) {
    // Deselecting comes first, so that ShowState below finds no driver and blanks the texts of the
    // old mount.
    app->SelectTelescopeDriver(nullptr);
    speedList->Clear();
    speedList->InvalidateView();
    configureButton->SetEnabled(FALSE);
    ShowState();
    // The disconnect notice came while the old mount was still the selected one.
    UpdateControls();
    app->settings.Telescope.Driver.SelectedDriverName[0] = 0;
    return;
  }
  // Picking the mount already in use skips all this, so it is not selected again and keeps its
  // speed.
  if (instance->Driver != Driver()) {
    app->SelectTelescopeDriver(instance->Driver);
    // Speeds, tracking modes and pier sides belong to the mount, so the three lists are rebuilt
    // once the new one is selected.
    FillSpeedList();
    // No speed chosen yet: the mount keeps its own rather than getting index -1.
    if (Driver() && speedList->GetSelIndex() > 0) Driver()->SetSpeed(speedList->GetSelIndex() - 1);
    FillTrackingList();
    FillPierSideList();
  }
  configureButton->SetEnabled(ExportsConfigure(instance->Driver));
  UpdateControls();
}

void CTelescopePane::FillSpeedList() {
  speedList->Clear();
  // Takes at most 16 names of at most 15 characters, and strnlen keeps an unterminated name from
  // running on. Speed i becomes item i + 1, which is why callers of SetSpeed subtract 1.
  if (qteldrv::CDriver* d = Driver())
    for (uint32_t i = 0; i < d->SpeedCount && i < 16; ++i)
      speedList->AddItem(uint32_t(strnlen(d->SpeedNames[i], 15)), d->SpeedNames[i], nullptr);
  speedList->InvalidateView();
}

void CTelescopePane::FillTrackingList() {
  trackingList->Clear();
  // Without capability 8 the list stays empty. ShowTracking then finds no name for the mode and
  // shows the hemisphere alone.
  if (Can(8))
    for (const char* n : kTrackingNames) trackingList->AddItem(H(n), n, nullptr);
  trackingList->InvalidateView();
}

void CTelescopePane::FillPierSideList() {
  pierSideList->Clear();
  // Capability 10 decides whether a side can be chosen. Item 1 is East and item 2 is West;
  // cmSetPierSide turns them into the mount's codes 2 and 3.
  if (Can(10)) {
    pierSideList->AddItem(4, "East", nullptr);
    pierSideList->AddItem(4, "West", nullptr);
  }
  pierSideList->InvalidateView();
}

// ---------------------------------------------------------------------------
// Enabling and display

void CTelescopePane::UpdateControls() {
  // Enabled states are worked out afresh from the connection, the stored site and the mount's
  // capabilities, so this can be called after a change in one of them without knowing which.
  const bool on = Connected();
  for (view::CView* v : std::initializer_list<view::CView*>{synchronizeButton, gotoButton, stopButton, northButton,
                                                            eastButton, westButton, southButton, setTimeButton})
    v->SetEnabled(on);
  // The stored site goes to the mount only once both halves are known.
  appcore::TTelescopeSettings* s = Settings();
  const bool siteKnown = s && s->Longitude != qteldrv::UnknownLongitude && s->Latitude != qteldrv::UnknownLatitude;
  writeButton->SetEnabled(on && siteKnown);
  // Each group needs a connection as well as its own capability, because a selected mount may be
  // unplugged.
  const bool pier = on && Can(10), track = on && Can(8), park = on && Can(4);
  pierSideList->SetEnabled(pier);
  setPierSideButton->SetEnabled(pier);
  trackingList->SetEnabled(track);
  setTrackingButton->SetEnabled(track);
  setParkButton->SetEnabled(park);
  gotoParkButton->SetEnabled(park);
  unparkButton->SetEnabled(park);
  InvalidateView();
}

void CTelescopePane::UpdateGPSButton() {
  // Looks at the connection alone; whether the receiver has a fix is tested when the button is
  // pressed.
  readGPSButton->SetEnabled(GPSConnected());
  readGPSButton->InvalidateView();
}

void CTelescopePane::ShowCoordinates() {
  char ra[64] = "", dec[64] = "";
  if (qteldrv::CDriver* d = Driver()) {
    // The two coordinates are tested separately, so a mount that knows one of them shows it and
    // leaves the other blank.
    if (d->State.RA != qteldrv::UnknownRA) qcat::RAToStr(d->State.RA, 63, ra, qcat::cfWhole);
    if (d->State.Dec != qteldrv::UnknownDec) qcat::DecToStr(d->State.Dec, 63, dec, qcat::cfWhole);
  }
  ShowText(currentRA, ra);
  ShowText(currentDec, dec);
}

void CTelescopePane::ShowState() {
  char az[64] = "", alt[64] = "";
  const char* park = "";
  qteldrv::CDriver* d = Driver();
  if (d) {
    // Alt/az computed from unknown coordinates or site mean nothing.
    if (d->HorizontalKnown) {
      qcat::DecToStr(d->State.Azimuth, 63, az, qcat::cfWhole);
      qcat::DecToStr(d->State.Altitude, 63, alt, qcat::cfWhole);
    }
    // Several bits can be set at once and the first match wins: a mount that is both slewing and
    // parking shows \"Slewing\".
    const uint16_t st = d->State.State.Status;
    if (st & qteldrv::StatusAtHome)
      park = "At Home";
    else if (st & qteldrv::StatusAtPark)
      park = "At Park";
    else if (st & qteldrv::StatusSlewing)
      park = "Slewing";
    else if (st & qteldrv::StatusParking)
      park = "Parking";
  }
  ShowText(currentAz, az);
  ShowText(currentAlt, alt);
  ShowText(parkState, park);
  // Runs with each state display, so a mount that stays beyond its limit sounds the alarm again on
  // the next state notice.
  PlayLimitSound();
  ShowTracking();
  ShowPierSide();
}

void CTelescopePane::PlayLimitSound() {
  qteldrv::CDriver* d = Driver();
  appcore::TTelescopeSettings* s = Settings();
  // Silent without a driver, settings or a sound file, and also while altitude and azimuth are not
  // known, since a limit cannot be judged then.
  if (!d || !s || !s->LimitSoundFile[0] || !d->HorizontalKnown) return;
  // The mount reports radians while the limit boxes hold degrees.
  const double alt = d->State.Altitude * 180 / kPi, az = d->State.Azimuth * 180 / kPi;
  // The comparison is strict: with \"less than\" and a limit of 20, an altitude of 19.9 sounds and
  // 20.0 does not. The azimuth test works the same way.
  const bool altAlarm = s->AltitudeSoundOn && (s->AltitudeLessThan ? s->AltitudeLimit > alt : alt > s->AltitudeLimit);
  const bool azAlarm = s->AzimuthSoundOn && (s->AzimuthLessThan ? s->AzimuthLimit > az : az > s->AzimuthLimit);
  if (!altAlarm && !azAlarm) return;
  vsound::CWavePlayer& player = App()->wavePlayer;
  // Both alarms share one player and one file, so the sound is stopped and started over, once even
  // if both limits are passed.
  player.Stop();
  player.Play(uint32_t(strnlen(s->LimitSoundFile, 259)), s->LimitSoundFile);
}

// Shows the site reported by the mount itself, unlike ShowSiteLocation, which fills the entry
// boxes from the program's settings.
void CTelescopePane::ShowLocation() {
  char lon[64] = "", lat[64] = "";
  if (qteldrv::CDriver* d = Driver()) {
    if (d->State.Longitude != qteldrv::UnknownLongitude) qcat::DecToStr(d->State.Longitude, 63, lon, qcat::cfWhole);
    if (d->State.Latitude != qteldrv::UnknownLatitude) qcat::DecToStr(d->State.Latitude, 63, lat, qcat::cfWhole);
  }
  ShowText(currentLon, lon);
  ShowText(currentLat, lat);
}

void CTelescopePane::ShowPierSide() {
  qteldrv::CDriver* d = Driver();
  if (!d) {
    ShowText(pierSide, "");
    return;
  }
  // The index is the mount's pier side code, so the order is fixed; cmSetPierSide sends the same 2
  // for East and 3 for West.
  static const char* const kSides[] = {"", "Fork", "East", "West"};
  const uint8_t side = d->State.State.PierSide;
  // A code above 3 has no name, and the text shown before then stays.
  if (side < 4) ShowText(pierSide, kSides[side]);
}

void CTelescopePane::ShowTracking() {
  char text[64] = "";
  if (qteldrv::CDriver* d = Driver()) {
    const uint8_t m = d->State.State.Tracking;
    if (m != 0) {
      // The mode doubles as a position in the tracking list, checked against its length first.
      // Mode 2 with hemisphere 1 gives \"Sideral (Northern hemisphere)\"; mode 0 leaves the field
      // empty.
      const char* entry = m <= trackingList->GetCount() ? trackingList->GetItemText(m) : "";
      const uint8_t h = d->State.State.Hemisphere;
      const char* half = h == 1   ? " (Northern hemisphere)"
                         : h == 2 ? " (Southern hemisphere)"
                                  : " (hemisphere undefined)";
      // Limits the text to 32 characters; the longest pairing of the built-in names, \"Sideral\"
      // with the undefined hemisphere, takes 30.
      snprintf(text, 33, "%s%s", entry ? entry : "", half);
    }
  }
  ShowText(tracking, text);
}

void CTelescopePane::ShowClockOffset() {
  char text[64] = "";
  // A mount that has given no date has no offset to show.
  if (Connected() && std::isfinite(Driver()->ClockOffset)) snprintf(text, sizeof text, "%.1f s", Driver()->ClockOffset);
  ShowText(clockOffset, text);
}

void CTelescopePane::ShowSiteLocation() {
  appcore::TTelescopeSettings* s = Settings();
  const double lon = s ? s->Longitude : qteldrv::UnknownLongitude;
  const double lat = s ? s->Latitude : qteldrv::UnknownLatitude;
  // An unknown half appears as 0 in the boxes but stays unknown in the settings, so displaying it
  // does not enable the write button.
  newLon.Set(lon == qteldrv::UnknownLongitude ? 0 : lon, kRadPerDegree);
  newLat.Set(lat == qteldrv::UnknownLatitude ? 0 : lat, kRadPerDegree);
}

// ---------------------------------------------------------------------------
// Fields

void CTelescopePane::GetTargetEQ(double* ra, double* dec) const {
  *ra = newRA.Get(kRadPerHour);
  *dec = newDec.Get(kRadPerDegree);
}

void CTelescopePane::SetTargetEQ(double ra, double dec) {
  // Both arguments are radians; the unit passed along splits right ascension into hours and
  // declination into degrees.
  newRA.Set(ra, kRadPerHour);
  newDec.Set(dec, kRadPerDegree);
}

namespace {

// Two buttons trade places; each keeps its own size (grown to its text).
void TradePlaces(view::CView* a, view::CView* b) {
  vcom::CRect ra = a->rect, rb = b->rect;
  // Left and top alone change hands; width and height stay with their own button.
  std::swap(ra.left, rb.left);
  std::swap(ra.top, rb.top);
  a->NewRect(ra);
  b->NewRect(rb);
  a->InvalidateView();
  b->InvalidateView();
}

}  // namespace

// A second call puts the buttons back, so callers must make sure that a swap is due. The buttons
// take their commands with them: East still sends East from its new place.
void CTelescopePane::SwapRAButtons() {
  TradePlaces(eastButton, westButton);
  InvalidateView();
}

void CTelescopePane::SwapDecButtons() {
  TradePlaces(northButton, southButton);
  InvalidateView();
}

// ---------------------------------------------------------------------------
// Catalogues

void CTelescopePane::LoadCatalogs() {
  // Lets go of an earlier load first, so that reading starts from an empty list.
  FreeCatalogs();
  char path[260];
  CatalogFilePath(sizeof path - 1, path);
  ReadCatalogFile(path, &catalogs);
}

void CTelescopePane::FreeCatalogs() {
  // The items point into the catalogue elements, so the boxes are emptied before the elements are
  // freed. The boxes are tested because they may not have been made yet.
  if (catalogList) catalogList->Clear();
  if (objectList) objectList->Clear();
  FreeCatalogList(&catalogs);
}

void CTelescopePane::FillCatalogList() {
  catalogList->Clear();
  for (vlist::CListElem* e = catalogs.first; e; e = e->next) {
    auto* c = static_cast<CCatalogListElem*>(e);
    // The element itself is kept as the item's data, which is how FillObjectList gets from the
    // selection to the objects.
    catalogList->AddItem(uint32_t(strnlen(c->Name, 8)), c->Name, c);
  }
  catalogList->InvalidateView();
}

void CTelescopePane::FillObjectList() {
  const uint32_t k = catalogList->GetSelIndex();
  // With no catalogue selected the object list and the target boxes stay as they are.
  if (!k) return;
  auto* c = static_cast<CCatalogListElem*>(catalogList->GetItemData(k));
  objectList->Clear();
  if (c)
    for (vlist::CListElem* e = c->Objects.first; e; e = e->next) {
      auto* o = static_cast<CObjectListElem*>(e);
      objectList->AddItem(uint32_t(strnlen(o->Name, 16)), o->Name, o);
    }
  objectList->InvalidateView();
  // Refilling may change which object is selected, so the target boxes and the description are
  // brought into line at once.
  ApplySelectedObject();
}

void CTelescopePane::ApplySelectedObject() {
  const uint32_t k = objectList->GetSelIndex();
  auto* o = k ? static_cast<CObjectListElem*>(objectList->GetItemData(k)) : nullptr;
  if (!o) return;
  // Hours, minutes and seconds are copied as the catalogue has them, without a detour through
  // radians that could round them.
  newRA.whole->SetValue(o->RAHours);
  newRA.minutes->SetValue(o->RAMinutes);
  newRA.seconds->SetValue(o->RASeconds);
  // The sign is passed separately, so that an object at -0° 20' keeps its southern declination.
  newDec.whole->SetValue(o->DecDegrees, o->DecNegative);
  newDec.minutes->SetValue(o->DecMinutes);
  newDec.seconds->SetValue(o->DecSeconds);
  ShowText(objectDescription, o->Description);
  for (view::CView* v : std::initializer_list<view::CView*>{newRA.whole, newRA.minutes, newRA.seconds, newDec.whole,
                                                            newDec.minutes, newDec.seconds})
    v->InvalidateView();
}

// ---------------------------------------------------------------------------
// Events

void CTelescopePane::HandleCommand(uint32_t code) {
  appcore::CTAVO* app = App();
  qteldrv::CDriver* d = Driver();
  // True only if there is a driver, so the branches below that test it can use d without a test of
  // their own.
  const bool on = Connected();
  switch (code) {
    case cmScanDrivers:
      // The mount is stopped while it is still selected; after that it is deselected, the drivers
      // are looked up again, and the lists are rebuilt from the result.
      if (d) d->Stop();
      if (!app) return;
      app->SelectTelescopeDriver(nullptr);
      app->InitTelescopeDrivers();
      driverList->Clear();
      FillDriverList();
      FillSpeedList();
      FillTrackingList();
      FillPierSideList();
      UpdateControls();
      return;
    case cmConfigure:
      if (!d || !ExportsConfigure(d)) return;
      d->Configure();
      // Configuring can change what the driver calls itself and its speeds, so the shown entry,
      // the stored name and the lists are brought up to date.
      d->UpdateSpeedDescriptions();
      if (app)
        qtool::devkit::RenameChosen(driverList, d->Description, app->settings.Telescope.Driver.SelectedDriverName);
      FillSpeedList();
      FillTrackingList();
      FillPierSideList();
      return;
    case cmEastPress:
    case cmWestPress:
    case cmNorthPress:
    case cmSouthPress: {
      if (!on) return;
      // Direction codes are 1 north, 2 south, 3 east and 4 west. They depend on the command, not
      // on where a swapped button stands.
      const uint32_t direction = code == cmEastPress ? 3 : code == cmWestPress ? 4 : code == cmNorthPress ? 1 : 2;
      d->StartMove(direction);
      return;
    }
    case cmEastRelease:
    case cmWestRelease:
    case cmNorthRelease:
    case cmSouthRelease:
    case cmStop:
      // Releasing a direction button sends the same stop as the STOP button, and neither waits for
      // a confirmation.
      if (on) d->Stop();
      return;
    case cmSynchronize:
      // The connection is tested before the question, so an unplugged mount brings up no message
      // box.
      if (on && Ask("Confirm Telescope Synchronization", "Telescope coordinates will be set",
                    "to defined R.A. and Dec. values.")) {
        double ra = 0, dec = 0;
        GetTargetEQ(&ra, &dec);
        d->Synchronize(ra, dec);
      }
      return;
    case cmGoTo:
      if (on && Ask("Confirm Telescope Slew", "Telescope will slew (GoTo) to", "defined R.A. and Dec. values.")) {
        double ra = 0, dec = 0;
        // The target is read from the boxes after the user agrees and passed on in radians.
        GetTargetEQ(&ra, &dec);
        d->GoTo(ra, dec);
      }
      return;
    case cmReadFromGPS: {
      qgpsdrv::CDriver* g = app ? app->gpsDriver : nullptr;
      // A receiver without a fix still holds its zero record: no site in it.
      if (!g || !g->IsConnected() || !g->HasFix) return;
      // Receiver and settings both hold radians, so the values are copied unchanged. Both halves
      // are now set, which lets UpdateControls enable the write button on a connected mount.
      app->settings.Telescope.Longitude = g->Position.Longitude;
      app->settings.Telescope.Latitude = g->Position.Latitude;
      ShowSiteLocation();
      UpdateControls();
      return;
    }
    case cmWriteToTelescope:
      if (on && app) {
        // Sends the stored site, not the text of the boxes. UpdateControls keeps the button
        // disabled until both halves are known, and this branch does not test that again.
        d->SetLocation(app->settings.Telescope.Longitude, app->settings.Telescope.Latitude);
        d->InitGetLocation();
      }
      return;
    case cmSetTracking:
      if (on && Ask("Confirm Set Telescope Tracking", "Telescope will set tracking", "mode to chosen value"))
        d->SetTracking(int32_t(trackingList->GetSelIndex()));
      return;
    case cmSetPierSide:
      if (on && Ask("Confirm Telescope Pier Side Swap", "Telescope will set Pier Side", "to chosen value")) {
        // With no side selected, k is 0 and nothing is sent, even after the user has agreed.
        const uint32_t k = pierSideList->GetSelIndex();
        if (k == 1)
          d->SetPierSide(2);
        else if (k == 2)
          d->SetPierSide(3);
      }
      return;
    case cmSetPark:
      // Unlike cmGotoPark, marking the park position and unparking go ahead without a question.
      if (on) d->SetPark();
      return;
    case cmGotoPark:
      if (on && Ask("Confirm Telescope Park", "Telescope will slew to defined", "park position and stand still."))
        d->Park();
      return;
    case cmUnpark:
      if (on) d->Unpark();
      return;
    case cmSetPCTime:
      if (on) {
        SYSTEMTIME now;
        // The system time is UTC, and it is turned into a Julian Date because that is the form the
        // mount's clock call takes.
        GetSystemTime(&now);
        d->SetJD(os::SystemTimeToJD(now));
        d->InitGetJD();
      }
      return;
    default: return;
  }
}

void CTelescopePane::HandleValueChange(void* c) {
  appcore::TTelescopeSettings* s = Settings();
  // The driver, speed, catalogue and object lists work without settings, so they are handled
  // before the test for them.
  if (c == driverList) {
    SelectDriver();
  } else if (c == speedList) {
    // The list counts from 1 and the driver from 0, so the first speed goes out as 0; an empty
    // selection sends nothing.
    if (Driver() && speedList->GetSelIndex() > 0) Driver()->SetSpeed(speedList->GetSelIndex() - 1);
  } else if (c == catalogList) {
    FillObjectList();
  } else if (c == objectList) {
    ApplySelectedObject();
  } else if (!s) {
    // The branches after this one store into the settings and rely on this exit when there are
    // none.
    return;
  } else if (newLon.Owns(c)) {
    // A change in one of the three boxes rebuilds the whole angle. It may also make the site
    // complete, so the write button is looked at again.
    s->Longitude = newLon.Get(kRadPerDegree);
    UpdateControls();
  } else if (newLat.Owns(c)) {
    // Degrees stop at ±90, and so does the whole value.
    const double lat = newLat.Get(kRadPerDegree);
    // The minutes can push the value past the pole: 90° 30' is stored as exactly pi/2, and the
    // southern side is cut in the same way.
    s->Latitude = lat > kPi / 2 ? kPi / 2 : lat < -kPi / 2 ? -kPi / 2 : lat;
    UpdateControls();
  } else if (c == azCompare) {
    s->AzimuthLessThan = azCompare->GetSelIndex() == 2;
  } else if (c == azLimit) {
    s->AzimuthLimit = azLimit->GetValue();
  } else if (c == altCompare) {
    s->AltitudeLessThan = altCompare->GetSelIndex() == 2;
  } else if (c == altLimit) {
    s->AltitudeLimit = altLimit->GetValue();
  } else if (c == soundFile) {
    soundFile->GetFilePath(259, s->LimitSoundFile);
  }
}

void CTelescopePane::HandleCheck(void* c) {
  appcore::TTelescopeSettings* s = Settings();
  if (!s) return;
  if (c == autoConnect) {
    s->Driver.UseSelectedDriver = autoConnect->GetCheck();
  } else if (c == swapRA) {
    // Swapping is a toggle, so it is done only when the box differs from the setting; a repeated
    // notice of the same state would otherwise undo it. The casts make different nonzero values
    // count as equal.
    if (bool(swapRA->GetCheck()) != bool(s->SwapRAButtons)) {
      s->SwapRAButtons = swapRA->GetCheck();
      SwapRAButtons();
    }
  } else if (c == swapDec) {
    if (bool(swapDec->GetCheck()) != bool(s->SwapDecButtons)) {
      s->SwapDecButtons = swapDec->GetCheck();
      SwapDecButtons();
    }
  } else if (c == azSound) {
    s->AzimuthSoundOn = azSound->GetCheck();
  } else if (c == altSound) {
    s->AltitudeSoundOn = altSound->GetCheck();
  }
}

void CTelescopePane::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evCommand && !e->stopped) {
    const uint32_t code = e->code;
    if (code == vcont::ceValueChanged || code == vcont::ceCountUp || code == vcont::ceCountDown) {
      StopEvent(e);
      // Value changes from the pane's controls end here, including those that HandleValueChange
      // has no branch for.
      HandleValueChange(e->data);
      return;
    }
    if (code == vcont::ceCheckChanged) {
      StopEvent(e);
      HandleCheck(e->data);
      return;
    }
    // The pane's own commands form one range of codes, of which 19014 is left to the base class.
    if (code >= cmScanDrivers && code <= cmSetPCTime && code != 19014) {
      StopEvent(e);
      HandleCommand(code);
      return;
    }
  } else if (e->type == vcore::evNotification) {
    // Notices refresh just the part of the display they concern, and then still go on to the base
    // class. 8100 and 8101 come from the GPS receiver, the 8200 range from the mount.
    switch (e->code) {
      case 8100:
      case 8101: UpdateGPSButton(); break;
      case 8200:
      case 8201: UpdateControls(); break;
      case 8202: ShowState(); break;
      case 8203: ShowCoordinates(); break;
      case 8204: ShowLocation(); break;
      case 8208:
      case 8210: ShowTracking(); break;
      case 8209: ShowPierSide(); break;
      case 8211: ShowClockOffset(); break;
      default: break;
    }
  }
  qtool::devkit::CDevicePane::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// Window

CTelescopeWindow::CTelescopeWindow() = default;

void CTelescopeWindow::Init() {
  appcore::TTelescopeSettings* s = Settings();
  const vcom::CRect r = ToolRect(s ? s->Window.x : 0, s ? s->Window.y : 0, kWidth, kHeight);
  // The interior holds the whole 760-pixel column of controls.
  InitClient(r, kWindowStyle, Connected() ? "Telescope Control (connected)" : "Telescope Control (unplugged)");
  // The size before DPI scaling becomes the minimum, so this call stands ahead of the adjustment.
  SetMinSize(rect.width, rect.height);
  AdjustSizeToSystemDPI();
  gWindow = this;
  CreateInterior();
}

void CTelescopeWindow::CreateInterior() {
  // Made once the window has its size at this DPI (not from within InitClient):
  // the pane lays its controls out over the interior it is given.
  if (!pane && (winFlags & vwin::wfInteriorMade)) pane = qtool::devkit::MakePane<CTelescopePane>(this);
}

// The saved swaps are made once the buttons have grown to their texts: a
// button that grows pushes those to its right, so swapping before the growth
// would put them elsewhere than swapping the grown ones by the boxes.
void CTelescopeWindow::Show() {
  // Read before the base class shows the window, since the fitting takes place there. On later
  // showings the buttons already stand swapped, and another swap would put them back.
  const bool first = !(winFlags & vwin::wfFitted);
  qtool::CToolWindow::Show();
  const appcore::TTelescopeSettings* s = Settings();
  if (!first || !pane || !s) return;
  if (s->SwapRAButtons) pane->SwapRAButtons();
  if (s->SwapDecButtons) pane->SwapDecButtons();
}

void CTelescopeWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evNotification && (e->code == 8200 || e->code == 8201)) {
    const char* t = e->code == 8200 ? "Telescope Control (connected)" : "Telescope Control (unplugged)";
    SetWinTitle(H(t), t);
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

void CTelescopeWindow::Done() {
  // The place is saved before the window is taken down, and the pane is released before the base
  // class finishes.
  if (appcore::TTelescopeSettings* s = Settings()) SavePlace(&s->Window.x, &s->Window.y);
  // Clears the pointer only if it still refers to this window, so closing an older one does not
  // hide a newer one from Window().
  if (gWindow == this) gWindow = nullptr;
  ReportClosed(TelescopeTool);
  view::Release(pane);
  vwin::CWindow::Done();
}

void CTelescopeWindow::SetNewEQ(double ra, double dec) {
  // Takes radians and fills the target boxes without moving the mount; GoTo remains the user's
  // step. Without a pane the call has no effect.
  if (pane) pane->SetTargetEQ(ra, dec);
}

CTelescopeWindow* Window() { return gWindow; }

void Init_() {
  static std::atomic<uint32_t> count{0};
  // fetch_add returns the count before the increment, so the first caller sees 0 and does the
  // work, while later callers see 1 or more and return.
  if (count.fetch_add(1) >= 1) return;
  appcore::Init_();
  qteldrv::Init_();
}

}  // namespace qteltool
