// Guiding between the imager's own frames: the check box's start and stop,
// the worker's answers and the mount pulses they ask for.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "camkit.h"
#include "devices/camdrv.h"
#include "camera/guider.h"
#include "camera/imager.h"
#include "fits/coords.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "camera/newpixels.h"
#include "textdoc/textview.h"
#include "views/vcore.h"
#include "views/vdata.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/message.h"

namespace qcamtool {

namespace {

appcore::TImagerSettings& Settings() { return appcore::PTAVO->settings.Imager; }

void LogThunk(void* context, const char* text) { static_cast<CImagerWindow*>(context)->InterImageLog(text); }

}  // namespace

// The line is built as "[time] text" in a fixed buffer, cut through WholeCharacters with a limit
// of 255 bytes and kept in guideLog whether or not a log view exists. A message logged before the
// Guiding page is built is therefore still shown when BuildGuidingPage replays the list. A null
// text counts as empty.
void CImagerWindow::InterImageLog(const char* text) {
  char time[64] = "";
  vcore::GetTimeStr(sizeof time - 1, time);
  char line[512];
  const int32_t head = snprintf(line, sizeof line, "[%s] ", time);
  // One byte stays free for the terminator: after an 11-byte head the text may take 512 - 1 - 11 =
  // 500 bytes, and strnlen stops there, so the copy cannot run past the buffer.
  const uint32_t room = sizeof line - 1 - uint32_t(head);
  const uint32_t n = uint32_t(strnlen(text ? text : "", room));
  memcpy(line + head, text ? text : "", n);
  const uint32_t total = WholeCharacters(line, uint32_t(head) + n, 255);
  line[total] = 0;
  guideLog.emplace_back(line, total);
  if (guideLogView) {
    guideLogView->InsertLine(total, line, 0x7fffffff);
    guideLogView->InvalidateView();
  }
}

void CImagerWindow::ShowGuideLog(BOOLEAN log) {
  if (guideLogContainer) {
    guideLogContainer->SetVisible(log);
    guideLogContainer->SetEnabled(log);
  }
  if (guideHistory) {
    guideHistory->SetVisible(!log);
    guideHistory->SetEnabled(!log);
  }
}

// The mount must be there, online and take pulses; the guider window's own
// guiding cannot run alongside.
BOOLEAN CImagerWindow::InterImagePreconditions() {
  appcore::CTAVO* app = appcore::PTAVO;
  // Each refusal posts its reason as a warning and returns FALSE, so a check can end the method in
  // one statement. The order matters: the driver pointer is tested before its connection, and the
  // connection before the pulse capability is asked for.
  auto refuse = [app](const char* why) {
    static const char kTitle[] = "Cannot perform inter-image guiding.";
    app->Message(appcore::mtWarning, uint32_t(sizeof kTitle - 1), kTitle, uint32_t(strlen(why)), why, 0, nullptr);
    return BOOLEAN(FALSE);
  };
  qteldrv::CDriver* t = app->telescopeDriver;
  uint8_t pulse = 0;
  if (!t) return refuse("No telescope driver selected.");
  if (!t->IsConnected()) return refuse("Telescope driver not connected (offline).");
  if (!t->GetBoolean(7, &pulse) || !pulse) return refuse("Telescope driver does not support PulseGuide interface.");
  CGuiderWindow* g = Guider();
  if (g && g->guiding) {
    if (vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 2, 0, "Guiding Camera Active",
                           "Guiding using Guiding camera is runing.",
                           "Inter-image guiding with Imaging camera cannot run concurrently.",
                           "Do you want to turn off guiding with the Guiding camera?",
                           vstock::piQMarkBlue32) != vdlg::anYes)
      return FALSE;
    g->Send(vcore::evCommand, cmStopGuiding, nullptr);
  }
  return TRUE;
}

// Follows the box in both directions. interGuiding, not the box, tells whether guiding runs: it is
// set last, after the preconditions and the worker's start have succeeded. On either failure the
// box is unticked again, so that it does not show a state that was not reached.
void CImagerWindow::GuideBetweenToggled() {
  if (!guideBetweenBox) return;
  if (!guideBetweenBox->GetCheck()) return StopInterImageGuiding();
  if (interGuiding) return;
  if (!InterImagePreconditions()) return guideBetweenBox->SetCheck(FALSE);
  if (guideHistory && guideHistory->plot) {
    guideHistory->plot->Clear();
    guideHistory->plot->InvalidateView();
  }
  InterImageLog("Guiding started -----------------");
  interImage.NewReference();
  interImage.Answered();
  // The star-loss and long-pulse counts and the dither offset belong to one run; left over from an
  // earlier one they would raise a sound too early or shift the first correction.
  interGuide.starLost = interGuide.longPulses = 0;
  interDitherX = interDitherY = 0;
  if (!interImage.Start(hwnd)) {
    guideBetweenBox->SetCheck(FALSE);
    return;
  }
  interGuiding = TRUE;
}

// Without guiding this returns at once, so Done can call it without asking. interGuiding is
// cleared before the box is unticked: if the box reports that change, the call back into this
// method ends at its first line.
void CImagerWindow::StopInterImageGuiding() {
  if (!interGuiding) return;
  interImage.Stop();
  interImage.Answered();
  interGuiding = FALSE;
  view::ForgetTimerId(this, gtGuidePulse);
  interMoving = FALSE;
  interRemainRA = interRemainDec = 0;
  InterImageLog("Guiding stopped -----------------");
  if (guideBetweenBox && guideBetweenBox->GetCheck()) guideBetweenBox->SetCheck(FALSE);
}

// Starts the pulses with the backlash settings and notes in interRemainRA and interRemainDec what
// is left over. The timer id decides who takes over when the pulse's time is up: gtGuidePulse
// leads to InterImagePulseTest, gtCalibrate1 to gtCalibrate4 lead to CalibrationTimer. On failure
// the remainders are cleared and the imager goes idle, so a caller need only stop on FALSE.
BOOLEAN CImagerWindow::MoveTelescope(double ra, double dec, uint32_t timer) {
  const appcore::TGuideParams& p = Settings().Guide;
  interMoving = qcamtool::MoveTelescope(ra, dec, timer, 2, p.BacklashRA, p.BacklashDec, this, &interRemainRA,
                                        &interRemainDec, &interPositiveRA, &interPositiveDec);
  if (!interMoving) {
    InterImageLog("Telescope not connected or does not provide guiding interface");
    interRemainRA = interRemainDec = 0;
    kind = ceIdle;
    UpdateImagerControlStates(cuIdle);
  }
  return interMoving;
}

// One worker answer: the correction, the graph, the sounds.
void CImagerWindow::InterImageAnswer(BOOLEAN offsets) {
  // An answer that arrives after guiding was stopped moves nothing, but it is acknowledged all the
  // same, as on the normal path below.
  if (!interGuiding) return interImage.Answered();
  appcore::TImagerSettings& s = Settings();
  const appcore::TGuideParams& p = s.Guide;
  const uint32_t o = uint32_t(s.Options);
  const TGuideStep step = offsets ? interGuide.Offsets(interImage.offsetX, interImage.offsetY, interDitherX,
                                                       interDitherY, p, o, LogThunk, this)
                                  : interGuide.NoOffsets(p, o);
  // The new dither offset is drawn after the step was computed, so it counts from the next answer
  // on; this correction still aims at the old one.
  if (step.nextDither)
    CalculateDitherOffsets(uint32_t(p.DitheringMethod), p.DitheringRange, p.DitheringStep, &interDitherX,
                           &interDitherY);
  if (step.graph && guideHistory && guideHistory->plot) {
    guideHistory->plot->AddSample(step.pulses.graphRA, step.pulses.graphDec);
    guideHistory->plot->InvalidateView();
  }
  if (step.sound) {
    vsound::CWavePlayer& w = appcore::PTAVO->wavePlayer;
    w.Play(uint32_t(strlen(p.GuideSoundFile)), p.GuideSoundFile);
  }
  if (step.move) MoveTelescope(step.pulses.ra, step.pulses.dec, gtGuidePulse);
  interImage.Answered();
}

// The guide pulse's time is over: wait for the mount, then send what one
// command could not carry.
void CImagerWindow::InterImagePulseTest() {
  qteldrv::CDriver* t = appcore::PTAVO->telescopeDriver;
  uint8_t moving = 0;
  if (t && t->IsConnected() && t->GetBoolean(14, &moving) && moving) {
    view::RegisterTimerId(this, 50, gtGuidePulse);
    return;
  }
  // The timer is forgotten before the remainder is sent, because MoveTelescope is given the same
  // id for the next pulse; the other way round the new wait would be cancelled.
  view::ForgetTimerId(this, gtGuidePulse);
  interMoving = FALSE;
  if ((interRemainRA != 0 || interRemainDec != 0) && interGuiding) MoveTelescope(interRemainRA, interRemainDec, gtGuidePulse);
}

// ------------------------------------------------------------ calibration

void CImagerWindow::StartInterImageCalibration() {
  if (IsExposureRunning()) return;
  // The calibration measures with the worker's two images.
  if (interGuiding) StopInterImageGuiding();
  if (!InterImagePreconditions()) return;
  auto* d = new CImagerGuidingCalibrate;
  d->Init(Camera());
  const uint32_t answer = d->RunModal(2);
  d->Done();
  if (answer != 6) return;
  if (CalibrationPulsesRefused(Settings().Guide)) return;
  InterImageLog("Guiding calibration started -----");
  RunStarts();
  interRemainRA = interRemainDec = 0;
  // A run that lost the mount during its return pulse leaves this set; uncleared, the first
  // pulse's timer would end the new run at once.
  calibrationOver = FALSE;
  // The first frame waits, as every frame does, for a mount still moving.
  kind = ceCalibrate1;
  UpdateImagerControlStates(cuExposing);
  SetTimer(hwnd, tmNextCalibrate, 1, nullptr);
}

void CImagerWindow::CalibrationFailed() {
  InterImageLog("Guiding calibration failed ------");
  kind = ceIdle;
  UpdateImagerControlStates(cuIdle);
}

BOOLEAN CImagerWindow::InterImageCalibrateStep(double* dx, double* dy) {
  if (MeasureShift(interImage.reference, interImage.current, true, LogThunk, this, nullptr, dx, dy)) return TRUE;
  *dx = *dy = 0;
  return FALSE;
}

// The calibration runs over four frames, id 13 to 16: reference, R.A. pulse, measured frame, pulse
// back, then the same for Dec. Each call takes one frame, keeps a cropped copy and starts the
// pulse that follows; CalibrationTimer starts the next frame when the mount is still. For id 14
// the timer is gtCalibrate1 + 1, and that timer in turn starts ceCalibrate2 + 1.
void CImagerWindow::CalibrationFrame(uint32_t id) {
  appcore::CTAVO* app = appcore::PTAVO;
  qcamdrv::CDriver* d = Camera();
  kind = ceIdle;
  stopping = stopAgain = FALSE;
  if (!image || !d) return CalibrationFailed();
  static const char* const names[] = {"reference frame", "frame after RA calibration pulse", "reference frame",
                                      "frame after Dec calibration pulse"};
  PrepareFrame();
  image->ExposureTime = expTime;
  int32_t minimum = 0;
  if (d->GetIntegerParameter(9, &minimum) && minimum > 0 && expTime < minimum * 1e-6) image->ExposureTime = minimum * 1e-6;
  image->ExposureBegin = startTime;
  image->ExposureEnd = endTime;
  image->ImageType = qimg::itObject;
  image->FillFITSDefaultHead();
  CameraPixelSize(d, image);
  snprintf(image->OperationNote, sizeof image->OperationNote, "%s", names[id - 13]);
  MarkCameraFrame(image);
  // Shown, added and saved as the exposure tab's boxes say, as any frame.
  {
    char path[260] = "";
    BOOLEAN save = saveBox && saveBox->GetCheck();
    if (save && !CreateFilePath(sizeof path - 1, path)) save = FALSE;
    image->SetModified(true);
    const BOOLEAN wasSelected = IsSelected();
    HandleNewPixels(image, openBox && openBox->GetCheck(), replaceBox && replaceBox->GetCheck(),
                    addBox && addBox->GetCheck(), setCombo, save, sizeof path - 1, path,
                    overwriteBox && overwriteBox->GetCheck(), FALSE, 0);
    if (wasSelected) Select();
  }
  // The frame becomes the reference (ids 13, 15) or the frame measured
  // against it (14, 16), cut to the guiding frame.
  qimg::CPixels*& copy = (id == 13 || id == 15) ? interImage.reference : interImage.current;
  // copy is a reference to the pointer inside interImage, so the buffer made here stays there and
  // is used again by later frames. The frame is copied because image is freed just below, while
  // the measurement needs both pictures.
  if (!copy) copy = new qimg::CPixels;
  copy->Init(image->Width, image->Depth, image->BytesPerPixel);
  copy->Copy(image);
  CropGuidingFrame(copy, uint32_t(Settings().GuidingFrame));
  app->FreePixels(&image, nullptr, TRUE);
  image = nullptr;

  appcore::TGuideParams& p = Settings().Guide;
  const bool ra = id <= 14;
  const bool measured = id == 14 || id == 16;
  const double pulse = ra ? p.CalibratePulseRA : p.CalibratePulseDec;
  const uint32_t timer = gtCalibrate1 + (id - 13);
  const char* moving = ra ? "Moving telescope in R.A." : "Moving telescope in Dec.";
  if (!measured) {
    InterImageLog(moving);
    MoveTelescope(ra ? pulse : 0, ra ? 0 : pulse, timer);
    return;
  }
  double dx = 0, dy = 0;
  if (!InterImageCalibrateStep(&dx, &dy)) return CalibrationFailed();
  // A shift of exactly zero is not refused by the next test: it goes on to the return pulse and is
  // caught by CalibrationAxis, and the run then ends only after the mount has come back.
  const double shift = std::hypot(dx, dy);
  // A shift that the stars' own noise could give is no measured speed (and
  // would truncate to a speed of 0.00, read as an axis switched off).
  if (shift > 0 && shift < kMinCalibrationShift) return CalibrationFailed();
  InterImageLog(moving);
  // The return pulse goes out before the speed is worked out, so the mount is sent back towards
  // its start for the next reference frame whatever the sums give.
  if (!MoveTelescope(ra ? -pulse : 0, ra ? 0 : -pulse, timer)) return;
  double speed = 0, angle = 0;
  if (!CalibrationAxis(dx, dy, pulse, &speed, &angle)) {
    // No shift at all: the run ends once the return pulse is done.
    calibrationOver = TRUE;
    return;
  }
  char line[96];
  snprintf(line, sizeof line, "Calibrate %s offset = %.2f, %.2f px", ra ? "R.A." : "Dec.", dx, dy);
  InterImageLog(line);
  // The speed and angle boxes come in this order: speed RA, Dec, angle RA, Dec.
  double* values[] = {ra ? &p.ScaleRA : &p.ScaleDec, ra ? &p.AngleRA : &p.AngleDec};
  *values[0] = speed;
  *values[1] = angle;
  for (const TGuideBox& b : guideBoxes)
    if (b.value == values[0] || b.value == values[1]) b.box->SetValue(*b.value);
  if (ra) SaveCalibrateRAScale();
}

// Runs when a calibration pulse's time is up and polls every 50 ms while the mount still reports
// movement. A mount that has gone offline fails the run. Otherwise the fourth timer, or
// calibrationOver, ends it, and the other timers start the next frame: gtCalibrate1 gives
// ceCalibrate2.
void CImagerWindow::CalibrationTimer(uint32_t timer) {
  qteldrv::CDriver* t = appcore::PTAVO->telescopeDriver;
  if (!t || !t->IsConnected()) {
    view::ForgetTimerId(this, timer);
    interMoving = FALSE;
    return CalibrationFailed();
  }
  uint8_t moving = 0;
  if (t->GetBoolean(14, &moving) && moving) {
    view::RegisterTimerId(this, 50, timer);
    return;
  }
  view::ForgetTimerId(this, timer);
  interMoving = FALSE;
  if (calibrationOver) {
    calibrationOver = FALSE;
    return UpdateImagerControlStates(cuIdle);
  }
  if (timer == gtCalibrate4) {
    InterImageLog("Guiding calibration succeeded ---");
    return UpdateImagerControlStates(cuIdle);
  }
  Start(TCameraExp(ceCalibrate2 + (timer - gtCalibrate1)));
}

double CImagerWindow::NewDecRadians() const {
  return DeclinationFromBoxes(newDecDegBox, newDecMinBox, newDecSecBox);
}

void CImagerWindow::ShowCalibrationDec() {
  if (!calDecEdit) return;
  char t[82];
  qcat::DecToStr(Settings().Guide.CalibrateDec, sizeof t - 1, t, qcat::TCoordinateFormat(3));
  calDecEdit->SetText(uint32_t(strlen(t)), t);
  calDecEdit->InvalidateView();
}

void CImagerWindow::SaveCalibrateRAScale() {
  appcore::TGuideParams& p = Settings().Guide;
  p.CalibrateDec = NewDecRadians();
  p.CalibrateScaleRA = p.ScaleRA;
  p.CalibrateGEMSwap = pierFlipBox ? pierFlipBox->GetCheck() : p.GEMSwap;
  ShowCalibrationDec();
}

// The speed is worked out from the calibrated one, not from the last result, so using the button
// for several declinations in turn does not add up errors. Without a calibrated speed the present
// one is taken as the base.
void CImagerWindow::NewDeclination() {
  appcore::TGuideParams& p = Settings().Guide;
  const double dec = NewDecRadians();
  if (!(p.CalibrateScaleRA > 0)) p.CalibrateScaleRA = p.ScaleRA;
  // Near the pole the carried speed grows without bound: it stays within what
  // the speed box can show, so that the box and the setting agree.
  const double scale = RAScaleAtDeclination(p.CalibrateScaleRA, p.CalibrateDec, dec);
  p.ScaleRA = Truncate2(std::min(scale, 1000.0));
  for (const TGuideBox& b : guideBoxes)
    if (b.value == &p.ScaleRA) b.box->SetValue(p.ScaleRA);
  char t[82], line[128];
  qcat::DecToStr(dec, sizeof t - 1, t, qcat::TCoordinateFormat(3));
  InterImageLog("Calibration changed for new Declination");
  snprintf(line, sizeof line, " New declination = %s", t);
  InterImageLog(line);
  snprintf(line, sizeof line, " New R.A. scale = %.2f", p.ScaleRA);
  InterImageLog(line);
}

void CImagerWindow::TelescopeDecToNewDecControls() {
  qteldrv::CDriver* t = appcore::PTAVO ? appcore::PTAVO->telescopeDriver : nullptr;
  // A mount that has not told its position yet says 91 degrees.
  if (!t || !newDecDegBox || !(std::fabs(t->State.Dec) <= M_PI / 2)) return;
  DeclinationToBoxes(t->State.Dec, newDecDegBox, newDecMinBox, newDecSecBox);
}

}  // namespace qcamtool
