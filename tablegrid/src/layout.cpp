// Geometry of the grid: column widths, row depths, the layout of nested
// tables, hit-testing, rectangles and the scroller.
#include <cstring>
#include <vector>

#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "tablegrid/tablegrid.h"

namespace tablegrid {

namespace {

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Context 9 may be absent or carry no font; the default font then stands in, so callers can
// measure text without a check of their own. RowHeaderFont does the same with context 8.
vfont::TFont* HeaderFont() {
  vgr::TGContext* g = vgr::GetPGContext(9);
  return g && g->font ? g->font : vfont::DefaultFont;
}

vfont::TFont* RowHeaderFont() {
  vgr::TGContext* g = vgr::GetPGContext(8);
  return g && g->font ? g->font : vfont::DefaultFont;
}

// One cell read through the data source into a cleared buffer.
struct TCell {
  char text[4096];
  vgr::TIcon* icon;
  vfont::TFont* font;
  uint32_t textColor;
  uint32_t paper;
  BOOLEAN read;
};

// The outputs are cleared first because one TCell is reused for a whole table: a null icon or font
// then means that this cell supplied none, not that an earlier cell's value is left over. The
// limit of 4095 keeps the last of the 4096 zeroed bytes as terminator.
void ReadCell(CSheetView* g, CTableTreeElem* t, uint32_t row, uint32_t column, TCell* c) {
  std::memset(c->text, 0, sizeof(c->text));
  c->icon = nullptr;
  c->font = nullptr;
  c->textColor = 0;
  c->paper = 0;
  c->read = g->DS_ReadCellData(t->handle, row, column, 4095, c->text, &c->icon, &c->font, &c->textColor,
                               &c->paper);
}

}  // namespace

// --- widths and depths ------------------------------------------------------------

int32_t CTableTreeElem::ColumnsRight() {
  // The result is relative to dataRect.left and is the right edge of the last visible column in
  // list order, so it depends on x growing along the list.
  int32_t right = 0;
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c))
    if (c->Visible()) right = c->x + c->width;
  return right;
}

// Takes the widest of the column name and the cells for each column, which costs one data source
// read per cell, hidden columns included. If the data source refuses the table, it returns 0 and
// leaves the old optimal widths in place.
BOOLEAN CTableTreeElem::CalcOptimalWidths(CSheetView* g) {
  if (!g->DS_PrepareTableData(handle)) return 0;
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c))
    c->optimalWidth = (flags & tfColumnHeader) ? vgr::GetTextW(HeaderFont(), 127, c->name) + 16 : 0;
  uint32_t rows = g->GetTableRows(handle);
  auto* cell = new TCell;
  for (uint32_t r = 1; r <= rows; ++r) {
    g->DS_PrepareRowData(handle, r);
    uint32_t number = 0;
    for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
      ++number;
      ReadCell(g, this, r, number, cell);
      int32_t w = 0;
      if (!cell->read) {
        w = 0;
      } else if (c->flags & cfIconOnly) {
        w = cell->icon ? cell->icon->width : 0;
      } else {
        Str::TrimA(4095, cell->text);
        // The cell's own font wins over the column's, and that over the table's. CalcOptimalDepth
        // uses the same order; the two must agree or wrapped text is measured in a different font
        // than the width was.
        vfont::TFont* f = cell->font ? cell->font : c->font ? c->font : gc.font;
        w = vgr::GetTextW(f, 4095, cell->text);
        if ((c->flags & cfIcon) && !(c->iconPlacement & 0x04) && cell->icon) w += c->iconWidth + 4;
        if (c->IsNode()) w += 11;
      }
      // The 16 is horizontal margin. Text of 50 with a 16 wide icon in a node column gives 50 + 20
      // + 11 = 81, so the column needs 97 unless its minimum is larger.
      c->optimalWidth = Max(Max(c->optimalWidth, w + 16), c->minimalWidth);
    }
    g->DS_CancelRowData(handle, r);
  }
  delete cell;
  g->DS_CancelTableData(handle);
  return 1;
}

// Places the visible columns side by side, starting at 0. The x values are relative to
// dataRect.left, so a table can move on the sheet without redoing them. Hidden columns get zero x
// and width. LayoutTable reads these widths but does not calculate them, so this has to run before
// it.
void CTableTreeElem::CalcColumnsWidth(CSheetView* g) {
  columnsWidth = 0;
  BOOLEAN optimalDone = 0;
  int32_t total = 0;
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
    vfont::TFont* f = c->font ? c->font : gc.font;
    int32_t a = vgr::GetCharW(f, 'A'), z = vgr::GetCharW(f, '0');
    if (!c->Visible()) {
      c->x = 0;
      c->width = 0;
      continue;
    }
    c->x = total;
    int32_t w;
    switch (c->mode) {
      case cmOptimal:
        // One measurement per pass; a refused read tries again at the next column.
        if (!optimalDone) optimalDone = CalcOptimalWidths(g);
        if (c->flags & cfWidthInc) c->optimalWidth += static_cast<int32_t>(widthInc);
        w = c->optimalWidth;
        break;
      case cmMinimal: w = c->minimalWidth; break;
      case cmMaximal:
        if (c->flags & cfIconOnly) {
          w = c->iconWidth + 16;
        } else {
          // With an 'A' 8 wide, 20 characters need 20 * 8 + 16 = 176; a 16 wide icon beside the
          // text makes it 196.
          w = static_cast<int32_t>(c->maximalChars) * a + 16;
          if ((c->flags & cfIcon) && !(c->iconPlacement & 0x04)) w += c->iconWidth + 4;
        }
        if (flags & tfColumnHeader) w = Max(w, vgr::GetTextW(gc.font, 127, c->name) + 16);
        break;
      case cmUser: w = c->userWidth; break;
      // Columns without a known mode get room for thirty digits: 210 when '0' is 7 wide, or the
      // minimal width if that is larger.
      default: w = Max(30 * z, c->minimalWidth); break;
    }
    c->width = w;
    total += w;
  }
  columnsWidth = static_cast<uint32_t>(total);
}

int32_t CTableTreeElem::CalcOptimalDepth(CSheetView* g) {
  // Starting from the table font gives a usable depth for a table without rows and for one the
  // data source refuses.
  int32_t depth = vgr::GetTextD(gc.font);
  if (!g->DS_PrepareTableData(handle)) return depth;
  uint32_t rows = g->GetTableRows(handle);
  auto* cell = new TCell;
  for (uint32_t r = 1; r <= rows; ++r) {
    g->DS_PrepareRowData(handle, r);
    uint32_t number = 0;
    CColumnListElem* c = nullptr;
    for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
      ++number;
      ReadCell(g, this, r, number, cell);
      int32_t h = 0;
      if (!cell->read) {
        h = 0;
      } else if (c->flags & cfIconOnly) {
        h = cell->icon ? cell->icon->height : 0;
      } else {
        vfont::TFont* f = cell->font ? cell->font : c->font ? c->font : gc.font;
        BOOLEAN beside = (c->flags & cfIcon) && !(c->iconPlacement & 0x04) && cell->icon;
        int32_t ih = beside ? cell->icon->height : 0;
        int32_t th;
        if (textOptions & 0x01) {
          Str::TrimA(4095, cell->text);
          // Wrapped text is measured against the current column width, so widths must be set
          // before depths. A column of 100 with a 16 wide icon leaves 100 - 16 - 20 = 64 for text.
          // A very narrow or hidden column would go to zero or below, hence the floor of 1 in the
          // next call.
          int32_t w = c->width - 16 - (beside ? c->iconWidth + 4 : 0);
          th = vgr::GetParagraphD(f, w > 1 ? w : 1, 4095, cell->text);
        } else {
          th = vgr::GetTextD(f);
        }
        h = Max(ih, th);
      }
      depth = Max(depth, h);
    }
    g->DS_CancelRowData(handle, r);
  }
  delete cell;
  g->DS_CancelTableData(handle);
  return depth;
}

// One depth serves the whole table, which lets the position code multiply by the row number
// instead of adding up rows. Mode 1 measures the cells, mode 2 takes the user's depth, and other
// modes take the deepest font among the table and its text columns. The result includes 2 extra.
int32_t CTableTreeElem::CalcRowDepth(CSheetView* g) {
  int32_t d;
  if (rowMode == 1) {
    d = CalcOptimalDepth(g) + 2;
  } else if (rowMode == 2) {
    // An unset user depth is filled in from the table font and stays stored from then on.
    if (userRowDepth == 0) userRowDepth = static_cast<uint32_t>(vgr::GetTextD(gc.font));
    d = static_cast<int32_t>(userRowDepth) + 2;
  } else {
    int32_t h = vgr::GetTextD(gc.font);
    CColumnListElem* c = nullptr;
    for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c))
      if (!(c->flags & cfIconOnly)) h = Max(h, vgr::GetTextD(c->font ? c->font : gc.font));
    d = h + 2;
  }
  rowDepth = static_cast<uint32_t>(d);
  return d;
}

// Spreads the difference to the wanted width over the columns that are not fixed and not below
// their minimum: 60 extra over three such columns adds 20 to each. The shift variable carries the
// growth so far, which moves the columns further right. With no such column the table is left as
// it is.
void CTableTreeElem::FitToWidth(int32_t width) {
  if (!columns.count || width == static_cast<int32_t>(columnsWidth)) return;
  int32_t counted = 0;
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c))
    if (!(c->flags & cfFixedWidth) && c->width >= c->minimalWidth) ++counted;
  if (!counted) return;
  int32_t diff = width - static_cast<int32_t>(columnsWidth);
  int32_t q = diff / counted, rem = diff % counted;
  int32_t shift = 0, seen = 0;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
    if ((c->flags & cfFixedWidth) || c->width < c->minimalWidth) {
      c->x += shift;
    } else {
      int32_t grow = seen == 0 ? q + rem : q;
      c->x += shift;
      c->width += grow;
      shift += grow;
    }
    seen += c->width;
  }
  // Shrinking can push a column below its minimum. This pass lifts it back and chains the x values
  // anew, so the final columnsWidth can be larger than the width asked for.
  int32_t x = 0;
  BOOLEAN first = 1;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
    if (first) {
      x = c->x;
      first = 0;
    }
    if (c->width < c->minimalWidth) c->width = c->minimalWidth;
    c->x = x;
    x += c->width;
  }
  columnsWidth = static_cast<uint32_t>(x);
}

void CSheetView::SetColumnsMode(TColumnMode mode) {
  // A user width belongs to a single column, as set by SetColumnWidth, so there is no such mode to
  // apply to whole tables.
  if (mode == cmUser) return;
  CTableTreeElem* t = nullptr;
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) {
    CColumnListElem* c = nullptr;
    for (BOOLEAN more = t->columns.GetFirst(&c); more; more = t->columns.GetNext(&c)) {
      if (!c->Visible()) continue;
      c->mode = mode;
      c->state &= ~csUserWidth;
    }
    // Collapsed tables take over the mode, but their cells are not measured here.
    if (IsTableExpanded(t->handle)) t->CalcColumnsWidth(this);
  }
  CalcSheetRect();
  MoveEditor();
  InvalidateView();
}

// Handles one column number at a time across the expanded tables and moves their right edges to a
// common sheet x. The first pass finds the target edge, the second sets the widths. The loop ends
// at the first number for which no table has a visible column to offer.
void CSheetView::AlignColumns(BOOLEAN toRight) {
  for (uint32_t number = 1;; ++number) {
    BOOLEAN any = 0;
    int32_t target = 0;
    CTableTreeElem* t = nullptr;
    for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) {
      CColumnListElem* c = nullptr;
      if ((t->flags & tfNoAlign) || !IsTableExpanded(t->handle) || !t->FindColumnByNumber(number, &c) ||
          !c->Visible())
        continue;
      // With column edges at 100 in one table and 74 in another, toRight gives the target 100 and
      // otherwise it is 74. If the second table starts at 14 and its column at x 0, aligning to
      // 100 makes that column 86 wide.
      int32_t right = t->tableRect.left + c->x + c->width;
      target = !any ? right : toRight ? Max(target, right) : Min(target, right);
      any = 1;
    }
    if (!any) break;
    for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) {
      CColumnListElem* c = nullptr;
      if ((t->flags & tfNoAlign) || !IsTableExpanded(t->handle) || !t->FindColumnByNumber(number, &c) ||
          !c->Visible())
        continue;
      c->width = Max(0, target - t->tableRect.left - c->x);
      c->userWidth = c->width;
      c->mode = cmUser;
      c->state |= csUserWidth | csUserWidth2;
      CColumnListElem* next = nullptr;
      // The next round works out its edges from this x, so it has to follow the new width at once.
      if (t->FindColumnByNumber(number + 1, &next)) next->x = c->x + c->width;
    }
  }
  PrepareSheet();
  MoveEditor();
  InvalidateView();
}

BOOLEAN CSheetView::GetColumnWidth(uint64_t table, uint32_t column, int32_t* width) {
  CColumnListElem* c = nullptr;
  if (!FindTableColumnByNumber(table, column, &c)) {
    *width = 0;
    return 0;
  }
  *width = c->width;
  return 1;
}

// Returns 0 for an unknown table or column. An unchanged width returns 1 early and leaves the
// column's mode alone; a new one switches the column to cmUser. An open editor in the same table
// is hidden until the layout is done, then moved and shown again.
BOOLEAN CSheetView::SetColumnWidth(uint64_t table, uint32_t column, int32_t width) {
  CTableTreeElem* t = nullptr;
  CColumnListElem* c = nullptr;
  if (!FindTableByHandle(table, &t) || !t->FindColumnByNumber(column, &c)) return 0;
  if (c->width == width) return 1;
  BOOLEAN editing = EditorOpen() && editorTable == table;
  if (editing) cellEditor->Hide();
  c->width = width;
  c->userWidth = width;
  c->mode = cmUser;
  c->state |= csUserWidth | csUserWidth2;
  // Visible columns to the right are chained up against the resized one; their widths stay the
  // same.
  int32_t x = c->x + c->width;
  CColumnListElem* n = c;
  while (t->columns.Find(n) && t->columns.GetNext(&n)) {
    if (!n->Visible()) continue;
    n->x = x;
    x += n->width;
  }
  t->columnsWidth = static_cast<uint32_t>(t->ColumnsRight());
  CalcSheetRect();
  if (editing) {
    MoveEditor();
    cellEditor->Show();
  }
  InvalidateView();
  return 1;
}

// --- layout ------------------------------------------------------------------------

int32_t CTableTreeElem::HeaderHeight() {
  // The first rectangle is the header at the table's top, and the repeated ones share its height.
  // Before a layout, or without column headers, the result is 0.
  vcom::CRect r;
  return GetColumnHeaderRect(1, &r) ? r.height : 0;
}

// Left and width are stored as 0: just the vertical extent of a border is of use, so these
// rectangles cannot serve for hit-testing.
void CTableTreeElem::AddTopBorder(int32_t y, int32_t height) {
  auto* e = new CRectListElem();
  e->r.Init(0, y, 0, height);
  topBorders.Append(e);
}

// The index counts from 1. Returning 0 past the end is what lets DecreaseYPos stop and
// IncreaseRect run out of borders.
BOOLEAN CTableTreeElem::GetTopBorder(uint32_t index, int32_t* y, int32_t* height) {
  CRectListElem* e = nullptr;
  uint32_t i = 0;
  for (BOOLEAN ok = topBorders.GetFirst(&e); ok; ok = topBorders.GetNext(&e))
    if (++i == index) {
      *y = e->r.top;
      *height = e->r.height;
      return 1;
    }
  *y = *height = 0;
  return 0;
}

void CTableTreeElem::AddColumnHeaderRect(const vcom::CRect& r) {
  auto* e = new CRectListElem();
  e->r = r;
  headerRects.Append(e);
}

// Index 1 is the header at the top; index i + 1 is the repeated header below top border i.
// IncreaseRect and DecreaseYPos rely on this pairing, so LayoutTable must add borders and headers
// in step.
BOOLEAN CTableTreeElem::GetColumnHeaderRect(uint32_t index, vcom::CRect* r) {
  CRectListElem* e = nullptr;
  uint32_t i = 0;
  for (BOOLEAN ok = headerRects.GetFirst(&e); ok; ok = headerRects.GetNext(&e))
    if (++i == index) {
      *r = e->r;
      return 1;
    }
  r->Clear();
  return 0;
}

// Takes a view position, but the rectangle it returns stays in sheet coordinates. Callers must not
// subtract the offsets before the call.
BOOLEAN CTableTreeElem::FindColumnHeaderRectByPos(vcom::TPoint p, vcom::CRect* r) {
  if (sheet) {
    p.x -= sheet->hOffset;
    p.y -= sheet->vOffset;
  }
  CRectListElem* e = nullptr;
  for (BOOLEAN ok = headerRects.GetFirst(&e); ok; ok = headerRects.GetNext(&e))
    if (e->r.InRect(p)) {
      *r = e->r;
      return 1;
    }
  return 0;
}

// Pushes a rectangle down past the borders and repeated headers that lie above it. It expects
// sheet coordinates with the nested tables' heights already added; the comparison with each border
// would otherwise stop too early. The moved top counts for the next comparison.
void CTableTreeElem::IncreaseRect(vcom::CRect* r) {
  for (uint32_t i = 1;; ++i) {
    BOOLEAN moved = 0;
    int32_t by = 0, bh = 0;
    if (GetTopBorder(i, &by, &bh) && r->top + r->height > by) {
      r->top += bh;
      moved = 1;
    }
    vcom::CRect h;
    if ((flags & tfColumnHeader) && GetColumnHeaderRect(i + 1, &h) && r->top + r->height > h.top) {
      r->top += h.height;
      moved = 1;
    }
    if (!moved) break;
  }
}

// The counterpart of IncreaseRect: takes the heights of the borders above y, and of the headers
// repeated below them, out of a position. Borders are stored from top to bottom, so the first one
// at or below y ends the loop.
void CTableTreeElem::DecreaseYPos(int32_t y, int32_t* pos) {
  for (uint32_t i = 1;; ++i) {
    int32_t by = 0, bh = 0;
    if (!GetTopBorder(i, &by, &bh) || by >= y) break;
    *pos -= bh;
    vcom::CRect h;
    if ((flags & tfColumnHeader) && GetColumnHeaderRect(i + 1, &h)) *pos -= h.height;
  }
}

// Returns the table shown below a row, or null. The first expanded node cell in column order
// decides, so a row shows at most one nested table. Layout, hit-testing and rectangles all ask
// here and therefore agree on which rows are opened.
CTableTreeElem* CSheetView::OpenedNested(CTableTreeElem* t, uint32_t row, CNodeCellTreeElem** node) {
  if (!t->nodeCells.count) return nullptr;
  CColumnListElem* c = nullptr;
  uint32_t number = 0;
  for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) {
    ++number;
    if (!c->Visible() || !(c->flags & cfNode)) continue;
    CNodeCellTreeElem* n = nullptr;
    CTableTreeElem* nested = nullptr;
    // A table that is still being laid out is refused. Without this, tables nested in each other
    // in a circle would make LayoutTable recurse without end.
    if (t->FindNodeCell(row, number, &n) && n->Expanded() && FindTableByHandle(n->table, &nested) &&
        nested != t && !nested->laying) {
      if (node) *node = n;
      return nested;
    }
  }
  return nullptr;
}

// Lays out one table with its top left corner at x and *y, and recurses into the opened nested
// ones. Positions are sheet coordinates without scroll offset. On return *y is the bottom edge.
// The heights are filled in at the end, because they depend on the nested tables.
void CSheetView::LayoutTable(int32_t x, int32_t* y, CTableTreeElem* t, BOOLEAN top) {
  t->laying = 1;
  int32_t d = t->CalcRowDepth(this);
  if (static_cast<uint32_t>(d) < minRowDepth) minRowDepth = static_cast<uint32_t>(d);
  uint32_t rows = GetTableRows(t->handle);
  int32_t md = static_cast<int32_t>(minRowDepth);
  // A nested table keeps a gap to its parent row. RowAtSheetY and GetTableCellRect count the same
  // gap, so a change here must be made there too.
  if (!top) *y += md;
  int32_t frame = headerEffect ? 2 * vcore::HeightOfFrame : 0;
  int32_t headerH = 0;
  if (t->flags & tfColumnHeader) headerH = vgr::GetTextD(HeaderFont()) + 2 + frame;
  int32_t rhw = 0;
  if (t->flags & tfRowHeader) {
    char digits[16];
    BOOLEAN ok = 0;
    // The row count has the most digits of any row number, so its text sets the width of the row
    // header.
    Str::CardToStrA(rows, HIGH(digits), digits, 10, &ok);
    int32_t dw = vgr::GetTextW(RowHeaderFont(), HIGH(digits), digits);
    int32_t th = vgr::GetTextD(RowHeaderFont());
    if (t->flags & tfColumnHeader) {
      int32_t cur = (t->flags & tfRowNumbers) ? dw + 2 + frame : 0;
      rhw = Max(cur, headerH);
    } else {
      rhw = ((t->flags & tfRowNumbers) ? Max(dw + 8, th + 2) : th + 2) + frame;
    }
  }
  int32_t right = t->ColumnsRight();
  vcom::CRect header;
  header.Init(x + rhw, *y, right + 1, headerH);
  if (t->flags & tfColumnHeader) t->AddColumnHeaderRect(header);
  t->rowHeaderRect.Init(x, *y + headerH, rhw, 0);
  if ((t->flags & tfRowHeader) && (t->flags & tfColumnHeader)) t->cornerRect.Init(x, *y, rhw, headerH);
  // The data starts one to the right of and below the headers, which leaves room for the grid
  // line. Column x values are relative to this left edge.
  t->dataRect.Init(x + 1 + rhw, *y + headerH + 1, right, 0);
  t->tableRect.Init(x, *y, right + rhw + 1, 0);
  int32_t yy = t->dataRect.top;
  if (!t->nodeCells.count) {
    // Without node cells each row takes its depth plus one line: with d = 18, five rows are 95
    // high and row 3 starts 38 below dataRect.top.
    yy += static_cast<int32_t>(rows) * (d + 1);
  } else {
    BOOLEAN prevOpened = 0;
    CColumnListElem* first = nullptr;
    t->columns.GetFirst(&first);
    for (uint32_t r = 1; r <= rows; ++r) {
      // A row after an opened one is preceded by a border, the column header again and one line.
      // Doing this at the start of the next row means that nothing is added below a nested table
      // under the last row.
      if (prevOpened) {
        t->AddTopBorder(yy, md);
        yy += md;
        if (t->flags & tfColumnHeader) {
          vcom::CRect h = header;
          h.top = yy;
          t->AddColumnHeaderRect(h);
          yy += headerH;
        }
        yy += 1;
      }
      int32_t rowTop = yy;
      CColumnListElem* c = nullptr;
      uint32_t number = 0;
      for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) {
        ++number;
        CNodeCellTreeElem* n = nullptr;
        // The 9 by 9 symbol is centred in the row: with d = 18 it sits (18 - 9) / 2 = 4 below the
        // row's top.
        if (c->Visible() && (c->flags & cfNode) && t->FindNodeCell(r, number, &n))
          n->symbol.Init(t->dataRect.left + c->x + 4, yy + (d - 9) / 2, 9, 9);
      }
      prevOpened = 0;
      CNodeCellTreeElem* n = nullptr;
      CTableTreeElem* nested = OpenedNested(t, r, &n);
      if (nested) {
        CColumnListElem* nc = nullptr;
        t->FindColumnByNumber(n->column, &nc);
        int32_t indent = (sheetOptions & soIndentUnderNode) && nc ? nc->x : first ? first->x : 0;
        int32_t ny = yy + d;
        // The 13 is the symbol's inset of 4 plus its width of 9, so the nested table starts right
        // of the symbol.
        LayoutTable(t->dataRect.left + 13 + indent, &ny, nested, 0);
        int32_t nestedRight = nested->tableRect.left + nested->tableRect.width;
        // The parent must enclose the nested table, because FindTableByPos picks the inner one by
        // containment.
        if (nestedRight > t->tableRect.left + t->tableRect.width) t->tableRect.width = nestedRight - t->tableRect.left;
        // The common step of d + 1 below is taken off in advance, so that yy ends at the nested
        // table's bottom. With rowTop 20, d = 18 and a gap of 2, a nested table 60 high spans 40
        // to 100; b is 82, yy becomes 81, and 81 + 19 = 100.
        int32_t b = nested->tableRect.top + nested->tableRect.height - d;
        yy = b > rowTop ? b - 1 : rowTop;
        prevOpened = 1;
      }
      yy += d + 1;
    }
  }
  t->dataRect.height = yy - t->dataRect.top;
  t->tableRect.height = yy - t->tableRect.top;
  if (t == RootTable() && (sheetOptions & soOutline)) t->tableRect.height += 1;
  t->rowHeaderRect.height = t->tableRect.height;
  *y = yy;
  t->laying = 0;
}

// Rebuilds the geometry from the root down. Rectangles are cleared first, so a table that is not
// reached, such as one below a collapsed node, keeps an empty tableRect and is skipped by
// hit-testing. Column widths are taken as they are.
void CSheetView::CalcSheetRect() {
  CTableTreeElem* t = nullptr;
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) {
    t->tableRect.Clear();
    t->cornerRect.Clear();
    t->topBorders.DisposeList();
    t->headerRects.DisposeList();
    t->rowHeaderRect.Clear();
    t->dataRect.Clear();
  }
  minRowDepth = 2;
  int32_t y = 0;
  CTableTreeElem* root = RootTable();
  if (root) LayoutTable(0, &y, root, 1);
  vcom::CRect r;
  r.Init(rect.left, rect.top, root ? root->tableRect.width : 0, root ? root->tableRect.height : 0);
  sheetRect = r;
  // Under a scroller the view is the visible part; the offsets scroll the sheet.
  if (!scroller) NewRect(r);
  // Laid-out tables are stretched to the right edge of the sheet, which is known only after the
  // whole recursion.
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t))
    if (!t->tableRect.Empty()) t->tableRect.width = sheetRect.width - t->tableRect.left;
  if (scroller) scroller->Update();
}

// --- hit-testing ---------------------------------------------------------------------

BOOLEAN CTableTreeElem::FindColumnByPos(int32_t x, uint32_t* number, CColumnListElem** column) {
  // The x is a sheet coordinate. The right edge is excluded, so a point between two columns
  // belongs to the right one. Hidden columns are never hit but still count in the number.
  int32_t rel = x - dataRect.left;
  CColumnListElem* c = nullptr;
  uint32_t i = 0;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
    ++i;
    if (c->Visible() && rel >= c->x && rel < c->x + c->width) {
      *number = i;
      *column = c;
      return 1;
    }
  }
  *number = 0;
  *column = nullptr;
  return 0;
}

BOOLEAN CTableTreeElem::EndOfColumnHeader(vcom::TPoint p, uint32_t* number, CColumnListElem** column) {
  vcom::CRect h;
  *number = 0;
  *column = nullptr;
  // The position goes in unconverted, because the callee subtracts the scroll offsets itself; q is
  // for the comparison with the grips below.
  if (!FindColumnHeaderRectByPos(p, &h)) return 0;
  vcom::TPoint q = p;
  if (sheet) {
    q.x -= sheet->hOffset;
    q.y -= sheet->vOffset;
  }
  // The grip straddles a column's right edge, so the column left of the
  // pointer may own it as well as the one under it.
  CColumnListElem* c = nullptr;
  uint32_t i = 0;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
    ++i;
    if (!c->Visible() || (c->flags & cfFixedWidth)) continue;
    vcom::CRect grip;
    // With the header at 20 and a column ending at x 100, the edge is at 120 and the grip starts
    // at 117, 6 wide.
    grip.Init(h.left + c->x + c->width - 3, h.top, 6, h.height);
    if (grip.InRect(q)) {
      *number = i;
      *column = c;
      return 1;
    }
  }
  return 0;
}

BOOLEAN CSheetView::FindTableByPos(vcom::TPoint p, CTableTreeElem** table) {
  vcom::TPoint q{p.x - hOffset, p.y - vOffset};
  CTableTreeElem* hit = nullptr;
  CTableTreeElem* t = nullptr;
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) {
    if (t->tableRect.Empty() || !t->tableRect.InRect(q)) continue;
    // A table lying inside the current hit replaces it, so the innermost table wins whatever the
    // list order.
    if (!hit || hit->tableRect.Contains(&t->tableRect)) hit = t;
  }
  if (!hit) return 0;
  *table = hit;
  return 1;
}

// Ignores x, so it also answers for points left or right of a table. Of the tables spanning this y
// it keeps the one with the innermost vertical range.
BOOLEAN CSheetView::FindTableByYPos(int32_t y, CTableTreeElem** table) {
  int32_t q = y - vOffset;
  CTableTreeElem* hit = nullptr;
  CTableTreeElem* t = nullptr;
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) {
    if (t->tableRect.Empty() || q < t->tableRect.top || q > t->tableRect.top + t->tableRect.height) continue;
    if (!hit || (t->tableRect.top >= hit->tableRect.top &&
                 t->tableRect.top + t->tableRect.height <= hit->tableRect.top + hit->tableRect.height))
      hit = t;
  }
  if (!hit) return 0;
  *table = hit;
  return 1;
}

namespace {
// The row under a sheet y of a laid-out table; inBand: the y lies in the
// band of a nested table below the row (its gap, the table, the border and
// the repeated header).
uint32_t RowAtSheetY(CSheetView* g, CTableTreeElem* t, int32_t y, BOOLEAN* inBand) {
  // Repeats the arithmetic of LayoutTable without visiting each row: extra collects the height
  // that opened rows add to the plain (d + 1) grid. The two must stay in step.
  int32_t d = static_cast<int32_t>(t->rowDepth);
  int32_t md = static_cast<int32_t>(g->minRowDepth);
  int32_t extra = 0;
  uint32_t rows = g->GetTableRows(t->handle);
  *inBand = 0;
  std::vector<CNodeCellTreeElem*> all(t->nodeCells.count);
  uint32_t n = t->NodeCellList(all.data(), t->nodeCells.count);
  uint32_t lastRow = 0;
  int32_t headerH = (t->flags & tfColumnHeader) ? t->HeaderHeight() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t k = all[i]->row;
    // A row can have several node cells but counts once, and nodes beyond the current row count
    // are ignored.
    if (k == lastRow || k > rows) continue;
    CTableTreeElem* nested = g->OpenedNested(t, k, nullptr);
    if (!nested) continue;
    lastRow = k;
    int32_t rowTop = t->dataRect.top + static_cast<int32_t>(k - 1) * (d + 1) + extra;
    // The opened rows from here on lie below y. Stopping here relies on the node cells being
    // listed in row order.
    if (y < rowTop + d + 1) break;
    // Gap, nested table, border, repeated header and line; the last row has nothing repeated after
    // it. With md = 2, a nested height of 60 and a header of 20 this is 2 + 60 - 1 + 23 = 84, so
    // the next row starts 19 + 84 = 103 below this one.
    int32_t e = md + nested->tableRect.height - 1 + (k < rows ? md + headerH + 1 : 1);
    if (y < rowTop + d + 1 + e) {
      *inBand = 1;
      return k;
    }
    extra += e;
  }
  int32_t rel = y - t->dataRect.top - extra;
  // Above the first row gives 0, which FindCellByPos treats as no cell.
  if (rel < 0) return 0;
  return static_cast<uint32_t>(rel / (d + 1)) + 1;
}
}  // namespace

// Accepts the row header as well as the data area. A point in the band of a nested table reports
// the row that opened it, unlike FindCellByPos, which rejects such a point.
BOOLEAN CSheetView::FindRowByPos(CTableTreeElem* t, vcom::TPoint p, uint32_t* row) {
  vcom::TPoint q{p.x - hOffset, p.y - vOffset};
  vcom::CRect rh = t->rowHeaderRect;
  if (!(rh.width > 0 && rh.InRect(q)) && !t->dataRect.InRect(q)) return 0;
  BOOLEAN band = 0;
  *row = RowAtSheetY(this, t, q.y, &band);
  return 1;
}

BOOLEAN CSheetView::FindRowByYPos(CTableTreeElem* t, int32_t y, uint32_t* row) {
  int32_t q = y - vOffset;
  if (q < t->dataRect.top || q > t->dataRect.top + t->dataRect.height) return 0;
  BOOLEAN band = 0;
  *row = RowAtSheetY(this, t, q, &band);
  return 1;
}

BOOLEAN CSheetView::FindCellByPos(CTableTreeElem* t, vcom::TPoint p, uint32_t* row, uint32_t* column,
                                  CColumnListElem** elem) {
  *row = *column = 0;
  *elem = nullptr;
  vcom::TPoint q{p.x - hOffset, p.y - vOffset};
  if (!t->dataRect.InRect(q)) return 0;
  uint32_t number = 0;
  CColumnListElem* c = nullptr;
  if (!t->FindColumnByPos(q.x, &number, &c)) return 0;
  BOOLEAN band = 0;
  uint32_t r = RowAtSheetY(this, t, q.y, &band);
  if (band || r == 0) return 0;
  *row = r;
  *column = number;
  *elem = c;
  return 1;
}

// --- rectangles ----------------------------------------------------------------------

void CSheetView::GetTableCellRect(uint64_t table, uint32_t row, uint32_t column, vcom::CRect* r) {
  // Works in sheet coordinates and adds the scroll offsets last, so the result is relative to the
  // view.
  CTableTreeElem* t = nullptr;
  CColumnListElem* c = nullptr;
  if (FindTableByHandle(table, &t) && t->FindColumnByNumber(column, &c)) {
    int32_t d = static_cast<int32_t>(t->rowDepth);
    r->Init(t->dataRect.left + c->x, t->dataRect.top + (d + 1) * (static_cast<int32_t>(row) - 1), c->width - 1, d);
    std::vector<CNodeCellTreeElem*> all(t->nodeCells.count);
    uint32_t n = t->NodeCellList(all.data(), t->nodeCells.count);
    uint32_t lastRow = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Opened rows above the wanted one push it down by the gap and the nested table's height,
      // counted once per row.
      if (all[i]->row >= row || all[i]->row == lastRow) continue;
      CTableTreeElem* nested = OpenedNested(t, all[i]->row, nullptr);
      if (!nested) continue;
      lastRow = all[i]->row;
      r->top += static_cast<int32_t>(minRowDepth) + nested->tableRect.height;
    }
    // Borders and repeated headers come on top of that. With data at 20, d = 18, a gap of 2 and a
    // nested height of 60 under row 1, row 2 stands at 20 + 19 + 62 = 101; the border adds 2 and a
    // header 20, giving 123 as in LayoutTable.
    t->IncreaseRect(r);
  }
  r->left += hOffset;
  r->top += vOffset;
}

void CSheetView::GetTableRowRect(uint64_t table, uint32_t row, vcom::CRect* r) {
  CTableTreeElem* t = nullptr;
  CColumnListElem* c = nullptr;
  if (!FindTableByHandle(table, &t) || !t->columns.GetFirst(&c)) {
    r->Clear();
    return;
  }
  // Column 1 supplies the vertical position and height; left and width are then replaced by those
  // of the data area.
  GetTableCellRect(table, row, 1, r);
  r->left = t->dataRect.left + hOffset;
  r->width = t->dataRect.width;
}

void CSheetView::GetTableColumnRect(uint64_t table, uint32_t column, vlist::CList* list) {
  list->DisposeList();
  CTableTreeElem* t = nullptr;
  CColumnListElem* c = nullptr;
  if (!FindTableByHandle(table, &t) || !t->FindColumnByNumber(column, &c)) return;
  uint32_t rows = GetTableRows(table);
  uint32_t from = 1;
  for (uint32_t r = 1; r <= rows; ++r) {
    // A column is cut into one rectangle per unbroken run of rows, ending at an opened row or the
    // last one. With five rows and row 2 opened, the runs are 1 to 2 and 3 to 5.
    if (r < rows && !OpenedNested(t, r, nullptr)) continue;
    vcom::CRect a, b;
    GetTableCellRect(table, from, column, &a);
    GetTableCellRect(table, r, column, &b);
    auto* e = new CRectListElem();
    e->r.Init(a.left, a.top, a.width, b.top + b.height - a.top);
    list->Append(e);
    from = r + 1;
  }
}

void CSheetView::GetTableCellEditorRect(uint64_t table, uint32_t row, uint32_t column, vcom::CRect* r) {
  GetTableCellRect(table, row, column, r);
  CTableTreeElem* t = nullptr;
  CNodeCellTreeElem* n = nullptr;
  if (FindTableByHandle(table, &t) && t->FindNodeCell(row, column, &n)) {
    // The editor starts past the node symbol, keeping 4 on either side of it: 17 for a symbol 9
    // wide.
    int32_t shift = n->symbol.width + 2 * 4;
    r->left += shift;
    r->width -= shift;
  }
  // A tall editor also covers the grid lines above and below the cell.
  if ((sheetOptions & soHLines) && (sheetOptions & soTallEditor)) {
    r->top -= 1;
    r->height += 2;
  }
}

// --- scrolling -----------------------------------------------------------------------

void CSheetView::ScrollTo(int32_t x, int32_t y) {
  // Takes offsets, not scroll positions: the scroller passes negated values. The editor is hidden
  // while the offsets change, then moved and shown again.
  BOOLEAN editing = EditorOpen();
  if (editing) cellEditor->Hide();
  hOffset = x;
  vOffset = y;
  if (editing) {
    MoveEditor();
    cellEditor->Show();
  }
  InvalidateView();
}

void CSheetView::UpdateScroller() {
  if (!scroller || !selTable) return;
  vcom::CRect r;
  if (selRow && selColumn)
    GetTableCellRect(selTable->handle, selRow, selColumn, &r);
  else if (selRow)
    GetTableRowRect(selTable->handle, selRow, &r);
  else
    return;
  // The rectangle calls return view coordinates; the scroller's position counts from the content's
  // origin, so the offsets come out again.
  r.left -= hOffset;
  r.top -= vOffset;
  int32_t sx = scroller->PosX(), sy = scroller->PosY();
  int32_t vw = static_cast<int32_t>(scroller->visibleWidth), vh = static_cast<int32_t>(scroller->visibleHeight);
  int32_t dx = 0, dy = 0;
  if (r.left < sx) {
    // A cell cut off on the left, or wider than the view, is aligned by its left edge; otherwise
    // the scroll is just enough to show the right edge. With a view of 300 at 0, a cell from 250
    // to 350 scrolls by 50. If more than a whole view is missing, it jumps to the cell's left
    // edge.
    dx = r.left - sx;
  } else if (r.width > vw && r.left < sx + vw) {
    dx = r.left - sx;
  } else if (r.left + r.width > sx + vw) {
    int32_t d = r.left + r.width - (sx + vw);
    if (d > vw) {
      scroller->ScrollTo(r.left, sy);
      sx = scroller->PosX();
    } else {
      dx = d;
    }
  }
  if (r.top < sy)
    dy = r.top - sy;
  else if (r.height > vh && r.top < sy + vh)
    dy = r.top - sy;
  else if (r.top + r.height > sy + vh)
    dy = r.top + r.height - (sy + vh);
  if (dx || dy) scroller->ScrollBy(dx, dy);
}

void CSheetView::ScrollTableIntoView(CTableTreeElem* t) {
  if (!scroller) return;
  const vcom::CRect& r = t->tableRect;
  int32_t sx = scroller->PosX(), sy = scroller->PosY();
  int32_t vh = static_cast<int32_t>(scroller->visibleHeight);
  // Horizontally it scrolls just towards the left edge. Vertically a table taller than the view is
  // aligned by its top, a smaller one by its bottom.
  int32_t dx = r.left < sx ? r.left - sx : 0, dy = 0;
  if (r.top < sy)
    dy = r.top - sy;
  else if (r.top + r.height > sy + vh)
    dy = r.height > vh ? r.top - sy : r.top + r.height - (sy + vh);
  if (dx || dy) scroller->ScrollBy(dx, dy);
}

// Fills the square between the two bars; CSheetScroller shows it when both bars are on.
CCornerView::CCornerView() {
  gcNum = 1;
  gc = vgr::GetPGContext(1);
  align = view::alBottomRight;
  options &= ~view::voSelectable;
}

void CCornerView::PaintView(vgr::CDeviceContext* dc) { dc->Rectangle(0, 0, rect.width, rect.height); }

CSheetScroller::CSheetScroller()
    : corner(nullptr), hStep(8), vStep(8), contentWidth(0), contentHeight(0), visibleWidth(0),
      visibleHeight(0), trackMode(1), sheet(nullptr), wheelRest(0) {
  position.Clear();
  vcom::CRect none;
  none.Init(0, 0, 0, 0);
  hBar.InitBar(none, 0);
  vBar.InitBar(none, 1);
  Register(&hBar);
  Register(&vBar);
  hBar.align = view::alBottomBar;
  vBar.align = view::alRightColumn;
  align = view::alClient;
  gcNum = 45;
  gc = vgr::GetPGContext(45);
  options &= ~view::voSelectable;
}

void CSheetScroller::Init(const vcom::CRect& r, CSheetView* grid) {
  // The base version is called because the scroller's own NewRect needs the grid and the content
  // size, which are set further down.
  view::CView::NewRect(r);
  sheet = grid;
  if (grid) {
    vcom::CRect gr;
    gr.Init(0, 0, grid->rect.width, grid->rect.height);
    grid->NewRect(gr);
    RegisterFirst(grid);  // behind the bars
    grid->scroller = this;
    contentWidth = static_cast<uint32_t>(grid->sheetRect.width);
    contentHeight = static_cast<uint32_t>(grid->sheetRect.height);
  }
  int32_t s = vcore::ScrollBarSize;
  corner = new CCornerView();
  vcom::CRect cr;
  cr.Init(r.width - s, r.height - s, s, s);
  corner->Init(cr);
  RegisterFirst(corner);
  vcom::CRect cur = rect;
  rect.width = rect.height = -1;  // lay out the bars even at the same size
  NewRect(cur);
}

// The grid's back pointer is cleared first, so the grid no longer calls this scroller. The bars
// are members and are just taken out of the child list, while the corner was allocated in Init and
// is deleted here.
void CSheetScroller::Done() {
  if (sheet && sheet->scroller == this) sheet->scroller = nullptr;
  if (corner) {
    Forget(corner);
    corner->Done();
    delete corner;
    corner = nullptr;
  }
  Forget(&hBar);
  Forget(&vBar);
  view::CNodeView::Done();
}

// Decides which bars are needed, sizes the grid to the remaining area, pulls the position back
// into range and ends in ScrollTo, which passes the offsets to the grid.
void CSheetScroller::NewRect(const vcom::CRect& r) {
  view::CNodeView::NewRect(r);
  if (!sheet) return;
  int32_t s = vcore::ScrollBarSize;
  int32_t cw = static_cast<int32_t>(contentWidth), ch = static_cast<int32_t>(contentHeight);
  BOOLEAN hOn, vOn;
  int32_t vw, vh;
  if (cw <= r.width) {
    if (ch <= r.height) {
      hOn = vOn = 0;
      vw = cw;
      vh = ch;
    } else {
      vOn = 1;
      vw = r.width - s;
      // The vertical bar takes width, which can make the horizontal one necessary. Content of 190
      // by 300 in an area of 200 by 100 with bars of 16 leaves 184, less than 190, so both bars
      // appear.
      if (cw > vw) {
        hOn = 1;
        vh = r.height - s;
      } else {
        hOn = 0;
        vw = cw;
        vh = r.height;
      }
    }
  } else {
    hOn = 1;
    vh = r.height - s;
    if (ch > vh) {
      vOn = 1;
      vw = r.width - s;
    } else {
      vOn = 0;
      vw = r.width;
      vh = ch;
    }
  }
  visibleWidth = static_cast<uint32_t>(Max(vw, 0));
  visibleHeight = static_cast<uint32_t>(Max(vh, 0));
  vcom::CRect gr;
  gr.Init(0, 0, static_cast<int32_t>(visibleWidth), static_cast<int32_t>(visibleHeight));
  sheet->NewRect(gr);
  // No empty space right of or below the content.
  int32_t maxX = Max(cw - vw, 0), maxY = Max(ch - vh, 0);
  // The position holds negated scroll values. If content of 500 in a view of 200 was scrolled to
  // 350, the limit is 300 and position.left becomes -300.
  if (-position.left > maxX) position.left = -maxX;
  if (-position.top > maxY) position.top = -maxY;
  if (position.left > 0) position.left = 0;
  if (position.top > 0) position.top = 0;
  position.width = vw - position.left;
  position.height = vh - position.top;
  BOOLEAN shown = IsVisible();
  if (hOn) {
    vcom::CRect br;
    br.Init(0, r.height - s, vw, s);
    hBar.NewRect(br);
    hBar.SetRange(maxX, Max(vw, 1));
    hBar.SetPosition(-position.left);
    hBar.step = static_cast<int32_t>(hStep);
    hBar.SetEnabled(1);
    if (shown) hBar.Show();
  } else {
    hBar.Hide();
    hBar.SetEnabled(0);
  }
  if (vOn) {
    vcom::CRect br;
    br.Init(r.width - s, 0, s, vh);
    vBar.NewRect(br);
    vBar.SetRange(maxY, Max(vh, 1));
    vBar.SetPosition(-position.top);
    vBar.step = static_cast<int32_t>(vStep);
    vBar.SetEnabled(1);
    if (shown) vBar.Show();
  } else {
    vBar.Hide();
    vBar.SetEnabled(0);
  }
  if (corner) {
    if (hOn && vOn) {
      vcom::CRect cr;
      cr.Init(r.width - s, r.height - s, s, s);
      corner->SetEnabled(1);
      corner->NewRect(cr);
      corner->Show();
    } else {
      corner->Hide();
      corner->SetEnabled(0);
    }
  }
  ScrollTo(hOn ? hBar.position : 0, vOn ? vBar.position : 0);
}

// Scroll positions pass through here and are limited to the content, so callers may ask for values
// beyond the end. Bars, position and grid offsets are set together to keep them in agreement.
void CSheetScroller::ScrollTo(int32_t x, int32_t y) {
  int32_t maxX = Max(static_cast<int32_t>(contentWidth) - static_cast<int32_t>(visibleWidth), 0);
  int32_t maxY = Max(static_cast<int32_t>(contentHeight) - static_cast<int32_t>(visibleHeight), 0);
  x = Min(Max(x, 0), maxX);
  y = Min(Max(y, 0), maxY);
  hBar.SetPosition(x);
  vBar.SetPosition(y);
  position.Init(-x, -y, static_cast<int32_t>(visibleWidth) + x, static_cast<int32_t>(visibleHeight) + y);
  if (sheet) {
    // Unchanged offsets skip the grid's ScrollTo, which would hide and show an open editor for
    // nothing; the visible part is repainted either way.
    if (sheet->hOffset != -x || sheet->vOffset != -y) sheet->ScrollTo(-x, -y);
    vcom::CRect vis;
    vis.Init(0, 0, static_cast<int32_t>(visibleWidth), static_cast<int32_t>(visibleHeight));
    sheet->InvalidateRect(vis);
  }
}

void CSheetScroller::ScrollBy(int32_t dx, int32_t dy) {
  ScrollTo(Max(PosX() + dx, 0), Max(PosY() + dy, 0));
}

void CSheetScroller::Update() {
  // A vertical step is one row with its line in the selected table, or 8 without a selection.
  vStep = sheet && sheet->selTable ? sheet->selTable->rowDepth + 1 : 8;
  if (sheet) {
    contentWidth = static_cast<uint32_t>(Max(sheet->sheetRect.width, 0));
    contentHeight = static_cast<uint32_t>(Max(sheet->sheetRect.height, 0));
  }
  vcom::CRect cur = rect;
  // The impossible size makes NewRect see a change, because the content may have grown or shrunk
  // while the scroller's own size stayed the same.
  rect.width = rect.height = -1;
  NewRect(cur);
  InvalidateView();
}

void CSheetScroller::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) return;
  if (e->type == vcore::evRequest && e->code >= view::cmScrollH && e->code <= view::cmScrollVTrack) {
    // The data pointer carries the new position itself as a number; it is not an address.
    int32_t p = static_cast<int32_t>(reinterpret_cast<intptr_t>(e->data));
    BOOLEAN track = e->code == view::cmScrollHTrack || e->code == view::cmScrollVTrack;
    // With trackMode off, the tracking codes do not scroll the grid, but they still reach
    // eventTarget and are stopped.
    if (!track || trackMode) {
      if (e->code == view::cmScrollH || e->code == view::cmScrollHTrack)
        ScrollTo(p, PosY());
      else
        ScrollTo(PosX(), p);
    }
    if (eventTarget) eventTarget->ReceiveEvent(e);
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evWheel) {
    // Small touchpad steps add up: nothing of the movement is lost.
    wheelRest += static_cast<int32_t>(e->delta) * 16;
    // Division truncates towards zero and the remainder keeps its sign for the next event. A delta
    // of one WheelDelta moves 16, and a positive delta scrolls towards the top.
    int32_t px = wheelRest / view::WheelDelta;
    wheelRest -= px * view::WheelDelta;
    if (px) ScrollBy(0, -px);
    StopEvent(e);
    return;
  }
  if (e->type == (vcore::evCommand | vcore::evRequest) && e->code == 1100) {
    // This command carries x in data and y in data2; ScrollTo limits both.
    ScrollTo(static_cast<int32_t>(reinterpret_cast<intptr_t>(e->data)), static_cast<int32_t>(e->data2));
    StopEvent(e);
    return;
  }
  view::CNodeView::ReceiveEvent(e);
  if (e->stopped) return;
  // Runs after the child views had their turn. A left click that none of them stopped and that
  // lies outside the grid cancels the open editor.
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft) && sheet && sheet->EditorOpen()) {
    vcom::TPoint p{static_cast<int32_t>(e->code), e->y};
    if (!sheet->rect.InRect(p)) sheet->Send(vcore::evCommand, gcCancelEdit, sheet);
  }
}

}  // namespace tablegrid
