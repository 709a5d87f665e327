// The imager's exposure engine: start, timing, stop, read and what follows
// each frame (repeat, next series item, next focus frame).
#include "camera/imager.h"
#include "camkit.h"
#include "camera/guider.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "shell/tavo.h"
#include "moviefile/avifile.h"
#include "devices/camdrv.h"
#include "camera/imagerviews.h"
#include "devices/gpsdrv.h"
#include "image/pixels.h"
#include "imagesets/barmeter.h"
#include "devices/teldrv.h"
#include "runlib/os.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/clock.h"
#include "win/message.h"
#include "win/sync.h"

namespace qcamtool {

namespace {

appcore::TImagerSettings& Settings() { return appcore::PTAVO->settings.Imager; }
appcore::TCameraWork& Geometry() { return appcore::PTAVO->settings.ImagerCamera; }

// A missing bar is skipped, so callers need no test of their own; a null text changes the values
// and leaves the caption as it was.
void Bar(qimgset::CBarMeter* bar, uint32_t max, uint32_t value, const char* text) {
  if (!bar) return;
  bar->SetValues(max, value);
  if (text) bar->SetText(uint32_t(strlen(text)), text);
}

void Text(qimgset::CBarMeter* bar, const char* text) {
  if (bar) bar->SetText(uint32_t(strlen(text)), text);
}

// Stops whatever is playing before the new sound starts. A null or empty path returns before that,
// so a sound already running plays on.
void PlaySound(const char* path) {
  if (!path || !*path) return;
  vsound::CWavePlayer& w = appcore::PTAVO->wavePlayer;
  w.Stop();
  w.Play(uint32_t(strlen(path)), path);
}

// Julian-date arithmetic on system times.
void AddSeconds(const SYSTEMTIME& from, double seconds, SYSTEMTIME* to) {
  // A Julian date counts days, hence the division by 86400: 43200 s adds 0.5. Going through it
  // carries the sum over midnight and month ends without field arithmetic.
  os::JDToSystemTime(os::SystemTimeToJD(from) + seconds / 86400.0, to);
}

}  // namespace

// Waits on stopEvent with the exposure length as the timeout. A timeout means the exposure ran its
// full time and is reported; a set event means it was stopped, and nothing is posted. The end is
// posted, not handled here, because Stop waits for this thread to finish and would wait for
// itself.
DWORD TimingThread(LPVOID p) {
  auto* w = static_cast<CImagerWindow*>(p);
  const DWORD ms = DWORD((w->expTime + w->expDelay) * 1000.0);
  if (WaitForSingleObject(w->stopEvent, ms) == WAIT_TIMEOUT) PostMessageA(w->hwnd, WM_EXPOSUREDONE, 0, 0);
  return 0;
}

// Looked up anew on each call, so the result can turn null between two events of one exposure;
// callers test it each time.
qcamdrv::CDriver* CImagerWindow::Camera() const { return appcore::PTAVO ? appcore::PTAVO->imagerDriver : nullptr; }

// Returns only after the thread has ended, so the caller may start another exposure at once. It
// also collects a thread that ran to its timeout by itself.
void CImagerWindow::StopTimingThread() {
  if (!timingThread) return;
  SetEvent(stopEvent);
  WaitForSingleObject(timingThread, INFINITE);
  // A thread that had already timed out leaves the event set. Without this reset the next
  // exposure's thread would end at once and never report its exposure as done.
  ResetEvent(stopEvent);
  CloseHandle(timingThread);
  timingThread = nullptr;
}

// Compares from year down to millisecond, and the first field that differs decides; equal times
// count as not expired. Without a picker the limit stays all zero, so the time counts as expired.
// The arrays leave out wDayOfWeek, which has no place in the order.
BOOLEAN CImagerWindow::TimeExpired() {
  SYSTEMTIME now, untilTime{};
  GetLocalTime(&now);
  if (untilPicker) untilPicker->GetDateTime(&untilTime);
  const uint16_t a[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  const uint16_t b[] = {untilTime.wYear, untilTime.wMonth, untilTime.wDay, untilTime.wHour,
                        untilTime.wMinute, untilTime.wSecond, untilTime.wMilliseconds};
  for (int i = 0; i < 7; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return FALSE;
}

// An index past the last filter is brought down to the last one. A negative index, a frame without
// light or the filter already in place changes nothing. The focuser is moved first, by the
// difference of the two filter offsets, and the filter change then answers with id 20.
void CImagerWindow::SelectFilter(int32_t filter, BOOLEAN lightFlag) {
  qcamdrv::CDriver* d = Camera();
  int32_t count = 0;
  if (!d || !d->GetIntegerParameter(8, &count) || count <= 0) return;
  if (filter > count - 1) filter = count - 1;
  if (!lightFlag || filter < 0 || filter == d->CurrentFilter) return;
  appcore::CTAVO* app = appcore::PTAVO;
  qfocusdrv::CDriver* f = app->focuserDriver;
  if ((uint32_t(Settings().Options) & ioRefocus) && f && f->IsConnected() &&
      d->FilterOffsets && d->CurrentFilter >= 0 && d->CurrentFilter < d->FilterCount && filter < d->FilterCount) {
    const int32_t from = d->FilterOffsets[d->CurrentFilter], to = d->FilterOffsets[filter];
    int32_t steps = 0;
    bool known = true;
    if (!Bool(d, 11)) {
      // The offsets count directly as steps here: from 120 to 150 gives -30.
      steps = from - to;
    } else {
      int32_t size = 0;
      // Without a positive step size the offsets cannot be turned into steps, and dividing by zero
      // must be avoided. The focuser then stays where it is, but the filter still changes.
      known = f->GetInteger(4, &size) && size > 0;
      if (known) {
        const float s = float(size) / 1000.0f;
        auto r = [](float v) { return int32_t(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); };
        // Each offset is rounded to whole steps before the subtraction, so going to another filter
        // and back adds up to exactly zero and no error builds up over a run. With size 4, offsets
        // 1000 and 600 become 250 and 150, a move of 100 steps.
        steps = r(float(from) * 0.001f / s) - r(float(to) * 0.001f / s);
      }
    }
    if (known && steps != 0) f->Move(steps);
  }
  d->SetFilter(this, 20, filter);
}

// Collects the frame's type, time, filter and read mode according to its kind, then starts it in
// one of three styles: 2 exposes and reads in one call, 3 lets the camera expose while it is
// polled, 1 is timed by the host. For styles 1 and 3 the timing begins when the camera's answer
// reaches HandleAsyncDriverCommand; all three come to their end through WM_EXPOSUREDONE and Stop.
void CImagerWindow::Start(TCameraExp k) {
  appcore::TImagerSettings& s = Settings();
  qcamdrv::CDriver* d = Camera();
  // Set before any text is shown, because SetExpText picks its view by kind.
  kind = k;
  // Entry 0 of both lists stands for no choice, so it becomes -1, which SelectFilter and the read
  // mode test below take as leave it alone.
  int32_t filter = filterCombo ? int32_t(filterCombo->GetSelIndex()) - 1 : -1;
  int32_t mode = modeCombo ? int32_t(modeCombo->GetSelIndex()) - 1 : -1;
  const uint32_t gain = gainBox ? uint32_t(gainBox->GetValue()) : 0;
  BOOLEAN lightFlag = TRUE;
  double time = 0, delay = 0;
  // Only light, flat and stream frames open the shutter. A bias gets zero time whatever was
  // entered, and a dark may be lengthened by the measured shutterDelay.
  auto byType = [&](uint32_t type, double seconds) {
    expType = type;
    lightFlag = type == etLight || type == etFlat || type == etStream;
    time = type == etBias ? 0 : seconds;
    delay = type == etDark && !Bool(d, 14) ? shutterDelay : 0;
  };
  if (k == ceSingle) {
    if (s.FrameType != etStream) Text(stateBar, "Clearing Sensor");
    byType(uint32_t(s.FrameType), s.ExposureTime);
    // The path is asked for only while no recording is open; the later frames of a run find the
    // stream in place and skip all this.
    if (s.FrameType == etStream && !stream) {
      char path[260];
      if (CreateFilePath(sizeof path - 1, path) && AskRecordingPath(this, sizeof path - 1, path)) {
        BOOLEAN go = TRUE;
        struct stat st;
        if (!(uint32_t(s.Stream.Options) & foOverwrite) && stat(path, &st) == 0)
          go = vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 1, 0, "File exists", "File of this name exists:", path,
                                  "Overwrite this file?", vstock::piQMarkBlue32) == vdlg::anYes;
        if (go) {
          stream = new moviefile::CAVIFile;
          stream->Init();
          if (stream->CreateFileA(path)) {
            void* codec = codecCombo && codecCombo->GetSelIndex() ? codecCombo->GetItemData(codecCombo->GetSelIndex())
                                                                  : nullptr;
            // The list keeps each codec's four-character code as its item data; the first entry
            // means uncompressed frames.
            stream->StreamInfo.fccHandler = codec ? uint32_t(uintptr_t(codec)) : moviefile::kHandlerDIB;
            // AVI quality runs from 0 to 10000, so a setting of 75 is stored as 7500.
            stream->StreamInfo.dwQuality = uint32_t(100 * (qualityBox ? qualityBox->GetValue() : s.StreamQuality));
            stream->StreamInfo.dwScale = 1000;
            // The frame rate of an AVI stream is dwRate / dwScale, here 10000 / 1000 = 10 frames
            // per second.
            stream->StreamInfo.dwRate = 10000;
            stream->KeyFrameEvery = -1;
            stream->BytesPerSecond = -1;
            snprintf(streamPath, sizeof streamPath, "%s", path);
          } else {
            delete stream;
            stream = nullptr;
            vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "Cannot create file", path, nullptr, nullptr);
          }
        }
      }
      const uint32_t repeat = repeatBox ? uint32_t(repeatBox->GetValue()) : 1;
      Bar(stateBar, repeat, 1, "Recording");
      SetExpText(0, repeat);
    }
  } else if (k == ceSeries) {
    seriesStatus[0] = 0;
    uint32_t type = 1, filterIndex = 0, bx = 1, by = 1;
    double seconds = 0;
    // Besides the frame's settings this sets lastItem, from which ReceiveMsg later tells Stop
    // whether the series goes on. With no item to expose, the run goes idle here before the camera
    // has been given any command.
    if (!GetNextSeriesItem(series, &type, &seconds, &filterIndex, &bx, &by, sizeof seriesStatus - 1, seriesStatus,
                           &lastItem)) {
      UpdateImagerControlStates(cuIdle);
      kind = ceIdle;
      view::RegisterTimerId(this, 15000, vtIdleClear);
      snprintf(seriesStatus, sizeof seriesStatus, "Series stopped");
      if (seriesText) seriesText->SetText(uint32_t(strlen(seriesStatus)), seriesStatus);
      if ((uint32_t(s.Options) & ioSeriesSound) && s.SeriesSoundFile[0]) PlaySound(s.SeriesSoundFile);
      return;
    }
    if (seriesText) seriesText->SetText(uint32_t(strlen(seriesStatus)), seriesStatus);
    // One is added because the first entry of the list is the one for no choice.
    if (filterCombo) filterCombo->SetSelIndex(filterIndex + 1);
    filter = int32_t(filterIndex);
    if (bx > 0 && by > 0 && binXBox && binYBox && binBox) {
      binXBox->SetValue(bx);
      binYBox->SetValue(by);
      // The single binning box shows the smaller factor: 2 by 3 shows 2.
      binBox->SetValue(bx < by ? bx : by);
      UpdateBinning(int32_t(binXBox->GetValue()), int32_t(binYBox->GetValue()));
    }
    Text(seriesBar, "Clearing Sensor");
    byType(type, seconds);
  } else if (k == ceFocus) {
    int32_t m = 0;
    // Focus frames use the camera's own value for this where it has one; otherwise the mode chosen
    // in the list stays.
    if (d && d->GetIntegerParameter(13, &m)) mode = m;
    expType = etLight;
    lightFlag = TRUE;
    time = s.FocusExposureTime;
  } else {
    expType = etLight;
    lightFlag = TRUE;
    time = s.CalibrateExposureTime;
    mode = CImagerGuidingCalibrate::readMode;
    InterImageLog("Exposing guider calibrate image...");
  }
  // These outlive the call: the timing thread, the progress display, the end time and the read all
  // work from expTime and expDelay, and ReceiveMsg uses light to know that a timed frame was a
  // light frame.
  light = lightFlag;
  expTime = time;
  expDelay = delay;

  // Without a camera (it went while a delayed start waited) nothing starts.
  if (!d) return StopCommon();
  UpdateImagerControlStates(cuExposing);
  view::ForgetTimerId(this, vtIdleClear);
  SelectFilter(filter, lightFlag);
  // Mode and gain are sent only when they differ from what the driver holds, so the frames of a
  // run do not repeat the commands.
  if (mode != -1 && uint32_t(mode) != d->CurrentReadMode) d->SetReadMode(nullptr, 0, uint32_t(mode));
  if (Bool(d, 13) && gain != d->CurrentGain) d->SetGain(nullptr, 0, int32_t(gain));
  if (Bool(d, 9)) d->SetPreflash(nullptr, 0, s.PreflashTime, uint32_t(s.PreflashNumClears));
  // A camera with nothing but the one-call style takes it for any time.
  const BOOLEAN oneCallOnly = d->HasSingleCall && !d->HasStartAndPoll && !d->HasClearAndRead;
  if (d->HasSingleCall && (time <= OneCallLimit || oneCallOnly)) {
    style = 2;
    // Nothing is timed here: the exposure takes place inside GetImageExposure, so the done message
    // is posted at once and Stop goes on to that call. The light flag travels in wParam.
    PostMessageA(hwnd, WM_EXPOSUREDONE, lightFlag, 0);
  } else if (d->HasStartAndPoll) {
    style = 3;
    // The binning has to be in place before StartExposure, which is given the frame in binned
    // pixels: a chip 3000 wide at binning 2 gives 1500.
    SetImagerBinning();
    const appcore::TCameraWork& g = Geometry();
    if (Bool(d, 1)) {
      // The frame is kept in subX to subD because ReadImagerImage must size its buffer for what
      // was exposed, even if the frame settings change during the exposure.
      subX = g.FrameX, subY = g.FrameY, subW = g.FrameW, subD = g.FrameD;
    } else {
      subX = subY = 0;
      subW = g.ChipW / (g.BinX > 0 ? g.BinX : 1);
      subD = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
    }
    d->StartExposure(this, 1, time + delay, lightFlag, subX, subY, subW, subD);
  } else if (d->HasClearAndRead) {
    style = 1;
    // Only the last command of each chain carries an id, so the exposure's clock starts when the
    // sensor is cleared and, for a light frame, the shutter command is done.
    if (d->Procs.BeginExposure) {
      d->BeginExposure(this, 4, lightFlag);
    } else if (lightFlag) {
      d->ClearSensor(nullptr, 0);
      d->Open(this, 3);
    } else {
      d->ClearSensor(this, 2);
    }
  }
}

// Ends the exposure and then either starts the read or goes to Stop2 when there is nothing to
// read. stopping stays set through the read-out, so a second call in that time only sets
// stopAgain, and the run goes idle once the frame is finished.
void CImagerWindow::Stop(BOOLEAN lightFlag, BOOLEAN next, BOOLEAN aborted, BOOLEAN readAborted) {
  if (stopping) {
    // A stop while the camera is waited for ends the wait: nothing to read.
    if (aborted && pollId) {
      EndReadyWait();
      if (qcamdrv::CDriver* d = Camera()) d->AbortExposure(nullptr, 0, 0);
      if (image) appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
      image = nullptr;
      frameBits &= ~fbContinue;
      return Stop2();
    }
    stopAgain = TRUE;
    return;
  }
  stopping = TRUE;
  qcamdrv::CDriver* d = Camera();
  if (!d || !d->IsConnected()) {
    // With the camera gone nothing can be read or continued. Clearing the continue bit makes Stop2
    // go idle instead of arming the next frame.
    frameBits &= ~fbContinue;
    StopTimingThread();
    Stop2();
    return;
  }
  // The bits describe this one frame. Stop2, FrameUnused and the answer to the focus read look at
  // them after this call has returned.
  frameBits = 0;
  if (next) frameBits |= fbContinue;
  if (aborted) frameBits |= fbAborted;
  const appcore::TImagerSettings& s = Settings();
  if (kind == ceSingle || kind == ceSeries) {
    // A stop may come between two frames, when only the timer for the next one is pending; left
    // alive, it would start a new exposure after the stop.
    KillTimer(hwnd, tmNextSingle);
    KillTimer(hwnd, tmNextSeries);
    if (style == 1) {
      if (d->Procs.EndExposure)
        d->EndExposure(nullptr, 0, lightFlag, aborted && !readAborted);
      else if (!Bool(d, 14) && lightFlag)
        d->Close(nullptr, 0);
      GetSystemTime(&endTime);
    } else if (style == 3 && aborted) {
      d->AbortExposure(nullptr, 0, readAborted);
      GetSystemTime(&endTime);
    } else if (style == 3) {
      // The camera timed this exposure itself, so the end is worked out from the start and not
      // taken from the moment the message was handled.
      AddSeconds(startTime, expTime + expDelay, &endTime);
    }
    // Cleared now that the exposure is over; the steps below still know what the frame was from
    // the lightFlag argument.
    light = FALSE;
    StopTimingThread();
    // The guider moves the star to its next dither offset before the next frame.
    CGuiderWindow* g = Guider();
    if (g && g->guiding && appcore::PTAVO->settings.Guider.Guide.DitheringMethod != 1) {
      g->NextDitherOffsets();
      // ditherPending makes NextFrameWaits hold back the next frame while the star is being moved.
      g->ditherPending = 1;
    }
    if (kind == ceSeries) {
      view::ForgetTimerId(this, vtSeriesProgress);
      Bar(seriesBar, 100, 100, "Downloading");
      SetExpText(0, 0);
      if (!next) {
        snprintf(seriesStatus, sizeof seriesStatus, "Series stopped");
        if (seriesText) seriesText->SetText(uint32_t(strlen(seriesStatus)), seriesStatus);
      }
    } else if (s.FrameType == etStream) {
      // Foretells what Stop2 will decide, for the display only. The repeat box has not been
      // lowered yet, so a value of 3 shows 2 frames remaining.
      const BOOLEAN goesOn = next && ((foreverBox && foreverBox->GetCheck()) ||
                                      (untilBox && untilBox->GetCheck() && !TimeExpired()) ||
                                      (repeatBox && repeatBox->GetValue() >= 2));
      if (goesOn) {
        if (stateBar) stateBar->IncValue();
        const uint32_t left = repeatBox ? uint32_t(repeatBox->GetValue()) : 1;
        SetExpText(stateBar ? stateBar->value : 0, left > 0 ? left - 1 : 0);
      } else {
        Bar(stateBar, 100, 0, "Idle");
        SetExpText(0, 0);
      }
    } else {
      view::ForgetTimerId(this, vtSingleProgress);
      Bar(stateBar, 100, 100, "Downloading");
      SetExpText(0, 0);
    }
    if (aborted && !readAborted) return Stop2();
    // Must come before the FrameUnused test, which reads fbSave. An aborted frame is saved only
    // when the option asks for it.
    if (saveBox && saveBox->GetCheck() && (!aborted || (uint32_t(s.Options) & ioSaveAborted))) frameBits |= fbSave;
    // A frame that is neither opened, added nor saved is not downloaded at all, and the run goes
    // straight on.
    if (FrameUnused()) return Stop2();
    if (image) {
      appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
      image = nullptr;
    }
    if (style == 2) {
      // In the one-call style the exposure begins only with the read below, so its start is now
      // and its end is computed ahead.
      GetSystemTime(&startTime);
      if (!aborted) AddSeconds(startTime, expTime + expDelay, &endTime);
    }
    if (style == 3) {
      // This style must ask whether the image is ready first; ReadyAnswer then starts the read.
      // The others queue it right away.
      PollReady(6);
    } else {
      SetImagerBinning();
      ReadImagerImage(12, &image, expTime + expDelay, lightFlag);
    }
    return;
  }
  // Focus and calibration frames skip the dither, the save choice and the test for use: unless
  // aborted, they are read.
  if (kind == ceFocus || kind >= ceCalibrate1) {
    if (kind == ceFocus) KillTimer(hwnd, tmNextFocus);
    StopTimingThread();
    if (style == 1 && light) d->Close(nullptr, 0);
    if (style == 3 && aborted) d->AbortExposure(nullptr, 0, 0);
    light = FALSE;
    if (aborted) return Stop2();
    // The frame's times, as for the frames of a run.
    if (style == 2) GetSystemTime(&startTime);
    if (style == 1)
      GetSystemTime(&endTime);
    else
      AddSeconds(startTime, expTime + expDelay, &endTime);
    if (kind == ceFocus) {
      if (style == 3) return PollReady(5);
      SetImagerBinning();
      ReadImagerImage(11, &focusImage, expTime + expDelay, lightFlag);
      return;
    }
    if (style == 3) return PollReady(7);
    SetImagerBinning();
    // Each calibration kind has its own read id, counted up from 13 for ceCalibrate1, so the
    // answer tells which step the image belongs to.
    ReadImagerImage(13 + (uint32_t(kind) - ceCalibrate1), &image, expTime + expDelay, TRUE);
    return;
  }
  Stop2();
}

BOOLEAN CImagerWindow::FrameUnused() const {
  return !(openBox && openBox->GetCheck()) && !(addBox && addBox->GetCheck()) && !(frameBits & fbSave);
}

// Decides what follows a frame that was not read or could not be read: idle, or the next frame of
// the run. The next frame is started through a timer, never by calling Start here, so this stop is
// finished and its flags are cleared first, and ReceiveMsg can still hold the frame back for the
// guider.
void CImagerWindow::Stop2() {
  const appcore::TImagerSettings& s = Settings();
  auto closeStream = [this] {
    if (!stream) return;
    stream->CloseFile();
    delete stream;
    stream = nullptr;
  };
  // stopAgain means that a stop was asked for during the read-out; it outweighs a run that would
  // go on.
  if (!(frameBits & fbContinue) || stopAgain) {
    UpdateImagerControlStates(cuIdle);
    kind = ceIdle;
    view::RegisterTimerId(this, 15000, vtIdleClear);
    if (s.FrameType == etStream) closeStream();
  } else if (kind == ceSingle) {
    // Forever comes before the time limit, and the time limit before the count. The first two
    // leave the repeat box untouched.
    if (!(foreverBox && foreverBox->GetCheck())) {
      if (untilBox && untilBox->GetCheck() && !TimeExpired()) {
        SetTimer(hwnd, tmNextSingle, 1, nullptr);
        stopping = stopAgain = FALSE;
        return;
      }
      // The box counts down to 1, not 0. With 3 it goes to 2 after the first frame and to 1 after
      // the second; after the third the run ends.
      if (!repeatBox || repeatBox->GetValue() < 2) {
        StopCommon();
        closeStream();
        if (soundBox && soundBox->GetCheck() && soundFileBox) {
          char path[260];
          soundFileBox->GetFilePath(sizeof path - 1, path);
          PlaySound(path);
        }
        stopping = stopAgain = FALSE;
        return;
      }
      repeatBox->SetValue(repeatBox->GetValue() - 1);
    }
    SetTimer(hwnd, tmNextSingle, 1, nullptr);
  } else if (kind == ceSeries) {
    if (seriesStop) {
      seriesStop->SetEnabled(TRUE);
      seriesStop->InvalidateView();
    }
    startTicks = GetTickCount();
    SetTimer(hwnd, tmNextSeries, 25, nullptr);
  } else {
    // A focus or calibration frame that is not read goes idle.
    StopCommon();
  }
  stopping = stopAgain = FALSE;
}

void CImagerWindow::StopCommon() {
  UpdateImagerControlStates(cuIdle);
  kind = ceIdle;
  view::RegisterTimerId(this, 15000, vtIdleClear);
}

// Ends any activity at once without an abort or a read. Clearing the ready wait also makes a late
// ImageReady answer fall through in ReadyAnswer, and the stop flags are cleared here because Stop2
// is not passed.
void CImagerWindow::ImagerSurpriseStop() {
  StopTimingThread();
  EndReadyWait();
  KillTimer(hwnd, tmNextCalibrate);
  KillTimer(hwnd, tmNextSingle);
  KillTimer(hwnd, tmNextFocus);
  KillTimer(hwnd, tmNextSeries);
  view::ForgetTimerId(this, vtSingleProgress);
  view::ForgetTimerId(this, vtSeriesProgress);
  UpdateImagerControlStates(cuIdle);
  kind = ceIdle;
  stopping = stopAgain = light = FALSE;
  view::RegisterTimerId(this, 15000, vtIdleClear);
}

void CImagerWindow::SetImagerBinning() {
  qcamdrv::CDriver* d = Camera();
  if (d && binXBox && binYBox) d->SetBinning(nullptr, 0, uint32_t(binXBox->GetValue()), uint32_t(binYBox->GetValue()));
}

// Makes sure the target holds a 16-bit buffer of the right size and queues the read that fits the
// style. The result arrives later under id in HandleAsyncDriverCommand. The request is given the
// buffer's raw data pointer, so the buffer has to stay in place until that answer.
void CImagerWindow::ReadImagerImage(uint32_t id, qimg::CPixels** target, double seconds, BOOLEAN lightFlag) {
  qcamdrv::CDriver* d = Camera();
  if (!d) return;
  const appcore::TCameraWork& g = Geometry();
  int32_t x, y, w, h;
  if (style == 3) {
    x = subX, y = subY, w = subW, h = subD;
  } else if (Bool(d, 1)) {
    x = g.FrameX, y = g.FrameY, w = g.FrameW, h = g.FrameD;
  } else {
    x = y = 0;
    w = g.ChipW / (g.BinX > 0 ? g.BinX : 1);
    h = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  }
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // A reference to the caller's pointer, so a buffer created here lands directly in image or
  // focusImage.
  qimg::CPixels*& p = *target;
  if (!p) {
    // The focus image is the window's own, not the registry's.
    if (target == &focusImage) {
      p = new qimg::CPixels;
      p->Init(w, h, 2);
    } else {
      p = appcore::PTAVO->CreatePixels(w, h, 2);
    }
  } else if (p->Width != w || p->Depth != h || p->BytesPerPixel != 2) {
    // A buffer that already has the right size is used again as it is.
    p->Init(w, h, 2);
  }
  if (!p || !p->Data) return FailedRead();
  // Multiplied in 64 bits because a large frame passes the signed 32-bit range: 40000 by 30000 by
  // 2 is 2,400,000,000 bytes, which still fits the unsigned result.
  const uint32_t size = uint32_t(uint64_t(w) * uint64_t(h) * 2);
  uint8_t queued = 0;
  if (style == 1)
    queued = d->GetImage(this, id, x, y, w, h, size, p->Data);
  else if (style == 2)
    queued = d->GetImageExposure(this, id, seconds, lightFlag, x, y, w, h, size, p->Data);
  else
    queued = d->ReadImage(this, id, size, p->Data);
  // If nothing was queued no answer will come, so the failure has to be handled here; otherwise
  // stopping would stay set and the run would hang.
  if (!queued) return FailedRead();
  UpdateImagerControlStates(cuReading);
}

// A read that failed: the frame is dropped, not saved black, and the run
// goes on with the next one; the user is told once a run.
void CImagerWindow::FailedRead(const char* reason) {
  EndReadyWait();
  if (image) appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
  image = nullptr;
  const BOOLEAN tell = !readFailTold;
  readFailTold = TRUE;
  // Comes before the message box, so the stop flags are cleared and the next frame is scheduled
  // without waiting for the user to answer.
  Stop2();
  if (!tell) return;
  // The camera's own reason under it ("Sensor overheated"), when it gives one.
  char why[qdrv::ErrorTextLength + 1] = "";
  if (reason && *reason)
    std::snprintf(why, sizeof why, "%s", reason);
  else if (qcamdrv::CDriver* d = Camera())
    d->GetLastError(qdrv::ErrorTextLength, why);
  vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "Cannot read image from camera", why[0] ? why : nullptr,
                     nullptr, nullptr);
}

// Starts the wait with id 5 for a focus frame, 6 for a frame of a run or 7 for calibration;
// repeated questions use 8 to 10. A nonzero pollId is the mark that a wait is on.
void CImagerWindow::PollReady(uint32_t id) {
  qcamdrv::CDriver* d = Camera();
  pollId = id;
  pollFailTicks = 0;
  if (!d || !d->ImageReady(this, id)) FailedRead();
}

void CImagerWindow::EndReadyWait() {
  pollId = 0;
  pollFailTicks = 0;
  view::ForgetTimerId(this, vtReadyPoll);
}

// An answer of ImageReady: the frame is read when ready; else the camera is
// asked again after a pause, unless it has failed for longer than the
// exposure and the read-out may take.
void CImagerWindow::ReadyAnswer(qcamdrv::CDriver* d, uint32_t id, BOOLEAN ok, BOOLEAN ready) {
  if (!pollId) return;  // the wait was ended
  // The first and the repeated ids fall together: 5 and 8 give 0, 6 and 9 give 1, 7 and 10 give 2.
  const uint32_t step = (id - 5) % 3;  // 0 focus, 1 frame of a run, 2 calibration
  if (!ready) {
    if (ok) {
      // An answer that works but says not ready restarts the patience, so only failures in an
      // unbroken row count towards the limit.
      pollFailTicks = 0;
    } else {
      // Zero means no failure so far, so the lowest bit is forced on to keep a real tick count
      // from being zero; this shifts it by 1 ms at most. The unsigned difference below stays right
      // when the tick count wraps.
      const uint32_t now = GetTickCount() | 1;
      if (!pollFailTicks) pollFailTicks = now;
      if (double(now - pollFailTicks) > (expTime + expDelay) * 1000.0 + readOutTimeoutMs) {
        char reason[256] = "";
        d->GetLastError(sizeof reason - 1, reason);
        return FailedRead(reason);
      }
    }
    pollId = 8 + step;
    view::RegisterTimerId(this, ReadyPollMs, vtReadyPoll);
    return;
  }
  EndReadyWait();
  // The light flag has no effect on these reads: the polled style uses ReadImage, which takes
  // none.
  if (step == 0) return ReadImagerImage(11, &focusImage, expTime + expDelay, TRUE);
  if (step == 1) return ReadImagerImage(12, &image, expTime + expDelay, TRUE);
  SetImagerBinning();
  ReadImagerImage(13 + (uint32_t(kind) - ceCalibrate1), &image, expTime + expDelay, TRUE);
}

// Every queued command with an id ends here. Ids 1 to 4 mean the exposure has begun, 5 to 10
// answer the ready question, 11 to 16 deliver an image, 17 and 18 add values to a frame just read,
// and the rest concern cooling, filters, the shutter and the camera's data.
void CImagerWindow::HandleAsyncDriverCommand(qcamdrv::CDriver* d) {
  // A completion from a camera the window no longer holds is not read.
  if (!d || d != Camera()) return;
  qcamdrv::CDriverCommandElem* q = d->CurrentRequest;
  if (!q) return;
  const uint32_t id = q->RequestId;
  const uint8_t ok = q->Result;
  // ImageReady answers through its out flag (a failed poll is not ready).
  const bool ready = ok && q->OutFlag;
  switch (id) {
    case 1: case 2: case 3: case 4:
      // The answer to a start can arrive after the user has stopped; it must not set off a timing
      // thread for a frame that is over.
      if (stopping || kind == ceIdle) return;
      // The clock starts with the camera's answer, not in Start, so clearing the sensor and
      // opening the shutter do not eat into the exposure.
      startTicks = GetTickCount();
      GetSystemTime(&startTime);
      if (kind == ceSingle && Settings().FrameType != etStream) {
        Text(stateBar, "Exposing");
        view::RegisterTimerId(this, 100, vtSingleProgress);
      } else if (kind == ceSeries) {
        Text(seriesBar, "Exposing");
        view::RegisterTimerId(this, 100, vtSeriesProgress);
      }
      timingThread = CreateThread(nullptr, 0, TimingThread, this, 0, nullptr);
      // A host-timed exposure lasts until this thread wakes, so a late wake-up would lengthen it.
      if (timingThread) SetThreadPriority(timingThread, THREAD_PRIORITY_HIGHEST);
      return;
    case 5: case 6: case 7: case 8: case 9: case 10:
      return ReadyAnswer(d, id, ok, ready);
    case 11:
      if (!ok) return FailedRead();
      FocusFrame();
      // A finished autofocus ends the focus frames.
      if ((frameBits & fbContinue) && !stopAgain && !autoFocusFinished)
        SetTimer(hwnd, tmNextFocus, 25, nullptr);
      else
        StopCommon();
      // This path does not go through Stop2 and clears the flags itself; left set, they would turn
      // the next Stop into a mere stopAgain.
      stopping = stopAgain = FALSE;
      return;
    case 12:
      if (!ok) return FailedRead();
      return NewFrameFirstStep();
    case 13: case 14: case 15: case 16:
      if (!ok) {
        InterImageLog("Guiding calibration failed ------");
        return FailedRead();
      }
      return CalibrationFrame(id);
    case 17:
      // Kept to two decimals: -10.456 becomes -10.46. A failed query leaves the image's value
      // alone.
      if (ok && image) image->Temperature = std::round(double(q->Value) * 100.0) / 100.0;
      // The gain is asked for next, and its answer finishes the frame. If the question cannot be
      // queued, the frame is finished here, so it is not left hanging.
      if (!d->GetValue(this, 18, 20)) NewFrameLastStep();
      return;
    case 18:
      if (ok && image) image->Gain = std::round(double(q->Value) * 1000.0) / 1000.0;
      return NewFrameLastStep();
    case 19:
      return CoolingDone(d);
    case 20:
      if (!ok && filterCombo) filterCombo->SetEnabled(FALSE);
      return;
    case 21:
      // Read by CoolingDone in its next round, which then falls back to the temperature measured
      // last.
      setPointRefused = !ok;
      return;
    case 22:
      shutterD1 = GetTickCount() - shutterTicks0;
      view::RegisterTimerId(this, 250, vtShutter);
      return;
    case 23:
      // The average of two open and close rounds, turned from milliseconds to seconds in the same
      // division: 180 and 220 ms give 400 / 2000 = 0.2 s.
      shutterDelay = double(shutterD1 + (GetTickCount() - shutterTicks1)) / 2000.0;
      return;
    case 24:
      d->ReadInfo();
      if (infoPane) infoPane->SetCamera(d);
      if (filterCombo) {
        filterCombo->SetEnabled(d->FilterCount > 0);
        if (d->FilterCount > 0) FillFilterCombo(filterCombo);
      }
      return;
    default:
      return;
  }
}

// Only the Close asks for an answer, so the time up to id 22 covers opening and closing together.
// The delay is zeroed first, so a camera that is not measured adds nothing to its darks.
void CImagerWindow::MeasureShutterDelay() {
  shutterDelay = 0;
  qcamdrv::CDriver* d = Camera();
  if (!d || !Bool(d, 3)) return;
  shutterTicks0 = GetTickCount();
  d->Open(nullptr, 0);
  d->Close(this, 22);
}

void CImagerWindow::ProgressTick(uint32_t timer) {
  const uint32_t total = uint32_t((expTime + expDelay) * 1000.0);
  uint32_t elapsed = GetTickCount() - startTicks;
  // Ticks can run past the end before the exposure is closed. Without this limit total - elapsed
  // would wrap round to about four billion.
  if (elapsed > total) elapsed = total;
  qimgset::CBarMeter* bar = timer == vtSingleProgress ? stateBar : seriesBar;
  if (bar) bar->SetValues(total, elapsed);
  SetExpText(elapsed, total - elapsed);
}

// The timer may fire after a new run or another command has begun, so the sensor is cleared only
// when the window is idle, no preflash is on and the request queue is empty.
void CImagerWindow::IdleClear() {
  qcamdrv::CDriver* d = Camera();
  if (kind == ceIdle && d && !d->PreflashOn && d->Requests.count == 0) d->ClearSensor(nullptr, 0);
}

// Shows the latest readings and then sends the next set point, moving towards the wanted
// temperature in limited steps and not in one jump. The newest entry of each history is the last
// one.
void CImagerWindow::CoolingDone(qcamdrv::CDriver* d) {
  appcore::TImagerSettings& s = Settings();
  const qcamdrv::CDriverCommandElem* q = d->CurrentRequest;
  auto show = [](vcont::CEditBox* e, bool ok, double v, const char* unit) {
    if (!e) return;
    char t[32];
    if (ok)
      snprintf(t, sizeof t, "%.1f%s", v, unit);
    else
      snprintf(t, sizeof t, "not measured");
    e->SetText(uint32_t(strlen(t)), t);
    e->InvalidateView();
  };
  show(voltageEdit, q && q->Result, q ? q->Value : 0, " V");
  const float sensorT = d->SensorTemperatureHistory[qcamdrv::HistoryLength - 1];
  const float cameraT = d->CameraTemperatureHistory[qcamdrv::HistoryLength - 1];
  show(sensorTempEdit, sensorT > qcamdrv::NoTemperature, sensorT, " \xC2\xB0""C");
  show(cameraTempEdit, cameraT > qcamdrv::NoTemperature, cameraT, " \xC2\xB0""C");
  if (setTempBox) s.SetTemperature = setTempBox->GetValue();
  if (maxDTBox) s.MaxDT = maxDTBox->GetValue();
  const float newest = d->SensorTemperatureHistory[qcamdrv::HistoryLength - 1];
  float set = float(s.SetTemperature);
  float target;
  if (setPointRefused) {
    // After a refusal the camera is asked to hold the temperature it has now.
    target = newest;
  } else {
    const float r = d->SetPointHistory[qcamdrv::HistoryLength - 1];
    // A sixth of MaxDT per round. With MaxDT 3 the step is 0.5, so a set point of 20 on the way to
    // -10 goes to 19.5. At -9.8 only 0.2 is left, and the target is exactly -10.
    const float step = float(s.MaxDT) * 10.0f / 60.0f;
    // With no earlier set point to step from, the wanted temperature is sent directly.
    if (r <= qcamdrv::NoTemperature)
      target = set;
    else if (r > set)
      target = r - (step < r - set ? step : r - set);
    else if (r < set)
      target = r + (step < set - r ? step : set - r);
    else
      target = set;
  }
  d->SetTemperature(this, 21, target);
  const float u = d->CoolingHistory[qcamdrv::HistoryLength - 1];
  if (coolingBar) {
    char t[32];
    // A negative value marks a missing reading. The percentage is cut, not rounded: 0.456 shows 45
    // %.
    if (u >= 0)
      snprintf(t, sizeof t, "%d %%", int(u * 100));
    else
      snprintf(t, sizeof t, "not measured");
    coolingBar->SetValues(100, u >= 0 ? uint32_t(u * 100) : 0);
    coolingBar->SetText(uint32_t(strlen(t)), t);
  }
}

void CImagerWindow::SetExpText(uint32_t elapsed, uint32_t remaining) {
  CExpView* view = kind == ceSeries ? seriesExpView : expView;
  if (!view) return;
  // A recording counts frames in place of time, so its two numbers must not be shown as a
  // duration.
  view->time = !(kind == ceSingle && Settings().FrameType == etStream);
  view->Set(elapsed, remaining);
}

namespace {

void CameraFilterName(void*, uint32_t index, uint32_t high, char* name) {
  qcamdrv::CDriver* d = appcore::PTAVO ? appcore::PTAVO->imagerDriver : nullptr;
  uint32_t colour = 0;
  int32_t offset = 0;
  // high is the last usable index of name, so the buffer holds high + 1 characters. The dashes
  // give the series a name to show even without a camera.
  if (!d || !d->EnumerateFilters(index, high, name, &colour, &offset)) snprintf(name, high + 1, "----");
}

}  // namespace

BOOLEAN CImagerWindow::GetNextSeriesItem(CSeriesList* list, uint32_t* type, double* seconds, uint32_t* filter,
                                         uint32_t* binX, uint32_t* binY, uint32_t high, char* status,
                                         BOOLEAN* last) {
  return WalkSeries(list, CameraFilterName, nullptr, type, seconds, filter, binX, binY, high, status, last);
}

// The next light frame waits for the guider's dither and for the answer and
// pulse of inter-image guiding.
BOOLEAN CImagerWindow::NextFrameWaits() {
  CGuiderWindow* g = Guider();
  return (g && (g->ditherPending || g->movingToCoordinates)) || (interGuiding && (interImage.pending || interMoving));
}

BOOLEAN CImagerWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_EXPOSUREDONE) {
    // A series ends after its last item. For the other kinds the answer is yes, and the repeat
    // settings decide later in Stop2.
    const BOOLEAN next = kind == ceSeries ? !lastItem : TRUE;
    // The timing thread posts without the light flag; the frame it timed
    // still has its own, and a host-timed light frame must close the shutter
    // before it is read.
    Stop(wParam != 0 || light, next, FALSE, (uint32_t(Settings().Options) & ioReadAborted) != 0);
    *result = 0;
    return TRUE;
  }
  if (message == WM_TIMER && (wParam == tmNextSingle || wParam == tmNextFocus || wParam == tmNextSeries)) {
    if (wParam != tmNextFocus && NextFrameWaits()) {
      // Setting the same timer id again replaces its short interval, so the guider is looked at
      // every 100 ms until the frame may start. Focus frames do not wait.
      SetTimer(hwnd, wParam, 100, nullptr);
      *result = 0;
      return TRUE;
    }
    // A window timer repeats until it is killed; left running, it would start another exposure on
    // top of this one.
    KillTimer(hwnd, wParam);
    Start(wParam == tmNextSingle ? ceSingle : wParam == tmNextFocus ? ceFocus : ceSeries);
    *result = 0;
    return TRUE;
  }
  if (message == WM_TIMER && wParam == tmNextCalibrate) {
    *result = 0;
    qteldrv::CDriver* t = appcore::PTAVO->telescopeDriver;
    uint8_t moving = 0;
    // While the mount is still moving the stars would trail, so the calibration frame is put off
    // and the question is asked again after 100 ms.
    if (t && t->IsConnected() && t->GetBoolean(14, &moving) && moving) {
      SetTimer(hwnd, wParam, 100, nullptr);
      return TRUE;
    }
    KillTimer(hwnd, wParam);
    // Stopped while it waited: nothing starts.
    if (kind == ceCalibrate1) Start(ceCalibrate1);
    return TRUE;
  }
  if (message == WM_GUIDELOG) {
    InterImageLog(reinterpret_cast<const char*>(lParam));
    *result = 0;
    return TRUE;
  }
  if (message == WM_GUIDEOFFSETS || message == WM_GUIDENOOFFSETS) {
    InterImageAnswer(message == WM_GUIDEOFFSETS);
    *result = 0;
    return TRUE;
  }
  return qtool::CToolWindow::ReceiveMsg(message, wParam, lParam, result);
}

}  // namespace qcamtool
