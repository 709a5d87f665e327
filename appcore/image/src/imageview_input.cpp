// The image view's mouse, wheel and notification handling: selection, panning,
// zoom around the pointer, floating views, star marks and roles, pixel reports.
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "image/imageview.h"
#include "image/starmeasure.h"
#include "tools/infowin.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "win/sync.h"

namespace qimg {

namespace {

// Null until the application object exists, so callers need a fallback value of their own.
const appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }
// A radius in image pixels; code that draws or searches in view coordinates has to pass it through
// ZoomToView first.
int32_t Aperture() { return Settings() ? Settings()->Main.Aperture : 8; }

// The comparison slot of a mode: the lowest of bits 20 to 28, else 9.
int32_t ComparisonSlot(uint32_t mode) {
  // With bits 21 and 24 both set the answer is 1. The result 9 also covers a mode with none of
  // these bits, so SelectStar tests its mask before it calls this.
  for (int32_t i = 0; i < 9; ++i)
    if (mode & (vmComparison0 << i)) return i;
  return 9;
}

// The main window's commands that work on the active image view.
void ZoomMoved(appcore::CTAVO* app, vcore::TEvent*) {
  auto* v = static_cast<CImageView*>(app->activeImageView);
  if (!v || !v->Pixels || !app->zoomView) return;
  // The zoom box drives the view here; WheelZoom goes the other way and sets the box from the
  // image's zoom.
  v->Zoom(app->zoomView->zoom);
  if (auto* w = static_cast<CImageWindow*>(v->Pixels->Window)) w->Send(vcore::evNotification, inZoom, v->Pixels);
}

void SelectAllCommand(appcore::CTAVO* app, vcore::TEvent*) {
  auto* v = static_cast<CImageView*>(app->activeImageView);
  if (!v || !v->Pixels) return;
  v->SelectAll();
  app->UpdateSelectControls();
}

// Save and Save As work on the active view's image.
void ImageCommand(appcore::CTAVO* app, vcore::TEvent* e) {
  auto* v = static_cast<CImageView*>(app->activeImageView);
  if (!v || !v->Pixels) return;
  switch (e->code) {
    case appcore::cmSave: v->Pixels->Save(); break;
    case appcore::cmSaveAs: v->Pixels->SaveAs(); break;
    default: break;
  }
}

// The constructor of this static object registers the handlers during static initialization, so
// SetCommandHandler must already work before main starts.
const struct TCommandHooks {
  TCommandHooks() {
    for (uint32_t c : {appcore::cmSave, appcore::cmSaveAs}) appcore::SetCommandHandler(c, ImageCommand);
    appcore::SetCommandHandler(appcore::cmZoomMoved, ZoomMoved);
    appcore::SetCommandHandler(appcore::cmSelectAll, SelectAllCommand);
  }
} commandHooks;

// Null means no estimate is available, and ReportPixel then shows the plain pixel value.
TStarProbability starProbability = nullptr;

}  // namespace

// The anchor and corner may lie in any order and both belong to the selection, hence the + 1. The
// vertical axis is flipped: with a Depth of 100 and y running from 10 to 19, d is 10 and the top
// becomes 100 - 10 - 10 = 80.
void CImageView::GetSelectImageRect(vcom::CRect* r) const {
  const int32_t x0 = SelectAnchor.x < SelectCorner.x ? SelectAnchor.x : SelectCorner.x;
  const int32_t y0 = SelectAnchor.y < SelectCorner.y ? SelectAnchor.y : SelectCorner.y;
  const int32_t w = (SelectAnchor.x < SelectCorner.x ? SelectCorner.x - SelectAnchor.x : SelectAnchor.x - SelectCorner.x) + 1;
  const int32_t d = (SelectAnchor.y < SelectCorner.y ? SelectCorner.y - SelectAnchor.y : SelectAnchor.y - SelectCorner.y) + 1;
  r->Init(x0, (Pixels ? Pixels->Depth : 0) - y0 - d, w, d);
}

void CImageView::GetSelectViewRect(vcom::CRect* r) const {
  GetSelectImageRect(r);
  ImageRectToViewRect(r);
}

void CImageView::SelectAll() {
  if (!Pixels) return;
  SelectAnchor = {0, 0};
  // The corner is inclusive, so Width - 1 and Depth - 1 give back the full Width by Depth, with
  // the top at 0.
  SelectCorner = {Pixels->Width - 1, Pixels->Depth - 1};
  Selected = 1;
  InvalidateView();
  if (qtool::CInfoWindow* info = qtool::OpenInfoWindow()) info->Update();
}

// Which 8 x 8 corner handle of the selection holds the point: 0 top-left,
// 1 top-right, 2 bottom-left, 3 bottom-right, -1 none.
int32_t CImageView::HandleAt(int32_t x, int32_t y) const {
  if (!Selected) return -1;
  vcom::CRect s;
  GetSelectViewRect(&s);
  // The handles lie inside the rectangle. On a selection narrower than 16 they overlap and the
  // lower index wins: with left 50 and width 10 they start at 50 and 52, so x = 53 on the top edge
  // gives 0.
  const vcom::TPoint corners[4] = {{s.left, s.top},
                                   {s.left + s.width - 8, s.top},
                                   {s.left, s.top + s.height - 8},
                                   {s.left + s.width - 8, s.top + s.height - 8}};
  for (int32_t i = 0; i < 4; ++i)
    if (x >= corners[i].x && x < corners[i].x + 8 && y >= corners[i].y && y < corners[i].y + 8) return i;
  return -1;
}

// Takes a star out of the role it holds and tells the listeners. The flags say which single roles
// to look at; the first match ends the search, and the comparison slots are scanned only when none
// matched. Pixels and star must not be null, as a null star would match empty slots. Nothing is
// redrawn here; SelectStar does that.
void CImageView::ReleaseRole(qcat::CStarTreeElem* star, BOOLEAN fromSelected, BOOLEAN fromVariable,
                             BOOLEAN fromCheck, int32_t keepSlot) {
  CPhotometryData* ph = Pixels->Photometry;
  if (fromSelected && Pixels->SelectedStar == star) {
    Pixels->SelectedStar = nullptr;
    BroadcastEvent(snStarCleared, star);
    return;
  }
  if (!ph) return;
  if (fromVariable && ph->Variable == star) {
    ph->Variable = nullptr;
    BroadcastEvent(snVariableCleared, star);
    return;
  }
  if (fromCheck && ph->Check == star) {
    ph->Check = nullptr;
    BroadcastEvent(snCheckCleared, star);
    return;
  }
  for (int32_t j = 0; j < 10; ++j)
    if (j != keepSlot && ph->Comparison[j] == star) {
      ph->Comparison[j] = nullptr;
      // The test keeps the count from dropping below zero.
      if (ph->ComparisonCount) --ph->ComparisonCount;
      BroadcastEvent(snComparisonCleared + uint32_t(j), star);
    }
}

// Gives the star the role named by Mode, tested in the order selected, variable, comparison,
// check. A null star empties the role; the star already in it is removed if toggle is set and
// otherwise left; another star replaces the holder. With reassign zero, a star that the photometry
// data already counts as selected is left alone.
void CImageView::SelectStar(qcat::CStarTreeElem* star, uint8_t reassign, uint8_t toggle) {
  if (!Pixels) return;
  CPhotometryData* ph = Pixels->Photometry;
  if (!reassign && ph && star && ph->IsSelectedStar(star)) return;
  if (Mode & vmSelectStar) {
    qcat::CStarTreeElem* old = Pixels->SelectedStar;
    if (!star || star == old) {
      if (old && (!star || toggle)) {
        InvalidateStar(old);
        Pixels->SelectedStar = nullptr;
        BroadcastEvent(snStarCleared, star);
      }
      return;
    }
    // The selected star is kept in the image itself, so this role works without photometry data;
    // the other roles need it.
    if (ph) ReleaseRole(star, FALSE, TRUE, TRUE, -1);
    InvalidateStar(old);
    Pixels->SelectedStar = star;
    InvalidateStar(star);
    BroadcastEvent(snStarSelected, star);
    return;
  }
  if (!ph) return;
  // Shared by the variable and check roles, which differ only in slot and notices. Comparison
  // stars have their own branch below because they also keep ComparisonCount.
  auto role = [&](qcat::CStarTreeElem** slot, uint32_t set, uint32_t cleared, BOOLEAN variable) {
    if (!star || star == *slot) {
      if (*slot && (!star || toggle)) {
        InvalidateStar(*slot);
        *slot = nullptr;
        BroadcastEvent(cleared, star);
      }
      return;
    }
    // A star holds one role: it leaves the one it had.
    if (ph->Variable == star && !variable) {
      ReleaseRole(star, FALSE, TRUE, FALSE, -1);
    } else if (Pixels->SelectedStar == star) {
      ReleaseRole(star, TRUE, FALSE, FALSE, -1);
    } else if (ph->Check == star && variable) {
      ReleaseRole(star, FALSE, FALSE, TRUE, -1);
    } else {
      // With the three flags off, only the comparison slots are searched.
      ReleaseRole(star, FALSE, FALSE, FALSE, -1);
    }
    // The old holder must be invalidated before the slot is overwritten, since its pointer is lost
    // afterwards. It may be null here.
    InvalidateStar(*slot);
    *slot = star;
    InvalidateStar(star);
    BroadcastEvent(set, star);
  };
  if (Mode & vmVariable) {
    role(&ph->Variable, snVariableSet, snVariableCleared, TRUE);
    return;
  }
  // The mask covers bits 20 to 29, one for each of the ten slots; bit 29 alone makes
  // ComparisonSlot return 9.
  if (Mode & 0x3FF00000u) {
    const int32_t k = ComparisonSlot(Mode);
    qcat::CStarTreeElem*& slot = ph->Comparison[k];
    if (!star || star == slot) {
      if (slot && (!star || toggle)) {
        InvalidateStar(slot);
        slot = nullptr;
        if (ph->ComparisonCount) --ph->ComparisonCount;
        BroadcastEvent(snComparisonCleared + uint32_t(k), star);
      }
      return;
    }
    if (ph->Variable == star) {
      ReleaseRole(star, FALSE, TRUE, FALSE, k);
    } else if (Pixels->SelectedStar == star) {
      ReleaseRole(star, TRUE, FALSE, FALSE, k);
    } else if (ph->Check == star) {
      ReleaseRole(star, FALSE, FALSE, TRUE, k);
    } else {
      ReleaseRole(star, FALSE, FALSE, FALSE, k);
    }
    // The count grows only when an empty slot is filled. Moving a star from slot 2 to an empty
    // slot 5 with three in use drops the count to 2 in ReleaseRole and brings it back to 3 here.
    if (slot) {
      InvalidateStar(slot);
    } else {
      ++ph->ComparisonCount;
    }
    slot = star;
    InvalidateStar(star);
    BroadcastEvent(snComparisonSet + uint32_t(k), star);
    return;
  }
  if (Mode & vmCheck) role(&ph->Check, snCheckSet, snCheckCleared, FALSE);
}

// A click on the main view beside a floating hover image puts it in place.
BOOLEAN CImageView::MergeHoverAt(int32_t x, int32_t y) {
  CImageWindow* w = nullptr;
  // Climbs the owners to the nearest image window; the click counts only if this is that window's
  // main view and the hover view has the same parent.
  for (view::CView* v = owner; v && !w; v = v->owner) w = dynamic_cast<CImageWindow*>(v);
  if (!w || !w->HoverView || w->View != this || w->HoverView->owner != owner) return FALSE;
  // The hover view shares the main view's parent: both rectangles are in its coordinates.
  const int32_t px = x + rect.left, py = y + rect.top;
  const vcom::CRect& h = w->HoverView->rect;
  // A click on the hover image itself is not a request to merge, so it goes on to the normal
  // handling.
  if (px >= h.left && py >= h.top && px < h.left + h.width && py < h.top + h.height) return FALSE;
  if (x < 0 || y < 0 || x >= rect.width || y >= rect.height) return FALSE;
  w->MergeHoverPixels();
  return TRUE;
}

// Drag mode takes the click for itself. The other modes are independent bits, so one click can
// start a selection, set a mark and pick a star.
void CImageView::LeftDown(vcore::TEvent* e) {
  const int32_t x = int32_t(e->code), y = e->y;
  if (Mode & vmDrag) {
    // The grab point is relative to this view, which moves along, so it stays fixed through the
    // loop. Grabbed at x = 30 with the pointer now at 37, the view shifts by 7 and the pointer is
    // at 30 again.
    const vcom::TPoint grab{x, y};
    state |= view::vsDragging;
    Pixels->Busy = true;
    BeginCaptureMouse();
    vcore::TEvent w;
    // A nested event loop: it runs until the left button goes up or WaitForEvent gives no more
    // events, and both ways lead through the cleanup below.
    while (WaitForEvent(&w)) {
      if (w.type == vcore::evButtonUp && w.button == vcore::mbLeft) break;
      if (w.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) {
        ConvertToRel(&w);
        vcom::CRect r = rect;
        r.left += int32_t(w.code) - grab.x;
        r.top += w.y - grab.y;
        // The owner has to repaint the place the view is leaving, so this uses the rectangle from
        // before NewRect.
        if (owner) owner->InvalidateRect(rect);
        NewRect(r);
        InvalidateView();
      }
    }
    EndCaptureMouse();
    Pixels->Busy = false;
    state &= ~view::vsDragging;
    StopEvent(e);
    return;
  }
  if (Mode & vmSelect) {
    const int32_t h = HandleAt(x, y);
    if (Selected && h >= 0) {
      const int32_t x0 = SelectAnchor.x < SelectCorner.x ? SelectAnchor.x : SelectCorner.x;
      const int32_t x1 = SelectAnchor.x < SelectCorner.x ? SelectCorner.x : SelectAnchor.x;
      const int32_t y0 = SelectAnchor.y < SelectCorner.y ? SelectAnchor.y : SelectCorner.y;
      const int32_t y1 = SelectAnchor.y < SelectCorner.y ? SelectCorner.y : SelectAnchor.y;
      const bool left = h == 0 || h == 2, top = h < 2;
      // The grabbed corner becomes SelectCorner, the one MouseMove changes, and the opposite one
      // becomes the fixed anchor. For x from 10 to 40 and y from 20 to 50, handle 1 gives corner
      // (40, 20) and anchor (10, 50).
      SelectCorner = {left ? x0 : x1, top ? y0 : y1};
      SelectAnchor = {left ? x1 : x0, top ? y1 : y0};
    } else {
      if (Selected) CancelSelection();
      // A new selection starts as a single pixel; if the button goes up before it grows,
      // ReceiveEvent cancels it.
      SelectAnchor = SelectCorner = {Pixels->ZoomToImage(x), Pixels->ZoomToImage(y)};
      Selected = 1;
    }
  }
  // A negative CentroidX means there is no measured centre to mark.
  if (CentroidX >= 0) {
    if (Mode & vmMark1) {
      MarkStar(CentroidX, CentroidY, 1, "1", clMark);
    } else if (Mode & vmMark2) {
      MarkStar(CentroidX, CentroidY, 1, "2", clMark);
    }
  }
  if ((Mode & vmPickStar) && Pixels->Stars.count) {
    int32_t px = x, py = y;
    ViewToPixels(&px, &py);
    qcat::CStarTreeElem* star = nullptr;
    // Both flags are set, so a click may move a star from another role, and a second click on the
    // same star clears its role.
    if (Pixels->Stars.SearchXY(px, py, Aperture(), &star) && star) SelectStar(star, 1, 1);
  }
  // Catalog stars are searched in view coordinates, so x and y are used unconverted and the reach
  // of 9 image pixels is scaled by the zoom. The lock is held over both plates, including the
  // broadcasts.
  if ((Mode & vmSelectCatalog) && Pixels->CatalogData) {
    EnterCriticalSection(&Pixels->Lock);
    for (qcat::CCatalogPlate* plate : {Pixels->CatalogData->Primary, Pixels->CatalogData->Secondary}) {
      qcat::CStarTreeElem* star = nullptr;
      if (!plate || !plate->Stars.count || !plate->Stars.SearchXY(x, y, Pixels->ZoomToView(9), &star) || !star)
        continue;
      if (plate->SelectedStar != star) {
        InvalidateCatalogStar(plate->SelectedStar);
        plate->SelectedStar = star;
        BroadcastEvent(snCatalogSelected, star);
      } else {
        plate->SelectedStar = nullptr;
        BroadcastEvent(snCatalogDeselected, star);
      }
      InvalidateCatalogStar(star);
    }
    LeaveCriticalSection(&Pixels->Lock);
  }
}

void CImageView::Pan(vcore::TEvent* e) {
  vgr::SetStockMouse(appcore::wcursorHand);
  vcom::TPoint last{int32_t(e->code), e->y};
  // The loop below reads its events without ConvertToRel, so the starting point must be absolute
  // too.
  ConvertToAbs(&last);
  Pixels->Busy = true;
  BeginCaptureMouse();
  vcore::TEvent w;
  while (WaitForEvent(&w)) {
    if (w.type == vcore::evButtonUp && w.button == vcore::mbRight) break;
    if (w.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) {
      // The scroll goes against the pointer so that the image follows the hand: moving from 100 to
      // 95 scrolls by 5.
      Scroller->ScrollBy(last.x - int32_t(w.code), last.y - w.y);
      last = {int32_t(w.code), w.y};
    }
  }
  EndCaptureMouse();
  Pixels->Busy = false;
  StopEvent(e);
}

// Zooms one step and then scrolls so that the image pixel under the pointer stays there. The pixel
// is found before the zoom and converted back after it.
void CImageView::WheelZoom(vcore::TEvent* e) {
  const int32_t x = int32_t(e->code), y = e->y;
  int32_t px = x, py = y;
  ViewToPixels(&px, &py);
  // The content offset: where the view's origin lies in the visible area.
  const int32_t ox = -Scroller->posX, oy = -Scroller->posY;
  // The size of delta is ignored, so each event is one step. A step outside -7 to MaxZoom changes
  // nothing, but the event is still stopped.
  const int32_t step = Pixels->Zoom + (e->delta > 0 ? 1 : -1);
  if (step <= Pixels->MaxZoom && step >= -7) {
    appcore::CTAVO* app = appcore::PTAVO;
    // The zoom box is the active view's: another view of the image (a
    // dialog's) zooms without the notice that the box follows.
    const bool active = !app || app->activeImageView == this;
    view::CScroller* s = Scroller;
    // Zoom runs without a scroller for an inactive view, so the content size and repaint are done
    // by hand below. The pointer must be restored before ScrollTo uses it.
    if (!active) Scroller = nullptr;
    Zoom(step);
    Scroller = s;
    if (!active && DIB) {
      s->SetContentSize(DIB->biWidth, DIB->biHeight);
      s->InvalidateView();
    }
    PixelsToView(&px, &py);
    // ox + x is the pointer's place in the visible area. With posX 100 and x 150 that is 50; if
    // the pixel lies at 300 after the zoom, scrolling to 250 puts it back at 50.
    Scroller->ScrollTo(px - (ox + x), py - (oy + y));
    if (active && app && app->zoomView) app->zoomView->SetZoom(Pixels->Zoom);
  }
  StopEvent(e);
}

void CImageView::HoverCentroid(int32_t x, int32_t y) {
  const appcore::CWorkspace* s = Settings();
  int32_t px = x, py = y;
  ViewToPixels(&px, &py);
  Pixels->SwapIn();
  double cx, cy, flux;
  unsigned peak;
  unsigned char scratch[qimg::CentroidRegionBytes];
  const double k = s ? s->Main.DeviationCount : 3.0;
  const unsigned n = s ? unsigned(s->Main.NumberOfStarPixels) : 3u;
  // When no centre is found, the previous one and its circle stay.
  if (!Pixels->Centroid(px, py, Aperture(), k, n, &cx, &cy, &flux, &peak, sizeof scratch, scratch)) return;
  if (cx == CentroidX && cy == CentroidY) return;
  // h is half the size of an image pixel on screen, which puts the circle on the pixel's middle
  // rather than its corner.
  const int32_t R = Pixels->ZoomToView(Aperture()), h = Pixels->ZoomToView(1) / 2;
  if (CentroidX >= 0) {
    int32_t ox = qcat::Round(CentroidX), oy = qcat::Round(CentroidY);
    PixelsToView(&ox, &oy);
    vcom::CRect old;
    old.Init(ox + h - R, oy + h - R, 2 * R + 1, 2 * R + 1);
    // Repainting the box around the old circle erases it, so this must come before CentroidX and
    // CentroidY are replaced.
    if (vgr::CDeviceContext* d = InitDCRect(old)) {
      PaintView(d);
      DoneDC();
    }
  }
  CentroidX = cx;
  CentroidY = cy;
  int32_t nx = qcat::Round(cx), ny = qcat::Round(cy);
  PixelsToView(&nx, &ny);
  if (vgr::CDeviceContext* d = InitDC()) {
    d->SetGCInkColor(clStar);
    d->SetGCInkWidth(1);
    d->SetGCInkStyle(vgr::isSolid);
    d->Circle(nx + h, ny + h, R);
    DoneDC();
  }
}

// A point of this view in the coordinates of the children of the window that
// holds it (where the pop-up lives).
void CImageView::PointInWindow(vcom::TPoint* p) const {
  // The window's own offset is left out, as its children are placed relative to it.
  vwin::CWindow* w = GetWindow();
  for (const view::CView* v = this; v && v != w; v = v->owner) {
    p->x += v->rect.left;
    p->y += v->rect.top;
  }
}

// Returns the previous hook so that the caller can put it back or chain to it.
TStarProbability SetStarProbabilityHook(TStarProbability hook) {
  TStarProbability old = starProbability;
  starProbability = hook;
  return old;
}

void CImageView::ReportPixel(int32_t x, int32_t y, BOOLEAN selectionDrag) {
  const appcore::CWorkspace* s = Settings();
  qtool::CInfoWindow* info = qtool::OpenInfoWindow();
  const bool popUp = s && s->ImageInfo.ShowPixelPopUp;
  if (!popUp && !info) return;
  // Repeated moves at the same point are dropped here, before any lookup or pop-up work.
  if (LastMouse.x == x && LastMouse.y == y) return;
  LastMouse = {x, y};
  int32_t px = x, py = y;
  ViewToPixels(&px, &py);
  if (info) info->NotifyPixel(Pixels, px, py);
  if (!popUp || (Mode & vmHoverCentroid) || !IsVisible()) return;
  vwin::CWindow* w = GetWindow();
  if (!w) return;
  // One pop-up is created on first use and reused until ReceiveEvent gets rqPopUpGone and forgets
  // it.
  if (!PopUp) {
    PopUp = new CPixelPopUp;
    PopUp->Owner = this;
    PopUp->Init();
    w->view::CNodeView::Register(PopUp);
    PopUp->Show();
  }
  // The pixel's block in the coordinates of the pop-up's window.
  int32_t vx = px, vy = py;
  // Converting to pixels and back snaps the pointer to the pixel's own origin, so the hot area
  // covers the pixel and not just the spot pointed at.
  PixelsToView(&vx, &vy);
  vcom::TPoint corner{vx, vy};
  PointInWindow(&corner);
  // When zoomed out, a pixel can be smaller than one view unit; the side is kept at 1 or more so
  // the hot area is not empty.
  const int32_t side = Pixels->ZoomToView(1) > 1 ? Pixels->ZoomToView(1) : 1;
  vcom::CRect hot;
  hot.Init(corner.x, corner.y, side, side);
  if (selectionDrag) {
    vcom::CRect sr;
    GetSelectImageRect(&sr);
    // The last argument tells the pop-up how to read the three values: 0 a single value, 1 red,
    // green and blue, 2 the selection's width and height, 3 a percentage.
    PopUp->SetPixel(hot, px, py, uint32_t(sr.width), uint32_t(sr.height), 0, 2);
  } else if (Pixels->IsColor()) {
    PopUp->SetPixel(hot, px, py, Pixels->Red->GetPixel(px, py), Pixels->Green->GetPixel(px, py),
                    Pixels->Blue->GetPixel(px, py), 1);
  } else {
    uint32_t percent = 0;
    if (starProbability && starProbability(Pixels, px, py, &percent))
      PopUp->SetPixel(hot, px, py, percent, 0, 0, 3);
    else
      PopUp->SetPixel(hot, px, py, Pixels->GetPixel(px, py), 0, 0, 0);
  }
}

void CImageView::MouseMove(vcore::TEvent* e) {
  const int32_t x = int32_t(e->code), y = e->y;
  if (Mode & vmDrag) {
    // Only the cursor is set here; the movement itself is handled by the loop in LeftDown.
    vgr::SetStockMouse(22);
    StopEvent(e);
    return;
  }
  // Points outside the bitmap are ignored, so a selection dragged past the edge keeps its last
  // corner inside. The event is not stopped and goes on to the base class.
  if (!DIB || x < 0 || y < 0 || x >= DIB->biWidth || y >= DIB->biHeight) return;
  const bool leftDown = (e->button & vcore::mbLeft) != 0;
  uint32_t cursor = appcore::wcursorCross;
  if ((Mode & vmSelect) && Selected && !leftDown) {
    // Indexed by the result of HandleAt, so the order must match its corners.
    static const uint32_t handles[4] = {14, 16, 20, 18};
    const int32_t h = HandleAt(x, y);
    if (h >= 0) cursor = handles[h];
  }
  vgr::SetStockMouse(cursor);
  if ((Mode & vmHoverCentroid) && !Pixels->Stars.count) HoverCentroid(x, y);
  if ((Mode & vmHoverStar) && Pixels->Stars.count) {
    int32_t px = x, py = y;
    ViewToPixels(&px, &py);
    qcat::CStarTreeElem* star = nullptr;
    // The highlight changes only when another star is found; moving onto empty sky leaves the last
    // one lit.
    if (Pixels->Stars.SearchXY(px, py, Aperture(), &star) && star && star != Pixels->HighlightedStar) {
      InvalidateStar(Pixels->HighlightedStar);
      Pixels->HighlightedStar = star;
      InvalidateStar(star);
    }
  }
  if ((Mode & vmHoverCatalog) && Pixels->CatalogData) {
    EnterCriticalSection(&Pixels->Lock);
    for (qcat::CCatalogPlate* plate : {Pixels->CatalogData->Primary, Pixels->CatalogData->Secondary}) {
      qcat::CStarTreeElem* star = nullptr;
      if (plate && plate->Stars.count && plate->Stars.SearchXY(x, y, Pixels->ZoomToView(9), &star) && star &&
          star != plate->HoverStar) {
        InvalidateCatalogStar(plate->HoverStar);
        plate->HoverStar = star;
        InvalidateCatalogStar(star);
      }
    }
    LeaveCriticalSection(&Pixels->Lock);
  }
  bool drag = false;
  if ((Mode & vmSelect) && leftDown && Selected) {
    vcom::CRect r;
    GetSelectViewRect(&r);
    // The old area is invalidated before the corner moves and the new one after it, so a shrinking
    // selection leaves no trace of its former outline.
    InvalidateRect(r);
    SelectCorner = {Pixels->ZoomToImage(x), Pixels->ZoomToImage(y)};
    GetSelectViewRect(&r);
    InvalidateRect(r);
    if (qtool::CInfoWindow* info = qtool::OpenInfoWindow()) info->Update();
    drag = true;
  }
  if (Mode & vmPixelInfo) ReportPixel(x, y, drag);
  StopEvent(e);
}

void CImageView::ReceiveEvent(vcore::TEvent* e) {
  if (Pixels && !e->stopped) {
    switch (e->type) {
      case vcore::evButtonDown:
        // Merging is tried first, so a click that puts the hover image in place does not also
        // select or mark something.
        if (e->button == vcore::mbLeft && MergeHoverAt(int32_t(e->code), e->y)) {
          StopEvent(e);
        } else if (e->button == vcore::mbLeft) {
          LeftDown(e);
        } else if (e->button == vcore::mbRight && Scroller) {
          Pan(e);
        }
        break;
      case vcore::evButtonUp:
        if (e->button == vcore::mbLeft) {
          // A press and release on the same pixel counts as a plain click and leaves no selection,
          // so a single pixel cannot be selected by mouse.
          if (SelectAnchor.x == SelectCorner.x && SelectAnchor.y == SelectCorner.y) CancelSelection();
          if (appcore::PTAVO) appcore::PTAVO->UpdateSelectControls();
          StopEvent(e);
        }
        break;
      case vcore::evWheel:
        if (Scroller) WheelZoom(e);
        break;
      case vcore::evMouseMove: MouseMove(e); break;
      case vcore::evNotification:
        if (e->code == ntPaintOptions) {
          if (const appcore::CWorkspace* s = Settings()) PaintOptions = uint32_t(s->Main.PaintOptions);
          InvalidateView();
        }
        break;
      default: break;
    }
  }
  // Stands outside the Pixels test so that the pointer to a vanished pop-up is dropped even when
  // the view has no image.
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == rqPopUpGone && PopUp) {
    PopUp = nullptr;
    StopEvent(e);
  }
  // The base class gets stopped events as well and has to check the flag itself.
  view::CView::ReceiveEvent(e);
}

BOOLEAN CImageView::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The message is only logged and then goes on to the base class like the rest.
  if (message == 276) {  // WM_HSCROLL
    vcore::OutputCard("WM_HSCROLL LOWORD( wParam ) = ", uint64_t(wParam) & 0xFFFF);
    vcore::OutputCard("           HIWORD( wParam ) = ", (uint64_t(wParam) >> 16) & 0xFFFF);
  }
  if (message == 281) {  // WM_GESTURE: zoom and pan gestures are taken and do nothing
    if (result) *result = 0;
    return 1;
  }
  return view::CView::ReceiveMsg(message, wParam, lParam, result);
}

}  // namespace qimg
