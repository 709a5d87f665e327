// Guiding between the imager's own frames: the check box's start and stop,
// the worker's answers and the mount pulses they ask for.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "appcore/tavo.h"
#include "qcamtool/guider.h"
#include "qcamtool/imager.h"
#include "qteldrv/teldrv.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/clock.h"
#include "win/message.h"

namespace qcamtool {

namespace {

appcore::TImagerSettings& Settings() { return appcore::PTAVO->settings.Imager; }

void LogThunk(void* context, const char* text) { static_cast<CImagerWindow*>(context)->InterImageLog(text); }

}  // namespace

void CImagerWindow::InterImageLog(const char* text) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char line[320];
  snprintf(line, sizeof line, "%02u:%02u:%02u  %s", unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond),
           text ? text : "");
  guideLog.emplace_back(line);
}

// The mount must be there, online and take pulses; the guider window's own
// guiding cannot run alongside.
BOOLEAN CImagerWindow::InterImagePreconditions() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto refuse = [app](const char* why) {
    app->Message(appcore::mtWarning, 33, "Cannot perform inter-image guiding.", uint32_t(strlen(why)), why, 0,
                 nullptr);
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
  interGuide.starLost = interGuide.longPulses = 0;
  interDitherX = interDitherY = 0;
  if (!interImage.Start(hwnd)) {
    guideBetweenBox->SetCheck(FALSE);
    return;
  }
  interGuiding = TRUE;
}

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

BOOLEAN CImagerWindow::MoveTelescope(double ra, double dec, uint32_t timer) {
  const appcore::TGuideParams& p = Settings().Guide;
  interMoving = qcamtool::MoveTelescope(ra, dec, timer, 2, p.BacklashRA, p.BacklashDec, this, &interRemainRA,
                                        &interRemainDec, &interPositiveRA, &interPositiveDec);
  if (!interMoving) {
    InterImageLog("Telescope not connected or does not provide guiding interface");
    interRemainRA = interRemainDec = 0;
  }
  return interMoving;
}

// One worker answer: the correction, the graph, the sounds.
void CImagerWindow::InterImageAnswer(BOOLEAN offsets) {
  if (!interGuiding) return interImage.Answered();
  appcore::TImagerSettings& s = Settings();
  const appcore::TGuideParams& p = s.Guide;
  const uint32_t o = uint32_t(s.Options);
  const TGuideStep step = offsets ? interGuide.Offsets(interImage.offsetX, interImage.offsetY, interDitherX,
                                                       interDitherY, p, o, LogThunk, this)
                                  : interGuide.NoOffsets(p, o);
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
  view::ForgetTimerId(this, gtGuidePulse);
  interMoving = FALSE;
  if ((interRemainRA != 0 || interRemainDec != 0) && interGuiding) MoveTelescope(interRemainRA, interRemainDec, gtGuidePulse);
}

}  // namespace qcamtool
