/*
 * Turns calls for message boxes and for file, folder, font and colour dialogs into a
 * TDialogRequest, and returns the answer of whoever takes it first: the test script, the installed
 * hook or the GUI backend. Each public call fills its request through InitRequest and passes it to
 * Ask; those that return a path go through PathDialog, which checks the length before the caller's
 * buffer is touched. Path, font and colour results reach the caller only after anOK. Hooks and
 * backends are file-wide pointers without locking, and tray balloons use their own pair of them.
 */
#include "views/vdlg.h"

#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <vector>

#include "runlib/Str.h"

#include "views/vfont.h"
#include "vbackend.h"

namespace vdlg_ {
char _OpenTitle[] = "Open";
char _SaveTitle[] = "Save";
char _SaveAsTitle[] = "Save As";
char _AllFiles[] = "All files (*.*)";
char _ChooseFolder[] = "Choose folder";
char _Replace[] = "The file already exists. Do you want to replace it?";
char _PathTooLong[] = "The path is longer than this field can hold:";
char _NoForAll[] = "No for all";
}  // namespace vdlg_

namespace vdlg {
namespace {

// Each hook is stored with the context it is called with, and its setter replaces both together.
TDialogHook gHook = nullptr;
void* gHookContext = nullptr;
const TDialogBackend* gBackend = nullptr;
TBalloonHook gBalloonHook = nullptr;
void* gBalloonContext = nullptr;
const TBalloonBackend* gBalloonBackend = nullptr;
TTrayRemoveHook gTrayRemoveHook = nullptr;
void* gTrayRemoveContext = nullptr;

// The test driver's script: its kinds and answer form differ from ours.
bool AskScript(TDialogRequest* r, uint32_t* answer) {
  vback::TScriptRequest q;
  char text[4096];
  text[0] = 0;
  // Both open kinds become 2, so the script cannot tell a single choice from a multiple one.
  // Colour falls through to 6.
  q.kind = r->kind == dkMessageBox      ? 1
           : r->kind == dkOpenFile      ? 2
           : r->kind == dkMultipleFiles ? 2
           : r->kind == dkSaveFile      ? 3
           : r->kind == dkFolder        ? 4
           : r->kind == dkFont          ? 5
                                        : 6;
  q.title = r->caption;
  char lines[800];
  // A newline is added only before a line that has text, so an empty second or third line leaves
  // no blank row.
  if (r->kind == dkMessageBox) {
    snprintf(lines, sizeof lines, "%s%s%s%s%s", r->lines[0], r->lines[1][0] ? "\n" : "",
             r->lines[1], r->lines[2][0] ? "\n" : "", r->lines[2]);
    q.text = lines;
  } else {
    // Font and colour requests have no path; InitRequest left it null.
    q.text = r->path ? r->path : "";
  }
  q.buttons = r->buttons;
  q.resultText = text;
  q.resultHigh = sizeof text - 1;
  int32_t a = vback::AskScript(&q);
  // A negative result means the script does not answer, and Ask goes on to the hook. For a message
  // box the number is the answer code itself; for the other kinds 0 cancels and a positive number
  // accepts.
  if (a < 0) return false;
  if (r->kind == dkMessageBox) {
    *answer = uint32_t(a);
    return true;
  }
  if (a == 0) {
    *answer = anCancel;
    return true;
  }
  *answer = anOK;
  switch (r->kind) {
    case dkOpenFile:
    case dkSaveFile:
    case dkFolder:
      // pathHigh does not count the NUL, hence the + 1. PathDialog offers 65535 characters, so the
      // script's text of at most 4095 is not cut here.
      snprintf(r->path, size_t(r->pathHigh) + 1, "%s", text);
      if (r->filterIndex) *r->filterIndex = 1;
      break;
    case dkMultipleFiles: {
      // one path: its folder, then its name
      const char* slash = strrchr(text, '/');
      // For "/home/a.txt" the folder is 5 long and the name 5. The buffer becomes "/home" NUL
      // "a.txt" NUL NUL, 13 bytes, and the first name starts at 6.
      size_t folder = slash ? size_t(slash - text) : 0;
      size_t name = strlen(text) - (slash ? folder + 1 : 0);
      // The 3 counts the NUL after the folder, the one after the name and the one that closes the
      // list.
      if (folder + name + 3 > uint64_t(r->pathHigh) + 1) {
        *answer = anCancel;
        break;
      }
      memcpy(r->path, text, folder);
      r->path[folder] = 0;
      memcpy(r->path + folder + 1, slash ? slash + 1 : text, name);
      r->path[folder + 1 + name] = 0;
      r->path[folder + 2 + name] = 0;
      // For this kind filterIndex carries the offset of the first name: GetMultipleFileName passes
      // its firstName pointer in that place.
      if (r->filterIndex) *r->filterIndex = uint32_t(folder + 1);
      break;
    }
    case dkFont:
      // An empty or unreadable text keeps the font already in the request, and the answer is still
      // anOK. The TFont serves only to parse the text, so it is released once its record is copied
      // out.
      if (text[0]) {
        vfont::TFont* f = vfont::StringToFont(text);
        if (f) {
          vfont::GetFontInfo(f, r->font);
          vfont::ReleaseFont(f);
        }
      }
      break;
    case dkColor:
      // Base 0 takes decimal as well as 0x forms. GetColor trims the value to 24 bits.
      if (text[0]) *r->color = uint32_t(strtoul(text, nullptr, 0));
      break;
    default: break;
  }
  return true;
}

// Script, hook, then the GUI; false when none answered.
bool Ask(TDialogRequest* r, uint32_t* answer) {
  if (AskScript(r, answer)) return true;
  if (gHook && gHook(gHookContext, r, answer)) return true;
  if (gBackend && gBackend->Show && gBackend->Show(r, answer)) return true;
  return false;
}

// Optional pointers start null and texts start as "", so those who answer can print caption and
// lines without a null test. The caption is borrowed, not copied, and must outlive the request.
void InitRequest(TDialogRequest* r, TDialogKind kind, view::CView* owner, const char* caption) {
  memset(r, 0, sizeof *r);
  r->kind = kind;
  r->owner = owner;
  r->caption = caption ? caption : "";
  r->lines[0] = r->lines[1] = r->lines[2] = "";
}

// Dialogs work on a buffer of their own: the caller's buffer is read only up
// to its bound, and an answer that does not fit it is refused with a message,
// never cut (a cut path names another file).
constexpr uint32_t kDialogPathHigh = 65535;

// Gives the bytes to copy back. A single path is counted without its NUL, a list with both closing
// NULs: "/home" NUL "a.txt" NUL NUL counts 13.
size_t AnswerLength(TDialogKind kind, const std::vector<char>& buf) {
  if (kind != dkMultipleFiles) return strnlen(buf.data(), buf.size());
  // folder NUL name NUL ... NUL: up to and including the closing NUL
  for (size_t i = 0; i + 1 < buf.size(); ++i)
    if (buf[i] == 0 && buf[i + 1] == 0) return i + 2;
  return buf.size();
}

// high is the largest number of characters without the NUL, so path must have room for high + 1
// bytes. Its present text is the dialog's starting value, and it stays unchanged unless anOK is
// returned.
uint32_t PathDialog(TDialogRequest* r, uint32_t high, char* path) {
  // Zero filled, so the text copied in below is already terminated.
  std::vector<char> buf(size_t(kDialogPathHigh) + 2, 0);
  uint32_t n = Str::LengthA(high, path);
  if (n > kDialogPathHigh) n = kDialogPathHigh;
  memcpy(buf.data(), path, n);
  r->path = buf.data();
  r->pathHigh = kDialogPathHigh;
  uint32_t answer = anCancel;
  if (!Ask(r, &answer) || answer != anOK) return anCancel;
  size_t len = AnswerLength(r->kind, buf);
  // A single path needs room for its NUL; a list carries its closing NULs.
  bool fits = r->kind == dkMultipleFiles ? len <= uint64_t(high) + 1 : len <= high;
  if (!fits) {
    // Ends the text for the message even if the answer filled the buffer. Of a list only the
    // folder is shown, as the text stops at the first NUL. The message passes through Ask too, so
    // script and hook also see it.
    buf[kDialogPathHigh] = 0;
    DoMessageBox(r->owner, 0, mbOK, 1, 0, r->caption, vdlg_::_PathTooLong, buf.data(), nullptr, nullptr);
    return anCancel;
  }
  memcpy(path, buf.data(), len);
  // Only a list can have len == high + 1. It then fills the caller's buffer exactly and brings its
  // own NULs; writing one more would run past the end.
  if (len <= high) path[len] = 0;
  return anOK;
}

// filterIndex goes into the request as the caller's own pointer, so whoever answers writes through
// it directly, unlike the path.
uint32_t FileDialog(TDialogKind kind, view::CView* owner, const char* title, uint32_t high,
                    char* path, vlist::CList* masks, uint32_t* filterIndex, uint32_t flags) {
  if (!path) return anCancel;
  TDialogRequest r;
  InitRequest(&r, kind, owner, title);
  r.masks = masks;
  r.filterIndex = filterIndex;
  r.flags = flags;
  return PathDialog(&r, high, path);
}

}  // namespace

// Fills answers in button order and returns how many are valid; the remaining entries are not
// written. DoMessageBox numbers its default button by this order. An unknown set counts as a lone
// OK.
uint32_t ButtonAnswers(uint32_t buttons, uint32_t answers[4]) {
  switch (buttons) {
    case mbOKCancel: answers[0] = anOK; answers[1] = anCancel; return 2;
    case mbYesNo: answers[0] = anYes; answers[1] = anNo; return 2;
    case mbYesNoCancel: answers[0] = anYes; answers[1] = anNo; answers[2] = anCancel; return 3;
    case mbYesNoNoForAllCancel:
      answers[0] = anYes; answers[1] = anNo; answers[2] = anNoForAll; answers[3] = anCancel;
      return 4;
    default: answers[0] = anOK; return 1;
  }
}

uint32_t DoMessageBox(view::CView* owner, uint32_t, const vcom::CRect*, uint32_t buttons,
                      uint32_t defaultButton, uint32_t flags, const char* caption,
                      const char* line1, const char* line2, const char* line3, vgr::TIcon* icon) {
  uint32_t answers[4];
  uint32_t n = ButtonAnswers(buttons, answers);
  TDialogRequest r;
  InitRequest(&r, dkMessageBox, owner, caption);
  r.lines[0] = line1 ? line1 : "";
  r.lines[1] = line2 ? line2 : "";
  r.lines[2] = line3 ? line3 : "";
  r.buttons = buttons;
  // Buttons count from 1. A default outside the set, such as 0 or 3 for mbYesNo, becomes the first
  // button.
  r.defaultButton = defaultButton >= 1 && defaultButton <= n ? defaultButton : 1;
  r.flags = flags;
  r.icon = icon;
  uint32_t answer = 0;
  // With nobody to answer, the default button counts as pressed: mbYesNo with default 2 returns
  // anNo.
  if (!Ask(&r, &answer)) answer = answers[r.defaultButton - 1];
  // An answer the set does not offer (a closed box) counts as its escape button.
  for (uint32_t i = 0; i < n; ++i)
    if (answers[i] == answer) return answer;
  // mbYesNo has no Cancel, so an anCancel from a closed box comes back as anNo. Callers thus only
  // get answers from the set they asked for.
  return n == 1 ? anOK : (buttons == mbYesNo ? anNo : anCancel);
}

uint32_t DoMessageBox(view::CView* owner, uint32_t mode, uint32_t buttons, uint32_t defaultButton,
                      uint32_t flags, const char* caption, const char* line1, const char* line2,
                      const char* line3, vgr::TIcon* icon) {
  return DoMessageBox(owner, mode, nullptr, buttons, defaultButton, flags, caption, line1, line2,
                      line3, icon);
}

CFileMaskElem::CFileMaskElem() {
  description[0] = 0;
  mask[0] = 0;
}

// Null becomes an empty text, and a text too long for its field is cut but still terminated.
void CFileMaskElem::Init(const char* d, const char* m) {
  snprintf(description, sizeof description, "%s", d ? d : "");
  snprintf(mask, sizeof mask, "%s", m ? m : "");
}

// The element is made with new and left to the list; nothing here deletes it.
void AddFileMask(vlist::CList* masks, const char* description, const char* mask) {
  if (!masks) return;
  CFileMaskElem* e = new CFileMaskElem;
  e->Init(description, mask);
  masks->Append(e);
}

uint32_t GetInFileName(view::CView* owner, const char* title, uint32_t high, char* path,
                       vlist::CList* masks, uint32_t* filterIndex) {
  return FileDialog(dkOpenFile, owner, title ? title : vdlg_::_OpenTitle, high, path, masks,
                    filterIndex, 0);
}

uint32_t GetOutFileName(view::CView* owner, const char* title, uint32_t high, char* path,
                        vlist::CList* masks, uint32_t* filterIndex, BOOLEAN overwritePrompt) {
  // Flag 1 asks for a prompt before replacing a file. Showing it is left to whoever answers the
  // request.
  return FileDialog(dkSaveFile, owner, title ? title : vdlg_::_SaveTitle, high, path, masks,
                    filterIndex, overwritePrompt ? 1 : 0);
}

uint32_t GetMultipleFileName(view::CView* owner, const char* title, uint32_t high, char* buffer,
                             vlist::CList* masks, uint32_t* firstName) {
  // Cleared first because ExtractFileName refuses an offset of 0, so a call that nobody answers
  // yields no names.
  if (firstName) *firstName = 0;
  uint32_t a = FileDialog(dkMultipleFiles, owner, title ? title : vdlg_::_OpenTitle, high,
                          buffer, masks, firstName, 0);
  return a;
}

uint32_t GetDirName(view::CView* owner, int32_t x, int32_t y, const char* title,
                    const char* prompt, uint32_t high, char* path) {
  if (!path) return anCancel;
  TDialogRequest r;
  InitRequest(&r, dkFolder, owner, title ? title : vdlg_::_ChooseFolder);
  r.lines[0] = prompt ? prompt : "";
  // Packs the position as two 16-bit halves, x on top: x = -1, y = 20 gives 0xFFFF0014. The casts
  // keep a negative y from spilling into x.
  r.flags = (uint32_t(uint16_t(x)) << 16) | uint16_t(y);
  return PathDialog(&r, high, path);
}

// The dialog starts from font, or from DefaultFont if font is null, or from a zeroed record if
// there is neither. A font returned in chosen belongs to the caller, who must release it.
uint32_t GetFont(view::CView* owner, vfont::TFont* font, vfont::TFont** chosen) {
  if (chosen) *chosen = nullptr;
  LOGFONTA log;
  memset(&log, 0, sizeof log);
  if (!font || !vfont::GetFontInfo(font, &log)) {
    if (vfont::DefaultFont) vfont::GetFontInfo(vfont::DefaultFont, &log);
  }
  TDialogRequest r;
  InitRequest(&r, dkFont, owner, "Font");
  r.font = &log;
  uint32_t answer = anCancel;
  if (!Ask(&r, &answer) || answer != anOK) return anCancel;
  vfont::TFont* f = vfont::CreateFontA(&log);
  // A font that cannot be made is reported as a cancel, with chosen still null.
  if (!f) return anCancel;
  if (chosen) *chosen = f;
  else vfont::ReleaseFont(f);
  return anOK;
}

uint32_t GetColor(view::CView* owner, const char* title, uint32_t* color) {
  if (!color) return anCancel;
  TDialogRequest r;
  InitRequest(&r, dkColor, owner, title ? title : "Color");
  // The dialog works on a copy, so a cancelled one leaves the caller's colour as it was.
  uint32_t c = *color;
  r.color = &c;
  uint32_t answer = anCancel;
  if (!Ask(&r, &answer) || answer != anOK) return anCancel;
  *color = c & 0xFFFFFF;
  return anOK;
}

// Joins the folder and the name at index, counted from 0, from a GetMultipleFileName buffer. For
// "/home" NUL "a.txt" NUL "b.txt" NUL NUL with firstName 6, index 1 gives "/home/b.txt".
BOOLEAN ExtractFileName(const char* buffer, uint32_t firstName, uint32_t index, uint32_t high,
                        char* path) {
  if (!buffer || !path) return 0;
  const char* folder = buffer;
  const char* name = buffer + firstName;
  if (firstName == 0) return 0;
  for (uint32_t i = 0; i < index; ++i) {
    // An empty name is the end of the list; stepping over it would leave the list.
    if (!*name) return 0;
    name += strlen(name) + 1;
  }
  if (!*name) return 0;
  size_t fl = strlen(folder);
  // A folder that ends in a slash, or is empty, gets no slash added.
  bool slash = fl > 0 && folder[fl - 1] == '/';
  int n = snprintf(path, size_t(high) + 1, "%s%s%s", folder, slash || fl == 0 ? "" : "/", name);
  // snprintf returns the full length even when it cuts, so a path over high is reported as 0
  // although path already holds the cut text.
  return n >= 0 && uint32_t(n) <= high;
}

// Returns the previous hook but not its context; a caller who wants to put the hook back must
// supply that context again.
TDialogHook SetDialogHook(TDialogHook hook, void* context) {
  TDialogHook old = gHook;
  gHook = hook;
  gHookContext = context;
  return old;
}

// Only the pointer is kept, so the table must live as long as it is installed.
void SetDialogBackend(const TDialogBackend* backend) { gBackend = backend; }
const TDialogBackend* GetDialogBackend() { return gBackend; }

TBalloonHook SetBalloonHook(TBalloonHook hook, void* context) {
  TBalloonHook old = gBalloonHook;
  gBalloonHook = hook;
  gBalloonContext = context;
  return old;
}

// A hook that returns 0 passes the balloon on to the backend. The result is 0 if neither shows it.
BOOLEAN ShowTrayBalloon(const char* title, const char* text, uint32_t iconKind, uint32_t timeout) {
  if (!title) title = "";
  if (!text) text = "";
  if (gBalloonHook && gBalloonHook(gBalloonContext, title, text, iconKind, timeout)) return 1;
  if (gBalloonBackend && gBalloonBackend->Show) return gBalloonBackend->Show(title, text, iconKind, timeout);
  return 0;
}

TTrayRemoveHook SetTrayRemoveHook(TTrayRemoveHook hook, void* context) {
  TTrayRemoveHook old = gTrayRemoveHook;
  gTrayRemoveHook = hook;
  gTrayRemoveContext = context;
  return old;
}

// Here the hook does not replace the backend: both are called, hook first.
void RemoveTrayEntry() {
  if (gTrayRemoveHook) gTrayRemoveHook(gTrayRemoveContext);
  if (gBalloonBackend && gBalloonBackend->Remove) gBalloonBackend->Remove();
}

void SetBalloonBackend(const TBalloonBackend* backend) { gBalloonBackend = backend; }

void Init_() {}

}  // namespace vdlg
