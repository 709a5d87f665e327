// Selection, navigation through nested tables, the cell editor, keys, mouse
// and column resizing.
#include <cstring>

#include "basetools/vcom_sys.h"
#include "runlib/Str.h"
#include "tablegrid/tablegrid.h"

namespace tablegrid {

namespace {

constexpr uint32_t kStockSplitWE = 23;  // the framework's sizing cursor for column edges

// Commands carry their target in data. The comparison with g keeps a grid from obeying commands
// meant for another grid.
BOOLEAN IsGridCommand(const vcore::TEvent* e, const CSheetView* g) {
  return (e->type == vcore::evCommand || e->type == vcore::evRequest) && e->data == g;
}

}  // namespace

// --- helpers -------------------------------------------------------------------------

BOOLEAN CSheetView::IsTitle(CTableTreeElem* t, uint32_t row) {
  return (t->flags & tfTitleRows) && DS_IsTitleRow(t->handle, row);
}

// Moves row in place past consecutive title rows. With rows 1 and 2 as titles and direction 1, a
// start at 1 ends at 3. With direction -1 the row can reach 0, which ends the loop. The result is
// 0 for a walk that left the table, and for an empty table.
BOOLEAN CSheetView::PassTitleRows(CTableTreeElem* t, uint32_t* row, int32_t direction) {
  uint32_t rows = GetTableRows(t->handle);
  while (*row >= 1 && *row <= rows && IsTitle(t, *row)) *row += direction;
  return *row >= 1 && *row <= rows;
}

namespace {
// The nearest visible, selectable column from number on, in one direction.
BOOLEAN NearestColumn(CTableTreeElem* t, uint32_t number, BOOLEAN leftwards, uint32_t* out) {
  // The walk does not turn round: with column 3 hidden, a start at 3 gives 2 leftwards and 4
  // rightwards, and if nothing usable is left on that side the result is 0. Leftwards n ends at 0,
  // which the first condition catches.
  for (uint32_t n = number; n >= 1 && n <= t->ColumnCount(); n = leftwards ? n - 1 : n + 1) {
    CColumnListElem* c = nullptr;
    if (t->FindColumnByNumber(n, &c) && c->Visible() && !(c->flags & cfFixed)) {
      *out = n;
      return 1;
    }
  }
  return 0;
}
}  // namespace

// The row is checked for being a title but not against the row count, so callers test its range
// themselves. Clicks on columns pass row 0 to ask about the column alone.
BOOLEAN CSheetView::IsSelectableCell(uint64_t table, uint32_t row, uint32_t column) {
  CTableTreeElem* t = nullptr;
  CColumnListElem* c = nullptr;
  if (!FindTableByHandle(table, &t) || IsTitle(t, row) || !t->FindColumnByNumber(column, &c) || !c->Visible() ||
      (c->flags & cfFixed))
    return 0;
  return 1;
}

// Paints at once where it can. Callers pass 0 while selTable and its state still describe the old
// selection, change them, then pass 1; in another order the old mark would stay on the screen.
void CSheetView::RepaintSelection(BOOLEAN selected) {
  if (!selTable) return;
  vgr::CDeviceContext* dc = InitDC();
  if (!dc) {
    InvalidateView();
    return;
  }
  if (selTable->state & tsRow)
    PaintSelRow(dc, selRow, selected);
  else if (selTable->state & tsColumn)
    PaintSelColumn(dc, selColumn, selected);
  else if (selTable->state & tsCell)
    PaintSelCell(dc, selRow, selColumn, selected);
  DoneDC();
}

namespace {
// The editor stays inside the grid's view, which shows only the visible part
// of the sheet: a cell at an edge keeps its editor whole within it.
void KeepInside(const view::CView* grid, vcom::CRect* r) {
  // Right and bottom are taken before left and top are moved, so the far edge stays put: left -20
  // with width 100 gives right 80, then left 0 and width 80.
  int32_t right = r->left + r->width, bottom = r->top + r->height;
  if (r->left < 0) r->left = 0;
  if (r->top < 0) r->top = 0;
  if (right > grid->rect.width) right = grid->rect.width;
  if (bottom > grid->rect.height) bottom = grid->rect.height;
  r->width = right > r->left ? right - r->left : 0;
  r->height = bottom > r->top ? bottom - r->top : 0;
}
}  // namespace

// The editor is a view with a rectangle of its own, so this is called after layout changes to put
// it back over its cell.
void CSheetView::MoveEditor() {
  if (!EditorOpen()) return;
  vcom::CRect r;
  GetTableCellEditorRect(editorTable, editorRow, editorColumn, &r);
  KeepInside(this, &r);
  cellEditor->NewRect(r);
}

// Repaints first, because painting needs selTable and its state bit. An open editor is left alone,
// and DS_Notify is not called.
void CSheetView::CancelSelection() {
  if (!selTable) return;
  RepaintSelection(0);
  selTable->state &= ~(tsRow | tsColumn | tsCell);
  selTable = nullptr;
  selRow = selColumn = 0;
}

// --- selecting -------------------------------------------------------------------------

BOOLEAN CSheetView::SelTableCell(uint64_t table, uint32_t row, uint32_t column) {
  CTableTreeElem* t = nullptr;
  // Zero stands for no row or column, and a title row cannot hold the selection. The column range
  // tested here is what lets c be used below without a null test.
  if (!row || !column || !FindTableByHandle(table, &t) || row > GetTableRows(table) ||
      column > t->ColumnCount() || IsTitle(t, row))
    return 0;
  // Leaves before the editor is touched, so going to the selected cell again neither closes an
  // editor nor sends a notice.
  if (selTable == t && (t->state & tsCell) && selRow == row && selColumn == column) return 1;
  CColumnListElem* c = nullptr;
  t->FindColumnByNumber(column, &c);
  if (!c->Visible() || (c->flags & cfFixed)) {
    // The side on which a substitute is sought follows the movement. With column 4 selected and 3
    // hidden, asking for 3 tries 2 next; asking for a hidden 5 tries 6. Coming from another table
    // the search goes right.
    BOOLEAN left = selTable == t && column <= selColumn;
    if (!NearestColumn(t, column, left, &column)) return 0;
    if (selTable == t && (t->state & tsCell) && selRow == row && selColumn == column) return 1;
  }
  // Noted before closing, because CloseEditorKeeping clears the editor fields. An editor that was
  // open then moves along to the new cell.
  BOOLEAN editing = EditorOpen();
  // The refusal has to come before the state changes: if the value fails the check, editor and
  // selection stay together on the old cell.
  if (!CloseEditorKeeping()) return 0;
  RepaintSelection(0);
  if (selTable) selTable->state &= ~(tsRow | tsColumn | tsCell);
  t->state &= ~(tsRow | tsColumn);
  t->state |= tsCell;
  selTable = t;
  selRow = row;
  selColumn = column;
  UpdateScroller();
  RepaintSelection(1);
  // The cell is selected by now, so ShowCellEditor finds no selection to move and sends no notice
  // of its own; the one below is enough.
  if (editing) ShowCellEditor(table, row, column);
  DS_Notify(0, table, row, column);
  return 1;
}

BOOLEAN CSheetView::SelTableRow(uint64_t table, uint32_t row) {
  CTableTreeElem* t = nullptr;
  if (!row || !FindTableByHandle(table, &t) || row > GetTableRows(table) || IsTitle(t, row)) return 0;
  if (selTable == t && (t->state & tsRow) && selRow == row) return 1;
  if (!CloseEditorKeeping()) return 0;
  RepaintSelection(0);
  if (selTable) selTable->state &= ~(tsRow | tsColumn | tsCell);
  selTable = t;
  selRow = row;
  selColumn = 0;
  t->state |= tsRow;
  if (scroller) {
    vcom::CRect r;
    GetTableRowRect(table, row, &r);
    int32_t top = r.top - vOffset, sy = scroller->PosY(), vh = static_cast<int32_t>(scroller->visibleHeight);
    if (r.left - hOffset < scroller->PosX() || top < sy || top + r.height > sy + vh) {
      // Scrolls no further than needed. With sy 100 and vh 200, a row from 290 to 310 gives 110, a
      // row starting at 40 gives 40, and a row already in view keeps 100.
      int32_t y = top < sy ? top : top + r.height > sy + vh ? top + r.height - vh : sy;
      // x goes back to 0, so the start of the row comes into view even when its left edge alone
      // was hidden.
      scroller->ScrollTo(0, y);
    }
  }
  RepaintSelection(1);
  DS_Notify(1, table, row, 0);
  return 1;
}

BOOLEAN CSheetView::SelTableColumn(uint64_t table, uint32_t column) {
  CTableTreeElem* t = nullptr;
  if (!column || !FindTableByHandle(table, &t) || column > t->ColumnCount()) return 0;
  if (selTable == t && (t->state & tsColumn) && selColumn == column) return 1;
  BOOLEAN left = selTable == t && column <= selColumn;
  if (!NearestColumn(t, column, left, &column)) return 0;
  if (selTable == t && (t->state & tsColumn) && selColumn == column) return 1;
  if (!CloseEditorKeeping()) return 0;
  RepaintSelection(0);
  if (selTable) selTable->state &= ~(tsRow | tsColumn | tsCell);
  selTable = t;
  selRow = 0;
  selColumn = column;
  t->state |= tsColumn;
  RepaintSelection(1);
  DS_Notify(2, table, 0, column);
  return 1;
}

// A row that is no title is its own answer. With titles in rows 1 and 2, a start at 1 gives 3. If
// nothing but titles follow, 0 is returned and result still holds the starting row.
BOOLEAN CSheetView::FindNextSelectableTableRow(uint64_t table, uint32_t row, uint32_t* result) {
  *result = row;
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t) || !(t->flags & tfTitleRows) || !DS_IsTitleRow(table, row)) return 1;
  uint32_t rows = DS_ReadRowsCount(table);
  for (uint32_t r = row + 1; r <= rows; ++r)
    if (!DS_IsTitleRow(table, r)) {
      *result = r;
      return 1;
    }
  return 0;
}

BOOLEAN CSheetView::FindPrevSelectableTableRow(uint64_t table, uint32_t row, uint32_t* result) {
  *result = row;
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t) || !(t->flags & tfTitleRows) || !DS_IsTitleRow(table, row)) return 1;
  // The test comes before the decrement: from row 3 the loop looks at 2 and 1 and stops, so row 0
  // is never asked for.
  for (uint32_t r = row; r-- > 1;)
    if (!DS_IsTitleRow(table, r)) {
      *result = r;
      return 1;
    }
  return 0;
}

BOOLEAN CSheetView::SelFirstTableRow(uint64_t table) {
  uint32_t r = 1;
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t) || !PassTitleRows(t, &r, 1)) return 0;
  return SelTableRow(table, r);
}

BOOLEAN CSheetView::SelLastTableRow(uint64_t table) {
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t)) return 0;
  uint32_t r = GetTableRows(table);
  if (!PassTitleRows(t, &r, -1)) return 0;
  return SelTableRow(table, r);
}

BOOLEAN CSheetView::SelNextTableRow(uint64_t table) {
  CTableTreeElem* t = nullptr;
  // selRow counts in the selected table, so the move is refused for another handle. With a column
  // selected selRow is 0, and the first row comes next.
  if (!FindTableByHandle(table, &t) || selTable != t) return 0;
  uint32_t r = selRow + 1;
  if (!PassTitleRows(t, &r, 1)) return 0;
  return SelTableRow(table, r);
}

BOOLEAN CSheetView::SelPrevTableRow(uint64_t table) {
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t) || selTable != t || selRow <= 1) return 0;
  uint32_t r = selRow - 1;
  if (!PassTitleRows(t, &r, -1)) return 0;
  return SelTableRow(table, r);
}

BOOLEAN CSheetView::SelFirstTableColumn(uint64_t table) { return SelTableColumn(table, 1); }
BOOLEAN CSheetView::SelNextTableColumn(uint64_t table) { return SelTableColumn(table, selColumn + 1); }
BOOLEAN CSheetView::SelPrevTableColumn(uint64_t table) {
  return selColumn > 1 ? SelTableColumn(table, selColumn - 1) : 0;
}
BOOLEAN CSheetView::SelLastTableColumn(uint64_t table) {
  if (!selTable) return 0;
  return SelTableColumn(table, selTable->ColumnCount());
}

BOOLEAN CSheetView::SelFirstTableCell(uint64_t table, BOOLEAN inRow) {
  if (inRow) return SelTableCell(table, selRow, 1);
  uint32_t r = 1;
  if (!FindNextSelectableTableRow(table, 1, &r)) return 0;
  return SelTableCell(table, r, selColumn);
}

BOOLEAN CSheetView::SelLastTableCell(uint64_t table, BOOLEAN inRow) {
  if (inRow) return SelTableCell(table, selRow, GetTableColumns(table));
  uint32_t rows = GetTableRows(table), r = rows;
  if (!FindPrevSelectableTableRow(table, rows, &r)) return 0;
  return SelTableCell(table, r, selColumn);
}

BOOLEAN CSheetView::SelNextTableCell(uint64_t table, BOOLEAN inRow) {
  if (inRow) return SelTableCell(table, selRow, selColumn + 1);
  // Copies, because the vertical search may end in a nested table or in the owner and then changes
  // all three. The cell selected belongs to t, which need not be table.
  uint64_t t = table;
  uint32_t r = selRow, c = selColumn;
  if (!FindNextSelectableCell(&t, &r, &c, 0, 1)) return 0;
  return SelTableCell(t, r, c);
}

BOOLEAN CSheetView::SelPrevTableCell(uint64_t table, BOOLEAN inRow) {
  if (inRow) return selColumn > 1 ? SelTableCell(table, selRow, selColumn - 1) : 0;
  uint64_t t = table;
  uint32_t r = selRow, c = selColumn;
  if (!FindPrevSelectableCell(&t, &r, &c, 0, 1)) return 0;
  return SelTableCell(t, r, c);
}

BOOLEAN CSheetView::SelFirstCell() {
  CTableTreeElem* root = RootTable();
  return root ? SelTableCell(root->handle, 1, 1) : 0;
}

BOOLEAN CSheetView::SelLastCell() {
  CTableTreeElem* t = RootTable();
  if (!t) return 0;
  // Goes down through the table open under each last row until there is none. The guard limits the
  // steps to the number of tables plus one, so tables nested in a circle cannot hold the loop.
  for (uint32_t guard = 0; guard <= tables.count; ++guard) {
    CTableTreeElem* nested = OpenedNested(t, GetTableRows(t->handle), nullptr);
    if (!nested) break;
    t = nested;
  }
  uint32_t rows = GetTableRows(t->handle), columns = t->ColumnCount();
  if (SelTableCell(t->handle, rows, columns)) return 1;
  uint64_t h = t->handle;
  // One past the last column, because the backward search moves before it tests: with 4 columns it
  // starts at 5 and steps to 4.
  uint32_t r = rows, c = columns + 1;
  if (!FindPrevSelectableCell(&h, &r, &c, 0, 0)) return 0;
  return SelTableCell(h, r, c);
}

BOOLEAN CSheetView::SelNextCell() {
  if (!selTable) return 0;
  uint64_t t = selTable->handle;
  uint32_t r = selRow, c = selColumn;
  if (!FindNextSelectableCell(&t, &r, &c, 0, 0)) return 0;
  return SelTableCell(t, r, c);
}

BOOLEAN CSheetView::SelPrevCell() {
  if (!selTable) return 0;
  uint64_t t = selTable->handle;
  uint32_t r = selRow, c = selColumn;
  if (!FindPrevSelectableCell(&t, &r, &c, 0, 0)) return 0;
  return SelTableCell(t, r, c);
}

namespace {
void SelectAtY(CSheetView* g, CTableTreeElem* t, int32_t y, BOOLEAN rowSel, uint32_t column) {
  uint32_t row = 0;
  if (!g->FindRowByYPos(t, y, &row) || row == 0) row = g->GetTableRows(t->handle);
  if (row > g->GetTableRows(t->handle)) row = g->GetTableRows(t->handle);
  if (rowSel) {
    g->SelTableRow(t->handle, row);
  } else if (!g->SelTableCell(t->handle, row, column)) {
    g->SelTableCell(t->handle, row, 1);
  }
}
}  // namespace

BOOLEAN CSheetView::SelNextPage() {
  if (!selTable) return 0;
  BOOLEAN rowSel = (selTable->state & tsRow) != 0;
  vcom::CRect r;
  if (rowSel)
    GetTableRowRect(selTable->handle, selRow, &r);
  else
    GetTableCellRect(selTable->handle, selRow, selColumn ? selColumn : 1, &r);
  int32_t vh = scroller ? static_cast<int32_t>(scroller->visibleHeight) : rect.height;
  // Half a row is added to aim at the middle of a row: top 40, a view of 300 and rows of 20 give
  // 350.
  int32_t y = r.top + vh + static_cast<int32_t>(selTable->rowDepth) / 2;
  // Kept on the last pixel of the sheet. The comparison is made without vOffset, and the result
  // has it added again. With a height of 330 and vOffset 0, 350 becomes 329.
  if (y - vOffset > sheetRect.height - 1) y = sheetRect.height - 1 + vOffset;
  uint32_t column = selColumn;
  CTableTreeElem* t = nullptr;
  // If no table lies at y, a second point lower by minRowDepth is tried; if that misses too, the
  // last cell is taken.
  if (!FindTableByYPos(y, &t) && !FindTableByYPos(y + static_cast<int32_t>(minRowDepth), &t)) {
    SelLastCell();
    if (selTable && column) SelTableCell(selTable->handle, selRow, column);
    return 1;
  }
  SelectAtY(this, t, y, rowSel, column);
  return 1;
}

BOOLEAN CSheetView::SelPrevPage() {
  if (!selTable) return 0;
  BOOLEAN rowSel = (selTable->state & tsRow) != 0;
  vcom::CRect r;
  if (rowSel)
    GetTableRowRect(selTable->handle, selRow, &r);
  else
    GetTableCellRect(selTable->handle, selRow, selColumn ? selColumn : 1, &r);
  int32_t vh = scroller ? static_cast<int32_t>(scroller->visibleHeight) : rect.height;
  // Unlike SelNextPage this works without vOffset, so that 0 is the top of the sheet, and adds it
  // back for the searches. A row at 500 in the sheet, rows of 20 and a view of 300 give 210.
  int32_t y = r.top - vOffset + static_cast<int32_t>(selTable->rowDepth) / 2 - vh;
  uint32_t column = selColumn;
  CTableTreeElem* root = RootTable();
  if (y <= 0) {
    if (rowSel)
      return SelTableRow(root->handle, 1);
    if (!SelTableCell(root->handle, 1, column)) SelTableCell(root->handle, 1, 1);
    return 1;
  }
  CTableTreeElem* t = nullptr;
  if (!FindTableByYPos(y + vOffset, &t)) t = root;
  uint32_t row = 0;
  if (!FindRowByYPos(t, y + vOffset, &row) || row == 0) row = 1;
  if (rowSel) return SelTableRow(t->handle, row);
  if (!SelTableCell(t->handle, row, column)) SelTableCell(t->handle, row, 1);
  return 1;
}

// --- searching -------------------------------------------------------------------------

BOOLEAN CSheetView::FindNextSelectableCell(uint64_t* table, uint32_t* row, uint32_t* column, BOOLEAN skip,
                                           BOOLEAN vertical) {
  uint64_t th = *table;
  uint32_t r = *row, c = *column;
  // The bound ends the search if the table links form a circle. Nested tables are searched by
  // recursion, while climbing to the owner is done in this loop.
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    CTableTreeElem* t = nullptr;
    if (!FindTableByHandle(th, &t)) return 0;
    uint32_t rows = GetTableRows(th), columns = t->ColumnCount();
    CNodeCellTreeElem* node = nullptr;
    CTableTreeElem* nested = nullptr;
    if (vertical) {
      if (!skip) {
        // A node cell in the current column is preferred. Failing that, the first expanded one in
        // the row counts, since its table lies below the row all the same.
        if (!(t->FindNodeCell(r, c, &node) && node->Expanded() && FindTableByHandle(node->table, &nested)))
          nested = nullptr;
        if (!nested && t->FindFirstNodeCellInRow(r, 1, &node) && !FindTableByHandle(node->table, &nested))
          nested = nullptr;
        if (nested && nested != t) {
          if (IsSelectableCell(nested->handle, 1, 1) && GetTableRows(nested->handle) >= 1) {
            *table = nested->handle;
            *row = 1;
            *column = 1;
            return 1;
          }
          uint64_t nt = nested->handle;
          uint32_t nr = 1, nc = 1;
          if (FindNextSelectableCell(&nt, &nr, &nc, 0, 1)) {
            *table = nt;
            *row = nr;
            *column = nc;
            return 1;
          }
          return 0;  // the search in the nested table went on in this one already
        }
      }
      if (r >= rows) {
        CTableTreeElem* owner = nullptr;
        if (t->owner == NoTable || !FindTableByHandle(t->owner, &owner) || !owner->FindNodeCellByTable(th, &node))
          return 0;
        // Climbs to the row that holds the node cell. skip keeps the next turn from entering the
        // nested table again, so from the last row of a table opened under row 3 the search goes
        // on with row 4, column 1.
        th = owner->handle;
        r = node->row;
        c = 1;
        skip = 1;
        continue;
      }
      ++r;
      if (IsTitle(t, r)) continue;
      if (IsSelectableCell(th, r, c)) {
        *table = th;
        *row = r;
        *column = c;
        return 1;
      }
      continue;
    }
    // Reading order.
    if (t->FindNodeCell(r, c, &node) && node->Expanded() && FindTableByHandle(node->table, &nested) && nested != t) {
      uint64_t nt = nested->handle;
      // Column 0 lies before the first, so the inner search steps to column 1 and tests it like
      // the others.
      uint32_t nr = 1, nc = 0;
      if (FindNextSelectableCell(&nt, &nr, &nc, skip, 0)) {
        *table = nt;
        *row = nr;
        *column = nc;
        return 1;
      }
      // The inner search climbs back to this table by itself, so its failure is final.
      return 0;
    }
    if (c >= columns) {
      if (r >= rows) {
        CTableTreeElem* owner = nullptr;
        if (t->owner == NoTable || !FindTableByHandle(t->owner, &owner) || !owner->FindNodeCellByTable(th, &node))
          return 0;
        th = owner->handle;
        r = node->row;
        // A column number beyond the last makes the next turn go to the owner's next row. Cells to
        // the right of the node cell are not visited in this order.
        c = 0xFFFFFFFFu;
        continue;
      }
      ++r;
      c = 1;
    } else {
      ++c;
    }
    if (IsTitle(t, r)) {
      c = columns;
      continue;
    }
    if (IsSelectableCell(th, r, c)) {
      *table = th;
      *row = r;
      *column = c;
      return 1;
    }
  }
  return 0;
}

BOOLEAN CSheetView::FindPrevSelectableCell(uint64_t* table, uint32_t* row, uint32_t* column, BOOLEAN skip,
                                           BOOLEAN vertical) {
  uint64_t th = *table;
  uint32_t r = *row, c = *column;
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    CTableTreeElem* t = nullptr;
    if (!FindTableByHandle(th, &t)) return 0;
    uint32_t columns = t->ColumnCount();
    CNodeCellTreeElem* node = nullptr;
    CTableTreeElem* nested = nullptr;
    // Moves the search position to the node cell in the owner. Returns 0 at a table without an
    // owner, or when the links upwards cannot be followed, and the search then ends.
    auto leave = [&]() -> int {
      CTableTreeElem* owner = nullptr;
      if (t->owner == NoTable || !FindTableByHandle(t->owner, &owner) || !owner->FindNodeCellByTable(th, &node))
        return 0;
      th = owner->handle;
      r = node->row;
      c = node->column;
      return 1;
    };
    if (vertical) {
      // Going up, a table open under the row above lies between the two rows, so from row 5 the
      // one under row 4 is entered first, at its last row.
      if (!skip && r > 1) {
        if (!(t->FindNodeCell(r - 1, c, &node) && node->Expanded() && FindTableByHandle(node->table, &nested)))
          nested = nullptr;
        if (!nested && t->FindFirstNodeCellInRow(r - 1, 1, &node) && !FindTableByHandle(node->table, &nested))
          nested = nullptr;
        if (nested && nested != t) {
          uint32_t nrows = GetTableRows(nested->handle);
          if (nrows && IsSelectableCell(nested->handle, nrows, 1)) {
            *table = nested->handle;
            *row = nrows;
            *column = 1;
            return 1;
          }
          uint64_t nt = nested->handle;
          uint32_t nr = nrows, nc = 1;
          if (nrows && FindPrevSelectableCell(&nt, &nr, &nc, 0, 1)) {
            *table = nt;
            *row = nr;
            *column = nc;
            return 1;
          }
        }
      }
      // Above the first row of a nested table comes the node cell that opens it. It is returned
      // without a test for selectability; SelTableCell looks for a neighbour if the column cannot
      // be used.
      if (r <= 1) {
        if (!leave()) return 0;
        *table = th;
        *row = r;
        *column = c;
        return 1;
      }
      --r;
      if (IsTitle(t, r)) continue;
      if (IsSelectableCell(th, r, c)) {
        *table = th;
        *row = r;
        *column = c;
        return 1;
      }
      continue;
    }
    // Reverse reading order: move first.
    uint32_t start = c;
    BOOLEAN rowChanged = 0;
    if (c > 1 && c != 0xFFFFFFFFu) {
      --c;
    } else {
      if (r <= 1) {
        if (!leave()) return 0;
        c += 1;  // resumes at the node cell itself
        continue;
      }
      --r;
      c = columns;
      rowChanged = 1;
    }
    if (t->nodeCells.count) {
      // Mirrors the forward order, in which cells right of an expanded node cell are not visited.
      // After a change of row the look at node cells begins with the last column; within a row it
      // begins left of the column just reached. Starting at column 4 the search steps to 3 and
      // looks at 2 and 1.
      int64_t from = rowChanged ? static_cast<int64_t>(columns) : static_cast<int64_t>(start) - 2;
      for (int64_t k = from; k >= 1; --k) {
        if (t->FindNodeCell(r, static_cast<uint32_t>(k), &node) && node->Expanded() &&
            FindTableByHandle(node->table, &nested) && nested != t) {
          uint64_t nt = nested->handle;
          uint32_t nr = GetTableRows(nt), nc = nested->ColumnCount() + 1;
          if (FindPrevSelectableCell(&nt, &nr, &nc, skip, 0)) {
            *table = nt;
            *row = nr;
            *column = nc;
            return 1;
          }
          return 0;
        }
      }
    }
    if (IsTitle(t, r)) {
      c = 1;
      continue;
    }
    if (IsSelectableCell(th, r, c)) {
      *table = th;
      *row = r;
      *column = c;
      return 1;
    }
  }
  return 0;
}

// The order differs from FindNextSelectableCell: after a nested table the cells right of its node
// cell still come. With a node in column 2 of row 3, column 3 of row 3 follows the last nested
// cell. The node cell itself is tested before its table is entered.
BOOLEAN CSheetView::FindNextEditableCell(uint64_t* table, uint32_t* row, uint32_t* column) {
  uint64_t th = *table;
  uint32_t r = *row, c = *column;
  // Set after climbing out of a nested table. Without it the node cell would lead straight back
  // in, and the search would circle.
  BOOLEAN justLeft = 0;
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    CTableTreeElem* t = nullptr;
    if (!FindTableByHandle(th, &t)) return 0;
    uint32_t rows = GetTableRows(th), columns = t->ColumnCount();
    CNodeCellTreeElem* node = nullptr;
    CTableTreeElem* nested = nullptr;
    if (!justLeft && t->FindNodeCell(r, c, &node) && node->Expanded() && FindTableByHandle(node->table, &nested) &&
        nested != t) {
      uint64_t nt = nested->handle;
      uint32_t nr = 1, nc = 0;
      if (FindNextEditableCell(&nt, &nr, &nc)) {
        *table = nt;
        *row = nr;
        *column = nc;
        return 1;
      }
      return 0;
    }
    justLeft = 0;
    if (c < columns) {
      ++c;
    } else if (r < rows) {
      ++r;
      c = 1;
    } else {
      CTableTreeElem* owner = nullptr;
      if (t->owner == NoTable || !FindTableByHandle(t->owner, &owner) || !owner->FindNodeCellByTable(th, &node))
        return 0;
      th = owner->handle;
      r = node->row;
      c = node->column;  // the next step moves past the node cell
      justLeft = 1;
      continue;
    }
    CColumnListElem* col = nullptr;
    if (t->FindColumnByNumber(c, &col) && col->Visible() && !(col->flags & cfFixed) && DS_EditableCell(th, r, c)) {
      *table = th;
      *row = r;
      *column = c;
      return 1;
    }
  }
  return 0;
}

// Steps back by the same means. A node cell it reaches is tested first, and if that is not
// editable the next turn enters its open table from the end.
BOOLEAN CSheetView::FindPrevEditableCell(uint64_t* table, uint32_t* row, uint32_t* column) {
  uint64_t th = *table;
  uint32_t r = *row, c = *column;
  BOOLEAN justLeft = 0;
  for (uint32_t guard = 0; guard < 1000000; ++guard) {
    CTableTreeElem* t = nullptr;
    if (!FindTableByHandle(th, &t)) return 0;
    uint32_t columns = t->ColumnCount();
    CNodeCellTreeElem* node = nullptr;
    CTableTreeElem* nested = nullptr;
    if (!justLeft && t->FindNodeCell(r, c, &node) && node->Expanded() && FindTableByHandle(node->table, &nested) &&
        nested != t) {
      uint64_t nt = nested->handle;
      uint32_t nr = GetTableRows(nt), nc = nested->ColumnCount() + 1;
      if (nr && FindPrevEditableCell(&nt, &nr, &nc)) {
        *table = nt;
        *row = nr;
        *column = nc;
        return 1;
      }
      return 0;
    }
    justLeft = 0;
    if (c > 1) {
      --c;
    } else if (r > 1) {
      --r;
      c = columns;
    } else {
      CTableTreeElem* owner = nullptr;
      if (t->owner == NoTable || !FindTableByHandle(t->owner, &owner) || !owner->FindNodeCellByTable(th, &node))
        return 0;
      th = owner->handle;
      r = node->row;
      c = node->column;
      justLeft = 1;
      continue;
    }
    CColumnListElem* col = nullptr;
    if (t->FindColumnByNumber(c, &col) && col->Visible() && !(col->flags & cfFixed) && DS_EditableCell(th, r, c)) {
      *table = th;
      *row = r;
      *column = c;
      return 1;
    }
  }
  return 0;
}

// --- editing ---------------------------------------------------------------------------

void CSheetView::ShowCellEditor(uint64_t table, uint32_t row, uint32_t column) {
  CTableTreeElem* t = nullptr;
  if (table == NoTable || !row || !column) return;
  if (EditorOpen() && editorTable == table && editorRow == row && editorColumn == column) return;
  if (!FindTableByHandle(table, &t) || column > t->ColumnCount() || row > GetTableRows(table)) return;
  if (!CloseEditorKeeping()) return;
  // The last row of such a table has to be appended in the data source before it can be edited. If
  // that is refused, the layout is redone and no editor opens.
  if ((t->flags & tfAppendRow) && row >= GetTableRows(table)) {
    if (!DS_AppendRow(table)) {
      CalcSheetRect();
      InvalidateView();
      return;
    }
    CTableTreeElem* owner = nullptr;
    CNodeCellTreeElem* node = nullptr;
    // When the nested table itself hangs under the last row of an owner with tfAppendRow, that row
    // has to be appended as well.
    if (FindTableByHandle(t->owner, &owner) && (owner->flags & tfAppendRow) &&
        owner->FindNodeCellByTable(table, &node) && node->row >= GetTableRows(owner->handle))
      DS_AppendRow(owner->handle);
    CalcSheetRect();
    InvalidateView();
  }
  // Taken after the append and the new layout, which can move the cells.
  vcom::CRect cell, er;
  GetTableCellRect(table, row, column, &cell);
  GetTableCellEditorRect(table, row, column, &er);
  view::CView* editor = nullptr;
  if (DS_CreateCellEditor(table, row, column, &editor) && editor) {
    BOOLEAN moved = !(selTable == t && (t->state & tsCell) && selRow == row && selColumn == column);
    if (moved) {
      RepaintSelection(0);
      if (selTable) selTable->state &= ~(tsRow | tsColumn | tsCell);
      selTable = t;
      selRow = row;
      selColumn = column;
      t->state |= tsCell;
    }
    // The fields are set before MoveEditor, which does nothing while EditorOpen is false. The
    // position is computed after the scroller's update, and the editor is shown once it is in
    // place.
    cellEditor = editor;
    editorTable = table;
    editorRow = row;
    editorColumn = column;
    Register(editor);
    UpdateScroller();
    MoveEditor();
    if (!cell.Equals(&er)) InvalidateRect(cell);
    editor->Show();
    editor->Select();
    if (moved) DS_Notify(0, table, row, column);
  } else {
    cellEditor = nullptr;
    editorTable = NoTable;
    editorRow = editorColumn = 0;
    InvalidateRect(cell);
  }
}

void CSheetView::HideCellEditor(BOOLEAN cancel) {
  if (!EditorOpen()) return;
  vcom::CRect cell;
  GetTableCellRect(editorTable, editorRow, editorColumn, &cell);
  view::CView* editor = cellEditor;
  uint64_t table = editorTable;
  uint32_t row = editorRow, column = editorColumn;
  // The fields are cleared before the calls below. Should one of them lead to SetSelect and back
  // here, EditorOpen is false and the second call returns at once.
  cellEditor = nullptr;
  editorTable = NoTable;
  editorRow = editorColumn = 0;
  if (editor->owner == this) Forget(editor);
  DS_DoneCellEditor(table, row, column, &editor, cancel);
  InvalidateRect(cell);
}

// The result 0 means that the editor is still open and the caller has to give up its move. Nothing
// open counts as success.
BOOLEAN CSheetView::CloseEditorKeeping() {
  if (!EditorOpen()) return 1;
  if (!CheckCellEditorData()) return 0;
  HideCellEditor(0);
  return 1;
}

BOOLEAN CSheetView::CheckCellEditorData() {
  if (!selTable || !EditorOpen()) return 1;
  return DS_CheckCellEditorData(editorTable, editorRow, editorColumn, cellEditor);
}

BOOLEAN CSheetView::EditNextCell() {
  if (editorTable == NoTable) return 0;
  uint64_t t = editorTable;
  uint32_t r = editorRow, c = editorColumn;
  if (!FindNextEditableCell(&t, &r, &c)) return 0;
  // The old editor is closed in here, after its check. The result 1 says that a cell was found,
  // not that an editor opened in it.
  ShowCellEditor(t, r, c);
  return 1;
}

BOOLEAN CSheetView::EditPrevCell() {
  if (editorTable == NoTable) return 0;
  uint64_t t = editorTable;
  uint32_t r = editorRow, c = editorColumn;
  if (!FindPrevEditableCell(&t, &r, &c)) return 0;
  ShowCellEditor(t, r, c);
  return 1;
}

// --- framework overrides ---------------------------------------------------------------

void CSheetView::SetSelect(BOOLEAN selected) {
  if ((sheetOptions & soFocusLossCancels) && !selected) HideCellEditor(1);
  view::CNodeView::SetSelect(selected);
  RepaintSelection(1);
}

void CSheetView::CopySelection() {
  // Only a cell has one text to copy.
  if (!selTable || !(selTable->state & tsCell)) return;
  char* text = new char[4096];
  // The buffer has 4096 characters, the data source gets 4095 as the last index, and strnlen stops
  // there, so an unterminated text is not read past the end.
  std::memset(text, 0, 4096);
  vgr::TIcon* icon = nullptr;
  vfont::TFont* font = nullptr;
  uint32_t colour = 0, paper = 0;
  // The cell is read as every other read: inside the data source's brackets.
  const uint64_t table = selTable->handle;
  if (DS_PrepareTableData(table)) {
    if (DS_PrepareRowData(table, selRow)) {
      DS_ReadCellData(table, selRow, selColumn, 4095, text, &icon, &font, &colour, &paper);
      DS_CancelRowData(table, selRow);
      vcom::TextClipCopyA(text, static_cast<uint32_t>(strnlen(text, 4095)));
    }
    DS_CancelTableData(table);
  }
  delete[] text;
}

void CSheetView::ToggleSelectedNode(BOOLEAN expand, BOOLEAN collapse) {
  if (!selTable || !(selTable->state & tsCell)) return;
  CNodeCellTreeElem* node = nullptr;
  // An existing node cell decides alone, and asking to expand an open one does nothing. A dummy
  // column is looked at only when no node cell exists.
  if (selTable->FindNodeCell(selRow, selColumn, &node)) {
    if (!node->Expanded() && expand)
      ExpandTable(node->table);
    else if (node->Expanded() && collapse)
      CollapseTable(node->table);
    return;
  }
  CColumnListElem* c = nullptr;
  if (expand && selTable->FindColumnByNumber(selColumn, &c) && (c->flags & cfDummyNode))
    ExpandDummyTable(selTable->handle, selRow, selColumn);
}

void CSheetView::GridCommand(vcore::TEvent* e) {
  StopEvent(e);
  CTableTreeElem* t = selTable;
  BOOLEAN cell = t && (t->state & tsCell);
  uint64_t h = t ? t->handle : NoTable;
  switch (e->code) {
    case gcCopy: CopySelection(); break;
    case gcInsertRow: InsertRow(); break;
    case gcDeleteRow: DeleteRow(); break;
    case gcEdit:
      if (cell) ShowCellEditor(h, selRow, selColumn);
      break;
    case gcEditPrev:
      if (!CheckCellEditorData()) break;
      if ((sheetOptions & soEditorKeysClose) || !EditPrevCell()) HideCellEditor(0);
      break;
    case gcEditNext:
    case gcEnter: {
      if (!CheckCellEditorData()) break;
      // The position is saved, because HideCellEditor resets the fields from which the search for
      // the next cell starts.
      BOOLEAN was = EditorOpen();
      uint64_t et = editorTable;
      uint32_t er = editorRow, ec = editorColumn;
      HideCellEditor(0);
      if (e->code == gcEnter && cell) {
        CNodeCellTreeElem* node = nullptr;
        if (selTable->FindNodeCell(selRow, selColumn, &node) && !node->Expanded()) {
          ExpandTable(node->table);
          break;
        }
      }
      // The next editor opens only to continue an edit; if none was open before, the command ends
      // here.
      if (!was || (sheetOptions & soEditorKeysClose)) break;
      if (FindNextEditableCell(&et, &er, &ec)) ShowCellEditor(et, er, ec);
      break;
    }
    case gcCancelEdit:
      if (CheckCellEditorData()) HideCellEditor(1);
      break;
    case gcUp:
    case gcDown:
      if (cell)
        e->code == gcUp ? SelPrevTableCell(h, 0) : SelNextTableCell(h, 0);
      else if (t && (t->flags & tfRows))
        e->code == gcUp ? SelPrevTableRow(h) : SelNextTableRow(h);
      break;
    case gcLeft:
    case gcRight:
      if (cell)
        e->code == gcLeft ? SelPrevTableCell(h, 1) : SelNextTableCell(h, 1);
      else if (t && (t->flags & tfColumns))
        e->code == gcLeft ? SelPrevTableColumn(h) : SelNextTableColumn(h);
      break;
    case gcHome:
    case gcEnd:
      if (cell)
        e->code == gcHome ? SelFirstTableCell(h, 1) : SelLastTableCell(h, 1);
      else if (t && (t->flags & tfColumns))
        e->code == gcHome ? SelFirstTableColumn(h) : SelLastTableColumn(h);
      break;
    case gcTableFirst:
      if (t) SelTableCell(h, 1, 1);
      break;
    case gcTableLast:
      if (t) SelTableCell(h, GetTableRows(h), t->ColumnCount());
      break;
    case gcPrevCell: SelPrevCell(); break;
    case gcNextCell: SelNextCell(); break;
    case gcPageUp:
      if (t) SelPrevPage();
      break;
    case gcPageDown:
      if (t) SelNextPage();
      break;
    case gcFirstCell:
      if (tables.count) SelFirstCell();
      break;
    case gcLastCell:
      if (tables.count) SelLastCell();
      break;
    case gcExpand: ToggleSelectedNode(1, 0); break;
    case gcCollapse: ToggleSelectedNode(0, 1); break;
    default: break;
  }
}

void CSheetView::TranslateKey(vcore::TEvent* e) {
  uint32_t code = e->code;
  // The navigation cluster's Insert, Delete and Enter are the same keys here
  // as their numeric-pad twins.
  uint32_t key = code & ~vcore::kExtendSelect;
  // Bits 8 to 15 hold the virtual key: 0x0D0D gives 0x0D. The three keys tested below lose the
  // extended bit; other extended keys keep it and so have codes of their own in the switch.
  uint32_t vk = (key >> 8) & 0xFF;
  if ((key & vcore::kExtended) && (vk == 0x2D || vk == 0x2E || vk == 0x0D)) key &= ~vcore::kExtended;
  BOOLEAN editing = EditorOpen();
  BOOLEAN rowOrCell = selTable && (selTable->state & (tsRow | tsCell));
  uint32_t cmd = 0;
  // This outer switch is looked at even with an editor open. The inner one under default is
  // reached only without an editor, so its keys stay free for the editor's own use.
  switch (key) {
    case 0x42100: cmd = gcPageUp; break;
    case 0x42200: cmd = gcPageDown; break;
    case 0x42300: cmd = gcEnd; break;
    case 0x42400: cmd = gcHome; break;
    case 0x42500: cmd = gcLeft; break;
    case 0x42600: cmd = gcUp; break;
    case 0x42700: cmd = gcRight; break;
    case 0x42800: cmd = gcDown; break;
    case 0x62100:
    case 0x62400: cmd = gcTableFirst; break;
    case 0x62200:
    case 0x62300: cmd = gcTableLast; break;
    case 0x22D00:
    case 0x24303:
      if (!editing) cmd = gcCopy;
      break;
    case 0x0909: cmd = editing ? gcEditNext : gcNextCell; break;
    case 0x10909: cmd = editing ? gcEditPrev : gcPrevCell; break;
    case 0x0D0D:
      // Enter goes by precedence: it finishes an open editor, else edits an editable cell, else
      // opens or closes a node, and failing all that tries to edit.
      if (editing) {
        cmd = gcEnter;
      } else if (!selTable || ((selTable->state & tsCell) && DS_EditableCell(selTable->handle, selRow, selColumn))) {
        cmd = gcEdit;
      } else if (selTable->state & tsCell) {
        CNodeCellTreeElem* node = nullptr;
        CColumnListElem* c = nullptr;
        if (selTable->FindNodeCell(selRow, selColumn, &node)) {
          if (node->Expanded())
            CollapseTable(node->table);
          else
            ExpandTable(node->table);
        } else if (selTable->FindColumnByNumber(selColumn, &c) && (c->flags & cfDummyNode)) {
          ExpandDummyTable(selTable->handle, selRow, selColumn);
        } else {
          cmd = gcEdit;
        }
        // No command follows when a node was toggled, so the event is stopped here instead of at
        // the end.
        StopEvent(e);
      } else {
        cmd = gcEdit;
      }
      break;
    case 0x10D0D:
      if (editing) cmd = gcEditPrev;
      break;
    case 0x1B1B: cmd = gcCancelEdit; break;
    default:
      if (editing) break;
      switch (key) {
        case 0x2100: cmd = gcPageUp; break;
        case 0x2200: cmd = gcPageDown; break;
        case 0x2300: cmd = gcEnd; break;
        case 0x2400: cmd = gcHome; break;
        case 0x2500: cmd = gcLeft; break;
        case 0x2600: cmd = gcUp; break;
        case 0x2700: cmd = gcRight; break;
        case 0x2800: cmd = gcDown; break;
        case 0x22100: cmd = gcFirstCell; break;
        case 0x22200: cmd = gcLastCell; break;
        case 0x22300: cmd = gcTableLast; break;
        case 0x22400: cmd = gcTableFirst; break;
        case 0x2D00:
          if (rowOrCell) cmd = gcInsertRow;
          break;
        case 0x2E00:
          if (rowOrCell) cmd = gcDeleteRow;
          break;
        case 0x6B2B: cmd = gcExpand; break;
        case 0x6D2D: cmd = gcCollapse; break;
        default: break;
      }
  }
  if (!cmd) return;
  StopEvent(e);
  // Sent as a command instead of being carried out here. ReceiveEvent passes it to GridCommand,
  // because its data names this grid.
  MakeEvent(vcore::evCommand, cmd, this);
}

void CSheetView::TrackColumnWidth(CTableTreeElem* t, uint32_t, CColumnListElem* c) {
  BOOLEAN editing = EditorOpen();
  if (editing) cellEditor->Hide();
  int32_t left = t->dataRect.left + c->x + hOffset;
  int32_t limit = scroller ? static_cast<int32_t>(scroller->visibleWidth) - 1 : rect.width - 1;
  BeginCaptureMouse();
  vcore::TEvent w;
  const int32_t startX = trackX, startWidth = c->width;
  // Runs its own event loop until the button is released, so MouseDown does not go on before the
  // drag is over.
  while (WaitForEvent(&w)) {
    if (w.type & (vcore::evMouseMove | vcore::evMouseMoveOut)) {
      ConvertToRel(&w);
      // The pointer cannot be confined on every desktop: its position is.
      left = t->dataRect.left + c->x + hOffset;
      // Measured from the start of the drag and not from the last step: a start at 200 with width
      // 80 and the pointer at 230 give 110.
      int32_t width = startWidth + static_cast<int32_t>(w.code) - startX;
      // With left at 150 and limit at 399 the width is at most 250. The minimum is applied
      // afterwards and wins.
      if (width > limit - left + 1) width = limit - left + 1;
      if (width < c->minimalWidth) width = c->minimalWidth;
      if (width != c->width) {
        c->width = width;
        c->userWidth = width;
        c->mode = cmUser;
        c->state |= csUserWidth | csUserWidth2;
        // The visible columns to the right are strung together again from the new edge: with x 100
        // and width 110 the next one starts at 210. Hidden ones are passed over and keep their x.
        int32_t nx = c->x + c->width;
        CColumnListElem* n = c;
        while (t->columns.Find(n) && t->columns.GetNext(&n)) {
          if (!n->Visible()) continue;
          n->x = nx;
          nx += n->width;
        }
        t->columnsWidth = static_cast<uint32_t>(t->ColumnsRight());
        CalcSheetRect();
        InvalidateView();
      }
    } else if (w.type == vcore::evButtonUp) {
      break;
    }
  }
  EndCaptureMouse();
  if (editing && EditorOpen()) {
    MoveEditor();
    cellEditor->Show();
  }
}

BOOLEAN CSheetView::ToggleNodeAt(CTableTreeElem* t, uint32_t row, uint32_t number, CColumnListElem* c,
                                 vcom::TPoint p) {
  // Node symbols are kept in sheet coordinates, so the offsets come off the pointer. The dummy
  // symbol below is built from a view rectangle and is tested with p itself.
  vcom::TPoint q{p.x - hOffset, p.y - vOffset};
  CNodeCellTreeElem* node = nullptr;
  if (t->FindNodeCell(row, number, &node)) {
    if (!node->InRect(q)) return 0;
    if (node->Expanded())
      CollapseTable(node->table);
    else
      ExpandTable(node->table);
    return 1;
  }
  vcom::CRect cr, dummy;
  GetTableCellRect(t->handle, row, number, &cr);
  // The symbol is a square of 9 pixels, 4 from the cell's left edge and centred in the row: a
  // rowDepth of 21 puts it 6 below the top.
  dummy.Init(cr.left + 4, cr.top + (static_cast<int32_t>(t->rowDepth) - 9) / 2, 9, 9);
  if (!(c->flags & cfDummyNode) || !dummy.InRect(p)) return 0;
  ExpandDummyTable(t->handle, row, number);
  return 1;
}

void CSheetView::MouseDown(vcore::TEvent* e) {
  vcom::TPoint p{static_cast<int32_t>(e->code), e->y};
  StopEvent(e);
  CTableTreeElem* t = nullptr;
  // Remembers whether the click ended on a selected cell. If not, an editor still open is closed
  // at the end, keeping its value, provided that passes the check.
  BOOLEAN selectedCell = 0;
  if (FindTableByPos(p, &t)) {
    vcom::TPoint q{p.x - hOffset, p.y - vOffset};
    if (t->cornerRect.width > 0 && t->cornerRect.InRect(q)) return;
    vcom::CRect h;
    uint32_t number = 0;
    CColumnListElem* c = nullptr;
    if (t->FindColumnHeaderRectByPos(p, &h)) {
      if (t->EndOfColumnHeader(p, &number, &c)) {
        trackX = p.x;
        TrackColumnWidth(t, number, c);
      } else if (t->FindColumnByPos(q.x, &number, &c) && (t->flags & tfColumns) &&
                 IsSelectableCell(t->handle, 0, number)) {
        SelTableColumn(t->handle, number);
      }
    } else if (t->rowHeaderRect.width > 0 && t->rowHeaderRect.InRect(q) && !t->dataRect.InRect(q)) {
      uint32_t row = 0;
      if (FindRowByPos(t, p, &row) && (t->flags & tfRows)) SelTableRow(t->handle, row);
    } else {
      uint32_t row = 0;
      if (FindCellByPos(t, p, &row, &number, &c)) {
        // The node symbol is tried before the selection, so a click that hits it does not go on to
        // select the cell.
        if (ToggleNodeAt(t, row, number, c, p)) {
          // The symbol opened or closed its table.
        } else if (t->flags & tfCells) {
          if (EditorOpen() && editorTable == t->handle && editorRow == row && editorColumn == number) return;
          // SelTableCell carries an open editor along by itself, so one is opened here only if
          // there was none before.
          BOOLEAN was = EditorOpen();
          if (SelTableCell(t->handle, row, number)) {
            selectedCell = 1;
            // selRow and selColumn are used instead of the clicked numbers, because a fixed column
            // may have been replaced by its neighbour.
            if (!was && !(sheetOptions & soClickSelects)) ShowCellEditor(t->handle, selRow, selColumn);
          }
        } else if (t->flags & tfRows) {
          SelTableRow(t->handle, row);
        } else if ((t->flags & tfColumns) && IsSelectableCell(t->handle, 0, number)) {
          SelTableColumn(t->handle, number);
        }
      }
    }
  }
  if (!selectedCell && EditorOpen() && CheckCellEditorData()) HideCellEditor(0);
}

void CSheetView::MouseDoubleClick(vcore::TEvent* e) {
  vcom::TPoint p{static_cast<int32_t>(e->code), e->y};
  StopEvent(e);
  CTableTreeElem* t = nullptr;
  if (!FindTableByPos(p, &t)) return;
  uint32_t number = 0;
  CColumnListElem* c = nullptr;
  if (t->EndOfColumnHeader(p, &number, &c)) {
    // Undoes a drag: the column returns to the optimal mode, then the column widths, the sheet and
    // the editor's place are worked out in that order.
    c->mode = cmOptimal;
    c->state &= ~csUserWidth;
    t->CalcColumnsWidth(this);
    CalcSheetRect();
    MoveEditor();
    InvalidateView();
    vgr::SetStockMouse(0);
    return;
  }
  uint32_t row = 0;
  if (FindCellByPos(t, p, &row, &number, &c)) {
    if (ToggleNodeAt(t, row, number, c, p)) return;
  }
  // Acts on the selected cell, which with soClickSelects is the one the first click chose. Without
  // that option a single click opens the editor already.
  if ((t->flags & tfCells) && selTable && (selTable->state & tsCell) && (sheetOptions & soClickSelects))
    ShowCellEditor(selTable->handle, selRow, selColumn);
}

void CSheetView::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) return;
  if (e->type == vcore::evMouseMove) {
    vcom::TPoint p{static_cast<int32_t>(e->code), e->y};
    CTableTreeElem* t = nullptr;
    uint32_t number = 0;
    CColumnListElem* c = nullptr;
    if (FindTableByPos(p, &t) && t->EndOfColumnHeader(p, &number, &c)) {
      vgr::SetStockMouse(kStockSplitWE);
      StopEvent(e);
      return;
    }
  }
  // The framework comes first: an event that it or a child view such as the editor has stopped
  // does not reach the grid's own keys, clicks and commands.
  view::CNodeView::ReceiveEvent(e);
  if (e->stopped) return;
  if (e->type & vcore::evKeyMask) {
    TranslateKey(e);
    return;
  }
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    if (e->click)
      MouseDoubleClick(e);
    else
      MouseDown(e);
    return;
  }
  if (IsGridCommand(e, this)) GridCommand(e);
}

}  // namespace tablegrid
