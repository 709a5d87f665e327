// Autofocus: after every focus frame the focuser moves by a fixed number of
// steps; the metric history first tells the direction in which the image
// sharpens, then shows when best focus was passed, and a Gaussian through the
// history gives the position the focuser returns to.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "camera/focusviews.h"
#include "camera/imager.h"
#include "image/lmfit.h"
#include "devices/gpsdrv.h"
#include "views/vcore.h"

namespace qcamtool {

namespace {

// Needs PTAVO to be set; unlike Tracing, it does not check.
appcore::TImagerSettings& Settings() { return appcore::PTAVO->settings.Imager; }

bool Tracing() { return appcore::PTAVO && appcore::PTAVO->settings.Main.Trace; }

void Trace(const char* line) {
  if (Tracing()) vcore::Output(line);
}

// A null text is passed on with length 0, so callers can leave out the last line.
void Box(appcore::TMessageType type, const char* a, const char* b, const char* c) {
  appcore::PTAVO->Message(type, a ? uint32_t(strlen(a)) : 0, a, b ? uint32_t(strlen(b)) : 0, b,
                          c ? uint32_t(strlen(c)) : 0, c);
}

// Both ends are included. An empty range gives 0 instead of a division by zero.
double Mean(const double* h, int32_t from, int32_t to) {
  double s = 0;
  for (int32_t i = from; i <= to; ++i) s += h[i];
  return to >= from ? s / double(to - from + 1) : 0;
}

const char* StateName(TAutoFocusState s) {
  switch (s) {
    case afOff: return "afOff";
    case afFocuserDisconnected: return "afFocuserDisconnected";
    case afFindingSlope: return "afFindingSlope";
    case afFindingMaximum: return "afFindingMaximum";
    default: return "AutoFocusState UNKNOWN";
  }
}

}  // namespace

// Gives three averages in time order, whose rise or fall shows the trend with less noise than
// single samples. With last set, they cover the latest nine samples in threes, so n must be at
// least 9. Otherwise the whole history is split: for n = 9 the groups are 0 to 3, 4 to 6 and 7 to
// 8.
void AutoFocusMeans(const double* h, int32_t n, BOOLEAN last, double m[3]) {
  if (last) {
    m[0] = Mean(h, n - 9, n - 7);
    m[1] = Mean(h, n - 6, n - 4);
    m[2] = Mean(h, n - 3, n - 1);
    return;
  }
  const int32_t a = n / 3, b = 2 * n / 3;
  m[0] = Mean(h, 0, a);
  m[1] = Mean(h, a + 1, b);
  m[2] = Mean(h, b + 1, n - 1);
}

// Sample 0 was taken before its move, so after n samples the focuser stands n * steps beyond it,
// while the peak lies mean * steps beyond it. With n = 20, steps = 10 and mean = 12.34 the
// difference is 200 - 123 = 77: the move is -77, or 77 when the search ran in reverse.
int32_t AutoFocusCorrection(int32_t n, int32_t steps, double mean, BOOLEAN reversed) {
  const int32_t k = n * steps - int32_t(std::trunc(double(steps) * mean));
  return reversed ? k : -k;
}

// A missing application object or driver counts as not ready, so callers need no null checks of
// their own.
BOOLEAN CImagerWindow::FocuserReady() const {
  qfocusdrv::CDriver* f = appcore::PTAVO ? appcore::PTAVO->focuserDriver : nullptr;
  return f && f->IsConnected();
}

// length is an upper bound; a terminator found earlier ends the text. The message is kept even
// while there is no view to show it.
void CImagerWindow::SetAutoFocusMessage(uint32_t length, const char* text) {
  // Cut at the buffer, never inside a character.
  uint32_t n = uint32_t(strnlen(text, length));
  if (n > sizeof autoFocusMessage - 1) {
    n = sizeof autoFocusMessage - 1;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(autoFocusMessage, text, n);
  autoFocusMessage[n] = 0;
  if (autofocusText) {
    autofocusText->SetText(n, autoFocusMessage);
    autofocusText->InvalidateView();
  }
}

// Entering afFindingSlope starts a new run, so the history, the direction and the net travel are
// cleared together. HandleAutoFocus sets afFindingMaximum directly, as the run goes on with its
// travel and possibly its samples.
void CImagerWindow::SetAutoFocusState(TAutoFocusState state) {
  auto say = [this](const char* t) { SetAutoFocusMessage(uint32_t(strlen(t)), t); };
  if (state == afFindingSlope) {
    AutoFocusHistoryIndex = 0;
    autoFocusReversed = FALSE;
    autoFocusMoved = 0;
  }
  if (state == afOff) say("Autofocus stopped");
  else if (state == afFocuserDisconnected) say("Focuser disconnected");
  else if (state == afFindingSlope) say("Searching initial direction");
  AutoFocusState = state;
}

// Fits the samples against their index, so mean is a sample number and not a focuser position;
// AutoFocusCorrection turns it into steps. The outputs are written only on success.
BOOLEAN CImagerWindow::FitGaussian(double* amplitude, double* mean, double* sigma) {
  const int32_t n = AutoFocusHistoryIndex;
  if (n < 1) return FALSE;
  const double* h = AutoFocusHistory;
  double lo = h[0], hi = h[0];
  int32_t at = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (h[i] < lo) lo = h[i];
    if (h[i] > hi) hi = h[i], at = i;
  }
  // A flat history has no peak to fit.
  if (lo == hi) return FALSE;
  const BOOLEAN fwhm = Settings().FocusByFWHM;
  double data[afHistoryLen];
  // The fit needs a peak that rises from zero. FWHM is smallest at best focus, so it is turned
  // over: 5, 3, 4 becomes 0, 2, 1. Pixel maxima only have their lowest value taken off.
  for (int32_t i = 0; i < n; ++i) data[i] = fwhm ? hi - h[i] : h[i] - lo;
  double a = hi - lo, m = at, s = 10.0;
  if (!qcat::FitGaussian(0, data, unsigned(n), &a, &m, &s)) return FALSE;
  *amplitude = a, *mean = m, *sigma = s;
  return TRUE;
}

// Takes the metric of one focus frame and makes one step of the search. It first looks for the
// trend, reversing once if the image blurs, then samples until the trend turns and a fit gives the
// peak. Success and failure both set autoFocusFinished; the state itself is not changed to afOff
// here.
void CImagerWindow::HandleAutoFocus(double value) {
  const BOOLEAN fwhm = Settings().FocusByFWHM;
  char line[160];
  if (Tracing()) {
    snprintf(line, sizeof line, "-HandleAutoFocus, %s, AutoFocusState = %s, Value = %.3f", fwhm ? "FWHM" : "Max.Pixel",
             StateName(AutoFocusState), value);
    Trace(line);
  }
  if (AutoFocusState != afFindingSlope && AutoFocusState != afFindingMaximum) return Trace("+HandleAutoFocus");
  qfocusdrv::CDriver* f = appcore::PTAVO->focuserDriver;
  if (!FocuserReady()) {
    Box(appcore::mtError, "Autofocus Error", "Motorized focuse unavailable", nullptr);
    autoFocusFinished = TRUE;
    return Trace("+HandleAutoFocus");
  }
  const int32_t steps = Settings().AutofocusSteps;
  // The focuser moves before this frame's value is judged, so each stored sample belongs to the
  // position before its move. AutoFocusCorrection counts on this one move for each sample.
  f->Move(autoFocusReversed ? -steps : steps);
  // The net travel since the start, with reversed moves subtracted: 12 moves forward and 5 back at
  // 10 steps leave 70, which goBack undoes with -70.
  autoFocusMoved += autoFocusReversed ? -steps : steps;
  // A run that fails leaves the focuser where it began.
  auto goBack = [this, f] {
    if (autoFocusMoved) f->Move(-autoFocusMoved);
    autoFocusMoved = 0;
  };
  // A full history cannot take another sample: the search has failed.
  if (AutoFocusHistoryIndex >= afHistoryLen) {
    goBack();
    Box(appcore::mtError, "Autofocus Error", "Cannot find maximum sharpness", "Increasing steps per move could help");
    autoFocusFinished = TRUE;
    return Trace("+HandleAutoFocus");
  }
  AutoFocusHistory[AutoFocusHistoryIndex++] = value;
  const int32_t n = AutoFocusHistoryIndex;
  if (Tracing()) {
    Trace("AutoFocusHistory--------");
    for (int32_t i = 0; i < n; ++i) {
      snprintf(line, sizeof line, "%d %.3f", i, AutoFocusHistory[i]);
      Trace(line);
    }
    Trace("------------------------");
  }
  auto say = [this](const char* t) { SetAutoFocusMessage(uint32_t(strlen(t)), t); };
  double m[3];
  if (AutoFocusState == afFindingSlope) {
    if (n < afLinearLimit) {
      snprintf(line, sizeof line, "Searching initial direction, at last %d samples needed to determine direction",
               afLinearLimit);
      say(line);
      return Trace("+HandleAutoFocus");
    }
    AutoFocusMeans(AutoFocusHistory, n, FALSE, m);
    // The comparisons are strict, so equal averages or a bend in the middle count as neither
    // rising nor falling.
    const bool up = m[1] > m[0] && m[2] > m[1], down = m[0] > m[1] && m[1] > m[2];
    if (Tracing()) {
      snprintf(line, sizeof line, "m1 = %.3f, m2 = %.3f, m3 = %.3f, increasing = %d, decreasing = %d", m[0], m[1], m[2],
               int(up), int(down));
      Trace(line);
    }
    if (!up && !down) {
      // An unclear trend is allowed more frames until the history passes afSlopeLimit; only then
      // is the run given up.
      if (n > afSlopeLimit) {
        goBack();
        Box(appcore::mtError, "Autofocus Error", "Cannot determine focusing direction",
            "Increasing steps per move could help");
        autoFocusFinished = TRUE;
      } else {
        say("Searching initial direction, direction not obvious");
      }
      return Trace("+HandleAutoFocus");
    }
    // Sharpening means a falling FWHM or a rising pixel maximum. The samples so far then lie on
    // the way to the peak and are kept for the fit.
    if ((fwhm && down) || (!fwhm && up)) {
      say("Direction found, sharpening, continue in current direction");
    } else {
      autoFocusReversed = !autoFocusReversed;
      // The old samples were taken in the other direction and no longer match index times steps,
      // so the history starts again at the present position. autoFocusMoved is kept, since a later
      // failure must still return to the start.
      AutoFocusHistoryIndex = 0;
      if (profileView) profileView->Clear();
      if (historyView) historyView->Clear();
      say("Direction found, blurring, reversing diretcion");
    }
    AutoFocusState = afFindingMaximum;
    return Trace("+HandleAutoFocus");
  }
  if (n < 2 * afLinearLimit) {
    snprintf(line, sizeof line, "Searching maximum, %d or more samples needed to determine maximum", afLinearLimit);
    say(line);
    return Trace("+HandleAutoFocus");
  }
  // Only the latest nine samples are compared now, since the whole history would still show the
  // long approach after the peak has been passed.
  AutoFocusMeans(AutoFocusHistory, n, TRUE, m);
  const bool up = m[1] > m[0] && m[2] > m[1], down = m[0] > m[1] && m[1] > m[2];
  // The opposite trend to the one that means sharpening: the image gets worse again, so the best
  // position lies behind.
  const bool passed = (fwhm && up) || (!fwhm && down);
  double amplitude = 0, mean = 0, sigma = 0;
  // A best position outside the samples is no finding: the focuser would go
  // past everything it measured. The fitter holds the centre within 0 .. n,
  // so a peak before the first sample comes back pinned at 0.
  const bool fitted = passed && FitGaussian(&amplitude, &mean, &sigma) && std::isfinite(mean) && mean > 0 &&
                      mean <= double(n - 1);
  if (Tracing()) {
    snprintf(line, sizeof line, "m1 = %.3f, m2 = %.3f, m3 = %.3f, increasing = %d, decreasing = %d", m[0], m[1], m[2],
             int(up), int(down));
    Trace(line);
  }
  if (fitted) {
    if (historyView) {
      double lo = AutoFocusHistory[0], hi = AutoFocusHistory[0];
      for (int32_t i = 1; i < n; ++i) {
        lo = AutoFocusHistory[i] < lo ? AutoFocusHistory[i] : lo;
        hi = AutoFocusHistory[i] > hi ? AutoFocusHistory[i] : hi;
      }
      // The fit was made on values measured from the lowest or highest sample, so the view is
      // given both along with the curve.
      historyView->SetFit(uint32_t(n), amplitude, mean, sigma, fwhm, lo, hi);
    }
    say("Maximum found");
    const int32_t move = AutoFocusCorrection(n, steps, mean, autoFocusReversed);
    if (Tracing()) {
      snprintf(line, sizeof line, "amp. = %.3f, mean = %.3f, sigma = %.3f, index = %d, steps = %d, move = %d",
               amplitude, mean, sigma, n, steps, move);
      Trace(line);
    }
    f->Move(move);
    // The run has reached its goal, so the travel is forgotten and can no longer be undone.
    autoFocusMoved = 0;
    Box(appcore::mtInfo, "Autofocus Succeeded", "Focuser moved to maximum sharpness position", nullptr);
    autoFocusFinished = TRUE;
    return Trace("+HandleAutoFocus");
  }
  say("Searching maximum, maximum not obvious");
  // Checked after the fit, so the sample that fills the history still gets its chance to show the
  // peak before the run is given up.
  if (n >= afHistoryLen) {
    goBack();
    Box(appcore::mtError, "Autofocus Error", "Cannot find maximum sharpness", "Increasing steps per move could help");
    autoFocusFinished = TRUE;
  }
  Trace("+HandleAutoFocus");
}

}  // namespace qcamtool
