// More of the grid under the user's hands: double clicks, the append row,
// focus, paging and the scroller's own clicks.
#include "grid_fixture.h"

namespace {

// Sends clicks, keys and focus changes to a grid and checks the selection, editor, cell texts and
// column widths that result. The tests describe their tables first, then show the sheet, and only
// then aim at cells, because the click points come from the finished layout. The last test calls
// the row painting directly: CCellCounter notes the columns it is asked for instead of drawing
// them, and the device context offers a 2000 by 2000 area so that clipping leaves no cell out.
class CCountDC : public vgr::CDeviceContext {
 public:
  uint32_t cells = 0;
  CCountDC() {
    clip.Init(0, 0, 2000, 2000);
    rect.Init(0, 0, 2000, 2000);
  }
  int32_t GetMinY() override { return 0; }
  int32_t GetMaxY() override { return 1999; }
  int32_t GetMinX() override { return 0; }
  int32_t GetMaxX() override { return 1999; }
};

class CCellCounter : public CTestGrid {
 public:
  std::vector<uint32_t> painted;
  void PaintCell(vgr::CDeviceContext*, uint64_t, uint32_t, uint32_t column, const vcom::CRect&, BOOLEAN) override {
    painted.push_back(column);
  }
};

}  // namespace

TEST_F(Grid, DoubleClickOnTheGripReturnsTheColumnToOptimalWidth) {
  Describe();
  Show(600, 300);
  CTableTreeElem* root = g->RootTable();
  CColumnListElem* c = nullptr;
  root->FindColumnByNumber(3, &c);
  g->Cell(1, 1, 3) = "a much wider text than before";
  vcom::CRect h;
  root->GetColumnHeaderRect(1, &h);
  int32_t edge = h.left + c->x + c->width;
  // One pixel inside the right edge of column 3 lies on its grip; h.top + 3 keeps the point within
  // the header.
  vtest::DoubleClick(g, edge - 1, h.top + 3);
  vtest::PumpUntilIdle();
  EXPECT_EQ(c->mode, cmOptimal);
  EXPECT_EQ(c->width, vgr::GetTextW(root->gc.font, 127, "a much wider text than before") + 16);
  EXPECT_EQ(c->state & csUserWidth, 0u);
}

TEST_F(Grid, EditingTheAppendRowAppendsARow) {
  g->DescribeTable(1, NoTable, 0x3F | tfAppendRow, 0);
  Column(1, "Name");
  Column(1, "Value");
  g->data[1].rows = {{"a", "1"}};
  g->PrepareSheet();
  Show();
  // One data row plus the append row, which the grid counts although the data source does not hold
  // it.
  EXPECT_EQ(g->GetTableRows(1), 2u);
  Click(g->Centre(1, 2, 1));
  ASSERT_TRUE(g->EditorOpen());
  // Opening the editor is enough to create the data row, before a character is typed; a new append
  // row follows it, hence 3 rows.
  EXPECT_EQ(g->data[1].rows.size(), 2u);
  EXPECT_EQ(g->GetTableRows(1), 3u);
  Type("b");
  Key(kVkTab);
  EXPECT_EQ(g->Cell(1, 2, 1), "b");
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 2u));
  Key(kVkEsc);
}

TEST_F(Grid, LosingTheFocusClosesTheEditorOnlyWhenAsked) {
  Describe();
  Show();
  auto* other = new vcont::CEditBox();
  other->Init(R(0, 0, 10, 10), 15, "", 0);
  Click(g->Centre(1, 1, 2));
  ASSERT_TRUE(g->EditorOpen());
  g->SetSelect(0);
  EXPECT_TRUE(g->EditorOpen());
  g->SetSelect(1);
  g->sheetOptions |= soFocusLossCancels;
  Type("5");
  g->SetSelect(0);
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->lastCancel, 1);
  // The typed 5 never reaches the data source, because the close counts as a cancel.
  EXPECT_EQ(g->Cell(1, 1, 2), "30");
  other->Done();
  delete other;
}

TEST_F(Grid, APressBesideTheSheetInTheScrollerDiscardsTheEdit) {
  Describe();
  Show(600, 400);
  // The click further down needs a free strip to the right of the sheet, so the scroller must be
  // the wider of the two.
  ASSERT_LT(g->rect.width, scroller->rect.width);
  Click(g->Centre(1, 2, 3));
  ASSERT_TRUE(g->EditorOpen());
  Type("8");
  vtest::Click(scroller, g->rect.width + 20, 20);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->Cell(1, 2, 3), "5");
}

TEST_F(Grid, PagingMovesByTheVisibleHeight) {
  g->DescribeTable(1, NoTable, 0x3F, 0);
  Column(1, "Name");
  Column(1, "Value");
  for (int i = 0; i < 60; ++i) g->data[1].rows.push_back({"n" + std::to_string(i), std::to_string(i)});
  g->sheetOptions |= soClickSelects;
  g->PrepareSheet();
  Show(300, 200);
  Click(g->Centre(1, 1, 2));
  // A row takes rowDepth + 1 pixels; the checks below allow for rows that are only partly visible.
  uint32_t perPage = scroller->visibleHeight / (g->RootTable()->rowDepth + 1);
  Key(0x22);  // PgDn
  uint32_t row = g->GetSelRow();
  EXPECT_GE(row, perPage - 1);
  EXPECT_LE(row, perPage + 2);
  EXPECT_EQ(g->GetSelColumn(), 2u);
  // The selection stays in view.
  vcom::CRect r;
  g->GetTableCellRect(1, row, 2, &r);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.top + r.height, static_cast<int32_t>(scroller->visibleHeight));
  Key(0x21);  // PgUp
  EXPECT_EQ(g->GetSelRow(), 1u);
  Key(kVkHome, vcore::kCtrl | vcore::kShift);
  Key(0x23, vcore::kCtrl);  // Ctrl+End: the last cell
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 60u, 2u));
}

TEST_F(Grid, RepaintingASelectedRowStopsAtTheFirstHiddenColumn) {
  auto* cg = Use<CCellCounter>();
  Describe();
  CColumnListElem* c = nullptr;
  g->RootTable()->FindColumnByNumber(2, &c);
  c->state |= csHidden;
  g->PrepareSheet();
  ASSERT_TRUE(g->SelTableRow(1, 2));
  CCountDC dc;
  // Selecting the row may already have painted cells, so the record starts afresh for the one call
  // under test.
  cg->painted.clear();
  g->PaintSelRow(&dc, 2, 1);
  // Column 3 is visible yet absent from the list: the walk ends at hidden column 2 instead of
  // stepping over it.
  EXPECT_EQ(cg->painted, (std::vector<uint32_t>{1}));
}
