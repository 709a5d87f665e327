// Painting of the grid: tables, headers, cells, node symbols, connectors.
#include <cstring>

#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "tablegrid/tablegrid.h"

namespace tablegrid {

namespace {

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// The painting code uses these numbers: 5 for a selection with focus, 9 for one without focus and
// for the header font, 8 for headers, 3 and 4 for the two title row colours.
vgr::TGContext* Ctx(uint32_t n) { return vgr::GetPGContext(n); }

// Cuts the text from the end and appends "..." until it fits the width;
// at least the "..." stays.
void FitText(vgr::CDeviceContext* dc, vfont::TFont* f, char* text, uint32_t high, int32_t width) {
  // high is the last index of the buffer, not its size, so the buffer must have high + 1 bytes.
  // The text is changed in place, so callers pass a copy.
  uint32_t n = static_cast<uint32_t>(strnlen(text, high + 1));
  if (dc->GetTextW(f, high, text) <= width) return;
  // Each round writes the dots further left and measures again: "Price" becomes "Pric...", then
  // "Pri...". The characters before n are still the original ones.
  while (n > 0) {
    --n;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // whole characters
    // The dots and the terminator need indexes n to n + 3. With high 127 the first place that can
    // take them is 124.
    if (n + 3 > high) continue;
    std::memcpy(text + n, "...", 4);
    if (dc->GetTextW(f, high, text) <= width) return;
  }
  // Reached when nothing shorter fits. An empty text gets here too if the width is negative.
  std::memcpy(text, "...", 4);
}

// Works like FitText, but wraps the text at the given width and compares the resulting height. The
// device context is not used.
void FitParagraph(vgr::CDeviceContext*, vfont::TFont* f, char* text, uint32_t high, int32_t width, int32_t height) {
  uint32_t n = static_cast<uint32_t>(strnlen(text, high + 1));
  if (vgr::GetParagraphD(f, width, high, text) <= height) return;
  while (n > 0) {
    --n;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (n + 3 > high) continue;
    std::memcpy(text + n, "...", 4);
    if (vgr::GetParagraphD(f, width, high, text) <= height) return;
  }
  std::memcpy(text, "...", 4);
}

// Receives what DS_ReadCellData delivers for one cell. A null icon or font, or a colour of 0,
// means the cell has none of its own and PaintCell2 falls back to other settings.
struct TCellData {
  char text[4096];
  vgr::TIcon* icon;
  vfont::TFont* font;
  uint32_t textColor;
  uint32_t paper;
};

}  // namespace

// The symbol is kept in sheet coordinates and the scroll offsets are added here, so whoever sets
// it must leave them out. The strokes suit a box of 9 pixels, whose centre is at 4: a minus, with
// a second stroke making it a plus while the node is closed.
void CNodeCellTreeElem::PaintSymbol(vgr::CDeviceContext* dc) {
  int32_t x = symbol.left + (sheet ? sheet->hOffset : 0), y = symbol.top + (sheet ? sheet->vOffset : 0);
  int32_t s = symbol.width;
  dc->Box(x, y, s, s);
  dc->Line(x + 2, y + 4, x + 6, y + 4);
  if (!Expanded()) dc->Line(x + 4, y + 2, x + 4, y + 6);
}

// Without a root table the whole view is cleared. Otherwise PaintTable draws the root and, by
// recursion, its opened nested tables; the outline comes last so that no cell covers it.
void CSheetView::PaintView(vgr::CDeviceContext* dc) {
  CTableTreeElem* root = RootTable();
  if (!root) {
    dc->Rectangle(0, 0, rect.width, rect.height);
    return;
  }
  int32_t y = 0;
  PaintTable(dc, 0, &y, root, 1);
  if (sheetOptions & soOutline) {
    const vcom::CRect& r = root->tableRect;
    dc->SetGCInkColor(gc->inkColor);
    int32_t x0 = r.left + hOffset, y0 = r.top + vOffset;
    // The last pixel of a table 100 wide is x0 + 99, hence the - 1. Only the right and bottom
    // edges are drawn here.
    dc->Line(x0 + r.width - 1, y0, x0 + r.width - 1, y0 + r.height - 1);
    dc->Line(x0, y0 + r.height - 1, x0 + r.width - 1, y0 + r.height - 1);
  }
}

// y is already a view coordinate with the vertical offset in it, while the horizontal offset is
// still to be added. PaintTable calls this once for each header that touches the clip area.
void CSheetView::PaintColumnHeader(vgr::CDeviceContext* dc, CTableTreeElem* t, int32_t y) {
  dc->SetGContext(Ctx(8));
  int32_t h = t->HeaderHeight();
  int32_t ox = hOffset;
  int32_t frame = vcore::HeightOfFrame;
  if (t->cornerRect.width > 0) {
    int32_t cx = t->tableRect.left + ox;
    if (headerEffect)
      dc->ShadedFrameFill(cx, y, t->cornerRect.width, h, frame);
    else
      dc->Rectangle(cx, y, t->cornerRect.width, h);
  }
  if (headerEffect) {
    int32_t right = t->dataRect.left + t->ColumnsRight() + ox;
    if (right < rect.width) dc->Rectangle(right, y, rect.width - right, h);
  }
  dc->SetGCFont(Ctx(9)->font ? Ctx(9)->font : vfont::DefaultFont);
  CColumnListElem* c = nullptr;
  char name[128];
  for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) {
    if (!c->Visible()) continue;
    int32_t x = t->dataRect.left + c->x + ox;
    // Columns wholly outside the clip area are skipped before their name is copied and measured.
    if (x > dc->GetMaxX() || x + c->width < dc->GetMinX()) continue;
    if (headerEffect)
      dc->ShadedFrameFill(x, y, c->width, h, frame);
    else
      dc->Rectangle(x + 1, y + 1, c->width - 2, h - 2);
    // FitText shortens the text in place, so it works on a copy and the column keeps its full
    // name.
    Str::CopyA(127, name, 127, c->name);
    FitText(dc, dc->gc.font, name, 127, c->width - 10);
    // Clears the bits 0xD0 and sets 0x20, leaving the column's other justify bits: 0x11 becomes
    // 0x21. PaintCell2 does the same for text that is not wrapped.
    dc->SetGCTextJustify((c->textJustify & ~0xD0u) | 0x20u);
    dc->OutTextXYWD(x + 5, y + 1, c->width - 10, h - 2, 127, name);
    // The fill and the text may use other colours, so the ink is set again for each column's
    // separator line.
    dc->SetGCInkColor(gc->inkColor);
    dc->Line(x + c->width - 1, y, x + c->width - 1, y + h - 1);
  }
  int32_t l = t->tableRect.left + ox, r = t->dataRect.left + t->ColumnsRight() + ox;
  dc->SetGCInkColor(gc->inkColor);
  dc->Line(l, y, r - 1, y);
  dc->Line(l, y + h, r - 1, y + h);
  if (!(t->flags & tfRowHeader)) dc->Line(l, y, l, y + h);
}

// r is in view coordinates. The context is left at Ctx(8), so the caller has to set its own before
// it draws on.
void CSheetView::PaintRowHeader(vgr::CDeviceContext* dc, CTableTreeElem* t, uint32_t row, const vcom::CRect& r) {
  dc->SetGContext(Ctx(8));
  dc->SetGCInkColor(gc->inkColor);
  // The shaded frame reaches one pixel beyond r, over the lines around it: with top 40 and height
  // 18 it covers y 39 to 58. The lines must therefore be drawn after it.
  if (headerEffect)
    dc->ShadedFrameFill(r.left, r.top - 1, r.width + 1, r.height + 2, vcore::HeightOfFrame);
  else
    dc->Rectangle(r.left, r.top, r.width, r.height);
  dc->Line(r.left, r.top, r.left, r.top + r.height);
  dc->Line(r.left + r.width, r.top, r.left + r.width, r.top + r.height);
  dc->Line(r.left, r.top + r.height, r.left + r.width, r.top + r.height);
  // tsLastRow is set by PaintTable just before it paints the last row. In a table with tfAppendRow
  // that row shows a star in place of its number.
  if ((t->flags & tfAppendRow) && (t->state & tsLastRow)) {
    int32_t cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    // The star shrinks in small headers: 30 by 18 gives half 9 and arms of 4 and 3 pixels, 30 by
    // 14 gives half 7 and arms of 3 and 2.
    int32_t half = (r.width < r.height ? r.width : r.height) / 2;
    int32_t a = half < 8 ? 3 : 4, dg = half < 8 ? 2 : 3;
    dc->SetGCInkColor(Ctx(8)->textColor);
    dc->Line(cx - a, cy, cx + a, cy);
    dc->Line(cx, cy - a, cx, cy + a);
    dc->Line(cx - dg, cy - dg, cx + dg, cy + dg);
    dc->Line(cx - dg, cy + dg, cx + dg, cy - dg);
  } else if (t->flags & tfRowNumbers) {
    // A 32-bit row number has at most 10 digits, so 16 bytes leave room for the terminator.
    char digits[16];
    BOOLEAN ok = 0;
    Str::CardToStrA(row, HIGH(digits), digits, 10, &ok);
    dc->SetGCTextJustify(36);
    dc->OutTextXYWD(r.left + 1, r.top, r.width - 2, r.height, HIGH(digits), digits);
  }
}

// Empty here. PaintCell2 calls it as its last step, also for a cell without data or one being
// edited, but not when the column number is unknown.
void CSheetView::PaintCell(vgr::CDeviceContext*, uint64_t, uint32_t, uint32_t, const vcom::CRect&, BOOLEAN) {}
// Empty here. PaintNodeSymbol2 calls it after the symbol and its connector are drawn.
void CSheetView::PaintNodeSymbol(vgr::CDeviceContext*, uint64_t, uint32_t, uint32_t, const vcom::CRect&, BOOLEAN) {}

// Paints background, text and icon of one cell, in that order, so the icon lies on top. The
// callers prepare the table and row data first and release them afterwards. The context is left
// changed.
void CSheetView::PaintCell2(vgr::CDeviceContext* dc, CTableTreeElem* t, uint32_t row, uint32_t column,
                            const vcom::CRect& r, BOOLEAN selected) {
  CColumnListElem* c = nullptr;
  if (!t->FindColumnByNumber(column, &c)) return;
  auto* cell = new TCellData;
  std::memset(cell->text, 0, sizeof(cell->text));
  cell->icon = nullptr;
  cell->font = nullptr;
  cell->textColor = cell->paper = 0;
  BOOLEAN read = DS_ReadCellData(t->handle, row, column, 4095, cell->text, &cell->icon, &cell->font,
                                 &cell->textColor, &cell->paper);
  // A cell under the open editor gets its background in the normal colours, but no text or icon.
  BOOLEAN edited = EditorOpen() && editorTable == t->handle && editorRow == row && editorColumn == column;
  BOOLEAN focus = IsSelected();
  vgr::TGContext* g = (!selected || edited) ? gc : focus ? Ctx(5) : Ctx(9);
  dc->SetGContext(g);
  // The cell's own paper colour gives way only to a selection with focus. A paper colour of 0
  // counts as not set.
  if (!(selected && focus) && cell->paper) dc->SetGCPaperColor(cell->paper);
  dc->Rectangle(r.left, r.top, r.width, r.height);
  // Sets the context again to drop the cell's paper colour, which was meant for the background
  // alone.
  dc->SetGContext(g);
  if (read && !edited) {
    int32_t iw = 0, ih = 0, ix = 0, iy = 0;
    BOOLEAN scaled = 0;
    if ((c->flags & cfIcon) && cell->icon) {
      iw = cell->icon->width;
      ih = cell->icon->height;
      // Scales down to the row height and keeps the proportions: a 32 by 32 icon in a row of 16
      // becomes 16 by 16. The width must be worked out first, while ih still has the old height.
      if ((t->flags & tfScaleIcons) && ih > r.height && ih > 0) {
        iw = iw * r.height / ih;
        ih = r.height;
        scaled = 1;
      }
      // Bit 0x08 puts the icon right, 0x04 in the centre, otherwise it goes left. In a cell at 100
      // with width 80, a 16-pixel icon lands at 160, 132 or 104.
      if (c->iconPlacement & 0x08)
        ix = r.left + r.width - iw - 4;
      else if (c->iconPlacement & 0x04)
        ix = r.left + (r.width - iw) / 2;
      else
        ix = r.left + 4;
      iy = r.top + (r.height - ih) / 2;
    }
    if (!(c->flags & cfIconOnly)) {
      // The first font that is set wins: the cell's, then the column's, then the table's. Colours
      // follow the same order, except that a selected cell takes the text colour of its selection
      // context.
      vfont::TFont* f = cell->font ? cell->font : c->font ? c->font : t->gc.font;
      uint32_t colour = selected ? g->textColor
                                 : cell->textColor ? cell->textColor : c->textColor ? c->textColor : t->gc.textColor;
      uint32_t justify = c->textJustify;
      // Bit 0x01 of textOptions selects wrapped text, which keeps the column's justify value as it
      // is.
      if (!(t->textOptions & 0x01)) justify = (justify & ~0xD0u) | 0x20u;
      Str::TrimA(4095, cell->text);
      int32_t tx = r.left + 4, tw = r.width - 8;
      // A right icon shortens the text area and one with bit 0x02 also pushes its start along.
      // With neither bit, the text keeps the full width and may run under the icon.
      if ((c->flags & cfIcon) && cell->icon) {
        if (c->iconPlacement & 0x08) {
          tw -= iw + 2;
        } else if (c->iconPlacement & 0x02) {
          tx += iw + 2;
          tw -= iw + 2;
        }
      }
      // The node symbol starts 4 pixels into the cell and is 9 wide; 11 leaves a gap of 2 before
      // the text.
      if (c->flags & cfNode) {
        tx += 11;
        tw -= 11;
      }
      dc->SetGCFont(f);
      dc->SetGCTextColor(colour);
      dc->SetGCTextJustify(justify);
      // In a narrow column the margins, icon and symbol can use up the whole width; the text is
      // then left out.
      if (tw > 0) {
        if (t->textOptions & 0x01) {
          FitParagraph(dc, f, cell->text, 4095, tw, r.height - 2);
          dc->OutParagraph(tx, r.top + 1, tw, r.height - 2, 4095, cell->text);
        } else {
          FitText(dc, f, cell->text, 4095, tw);
          dc->OutTextXYWD(tx, r.top + 1, tw, r.height - 2, 4095, cell->text);
        }
      }
    }
    // The icon is dropped when the column is too narrow: one of 16 pixels needs a column at least
    // 19 wide.
    if ((c->flags & cfIcon) && cell->icon && iw < c->width - 2) {
      // Moves the icon past the node symbol by the same 11 pixels as the text. A 16-pixel icon
      // then starts at 15 and the text at 33, counted from the cell's left side.
      if ((c->flags & cfNode) && (c->iconPlacement & 0x02)) ix += 11;
      if (scaled)
        dc->PutIconWD(cell->icon, ix, iy, iw, ih);
      else
        dc->PutIcon(cell->icon, ix, iy);
    }
  }
  delete cell;
  PaintCell(dc, t->handle, row, column, r, selected);
}

// Draws the plus or minus of a node cell. r is in view coordinates, so the scroll offsets are
// taken off for the stored symbol and PaintSymbol adds them back. The symbol is centred in the
// row: a depth of 19 puts it (19 - 9) / 2 = 5 pixels below the top. For a real node the new place
// stays stored in the node.
void CSheetView::PaintNodeSymbol2(vgr::CDeviceContext* dc, CTableTreeElem* t, uint32_t row, uint32_t column,
                                  const vcom::CRect& r, BOOLEAN selected) {
  CNodeCellTreeElem temp;
  CNodeCellTreeElem* node = nullptr;
  CColumnListElem* c = nullptr;
  if (!t->FindColumnByNumber(column, &c)) return;
  // A cell without a node is left alone unless the column has cfDummyNode; then a temporary node
  // that lives for this call supplies the symbol.
  if (!t->FindNodeCell(row, column, &node)) {
    if (!(c->flags & cfDummyNode)) return;
    temp.Init(row, column, NoTable, this);
    // The temporary node sits in view coordinates already.
    temp.symbol.Init(r.left + 4 - hOffset, r.top + (static_cast<int32_t>(t->rowDepth) - 9) / 2 - vOffset, 9, 9);
    node = &temp;
  } else {
    // The symbol follows the cell it is painted in.
    node->symbol.Init(r.left + 4 - hOffset, r.top + (static_cast<int32_t>(t->rowDepth) - 9) / 2 - vOffset, 9, 9);
  }
  BOOLEAN hot = selected && !EditorOpen() && IsSelected() && row != editorRow && column != editorColumn;
  dc->SetGCInkColor(hot ? Ctx(5)->textColor : gc->textColor);
  node->PaintSymbol(dc);
  // Starts the connector to the nested table: a patterned line from just below the 9-pixel box, at
  // its centre, to the bottom of the cell. PaintTable continues it below the row.
  if (node->Expanded()) {
    int32_t cx = node->symbol.left + hOffset + 4, y0 = node->symbol.top + vOffset + 9;
    uint32_t mode = dc->GetGCWriteMode();
    dc->SetGCWriteMode(vgr::wmPattern);
    dc->SetGCPaperColor(gc->inkColor);
    dc->Line(cx, y0, cx, r.top + r.height);
    dc->SetGCWriteMode(mode);
  }
  PaintNodeSymbol(dc, t->handle, row, column, r, selected);
}

// Paints one table from the top down: headers, then each row and, under an opened row, the nested
// table by calling itself. Positions come from the stored rectangles plus the scroll offsets; the
// value passed in through y is not read, it only returns the table's bottom. Nested calls and cell
// painting change the context, so it is set again before each group of lines.
void CSheetView::PaintTable(vgr::CDeviceContext* dc, int32_t, int32_t* y, CTableTreeElem* t, BOOLEAN top) {
  const int32_t ox = hOffset, oy = vOffset;
  const int32_t d = static_cast<int32_t>(t->rowDepth);
  const int32_t md = static_cast<int32_t>(minRowDepth);
  uint32_t rows = GetTableRows(t->handle);
  int32_t headerH = t->HeaderHeight();
  // The upper limit is raised by one header height, so rows slightly above the clip area still
  // count as visible.
  int32_t minY = dc->GetMinY() - headerH, maxY = dc->GetMaxY();
  int32_t minX = dc->GetMinX(), maxX = dc->GetMaxX();
  const int32_t right = t->dataRect.left + t->ColumnsRight();
  // Clears the band of minRowDepth pixels that separates a nested table from the row above it.
  if (!top) {
    dc->SetGContext(gc);
    dc->Rectangle(t->tableRect.left + ox, t->tableRect.top - md + oy, rect.width, md);
  }
  // Headers: the first one and every repeated one.
  if (t->flags & tfColumnHeader) {
    vcom::CRect h;
    // Header rectangles are numbered from 1 and the loop ends when there is no further one. Those
    // outside the clip area are passed over, not taken as the end.
    for (uint32_t i = 1; t->GetColumnHeaderRect(i, &h); ++i)
      if (h.top + oy <= maxY && h.top + h.height + oy >= dc->GetMinY()) PaintColumnHeader(dc, t, h.top + oy);
  } else {
    dc->SetGContext(gc);
    dc->SetGCInkColor(gc->inkColor);
    dc->Line(t->tableRect.left + ox, t->dataRect.top - 1 + oy, right + ox, t->dataRect.top - 1 + oy);
  }
  if (DS_PrepareTableData(t->handle)) {
    int32_t yy = t->dataRect.top;
    BOOLEAN prevOpened = 0;
    uint32_t first = 1;
    if (!t->nodeCells.count && d >= 0) {
      // Uniform rows: start at the first one the clip reaches.
      int32_t above = minY - oy - yy;
      // With d = 19 a row takes 20 pixels including its line. If the clip starts 100 pixels below
      // the first row, first is 100 / 20 + 1 = 6 and yy moves on by 100. This holds only without
      // node cells, since an opened nested table would add height.
      if (above > 0) first = static_cast<uint32_t>(above / (d + 1)) + 1;
      yy += static_cast<int32_t>(first - 1) * (d + 1);
    }
    for (uint32_t r = first; r <= rows; ++r) {
      // After an opened nested table the next row starts lower, leaving room for the separating
      // band, the repeated header and its line.
      if (prevOpened) yy += md + headerH + 1;
      if (yy + oy > maxY) break;
      int32_t rowTop = yy;
      CNodeCellTreeElem* node = nullptr;
      CTableTreeElem* nested = OpenedNested(t, r, &node);
      BOOLEAN visibleRow = rowTop + d + oy >= minY;
      // A row above the clip area can be skipped only if it has no opened table, because that
      // table may still reach into view.
      if (!visibleRow && !nested) {
        yy += d + 1;
        prevOpened = 0;
        continue;
      }
      // Must come before PaintRowHeader, which reads the flag to choose the star. It is cleared
      // after the loop.
      if (r == rows) t->state |= tsLastRow;
      if (visibleRow && (t->flags & tfRowHeader)) {
        vcom::CRect hr;
        hr.Init(t->rowHeaderRect.left + ox, rowTop + oy, t->rowHeaderRect.width, d);
        PaintRowHeader(dc, t, r, hr);
      }
      DS_PrepareRowData(t->handle, r);
      // A title row is one band across all columns and replaces the cells. Font and colours that
      // are not delivered fall back to the sheet's and to contexts 3 and 4.
      if (visibleRow && (t->flags & tfTitleRows) && DS_IsTitleRow(t->handle, r)) {
        vgr::TIcon* icon = nullptr;
        char text[4096];
        std::memset(text, 0, sizeof(text));
        vfont::TFont* font = nullptr;
        uint32_t colour = 0, p1 = 0, p2 = 0;
        if (DS_ReadTitleRow(t->handle, r, &icon, 4095, text, &font, &colour, &p1, &p2)) {
          if (!font) font = gc->font;
          if (!colour) colour = gc->textColor;
          if (!p1) p1 = Ctx(3)->paperColor;
          if (!p2) p2 = Ctx(4)->paperColor;
          int32_t bx = t->dataRect.left + ox, by = rowTop + oy, bw = static_cast<int32_t>(t->ColumnsRight());
          dc->SetGContext(gc);
          // The gradient needs two different colours and a screen with more than 256; otherwise
          // the first colour fills the band.
          if (p1 != p2 && vcore::ScreenColors > 256) {
            dc->GradientRectangle(bx, by, bw, d, p1, p2, 0);
          } else {
            dc->SetGCPaperColor(p1);
            dc->Rectangle(bx, by, bw, d);
          }
          dc->SetGCFont(font);
          dc->SetGCTextColor(colour);
          dc->SetGCTextJustify(0x20);
          FitText(dc, font, text, 4095, bw - 8);
          dc->OutTextXYWD(bx + 4, by + 1, bw - 8, d - 2, 4095, text);
        }
      } else if (visibleRow) {
        CColumnListElem* c = nullptr;
        uint32_t number = 0;
        for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) {
          // Hidden columns are counted too, so that number agrees with selColumn and the data
          // source's column numbers.
          ++number;
          if (!c->Visible()) continue;
          int32_t cx = t->dataRect.left + c->x + ox;
          if (cx > maxX || cx + c->width < minX) continue;
          vcom::CRect cr;
          // The cell leaves one pixel free for each grid line that is switched on: a column of 80
          // gives 79 with vertical lines, a depth of 19 gives 20 without horizontal ones.
          cr.Init(cx, rowTop + oy, c->width - ((sheetOptions & soVLines) ? 1 : 0),
                  d + ((sheetOptions & soHLines) ? 0 : 1));
          // The state flags tell whether selRow, selColumn or both decide, and they count only in
          // the table that holds the selection.
          BOOLEAN sel = t == selTable && (((t->state & tsRow) && r == selRow) ||
                                          ((t->state & tsColumn) && number == selColumn) ||
                                          ((t->state & tsCell) && r == selRow && number == selColumn));
          PaintCell2(dc, t, r, number, cr, sel);
          if (c->IsNode()) PaintNodeSymbol2(dc, t, r, number, cr, sel);
          dc->SetGContext(gc);
          dc->SetGCInkColor(gc->inkColor);
          if (sheetOptions & soVLines) dc->Line(cx + c->width - 1, rowTop + oy, cx + c->width - 1, rowTop + d + oy);
        }
        dc->SetGContext(gc);
        dc->SetGCInkColor(gc->inkColor);
        if (sheetOptions & soHLines)
          dc->Line(t->dataRect.left + ox, rowTop + d + oy, right + ox - 1, rowTop + d + oy);
        // With an opened table under the row this line is left to the longer one drawn after the
        // nested table.
        if (!nested) dc->Line(t->tableRect.left + ox, rowTop + oy, t->tableRect.left + ox, rowTop + d + oy);
      }
      if (nested) {
        int32_t nyTop = nested->tableRect.top, nyEnd = nested->tableRect.top + nested->tableRect.height;
        // The nested table is painted only if it, or the band above it, touches the clip area.
        if (nyEnd + oy >= dc->GetMinY() && nested->tableRect.top - md + oy <= maxY) {
          // The indent strip left of the nested table, then the table itself.
          dc->SetGContext(gc);
          int32_t stripX = t->dataRect.left + ox;
          dc->Rectangle(stripX, rowTop + d + 1 + oy, nested->tableRect.left - t->dataRect.left, nyEnd - rowTop - d);
          CColumnListElem* nc = nullptr;
          t->FindColumnByNumber(node->column, &nc);
          // From here to the end of the block this name hides the row number called first above.
          CColumnListElem* first = nullptr;
          t->columns.GetFirst(&first);
          BOOLEAN underNode = (sheetOptions & soIndentUnderNode) || nc == first;
          // The connector hangs below the node's column or, without underNode, below the first
          // column.
          int32_t indent = underNode && nc ? nc->x : first ? first->x : 0;
          // 8 is the symbol's margin of 4 plus its centre at 4, so the line continues the one
          // begun in PaintNodeSymbol2.
          int32_t lx = t->dataRect.left + indent + 8 + ox;
          if (nc && nc != first) {
            dc->SetGCInkColor(gc->inkColor);
            dc->Line(t->dataRect.left + ox, rowTop + d + oy, t->dataRect.left + nc->x + ox, rowTop + d + oy);
          }
          uint32_t mode = dc->GetGCWriteMode();
          dc->SetGCWriteMode(vgr::wmPattern);
          dc->SetGCPaperColor(gc->inkColor);
          // Under the node the line goes down to half a row inside the nested table and turns
          // right for 5 pixels; otherwise it runs straight to the table's top.
          if (underNode) {
            int32_t endY = nyTop + d / 2 + oy;
            dc->Line(lx, rowTop + d + oy, lx, endY);
            dc->Line(lx, endY, lx + 5, endY);
          } else {
            dc->Line(lx, rowTop + d + oy, lx, nyTop + oy);
          }
          dc->SetGCWriteMode(mode);
          int32_t ny = nyTop - md;
          PaintTable(dc, nested->tableRect.left, &ny, nested, 0);
          dc->SetGContext(gc);
          dc->SetGCInkColor(gc->inkColor);
          // Fills the row header column beside the nested table. The area ends exactly where the
          // next row begins, at nyEnd + md + headerH + 1.
          if (t->flags & tfRowHeader) {
            dc->SetGContext(Ctx(8));
            dc->Rectangle(t->rowHeaderRect.left + ox, rowTop + d + 1 + oy, t->rowHeaderRect.width + 1,
                          nyEnd + md + headerH - rowTop - d);
          }
          if (top) {
            dc->SetGContext(gc);
            dc->SetGCInkColor(gc->inkColor);
            dc->Line(t->tableRect.left + ox, rowTop + oy, t->tableRect.left + ox, nyEnd + oy);
          }
        }
        // The nested table's end already includes whatever is opened inside it; the gap after it
        // is added at the start of the next round.
        yy = nyEnd;
      } else {
        yy += d + 1;
      }
      // Clears the space between the last column and the right side of the view for this row.
      if (visibleRow && right + ox < maxX) {
        dc->SetGContext(gc);
        dc->Rectangle(right + ox, rowTop + oy, rect.width - right - ox, d + 1);
      }
      DS_CancelRowData(t->handle, r);
      prevOpened = nested != nullptr;
    }
    t->state &= ~tsLastRow;
    DS_CancelTableData(t->handle);
  }
  *y = t->tableRect.top + t->tableRect.height;
}

// Repaints a single cell of the selected table without a full paint, with or without the selection
// colours. Nothing happens while the editor is open or when row or column is 0, since both count
// from 1.
void CSheetView::PaintSelCell(vgr::CDeviceContext* dc, uint32_t row, uint32_t column, BOOLEAN selected) {
  if (EditorOpen() || !selTable || !row || !column) return;
  CTableTreeElem* t = selTable;
  if (column > t->ColumnCount()) return;
  if (!DS_PrepareTableData(t->handle)) return;
  if (DS_PrepareRowData(t->handle, row)) {
    CColumnListElem* c = nullptr;
    if (t->FindColumnByNumber(column, &c) && c->Visible()) {
      vcom::CRect r;
      GetTableCellRect(t->handle, row, column, &r);
      // The size must follow the same rule as in PaintTable, or the repaint would wipe out the
      // grid lines.
      r.width = c->width - ((sheetOptions & soVLines) ? 1 : 0);
      r.height = static_cast<int32_t>(t->rowDepth) + ((sheetOptions & soHLines) ? 0 : 1);
      PaintCell2(dc, t, row, column, r, selected);
      if (c->IsNode()) PaintNodeSymbol2(dc, t, row, column, r, selected);
    }
    DS_CancelRowData(t->handle, row);
  }
  DS_CancelTableData(t->handle);
}

// Repaints one row of the selected table cell by cell. The row data is prepared once for all its
// columns and released after the last.
void CSheetView::PaintSelRow(vgr::CDeviceContext* dc, uint32_t row, BOOLEAN selected) {
  if (EditorOpen() || !selTable || !row) return;
  CTableTreeElem* t = selTable;
  if (!DS_PrepareTableData(t->handle)) return;
  if (DS_PrepareRowData(t->handle, row)) {
    CColumnListElem* c = nullptr;
    uint32_t number = 0;
    for (BOOLEAN ok = t->columns.GetFirst(&c); ok; ok = t->columns.GetNext(&c)) {
      ++number;
      if (!c->Visible()) break;
      vcom::CRect r;
      GetTableCellRect(t->handle, row, number, &r);
      r.width = c->width - ((sheetOptions & soVLines) ? 1 : 0);
      r.height = static_cast<int32_t>(t->rowDepth) + ((sheetOptions & soHLines) ? 0 : 1);
      PaintCell2(dc, t, row, number, r, selected);
      if (c->IsNode()) PaintNodeSymbol2(dc, t, row, number, r, selected);
    }
    DS_CancelRowData(t->handle, row);
  }
  DS_CancelTableData(t->handle);
}

void CSheetView::PaintSelColumn(vgr::CDeviceContext* dc, uint32_t column, BOOLEAN selected) {
  if (EditorOpen() || !selTable || !column) return;
  CTableTreeElem* t = selTable;
  CColumnListElem* c = nullptr;
  // Checked before the table data is prepared, so this early return has nothing to release.
  if (!t->FindColumnByNumber(column, &c) || !c->Visible()) return;
  if (!DS_PrepareTableData(t->handle)) return;
  uint32_t row = 0;
  // Starts at the row at the top of the clip area, or at the first data row if that lies lower. If
  // no row is found there, it starts at 1.
  if (!FindRowByYPos(t, Max(dc->GetMinY(), t->dataRect.top + vOffset), &row) || row == 0) row = 1;
  uint32_t rows = GetTableRows(t->handle);
  for (; row <= rows; ++row) {
    vcom::CRect r;
    GetTableCellRect(t->handle, row, column, &r);
    if (r.top > dc->GetMaxY()) break;
    // Data is prepared and released row by row; a row that can't be prepared is skipped and the
    // loop goes on.
    if (DS_PrepareRowData(t->handle, row)) {
      r.width = c->width - ((sheetOptions & soVLines) ? 1 : 0);
      r.height = static_cast<int32_t>(t->rowDepth) + ((sheetOptions & soHLines) ? 0 : 1);
      // Title rows have no single cells, so a column selection leaves them as they are.
      if (!(t->flags & tfTitleRows) || !DS_IsTitleRow(t->handle, row)) {
        PaintCell2(dc, t, row, column, r, selected);
        if (c->IsNode()) PaintNodeSymbol2(dc, t, row, column, r, selected);
      }
      DS_CancelRowData(t->handle, row);
    }
  }
  DS_CancelTableData(t->handle);
}

}  // namespace tablegrid
