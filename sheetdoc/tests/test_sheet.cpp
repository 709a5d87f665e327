// The sheet against a recording data source: call sequences of the read cycle,
// widths, selection, clipboard text, print paging, the row-height drag and the
// refused open and save; windows driven through vtest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basetools/vcom_sys.h"
#include "sheetdoc/sheetdoc.h"
#include "testsupport/testsupport.h"
#include "views/vclip.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "vtest/vtest.h"

using sheetdoc::CColumnListElem;
using sheetdoc::CSheetDataView;
using sheetdoc::CTableListElem;

namespace {

// A table of rows x cols cells "r<row>c<col>"; every DS_ call is logged.
class CRecSheet : public CSheetDataView {
 public:
  std::vector<std::string> log;
  std::vector<uint32_t> notes;
  uint32_t rows = 5;
  uint32_t cols = 3;
  BOOLEAN refusePrepare = 0;
  BOOLEAN failRow = 0;
  BOOLEAN showInNotify = 0;
  uint32_t nestedShows = 0;
  std::vector<std::string> cellText;  // per column, overrides when set

  void DS_Notify(uint32_t code, uint64_t table, uint32_t, uint32_t) override {
    notes.push_back(code);
    log.push_back("Notify" + std::to_string(code));
    if (showInNotify && code == 0) {
      ++nestedShows;
      EXPECT_TRUE(ShowTable(table));
    }
  }
  uint32_t DS_ReadRowsCount(uint64_t) override { return rows; }
  BOOLEAN DS_PrepareForRead(uint64_t) override {
    log.push_back("Prepare");
    return !refusePrepare;
  }
  BOOLEAN DS_ReadRowData(uint64_t, uint32_t row) override {
    log.push_back("Row" + std::to_string(row));
    return !failRow;
  }
  void DS_FinishRead(uint64_t) override { log.push_back("Finish"); }
  BOOLEAN DS_ReadDataString(uint64_t, uint32_t row, uint32_t col, uint32_t high, char* text,
                            uint32_t* attr, uint32_t* color) override {
    *attr = 0xFFFFFFFFu;
    *color = 0;
    if (row > rows) return 0;
    std::string s = col <= cellText.size() && !cellText[col - 1].empty()
                        ? cellText[col - 1]
                        : "r" + std::to_string(row) + "c" + std::to_string(col);
    std::snprintf(text, high + 1, "%s", s.c_str());
    return 1;
  }
  BOOLEAN DS_GetColumnInfo(uint32_t h, uint64_t, uint32_t, char* name, vgr::TIcon** icon, uint32_t* mode,
                           uint32_t* flags, int32_t* def, int32_t* user, uint32_t* justify, uint32_t* place,
                           uint32_t* chars, vcom::TPoint* size, vfont::TFont** font, uint32_t* color) override {
    if (h > cols) return 0;
    std::snprintf(name, 128, "Col%u", h);
    *icon = nullptr;
    *mode = 2;
    *flags = (h == hiddenColumn ? sheetdoc::cfHidden : 0) | (h == cutStartColumn ? sheetdoc::cfCutStart : 0);
    *def = 60;
    *user = 0;
    *justify = 2;
    *place = 34;
    *chars = 0;
    *size = vcom::TPoint{0, 0};
    *font = nullptr;
    *color = 0;
    return 1;
  }
  BOOLEAN DS_EditRowNumber(uint64_t, uint32_t row) override {
    log.push_back("EditRow" + std::to_string(row));
    return 1;
  }
  BOOLEAN DS_DeleteRowNumber(uint64_t, uint32_t) override {
    log.push_back("Delete");
    --rows;
    return 1;
  }
  BOOLEAN DS_InsertRowNumber(uint64_t, uint32_t) override {
    ++rows;
    return 1;
  }
  uint32_t hiddenColumn = 0;  // reported with flag 0x08
  uint32_t cutStartColumn = 0;  // reported with flag 0x100
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (auto& s : log) n += s == what;
    return n;
  }
};

class Sheet : public ::testing::Test {
 protected:
  CRecSheet* v = nullptr;
  vdata::CDataWindow* w = nullptr;
  testsupport::CPrivateSettings settings;
  std::string dir = settings.Path();
  // Captures go to TAVO_CAPTURE_DIR when set, else beside the test's settings.
  std::string CapturePath(const char* name) const {
    const char* keep = getenv("TAVO_CAPTURE_DIR");
    return (keep ? std::string(keep) : dir) + "/" + name;
  }
  void SetUp() override {
    static int argc = 1;
    static char a0[] = "sheetdoc_tests";
    static char* argv[] = {a0, nullptr};
    ASSERT_FALSE(dir.empty());
    vtest::InitApp(&argc, argv);
    sheetdoc::Init_();
    v = new CRecSheet;
  }
  void Make(uint32_t viewFlags, uint32_t tableFlags, uint32_t mode = 2) {
    vcom::CRect r;
    r.Init(0, 0, 400, 200);
    v->Init(r, viewFlags, 0, "");
    v->AddTable(1, sheetdoc::NoTable, 5, "Table", nullptr, nullptr, nullptr, 0, 0, tableFlags, mode, 0);
  }
  void Show(int32_t width = 500, int32_t height = 300) {
    w = vdata::GetDataWindow(v, vcom::CRect(), 0x1F);
    ASSERT_NE(w, nullptr);
    vcom::CRect r;
    r.Init(20, 20, width, height);
    w->NewRect(r);
    w->Show();
    w->Select();
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::LayoutReport(w), "");
  }
  void TearDown() override {
    if (w) {
      w->Done();
      vtest::PumpUntilIdle();
    } else if (v) {
      v->Done();
      delete v;
    }
  }
  static std::string Clip() {
    char buf[4096] = "";
    vclip::GetTextCRLF(sizeof buf - 1, buf);
    return buf;
  }
};

TEST_F(Sheet, RefusedPrepareIsNeverFinishedAndWidthsFallBack) {
  Make(0, sheetdoc::tfTitles, 2);
  v->refusePrepare = 1;
  ASSERT_TRUE(v->ShowTable(1));
  // Force optimal widths: the refused source gives the default widths.
  v->table->CalcColumnsWidth(v, 1);
  EXPECT_GT(v->Count("Prepare"), 0u);
  EXPECT_EQ(v->Count("Finish"), 0u);
  EXPECT_EQ(v->Count("Row1"), 0u);
  for (auto* e = v->table->columns.first; e; e = e->next)
    EXPECT_EQ(static_cast<CColumnListElem*>(e)->width, 60);
  // Painting does not read or finish either.
  v->log.clear();
  v->ClipCopy(0);
  EXPECT_EQ(v->Count("Finish"), 0u);
}

TEST_F(Sheet, OptimalWidthsMeasureTheVisibleRowsAndOneMore) {
  Make(0, 0, 2);
  v->rows = 100;
  ASSERT_TRUE(v->ShowTable(1));
  v->log.clear();
  v->table->CalcColumnsWidth(v, 1);
  const uint32_t vis = v->VisibleRows();
  ASSERT_GT(vis, 0u);
  EXPECT_EQ(v->Count("Row" + std::to_string(vis + 1)), 1u);
  EXPECT_EQ(v->Count("Row" + std::to_string(vis + 2)), 0u);
  EXPECT_EQ(v->log.front(), "Prepare");
  EXPECT_EQ(v->log.back(), "Finish");
  // A wide text beyond the measured rows changes nothing.
  auto* c = static_cast<CColumnListElem*>(v->table->columns.first);
  EXPECT_EQ(c->optimalWidth, vgr::GetTextW(v->ViewFont(), 20, "r10c1") + 2 * v->margin);
}

TEST_F(Sheet, FitToWidthGivesTheRemainderOnlyToALeadingColumn) {
  // Three stretchable columns and 10 pixels more: 4, 3, 3 when the first column
  // is one of them; behind a fixed first column 3, 3, 3 and one pixel unused.
  struct Case {
    uint32_t count;
    uint32_t firstFlags;
    int32_t want[4];
  } cases[] = {{3, 0, {64, 63, 63, 0}}, {4, sheetdoc::cfFixed, {60, 63, 63, 63}}};
  for (const Case& k : cases) {
    CRecSheet s;
    vcom::CRect r;
    r.Init(0, 0, 400, 200);
    s.Init(r, 0, 0, "");
    s.AddTable(1, sheetdoc::NoTable, 1, "T", nullptr, nullptr, nullptr, 0, 0, 0, 2, 0);
    for (uint32_t i = 0; i < k.count; ++i)
      s.AddTableColumn(1, 1, "C", 2, i == 0 ? k.firstFlags : 0, 60, 0, 2, 34, 0, 0, 0, nullptr, 0);
    CTableListElem* t;
    ASSERT_TRUE(s.GetPTable(1, &t));
    t->CalcColumnsWidth(&s, 0);
    ASSERT_EQ(t->totalWidth, int32_t(60 * k.count));
    t->FitToWidth(nullptr, t->totalWidth + 10);
    int i = 0;
    int32_t x = 0;
    for (auto* e = t->columns.first; e; e = e->next, ++i) {
      auto* c = static_cast<CColumnListElem*>(e);
      EXPECT_EQ(c->width, k.want[i]) << "column " << i;
      EXPECT_EQ(c->x, x);
      x += c->width;
    }
    EXPECT_EQ(t->totalWidth, x);
    s.Done();
  }
}

TEST_F(Sheet, HiddenColumnsTakeNoRoomAndAreSkippedByTheSelection) {
  v->cols = 4;
  v->hiddenColumn = 2;
  Make(0, sheetdoc::tfSelCell | sheetdoc::tfSort);
  ASSERT_TRUE(v->ShowTable(1));
  CColumnListElem *c1, *c2, *c3;
  ASSERT_TRUE(v->table->FindColumnNumber(1, &c1) && v->table->FindColumnNumber(2, &c2) &&
              v->table->FindColumnNumber(3, &c3));
  EXPECT_EQ(c2->x, 0);
  EXPECT_EQ(c2->width, 0);
  EXPECT_EQ(c3->x, c1->x + c1->width);
  // The source agrees with every other property, yet a hidden column counts as changed.
  EXPECT_TRUE(v->IsColumnFormatModified(1, c2));
  EXPECT_FALSE(v->IsColumnFormatModified(1, c1));
  // A new column numbers on from the count, whatever the handles are.
  v->AddTableColumn(1, 3, "New", 2, 0, 40, 0, 2, 34, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(v->GetColumnHandleByIndex(1, 5), 5u);
  EXPECT_EQ(v->GetColumnIndexByHandle(1, 77), 0u);
  EXPECT_EQ(v->GetColumnIndexByHandle(9, 1), 0u);
  // Onto the hidden column: on to the right when moving right, to the left when
  // moving left; nothing left of column 1.
  ASSERT_TRUE(v->SelCellNumber(1, 1));
  ASSERT_TRUE(v->SelCellNumber(1, 2));
  EXPECT_EQ(v->selColumn, 3u);
  ASSERT_TRUE(v->SelCellNumber(1, 2));
  EXPECT_EQ(v->selColumn, 1u);
  EXPECT_FALSE(v->SelPrevCell(1));
  // Sorting the same column: ascending, descending, ascending.
  v->notes.clear();
  v->SelSortColumn(3);
  v->SelSortColumn(3);
  v->SelSortColumn(3);
  v->SelSortColumn(9);
  EXPECT_EQ(v->notes, (std::vector<uint32_t>{11, 12, 11, 13}));
}

TEST_F(Sheet, ThePlaceholderRowIsNeverDeletedAndASelectedRowIsNotEditedAgain) {
  Make(sheetdoc::vfNumbers, sheetdoc::tfSelRow | sheetdoc::tfNewRow | sheetdoc::tfNumbered);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  v->DeleteRowNumber(5);
  EXPECT_EQ(v->Count("Delete"), 0u);
  EXPECT_EQ(v->rows, 5u);
  vcom::CRect cell;
  v->GetCellRect(2, 1, &cell);
  vtest::Click(v, cell.left + 5, cell.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->selRow, 2u);
  vtest::DoubleClick(v, cell.left + 5, cell.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->Count("EditRow2"), 0u);
  // Enter edits the selected row; Delete deletes it.
  vtest::Key(v, 0x0D, 0, 0x0D);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->Count("EditRow2"), 1u);
  vtest::Key(v, 0x2E);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->Count("Delete"), 1u);
  EXPECT_EQ(v->rows, 4u);
}

TEST_F(Sheet, UpdateTableShrinkingBelowTheSelectionNotifiesFiveBeforeOne) {
  Make(0, sheetdoc::tfSelRow);
  ASSERT_TRUE(v->ShowTable(1));
  ASSERT_TRUE(v->SelRowNumber(5));
  v->SetRowSelection(4);
  v->SetRowSelection(2);
  v->notes.clear();
  v->rows = 3;
  v->UpdateTable(1);
  EXPECT_EQ(v->selRow, 3u);
  ASSERT_EQ(v->notes.size(), 2u);
  EXPECT_EQ(v->notes[0], 5u);
  EXPECT_EQ(v->notes[1], 1u);
  // The extra selection never names a row that no longer exists.
  EXPECT_FALSE(v->IsRowSelected(4));
  EXPECT_TRUE(v->IsRowSelected(2));
}

TEST_F(Sheet, ExtraSelectionFollowsInsertedAndDeletedRows) {
  Make(0, sheetdoc::tfSelRow);
  ASSERT_TRUE(v->ShowTable(1));
  v->SetRowSelection(2);
  v->SetRowSelection(4);
  v->InsertRowNumber(1);  // rows 2 and 4 move down
  EXPECT_TRUE(v->selectedRows.count(3) && v->selectedRows.count(5));
  v->DeleteRowNumber(3);  // the row itself goes, the later one moves up
  EXPECT_EQ(v->selectedRows.size(), 1u);
  EXPECT_TRUE(v->selectedRows.count(4));
  // Toggling a row twice leaves the set as it was.
  v->SetRowSelection(4);
  v->SetRowSelection(4);
  EXPECT_EQ(v->selectedRows.size(), 1u);
}

TEST_F(Sheet, ShowTableAfterSetDataOrHideShowsTheTableAgain) {
  Make(0, sheetdoc::tfSelRow);
  ASSERT_TRUE(v->ShowTable(1));
  v->HideTable();
  EXPECT_EQ(v->table, nullptr);
  v->notes.clear();
  EXPECT_TRUE(v->ShowTable(1));
  EXPECT_NE(v->table, nullptr);
  EXPECT_EQ(v->notes.back(), 0u);
  // Re-entered from its own notification: true without recursion.
  v->showInNotify = 1;
  v->HideTable();
  EXPECT_TRUE(v->ShowTable(1));
  EXPECT_EQ(v->nestedShows, 1u);
  EXPECT_FALSE(v->ShowTable(77));
}

TEST_F(Sheet, ClipboardTextLayouts) {
  Make(0, sheetdoc::tfSelRow | sheetdoc::tfSelCell);
  ASSERT_TRUE(v->ShowTable(1));
  ASSERT_TRUE(v->SelRowNumber(2));
  v->ClipCopy(0);
  EXPECT_EQ(Clip(), "r2c1\tr2c2\tr2c3");
  v->ClipCopy(1);
  EXPECT_EQ(Clip(), "Col1\tCol2\tCol3\r\nr2c1\tr2c2\tr2c3");
  ASSERT_TRUE(v->SelCellNumber(3, 2));
  v->ClipCopy(1);
  EXPECT_EQ(Clip(), "Col2\r\nr3c2");
  v->rows = 3;
  v->UpdateTable(1);
  ASSERT_TRUE(v->SelColumnNumber(1));
  v->ClipCopy(1);
  EXPECT_EQ(Clip(), "Col1\r\nr1c1\r\nr2c1\r\nr3c1");
  // A failing row read puts an empty text there.
  ASSERT_TRUE(v->SelCellNumber(1, 1));
  v->failRow = 1;
  v->ClipCopy(0);
  EXPECT_EQ(Clip(), "");
}

TEST_F(Sheet, AColumnThreePagesWidePrintsOnThreePages) {
  Make(0, 0);
  ASSERT_TRUE(v->ShowTable(1));
  v->SetColumnWidth(2, 3 * v->rect.width);
  vdata::TLogCoord p;
  ASSERT_TRUE(v->FirstPrintLogPos(&p));
  // Page 1: the first column whole (it fits) and nothing of the wide one.
  auto* c1 = static_cast<CColumnListElem*>(v->table->columns.first);
  auto* c2 = static_cast<CColumnListElem*>(c1->next);
  EXPECT_EQ(c1->printWidth, c1->width);
  EXPECT_EQ(c2->printWidth, 0);
  int pagesOfWide = 0;
  while (v->NextPrintLogPos(&p)) {
    if (c2->printWidth > 0 && c2->printWidth <= c2->width && v->printRect.width == v->rect.width &&
        !(c2->next && static_cast<CColumnListElem*>(c2->next)->printWidth > 0))
      ++pagesOfWide;
    if (c2->printWidth == c2->width) break;
  }
  EXPECT_EQ(c2->printWidth, c2->width);
  EXPECT_EQ(pagesOfWide, 3);
}

TEST_F(Sheet, OpenAndSaveChangeNothingAndSayWhy) {
  Make(0, sheetdoc::tfSelRow);
  ASSERT_TRUE(v->ShowTable(1));
  v->SetSaved(0);
  char path[260] = "/tmp/some.sht";
  char err[256] = "";
  char id[5] = ".SHT";
  EXPECT_FALSE(v->AbleOpen(4, id));
  EXPECT_FALSE(v->AbleSave(4, id));
  EXPECT_FALSE(v->Open(259, path, 255, err));
  EXPECT_STRNE(err, "");
  EXPECT_NE(v->table, nullptr);
  EXPECT_FALSE(v->Save(259, path, 255, err));
  EXPECT_FALSE(v->IsSaved());
  EXPECT_STREQ(v->fileName, "");
  char scan[5] = "";
  std::memcpy(scan, vdata::NilId, 4);
  sheetdoc::ScanOpenId(4, scan);
  EXPECT_EQ(std::memcmp(scan, ".SHT", 4), 0);
  sheetdoc::ScanOpenId(4, scan);
  EXPECT_TRUE(vdata::IsNilId(scan));
}

TEST_F(Sheet, TheFrameworkMakesSheetsByTheirDataId) {
  ASSERT_TRUE(vdata::LoadDataViewLibrary("sheetdoc"));
  const vdata::TDataViewPlugin* p = vdata::FindDataViewPlugin(".SHT");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Version(), 1024u);
  char name[32] = "";
  vgr::TIcon* icon = nullptr;
  p->GetDataViewInfo(31, name, &icon);
  EXPECT_STREQ(name, "Sheet");
  EXPECT_NE(icon, nullptr);
  vdata::CDataView* made = vdata::CreateDataView(".SHT");
  auto* s = dynamic_cast<CSheetDataView*>(made);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->viewName, "Sheet");
  EXPECT_EQ(s->rect.width, 640);
  char id[5] = "";
  s->GetDataId(id);
  EXPECT_EQ(std::string(id, 4), ".SHT");
  EXPECT_NE(s->module, nullptr);
  s->Done();
  delete s;
}

TEST_F(Sheet, KeysAndClicksMoveTheSelection) {
  Make(sheetdoc::vfHeader | sheetdoc::vfNumbers, sheetdoc::tfSelCell | sheetdoc::tfTitles | sheetdoc::tfNumbered);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  vcom::CRect cell;
  v->GetCellRect(2, 2, &cell);
  vtest::Click(v, cell.left + 5, cell.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->selRow, 2u);
  EXPECT_EQ(v->selColumn, 2u);
  vtest::Key(v, 0x27);  // Right
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->selColumn, 3u);
  vtest::Key(v, 0x28);  // Down
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->selRow, 3u);
  vtest::Key(v, 0x09);  // Tab at the row end goes to the next row
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->selRow, 4u);
  EXPECT_EQ(v->selColumn, 1u);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath("sheet_window.png").c_str()));
}

// A table larger than its window: the arrows of both scroll bars bring the
// last column and the last row into sight, where a click selects them.
TEST_F(Sheet, TheScrollBarsArrowsBringTheLastColumnAndRowIntoSight) {
  v->rows = 40;
  v->cols = 12;
  Make(sheetdoc::vfHeader | sheetdoc::vfNumbers, sheetdoc::tfSelCell | sheetdoc::tfTitles | sheetdoc::tfNumbered);
  Show(320, 220);
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  auto* box = dynamic_cast<vdata::CDataContainer*>(v->owner);
  ASSERT_NE(box, nullptr);
  view::CScrollBar* bars[2] = {};
  for (uint32_t i = 0; i < box->ChildCount(); ++i)
    if (auto* b = dynamic_cast<view::CScrollBar*>(box->ChildAt(i))) bars[b->vertical ? 1 : 0] = b;
  ASSERT_NE(bars[0], nullptr);
  ASSERT_NE(bars[1], nullptr);
  vcom::CRect cell;
  const struct {
    const char* name;
    int bar;
    uint32_t row, column;
  } cases[] = {{"the last column", 0, 1, 12}, {"the last row", 1, 40, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view::CScrollBar* bar = bars[c.bar];
    auto outside = [&] {
      v->GetCellRect(c.row, c.column, &cell);
      // A cell's rectangle takes in the grid lines on both sides.
      return cell.left < -1 || cell.top < -1 || cell.left + cell.width > v->rect.width + 1 ||
             cell.top + cell.height > v->rect.height + 1;
    };
    ASSERT_TRUE(outside()) << "the table is larger than its window";
    int clicks = 0;
    for (; clicks < 200 && outside(); ++clicks) {
      // The arrow at the far end of the bar.
      const int32_t across = bar->vertical ? bar->rect.width : bar->rect.height;
      if (bar->vertical)
        vtest::Click(bar, across / 2, bar->rect.height - across / 2);
      else
        vtest::Click(bar, bar->rect.width - across / 2, across / 2);
      vtest::PumpUntilIdle();
    }
    EXPECT_LT(clicks, 200) << "the bar's arrows do not scroll the table: at " << bar->position << " of "
                           << bar->range;
    EXPECT_EQ(c.bar ? v->logPos.y : v->logPos.x, bar->position);
    vtest::Click(v, cell.left + cell.width / 2, cell.top + cell.height / 2);
    vtest::PumpUntilIdle();
    EXPECT_EQ(v->selRow, c.row);
    EXPECT_EQ(v->selColumn, c.column);
    EXPECT_EQ(vtest::LayoutReport(w), "");
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath("sheet_scrolled.png").c_str()));
}

TEST_F(Sheet, DraggingATitleMovesItsColumn) {
  Make(sheetdoc::vfHeader, sheetdoc::tfSelCell | sheetdoc::tfTitles | sheetdoc::tfMoveColumns);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  ASSERT_NE(v->header, nullptr);
  auto order = [&] {
    std::string o;
    for (auto* e = v->table->columns.first; e; e = e->next) o += static_cast<CColumnListElem*>(e)->name;
    return o;
  };
  auto mid = [&](uint32_t position) {
    CColumnListElem* c;
    v->table->FindColumnNumber(position, &c);
    return c->x + c->width / 2;
  };
  const int32_t y = v->header->rect.height / 2;
  // Onto its right neighbour: the two swap.
  vtest::Drag(v->header, mid(1), y, mid(2), y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(order(), "Col2Col1Col3");
  // Onto a column further right: it goes before that one.
  ASSERT_TRUE(v->SelCellNumber(2, 1));
  vtest::Drag(v->header, mid(1), y, mid(3), y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(order(), "Col1Col2Col3");
  // The selection stays on the moved column.
  EXPECT_EQ(v->selColumn, 2u);
  uint32_t n = 1;
  for (auto* e = v->table->columns.first; e; e = e->next) EXPECT_EQ(static_cast<CColumnListElem*>(e)->number, n++);
  // A title border dragged far left stops at the column's default width.
  CColumnListElem* c1;
  ASSERT_TRUE(v->table->FindColumnNumber(1, &c1));
  const int32_t border = c1->x + c1->width;
  vtest::Drag(v->header, border, y, border - 500, y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(c1->width, c1->defaultWidth);
  EXPECT_EQ(c1->widthMode, 4u);
  CColumnListElem* c2;
  ASSERT_TRUE(v->table->FindColumnNumber(2, &c2));
  EXPECT_EQ(c2->x, c1->width);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(Sheet, TheColumnsDialogHidesResizesAndJustifiesColumns) {
  Make(sheetdoc::vfHeader, sheetdoc::tfSelCell | sheetdoc::tfTitles);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  // The dialog is driven while it runs, as the user clicks and types.
  struct TDriver : view::CEventHandler {
    std::string layout;
    BOOLEAN cancel = 0;
    void ReceiveEvent(vcore::TEvent* e) override {
      if (e->type != vcore::evTimer) return;
      auto* d = dynamic_cast<sheetdoc::CColumnsBox*>(vtest::FindWindowByTitle("Column list"));
      if (!d) return;
      view::ForgetTimer(this);
      layout = vtest::LayoutReport(d);
      if (cancel) {
        vtest::Click(d->cancelButton, 5, 5);
        return;
      }
      const int32_t rh = d->list->rowHeight;
      vtest::Click(d->list, 10, 2 + rh + rh / 2);  // line 2
      vtest::Click(d->show, 5, 5);                 // hidden
      vtest::Click(d->list, 10, 2 + rh / 2);       // line 1
      vtest::Click(d->widthGroup->Button(4), 5, 5);  // "User"
      vtest::Click(d->widthEdit, 5, 5);
      for (char c : std::string("150")) vtest::Key(d->widthEdit, uint32_t(c), 0, uint32_t(c));
      vtest::Click(d->justifyGroup->Button(3), 5, 5);  // "Right"
      vtest::Click(d->okButton, 5, 5);
    }
  } driver;
  for (BOOLEAN cancel : {BOOLEAN(1), BOOLEAN(0)}) {
    driver.cancel = cancel;
    view::RegisterTimer(&driver, 20);
    v->Send(vcore::evCommand, 1022, nullptr);
    vtest::PumpUntilIdle();
    view::ForgetTimer(&driver);
    EXPECT_EQ(driver.layout, "");
  }
  CColumnListElem *c1, *c2;
  ASSERT_TRUE(v->table->FindColumnNumber(1, &c1) && v->table->FindColumnNumber(2, &c2));
  EXPECT_TRUE(c2->Hidden());
  EXPECT_EQ(c2->width, 0);
  EXPECT_EQ(c1->widthMode, 4u);
  EXPECT_EQ(c1->width, 150);
  EXPECT_EQ(c1->justify, 8u);
  driver.Done();
}

TEST_F(Sheet, RowHeightDragStopsAtTheTextHeight) {
  Make(sheetdoc::vfNumbers, sheetdoc::tfSelRow | sheetdoc::tfNumbered);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  ASSERT_NE(v->numbers, nullptr);
  const int32_t edge = v->rowHeight - 1;  // lower edge of row 1
  // Over the edge the row-sizing pointer shows, elsewhere the normal one.
  vtest::MouseMove(v->numbers, 5, edge);
  EXPECT_EQ(vgr::GetStockMouse(), 24u);
  vtest::MouseMove(v->numbers, 5, edge / 2);
  EXPECT_EQ(vgr::GetStockMouse(), 0u);
  vtest::Drag(v->numbers, 5, edge, 5, -200);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->rowHeight, v->TextHeight() + 3);
  EXPECT_EQ(v->table->rowDepthMode, 2u);
  vdata::TLogCoord s;
  v->CalcLogSize(v->rect.width, v->rect.height, &s);
  EXPECT_GT(s.y, 0);
}

TEST_F(Sheet, TheTreeMovesAboveTheTableOnlyInADataWindow) {
  Make(sheetdoc::vfTree | sheetdoc::vfHeader, sheetdoc::tfSelRow | sheetdoc::tfTitles);
  // Not in a data window yet: nothing to lay out again.
  v->SetSplitOrientation(1);
  EXPECT_EQ(v->splitOrientation, 0);
  Show(600, 300);
  ASSERT_NE(v->tree, nullptr);
  const int32_t width = v->tree->rect.width;
  EXPECT_EQ(width, 150);
  v->SetSplitOrientation(1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->splitOrientation, 1);
  auto* container = static_cast<vdata::CDataContainer*>(v->owner);
  const vcom::CRect in = container->GetInterior();
  EXPECT_LE(v->tree->rect.height, in.height / 3);
  EXPECT_GT(v->tree->rect.height, 0);
  EXPECT_GE(v->rect.top, v->tree->rect.top + v->tree->rect.height);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(Sheet, CopyDataTakesTheTablesAndTheirColumnsOver) {
  struct CSource : CRecSheet {
    BOOLEAN DS_GetTableInfo(uint32_t index, uint32_t, char*, uint64_t* handle, uint64_t* parent, char* name,
                            vgr::TIcon** icon, vgr::TIcon** icon2, void** data, uint32_t* v1, uint32_t* v2,
                            uint32_t* flags, uint32_t* mode, int32_t* depth) override {
      if (index > 2) return 0;
      *handle = index * 10;
      *parent = sheetdoc::NoTable;
      std::snprintf(name, 128, "T%u", index);
      *icon = *icon2 = nullptr;
      *data = nullptr;
      *v1 = *v2 = 0;
      *flags = sheetdoc::tfSelRow | sheetdoc::tfTitles;
      *mode = 2;
      *depth = 0;
      return 1;
    }
  };
  auto* src = new CSource;
  v->Done();
  delete v;
  v = src;
  vcom::CRect r;
  r.Init(0, 0, 400, 200);
  src->Init(r, 0, 0, "");
  src->SetData();
  ASSERT_TRUE(src->ShowTable(20));
  src->SetColumnWidth(2, 99);
  // The copy reads its own source (the same kind), then takes the layout over.
  auto* copy = new CSource;
  copy->Init(r, 0, 0, "");
  copy->CopyData(src);
  CTableListElem* t;
  ASSERT_TRUE(copy->GetPTable(10, &t));
  ASSERT_TRUE(copy->GetPTable(20, &t));
  EXPECT_EQ(copy->tableHandle, 20u);
  CColumnListElem* c;
  ASSERT_TRUE(t->FindColumnNumber(2, &c));
  EXPECT_EQ(c->widthMode, 4u);
  EXPECT_EQ(c->width, 99);
  EXPECT_TRUE(copy->IsSaved());
  copy->Done();
  delete copy;
}

TEST_F(Sheet, TreePaneListsTablesAndSelectingOneShowsIt) {
  Make(sheetdoc::vfTree | sheetdoc::vfHeader, sheetdoc::tfSelRow | sheetdoc::tfTitles);
  Show(600, 300);
  ASSERT_NE(v->tree, nullptr);
  v->AddTable(2, sheetdoc::NoTable, 6, "Second", nullptr, nullptr, nullptr, 0, 0,
              sheetdoc::tfSelRow | sheetdoc::tfTitles, 2, 0);
  vtest::PumpUntilIdle();
  ASSERT_NE(v->tree->viewer->FindItem(2), nullptr);
  EXPECT_EQ(v->tree->viewer->FindItem(1), nullptr);  // added before the pane existed
  vcom::CRect r;
  v->GetTreeItemRect(2, 0, &r);
  ASSERT_GT(r.height, 0);
  vtest::Click(v->tree->viewer, r.left + 4, r.top + r.height / 2 - v->tree->titleHeight);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->tableHandle, 2u);
  EXPECT_NE(v->table, nullptr);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath("sheet_tree.png").c_str()));
}

// What the panes paint, read back from the window's pixels.
class SheetPixels : public Sheet {
 protected:
  uint32_t At(const view::CView* view, int32_t x, int32_t y) {
    const vcom::TPoint o = vtest::ViewOrigin(view);
    return vtest::PixelAt(w, o.x + x, o.y + y) & 0xFFFFFF;
  }
  // The pixels of a rectangle of a view, row by row.
  std::vector<uint32_t> Block(const view::CView* view, const vcom::CRect& r) {
    std::vector<uint32_t> out;
    for (int32_t y = r.top; y < r.top + r.height; ++y)
      for (int32_t x = r.left; x < r.left + r.width; ++x) out.push_back(At(view, x, y));
    return out;
  }
  sheetdoc::CColumnListElem* Column(uint32_t n) {
    auto* e = v->table->columns.first;
    for (uint32_t i = 1; e && i < n; ++i) e = e->next;
    return static_cast<sheetdoc::CColumnListElem*>(e);
  }
};

// A text too long for its cell is cut a character at a time with "..." after
// it (or before it, for a column cut at the start) until it fits: the cell
// shows what a cell holding that shortened text shows.
TEST_F(SheetPixels, TooLongTextsEndOrStartWithThreeDots) {
  v->cols = 4;
  v->cutStartColumn = 3;
  Make(0, sheetdoc::tfSelCell);
  const std::string text = "NGC 7000 North America Nebula";
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  vcom::CRect c1;
  v->GetCellRect(1, 1, &c1);
  const int32_t room = c1.width - 8;
  vfont::TFont* font = v->ViewFont();
  std::string end = text, start = text;
  while (vgr::GetTextW(font, 4095, (end + "...").c_str()) > room) end.pop_back();
  while (vgr::GetTextW(font, 4095, ("..." + start).c_str()) > room) start.erase(0, 1);
  ASSERT_LT(end.size(), text.size());
  v->cellText = {text, end + "...", text, "..." + start};
  v->UpdateTable(1);
  vtest::PumpUntilIdle();
  vcom::CRect c[5];
  for (uint32_t i = 1; i <= 4; ++i) v->GetCellRect(2, i, &c[i]);  // row 1 holds the selection
  const int32_t cw = c[1].width - 2, ch = c[1].height - 2;
  for (uint32_t i = 1; i <= 4; ++i) c[i].Init(c[i].left + 1, c[i].top + 1, cw, ch);
  const std::vector<uint32_t> cut = Block(v, c[1]), literal = Block(v, c[2]);
  EXPECT_EQ(cut, literal);
  EXPECT_EQ(Block(v, c[3]), Block(v, c[4]));
  EXPECT_NE(cut, Block(v, c[3]));
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath("sheet_dots.png").c_str()));
}

// The row-number pane marks the append row with a star of four strokes, and
// a sorted column's title carries a triangle that points up for ascending
// and down for descending.
TEST_F(SheetPixels, AppendRowStarAndSortTriangle) {
  Make(sheetdoc::vfHeader | sheetdoc::vfNumbers, sheetdoc::tfSelCell | sheetdoc::tfNumbered | sheetdoc::tfNewRow);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  ASSERT_NE(v->numbers, nullptr);
  ASSERT_NE(v->header, nullptr);
  // Row 5 (the last) from the pane's top: rows start at -1.
  const int32_t rh = v->rowHeight, cx = v->numbers->rect.width / 2, cy = -1 + 4 * rh + rh / 2;
  const uint32_t paper = At(v->numbers, 3, cy);
  for (int32_t d : {-2, -1, 1, 2}) {
    EXPECT_NE(At(v->numbers, cx + d, cy), paper) << "horizontal " << d;
    EXPECT_NE(At(v->numbers, cx, cy + d), paper) << "vertical " << d;
    EXPECT_NE(At(v->numbers, cx + d, cy + d), paper) << "diagonal " << d;
    EXPECT_NE(At(v->numbers, cx + d, cy - d), paper) << "other diagonal " << d;
  }
  EXPECT_EQ(At(v->numbers, cx + 2, cy + 1), paper);
  EXPECT_EQ(At(v->numbers, cx + 1, cy - 2), paper);

  // The triangle at the right end of column 1's title.
  sheetdoc::CColumnListElem* col = Column(1);
  ASSERT_NE(col, nullptr);
  const int32_t tx = col->x + col->width - 10, ty = v->header->rect.height / 2;
  const uint32_t panel = At(v->header, col->x + 6, ty);
  EXPECT_EQ(At(v->header, tx, ty), panel);  // no sort: no triangle
  col->state |= sheetdoc::csAscending;
  v->header->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_NE(At(v->header, tx, ty), panel);
  EXPECT_NE(At(v->header, tx - 3, ty + 1), panel);  // wide at the bottom
  EXPECT_EQ(At(v->header, tx - 3, ty - 1), panel);  // narrow at the top
  col->state = (col->state & ~sheetdoc::csAscending) | sheetdoc::csDescending;
  v->header->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_NE(At(v->header, tx, ty), panel);
  EXPECT_EQ(At(v->header, tx - 3, ty + 1), panel);
  EXPECT_NE(At(v->header, tx - 3, ty - 1), panel);
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath("sheet_star_triangle.png").c_str()));
}

// Flags 0xC without a tree: the row-number pane first, then the header, whose
// making moves the numbers down; the top-left corner fills the gap between.
TEST_F(SheetPixels, FriendPanesInTheirOrder) {
  Make(sheetdoc::vfHeader | sheetdoc::vfNumbers, sheetdoc::tfSelCell | sheetdoc::tfNumbered | sheetdoc::tfTitles);
  Show();
  ASSERT_TRUE(v->ShowTable(1));
  vtest::PumpUntilIdle();
  ASSERT_NE(v->numbers, nullptr);
  ASSERT_NE(v->header, nullptr);
  ASSERT_NE(v->corners[0], nullptr);
  const vcom::TPoint n = vtest::ViewOrigin(v->numbers), h = vtest::ViewOrigin(v->header),
                     c = vtest::ViewOrigin(v->corners[0]), s = vtest::ViewOrigin(v);
  EXPECT_EQ(n.y, h.y + v->header->rect.height);  // moved down by the header
  EXPECT_EQ(h.x, n.x + v->numbers->rect.width);
  EXPECT_EQ(c.x, n.x);
  EXPECT_EQ(c.y, h.y);
  EXPECT_EQ(s.x, h.x);
  EXPECT_EQ(s.y, n.y);
  // The corner's plain fill where the numbers would be without the header;
  // the numbers' raised panel of row 1 below it.
  const uint32_t corner = At(v->corners[0], v->corners[0]->rect.width / 2, v->corners[0]->rect.height / 2);
  for (int32_t x : {2, v->corners[0]->rect.width / 2, v->corners[0]->rect.width - 3})
    EXPECT_EQ(At(v->corners[0], x, 2), corner) << x;
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath("sheet_panes.png").c_str()));
}

}  // namespace
