// The guider window: its life, commands, notices and control states, dark
// frames, and the four-frame calibration with its dialog.
#include <algorithm>
#include <cmath>
#include "camkit.h"
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "astrometry/dialogs.h"
#include "fits/coords.h"
#include "devices/camdrv.h"
#include "camera/guider.h"
#include "camera/interimage.h"
#include "camera/selectcam.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "runlib/LibProc.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/message.h"
#include "win/sync.h"

namespace qcamtool {

namespace {

constexpr uint32_t kStyle = 2915 | vwin::wsSizeable;  // as the imager's, and sizeable

// The reference leads into the application's live settings, so an assignment through it changes
// the stored value at once. PTAVO must not be null here; Done tests it before calling.
appcore::TGuiderSettings& Settings() { return appcore::PTAVO->settings.Guider; }
appcore::TCameraWork& Geometry() { return appcore::PTAVO->settings.GuiderCamera; }

// The window handed back has already been through Init, so whoever calls the factory must not
// initialise it again.
qtool::CToolWindow* MakeGuider(uint32_t) {
  auto* w = new CGuiderWindow;
  w->Init();
  return w;
}

// Answers for the application's close conditions. The cast gives null for an empty tool slot as
// well as for another kind of window, and both count as not running.
BOOLEAN GuiderRunning(appcore::CTAVO* app) {
  auto* w = dynamic_cast<CGuiderWindow*>(app->tools[GuiderTool]);
  return w && w->IsExposureRunning();
}

// The constructor of the one static object runs during static initialisation, so the factory is in
// place before any code asks for the guider tool.
struct TRegister {
  TRegister() { appcore::SetToolFactory(GuiderTool, MakeGuider); }
} gRegister;

// Takes its numbers as they are; callers scale them with Sx and Sy first.
vcom::CRect Box(int32_t x, int32_t y, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(x, y, w, h);
  return r;
}

}  // namespace

CGuiderWindow::CGuiderWindow() = default;

void CGuiderWindow::Init() {
  // Auto-reset and initially unset: one signal lets one wait through and then clears itself.
  stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  appcore::TGuiderSettings& s = Settings();
  // The smallest parameter pane in design units: 256 wide and 18 * 24 + 5 * 8 = 472 high. With the
  // left pane shown the window must be at least twice that width.
  const int32_t pw = Sx(256), ph = Sy(18 * 24 + 5 * 8);
  vcom::CRect r;
  // Done stores the window rectangle, frame included; the panes' own size is
  // a client size.
  if (s.LeftPaneVisible) {
    r.Init(s.Window.x, s.Window.y, s.Window.w, s.Window.d);
    qtool::EnsureOnScreen(&r);
    vwin::CWindow::Init(r, kStyle, "");
  } else {
    r.Init(s.Window.x, s.Window.y, pw, ph);
    qtool::EnsureOnScreen(&r);
    InitClient(r, kStyle, "");
  }
  // Hooks this window into the application's check before closing. Done takes the hook out again.
  appcore::CTAVO::closeConditions[1] = GuiderRunning;
  SetMinSize(s.LeftPaneVisible ? 2 * pw : pw, ph);
  UpdateGuiderControlStates(cuCamera);
  UpdateWindowTitle();
  // The visibility passed in equals the stored one, so without the last argument (force)
  // ArrangeViews would see no change and return without placing anything.
  if (pane) pane->ArrangeViews(s.LeftPaneVisible, s.HorizontalSplitPosition1, s.HorizontalSplitPosition2, FALSE, TRUE);
}

// A second call returns at once and keeps the pane that exists. The pane gets this window as its
// back pointer, which its parameter pane needs for logging and resizing.
void CGuiderWindow::CreateInterior() {
  if (pane) return;
  pane = new CGuiderPane;
  pane->Init(GetInterior(), this);
  view::CNodeView::RegisterFirst(pane);
  interior = pane;
}

// The controls grow to this system's fonts when the window is first shown:
// the panes are laid out again around them.
void CGuiderWindow::Show() {
  // Read before the base Show, during which the fitting takes place; afterwards a first showing
  // could not be told from a later one.
  const bool first = !(winFlags & vwin::wfFitted);
  qtool::CToolWindow::Show();
  if (!first || !pane) return;
  const appcore::TGuiderSettings& s = Settings();
  pane->ArrangeViews(s.LeftPaneVisible, s.HorizontalSplitPosition1, s.HorizontalSplitPosition2, FALSE, TRUE);
  // Must follow ArrangeViews, which has just recomputed paramsW and paramsH from the grown
  // controls.
  SetMinSize(s.LeftPaneVisible ? 2 * pane->paramsW : pane->paramsW, pane->paramsH);
}

// The order matters: the exposure is stopped first, then everything that could still call or point
// to this window lets go of it (active view, driver, timers), and only then are the event and the
// frames freed. The settings are written while the window rectangle still holds.
void CGuiderWindow::Done() {
  appcore::CTAVO* app = appcore::PTAVO;
  GuiderSurpriseStop();
  if (app && pane && app->activeImageView == pane->imageView) app->SetActiveImageView(nullptr);
  if (qcamdrv::CDriver* d = Camera()) d->ForgetReceiver(this);
  view::ForgetAllTimers(this);
  if (stopEvent) CloseHandle(stopEvent);
  stopEvent = nullptr;
  // pending only borrows a frame and may point to one of those deleted just below, so it is
  // cleared first.
  pending = nullptr;
  for (qimg::CPixels** p : {&guideFrame, &reference, &dark}) {
    delete *p;
    *p = nullptr;
  }
  if (app) {
    appcore::TGuiderSettings& s = Settings();
    s.Window.Maximized = IsMaximized();
    // A maximised window stores the rectangle it would return to, not the full-screen one.
    const vcom::CRect& at = IsMaximized() ? restoreRect : rect;
    s.Window.x = at.left, s.Window.y = at.top;
    // With the left pane hidden the window is narrow; the full size was already saved by
    // ArrangeViews when the pane was hidden and must not be overwritten here.
    if (s.LeftPaneVisible) s.Window.w = at.width, s.Window.d = at.height;
    // The hook is shared by the tool slot, so only the window that still occupies the slot removes
    // it.
    if (app->tools[GuiderTool] == this) appcore::CTAVO::closeConditions[1] = nullptr;
  }
  ReportClosed(GuiderTool);
  vwin::CWindow::Done();
}

void CGuiderWindow::SetSelect(BOOLEAN selected) {
  qtool::CToolWindow::SetSelect(selected);
  // Only a window with pixels claims the active view. Losing the selection leaves the active view
  // as it is.
  if (selected && pane && pane->imageView && pane->imageView->Pixels && appcore::PTAVO)
    appcore::PTAVO->SetActiveImageView(pane->imageView);
}

BOOLEAN CGuiderWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // A window message is handled in the thread that owns the window, so GuiderStop runs there
  // whichever thread sent the message.
  if (message == WM_GUIDEREXPOSED) {
    GuiderStop();
    *result = 0;
    return TRUE;
  }
  return qtool::CToolWindow::ReceiveMsg(message, wParam, lParam, result);
}

void CGuiderWindow::UpdateGuiderControlStates(TControlsUpdate what) {
  if (pane && pane->params) pane->params->UpdateControlStates(what, this);
}

// Builds the title, which carries the connection state, together with the camera field, which
// carries the device id. It has to be called after each connection, disconnection or choice of
// camera. Without a camera the field is emptied.
void CGuiderWindow::UpdateWindowTitle() {
  qcamdrv::CDriver* d = Camera();
  char t[256], c[300];
  if (!d) {
    snprintf(t, sizeof t, "Guider: No camera selected");
    c[0] = 0;
  } else {
    // Until the camera's information is read it goes by its driver's name.
    const char* name = d->InfoRead && d->Description[0] ? d->Description : d->ClassName;
    snprintf(t, sizeof t, "Guider: %s%s", name, d->IsConnected() ? " (connected)" : " (unplugged)");
    snprintf(c, sizeof c, "%s (Id %s)", name, d->DeviceText);
  }
  SetWinTitle(uint32_t(strlen(t)), t);
  if (pane && pane->params && pane->params->cameraText) pane->params->cameraText->SetText(uint32_t(strlen(c)), c);
}

// Returns 6 to go on and 8 to refuse, the same codes as the Yes and No of the calibration dialog.
// Device 1 is the camera's autoguider port and device 2 the telescope, as in the order of the
// device list. The checks run from driver chosen, to connected, to capable, so the warning names
// the first thing that is lacking.
uint32_t CGuiderWindow::CheckGuidingStart() {
  appcore::CTAVO* app = appcore::PTAVO;
  const uint32_t device = Settings().GuiderDevice;
  auto refuse = [app](const char* why) {
    app->Message(appcore::mtWarning, 21, "Cannot start guiding.", uint32_t(strlen(why)), why, 0, nullptr);
    return uint32_t(8);
  };
  if (device == 1) {
    qcamdrv::CDriver* d = Camera();
    if (!d) return refuse("No guider camera driver selected.");
    if (!d->IsConnected()) return refuse("Guider camera not connected (offline).");
    if (!Bool(d, qdrv::cam::BoolGuidePort)) return refuse("Camera selected as guider does not support Guide interface.");
  } else if (device == 2) {
    qteldrv::CDriver* t = app->telescopeDriver;
    uint8_t pulse = 0;
    if (!t) return refuse("No telescope driver selected.");
    if (!t->IsConnected()) return refuse("Telescope driver not connected (offline).");
    // A driver that cannot answer the question counts the same as one that answers no.
    if (!t->GetBoolean(7, &pulse) || !pulse) return refuse("Telescope driver does not support PulseGuide interface.");
  } else {
    // Any other device number, such as 0 for no choice, is refused without a message.
    return 8;
  }
  return 6;
}

// A dark frame is kept only if it has the size of the whole unbinned chip. With a chip of 1280 by
// 1024, a dark of 640 by 512 is reported and dropped. Callers must expect dark to be null
// afterwards.
void CGuiderWindow::CheckDarkFrame() {
  const appcore::TCameraWork& g = Geometry();
  if (!dark || (dark->Width == g.ChipW && dark->Depth == g.ChipD)) return;
  // The message comes before ClearDark because its text is the path held in the frame that
  // ClearDark deletes.
  appcore::PTAVO->Message(appcore::mtInfo, 28, "Wrong guider dark frame size", uint32_t(strlen(dark->Path)),
                          dark->Path, 25, "Guider dark frame cleared");
  ClearDark();
}

// Works with no dark loaded too. pending is dropped first if it borrows this frame, or showing the
// pane later would copy from freed memory.
void CGuiderWindow::ClearDark() {
  if (pending == dark) pending = nullptr;
  delete dark;
  dark = nullptr;
  if (pane && pane->params && pane->params->clearDarkButton) pane->params->clearDarkButton->SetEnabled(FALSE);
}

void CGuiderWindow::LoadDarkFrame() {
  char path[260];
  snprintf(path, sizeof path, "%s", appcore::PTAVO->settings.Main.LastOpenPath);
  vlist::CList masks;
  auto add = [&masks](const char* text, const char* mask) {
    vdlg::AddFileMask(&masks, text, mask);
  };
  add("FITS files (*.fits, *.fit, *.fts)", "*.fits;*.fit;*.fts");
  add(vdlg_::_AllFiles, "*.*");
  const uint32_t r = vdlg::GetInFileName(this, vdlg_::_OpenTitle, sizeof path - 1, path, &masks, nullptr);
  masks.DisposeList();
  if (r != view::cmOK) return;
  // An existing dark object is reused. A new one starts at a token 8 by 8 pixels until the file is
  // read; a frame still of that size fails the check against any larger chip.
  if (!dark) {
    dark = new qimg::CPixels;
    dark->Init(8, 8, 2);
  }
  dark->OpenFITS(sizeof path - 1, path);
  CheckDarkFrame();
  // dark is tested again because CheckDarkFrame may just have deleted it.
  if (dark && pane && pane->params && pane->params->clearDarkButton) pane->params->clearDarkButton->SetEnabled(TRUE);
}

void CGuiderWindow::StarSearchDialog() {
  auto* d = new qamtool::CSearchParamsDialog;
  d->Init(1);
  qamtool::RunAndDispose(d, 2);
}

// Wipes what an earlier run left behind (plot, reference frame, dither offsets, counters, pulse
// remainders) before the first exposure, so that no correction is measured against an old star
// position. The guiding flag must be set before GuiderStart, and the settle timer reads it as well
// to choose the next kind of exposure.
void CGuiderWindow::StartGuiding() {
  appcore::TGuiderSettings& s = Settings();
  if (pane && pane->history && pane->history->plot) {
    pane->history->plot->Clear();
    pane->history->plot->InvalidateView();
  }
  // pending may borrow the reference frame that is deleted next.
  if (pending == reference) pending = nullptr;
  delete reference;
  reference = nullptr;
  ditherX = ditherY = 0;
  // Method 4 is "Random" in the dithering list, the only one that needs the random generator
  // seeded.
  if (s.Guide.DitheringMethod == 4) Lib::RANDOMIZE();
  starLost = longPulses = 0;
  keepBefore = movingToCoordinates = ditherPending = ditherMoved = 0;
  remainRA = remainDec = 0;
  guiding = 1;
  Log("Guiding started -----------------");
  GuiderStart(geGuide);
}

// Calibration

void CGuiderGuidingCalibrate::Init() {
  // The saved pulse lengths only fill the boxes here; Exec writes them back, and only when the
  // answer is Yes.
  const appcore::TGuideParams& p = Settings().Guide;
  // Wide enough for its labels beside a box that holds "99.000".
  constexpr int32_t kW = 288;
  InitClient(Box(0, 0, Sx(kW), Sy(162)), 2819, "Automatic Guiding Calibration");
  // Each control is both registered and put in made, from which Done releases it. Only texts
  // higher than one 16-unit line are wrapped.
  auto text = [this](int32_t x, int32_t y, int32_t w, int32_t h, const char* t) {
    auto* s = new vcont::CStaticText;
    vcom::CRect r;
    r.Init(Sx(x), Sy(y), Sx(w), Sy(h));
    // The paragraph breaks into lines across the dialog.
    s->Init(r, uint32_t(strlen(t)), t, h > 16 ? vgr::jWordBreak : 0);
    Register(s);
    made.push_back(s);
  };
  text(8, 8, kW - 16, 44, "Calibration comprises of 2 telescope movements in both RA and Dec and 4 guiding camera exposures.");
  auto row = [&](int32_t y, const char* label, double v) {
    // The text sits 3 units lower than its box, which centres its 16 units on the box's 22.
    text(8, y + 3, 184, 16, label);
    auto* b = new vcont::CRealCountBox;
    vcom::CRect r;
    r.Init(Sx(196), Sy(y), Sx(68), Sy(22));
    b->Init(r, v, 1.0, 0, 99, 3);
    Register(b);
    made.push_back(b);
    text(268, y + 3, 12, 16, "s");
    return b;
  };
  raBox = row(56, "Calibration RA pulse length:", p.CalibratePulseRA);
  decBox = row(80, "Calibration Dec pulse length:", p.CalibratePulseDec);
  text(8, 108, kW - 16, 16, "Do you want to proceed?");
  auto button = [this](int32_t x, uint32_t command, const char* t) {
    auto* b = new vcont::CButton;
    vcom::CRect r;
    r.Init(Sx(x), Sy(130), Sx(80), Sy(24));
    b->Init(r, command, uint32_t(strlen(t)), t, 0, command == 6 ? vcont::bsDefault : 0);
    Register(b);
    made.push_back(b);
  };
  // The buttons are 80 wide and lie 4 units to each side of the middle: with kW 288 they span 60
  // to 140 and 148 to 228. Their commands 6 and 8 are also the dialog's answers, and Yes is the
  // default button.
  button(kW / 2 - 84, 6, "Yes");
  button(kW / 2 + 4, 8, "No");
}

// Releases the controls in reverse order of making, before the window base is taken down.
void CGuiderGuidingCalibrate::Done() {
  while (!made.empty()) {
    view::CView* v = made.back();
    made.pop_back();
    view::Release(v);
  }
  vwin::CWindow::Done();
}

// Close and Escape are sent on as command 8 and so end the dialog exactly as No does. Commands 6
// and 8 end the modal loop with their own code as the answer.
void CGuiderGuidingCalibrate::ReceiveEvent(vcore::TEvent* e) {
  const bool close = (e->type & vcore::evCommandMask) && e->code == view::cmClose;
  const bool escape = e->type == vcore::evKey && e->code == 6939;
  if (close || escape) {
    StopEvent(e);
    Send(vcore::evCommand, 8, nullptr);
    return;
  }
  if ((e->type & vcore::evCommandMask) && (e->code == 6 || e->code == 8)) {
    modalAnswer = e->code;
    StopEvent(e);
    EndModal(e->code);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

// Runs the modal loop again until the answer is 6 or 8, so callers need to test only those two.
// The boxes are read here, while the controls still exist, as Done releases them.
uint32_t CGuiderGuidingCalibrate::Exec() {
  uint32_t r;
  do {
    r = vwin::CWindow::Exec();
  } while (r != 6 && r != 8);
  if (r == 6) {
    appcore::TGuideParams& p = Settings().Guide;
    p.CalibratePulseRA = raBox->GetValue();
    p.CalibratePulseDec = decBox->GetValue();
  }
  return r;
}

void CGuiderWindow::Calibrate() {
  if (CheckGuidingStart() != 6) return;
  auto* d = new CGuiderGuidingCalibrate;
  d->Init();
  const uint32_t answer = d->RunModal(2);
  d->Done();
  if (answer != 6) return;
  // Tested after the dialog because Exec has by now stored the pulse lengths the user entered.
  if (CalibrationPulsesRefused(Settings().Guide)) return;
  Log("Guiding calibration started -----");
  // Pulse remainders of an earlier guiding run must not be added to the calibration moves.
  remainRA = remainDec = 0;
  GuiderStart(geCalRARef);
}

// Nothing is rolled back: if the Dec half fails after the R.A. half has been measured, the new
// R.A. speed and angle stay.
void CGuiderWindow::CalibrationFailed() {
  Log("Guiding calibration failed ------");
  kind = geIdle;
  UpdateGuiderControlStates(cuIdle);
}

// Handles one finished calibration frame. Ids 38 and 40 are the reference frames for R.A. and
// Dec., 39 and 41 the frames after the pulse, and 0 means there is no frame. Each step ends by
// moving the mount with a timer, gtCalibrate1 plus 0 to 3, whose event goes through PulseTest.
void CGuiderWindow::CalibrationFrame(uint32_t id) {
  appcore::TGuideParams& p = Settings().Guide;
  if (id == 0) return CalibrationFailed();
  const bool ra = id == 38 || id == 39;
  const bool measured = id == 39 || id == 41;
  ProcessGuiderImage(measured ? guideFrame : reference, dark, TRUE);
  const double pulse = ra ? p.CalibratePulseRA : p.CalibratePulseDec;
  const uint32_t timer = gtCalibrate1 + (id - 38);
  if (!measured) {
    Log(ra ? "Moving telescope in R.A." : "Moving telescope in Dec.");
    kind = geIdle;
    MoveTelescope(ra ? pulse : 0, ra ? 0 : pulse, timer);
    return;
  }
  double dx = 0, dy = 0;
  if (!FindGuideStarOffset(this, reference, guideFrame, FALSE, &dx, &dy)) return CalibrationFailed();
  Log(ra ? "Moving telescope in R.A." : "Moving telescope in Dec.");
  kind = geIdle;
  // The opposite pulse takes the mount back before the result is stored. If the mount cannot be
  // moved, the measurement is not stored either.
  if (!MoveTelescope(ra ? -pulse : 0, ra ? 0 : -pulse, timer)) return;
  // Without a shift there is no direction, and the speed would be 0, so the earlier calibration is
  // kept.
  if (dx == 0 && dy == 0) return;
  Logf("Calibrate %s offset = %.2f, %.2f px", ra ? "R.A." : "Dec.", dx, dy);
  // The shift gives the axis direction in degrees and the speed in pixels per second. With dx 3,
  // dy 4 and a pulse of 2 s the angle is 53.13 and the distance 5 px, so the speed is 2.5.
  const double angle = Truncate2(std::atan2(dy, dx) * 180.0 / M_PI);
  const double scale = Truncate2(std::sqrt(dx * dx + dy * dy) / pulse);
  CGuiderParamsPane* pp = pane ? pane->params : nullptr;
  if (ra) {
    p.ScaleRA = scale, p.AngleRA = angle;
    if (pp && pp->speedRABox) pp->speedRABox->SetValue(scale);
    if (pp && pp->angleRABox) pp->angleRABox->SetValue(angle);
    // Must come after ScaleRA is set, as it copies that value. Only R.A. needs such a record,
    // because its speed across the image changes with declination.
    if (pp) pp->StoreCalibration();
  } else {
    p.ScaleDec = scale, p.AngleDec = angle;
    if (pp && pp->speedDecBox) pp->speedDecBox->SetValue(scale);
    if (pp && pp->angleDecBox) pp->angleDecBox->SetValue(angle);
  }
}

void CGuiderWindow::ReceiveEvent(vcore::TEvent* e) {
  appcore::CTAVO* app = appcore::PTAVO;
  // Any answer but Yes stops the request here, so the base class does not see it and the window
  // stays open.
  if (e->type == vcore::evRequest && e->code == view::cmClose && IsExposureRunning()) {
    if (vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 2, 0, "Guiding in progress", "Guider Camera tool window close",
                           "will terminate the guiding.", "Do you want to close the window?",
                           vstock::piQMarkBlue32) != vdlg::anYes)
      return StopEvent(e);
  }
  // The guider's timers are used once: each is forgotten before it is acted on, or it would fire
  // again. The ids between gtNextLight and gtSettle go to PulseTest, so a new id placed in that
  // range would go there too.
  if (e->type == vcore::evViewTimer && e->code >= gtNextLight && e->code <= gtSettle) {
    const uint32_t id = e->code;
    StopEvent(e);
    view::ForgetTimerId(this, id);
    if (id == gtNextLight) {
      // The camera may have been given up while the timer ran.
      if (Camera()) GuiderStart(geLight);
    } else if (id == gtSettle) {
      // Only a step that went to the new offset ends the imager's wait.
      if (ditherMoved) ditherPending = 0;
      ditherMoved = 0;
      GuiderStart(guiding ? geGuide : geGuideIdle);
    } else {
      PulseTest(id);
    }
    return;
  }
  if (e->type == vcore::evNotification) {
    switch (e->code) {
      case appcore::ntGuiderConnected:
        // The chip's size must be read first: the full frame, the boxes and the check of the dark
        // frame are all derived from it.
        app->ReadGuiderParameters();
        if (pane) pane->FullFrame();
        // The shell read the chip afresh, unbinned: the boxes show it.
        if (pane && pane->params) pane->params->ShowCameraGeometry();
        CheckDarkFrame();
        UpdateGuiderControlStates(cuCamera);
        UpdateWindowTitle();
        break;
      case appcore::ntGuiderDisconnected:
        GuiderSurpriseStop();
        UpdateGuiderControlStates(cuCamera);
        UpdateWindowTitle();
        break;
      case 8202:
        if (pane && pane->params) pane->params->ShowTelescopeDec();
        break;
      default: break;
    }
  }
  if ((e->type & vcore::evCommandMask) && !e->stopped) {
    switch (e->code) {
      case qcamdrv::cmRequestDone:
        // Only the request form is taken; the same code in another event type goes on to the base
        // class.
        if (e->type != vcore::evRequest) break;
        HandleAsyncDriverCommand(static_cast<qcamdrv::CDriver*>(e->data));
        return StopEvent(e);
      case cmSelectImager: {
        StopEvent(e);
        auto* d = new CSelectGuiderDialog;
        d->owner = this;
        d->Init();
        d->RunModal(2);
        d->Done();
        UpdateWindowTitle();
        return;
      }
      case cmGuiderCalibrate: StopEvent(e); return Calibrate();
      case cmStartGuiding: StopEvent(e); return StartGuiding();
      case cmStopGuiding:
        StopEvent(e);
        Log("Guiding stopped -----------------");
        return GuiderSurpriseStop();
      case cmTakeDark: StopEvent(e); return GuiderStart(geDark);
      case cmLoadDark: StopEvent(e); return LoadDarkFrame();
      case cmClearDark:
        StopEvent(e);
        if (dark) {
          ClearDark();
          Log("Guider dark frame cleared.");
        }
        return;
      case cmGuiderStartExp: StopEvent(e); return GuiderStart(geLight);
      case cmGuiderStopExp:
        StopEvent(e);
        GuiderSurpriseStop();
        // The status line no longer says an exposure runs.
        if (pane && pane->params && pane->params->statusText) {
          pane->params->statusText->SetText(0, "");
          pane->params->statusText->InvalidateView();
        }
        return;
      case cmNewDec:
        StopEvent(e);
        if (pane && pane->params) pane->params->NewDeclination();
        return;
      case cmTogglePane: {
        StopEvent(e);
        if (!pane) return;
        // A reference, so after ArrangeViews it already shows the new visibility. The button text
        // and the test of pending below rely on that.
        const appcore::TGuiderSettings& s = Settings();
        pane->ArrangeViews(!s.LeftPaneVisible, s.HorizontalSplitPosition1, s.HorizontalSplitPosition2, FALSE, FALSE);
        if (pane->params && pane->params->paneButton) {
          const char* t = s.LeftPaneVisible ? ">>> Hide Pane" : "<<< Show Pane";
          pane->params->paneButton->SetText(uint32_t(strlen(t)), t);
        }
        // A frame that waited while the pane was hidden is now copied into the view's own pixels.
        // The old stars are emptied before the new ones are copied, so the two sets do not mix.
        if (s.LeftPaneVisible && pending) {
          qimg::CPixels* p = pending;
          pending = nullptr;
          if (pane->imageView && pane->imageView->Pixels) {
            pane->imageView->Pixels->Copy(p);
            pane->imageView->Pixels->EmptyStars(false);
            pane->imageView->Pixels->CopyStarTree(p);
            pane->ShowImage();
          }
        }
        return;
      }
      case cmStarSearch: StopEvent(e); return StarSearchDialog();
      default: break;
    }
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

// The parameter pane's calibration records

double CGuiderParamsPane::BoxDeclination() const {
  return DeclinationFromBoxes(decDegBox, decMinBox, decSecBox);
}

void CGuiderParamsPane::ShowCalibrationDec() {
  if (!calDecText) return;
  char t[64];
  qcat::DecToStr(Settings().Guide.CalibrateDec, sizeof t - 1, t, qcat::TCoordinateFormat(3));
  calDecText->SetText(uint32_t(strlen(t)), t);
}

// Records the declination, R.A. speed and pier side that belong together. NewDeclination scales
// from this record, so it is renewed after a calibration and also when the R.A. speed is typed in.
void CGuiderParamsPane::StoreCalibration() {
  appcore::TGuideParams& p = Settings().Guide;
  p.CalibrateDec = BoxDeclination();
  p.CalibrateScaleRA = p.ScaleRA;
  p.CalibrateGEMSwap = pierFlipCheck ? pierFlipCheck->GetCheck() : p.GEMSwap;
  ShowCalibrationDec();
}

// Works from the recorded calibration speed, not from the current one, so pressing the button
// repeatedly does not pile one conversion on another. Without a positive recorded speed the
// current one is taken as the record.
void CGuiderParamsPane::NewDeclination() {
  appcore::TGuideParams& p = Settings().Guide;
  const double d1 = BoxDeclination();
  if (!(p.CalibrateScaleRA > 0)) p.CalibrateScaleRA = p.ScaleRA;
  // Near the pole the carried speed grows without bound: held to what the
  // speed box takes, as the imager does.
  p.ScaleRA = Truncate2(std::min(RAScaleAtDeclination(p.CalibrateScaleRA, p.CalibrateDec, d1), 1000.0));
  if (speedRABox) speedRABox->SetValue(p.ScaleRA);
  char t[64];
  qcat::DecToStr(d1, sizeof t - 1, t, qcat::TCoordinateFormat(3));
  if (window) {
    window->Log("Calibration changed for new Declination");
    window->Logf(" New declination = %s", t);
    window->Logf(" New R.A. scale = %.2f", p.ScaleRA);
  }
}

// Copies the mount's declination, in radians, into the degree, minute and second boxes. The
// comparison is written so that a value that is not a number is turned away as well.
void CGuiderParamsPane::ShowTelescopeDec() {
  qteldrv::CDriver* t = appcore::PTAVO ? appcore::PTAVO->telescopeDriver : nullptr;
  // A mount that has not told its position yet says 91 degrees.
  if (!t || !decDegBox || !(std::fabs(t->State.Dec) <= M_PI / 2)) return;
  DeclinationToBoxes(t->State.Dec, decDegBox, decMinBox, decSecBox);
}

}  // namespace qcamtool
