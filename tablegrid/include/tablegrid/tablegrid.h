// The grid control: tables whose node cells open nested tables below their
// rows. The grid keeps the structure only (tables, columns, node cells,
// selection, geometry); every count, text, icon and colour comes from the
// data-source operations (DS_...) that a subclass overrides.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "basetools/vtree.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/view.h"

namespace tablegrid {

class CSheetView;
class CSheetScroller;

typedef uint32_t TColumnMode;
constexpr TColumnMode cmDefault = 0;
constexpr TColumnMode cmOptimal = 1;
constexpr TColumnMode cmMinimal = 2;
constexpr TColumnMode cmMaximal = 3;
constexpr TColumnMode cmUser = 4;

// All bits set, so no real table may use this handle. It marks a table without an owner, where the
// searches stop climbing, and a grid without an open editor, and GetSelTable returns it when
// nothing is selected.
constexpr uint64_t NoTable = ~0ull;

// View options (CSheetView::options, above the framework's own bits).
constexpr uint32_t soOutline = 0x001;
constexpr uint32_t soHLines = 0x002;
constexpr uint32_t soVLines = 0x004;
// Decides what a first click on a cell does. Set, the click selects and a double click opens the
// editor; clear, the click selects and opens the editor at once.
constexpr uint32_t soClickSelects = 0x010;
constexpr uint32_t soTallEditor = 0x040;
constexpr uint32_t soOneNestedPerTable = 0x080;
constexpr uint32_t soAutoWidths = 0x100;
constexpr uint32_t soIndentUnderNode = 0x200;
// When the grid loses the framework's selection, SetSelect closes an open editor and discards its
// value.
constexpr uint32_t soFocusLossCancels = 0x400;
// The keys for next, previous and Enter then close the editor and leave it closed, instead of
// opening one in a neighbouring editable cell.
constexpr uint32_t soEditorKeysClose = 0x800;

// Table flags.
constexpr uint32_t tfRowHeader = 0x001;
constexpr uint32_t tfRowNumbers = 0x002;
constexpr uint32_t tfColumnHeader = 0x004;
constexpr uint32_t tfCells = 0x008;
constexpr uint32_t tfRows = 0x010;
constexpr uint32_t tfColumns = 0x020;
// Without this flag IsTitle answers 0 and does not ask DS_IsTitleRow, so a data source with title
// rows has to set it. Row and cell selections pass over title rows.
constexpr uint32_t tfTitleRows = 0x040;
// The last row then stands for one still to be made: opening an editor in it calls DS_AppendRow
// first. With 5 rows counted, row 5 triggers the call and row 4 does not.
constexpr uint32_t tfAppendRow = 0x080;
constexpr uint32_t tfNoAlign = 0x200;
constexpr uint32_t tfScaleIcons = 0x400;

// Table state.
constexpr uint32_t tsRow = 0x01;
// tsRow, tsColumn and tsCell exclude one another: selecting clears the old bit before a new one is
// set. RepaintSelection tests them in this order to choose what it paints.
constexpr uint32_t tsColumn = 0x02;
constexpr uint32_t tsCell = 0x04;
constexpr uint32_t tsLastRow = 0x10;
constexpr uint32_t tsExpanded = 0x20;

// Column flags.
constexpr uint32_t cfIcon = 0x01;
constexpr uint32_t cfIconOnly = 0x02;
constexpr uint32_t cfFixed = 0x04;  // neither selected nor edited
constexpr uint32_t cfFixedWidth = 0x10;
constexpr uint32_t cfNode = 0x40;
// For a column whose cells can offer a node symbol before a node cell exists. A click on the
// symbol calls ExpandDummyTable instead of ExpandTable, because there is no nested handle yet.
constexpr uint32_t cfDummyNode = 0x80;
constexpr uint32_t cfWidthInc = 0x200;

// Column state.
constexpr uint32_t csHidden = 0x01;
constexpr uint32_t csUserWidth = 0x02;
constexpr uint32_t csUserWidth2 = 0x04;

// Grid commands (type 0x1000 or 0x2000, data = the grid).
constexpr uint32_t gcCopy = 210;
constexpr uint32_t gcInsertRow = 1010;
constexpr uint32_t gcDeleteRow = 1011;
constexpr uint32_t gcEdit = 1030;
constexpr uint32_t gcEditPrev = 1031;
constexpr uint32_t gcEditNext = 1032;
// With an editor open it closes it, keeps the value and goes on to the next editable cell. If the
// selected cell is a collapsed node, that is expanded instead.
constexpr uint32_t gcEnter = 1033;
constexpr uint32_t gcCancelEdit = 1034;
// Moves of the selection: within the selected table's rows (up, down), columns
// (left, right, first, last), to its first and last cell, by cell and by page.
constexpr uint32_t gcUp = 1060;
constexpr uint32_t gcDown = 1061;
constexpr uint32_t gcLeft = 1062;
constexpr uint32_t gcRight = 1063;
constexpr uint32_t gcHome = 1064;
constexpr uint32_t gcEnd = 1065;
constexpr uint32_t gcTableFirst = 1066;
constexpr uint32_t gcTableLast = 1067;
constexpr uint32_t gcPrevCell = 1068;
constexpr uint32_t gcNextCell = 1069;
constexpr uint32_t gcPageUp = 1070;
constexpr uint32_t gcPageDown = 1071;
constexpr uint32_t gcFirstCell = 1072;
constexpr uint32_t gcLastCell = 1073;
constexpr uint32_t gcExpand = 1080;
constexpr uint32_t gcCollapse = 1081;

// One column of a table, numbered from 1 in the calls that look it up. Visible columns lie side by
// side: the x of the next one is x plus width of the one before, so a change of width has to move
// the columns to its right.
class CColumnListElem : public vlist::CBListElem {
 public:
  char name[128];
  // Distance from the left edge of the table's dataRect, without the grid's offset. With
  // dataRect.left 30, x 100 and hOffset -50 the column begins at 80 in the view.
  int32_t x;
  int32_t width;
  TColumnMode mode;
  uint32_t flags;
  uint32_t state;
  uint32_t textJustify;
  uint32_t iconPlacement;
  // Lower bound while dragging. It is applied after the limit set by the right edge of the view,
  // so it wins where the two conflict.
  int32_t minimalWidth;
  int32_t optimalWidth;
  int32_t userWidth;
  uint32_t maximalChars;
  int32_t iconWidth;
  vfont::TFont* font;
  uint32_t textColor;
  TColumnMode savedMode;
  uint32_t savedState;
  uint32_t savedJustify;
  uint32_t savedIconPlacement;
  vfont::TFont* savedFont;
  uint32_t savedTextColor;

  CColumnListElem();
  BOOLEAN Modified();
  BOOLEAN Visible() const { return !(state & csHidden); }
  BOOLEAN IsNode() const { return flags >= 64; }
};

class CRectListElem : public vlist::CListElem {
 public:
  vcom::CRect r;
};

// Ties one cell of a table to the nested table it opens. The link is followed both ways: down by
// row and column to reach the nested table, and up through FindNodeCellByTable to find the row
// under which a nested table hangs.
class CNodeCellTreeElem : public vtree::CAVLTreeElem {
 public:
  uint32_t column;
  uint32_t row;
  uint32_t state;  // 0x02 expanded
  uint64_t table;  // the nested table
  // In sheet coordinates, so a mouse point needs hOffset and vOffset taken off before InRect is
  // asked.
  vcom::CRect symbol;
  CSheetView* sheet;

  CNodeCellTreeElem();
  int32_t Compare(vtree::CAVLTreeElem* other) override;
  void Init(uint32_t row, uint32_t column, uint64_t table, CSheetView* sheet);
  uint32_t GetRow() const { return row; }
  uint32_t GetColumn() const { return column; }
  BOOLEAN Expanded() const { return (state & 0x02) != 0; }
  BOOLEAN InRect(vcom::TPoint p);
  void PaintSymbol(vgr::CDeviceContext* dc);
};

// One table with its columns, its node cells and its geometry. Tables do not point to each other:
// owner and the node cells hold handles, which are looked up through the grid, and the searches
// treat a handle that is not found as no table.
class CTableTreeElem : public vtree::CAVLTreeElem {
 public:
  uint64_t handle;
  // Handle of the table whose node cell opens this one, or NoTable at the top. The searches climb
  // along it when they run out of rows.
  uint64_t owner;
  uint32_t flags;
  uint32_t state;
  uint32_t rowMode;  // 0 default, 1 optimal, 2 user
  uint32_t textOptions;  // 0x01 word wrap
  vgr::TGContext gc;
  uint32_t rowDepth;
  uint32_t userRowDepth;
  uint32_t columnsWidth;
  uint32_t widthInc;
  vcom::CRect tableRect;
  // This and the row header and data rectangles hold sheet coordinates; MouseDown takes the grid's
  // offsets off the pointer before testing them.
  vcom::CRect cornerRect;
  vlist::CList topBorders;
  vlist::CList headerRects;
  vcom::CRect rowHeaderRect;
  vcom::CRect dataRect;
  vlist::CBList columns;
  vtree::CAVLTree nodeCells;
  CSheetView* sheet;
  BOOLEAN laying;  // guards against a table nested in itself

  CTableTreeElem();
  int32_t Compare(vtree::CAVLTreeElem* other) override;
  void Done() override;
  virtual BOOLEAN FindNodeCell(uint32_t row, uint32_t column, CNodeCellTreeElem** node);
  virtual BOOLEAN FindNodeCellByPos(vcom::TPoint p, CNodeCellTreeElem** node);
  virtual BOOLEAN FindNodeCellByTable(uint64_t handle, CNodeCellTreeElem** node);
  virtual BOOLEAN FindFirstNodeCellInRow(uint32_t row, BOOLEAN expandedOnly, CNodeCellTreeElem** node);
  virtual BOOLEAN FindColumnByName(uint32_t nameHigh, const char* name, CColumnListElem** column);
  virtual BOOLEAN FindColumnByNumber(uint32_t number, CColumnListElem** column);
  // Expects x with hOffset taken off, while FindColumnHeaderRectByPos and EndOfColumnHeader are
  // given the point as the mouse event brings it.
  virtual BOOLEAN FindColumnByPos(int32_t x, uint32_t* number, CColumnListElem** column);
  virtual void AddTopBorder(int32_t y, int32_t height);
  virtual BOOLEAN GetTopBorder(uint32_t index, int32_t* y, int32_t* height);
  virtual void AddColumnHeaderRect(const vcom::CRect& r);
  virtual BOOLEAN GetColumnHeaderRect(uint32_t index, vcom::CRect* r);
  virtual BOOLEAN FindColumnHeaderRectByPos(vcom::TPoint p, vcom::CRect* r);
  // Tells whether the point lies on a column edge that can be dragged, and which column it
  // resizes. The sizing cursor, the drag and the double-click reset all rest on this one test.
  virtual BOOLEAN EndOfColumnHeader(vcom::TPoint p, uint32_t* number, CColumnListElem** column);
  virtual void CalcColumnsWidth(CSheetView* grid);
  virtual int32_t CalcRowDepth(CSheetView* grid);
  virtual void FitToWidth(int32_t width);

  BOOLEAN NodeCellExists() { return nodeCells.count != 0; }
  uint32_t ColumnCount() const { return columns.count; }
  void IncreaseRect(vcom::CRect* r);
  void DecreaseYPos(int32_t y, int32_t* pos);
  int32_t HeaderHeight();
  vfont::TFont* Font() const { return gc.font; }
  // The column right edge of the last visible column.
  int32_t ColumnsRight();
  BOOLEAN CalcOptimalWidths(CSheetView* grid);
  int32_t CalcOptimalDepth(CSheetView* grid);
  // Node cells in tree order, into out (capacity items); returns the count.
  uint32_t NodeCellList(CNodeCellTreeElem** out, uint32_t capacity);
};

class CCornerView : public view::CView {
 public:
  CCornerView();
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The scrolling frame around a grid. It keeps the visible size and the scroll position, which the
// grid reads for paging, for limiting a column drag and for bringing a selected row into view.
class CSheetScroller : public view::CNodeView {
 public:
  view::CScrollBar hBar;
  view::CScrollBar vBar;
  CCornerView* corner;
  uint32_t hStep;
  uint32_t vStep;
  uint32_t contentWidth;
  uint32_t contentHeight;
  uint32_t visibleWidth;
  uint32_t visibleHeight;
  BOOLEAN trackMode;
  // Its left and top hold the scroll position negated: scrolled down by 120, top is -120 and PosY
  // returns 120.
  vcom::CRect position;
  CSheetView* sheet;
  int32_t wheelRest;  // wheel movement not yet scrolled (below one pixel)

  CSheetScroller();
  void Init(const vcom::CRect& r, CSheetView* grid);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  virtual void ScrollBy(int32_t dx, int32_t dy);
  virtual void ScrollTo(int32_t x, int32_t y);
  virtual void Update();
  void TrackMode(BOOLEAN on) { trackMode = on; }
  int32_t PosX() const { return -position.left; }
  int32_t PosY() const { return -position.top; }
};

// Keeps one selection and at most one open editor for the whole tree of tables. The Find methods
// compute a move, the Sel methods carry it out and report it through DS_Notify. An open editor
// must first pass the data source's check, or the move fails and the selection stays. Rows and
// columns count from 1, and 0 means none.
class CSheetView : public view::CNodeView {
 public:
  vtree::CAVLTree tables;
  uint32_t headerEffect;
  // Added to a sheet position to get a position in the view, as vOffset is for the vertical: sheet
  // x 300 with hOffset -120 shows at 180.
  int32_t hOffset;
  int32_t vOffset;
  vcom::CRect sheetRect;
  uint32_t sheetOptions;
  uint32_t minRowDepth;
  // Points to an element of tables, so it has to be cleared before that table goes. selRow and
  // selColumn have no meaning while it is null.
  CTableTreeElem* selTable;
  uint32_t selRow;
  uint32_t selColumn;
  // Created by DS_CreateCellEditor and handed back to DS_DoneCellEditor. In between the grid
  // registers it as a child view; it does not delete it itself.
  view::CView* cellEditor;
  uint64_t editorTable;
  uint32_t editorRow;
  uint32_t editorColumn;
  CSheetScroller* scroller;
  int32_t trackX;  // where a column resize began

  CSheetView();
  void Init(const vcom::CRect& r);

  // Framework slots.
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void PaintView(vgr::CDeviceContext* dc) override;

  // 1. Painting.
  virtual void PaintTable(vgr::CDeviceContext* dc, int32_t x, int32_t* y, CTableTreeElem* table, BOOLEAN top);
  virtual void PaintRowHeader(vgr::CDeviceContext* dc, CTableTreeElem* table, uint32_t row, const vcom::CRect& r);
  virtual void PaintCell(vgr::CDeviceContext* dc, uint64_t table, uint32_t row, uint32_t column,
                         const vcom::CRect& r, BOOLEAN selected);
  virtual void PaintCell2(vgr::CDeviceContext* dc, CTableTreeElem* table, uint32_t row, uint32_t column,
                          const vcom::CRect& r, BOOLEAN selected);
  virtual void PaintNodeSymbol(vgr::CDeviceContext* dc, uint64_t table, uint32_t row, uint32_t column,
                               const vcom::CRect& r, BOOLEAN selected);
  virtual void PaintNodeSymbol2(vgr::CDeviceContext* dc, CTableTreeElem* table, uint32_t row,
                                uint32_t column, const vcom::CRect& r, BOOLEAN selected);
  virtual void PaintSelRow(vgr::CDeviceContext* dc, uint32_t row, BOOLEAN selected);
  virtual void PaintSelColumn(vgr::CDeviceContext* dc, uint32_t column, BOOLEAN selected);
  virtual void PaintSelCell(vgr::CDeviceContext* dc, uint32_t row, uint32_t column, BOOLEAN selected);

  // 2. Structure.
  virtual void Clear();
  virtual void DescribeTable(uint64_t handle, uint64_t owner, uint32_t flags, uint32_t paperColor);
  virtual void DeleteTable(uint64_t handle, BOOLEAN removeNodeCells, BOOLEAN deleteNestedTables);
  virtual void DescribeColumn(uint64_t table, uint32_t nameHigh, const char* name, TColumnMode mode,
                              uint32_t flags, int32_t minimalWidth, int32_t userWidth, uint32_t textJustify,
                              uint32_t iconPlacement, uint32_t maximalChars, int32_t ignored,
                              int32_t iconWidth, vfont::TFont* font, uint32_t textColor);
  virtual void DeleteColumn(uint64_t table, uint32_t column);
  virtual void DescribeNodeCell(uint64_t table, uint32_t row, uint32_t column, uint64_t nested);
  virtual BOOLEAN DeleteNodeCell(uint64_t table, uint32_t row, uint32_t column);
  virtual void DeleteNodeCells();
  virtual BOOLEAN PrepareTable(uint64_t handle);
  virtual void PrepareSheet();

  // 3. Layout and scrolling.
  virtual void CalcSheetRect();
  virtual void UpdateScroller();
  virtual void ScrollTo(int32_t x, int32_t y);

  // 4. Nested tables.
  virtual void ExpandTable(uint64_t handle);
  virtual void ExpandDummyTable(uint64_t table, uint32_t row, uint32_t column);
  virtual void CollapseTable(uint64_t handle);
  virtual BOOLEAN IsTableExpanded(uint64_t handle);

  // 5.
  virtual BOOLEAN IsSelectableCell(uint64_t table, uint32_t row, uint32_t column);
  virtual void SetTableFont(uint64_t table, vfont::TFont* font, uint32_t textColor, BOOLEAN resetColumns);
  virtual void SetTableWidthInc(uint64_t table, uint32_t increment);

  // 6. Selection.
  virtual void CancelSelection();
  virtual BOOLEAN SelTableRow(uint64_t table, uint32_t row);
  virtual BOOLEAN SelFirstTableRow(uint64_t table);
  virtual BOOLEAN SelPrevTableRow(uint64_t table);
  virtual BOOLEAN SelNextTableRow(uint64_t table);
  virtual BOOLEAN SelLastTableRow(uint64_t table);
  virtual BOOLEAN SelTableColumn(uint64_t table, uint32_t column);
  virtual BOOLEAN SelFirstTableColumn(uint64_t table);
  virtual BOOLEAN SelPrevTableColumn(uint64_t table);
  virtual BOOLEAN SelNextTableColumn(uint64_t table);
  virtual BOOLEAN SelLastTableColumn(uint64_t table);
  // Returns 1 also when the cell was selected already. It may settle on a neighbouring column if
  // the one asked for is hidden or fixed, so callers read selColumn afterwards.
  virtual BOOLEAN SelTableCell(uint64_t table, uint32_t row, uint32_t column);
  virtual BOOLEAN SelFirstTableCell(uint64_t table, BOOLEAN inRow);
  virtual BOOLEAN SelPrevTableCell(uint64_t table, BOOLEAN inRow);
  virtual BOOLEAN SelNextTableCell(uint64_t table, BOOLEAN inRow);
  virtual BOOLEAN SelLastTableCell(uint64_t table, BOOLEAN inRow);
  virtual BOOLEAN SelFirstCell();
  virtual BOOLEAN SelPrevCell();
  virtual BOOLEAN SelNextCell();
  virtual BOOLEAN SelLastCell();
  virtual BOOLEAN SelPrevPage();
  virtual BOOLEAN SelNextPage();

  // 7. Rows.
  virtual BOOLEAN AppendRow();
  virtual BOOLEAN InsertRow();
  virtual BOOLEAN DeleteRow();

  // 8. Editing.
  virtual void ShowCellEditor(uint64_t table, uint32_t row, uint32_t column);
  virtual void HideCellEditor(BOOLEAN cancel);
  virtual BOOLEAN CheckCellEditorData();
  virtual BOOLEAN EditPrevCell();
  virtual BOOLEAN EditNextCell();
  virtual BOOLEAN FindPrevEditableCell(uint64_t* table, uint32_t* row, uint32_t* column);
  virtual BOOLEAN FindNextEditableCell(uint64_t* table, uint32_t* row, uint32_t* column);

  // 9. Searching.
  virtual BOOLEAN FindPrevSelectableCell(uint64_t* table, uint32_t* row, uint32_t* column,
                                         BOOLEAN skipDescent, BOOLEAN vertical);
  // The three pointers carry the start in and the found cell out, and are left alone when the
  // search fails. With vertical the search goes row by row, and skipDescent keeps it out of a
  // table open under the start row; otherwise cells are taken in reading order.
  virtual BOOLEAN FindNextSelectableCell(uint64_t* table, uint32_t* row, uint32_t* column,
                                         BOOLEAN skipDescent, BOOLEAN vertical);
  virtual BOOLEAN FindPrevSelectableTableRow(uint64_t table, uint32_t row, uint32_t* result);
  virtual BOOLEAN FindNextSelectableTableRow(uint64_t table, uint32_t row, uint32_t* result);
  virtual BOOLEAN FindTableByHandle(uint64_t handle, CTableTreeElem** table);
  virtual BOOLEAN FindTableByPos(vcom::TPoint p, CTableTreeElem** table);
  virtual BOOLEAN FindTableByYPos(int32_t y, CTableTreeElem** table);
  virtual BOOLEAN FindRowByPos(CTableTreeElem* table, vcom::TPoint p, uint32_t* row);
  // Takes y in view coordinates, as the page moves pass it. The page moves treat a row of 0 like a
  // miss and choose a row themselves.
  virtual BOOLEAN FindRowByYPos(CTableTreeElem* table, int32_t y, uint32_t* row);
  virtual BOOLEAN FindTableColumnByNumber(uint64_t handle, uint32_t column, CColumnListElem** elem);
  virtual BOOLEAN FindCellByPos(CTableTreeElem* table, vcom::TPoint p, uint32_t* row, uint32_t* column,
                                CColumnListElem** elem);

  // 10. Queries.
  virtual uint32_t GetTableRows(uint64_t handle);
  virtual uint32_t GetTableColumns(uint64_t handle);
  virtual void GetTableOwner(uint64_t handle, uint64_t* owner);
  // The rectangle comes in view coordinates; SelTableRow takes vOffset off again to compare it
  // with the scroll position.
  virtual void GetTableRowRect(uint64_t table, uint32_t row, vcom::CRect* r);
  virtual void GetTableColumnRect(uint64_t table, uint32_t column, vlist::CList* list);
  virtual void GetTableCellRect(uint64_t table, uint32_t row, uint32_t column, vcom::CRect* r);
  virtual void GetTableCellEditorRect(uint64_t table, uint32_t row, uint32_t column, vcom::CRect* r);

  // 11. Column widths.
  virtual void AlignColumns(BOOLEAN toRight);
  virtual void SetColumnsMode(TColumnMode mode);
  virtual BOOLEAN GetColumnWidth(uint64_t table, uint32_t column, int32_t* width);
  virtual BOOLEAN SetColumnWidth(uint64_t table, uint32_t column, int32_t width);

  // 12. Data source.
  virtual BOOLEAN DS_DescribeNodeCellTable(uint64_t table, uint32_t row, uint32_t column, uint64_t* nested);
  virtual BOOLEAN DS_GetColumnUserMenu(uint64_t table, uint32_t a, uint32_t b, char* text, uint32_t* id,
                                       vgr::TIcon** icon, vgr::TIcon** greyIcon, view::CPopUpMenu** menu,
                                       view::CEventHandler** target);
  // Code 0 reports a selected cell, 1 a row and 2 a column; the part that does not apply is passed
  // as 0. Selecting what is already selected sends nothing.
  virtual void DS_Notify(uint32_t code, uint64_t table, uint32_t row, uint32_t column);
  virtual uint32_t DS_ReadRowsCount(uint64_t table);
  virtual BOOLEAN DS_PrepareTableData(uint64_t table);
  // CopySelection shows the bracket around a read: table prepared, then row, and cancelled in
  // reverse order. A cancel follows only a prepare that returned true, so a prepare that fails has
  // to release what it took.
  virtual BOOLEAN DS_PrepareRowData(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_IsTitleRow(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_ReadTitleRow(uint64_t table, uint32_t row, vgr::TIcon** icon, uint32_t textHigh,
                                  char* text, vfont::TFont** font, uint32_t* textColor, uint32_t* paper1,
                                  uint32_t* paper2);
  // textHigh is the last index of the text buffer, not its size: a buffer of 4096 characters is
  // passed with 4095.
  virtual BOOLEAN DS_ReadCellData(uint64_t table, uint32_t row, uint32_t column, uint32_t textHigh,
                                  char* text, vgr::TIcon** icon, vfont::TFont** font, uint32_t* textColor,
                                  uint32_t* paperColor);
  virtual void DS_CancelRowData(uint64_t table, uint32_t row);
  virtual void DS_CancelTableData(uint64_t table);
  virtual BOOLEAN DS_AppendRow(uint64_t table);
  virtual BOOLEAN DS_InsertRowNumber(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_DeleteRowNumber(uint64_t table, uint32_t row);
  // Asked by the searches for an editable cell and by the Enter key. ShowCellEditor does not ask
  // it, so DS_CreateCellEditor has to refuse cells that must not be edited.
  virtual BOOLEAN DS_EditableCell(uint64_t table, uint32_t row, uint32_t column);
  virtual BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor);
  // By now the grid has dropped the view from its children and cleared its own fields, so the
  // pointer passed here is the last one it holds. cancel says that the value is to be discarded.
  virtual void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                                 BOOLEAN cancel);
  // Returning 0 keeps the editor open, and the move of the selection that wanted to close it is
  // given up.
  virtual BOOLEAN DS_CheckCellEditorData(uint64_t table, uint32_t row, uint32_t column, view::CView* editor);

  // Selection accessors.
  uint64_t GetSelTable() const { return selTable ? selTable->handle : NoTable; }
  uint32_t GetSelRow() const { return selTable ? selRow : 0; }
  uint32_t GetSelColumn() const { return selTable ? selColumn : 0; }
  void GetSelInfo(uint64_t* table, uint32_t* row, uint32_t* column) const;
  BOOLEAN EditorOpen() const { return cellEditor != nullptr && editorTable != NoTable; }
  CTableTreeElem* RootTable();
  void TrackColumnWidth(CTableTreeElem* table, uint32_t number, CColumnListElem* column);
  void ScrollTableIntoView(CTableTreeElem* table);
  // The expanded, existing nested table under a row (a visible node column), or null.
  CTableTreeElem* OpenedNested(CTableTreeElem* table, uint32_t row, CNodeCellTreeElem** node);

 protected:
  void LayoutTable(int32_t x, int32_t* y, CTableTreeElem* table, BOOLEAN top);
  void TranslateKey(vcore::TEvent* event);
  void GridCommand(vcore::TEvent* event);
  void MouseDown(vcore::TEvent* event);
  void MouseDoubleClick(vcore::TEvent* event);
  void PaintColumnHeader(vgr::CDeviceContext* dc, CTableTreeElem* table, int32_t y);
  void RepaintSelection(BOOLEAN selected);
  void MoveEditor();
  void CopySelection();
  // An open editor passes the data source's check and closes keeping its value.
  BOOLEAN CloseEditorKeeping();
  BOOLEAN ToggleNodeAt(CTableTreeElem* table, uint32_t row, uint32_t number, CColumnListElem* column,
                       vcom::TPoint p);
  void ToggleSelectedNode(BOOLEAN expand, BOOLEAN collapse);
  // A removal took away rows, columns or tables: drops a selection and an
  // editor that lay in them (the editor's value is discarded).
  void ForgetRemoved(CTableTreeElem* table, uint32_t row, uint32_t column);
  BOOLEAN InsideRemovedRow(uint64_t handle, CTableTreeElem* table, uint32_t row);
  BOOLEAN InsideTable(uint64_t handle, uint64_t ancestor);
  void RenumberNodeCell(CTableTreeElem* table, CNodeCellTreeElem* node, uint32_t row, uint32_t column);
  BOOLEAN PassTitleRows(CTableTreeElem* t, uint32_t* row, int32_t direction);
  BOOLEAN IsTitle(CTableTreeElem* t, uint32_t row);
};

// Module start; call before creating a grid.
void Init_();

extern char cColumnModeNames[5][64];
extern char cRowModeNames[3][64];
extern char cEffectNames[3][64];

}  // namespace tablegrid

namespace tablegrid_ {
void Init_();
void InitIcons();
void DoneIcons();

extern vgr::TIcon* piColumnDefaultWidth;
extern vgr::TIcon* giColumnDefaultWidth;
extern vgr::TIcon* piColumnOptimalWidth;
extern vgr::TIcon* giColumnOptimalWidth;
extern vgr::TIcon* piColumnAlignLeft;
extern vgr::TIcon* giColumnAlignLeft;
extern vgr::TIcon* piColumnAlignRight;
extern vgr::TIcon* giColumnAlignRight;
extern vgr::TIcon* piColorBlack16;
extern vgr::TIcon* piColorBlue16;
extern vgr::TIcon* piColorGreen16;
extern vgr::TIcon* piColorCyan16;
extern vgr::TIcon* piColorRed16;
extern vgr::TIcon* piColorMagenta16;
extern vgr::TIcon* piColorYellow16;
extern vgr::TIcon* piColorLGray16;
extern vgr::TIcon* piColorDGray16;
extern vgr::TIcon* piColorLBlue16;
extern vgr::TIcon* piColorLGreen16;
extern vgr::TIcon* piColorLCyan16;
extern vgr::TIcon* piColorLRed16;
extern vgr::TIcon* piColorLMagenta16;
extern vgr::TIcon* piColorLYellow16;
extern vgr::TIcon* piColorWhite16;

extern char _DefaultWidth[], _OptimalWidth[], _MinimalWidth[], _MaximalWidth[], _RightAlignColumns[],
    _LeftAlignColumns[], _ExpandOnlyOneSubTable[], _DefaultDepth[], _OptimalDepth[], _WordWrap[], _FontDot[],
    _CellsDot[], _ColumnsDot[], _HideColumn[], _LeftJustify[], _CenterJustify[], _RightJustify[],
    _CellSettings[], _ShowLines[], _Vertical[], _Horizontal[], _LineColor[], _BackgroundColor[],
    _TShadowColor[], _BShadowColor[], _Effect[], _FrameFlat[], _FrameRaised[], _FrameSunken[], _Sample[],
    _ColumnsList[], _ShowColumn[], _ColumnWidth[], _Default[], _Optimal[], _Minimal[], _Maximal[], _User[],
    _Justify[], _Left[], _Center[], _Right[], _DefaultFont[], _Font[], _SetSelFontForAllColumns[], _Black[],
    _Blue[], _Green[], _Cyan[], _Red[], _Magenta[], _Yellow[], _LGray[], _DGray[], _LBlue[], _LGreen[],
    _LCyan[], _LRed[], _LMagenta[], _LYellow[], _White[];
}  // namespace tablegrid_
