// The text document of the textdoc library: gap buffer, editing, undo ring,
// cursor, marks, search and the text file formats.
//
// CTextDoc holds the whole document model and knows nothing of windows. The
// view (textview.h) derives from it and from the framework's data view and
// answers the Doc* hooks; a document without a view uses the defaults
// (a monospace layout of 8 pixels per character, nothing painted).
//
// Text is 8-bit (UTF-8 on this system). Offsets are bytes; columns count
// characters, a UTF-8 sequence being one character. A column may lie past the
// end of its line (free cursor movement); typing there fills with blanks.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "runlib/types.h"

namespace textdoc {

// Option bits of the document and the view.
constexpr uint32_t toInsertMode = 0x1;
constexpr uint32_t toAutoIndent = 0x2;
constexpr uint32_t toHardTabs = 0x4;
constexpr uint32_t toEditorSettings = 0x100;
constexpr uint32_t toRecentFiles = 0x10000;
constexpr uint32_t toNotifyUpdates = 0x20000;
constexpr uint32_t toUnicodeAlt = 0x40000;
constexpr uint32_t toUnicode = 0x80000;
constexpr uint32_t toPrintingFont = 0x20000000;
constexpr uint32_t toKeepBlanks = 0x80000000;

// Search option bits.
constexpr uint32_t soMatchCase = 0x1;
constexpr uint32_t soWholeWords = 0x2;
constexpr uint32_t soUp = 0x4;
constexpr uint32_t soInSelection = 0x8;

// The view's commands (menus, tool box, keys; type 0x1000). The Insert and
// Ctrl+O keys toggle as cmInsertMode and cmAutoIndent do; cmFindClosed and
// cmReplaceClosed come from the find window as it closes; cmRecentFile + i
// opens the i-th recent file.
constexpr uint32_t cmInsertMode = 1001;
constexpr uint32_t cmAutoIndent = 1002;
constexpr uint32_t cmHardTabs = 1003;
constexpr uint32_t cmReadOnly = 1004;
constexpr uint32_t cmFont = 1005;
constexpr uint32_t cmShowFileName = 1006;
constexpr uint32_t cmSelectAll = 1009;
constexpr uint32_t cmUndo = 1010;
constexpr uint32_t cmRedo = 1011;
constexpr uint32_t cmIndentBlock = 1012;
constexpr uint32_t cmUnindentBlock = 1013;
constexpr uint32_t cmCharLeft = 1014;
constexpr uint32_t cmCharRight = 1015;
constexpr uint32_t cmWordLeft = 1016;
constexpr uint32_t cmWordRight = 1017;
constexpr uint32_t cmLineHome = 1018;
constexpr uint32_t cmLineEnd = 1019;
constexpr uint32_t cmLineUp = 1020;
constexpr uint32_t cmLineDown = 1021;
constexpr uint32_t cmPageUp = 1022;
constexpr uint32_t cmPageDown = 1023;
constexpr uint32_t cmTextStart = 1024;
constexpr uint32_t cmTextEnd = 1025;
constexpr uint32_t cmNewLine = 1026;
constexpr uint32_t cmBackspace = 1027;
constexpr uint32_t cmDeleteChar = 1028;
constexpr uint32_t cmDeleteWord = 1029;
constexpr uint32_t cmDeleteLine = 1030;
constexpr uint32_t cmInsertKey = 1031;
constexpr uint32_t cmAutoIndentKey = 1032;
constexpr uint32_t cmScrollUp = 1033;
constexpr uint32_t cmScrollDown = 1034;
constexpr uint32_t cmPrevMark = 1035;
constexpr uint32_t cmNextMark = 1036;
constexpr uint32_t cmToggleMark = 1037;
constexpr uint32_t cmClearMarks = 1038;
constexpr uint32_t cmFindDown = 1039;
constexpr uint32_t cmFindUp = 1040;
constexpr uint32_t cmTabLeft = 1041;
constexpr uint32_t cmSelectionStart = 1042;
constexpr uint32_t cmSelectionEnd = 1043;
constexpr uint32_t cmFindClosed = 1044;
constexpr uint32_t cmReplaceClosed = 1045;
constexpr uint32_t cmFindNext = 1046;
constexpr uint32_t cmMarkAll = 1047;
constexpr uint32_t cmReplaceOne = 1048;
constexpr uint32_t cmReplaceAll = 1049;
constexpr uint32_t cmRecentFile = 1050;
constexpr uint32_t cmSearchFind = 224;     // the find window
constexpr uint32_t cmSearchReplace = 225;  // the find window in its replace form
// The data views' edit commands (vdata::cmEditCut and its kin), as the document knows them.
constexpr uint32_t cmCut = 209;
constexpr uint32_t cmCopy = 210;
constexpr uint32_t cmPaste = 211;
constexpr uint32_t cmDelete = 212;

constexpr uint32_t UndoSlots = 100;
constexpr uint32_t RecentFilesMax = 4;
constexpr uint32_t HistoryMax = 16;

// Kinds of CTextDoc::DocAsk.
constexpr uint32_t akWrap = 1;
constexpr uint32_t akNotFound = 2;
constexpr uint32_t akSaveFirst = 3;
constexpr uint32_t akOpenFailed = 4;

// The command of a key code (0 when none); multiLine: a selection spans lines.
uint32_t KeyCommand(uint32_t code, BOOLEAN multiLine);

// One slot of the undo ring.
struct TUndoRecord {
  uint32_t type;  // 0 empty, 1..3 one character, 4..6 a block
  uint8_t character;
  uint8_t* block;  // owned by the record (Storage)
  uint64_t length;
  uint32_t redoLine, redoOffset;
  uint32_t undoLine, undoOffset;
  BOOLEAN groupEnd;
};

// A text of a find, replace or recent-files list.
class CTextListElem : public vlist::CBListElem {
 public:
  char text[260];
  CTextListElem();
};

// A line mark (bookmark).
class CMarkListElem : public vlist::CBListElem {
 public:
  uint32_t line;
  uint32_t colour;
  CMarkListElem();
};

// A coloured identifier; the text stays the caller's.
class CIdListElem : public vlist::CListElem {
 public:
  const char* text;
  uint32_t length;
  uint32_t colour;
  CIdListElem();
};

// The byte stream the file formats are read from and written to. Read and
// Write return the bytes moved; LastError is a system error code, 0 when none.
class CTextStream : public CLASS {
 public:
  virtual uint64_t Size() = 0;
  virtual uint64_t GetPos() = 0;
  virtual void SetPos(uint64_t pos) = 0;
  virtual uint64_t Read(uint32_t mode, void* buffer, uint64_t count) = 0;
  virtual uint64_t Write(uint32_t mode, const void* buffer, uint64_t count) = 0;
  virtual uint32_t LastError() = 0;
  virtual ~CTextStream() {}
};

// A file opened by name through runlib's FIO handles.
class CFileTextStream : public CTextStream {
 public:
  HANDLE handle;
  uint32_t error;
  CFileTextStream();
  BOOLEAN OpenRead(uint32_t high, const char* path);
  BOOLEAN Create(uint32_t high, const char* path);
  // Closes; FALSE (and LastError set) when the close failed.
  BOOLEAN Close();
  uint64_t Size() override;
  uint64_t GetPos() override;
  void SetPos(uint64_t pos) override;
  uint64_t Read(uint32_t mode, void* buffer, uint64_t count) override;
  uint64_t Write(uint32_t mode, const void* buffer, uint64_t count) override;
  uint32_t LastError() override { return error; }
};

// The system's text of an error code into a fixed buffer (no line end).
void ErrorMessageA(uint32_t code, uint32_t high, char* text);

// Line scanning over plain byte ranges.
uint32_t CalcLineLen(const void* p, uint32_t n);
uint32_t CountLines(const void* p, uint64_t n);
uint32_t LineBegin(const void* p, uint32_t n);
uint32_t LineEnd(const void* p, uint32_t n);
// Characters (UTF-8 sequences) in n bytes.
uint32_t CountChars(const void* p, uint64_t n);
// Bytes taken by the first k characters of n bytes (n when fewer).
uint32_t CharsToBytes(const void* p, uint32_t n, uint32_t k);
// The word set: '$', digits, letters, '_' and every byte from 0x80.
BOOLEAN IsWordByte(uint8_t c);

class CTextDoc : public CLASS {
 public:
  // Gap buffer
  uint64_t unit;
  uint8_t* buffer;
  uint64_t capacity;
  uint64_t length;
  uint64_t gapStart;
  uint64_t gapEnd;
  uint64_t topLineStart;
  // Cursor
  uint32_t cursorLine;
  uint32_t lineLength;
  uint32_t cursorOffset;
  BOOLEAN blockMarked;
  uint32_t anchorLine;
  uint32_t anchorOffset;
  uint32_t selShownFirst;
  uint32_t selShownLast;
  BOOLEAN selectionShown;
  BOOLEAN cursorShown;
  uint32_t cursorColumn;
  uint32_t cursorX;
  uint32_t desiredX;
  uint32_t options;
  int32_t lineHeight;
  // Search
  void* findWindow;
  int32_t findWindowX;
  int32_t findWindowY;
  char findText[256];
  char replaceText[256];
  uint32_t searchOptions;
  uint64_t searchPos;
  uint64_t searchRemaining;
  vlist::CBList findHistory;
  vlist::CBList replaceHistory;
  vlist::CBList recentFiles;
  // GetLine cache
  uint32_t cacheLine;
  uint64_t cacheIndex;
  // Marks
  vlist::CBList marks;
  uint32_t markColour;
  // Syntax colouring
  vlist::CList colouredIds;
  CIdListElem** idIndex;
  int32_t topCommentBalance;
  uint32_t paintOpeners, paintClosers;
  uint32_t commentColour;
  uint32_t numberColour;
  uint32_t stringColour;
  uint8_t* scratch1;
  uint32_t scratch1Size;
  uint8_t* scratch2;
  uint32_t scratch2Size;
  uint32_t fixedColourLines;
  uint32_t fixedColour;
  // Undo ring
  TUndoRecord undo[UndoSlots];
  uint32_t undoHead;
  uint32_t undoBottom;
  BOOLEAN replaying;
  // Line ends written by Enter: CR LF, or LF in a document read with bare LFs.
  BOOLEAN bareLF;
  // The document's own copy of the framework's logical geometry: position
  // (column unit, top line), page (visible units, lines), dimension (width
  // units, line count) and the view's pixel size.
  int32_t logX, logY;
  int32_t pageX, pageY;
  uint32_t dimX, dimY;
  int32_t viewWidth, viewHeight;
  BOOLEAN docSaved;
  BOOLEAN docEditable;
  // Virtual-memory buffers: the reserved region and its size (0 for heap).
  uint8_t* region;
  uint64_t reserveSize;

  CTextDoc();
  virtual ~CTextDoc();
  // Releases everything the document holds (the view's Done calls it).
  void DoneDoc();

  // ---- Hooks answered by the view ----
  virtual int32_t DocTextWidth(const char* p, uint32_t n);  // pixels of n bytes
  virtual int32_t DocSpaceWidth();
  virtual void DocDimChanged() {}
  virtual void DocPosChanged() {}
  virtual void DocInvalidateAll() {}
  virtual void DocInvalidateLines(uint32_t first, uint32_t last) { (void)first; (void)last; }
  // Paints a line range at once (selection changes).
  virtual void DocPaintLines(uint32_t first, uint32_t last) { (void)first; (void)last; }
  virtual void DocShift(int32_t dx, int32_t dy) { (void)dx; (void)dy; DocInvalidateAll(); }
  virtual void DocEraseCursor() { cursorShown = 0; }
  virtual void DocShowCursor() {}
  virtual void DocStatusPos() {}
  virtual void DocEnableCommand(uint32_t id, BOOLEAN on) { (void)id; (void)on; }
  virtual void DocSelectionChanged(BOOLEAN on) { (void)on; }
  virtual BOOLEAN DocClipCopy(const void* p, uint64_t n);
  virtual BOOLEAN DocClipPaste(void** p, uint64_t* n);
  virtual void DocBusy(BOOLEAN on) { (void)on; }
  // Questions and notices for the user; returns the answer (4 OK, 5 Cancel,
  // 6 Yes, 7 No). kind: akWrap, akNotFound, akSaveFirst, akOpenFailed.
  virtual uint32_t DocAsk(uint32_t kind, const char* line2, const char* line3);
  virtual void DocCheckCommand(uint32_t id, BOOLEAN on) { (void)id; (void)on; }
  // Carries out Save (195); TRUE when the document is saved afterwards.
  virtual BOOLEAN DocSaveCommand() { return docSaved; }
  virtual BOOLEAN DocOpenPath(uint32_t high, const char* path, uint32_t errHigh, char* errText);
  virtual void DocRecentChanged() {}

  // ---- Buffer (heap variant; the VM variant overrides) ----
  virtual BOOLEAN AllocBuffer();
  virtual void FreeBuffer();
  virtual BOOLEAN EnlargeBuffer(uint64_t oldUnits, uint64_t newUnits);
  virtual void ShrinkBuffer(uint64_t oldUnits, uint64_t newUnits);
  virtual void UpdateMarksInsert(uint32_t line, uint32_t count);
  virtual void UpdateMarksDelete(uint32_t line, uint32_t count);
  virtual void NotifyBufferUpdate(uint64_t index, uint64_t count, BOOLEAN inserted);
  // The reserved-memory forms, for the VM variants' overrides.
  BOOLEAN VMAllocBuffer();
  void VMFreeBuffer();
  BOOLEAN VMEnlargeBuffer(uint64_t oldUnits, uint64_t newUnits);
  void VMShrinkBuffer(uint64_t oldUnits, uint64_t newUnits);
  void SetUnitToPageSize();

  BOOLEAN InsertTextInternal(const void* text, uint64_t count);
  void DeleteTextInternal(uint64_t count, BOOLEAN forward);
  uint32_t DocSizeValue() const { return uint32_t(length + 16); }
  BOOLEAN DataEmptyDoc() const { return buffer == nullptr || length == 0; }
  void ClearDoc();
  virtual void SetSaved(BOOLEAN saved);
  BOOLEAN IsSaved() const { return docSaved; }

  uint32_t LineCount() const { return dimY; }
  uint64_t BytesAfter() const { return capacity - gapEnd - 1; }
  uint64_t GapSize() const { return gapEnd - gapStart + 1; }
  // Byte at logical offset i (0 .. length-1).
  uint8_t At(uint64_t i) const { return i < gapStart ? buffer[i] : buffer[i + GapSize()]; }
  // Logical offset of the cursor, and of a line start.
  uint64_t CursorPos() const { return gapStart; }
  uint64_t LineStartPos(uint32_t line);
  // Copies the whole text (tests and embedding hosts).
  uint64_t CopyText(void* dst, uint64_t high);

  uint64_t CountDownOffset(const uint8_t* p, uint32_t k) const;
  uint64_t CountUpOffset(const uint8_t* p, uint32_t k) const;

  BOOLEAN GetLine(uint32_t high, char* buf, uint32_t line);
  BOOLEAN SetLine(uint32_t high, const char* text, uint32_t line);
  BOOLEAN InsertLine(uint32_t high, const char* text, uint32_t line);
  void SetLineIndex(uint32_t line, uint32_t column);
  // The cursor at a byte offset of a line (rounded back to a character start).
  void SetLineByteIndex(uint32_t line, uint32_t offset);

  // ---- Editing ----
  BOOLEAN InsertText(const void* text, uint64_t count);
  void DeleteText(uint64_t count, BOOLEAN forward);
  BOOLEAN InsertTextUndoable(const void* text, uint64_t count);
  void InsertChar(char c);
  void NewLine();
  void BackspaceChar();
  void DeleteChar(BOOLEAN word);
  void DeleteLine();
  void DeleteLines(uint32_t count, BOOLEAN forward);
  void DeleteToBegin();
  void DeleteToEnd();
  uint32_t RemoveEndBlanks();
  void Replace(uint32_t deleteCount, const void* text, uint32_t insertCount, BOOLEAN forward);

  // ---- Undo ----
  void Do(uint32_t type, uint64_t length, void* block, char character, uint32_t redoLine,
          uint32_t redoOffset, BOOLEAN groupEnd);
  void Undo();
  void Redo();
  void ClearUndoBuffer();
  BOOLEAN CanUndo() const { return undoHead != undoBottom; }
  BOOLEAN CanRedo() const;

  // ---- Cursor, words, marks ----
  void CalcCursorX();
  void FitCursor(uint32_t margin);
  void SetLinePtIndex(uint32_t line, int32_t x, BOOLEAN nearest);
  void MoveLineIndex(uint64_t count, BOOLEAN forward);
  void NextWord();
  void PrevWord();
  BOOLEAN MultipleWordsSelected();
  void SetMark(uint32_t line, uint32_t colour);
  void ToggleMark(uint32_t line, uint32_t colour);
  void NextMark();
  void PrevMark();
  BOOLEAN HasMark(uint32_t line);
  // Characters of the cursor line, and those before the cursor.
  uint32_t LineChars() const;
  uint32_t CharsBeforeCursor() const;
  // Scrolls to a logical position (the framework's NewLogPos).
  void ScrollTo(int32_t x, int32_t y);
  BOOLEAN PtDiff(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t* dx, int32_t* dy);
  void SetPageSize(int32_t width, int32_t height);

  // ---- Search ----
  BOOLEAN Find(void* text, uint32_t len, uint32_t opts, uint32_t* line, uint32_t* offset);
  BOOLEAN ContinueFind(void* text, uint32_t len, uint32_t opts, uint32_t* line, uint32_t* offset);

  // ---- Files ----
  BOOLEAN IsUnicodeStreamT(CTextStream* s, uint64_t* size);
  BOOLEAN ReadText(CTextStream* s, uint32_t errHigh, char* errText);
  BOOLEAN WriteText(CTextStream* s, uint32_t errHigh, char* errText);
  BOOLEAN ReadDocRecord(CTextStream* s);
  BOOLEAN WriteDocRecord(CTextStream* s);
  // Whole files by name (hosts without the framework's file handling). A save
  // goes to a temporary file beside the target that replaces it only when
  // every byte was written.
  BOOLEAN LoadFile(uint32_t high, const char* path, uint32_t errHigh, char* errText);
  BOOLEAN StoreFile(uint32_t high, const char* path, uint32_t errHigh, char* errText);

  // ---- Selection, blocks, clipboard ----
  void SetSelectActive(BOOLEAN on);
  void DisplaySelect();
  // The selection as a logical range; FALSE when none or empty.
  BOOLEAN SelectionRange(uint64_t* start, uint64_t* count, BOOLEAN* forward);
  void ClipCopy();
  void ClipCut();
  void ClipDelete();
  void ClipPaste();
  void IndentBlock(int32_t count);
  void GetSelectedBlock(void** p, uint64_t* count);
  void GetTextBlock(void** p, uint64_t* count);

  // ---- Keys and commands ----
  // Turns a key event into a command event in place; TRUE when it did.
  BOOLEAN TranslateKey(uint32_t* type, uint32_t* code);
  // The document's share of the view's commands; TRUE when consumed.
  BOOLEAN DoCommand(uint32_t id);
  void TypeChar(uint8_t c);
  void ClickAt(int32_t x, int32_t y, BOOLEAN doubleClick);
  // A text dropped at a point of the view; refused in a read-only view.
  BOOLEAN DropText(const char* text, int32_t x, int32_t y);
  void HomeToIndent();
  void SelectionToFindText();
  void FindNext();
  void MarkAll();
  void ReplaceOne();
  void ReplaceAll();

  // ---- Registry settings and recent files ----
  char registryPath[256];
  void ReadSettings();
  void WriteSettings();
  void AddMRUNumbers();
  void RemoveMRUNumbers();
  void AddRecentFile(uint32_t high, const char* name);
  BOOLEAN OpenRecentFile(uint32_t index);

  // ---- Colouring ----
  void AddColoredId(uint32_t high, const char* text, uint32_t colour);
  void ClearColoredIdList();
  int32_t CountCommentBalance(uint64_t from, uint64_t to);

 protected:
  void SetLogDim(uint32_t x, uint32_t y);
  void WidenFor(int32_t pixelWidth);
  void ResetView();
  void ReanchorTop();
  void FixTopLineStart();
  uint64_t LineStartIndex(uint32_t line);  // buffer index
  void LocateLine(uint32_t line, uint64_t* start, uint32_t* len);
  void MoveGap(uint64_t targetIndex);
  void TabTarget(int32_t* delta);
  void InsertBlockAtCursor(const uint8_t* text, uint32_t n, uint32_t redoLine, uint32_t redoOff);
  uint32_t CharBytesBefore() const;
  uint32_t CharBytesAfter() const;
  uint32_t ColumnOfOffset(uint32_t offset) const;
  void Finish();
  BOOLEAN InsertTextM(const void* text, uint64_t count, int64_t markLine);
  void DeleteKeep(uint64_t count, BOOLEAN forward);
  void RecalcLine();
  uint8_t* CopyOut(uint64_t count, BOOLEAN forward);
  void UndoStateToMenus(BOOLEAN undoOn, BOOLEAN redoOn);
  void ClearSlot(uint32_t i);
  uint64_t BufEnd() const { return capacity; }
  void WordBytes(uint8_t set[32]) const;
  BOOLEAN AllocHeap(uint64_t size, uint8_t** p);
  BOOLEAN FillFromUtf16(const uint8_t* data, uint64_t bytes, uint32_t* error);
  void AfterRead();
};

// The document whose buffer lives in reserved virtual memory.
class CVMTextDoc : public CTextDoc {
 public:
  CVMTextDoc();
  BOOLEAN AllocBuffer() override { return VMAllocBuffer(); }
  void FreeBuffer() override { VMFreeBuffer(); }
  BOOLEAN EnlargeBuffer(uint64_t o, uint64_t n) override { return VMEnlargeBuffer(o, n); }
  void ShrinkBuffer(uint64_t o, uint64_t n) override { VMShrinkBuffer(o, n); }
};

}  // namespace textdoc
