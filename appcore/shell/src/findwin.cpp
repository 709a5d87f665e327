// The find window: pick an open image or an image set by name.
#include "shell/findwin.h"

#include <cstring>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "views/vlayout.h"

namespace qtool {

namespace {

constexpr uint32_t kFindStyle = 2915;
constexpr uint32_t kNameWidth = 32;

using vlayout::Rect;

// The factory's number is not needed, as there is one kind of find window; Init runs here, so the
// caller gets a finished window.
CToolWindow* MakeFindWindow(uint32_t) {
  auto* w = new CFindWindow;
  w->Init();
  return w;
}

}  // namespace

void InstallFindWindow() { appcore::SetToolFactory(FindTool, MakeFindWindow); }

// Builds the window in a fixed order. Each combo box is made before its label, because the label's
// Init takes it as partner. All four views are registered before the DPI adjustment, and the lists
// are filled last.
void CFindWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  // Without the application object the place is all zeros, and ToolRect gets only the default
  // client size to go by.
  const appcore::TWindowKeys keys = app ? app->settings.Find.Window : appcore::TWindowKeys{};
  // Two rows of 20 pixels from y 8 and 32 need a client 60 high.
  vcom::CRect r = ToolRect(keys, FALSE, 280, 60);
  InitClient(r, kFindStyle, qmsg::FindWindowTitle);
  images = new vcont::CComboBox;
  images->Init(Rect(64, 8, 206, 20), 127, 0);
  imagesLabel_ = new vcont::CSelectableText;
  imagesLabel_->Init(Rect(8, 10, 54, 18), qmsg::High(qmsg::FindImages), qmsg::FindImages, -1, images);
  sets = new vcont::CComboBox;
  sets->Init(Rect(64, 32, 206, 20), 127, 0);
  setsLabel_ = new vcont::CSelectableText;
  setsLabel_->Init(Rect(8, 34, 54, 18), qmsg::High(qmsg::FindSets), qmsg::FindSets, -1, sets);
  for (view::CView* v : {static_cast<view::CView*>(imagesLabel_), static_cast<view::CView*>(images),
                         static_cast<view::CView*>(setsLabel_), static_cast<view::CView*>(sets)})
    Register(v);
  images->SetReceiver(this);
  sets->SetReceiver(this);
  AdjustSizeToSystemDPI();
  FillImages();
  FillSets();
}

void CFindWindow::FillImages() {
  if (appcore::PTAVO && images) appcore::PTAVO->FillImages(images, kNameWidth);
}

void CFindWindow::FillSets() {
  if (appcore::PTAVO && sets) appcore::PTAVO->FillSets(sets);
}

// The place is saved first, while the window still stands, and the base class ends last, after the
// child views have been released.
void CFindWindow::Done() {
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.Find.Window, FALSE);
  ReportClosed(FindTool);
  view::Release(imagesLabel_);
  view::Release(images);
  view::Release(setsLabel_);
  view::Release(sets);
  vwin::CWindow::Done();
}

// Handles two kinds of event. A choice in one of the two combo boxes is consumed here and brings
// up the matching window; notifications about images and sets refill a list and still go on to the
// base class.
void CFindWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == vcont::ceValueChanged &&
      (e->data == images || e->data == sets)) {
    StopEvent(e);
    void* item = nullptr;
    if (e->data == images) {
      GetAdrFromCombo(images, &item);
      auto* image = static_cast<qimg::CPixels*>(item);
      // The item stays null when the combo box yields no address; the event has been stopped by
      // then all the same.
      if (!image) return;
      if (image->Window) {
        static_cast<vwin::CWindow*>(image->Window)->Select();
      } else if (appcore::CTAVO* app = appcore::PTAVO) {
        // Counted before the call, so that the new window holds a reference of its own besides
        // those already held.
        ++image->RefCount;  // the window's own
        app->OpenImageWindow(image);
      }
    } else {
      GetAdrFromCombo(sets, &item);
      // Unlike an image, a set without a window is not opened; the choice then has no effect.
      if (auto* set = static_cast<qimgset::CImageSet*>(item))
        if (vwin::CWindow* w = vwin::TopWindowOf(set)) w->Select();
    }
    return;
  }
  if (!e->stopped && e->type == vcore::evNotification) {
    switch (e->code) {
      // The list is refilled as a whole, so a freed image does not linger as a stale address in
      // the combo box.
      case appcore::ntImageRegistered: case appcore::ntImageFreed: case appcore::ntImageSaved: FillImages(); break;
      case appcore::ntSetRegistered: case appcore::ntSetForgotten: case qimgset::ntSetRenamed: FillSets(); break;
      default: break;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

}  // namespace qtool
