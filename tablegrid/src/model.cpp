// The grid's model: tables, columns, node cells, nested tables and rows.
#include <cstring>
#include <vector>

#include "runlib/Str.h"
#include "tablegrid/tablegrid.h"

namespace tablegrid {

// --- elements ------------------------------------------------------------------

CColumnListElem::CColumnListElem()
    : x(0), width(0), mode(cmDefault), flags(0), state(0), textJustify(2), iconPlacement(34),
      minimalWidth(0), optimalWidth(0), userWidth(0), maximalChars(0), iconWidth(0), font(nullptr),
      textColor(0), savedMode(cmDefault), savedState(0), savedJustify(2), savedIconPlacement(34),
      savedFont(nullptr), savedTextColor(0) {
  name[0] = 0;
}

// Compares six display properties with their saved copies. The width fields are not part of the
// test, so a change of width alone does not count. DescribeColumn fills both sets with the same
// values, which makes a new column start as unmodified.
BOOLEAN CColumnListElem::Modified() {
  return mode != savedMode || state != savedState || textJustify != savedJustify ||
         iconPlacement != savedIconPlacement || font != savedFont || textColor != savedTextColor;
}

CNodeCellTreeElem::CNodeCellTreeElem() : column(0), row(0), state(0), table(NoTable), sheet(nullptr) {
  symbol.Init(0, 0, 9, 9);
}

int32_t CNodeCellTreeElem::Compare(vtree::CAVLTreeElem* other) {
  auto* o = static_cast<CNodeCellTreeElem*>(other);
  // Row in the high half and column in the low half give an order by row first, then by column:
  // row 2, column 5 becomes 0x200000005 and sorts after row 1, column 9. The loops that renumber
  // cells depend on this order.
  uint64_t a = (uint64_t(row) << 32) | column, b = (uint64_t(o->row) << 32) | o->column;
  return a < b ? -1 : a > b ? 1 : 0;
}

void CNodeCellTreeElem::Init(uint32_t r, uint32_t c, uint64_t t, CSheetView* s) {
  row = r;
  column = c;
  table = t;
  sheet = s;
}

BOOLEAN CNodeCellTreeElem::InRect(vcom::TPoint p) { return symbol.InRect(p); }

CTableTreeElem::CTableTreeElem()
    : handle(NoTable), owner(NoTable), flags(0x1D), state(0), rowMode(0), textOptions(0), rowDepth(0),
      userRowDepth(0), columnsWidth(0), widthInc(0), sheet(nullptr), laying(0) {
  // The table works on its own copy of context 4, so DescribeTable and SetTableFont can change
  // paper color, font and text color without touching the shared context.
  vgr::CopyGContext(&gc, vgr::GetPGContext(4));
  gc.font = vfont::DefaultFont;
  gc.own = 1;
}

int32_t CTableTreeElem::Compare(vtree::CAVLTreeElem* other) {
  // The handles are compared, not subtracted: a 64-bit difference cut down to int32_t could lose
  // its sign.
  uint64_t a = handle, b = static_cast<CTableTreeElem*>(other)->handle;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Only what the table holds itself is emptied. Node cells refer to nested tables by handle, so
// those tables stay in the grid's tree and have to be removed there.
void CTableTreeElem::Done() {
  topBorders.DisposeList();
  headerRects.DisposeList();
  columns.DisposeList();
  nodeCells.DisposeTree();
}

// The search key is a temporary cell with just row and column set, since Compare looks at nothing
// else. On success *node points to the element in the tree itself, so it is valid only until that
// cell is deleted.
BOOLEAN CTableTreeElem::FindNodeCell(uint32_t row, uint32_t column, CNodeCellTreeElem** node) {
  if (!nodeCells.count) return 0;
  CNodeCellTreeElem key;
  key.row = row;
  key.column = column;
  return nodeCells.Search(&key, node);
}

// Copies pointers to the cells in tree order, by row and then by column, and returns how many were
// written, at most capacity. Callers take such a snapshot before they delete or renumber cells,
// because changing the tree during a walk would upset the walk.
uint32_t CTableTreeElem::NodeCellList(CNodeCellTreeElem** out, uint32_t capacity) {
  uint32_t n = 0;
  CNodeCellTreeElem* e = nullptr;
  if (!nodeCells.GetFirst(&e)) return 0;
  while (e && n < capacity) {
    out[n++] = e;
    CNodeCellTreeElem* next = nullptr;
    if (!nodeCells.GetNextElem(e, &next)) break;
    e = next;
  }
  return n;
}

BOOLEAN CTableTreeElem::FindNodeCellByPos(vcom::TPoint p, CNodeCellTreeElem** node) {
  std::vector<CNodeCellTreeElem*> all(nodeCells.count);
  uint32_t n = NodeCellList(all.data(), nodeCells.count);
  for (uint32_t i = 0; i < n; ++i)
    if (all[i]->InRect(p)) {
      *node = all[i];
      return 1;
    }
  return 0;
}

// The tree is ordered by position, not by nested handle, so this has to try the cells one by one.
// If several cells name the same table, the first by row and column wins.
BOOLEAN CTableTreeElem::FindNodeCellByTable(uint64_t h, CNodeCellTreeElem** node) {
  std::vector<CNodeCellTreeElem*> all(nodeCells.count);
  uint32_t n = NodeCellList(all.data(), nodeCells.count);
  for (uint32_t i = 0; i < n; ++i)
    if (all[i]->table == h) {
      *node = all[i];
      return 1;
    }
  return 0;
}

BOOLEAN CTableTreeElem::FindFirstNodeCellInRow(uint32_t row, BOOLEAN expandedOnly, CNodeCellTreeElem** node) {
  if (!nodeCells.count) return 0;
  CColumnListElem* c = nullptr;
  uint32_t number = 0;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c)) {
    // Counted before hidden and fixed columns are skipped, because node cells are stored under the
    // number in the full column list. With a fixed column 1 and a node cell in column 2, the
    // lookup must use 2, not 1.
    ++number;
    if (!c->Visible() || (c->flags & cfFixed)) continue;
    CNodeCellTreeElem* n = nullptr;
    if (FindNodeCell(row, number, &n) && (!expandedOnly || n->Expanded())) {
      *node = n;
      return 1;
    }
  }
  return 0;
}

BOOLEAN CTableTreeElem::FindColumnByName(uint32_t nameHigh, const char* name, CColumnListElem** column) {
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c))
    if (Str::CompareA(127, c->name, nameHigh, name) == 0) {
      *column = c;
      return 1;
    }
  return 0;
}

BOOLEAN CTableTreeElem::FindColumnByNumber(uint32_t number, CColumnListElem** column) {
  // Column numbers start at 1. Zero is refused because it means "no column" in the selection and
  // "all columns" in ForgetRemoved.
  if (number == 0 || number > columns.count) return 0;
  CColumnListElem* c = nullptr;
  uint32_t i = 0;
  for (BOOLEAN ok = columns.GetFirst(&c); ok; ok = columns.GetNext(&c))
    if (++i == number) {
      *column = c;
      return 1;
    }
  return 0;
}

// --- grid life cycle -------------------------------------------------------------

CSheetView::CSheetView()
    : headerEffect(1), hOffset(0), vOffset(0), sheetOptions(0x46), minRowDepth(2), selTable(nullptr),
      selRow(0), selColumn(0), cellEditor(nullptr), editorTable(NoTable), editorRow(0), editorColumn(0),
      scroller(nullptr), trackX(0) {
  gcNum = 19;
  // gcNum and gc name the same context and have to be changed together.
  gc = vgr::GetPGContext(19);
  options |= view::voWantTab;
}

void CSheetView::Init(const vcom::CRect& r) { view::CView::Init(r); }

void CSheetView::Done() {
  Clear();
  view::CNodeView::Done();
}

// The root is simply the first table in tree order, and that order is by handle. The owner field
// is not looked at, so the root table needs a lower handle than the tables nested in it.
CTableTreeElem* CSheetView::RootTable() {
  CTableTreeElem* t = nullptr;
  return tables.GetFirst(&t) ? t : nullptr;
}

void CSheetView::GetSelInfo(uint64_t* table, uint32_t* row, uint32_t* column) const {
  *table = GetSelTable();
  *row = GetSelRow();
  *column = GetSelColumn();
}

// --- structure -------------------------------------------------------------------

void CSheetView::Clear() {
  // The editor goes first, while the table it belongs to still exists.
  HideCellEditor(1);
  tables.DisposeTree();
  // selTable points straight into the tree just disposed, so it must not outlive it. The editor
  // keeps a handle instead of a pointer, but that handle no longer names a table either.
  selTable = nullptr;
  selRow = selColumn = 0;
  cellEditor = nullptr;
  editorTable = NoTable;
  editorRow = editorColumn = 0;
  hOffset = vOffset = 0;
  InvalidateView();
}

void CSheetView::DescribeTable(uint64_t handle, uint64_t ownerHandle, uint32_t flags, uint32_t paperColor) {
  CTableTreeElem* existing = nullptr;
  // A handle that is already known keeps its first description: owner, flags and paper color of
  // the second call are dropped.
  if (FindTableByHandle(handle, &existing)) {
    // The tree releases the newcomer; nothing may point at it.
    return;
  }
  auto* t = new CTableTreeElem();
  t->handle = handle;
  t->owner = ownerHandle;
  t->flags = flags;
  t->gc.paperColor = paperColor;
  t->sheet = this;
  tables.Insert(t);
}

// A table counts as inside itself, because the comparison comes before the step to the owner. An
// unknown table on the way, or NoTable, ends the walk with 0. For C owned by B and B owned by A,
// InsideTable(C, A) compares C, B and then A, and returns 1.
BOOLEAN CSheetView::InsideTable(uint64_t handle, uint64_t ancestor) {
  // Walks the owner chain; a chain longer than the table count is a cycle.
  for (uint32_t guard = 0; guard <= tables.count && handle != NoTable; ++guard) {
    if (handle == ancestor) return 1;
    CTableTreeElem* t = nullptr;
    if (!FindTableByHandle(handle, &t)) return 0;
    handle = t->owner;
  }
  return 0;
}

// Must run while the tables and node cells concerned are still in place, since it finds nested
// tables through the cells of the table and then through the owner chain.
void CSheetView::ForgetRemoved(CTableTreeElem* table, uint32_t row, uint32_t column) {
  // What lies in (table, row, column): row 0 or column 0 stand for all rows
  // or columns; nested tables under what is removed count as removed.
  auto removed = [&](uint64_t h, uint32_t r, uint32_t c) -> BOOLEAN {
    // A position in the table itself is decided by its numbers alone. With row 3 and column 0,
    // every cell of row 3 matches, whatever its column.
    if (h == table->handle) {
      if (row == 0 && column == 0) return 1;
      if (row && r == row) return 1;
      if (column && c == column) return 1;
      return 0;
    }
    std::vector<CNodeCellTreeElem*> all(table->nodeCells.count);
    uint32_t n = table->NodeCellList(all.data(), table->nodeCells.count);
    for (uint32_t i = 0; i < n; ++i) {
      CNodeCellTreeElem* node = all[i];
      // A position in another table is lost if that table hangs, at any depth, under a node cell
      // that goes. Deleting row 3 thus also catches an editor two levels below a node cell in row
      // 3.
      BOOLEAN gone = (row == 0 && column == 0) || (row && node->row == row) || (column && node->column == column);
      if (gone && node->table != NoTable && InsideTable(h, node->table)) return 1;
    }
    return 0;
  };
  if (EditorOpen() && removed(editorTable, editorRow, editorColumn)) HideCellEditor(1);
  if (selTable && removed(selTable->handle, selRow, selColumn)) {
    // The editor may still be open here if it was not itself within the removed part. It is closed
    // all the same, as the selection is about to vanish.
    if (EditorOpen()) HideCellEditor(1);
    // The marks are taken off while selTable is still at hand; after the next line the table could
    // not be reached through it.
    selTable->state &= ~(tsRow | tsColumn | tsCell);
    selTable = nullptr;
    selRow = selColumn = 0;
    InvalidateView();
  }
}

// removeNodeCells decides whether the owner's node cells for this table go too or merely close.
// deleteNestedTables decides whether the tables named by this table's own node cells are deleted
// with it. An unknown handle is ignored.
void CSheetView::DeleteTable(uint64_t handle, BOOLEAN removeNodeCells, BOOLEAN deleteNestedTables) {
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(handle, &t)) return;
  // Selection and editor leave the table and everything under it first.
  if (deleteNestedTables) {
    ForgetRemoved(t, 0, 0);
  } else {
    auto inside = [&](uint64_t h) { return InsideTable(h, handle); };
    if (EditorOpen() && inside(editorTable)) HideCellEditor(1);
    if (selTable && inside(selTable->handle)) {
      selTable->state &= ~(tsRow | tsColumn | tsCell);
      selTable = nullptr;
      selRow = selColumn = 0;
    }
  }
  CTableTreeElem* owner = nullptr;
  if (t->owner != NoTable && FindTableByHandle(t->owner, &owner)) {
    // The list is taken beforehand because the loop may delete cells from the tree it would
    // otherwise be walking.
    std::vector<CNodeCellTreeElem*> all(owner->nodeCells.count);
    uint32_t n = owner->NodeCellList(all.data(), owner->nodeCells.count);
    for (uint32_t i = 0; i < n; ++i) {
      if (all[i]->table != handle) continue;
      if (removeNodeCells) {
        owner->nodeCells.Delete(all[i]);
      } else {
        // The cell stays and keeps its handle but is no longer marked as expanded.
        all[i]->state &= ~0x02u;
        if (!removeNodeCells) break;
      }
    }
  }
  if (deleteNestedTables) {
    std::vector<uint64_t> nested;
    std::vector<CNodeCellTreeElem*> all(t->nodeCells.count);
    uint32_t n = t->NodeCellList(all.data(), t->nodeCells.count);
    // Handles are gathered, not table pointers. A cell that names this very table is left out,
    // because the table is deleted on its own at the end.
    for (uint32_t i = 0; i < n; ++i)
      if (all[i]->table != NoTable && all[i]->table != handle) nested.push_back(all[i]->table);
    for (uint64_t h : nested) {
      // The tree is given a temporary element with just the handle filled in; Compare needs
      // nothing more to find the real one.
      CTableTreeElem key;
      key.handle = h;
      tables.Delete(&key);
    }
  }
  if (selTable == t) {
    selTable = nullptr;
    selRow = selColumn = 0;
  }
  CTableTreeElem key;
  key.handle = handle;
  tables.Delete(&key);
  InvalidateView();
}

void CSheetView::DescribeColumn(uint64_t table, uint32_t nameHigh, const char* name, TColumnMode mode,
                                uint32_t flags, int32_t minimalWidth, int32_t userWidth, uint32_t textJustify,
                                uint32_t iconPlacement, uint32_t maximalChars, int32_t, int32_t iconWidth,
                                vfont::TFont* font, uint32_t textColor) {
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t)) return;
  auto* c = new CColumnListElem();
  // The name is copied with a limit of 127, and a null name is stored as an empty one.
  Str::CopyA(127, c->name, nameHigh, name ? name : "");
  c->mode = mode;
  c->flags = flags;
  c->minimalWidth = minimalWidth;
  c->userWidth = userWidth;
  c->textJustify = textJustify;
  c->iconPlacement = iconPlacement;
  c->maximalChars = maximalChars;
  c->iconWidth = iconWidth;
  c->font = font;
  c->textColor = textColor;
  // The saved set starts equal to the current one, so Modified() answers 0 until something
  // changes.
  c->savedMode = mode;
  c->savedState = 0;
  c->savedJustify = textJustify;
  c->savedIconPlacement = iconPlacement;
  c->savedFont = font;
  c->savedTextColor = textColor;
  // Columns are numbered by their place in this list, so the order of the DescribeColumn calls
  // decides the numbers that node cells, selection and editor use.
  t->columns.Append(c);
}

// Row and column form the sort key, so they must not be changed while the cell sits in the tree:
// later searches would go down the wrong branch. The cell is taken out, changed and put back. The
// new position has to be free, which callers ensure by the order in which they move cells.
void CSheetView::RenumberNodeCell(CTableTreeElem* t, CNodeCellTreeElem* node, uint32_t row, uint32_t column) {
  CNodeCellTreeElem* out = nullptr;
  if (!t->nodeCells.Remove(node, &out)) return;
  out->row = row;
  out->column = column;
  // Links and balance still describe the old place in the tree and are cleared before the cell is
  // inserted again.
  out->left = out->right = nullptr;
  out->balance = 0;
  t->nodeCells.Insert(out);
}

void CSheetView::DeleteColumn(uint64_t table, uint32_t column) {
  CTableTreeElem* t = nullptr;
  CColumnListElem* c = nullptr;
  if (!FindTableByHandle(table, &t) || !t->FindColumnByNumber(column, &c)) return;
  // Comes before the shift below: after it, neither selection nor editor is in the deleted column,
  // and those to the right can move by one. If column 2 goes, a selection in column 4 becomes 3.
  ForgetRemoved(t, 0, column);
  // Selection and editor on later columns follow their columns.
  if (selTable == t && selColumn > column) --selColumn;
  if (EditorOpen() && editorTable == table && editorColumn > column) --editorColumn;
  // Remove takes no argument, so the list has to be set on the element first.
  t->columns.Find(c);
  t->columns.Remove();
  Storage::Free(reinterpret_cast<void**>(&c));
  std::vector<CNodeCellTreeElem*> all(t->nodeCells.count);
  uint32_t n = t->NodeCellList(all.data(), t->nodeCells.count);
  for (uint32_t i = 0; i < n; ++i) {
    if (all[i]->column == column) {
      t->nodeCells.Delete(all[i]);
      // Marks the entry as freed, so that the renumbering loop does not touch it.
      all[i] = nullptr;
    }
  }
  // Later columns moved one place to the left: so do their node cells.
  for (uint32_t i = 0; i < n; ++i)
    if (all[i] && all[i]->column > column) RenumberNodeCell(t, all[i], all[i]->row, all[i]->column - 1);
  PrepareSheet();
  MoveEditor();
  InvalidateView();
}

void CSheetView::DescribeNodeCell(uint64_t table, uint32_t row, uint32_t column, uint64_t nested) {
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t)) return;
  CNodeCellTreeElem* node = nullptr;
  // A cell that is already there is merely pointed at the new nested table; its state, including
  // the expanded bit, stays as it was.
  if (t->FindNodeCell(row, column, &node)) {
    node->table = nested;
    return;
  }
  node = new CNodeCellTreeElem();
  node->Init(row, column, nested, this);
  t->nodeCells.Insert(node);
  if (EditorOpen()) {
    cellEditor->Hide();
    MoveEditor();
    cellEditor->Show();
  }
}

// Removes just the cell. The nested table it names stays in the grid, and neither layout nor
// screen is refreshed here, which is left to the caller.
BOOLEAN CSheetView::DeleteNodeCell(uint64_t table, uint32_t row, uint32_t column) {
  CTableTreeElem* t = nullptr;
  CNodeCellTreeElem* node = nullptr;
  if (!FindTableByHandle(table, &t) || !t->FindNodeCell(row, column, &node)) return 0;
  return t->nodeCells.Delete(node);
}

void CSheetView::DeleteNodeCells() {
  CTableTreeElem* t = nullptr;
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t)) t->nodeCells.DisposeTree();
}

// Returns 1 for an unknown handle too, so the result does not tell whether the table exists.
BOOLEAN CSheetView::PrepareTable(uint64_t handle) {
  CTableTreeElem* t = nullptr;
  if (FindTableByHandle(handle, &t)) t->CalcColumnsWidth(this);
  return 1;
}

void CSheetView::PrepareSheet() {
  CTableTreeElem* t = nullptr;
  for (BOOLEAN ok = tables.GetFirst(&t); ok; ok = tables.GetNextElem(t, &t))
    if (IsTableExpanded(t->handle)) t->CalcColumnsWidth(this);
  CalcSheetRect();
}

// --- nested tables ---------------------------------------------------------------

void CSheetView::ExpandTable(uint64_t handle) {
  CTableTreeElem *t = nullptr, *owner = nullptr;
  CNodeCellTreeElem* node = nullptr;
  if (!FindTableByHandle(handle, &t) || !FindTableByHandle(t->owner, &owner) ||
      !owner->FindNodeCellByTable(handle, &node) || node->Expanded())
    return;
  node->state |= 0x02;
  t->state |= tsExpanded;
  std::vector<CNodeCellTreeElem*> all(owner->nodeCells.count);
  uint32_t n = owner->NodeCellList(all.data(), owner->nodeCells.count);
  for (uint32_t i = 0; i < n; ++i) {
    CNodeCellTreeElem* o = all[i];
    if (o == node || !o->Expanded()) continue;
    // With soOneNestedPerTable every other open cell of the owner closes. Without it, just those
    // in the same row whose column has cfNode close, so tables opened in other rows stay open.
    if (!(sheetOptions & soOneNestedPerTable)) {
      CColumnListElem* c = nullptr;
      if (o->row != node->row || !owner->FindColumnByNumber(o->column, &c) || !(c->flags & cfNode)) continue;
    }
    o->state &= ~0x02u;
    CTableTreeElem* ot = nullptr;
    if (FindTableByHandle(o->table, &ot)) ot->state &= ~tsExpanded;
  }
  if (sheetOptions & soAutoWidths) {
    SetColumnsMode(cmOptimal);
    AlignColumns(1);
  } else {
    t->CalcColumnsWidth(this);
    CalcSheetRect();
  }
  // Scrolling comes after the widths and the sheet rectangle are computed, since opening the table
  // changes the layout.
  ScrollTableIntoView(t);
  MoveEditor();
  InvalidateView();
}

// Asks the data source which table belongs in the cell. The cell is recorded first because
// ExpandTable looks for it in the owner. The nested table must itself be described by then, with
// this table as its owner, or ExpandTable returns without doing anything.
void CSheetView::ExpandDummyTable(uint64_t table, uint32_t row, uint32_t column) {
  uint64_t nested = NoTable;
  if (!DS_DescribeNodeCellTable(table, row, column, &nested)) return;
  DescribeNodeCell(table, row, column, nested);
  ExpandTable(nested);
}

void CSheetView::CollapseTable(uint64_t handle) {
  CTableTreeElem *t = nullptr, *owner = nullptr;
  CNodeCellTreeElem* node = nullptr;
  if (!FindTableByHandle(handle, &t) || !FindTableByHandle(t->owner, &owner) ||
      !owner->FindNodeCellByTable(handle, &node))
    return;
  if (node->Expanded()) {
    node->state &= ~0x02u;
    t->state &= ~tsExpanded;
  }
  // A selection inside the closed table moves to the node cell.
  if (selTable && selTable != owner && InsideTable(selTable->handle, handle))
    SelTableCell(owner->handle, node->row, node->column);
  if (sheetOptions & soAutoWidths) {
    SetColumnsMode(cmOptimal);
    AlignColumns(1);
  } else {
    CalcSheetRect();
  }
  InvalidateView();
}

// Answers whether the table and all its owners below the root are open; one closed table on the
// way gives 0. The root needs no expanded mark. More steps than there are tables means the owners
// form a cycle, which also gives 0.
BOOLEAN CSheetView::IsTableExpanded(uint64_t handle) {
  CTableTreeElem* root = RootTable();
  for (uint32_t guard = 0; guard <= tables.count; ++guard) {
    CTableTreeElem* t = nullptr;
    if (!FindTableByHandle(handle, &t)) return 1;  // the walk reached a missing owner
    if (t == root) return 1;
    if (!(t->state & tsExpanded)) return 0;
    handle = t->owner;
  }
  return 0;
}

void CSheetView::SetTableFont(uint64_t table, vfont::TFont* font, uint32_t textColor, BOOLEAN resetColumns) {
  CTableTreeElem* t = nullptr;
  if (!FindTableByHandle(table, &t)) return;
  BOOLEAN own = 0;
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) {
    // Must be read before the reset below wipes it: it records whether any column had a font or
    // color of its own.
    if (c->font || c->textColor) own = 1;
    if (resetColumns) {
      c->font = nullptr;
      c->textColor = 0;
    }
  }
  // Without column settings and with the same font and color nothing can look different, so the
  // measuring and redrawing are spared.
  if (!own && t->gc.font == font && t->gc.textColor == textColor) return;
  t->gc.font = font ? font : vfont::DefaultFont;
  t->gc.textColor = textColor;
  t->CalcColumnsWidth(this);
  CalcSheetRect();
  InvalidateView();
}

// Just stores the value. Widths are not computed again here, so a caller who wants to see the
// effect has to prepare the table afterwards.
void CSheetView::SetTableWidthInc(uint64_t table, uint32_t increment) {
  CTableTreeElem* t = nullptr;
  if (FindTableByHandle(table, &t)) t->widthInc = increment;
}

// --- rows ------------------------------------------------------------------------

BOOLEAN CSheetView::AppendRow() {
  if (!selTable) return 0;
  if (!CloseEditorKeeping()) return 0;
  // No node cells need to move, as the new row comes last. The grid keeps no row count of its own
  // either: GetTableRows asks the data source.
  if (!DS_AppendRow(selTable->handle)) return 0;
  CalcSheetRect();
  InvalidateView();
  return 1;
}

BOOLEAN CSheetView::InsertRow() {
  if (!selTable || !selRow) return 0;
  if (!CloseEditorKeeping()) return 0;
  CTableTreeElem* t = selTable;
  uint32_t row = selRow;
  std::vector<CNodeCellTreeElem*> all(t->nodeCells.count);
  uint32_t n = t->NodeCellList(all.data(), t->nodeCells.count);
  // Goes from the last cell back, so that each cell moves into a free row. With cells in rows 3
  // and 4 and an insertion at 3, 4 becomes 5 before 3 becomes 4; the other way round 3 would land
  // on the cell still in 4.
  for (uint32_t i = n; i-- > 0;) {
    // The list is sorted by row, so all remaining cells lie above the insertion point and stay.
    if (all[i]->row < row) break;
    RenumberNodeCell(t, all[i], all[i]->row + 1, all[i]->column);
  }
  if (!DS_InsertRowNumber(t->handle, row)) {
    // Back where they were: the cells moved above were the ones from row on.
    for (uint32_t i = 0; i < n; ++i)
      if (all[i]->row > row) RenumberNodeCell(t, all[i], all[i]->row - 1, all[i]->column);
    return 0;
  }
  CalcSheetRect();
  InvalidateView();
  return 1;
}

BOOLEAN CSheetView::DeleteRow() {
  if (!selTable || !selRow) return 0;
  if (!CloseEditorKeeping()) return 0;
  // Table and row are copied because ForgetRemoved below clears selTable and selRow, while the
  // rest still needs them.
  CTableTreeElem* t = selTable;
  uint32_t row = selRow;
  // The data source decides first; if it refuses, the node cells and the selection are left
  // unchanged.
  if (!DS_DeleteRowNumber(t->handle, row)) return 0;
  // The selection and anything open under the row go with it.
  ForgetRemoved(t, row, 0);
  std::vector<CNodeCellTreeElem*> all(t->nodeCells.count);
  uint32_t n = t->NodeCellList(all.data(), t->nodeCells.count);
  for (uint32_t i = 0; i < n; ++i)
    if (all[i]->row == row) {
      t->nodeCells.Delete(all[i]);
      all[i] = nullptr;
    }
  for (uint32_t i = 0; i < n; ++i)
    if (all[i] && all[i]->row > row) RenumberNodeCell(t, all[i], all[i]->row - 1, all[i]->column);
  CalcSheetRect();
  InvalidateView();
  return 1;
}

// --- queries ---------------------------------------------------------------------

BOOLEAN CSheetView::FindTableByHandle(uint64_t handle, CTableTreeElem** table) {
  CTableTreeElem key;
  key.handle = handle;
  return tables.Search(&key, table);
}

uint32_t CSheetView::GetTableRows(uint64_t handle) {
  uint32_t n = DS_ReadRowsCount(handle);
  CTableTreeElem* t = nullptr;
  // The empty line for appending counts as a row: with tfAppendRow set, 10 data rows give 11, and
  // a table without data still has 1.
  if (FindTableByHandle(handle, &t) && (t->flags & tfAppendRow)) ++n;
  return n;
}

uint32_t CSheetView::GetTableColumns(uint64_t handle) {
  CTableTreeElem* t = nullptr;
  return FindTableByHandle(handle, &t) ? t->columns.count : 0;
}

// An unknown table and one without an owner both give NoTable, so the caller cannot tell them
// apart.
void CSheetView::GetTableOwner(uint64_t handle, uint64_t* owner) {
  CTableTreeElem* t = nullptr;
  *owner = FindTableByHandle(handle, &t) ? t->owner : NoTable;
}

BOOLEAN CSheetView::FindTableColumnByNumber(uint64_t handle, uint32_t column, CColumnListElem** elem) {
  CTableTreeElem* t = nullptr;
  return FindTableByHandle(handle, &t) && t->FindColumnByNumber(column, elem);
}

// --- data-source defaults --------------------------------------------------------

BOOLEAN CSheetView::DS_DescribeNodeCellTable(uint64_t, uint32_t, uint32_t, uint64_t*) { return 0; }

// Each output is optional and is set to an empty value even though the answer is 0, so the caller
// never reads uninitialized variables.
BOOLEAN CSheetView::DS_GetColumnUserMenu(uint64_t, uint32_t, uint32_t, char* text, uint32_t* id,
                                         vgr::TIcon** icon, vgr::TIcon** greyIcon, view::CPopUpMenu** menu,
                                         view::CEventHandler** target) {
  if (text) text[0] = 0;
  if (id) *id = 0xFFFFFFFFu;
  if (icon) *icon = nullptr;
  if (greyIcon) *greyIcon = nullptr;
  if (menu) *menu = nullptr;
  if (target) *target = nullptr;
  return 0;
}

void CSheetView::DS_Notify(uint32_t, uint64_t, uint32_t, uint32_t) {}
uint32_t CSheetView::DS_ReadRowsCount(uint64_t) { return 0; }
// The prepare calls report success by default, so a data source that needs no preparation can
// leave them alone.
BOOLEAN CSheetView::DS_PrepareTableData(uint64_t) { return 1; }
BOOLEAN CSheetView::DS_PrepareRowData(uint64_t, uint32_t) { return 1; }
BOOLEAN CSheetView::DS_IsTitleRow(uint64_t, uint32_t) { return 0; }

// Returns 0, yet still fills in the caption font and system colors as a usable default look.
BOOLEAN CSheetView::DS_ReadTitleRow(uint64_t, uint32_t, vgr::TIcon** icon, uint32_t, char* text,
                                    vfont::TFont** font, uint32_t* textColor, uint32_t* paper1,
                                    uint32_t* paper2) {
  if (icon) *icon = nullptr;
  if (text) text[0] = 0;
  if (font) *font = vfont::CaptionFont;
  if (textColor) *textColor = vcore::WindowsColor[9];
  if (paper1) *paper1 = vcore::WindowsColor[3];
  if (paper2) *paper2 = vcore::WindowsColor[5];
  return 0;
}

BOOLEAN CSheetView::DS_ReadCellData(uint64_t, uint32_t, uint32_t, uint32_t, char* text, vgr::TIcon** icon,
                                    vfont::TFont** font, uint32_t* textColor, uint32_t* paperColor) {
  if (text) text[0] = 0;
  if (icon) *icon = nullptr;
  if (font) *font = nullptr;
  if (textColor) *textColor = 0;
  if (paperColor) *paperColor = 0;
  return 0;
}

void CSheetView::DS_CancelRowData(uint64_t, uint32_t) {}
void CSheetView::DS_CancelTableData(uint64_t) {}
// Refusal is the default for all three row changes. AppendRow, InsertRow and DeleteRow then return
// 0, and InsertRow first puts its shifted node cells back.
BOOLEAN CSheetView::DS_AppendRow(uint64_t) { return 0; }
BOOLEAN CSheetView::DS_InsertRowNumber(uint64_t, uint32_t) { return 0; }
BOOLEAN CSheetView::DS_DeleteRowNumber(uint64_t, uint32_t) { return 0; }
// Cells count as editable by default, but the default DS_CreateCellEditor supplies no editor, so a
// data source has to override that one to allow editing.
BOOLEAN CSheetView::DS_EditableCell(uint64_t, uint32_t, uint32_t) { return 1; }

BOOLEAN CSheetView::DS_CreateCellEditor(uint64_t, uint32_t, uint32_t, view::CView** editor) {
  if (editor) *editor = nullptr;
  return 0;
}

// Clears the caller's pointer and releases nothing, which fits the default DS_CreateCellEditor, as
// that creates nothing. A data source that creates editors has to override both.
void CSheetView::DS_DoneCellEditor(uint64_t, uint32_t, uint32_t, view::CView** editor, BOOLEAN) {
  if (editor) *editor = nullptr;
}

BOOLEAN CSheetView::DS_CheckCellEditorData(uint64_t, uint32_t, uint32_t, view::CView*) { return 1; }

}  // namespace tablegrid
