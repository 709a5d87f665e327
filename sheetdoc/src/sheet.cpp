// The sheet view: its life cycle, the read cycle with the data source,
// showing and updating tables, the row commands, coordinates and friend views.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runlib/Str.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "win/module.h"

namespace sheetdoc {

// The panes stay null until InitFriendView makes them. lineFlags 3 turns on horizontal and
// vertical lines, and a splitWidth of -1 stands for the default, which becomes 6 when the tree is
// made.
CSheetDataView::CSheetDataView()
    : treeTitleIcon(nullptr), titleRowHeight(0), rowHeight(0), margin(8), treeHeight(-1),
      splitWidth(-1), splitOrientation(0), stateFlags(0), sheetFlags(0), lineFlags(3), table(nullptr),
      tableHandle(NoTable), selRow(0), selColumn(0), keepFriends(0), cellEditor(nullptr),
      editorRow(0), editorColumn(0), printColumn(nullptr), contextMenu(nullptr), menuBar(nullptr),
      toolBox(nullptr), statusBar(nullptr), tree(nullptr), header(nullptr), numbers(nullptr),
      corners{nullptr, nullptr, nullptr}, showRunning(0), friendStep(0), ownFont(nullptr) {
  // Exactly four characters without a closing zero; GetDataId copies the same four.
  std::memcpy(dataId, ".SHT", 4);
  std::strcpy(viewName, "Sheet");
  treeTitle[0] = 0;
  std::strcpy(tableListText, "*");
}

vfont::TFont* CSheetDataView::ViewFont() const {
  if (gc && gc->font) return gc->font;
  return vfont::DefaultFont;
}

int32_t CSheetDataView::TextHeight() const { return vgr::GetTextD(ViewFont()); }

// Counts whole rows: a view 205 high with rows of 20 gives 10. Before Init rowHeight is 0, and the
// test avoids the division.
uint32_t CSheetDataView::VisibleRows() const {
  return rowHeight > 0 ? uint32_t(std::max(0, rect.height / rowHeight)) : 0;
}

// The count comes from logDim and not from the data source, so a change in the source takes effect
// here after UpdateTable.
uint32_t CSheetDataView::RowCount() { return table ? uint32_t(std::max(0, logDim.y)) : 0; }

CColumnListElem* CSheetDataView::ColumnAtPos(uint32_t position) {
  CColumnListElem* c = nullptr;
  if (table) table->FindColumnNumber(position, &c);
  return c;
}

BOOLEAN CSheetDataView::ReadCell(uint32_t row, CColumnListElem* c, uint32_t high, char* text,
                                 uint32_t* attribute, uint32_t* color) {
  // The results are preset, so a source that fills in nothing leaves an empty text, no attribute
  // and no colour instead of stale values.
  text[0] = 0;
  *attribute = 0xFFFFFFFFu;
  *color = 0;
  BOOLEAN ok = DS_ReadDataString(tableHandle, row, c->handle, high, text, attribute, color);
  Str::TrimA(high, text);
  return ok;
}

// Sets up menu, names and row heights and ends with Clear, which leaves an empty sheet. The
// heights depend on the font and must be known before Clear, as its NewRect works out how many
// rows fit.
void CSheetDataView::Init(const vcom::CRect& r, uint32_t flags, uint32_t nameHigh, const char* name) {
  // The sheet's own menu takes the place of the data view's.
  if (!contextMenu) contextMenu = new view::CPopUpMenu;
  popUpMenu = contextMenu;
  vdata::CDataView::Init(r, 0, 0, nullptr);
  options |= view::voSelectable | view::voWantTab;
  sheetFlags = flags;
  Str::CopyA(79, viewName, nameHigh, name ? name : "");
  Str::CopyA(79, dataName, 79, viewName);
  const int32_t th = TextHeight();
  // With a text height of 16 and HeightOfFrame 1, title rows get 18 and data rows 16 + 2 + 3 = 21.
  titleRowHeight = th + 2;
  rowHeight = th + 2 * vcore::HeightOfFrame + 3;
  // Emptied before it is filled, since the menu object is kept when Init runs again. With
  // vfNoPopUp it stays empty and popUpMenu stays null.
  contextMenu->RemoveFrom(0);
  popUpMenu = nullptr;
  if (!(flags & vfNoPopUp)) {
    extern void FillContextMenu(CSheetDataView * v, view::CPopUpMenu * m);
    FillContextMenu(this, contextMenu);
    popUpMenu = contextMenu;
  }
  Clear();
}

// Clear comes first because it still works on the tree, the editor and the other panes, which the
// next calls take away.
void CSheetDataView::Done() {
  Clear();
  DoneFriendViews();
  DoneFriendWinViews();
  if (contextMenu) {
    // popUpMenu can point to the same object, so it is cleared before the menu is deleted and the
    // base Done finds no dead pointer.
    popUpMenu = nullptr;
    contextMenu->Done();
    delete contextMenu;
    contextMenu = nullptr;
  }
  vdata::CDataView::Done();
  // The font is released after the base Done, when the view no longer needs it for painting. The
  // library goes last of all, so that nothing used in the steps above can still lie in it.
  if (ownFont) {
    vfont::ReleaseFont(ownFont);
    ownFont = nullptr;
  }
  if (module) {
    FreeLibrary(module);
    module = nullptr;
  }
}

namespace {
// Deletes all table records and the selection that refers to them. tableHandle is left to the
// caller: Clear resets it, while SetData keeps it so that the same table can be shown again.
void ReleaseTables(CSheetDataView* v) {
  while (v->tables.first) {
    auto* t = static_cast<CTableListElem*>(v->tables.first);
    // The list's Remove takes out the active entry, so the first one is made active on each pass.
    v->tables.active = t;
    v->tables.Remove();
    t->Done();
    delete t;
  }
  v->tables.ClearList();
  v->table = nullptr;
  v->selRow = v->selColumn = 0;
  v->selectedRows.clear();
}
}  // namespace

// Brings the sheet back to an empty, saved document without a name. The editor is hidden before
// the tables are released, while its table record still exists.
void CSheetDataView::Clear() {
  lineFlags = 3;
  tableHandle = NoTable;
  std::strcpy(tableListText, "*");
  if (cellEditor) HideCellEditor(1);
  if (tree && tree->viewer) {
    tree->viewer->DeleteAll();
    uint64_t parent = NoTable, id = NoTable;
    char text[128] = "";
    vgr::TIcon *icon = nullptr, *icon2 = nullptr;
    void* data = nullptr;
    uint32_t v1 = 0, v2 = 0;
    // Item 0 alone is asked for here; SetData goes through the items from 1 on.
    if (DS_GetNodeTreeItemAttr(0, &parent, &id, text, &icon, &icon2, &data, &v1, &v2))
      AddTreeNode(parent, id, 127, text, icon, icon2, data, v1, v2);
    tree->viewer->TreeChanged();
  }
  ReleaseTables(this);
  cellEditor = nullptr;
  editorRow = editorColumn = 0;
  logPos = {0, 0};
  logDim = {0, 0};
  fileName[0] = 0;
  title[0] = 0;
  SetSaved(1);
  // The rectangle is unchanged, but NewRect also works out logSize again.
  NewRect(rect);
  RepaintPanes();
}

// Reads the source's tree nodes and then its tables, each numbered from 1 until the source returns
// 0. A source must therefore refuse the number after its last item, or the loop does not end.
// Variables are preset on each pass, so nothing carries over from the item before.
void CSheetDataView::SetData() {
  if (tree && tree->viewer) tree->viewer->DeleteAll();
  for (uint32_t i = 1;; ++i) {
    uint64_t parent = NoTable, id = NoTable;
    char text[128] = "";
    vgr::TIcon *icon = nullptr, *icon2 = nullptr;
    void* data = nullptr;
    uint32_t v1 = 0, v2 = 0;
    if (!DS_GetNodeTreeItemAttr(i, &parent, &id, text, &icon, &icon2, &data, &v1, &v2)) break;
    AddTreeNode(parent, id, 127, text, icon, icon2, data, v1, v2);
  }
  // The editor belongs to a cell of the shown table and has to go before the records are deleted.
  if (cellEditor) HideCellEditor(0);
  // The record of the shown table is gone (its handle is kept); ShowTable
  // checks the record, so it shows the table again.
  ReleaseTables(this);
  logPos = {0, 0};
  logDim = {0, 0};
  for (uint32_t i = 1;; ++i) {
    uint64_t handle = NoTable, parent = NoTable;
    char name[128] = "";
    vgr::TIcon *icon = nullptr, *icon2 = nullptr;
    void* data = nullptr;
    uint32_t v1 = 0, v2 = 0, flags = 0, mode = 0;
    int32_t depth = 0;
    if (!DS_GetTableInfo(i, 127, tableListText, &handle, &parent, name, &icon, &icon2, &data, &v1,
                         &v2, &flags, &mode, &depth))
      break;
    AddTable(handle, parent, 127, name, icon, icon2, data, v1, v2, flags, mode, depth);
  }
  // The tree is told once, after nodes and tables are all in, instead of for each item.
  if (tree && tree->viewer) tree->viewer->TreeChanged();
  RepaintPanes();
}

// Panes exist according to sheetFlags, hence the tests. The tree is not among them.
void CSheetDataView::RepaintPanes() {
  InvalidateView();
  if (header) header->InvalidateView();
  if (numbers) numbers->InvalidateView();
  if (statusBar) statusBar->InvalidateView();
  for (CCornerView* c : corners)
    if (c) c->InvalidateView();
}

// Makes another table the current one: saves the state of the old one, measures the new one, then
// restores its position and selection. Returns 0 for an unknown handle, before anything has
// changed.
BOOLEAN CSheetDataView::ShowTable(uint64_t handle) {
  // Steps below, such as selecting the tree item, can lead back here; while the first call is
  // running such calls return at once.
  if (showRunning) return 1;
  // The handle counts as shown only while its record is the current one.
  if (table && handle == tableHandle) return 1;
  CTableListElem* t;
  if (handle == NoTable || !GetPTable(handle, &t)) return 0;
  showRunning = 1;
  HideCellEditor(0);
  // Position and selection are kept in the record of the table being left and are used when it is
  // shown again.
  if (table) {
    table->savedPos = logPos;
    table->savedRow = selRow;
    table->savedColumn = selColumn;
  }
  selectedRows.clear();
  table = t;
  tableHandle = handle;
  // The row count goes into logDim before the columns are measured, because RowCount reads it from
  // there. The saved row is cut to the new count, as rows may have gone since the table was last
  // shown.
  const uint32_t rows = DS_ReadRowsCount(handle);
  t->savedRow = std::min(t->savedRow, rows);
  logDim = {0, int32_t(rows)};
  // Columns are made when the table is first shown. Later their widths are worked out again just
  // when skRecalc asks for it.
  if (!t->columns.first)
    CreateTableColumnsList(handle);
  else if (t->selKind & skRecalc)
    t->CalcColumnsWidth(this, 0);
  t->selKind &= ~skRecalc;
  if (t->flags & tfStretch) t->FitToWidth(this, rect.width);
  ApplyRowDepth(t->CalcRowDepth(this));
  // The horizontal size is in steps of margin pixels: 500 pixels with margin 8 give 62. It is set
  // after the width steps above, which can change totalWidth.
  logDim = {t->totalWidth / margin, int32_t(rows)};
  vdata::TLogCoord size;
  CalcLogSize(rect.width, rect.height, &size);
  logSize = size;
  // Comes after logDim and the row height, since NewLogPos limits the position by both.
  NewLogPos(t->savedPos);
  selRow = selColumn = 0;
  // The selection bits are taken out and cleared, so that the calls below start from no selection
  // and set it anew. Without exactly one of the three kinds the table opens at its start.
  const uint32_t kind = t->selKind & (skRow | skColumn | skCell);
  t->selKind &= ~(skRow | skColumn | skCell);
  if (kind == skRow)
    SelRowNumber(t->savedRow);
  else if (kind == skColumn)
    SelColumnNumber(t->savedColumn);
  else if (kind == skCell)
    SelCellNumber(t->savedRow, t->savedColumn);
  else
    Scroll(0, 0);
  if (tree && tree->viewer)
    if (vcont::CTreeViewerTreeElem* item = tree->viewer->FindItem(handle)) tree->viewer->SelectItem(item);
  NewRect(rect);
  if (header) header->SetFont(ViewFont());
  RepaintPanes();
  // Cleared before the notice, so that the data source may itself call ShowTable from DS_Notify.
  showRunning = 0;
  DS_Notify(0, handle, selRow, selColumn);
  return 1;
}

// Takes the table off the view but keeps its record in the list. Its selection kind is dropped, so
// showing it again restores no selection.
void CSheetDataView::HideTable() {
  HideCellEditor(0);
  if (table) table->selKind = 0;
  table = nullptr;  // the handle is kept; ShowTable checks the record
  selRow = selColumn = 0;
  selectedRows.clear();
  logPos = {0, 0};
  logDim = {0, 0};
  NewRect(rect);
  RepaintPanes();
}

// Has to be called after the source's rows have changed. It reads the new count, fits widths,
// selection and scroll position to it, and ignores tables that are not shown.
void CSheetDataView::UpdateTable(uint64_t handle) {
  if (!table || handle != tableHandle) return;
  const uint32_t rows = DS_ReadRowsCount(handle);
  logDim.y = int32_t(rows);
  table->CalcColumnsWidth(this, 0);
  if (table->flags & tfStretch) table->FitToWidth(this, rect.width);
  const uint32_t oldRow = selRow;
  // A selection beyond the end moves to the last row: of 10 rows with row 10 selected, 9 remaining
  // gives row 9. With no rows left it becomes 0, and the row and cell kinds are switched off.
  selRow = std::min(selRow, rows);
  if (selRow == 0) table->selKind &= ~(skRow | skCell);
  ClampSelectedRows(rows);
  vdata::TLogCoord d{table->totalWidth / margin, int32_t(rows)};
  NewLogDim(d);
  // The position is set to itself to have it limited again: with 12 rows left and 10 visible, a
  // logPos.y of 5 goes back to 2.
  NewLogPos(logPos);
  RepaintPanes();
  // The notice of a moved selection goes out before the one for the table, when all sizes are
  // already up to date.
  if (selRow != oldRow) DS_Notify(5, handle, selRow, selColumn);
  DS_Notify(1, handle, selRow, selColumn);
}

void CSheetDataView::UpdateRow(uint64_t handle, uint32_t row) {
  if (!table || handle != tableHandle) return;
  vcom::CRect r;
  // The strip starts one pixel above the row and is one higher, to take in both border lines. With
  // rows of 20 and no scrolling row 3 gives top 39 and height 21.
  r.Init(0, rowHeight * (int32_t(row) - logPos.y - 1) - 1, rect.width, rowHeight + 1);
  InvalidateRect(r);
  DS_Notify(6, handle, selRow, selColumn);
}

void CSheetDataView::UpdateCell(uint64_t handle, uint32_t row, uint32_t position) {
  if (!table || handle != tableHandle) return;
  vcom::CRect r;
  GetCellRect(row, position, &r);
  InvalidateRect(r);
  DS_Notify(3, handle, selRow, selColumn);
}

// ---- row commands ----

void CSheetDataView::AppendRow() {
  if (!table) return;
  // The editor is closed while the rows change and opened again at the selected cell, also when
  // the source refused the new row.
  const BOOLEAN hadEditor = cellEditor != nullptr;
  HideCellEditor(0);
  if (DS_AppendRow(tableHandle)) UpdateTable(tableHandle);
  if (hadEditor) ShowCellEditor(selRow, selColumn);
}

// Without a selected row this passes 0, which InsertRowNumber refuses.
void CSheetDataView::InsertRow() { InsertRowNumber(selRow); }

void CSheetDataView::InsertRowNumber(uint32_t row) {
  if (!table) return;
  const uint32_t rows = RowCount();
  // With tfNewRow the last row is the entry row for new data and holds no record, so nothing can
  // be inserted before it by number; AppendRow is the way to add there.
  if (row == 0 || row > rows || (row == rows && (table->flags & tfNewRow))) return;
  const BOOLEAN hadEditor = cellEditor != nullptr;
  HideCellEditor(0);
  if (DS_InsertRowNumber(tableHandle, row)) {
    // Moves the selected rows before UpdateTable, which cuts the list to the new row count.
    ShiftSelectedRows(row, 1);
    UpdateTable(tableHandle);
  }
  if (hadEditor) ShowCellEditor(selRow, selColumn);
}

void CSheetDataView::DeleteRow() { DeleteRowNumber(selRow); }

// Refuses the same rows as InsertRowNumber. The editor is closed and not opened again.
void CSheetDataView::DeleteRowNumber(uint32_t row) {
  if (!table) return;
  const uint32_t rows = RowCount();
  if (row == 0 || row > rows || (row == rows && (table->flags & tfNewRow))) return;
  HideCellEditor(0);
  if (!DS_DeleteRowNumber(tableHandle, row)) return;
  ShiftSelectedRows(row, -1);
  // Keeps the selection off the entry row. With 5 rows, the fifth for new entries, deleting the
  // selected row 4 would leave the entry row as number 4, so the selection goes to row 3. Row 1
  // has nothing above it and stays.
  if (row == selRow && rows == row + 1 && (table->flags & tfNewRow) && selRow > 1) --selRow;
  UpdateTable(tableHandle);
}

void CSheetDataView::EditRow() { EditRowNumber(selRow); }

void CSheetDataView::EditRowNumber(uint32_t row) {
  if (!table || row == 0 || row > RowCount()) return;
  // Repaints just when the source reports that the row was edited.
  if (DS_EditRowNumber(tableHandle, row)) UpdateRow(tableHandle, row);
}

void CSheetDataView::EditColumn() { EditColumnNumber(selColumn); }

void CSheetDataView::EditColumnNumber(uint32_t position) {
  if (!table || position == 0 || position > table->ColumnCount()) return;
  if (!DS_EditColumnNumber(tableHandle, position)) return;
  // The column is looked up after the edit, because the source may have changed the list by then.
  // If it is gone the whole view is repainted, otherwise a strip over the full height.
  CColumnListElem* c = ColumnAtPos(position);
  if (!c) {
    InvalidateView();
    return;
  }
  vcom::CRect r;
  r.Init(c->x - margin * logPos.x, 0, c->width + 1, rect.height);
  InvalidateRect(r);
}

// HideTable keeps tableHandle, so the record decides whether a table counts as shown.
void CSheetDataView::GetSelTableHandle(uint64_t* handle) { *handle = table ? tableHandle : NoTable; }

void CSheetDataView::GetSelCellNumber(uint32_t* row, uint32_t* column) {
  *row = selRow;
  *column = selColumn;
}

// ---- coordinates ----

void CSheetDataView::CalcLogSize(int32_t width, int32_t height, vdata::TLogCoord* out) {
  // Turns pixels into scroll units: steps of margin across and whole rows down.
  out->x = margin > 0 ? width / margin : 0;
  out->y = rowHeight > 0 ? height / rowHeight : 0;
  // One row per printed page is set aside for the column titles that PaintView draws there.
  if ((state & view::vsPrinting) && !embedded && out->y > 0) --out->y;
}

BOOLEAN CSheetDataView::CalcPtDiff(vdata::TLogCoord a, vdata::TLogCoord b, int32_t* dx, int32_t* dy) {
  *dx = (a.x - b.x) * margin;
  *dy = (a.y - b.y) * rowHeight;
  // True when the shift is smaller than the view both ways, so that part of the old picture can be
  // moved instead of painted. Going from row offset 0 to 3 with rows of 20 gives dy = -60, a shift
  // upwards.
  return std::abs(*dx) < rect.width && std::abs(*dy) < rect.height;
}

// Compares with the position NewLogPos really set, not with the one asked for; at the end of the
// table the limit can leave it unchanged, and then nothing is done.
void CSheetDataView::Scroll(int32_t x, int32_t y) {
  const vdata::TLogCoord old = logPos;
  vdata::TLogCoord p{x, y};
  NewLogPos(p);
  int32_t dx, dy;
  if (old.x == logPos.x && old.y == logPos.y) return;
  if (CalcPtDiff(old, logPos, &dx, &dy) && IsVisible()) {
    ShiftView(dx, dy);
    if (owner) owner->Send(vcore::evRequest, 598, this);
  } else {
    InvalidateView();
  }
}

void CSheetDataView::NewLogPos(vdata::TLogCoord pos) {
  const int32_t rows = int32_t(RowCount());
  // On screen the last row may not rise above the lower edge: 50 rows with 12 visible give at most
  // 38. A printed page may begin at any row, up to 49 here. Fewer rows than fit give a negative
  // value, which becomes 0.
  int32_t maxY = (state & view::vsPrinting) ? rows - 1 : rows - int32_t(VisibleRows());
  if (maxY < 0) maxY = 0;
  pos.y = std::clamp(pos.y, 0, maxY);
  if (pos.x < 0) pos.x = 0;
  const vdata::TLogCoord old = logPos;
  if (pos.x != old.x && header) header->InvalidateView();
  if (pos.y != old.y && numbers) numbers->InvalidateView();
  vdata::CDataView::NewLogPos(pos);
  logPos = pos;
  // The editor is a view of its own and does not scroll with the cells, so it is moved along.
  // GetEditorRect is called after logPos has its new value.
  if (cellEditor && (pos.x != old.x || pos.y != old.y)) {
    vcom::CRect r;
    GetEditorRect(&r);
    cellEditor->NewRect(r);
  }
}

namespace {
// Puts an open editor back over its cell after a change of size, or closes it when its column is
// hidden or gone.
void FollowEditor(CSheetDataView* v) {
  if (!v->cellEditor) return;
  CColumnListElem* c = v->ColumnAtPos(v->editorColumn);
  if (!c || c->Hidden()) {
    v->HideCellEditor(0);
    return;
  }
  vcom::CRect r;
  v->GetEditorRect(&r);
  v->cellEditor->NewRect(r);
}
}  // namespace

void CSheetDataView::NewLogSize(vdata::TLogCoord size) {
  vdata::CDataView::NewLogSize(size);
  logSize = size;
  FollowEditor(this);
}

void CSheetDataView::NewLogDim(vdata::TLogCoord dim) {
  vdata::CDataView::NewLogDim(dim);
  logDim = dim;
  FollowEditor(this);
}

// Works out how much fits into the new size. Callers also pass the present rect for just that
// effect; stretched columns are then left alone, because the width has not changed.
void CSheetDataView::NewRect(const vcom::CRect& r) {
  const int32_t oldWidth = rect.width;
  vdata::CDataView::NewRect(r);
  vdata::TLogCoord s;
  CalcLogSize(rect.width, rect.height, &s);
  logSize = s;
  if (table && (table->flags & tfStretch) && rect.width != oldWidth) {
    table->FitToWidth(this, rect.width);
    logDim = {table->totalWidth / margin, int32_t(RowCount())};
    if (header) header->InvalidateView();
  }
}

// One pixel larger than the cell on the right and below, so neighbours share borders as in
// PaintView. An unknown column gives an empty rectangle, while the row is not checked: one
// scrolled off gives a place outside the view.
void CSheetDataView::GetCellRect(uint32_t row, uint32_t position, vcom::CRect* r) {
  r->Init(0, 0, 0, 0);
  CColumnListElem* c = ColumnAtPos(position);
  if (!table || !c) return;
  r->Init(c->x - margin * logPos.x, rowHeight * (int32_t(row) - logPos.y - 1) - 1, c->width + 1,
          rowHeight + 1);
}

// Hidden columns raise the position but cannot be hit. A column at 100 with width 80 takes x from
// 100 to 179, and 180 belongs to the next.
CColumnListElem* CSheetDataView::ColumnAtX(int32_t x, uint32_t* position) {
  *position = 0;
  if (!table) return nullptr;
  uint32_t i = 1;
  for (auto* e = table->columns.first; e; e = e->next, ++i) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->Hidden()) continue;
    const int32_t left = c->x - margin * logPos.x;
    if (x >= left && x < left + c->width) {
      *position = i;
      return c;
    }
  }
  return nullptr;
}

// Both results stay 0 unless row and column are both hit. With logPos.y 10 and rows of 20, y = 45
// gives row 10 + 2 + 1 = 13.
BOOLEAN CSheetDataView::GetPosCell(int32_t x, int32_t y, uint32_t* row, uint32_t* position) {
  *row = 0;
  *position = 0;
  if (!table || rowHeight <= 0 || y < 0) return 0;
  const uint32_t r = uint32_t(logPos.y) + uint32_t(y / rowHeight) + 1;
  uint32_t p;
  if (r > RowCount() || !ColumnAtX(x, &p)) return 0;
  *row = r;
  *position = p;
  return 1;
}

void CSheetDataView::SetSelect(BOOLEAN selected) {
  vdata::CDataView::SetSelect(selected);
  // Selected cells have other colours with and without focus, so a change of focus repaints them.
  InvalidateView();
}

void CSheetDataView::SetEmbedded(BOOLEAN on) {
  embedded = on;
  vdata::CDataView::SetEmbedded(on);
}

void CSheetDataView::GetDataId(char* id) { std::memcpy(id, dataId, 4); }

BOOLEAN CSheetDataView::DataEmpty() { return 0; }

// ---- friend views ----

void CSheetDataView::RefreshLayout(uint32_t keep) {
  // Lays out the panes again. The bits in keep, 0x1 for the tree, 0x2 for the header and 0x4 for
  // the numbers, make DoneFriendViews detach those panes without deleting them, and they hold for
  // this one layout.
  auto* container = dynamic_cast<vdata::CDataContainer*>(owner);
  if (!container) return;
  keepFriends = keep;
  container->LayoutFriends();
  keepFriends = 0;
}

// The container asks again on every layout: each call places one pane (made
// the first time, moved afterwards) in the order tree, row numbers, header,
// corners, and the round ends with null.
view::CView* CSheetDataView::InitFriendView(vcom::CRect* rem) {
  const int32_t sb = vcore::ScrollBarSize;
  for (;;) {
    // The step survives between calls. Inside the switch, break means that this pane is not wanted
    // and the loop tries the next one; return hands a pane to the container.
    const uint32_t step = friendStep++;
    switch (step) {
      case 0: {
        if (!(sheetFlags & vfTree)) break;
        vcom::CRect r = *rem;
        // Orientation 0 puts the tree at the left, any other at the top. It starts with 150
        // pixels, later keeps its paneSize, and never gets more than what remains.
        if (splitOrientation == 0)
          r.width = std::max(0, std::min(tree ? tree->paneSize : 150, rem->width));
        else
          r.height = std::max(0, std::min(tree ? tree->paneSize : 150, rem->height));
        if (!tree) {
          tree = new CTableTree;
          tree->treeHeight = treeHeight;
          tree->splitWidth = splitWidth == -1 ? 6 : splitWidth;
          tree->Init(r, this);
        } else if (!tree->rect.Equals(&r)) {
          tree->NewRect(r);
        }
        // The space is taken from rem, so that the panes after it and the sheet itself get what is
        // left.
        if (splitOrientation == 0) {
          rem->left += r.width;
          rem->width -= r.width;
        } else {
          rem->top += r.height;
          rem->height -= r.height;
        }
        keepFriends &= ~0x1u;
        return tree;
      }
      case 1: {
        if (!(sheetFlags & vfNumbers)) break;
        vcom::CRect r = *rem;
        // Leaves the height of the scroll bar free at the bottom, where the third corner goes.
        r.height = std::max(0, r.height - sb);
        if (!numbers) {
          numbers = new CNumberView;
          numbers->Init(r, this);
        }
        // SetFont can change the pane's width, so the width is read back afterwards and not taken
        // from r.
        numbers->SetFont(ViewFont());
        r.width = numbers->rect.width;
        if (!numbers->rect.Equals(&r)) numbers->NewRect(r);
        rem->left += r.width;
        rem->width -= r.width;
        keepFriends &= ~0x4u;
        return numbers;
      }
      case 2: {
        if (!(sheetFlags & vfHeader)) break;
        vcom::CRect r = *rem;
        r.width = std::max(0, r.width - sb);
        if (!header) {
          header = new CColumnView;
          header->Init(r, this);
        }
        header->SetFont(ViewFont());
        r.height = header->rect.height;
        if (!header->rect.Equals(&r)) header->NewRect(r);
        rem->top += r.height;
        rem->height -= r.height;
        // The numbers were placed first over the full height. They now move down by the height of
        // the header, and the gap above them is filled by the first corner.
        if (numbers) {
          vcom::CRect n = numbers->rect;
          n.top += r.height;
          n.height = std::max(0, n.height - r.height);
          numbers->NewRect(n);
        }
        keepFriends &= ~0x2u;
        return header;
      }
      case 3:
      case 4:
      case 5: {
        // The corners close the gaps at the top left, top right and bottom left. Each is wanted
        // just when the panes it lies between exist, and its place is taken from their rectangles,
        // so this must come after them.
        const int i = int(step - 3);
        vcom::CRect r;
        if (i == 0 && header && numbers)
          r.Init(numbers->rect.left, header->rect.top, numbers->rect.width, header->rect.height);
        else if (i == 1 && header)
          r.Init(header->rect.left + header->rect.width, header->rect.top, sb, header->rect.height);
        else if (i == 2 && numbers)
          r.Init(numbers->rect.left, numbers->rect.top + numbers->rect.height, numbers->rect.width, sb);
        else
          break;
        if (!corners[i]) {
          auto* c = new CCornerView;
          c->Init(r);
          // The top left corner alone sends a request to the sheet on a right click; the others
          // have neither code nor target.
          c->code = i == 0 ? 1080 : 0;
          c->target = i == 0 ? this : nullptr;
          corners[i] = c;
        } else if (!corners[i]->rect.Equals(&r)) {
          corners[i]->NewRect(r);
        }
        return corners[i];
      }
      default:
        // Back to the first step, so that the next layout begins with the tree again.
        friendStep = 0;
        return nullptr;
    }
  }
}

// Takes the panes from their owner and deletes them, except those with a bit in keepFriends, whose
// pointers stay valid for InitFriendView to use again. The step goes back to 0, in case a round
// was broken off.
void CSheetDataView::DoneFriendViews() {
  friendStep = 0;
  auto drop = [&](view::CView*& v, uint32_t keepBit) {
    if (!v) return;
    if (keepFriends & keepBit) {
      if (v->owner) v->owner->Forget(v);
      return;
    }
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
    v = nullptr;
  };
  // drop takes a reference to a base pointer, to which the pane members cannot bind; hence the
  // copy and the cast back.
  view::CView* t = tree;
  drop(t, 0x1);
  tree = static_cast<CTableTree*>(t);
  view::CView* h = header;
  drop(h, 0x2);
  header = static_cast<CColumnView*>(h);
  view::CView* n = numbers;
  drop(n, 0x4);
  numbers = static_cast<CNumberView*>(n);
  for (CCornerView*& c : corners) {
    view::CView* v = c;
    // No keep bit applies to the corners, so they are deleted each time and made again when next
    // needed.
    drop(v, 0);
    c = nullptr;
  }
}

// ---- data-source defaults: there is nothing ----

void CSheetDataView::DS_Notify(uint32_t, uint64_t, uint32_t, uint32_t) {}
BOOLEAN CSheetDataView::DS_TerminalTreeItem(uint64_t) { return 1; }
// The results are cleared although 0 is returned, so a caller finds defined values. The 0 ends the
// loop in SetData at its first item.
BOOLEAN CSheetDataView::DS_GetNodeTreeItemAttr(uint32_t, uint64_t* parentId, uint64_t* id, char* text,
                                               vgr::TIcon** icon, vgr::TIcon** icon2, void** data,
                                               uint32_t* v1, uint32_t* v2) {
  *parentId = *id = NoTable;
  text[0] = 0;
  *icon = *icon2 = nullptr;
  *data = nullptr;
  *v1 = *v2 = 0;
  return 0;
}
// As with the tree items, the first question gets 0 and SetData adds no tables.
BOOLEAN CSheetDataView::DS_GetTableInfo(uint32_t, uint32_t, char*, uint64_t* handle, uint64_t* parentId,
                                        char* name, vgr::TIcon** icon, vgr::TIcon** icon2, void** data,
                                        uint32_t* v1, uint32_t* v2, uint32_t* flags, uint32_t* depthMode,
                                        int32_t* depth) {
  *handle = *parentId = NoTable;
  name[0] = 0;
  *icon = *icon2 = nullptr;
  *data = nullptr;
  *v1 = *v2 = *flags = *depthMode = 0;
  *depth = 0;
  return 0;
}
BOOLEAN CSheetDataView::DS_GetTitle(uint64_t, uint32_t, char* text, vfont::TFont** font, uint32_t* a,
                                    uint32_t, char* text2, void** p, uint32_t* b, uint32_t* c,
                                    vgr::TIcon** icon, int32_t* d, int32_t* e, uint32_t* f) {
  text[0] = text2[0] = 0;
  *font = vfont::CaptionFont;
  *a = 0;
  *p = nullptr;
  *b = 0;
  *c = 2;
  *icon = nullptr;
  *d = *e = 0;
  *f = 32;
  return 0;
}
// Justify 2 and icon place 2 both come out as left in PaintViewCell.
BOOLEAN CSheetDataView::DS_GetColumnInfo(uint32_t, uint64_t, uint32_t, char* name, vgr::TIcon** titleIcon,
                                         uint32_t* mode, uint32_t* flags, int32_t* defaultWidth,
                                         int32_t* userWidth, uint32_t* justify, uint32_t* iconPlace,
                                         uint32_t* characters, vcom::TPoint* iconSize,
                                         vfont::TFont** font, uint32_t* color) {
  name[0] = 0;
  *titleIcon = nullptr;
  *mode = *flags = 0;
  *defaultWidth = *userWidth = 0;
  *justify = 2;
  *iconPlace = 2;
  *characters = 0;
  *iconSize = vcom::TPoint{0, 0};
  *font = nullptr;
  *color = 0;
  return 0;
}
BOOLEAN CSheetDataView::DS_GetColumnUserMenu(uint64_t, uint32_t, uint32_t, char* title, uint32_t* mnemonic,
                                             vgr::TIcon** icon, vgr::TIcon**, view::CPopUpMenu** menu,
                                             view::CEventHandler** handler) {
  title[0] = 0;
  *mnemonic = 0xFFFFFFFFu;
  *icon = nullptr;
  *menu = nullptr;
  *handler = nullptr;
  return 0;
}
uint32_t CSheetDataView::DS_ReadRowsCount(uint64_t) { return 0; }
// Reading succeeds by default, so a table without rows is painted as empty paper instead of being
// left as it was.
BOOLEAN CSheetDataView::DS_PrepareForRead(uint64_t) { return 1; }
BOOLEAN CSheetDataView::DS_ReadRowData(uint64_t, uint32_t) { return 1; }
void CSheetDataView::DS_FinishRead(uint64_t) {}
BOOLEAN CSheetDataView::DS_IsTitleRow(uint64_t, uint32_t) { return 0; }
// The 0 makes PaintTitleRow fill the row with plain paper, whatever the colours given here.
BOOLEAN CSheetDataView::DS_ReadTitleRow(uint64_t, uint32_t, vgr::TIcon** icon, uint32_t, char* text,
                                        vfont::TFont** font, uint32_t* textColor, uint32_t* back1,
                                        uint32_t* back2) {
  *icon = nullptr;
  text[0] = 0;
  *font = vfont::CaptionFont;
  *textColor = vcore::WindowsColor[9];
  *back1 = vcore::WindowsColor[3];
  *back2 = vcore::WindowsColor[5];
  return 0;
}
void CSheetDataView::DS_PaintDataCell(vgr::CDeviceContext*, uint64_t, uint32_t, uint32_t, vcom::CRect,
                                      BOOLEAN) {}
BOOLEAN CSheetDataView::DS_ReadDataString(uint64_t, uint32_t, uint32_t, uint32_t, char* text,
                                          uint32_t* attribute, uint32_t* color) {
  text[0] = 0;
  *attribute = 0xFFFFFFFFu;
  *color = 0;
  return 0;
}
BOOLEAN CSheetDataView::DS_ReadDataPIcon(uint64_t, uint32_t, uint32_t, vgr::TIcon** icon, int32_t* width,
                                         int32_t* height) {
  *icon = nullptr;
  *width = *height = 0;
  return 0;
}
// In the row and column commands 0 means that nothing was done, and the callers then skip their
// update and repaint.
BOOLEAN CSheetDataView::DS_AppendRow(uint64_t) { return 0; }
BOOLEAN CSheetDataView::DS_InsertRowNumber(uint64_t, uint32_t) { return 0; }
BOOLEAN CSheetDataView::DS_DeleteRowNumber(uint64_t, uint32_t) { return 0; }
BOOLEAN CSheetDataView::DS_EditRowNumber(uint64_t, uint32_t) { return 0; }
BOOLEAN CSheetDataView::DS_EditColumnNumber(uint64_t, uint32_t) { return 0; }
// A source that offers editing overrides this together with DS_DoneCellEditor, which has to end
// the editor made here and set the pointer to null.
BOOLEAN CSheetDataView::DS_CreateCellEditor(uint64_t, uint32_t, uint32_t, view::CView** editor) {
  *editor = nullptr;
  return 0;
}
void CSheetDataView::DS_DoneCellEditor(uint64_t, uint32_t, uint32_t, view::CView** editor, BOOLEAN) {
  *editor = nullptr;
}
BOOLEAN CSheetDataView::DS_CheckCellEditorData(uint64_t, uint32_t, uint32_t, view::CView*) { return 1; }

}  // namespace sheetdoc
