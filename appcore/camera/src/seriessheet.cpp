// The series grid: cell texts and editors over the series list.
#include "camera/seriessheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "devices/camdrv.h"
#include "camera/imager.h"
#include "runlib/os.h"
#include "views/vcalcon.h"
#include "views/vcolorcombo.h"
#include "views/vcont.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "win/clock.h"

namespace qcamtool {

namespace {

// Shows a list of exposure series as a grid and edits it in place. A table handle stands for a
// list: 1 is the root and any other value is the address of a nested list. Rebuild describes the
// tables from the lists, nested ones included, and the DS_ methods then supply texts, row changes
// and editors. DS_CreateCellEditor builds a control holding the cell's value, and
// DS_DoneCellEditor writes the value back unless cancelled and frees the control. Rows and combo
// box entries count from 1.
constexpr uint32_t kGrey = 0xFF808080;

// Looking up a row also makes it the list's active one, which DS_DeleteRowNumber relies on. Row 0,
// a null list or a row the list cannot activate gives null.
CSeriesListElem* Row(CSeriesList* list, uint32_t row) {
  if (!list || !row || !list->SetActiveRow(row)) return nullptr;
  return static_cast<CSeriesListElem*>(list->active);
}

// high is the index of the last byte of text, not its size. With high 4 the buffer has 5 bytes and
// "Light" is cut to "Ligh".
void Put(uint32_t high, char* text, const char* s) { snprintf(text, size_t(high) + 1, "%s", s); }

vcom::CRect EditorRect() {
  vcom::CRect r;
  r.Init(0, 0, 80, 20);
  return r;
}

vcont::CComboBox* Combo(std::initializer_list<const char*> items, uint32_t selected) {
  auto* c = new vcont::CComboBox;
  c->Init(EditorRect(), 63, 0);
  for (const char* t : items) c->AddItem(uint32_t(strlen(t)), t, nullptr);
  c->SetSelIndex(selected);
  c->NewRect(EditorRect());
  return c;
}

vcont::CIntegerCountBox* Count(int64_t v, int64_t lo, int64_t hi) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(EditorRect(), v, 1, lo, hi);
  return b;
}

}  // namespace

// repeatUntil is a Julian date in UTC, while the picker shows local time. The value passes through
// FILETIME because the conversion between UTC and local time works on that type.
void JDToLocal(double jd, SYSTEMTIME* local) {
  SYSTEMTIME utc;
  os::JDToSystemTime(jd, &utc);
  FILETIME u, l;
  SystemTimeToFileTime(&utc, &u);
  FileTimeToLocalFileTime(&u, &l);
  FileTimeToSystemTime(&l, local);
}

// Takes the steps of JDToLocal backwards; the two must change together, or a date would shift each
// time its cell is edited.
double LocalToJD(const SYSTEMTIME& local) {
  FILETIME l, u;
  SystemTimeToFileTime(&local, &l);
  LocalFileTimeToFileTime(&l, &u);
  SYSTEMTIME utc;
  FileTimeToSystemTime(&u, &utc);
  return os::SystemTimeToJD(utc);
}

CSeriesSheet::CSeriesSheet() { sheetOptions &= ~tablegrid::soTallEditor; }

void CSeriesSheet::Done() {
  root.Clear();
  tablegrid::CSheetView::Done();
}

// A handle is not checked, so a nested list must leave the sheet before it is deleted.
CSeriesList* CSeriesSheet::ListOf(uint64_t table) {
  return table == 1 ? &root : reinterpret_cast<CSeriesList*>(uintptr_t(table));
}

// Describes the table and its columns first and then each row's nested list. It and
// DescribeSubSeries call each other, so sub series may lie within sub series.
void CSeriesSheet::DescribeSeriesTable(CSeriesList* list, uint64_t owner) {
  const uint64_t handle = list == &root ? 1 : uint64_t(uintptr_t(list));
  DescribeTable(handle, owner, 157, 0xFFFFFFFF);
  struct TColumn {
    const char* title;
    int32_t width;
  // The time column's editor holds "3600.000" beside its arrows.
  } const columns[] = {{"Exp. Type", 72}, {"Exp. Time [s]", 82}, {"Filter", 80}, {"X-bin", 34},
                       {"Y-bin", 34},     {"Repeat", 46},        {"Repeat limit", 136}};
  // A column is at least as wide as its title, which the grid draws 5 px in
  // from either edge ("X-bin" in 34 showed as "X-...").
  vgr::TGContext* header = vgr::GetPGContext(9);
  vfont::TFont* font = header && header->font ? header->font : vfont::DefaultFont;
  bool firstColumn = true;
  for (const TColumn& c : columns) {
    // The 12 is the 5 px on either side and 2 to spare. At a scale of 1, a title 30 px wide needs
    // 42, so a column given as 34 grows to 42.
    const int32_t title = vgr::GetTextW(font, uint32_t(strlen(c.title)), c.title) + 12;
    const int32_t w = std::max(vlayout::ScaleX(c.width), title);
    DescribeColumn(handle, uint32_t(strlen(c.title)), c.title, tablegrid::cmUser, firstColumn ? 80 : 16, w, w, 2, 0,
                   4, 0, 0, nullptr, 0);
    firstColumn = false;
  }
  uint32_t row = 0;
  for (vlist::CBListElem* p = list->first; p; p = p->next) {
    ++row;
    auto* e = static_cast<CSeriesListElem*>(p);
    if (e->nested) DescribeSubSeries(row, e->nested, handle);
  }
}

// The nested table is described before the cell in column 1 of its parent row refers to it by
// handle.
void CSeriesSheet::DescribeSubSeries(uint32_t row, CSeriesList* nested, uint64_t owner) {
  DescribeSeriesTable(nested, owner);
  DescribeNodeCell(owner, row, 1, uint64_t(uintptr_t(nested)));
  PrepareTable(uint64_t(uintptr_t(nested)));
  CalcSheetRect();
}

// Clears every description and starts again at the root, which has no owner. The series themselves
// are not touched.
void CSeriesSheet::Rebuild() {
  Clear();
  DescribeSeriesTable(&root, tablegrid::NoTable);
  PrepareSheet();
  CalcSheetRect();
  InvalidateView();
}

uint32_t CSeriesSheet::DS_ReadRowsCount(uint64_t table) { return ListOf(table)->count; }

// Tab and Enter walk the rows there are: a new row is the user's own click
// into the append row, never a key that only meant to leave the last one.
BOOLEAN CSeriesSheet::DS_EditableCell(uint64_t table, uint32_t row, uint32_t) {
  return row >= 1 && row <= ListOf(table)->count;
}

BOOLEAN CSeriesSheet::DS_ReadCellData(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                                      vgr::TIcon** icon, vfont::TFont** font, uint32_t* colour, uint32_t* paper) {
  *icon = nullptr;
  *font = nullptr;
  *colour = 0;
  *paper = 0;
  // Emptied first, so that a row or column out of range leaves an empty text along with FALSE.
  if (high) text[0] = 0;
  CSeriesListElem* e = Row(ListOf(table), row);
  if (!e || column < 1 || column > 7) return FALSE;
  char b[64] = "";
  // Exposure time, filter and binning belong to the rows of the sub series, so its parent row
  // shows dashes there. The type and both repeat columns still apply to it.
  if (e->nested && column >= 2 && column <= 5) {
    Put(high, text, "----");
    *colour = kGrey;
    return TRUE;
  }
  switch (column) {
    case 1: {
      // Ordered by the stored type numbers: 1 light, 2 flat, 3 dark. The type editor lists them in
      // another order.
      static const char* names[] = {"", "Light", "Flat", "Dark"};
      Put(high, text, e->nested ? "Sub Series" : e->expType <= 3 ? names[e->expType] : "");
      break;
    }
    case 2:
      snprintf(b, sizeof b, "%.3f", e->expTime);
      Put(high, text, b);
      break;
    case 3: {
      qcamdrv::CDriver* d = appcore::PTAVO ? appcore::PTAVO->imagerDriver : nullptr;
      char name[32] = "";
      uint32_t c = 0;
      int32_t offset = 0;
      // The row stores only the filter's index, and the name comes from the imager's present
      // camera. With no camera, or one without that filter, dashes appear and the index is kept.
      if (d && d->EnumerateFilters(e->filterIndex, sizeof name - 1, name, &c, &offset)) {
        Put(high, text, name);
        *colour = c;
      } else {
        Put(high, text, "----");
        *colour = kGrey;
      }
      break;
    }
    case 4:
    case 5:
      snprintf(b, sizeof b, "%u", column == 4 ? e->binX : e->binY);
      Put(high, text, b);
      break;
    case 6:
      Put(high, text, e->byCount ? "Count" : "Until");
      break;
    case 7:
      if (e->byCount) {
        snprintf(b, sizeof b, "%u", e->repeatCount);
        Put(high, text, b);
      } else {
        // The text saved when the picker closed, not one made from repeatUntil.
        Put(high, text, e->untilText);
      }
      break;
  }
  return TRUE;
}

// Accepts rows 1 to count + 1. With 3 rows, 2 inserts before the second row, 4 appends, and 0 and
// 5 are refused.
BOOLEAN CSeriesSheet::DS_InsertRowNumber(uint64_t table, uint32_t row) {
  CSeriesList* list = ListOf(table);
  if (row > list->count + 1 || row == 0) return FALSE;
  auto* e = new CSeriesListElem;
  if (row == list->count + 1) {
    list->Append(e);
  } else {
    list->SetActiveRow(row);
    list->InsertBefore(e);
  }
  // active and activeRow must name the same row. The insertion may have shifted the rows, so both
  // go back to the first.
  list->active = list->first;
  list->activeRow = 1;
  return TRUE;
}

BOOLEAN CSeriesSheet::DS_AppendRow(uint64_t table) { return DS_InsertRowNumber(table, ListOf(table)->count + 1); }

BOOLEAN CSeriesSheet::DS_DeleteRowNumber(uint64_t table, uint32_t row) {
  CSeriesList* list = ListOf(table);
  CSeriesListElem* e = Row(list, row);
  if (!e) return FALSE;
  // Remove takes out the active element, which Row has just set. The element and its nested list
  // are then freed here.
  list->Remove();
  delete e->nested;
  delete e;
  list->active = list->first;
  list->activeRow = 1;
  return TRUE;
}

// FALSE means there is no such row or the cell does not apply to a sub series. A column outside 1
// to 7 gives TRUE with a null editor. The editor is freed by DS_DoneCellEditor.
BOOLEAN CSeriesSheet::DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor) {
  *editor = nullptr;
  CSeriesListElem* e = Row(ListOf(table), row);
  if (!e) return FALSE;
  const appcore::TCameraWork& g = appcore::PTAVO->settings.ImagerCamera;
  view::CView* v = nullptr;
  switch (column) {
    case 1: {
      // Light 1, dark 2, flat 3: the list's order, not the type numbers.
      const uint32_t sel = e->nested ? 4 : e->expType == 1 ? 1 : e->expType == 3 ? 2 : e->expType == 2 ? 3 : 0;
      v = Combo({"Light", "Dark", "Flat", "Sub Series"}, sel);
      break;
    }
    case 2: {
      if (e->nested) return FALSE;
      auto* b = new vcont::CRealCountBox;
      b->Init(EditorRect(), e->expTime, 1, 0, 3600, 3);
      v = b;
      break;
    }
    case 3: {
      if (e->nested) return FALSE;
      auto* c = new vcont::CColorComboBox;
      c->Init(EditorRect(), 63, 0);
      FillFilterCombo(c);
      // Filter index 4 needs entry 5; if the camera has only 3 filters nothing is selected, and
      // DS_DoneCellEditor then leaves the index alone.
      c->SetSelIndex(e->filterIndex + 1 <= c->GetCount() ? e->filterIndex + 1 : 0);
      v = c;
      break;
    }
    case 4:
      // A maximum that is not known yet allows only binning 1.
      v = Count(e->binX, 1, g.MaxBinX > 0 ? g.MaxBinX : 1);
      break;
    case 5:
      v = Count(e->binY, 1, g.MaxBinY > 0 ? g.MaxBinY : 1);
      break;
    case 6:
      v = Combo({"Count", "Until"}, e->byCount ? 1 : 2);
      break;
    case 7:
      if (e->byCount) {
        v = Count(e->repeatCount, 1, 2147483647);
      } else {
        auto* p = new vcalcon::CDateTimePicker;
        p->Init(EditorRect());
        SYSTEMTIME local;
        JDToLocal(e->repeatUntil, &local);
        p->SetDateTime(local);
        v = p;
      }
      break;
    default:
      return TRUE;
  }
  *editor = v;
  return TRUE;
}

void CSeriesSheet::DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                                     BOOLEAN cancel) {
  // The caller's pointer is cleared at once, as the control is freed below whether or not its
  // value is kept.
  view::CView* v = *editor;
  *editor = nullptr;
  if (!v) return;
  CSeriesListElem* e = cancel ? nullptr : Row(ListOf(table), row);
  if (e) {
    v->SetSelect(FALSE);
    switch (column) {
      case 1: {
        const uint32_t sel = static_cast<vcont::CComboBox*>(v)->GetSelIndex();
        if (sel >= 1 && sel <= 3) {
          // The reverse of the mapping in DS_CreateCellEditor: entry 2 is dark, type 3, and entry
          // 3 is flat, type 2.
          e->expType = sel == 1 ? 1 : sel == 2 ? 3 : 2;
          if (e->nested) {
            CSeriesList* nested = e->nested;
            // The table goes before its list, because its handle is the list's address.
            DeleteTable(uint64_t(uintptr_t(nested)), 1, 1);
            e->nested = nullptr;
            delete nested;
            PrepareSheet();
          }
        } else if (sel == 4 && !e->nested) {
          // The new sub series starts empty. Choosing the entry again on a row that has one
          // changes nothing, so its rows are kept.
          e->nested = new CSeriesList;
          DescribeSubSeries(row, e->nested, table);
        }
        break;
      }
      case 2:
        e->expTime = static_cast<vcont::CRealCountBox*>(v)->GetValue();
        break;
      case 3: {
        const uint32_t sel = static_cast<vcont::CComboBox*>(v)->GetSelIndex();
        if (sel) e->filterIndex = sel - 1;
        break;
      }
      case 4:
        e->binX = uint32_t(static_cast<vcont::CIntegerCountBox*>(v)->GetValue());
        break;
      case 5:
        e->binY = uint32_t(static_cast<vcont::CIntegerCountBox*>(v)->GetValue());
        break;
      case 6:
        e->byCount = static_cast<vcont::CComboBox*>(v)->GetSelIndex() == 1;
        // Zero means that no end time was set yet. The current time in UTC takes its place, so the
        // picker opens on today.
        if (!e->byCount && e->repeatUntil == 0) {
          SYSTEMTIME now;
          GetSystemTime(&now);
          e->repeatUntil = os::SystemTimeToJD(now);
        }
        break;
      case 7:
        if (e->byCount) {
          e->repeatCount = uint32_t(static_cast<vcont::CIntegerCountBox*>(v)->GetValue());
        } else if (auto* p = dynamic_cast<vcalcon::CDateTimePicker*>(v)) {
          // The text and the date are stored together: column 7 shows the text, and the picker
          // opens again from the date.
          p->GetTextString(sizeof e->untilText - 1, e->untilText);
          SYSTEMTIME local;
          p->GetDateTime(&local);
          e->repeatUntil = LocalToJD(local);
        }
        break;
    }
  }
  // Also reached after a cancel or when the row is gone.
  v->Done();
  delete v;
}

}  // namespace qcamtool
