// Finding a star of the shown image by name, catalogue designation or
// coordinates, and the find commands of the star sheet tools.
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "internal.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/sheets.h"

namespace qpmtool {

// Finds a star of the shown image from typed text and selects it in the image view. Name and
// designation searches share one walk over the star tree and differ only in their match test. A
// coordinate search parses the text, predicts a pixel from the astrometry and looks for a star
// near it. FindCommand picks one of the three from the radio buttons, and for the role commands it
// swaps the view's Mode while the search runs.
bool PredictPixel(qimg::CPixels* p, double ra, double dec, int32_t* x, int32_t* y, double* tx, double* ty);

namespace {

uint32_t Len(const char* s) { return uint32_t(std::strlen(s)); }

void Info(const char* l1, const char* l2, const char* l3) {
  if (appcore::CTAVO* app = appcore::PTAVO)
    app->Message(appcore::mtInfo, Len(l1), l1, Len(l2), l2, Len(l3), l3);
}

// Stops at the first match in the tree's second order, so of several matching stars only that one
// is selected. An empty tree gives FALSE.
template <class Match>
BOOLEAN Choose(CPhotometryPane* pane, BOOLEAN centre, Match match) {
  qimg::CPixels* p = pane->ImageView->Pixels;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool more = p->Stars.GetFirst2(&e); more; more = p->Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    if (!match(s)) continue;
    if (centre) pane->ImageView->CenterStarInView(s);
    pane->ImageView->SelectStar(s, 1, 0);
    return TRUE;
  }
  return FALSE;
}

void Line(char* line, const char* text) { CopyUTF8(79, line, text); }

}  // namespace

// The terminator takes part in the comparison, so "AB" does not find "ABC". An empty text would
// match the first unnamed star, so callers rule it out beforehand.
BOOLEAN CPhotometryPane::SelectStarByName(const char* text, BOOLEAN centre) {
  if (!ImageView || !ImageView->Pixels) return FALSE;
  return Choose(this, centre, [&](qcat::CStarTreeElem* s) { return std::strncmp(s->Name, text, 63) == 0; });
}

BOOLEAN CPhotometryPane::SelectStarByDesignation(const char* text, BOOLEAN centre) {
  if (!ImageView || !ImageView->Pixels || !ImageView->Pixels->CatalogMatched) return FALSE;
  return Choose(this, centre, [&](qcat::CStarTreeElem* s) {
    return s->CatalogStar && s->CatalogStar->Name[0] && std::strncmp(s->CatalogStar->Name, text, 63) == 0;
  });
}

// FALSE means that lines holds a message to show. Without an image the result is TRUE, with empty
// lines and found untouched; found is written only when a star was located.
BOOLEAN CPhotometryPane::SelectStarByCoordinates(const char* text, BOOLEAN select, BOOLEAN centre,
                                                 qcat::CStarTreeElem** found, char lines[3][80]) {
  for (int i = 0; i < 3; ++i) lines[i][0] = 0;
  qimg::CPixels* p = ImageView ? ImageView->Pixels : nullptr;
  if (!p) return TRUE;
  double ra = 0, dec = 0;
  if (!ParseCoordinates(text, &ra, &dec)) {
    Line(lines[0], "Wrong format of entered coordinates:");
    Line(lines[1], text);
    Line(lines[2], "This string cannot be parsed to R.A. and Dec.");
    return FALSE;
  }
  if (!p->Astrometry || p->Astrometry->Empty()) {
    Line(lines[0], "Cannot select star by coordinates.");
    Line(lines[1], "No astrometry solution of selected image");
    return FALSE;
  }
  if (!p->Photometry) {
    Line(lines[0], "Cannot select star by coordinates.");
    Line(lines[1], "No photometry performed on selected image");
    return FALSE;
  }
  int32_t x = 0, y = 0;
  double tx = 0, ty = 0;
  qcat::CStarTreeElem* s = nullptr;
  if (!PredictPixel(p, ra, dec, &x, &y, &tx, &ty) ||
      !p->Stars.SearchRADec(x, y, 4, ra, dec, p->RA, p->Dec, 0, "", tx, ty, &s) || !s) {
    char r[32], d[32], both[80];
    qcat::RAToStr(ra, 31, r, qcat::cfUnits);
    qcat::DecToStr(dec, 31, d, qcat::cfUnits);
    std::snprintf(both, sizeof both, "%s  %s", r, d);
    Line(lines[0], "Star with coordinates:");
    Line(lines[1], both);
    Line(lines[2], "not found within the image.");
    return FALSE;
  }
  if (found) *found = s;
  if (centre) ImageView->CenterStarInView(s);
  if (select) ImageView->SelectStar(s, 1, 0);
  return TRUE;
}

// The find commands 16700 to 16703; true when handled.
BOOLEAN FindCommand(CPhotometryPane* pane, uint32_t code) {
  if (code < cmFind || code > cmFindChk) return FALSE;
  if (pane->Sheet) pane->Sheet->HideCellEditor(FALSE);
  char text[64] = {};
  pane->Tools->Search->GetText(63, text);
  // An empty box counts as handled, which ends the command without a message.
  if (!text[0]) return TRUE;
  qimg::CImageView* v = pane->ImageView;
  const uint32_t mode = v->Mode;
  if (code != cmFind) {
    uint32_t role = rmVariable;
    if (code == cmFindCmp) {
      const uint32_t k = pane->List->ComparisonSlot ? uint32_t(pane->List->ComparisonSlot->GetValue()) : 0;
      // Comparison slots occupy bits 20 to 29, so slot 3 gives 1 << 23. A value outside 0 to 9
      // falls back to slot 0.
      role = 1u << (20 + (k > 9 ? 0 : k));
    } else if (code == cmFindChk) {
      role = rmCheck;
    }
    // The other role bits and rmNormal are removed, so the star is selected with this one role in
    // force.
    v->Mode = (v->Mode & ~(rmAllRoles | rmNormal)) | role;
  }
  if (pane->Tools->ByCatalog->GetCheck()) {
    if (!pane->SelectStarByDesignation(text, TRUE))
      Info("Star designated:", text, "not found among catalog stars.");
  } else if (pane->Tools->ByRADec->GetCheck()) {
    char lines[3][80];
    if (!pane->SelectStarByCoordinates(text, TRUE, TRUE, nullptr, lines)) Info(lines[0], lines[1], lines[2]);
  } else if (!pane->SelectStarByName(text, TRUE)) {
    Info("Star of name:", text, "not found among named stars.");
  }
  // Restored whether or not a star was found; plain cmFind never changed the mode.
  if (code != cmFind) v->Mode = mode;
  return TRUE;
}

}  // namespace qpmtool
