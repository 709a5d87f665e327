// Removing rows, columns and tables while a selection and an editor are open
// in what is removed: nothing may go on pointing at it.
#include "grid_fixture.h"

namespace {

// Keys a user might press next; none may reach a removed row or table.
void PressAround(Grid*, CTestGrid* g) {
  // Enter may open an editor on whatever is selected, so Esc comes last of these and Ctrl+C then
  // meets the grid without it. There are no checks here: the caller looks at the state afterwards.
  for (uint32_t vk : {kVkDown, kVkUp, kVkRight, kVkEnter, kVkTab, kVkEsc}) {
    vtest::Key(g, vk);
    vtest::PumpUntilIdle();
  }
  vtest::Key(g, 'C', vcore::kCtrl);
  vtest::PumpUntilIdle();
}

}  // namespace

TEST_F(Grid, DeletingTheEditedRowDropsSelectionAndEditor) {
  Describe();
  Show();
  // Without soClickSelects a click on an editable cell opens its editor at once, so the row is
  // deleted with typed text still pending.
  Click(g->Centre(1, 3, 2));
  ASSERT_TRUE(g->EditorOpen());
  Type("99");
  g->Send(vcore::evCommand, gcDeleteRow, g);
  vtest::PumpUntilIdle();
  EXPECT_EQ(g->data[1].rows.size(), 2u);
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->GetSelTable(), NoTable);
  EXPECT_EQ(g->editorsMade, g->editorsDone);
  // The editor is a child view of the grid, so none may be left behind.
  EXPECT_EQ(g->ChildCount(), 0u);
  PressAround(this, g);
  EXPECT_EQ(g->data[1].rows.size(), 2u);
  ExpectSoundLayout();
}

TEST_F(Grid, DeletingARowWithAnOpenNestedTableKeepsTheTableUnshown) {
  Describe();
  // With this option a click only selects, so Delete reaches the grid and not an editor.
  g->sheetOptions |= soClickSelects;
  Show();
  g->ExpandTable(10);
  g->ExpandTable(20);
  Click(g->Centre(1, 1, 2));
  Key(kVkDelete, 0x1000000);  // the numeric pad's Del
  EXPECT_EQ(g->data[1].rows.size(), 2u);
  CTableTreeElem *root = g->RootTable(), *ten = nullptr, *twenty = nullptr;
  ASSERT_TRUE(g->FindTableByHandle(10, &ten));
  ASSERT_TRUE(g->FindTableByHandle(20, &twenty));
  // The tables are still found by handle but take up no space, as no node cell shows them any
  // more.
  EXPECT_TRUE(ten->tableRect.Empty());
  EXPECT_TRUE(twenty->tableRect.Empty());
  CNodeCellTreeElem* n = nullptr;
  // Old row 2 is now row 1, and its node cell for table 11 has moved up with it.
  ASSERT_TRUE(root->FindNodeCell(1, 1, &n));
  EXPECT_EQ(n->table, 11u);
  EXPECT_FALSE(root->FindNodeCell(2, 1, &n));
  EXPECT_EQ(g->GetSelTable(), NoTable);
  PressAround(this, g);
}

TEST_F(Grid, DeletingAColumnDropsASelectionInTablesBelowItsNodeCells) {
  Describe();
  Show(600, 500);
  g->ExpandTable(10);
  g->ExpandTable(20);
  // Two levels below the column to be deleted: column 1 of table 1 opens table 10, whose column 1
  // opens table 20.
  Click(g->Centre(20, 1, 2));
  ASSERT_TRUE(g->EditorOpen());
  ASSERT_EQ(g->GetSelTable(), 20u);
  Type("x");
  g->DeleteColumn(1, 1);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->lastCancel, 1);
  // The typed x was cancelled, not stored, although table 20's data still exists.
  EXPECT_EQ(g->Cell(20, 1, 2), "1");
  EXPECT_EQ(g->GetSelTable(), NoTable);
  EXPECT_EQ(g->editorsMade, g->editorsDone);
  PressAround(this, g);
  ExpectSoundLayout();
}

TEST_F(Grid, DeletingAColumnRenumbersLaterNodeCellsSelectionAndEditor) {
  Describe();
  Show(600, 400);
  // A node cell to the right of the column to be deleted: it must move from (3, 3) to (3, 2),
  // while the one at (1, 1) stays.
  g->DescribeNodeCell(1, 3, 3, 11);
  Click(g->Centre(1, 2, 3));
  ASSERT_TRUE(g->EditorOpen());
  g->DeleteColumn(1, 2);
  vtest::PumpUntilIdle();
  CTableTreeElem* root = g->RootTable();
  EXPECT_EQ(root->ColumnCount(), 2u);
  CNodeCellTreeElem* n = nullptr;
  ASSERT_TRUE(root->FindNodeCell(3, 2, &n));
  EXPECT_EQ(n->table, 11u);
  EXPECT_FALSE(root->FindNodeCell(3, 3, &n));
  ASSERT_TRUE(root->FindNodeCell(1, 1, &n));
  // The editor stays on its column, now the second.
  ASSERT_TRUE(g->EditorOpen());
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 2u));
  EXPECT_EQ(g->editorColumn, 2u);
  vcom::CRect er;
  g->GetTableCellEditorRect(1, 2, 2, &er);
  // Renumbering alone is not enough: the box must also have moved to where column 2 is now laid
  // out.
  EXPECT_TRUE(g->cellEditor->rect.Equals(&er));
  ExpectSoundLayout();
}

TEST_F(Grid, DeletingTheEditedTableClosesTheEditorAndTakesItsNestedTables) {
  Describe();
  Show(600, 500);
  g->ExpandTable(10);
  Click(g->Centre(10, 2, 2));
  ASSERT_TRUE(g->EditorOpen());
  Type("B");
  // With both flags set, the nested table 20 and the node cell in table 1 go too; the next test
  // passes zeros and finds both still there.
  g->DeleteTable(10, 1, 1);
  vtest::PumpUntilIdle();
  CTableTreeElem* t = nullptr;
  EXPECT_FALSE(g->FindTableByHandle(10, &t));
  EXPECT_FALSE(g->FindTableByHandle(20, &t));
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->lastCancel, 1);
  EXPECT_EQ(g->GetSelTable(), NoTable);
  CNodeCellTreeElem* n = nullptr;
  EXPECT_FALSE(g->RootTable()->FindNodeCell(1, 1, &n));
  // Lays the sheet out again without the table before keys are sent to it.
  g->PrepareSheet();
  PressAround(this, g);
  ExpectSoundLayout();
}

TEST_F(Grid, DeletingATableDropsASelectionInATableNestedDeeper) {
  Describe();
  Show(600, 500);
  g->ExpandTable(10);
  g->ExpandTable(20);
  Click(g->Centre(20, 2, 1));
  ASSERT_TRUE(g->EditorOpen());
  // Table 20 survives but can no longer be seen, so an editor and selection inside it must go.
  g->DeleteTable(10, 0, 0);
  vtest::PumpUntilIdle();
  CTableTreeElem* t = nullptr;
  EXPECT_TRUE(g->FindTableByHandle(20, &t));
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->GetSelTable(), NoTable);
  // The node cell stays, collapsed.
  CNodeCellTreeElem* n = nullptr;
  ASSERT_TRUE(g->RootTable()->FindNodeCell(1, 1, &n));
  EXPECT_FALSE(n->Expanded());
  g->PrepareSheet();
  PressAround(this, g);
}

TEST_F(Grid, InsertAndDeleteDoNothingWhileAColumnIsSelected) {
  Describe();
  Show();
  CTableTreeElem* root = g->RootTable();
  vcom::CRect h;
  ASSERT_TRUE(root->GetColumnHeaderRect(1, &h));
  // Three pixels below the header's top, in column 3. A selection with row 0 stands for the whole
  // column, so there is no row for Insert or Delete to act on.
  Click({g->Centre(1, 1, 3).x, h.top + 3});
  ASSERT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 0u, 3u));
  Key(kVkInsert);
  Key(kVkDelete);
  EXPECT_EQ(g->data[1].rows.size(), 3u);
}
