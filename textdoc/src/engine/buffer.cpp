// Gap buffer, line scanning and line access of the text document.
#include <cstdlib>
#include <cstring>

#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "textdoc/textdoc.h"
#include "win/error.h"
#include "win/memory.h"

namespace textdoc {

// Holds UTF-8 text in one block split by a gap that sits at the cursor: bytes before the cursor
// fill the front, the rest of the text ends the block, and gapEnd is the last free byte. Moving
// the cursor means locating the line, sliding the gap there and updating the cursor fields
// together, since line lookups count line feeds outward from the gap. Inserts fill the gap and
// deletes widen it, and the block is resized in whole units. ClearDoc must run first, as it
// allocates the block and sets the gap.
CTextListElem::CTextListElem() { text[0] = 0; }
CMarkListElem::CMarkListElem() : line(0), colour(0) {}
CIdListElem::CIdListElem() : text(nullptr), length(0), colour(0xFFFF0000u) {}

// Bytes from 0x80 up count as word bytes, so a multi-byte UTF-8 character is kept whole by code
// that tests one byte at a time.
BOOLEAN IsWordByte(uint8_t c) {
  return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c >= 0x80;
}

static inline BOOLEAN IsCont(uint8_t c) { return (c & 0xC0) == 0x80; }

// Counts every byte that is not of the form 10xxxxxx, so each character is counted once, at its
// lead byte: 61 C3 A9 gives 2.
uint32_t CountChars(const void* p, uint64_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (!IsCont(b[i])) ++k;
  return uint32_t(k);
}

// Steps over one lead byte and its continuation bytes for each character, and stops at n if the
// text runs out first. For C3 A9 62 with k = 1 the result is 2.
uint32_t CharsToBytes(const void* p, uint32_t n, uint32_t k) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint32_t i = 0;
  while (i < n && k > 0) {
    ++i;
    while (i < n && IsCont(b[i])) ++i;
    --k;
  }
  return i;
}

// The length leaves out the line feed and one carriage return before it: for "ab\r\n" the line
// feed is at 3 and the result is 2. Text with no line feed still loses a final carriage return.
uint32_t CalcLineLen(const void* p, uint32_t n) {
  if (n == 0) return 0;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  const void* lf = std::memchr(b, 10, n);
  if (lf) {
    uint32_t len = uint32_t(static_cast<const uint8_t*>(lf) - b);
    if (len > 0 && b[len - 1] == 13) --len;
    return len;
  }
  return b[n - 1] == 13 ? n - 1 : n;
}

// Counts line feeds plus one, so text that ends in a line feed has an empty last line: "a\nb\n"
// gives 3. Empty text gives 0, not 1.
uint32_t CountLines(const void* p, uint64_t n) {
  if (n == 0) return 0;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t k = 1;
  const uint8_t* end = b + n;
  while (b < end) {
    const void* lf = std::memchr(b, 10, size_t(end - b));
    if (!lf) break;
    ++k;
    b = static_cast<const uint8_t*>(lf) + 1;
  }
  return k > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(k);
}

// Searches backwards, so n is the number of readable bytes before p, not after it. The result is
// the distance back to the line's first byte: a line feed 3 bytes before p gives 2, and no line
// feed gives n.
uint32_t LineBegin(const void* p, uint32_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (n == 0 || b[0] == 10) return 0;
  // The cast to a signed type matters: negating the unsigned d would give a huge positive index
  // instead of a step back.
  for (uint32_t d = 1; d <= n; ++d)
    if (b[-int64_t(d)] == 10) return d - 1;
  return n;
}

// The distance includes the line feed, so p plus the result is the start of the next line. It is 0
// when p already stands on a line feed.
uint32_t LineEnd(const void* p, uint32_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (n == 0 || b[0] == 10) return 0;
  const void* lf = std::memchr(b, 10, n);
  return lf ? uint32_t(static_cast<const uint8_t*>(lf) - b) + 1 : n;
}

// ---------------------------------------------------------------------------

CTextDoc::CTextDoc()
    : unit(4096), buffer(nullptr), capacity(0), length(0), gapStart(0), gapEnd(0),
      topLineStart(0), cursorLine(0), lineLength(0), cursorOffset(0), blockMarked(0),
      anchorLine(0), anchorOffset(0), selShownFirst(0), selShownLast(0), selectionShown(0),
      cursorShown(0), cursorColumn(0), cursorX(0), desiredX(0), options(3), lineHeight(16),
      findWindow(nullptr), findWindowX(0), findWindowY(0), searchOptions(0), searchPos(0),
      searchRemaining(0), cacheLine(0), cacheIndex(0), markColour(0xFFFF0000u),
      idIndex(nullptr), topCommentBalance(0), paintOpeners(0), paintClosers(0),
      commentColour(0xFFFFFFFFu), numberColour(0xFFFFFFFFu), stringColour(0xFFFFFFFFu),
      scratch1(nullptr), scratch1Size(256), scratch2(nullptr), scratch2Size(256),
      fixedColourLines(0), fixedColour(0), undoHead(0), undoBottom(0), replaying(0),
      bareLF(0), logX(0), logY(0), pageX(80), pageY(25), dimX(128), dimY(1), viewWidth(640),
      viewHeight(400), docSaved(1), docEditable(1), region(nullptr), reserveSize(0x2000000) {
  findText[0] = 0;
  registryPath[0] = 0;
  replaceText[0] = 0;
  Storage::Allocate(&scratch1, scratch1Size);
  Storage::Allocate(&scratch2, scratch2Size);
  std::memset(undo, 0, sizeof(undo));
}

CTextDoc::~CTextDoc() {}

// The body of the destructor releases nothing, so this is where the block, the scratch areas, the
// undo data and the lists are given back.
void CTextDoc::DoneDoc() {
  ClearColoredIdList();
  marks.DisposeList();
  ClearUndoBuffer();
  if (scratch1) Storage::Free(&scratch1);
  if (scratch2) Storage::Free(&scratch2);
  FreeBuffer();
  findHistory.DisposeList();
  replaceHistory.DisposeList();
  recentFiles.DisposeList();
}

CVMTextDoc::CVMTextDoc() { SetUnitToPageSize(); }

int32_t CTextDoc::DocTextWidth(const char* p, uint32_t n) { return int32_t(CountChars(p, n) * 8); }
int32_t CTextDoc::DocSpaceWidth() { return 8; }

// Whether a block of size bytes may be taken without driving the system out
// of memory: a file larger than what is free is refused, not allocated.
static BOOLEAN MemoryAllows(uint64_t size) {
  // Sizes above 2^46 bytes are refused without asking the system. InsertTextInternal keeps the
  // document length under the same limit.
  if (size > (uint64_t(1) << 46)) return 0;
  MEMORYSTATUSEX ms;
  ms.dwLength = sizeof(ms);
  if (GlobalMemoryStatusEx(&ms)) {
    uint64_t avail = ms.ullAvailPageFile > ms.ullAvailPhys ? ms.ullAvailPageFile : ms.ullAvailPhys;
    // The larger of free physical memory and free page file counts as available. A reading of
    // zero, or a failed query, does not refuse the request.
    if (avail && size > avail) return 0;
  }
  return 1;
}

BOOLEAN CTextDoc::AllocHeap(uint64_t size, uint8_t** p) {
  *p = nullptr;
  if (!MemoryAllows(size)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  *p = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (!*p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return 1;
}

// Starts with a single unit. On failure buffer stays null and capacity 0, which is the state the
// other methods test for. The gap fields are not touched here; ClearDoc sets them afterwards.
BOOLEAN CTextDoc::AllocBuffer() {
  FreeBuffer();
  uint8_t* p = nullptr;
  if (!AllocHeap(unit, &p)) return 0;
  buffer = p;
  capacity = unit;
  return 1;
}

void CTextDoc::FreeBuffer() {
  if (buffer) std::free(buffer);
  buffer = nullptr;
  capacity = 0;
}

// Copies the front to the start and the tail to the very end of a new block, so the whole increase
// goes to the gap. If allocation fails, nothing has changed and the old block is still in use.
BOOLEAN CTextDoc::EnlargeBuffer(uint64_t oldUnits, uint64_t newUnits) {
  uint64_t d = (newUnits - oldUnits) * unit;
  uint8_t* p = nullptr;
  if (!AllocHeap(newUnits * unit, &p)) return 0;
  uint64_t after = capacity - gapEnd - 1;
  std::memcpy(p, buffer, gapStart);
  if (after) std::memcpy(p + newUnits * unit - after, buffer + gapEnd + 1, after);
  // searchPos is an index into the block, so it moves along with the tail when it lies there. The
  // test needs the old gapEnd and must come before gapEnd is raised.
  if (searchPos >= gapEnd) searchPos += d;
  gapEnd += d;
  capacity += d;
  std::free(buffer);
  buffer = p;
  return 1;
}

void CTextDoc::ShrinkBuffer(uint64_t oldUnits, uint64_t newUnits) {
  uint64_t d = (oldUnits - newUnits) * unit;
  uint8_t* p = nullptr;
  uint64_t after = capacity - gapEnd - 1;
  if (!AllocHeap(newUnits * unit, &p)) {
    // Shrink inside the old block: capacity must stay units x unit, or the
    // next growth would copy past its new block.
    if (after) std::memmove(buffer + gapEnd + 1 - d, buffer + gapEnd + 1, size_t(after));
    if (searchPos >= gapEnd) searchPos -= d;
    gapEnd -= d;
    capacity -= d;
    return;
  }
  std::memcpy(p, buffer, gapStart);
  if (after) std::memcpy(p + newUnits * unit - after, buffer + gapEnd + 1, after);
  if (searchPos >= gapEnd) searchPos -= d;
  gapEnd -= d;
  capacity -= d;
  std::free(buffer);
  buffer = p;
}

void CTextDoc::SetUnitToPageSize() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  unit = si.dwPageSize ? si.dwPageSize : 4096;
}

// Reserves a large address range and commits only its first unit. When a region already exists it
// is reused, and the pages past the first unit are decommitted.
BOOLEAN CTextDoc::VMAllocBuffer() {
  if (!region) {
    region = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, reserveSize, MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    if (!region) return 0;
    if (!VirtualAlloc(region, unit, MEM_COMMIT, PAGE_READWRITE)) {
      VirtualFree(region, 0, MEM_RELEASE);
      region = nullptr;
      return 0;
    }
  } else if (reserveSize > unit) {
    VirtualFree(region + unit, reserveSize - unit, MEM_DECOMMIT);
  }
  buffer = region;
  capacity = unit;
  return 1;
}

void CTextDoc::VMFreeBuffer() {
  if (region) VirtualFree(region, 0, MEM_RELEASE);
  region = nullptr;
  buffer = nullptr;
  capacity = 0;
}

// Commits more pages in place while the reserved range is large enough, and otherwise moves to a
// bigger range. Each failure returns before the fields change, so the document stays as it was.
BOOLEAN CTextDoc::VMEnlargeBuffer(uint64_t oldUnits, uint64_t newUnits) {
  uint64_t d = (newUnits - oldUnits) * unit;
  uint64_t after = capacity - gapEnd - 1;
  if (!MemoryAllows(newUnits * unit)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (capacity + d <= reserveSize) {
    if (!VirtualAlloc(region + oldUnits * unit, d, MEM_COMMIT, PAGE_READWRITE)) return 0;
    if (after) std::memmove(buffer + gapEnd + 1 + d, buffer + gapEnd + 1, after);
  } else {
    // The extra range is 16 MB plus d rounded down to a multiple of 16 MB, which is always more
    // than d. For d = 24 MB it adds 32 MB.
    uint64_t newReserve = reserveSize + 0x1000000 + (d & ~uint64_t(0xFFFFFF));
    uint8_t* r = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, newReserve, MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    if (!r) return 0;
    if (!VirtualAlloc(r, newUnits * unit, MEM_COMMIT, PAGE_READWRITE)) {
      VirtualFree(r, 0, MEM_RELEASE);
      return 0;
    }
    std::memcpy(r, buffer, gapStart);
    if (after) std::memcpy(r + gapEnd + 1 + d, buffer + gapEnd + 1, after);
    VirtualFree(region, 0, MEM_RELEASE);
    region = r;
    buffer = r;
    reserveSize = newReserve;
  }
  capacity += d;
  if (searchPos >= gapEnd) searchPos += d;
  gapEnd += d;
  return 1;
}

void CTextDoc::VMShrinkBuffer(uint64_t oldUnits, uint64_t newUnits) {
  uint64_t d = (oldUnits - newUnits) * unit;
  uint64_t after = capacity - gapEnd - 1;
  // The tail must be moved down before the decommit, because it lies at the end of the block, in
  // the pages that are about to lose their contents.
  if (after) std::memmove(buffer + gapEnd + 1 - d, buffer + gapEnd + 1, after);
  VirtualFree(region + newUnits * unit, d, MEM_DECOMMIT);
  if (searchPos >= gapEnd) searchPos -= d;
  capacity -= d;
  gapEnd -= d;
}

// ---------------------------------------------------------------------------

BOOLEAN CTextDoc::InsertTextInternal(const void* text, uint64_t count) {
  // With a null text this only secures room and counts the bytes in length. The caller must then
  // lower gapEnd by the same count and write the bytes after the gap, as InsertLine and SetLine
  // do.
  if (!buffer) return 0;
  if (count > (uint64_t(1) << 46) - length) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The buffer grows by half of itself at least: a document built line by
  // line (a log) copies each byte a bounded number of times, not once a unit.
  const uint64_t oldUnits = capacity / unit;
  // Rounds up to a count that is always larger than the text, so at least one free byte remains
  // and gapEnd does not fall below gapStart. With 4096-byte units, a text of exactly 4096 bytes
  // needs 2 units.
  const uint64_t needUnits = (length + count + unit) / unit;
  if (needUnits > oldUnits) {
    // Growing by half is tried first, and the exact need is the fallback when that is too small or
    // cannot be allocated. From 8 units with 9 needed it asks for 12; from 1 unit with 2 needed it
    // goes straight to 2.
    const uint64_t grown = oldUnits + oldUnits / 2;
    if (!(grown > needUnits && EnlargeBuffer(oldUnits, grown)) && !EnlargeBuffer(oldUnits, needUnits)) return 0;
  }
  if (text) {
    std::memcpy(buffer + gapStart, text, size_t(count));
    gapStart += count;
  }
  if (options & toNotifyUpdates) NotifyBufferUpdate(gapStart, count, 1);
  length += count;
  return 1;
}

void CTextDoc::DeleteTextInternal(uint64_t count, BOOLEAN forward) {
  if (!buffer) return;
  // The count is cut to what exists on the chosen side of the gap, so asking for too much deletes
  // up to the start or end of the document.
  uint64_t avail = forward ? BytesAfter() : gapStart;
  if (count > avail) count = avail;
  if (count == 0) return;
  const uint64_t oldUnits = capacity / unit;
  if (forward)
    gapEnd += count;
  else
    gapStart -= count;
  // Given back only when a quarter is left in use, keeping room to grow
  // again: deleting and inserting at a boundary does not copy each time.
  const uint64_t needUnits = (length - count + unit) / unit;
  // The gap was widened above, so the shrink sees only the remaining text as tail. With 16 units
  // and 4 needed the block drops to 8; with 5 needed it is left alone.
  if (needUnits * 4 <= oldUnits) ShrinkBuffer(oldUnits, needUnits * 2);
  if (options & toNotifyUpdates) NotifyBufferUpdate(gapStart, count, 0);
  length -= count;
}

void CTextDoc::NotifyBufferUpdate(uint64_t, uint64_t, BOOLEAN) {}

void CTextDoc::SetLogDim(uint32_t x, uint32_t y) {
  dimX = x;
  dimY = y;
  DocDimChanged();
}

void CTextDoc::WidenFor(int32_t pixelWidth) {
  // The document width is kept in columns of 8 pixels and only grows here: 1040 pixels give 130
  // columns, which replaces the initial 128. Negative widths count as 0.
  uint32_t w = uint32_t(pixelWidth < 0 ? 0 : pixelWidth) / 8;
  if (w > dimX) SetLogDim(w, dimY);
}

void CTextDoc::ClearDoc() {
  AllocBuffer();
  length = 0;
  gapStart = 0;
  // The whole block becomes gap. If the allocation failed, both gap ends are 0 and buffer is null.
  gapEnd = capacity ? capacity - 1 : 0;
  cursorLine = lineLength = cursorOffset = cursorColumn = cursorX = desiredX = 0;
  topLineStart = 0;
  topCommentBalance = 0;
  SetSelectActive(0);
  selectionShown = 0;
  ScrollTo(0, 0);
  SetLogDim(128, 1);
  marks.DisposeList();
  ClearUndoBuffer();
  options &= ~(toUnicode | toUnicodeAlt);
  fixedColourLines = 0;
  bareLF = 0;
  cacheLine = 0;
  cacheIndex = 0;
  SetSaved(1);
}

// Also drops the line cache used by GetLine. Edits end with SetSaved(0), so offsets remembered
// before the change are not used after it.
void CTextDoc::SetSaved(BOOLEAN saved) {
  docSaved = saved ? 1 : 0;
  cacheLine = 0;
  cacheIndex = 0;
}

// high is the last index that may be written, so dst needs room for high + 1 bytes. The gap is
// skipped, no terminator is added, and the result is the number of bytes copied.
uint64_t CTextDoc::CopyText(void* dst, uint64_t high) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint64_t n = 0;
  for (uint64_t i = 0; i < gapStart && n <= high; ++i) d[n++] = buffer[i];
  for (uint64_t i = gapEnd + 1; i < capacity && n <= high; ++i) d[n++] = buffer[i];
  return n;
}

// Scans memory straight to the end of the block without skipping the gap, so p must point into the
// tail. The result is the distance to the byte after the k-th line feed, or to the last byte of
// the block when nothing follows it or there are fewer line feeds.
uint64_t CTextDoc::CountDownOffset(const uint8_t* p, uint32_t k) const {
  if (k == 0) return 0;
  const uint8_t* end = buffer + capacity;
  const uint8_t* q = p;
  while (q < end) {
    const void* lf = std::memchr(q, 10, size_t(end - q));
    if (!lf) break;
    q = static_cast<const uint8_t*>(lf);
    if (--k == 0) {
      if (q + 1 == end) return uint64_t(q - p);
      return uint64_t(q + 1 - p);
    }
    ++q;
  }
  return end > p ? uint64_t(end - 1 - p) : 0;
}

// Looks for k + 1 line feeds backwards, because the first one only ends the line above. In
// "a\nb\nc" with p on c and k = 1, the second one found is at 1 and the result is 2, the distance
// back to b.
uint64_t CTextDoc::CountUpOffset(const uint8_t* p, uint32_t k) const {
  const uint8_t* q = p;
  uint32_t seen = 0;
  while (q >= buffer) {
    if (*q == 10 && ++seen == k + 1) return uint64_t(p - q - 1);
    if (q == buffer) break;
    --q;
  }
  return uint64_t(p - buffer);
}

// Logical offset of the first byte of a line (line < line count).
uint64_t CTextDoc::LineStartPos(uint32_t line) {
  if (!buffer || length == 0) return 0;
  // The gap sits at the cursor, so the start of the cursor's line is known without a search.
  if (line == cursorLine) return gapStart - cursorOffset;
  if (line > cursorLine) {
    uint32_t k = line - cursorLine;
    // The tail begins with the rest of the cursor line, so the first line feed found there leads
    // to line cursorLine + 1. The distance walked is added to gapStart to give an offset that
    // ignores the gap.
    const uint8_t* q = buffer + gapEnd + 1;
    const uint8_t* end = buffer + capacity;
    while (q < end) {
      const void* lf = std::memchr(q, 10, size_t(end - q));
      if (!lf) break;
      q = static_cast<const uint8_t*>(lf) + 1;
      if (--k == 0) return gapStart + uint64_t(q - (buffer + gapEnd + 1));
    }
    return length;
  }
  // Earlier line: the (cursorLine - line + 1)-th LF before the gap.
  uint32_t k = cursorLine - line + 1;
  uint64_t i = gapStart;
  while (i > 0) {
    const void* lf = memrchr(buffer, 10, size_t(i));
    if (!lf) break;
    i = uint64_t(static_cast<const uint8_t*>(lf) - buffer);
    if (--k == 0) return i + 1;
  }
  return 0;
}

// Start (logical) and length without line end of a line other than the cursor's.
void CTextDoc::LocateLine(uint32_t line, uint64_t* start, uint32_t* len) {
  uint64_t s = LineStartPos(line);
  *start = s;
  uint64_t limit;
  const uint8_t* p;
  // A line before the cursor's lies wholly in front of the gap and a later one wholly behind it,
  // so each can be measured as one run of bytes. Only the cursor line can be split.
  if (line < cursorLine) {
    p = buffer + s;
    limit = gapStart - s;
  } else if (line > cursorLine) {
    p = buffer + s + GapSize();
    limit = length - s;
  } else {
    *len = lineLength;
    return;
  }
  uint64_t n = limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : limit;
  *len = CalcLineLen(p, uint32_t(n));
}

// high is the last index of buf, so up to high + 1 bytes are written. A longer line is cut, and
// the terminating zero is written only when there is room left for it.
BOOLEAN CTextDoc::GetLine(uint32_t high, char* buf, uint32_t line) {
  if (line >= dimY) return 0;
  uint32_t n = 0;
  if (!buffer || length == 0) {
    buf[0] = 0;
    return 1;
  }
  if (line == cursorLine) {
    uint32_t a = cursorOffset < high + 1 ? cursorOffset : high + 1;
    std::memcpy(buf, buffer + gapStart - cursorOffset, a);
    n = a;
    if (n <= high && lineLength > cursorOffset) {
      uint32_t b = lineLength - cursorOffset;
      // Reached only when the first part fitted, so cursorOffset is at most high and the
      // subtraction cannot wrap.
      uint32_t room = high - cursorOffset + 1;
      if (b > room) b = room;
      std::memcpy(buf + n, buffer + gapEnd + 1, b);
      n += b;
    }
    cacheLine = 0;
    cacheIndex = 0;
  } else {
    uint64_t start;
    // Sequential reads on the same side of the cursor walk from the cache.
    BOOLEAN sameSide = (line < cursorLine && cacheLine < cursorLine) ||
                       (line > cursorLine && cacheLine > cursorLine);
    if (sameSide && (cacheLine != 0 || cacheIndex != 0) && line >= cacheLine) {
      uint64_t pos = cacheIndex;
      uint32_t k = line - cacheLine;
      uint64_t limit = line < cursorLine ? gapStart : length;
      while (k > 0 && pos < limit) {
        uint64_t bi = pos < gapStart ? pos : pos + GapSize();
        uint64_t regionEnd = pos < gapStart ? gapStart : length;
        const void* lf = std::memchr(buffer + bi, 10, size_t(regionEnd - pos));
        if (!lf) {
          pos = regionEnd;
          break;
        }
        pos += uint64_t(static_cast<const uint8_t*>(lf) - (buffer + bi)) + 1;
        --k;
      }
      start = pos;
    } else {
      start = LineStartPos(line);
    }
    const uint8_t* p = line < cursorLine ? buffer + start : buffer + start + GapSize();
    uint64_t limit = line < cursorLine ? gapStart - start : length - start;
    uint32_t len = CalcLineLen(p, uint32_t(limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : limit));
    cacheLine = line;
    cacheIndex = start;
    n = len < high + 1 ? len : high + 1;
    std::memcpy(buf, p, n);
  }
  if (n <= high) buf[n] = 0;
  return 1;
}

// target is an offset in the text without the gap. With the gap at 10 to 19 and target 7, bytes 7
// to 9 move to 17 to 19 and the gap becomes 7 to 16. The source and destination can overlap, hence
// memmove. The cursor fields are left to the caller.
void CTextDoc::MoveGap(uint64_t target) {
  if (target < gapStart) {
    uint64_t n = gapStart - target;
    std::memmove(buffer + gapEnd + 1 - n, buffer + target, size_t(n));
    gapStart -= n;
    gapEnd -= n;
  } else if (target > gapStart) {
    uint64_t n = target - gapStart;
    std::memmove(buffer + gapStart, buffer + gapEnd + 1, size_t(n));
    gapStart += n;
    gapEnd += n;
  }
}

uint32_t CTextDoc::ColumnOfOffset(uint32_t offset) const {
  // characters of the cursor line up to a byte offset (cursor line only)
  uint64_t start = gapStart - cursorOffset;
  uint32_t k = 0;
  for (uint32_t i = 0; i < offset; ++i)
    if (!IsCont(At(start + i))) ++k;
  return k;
}

// The line is clamped to the last one, but the column is not clamped to the text. On the line
// "ab", column 5 puts the gap after byte 2 while cursorColumn stays 5, so the cursor can stand
// beyond the line end.
void CTextDoc::SetLineIndex(uint32_t line, uint32_t column) {
  cacheLine = 0;
  cacheIndex = 0;
  if (!buffer || length == 0) {
    cursorLine = cursorOffset = cursorColumn = cursorX = desiredX = 0;
    lineLength = 0;
    return;
  }
  if (cursorShown) DocEraseCursor();
  if (line >= dimY) line = dimY - 1;
  uint64_t start;
  uint32_t len;
  // Must run before the gap or cursorLine changes, since the lookup relies on cursorLine,
  // cursorOffset and the gap describing the same place.
  LocateLine(line, &start, &len);
  // Offset of the column's character; the line may span the gap.
  uint32_t off = 0, k = column;
  while (off < len && k > 0) {
    ++off;
    while (off < len && IsCont(At(start + off))) ++off;
    --k;
  }
  MoveGap(start + off);
  cursorLine = line;
  lineLength = len;
  cursorOffset = off;
  cursorColumn = column;
  FixTopLineStart();
  CalcCursorX();
  desiredX = cursorX;
  DocStatusPos();
}

// An offset past the line end is cut to it, so 0xFFFFFFFF means the end of the line. An offset
// inside a character lands after it: offset 1 in C3 A9 counts one lead byte, giving column 1 and
// so byte 2.
void CTextDoc::SetLineByteIndex(uint32_t line, uint32_t offset) {
  if (!buffer || length == 0) {
    SetLineIndex(0, 0);
    return;
  }
  if (line >= dimY) line = dimY - 1;
  uint64_t start;
  uint32_t len;
  LocateLine(line, &start, &len);
  if (offset > len) offset = len;
  uint32_t col = 0;
  for (uint32_t i = 0; i < offset; ++i)
    if (!IsCont(At(start + i))) ++col;
  SetLineIndex(line, col);
}

uint32_t CTextDoc::LineChars() const {
  if (!buffer) return 0;
  return CountChars(buffer + gapStart - cursorOffset, cursorOffset) +
         CountChars(buffer + gapEnd + 1, lineLength - cursorOffset);
}

uint32_t CTextDoc::CharsBeforeCursor() const {
  if (!buffer) return 0;
  return CountChars(buffer + gapStart - cursorOffset, cursorOffset);
}

void CTextDoc::FixTopLineStart() {
  if (!buffer || length == 0) {
    topLineStart = 0;
    return;
  }
  if (uint32_t(logY) >= dimY) logY = int32_t(dimY ? dimY - 1 : 0);
  topLineStart = LineStartPos(uint32_t(logY));
  // The comment balance at the top line is counted from the start of the text, and only when a
  // comment colour is set.
  if (commentColour != 0xFFFFFFFFu) topCommentBalance = CountCommentBalance(0, topLineStart);
}

BOOLEAN CTextDoc::InsertLine(uint32_t high, const char* text, uint32_t line) {
  if (dimY == 0xFFFFFFFFu) return 0;
  SetLineIndex(line, 0);
  FitCursor(1);
  uint32_t n = Str::LengthA(high, text);
  uint32_t cr = Str::CharPosA(high, text, 13), lf = Str::CharPosA(high, text, 10);
  // Only the part before the first carriage return or line feed is used, so the call adds exactly
  // one line of text.
  if (cr < n) n = cr;
  if (lf < n) n = lf;
  const char* eol = bareLF ? "\n" : "\r\n";
  uint32_t eolLen = bareLF ? 1 : 2;
  // Adding past the last line: a last line with text in it first gets a line break, so the new
  // text starts on a line of its own.
  if (line >= dimY && length > 0) {
    SetLineByteIndex(dimY - 1, 0xFFFFFFFFu);
    if (lineLength > 0) {
      if (!InsertTextInternal(eol, eolLen)) return 0;
      UpdateMarksInsert(cursorLine, 1);
      SetLogDim(dimX, dimY + 1);
      SetLineIndex(dimY - 1, 0);
    }
  }
  lineLength = n;
  if (!InsertTextInternal(nullptr, uint64_t(n) + eolLen)) return 0;
  // The new line goes behind the gap, so the cursor stays at its first byte. This works because
  // the call above made sure the gap holds these bytes and at least one more.
  gapEnd -= n + eolLen;
  std::memcpy(buffer + gapEnd + 1, text, n);
  std::memcpy(buffer + gapEnd + 1 + n, eol, eolLen);
  WidenFor(DocTextWidth(text, n) + 8);
  SetLogDim(dimX, dimY + 1);
  UpdateMarksInsert(cursorLine, 1);
  FixTopLineStart();
  DocInvalidateAll();
  SetSaved(0);
  return 1;
}

BOOLEAN CTextDoc::SetLine(uint32_t high, const char* text, uint32_t line) {
  if (line >= dimY) return 0;
  SetLineIndex(line, 0);
  FitCursor(1);
  uint32_t n = Str::LengthA(high, text);
  uint32_t cr = Str::CharPosA(high, text, 13), lf = Str::CharPosA(high, text, 10);
  if (cr < n) n = cr;
  if (lf < n) n = lf;
  // Only the difference in length is added or removed, then the line is overwritten, so its line
  // break stays. From 5 to 8 bytes the gap gives up 3, and the 8 new bytes cover those and the old
  // 5. The cursor must be at offset 0, so that the whole line lies behind the gap.
  if (n > lineLength) {
    uint32_t extra = n - lineLength;
    if (!InsertTextInternal(nullptr, extra)) return 0;
    gapEnd -= extra;
  } else if (n < lineLength) {
    DeleteTextInternal(lineLength - n, 1);
  }
  lineLength = n;
  std::memcpy(buffer + gapEnd + 1, text, n);
  FixTopLineStart();
  SetSaved(0);
  DocInvalidateAll();
  return 1;
}

}  // namespace textdoc
