// Typing, inserting and deleting text at the cursor.
#include <cstring>

#include "runlib/Storage.h"
#include "textdoc/textdoc.h"

namespace textdoc {

// Changes the text at the cursor and brings line, column, marks, view and undo records along.
// InsertTextM and DeleteText make the change and derive the cursor state afresh, but record no
// undo. Commands such as InsertChar and NewLine wrap them: they copy doomed bytes out before
// deleting, make the edit, then describe it to Do, whose last argument is 0 while more records of
// the same step follow. The cursor column may lie past the end of the line; that space is stored
// as blanks once text is typed there.
static inline BOOLEAN IsCont(uint8_t c) { return (c & 0xC0) == 0x80; }

static uint64_t CountLF(const uint8_t* p, uint64_t n) {
  uint64_t k = 0;
  const uint8_t* end = p + n;
  while (p < end) {
    const void* lf = std::memchr(p, 10, size_t(end - p));
    if (!lf) break;
    ++k;
    p = static_cast<const uint8_t*>(lf) + 1;
  }
  return k;
}

// Allocates at least one byte even for an empty copy. The block belongs to the caller, which hands
// it to Do or frees it.
static uint8_t* NewBlock(const void* src, uint64_t n) {
  uint8_t* b = nullptr;
  Storage::Allocate(&b, n ? n : 1);
  if (n) std::memcpy(b, src, size_t(n));
  return b;
}

// Has to run before the deletion, which gives these bytes over to the gap. The count is not
// clamped, so the caller keeps it within gapStart or BytesAfter().
uint8_t* CTextDoc::CopyOut(uint64_t count, BOOLEAN forward) {
  return NewBlock(forward ? buffer + gapEnd + 1 : buffer + gapStart - count, count);
}

void CTextDoc::Finish() { DocStatusPos(); }

// Offset and length of the cursor line taken afresh from the gap.
void CTextDoc::RecalcLine() {
  uint64_t start = 0;
  if (gapStart) {
    const void* lf = memrchr(buffer, 10, size_t(gapStart));
    if (lf) start = uint64_t(static_cast<const uint8_t*>(lf) - buffer) + 1;
  }
  uint64_t after = BytesAfter();
  // Never leave the cursor between the CR and the LF of a line end.
  if (gapStart > start && buffer[gapStart - 1] == 13 && (after == 0 || buffer[gapEnd + 1] == 10))
    MoveGap(gapStart - 1);
  // Read after the possible MoveGap, so a CR moved behind the gap is not counted in the offset.
  cursorOffset = uint32_t(gapStart - start);
  uint32_t rest = CalcLineLen(buffer + gapEnd + 1, uint32_t(after > 0xFFFFFFFFu ? 0xFFFFFFFFu : after));
  lineLength = cursorOffset + rest;
}

// Makes the cursor line the top line. The steps build on each other: logY first, then
// topLineStart, then the comment balance counted up to it.
void CTextDoc::ReanchorTop() {
  logY = int32_t(cursorLine);
  logX = 0;
  FixTopLineStart();
  if (commentColour != 0xFFFFFFFFu) topCommentBalance = CountCommentBalance(0, topLineStart);
  DocPosChanged();
}

// The -1 makes marks shift from the cursor line on.
BOOLEAN CTextDoc::InsertText(const void* text, uint64_t count) { return InsertTextM(text, count, -1); }

// Inserts at the cursor and leaves the cursor behind the new text. markLine is the first line
// whose marks move down, or negative for the cursor line. A return of 0 means the text was not
// inserted, and a block passed in still belongs to the caller.
BOOLEAN CTextDoc::InsertTextM(const void* text, uint64_t count, int64_t markLine) {
  if (!text || count == 0 || !buffer) return 0;
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  const uint8_t* t = static_cast<const uint8_t*>(text);
  uint64_t k64 = CountLF(t, count);
  // Added in 64 bits, so a line count that would not fit in dimY is refused before the text
  // changes.
  if (uint64_t(dimY) + k64 > 0xFFFFFFFFu) return 0;
  uint32_t k = uint32_t(k64);
  // Saved now because the insertion moves the gap; the view test further down compares the old
  // positions.
  uint64_t oldTop = topLineStart, oldGap = gapStart;
  uint32_t oldLine = cursorLine;
  if (!InsertTextInternal(text, count)) return 0;
  UpdateMarksInsert(markLine < 0 ? cursorLine : uint32_t(markLine), k);
  cursorLine += k;
  // Order matters from here: RecalcLine gives the offset that CharsBeforeCursor depends on, and
  // CalcCursorX then needs both the offset and the column.
  RecalcLine();
  cursorColumn = CharsBeforeCursor();
  SetLogDim(dimX, dimY + k);
  CalcCursorX();
  desiredX = cursorX;
  if (oldTop >= oldGap && oldLine < uint32_t(logY)) {
    // The view showed text below the cursor: it follows the cursor back.
    ReanchorTop();
  } else {
    FixTopLineStart();
    FitCursor(1);
  }
  if (k == 0)
    DocInvalidateLines(oldLine, oldLine);
  else
    DocInvalidateLines(oldLine, 0xFFFFFFFFu);
  return 1;
}

// Deletes up to count bytes on one side, clamped to what is there. It records no undo, so a caller
// that wants one copies the bytes first.
void CTextDoc::DeleteText(uint64_t count, BOOLEAN forward) {
  if (!buffer) return;
  uint64_t avail = forward ? BytesAfter() : gapStart;
  uint64_t n = count < avail ? count : avail;
  if (n == 0) return;
  const uint8_t* p = forward ? buffer + gapEnd + 1 : buffer + gapStart - n;
  // Counted before the deletion, while the bytes can still be read; marks, cursorLine and dimY are
  // all adjusted by this number.
  uint32_t k = uint32_t(CountLF(p, n));
  if (k) {
    if (forward)
      UpdateMarksDelete(cursorLine, k);
    else
      UpdateMarksDelete(cursorLine - k, k);
  }
  uint64_t delStart = forward ? gapStart : gapStart - n;
  uint64_t oldTop = topLineStart;
  int32_t oldLogY = logY;
  DeleteTextInternal(n, forward);
  if (!forward) cursorLine -= k;
  RecalcLine();
  if (!(options & toKeepBlanks)) RemoveEndBlanks();
  cursorColumn = CharsBeforeCursor();
  SetLogDim(dimX, dimY - k);
  CalcCursorX();
  desiredX = cursorX;
  // The view started at or after the deleted place and its top line is now below the cursor, so
  // its old top no longer serves and the cursor line becomes the top.
  if (oldTop >= delStart && uint32_t(oldLogY) > cursorLine) {
    ReanchorTop();
  } else {
    FixTopLineStart();
    FitCursor(1);
  }
  if (k == 0)
    DocInvalidateLines(cursorLine, cursorLine);
  else if (logY == oldLogY)
    DocInvalidateLines(cursorLine, 0xFFFFFFFFu);
  else
    DocInvalidateAll();
}

// Sets toKeepBlanks for one deletion so that exactly count bytes go and no trailing blanks with
// them; otherwise the bytes a caller copied for undo would not match. The earlier setting is
// restored afterwards.
void CTextDoc::DeleteKeep(uint64_t count, BOOLEAN forward) {
  uint32_t keep = options & toKeepBlanks;
  options |= toKeepBlanks;
  DeleteText(count, forward);
  options = (options & ~toKeepBlanks) | keep;
}

BOOLEAN CTextDoc::InsertTextUndoable(const void* text, uint64_t count) {
  // Taken before the insertion moves the cursor, since the undo record needs the place where the
  // text starts.
  uint32_t line = cursorLine, off = cursorOffset;
  if (!InsertText(text, count)) return 0;
  Do(4, count, NewBlock(text, count), 0, line, off, 1);
  return 1;
}

// Works when the cursor is at the line end with a blank before it, and returns the number of bytes
// removed. cursorColumn is left as it was, so callers set it afterwards.
uint32_t CTextDoc::RemoveEndBlanks() {
  if (cursorOffset == 0 || cursorOffset != lineLength || buffer[gapStart - 1] != ' ') return 0;
  uint32_t s = 0;
  while (s < cursorOffset && buffer[gapStart - 1 - s] == ' ') ++s;
  DeleteTextInternal(s, 0);
  lineLength -= s;
  cursorOffset -= s;
  FixTopLineStart();
  return s;
}

// Bytes of the character before / after the cursor within the line.
uint32_t CTextDoc::CharBytesBefore() const {
  if (cursorOffset == 0) return 0;
  // Walks back over continuation bytes to the lead byte: for the two bytes C3 A9 the result is 2.
  uint32_t k = 1;
  while (k < cursorOffset && IsCont(buffer[gapStart - k])) ++k;
  return k;
}

uint32_t CTextDoc::CharBytesAfter() const {
  uint32_t rest = lineLength - cursorOffset;
  if (rest == 0) return 0;
  uint32_t k = 1;
  while (k < rest && IsCont(buffer[gapEnd + 1 + k])) ++k;
  return k;
}

// Gives the distance in pixels, greater than zero, from the cursor to the next soft tab stop. The
// default is the next multiple of 8: x 20 goes to 24 and x 24 to 32. If the line above reaches
// further than x, the start of its next word is used instead.
void CTextDoc::TabTarget(int32_t* delta) {
  int32_t x = int32_t(cursorX);
  int32_t target = (x / 8) * 8 + 8;
  if (cursorLine > 0) {
    uint64_t start;
    uint32_t len;
    LocateLine(cursorLine - 1, &start, &len);
    const char* s = reinterpret_cast<const char*>(buffer + start);  // above the cursor: before the gap
    if (x < DocTextWidth(s, len)) {
      uint32_t k = 0;
      // smallest character count whose width reaches x
      do {
        ++k;
        while (k < len && IsCont(uint8_t(s[k]))) ++k;
      } while (k < len && DocTextWidth(s, k) < x);
      // Leaves the word under x, then the blanks after it. With "foo  bar" above, characters 8
      // wide and x 8, k goes from 1 to 3 to 5, so the target is 40 and the delta 32.
      if (k < len && s[k] != ' ') {
        while (k < len && s[k] != ' ' && s[k] != '\t') ++k;
      }
      while (k < len && (s[k] == ' ' || s[k] == '\t')) ++k;
      int32_t t = DocTextWidth(s, k);
      if (t > x) target = t;
    }
  }
  *delta = target - x;
}

// Handles one typed byte in four ways: first byte of an empty text, past the line end, inserting,
// or overwriting. Soft tabs become blanks in insert mode inside a line and otherwise just move the
// cursor.
void CTextDoc::InsertChar(char ch) {
  if (!buffer) return;
  uint8_t c = uint8_t(ch);
  BOOLEAN hard = (options & toHardTabs) != 0;
  // Each byte of a UTF-8 character arrives on its own; the bytes after the
  // first join the step that typed the first, so one undo takes back all.
  const TUndoRecord& h = undo[undoHead];
  uint32_t headBefore = undoHead;
  // Decided before the edit, because the edit moves the cursor and the undo head. The last record
  // must be an insertion that ended exactly at the cursor.
  BOOLEAN joinStep = IsCont(c) && !replaying && undoHead != undoBottom && (h.type == 1 || h.type == 4) &&
                     h.undoLine == cursorLine && h.undoOffset == cursorOffset;
  if (length == 0) {
    InsertText(&c, 1);
    cursorColumn = IsCont(c) ? 0 : 1;
    CalcCursorX();
    Do(1, 0, nullptr, char(c), 0, 0, 1);
  } else {
    uint32_t chars = LineChars();
    uint32_t col = cursorColumn, oldOff = cursorOffset;
    if (col >= chars) {
      // A blank past the text moves the column and stores nothing, so no trailing blanks or undo
      // records arise.
      if (c == ' ') {
        cursorColumn += 1;
        CalcCursorX();
        desiredX = cursorX;
        Finish();
        return;
      }
      if (c == 9 && !hard) {
        int32_t d;
        TabTarget(&d);
        SetLinePtIndex(cursorLine, int32_t(cursorX) + d, 0);
        Finish();
        return;
      }
      // Fills the empty columns with blanks in the same block: 5 characters and column 8 give 3
      // blanks plus the byte, undone as one record.
      uint32_t fill = col - chars;
      uint8_t* block = nullptr;
      Storage::Allocate(&block, uint64_t(fill) + 1);
      std::memset(block, ' ', fill);
      block[fill] = c;
      // If the insertion fails the block is freed here; after success it is passed to Do.
      if (!InsertText(block, uint64_t(fill) + 1)) {
        Storage::Free(&block);
        return;
      }
      Do(4, uint64_t(fill) + 1, block, 0, cursorLine, oldOff, 1);
    } else if ((options & toInsertMode) || BytesAfter() == 0 || IsCont(c)) {
      if (c == 9 && !hard && (options & toInsertMode)) {
        int32_t d;
        TabTarget(&d);
        int32_t sw = DocSpaceWidth();
        // Rounds up to whole blanks: a distance of 20 with blanks 8 wide gives 27 / 8 = 3.
        uint32_t n = uint32_t((d + sw - 1) / (sw > 0 ? sw : 1));
        if (n == 0) n = 1;
        uint8_t* block = nullptr;
        Storage::Allocate(&block, n);
        std::memset(block, ' ', n);
        if (!InsertText(block, n)) {
          Storage::Free(&block);
          return;
        }
        Do(4, n, block, 0, cursorLine, oldOff, 1);
      } else if (c == 9 && !hard) {
        int32_t d;
        TabTarget(&d);
        SetLinePtIndex(cursorLine, int32_t(cursorX) + d, 0);
        Finish();
        return;
      } else {
        if (!InsertText(&c, 1)) return;
        Do(1, 0, nullptr, char(c), cursorLine, oldOff, 1);
      }
    } else {
      if (c == 9 && !hard) {
        int32_t d;
        TabTarget(&d);
        SetLinePtIndex(cursorLine, int32_t(cursorX) + d, 0);
        Finish();
        return;
      }
      uint32_t n = CharBytesAfter();
      if (n <= 1) {
        // Recorded before the write: with an empty gap, gapStart and gapEnd + 1 are the same byte.
        // Moving both gap ends by one then swaps the byte in place, so the text length and line
        // length do not change.
        Do(3, 0, nullptr, char(buffer[gapEnd + 1]), cursorLine, oldOff, 0);
        buffer[gapStart] = c;
        ++gapStart;
        ++gapEnd;
        ++cursorOffset;
        cursorColumn = col + 1;
        CalcCursorX();
        DocInvalidateLines(cursorLine, cursorLine);
      } else {
        // A character of several bytes cannot be swapped for one byte in place, so it is deleted
        // and the new byte inserted, with one undo record for each half.
        uint8_t* old = CopyOut(n, 1);
        DeleteKeep(n, 1);
        Do(6, n, old, 0, cursorLine, oldOff, 0);
        if (!InsertText(&c, 1)) return;
      }
      Do(1, 0, nullptr, char(c), cursorLine, oldOff, 1);
    }
  }
  // Joins when exactly one record was added, with the index wrapping at UndoSlots. undoBottom is
  // tested again because recording may have moved it.
  if (joinStep && undoHead == (headBefore + 1) % UndoSlots && headBefore != undoBottom)
    undo[headBefore].groupEnd = 0;
  desiredX = cursorX;
  SetSaved(0);
  DocInvalidateLines(cursorLine, cursorLine);
  Finish();
}

// Splits the line at the cursor and carries the indentation over. Blanks before the split go
// first, under their own record, which joins the record of the line end in one step.
void CTextDoc::NewLine() {
  if (!buffer) return;
  const char* eol = bareLF ? "\n" : "\r\n";
  uint32_t eolLen = bareLF ? 1 : 2;
  if (length == 0) {
    InsertText(eol, eolLen);
    Do(4, eolLen, NewBlock(eol, eolLen), 0, 0, 0, 1);
    SetSaved(0);
    Finish();
    return;
  }
  uint8_t ind = (options & toHardTabs) ? 9 : ' ';
  uint32_t i = 0;
  const uint8_t* ls = buffer + gapStart - cursorOffset;
  while (i < cursorOffset && ls[i] == ind) ++i;
  uint32_t carried = 0, virt = 0;
  BOOLEAN inside = cursorColumn < LineChars();
  // With text behind the cursor the indentation is inserted as real bytes; at the line end just
  // the column moves. After "    foo" i is 4, so virt is 4 and the new line stays empty.
  if ((options & toAutoIndent) && i < cursorOffset) {
    if (cursorOffset < lineLength)
      carried = i;
    else
      virt = i;
  }
  if (inside) {
    uint32_t s = 0;
    while (s < cursorOffset && buffer[gapStart - 1 - s] == ' ') ++s;
    if (s > 0 && s < cursorOffset + 1) {
      uint32_t off = cursorOffset;
      uint8_t* sp = CopyOut(s, 0);
      DeleteKeep(s, 0);
      Do(5, s, sp, 0, cursorLine, off, 0);
      if (carried > cursorOffset) carried = cursorOffset;
    }
  }
  // Read after the blanks are gone, so the record names the place where the line end really goes
  // in.
  uint32_t oldLine = cursorLine, oldOff = cursorOffset;
  uint32_t n = eolLen + carried;
  uint8_t* block = nullptr;
  Storage::Allocate(&block, n);
  std::memcpy(block, eol, eolLen);
  std::memset(block + eolLen, ind, carried);
  // At offset 0 the whole line moves down and its mark goes with it. Further right the first part
  // stays, so marks shift from the next line on.
  if (!InsertTextM(block, n, cursorOffset ? cursorLine + 1 : cursorLine)) {
    Storage::Free(&block);
    return;
  }
  Do(4, n, block, 0, oldLine, oldOff, 1);
  // InsertTextM has set the column to the end of the stored text, so the unstored indentation is
  // added afterwards.
  cursorColumn = CharsBeforeCursor() + virt;
  CalcCursorX();
  desiredX = cursorX;
  DocInvalidateLines(oldLine, 0xFFFFFFFFu);
  SetSaved(0);
  Finish();
}

// Past the text it steps back one column, inside a line it deletes a character, and at column 0 it
// joins the line to the one above.
void CTextDoc::BackspaceChar() {
  if (!buffer || length == 0) return;
  if (cursorColumn > 0) {
    uint32_t chars = LineChars();
    if (cursorColumn > chars) {
      cursorColumn -= 1;
      CalcCursorX();
      desiredX = cursorX;
    } else {
      uint32_t k = CharBytesBefore();
      uint32_t col = cursorColumn, oldOff = cursorOffset;
      // At the line end the blanks in front of the deleted character go too, or they would be left
      // trailing. Backspace after "ab   x" removes 4 bytes and leaves "ab".
      if (cursorOffset == lineLength && cursorOffset >= 2) {
        while (k < cursorOffset && buffer[gapStart - 1 - k] == ' ') ++k;
      }
      uint8_t* b = CopyOut(k, 0);
      char single = char(buffer[gapStart - 1]);
      DeleteKeep(k, 0);
      if (k == 1) {
        Storage::Free(&b);
        Do(2, 0, nullptr, single, cursorLine, oldOff, 1);
      } else {
        Do(5, k, b, 0, cursorLine, oldOff, 1);
      }
      // Set from the old column, not the text length, so the cursor moves back one place even if
      // several blanks went: in "ab   x" from 6 to 5.
      cursorColumn = col - 1;
      CalcCursorX();
      desiredX = cursorX;
      DocInvalidateLines(cursorLine, cursorLine);
      SetSaved(0);
    }
  } else if (cursorLine > 0 && cursorOffset == 0) {
    // Takes CR and LF together, so that no lone CR is left in the joined line.
    uint32_t n = (gapStart >= 2 && buffer[gapStart - 2] == 13) ? 2 : 1;
    uint32_t oldLine = cursorLine;
    uint8_t* b = CopyOut(n, 0);
    DeleteKeep(n, 0);
    Do(5, n, b, 0, oldLine, 0, 1);
    DocInvalidateLines(cursorLine, 0xFFFFFFFFu);
    SetSaved(0);
  }
  Finish();
}

// Deletes a character, or with word set a run and the blanks behind it. At or past the line end it
// joins the next line instead.
void CTextDoc::DeleteChar(BOOLEAN word) {
  if (!buffer || BytesAfter() == 0) return;
  uint32_t chars = LineChars();
  if (cursorColumn >= chars) {
    if (cursorLine + 1 >= dimY) return;
    uint32_t col = cursorColumn;
    const uint8_t* a = buffer + gapEnd + 1 + (lineLength - cursorOffset);
    uint32_t skip = lineLength - cursorOffset;
    if (skip) {
      // Cursor inside a line with trailing characters: cannot happen past the end.
      (void)a;
    }
    uint32_t n = (buffer[gapEnd + 1] == 13 && BytesAfter() >= 2) ? 2 : 1;
    uint32_t oldOff = cursorOffset;
    uint8_t* b = CopyOut(n, 1);
    DeleteKeep(n, 1);
    Do(6, n, b, 0, cursorLine, oldOff, 0);
    // The joined text must begin at the cursor column: 5 characters and column 8 put 3 blanks
    // between the two parts.
    uint32_t fill = col > chars ? col - chars : 0;
    if (fill) {
      uint8_t* sp = nullptr;
      Storage::Allocate(&sp, fill);
      std::memset(sp, ' ', fill);
      // The spaces go before the joined text, the cursor stays before them.
      InsertText(sp, fill);
      Do(4, fill, sp, 0, cursorLine, oldOff, 1);
    } else {
      // Nothing was inserted, but the previous record was passed with 0, so an empty record ends
      // the step.
      Do(4, 0, nullptr, 0, cursorLine, oldOff, 1);
    }
    cursorColumn = col;
    CalcCursorX();
    desiredX = cursorX;
    DocInvalidateLines(cursorLine, 0xFFFFFFFFu);
    SetSaved(0);
  } else {
    uint32_t rest = lineLength - cursorOffset;
    const uint8_t* a = buffer + gapEnd + 1;
    uint32_t n;
    if (!word) {
      n = CharBytesAfter();
    } else {
      n = 0;
      if (IsWordByte(a[0])) {
        while (n < rest && IsWordByte(a[n])) ++n;
      } else if (a[0] == ' ') {
      } else {
        while (n < rest && !IsWordByte(a[n]) && a[n] != ' ' && a[n] != 13) ++n;
      }
      while (n < rest && a[n] == ' ') ++n;
      // A run can be empty, for example at a CR; one character is deleted then, so the command
      // still has an effect.
      if (n == 0) n = CharBytesAfter();
    }
    uint32_t col = cursorColumn;
    // When the deletion reaches the line end, the blanks before the cursor would be left trailing.
    // Moving the gap back puts them in the same deletion and record: in "foo  bar" at offset 5, n
    // grows from 3 to 5 and the record starts at 3.
    if (word && cursorOffset > 0 && n == rest) {
      uint32_t s = 0;
      while (s < cursorOffset && buffer[gapStart - 1 - s] == ' ') ++s;
      if (s) {
        MoveGap(gapStart - s);
        cursorOffset -= s;
        n += s;
      }
    }
    uint32_t off = cursorOffset;
    uint8_t* b = CopyOut(n, 1);
    DeleteKeep(n, 1);
    Do(6, n, b, 0, cursorLine, off, 1);
    cursorColumn = col;
    CalcCursorX();
    desiredX = cursorX;
    DocInvalidateLines(cursorLine, cursorLine);
    SetSaved(0);
  }
  Finish();
}

void CTextDoc::DeleteLine() {
  if (!buffer || length == 0) return;
  SetLineIndex(cursorLine, 0);
  // The last line has no successor to move up, so just its text is removed and the line itself
  // stays, empty.
  if (cursorLine + 1 >= dimY) {
    if (lineLength > 0) {
      uint32_t n = lineLength;
      uint8_t* b = CopyOut(n, 1);
      DeleteKeep(n, 1);
      Do(6, n, b, 0, cursorLine, 0, 1);
      SetSaved(0);
    }
  } else {
    uint64_t after = BytesAfter();
    uint32_t n = LineEnd(buffer + gapEnd + 1, uint32_t(after > 0xFFFFFFFFu ? 0xFFFFFFFFu : after));
    if (n == 0) n = 1;  // an empty line: just its LF
    uint8_t* b = CopyOut(n, 1);
    DeleteKeep(n, 1);
    Do(6, n, b, 0, cursorLine, 0, 1);
    DocInvalidateLines(cursorLine, 0xFFFFFFFFu);
    SetSaved(0);
  }
  cursorColumn = cursorX = desiredX = 0;
  Finish();
}

// Counts LFs and leaves the work to DeleteText, without an undo record. Forward it deletes from
// the cursor through the LF numbered count, or to the end of the text if there are fewer.
void CTextDoc::DeleteLines(uint32_t count, BOOLEAN forward) {
  if (!buffer) return;
  if (forward) {
    uint64_t after = BytesAfter();
    if (after == 0) return;
    const uint8_t* p = buffer + gapEnd + 1;
    uint64_t n = 0;
    uint32_t k = 0;
    while (n < after && k < count) {
      const void* lf = std::memchr(p + n, 10, size_t(after - n));
      if (!lf) {
        n = after;
        break;
      }
      n = uint64_t(static_cast<const uint8_t*>(lf) - p) + 1;
      ++k;
    }
    DeleteText(n, 1);
  } else {
    if (gapStart == 0) return;
    uint64_t i = gapStart;
    uint32_t k = 0;
    uint64_t from = 0;
    while (i > 0) {
      const void* lf = memrchr(buffer, 10, size_t(i));
      if (!lf) break;
      i = uint64_t(static_cast<const uint8_t*>(lf) - buffer);
      // One LF more than count is needed, since the first found merely ends the line above. With
      // count 1 the second LF marks the start of the previous line; if there is none, from stays
      // 0.
      if (++k == count + 1) {
        from = i + 1;
        break;
      }
    }
    DeleteText(gapStart - from, 0);
  }
}

void CTextDoc::DeleteToBegin() {
  if (!buffer || length == 0) return;
  DeleteKeep(cursorOffset, 0);
  cursorColumn = cursorX = desiredX = 0;
  DocInvalidateLines(cursorLine, cursorLine);
  SetSaved(0);
  Finish();
}

void CTextDoc::DeleteToEnd() {
  if (!buffer || length == 0) return;
  DeleteKeep(lineLength - cursorOffset, 1);
  // DeleteKeep leaves blanks alone, so those now at the line end are removed here, whatever
  // toKeepBlanks says.
  RemoveEndBlanks();
  lineLength = cursorOffset;
  cursorColumn = CharsBeforeCursor();
  CalcCursorX();
  desiredX = cursorX;
  DocInvalidateLines(cursorLine, cursorLine);
  SetSaved(0);
  Finish();
}

// Deletes on one side of the cursor, then inserts there. A deleteCount beyond the available bytes
// makes it return with nothing changed, unlike DeleteText, which clamps.
void CTextDoc::Replace(uint32_t deleteCount, const void* text, uint32_t insertCount, BOOLEAN forward) {
  if (!buffer) return;
  uint64_t avail = forward ? BytesAfter() : gapStart;
  if (deleteCount > avail) return;
  if (deleteCount) {
    uint8_t* b = CopyOut(deleteCount, forward);
    DeleteKeep(deleteCount, forward);
    Do(6, deleteCount, b, 0, cursorLine, cursorOffset, 0);
  }
  // Read after the deletion, because a backward one moves the cursor. Both branches below end the
  // undo step, the second with an empty record when no text was inserted.
  uint32_t line = cursorLine, off = cursorOffset;
  if (insertCount && text && InsertText(text, insertCount))
    Do(4, insertCount, NewBlock(text, insertCount), 0, line, off, 1);
  else
    Do(4, 0, nullptr, 0, line, off, 1);
  SetSaved(0);
}

}  // namespace textdoc
