// The images of a photometry task: opened from the task folder by its mask,
// calibrated in place with the task's frames, and the reference shown.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "photometry/photometry.h"
#include "tools/batchcal.h"
#include "views/vgr.h"

namespace qpmtool {

namespace {

// folder, 0, names each followed by 0, a final 0; FALSE when they do not fit.
BOOLEAN FillNames(const TPhotometryTask& task, char* buffer, uint32_t size, uint32_t* firstName) {
  // Builds the list in the caller's buffer. For folder "/a/" and one match "x.fits" it holds "/a",
  // 0, "x.fits", 0, 0, and firstName is 3. Names stay in the order readdir gives, unsorted.
  std::string folder = task.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The 2 stands for the folder's own 0 and the final 0 of a still empty list.
  if (folder.size() + 2 > size) return FALSE;
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  uint32_t at = uint32_t(folder.size()) + 1;
  *firstName = at;
  buffer[at] = 0;
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list and TRUE; FALSE is kept for a buffer that
  // is too small.
  if (!d) return TRUE;
  BOOLEAN fits = TRUE;
  while (dirent* e = readdir(d)) {
    // With no flags the match is case-sensitive: "*.fits" skips "A.FITS". The mask is one pattern,
    // not a list.
    if (fnmatch(task.mask, e->d_name, 0) != 0) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    // stat follows links, so a link to a file is taken, while a broken link or a link to a folder
    // is skipped.
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const size_t n = std::strlen(e->d_name);
    // Room is needed for the name, its 0 and the final 0: at 3 with a name of 6 characters, 11
    // bytes.
    if (at + n + 2 > size) {
      fits = FALSE;
      break;
    }
    std::memcpy(buffer + at, e->d_name, n + 1);
    at += uint32_t(n) + 1;
    buffer[at] = 0;
  }
  closedir(d);
  return fits;
}

// The frames a run opened: every exit releases them.
struct TFrames {
  qimg::CPixels* dark = nullptr;
  qimg::CPixels* loDark = nullptr;
  qimg::CPixels* flat = nullptr;
  qimg::CPixels* loFlat = nullptr;
  ~TFrames() {
    appcore::CTAVO* app = appcore::PTAVO;
    for (qimg::CPixels** p : {&dark, &loDark, &flat, &loFlat})
      if (*p && app) app->FreePixels(p, nullptr, TRUE);
  }
};

// The wait pointer for the whole run, the normal one back on every way out.
struct TWaitPointer {
  TWaitPointer() { vgr::SetStockMouse(11); }
  ~TWaitPointer() { vgr::SetStockMouse(0); }
};

qimg::CPixels* Open(const char* path) {
  // An empty path means the task does not use this frame; the null then keeps it out of the flags
  // below.
  if (!path[0]) return nullptr;
  return appcore::PTAVO->OpenPixels(uint32_t(std::strlen(path)), path, nullptr);
}

}  // namespace

// Runs up to two modal jobs in turn, opening and then calibrating, and selects the reference last.
// Either job ending in anything but cmOK gives FALSE; a reference that is not in the list does
// not.
BOOLEAN CPhotometryListBox::RunPhotometryTask(vwin::CWindow* window, TPhotometryTask* task) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app || !task) return FALSE;
  (void)window;
  // Declared before the frames, so it is destroyed after them and the wait pointer stays while
  // they are released.
  TWaitPointer wait;
  auto* open = new qimgset::CBackgroundOpenSet;
  open->target = this;
  open->Init();
  // Stays cmCancel when the names do not fit, so the open job is never run and the method leaves
  // with FALSE after the usual cleanup.
  uint32_t result = view::cmCancel;
  open->SetOwnerWindow(vwin::TopWindowOf(this));
  if (FillNames(*task, open->names, qimgset::CBackgroundOpen::NamesSize, &open->firstName))
    result = open->RunModal(2);
  RefreshLines();
  open->Done();
  if (result != view::cmOK) return FALSE;

  TFrames frames;
  if (task->hdrDarks) {
    frames.dark = Open(task->hiGainDark);
    frames.loDark = Open(task->loGainDark);
  } else {
    frames.dark = Open(task->darkFrame);
  }
  if (task->hdrFlats) {
    frames.flat = Open(task->hiGainFlat);
    frames.loFlat = Open(task->loGainFlat);
  } else {
    frames.flat = Open(task->flatField);
  }
  if (frames.dark || frames.loDark || frames.flat || frames.loFlat) {
    // The HDR bits 0x1000 and 0x2000 follow the task's choice, but 0x2 and 0x8 need the frames
    // themselves, both of a pair in HDR mode. A full HDR dark pair with a plain flat gives 0x180A.
    int32_t flags = 0x800;
    if (task->hdrDarks) {
      flags |= 0x1000;
      if (frames.dark && frames.loDark) flags |= 0x2;
    } else if (frames.dark) {
      flags |= 0x2;
    }
    if (task->hdrFlats) {
      flags |= 0x2000;
      if (frames.flat && frames.loFlat) flags |= 0x8;
    } else if (frames.flat) {
      flags |= 0x8;
    }
    // The shell's calibration choice is put back whole, whatever the job did.
    const int32_t savedFlags = app->settings.Calibration.Options;
    qimg::CPixels* const saved[4] = {app->darkFrame, app->loGainDarkFrame, app->flatFrame, app->loGainFlatFrame};
    qimgset::CImageSet* const savedSet = app->calibrationSet;
    app->settings.Calibration.Options = flags;
    // The shell only borrows these frames; TFrames still owns them and frees them on return. The
    // saved pointers must therefore be back before this method ends, also when the job is
    // cancelled.
    app->darkFrame = frames.dark;
    app->loGainDarkFrame = frames.loDark;
    app->flatFrame = frames.flat;
    app->loGainFlatFrame = frames.loFlat;
    app->calibrationSet = nullptr;
    auto* cal = new qtool::CBackgroundCalibrate;
    cal->sourceSet = this;
    cal->setMode = 1;
    cal->inSitu = 1;
    cal->Init();
    cal->SetOwnerWindow(vwin::TopWindowOf(this));
    result = cal->RunModal(2);
    cal->Done();
    app->settings.Calibration.Options = savedFlags;
    app->darkFrame = saved[0];
    app->loGainDarkFrame = saved[1];
    app->flatFrame = saved[2];
    app->loGainFlatFrame = saved[3];
    app->calibrationSet = savedSet;
    if (result != view::cmOK) return FALSE;
  }
  if (task->reference[0]) {
    // SelectImage gets a row counted from 1. The path must equal the image's path character for
    // character, and the first match wins.
    uint32_t row = 1;
    for (auto* e = static_cast<CPhotometryListElem*>(Elements.first); e;
         e = static_cast<CPhotometryListElem*>(e->next), ++row)
      if (std::strcmp(e->Pixels->Path, task->reference) == 0) {
        SelectImage(int32_t(row), FALSE);
        break;
      }
  }
  return TRUE;
}

}  // namespace qpmtool
