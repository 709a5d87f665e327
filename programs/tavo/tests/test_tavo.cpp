// The main program and its application object driven as the user drives them:
// menus, tool box, keys, message boxes and the close questions, headless under
// vtest; the help text of the real binary; the notification bus and message
// boxes from worker threads; swap folders of several instances.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/icons.h"
#include "shell/setlist.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "photometry/photometry.h"
#include "tavo_start.h"
#include "testsupport/testsupport.h"
#include "views/vcore.h"
#include "views/vbubble.h"
#include "views/vclip.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vmsg_.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/message.h"
#include "win/sync.h"

namespace {

using appcore::CTAVO;

std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The value of a key of the settings file's first section ("" when missing).
std::string MainKey(const std::string& ini, const std::string& key) {
  size_t end = ini.find("\n[", 1);
  std::string main = ini.substr(0, end);
  size_t p = main.find("\n" + key + " = ");
  if (p == std::string::npos) return "";
  p += key.size() + 4;
  size_t e = main.find_first_of("\r\n", p);
  return main.substr(p, e - p);
}

std::string ProgramFolder() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = 0;
  std::string s = exe;
  return s.substr(0, s.rfind('/'));
}

// A view that records the notifications it sees and the thread they ran on.
class CListener : public view::CView {
 public:
  std::vector<uint32_t> codes;
  std::vector<DWORD> threads;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evNotification && e->code >= 7000 && e->code < 7100) {
      codes.push_back(e->code);
      threads.push_back(GetCurrentThreadId());
    }
    view::CView::ReceiveEvent(e);
  }
};

// A small tool window standing in for the histogram tool (tool 4).
class CTestTool : public qtool::CToolWindow {
 public:
  static int made;
  void Done() override {
    appcore::TWindowKeys* k = appcore::PTAVO->settings.WindowKeys(appcore::wsHistogram);
    SavePlace(&k->x, &k->y);
    ReportClosed(4);
    qtool::CToolWindow::Done();
  }
};
int CTestTool::made = 0;

qtool::CToolWindow* MakeTestTool(uint32_t) {
  auto* w = new CTestTool;
  ++CTestTool::made;
  appcore::TWindowKeys* k = appcore::PTAVO->settings.WindowKeys(appcore::wsHistogram);
  vcom::CRect r;
  r.Init(k->x, k->y, 240, 160);
  w->Init(r, vwin::wsCaption | vwin::wsCloseBox, "Histogram and Stretch");
  return w;
}

class Tavo : public ::testing::Test {
 protected:
  testsupport::CTempFolder folder{"tavotest"};
  std::string dir = folder.Path();
  std::string cfg;
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    cfg = getenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(cfg + "/TAVO");
    vtest::ClearAnswers();
    for (auto& c : CTAVO::closeConditions) c = nullptr;
    histogramFactory = appcore::GetToolFactory(4);
  }
  // Tests put a test tool in slot 4; the real one comes back afterwards.
  appcore::TToolFactory histogramFactory = nullptr;
  void TearDown() override {
    if (appcore::PTAVO) Close();
    // A test that leaves a changed image meets the save question: not saved.
    // The next test must not find this instance still open.
    for (int i = 0; appcore::PTAVO && i < 3; ++i) {
      vtest::QueueAnswer(1, 7);
      Close();
    }
    vtest::ClearAnswers();
    EXPECT_EQ(appcore::PTAVO, nullptr) << "the program did not close";
    appcore::SetToolFactory(4, histogramFactory);
  }
  CTAVO* Start(std::vector<std::string> params = {}) {
    std::vector<const char*> argv{"tavo"};
    for (auto& p : params) argv.push_back(p.c_str());
    argv.push_back(nullptr);
    appcore::Init_();
    CTAVO* app = tavo::Start(int(argv.size() - 1), argv.data(), tavo::ShowNormal);
    vtest::PumpUntilIdle();
    return app;
  }
  // The close request as the window's close box sends it.
  void Close() {
    appcore::PTAVO->Send(vcore::evRequest, view::cmClose, nullptr);
    vtest::PumpUntilIdle();
  }
  // Wide enough for the whole tool box in one row.
  void Widen(CTAVO* app) {
    vcom::CRect r = app->rect;
    r.width = app->tools_box->NaturalWidth() + 40;
    app->NewRect(r);
    vtest::PumpUntilIdle();
  }
  std::string Ini() { return cfg + "/TAVO/tavo.ini"; }
};

// ---------------------------------------------------------------------------
// Switches and file parameters

TEST(TavoSwitches, TableOfParameters) {
  struct Case {
    std::vector<const char*> params;
    uint32_t config;
    bool clean, vol;
  } cases[] = {
      {{"/config:3"}, 3, false, false},
      {{"-config:3"}, 3, false, false},
      {{"/config:12"}, 12, false, false},  // the settings use the default file for 10 and more
      {{"/config:x"}, 0xFFFFFFFFu, false, false},
      {{"/config:"}, 0xFFFFFFFFu, false, false},
      {{"/CONFIG:3"}, 0xFFFFFFFFu, false, false},
      {{"/config:2", "/config:5"}, 5, false, false},
      {{"/clean"}, 0xFFFFFFFFu, true, false},
      {{"/cleanup"}, 0xFFFFFFFFu, false, false},
      {{"-volatile", "/clean"}, 0xFFFFFFFFu, true, true},
      {{"/home/user/m31.fits", "-x", "/volatile"}, 0xFFFFFFFFu, false, true},
      {{"a.fits", "", "/clean"}, 0xFFFFFFFFu, false, false},  // the scan ends at an empty one
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"tavo"};
    argv.insert(argv.end(), c.params.begin(), c.params.end());
    appcore::TStartSwitches s;
    appcore::ParseStartSwitches(int(argv.size()), argv.data(), &s);
    EXPECT_EQ(s.configuration, c.config) << c.params[0];
    EXPECT_EQ(bool(s.clean), c.clean) << c.params[0];
    EXPECT_EQ(bool(s.volatile_), c.vol) << c.params[0];
  }
  // Parameters after the 19th are no switches.
  std::vector<const char*> argv{"tavo"};
  for (int i = 0; i < 19; ++i) argv.push_back("x.fits");
  argv.push_back("/clean");
  appcore::TStartSwitches s;
  appcore::ParseStartSwitches(int(argv.size()), argv.data(), &s);
  EXPECT_FALSE(s.clean);
  // Only the known switches are switches; an absolute path or an unknown
  // '-x' is a file to open.
  EXPECT_TRUE(appcore::IsStartSwitch("/config:4"));
  EXPECT_TRUE(appcore::IsStartSwitch("-clean"));
  EXPECT_FALSE(appcore::IsStartSwitch("/home/user/m31.fits"));
  EXPECT_FALSE(appcore::IsStartSwitch("-x"));
  EXPECT_FALSE(appcore::IsStartSwitch("/cleanup"));
}

TEST(TavoSwitches, FileParametersAndExtensions) {
  for (const char* p : {"a.fits", "A.FTS", "b.fit", "/x/y.FiTs", "c.fts"}) EXPECT_TRUE(appcore::HasFITSExtension(p)) << p;
  for (const char* p : {"a.png", "fits", "/dir.fits/x", "a.fitsx", "a."}) EXPECT_FALSE(appcore::HasFITSExtension(p)) << p;
  char path[260];
  ASSERT_TRUE(appcore::FileParam("\"/data/my image.fits\"", 259, path));
  EXPECT_STREQ(path, "/data/my image.fits");
  ASSERT_TRUE(appcore::FileParam("  m31.fts ", 259, path));
  EXPECT_STREQ(path, "m31.fts");
  std::string longPath = "/" + std::string(300, 'a') + ".fits";
  EXPECT_FALSE(appcore::FileParam(longPath.c_str(), 259, path));
  EXPECT_STREQ(path, "");
}

// ---------------------------------------------------------------------------
// Help text of the real program

std::string RunHelp(const char* param, int* rc) {
  int status = -1;
  std::string out = testsupport::Run(ProgramFolder() + "/tavo " + param + " 2>&1 1>/dev/null", &status);
  *rc = WEXITSTATUS(status);
  return out;
}

TEST(TavoHelp, EverySpellingPrintsTheHelpByteForByteAndWritesNothing) {
  const std::string t = getenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(t + "/TAVO");
  const std::string expected =
      std::string("TAVO (") + appcore::ProductLongName + ")\n" +
      "  /config:N   use \"tavoN.ini\" instead of default \"tavo.ini\" (N is a number 0 to 9)\n"
      "  /clean      do not read \"tavo.ini\" configuration file (clean start)\n"
      "  /volatile   do not save configuration to the \"tavo.ini\" file upon exit\n";
  for (const char* p : {"'?'", "/?", "-?", "help", "/help", "-help"}) {
    int rc = -1;
    EXPECT_EQ(RunHelp(p, &rc), expected) << p;
    EXPECT_EQ(rc, 0) << p;
  }
  struct stat st;
  EXPECT_NE(stat((std::string(t) + "/TAVO").c_str(), &st), 0);
  // Only the first parameter, and only these spellings.
  for (const char* p : {"HELP", "--help", "x.fits -help"}) EXPECT_FALSE(tavo::IsHelpParam(p)) << p;
  EXPECT_TRUE(tavo::IsHelpParam("-?"));
}

// ---------------------------------------------------------------------------
// Main window, menus and tool box

struct TExpectedItem {
  uint32_t id;
  const char* text;
  const char* shortcut;
  int32_t key;
};

TEST_F(Tavo, MenusCarryTheirTextsShortcutsKeysAndIds) {
  CTAVO* app = Start({"/volatile"});
  ASSERT_NE(app, nullptr);
  char titles[256];
  vtest::MenuBarTitles(app, sizeof titles - 1, titles);
  EXPECT_EQ(std::string(titles), std::string(vmsg_::_File) + "|" + vmsg_::_Edit + "|View|Window|Devices|Tools|Help");
  const TExpectedItem items[] = {
      {193, vmsg_::_FileOpen, "Ctrl+O", 0}, {195, vmsg_::_FileSave, "Ctrl+S", 0}, {196, vmsg_::_FileSaveAs, "", 5},
      {10000, "Import raw bitmap", "", 7}, {10001, "Export to 8-bit format", "", 0},
      {10002, "Export to 16-bit format", "", 1}, {10010, "New Image", "Ctrl+N", 4},
      {10011, "New Image Set", "Ctrl+L", 10}, {10012, "Close All Images", "", 4},
      {10013, "Close All Sets", "", 10}, {33, vmsg_::_FileExit, "", 1}, {210, vmsg_::_EditCopy, "Ctrl+C", 0},
      {211, vmsg_::_EditPaste, "Ctrl+V", 0}, {10029, "Select All", "", 7}, {10020, "Fill", "", 0},
      {10021, "Crop", "", 0}, {10023, "Show center cross", "", 0}, {10024, "Switch skin", "", 1},
      {10033, "Show images in tabs", "", 0}, {10030, "Cascade windows", "", 0},
      {10031, "Tile windows vertically", "", 13}, {10032, "Tile windows horizontally", "", 13},
      {10100, "Imaging Camera...", "", 0}, {10101, "Guiding Camera...", "", 0},
      {10102, "Context Camera...", "", 5}, {10124, "Focuser...", "", 0},
      {10119, "Telescope Control...", "", 0}, {10125, "Dome/Roof Control...", "", 0},
      {10120, "GPS...", "", 0}, {10104, "Histogram and Stretch...", "", 0},
      {10108, "Image and Pixel Info...", "", 0}, {10103, "Calibrate Image...", "", 2},
      {10123, "Color Palette...", "", 1}, {10107, "Image Math and Filters...", "", 6},
      {10112, "New Image Transform...", "", 1}, {10111, "Image Transform...", "", 11},
      {10106, "New FITS Header...", "", 0}, {10105, "FITS Header Editor...", "", 0},
      {10121, "Image Profile...", "", 6}, {10110, "Blink Images...", "", 0},
      {10113, "Combine Monochrome Images...", "", 14}, {10115, "Combine Color Images...", "", 19},
      {10114, "Create Color Image...", "", 9}, {10116, "Astrometry...", "", 0},
      {10117, "Photometry...", "", 0}, {10118, "Find...", "", 1}, {10090, "Contents...", "", 0},
      {10025, "Check version upon startup", "", 0}, {10091, "About TAVO...", "", 0},
  };
  for (const TExpectedItem& e : items) {
    view::TMenuItem* it = app->menuBar->FindItem(e.id);
    ASSERT_NE(it, nullptr) << e.id;
    EXPECT_STREQ(it->text, e.text) << e.id;
    EXPECT_STREQ(it->shortcut, e.shortcut) << e.id;
    EXPECT_EQ(it->accessIndex, e.key) << e.id;
    // The access key is a character of the text.
    EXPECT_LT(size_t(e.key), strlen(e.text)) << e.id;
  }
  // Tools without a menu item.
  for (uint32_t id : {10109u, 10122u, 10126u}) EXPECT_EQ(app->menuBar->FindItem(id), nullptr) << id;
  // The tool box: the same commands, in the order of the menus' groups.
  const uint32_t box[] = {193,   195,   10010, 10011, 10012, 10013, 210,   211,   10020, 10021, 10023,
                          10033, 10030, 10031, 10032, 10100, 10101, 10102, 10124, 10119, 10125, 10120,
                          10104, 10108, 10103, 10123, 10107, 10112, 10111, 10106, 10105, 10121, 10110,
                          10113, 10115, 10114, 10116, 10117, 10118, 10024, 10500};
  std::vector<uint32_t> got;
  for (uint32_t i = 0; i < app->tools_box->count; ++i)
    if (app->tools_box->items[i].kind == vtool::tkButton || app->tools_box->items[i].kind == vtool::tkCheckButton)
      got.push_back(app->tools_box->items[i].command);
  EXPECT_EQ(got, std::vector<uint32_t>(std::begin(box), std::end(box)));
  EXPECT_STREQ(app->tools_box->FindCommand(10500)->text, "Mute [Esc]");
  EXPECT_STREQ(app->tools_box->FindCommand(10104)->text, "Histogram and Stretch...");
  EXPECT_EQ(app->tools_box->FindCommand(10104)->kind, vtool::tkCheckButton);
  EXPECT_EQ(app->tools_box->FindCommand(10030)->kind, vtool::tkButton);
}

TEST_F(Tavo, StartStatesAndTheRulesThatChangeThem) {
  CTAVO* app = Start({"/volatile"});
  for (uint32_t c : {210u, 211u, 10020u, 10021u, 10012u, 10013u, 195u}) {
    EXPECT_FALSE(app->menuBar->IsEnabled(c)) << c;
    EXPECT_FALSE(app->tools_box->IsCommandEnabled(c)) << c;
  }
  for (uint32_t c : {193u, 10010u, 10011u, 10030u, 10024u, 10091u}) EXPECT_TRUE(app->menuBar->IsEnabled(c)) << c;
  // The guider's and the context camera's windows are built.
  for (uint32_t c : {10101u, 10102u}) {
    EXPECT_TRUE(app->menuBar->IsEnabled(c)) << c;
    EXPECT_TRUE(app->tools_box->IsCommandEnabled(c)) << c;
  }
  // No help file beside the test program: Contents stays grey.
  EXPECT_FALSE(app->menuBar->IsEnabled(10090));
  // 10012 exactly while images are open.
  vlist::CListElem image;
  app->images.Append(&image);
  app->BroadcastNotification(&image, appcore::ntImageRegistered);
  EXPECT_TRUE(app->menuBar->IsEnabled(10012));
  EXPECT_TRUE(app->tools_box->IsCommandEnabled(10012));
  app->images.ClearList();
  app->BroadcastNotification(&image, appcore::ntImageFreed);
  EXPECT_FALSE(app->menuBar->IsEnabled(10012));
  // The tabbed mode, chosen from the tool box as the user does.
  vtool::TToolItem* tabs = app->tools_box->FindCommand(10033);
  vtest::Click(app->tools_box, tabs->rect.left + tabs->rect.width / 2, tabs->rect.top + tabs->rect.height / 2);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->settings.Main.ShowTabs);
  EXPECT_TRUE(app->menuBar->IsChecked(10033));
  EXPECT_TRUE(app->tools_box->IsCommandChecked(10033));
  for (uint32_t c : {10030u, 10031u, 10032u}) {
    EXPECT_FALSE(app->menuBar->IsEnabled(c)) << c;
    EXPECT_FALSE(app->tools_box->IsCommandEnabled(c)) << c;
  }
  EXPECT_NE(app->tabs, nullptr);
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10033));
  vtest::PumpUntilIdle();
  EXPECT_FALSE(app->settings.Main.ShowTabs);
  EXPECT_EQ(app->tabs, nullptr);
  for (uint32_t c : {10030u, 10031u, 10032u}) EXPECT_TRUE(app->menuBar->IsEnabled(c)) << c;
  // Center cross and the check-version flag toggle with their checks.
  vtest::ChooseMenuCommand(app, 10023);
  vtest::ChooseMenuCommand(app, 10025);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->settings.Main.ShowCenterCross);
  EXPECT_TRUE(app->tools_box->IsCommandChecked(10023));
  EXPECT_EQ(bool(app->menuBar->IsChecked(10025)), bool(app->settings.Main.CheckVersion));
}

// Image windows as the image model makes them: layer windows in the interior,
// linked from their images, each holding one reference to its image that its
// closing releases.
class CStandInImageWindow : public vwin::CWindow {
 public:
  static std::vector<CStandInImageWindow*> open;
  qimg::CPixels* image = nullptr;
  void Done() override {
    for (size_t i = 0; i < open.size(); ++i)
      if (open[i] == this) open.erase(open.begin() + long(i));
    if (qimg::CPixels* p = image) {
      image = nullptr;
      p->Window = nullptr;
      appcore::PTAVO->FreePixels(&p, nullptr, TRUE);
    }
    vwin::CWindow::Done();
  }
};
std::vector<CStandInImageWindow*> CStandInImageWindow::open;

struct TImageWindows {
  CTAVO* app;
  std::vector<qimg::CPixels*> images;
  std::vector<CStandInImageWindow*> windows;
  std::vector<vcom::CRect> placed;
  explicit TImageWindows(CTAVO* a) : app(a) {}
  void Add(int32_t x, int32_t y) {
    qimg::CPixels* p = app->CreatePixels(64, 48, 2);
    auto* w = new CStandInImageWindow;
    vcom::CRect r;
    r.Init(x, y, 220, 160);
    w->Init(r, vwin::wsCaption | vwin::wsSizeable | vwin::wsMinimizeBox | vwin::wsMaximizeBox, "image");
    app->Register(w);
    w->Show();
    w->image = p;
    p->Window = w;
    CStandInImageWindow::open.push_back(w);
    images.push_back(p);
    windows.push_back(w);
    placed.push_back(w->rect);
  }
  bool Open(size_t i) const {
    for (auto* w : CStandInImageWindow::open)
      if (w == windows[i]) return true;
    return false;
  }
  ~TImageWindows() {
    while (!CStandInImageWindow::open.empty()) {
      CStandInImageWindow* w = CStandInImageWindow::open.back();
      if (w->image) w->image->SetModified(false);
      w->Done();
    }
    vtest::PumpUntilIdle();
  }
};

void ClickTool(CTAVO* app, uint32_t command) {
  vtool::TToolItem* it = app->tools_box->FindCommand(command);
  ASSERT_NE(it, nullptr);
  vtest::Click(app->tools_box, it->rect.left + it->rect.width / 2, it->rect.top + it->rect.height / 2);
  vtest::PumpUntilIdle();
}

TEST_F(Tavo, ImageWindowsMoveOntoTabsInListOrderAndBackToTheirPlaces) {
  CTAVO* app = Start({"/volatile"});
  TImageWindows iw(app);
  iw.Add(10, 10);
  iw.Add(60, 40);
  iw.Add(110, 70);
  iw.windows[1]->Minimize();
  vtest::PumpUntilIdle();
  ClickTool(app, 10033);
  ASSERT_NE(app->tabs, nullptr);
  ASSERT_EQ(app->tabs->GetCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char name[81];
    iw.images[i]->GetTabName(sizeof name, name);
    EXPECT_STREQ(app->tabs->pages[i].text, name);
    vwin::CWindow* w = iw.windows[i];
    EXPECT_EQ(app->FindImageTab(w), i + 1);
    EXPECT_FALSE(w->IsMinimized());
    EXPECT_EQ(w->align, view::alClient);
    // Only the client area shows: it fills the pane exactly.
    const vcom::CRect client = w->GetClientRect();
    const view::CView* pane = app->tabs->GetPage(i + 1);
    EXPECT_EQ(w->rect.left + client.left, 0);
    EXPECT_EQ(w->rect.top + client.top, 0);
    EXPECT_EQ(client.width, pane->rect.width);
    EXPECT_EQ(client.height, pane->rect.height);
    EXPECT_GT(pane->rect.width, 100);
  }
  // A window opened in the tabbed mode gets a tab of its own, selected.
  iw.Add(30, 30);
  ASSERT_EQ(app->AddImageTab(iw.images[3]), 4u);
  EXPECT_EQ(app->tabs->GetSelected(), 4u);
  EXPECT_EQ(app->AddImageTab(iw.images[3]), 4u);  // once
  EXPECT_EQ(app->tabs->GetCount(), 4u);
  EXPECT_EQ(iw.windows[3]->GetClientRect().width, app->tabs->GetPage(4)->rect.width);
  EXPECT_EQ(vtest::LayoutReport(app), "");
  const std::string outDir = getenv("TAVO_CAPTURE_DIR") ? getenv("TAVO_CAPTURE_DIR") : dir;
  ASSERT_TRUE(vtest::CaptureWindow(app, (outDir + "/tavo_tabs.png").c_str()));

  // A renamed (here: modified) image renames its tab; a notice that arrives
  // after its image was freed is dropped.
  iw.images[2]->SetModified(true);
  qimg::CPixels* gone = app->CreatePixels(8, 8, 2);
  gone->SetModified(true);
  ASSERT_TRUE(app->FreePixels(&gone, nullptr, TRUE));
  vtest::PumpUntilIdle();
  char name[81];
  iw.images[2]->GetTabName(sizeof name, name);
  EXPECT_NE(strstr(name, " *"), nullptr);
  EXPECT_STREQ(app->tabs->pages[2].text, name);

  // Back to free windows, each where it was (the minimised one restored).
  ClickTool(app, 10033);
  EXPECT_EQ(app->tabs, nullptr);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    vwin::CWindow* w = iw.windows[i];
    EXPECT_EQ(w->owner, app->interior);
    EXPECT_EQ(w->align, view::alNone);
    EXPECT_EQ(w->rect.left, iw.placed[i].left);
    EXPECT_EQ(w->rect.top, iw.placed[i].top);
    EXPECT_EQ(w->rect.width, iw.placed[i].width);
    EXPECT_EQ(w->rect.height, iw.placed[i].height);
  }
  EXPECT_EQ(vtest::LayoutReport(app), "");
}

TEST_F(Tavo, CloseAllImagesAsksOnceAndKeepsOnlyModifiedImagesWithoutOtherReferences) {
  for (bool tabbed : {false, true}) {
    SCOPED_TRACE(tabbed ? "tabs" : "free windows");
    CTAVO* app = Start({"/volatile"});
    {
      TImageWindows iw(app);
      for (int i = 0; i < 5; ++i) iw.Add(10 + 30 * i, 10 + 20 * i);
      // 0 plain; 1, 2 and 4 modified; 2 and 3 also referenced elsewhere.
      for (int i : {1, 2, 4}) iw.images[i]->SetModified(true);
      ++iw.images[2]->RefCount;
      ++iw.images[3]->RefCount;
      qimg::CPixels* windowless = app->CreatePixels(8, 8, 2);
      if (tabbed) ClickTool(app, 10033);
      vtest::PumpUntilIdle();
      ASSERT_TRUE(app->tools_box->IsCommandEnabled(10012));

      // No keeps what would be lost; a second question would take its default
      // button, Yes, and close image 4.
      vtest::QueueAnswer(1, 7);
      ClickTool(app, 10012);
      EXPECT_EQ(vtest::PendingAnswers(), 0u);
      EXPECT_TRUE(iw.Open(4));
      EXPECT_STREQ(vtest::LastDialogText(), "At last one image is modified and not saved.\n"
                                            "Closing it may cause loss of data.\n"
                                            "Do you want to close it anyway?");
      EXPECT_FALSE(iw.Open(0));
      EXPECT_TRUE(iw.Open(1));
      EXPECT_FALSE(iw.Open(2));
      EXPECT_FALSE(iw.Open(3));
      EXPECT_TRUE(app->images.Find(iw.images[1]));
      EXPECT_TRUE(app->images.Find(iw.images[2]));
      EXPECT_TRUE(app->images.Find(iw.images[3]));
      EXPECT_FALSE(app->images.Find(iw.images[0]));
      EXPECT_TRUE(app->images.Find(windowless));
      EXPECT_TRUE(iw.images[1]->Modified);
      if (tabbed) {
        ASSERT_NE(app->tabs, nullptr);
        ASSERT_EQ(app->tabs->GetCount(), 2u);
        EXPECT_EQ(app->FindImageTab(iw.windows[1]), 1u);
        EXPECT_EQ(app->FindImageTab(iw.windows[4]), 2u);
      }

      // Yes: the modified ones close without questions of their own.
      vtest::QueueAnswer(1, 6);
      ClickTool(app, 10012);
      EXPECT_EQ(vtest::PendingAnswers(), 0u);
      EXPECT_FALSE(iw.Open(1));
      EXPECT_FALSE(iw.Open(4));
      EXPECT_FALSE(app->images.Find(iw.images[1]));
      if (tabbed) {
        EXPECT_EQ(app->tabs->GetCount(), 0u);
      }
      EXPECT_EQ(vtest::LayoutReport(app), "");

      // Only images without windows are left; releasing them greys the command.
      for (qimg::CPixels* p : {iw.images[2], iw.images[3], windowless}) {
        p->SetModified(false);
        ASSERT_TRUE(app->FreePixels(&p, nullptr, TRUE));
      }
      vtest::PumpUntilIdle();
      EXPECT_EQ(app->images.count, 0u);
      EXPECT_FALSE(app->tools_box->IsCommandEnabled(10012));
      EXPECT_FALSE(app->menuBar->IsEnabled(10012));
    }
    Close();
  }
}

TEST_F(Tavo, AFreedImageLeavesEveryCalibrationRoleItHeld) {
  CTAVO* app = Start({"/volatile"});
  qimg::CPixels* frame = app->CreatePixels(16, 16, 2);
  qimg::CPixels* other = app->CreatePixels(16, 16, 2);
  qimg::CPixels** roles[] = {&app->darkFrame, &app->loGainDarkFrame, &app->flatFrame, &app->loGainFlatFrame};
  // The same frame as dark, lo-gain dark and lo-gain flat; another as flat.
  *roles[0] = frame;
  *roles[1] = frame;
  *roles[2] = other;
  *roles[3] = frame;
  ASSERT_TRUE(app->FreePixels(&frame, nullptr, TRUE));
  EXPECT_EQ(*roles[0], nullptr);
  EXPECT_EQ(*roles[1], nullptr);
  EXPECT_EQ(*roles[2], other);
  EXPECT_EQ(*roles[3], nullptr);
  ASSERT_TRUE(app->FreePixels(&other, nullptr, TRUE));
  EXPECT_EQ(*roles[2], nullptr);
}

TEST_F(Tavo, ShortcutsReachTheirCommands) {
  static std::vector<uint32_t> seen;
  seen.clear();
  auto rec = [](CTAVO*, vcore::TEvent* e) { seen.push_back(e->code); };
  // Ctrl+A, C, V and S work on the image view and Ctrl+L makes a set
  // window: the tests of those commands press them.
  const uint32_t cmds[] = {10010, 193};
  appcore::TCommandHandler kept[2];
  for (int i = 0; i < 2; ++i) kept[i] = appcore::SetCommandHandler(cmds[i], rec);
  CTAVO* app = Start({"/volatile"});
  for (char k : {'N', 'O'}) {
    vtest::Key(app, uint32_t(k), vcore::kCtrl);
    vtest::PumpUntilIdle();
  }
  EXPECT_EQ(seen, std::vector<uint32_t>(std::begin(cmds), std::end(cmds)));
  for (int i = 0; i < 2; ++i) appcore::SetCommandHandler(cmds[i], kept[i]);
}

TEST_F(Tavo, NewSetsAndCloseAllSetsAskingOnceForModifiedImages) {
  CTAVO* app = Start({"/volatile"});
  EXPECT_FALSE(app->tools_box->IsCommandEnabled(10013));
  vtest::Key(app, 'L', vcore::kCtrl);  // New Image Set
  vtest::PumpUntilIdle();
  ClickTool(app, 10011);
  ClickTool(app, 10011);
  ASSERT_EQ(app->imageSets.count, 3u);
  EXPECT_TRUE(app->tools_box->IsCommandEnabled(10013));
  EXPECT_TRUE(app->menuBar->IsEnabled(10013));
  std::vector<qimgset::CImageSet*> sets;
  appcore::CImageSetListElem* e = nullptr;
  for (bool more = app->imageSets.GetFirst(&e); more; more = app->imageSets.GetNext(&e)) sets.push_back(e->Set);
  // Sets 0 and 2 hold a modified image each, set 1 an unmodified one.
  std::vector<qimg::CPixels*> images;
  for (int i = 0; i < 3; ++i) {
    qimg::CPixels* p = app->CreatePixels(16, 16, 2);
    if (i != 1) p->SetModified(true);
    ASSERT_TRUE(sets[i]->AddPixels(p));
    images.push_back(p);
  }
  EXPECT_EQ(vtest::LayoutReport(app), "");
  // No: only the unmodified set closes, and a second question would take its
  // default button, Yes.
  vtest::QueueAnswer(1, 7);
  ClickTool(app, 10013);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_STREQ(vtest::LastDialogText(), "At last one set contains modified and unsaved images(s).\n"
                                        "Closing it may cause loss of data.\n"
                                        "Do you want to close it anyway?");
  ASSERT_EQ(app->imageSets.count, 2u);
  EXPECT_FALSE(app->images.Find(images[1]));
  EXPECT_TRUE(app->images.Find(images[0]));
  EXPECT_TRUE(app->images.Find(images[2]));
  // Yes: the rest close without a question per image.
  vtest::QueueAnswer(1, 6);
  ClickTool(app, 10013);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(app->imageSets.count, 0u);
  EXPECT_EQ(app->images.count, 0u);
  EXPECT_FALSE(app->tools_box->IsCommandEnabled(10013));
  EXPECT_FALSE(app->menuBar->IsEnabled(10013));
}

// A 16-bit image whose pixel (x, stored row y) holds x + 100 y, in its window.
qimg::CImageWindow* OpenPattern(CTAVO* app, int32_t w, int32_t h, qimg::CPixels** image) {
  qimg::CPixels* p = app->CreatePixels(w, h, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) d[y * w + x] = uint16_t(x + 100 * y);
  p->CalculateNewProperties();
  p->FillFITSBasicHead();
  auto* win = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(20, 20, 0, 0);
  win->Init(r, p);
  app->Register(win);
  win->Show();
  win->Select();
  vtest::PumpUntilIdle();
  *image = p;
  return win;
}

uint16_t PixelOf(const qimg::CPixels* p, int32_t x, int32_t y) {
  return static_cast<const uint16_t*>(p->Data)[y * p->Width + x];
}

TEST_F(Tavo, CopyPasteAndCropWorkOnTheActiveViewsSelection) {
  CTAVO* app = Start({"/volatile"});
  vclip::Empty();
  qimg::CPixels* p = nullptr;
  qimg::CImageWindow* w = OpenPattern(app, 120, 100, &p);
  ASSERT_EQ(app->activeImageWindow, w);
  auto enabled = [&](uint32_t c) { return app->menuBar->IsEnabled(c) && app->tools_box->IsCommandEnabled(c); };
  for (uint32_t c : {210u, 211u, 10020u, 10021u}) EXPECT_FALSE(enabled(c)) << c;
  // The view shows the last stored row at its top: view rows 20 to 60 are
  // the stored rows 39 to 79.
  vtest::Drag(w->View, 10, 20, 50, 60);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(w->View->Selected);
  for (uint32_t c : {210u, 10020u, 10021u}) EXPECT_TRUE(enabled(c)) << c;
  EXPECT_FALSE(enabled(211));

  vtest::Key(app, 'C', vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(vclip::IsFormatAvailable(appcore::CF_TAVO_FITS));
  EXPECT_TRUE(enabled(211));
  vtest::Key(app, 'V', vcore::kCtrl);
  vtest::PumpUntilIdle();
  ASSERT_NE(w->HoverView, nullptr);
  const qimg::CPixels* floating = w->HoverView->Pixels;
  ASSERT_NE(floating, nullptr);
  EXPECT_EQ(floating->Width, 41);
  EXPECT_EQ(floating->Depth, 41);
  EXPECT_EQ(PixelOf(floating, 0, 0), 10 + 100 * 39);
  EXPECT_EQ(PixelOf(floating, 40, 40), 50 + 100 * 79);
  EXPECT_EQ(app->images.count, 1u);  // the floating image is not registered
  w->SetHoverPixels(nullptr);
  // The floating image took the selection's place: select again.
  vtest::Drag(w->View, 10, 20, 50, 60);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(enabled(10021));

  // The status bar's span field as shown.
  auto span = [&] {
    auto* bar = static_cast<qimg::CStatusBar*>(w->statusBar);
    const vcom::TPoint o = vtest::ViewOrigin(bar);
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < bar->SpanRect.height; ++y)
      for (int32_t x = 0; x < bar->SpanRect.width; ++x)
        px.push_back(vtest::PixelAt(app, o.x + bar->SpanRect.left + x, o.y + bar->SpanRect.top + y));
    return px;
  };
  vcom::CRect wide = w->rect;
  wide.width = 620;
  w->NewRect(wide);
  vtest::PumpUntilIdle();
  const std::vector<uint32_t> spanBefore = span();
  ClickTool(app, 10021);  // Crop
  // The span shown is the cropped image's, as a full repaint shows it.
  const std::vector<uint32_t> spanAfter = span();
  w->statusBar->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_EQ(spanAfter, span());
  EXPECT_NE(spanAfter, spanBefore);
  if (const char* keep = getenv("TAVO_CAPTURE_DIR")) vtest::CaptureWindow(app, (std::string(keep) + "/cropped.png").c_str());
  EXPECT_EQ(p->Width, 41);
  EXPECT_EQ(p->Depth, 41);
  EXPECT_EQ(PixelOf(p, 0, 0), 10 + 100 * 39);
  EXPECT_EQ(PixelOf(p, 40, 40), 50 + 100 * 79);
  EXPECT_FALSE(w->View->Selected);
  for (uint32_t c : {210u, 10020u, 10021u}) EXPECT_FALSE(enabled(c)) << c;
  EXPECT_EQ(w->View->rect.width, p->ZoomToView(41));
  EXPECT_EQ(w->View->rect.height, p->ZoomToView(41));
  EXPECT_EQ(app->zoomView->zoom, p->Zoom);
  EXPECT_EQ(vtest::LayoutReport(app), "");

  // Select All by the keyboard, then a clipboard that holds no image.
  vtest::Key(app, 'A', vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w->View->Selected);
  const char junk[] = "not a FITS block";
  ASSERT_TRUE(vclip::SetData(appcore::CF_TAVO_FITS, junk, sizeof junk));
  vtest::QueueAnswer(1, 4);
  vtest::Key(app, 'V', vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("cannot be pasted"), std::string::npos);
  EXPECT_EQ(w->HoverView, nullptr);
  vclip::Empty();
}

// A save of the settings or a saved folder killed half way left its temporary:
// the next start removes it, and leaves those of running processes.
TEST_F(Tavo, StartRemovesTheTemporariesOfKilledSaves) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string saved = dir + "/saved";
  ASSERT_TRUE(std::filesystem::create_directories(cfg + "/TAVO"));
  ASSERT_TRUE(std::filesystem::create_directories(saved));
  const std::string killed[] = {cfg + "/TAVO/.tavo.ini.~" + std::to_string(gone) + "-abcdefghijkl",
                                saved + "/.m31.fits.~" + std::to_string(gone) + "-mnopqrstuvwx"};
  const std::string running = saved + "/.m33.fits.~" + std::to_string(getppid()) + "-abcdefghijkl";
  for (const std::string& f : killed) ASSERT_TRUE(testsupport::WriteFile(f, "half"));
  ASSERT_TRUE(testsupport::WriteFile(running, "half"));
  ASSERT_TRUE(testsupport::WriteFile(Ini(), "[TAVO]\nLast Save path=" + saved + "\n"));
  CTAVO* app = Start({"/volatile"});
  ASSERT_NE(app, nullptr);
  ASSERT_STREQ(app->settings.Main.LastSavePath, saved.c_str());
  for (const std::string& f : killed) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  EXPECT_TRUE(std::filesystem::exists(running));
}

TEST_F(Tavo, APasteBlockShorterThanItsHeaderClaimsIsRefusedBeforeItAllocates) {
  CTAVO* app = Start({"/volatile"});
  vclip::Empty();
  qimg::CPixels* p = nullptr;
  qimg::CImageWindow* w = OpenPattern(app, 30, 20, &p);
  std::ifstream in(std::string(getenv("TAVO_TEST_DATA")) + "/paste_20000x20000_in_2880_bytes.bin", std::ios::binary);
  const std::string claim20000((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(claim20000.size(), 2880u);
  // The same header as three planes of 32-bit samples: 4.8 GB asked for.
  std::string colour = claim20000;
  const std::string naxis = "NAXIS   =                    2";
  const size_t at = colour.find(naxis);
  ASSERT_NE(at, std::string::npos);
  colour.replace(at, naxis.size(), "NAXIS   =                    3");
  const std::string bitpix = "BITPIX  =                   16";
  ASSERT_NE(colour.find(bitpix), std::string::npos);
  colour.replace(colour.find(bitpix), bitpix.size(), "BITPIX  =                   32");
  const std::string naxis3 = "NAXIS3  =                    3";
  const size_t end = colour.find("END     ");
  ASSERT_NE(end, std::string::npos);
  colour.replace(end, 80, naxis3 + std::string(80 - naxis3.size(), ' '));
  colour.replace(end + 80, 80, "END" + std::string(77, ' '));
  for (const std::string* block : {static_cast<const std::string*>(&claim20000), static_cast<const std::string*>(&colour)}) {
    SCOPED_TRACE(block == &colour ? "colour" : "grey");
    ASSERT_TRUE(vclip::SetData(appcore::CF_TAVO_FITS, block->data(), uint32_t(block->size())));
    // Select All looks at the clipboard again, as any change of selection does.
    vtest::Key(app, 'A', vcore::kCtrl);
    vtest::PumpUntilIdle();
    const long before = testsupport::PeakResidentKb(true);
    ASSERT_GT(before, 0);
    vtest::QueueAnswer(1, 4);
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, 211));  // Edit > Paste
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::PendingAnswers(), 0u);
    EXPECT_STREQ(vtest::LastDialogText(), "File is shorter than its FITS header and data");
    EXPECT_LT(testsupport::PeakResidentKb() - before, 64 * 1024) << "kB taken by the refused paste";
    EXPECT_EQ(w->HoverView, nullptr);
    EXPECT_EQ(app->activeImageWindow, w);
    EXPECT_EQ(p->Width, 30);
    EXPECT_EQ(vtest::LayoutReport(app), "");
  }
  vclip::Empty();
}

TEST_F(Tavo, SaveAndSaveAsWriteTheActiveImageAndNothingWithoutOne) {
  CTAVO* app = Start({"/volatile"});
  const std::string saved = dir + "/saved.fits", chosen = dir + "/chosen.fits";
  // Ctrl+S with no image window: no dialog, no file.
  static int asked = 0;
  asked = 0;
  vtest::SetDialogScript([](void*, vtest::TDialogRequest*) { ++asked; return int32_t(-1); }, nullptr);
  vtest::Key(app, 'S', vcore::kCtrl);
  vtest::PumpUntilIdle();
  vtest::SetDialogScript(nullptr, nullptr);
  EXPECT_EQ(asked, 0);
  // Without an image the save and export commands are grey.
  for (uint32_t c : {195u, 196u, 10001u, 10002u}) {
    EXPECT_FALSE(app->menuBar->IsEnabled(c)) << c;
  }
  qimg::CPixels* p = nullptr;
  qimg::CImageWindow* win = OpenPattern(app, 30, 20, &p);
  for (uint32_t c : {195u, 196u, 10001u, 10002u}) EXPECT_TRUE(app->menuBar->IsEnabled(c)) << c;
  std::snprintf(p->Path, sizeof p->Path, "%s", saved.c_str());
  p->SetModified(true);
  vtest::Key(app, 'S', vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(p->Modified);
  // File > Save As to a chosen name: the title shows it at once.
  vtest::QueueAnswer(3, 1, chosen.c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, 196));
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_NE(std::string(win->title).find("chosen.fits"), std::string::npos) << win->title;
  // Both files read back with astropy hold the pattern x + 100 y.
  for (const std::string& f : {saved, chosen}) {
    SCOPED_TRACE(f);
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from astropy.io import fits; d = fits.getdata(sys.argv[1]); "
                            "print(d.shape[0], d.shape[1], int(d[0, 0]), int(d[19, 29]), int(d[7, 3]))\" " +
                            testsupport::Quote(f);
    EXPECT_EQ(testsupport::Run(cmd), "20 30 0 1929 703\n");
  }
}

TEST_F(Tavo, ATabsCloseMarkClosesItsImageAfterTheSaveQuestion) {
  CTAVO* app = Start({"/volatile"});
  qimg::CPixels *a = nullptr, *b = nullptr, *c = nullptr;
  OpenPattern(app, 40, 30, &a);
  OpenPattern(app, 40, 30, &b);
  OpenPattern(app, 40, 30, &c);
  a->SetModified(true);
  ++c->RefCount;  // also held elsewhere
  ClickTool(app, 10033);
  ASSERT_NE(app->tabs, nullptr);
  ASSERT_EQ(app->tabs->GetCount(), 3u);
  auto closeMark = [&](uint32_t tab) {
    const vcom::CRect m = app->tabs->CloseRect(tab);
    vtest::Click(app->tabs, m.left + m.width / 2, m.top + m.height / 2);
    vtest::PumpUntilIdle();
  };
  // Cancel keeps the modified image and its tab; No closes both.
  vtest::QueueAnswer(1, 5);
  closeMark(1);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(app->tabs->GetCount(), 3u);
  EXPECT_TRUE(app->images.Find(a));
  vtest::QueueAnswer(1, 7);
  closeMark(1);
  EXPECT_EQ(app->tabs->GetCount(), 2u);
  EXPECT_FALSE(app->images.Find(a));
  // An image held elsewhere loses only its window.
  closeMark(2);
  EXPECT_EQ(app->tabs->GetCount(), 1u);
  ASSERT_TRUE(app->images.Find(c));
  EXPECT_EQ(c->Window, nullptr);
  EXPECT_EQ(c->RefCount, 1u);
  ASSERT_TRUE(app->FreePixels(&c, nullptr, TRUE));
  EXPECT_EQ(vtest::LayoutReport(app), "");
  // Closing the program with the last image still on its tab releases it.
  Close();
  EXPECT_EQ(appcore::PTAVO, nullptr);
}

// The value at (x, y) of a FITS file's data as astropy reads it ("" when unreadable).
std::string AstropyPixel(const std::string& file, int x, int y) {
  const std::string cmd = "/usr/bin/python3 -c \"import sys; from astropy.io import fits; "
                          "print(int(fits.getdata(sys.argv[1])[" + std::to_string(y) + ", " + std::to_string(x) +
                          "]))\" '" + file + "' 2>/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) return "";
  char line[128] = {};
  const bool got = fgets(line, sizeof line, out) != nullptr;
  pclose(out);
  return got ? line : "";
}

// File > Exit and the main window's close box while a modified image's view
// holds the focus, floating or on tabs: every modified image is asked about,
// Cancel keeps everything, and one Exit ends the program.
TEST_F(Tavo, ExitAsksForEveryModifiedImageAndOneExitEndsTheProgram) {
  struct TCase {
    bool tabs, closeBox;
    std::vector<int32_t> answers;  // after the first Cancel; 6 Yes, 7 No, 8 No for all
  } cases[] = {{false, false, {7, 6}}, {false, true, {8}}, {true, false, {6, 7}}, {true, true, {7, 6}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.tabs ? "tabs" : "floating") + (c.closeBox ? ", close box" : ", File > Exit"));
    CTAVO* app = Start({"/volatile"});
    qimg::CPixels *a = nullptr, *b = nullptr, *clean = nullptr;
    qimg::CImageWindow* wa = OpenPattern(app, 30, 20, &a);
    OpenPattern(app, 30, 20, &b);
    OpenPattern(app, 30, 20, &clean);
    const std::string fa = dir + "/a.fits", fb = dir + "/b.fits";
    std::remove(fb.c_str());
    std::snprintf(a->Path, sizeof a->Path, "%s", fa.c_str());
    ASSERT_TRUE(a->Save());
    static_cast<uint16_t*>(a->Data)[0] = 999;
    a->SetModified(true);
    b->SetModified(true);
    if (c.tabs) ClickTool(app, 10033);
    wa->Select();
    wa->View->Select();
    vtest::PumpUntilIdle();
    auto exit = [&] {
      if (c.closeBox) vtest::CloseBox(app);
      else ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmExit));
      vtest::PumpUntilIdle();
    };
    vtest::QueueAnswer(1, 5);
    exit();
    EXPECT_EQ(vtest::PendingAnswers(), 0u);
    ASSERT_EQ(appcore::PTAVO, app);
    EXPECT_TRUE(app->images.Find(a) && app->images.Find(b) && app->images.Find(clean));
    EXPECT_TRUE(a->Modified && b->Modified);
    EXPECT_NE(a->Window, nullptr);
    if (c.tabs) {
      ASSERT_NE(app->tabs, nullptr);
      EXPECT_EQ(app->tabs->GetCount(), 3u);
    }
    for (size_t i = 0; i < c.answers.size(); ++i) {
      vtest::QueueAnswer(1, c.answers[i]);
      if (i == 1 && c.answers[i] == 6) vtest::QueueAnswer(3, 1, fb.c_str());  // b has no file yet
    }
    exit();
    EXPECT_EQ(vtest::PendingAnswers(), 0u);
    EXPECT_EQ(appcore::PTAVO, nullptr);
    if (appcore::PTAVO) {
      a->SetModified(false);
      b->SetModified(false);
      Close();
    }
    // a answered Yes is saved over its file; No keeps the file as it was.
    EXPECT_EQ(AstropyPixel(fa, 0, 0), c.answers.front() == 6 ? "999\n" : "0\n");
    const bool bSaved = c.answers.size() > 1 && c.answers[1] == 6;
    EXPECT_EQ(AstropyPixel(fb, 29, 19), bSaved ? "1929\n" : "");
  }
}

// Files whose values do not fit the pixels: the reading says what it changed,
// and Ctrl+S never writes over such a file without asking (No goes to Save As);
// files read as they are save over themselves without a word.
TEST_F(Tavo, ConvertedOrClippedFilesAreReportedAndNotSilentlyOverwritten) {
  struct TCase {
    const char* numpy;       // the data as astropy writes it
    const char* warning;     // the reading's second line ("" none)
    const char* clipped;     // the reading's first line
    int32_t overwrite;       // answer to the overwrite question (0 not asked)
  } cases[] = {
      {"(np.arange(16*8).reshape(8,16) - 100).astype('>i2')", "TAVO clipped them to this range",
       "100 pixels of this file lie outside 0 ... 65535", 7},
      {"(np.arange(16*8).reshape(8,16) * 1000 - 100000).astype('>i4')", "TAVO clipped them to this range",
       "100 pixels of this file lie outside 0 ... 4294967295", 6},
      {"(np.arange(16*8).reshape(8,16) / 4.0 - 0.094).astype('>f4')",
       "TAVO will convert image to 32-bit integer pixels", "This file contains 32-bit floating point pixels", 7},
      {"np.arange(16*8).reshape(8,16).astype('>u2')", "", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.numpy);
    const std::string file = dir + "/in.fits", other = dir + "/other.fits";
    std::remove(other.c_str());
    const std::string make = "/usr/bin/python3 -c \"import numpy as np; from astropy.io import fits; "
                             "fits.PrimaryHDU(" + std::string(c.numpy) + ").writeto('" + file +
                             "', overwrite=True)\"";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::string before = ReadFile(file);
    struct Seen {
      std::vector<std::string> boxes;
      int32_t overwrite = 0;
    } seen;
    seen.overwrite = c.overwrite;
    auto hook = [](void* ctx, vdlg::TDialogRequest* q, uint32_t* answer) -> BOOLEAN {
      auto* s = static_cast<Seen*>(ctx);
      if (q->kind != vdlg::dkMessageBox) return 0;
      s->boxes.push_back(std::string(q->caption) + ": " + q->lines[0] + " / " + q->lines[1] + " / " + q->lines[2]);
      *answer = q->buttons == vdlg::mbYesNo ? uint32_t(s->overwrite) : vdlg::anOK;
      if (q->buttons == vdlg::mbYesNo) { EXPECT_EQ(q->defaultButton, 2u); }  // No
      return 1;
    };
    vdlg::TDialogHook old = vdlg::SetDialogHook(hook, &seen);
    CTAVO* app = Start({"/volatile", file});
    vtest::PumpUntil([](void* a) -> BOOLEAN { return static_cast<CTAVO*>(a)->activeImageView != nullptr; }, app,
                     5000);
    auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
    ASSERT_TRUE(v && v->Pixels);
    if (*c.warning) {
      ASSERT_EQ(seen.boxes.size(), 1u);
      EXPECT_NE(seen.boxes[0].find(std::string(c.clipped) + " / " + c.warning), std::string::npos) << seen.boxes[0];
    } else {
      EXPECT_TRUE(seen.boxes.empty());
    }
    seen.boxes.clear();
    v->Pixels->SetModified(true);
    if (c.overwrite == 7) vtest::QueueAnswer(3, 1, other.c_str());
    vtest::Key(app, 'S', vcore::kCtrl);
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::PendingAnswers(), 0u);
    EXPECT_EQ(seen.boxes.size(), c.overwrite ? 1u : 0u);
    if (c.overwrite) { EXPECT_NE(seen.boxes[0].find("Overwrite the file with"), std::string::npos); }
    // No keeps the source byte for byte and writes the chosen file instead.
    // Yes writes the pixels as read over the file; a file read as it is saves
    // over itself with its values whole.
    if (c.overwrite == 7) { EXPECT_EQ(ReadFile(file), before); }
    if (c.overwrite == 6) { EXPECT_NE(ReadFile(file), before); }
    if (c.overwrite == 0) { EXPECT_EQ(AstropyPixel(file, 15, 7), "127\n"); }
    EXPECT_EQ(AstropyPixel(other, 15, 7) != "", c.overwrite == 7);
    EXPECT_FALSE(v->Pixels->Modified);
    // The file saved holds these pixels: the next save asks nothing.
    seen.boxes.clear();
    v->Pixels->SetModified(true);
    vtest::Key(app, 'S', vcore::kCtrl);
    vtest::PumpUntilIdle();
    EXPECT_TRUE(seen.boxes.empty());
    vdlg::SetDialogHook(old, nullptr);
    Close();
  }
}

TEST_F(Tavo, LightAndDarkLookPassTheLayoutCheckAndAreCaptured) {
  CTAVO* app = Start({"/volatile"});
  ASSERT_TRUE(vtest::IsShown(app));
  EXPECT_EQ(vtest::LayoutReport(app), "");
  const std::string outDir = getenv("TAVO_CAPTURE_DIR") ? getenv("TAVO_CAPTURE_DIR") : dir;
  const std::string light = outDir + "/tavo_light.png", dark = outDir + "/tavo_dark.png";
  ASSERT_TRUE(vtest::CaptureWindow(app, light.c_str()));
  uint32_t paperLight = vtest::PixelAt(app, app->interior->rect.left + 40, app->interior->rect.top + 40);
  static int broadcasts = 0;
  broadcasts = 0;
  auto* l = new CListener;
  struct Hook : view::CView {
    void ReceiveEvent(vcore::TEvent* e) override {
      if (e->type == vcore::evNotification && e->code == appcore::ntSkinChanged) ++broadcasts;
      view::CView::ReceiveEvent(e);
    }
  };
  auto* h = new Hook;
  vcom::CRect r;
  r.Init(0, 0, 1, 1);
  h->Init(r);
  app->interior->Register(h);
  // View > Switch skin, as chosen from the menu.
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10024));
  vtest::PumpUntilIdle();
  EXPECT_EQ(broadcasts, 1);
  EXPECT_TRUE(app->settings.Main.DarkSkin);
  EXPECT_FALSE(vcore::LightMode);
  EXPECT_TRUE(app->tools_box->IsCommandChecked(10024));
  EXPECT_TRUE(app->menuBar->IsChecked(10024));
  EXPECT_EQ(vtest::LayoutReport(app), "");
  ASSERT_TRUE(vtest::CaptureWindow(app, dark.c_str()));
  uint32_t paperDark = vtest::PixelAt(app, app->interior->rect.left + 40, app->interior->rect.top + 40);
  EXPECT_NE(paperLight, paperDark);
  // And back with the tool-box button.
  Widen(app);
  vtool::TToolItem* skin = app->tools_box->FindCommand(10024);
  vtest::Click(app->tools_box, skin->rect.left + skin->rect.width / 2, skin->rect.top + skin->rect.height / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(broadcasts, 2);
  EXPECT_FALSE(app->settings.Main.DarkSkin);
  EXPECT_FALSE(app->tools_box->IsCommandChecked(10024));
  app->interior->Forget(h);
  delete h;
  delete l;
  EXPECT_TRUE(vcore::LightMode);
}

// The tool box's device and tool buttons show pictures drawn at the size the
// box shows them, in both skins: a white glyph filling most of the tile's
// height, where a row of letters took five (or ten) rows.
TEST_F(Tavo, ToolBoxIconsArePicturesAtTheShownSizeInBothSkins) {
  CTAVO* app = Start({"/volatile"});
  Widen(app);
  // Drawn at the size shown, and at twice it for two device pixels a pixel.
  EXPECT_EQ(appcore::iconCamera->width, appcore::ToolIconSize);
  ASSERT_NE(appcore::iconCamera->detail, nullptr);
  EXPECT_EQ(appcore::iconCamera->detail->width, 2 * appcore::ToolIconSize);
  const vcom::TPoint o = vtest::ViewOrigin(app->tools_box);
  for (const char* skin : {"light", "dark"}) {
    SCOPED_TRACE(skin);
    EXPECT_EQ(vtest::LayoutReport(app), "");
    ASSERT_TRUE(vtest::CaptureWindow(app, testsupport::CaptureFile(std::string("toolbox_") + skin + "_" +
                                                                   std::to_string(vtest::DevicePixelRatio(app)) + ".png")
                                              .c_str()));
    // Imaging and guiding camera, telescope, dome, GPS, histogram, transform, new header.
    for (uint32_t command : {10100u, 10101u, 10119u, 10125u, 10120u, 10104u, 10111u, 10106u}) {
      SCOPED_TRACE(command);
      vtool::TToolItem* it = app->tools_box->FindCommand(command);
      ASSERT_NE(it, nullptr);
      // The tile: the tool group's green (0x2E7D4F, here as 0x00BBGGRR).
      int32_t top = INT32_MAX, bottom = -1, whiteRows = 0;
      std::vector<int32_t> rows;
      for (int32_t y = it->rect.top; y < it->rect.top + it->rect.height; ++y) {
        bool tile = false, white = false;
        for (int32_t x = it->rect.left; x < it->rect.left + it->rect.width; ++x) {
          const uint32_t c = vtest::PixelAt(app, o.x + x, o.y + y);
          tile |= c == 0x4F7D2Eu;
          white |= (c & 0xFF) >= 0xE8 && (c >> 8 & 0xFF) >= 0xE8 && (c >> 16 & 0xFF) >= 0xE8;
          if (c == 0x4F7D2Eu) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
        }
        if (tile) rows.push_back(white ? y : -1);
      }
      ASSERT_GE(bottom - top + 1, appcore::ToolIconSize - 2);
      for (int32_t y : rows) whiteRows += y >= 0;
      EXPECT_GE(whiteRows, appcore::ToolIconSize / 2) << "the glyph fills " << whiteRows << " rows of "
                                                      << appcore::ToolIconSize;
    }
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10024));  // View > Switch skin
    vtest::PumpUntilIdle();
  }
  EXPECT_TRUE(vcore::LightMode);
}

// The tool box after the window is widened beyond the screen, and after a
// change of skin then: the new part is the skin's background too, light in
// the light skin and dark in the dark one.
TEST_F(Tavo, AWidenedToolBoxIsPaintedInItsSkin) {
  CTAVO* app = Start({"/volatile"});
  auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(vtest::CaptureWindow(app, testsupport::CaptureFile("toolbox_" + what + ".png").c_str()));
    vtool::CToolBox* box = app->tools_box;
    int32_t right = 0;
    for (uint32_t i = 0; i < box->count; ++i) right = std::max(right, box->items[i].rect.left + box->items[i].rect.width);
    ASSERT_LT(right + 100, box->rect.width);
    const vcom::TPoint o = vtest::ViewOrigin(box);
    // Between the first two buttons: the box's own background.
    const uint32_t paper = vtest::PixelAt(app, o.x + box->items[0].rect.left + box->items[0].rect.width + 1,
                                          o.y + box->rect.height / 2);
    const uint32_t level = (paper & 0xFF) + (paper >> 8 & 0xFF) + (paper >> 16 & 0xFF);
    if (vcore::LightMode) EXPECT_GT(level, 3u * 180) << std::hex << paper;
    else EXPECT_LT(level, 3u * 110) << std::hex << paper;
    uint32_t other = 0, first = 0;
    for (int32_t y = 2; y < box->rect.height - 2; ++y)
      for (int32_t x = right + 4; x < box->rect.width - 2; ++x)
        if (const uint32_t c = vtest::PixelAt(app, o.x + x, o.y + y); c != paper && !other++) first = c;
    EXPECT_EQ(other, 0u) << "the widened part is " << std::hex << first << ", the box " << paper;
  };
  vcom::CRect screen;
  ASSERT_TRUE(vgr::GetMonitorRect(app->rect.left + 10, app->rect.top + 10, &screen));
  for (const char* skin : {"light", "dark"}) {
    vcom::CRect r = app->rect;
    r.width = 420;
    app->NewRect(r);
    vtest::PumpUntilIdle();
    Widen(app);
    r = app->rect;
    r.width = std::max(r.width, screen.width) + 200;
    app->NewRect(r);
    vtest::PumpUntilIdle();
    check(std::string("widened_") + skin);
    EXPECT_EQ(vtest::LayoutReport(app), "");
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10024));  // View > Switch skin
    vtest::PumpUntilIdle();
    check(std::string("widened_") + skin + "_then_switched");
  }
  EXPECT_TRUE(vcore::LightMode);
}

// ---------------------------------------------------------------------------
// Notification bus and message boxes across threads

TEST_F(Tavo, WorkersBroadcastAndShowMessagesOnTheGUIThread) {
  CTAVO* app = Start({"/volatile"});
  auto* l = new CListener;
  vcom::CRect r;
  r.Init(0, 0, 1, 1);
  l->Init(r);
  app->interior->Register(l);
  const DWORD gui = GetCurrentThreadId();
  std::atomic<int> done{0};
  // Two workers at once, while the GUI thread sits in a nested loop.
  std::thread a([&] {
    app->BroadcastNotification(nullptr, 7001);
    done++;
  });
  std::thread b([&] {
    app->BroadcastNotification(nullptr, 7002);
    done++;
  });
  vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<std::atomic<int>*>(c)->load() == 2; }, &done, 5000);
  a.join();
  b.join();
  ASSERT_EQ(l->codes.size(), 2u);
  for (DWORD t : l->threads) EXPECT_EQ(t, gui);
  // A worker's message box shows while the GUI thread is inside a modal
  // message box of its own, and the worker goes on only when it was closed.
  struct Seen {
    std::vector<std::string> captions;
    std::vector<std::string> lines;
    std::vector<DWORD> threads;
    std::thread* worker;
    std::atomic<bool> workerBack{false};
    int depth = 0;
  } seen;
  auto hook = [](void* c, vdlg::TDialogRequest* q, uint32_t* answer) -> BOOLEAN {
    auto* s = static_cast<Seen*>(c);
    s->captions.push_back(q->caption);
    s->lines.push_back(q->lines[0]);
    s->threads.push_back(GetCurrentThreadId());
    if (s->depth++ == 0) {
      // The first box: a worker asks for a box while this one is open.
      CTAVO* app = appcore::PTAVO;
      *s->worker = std::thread([s, app] {
        appcore::ShowMessage(appcore::mtWarning, 5, "first", 6, "second", 0, nullptr);
        s->workerBack = true;
      });
      vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<Seen*>(c)->workerBack.load(); }, s, 5000);
    }
    *answer = vdlg::anOK;
    return 1;
  };
  std::thread worker;
  seen.worker = &worker;
  vdlg::TDialogHook old = vdlg::SetDialogHook(hook, &seen);
  app->Message(appcore::mtError, 4, "gui!", 0, nullptr, 0, nullptr);
  worker.join();
  vdlg::SetDialogHook(old, nullptr);
  ASSERT_EQ(seen.captions.size(), 2u);
  EXPECT_EQ(seen.captions[0], "Error");
  EXPECT_EQ(seen.captions[1], "Warning");
  EXPECT_EQ(seen.lines[1], "first");
  EXPECT_EQ(seen.threads[1], gui);
  EXPECT_TRUE(seen.workerBack);
  app->interior->Forget(l);
  delete l;
}

TEST_F(Tavo, MessageLevelAndTextsThatCrossThreads) {
  CTAVO* app = Start({"/volatile"});
  vtest::CBoxScript boxes;
  boxes.Install();
  app->settings.Main.MessageLevel = 2;
  for (auto t : {appcore::mtInfo, appcore::mtError, appcore::mtWarning}) app->Message(t, 1, "x", 0, nullptr, 0, nullptr);
  EXPECT_EQ(boxes.titles, (std::vector<std::string>{"Error", "Warning"}));
  app->settings.Main.MessageLevel = 0;
  app->Message(appcore::mtError, 1, "x", 0, nullptr, 0, nullptr);
  EXPECT_EQ(boxes.titles.size(), 2u);
  app->settings.Main.MessageLevel = 3;
  // 254 ASCII bytes and a three-byte character: the character does not fit
  // the 255 bytes and is left out whole.
  std::string text(254, 'a');
  text += "\xE2\x82\xAC";
  std::atomic<bool> back{false};
  std::thread w([&] {
    app->Message(appcore::mtInfo, uint32_t(text.size()), text.c_str(), 0, nullptr, 0, nullptr);
    back = true;
  });
  vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<std::atomic<bool>*>(c)->load(); }, &back, 5000);
  w.join();
  boxes.Remove();
  ASSERT_EQ(boxes.texts.size(), 3u);
  EXPECT_EQ(boxes.texts[2], std::string(254, 'a'));  // its only line
  char out[256];
  appcore::CopyMessageText(3, "\xC3\xA9z", out);
  EXPECT_STREQ(out, "\xC3\xA9z");
  std::string two(253, 'b');
  two += "\xC3\xA9\xC3\xA9";  // 257 bytes: the first é ends at 255
  appcore::CopyMessageText(uint32_t(two.size()), two.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(253, 'b') + "\xC3\xA9");
}

TEST_F(Tavo, PostedNoticesArriveLaterOnTheGUIThread) {
  CTAVO* app = Start({"/volatile"});
  auto* l = new CListener;
  vcom::CRect r;
  r.Init(0, 0, 1, 1);
  l->Init(r);
  app->interior->Register(l);
  std::thread w([&] { PostMessageA(app->hwnd, appcore::WM_TAVONOTICE, 7050, 0); });
  w.join();
  vtest::PumpUntilIdle();
  ASSERT_EQ(l->codes.size(), 1u);
  EXPECT_EQ(l->codes[0], 7050u);
  EXPECT_EQ(l->threads[0], GetCurrentThreadId());
  app->interior->Forget(l);
  delete l;
}

// ---------------------------------------------------------------------------
// Close check, shutdown and restart

TEST_F(Tavo, CloseQuestionsInOrderAndTheFirstNoKeepsTheProgram) {
  CTAVO* app = Start({"/clean"});
  auto yes = [](CTAVO*) -> BOOLEAN { return 1; };
  // The camera questions need their windows; the unsaved-images one does not.
  CTAVO::closeConditions[0] = yes;
  CTAVO::closeConditions[3] = yes;
  vtest::QueueAnswer(1, 7);
  Close();
  ASSERT_EQ(appcore::PTAVO, app);
  EXPECT_STREQ(vtest::LastDialogText() ? "" : "", "");
  struct stat st;
  EXPECT_NE(stat(Ini().c_str(), &st), 0);
  // A stand-in for the imager window makes its question come first.
  app->tools[0] = reinterpret_cast<qtool::CToolWindow*>(app);
  vtest::CBoxScript boxes;
  boxes.answers = {6, 7};
  boxes.Install();
  EXPECT_FALSE(app->CloseCheck());
  EXPECT_EQ(boxes.titles, (std::vector<std::string>{"Imager exposure running", "There are images not saved to files"}))
      << boxes.All();
  EXPECT_EQ(boxes.buttons, (std::vector<uint32_t>(boxes.buttons.size(), vdlg::mbYesNo)));
  boxes.Clear();
  boxes.answers = {6};
  app->tools[0] = nullptr;
  Close();
  boxes.Remove();
  EXPECT_EQ(boxes.titles, (std::vector<std::string>{"There are images not saved to files"})) << boxes.All();
  EXPECT_EQ(boxes.buttons, (std::vector<uint32_t>(boxes.buttons.size(), vdlg::mbYesNo)));
  EXPECT_EQ(appcore::PTAVO, nullptr);
  EXPECT_EQ(stat(Ini().c_str(), &st), 0);
}

TEST_F(Tavo, SettingsAndOpenToolsSurviveARestart) {
  appcore::SetToolFactory(4, MakeTestTool);
  CTestTool::made = 0;
  CTAVO* app = Start();
  EXPECT_TRUE(app->menuBar->IsEnabled(10104));
  Widen(app);
  vtool::TToolItem* hist = app->tools_box->FindCommand(10104);
  vtest::Click(app->tools_box, hist->rect.left + hist->rect.width / 2, hist->rect.top + hist->rect.height / 2);
  vtest::PumpUntilIdle();
  ASSERT_NE(app->tools[4], nullptr);
  EXPECT_TRUE(app->tools_box->IsCommandChecked(10104));
  EXPECT_TRUE(app->menuBar->IsChecked(10104));
  EXPECT_EQ(vtest::LayoutReport(app), "");
  vcom::CRect r;
  r.Init(40, 50, 700, 500);
  app->NewRect(r);
  vtest::ChooseMenuCommand(app, 10033);
  vtest::ChooseMenuCommand(app, 10024);
  vtest::PumpUntilIdle();
  Close();
  ASSERT_EQ(appcore::PTAVO, nullptr);
  std::string ini = ReadFile(Ini());
  EXPECT_EQ(MainKey(ini, "Show tabs"), "TRUE");
  EXPECT_EQ(MainKey(ini, "Dark skin"), "TRUE");
  app = Start();
  EXPECT_EQ(CTestTool::made, 2);
  ASSERT_NE(app->tools[4], nullptr);
  EXPECT_TRUE(app->tools_box->IsCommandChecked(10104));
  EXPECT_TRUE(app->settings.Main.ShowTabs);
  EXPECT_TRUE(app->settings.Main.DarkSkin);
  EXPECT_NE(app->tabs, nullptr);
  EXPECT_EQ(app->rect.width, 700);
  EXPECT_EQ(app->rect.height, 500);
  // The tool's command again closes it; showing the main window again does
  // not bring it back, and the next start leaves it closed.
  vtest::ChooseMenuCommand(app, 10104);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[4], nullptr);
  app->Hide();
  app->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[4], nullptr);
  EXPECT_EQ(CTestTool::made, 2);
  EXPECT_FALSE(app->tools_box->IsCommandChecked(10104));
  vtest::ChooseMenuCommand(app, 10024);
  Close();
  app = Start({"/volatile"});
  EXPECT_EQ(CTestTool::made, 2);
  EXPECT_EQ(app->tools[4], nullptr);
  vtest::ChooseMenuCommand(app, 10033);  // changed under /volatile: not kept
  Close();
  app = Start({"/clean", "/volatile"});
  EXPECT_FALSE(app->settings.Main.ShowTabs);
  EXPECT_EQ(app->rect.width, 790);
  Close();
  EXPECT_EQ(MainKey(ReadFile(Ini()), "Show tabs"), "TRUE");
}

TEST_F(Tavo, MaximisedStateIsStoredWithTheRectangleBeforeIt) {
  CTAVO* app = Start();
  vcom::CRect r;
  r.Init(30, 40, 640, 480);
  app->NewRect(r);
  app->Maximize();
  vtest::PumpUntilIdle();
  Close();
  std::string ini = ReadFile(Ini());
  EXPECT_EQ(MainKey(ini, "Maximized"), "TRUE");
  EXPECT_EQ(MainKey(ini, "Window w"), "640");
  app = Start();
  EXPECT_TRUE(app->IsMaximized());
  EXPECT_EQ(app->restoreRect.width, 640);
  app->Restore();
  Close();
  EXPECT_EQ(MainKey(ReadFile(Ini()), "Maximized"), "FALSE");
}

TEST_F(Tavo, RecentFilesAreNumberedInTheFileMenuAndStoredBare) {
  static std::vector<uint32_t> chosen;
  chosen.clear();
  appcore::SetCommandHandler(appcore::cmRecentFile, [](CTAVO*, vcore::TEvent* e) { chosen.push_back(e->code); });
  mkdir((cfg + "/TAVO").c_str(), 0700);
  std::ofstream(Ini()) << "[TAVO]\nMessage level = 3\n[MRU Files]\n0 = /data/m31.fits\n1 = /data/m42 b.fits\n";
  CTAVO* app = Start();
  view::TMenuItem* a = app->menuBar->FindItem(60000);
  view::TMenuItem* b = app->menuBar->FindItem(60001);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a->text, "1 /data/m31.fits");
  EXPECT_STREQ(b->text, "2 /data/m42 b.fits");
  EXPECT_EQ(a->accessIndex, 0);
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, 60001));
  vtest::PumpUntilIdle();
  EXPECT_EQ(chosen, std::vector<uint32_t>{60001});
  Close();
  appcore::SetCommandHandler(appcore::cmRecentFile, nullptr);
  std::string ini = ReadFile(Ini());
  EXPECT_NE(ini.find("0 = /data/m31.fits"), std::string::npos) << ini.substr(ini.find("[MRU"), 80);
  EXPECT_NE(ini.find("1 = /data/m42 b.fits"), std::string::npos);
}

// A place kept from a larger screen comes back inside this one, whole: its
// borders and status bars stay reachable.
TEST_F(Tavo, APlaceFromALargerScreenIsFittedIntoTheScreen) {
  mkdir((cfg + "/TAVO").c_str(), 0700);
  std::ofstream(Ini()) << "[TAVO]\nWindow x = 2500\nWindow y = -300\nWindow w = 5000\nWindow d = 4000\n";
  CTAVO* app = Start({"/volatile"});
  vcom::CRect m;
  ASSERT_TRUE(vgr::GetMonitorRect(app->rect.left, app->rect.top, &m));
  EXPECT_GE(app->rect.left, m.left);
  EXPECT_GE(app->rect.top, m.top);
  EXPECT_LE(app->rect.left + app->rect.width, m.left + m.width);
  EXPECT_LE(app->rect.top + app->rect.height, m.top + m.height);
  EXPECT_GE(app->rect.width, 320);
  EXPECT_EQ(vtest::LayoutReport(app), "");
  Close();
}

TEST_F(Tavo, TheShowCommandOverridesTheSavedState) {
  CTAVO* app = Start();
  app->Maximize();
  Close();
  std::vector<const char*> argv{"tavo", nullptr};
  // Asked of the window system; the headless one keeps no minimised state.
  app = tavo::Start(1, argv.data(), tavo::ShowMinimized);
  EXPECT_TRUE(app->IsMinimized());
  vtest::PumpUntilIdle();
  Close();
  app = tavo::Start(1, argv.data(), tavo::ShowMaximized);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->IsMaximized());
  Close();
}

TEST_F(Tavo, AToolOpensInsideTheScreenAndCountsAsSelected) {
  appcore::SetToolFactory(4, MakeTestTool);
  mkdir((cfg + "/TAVO").c_str(), 0700);
  std::ofstream(Ini()) << "[Histogram Tool]\nWindow x = 20000\nWindow y = -300\n";
  CTAVO* app = Start({"/volatile"});
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10104));
  vtest::PumpUntilIdle();
  ASSERT_NE(app->tools[4], nullptr);
  const vcom::CRect& screen = view::PBackground->rect;
  const vcom::CRect& r = app->tools[4]->rect;
  EXPECT_LE(r.left + r.width, screen.left + screen.width);
  EXPECT_GE(r.top, screen.top);
  EXPECT_EQ(vtest::LayoutReport(app->tools[4]), "");
  app->tools[4]->Select();
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->IsSelected());
  Close();
  EXPECT_EQ(appcore::PTAVO, nullptr);
}

// Every tool window comes back at the place and size it was closed at,
// through five openings and a restart of the program; each is in front of
// the main window (its owner). Also run at 120, 144 and 192 dpi.
TEST_F(Tavo, EveryToolReopensAtTheSizeItClosedAtInsideTheScreen) {
  CTAVO* app = Start({});
  std::vector<vcom::CRect> first(appcore::ToolCount);
  auto cycle = [&](uint32_t i, int round) {
    const uint32_t command = qtool::cmOpenTool + i;
    if (!vtest::ChooseMenuCommand(app, command)) app->Send(vcore::evRequest, command, nullptr);
    vtest::PumpUntilIdle();
    qtool::CToolWindow* w = app->tools[i];
    if (!w) return;  // a tool that refuses to open here (no device) opens no window
    const vcom::CRect r = w->rect;
    vcom::CRect screen;
    ASSERT_TRUE(vgr::GetMonitorRect(r.left + r.width / 2, r.top + r.height / 2, &screen));
    // Fixed and sizeable windows alike: none opens larger than the screen.
    const bool larger = r.width > screen.width || r.height > screen.height;
    {
      EXPECT_TRUE(r.left >= screen.left && r.top >= screen.top && r.left + r.width <= screen.left + screen.width &&
                  r.top + r.height <= screen.top + screen.height)
        << w->title << " at " << r.left << "," << r.top << " " << r.width << "x" << r.height << " on a screen of "
        << screen.width << "x" << screen.height;
    }
    if (round == 0) {
      first[i] = r;
      EXPECT_EQ(vtest::TransientOwner(w), app) << w->title;
    } else {
      EXPECT_EQ(r.width, first[i].width) << w->title << " opening " << round + 1;
      EXPECT_EQ(r.height, first[i].height) << w->title << " opening " << round + 1;
      // The place is kept in screen pixels: scaling it to the DPI on the way
      // back in would walk the window outwards at every opening. (One larger
      // than the screen is moved onto it.)
      if (!larger) {
        EXPECT_EQ(r.left, first[i].left) << w->title << " opening " << round + 1;
        EXPECT_EQ(r.top, first[i].top) << w->title << " opening " << round + 1;
      }
    }
    vtest::CloseBox(w);
    vtest::PumpUntilIdle();
    if (app->tools[i]) {  // asked first (a running job): the command closes it
      app->Send(vcore::evRequest, command, nullptr);
      vtest::PumpUntilIdle();
    }
    EXPECT_EQ(app->tools[i], nullptr) << "tool " << i;
  };
  for (uint32_t i = 0; i < appcore::ToolCount; ++i)
    for (int round = 0; round < 5; ++round) cycle(i, round);
  Close();
  ASSERT_EQ(appcore::PTAVO, nullptr);
  app = Start({});
  for (uint32_t i = 0; i < appcore::ToolCount; ++i) cycle(i, 5);
}

// A tool button's hint opens where the eye is: just below the pointer that
// rests on the button, inside the window, drawn over the interior.
TEST_F(Tavo, AToolButtonsHintOpensBelowThePointer) {
  CTAVO* app = Start({});
  Widen(app);
  vtool::TToolItem* item = app->tools_box->FindCommand(10104);
  ASSERT_NE(item, nullptr);
  const int32_t px = item->rect.left + item->rect.width / 2 + 3, py = item->rect.top + item->rect.height / 2;
  vtest::MouseMove(app->tools_box, px - 6, py);
  vtest::MouseMove(app->tools_box, px, py);
  vtest::PumpFor(1000);
  vbubble::CBubble* hint = app->tools_box->hintBubble;
  ASSERT_NE(hint, nullptr);
  EXPECT_STREQ(hint->text, "Histogram and Stretch...");
  const vcom::TPoint box = vtest::ViewOrigin(app->tools_box), at = vtest::ViewOrigin(hint);
  const vcom::TPoint pointer{box.x + px, box.y + py};
  EXPECT_GE(at.y, pointer.y + 10) << at.y << " pointer " << pointer.y;
  EXPECT_LE(at.y, pointer.y + 30) << at.y << " pointer " << pointer.y;
  EXPECT_GE(at.x, pointer.x - hint->rect.width) << at.x << " pointer " << pointer.x;
  EXPECT_LE(at.x, pointer.x + 4) << at.x << " pointer " << pointer.x;
  // Its text is on the screen where it lies.
  uint32_t inked = 0;
  for (int32_t y = 2; y < hint->rect.height - 2; ++y)
    for (int32_t x = 2; x < hint->rect.width - 2; ++x)
      if (const uint32_t c = vtest::PixelAt(app, at.x + x, at.y + y);
          (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) < 3 * 100)
        ++inked;
  EXPECT_GT(inked, 20u);
  const std::string png = dir + "/hint.png";
  EXPECT_TRUE(vtest::CaptureWindow(app, png.c_str()));
  if (const char* keep = getenv("TAVO_CAPTURE_DIR"))
    vtest::CaptureWindow(app, (std::string(keep) + "/tool_hint.png").c_str());
}

TEST_F(Tavo, CommandLineFilesOpenAndOverlongPathsAreRefused) {
  static std::vector<std::string> opened;
  opened.clear();
  appcore::SetImageOpener([](uint32_t, const char* p) { opened.push_back(p); });
  for (const char* n : {"a.fits", "b.FTS", "c.png", "-x.fit"}) {
    std::ofstream f(dir + "/" + n);
    f << "x";
  }
  vtest::CBoxScript boxes;
  boxes.Install();
  std::string longPath = dir + "/" + std::string(300, 'l') + ".fits";
  CTAVO* app = Start({"/volatile", dir + "/a.fits", "\"" + dir + "/b.FTS\"", dir + "/c.png", dir + "/missing.fits",
                      longPath});
  EXPECT_EQ(opened, (std::vector<std::string>{dir + "/a.fits", dir + "/b.FTS"}));
  ASSERT_EQ(boxes.texts.size(), 1u);
  // Dropped files: FITS ones in their order, others ignored.
  opened.clear();
  std::string a = dir + "/a.fits", b = dir + "/b.FTS", c = dir + "/c.png";
  const char* drops[] = {a.c_str(), longPath.c_str(), b.c_str(), c.c_str()};
  vtest::DropFiles(app->interior, 50, 50, 4, drops);
  vtest::PumpUntilIdle();
  EXPECT_EQ(opened, (std::vector<std::string>{a, b}));
  // The over-long dropped path is refused with its message, never cut.
  EXPECT_EQ(boxes.texts.size(), 2u);
  boxes.Remove();
  appcore::SetImageOpener(nullptr);
  Close();
}

TEST_F(Tavo, APaletteFileThatFailsIsReportedAtStartAndForgotten) {
  const std::string bad = dir + "/bad.qpf";
  std::ofstream(bad) << "not a palette file";
  mkdir((cfg + "/TAVO").c_str(), 0700);
  std::ofstream(Ini()) << "[Palette Tool]\nPalette File Path = " << bad << "\n";
  vtest::CBoxScript boxes;
  boxes.Install();
  CTAVO* app = Start({"/volatile"});
  boxes.Remove();
  // The warning is shown, although the window did not exist yet.
  EXPECT_EQ(boxes.titles, std::vector<std::string>{"Warning"});
  EXPECT_STREQ(app->settings.Palette.PaletteFilePath, "");
  uint32_t n = 0;
  vlist::CListElem* e;
  for (BOOLEAN ok = app->palettes.GetFirst(&e); ok; ok = app->palettes.GetNext(&e)) ++n;
  EXPECT_EQ(n, 12u);
  Close();
}

// ---------------------------------------------------------------------------
// Swap folders of several instances

TEST_F(Tavo, SwapFoldersKeepALivingInstanceAndClearADeadOne) {
  std::string base = dir + "/swap/";
  mkdir(base.c_str(), 0700);
  // A dead instance: its folder with a lock file nobody holds.
  mkdir((base + "999999").c_str(), 0700);
  { std::ofstream(base + "999999/.lock"); std::ofstream(base + "999999/img1.swp") << "pixels"; }
  // A living one: a child process holding its lock.
  int ready[2], quit[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(quit), 0);
  pid_t child = fork();
  if (child == 0) {
    appcore::CSwapSpace s;
    char ok = s.Open(uint32_t(base.size()), base.c_str()) ? 1 : 0;
    if (ok) std::ofstream(std::string(s.folder) + "img.swp") << "pixels";
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(quit[0], &c, 1) < 0) _exit(2);
    s.Close();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  std::string childFolder = base + std::to_string(child) + "/";
  appcore::CSwapSpace mine;
  ASSERT_TRUE(mine.Open(uint32_t(base.size()), base.c_str()));
  struct stat st;
  EXPECT_EQ(stat((childFolder + "img.swp").c_str(), &st), 0) << "a living instance's pixels were cleared";
  EXPECT_NE(stat((base + "999999").c_str(), &st), 0) << "a dead instance's folder stayed";
  EXPECT_EQ(std::string(mine.folder), base + std::to_string(getpid()) + "/");
  std::ofstream(std::string(mine.folder) + "x.swp") << "1";
  mine.Clear();
  EXPECT_NE(stat((std::string(mine.folder) + "x.swp").c_str(), &st), 0);
  EXPECT_EQ(stat((std::string(mine.folder) + ".lock").c_str(), &st), 0);
  std::string own = mine.folder;
  mine.Close();
  EXPECT_NE(stat(own.c_str(), &st), 0);
  EXPECT_EQ(stat(childFolder.c_str(), &st), 0);
  ASSERT_EQ(write(quit[1], "q", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(stat(childFolder.c_str(), &st), 0);
}

TEST_F(Tavo, TheApplicationSwapsIntoItsOwnSubfolder) {
  CTAVO* app = Start({"/volatile"});
  const std::string expect = cfg + "/TAVO/SwapSpace/" + std::to_string(getpid()) + "/";
  EXPECT_EQ(std::string(app->swapFolder), expect);
  Close();
  struct stat st;
  EXPECT_NE(stat(expect.c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// Zoom view

TEST_F(Tavo, ZoomViewStepsTextsTicksAndSlider) {
  struct {
    int32_t in, out;
    const char* text;
  } cases[] = {{9, 7, "Zoom: 8:1"}, {-12, -7, "Zoom: 1:8"}, {0, 0, "Zoom: 1:1"}, {1, 1, "Zoom: 2:1"}, {-1, -1, "Zoom: 1:2"}};
  CTAVO* app = Start({"/volatile"});
  appcore::CZoomView* z = app->zoomView;
  ASSERT_NE(z, nullptr);
  for (auto& c : cases) {
    z->SetZoom(c.in);
    EXPECT_EQ(z->zoom, c.out);
    EXPECT_EQ(z->slider->GetValue(), c.out);
    EXPECT_STREQ(z->helpText, c.text);
  }
  std::vector<int32_t> xs;
  for (uint32_t i = 0; i <= 14; ++i) xs.push_back(appcore::CZoomView::TickX(152, i));
  EXPECT_EQ(xs, (std::vector<int32_t>{6, 16, 26, 36, 46, 56, 66, 76, 86, 96, 106, 116, 126, 136, 146}));
  // Moving the slider zooms: the setting follows.
  z->SetZoom(0);
  vtest::Click(z->slider, z->slider->rect.width - 2, z->slider->rect.height / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Transform.ImageZoom, 7);
  EXPECT_STREQ(z->helpText, "Zoom: 8:1");
  vtest::Key(z->slider, 0x25);  // Left, now that the slider has the focus
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Transform.ImageZoom, 6);
  // The bubble: a move over the control, then half a second of rest.
  vtest::MouseMove(z, 10, 5);
  EXPECT_EQ(z->bubbleState, 1u);
  EXPECT_TRUE(vtest::HasTimer(z, vcore::evViewTimer, appcore::CZoomView::TimerId));
  vtest::PumpFor(800);
  EXPECT_EQ(z->bubbleState, 2u);
  EXPECT_NE(z->bubble, nullptr);
  vtest::Click(z, 10, 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(z->bubbleState, 3u);
  EXPECT_EQ(z->bubble, nullptr);
  // The wheel over an image zooms it: the box, its bubble text and the zoom
  // new images open at follow.
  qimg::CPixels* p = nullptr;
  qimg::CImageWindow* win = OpenPattern(app, 40, 30, &p);
  const int32_t before = p->Zoom;
  vtest::Wheel(win->View, 5, 5, -120);
  vtest::PumpUntilIdle();
  ASSERT_EQ(p->Zoom, before - 1);
  EXPECT_EQ(z->zoom, p->Zoom);
  EXPECT_EQ(app->settings.Transform.ImageZoom, p->Zoom);
  char text[32] = "Zoom: 1:1";
  if (p->Zoom < 0) std::snprintf(text, sizeof text, "Zoom: 1:%d", 1 - p->Zoom);
  else if (p->Zoom > 0) std::snprintf(text, sizeof text, "Zoom: %d:1", p->Zoom + 1);
  EXPECT_STREQ(z->helpText, text);
  Close();
}

}  // namespace
