// Painting of the text view: lines with the selection and the line marks, the
// cursor bar, printing preparation.
#include <cstring>
#include <vector>

#include "runlib/Storage.h"
#include "textdoc/textview.h"
#include "views/vcore.h"

namespace textdoc {

// Paints the text with its selection, colours, marks and cursor, and swaps the font for printing.
// PaintView walks the lines from logY down through the gap buffer and hands the visible ones to
// PaintLine, which expands tabs with Layout, gets colours from ColourLine and draws up to three
// segments. The comment state in paintOpeners and paintClosers passes from line to line, so lines
// have to be taken in order, even those outside the clip. The cursor goes on last, and the same
// drawing takes it off again.
void ColourLine(const CTextDoc& d, const char* t, uint32_t m, uint32_t* open, uint32_t* close,
                std::vector<uint32_t>* col);

namespace {
// The line laid out as painted: tabs become blanks up to the next multiple of
// 8 characters; map[i] is the laid-out index of byte i (map[n] the end).
void Layout(const char* p, uint32_t n, std::vector<char>* out, std::vector<uint32_t>* map) {
  out->clear();
  // One entry more than there are bytes, so that a selection ending at n can be looked up too.
  map->assign(n + 1, 0);
  uint32_t col = 0;
  for (uint32_t i = 0; i < n; ++i) {
    (*map)[i] = uint32_t(out->size());
    uint8_t c = uint8_t(p[i]);
    if (c == 9) {
      // From column 3 a tab goes to 8 and adds 5 blanks; from column 8 it goes to 16 and adds 8.
      uint32_t to = (col / 8 + 1) * 8;
      while (col < to) {
        out->push_back(' ');
        ++col;
      }
    } else {
      out->push_back(char(c));
      // UTF-8 continuation bytes are copied but take no column, so a two-byte letter moves the tab
      // position by one. The indexes in map still count bytes.
      if ((c & 0xC0) != 0x80) ++col;
    }
  }
  (*map)[n] = uint32_t(out->size());
}
}  // namespace

// Colours of the bytes of a laid-out line for the small language the view can
// colour: strings, nested "(* *)" comments, numbers and listed identifiers.
// open/close carry the comment state from line to line. NoColor: text colour.
void ColourLine(const CTextDoc& d, const char* t, uint32_t m, uint32_t* open, uint32_t* close,
                std::vector<uint32_t>* col) {
  const uint32_t none = 0xFFFFFFFFu;
  col->assign(m, none);
  // Without a comment colour the marks are ordinary text and the carried counts stay as they are.
  BOOLEAN comments = d.commentColour != none;
  uint32_t i = 0;
  while (i < m) {
    uint8_t c = uint8_t(t[i]);
    // Both counts only grow; a comment is open while they differ. In "(* a (* b *) c *)" they
    // stand at 2 and 1 after the first closing mark, so c is still comment.
    if (comments && *open > *close) {
      (*col)[i] = d.commentColour;
      if (c == '(' && i + 1 < m && t[i + 1] == '*') {
        ++*open;
        (*col)[i + 1] = d.commentColour;
        i += 2;
      } else if (c == '*' && i + 1 < m && t[i + 1] == ')') {
        ++*close;
        (*col)[i + 1] = d.commentColour;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    BOOLEAN afterIdent = i > 0 && IsWordByte(uint8_t(t[i - 1]));
    if (c == '\'') {
      uint32_t j = i + 1;
      while (j < m && t[j] != '\'') ++j;
      // A string without a closing quote ends with the line and is not carried over.
      uint32_t end = j < m ? j + 1 : m;
      if (d.stringColour != none)
        for (uint32_t k = i; k < end; ++k) (*col)[k] = d.stringColour;
      i = end;
      continue;
    }
    if (comments && c == '(' && i + 1 < m && t[i + 1] == '*') {
      ++*open;
      (*col)[i] = (*col)[i + 1] = d.commentColour;
      i += 2;
      continue;
    }
    if (c >= '0' && c <= '9' && !afterIdent) {
      uint32_t j = i;
      BOOLEAN dot = 0, exp = 0;
      // Takes at most one dot and one exponent: "1.5E-3" is one number, while "1.2.3" breaks off
      // at the second dot.
      while (j < m) {
        uint8_t x = uint8_t(t[j]);
        if (x >= '0' && x <= '9') {
          ++j;
        } else if (x == '.' && !dot && !exp) {
          dot = 1;
          ++j;
        } else if ((x == 'E' || x == 'e') && !exp && j + 1 < m &&
                   ((t[j + 1] >= '0' && t[j + 1] <= '9') || t[j + 1] == '+' || t[j + 1] == '-')) {
          exp = 1;
          // Steps over the E and the sign or digit already checked behind it.
          j += 2;
        } else {
          break;
        }
      }
      // A number that runs into a word, such as "12ab", gets no colour, and the loop below skips
      // the rest of that word.
      if (!(j < m && IsWordByte(uint8_t(t[j]))) && d.numberColour != none)
        for (uint32_t k = i; k < j; ++k) (*col)[k] = d.numberColour;
      while (j < m && IsWordByte(uint8_t(t[j]))) ++j;
      i = j;
      continue;
    }
    if (d.idIndex && d.idIndex[c] && !afterIdent) {
      BOOLEAN hit = 0;
      // The list has to be sorted by text: the search starts at the first name with this byte and
      // gives up once the names sort after the text. A name matches only as a whole word, so for
      // "ENDIF" an entry "END" is passed over and the search goes on.
      for (const vlist::CListElem* e = d.idIndex[c]; e; e = e->next) {
        const CIdListElem* x = static_cast<const CIdListElem*>(e);
        if (uint8_t(x->text[0]) != c) break;
        if (x->length > m - i) continue;
        int r = std::memcmp(t + i, x->text, x->length);
        if (r == 0 && (i + x->length == m || !IsWordByte(uint8_t(t[i + x->length])))) {
          for (uint32_t k = i; k < i + x->length; ++k) (*col)[k] = x->colour;
          i += x->length;
          hit = 1;
          break;
        }
        if (r < 0) break;
      }
      if (hit) continue;
    }
    // Unlisted words are skipped whole, so that no name is found in the middle of one.
    if (IsWordByte(c)) {
      while (i < m && IsWordByte(uint8_t(t[i]))) ++i;
      continue;
    }
    ++i;
  }
}

// Paints one line: bytes [selFrom, selTo) selected; selToEdge: the selection
// continues past the line's end to the right edge.
void CTextView::PaintLine(vgr::CDeviceContext* dc, int32_t y, uint32_t line, const char* text, uint32_t n,
                          uint32_t selFrom, uint32_t selTo, BOOLEAN selToEdge) {
  std::vector<char> lay;
  std::vector<uint32_t> map;
  Layout(text, n, &lay, &map);
  std::vector<uint32_t> colourBytes;
  const std::vector<uint32_t>* colours = nullptr;
  // Lines before fixedColourLines are not coloured and leave the comment state untouched.
  if (Colouring() && line >= fixedColourLines) {
    ColourLine(*this, lay.data(), uint32_t(lay.size()), &paintOpeners, &paintClosers, &colourBytes);
    colours = &colourBytes;
  }
  vfont::TFont* f = Font();
  // The text starts after a margin of 8 pixels and scrolls in steps of 8: logX 3 gives -16.
  int32_t x0 = 8 - 8 * logX;
  uint32_t normText = gc->textColor, normPaper = gc->paperColor;
  uint32_t selText = vcore::WindowsColor[14], selPaper = vcore::WindowsColor[13];
  // Borders of the parts before, in and after the selection. With n = 10 and a selection from 3 to
  // 7 they are 0, 3, 7, 10. The clamping below keeps them in rising order and inside map.
  uint32_t cuts[4] = {0, selFrom, selTo, n};
  if (selFrom > n) cuts[1] = n;
  if (selTo > n) cuts[2] = n;
  if (cuts[2] < cuts[1]) cuts[2] = cuts[1];
  int32_t x = x0;
  for (int seg = 0; seg < 3; ++seg) {
    uint32_t a = map[cuts[seg]], b = map[cuts[seg + 1]];
    if (b <= a) continue;
    BOOLEAN sel = seg == 1;
    int32_t xa = x0 + vgr::GetPTextW(f, a, lay.data());
    // Both edges are measured from the start of the line, so neighbouring segments meet exactly:
    // prefix widths of 24 and 56 give a segment 32 wide.
    int32_t w = vgr::GetPTextW(f, b, lay.data()) - (xa - x0);
    dc->SetGCTextColor(sel ? selText : normText);
    dc->SetGCPaperColor(sel ? selPaper : normPaper);
    dc->Rectangle(xa, y, w, lineHeight);
    if (!sel && colours) {
      // runs of one colour
      uint32_t k = a;
      while (k < b) {
        uint32_t e = k + 1;
        while (e < b && (*colours)[e] == (*colours)[k]) ++e;
        uint32_t cc = (*colours)[k];
        dc->SetGCTextColor(cc == 0xFFFFFFFFu ? normText : cc);
        dc->OutPTextXY(x0 + vgr::GetPTextW(f, k, lay.data()), y, e - k, lay.data() + k);
        k = e;
      }
      dc->SetGCTextColor(normText);
    } else {
      dc->OutPTextXY(xa, y, b - a, lay.data() + a);
    }
    x = xa + w;
  }
  if (x < x0) x = x0;
  // The rest of the row up to the right edge takes the selection's paper if the selection goes on
  // in the next line.
  dc->SetGCPaperColor(selToEdge ? selPaper : normPaper);
  dc->Rectangle(x, y, rect.width - x, lineHeight);
  dc->SetGCTextColor(normText);
  dc->SetGCPaperColor(normPaper);
}

void CTextView::PaintView(vgr::CDeviceContext* dc) {
  BOOLEAN printing = (state & view::vsPrinting) != 0;
  dc->SetGCFont(Font());
  dc->SetGCPaperColor(gc->paperColor);
  dc->SetGCTextColor(gc->textColor);
  if (!buffer || length == 0) {
    dc->Rectangle(0, 0, rect.width, rect.height);
    if (cursorShown && !printing) PaintCursor2(dc);
    return;
  }
  // The margin belongs to no line's painting and is in view only when the text is not scrolled
  // sideways.
  if (logX == 0) dc->Rectangle(0, 0, 8, rect.height);
  int32_t minY = dc->GetMinY() - lineHeight, maxY = dc->GetMaxY();
  // The last line that can be in view, held below dimY. This needs dimY to be at least 1, as the
  // subtraction is unsigned.
  uint32_t last = uint32_t(logY) + uint32_t(pageY > 0 ? pageY : 0);
  if (last > dimY - 1) last = dimY - 1;
  // selection ends in (line, offset) order
  uint32_t sl = 0, so = 0, el = 0, eo = 0;
  BOOLEAN sel = blockMarked && !(anchorLine == cursorLine && anchorOffset == cursorOffset);
  if (sel) {
    // The cursor may lie before the anchor: anchor (5, 2) and cursor (3, 9) give a selection from
    // (3, 9) to (5, 2).
    BOOLEAN anchorFirst = anchorLine < cursorLine || (anchorLine == cursorLine && anchorOffset < cursorOffset);
    sl = anchorFirst ? anchorLine : cursorLine;
    so = anchorFirst ? anchorOffset : cursorOffset;
    el = anchorFirst ? cursorLine : anchorLine;
    eo = anchorFirst ? cursorOffset : anchorOffset;
  }
  vlist::CBListElem* mark = nullptr;
  // The marks have to be sorted by line: those above the top are skipped here, and the loop below
  // then moves on mark by mark. When printing, mark stays null and none is drawn.
  if (!printing)
    for (mark = marks.first; mark && static_cast<CMarkListElem*>(mark)->line < uint32_t(logY); mark = mark->next) {
    }
  uint32_t tfixed = fixedColourLines;
  // ColourLine only compares the two counts, so the balance above the top line is enough: 2
  // becomes 2 openers and 0 closers, -1 becomes 0 and 1.
  if (topCommentBalance > 0) {
    paintOpeners = uint32_t(topCommentBalance);
    paintClosers = 0;
  } else {
    paintOpeners = 0;
    paintClosers = uint32_t(-topCommentBalance);
  }
  uint32_t normalText = gc->textColor;
  int32_t y = 0;
  // pos counts bytes of the text without the gap; the gap is added only when the buffer is read
  // behind it.
  uint64_t pos = topLineStart;
  uint64_t gap = GapSize();
  for (uint32_t l = uint32_t(logY); l <= last && pos <= length; ++l) {
    const char* text;
    uint32_t n;
    uint64_t next;
    // The gap lies at the cursor, so this line is in two pieces: cursorOffset bytes before
    // gapStart and the rest from gapEnd + 1.
    if (l == cursorLine) {
      // join the two halves of the cursor line
      uint32_t need = lineLength + 1;
      if (scratch1Size < need) {
        Storage::Reallocate(&scratch1, need);
        scratch1Size = need;
      }
      std::memcpy(scratch1, buffer + gapStart - cursorOffset, cursorOffset);
      std::memcpy(scratch1 + cursorOffset, buffer + gapEnd + 1, lineLength - cursorOffset);
      text = reinterpret_cast<const char*>(scratch1);
      n = lineLength;
      // The line feed is looked for behind the gap, and its distance is added to gapStart: at
      // distance 5 with gapStart 100 the next line starts at 106. Without one, length + 1 ends the
      // loop.
      uint64_t after = BytesAfter();
      const void* lf = std::memchr(buffer + gapEnd + 1, 10, size_t(after));
      next = lf ? gapStart + uint64_t(static_cast<const uint8_t*>(lf) - (buffer + gapEnd + 1)) + 1 : length + 1;
    } else {
      const uint8_t* p = l < cursorLine ? buffer + pos : buffer + pos + gap;
      // Before the cursor line the search must stop at gapStart, or it would read into the gap.
      uint64_t limit = l < cursorLine ? gapStart - pos : length - pos;
      n = CalcLineLen(p, uint32_t(limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : limit));
      text = reinterpret_cast<const char*>(p);
      // every line end is found as it is: CR LF or a bare LF
      const void* lf = std::memchr(p, 10, size_t(limit));
      next = lf ? pos + uint64_t(static_cast<const uint8_t*>(lf) - p) + 1 : length + 1;
    }
    BOOLEAN visible = y + lineHeight > minY && y <= maxY;
    if (!visible && Colouring() && l >= tfixed) {
      // carry the comment state over lines that are not painted
      std::vector<char> lay;
      std::vector<uint32_t> map, cols;
      Layout(text, n, &lay, &map);
      ColourLine(*this, lay.data(), uint32_t(lay.size()), &paintOpeners, &paintClosers, &cols);
    }
    if (visible) {
      // Both ends at n mean no selection: PaintLine then draws the whole line as its first
      // segment.
      uint32_t from = n, to = n;
      BOOLEAN edge = 0;
      if (sel && l >= sl && l <= el) {
        // The first line starts at so, the last ends at eo, and the lines between are selected
        // whole, up to the right edge.
        from = l == sl ? so : 0;
        to = l == el ? eo : n;
        edge = l < el;
      }
      // PaintLine takes its normal colour from gc, so gc is changed for this one call and put back
      // at once.
      gc->textColor = (l < tfixed) ? fixedColour : normalText;
      PaintLine(dc, y, l, text, n, from, to, edge);
      gc->textColor = normalText;
    }
    if (mark && static_cast<CMarkListElem*>(mark)->line == l) {
      dc->SetGCInkColor(static_cast<CMarkListElem*>(mark)->colour);
      dc->SetGCPaperColor(0xFFFFFFFFu);
      dc->Rectangle(0, y + lineHeight - 1, rect.width, 1);
      // The mark line changed the paper, so the normal colours are set again for the next line.
      dc->SetGCPaperColor(gc->paperColor);
      dc->SetGCTextColor(gc->textColor);
      mark = mark->next;
    }
    y += lineHeight;
    pos = next;
    if (pos > length) break;
  }
  // Clears what lies below the last line, maxY included.
  if (y <= maxY) {
    int32_t x0 = 8 - 8 * logX;
    dc->SetGCPaperColor(gc->paperColor);
    dc->Rectangle(x0, y, rect.width - x0, maxY - y + 1);
  }
  if (cursorShown && !printing) PaintCursor2(dc);
}

void CTextView::PaintCursor2(vgr::CDeviceContext* dc) {
  if (!(state & view::vsSelected)) return;
  dc->SetGCInkColor(0xFFFFFFFFu);
  dc->SetGCInkStyle(0);
  dc->SetGCWriteMode(3);
  // The same offset as for text: cursorX 40 with logX 2 gives 40 - 16 + 8 = 32. Two lines side by
  // side make a bar two pixels wide.
  int32_t x = int32_t(cursorX) - 8 * logX + 8;
  int32_t y = (int32_t(cursorLine) - logY) * lineHeight;
  dc->Line(x, y, x, y + lineHeight - 1);
  dc->Line(x + 1, y, x + 1, y + lineHeight - 1);
  // Later drawing on this context must not inherit the cursor's write mode.
  dc->SetGCWriteMode(0);
}

// Flips the flag and draws the same bar either way. A caller that wants the cursor in a certain
// state has to check cursorShown first.
void CTextView::PaintCursor() {
  cursorShown = !cursorShown;
  vgr::CDeviceContext* d = InitDC();
  if (d) {
    PaintCursor2(d);
    DoneDC();
  }
}

void CTextView::SetPrinting(BOOLEAN on) {
  if (on && !(state & view::vsPrinting)) {
    // Bit 0x2 of state is off only while the cursor moves to the start of its line; keep puts it
    // back just if it was set.
    uint32_t keep = state & 0x2;
    state &= ~uint32_t(0x2);
    SetLineIndex(cursorLine, 0);
    state |= keep;
  }
  vdata::CDataView::SetPrinting(on);
}

// Replaces the fixed font by a Courier New font for the length of a print. toPrintingFont records
// that the swap took place, so switching off undoes only a swap that was made. lineHeight has to
// follow the font both times. If the font can't be created, everything stays as it was.
void CTextView::SetDocumentPrinting(BOOLEAN on) {
  if (on && gc && gc->font == vfont::FixedFont) {
    LOGFONTA lf;
    std::memset(&lf, 0, sizeof(lf));
    // A negative height asks Windows for the height of the characters, not of the cell.
    lf.lfHeight = -13;
    lf.lfWeight = 400;
    lf.lfCharSet = 1;
    lf.lfQuality = 2;
    std::strcpy(lf.lfFaceName, "Courier New");
    printFont = vfont::CreateFontA(&lf);
    if (printFont) {
      gc->font = printFont;
      lineHeight = vgr::GetTextD(printFont);
      CTextDoc::options |= toPrintingFont;
    }
  } else if (!on && (CTextDoc::options & toPrintingFont)) {
    vfont::ReleaseFont(printFont);
    printFont = nullptr;
    CTextDoc::options &= ~toPrintingFont;
    gc->font = vfont::FixedFont;
    lineHeight = vgr::GetTextD(gc->font);
  }
  vdata::CDataView::SetDocumentPrinting(on);
}

}  // namespace textdoc
