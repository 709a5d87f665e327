// The matched-star sheet.
#include "astrometry/starsheet.h"

#include <cstdio>
#include <cstring>

#include "astrometry/astrometry.h"
#include "astrometry/dialogs.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagelock.h"
#include "views/vcont.h"

namespace qamtool {

namespace {

// Titles and widths are read with a zero-based index while the sheet's columns count from 1, so
// entry i belongs to case i + 1 of StarCellText; the three must change together.
const char* const kTitles[StarColumns] = {"*",         "X [px]",    "Y [px]",    "ADU",
                                          "R.A.",      "Dec.",      "Catalog",   "Cat. Name",
                                          "Cat. R.A.", "Cat. Dec.", "Mag."};
const int32_t kWidths[StarColumns] = {16, 70, 70, 80, 100, 100, 70, 110, 100, 100, 50};

}  // namespace

// Copies at most high bytes plus the ending zero, so out needs high + 1. With high = 2 and the
// bytes 41 C3 A9, text[2] is a continuation byte, n falls to 1, and the result is 41 alone instead
// of half a character.
void CopyUTF8(uint32_t high, char* out, const char* text) {
  size_t n = std::strlen(text);
  if (n > high) {
    n = high;
    // Back to the first byte of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = 0;
}

// A column without data, such as a catalogue field of an unmatched star, gives TRUE with empty
// text; FALSE is kept for a column number that does not exist. DS_ReadDataString holds the image's
// lock around this call, since the star and its catalogue star are read here.
BOOLEAN StarCellText(qimg::CPixels* image, qcat::CStarTreeElem* s, uint32_t column, uint32_t high, char* text) {
  text[0] = 0;
  qcat::CStarTreeElem* c = s->CatalogStar;
  switch (column) {
    case 1: if (c) CopyUTF8(high, text, "*"); break;
    case 2: s->GetXStr(high, text); break;
    case 3: s->GetYStr(high, text); break;
    case 4: s->GetFluxStr(high, text); break;
    case 5: s->GetRAStr(high, text); break;
    case 6: s->GetDecStr(high, text); break;
    case 7:
      if (c) {
        const int32_t type = image->GetCatalogType(s->FromPrimary != 0);
        if (type > 0) CopyUTF8(high, text, CatalogTypeName(uint32_t(type)));
      }
      break;
    case 8:
      if (s->Name[0])
        CopyUTF8(high, text, s->Name);
      else if (c)
        c->GetNameStr(high, text);  // the catalogue star's own designation
      break;
    case 9: if (c) c->GetRAStr(high, text); break;
    case 10: if (c) c->GetDecStr(high, text); break;
    case 11: if (c) c->GetMagStr(high, text); break;
    default: return FALSE;
  }
  return TRUE;
}

CStarSheet::CStarSheet() : echo(1) {}

void CStarSheet::Init(const vcom::CRect& r) {
  sheetdoc::CSheetDataView::Init(r, 12, 0, "");
  AddTable(1, sheetdoc::NoTable, 0, "", nullptr, nullptr, nullptr, 0, 0,
           sheetdoc::tfNumbered | sheetdoc::tfTitles | sheetdoc::tfSelCell, 0, 0);  // cells: names are typed
  for (uint32_t i = 0; i < StarColumns; ++i)
    AddTableColumn(1, uint32_t(std::strlen(kTitles[i])), kTitles[i], 4, 0, kWidths[i], kWidths[i], i == 0 ? 1 : 2,
                   0, 63, 0, 0, nullptr, 0);
  PrepareTable(1);
  ShowTable(1);
}

// Rows count from 1 in the tree's second order; row 0, or a row the tree cannot find, gives null.
qcat::CStarTreeElem* CStarSheet::StarOfRow(uint32_t row) {
  qimg::CPixels* p = CAstrometryWindow::ActiveImage();
  if (!p || row == 0) return nullptr;
  vtree::CAVLTreeElem2* e = nullptr;
  return p->Stars.GetElemOfOrder2(row, &e) ? static_cast<qcat::CStarTreeElem*>(e) : nullptr;
}

uint32_t CStarSheet::DS_ReadRowsCount(uint64_t) {
  qimg::CPixels* p = CAstrometryWindow::ActiveImage();
  return p ? p->Stars.count : 0;
}

BOOLEAN CStarSheet::DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                                      uint32_t* attribute, uint32_t* color) {
  sheetdoc::CSheetDataView::DS_ReadDataString(table, row, column, high, text, attribute, color);
  text[0] = 0;
  qimg::CPixels* p = CAstrometryWindow::ActiveImage();
  if (!p || column < 1 || column > StarColumns) return FALSE;
  // The lock has to cover both the lookup and the formatting, which uses the star pointer found.
  TImageLock lock(p);
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!s) return FALSE;
  return StarCellText(p, s, column, high, text);
}

void CStarSheet::DS_Notify(uint32_t code, uint64_t, uint32_t row, uint32_t) {
  if (code != 2 && code != 5) return;
  qimg::CImageView* v = CAstrometryWindow::ActiveView();
  qimg::CPixels* p = v ? v->Pixels : nullptr;
  if (!p) return;
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!s) return;
  // echo is 0 while SelectStar moves the row for a star picked in the image, and the view then
  // stays where it is.
  if (echo) v->CenterStarInView(s);
  if (p->SelectedStar) v->InvalidateStar(p->SelectedStar);
  p->SelectedStar = s;
  v->InvalidateStar(s);
}

BOOLEAN CStarSheet::DS_CreateCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor) {
  *editor = nullptr;
  qimg::CPixels* p = CAstrometryWindow::ActiveImage();
  if (column != 8 || !p) return FALSE;
  TImageLock lock(p);
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!s) return FALSE;
  // The box opens with the name the cell shows, typed or from the catalogue. Confirming it
  // unchanged stores a catalogue name as the star's own, which the text report then lists.
  char start[64] = {};
  if (s->Name[0])
    CopyUTF8(63, start, s->Name);
  else if (s->CatalogStar)
    s->CatalogStar->GetNameStr(63, start);
  auto* box = new vcont::CEditBox;
  vcom::CRect r;
  r.Init(0, 0, 100, 20);
  box->Init(r, 63, start);
  *editor = box;
  return TRUE;
}

// Takes over the editor made by DS_CreateCellEditor and destroys it on cancel too. The row is
// looked up again, as no star pointer was kept while editing.
void CStarSheet::DS_DoneCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor, BOOLEAN cancel) {
  view::CView* ed = *editor;
  *editor = nullptr;
  if (!ed) return;
  qimg::CPixels* p = CAstrometryWindow::ActiveImage();
  if (column == 8 && !cancel && p) {
    TImageLock lock(p);
    if (qcat::CStarTreeElem* s = StarOfRow(row)) {
      char t[256] = {};
      static_cast<vcont::CEditBox*>(ed)->GetText(255, t);
      // Cut to the 63 bytes that the editor is also given; an empty text clears the name, and the
      // cell goes back to the catalogue's.
      CopyUTF8(63, s->Name, t);
    }
  }
  ed->Done();
  delete ed;
}

}  // namespace qamtool
