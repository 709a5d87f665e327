/*
 * Provides input boxes that pair an edit field with a browse button, and a button that reports
 * press and release separately. A click on the browse button or Ctrl+Enter arrives in
 * ReceiveEvent, which runs Browse; an accepted dialog answer is written to the edit field and
 * announced as ceValueChanged. The same event from the inner edit field is stopped and sent again
 * in the box's name, so the owner deals with one control. CNameBox owns both children and does the
 * layout, and the folder and file boxes add their dialogs.
 */
#include <cstring>

#include "shell/qmsg.h"
#include "shell/toolwin.h"
#include "runlib/Str.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "views/vstock.h"
#include "win/wingeom.h"

namespace qtool {

namespace {

// One bit per character, at byte c >> 3 and bit c & 7: character 10 is bit 2 of byte 1. Colon,
// backslash and semicolon stay allowed, since paths need the first two and CDirNameBox::Browse
// splits at the third.
vcont::TCharSet MakeBadChars() {
  vcont::TCharSet s;
  vcont::ClearSet(&s);
  vcont::IncludeChars(&s, "\"*<>?|");
  for (uint32_t c = 1; c < 32; ++c) s.bits[c >> 3] |= uint8_t(1u << (c & 7));
  s.bits[127 >> 3] |= uint8_t(1u << (127 & 7));
  return s;
}

// A closed folder drawn in code: the browse button's picture of the folder box.
vgr::TIcon* FolderIcon() {
  // Drawn at the first call and then shared by the folder boxes.
  static vgr::TIcon* icon = [] {
    uint32_t px[16 * 16];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint32_t c = 0;
        const bool tab = y >= 2 && y <= 3 && x >= 1 && x <= 6;
        const bool body = y >= 4 && y <= 13 && x >= 1 && x <= 14;
        if (tab || body) {
          // The top line of the body starts right of the tab, at x = 7, so that tab and body join
          // without a line between them.
          const bool edge = y == 2 || y == 13 || x == 1 || x == 14 || (y == 4 && x > 6) ||
                            (tab && x == 6);
          c = edge ? 0xFF8A6A10u : (y <= 5 ? 0xFFF6D776u : 0xFFE8B93Au);
        }
        px[y * 16 + x] = c;
      }
    return vgr::CreateIcon(16, 16, px);
  }();
  return icon;
}

// Indexed by the box's kind, so the limit of 5 in Browse has to follow the number of rows.
const char* const kDirTitles[6][2] = {
    {qmsg::ImageDirectory, qmsg::ImageDirectory2},
    {qmsg::ImageSetDirectory, qmsg::ImageSetDirectory2},
    {qmsg::CalibrateDirectory, qmsg::CalibrateDirectory2},
    {qmsg::PhotometryDirectory, qmsg::PhotometryDirectory2},
    {qmsg::PMTaskDirectory, qmsg::PMTaskDirectory2},
    {qmsg::LocalStorageDirectory, qmsg::LocalStorageDirectory2},
};

}  // namespace

// Edit fields are given the address of this set, so it has to be static and not a temporary.
const vcont::TCharSet& NameBadChars() {
  static const vcont::TCharSet set = MakeBadChars();
  return set;
}

// ---- CNameBox ---------------------------------------------------------------

CNameBox::CNameBox() : edit(nullptr), button(nullptr), buttonWidth(BrowseButtonWidth) {}

// The height in r is not used: the edit field starts with 0, and the height it settles on becomes
// that of the box and the button. It is therefore set up before the box itself. At a width of 200
// and a button of 20, the field gets 180 and the button sits at x = 180.
void CNameBox::Build(const vcom::CRect& r, uint32_t high, const char* text, uint32_t command,
                     vgr::TIcon* icon, vgr::TIcon* grey) {
  buttonWidth = vlayout::ScaleX(BrowseButtonWidth);
  edit = new vcont::CEditBox();
  vcom::CRect er;
  er.Init(0, 0, r.width - buttonWidth, 0);
  edit->Init(er, high, text, text ? 0 : vcont::efEmpty);
  edit->SetRefusedSet(&NameBadChars());
  edit->align = view::alGrowW;
  vcom::CRect br = r;
  br.height = edit->rect.height;
  CView::Init(br);
  Register(edit);
  button = new vtool::CToolButton();
  vcom::CRect bt;
  bt.Init(br.width - buttonWidth, 0, buttonWidth, br.height);
  button->Init(bt, command, icon, grey, 0, "");
  button->align = view::alMoveX;
  Register(button);
}

// Does nothing while a child is missing, as partway through Build or after Done.
void CNameBox::Layout() {
  if (!edit || !button) return;
  vcom::CRect e;
  e.Init(0, 0, rect.width - buttonWidth, rect.height);
  edit->NewRect(e);
  vcom::CRect b;
  b.Init(rect.width - buttonWidth, 0, buttonWidth, rect.height);
  button->NewRect(b);
}

void CNameBox::NewRect(const vcom::CRect& r) {
  vcont::CNodeViewControl::NewRect(r);
  Layout();
}

void CNameBox::AdjustRectToDPI() {
  view::CView::AdjustRectToDPI();
  // Scaled from the constant again, not from the last width, so repeated DPI changes do not add up
  // rounding. The base has to adjust rect first, because Layout divides it.
  buttonWidth = vlayout::ScaleX(BrowseButtonWidth);
  Layout();
}

void CNameBox::Done() {
  // The children are the box's own: it made them with new.
  while (ChildCount()) {
    view::CView* c = ChildAt(ChildCount() - 1);
    // Taken off the child list before it is deleted, or the list would keep a dangling pointer;
    // the loop also relies on the count going down.
    Forget(c);
    c->Done();
    delete c;
  }
  edit = nullptr;
  button = nullptr;
  vcont::CNodeViewControl::Done();
}

// Here high is the last index of the buffer, so it needs high + 1 bytes. Without an edit field the
// result is an empty text.
void CNameBox::GetTrimmed(uint32_t high, char* buffer) const {
  if (!edit) {
    if (buffer) buffer[0] = 0;
    return;
  }
  Str::CopyA(high, buffer, edit->capacity, edit->Text());
  Str::TrimA(high, buffer);
}

// The data test ties a request to this box's own button, as other boxes send the same command. For
// the key, the low byte holding the character is masked out and the remaining bits must match
// exactly.
BOOLEAN CNameBox::IsBrowseTrigger(const vcore::TEvent* e, uint32_t command) const {
  if (e->type == vcore::evRequest && e->code == command && button && e->data == button) return TRUE;
  // Ctrl+Enter, whatever character the keyboard made of it.
  return e->type == vcore::evKey && (e->code & 0xFFFFFF00u) == (vcore::kCtrl | (0x0Du << 8));
}

// ---- CDirNameBox ------------------------------------------------------------

CDirNameBox::CDirNameBox() : kind(0) {}

void CDirNameBox::Init(const vcom::CRect& r, uint32_t high, const char* folder) {
  Build(r, 259, nullptr, cmBrowseDir, FolderIcon(), nullptr);
  if (folder) edit->SetText(high + 1, folder);  // the edit box counts characters
}

// Announces the change itself, unlike CFilePathBox::SetFilePath, so Browse sends no second event.
void CDirNameBox::SetDirName(uint32_t high, const char* text) {
  if (!edit) return;
  edit->SetText(high + 1, text);  // the edit box counts characters
  edit->InvalidateView();
  MakeControlEvent(vcont::ceValueChanged);
}

void CDirNameBox::GetDirName(uint32_t high, char* buffer) { GetTrimmed(high, buffer); }

// The edit field may settle on another height than the one asked for, so the box takes over the
// field's result.
void CDirNameBox::SetHeight(int32_t height) {
  if (!edit) return;
  edit->SetHeight(height);
  vcom::CRect r = rect;
  r.height = edit->rect.height;
  NewRect(r);
}

void CDirNameBox::Browse() {
  if (!edit || kind > 5) return;
  char text[260];
  GetTrimmed(sizeof text - 1, text);
  // The first of several folders separated by ';'.
  char folder[260];
  // From "C:\a; D:\b" the dialog starts in "C:\a". An accepted folder then replaces the whole
  // text, not just the first part.
  const char* semicolon = strchr(text, ';');
  const uint32_t n = semicolon ? uint32_t(semicolon - text) : uint32_t(strlen(text));
  memcpy(folder, text, n);
  folder[n] = 0;
  Str::TrimA(sizeof folder - 1, folder);
  // The dialog is placed at the box's lower left corner, in screen coordinates.
  vcom::TPoint p{0, rect.height};
  ClientToScreen(&p);
  const uint32_t answer =
      vdlg::GetDirName(this, p.x, p.y, kDirTitles[kind][0], kDirTitles[kind][1], sizeof folder - 1, folder);
  edit->Select();
  if (answer == vdlg::anOK) SetDirName(sizeof folder - 1, folder);
}

void CDirNameBox::ReceiveEvent(vcore::TEvent* e) {
  if (IsBrowseTrigger(e, cmBrowseDir)) {
    Browse();
    StopEvent(e);
    vcont::CNodeViewControl::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evCommand && e->code == vcont::ceValueChanged && edit && e->data == edit) {
    MakeControlEvent(vcont::ceValueChanged);  // the owner hears of the box, not its parts
    StopEvent(e);
    return;
  }
  vcont::CNodeViewControl::ReceiveEvent(e);
}

// ---- File boxes ---------------------------------------------------------------

CFilePathBox::CFilePathBox() : initialMask{}, fileMustExist(TRUE) {}

void CFilePathBox::Init(const vcom::CRect& r, uint32_t high, const char* mask) {
  Str::CopyA(sizeof initialMask - 1, initialMask, high, mask ? mask : "");
  Build(r, 259, nullptr, cmBrowseFile, vstock::piOpen16, vstock::giOpen16);
}

// Adds no masks, so Browse passes a null list to the dialog; derived boxes override this to offer
// file types.
void CFilePathBox::GetMask(uint32_t high, char* defaultMask, vlist::CList*) {
  Str::CopyA(high, defaultMask, 3, "*.*");
}

void CSoundFilePathBox::GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) {
  Str::CopyA(high, defaultMask, 5, "*.wav");
  vdlg::AddFileMask(masks, "Wave files (*.wav)", "*.wav");
  vdlg::AddFileMask(masks, "MP3 files (*.mp3)", "*.mp3");
  vdlg::AddFileMask(masks, "Windows Media Audio (*.wma)", "*.wma");
  vdlg::AddFileMask(masks, qmsg::AllFiles, "*.*");
}

// The file may be a new one, which makes Browse use the save dialog instead of the open dialog.
CStreamFilePathBox::CStreamFilePathBox() { fileMustExist = FALSE; }

void CStreamFilePathBox::GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) {
  Str::CopyA(high, defaultMask, 5, "*.avi");
  vdlg::AddFileMask(masks, "AVI video files (*.avi)", "*.avi");
  vdlg::AddFileMask(masks, qmsg::AllFiles, "*.*");
}

void CFilePathBox::GetFilePath(uint32_t high, char* buffer) { GetTrimmed(high, buffer); }

// Sends no event, so code can fill the box silently; Browse announces a user's choice itself.
void CFilePathBox::SetFilePath(uint32_t high, const char* text) {
  if (!edit) return;
  edit->SetText(high + 1, text);  // the edit box counts characters
  edit->InvalidateView();
}

void CFilePathBox::Browse() {
  if (!edit) return;
  char defaultMask[260];
  vlist::CList masks;
  GetMask(sizeof defaultMask - 1, defaultMask, &masks);
  char path[260];
  GetTrimmed(sizeof path - 1, path);
  // The start value is the typed path, else the mask given to Init, else the default mask of the
  // class.
  if (!path[0]) Str::CopyA(sizeof path - 1, path, sizeof initialMask - 1, initialMask);
  if (!path[0]) Str::CopyA(sizeof path - 1, path, sizeof defaultMask - 1, defaultMask);
  vlist::CList* list = masks.count ? &masks : nullptr;
  const uint32_t answer =
      fileMustExist ? vdlg::GetInFileName(this, vdlg_::_OpenTitle, sizeof path - 1, path, list, nullptr)
                    : vdlg::GetOutFileName(this, vdlg_::_SaveTitle, sizeof path - 1, path, list, nullptr, TRUE);
  // Released before the answer is looked at, so a cancelled dialog frees the masks too.
  masks.DisposeList();
  if (answer != vdlg::anOK) return;
  SetFilePath(sizeof path - 1, path);
  MakeControlEvent(vcont::ceValueChanged);
}

void CFilePathBox::ReceiveEvent(vcore::TEvent* e) {
  if (IsBrowseTrigger(e, cmBrowseFile)) {
    Browse();
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evCommand && e->code == vcont::ceValueChanged && edit && e->data == edit) {
    MakeControlEvent(vcont::ceValueChanged);
    StopEvent(e);
    return;
  }
  vcont::CNodeViewControl::ReceiveEvent(e);
}

// ---- CButton2 -------------------------------------------------------------------

CButton2::CButton2() : pressCode(0), releaseCode(0), held(FALSE) {}

void CButton2::Init(const vcom::CRect& r, uint32_t press, uint32_t release, uint32_t high,
                    const char* text, int32_t underline, uint32_t style) {
  vcont::CButton::Init(r, 0xFFFFFFFFu, high, text, underline, style);
  pressCode = press;
  releaseCode = release;
}

void CButton2::ReceiveEvent(vcore::TEvent* e) {
  // Read before the base handles the event, since the base may end the capture while doing so.
  const bool letGo = e->type == vcore::evButtonUp && (state & view::vsCaptured);
  vcont::CButton::ReceiveEvent(e);
  if (letGo && held) Release();  // let go outside: the base sends no release
}

// From here until Release, held records that a release code is still owed.
void CButton2::Press() {
  vcont::CButton::Press();
  held = TRUE;
  MakeControlEvent(pressCode);
}

void CButton2::Release() {
  vcont::CButton::Release();
  // Each press sends at most one release code, whether the base or ReceiveEvent gets here first.
  // The flag is cleared before the event goes out, so a nested call sends nothing.
  if (!held) return;
  held = FALSE;
  MakeControlEvent(releaseCode);
}

}  // namespace qtool
