// A grid with its data in memory, shown in a window under a scroller.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "runlib/Str.h"
#include "tablegrid/tablegrid.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vwin.h"
#include "vtest/vtest.h"

using namespace tablegrid;

constexpr uint32_t kVkTab = 0x09, kVkEnter = 0x0D, kVkEsc = 0x1B, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26,
                   kVkRight = 0x27, kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E;

struct TData {
  std::vector<std::vector<std::string>> rows;
};

// The grid acts as its own data source: it overrides the DS_ calls and answers them from data, so
// a test can change a cell or a flag and watch how the grid reacts. The BOOLEAN flags make the
// matching call refuse, and the counters record what was asked.
class CTestGrid : public CSheetView {
 public:
  // Keyed by table handle. Rows and columns are numbered from 1 in the calls but from 0 in the
  // vectors, hence the r - 1 and c - 1 below.
  std::map<uint64_t, TData> data;
  // Notices in order of arrival as code, table, row, column. Nothing here clears them, so a test
  // sees every one since the grid was made.
  std::vector<std::tuple<uint32_t, uint64_t, uint32_t, uint32_t>> notes;
  BOOLEAN checkOk = 1;
  BOOLEAN insertOk = 1;
  BOOLEAN deleteOk = 1;
  // The two are equal exactly when each editor handed out has been given back.
  uint32_t editorsMade = 0, editorsDone = 0;
  // Stays -1 until an editor is closed, then holds 0 for a kept value or 1 for a cancelled one.
  int lastCancel = -1;
  std::vector<uint32_t> readOnlyColumns;  // columns DS_EditableCell refuses
  // The data source's brackets: a cell read outside them is counted.
  uint32_t tablesOpen = 0, rowsOpen = 0, readsOutside = 0;
  BOOLEAN DS_PrepareTableData(uint64_t) override {
    ++tablesOpen;
    return 1;
  }
  BOOLEAN DS_PrepareRowData(uint64_t, uint32_t) override {
    ++rowsOpen;
    return 1;
  }
  void DS_CancelRowData(uint64_t, uint32_t) override { --rowsOpen; }
  void DS_CancelTableData(uint64_t) override { --tablesOpen; }

  // For tests that know the cell exists: at() throws on a row or column out of range, 0 included,
  // since 0 - 1 wraps to a huge index.
  std::string& Cell(uint64_t t, uint32_t r, uint32_t c) { return data[t].rows.at(r - 1).at(c - 1); }

  uint32_t DS_ReadRowsCount(uint64_t t) override {
    // Uses find, since data[t] would add an empty table for an unknown handle.
    auto it = data.find(t);
    return it == data.end() ? 0 : static_cast<uint32_t>(it->second.rows.size());
  }
  BOOLEAN DS_ReadCellData(uint64_t t, uint32_t r, uint32_t c, uint32_t high, char* text, vgr::TIcon** icon,
                          vfont::TFont** font, uint32_t* colour, uint32_t* paper) override {
    *icon = nullptr;
    *font = nullptr;
    *colour = 0;
    *paper = 0;
    // Counted instead of asserted, so that a test can reset the count and look at one action
    // alone.
    if (!tablesOpen || !rowsOpen) ++readsOutside;
    auto it = data.find(t);
    if (it == data.end() || r == 0 || r > it->second.rows.size() || c == 0 || c > it->second.rows[r - 1].size())
      return 0;
    Str::CopyA(high, text, 4095, it->second.rows[r - 1][c - 1].c_str());
    return 1;
  }
  BOOLEAN DS_InsertRowNumber(uint64_t t, uint32_t r) override {
    if (!insertOk) return 0;
    auto& rows = data[t].rows;
    // The new row goes in front of row r, which must lie between 1 and the row count plus 1. It
    // copies the width of the first row, or gets one cell when the table is empty.
    rows.insert(rows.begin() + (r - 1), std::vector<std::string>(rows.empty() ? 1 : rows[0].size(), ""));
    return 1;
  }
  BOOLEAN DS_DeleteRowNumber(uint64_t t, uint32_t r) override {
    auto& rows = data[t].rows;
    if (!deleteOk || r == 0 || r > rows.size()) return 0;
    rows.erase(rows.begin() + (r - 1));
    return 1;
  }
  BOOLEAN DS_AppendRow(uint64_t t) override {
    auto& rows = data[t].rows;
    rows.push_back(std::vector<std::string>(rows.empty() ? 1 : rows[0].size(), ""));
    return 1;
  }
  BOOLEAN DS_EditableCell(uint64_t, uint32_t, uint32_t c) override {
    for (uint32_t r : readOnlyColumns)
      if (r == c) return 0;
    return 1;
  }
  BOOLEAN DS_CreateCellEditor(uint64_t t, uint32_t r, uint32_t c, view::CView** editor) override {
    auto* box = new vcont::CEditBox();
    vcom::CRect none;
    none.Init(0, 0, 10, 10);
    // A row beyond the stored ones starts with an empty text instead of making Cell throw.
    std::string text = r <= data[t].rows.size() ? Cell(t, r, c) : "";
    box->Init(none, 255, text.c_str(), vcont::efNoFrame);
    *editor = box;
    ++editorsMade;
    return 1;
  }
  void DS_DoneCellEditor(uint64_t t, uint32_t r, uint32_t c, view::CView** editor, BOOLEAN cancel) override {
    auto* box = static_cast<vcont::CEditBox*>(*editor);
    // The row may be gone; the value then has no place.
    if (!cancel && r <= data[t].rows.size() && c <= data[t].rows[r - 1].size()) Cell(t, r, c) = box->Text();
    // The text has been read by now; after this the box is gone, and the caller's pointer is
    // cleared so it cannot be used again.
    box->Done();
    delete box;
    *editor = nullptr;
    ++editorsDone;
    lastCancel = cancel;
  }
  BOOLEAN DS_CheckCellEditorData(uint64_t, uint32_t, uint32_t, view::CView*) override { return checkOk; }
  void DS_Notify(uint32_t code, uint64_t t, uint32_t r, uint32_t c) override { notes.push_back({code, t, r, c}); }

  // The cast holds because DS_CreateCellEditor makes nothing but edit boxes. Null when no editor
  // is open.
  vcont::CEditBox* Editor() { return static_cast<vcont::CEditBox*>(cellEditor); }
  // The centre of a cell in the grid's own coordinates.
  vcom::TPoint Centre(uint64_t t, uint32_t r, uint32_t c) {
    vcom::CRect cr;
    GetTableCellRect(t, r, c, &cr);
    return {cr.left + cr.width / 2, cr.top + cr.height / 2};
  }
  // A point four pixels inside the node symbol. The symbol is stored in sheet coordinates, so the
  // scroll offsets are added: scrolled down by 100, vOffset is -100 and a symbol top of 150 gives
  // y = 54. A missing table or node cell gives -1, -1.
  vcom::TPoint Symbol(uint64_t t, uint32_t r, uint32_t c) {
    CTableTreeElem* e = nullptr;
    CNodeCellTreeElem* n = nullptr;
    if (!FindTableByHandle(t, &e) || !e->FindNodeCell(r, c, &n)) return {-1, -1};
    return {n->symbol.left + 4 + hOffset, n->symbol.top + 4 + vOffset};
  }
  std::tuple<uint64_t, uint32_t, uint32_t> Sel() { return {GetSelTable(), GetSelRow(), GetSelColumn()}; }
};

inline vcom::CRect R(int32_t l, int32_t t, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(l, t, w, h);
  return r;
}

// Root table 1 with three rows; node cells in column 1 open table 10 (row 1)
// and table 11 (row 2); table 10 opens table 20 in its first row.
class Grid : public ::testing::Test {
 protected:
  vwin::CWindow* win = nullptr;
  CSheetScroller* scroller = nullptr;
  CTestGrid* g = nullptr;

  void SetUp() override {
    // Static, so that the arguments outlive SetUp.
    static int argc = 1;
    static char a0[] = "tablegrid_tests";
    static char* argv[] = {a0, nullptr};
    char t[] = "/tmp/tablegridXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    // Set before InitApp, so that anything looking up the configuration directory gets a fresh one
    // instead of the user's.
    setenv("XDG_CONFIG_HOME", t, 1);
    vtest::InitApp(&argc, argv);
    tablegrid::Init_();
    g = new CTestGrid();
    g->Init(R(0, 0, 100, 100));
  }
  void TearDown() override {
    // Null in a test that never called Show. The window goes first and its events are pumped while
    // the scroller and grid still exist; only then are those two deleted.
    if (win) {
      // Every shown window passes the layout check as it was left.
      EXPECT_EQ(vtest::LayoutReport(win), "");
      win->Done();
      vtest::PumpUntilIdle(200);
    }
    if (scroller) {
      scroller->Done();
      delete scroller;
    }
    if (g) {
      g->Done();
      delete g;
    }
  }

  // Puts a grid of a derived data source in place of the plain one.
  template <class T>
  T* Use() {
    // Call it before Describe and Show: the descriptions belong to the grid being replaced, and
    // the scroller is given a pointer to it.
    auto* n = new T();
    g->Done();
    delete g;
    g = n;
    g->Init(R(0, 0, 100, 100));
    return n;
  }
  void Column(uint64_t t, const char* name, uint32_t flags = 0, TColumnMode mode = cmUser, int32_t width = 70) {
    g->DescribeColumn(t, 127, name, mode, flags, 20, width, 0x20, 34, 10, 0, 16, nullptr, 0);
  }
  // Each table is described after its owner, and node cells after both tables they join. All
  // nested tables start collapsed. Column 1 is read-only in every table, as DS_EditableCell looks
  // at the column alone.
  void Describe() {
    g->DescribeTable(1, NoTable, 0x3F, 0);
    Column(1, "Object", cfNode, cmUser, 110);
    Column(1, "Exposure");
    Column(1, "Count");
    g->data[1].rows = {{"M 31", "30", "10"}, {"M 42", "60", "5"}, {"NGC 7000", "120", "3"}};
    g->DescribeTable(10, 1, 0x3F, 0);
    Column(10, "Filter", cfNode, cmUser, 90);
    Column(10, "Binning");
    g->data[10].rows = {{"L", "1"}, {"R", "2"}};
    g->DescribeTable(11, 1, 0x3F, 0);
    Column(11, "Filter");
    Column(11, "Binning");
    g->data[11].rows = {{"Ha", "1"}, {"OIII", "2"}};
    g->DescribeTable(20, 10, 0x3F, 0);
    Column(20, "Step");
    Column(20, "Delay");
    g->data[20].rows = {{"a", "1"}, {"b", "2"}};
    g->DescribeNodeCell(1, 1, 1, 10);
    g->DescribeNodeCell(1, 2, 1, 11);
    g->DescribeNodeCell(10, 1, 1, 20);
    g->readOnlyColumns = {1};
    g->PrepareSheet();
  }
  // The grid under a scroller in a shown window of the given client size.
  void Show(int32_t w = 460, int32_t h = 320) {
    win = new vwin::CWindow();
    win->InitClient(R(60, 60, w, h), vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable, "Exposure series");
    vcom::CRect in = win->GetInterior();
    scroller = new CSheetScroller();
    scroller->Init(R(0, 0, in.width, in.height), g);
    scroller->align = view::alClient;
    win->Register(scroller);
    view::PBackground->Register(win);
    win->Show();
    g->Select();
    vtest::PumpUntilIdle();
  }
  void Click(vcom::TPoint p) {
    vtest::Click(g, p.x, p.y);
    vtest::PumpUntilIdle();
  }
  // Sent straight to the grid, whatever holds the focus; Type goes through the focus instead.
  void Key(uint32_t vk, uint32_t mods = 0, uint32_t ch = 0) {
    vtest::Key(g, vk, mods, ch);
    vtest::PumpUntilIdle();
  }
  void Type(const char* s) {
    for (; *s; ++s) {
      char c = *s;
      // Letters have upper-case key codes: 'a' is 97 and gives 65. Digits and capitals are their
      // own codes.
      uint32_t vk = (c >= 'a' && c <= 'z') ? uint32_t(c - 32) : uint32_t(c);
      // Typed where the window system sends keys: the editor must hold the focus.
      ASSERT_TRUE(vtest::KeyToFocus(vk, 0, 0));
    }
    vtest::PumpUntilIdle();
  }
  void ExpectSoundLayout() {
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(vtest::LayoutReport(win), "");
  }
};
