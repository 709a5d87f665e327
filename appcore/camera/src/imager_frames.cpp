// What becomes of a frame read from the imaging camera: its acquisition data,
// the new-image transforms, then shown, added to a set, saved or recorded.
#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "shell/tavo.h"
#include "camkit.h"
#include "moviefile/avifile.h"
#include "devices/camdrv.h"
#include "camera/imager.h"
#include "camera/newpixels.h"
#include "fits/fitshead.h"
#include "camera/focusviews.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/barmeter.h"
#include "runlib/os.h"
#include "tools/calibrate.h"
#include "tools/newtransform.h"
#include "views/vdlg.h"

namespace qcamtool {

namespace {

appcore::TImagerSettings& Settings() { return appcore::PTAVO->settings.Imager; }

appcore::TFrameKind* Kind(uint32_t type) {
  appcore::TImagerSettings& s = Settings();
  switch (type) {
    case etFlat: return &s.Flat;
    case etDark: return &s.Dark;
    case etBias: return &s.Bias;
    case etStream: return &s.Stream;
    default: return &s.Light;
  }
}

// "Cut 5 squares" is for frames read as exposures (single, series, stream),
// never for the focus area's frames.
void ApplyTransforms(qimg::CPixels* p, BOOLEAN exposure) {
  qtool::ApplyNewImageTransforms(p, appcore::PTAVO->settings.NewTransform.Transform, exposure);
}

// The selected window is selected again after a frame opened another one.
void Reselect(CImagerWindow* w, BOOLEAN wasSelected) {
  if (wasSelected) w->Select();
}

// The highest ordinal of the files named prefix, digits, extension; -1 when
// there is none (or the folder cannot be read).
int64_t HighestOrdinal(const std::string& prefix, const char* extension) {
  const size_t slash = prefix.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
  const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  int64_t high = -1;
  while (const dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (strncmp(n, base.c_str(), base.size()) != 0) continue;
    const char* q = n + base.size();
    int64_t v = 0;
    int digits = 0;
    for (; *q >= '0' && *q <= '9'; ++q, ++digits)
      if (digits < 12) v = v * 10 + (*q - '0');
    if (digits == 0 || digits > 10 || strcmp(q, extension) != 0) continue;
    if (v > high) high = v;
  }
  closedir(dir);
  return high;
}

}  // namespace

namespace {
std::mutex gCameraFramesLock;
std::unordered_set<uint64_t> gCameraFrames;
}  // namespace

void MarkCameraFrame(const qimg::CPixels* p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(gCameraFramesLock);
  gCameraFrames.insert(p->Serial);
}

bool IsCameraFrame(const qimg::CPixels* p) {
  if (!p) return false;
  std::lock_guard<std::mutex> hold(gCameraFramesLock);
  return gCameraFrames.count(p->Serial) != 0;
}

// The camera's own pixel size (integers 3 and 4, in nanometres) wins over the
// settings' when it reports one; the card written follows it.
void CameraPixelSize(qcamdrv::CDriver* d, qimg::CPixels* p) {
  int32_t pw = 0, ph = 0;
  if (!d || !p || !d->GetIntegerParameter(3, &pw) || !d->GetIntegerParameter(4, &ph) || pw <= 0 || ph <= 0) return;
  p->PixelSizeX = pw * 0.001;
  p->PixelSizeY = ph * 0.001;
  if (appcore::PTAVO->settings.NewFITS.DefinedHeaders & (uint64_t(1) << 31))
    qimg::SetHeadPixSize(&p->Header, p->PixelSizeX, p->PixelSizeY);
}

bool AskRecordingPath(view::CView* owner, uint32_t high, char* path) {
  if (path[0] == '/') return true;
  char chosen[260];
  const char* slash = strrchr(path, '/');
  snprintf(chosen, sizeof chosen, "%s", slash ? slash + 1 : path);
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "AVI files (*.avi)", "*.avi");
  const uint32_t a = vdlg::GetOutFileName(owner, "Save AVI stream", sizeof chosen - 1, chosen, &masks, nullptr, FALSE);
  masks.DisposeList();
  if (a != 4 || chosen[0] != '/' || strlen(chosen) > high) {
    path[0] = 0;
    return false;
  }
  memcpy(path, chosen, strlen(chosen) + 1);
  return true;
}

void CImagerWindow::RunStarts() {
  ordinalScan = !ordinalTyped;
  ordinalTyped = FALSE;
  readFailTold = FALSE;
}

int32_t* CImagerWindow::FrameOptionsField() { return &Kind(expType)->Options; }
uint32_t CImagerWindow::FrameOptions() const { return uint32_t(Kind(expType)->Options); }

BOOLEAN CImagerWindow::CreateFilePath(uint32_t high, char* path) {
  const appcore::TImagerSettings& s = Settings();
  const appcore::TFrameKind* k = Kind(expType);
  const uint32_t o = uint32_t(k->Options);
  const BOOLEAN compact = s.CompactFileNames;
  std::string p = k->Directory;
  if (!p.empty() && p.back() != '/') p += '/';
  p += k->FileName;
  if (o & foDateTime) {
    char t[64] = "_";
    qimg::AppendDateStr(sizeof t - 1, t, startTime);
    strcat(t, "_");
    qimg::AppendTimeFileStr(sizeof t - 1, t, startTime);
    p += t;
  }
  qcamdrv::CDriver* d = Camera();
  if ((o & foFilter) && expType != etDark && expType != etBias && d && d->FilterCount > 0) {
    char name[260] = "";
    uint32_t colour = 0;
    int32_t offset = 0;
    const int32_t i = filterCombo ? int32_t(filterCombo->GetSelIndex()) - 1 : -1;
    if (i >= 0) d->EnumerateFilters(uint32_t(i), sizeof name - 1, name, &colour, &offset);
    // A filter name is no path: no folders, no control characters.
    for (char* c = name; *c; ++c)
      if (*c == '/' || uint8_t(*c) < 0x20 || *c == 0x7F) *c = '_';
    if (!compact) p += '_';
    p += name;
  }
  const char* extension = expType == etStream ? ".avi" : compact ? ".fit" : ".fits";
  if (o & foOrdinal) {
    char n[32];
    if (!compact) p += '_';
    // Frames of an earlier run are not overwritten by a restart.
    if (ordinalScan && ordinalBox) {
      const int64_t high = HighestOrdinal(p, extension);
      if (high >= ordinalBox->GetValue()) ordinalBox->SetValue(high + 1);
    }
    const int64_t v = ordinalBox ? ordinalBox->GetValue() : 0;
    snprintf(n, sizeof n, compact ? "%03lld" : "%04lld", static_cast<long long>(v));
    p += n;
    if (ordinalBox) ordinalBox->SetValue(v + 1);
  }
  p += extension;
  // A cut path would name another file: refuse it.
  if (p.size() > high) {
    path[0] = 0;
    vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "File path is too long", p.c_str(), nullptr, nullptr);
    return FALSE;
  }
  memcpy(path, p.c_str(), p.size() + 1);
  return TRUE;
}

// Binning, sub-frame and sensor size of the frame read, then the new-image
// transforms and the display zoom.
void CImagerWindow::PrepareFrame() {
  appcore::CTAVO* app = appcore::PTAVO;
  const appcore::TCameraWork& g = app->settings.ImagerCamera;
  image->XBinning = uint32_t(binXBox ? binXBox->GetValue() : g.BinX);
  image->YBinning = uint32_t(binYBox ? binYBox->GetValue() : g.BinY);
  image->FrameX = uint32_t(frameXBox ? frameXBox->GetValue() : g.FrameX);
  image->FrameY = uint32_t(frameYBox ? frameYBox->GetValue() : g.FrameY);
  image->SensorWidth = uint32_t(g.ChipW) / (image->XBinning ? image->XBinning : 1);
  image->SensorHeight = uint32_t(g.ChipD) / (image->YBinning ? image->YBinning : 1);
  ApplyTransforms(image, TRUE);
  image->Zoom = app->settings.Transform.ImageZoom;
}

void CImagerWindow::NewFrameFirstStep() {
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TImagerSettings& s = Settings();
  qcamdrv::CDriver* d = Camera();
  if (!image || !d) return Stop2();
  // The window's ticks are read before the bit is asked: a "calibrate new
  // camera images" just cleared there must not calibrate this frame, or the
  // photometry hand-off, seeing it clear, would subtract the dark once more.
  if (expType == etLight) {
    if (auto* c = dynamic_cast<qtool::CCalibrate*>(app->tools[qtool::CalibrationTool])) c->ReadControls();
    if (uint32_t(app->settings.Calibration.Options) & qtool::caCamera) app->Calibrate(image, &image);
  }
  PrepareFrame();
  const BOOLEAN wasSelected = IsSelected();
  if (expType == etStream) {
    const uint32_t o = FrameOptions();
    MarkCameraFrame(image);
    qcamtool::HandleNewPixels(image, (o & foOpenWindow) != 0, TRUE, FALSE, nullptr, FALSE, 0, "", FALSE, FALSE, 0);
    Reselect(this, wasSelected);
    if ((o & foSave) && stream) {
      vimage::TBitmapInfoHeader* dib = image->CreateDIB(FALSE, image->Zoom);
      const int r = dib ? stream->AddFrame(dib) : moviefile::errFormat;
      if (dib) free(dib);
      if (r != moviefile::errNone)
        vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "Cannot write AVI file:", streamPath,
                           "Selected codec does not support bitmap format", nullptr);
    }
    app->FreePixels(&image, nullptr, TRUE);
    image = nullptr;
    return Stop2();
  }
  if (expType == etBias) {
    image->ExposureTime = 0;
  } else if (frameBits & fbAborted) {
    const double t = (os::SystemTimeToJD(endTime) - os::SystemTimeToJD(startTime)) * 86400.0;
    image->ExposureTime = std::round(t * 1000.0) / 1000.0;
  } else {
    image->ExposureTime = expTime;
    int32_t minimum = 0;
    if (expType != etDark && d->GetIntegerParameter(9, &minimum) && minimum > 0 && expTime < minimum * 1e-6)
      image->ExposureTime = minimum * 1e-6;
  }
  image->ExposureBegin = startTime;
  image->ExposureEnd = endTime;
  int32_t saturation = 0;
  if (d->GetIntegerParameter(17, &saturation)) image->DataMax = uint32_t(saturation);
  image->Temperature = -274;
  if (!d->GetValue(this, 17, 0)) NewFrameLastStep();
  (void)s;
}

void CImagerWindow::NewFrameLastStep() {
  appcore::CTAVO* app = appcore::PTAVO;
  qcamdrv::CDriver* d = Camera();
  if (!image) return Stop2();
  switch (expType) {
    case etFlat: image->ImageType = qimg::itFlat; break;
    case etDark: image->ImageType = qimg::itDark; break;
    case etBias: image->ImageType = qimg::itBias; break;
    default: image->ImageType = qimg::itObject; break;
  }
  snprintf(image->Filter, sizeof image->Filter, "N/A");
  if (expType != etDark && expType != etBias && d && d->FilterCount > 0 && filterCombo) {
    char name[32] = "";
    uint32_t colour = 0;
    int32_t offset = 0;
    const int32_t i = int32_t(filterCombo->GetSelIndex()) - 1;
    if (i >= 0 && d->EnumerateFilters(uint32_t(i), sizeof name - 1, name, &colour, &offset))
      snprintf(image->Filter, sizeof image->Filter, "%s", name);
  }
  image->FillFITSDefaultHead();
  CameraPixelSize(d, image);
  snprintf(image->OperationNote, sizeof image->OperationNote, "raw image");
  MarkCameraFrame(image);
  char path[260] = "";
  BOOLEAN save = (frameBits & fbSave) != 0;
  if (save && !CreateFilePath(sizeof path - 1, path)) save = FALSE;
  const uint32_t o = FrameOptions();
  if (interGuiding && expType == etLight && interImage.referenceTaken && !interImage.pending) {
    qimgset::CBarMeter* bar = kind == ceSeries ? seriesBar : stateBar;
    if (bar) {
      bar->SetValues(100, 100);
      bar->SetText(7, "Guiding");
    }
  }
  if (interGuiding && expType == etLight)
    interImage.HandOff(image, uint32_t(Settings().GuidingFrame), [](void* w, const char* t) {
      static_cast<CImagerWindow*>(w)->InterImageLog(t);
    }, this);
  // A frame is in no file until it is saved: the exit and the closing of its
  // window ask about it.
  image->SetModified(true);
  const BOOLEAN wasSelected = IsSelected();
  HandleNewPixels(image, (o & foOpenWindow) != 0, (o & foReplace) != 0, (o & foAddToSet) != 0, setCombo, save,
                  sizeof path - 1, path, (o & foOverwrite) != 0, expType == etLight, 0);
  Reselect(this, wasSelected);
  app->FreePixels(&image, nullptr, TRUE);
  image = nullptr;
  Stop2();
}

void CImagerWindow::FocusFrame() {
  if (!focusImage) return;
  qcamdrv::CDriver* d = Camera();
  const appcore::TCameraWork& g = appcore::PTAVO->settings.ImagerCamera;
  uint8_t subFrames = 0;
  const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  // A camera that reads only the whole sensor: the focus area is the sub-frame.
  if (d && !(d->GetBooleanParameter(1, &subFrames) && subFrames) &&
      (g.FrameX > 0 || g.FrameY > 0 || g.FrameW < W || g.FrameD < H))
    focusImage->CropFrame(g.FrameX, g.FrameY, g.FrameW, g.FrameD);
  ApplyTransforms(focusImage, FALSE);
  focusImage->RemoveExtremes(nullptr, nullptr, 10.0, false);
  focusImage->CalculateBitsRange();
  focusImage->CalculateHistogram();
  focusImage->CalculateStretch(qimg::TAutoHistogram(appcore::PTAVO->settings.Histogram.AutoHistogramType));
  focusImage->CalculateLookupTable();
  if (focusView) {
    focusView->Pixels = focusImage;
    if (focusView->rect.width != focusImage->Width || focusView->rect.height != focusImage->Depth) {
      vcom::CRect r;
      r.Init(0, 0, focusImage->Width, focusImage->Depth);
      focusView->NewRect(r);
      if (focusScroller) {
        focusScroller->SetContentSize(focusImage->Width, focusImage->Depth);
        focusScroller->trackMode = TRUE;
      }
    }
    focusView->DeleteBitmap();
    focusView->CreateBitmap(0);
    focusView->InvalidateView();
  }
  const int32_t sx = focusScroller ? focusScroller->posX : 0, sy = focusScroller ? focusScroller->posY : 0;
  if (profileView) {
    // The scroller's offset counts screen rows from the top, which is what
    // Measure takes: the image's rows are bottom-up, the flip is its own.
    const int32_t rows = focusD < focusImage->Depth ? focusD : focusImage->Depth;
    profileView->Measure(focusImage, sx, sy, focusW, rows);
    const double metric = Settings().FocusByFWHM ? profileView->fwhm : double(profileView->maxValue);
    if (historyView) historyView->Append(metric);
    for (int i = 0; i < 4; ++i)
      if (focusTexts[i]) focusTexts[i]->SetText(31, profileView->labels[i]);
    HandleAutoFocus(metric);
  }
}

}  // namespace qcamtool
