// Star roles: a role chosen on the shown image is carried through the
// alignment transforms to every other listed image; a cleared role is
// cleared everywhere.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fits/coords.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"

namespace qpmtool {

namespace {

// The slot of a role code in an image's photometry data; null for others.
qcat::CStarTreeElem** Slot(qimg::CPhotometryData* ph, uint32_t code) {
  if (code == qimg::snVariableSet || code == qimg::snVariableCleared) return &ph->Variable;
  if (code == qimg::snCheckSet || code == qimg::snCheckCleared) return &ph->Check;
  if (code >= qimg::snComparisonSet && code < qimg::snComparisonSet + 10)
    return &ph->Comparison[code - qimg::snComparisonSet];
  if (code >= qimg::snComparisonCleared && code < qimg::snComparisonCleared + 10)
    return &ph->Comparison[code - qimg::snComparisonCleared];
  return nullptr;
}

// Whether the star holds a role other than the slot's in that image.
bool HoldsOtherRole(const qimg::CPhotometryData* ph, const qcat::CStarTreeElem* star,
                    qcat::CStarTreeElem* const* slot) {
  if (&ph->Variable != slot && ph->Variable == star) return true;
  if (&ph->Check != slot && ph->Check == star) return true;
  for (qcat::CStarTreeElem* const& c : ph->Comparison)
    if (&c != slot && c == star) return true;
  return false;
}


}  // namespace

void CPhotometryListBox::AssignSelectedStar(uint32_t code, qcat::CStarTreeElem* star) {
  CPhotometryListElem* shown = FindShownElem();
  if (!shown || !star) return;
  qimg::CPixels* image = shown->Pixels;
  qimg::CPhotometryData* own = image->Photometry;
  // Another image view's choice is not ours to carry.
  if (!own || *Slot(own, code) != star) return;
  if (code >= qimg::snComparisonSet && code < qimg::snComparisonSet + 10) ComparisonCount = own->ComparisonCount;
  CFindVarPane* var = Pane ? dynamic_cast<CFindVarPane*>(Pane->VarPane) : nullptr;
  if (var && code == qimg::snVariableSet) var->InvalidateVariableMark();
  if (var && code == qimg::snCheckSet) var->InvalidateCheckMark();
  double xr, yr;
  image->ShiftTransform.Transform(double(star->KeyX), double(star->KeyY), &xr, &yr);
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next)) {
    if (e == shown) continue;
    qimg::CPixels* p = e->Pixels;
    qimg::CPhotometryData* ph = p->Photometry;
    if (!ph) continue;
    double x, y;
    p->ShiftInverse.Transform(xr, yr, &x, &y);
    qcat::CStarTreeElem* found = nullptr;
    p->Stars.SearchXY(qcat::Round(x), qcat::Round(y), 3, &found);
    // A star already holding another role there would hold two (VAR = CMP).
    if (found && HoldsOtherRole(ph, found, Slot(ph, code))) found = nullptr;
    if (found) {
      ph->AssignSelectedStar(code, found);
      if (star->Name[0])
        std::snprintf(found->Name, sizeof found->Name, "%.63s", star->Name);
      else
        found->Name[0] = 0;
    } else {
      ph->AssignSelectedStar(code, nullptr);
    }
  }
  if (RefreshLightCurve) UpdateLightCurve();
  if (code >= qimg::snComparisonSet && code < qimg::snComparisonSet + 10) UpdateVariabilityPane();
  if (var && code == qimg::snVariableSet) var->MarkVariable(own->Variable);
  if (var && code == qimg::snCheckSet) var->MarkCheck(own->Check);
}

void CPhotometryListBox::ClearSelectedStar(uint32_t code) {
  CPhotometryListElem* shown = FindShownElem();
  // Without a shown list image the role was cleared in some other image:
  // not the list's to carry.
  if (!shown || !shown->Pixels->Photometry) return;
  // A role still held on the shown image was cleared in another view.
  if (*Slot(shown->Pixels->Photometry, code)) return;
  const bool comparison = code >= qimg::snComparisonCleared && code < qimg::snComparisonCleared + 10;
  if (comparison) ComparisonCount = shown->Pixels->Photometry->ComparisonCount;
  for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e; e = static_cast<CPhotometryListElem*>(e->next))
    if (qimg::CPhotometryData* ph = e->Pixels->Photometry) ph->AssignSelectedStar(code, nullptr);
  UpdateLightCurve();
  if (comparison) UpdateVariabilityPane();
  if (CFindVarPane* var = Pane ? dynamic_cast<CFindVarPane*>(Pane->VarPane) : nullptr) {
    if (code == qimg::snVariableCleared) var->InvalidateVariableMark();
    if (code == qimg::snCheckCleared) var->InvalidateCheckMark();
  }
}

}  // namespace qpmtool
