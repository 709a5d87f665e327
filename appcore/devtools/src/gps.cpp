// The GPS window and its pane.
#include "devtools/gps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/gpsdrv.h"
#include "fits/coords.h"
#include "runlib/os.h"
#include "shell/icons.h"
#include "shell/tavo.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vlayout.h"
#include "views/vstock.h"
#include "win/clock.h"

namespace qtool {

namespace {

using devkit::H;
using devkit::R;
using devkit::S;

constexpr uint32_t kWindowStyle = 2915;
constexpr double kDegrees = 57.29577951308232;

// The application object can be absent, so Settings() and GPS() return nullptr then and
// Connected() reads false; their callers test the result instead of assuming an application.
appcore::CTAVO* App() { return appcore::PTAVO; }
appcore::TGPSSettings* Settings() { return App() ? &App()->settings.GPS : nullptr; }
qgpsdrv::CDriver* GPS() { return App() ? App()->gpsDriver : nullptr; }
bool Connected() { return GPS() && GPS()->IsConnected(); }

// While this is null, ClockBoxChanged asks IsAdministrator(); a test set through SetRightsTest
// takes its place.
TRightsTest gRightsTest = nullptr;

// The index here is the line number used by LineValue, so a label moved or added needs the
// matching case there.
const char* const kLabels[GPSLineCount] = {
    "Satellites:",   "Latitude:",        "Longitude:",  "Position error:",   "WGS84 altitude:",
    "MSL altitude:", "Altitude error:",  "GPS time:",   "System time (UT):", "Local time:",
    "GM star time:", "Local star time:", "Julian Date:"};

// Degrees, minutes, seconds; a value between -1 and 0 degrees keeps its sign.
void Angle(double radians, uint32_t high, char* text) {
  int32_t d = 0, m = 0;
  double s = 0;
  bool negative = false;
  // The sign comes back in its own flag because a whole part of 0 cannot carry it: -0.5 degrees
  // has 0 whole degrees and would otherwise read as positive.
  qcat::To60(radians * kDegrees, &d, &m, &s, &negative);
  char whole[16];
  snprintf(whole, sizeof whole, "%s%d", negative ? "-" : "", d < 0 ? -d : d);
  // Here and in the functions below, high is the last usable index of text, so the caller's buffer
  // must hold high + 1 bytes, terminator included.
  snprintf(text, size_t(high) + 1, "%3s° %2d' %5.2f\"", whole, m, s);
}

void Hours(double hours, uint32_t high, char* text) {
  int32_t h = 0, m = 0;
  double s = 0;
  qcat::To60(hours, &h, &m, &s);
  // The cast cuts the fraction instead of rounding it, so 59.9 seconds shows as 59s and nothing
  // has to carry into the minutes.
  snprintf(text, size_t(high) + 1, "%3dh %2dm %2ds", h, m, int32_t(s));
}

// The constructor registers the window's factory during static initialization, so no start-up code
// has to name this tool.
const struct TInstall {
  TInstall() { appcore::SetToolFactory(GPSTool, devkit::MakeWindow<CGPSWindow>); }
} gInstall;

}  // namespace

// Returns the test that was in force so that a caller can put it back later; passing nullptr goes
// back to IsAdministrator().
TRightsTest SetRightsTest(TRightsTest test) {
  TRightsTest before = gRightsTest;
  gRightsTest = test;
  return before;
}

// ---------------------------------------------------------------------------
// Pane

CGPSPane::CGPSPane() : controls(this) {
  SetGContext(7);
  options |= 0x4000;
  dcId = vgr::dcRaster;
  // Fills the clock fields at once, so that painting before the first timer tick or receiver
  // notice finds real times in them.
  UpdateTimes();
}

double CGPSPane::GetSiderealTime(double jd) { return GreenwichSiderealTime(jd); }
double CGPSPane::GetLocalSiderealTime(double gmst, double longitude) { return LocalSiderealTime(gmst, longitude); }

void CGPSPane::UpdateTimes() {
  GetSystemTime(&SystemTime);
  GetLocalTime(&LocalTime);
  // The order matters: the Julian Date is made from the system time just read, and the sidereal
  // time from that Julian Date.
  JulianDate = os::SystemTimeToJD(SystemTime);
  SiderealTime = GetSiderealTime(JulianDate);
}

void CGPSPane::Init(const vcom::CRect& r) {
  view::CNodeView::Init(r);
  // These are the smallest sizes at this DPI; the measurements below can enlarge them but not
  // shrink them.
  ValueColumn = vlayout::ScaleX(100);
  LineHeight = vlayout::ScaleY(16);
  // The values start right of the widest label, whatever this system's font.
  for (const char* l : kLabels) {
    // The 14 extra pixels leave room for the margin and a gap: a label 110 pixels wide asks for
    // 124, which replaces a column of 100.
    const int32_t w = vgr::GetTextW(vfont::DefaultFont, H(l), l) + 8 + 6;
    if (w > ValueColumn) ValueColumn = w;
  }
  const int32_t line = vgr::GetTextD(vfont::CaptionFont);
  if (line + 2 > LineHeight) LineHeight = line + 2;
  // Without an application the controls start from this local record, and the write to SyncPCTime
  // below lands in it harmlessly. The threshold is set because 0 would lie under the box's minimum
  // of 0.01.
  appcore::TGPSSettings none{};
  none.SyncTimeThreshold = 0.1;
  appcore::TGPSSettings& s = Settings() ? *Settings() : none;
  const int32_t W = devkit::DesignX(r.width), Ht = devkit::DesignY(r.height);
  devkit::CControls& c = controls;
  driverCombo = new vcont::CComboBox;
  driverCombo->Init(S(100, 8, W - 134, 20), 63, 0);
  c.Label(8, 10, 90, "Protocol:", driverCombo);
  c.Add(driverCombo);
  scanButton = c.Add(new vcont::CIconButton);
  scanButton->Init(S(W - 30, 8, 20, 20), cmGPSScan, appcore::iconRefresh, appcore::giconRefresh,
                   H("Scan GPS device drivers"), "Scan GPS device drivers");
  autoConnect = c.Add(new vcont::CCheckBox);
  autoConnect->Init(S(8, 32, W - 16, 20), H("Automatically connect to selected driver"),
                    "Automatically connect to selected driver", -1, s.Driver.UseSelectedDriver);
  // From here down the controls are placed from the bottom edge, which leaves the space between
  // them and the driver controls to the painted lines.
  c.Line(Ht - 56, W);
  clockBox = c.Add(new vcont::CCheckBox);
  clockBox->Init(S(8, Ht - 48, W - 16, 20), H("Synchronize PC time with GPS time"), "Synchronize PC time with GPS time",
                 -1, FALSE);
  // Every opening starts with the clock left alone.
  s.SyncPCTime = 0;
  threshold = new vcont::CRealCountBox;
  threshold->Init(S(100, Ht - 28, 80, 20), s.SyncTimeThreshold, 0.01, 0.01, 60.0, 2);
  c.Label(8, Ht - 26, 90, "Threshold [s]:", threshold);
  c.Add(threshold);
  FillDriverComboBox();
  // The timer runs the displayed clock just while no receiver is connected. ReceiveEvent drops it
  // on notice 8100 and starts it again on 8101.
  if (!Connected()) view::RegisterTimer(this, GPSClockPeriod);
}

int32_t CGPSPane::NeededWidth() const {
  // The longest value: a date and time with the widest day and month names.
  const char* widest = " Wed, 28 May 2026 23:59:59";
  // Needs the ValueColumn worked out by Init, so the window asks after the pane is made. The
  // sample text has the shape FormatDateTime produces, leading space included.
  return ValueColumn + vgr::GetTextW(vfont::CaptionFont, H(widest), widest) + 8;
}

void CGPSPane::Done() {
  // The timer goes first, so that no tick reaches the pane while its controls are being released.
  view::ForgetTimer(this);
  controls.ReleaseAll();
  view::CNodeView::Done();
}

void CGPSPane::FillDriverComboBox() {
  devkit::FillDriverCombo<qgpsdrv::CDriverClassListElem>(driverCombo, App() ? &App()->gpsClasses : nullptr, GPS());
}

void CGPSPane::SelectDriverFromComboBox() {
  appcore::CTAVO* app = App();
  if (!app) return;
  qgpsdrv::CDriver* d = devkit::ChosenDriver<qgpsdrv::CDriverClassListElem, qgpsdrv::CDriver>(driverCombo);
  // Choosing the entry without a driver also empties the stored name. Choosing the driver already
  // in use falls through both branches, so it is not selected a second time.
  if (!d) {
    app->SelectGPSDriver(nullptr);
    app->settings.GPS.Driver.SelectedDriverName[0] = 0;
  } else if (d != GPS()) {
    app->SelectGPSDriver(d);
  }
  InvalidateView();
}

// A line number past the table gives an empty string instead of reading beyond it.
const char* CGPSPane::LineLabel(uint32_t line) { return line < GPSLineCount ? kLabels[line] : ""; }

void CGPSPane::LineValue(uint32_t line, uint32_t high, char* text) const {
  // Starts empty, so a line that has nothing to show stays blank and PaintView skips it.
  text[0] = 0;
  const qgpsdrv::CDriver* g = GPS();
  // Position and receiver times are used just when a driver is selected and reports a fix; the
  // satellite count below needs the driver alone.
  const bool fix = g && g->HasFix;
  const size_t size = size_t(high) + 1;
  switch (line) {
    case 0: snprintf(text, size, "%u", g ? g->SatellitesWithSignal : 0u); break;
    case 1:
      if (fix) Angle(g->Position.Latitude, high, text);
      break;
    case 2:
      if (fix) Angle(g->Position.Longitude, high, text);
      break;
    case 3:
      if (fix) snprintf(text, size, "%.1f m", double(g->Position.HorizontalError));
      break;
    case 4:
      if (fix) snprintf(text, size, "%.1f m", double(g->Position.HeightEllipsoid));
      break;
    case 5:
      if (fix) snprintf(text, size, "%.1f m", double(g->Position.HeightMSL));
      break;
    case 6:
      if (fix) snprintf(text, size, "%.1f m", double(g->Position.VerticalError));
      break;
    case 7:
      if (fix) FormatDateTime(&g->GPSTime, high, text);
      break;
    // With a fix, this line and the next show the times the driver recorded on reception;
    // otherwise they show the PC clock as last read by UpdateTimes.
    case 8: FormatDateTime(fix ? &g->ReceivedUTC : &SystemTime, high, text); break;
    case 9: FormatDateTime(fix ? &g->ReceivedLocal : &LocalTime, high, text); break;
    case 10: Hours(SiderealTime, high, text); break;
    case 11:
      // Counted satellites alone are no place: the longitude needs a fix.
      if (fix && g->SatellitesWithSignal > 0)
        Hours(GetLocalSiderealTime(SiderealTime, g->Position.Longitude), high, text);
      break;
    // Six decimals of a day resolve about 0.09 seconds, since 0.000001 × 86400 is 0.0864.
    case 12: snprintf(text, size, "%8.6f", JulianDate); break;
    default: break;
  }
}

void CGPSPane::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  const int32_t y0 = LinesTop();
  for (uint32_t i = 0; i < GPSLineCount; ++i)
    dc->OutTextXY(vlayout::ScaleX(8), y0 + int32_t(i) * LineHeight, kLabels[i]);
  // The values use another font than the labels; the context's own font is kept here and put back
  // at the end for whatever paints next.
  vfont::TFont* before = dc->gc.font;
  dc->SetGCFont(vfont::CaptionFont);
  for (uint32_t i = 0; i < GPSLineCount; ++i) {
    char value[64];
    LineValue(i, sizeof value - 1, value);
    if (value[0]) dc->OutTextXY(ValueColumn, y0 + int32_t(i) * LineHeight, value);
  }
  dc->SetGCFont(before);
}

// Limits the repaint to the strip of painted lines, so the one-line updates of the clock leave the
// controls around it alone.
void CGPSPane::InvalidateLines() { InvalidateRect(R(0, LinesTop(), rect.width, int32_t(GPSLineCount) * LineHeight)); }

void CGPSPane::ClockBoxChanged() {
  appcore::TGPSSettings* s = Settings();
  if (!s) return;
  // Switching synchronization off needs no rights, so it is stored before the test below.
  if (!clockBox->GetCheck()) {
    s->SyncPCTime = 0;
    return;
  }
  if (gRightsTest ? gRightsTest() : IsAdministrator()) {
    s->SyncPCTime = 1;
    return;
  }
  vdlg::DoMessageBox(App(), 2, 1, 1, 4, "Time synchronozation impossible",
                     "TAVO must be run with administrative priviledges", "to be able to adjust computer time.",
                     "(Give TAVO the CAP_SYS_TIME capability, or run it as root)", vstock::piInfo32);
  // After a refusal the box and the setting both go back to off, so that what the user sees agrees
  // with what is stored.
  clockBox->SetCheck(FALSE);
  clockBox->InvalidateView();
  s->SyncPCTime = 0;
}

// Commands handled here are stopped and return early. Timer ticks, notifications and commands from
// elsewhere go on to the base class at the end.
void CGPSPane::ReceiveEvent(vcore::TEvent* e) {
  appcore::TGPSSettings* s = Settings();
  if (e->type == vcore::evTimer) {
    UpdateTimes();
    InvalidateLines();
  } else if (e->type == vcore::evCommand && !e->stopped) {
    if (e->code == cmGPSScan) {
      StopEvent(e);
      if (App()) {
        // The driver is deselected before the driver list is rebuilt, and the combo box is
        // refilled after that, so its entries come from the new list.
        App()->SelectGPSDriver(nullptr);
        App()->InitGPSDrivers();
      }
      driverCombo->Clear();
      FillDriverComboBox();
      InvalidateView();
      return;
    }
    if (e->code == vcont::ceCheckChanged) {
      StopEvent(e);
      if (e->data == autoConnect && s)
        s->Driver.UseSelectedDriver = autoConnect->GetCheck();
      else if (e->data == clockBox)
        ClockBoxChanged();
      return;
    }
    if (e->code == vcont::ceValueChanged || e->code == vcont::ceCountUp || e->code == vcont::ceCountDown) {
      // The combo box answers to a changed value alone, while the threshold box below also answers
      // to its up and down counts.
      if (e->data == driverCombo && e->code == vcont::ceValueChanged) {
        StopEvent(e);
        SelectDriverFromComboBox();
        return;
      }
      if (e->data == threshold) {
        StopEvent(e);
        if (s) s->SyncTimeThreshold = threshold->GetValue();
        return;
      }
    }
  } else if (e->type == vcore::evNotification) {
    switch (e->code) {
      // 8100 announces a connected receiver and 8101 an unplugged one, so the PC clock timer stops
      // and starts with them.
      case 8100: view::ForgetTimer(this); break;
      case 8101: view::RegisterTimer(this, GPSClockPeriod); break;
      case 8102:
        if (qgpsdrv::CDriver* g = GPS()) {
          // With the timer off, this notice is what moves the Julian Date and sidereal time on,
          // taken from the receiver's UTC instead of the PC clock.
          JulianDate = os::SystemTimeToJD(g->ReceivedUTC);
          SiderealTime = GetSiderealTime(JulianDate);
          InvalidateLines();
        }
        break;
      case 8104: InvalidateLines(); break;
      default: break;
    }
  }
  view::CNodeView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// Window

void CGPSWindow::Init() {
  appcore::TGPSSettings* s = Settings();
  const vcom::CRect r = ToolRect(s ? s->Window.x : 500, s ? s->Window.y : 270, 256, 326);
  InitClient(r, kWindowStyle, Connected() ? "GPS (connected)" : "GPS (unplugged)");
  AdjustSizeToSystemDPI();
  CreateInterior();
  // Wide enough for the painted values in this system's fonts.
  if (pane && pane->NeededWidth() > pane->rect.width) {
    // Widens the window by exactly what the pane lacks: a pane 240 pixels wide that needs 270 adds
    // 30. The pane fills the client area, so the gain goes to it.
    vcom::CRect w = rect;
    w.width += pane->NeededWidth() - pane->rect.width;
    NewRect(w);
  }
}

void CGPSWindow::CreateInterior() {
  // Made once the window has its size at this DPI (not from within InitClient):
  // the pane lays its controls out over the interior it is given.
  if (pane || !(winFlags & vwin::wfInteriorMade)) return;
  pane = devkit::MakePane<CGPSPane>(this);
  pane->align = view::alClient;
}

void CGPSWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evNotification && (e->code == 8100 || e->code == 8101)) {
    const char* t = e->code == 8100 ? "GPS (connected)" : "GPS (unplugged)";
    SetWinTitle(H(t), t);
  }
  CToolWindow::ReceiveEvent(e);
}

void CGPSWindow::Done() {
  // The place is saved while the window still has it, and the pane is released before the base
  // class takes the window down.
  if (appcore::TGPSSettings* s = Settings()) SavePlace(&s->Window.x, &s->Window.y);
  ReportClosed(GPSTool);
  view::Release(pane);
  vwin::CWindow::Done();
}

}  // namespace qtool
