// The photometry pane's side of the light curve: the light-curve tool box and
// what the light-curve pane reports of clicks and bands.
#include "shell/tavo.h"
#include "numwork/nnet.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"

namespace qpmtool {

namespace {

// The row (from 1) of the n-th image that has a light-curve point; 0 when none.
uint32_t PointRow(CPhotometryListBox* list, intptr_t n) {
  // Points are numbered from 1, so 0 or less names no image.
  if (n < 1) return 0;
  intptr_t k = 0;
  uint32_t row = 1;
  // Images without a point still count as rows: with flags set on the first and third image, point
  // 2 gives row 3.
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next), ++row)
    if (e->PointFlag && ++k == n) return row;
  return 0;
}

}  // namespace

// Returns TRUE when the event was used. The network and variability handlers look at it first, and
// nothing is handled without a light-curve pane.
BOOLEAN CPhotometryPane::CurveEvent(vcore::TEvent* e) {
  if (!(e->type & vcore::evCommandMask) || !LightCurve) return FALSE;
  if (NetworkEvent(e) || VariabilityEvent(e)) return TRUE;
  const uint32_t code = e->code;
  CLightCurvePane* lc = LightCurve;
  switch (code) {
    case cmPointSelected:
      StopEvent(e);
      List->SelectImage(lc->Selected + 1, TRUE);
      List->Select();
      return TRUE;
    case cmPointToggled:
      StopEvent(e);
      // The clicked point's image is the one switched, not whichever row was current.
      List->SelectImage(lc->Selected + 1, TRUE);
      List->ToggleUse();
      return TRUE;
    case cmPointInBand:
    case cmPointOutOfBand:
      StopEvent(e);
      // The reported number counts points, not rows, so it is translated; a result of 0 is
      // ignored.
      if (const uint32_t row = PointRow(List, e->data2)) List->SetSelectionStatus(row, code == cmPointInBand);
      return TRUE;
    case cmBandDone:
      StopEvent(e);
      // The list is refreshed once here, not for each reported point.
      List->ListUpdated();
      List->InvalidateView();
      return TRUE;
    default:
      break;
  }
  const bool toggle = (code >= cmShowVarCmp && code <= cmShowFWHMY) || code == cmShowDeviation ||
                      code == cmShowLegend || code == cmUseFlux;
  if (!toggle) return FALSE;
  StopEvent(e);
  // The state is read from the tool box rather than flipped, so pane and button can't drift apart.
  const uint8_t on = CurveTools->IsCommandChecked(code) ? 1 : 0;
  appcore::TPhotometrySettings* s = appcore::PTAVO ? &appcore::PTAVO->settings.Photometry : nullptr;
  bool margins = false;
  switch (code) {
    case cmShowVarCmp:
    case cmShowVarChk:
    case cmShowCmpChk:
      // Relies on the three commands being consecutive and in the order of the Show indices.
      lc->Show[code - cmShowVarCmp] = on;
      break;
    case cmShowAirMass:
      lc->Show[scAirMass] = on;
      if (s) s->ShowAirMass = on;
      break;
    case cmShowFWHMX:
      lc->Show[scFWHMX] = on;
      if (s) s->ShowFWHMX = on;
      // Both widths share one axis, so the margin changes only if the other width is hidden.
      margins = !lc->Show[scFWHMY];
      break;
    case cmShowFWHMY:
      lc->Show[scFWHMY] = on;
      if (s) s->ShowFWHMY = on;
      margins = !lc->Show[scFWHMX];
      break;
    case cmShowDeviation:
      if (s) s->ShowDeviation = on;
      break;
    case cmShowLegend:
      if (s) s->ShowLegend = on;
      margins = true;
      break;
    case cmUseFlux:
      if (s) s->UseFlux = on;
      // The curve is updated before the Layout below computes positions and scales for the new
      // unit.
      List->UpdateLightCurve();
      break;
    default:
      break;
  }
  // The same rectangle is passed on purpose: NewRect recomputes the margins from the switches just
  // changed.
  if (margins) lc->NewRect(lc->rect);
  lc->Layout();
  lc->InvalidateView();
  return TRUE;
}

}  // namespace qpmtool
