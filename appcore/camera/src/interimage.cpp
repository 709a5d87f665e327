// Guiding between imager frames: the worker, its measurement and the pulse
// and calibration arithmetic.
#include "camera/interimage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "devices/camdrv.h"
#include "camera/imager.h"
#include "image/pixels.h"
#include "win/message.h"
#include "win/sync.h"
#include "views/vlayout.h"

namespace qcamtool {

namespace {

// Finds how far the stars moved between a reference image and a later exposure, and turns that
// shift into correction pulses for two axes. CInterImageWorker keeps its own copies of both
// images; an event wakes its thread, which matches star triangles and posts a message once the
// offsets are stored. The pending flag marks a measurement still unanswered, and HandOff replaces
// neither image while it is set. CInterImageGuide counts lost stars and overlong pulses from one
// frame to the next. The dialog at the end edits the exposure time, read mode and pulse lengths
// used for calibration.
constexpr double kPi = 3.14159265358979323846;

// The stop event resets itself when seen: set it again so that the worker's
// own check after the measurement still ends the thread.
bool Stopped(HANDLE stop) {
  // A null event means the caller cannot be stopped; the zero timeout makes this a poll that never
  // blocks.
  if (!stop || WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) return false;
  SetEvent(stop);
  return true;
}

void Say(TGuideLog log, void* context, const char* text) {
  if (log) log(context, text);
}

void SendLog(void* context, const char* text) {
  auto* w = static_cast<CInterImageWorker*>(context);
  // SendMessageA returns only after the window has handled the text, so the pointer stays valid,
  // but the worker is blocked meanwhile. Stop() has to keep handling messages for that reason.
  if (w->window) SendMessageA(w->window, WM_GUIDELOG, 0, LPARAM(text));
}

}  // namespace

// Keeps the centre of the frame, halving both sides for each step of k above 1. With k = 3 the
// divisor is 4, so 1024 x 800 becomes 256 x 200 taken from (384, 300). Other values of k, or a
// side under 256, leave the image whole.
void CropGuidingFrame(qimg::CPixels* image, uint32_t k) {
  if (!image || k < 2 || k > 4 || image->Width < 256 || image->Depth < 256) return;
  const int32_t div = 1 << (k - 1);
  const int32_t w = image->Width / div, h = image->Depth / div;
  image->CropFrame((image->Width - w) / 2, (image->Depth - h) / 2, w, h);
}

// Returns true with the shift in pixels, or false with both offsets zero. The stop event is polled
// between the slow steps, so a stop waits for one step at most, not for the whole measurement.
bool MeasureShift(qimg::CPixels* ref, qimg::CPixels* cur, bool calibration, TGuideLog log, void* context,
                  HANDLE stop, double* dx, double* dy) {
  *dx = *dy = 0;
  if (!ref || !cur) return false;
  const appcore::CWorkspace& s = appcore::PTAVO->settings;
  const int32_t aperture = appcore::GetImagerAperture(s.Main);
  if (Stopped(stop)) return false;
  // Stars and triangles stay with the reference, so later frames measured against it skip this
  // search.
  if (ref->Stars.count == 0) ref->FindStars(aperture, s.Main.DeviationCount, s.Main.NumberOfStarPixels, true, false, false);
  if (Stopped(stop)) return false;
  if (ref->Stars.count >= 3 && ref->Triangles.count == 0) ref->CreateTriangles(s.Main.FittedStars, 0);
  if (ref->Stars.count < 3 || ref->Triangles.count == 0) {
    Say(log, context, "No triangle on reference image.");
    Say(log, context, "- prolog guiding exposure");
    return false;
  }
  if (Stopped(stop)) return false;
  if (cur->Stars.count == 0) cur->FindStars(aperture, s.Main.DeviationCount, s.Main.NumberOfStarPixels, true, false, false);
  if (cur->Stars.count < 3) {
    Say(log, context, calibration ? "No triangle on guiding image." : "No star found on guiding image");
    if (calibration) Say(log, context, "- prolog guiding exposure");
    return false;
  }
  if (Stopped(stop)) return false;
  if (cur->Triangles.count == 0) cur->CreateTriangles(s.Main.FittedStars, 0);
  if (cur->Triangles.count == 0) {
    Say(log, context, "No triangle on guiding image.");
    if (calibration) Say(log, context, "- prolog guiding exposure");
    return false;
  }
  if (Stopped(stop)) return false;
  uint32_t count = 0;
  double ratio = 0;
  ref->MatchPixels(cur, calibration, &count, &ratio);
  // The match leaves its result in the reference's ShiftTransform, which is read only when the
  // ratio is above a quarter; exactly 0.25 is refused.
  if (ratio > 0.25) {
    *dx = ref->ShiftTransform.C;
    *dy = ref->ShiftTransform.F;
    return true;
  }
  Say(log, context, "Cannot match triangles");
  if (calibration) Say(log, context, "- shorten calibration pulse");
  return false;
}

// Projects the shift on each axis and reverses its sign, so that the pulse works against the
// drift. For x = 3, y = 4, angle 0, scale 2 and aggressivity 50: r = 5, the projection is -3 and
// the pulse -3 / 2 * 0.5 = -0.75.
TGuidePulses InterImagePulses(double x, double y, const appcore::TGuideParams& p, uint32_t options) {
  TGuidePulses out{0, 0, 0, 0};
  const double r = std::sqrt(x * x + y * y);
  double phi = std::atan2(y, x);
  // When the GEMSwap setting differs from the one at calibration, the direction is turned by half
  // a circle, which flips the sign of both pulses.
  if (p.GEMSwap != p.CalibrateGEMSwap) phi += kPi;
  const double agg = p.Aggressivity / 100.0;
  auto axis = [&](double scale, double angle, bool off, double* pulse, double* graph) {
    // A zero scale would divide by zero. Such an axis, or one switched off, keeps a zero pulse and
    // graphs the whole distance instead of a projection.
    if (scale == 0 || off) {
      *graph = r;
      return;
    }
    const double e = -r * std::cos(phi - angle * kPi / 180.0);
    *graph = e;
    *pulse = e / scale * agg;
    // Tiny pulses become exactly zero, which lets Offsets() compare with 0 directly.
    if (std::fabs(*pulse) < 0.001) *pulse = 0;
  };
  axis(p.ScaleRA, p.AngleRA, false, &out.ra, &out.graphRA);
  axis(p.ScaleDec, p.AngleDec, (options & 0x100) != 0, &out.dec, &out.graphDec);
  return out;
}

// Handles a successful measurement: adds the dither, computes the pulses, then applies the upper
// and lower limits. It ends the run of lost stars, while longPulses is cleared only by a frame
// within the limits or after the limit count is passed.
TGuideStep CInterImageGuide::Offsets(double x, double y, int32_t ditherX, int32_t ditherY,
                                     const appcore::TGuideParams& p, uint32_t options, TGuideLog log, void* context) {
  TGuideStep step;
  if (p.DitheringMethod > 1) {
    x += ditherX;
    y += ditherY;
    step.nextDither = true;
  }
  starLost = 0;
  char line[96];
  snprintf(line, sizeof line, " X, Y offset = %.2f, %.2f px", x, y);
  Say(log, context, line);
  step.pulses = InterImagePulses(x, y, p, options);
  const TGuidePulses& g = step.pulses;
  snprintf(line, sizeof line, " RA, Dec move = %.2f, %.2f s", g.ra, g.dec);
  Say(log, context, line);
  // One axis over its limit drops the correction for both.
  if (std::fabs(g.ra) > p.MaxPulseRA || std::fabs(g.dec) > p.MaxPulseDec) {
    ++longPulses;
    Say(log, context, "Pulse length exceeds defined limit.");
    Say(log, context, " Frame skipped.");
    // With LongPulseCount = 3 the fourth overlong frame gets here; the count then restarts, so the
    // sound is not repeated on every following frame.
    if (longPulses > p.LongPulseCount) {
      step.sound = (options & 0x800) && p.GuideSoundFile[0];
      longPulses = 0;
    }
    return step;
  }
  longPulses = 0;
  if (g.ra == 0 && g.dec == 0) return step;
  step.graph = true;
  // The lower limits come after the graph flag is set: a shift too small to correct is still
  // graphed, though move stays false if both pulses drop to zero.
  if (std::fabs(step.pulses.ra) < p.MinPulseRA) step.pulses.ra = 0;
  if (std::fabs(step.pulses.dec) < p.MinPulseDec) step.pulses.dec = 0;
  step.move = step.pulses.ra != 0 || step.pulses.dec != 0;
  return step;
}

// Counterpart of Offsets() for a failed measurement. With StarLostCount = 5 the sixth miss in a
// row may sound, and the count starts over whether or not the sound is enabled.
TGuideStep CInterImageGuide::NoOffsets(const appcore::TGuideParams& p, uint32_t options) {
  TGuideStep step;
  if (++starLost > p.StarLostCount) {
    step.sound = (options & 0x200) && p.GuideSoundFile[0];
    starLost = 0;
  }
  return step;
}

// Cuts to two decimals toward zero. The small nudge repairs binary rounding: 0.29 * 100 gives
// 28.999..., which would otherwise be cut to 0.28.
double Truncate2(double v) {
  const double h = v * 100.0;
  return std::trunc(h + std::copysign(1e-6, h)) / 100.0;
}

bool CalibrationAxis(double dx, double dy, double pulse, double* speed, double* angle) {
  // A pulse of no length moved nothing it could be measured by.
  if (!(pulse > 0) || (dx == 0 && dy == 0)) return false;
  *angle = Truncate2(std::atan2(dy, dx) * 180.0 / kPi);
  *speed = Truncate2(std::sqrt(dx * dx + dy * dy) / pulse);
  return true;
}

// The separate flag is needed because an integer zero has no sign: 0, 30, 0 with negative set
// gives -0.5. For other degrees the sign of d decides.
double DeclinationDegrees(int32_t d, int32_t m, int32_t s, bool negative) {
  const double a = std::abs(d) + m / 60.0 + s / 3600.0;
  return d < 0 || (d == 0 && negative) ? -a : a;
}

// Both declinations are in radians. A scale of 10 calibrated at 0 becomes 5 at pi/3.
double RAScaleAtDeclination(double scale, double calibrationDec, double newDec) {
  // A pulse in right ascension moves a star by an angle that shrinks with the
  // cosine of its declination. (A speed in pixels per second projected as if
  // it were an angle would bend far from that for any usable speed.)
  const double c = std::cos(calibrationDec);
  // Calibrated at the pole, the cosine is practically zero and the ratio meaningless, so the scale
  // is kept.
  if (std::fabs(c) < 1e-9) return scale;
  return scale * std::cos(newDec) / c;
}

// ---------------------------------------------------------------- the worker

DWORD GuidingThread(LPVOID p) {
  auto* w = static_cast<CInterImageWorker*>(p);
  // The stop event comes first because the wait reports the lowest signalled index: a stop wins
  // over work queued at the same time.
  HANDLE waits[2] = {w->stopEvent, w->workEvent};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1) break;
    double dx = 0, dy = 0;
    const bool ok = MeasureShift(w->reference, w->current, false, SendLog, w, w->stopEvent, &dx, &dy);
    // A stop seen during the measurement ends the thread without posting an answer.
    if (WaitForSingleObject(w->stopEvent, 0) == WAIT_OBJECT_0) break;
    // The offsets are stored before the message is posted, so its receiver finds them complete.
    // pending stays set here, and until it is cleared HandOff() turns frames away.
    w->offsetX = ok ? dx : 0;
    w->offsetY = ok ? dy : 0;
    PostMessageA(w->window, ok ? WM_GUIDEOFFSETS : WM_GUIDENOOFFSETS, 0, 0);
  }
  return 0;
}

CInterImageWorker::~CInterImageWorker() { Done(); }

bool CInterImageWorker::Start(HWND to) {
  // A running worker keeps the window it was started with.
  if (thread) return true;
  window = to;
  pending = false;
  // Both events reset themselves when a wait sees them, so one Submit() wakes the thread for one
  // measurement.
  stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  workEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (stopEvent && workEvent) thread = CreateThread(nullptr, 0, GuidingThread, this, 0, nullptr);
  if (thread) return true;
  if (stopEvent) CloseHandle(stopEvent);
  if (workEvent) CloseHandle(workEvent);
  stopEvent = workEvent = nullptr;
  return false;
}

void CInterImageWorker::Stop() {
  if (!thread) return;
  // Drops work the thread has not picked up yet.
  ResetEvent(workEvent);
  SetEvent(stopEvent);
  // The worker may be inside a sent 1129: keep answering until it ends.
  for (;;) {
    // MWMO_INPUTAVAILABLE also returns for input already seen but still queued, which a plain wait
    // would sleep through.
    const DWORD r = MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) break;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  CloseHandle(thread);
  CloseHandle(stopEvent);
  CloseHandle(workEvent);
  thread = stopEvent = workEvent = nullptr;
  // Nothing reads the images any more; an answer posted before the stop is
  // no longer awaited.
  pending = false;
}

bool CInterImageWorker::Submit() {
  // Accepts one measurement at a time, and only with a running thread and both images present.
  if (!thread || pending || !reference || !current) return false;
  pending = true;
  SetEvent(workEvent);
  return true;
}

// The first frame becomes the reference and is not measured; each later one is copied to current
// and submitted. The pixels are copied, so the caller keeps its frame.
void CInterImageWorker::HandOff(qimg::CPixels* frame, uint32_t guidingFrame, TGuideLog log, void* context) {
  if (!frame || !frame->HasPixels()) return;
  if (!referenceTaken) {
    // The worker reads the reference too: it is replaced only between answers.
    if (pending) return Say(log, context, "Offsets still being computed, frame not used");
    Say(log, context, "Reference image exposed");
    if (!reference) reference = new qimg::CPixels;
    reference->Init(frame->Width, frame->Depth, frame->BytesPerPixel);
    reference->Copy(frame);
    CropGuidingFrame(reference, guidingFrame);
    referenceTaken = true;
    return;
  }
  if (pending) return Say(log, context, "Offsets still being computed, frame not used");
  Say(log, context, "Image exposed, calculating offsets");
  if (!current) current = new qimg::CPixels;
  // Init empties the stars and triangles: they are found anew for each frame.
  current->Init(frame->Width, frame->Depth, frame->BytesPerPixel);
  current->Copy(frame);
  CropGuidingFrame(current, guidingFrame);
  Submit();
}

// The thread must end before the images it reads are deleted. Clearing the pointers makes the
// second call, from the destructor, harmless.
void CInterImageWorker::Done() {
  Stop();
  delete reference;
  delete current;
  reference = current = nullptr;
}

}  // namespace qcamtool

// ---------------------------------------------------------------- the dialog

namespace qcamtool {

int32_t CImagerGuidingCalibrate::readMode = -1;

namespace {

constexpr uint32_t kDialogStyle = 2819;
constexpr uint32_t cmYes = 6, cmNo = 8;

// Rectangles are left, top, width and height before scaling: 12 + 416 and 316 + 112 both end at
// 428, the common right edge.
constexpr auto& DR = vlayout::Scaled;

}  // namespace

void CImagerGuidingCalibrate::Init(qcamdrv::CDriver* camera) {
  const appcore::TImagerSettings& s = appcore::PTAVO->settings.Imager;
  InitClient(DR(0, 0, 440, 258), kDialogStyle, "Inter-image Guiding Calibration");
  // Each control is also remembered in made, from which Done() frees it.
  auto add = [this](view::CView* v) {
    Register(v);
    made.push_back(v);
  };
  auto text = [&](int32_t y, const char* t) {
    auto* l = new vcont::CStaticText;
    l->Init(DR(12, y, 416, 16), uint32_t(strlen(t)), t);
    add(l);
  };
  // The box is made first because its caption takes a pointer to it.
  auto real = [&](int32_t y, const char* caption, double v) {
    auto* b = new vcont::CRealCountBox;
    b->Init(DR(316, y, 112, 22), v, 1, 0, 99, 3);
    add(b);
    auto* c = new vcont::CSelectableText;
    c->Init(DR(12, y + 3, 300, 16), uint32_t(strlen(caption)), caption, 0, b);
    add(c);
    return b;
  };
  text(10, "Calibration comprises of 2 telescope movements in both RA and Dec and 4 main camera exposures.");
  text(30, "Make sure the calibration exposure time is not unnecessarily long, please.");
  text(50, "It is also recommended to choose the fastest (Preview) camera read mode.");
  timeBox = real(78, "Calibration Exposure time:", s.CalibrateExposureTime);
  modeCombo = new vcont::CComboBox;
  modeCombo->Init(DR(316, 104, 112, 22), 127, 0);
  add(modeCombo);
  auto* mc = new vcont::CSelectableText;
  mc->Init(DR(12, 107, 300, 16), 22, "Calibration Read mode:", 12, modeCombo);
  add(mc);
  if (camera) {
    FillReadModeCombo(modeCombo, camera);
    int32_t current = 0;
    // Combo entries count from 1 and camera modes from 0, so mode 0 selects entry 1. If the camera
    // reports no usable mode, the first entry is chosen.
    if (camera->GetIntegerParameter(13, &current) && current >= 0) modeCombo->SetSelIndex(uint32_t(current) + 1);
    else if (modeCombo->GetCount()) modeCombo->SetSelIndex(1);
  }
  raBox = real(130, "Calibration RA pulse length:", s.Guide.CalibratePulseRA);
  decBox = real(156, "Calibration Dec pulse length:", s.Guide.CalibratePulseDec);
  text(190, "Do you want to proceed?");
  yesButton = new vcont::CButton;
  yesButton->Init(DR(232, 220, 96, 26), cmYes, 3, "Yes", 0);
  add(yesButton);
  noButton = new vcont::CButton;
  noButton->Init(DR(332, 220, 96, 26), cmNo, 2, "No", 0);
  add(noButton);
}

// Runs the window until it answers Yes or No. The settings change only on Yes.
uint32_t CImagerGuidingCalibrate::Exec() {
  uint32_t r;
  do {
    r = vwin::CWindow::Exec();
    // The window closed under the loop answers as its close box: No.
    if (r == view::cmCancel) r = cmNo;
  } while (r != cmYes && r != cmNo);
  if (r == cmYes) {
    appcore::TImagerSettings& s = appcore::PTAVO->settings.Imager;
    s.CalibrateExposureTime = timeBox->GetValue();
    // Entry 1 is stored as mode 0; an index of 0 gives -1, the initial value of readMode.
    readMode = int32_t(modeCombo->GetSelIndex()) - 1;
    s.Guide.CalibratePulseRA = raBox->GetValue();
    s.Guide.CalibratePulseDec = decBox->GetValue();
  }
  return r;
}

void CImagerGuidingCalibrate::ReceiveEvent(vcore::TEvent* e) {
  const bool close = (e->type & vcore::evCommandMask) && e->code == view::cmClose;
  const bool escape = (e->type & vcore::evKeyMask) && e->code == 6939;
  // Closing the window or pressing the key becomes a No command, and the original event is stopped
  // so that the base window does not act on it too.
  if (!e->stopped && (close || escape)) {
    StopEvent(e);
    MakeEvent(vcore::evCommand, cmNo, nullptr);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

void CImagerGuidingCalibrate::Done() {
  // Goes backwards so that captions are deleted before the boxes they point to. Each control
  // leaves its owner first, or the owner would hold a dangling pointer when the base window is
  // torn down.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if ((*it)->owner) (*it)->owner->Forget(*it);
    (*it)->Done();
    delete *it;
  }
  made.clear();
  vwin::CWindow::Done();
}

}  // namespace qcamtool
