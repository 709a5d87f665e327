// New images into windows, sets and files.
#include "camera/newpixels.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "shell/toolwin.h"
#include "tools/calibrate.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace qcamtool {

namespace {

constexpr uint32_t kPhotometryTool = 17;

// A light frame into the photometry window, calibrated when the calibration
// tool asks for it and has what it needs; an image the imager calibrated
// already goes as it is.
void HandToPhotometry(appcore::CTAVO* app, qimg::CPixels* image) {
  qtool::CToolWindow* window = app->tools[kPhotometryTool];
  if (!window || !app->settings.Photometry.AddCameraImages) return;
  uint32_t o = uint32_t(app->settings.Calibration.Options);
  if (!(o & qtool::caCamera)) {
    if (auto* c = dynamic_cast<qtool::CCalibrate*>(app->tools[qtool::CalibrationTool])) c->ReadControls();
    o = uint32_t(app->settings.Calibration.Options);
    const bool dark = o & qtool::caDark, flat = o & qtool::caFlat;
    if ((!dark || app->darkFrame) && (!flat || (o & qtool::caMedian) || app->flatFrame) && (dark || flat)) {
      qimg::CPixels* copy = nullptr;
      app->Calibrate(image, &copy);
      if (copy) window->Send(vcore::evRequest, qtool::rqCameraPixels, copy);
      return;
    }
  }
  ++image->RefCount;
  window->Send(vcore::evRequest, qtool::rqCameraPixels, image);
}

// The window takes the new image in place of the one it showed (detached by
// the caller): its place, tab and scroll offsets stay, its view starts in the
// mode of a new window.
void ReplaceWindowPixels(qimg::CImageWindow* w, qimg::CPixels* image) {
  qimg::CImageView* v = w->View;
  w->SetHoverPixels(nullptr);
  const int32_t x = w->scroller ? w->scroller->posX : 0, y = w->scroller ? w->scroller->posY : 0;
  v->CancelSelection();
  v->DeleteBitmap();
  v->Pixels = image;
  v->Mode = qimg::vmPixelInfo | qimg::vmSelect;
  if (image->Zoom > image->MaxZoom) image->Zoom = image->MaxZoom;
  v->CreateBitmap(0);
  const int32_t W = v->DIB ? v->DIB->biWidth : 0, H = v->DIB ? v->DIB->biHeight : 0;
  image->Window = w;
  if (auto* bar = dynamic_cast<qimg::CStatusBar*>(w->statusBar)) {
    bar->Pixels = image;
    bar->InvalidateView();
  }
  vcom::CRect r;
  r.Init(0, 0, W, H);
  v->NewRect(r);
  w->InitScroller(W, H, 1, 1);
  // Back where the user was looking; the scroller keeps it inside the image.
  if (w->scroller) w->scroller->ScrollTo(x, y);
  char title[128];
  w->CreateTitle(127, title);
  w->SetWinTitle(127, title);
  v->InvalidateView();
  appcore::PTAVO->BroadcastNotification(image, qimg::ntImageWindowCreated);
}

}  // namespace

BOOLEAN HandleNewPixels(qimg::CPixels* image, BOOLEAN display, BOOLEAN replaceSelected, BOOLEAN addToSet,
                        vcont::CComboBox* setList, BOOLEAN save, uint32_t pathHigh, const char* path,
                        BOOLEAN overwrite, BOOLEAN photometry, uint32_t viewFlags) {
  (void)viewFlags;
  appcore::CTAVO* app = appcore::PTAVO;
  if (!image || !app) return FALSE;
  if (display) {
    // The selected window is re-used when its image is free to go: the new
    // image takes its place, its size and, with "Auto Histogram type" 6 and
    // the same kind of pixels, its display stretch.
    auto* old = replaceSelected ? static_cast<qimg::CImageWindow*>(app->activeImageWindow) : nullptr;
    qimg::CPixels* was = old && old->View ? old->View->Pixels : nullptr;
    if (was && (was->Held || app->PixelsInUse(was) || was == image)) old = nullptr, was = nullptr;
    bool stretched = false;
    if (was && app->settings.Histogram.AutoHistogramType == 6 && was->BytesPerPixel == image->BytesPerPixel &&
        was->IsColor() == image->IsColor()) {
      image->CalculateHistogram();
      for (qimg::TColorIndex i : {qimg::ciRed, qimg::ciGreen, qimg::ciBlue}) {
        qimg::CPixels* to = image->IsColor() ? image->Plane(i) : image;
        const qimg::CPixels* from = was->IsColor() ? was->Plane(i) : was;
        to->Low = from->Low, to->High = from->High, to->Curve = from->Curve, to->Bits = from->Bits;
        to->CalculateLookupTable();
        if (!image->IsColor()) break;
      }
      stretched = true;
    }
    if (!stretched) image->CalculateNewProperties();
    ++image->RefCount;  // the window's
    if (old) {
      // The old image leaves the window: its notice, then the window's reference.
      old->View->Pixels = nullptr;
      was->Window = nullptr;
      app->BroadcastNotification(was, qimg::ntImageWindowClosed);
      app->FreePixels(&was, nullptr, TRUE);
      ReplaceWindowPixels(old, image);
      app->SetActiveImageWindow(old);  // the tools follow the new image
      if (const uint32_t tab = app->settings.Main.ShowTabs ? app->FindImageTab(old) : 0) {
        char name[81];
        image->GetTabName(sizeof name, name);
        app->tabs->SetPageText(tab, uint32_t(strnlen(name, 80)), name);
        app->tabs->SetSelected(tab);
        old->SetZoomRect(0);
        old->Show();
        app->tabs->InvalidateView();
      } else if (old->IsMinimized()) {
        old->Restore();
      }
      app->ActivateImageWindow(old);
    } else {
      app->OpenImageWindow(image);
    }
  } else {
    image->CalculateNewProperties();
  }
  if (addToSet && setList) {
    void* set = nullptr;
    qtool::GetAdrFromCombo(setList, &set);
    if (set) {
      ++image->RefCount;  // the set's
      static_cast<qimgset::CImageSet*>(set)->AddPixels(image);
    }
  }
  BOOLEAN result = TRUE;
  if (save && path && *path) {
    struct stat st;
    if (!overwrite && lstat(path, &st) == 0) {
      if (vdlg::DoMessageBox(app, 2, vdlg::mbYesNo, 1, 0, "File exists", "File of this name exists:", path,
                             "Overwrite this file?", vstock::piQMarkBlue32) != vdlg::anYes)
        return FALSE;
    }
    result = image->SaveFITS(pathHigh, path);
  }
  if (photometry) HandToPhotometry(app, image);
  return result;
}

}  // namespace qcamtool
