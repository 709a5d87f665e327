// The tablegrid module: start-up, name tables, exported texts and icons.
#include <cstring>

#include "tablegrid/tablegrid.h"
#include "views/vcont.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "views/vwin.h"
#include "win/module.h"

namespace tablegrid {

// Each name sits in a 64-byte slot, so entry i starts at byte 64 * i and holds at most 63
// characters plus the terminator. The index is the mode number, so entries must keep their places.
char cColumnModeNames[5][64] = {"default", "optimal", "minimal", "maximal", "user"};
// Rows have no minimal or maximal mode, so the same word has a different index here: "user" is 2
// for rows but 4 for columns.
char cRowModeNames[3][64] = {"default", "optimal", "user"};
char cEffectNames[3][64] = {"flat", "raised", "sunken"};

namespace {
int32_t InitCount = 0;
}

// Starts the libraries below before the ones listed after them. tablegrid_::Init_ calls vgr::Init_
// again, which by then has already run from here.
void Init_() {
  // The counter goes up before any work is done, so a second call, or one made from inside the
  // start-up itself, returns at once.
  if (InitCount++ > 0) return;
  vfont::Init_();
  vgr::Init_();
  view::Init_();
  vcore::Init_();
  tablegrid_::Init_();
  vcont::Init_();
  vdlg::Init_();
  vwin::Init_();
  vstock::Init_();
}

}  // namespace tablegrid

namespace tablegrid_ {

// Null until InitIcons fills them. The two pointers of a column command are loaded by one call and
// released together by DoneIcons, which sets them back to null.
vgr::TIcon* piColumnDefaultWidth = nullptr;
vgr::TIcon* giColumnDefaultWidth = nullptr;
vgr::TIcon* piColumnOptimalWidth = nullptr;
vgr::TIcon* giColumnOptimalWidth = nullptr;
vgr::TIcon* piColumnAlignLeft = nullptr;
vgr::TIcon* giColumnAlignLeft = nullptr;
vgr::TIcon* piColumnAlignRight = nullptr;
vgr::TIcon* giColumnAlignRight = nullptr;
// The colour icons have a single pointer each, with no second picture as the column icons have.
vgr::TIcon* piColorBlack16 = nullptr;
vgr::TIcon* piColorBlue16 = nullptr;
vgr::TIcon* piColorGreen16 = nullptr;
vgr::TIcon* piColorCyan16 = nullptr;
vgr::TIcon* piColorRed16 = nullptr;
vgr::TIcon* piColorMagenta16 = nullptr;
vgr::TIcon* piColorYellow16 = nullptr;
vgr::TIcon* piColorLGray16 = nullptr;
vgr::TIcon* piColorDGray16 = nullptr;
vgr::TIcon* piColorLBlue16 = nullptr;
vgr::TIcon* piColorLGreen16 = nullptr;
vgr::TIcon* piColorLCyan16 = nullptr;
vgr::TIcon* piColorLRed16 = nullptr;
vgr::TIcon* piColorLMagenta16 = nullptr;
vgr::TIcon* piColorLYellow16 = nullptr;
vgr::TIcon* piColorWhite16 = nullptr;

// These arrays are writable and exactly as long as their first text: "Default width" takes 14
// bytes with its terminator. A longer text can't be copied over one in place.
char _DefaultWidth[] = "Default width";
char _OptimalWidth[] = "Optimal width";
char _MinimalWidth[] = "Minimal width";
char _MaximalWidth[] = "Maximal width";
char _RightAlignColumns[] = "Align columns to right";
char _LeftAlignColumns[] = "Align columns to left";
char _ExpandOnlyOneSubTable[] = "Expand only one subtable";
char _DefaultDepth[] = "Default depth";
char _OptimalDepth[] = "Optimal depth";
char _WordWrap[] = "Word wrap";
char _FontDot[] = "Font...";
char _CellsDot[] = "Cells...";
char _ColumnsDot[] = "Columns...";
char _HideColumn[] = "Hide column";
char _LeftJustify[] = "Left justify";
char _CenterJustify[] = "Center justify";
char _RightJustify[] = "Right justify";
char _CellSettings[] = "Cell effect settings";
char _ShowLines[] = "Show lines";
char _Vertical[] = "Vertical";
char _Horizontal[] = "Horizontal";
char _LineColor[] = "Line color";
char _BackgroundColor[] = "Background color";
char _TShadowColor[] = "Top shadow color";
char _BShadowColor[] = "Bottom shadow color";
char _Effect[] = "Effect";
char _FrameFlat[] = "Flat";
char _FrameRaised[] = "Raised";
char _FrameSunken[] = "Sunken";
char _Sample[] = "Sample";
char _ColumnsList[] = "Column list";
char _ShowColumn[] = "Show";
char _ColumnWidth[] = "Column width";
char _Default[] = "Default";
char _Optimal[] = "Optimal";
char _Minimal[] = "Minimal";
char _Maximal[] = "Maximal";
char _User[] = "User";
char _Justify[] = "Justify";
char _Left[] = "Left";
char _Center[] = "Center";
char _Right[] = "Right";
char _DefaultFont[] = "Default font";
char _Font[] = "Font";
char _SetSelFontForAllColumns[] = "Set selected font for all columns?";
// The colour names run in the same order as kColours and kColourIcons, from black to white.
char _Black[] = "black";
char _Blue[] = "blue";
char _Green[] = "green";
char _Cyan[] = "cyan";
char _Red[] = "red";
char _Magenta[] = "magenta";
char _Yellow[] = "yellow";
char _LGray[] = "light gray";
char _DGray[] = "dark gray";
char _LBlue[] = "light blue";
char _LGreen[] = "light green";
char _LCyan[] = "light cyan";
char _LRed[] = "light red";
char _LMagenta[] = "light magenta";
char _LYellow[] = "light yellow";
char _White[] = "white";

namespace {

// Side of a picture in pixels. The drawing code below uses fixed coordinates such as 1 and 14, so
// changing N alone does not scale the pictures.
constexpr int N = 16;
// The sixteen colours of the colour icons, 0xAARRGGBB, in group order 1501..1516.
const uint32_t kColours[16] = {0xFF000000, 0xFF000080, 0xFF008000, 0xFF008080, 0xFF800000, 0xFF800080,
                               0xFF808000, 0xFFC0C0C0, 0xFF808080, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF,
                               0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00, 0xFFFFFFFF};

// Pixels are stored row by row from the top, so (x, y) is px[y * 16 + x]; (2, 1) is px[18]. They
// hold no defined value until something is drawn.
struct TPicture {
  uint32_t px[N * N];
  // Points outside the picture are dropped, so the line methods need no clipping of their own.
  void Put(int x, int y, uint32_t c) {
    if (x >= 0 && x < N && y >= 0 && y < N) px[y * N + x] = c;
  }
  // Both ends are drawn; if x0 is greater than x1, nothing is.
  void HLine(int x0, int x1, int y, uint32_t c) {
    for (int x = x0; x <= x1; ++x) Put(x, y, c);
  }
  void VLine(int x, int y0, int y1, uint32_t c) {
    for (int y = y0; y <= y1; ++y) Put(x, y, c);
  }
};

// The column-width pictures: a column between two edges, with arrows or
// text lines that say what the command does to it.
void DrawColumnPicture(TPicture* p, uint32_t kind) {
  const uint32_t edge = 0xFF404040u, arrow = 0xFF2060C0u, text = 0xFF808080u;
  // The pixels start undefined, so every one is set to fully transparent before the strokes go on.
  for (uint32_t& c : p->px) c = 0;
  if (kind == 0 || kind == 1) {
    p->VLine(1, 2, 13, edge);
    p->VLine(14, 2, 13, edge);
    // Kind 0 gets a shaft from x 3 to 12, nearly edge to edge. Kind 1 gets one from 5 to 10, as
    // wide as its two text lines.
    int l = kind == 0 ? 3 : 5, r = kind == 0 ? 12 : 10;
    if (kind == 1) p->HLine(5, 10, 4, text), p->HLine(5, 10, 11, text);
    p->HLine(l, r, 7, arrow);
    p->HLine(l, r, 8, arrow);
    // Each arrow head grows away from its tip: one pixel in from the end it covers y 6 to 9, two
    // pixels in y 5 to 10.
    for (int d = 1; d <= 2; ++d) {
      p->VLine(l + d, 7 - d, 8 + d, arrow);
      p->VLine(r - d, 7 - d, 8 + d, arrow);
    }
  } else {
    BOOLEAN right = kind == 3;
    p->VLine(right ? 14 : 1, 1, 14, edge);
    // Gives lines at y 3, 6, 9 and 12 with lengths 8, 10, 8, 10. They share the end next to the
    // edge: for kind 3 a short line covers x 5 to 12 and a long one 3 to 12.
    for (int y = 3; y <= 12; y += 3) {
      int len = (y % 2) ? 8 : 10;
      if (right)
        p->HLine(13 - len, 12, y, text);
      else
        p->HLine(3, 2 + len, y, text);
    }
    for (int d = 0; d < 3; ++d) p->VLine(right ? 11 - d : 4 + d, 7 - (2 - d), 8 + (2 - d), arrow);
  }
}

// Picture i belongs to table entry i: 0 to 3 are the column pictures with ids 1000 to 1003, 4 to
// 19 the colours with ids 1501 to 1516.
struct TResources {
  TPicture pictures[20];
  vgr::TIconResource table[20];
};

TResources& Resources() {
  // Built on the first call, so the pictures are ready even when gEntry asks for them during
  // static start-up.
  static TResources r = [] {
    TResources res;
    for (uint32_t i = 0; i < 4; ++i) {
      DrawColumnPicture(&res.pictures[i], i);
      res.table[i] = {1000 + i, N, N, res.pictures[i].px, nullptr, 0};
    }
    for (uint32_t i = 0; i < 16; ++i) {
      TPicture& p = res.pictures[4 + i];
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          BOOLEAN frame = x == 1 || x == 14 || y == 1 || y == 14;
          // The colour fills x and y from 2 to 13, a square of 12 by 12 pixels.
          BOOLEAN inside = x > 1 && x < 14 && y > 1 && y < 14;
          p.Put(x, y, frame ? 0xFF404040u : inside ? kColours[i] : 0);
        }
      res.table[4 + i] = {1501 + i, N, N, p.px, nullptr, 0};
    }
    return res;
  }();
  return r;
}

// Entry i receives icon 1501 + i, so the order must match kColours; the last entry, white, is
// 1516.
vgr::TIcon** const kColourIcons[16] = {
    &piColorBlack16, &piColorBlue16,   &piColorGreen16,  &piColorCyan16,    &piColorRed16,   &piColorMagenta16,
    &piColorYellow16, &piColorLGray16, &piColorDGray16,  &piColorLBlue16,   &piColorLGreen16, &piColorLCyan16,
    &piColorLRed16,  &piColorLMagenta16, &piColorLYellow16, &piColorWhite16};
// Entry i receives icon 1000 + i, and i is also the kind given to DrawColumnPicture. kGrey must
// keep the same order.
vgr::TIcon** const kNormal[4] = {&piColumnDefaultWidth, &piColumnOptimalWidth, &piColumnAlignLeft,
                                 &piColumnAlignRight};
vgr::TIcon** const kGrey[4] = {&giColumnDefaultWidth, &giColumnOptimalWidth, &giColumnAlignLeft,
                               &giColumnAlignRight};

// Separate from tablegrid::InitCount, so this namespace can be started by itself or as part of the
// whole module.
int32_t ModuleInitCount = 0;

}  // namespace

void Init_() {
  if (ModuleInitCount++ > 0) return;
  vgr::Init_();
}

// Registers the drawn pictures first, then loads icons by number. It may be called again: pointers
// that are already set are left alone.
void InitIcons() {
  static BOOLEAN registered = 0;
  // The flag keeps the result of the call, so a failed registration is tried again next time.
  if (!registered) registered = vgr::RegisterIconResources(kNormal, Resources().table, 20);
  HMODULE module = GetModuleHandleA("tablegrid.dll");
  // When no module named tablegrid.dll is loaded, for example because this code is linked into a
  // program, the module is looked up from the address of a table defined here.
  if (!module) module = WinModuleFromAddress(kNormal);
  for (uint32_t i = 0; i < 4; ++i) {
    // The normal pointer stands for the pair: if it is set, the grey one is not loaded again
    // either.
    if (*kNormal[i]) continue;
    vgr::InitResIconsNumWD(module, 1000 + i, kNormal[i], kGrey[i], 16, 16);
  }
  for (uint32_t i = 0; i < 16; ++i)
    if (!*kColourIcons[i]) *kColourIcons[i] = vgr::InitResIconNumWD(module, 1501 + i, 16, 16);
}

// Setting the pointers to null keeps them from pointing at released icons and lets a later
// InitIcons load them afresh.
void DoneIcons() {
  for (uint32_t i = 0; i < 4; ++i) {
    vgr::DoneIcon(*kNormal[i]);
    *kNormal[i] = nullptr;
    vgr::DoneIcon(*kGrey[i]);
    *kGrey[i] = nullptr;
  }
  for (vgr::TIcon** i : kColourIcons) {
    vgr::DoneIcon(*i);
    *i = nullptr;
  }
}

namespace {
// The library's entry: icons on load, released on unload. Drawing them needs
// no framework; the framework itself starts with the first Init_, so that a
// program that only links the library (and may never show a window) does not
// start the GUI while it loads.
struct TLibraryEntry {
  TLibraryEntry() { InitIcons(); }
  ~TLibraryEntry() { DoneIcons(); }
};
// Its constructor runs during static start-up. It can rely on the pointer tables above because
// they are constant data, set before any constructor runs.
TLibraryEntry gEntry;
}  // namespace

}  // namespace tablegrid_
