// How the pane routes what the sheets, their tools and the index query send.
#include <cstring>

#include "shell/tavo.h"
#include "internal.h"
#include "imagesets/splitview.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/sheets.h"

namespace qpmtool {

// SheetsReceiveEvent gives FindCommand the first try at a command it does not know itself, and
// FieldCommand only when that returns FALSE.
BOOLEAN FieldCommand(CPhotometryPane* pane, uint32_t code, void* data);
BOOLEAN FindCommand(CPhotometryPane* pane, uint32_t code);
BOOLEAN HandleVSXAnswer(CPhotometryPane* pane, WPARAM code, LPARAM serial);
void EndVSXQuery(CPhotometryPane* pane);

namespace {

// The "Lim.Mag:" box: an empty text or 99 and more mean no limit.
void StoreLimit(CPhotometryPane* pane) {
  appcore::CTAVO* app = appcore::PTAVO;
  vcont::CRealCountBox* box = pane->Tools->LimitMag;
  if (!app || !box) return;
  char t[32] = {};
  // The raw text is read beside the value, because an empty box must count as no limit whatever
  // number GetValue gives. So 14.5 is stored as 14.5, while an empty box or 99 is stored as 100.0.
  box->edit->GetText(31, t);
  const double v = box->GetValue();
  app->settings.Photometry.VSXLimitMag = !t[0] || v >= 99.0 ? 100.0 : v;
}

// Echo of a star chosen on the pane's image: its row in the star sheet.
void Echo(CPhotometryPane* pane, vcore::TEvent* e) {
  const uint32_t c = e->code;
  // Comparison stars have ten consecutive codes, from snComparisonSet up to snComparisonSet + 9,
  // one past the last being excluded.
  const bool chosen = c == qimg::snStarSelected || c == qimg::snVariableSet || c == qimg::snCheckSet ||
                      (c >= qimg::snComparisonSet && c < qimg::snComparisonSet + 10);
  appcore::CTAVO* app = appcore::PTAVO;
  if (!chosen || !pane->Sheet || !app || app->activeImageView != pane->ImageView || !pane->ImageView->Pixels ||
      !e->data)
    return;
  auto* star = static_cast<qcat::CStarTreeElem*>(e->data);
  uint32_t rank = 0;
  // The rank doubles as the row number and counts from 1; 0 is taken as not found.
  if (!pane->ImageView->Pixels->Stars.GetOrderOfElem2(star, &rank) || !rank) return;
  // Notify is off only while the row is selected by code, so that this echo does not come back as
  // if the user had picked the row. It must be set again before any return added here.
  pane->Sheet->Notify = FALSE;
  pane->Sheet->SelRowNumber(rank);
  pane->Sheet->Notify = TRUE;
}

}  // namespace

BOOLEAN SheetsReceiveEvent(CPhotometryPane* pane, vcore::TEvent* e) {
  if (e->type == vcore::evNotification) {
    Echo(pane, e);
    return FALSE;
  }
  if (!(e->type & vcore::evCommandMask)) return FALSE;
  const uint32_t code = e->code;
  // The sender may be the limit box or the edit inside it, so both pointers are compared with the
  // event's data.
  if (pane->Tools && e->data && (code >= 70 && code <= 72) &&
      (e->data == pane->Tools->LimitMag || e->data == pane->Tools->LimitMag->edit)) {
    view::CView::StopEvent(e);
    StoreLimit(pane);
    return TRUE;
  }
  switch (code) {
    case cmShownChanged: {
      // The pane's own steps follow; the sheets first show the new image.
      qimg::CPixels* p = pane->ImageView->Pixels;
      // The field description is applied before UpdateSheets, so that the sheets are filled with
      // its result. It needs an image with a non-empty astrometric solution and photometry.
      if (p && p->Astrometry && !p->Astrometry->Empty() && p->Photometry) ApplyFieldDescription(pane);
      UpdateSheets(pane);
      return FALSE;
    }
    case cmCopyCoordinates:
      view::CView::StopEvent(e);
      if (pane->Sheet) pane->Sheet->CopyCoordinates();
      return TRUE;
    case cmLookupCatalog:
      view::CView::StopEvent(e);
      if (pane->Sheet) pane->Sheet->LookupCatalog();
      return TRUE;
    case cmVSXQuery:
      view::CView::StopEvent(e);
      // A query can be started while the limit is still being typed. The box is then deselected
      // and its value stored first, so the setting is current when StartVSXQuery runs.
      if (pane->Tools->LimitMag->IsSelected() || pane->Tools->LimitMag->edit->IsSelected()) {
        pane->Tools->LimitMag->SetSelect(FALSE);
        StoreLimit(pane);
      }
      StartVSXQuery(pane);
      return TRUE;
    case cmVSXClear:
      view::CView::StopEvent(e);
      ClearVSXStars(pane->List);
      if (appcore::CTAVO* app = appcore::PTAVO) {
        app->settings.Main.PaintOptions &= ~128;
        app->BroadcastNotification(nullptr, qimg::ntPaintOptions);
      }
      return TRUE;
    default:
      break;
  }
  // The event is stopped only once one of the two has handled it; otherwise it goes on with FALSE.
  if (FindCommand(pane, code) || FieldCommand(pane, code, e->data)) {
    view::CView::StopEvent(e);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN SheetsReceiveMsg(CPhotometryPane* pane, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_VSXQUERY) return FALSE;
  return HandleVSXAnswer(pane, wParam, lParam);
}

void DoneSheets(CPhotometryPane* pane) {
  // The query ends and the cell editor closes while the sheets still exist; the views and then the
  // star lists go after that.
  EndVSXQuery(pane);
  if (pane->Sheet) pane->Sheet->HideCellEditor(TRUE);
  view::Release(pane->FieldTools);
  view::Release(pane->FieldTable);
  view::Release(pane->FieldSplit);
  view::Release(pane->FieldSheet);
  // The containers do not own their sheets.
  view::Release(pane->StarSheet);
  view::Release(pane->Sheet);
  pane->FieldList.DisposeList();
  pane->NamedStars.DisposeTree();
  pane->Tools = nullptr;
}

}  // namespace qpmtool
