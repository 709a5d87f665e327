// The window-message model across threads.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "win/timescale.h"
#include "win/windows.h"

namespace {

// Drives message queues, waits, timers and queue hooks by letting several threads talk to windows.
// A window belongs to the thread that created it, and a message sent from another thread is
// handled only when the owner reads its queue or waits for messages, so many tests pump on one
// thread while a worker sends. TestProc answers the custom messages, noting some in a Recorder
// attached to the window, and LoopThread supplies a window whose loop runs on a thread of its own.
// The test bodies run on one thread and therefore share its queue, so leftovers must be drained or
// die with their window.
constexpr UINT kAdd = WM_USER + 1;     // returns wParam + lParam
constexpr UINT kRecord = WM_USER + 2;  // appends wParam to the recorder
constexpr UINT kRelay = WM_USER + 3;   // sends kAdd to the window in wParam
constexpr UINT kQuit = WM_USER + 4;

// The vectors have no lock: the window's own thread fills them, and another thread may read them
// only after joining it.
struct Recorder {
  std::vector<WPARAM> seen;
  std::vector<UINT> timers;
  std::atomic<int> destroyed{0};
};

LRESULT TestProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Null while the window is being created, because MakeWindow attaches the recorder only
  // afterwards, and null for windows made without one. The cases below therefore test it.
  auto* rec = reinterpret_cast<Recorder*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  switch (msg) {
    case kAdd: return (LRESULT)w + l;
    case kRecord:
      if (rec) rec->seen.push_back(w);
      return 0;
    // A send from inside a handler. The inner answer is 40 + 2 = 42, so 1042 proves that both
    // handlers ran.
    case kRelay: return SendMessageA(reinterpret_cast<HWND>(w), kAdd, 40, 2) + 1000;
    // PostQuitMessage acts on the calling thread, so this ends the loop of the thread that owns
    // the window.
    case kQuit: PostQuitMessage((int)w); return 0;
    case WM_TIMER:
      if (rec) rec->timers.push_back((UINT)w);
      return 0;
    case WM_DESTROY:
      if (rec) ++rec->destroyed;
      return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

void RegisterTestClass() {
  // The static initialiser registers the class once per process. A second registration under the
  // same name would fail, and every test that needs the class calls this function.
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "TestWindow";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND MakeWindow(Recorder* rec = nullptr) {
  HWND h = CreateWindowExA(0, "TestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // The window keeps a bare pointer, so the recorder must outlive it: WM_DESTROY still counts in
  // it.
  if (h && rec) SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
  return h;
}

// Runs a message loop on its own thread with one window until WM_QUIT.
struct LoopThread {
  // Written by the loop thread before it sets the ready event, so it can be read once the
  // constructor has returned.
  HWND hwnd = nullptr;
  Recorder rec;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread th;
  int quitCode = -1;

  LoopThread() {
    RegisterTestClass();
    th = std::thread([this] {
      // The window has to be created on this thread, because its messages go to the queue of the
      // creating thread.
      hwnd = MakeWindow(&rec);
      SetEvent(ready);
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      // GetMessageA returns 0 for WM_QUIT, whose wParam carries the value given to
      // PostQuitMessage.
      quitCode = (int)m.wParam;
      // Only the owner may destroy a window, so it happens here, before the thread ends.
      DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
  }
  ~LoopThread() {
    // Some tests post kQuit and join by themselves to inspect the results; then only the event is
    // left to close.
    if (th.joinable()) {
      PostMessageA(hwnd, kQuit, 0, 0);
      th.join();
    }
    CloseHandle(ready);
  }
};

TEST(Messages, SendFromWorkerBlocksUntilHandledAndReturnsResult) {
  RegisterTestClass();
  Recorder rec;
  HWND h = MakeWindow(&rec);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), GetCurrentThreadId());
  // On the owner thread the call is direct.
  EXPECT_EQ(SendMessageA(h, kAdd, 2, 3), 5);

  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessageA(h, kAdd, 20, 22);
    returned = true;
  });
  // The worker stays blocked while the owner does not read its queue.
  Sleep(50);
  EXPECT_FALSE(returned.load());
  // The high word of GetQueueStatus tells which kinds of input are waiting now, here the worker's
  // send.
  EXPECT_NE(GetQueueStatus(QS_SENDMESSAGE) >> 16, 0u);
  MSG m;
  while (!returned) {
    // A sent message is handled inside PeekMessageA and never returned by it, so kAdd runs here
    // without a DispatchMessageA.
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
    Sleep(1);
  }
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_EQ(rec.destroyed.load(), 1);
}

TEST(Messages, PostOrderIsKeptAndFiltersApply) {
  RegisterTestClass();
  Recorder rec;
  HWND h = MakeWindow(&rec);
  std::thread worker([&] {
    for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageA(h, kRecord, i, 0));
  });
  worker.join();
  // Posted after the 100 window messages, yet read first below, because the filter value -1 skips
  // messages that belong to a window.
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 50, 7, 0));
  MSG m;
  // Thread messages only.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>((intptr_t)-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 50u);
  EXPECT_EQ(m.hwnd, nullptr);
  // A range that excludes everything finds nothing; NOREMOVE leaves the message.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 100, WM_USER + 200, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, h, kRecord, kRecord, PM_NOREMOVE));
  // The oldest kRecord carries 0. It stays queued, so the loop below still dispatches all 100.
  EXPECT_EQ(m.wParam, 0u);
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  ASSERT_EQ(rec.seen.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(rec.seen[i], i);
  DestroyWindow(h);
}

TEST(Messages, DeadWindowsRefusePostsAndSends) {
  RegisterTestClass();
  HWND h = MakeWindow();
  ASSERT_TRUE(PostMessageA(h, kRecord, 1, 0));
  ASSERT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessageA(h, kRecord, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // 0 could also be a genuine answer; the last error tells the failure apart.
  EXPECT_EQ(SendMessageA(h, kAdd, 1, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // the posted one went with it
  EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u);
  EXPECT_FALSE(DestroyWindow(h));
}

TEST(Messages, WindowsDieWithTheirThreadAndWaitingSendersAreReleased) {
  RegisterTestClass();
  HWND h = nullptr;
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    h = MakeWindow();
    SetEvent(created);
    WaitForSingleObject(finish, INFINITE);  // never reads its queue
  });
  WaitForSingleObject(created, INFINITE);
  // The owner never serves this send. It returns 0 once the owner's thread has ended and taken its
  // window along.
  std::thread sender([&] { EXPECT_EQ(SendMessageA(h, kAdd, 1, 1), 0); });
  // Gives the sender time to be blocked in its send before the owner is allowed to finish.
  Sleep(30);
  SetEvent(finish);
  owner.join();
  sender.join();
  EXPECT_FALSE(IsWindow(h));
  CloseHandle(created);
  CloseHandle(finish);
}

TEST(Messages, ThreadsSendingToEachOtherDoNotDeadlock) {
  RegisterTestClass();
  HWND mine = MakeWindow();
  LoopThread other;
  // The other thread's handler sends back to us while we wait for it.
  EXPECT_EQ(SendMessageA(other.hwnd, kRelay, reinterpret_cast<WPARAM>(mine), 0), 1042);
  // And the other way round, with our thread serving inside its own send.
  std::atomic<bool> done{false};
  // Our window gets kRelay inside the pump below and sends kAdd on to the other thread, while this
  // third thread waits for the outcome.
  std::thread third([&] {
    EXPECT_EQ(SendMessageA(mine, kRelay, reinterpret_cast<WPARAM>(other.hwnd), 0), 1042);
    done = true;
  });
  MSG m;
  while (!done) {
    // Setting done doesn't wake this wait, so the 20 ms limit makes the loop look at it again.
    if (MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0)
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  third.join();
  DestroyWindow(mine);
}

// The exit code of the thread carries the answer to the test: 30 + 3 = 33.
DWORD SendFromWorker(LPVOID p) { return (DWORD)SendMessageA(static_cast<HWND>(p), kAdd, 30, 3); }

TEST(Messages, WaitingOnAWorkerThatSendsToUsDoesNotDeadlock) {
  RegisterTestClass();
  HWND h = MakeWindow();
  HANDLE workers[3];
  for (HANDLE& w : workers) w = CreateThread(nullptr, 0, SendFromWorker, h, 0, nullptr);
  // The pattern of a modal progress window: wait for the workers, handle what they send.
  int ended = 0;
  bool done[3] = {};
  while (ended < 3) {
    // The handle of a finished thread stays signalled and would end every later wait at once, so
    // only the running workers are passed. map leads back from the packed index: once worker 0 has
    // ended, live holds workers 1 and 2, and a result of WAIT_OBJECT_0 means worker 1.
    HANDLE live[3];
    int map[3];
    DWORD n = 0;
    for (int i = 0; i < 3; ++i)
      if (!done[i]) map[n] = i, live[n++] = workers[i];
    DWORD r = MsgWaitForMultipleObjectsEx(n, live, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    ASSERT_NE(r, WAIT_TIMEOUT);
    // Results below n name a handle; WAIT_OBJECT_0 + n itself means that messages are waiting.
    if (r < WAIT_OBJECT_0 + n) {
      done[map[r - WAIT_OBJECT_0]] = true;
      ++ended;
    } else {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
  }
  for (HANDLE w : workers) {
    DWORD code = 0;
    GetExitCodeThread(w, &code);
    EXPECT_EQ(code, 33u);
    CloseHandle(w);
  }
  DestroyWindow(h);
}

TEST(Messages, ManyThreadsPostingAndSendingConcurrently) {
  LoopThread loop;
  // The odd i below 200 add up to 100 * 100 = 10000 for each thread. t is added 100 times per
  // thread, and 0 to 5 make 15, so the total is 60000 + 1500 = 61500.
  std::atomic<long> sum{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&, t] {
      // Of the 200 rounds, the 100 even ones post and the 100 odd ones send, so six threads leave
      // 600 entries in the recorder.
      for (int i = 0; i < 200; ++i) {
        if (i % 2)
          sum += SendMessageA(loop.hwnd, kAdd, (WPARAM)t, i);
        else
          EXPECT_TRUE(PostMessageA(loop.hwnd, kRecord, (WPARAM)t, 0));
      }
    });
  for (auto& t : ts) t.join();
  // Posted after all the workers have ended, so it queues behind their messages and none is lost.
  // The join then makes the recorder readable.
  PostMessageA(loop.hwnd, kQuit, 0, 0);
  loop.th.join();
  EXPECT_EQ(loop.rec.seen.size(), 600u);
  // Sends: t + i over odd i < 200 for t = 0..5.
  EXPECT_EQ(sum.load(), 6L * 10000 + 100L * 15);
}

TEST(Messages, ReplyMessageReleasesTheSenderEarly) {
  WNDCLASSA wc{};
  // Static, so that the window procedure can use it without a capture; a lambda with captures
  // wouldn't convert to a function pointer.
  static HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_USER) {
      EXPECT_TRUE(InSendMessage());
      // From here on the sender's answer is fixed at 17.
      EXPECT_TRUE(ReplyMessage(17));
      // The sender goes on while this handler still runs.
      EXPECT_EQ(WaitForSingleObject(gate, 5000), WAIT_OBJECT_0);
      return 99;  // too late to count
    }
    return DefWindowProcA(h, msg, w, l);
  };
  wc.lpszClassName = "TestReply";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "TestReply", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_FALSE(InSendMessage());
  std::thread sender([&] {
    EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 17);
    // Set only after the send has returned. If ReplyMessage didn't release the sender, the handler
    // would wait its full 5 seconds and fail.
    SetEvent(gate);
  });
  MSG m;
  while (WaitForSingleObject(gate, 0) != WAIT_OBJECT_0) {
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
    Sleep(1);
  }
  sender.join();
  DestroyWindow(h);
}

TEST(Messages, SendTimeoutWithdrawsTheMessage) {
  RegisterTestClass();
  HWND h = MakeWindow();
  // Starts at 99 to show that a timed-out send writes 0 to the result.
  DWORD_PTR result = 99;
  std::thread worker([&] {
    // The owner is blocked in join below and reads nothing, so the 30 ms must run out.
    EXPECT_EQ(SendMessageTimeoutA(h, kAdd, 1, 2, SMTO_NORMAL, 30, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  });
  worker.join();
  EXPECT_EQ(result, 0u);
  // No send is left behind, so a later read of the queue can't run kAdd for a sender that has
  // given up.
  EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE) >> 16, 0u);
  DestroyWindow(h);
}

TEST(Messages, MsgWaitWakesForPostSendHandlesAndTimesOut) {
  RegisterTestClass();
  HWND h = MakeWindow();
  // The first event resets itself when a wait takes it; the second stays signalled until
  // ResetEvent.
  HANDLE ev[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};

  // Time-out.
  ULONGLONG t0 = GetTickCount64();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(2, ev, 30, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  // Leaves 5 ms of the requested 30 for the rounding of the ticks.
  EXPECT_GE(GetTickCount64() - t0, 25u);

  // Each handle.
  for (DWORD i = 0; i < 2; ++i) {
    std::thread t([&] {
      Sleep(10);
      SetEvent(ev[i]);
    });
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(2, ev, 5000, QS_ALLINPUT, 0), WAIT_OBJECT_0 + i);
    t.join();
  }
  EXPECT_EQ(WaitForSingleObject(ev[0], 0), WAIT_TIMEOUT);  // auto-reset: taken by the wait
  // Left signalled, this event would end the following waits with WAIT_OBJECT_0 + 1.
  ResetEvent(ev[1]);

  // A posted message from another thread.
  std::thread poster([&] {
    Sleep(10);
    PostMessageA(h, kRecord, 1, 0);
  });
  // Message input is reported one past the last handle: with two handles, index 2.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(2, ev, 5000, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 2);
  poster.join();
  // Seen but not read: a plain wait does not wake again, MWMO_INPUTAVAILABLE does.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  // A mask without posted messages ignores them.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  MSG m;
  // Reads the queue empty without dispatching, so the check below starts from a clean state.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(GetQueueStatus(0xFF), 0u);

  // A sent message is handled inside the wait, and wakes it.
  LRESULT r = 0;
  std::thread sender([&] {
    Sleep(10);
    r = SendMessageA(h, kAdd, 5, 6);
  });
  // The handler runs on this thread during the wait, yet the wait still returns as if input had
  // arrived.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(2, ev, 5000, QS_SENDMESSAGE, 0), WAIT_OBJECT_0 + 2);
  sender.join();
  EXPECT_EQ(r, 11);

  // Wait-all needs every handle.
  SetEvent(ev[0]);
  // ev[1] was reset above, so only one of the two events is signalled.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, ev, TRUE, 20, 0), WAIT_TIMEOUT);
  CloseHandle(ev[0]);
  CloseHandle(ev[1]);
  // ev[0] is already closed, so the wait fails at once.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, ev, 0, QS_ALLINPUT, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DestroyWindow(h);
}

TEST(Messages, TimersFireWhenTheQueueIsReadAndStopOnKill) {
  RegisterTestClass();
  Recorder rec;
  HWND h = MakeWindow(&rec);
  ASSERT_EQ(SetTimer(h, 7, 15, nullptr), 7u);
  // The timer has only just been set and isn't due for 15 ms.
  EXPECT_EQ(GetQueueStatus(QS_TIMER), 0u);
  EXPECT_EQ(WinNextTimerDue() <= 15u, true);
  MSG m;
  ULONGLONG start = GetTickCount64();
  // The 5 second limit keeps a timer that never fires from hanging the test.
  while (rec.timers.size() < 3 && GetTickCount64() - start < 5000) {
    if (MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_TIMER, 0) == WAIT_OBJECT_0) {
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(m.message, WM_TIMER);
        DispatchMessageA(&m);
      }
    }
  }
  ASSERT_EQ(rec.timers.size(), 3u);
  EXPECT_EQ(rec.timers[0], 7u);
  // Three periods of 15 ms make 45; the bound allows 5 ms less.
  EXPECT_GE(GetTickCount64() - start, 40u);
  // Only one WM_TIMER per timer however long the queue is not read.
  Sleep(40);
  int n = 0;
  while (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ++n;
  // The 40 ms sleep spans two whole periods, but missed ones are merged into one message.
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(KillTimer(h, 7));
  EXPECT_FALSE(KillTimer(h, 7));
  Sleep(30);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // INFINITE is the answer when no timer is running.
  EXPECT_EQ(WinNextTimerDue(), INFINITE);

  // A thread timer with a callback.
  static std::atomic<int> calls{0};
  // Without a window the system picks the id, which comes back as wParam of WM_TIMER. The callback
  // runs only when that message is dispatched, so calls is still 0 after GetMessageA.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT msg, UINT_PTR, DWORD) {
    if (msg == WM_TIMER) ++calls;
  });
  ASSERT_NE(id, 0u);
  ASSERT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, id);
  DispatchMessageA(&m);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
  DestroyWindow(h);
}

// A test's faster clock: ticks and new timers run ten times as fast, without a
// jump either way, while Sleep keeps the real clock.
TEST(Messages, AFasterClockRunsTicksAndTimersAndLeavesSleepReal) {
  // The performance counter serves as the real clock, so the time scale must not touch it.
  // Dividing by 1e4 gives milliseconds for a counter of 10 million steps a second.
  auto realMs = [] {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / 1e4;
  };
  const ULONGLONG before = GetTickCount64();
  // The call returns the scale that was in force before: 1 here, 10 when it is set back below.
  ASSERT_EQ(SetWinTimeScale(10), 1.0);
  EXPECT_LE(GetTickCount64() - before, 20u) << "no jump on the way in";
  const ULONGLONG t0 = GetTickCount64();
  const double r0 = realMs();
  // 2000 ms on the fast clock pass in about 200 real ones, hence the bounds of 190 and 1000.
  UINT_PTR id = SetTimer(nullptr, 0, 2000, nullptr);
  ASSERT_NE(id, 0u);
  MSG m;
  ASSERT_GT(GetMessageA(&m, nullptr, WM_TIMER, WM_TIMER), 0);
  const double real = realMs() - r0;
  const double ticks = double(GetTickCount64() - t0);
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_GE(real, 190);
  EXPECT_LT(real, 1000) << "a 2 s timer fires after 0.2 s";
  EXPECT_NEAR(ticks / real, 10, 1.5);
  const double s0 = realMs();
  Sleep(50);
  EXPECT_GE(realMs() - s0, 49);
  const ULONGLONG fast = GetTickCount64();
  EXPECT_EQ(SetWinTimeScale(1), 10.0);
  const ULONGLONG back = GetTickCount64();
  EXPECT_GE(back, fast);
  EXPECT_LE(back - fast, 20u) << "no jump on the way out";
  const double r1 = realMs();
  Sleep(100);
  // Compares the ticks with the measured time, not with 100, so a sleep that runs long does no
  // harm.
  EXPECT_NEAR(double(GetTickCount64() - back), realMs() - r1, 15) << "real speed again";
}

TEST(Messages, AWaitingDueTimerOutsideTheFilterDoesNotSpin) {
  UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
  Sleep(20);  // due, and never read below
  DWORD self = GetCurrentThreadId();
  std::thread poster([self] {
    Sleep(60);
    PostThreadMessageA(self, WM_USER + 9, 0, 0);
  });
  timespec c0, c1;
  // This clock counts only the time the thread really computes. A blocked wait costs almost
  // nothing, while spinning through the roughly 60 ms until the post would exceed the limit of 30.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  MSG m;
  ASSERT_GT(GetMessageA(&m, nullptr, WM_USER + 9, WM_USER + 9), 0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  poster.join();
  double cpuMs = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 30.0);
  KillTimer(nullptr, id);
}

TEST(Messages, QuitEndsGetMessageAfterPostedMessages) {
  LoopThread loop;
  for (WPARAM i = 0; i < 3; ++i) PostMessageA(loop.hwnd, kRecord, i, 0);
  // Queued behind the three records, so all of them are handled before the loop ends with code 5.
  PostMessageA(loop.hwnd, kQuit, 5, 0);
  loop.th.join();
  EXPECT_EQ(loop.quitCode, 5);
  EXPECT_EQ(loop.rec.seen.size(), 3u);
  EXPECT_FALSE(IsWindow(loop.hwnd));
}

TEST(Messages, ClassesAndWindowData) {
  RegisterTestClass();
  WNDCLASSA wc{};
  wc.lpfnWndProc = TestProc;
  wc.lpszClassName = "testwindow";  // names compare without case
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  WNDCLASSA extra{};
  extra.lpfnWndProc = DefWindowProcA;
  // Room for two values of 8 bytes, at offsets 0 and 8. Offset 16 is the first one outside.
  extra.cbWndExtra = 16;
  extra.lpszClassName = "TestExtra";
  ATOM atom = RegisterClassA(&extra);
  ASSERT_NE(atom, 0);
  HWND h = CreateWindowExA(0, MAKEINTATOM(atom), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // The previous value is returned, and extra bytes start as zero.
  EXPECT_EQ(SetWindowLongPtrA(h, 8, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(h, 8), 1234);
  EXPECT_EQ(GetWindowLongPtrA(h, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  // Replaces the procedure of this one window, so the kAdd below is answered by TestProc with 1 +
  // 1 = 2.
  SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TestProc));
  EXPECT_EQ(SendMessageA(h, kAdd, 1, 1), 2);
  EXPECT_FALSE(UnregisterClassA("TestExtra", nullptr));  // a window still uses it
  // WM_CLOSE through the default procedure destroys the window.
  SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  SendMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_TRUE(UnregisterClassA("TestExtra", nullptr));
}

TEST(Messages, CreateAnswersCanRefuseTheWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_CREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
      // lpCreateParams is the last argument of CreateWindowExA. Answering WM_CREATE with -1 makes
      // the creation fail, so &yes refuses the window and null lets it through.
      return cs->lpCreateParams ? -1 : 0;
    }
    return DefWindowProcA(h, msg, w, l);
  };
  wc.lpszClassName = "TestRefuse";
  ASSERT_NE(RegisterClassA(&wc), 0);
  int yes = 1;
  EXPECT_EQ(CreateWindowExA(0, "TestRefuse", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &yes), nullptr);
  HWND h = CreateWindowExA(0, "TestRefuse", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_NE(h, nullptr);
  DestroyWindow(h);
}

TEST(Messages, OnlyTheOwnerDestroysOrDispatches) {
  LoopThread loop;
  EXPECT_FALSE(DestroyWindow(loop.hwnd));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  MSG m{};
  m.hwnd = loop.hwnd;
  m.message = kAdd;
  m.wParam = 1;
  // TestProc would have answered 1 + 0 = 1; the 0 shows that it wasn't called on the wrong thread.
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_TRUE(IsWindow(loop.hwnd));
  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// The hooks a foreign event loop uses.
struct WakeCounter {
  std::atomic<int> wakes{0};
  // Runs on the posting thread as well: the first post is counted while the owner is still in
  // join. That is why the counter is atomic.
  static void Wake(void* ctx) { ++static_cast<WakeCounter*>(ctx)->wakes; }
};

TEST(QueueHook, WakerIsCalledForPostsSendsAndDueTimers) {
  RegisterTestClass();
  Recorder rec;
  HWND h = MakeWindow(&rec);
  WakeCounter wc;
  // The waker keeps the address of a local variable, so it has to be removed before the test ends.
  WinSetQueueWaker(&WakeCounter::Wake, &wc);

  std::thread([&] { PostMessageA(h, kRecord, 1, 0); }).join();
  EXPECT_EQ(wc.wakes.load(), 1);

  LRESULT r = 0;
  std::thread sender([&] { r = SendMessageA(h, kAdd, 2, 2); });
  while (wc.wakes.load() < 2) Sleep(1);
  // Runs the waiting kAdd handler on this thread and returns how many sends were handled. Until
  // then the sender stays blocked.
  EXPECT_EQ(WinProcessSentMessages(), 1u);
  sender.join();
  EXPECT_EQ(r, 4);

  SetTimer(h, 1, 10, nullptr);
  ULONGLONG start = GetTickCount64();
  while (wc.wakes.load() < 3 && GetTickCount64() - start < 5000) Sleep(1);
  // The third wake comes from the timer falling due, although this thread only sleeps and never
  // reads its queue.
  EXPECT_EQ(wc.wakes.load(), 3);
  EXPECT_NE(GetQueueStatus(QS_TIMER) >> 16, 0u);
  KillTimer(h, 1);

  WinSetQueueWaker(nullptr, nullptr);
  std::thread([&] { PostMessageA(h, kRecord, 2, 0); }).join();
  // With the waker removed, the last post leaves the count at 3.
  EXPECT_EQ(wc.wakes.load(), 3);
  DestroyWindow(h);
}

struct HookState {
  std::atomic<int> wakes{0};
  int calls = 0;
};

// Stands in for the blocking part of a message wait and must return the same results.
// WinPollMsgWait answers WAIT_TIMEOUT while nothing is ready, so the hook keeps asking until its
// own time limit. Polling comes before the limit check, so even a limit of 0 looks once.
DWORD PollingHook(void* ctx, DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  auto* st = static_cast<HookState*>(ctx);
  ++st->calls;
  ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD r = WinPollMsgWait(count, handles, mask, flags);
    if (r != WAIT_TIMEOUT) return r;
    if (ms != INFINITE && GetTickCount64() - start >= ms) return WAIT_TIMEOUT;
    Sleep(1);  // a real loop would run its own events here
  }
}

TEST(QueueHook, WaitHookServesMessageWaitsAndHandlesWakeIt) {
  HookState st;
  MSG m;
  // Messages left by earlier tests could be taken for the ones this test waits for.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  WinSetQueueWaker([](void* c) { ++static_cast<HookState*>(c)->wakes; }, &st);
  EXPECT_EQ(WinSetMsgWaitHook(PollingHook, &st), nullptr);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread t([&] {
    Sleep(10);
    SetEvent(ev);
  });
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &ev, 5000, QS_ALLINPUT, 0), WAIT_OBJECT_0);
  t.join();
  // One message wait calls the hook once, however often the hook polls inside.
  EXPECT_EQ(st.calls, 1);
  EXPECT_GE(st.wakes.load(), 1);  // the signal reached the hooked thread's waker
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &ev, 10, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
  EXPECT_GT(GetMessageA(&m, nullptr, 0, 0), 0);
  // Returns the hook that was set. Both it and the waker hold the address of st, so they must be
  // gone before st is.
  EXPECT_EQ(WinSetMsgWaitHook(nullptr, nullptr), &PollingHook);
  WinSetQueueWaker(nullptr, nullptr);
  CloseHandle(ev);
}

}  // namespace
