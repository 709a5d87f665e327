// Standard dialogs of the views framework: message boxes, file and folder
// choosers, font and colour choosers. Every one first asks the dialog hook (tests
// script the answers there), then shows the GUI's standard dialog; without a GUI
// it answers as if cancelled (message boxes: the default button).
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "runlib/types.h"
#include "views/vgr.h"
#include "win/base.h"
#include "win/wingeom.h"

namespace view {
class CView;
}

namespace vdlg {

// Message-box button sets.
constexpr uint32_t mbOK = 1;
constexpr uint32_t mbOKCancel = 3;
constexpr uint32_t mbYesNo = 4;
constexpr uint32_t mbYesNoCancel = 7;
// Yes, No, No for all, Cancel: a question asked for each of several items.
constexpr uint32_t mbYesNoNoForAllCancel = 8;
// Answers (also the file and font dialogs: 4 chosen, 5 cancelled).
constexpr uint32_t anOK = 4;
constexpr uint32_t anCancel = 5;
constexpr uint32_t anYes = 6;
constexpr uint32_t anNo = 7;
constexpr uint32_t anNoForAll = 8;

// The answers of a button set in button order (at most 4); returns the count.
uint32_t ButtonAnswers(uint32_t buttons, uint32_t answers[4]);

// A modal message box over owner (null: the active window) with a caption and
// up to three lines (null or empty lines are left out). mode and flags are
// passed through; rect null or empty lets the framework place the box.
// defaultButton counts from 1 within the set. Returns 4, 5, 6, 7 or 8.
uint32_t DoMessageBox(view::CView* owner, uint32_t mode, const vcom::CRect* rect,
                      uint32_t buttons, uint32_t defaultButton, uint32_t flags,
                      const char* caption, const char* line1, const char* line2,
                      const char* line3, vgr::TIcon* icon);
// The same, placed by the framework.
uint32_t DoMessageBox(view::CView* owner, uint32_t mode, uint32_t buttons,
                      uint32_t defaultButton, uint32_t flags, const char* caption,
                      const char* line1, const char* line2, const char* line3,
                      vgr::TIcon* icon);

// One file-dialog filter: "FITS files (*.fits)" with "*.fits" (several masks may
// be separated by ';').
class CFileMaskElem : public vlist::CListElem {
 public:
  char description[128];
  char mask[128];
  CFileMaskElem();
  void Init(const char* description, const char* mask);
};
// Appends a new element to the list.
void AddFileMask(vlist::CList* masks, const char* description, const char* mask);

// Open and save dialogs. path holds the proposed name or folder on entry and the
// chosen path on return (at most high characters). masks may be null. The
// chosen filter index (from 1) is written to filterIndex when given. Returns 4
// when a file was chosen, 5 otherwise.
uint32_t GetInFileName(view::CView* owner, const char* title, uint32_t high, char* path,
                       vlist::CList* masks, uint32_t* filterIndex);
// Asks before replacing an existing file when overwritePrompt is set.
uint32_t GetOutFileName(view::CView* owner, const char* title, uint32_t high, char* path,
                        vlist::CList* masks, uint32_t* filterIndex, BOOLEAN overwritePrompt);
// Several files: on return the buffer holds the folder, a NUL, then each file
// name with a NUL, and an empty name at the end; *firstName is the offset of the
// first name. A single chosen file gives its folder and name the same way.
uint32_t GetMultipleFileName(view::CView* owner, const char* title, uint32_t high, char* buffer,
                             vlist::CList* masks, uint32_t* firstName);
// Folder chooser; path holds the starting folder and receives the choice.
uint32_t GetDirName(view::CView* owner, int32_t x, int32_t y, const char* title,
                    const char* prompt, uint32_t high, char* path);
// Font chooser starting from font (may be null); *chosen gets a new font the
// caller releases with vfont::ReleaseFont.
uint32_t GetFont(view::CView* owner, vfont::TFont* font, vfont::TFont** chosen);
// Colour chooser; color (0x00BBGGRR) in and out.
uint32_t GetColor(view::CView* owner, const char* title, uint32_t* color);

// Splits the buffer of GetMultipleFileName: name index i (from 0) joined to the
// folder into path; false when there is no such name.
BOOLEAN ExtractFileName(const char* buffer, uint32_t firstName, uint32_t index, uint32_t high,
                        char* path);

// The dialog hook. A request names the dialog and its texts; the hook answers
// by returning true with *answer set (4, 5, 6 or 7) and, for file, folder, font
// and colour dialogs, the result written into the request.
enum TDialogKind : uint32_t {
  dkMessageBox = 1,
  dkOpenFile = 2,
  dkSaveFile = 3,
  dkMultipleFiles = 4,
  dkFolder = 5,
  dkFont = 6,
  dkColor = 7,
};
struct TDialogRequest {
  TDialogKind kind;
  view::CView* owner;
  const char* caption;   // message box caption or dialog title
  const char* lines[3];  // message box lines (empty when not given)
  uint32_t buttons;      // message box set
  uint32_t defaultButton;
  uint32_t flags;
  vlist::CList* masks;   // file dialogs
  char* path;            // file and folder dialogs: in and out
  uint32_t pathHigh;
  uint32_t* filterIndex;
  LOGFONTA* font;        // font dialog: in and out
  uint32_t* color;       // colour dialog: in and out
  vgr::TIcon* icon;      // message box icon, may be null
};
typedef BOOLEAN (*TDialogHook)(void* context, TDialogRequest* request, uint32_t* answer);
// Installs the hook (null removes it); returns the previous one.
TDialogHook SetDialogHook(TDialogHook hook, void* context);

// The GUI side of the dialogs, installed by the backend. Each returns false when
// it cannot show the dialog (no GUI).
struct TDialogBackend {
  BOOLEAN (*Show)(TDialogRequest* request, uint32_t* answer);
};
void SetDialogBackend(const TDialogBackend* backend);
const TDialogBackend* GetDialogBackend();

// Tray balloon: an icon in the notification area with a title and text; the
// hook sees it first (tests), then the GUI shows it. timeout in ms.
typedef BOOLEAN (*TBalloonHook)(void* context, const char* title, const char* text,
                                uint32_t iconKind, uint32_t timeout);
TBalloonHook SetBalloonHook(TBalloonHook hook, void* context);
// iconKind: 0 none, 1 information, 2 warning, 3 error.
BOOLEAN ShowTrayBalloon(const char* title, const char* text, uint32_t iconKind, uint32_t timeout);
// Takes the notification-area entry away; the GUI also does so once a balloon's
// time is up. A plug-in that showed a balloon calls it when it unloads.
void RemoveTrayEntry();
typedef void (*TTrayRemoveHook)(void* context);
TTrayRemoveHook SetTrayRemoveHook(TTrayRemoveHook hook, void* context);
struct TBalloonBackend {
  BOOLEAN (*Show)(const char* title, const char* text, uint32_t iconKind, uint32_t timeout);
  void (*Remove)();
};
void SetBalloonBackend(const TBalloonBackend* backend);

void Init_();

}  // namespace vdlg

// Standard dialog texts.
namespace vdlg_ {
extern char _OpenTitle[];  // "Open"
extern char _SaveTitle[];  // "Save"
extern char _SaveAsTitle[];
extern char _AllFiles[];   // "All files (*.*)"
extern char _ChooseFolder[];
extern char _Replace[];    // overwrite question
extern char _PathTooLong[];  // a chosen path that does not fit the caller's buffer
extern char _NoForAll[];     // "No for all"
}  // namespace vdlg_
