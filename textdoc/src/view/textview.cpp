// The text view: life cycle, files through the framework, menus, tool box and
// the answers the document asks of its view.
#include <cstring>

#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "textdoc/textview.h"
#include "views/vclip.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "win/error.h"
#include "win/module.h"

namespace textdoc {

using namespace textdoc_;

namespace {

// The framework's stream as the document's byte stream.
class CStreamAdapter : public CTextStream {
 public:
  // Borrowed from the caller: the adapter neither closes nor frees the stream. Each adapter in
  // this file is a local that lives for one call.
  vstream::CStream* s;
  explicit CStreamAdapter(vstream::CStream* stream) : s(stream) {}
  uint64_t Size() override { return s->Size(); }
  uint64_t GetPos() override { return s->GetPos(); }
  void SetPos(uint64_t p) override { s->SetPos(p); }
  // Asks in pieces because the framework's count has 32 bits while n has 64. A request of
  // 0xA0000000 bytes goes out as 0x40000000, 0x40000000 and 0x20000000. A piece that comes back
  // short ends the loop, so a result below n means the end of the data or an error. With n == 0
  // the stream isn't touched.
  uint64_t Read(uint32_t mode, void* b, uint64_t n) override {
    uint64_t done = 0;
    while (done < n) {
      uint32_t chunk = n - done > 0x40000000 ? 0x40000000u : uint32_t(n - done);
      uint32_t got = s->Read(mode, static_cast<uint8_t*>(b) + done, chunk);
      done += got;
      if (got < chunk) break;
    }
    return done;
  }
  // Cut into pieces in the same way as Read. A short write stops at once and the bytes written so
  // far are returned, so the caller has to compare the result with n to notice a failure.
  uint64_t Write(uint32_t mode, const void* b, uint64_t n) override {
    uint64_t done = 0;
    while (done < n) {
      uint32_t chunk = n - done > 0x40000000 ? 0x40000000u : uint32_t(n - done);
      uint32_t put = s->Write(mode, static_cast<const uint8_t*>(b) + done, chunk);
      done += put;
      if (put < chunk) break;
    }
    return done;
  }
  uint32_t LastError() override { return s->GetLastError(); }
};

uint32_t Len(const char* s) { return uint32_t(std::strlen(s)); }

// The menu wants lengths beside its strings. A null shortcut is turned into an empty string of
// length 0, so callers may pass nullptr for an item without a key.
void AddItem(view::CAbstractMenu* m, const char* text, const char* shortcut, int32_t under,
             vgr::TIcon* icon, vgr::TIcon* grey, uint32_t id) {
  m->AddItem(Len(text), text, shortcut ? Len(shortcut) : 0, shortcut ? shortcut : "", under, icon, grey, id);
}

// Builds the menu with its items as added, none disabled or checked. The caller sets the states to
// match the selection and the clipboard, and hands the menu on to a parent menu.
view::CPopUpMenu* EditMenu() {
  auto* m = new view::CPopUpMenu;
  m->SetIconSize(16, 16);
  AddItem(m, _Undo, "Ctrl+Z", 0, PUndoIcon, PGUndoIcon, cmUndo);
  AddItem(m, _Redo, "Ctrl+Y", 0, PRedoIcon, PGRedoIcon, cmRedo);
  m->AddLine();
  // The numbers 209 to 212 are the commands for cut, copy, paste and delete. The pop-up menu, the
  // tool box and DocSelectionChanged address the same numbers, so a change has to be made in all
  // of these places.
  AddItem(m, vmsg_::_EditCut, "Ctrl+X", 2, vstock::piCut16, vstock::giCut16, 209);
  AddItem(m, vmsg_::_EditCopy, "Ctrl+C", 0, vstock::piCopy16, vstock::giCopy16, 210);
  AddItem(m, vmsg_::_EditPaste, "Ctrl+V", 0, vstock::piPaste16, vstock::giPaste16, 211);
  m->AddLine();
  AddItem(m, vmsg_::_EditDelete, vmsg_::_Del, 0, vstock::piDelete16, vstock::giDelete16, 212);
  m->AddLine();
  AddItem(m, _Indent, "Tab", 0, PIndentIcon, PGIndentIcon, cmIndentBlock);
  AddItem(m, _Unindent, "Shift+Tab", 1, PUnindentIcon, PGUnindentIcon, cmUnindentBlock);
  m->AddLine();
  AddItem(m, vmsg_::_SearchFind, "Ctrl+F", 0, vstock::piFind, vstock::giFind, cmSearchFind);
  AddItem(m, vmsg_::_SearchReplace, "Ctrl+H", 0, vstock::piReplace, vstock::giReplace, cmSearchReplace);
  m->AddLine();
  AddItem(m, _SelectAll, "Ctrl+A", 0, nullptr, nullptr, cmSelectAll);
  m->InitItems();
  return m;
}

// No check marks are set here. For the pop-up menu Init sets them through DocCheckCommand; for the
// menu bar InitFriendMenu sets them itself.
view::CPopUpMenu* OptionsMenu() {
  auto* m = new view::CPopUpMenu;
  m->SetIconSize(16, 16);
  AddItem(m, _InsertMode, vmsg_::_Ins, 0, nullptr, nullptr, cmInsertMode);
  AddItem(m, _AutoIndent, nullptr, 0, nullptr, nullptr, cmAutoIndent);
  AddItem(m, _HardTabs, nullptr, 0, nullptr, nullptr, cmHardTabs);
  AddItem(m, _ReadOnly, nullptr, 0, nullptr, nullptr, cmReadOnly);
  m->AddLine();
  AddItem(m, _Font, nullptr, 3, nullptr, nullptr, cmFont);
  m->InitItems();
  return m;
}

view::CPopUpMenu* SearchMenu() {
  auto* m = new view::CPopUpMenu;
  m->SetIconSize(16, 16);
  AddItem(m, vmsg_::_SearchFind, "Ctrl+F", 0, vstock::piFind, vstock::giFind, cmSearchFind);
  AddItem(m, vmsg_::_SearchReplace, "Ctrl+H", 0, vstock::piReplace, vstock::giReplace, cmSearchReplace);
  m->InitItems();
  return m;
}

BOOLEAN ClipHasText() { return vclip::IsFormatAvailable(vclip::cfText); }

}  // namespace

CTextView::CTextView() : screenFont(nullptr), printFont(nullptr), dragging(0) {
  dataFlags = 0x8001;
  Str::CopyA(HIGH(dataName), dataName, 255, _Title);
}

CVMTextView::CVMTextView() { SetUnitToPageSize(); }

// Falls back to the fixed font when there is no context or it has no font, so that measuring code
// can use the result without a test of its own.
vfont::TFont* CTextView::Font() const {
  return gc && gc->font ? gc->font : vfont::FixedFont;
}

// Prepares the view in an order that matters: the context and line height come before the base
// class Init, the registry path before ReadSettings, and the settings before the check marks and
// file menus that show them. Emptying the document and setting the title come last.
void CTextView::Init(const vcom::CRect& r) {
  // 1. a graphics context of the view's own
  if (!gc || !gc->own) {
    // A context without the own flag is shared, and setting this view's font in it would reach the
    // other users too. The view therefore allocates one, while a second Init reuses the one it
    // already has.
    vgr::TGContext* own = nullptr;
    Storage::Allocate(&own, sizeof(vgr::TGContext));
    gc = own;
  }
  vgr::CopyGContext(gc, vgr::GetPGContext(4));
  // Set after the copy, so that nothing copied from the stock context can overwrite it. Done frees
  // the context on the strength of this flag.
  gc->own = 1;
  // 2. the screen font: 8 points Courier
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof(lf));
  int32_t dpi = vcore::ScreenVDPI > 0 ? vcore::ScreenVDPI : 96;
  // Points to pixels, rounded to the nearest by adding half of 72. At 96 dpi this is (768 + 36) /
  // 72 = 11, at 120 dpi (960 + 36) / 72 = 13. The minus sign asks for a character height instead
  // of a cell height.
  lf.lfHeight = -((8 * dpi + 36) / 72);
  lf.lfWeight = 400;
  lf.lfCharSet = 1;
  lf.lfQuality = 2;
  lf.lfPitchAndFamily = 0x30;
  Str::CopyA(31, lf.lfFaceName, HIGH("Courier"), "Courier");
  if (screenFont) vfont::ReleaseFont(screenFont);
  screenFont = vfont::CreateFontA(&lf);
  // If the font can't be created, the context keeps the font copied from the stock context and the
  // view still works.
  if (screenFont) gc->font = screenFont;
  lineHeight = vgr::GetTextD(Font());
  // Line height serves as a divisor and as the pixel step between lines, so zero or less is
  // replaced by 16.
  if (lineHeight <= 0) lineHeight = 16;
  fixedColour = gc->textColor;
  vdata::CDataView::Init(r, 0x8001, Len(_Title), _Title);
  view::CView::options |= view::voSelectable | view::voWantTab | view::voAcceptDrop;
  // 5. the view's own pop-up menu
  if (popUpMenu) {
    // Nothing is selected in a fresh view, so cut, copy and delete start disabled;
    // DocSelectionChanged switches them later. Paste depends on the clipboard instead.
    popUpMenu->Disable(209);
    popUpMenu->Disable(210);
    popUpMenu->Disable(212);
    if (!ClipHasText()) popUpMenu->Disable(211);
    popUpMenu->AddMenu(Len(vmsg_::_Search), vmsg_::_Search, 0, SearchMenu());
    popUpMenu->AddMenu(Len(vmsg_::_Options), vmsg_::_Options, 0, OptionsMenu());
    popUpMenu->InitItems();
  }
  // 6. registry settings of the stand-alone editor
  Str::CopyA(35, registryPath, 63, vcore::RegistryIniRoot);
  Str::AppendA(HIGH(registryPath), registryPath, 255, rnTextEditor);
  // Needs the complete registryPath. It comes before the check marks and MRUFilesToFileMenus
  // because it can change the options and fill the list of recent files that these display.
  ReadSettings();
  DocCheckCommand(cmInsertMode, (CTextDoc::options & toInsertMode) != 0);
  DocCheckCommand(cmAutoIndent, (CTextDoc::options & toAutoIndent) != 0);
  DocCheckCommand(cmHardTabs, (CTextDoc::options & toHardTabs) != 0);
  DocCheckCommand(cmReadOnly, !editable);
  MRUFilesToFileMenus();
  NewRect(r);
  FreeBuffer();
  ClearDoc();
  SetWinTitle(4, _Title);
}

// Takes the view apart in the reverse spirit of Init. The find window goes first, and the settings
// are written while the document still holds its data, before DoneDoc.
void CTextView::Done() {
  if (findWindow) static_cast<CFindWindow*>(findWindow)->Done();
  view::ForgetTimer(this);
  WriteSettings();
  DoneDoc();
  if (screenFont) {
    // The context must not keep pointing at a font that is about to be released, since the base
    // class Done still runs with this context.
    if (gc && gc->font == screenFont) gc->font = vfont::FixedFont;
    vfont::ReleaseFont(screenFont);
    screenFont = nullptr;
  }
  if (printFont) {
    vfont::ReleaseFont(printFont);
    printFont = nullptr;
  }
  // Remembered before the base class Done, which may change gc, and freed after it, so the context
  // stays valid throughout. If gc still points at the freed block's place, it is set to a shared
  // context first.
  vgr::TGContext* own = gc && gc->own ? gc : nullptr;
  vdata::CDataView::Done();
  if (own) {
    if (gc == own) gc = vgr::GetPGContext(gcNum);
    Storage::Free(&own);
  }
}

void CTextView::LoadModule() { module = LoadLibraryA("textdoc.dll"); }

// Copies exactly four characters and no terminator, so id needs room for four bytes. A caller that
// wants a C string has to add the zero itself, as GetOpenId does when there is space.
void CTextView::GetDataId(char* id) { std::memcpy(id, ".TXT", 4); }

void CTextView::StatusMode() {
  CStatusBar* s = Status();
  if (!s) return;
  // Read-only wins over the typing mode: 2 is read-only, 0 insert and 1 overwrite.
  // InitFriendStatusBar uses the same rule for the first display.
  s->mode = !editable ? 2 : ((CTextDoc::options & toInsertMode) ? 0 : 1);
  s->InvalidateRect(s->modeField);
}

void CTextView::SetEditable(BOOLEAN on) {
  BOOLEAN old = editable;
  vdata::CDataView::SetEditable(on);
  // Takes the value the base class ended up with, not the one asked for, so the document and the
  // view agree on whether the text may change.
  docEditable = editable;
  if (old != editable) StatusMode();
}

void CTextView::SetInsertMode(BOOLEAN on) {
  if (on && (CTextDoc::options & toInsertMode)) return;
  if (on)
    CTextDoc::options |= toInsertMode;
  else
    CTextDoc::options &= ~toInsertMode;
  // A read-only view shows mode 2 whatever the insert option is, so there is nothing to redraw
  // then.
  if (editable) StatusMode();
}

// Switches the font and refreshes what was measured with the old one: line height, page size and
// cursor position. NewRect runs with the unchanged rectangle for this reason. The old font is not
// released here, and a null or identical font changes nothing.
void CTextView::SetFont(vfont::TFont* font) {
  if (!font || !gc || gc->font == font) return;
  gc->font = font;
  lineHeight = vgr::GetTextD(font);
  if (lineHeight <= 0) lineHeight = 16;
  NewRect(rect);
  CalcCursorX();
  // The column wanted by vertical moves is kept in pixels, so a value from the old font would send
  // the cursor to a wrong place.
  desiredX = cursorX;
  InvalidateView();
}

BOOLEAN CTextView::CalcPtDiff(vdata::TLogCoord a, vdata::TLogCoord b, int32_t* dx, int32_t* dy) {
  viewWidth = rect.width;
  viewHeight = rect.height;
  return PtDiff(a.x, a.y, b.x, b.y, dx, dy);
}

// A logical unit is 8 pixels across and one text line down. With a line height of 16, an area of
// 640 by 410 pixels gives 80 by 25; the partly visible last line is not counted.
void CTextView::CalcLogSize(int32_t width, int32_t height, vdata::TLogCoord* out) {
  out->x = width / 8;
  out->y = lineHeight > 0 ? height / lineHeight : 0;
}

void CTextView::NewLogSize(vdata::TLogCoord size) {
  // Page and view sizes are stored before the base class is told, so that anything it calls back
  // into the document finds the new values.
  pageX = size.x;
  pageY = size.y;
  viewWidth = rect.width;
  viewHeight = rect.height;
  vdata::CDataView::NewLogSize(size);
}

void CTextView::NewLogPos(vdata::TLogCoord pos) {
  if (!(state & view::vsPrinting)) {
    ScrollTo(pos.x, pos.y);
    return;
  }
  // Printing: the last page may start as low as the last line.
  int32_t y = pos.y;
  // In a text of 100 lines a wanted start of 120 becomes 99. ScrollTo is bypassed while printing,
  // so the limits have to be applied here.
  if (dimY && y >= int32_t(dimY)) y = int32_t(dimY) - 1;
  if (y < 0) y = 0;
  int32_t x = pos.x < 0 ? 0 : pos.x;
  if (x == logX && y == logY) return;
  logX = x;
  logY = y;
  // Has to follow the assignment of logY, since the remembered start of the top line belongs to
  // the new position.
  FixTopLineStart();
  DocPosChanged();
}

// Names the base class on purpose: the view's own NewLogPos would lead back into ScrollTo instead
// of moving the picture.
void CTextView::DocPosChanged() { vdata::CDataView::NewLogPos(vdata::TLogCoord{logX, logY}); }

void CTextView::DocDimChanged() {
  vdata::CDataView::NewLogDim(vdata::TLogCoord{int32_t(dimX), int32_t(dimY)});
}

void CTextView::Clear() {
  ClearDoc();
  // An empty name marks the text as untitled, which is also what the question about saving in
  // DocAsk tests.
  fileName[0] = 0;
  SetWinTitle(4, _Title);
  if (CStatusBar* s = Status()) {
    s->name[0] = 0;
    s->InvalidateRect(s->nameField);
  }
}

BOOLEAN CTextView::DataEmpty() { return DataEmptyDoc(); }
uint64_t CTextView::DocSize() { return DocSizeValue(); }
BOOLEAN CTextView::AbleOpen(uint32_t, char*) { return 1; }
BOOLEAN CTextView::AbleSave(uint32_t, char*) { return 0; }

// Steps through a list of file types, with id as both the current place and the result. Nil gives
// ".*", ".*" gives ".TXT", and ".TXT" gives nil again, which ends the round. An id that matches
// none of these is left unchanged.
void CTextView::GetOpenId(uint32_t high, char* id, uint32_t descHigh, char* description) {
  if (vdata::IsNilId(id)) {
    Str::CopyA(high, id, 2, ".*");
    Str::CopyA(descHigh, description, 255, vdata_::_AllFiles);
  } else if (id[0] == '.' && id[1] == '*' && (high < 2 || id[2] == 0)) {
    GetDataId(id);
    // The high arguments are the highest valid index, not a size. An id of four bytes is filled
    // completely by ".TXT"; the terminator is written just when a fifth byte exists.
    if (high >= 4) id[4] = 0;
    Str::CopyA(descHigh, description, 255, vdata_::_DataViewFiles);
    Str::AppendA(descHigh, description, 3, ".TXT");
    Str::AppendA(descHigh, description, 1, ")");
  } else if (std::memcmp(id, ".TXT", 4) == 0) {
    std::memcpy(id, vdata::NilId, 4);
    if (high >= 4) id[4] = 0;
    if (descHigh > 0 || description) description[0] = 0;
  }
}

void CTextView::GetSaveId(uint32_t high, char* id, uint32_t descHigh, char* description) {
  GetOpenId(high, id, descHigh, description);
}

void CTextView::RebuildTitle() {
  char t[128];
  // Shows the part after the last slash: "/home/a.txt" gives "a.txt", and a name without a slash
  // is used whole. The last argument below tells the title whether there are unsaved changes.
  const char* base = std::strrchr(fileName, '/');
  vwin::CreateTitleString(127, t, "", dataName, base ? base + 1 : fileName, !saved);
  SetWinTitle(Len(t), t);
}

// The file name, title and recent list change after success alone, so a failed open keeps the
// previous name. The cursor position in the status bar is refreshed either way.
BOOLEAN CTextView::Open(uint32_t high, char* path, uint32_t errorHigh, char* errorText) {
  BOOLEAN ok = vdata::CDataView::Open(high, path, errorHigh, errorText);
  if (ok) {
    Str::CopyA(HIGH(fileName), fileName, high, path);
    RebuildTitle();
    if (CStatusBar* s = Status()) {
      Str::CopyA(HIGH(s->name), s->name, HIGH(fileName), fileName);
      s->InvalidateView();
    }
    AddRecentFile(high, path);
  }
  DocStatusPos();
  return ok;
}

// On success the view takes over the path, which may be a new one, as the document's name. Unlike
// Open, it doesn't add the path to the recent files itself.
BOOLEAN CTextView::Save(uint32_t high, char* path, uint32_t errorHigh, char* errorText) {
  BOOLEAN ok = vdata::CDataView::Save(high, path, errorHigh, errorText);
  if (ok) {
    Str::CopyA(HIGH(fileName), fileName, high, path);
    RebuildTitle();
    if (CStatusBar* s = Status()) {
      Str::CopyA(HIGH(s->name), s->name, HIGH(fileName), fileName);
      s->InvalidateView();
    }
  }
  return ok;
}

BOOLEAN CTextView::IsUnicodeStream(vstream::CStream* stream, uint64_t* size, uint32_t*) {
  CStreamAdapter a(stream);
  return IsUnicodeStreamT(&a, size);
}

BOOLEAN CTextView::OpenStream(vstream::CStream* stream, uint32_t errorHigh, char* errorText) {
  CStreamAdapter a(stream);
  BOOLEAN ok = ReadText(&a, errorHigh, errorText);
  InvalidateView();
  return ok;
}

BOOLEAN CTextView::SaveStream(vstream::CStream* stream, uint32_t errorHigh, char* errorText) {
  CStreamAdapter a(stream);
  // Has to be read before WriteText, which may change the flag as part of writing.
  BOOLEAN wasSaved = saved;
  BOOLEAN ok = WriteText(&a, errorHigh, errorText);
  // The framework still has to flush, close and rename: until it says so the
  // text stays unsaved.
  if (ok) SetSaved(wasSaved);
  return ok;
}

BOOLEAN CTextView::OpenDoc(vstream::CStream* stream) {
  CStreamAdapter a(stream);
  BOOLEAN ok = ReadDocRecord(&a);
  DocStatusPos();
  return ok;
}

BOOLEAN CTextView::SaveDoc(vstream::CStream* stream) {
  CStreamAdapter a(stream);
  return WriteDocRecord(&a);
}

// Passes the state to both base classes, then compares it with the old one. The title and the
// status field are rebuilt on a real change, not on each call that repeats the current state.
void CTextView::SetSaved(BOOLEAN s) {
  BOOLEAN old = saved;
  vdata::CDataView::SetSaved(s);
  CTextDoc::SetSaved(s);
  if (old != saved) {
    RebuildTitle();
    if (CStatusBar* b = Status()) {
      b->modified = !saved;
      b->InvalidateRect(b->modField);
    }
  }
}

// Init must come before CopyData because it empties the document. The new view belongs to the
// caller.
vdata::CDataView* CTextView::Copy() {
  CTextView* v = new CTextView();
  v->Init(rect);
  v->CopyData(this);
  return v;
}

void CTextView::CopyData(vdata::CDataView* source) {
  CTextView* src = dynamic_cast<CTextView*>(source);
  // A null source, another kind of view or incompatible data leaves this view as it was, because
  // the test precedes ClearDoc.
  if (!src || !src->DataCompatible(".TXT")) return;
  ClearDoc();
  if (src->buffer) {
    // The text lies in a buffer with a gap, and gapEnd is the gap's last byte. With gapStart 5,
    // gapEnd 9 and 3 bytes after it, the text is bytes 0 to 4 and 10 to 12. The second insertion
    // continues where the first left the cursor.
    if (src->gapStart) InsertText(src->buffer, src->gapStart);
    if (src->BytesAfter()) InsertText(src->buffer + src->gapEnd + 1, src->BytesAfter());
  }
  if (src->gc) SetFont(src->gc->font);
  ScrollTo(src->logX, src->logY);
}

// ---- Friend views ----

view::CPopUpMenu* CTextView::BuildFileMenu() {
  auto* m = new view::CPopUpMenu;
  m->SetIconSize(16, 16);
  AddItem(m, vmsg_::_FileNew, "Ctrl+N", 0, vstock::piNew, vstock::giNew, 192);
  AddItem(m, vmsg_::_FileOpen, "Ctrl+O", 0, vstock::piOpen16, vstock::giOpen16, 193);
  AddItem(m, vmsg_::_FileOpenRead, nullptr, 5, nullptr, nullptr, 194);
  AddItem(m, vmsg_::_FileSave, "Ctrl+S", 0, vstock::piSave16, vstock::giSave16, 195);
  AddItem(m, vmsg_::_FileSaveAs, "Ctrl+Shift+S", 5, nullptr, nullptr, 196);
  m->AddLine();
  AddItem(m, vmsg_::_FilePrint, "Ctrl+P", 0, vstock::piPrint16, vstock::giPrint16, 197);
  AddItem(m, vmsg_::_FilePrinterSetup, nullptr, 4, nullptr, nullptr, 198);
  AddItem(m, vmsg_::_FilePageSetup, nullptr, 8, nullptr, nullptr, 199);
  // Printing writes PDF files: there is no printer or page to set up.
  m->Disable(198);
  m->Disable(199);
  m->AddLine();
  AddItem(m, vmsg_::_FileExit, nullptr, 1, nullptr, nullptr, 33);
  if (!recentFiles.Empty()) {
    m->AddLine();
    uint32_t i = 0;
    // The command number is cmRecentFile plus the position in the list, so the items hold good
    // just as long as the order does. DocRecentChanged has the menu rebuilt when the list changes.
    for (vlist::CBListElem* e = recentFiles.first; e; e = e->next, ++i) {
      // The item shows the name shortened in the middle when it is longer
      // than an item holds; the entry itself keeps it whole.
      char shown[sizeof(view::TMenuItem::text)];
      const char* t = static_cast<CTextListElem*>(e)->text;
      Str::CopyA(HIGH(shown), shown, 259, t);
      // The length is taken with a limit of 259, as an entry may fill its text up to that many
      // characters.
      if (Str::LengthA(259, t) > HIGH(shown)) {
        char whole[272];
        Str::CopyA(HIGH(whole), whole, 259, t);
        vwin::CompressPathToLength(whole, HIGH(shown));
        Str::CopyA(HIGH(shown), shown, HIGH(whole), whole);
      }
      m->AddItem(Str::LengthA(HIGH(shown), shown), shown, 0, "", 0, nullptr, nullptr, cmRecentFile + i);
    }
  }
  m->InitItems();
  return m;
}

// Replaces the File submenu in the menu bar and the pop-up menu, either of which may not exist
// yet. The submenu is recognised by its text together with id 0, and the new one goes into the
// same item, so the order of the menu stays.
void CTextView::MRUFilesToFileMenus() {
  view::CAbstractMenu* menus[2] = {friendMenu, popUpMenu};
  for (view::CAbstractMenu* m : menus) {
    if (!m) continue;
    for (uint32_t i = 0; i < m->count; ++i) {
      view::TMenuItem& it = m->items[i];
      if (it.id == 0 && it.subMenu && std::strncmp(it.text, vmsg_::_File, 64) == 0) {
        it.subMenu->Done();
        delete it.subMenu;
        it.subMenu = BuildFileMenu();
        // Records that the menu's contents have changed after the old submenu has been deleted and
        // replaced.
        m->changeCount++;
        break;
      }
    }
  }
}

// Creates the menu bar once; a second call returns nullptr while the first bar exists. The view
// keeps the pointer, and DoneFriendWinViews releases it.
view::CMenuBar* CTextView::InitFriendMenu() {
  if (friendMenu) return nullptr;
  friendMenu = new view::CMenuBar;
  friendMenu->AddMenu(Len(vmsg_::_File), vmsg_::_File, 0, BuildFileMenu());
  view::CPopUpMenu* edit = EditMenu();
  edit->Disable(cmUndo);
  edit->Disable(cmRedo);
  if (!blockMarked) {
    edit->Disable(209);
    edit->Disable(210);
    edit->Disable(212);
    edit->Disable(cmIndentBlock);
    edit->Disable(cmUnindentBlock);
  }
  if (!ClipHasText()) edit->Disable(211);
  friendMenu->AddMenu(Len(vmsg_::_Edit), vmsg_::_Edit, 0, edit);
  view::CPopUpMenu* opt = OptionsMenu();
  opt->CheckItem(cmInsertMode, (CTextDoc::options & toInsertMode) != 0);
  opt->CheckItem(cmAutoIndent, (CTextDoc::options & toAutoIndent) != 0);
  opt->CheckItem(cmHardTabs, (CTextDoc::options & toHardTabs) != 0);
  opt->CheckItem(cmReadOnly, !editable);
  friendMenu->AddMenu(Len(vmsg_::_Options), vmsg_::_Options, 0, opt);
  // Commands chosen in the menu bar are sent to this view.
  friendMenu->target = this;
  return friendMenu;
}

vtool::CToolBox* CTextView::InitFriendToolBox() {
  if (friendToolBox) return nullptr;
  auto* t = new vtool::CToolBox;
  vcom::CRect r;
  r.Init(0, 0, 0, 28);
  t->Init(r, 0);
  t->SetIconSize(20, 20);
  friendToolBox = t;
  t->AddButton(192, vstock::piNew, vstock::giNew, Len(vmsg_::_FileNew), vmsg_::_FileNew);
  t->AddButton(193, vstock::piOpen16, vstock::giOpen16, Len(vmsg_::_FileOpen), vmsg_::_FileOpen);
  t->AddButton(195, vstock::piSave16, vstock::giSave16, Len(vmsg_::_FileSave), vmsg_::_FileSave);
  t->AddButton(502, vstock::piPrint16, vstock::giPrint16, Len(vmsg_::_FilePrint), vmsg_::_FilePrint);
  t->AddSeparator(8);
  t->AddButton(cmUndo, PUndoIcon, PGUndoIcon, Len(_Undo), _Undo);
  t->AddButton(cmRedo, PRedoIcon, PGRedoIcon, Len(_Redo), _Redo);
  t->AddSeparator(8);
  t->AddButton(209, vstock::piCut16, vstock::giCut16, Len(vmsg_::_EditCut), vmsg_::_EditCut);
  t->AddButton(210, vstock::piCopy16, vstock::giCopy16, Len(vmsg_::_EditCopy), vmsg_::_EditCopy);
  t->AddButton(211, vstock::piPaste16, vstock::giPaste16, Len(vmsg_::_EditPaste), vmsg_::_EditPaste);
  t->AddButton(212, vstock::piDelete16, vstock::giDelete16, Len(vmsg_::_EditDelete), vmsg_::_EditDelete);
  t->AddSeparator(8);
  t->AddButton(cmIndentBlock, PIndentIcon, PGIndentIcon, Len(_Indent), _Indent);
  t->AddButton(cmUnindentBlock, PUnindentIcon, PGUnindentIcon, Len(_Unindent), _Unindent);
  t->AddSeparator(8);
  // Find and replace are check buttons because DocCheckCommand shows their state in the tool box;
  // it passes no other command on to it.
  t->AddCheckButton(cmSearchFind, vstock::piFind, vstock::giFind, Len(vmsg_::_SearchFind), vmsg_::_SearchFind);
  t->AddCheckButton(cmSearchReplace, vstock::piReplace, vstock::giReplace, Len(vmsg_::_SearchReplace),
                    vmsg_::_SearchReplace);
  t->DisableCommand(cmUndo);
  t->DisableCommand(cmRedo);
  if (!blockMarked) {
    uint32_t ids[] = {209, 210, 212, cmIndentBlock, cmUnindentBlock};
    for (uint32_t id : ids) t->DisableCommand(id);
  }
  if (!ClipHasText()) t->DisableCommand(211);
  t->SetTarget(this);
  return t;
}

view::CView* CTextView::InitFriendStatusBar() {
  if (friendStatusBar) return nullptr;
  CStatusBar* s = new CStatusBar();
  s->ownerView = this;
  friendStatusBar = s;
  vcom::CRect r;
  // Text height plus a frame above and below and 4 pixels of space. A font 16 pixels high with a
  // frame of 2 gives 16 + 4 + 4 = 24.
  r.Init(0, 0, 0, vgr::GetTextD(s->gc && s->gc->font ? s->gc->font : vfont::DefaultFont) +
                      2 * vcore::HeightOfFrame + 4);
  s->Init(r);
  s->options |= view::voStatusBar;
  s->mode = !editable ? 2 : ((CTextDoc::options & toInsertMode) ? 0 : 1);
  s->modified = !saved;
  Str::CopyA(HIGH(s->name), s->name, HIGH(fileName), fileName);
  // The document counts lines and columns from 0 and the display from 1. The fields are filled
  // here because later updates arrive only when something changes.
  s->line = cursorLine + 1;
  s->column = cursorColumn + 1;
  return s;
}

// Releases each friend view in the same order: clear the field, detach it from the window and, for
// the tool box and status bar, from its owner, then Done and delete. With the field cleared first,
// a call that comes back into the view meanwhile finds nullptr instead of a view being destroyed.
void CTextView::DoneFriendWinViews() {
  // A window may still show them: it lets go of them before they are released.
  vwin::CWindow* w = GetWindow();
  if (friendMenu) {
    view::CMenuBar* m = friendMenu;
    friendMenu = nullptr;
    if (w && w->menuBar == m) w->SetMenuBar(nullptr);
    m->Done();
    delete m;
  }
  if (friendToolBox) {
    vtool::CToolBox* t = friendToolBox;
    friendToolBox = nullptr;
    if (w && w->toolBox == t) w->SetToolBox(nullptr);
    if (t->owner) t->owner->Forget(t);
    t->Done();
    delete t;
  }
  if (friendStatusBar) {
    view::CView* s = friendStatusBar;
    friendStatusBar = nullptr;
    if (w && w->statusBar == s) w->SetStatusBar(nullptr);
    if (s->owner) s->owner->Forget(s);
    s->Done();
    delete s;
  }
}

// ---- Answers to the document ----

namespace {
// Tabs laid out as blanks up to the next multiple of 8 characters.
uint32_t ExpandTabs(const char* p, uint32_t n, char* out, uint32_t cap) {
  // k counts bytes written and col counts columns; they part as soon as a character takes more
  // than one byte.
  uint32_t k = 0, col = 0;
  for (uint32_t i = 0; i < n && k < cap; ++i) {
    uint8_t c = uint8_t(p[i]);
    if (c == 9) {
      // A TAB always advances by at least one column: after "ab" it adds 6 blanks up to column 8,
      // and at column 8 it adds 8 up to 16.
      uint32_t to = (col / 8 + 1) * 8;
      while (col < to && k < cap) {
        out[k++] = ' ';
        ++col;
      }
    } else {
      out[k++] = char(c);
      // UTF-8 continuation bytes have the form 10xxxxxx and don't start a new column. A two-byte
      // letter followed by a TAB therefore gets 7 blanks, not 6.
      if ((c & 0xC0) != 0x80) ++col;
    }
  }
  return k;
}
}  // namespace

// Measures the text as it is drawn, with TABs as blanks. Columns are counted from p, so p has to
// be the start of a line for the TAB stops to be right. Text without a TAB is measured directly
// and needs no copy.
int32_t CTextView::DocTextWidth(const char* p, uint32_t n) {
  if (n == 0) return 0;
  if (!std::memchr(p, 9, n)) return vgr::GetPTextW(Font(), n, p);
  // One byte yields at most 8, the case of a TAB at a stop, so three TABs fill exactly 24 bytes.
  uint32_t cap = n * 8;
  char* tmp = nullptr;
  Storage::Allocate(&tmp, cap);
  uint32_t k = ExpandTabs(p, n, tmp, cap);
  int32_t w = vgr::GetPTextW(Font(), k, tmp);
  Storage::Free(&tmp);
  return w;
}

int32_t CTextView::DocSpaceWidth() {
  int32_t w = vgr::GetCharW(Font(), ' ');
  return w > 0 ? w : 8;
}

void CTextView::DocInvalidateAll() { InvalidateView(); }

void CTextView::DocInvalidateLines(uint32_t first, uint32_t last) {
  int32_t top = int32_t(first) - logY;
  if (top < 0) top = 0;
  int32_t y = top * lineHeight;
  int32_t h = last == 0xFFFFFFFFu ? rect.height - y : (int32_t(last) - logY + 1) * lineHeight - y;
  if (h <= 0 || y >= rect.height) return;
  vcom::CRect r;
  r.Init(0, y, rect.width, h);
  InvalidateRectComment(r);
}

void CTextView::InvalidateRectComment(const vcom::CRect& r) {
  // This colour value means that comments aren't coloured, so a change can't affect the look of
  // the lines below.
  if (commentColour == 0xFFFFFFFFu) {
    InvalidateRect(r);
    return;
  }
  // A change may open or close a comment: everything below follows.
  vcom::CRect b = r;
  b.height = rect.height - r.top;
  InvalidateRect(b);
}

void CTextView::DocPaintLines(uint32_t first, uint32_t last) { DocInvalidateLines(first, last); }

// The framework's NewLogPos has moved the picture already.
void CTextView::DocShift(int32_t, int32_t) {}

void CTextView::DocEraseCursor() {
  // The same PaintCursor serves for removing and for drawing, so cursorShown decides whether it
  // may be called. Calling it without that test could leave a cursor behind.
  if (cursorShown && !(state & view::vsPrinting)) PaintCursor();
  cursorShown = 0;
}

void CTextView::DocShowCursor() {
  if (!cursorShown && (state & view::vsSelected) && !(state & view::vsPrinting)) PaintCursor();
}

void CTextView::DocStatusPos() {
  CStatusBar* s = Status();
  if (!s) return;
  s->line = cursorLine + 1;
  s->column = cursorColumn + 1;
  s->InvalidateRect(s->posField);
}

void CTextView::DocEnableCommand(uint32_t id, BOOLEAN on) {
  if (friendMenu) friendMenu->EnableItem(id, on);
  if (popUpMenu && (id >= 209 && id <= 212)) popUpMenu->EnableItem(id, on);
  if (friendToolBox) friendToolBox->SetCommandEnabled(id, on);
}

void CTextView::DocCheckCommand(uint32_t id, BOOLEAN on) {
  if (popUpMenu) popUpMenu->CheckItem(id, on);
  if (friendMenu) friendMenu->CheckItem(id, on);
  if (friendToolBox && (id == cmSearchFind || id == cmSearchReplace)) friendToolBox->SetCommandChecked(id, on);
  if (id == cmInsertMode) StatusMode();
}

void CTextView::DocSelectionChanged(BOOLEAN on) {
  BOOLEAN multi = on && anchorLine != cursorLine;
  uint32_t ids[] = {209, 210, 212};
  for (uint32_t id : ids) {
    if (friendMenu) friendMenu->EnableItem(id, on);
    if (popUpMenu) popUpMenu->EnableItem(id, on);
    if (friendToolBox) friendToolBox->SetCommandEnabled(id, on);
  }
  if (friendMenu) {
    friendMenu->EnableItem(cmIndentBlock, multi);
    friendMenu->EnableItem(cmUnindentBlock, multi);
  }
  if (friendToolBox) {
    friendToolBox->SetCommandEnabled(cmIndentBlock, multi);
    friendToolBox->SetCommandEnabled(cmUnindentBlock, multi);
  }
}

// Copies the text to add the terminator that SetText needs. As SetText gets no length, a zero byte
// inside the text ends it there. Text above the limit is refused before the clipboard is emptied,
// so its old contents remain.
BOOLEAN CTextView::DocClipCopy(const void* p, uint64_t n) {
  if (n > 0x7FFFFFFF) return 0;
  char* t = nullptr;
  Storage::Allocate(&t, n + 1);
  std::memcpy(t, p, size_t(n));
  t[n] = 0;
  vclip::Empty();
  BOOLEAN ok = vclip::SetText(t);
  Storage::Free(&t);
  return ok;
}

// On success the caller receives a block from Storage and has to free it. It has no terminator, so
// the length must be used. On failure the pointer is null and the length 0.
BOOLEAN CTextView::DocClipPaste(void** p, uint64_t* n) {
  *p = nullptr;
  *n = 0;
  if (!vclip::IsFormatAvailable(vclip::cfText)) return 0;
  vstream::CMemoryStream m;
  m.Init(nullptr, 0);
  if (!vclip::GetData(vclip::cfText, &m) || m.size == 0) {
    m.Done();
    return 0;
  }
  // Clipboard text can end in one or more zero bytes that aren't part of it: 5 bytes holding "abc"
  // and two zeros give a length of 3. Nothing but zeros counts as no text.
  uint64_t len = m.size;
  while (len > 0 && m.data[len - 1] == 0) --len;
  if (len == 0) {
    m.Done();
    return 0;
  }
  uint8_t* b = nullptr;
  Storage::Allocate(&b, len);
  // The copy must be made before the stream's Done, as the data belongs to the stream.
  std::memcpy(b, m.data, size_t(len));
  m.Done();
  *p = b;
  *n = len;
  return 1;
}

void CTextView::DocBusy(BOOLEAN on) { vgr::SetStockMouse(on ? 11 : 0); }

// Returns the message box's answer as it comes, for the document to interpret. The two text lines
// are used by the default case alone, which reports a failed open.
uint32_t CTextView::DocAsk(uint32_t kind, const char* line2, const char* line3) {
  vcom::CRect none;
  switch (kind) {
    case akWrap:
      return vdlg::DoMessageBox(this, 2, &none, vdlg::mbYesNo, 1, 4, dataName, _PassedEnfOfFile,
                                _ContinueFromBegin, nullptr, vstock::piQMarkBlue32);
    case akNotFound:
      return vdlg::DoMessageBox(this, 2, &none, vdlg::mbOK, 1, 4, dataName, _TextNotFound, nullptr,
                                nullptr, vstock::piInfo32);
    case akSaveFirst:
      return vdlg::DoMessageBox(this, 2, vdlg::mbYesNoCancel, 1, 4, dataName, vdata_::_NotSaved,
                                fileName[0] ? fileName : vdata_::_Untitled, vdata_::_SaveIt,
                                vstock::piQMarkBlue32);
    default:
      return vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 4, dataName, vdata_::_OpenFailed, line2, line3,
                                vstock::piInfo32);
  }
}

// Goes through the ordinary save command, so the usual handling applies. The answer is the saved
// flag afterwards, which stays 0 if the user cancels or the save fails.
BOOLEAN CTextView::DocSaveCommand() {
  Send(vcore::evCommand, 195, nullptr);
  return saved;
}

BOOLEAN CTextView::DocOpenPath(uint32_t high, const char* path, uint32_t errHigh, char* errText) {
  // Open takes a writable path, so it works on a local copy of up to 259 characters and the
  // caller's string is not touched.
  char p[260];
  Str::CopyA(HIGH(p), p, high, path);
  return Open(HIGH(p), p, errHigh, errText);
}

void CTextView::DocRecentChanged() { MRUFilesToFileMenus(); }

}  // namespace textdoc
