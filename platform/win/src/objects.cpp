// Handle table, events, threads, waits and critical sections.
#include "internal.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace winimpl {

namespace {

// Process-wide state is never destroyed: threads may still use it while the
// process ends.
struct Table {
  // Guards the maps below and, through Lock(), the state and waiter lists of the objects. Waits,
  // thread starts and resumes sleep on condition variables tied to this same lock, so a state
  // change cannot slip between a check and the sleep that follows it.
  std::mutex lock;
  // Several handles may share one object; closing one drops only that reference.
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> handles;
  // Above every descriptor number, so that file handles (descriptors) and kernel
  // objects never meet.
  uintptr_t next = (uintptr_t)0x100000000ULL;
  // Weak, so that a name alone does not keep its event alive. An expired entry may remain until
  // the name is used again.
  std::unordered_map<std::string, std::weak_ptr<Object>> namedEvents;
};

Table& T() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

std::mutex& Lock() { return T().lock; }

// Call with the lock held. The state is set before the waiters are notified, so one that rechecks
// sees it; the caller runs the wake list after releasing the lock.
void Object::Signal(WakeList* wl) {
  signaled = true;
  for (ThreadState* ts : waiters) NotifyWaiter(ts, wl);
}

// Call with the lock held. Values rise by 4, from 0x100000000 to 0x100000004 and so on, and are
// not handed out again, so a stale handle does not reach a newer object.
HANDLE InsertHandle(std::shared_ptr<Object> obj) {
  Table& t = T();
  uintptr_t h = t.next;
  t.next += 4;
  t.handles.emplace(h, std::move(obj));
  return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<Object> FindHandle(HANDLE h) {
  // The pseudo handles of the running process and thread: never signalled while
  // anyone can wait on them.
  if (h == GetCurrentProcess() || h == GetCurrentThread()) {
    static auto* running = new std::shared_ptr<Object>(std::make_shared<Object>(Object::kPseudo));
    return *running;
  }
  // Needs the lock. The returned pointer keeps the object alive even if its handle is closed right
  // afterwards.
  auto& m = T().handles;
  auto it = m.find(reinterpret_cast<uintptr_t>(h));
  return it == m.end() ? nullptr : it->second;
}

ULONGLONG NowMs() {
  timespec ts;
  // This clock also counts time the machine spends suspended, so deadlines can pass during sleep.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return (ULONGLONG)ts.tv_sec * 1000u + (ULONGLONG)ts.tv_nsec / 1000000u;
}

// All ones marks "no deadline"; the code that waits must test for it before comparing with the
// clock. The 64-bit sum does not wrap for a 32-bit timeout.
ULONGLONG DeadlineAfter(DWORD ms) {
  return ms == INFINITE ? ~0ULL : NowMs() + ms;
}

// Returns after a notification, a spurious wake-up or a timeout without saying which, so callers
// must check their condition and the deadline again. The lock is released while sleeping and held
// again on return.
void WaitUntil(Guard& g, ThreadState& ts, ULONGLONG deadline) {
  if (deadline == ~0ULL) {
    ts.cv.wait(g);
    return;
  }
  ULONGLONG now = NowMs();
  if (now >= deadline) {
    // Let others in: a caller that loops here must not starve them of the lock.
    g.unlock();
    sched_yield();
    g.lock();
    return;
  }
  ts.cv.wait_for(g, std::chrono::milliseconds(deadline - now));
}

ThreadState::ThreadState() : tid((DWORD)syscall(SYS_gettid)) {}

ThreadState::~ThreadState() { DetachThread(*this); }

// Built on a thread's first call and destroyed when that thread ends, so a pointer to it must not
// stay in any waiter list beyond that.
ThreadState& Self() {
  thread_local ThreadState ts;
  return ts;
}

// Call with the lock held. On failure the last error is set and objs may be partly filled, so the
// set must not be used for waiting.
bool WaitSet::Resolve(DWORD count, const HANDLE* handles, bool waitAll) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  objs.clear();
  for (DWORD i = 0; i < count; ++i) {
    auto o = FindHandle(handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Waiting for all of one object twice cannot be satisfied atomically.
    if (waitAll && std::find(objs.begin(), objs.end(), o) != objs.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // The set owns a reference, so closing the handle during a wait does not destroy the object
    // under the waiter.
    objs.push_back(std::move(o));
  }
  return true;
}

void WaitSet::Register(ThreadState& t) {
  if (registered) return;
  ts = &t;
  for (auto& o : objs) o->waiters.push_back(ts);
  registered = true;
}

void WaitSet::Unregister() {
  if (!registered) return;
  // Removes one entry per listed object. If a wait for any names the same object twice, Register
  // added two entries and this loop takes out both.
  for (auto& o : objs) {
    auto it = std::find(o->waiters.begin(), o->waiters.end(), ts);
    if (it != o->waiters.end()) o->waiters.erase(it);
  }
  registered = false;
}

// Gives -1 when the wait is not satisfied, 0 when all are signalled in a wait for all, otherwise
// the index of the object that ended it.
int WaitSet::Check(bool waitAll, bool consume) {
  if (objs.empty()) return -1;
  if (waitAll) {
    // Every object is tested before the first is consumed, so a wait that is only partly satisfied
    // leaves all of them untouched.
    for (auto& o : objs)
      if (!o->signaled) return -1;
    if (consume)
      for (auto& o : objs) o->Consume();
    return 0;
  }
  // The lowest index wins: if objects 1 and 2 of three are signalled, the result is 1 and object 2
  // keeps its signal.
  for (size_t i = 0; i < objs.size(); ++i) {
    if (objs[i]->signaled) {
      if (consume) objs[i]->Consume();
      return (int)i;
    }
  }
  return -1;
}

}  // namespace winimpl

using namespace winimpl;

namespace {

struct EventObj : Object {
  EventObj() : Object(kEvent) {}
  ~EventObj() override {
    if (lockFd >= 0) close(lockFd);  // frees the name for other processes
  }
  // Empty for an unnamed event; CloseHandle uses it to drop the entry from namedEvents.
  std::string name;
  // Stays -1 for unnamed events and for names whose lock could not be taken.
  int lockFd = -1;
};

// The folder of the lock files that carry event names across processes:
// $XDG_RUNTIME_DIR/TAVO, else /tmp/TAVO-<uid>; empty when it is not ours alone.
std::string NameFolder() {
  const char* run = getenv("XDG_RUNTIME_DIR");
  std::string dir = run && *run ? std::string(run) + "/TAVO" : "/tmp/TAVO-" + std::to_string(getuid());
  // The result is not needed: the folder may already exist, and the test that follows decides
  // either way.
  mkdir(dir.c_str(), 0700);
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link is refused, as is a folder of another user
  // or one with any permission for group or others.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
    return "";
  return dir;
}

// Holds the name's lock file: the descriptor, -1 when another process holds the
// name (or the folder cannot be used, which keeps the name process-local).
int LockName(const std::string& name, bool* heldElsewhere) {
  *heldElsewhere = false;
  static const std::string dir = NameFolder();
  if (dir.empty()) return -1;
  std::string file;
  // A slash or control character cannot stay in the file name: "a/b" becomes "a_b".
  for (char c : name) file += (c == '/' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  // Long names keep 180 bytes plus a hash of at most 20 digits, 201 bytes in all, below the usual
  // limit of 255 for a file name.
  if (file.size() > 200 || file == "." || file == "..")
    file = file.substr(0, 180) + "-" + std::to_string(std::hash<std::string>()(name));
  // O_CLOEXEC matters for the lock: a descriptor inherited by a child program would keep the name
  // held after this process closes its own.
  int fd = open((dir + "/" + file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // The lock, not the file's existence, marks a name as held, so a leftover file does no harm.
  // errno is read before close, which could change it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return -1;
  }
  return fd;
}

struct ThreadObj : Object {
  ThreadObj() : Object(kThread) {}
  DWORD tid = 0;
  bool started = false;  // tid known
  // While above zero, ThreadMain holds back the start routine. It is not looked at again once the
  // routine runs.
  int suspend = 0;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  std::condition_variable cv;  // start hand-shake and resume
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;
};

thread_local ThreadObj* tCurrentThreadObj = nullptr;
// Carries the exit code from the start routine's return or from ExitThread to the clean-up in
// ThreadMain.
thread_local DWORD tExitCode = 0;
thread_local DWORD tLastError = 0;

// Call with the lock held. The test of kind is what makes the static cast valid, so a kind must
// belong to one class only.
template <class T>
std::shared_ptr<T> FindAs(HANDLE h, Object::Kind k) {
  auto o = FindHandle(h);
  if (!o || o->kind != k) return nullptr;
  return std::static_pointer_cast<T>(o);
}

// As FindAs; a missing handle or one of another kind sets ERROR_INVALID_HANDLE
// (the last error is the thread's own, so the lock may stay held).
template <class T>
std::shared_ptr<T> FindAsOrFail(HANDLE h, Object::Kind k) {
  auto o = FindAs<T>(h, k);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}

HANDLE NewEvent(BOOL manualReset, BOOL initialState, const char* name) {
  Guard g(Lock());
  std::string key = name ? name : "";
  if (!key.empty()) {
    auto& named = T().namedEvents;
    auto it = named.find(key);
    if (it != named.end()) {
      // An event that still lives is shared through a new handle, and the requested reset mode and
      // initial state are ignored. If lock() gives null, its last owner is gone and a fresh event
      // replaces the entry.
      if (auto existing = it->second.lock()) {
        HANDLE h = InsertHandle(existing);
        g.unlock();
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
      }
    }
  }
  auto e = std::make_shared<EventObj>();
  e->manualReset = manualReset != 0;
  e->signaled = initialState != 0;
  e->name = key;
  bool elsewhere = false;
  if (!key.empty()) {
    T().namedEvents[key] = e;
    // A failed lock does not fail the creation; the event still works inside this process.
    e->lockFd = LockName(key, &elsewhere);
  }
  HANDLE h = InsertHandle(e);
  g.unlock();
  // Another process holds the name: this one gets an event of its own and is told.
  SetLastError(elsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

void* ThreadMain(void* arg) {
  // The creator passes a heap-allocated reference; taking it over here keeps the object alive even
  // if every handle is closed while the thread runs.
  auto* holder = static_cast<std::shared_ptr<ThreadObj>*>(arg);
  std::shared_ptr<ThreadObj> self = std::move(*holder);
  delete holder;
  ThreadState& ts = Self();
  {
    Guard g(Lock());
    self->tid = ts.tid;
    self->started = true;
    // Wakes CreateThread, which waits for the tid. A thread created suspended then sleeps on the
    // same condition variable until ResumeThread brings the count to zero.
    self->cv.notify_all();
    while (self->suspend > 0) self->cv.wait(g);
  }
  tCurrentThreadObj = self.get();
  // Runs also when ExitThread unwinds the thread.
  struct Finish {
    // Refers to self, which is declared earlier and therefore destroyed after this clean-up.
    std::shared_ptr<ThreadObj>& obj;
    ThreadState& ts;
    ~Finish() {
      // Detaching comes before the signal, so this step is over by the time a wait on the thread
      // can succeed.
      DetachThread(ts);
      WakeList wl;
      {
        Guard g(Lock());
        // Code and signal change under one lock, so whoever sees the thread signalled also reads
        // its final exit code.
        obj->exitCode = tExitCode;
        obj->Signal(&wl);
      }
      wl.Run();
      tCurrentThreadObj = nullptr;
    }
  } finish{self, ts};
  tExitCode = self->start(self->param);
  return nullptr;
}

}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<Object> dead;  // released after the lock
  Guard g(Lock());
  auto& m = T().handles;
  auto it = m.find(reinterpret_cast<uintptr_t>(h));
  if (it == m.end()) {
    g.unlock();
    // A handle missing from the table is tried as a descriptor of the file layer.
    int fd = winfile::FdFromHandle(h);
    if (fd >= 0 && h != INVALID_HANDLE_VALUE) {
      wincomm::ClosePort(fd);  // a serial port stops its receiver first
      if (close(fd) == 0) return TRUE;
      SetLastErrorFromErrno();
      return FALSE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  dead = std::move(it->second);
  m.erase(it);
  // A count of one means that no other handle and no waiter holds the event, so its name can go
  // while the lock is still held. If a waiter does hold it, the entry is left to expire and
  // NewEvent replaces it.
  if (dead.use_count() == 1 && dead->kind == Object::kEvent) {
    auto* e = static_cast<EventObj*>(dead.get());
    if (!e->name.empty()) T().namedEvents.erase(e->name);
  }
  g.unlock();
  // Destroying the object outside the lock keeps the closing of an event's lock file from delaying
  // other threads.
  dead.reset();
  return TRUE;
}

// The copy is a second handle to the same object, and each must be closed. Only handles in the
// table and the pseudo handles can be duplicated; a descriptor is not found.
BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD, BOOL, DWORD) {
  Guard g(Lock());
  auto o = FindHandle(source);
  if (!o || !target) {
    g.unlock();
    SetLastError(o ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = InsertHandle(o);
  return TRUE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>((intptr_t)-1); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>((intptr_t)-2); }

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return NewEvent(manualReset, initialState, name);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name) return NewEvent(manualReset, initialState, nullptr);
  std::string n = Utf16ToUtf8(name);
  return NewEvent(manualReset, initialState, n.c_str());
}

BOOL SetEvent(HANDLE event) {
  WakeList wl;
  {
    Guard g(Lock());
    auto e = FindAsOrFail<EventObj>(event, Object::kEvent);
    if (!e) return FALSE;
    // Setting an event that is already set is not counted: the state is a flag, so two calls
    // before a wait can release an auto-reset event once.
    e->Signal(&wl);
  }
  wl.Run();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  Guard g(Lock());
  auto e = FindAsOrFail<EventObj>(event, Object::kEvent);
  if (!e) return FALSE;
  e->signaled = false;
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObj>();
  t->start = start;
  t->param = parameter;
  t->suspend = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; its end is reported by the signal on its object.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize > 0) {
    // Smaller sizes are raised because the system rejects a stack below this minimum. Zero leaves
    // the default size.
    size_t sz = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, sz);
  }
  // The new thread deletes this once it runs; if creation fails, it is deleted here.
  auto* holder = new std::shared_ptr<ThreadObj>(t);
  pthread_t th;
  int rc = pthread_create(&th, &attr, ThreadMain, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    SetLastErrorFromErrno(rc);
    return nullptr;
  }
  // Waits until the thread has published its tid, so the id is valid on return. A suspended thread
  // passes this point too, since it reports before it sleeps.
  Guard g(Lock());
  while (!t->started) t->cv.wait(g);
  if (threadId) *threadId = t->tid;
  HANDLE h = InsertHandle(t);
  return h;
}

// Returns the count before the call: for a thread created suspended the first call gives 1 and
// starts it, a second gives 0 and changes nothing.
DWORD ResumeThread(HANDLE thread) {
  Guard g(Lock());
  auto t = FindAsOrFail<ThreadObj>(thread, Object::kThread);
  if (!t) return (DWORD)-1;
  DWORD prev = (DWORD)t->suspend;
  if (t->suspend > 0 && --t->suspend == 0) t->cv.notify_all();
  return prev;
}

void ExitThread(DWORD exitCode) {
  tExitCode = exitCode;
  // Unwinds the stack, which runs the clean-up in ThreadMain and publishes the code set above.
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  // The calling thread is plainly still running, so neither the table nor the lock is needed.
  if (thread == GetCurrentThread() && exitCode) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  Guard g(Lock());
  auto t = FindAs<ThreadObj>(thread, Object::kThread);
  if (!t || !exitCode) {
    g.unlock();
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = t->signaled ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // Not through Self(): this may be asked while the thread's state is torn down.
  thread_local DWORD tid = 0;
  if (tid == 0) tid = (DWORD)syscall(SYS_gettid);
  return tid;
}

DWORD GetThreadId(HANDLE thread) {
  Guard g(Lock());
  auto t = FindAsOrFail<ThreadObj>(thread, Object::kThread);
  if (!t) return 0;
  return t->tid;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread == GetCurrentThread()) return TRUE;
  Guard g(Lock());
  auto t = FindAsOrFail<ThreadObj>(thread, Object::kThread);
  if (!t) return FALSE;
  // The value is only remembered for GetThreadPriority; scheduling does not change.
  t->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == GetCurrentThread()) return THREAD_PRIORITY_NORMAL;
  Guard g(Lock());
  auto t = FindAsOrFail<ThreadObj>(thread, Object::kThread);
  if (!t) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  return t->priority;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  ThreadState& ts = Self();
  Guard g(Lock());
  // Declared after the guard, so it is destroyed first, while the lock is still held.
  WaitSet ws;
  if (!ws.Resolve(count, handles, waitAll != 0)) return WAIT_FAILED;
  // Fixed once before the loop, so wake-ups that satisfy nothing do not lengthen the wait.
  ULONGLONG deadline = DeadlineAfter(ms);
  ws.Register(ts);
  for (;;) {
    // Checked before the deadline, so a timeout of 0 works as a poll and still takes an object
    // that is signalled.
    int i = ws.Check(waitAll != 0);
    if (i >= 0) return WAIT_OBJECT_0 + (DWORD)i;
    if (deadline != ~0ULL && NowMs() >= deadline) return WAIT_TIMEOUT;
    WaitUntil(g, ts, deadline);
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL) { return WaitForSingleObject(h, ms); }

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL) {
  return WaitForMultipleObjects(count, handles, waitAll, ms);
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == INFINITE) {
    // pause returns after each handled signal, so an endless sleep needs the loop.
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DWORD SleepEx(DWORD ms, BOOL) {
  Sleep(ms);
  return 0;
}

BOOL SwitchToThread() { return sched_yield() == 0; }

// Critical sections.

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive, because the owner may enter again without blocking itself.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &a);
  pthread_mutexattr_destroy(&a);
  cs->spinCount = spinCount & 0x00FFFFFFu;
  cs->ownerThread = 0;
  cs->recursionCount = 0;
  return TRUE;
}

DWORD SetCriticalSectionSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  DWORD old = cs->spinCount;
  cs->spinCount = spinCount & 0x00FFFFFFu;
  return old;
}

// Call with the mutex held, as it protects recursionCount. Entering again stores the same owner
// and raises the count, for example from 1 to 2.
static void Entered(LPCRITICAL_SECTION cs) {
  __atomic_store_n(&cs->ownerThread, GetCurrentThreadId(), __ATOMIC_RELAXED);
  ++cs->recursionCount;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  // Tries up to spinCount times before blocking, which can spare a sleep when the section is held
  // briefly. A count of 0 goes straight to the blocking lock.
  for (DWORD i = 0; i < cs->spinCount; ++i) {
    if (pthread_mutex_trylock(&cs->mutex) == 0) {
      Entered(cs);
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  pthread_mutex_lock(&cs->mutex);
  Entered(cs);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (pthread_mutex_trylock(&cs->mutex) != 0) return FALSE;
  Entered(cs);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Must come before the unlock, since another thread may enter at once and write these fields.
  // After two entries the first leave keeps the owner and the second clears it.
  if (--cs->recursionCount == 0) __atomic_store_n(&cs->ownerThread, 0u, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&cs->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }
