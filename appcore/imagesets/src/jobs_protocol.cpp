// The job protocol: the modal run of a job window around its worker thread.
#include <cstring>

#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "views/vcore.h"
#include "views/vmsg_.h"
#include "win/message.h"
#include "win/sync.h"

namespace qimgset {

// Runs on the worker. SendMessageA returns only after the GUI thread has handled the message, so
// the local buffer stays valid while ReceiveMsg reads it.
void SendJobProgress(HWND job, uint32_t value, uint32_t high, const char* text) {
  if (!job) return;
  char t[128];
  CopyCutUTF8(sizeof t, t, high, text);
  SendMessageA(job, WM_JOBPROGRESS, WPARAM(value), reinterpret_cast<LPARAM>(t));
}

// Posted, not sent: the worker can return without waiting for the GUI thread.
void PostJobFinished(HWND job) {
  if (job) PostMessageA(job, WM_JOBFINISHED, 0, 0);
}

COwningWindow::COwningWindow() : owned(nullptr), ownedCount(0) {}
// Frees only the array; the children themselves are destroyed in Done, which must run first.
COwningWindow::~COwningWindow() { delete[] owned; }

void COwningWindow::Register(view::CView* child) {
  auto** n = new view::CView*[ownedCount + 1];
  for (uint32_t i = 0; i < ownedCount; ++i) n[i] = owned[i];
  n[ownedCount++] = child;
  delete[] owned;
  owned = n;
  vwin::CWindow::Register(child);
}

// Destroys the children in reverse order of registration, each detached from its owner before its
// deletion. The state test makes a second call harmless.
void COwningWindow::Done() {
  if (state & view::vsDone) return;
  while (ownedCount) {
    view::CView* v = owned[--ownedCount];
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
  }
  vwin::CWindow::Done();
}

CJobWindow::CJobWindow()
    : bar(nullptr), cancel(0), jobWindow(nullptr), startCommand(0), startButton(nullptr), thread(nullptr),
      counting(FALSE), threadsStarted(0), threadsFinished(0), itemsReported(0), itemCount(0) {}

CBarMeter* CJobWindow::MakeBar(const vcom::CRect& r) {
  auto* b = new CBarMeter;
  b->view::CView::Init(r);
  b->CreateTaskbar();
  b->SetValues(JobBarMaximum, 0);
  b->SetText(0, "");
  Register(b);
  bar = b;
  return b;
}

void CJobWindow::AddStatic(int32_t x, int32_t y, int32_t w, const char* text) {
  auto* s = new vcont::CStaticText;
  vcom::CRect r;
  r.Init(x, y, w, 18);
  s->Init(r, uint32_t(strlen(text)), text);
  Register(s);
}

vcont::CButton* CJobWindow::AddButton(int32_t x, int32_t y, int32_t w, uint32_t command, const char* text) {
  auto* b = new vcont::CButton;
  vcom::CRect r;
  r.Init(x, y, w, 24);
  b->Init(r, command, uint32_t(strlen(text)), text, -1);
  Register(b);
  return b;
}

DWORD CJobWindow::ThreadBody(LPVOID job) { return static_cast<CJobWindow*>(job)->Work(); }

// With a start command the window first runs modally until that command or Cancel; without one the
// worker starts at once. The second loop ends on the cmOK that ReceiveMsg makes from
// WM_JOBFINISHED, or on Cancel.
uint32_t CJobWindow::Exec() {
  if (startCommand) {
    for (;;) {
      const uint32_t r = COwningWindow::Exec();
      if (r == view::cmCancel) return r;
      if (r == startCommand) break;
    }
    if (startButton) startButton->SetEnabled(FALSE);
  }
  // Control values, cancel flag and window handle must be set before the thread exists, since Work
  // may read them immediately.
  TakeControlValues();
  cancel.store(0);
  jobWindow = hwnd;
  thread = CreateThread(nullptr, 0, ThreadBody, this, 0, nullptr);
  if (!thread) return view::cmCancel;
  uint32_t result;
  do {
    result = COwningWindow::Exec();
  } while (result != view::cmOK && result != view::cmCancel);
  // Also true after cmOK if the worker has posted its end but not yet returned.
  if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
    cancel.store(1);
    WaitForWorker();
  }
  CloseHandle(thread);
  thread = nullptr;
  return result;
}

// A plain wait here could deadlock: the worker may be inside SendMessageA, which needs this thread
// to take messages. So messages are dispatched until the thread handle is signalled.
void CJobWindow::WaitForWorker() {
  view::EnterDispatchLoop();
  while (MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;
    MSG m;
    while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
  }
  view::LeaveDispatchLoop();
}

void CJobWindow::ReceiveEvent(vcore::TEvent* e) {
  // Exec's loops don't end on cmClose, so closing the window is turned into a Cancel.
  if ((e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    StopEvent(e);
    return;
  }
  // The worker hears a Cancel at once, not only when the window has ended.
  if ((e->type & vcore::evCommandMask) && e->code == view::cmCancel && thread) cancel.store(1);
  // Accepted only while no worker exists; EndModal hands the command to Exec's first loop as its
  // result.
  if ((e->type & vcore::evCommandMask) && startCommand && e->code == startCommand && !thread) {
    EndModal(startCommand);
    StopEvent(e);
    return;
  }
  COwningWindow::ReceiveEvent(e);
}

BOOLEAN CJobWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_JOBFINISHED:
      // A counting job ends with the last of its threads.
      if (!counting || ++threadsFinished == threadsStarted) MakeEvent(vcore::evCommand, view::cmOK, nullptr);
      break;
    case WM_JOBPROGRESS:
      if (counting) ++itemsReported;
      if (bar) {
        // A counting job ignores the sent value and uses the share of reports: 3 of 12 items give
        // 3 * 65536 / 12 = 16384. The 64-bit product keeps large counts from overflowing.
        bar->SetValue(counting ? (itemCount ? uint32_t(uint64_t(itemsReported) * 65536 / itemCount) : 0)
                               : uint32_t(wParam));
        bar->SetText(127, reinterpret_cast<const char*>(lParam));
      }
      break;
    default:
      return COwningWindow::ReceiveMsg(message, wParam, lParam, result);
  }
  if (result) *result = 0;
  return TRUE;
}

CImageArray::CImageArray() : items(nullptr), count(0) {}
CImageArray::~CImageArray() { Clear(); }

// Each entry holds one pin, so an image added twice is pinned twice and Clear unpins it twice. The
// image must not be null.
void CImageArray::Add(qimg::CPixels* image) {
  auto** n = new qimg::CPixels*[count + 1];
  for (uint32_t i = 0; i < count; ++i) n[i] = items[i];
  n[count++] = image;
  delete[] items;
  items = n;
  image->Pin();
}

void CImageArray::Clear() {
  for (uint32_t i = 0; i < count; ++i) items[i]->Unpin();
  delete[] items;
  items = nullptr;
  count = 0;
}

}  // namespace qimgset
