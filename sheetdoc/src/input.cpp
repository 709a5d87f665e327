// Selection, navigation, cell editors, keys, commands and the mouse in the
// sheet, its column header and its row numbers.
#include <algorithm>
#include <cstring>

#include "sheetdoc/sheetdoc.h"
#include "views/vcore.h"

namespace sheetdoc {

namespace {
// Draws the current selection at once, or removes it when selected is 0. It reads selRow,
// selColumn and selKind, so the Sel...Number methods must call it with 0 before they change those
// fields and with 1 afterwards. Without a table, a visible view or a device context it falls back
// to invalidating the whole view. Row is tested before column and column before cell, so one kind
// is drawn.
void PaintSelection(CSheetDataView* v, BOOLEAN selected) {
  if (!v->table || !v->IsVisible()) {
    v->InvalidateView();
    return;
  }
  vgr::CDeviceContext* dc = v->InitDC();
  if (!dc) {
    v->InvalidateView();
    return;
  }
  const uint32_t k = v->table->selKind;
  if (k & skRow)
    v->PaintSelRow(dc, v->selRow, selected);
  else if (k & skColumn)
    v->PaintSelColumn(dc, v->selColumn, selected);
  else if (k & skCell)
    v->PaintSelCell(dc, v->selRow, v->selColumn, selected);
  v->DoneDC();
}

// The editor stays inside the sheet: the cell's outer line may lie outside.
void ClipToView(CSheetDataView* v, vcom::CRect* r) {
  // The far edges are taken before left and top move, otherwise the width would be measured from
  // the wrong origin. With left -1, width 51 and a view 40 wide, right is min(50, 40) = 40, left
  // becomes 0 and width 40. A cell wholly outside the view ends with size 0, not a negative one.
  const int32_t right = std::min(r->left + r->width, v->rect.width);
  const int32_t bottom = std::min(r->top + r->height, v->rect.height);
  r->left = std::max(0, r->left);
  r->top = std::max(0, r->top);
  r->width = std::max(0, right - r->left);
  r->height = std::max(0, bottom - r->top);
}

// Accepts null, so the result of ColumnAtPos can be passed in unchecked.
BOOLEAN Usable(CColumnListElem* c) { return c && !c->Hidden() && !(c->flags & cfNoSelect); }

// The usable column from position in the direction (+1 / -1); 0 when none.
uint32_t UsableColumn(CSheetDataView* v, uint32_t position, int32_t dir) {
  const uint32_t n = v->table->ColumnCount();
  // The counter is signed and 64 bits wide, so stepping left from 1 reaches 0 and ends the loop
  // instead of wrapping. The start position itself counts: with column 3 hidden, a start at 3
  // gives 4 going right and 2 going left.
  for (int64_t p = position; p >= 1 && p <= int64_t(n); p += dir)
    if (Usable(v->ColumnAtPos(uint32_t(p)))) return uint32_t(p);
  return 0;
}

// Rows count from 1 while logPos.y counts from 0. With logPos.y 10 and 5 visible rows, rows 11 to
// 15 show: row 10 sets y to 9, row 16 sets it to 11. A row already in view leaves y untouched, so
// callers preload it with the present position.
void ScrollRowIntoView(CSheetDataView* v, uint32_t row, int32_t* y) {
  const int32_t first = v->logPos.y;
  const int32_t vis = int32_t(v->VisibleRows());
  if (int32_t(row) - 1 < first)
    *y = int32_t(row) - 1;
  else if (int32_t(row) > first + vis)
    *y = int32_t(row) - vis;
}

void ScrollColumnIntoView(CSheetDataView* v, uint32_t position, int32_t* x) {
  CColumnListElem* c = v->ColumnAtPos(position);
  if (!c) return;
  const int32_t m = v->margin;
  // Horizontal positions are in units of margin pixels. The left edge rounds down and the right
  // edge up, so a partly covered unit counts as needed: margin 8, x 100 and width 50 give 12 and
  // 19.
  const int32_t left = c->x / m, right = (c->x + c->width + m - 1) / m;
  if (left < v->logPos.x)
    *x = left;
  else if (right > v->logPos.x + v->logSize.x)
    *x = std::max(0, std::min(left, right - v->logSize.x));
}
}  // namespace

void CSheetDataView::GetEditorRect(vcom::CRect* r) {
  GetCellRect(editorRow, editorColumn, r);
  ClipToView(this, r);
}

// The search includes row itself. out is written on failure too, so it is a valid row only when
// the result is non-zero; running off the end leaves it at RowCount() + 1.
BOOLEAN CSheetDataView::FindNextSelectableRow(uint32_t row, uint32_t* out) {
  *out = row;
  const uint32_t rows = RowCount();
  if (table && (table->flags & tfTitleRows))
    while (*out <= rows && DS_IsTitleRow(tableHandle, *out)) ++*out;
  return *out >= 1 && *out <= rows;
}

// Mirror of FindNextSelectableRow. Running off the top stops at 0, which the range test rejects;
// the same test makes SelLastRow fail in an empty table, where the start is already 0.
BOOLEAN CSheetDataView::FindPrevSelectableRow(uint32_t row, uint32_t* out) {
  *out = row;
  if (table && (table->flags & tfTitleRows))
    while (*out >= 1 && DS_IsTitleRow(tableHandle, *out)) --*out;
  return *out >= 1 && *out <= RowCount();
}

BOOLEAN CSheetDataView::SelRowNumber(uint32_t row) {
  if (!table || row == 0 || row > RowCount()) return 0;
  if ((table->flags & tfTitleRows) && DS_IsTitleRow(tableHandle, row)) return 0;
  // Selecting the selected row again succeeds without a repaint or a notification.
  if (row == selRow && (table->selKind & skRow)) return 1;
  // The editor closes first, while the old selection still stands, and the old selection is then
  // erased using the old fields. Only after that may selRow and selKind change.
  HideCellEditor(0);
  PaintSelection(this, 0);
  if (!(table->selKind & skRow)) InvalidateView();
  selRow = row;
  // Clears the other two kind bits, so a single one of row, column and cell is set after each
  // change of selection.
  table->selKind = (table->selKind & ~(skColumn | skCell)) | skRow;
  int32_t y = logPos.y;
  ScrollRowIntoView(this, row, &y);
  if (y != logPos.y) Scroll(logPos.x, y);
  PaintSelection(this, 1);
  if (numbers) numbers->InvalidateView();
  if (statusBar) statusBar->InvalidateView();
  // Sent last, when selection, scroll position and painting are all up to date. Rows notify with
  // 5, columns with 7 and cells with 2.
  DS_Notify(5, tableHandle, selRow, selColumn);
  return 1;
}

BOOLEAN CSheetDataView::SelColumnNumber(uint32_t position) {
  if (!table || position == 0 || position > table->ColumnCount()) return 0;
  if (position == selColumn && (table->selKind & skColumn)) return 1;
  // The search for a usable column continues in the direction of travel. With column 2 selected
  // and column 3 hidden, a request for 3 lands on 4; coming from column 5 it lands on 2. If
  // nothing usable lies that way, the call fails and the selection stays as it was.
  position = UsableColumn(this, position, position > selColumn ? 1 : -1);
  if (!position) return 0;
  HideCellEditor(0);
  PaintSelection(this, 0);
  if (!(table->selKind & skColumn)) InvalidateView();
  selColumn = position;
  table->selKind = (table->selKind & ~(skRow | skCell)) | skColumn;
  int32_t x = logPos.x;
  ScrollColumnIntoView(this, position, &x);
  if (x != logPos.x) Scroll(x, logPos.y);
  PaintSelection(this, 1);
  if (header) header->InvalidateView();
  if (statusBar) statusBar->InvalidateView();
  DS_Notify(7, tableHandle, selRow, selColumn);
  return 1;
}

BOOLEAN CSheetDataView::SelCellNumber(uint32_t row, uint32_t position) {
  if (!table || row == 0 || row > RowCount() || position == 0 || position > table->ColumnCount()) return 0;
  if ((table->flags & tfTitleRows) && DS_IsTitleRow(tableHandle, row)) return 0;
  if (row == selRow && position == selColumn && (table->selKind & skCell)) return 1;
  position = UsableColumn(this, position, position > selColumn ? 1 : -1);
  if (!position) return 0;
  // Must be read before HideCellEditor, which clears cellEditor. It lets an open editor follow the
  // selection to the new cell.
  const BOOLEAN hadEditor = cellEditor != nullptr;
  HideCellEditor(0);
  // Bit 0x4, if found set once the editor has closed, calls off the move. It is used up here, the
  // editor reopens on the old cell because selRow and selColumn have not changed yet, and the
  // result is still 1, so callers take the request as dealt with.
  if (stateFlags & 0x4) {
    stateFlags &= ~0x4u;
    if (hadEditor) ShowCellEditor(selRow, selColumn);
    return 1;
  }
  PaintSelection(this, 0);
  if (!(table->selKind & skCell)) InvalidateView();
  selRow = row;
  selColumn = position;
  table->selKind = (table->selKind & ~(skRow | skColumn)) | skCell;
  // Both axes are worked out before scrolling, so a move that leaves the view diagonally scrolls
  // once.
  int32_t x = logPos.x, y = logPos.y;
  ScrollRowIntoView(this, row, &y);
  ScrollColumnIntoView(this, position, &x);
  if (x != logPos.x || y != logPos.y) Scroll(x, y);
  PaintSelection(this, 1);
  if (hadEditor) ShowCellEditor(selRow, selColumn);
  if (numbers) numbers->InvalidateView();
  if (header) header->InvalidateView();
  if (statusBar) statusBar->InvalidateView();
  DS_Notify(2, tableHandle, selRow, selColumn);
  return 1;
}

// In this group of methods r is used only when the search succeeded, because && stops before the
// select call otherwise.
BOOLEAN CSheetDataView::SelFirstRow() {
  uint32_t r;
  return FindNextSelectableRow(1, &r) && SelRowNumber(r);
}
BOOLEAN CSheetDataView::SelPrevRow() {
  uint32_t r;
  // The test for selRow > 1 keeps the unsigned subtraction from wrapping when row 1 or no row is
  // selected.
  return selRow > 1 && FindPrevSelectableRow(selRow - 1, &r) && SelRowNumber(r);
}
BOOLEAN CSheetDataView::SelNextRow() {
  uint32_t r;
  // With no row selected, selRow is 0 and the search starts at row 1.
  return FindNextSelectableRow(selRow + 1, &r) && SelRowNumber(r);
}
BOOLEAN CSheetDataView::SelLastRow() {
  uint32_t r;
  return FindPrevSelectableRow(RowCount(), &r) && SelRowNumber(r);
}
BOOLEAN CSheetDataView::SelFirstColumn() { return SelColumnNumber(1); }
BOOLEAN CSheetDataView::SelPrevColumn() { return selColumn > 1 && SelColumnNumber(selColumn - 1); }
// Going past the last column needs no test here, since SelColumnNumber rejects a position above
// the column count.
BOOLEAN CSheetDataView::SelNextColumn() { return SelColumnNumber(selColumn + 1); }
BOOLEAN CSheetDataView::SelLastColumn() { return table && SelColumnNumber(table->ColumnCount()); }

// In the four cell methods horizontal picks the axis. When set, the row stays and the column
// moves; when clear, the column stays and the row moves, skipping title rows.
BOOLEAN CSheetDataView::SelFirstCell(BOOLEAN horizontal) {
  if (horizontal) return SelCellNumber(selRow, 1);
  uint32_t r;
  return FindNextSelectableRow(1, &r) && SelCellNumber(r, selColumn);
}
BOOLEAN CSheetDataView::SelPrevCell(BOOLEAN horizontal) {
  if (horizontal) return selColumn > 1 && SelCellNumber(selRow, selColumn - 1);
  uint32_t r;
  return selRow > 1 && FindPrevSelectableRow(selRow - 1, &r) && SelCellNumber(r, selColumn);
}
BOOLEAN CSheetDataView::SelNextCell(BOOLEAN horizontal) {
  if (horizontal) return SelCellNumber(selRow, selColumn + 1);
  uint32_t r;
  return FindNextSelectableRow(selRow + 1, &r) && SelCellNumber(r, selColumn);
}
BOOLEAN CSheetDataView::SelLastCell(BOOLEAN horizontal) {
  if (!table) return 0;
  if (horizontal) return SelCellNumber(selRow, table->ColumnCount());
  uint32_t r;
  return FindPrevSelectableRow(RowCount(), &r) && SelCellNumber(r, selColumn);
}

// The page methods share one pattern: a cell selection moves the cell, otherwise a table that
// permits row selection moves the row, otherwise only the scroll position changes. The first test
// looks at the present selection (selKind), the second at what the table allows (flags).
BOOLEAN CSheetDataView::SelFirstPage() {
  if (!table) return 0;
  if (table->selKind & skCell) return SelFirstCell(0);
  if (table->flags & tfSelRow) return SelFirstRow();
  Scroll(logPos.x, 0);
  InvalidateView();
  return 1;
}
BOOLEAN CSheetDataView::SelPrevPage() {
  if (!table) return 0;
  const uint32_t vis = VisibleRows();
  // Clamped before subtracting, because the values are unsigned. With 10 visible rows, row 25 goes
  // to 15 and row 3 goes to 1.
  const uint32_t target = selRow > vis ? selRow - vis : 1;
  if (table->selKind & skCell) return SelCellNumber(target, selColumn);
  if (table->flags & tfSelRow) return SelRowNumber(target);
  Scroll(logPos.x, std::max(0, logPos.y - int32_t(vis)));
  InvalidateView();
  return 1;
}
BOOLEAN CSheetDataView::SelNextPage() {
  if (!table) return 0;
  const uint32_t vis = VisibleRows();
  // With 100 rows and 10 visible, row 95 goes to 100, not 105.
  const uint32_t target = std::min(selRow + vis, RowCount());
  if (table->selKind & skCell) return SelCellNumber(target, selColumn);
  if (table->flags & tfSelRow) return SelRowNumber(target);
  Scroll(logPos.x, logPos.y + int32_t(vis));
  InvalidateView();
  return 1;
}
BOOLEAN CSheetDataView::SelLastPage() {
  if (!table) return 0;
  if (table->selKind & skCell) return SelLastCell(0);
  if (table->flags & tfSelRow) return SelLastRow();
  // The subtraction is signed and cut at 0, because a table shorter than the view would give a
  // negative position.
  Scroll(logPos.x, std::max(0, int32_t(RowCount()) - int32_t(VisibleRows())));
  InvalidateView();
  return 1;
}

// Updates the sort marks in one pass and leaves the ordering of rows to whoever receives the
// notification. The chosen column goes to ascending (code 11) first and then alternates with
// descending (12), while the other columns lose their marks. A position that matches no column,
// such as 0, clears every mark and sends 13.
BOOLEAN CSheetDataView::SelSortColumn(uint32_t position) {
  if (!table) return 0;
  uint32_t code = 13;
  uint32_t i = 1;
  for (auto* e = table->columns.first; e; e = e->next, ++i) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (i != position) {
      c->state &= ~(csAscending | csDescending);
      continue;
    }
    if (c->state & csAscending) {
      c->state = (c->state & ~csAscending) | csDescending;
      code = 12;
    } else {
      c->state = (c->state & ~csDescending) | csAscending;
      code = 11;
    }
  }
  DS_Notify(code, tableHandle, 0, position);
  if (header) header->InvalidateView();
  return 1;
}

// ---- cell editors ----

void CSheetDataView::ShowCellEditor(uint32_t row, uint32_t position) {
  if (!table || row == 0 || position == 0 || row > RowCount() || position > table->ColumnCount()) return;
  // Asking for the cell already being edited changes nothing, so the editor and its contents stay.
  if (cellEditor && editorRow == row && editorColumn == position) return;
  HideCellEditor(0);
  CColumnListElem* c = ColumnAtPos(position);
  view::CView* ed = nullptr;
  // The data source may decline to give an editor. The cell is then simply redrawn and the editor
  // fields stay cleared, so cellEditor and editorRow/editorColumn agree in both outcomes.
  if (c && DS_CreateCellEditor(tableHandle, row, c->handle, &ed) && ed) {
    cellEditor = ed;
    editorRow = row;
    editorColumn = position;
    vcom::CRect r;
    GetCellRect(row, position, &r);
    ClipToView(this, &r);
    // The editor gets its place before it is registered and shown, so it does not appear first at
    // another position.
    ed->NewRect(r);
    Register(ed);
    ed->Show();
    ed->Select();
  } else {
    cellEditor = nullptr;
    editorRow = editorColumn = 0;
    UpdateCell(tableHandle, row, position);
  }
}

// Closes the editor and hands it back to the data source. With cancel 0 the source checks the
// contents first, and a refusal turns the close into a cancel; the editor closes either way.
void CSheetDataView::HideCellEditor(BOOLEAN cancel) {
  if (!cellEditor) return;
  // Bit 0x2 marks the time during which a close is running, including the calls to the data
  // source.
  stateFlags |= 0x2;
  // Kept in locals because the fields are zeroed before the cell is repainted at the end.
  const uint32_t row = editorRow, position = editorColumn;
  CColumnListElem* c = ColumnAtPos(position);
  // A column that can no longer be found is reported to the source with handle 0.
  const uint32_t h = c ? c->handle : 0;
  if (!cancel && !DS_CheckCellEditorData(tableHandle, row, h, cellEditor)) cancel = 1;
  view::CView* ed = cellEditor;
  // Cleared before the editor is detached and released, so a nested HideCellEditor call from those
  // steps returns at once instead of closing the same editor twice.
  cellEditor = nullptr;
  if (ed->owner) ed->owner->Forget(ed);
  DS_DoneCellEditor(tableHandle, row, h, &ed, cancel);
  editorRow = editorColumn = 0;
  stateFlags &= ~0x2u;
  // Gives the selection back to the sheet, but not when the sheet is invisible or has vsDone set.
  if (IsVisible() && !(state & view::vsDone)) Select();
  vcom::CRect r;
  GetCellRect(row, position, &r);
  InvalidateRect(r);
}

// Moves the editor right and, at the end of a row, on to the first usable column of the next
// selectable row. With 4 columns, cell (2,4) fails to go right, then passes through (2,1) to
// (3,1). If there is no next row, the original cell is selected again.
void CSheetDataView::EditNextCell() {
  if (!cellEditor) return;
  const uint32_t row = selRow, col = selColumn;
  if (!SelNextCell(1)) {
    selColumn = 0;  // the search for a usable column runs to the right
    if (!SelCellNumber(row, 1) || !SelNextCell(0)) {
      SelCellNumber(row, col);
      return;
    }
  }
  // Does nothing when SelCellNumber has already reopened the editor on this cell.
  ShowCellEditor(selRow, selColumn);
}

// Mirror of EditNextCell: from (3,1) in a table of 4 columns it passes through (3,4) to (2,4).
void CSheetDataView::EditPrevCell() {
  if (!cellEditor) return;
  const uint32_t row = selRow, col = selColumn;
  if (!SelPrevCell(1)) {
    if (!table || !SelCellNumber(row, table->ColumnCount()) || !SelPrevCell(0)) {
      SelCellNumber(row, col);
      return;
    }
  }
  ShowCellEditor(selRow, selColumn);
}

// ---- keys, commands and the mouse ----

namespace {
// Maps a key to a command number, or to 0 when the key is to be handled as a plain key. An open
// editor changes the mapping: the same key gives 1032 or 1031, which move the editor, instead of
// 1061 or 1060, which move the selection. Row insertion and deletion need a selected row and no
// editor.
uint32_t TranslateKey(CSheetDataView* v, uint32_t code) {
  const BOOLEAN editing = v->cellEditor != nullptr;
  // Insert and Delete come from either key block.
  const uint32_t plain = code & ~vcore::kExtended;
  if (plain == 0x2D00 || plain == 0x2E00) code = plain;
  switch (code) {
    case 0x0909: return editing ? 1032 : 1061;
    case 0x0D0D: return editing ? 1032 : 1030;
    case 0x1B1B: return 1033;
    case 0x10909: return editing ? 1031 : 1060;
    case 0x10D0D: return editing ? 1031 : 0;
    case 0x24303: return editing ? 0 : 210;
    case 0x34300: return editing ? 0 : 1035;
    case 0x2D00: return !editing && v->table && (v->table->selKind & skRow) ? 1010 : 0;
    case 0x2E00: return !editing && v->table && (v->table->selKind & skRow) ? 1011 : 0;
  }
  static const uint32_t nav[][2] = {{0x2100, 1056}, {0x2200, 1057}, {0x2300, 1053}, {0x2400, 1052},
                                    {0x2500, 1050}, {0x2600, 1054}, {0x2700, 1051}, {0x2800, 1055},
                                    {0x22100, 1058}, {0x22200, 1059}};
  for (const auto& n : nav) {
    // Codes with the extended flag navigate even during editing. Without the flag they do so only
    // when no editor is open, and otherwise return 0.
    if (code == (n[0] | vcore::kExtended)) return n[1];
    if (code == n[0] && !editing) return n[1];
  }
  return 0;
}
}  // namespace

extern void RunColumnsDialog(CSheetDataView* v);

void CSheetDataView::ReceiveEvent(vcore::TEvent* e) {
  if (e->type & vcore::evKeyMask) {
    // The extend-selection bit is dropped, so a key maps to the same command with or without it.
    uint32_t code = e->code & ~uint32_t(vcore::kExtendSelect);
    // Keys of the dedicated navigation block arrive with the extended flag.
    const uint32_t cmd = TranslateKey(this, code);
    if (cmd) {
      // The key is replayed as a command on a copy of the event, through this same method. The
      // original is stopped only if the command was, so a command that nobody took leaves the key
      // event open for others.
      vcore::TEvent c = *e;
      c.type = vcore::evCommand;
      c.code = cmd;
      c.stopped = 0;
      ReceiveEvent(&c);
      if (c.stopped) StopEvent(e);
      return;
    }
    vdata::CDataView::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evNotification && e->code == 1 && cellEditor) HideCellEditor(1);
  if (e->type & vcore::evCommandMask) {
    const uint32_t code = e->code;
    switch (code) {
      case 192: case 193: case 195: case 196:
        // These four commands pass on only with vfFileMenu set; otherwise they are stopped here
        // and go no further.
        if (!(sheetFlags & vfFileMenu)) {
          StopEvent(e);
          return;
        }
        vdata::CDataView::ReceiveEvent(e);
        return;
      case 1070: {
        // NoTable stands for no tree, no viewer or no selection. The notification goes out even
        // then, but a table is shown only for a terminal item, and not while showRunning is set.
        const uint64_t id = tree && tree->viewer ? tree->viewer->GetSelectedId() : NoTable;
        DS_Notify(8, id, 0, 0);
        if (id != NoTable && DS_TerminalTreeItem(id) && !showRunning) ShowTable(id);
        StopEvent(e);
        return;
      }
      case 1071: case 1073: {
        const uint64_t id = tree && tree->viewer ? tree->viewer->GetSelectedId() : NoTable;
        DS_Notify(code == 1071 ? 9 : 10, id, 0, 0);
        StopEvent(e);
        return;
      }
      case 1072:
        // The layout is refreshed first, and the command then still goes to the base class
        // unstopped.
        RefreshLayout(7);
        vdata::CDataView::ReceiveEvent(e);
        return;
      case 1023:
        // Toggles: the argument is 1 when bit 0x4 of lineFlags is clear.
        SetWordWrap((lineFlags & 0x4) == 0);
        StopEvent(e);
        return;
    }
    // Commands handled above work without an open table; those below read table freely and rely on
    // this test.
    if (!table) {
      vdata::CDataView::ReceiveEvent(e);
      return;
    }
    // Stays 1 even when a move fails at the edge of the table, so those commands stop here. Only
    // 1060, 1061 and unknown codes can set it to 0 and reach the base class.
    BOOLEAN handled = 1;
    const BOOLEAN cellKind = (table->selKind & skCell) != 0;
    switch (code) {
      case 210: ClipCopy(0); break;
      case 1035: ClipCopy(1); break;
      case 1010: InsertRowNumber(selRow); break;
      case 1011: DeleteRowNumber(selRow); break;
      case 1022: RunColumnsDialog(this); break;
      case 1030:
        if (cellKind)
          ShowCellEditor(selRow, selColumn);
        else if (table->selKind & skRow)
          EditRowNumber(selRow);
        else if (table->selKind & skColumn)
          EditColumnNumber(selColumn);
        break;
      case 1031: EditPrevCell(); break;
      case 1032: EditNextCell(); break;
      case 1033: HideCellEditor(1); break;
      case 1034: if (cellKind && cellEditor) HideCellEditor(0); break;
      case 1050: case 1051:
        if (cellKind)
          code == 1050 ? SelPrevCell(1) : SelNextCell(1);
        else if (table->flags & tfSelColumn)
          code == 1050 ? SelPrevColumn() : SelNextColumn();
        break;
      case 1052: case 1053:
        if (cellKind)
          code == 1052 ? SelFirstCell(1) : SelLastCell(1);
        else if (table->flags & tfSelColumn)
          code == 1052 ? SelFirstColumn() : SelLastColumn();
        break;
      case 1054: case 1055:
        if (cellKind)
          code == 1054 ? SelPrevCell(0) : SelNextCell(0);
        else if (table->flags & tfSelRow)
          code == 1054 ? SelPrevRow() : SelNextRow();
        break;
      case 1056: SelPrevPage(); break;
      case 1057: SelNextPage(); break;
      case 1058: SelFirstPage(); break;
      case 1059: SelLastPage(); break;
      case 1060: {
        uint32_t firstRow = 1;
        FindNextSelectableRow(1, &firstRow);
        // At the first selectable row, and for cells also the first usable column, the command is
        // left unhandled and passes to the base class rather than being swallowed.
        const BOOLEAN atStart = selRow <= firstRow && (!cellKind || selColumn <= UsableColumn(this, 1, 1));
        if (atStart) {
          handled = 0;
        } else if (cellKind) {
          // When nothing usable lies to the left, goes on at the last column of the previous
          // selectable row.
          if (!SelPrevCell(1) && selRow > 1) {
            uint32_t r;
            if (FindPrevSelectableRow(selRow - 1, &r)) SelCellNumber(r, table->ColumnCount());
          }
        } else if (table->flags & tfSelRow) {
          SelPrevRow();
        } else {
          handled = 0;
        }
        break;
      }
      case 1061: {
        uint32_t lastRow = RowCount();
        FindPrevSelectableRow(lastRow, &lastRow);
        const uint32_t lastCol = UsableColumn(this, table->ColumnCount(), -1);
        const BOOLEAN atEnd = selRow >= lastRow && (!cellKind || selColumn >= lastCol);
        if (atEnd) {
          handled = 0;
        } else if (cellKind) {
          if (!SelNextCell(1)) {
            uint32_t r;
            if (FindNextSelectableRow(selRow + 1, &r)) {
              // With selColumn at 0, position 1 counts as a move to the right, so SelCellNumber
              // skips unusable columns rightwards. If column 1 is hidden, the search finds column
              // 2 instead of failing at the left edge.
              selColumn = 0;
              SelCellNumber(r, 1);
            }
          }
        } else if (table->flags & tfSelRow) {
          SelNextRow();
        } else {
          handled = 0;
        }
        break;
      }
      default:
        handled = 0;
    }
    if (handled) {
      StopEvent(e);
      return;
    }
    vdata::CDataView::ReceiveEvent(e);
    return;
  }
  if ((e->type & vcore::evMouseMask) && e->type == vcore::evButtonDown && table) {
    if (!IsSelected()) Select();
    const int32_t x = int32_t(e->code), y = e->y;
    uint32_t position = 0;
    CColumnListElem* c = ColumnAtX(x, &position);
    // Turns a pixel into a row counted from 1. With logPos.y 10 and rows 20 high, y 45 gives 10 +
    // 2 + 1 = 13. The value 0 means no row: the pointer is above the sheet or the height is not
    // set.
    const uint32_t row = rowHeight > 0 && y >= 0 ? uint32_t(logPos.y) + uint32_t(y / rowHeight) + 1 : 0;
    if (e->button & vcore::mbLeft) {
      if (e->click) {
        if (!c || (c->flags & cfNoSelect) || row > RowCount()) {
          StopEvent(e);
          return;
        }
        if (table->selKind & skCell) {
          if (sheetFlags & vfEditOnDouble) {
            if (!(cellEditor && editorRow == row && editorColumn == position)) ShowCellEditor(row, position);
          } else {
            DS_Notify(4, tableHandle, row, c->handle);
          }
        } else if (table->selKind & skRow) {
          if (row != selRow) EditRowNumber(row);
        } else if (table->selKind & skColumn) {
          if (position != selColumn) EditColumnNumber(position);
        }
        StopEvent(e);
        return;
      }
      // A press outside the cells closes an open editor with its contents kept if the source
      // accepts them.
      if (row == 0 || row > RowCount() || !c) {
        HideCellEditor(0);
      } else if (table->flags & tfSelCell) {
        if (c->flags & cfNoSelect) {
          HideCellEditor(0);
        } else if (!(cellEditor && editorRow == row && editorColumn == position)) {
          // Read before SelCellNumber, which may close the editor. With vfEditOnDouble a single
          // press only selects, unless an editor was already open, in which case it moves along to
          // the pressed cell.
          const BOOLEAN hadEditor = cellEditor != nullptr;
          if (SelCellNumber(row, position) && (!(sheetFlags & vfEditOnDouble) || hadEditor))
            ShowCellEditor(selRow, selColumn);
        }
      } else if (table->flags & tfSelRow) {
        if (row != selRow || !(table->selKind & skRow)) SelRowNumber(row);
      } else if (table->flags & tfSelColumn) {
        if (!(c->flags & cfNoSelect) && position != selColumn) SelColumnNumber(position);
      } else {
        HideCellEditor(0);
      }
      StopEvent(e);
      return;
    }
  }
  vdata::CDataView::ReceiveEvent(e);
}

// ---- column header input ----

CColumnListElem* CColumnView::BorderAt(int32_t x) {
  if (!sheet->table) return nullptr;
  const int32_t off = -sheet->margin * sheet->logPos.x;
  for (auto* e = sheet->table->columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->Hidden() || (c->flags & cfFixed)) continue;
    const int32_t right = c->x + off + c->width;
    if (x >= right - 3 && x < right + 3) return c;
  }
  return nullptr;
}

// Builds the menu, waits for a choice and applies it to the column. Changes to visibility, width
// mode or justification end in RecalcWidths; the other outcomes leave the column alone.
void CColumnView::ColumnMenu(CColumnListElem* c, uint32_t position, int32_t x, int32_t y) {
  CTableListElem* t = sheet->table;
  view::CPopUpMenu menu;
  char title[80] = "";
  uint32_t mnemonic = 0;
  vgr::TIcon *icon = nullptr, *icon2 = nullptr;
  view::CPopUpMenu* user = nullptr;
  view::CEventHandler* handler = nullptr;
  if (sheet->DS_GetColumnUserMenu(sheet->tableHandle, c->handle, 79, title, &mnemonic, &icon, &icon2, &user,
                                  &handler) &&
      user) {
    menu.AddMenu(79, title, mnemonic == 0xFFFFFFFFu ? -1 : int32_t(mnemonic), user);
    menu.AddLine();
  }
  menu.AddItem(79, "Columns...", 0, "", 1, nullptr, nullptr, 1022);
  menu.AddItem(79, "Hide column", 0, "", 0, nullptr, nullptr, 1040);
  menu.AddLine();
  menu.AddItem(79, "Default width", 0, "", 0, nullptr, nullptr, 1041);
  menu.AddItem(79, "Optimal width", 0, "", 0, nullptr, nullptr, 1042);
  menu.AddItem(79, "Maximal width", 0, "", 0, nullptr, nullptr, 1043);
  menu.AddLine();
  menu.AddItem(79, "Left justify", 0, "", 0, nullptr, nullptr, 1046);
  menu.AddItem(79, "Center justify", 0, "", 0, nullptr, nullptr, 1047);
  menu.AddItem(79, "Right justify", 0, "", 0, nullptr, nullptr, 1048);
  menu.InitItems();
  vcom::TPoint p{x, y};
  ClientToScreen(&p);
  const uint32_t cmd = menu.PopUp(p.x, p.y, nullptr);
  // The source's sub-menu stays the source's.
  if (user)
    for (uint32_t i = 0; i < menu.count; ++i)
      if (menu.items[i].subMenu == user) menu.items[i].subMenu = nullptr;
  menu.Done();
  BOOLEAN changed = 1;
  switch (cmd) {
    case 0: changed = 0; break;
    case 1022: sheet->Send(vcore::evCommand, 1022, this); changed = 0; break;
    case 1040: c->state |= csHidden; break;
    case 1041: case 1042: case 1043:
      c->widthMode = cmd == 1041 ? 0 : cmd == 1042 ? 1 : 3;
      // Picking a width mode gives up a width set by dragging.
      c->state &= ~csUserSized;
      break;
    case 1046: c->justify = 2; break;
    case 1047: c->justify = 4; break;
    case 1048: c->justify = 8; break;
    default:
      changed = 0;
      // An unknown command comes from the source's own sub-menu and goes to its handler. The
      // pointer argument carries the column position as a number and must not be dereferenced.
      if (handler) handler->Send(vcore::evRequest, cmd, reinterpret_cast<void*>(uintptr_t(position)));
  }
  if (changed && t) sheet->RecalcWidths();
}

CColumnListElem* CColumnView::ColumnAt(int32_t x, uint32_t* position) {
  return sheet->ColumnAtX(x, position);
}

// Runs the header's mouse input around drag: 0 is idle, 1 resizes the column in dragColumn, 2
// moves it. A left press starts a drag and captures the mouse, and the button-up branches reset
// drag and release the capture.
void CColumnView::ReceiveEvent(vcore::TEvent* e) {
  CTableListElem* t = sheet->table;
  if (!(e->type & vcore::evMouseMask) || !t) {
    view::CNodeView::ReceiveEvent(e);
    return;
  }
  const int32_t x = int32_t(e->code);
  if (e->type == vcore::evButtonDown) {
    if (!sheet->IsSelected()) sheet->Select();
    CColumnListElem* border = BorderAt(x);
    // A double press on a border sets the same mode as the menu's "Optimal width". It is tested
    // before the drag code, which would otherwise start a resize.
    if (e->click && (e->button & vcore::mbLeft) && border) {
      border->widthMode = 1;
      border->state &= ~csUserSized;
      sheet->RecalcWidths();
      StopEvent(e);
      return;
    }
    if ((e->button & vcore::mbRight)) {
      uint32_t pos = 0;
      CColumnListElem* c = ColumnAt(x, &pos);
      if (c && !(c->flags & cfNoMenu)) ColumnMenu(c, pos, x, e->y);
      StopEvent(e);
      return;
    }
    if (e->button & vcore::mbLeft) {
      if (border) {
        drag = 1;
        dragColumn = border;
        dragStartX = x;
        dragStartWidth = border->width;
        // Hidden rather than closed, so unfinished input survives the resize; the button-up branch
        // places it anew and shows it again.
        if (sheet->cellEditor) sheet->cellEditor->Hide();
        BeginCaptureMouse();
        StopEvent(e);
        return;
      }
      uint32_t pos = 0;
      CColumnListElem* c = ColumnAt(x, &pos);
      if (c) {
        // One press can select the column, sort by it and begin a move, depending on the table's
        // flags.
        if ((t->flags & tfSelColumn) && !(c->flags & cfNoSelect)) sheet->SelColumnNumber(pos);
        if ((t->flags & tfSort) && !(c->flags & cfNoSort)) sheet->SelSortColumn(pos);
        if (t->flags & tfMoveColumns) {
          // The editor remembers its column by position, which a move may change, so it is closed
          // before the drag begins.
          sheet->HideCellEditor(0);
          drag = 2;
          dragColumn = c;
          dragStartX = x;
          if (!floating) {
            floating = new CColumnHeader;
            vcom::CRect fr;
            fr.Init(c->x - sheet->margin * sheet->logPos.x, 0, c->width + 1, rect.height);
            floating->Init(fr);
            floating->column = c;
            floating->sheet = sheet;
            Register(floating);
            floating->Show();
          }
          BeginCaptureMouse();
          vgr::SetStockMouse(MoveCursor());
        }
      }
      StopEvent(e);
      return;
    }
  }
  if (drag == 2 && dragColumn && (e->type & (vcore::evMouseMove | vcore::evMouseMoveOut))) {
    uint32_t pos = 0;
    CColumnListElem* target = ColumnAt(x, &pos);
    for (auto* e2 = t->columns.first; e2; e2 = e2->next) {
      auto* c = static_cast<CColumnListElem*>(e2);
      const uint32_t was = c->state & csDropTarget;
      if (c == target && c != dragColumn)
        c->state |= csDropTarget;
      else
        c->state &= ~csDropTarget;
      if (was != (c->state & csDropTarget)) InvalidateView();
    }
    if (floating) {
      vcom::CRect fr = floating->rect;
      // Computed from the column's own place plus the total pointer travel, not from the last
      // rectangle, so rounding or missed events cannot add up.
      fr.left = dragColumn->x - sheet->margin * sheet->logPos.x + (x - dragStartX);
      floating->NewRect(fr);
      InvalidateView();
    }
    // Right of the last column inside the pane: a drop at the end.
    pointerLeft = !target && (x < 0 || x >= rect.width || e->y < 0 || e->y >= rect.height);
    StopEvent(e);
    return;
  }
  if (drag == 2 && e->type == vcore::evButtonUp) {
    drag = 0;
    if (floating) {
      // The floating header is detached from this view before it is deleted, so no child pointer
      // to it is left behind.
      Forget(floating);
      floating->Done();
      delete floating;
      floating = nullptr;
    }
    EndCaptureMouse();
    vgr::SetStockMouse(0);
    uint32_t pos = 0;
    CColumnListElem* target = ColumnAt(x, &pos);
    CColumnListElem* moved = dragColumn;
    dragColumn = nullptr;
    for (auto* e2 = t->columns.first; e2; e2 = e2->next) static_cast<CColumnListElem*>(e2)->state &= ~csDropTarget;
    // No column under the pointer but still inside the header means the free space after the last
    // column: a drop at the end.
    const BOOLEAN atEnd = !target && x >= 0 && x < rect.width && e->y >= 0 && e->y < rect.height;
    // The selection is remembered by handle, because positions shift when the columns are
    // reordered.
    const uint32_t selHandle = t->ColumnHandle(sheet->selColumn);
    if (moved && ((target && target != moved) || atEnd)) {
      // Must be read before Remove changes the links. A drop normally inserts before the target,
      // which would change nothing for the right-hand neighbour, so that case inserts behind it:
      // in A B C D, dropping A on B gives B A C D.
      const BOOLEAN after = target && moved->next == target;
      t->columns.Find(moved);
      t->columns.Remove();
      if (atEnd) {
        t->columns.Append(moved);
      } else if (after) {
        if (target->next) {
          t->columns.Find(target->next);
          t->columns.InsertBefore(moved);
        } else {
          t->columns.Append(moved);
        }
      } else {
        t->columns.Find(target);
        t->columns.InsertBefore(moved);
      }
      uint32_t n = 1;
      for (auto* e2 = t->columns.first; e2; e2 = e2->next) static_cast<CColumnListElem*>(e2)->number = n++;
      sheet->UpdateTable(sheet->tableHandle);
      if (selHandle && (t->selKind & (skColumn | skCell))) {
        const uint32_t newPos = sheet->GetColumnIndexByHandle(sheet->tableHandle, selHandle);
        if (t->selKind & skColumn) {
          // Clearing the kind bit defeats the early return for an unchanged selection, so the
          // repaint and notification happen even if the position number is the same as before.
          t->selKind &= ~skColumn;
          sheet->SelColumnNumber(newPos);
        } else {
          t->selKind &= ~skCell;
          sheet->SelCellNumber(sheet->selRow, newPos);
        }
      }
    }
    InvalidateView();
    sheet->InvalidateView();
    StopEvent(e);
    return;
  }
  if (drag == 1 && dragColumn && (e->type & (vcore::evMouseMove | vcore::evMouseMoveOut))) {
    // The pointer is not confined on this desktop: the position is clamped here.
    const int32_t minX = dragColumn->x - sheet->margin * sheet->logPos.x + dragColumn->defaultWidth;
    const int32_t px = std::max(x, minX);
    // With the left edge at 100, default width 40, start width 80 and a press at 179, a pointer at
    // 199 gives 100. A pointer at 120 is clamped to 140 and gives 41.
    const int32_t w = std::max(dragColumn->defaultWidth, dragStartWidth + (px - dragStartX));
    dragColumn->width = w;
    dragColumn->userWidth = w;
    dragColumn->widthMode = 4;
    dragColumn->state |= csUserSized | 0x4;
    // Columns to the right move with the new width, so all x values are laid out again; hidden
    // columns take no space.
    int32_t run = 0;
    for (auto* e2 = t->columns.first; e2; e2 = e2->next) {
      auto* c = static_cast<CColumnListElem*>(e2);
      if (c->Hidden()) continue;
      c->x = run;
      run += c->width;
    }
    t->totalWidth = run;
    vdata::TLogCoord d{run / sheet->margin, int32_t(sheet->RowCount())};
    sheet->NewLogDim(d);
    InvalidateView();
    sheet->InvalidateView();
    StopEvent(e);
    return;
  }
  // Ends a resize; the end of a column move has returned further up.
  if (e->type == vcore::evButtonUp && drag) {
    drag = 0;
    if (dragColumn) dragColumn->state &= ~0x4u;
    dragColumn = nullptr;
    EndCaptureMouse();
    // The resize may have moved or widened the edited cell, so the editor hidden at the press gets
    // a fresh rectangle before it is shown.
    if (sheet->cellEditor) {
      vcom::CRect r;
      sheet->GetEditorRect(&r);
      sheet->cellEditor->NewRect(r);
      sheet->cellEditor->Show();
      sheet->cellEditor->Select();
    }
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evMouseMove) {
    uint32_t pos = 0;
    vgr::SetStockMouse(BorderAt(x) ? 23u : ((t->flags & tfMoveColumns) && ColumnAt(x, &pos)) ? MoveCursor() : 0u);
    StopEvent(e);
    return;
  }
  view::CNodeView::ReceiveEvent(e);
}

// ---- row-number input ----

void CNumberView::ReceiveEvent(vcore::TEvent* e) {
  CTableListElem* t = sheet->table;
  if (!(e->type & vcore::evMouseMask) || !t) {
    view::CView::ReceiveEvent(e);
    return;
  }
  const int32_t y = e->y;
  const int32_t rh = sheet->rowHeight;
  // Tests for the line below a row, 3 pixels to either side, and makes both sides count for the
  // row above the line. With rows 20 high and no scroll, y 37 gives remainder 18 and row 1 + 1 =
  // 2, and y 39 gives remainder 0 and row 2 + 0 = 2. The top edge of the first row gives row 0 and
  // is refused.
  auto inZone = [&](int32_t py) {
    if (rh <= 0 || py < 0) return BOOLEAN(0);
    const int32_t off = (py + 1) % rh;  // rows start at -1
    const uint32_t row = uint32_t(sheet->logPos.y) + uint32_t((py + 1) / rh) + (off < 3 ? 0 : 1);
    return BOOLEAN((off >= rh - 3 || off < 3) && row >= 1 && row <= sheet->RowCount());
  };
  if (e->type == vcore::evButtonDown) {
    if (!sheet->IsSelected()) sheet->Select();
    if (e->button & vcore::mbLeft) {
      if (inZone(y)) {
        dragging = 1;
        dragStartY = dragY = y;
        BeginCaptureMouse();
      } else if (t->flags & tfSelRow) {
        // The divisor is at least 1 in case the row height is not set. A row past the end is
        // rejected by SelRowNumber.
        const uint32_t row = uint32_t(sheet->logPos.y) + uint32_t((y + 1) / std::max(1, rh)) + 1;
        sheet->SelRowNumber(row);
      }
    }
    StopEvent(e);
    return;
  }
  if (dragging && (e->type & (vcore::evMouseMove | vcore::evMouseMoveOut))) {
    // The height never goes below the text height + 3: the line stops there.
    const int32_t minHeight = sheet->TextHeight() + 3;
    // With height 20, minimum 15 and a press at 40, the line stops at 35. Only the line moves
    // during the drag; the height changes on release.
    dragY = std::max(y, dragStartY - (rh - minHeight));
    InvalidateView();
    StopEvent(e);
    return;
  }
  if (dragging && e->type == vcore::evButtonUp) {
    dragging = 0;
    EndCaptureMouse();
    const int32_t minHeight = sheet->TextHeight() + 3;
    // Repeats the clamp used while dragging, so the result matches the line last drawn: a release
    // at 30 gives 35 - 40 = -5 and a height of 15.
    const int32_t change = std::max(y, dragStartY - (rh - minHeight)) - dragStartY;
    if (change != 0) {
      // The sheet has a single row height, so dragging any line resizes all rows.
      sheet->rowHeight = std::max(minHeight, rh + change);
      t->rowDepthMode = 2;
      t->rowDepth = sheet->rowHeight - 3;
      vdata::TLogCoord s;
      // The number of rows that fit depends on the height, so the logical size is recomputed after
      // rowHeight changes, and the scroll position is then applied again against it.
      sheet->CalcLogSize(sheet->rect.width, sheet->rect.height, &s);
      sheet->NewLogSize(s);
      sheet->NewLogPos(sheet->logPos);
      sheet->InvalidateView();
    }
    InvalidateView();
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evMouseMove) {
    vgr::SetStockMouse(inZone(y) ? 24u : 0u);
    StopEvent(e);
    return;
  }
  view::CView::ReceiveEvent(e);
}

}  // namespace sheetdoc
