// Painting of the sheet, its cells and title rows, and of the panes around it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runlib/Str.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vcore.h"

namespace sheetdoc {

namespace {
// A view without a graphics context paints black text on white paper, so the painting code needs
// no null test of its own.
uint32_t Paper(const view::CView* v) { return v->gc ? v->gc->paperColor : 0xFFFFFFu; }
uint32_t TextColor(const view::CView* v) { return v->gc ? v->gc->textColor : 0; }
// The framework's grid context draws the lines.
uint32_t LineColor(const view::CView*) {
  // Lines fall back to a middle grey when context 19 is missing.
  vgr::TGContext* g = vgr::GetPGContext(19);
  return g ? g->inkColor : 0x808080u;
}
// Selected cells: the focused selection's context, or the one without focus.
vgr::TGContext* SelectionContext(const view::CView* v) { return vgr::GetPGContext(v->IsSelected() ? 5 : 9); }

// Sizes of zero or less are dropped here, so callers can pass plain differences. In a 400 pixel
// view whose table ends at 500 the rest to the right is -100 wide, and nothing is painted.
void Fill(vgr::CDeviceContext* dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  if (w <= 0 || h <= 0) return;
  dc->SetGCPaperColor(color);
  dc->Rectangle(x, y, w, h);
}

// With swapped set, the text colour of context 8 becomes the paper, which marks a selected title
// or row number; the caller then has to draw its text in a light colour. pressed turns the frame's
// sign to -1.
void Panel(vgr::CDeviceContext* dc, const view::CView* v, int32_t x, int32_t y, int32_t w, int32_t h,
           BOOLEAN swapped, BOOLEAN pressed) {
  vgr::TGContext* g = vgr::GetPGContext(8);
  dc->SetGCPaperColor(swapped ? (g ? g->textColor : 0) : (g ? g->paperColor : Paper(v)));
  dc->ShadedFrameFill(x, y, w, h, pressed ? -1 : 1);
}
}  // namespace

// A text shortened one character at a time with "..." until it fits.
static void Shorten(vgr::CDeviceContext* dc, vfont::TFont* font, BOOLEAN wrap, BOOLEAN fromStart,
                    int32_t w, int32_t h, char* text) {
  // Wrapped text is judged by the height of the paragraph set in width w, with at least 1 pixel of
  // width; a single line is judged by its width alone.
  auto fits = [&](const char* t) {
    if (wrap) return vgr::GetParagraphD(font, std::max(1, w), 4095, t) <= h;
    return dc->GetTextW(font, 4095, t) <= w;
  };
  if (fits(text)) return;
  std::string s = text;
  // UTF-8 sequences go as one character.
  auto dropOne = [&]() {
    // Either end can be cut, and both ways keep whole UTF-8 sequences: bytes of the form 10xxxxxx
    // belong to the lead byte before them. Cutting half a sequence would leave invalid text to
    // measure and draw.
    if (s.empty()) return;
    if (fromStart) {
      size_t n = 1;
      while (n < s.size() && (uint8_t(s[n]) & 0xC0) == 0x80) ++n;
      s.erase(0, n);
    } else {
      // The search goes back from the last byte to its lead byte. For 61 C3 A9 n goes from 2 to 1,
      // and erase(1) leaves the single byte 61.
      size_t n = s.size() - 1;
      while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
      s.erase(n);
    }
  };
  // Each pass drops a character before it measures, as the full text is already known not to fit.
  // The pass that empties s returns with the bare dots even if they are too wide, so the loop has
  // an end.
  while (!s.empty()) {
    dropOne();
    std::string t = fromStart ? "..." + s : s + "...";
    if (fits(t.c_str()) || s.empty()) {
      Str::CopyA(4095, text, 4095, t.c_str());
      return;
    }
  }
  // Reached when the text was empty on entry and still did not fit.
  text[0] = 0;
}

// Paints one cell in layers: background, the data source's own painting, text, icon, and the
// border lines last so that nothing covers them. Callers have to bracket it with DS_PrepareForRead
// and DS_FinishRead and load the row first. r is one pixel wider and higher than the column and
// row, so neighbours overlap on their border: a cell at 100 with width 81 has its lines at 100 and
// 180 and is filled from 101 to 179.
void CSheetDataView::PaintViewCell(vgr::CDeviceContext* dc, uint32_t row, uint32_t, const vcom::CRect& r,
                                   BOOLEAN selected, CColumnListElem* c) {
  const BOOLEAN hLines = (lineFlags & 0x1) != 0, vLines = (lineFlags & 0x2) != 0;
  uint32_t back = Paper(this);
  if (selected) {
    vgr::TGContext* g = SelectionContext(this);
    back = g ? g->paperColor : 0xC0C0C0u;
  }
  // Neighbouring cells share their border lines: the fill stays inside them.
  Fill(dc, r.left + (vLines ? 1 : 0), r.top + (hLines ? 1 : 0), r.width - (vLines ? 2 : 0),
       r.height - (hLines ? 2 : 0), back);
  // The data source paints over the background but below text and icon, which still follow. The
  // view's context is set again afterwards, because the source may have left other settings in dc.
  if (c->flags & cfOwnerPaint) {
    DS_PaintDataCell(dc, tableHandle, row, c->handle, r, selected);
    if (gc) dc->SetGContext(gc);
  }
  const int32_t gap = margin / 2;
  vcom::CRect area;
  // The text keeps 4 pixels from the left and right edge and 1 from the top and bottom.
  area.Init(r.left + 4, r.top + 1, r.width - 8, r.height - 2);
  vgr::TIcon* icon = nullptr;
  int32_t iw = 0, ih = 0;
  int32_t ix = 0;
  if ((c->flags & (cfIcon | cfIconOnly)) && DS_ReadDataPIcon(tableHandle, row, c->handle, &icon, &iw, &ih) &&
      icon) {
    // A size of 0 by 0 from the data source stands for the icon's own size.
    if (iw == 0 && ih == 0) {
      iw = icon->width;
      ih = icon->height;
    }
    // Bit 0x8 puts the icon at the right, 0x4 in the middle, anything else at the left. At a side
    // it takes its width plus the gap from the text area: with margin 8 a 16 pixel icon costs 20.
    // A centred icon takes nothing, so any text runs beneath it.
    if (c->iconPlace & 0x8) {
      ix = r.left + r.width - 4 - iw;
      area.width -= iw + gap;
    } else if (c->iconPlace & 0x4) {
      ix = r.left + (r.width - iw) / 2;
    } else {
      ix = r.left + 4;
      area.left += iw + gap;
      area.width -= iw + gap;
    }
  }
  if (!(c->flags & cfIconOnly)) {
    char text[4096];
    uint32_t attr, color;
    ReadCell(row, c, 4095, text, &attr, &color);
    vfont::TFont* font = c->font ? c->font : ViewFont();
    // The ink is chosen in the order selection, cell, column, view. Colour 0 counts as not set, so
    // a cell that reports black in a coloured column gets the column's colour.
    uint32_t ink = TextColor(this);
    if (selected) {
      vgr::TGContext* g = SelectionContext(this);
      ink = g ? g->textColor : 0xFFFFFFu;
    } else if (color) {
      ink = color;
    } else if (c->color) {
      ink = c->color;
    }
    const BOOLEAN wrap = (lineFlags & 0x4) != 0;
    // The text is cut in the local buffer before drawing, measured with the same font that is set
    // in dc next.
    Shorten(dc, font, wrap, (c->flags & cfCutStart) != 0, area.width, area.height, text);
    dc->SetGCFont(font);
    dc->SetGCTextColor(ink);
    // Justify 8 is right, 4 is centred, and other values, such as the default 2, are left. Wrapped
    // text starts at the top of the cell, since vertical centring is for single lines.
    uint32_t j = c->justify == 8 ? vgr::jRight : c->justify == 4 ? vgr::jHCenter : vgr::jLeft;
    dc->SetGCTextJustify(j | (wrap ? 0 : vgr::jVCenter));
    if (wrap)
      dc->OutParagraph(area.left, area.top, area.width, area.height, 4095, text);
    else
      dc->OutTextUXYWD(area.left, area.top, area.width, area.height, 4095, text,
                       attr == 0xFFFFFFFFu ? -1 : int32_t(attr));
  }
  // An icon that would reach the column's borders is left out: in a column of 20 pixels one of 17
  // is drawn and one of 18 is not.
  if (icon && iw < c->width - 2) dc->PutIconWD(icon, ix, r.top + (r.height - ih) / 2, iw, ih);
  dc->SetGCInkColor(LineColor(this));
  // Each cell draws its right line, which is also the left line of the next cell. Just a column at
  // x 0 has no neighbour to do this and draws its own left line.
  if (vLines) {
    dc->Line(r.left + r.width - 1, r.top, r.left + r.width - 1, r.top + r.height - 1);
    if (c->x == 0) dc->Line(r.left, r.top, r.left, r.top + r.height - 1);
  }
  if (hLines) {
    dc->Line(r.left, r.top + r.height - 1, r.left + r.width - 1, r.top + r.height - 1);
    dc->Line(r.left, r.top, r.left + r.width - 1, r.top);
  }
}

namespace {
// The kinds are tested in the order row, column, cell. Rows go through IsRowSelected because
// several can be selected, while column and cell compare with the one current position. Printed
// pages show no selection.
BOOLEAN CellSelected(CSheetDataView* v, uint32_t row, uint32_t position) {
  if (!v->table || (v->state & view::vsPrinting)) return 0;
  const uint32_t k = v->table->selKind;
  if (k & skRow) return v->IsRowSelected(row);
  if (k & skColumn) return position == v->selColumn;
  if (k & skCell) return row == v->selRow && position == v->selColumn;
  return 0;
}

// A title row spans the whole table width instead of the single columns. It takes rowHeight like a
// data row, so the vertical position of the rows below needs no special case.
void PaintTitleRow(CSheetDataView* v, vgr::CDeviceContext* dc, uint32_t row, int32_t y) {
  vgr::TIcon* icon = nullptr;
  char text[512] = "";
  vfont::TFont* font = nullptr;
  uint32_t ink = 0, b1 = 0, b2 = 0;
  // logPos.x counts steps of margin pixels: 3 steps with margin 8 give x = -24.
  const int32_t x = -v->margin * v->logPos.x;
  const int32_t w = v->table->totalWidth;
  // Without title data the row is still filled, or old pixels would stay in its place.
  if (!v->DS_ReadTitleRow(v->tableHandle, row, &icon, 511, text, &font, &ink, &b1, &b2)) {
    Fill(dc, x, y, w, v->rowHeight, Paper(v));
    return;
  }
  // A gradient needs two different colours and a screen with more than 256; otherwise the first
  // colour fills the row.
  if (b1 != b2 && vcore::ScreenColors > 256)
    dc->GradientRectangle(x, y, w, v->rowHeight, b1, b2, 0);
  else
    Fill(dc, x, y, w, v->rowHeight, b1);
  dc->SetGCFont(font ? font : v->ViewFont());
  dc->SetGCTextColor(ink ? ink : TextColor(v));
  dc->SetGCTextJustify(vgr::jLeft | vgr::jVCenter);
  dc->OutTextXYWD(x + 4, y, w - 4, v->rowHeight, 511, text);
  dc->SetGCInkColor(LineColor(v));
  if (v->lineFlags & 0x1) dc->Line(x, y + v->rowHeight - 1, x + w - 1, y + v->rowHeight - 1);
  if (v->lineFlags & 0x2) {
    dc->Line(x, y, x, y + v->rowHeight - 1);
    dc->Line(x + w - 1, y, x + w - 1, y + v->rowHeight - 1);
  }
}
}  // namespace

// Paints the rows that meet the clip area, then the paper below and to the right of the table. The
// rows paint their own background and the rest is filled separately, so on screen the view is not
// wiped first.
void CSheetDataView::PaintView(vgr::CDeviceContext* dc) {
  const BOOLEAN printing = (state & view::vsPrinting) != 0;
  // Printed column titles have no background of their own, so the page is filled before them.
  if (printing) Fill(dc, 0, 0, rect.width, rect.height, Paper(this));
  if (!table || !table->columns.first) {
    Fill(dc, 0, 0, rect.width, rect.height, Paper(this));
    return;
  }
  const uint32_t rows = RowCount();
  // Row numbers start at 1 and logPos.y is the number of rows scrolled off. With logPos.y 10, 20
  // visible rows and 25 in all, rows 11 to min(25, 31) = 25 are painted. The extra 1 in last takes
  // in a row cut by the lower edge.
  const uint32_t first = uint32_t(logPos.y) + 1;
  const uint32_t last = std::min(rows, uint32_t(logPos.y) + VisibleRows() + 1);
  // Starting at -1 puts the top line of the first row just outside the view; GetCellRect uses the
  // same offset, and the two must agree.
  int32_t y = -1;
  const int32_t xoff = -margin * logPos.x;
  // On paper the titles are drawn here and take one row of height, for which CalcLogSize sets a
  // row aside.
  if (printing && (table->flags & tfTitles)) {
    int32_t tx = xoff;
    for (auto* e = table->columns.first; e; e = e->next) {
      auto* c = static_cast<CColumnListElem*>(e);
      if (c->Hidden()) continue;
      dc->SetGCFont(ViewFont());
      dc->SetGCTextColor(TextColor(this));
      dc->SetGCTextJustify(vgr::jHCenter | vgr::jVCenter);
      dc->OutTextXYWD(c->x + xoff + 4, 0, c->width - 8, rowHeight, 127, c->name);
      tx = c->x + xoff + c->width;
    }
    dc->SetGCInkColor(0);
    dc->Line(xoff, rowHeight - 1, tx, rowHeight - 1);
    y += rowHeight;
  }
  const int32_t clipTop = dc->GetMinY(), clipBottom = dc->GetMaxY();
  if (DS_PrepareForRead(tableHandle)) {
    for (uint32_t r = first; r <= last; ++r, y += rowHeight) {
      // Rows outside the clip area are skipped before any data is read; the loop header still
      // moves y on.
      if (y + rowHeight < clipTop || y > clipBottom) continue;
      DS_ReadRowData(tableHandle, r);
      if ((table->flags & tfTitleRows) && DS_IsTitleRow(tableHandle, r)) {
        PaintTitleRow(this, dc, r, y);
        continue;
      }
      // Hidden columns count too, so pos is comparable with selColumn and with the positions from
      // ColumnAtX.
      uint32_t pos = 1;
      for (auto* e = table->columns.first; e; e = e->next, ++pos) {
        auto* c = static_cast<CColumnListElem*>(e);
        if (c->Hidden()) continue;
        vcom::CRect cell;
        cell.Init(c->x + xoff, y, c->width + 1, rowHeight + 1);
        if (cell.left > dc->GetMaxX() || cell.left + cell.width < dc->GetMinX()) continue;
        PaintViewCell(dc, r, pos, cell, CellSelected(this, r, pos), c);
      }
    }
    DS_FinishRead(tableHandle);
  } else {
    // When the source cannot be read, y moves on as if the rows had been painted, so the fills
    // below leave their area as it was. The test keeps the unsigned difference from wrapping for
    // an empty table, where first is 1 and last 0.
    y += int32_t(last >= first ? last - first + 1 : 0) * rowHeight;
  }
  const int32_t right = table->totalWidth + xoff + 1;
  // y now lies on the bottom line of the last row, so the fill starts one pixel lower to keep that
  // line. Without rows y is -1 and the whole height is filled.
  Fill(dc, 0, y + 1, rect.width, rect.height - y - 1, Paper(this));
  Fill(dc, right, 0, rect.width - right, y + 1, Paper(this));
  if (printing) {
    dc->SetGCInkColor(0);
    dc->Line(xoff, y, right - 1, y);
    dc->Line(right - 1, 0, right - 1, y);
  }
}

// Repaints one row directly, with the selection state given by the caller instead of the one
// CellSelected would find. Row 0 means no row.
void CSheetDataView::PaintSelRow(vgr::CDeviceContext* dc, uint32_t row, BOOLEAN selected) {
  if (!table || cellEditor || embedded || row == 0) return;
  if (!DS_PrepareForRead(tableHandle)) return;
  if (DS_ReadRowData(tableHandle, row)) {
    uint32_t pos = 1;
    for (auto* e = table->columns.first; e; e = e->next, ++pos) {
      auto* c = static_cast<CColumnListElem*>(e);
      if (c->Hidden()) continue;
      vcom::CRect r;
      GetCellRect(row, pos, &r);
      PaintViewCell(dc, row, pos, r, selected, c);
    }
  }
  // Pairs with DS_PrepareForRead, also when the row itself could not be read.
  DS_FinishRead(tableHandle);
}

// Repaints one column over the same range of rows as PaintView. Title rows are passed over because
// they span all columns and show no column selection.
void CSheetDataView::PaintSelColumn(vgr::CDeviceContext* dc, uint32_t position, BOOLEAN selected) {
  CColumnListElem* c = ColumnAtPos(position);
  if (!table || cellEditor || embedded || !c || c->Hidden()) return;
  if (!DS_PrepareForRead(tableHandle)) return;
  const uint32_t last = std::min(RowCount(), uint32_t(logPos.y) + VisibleRows() + 1);
  for (uint32_t r = uint32_t(logPos.y) + 1; r <= last; ++r) {
    if (!DS_ReadRowData(tableHandle, r)) continue;
    if ((table->flags & tfTitleRows) && DS_IsTitleRow(tableHandle, r)) continue;
    vcom::CRect cell;
    GetCellRect(r, position, &cell);
    PaintViewCell(dc, r, position, cell, selected, c);
  }
  DS_FinishRead(tableHandle);
}

// The table needs no test here, since ColumnAtPos gives null without one. Unlike the row and
// column versions it also paints while a cell editor is open.
void CSheetDataView::PaintSelCell(vgr::CDeviceContext* dc, uint32_t row, uint32_t position, BOOLEAN selected) {
  CColumnListElem* c = ColumnAtPos(position);
  if (!c || c->Hidden()) return;
  if (!DS_PrepareForRead(tableHandle)) return;
  if (DS_ReadRowData(tableHandle, row)) {
    vcom::CRect r;
    GetCellRect(row, position, &r);
    PaintViewCell(dc, row, position, r, selected, c);
  }
  DS_FinishRead(tableHandle);
}

// ---- column header ----

CColumnView::CColumnView()
    : sheet(nullptr), pointerLeft(0), drag(0), dragColumn(nullptr), dragStartX(0), dragStartWidth(0),
      floating(nullptr) {}

void CColumnView::Done() {
  if (floating) {
    // The floating view is taken out of this node while it is still alive; after the delete the
    // node must hold no pointer to it.
    Forget(floating);
    floating->Done();
    delete floating;
    floating = nullptr;
  }
  view::CNodeView::Done();
}

CColumnHeader::CColumnHeader() : column(nullptr), sheet(nullptr) {}

// Drawn like a selected title in CColumnView, with swapped colours and the text in the paper
// colour of context 8. The font comes from the sheet's header if that has one, so both look alike.
void CColumnHeader::PaintView(vgr::CDeviceContext* dc) {
  Panel(dc, this, 0, 0, rect.width, rect.height, 1, 0);
  if (!column || !sheet) return;
  vgr::TGContext* g = vgr::GetPGContext(8);
  dc->SetGCFont(sheet->header && sheet->header->gc && sheet->header->gc->font ? sheet->header->gc->font
                                                                                : sheet->ViewFont());
  dc->SetGCTextColor(g ? g->paperColor : 0xFFFFFFu);
  dc->SetGCTextJustify(vgr::jLeft | vgr::jVCenter | vgr::jEllipsis);
  dc->OutTextXYWD(4, 0, rect.width - 8, rect.height, 127, column->name);
}

void CColumnView::Init(const vcom::CRect& r, CSheetDataView* s) {
  view::CNodeView::Init(r);
  sheet = s;
  gcNum = 1;
  gc = vgr::GetPGContext(1);
}

// The height follows the font: with a text height of 16 and HeightOfMenu 20 it is 16 + 10 + 6 =
// 32. A table without titles gets a bar of 20. InitFriendView calls this on each layout and reads
// the height back from rect.
void CColumnView::SetFont(vfont::TFont* font) {
  vcom::CRect r = rect;
  if (sheet->table && (sheet->table->flags & tfTitles)) {
    // Context 1 is shared with other views, among them the row numbers, so the font goes into a
    // private copy. Later calls find gc already on ownGc and change it in place.
    if (gc && gc != &ownGc) {
      vgr::CopyGContext(&ownGc, gc);
      ownGc.own = 1;
      gc = &ownGc;
    }
    if (gc) gc->font = font;
    r.height = vgr::GetTextD(font) + 2 * vcore::HeightOfMenu / 4 + 6;
  } else {
    r.height = 20;
  }
  if (r.height != rect.height) NewRect(r);
}

// Uses the sheet's scroll offset, so each title stands above its column. Panels are one pixel
// wider than their columns and share borders as the cells do.
void CColumnView::PaintView(vgr::CDeviceContext* dc) {
  CTableListElem* t = sheet->table;
  int32_t x = -sheet->margin * sheet->logPos.x;
  if (!t) {
    Panel(dc, this, 0, 0, rect.width, rect.height, 0, 0);
    return;
  }
  uint32_t pos = 1;
  int32_t end = x;
  for (auto* e = t->columns.first; e; e = e->next, ++pos) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->Hidden()) continue;
    const int32_t left = c->x + x;
    end = left + c->width;
    if (end < 0) continue;
    const BOOLEAN sel = (t->selKind & skColumn) && pos == sheet->selColumn;
    Panel(dc, this, left, 0, c->width + 1, rect.height, sel, (c->state & csDropTarget) != 0);
    int32_t textW = c->width - 8;
    // The arrow is a triangle in the last 14 pixels of the title. In a bar 20 high cy is 10:
    // ascending has its base at 12 and its tip at 7, pointing up, and descending has them at 8 and
    // 13. The text gives up 14 pixels and so ends 4 before the arrow.
    if (c->state & (csAscending | csDescending)) {
      const int32_t cx = left + c->width - 10, cy = rect.height / 2;
      int32_t xs[3] = {cx - 4, cx + 4, cx};
      int32_t ys[3];
      if (c->state & csAscending) {
        ys[0] = ys[1] = cy + 2;
        ys[2] = cy - 3;
      } else {
        ys[0] = ys[1] = cy - 2;
        ys[2] = cy + 3;
      }
      dc->SetGCPaperColor(TextColor(this));
      dc->SetGCInkColor(TextColor(this));
      dc->PolygonFill(3, xs, ys, 0);
      textW -= 14;
    }
    if (t->flags & tfTitles) {
      int32_t tx = left + 4;
      if (c->titleIcon) {
        dc->PutIcon(c->titleIcon, tx, (rect.height - c->titleIcon->height) / 2);
        tx += c->titleIcon->width + 2;
        textW -= c->titleIcon->width + 2;
      }
      dc->SetGCFont(gc && gc->font ? gc->font : sheet->ViewFont());
      dc->SetGCTextColor(sel ? Paper(this) : TextColor(this));
      dc->SetGCTextJustify(vgr::jLeft | vgr::jVCenter | vgr::jEllipsis);
      dc->OutTextXYWD(tx, 0, textW, rect.height, 127, c->name);
    }
    if (end > rect.width) break;
  }
  // Covers what is right of the last title; the 1 skips the border that its panel already drew.
  if (end < rect.width) Panel(dc, this, end + 1, 0, rect.width - end - 1, rect.height, 0, 0);
}

// ---- row numbers ----

CNumberView::CNumberView() : sheet(nullptr), dragging(0), dragStartY(0), dragY(0) {}

void CNumberView::Init(const vcom::CRect& r, CSheetDataView* s) {
  view::CView::Init(r);
  sheet = s;
  gcNum = 1;
  gc = vgr::GetPGContext(1);
}

// The width is that of six zeros whatever the row count, so the pane does not change while rows
// are added. The height is left to InitFriendView.
void CNumberView::SetFont(vfont::TFont* font) {
  vfont::TFont* f = (sheet->table && (sheet->table->flags & tfNumbered)) ? font : vfont::DefaultFont;
  vcom::CRect r = rect;
  r.width = vgr::GetTextW(f, 6, "000000") + sheet->margin + 2 * (vcore::HeightOfMenu / 4);
  if (r.width != rect.width) NewRect(r);
}

// Takes the same first row, last row and start at -1 as the sheet's PaintView; the numbers stand
// beside their rows only as long as both agree.
void CNumberView::PaintView(vgr::CDeviceContext* dc) {
  CTableListElem* t = sheet->table;
  int32_t y = -1;
  if (t) {
    const uint32_t rows = sheet->RowCount();
    const uint32_t last = std::min(rows, uint32_t(sheet->logPos.y) + sheet->VisibleRows() + 1);
    for (uint32_t r = uint32_t(sheet->logPos.y) + 1; r <= last; ++r, y += sheet->rowHeight) {
      const BOOLEAN sel = r == sheet->selRow && (t->selKind & (skRow | skCell));
      Panel(dc, this, 0, y, rect.width, sheet->rowHeight + 1, sel, 0);
      const uint32_t ink = sel ? Paper(this) : TextColor(this);
      // With tfNewRow the last row is the one for new entries and gets a star of four lines
      // instead of a number. The arms have at least 2 pixels: a text height of 16 in a wider pane
      // gives 16 / 2 - 4 = 4.
      if ((t->flags & tfNewRow) && r == rows) {
        const int32_t s = std::max(2, (std::min(rect.width, sheet->TextHeight()) / 2) - 4);
        const int32_t cx = rect.width / 2, cy = y + sheet->rowHeight / 2;
        dc->SetGCInkColor(ink);
        dc->Line(cx - s, cy, cx + s, cy);
        dc->Line(cx, cy - s, cx, cy + s);
        dc->Line(cx - s, cy - s, cx + s, cy + s);
        dc->Line(cx - s, cy + s, cx + s, cy - s);
      } else if (t->flags & tfNumbered) {
        char n[16];
        std::snprintf(n, sizeof n, "%u", r);
        dc->SetGCFont(sheet->ViewFont());
        dc->SetGCTextColor(ink);
        dc->SetGCTextJustify(vgr::jHCenter | vgr::jVCenter);
        dc->OutTextXYWD(0, y, rect.width, sheet->rowHeight, 15, n);
      }
    }
  }
  if (y + 1 < rect.height) Panel(dc, this, 0, y + 1, rect.width, rect.height - y - 1, 0, 0);
  if (dragging) {
    // The line that follows the pointer while the row height is dragged.
    dc->SetGCInkColor(0);
    dc->Line(0, dragY, rect.width, dragY);
  }
}

// ---- corners and status bar ----

CCornerView::CCornerView() : code(0), target(nullptr) {}

void CCornerView::PaintView(vgr::CDeviceContext* dc) {
  vgr::TGContext* g = vgr::GetPGContext(1);
  Fill(dc, 0, 0, rect.width, rect.height, g ? g->paperColor : Paper(this));
}

// Mouse and key events end here and do not reach the base class. Each selects the owner, and a
// right click also sends code to target, which InitFriendView sets for the top left corner alone.
void CCornerView::ReceiveEvent(vcore::TEvent* e) {
  if (!(e->type & (vcore::evMouseMask | vcore::evKeyMask))) {
    view::CView::ReceiveEvent(e);
    return;
  }
  if (owner && !owner->IsSelected()) owner->Select();
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbRight) && code && target)
    target->Send(vcore::evRequest, code, this);
  StopEvent(e);
}

CStatusBar::CStatusBar() : sheet(nullptr) {}

// A click selects the owner, but unlike in the corners the event still goes on to the base class.
void CStatusBar::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evMouseMask) && owner && !owner->IsSelected()) owner->Select();
  view::CView::ReceiveEvent(e);
}

void CStatusBar::PaintView(vgr::CDeviceContext* dc) {
  vgr::TGContext* g = vgr::GetPGContext(1);
  dc->SetGCPaperColor(g ? g->paperColor : Paper(this));
  dc->Rectangle(0, 0, rect.width, rect.height);
  // The first field is sized for the modified mark whether it is shown or not, so the file name
  // does not move when the saved state changes.
  const int32_t w1 = vgr::GetTextW(vfont::DefaultFont, 8, sheetdoc_::_Modified) + 8 * vcore::HeightOfFrame;
  dc->ShadedFrameFill(0, 0, w1, rect.height, -1);
  dc->ShadedFrameFill(w1, 0, rect.width - w1, rect.height, -1);
  dc->SetGCFont(vfont::DefaultFont);
  dc->SetGCTextColor(g ? g->textColor : 0);
  dc->SetGCTextJustify(vgr::jLeft | vgr::jVCenter);
  if (sheet && !sheet->IsSaved())
    dc->OutTextXYWD(4, 0, w1 - 8, rect.height, 8, sheetdoc_::_Modified);
  if (sheet) dc->OutTextXYWD(w1 + 4, 0, rect.width - w1 - 8, rect.height, 259, sheet->fileName);
}

}  // namespace sheetdoc
