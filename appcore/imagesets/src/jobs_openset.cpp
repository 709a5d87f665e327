// Adding files to an image list: the open job whose images join the list.
#include <cstring>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "imagesets/pixelslist.h"
#include "runlib/Str.h"
#include "views/vdlg.h"

namespace qimgset {

CBackgroundOpenSet::CBackgroundOpenSet() : target(nullptr) {}

void CBackgroundOpenSet::HandlePixels(qimg::CPixels* image) {
  // The list takes over the reference; one listed already is dropped again.
  if (target) target->AddPixels(image);
  else if (appcore::PTAVO) appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
}

void CBackgroundOpenSet::HandleSetWindow(CSetWindow* window) {
  if (ShowSetWindow && window) ShowSetWindow(window);
}

// The shell installs it: registering and showing windows is its part.
void (*ShowSetWindow)(CSetWindow* window) = nullptr;

namespace {

uint32_t AddFromFiles(CPixelsListBox* list, uint32_t) {
  view::CView* owner = list->owner ? static_cast<view::CView*>(list->owner) : list;
  vlist::CList masks;
  vdlg::AddFileMask(&masks, qmsg::FITSFiles, "*.fits;*.fit;*.fts");
  vdlg::AddFileMask(&masks, vdlg_::_AllFiles, "*.*");
  auto* job = new CBackgroundOpenSet;
  job->target = list;
  job->setWindow = list->SetWindow;
  job->Init();
  if (appcore::PTAVO)
    Str::CopyA(CBackgroundOpen::NamesSize - 1, job->names, 259, appcore::PTAVO->settings.Main.LastOpenPath);
  uint32_t result = view::cmCancel;
  if (vdlg::GetMultipleFileName(owner, vdlg_::_OpenTitle, CBackgroundOpen::NamesSize - 1, job->names, &masks,
                                &job->firstName) == vdlg::anOK) {
    job->SetOwnerWindow(vwin::TopWindowOf(list));
    result = job->RunModal(2);
    list->RefreshLines();
    list->InvalidateView();
  }
  job->Done();
  masks.DisposeList();
  return result;
}

struct TInstall {
  TInstall() { SetListJob(cmAddFromFiles, AddFromFiles); }
} gInstall;

}  // namespace

}  // namespace qimgset
