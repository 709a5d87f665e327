// Selection, blocks, indentation, clipboard and the colouring lists.
#include <cstring>

#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "textdoc/textdoc.h"

namespace textdoc {

// Marks, copies, deletes, pastes and indents blocks of text, and keeps the sorted list of coloured
// identifiers. The text lies in a gap buffer with the cursor at the gap: bytes before it end at
// gapStart, bytes after it begin at gapEnd + 1. An edit finds its bytes, copies them, changes the
// buffer, hands the copy to Do as the undo record, and then marks the document unsaved. Positions
// must be taken before the buffer changes, because moving the cursor or editing moves the gap.
static uint8_t* NewBlock(const void* src, uint64_t n) {
  uint8_t* b = nullptr;
  Storage::Allocate(&b, n ? n : 1);
  if (n) std::memcpy(b, src, size_t(n));
  return b;
}

// Without a framework the clipboard is one block inside the process.
static uint8_t* LocalClip = nullptr;
static uint64_t LocalClipSize = 0;

// The old block is freed first, so p must not point into LocalClip. The clip is static and
// therefore shared by all documents in the process.
BOOLEAN CTextDoc::DocClipCopy(const void* p, uint64_t n) {
  if (LocalClip) Storage::Free(&LocalClip);
  LocalClip = NewBlock(p, n);
  LocalClipSize = n;
  return 1;
}

BOOLEAN CTextDoc::DocClipPaste(void** p, uint64_t* n) {
  // Copying zero bytes still leaves a one-byte block, so the size has to be tested as well as the
  // pointer.
  if (!LocalClip || LocalClipSize == 0) return 0;
  *p = NewBlock(LocalClip, LocalClipSize);
  *n = LocalClipSize;
  return 1;
}

void CTextDoc::SetSelectActive(BOOLEAN on) {
  // Reduced to 0 or 1 so that the comparison with blockMarked sees real changes only; a 2 would
  // otherwise differ from a stored 1.
  on = on ? 1 : 0;
  if (on != blockMarked) DocSelectionChanged(on);
  blockMarked = on;
}

// Repaints just the lines whose highlighting can have changed, by comparing the present range with
// selShownFirst and selShownLast, the range shown last time.
void CTextDoc::DisplaySelect() {
  uint32_t lo = anchorLine < cursorLine ? anchorLine : cursorLine;
  uint32_t hi = anchorLine < cursorLine ? cursorLine : anchorLine;
  uint32_t first = lo, last = hi;
  if (!blockMarked) {
    selectionShown = 0;
    // what was shown goes back to normal
    if (selShownFirst < first) first = selShownFirst;
    if (selShownLast > last) last = selShownLast;
  } else if (!selectionShown) {
    selShownFirst = lo;
    selShownLast = hi;
    selectionShown = 1;
  } else {
    uint32_t s0 = selShownFirst, s1 = selShownLast;
    if (lo == s0 && hi == s1) {
      // The same lines are covered, so the cursor moved within its line and only that line looks
      // different.
      first = last = cursorLine;
    } else if (lo == s0) {
      first = hi < s1 ? hi : s1;
      last = hi < s1 ? s1 : hi;
      selShownLast = hi;
    } else if (hi == s1) {
      first = lo < s0 ? lo : s0;
      last = lo < s0 ? s0 : lo;
      selShownFirst = lo;
    } else if (lo == s1) {
      // The cursor crossed the anchor downwards. With 3..6 shown and 6..9 selected now, 3..9 is
      // repainted, which clears the old part and draws the new one.
      first = s0;
      last = hi;
      selShownFirst = s1;
      selShownLast = hi;
    } else if (hi == s0) {
      first = lo;
      last = s1;
      selShownLast = s0;
      selShownFirst = lo;
    } else {
      first = lo < s0 ? lo : s0;
      last = hi > s1 ? hi : s1;
      selShownFirst = lo;
      selShownLast = hi;
    }
  }
  uint32_t top = uint32_t(logY), bottom = uint32_t(logY + pageY);
  if (last < top || first > bottom) return;
  if (first < top) first = top;
  if (last > bottom) last = bottom;
  DocPaintLines(first, last);
}

// One end of the selection is the cursor, and so the gap; forward tells on which side of it the
// bytes lie. Returns 0 for an empty selection, and the outputs may then be unset.
BOOLEAN CTextDoc::SelectionRange(uint64_t* start, uint64_t* count, BOOLEAN* forward) {
  if (!blockMarked || !buffer) return 0;
  if (anchorLine < cursorLine) {
    uint64_t s = LineStartPos(anchorLine) + anchorOffset;
    // The anchor can stand beyond the end of its line; without the limit the unsigned subtraction
    // could wrap round.
    if (s > gapStart) s = gapStart;
    *start = s;
    *count = gapStart - s;
    *forward = 0;
  } else if (anchorLine == cursorLine) {
    if (anchorOffset == cursorOffset) return 0;
    if (anchorOffset < cursorOffset) {
      *count = cursorOffset - anchorOffset;
      *start = gapStart - *count;
      *forward = 0;
    } else {
      // With lineLength 10, the anchor at 14 and the cursor at 6, the anchor counts as 10 and the
      // count is 4.
      uint32_t a = anchorOffset > lineLength ? lineLength : anchorOffset;
      *count = a - cursorOffset;
      *start = gapStart;
      *forward = 1;
    }
  } else {
    uint64_t s = LineStartPos(anchorLine) + anchorOffset;
    if (s > length) s = length;
    *start = gapStart;
    *count = s - gapStart;
    *forward = 1;
  }
  return *count > 0;
}

void CTextDoc::ClipCopy() {
  uint64_t start, count;
  BOOLEAN forward;
  if (!SelectionRange(&start, &count, &forward)) return;
  // start is a position in the text, not in the buffer; for bytes behind the gap the address has
  // to come from gapEnd.
  const uint8_t* p = forward ? buffer + gapEnd + 1 : buffer + start;
  DocClipCopy(p, count);
  DocEnableCommand(211, 1);
}

void CTextDoc::ClipCut() {
  if (!blockMarked) return;
  ClipCopy();
  ClipDelete();
}

void CTextDoc::ClipDelete() {
  if (!blockMarked) return;
  uint64_t start, count;
  BOOLEAN forward;
  // Has to run before SetSelectActive(0), since SelectionRange finds nothing once blockMarked is
  // off.
  BOOLEAN has = SelectionRange(&start, &count, &forward);
  uint32_t lo = anchorLine < cursorLine ? anchorLine : cursorLine;
  SetSelectActive(0);
  if (selectionShown) DocInvalidateLines(lo, 0xFFFFFFFFu);
  selectionShown = 0;
  if (!has) return;
  uint32_t line = cursorLine, off = cursorOffset;
  uint8_t* block = NewBlock(forward ? buffer + gapEnd + 1 : buffer + start, count);
  // Set while ClipPaste replaces a selection: blanks left at the line's end must stay, because
  // text is about to follow them.
  BOOLEAN callerKeeps = (options & toKeepBlanks) != 0;
  DeleteKeep(count, forward);
  if (!callerKeeps) {
    // Code 5 records bytes removed before the cursor and 6 bytes removed after it. The last
    // argument is 0 because another record of the same operation follows; the final one carries 1.
    Do(forward ? 6 : 5, count, block, 0, line, off, 0);
    uint32_t before = cursorOffset;
    uint32_t k = RemoveEndBlanks();
    if (k) {
      uint8_t* sp = nullptr;
      Storage::Allocate(&sp, k);
      std::memset(sp, ' ', k);
      Do(5, k, sp, 0, cursorLine, before, 1);
      cursorColumn = CharsBeforeCursor();
      CalcCursorX();
      desiredX = cursorX;
    } else {
      // No blanks were removed, but the record above left the operation open, so an empty one ends
      // it.
      Do(5, 0, nullptr, 0, cursorLine, cursorOffset, 1);
    }
  } else {
    Do(forward ? 6 : 5, count, block, 0, line, off, 1);
  }
  DocInvalidateLines(cursorLine, 0xFFFFFFFFu);
  SetSaved(0);
  DocStatusPos();
}

void CTextDoc::ClipPaste() {
  void* p = nullptr;
  uint64_t n = 0;
  if (!DocClipPaste(&p, &n) || !p || n == 0) {
    if (p) Storage::Free(&p);
    return;
  }
  if (blockMarked) {
    uint32_t keep = options & toKeepBlanks;
    options |= toKeepBlanks;
    ClipDelete();
    // Puts back only the toKeepBlanks bit as it was before.
    options = (options & ~toKeepBlanks) | keep;
  }
  uint32_t chars = LineChars();
  // The cursor may stand to the right of the text. With 10 characters in the line and the cursor
  // at column 14, four spaces go in ahead of the pasted text.
  uint32_t fill = cursorColumn > chars ? cursorColumn - chars : 0;
  uint8_t* block = nullptr;
  Storage::Allocate(&block, n + fill);
  std::memset(block, ' ', fill);
  std::memcpy(block + fill, p, size_t(n));
  Storage::Free(&p);
  uint32_t line = cursorLine, off = cursorOffset;
  if (!InsertText(block, n + fill)) {
    // Do has not been given the block yet, so it still has to be freed here.
    Storage::Free(&block);
    return;
  }
  Do(4, n + fill, block, 0, line, off, 1);
  SetSaved(0);
  DocStatusPos();
}

// A positive count inserts that many blanks or tabs at the start of each line, a negative one
// removes up to that many. A selection within one line is left alone.
void CTextDoc::IndentBlock(int32_t count) {
  if (!blockMarked || anchorLine == cursorLine || count == 0 || !buffer) return;
  uint32_t cl = cursorLine, co = cursorOffset;
  uint32_t first, last;
  BOOLEAN anchorBelow = anchorLine > cursorLine;
  BOOLEAN trackEnd = 0;
  if (!anchorBelow) {
    first = anchorLine;
    last = co == 0 ? cl - 1 : cl;
    anchorOffset = 0;
  } else {
    first = cl;
    last = anchorLine;
    if (anchorOffset > 0) {
      // Moving the anchor to the start of the next line keeps the whole last line selected. The
      // document's last line has no next one, so trackEnd makes the anchor follow that line's end
      // instead.
      if (anchorLine + 1 < dimY) {
        anchorLine += 1;
        anchorOffset = 0;
      } else {
        trackEnd = 1;
      }
    } else {
      last = anchorLine - 1;
    }
  }
  if (last < first) return;
  uint32_t aLine = anchorLine, aOff = anchorOffset;
  if (count > 0) {
    uint8_t ind = (options & toHardTabs) ? 9 : ' ';
    for (uint32_t l = first; l <= last; ++l) {
      SetLineIndex(l, 0);
      uint8_t* b = nullptr;
      Storage::Allocate(&b, uint64_t(count));
      std::memset(b, ind, size_t(count));
      if (!InsertText(b, uint64_t(count))) {
        Storage::Free(&b);
        break;
      }
      if (trackEnd && l == aLine) aOff = lineLength;
      Do(4, uint64_t(count), b, 0, l, 0, l == last);
    }
  } else {
    uint32_t want = uint32_t(-count);
    BOOLEAN any = 0, lastHad = 0;
    for (uint32_t l = first; l <= last; ++l) {
      SetLineIndex(l, 0);
      const uint8_t* a = buffer + gapEnd + 1;
      // Spaces and tabs count as one each. With want 4, a line starting with two spaces and a
      // letter loses 2 characters.
      uint32_t r = 0;
      while (r < want && r < lineLength && (a[r] == ' ' || a[r] == 9)) ++r;
      lastHad = 0;
      if (r) {
        uint8_t* b = NewBlock(a, r);
        DeleteKeep(r, 1);
        if (trackEnd && l == aLine) aOff = lineLength;
        Do(6, r, b, 0, l, 0, l == last);
        any = 1;
        lastHad = 1;
      }
    }
    // If the last line had nothing to remove, no record carried the closing 1, so an empty one
    // supplies it.
    if (any && !lastHad) Do(6, 0, nullptr, 0, cursorLine, 0, 1);
  }
  if (anchorBelow || co == 0)
    SetLineIndex(cl, 0);
  else if (cl + 1 < dimY)
    SetLineIndex(cl + 1, 0);
  else
    SetLineByteIndex(cl, 0xFFFFFFFFu);
  anchorLine = aLine;
  anchorOffset = aOff;
  if (trackEnd) {
    uint64_t s;
    uint32_t len;
    if (aLine == cursorLine)
      anchorOffset = lineLength;
    else {
      LocateLine(aLine, &s, &len);
      anchorOffset = len;
    }
  }
  // Cleared first so that SetSelectActive sees a change and reports the selection again.
  blockMarked = 0;
  SetSelectActive(1);
  selectionShown = 0;
  SetSaved(0);
  FitCursor(1);
  DocInvalidateLines(first, last);
}

// Over several lines the block begins or ends at the start of the anchor's line, whatever
// anchorOffset is. The pointer leads into the text buffer itself, so it holds only until the gap
// moves or the text changes.
void CTextDoc::GetSelectedBlock(void** p, uint64_t* count) {
  *p = nullptr;
  *count = 0;
  if (!blockMarked || !buffer) return;
  if (anchorLine == cursorLine) {
    uint64_t start, n;
    BOOLEAN fwd;
    if (!SelectionRange(&start, &n, &fwd)) return;
    *p = fwd ? buffer + gapEnd + 1 : buffer + start;
    *count = n;
  } else if (anchorLine < cursorLine) {
    uint64_t s = LineStartPos(anchorLine);
    *p = buffer + s;
    *count = gapStart - s;
  } else {
    uint64_t s = LineStartPos(anchorLine);
    *p = buffer + gapEnd + 1;
    *count = s - gapStart;
  }
  if (*count == 0) *p = nullptr;
}

void CTextDoc::GetTextBlock(void** p, uint64_t* count) {
  *count = length;
  *p = nullptr;
  if (!buffer || length == 0) return;
  if (cursorShown) DocEraseCursor();
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  // With the cursor at the very start, the gap lies before all the text, which is then one
  // continuous piece. The caller's cursor position and selection are lost.
  SetLineIndex(0, 0);
  FitCursor(1);
  *p = buffer + gapEnd + 1;
}

// ---- Colouring lists ----

static int32_t CompareIds(const char* a, uint32_t la, const char* b, uint32_t lb) {
  uint32_t n = la < lb ? la : lb;
  int c = std::memcmp(a, b, n);
  if (c) return c < 0 ? -1 : 1;
  // When one text begins the other, the shorter sorts first: "for" comes before "forward".
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

void CTextDoc::AddColoredId(uint32_t high, const char* text, uint32_t colour) {
  uint32_t len = Str::LengthA(high, text);
  if (len == 0) return;
  if (!idIndex) {
    Storage::Allocate(&idIndex, 256 * sizeof(CIdListElem*));
    std::memset(idIndex, 0, 256 * sizeof(CIdListElem*));
  }
  uint8_t c = uint8_t(text[0]);
  CIdListElem* e = new CIdListElem();
  // Only the pointer is kept, so the caller's text must stay valid and unchanged for as long as
  // the identifier is listed.
  e->text = text;
  e->length = len;
  e->colour = colour;
  CIdListElem* h = idIndex[c];
  vlist::CListElem* prev = nullptr;
  vlist::CListElem* at = colouredIds.first;
  if (h) {
    // The walk starts at the head of the list even when the group for this first byte is known,
    // because linking needs the element before it.
    while (at && at != h) {
      prev = at;
      at = at->next;
    }
  }
  while (at) {
    CIdListElem* x = static_cast<CIdListElem*>(at);
    // Stopping at an equal text puts a duplicate ahead of the older entry.
    if (CompareIds(x->text, x->length, text, len) >= 0) break;
    prev = at;
    at = at->next;
  }
  // link e between prev and at
  e->next = at;
  if (prev)
    prev->next = e;
  else
    colouredIds.first = e;
  if (!at) colouredIds.last = e;
  colouredIds.count++;
  // Keeps idIndex pointing to the first element of its group.
  if (!h || CompareIds(text, len, h->text, h->length) <= 0) idIndex[c] = e;
}

void CTextDoc::ClearColoredIdList() {
  colouredIds.DisposeList();
  if (idIndex) Storage::Free(&idIndex);
}

// Returns openings minus closings in the range up to but not including to: "(* a (* b *)" gives 1,
// and a negative result means more were closed than opened.
int32_t CTextDoc::CountCommentBalance(uint64_t from, uint64_t to) {
  BOOLEAN quote = 0;
  int64_t open = 0, close = 0;
  for (uint64_t i = from; i < to && i < length; ++i) {
    uint8_t c = At(i);
    if (c == 10) {
      // A quoted string ends with its line, so an unmatched quote can't hide the lines after it.
      quote = 0;
    } else if (c == '\'') {
      // A quote starts a string only outside a comment; otherwise the apostrophe in "don't" would
      // hide the closing mark.
      if (quote)
        quote = 0;
      else if (open <= close)
        quote = 1;
    } else if (!quote && c == '(' && i + 1 < to && At(i + 1) == '*') {
      ++open;
      // Skips the star, so that "(*)" counts as an opening and not as a closing too.
      ++i;
    } else if (!quote && c == '*' && i + 1 < to && At(i + 1) == ')') {
      ++close;
      ++i;
    }
  }
  return int32_t(open - close);
}

}  // namespace textdoc
