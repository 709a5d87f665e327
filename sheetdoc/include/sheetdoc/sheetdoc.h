// The sheet data view: tables read from a data source that the derived class
// answers (the DS_ operations), with a column header, row numbers, a table
// tree, selection, cell editors, the clipboard and print paging.
#pragma once

#include <cstdint>
#include <set>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vdata.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"

namespace sheetdoc {

class CSheetDataView;
class CColumnHeader;

// All 64 bits set, so zero is not the sentinel. A table handle must never take this value, or it
// could not be told from no table at all.
constexpr uint64_t NoTable = ~uint64_t(0);

// Table flags.
constexpr uint32_t tfNumbered = 0x01;
constexpr uint32_t tfTitles = 0x02;
// The selection bits here do not line up with the sk values. Shifting right by 3 turns 0x08 into
// skRow and 0x10 into skColumn, but turns tfSelCell into 0, so each bit has to be translated by
// name.
constexpr uint32_t tfSelCell = 0x04;
constexpr uint32_t tfSelRow = 0x08;
constexpr uint32_t tfSelColumn = 0x10;
constexpr uint32_t tfNewRow = 0x20;
constexpr uint32_t tfStretch = 0x40;
constexpr uint32_t tfTitleRows = 0x80;
constexpr uint32_t tfMoveColumns = 0x100;
constexpr uint32_t tfSort = 0x200;
// Selection kinds.
constexpr uint32_t skRow = 0x1;
constexpr uint32_t skColumn = 0x2;
constexpr uint32_t skCell = 0x4;
// Has its own bit beside the three kinds. With skRow it gives 0x9, so a test of the whole word
// against skRow fails while this bit is set; mask the bit you want.
constexpr uint32_t skRecalc = 0x8;
// Column flags.
constexpr uint32_t cfIcon = 0x01;
constexpr uint32_t cfIconOnly = 0x02;
constexpr uint32_t cfNoSelect = 0x04;
// Not the bit that Hidden() reads. That method tests csHidden (0x1) in the state word, while this
// one is 0x08 in the column flags.
constexpr uint32_t cfHidden = 0x08;
constexpr uint32_t cfFixed = 0x10;
constexpr uint32_t cfNoMenu = 0x20;
constexpr uint32_t cfOwnerPaint = 0x40;
constexpr uint32_t cfCutStart = 0x100;
constexpr uint32_t cfNoSort = 0x80000000u;
// Column state.
constexpr uint32_t csHidden = 0x1;
constexpr uint32_t csUserSized = 0x2;
constexpr uint32_t csDropTarget = 0x8;
// Two bits allow an unsorted column (neither set) besides the two directions. Changing direction
// means clearing one as the other is set, since 0x30 would name both.
constexpr uint32_t csAscending = 0x10;
constexpr uint32_t csDescending = 0x20;
// View flags of Init.
constexpr uint32_t vfTree = 0x1;
constexpr uint32_t vfTreeTitle = 0x2;
// The vf, tf and cf sets reuse the same numbers: 0x4 is vfHeader here, tfSelCell in table flags
// and cfNoSelect in column flags. The compiler cannot catch a mix-up, as every set is plain
// uint32_t.
constexpr uint32_t vfHeader = 0x4;
constexpr uint32_t vfNumbers = 0x8;
constexpr uint32_t vfNoPopUp = 0x20;
constexpr uint32_t vfFileMenu = 0x80;
constexpr uint32_t vfEditOnDouble = 0x100;
constexpr uint32_t vfSplitPage = 0x80000000u;

// One tree entry, linked to its parent by id rather than by pointer. The class declares no
// destructor, so the icons and userData are not released with it, and a copied entry refers to the
// same objects.
class CTreeItemAttr {
 public:
  uint64_t parentId;
  uint64_t id;
  // Holds 127 single-byte characters and the terminating zero.
  char text[128];
  vgr::TIcon* icon;
  vgr::TIcon* icon2;
  void* userData;
  uint32_t value1;
  uint32_t value2;

  CTreeItemAttr();
  void Clear();
};

// One column of a table. The handle names the column to the data source, while its place in the
// list is what most sheet methods call position; the two are not interchangeable. The destructor
// body is empty, so the icon and font pointers are not released with the element.
class CColumnListElem : public vlist::CBListElem {
 public:
  uint32_t handle;
  uint32_t number;
  char name[128];
  vgr::TIcon* titleIcon;
  int32_t x;
  int32_t width;
  uint32_t widthMode;
  uint32_t flags;
  uint32_t state;
  uint32_t justify;
  uint32_t iconPlace;
  // These widths are kept apart from width, so the value in use can change without losing them.
  // The data source supplies the default and user widths through DS_GetColumnInfo, but that call
  // has no output for an optimal width.
  int32_t defaultWidth;
  int32_t optimalWidth;
  int32_t userWidth;
  uint32_t characters;
  int32_t iconWidth;
  int32_t iconHeight;
  vfont::TFont* font;
  uint32_t color;
  // Separate from width, so that a printed layout can differ from the one on screen.
  int32_t printWidth;

  CColumnListElem();
  virtual ~CColumnListElem() {}
  // Only the state word counts here: state 0x12 gives 0 and the column is visible, 0x13 gives 1
  // and it is hidden. A column with just cfHidden in its flags is still reported as visible.
  BOOLEAN Hidden() const { return (state & csHidden) != 0; }
};

// One table of the sheet with its own column list and its tree entry, both held by value. Methods
// that need the view's fonts or geometry get the view as an argument.
class CTableListElem : public vlist::CBListElem {
 public:
  uint64_t handle;
  uint32_t flags;
  uint32_t selKind;
  uint32_t rowDepthMode;
  int32_t rowDepth;
  int32_t totalWidth;
  vlist::CBList columns;
  CTreeItemAttr tree;
  // The view has a single selRow and selColumn for whichever table is current, so a position to
  // come back to has to be stored with each table.
  vdata::TLogCoord savedPos;
  uint32_t savedRow;
  uint32_t savedColumn;

  CTableListElem();
  virtual ~CTableListElem() {}
  virtual void Done();
  // Returns the handle directly, with no separate sign of failure. The Find methods below report
  // success in their result and hand the element back through the pointer.
  virtual uint32_t ColumnHandle(uint32_t position);
  virtual BOOLEAN FindColumnHandle(uint32_t handle, CColumnListElem** column);
  virtual BOOLEAN FindColumnName(uint32_t high, const char* name, CColumnListElem** column);
  virtual BOOLEAN FindColumnNumber(uint32_t position, CColumnListElem** column);
  virtual void CalcColumnsWidth(CSheetDataView* view, BOOLEAN force);
  virtual int32_t CalcRowDepth(CSheetDataView* view);
  virtual void FitToWidth(CSheetDataView* view, int32_t width);
  // Counts list elements, hidden columns included, because hiding is a state bit and does not by
  // itself take a column off the list. Do not use it as the number of columns on screen.
  uint32_t ColumnCount() const { return columns.count; }
};

// The editable copy of one column in the columns dialog.
class CFormatInfoListElem : public vlist::CBListElem {
 public:
  char name[128];
  // The record has no handle or number field of its own, so its name and its place in the list are
  // what relate it to a column.
  int32_t userWidth;
  uint32_t widthMode;
  uint32_t state;
  uint32_t justify;
  vfont::TFont* font;
  uint32_t color;
  CFormatInfoListElem();
  virtual ~CFormatInfoListElem() {}
};

// The columns dialog: visibility, width mode, user width and justification of
// the current table's columns, applied on OK.
class CColumnsBox : public vwin::CWindow {
 public:
  CSheetDataView* sheet;
  CFormatInfoListElem* current;
  // Edits stay in these records until Apply, so leaving without OK keeps the table's columns as
  // they were.
  vlist::CBList formats;
  vcont::CCheckBox* show;
  vcont::CEditBox* widthEdit;
  vcont::CRadioGroup* widthGroup;
  vcont::CRadioGroup* justifyGroup;
  vcont::CListBox* list;
  vcont::CButton* okButton;
  vcont::CButton* cancelButton;

  CColumnsBox();
  void Build(CSheetDataView* sheet);
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void Done() override;
  void ShowRecord();
  // Copies the records back onto the columns (OK).
  void Apply();
};

// Panes around the sheet.
class CColumnView : public view::CNodeView {
 public:
  CSheetDataView* sheet;
  BOOLEAN pointerLeft;
  // Drag state: 0 none, 1 resizing, 2 moving a column.
  uint32_t drag;
  // A plain pointer to an element of the table's column list. It means something only while drag
  // is not 0, and rebuilding the list in the middle of a drag would leave it dangling.
  CColumnListElem* dragColumn;
  // With both start values a new width can be worked out from the beginning of the drag instead of
  // adding up small steps: 100 wide, pressed at x 240, pointer now at 265 gives 125.
  int32_t dragStartX;
  int32_t dragStartWidth;
  vgr::TGContext ownGc;  // the pane's font lives here
  CColumnHeader* floating;  // while a column is moved

  CColumnView();
  void Done() override;
  void Init(const vcom::CRect& r, CSheetDataView* sheet);
  void SetFont(vfont::TFont* font);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  // The column whose border zone holds x (null when none).
  CColumnListElem* BorderAt(int32_t x);
  // Gives back both the element and its position, since sheet calls such as SelColumnNumber want
  // the position and the DS_ cell calls want the handle stored in the element.
  CColumnListElem* ColumnAt(int32_t x, uint32_t* position);
  // The context menu of a column title at (x, y) of the pane.
  void ColumnMenu(CColumnListElem* column, uint32_t position, int32_t x, int32_t y);
};

class CNumberView : public view::CView {
 public:
  CSheetDataView* sheet;
  BOOLEAN dragging;
  // The starting point and the current point are both kept, so the distance dragged is their
  // difference: from 40 to 52 is 12.
  int32_t dragStartY;
  int32_t dragY;

  CNumberView();
  void Init(const vcom::CRect& r, CSheetDataView* sheet);
  void SetFont(vfont::TFont* font);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The floating copy of a column title that follows the pointer while the
// column is dragged to its new place.
class CColumnHeader : public view::CView {
 public:
  CColumnListElem* column;
  CSheetDataView* sheet;
  CColumnHeader();
  void PaintView(vgr::CDeviceContext* dc) override;
};

// Unlike the other panes it has no sheet pointer. It holds a code and a target event handler
// instead, so the same class can serve all three entries of the sheet's corners array.
class CCornerView : public view::CView {
 public:
  uint32_t code;
  view::CEventHandler* target;
  CCornerView();
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CStatusBar : public view::CView {
 public:
  CSheetDataView* sheet;
  CStatusBar();
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CTableTree : public view::CNodeView {
 public:
  // The sheet has fields of the same names for the tree height and the split width, so a change of
  // either has to take both places into account.
  int32_t treeHeight;
  int32_t splitWidth;
  int32_t titleHeight;
  // The split bar is an area of this pane, not a view of its own, so the pane's own event and
  // paint methods have to deal with it.
  vcom::CRect splitRect;
  CSheetDataView* sheet;
  vcont::CTreeViewer* viewer;
  BOOLEAN dragging;
  int32_t paneSize;  // width (tree left) or height (tree above) the user gave it

  CTableTree();
  void Init(const vcom::CRect& r, CSheetDataView* sheet);
  void Layout();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The centre of the design. Tables hang in the tables list, each with its own columns, and table
// points at the current one. Cell contents are not stored here: they are asked for through the DS_
// methods, which a derived class overrides. The panes around the sheet point back to this object
// and use its helpers, so selection, widths and row depth have one home.
class CSheetDataView : public vdata::CDataView {
 public:
  // Four bytes leave no room for a terminating zero after a four-character id, so treat it as a
  // fixed-size block and not as a string.
  char dataId[4];
  char viewName[80];
  char treeTitle[80];
  vgr::TIcon* treeTitleIcon;
  int32_t titleRowHeight;
  int32_t rowHeight;
  int32_t margin;
  int32_t treeHeight;
  int32_t splitWidth;
  uint8_t splitOrientation;
  uint32_t stateFlags;
  uint32_t sheetFlags;  // the view flags given to Init
  uint32_t lineFlags;
  char tableListText[128];
  vlist::CBList tables;
  CTableListElem* table;
  // A handle can be looked up again with GetPTable after the table list changes, which the element
  // pointer cannot survive. The two have to change together.
  uint64_t tableHandle;
  // Unsigned, so stepping back from 0 wraps to 4294967295 instead of going negative. Check for the
  // first row before subtracting.
  uint32_t selRow;
  uint32_t selColumn;
  // Kept in ascending order without duplicates by std::set. The entries are row numbers, so
  // inserting or deleting rows makes them point at other rows until they are shifted.
  std::set<uint32_t> selectedRows;  // additionally selected rows
  uint32_t keepFriends;
  view::CView* cellEditor;
  // The editor's cell is recorded apart from selRow and selColumn, so the edit can still be
  // finished for the right cell if the selection has moved meanwhile.
  uint32_t editorRow;
  uint32_t editorColumn;
  // The page methods take no arguments, so the place reached must be kept in the object between
  // calls. FirstPrintPage has to come before NextPrintPage or PrevPrintPage.
  vcom::CRect printRect;
  CColumnListElem* printColumn;
  view::CPopUpMenu* contextMenu;
  view::CMenuBar* menuBar;
  vtool::CToolBox* toolBox;
  CStatusBar* statusBar;
  // The tree, header and numbers panes are chosen by the flags given to Init, so code that reaches
  // for one has to allow for its absence.
  CTableTree* tree;
  CColumnView* header;
  CNumberView* numbers;
  CCornerView* corners[3];
  BOOLEAN showRunning;
  uint32_t friendStep;  // which pane the next InitFriendView call places
  vgr::TGContext ownGc;  // the view's own font and colours once they differ
  vfont::TFont* ownFont;  // a font the view made (a copy's), released in Done

  CSheetDataView();
  void Init(const vcom::CRect& r, uint32_t flags, uint32_t nameHigh, const char* name);

  // Framework slots.
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void LoadModule() override;
  void SetDocumentPrinting(BOOLEAN on) override;
  void GetDataId(char* id) override;
  void SetEmbedded(BOOLEAN on) override;
  BOOLEAN CalcPtDiff(vdata::TLogCoord a, vdata::TLogCoord b, int32_t* dx, int32_t* dy) override;
  void CalcLogSize(int32_t width, int32_t height, vdata::TLogCoord* out) override;
  void NewLogSize(vdata::TLogCoord size) override;
  void NewLogPos(vdata::TLogCoord pos) override;
  void NewLogDim(vdata::TLogCoord dim) override;
  BOOLEAN FirstPrintPage() override;
  BOOLEAN NextPrintPage() override;
  BOOLEAN PrevPrintPage() override;
  // These carry the place in the caller's pos, unlike the page methods above, so the caller has to
  // hand the same coordinate back for each step.
  BOOLEAN FirstPrintLogPos(vdata::TLogCoord* pos) override;
  BOOLEAN NextPrintLogPos(vdata::TLogCoord* pos) override;
  BOOLEAN PrevPrintLogPos(vdata::TLogCoord* pos) override;
  // The source arrives as the general data view type. Sheet fields can be read from it only after
  // making sure that it really is a sheet.
  void CopyData(vdata::CDataView* source) override;
  void Clear() override;
  BOOLEAN DataEmpty() override;
  // The sheet has no file format of its own, and _NoFileFormat is the reason handed back in
  // errorText. A derived view that can be stored overrides Open and Save, with AbleOpen and
  // AbleSave to match.
  BOOLEAN Open(uint32_t high, char* path, uint32_t errorHigh, char* errorText) override;
  BOOLEAN Save(uint32_t high, char* path, uint32_t errorHigh, char* errorText) override;
  void SetSaved(BOOLEAN saved) override;
  BOOLEAN AbleOpen(uint32_t high, char* id) override;
  BOOLEAN AbleSave(uint32_t high, char* id) override;
  void GetOpenId(uint32_t high, char* id, uint32_t descHigh, char* description) override;
  void GetSaveId(uint32_t high, char* id, uint32_t descHigh, char* description) override;
  // Places one pane for each call, with friendStep remembering which is next. The order matters,
  // because each pane is laid out in what the earlier ones left of remaining.
  view::CView* InitFriendView(vcom::CRect* remaining) override;
  void DoneFriendViews() override;
  view::CMenuBar* InitFriendMenu() override;
  vtool::CToolBox* InitFriendToolBox() override;
  view::CView* InitFriendStatusBar() override;
  void DoneFriendWinViews() override;

  // Sheet operations.
  virtual void PaintViewCell(vgr::CDeviceContext* dc, uint32_t row, uint32_t position,
                             const vcom::CRect& r, BOOLEAN selected, CColumnListElem* column);
  // The selected argument lets the same method draw and undo the mark. Moving a selection
  // therefore takes two calls, the old place with false and the new one with true.
  virtual void PaintSelRow(vgr::CDeviceContext* dc, uint32_t row, BOOLEAN selected);
  virtual void PaintSelColumn(vgr::CDeviceContext* dc, uint32_t position, BOOLEAN selected);
  virtual void PaintSelCell(vgr::CDeviceContext* dc, uint32_t row, uint32_t position,
                            BOOLEAN selected);
  virtual CSheetDataView* Copy();
  virtual void SetFont(vfont::TFont* font, uint32_t textColor, BOOLEAN resetColumns);
  virtual void SetWordWrap(BOOLEAN on);
  virtual void SetRowMode(uint32_t mode, int32_t depth);
  virtual void SetColumnMode(uint32_t mode, int32_t width);
  virtual void SetColumnWidth(uint32_t position, int32_t width);
  virtual void Scroll(int32_t x, int32_t y);
  // Stepping by one is not enough where some rows cannot be selected: if row 4 is such a row, the
  // one before 5 is 3. Use out only when the result is true.
  virtual BOOLEAN FindPrevSelectableRow(uint32_t row, uint32_t* out);
  virtual BOOLEAN FindNextSelectableRow(uint32_t row, uint32_t* out);
  virtual BOOLEAN SelFirstRow();
  virtual BOOLEAN SelPrevRow();
  virtual BOOLEAN SelNextRow();
  virtual BOOLEAN SelLastRow();
  virtual BOOLEAN SelRowNumber(uint32_t row);
  virtual BOOLEAN SelFirstColumn();
  virtual BOOLEAN SelPrevColumn();
  virtual BOOLEAN SelNextColumn();
  virtual BOOLEAN SelLastColumn();
  virtual BOOLEAN SelColumnNumber(uint32_t position);
  virtual BOOLEAN SelSortColumn(uint32_t position);
  virtual BOOLEAN SelFirstCell(BOOLEAN horizontal);
  // The argument picks the axis of the step: from row 2, position 5, the previous cell is at
  // position 4 of the same row or in row 1 of the same column.
  virtual BOOLEAN SelPrevCell(BOOLEAN horizontal);
  virtual BOOLEAN SelNextCell(BOOLEAN horizontal);
  virtual BOOLEAN SelLastCell(BOOLEAN horizontal);
  virtual BOOLEAN SelCellNumber(uint32_t row, uint32_t position);
  virtual BOOLEAN SelFirstPage();
  virtual BOOLEAN SelPrevPage();
  virtual BOOLEAN SelNextPage();
  virtual BOOLEAN SelLastPage();
  virtual void ExpandBranch(uint64_t id);
  virtual void ExpandTree(uint64_t id);
  virtual void CollapseBranch(uint64_t id);
  virtual void CollapseTree(uint64_t id);
  virtual void SetSplitOrientation(BOOLEAN above);
  virtual void ClipCopy(BOOLEAN titles);
  virtual void SetData();
  virtual void SetTreeTitle(uint32_t high, const char* text, vgr::TIcon* icon);
  // Plain nodes and tables share one tree and are both linked through parentId, so a node id
  // should not equal a table handle.
  virtual void AddTreeNode(uint64_t parentId, uint64_t id, uint32_t high, const char* text,
                           vgr::TIcon* icon, vgr::TIcon* icon2, void* data, uint32_t v1, uint32_t v2);
  virtual void ChangeTreeNode(uint64_t id, uint32_t high, const char* text, vgr::TIcon* icon,
                              vgr::TIcon* icon2, void* data, uint32_t v1, uint32_t v2);
  virtual void ChangeTreeText(uint64_t id, uint32_t high, const char* text);
  virtual void ChangeTreeIcons(uint64_t id, vgr::TIcon* icon, vgr::TIcon* icon2);
  // Hands out the list element itself, not a copy. The pointer must not be kept past RemoveTable
  // for that handle.
  virtual BOOLEAN GetPTable(uint64_t handle, CTableListElem** out);
  virtual void AddTable(uint64_t handle, uint64_t parentId, uint32_t high, const char* name,
                        vgr::TIcon* icon, vgr::TIcon* icon2, void* data, uint32_t v1, uint32_t v2,
                        uint32_t flags, uint32_t depthMode, int32_t depth);
  virtual void InsertTable(uint64_t before, uint64_t handle, uint64_t parentId, uint32_t high,
                           const char* name, vgr::TIcon* icon, vgr::TIcon* icon2, void* data,
                           uint32_t v1, uint32_t v2, uint32_t flags, uint32_t depthMode,
                           int32_t depth);
  virtual void RemoveTable(uint64_t handle);
  virtual BOOLEAN ShowTable(uint64_t handle);
  virtual void HideTable();
  virtual void PrepareTable(uint64_t handle);
  // Takes neither a column handle nor a title icon, although DS_GetColumnInfo deals in both, so a
  // column that needs them has to get them another way.
  virtual void AddTableColumn(uint64_t table, uint32_t high, const char* name, uint32_t mode,
                              uint32_t flags, int32_t defaultWidth, int32_t userWidth,
                              uint32_t justify, uint32_t iconPlace, uint32_t characters,
                              int32_t iconWidth, int32_t iconHeight, vfont::TFont* font,
                              uint32_t color);
  virtual BOOLEAN CreateTableColumnsList(uint64_t table);
  // The three Update methods name the table by handle because the changed data may belong to a
  // table other than the current one. Choose the narrowest that covers the change to keep
  // repainting small.
  virtual void UpdateCell(uint64_t table, uint32_t row, uint32_t position);
  virtual void UpdateRow(uint64_t table, uint32_t row);
  virtual void UpdateTable(uint64_t table);
  virtual void ShowCellEditor(uint32_t row, uint32_t position);
  virtual void HideCellEditor(BOOLEAN cancel);
  virtual void EditPrevCell();
  virtual void EditNextCell();
  virtual void EditRow();
  virtual void EditRowNumber(uint32_t row);
  virtual void EditColumn();
  virtual void EditColumnNumber(uint32_t position);
  virtual void AppendRow();
  virtual void InsertRow();
  // The Number variants act on the row given, the plain ones on the selection. The matching DS_
  // calls return a BOOLEAN, so the source can refuse and the row count must not be assumed to have
  // changed.
  virtual void InsertRowNumber(uint32_t row);
  virtual void DeleteRow();
  virtual void DeleteRowNumber(uint32_t row);
  virtual void GetSelTableHandle(uint64_t* handle);
  virtual void GetSelCellNumber(uint32_t* row, uint32_t* column);
  virtual uint64_t GetSelTreeItemId();
  virtual uint32_t GetColumnHandleByIndex(uint64_t table, uint32_t position);
  // Converts the lasting name of a column to its present place. Moving a column changes positions
  // but not handles, so keep handles across such a change and convert late.
  virtual uint32_t GetColumnIndexByHandle(uint64_t table, uint32_t handle);
  virtual BOOLEAN IsColumnFormatModified(uint64_t table, CColumnListElem* column);
  virtual void SetRowSelection(uint32_t row);
  virtual BOOLEAN IsRowSelected(uint32_t row);
  virtual void CancelMultipleSelection();
  virtual void GetCellRect(uint32_t row, uint32_t position, vcom::CRect* r);
  // The reverse of GetCellRect. A point may lie on no cell, so row and position are to be used
  // only when the result is true.
  virtual BOOLEAN GetPosCell(int32_t x, int32_t y, uint32_t* row, uint32_t* position);
  virtual void GetTreeItemRect(uint64_t id, BOOLEAN flag, vcom::CRect* r);
  virtual void SetTableTreeHeight(int32_t height);
  virtual void SetTableTreeSplitBarWidth(int32_t width);

  // The data source.
  virtual void DS_Notify(uint32_t code, uint64_t table, uint32_t row, uint32_t column);
  virtual BOOLEAN DS_TerminalTreeItem(uint64_t id);
  // Answers for one index at a time, and false means there is no such entry. The text pointer
  // comes without a size; the tree record it corresponds to holds 128 bytes, so 127 characters and
  // a zero are the most that fit there.
  virtual BOOLEAN DS_GetNodeTreeItemAttr(uint32_t index, uint64_t* parentId, uint64_t* id,
                                         char* text, vgr::TIcon** icon, vgr::TIcon** icon2,
                                         void** data, uint32_t* v1, uint32_t* v2);
  virtual BOOLEAN DS_GetTableInfo(uint32_t index, uint32_t high, char* listText, uint64_t* handle,
                                  uint64_t* parentId, char* name, vgr::TIcon** icon,
                                  vgr::TIcon** icon2, void** data, uint32_t* v1, uint32_t* v2,
                                  uint32_t* flags, uint32_t* depthMode, int32_t* depth);
  virtual BOOLEAN DS_GetTitle(uint64_t table, uint32_t high, char* text, vfont::TFont** font,
                              uint32_t* a, uint32_t high2, char* text2, void** p, uint32_t* b,
                              uint32_t* c, vgr::TIcon** icon, int32_t* d, int32_t* e, uint32_t* f);
  virtual BOOLEAN DS_GetColumnInfo(uint32_t handle, uint64_t table, uint32_t high, char* name,
                                   vgr::TIcon** titleIcon, uint32_t* mode, uint32_t* flags,
                                   int32_t* defaultWidth, int32_t* userWidth, uint32_t* justify,
                                   uint32_t* iconPlace, uint32_t* characters, vcom::TPoint* iconSize,
                                   vfont::TFont** font, uint32_t* color);
  virtual BOOLEAN DS_GetColumnUserMenu(uint64_t table, uint32_t handle, uint32_t high, char* title,
                                       uint32_t* mnemonic, vgr::TIcon** icon, vgr::TIcon** icon2,
                                       view::CPopUpMenu** menu, view::CEventHandler** handler);
  virtual uint32_t DS_ReadRowsCount(uint64_t table);
  // Opens a read that DS_FinishRead closes. In between, DS_ReadRowData selects a row, and the
  // string and icon calls then fetch its cells by column handle. A source can open a cursor or
  // lock here and let it go at the end.
  virtual BOOLEAN DS_PrepareForRead(uint64_t table);
  virtual BOOLEAN DS_ReadRowData(uint64_t table, uint32_t row);
  virtual void DS_FinishRead(uint64_t table);
  virtual BOOLEAN DS_IsTitleRow(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_ReadTitleRow(uint64_t table, uint32_t row, vgr::TIcon** icon, uint32_t high,
                                  char* text, vfont::TFont** font, uint32_t* textColor,
                                  uint32_t* back1, uint32_t* back2);
  // The rectangle is passed by value, so an override may shrink or move it while painting without
  // affecting the caller.
  virtual void DS_PaintDataCell(vgr::CDeviceContext* dc, uint64_t table, uint32_t row,
                                uint32_t handle, vcom::CRect r, BOOLEAN selected);
  virtual BOOLEAN DS_ReadDataString(uint64_t table, uint32_t row, uint32_t handle, uint32_t high,
                                    char* text, uint32_t* attribute, uint32_t* color);
  virtual BOOLEAN DS_ReadDataPIcon(uint64_t table, uint32_t row, uint32_t handle,
                                   vgr::TIcon** icon, int32_t* width, int32_t* height);
  virtual BOOLEAN DS_AppendRow(uint64_t table);
  virtual BOOLEAN DS_InsertRowNumber(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_DeleteRowNumber(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_EditRowNumber(uint64_t table, uint32_t row);
  virtual BOOLEAN DS_EditColumnNumber(uint64_t table, uint32_t position);
  // Starts the life of an editor. DS_CheckCellEditorData judges its contents, and
  // DS_DoneCellEditor ends it, with cancel telling whether the input is to be dropped.
  virtual BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t handle,
                                      view::CView** editor);
  // Takes the address of the editor pointer, so the source can clear it once the view is gone. The
  // check below gets a plain pointer and cannot replace the caller's.
  virtual void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t handle,
                                 view::CView** editor, BOOLEAN cancel);
  virtual BOOLEAN DS_CheckCellEditorData(uint64_t table, uint32_t row, uint32_t handle,
                                         view::CView* editor);

  // Helpers shared by the panes.
  uint32_t RowCount();
  uint32_t VisibleRows() const;
  int32_t TextHeight() const;
  vfont::TFont* ViewFont() const;
  CColumnListElem* ColumnAtPos(uint32_t position);
  // The visible column at x of the sheet (position out), null when none.
  CColumnListElem* ColumnAtX(int32_t x, uint32_t* position);
  void RepaintPanes();
  void RecalcWidths();  // widths, logical dimension, header and sheet repainted
  void ApplyRowDepth(int32_t depth);
  // Needed after the row count drops: with 6 rows left, an entry of 9 no longer names a row.
  void ClampSelectedRows(uint32_t rows);
  // The entries of a std::set cannot be changed in place, so a shift has to build new ones. For
  // example {2, 5, 9} shifted from 4 by 1 becomes {2, 6, 10}.
  void ShiftSelectedRows(uint32_t from, int32_t by);
  void RefreshLayout(uint32_t keep);
  // The open editor's place: its cell, kept inside the sheet.
  void GetEditorRect(vcom::CRect* r);
  // Reads the cell text of the column at a position (4095 characters, trimmed).
  BOOLEAN ReadCell(uint32_t row, CColumnListElem* column, uint32_t high, char* text,
                   uint32_t* attribute, uint32_t* color);
};

// Module.
void Init_();
// Returns the general data view type, so a caller can create and use a sheet without knowing its
// class.
vdata::CDataView* InitDataView();
void GetDataViewInfo(uint32_t high, char* name, vgr::TIcon** icon);
void ScanDataId(char* id);
void ScanOpenId(uint32_t high, char* id);
void ScanPrependId(char* id);
uint32_t Version();
// The column-move pointer (0 until the module started).
uint32_t MoveCursor();

}  // namespace sheetdoc

namespace sheetdoc_ {
// A different function from sheetdoc::Init_, told apart only by the trailing underscore of the
// namespace, so qualify the name when calling either.
void Init_();
// Declared without a bound, so sizeof cannot be applied to these arrays through this header; take
// the length from the terminating zero.
extern char _Title[];        // "Sheet"
extern char _Modified[];     // "Modified"
extern char _NoFileFormat[];  // reason given by Open and Save
}  // namespace sheetdoc_
