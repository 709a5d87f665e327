// The image commands of the main window: new image, raw import, fill, copy,
// paste and the picture exports of the active image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "appcore/imagedlg.h"
#include "appcore/message.h"
#include "appcore/qmsg.h"
#include "appcore/tavo.h"
#include "qimg/imageview.h"
#include "qimg/pixels.h"
#include "runlib/FIOR.h"
#include "views/vclip.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"

namespace appcore {

namespace {

// The active view when it shows an image (and, with selection, has one).
qimg::CImageView* ActiveView(CTAVO* app, bool selection) {
  auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
  if (!v || !v->Pixels || (selection && !v->Selected)) return nullptr;
  return v;
}

}  // namespace

void FillCommand(CTAVO* app) {
  qimg::CImageView* v = ActiveView(app, true);
  if (!v) return;
  qimg::CPixels* image = v->Pixels;
  CFillAreaDialog* mono = nullptr;
  CFillColorAreaDialog* colour = nullptr;
  CImageDialog* d;
  if (image->IsColor()) {
    d = colour = new CFillColorAreaDialog;
    colour->Init(image->BytesPerPixel);
  } else {
    d = mono = new CFillAreaDialog;
    mono->Init(image->BytesPerPixel);
  }
  if (d->RunModal(2) == view::cmOK) {
    vcom::CRect r;
    v->GetSelectImageRect(&r);
    if (colour)
      image->FillFrameRGB(r.left, r.top, r.width, r.height, uint32_t(colour->redBox->GetValue()),
                          uint32_t(colour->greenBox->GetValue()), uint32_t(colour->blueBox->GetValue()));
    else
      image->FillFrame(r.left, r.top, r.width, r.height, uint32_t(mono->valueBox->GetValue()));
    v->DeleteBitmap();
    v->InvalidateView();
    app->BroadcastNotification(v, ntActiveViewChanged);
  }
  d->Done();
}

namespace {

void OnFill(CTAVO* app, vcore::TEvent*) { FillCommand(app); }

void OnCopy(CTAVO* app, vcore::TEvent*) {
  qimg::CImageView* v = ActiveView(app, true);
  if (!v) return;
  vcom::CRect r;
  v->GetSelectImageRect(&r);
  v->Pixels->CopyFITS(r.left, r.top, r.width, r.height);
  app->UpdateSelectControls();
}

void OnPaste(CTAVO* app, vcore::TEvent*) {
  auto* w = static_cast<qimg::CImageWindow*>(app->activeImageWindow);
  if (!w || !ActiveView(app, false) || !vclip::IsFormatAvailable(CF_TAVO_FITS)) return;
  // A floating image of the window, outside the registry, until it is placed.
  auto* image = new qimg::CPixels;
  if (image->PasteFITS()) {
    w->SetHoverPixels(image);
    return;
  }
  // A block that holds no image is said so, not silently dropped.
  delete image;
  static const char failed[] = "The image on the clipboard cannot be pasted.";
  app->Message(mtError, sizeof failed, failed, 0, nullptr, 0, nullptr);
}

void OnExport8(CTAVO* app, vcore::TEvent*) {
  if (qimg::CImageView* v = ActiveView(app, false)) v->Pixels->SaveAs8bit();
}

void OnExport16(CTAVO* app, vcore::TEvent*) {
  if (qimg::CImageView* v = ActiveView(app, false)) v->Pixels->SaveAs16bit();
}

const struct TInstall {
  TInstall() {
    SetCommandHandler(cmFill, OnFill);
    SetCommandHandler(cmCopy, OnCopy);
    SetCommandHandler(cmPaste, OnPaste);
    SetCommandHandler(cmExport8, OnExport8);
    SetCommandHandler(cmExport16, OnExport16);
  }
} gInstall;

}  // namespace

}  // namespace appcore
