// The focuser window and its pane.
#include "devtools/focuser.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "devices/gpsdrv.h"
#include "shell/icons.h"
#include "shell/tavo.h"

namespace qtool {

namespace {

using devkit::H;
using devkit::R;
using devkit::S;
using devkit::ShowText;

constexpr uint32_t kWindowStyle = 2915;
constexpr float kNotMeasured = -274.0f;

appcore::CTAVO* App() { return appcore::PTAVO; }
appcore::TFocuserSettings* Settings() { return App() ? &App()->settings.Focuser : nullptr; }
qfocusdrv::CDriver* Focuser() { return App() ? App()->focuserDriver : nullptr; }
bool Connected() { return Focuser() && Focuser()->IsConnected(); }

void ShowMM(vcont::CEditBox* box, double mm) {
  char t[64];
  snprintf(t, sizeof t, "%.4f mm", mm);
  ShowText(box, t);
}

const struct TInstall {
  TInstall() { appcore::SetToolFactory(FocuserTool, devkit::MakeWindow<CFocuserWindow>); }
} gInstall;

}  // namespace

// ---------------------------------------------------------------------------
// Pane

void CFocuserPane::Init(const vcom::CRect& r) {
  devkit::CDevicePane::Init(r);
  appcore::TFocuserSettings none{};
  const appcore::TFocuserSettings& s = Settings() ? *Settings() : none;
  const int32_t W = devkit::DesignX(r.width), right = W - 88;
  devkit::CControls& c = controls;

  driverCombo = new vcont::CComboBox;
  driverCombo->Init(S(80, 8, W - 140, 20), 63, 0);
  c.Label(8, 10, 70, "Protocol:", driverCombo);
  c.Add(driverCombo);
  scanButton = c.Add(new vcont::CIconButton);
  scanButton->Init(S(W - 30, 8, 20, 20), cmFocuserScan, appcore::iconRefresh, appcore::giconRefresh,
                   H("Scan Focuser device drivers"), "Scan Focuser device drivers");
  configureButton = c.Add(new vcont::CIconButton);
  configureButton->Init(S(W - 56, 8, 20, 20), cmFocuserConfigure, appcore::iconConfigure, appcore::giconConfigure,
                        H("Configure Focuser driver"), "Configure Focuser driver");
  autoConnect = c.Add(new vcont::CCheckBox);
  autoConnect->Init(S(8, 32, W - 16, 20), H("Automatically connect to selected driver"),
                    "Automatically connect to selected driver", -1, s.Driver.UseSelectedDriver);

  steps = new vcont::CIntegerCountBox;
  steps->Init(S(80, 56, 80, 20), 1, 1, 1, 100000);
  c.Label(8, 58, 70, "No. of steps:", steps);
  c.Add(steps);
  // Wide enough for "Unknown scale" and "not measured".
  stepsMM = c.Text(right - 20, 56, 100);
  backlash = new vcont::CIntegerCountBox;
  backlash->Init(S(80, 80, 80, 20), s.Backlash, 1, 0, 10000);
  c.Label(8, 82, 70, "Backlash:", backlash);
  c.Add(backlash);
  backlashMM = c.Text(right - 20, 80, 100);
  c.Label(8, 106, 70, "State:");
  stateText = c.Text(80, 104, W - 88);
  c.Label(8, 130, 70, "Position:");
  positionText = c.Text(80, 128, 80);
  positionMM = c.Text(right, 128, 80);
  stepsIn = c.Add(new vcont::CButton);
  stepsIn->Init(S(80, 152, 80, 24), cmStepsIn, H("Steps In"), "Steps In", -1);
  stepsOut = c.Add(new vcont::CButton);
  stepsOut->Init(S(right, 152, 80, 24), cmStepsOut, H("Steps Out"), "Steps Out", -1);
  moveIn = c.Add(new CButton2);
  moveIn->Init(S(80, 181, 80, 24), cmMoveInPress, cmMoveInRelease, H("Move In"), "Move In");
  moveOut = c.Add(new CButton2);
  moveOut->Init(S(right, 181, 80, 24), cmMoveOutPress, cmMoveOutRelease, H("Move Out"), "Move Out");
  stopButton = c.Add(new vcont::CButton);
  stopButton->Init(S(8, 152, 80 - 16, 181 + 24 - 152), cmFocuserStop, H("STOP"), "STOP", -1);
  c.Label(8, 212, W - 120, "Focuser temperature:");
  temperature = c.Text(right - 20, 210, 100);
  tempComp = c.Add(new vcont::CCheckBox);
  tempComp->Init(S(8, 235, W - 16, 20), H("Enable temperature compansation"), "Enable temperature compansation", -1,
                 s.TempCompEnabled);
  tempCompSteps = new vcont::CIntegerCountBox;
  tempCompSteps->Init(S(right, 258, 80, 20), s.TempCompSteps, 1, 0, 10000);
  c.Label(8, 260, W - 100, "Compensation steps/10°C:", tempCompSteps);
  c.Add(tempCompSteps);

  FillDriverComboBox();
  const bool on = Connected();
  UpdateConnectedState(on);
  // Opened on a focuser that is connected already: it is polled from now on.
  if (on) SetPeriod(FocuserIdlePeriod);
}

void CFocuserPane::Done() {
  StopTimer();
  devkit::CDevicePane::Done();
}

void CFocuserPane::FitStopButton() {
  vcom::CRect r = stopButton->rect;
  r.height = moveIn->rect.top + moveIn->rect.height - stepsIn->rect.top;
  r.top = stepsIn->rect.top;
  stopButton->NewRect(r);
}

void CFocuserPane::SetPeriod(uint32_t period) {
  timerPeriod = period;
  view::RegisterTimer(this, period);
}

void CFocuserPane::StopTimer() {
  timerPeriod = 0;
  view::ForgetTimer(this);
}

void CFocuserPane::FillDriverComboBox() {
  const auto* chosen = devkit::FillDriverCombo<qfocusdrv::CDriverClassListElem>(
      driverCombo, App() ? &App()->focuserClasses : nullptr, Focuser());
  configureButton->SetEnabled(chosen && chosen->Procs.Configure);
}

void CFocuserPane::SelectDriverFromComboBox() {
  appcore::CTAVO* app = App();
  if (!app) return;
  qfocusdrv::CDriver* d = devkit::ChosenDriver<qfocusdrv::CDriverClassListElem, qfocusdrv::CDriver>(driverCombo);
  if (!d) {
    app->SelectFocuserDriver(nullptr);
    configureButton->SetEnabled(FALSE);
    app->settings.Focuser.Driver.SelectedDriverName[0] = 0;
    return;
  }
  if (d != Focuser()) app->SelectFocuserDriver(d);
  configureButton->SetEnabled(d->Procs.Configure != nullptr);
}

void CFocuserPane::UpdateStepsText() {
  if (StepScale <= 0)
    ShowText(stepsMM, "Unknown scale");
  else
    ShowMM(stepsMM, double(steps->GetValue()) * StepScale);
}

void CFocuserPane::UpdateBacklashText() {
  if (StepScale <= 0)
    ShowText(backlashMM, "Unknown scale");
  else
    ShowMM(backlashMM, double(backlash->GetValue()) * StepScale);
}

void CFocuserPane::UpdateConnectedState(bool connected) {
  qfocusdrv::CDriver* d = Focuser();
  if (connected && d) {
    for (view::CView* v :
         std::initializer_list<view::CView*>{steps, stopButton, stepsIn, stepsOut, stateText, temperature})
      v->SetEnabled(TRUE);
    const bool held = d->Procs.StartMove != nullptr, comp = d->Procs.SetTempCompensation != nullptr;
    moveIn->SetEnabled(held);
    moveOut->SetEnabled(held);
    tempComp->SetEnabled(comp);
    tempCompSteps->SetEnabled(comp);
    int32_t micrometres = 0;
    StepScale = d->GetInteger(4, &micrometres) && micrometres > 0 ? float(micrometres) / 1000.0f : 0.0f;
    // The focuser takes the compensation the window shows.
    if (comp && Settings()) d->SetTempCompensation(Settings()->TempCompEnabled ? 1 : 0);
    UpdateStepsText();
    UpdateBacklashText();
    UpdateFocuserState();
  } else {
    for (view::CView* v : std::initializer_list<view::CView*>{steps, stopButton, stepsIn, stepsOut, moveIn, moveOut,
                                                              tempComp, tempCompSteps, stateText, temperature})
      v->SetEnabled(FALSE);
    for (vcont::CEditBox* b : {stateText, temperature, positionText, positionMM, stepsMM, backlashMM}) ShowText(b, "");
    StepScale = 0;
  }
  InvalidateView();
}

void CFocuserPane::UpdateFocuserState() {
  if (!Connected()) return;
  const qfocusdrv::TFocuserState& st = Focuser()->State;
  if (st.Position != qfocusdrv::PositionUnknown) {
    char t[32];
    snprintf(t, sizeof t, "%d", st.Position);
    ShowText(positionText, t);
    ShowMM(positionMM, double(st.Position) * StepScale);
  } else {
    ShowText(positionText, "");
    ShowText(positionMM, "");
  }
  char t[64] = "not measured";
  if (st.Temperature != kNotMeasured && std::isfinite(st.Temperature)) snprintf(t, sizeof t, "%.1f °C", st.Temperature);
  ShowText(temperature, t);
  ShowText(stateText, st.Moving ? "Moving" : "Steady");
}

bool CFocuserPane::HandleCommand(uint32_t code) {
  appcore::CTAVO* app = App();
  qfocusdrv::CDriver* d = Focuser();
  const int32_t s = int32_t(steps->GetValue()), b = Settings() ? Settings()->Backlash : 0;
  switch (code) {
    case cmFocuserScan:
      if (d) d->Stop();
      UpdateConnectedState(false);
      if (!app) return true;
      app->SelectFocuserDriver(nullptr);
      app->InitFocuserDrivers();
      driverCombo->Clear();
      FillDriverComboBox();
      return true;
    case cmFocuserConfigure:
      if (d && d->Procs.Configure && app) {
        d->Configure();
        devkit::RenameChosen(driverCombo, d->Description, app->settings.Focuser.Driver.SelectedDriverName);
      }
      return false;
    case cmStepsIn:
    case cmStepsOut: {
      if (!d) return true;
      int32_t n = 0;
      if (code == cmStepsIn) {
        n = s;
        if (LastMoveOut) n += b, LastMoveOut = false;
      } else {
        n = -s;
        if (!LastMoveOut) n -= b, LastMoveOut = true;
      }
      d->Move(n);
      SetPeriod(FocuserMovePeriod);
      return true;
    }
    case cmMoveInPress:
    case cmMoveOutPress:
      if (!d) return true;
      d->StartMove(code == cmMoveInPress ? 1 : 0);
      d->InitGetState();
      return true;
    case cmFocuserStop:
    case cmMoveInRelease:
    case cmMoveOutRelease:
      if (d) {
        d->Stop();
        d->InitGetState();
      }
      SetPeriod(FocuserIdlePeriod);
      return true;
    default: return false;
  }
}

void CFocuserPane::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evTimer) {
    if (qfocusdrv::CDriver* d = Focuser()) d->InitGetState();
  } else if (e->type == vcore::evCommand && !e->stopped) {
    const uint32_t code = e->code;
    if (code >= cmFocuserScan && code <= cmMoveOutRelease) {
      if (HandleCommand(code)) {
        StopEvent(e);
        return;
      }
    } else if (code == vcont::ceCheckChanged) {
      appcore::TFocuserSettings* s = Settings();
      if (e->data == autoConnect && s) s->Driver.UseSelectedDriver = autoConnect->GetCheck();
      if (e->data == tempComp && s) {
        s->TempCompEnabled = tempComp->GetCheck();
        if (Focuser()) Focuser()->SetTempCompensation(s->TempCompEnabled ? 1 : 0);
      }
    } else if (code == vcont::ceValueChanged || code == vcont::ceCountUp || code == vcont::ceCountDown) {
      if (e->data == driverCombo && code == vcont::ceValueChanged) {
        StopEvent(e);
        SelectDriverFromComboBox();
        return;
      }
      if (e->data == steps && StepScale != 0) UpdateStepsText();
      if (e->data == backlash) {
        UpdateBacklashText();
        if (Settings()) Settings()->Backlash = int32_t(backlash->GetValue());
      }
      if (e->data == tempCompSteps && Settings()) Settings()->TempCompSteps = int32_t(tempCompSteps->GetValue());
    }
  } else if (e->type == vcore::evNotification) {
    if (e->code == 8400) {
      SetPeriod(FocuserIdlePeriod);
      UpdateConnectedState(true);
    } else if (e->code == 8401) {
      StopTimer();
      UpdateConnectedState(false);
    } else if (e->code == 8402) {
      UpdateFocuserState();
    }
  }
  devkit::CDevicePane::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// Window

void CFocuserWindow::Init() {
  appcore::TFocuserSettings* s = Settings();
  const vcom::CRect r = ToolRect(s ? s->Window.x : 480, s ? s->Window.y : 260, 276, 288);
  InitClient(r, kWindowStyle, Connected() ? "Focuser (connected)" : "Focuser (unplugged)");
  AdjustSizeToSystemDPI();
  CreateInterior();
  if (pane) pane->FitStopButton();
}

void CFocuserWindow::CreateInterior() {
  // Made once the window has its size at this DPI (not from within InitClient):
  // the pane lays its controls out over the interior it is given.
  if (!pane && (winFlags & vwin::wfInteriorMade)) pane = devkit::MakePane<CFocuserPane>(this);
}

void CFocuserWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evNotification && (e->code == 8400 || e->code == 8401)) {
    const char* t = e->code == 8400 ? "Focuser (connected)" : "Focuser (unplugged)";
    SetWinTitle(H(t), t);
  }
  CToolWindow::ReceiveEvent(e);
}

void CFocuserWindow::Done() {
  if (appcore::TFocuserSettings* s = Settings()) SavePlace(&s->Window.x, &s->Window.y);
  ReportClosed(FocuserTool);
  view::Release(pane);
  vwin::CWindow::Done();
}

}  // namespace qtool
