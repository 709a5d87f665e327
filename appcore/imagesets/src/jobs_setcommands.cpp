// The set window's jobs: save as, transform and sensor parameters on the
// images of its set.
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "imagesets/jobs.h"
#include "imagesets/sensor.h"

namespace qimgset {

namespace {

void TakeImages(CImageSet* set, CImageArray* images) {
  for (auto* e = static_cast<CPixelsListElem*>(set->Elements.first); e; e = static_cast<CPixelsListElem*>(e->next))
    if (e->Pixels) images->Add(e->Pixels);
}

// The set's active image, else its first.
qimg::CPixels* ActiveImage(CImageSet* set) {
  auto* e = static_cast<CPixelsListElem*>(set->Elements.active ? set->Elements.active : set->Elements.first);
  return e ? e->Pixels : nullptr;
}

// The selection on the active image when it is shown and its view has one.
BOOLEAN ActiveSelection(CImageSet* set, vcom::CRect* r) {
  qimg::CPixels* p = ActiveImage(set);
  if (!p || !p->Window) return FALSE;
  auto* w = static_cast<qimg::CImageWindow*>(p->Window);
  // Without a selection the anchor and corner still span one pixel.
  if (!w->View || !w->View->Selected) return FALSE;
  w->View->GetSelectImageRect(r);
  return r->width > 0 && r->height > 0;
}

void SaveSetAs(CSetWindow* window, uint32_t) {
  auto* job = new CBackgroundSaveAs;
  TakeImages(window->Set, &job->images);
  job->Init();
  job->SetOwnerWindow(window);
  job->RunModal(2);
  job->Done();
}

void TransformSet(CSetWindow* window, uint32_t) {
  auto* job = new CBackgroundTransform;
  TakeImages(window->Set, &job->images);
  vcom::CRect sel;
  job->Init(ActiveSelection(window->Set, &sel) ? &sel : nullptr);
  job->SetOwnerWindow(window);
  job->RunModal(2);
  job->Done();
}

void SensorParameters(CSetWindow* window, uint32_t) {
  auto* d = new CSensorParametersDialog;
  d->setWindow = window;
  TakeImages(window->Set, &d->images);
  vcom::CRect sel;
  d->InitImages(ActiveSelection(window->Set, &sel) ? &sel : nullptr, ActiveImage(window->Set));
  d->SetOwnerWindow(window);
  d->RunModal(2);
  d->Done();
}

// A shown image that the transform job changed: its window follows on the GUI
// thread (the worker waits for it).
void RefreshImageWindow(qimg::CPixels* image, BOOLEAN sizeChanged) {
  auto* w = static_cast<qimg::CImageWindow*>(image->Window);
  if (!w || !w->View) return;
  qimg::CImageView* v = w->View;
  v->CancelSelection();
  v->DeleteBitmap();
  view::CScroller* s = v->Scroller;
  if (sizeChanged) {
    v->CreateBitmap(1);
    int32_t iw = 0, id = 0, zw = 0, zd = 0;
    image->GetWD(FALSE, image->Zoom, &iw, &id, &zw, &zd);
    vcom::CRect r = v->rect;
    r.width = zw;
    r.height = zd;
    v->NewRect(r);
    if (s) {
      const int32_t x = s->posX, y = s->posY;
      s->SetContentSize(zw, zd);
      s->ScrollTo(x, y);
    }
    image->NotifyWindow(qimg::inZoom);
    image->NotifyWindow(qimg::inSize);
  }
  if (s) s->InvalidateView();
  else v->InvalidateView();
}

struct TInstall {
  TInstall() {
    CBackgroundTransform::refreshWindow = RefreshImageWindow;
    SetSetCommand(cmSaveAllAs, SaveSetAs);
    SetSetCommand(cmTransformSet, TransformSet);
    SetSetCommand(cmSensorParameters, SensorParameters);
  }
} gInstall;

}  // namespace

}  // namespace qimgset
