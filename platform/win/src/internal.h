// Shared internals of the Windows-service layer: one lock guards the object table,
// all waitable state and every message queue; each thread waits on its own
// condition variable, and whoever changes state notifies the threads concerned.
#pragma once

#include "win/windows.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace winimpl {

struct ThreadState;
struct Queue;
struct WakeList;

std::mutex& Lock();
typedef std::unique_lock<std::mutex> Guard;

// A kernel object that can be waited on. Fields below are guarded by Lock().
struct Object {
  enum Kind { kEvent, kThread, kProcess, kPseudo };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  bool signaled = false;
  bool manualReset = true;
  std::vector<ThreadState*> waiters;

  // With the lock held: sets the signal and notifies the waiters; queues whose
  // threads are in a hooked wait go to wl.
  void Signal(WakeList* wl);
  // With the lock held: takes the signal for a satisfied wait.
  void Consume() {
    if (!manualReset) signaled = false;
  }
};

// Queues whose wakers must be called once the lock is released.
struct WakeList {
  std::vector<std::shared_ptr<Queue>> queues;
  void Add(const std::shared_ptr<Queue>& q);
  void Run();  // without the lock
};

// Per-thread state, created on first use.
struct ThreadState {
  ThreadState();
  ~ThreadState();
  DWORD tid;
  std::condition_variable cv;
  std::shared_ptr<Queue> queue;  // guarded by Lock()
  int hookedWaits = 0;           // guarded by Lock(): inside a hooked message wait
  DWORD lastMessageTime = 0;
  bool detached = false;
};
ThreadState& Self();
// Ends a thread's queue and windows (at thread end); takes the lock.
void DetachThread(ThreadState& ts);
// With the lock held: wakes a waiting thread; a hooked waiter's queue goes to wl.
void NotifyWaiter(ThreadState* ts, WakeList* wl);

// Handle table.
HANDLE InsertHandle(std::shared_ptr<Object> obj);         // with the lock held
std::shared_ptr<Object> FindHandle(HANDLE h);             // with the lock held
// Monotonic milliseconds (CLOCK_BOOTTIME).
ULONGLONG NowMs();
// Waits on the thread's condition variable until signalled or the deadline (ms of
// NowMs, ~0 for none).
void WaitUntil(Guard& g, ThreadState& ts, ULONGLONG deadline);
ULONGLONG DeadlineAfter(DWORD ms);

// Objects of a wait: resolved, checked and registered. Used by the message waits.
struct WaitSet {
  std::vector<std::shared_ptr<Object>> objs;
  ThreadState* ts = nullptr;
  bool registered = false;
  // Resolves the handles; false with the last error set when one is bad.
  bool Resolve(DWORD count, const HANDLE* handles, bool waitAll);
  void Register(ThreadState& t);
  void Unregister();
  ~WaitSet() { Unregister(); }
  // Index of a satisfied object (consumed), or -1. For waitAll 0 when all are signalled.
  int Check(bool waitAll, bool consume = true);
};

// Text helpers.
std::string Utf16ToUtf8(const WCHAR* s, size_t n);
std::string Utf16ToUtf8(const WCHAR* s);  // NUL-terminated; null gives ""
std::u16string Utf8ToUtf16(const char* s, size_t n);

}  // namespace winimpl
