// The application object: construction, module initialisation, the start-up
// sequence and the window overrides that belong to it.
#include "shell/tavo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "sets/sets.h"
#include "shell/icons.h"
#include "shell/palette.h"
#include "shell/qerr.h"
#include "shell/qmsg.h"
#include "basetools/vcom_sys.h"
#include "numwork/frame.h"
#include "numwork/team.h"
#include "runlib/Str.h"
#include "views/vbubble.h"
#include "views/vclip.h"
#include "views/vcore.h"
#include "views/vdata.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "win/atomicfile.h"
#include "win/error.h"
#include "win/sync.h"
#include "win/wingeom.h"

namespace appcore {

// Takes the application object from construction to a shown window. CTAVO::Init reads the switches
// before the settings, since they steer the load, then uses the settings for the look, palettes,
// window place and tabs, and opens the files of the command line last, when the window and swap
// folder have been dealt with. Tools are known by their index in kTools, which the factories, the
// two order tables and the open commands share. Other modules plug in through SetToolFactory and
// SetImageOpener, and ToSink carries their messages to the object in PTAVO.
CTAVO* PTAVO = nullptr;
// The three icon sizes hold these values only until CTAVO::Init scales them to the screen, so code
// that lays out icons earlier sees unscaled sizes.
int32_t ToolIconSize = 24;
int32_t ToolIconSizeW = 48;
int32_t ButtonIconSize = 16;
// Stays 1 until Init_ asks for the CPU set; the clipboard format below likewise stays 0 until
// Init_ registers its name.
uint32_t Cores = 1;
uint32_t CF_TAVO_FITS = 0;
const char CFNAME_TAVO_FITS[] = "_TAVO_FITS_";

CTAVO::TCloseCondition CTAVO::closeConditions[4] = {};

namespace {

std::atomic<int> gInitCount{0};
TImageOpener gImageOpener = nullptr;

// Section, menu item, maximised at opening, repeated command asks to close, mode.
const TToolRow kTools[ToolCount] = {
    {"qcamtool::CImagerWindow", wsImager, true, false, true, 0},
    {"qcamtool::CGuiderWindow", wsGuider, true, true, true, 0},
    {"qcamtool::CContextWindow", wsContext, true, true, false, 0},
    {"qtool::CCalibrate", wsCalibration, true, false, false, 0},
    {"qtool::CHistogramWindow", wsHistogram, true, false, false, 0},
    {"qtool::CFITSHeaderEditor", wsFITSEditor, true, true, false, 0},
    {"qtool::CNewFITSHeader", wsNewFITS, true, false, false, 0},
    {"qtool::CMathWindow", wsMath, true, false, false, 0},
    {"qtool::CInfoWindow", wsImageInfo, true, false, false, 0},
    {"qocltool::COCLEditor", wsOCLEditor, false, false, false, 0},
    {"qaddtool::CBlinkWindow", wsBlink, true, true, false, 0},
    {"qtool::CTransformWindow", wsTransform, true, false, false, 0},
    {"qtool::CNewTransformWindow", wsNewTransform, true, false, false, 0},
    {"qaddtool::CImageAddWindow", wsImageAdd, true, true, false, 0},
    {"qaddtool::CImageAddWindow", wsRGBCombine, true, true, false, 2},
    {"qaddtool::CImageAddWindow", wsRGBAdd, true, true, false, 1},
    {"qamtool::CAstrometryWindow", wsAstrometry, true, true, false, 0},
    {"qpmtool::CPhotometryWindow", wsPhotometry, true, true, false, 0},
    {"qtool::CFindWindow", wsFind, true, false, false, 0},
    {"qteltool::CTelescopeWindow", wsTelescope, true, false, false, 0},
    {"qtool::CGPSWindow", wsGPS, true, false, false, 0},
    {"qtool::CProfileWindow", wsProfile, true, true, false, 0},
    {"qtool::CGradientWindow", wsGradient, false, true, false, 0},
    {"qtool::CPaletteWindow", wsPalette, true, false, false, 0},
    {"qtool::CFocuserWindow", wsFocuser, true, false, false, 0},
    {"qtool::CDomeWindow", wsDome, true, false, false, 0},
    {"qhttpd::CWebServerWindow", wsWebServer, false, false, false, 0},
};
// Indexed like kTools. An entry stays null until SetToolFactory fills it, so GetToolFactory can
// return null for a valid tool number too.
std::atomic<TToolFactory> gFactories[ToolCount] = {};

void ToSink(TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
            uint32_t h3, const char* t3);

}  // namespace

// Each entry is an index into kTools, and every tool must occur exactly once, or SetVisible would
// skip it or ask for it twice. The fourth entry is 4, so the histogram window comes back before
// the calibration window, which is row 3.
const uint8_t ToolReopenOrder[ToolCount] = {0,  1,  2,  4,  3,  5,  6,  7,  8,  21, 22, 23, 11, 12,
                                            10, 13, 15, 14, 16, 17, 19, 24, 25, 20, 18, 9,  26};
// Also a permutation of the kTools rows, but not the reverse of the reopening order: it differs
// from it only in the pairs 3, 4 and 25, 24, which are swapped. A new tool needs a place in both
// tables.
const uint8_t ToolCloseOrder[ToolCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  21, 22, 23, 11, 12,
                                           10, 13, 15, 14, 16, 17, 19, 25, 24, 20, 18, 9,  26};

// A number past the end yields row 0 rather than an error, so the result can always be read, but a
// caller that must tell a bad number has to check the range itself.
const TToolRow& ToolRow(uint32_t tool) { return kTools[tool < ToolCount ? tool : 0]; }

// Returns the factory that was there before, so that a caller can put it back. A number out of
// range stores nothing and returns null, which looks the same as an entry that was empty.
TToolFactory SetToolFactory(uint32_t tool, TToolFactory factory) {
  if (tool >= ToolCount) return nullptr;
  return gFactories[tool].exchange(factory);
}

TToolFactory GetToolFactory(uint32_t tool) { return tool < ToolCount ? gFactories[tool].load() : nullptr; }

// OpenFileParam ignores files while no opener is set, so the opener must be in place before
// CTAVO::Init for files of the command line to be opened.
TImageOpener SetImageOpener(TImageOpener opener) {
  TImageOpener old = gImageOpener;
  gImageOpener = opener;
  return old;
}

// ---------------------------------------------------------------------------
// Switches and file parameters

namespace {

// The word after the leading '-' or '/' of a switch parameter.
const char* SwitchWord(const char* p) {
  // An absolute path also starts with '/', so a non-null result does not yet mean a switch:
  // "/data/m31.fits" gives "data/m31.fits", and the callers must still compare the word with the
  // known ones.
  if (!p || (p[0] != '-' && p[0] != '/')) return nullptr;
  return p + 1;
}

// The return value says whether the word is a config switch at all, and the index whether its
// number is usable. "config:3" gives 3; "config:", "config:3x" and "config:4294967296" still
// return true but give 0xFFFFFFFF, the value that stands for no configuration chosen.
bool ParseConfig(const char* word, uint32_t* index) {
  if (strncmp(word, "config:", 7) != 0) return false;
  const char* n = word + 7;
  uint64_t v = 0;
  bool ok = *n != 0;
  for (; *n && ok; ++n) {
    if (*n < '0' || *n > '9') ok = false;
    else v = v * 10 + uint32_t(*n - '0');
    // Checked after each digit, so v never exceeds ten times the 32-bit limit plus 9 and the
    // 64-bit sum cannot wrap, however long the number is.
    if (v > 0xFFFFFFFFu) ok = false;
  }
  *index = ok ? uint32_t(v) : 0xFFFFFFFFu;
  return true;
}

}  // namespace

// Decides which parameters Init leaves out when it opens files. A config switch with a bad number
// still counts as a switch, so it is not taken for a path.
BOOLEAN IsStartSwitch(const char* param) {
  const char* w = SwitchWord(param);
  if (!w) return 0;
  uint32_t index;
  return ParseConfig(w, &index) || !strcmp(w, "clean") || !strcmp(w, "volatile");
}

// Looks at parameters 1 to 19 and stops at the first null or empty one. Words that are not known
// switches are passed over, as they may be files, and when config is given more than once the last
// one counts.
void ParseStartSwitches(int argc, const char* const* argv, TStartSwitches* s) {
  s->configuration = 0xFFFFFFFFu;
  s->clean = 0;
  s->volatile_ = 0;
  for (int i = 1; i < argc && i <= 19; ++i) {
    if (!argv[i] || !argv[i][0]) break;
    // The scan reads each parameter into a 32-character buffer.
    char p[33];
    Str::CopyA(32, p, uint32_t(strnlen(argv[i], 32)), argv[i]);
    const char* w = SwitchWord(p);
    if (!w) continue;
    uint32_t index;
    if (ParseConfig(w, &index)) s->configuration = index;
    else if (!strcmp(w, "clean")) s->clean = 1;
    else if (!strcmp(w, "volatile")) s->volatile_ = 1;
  }
}

BOOLEAN HasFITSExtension(const char* path) {
  const char* slash = strrchr(path, '/');
  // The search starts at the last slash, so a dot in a folder name is not taken for the extension:
  // "/run.fit/m31" has none.
  const char* dot = strrchr(slash ? slash : path, '.');
  if (!dot) return 0;
  char ext[8];
  size_t n = strlen(dot + 1);
  // At most four characters and the terminator go into ext, which the loop below copies along by
  // running to i == n.
  if (n == 0 || n > 4) return 0;
  for (size_t i = 0; i <= n; ++i) ext[i] = UpCaseChar(dot[1 + i]);
  return !strcmp(ext, "FITS") || !strcmp(ext, "FIT") || !strcmp(ext, "FTS");
}

// Strips outer blanks and then a quote at either end; blanks inside the quotes stay. The buffer
// needs high + 1 bytes. Returns 0 only for a path longer than high, with path left empty; an empty
// parameter or a lone quote returns 1 with an empty path, so callers must test for that as well.
BOOLEAN FileParam(const char* param, uint32_t high, char* path) {
  path[0] = 0;
  const char* b = param;
  while (*b == ' ' || *b == '\t') ++b;
  size_t n = strlen(b);
  while (n && (b[n - 1] == ' ' || b[n - 1] == '\t')) --n;
  if (n && b[0] == '"') {
    ++b;
    --n;
  }
  if (n && b[n - 1] == '"') --n;
  if (n > high) return 0;
  memcpy(path, b, n);
  path[n] = 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Module initialisation

void Init_() {
  // fetch_add returns the count before the call, so only the caller that sees 0 goes on to
  // initialise the modules.
  if (gInitCount.fetch_add(1) >= 1) return;
  vgr::Init_();
  vfont::Init_();
  vcore::Init_();
  view::Init_();
  vcont::Init_();
  vbubble::Init_();
  vwin::Init_();
  vtool::Init_();
  vsound::Init_();
  vhelp::Init_();
  qtool::Init_();
  vtab::Init_();
  vdlg::Init_();
  vdata::Init_();
  vstock::Init_();
  vmsg_::Init_();
  vclip::Init_();
  qmsg::Init_();
  qerr::Init_();
  LoadIcons();
  // The job workers follow the CPU set the program may run on.
  Cores = uint32_t(numwork::CpuSetSize());
  CF_TAVO_FITS = vclip::RegisterFormat(CFNAME_TAVO_FITS);
}

// ---------------------------------------------------------------------------
// The object

CTAVOInterior::CTAVOInterior() {
  options |= 0x80;
  SetGContext(7);
}

void CTAVOInterior::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
}

// Only puts the members into a known empty state; the window, settings, palettes and drivers come
// with Init. A guiThread of 0 means that no GUI thread has been recorded yet.
CTAVO::CTAVO()
    : guiThread(0),
      cascadeX(0),
      cascadeY(0),
      swapFolder{},
      activeImageView(nullptr),
      activeImageWindow(nullptr),
      darkFrame(nullptr),
      loGainDarkFrame(nullptr),
      flatFrame(nullptr),
      loGainFlatFrame(nullptr),
      calibrationSet(nullptr),
      starLabels(nullptr),
      starLabelsSize(0),
      zoomView(nullptr),
      tools{},
      tools_box(nullptr),
      tabs(nullptr),
      configuration(0xFFFFFFFFu),
      helpFile{},
      imagerDriver(nullptr),
      guiderDriver(nullptr),
      contextDriver(nullptr),
      gpsDriver(nullptr),
      telescopeDriver(nullptr),
      domeDriver(nullptr),
      focuserDriver(nullptr),
      peerMade(0),
      toolsReopened(0) {
  help.Init();
  wavePlayer.Init();
  viewFlags |= 0x40000000u;
}

// Compares with the thread recorded by Init and again by CreatePeerWindow. OpenPixels relies on it
// to refuse multipart files and leave the zoom box alone on other threads, so the thread must be
// recorded before any file is opened.
BOOLEAN CTAVO::OnGUIThread() const { return guiThread.load() == GetCurrentThreadId(); }

namespace {

void ToSink(TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2, uint32_t h3,
            const char* t3) {
  // Messages that arrive while PTAVO is null are dropped, so it must point to the object before
  // Init runs if the warnings of the palette loader are to be shown.
  if (PTAVO) PTAVO->Message(type, h1, t1, h2, t2, h3, t3);
}

// "tavo.chm" beside the program, when it is there.
void FindHelpFile(uint32_t high, char* path) {
  path[0] = 0;
  char exe[260];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink does not terminate its result and may cut it without notice. Names of 255 or more
  // characters are given up, which leaves room for ".chm" and the terminator: 254 + 4 + 1 = 259 of
  // the 260 bytes.
  if (n <= 0 || n >= ssize_t(sizeof exe) - 5) return;
  exe[n] = 0;
  char* slash = strrchr(exe, '/');
  char* dot = strrchr(slash ? slash : exe, '.');
  // The help file takes the program's own name: "/opt/tavo/tavo.bin" and "/opt/tavo/tavo" both
  // lead to "/opt/tavo/tavo.chm".
  if (dot) *dot = 0;
  Str::AppendA(sizeof exe - 1, exe, 4, ".chm");
  struct stat st;
  if (stat(exe, &st) == 0 && S_ISREG(st.st_mode)) Str::CopyA(high, path, sizeof exe - 1, exe);
}

}  // namespace

// Recent files are shown as "N path" while the program runs.
void NumberRecentFiles(vlist::CBList* list) {
  // Rewrites the entries in place, so "/a/m31.fits" at the head of the list becomes "1
  // /a/m31.fits". A second call would put another number in front; UnnumberRecentFiles takes off
  // one number per call.
  CTextListElem* e;
  uint32_t n = 1;
  for (BOOLEAN ok = list->GetFirst(reinterpret_cast<vlist::CBListElem**>(&e)); ok;
       ok = list->GetNext(reinterpret_cast<vlist::CBListElem**>(&e)), ++n) {
    char t[260];
    char num[16];
    snprintf(num, sizeof num, "%u ", n);
    Str::CopyA(259, t, 15, num);
    Str::AppendA(259, t, 259, e->text);
    Str::CopyA(259, e->text, 259, t);
  }
}

void UnnumberRecentFiles(vlist::CBList* list) {
  CTextListElem* e;
  for (BOOLEAN ok = list->GetFirst(reinterpret_cast<vlist::CBListElem**>(&e)); ok;
       ok = list->GetNext(reinterpret_cast<vlist::CBListElem**>(&e))) {
    char* p = e->text;
    while (*p >= '0' && *p <= '9') ++p;
    // The prefix goes only if digits are followed by a blank, so a text without a number stays as
    // it is. The ranges overlap, hence memmove, and the extra 1 brings the terminator along.
    if (p != e->text && *p == ' ') memmove(e->text, p + 1, strlen(p + 1) + 1);
  }
}

namespace {

// What saves killed half way left (their temporaries name a process that no
// longer runs) goes at start-up from the folders the program writes: the
// settings' own, and the last folders saved and exported into.
void RemoveDeadSaves(const CWorkspace& settings) {
  // These come from the loaded settings, so the call must follow settings.Load. Some name a folder
  // and some may name a file; the loop reduces both to a folder.
  const char* const remembered[] = {settings.Path, settings.Main.LastSavePath, settings.Main.LastExportPath,
                                    settings.Imager.SeriesPath, settings.Palette.PaletteFilePath};
  for (const char* p : remembered) {
    std::string folder(p, strnlen(p, 259));
    struct stat st{};
    if (folder.empty()) continue;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const size_t slash = folder.rfind('/');
      // Without a slash there is no folder to derive, and a slash at position 0 would leave an
      // empty name, so both are skipped. "/home/u/my.pal" becomes "/home/u".
      if (slash == std::string::npos || slash == 0) continue;
      folder.resize(slash);  // a file's folder, whether or not the file is there
    }
    winfile::RemoveDeadTemporaries(folder.c_str());
  }
}

}  // namespace

void CTAVO::Init(const vcom::CRect& r0, int argc, const char* const* argv) {
  // Warnings raised before the window exists (the palette loader's) are shown
  // too: the GUI thread is known from here on.
  guiThread.store(GetCurrentThreadId());
  SetMessageSink(ToSink);
  LoadIcons();
  // 1. Sizes by the screen's dpi.
  ToolIconSize = IconSizeForScreen();
  ToolIconSizeW = vlayout::ScaleX(48);
  ButtonIconSize = vlayout::ScaleX(16);
  qaddtool::SplitWidth = vlayout::ScaleX(6);
  qaddtool::OPaneD = vlayout::ScaleX(32);
  SetMinSize(320, 240);
  // 2. Switches.
  TStartSwitches sw;
  // The switches must be read before the settings: the configuration number is passed to Load, and
  // Clean and Volatile are set on the settings object ahead of it.
  ParseStartSwitches(argc, argv, &sw);
  configuration = sw.configuration;
  settings.Clean = sw.clean;
  settings.Volatile = sw.volatile_;
  // 3. Settings.
  settings.Main.Rect = r0;
  settings.Load(configuration);
  RemoveDeadSaves(settings);
  vcom::CRect r = settings.Main.Rect;
  // Keeps a stored size from falling below the minimum given to SetMinSize above; FitOnScreen may
  // lower both later on a small monitor.
  if (r.width < 320) r.width = 320;
  if (r.height < 240) r.height = 240;
  // 4. Look.
  vcore::LightMode = !settings.Main.DarkSkin;
  vcore::InitScreenParams();
  vcore::CustomizeViewsLook();
  // 5. Recent files shown with their numbers.
  NumberRecentFiles(&settings.MRUList);
  // 6. Palettes.
  if (settings.Palette.PaletteFilePath[0]) {
    if (!LoadPalettes(&palettes, 259, settings.Palette.PaletteFilePath)) {
      // A palette file that does not load is forgotten in the settings, and the palettes are set
      // up as if none had been named.
      settings.Palette.PaletteFilePath[0] = 0;
      InitPalettes(&palettes, 63, settings.Palette.ActivePalette);
    }
  } else {
    InitPalettes(&palettes, 63, settings.Palette.ActivePalette);
  }
  FindHelpFile(sizeof helpFile - 1, helpFile);
  // 7. Menus, tool box and zoom view.
  BuildMenus();
  // 8.
  numwork::OMPSetDynamic();
  // 9. The window.
  vwin::CWindow::Init(r, 0x8000001Fu, "TAVO", menuBar, tools_box);
  // Needs the rectangle that the window's Init has just set, and may move or shrink it.
  FitOnScreen();
  // 10. Driver classes.
  InitCameraDrivers(FALSE);
  InitGPSDrivers();
  InitTelescopeDrivers();
  InitDomeDrivers();
  InitFocuserDrivers();
  // 11. Swap folder: our own subfolder of the shared one.
  char base[260];
  SwapBaseFolder(259, base);
  // When there is no base folder or Open fails, swapFolder stays empty and the start goes on. swap
  // keeps the lock on its subfolder, which is how other running copies can tell that it is in use.
  if (base[0] && swap.Open(259, base)) Str::CopyA(sizeof swapFolder - 1, swapFolder, 259, swap.folder);
  // 12. Files of the command line: every parameter that is not a switch.
  for (int i = 1; i < argc; ++i) {
    // Ends at the first null or empty parameter like the switch scan, but without that scan's
    // limit of 19.
    if (!argv[i] || !argv[i][0]) break;
    if (IsStartSwitch(argv[i])) continue;
    OpenFileParam(argv[i]);
  }
}

void CTAVO::FitOnScreen() {
  // A place kept from a larger screen, or sizes grown by the dpi, must not
  // leave the status bars and the borders off the screen.
  vcom::CRect m;
  // If the monitor cannot be found or reports no area, the window keeps its place.
  if (!vgr::GetMonitorRect(rect.left, rect.top, &m) || m.width <= 0 || m.height <= 0) return;
  // The smallest size may not pass the screen either, or the fit is undone.
  if (minTrackWidth > m.width || minTrackHeight > m.height)
    SetMinSize(minTrackWidth < m.width ? minTrackWidth : m.width, minTrackHeight < m.height ? minTrackHeight : m.height);
  vcom::CRect r = rect;
  if (r.width > m.width) r.width = m.width;
  if (r.height > m.height) r.height = m.height;
  // The size is cut first, so that moving the window can always bring it inside. On a monitor of
  // 1920 by 1080 at 0, 0, a 400 by 300 window at 1800, 900 moves to 1520, 780. The left and top
  // tests come last and handle a window beyond those edges.
  if (r.left + r.width > m.left + m.width) r.left = m.left + m.width - r.width;
  if (r.top + r.height > m.top + m.height) r.top = m.top + m.height - r.height;
  if (r.left < m.left) r.left = m.left;
  if (r.top < m.top) r.top = m.top;
  if (r.left != rect.left || r.top != rect.top || r.width != rect.width || r.height != rect.height) NewRect(r);
}

void CTAVO::OpenFileParam(const char* param) {
  char path[260];
  if (!FileParam(param, 259, path)) {
    // A path cut to the buffer could name another file: refuse it whole.
    char err[128];
    vcom::GetErrorMessageA(ERROR_FILENAME_EXCED_RANGE, sizeof err - 1, err);
    Message(mtError, uint32_t(strlen(vdlg_::_PathTooLong)), vdlg_::_PathTooLong,
            uint32_t(strnlen(param, 255)), param, uint32_t(strlen(err)), err);
    return;
  }
  // Other parameters are passed over without a message, as are paths below that are not regular
  // files; only a path that is too long is reported.
  if (!path[0] || !HasFITSExtension(path)) return;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (gImageOpener) gImageOpener(259, path);
}

void CTAVO::CreateInterior() {
  if (interior) return;
  auto* in = new CTAVOInterior;
  vcom::CRect r;
  vcom::CRect c = GetInterior();
  r.Init(0, 0, c.width, c.height);
  in->Init(r);
  in->align = view::alClient;
  RegisterFirst(in);
  // Must be set before MakeTabs, which reads the interior's size and registers the strip in it. It
  // also makes a second call of CreateInterior return at once.
  interior = in;
  if (settings.Main.ShowTabs) MakeTabs();
}

// The tab strip of the tabbed image mode over the whole interior.
void CTAVO::MakeTabs() {
  vcom::CRect r;
  r.Init(0, 0, interior->rect.width, interior->rect.height);
  tabs = new vtab::CTab;
  tabs->Init(r, 16386, 16, 16);
  tabs->align = view::alClient;
  // The strip is a child of the interior, but its receiver is the application object.
  tabs->SetReceiver(this);
  interior->Register(tabs);
}

BOOLEAN CTAVO::CreatePeerWindow() {
  BOOLEAN ok = vwin::CWindow::CreatePeerWindow();
  // Recorded again because the thread that creates the peer window is the one that counts as the
  // GUI thread from now on, even if Init ran on another.
  guiThread.store(GetCurrentThreadId());
  peerMade = ok;
  view::RegisterTimer(this, 2000);
  // The check is given the window handle, so it waits until there is one, and it is not started
  // again while an earlier one is running.
  if (settings.Main.CheckVersion && !versionCheck.Running() && hwnd)
    versionCheck.Start(hwnd, uint32_t(strnlen(settings.Main.UpdateHost, 259)), settings.Main.UpdateHost);
  return ok;
}

void CTAVO::DeletePeerWindow() {
  // Undoes the RegisterTimer of CreatePeerWindow before the peer window goes.
  view::ForgetTimer(this);
  vwin::CWindow::DeletePeerWindow();
}

void CTAVO::GetPeerWindowStyle(uint32_t* s, uint32_t* ex) {
  vwin::CWindow::GetPeerWindowStyle(s, ex);
  // The base class fills in the styles first, so the flag is added to them rather than
  // overwritten. It lets files be dropped on the window; ex may be null when the caller wants only
  // the plain style.
  if (ex) *ex |= WS_EX_ACCEPTFILES;
}

void CTAVO::SetVisible(BOOLEAN visible) {
  vwin::CWindow::SetVisible(visible);
  // Once per start: showing the window again later must not bring back a tool
  // the user has closed since (the flags change only at shutdown).
  if (!visible || toolsReopened) return;
  // Set before the loop, so that a SetVisible reached while a tool is opening does not start the
  // reopening again.
  toolsReopened = 1;
  for (uint32_t k = 0; k < ToolCount; ++k) {
    uint32_t i = ToolReopenOrder[k];
    TWindowKeys* keys = settings.WindowKeys(kTools[i].section);
    // The tool number travels in the command: histogram, row 4, is sent as cmOpenTool + 4. Tools
    // without stored keys, not open at the last save of the settings, or already present are left
    // out.
    if (keys && keys->Opened && !tools[i]) Send(vcore::evRequest, qtool::cmOpenTool + i, nullptr);
  }
}

void CTAVO::StateChanged(uint32_t changed) {
  vwin::CWindow::StateChanged(changed);
  if (!(changed & 2) || !settings.Main.ShowTabs || !tabs) return;
  // Pages count from 1 and 0 means that none is selected. A page that is not a window gives null
  // in the cast and is left alone.
  uint32_t cur = tabs->GetSelected();
  auto* w = cur ? dynamic_cast<vwin::CWindow*>(tabs->GetPage(cur)) : nullptr;
  if (!w) return;
  vcom::CRect c = tabs->GetInterior();
  uint32_t st = 0, ex = 0;
  w->GetPeerWindowStyle(&st, &ex);
  RECT wr{c.left, c.top, c.left + c.width, c.top + c.height};
  // Grows the tab's interior by the page's own frame, so that the client area and not the outer
  // edge fills the tab. With borders of 8 and a top of 31, an interior of 800 by 600 at 0, 0 gives
  // a window of 816 by 639 at -8, -31.
  AdjustWindowRectEx(&wr, st, 0, ex);
  vcom::CRect nr;
  nr.Init(wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
  w->NewRect(nr);
}

}  // namespace appcore

namespace qaddtool {
// Both values are the unscaled widths; CTAVO::Init replaces them with the same 6 and 32 scaled to
// the screen.
int32_t SplitWidth = 6;
int32_t OPaneD = 32;
}  // namespace qaddtool
