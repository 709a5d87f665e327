// The dome window, its pane and the mount geometry dialog.
#include "devtools/dome.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "devices/gpsdrv.h"
#include "devices/teldrv.h"
#include "fits/coords.h"
#include "runlib/StrConv.h"
#include "shell/icons.h"
#include "shell/tavo.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace qtool {

namespace {

using devkit::H;
using devkit::R;
using devkit::S;
using devkit::ShowText;

constexpr uint32_t kWindowStyle = 2915;
constexpr uint32_t kDialogStyle = 2819;

appcore::CTAVO* App() { return appcore::PTAVO; }
appcore::TDomeSettings* Settings() { return App() ? &App()->settings.Dome : nullptr; }
qdomedrv::CDriver* Dome() { return App() ? App()->domeDriver : nullptr; }
qteldrv::CDriver* Mount() { return App() ? App()->telescopeDriver : nullptr; }
bool DomeConnected() { return Dome() && Dome()->IsConnected(); }

// A flag of the dome that reads true; a failed call counts as false.
bool Flag(uint32_t index) {
  uint8_t v = 0;
  return Dome() && Dome()->GetBoolean(index, &v) && v;
}
// A flag that can be read at all, and its value.
bool ReadFlag(uint32_t index, bool* value) {
  uint8_t v = 0;
  if (!Dome() || !Dome()->GetBoolean(index, &v)) return false;
  *value = v != 0;
  return true;
}
bool Value(uint32_t index, float* v) { return Dome() && Dome()->GetFloat(index, v); }

void ShowOneDecimal(vcont::CEditBox* box, uint32_t index) {
  float v = 0;
  char t[32] = "";
  BOOLEAN ok = FALSE;
  if (Value(index, &v) && std::isfinite(v)) Str::FixRealToStrA(double(qcat::Round2f(v, 1)), 1, sizeof t - 1, t, &ok);
  if (!ok) t[0] = 0;
  ShowText(box, t);
}

const struct TInstall {
  TInstall() { appcore::SetToolFactory(DomeTool, devkit::MakeWindow<CDomeWindow>); }
} gInstall;

}  // namespace

// ---------------------------------------------------------------------------
// Pane

void CDomePane::Init(const vcom::CRect& r) {
  devkit::CDevicePane::Init(r);
  appcore::TDomeSettings none{};
  const appcore::TDomeSettings& s = Settings() ? *Settings() : none;
  const int32_t W = devkit::DesignX(r.width);
  devkit::CControls& c = controls;
  auto button = [&](int32_t x, int32_t y, uint32_t command, const char* text) {
    auto* b = c.Add(new vcont::CButton);
    b->Init(S(x, y, 60, 24), command, H(text), text, -1);
    return b;
  };
  auto button2 = [&](int32_t x, int32_t y, uint32_t press, uint32_t release, const char* text) {
    auto* b = c.Add(new CButton2);
    b->Init(S(x, y, 60, 24), press, release, H(text), text);
    return b;
  };

  driverCombo = new vcont::CComboBox;
  driverCombo->Init(S(60, 8, W - 120, 20), 63, 0);
  c.Label(8, 10, 50, "Protocol:", driverCombo);
  c.Add(driverCombo);
  scanButton = c.Add(new vcont::CIconButton);
  scanButton->Init(S(W - 30, 8, 20, 20), cmDomeScan, appcore::iconRefresh, appcore::giconRefresh,
                   H("Scan Dome device drivers"), "Scan Dome device drivers");
  configureButton = c.Add(new vcont::CIconButton);
  configureButton->Init(S(W - 56, 8, 20, 20), cmDomeConfigure, appcore::iconConfigure, appcore::giconConfigure,
                        H("Configure Dome driver"), "Configure Dome driver");
  autoConnect = c.Add(new vcont::CCheckBox);
  autoConnect->Init(S(8, 36, W - 16, 20), H("Automatically connect to selected driver"),
                    "Automatically connect to selected driver", -1, s.Driver.UseSelectedDriver);
  c.Label(8, 69, 50, "Home:");
  homeText = c.Text(60, 67, 124);
  findButton = button(188, 64, cmFindHome, "Find");
  c.Line(92, W);
  syncBox = c.Add(new vcont::CCheckBox);
  syncBox->Init(S(8, 99, W - 16, 20), H("Synchronize dome slot with Telescope"), "Synchronize dome slot with Telescope",
                -1, s.SyncToTelescope);
  c.Label(8, 126, 50, "Sync:");
  syncText = c.Text(60, 124, 188);
  c.Label(8, 152, 50, "Pier side:");
  noOffset = c.Add(new vcont::CRadioButton);
  noOffset->Init(S(60, 150, 62, 20), H("No ofs."), "No ofs.", -1, 1, s.Hemisphere == 0);
  east = c.Add(new vcont::CRadioButton);
  east->Init(S(124, 150, 62, 20), H("East"), "East", -1, 1, s.Hemisphere > 0);
  west = c.Add(new vcont::CRadioButton);
  west->Init(S(188, 150, 60, 20), H("West"), "West", -1, 1, s.Hemisphere < 0);
  pierFromTelescope = c.Add(new vcont::CCheckBox);
  pierFromTelescope->Init(S(60, 174, W - 68, 20), H("Pier side from telescope"), "Pier side from telescope", -1,
                          s.PierSideFromTelescope);
  parametersButton = c.Add(new vcont::CButton);
  parametersButton->Init(S(60, 198, 188, 24), cmDomeParameters, H("Slot to GEM sync parameters..."),
                         "Slot to GEM sync parameters...", -1);
  c.Line(226, W);
  c.Label(8, 238, 50, "Slew:");
  slewText = c.Text(60, 236, 124);
  stopSlewButton = button(188, 232, cmAbortSlew, "Stop Slew");
  c.Line(260, W);
  azimuthBox = new vcont::CRealCountBox;
  azimuthBox->Init(S(60, 268, 64, 20), 180, 1, 0, 360, 1);
  c.Label(8, 270, 50, "Azimuth:", azimuthBox);
  c.Add(azimuthBox);
  c.Label(130, 270, 56, "Actual:");
  azimuthText = c.Text(188, 268, 60);
  slewAzimuthButton = button(60, 294, cmSlewAzimuth, "Slew");
  leftButton = button2(124, 294, cmLeftPress, cmLeftRelease, "< Left");
  rightButton = button2(188, 294, cmRightPress, cmRightRelease, "Right >");
  syncButton = button(60, 322, cmDomeSync, "Sync");
  setParkButton = button(124, 322, cmDomeSetPark, "Set Park");
  parkButton = button(188, 322, cmDomePark, "Park");
  c.Line(350, W);
  altitudeBox = new vcont::CRealCountBox;
  altitudeBox->Init(S(60, 358, 64, 20), 45, 1, 0, 90, 1);
  c.Label(8, 360, 50, "Altitude:", altitudeBox);
  c.Add(altitudeBox);
  c.Label(130, 360, 56, "Actual:");
  altitudeText = c.Text(188, 358, 60);
  slewAltitudeButton = button(60, 384, cmSlewAltitude, "Slew");
  upButton = button2(124, 384, cmUpPress, cmUpRelease, "Up");
  downButton = button2(188, 384, cmDownPress, cmDownRelease, "Down");
  c.Line(412, W);
  c.Label(8, 423, 50, "Shutter:");
  openButton = button(60, 421, cmOpenShutter, "Open");
  closeButton = button(124, 421, cmCloseShutter, "Close");
  shutterText = c.Text(188, 421, 60);
  c.Line(446, W);
  c.Label(8, 457, 114, "Dome temperature:");
  temperatureText = c.Text(124, 455, W - 132);
  c.Label(8, 485, 114, "Cloud cover:");
  cloudText = c.Text(124, 483, W - 132);

  FillDriverComboBox();
  UpdateState();
  // Opened on a dome that is connected already: it is refreshed from now on.
  if (DomeConnected()) view::RegisterTimer(this, DomePeriod);
}

void CDomePane::Done() {
  view::ForgetTimer(this);
  devkit::CDevicePane::Done();
}

void CDomePane::FillDriverComboBox() {
  const auto* chosen = devkit::FillDriverCombo<qdomedrv::CDriverClassListElem>(
      driverCombo, App() ? &App()->domeClasses : nullptr, Dome());
  configureButton->SetEnabled(chosen && chosen->Procs.Configure);
}

void CDomePane::SelectDriverFromComboBox() {
  appcore::CTAVO* app = App();
  if (!app) return;
  qdomedrv::CDriver* d = devkit::ChosenDriver<qdomedrv::CDriverClassListElem, qdomedrv::CDriver>(driverCombo);
  if (!d) {
    app->SelectDomeDriver(nullptr);
    configureButton->SetEnabled(FALSE);
    app->settings.Dome.Driver.SelectedDriverName[0] = 0;
    UpdateState();
    return;
  }
  if (d != Dome()) app->SelectDomeDriver(d);
  configureButton->SetEnabled(d->Procs.Configure != nullptr);
  UpdateState();
}

// ---------------------------------------------------------------------------
// State

void CDomePane::DisableSlotGroup() {
  syncBox->SetCheck(FALSE);
  if (Settings()) Settings()->SyncToTelescope = 0;
  for (view::CView* v : std::initializer_list<view::CView*>{syncBox, pierFromTelescope, noOffset, east, west})
    v->SetEnabled(FALSE);
}

void CDomePane::ClearAzimuthGroup() {
  ShowText(azimuthText, "");
  for (view::CView* v :
       std::initializer_list<view::CView*>{slewAzimuthButton, leftButton, rightButton, setParkButton, parkButton})
    v->SetEnabled(FALSE);
}

void CDomePane::ClearAltitudeGroup() {
  ShowText(altitudeText, "");
  for (view::CView* v : std::initializer_list<view::CView*>{altitudeBox, slewAltitudeButton, upButton, downButton})
    v->SetEnabled(FALSE);
}

void CDomePane::ClearShutterGroup() {
  ShowText(shutterText, "");
  openButton->SetEnabled(FALSE);
  closeButton->SetEnabled(FALSE);
}

void CDomePane::UpdateState() {
  appcore::TDomeSettings* s = Settings();
  bool reachable = DomeConnected();
  if (!reachable) {
    DisableSlotGroup();
  } else if (Flag(15)) {
    DisableSlotGroup();
    ShowText(slewText, "Slaved to telescope");
    reachable = false;
  }
  if (!reachable) {
    ClearAzimuthGroup();
    azimuthBox->SetEnabled(FALSE);
    syncButton->SetEnabled(FALSE);
    ClearAltitudeGroup();
    ClearShutterGroup();
    ShowText(homeText, "");
    findButton->SetEnabled(FALSE);
    if (!Dome()) ShowText(slewText, "");
    InvalidateView();
    return;
  }
  findButton->SetEnabled(TRUE);
  azimuthBox->SetEnabled(TRUE);
  syncButton->SetEnabled(Flag(13));
  if (!Flag(2)) {
    ShowText(homeText, "Out of sync.");
    DisableSlotGroup();
    ClearAzimuthGroup();
    ClearAltitudeGroup();
    ClearShutterGroup();
    InvalidateView();
    return;
  }
  ShowText(homeText, "Synchronized");
  for (view::CView* v : std::initializer_list<view::CView*>{syncBox, pierFromTelescope, noOffset, east, west})
    v->SetEnabled(TRUE);
  if (s) {
    syncBox->SetCheck(s->SyncToTelescope);
    pierFromTelescope->SetCheck(s->PierSideFromTelescope);
    (s->Hemisphere == 0 ? noOffset : s->Hemisphere > 0 ? east : west)->SetCheck(TRUE);
  }
  UpdateSlewText();
  if (s && s->SyncToTelescope) {
    ClearAzimuthGroup();
    ClearAltitudeGroup();
    ClearShutterGroup();
    InvalidateView();
    return;
  }
  azimuthText->SetEnabled(TRUE);
  UpdateAzimuthText();
  const bool slew = Flag(8);
  azimuthBox->SetEnabled(slew);
  slewAzimuthButton->SetEnabled(slew);
  leftButton->SetEnabled(slew && Flag(9));
  rightButton->SetEnabled(slew && Flag(9));
  parkButton->SetEnabled(Flag(5));
  setParkButton->SetEnabled(Flag(10));
  altitudeText->SetEnabled(TRUE);
  UpdateAltitudeText();
  const bool slewAlt = Flag(6);
  altitudeBox->SetEnabled(slewAlt);
  slewAltitudeButton->SetEnabled(slewAlt);
  upButton->SetEnabled(slewAlt && Flag(7));
  downButton->SetEnabled(slewAlt && Flag(7));
  shutterText->SetEnabled(TRUE);
  UpdateShutterText();
  openButton->SetEnabled(Flag(11));
  closeButton->SetEnabled(Flag(11));
  homeText->SetEnabled(TRUE);
  findButton->SetEnabled(Flag(4));
  InvalidateView();
}

void CDomePane::UpdateAzimuthText() { ShowOneDecimal(azimuthText, 1); }
void CDomePane::UpdateAltitudeText() { ShowOneDecimal(altitudeText, 0); }

void CDomePane::UpdateShutterText() {
  bool open = false;
  ShowText(shutterText, ReadFlag(14, &open) ? (open ? "Opened" : "Closed") : "");
}

void CDomePane::UpdateSlewText() {
  if (!Dome()) {
    ShowText(slewText, "");
    return;
  }
  // Slaved by its driver, the dome goes where the telescope points: that stays shown.
  if (Flag(15)) {
    ShowText(slewText, "Slaved to telescope");
    return;
  }
  bool moving = false;
  ShowText(slewText, ReadFlag(16, &moving) && moving ? "Moving" : "Standing still");
}

void CDomePane::UpdateWeatherTexts() {
  float v = 0;
  char t[64] = "not measured";
  if (Value(2, &v) && std::isfinite(v)) snprintf(t, sizeof t, "%.1f °C", double(v));
  ShowText(temperatureText, t);
  snprintf(t, sizeof t, "not measured");
  if (Value(3, &v) && std::isfinite(v) && std::fabs(v) < 1e6f) snprintf(t, sizeof t, "%d %%", int32_t(v * 100 + 0.5f));
  ShowText(cloudText, t);
}

float CDomePane::GetSlotAzimuth() {
  appcore::TDomeSettings* s = Settings();
  qteldrv::CDriver* m = Mount();
  if (!s || !m) return 0;
  const TDomeGeometry g{s->DomeRadius, s->MountCenterX, s->MountCenterY, s->MountCenterZ, s->GEMOffset, s->Hemisphere};
  const qteldrv::CTelescopeStateEx& st = m->State;
  return SlotAzimuth(g, float(st.HourAngle), float(st.Altitude), float(st.Azimuth), float(st.SinLatitude),
                     float(st.CosLatitude));
}

void CDomePane::SyncSlot() {
  qdomedrv::CDriver* d = Dome();
  qteldrv::CDriver* m = Mount();
  bool slewing = true;
  float azimuth = 0;
  const char* why = nullptr;
  if (!d)
    why = "No dome driver defined";
  else if (!d->IsConnected())
    why = "Dome driver not connected";
  else if (!Flag(2))
    why = "Dome home position undefined";
  else if (!Flag(8))
    why = "Dome cannot move in azimuth";
  else if (!ReadFlag(16, &slewing) || slewing)
    why = "Dome just slewing";
  else if (!m)
    why = "No telescope driver defined";
  else if (!m->IsConnected())
    why = "Telescope driver not connected";
  else if (uint8_t v = 1; !m->GetBoolean(13, &v) || v)
    why = "Telescope just slewing";
  // Alt/az from unknown coordinates or an unknown site are no pointing.
  else if (!m->HorizontalKnown || (m->State.Altitude == 0 && m->State.Azimuth == 0))
    why = "Telescope Alt-Az undefined";
  // Neither the mount, the settings nor a GPS know the site: a slot from it
  // would be anywhere.
  else if (double lon = 0, lat = 0; !m->Site(&lon, &lat) || lat == 0 || lon == 0)
    why = "Telescope location undefined";
  else if (!d->GetFloat(1, &azimuth))
    why = "Dome does not return azimuth";
  if (why) {
    ShowText(syncText, why);
    return;
  }
  const float slot = GetSlotAzimuth();
  // The shorter way round: 359.95 against 0.02 is 0.07 off, not 359.93.
  if (std::fabs(AzimuthError(slot, azimuth)) > 0.1f) d->SlewToAzimuth(slot);
  ShowText(syncText, "Dome slot synchronized");
}

void CDomePane::Tick() {
  UpdateSlewText();
  UpdateAzimuthText();
  UpdateAltitudeText();
  UpdateShutterText();
  UpdateWeatherTexts();
  appcore::TDomeSettings* s = Settings();
  qteldrv::CDriver* m = Mount();
  if (s && pierFromTelescope->GetCheck() && m && m->IsConnected()) {
    const uint8_t side = m->State.State.PierSide;
    if (side == qteldrv::PierEast || side == qteldrv::PierWest) {
      s->Hemisphere = side == qteldrv::PierEast ? 1 : -1;
      (side == qteldrv::PierEast ? east : west)->SetCheck(TRUE);
    }
  }
  if (syncBox->GetCheck())
    SyncSlot();
  else
    ShowText(syncText, "");
}

// ---------------------------------------------------------------------------
// Events

bool CDomePane::HandleCommand(uint32_t code) {
  appcore::CTAVO* app = App();
  qdomedrv::CDriver* d = Dome();
  if (code == cmDomeScan) {
    if (d) d->AbortSlew();
    UpdateState();
    if (!app) return true;
    app->SelectDomeDriver(nullptr);
    app->InitDomeDrivers();
    driverCombo->Clear();
    FillDriverComboBox();
    UpdateState();
    return true;
  }
  if (code == cmDomeParameters) {
    auto* dialog = new CDomeParametersDialog;
    dialog->Init();
    dialog->RunModal(2);
    dialog->Done();
    return false;
  }
  if (!d) return code != cmDomeConfigure;
  switch (code) {
    case cmDomeConfigure:
      if (d->Procs.Configure && app) {
        d->Configure();
        devkit::RenameChosen(driverCombo, d->Description, app->settings.Dome.Driver.SelectedDriverName);
      }
      return false;
    case cmOpenShutter: d->OpenShutter(); break;
    case cmCloseShutter: d->CloseShutter(); break;
    case cmDomeSync:
      if (vdlg::DoMessageBox(this, 2, 3, 2, 4, "Confirm Dome Synchronization", "Dome azimuth will be set",
                             "to defined value.", nullptr, vstock::piQMarkBlue32) == vdlg::anOK)
        d->SyncToAzimuth(float(azimuthBox->GetValue()));
      break;
    case cmSlewAzimuth: d->SlewToAzimuth(float(azimuthBox->GetValue())); break;
    case cmDomePark: d->Park(); break;
    case cmDomeSetPark: d->SetPark(); break;
    case cmLeftPress: d->MoveAzimuth(1); break;
    case cmRightPress: d->MoveAzimuth(0); break;
    case cmLeftRelease:
    case cmRightRelease: d->StopAzimuth(); break;
    case cmSlewAltitude: d->SlewToAltitude(float(altitudeBox->GetValue())); break;
    case cmUpPress: d->MoveAltitude(1); break;
    case cmDownPress: d->MoveAltitude(0); break;
    case cmUpRelease:
    case cmDownRelease: d->StopAltitude(); break;
    case cmFindHome: d->FindHome(); break;
    case cmAbortSlew: d->AbortSlew(); break;
    default: return false;
  }
  return true;
}

void CDomePane::ReceiveEvent(vcore::TEvent* e) {
  appcore::TDomeSettings* s = Settings();
  if (e->type == vcore::evTimer) {
    Tick();
  } else if (e->type == vcore::evCommand && !e->stopped) {
    const uint32_t code = e->code;
    if (code >= cmDomeScan && code <= cmDomeParameters) {
      if (HandleCommand(code)) {
        StopEvent(e);
        return;
      }
    } else if (code == vcont::ceRadioChanged) {
      if (s) s->Hemisphere = east->GetCheck() ? 1 : west->GetCheck() ? -1 : 0;
      StopEvent(e);
      return;
    } else if (code == vcont::ceCheckChanged && s) {
      if (e->data == autoConnect) {
        s->Driver.UseSelectedDriver = autoConnect->GetCheck();
      } else if (e->data == syncBox || e->data == pierFromTelescope) {
        if (e->data == syncBox)
          s->SyncToTelescope = syncBox->GetCheck();
        else
          s->PierSideFromTelescope = pierFromTelescope->GetCheck();
        UpdateState();
        StopEvent(e);
        return;
      }
    } else if (code == vcont::ceValueChanged && e->data == driverCombo) {
      SelectDriverFromComboBox();
      StopEvent(e);
      return;
    }
  } else if (e->type == vcore::evNotification) {
    switch (e->code) {
      case 8300:
        UpdateState();
        view::RegisterTimer(this, DomePeriod);
        break;
      case 8301:
        UpdateState();
        view::ForgetTimer(this);
        break;
      case 8302:
        UpdateAzimuthText();
        UpdateState();
        break;
      case 8303: UpdateState(); break;
      default: break;
    }
  }
  devkit::CDevicePane::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// Window

void CDomeWindow::Init() {
  appcore::TDomeSettings* s = Settings();
  const vcom::CRect r = ToolRect(s ? s->Window.x : 460, s ? s->Window.y : 250, 256, 506);
  InitClient(r, kWindowStyle, DomeConnected() ? "Dome Control (connected)" : "Dome Control (unplugged)");
  AdjustSizeToSystemDPI();
  CreateInterior();
}

void CDomeWindow::CreateInterior() {
  // Made once the window has its size at this DPI (not from within InitClient):
  // the pane lays its controls out over the interior it is given.
  if (!pane && (winFlags & vwin::wfInteriorMade)) pane = devkit::MakePane<CDomePane>(this);
}

void CDomeWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evNotification && (e->code == 8300 || e->code == 8301)) {
    const char* t = e->code == 8300 ? "Dome Control (connected)" : "Dome Control (unplugged)";
    SetWinTitle(H(t), t);
  }
  CToolWindow::ReceiveEvent(e);
}

void CDomeWindow::Done() {
  if (appcore::TDomeSettings* s = Settings()) SavePlace(&s->Window.x, &s->Window.y);
  ReportClosed(DomeTool);
  view::Release(pane);
  vwin::CWindow::Done();
}

// ---------------------------------------------------------------------------
// Parameters dialog

CDomeParametersDialog::CDomeParametersDialog() : controls(this) {}

void CDomeParametersDialog::Init() {
  appcore::TDomeSettings none{};
  none.DomeRadius = 1.0f;
  none.GEMOffset = 0.1f;
  const appcore::TDomeSettings& s = Settings() ? *Settings() : none;
  InitClient(R(0, 0, 270, 140), kDialogStyle, "GEM and Dome Parameters");
  devkit::CControls& c = controls;
  struct TRow {
    vcont::CRealCountBox** box;
    int32_t y;
    const char* label;
    float value;
    double minimum, maximum;
  } const rows[] = {
      {&radius, 8, "Dome radius [m]:", s.DomeRadius, 0.1, 100.0},
      {&north, 32, "Mount cross offset North [m]:", s.MountCenterX, -100.0, 100.0},
      {&up, 56, "Mount cross offset Up [m]:", s.MountCenterZ, -100.0, 100.0},
      {&offset, 80, "OTA offset from cross [m]:", s.GEMOffset, 0.0, 100.0},
  };
  for (const TRow& row : rows) {
    auto* b = new vcont::CRealCountBox;
    b->Init(S(182, row.y, 80, 20), double(row.value), 0.1, row.minimum, row.maximum, 2);
    c.Label(8, row.y + 2, 172, row.label, b);
    *row.box = c.Add(b);
  }
  okButton = c.Add(new vcont::CButton);
  okButton->Init(S(47, 110, 80, 24), view::cmOK, 2, "OK", -1, vcont::bsDefault);
  cancelButton = c.Add(new vcont::CButton);
  cancelButton->Init(S(143, 110, 80, 24), view::cmCancel, 6, "Cancel", -1);
  AdjustRectToSystemDPI();
}

void CDomeParametersDialog::Done() {
  controls.ReleaseAll();
  vwin::CWindow::Done();
}

void CDomeParametersDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type == vcore::evCommand || e->type == vcore::evRequest) && e->code == view::cmClose) {
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    StopEvent(e);
  }
  vwin::CWindow::ReceiveEvent(e);
}

uint32_t CDomeParametersDialog::Exec() {
  for (;;) {
    const uint32_t a = vwin::CWindow::Exec();
    if (a == view::cmCancel || !(state & view::vsVisible)) return view::cmCancel;
    if (a != view::cmOK) continue;
    if (appcore::TDomeSettings* s = Settings()) {
      s->DomeRadius = float(radius->GetValue());
      s->MountCenterX = float(north->GetValue());
      s->MountCenterZ = float(up->GetValue());
      s->GEMOffset = float(offset->GetValue());
    }
    return view::cmOK;
  }
}

}  // namespace qtool
