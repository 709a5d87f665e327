// The application object, the loop and the GUI-thread hook of the message model:
// posted and sent messages, timers and message waits are served from inside the
// Qt event loop, nested loops, menus and dialogs included.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qtinternal.h"
#include "vbackend.h"
#include "vinternal.h"
#include "views/vcore.h"
#include "views/view.h"
#include "win/message.h"
#include "win/queuehook.h"

// The leak checker of the sanitizer builds (see EnsureApp).
#if defined(__SANITIZE_ADDRESS__)
#define VQT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQT_LSAN 1
#endif
#endif
#ifdef VQT_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// Qt hands a posted event to the GUI thread under locks of its own, which
// ThreadSanitizer does not see in an uninstrumented Qt: the hand-over of a
// wake event is told to it, so that it sees what the poster wrote.
#if defined(__SANITIZE_THREAD__)
#define VQT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQT_TSAN 1
#endif
#endif
#ifdef VQT_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define VQT_HANDED_OVER(e) __tsan_release(e)
#define VQT_TAKEN_OVER(e) __tsan_acquire(e)
#else
#define VQT_HANDED_OVER(e) ((void)(e))
#define VQT_TAKEN_OVER(e) ((void)(e))
#endif

namespace vqt {

namespace {

const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::User + 0x3A1);

class Dispatcher : public QObject {
 public:
  std::atomic<bool> pending{false};
  std::atomic<uint32_t> postedAt{0};
  QTimer timer;  // next message-model timer, and wait deadlines

  Dispatcher() {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, this, [] { vcorei::ServeQueue(); });
  }

  bool event(QEvent* e) override {
    VQT_TAKEN_OVER(e);
    if (e->type() == kWake) {
      pending.store(false);
      vcorei::ServeQueue();
      return true;
    }
    return QObject::event(e);
  }
};

QApplication* gApp = nullptr;
bool gOwnApp = false;
std::atomic<Dispatcher*> gDispatcher{nullptr};
Qt::HANDLE gGuiThread = nullptr;
std::atomic<bool> gQuit{false};
int gMsgWait = 0;     // depth of hooked message waits
int gServing = 0;     // ServeQueue running
int gArgc = 1;
char gArg0[64] = "tavo";
char* gArgv[] = {gArg0, nullptr};

void Waker(void*) { vback::Wake(); }

void ArmTimer(uint32_t ms) {
  Dispatcher* d = gDispatcher.load();
  if (!d) return;
  int v = ms > 0x7FFFFFF ? 0x7FFFFFF : static_cast<int>(ms);
  if (!d->timer.isActive() || d->timer.remainingTime() > v) d->timer.start(v);
}

DWORD WaitHook(void*, DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
               DWORD flags) {
  QElapsedTimer clock;
  clock.start();
  ++gMsgWait;
  DWORD r;
  for (;;) {
    r = WinPollMsgWait(count, handles, wakeMask, flags);
    if (r != WAIT_TIMEOUT) break;
    if (milliseconds != INFINITE && static_cast<uint64_t>(clock.elapsed()) >= milliseconds) break;
    uint32_t left = milliseconds == INFINITE ? 50u : milliseconds - static_cast<uint32_t>(clock.elapsed());
    // The waker wakes us for handles and queue input; the timer bounds the wait.
    uint32_t due = WinNextTimerDue();
    if (due < left) left = due;
    if (left > 50) left = 50;
    ArmTimer(left ? left : 1);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (gQuit.load()) {
      r = WAIT_TIMEOUT;
      break;
    }
  }
  --gMsgWait;
  return r;
}

}  // namespace

bool OnGuiThread() { return gGuiThread && QThread::currentThreadId() == gGuiThread; }

}  // namespace vqt

namespace vcorei {

BOOLEAN MsgWaitActive() { return vqt::gMsgWait > 0; }

void ServeQueue() {
  if (!vqt::OnGuiThread()) return;
  if (vqt::gMsgWait > 0) return;  // the waiting code reads its queue itself
  ++vqt::gServing;
  WinProcessSentMessages();
  MSG m;
  // Only what is there now; messages posted by the handlers wait for the next round.
  for (int i = 0; i < 256 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) {
      if (view::PBackground) view::PBackground->Quit(static_cast<uint32_t>(m.wParam));
      break;
    }
    DispatchMessageA(&m);
  }
  vcore::DeliverQueuedEvents();
  uint32_t due = WinNextTimerDue();
  if (due != INFINITE) vqt::ArmTimer(due);
  if (GetQueueStatus(QS_ALLINPUT) >> 16 || vcore::QueuedEventCount()) vback::Wake();
  --vqt::gServing;
}

}  // namespace vcorei

namespace vbackqt {

BOOLEAN EnsureApp() {
  using namespace vqt;
  if (gApp) return 1;
  if (!QCoreApplication::instance()) {
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("QT_QPA_PLATFORM"))
      setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The program's name is its window class on the desktop (X11 WM_CLASS,
    // the desktop file on Wayland).
    snprintf(gArg0, sizeof gArg0, "%s", vcore::GetApplicationName());
    gApp = new QApplication(gArgc, gArgv);
    gOwnApp = true;
#ifdef VQT_LSAN
    // fontconfig keeps its configuration for the process's life behind
    // pointers stored as offsets, which the leak checker cannot follow. Read
    // here out of its sight, those blocks are not leaks to be matched against
    // a suppression at every exit, which costs a quarter of a second.
    __lsan_disable();
    (void)QFontDatabase::families();
    __lsan_enable();
#endif
  } else {
    gApp = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!gApp) {
      fprintf(stderr, "views: the application object is not a QApplication\n");
      return 0;
    }
  }
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName(QString::fromUtf8(vcore::GetApplicationName()));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(vcore::GetApplicationName()));
  gGuiThread = QThread::currentThreadId();
  gDispatcher.store(new Dispatcher());
  WinSetQueueWaker(Waker, nullptr);
  WinSetMsgWaitHook(WaitHook, nullptr);
  // Make the GUI thread's queue exist now, so that workers can post at once.
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  return 1;
}

BOOLEAN IsGuiThread() { return vqt::OnGuiThread(); }

BOOLEAN ProcessOnce(BOOLEAN wait, uint32_t ms) {
  using namespace vqt;
  if (!gApp) return 0;
  if (gQuit.load()) return 0;
  if (wait && ms != INFINITE) ArmTimer(ms);
  // Work already waiting is done without blocking.
  bool work = vcore::QueuedEventCount() != 0 || (GetQueueStatus(QS_ALLINPUT) >> 16) != 0;
  QCoreApplication::processEvents(wait && !work ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
  vcorei::ServeQueue();
  vqt::AfterRound();
  return !gQuit.load();
}

void Wake() {
  vqt::Dispatcher* d = vqt::gDispatcher.load();
  if (!d) return;
  // One wake in flight is enough; a wake older than 20 ms is renewed in case
  // a nested loop of someone else holds it back.
  uint32_t now = vcore::GetTimeMS();
  if (!d->pending.exchange(true) || now - d->postedAt.load() > 20) {
    d->postedAt.store(now);
    auto* e = new QEvent(vqt::kWake);
    VQT_HANDED_OVER(e);
    QCoreApplication::postEvent(d, e);
  }
  if (QAbstractEventDispatcher* ed = QAbstractEventDispatcher::instance(d->thread())) ed->wakeUp();
}

void RequestQuit() {
  vqt::gQuit.store(true);
  Wake();
}

BOOLEAN Quitting() { return vqt::gQuit.load(); }

void ScreenInfo(int32_t* width, int32_t* height, int32_t* dpiX, int32_t* dpiY, uint32_t* colors) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  QRect g = s->geometry();
  *width = g.width();
  *height = g.height();
  // Logical DPI: what fonts and layouts are scaled by.
  *dpiX = static_cast<int32_t>(s->logicalDotsPerInchX() + 0.5);
  *dpiY = static_cast<int32_t>(s->logicalDotsPerInchY() + 0.5);
  int depth = s->depth();
  *colors = depth >= 24 ? (1u << 24) : (depth > 0 ? (1u << depth) : (1u << 24));
}

BOOLEAN MonitorRect(int32_t x, int32_t y, vcom::CRect* r) {
  QScreen* s = QGuiApplication::screenAt(QPoint(x, y));
  if (!s) s = QGuiApplication::primaryScreen();
  if (!s) return 0;
  // The area windows may use: without the desktop's panels.
  QRect g = s->availableGeometry();
  r->Init(g.x(), g.y(), g.width(), g.height());
  return 1;
}

uint32_t MonitorCount() { return static_cast<uint32_t>(QGuiApplication::screens().size()); }

}  // namespace vbackqt
