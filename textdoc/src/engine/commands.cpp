// Key bindings, the editing and movement commands, and find and replace.
#include <cstring>

#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "textdoc/textdoc.h"

namespace textdoc {

namespace {
// Turns key codes into commands and carries them out on the document. TranslateKey rewrites a key
// event as a command and starts or ends the selection on the way, and DoCommand then runs it. A
// selection is the range between the anchor fields and the cursor while blockMarked is set, so
// commands move the cursor and leave the anchor alone to extend it. The cursor is erased before a
// change and shown again afterwards. The find and replace commands build on the same state,
// leaving a match selected so that a replacement can check it.
struct TKeyBind {
  uint32_t code;
  uint32_t command;
};
// Codes here do not carry the 0x10000 bit, which KeyCommand removes before it searches the table.
// A key that needs another command with that bit belongs in the switch there.
const TKeyBind ShiftFreeKeys[] = {
    {0xD0D, cmNewLine},      {0x808, cmBackspace},    {0x2100, cmPageUp},      {0x2200, cmPageDown},
    {0x2300, cmLineEnd},     {0x2400, cmLineHome},    {0x2500, cmCharLeft},    {0x2600, cmLineUp},
    {0x2700, cmCharRight},   {0x2800, cmLineDown},    {0x2D00, cmInsertKey},   {0x2E00, cmDeleteChar},
    {0x7100, cmNextMark},    {0x7200, cmFindDown},    {0x22100, cmTextStart},  {0x22200, cmTextEnd},
    {0x22300, cmTextEnd},    {0x22400, cmTextStart},  {0x22500, cmWordLeft},   {0x22600, cmScrollUp},
    {0x22700, cmWordRight},  {0x22800, cmScrollDown}, {0x22D00, cmCopy},       {0x22E00, cmDeleteWord},
    {0x24101, cmSelectAll},  {0x24303, cmCopy},       {0x24606, cmSearchFind}, {0x24808, cmSearchReplace},
    {0x24C0C, cmDeleteLine}, {0x25414, cmDeleteWord}, {0x25616, cmPaste},      {0x25818, cmCut},
    {0x25919, cmRedo},       {0x25A1A, cmUndo},       {0x27100, cmToggleMark},
};

BOOLEAN InList(uint32_t id, const uint32_t* list, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (list[i] == id) return 1;
  return 0;
}

}  // namespace

uint32_t KeyCommand(uint32_t code, BOOLEAN multiLine) {
  // The layer marks dedicated navigation keys; that bit does not change the binding.
  code &= ~uint32_t(0x40000);
  // These codes are tested while the 0x10000 bit is still present, because it changes the command:
  // 0x17100 goes to the previous mark, while 0x7100 is found in the table as the next mark.
  switch (code) {
    case 0x17100: return cmPrevMark;
    case 0x17200: return cmFindUp;
    case 0x37100: return cmClearMarks;
    case 0x12E00: return cmCut;
    case 0x12D00: return cmPaste;
    // Outside a selection of several lines this key gives 0, so TranslateKey leaves the event as
    // it is.
    case 0x909: return multiLine ? cmIndentBlock : 0;
    case 0x10909: return multiLine ? cmUnindentBlock : cmTabLeft;
  }
  code &= ~uint32_t(0x10000);
  for (const TKeyBind& k : ShiftFreeKeys)
    if (k.code == code) return k.command;
  return 0;
}

BOOLEAN CTextDoc::TranslateKey(uint32_t* type, uint32_t* code) {
  if (!(*type & 0x5)) return 0;
  BOOLEAN multi = blockMarked && anchorLine != cursorLine;
  uint32_t cmd = KeyCommand(*code, multi);
  if (cmd == 0) return 0;
  // Taken from the original code, as KeyCommand drops the 0x10000 bit from its own copy only. For
  // 0x12500 the command is cmCharLeft and the selection is extended.
  BOOLEAN extend = ((*code >> 16) & 0x9) != 0;
  if (extend && !blockMarked) {
    static const uint32_t keepOff[] = {cmUndo,       cmRedo,         cmIndentBlock, cmUnindentBlock, cmNewLine,
                                       cmBackspace,  cmDeleteChar,   cmDeleteWord,  cmPrevMark,      cmNextMark,
                                       cmClearMarks, cmTabLeft,      cmCut,         cmCopy,          cmPaste,
                                       cmSearchFind, cmSearchReplace};
    if (!InList(cmd, keepOff, sizeof(keepOff) / sizeof(keepOff[0]))) {
      // The anchor is set at the cursor before the command moves it, so the selection runs from
      // the old position to the new one. The commands in keepOff edit, search or jump to marks and
      // do not start a selection.
      anchorLine = cursorLine;
      anchorOffset = cursorOffset;
      SetSelectActive(1);
    }
  } else if (!extend && blockMarked) {
    static const uint32_t keepOn[] = {cmIndentBlock, cmUnindentBlock, cmNewLine,      cmBackspace,
                                      cmDeleteChar,  cmDeleteWord,    cmCut,          cmCopy,
                                      cmPaste,       cmSearchFind,    cmSearchReplace};
    // Commands in keepOn work on the selection and must find it still active. The others end it
    // here.
    if (!InList(cmd, keepOn, sizeof(keepOn) / sizeof(keepOn[0]))) {
      SetSelectActive(0);
      if (selectionShown) DisplaySelect();
      // A plain left or right key on a selection goes to its edge instead of moving one character.
      // The later commands still read the anchor fields to find that edge.
      if (cmd == cmCharLeft) cmd = cmSelectionStart;
      if (cmd == cmCharRight) cmd = cmSelectionEnd;
    }
  }
  *type = 0x1000;
  *code = cmd;
  return 1;
}

void CTextDoc::HomeToIndent() {
  // Brings a cursor standing beyond the line end back to the text first, so the offsets below
  // match its position.
  SetLineIndex(cursorLine, cursorColumn > LineChars() ? LineChars() : cursorColumn);
  uint64_t start = gapStart - cursorOffset;
  uint32_t i = 0;
  while (i < lineLength && (At(start + i) == ' ' || At(start + i) == 9)) ++i;
  BOOLEAN allBlank = cursorOffset <= i;
  BOOLEAN atBlank = cursorOffset < lineLength && (At(gapStart) == ' ' || At(gapStart) == 9);
  // Switches between the first non-blank byte and column 0. On a line of four spaces and an x, the
  // cursor goes from 5 to 4, then to 0, then back to 4.
  if (allBlank && !atBlank && cursorOffset == i)
    SetLineIndex(cursorLine, 0);
  else
    SetLineByteIndex(cursorLine, i);
}

// The first switch runs commands that need no shared steps. The rest must be in the list below as
// well as in the second switch: the list decides whether the cursor is erased, the selection
// redrawn and the cursor shown again. An id found in neither gives 0.
BOOLEAN CTextDoc::DoCommand(uint32_t id) {
  switch (id) {
    case cmInsertMode:
    case cmInsertKey:
      options ^= toInsertMode;
      DocCheckCommand(cmInsertMode, (options & toInsertMode) != 0);
      return 1;
    case cmAutoIndent:
    case cmAutoIndentKey:
      options ^= toAutoIndent;
      DocCheckCommand(cmAutoIndent, (options & toAutoIndent) != 0);
      return 1;
    case cmHardTabs:
      options ^= toHardTabs;
      DocCheckCommand(cmHardTabs, (options & toHardTabs) != 0);
      return 1;
    case cmSelectAll:
      if (cursorShown) DocEraseCursor();
      SetSelectActive(0);
      if (selectionShown) DisplaySelect();
      // The line number is one too high on purpose, as SetLineIndex cuts it to the last line. The
      // next call goes to the end of that line, and the anchor then goes to the start of the text.
      SetLineIndex(dimY, 0);
      SetLineByteIndex(cursorLine, 0xFFFFFFFFu);
      FitCursor(1);
      anchorLine = 0;
      anchorOffset = 0;
      SetSelectActive(1);
      DisplaySelect();
      return 0;
    case cmPrevMark: PrevMark(); return 1;
    case cmNextMark: NextMark(); return 1;
    case cmToggleMark: ToggleMark(cursorLine, markColour); return 1;
    case cmClearMarks:
      if (marks.first) {
        marks.DisposeList();
        DocInvalidateAll();
      }
      return 1;
    case cmFindDown:
    case cmFindUp:
      if (findText[0] == 0) return 1;
      // The direction stays in searchOptions, so a later cmFindNext goes the same way.
      if (id == cmFindDown)
        searchOptions &= ~soUp;
      else
        searchOptions |= soUp;
      FindNext();
      return 1;
    case cmFindNext: FindNext(); return 1;
    case cmMarkAll: MarkAll(); return 1;
    case cmReplaceOne: ReplaceOne(); return 1;
    case cmReplaceAll: ReplaceAll(); return 1;
  }
  static const uint32_t second[] = {cmUndo,         cmRedo,     cmIndentBlock, cmUnindentBlock, cmCharLeft,
                                    cmCharRight,    cmWordLeft, cmWordRight,   cmLineHome,      cmLineEnd,
                                    cmLineUp,       cmLineDown, cmPageUp,      cmPageDown,      cmTextStart,
                                    cmTextEnd,      cmNewLine,  cmBackspace,   cmDeleteChar,    cmDeleteWord,
                                    cmDeleteLine,   cmScrollUp, cmScrollDown,  cmTabLeft,       cmSelectionStart,
                                    cmSelectionEnd, cmCut,      cmCopy,        cmPaste,         cmDelete};
  if (!InList(id, second, sizeof(second) / sizeof(second[0]))) return 0;
  if (cursorShown) DocEraseCursor();
  BOOLEAN ed = docEditable;
  BOOLEAN hard = (options & toHardTabs) != 0;
  // At least 1, so that a page command still moves when the view has no full line.
  uint32_t v = pageY > 0 ? uint32_t(pageY) : 1;
  switch (id) {
    case cmUndo: if (ed) Undo(); break;
    case cmRedo: if (ed) Redo(); break;
    case cmIndentBlock: if (ed) IndentBlock(hard ? 1 : 2); break;
    case cmUnindentBlock: if (ed) IndentBlock(hard ? -1 : -2); break;
    case cmCharLeft:
      if (cursorColumn > 0) SetLineIndex(cursorLine, cursorColumn - 1);
      break;
    case cmCharRight:
      // The line length is not checked, so the cursor may go beyond the end of the text. The limit
      // keeps the column within the signed range.
      if (cursorColumn < 0x7FFFFFFFu) SetLineIndex(cursorLine, cursorColumn + 1);
      break;
    case cmWordLeft: PrevWord(); break;
    case cmWordRight: NextWord(); break;
    case cmLineHome: HomeToIndent(); break;
    case cmLineEnd: SetLineByteIndex(cursorLine, lineLength); break;
    case cmLineUp:
      if (cursorLine > 0) SetLinePtIndex(cursorLine - 1, int32_t(desiredX), 1);
      break;
    case cmLineDown:
      if (cursorLine + 1 < dimY) SetLinePtIndex(cursorLine + 1, int32_t(desiredX), 1);
      break;
    case cmPageUp:
      if (cursorLine > 0) {
        uint32_t t = uint32_t(logY);
        // Subtracts no more than the value itself, since the unsigned result would wrap below
        // zero. With the top line at 3 and a page of 25 the new top is 0.
        ScrollTo(logX, int32_t(t - (t < v ? t : v)));
        SetLinePtIndex(cursorLine - (cursorLine < v ? cursorLine : v), int32_t(desiredX), 1);
        DocInvalidateAll();
      }
      break;
    case cmPageDown:
      if (cursorLine + 1 < dimY) {
        uint32_t t = uint32_t(logY);
        SetLinePtIndex(cursorLine + v, int32_t(desiredX), 1);
        int64_t room = int64_t(dimY) - t - v;
        int64_t step = room < int64_t(v) ? room : int64_t(v);
        if (step > 0) ScrollTo(logX, int32_t(t + step));
        DocInvalidateAll();
      }
      break;
    case cmTextStart: SetLineIndex(0, 0); break;
    case cmTextEnd:
      if (dimY) SetLineIndex(dimY - 1, 0);
      break;
    case cmNewLine:
      if (ed) {
        // A selection is removed before the line break goes in, so the new line replaces it.
        if (blockMarked) ClipDelete();
        NewLine();
      }
      break;
    case cmBackspace:
      if (ed) {
        // With a selection, the key deletes just that and no further character. The delete keys
        // below follow the same rule.
        if (blockMarked) ClipDelete();
        else BackspaceChar();
      }
      break;
    case cmDeleteChar:
    case cmDeleteWord:
      if (ed) {
        if (blockMarked) ClipDelete();
        else DeleteChar(id == cmDeleteWord);
      }
      break;
    case cmDeleteLine: if (ed) DeleteLine(); break;
    case cmScrollUp:
    case cmScrollDown: {
      int32_t ox = logX, oy = logY;
      if (id == cmScrollUp) {
        if (logY == 0) break;
        ScrollTo(logX, logY - 1);
        if (cursorLine >= uint32_t(logY) + v && cursorLine != 0)
          SetLinePtIndex(cursorLine - 1, int32_t(desiredX), 1);
      } else {
        if (uint32_t(logY) + v >= dimY) break;
        ScrollTo(logX, logY + 1);
        if (cursorLine < uint32_t(logY) && cursorLine + 1 < dimY)
          SetLinePtIndex(cursorLine + 1, int32_t(desiredX), 1);
      }
      int32_t dx, dy;
      if (PtDiff(ox, oy, logX, logY, &dx, &dy))
        DocShift(dx, dy);
      else
        DocInvalidateAll();
      break;
    }
    case cmTabLeft:
      // Goes to the nearest multiple of 8 to the left. Subtracting 1 first makes a cursor already
      // on a stop move on: column 17 goes to 16, and 16 goes to 8.
      if (cursorColumn > 0) SetLineIndex(cursorLine, ((cursorColumn - 1) / 8) * 8);
      break;
    case cmSelectionStart:
      // Moves only when the anchor is the earlier end; otherwise the cursor is already at the
      // start of the selection.
      if (anchorLine < cursorLine || (anchorLine == cursorLine && anchorOffset < cursorOffset))
        SetLineByteIndex(anchorLine, anchorOffset);
      break;
    case cmSelectionEnd:
      if (anchorLine > cursorLine || (anchorLine == cursorLine && anchorOffset > cursorOffset))
        SetLineByteIndex(anchorLine, anchorOffset);
      break;
    case cmCut:
      // In a read-only document cutting turns into copying, so the text still reaches the
      // clipboard.
      if (ed) ClipCut();
      else ClipCopy();
      break;
    case cmCopy: ClipCopy(); break;
    case cmPaste: if (ed) ClipPaste(); break;
    case cmDelete: if (ed) ClipDelete(); break;
  }
  if (blockMarked) {
    // The selection may now span more or fewer lines: Indent block follows.
    DocSelectionChanged(1);
    DisplaySelect();
  }
  FitCursor(1);
  DocShowCursor();
  return 1;
}

void CTextDoc::TypeChar(uint8_t c) {
  // Control codes below 32 other than tab are refused, as is any typing in a read-only document.
  if (!docEditable || (c != 9 && c < 32)) return;
  if (cursorShown) DocEraseCursor();
  if (blockMarked) ClipDelete();
  InsertChar(char(c));
  FitCursor(1);
  DocShowCursor();
}

void CTextDoc::ClickAt(int32_t x, int32_t y, BOOLEAN doubleClick) {
  if (cursorShown) DocEraseCursor();
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  // The first 8 pixels are a margin and are taken off, while scrolled columns are added: x = 20
  // with logX = 2 gives 28. An x below 9 gives 0, even when the view is scrolled sideways.
  int32_t px = x < 9 ? 0 : x + (logX - 1) * 8;
  int32_t line = logY + (lineHeight > 0 ? y / lineHeight : 0);
  if (line < 0) line = 0;
  SetLinePtIndex(uint32_t(line), px, 1);
  if (!doubleClick || !buffer || length == 0) return;
  uint64_t after = BytesAfter();
  uint8_t at = after ? buffer[gapEnd + 1] : 0;
  // A double click inside a word, or on the space right after it, first goes back to the word so
  // that the whole of it is selected.
  BOOLEAN atLineEnd = cursorOffset >= lineLength;
  if (gapStart > 0 && after > 0 && !atLineEnd && (IsWordByte(at) || at == ' ') &&
      cursorOffset > 0 && IsWordByte(buffer[gapStart - 1]))
    PrevWord();
  // Read again, because PrevWord may have moved the cursor and the gap with it. At the line end
  // the byte is taken as 0, which the branches below treat as no character.
  after = BytesAfter();
  at = after && cursorOffset < lineLength ? buffer[gapEnd + 1] : 0;
  anchorLine = cursorLine;
  anchorOffset = cursorOffset;
  SetSelectActive(1);
  if (at && IsWordByte(at)) {
    uint32_t n = 0;
    const uint8_t* a = buffer + gapEnd + 1;
    uint32_t rest = lineLength - cursorOffset;
    while (n < rest && IsWordByte(a[n])) ++n;
    SetLineByteIndex(cursorLine, cursorOffset + n);
  } else if (at && at != ' ' && !(at == 13 && cursorOffset + 1 == lineLength && cursorLine + 1 < dimY)) {
    uint32_t n = 1;
    uint32_t rest = lineLength - cursorOffset;
    while (n < rest && (buffer[gapEnd + 1 + n] & 0xC0) == 0x80) ++n;
    // Here the anchor goes behind the single character and the cursor stays in front of it, the
    // reverse of the word case above.
    anchorOffset = cursorOffset + n;
  } else if (at != ' ' && cursorLine + 1 < dimY) {
    // The line end is a character too: the line break alone is selected.
    anchorLine = cursorLine + 1;
    anchorOffset = 0;
  } else {
    SetSelectActive(0);
  }
  DisplaySelect();
}

BOOLEAN CTextDoc::DropText(const char* text, int32_t x, int32_t y) {
  if (!text || !docEditable) return 0;
  // The text must end within 65535 bytes, otherwise the drop is refused.
  const void* nul = std::memchr(text, 0, 65535);
  if (!nul) return 0;
  uint32_t n = uint32_t(static_cast<const char*>(nul) - text);
  ClickAt(x, y, 0);
  if (n == 0) return 1;
  uint32_t chars = LineChars();
  // A drop beyond the line end is filled with spaces up to that column. With 4 characters on the
  // line and the cursor at column 10, 6 spaces go in front of the text.
  uint32_t fill = cursorColumn > chars ? cursorColumn - chars : 0;
  uint8_t* block = nullptr;
  Storage::Allocate(&block, uint64_t(n) + fill);
  std::memset(block, ' ', fill);
  std::memcpy(block + fill, text, n);
  // The position is noted before the insertion, so that Do receives the point where the text went
  // in. The block is freed here only when the insertion fails; otherwise it is handed to Do.
  uint32_t line = cursorLine, off = cursorOffset;
  if (!InsertText(block, uint64_t(n) + fill)) {
    Storage::Free(&block);
    return 0;
  }
  Do(4, uint64_t(n) + fill, block, 0, line, off, 1);
  SetSaved(0);
  DocStatusPos();
  return 1;
}

// Fixed answers, given without asking the user. FindNext goes on from the top only for the answer
// 6, so with this method a downward search ends at the end of the text.
uint32_t CTextDoc::DocAsk(uint32_t kind, const char*, const char*) {
  return kind == akWrap ? 7u : (kind == akSaveFirst ? 5u : 4u);
}

void CTextDoc::SelectionToFindText() {
  // Only a selection within one line is taken. The cursor is at one end of it, so the selected
  // bytes lie entirely on one side of the gap and can be copied in one piece.
  if (!blockMarked || anchorLine != cursorLine || anchorOffset == cursorOffset) return;
  const uint8_t* p;
  uint32_t n;
  if (anchorOffset >= cursorOffset) {
    n = anchorOffset - cursorOffset;
    p = buffer + gapEnd + 1;
  } else {
    n = cursorOffset - anchorOffset;
    p = buffer + gapStart - n;
  }
  if (n > 256) n = 256;
  std::memcpy(findText, p, n);
  if (n < 256) findText[n] = 0;
}

void CTextDoc::FindNext() {
  uint32_t len = Str::LengthA(255, findText);
  if (len == 0) return;
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  uint32_t opts = searchOptions & ~soInSelection;
  char copy[256];
  // Find is given a copy that is filled again before each call, so findText is not exposed to
  // changes made during a search.
  std::memcpy(copy, findText, len);
  uint32_t line = 0, col = 0;
  BOOLEAN found = Find(copy, len, opts, &line, &col);
  if (!found) {
    if (!(opts & soUp)) {
      if (DocAsk(akWrap, nullptr, nullptr) != 6) return;
      uint32_t l = cursorLine, o = cursorOffset;
      SetLineIndex(0, 0);
      std::memcpy(copy, findText, len);
      // After starting again from the top, a match counts only if it begins before the old cursor
      // position. Anything later was already covered by the first search, and the cursor goes back
      // to where it was.
      found = Find(copy, len, opts, &line, &col) && (line < l || (line == l && col < o));
      if (!found) {
        SetLineByteIndex(l, o);
        return;
      }
    } else {
      DocAsk(akNotFound, nullptr, nullptr);
      return;
    }
  }
  if (cursorShown) DocEraseCursor();
  SetSelectActive(0);
  if (!(opts & soUp)) {
    // The cursor goes to the far end of the match in the direction of the search and the anchor to
    // the other end, so the next search starts beyond this match.
    SetLineByteIndex(line, col + len);
    anchorOffset = col;
  } else {
    SetLineByteIndex(line, col);
    anchorOffset = col + len;
  }
  FitCursor(5);
  anchorLine = line;
  SetSelectActive(1);
  DisplaySelect();
}

void CTextDoc::MarkAll() {
  uint32_t len = Str::LengthA(255, findText);
  if (len == 0) return;
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  uint32_t l = cursorLine, o = cursorOffset;
  SetLineIndex(0, 0);
  searchOptions &= ~soUp;
  uint32_t opts = searchOptions & ~soInSelection;
  char copy[256];
  for (;;) {
    std::memcpy(copy, findText, len);
    uint32_t line, col;
    if (!Find(copy, len, opts, &line, &col)) break;
    SetMark(line, markColour);
    if (line + 1 >= dimY) break;
    // One mark per line is enough, so the search goes on at the next line after a match. The
    // cursor is put back at the end.
    SetLineIndex(line + 1, 0);
  }
  SetLineByteIndex(l, o);
}

void CTextDoc::ReplaceOne() {
  uint32_t len = Str::LengthA(255, findText);
  if (!docEditable || len == 0) return;
  if (blockMarked && anchorLine == cursorLine) {
    uint32_t dist = anchorOffset > cursorOffset ? anchorOffset - cursorOffset : cursorOffset - anchorOffset;
    // Replaces only when the selection has the length and the text of the search string, so the
    // first call may merely select a match and the next one replace it. Without soMatchCase both
    // sides are compared in upper case, byte by byte.
    if (dist == len) {
      BOOLEAN fwd = anchorOffset > cursorOffset;
      const uint8_t* p = fwd ? buffer + gapEnd + 1 : buffer + gapStart - len;
      BOOLEAN same = 1;
      for (uint32_t i = 0; i < len && same; ++i) {
        uint8_t a = p[i], b = uint8_t(findText[i]);
        if (!(searchOptions & soMatchCase)) {
          a = uint8_t(Str::CapA(char(a)));
          b = uint8_t(Str::CapA(char(b)));
        }
        same = a == b;
      }
      if (same) {
        Replace(len, replaceText, Str::LengthA(255, replaceText), fwd);
        SetSelectActive(0);
        DocInvalidateLines(cursorLine, cursorLine);
      }
    }
  }
  searchOptions &= ~soUp;
  FindNext();
}

void CTextDoc::ReplaceAll() {
  uint32_t len = Str::LengthA(255, findText);
  if (!docEditable || len == 0) return;
  uint32_t rlen = Str::LengthA(255, replaceText);
  char copy[256];
  uint32_t line, col;
  if (!(searchOptions & soInSelection)) {
    // One pass from the start: text already replaced is never searched again.
    uint32_t l = cursorLine, o = cursorOffset;
    SetSelectActive(0);
    if (selectionShown) DisplaySelect();
    SetLineIndex(0, 0);
    searchOptions &= ~soUp;
    uint32_t opts = searchOptions & (soMatchCase | soWholeWords);
    for (;;) {
      std::memcpy(copy, findText, len);
      if (!Find(copy, len, opts, &line, &col)) break;
      SetLineByteIndex(line, col);
      Replace(len, replaceText, rlen, 1);
      // Keeps the saved cursor on the same text when a match before it on its line changes length.
      // With o = 20 and 5 bytes replaced by 3 it becomes 18; the unsigned sum wraps back to the
      // right value.
      if (line == l && col + len <= o) o = o + rlen - len;
    }
    SetLineByteIndex(l, o);
    FitCursor(5);
    DocInvalidateAll();
    return;
  }
  if (!blockMarked || (anchorLine == cursorLine && anchorOffset == cursorOffset)) return;
  // Remembers which end of the selection the cursor was on, so that it can be restored the same
  // way round. The loop below overwrites the anchor, so the bounds survive only in these local
  // values.
  BOOLEAN cursorAtEnd = cursorLine > anchorLine || (cursorLine == anchorLine && cursorOffset > anchorOffset);
  uint32_t sl = cursorAtEnd ? anchorLine : cursorLine, so = cursorAtEnd ? anchorOffset : cursorOffset;
  uint32_t el = cursorAtEnd ? cursorLine : anchorLine, eo = cursorAtEnd ? cursorOffset : anchorOffset;
  uint32_t opts = (searchOptions & (soMatchCase | soWholeWords)) | soInSelection;
  std::memcpy(copy, findText, len);
  BOOLEAN found = Find(copy, len, opts, &line, &col);
  while (found) {
    if (cursorShown) DocEraseCursor();
    SetSelectActive(0);
    SetLineByteIndex(line, col);
    FitCursor(5);
    Replace(len, replaceText, rlen, 1);
    // A replacement on the last selected line shifts the end of the selection by the difference in
    // length. Changes on earlier lines leave that offset alone.
    if (line == el) eo = eo + rlen - len;
    anchorLine = cursorLine;
    anchorOffset = cursorOffset;
    SetSelectActive(1);
    std::memcpy(copy, findText, len);
    found = ContinueFind(copy, len, opts, &line, &col);
  }
  cursorColumn = CharsBeforeCursor();
  CalcCursorX();
  SetSelectActive(0);
  if (cursorAtEnd) {
    SetLineByteIndex(el, eo);
    anchorLine = sl;
    anchorOffset = so;
  } else {
    SetLineByteIndex(sl, so);
    anchorLine = el;
    anchorOffset = eo;
  }
  SetSelectActive(1);
  // Marks the selection as not drawn before the full redraw, since the old display no longer
  // matches the text.
  selectionShown = 0;
  DocInvalidateAll();
}

}  // namespace textdoc
