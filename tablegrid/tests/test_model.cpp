// The model and its geometry without a window: tables, columns, node cells,
// widths and the paint of single cells.
#include <algorithm>
#include <string>
#include <vector>

#include "grid_fixture.h"

namespace {

// Records texts and the lines of a paint.
class CRecordDC : public vgr::CDeviceContext {
 public:
  std::vector<std::string> texts;
  // Each entry holds x and y of the start, then x and y of the end, in the order Line receives
  // them.
  std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> lines;
  std::vector<uint32_t> fills;
  uint32_t gradients = 0;
  CRecordDC(int32_t w, int32_t h) {
    clip.Init(0, 0, w, h);
    rect.Init(0, 0, w, h);
  }
  void OutPTextXYWD(int32_t, int32_t, int32_t, int32_t, uint32_t count, const char* text, int32_t) override {
    // Takes exactly count bytes, so a text that was cut short is recorded as painted and not up to
    // its terminator.
    texts.push_back(std::string(text, count));
  }
  void Line(int32_t a, int32_t b, int32_t c, int32_t d) override { lines.push_back({a, b, c, d}); }
  void Rectangle(int32_t, int32_t, int32_t, int32_t) override { fills.push_back(gc.paperColor); }
  void GradientRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, BOOLEAN) override { ++gradients; }
  int32_t GetMinY() override { return clip.top; }
  // The limits are inclusive: a clip of height 400 from top 0 ends at 399.
  int32_t GetMaxY() override { return clip.top + clip.height - 1; }
  int32_t GetMinX() override { return clip.left; }
  int32_t GetMaxX() override { return clip.left + clip.width - 1; }
};

// A data source with adjustable answers. Row 2 is a title row whose two fill colours are p1 and
// p2, prepareOk decides whether table data is granted, and a node cell gets its nested table only
// when the grid asks for it.
class CTitleGrid : public CTestGrid {
 public:
  uint32_t p1 = 0x00FF0000, p2 = 0x00FF0000;
  BOOLEAN prepareOk = 1;
  BOOLEAN DS_IsTitleRow(uint64_t, uint32_t r) override { return r == 2; }
  BOOLEAN DS_ReadTitleRow(uint64_t, uint32_t, vgr::TIcon** icon, uint32_t high, char* text, vfont::TFont** font,
                          uint32_t* colour, uint32_t* a, uint32_t* b) override {
    *icon = nullptr;
    Str::CopyA(high, text, 31, "Title");
    *font = nullptr;
    *colour = 0;
    *a = p1;
    *b = p2;
    return 1;
  }
  BOOLEAN DS_PrepareTableData(uint64_t) override { return prepareOk; }
  BOOLEAN DS_DescribeNodeCellTable(uint64_t, uint32_t row, uint32_t, uint64_t* nested) override {
    // The handle is derived from the row, so row 2 yields table 102. The owner is always table 1,
    // whichever table asks.
    DescribeTable(100 + row, 1, 0x1F, 0);
    DescribeColumn(100 + row, 127, "Made", cmUser, 0, 10, 60, 0x20, 34, 0, 0, 0, nullptr, 0);
    // The row goes straight into the fixture's data, so the new table already has content when the
    // grid lays it out.
    data[100 + row].rows = {{"new"}};
    *nested = 100 + row;
    return 1;
  }
};

}  // namespace

TEST_F(Grid, DescribingAndQueryingTheStructure) {
  // Table 5 was never described, so the column is dropped and no table comes into being.
  g->DescribeColumn(5, 127, "nowhere", cmDefault, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(g->GetTableColumns(5), 0u);
  Describe();
  EXPECT_EQ(g->GetTableColumns(1), 3u);
  EXPECT_EQ(g->GetTableRows(1), 3u);
  g->data[7].rows = {{"a"}, {"b"}};
  EXPECT_EQ(g->GetTableRows(7), 2u) << "an unknown table counts the data source's rows";
  g->DescribeTable(7, 1, 0x1F | tfAppendRow, 0);
  // Two data rows plus the append row that the new flag brings.
  EXPECT_EQ(g->GetTableRows(7), 3u);
  uint64_t owner = 0;
  g->GetTableOwner(20, &owner);
  EXPECT_EQ(owner, 10u);
  g->GetTableOwner(99, &owner);
  EXPECT_EQ(owner, NoTable);
  CColumnListElem* c = nullptr;
  CTableTreeElem* root = g->RootTable();
  ASSERT_TRUE(root->FindColumnByName(127, "Count", &c));
  EXPECT_FALSE(c->Modified());
  c->textJustify = 1;
  EXPECT_TRUE(c->Modified());
  // Expanding twice changes nothing; expanding a node of another row leaves the first open.
  g->ExpandTable(10);
  // A copy, since the second ExpandTable would otherwise change both sides of the comparison.
  vcom::CRect before = root->tableRect;
  g->ExpandTable(10);
  EXPECT_TRUE(root->tableRect.Equals(&before));
  g->ExpandTable(11);
  EXPECT_TRUE(g->IsTableExpanded(10));
  EXPECT_TRUE(g->IsTableExpanded(11));
  // With one open nested table per table, the other one closes.
  g->CollapseTable(11);
  // Table 10 is still open here, so expanding 11 under the new option has something to close.
  g->sheetOptions |= soOneNestedPerTable;
  g->ExpandTable(11);
  EXPECT_FALSE(g->IsTableExpanded(10));
  EXPECT_TRUE(g->IsTableExpanded(11));
  // A table whose owner is gone counts as shown.
  g->DescribeTable(30, 77, 0x1F, 0);
  // Owner 77 does not exist. The table's own tsExpanded bit therefore decides alone, as the checks
  // before and after setting it show.
  CTableTreeElem* orphan = nullptr;
  ASSERT_TRUE(g->FindTableByHandle(30, &orphan));
  EXPECT_FALSE(g->IsTableExpanded(30));
  orphan->state |= tsExpanded;
  EXPECT_TRUE(g->IsTableExpanded(30));
  // Table 20 belongs to 10, which closed when 11 opened.
  EXPECT_FALSE(g->IsTableExpanded(20));
}

// Gives each width mode one column and works out the expected widths from the font, so the test
// does not depend on particular glyph sizes. The hidden column stays in the list with width 0,
// which keeps the positions in the vector equal to the column numbers less one.
TEST_F(Grid, ColumnWidthsByMode) {
  g->DescribeTable(1, NoTable, 0x1F, 0);
  g->DescribeColumn(1, 127, "Default", cmDefault, 0, 5, 0, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->DescribeColumn(1, 127, "Hidden", cmUser, 0, 0, 50, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->DescribeColumn(1, 127, "Minimal", cmMinimal, 0, 33, 0, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->DescribeColumn(1, 127, "Maximal", cmMaximal, 0, 0, 0, 0x20, 34, 4, 0, 0, nullptr, 0);
  g->DescribeColumn(1, 127, "Optimal", cmOptimal, cfNode, 0, 0, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->data[1].rows = {{"", "", "", "", "a long text to measure"}};
  CTableTreeElem* t = g->RootTable();
  CColumnListElem* hidden = nullptr;
  t->FindColumnByNumber(2, &hidden);
  hidden->state |= csHidden;
  g->PrepareSheet();
  vfont::TFont* f = t->gc.font;
  std::vector<int32_t> widths;
  CColumnListElem* c = nullptr;
  for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) widths.push_back(c->width);
  int32_t a = vgr::GetCharW(f, 'A'), z = vgr::GetCharW(f, '0');
  // A maximal column asks for 4 letters plus 16 pixels, but its header text needs 16 pixels of
  // margin too; the larger of the two wins.
  int32_t name = vgr::GetTextW(f, 127, "Maximal") + 16;
  // The node column needs 11 pixels more than its text and margin, for the node symbol.
  int32_t optimal = vgr::GetTextW(f, 127, "a long text to measure") + 11 + 16;
  EXPECT_EQ(widths, (std::vector<int32_t>{30 * z, 0, 33, std::max(4 * a + 16, name), optimal}));
  EXPECT_EQ(hidden->x, 0);
  CColumnListElem* minimal = nullptr;
  t->FindColumnByNumber(3, &minimal);
  EXPECT_EQ(minimal->x, 30 * z) << "a hidden column does not move the next one";
  EXPECT_EQ(static_cast<int32_t>(t->columnsWidth), 30 * z + 33 + widths[3] + optimal);
  // Stretching to a width: the first counted column takes the remainder.
  int32_t target = static_cast<int32_t>(t->columnsWidth) + 10;
  // The sum must hit the target exactly; pixels lost in sharing out the extra 10 would show up
  // here.
  t->FitToWidth(target);
  EXPECT_EQ(static_cast<int32_t>(t->columnsWidth), target);
  // A table with no columns is left alone.
  g->DescribeTable(2, 1, 0x1F, 0);
  CTableTreeElem* empty = nullptr;
  g->FindTableByHandle(2, &empty);
  // Neither call may divide by or walk over columns that are not there; the width stays 0.
  empty->CalcColumnsWidth(g);
  empty->FitToWidth(300);
  EXPECT_EQ(empty->columnsWidth, 0u);
}

TEST_F(Grid, OptimalWidthsKeepTheirValueWhenTheDataIsRefused) {
  auto* tg = Use<CTitleGrid>();
  g->DescribeTable(1, NoTable, 0x1F, 0);
  g->DescribeColumn(1, 127, "Text", cmOptimal, 0, 0, 0, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->data[1].rows = {{"wide enough text here"}, {"x"}, {"y"}};
  g->PrepareSheet();
  CColumnListElem* c = nullptr;
  g->RootTable()->FindColumnByNumber(1, &c);
  int32_t w = c->width;
  // The widest text shrinks, so a fresh measurement would narrow the column. An unchanged width
  // therefore proves that the refused data was not measured.
  g->data[1].rows[0][0] = "short";
  tg->prepareOk = 0;
  g->PrepareSheet();
  EXPECT_EQ(c->width, w);
  tg->prepareOk = 1;
  g->PrepareSheet();
  // Once the data is granted again, the same call picks up the shorter text.
  EXPECT_LT(c->width, w);
}

TEST_F(Grid, RowHeaderIsWideEnoughForTheRowCount) {
  g->DescribeTable(1, NoTable, tfRowHeader | tfRowNumbers | tfCells, 0);
  g->DescribeColumn(1, 127, "A", cmUser, 0, 0, 40, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->data[1].rows.assign(1000, {"v"});
  g->PrepareSheet();
  vfont::TFont* f = vgr::GetPGContext(8)->font;
  // With 1000 rows the longest number has four digits; the header must hold it plus 8 pixels.
  EXPECT_GE(g->RootTable()->rowHeaderRect.width, vgr::GetTextW(f, 15, "1000") + 8);
}

TEST_F(Grid, TextsThatDoNotFitEndInDotsAndKeepAtLeastTheDots) {
  Describe();
  CColumnListElem* c = nullptr;
  g->RootTable()->FindColumnByNumber(2, &c);
  g->Cell(1, 1, 2) = "a text far too wide for its narrow column";
  CRecordDC dc(600, 600);
  CTableTreeElem* root = g->RootTable();
  vcom::CRect r;
  g->GetTableCellRect(1, 1, 2, &r);
  g->PaintCell2(&dc, root, 1, 2, r, 0);
  ASSERT_EQ(dc.texts.size(), 1u);
  const std::string& s = dc.texts[0];
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s.substr(s.size() - 3), "...");
  // The cell keeps 8 pixels of its width free of text, and the dots count towards what must fit.
  EXPECT_LE(vgr::GetTextW(root->gc.font, 4095, s.c_str()), r.width - 8);
  // Too narrow for one letter and the dots: the dots stay.
  r.width = 14;
  g->PaintCell2(&dc, root, 1, 2, r, 0);
  ASSERT_FALSE(dc.texts.empty());
  // The context keeps the text of the first paint as well, so only the last entry belongs to the
  // narrow cell.
  EXPECT_EQ(dc.texts.back(), "...");
}

TEST_F(Grid, TitleRowsFillWithOneColourWhenBothColoursAgree) {
  auto* tg = Use<CTitleGrid>();
  g->DescribeTable(1, NoTable, 0x1F | tfTitleRows, 0);
  g->DescribeColumn(1, 127, "A", cmUser, 0, 0, 80, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->data[1].rows = {{"one"}, {"-"}, {"three"}};
  g->PrepareSheet();
  vcore::ScreenColors = 1u << 24;
  // Both colours are still equal here, so the title must be filled without a gradient.
  CRecordDC dc(400, 400);
  g->PaintView(&dc);
  EXPECT_EQ(dc.gradients, 0u);
  EXPECT_NE(std::find(dc.texts.begin(), dc.texts.end(), "Title"), dc.texts.end());
  tg->p2 = 0x0000FF00;
  // A new context starts its gradient count at zero; only the second colour differs from the first
  // paint.
  CRecordDC dc2(400, 400);
  g->PaintView(&dc2);
  EXPECT_EQ(dc2.gradients, 1u);
  // A title row is not selectable; moving down skips it.
  EXPECT_FALSE(g->SelTableCell(1, 2, 1));
  ASSERT_TRUE(g->SelTableCell(1, 1, 1));
  g->Send(vcore::evCommand, 1061, g);
  // From row 1 the selection lands on row 3, since row 2 is the title row.
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 3u, 1u));
}

TEST_F(Grid, TheAsteriskMarksOnlyTheAppendRow) {
  g->DescribeTable(1, NoTable, 0x1F | tfAppendRow, 0);
  g->DescribeColumn(1, 127, "A", cmUser, 0, 0, 80, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->data[1].rows = {{"one"}, {"two"}};
  g->headerEffect = 0;
  g->PrepareSheet();
  CTableTreeElem* t = g->RootTable();
  // Paints the header of each row on its own and returns how many carry the asterisk, judged by
  // the number of lines a header adds.
  auto asterisks = [&](CTableTreeElem* table) {
    CRecordDC dc(400, 400);
    // GetTableRows includes the append row, so the loop runs to 3 with the flag and to 2 without
    // it.
    uint32_t rows = g->GetTableRows(table->handle);
    uint32_t n = 0;
    for (uint32_t r = 1; r <= rows; ++r) {
      // The painter reads the last-row state from the table. Outside a full paint the test has to
      // set it, and clears it again below so that it cannot carry over to another row or call.
      if (r == rows) table->state |= tsLastRow;
      size_t before = dc.lines.size();
      vcom::CRect hr;
      hr.Init(0, 20 * static_cast<int32_t>(r), 20, 18);
      g->PaintRowHeader(&dc, table, r, hr);
      // Four edge lines of the header cell and four arms of the asterisk.
      if (dc.lines.size() - before == 7) ++n;
      table->state &= ~tsLastRow;
    }
    return n;
  };
  EXPECT_EQ(asterisks(t), 1u);
  t->flags &= ~tfAppendRow;
  // The last row still gets tsLastRow, but without tfAppendRow it is an ordinary data row and
  // stays unmarked.
  EXPECT_EQ(asterisks(t), 0u);
}

// No nested table is described beforehand. The plus must appear on the strength of the dummy flag
// alone, and the click then makes the grid call DS_DescribeNodeCellTable, which supplies table 102
// for row 2.
TEST_F(Grid, ADummyNodeColumnShowsAPlusAndMakesItsTableOnDemand) {
  Use<CTitleGrid>();
  g->DescribeTable(1, NoTable, 0x1F, 0);
  g->DescribeColumn(1, 127, "Node", cmUser, cfNode | cfDummyNode, 0, 80, 0x20, 34, 0, 0, 0, nullptr, 0);
  g->data[1].rows = {{"one"}, {"two"}};
  g->PrepareSheet();
  CRecordDC dc(400, 400);
  vcom::CRect r;
  g->GetTableCellRect(1, 2, 1, &r);
  g->PaintNodeSymbol2(&dc, g->RootTable(), 2, 1, r, 0);
  // A box (the base class draws it with four lines) and the two bars of a plus.
  ASSERT_GE(dc.lines.size(), 2u);
  // The bars are drawn after the box, so they are the last two lines: first the horizontal one
  // with equal y values, then the vertical one with equal x values.
  auto minus = dc.lines[dc.lines.size() - 2], plus = dc.lines.back();
  EXPECT_EQ(std::get<1>(minus), std::get<3>(minus));
  EXPECT_EQ(std::get<0>(plus), std::get<2>(plus));
  Show();
  // A negative x means that no symbol position is known; the click then goes 8 pixels into the
  // cell at half its height.
  Click(g->Symbol(1, 2, 1).x < 0 ? vcom::TPoint{r.left + 8, r.top + r.height / 2} : g->Symbol(1, 2, 1));
  CTableTreeElem* made = nullptr;
  ASSERT_TRUE(g->FindTableByHandle(102, &made));
  EXPECT_TRUE(g->IsTableExpanded(102));
  EXPECT_FALSE(made->tableRect.Empty());
  ExpectSoundLayout();
}

TEST_F(Grid, SelectingAHiddenColumnMovesToTheNextSelectableOne) {
  Describe();
  CColumnListElem* c = nullptr;
  g->RootTable()->FindColumnByNumber(2, &c);
  c->state |= csHidden;
  g->PrepareSheet();
  ASSERT_TRUE(g->SelTableCell(1, 1, 2));
  // Column 2 is hidden, so the request for it settles on column 3 in the same row.
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 1u, 3u));
  CColumnListElem* last = nullptr;
  g->RootTable()->FindColumnByNumber(3, &last);
  last->state |= csHidden;
  g->SelTableCell(1, 2, 1);
  // With 2 and 3 hidden nothing selectable lies to the right. The search does not turn back to
  // column 1, and the earlier selection in row 2 stays.
  EXPECT_FALSE(g->SelTableCell(1, 3, 2));
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 1u));
  // A cell selected where a row was selected is told again.
  g->notes.clear();
  ASSERT_TRUE(g->SelTableRow(1, 3));
  ASSERT_TRUE(g->SelTableCell(1, 3, 1));
  // One note for the row and one for the cell, although both selections are in row 3.
  ASSERT_EQ(g->notes.size(), 2u);
  EXPECT_EQ(std::get<0>(g->notes[1]), 0u);
}

TEST_F(Grid, TheLibraryBringsItsIconsWhenLoaded) {
  vgr::TIcon* colours[] = {tablegrid_::piColorBlack16, tablegrid_::piColorRed16, tablegrid_::piColorLRed16,
                           tablegrid_::piColorWhite16};
  const uint32_t want[] = {0xFF000000u, 0xFF800000u, 0xFFFF0000u, 0xFFFFFFFFu};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_NE(colours[i], nullptr);
    EXPECT_EQ(colours[i]->width, 16);
    // The index is row 8, column 8 of a 16 pixel wide image, a point well inside the coloured
    // area.
    EXPECT_EQ(colours[i]->pixels[8 * 16 + 8], want[i]);
  }
  EXPECT_NE(tablegrid_::piColumnOptimalWidth, nullptr);
  ASSERT_NE(tablegrid_::giColumnAlignRight, nullptr);
  EXPECT_TRUE(tablegrid_::giColumnAlignRight->grey);
}

// Uses CSheetView itself, without the fixture's data source. Tables and columns can still be
// described, but there are no rows, so whatever needs one returns FALSE.
TEST_F(Grid, ABareGridShowsEmptyTablesAndRefusesRowOperations) {
  auto* bare = new CSheetView();
  bare->Init(R(0, 0, 100, 100));
  bare->DescribeTable(1, NoTable, 0x3F, 0);
  bare->DescribeColumn(1, 127, "A", cmOptimal, 0, 0, 0, 0x20, 34, 0, 0, 0, nullptr, 0);
  bare->PrepareSheet();
  EXPECT_EQ(bare->GetTableRows(1), 0u);
  EXPECT_FALSE(bare->SelTableRow(1, 1));
  EXPECT_FALSE(bare->SelTableCell(1, 1, 1));
  // A column can be selected without any rows, because it exists in the description.
  EXPECT_TRUE(bare->SelTableColumn(1, 1));
  EXPECT_FALSE(bare->InsertRow());
  EXPECT_FALSE(bare->DeleteRow());
  EXPECT_FALSE(bare->AppendRow());
  CRecordDC dc(200, 200);
  bare->PaintView(&dc);
  // The header text is all there is to paint.
  EXPECT_EQ(dc.texts, (std::vector<std::string>{"A"}));
  // This grid is not the fixture's, so the test ends it itself, with Done before the delete.
  bare->Done();
  delete bare;
}

TEST_F(Grid, AColumnsStripsSkipTheNestedTables) {
  Describe();
  g->ExpandTable(10);
  vlist::CList strips;
  g->GetTableColumnRect(1, 2, &strips);
  // Table 10 opens below row 1 and splits the column: one strip for row 1, a second one for rows 2
  // and 3 together.
  ASSERT_EQ(strips.count, 2u);
  CRectListElem* a = nullptr;
  strips.GetFirst(&a);
  // GetNext moves on from the element it is handed, so b has to start at a.
  CRectListElem* b = a;
  strips.GetNext(&b);
  vcom::CRect r1, r2, r3;
  g->GetTableCellRect(1, 1, 2, &r1);
  g->GetTableCellRect(1, 2, 2, &r2);
  g->GetTableCellRect(1, 3, 2, &r3);
  EXPECT_EQ(a->r.top, r1.top);
  EXPECT_EQ(a->r.height, r1.height);
  EXPECT_EQ(b->r.top, r2.top);
  EXPECT_EQ(b->r.top + b->r.height, r3.top + r3.height);
  CTableTreeElem* ten = nullptr;
  g->FindTableByHandle(10, &ten);
  // The first strip ends at or above the nested table and does not run into it.
  EXPECT_LE(a->r.top + a->r.height, ten->tableRect.top);
  // The list was filled for the caller, who has to release its elements.
  strips.DisposeList();
}

TEST_F(Grid, ExpandingWithAutomaticWidthsAlignsTheColumnsRightEdges) {
  Describe();
  g->sheetOptions |= soAutoWidths;
  g->ExpandTable(10);
  CTableTreeElem *root = g->RootTable(), *ten = nullptr;
  g->FindTableByHandle(10, &ten);
  for (uint32_t n = 1; n <= 2; ++n) {
    CColumnListElem *a = nullptr, *b = nullptr;
    root->FindColumnByNumber(n, &a);
    ten->FindColumnByNumber(n, &b);
    // Both sides are sheet coordinates. The nested table has its own left edge, so equal right
    // edges do not mean equal widths.
    EXPECT_EQ(root->tableRect.left + a->x + a->width, ten->tableRect.left + b->x + b->width) << "column " << n;
    // The alignment fixes the owner's widths too, which leaves its columns in user mode.
    EXPECT_EQ(a->mode, cmUser);
  }
}
