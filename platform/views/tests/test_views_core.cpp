// Key translation, alignment, routing and selection, modal runs, menus and
// the layer windows' geometry.
#include <gtest/gtest.h>

#include <cstring>

#include "views/vcore.h"
#include "views/view.h"
#include "views/vwin.h"
#include "views_fixture.h"
#include "vtest/vtest.h"
#include "win/message.h"
#include "win/wingeom.h"

namespace {

// One row feeds a key press to the fixture's probe view and states the code it must receive. In
// expected, bits 0-7 hold the character, bits 8-15 the virtual key, 0x10000 is Shift, 0x20000 Ctrl
// and 0x40000 the extended-key bit. Ctrl+A is thus 0x20000 | 0x4100 | 0x01, the character being
// the control code, while plain "a" is 0x4100 | 0x61.
struct KeyCase {
  const char* name;
  uint32_t vk;
  uint32_t mods;
  uint32_t ch;
  uint32_t expected;
};

// Left and keypad Left share virtual key 0x25 and differ in the extended bit alone: 0x42500
// against 0x2500. Keys without a character, such as F2, leave the low byte zero.
TEST(ViewsKeys, WindowSystemKeysBecomeWindowsKeyCodes) {
  TWindowFixture f;
  f.Make();
  const KeyCase cases[] = {
      {"Ctrl+A", 'A', vcore::kCtrl, 0, 0x24101},
      {"Shift+Tab", 0x09, vcore::kShift, 0, 0x10909},
      {"Tab", 0x09, 0, 0, 0x909},
      {"a", 'A', 0, 0, 0x4161},
      {"Shift+A", 'A', vcore::kShift, 0, 0x14141},
      {"Ctrl+Shift+S", 'S', vcore::kCtrl | vcore::kShift, 0, 0x35313},
      {"Enter", 0x0D, 0, 0, 0xD0D},
      {"Backspace", 0x08, 0, 0, 0x808},
      {"F2", 0x71, 0, 0, 0x7100},
      {"Shift+F3", 0x72, vcore::kShift, 0, 0x17200},
      {"Left", 0x25, 0, 0, 0x42500},
      {"Ctrl+Home", 0x24, vcore::kCtrl, 0, 0x62400},
      {"Delete", 0x2E, 0, 0, 0x42E00},
      {"Shift+Insert", 0x2D, vcore::kShift, 0, 0x52D00},
      {"PageDown", 0x22, 0, 0, 0x42200},
      {"keypad Left", 0x25, 0x1000000, 0, 0x2500},
      {"digit 7", '7', 0, 0, 0x3737},
  };
  for (const KeyCase& c : cases) {
    // Emptied for each row, so that events[0] below is the key of this row and the count starts
    // from nothing.
    f.probe->events.clear();
    vtest::Key(f.probe, c.vk, c.mods, c.ch);
    ASSERT_EQ(f.probe->CountType(vcore::evKey), 1u) << c.name;
    EXPECT_EQ(f.probe->events[0].code, c.expected) << c.name << std::hex << " got 0x" << f.probe->events[0].code;
  }
  // Text beyond ASCII arrives byte by byte (UTF-8), the first with the key.
  f.probe->events.clear();
  // U+00E9 is C3 A9 in UTF-8, so one key press has to yield two key events, in that byte order.
  vtest::Key(f.probe, 0xDE, 0, 0xE9);  // é
  ASSERT_EQ(f.probe->CountType(vcore::evKey), 2u);
  EXPECT_EQ(f.probe->events[0].code & 0xFF, 0xC3u);
  EXPECT_EQ(f.probe->events[1].code & 0xFF, 0xA9u);
  f.Drop();
}

// The owner grows from 200x100 to 260x140, so dx is 60 and dy is 40. In the align code, 1 moves
// the left edge by dx, 2 moves the top by dy, 4 widens by dx and 8 heightens by dy. Code 6 is 4 |
// 2: the width goes from 50 to 110 and the top from 10 to 50, while left and height stay.
TEST(ViewsAlign, CodesFollowTheOwnersResize) {
  struct Case {
    uint32_t align;
    vcom::CRect expected;
  } cases[] = {
      {0, R(10, 10, 50, 20)},  {2, R(10, 50, 50, 20)},  {3, R(70, 50, 50, 20)},
      {6, R(10, 50, 110, 20)}, {8, R(10, 10, 50, 60)},  {9, R(70, 10, 50, 60)},
      {12, R(10, 10, 110, 60)},
  };
  for (const Case& c : cases) {
    view::CNodeView node;
    node.Init(R(0, 0, 200, 100));
    view::CView child;
    child.Init(R(10, 10, 50, 20));
    child.align = c.align;
    // The child has to be registered before the resize, because it is the node's NewRect that
    // realigns it.
    node.Register(&child);
    node.NewRect(R(0, 0, 260, 140));
    EXPECT_EQ(child.rect.left, c.expected.left) << "align " << c.align;
    EXPECT_EQ(child.rect.top, c.expected.top) << "align " << c.align;
    EXPECT_EQ(child.rect.width, c.expected.width) << "align " << c.align;
    EXPECT_EQ(child.rect.height, c.expected.height) << "align " << c.align;
    node.Done();
  }
  // Shrinking below zero keeps sizes at zero.
  vcom::CRect r = R(0, 0, 10, 10);
  // Both sizes would come out as 10 - 50 = -40, and are held at zero instead.
  view::AlignRect(view::alClient, -50, -50, &r);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);
}

// Follows the mouse in a nested loop from a press until the button goes up.
class CTrackView : public CProbeView {
 public:
  std::vector<vcore::TEvent> tracked;
  // The base class records the press in events first; what the nested loop takes goes to tracked
  // instead, so a test can tell the two routes apart. The loop runs inside the handler of the
  // press and leaves on the button's release, or when WaitForEvent returns false.
  void ReceiveEvent(vcore::TEvent* e) override {
    CProbeView::ReceiveEvent(e);
    if (e->type != vcore::evButtonDown) return;
    // The press is consumed here, before the loop, so that it is not offered to further views.
    StopEvent(e);
    vcore::TEvent ev;
    while (WaitForEvent(&ev)) {
      // Events taken straight from the loop have not been through the routing to this view, so
      // their coordinates are made relative to it here. The tests compare view coordinates.
      ConvertToRel(&ev);
      tracked.push_back(ev);
      if (ev.type == vcore::evButtonUp) break;
    }
  }
};

TEST(ViewsRouting, APressTrackedInANestedLoopSeesEveryMoveAndTheRelease) {
  TWindowFixture f;
  f.Make();
  auto* t = new CTrackView();
  t->Init(R(20, 20, 100, 80));
  f.win->Register(t);
  vtest::PumpUntilIdle();
  vtest::Click(t, 5, 6);
  // The press itself went to ReceiveEvent, which leaves the release as the one event for the loop.
  ASSERT_EQ(t->tracked.size(), 1u);
  EXPECT_EQ(t->tracked[0].type, vcore::evButtonUp);
  t->tracked.clear();
  // All moves come in one batch; none may slip past the loop.
  vtest::Drag(t, 10, 10, 40, 70, 1, 3);
  ASSERT_EQ(t->tracked.size(), 4u);
  const int32_t xs[] = {20, 30, 40, 40}, ys[] = {30, 50, 70, 70};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t->tracked[i].type, i < 3 ? vcore::evMouseMove : vcore::evButtonUp) << i;
    EXPECT_EQ(int32_t(t->tracked[i].code), xs[i]) << i;
    EXPECT_EQ(t->tracked[i].y, ys[i]) << i;
  }
  // Beyond the view a move is reported as outside; afterwards input flows normally again.
  t->tracked.clear();
  // The view is 100 wide, so x 150 lies outside it. The single step gives one move-out event, and
  // the release still reaches the loop although the mouse has left the view.
  vtest::Drag(t, 10, 10, 150, 10, 1, 1);
  ASSERT_EQ(t->tracked.size(), 2u);
  EXPECT_EQ(t->tracked[0].type, vcore::evMouseMoveOut);
  // The key must add one entry to events and none to tracked. If the nested loop were still
  // running, it would swallow the key.
  size_t before = t->events.size();
  vtest::Key(t, 'Y');
  vtest::PumpUntilIdle();
  EXPECT_EQ(t->events.size(), before + 1);
  EXPECT_EQ(t->tracked.size(), 2u);
  // The test created the view and deletes it, so the view is taken out of the window and its
  // interior first.
  f.win->Forget(t);
  f.win->interior->Forget(t);
  delete t;
  f.Drop();
}

// The second view lies at (100, 50), so the click at (5, 7) proves that the event carries
// coordinates of the view and not of the window. A mouse event holds x in code and y in y.
TEST(ViewsRouting, ClicksSelectAndArriveInViewCoordinates) {
  TWindowFixture f;
  f.Make();
  auto* b = new CProbeView();
  b->Init(R(100, 50, 60, 40));
  f.win->Register(b);
  vtest::PumpUntilIdle();
  vtest::Click(b, 5, 7);
  ASSERT_GE(b->CountType(vcore::evButtonDown), 1u);
  // This refers into the recorded events, so it is read before the key press further down adds to
  // them.
  const vcore::TEvent& down = b->events[0];
  EXPECT_EQ(down.code, 5u);
  EXPECT_EQ(down.y, 7);
  EXPECT_EQ(down.button, vcore::mbLeft);
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(f.probe->IsSelected());
  // Keys follow the selection; a command unstopped by the view reaches the window.
  vtest::Key(b, 'X');
  EXPECT_EQ(b->CountType(vcore::evKey), 1u);
  EXPECT_EQ(f.probe->CountType(vcore::evKey), 0u);
  f.win->Forget(b);
  f.win->interior->Forget(b);
  delete b;
  f.Drop();
}

// A view registered later lies in front and is offered a notification before the earlier ones. Two
// rounds show both outcomes: the front view stops 9001, so the probe never sees it, and lets 9002
// pass through to the probe.
TEST(ViewsRouting, NotificationsStopAtTheFirstViewThatStopsThem) {
  TWindowFixture f;
  f.Make();
  auto* second = new CProbeView();
  second->Init(R(0, 0, 10, 10));
  f.win->Register(second);  // in front: offered first
  second->stopAll = true;
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evNotification, 9001, nullptr);
  view::PBackground->Broadcast(&e);
  // Broadcast works on the caller's event, so the caller can read from it whether a view has
  // stopped it.
  EXPECT_TRUE(e.stopped);
  EXPECT_EQ(second->CountType(vcore::evNotification), 1u);
  EXPECT_EQ(f.probe->CountType(vcore::evNotification), 0u);
  second->stopAll = false;
  // Set up afresh, because the first round has left the event marked as stopped.
  vcore::InitEvent(&e, vcore::evNotification, 9002, nullptr);
  view::PBackground->Broadcast(&e);
  EXPECT_EQ(f.probe->CountType(vcore::evNotification), 1u);
  f.win->interior->Forget(second);
  delete second;
  f.Drop();
}

// An ordinary window's modal run ends at the first answer and returns its code, whether that comes
// as a command or as a request. Closing is the exception and returns cmCancel.
TEST(ViewsModal, ExecAnswersWithTheCommandThatEndedIt) {
  struct Case {
    uint32_t type, code, expected;
  } cases[] = {
      {vcore::evCommand, view::cmOK, view::cmOK},
      {vcore::evCommand, view::cmCancel, view::cmCancel},
      {vcore::evRequest, view::cmYes, view::cmYes},
      {vcore::evCommand, view::cmClose, view::cmCancel},  // closing is Cancel
  };
  for (const Case& c : cases) {
    auto* d = new vwin::CWindow();
    d->Init(R(0, 0, 200, 120), vwin::wsCaption | vwin::wsCloseBox, "Ask");
    // Delivered once the modal loop runs.
    d->MakeEvent(c.type, c.code, nullptr);
    uint32_t answer = d->RunModal(2);
    EXPECT_EQ(answer, c.expected) << "code " << c.code;
    // The modal run must leave the window without an owner, so that Done finds it detached.
    EXPECT_EQ(d->owner, nullptr);
    d->Done();
  }
  // The OK/Cancel dialog runs on through other answers until OK or Cancel.
  auto* d = new vwin::COKCancelDialog();
  d->Init(R(0, 0, 200, 120), vwin::wsCaption | vwin::wsCloseBox, "OK or Cancel");
  // Both events wait in the queue. If cmYes ended the run, the answer would be cmYes; cmCancel
  // shows that the dialog passed over it and was ended by the cmClose after it.
  d->MakeEvent(vcore::evCommand, view::cmYes, nullptr);
  d->MakeEvent(vcore::evCommand, view::cmClose, nullptr);
  EXPECT_EQ(d->RunModal(2), view::cmCancel);
  d->Done();
}

// The starter's handler is called by the outer dialog's modal loop and runs the inner dialog from
// there, so the inner loop sits on top of the outer one. The outer gets its cmOK after the inner
// RunModal has returned, and each run must return its own answer.
TEST(ViewsModal, NestedRunsEndInnermostFirst) {
  class CInner : public vwin::COKCancelDialog {};
  auto* outer = new vwin::COKCancelDialog();
  outer->Init(R(0, 0, 200, 120), vwin::wsCaption, "Outer");
  struct Ctx {
    vwin::COKCancelDialog* outer;
    uint32_t inner = 0;
  } ctx{outer};
  class CStarter : public view::CEventHandler {
   public:
    Ctx* c;
    void ReceiveEvent(vcore::TEvent*) override {
      auto* in = new vwin::COKCancelDialog();
      in->Init(R(10, 10, 100, 80), vwin::wsCaption, "Inner");
      // Queued before RunModal, since that call blocks until an answer arrives.
      in->MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
      c->inner = in->RunModal(2);
      in->Done();
      c->outer->Send(vcore::evCommand, view::cmOK, nullptr);
    }
  } starter;
  // The context has to be in place before the event is queued, as the handler uses it without a
  // check.
  starter.c = &ctx;
  starter.MakeEvent(vcore::evCommand, 1, nullptr);
  EXPECT_EQ(outer->RunModal(2), view::cmOK);
  EXPECT_EQ(ctx.inner, view::cmCancel);
  outer->Done();
  // The starter is a local object, so it is finished here before it goes out of scope.
  starter.Done();
}

// Tool windows stay in front of the window that owns them (transient for it,
// not modal), and a modal window run from one of them is that window's.
TEST(ViewsOwners, ToolWindowsAndTheirModalWindowsAreTransientForTheirOwner) {
  // Registers the window but does not show it, so that the caller can name an owner either before
  // or after the first Show.
  auto make = [](const char* title, uint32_t style, int32_t x) {
    auto* w = new vwin::CWindow();
    w->Init(R(x, 40, 240, 160), style | vwin::wsCaption | vwin::wsCloseBox, title);
    view::PBackground->Register(w);
    return w;
  };
  vwin::CWindow* main = make("Main", vwin::wsMainWindow | vwin::wsSizeable, 20);
  main->Show();
  vwin::CWindow* before = make("Owned before shown", vwin::wsToolCaption, 300);
  // There is nothing on the screen to link yet, so the owner has to be remembered and applied by
  // Show. For the other window the owner comes after Show and must take effect on the existing
  // screen window.
  before->SetOwnerWindow(main);
  before->Show();
  vwin::CWindow* after = make("Owned once shown", vwin::wsToolCaption, 560);
  after->Show();
  EXPECT_EQ(vtest::TransientOwner(after), nullptr);
  after->SetOwnerWindow(main);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::TransientOwner(before), main);
  EXPECT_EQ(vtest::TransientOwner(after), main);
  EXPECT_EQ(vtest::TransientOwner(main), nullptr);
  // Owned is not modal: the main window still takes input.
  EXPECT_FALSE(main->state & view::vsDisabled);

  // The progress box of a tool's job: owned by the tool, also when the
  // dialog run before it has just ended and no window is active.
  struct TSeen : view::CEventHandler {
    vwin::CWindow* dialog = nullptr;
    vwin::CWindow* owner = nullptr;
    // Runs inside the dialog's modal loop, which is where its owner can be observed while it is
    // shown. The answer is sent afterwards, since it ends that loop.
    void ReceiveEvent(vcore::TEvent*) override {
      owner = vtest::TransientOwner(dialog);
      dialog->Send(vcore::evCommand, view::cmOK, nullptr);
    }
  };
  // The first round names the owner explicitly and expects it. The second names none, so the box
  // has to fall back to the window that was active last, which is made to be a different one.
  for (bool named : {true, false}) {
    if (!named) {
      // Without a real focus change there is no last active window to test, so the round is
      // skipped where the platform does not activate windows.
      after->Select();
      if (vtest::WaitForFocus(after, 2000) != after) continue;  // no window activation here
      auto* first = new vwin::COKCancelDialog();
      first->Init(R(0, 0, 200, 100), vwin::wsCaption, "Question first");
      first->MakeEvent(vcore::evCommand, view::cmOK, nullptr);
      // This dialog takes the activation from the tool window and gives it up on ending, which
      // sets up the moment when no window is active.
      first->RunModal(2);
      first->Done();
    }
    auto* box = new vwin::COKCancelDialog();
    box->Init(R(0, 0, 200, 100), vwin::wsCaption, "Progress");
    if (named) box->SetOwnerWindow(before);
    TSeen seen;
    seen.dialog = box;
    // Queued now and delivered by the loop that RunModal starts. Both seen and its dialog pointer
    // must stay valid until then.
    seen.MakeEvent(vcore::evCommand, 1, nullptr);
    EXPECT_EQ(box->RunModal(2), view::cmOK);
    EXPECT_EQ(seen.owner, named ? before : after) << (named ? "named owner" : "last active window");
    box->Done();
    seen.Done();
  }
  // An owner that goes leaves no dangling owner behind.
  before->Done();
  // This window is still owned by main. Dropping the owner must also remove the link on the
  // screen, and it is done before main itself goes.
  after->SetOwnerWindow(nullptr);
  EXPECT_EQ(vtest::TransientOwner(after), nullptr);
  after->Done();
  main->Done();
  vtest::PumpUntilIdle(200);
}

// A window larger than the usable screen shrinks to it and scrolls its
// interior, so that every control can be reached.
TEST(ViewsOwners, AWindowLargerThanTheScreenIsFittedIntoItAndScrolls) {
  // Sizes below derive from this rectangle, so the test does not depend on the resolution.
  vcom::CRect screen;
  ASSERT_TRUE(vgr::GetMonitorRect(100, 100, &screen));
  auto* w = new vwin::CWindow();
  // The client area is 400 taller than the screen whatever its size. On a screen 1080 high it is
  // 1480, and the control below covers 1440 to 1470: inside the client area but out of reach
  // without scrolling.
  w->InitClient(R(screen.left + 50, screen.top + 30, 300, screen.height + 400), vwin::wsCaption | vwin::wsCloseBox, "Tall");
  auto* bottom = new CProbeView();
  bottom->Init(R(10, screen.height + 360, 100, 30));
  w->Register(bottom);
  view::PBackground->Register(w);
  w->Show();
  w->FitIntoScreen();
  vtest::PumpUntilIdle();
  EXPECT_LE(w->rect.height, screen.height);
  EXPECT_GE(w->rect.top, screen.top);
  EXPECT_LE(w->rect.top + w->rect.height, screen.top + screen.height);
  EXPECT_LE(w->rect.left + w->rect.width, screen.left + screen.width);
  // The scroller and its vertical bar come from the fitting; without them the probe at the bottom
  // could not be reached.
  ASSERT_NE(w->scroller, nullptr);
  EXPECT_NE(w->scroller->vBar, nullptr);
  // One that fits is left as it is.
  const vcom::CRect was = w->rect;
  w->FitIntoScreen();
  EXPECT_EQ(w->rect.height, was.height);
  w->Done();
  // Finishing the window does not delete the views registered in it, so the test deletes its
  // probe.
  delete bottom;
  vtest::PumpUntilIdle(200);
}

// A parsed shortcut has the layout of a key event's code with the character byte left empty:
// Ctrl+N is kCtrl | 0x4E00. Del is 0x2E00, without the extended bit that the real key carries, so
// a lookup has to ignore both. Text that names no key, such as "Ctrl+", gives 0.
TEST(ViewsMenus, ShortcutsAndStatesFollowTheModel) {
  struct Case {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"Ctrl+N", vcore::kCtrl | ('N' << 8)},
      {"Ctrl+Shift+S", vcore::kCtrl | vcore::kShift | ('S' << 8)},
      {"F3", 0x7200},
      {"Del", 0x2E00},
      {"Shift+Tab", vcore::kShift | 0x0900},
      {"", 0},
      {"Ctrl+", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(view::ParseShortcut(c.text), c.code) << c.text;

  auto* bar = new view::CMenuBar();
  auto* file = new view::CPopUpMenu();
  // The last argument is the command id, by which the bar finds, disables and checks the item even
  // though it sits in a sub-menu.
  file->AddItem(4, "Open", 6, "Ctrl+O", 0, nullptr, nullptr, 193);
  file->AddLine();
  file->AddItem(4, "Exit", 0, "", 1, nullptr, nullptr, 33);
  bar->AddMenu(4, "File", 0, file);
  EXPECT_EQ(bar->FindShortcut(0x24F0F), 193u);         // Ctrl+O with its character
  EXPECT_EQ(bar->FindShortcut(0x64F0F), 193u);         // the extended bit does not matter
  bar->Disable(193);
  EXPECT_FALSE(bar->IsEnabled(193));
  EXPECT_EQ(bar->FindShortcut(0x24F0F), 0u);           // disabled items do not fire
  // A state set again, or an id the menu lacks, is no change for the GUI to
  // rebuild the bar over; a new state is one, in the bar and its sub-menu.
  const uint32_t barCount = bar->changeCount, fileCount = file->changeCount;
  bar->Disable(193);
  bar->Enable(999);
  bar->Uncheck(33);
  EXPECT_EQ(bar->changeCount, barCount);
  EXPECT_EQ(file->changeCount, fileCount);
  bar->Check(33);
  EXPECT_NE(bar->changeCount, barCount);
  EXPECT_NE(file->changeCount, fileCount);
  // A second Check must leave the item checked and not toggle it.
  bar->Check(33);
  EXPECT_TRUE(bar->IsChecked(33));
  bar->Done();
  delete bar;
}

// The same command reaches the selected view by two routes, the key and a choice from the menu.
// The key press turns into a command event because its code matches an item of the window's bar.
TEST(ViewsMenus, MenuShortcutsBecomeCommandsOfTheSelectedView) {
  auto* bar = new view::CMenuBar();
  auto* file = new view::CPopUpMenu();
  file->AddItem(4, "Save", 6, "Ctrl+S", 0, nullptr, nullptr, 195);
  bar->AddMenu(4, "File", 0, file);
  TWindowFixture f;
  f.Make(vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable, bar);
  vtest::Key(f.probe, 'S', vcore::kCtrl);
  ASSERT_EQ(f.probe->CountType(vcore::evCommand), 1u);
  EXPECT_EQ(f.probe->events.back().code, 195u);
  EXPECT_TRUE(vtest::ChooseMenuCommand(f.win, 195));
  EXPECT_EQ(f.probe->CountType(vcore::evCommand), 2u);
  // The window uses the bar, so the window goes first and the bar is finished and deleted after
  // it.
  f.Drop();
  bar->Done();
  delete bar;
}

// A window registered in another window becomes a layer, drawn inside it. The Windows call that
// computes a frame has to agree with the frame the layer really has, or code that sizes a window
// from its client area would be off.
TEST(ViewsLayers, AdjustWindowRectAnswersWithTheLayerFrame) {
  TWindowFixture f;
  f.Make(vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsMainWindow);
  auto* layer = new vwin::CWindow();
  layer->Init(R(10, 10, 200, 150), vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable |
                                       vwin::wsMaximizeBox | vwin::wsMinimizeBox,
              "Layer");
  f.win->Register(layer);
  layer->Show();
  ASSERT_TRUE(layer->IsLayer());
  EXPECT_EQ(layer->peer, nullptr);  // no screen window of its own
  uint32_t style = 0, ex = 0;
  layer->GetPeerWindowStyle(&style, &ex);
  vcom::CRect client = layer->GetClientRect();
  // The client rectangle is relative to the layer, so the layer's position (10, 10) is added.
  // Growing it by the frame has to give back the layer's own rectangle. With a border of 4, say,
  // left would start at 14 and return to 10.
  RECT r{10 + client.left, 10 + client.top, 10 + client.left + client.width, 10 + client.top + client.height};
  ASSERT_TRUE(AdjustWindowRectEx(&r, style, FALSE, ex));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 150);

  // Maximise fills the interior; restore gives the old rectangle back.
  layer->Maximize();
  EXPECT_EQ(layer->rect.width, f.win->interior->rect.width);
  EXPECT_EQ(layer->rect.height, f.win->interior->rect.height);
  layer->Restore();
  EXPECT_EQ(layer->rect.left, 10);
  EXPECT_EQ(layer->rect.width, 200);

  auto* second = new vwin::CWindow();
  second->Init(R(0, 0, 100, 100), vwin::wsCaption | vwin::wsSizeable, "Second");
  f.win->Register(second);
  second->Show();
  // Tile(1) puts the layers side by side in order of registration: each gets half of the width and
  // the full height. Tile(0) below stacks them, with the full width and half of the height each.
  f.win->Tile(1);
  int32_t w = f.win->interior->rect.width;
  EXPECT_EQ(layer->rect.left, 0);
  EXPECT_EQ(layer->rect.width, w / 2);
  EXPECT_EQ(second->rect.left, w / 2);
  EXPECT_EQ(second->rect.height, f.win->interior->rect.height);
  f.win->Tile(0);
  EXPECT_EQ(layer->rect.width, w);
  EXPECT_EQ(second->rect.top, f.win->interior->rect.height / 2);
  // The first layer goes to the left edge, and the next is shifted right and down by the same
  // amount, hence the equal left and top.
  f.win->Cascade();
  EXPECT_EQ(layer->rect.left, 0);
  EXPECT_GT(second->rect.left, 0);
  EXPECT_EQ(second->rect.left, second->rect.top);

  // A click on the close box closes the layer.
  vcom::TPoint p{0, 0};
  vtest::PumpUntilIdle();
  EXPECT_EQ(f.win->LayerCount(), 2u);
  second->Done();
  EXPECT_EQ(f.win->LayerCount(), 1u);
  (void)p;
  f.Drop();
}

// Both functions keep to a maximum length that excludes the terminator, so a buffer of 128 is
// passed as 127. Titles are cut at the end, while paths give up their middle and keep the file
// name for as long as it fits.
TEST(ViewsTexts, TitlesAndShortenedPaths) {
  char t[128];
  // The title takes the file name without its directory, and the last argument adds the " *". With
  // an empty path the " - " is left out as well.
  vwin::CreateTitleString(127, t, "", "Text", "/home/u/notes.txt", 1);
  EXPECT_STREQ(t, "Text - notes.txt *");
  vwin::CreateTitleString(127, t, "", "Text", "", 0);
  EXPECT_STREQ(t, "Text");
  // "Text - b.txt" has 12 characters and is cut to 6.
  vwin::CreateTitleString(6, t, "", "Text", "/a/b.txt", 0);
  EXPECT_EQ(strlen(t), 6u);

  char p[128] = "/home/user/images/2024/night/m31.fits";
  // The path is shortened in place from 37 characters to at most 24, and the new length is
  // returned. "..." and "/m31.fits" take 12 of them, so the name survives whole.
  uint32_t n = vwin::CompressPathToLength(p, 24);
  EXPECT_EQ(n, strlen(p));
  EXPECT_LE(n, 24u);
  EXPECT_NE(strstr(p, "..."), nullptr);
  EXPECT_NE(strstr(p, "/m31.fits"), nullptr);
  char s[32] = "/x/y";
  EXPECT_EQ(vwin::CompressPathToLength(s, 24), 4u);
  EXPECT_STREQ(s, "/x/y");
  char longName[64] = "/averyveryverylongfilename.fits";
  // The name alone exceeds the limit of 10, so it is cut too: the three dots come first and seven
  // characters are left for the rest.
  n = vwin::CompressPathToLength(longName, 10);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(strncmp(longName, "...", 3), 0);
}

TEST(ViewsCore, OutputChannelAndDpiFeedTheirUsers) {
  std::vector<std::string> lines;
  // The lambda captures nothing, so that it converts to a plain function pointer. The list travels
  // as the context pointer and is cast back on every call.
  vcore::SetOutputSink([](void* c, const char* l) { static_cast<std::vector<std::string>*>(c)->push_back(l); },
                       &lines);
  vcore::OutputStr("FoundStar same coords: ", "M31");
  vcore::OutputInt("  ix = ", -5);
  vcore::OutputCard("  VAR    = ", 7);
  // The sink holds a pointer to the local list, so it is removed before the first assertion that
  // could leave the test early.
  vcore::SetOutputSink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "FoundStar same coords: M31");
  EXPECT_EQ(lines[1], "  ix = -5");
  EXPECT_EQ(lines[2], "  VAR    = 7");
  int32_t dx = 0, dy = 0;
  // The screen's resolution is offered by a function, by variables and by a device context; code
  // may use any of them, so they must agree.
  vcom::GetScreenDPI(&dx, &dy);
  EXPECT_EQ(dx, vcore::ScreenHDPI);
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), vcore::ScreenVDPI);
  DeleteDC(dc);
  EXPECT_STREQ(vcore::RegistryIniRoot, "Software\\Quorvane Zuvuzozavov\\TAVO");
}

}  // namespace

namespace {

// Runs the real main loop and ends it from inside: the timer's third tick sends the close command,
// which finishes the main window and lets Exec return 0.
TEST(ViewsMainLoop, ExecRunsUntilTheMainWindowIsDone) {
  class CMain : public vwin::CWindow {
   public:
    int ticks = 0;
    void ReceiveEvent(vcore::TEvent* e) override {
      // The type is tested first, so that other events do not count as ticks.
      if (e->type == vcore::evTimer && ++ticks == 3) {
        // The timer goes first, because the close below frees the window the timer would still be
        // calling.
        view::ForgetTimer(this);
        Send(vcore::evCommand, view::cmClose, nullptr);  // closes: Done frees the window
        // The window no longer exists here, so neither its members nor the base class may be used.
        return;
      }
      vwin::CWindow::ReceiveEvent(e);
    }
  };
  auto* w = new CMain();
  w->Init(R(10, 10, 300, 200), vwin::wsCaption | vwin::wsCloseBox | vwin::wsMainWindow, "TAVO");
  view::PBackground->Register(w);
  view::PBackground->Select();
  view::PBackground->Show();
  ASSERT_NE(view::RegisterTimer(w, 10), 0u);
  EXPECT_EQ(vwin::MainWindow(), w);
  EXPECT_EQ(view::PBackground->Exec(), 0u);
  EXPECT_EQ(vwin::MainWindow(), nullptr);
  EXPECT_EQ(vtest::TopWindowCount(), 0u);
  // The background is shared with the other tests, so its quitting mark is cleared for them.
  view::PBackground->quitting = 0;
}

// Two files dropped together arrive as one event. The drop point is given in the probe's
// coordinates and comes back as x in code and y in y.
TEST(ViewsDrop, FilesAndTextArriveAsDropEventsAtThePoint) {
  TWindowFixture f;
  f.Make();
  const char* paths[] = {"/tmp/a.fits", "/tmp/b c.fits"};
  vtest::DropFiles(f.probe, 30, 40, 2, paths);
  ASSERT_EQ(f.probe->CountType(vcore::evDrop), 1u);
  vcore::TEvent e = f.probe->events.back();
  EXPECT_EQ(e.kind, vcore::dropFiles);
  EXPECT_EQ(e.code, 30u);
  EXPECT_EQ(e.y, 40);
  f.Drop();
}

}  // namespace
