// Tables, columns and their widths and depths; the table list of the sheet and
// the set of additionally selected rows.
#include <algorithm>
#include <cstring>

#include "runlib/Str.h"
#include "sheetdoc/sheetdoc.h"

namespace sheetdoc {

namespace {
// Copies at most 127 characters, fewer if `high` or the end of `src` comes first, and adds a zero,
// so `dst` must hold 128 bytes. With high 4, "Columns" becomes "Colu". A null `src` gives an empty
// name.
void CopyName(char* dst, uint32_t high, const char* src) {
  if (!src) {
    dst[0] = 0;
    return;
  }
  uint32_t n = 0;
  while (n < 127 && n < high && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The title is measured in the view's font even when the column has a font of its own. Callers add
// the margins on both sides.
int32_t TitleWidth(CSheetDataView* v, CColumnListElem* c) {
  return vgr::GetTextW(v->ViewFont(), 127, c->name);
}
}  // namespace

CTreeItemAttr::CTreeItemAttr() { Clear(); }

// NoTable, not 0, marks an unset id: AddTable compares parentId with the same value to decide that
// a table goes to the top level of the tree.
void CTreeItemAttr::Clear() {
  parentId = NoTable;
  id = NoTable;
  text[0] = 0;
  icon = icon2 = nullptr;
  userData = nullptr;
  value1 = value2 = 0;
}

// justify 2 and iconPlace 34 are the same presets that CreateTableColumnsList uses before it asks
// the data source, so a column that sets neither looks the same by both routes.
CColumnListElem::CColumnListElem()
    : handle(0), number(0), titleIcon(nullptr), x(0), width(0), widthMode(0), flags(0), state(0),
      justify(2), iconPlace(34), defaultWidth(8), optimalWidth(0), userWidth(0), characters(0),
      iconWidth(0), iconHeight(0), font(nullptr), color(0), printWidth(0) {
  name[0] = 0;
}

CFormatInfoListElem::CFormatInfoListElem()
    : userWidth(0), widthMode(0), state(0), justify(2), font(nullptr), color(0) {
  name[0] = 0;
}

// Row depth mode 0 lets CalcRowDepth work from fonts and declared icon sizes, without reading a
// row.
CTableListElem::CTableListElem()
    : handle(NoTable), flags(0), selKind(0), rowDepthMode(0), rowDepth(0), totalWidth(0),
      savedPos{0, 0}, savedRow(1), savedColumn(1) {}

// Frees the columns, which belong to the table. Remove works on the list's active element, so each
// column is made active first. Column pointers taken earlier are dead after this call.
void CTableListElem::Done() {
  CColumnListElem* c = nullptr;
  while (columns.first) {
    c = static_cast<CColumnListElem*>(columns.first);
    columns.active = c;
    columns.Remove();
    delete c;
  }
  columns.ClearList();
}

// Returns 0 when there is no such position; column handles are numbered from 1, so 0 is free to
// mean "none".
uint32_t CTableListElem::ColumnHandle(uint32_t position) {
  CColumnListElem* c;
  return FindColumnNumber(position, &c) ? c->handle : 0;
}

// A miss stores null in *column, so callers need not preset it.
BOOLEAN CTableListElem::FindColumnHandle(uint32_t h, CColumnListElem** column) {
  for (auto* e = columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->handle == h) {
      *column = c;
      return 1;
    }
  }
  *column = nullptr;
  return 0;
}

// With duplicate names the first column in list order is returned.
BOOLEAN CTableListElem::FindColumnName(uint32_t high, const char* name, CColumnListElem** column) {
  for (auto* e = columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (Str::CompareA(127, c->name, high, name) == 0) {
      *column = c;
      return 1;
    }
  }
  *column = nullptr;
  return 0;
}

// Positions start at 1 and hidden columns are counted too, so hiding a column does not renumber
// those after it. Position 0 is a miss.
BOOLEAN CTableListElem::FindColumnNumber(uint32_t position, CColumnListElem** column) {
  uint32_t i = 1;
  for (auto* e = columns.first; e; e = e->next, ++i) {
    if (i == position) {
      *column = static_cast<CColumnListElem*>(e);
      return 1;
    }
  }
  *column = nullptr;
  return 0;
}

// Lays the columns out from left to right: x is the sum of the visible widths so far, and
// totalWidth ends as the sum of them. Hidden columns get x and width 0.
void CTableListElem::CalcColumnsWidth(CSheetDataView* v, BOOLEAN force) {
  totalWidth = 0;
  const int32_t m = v->margin;
  if (force)
    for (auto* e = columns.first; e; e = e->next) {
      auto* c = static_cast<CColumnListElem*>(e);
      // This changes the stored mode, not just the present calculation: after a forced call these
      // columns stay in optimal mode. User-sized (4) and fixed columns keep theirs.
      if (c->widthMode != 4 && !(c->flags & cfFixed)) c->widthMode = 1;
    }
  // One pass over the rows measures the whole column list, so only the first column in mode 1 pays
  // for reading. If DS_PrepareForRead fails the flag stays 0, a later mode 1 column tries again,
  // and the previous optimalWidth is used.
  BOOLEAN optimalDone = 0;
  for (auto* e = columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->Hidden()) {
      c->x = 0;
      c->width = 0;
      continue;
    }
    c->x = totalWidth;
    vfont::TFont* f = c->font ? c->font : v->ViewFont();
    const int32_t A = vgr::GetCharW(f, 'A'), Z = vgr::GetCharW(f, '0');
    int32_t w;
    switch (c->widthMode) {
      case 1:
        if (!optimalDone && v->DS_PrepareForRead(handle)) {
          optimalDone = 1;
          for (auto* e2 = columns.first; e2; e2 = e2->next) {
            auto* c2 = static_cast<CColumnListElem*>(e2);
            // Drops the earlier measurement, so a column can become narrower again. The title sets
            // the lower limit only if the table shows titles.
            c2->optimalWidth = (flags & tfTitles) ? TitleWidth(v, c2) + 2 * m : 0;
          }
          const uint32_t rows = v->DS_ReadRowsCount(handle);
          // logPos.y counts from 0, rows from 1. At logPos.y 10 with 20 visible rows and 25 in the
          // table, rows 11 to 25 are measured. The optimal width therefore depends on the scroll
          // position; an empty table gives last 0 and the loop is skipped.
          const uint32_t first = uint32_t(std::max(0, v->logPos.y)) + 1;
          const uint32_t last = std::min(first + v->VisibleRows(), rows);
          char text[4096];
          for (uint32_t r = first; r <= last; ++r) {
            v->DS_ReadRowData(handle, r);
            for (auto* e2 = columns.first; e2; e2 = e2->next) {
              auto* c2 = static_cast<CColumnListElem*>(e2);
              int32_t content = 0;
              vgr::TIcon* icon = nullptr;
              int32_t iw = 0, ih = 0;
              if (c2->flags & cfIconOnly) {
                // An icon reported with size 0 by 0 is taken at its natural width.
                if (v->DS_ReadDataPIcon(handle, r, c2->handle, &icon, &iw, &ih) && icon)
                  content = (iw == 0 && ih == 0) ? icon->width : iw;
              } else {
                uint32_t attr = 0xFFFFFFFFu, col = 0;
                // Emptied before the read, so a source that writes nothing is measured as an empty
                // cell and not with the previous cell's text.
                text[0] = 0;
                v->DS_ReadDataString(handle, r, c2->handle, 4095, text, &attr, &col);
                Str::TrimA(4095, text);
                content = vgr::GetTextW(c2->font ? c2->font : v->ViewFont(), 4095, text);
                // An icon adds width only if bit 0x4 of iconPlace is clear, as in the preset 34
                // (0x22). With margin 8, an icon 16 wide adds 16 + 4 = 20.
                if ((c2->flags & cfIcon) && !(c2->iconPlace & 0x4) &&
                    v->DS_ReadDataPIcon(handle, r, c2->handle, &icon, &iw, &ih) && icon)
                  content += ((iw == 0 && ih == 0) ? icon->width : iw) + m / 2;
              }
              c2->optimalWidth = std::max(c2->optimalWidth, content + 2 * m);
            }
          }
          // Pairs with the successful DS_PrepareForRead above; it must run before the measuring
          // block is left.
          v->DS_FinishRead(handle);
        }
        // defaultWidth is the lower limit, also when the rows could not be read and optimalWidth
        // is still 0.
        w = std::max(c->optimalWidth, c->defaultWidth);
        break;
      case 2:
        w = c->defaultWidth;
        break;
      // Width for a given number of characters, with 'A' as the measure: 10 characters of 7 pixels
      // and margin 8 give 70 + 16 = 86, and an icon 16 wide beside the text makes it 106.
      case 3:
        if (c->flags & cfIconOnly) {
          w = 2 * m + c->iconWidth;
        } else {
          w = A * int32_t(c->characters) + 2 * m;
          if ((c->flags & cfIcon) && !(c->iconPlace & 0x4)) w += m / 2 + c->iconWidth;
        }
        if (flags & tfTitles) w = std::max(w, TitleWidth(v, c) + 2 * m);
        break;
      case 4:
        // Taken as stored, with no minimum here; SetColumnMode and SetColumnWidth raise the value
        // to defaultWidth before storing it.
        w = c->userWidth;
        break;
      default:
        // Other modes, such as 0, get room for twenty digits in the column's font.
        w = std::max(20 * Z, c->defaultWidth);
        break;
    }
    c->width = w;
    totalWidth += w;
  }
}

// Returns the depth of the row content without frame lines, which ApplyRowDepth adds. Mode 2 is a
// fixed depth, mode 1 measures the rows in view, and other modes use fonts and declared icon
// sizes. In the last two the view's text height is the minimum.
int32_t CTableListElem::CalcRowDepth(CSheetDataView* v) {
  const int32_t textH = v->TextHeight();
  if (rowDepthMode == 2) {
    // A fixed depth not yet set is filled from the present text height and stored, so later font
    // changes do not alter it.
    if (rowDepth == 0) rowDepth = textH;
    return rowDepth;
  }
  if (rowDepthMode == 1) {
    int32_t depth = textH;
    // Nothing was opened, so this exit must not call DS_FinishRead.
    if (!v->DS_PrepareForRead(handle)) return textH;
    const uint32_t rows = v->DS_ReadRowsCount(handle);
    const uint32_t first = uint32_t(std::max(0, v->logPos.y)) + 1;
    const uint32_t last = std::min(first + v->VisibleRows(), rows);
    char text[4096];
    const int32_t m = v->margin;
    for (uint32_t r = first; r <= last; ++r) {
      v->DS_ReadRowData(handle, r);
      for (auto* e = columns.first; e; e = e->next) {
        auto* c = static_cast<CColumnListElem*>(e);
        // A column that is not shown must not make the rows deeper.
        if (c->Hidden()) continue;
        vgr::TIcon* icon = nullptr;
        int32_t iw = 0, ih = 0;
        // The icon is asked for in text columns too; its size counts there only under the cfIcon
        // test below.
        BOOLEAN hasIcon = v->DS_ReadDataPIcon(handle, r, c->handle, &icon, &iw, &ih) && icon;
        if (hasIcon && iw == 0 && ih == 0) {
          iw = icon->width;
          ih = icon->height;
        }
        if (c->flags & cfIconOnly) {
          if (hasIcon) depth = std::max(depth, ih);
          continue;
        }
        vfont::TFont* f = c->font ? c->font : v->ViewFont();
        int32_t h = vgr::GetTextD(f);
        // Bit 0x4 is word wrap, switched by SetWordWrap. The text is then broken to the column's
        // width, so the result depends on c->width as CalcColumnsWidth or FitToWidth last left it.
        if (v->lineFlags & 0x4) {
          uint32_t attr = 0xFFFFFFFFu, col = 0;
          text[0] = 0;
          v->DS_ReadDataString(handle, r, c->handle, 4095, text, &attr, &col);
          Str::TrimA(4095, text);
          int32_t iconPart = ((c->flags & cfIcon) && !(c->iconPlace & 0x4) && hasIcon) ? iw + m / 2 : 0;
          // Keeps the wrapping width positive in narrow columns: width 10 with margin 8 would give
          // -6 and becomes 1.
          int32_t w = std::max(1, c->width - 2 * m - iconPart);
          h = vgr::GetParagraphD(f, w, 4095, text);
        }
        // The icon stands beside the text, so the deeper of the two counts, not their sum.
        if ((c->flags & cfIcon) && !(c->iconPlace & 0x4) && hasIcon) h = std::max(h, ih);
        depth = std::max(depth, h);
      }
    }
    v->DS_FinishRead(handle);
    return depth;
  }
  int32_t depth = textH;
  for (auto* e = columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->flags & cfIconOnly) {
      depth = std::max(depth, c->iconHeight);
      continue;
    }
    depth = std::max(depth, vgr::GetTextD(c->font ? c->font : v->ViewFont()));
    if ((c->flags & cfIcon) && !(c->iconPlace & 0x4)) depth = std::max(depth, c->iconHeight);
  }
  return depth;
}

// Spreads the difference between `target` and totalWidth over the stretchable columns. With a
// view, widths are first measured again in optimal mode; RecalcWidths passes null because it has
// just calculated them.
void CTableListElem::FitToWidth(CSheetDataView* v, int32_t target) {
  if (!columns.first || target == totalWidth) return;
  if (v && v->table) v->table->CalcColumnsWidth(v, 1);
  // Columns at 0 pixels, such as hidden ones, drop out here because defaultWidth is stored as at
  // least the margin.
  auto stretchable = [](CColumnListElem* c) {
    return c->widthMode != 4 && !(c->flags & cfFixed) && c->width >= c->defaultWidth;
  };
  int32_t n = 0;
  for (auto* e = columns.first; e; e = e->next)
    if (stretchable(static_cast<CColumnListElem*>(e))) ++n;
  if (n == 0) return;
  const int32_t extra = target - totalWidth;
  // With 3 stretchable columns, 110 extra pixels give 36 each and a rest of 2. When shrinking, C++
  // rounds towards zero: -10 gives -3 each and a rest of -1, so each * n + rest still equals
  // extra.
  const int32_t each = extra / n, rest = extra % n;
  // The rest goes to the first stretchable column, and only if no column with a width stands
  // before it.
  BOOLEAN allZeroBefore = 1, restGiven = 0;
  for (auto* e = columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (stretchable(c)) {
      c->width += each;
      if (!restGiven && allZeroBefore) c->width += rest;
      restGiven = 1;
    }
    if (c->width != 0) allZeroBefore = 0;
  }
  auto* first = static_cast<CColumnListElem*>(columns.first);
  int32_t x = first->x;
  for (auto* e = columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->Hidden()) {
      c->x = 0;
      c->width = 0;
      continue;
    }
    // Shrinking stops at defaultWidth: a column cut to 40 with a default of 50 ends at 50. The x
    // positions are therefore rebuilt here, and totalWidth can end up larger than the target.
    c->width = std::max(c->width, c->defaultWidth);
    c->x = x;
    x += c->width;
  }
  totalWidth = x;
}

// ---- tables of the sheet ----

BOOLEAN CSheetDataView::GetPTable(uint64_t handle, CTableListElem** out) {
  // A miss stores null in *out and returns 0; most methods that take a table handle then leave
  // without doing anything.
  for (auto* e = tables.first; e; e = e->next) {
    auto* t = static_cast<CTableListElem*>(e);
    if (t->handle == handle) {
      *out = t;
      return 1;
    }
  }
  *out = nullptr;
  return 0;
}

namespace {
// Builds a table that is in no list yet; the caller must link it into `tables`. The tree id equals
// the table handle, which is how RemoveTable and InsertTable find the tree item.
CTableListElem* NewTable(uint64_t handle, uint64_t parentId, uint32_t high, const char* name,
                         vgr::TIcon* icon, vgr::TIcon* icon2, void* data, uint32_t v1, uint32_t v2,
                         uint32_t flags, uint32_t depthMode, int32_t depth) {
  auto* t = new CTableListElem;
  t->handle = handle;
  t->flags = flags;
  t->rowDepthMode = depthMode;
  t->rowDepth = depth;
  t->tree.parentId = parentId;
  t->tree.id = handle;
  CopyName(t->tree.text, high, name);
  t->tree.icon = icon;
  t->tree.icon2 = icon2;
  t->tree.userData = data;
  t->tree.value1 = v1;
  t->tree.value2 = v2;
  return t;
}

// Copies the attributes into a new tree item. value2 is not passed on and stays with the table
// only.
vcont::CTreeViewerTreeElem* NewItem(const CTreeItemAttr& a) {
  auto* item = new vcont::CTreeViewerTreeElem;
  item->id = a.id;
  item->SetText(127, a.text);
  item->icon = a.icon;
  item->openIcon = a.icon2;
  item->data = a.userData;
  item->value = a.value1;
  return item;
}
}  // namespace

// Handles must be unique: GetPTable returns the first match, so a second table with the same
// handle could not be reached. The table is added without columns and is not shown by this call.
void CSheetDataView::AddTable(uint64_t handle, uint64_t parentId, uint32_t high, const char* name,
                              vgr::TIcon* icon, vgr::TIcon* icon2, void* data, uint32_t v1,
                              uint32_t v2, uint32_t flags, uint32_t depthMode, int32_t depth) {
  CTableListElem* t =
      NewTable(handle, parentId, high, name, icon, icon2, data, v1, v2, flags, depthMode, depth);
  tables.Append(t);
  if (tree && tree->viewer) {
    // NoTable as parent puts the item at the top level.
    vcont::CTreeViewerTreeElem* parent = parentId == NoTable ? nullptr : tree->viewer->FindItem(parentId);
    tree->viewer->AddItem(parent, NewItem(t->tree));
    tree->viewer->TreeChanged();
  }
}

// Puts the table in front of `before`; if that handle is unknown, the table goes to the end
// through AddTable.
void CSheetDataView::InsertTable(uint64_t before, uint64_t handle, uint64_t parentId, uint32_t high,
                                 const char* name, vgr::TIcon* icon, vgr::TIcon* icon2, void* data,
                                 uint32_t v1, uint32_t v2, uint32_t flags, uint32_t depthMode,
                                 int32_t depth) {
  CTableListElem* next;
  if (!GetPTable(before, &next)) {
    AddTable(handle, parentId, high, name, icon, icon2, data, v1, v2, flags, depthMode, depth);
    return;
  }
  CTableListElem* t =
      NewTable(handle, parentId, high, name, icon, icon2, data, v1, v2, flags, depthMode, depth);
  // Find sets the list's place for InsertBefore, so the two calls must stay together.
  tables.Find(next);
  tables.InsertBefore(t);
  if (tree && tree->viewer) {
    // The tree item is placed beside the item of `before`, whatever parentId says; without such an
    // item it goes to the top level.
    if (vcont::CTreeViewerTreeElem* sib = tree->viewer->FindItem(before))
      tree->viewer->InsertItemBefore(sib, NewItem(t->tree));
    else
      tree->viewer->AddItem(nullptr, NewItem(t->tree));
    tree->viewer->TreeChanged();
  }
}

void CSheetDataView::RemoveTable(uint64_t handle) {
  CTableListElem* t;
  if (!GetPTable(handle, &t)) return;
  // The cell editor is closed first, while the table and its columns still exist.
  HideCellEditor(0);
  // Remembered now, because `table` is cleared below and `t` is deleted before the answer is
  // needed.
  const BOOLEAN wasCurrent = t == table;
  // The view lets go of the table before the tree is changed and the table freed, so nothing
  // called on the way can reach it through `table`.
  if (wasCurrent) {
    table = nullptr;
    tableHandle = NoTable;
    selRow = selColumn = 0;
    selectedRows.clear();
  }
  if (tree && tree->viewer)
    if (vcont::CTreeViewerTreeElem* item = tree->viewer->FindItem(handle)) {
      tree->viewer->DeleteItem(item);
      tree->viewer->TreeChanged();
    }
  tables.Find(t);
  tables.Remove();
  // Done frees the columns; delete alone is not relied on for that.
  t->Done();
  delete t;
  if (!wasCurrent) return;
  // The neighbour left active by Remove is shown next, or else the last table; with no table left
  // the view is emptied.
  CTableListElem* show = static_cast<CTableListElem*>(tables.active ? tables.active : tables.last);
  if (show)
    ShowTable(show->handle);
  else
    HideTable();
}

// Calculates widths with the stored column modes. Useful after AddTableColumn, which leaves x and
// width at 0.
void CSheetDataView::PrepareTable(uint64_t handle) {
  CTableListElem* t;
  if (GetPTable(handle, &t)) t->CalcColumnsWidth(this, 0);
}

void CSheetDataView::AddTableColumn(uint64_t handle, uint32_t high, const char* name, uint32_t mode,
                                    uint32_t flags, int32_t defaultWidth, int32_t userWidth,
                                    uint32_t justify, uint32_t iconPlace, uint32_t characters,
                                    int32_t iconWidth, int32_t iconHeight, vfont::TFont* font,
                                    uint32_t color) {
  CTableListElem* t;
  if (!GetPTable(handle, &t)) return;
  auto* c = new CColumnListElem;
  // Handles continue the count from 1, as in CreateTableColumnsList: a table with 3 columns gives
  // the new one handle 4.
  c->handle = c->number = t->columns.count + 1;
  CopyName(c->name, high, name);
  c->widthMode = mode;
  c->flags = flags;
  // At least one margin wide: a default of 0 with margin 8 becomes 8.
  c->defaultWidth = std::max(margin, defaultWidth);
  c->userWidth = userWidth;
  c->justify = justify;
  c->iconPlace = iconPlace;
  c->characters = characters;
  c->iconWidth = iconWidth;
  c->iconHeight = iconHeight;
  c->font = font;
  c->color = color;
  // The flag only sets the starting state; the columns dialog later shows and hides through
  // csHidden and leaves the flag alone.
  c->state = (flags & cfHidden) ? csHidden : 0;
  t->columns.Append(c);
}

// Replaces the column list by asking the data source for columns 1, 2, 3 and so on until it
// refuses one. The old columns are freed first, so pointers to them must not be kept across this
// call.
BOOLEAN CSheetDataView::CreateTableColumnsList(uint64_t handle) {
  CTableListElem* t;
  if (!GetPTable(handle, &t)) return 0;
  t->Done();
  for (uint32_t h = 1;; ++h) {
    // Declared inside the loop so that values the source leaves untouched fall back to the presets
    // and not to those of the previous column.
    char name[128] = "";
    vgr::TIcon* icon = nullptr;
    uint32_t mode = 0, flags = 0, justify = 2, place = 34, chars = 0, color = 0;
    int32_t def = 0, user = 0;
    vcom::TPoint size{0, 0};
    vfont::TFont* font = nullptr;
    if (!DS_GetColumnInfo(h, handle, 127, name, &icon, &mode, &flags, &def, &user, &justify, &place,
                          &chars, &size, &font, &color))
      break;
    auto* c = new CColumnListElem;
    c->handle = c->number = h;
    CopyName(c->name, 127, name);
    c->titleIcon = icon;
    c->widthMode = mode;
    c->flags = flags;
    c->defaultWidth = std::max(margin, def);
    c->userWidth = user;
    c->justify = justify;
    c->iconPlace = place;
    c->characters = chars;
    c->iconWidth = size.x;
    c->iconHeight = size.y;
    c->font = font;
    c->color = color;
    c->state = (flags & cfHidden) ? csHidden : 0;
    t->columns.Append(c);
  }
  // Widths are calculated once, after the list is complete, because one reading pass measures the
  // columns together.
  t->CalcColumnsWidth(this, 0);
  return 1;
}

uint32_t CSheetDataView::GetColumnHandleByIndex(uint64_t handle, uint32_t position) {
  CTableListElem* t;
  return GetPTable(handle, &t) ? t->ColumnHandle(position) : 0;
}

// Counterpart of GetColumnHandleByIndex: the position starts at 1 and includes hidden columns; 0
// means the table or column was not found.
uint32_t CSheetDataView::GetColumnIndexByHandle(uint64_t handle, uint32_t h) {
  CTableListElem* t;
  if (!GetPTable(handle, &t)) return 0;
  uint32_t i = 1;
  for (auto* e = t->columns.first; e; e = e->next, ++i)
    if (static_cast<CColumnListElem*>(e)->handle == h) return i;
  return 0;
}

// Asks the data source again and compares its answer with the present settings. A null column, or
// one the source does not know, counts as unchanged.
BOOLEAN CSheetDataView::IsColumnFormatModified(uint64_t handle, CColumnListElem* c) {
  char name[128] = "";
  vgr::TIcon* icon = nullptr;
  uint32_t mode = 0, flags = 0, justify = 2, place = 34, chars = 0, color = 0;
  int32_t def = 0, user = 0;
  vcom::TPoint size{0, 0};
  vfont::TFont* font = nullptr;
  if (!c || !DS_GetColumnInfo(c->handle, handle, 127, name, &icon, &mode, &flags, &def, &user,
                              &justify, &place, &chars, &size, &font, &color))
    return 0;
  // The user width matters only when both sides are in mode 4. A hidden column counts as changed
  // whatever the source says.
  return c->widthMode != mode || (mode == 4 && c->widthMode == 4 && c->userWidth != user) ||
         c->Hidden() || c->justify != justify || c->iconPlace != place || c->font != font ||
         c->color != color;
}

void CSheetDataView::SetColumnMode(uint32_t mode, int32_t width) {
  if (!table || !table->columns.first) return;
  for (auto* e = table->columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    // Hidden columns keep their mode and width for when they are shown again.
    if (c->Hidden()) continue;
    c->widthMode = mode;
    if (mode == 4) {
      c->userWidth = std::max(width, c->defaultWidth);
      c->state |= csUserSized;
    } else {
      c->userWidth = 0;
      c->state &= ~csUserSized;
    }
  }
  RecalcWidths();
}

// Switches the column to a user width, not below its default: 5 with a default of 8 is stored as
// 8. The position counts hidden columns.
void CSheetDataView::SetColumnWidth(uint32_t position, int32_t width) {
  CColumnListElem* c;
  if (!table || !table->FindColumnNumber(position, &c)) return;
  c->widthMode = 4;
  c->userWidth = std::max(width, c->defaultWidth);
  RecalcWidths();
}

// The order matters: natural widths first, then stretching to the view, then the logical size from
// the final total. Horizontal logical units are one margin wide, so 400 pixels with margin 8 are
// 50 units.
void CSheetDataView::RecalcWidths() {
  if (!table) return;
  table->CalcColumnsWidth(this, 0);
  if (table->flags & tfStretch) table->FitToWidth(nullptr, rect.width);
  vdata::TLogCoord d{table->totalWidth / margin, int32_t(RowCount())};
  NewLogDim(d);
  if (header) header->InvalidateView();
  InvalidateView();
}

// Turns a content depth into the two row heights. For depth 16 and a frame height of 1, the title
// row gets 18 and a data row 2 + 16 + 3 = 21.
void CSheetDataView::ApplyRowDepth(int32_t depth) {
  titleRowHeight = depth + 2;
  rowHeight = 2 * vcore::HeightOfFrame + depth + 3;
}

void CSheetDataView::SetRowMode(uint32_t mode, int32_t depth) {
  if (!table) return;
  table->rowDepthMode = mode;
  if (mode == 2) {
    // In mode 2 `depth` is the height of the whole row, at least the text height plus 3. The title
    // row keeps the same distance from it as in ApplyRowDepth, two frames and one pixel.
    rowHeight = std::max(depth, TextHeight() + 3);
    titleRowHeight = rowHeight - 2 * vcore::HeightOfFrame - 1;
    table->rowDepth = rowHeight - 3;
  } else {
    table->rowDepth = 0;
    ApplyRowDepth(table->CalcRowDepth(this));
  }
  vdata::TLogCoord s;
  // The new row height changes how many rows fit, so the visible logical size is calculated again
  // before repainting.
  CalcLogSize(rect.width, rect.height, &s);
  NewLogSize(s);
  if (numbers) numbers->InvalidateView();
  InvalidateView();
}

// ---- additionally selected rows ----

void CSheetDataView::SetRowSelection(uint32_t row) {
  // Toggles the row: a second call with the same number takes it out again. Repainting is left to
  // the caller.
  auto it = selectedRows.find(row);
  if (it != selectedRows.end())
    selectedRows.erase(it);
  else
    selectedRows.insert(row);
}

BOOLEAN CSheetDataView::IsRowSelected(uint32_t row) {
  // The cursor row counts as selected without being in the set. Row 0 means "no row", so it must
  // not match a selRow of 0.
  return (row != 0 && row == selRow) || selectedRows.count(row) != 0;
}

void CSheetDataView::CancelMultipleSelection() {
  // Only the additional rows are dropped; the cursor row selRow stays.
  selectedRows.clear();
  InvalidateView();
}

// Rows beyond the count no longer exist: they leave the set.
void CSheetDataView::ClampSelectedRows(uint32_t rows) {
  // With 10 rows, {3, 10, 12} becomes {3, 10}; with 0 rows the set is emptied, as rows count from
  // 1.
  selectedRows.erase(selectedRows.upper_bound(rows), selectedRows.end());
}

// Rows from `from` on moved by `by` (an insertion or a deletion before them).
void CSheetDataView::ShiftSelectedRows(uint32_t from, int32_t by) {
  // Keys of a set cannot be changed in place, so a new one is built and swapped in. From {2, 5, 7}
  // with from 5, by -1 gives {2, 6} and by 1 gives {2, 6, 8}.
  std::set<uint32_t> moved;
  for (uint32_t r : selectedRows) {
    if (r < from) {
      moved.insert(r);
    } else if (by < 0 && r == from) {
      continue;  // the deleted row
    } else {
      // Calculated in 64 bits so that a negative shift cannot wrap round to a huge row number;
      // results below 1 are dropped.
      int64_t n = int64_t(r) + by;
      if (n >= 1) moved.insert(uint32_t(n));
    }
  }
  selectedRows.swap(moved);
}

}  // namespace sheetdoc
