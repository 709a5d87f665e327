// Serving a thread's queue from another event loop (the GUI toolkit's).
//
// The GUI thread installs a waker; it is called, from any thread and never under a
// lock of this layer, whenever something for that thread's queue arrives: a posted or
// sent message, a quit, a timer falling due, and, while the thread is inside a hooked
// message wait, any handle of that wait being signalled. The waker should only
// schedule work on the GUI thread (e.g. post an event to its loop); there the loop
// calls WinProcessSentMessages and PeekMessage/DispatchMessage.
//
// With a wait hook, MsgWaitForMultipleObjectsEx (and GetMessage, WaitMessage) on that
// thread do not block in this layer: they call the hook, which runs its own loop
// until WinPollMsgWait gives a result other than WAIT_TIMEOUT or the time is up, and
// returns that result.
//
// A GUI thread would do, once:
//   WinSetQueueWaker(wake, loop);   // wake(loop): post "serve the queue" to the loop
//   WinSetMsgWaitHook(wait, loop);  // wait(...): run the loop until WinPollMsgWait
//                                   // answers or the time is up
// and when "serve the queue" arrives on the GUI thread:
//   WinProcessSentMessages();
//   while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
// (due timers call the waker too, so the loop needs no timer of its own).
#pragma once

#include "win/base.h"

typedef void (*WinQueueWaker)(void* context);
// For the calling thread's queue; null removes it. On removal, waker calls still in
// progress on other threads are waited for, so the context may be freed afterwards.
void WinSetQueueWaker(WinQueueWaker waker, void* context);

// Handles the messages sent to the calling thread that are waiting; returns how many.
DWORD WinProcessSentMessages();

typedef DWORD (*WinMsgWaitHook)(void* context, DWORD count, const HANDLE* handles,
                                DWORD milliseconds, DWORD wakeMask, DWORD flags);
// For the calling thread; null removes it. Returns the previous hook.
WinMsgWaitHook WinSetMsgWaitHook(WinMsgWaitHook hook, void* context);

// What MsgWaitForMultipleObjectsEx with these arguments would return now, without
// waiting (WAIT_TIMEOUT when nothing is ready). Handles sent messages as the wait
// does. An auto-reset event that satisfies it is consumed.
DWORD WinPollMsgWait(DWORD count, const HANDLE* handles, DWORD wakeMask, DWORD flags);

// Milliseconds until the calling thread's next timer falls due: 0 when one is due,
// INFINITE without timers.
DWORD WinNextTimerDue();
