// The image commands of the main window: new image, raw import, fill, copy,
// paste and the picture exports of the active image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "shell/imagedlg.h"
#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "shell/findwin.h"
#include "runlib/FIOR.h"
#include "views/vclip.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"

namespace appcore {

void NewImageCommand(CTAVO* app) {
  int32_t w, h, type;
  bool colour;
  // The result is not needed: without a usable image on the clipboard the values are the defaults,
  // 192 x 160 with 16 bits and no colour.
  GetClipboardWD(&w, &h, &type, &colour);
  auto* d = new CNewImageDialog;
  d->Init(w, h, type, colour);
  if (d->RunModal(2) == view::cmOK) {
    // The two depth buttons leave one choice, so anything but 16-bit means 4 bytes per pixel.
    const uint32_t bytes = d->bits16->GetCheck() ? 2 : 4;
    const int32_t width = int32_t(d->widthBox->GetValue()), height = int32_t(d->heightBox->GetValue());
    qimg::CPixels* image = d->colour->GetCheck() ? app->CreateColorPixels(width, height, bytes)
                                                 : app->CreatePixels(width, height, bytes);
    // Header and properties are completed before the window opens and shows the image.
    image->FillFITSBasicHead();
    image->CalculateNewProperties();
    // The image exists in memory only, so it counts as changed from the start.
    image->SetModified(true);
    app->OpenImageWindow(image);
  }
  // Runs after either answer. Done deletes the boxes, so their values have to be read before it.
  d->Done();
}

void ImportRawCommand(CTAVO* app) {
  char path[260];
  // The folder of the last successful import is where the file dialog starts.
  std::snprintf(path, sizeof path, "%s", app->settings.Main.LastImportPath);
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "RAW bitmap files (*.raw)", "*.raw");
  vdlg::AddFileMask(&masks, "All files (*.*)", "*.*");
  const uint32_t answer = vdlg::GetInFileName(app, vmsg_::_FileOpen, sizeof path - 1, path, &masks, nullptr);
  // Released before the answer is looked at, so cancelling does not leave the masks behind.
  masks.DisposeList();
  if (answer != vdlg::anOK) return;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    ShowMessage(mtError, qmsg::High(qmsg::CannotOpenFile), qmsg::CannotOpenFile, uint32_t(strlen(path)), path);
    return;
  }
  // No image of the dialog's sizes is larger than 4 GiB: such a file never matches.
  const uint32_t size = uint64_t(st.st_size) > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(st.st_size);
  auto* d = new CImportRawImageDialog;
  d->Init(size);
  // Index 0 means that no pixel type is chosen. The types count from 1, which is why the table is
  // read at t - 1.
  if (d->RunModal(2) == view::cmOK && d->pixelType->GetSelIndex() >= 1) {
    const uint32_t t = d->pixelType->GetSelIndex();
    qimg::CPixels* image = app->CreatePixels(int32_t(d->widthBox->GetValue()), int32_t(d->heightBox->GetValue()),
                                             RawPixelTypes[t - 1].imageBytes);
    // On success the image goes to its window; on failure it is still owned here and is freed
    // below.
    if (ReadRawImage(fd, t, d->bigEndian->GetCheck(), image)) {
      image->FillFITSBasicHead();
      image->CalculateNewProperties();
      app->OpenImageWindow(image);
      char dir[260], name[260];
      // The folder is remembered only after a successful import; the split-off name is not used.
      FIOR::SplitPathA(sizeof path - 1, path, sizeof dir - 1, dir, sizeof name - 1, name);
      std::snprintf(app->settings.Main.LastImportPath, sizeof app->settings.Main.LastImportPath, "%s", dir);
    } else {
      app->FreePixels(&image, nullptr, TRUE);
      ShowMessage(mtError, qmsg::High(qmsg::ErrorReadingFile), qmsg::ErrorReadingFile, uint32_t(strlen(path)), path);
    }
  }
  d->Done();
  close(fd);
}

namespace {

// The active view when it shows an image (and, with selection, has one).
qimg::CImageView* ActiveView(CTAVO* app, bool selection) {
  // The cast relies on activeImageView being an image view whenever it is set.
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
  // Points to whichever dialog was made. Exactly one of mono and colour is set, and that later
  // decides which boxes are read.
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
    // The bitmap was made from the old pixels, so it goes before the view is repainted; the
    // notification then tells the other parts of the program.
    v->DeleteBitmap();
    v->InvalidateView();
    app->BroadcastNotification(v, ntActiveViewChanged);
  }
  d->Done();
}

namespace {

void OnNewImage(CTAVO* app, vcore::TEvent*) { NewImageCommand(app); }
void OnImportRaw(CTAVO* app, vcore::TEvent*) { ImportRawCommand(app); }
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
  // Needs a window whose view already shows an image, as the pasted one floats over it.
  if (!w || !ActiveView(app, false) || !vclip::IsFormatAvailable(CF_TAVO_FITS)) return;
  // A floating image of the window, outside the registry, until it is placed.
  auto* image = new qimg::CPixels;
  // After success the window holds the image, so it is deleted here only when pasting failed.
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

// The constructor of the static object enters the handlers while the library is being initialised.
// No CTAVO is needed at that point: the handlers get it with each call.
const struct TInstall {
  TInstall() {
    SetCommandHandler(cmNewImage, OnNewImage);
    SetCommandHandler(cmImportRaw, OnImportRaw);
    SetCommandHandler(cmFill, OnFill);
    SetCommandHandler(cmCopy, OnCopy);
    SetCommandHandler(cmPaste, OnPaste);
    SetCommandHandler(cmExport8, OnExport8);
    SetCommandHandler(cmExport16, OnExport16);
    qtool::InstallFindWindow();
  }
} gInstall;

}  // namespace

}  // namespace appcore
