// Kernel objects, waits, threads and critical sections.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "win/windows.h"

namespace {

// Checks the kernel-style objects: events and waits, handle lifetime, names shared between
// processes, threads, critical sections and interlocked arithmetic. Events holds two unnamed
// events, both unset at first, and closes them when the test ends, so threads using them must be
// joined before that. Most waits use a timeout of zero to read an object's state, but a successful
// wait also consumes an auto-reset event, so the order of the checks matters. Tests that depend on
// GetLastError read it directly after the call in question.
struct Events {
  HANDLE h[2];
  Events(BOOL manual0, BOOL manual1) {
    h[0] = CreateEventA(nullptr, manual0, FALSE, nullptr);
    h[1] = CreateEventA(nullptr, manual1, FALSE, nullptr);
  }
  ~Events() {
    CloseHandle(h[0]);
    CloseHandle(h[1]);
  }
};

TEST(Events, AutoResetReleasesOneWaitManualResetStaysSet) {
  Events e(FALSE, TRUE);
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_TIMEOUT);
  SetEvent(e.h[0]);
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_TIMEOUT);  // consumed
  SetEvent(e.h[1]);
  EXPECT_EQ(WaitForSingleObject(e.h[1], 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h[1], 0), WAIT_OBJECT_0);
  ResetEvent(e.h[1]);
  EXPECT_EQ(WaitForSingleObject(e.h[1], 0), WAIT_TIMEOUT);
  // The third argument is the initial state: this event starts set and needs no SetEvent.
  HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  CloseHandle(set);
}

TEST(Events, OneAutoResetSignalWakesExactlyOneOfManyWaiters) {
  Events e(FALSE, TRUE);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      // The long timeout lets the three threads that get nothing give up, so the test can join
      // them.
      if (WaitForSingleObject(e.h[0], 300) == WAIT_OBJECT_0) ++woke;
    });
  // Gives the threads time to start waiting. A late one does no harm, because an unclaimed
  // auto-reset event stays set until one wait takes it.
  Sleep(20);
  SetEvent(e.h[0]);
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 1);
}

TEST(Events, WaitAnyReportsTheLowestSignalledIndex) {
  Events e(TRUE, TRUE);
  SetEvent(e.h[1]);
  // The result is WAIT_OBJECT_0 plus the index. With only h[1] set that is 1; once both are set
  // the lower index wins.
  EXPECT_EQ(WaitForMultipleObjects(2, e.h, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(e.h[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, e.h, FALSE, 0), WAIT_OBJECT_0);
  std::thread t([&] {
    ResetEvent(e.h[0]);
    ResetEvent(e.h[1]);
  });
  // The join puts both resets before the wait, which must see the change made by another thread.
  t.join();
  EXPECT_EQ(WaitForMultipleObjects(2, e.h, FALSE, 20), WAIT_TIMEOUT);
}

TEST(Events, WaitAllTakesAllOrNothing) {
  Events e(FALSE, FALSE);
  SetEvent(e.h[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, e.h, TRUE, 20), WAIT_TIMEOUT);
  // The first event was not consumed by the failed wait.
  EXPECT_EQ(WaitForSingleObject(e.h[0], 0), WAIT_OBJECT_0);
  SetEvent(e.h[0]);
  std::thread t([&] {
    Sleep(10);
    SetEvent(e.h[1]);
  });
  // h[0] is already set, so this wait ends when the thread sets h[1] and then takes both together.
  EXPECT_EQ(WaitForMultipleObjects(2, e.h, TRUE, 5000), WAIT_OBJECT_0);
  t.join();
  // Both consumed.
  EXPECT_EQ(WaitForMultipleObjects(2, e.h, FALSE, 0), WAIT_TIMEOUT);
  // The same handle twice cannot be waited for all at once.
  HANDLE twice[2] = {e.h[0], e.h[0]};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Handles, ClosedAndUnknownHandlesFailCleanly) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE dup = nullptr;
  // A second handle to the same event. Closing e ends only that handle, not the object.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, 0));
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  // The duplicate keeps the object alive.
  EXPECT_TRUE(SetEvent(dup));
  EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(dup));
  // A value that names no open handle gives an error result.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>((uintptr_t)0x7777777777ULL), 0), WAIT_FAILED);
  // The running process and thread are not signalled, and are no events.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
  EXPECT_FALSE(SetEvent(GetCurrentThread()));
}

TEST(Handles, NamedEventsOpenTheSameObject) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "tavo-test-named");
  // A successful create also sets the last error, and that is the only sign of whether the object
  // is new or was there before.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The A and W forms share one set of names.
  HANDLE b = CreateEventW(nullptr, TRUE, FALSE, u"tavo-test-named");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  HANDLE c = CreateEventA(nullptr, TRUE, FALSE, "tavo-test-named");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the last handle took the name with it
  // This is a new object, so the signal set through a is gone.
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  CloseHandle(c);
}

// The parameter carries a small number in the pointer itself; the casts keep its low 32 bits as
// the exit code.
DWORD ReturnParam(LPVOID p) { return (DWORD)(uintptr_t)p; }

// A name held by another process: the create is told ERROR_ALREADY_EXISTS; once
// that process has died the name is free again.
TEST(Handles, NamedEventsAcrossProcesses) {
  // The process id keeps runs side by side apart. The slashes, colon and question mark check that
  // a name need not be a valid file name.
  std::string name = "SS_test_" + std::to_string(getpid()) + "_/dev/bus:usb?1";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    char ok = e && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
    // The byte tells the parent that the event exists. Without it the parent could create the name
    // first.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  HANDLE mine = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // This handle must go before the check below, or the test itself would keep the name in use.
  CloseHandle(mine);
  // SIGKILL gives the child no chance to clean up, so the name must come free through its death
  // alone; waitpid makes sure that it has ended.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  mine = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(mine);
  close(ready[0]);
  close(ready[1]);
}

TEST(Threads, ExitCodesIdsAndSuspendedStart) {
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(77), 0, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(t), tid);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  CloseHandle(t);

  // Static because the thread function must be a lambda without captures to convert to a function
  // pointer, so it cannot reach a local.
  static std::atomic<bool> ran{false};
  HANDLE s = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    ran = true;
    // Does not return, so the lambda needs no return statement; 9 becomes the thread's exit code.
    ExitThread(9);
  }, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(s, nullptr);
  Sleep(20);
  EXPECT_FALSE(ran.load());
  ASSERT_TRUE(GetExitCodeThread(s, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Returns the suspend count from before the call. It was 1, so the thread now runs.
  EXPECT_EQ(ResumeThread(s), 1u);
  EXPECT_EQ(WaitForSingleObject(s, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  ASSERT_TRUE(GetExitCodeThread(s, &code));
  EXPECT_EQ(code, 9u);
  CloseHandle(s);
}

TEST(Threads, LastErrorIsPerThread) {
  // The new thread starts at 0 and sets 6, while this thread keeps its 5.
  SetLastError(5);
  std::thread t([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(6);
  });
  t.join();
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 100));
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // -1 is neither TRUE nor FALSE, so the check below also proves that the thread stored a result.
  std::atomic<int> other{-1};
  // Needs another thread, as the owner would simply enter once more.
  std::thread t([&] { other = TryEnterCriticalSection(&cs); });
  t.join();
  EXPECT_EQ(other.load(), FALSE);
  // One leave for each entry, the successful try included. The section is free only after the
  // third.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread t2([&] {
    other = TryEnterCriticalSection(&cs);
    // The thread that entered must also leave, or the counting threads below would block forever.
    if (other) LeaveCriticalSection(&cs);
  });
  t2.join();
  EXPECT_EQ(other.load(), TRUE);

  // Counting under the lock from several threads loses nothing.
  long counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& x : ts) x.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnTheWindowsValues) {
  volatile LONG v = 5;
  // Increment and decrement return the new value; exchange, compare-exchange and exchange-add
  // return the old one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
  // The arguments are the new value, then the expected one. v is 9 as expected, so it becomes 1
  // and the old 9 is returned.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 1);
  EXPECT_EQ(v, 5);
}

TEST(Sleep, SleepsAtLeastTheTime) {
  ULONGLONG t0 = GetTickCount64();
  Sleep(20);
  // One millisecond less than asked, to allow for rounding of the two tick readings.
  EXPECT_GE(GetTickCount64() - t0, 19u);
  Sleep(0);
}

}  // namespace
