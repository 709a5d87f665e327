// Windows, message queues, sent messages, message waits and timers.
#include "internal.h"
#include "win/timescale.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace winimpl {

// Window classes, windows, message queues and timers are kept in one shared state guarded by a
// single lock, and the Win32 calls further down work on it. A thread gets its queue on first need,
// and a window belongs to the queue of the thread that created it. Posted messages are read by the
// owner through PeekImpl, while a message sent from another thread is run by the owner in
// HandleOneSent as the sender waits in SendImpl. Window procedures, wakers and wait hooks run with
// the lock released, so state is looked up again afterwards. Wakers are gathered in a WakeList
// under the lock and run once it is free.
struct SentMsg {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  // Set when the owner takes the message off its queue; from then on a sender that times out can
  // no longer withdraw it.
  bool started = false;
  // The first answer wins: once this is set, result and failed no longer change.
  bool done = false;
  bool failed = false;     // the window was gone
  ThreadState* sender = nullptr;  // null: nobody waits (notify, or abandoned)
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  // Absolute time on the NowMs clock, in milliseconds, not a remaining delay.
  ULONGLONG due;
  bool flagged = false;    // QS_TIMER change bit raised for this due time
  bool announced = false;  // waker called for this due time
};

struct Queue {
  DWORD tid = 0;
  ThreadState* owner = nullptr;  // null once the thread has ended
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMsg>> sent;
  std::vector<Timer> timers;
  // WM_QUIT is a flag rather than a queued message, so it comes after matching posted messages,
  // and a second PostQuitMessage only replaces the exit code.
  bool quit = false;
  int quitCode = 0;
  DWORD changed = 0;  // QS bits that arrived since the queue was last looked at
  WinQueueWaker waker = nullptr;
  void* wakerContext = nullptr;
  // Number of waker calls running right now with the lock released; WinSetQueueWaker waits on it
  // before a removed waker counts as gone.
  int wakerCalls = 0;
  std::condition_variable wakerDone;
  WinMsgWaitHook waitHook = nullptr;
  void* waitHookContext = nullptr;
  std::vector<SentMsg*> handling;  // sent messages being handled, innermost last
};

}  // namespace winimpl

using namespace winimpl;

namespace {

struct WndClass {
  ATOM atom;
  std::string name;
  WNDPROC proc;
  int wndExtra;
  UINT style;
  HINSTANCE instance;
};

struct Window {
  HWND hwnd;
  // Set at creation to the creating thread's queue; comparing it tells whether a caller or a sent
  // message belongs to this window.
  std::shared_ptr<Queue> queue;
  std::shared_ptr<WndClass> cls;
  // Starts as the class procedure and can be replaced for this window alone through GWLP_WNDPROC.
  WNDPROC proc;
  HWND parent;
  HINSTANCE instance;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  LONG_PTR style = 0;
  LONG_PTR exStyle = 0;
  // The class's wndExtra bytes, zeroed at creation and addressed by byte offset in WindowLong.
  std::vector<unsigned char> extra;
  // Stops a DestroyWindow made from inside WM_DESTROY or WM_NCDESTROY from starting the teardown
  // again.
  bool destroying = false;
};

struct State {
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  // Handles are counted up in steps of 2 (0x20000, 0x20002, ...), so a destroyed window's handle
  // is not handed to the next one.
  uintptr_t nextWindow = 0x20000;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<std::string, std::shared_ptr<WndClass>> classes;  // lower-case names
  // Atoms start at 0xC000, below the 0x10000 limit under which FindClassLocked reads a name
  // pointer as an atom.
  ATOM nextAtom = 0xC000;
  UINT_PTR nextTimerId = 1;
  // Timer service: calls the wakers of hooked queues when their timers fall due.
  bool serviceRunning = false;
  std::condition_variable serviceCv;
};

// The state is allocated once and not destroyed, because the detached timer thread may still be
// using it while the process runs its static destructors.
State& S() {
  static State* s = new State;
  return *s;
}

// The queue whose waker this thread is running, if any, so that a waker which removes itself does
// not wait for its own call to end.
thread_local Queue* tInWakerOf = nullptr;

// Gives the key for class lookups; null becomes an empty string. The cast to unsigned char is
// needed because tolower is undefined for negative char values, which UTF-8 bytes can be.
std::string Lower(const char* s) {
  std::string r(s ? s : "");
  for (char& c : r) c = (char)std::tolower((unsigned char)c);
  return r;
}

// Needs the lock held. Creates the calling thread's queue on first use and enters it under its
// thread id, which is what makes the thread reachable for PostThreadMessageA.
std::shared_ptr<Queue> OwnQueueLocked(ThreadState& ts) {
  if (!ts.queue) {
    auto q = std::make_shared<Queue>();
    q->tid = ts.tid;
    q->owner = &ts;
    ts.queue = q;
    S().queues[ts.tid] = q;
  }
  return ts.queue;
}

std::shared_ptr<Window> FindWindowLocked(HWND h) {
  auto& m = S().windows;
  auto it = m.find(reinterpret_cast<uintptr_t>(h));
  return it == m.end() ? nullptr : it->second;
}

// As FindWindowLocked; an unknown window sets ERROR_INVALID_WINDOW_HANDLE (the
// last error is the thread's own, so the lock may stay held).
std::shared_ptr<Window> LiveWindowLocked(HWND h) {
  auto w = FindWindowLocked(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// With the lock held: wakes the queue's thread and arranges its waker.
void Poke(const std::shared_ptr<Queue>& q, DWORD bits, WakeList* wl) {
  // Recorded even when nobody is waiting, so a later wait still learns of the arrival.
  q->changed |= bits;
  if (q->owner) q->owner->cv.notify_all();
  // The waker is foreign code and must not run under the lock, so it is only noted here; the
  // caller runs the list after unlocking.
  if (q->waker) wl->Add(q);
}

// Computes which kinds of input are present now. It also has a side effect: the first time a timer
// is seen to be due it raises QS_TIMER in changed, and flagged keeps that from happening again
// until the timer is re-armed.
DWORD CurrentBits(Queue& q, ULONGLONG now) {
  DWORD bits = 0;
  if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  for (Timer& t : q.timers) {
    if (t.due <= now) {
      bits |= QS_TIMER;
      if (!t.flagged) {
        t.flagged = true;
        q.changed |= QS_TIMER;
      }
    }
  }
  return bits;
}

// unflaggedOnly: timers whose falling due would be news (for the waits; a due timer
// already reported must not make a wait spin).
ULONGLONG NextDue(const Queue& q, bool unflaggedOnly = false) {
  // The largest value stands for "no timer", and it also loses every comparison with a real due
  // time or deadline.
  ULONGLONG d = ~0ULL;
  for (const Timer& t : q.timers)
    if (!unflaggedOnly || !t.flagged) d = std::min(d, t.due);
  return d;
}

void CompleteSent(const std::shared_ptr<SentMsg>& m, LRESULT result, bool failed) {
  // ReplyMessage may already have answered; the procedure's own return value must then not
  // overwrite that reply.
  if (m->done) return;
  m->done = true;
  m->result = result;
  m->failed = failed;
  if (m->sender) m->sender->cv.notify_all();
}

// Handles one waiting sent message of the calling thread; false when none waits.
bool HandleOneSent(Guard& g, const std::shared_ptr<Queue>& q) {
  if (q->sent.empty()) return false;
  // Taken off the queue before the lock is released, so a nested message loop inside the procedure
  // cannot run the same message twice. The local shared_ptr keeps it alive even if the sender
  // gives up.
  std::shared_ptr<SentMsg> m = q->sent.front();
  q->sent.pop_front();
  m->started = true;
  auto w = FindWindowLocked(m->hwnd);
  // The window has gone or belongs to another queue: the sender is released with a failure. The
  // result is still true because a message was used up and more may follow.
  if (!w || w->queue != q) {
    CompleteSent(m, 0, true);
    return true;
  }
  // Copied under the lock, since the window may be destroyed or given another procedure once the
  // lock is released.
  WNDPROC proc = w->proc;
  // Lets InSendMessage and ReplyMessage find the message now being handled; nested sends stack up,
  // so the last entry is the current one.
  q->handling.push_back(m.get());
  g.unlock();
  LRESULT r = proc ? proc(m->hwnd, m->message, m->wParam, m->lParam) : 0;
  g.lock();
  q->handling.pop_back();
  CompleteSent(m, r, false);
  return true;
}

// A filter of -1 accepts only messages without a window, null accepts any, and another handle must
// be equal. The range is inclusive, and 0 with 0 means no range: lo 10 and hi 20 accept 10 and 20
// but not 21.
bool Matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter == reinterpret_cast<HWND>((intptr_t)-1)) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

void EnsureTimerService();

// Looks in a fixed order: sent messages, posted messages, quit, then due timers. Returns TRUE with
// *out filled, FALSE when nothing fits, or -1 for a filter window that is unknown or belongs to
// another thread.
BOOL PeekImpl(MSG* out, HWND filter, UINT lo, UINT hi, UINT remove) {
  ThreadState& ts = Self();
  Guard g(Lock());
  auto q = OwnQueueLocked(ts);
  if (filter && filter != reinterpret_cast<HWND>((intptr_t)-1)) {
    auto w = FindWindowLocked(filter);
    if (!w || w->queue != q) {
      g.unlock();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  // Done before the posted messages are walked, because each procedure runs unlocked and may post,
  // which would invalidate an iterator into the deque.
  while (HandleOneSent(g, q)) {
  }
  // The queue has now been looked at, so a later wait without MWMO_INPUTAVAILABLE wakes only for
  // input that arrives after this point, even if messages are left behind.
  q->changed = 0;
  for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
    if (Matches(*it, filter, lo, hi)) {
      *out = *it;
      // Without PM_REMOVE the message stays in place and the next call finds it again.
      if (remove & PM_REMOVE) q->posted.erase(it);
      ts.lastMessageTime = out->time;
      return TRUE;
    }
  }
  // Reached only when no posted message fits. Neither the window filter nor the range is applied
  // to WM_QUIT.
  if (q->quit) {
    MSG m{};
    m.message = WM_QUIT;
    m.wParam = (WPARAM)(intptr_t)q->quitCode;
    m.time = (DWORD)NowMs();
    *out = m;
    if (remove & PM_REMOVE) q->quit = false;
    return TRUE;
  }
  if (InRange(WM_TIMER, lo, hi)) {
    ULONGLONG now = NowMs();
    // Timer messages are made up here on demand and are not stored in posted, so a slow reader
    // does not pile them up.
    for (Timer& t : q->timers) {
      if (t.due > now) continue;
      MSG m{};
      m.hwnd = t.hwnd;
      m.message = WM_TIMER;
      m.wParam = t.id;
      // Carries the callback to DispatchMessageA, which calls it in place of the window procedure.
      m.lParam = reinterpret_cast<LPARAM>(t.proc);
      m.time = (DWORD)now;
      if (!Matches(m, filter, lo, hi)) continue;
      *out = m;
      if (remove & PM_REMOVE) {
        // The next due time counts from now, not from the missed one. With a period of 100, due at
        // 1000 and read at 1350, the timer is next due at 1450 and gives one message for the whole
        // delay.
        t.due = now + t.period;
        t.flagged = false;
        t.announced = false;
        // The timer thread sleeps until the earliest due time it knew of, so it has to recompute
        // after a timer is re-armed.
        if (q->waker) S().serviceCv.notify_all();
      }
      ts.lastMessageTime = m.time;
      return TRUE;
    }
  }
  return FALSE;
}

// The message wait. hook: whether a wait hook of the thread may take over.
DWORD MsgWaitCore(DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags, bool hook) {
  ThreadState& ts = Self();
  Guard g(Lock());
  auto q = OwnQueueLocked(ts);
  WaitSet ws;
  bool waitAll = (flags & MWMO_WAITALL) != 0;
  if (!ws.Resolve(count, handles, waitAll)) return WAIT_FAILED;
  if (hook && q->waitHook) {
    // Copied out because the hook runs unlocked and may install another one meanwhile.
    WinMsgWaitHook h = q->waitHook;
    void* ctx = q->waitHookContext;
    ws.Register(ts);
    // Tells NotifyWaiter that this thread sits in a foreign loop and needs its waker called. It is
    // a counter so that hooked waits can nest.
    ++ts.hookedWaits;
    g.unlock();
    DWORD r = h(ctx, count, handles, ms, mask, flags);
    g.lock();
    --ts.hookedWaits;
    ws.Unregister();
    return r;
  }
  ULONGLONG deadline = DeadlineAfter(ms);
  ws.Register(ts);
  for (;;) {
    // Handling empties the sent queue, so the bits alone would no longer show that sent messages
    // had arrived.
    bool handledSent = false;
    if (!q->sent.empty()) {
      // Sent messages are handled here as the system does; they count as input when
      // asked for.
      ws.Unregister();
      while (HandleOneSent(g, q)) handledSent = true;
      ws.Register(ts);
    }
    ULONGLONG now = NowMs();
    // Needed even when only changed is tested below, because this call is what turns a timer
    // falling due into a change bit.
    DWORD bits = CurrentBits(*q, now);
    bool input;
    // With MWMO_INPUTAVAILABLE, input already seen but left in the queue ends the wait; otherwise
    // only arrivals since the last look do.
    if (flags & MWMO_INPUTAVAILABLE)
      input = (bits & mask) != 0;
    else
      input = (q->changed & mask) != 0;
    if (handledSent && (mask & QS_SENDMESSAGE)) input = true;
    if (waitAll) {
      // Input and all handles must be ready together. The second Check, the one with true as its
      // last argument, is made only when both hold, and the lock is kept between the two calls.
      if (input && ws.Check(true, false) == 0) {
        ws.Check(true, true);
        q->changed &= ~mask;
        return WAIT_OBJECT_0;
      }
      // With no handles to wait for, input alone completes a wait for everything.
      if (count == 0 && input) {
        q->changed &= ~mask;
        return WAIT_OBJECT_0;
      }
    } else {
      // Handles take precedence over input. With count 2, the second handle gives WAIT_OBJECT_0 +
      // 1 and input gives WAIT_OBJECT_0 + 2.
      int i = ws.Check(false);
      if (i >= 0) return WAIT_OBJECT_0 + (DWORD)i;
      if (input) {
        // Only the kinds that were asked for are used up; other news stays for a later wait.
        q->changed &= ~mask;
        return WAIT_OBJECT_0 + count;
      }
    }
    // Tested after handles and input, so a wait that has run out of time still reports whatever is
    // ready.
    if (deadline != ~0ULL && now >= deadline) return WAIT_TIMEOUT;
    ULONGLONG until = deadline;
    // No other thread signals cv when a timer falls due, so the sleep itself is cut short. With a
    // deadline of 5000 and a timer due at 1200, it ends at 1200 and the loop looks again.
    if (mask & QS_TIMER) {
      ULONGLONG due = NextDue(*q, !(flags & MWMO_INPUTAVAILABLE));
      if (due < until) until = due;
    }
    WaitUntil(g, ts, until);
  }
}

// Body of the one timer thread, which does not return. It finds due timers of queues that have a
// waker, marks each as announced, calls the wakers unlocked, and otherwise sleeps until the next
// due time or a notification.
void TimerServiceMain() {
  State& s = S();
  Guard g(Lock());
  for (;;) {
    ULONGLONG now = NowMs();
    ULONGLONG next = ~0ULL;
    WakeList wl;
    for (auto& [tid, q] : s.queues) {
      if (!q->waker) continue;
      bool due = false;
      for (Timer& t : q->timers) {
        // Already reported and not yet re-armed. Leaving it out of next as well keeps the thread
        // from spinning on a timer whose owner is slow to read it.
        if (t.announced) continue;
        if (t.due <= now) {
          t.announced = true;
          due = true;
        } else {
          next = std::min(next, t.due);
        }
      }
      if (due) wl.Add(q);
    }
    if (!wl.queues.empty()) {
      g.unlock();
      wl.Run();
      g.lock();
      // Timers and queues may have changed while the lock was free, so everything is scanned again
      // before sleeping.
      continue;
    }
    // Nothing lies ahead, so only a notification can end the sleep. In the other branch next is
    // later than now, which keeps the unsigned difference from wrapping.
    if (next == ~0ULL)
      s.serviceCv.wait(g);
    else
      s.serviceCv.wait_for(g, std::chrono::milliseconds(next - now));
  }
}

// Call with the lock held, which guards serviceRunning against two starts. The new thread first
// waits for that lock, so it sees the caller's finished changes.
void EnsureTimerService() {
  State& s = S();
  if (s.serviceRunning) return;
  s.serviceRunning = true;
  std::thread(TimerServiceMain).detach();
}

// Runs the window's current procedure on the calling thread, without queueing. A window that no
// longer exists gives 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WNDPROC proc;
  {
    Guard g(Lock());
    auto win = LiveWindowLocked(hwnd);
    if (!win) return 0;
    proc = win->proc;
  }
  return proc ? proc(hwnd, msg, w, l) : 0;
}

// Sends and waits. timeout INFINITE for SendMessage. Returns false on timeout or a
// dead window (last error set).
bool SendImpl(HWND hwnd, UINT msg, WPARAM w, LPARAM l, UINT smto, DWORD timeout, LRESULT* result) {
  ThreadState& ts = Self();
  Guard g(Lock());
  auto win = LiveWindowLocked(hwnd);
  if (!win) return false;
  // Waiting on our own queue could not end, so a window of this thread is called directly; the
  // timeout does not apply.
  if (win->queue->tid == ts.tid) {
    WNDPROC proc = win->proc;
    g.unlock();
    *result = proc ? proc(hwnd, msg, w, l) : 0;
    return true;
  }
  // The sender needs a queue of its own, since it handles messages sent to it while it waits.
  auto q = OwnQueueLocked(ts);
  auto m = std::make_shared<SentMsg>();
  m->hwnd = hwnd;
  m->message = msg;
  m->wParam = w;
  m->lParam = l;
  m->sender = &ts;
  auto target = win->queue;
  target->sent.push_back(m);
  WakeList wl;
  Poke(target, QS_SENDMESSAGE, &wl);
  // The target may handle the message while the lock is free; the loop below tests done first, so
  // an early answer is not missed.
  if (!wl.queues.empty()) {
    g.unlock();
    wl.Run();
    g.lock();
  }
  ULONGLONG deadline = DeadlineAfter(timeout);
  while (!m->done) {
    // Serve messages sent to us meanwhile, so that two threads sending to each
    // other both get on.
    if (!(smto & SMTO_BLOCK) && HandleOneSent(g, q)) continue;
    if (deadline != ~0ULL && NowMs() >= deadline) {
      // Still in the target's queue, so it is withdrawn and the procedure does not run after the
      // caller was told of a timeout.
      if (!m->started) {
        auto it = std::find(target->sent.begin(), target->sent.end(), m);
        if (it != target->sent.end()) target->sent.erase(it);
      }
      // A message already being handled runs on to its end. Clearing the sender stops its
      // completion from touching this thread's state, which may be gone by then.
      m->sender = nullptr;
      g.unlock();
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    WaitUntil(g, ts, deadline);
  }
  // The window was destroyed, or its thread ended, before the message could be handled.
  if (m->failed) {
    g.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    *result = 0;
    return false;
  }
  *result = m->result;
  return true;
}

// A null window posts to the calling thread's own queue. The inner scope ends before the waker
// runs, so the lock is free by then.
BOOL PostImpl(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WakeList wl;
  {
    Guard g(Lock());
    std::shared_ptr<Queue> q;
    if (!hwnd) {
      q = OwnQueueLocked(Self());
    } else {
      auto win = LiveWindowLocked(hwnd);
      if (!win) return FALSE;
      q = win->queue;
    }
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    m.time = (DWORD)NowMs();
    q->posted.push_back(m);
    Poke(q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, &wl);
  }
  wl.Run();
  return TRUE;
}

// Shared by the register calls. Names are unique without regard to case, and the instance plays no
// part: "Main" and "MAIN" clash even when their instances differ.
ATOM RegisterImpl(const char* name, WNDPROC proc, int wndExtra, UINT style, HINSTANCE inst) {
  if (!name || !proc || wndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Guard g(Lock());
  State& s = S();
  std::string key = Lower(name);
  if (s.classes.count(key)) {
    g.unlock();
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WndClass>();
  c->atom = s.nextAtom++;
  c->name = name;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->style = style;
  c->instance = inst;
  s.classes[key] = c;
  return c->atom;
}

// Accepts a name or an atom passed as a pointer: a value from 1 to 0xFFFF, such as 0xC001, is
// compared with the atoms and not read as a string. Needs the lock held.
std::shared_ptr<WndClass> FindClassLocked(const char* name) {
  State& s = S();
  uintptr_t v = reinterpret_cast<uintptr_t>(name);
  if (v != 0 && v < 0x10000) {
    for (auto& [k, c] : s.classes)
      if (c->atom == (ATOM)v) return c;
    return nullptr;
  }
  if (!name) return nullptr;
  auto it = s.classes.find(Lower(name));
  return it == s.classes.end() ? nullptr : it->second;
}

// Lets the wide-character calls recognise an atom before they try to convert the pointer as text.
bool IsAtomName(const void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v != 0 && v < 0x10000;
}

}  // namespace

namespace winimpl {

// A queue is listed once, so several reasons to wake it lead to a single waker call.
void WakeList::Add(const std::shared_ptr<Queue>& q) {
  if (std::find(queues.begin(), queues.end(), q) == queues.end()) queues.push_back(q);
}

// Must be called without the lock, which it takes itself around each lookup.
void WakeList::Run() {
  for (auto& q : queues) {
    WinQueueWaker fn;
    void* ctx;
    {
      Guard g(Lock());
      // Read again here, because the waker may have been removed since Add. Reading it and raising
      // wakerCalls under the same lock means a removal either prevents this call or sees it and
      // waits.
      fn = q->waker;
      ctx = q->wakerContext;
      if (!fn) continue;
      ++q->wakerCalls;
    }
    // Saved and restored because a waker may itself cause another queue's waker to run on this
    // thread.
    Queue* saved = tInWakerOf;
    tInWakerOf = q.get();
    fn(ctx);
    tInWakerOf = saved;
    Guard g(Lock());
    if (--q->wakerCalls == 0) q->wakerDone.notify_all();
  }
  queues.clear();
}

void NotifyWaiter(ThreadState* ts, WakeList* wl) {
  ts->cv.notify_all();
  // A thread inside a wait hook is not sleeping on cv, so the notification above would not reach
  // it; its loop has to be woken through the waker.
  if (ts->hookedWaits > 0 && ts->queue && ts->queue->waker && wl) wl->Add(ts->queue);
}

// Takes a thread's queue out of use and drops its windows without sending them WM_DESTROY. A
// second call does nothing.
void DetachThread(ThreadState& ts) {
  Guard g(Lock());
  if (ts.detached) return;
  ts.detached = true;
  auto q = ts.queue;
  if (!q) return;
  State& s = S();
  // Others may still hold the queue through a shared_ptr; with no owner, waker or hook left, they
  // cannot reach the ended thread through it.
  q->owner = nullptr;
  q->waker = nullptr;
  q->waitHook = nullptr;
  s.queues.erase(q->tid);
  for (auto it = s.windows.begin(); it != s.windows.end();) {
    if (it->second->queue == q)
      it = s.windows.erase(it);
    else
      ++it;
  }
  q->posted.clear();
  q->timers.clear();
  // Threads waiting in SendImpl are released with a failure; with an infinite timeout they would
  // otherwise wait for good.
  for (auto& m : q->sent) CompleteSent(m, 0, true);
  q->sent.clear();
  ts.queue.reset();
}

}  // namespace winimpl

// Classes and windows.

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterImpl(wc->lpszClassName, wc->lpfnWndProc, wc->cbWndExtra, wc->style, wc->hInstance);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  // The name is tested here because it is converted before RegisterImpl could reject a null.
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = Utf16ToUtf8(wc->lpszClassName);
  return RegisterImpl(name.c_str(), wc->lpfnWndProc, wc->cbWndExtra, wc->style, wc->hInstance);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterImpl(wc->lpszClassName, wc->lpfnWndProc, wc->cbWndExtra, wc->style, wc->hInstance);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  Guard g(Lock());
  auto c = FindClassLocked(className);
  if (!c) {
    g.unlock();
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Refused while a window still uses the class; the instance argument is ignored.
  for (auto& [h, w] : S().windows) {
    if (w->cls == c) {
      g.unlock();
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  // The lookup may have been by atom, so the key is rebuilt from the stored name.
  S().classes.erase(Lower(c->name.c_str()));
  return TRUE;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (IsAtomName(className)) return UnregisterClassA(reinterpret_cast<LPCSTR>(className), instance);
  std::string n = Utf16ToUtf8(className);
  return UnregisterClassA(n.c_str(), instance);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  ThreadState& ts = Self();
  HWND hwnd;
  WNDPROC proc;
  {
    Guard g(Lock());
    auto c = FindClassLocked(className);
    if (!c) {
      g.unlock();
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    // HWND_MESSAGE is a marker for message-only windows and has no entry in the map, so it is let
    // through.
    if (parent && parent != HWND_MESSAGE && !FindWindowLocked(parent)) {
      g.unlock();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    State& s = S();
    auto w = std::make_shared<Window>();
    hwnd = reinterpret_cast<HWND>(s.nextWindow);
    s.nextWindow += 2;
    w->hwnd = hwnd;
    w->queue = OwnQueueLocked(ts);
    w->cls = c;
    w->proc = proc = c->proc;
    w->parent = parent;
    w->instance = instance;
    w->style = (LONG_PTR)(LONG)style;
    w->exStyle = (LONG_PTR)exStyle;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->extra.assign((size_t)c->wndExtra, 0);
    // Entered before any message is sent, so the procedure can already use the handle during
    // WM_NCCREATE.
    s.windows[reinterpret_cast<uintptr_t>(hwnd)] = w;
  }
  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = (LONG)style;
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // A zero answer cancels the creation: the entry is removed with no WM_DESTROY and the caller
  // gets null.
  if (!proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    Guard g(Lock());
    S().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    return nullptr;
  }
  // Goes through CallProc so that a procedure installed during WM_NCCREATE receives WM_CREATE. An
  // answer of -1 undoes the creation through the full DestroyWindow path.
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::string cls = IsAtomName(className) ? std::string() : Utf16ToUtf8(className);
  std::string name = Utf16ToUtf8(windowName);
  // An atom is passed on unchanged; a real name points into cls, which lives until the call
  // returns.
  LPCSTR c = IsAtomName(className) ? reinterpret_cast<LPCSTR>(className) : cls.c_str();
  return CreateWindowExA(exStyle, c, name.c_str(), style, x, y, width, height, parent, menu, instance,
                         param);
}

// Works only on the thread that owns the window. The two destroy messages go out while the handle
// is still valid; then the window is removed along with its posted messages, timers and waiting
// sent messages.
BOOL DestroyWindow(HWND hwnd) {
  ThreadState& ts = Self();
  {
    Guard g(Lock());
    auto w = LiveWindowLocked(hwnd);
    if (!w) return FALSE;
    if (w->queue->tid != ts.tid) {
      g.unlock();
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  CallProc(hwnd, WM_DESTROY, 0, 0);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  Guard g(Lock());
  // The procedure ran unlocked, so the window is looked up afresh.
  auto w = FindWindowLocked(hwnd);
  if (!w) return TRUE;
  auto q = w->queue;
  S().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                 [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
                  q->posted.end());
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                 [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
                  q->timers.end());
  // Senders waiting on this window fail now, not only when the queue is next served.
  for (auto it = q->sent.begin(); it != q->sent.end();) {
    if ((*it)->hwnd == hwnd) {
      CompleteSent(*it, 0, true);
      it = q->sent.erase(it);
    } else {
      ++it;
    }
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Guard g(Lock());
  return FindWindowLocked(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  Guard g(Lock());
  auto w = LiveWindowLocked(hwnd);
  if (!w) return 0;
  // All windows in the map belong to this process, so its own id is the answer.
  if (processId) *processId = (DWORD)getpid();
  return w->queue->tid;
}

HWND GetParent(HWND hwnd) {
  Guard g(Lock());
  auto w = LiveWindowLocked(hwnd);
  if (!w) return nullptr;
  // The message-only marker is not a window, so callers are told there is no parent.
  return w->parent == HWND_MESSAGE ? nullptr : w->parent;
}

namespace {

LONG_PTR* Field(Window& w, int index) {
  switch (index) {
    case GWLP_USERDATA: return &w.userData;
    case GWLP_ID: return &w.id;
    case GWL_STYLE: return &w.style;
    case GWL_EXSTYLE: return &w.exStyle;
    default: return nullptr;
  }
}

// Common part of the get and set calls. A null set only reads; *old receives the previous value in
// both cases. A non-negative index is a byte offset into the extra bytes, a negative one names a
// field. False means failure with the last error set.
bool WindowLong(HWND hwnd, int index, const LONG_PTR* set, LONG_PTR* old, size_t size) {
  Guard g(Lock());
  auto w = LiveWindowLocked(hwnd);
  if (!w) return false;
  if (index >= 0) {
    // The whole value must fit. With 8 extra bytes, a 4-byte value fits at index 4 (4 + 4 = 8),
    // while an 8-byte one there would end at 12 and is refused.
    if ((size_t)index + size > w->extra.size()) {
      g.unlock();
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    LONG_PTR v = 0;
    memcpy(&v, w->extra.data() + index, size);
    // Four copied bytes leave the upper half zero; the casts restore the sign, so stored
    // 0xFFFFFFFE reads back as -2.
    if (size == sizeof(LONG)) v = (LONG_PTR)(LONG)v;
    *old = v;
    if (set) memcpy(w->extra.data() + index, set, size);
    return true;
  }
  // Messages from now on use the new procedure; a call already running keeps the one it copied.
  if (index == GWLP_WNDPROC) {
    *old = reinterpret_cast<LONG_PTR>(w->proc);
    if (set) w->proc = reinterpret_cast<WNDPROC>(*set);
    return true;
  }
  if (index == GWLP_HINSTANCE) {
    *old = reinterpret_cast<LONG_PTR>(w->instance);
    if (set) w->instance = reinterpret_cast<HINSTANCE>(*set);
    return true;
  }
  if (index == GWLP_HWNDPARENT) {
    *old = reinterpret_cast<LONG_PTR>(w->parent == HWND_MESSAGE ? nullptr : w->parent);
    if (set) w->parent = reinterpret_cast<HWND>(*set);
    return true;
  }
  LONG_PTR* f = Field(*w, index);
  if (!f) {
    g.unlock();
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  *old = *f;
  if (set) *f = size == sizeof(LONG) ? (LONG_PTR)(LONG)*set : *set;
  return true;
}

}  // namespace

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  // A return of 0 can mean a failure or a previous value of 0. Clearing the last error first lets
  // the caller tell them apart.
  SetLastError(ERROR_SUCCESS);
  return WindowLong(hwnd, index, &value, &old, sizeof(LONG_PTR)) ? old : 0;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  LONG_PTR old = 0;
  return WindowLong(hwnd, index, nullptr, &old, sizeof(LONG_PTR)) ? old : 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return SetWindowLongPtrA(hwnd, index, value); }
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetWindowLongPtrA(hwnd, index); }

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  LONG_PTR old = 0;
  LONG_PTR v = value;
  SetLastError(ERROR_SUCCESS);
  return WindowLong(hwnd, index, &v, &old, sizeof(LONG)) ? (LONG)old : 0;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  LONG_PTR old = 0;
  return WindowLong(hwnd, index, nullptr, &old, sizeof(LONG)) ? (LONG)old : 0;
}

// WM_NCCREATE has to answer TRUE, or CreateWindowExA gives up on windows that pass it on to here.
// WM_CLOSE destroys the window, and other messages simply yield 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
  }
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM w, LPARAM l) { return DefWindowProcA(hwnd, message, w, l); }

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  return proc ? proc(hwnd, message, w, l) : 0;
}

// Posting and sending.

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (hwnd == HWND_BROADCAST) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return PostImpl(hwnd, message, w, l);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM w, LPARAM l) { return PostMessageA(hwnd, message, w, l); }

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM w, LPARAM l) {
  WakeList wl;
  {
    Guard g(Lock());
    auto& qs = S().queues;
    auto it = qs.find(threadId);
    // A thread has an entry only after a call that created its queue, so posting to one that has
    // not got that far fails.
    if (it == qs.end()) {
      g.unlock();
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    MSG m{};
    m.message = message;
    m.wParam = w;
    m.lParam = l;
    m.time = (DWORD)NowMs();
    it->second->posted.push_back(m);
    Poke(it->second, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, &wl);
  }
  wl.Run();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM w, LPARAM l) {
  return PostThreadMessageA(threadId, message, w, l);
}

void PostQuitMessage(int exitCode) {
  WakeList wl;
  {
    Guard g(Lock());
    auto q = OwnQueueLocked(Self());
    q->quit = true;
    q->quitCode = exitCode;
    Poke(q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, &wl);
  }
  wl.Run();
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  LRESULT r = 0;
  if (hwnd == HWND_BROADCAST) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  SendImpl(hwnd, message, w, l, SMTO_NORMAL, INFINITE, &r);
  return r;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM w, LPARAM l) { return SendMessageA(hwnd, message, w, l); }

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM w, LPARAM l, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
  LRESULT r = 0;
  bool ok = SendImpl(hwnd, message, w, l, flags, timeout, &r);
  // On a timeout or a dead window the caller's variable is set to 0, not left as it was.
  if (result) *result = ok ? (DWORD_PTR)r : 0;
  return ok ? 1 : 0;
}

BOOL SendNotifyMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  ThreadState& ts = Self();
  WakeList wl;
  {
    Guard g(Lock());
    auto win = LiveWindowLocked(hwnd);
    if (!win) return FALSE;
    if (win->queue->tid == ts.tid) {
      WNDPROC proc = win->proc;
      g.unlock();
      if (proc) proc(hwnd, message, w, l);
      return TRUE;
    }
    // The sender stays null, so completion wakes nobody and InSendMessage is false while this
    // message is handled.
    auto m = std::make_shared<SentMsg>();
    m->hwnd = hwnd;
    m->message = message;
    m->wParam = w;
    m->lParam = l;
    win->queue->sent.push_back(m);
    Poke(win->queue, QS_SENDMESSAGE, &wl);
  }
  wl.Run();
  return TRUE;
}

// True only while another thread still waits for the innermost message being handled; a reply or a
// timeout clears the sender and turns it false.
BOOL InSendMessage() {
  Guard g(Lock());
  auto q = Self().queue;
  return q && !q->handling.empty() && q->handling.back()->sender ? TRUE : FALSE;
}

// Releases the waiting sender early while the procedure carries on; its later return value is
// ignored because done is already set. Fails outside a sent message or after an earlier reply.
BOOL ReplyMessage(LRESULT result) {
  Guard g(Lock());
  auto q = Self().queue;
  if (!q || q->handling.empty()) return FALSE;
  SentMsg* m = q->handling.back();
  if (m->done) return FALSE;
  m->done = true;
  m->result = result;
  if (m->sender) {
    m->sender->cv.notify_all();
    m->sender = nullptr;
  }
  return TRUE;
}

// Reading the queue.

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL r = PeekImpl(msg, hwnd, lo, hi, remove);
  // The -1 for a bad filter becomes FALSE here, while GetMessageA passes it on.
  return r == TRUE ? TRUE : FALSE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) { return PeekMessageA(msg, hwnd, lo, hi, remove); }

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  for (;;) {
    BOOL r = PeekImpl(msg, hwnd, lo, hi, PM_REMOVE);
    if (r == -1) return -1;
    if (r) return msg->message == WM_QUIT ? 0 : 1;
    // A message arriving between the look and this wait is not lost: it sets a change bit, which
    // ends the wait at once. Waking for one that does not fit the filter only costs another turn.
    if (MsgWaitCore(0, nullptr, INFINITE, QS_ALLINPUT, 0, true) == WAIT_FAILED) return -1;
  }
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi) { return GetMessageA(msg, hwnd, lo, hi); }

BOOL WaitMessage() { return MsgWaitCore(0, nullptr, INFINITE, QS_ALLINPUT, 0, true) != WAIT_FAILED; }

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a callback goes straight to it, and the window procedure is not involved.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, (UINT_PTR)msg->wParam, (DWORD)NowMs());
    return 0;
  }
  // Thread messages have no window to receive them; a loop must deal with them before dispatching.
  if (!msg->hwnd) return 0;
  WNDPROC proc;
  {
    Guard g(Lock());
    auto w = FindWindowLocked(msg->hwnd);
    if (!w || w->queue->tid != Self().tid) {
      g.unlock();
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = w->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT DispatchMessageW(const MSG* msg) { return DispatchMessageA(msg); }

// The high word says what is present now, the low word what arrived since the last look, and the
// reported change bits are then cleared. For a newly due timer and QS_TIMER (0x10), the first call
// gives 0x00100010 and the next 0x00100000.
DWORD GetQueueStatus(UINT flags) {
  Guard g(Lock());
  auto q = OwnQueueLocked(Self());
  // Comes before changed is read, because CurrentBits may add QS_TIMER to it.
  DWORD now = CurrentBits(*q, NowMs()) & flags;
  DWORD changed = q->changed & flags;
  q->changed &= ~flags;
  return (now << 16) | (changed & 0xFFFFu);
}

// PeekImpl stores this time for posted and timer messages, even when they are only peeked at;
// WM_QUIT leaves it as it was.
DWORD GetMessageTime() { return Self().lastMessageTime; }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  return MsgWaitCore(count, handles, ms, mask, flags, true);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD mask) {
  return MsgWaitCore(count, handles, ms, mask, waitAll ? MWMO_WAITALL : 0, true);
}

// Timers.

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // Scaled first and limited afterwards, so a fast clock cannot push the period below the minimum:
  // 1000 at scale 2 becomes 500.
  if (const double scale = WinTimeScale(); scale != 1) elapse = UINT((double)elapse / scale);
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  WakeList wl;
  UINT_PTR result;
  {
    Guard g(Lock());
    std::shared_ptr<Queue> q;
    if (hwnd) {
      auto w = LiveWindowLocked(hwnd);
      if (!w) return 0;
      q = w->queue;
    } else {
      q = OwnQueueLocked(Self());
    }
    Timer* t = nullptr;
    // The same window and id restart the existing timer in place of adding a second one. No window
    // and id 0 is a request for a new timer.
    if (hwnd || id) {
      for (Timer& x : q->timers)
        if (x.hwnd == hwnd && x.id == id) t = &x;
    }
    if (!t) {
      // Without a window, an id that matched no timer is replaced by a fresh one, so callers must
      // keep the returned id. The loop skips 0, which would read as a failure.
      if (!hwnd) {
        // A new id that no thread timer of this queue uses.
        do {
          id = S().nextTimerId++;
        } while (std::any_of(q->timers.begin(), q->timers.end(),
                             [id](const Timer& x) { return !x.hwnd && x.id == id; }) || id == 0);
      }
      q->timers.push_back(Timer{hwnd, id, elapse, proc, 0});
      t = &q->timers.back();
    }
    t->period = elapse;
    t->proc = proc;
    t->due = NowMs() + elapse;
    t->flagged = false;
    t->announced = false;
    // A window timer with id 0 reports 1, since 0 means failure; it is still stored, and must be
    // killed, under id 0.
    result = hwnd ? (id ? id : 1) : id;
    if (q->owner) q->owner->cv.notify_all();  // a message wait may need an earlier wake-up
    // A foreign loop does not sleep on cv, so the timer thread has to watch the new due time for
    // it.
    if (q->waker) {
      EnsureTimerService();
      S().serviceCv.notify_all();
    }
  }
  wl.Run();
  return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Guard g(Lock());
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto w = LiveWindowLocked(hwnd);
    if (!w) return FALSE;
    q = w->queue;
  } else {
    // Read without creating a queue: a thread that has none has no timers to kill.
    q = Self().queue;
  }
  if (q) {
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != q->timers.end()) {
      // No WM_TIMER is ever stored in the queue, so PeekImpl yields no further message for this
      // timer.
      q->timers.erase(it);
      return TRUE;
    }
  }
  g.unlock();
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Hooks for a foreign event loop.

void WinSetQueueWaker(WinQueueWaker waker, void* context) {
  Guard g(Lock());
  auto q = OwnQueueLocked(Self());
  q->waker = waker;
  q->wakerContext = context;
  if (waker) {
    EnsureTimerService();
    // Timers reported to an earlier waker count as unreported again, so the new one also hears of
    // those already due.
    for (Timer& t : q->timers) t.announced = false;
    S().serviceCv.notify_all();
    return;
  }
  // Removal waits for calls running on other threads, so that the context is not dropped beneath
  // them. A call made from inside this queue's own waker is discounted, as it could not finish
  // while we wait.
  int own = tInWakerOf == q.get() ? 1 : 0;
  while (q->wakerCalls > own) q->wakerDone.wait(g);
}

// For a foreign loop to call when woken: runs the sent messages waiting for this thread, including
// those that arrive meanwhile, and returns how many were taken.
DWORD WinProcessSentMessages() {
  ThreadState& ts = Self();
  Guard g(Lock());
  auto q = OwnQueueLocked(ts);
  DWORD n = 0;
  while (HandleOneSent(g, q)) ++n;
  return n;
}

// Returns the previous hook so that it can be put back; its context is not returned, and the
// caller has to remember it.
WinMsgWaitHook WinSetMsgWaitHook(WinMsgWaitHook hook, void* context) {
  Guard g(Lock());
  auto q = OwnQueueLocked(Self());
  WinMsgWaitHook old = q->waitHook;
  q->waitHook = hook;
  q->waitHookContext = context;
  return old;
}

DWORD WinPollMsgWait(DWORD count, const HANDLE* handles, DWORD wakeMask, DWORD flags) {
  // The zero timeout makes this a poll, and passing false for the hook lets a wait hook call it
  // without entering itself again.
  return MsgWaitCore(count, handles, 0, wakeMask, flags, false);
}

// Milliseconds a foreign loop may sleep before the next timer: INFINITE without timers, 0 if one
// is already due.
DWORD WinNextTimerDue() {
  Guard g(Lock());
  auto q = Self().queue;
  if (!q) return INFINITE;
  ULONGLONG due = NextDue(*q);
  if (due == ~0ULL) return INFINITE;
  ULONGLONG now = NowMs();
  if (due <= now) return 0;
  ULONGLONG d = due - now;
  // A real delay must not look like "no timer", so one that reaches INFINITE is cut to one less.
  return d >= INFINITE ? INFINITE - 1 : (DWORD)d;
}
