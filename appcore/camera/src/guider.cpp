// The guider's exposure engine and guiding loop: start, timing, read,
// processing, the guide-star offset and the step that turns it into pulses.
#include "camera/guider.h"
#include "camkit.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "astrometry/dialogs.h"
#include "devices/camdrv.h"
#include "camera/context.h"
#include "image/stars.h"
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

// Drives the guide camera and the telescope as a chain of short steps that do not wait for the
// hardware. GuiderStart begins an exposure; its end leads through GuiderStop to a read, and
// HandleAsyncDriverCommand picks the next step from the request number that comes back. GuideStep
// turns a frame into pulses, PulseTest and PulseOver follow them to their end, and a settle timer
// separates the rounds. The steps share kind, which says what the current exposure is for, and
// style, which says how the camera is driven. Setting kind to geIdle makes late frame answers fall
// away.
appcore::TGuiderSettings& Settings() { return appcore::PTAVO->settings.Guider; }
appcore::TCameraWork& Geometry() { return appcore::PTAVO->settings.GuiderCamera; }

// Waits on stopEvent for the exposure time, so 1.5 s becomes a wait of 1500 ms. Only a timeout
// posts the message; a set event means the exposure was stopped and the thread ends silently.
// Posting leaves the camera work to the window's own thread.
DWORD GuiderTimingThread(LPVOID p) {
  auto* w = static_cast<CGuiderWindow*>(p);
  const DWORD ms = DWORD(w->expTime * 1000.0);
  if (WaitForSingleObject(w->stopEvent, ms) == WAIT_TIMEOUT) PostMessageA(w->hwnd, WM_GUIDEREXPOSED, 0, 0);
  return 0;
}

// Takes the first element of the star tree, so the result is only as good as the tree's order. It
// is null without an image or without stars, which callers must check.
qcat::CStarTreeElem* BrightestStar(qimg::CPixels* p) {
  vtree::CAVLTreeElem2* e = nullptr;
  if (!p || !p->Stars.GetFirst2(&e)) return nullptr;
  return static_cast<qcat::CStarTreeElem*>(e);
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain floor(v +
// 0.5) would give -2.
int32_t RoundAway(double v) { return int32_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

void SearchStars(qimg::CPixels* p) {
  const appcore::TMainSettings& m = appcore::PTAVO->settings.Main;
  p->FindStars(m.GuiderAperture, m.GuiderDeviationCount, m.GuiderNumberOfStarPixels, false, false, false);
}

}  // namespace

// Null before the application exists, and also when the tool in that place is not a guider window.
CGuiderWindow* Guider() {
  return appcore::PTAVO ? dynamic_cast<CGuiderWindow*>(appcore::PTAVO->tools[GuiderTool]) : nullptr;
}

qcamdrv::CDriver* CGuiderWindow::Camera() const { return appcore::PTAVO ? appcore::PTAVO->guiderDriver : nullptr; }

void CGuiderWindow::Log(const char* text) {
  if (pane) pane->GuiderMessage(uint32_t(strlen(text)), text);
}

void CGuiderWindow::Logf(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer lines are cut to 511 characters and stay terminated.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  Log(line);
}

// Ends the timing thread whether it is still waiting or has already posted its message. The
// unlimited wait is short, because the thread does nothing but wait on the event and post.
void CGuiderWindow::StopGuiderThread() {
  if (!timingThread) return;
  SetEvent(stopEvent);
  WaitForSingleObject(timingThread, INFINITE);
  // A thread that had already timed out leaves the event set, and the next exposure's wait would
  // then end at once.
  ResetEvent(stopEvent);
  CloseHandle(timingThread);
  timingThread = nullptr;
}

// Gives the frame to ask of the camera, in hardware-binned pixels; the software share of the
// binning is done later in ProcessGuiderImage. If a binning of 4 splits into 2 and 2, a FrameW of
// 100 asks for 200 pixels. For a whole chip 1000 wide it is 1000 / 4 * 2 = 500; dividing first
// keeps the size a multiple of the software binning.
void CGuiderWindow::RequestedFrame(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  appcore::TCameraWork& g = Geometry();
  SplitBinning(g.BinX, g.MaxBinX, &hwBinX, &swBinX);
  SplitBinning(g.BinY, g.MaxBinY, &hwBinY, &swBinY);
  if (Bool(Camera(), qdrv::cam::BoolSubFrames)) {
    *x = g.FrameX * swBinX, *y = g.FrameY * swBinY;
    *w = g.FrameW * swBinX, *h = g.FrameD * swBinY;
  } else {
    // The whole chip at the hardware binning.
    const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
    *x = *y = 0;
    *w = g.ChipW / bx * swBinX, *h = g.ChipD / by * swBinY;
  }
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

// Starts an exposure in one of three styles. In style 1 the window times it and then reads, in
// style 2 the read call exposes by itself, and in style 3 the camera times it and is polled until
// the image is ready. GuiderStop and ReadGuiderImage must follow the style chosen here.
void CGuiderWindow::GuiderStart(TGuiderExp k) {
  qcamdrv::CDriver* d = Camera();
  if (!d) return;
  appcore::CTAVO* app = appcore::PTAVO;
  // previousKind: the kind of the last exposure started.
  if (!Bool(d, qdrv::cam::BoolShutter) && (k == geDark) != (previousKind == geDark)) {
    // The hint comes only on a change between dark and the other kinds, not before each frame of a
    // series.
    const bool toDark = k == geDark;
    const char* l2 = toDark ? "Cover the telescope before" : "Uncover the telescope before";
    const char* l3 = toDark ? "exposing dark frame, please." : "exposing light or flat image, please.";
    app->Message(appcore::mtInfo, 30, "Selected camera has no shutter", uint32_t(strlen(l2)), l2,
                 uint32_t(strlen(l3)), l3);
  }
  previousKind = k;
  kind = k;
  UpdateGuiderControlStates(cuExposing);
  expTime = Settings().GuiderExposureTime;
  switch (k) {
    case geLight: Log("Exposing guider light image..."); break;
    case geDark: Log("Exposing guider dark frame..."); break;
    case geGuide:
    case geGuideIdle: Log("Exposing guider frame..."); break;
    default: Log("Exposing guider calibrate image..."); break;
  }
  CGuiderParamsPane* p = pane ? pane->params : nullptr;
  if (p && Bool(d, qdrv::cam::BoolReadModes) && p->readModeCombo) {
    const uint32_t n = p->readModeCombo->GetSelIndex();
    // Entry 0 of the list leaves the camera's mode alone, so entry n stands for read mode n - 1.
    if (n > 0 && n - 1 != d->CurrentReadMode) d->SetReadMode(nullptr, 0, n - 1);
  }
  if (p && Bool(d, qdrv::cam::BoolGain) && p->gainBox && uint32_t(p->gainBox->GetValue()) != d->CurrentGain)
    d->SetGain(nullptr, 0, int32_t(p->gainBox->GetValue()));
  const BOOLEAN light = k != geDark;
  const bool single = d->Procs.GetImageExposure != nullptr;
  if (single && (expTime <= OneCallLimit || !(d->HasStartAndPoll || d->HasClearAndRead))) {
    // The read exposes: a camera with the one call alone uses it for any time.
    style = 2;
    // Nothing is left to time, so the end of the exposure is announced at once and the read
    // follows the usual path.
    PostMessageA(hwnd, WM_GUIDEREXPOSED, 0, 0);
  } else if (d->HasStartAndPoll) {
    style = 3;
    int32_t x, y, w, h;
    RequestedFrame(&x, &y, &w, &h);
    // Binning and frame have to be settled before the start in this style, because the later
    // ReadImage carries no geometry.
    d->SetBinning(nullptr, 0, uint32_t(hwBinX), uint32_t(hwBinY));
    d->StartExposure(this, 30, expTime, light, x, y, w, h);
  } else {
    style = 1;
    if (d->Procs.BeginExposure) {
      d->BeginExposure(this, 33, light);
    } else if (light) {
      // The clearing carries request number 0, which the handler ignores. Timing begins with the
      // answer to Open, so the time spent clearing does not count as exposure.
      d->ClearSensor(nullptr, 0);
      d->Open(this, 32);
    } else {
      // A dark frame opens no shutter, so here the answer to the clearing itself starts the
      // timing.
      d->ClearSensor(this, 31);
    }
  }
}

void CGuiderWindow::GuiderStop() {
  // The message of an exposure that ended just before a stop may still arrive; kind is idle by
  // then and nothing is read.
  if (kind == geIdle) return;
  qcamdrv::CDriver* d = Camera();
  // The thread has usually ended by itself here, but its handle still has to be closed before the
  // next start.
  StopGuiderThread();
  if (!d) return;
  const BOOLEAN light = kind != geDark;
  if (style == 1) {
    if (d->Procs.EndExposure)
      d->EndExposure(nullptr, 0, light, 0);
    else if (light && !Bool(d, qdrv::cam::BoolNoCloseNeeded))
      d->Close(nullptr, 0);
  } else if (style == 3) {
    // The read waits for answers 34 or 35 to report the image ready; GuiderStop2 then runs from
    // the handler.
    d->ImageReady(this, 34);
    return;
  }
  GuiderStop2();
  // A camera with this flag gets its close only after the read has been requested.
  if (style == 1 && light && !d->Procs.EndExposure && Bool(d, qdrv::cam::BoolNoCloseNeeded)) d->Close(nullptr, 0);
}

// Chooses the buffer and the request number by kind. The number is what later tells the handler
// how to process the frame.
void CGuiderWindow::GuiderStop2() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto drop = [app](qimg::CPixels** p) {
    (void)app;
    delete *p;
    *p = nullptr;
  };
  switch (kind) {
    case geLight: return ReadGuiderImage(36, &guideFrame, TRUE);
    case geDark: return ReadGuiderImage(37, &dark, FALSE);
    case geCalRARef: return ReadGuiderImage(38, &reference, TRUE);
    case geCalRA: return ReadGuiderImage(39, &guideFrame, TRUE);
    case geCalDecRef: return ReadGuiderImage(40, &reference, TRUE);
    case geCalDec: return ReadGuiderImage(41, &guideFrame, TRUE);
    case geGuide:
    case geGuideIdle: {
      const BOOLEAN keep = pane && pane->params && pane->params->keepCheck && pane->params->keepCheck->GetCheck();
      if (keep) {
        // pending does not own its image, so it has to be cleared before that image is deleted.
        if (pending == reference) pending = nullptr;
        drop(&reference);
        return ReadGuiderImage(42, &guideFrame, TRUE);
      }
      // The first frame of a run becomes the reference. Dropping guideFrame here is also a signal:
      // the handler of request 42 sees it null and calls FirstFrame instead of GuideStep.
      if (!reference) {
        if (pending == guideFrame) pending = nullptr;
        drop(&guideFrame);
        return ReadGuiderImage(42, &reference, TRUE);
      }
      return ReadGuiderImage(42, &guideFrame, TRUE);
    }
    default: return;
  }
}

// Prepares the buffer and requests the read in the current style. slot points at the member
// itself, so a newly created image is stored there and belongs to the window. An existing buffer
// is reused if its size and depth fit.
void CGuiderWindow::ReadGuiderImage(uint32_t id, qimg::CPixels** slot, BOOLEAN light) {
  qcamdrv::CDriver* d = Camera();
  if (!d) return;
  int32_t x, y, w, h;
  RequestedFrame(&x, &y, &w, &h);
  qimg::CPixels*& p = *slot;
  if (p == pending) pending = nullptr;
  if (!p) {
    p = new qimg::CPixels;
    p->Init(w, h, 2);
  } else if (p->Width == w && p->Depth == h && p->BytesPerPixel == 2) {
    // Old pixels and stars must not survive: if the read fails, the frame stays black instead of
    // showing the last star again.
    if (p->Data) memset(p->Data, 0, size_t(p->DataSize));
    p->EmptyStars(false);
  } else {
    p->Init(w, h, 2);
  }
  if (p->LookupTable) {
    delete[] p->LookupTable;
    p->LookupTable = nullptr;
    p->LookupTableSize = 0;
  }
  // In style 3 the binning was set before the exposure started.
  if (style != 3) d->SetBinning(nullptr, 0, uint32_t(hwBinX), uint32_t(hwBinY));
  // Two bytes per pixel: 640 by 480 gives 614400.
  const uint32_t size = uint32_t(uint64_t(w) * uint64_t(h) * 2);
  if (style == 1)
    d->GetImage(this, id, x, y, w, h, size, p->Data);
  else if (style == 2)
    d->GetImageExposure(this, id, expTime, light, x, y, w, h, size, p->Data);
  else
    d->ReadImage(this, id, size, p->Data);
}

// The order of the steps matters. The crop frame is given in fully binned pixels, so binning comes
// first; the dark has been through the same steps and fits only after both; and stars are searched
// on the corrected image. A dark of another size, left from other settings, is passed over.
void CGuiderWindow::ProcessGuiderImage(qimg::CPixels* image, qimg::CPixels* darkFrame, BOOLEAN search) {
  if (!image) return;
  appcore::TCameraWork& g = Geometry();
  if (swBinX > 1 || swBinY > 1) image->Bin(swBinX, swBinY);
  const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
  // Only a camera that cannot read part of its chip needs cropping here, and only if the wanted
  // frame is smaller than the chip.
  if (!Bool(Camera(), qdrv::cam::BoolSubFrames) &&
      (g.FrameX > 0 || g.FrameY > 0 || g.FrameW < g.ChipW / bx || g.FrameD < g.ChipD / by))
    image->CropFrame(g.FrameX, g.FrameY, g.FrameW, g.FrameD);
  image->XBinning = uint32_t(hwBinX * swBinX), image->YBinning = uint32_t(hwBinY * swBinY);
  image->FrameX = uint32_t(g.FrameX), image->FrameY = uint32_t(g.FrameY);
  image->SensorWidth = uint32_t(g.ChipW / (hwBinX * swBinX));
  image->SensorHeight = uint32_t(g.ChipD / (hwBinY * swBinY));
  if (darkFrame && darkFrame->Width == image->Width && darkFrame->Depth == image->Depth) image->Diff(darkFrame, false);
  if (search) SearchStars(image);
  if (Settings().LeftPaneVisible && pane) {
    // With the pane visible the view gets its own copy, so guiding may reuse the image at once.
    // Otherwise pending remembers the image without owning it, which is why buffers are checked
    // against it before they are reused or deleted.
    pending = nullptr;
    if (pane->imageView && pane->imageView->Pixels) {
      qimg::CPixels* shown = pane->imageView->Pixels;
      shown->Copy(image);
      shown->FrameX = image->FrameX, shown->FrameY = image->FrameY;
      shown->SensorWidth = image->SensorWidth, shown->SensorHeight = image->SensorHeight;
      shown->XBinning = image->XBinning, shown->YBinning = image->YBinning;
      shown->EmptyStars(false);
      shown->CopyStarTree(image);
      pane->ShowImage();
    }
  } else {
    pending = image;
  }
}

// Gives the shift in pixels that brings the star back, wanted position minus measured one, and
// returns FALSE if it cannot be found. The target is a fixed position with toCoordinates,
// otherwise the reference frame, by its first star or by matching triangles. Any other method
// returns FALSE with a zero shift.
BOOLEAN FindGuideStarOffset(CGuiderWindow* w, qimg::CPixels* reference, qimg::CPixels* image,
                            BOOLEAN toCoordinates, double* dx, double* dy) {
  *dx = *dy = 0;
  if (!image) return FALSE;
  // Without a window (a measurement alone) nothing is logged.
  auto say = [w](const char* t) {
    if (w) w->Log(t);
  };
  if (image->Stars.count == 0) SearchStars(image);
  const appcore::TGuiderSettings& s = Settings();
  const appcore::TCameraWork& g = Geometry();
  auto lost = [&say](const char* why) {
    say(why);
    say("- prolog guiding exposure");
    return FALSE;
  };
  if (toCoordinates) {
    // The wanted position counts from the chip's corner and the star's from the frame's. With
    // GuideStarX 300, FrameX 250 and a star at 45.5, the shift is 50 - 45.5 = 4.5.
    qcat::CStarTreeElem* st = BrightestStar(image);
    if (!st) return lost("No star found on guiding image");
    *dx = (s.GuideStarX - g.FrameX) - st->X;
    *dy = (s.GuideStarY - g.FrameY) - st->Y;
    return TRUE;
  }
  if (s.GuiderMethod == 1) {
    qcat::CStarTreeElem* r = BrightestStar(reference);
    if (!r) return lost("No star found on reference image");
    qcat::CStarTreeElem* st = BrightestStar(image);
    if (!st) return lost("No star found on guiding image");
    *dx = r->X - st->X;
    *dy = r->Y - st->Y;
    return TRUE;
  }
  if (s.GuiderMethod == 2) {
    auto noTriangle = [&say](const char* why) {
      say(why);
      say("- prolog guiding exposure");
      say("- use single star method");
      return FALSE;
    };
    // The reference needs its triangles beforehand; FirstFrame makes them once, while each new
    // image gets its own below.
    if (!reference || reference->Stars.count < 3 || !reference->Triangles.first)
      return noTriangle("No triangle on reference image.");
    if (image->Stars.count < 3) return noTriangle("No triangle on guiding image.");
    image->CreateTriangles(appcore::PTAVO->settings.Main.FittedStars, 0);
    uint32_t count = 0;
    double ratio = 0;
    reference->MatchPixels(image, true, &count, &ratio);
    // At a ratio of 0.25 or less the match is refused, so that no pulse is built on a chance
    // likeness.
    if (ratio <= 0.25) {
      say("Cannot match triangles");
      say("- shorten calibration pulse");
      return FALSE;
    }
    *dx = reference->ShiftTransform.C;
    *dy = reference->ShiftTransform.F;
    return TRUE;
  }
  return FALSE;
}

// Projects the shift onto the two calibrated axes and turns each part into a pulse time. For dx 3
// and dy 4, r is 5; on an axis at 0 degrees e is -3, and with a scale of 2 px per second and an
// aggressivity of 50 the pulse is -3 / 2 * 0.5 = -0.75 s. The sign gives the direction.
void GuidePulses(double dx, double dy, const appcore::TGuideParams& p, double* eR, double* eD, double* pR,
                 double* pD) {
  const double r = std::sqrt(dx * dx + dy * dy);
  double phi = std::atan2(dy, dx);
  // If the mount's side differs from the one it was calibrated on, half a turn reverses both axes.
  if ((p.GEMSwap != 0) != (p.CalibrateGEMSwap != 0)) phi += M_PI;
  const double a = p.Aggressivity / 100.0;
  auto axis = [&](double scale, double angle, double* e, double* pulse) {
    *e = *pulse = 0;
    // An axis without a scale is not calibrated; it gets no pulse and there is no division by
    // zero.
    if (scale == 0) return;
    *e = -r * std::cos(phi - angle * M_PI / 180.0);
    *pulse = *e / scale * a;
    // An exact 0 lets GuideStep test for nothing to do with a plain comparison.
    if (std::fabs(*pulse) < 0.001) *pulse = 0;
  };
  axis(p.ScaleRA, p.AngleRA, eR, pR);
  axis(p.ScaleDec, p.AngleDec, eD, pD);
}

void CGuiderWindow::StartSettle() {
  // Seconds become rounded milliseconds: 2.5 gives 2500.
  view::RegisterTimerId(this, uint32_t(Settings().SettleTime * 1000.0 + 0.5), gtSettle);
}

// The end of a guiding run that cannot go on.
void CGuiderWindow::StopRun() {
  UpdateGuiderControlStates(cuIdle);
  Log("Guiding stopped -----------------");
  guiding = 0;
  ditherPending = 0;
  movingToCoordinates = 0;
  // The handler drops answers 30 to 42 while kind is idle, so a frame still on its way cannot
  // revive the run.
  kind = geIdle;
}

// Checks that the first frame can serve as a reference for the chosen method: one star for method
// 1, at least three stars and a triangle for method 2. If so, the settle timer leads on to the
// next frame; otherwise the run ends here, as later frames would have nothing to compare with.
void CGuiderWindow::FirstFrame() {
  const appcore::TGuiderSettings& s = Settings();
  ProcessGuiderImage(reference, dark, TRUE);
  if (s.GuiderMethod == 1) {
    if (qcat::CStarTreeElem* st = BrightestStar(reference)) {
      Logf(" Ref. star pos. = %.2f, %.2f px", st->X, st->Y);
      StartSettle();
      kind = geIdle;
      return;
    }
    Log("No star found on reference image");
    Log("- prolog guiding exposure");
    return StopRun();
  }
  if (s.GuiderMethod == 2) {
    if (reference->Stars.count >= 3) {
      reference->CreateTriangles(appcore::PTAVO->settings.Main.FittedStars, 0);
      if (reference->Triangles.first) {
        Logf(" Found stars = %u", reference->Stars.count);
        Logf(" Created triangles = %u", reference->Triangles.count);
        StartSettle();
        kind = geIdle;
        return;
      }
    }
    Log("No triangle on reference image.");
    Log("- prolog guiding exposure");
    Log("- use single star method");
    return StopRun();
  }
  StopRun();
}

void CGuiderWindow::PlaySound(const char* path) {
  if (!path || !*path) return;
  vsound::CWavePlayer& w = appcore::PTAVO->wavePlayer;
  // A sound still playing is cut off in favour of the new one.
  w.Stop();
  w.Play(uint32_t(strlen(path)), path);
}

// Handles one guiding frame: process it, find the shift, compute the pulses, check them against
// the limits and send them. A lost star, an overlong pulse or a zero pulse skips the move but
// keeps the run going through StartSettle. Only a pulse the device refuses ends the run.
void CGuiderWindow::GuideStep() {
  appcore::TGuiderSettings& s = Settings();
  appcore::TGuideParams& p = s.Guide;
  appcore::TCameraWork& g = Geometry();
  ProcessGuiderImage(guideFrame, dark, TRUE);
  Log("Guider image exposed.");
  const BOOLEAN keep = pane && pane->params && pane->params->keepCheck && pane->params->keepCheck->GetCheck();
  double dx = 0, dy = 0;
  // A dither the imager asks for while this frame was taken is moved by the next one.
  ditherMoved = 0;
  // Runs on each way out, and besides the sounds it sets kind back to idle. A limit of 3 sounds at
  // the fourth miss in a row; the counter then starts again, whether or not a sound was played.
  auto sounds = [&] {
    if (starLost > p.StarLostCount) {
      if ((uint32_t(s.Options) & 0x200) && p.GuideSoundFile[0]) PlaySound(p.GuideSoundFile);
      starLost = 0;
    }
    if (longPulses > p.LongPulseCount) {
      if ((uint32_t(s.Options) & 0x800) && p.GuideSoundFile[0]) PlaySound(p.GuideSoundFile);
      longPulses = 0;
    }
    kind = geIdle;
  };
  if (!FindGuideStarOffset(this, reference, guideFrame, keep, &dx, &dy)) {
    Log("Guiding star not found.");
    ++starLost;
    StartSettle();
    return sounds();
  }
  // The dither shifts the target, so the star is held beside its reference position by this
  // offset.
  if (p.DitheringMethod > 1) dx += ditherX, dy += ditherY;
  ditherMoved = ditherPending;
  starLost = 0;
  Logf(" X, Y offset = %.2f, %.2f px", dx, dy);
  double eR, eD, pR, pD;
  GuidePulses(dx, dy, p, &eR, &eD, &pR, &pD);
  Logf(" RA, Dec move = %.2f, %.2f s", pR, pD);
  // Switching to a fixed position may need a long move, so the pulse limits are lifted until the
  // star has arrived.
  if (keep && !keepBefore) {
    movingToCoordinates = 1;
    Log("Moving star to defined position");
    Log(" Guiding pulse limit inactive");
  }
  keepBefore = keep;
  if (movingToCoordinates) {
    const int32_t limW = g.ChipW / std::min(g.BinX, g.MaxBinX), limH = g.ChipD / std::min(g.BinY, g.MaxBinY);
    // The frame follows the star in whole pixels while staying on the chip: a dx of 2.5 moves it
    // by 3.
    g.FrameX += RoundAway(dx);
    if (g.FrameX < 0) g.FrameX = 0;
    if (g.FrameX + g.FrameW > limW) g.FrameX = limW - g.FrameW;
    g.FrameY += RoundAway(dy);
    if (g.FrameY < 0) g.FrameY = 0;
    if (g.FrameY + g.FrameD > limH) g.FrameY = limH - g.FrameD;
    if (pane && pane->params) pane->params->ShowFrame();
    // The star counts as arrived once both pulses are within the normal limits; this last pulse is
    // still sent.
    if (std::fabs(pR) <= p.MaxPulseRA && std::fabs(pD) <= p.MaxPulseDec) {
      movingToCoordinates = 0;
      Log("Star on defined position");
      Log(" Guiding pulse limit active");
    }
  } else if (ditherPending) {
    Log("Moving star to next dithering position");
    Log(" Guiding pulse limit inactive");
  } else if (std::fabs(pR) > p.MaxPulseRA || std::fabs(pD) > p.MaxPulseDec) {
    // Outside a wanted move, such a jump is not followed. The count ends at the next frame within
    // the limits.
    ++longPulses;
    Log("Pulse length exceeds defined limit.");
    Log(" Frame skipped.");
    StartSettle();
    return sounds();
  } else {
    longPulses = 0;
  }
  if (pR == 0 && pD == 0) {
    StartSettle();
    return sounds();
  }
  if (pane && pane->history && pane->history->plot) {
    // The history gets the error in pixels before the minimum pulse is applied, so small
    // deviations show even when they are not corrected.
    pane->history->plot->AddSample(pR != 0 ? eR : 0, pD != 0 ? eD : 0);
    pane->history->plot->InvalidateView();
  }
  // Each axis is tested by itself, so a short pulse on one does not hold back the other.
  if (std::fabs(pR) < p.MinPulseRA) pR = 0;
  if (std::fabs(pD) < p.MinPulseDec) pD = 0;
  if (pR == 0 && pD == 0) {
    StartSettle();
  } else if (!MoveTelescope(pR, pD, gtGuidePulse)) {
    // Nothing will come of this run: the imager must not wait for it.
    sounds();
    return StopRun();
  }
  sounds();
}

// Sends one pulse command. remainRA and remainDec take up what the command could not carry, for
// PulseOver to send later. Pulses through the camera are counted, because each one brings an
// answer that a stop may have to discard.
BOOLEAN CGuiderWindow::MoveTelescope(double ra, double dec, uint32_t timer) {
  const appcore::TGuiderSettings& s = Settings();
  if (qcamtool::MoveTelescope(ra, dec, timer, s.GuiderDevice, s.Guide.BacklashRA, s.Guide.BacklashDec, this,
                              &remainRA, &remainDec, &positiveRA, &positiveDec)) {
    if (s.GuiderDevice == 1) ++pulsesPending;
    return TRUE;
  }
  if (s.GuiderDevice != 1 && s.GuiderDevice != 2) return FALSE;
  // FALSE, because callers end the run themselves when this returns FALSE.
  PulseFailed(FALSE);
  return FALSE;
}

// The device refused a pulse: its two lines, idle controls, no pulse test.
void CGuiderWindow::PulseFailed(BOOLEAN endRun) {
  if (Settings().GuiderDevice == 1) {
    Log("Guider does not provide guide port.");
    Log("- try guiding through telescope.");
  } else {
    Log("Telescope not connected or does not provide guiding interface");
    Log("- try using camera guiding port.");
  }
  // Pending pulse tests would otherwise go on for a pulse that was not carried out.
  for (uint32_t t = gtCalibrate1; t <= gtGuidePulse; ++t) view::ForgetTimerId(this, t);
  remainRA = remainDec = 0;
  UpdateGuiderControlStates(cuIdle);
  if (endRun && guiding) StopRun();
}

void CGuiderWindow::NextDitherOffsets() {
  const appcore::TGuideParams& p = Settings().Guide;
  CalculateDitherOffsets(p.DitheringMethod, p.DitheringRange, p.DitheringStep, &ditherX, &ditherY);
}

// Asks whether the pulse is still running. The camera answers later, as a request number counted
// from 43 in step with the timer, while the telescope answers at once and is asked again after 50
// ms. If the question cannot be put, the pulse is taken as over.
void CGuiderWindow::PulseTest(uint32_t timer) {
  appcore::CTAVO* app = appcore::PTAVO;
  const uint32_t device = Settings().GuiderDevice;
  if (device == 1 && Camera() && Camera()->IsConnected()) {
    if (Camera()->MoveInProgress(this, 43 + (timer - gtCalibrate1)))
      ++pollsPending;
    else
      PulseOver(timer);
    return;
  }
  if (device == 2 && app->telescopeDriver && app->telescopeDriver->IsConnected()) {
    uint8_t moving = 0;
    if (app->telescopeDriver->GetBoolean(14, &moving) && moving)
      view::RegisterTimerId(this, 50, timer);
    else
      PulseOver(timer);
    return;
  }
  if (device != 1 && device != 2) return;
  // A guiding run has its own ending; a calibration is reported as failed below.
  if (timer == gtGuidePulse) {
    // The device went away under a guide pulse: the run cannot go on.
    if (guiding) StopRun();
    return;
  }
  Log("Guiding calibration failed ------");
  UpdateGuiderControlStates(cuIdle);
}

// The timer tells what the finished pulse was for and so what comes next: another calibration
// exposure, the end of the calibration, or the settle time before the next guiding frame.
void CGuiderWindow::PulseOver(uint32_t timer) {
  if (remainRA != 0 || remainDec != 0) {
    // What one command could not carry goes first.
    if (!MoveTelescope(remainRA, remainDec, timer) && timer == gtGuidePulse && guiding) StopRun();
    return;
  }
  switch (timer) {
    case gtCalibrate1: return GuiderStart(geCalRA);
    case gtCalibrate2: return GuiderStart(geCalDecRef);
    case gtCalibrate3: return GuiderStart(geCalDec);
    case gtCalibrate4:
      Log("Guiding calibration succeeded ---");
      return UpdateGuiderControlStates(cuIdle);
    case gtGuidePulse: return StartSettle();
    default: return;
  }
}

void CGuiderWindow::HandleAsyncDriverCommand(qcamdrv::CDriver* d) {
  // A completion from a camera the guider no longer holds is not read.
  if (!d || d != Camera()) return;
  qcamdrv::CDriverCommandElem* q = d->CurrentRequest;
  if (!q) return;
  const uint32_t id = q->RequestId;
  // Other parts of the program may use this camera too; only the guider's own numbers are handled.
  if (id < 30 || id > PulseRequestId) return;
  const uint8_t ok = q->Result;
  if (id <= 42 && kind == geIdle) return;  // aborted meanwhile
  // The answers of what was asked before a stop.
  if (id >= 43 && id <= 47) {
    if (pollsPending) --pollsPending;
    // Answers owed from before a stop are swallowed by count: with two polls open at the stop, the
    // next two answers are ignored and cannot drive a new run.
    if (pollsDropped) return void(--pollsDropped);
  }
  if (id == PulseRequestId) {
    if (pulsesPending) --pulsesPending;
    if (pulsesDropped) return void(--pulsesDropped);
  }
  switch (id) {
    case 30: case 31: case 32: case 33:
      // The clock starts with the camera's answer rather than with the request, so delays in the
      // queue do not shorten the exposure.
      timingThread = CreateThread(nullptr, 0, GuiderTimingThread, this, 0, nullptr);
      if (timingThread) SetThreadPriority(timingThread, THREAD_PRIORITY_HIGHEST);
      return;
    case 34: case 35:
      if (ok && q->OutFlag) return GuiderStop2();
      // Not ready yet: asking again under number 35 repeats until the image is there.
      d->ImageReady(this, 35);
      return;
    case 36:
      if (!ok) {
        Log("Cannot read guider image.");
        kind = geIdle;
        return UpdateGuiderControlStates(cuIdle);
      }
      ProcessGuiderImage(guideFrame, nullptr, TRUE);
      Log("Guider image exposed.");
      // The timer, not a direct call, leads to the next light frame, so this answer is finished
      // first.
      view::RegisterTimerId(this, 50, gtNextLight);
      kind = geIdle;
      return;
    case 37:
      if (!ok) {
        // A dark that did not read is no dark.
        Log("Cannot read guider image.");
        if (pending == dark) pending = nullptr;
        delete dark;
        dark = nullptr;
      } else {
        ProcessGuiderImage(dark, nullptr, FALSE);
        Log("Guider dark frame exposed.");
      }
      UpdateGuiderControlStates(cuIdle);
      kind = geIdle;
      return;
    case 38: case 39: case 40: case 41:
      if (!ok) Log("Cannot read guider image.");
      // 0 tells CalibrationFrame that the read failed.
      return CalibrationFrame(ok ? id : 0);
    case 42:
      // A frame that did not read stays black: no star is found in it.
      if (!ok) Log("Cannot read guider image.");
      // guideFrame is null only when GuiderStop2 has made this frame the reference.
      return guideFrame ? GuideStep() : FirstFrame();
    case 43: case 44: case 45: case 46: case 47:
      // Still moving: the same timer runs the test again in 50 ms.
      if (ok && q->OutFlag) return void(view::RegisterTimerId(this, 50, gtCalibrate1 + (id - 43)));
      return PulseOver(gtCalibrate1 + (id - 43));
    case PulseRequestId:
      // A refusal arrives long after MoveTelescope returned TRUE, so nobody else ends the run.
      if (!ok) PulseFailed(TRUE);
      return;
    default: return;
  }
}

// Stops at any point of an exposure, a pulse or a settle wait. Requests already with the driver
// cannot be called back, so their answers are made harmless through the idle kind and the dropped
// counters.
void CGuiderWindow::GuiderSurpriseStop() {
  qcamdrv::CDriver* d = Camera();
  if (style == 3 && d) {
    d->AbortExposure(nullptr, 0, 0);
    style = 0;
  }
  movingToCoordinates = 0;
  ditherPending = ditherMoved = 0;
  // No pulse test goes on and no rest of a pulse is sent after a stop.
  pollsDropped = pollsPending;
  // The counts are taken over as they stand now; the handler then discards just that many answers.
  pulsesDropped = pulsesPending;
  remainRA = remainDec = 0;
  StopGuiderThread();
  UpdateGuiderControlStates(cuIdle);
  kind = geIdle;
  guiding = 0;
  // No settle wait or pulse test may start another step once the run is over.
  for (uint32_t t = gtNextLight; t <= gtSettle; ++t) view::ForgetTimerId(this, t);
}

}  // namespace qcamtool
