// The open job: opens the files of a multiple-selection list one after the
// other on a worker; images, set windows and the recent-files list are handed
// to the GUI thread.
#include <chrono>
#include <cstring>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "imagesets/jobs.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"
#include "win/message.h"

namespace qimgset {

CBackgroundOpen::CBackgroundOpen() : names{}, firstName(0), setWindow(nullptr), cancelButton(nullptr) {}

void CBackgroundOpen::Init() {
  vcom::CRect r;
  r.Init(0, 0, 240, 90);
  InitClient(r, 2819, "Loading images");
  AddStatic(10, 10, 220, "Opening:");
  r.Init(8, 26, 224, 20);
  MakeBar(r);
  cancelButton = AddButton(80, 56, 80, view::cmCancel, vmsg_::_Cancel);
  AdjustRectToSystemDPI();
}

uint32_t CBackgroundOpen::CountNames() const {
  if (firstName >= NamesSize) return 0;
  uint32_t n = 0;
  for (uint32_t i = firstName; i < NamesSize; ++i) {
    if (names[i]) continue;
    if (i == firstName || names[i - 1] == 0) break;  // two NULs: the end
    ++n;
  }
  return n;
}

namespace {
// A multipart file is read on the GUI thread, where its set is made: between
// its images the job window's meter moves and its messages (Cancel among
// them) are dispatched, a few times a second.
BOOLEAN OpenProgress(void* context, uint32_t done, uint32_t count) {
  auto* job = static_cast<CBackgroundOpen*>(context);
  using TClock = std::chrono::steady_clock;
  static TClock::time_point last;
  const TClock::time_point now = TClock::now();
  if (done > 1 && done < count && now - last < std::chrono::milliseconds(40)) return job->cancel.load() == 0;
  if (job->bar) job->bar->SetValue(uint32_t(uint64_t(done) * JobBarMaximum / count));
  view::EnterDispatchLoop();
  MSG m;
  // Bounded: a handler that posts again at once cannot hold the open.
  for (int n = 0; n < 64 && view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++n) view::VDispatchMessage(&m);
  view::LeaveDispatchLoop();
  // Counted from the end of the round: however long the dispatch took (a
  // loaded machine), the open gets its share before the next one.
  last = TClock::now();
  return job->cancel.load() == 0;
}

void RecentFile(HWND job, const char* path, BOOLEAN add) {
  if (job) SendMessageA(job, WM_JOBRECENTFILE, add, reinterpret_cast<LPARAM>(path));
  else appcore::UpdateMRUList(259, path, add);
}
}  // namespace

DWORD CBackgroundOpen::Work() {
  const HWND job = jobWindow;
  // Every end posts 1124, so the window never waits for a worker that gave up.
  const uint32_t count = firstName <= NamesSize - 1 ? CountNames() : 0;
  char path[260];
  if (!count || !vdlg::ExtractFileName(names, firstName, 0, sizeof path - 1, path)) {
    PostJobFinished(job);
    return DWORD(-1);
  }
  appcore::CTAVO* app = appcore::PTAVO;
  BOOLEAN cancelled = FALSE;
  for (uint32_t i = 0;;) {
    char shown[260];
    std::memcpy(shown, path, sizeof shown);
    vwin::CompressPathToLength(shown, 40);
    SendJobProgress(job, uint32_t(uint64_t(i + 1) * JobBarMaximum / count), sizeof shown - 1, shown);
    if (cancel.load()) {
      cancelled = TRUE;
      break;
    }
    void* slot = setWindow;
    qimg::CPixels* image = nullptr;
    if (job && appcore::IsMultipartFITS(path)) {
      TOpenRequest request{path, slot, nullptr};
      SendMessageA(job, WM_JOBOPENSET, 0, reinterpret_cast<LPARAM>(&request));
      slot = request.slot;
      image = request.image;
    } else if (app) {
      image = app->OpenPixels(sizeof path - 1, path, &slot);
    }
    // A cancelled open handed nothing over; what did open is handed over.
    if (cancel.load() && !image && (!slot || slot == setWindow)) {
      cancelled = TRUE;
      break;
    }
    if (!setWindow && slot && job) SendMessageA(job, WM_JOBSETWINDOW, 0, reinterpret_cast<LPARAM>(slot));
    RecentFile(job, path, image != nullptr);
    if (image && job) SendMessageA(job, WM_JOBPIXELS, 0, reinterpret_cast<LPARAM>(image));
    if (!vdlg::ExtractFileName(names, firstName, ++i, sizeof path - 1, path)) break;
  }
  PostJobFinished(job);
  return cancelled ? DWORD(-1) : 0;
}

uint32_t CBackgroundOpen::Exec() {
  appcore::RemoveMRUNumbers();
  const uint32_t result = CJobWindow::Exec();
  appcore::AddMRUNumbers();
  if (appcore::PTAVO) appcore::PTAVO->MRUFilesToFileMenus();
  return result;
}

BOOLEAN CBackgroundOpen::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_JOBPIXELS: HandlePixels(reinterpret_cast<qimg::CPixels*>(lParam)); break;
    case WM_JOBSETWINDOW: HandleSetWindow(reinterpret_cast<CSetWindow*>(lParam)); break;
    case WM_JOBOPENSET: {
      auto* r = reinterpret_cast<TOpenRequest*>(lParam);
      const TOpenProgressHook before = openProgress;
      openProgress = {OpenProgress, this};
      r->image = appcore::PTAVO ? appcore::PTAVO->OpenPixels(259, r->path, &r->slot) : nullptr;
      openProgress = before;
      break;
    }
    case WM_JOBRECENTFILE:
      appcore::UpdateMRUList(259, reinterpret_cast<const char*>(lParam), wParam != 0);
      break;
    default: return CJobWindow::ReceiveMsg(message, wParam, lParam, result);
  }
  if (result) *result = 0;
  return TRUE;
}

void CBackgroundOpen::HandlePixels(qimg::CPixels*) {}
void CBackgroundOpen::HandleSetWindow(CSetWindow*) {}

}  // namespace qimgset
