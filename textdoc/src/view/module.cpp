// The textdoc module: exported texts and icons, module start and the
// data-view plug-in entry points.
#include <cstring>

#include "runlib/Str.h"
#include "textdoc/textview.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "win/module.h"

namespace textdoc {
// Supplies the texts and tool icons of the text view and makes the view known to the data-view
// framework. The entry views_register_data_views first runs Init_, which starts the modules
// beneath and draws the icons, and then registers the Plugin table. Through that table the
// framework creates views and asks for their name, icon and ids. The icons are shared globals that
// InitIcons makes and DoneIcons releases.
char rnTextEditor[] = "\\Text Editor";
}

namespace textdoc_ {
// Null until InitIcons has run; a set PUndoIcon marks the whole group as made. The PG icons are
// grey copies.
vgr::TIcon* PUndoIcon = nullptr;
vgr::TIcon* PRedoIcon = nullptr;
vgr::TIcon* PIndentIcon = nullptr;
vgr::TIcon* PUnindentIcon = nullptr;
vgr::TIcon* PGUndoIcon = nullptr;
vgr::TIcon* PGRedoIcon = nullptr;
vgr::TIcon* PGIndentIcon = nullptr;
vgr::TIcon* PGUnindentIcon = nullptr;

char _Title[] = "Text";
char _SelectAll[] = "Select All";
char _InsertMode[] = "Insert Mode";
char _AutoIndent[] = "Auto Indent";
char _HardTabs[] = "Hard Tabs";
char _ReadOnly[] = "Read Only";
char _Font[] = "Font...";
char _Modified[] = "Modified";
char _Insert[] = "Insert";
char _Overwrite[] = "Overwrite";
char _Undo[] = "Undo";
char _Redo[] = "Redo";
char _Indent[] = "Indent block";
char _Unindent[] = "Unindent block";
char _ReplaceTitle[] = "Find and Replace";
char _FindTitle[] = "Find";
char _FindText[] = "Text to find";
char _ReplaceText[] = "Replace with";
char _MatchCase[] = "Match case";
char _WholeWords[] = "Whole words";
char _SearchUp[] = "Search up";
char _InSelection[] = "Replace in selection";
char _FindNext[] = "Find Next";
char _MarkAll[] = "Mark All";
char _Replace[] = "Replace";
char _ReplaceAll[] = "Replace All";
char _TextNotFound[] = "Search text not found";
char _PassedEnfOfFile[] = "Passed end of the file.";
char _ContinueFromBegin[] = "Continue from beginning?";

namespace {
// The four tool icons are drawn here: 16 x 16 pixels, 0xAARRGGBB.
vgr::TIcon* DrawIcon(uint32_t kind) {
  // The kinds follow the order of normal in InitIcons: 0 undo, 1 redo, 2 indent, 3 unindent.
  // Pixels left at 0 have alpha 0.
  uint32_t px[16 * 16];
  for (uint32_t& p : px) p = 0;
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && x < 16 && y >= 0 && y < 16) px[y * 16 + x] = c;
  };
  const uint32_t blue = 0xFF2060C0u, dark = 0xFF303030u;
  if (kind == 0 || kind == 1) {
    // a curved arrow, mirrored for redo
    for (int x = 3; x <= 12; ++x) {
      put(kind ? 15 - x : x, 6, blue);
      put(kind ? 15 - x : x, 7, blue);
    }
    for (int y = 6; y <= 12; ++y) {
      put(kind ? 15 - 12 : 12, y, blue);
      put(kind ? 15 - 13 : 13, y, blue);
    }
    // The arrow head: two diagonals from the tip, (3, 6) up to (6, 3) and (3, 7) down to (6, 10).
    for (int d = 0; d < 4; ++d) {
      put(kind ? 15 - (3 + d) : 3 + d, 6 - d, blue);
      put(kind ? 15 - (3 + d) : 3 + d, 7 + d, blue);
    }
  } else {
    for (int y = 2; y < 14; y += 3)
      for (int x = 6; x < 15; ++x) put(x, y, dark);
    for (int d = 0; d < 3; ++d) {
      // Indent runs through x = 1, 2, 3 towards the middle row and so points right; unindent runs
      // through 4, 3, 2 and points left.
      int x = kind == 2 ? 1 + d : 4 - d;
      put(x, 5 + d, blue);
      put(x, 11 - d, blue);
    }
  }
  return vgr::CreateIcon(16, 16, px);
}
}  // namespace

void InitIcons() {
  if (PUndoIcon) return;
  vgr::TIcon** normal[4] = {&PUndoIcon, &PRedoIcon, &PIndentIcon, &PUnindentIcon};
  vgr::TIcon** grey[4] = {&PGUndoIcon, &PGRedoIcon, &PGIndentIcon, &PGUnindentIcon};
  // A grey icon is derived from its normal one, so it stays null if that could not be made.
  for (uint32_t i = 0; i < 4; ++i) {
    *normal[i] = DrawIcon(i);
    *grey[i] = *normal[i] ? vgr::CreateGreyIcon(*normal[i]) : nullptr;
  }
}

void DoneIcons() {
  vgr::TIcon** all[8] = {&PUndoIcon,  &PRedoIcon,  &PIndentIcon,  &PUnindentIcon,
                         &PGUndoIcon, &PGRedoIcon, &PGIndentIcon, &PGUnindentIcon};
  // Setting the pointers to null lets a later InitIcons draw them again.
  for (vgr::TIcon** i : all) {
    vgr::DoneIcon(*i);
    *i = nullptr;
  }
}
}  // namespace textdoc_

namespace textdoc {

namespace {
int32_t InitCount = 0;
}

void Init_() {
  // Only the first call does the work; later ones just raise the count.
  if (InitCount++ > 0) return;
  vgr::Init_();
  vfont::Init_();
  vcore::Init_();
  view::Init_();
  vtool::Init_();
  vcont::Init_();
  vdata::Init_();
  vwin::Init_();
  vstock::Init_();
  vdata_::Init_();
  vdlg::Init_();
  // Comes after vgr::Init_, since the icons are created through vgr.
  textdoc_::InitIcons();
}

vdata::CDataView* InitDataView() {
  CTextView* v = new CTextView();
  vcom::CRect r;
  r.Init(0, 0, 120, 100);
  v->Init(r);
  return v;
}

void GetDataViewInfo(uint32_t high, char* name, vgr::TIcon** icon) {
  Str::CopyA(high, name, 255, textdoc_::_Title);
  if (icon) *icon = vgr::InitResIconNum(GetModuleHandleA("textdoc.dll"), 1024);
}

// Ids are four bytes without a terminating zero, hence memcpy.
void ScanDataId(char* id) { std::memcpy(id, ".TXT", 4); }

// Acts as one step through a list: the nil id gives .TXT and any other id gives nil. A caller that
// feeds each answer back gets one id and then the end.
void ScanOpenId(uint32_t, char* id) {
  if (vdata::IsNilId(id))
    std::memcpy(id, ".TXT", 4);
  else
    std::memcpy(id, vdata::NilId, 4);
}

void ScanPrependId(char* id) { std::memcpy(id, vdata::NilId, 4); }

uint32_t Version() { return 1024; }

namespace {
// Filled by position, so the order has to match the fields of TDataViewPlugin.
const vdata::TDataViewPlugin Plugin = {InitDataView, GetDataViewInfo, ScanDataId,
                                       ScanOpenId,   ScanPrependId,   Version};
}

}  // namespace textdoc

// Entry the framework calls after loading the library by name.
extern "C" __attribute__((visibility("default"))) BOOLEAN views_register_data_views() {
  // Must precede the registration, after which the framework may call the plug-in.
  textdoc::Init_();
  return vdata::RegisterDataViewPlugin(&textdoc::Plugin);
}
