// The open job: opens the files of a multiple-selection list one after the
// other on a worker; images, set windows and the recent-files list are handed
// to the GUI thread.
#include <cstring>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"
#include "win/message.h"

namespace qimgset {

CBackgroundOpen::CBackgroundOpen() : names{}, firstName(0), setWindow(nullptr) {}

void CBackgroundOpen::Init() {
  vcom::CRect r;
  r.Init(0, 0, 240, 90);
  InitClient(r, 2819, "Loading images");
  AddStatic(10, 10, 220, "Opening:");
  r.Init(8, 26, 224, 20);
  MakeBar(r);
  AddButton(80, 56, 80, view::cmCancel, vmsg_::_Cancel);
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
      r->image = appcore::PTAVO ? appcore::PTAVO->OpenPixels(259, r->path, &r->slot) : nullptr;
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
