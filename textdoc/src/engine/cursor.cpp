// Cursor arithmetic, scrolling, words and line marks.
#include <cstring>

#include "runlib/Storage.h"
#include "textdoc/textdoc.h"

namespace textdoc {

// Turns cursor requests into a new line and byte offset, keeps the view on the cursor, and
// maintains the line marks. The text lies in a gap buffer: bytes before the cursor end at gapStart
// and bytes after it begin at gapEnd + 1, so the moves scan one side and hand the result to
// SetLineByteIndex or SetLineIndex. FitCursor works from cursorX and cursorLine and scrolls
// through ScrollTo. The mark list is sorted by line; SetMark inserts in order, and NextMark and
// PrevMark depend on that order.
static inline BOOLEAN IsCont(uint8_t c) { return (c & 0xC0) == 0x80; }

// Puts the cursor at pos, a byte before the gap: lines counted back from the
// cursor line, offset from the last LF before pos.
static void MoveBackTo(CTextDoc& d, uint64_t pos) {
  uint32_t k = 0;
  // The LFs between pos and the gap are the lines crossed. For "ab\ncd\nef" with the gap at 8 and
  // pos 4, k is 1 and the line starts at 3, so the cursor goes up one line to offset 1.
  for (uint64_t i = pos; i < d.gapStart; ++i)
    if (d.buffer[i] == 10) ++k;
  uint64_t ls = 0;
  if (pos) {
    const void* lf = memrchr(d.buffer, 10, size_t(pos));
    if (lf) ls = uint64_t(static_cast<const uint8_t*>(lf) - d.buffer) + 1;
  }
  d.SetLineByteIndex(d.cursorLine - k, uint32_t(pos - ls));
}

// Measures the line start up to the cursor, so cursorOffset must already match gapStart. Columns
// past the last character count as spaces, and dimX grows when the line needs more room.
void CTextDoc::CalcCursorX() {
  if (!buffer || length == 0) {
    cursorX = uint32_t(cursorColumn) * uint32_t(DocSpaceWidth());
    if (length == 0) cursorX = 0;
    return;
  }
  const char* ls = reinterpret_cast<const char*>(buffer + gapStart - cursorOffset);
  int32_t before = DocTextWidth(ls, cursorOffset);
  int32_t x = before;
  uint32_t chars = CharsBeforeCursor();
  if (cursorColumn > chars) x += int32_t(cursorColumn - chars) * DocSpaceWidth();
  cursorX = uint32_t(x < 0 ? 0 : x);
  // The gap splits the line, so its halves are measured apart. Halves of 100 and 60 give 168, and
  // 168 / 8 + 1 asks for a dimX of at least 22.
  int32_t w = before + 8 +
              DocTextWidth(reinterpret_cast<const char*>(buffer + gapEnd + 1), lineLength - cursorOffset);
  if (uint32_t(w / 8 + 1) > dimX) SetLogDim(uint32_t(w / 8 + 1), dimY);
}

// Rounds down, so a partly visible line is not counted: height 100 with lineHeight 16 gives pageY
// 6.
void CTextDoc::SetPageSize(int32_t width, int32_t height) {
  viewWidth = width;
  viewHeight = height;
  pageX = width / 8;
  pageY = lineHeight > 0 ? height / lineHeight : 0;
}

// Gives old minus new position in pixels. Returns 0 and leaves dx and dy unset when either
// distance exceeds the view, as nothing on screen could then be reused.
BOOLEAN CTextDoc::PtDiff(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t* dx, int32_t* dy) {
  int64_t ddx = int64_t(ax - bx) * 8, ddy = int64_t(ay - by) * lineHeight;
  if ((ddx < 0 ? -ddx : ddx) > viewWidth || (ddy < 0 ? -ddy : ddy) > viewHeight) return 0;
  *dx = int32_t(ddx);
  *dy = int32_t(ddy);
  return 1;
}

void CTextDoc::ScrollTo(int32_t x, int32_t y) {
  if (x == logX && y == logY) return;
  if (x < 0) x = 0;
  if (!buffer || length == 0) {
    y = 0;
  } else if (pageY < int32_t(dimY)) {
    // The last page stays full: dimY 100 and pageY 30 limit the top line to 70.
    int32_t maxTop = int32_t(dimY) - pageY;
    if (y > maxTop) y = maxTop;
  } else {
    y = 0;
  }
  if (y < 0) y = 0;
  logX = x;
  logY = y;
  FixTopLineStart();
  // Needs the topLineStart that FixTopLineStart has just refreshed, because the balance is counted
  // from the document start up to there.
  if (commentColour != 0xFFFFFFFFu && buffer) topCommentBalance = CountCommentBalance(0, topLineStart);
  DocPosChanged();
}

void CTextDoc::FitCursor(uint32_t margin) {
  uint32_t m = margin;
  if (m > dimY) m = dimY;
  if (pageY >= 0 && m > uint32_t(pageY)) m = uint32_t(pageY);
  int32_t top = logY, left = logX;
  if (int32_t(cursorLine) < top)
    top = int32_t(cursorLine);
  else if (int64_t(cursorLine) - top > int64_t(pageY) - int64_t(m))
    top = int32_t(int64_t(cursorLine) - pageY + m);
  // Both limits are pixels while logX counts units of 8. With logX 0 and pageX 80, r is 631; an x
  // of 640 moves left by (9 + 7) / 8 = 2, rounded up so that x fits.
  int64_t l = int64_t(logX) * 8, r = int64_t(logX + pageX) * 8 - 9;
  int64_t x = cursorX;
  if (x < l)
    left = int32_t(logX - (l - x + 7) / 8);
  else if (x > r)
    left = int32_t(logX + (x - r + 7) / 8);
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (top == logY && left == logX) return;
  // ScrollTo may clamp its arguments, so the shift is worked out from the saved origin and the
  // resulting logX and logY, not from left and top.
  int32_t ox = logX, oy = logY;
  ScrollTo(left, top);
  int32_t dx, dy;
  if (PtDiff(ox, oy, logX, logY, &dx, &dy))
    DocShift(dx, dy);
  else
    DocInvalidateAll();
}

// Finds the column for pixel x by measuring ever longer prefixes of the line. Going to column 0
// first puts the whole line behind the gap in one piece; the final SetLineIndex applies the column
// found.
void CTextDoc::SetLinePtIndex(uint32_t line, int32_t x, BOOLEAN nearest) {
  uint32_t oldDesired = desiredX;
  SetLineIndex(line, 0);
  uint32_t k = 0;
  if (buffer && length && x > 0) {
    const char* p = reinterpret_cast<const char*>(buffer + gapEnd + 1);
    uint32_t len = lineLength, b = 0, prevW = 0;
    int32_t w = 0;
    BOOLEAN found = 0;
    while (b < len) {
      uint32_t nb = b + 1;
      while (nb < len && IsCont(uint8_t(p[nb]))) ++nb;
      int32_t wn = DocTextWidth(p, nb);
      ++k;
      if (wn >= x) {
        w = wn;
        found = 1;
        if (nearest && w > x && k > 0) {
          // Steps back when x is in the left half of the character. For one spanning 10 to 18, x
          // 13 gives 5 >= 4 and goes left; x 15 gives 3 and stays right.
          int32_t cw = wn - int32_t(prevW);
          if (w - x >= cw / 2 + (cw & 1)) --k;
        }
        break;
      }
      prevW = uint32_t(wn);
      b = nb;
    }
    if (!found) {
      w = DocTextWidth(p, len);
      if (w < x) {
        int32_t sw = DocSpaceWidth();
        if (sw < 1) sw = 1;
        // Past the text the column runs on in spaces. With text 40 wide, spaces of 8 and x 50,
        // nearest adds (10 + 4) / 8 = 1, otherwise 17 / 8 = 2.
        k += nearest ? uint32_t((x - w + sw / 2) / sw) : uint32_t((x - w - 1 + sw) / sw);
      }
    }
  }
  SetLineIndex(line, k);
  // A move aimed at the desired x keeps it, even if the SetLineIndex calls settled on another
  // position.
  if (uint32_t(x) == oldDesired) desiredX = oldDesired;
}

// Counts bytes, line ends included, and clamps at the start of the text or one byte short of its
// end.
void CTextDoc::MoveLineIndex(uint64_t count, BOOLEAN forward) {
  if (!buffer || length == 0) return;
  if (!forward) {
    uint64_t n = count < gapStart ? count : gapStart;
    if (n == 0) return;
    uint64_t pos = gapStart - n;
    MoveBackTo(*this, pos);
  } else {
    uint64_t after = BytesAfter();
    if (after <= 1) return;  // nothing (or only the last byte) follows
    uint64_t n = count < after - 1 ? count : after - 1;
    if (n == 0) return;
    const uint8_t* p = buffer + gapEnd + 1;
    uint32_t k = 0;
    uint64_t lastLF = 0;
    BOOLEAN any = 0;
    for (uint64_t i = 0; i < n; ++i)
      if (p[i] == 10) {
        ++k;
        lastLF = i;
        any = 1;
      }
    // After a line crossing the offset runs from the last LF: n 7 with that LF at index 4 gives 2.
    uint64_t col = any ? n - lastLF - 1 : cursorOffset + n;
    SetLineByteIndex(cursorLine + k, uint32_t(col));
  }
}

void CTextDoc::NextWord() {
  if (!buffer || BytesAfter() == 0) return;
  const uint8_t* a = buffer + gapEnd + 1;
  uint32_t rest = lineLength - cursorOffset;
  uint32_t n = 0;
  // At the line end the move goes to the first non-blank of the next line; on the last line the
  // cursor stays.
  if (rest == 0) {
    if (cursorLine + 1 < dimY) {
      SetLineIndex(cursorLine + 1, 0);
      const uint8_t* b = buffer + gapEnd + 1;
      uint32_t s = 0;
      while (s < lineLength && b[s] == ' ') ++s;
      SetLineByteIndex(cursorLine, s);
    }
    return;
  }
  // Skips one run of like bytes, then the blanks behind it, without leaving the line: from the
  // start of "foo  bar" it moves 5 bytes.
  if (IsWordByte(a[0])) {
    while (n < rest && IsWordByte(a[n])) ++n;
    while (n < rest && a[n] == ' ') ++n;
  } else if (a[0] == ' ') {
    while (n < rest && a[n] == ' ') ++n;
  } else {
    while (n < rest && !IsWordByte(a[n]) && a[n] != ' ') ++n;
    while (n < rest && a[n] == ' ') ++n;
  }
  SetLineByteIndex(cursorLine, cursorOffset + n);
}

void CTextDoc::PrevWord() {
  if (!buffer || gapStart == 0) return;
  uint64_t pos = gapStart;
  while (pos > 0 && buffer[pos - 1] == ' ') --pos;
  if (pos == 0) {
    SetLineIndex(0, 0);
    return;
  }
  uint8_t b = buffer[pos - 1];
  if (b == 10) {
    uint32_t k = 0;
    for (uint64_t i = pos; i < gapStart; ++i)
      if (buffer[i] == 10) ++k;
    // pos is just after an LF: the line before it ends the move
    SetLineByteIndex(cursorLine - k - 1, 0xFFFFFFFFu);
    return;
  }
  if (IsWordByte(b)) {
    while (pos > 0 && IsWordByte(buffer[pos - 1])) --pos;
  } else {
    while (pos > 0 && buffer[pos - 1] != ' ' && buffer[pos - 1] != 13 && buffer[pos - 1] != 10 &&
           !IsWordByte(buffer[pos - 1]))
      --pos;
  }
  MoveBackTo(*this, pos);
}

// On a single line the cursor is one end of the block, so the selected bytes lie wholly on one
// side of the gap and can be scanned directly. An empty block gives 0.
BOOLEAN CTextDoc::MultipleWordsSelected() {
  if (!blockMarked) return 0;
  if (anchorLine != cursorLine) return 1;
  const uint8_t* p;
  uint32_t n;
  if (anchorOffset < cursorOffset) {
    n = cursorOffset - anchorOffset;
    p = buffer + gapStart - n;
  } else {
    n = anchorOffset - cursorOffset;
    p = buffer + gapEnd + 1;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!IsWordByte(p[i])) return 1;
  return 0;
}

// Follows the links itself, so the list position used by GetFirst and GetNext is not disturbed.
BOOLEAN CTextDoc::HasMark(uint32_t line) {
  for (vlist::CBListElem* e = marks.first; e; e = e->next)
    if (static_cast<CMarkListElem*>(e)->line == line) return 1;
  return 0;
}

// A line holds one mark: if it already has one, that mark stays with its old colour. Otherwise the
// new one goes before the first mark with a higher line.
void CTextDoc::SetMark(uint32_t line, uint32_t colour) {
  CMarkListElem* m;
  for (BOOLEAN ok = marks.GetFirst(&m); ok; ok = marks.GetNext(&m)) {
    if (m->line == line) {
      DocInvalidateLines(line, line);
      return;
    }
    if (m->line > line) {
      CMarkListElem* n = new CMarkListElem();
      n->line = line;
      n->colour = colour;
      marks.InsertBefore(n);
      DocInvalidateLines(line, line);
      return;
    }
  }
  CMarkListElem* n = new CMarkListElem();
  n->line = line;
  n->colour = colour;
  marks.Append(n);
  DocInvalidateLines(line, line);
}

void CTextDoc::ToggleMark(uint32_t line, uint32_t colour) {
  CMarkListElem* m;
  for (BOOLEAN ok = marks.GetFirst(&m); ok; ok = marks.GetNext(&m)) {
    if (m->line == line) {
      // Remove works on the list's current element, so m is made current first, and it is freed
      // once unlinked.
      marks.Find(m);
      marks.Remove();
      Storage::Free(&m);
      DocInvalidateLines(line, line);
      return;
    }
  }
  SetMark(line, colour);
}

void CTextDoc::NextMark() {
  CMarkListElem* m;
  CMarkListElem* target = nullptr;
  for (BOOLEAN ok = marks.GetFirst(&m); ok; ok = marks.GetNext(&m))
    if (m->line > cursorLine) {
      target = m;
      break;
    }
  // Wraps round: with marks on 3, 10 and 20 and the cursor on 20, the target is 3.
  if (!target && marks.first) target = static_cast<CMarkListElem*>(marks.first);
  if (!target) return;
  SetLineIndex(target->line, 0);
  FitCursor(1);
}

void CTextDoc::PrevMark() {
  CMarkListElem* target = nullptr;
  for (vlist::CBListElem* e = marks.last; e; e = e->prev)
    if (static_cast<CMarkListElem*>(e)->line < cursorLine) {
      target = static_cast<CMarkListElem*>(e);
      break;
    }
  if (!target && marks.last) target = static_cast<CMarkListElem*>(marks.last);
  if (!target) return;
  SetLineIndex(target->line, 0);
  FitCursor(1);
}

// Marks on the given line move too: inserting 2 lines at 5 takes a mark from 5 to 7. The order of
// the list is unchanged.
void CTextDoc::UpdateMarksInsert(uint32_t line, uint32_t count) {
  if (count == 0) return;
  for (vlist::CBListElem* e = marks.first; e; e = e->next) {
    CMarkListElem* m = static_cast<CMarkListElem*>(e);
    if (m->line >= line) m->line += count;
  }
}

void CTextDoc::UpdateMarksDelete(uint32_t line, uint32_t count) {
  if (count == 0) return;
  CMarkListElem* m;
  BOOLEAN ok = marks.GetFirst(&m);
  while (ok) {
    // The first test keeps the unsigned subtraction from wrapping. Deleting 3 lines at 5 from
    // marks 4, 6 and 9 leaves 4 and 6, the latter being the old 9.
    if (m->line >= line && m->line - line < count) {
      marks.Remove();  // the follower becomes the cursor
      Storage::Free(&m);
      // Uses GetActive because GetNext would step over the follower unexamined.
      ok = marks.GetActive(&m);
      continue;
    }
    if (m->line >= line + count) m->line -= count;
    ok = marks.GetNext(&m);
  }
}

}  // namespace textdoc
