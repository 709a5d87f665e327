/*
 * Shows documents in scrollable views, loads and saves them, steps through their print pages and
 * finds the plug-in for a file type. A window holds a container, which holds the data view and two
 * scroll bars. Changes of the view's logical size, position or extent make the container lay out
 * again and update the bars, and bar commands come back through the container as a new position.
 * File commands pass through the dialogs to Open or Save, which manage the name, errors and saved
 * state and leave the content to the stream methods a concrete view overrides. The container only
 * borrows its view; the window deletes it when ownsView is set.
 */
#include "views/vdata.h"

#include "runlib/Str.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basetools/vcom_sys.h"
#include "vcont_util.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "views/vtool.h"
#include "win/atomicfile.h"
#include "win/error.h"
#include "win/file.h"

namespace vdata_ {
char _AllFiles[] = "All files (*.*)";
// Left open on purpose: GetOpenId adds the id and the bracket, giving "Data files (*.TXT)".
char _DataViewFiles[] = "Data files (*";
char _NotSaved[] = "The document has not been saved:";
char _SaveIt[] = "Do you want to save it?";
char _OpenFailed[] = "Cannot open the file";
char _SaveFailed[] = "Cannot save the file";
char _Untitled[] = "Untitled";
char _PrintFailed[] = "Cannot print the document";
void Init_() {}
}  // namespace vdata_

namespace vdata {

// Marks both the start and the end of a walk through file type ids. An id is four bytes and need
// not end in a NUL.
const char NilId[5] = {0, 0, 0, 0, 0};

// A null pointer does not count as the nil id.
BOOLEAN IsNilId(const char* id) { return id && memcmp(id, NilId, 4) == 0; }

// Stops at a shared NUL, so whatever follows a short id does not matter. Four full characters
// compare without a terminator.
BOOLEAN SameId(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return 0;
    if (!a[i]) break;
  }
  return 1;
}

namespace {

// high excludes the NUL, so out must hold high + 1 bytes. A null text gives an empty string.
void SetText(uint32_t high, char* out, const char* text) {
  if (out) snprintf(out, size_t(high) + 1, "%s", text ? text : "");
}

void ErrorText(uint32_t code, uint32_t high, char* out) {
  if (!out) return;
  vcom::GetErrorMessageA(code, high, out);
  // Falls back to the C library's wording when the first lookup leaves the text empty.
  if (!out[0]) SetText(high, out, strerror(ErrnoFromWinError(code)));
}

// "*.txt;*.TXT" for ".TXT", "*.*" for ".*".
void MaskOfId(const char* id, char* mask, size_t size) {
  char ext[8];
  size_t n = 0;
  // Skips the dot at index 0 and stops at a space, so a padded ".C  " gives "*.c;*.C".
  for (size_t i = 1; i < 4 && id[i] && id[i] != ' '; ++i) ext[n++] = id[i];
  ext[n] = 0;
  if (!strcmp(ext, "*") || n == 0) {
    snprintf(mask, size, "*.*");
    return;
  }
  char lower[8];
  // Runs to n inclusive to take the NUL along. Both cases go into the mask because file names here
  // are case-sensitive.
  for (size_t i = 0; i <= n; ++i) lower[i] = char(ext[i] >= 'A' && ext[i] <= 'Z' ? ext[i] + 32 : ext[i]);
  snprintf(mask, size, "*.%s;*.%s", lower, ext);
}

// Lets BuildMasks run over either GetOpenId or GetSaveId.
typedef void (CDataView::*IdWalk)(uint32_t, char*, uint32_t, char*);

// The filters of a walk from NilId; ids[i] is the id of filter i + 1.
void BuildMasks(CDataView* v, IdWalk walk, vlist::CList* masks, std::vector<std::string>* ids) {
  char id[8];
  char desc[160];
  memset(id, 0, sizeof id);
  memcpy(id, NilId, 4);
  // A walk that never comes back to NilId, for instance because an override leaves an unknown id
  // unchanged, ends after 64 filters.
  for (int guard = 0; guard < 64; ++guard) {
    desc[0] = 0;
    (v->*walk)(sizeof id - 1, id, sizeof desc - 1, desc);
    if (IsNilId(id)) break;
    char mask[64];
    MaskOfId(id, mask, sizeof mask);
    vdlg::AddFileMask(masks, desc, mask);
    // Stored in step with the masks: DoSaveAs looks up the chosen filter's extension here. strnlen
    // copes with an id that fills all four bytes.
    ids->emplace_back(id, strnlen(id, 4));
  }
}

// Null when the view has no owner or sits in something other than a container; callers then skip
// the layout.
CDataContainer* ContainerOf(CDataView* v) { return dynamic_cast<CDataContainer*>(v->owner); }

int32_t BarSize() { return vcore::ScrollBarSize > 0 ? vcore::ScrollBarSize : 16; }

// Saves to path; a failure is kept in lastError and shown.
BOOLEAN SaveOrReport(CDataView* v, uint32_t high, char* path) {
  char err[256];
  if (!v->Save(high, path, sizeof err - 1, err)) {
    vcont::CopyText(v->lastError, sizeof v->lastError, sizeof v->lastError - 1, err);
    vdlg::DoMessageBox(v, 2, vdlg::mbOK, 1, 4, v->dataName, vdata_::_SaveFailed, path, err,
                       vstock::piStop);
    return 0;
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------

CDataView::CDataView()
    : logPos{0, 0}, logSize{0, 0}, logDim{0, 0}, editable(1), saved(1), embedded(0),
      readOnlyOpen(0), module(nullptr), friendMenu(nullptr), friendToolBox(nullptr),
      friendStatusBar(nullptr), dataFlags(0), printPage(0), printPos{0, 0} {
  // An empty name makes DoSave ask for one. The view also starts as saved, so an untouched
  // document closes without a question.
  fileName[0] = 0;
  dataName[0] = 0;
  title[0] = 0;
  lastError[0] = 0;
}

void CDataView::Init(const vcom::CRect& r, uint32_t flags, uint32_t nameLen, const char* name) {
  // Added to the flags already there, so bits set before Init survive.
  dataFlags |= flags;
  if (name) vcont::CopyText(dataName, sizeof dataName, nameLen, name);
  // A menu that a derived class has already made is kept as it is.
  if (!popUpMenu) {
    popUpMenu = new view::CPopUpMenu;
    popUpMenu->AddItem(uint32_t(strlen(vmsg_::_EditCut)), vmsg_::_EditCut, 6, "Ctrl+X", 2,
                       vstock::piCut16, vstock::giCut16, cmEditCut);
    popUpMenu->AddItem(uint32_t(strlen(vmsg_::_EditCopy)), vmsg_::_EditCopy, 6, "Ctrl+C", 0,
                       vstock::piCopy16, vstock::giCopy16, cmEditCopy);
    popUpMenu->AddItem(uint32_t(strlen(vmsg_::_EditPaste)), vmsg_::_EditPaste, 6, "Ctrl+V", 0,
                       vstock::piPaste16, vstock::giPaste16, cmEditPaste);
    popUpMenu->AddItem(uint32_t(strlen(vmsg_::_EditDelete)), vmsg_::_EditDelete,
                       uint32_t(strlen(vmsg_::_Del)), vmsg_::_Del, 0, vstock::piDelete16,
                       vstock::giDelete16, cmEditDelete);
    popUpMenu->target = this;
  }
  CView::Init(r);
  // Runs last so that an override finds the view and its menu set up.
  LoadModule();
}

void CDataView::Done() {
  // Friend views go first, while the view they belong to is still whole.
  DoneFriendViews();
  if (popUpMenu) {
    popUpMenu->Done();
    delete popUpMenu;
    popUpMenu = nullptr;
  }
  CNodeView::Done();
}

void CDataView::SetSelect(BOOLEAN selected) { CNodeView::SetSelect(selected); }
void CDataView::SetPrinting(BOOLEAN on) { CNodeView::SetPrinting(on); }

// Turns the new pixel size into a logical one. NewLogSize then asks the container to lay out; if
// the container caused this call, its depth guard ends the round trip.
void CDataView::NewRect(const vcom::CRect& r) {
  CNodeView::NewRect(r);
  TLogCoord s;
  CalcLogSize(r.width, r.height, &s);
  NewLogSize(s);
}

void CDataView::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = vcont::GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
}

void CDataView::LoadModule() {}
void CDataView::SetDocumentPrinting(BOOLEAN) {}
// Writes exactly four bytes and no terminator. Callers that print the id keep a fifth zero byte
// behind it.
void CDataView::GetDataId(char* id) { memcpy(id, NilId, 4); }

// Copy stays enabled, since it does not change the document.
void CDataView::SetEditable(BOOLEAN on) {
  editable = on ? 1 : 0;
  if (popUpMenu) {
    popUpMenu->EnableItem(cmEditCut, editable);
    popUpMenu->EnableItem(cmEditPaste, editable);
    popUpMenu->EnableItem(cmEditDelete, editable);
  }
}

void CDataView::SetEmbedded(BOOLEAN on) { embedded = on ? 1 : 0; }

// Returns 0, with dx and dy untouched, when the points are more than a view's width or height
// apart and shifting pixels would save nothing. The differences are taken in 64 bits so that
// distant positions cannot overflow.
BOOLEAN CDataView::CalcPtDiff(TLogCoord a, TLogCoord b, int32_t* dx, int32_t* dy) {
  int64_t x = int64_t(a.x) - b.x, y = int64_t(a.y) - b.y;
  if ((x < 0 ? -x : x) > rect.width || (y < 0 ? -y : y) > rect.height) return 0;
  *dx = int32_t(x);
  *dy = int32_t(y);
  return 1;
}

// Here one logical unit is one pixel. A view that counts in other units, such as text lines, has
// to override this and CalcPtDiff together.
void CDataView::CalcLogSize(int32_t width, int32_t height, TLogCoord* out) {
  out->x = width;
  out->y = height;
}

void CDataView::NewLogSize(TLogCoord size) {
  logSize = size;
  if (CDataContainer* c = ContainerOf(this)) c->LayoutFriends();
}

// Takes the position as given, without limiting it to the document; callers such as the wheel
// handling do that first.
void CDataView::NewLogPos(TLogCoord pos) {
  if (pos.x == logPos.x && pos.y == logPos.y) return;
  int32_t dx = 0, dy = 0;
  TLogCoord old = logPos;
  // Set before the shift, so that any painting it causes sees the new position. Going from y 100
  // to 103 shifts the content by -3.
  logPos = pos;
  // content moves opposite to the position
  if (!(state & view::vsPrinting) && CalcPtDiff(old, pos, &dx, &dy)) ShiftView(dx, dy);
  else InvalidateView();
  if (CDataContainer* c = ContainerOf(this)) c->LayoutFriends();
}

// Sets the extent of the whole document, from which the container works out the scroll ranges.
// logPos is left alone.
void CDataView::NewLogDim(TLogCoord dim) {
  logDim = dim;
  if (CDataContainer* c = ContainerOf(this)) c->LayoutFriends();
}

// Printing has its own position, so going through pages does not scroll the view on screen.
BOOLEAN CDataView::FirstPrintPage() {
  printPage = 1;
  printPos = TLogCoord{0, 0};
  return 1;
}

// One page is logSize.y high. With logDim.y 100 and logSize.y 40 the pages start at 0, 40 and 80,
// and the next call returns 0 without moving.
BOOLEAN CDataView::NextPrintPage() {
  // A step of at least 1 keeps the walk moving when the view has no height yet.
  int32_t step = logSize.y > 0 ? logSize.y : 1;
  if (int64_t(printPos.y) + step >= logDim.y) return 0;
  printPos.y += step;
  ++printPage;
  return 1;
}

BOOLEAN CDataView::PrevPrintPage() {
  if (printPage <= 1) return 0;
  int32_t step = logSize.y > 0 ? logSize.y : 1;
  printPos.y = printPos.y > step ? printPos.y - step : 0;
  --printPage;
  return 1;
}

// Starts the walk across a page too wide for one sheet: only x goes back to 0, while y stays with
// the current page.
BOOLEAN CDataView::FirstPrintLogPos(TLogCoord* pos) {
  if (!pos) return 0;
  printPos.x = 0;
  *pos = printPos;
  return 1;
}

BOOLEAN CDataView::NextPrintLogPos(TLogCoord* pos) {
  int32_t step = logSize.x > 0 ? logSize.x : 1;
  // On a null pos or past the last column nothing moves, so PrevPrintLogPos still steps back from
  // the last valid place.
  if (!pos || int64_t(printPos.x) + step >= logDim.x) return 0;
  printPos.x += step;
  *pos = printPos;
  return 1;
}

BOOLEAN CDataView::PrevPrintLogPos(TLogCoord* pos) {
  int32_t step = logSize.x > 0 ? logSize.x : 1;
  if (!pos || printPos.x == 0) return 0;
  printPos.x = printPos.x > step ? printPos.x - step : 0;
  *pos = printPos;
  return 1;
}

void CDataView::CopyData(CDataView*) {}

BOOLEAN CDataView::DataCompatible(const char* id) {
  char own[4];
  GetDataId(own);
  return SameId(own, id);
}

void CDataView::Clear() {}
BOOLEAN CDataView::DataEmpty() { return 1; }

// A name the view could not keep whole is refused: a cut name is another file.
static BOOLEAN NameFits(size_t size, uint32_t high, const char* path, uint32_t errorHigh, char* errorText) {
  // Strictly less, to leave room for the NUL.
  if (Str::LengthA(high, path) < size) return 1;
  ErrorText(ERROR_FILENAME_EXCED_RANGE, errorHigh, errorText);
  return 0;
}

BOOLEAN CDataView::Open(uint32_t high, char* path, uint32_t errorHigh, char* errorText) {
  // Emptied first, so that text found later must come from OpenStream and is not replaced by a
  // general message.
  SetText(errorHigh, errorText, "");
  if (!NameFits(sizeof fileName, high, path, errorHigh, errorText)) return 0;
  char name[PATH_MAX];
  vcont::CopyText(name, sizeof name, high, path);
  vstream::CFileStream fs;
  if (!fs.Open(sizeof name - 1, name, vstream::omRead)) {
    ErrorText(fs.GetLastError(), errorHigh, errorText);
    return 0;
  }
  BOOLEAN ok = OpenStream(&fs, errorHigh, errorText);
  fs.Close();
  // Name and saved state change only on success; after a failure the view still carries its old
  // file name.
  if (ok) {
    vcont::CopyText(fileName, sizeof fileName, sizeof fileName - 1, name);
    SetSaved(1);
  } else if (errorText && !errorText[0]) {
    // The stream's own error is preferred. Without one, the file could be read but its content was
    // not accepted.
    ErrorText(fs.GetLastError() ? fs.GetLastError() : ERROR_INVALID_DATA, errorHigh, errorText);
  }
  return ok;
}

// Name and saved state change only after the commit, so a failed save leaves the document marked
// as it was.
BOOLEAN CDataView::Save(uint32_t high, char* path, uint32_t errorHigh, char* errorText) {
  SetText(errorHigh, errorText, "");
  if (!NameFits(sizeof fileName, high, path, errorHigh, errorText)) return 0;
  char name[PATH_MAX];
  vcont::CopyText(name, sizeof name, high, path);
  if (!name[0]) {
    ErrorText(ERROR_INVALID_PARAMETER, errorHigh, errorText);
    return 0;
  }
  // The one atomic writer: a link stays a link, the old file keeps its mode,
  // and a failed save leaves it as it was.
  winfile::CAtomicFile file;
  // Begin and Commit return an errno value, 0 for success, which is translated to the error codes
  // used by the dialogs.
  if (const int e = file.Begin(name)) {
    ErrorText(WinErrorFromErrno(e), errorHigh, errorText);
    return 0;
  }
  vstream::CFileStream fs;
  // The stream writes through the atomic file's descriptor. It is not closed here, unlike in Open,
  // because Commit or Abort finishes the file.
  fs.Init(winfile::HandleFromFd(file.Fd()));
  BOOLEAN ok = SaveStream(&fs, errorHigh, errorText);
  uint32_t err = fs.GetLastError();
  // Both signs are needed: a write error that SaveStream did not report must also keep the old
  // file from being replaced.
  if (ok && !err) {
    if (const int e = file.Commit()) err = WinErrorFromErrno(e);
  }
  // Turns a stream or commit error into a failure even though SaveStream reported success.
  if (ok && err) ok = 0;
  if (!ok) {
    file.Abort();
    if (errorText && !errorText[0]) ErrorText(err ? err : ERROR_WRITE_FAULT, errorHigh, errorText);
    return 0;
  }
  vcont::CopyText(fileName, sizeof fileName, sizeof fileName - 1, name);
  SetSaved(1);
  return 1;
}

// A view that can load files must override this; one without SaveStream can then be opened but not
// saved.
BOOLEAN CDataView::OpenStream(vstream::CStream*, uint32_t errorHigh, char* errorText) {
  ErrorText(ERROR_NOT_SUPPORTED, errorHigh, errorText);
  return 0;
}

BOOLEAN CDataView::SaveStream(vstream::CStream*, uint32_t errorHigh, char* errorText) {
  ErrorText(ERROR_NOT_SUPPORTED, errorHigh, errorText);
  return 0;
}

// A 0 here makes QuerySave ask before the document is replaced.
void CDataView::SetSaved(BOOLEAN s) { saved = s ? 1 : 0; }
uint64_t CDataView::DocSize() { return 0; }
BOOLEAN CDataView::OpenDoc(vstream::CStream*) { return 0; }
BOOLEAN CDataView::SaveDoc(vstream::CStream*) { return 0; }
BOOLEAN CDataView::AbleOpen(uint32_t, char*) { return 1; }
BOOLEAN CDataView::AbleSave(uint32_t, char*) { return 1; }

// One step of a walk: replaces id with the next one and describes it. For a view whose id is
// ".TXT" the steps are nil, ".*", ".TXT" and nil again. The buffer must hold at least four bytes.
void CDataView::GetOpenId(uint32_t high, char* id, uint32_t descHigh, char* description) {
  char own[5] = {0, 0, 0, 0, 0};
  GetDataId(own);
  if (IsNilId(id)) {
    SetText(high, id, ".*");
    // ".*" with its NUL fills three bytes; clearing the fourth leaves nothing of an earlier id for
    // a four-byte comparison.
    if (high >= 3) id[3] = 0;
    SetText(descHigh, description, vdata_::_AllFiles);
  } else if (SameId(id, ".*")) {
    // A view without an id of its own offers just the filter for all files.
    if (IsNilId(own)) {
      memcpy(id, NilId, 4);
      SetText(descHigh, description, "");
      return;
    }
    memcpy(id, own, 4);
    // The terminator is written only if the caller's buffer has a fifth byte.
    if (high >= 4) id[4] = 0;
    snprintf(description, size_t(descHigh) + 1, "%s%s)", vdata_::_DataViewFiles, own);
  } else if (SameId(id, own)) {
    memcpy(id, NilId, 4);
    SetText(descHigh, description, "");
  }
}

// Saving offers the same types as opening unless a view overrides this.
void CDataView::GetSaveId(uint32_t high, char* id, uint32_t descHigh, char* description) {
  GetOpenId(high, id, descHigh, description);
}

// LayoutFriends calls this until it gets null. An override cuts its friend's strip out of the
// rectangle and returns the friend, and must be ready to start again at the next layout.
view::CView* CDataView::InitFriendView(vcom::CRect*) { return nullptr; }
void CDataView::DoneFriendViews() {}
view::CMenuBar* CDataView::InitFriendMenu() { return friendMenu; }
vtool::CToolBox* CDataView::InitFriendToolBox() { return friendToolBox; }
view::CView* CDataView::InitFriendStatusBar() { return friendStatusBar; }

// Called from CDataWindow::Done. Each pointer is cleared after the delete, so a second call does
// nothing.
void CDataView::DoneFriendWinViews() {
  if (friendMenu) {
    friendMenu->Done();
    delete friendMenu;
    friendMenu = nullptr;
  }
  if (friendToolBox) {
    friendToolBox->Done();
    delete friendToolBox;
    friendToolBox = nullptr;
  }
  if (friendStatusBar) {
    friendStatusBar->Done();
    delete friendStatusBar;
    friendStatusBar = nullptr;
  }
}

void CDataView::SetWinTitle(uint32_t length, const char* text) {
  // length counts the characters to take
  size_t n = 0;
  while (text && n < length && n < sizeof title - 1 && text[n]) ++n;
  // Stored before the window is told, because cmTitleChanged carries only the view and the window
  // reads the title back from it.
  if (n) memcpy(title, text, n);
  title[n] = 0;
  vwin::CWindow* w = GetWindow();
  if (w) w->Send(vcore::evCommand, cmTitleChanged, this);
}

// Returns 1 when the caller may discard the content. "No" gives 1 with the document still unsaved;
// "Yes" gives the result of the save, so backing out of the Save As dialog also stops the caller.
BOOLEAN CDataView::QuerySave() {
  if (saved) return 1;
  uint32_t a = vdlg::DoMessageBox(this, 2, vdlg::mbYesNoCancel, 1, 4, dataName, vdata_::_NotSaved,
                                  fileName[0] ? fileName : vdata_::_Untitled, vdata_::_SaveIt,
                                  vstock::piQMarkBlue32);
  if (a == vdlg::anCancel) return 0;
  if (a == vdlg::anYes) return DoSave();
  return 1;
}

BOOLEAN CDataView::DoOpenDialog(BOOLEAN readOnly) {
  if (!QuerySave()) return 0;
  vlist::CList masks;
  std::vector<std::string> ids;
  BuildMasks(this, &CDataView::GetOpenId, &masks, &ids);
  char path[PATH_MAX];
  vcont::CopyText(path, sizeof path, sizeof path - 1, fileName);
  uint32_t filter = 0;
  uint32_t a = vdlg::GetInFileName(this, vdlg_::_OpenTitle, sizeof path - 1, path, &masks, &filter);
  // Emptied before the answer is looked at, so that Cancel frees the list too.
  masks.DisposeList();
  if (a != vdlg::anOK) return 0;
  char err[256];
  if (!Open(sizeof path - 1, path, sizeof err - 1, err)) {
    vcont::CopyText(lastError, sizeof lastError, sizeof lastError - 1, err);
    vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 4, dataName, vdata_::_OpenFailed, path, err,
                       vstock::piInfo32);
    // The failed read may already have changed part of the content, so the view is painted again.
    InvalidateView();
    return 0;
  }
  readOnlyOpen = readOnly ? 1 : 0;
  if (readOnly) SetEditable(0);
  InvalidateView();
  return 1;
}

// A document without a name goes to Save As. Otherwise Save gets a copy, because it writes
// fileName itself.
BOOLEAN CDataView::DoSave() {
  if (!fileName[0]) return DoSaveAs();
  char path[PATH_MAX];
  vcont::CopyText(path, sizeof path, sizeof path - 1, fileName);
  return SaveOrReport(this, sizeof path - 1, path);
}

BOOLEAN CDataView::DoSaveAs() {
  vlist::CList masks;
  std::vector<std::string> ids;
  BuildMasks(this, &CDataView::GetSaveId, &masks, &ids);
  char path[PATH_MAX];
  vcont::CopyText(path, sizeof path, sizeof path - 1, fileName);
  uint32_t filter = 0;
  uint32_t a = vdlg::GetOutFileName(this, vdlg_::_SaveAsTitle, sizeof path - 4, path, &masks,
                                    &filter, 1);
  masks.DisposeList();
  if (a != vdlg::anOK) return 0;
  // a name without an extension gets the chosen filter's
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  // filter counts from 1, so filter 2 uses ids[1]: "/tmp/notes" with ".TXT" becomes
  // "/tmp/notes.txt". Only the last path part is searched, so a dot in a folder name does not
  // count as an extension.
  if (!strchr(base, '.') && filter >= 1 && filter <= ids.size() && ids[filter - 1] != ".*") {
    std::string ext = ids[filter - 1];
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    size_t n = strlen(path);
    // Added only if it fits with its NUL; otherwise the name is used as typed.
    if (n + ext.size() < sizeof path) memcpy(path + n, ext.c_str(), ext.size() + 1);
  }
  return SaveOrReport(this, sizeof path - 1, path);
}

// Walks the real pages and leaves printPage and printPos on the last one, so printing has to begin
// with FirstPrintPage again. The limit ends a walk whose override never returns 0.
uint32_t CDataView::CountPrintPages() {
  if (!FirstPrintPage()) return 0;
  uint32_t n = 1;
  while (n < 100000 && NextPrintPage()) ++n;
  return n;
}

void CDataView::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && !e->stopped) {
    switch (e->code) {
      case cmFileNew:
        StopEvent(e);
        // Nothing is cleared if the user cancels or the save fails.
        if (QuerySave()) {
          Clear();
          fileName[0] = 0;
          SetEditable(1);
          // Comes after Clear, since a view's own Clear may mark the document as changed.
          SetSaved(1);
          InvalidateView();
        }
        return;
      case cmFileOpen:
      case cmFileOpenRead:
        StopEvent(e);
        DoOpenDialog(e->code == cmFileOpenRead);
        return;
      case cmFileSave:
        StopEvent(e);
        DoSave();
        return;
      case cmFileSaveAs:
        StopEvent(e);
        DoSaveAs();
        return;
      case cmFilePrint: {
        StopEvent(e);
        char err[256];
        // A failure without text shows no message box.
        if (!PrintDataView(this, nullptr, sizeof err - 1, err) && err[0])
          vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 4, dataName, vdata_::_PrintFailed, err,
                             nullptr, vstock::piInfo32);
        return;
      }
      case cmFilePrinterSetup:
      case cmFilePageSetup:
        StopEvent(e);
        return;
      default: break;
    }
  }
  if (e->type == vcore::evWheel && !e->stopped) {
    // Three units a notch, and turning forward moves up: two notches forward give -6.
    int32_t lines = -(e->delta / view::WheelDelta) * 3;
    // Less than a full notch divides to 0 but should still move by one unit.
    if (lines == 0) lines = e->delta > 0 ? -1 : 1;
    TLogCoord p = logPos;
    // The lower limit is applied last. With logDim.y 100 and logSize.y 400, maxY is -300 and y
    // ends at 0.
    int64_t y = int64_t(p.y) + lines, maxY = int64_t(logDim.y) - logSize.y;
    if (y > maxY) y = maxY;
    if (y < 0) y = 0;
    p.y = int32_t(y);
    NewLogPos(p);
    StopEvent(e);
    return;
  }
  CNodeView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// CDataContainer

CDataContainer::CDataContainer() : dataView(nullptr) {}

namespace {
struct Bars {
  view::CScrollBar* h;
  view::CScrollBar* v;
};
// The container keeps no pointers to its bars and looks for them among its direct children each
// time. Either entry is null if there is no such bar.
Bars FindBars(CDataContainer* c) {
  Bars b{nullptr, nullptr};
  for (uint32_t i = 0; i < c->ChildCount(); ++i) {
    auto* s = dynamic_cast<view::CScrollBar*>(c->ChildAt(i));
    if (!s) continue;
    if (s->vertical) b.v = s;
    else b.h = s;
  }
  return b;
}
}  // namespace

void CDataContainer::Init(const vcom::CRect& r, CDataView* v) {
  CView::Init(r);
  auto* h = new view::CScrollBar;
  vcom::CRect z;
  z.Init(0, 0, 1, 1);
  h->InitBar(z, 0);
  Register(h);
  auto* vb = new view::CScrollBar;
  vb->InitBar(z, 1);
  Register(vb);
  // The bars must be registered by now, because this lays everything out and gives them their real
  // place instead of the 1 by 1 rectangle.
  ExchangeView(v);
}

void CDataContainer::Done() {
  // The data view is its owner's; the bars are the container's.
  if (dataView) {
    dataView->DoneFriendViews();
    // Detached before the base Done runs, so the view is no longer among the children being shut
    // down.
    Forget(dataView);
    dataView = nullptr;
  }
  Bars b = FindBars(this);
  vcont::ReleaseChild(this, b.h);
  vcont::ReleaseChild(this, b.v);
  CNodeView::Done();
}

// Returns the previous view alive and detached; the caller now has to dispose of it. A null v
// leaves the container empty.
CDataView* CDataContainer::ExchangeView(CDataView* v) {
  CDataView* old = dataView;
  if (old) {
    old->DoneFriendViews();
    Forget(old);
  }
  // Set before the layout, which works on dataView and returns at once if it is null.
  dataView = v;
  if (v) {
    Register(v);
    v->align = view::alClient;
    LayoutFriends();
    SelectChild(v);
  }
  return old;
}

void CDataContainer::NewRect(const vcom::CRect& r) {
  CNodeView::NewRect(r);
  LayoutFriends();
}

// Friend views take their strips first, the data view gets what remains, and the bars are then set
// from its logical values.
void CDataContainer::LayoutFriends() {
  static int depth = 0;  // the view's NewRect comes back here
  if (depth || !dataView) return;
  ++depth;
  Bars b = FindBars(this);
  int32_t bs = BarSize();
  vcom::CRect rem;
  // At 800 by 600 with bars of 16 this leaves 784 by 584; the square where the bars meet belongs
  // to neither.
  rem.Init(0, 0, rect.width - bs, rect.height - bs);
  for (int guard = 0; guard < 16; ++guard) {
    view::CView* f = dataView->InitFriendView(&rem);
    if (!f) break;
    // The same friend comes back at each layout and may be registered only once.
    if (!Owns(f)) Register(f);
  }
  // A container smaller than its bars would give negative sizes.
  if (rem.width < 0) rem.width = 0;
  if (rem.height < 0) rem.height = 0;
  // Comes before the bars, because NewRect recalculates logSize, which their ranges depend on.
  if (!dataView->rect.Equals(&rem)) dataView->NewRect(rem);
  if (b.v) {
    vcom::CRect vr;
    vr.Init(rect.width - bs, 0, bs, rect.height - bs);
    if (!b.v->rect.Equals(&vr)) b.v->NewRect(vr);
    // The range is the largest useful position: 1000 units with 300 visible give 700. A document
    // that fits gives 0.
    int32_t range = dataView->logDim.y - dataView->logSize.y;
    b.v->SetRange(range > 0 ? range : 0, dataView->logSize.y);
    b.v->SetPosition(dataView->logPos.y);
  }
  if (b.h) {
    vcom::CRect hr;
    hr.Init(0, rect.height - bs, rect.width - bs, bs);
    if (!b.h->rect.Equals(&hr)) b.h->NewRect(hr);
    int32_t range = dataView->logDim.x - dataView->logSize.x;
    b.h->SetRange(range > 0 ? range : 0, dataView->logSize.x);
    b.h->SetPosition(dataView->logPos.x);
  }
  --depth;
}

void CDataContainer::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && dataView && !e->stopped) {
    Bars b = FindBars(this);
    // A bar reports its new position as the event's data (the bar itself in
    // older senders); the code says which of the two it is.
    const bool v = e->code == view::cmScrollV || e->code == view::cmScrollVTrack;
    const bool h = e->code == view::cmScrollH || e->code == view::cmScrollHTrack;
    view::CScrollBar* bar = v ? b.v : h ? b.h : nullptr;
    // Data that matches neither the bar nor its present position is not applied: a report of 100
    // while the bar stands at 120 goes on to the base class.
    if (bar && e->data != bar && reinterpret_cast<intptr_t>(e->data) != bar->position) bar = nullptr;
    if (bar) {
      TLogCoord p = dataView->logPos;
      // Only the bar's own axis changes; the other keeps its position.
      if (bar->vertical) p.y = bar->position;
      else p.x = bar->position;
      dataView->NewLogPos(p);
      StopEvent(e);
      return;
    }
  }
  CNodeView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// CDataWindow

CDataWindow::CDataWindow() : container(nullptr), dataView(nullptr), titleLocked(0), ownsView(0) {}

void CDataWindow::InitData(const vcom::CRect& r, uint32_t s, CDataView* v) {
  // Set before Init so that it is in place when CreateInterior reads it. A null view gives an
  // untitled window without friends.
  dataView = v;
  view::CMenuBar* menu = v ? v->InitFriendMenu() : nullptr;
  vtool::CToolBox* box = v ? v->InitFriendToolBox() : nullptr;
  view::CView* status = v ? v->InitFriendStatusBar() : nullptr;
  Init(r, s, v && v->dataName[0] ? v->dataName : vdata_::_Untitled, menu, box, status);
}

// Nests window, plain node, container and data view. The rectangle restarts at 0, 0 because
// children are placed relative to their owner.
CDataContainer* CreateDataInterior(vwin::CWindow* window, CDataView* dataView) {
  vcom::CRect in = window->GetInterior();
  vcom::CRect r;
  r.Init(0, 0, in.width, in.height);
  auto* node = new view::CNodeView;
  node->Init(r);
  node->align = view::alClient;
  window->RegisterFirst(node);
  window->interior = node;
  auto* container = new CDataContainer;
  container->Init(r, dataView);
  container->align = view::alClient;
  node->Register(container);
  return container;
}

void CDataWindow::CreateInterior() {
  // A second call keeps the container that is already there.
  if (!container) container = CreateDataInterior(this, dataView);
}

void CDataWindow::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && !e->stopped) {
    switch (e->code) {
      case cmTitleChanged:
        // A title from any other view, or one that arrives while the title is locked, is swallowed
        // without effect.
        if (e->data == dataView && !titleLocked && dataView) {
          const char* t = dataView->title[0] ? dataView->title : dataView->dataName;
          SetWinTitle(uint32_t(strlen(t)), t);
        }
        StopEvent(e);
        return;
      case cmLockTitle:
        titleLocked = 1;
        StopEvent(e);
        return;
      case cmUnlockTitle:
        titleLocked = 0;
        StopEvent(e);
        return;
      case cmResizeWindow:
        if (e->data) {
          const auto* s = static_cast<const vcom::CRect*>(e->data);
          // Only width and height come from the event; the window stays where it is.
          vcom::CRect r = rect;
          r.width = s->width;
          r.height = s->height;
          // Read before Hide, which may take the selection away.
          BOOLEAN wasSel = IsSelected();
          Hide();
          NewRect(r);
          Show();
          if (wasSel) Select();
        }
        StopEvent(e);
        return;
      // The event works in both directions: data brings the new view and leaves with the old one,
      // which the sender must then dispose of. It has to be sent directly, since a queued event is
      // a copy and the answer would be lost.
      case cmExchangeView:
        if (container) {
          CDataView* old = container->ExchangeView(static_cast<CDataView*>(e->data));
          dataView = container->dataView;
          e->code = cmViewReturned;
          e->data = old;
        }
        return;
      default: break;
    }
  }
  // The window has the first say; a command it does not stop, such as one from its menu, is then
  // offered to the data view.
  CWindow::ReceiveEvent(e);
  // Commands that came up from the data view are not handed back to it.
  if ((e->type & vcore::evCommandMask) && !e->stopped && dataView && !vcore::RoutedThrough(e, dataView))
    dataView->ReceiveEvent(e);
}

void CDataWindow::Done() {
  // Ends a second call before anything is released twice.
  if (state & view::vsDone) return;
  if (dataView) dataView->DoneFriendWinViews();
  // The container goes before the view, because its Done still calls the view to shut down the
  // friend views.
  view::Release(container);
  if (ownsView && dataView) {
    dataView->Done();
    delete dataView;
  }
  dataView = nullptr;
  CWindow::Done();
}

// The window takes over the view and deletes it in Done. Style 0 selects the default, and without
// a background the window is returned unregistered.
CDataWindow* GetDataWindow(CDataView* v, const vcom::CRect& r, uint32_t style) {
  if (!v) return nullptr;
  auto* w = new CDataWindow;
  w->InitData(r, style ? style : 0x1F, v);
  w->ownsView = 1;
  if (view::PBackground) view::PBackground->Register(w);
  return w;
}

// ---------------------------------------------------------------------------
// Plug-ins

namespace {
// Holds the callers' pointers, not copies, so a descriptor must stay valid until
// ForgetDataViewPlugin removes it.
std::vector<const TDataViewPlugin*> gPlugins;
const TPrintBackend* gPrint = nullptr;
}  // namespace

BOOLEAN RegisterDataViewPlugin(const TDataViewPlugin* p) {
  if (!p || !p->InitDataView || !p->ScanDataId || !p->ScanOpenId) return 0;
  char id[4];
  p->ScanDataId(id);
  for (const TDataViewPlugin* q : gPlugins) {
    // Registering the same descriptor again counts as success; a different one with an id already
    // taken is refused.
    if (q == p) return 1;
    char other[4];
    q->ScanDataId(other);
    if (memcmp(id, other, 4) == 0) return 0;
  }
  gPlugins.push_back(p);
  return 1;
}

void ForgetDataViewPlugin(const TDataViewPlugin* p) {
  for (size_t i = 0; i < gPlugins.size(); ++i)
    if (gPlugins[i] == p) {
      gPlugins.erase(gPlugins.begin() + long(i));
      return;
    }
}

uint32_t DataViewPluginCount() { return uint32_t(gPlugins.size()); }
const TDataViewPlugin* DataViewPluginAt(uint32_t i) { return i < gPlugins.size() ? gPlugins[i] : nullptr; }

// Compares all four bytes, unlike SameId, so a short id must be filled up just as the plug-in's
// ScanDataId does it.
const TDataViewPlugin* FindDataViewPlugin(const char* dataId) {
  for (const TDataViewPlugin* p : gPlugins) {
    char id[4];
    p->ScanDataId(id);
    if (memcmp(id, dataId, 4) == 0) return p;
  }
  return nullptr;
}

// Asks each plug-in in order of registration for the types it opens, and the first match wins.
// "/tmp/a.b/Notes.txt" is looked up as ".TXT".
const TDataViewPlugin* FindPluginForFile(const char* path) {
  if (!path) return nullptr;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* dot = strrchr(base, '.');
  if (!dot) return nullptr;
  char ext[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 4 && dot[i]; ++i) ext[i] = char(dot[i] >= 'a' && dot[i] <= 'z' ? dot[i] - 32 : dot[i]);
  // An id holds the dot and three characters, so ".html" cannot match and must not be cut to
  // ".HTM".
  if (strlen(dot) > 4) return nullptr;
  for (const TDataViewPlugin* p : gPlugins) {
    char id[8];
    memset(id, 0, sizeof id);
    memcpy(id, NilId, 4);
    // Ends a plug-in's walk that never returns to NilId.
    for (int guard = 0; guard < 32; ++guard) {
      p->ScanOpenId(sizeof id - 1, id);
      if (IsNilId(id)) break;
      if (SameId(id, ext)) return p;
    }
  }
  return nullptr;
}

// Takes a bare name and looks only beside the executable: "text" loads libtext.so from that
// directory. RTLD_NOW makes unresolved symbols fail here and not at a later call.
BOOLEAN LoadDataViewLibrary(const char* name) {
  if (!name || !*name || strchr(name, '/') || strstr(name, "..")) return 0;
  char exe[PATH_MAX];
  if (!realpath("/proc/self/exe", exe)) return 0;
  char* slash = strrchr(exe, '/');
  if (!slash) return 0;
  *slash = 0;
  char path[PATH_MAX + 300];
  snprintf(path, sizeof path, "%s/lib%s.so", exe, name);
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) return 0;
  auto reg = reinterpret_cast<BOOLEAN (*)()>(dlsym(h, "views_register_data_views"));
  if (!reg) {
    // Nothing of the library is in use yet, so it can be unloaded again.
    dlclose(h);
    return 0;
  }
  return reg();  // the library stays loaded while its views may exist
}

CDataView* CreateDataView(const char* dataId) {
  const TDataViewPlugin* p = FindDataViewPlugin(dataId);
  return p ? p->InitDataView() : nullptr;
}

// The backend is kept by pointer and must outlive its use. Null turns printing off.
void SetPrintBackend(const TPrintBackend* b) { gPrint = b; }

BOOLEAN PrintDataView(CDataView* v, const char* path, uint32_t errorHigh, char* errorText) {
  SetText(errorHigh, errorText, "");
  // Fails with empty text, so cmFilePrint would show no box; a missing backend does give a
  // message.
  if (!v) return 0;
  if (!gPrint || !gPrint->Print) {
    SetText(errorHigh, errorText, "Printing is not available.");
    return 0;
  }
  return gPrint->Print(v, path, errorHigh, errorText);
}

void Init_() {}

}  // namespace vdata
