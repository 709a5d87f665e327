// The message model on the GUI thread: sends from workers, post order, timers,
// and no deadlock while the GUI thread waits on a worker that sends to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "views/vcore.h"
#include "views/view.h"
#include "views_fixture.h"
#include "vtest/vtest.h"
#include "win/message.h"
#include "win/msgbox.h"
#include "win/sync.h"

namespace {

// Both numbers lie above WM_USER, so they cannot be mistaken for a system message such as
// WM_TIMER, which the handler counts apart.
constexpr UINT kDouble = WM_USER + 1;
constexpr UINT kSeq = WM_USER + 2;

// Records what reaches it by two paths: window messages through ReceiveMsg, framework events
// through ReceiveEvent. The vectors and winTimers have no lock, so they must be touched on the GUI
// thread alone; workers go through the message queue. Only handledOn is atomic.
class CMsgHandler : public view::CEventHandler {
 public:
  std::atomic<DWORD> handledOn{0};
  std::vector<WPARAM> seq;
  std::vector<uint32_t> ticks;       // framework timer ids
  std::vector<uint32_t> viewTicks;   // view timer ids
  int winTimers = 0;
  // A return of 1 marks the message as answered, and *result is what a sender gets back: kDouble
  // with 21 yields 42. A return of 0 leaves the message unanswered here.
  BOOLEAN ReceiveMsg(UINT m, WPARAM w, LPARAM, LRESULT* result) override {
    if (m == kDouble) {
      handledOn = GetCurrentThreadId();
      *result = static_cast<LRESULT>(w * 2);
      return 1;
    }
    if (m == kSeq) {
      seq.push_back(w);
      *result = 0;
      return 1;
    }
    if (m == WM_TIMER) {
      ++winTimers;
      *result = 0;
      return 1;
    }
    return 0;
  }
  // The two timer kinds differ only by event type; in both, code carries the timer id.
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evTimer) ticks.push_back(e->code);
    if (e->type == vcore::evViewTimer) viewTicks.push_back(e->code);
  }
};

// The peer window is made on the thread that runs the test, which makes that thread the GUI
// thread. gtest calls TearDown after a failed ASSERT too, so Done still runs.
struct MsgTest : ::testing::Test {
  CMsgHandler h;
  void SetUp() override { ASSERT_TRUE(h.CreatePeerWindow()); }
  void TearDown() override { h.Done(); }
};

TEST_F(MsgTest, WorkerSendBlocksUntilTheGuiThreadHandledIt) {
  const DWORD gui = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::atomic<LRESULT> result{0};
  std::thread worker([&] {
    // A send to another thread's window returns only after that thread has handled it, so done
    // cannot be set early.
    result = SendMessageA(h.hwnd, kDouble, 21, 0);
    done = true;
  });
  // Not handled before the GUI thread runs its loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause gives the worker time to enter its send. A worker that starts late leaves done false
  // as well, so slow scheduling cannot fail this check.
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<std::atomic<bool>*>(c)->load(); },
                               &done, 5000));
  // The join must follow the pumping: joining first would wait for a thread that is itself waiting
  // for this one.
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(h.handledOn.load(), gui);
}

TEST_F(MsgTest, PostedMessagesArriveInOrder) {
  std::thread worker([&] {
    for (WPARAM i = 0; i < 200; ++i) PostMessageA(h.hwnd, kSeq, i, 0);
  });
  // Joining before pumping works here because a post only queues and returns, unlike a send.
  worker.join();
  vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<CMsgHandler*>(c)->seq.size() >= 200; }, &h, 5000);
  ASSERT_EQ(h.seq.size(), 200u);
  for (WPARAM i = 0; i < 200; ++i) EXPECT_EQ(h.seq[i], i);
}

TEST_F(MsgTest, GuiWaitingOnAWorkerThatSendsDoesNotDeadlock) {
  // Manual reset, initially unsignalled: once the worker sets it, it stays set, however often it
  // is waited on.
  HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(finished, nullptr);
  std::atomic<LRESULT> result{0};
  std::thread worker([&] {
    result = SendMessageA(h.hwnd, kDouble, 50, 0);
    SetEvent(finished);
  });
  // The GUI thread waits for the worker in a message wait, as a modal
  // progress does, dispatching what the queue holds.
  view::EnterDispatchLoop();
  DWORD r = WAIT_TIMEOUT;
  uint32_t start = vcore::GetTimeMS();
  while (vcore::GetTimeMS() - start < 5000) {
    // QS_ALLINPUT includes sent messages, so the worker's send ends the wait; MWMO_INPUTAVAILABLE
    // also wakes it for input already seen but still queued. WAIT_OBJECT_0 means the event, any
    // other value leads to another round of dispatching.
    r = MsgWaitForMultipleObjectsEx(1, &finished, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) break;
    MSG m;
    while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
  }
  view::LeaveDispatchLoop();
  worker.join();
  EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_EQ(result.load(), 100);
  CloseHandle(finished);
}

TEST_F(MsgTest, FrameworkAndViewTimersTickUntilForgotten) {
  uint32_t id = view::RegisterTimer(&h, 15);
  ASSERT_NE(id, 0u);
  // Here the caller picks the id, while RegisterTimer returns one; each must come back in its own
  // event type.
  ASSERT_TRUE(view::RegisterTimerId(&h, 25, 4088));
  EXPECT_TRUE(vtest::HasTimer(&h, vcore::evTimer, id));
  EXPECT_TRUE(vtest::HasTimer(&h, vcore::evViewTimer, 4088));
  vtest::PumpFor(250);
  // 250 ms hold about 16 periods of 15 ms and 10 of 25 ms; the low bounds leave room for a loaded
  // machine.
  EXPECT_GE(h.ticks.size(), 3u);
  EXPECT_GE(h.viewTicks.size(), 2u);
  for (uint32_t t : h.ticks) EXPECT_EQ(t, id);
  for (uint32_t t : h.viewTicks) EXPECT_EQ(t, 4088u);
  view::ForgetTimer(&h);
  view::ForgetTimerId(&h, 4088);
  EXPECT_FALSE(vtest::HasTimer(&h, vcore::evTimer, 0));
  size_t a = h.ticks.size(), b = h.viewTicks.size();
  vtest::PumpFor(120);
  EXPECT_EQ(h.ticks.size(), a);
  EXPECT_EQ(h.viewTicks.size(), b);
}

TEST_F(MsgTest, WindowTimersOfThePeerWindowArriveThroughTheLoop) {
  // Without a callback the ticks come as WM_TIMER to the window, and ReceiveMsg counts them.
  ASSERT_NE(SetTimer(h.hwnd, 7, 15, nullptr), 0u);
  vtest::PumpFor(200);
  KillTimer(h.hwnd, 7);
  EXPECT_GE(h.winTimers, 3);
}

TEST_F(MsgTest, QueuedEventsFromAWorkerReachTheHandlerOnTheGuiThread) {
  class CRec : public view::CEventHandler {
   public:
    std::vector<uint32_t> codes;
    DWORD thread = 0;
    void ReceiveEvent(vcore::TEvent* e) override {
      codes.push_back(e->code);
      thread = GetCurrentThreadId();
    }
  } rec;
  std::thread worker([&] {
    for (uint32_t i = 0; i < 5; ++i) rec.MakeEvent(vcore::evNotification, 9100 + i, nullptr);
  });
  worker.join();
  vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<CRec*>(c)->codes.size() >= 5; }, &rec, 3000);
  ASSERT_EQ(rec.codes.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rec.codes[i], 9100 + i);
  EXPECT_EQ(rec.thread, GetCurrentThreadId());
  rec.Done();
}

TEST_F(MsgTest, SendsAreServedInsideAModalRun) {
  // A worker's send while a dialog runs modally; the send ends the dialog.
  class CDlg : public vwin::COKCancelDialog {
   public:
    BOOLEAN ReceiveMsg(UINT m, WPARAM w, LPARAM l, LRESULT* r) override {
      if (m == kDouble) {
        *r = static_cast<LRESULT>(w * 2);
        // The result is stored before the command ends the modal run, so the waiting sender still
        // gets 8 for its 4.
        Send(vcore::evCommand, view::cmOK, nullptr);
        return 1;
      }
      return vwin::COKCancelDialog::ReceiveMsg(m, w, l, r);
    }
  };
  auto* d = new CDlg();
  d->Init(R(0, 0, 200, 100), vwin::wsCaption | vwin::wsCloseBox, "Modal");
  std::atomic<LRESULT> result{0};
  // Read before the worker starts, so that the worker uses only the handle and does not touch the
  // dialog object.
  HWND target = d->hwnd;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    result = SendMessageA(target, kDouble, 4, 0);
  });
  uint32_t answer = d->RunModal(2);
  worker.join();
  EXPECT_EQ(answer, view::cmOK);
  EXPECT_EQ(result.load(), 8);
  d->Done();
}

}  // namespace

namespace {

TEST(ViewsMessageBox, BoxesFromAnyThreadTakeTheScriptedAnswer) {
  vtest::ClearAnswers();
  vtest::QueueAnswer(1, 6);  // Yes
  EXPECT_EQ(MessageBoxA(nullptr, "Save image?", "Warning", MB_YESNO), IDYES);
  EXPECT_STREQ(vtest::LastDialogText(), "Save image?");
  // The scripted number is not the ID that MessageBoxA returns: 5 comes back as IDCANCEL, which is
  // 2.
  vtest::QueueAnswer(1, 5);
  // 0 can stand for "not answered yet", since no button ID is 0.
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = MessageBoxA(nullptr, "Stop?", "Info", MB_OKCANCEL); });
  vtest::PumpUntil([](void* c) -> BOOLEAN { return static_cast<std::atomic<int>*>(c)->load() != 0; }, &answer,
                   5000);
  worker.join();
  EXPECT_EQ(answer.load(), IDCANCEL);
  // Both scripted answers are used up, which makes the next box an unscripted one.
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  // Unscripted on a headless screen: the default button, never a hang.
  EXPECT_EQ(MessageBoxA(nullptr, "Done", "Info", MB_OK), IDOK);
}

}  // namespace
