// The grid driven as a user drives it: pointer and keys on a shown window.
#include <cstdio>
#include <filesystem>

#include "basetools/vcom_sys.h"
#include "grid_fixture.h"

namespace {

std::string Clip() {
  char* text = nullptr;
  uint32_t n = 0;
  // The call hands over a buffer that is freed here. The string is built from the length, and an
  // empty clipboard gives an empty string.
  vcom::TextClipPasteA(&text, &n);
  std::string s = text ? std::string(text, n) : std::string();
  Storage::Free(&text);
  return s;
}

}  // namespace

TEST_F(Grid, EveryCellIsFoundWhereItIsLaidOutAcrossBordersAndRepeatedHeaders) {
  Describe();
  Show(600, 600);
  g->ExpandTable(10);
  g->ExpandTable(11);
  g->ExpandTable(20);
  ASSERT_TRUE(g->IsTableExpanded(20));
  struct TCase {
    uint64_t table;
    uint32_t rows, columns;
  } cases[] = {{1, 3, 3}, {10, 2, 2}, {11, 2, 2}, {20, 2, 2}};
  // A round trip: the centre computed from the layout must lead back to the same table, row and
  // column. For a nested table this also shows that the lookup returns the inner table and not the
  // one around it.
  for (const TCase& c : cases) {
    for (uint32_t r = 1; r <= c.rows; ++r)
      for (uint32_t col = 1; col <= c.columns; ++col) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " row " << r << " column " << col);
        vcom::TPoint p = g->Centre(c.table, r, col);
        CTableTreeElem* t = nullptr;
        ASSERT_TRUE(g->FindTableByPos(p, &t));
        EXPECT_EQ(t->handle, c.table);
        uint32_t row = 0, column = 0;
        CColumnListElem* e = nullptr;
        EXPECT_TRUE(g->FindCellByPos(t, p, &row, &column, &e));
        EXPECT_EQ(row, r);
        EXPECT_EQ(column, col);
        uint32_t byPos = 0;
        EXPECT_TRUE(g->FindRowByPos(t, p, &byPos));
        EXPECT_EQ(byPos, r);
      }
  }
  // Row 2 of the root comes after a top border and a repeated header.
  CTableTreeElem* root = g->RootTable();
  int32_t by = 0, bh = 0;
  ASSERT_TRUE(root->GetTopBorder(1, &by, &bh));
  vcom::CRect h2;
  ASSERT_TRUE(root->GetColumnHeaderRect(2, &h2));
  EXPECT_EQ(h2.top, by + bh);
  vcom::CRect r2;
  g->GetTableCellRect(1, 2, 2, &r2);
  // The row starts one pixel below its header.
  EXPECT_EQ(r2.top, h2.top + h2.height + 1);
  // The repeated header is a header, not a cell.
  vcom::TPoint inHeader{h2.left + 150, h2.top + h2.height / 2};
  uint32_t row = 0, column = 0;
  CColumnListElem* e = nullptr;
  EXPECT_FALSE(g->FindCellByPos(root, inHeader, &row, &column, &e));
  vcom::CRect found;
  EXPECT_TRUE(root->FindColumnHeaderRectByPos(inHeader, &found));
  // The strip left of a nested table belongs to no cell.
  CTableTreeElem* nested = nullptr;
  ASSERT_TRUE(g->FindTableByHandle(10, &nested));
  // Level with the first rows of table 10 but left of it, inside the data area of table 1.
  vcom::TPoint left{root->dataRect.left + 3, nested->dataRect.top + 2};
  EXPECT_FALSE(g->FindCellByPos(root, left, &row, &column, &e));
  ExpectSoundLayout();
}

TEST_F(Grid, ClickTypeEnterStoresTheValueAndEditsTheNextCell) {
  Describe();
  Show();
  Click(g->Centre(1, 1, 2));
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 1u, 2u));
  ASSERT_TRUE(g->EditorOpen());
  ExpectSoundLayout();
  // Typing replaces the old value: the cell held 30 and must end as 45, with neither text joined
  // to the other.
  Type("45");
  Key(kVkEnter);
  EXPECT_EQ(g->Cell(1, 1, 2), "45");
  // Enter moves the editor on to the next editable cell of the row.
  ASSERT_TRUE(g->EditorOpen());
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 1u, 3u));
  Type("7");
  Key(kVkEsc);
  EXPECT_FALSE(g->EditorOpen());
  EXPECT_EQ(g->Cell(1, 1, 3), "10") << "Esc discards what was typed";
  EXPECT_EQ(g->lastCancel, 1);
  // Down keeps the value and takes the editor to the cell below.
  Click(g->Centre(1, 1, 2));
  Type("6");
  Key(kVkDown);
  EXPECT_EQ(g->Cell(1, 1, 2), "6");
  EXPECT_TRUE(g->EditorOpen());
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 2u));
  Key(kVkEsc);
  // Every editor opened on the way, by click, Enter or Down, has been closed again.
  EXPECT_EQ(g->editorsMade, g->editorsDone);
}

TEST_F(Grid, EscIsRefusedWhileTheDataSourceRejectsTheEditorsValue) {
  Describe();
  Show();
  Click(g->Centre(1, 2, 2));
  ASSERT_TRUE(g->EditorOpen());
  // From here the data source rejects any value, so the editor can be neither left nor cancelled
  // until the flag is set back.
  g->checkOk = 0;
  Key(kVkEsc);
  EXPECT_TRUE(g->EditorOpen());
  // Nor does a click elsewhere move the selection away.
  Click(g->Centre(1, 3, 3));
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 2u));
  EXPECT_TRUE(g->EditorOpen());
  g->checkOk = 1;
  Key(kVkEsc);
  EXPECT_FALSE(g->EditorOpen());
}

TEST_F(Grid, ClickingTheNodeSymbolOpensAndClosesTheNestedTable) {
  Describe();
  Show();
  CTableTreeElem* root = g->RootTable();
  // Measured while everything is collapsed; closing the table again must restore exactly this
  // height.
  int32_t before = root->tableRect.height;
  vcom::CRect row2;
  g->GetTableCellRect(1, 2, 2, &row2);
  Click(g->Symbol(1, 1, 1));
  EXPECT_TRUE(g->IsTableExpanded(10));
  vcom::CRect moved;
  g->GetTableCellRect(1, 2, 2, &moved);
  EXPECT_GT(moved.top, row2.top);
  EXPECT_GT(root->tableRect.height, before);
  ExpectSoundLayout();
  // A click in the nested table selects there.
  Click(g->Centre(10, 2, 2));
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 2u, 2u));
  // The click above opened an editor in table 10. It is closed first, so that only the selection
  // is left inside the table being closed.
  Key(kVkEsc);
  Click(g->Symbol(1, 1, 1));
  EXPECT_FALSE(g->IsTableExpanded(10));
  // The selection inside the closed table went to its node cell.
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 1u, 1u));
  EXPECT_EQ(root->tableRect.height, before);
}

TEST_F(Grid, EnterOnAReadOnlyNodeCellExpandsItAndOnAnEditableCellEdits) {
  Describe();
  g->sheetOptions |= soClickSelects;
  Show();
  // Column 1 is read-only, so no editor can open here and Enter is free to expand table 11. Right
  // then moves to column 2, where Enter edits.
  Click(g->Centre(1, 2, 1));
  EXPECT_FALSE(g->EditorOpen());
  Key(kVkEnter);
  EXPECT_TRUE(g->IsTableExpanded(11));
  EXPECT_FALSE(g->EditorOpen());
  Key(kVkRight);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 2u));
  Key(kVkEnter);
  EXPECT_TRUE(g->EditorOpen());
}

TEST_F(Grid, DownFromANestedTablesLastRowContinuesInTheOwnerWithoutEnteringOthers) {
  Describe();
  g->sheetOptions |= soClickSelects | soOneNestedPerTable;
  Show(600, 600);
  // Off again before the two tables are expanded, as the steps below need 10 and 11 open side by
  // side under table 1.
  g->sheetOptions &= ~soOneNestedPerTable;
  g->ExpandTable(10);
  g->ExpandTable(11);
  Click(g->Centre(10, 2, 2));
  ASSERT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 2u, 2u));
  // The selection leaves table 10 at column 2 but arrives in column 1 of the owner's row, since
  // that is the row's node cell level. The whole walk is (10, 2, 2), (1, 2, 1), (11, 1, 1), then
  // back up through (1, 2, 1) to (10, 2, 1).
  Key(kVkDown);
  // Row 2 of the owner holds table 11, expanded; Down lands on the row itself.
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 1u));
  Key(kVkDown);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(11), 1u, 1u));
  Key(kVkUp);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 1u));
  // Up from a row under an expanded table enters that table's last row.
  Key(kVkUp);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 2u, 1u));
}

TEST_F(Grid, ShiftTabFromANestedFirstCellSelectsItsNodeCellAndTabGoesBackIn) {
  Describe();
  g->sheetOptions |= soClickSelects;
  Show(600, 600);
  g->ExpandTable(10);
  Click(g->Centre(10, 1, 2));
  Key(kVkLeft);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 1u, 1u));
  // From the first cell of table 10 the way back leads out to the cell that opens it, and Tab from
  // there leads in again.
  Key(kVkTab, vcore::kShift);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 1u, 1u));
  Key(kVkTab);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 1u, 1u));
  // Tab walks the nested table in reading order, then the owner's next row.
  Key(kVkTab);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 1u, 2u));
  // Two steps, from (10, 1, 2) over (10, 2, 1) to (10, 2, 2). Table 20 is collapsed, so Tab passes
  // its node cell without going in.
  Key(kVkTab);
  Key(kVkTab);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(10), 2u, 2u));
  Key(kVkTab);
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 1u));
}

TEST_F(Grid, SelectionNoticesReachTheDataSource) {
  Describe();
  g->sheetOptions |= soClickSelects;
  Show();
  CTableTreeElem* root = g->RootTable();
  // Left edge of the row header at the height of row 3: this selects the whole row, shown as
  // column 0.
  Click({root->rowHeaderRect.left + 3, g->Centre(1, 3, 2).y});
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 3u, 0u));
  vcom::CRect h;
  ASSERT_TRUE(root->GetColumnHeaderRect(1, &h));
  Click({g->Centre(1, 1, 2).x, h.top + h.height / 2});
  EXPECT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 0u, 2u));
  Click(g->Centre(1, 2, 3));
  using N = std::tuple<uint32_t, uint64_t, uint32_t, uint32_t>;
  // One notice per click and no others: code 1 for a row, 2 for a column and 0 for a cell. The
  // whole list is compared, so an extra or repeated notice fails too.
  EXPECT_EQ(g->notes, (std::vector<N>{N{1, 1, 3, 0}, N{2, 1, 0, 2}, N{0, 1, 2, 3}}));
}

TEST_F(Grid, OnlyACellSelectionIsCopied) {
  Describe();
  g->sheetOptions |= soClickSelects;
  Show();
  // A known text on the clipboard, so that a copy that should not happen would show.
  vcom::StringClipCopyA(255, "before");
  CTableTreeElem* root = g->RootTable();
  Click({root->rowHeaderRect.left + 3, g->Centre(1, 2, 2).y});
  ASSERT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 2u, 0u));
  Key('C', vcore::kCtrl);
  EXPECT_EQ(Clip(), "before");
  Click(g->Centre(1, 3, 1));
  // Earlier reads do not matter here; only those from the copy onwards are counted.
  g->readsOutside = 0;
  Key('C', vcore::kCtrl);
  EXPECT_EQ(Clip(), "NGC 7000");
  // Read inside the data source's brackets, all of them closed again.
  EXPECT_EQ(g->readsOutside, 0u);
  // Zero means that each prepare call was matched by its cancel call.
  EXPECT_EQ(g->tablesOpen, 0u);
  EXPECT_EQ(g->rowsOpen, 0u);
}

TEST_F(Grid, InsertRefusedByTheDataSourceLeavesTheNodeCellsWhereTheyWere) {
  Describe();
  g->sheetOptions |= soClickSelects;
  Show();
  CTableTreeElem* root = g->RootTable();
  Click({root->rowHeaderRect.left + 3, g->Centre(1, 1, 2).y});
  ASSERT_EQ(g->Sel(), std::make_tuple(uint64_t(1), 1u, 0u));
  CNodeCellTreeElem* n = nullptr;
  // The node cells may shift only once the data source has agreed; otherwise they would sit one
  // row away from their data.
  g->insertOk = 0;
  Key(kVkInsert);
  EXPECT_TRUE(root->FindNodeCell(1, 1, &n));
  EXPECT_TRUE(root->FindNodeCell(2, 1, &n));
  EXPECT_FALSE(root->FindNodeCell(3, 1, &n));
  g->insertOk = 1;
  Key(kVkInsert);
  // The new row 1 has no node cell, and tables 10 and 11 have moved from rows 1 and 2 to rows 2
  // and 3.
  EXPECT_EQ(g->data[1].rows.size(), 4u);
  EXPECT_FALSE(root->FindNodeCell(1, 1, &n));
  ASSERT_TRUE(root->FindNodeCell(2, 1, &n));
  EXPECT_EQ(n->table, 10u);
  ASSERT_TRUE(root->FindNodeCell(3, 1, &n));
  EXPECT_EQ(n->table, 11u);
}

TEST_F(Grid, TheResizeGripIsSixPixelsWideAndDraggingItSetsTheWidth) {
  Describe();
  Show(600, 300);
  CTableTreeElem* root = g->RootTable();
  CColumnListElem* c = nullptr;
  ASSERT_TRUE(root->FindColumnByNumber(2, &c));
  vcom::CRect h;
  ASSERT_TRUE(root->GetColumnHeaderRect(1, &h));
  // The right edge of column 2: the column's x counts from the left of the header.
  int32_t edge = h.left + c->x + c->width, y = h.top + h.height / 2;
  // Runs past the grip on both sides. Offsets -3 to 2 must hit, which makes six pixels, and each
  // hit must name column 2 even when it lies over column 3.
  for (int32_t dx = -6; dx <= 5; ++dx) {
    uint32_t number = 0;
    CColumnListElem* e = nullptr;
    BOOLEAN on = root->EndOfColumnHeader({edge + dx, y}, &number, &e);
    EXPECT_EQ(on, dx >= -3 && dx < 3) << "at " << dx;
    if (on) {
      EXPECT_EQ(number, 2u);
    }
  }
  // A fixed-width column has no grip.
  c->flags |= cfFixedWidth;
  uint32_t number = 0;
  CColumnListElem* e = nullptr;
  EXPECT_FALSE(root->EndOfColumnHeader({edge, y}, &number, &e));
  // Put back, as the drags below need the grip.
  c->flags &= ~cfFixedWidth;
  vtest::MouseMove(g, edge - 1, y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vgr::GetStockMouse(), 23u);
  int32_t width = c->width;
  CColumnListElem* third = nullptr;
  root->FindColumnByNumber(3, &third);
  // The pointer travels 40 pixels, from edge - 1 to edge + 39, and the width must grow by just
  // that: the one pixel between the grab point and the edge must not count.
  vtest::Drag(g, edge - 1, y, edge + 39, y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(c->width, width + 40);
  EXPECT_EQ(c->mode, cmUser);
  // The next column has moved along, leaving no gap or overlap.
  EXPECT_EQ(third->x, c->x + c->width);
  // Dragging far left stops at the column's minimal width.
  vtest::Drag(g, edge + 39, y, h.left + c->x - 50, y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(c->width, c->minimalWidth);
  ExpectSoundLayout();
}

TEST_F(Grid, ScrollBarsThatMakeEachOtherNecessary) {
  Describe();
  Show(300, 200);
  // The sizes below are built from the sheet's size and the bar's thickness s. A view cw - 1 wide
  // needs the horizontal bar; at ch + s - 2 high, that bar leaves ch - 2 for the sheet, so the
  // vertical bar is needed as well. The next case is the same the other way round.
  int32_t s = vcore::ScrollBarSize;
  int32_t cw = g->sheetRect.width, ch = g->sheetRect.height;
  struct TCase {
    int32_t w, h;
    bool hBar, vBar;
  } cases[] = {
      {cw + 10, ch + 10, false, false},          // fits
      {cw - 10, ch + 40 + s, true, false},       // only wider
      {cw + s + 10, ch - 10, false, true},       // only higher
      {cw - 1, ch + s - 2, true, true},          // the horizontal bar takes the height it needed
      {cw + s - 2, ch - 1, true, true},          // the vertical bar takes the width it needed
      {cw + 2, ch + 2, false, false},
  };
  // The cases run on one scroller, so the bars must also disappear again: the last size follows
  // one where both were shown.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    scroller->NewRect(R(0, 0, c.w, c.h));
    vtest::PumpUntilIdle();
    EXPECT_EQ((scroller->hBar.state & view::vsVisible) != 0, c.hBar);
    EXPECT_EQ((scroller->vBar.state & view::vsVisible) != 0, c.vBar);
    // The corner fills the square between the bars and shows only with both.
    EXPECT_EQ((scroller->corner->state & view::vsVisible) != 0, c.hBar && c.vBar);
    EXPECT_LE(g->rect.width, c.w - (c.vBar ? s : 0));
    EXPECT_LE(g->rect.height, c.h - (c.hBar ? s : 0));
  }
}

TEST_F(Grid, WheelStepsBelowOneNotchAddUp) {
  Describe();
  Show(300, 120);
  g->ExpandTable(10);
  g->ExpandTable(20);
  g->ExpandTable(11);
  // The sheet must be much higher than the view, or the scroll positions used below could not be
  // reached.
  ASSERT_GT(g->sheetRect.height, 250);
  scroller->ScrollTo(0, 100);
  vtest::Wheel(g, 20, 20, -120);
  vtest::PumpUntilIdle();
  int32_t one = scroller->PosY();
  // One notch is a delta of 120 and moves 16 pixels, from 100 to 116.
  EXPECT_EQ(one, 116);
  // Four steps of -30 make one whole notch, so the position goes on to 132. If each small step
  // were rounded on its own, the sum could be lost.
  for (int i = 0; i < 4; ++i) vtest::Wheel(g, 20, 20, -30);
  vtest::PumpUntilIdle();
  EXPECT_EQ(scroller->PosY(), 132);
  vtest::Wheel(g, 20, 20, 120);
  vtest::Wheel(g, 20, 20, 120);
  vtest::PumpUntilIdle();
  EXPECT_EQ(scroller->PosY(), 100);
  // The grid's offset is the scroll position with its sign turned.
  EXPECT_EQ(g->vOffset, -100);
  // An editor on a cell at the top edge stays whole inside the view.
  scroller->ScrollTo(30, 100);
  Click(g->Centre(20, 1, 2));
  ASSERT_TRUE(g->EditorOpen());
  EXPECT_GE(g->cellEditor->rect.top, 0);
  Key(kVkEsc);
  // The cells follow the scroll: what is under the pointer is found.
  vcom::TPoint p = g->Centre(1, 3, 2);
  CTableTreeElem* t = nullptr;
  uint32_t row = 0, column = 0;
  CColumnListElem* e = nullptr;
  // Row 3 may lie outside the view after the scrolling, and then there is nothing under the
  // pointer to look up.
  if (p.y > 0 && p.y < g->rect.height) {
    ASSERT_TRUE(g->FindTableByPos(p, &t));
    EXPECT_TRUE(g->FindCellByPos(t, p, &row, &column, &e));
    EXPECT_EQ(row, 3u);
  }
}

TEST_F(Grid, TwoLevelsOfNestedTablesCaptured) {
  Describe();
  Show(520, 420);
  g->ExpandTable(10);
  g->ExpandTable(20);
  g->ExpandTable(11);
  Click(g->Centre(20, 2, 2));
  // Closes the editor but keeps the selection, so the cell's own background can be seen in the
  // picture.
  Key(kVkEsc);
  ExpectSoundLayout();
  const std::string png = testsupport::CaptureFile("tablegrid_nested.png");
  ASSERT_TRUE(vtest::CaptureWindow(win, png.c_str()));
  int32_t w = 0, h = 0;
  // Called only for the picture's width and height; the pixel itself is not used.
  vtest::PngPixel(png.c_str(), 0, 0, &w, &h);
  EXPECT_GT(w, 400);
  EXPECT_GT(h, 300);
  // The selected cell of the deepest table shows in the selection colour.
  vcom::TPoint c = g->Centre(20, 2, 2);
  vcom::TPoint o = vtest::ViewOrigin(g);
  // The cell's centre is in grid coordinates, so the grid's origin in the window is added. The
  // mask on the expected value drops the top byte and leaves the 24 colour bits.
  uint32_t colour = vtest::PixelAt(win, o.x + c.x - 10, o.y + c.y);
  uint32_t want = vgr::GetPGContext(5)->paperColor & 0xFFFFFF;
  EXPECT_EQ(colour, want);
}
