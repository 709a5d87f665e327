/*
 * Tests the placing of tool windows on monitors, the browse boxes and two-event button they share,
 * and what a tool does when it closes. Free functions are called with plain rectangles and values;
 * the rest runs on live windows that ToolWindowTest builds, CSampleTool as the tool and CAppProbe
 * as the application. A test sends input through vtest, pumps the queue, and then reads what was
 * recorded: commands in CSampleTool::events, dialog requests in TDialogSeen, and the window place
 * in TPlace. ScriptDialog answers in place of real dialogs. A test that closes the tool itself
 * must set tool_ to null, or TearDown would close it a second time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/toolwin.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "views/vstock.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/message.h"

namespace {

namespace fs = std::filesystem;

// Short name for the rectangle builder, whose arguments are left, top, width and height, not right
// and bottom.
constexpr auto& R = vlayout::Rect;

TEST(EnsureOnScreen, PullsWindowsOntoTheMonitor) {
  const vcom::CRect m = R(0, 0, 1920, 1080);
  struct {
    vcom::CRect in;
    // The expected corner; the size must not change. Beyond the right edge, left becomes 1920 -
    // 400 = 1520; below the bottom, top becomes 1080 - 300 = 780. When the window is larger than
    // the monitor, the left and top edges win, so its caption stays reachable.
    int32_t left, top;
  } cases[] = {
      {R(3000, 100, 400, 300), 1520, 100},  // beyond the right edge
      {R(100, 1000, 400, 300), 100, 780},   // below the bottom
      {R(-50, -20, 400, 300), 0, 0},        // above and left
      {R(200, 0, 3000, 2000), 0, 0},        // larger than the monitor: left and top edges
      {R(10, 10, 400, 300), 10, 10},        // already inside
      {R(1520, 780, 400, 300), 1520, 780},  // exactly at the corner
  };
  for (const auto& c : cases) {
    vcom::CRect r = c.in;
    qtool::EnsureOnMonitor(m, &r);
    EXPECT_EQ(r.left, c.left) << c.in.left << "," << c.in.top;
    EXPECT_EQ(r.top, c.top) << c.in.left << "," << c.in.top;
    EXPECT_EQ(r.width, c.in.width);
    EXPECT_EQ(r.height, c.in.height);
  }
  // A second monitor right of the first: the rectangle stays on it.
  vcom::CRect r = R(2500, 900, 400, 300);
  qtool::EnsureOnMonitor(R(1920, 0, 1280, 1024), &r);
  EXPECT_EQ(r.left, 2500);
  // The monitor is 1024 high, so top is 1024 - 300 = 724. The right edge, 2500 + 400 = 2900, is
  // inside 1920 + 1280 = 3200, so left is untouched.
  EXPECT_EQ(r.top, 724);

  // The real monitor of the test display.
  vcom::CRect screen;
  ASSERT_TRUE(vgr::GetMonitorRect(0, 0, &screen));
  // The corner lies 500 beyond the right edge of the first monitor. Whether a second monitor is
  // there depends on the machine.
  r = R(screen.left + screen.width + 500, screen.top + 10, 200, 100);
  qtool::EnsureOnScreen(&r);
  EXPECT_LE(r.left + r.width, screen.left + screen.width + 500);  // moved or left as the monitor of its corner says
  vcom::CRect within;
  // Asks for the monitor under the resulting corner and not the first one, so the check holds for
  // whatever monitors the display has.
  ASSERT_TRUE(vgr::GetMonitorRect(r.left, r.top, &within));
  EXPECT_LE(r.left + r.width, within.left + within.width);
}

// The last four keys are left, top, width and height. A fixed tool takes its position from them
// but its size from the arguments, 280 by 40; a sizeable one takes the stored 500 by 400 as well.
TEST(ToolRect, FixedSizeUnlessSizeable) {
  appcore::TWindowKeys keys{0, 0, 20, 30, 500, 400};
  vcom::CRect r = qtool::CToolWindow::ToolRect(keys, FALSE, 280, 40);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.width, 280);
  EXPECT_EQ(r.height, 40);
  r = qtool::CToolWindow::ToolRect(keys, TRUE);
  EXPECT_EQ(r.width, 500);
  EXPECT_EQ(r.height, 400);
}

TEST(GetAdrFromCombo, SelectedItemDataOrNull) {
  vcont::CComboBox combo;
  combo.Init(R(0, 0, 100, 22), 40, 0);
  int a = 1, b = 2;
  combo.AddItem(1, "a", &a);
  combo.AddItem(1, "b", &b);
  // Starts out non-null, so the null below proves that the function writes its result even when
  // nothing is selected.
  void* got = &a;
  qtool::GetAdrFromCombo(&combo, &got);
  EXPECT_EQ(got, nullptr);
  // Items count from 1, so index 2 is "b".
  combo.SetSelIndex(2);
  qtool::GetAdrFromCombo(&combo, &got);
  EXPECT_EQ(got, &b);
  combo.Done();
}

// ---- A tool window with the common widgets ------------------------------------

constexpr uint32_t kTool = 7;

// The tool's settings section, as the settings record holds it.
struct TPlace : appcore::TWindowKeys {
  // The place before the tool has ever been moved: corner at 60, 50 and size 420 by 180.
  TPlace() : appcore::TWindowKeys{1, 0, 60, 50, 420, 180} {}
};

// The application object's side of the protocol: it hears the closing tools.
class CAppProbe : public vwin::CWindow {
 public:
  std::vector<uint32_t> closed;
  void ReceiveEvent(vcore::TEvent* e) override {
    // Tools report with a code from a block of 100 that starts at cmToolClosed. The event is
    // stopped here, so the base class does not see it; other events pass on to it.
    if (e->type == vcore::evRequest && e->code >= qtool::cmToolClosed && e->code < qtool::cmToolClosed + 100) {
      closed.push_back(e->code);
      StopEvent(e);
      return;
    }
    vwin::CWindow::ReceiveEvent(e);
  }
};

// A small sizeable tool with one of each shared control. It creates the controls in Init and
// deletes them in Done, and it keeps a log of the commands that reach it so tests can check code
// and sender.
class CSampleTool : public qtool::CToolWindow {
 public:
  TPlace* place = nullptr;
  qtool::CDirNameBox* folder = nullptr;
  qtool::CSoundFilePathBox* sound = nullptr;
  qtool::CStreamFilePathBox* stream = nullptr;
  qtool::CButton2* north = nullptr;
  std::vector<std::pair<uint32_t, void*>> events;  // commands that reached the window

  void Init(TPlace* p) {
    place = p;
    vwin::CWindow::Init(ToolRect(*p, TRUE),
                        vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable, "Sample Tool");
    // Can be read only after the base Init has made the window. The boxes are fitted to the
    // interior, which leaves out caption and border, with 8 pixels free on either side.
    const int32_t width = GetInterior().width;
    folder = new qtool::CDirNameBox();
    folder->Init(R(8, 8, width - 16, 0), 16, "/data/images;/x");
    Register(folder);
    sound = new qtool::CSoundFilePathBox();
    sound->Init(R(8, 40, width - 16, 0), 0, "");
    Register(sound);
    stream = new qtool::CStreamFilePathBox();
    stream->Init(R(8, 72, width - 16, 0), 5, "*.avi");
    Register(stream);
    north = new qtool::CButton2();
    north->Init(R(8, 108, 120, 26), 19006, 19007, 9, "North:Dec+");
    Register(north);
    // As in the real tools, the window is the receiver of its controls.
    for (view::CView* v : {static_cast<view::CView*>(folder), static_cast<view::CView*>(sound),
                           static_cast<view::CView*>(stream)})
      static_cast<vcont::CNodeViewControl*>(v)->SetReceiver(this);
    north->SetReceiver(this);
    view::PBackground->Register(this);
    Show();
  }
  void ReceiveEvent(vcore::TEvent* e) override {
    // Logged before the base class handles the event, so a command that the base class consumes is
    // recorded too.
    if (e->type == vcore::evCommand) events.push_back({e->code, e->data});
    qtool::CToolWindow::ReceiveEvent(e);
  }
  void Done() override {
    // Place and report come first, while the window still has its rectangle and can reach the
    // application. The controls go next and the base class last.
    SavePlace(place, TRUE);
    ReportClosed(kTool);
    for (view::CView* v : {static_cast<view::CView*>(folder), static_cast<view::CView*>(sound),
                           static_cast<view::CView*>(stream), static_cast<view::CView*>(north)}) {
      // The controls belong to the interior view if the window has one, otherwise to the window
      // itself. They are taken out of that list before being deleted, so the owner keeps no
      // pointer to a dead view.
      interior ? interior->Forget(v) : Forget(v);
      v->Done();
      delete v;
    }
    qtool::CToolWindow::Done();
  }
  // Counts commands with this code from this sender. Matching the sender as well tells an event of
  // a box from one of the edit box inside it.
  uint32_t Count(uint32_t code, void* data) const {
    uint32_t n = 0;
    for (const auto& e : events) n += e.first == code && e.second == data;
    return n;
  }
};

// Children lie inside their owner and do not overlap their siblings.
void CheckLayout(view::CNodeView* node, const std::string& where) {
  const vcom::CRect in = node->GetInterior();
  for (uint32_t i = 0; i < node->ChildCount(); ++i) {
    view::CView* c = node->ChildAt(i);
    const vcom::CRect& r = c->rect;
    EXPECT_GE(r.left, 0) << where << " child " << i;
    EXPECT_GE(r.top, 0) << where << " child " << i;
    EXPECT_LE(r.left + r.width, in.width) << where << " child " << i;
    EXPECT_LE(r.top + r.height, in.height) << where << " child " << i;
    EXPECT_GT(r.width, 0) << where << " child " << i;
    EXPECT_GT(r.height, 0) << where << " child " << i;
    for (uint32_t j = i + 1; j < node->ChildCount(); ++j) {
      const vcom::CRect& s = node->ChildAt(j)->rect;
      // Two rectangles are apart if one ends before the other begins, either across or down.
      // Touching edges are allowed: a view from 0 to 100 and one starting at 100 do not overlap.
      const bool apart = r.left + r.width <= s.left || s.left + s.width <= r.left ||
                         r.top + r.height <= s.top || s.top + s.height <= r.top;
      EXPECT_TRUE(apart) << where << " children " << i << " and " << j << " overlap";
    }
    if (auto* n = dynamic_cast<view::CNodeView*>(c)) CheckLayout(n, where + "/" + std::to_string(i));
  }
}

// What the last dialog request contained, plus the answer to give. The texts are copied, so a test
// can read them after the dialog has returned.
struct TDialogSeen {
  uint32_t kind = 0;
  std::string caption, prompt, path;
  std::vector<std::string> masks;
  int calls = 0;
  const char* answer = nullptr;  // null: cancelled
};

// Stands in for the dialogs. TRUE with anCancel leaves the path as it was; TRUE with anOK puts the
// scripted answer into the request's path, as a user's choice would.
BOOLEAN ScriptDialog(void* context, vdlg::TDialogRequest* r, uint32_t* answer) {
  auto* seen = static_cast<TDialogSeen*>(context);
  ++seen->calls;
  seen->kind = r->kind;
  seen->caption = r->caption ? r->caption : "";
  seen->prompt = r->lines[0] ? r->lines[0] : "";
  seen->path = r->path ? r->path : "";
  seen->masks.clear();
  if (r->masks)
    for (vlist::CListElem* e = r->masks->first; e; e = e->next) {
      auto* m = static_cast<vdlg::CFileMaskElem*>(e);
      seen->masks.push_back(std::string(m->description) + "|" + m->mask);
    }
  if (!seen->answer) {
    *answer = vdlg::anCancel;
    return TRUE;
  }
  // pathHigh is the highest index of the buffer, so its size is one more. A longer answer is cut
  // to fit.
  snprintf(r->path, size_t(r->pathHigh) + 1, "%s", seen->answer);
  *answer = vdlg::anOK;
  return TRUE;
}

class ToolWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    qtool::Init_();
    app_ = new CAppProbe();
    app_->Init(R(0, 0, 300, 200), vwin::wsMainWindow | vwin::wsCaption, "Probe Application");
    // The application window is registered before the tool opens, so that it is there to hear the
    // tool's closing report.
    view::PBackground->Register(app_);
    tool_ = new CSampleTool();
    tool_->Init(&place_);
    vtest::PumpUntilIdle();
    previousHook_ = vdlg::SetDialogHook(ScriptDialog, &seen_);
  }
  void TearDown() override {
    vdlg::SetDialogHook(previousHook_, nullptr);
    // Null when the test closed the tool itself. The tool goes before the application, which has
    // to be there to receive its report.
    if (tool_) tool_->Done();
    app_->Done();
    vtest::PumpUntilIdle(200);
  }
  // The centre of the browse button of a box.
  static void ClickBrowse(qtool::CNameBox* box) {
    vtest::Click(box->button, box->button->rect.width / 2, box->button->rect.height / 2);
    vtest::PumpUntilIdle();
  }

  TPlace place_;
  CAppProbe* app_ = nullptr;
  CSampleTool* tool_ = nullptr;
  TDialogSeen seen_;
  vdlg::TDialogHook previousHook_ = nullptr;
};

TEST_F(ToolWindowTest, BoxesAreOneRowWithTheButtonAtTheRight) {
  CheckLayout(tool_->interior ? tool_->interior : static_cast<view::CNodeView*>(tool_), "tool");
  for (qtool::CNameBox* box : {static_cast<qtool::CNameBox*>(tool_->folder),
                               static_cast<qtool::CNameBox*>(tool_->sound)}) {
    EXPECT_EQ(box->rect.height, box->edit->rect.height);
    EXPECT_EQ(box->button->rect.left + box->button->rect.width, box->rect.width);
    EXPECT_EQ(box->button->rect.height, box->rect.height);
    // Edit box and button together fill the width exactly, with no gap and no overlap.
    EXPECT_EQ(box->edit->rect.width + box->button->rect.width, box->rect.width);
    EXPECT_NE(box->button->icon, nullptr);
  }
  EXPECT_EQ(tool_->folder->button->command, 11020u);
  EXPECT_EQ(tool_->sound->button->command, 11021u);
  char folder[260];
  tool_->folder->GetDirName(sizeof folder - 1, folder);
  EXPECT_STREQ(folder, "/data/images;/x");
}

TEST_F(ToolWindowTest, NamesWithSlashesCanBeTypedAndWindowsCharactersCannot) {
  qtool::CDirNameBox* box = tool_->folder;
  // The characters < > | ? * and the quote are dropped. Colon, slash, backslash and inner blanks
  // stay, and the blanks at both ends are trimmed when the name is read.
  vtest::TypeOver(box->edit, "  /home/obs/M 31: <night>|?*\"\\2  ");
  char text[260];
  box->GetDirName(sizeof text - 1, text);
  EXPECT_STREQ(text, "/home/obs/M 31: night\\2");
  // The owner heard the typing from the box, never from its edit box.
  EXPECT_GT(tool_->Count(70, box), 0u);
  EXPECT_EQ(tool_->Count(70, box->edit), 0u);

  vtest::TypeOver(tool_->sound->edit, "/snd/a:b.wav");
  tool_->sound->GetFilePath(sizeof text - 1, text);
  EXPECT_STREQ(text, "/snd/a:b.wav");
}

TEST_F(ToolWindowTest, FolderDialogStartsAtTheFirstFolderWithTheTextsOfTheKind) {
  qtool::CDirNameBox* box = tool_->folder;
  box->kind = 2;
  seen_.answer = "/data/calibrated";
  ClickBrowse(box);
  ASSERT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.kind, vdlg::dkFolder);
  EXPECT_EQ(seen_.caption, "Calibrated images folder");
  EXPECT_EQ(seen_.prompt, "Choose the folder where calibrated images should be stored.");
  // The box held "/data/images;/x", a list separated by semicolons; only its first folder is used
  // as the starting point.
  EXPECT_EQ(seen_.path, "/data/images");
  char text[260];
  box->GetDirName(sizeof text - 1, text);
  EXPECT_STREQ(text, "/data/calibrated");
  // A choice from the dialog reaches the owner as one change command, code 70, with the box as its
  // sender.
  EXPECT_EQ(tool_->Count(70, box), 1u);

  // Cancelled, from the keyboard: nothing changes, no event.
  seen_.answer = nullptr;
  // The click puts the focus into the edit box; Ctrl+Enter there opens the same dialog as the
  // button. It now starts at the folder chosen before.
  vtest::Click(box->edit, 4, 4);
  vtest::Key(box->edit, 0x0D, vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_EQ(seen_.calls, 2);
  EXPECT_EQ(seen_.path, "/data/calibrated");
  box->GetDirName(sizeof text - 1, text);
  EXPECT_STREQ(text, "/data/calibrated");
  EXPECT_EQ(tool_->Count(70, box), 1u);

  // A kind without texts shows nothing.
  box->kind = 6;
  ClickBrowse(box);
  EXPECT_EQ(seen_.calls, 2);
}

TEST_F(ToolWindowTest, FileDialogsOfferTheMasksOfTheBox) {
  seen_.answer = "/snd/bell.wav";
  ClickBrowse(tool_->sound);
  ASSERT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.kind, vdlg::dkOpenFile);
  EXPECT_EQ(seen_.caption, "Open");
  // The sound box was set up with an empty mask, so this comes from the kind of box itself.
  EXPECT_EQ(seen_.path, "*.wav");
  EXPECT_EQ(seen_.masks, (std::vector<std::string>{"Wave files (*.wav)|*.wav", "MP3 files (*.mp3)|*.mp3",
                                                   "Windows Media Audio (*.wma)|*.wma",
                                                   "All files (*.*)|*.*"}));
  char text[260];
  tool_->sound->GetFilePath(sizeof text - 1, text);
  EXPECT_STREQ(text, "/snd/bell.wav");
  EXPECT_EQ(tool_->Count(70, tool_->sound), 1u);

  seen_.answer = "/video/new.avi";
  ClickBrowse(tool_->stream);
  EXPECT_EQ(seen_.kind, vdlg::dkSaveFile);  // a file to be written
  EXPECT_EQ(seen_.caption, "Save");
  EXPECT_EQ(seen_.path, "*.avi");
  EXPECT_EQ(seen_.masks, (std::vector<std::string>{"AVI video files (*.avi)|*.avi", "All files (*.*)|*.*"}));

  // A plain box: its Init mask, else "*.*", and no masks.
  qtool::CFilePathBox plain;
  plain.Init(R(0, 0, 200, 0), 5, "*.fit");
  seen_.answer = nullptr;
  plain.Browse();
  EXPECT_EQ(seen_.path, "*.fit");
  EXPECT_TRUE(seen_.masks.empty());
  plain.SetFilePath(3, "  ");
  plain.initialMask[0] = 0;
  plain.Browse();
  EXPECT_EQ(seen_.path, "*.*");
  plain.Done();

  // A box never built answers empty texts and ignores setting.
  qtool::CDirNameBox bare;
  bare.SetDirName(4, "/tmp");
  bare.SetHeight(40);
  // Filled beforehand, so the empty result shows that GetDirName writes to the buffer even though
  // Init was not called.
  strcpy(text, "x");
  bare.GetDirName(sizeof text - 1, text);
  EXPECT_STREQ(text, "");
}

TEST_F(ToolWindowTest, TwoEventButtonSendsPressThenRelease) {
  qtool::CButton2* b = tool_->north;
  vtest::Click(b, 10, 10);
  vtest::PumpUntilIdle();
  ASSERT_EQ(tool_->events.size(), 2u);
  EXPECT_EQ(tool_->events[0], std::make_pair(19006u, static_cast<void*>(b)));
  EXPECT_EQ(tool_->events[1], std::make_pair(19007u, static_cast<void*>(b)));
  // Let go outside the button: the release still goes out, once.
  tool_->events.clear();
  // Pressed inside and released 60 pixels beyond the right edge. Exactly two events must follow,
  // so leaving the button may not send a release of its own.
  vtest::Drag(b, 10, 10, b->rect.width + 60, 10);
  vtest::PumpUntilIdle();
  ASSERT_EQ(tool_->events.size(), 2u);
  EXPECT_EQ(tool_->events[0].first, 19006u);
  EXPECT_EQ(tool_->events[1].first, 19007u);
}

TEST_F(ToolWindowTest, ClosingStoresThePlaceAndReportsToTheApplication) {
  // Copied now, because the tool must not be touched after Done.
  vcom::CRect r = tool_->rect;
  tool_->Done();
  tool_ = nullptr;
  vtest::PumpUntilIdle();
  EXPECT_EQ(place_.x, r.left);
  EXPECT_EQ(place_.y, r.top);
  EXPECT_EQ(place_.w, r.width);
  EXPECT_EQ(place_.d, r.height);
  EXPECT_FALSE(place_.Maximized);
  // Tool number 7 arrives as code 10207, and it arrives once.
  EXPECT_EQ(app_->closed, std::vector<uint32_t>{10207});
}

TEST_F(ToolWindowTest, AMaximisedToolKeepsItsRestoredRectangle) {
  // Taken before maximising: this is the place to be stored, not the size of the full screen, so
  // that the tool can return to it next time.
  const vcom::CRect normal = tool_->rect;
  tool_->Maximize();
  vtest::PumpUntilIdle();
  ASSERT_TRUE(tool_->IsMaximized());
  tool_->Done();
  tool_ = nullptr;
  EXPECT_TRUE(place_.Maximized);
  EXPECT_EQ(place_.x, normal.left);
  EXPECT_EQ(place_.w, normal.width);
  EXPECT_EQ(place_.d, normal.height);
}

TEST_F(ToolWindowTest, CannotBeMinimisedAndEscStopsTheSound) {
  LRESULT result = 1;
  // Minimising is tried both ways, as a system command message and as a direct call, and neither
  // may have an effect.
  EXPECT_TRUE(tool_->ReceiveMsg(WM_SYSCOMMAND, 61472, 0, &result));
  tool_->Minimize();
  vtest::PumpUntilIdle();
  EXPECT_FALSE(tool_->IsMinimized());

  const fs::path wav = fs::temp_directory_path() / ("tavo_bell_" + std::to_string(getpid()) + ".wav");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the player opens the file.
  std::ofstream(wav) << "RIFF";
  vsound::CWavePlayer player;
  player.Init();
  qtool::SetWavePlayer(&player);
  ASSERT_TRUE(player.Play(uint32_t(wav.string().size()), wav.c_str(), 1));
  vtest::Click(tool_->north, 4, 4);  // any view of the window may hold the focus
  tool_->events.clear();
  // Esc goes to the button, not the window, so it has to travel from the focused control to the
  // tool. A stop count of 1 shows that it is acted on once.
  vtest::Key(tool_->north, 0x1B);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.stopCount, 1u);
  // The player is a local object, so the tools must let go of it before it ends.
  qtool::SetWavePlayer(nullptr);
  player.Done();
  fs::remove(wav);
}

TEST_F(ToolWindowTest, CaptureShowsTheBoxesAndTheButton) {
  vtest::Click(tool_->folder->edit, 4, 4);
  vtest::PumpUntilIdle();
  // With TAVO_CAPTURE_DIR set, the picture is written there and kept for viewing. Otherwise it
  // goes to the temporary folder and is removed at the end; the process number in the name keeps
  // parallel runs apart.
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  const fs::path dir = keep ? fs::path(keep) : fs::temp_directory_path();
  const fs::path png = dir / ("tavo_toolwindow_" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(vtest::CaptureWindow(tool_, png.c_str()));
  int32_t w = 0, h = 0;
  vtest::PngPixel(png.c_str(), 0, 0, &w, &h);
  EXPECT_GT(w, 300);
  // The folder picture sits in the middle of the folder box's button.
  const vcom::TPoint at = vtest::ClientOffsetInCapture(tool_);
  vcom::TPoint p{tool_->folder->button->rect.width / 2, tool_->folder->button->rect.height / 2};
  tool_->folder->button->ConvertToAbs(&p);
  const uint32_t c = vtest::PngPixel(png.c_str(), at.x + p.x, at.y + p.y, nullptr, nullptr);
  EXPECT_EQ(c & 0xFF, 0xE8u) << std::hex << c;  // the folder's yellow (red channel)
  if (!keep) fs::remove(png);
}

}  // namespace
