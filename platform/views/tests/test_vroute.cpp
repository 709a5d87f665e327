// Events take one route: from the control up the view tree to the first view
// that stops them, queued or sent alike. Focus follows shown and closed windows.
// Driven with vtest's pointer and keys, as a user would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "views/vcont.h"
#include "win/keys.h"
#include "views_fixture.h"

namespace {

class CRecordWindow : public vwin::CWindow {
 public:
  std::vector<uint32_t> commands;
  uint32_t stopCode = 0;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (!e->stopped && (e->type & vcore::evCommandMask) && e->code >= 1000) {
      commands.push_back(e->code);
      if (e->code == stopCode) StopEvent(e);
    }
    vwin::CWindow::ReceiveEvent(e);
  }
};

vcont::CButton* AddButton(view::CNodeView* into, vcom::CRect r, uint32_t command, const char* text) {
  auto* b = new vcont::CButton();
  b->Init(r, command, uint32_t(strlen(text)), text, -1);
  into->Register(b);
  return b;
}

// Clicks a view once a nested loop (a modal run) is under way.
class CLaterClick : public view::CEventHandler {
 public:
  view::CView* target = nullptr;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type != vcore::evTimer) return;
    view::ForgetTimer(this);
    if (target) vtest::Click(target, 4, 4);
  }
};

}  // namespace

TEST(VRoute, AClickedButtonReachesItsWindowThroughTheInterior) {
  TViewsApp app;
  auto* w = new CRecordWindow();
  w->Init(R(60, 60, 300, 200), vwin::wsCaption | vwin::wsCloseBox, "Buttons");
  vcont::CButton* a = AddButton(w, R(10, 10, 90, 26), 1201, "Apply");
  vcont::CButton* b = AddButton(w, R(10, 50, 90, 26), 1202, "Other");
  ASSERT_NE(a->owner, static_cast<view::CNodeView*>(w));  // it sits in the interior
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");

  w->stopCode = 1201;
  vtest::Click(a, 10, 10);
  vtest::PumpUntilIdle();
  vtest::Click(b, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->commands, (std::vector<uint32_t>{1201, 1202}));

  // A sent command takes the same road, and a view that stops it ends the road.
  w->commands.clear();
  a->owner->Send(vcore::evCommand, 1203, nullptr);
  EXPECT_EQ(w->commands, (std::vector<uint32_t>{1203}));
  w->Done();
  delete a;
  delete b;
  vtest::PumpUntilIdle();
}

TEST(VRoute, OKAndCancelButtonsAndTheCloseBoxEndAModalDialog) {
  TViewsApp app;
  struct TCase {
    int how;  // 0 OK button, 1 Cancel button, 2 close box
    uint32_t answer;
  } cases[] = {{0, view::cmOK}, {1, view::cmCancel}, {2, view::cmCancel}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    auto* d = new vwin::COKCancelDialog();
    d->Init(R(100, 100, 260, 120), vwin::wsCaption | vwin::wsCloseBox, "Question");
    vcont::CButton* ok = AddButton(d, R(60, 50, 80, 26), view::cmOK, "OK");
    vcont::CButton* cancel = AddButton(d, R(150, 50, 80, 26), view::cmCancel, "Cancel");
    d->okButton = ok;
    d->cancelButton = cancel;
    CLaterClick later;
    struct TCloser : view::CEventHandler {
      vwin::CWindow* w = nullptr;
      std::string layout;
      void ReceiveEvent(vcore::TEvent* e) override {
        if (e->type != vcore::evTimer) return;
        view::ForgetTimer(this);
        layout = vtest::LayoutReport(w);
        vtest::CloseBox(w);
      }
    } closer;
    closer.w = d;
    if (c.how == 2) {
      view::RegisterTimer(&closer, 30);
    } else {
      later.target = c.how == 0 ? static_cast<view::CView*>(ok) : cancel;
      view::RegisterTimer(&later, 30);
    }
    EXPECT_EQ(d->RunModal(1), c.answer);
    EXPECT_EQ(closer.layout, "");
    view::ForgetTimer(&later);
    view::ForgetTimer(&closer);
    d->Done();
    delete ok;
    delete cancel;
    vtest::PumpUntilIdle();
  }
}

TEST(VRoute, AShownWindowTakesTheKeysAndAClosedOneGivesThemBack) {
  TViewsApp app;
  TWindowFixture main;
  main.Make();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::WaitForFocus(main.win), main.win);

  // Selected while hidden, then shown: it takes the keyboard.
  auto* second = new vwin::CWindow();
  second->Init(R(200, 200, 200, 120), vwin::wsCaption | vwin::wsCloseBox, "Second");
  auto* probe2 = new CProbeView();
  probe2->Init(R(0, 0, 100, 50));
  second->Register(probe2);
  view::PBackground->RegisterFirst(second);
  probe2->Select();  // selects the window too, while it is hidden
  second->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::WaitForFocus(second), second);
  ASSERT_TRUE(vtest::KeyToFocus('Q'));
  vtest::PumpUntilIdle();
  EXPECT_EQ(probe2->CountType(vcore::evKey), 1u);
  EXPECT_EQ(main.probe->CountType(vcore::evKey), 0u);

  // Closed: the keys go back to the window before, without a click.
  second->Done();
  delete probe2;
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::WaitForFocus(main.win), main.win);
  ASSERT_TRUE(vtest::KeyToFocus('W'));
  vtest::PumpUntilIdle();
  EXPECT_EQ(main.probe->CountType(vcore::evKey), 1u);

  // Hidden without being closed (a dialog its owner keeps): the same.
  auto* third = new vwin::CWindow();
  third->Init(R(220, 220, 160, 100), vwin::wsCaption | vwin::wsCloseBox, "Third");
  view::PBackground->Register(third);
  third->Show();
  EXPECT_EQ(vtest::WaitForFocus(third), third);
  third->Hide();
  EXPECT_EQ(vtest::WaitForFocus(main.win), main.win);
  ASSERT_TRUE(vtest::KeyToFocus('E'));
  vtest::PumpUntilIdle();
  EXPECT_EQ(main.probe->CountType(vcore::evKey), 2u);
  third->Done();
  main.Drop();
}

TEST(VRoute, TabLeavesTheTextOfAComboBoxForTheNextControl) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->Init(R(40, 40, 300, 120), vwin::wsCaption | vwin::wsCloseBox, "Tab");
  auto* combo = new vcont::CComboBox();
  combo->Init(R(10, 10, 200, 24), 63, vcont::cbEditable);
  w->Register(combo);
  vcont::CButton* button = AddButton(w, R(10, 50, 90, 26), 1210, "Apply");
  view::PBackground->Register(w);
  combo->Select();
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::SelectedView(w), static_cast<view::CView*>(combo->edit));
  ASSERT_TRUE(vtest::KeyToFocus(0x09));
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::SelectedView(w), static_cast<view::CView*>(button));
  ASSERT_TRUE(vtest::KeyToFocus(0x09, vcore::kShift));
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::SelectedView(w), static_cast<view::CView*>(combo->edit));
  w->Done();
  combo->Done();
  delete combo;
  delete button;
  vtest::PumpUntilIdle();
}

// A dialog taller than the screen's area is shrunk into it and its client
// scrolls: the keys bring each control into view, where the pointer reaches it.
TEST(VRoute, ADialogTallerThanTheScreenScrollsToEveryControl) {
  TViewsApp app;
  vcom::CRect area;
  ASSERT_TRUE(vgr::GetMonitorRect(0, 0, &area));
  const int32_t tall = area.height + 400;
  auto* d = new vwin::COKCancelDialog();
  d->Init(R(area.left, area.top, 300, tall), vwin::wsCaption | vwin::wsCloseBox, "Long form");
  auto* first = new vcont::CEditBox();
  first->Init(R(10, 10, 120, 24), 20, "");
  d->Register(first);
  auto* last = new vcont::CEditBox();
  last->Init(R(10, tall - 110, 120, 24), 20, "");
  d->Register(last);
  vcont::CButton* ok = AddButton(d, R(10, tall - 70, 80, 26), view::cmOK, "OK");
  d->okButton = ok;

  struct TUser : view::CEventHandler {
    vwin::COKCancelDialog* d = nullptr;
    vcont::CEditBox *first = nullptr, *last = nullptr;
    vcont::CButton* ok = nullptr;
    vcom::CRect area{}, placed{};
    bool scrolls = false, lastShown = false, okShown = false;
    std::string layout;
    // Inside the client's visible part (the scroll bar not counted).
    bool Shown(view::CView* v) {
      vcom::TPoint o = vtest::ViewOrigin(v);
      vcom::CRect vis = d->scroller->GetVisibleRect();
      return o.y >= 0 && o.y + v->rect.height <= vis.height;
    }
    void ReceiveEvent(vcore::TEvent* e) override {
      if (e->type != vcore::evTimer) return;
      view::ForgetTimer(this);
      placed = d->rect;
      scrolls = d->scroller && d->scroller->vBar;
      if (!scrolls) {
        d->Send(vcore::evCommand, view::cmCancel, nullptr);
        return;
      }
      layout = vtest::LayoutReport(d);
      vtest::Key(first, VK_TAB);
      vtest::PumpUntilIdle();
      lastShown = Shown(last);
      vtest::CaptureWindow(d, testsupport::CaptureFile("views_tab_order.png").c_str());
      vtest::Key(last, '7');
      vtest::Key(last, VK_TAB);
      vtest::PumpUntilIdle();
      okShown = Shown(ok);
      vtest::Click(ok, 10, 10);
    }
  } user;
  user.d = d;
  user.first = first;
  user.last = last;
  user.ok = ok;
  view::RegisterTimer(&user, 30);
  EXPECT_EQ(d->RunModal(1), view::cmOK);
  view::ForgetTimer(&user);
  EXPECT_TRUE(user.scrolls);
  EXPECT_GE(user.placed.top, area.top);
  EXPECT_LE(user.placed.top + user.placed.height, area.top + area.height);
  EXPECT_TRUE(user.lastShown);
  EXPECT_TRUE(user.okShown);
  EXPECT_STREQ(last->Text(), "7");
  EXPECT_EQ(user.layout, "");
  d->Done();
  delete first;
  delete last;
  delete ok;
  vtest::PumpUntilIdle();
}

namespace {

// Shows the text pointer while the mouse is over it, as text views do.
class CBeamView : public CProbeView {
 public:
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evMouseMove) {
      vgr::SetStockMouse(7);
      StopEvent(e);
      return;
    }
    CProbeView::ReceiveEvent(e);
  }
};

}  // namespace

TEST(VRoute, TheWaitPointerStaysOverEveryWindowUntilItIsTakenBack) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->Init(R(60, 60, 300, 200), vwin::wsCaption | vwin::wsCloseBox, "Pointer");
  auto* beam = new CBeamView;
  beam->Init(R(150, 10, 100, 60));
  w->Register(beam);
  vcont::CButton* button = AddButton(w, R(10, 10, 90, 26), 1201, "Apply");
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  // Hovering sets and clears the view's own pointer.
  vtest::MouseMove(beam, 5, 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PointerShown(w), 7u);
  vtest::MouseMove(button, 5, 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PointerShown(w), 0u);

  // A long operation shows the wait pointer; moves do not take it away, and a
  // window opened meanwhile (a progress window) shows it as well.
  vgr::SetStockMouse(11);
  EXPECT_EQ(vtest::PointerShown(w), 11u);
  auto* progress = new vwin::CWindow();
  progress->Init(R(120, 120, 200, 80), vwin::wsCaption, "Progress");
  vcont::CButton* cancel = AddButton(progress, R(10, 10, 90, 26), view::cmCancel, "Cancel");
  view::PBackground->Register(progress);
  progress->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PointerShown(progress), 11u);
  for (view::CView* over : {static_cast<view::CView*>(button), static_cast<view::CView*>(cancel)}) {
    vtest::MouseMove(over, 6, 6);
    vtest::PumpUntilIdle();
  }
  EXPECT_EQ(vgr::GetStockMouse(), 11u);
  EXPECT_EQ(vtest::PointerShown(w), 11u);
  EXPECT_EQ(vtest::PointerShown(progress), 11u);
  EXPECT_EQ(vtest::LayoutReport(progress), "");

  // Taken back, the normal pointer returns everywhere and moves keep it.
  vgr::SetStockMouse(0);
  vtest::MouseMove(button, 7, 7);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PointerShown(w), 0u);
  EXPECT_EQ(vtest::PointerShown(progress), 0u);
  progress->Done();
  delete cancel;
  w->Done();
  delete button;
  delete beam;
  vtest::PumpUntilIdle();
}
