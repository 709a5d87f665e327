// The text view: the document of textdoc.h shown, edited and stored as a data
// view of the views framework, with its status bar, find window and the
// data-view plug-in entry points (data id ".TXT").
#pragma once

#include <cstdint>

#include "textdoc/textdoc.h"
#include "views/vcont.h"
#include "views/vdata.h"
#include "views/vgr.h"
#include "views/vtool.h"
#include "views/vwin.h"

namespace textdoc {

// Joins the text engine to the views framework: the view class inherits both, so framework events
// and data calls arrive through one set of overrides, and the engine's requests for measuring,
// painting, clipboard and questions come back through the Doc overrides. The status bar and the
// find window are separate objects that hold a pointer to the view they serve. A second view class
// changes just where the text buffer's memory comes from. The free functions at the end are what a
// host calls to identify and create the view.
class CTextView;

extern char rnTextEditor[];  // "\Text Editor"

class CStatusBar : public view::CView {
 public:
  uint32_t line;
  uint32_t column;
  uint32_t mode;  // 0 insert, 1 overwrite, 2 read only
  BOOLEAN modified;
  // Room for 259 characters and the terminating zero; a longer text has to be cut before it is
  // copied in.
  char name[260];
  vcom::CRect posField, modField, modeField, nameField;
  // CTextView is still an incomplete type here, so inline code in this class can hold the pointer
  // but not use the view's members.
  CTextView* ownerView;

  CStatusBar();
  void Init(const vcom::CRect& r);
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CFindWindow : public vwin::CWindow {
 public:
  CTextView* ownerView;
  vcont::CComboBox* findBox;
  vcont::CComboBox* replaceBox;
  vcont::CCheckBox* wholeWordsBox;
  vcont::CCheckBox* matchCaseBox;
  vcont::CCheckBox* searchUpBox;
  vcont::CCheckBox* inSelectionBox;
  BOOLEAN findMode;
  // There are 16 slots, counted by madeCount; a window that creates more controls needs a larger
  // array, or the extra ones would be written past its end.
  view::CView* made[16];  // the controls, released with the window
  uint32_t madeCount;

  CFindWindow();
  void Init(vcom::CRect place, CTextView* owner, BOOLEAN findMode);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void TakeFindSettings();
  static void AddHistoryText(vlist::CBList* list, uint32_t high, const char* text);
};

// Both bases are complete subobjects, so a CDataView pointer and a CTextDoc pointer to the same
// view can differ in address. Convert between them with a cast that knows this class, not by way
// of a void pointer.
class CTextView : public vdata::CDataView, public CTextDoc {
 public:
  vfont::TFont* screenFont;
  vfont::TFont* printFont;
  BOOLEAN dragging;

  CTextView();
  void Init(const vcom::CRect& r);
  BOOLEAN IsSaved() const { return saved; }

  // Framework slots.
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void SetPrinting(BOOLEAN on) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void LoadModule() override;
  void SetDocumentPrinting(BOOLEAN on) override;
  void GetDataId(char* id) override;
  void SetEditable(BOOLEAN on) override;
  BOOLEAN CalcPtDiff(vdata::TLogCoord a, vdata::TLogCoord b, int32_t* dx, int32_t* dy) override;
  void CalcLogSize(int32_t width, int32_t height, vdata::TLogCoord* out) override;
  void NewLogSize(vdata::TLogCoord size) override;
  void NewLogPos(vdata::TLogCoord pos) override;
  void CopyData(vdata::CDataView* source) override;
  void Clear() override;
  BOOLEAN DataEmpty() override;
  BOOLEAN Open(uint32_t high, char* path, uint32_t errorHigh, char* errorText) override;
  BOOLEAN Save(uint32_t high, char* path, uint32_t errorHigh, char* errorText) override;
  BOOLEAN OpenStream(vstream::CStream* stream, uint32_t errorHigh, char* errorText) override;
  BOOLEAN SaveStream(vstream::CStream* stream, uint32_t errorHigh, char* errorText) override;
  void SetSaved(BOOLEAN saved) override;
  uint64_t DocSize() override;
  BOOLEAN OpenDoc(vstream::CStream* stream) override;
  BOOLEAN SaveDoc(vstream::CStream* stream) override;
  BOOLEAN AbleOpen(uint32_t high, char* name) override;
  BOOLEAN AbleSave(uint32_t high, char* name) override;
  void GetOpenId(uint32_t high, char* id, uint32_t descHigh, char* description) override;
  void GetSaveId(uint32_t high, char* id, uint32_t descHigh, char* description) override;
  view::CMenuBar* InitFriendMenu() override;
  vtool::CToolBox* InitFriendToolBox() override;
  view::CView* InitFriendStatusBar() override;
  void DoneFriendWinViews() override;

  // Added slots.
  virtual vdata::CDataView* Copy();
  virtual BOOLEAN IsUnicodeStream(vstream::CStream* stream, uint64_t* size, uint32_t* ignored);
  virtual void SetFont(vfont::TFont* font);

  void SetInsertMode(BOOLEAN on);
  void TranslateEvent(vcore::TEvent* event);
  view::CPopUpMenu* BuildFileMenu();
  void MRUFilesToFileMenus();
  void PaintCursor();
  void PaintCursor2(vgr::CDeviceContext* dc);
  void InvalidateRectComment(const vcom::CRect& r);
  // The cast is unchecked: friendStatusBar must be null or point to a CStatusBar. Null stays null,
  // so callers have to test the result.
  CStatusBar* Status() const { return static_cast<CStatusBar*>(friendStatusBar); }
  // Whether any colouring is set up (identifiers or one of the colours).
  BOOLEAN Colouring() const {
    // 0xFFFFFFFF marks a colour as not set, so it can't be used as a real colour; 0 does count as
    // set. idIndex is allocated when AddColoredId gets its first non-empty identifier.
    return idIndex || commentColour != 0xFFFFFFFFu || numberColour != 0xFFFFFFFFu ||
           stringColour != 0xFFFFFFFFu;
  }

  // Answers to the document.
  int32_t DocTextWidth(const char* p, uint32_t n) override;
  int32_t DocSpaceWidth() override;
  void DocDimChanged() override;
  void DocPosChanged() override;
  void DocInvalidateAll() override;
  // Both line numbers are inclusive. ClipDelete passes 0xFFFFFFFF as last, because removing lines
  // moves everything below them, so last is not necessarily an existing line.
  void DocInvalidateLines(uint32_t first, uint32_t last) override;
  // Both ends are inclusive here too. DisplaySelect cuts the range to the visible lines before it
  // calls this.
  void DocPaintLines(uint32_t first, uint32_t last) override;
  void DocShift(int32_t dx, int32_t dy) override;
  // Belongs before a cursor move: GetTextBlock calls it while the old position is still current,
  // and only if cursorShown is set.
  void DocEraseCursor() override;
  void DocShowCursor() override;
  void DocStatusPos() override;
  void DocEnableCommand(uint32_t id, BOOLEAN on) override;
  // SetSelectActive calls this before it stores the new state, so blockMarked still has the old
  // value during the call; rely on the argument instead.
  void DocSelectionChanged(BOOLEAN on) override;
  // p can point straight into the text buffer, and the n bytes have no terminating zero. The bytes
  // must be copied before returning, since the next edit may move them.
  BOOLEAN DocClipCopy(const void* p, uint64_t n) override;
  // On success the block passes to the caller, and ClipPaste releases it with Storage::Free, so it
  // must come from Storage::Allocate. A return of 0, a null block or a zero size all mean there is
  // nothing to paste.
  BOOLEAN DocClipPaste(void** p, uint64_t* n) override;
  void DocBusy(BOOLEAN on) override;
  uint32_t DocAsk(uint32_t kind, const char* line2, const char* line3) override;
  void DocCheckCommand(uint32_t id, BOOLEAN on) override;
  BOOLEAN DocSaveCommand() override;
  BOOLEAN DocOpenPath(uint32_t high, const char* path, uint32_t errHigh, char* errText) override;
  void DocRecentChanged() override;

 protected:
  vfont::TFont* Font() const;
  void RebuildTitle();
  void StatusMode();
  void ToFindWindow(uint32_t command);
  void MouseDrag(vcore::TEvent* event);
  void PaintLine(vgr::CDeviceContext* dc, int32_t y, uint32_t line, const char* text, uint32_t n,
                 uint32_t selFrom, uint32_t selTo, BOOLEAN selToEdge);
};

// The four overrides belong together: a block obtained from one allocator must be resized and
// freed by the same one. They take effect only after the CTextView constructor has finished,
// because virtual calls made inside a base constructor don't reach a derived class.
class CVMTextView : public CTextView {
 public:
  CVMTextView();
  BOOLEAN AllocBuffer() override { return VMAllocBuffer(); }
  void FreeBuffer() override { VMFreeBuffer(); }
  BOOLEAN EnlargeBuffer(uint64_t o, uint64_t n) override { return VMEnlargeBuffer(o, n); }
  void ShrinkBuffer(uint64_t o, uint64_t n) override { VMShrinkBuffer(o, n); }
};

// Data-view plug-in entry points and the module start.
vdata::CDataView* InitDataView();
void GetDataViewInfo(uint32_t high, char* name, vgr::TIcon** icon);
void ScanDataId(char* id);
void ScanOpenId(uint32_t high, char* id);
void ScanPrependId(char* id);
uint32_t Version();
void Init_();

}  // namespace textdoc

namespace textdoc_ {
extern vgr::TIcon* PUndoIcon;
extern vgr::TIcon* PRedoIcon;
extern vgr::TIcon* PIndentIcon;
extern vgr::TIcon* PUnindentIcon;
extern vgr::TIcon* PGUndoIcon;
extern vgr::TIcon* PGRedoIcon;
extern vgr::TIcon* PGIndentIcon;
extern vgr::TIcon* PGUnindentIcon;
void InitIcons();
void DoneIcons();

// These arrays are declared without a size, so sizeof can't be applied to them through this
// header, and the text's length has to be found at run time.
extern char _Title[];
extern char _SelectAll[];
extern char _InsertMode[];
extern char _AutoIndent[];
extern char _HardTabs[];
extern char _ReadOnly[];
extern char _Font[];
extern char _Modified[];
extern char _Insert[];
extern char _Overwrite[];
extern char _Undo[];
extern char _Redo[];
extern char _Indent[];
extern char _Unindent[];
extern char _ReplaceTitle[];
extern char _FindTitle[];
extern char _FindText[];
extern char _ReplaceText[];
extern char _MatchCase[];
extern char _WholeWords[];
extern char _SearchUp[];
extern char _InSelection[];
extern char _FindNext[];
extern char _MarkAll[];
extern char _Replace[];
extern char _ReplaceAll[];
extern char _TextNotFound[];
extern char _PassedEnfOfFile[];
extern char _ContinueFromBegin[];
}  // namespace textdoc_
