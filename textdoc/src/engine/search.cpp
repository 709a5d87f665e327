// The search engine: byte strings forwards, backwards, whole words, in the selection.
#include <cstring>

#include "runlib/Str.h"
#include "textdoc/textdoc.h"

namespace textdoc {

// Searches the gap buffer for a byte string: Find sets the range and ContinueFind delivers one
// match per call, so Find must come first. They share searchPos, the buffer index of the next
// possible start, and searchRemaining, the number of starts left. Downward searches cover the text
// behind the gap, upward ones the text before it. Results are counted from the cursor, so text and
// cursor must stay put between calls.
BOOLEAN CTextDoc::Find(void* text, uint32_t len, uint32_t opts, uint32_t* line, uint32_t* offset) {
  if (!buffer || length == 0 || len == 0) return 0;
  if (opts & soInSelection) {
    if (!blockMarked) return 0;
    uint64_t start, count;
    BOOLEAN forward;
    if (!SelectionRange(&start, &count, &forward)) return 0;
    if (!forward) {
      // Put the cursor at the selection's start, the anchor at its end.
      uint32_t l = cursorLine, o = cursorOffset;
      uint32_t al = anchorLine, ao = anchorOffset;
      BOOLEAN keep = blockMarked;
      // The cursor moves to the old anchor and the anchor takes the old cursor place, so the same
      // text stays selected and now begins right behind the gap.
      SetLineByteIndex(al, ao);
      anchorLine = l;
      anchorOffset = o;
      blockMarked = keep;
    }
    searchRemaining = count;
    searchPos = gapEnd + 1;
  } else if (opts & soUp) {
    if (gapStart == 0) return 0;
    searchPos = gapStart - 1;
    searchRemaining = gapStart;
  } else {
    if (BytesAfter() == 0) return 0;
    searchPos = gapEnd + 1;
    searchRemaining = BytesAfter();
  }
  if (searchRemaining < len) {
    *line = 0;
    return 0;
  }
  // Turns a byte count into a count of starts: 10 bytes and a length of 3 leave 8. Upwards the
  // first start is then 7, not 9.
  searchRemaining -= len - 1;
  if ((opts & soUp) && !(opts & soInSelection)) searchPos -= len - 1;
  return ContinueFind(text, len, opts, line, offset);
}

BOOLEAN CTextDoc::ContinueFind(void* text, uint32_t len, uint32_t opts, uint32_t* line, uint32_t* offset) {
  if (!buffer || length == 0 || len == 0) return 0;
  uint8_t* t = static_cast<uint8_t*>(text);
  BOOLEAN matchCase = (opts & soMatchCase) != 0;
  BOOLEAN up = (opts & soUp) && !(opts & soInSelection);
  // Folds the caller's own text to capitals in place; later calls fold it again without harm.
  if (!matchCase)
    for (uint32_t i = 0; i < len; ++i) t[i] = uint8_t(Str::CapA(char(t[i])));
  uint8_t first = t[0], firstLow = uint8_t(Str::LowA(char(t[0])));
  for (;;) {
    if (searchRemaining == 0) return 0;
    uint64_t d;
    if (!up) {
      const uint8_t* p = buffer + searchPos;
      const void* a = std::memchr(p, first, size_t(searchRemaining));
      const void* b = matchCase || firstLow == first ? nullptr : std::memchr(p, firstLow, size_t(searchRemaining));
      const void* h = a && b ? (a < b ? a : b) : (a ? a : b);
      if (!h) return 0;
      d = uint64_t(static_cast<const uint8_t*>(h) - p);
      searchPos += d;
    } else {
      // The lowest start still open: searchPos 7 with 8 starts left gives index 0.
      const uint8_t* lo = buffer + searchPos + 1 - searchRemaining;
      const void* a = memrchr(lo, first, size_t(searchRemaining));
      const void* b = matchCase || firstLow == first ? nullptr : memrchr(lo, firstLow, size_t(searchRemaining));
      const void* h = a && b ? (a > b ? a : b) : (a ? a : b);
      if (!h) return 0;
      d = uint64_t(buffer + searchPos - static_cast<const uint8_t*>(h));
      searchPos -= d;
    }
    searchRemaining -= d;
    BOOLEAN ok = 1;
    if (opts & soWholeWords) {
      uint64_t s = searchPos, e = searchPos + len;
      // At these edges the neighbouring byte lies in the gap or outside the buffer, so it must not
      // be tested as a word byte.
      BOOLEAN beforeEdge = s == 0 || s == gapEnd + 1;
      BOOLEAN afterEdge = e >= capacity || e == gapStart;
      if (!beforeEdge && IsWordByte(buffer[s - 1])) ok = 0;
      if (ok && !afterEdge && IsWordByte(buffer[e])) ok = 0;
    }
    if (ok) {
      const uint8_t* c = buffer + searchPos;
      for (uint32_t i = 0; i < len && ok; ++i) {
        uint8_t x = matchCase ? c[i] : uint8_t(Str::CapA(char(c[i])));
        if (x != t[i]) ok = 0;
      }
    }
    if (ok) break;
    if (--searchRemaining == 0) return 0;
    if (up)
      --searchPos;
    else
      ++searchPos;
  }
  // Line and offset of the match.
  if (!up) {
    // Without a line feed in between, the match is on the cursor's line: offset 5 and a distance
    // of 4 give 9. Otherwise the offset counts from the last line feed.
    const uint8_t* from = buffer + gapEnd + 1;
    const uint8_t* at = buffer + searchPos;
    uint32_t k = 0;
    const uint8_t* last = nullptr;
    for (const uint8_t* q = from; q < at; ++q)
      if (*q == 10) {
        ++k;
        last = q;
      }
    *line = cursorLine + k;
    *offset = last ? uint32_t(at - last - 1) : cursorOffset + uint32_t(at - from);
    // Skips the whole match, so "aa" is found in "aaaa" at 0 and 2.
    uint64_t m = len < searchRemaining ? len : searchRemaining;
    searchRemaining -= m;
    if (searchRemaining) searchPos += m;
  } else {
    uint32_t k = 0;
    for (uint64_t i = searchPos; i < gapStart; ++i)
      if (buffer[i] == 10) ++k;
    uint64_t ls = 0;
    if (searchPos) {
      const void* lf = memrchr(buffer, 10, size_t(searchPos));
      if (lf) ls = uint64_t(static_cast<const uint8_t*>(lf) - buffer) + 1;
    }
    *line = cursorLine - k;
    *offset = uint32_t(searchPos - ls);
    // Upwards the next start is just one byte lower.
    if (searchRemaining) {
      --searchRemaining;
      if (searchPos) --searchPos;
    }
  }
  return 1;
}

}  // namespace textdoc
