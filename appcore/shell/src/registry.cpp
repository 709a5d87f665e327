// The image registry: reference-counted images owned by the application
// object, the save question at the last release and the swap space.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "runlib/FIOR.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/memory.h"

namespace appcore {

namespace {

// The image list is reached from worker threads (CreatePixels, FreePixels
// with no-ask, the memory test), so every walk and change holds this lock.
std::recursive_mutex registryLock;

BOOLEAN SystemMemory(uint64_t* available) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return FALSE;
  *available = status.ullAvailPhys;
  return TRUE;
}

uint32_t LowestFreeNumber(vlist::CList* images) {
  uint32_t candidate = 0;
  for (bool again = true; again;) {
    again = false;
    qimg::CPixels* p = nullptr;
    for (bool more = images->GetFirst(&p); more; more = images->GetNext(&p))
      if (!p->Path[0] && p->Number == candidate) {
        ++candidate;
        again = true;
        break;
      }
  }
  return candidate;
}

qimg::CPaletteListElem* ActivePalette(vlist::CList* palettes) {
  return static_cast<qimg::CPaletteListElem*>(palettes->active);
}

void StoreFolder(char* setting, const char* path) {
  char dir[260], name[260];
  FIOR::SplitPathA(260, path, sizeof dir, dir, sizeof name, name);
  std::snprintf(setting, 260, "%s", dir);
}

// Unlinks the image from the list if it is there.
void RemoveImage(vlist::CList* images, qimg::CPixels* image) {
  if (images->Find(image)) images->Remove();
}

// Whether the primary header announces extensions and holds no image axes.
bool IsMultipart(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  BOOLEAN extend = FALSE, n1 = FALSE, n2 = FALSE, n3 = FALSE, end = FALSE;
  char block[qimg::FITSBlockSize];
  while (!end && !n1 && !n2 && !n3) {
    if (read(fd, block, sizeof block) != ssize_t(sizeof block)) break;
    qimg::IsExtendFITSHead(block, &extend, &n1, &n2, &n3, &end);
  }
  close(fd);
  return extend && !n1 && !n2 && !n3;
}

}  // namespace

BOOLEAN IsMultipartFITS(const char* path) { return IsMultipart(path); }

CTAVO::TMemoryProbe CTAVO::memoryProbe = SystemMemory;
uint64_t CTAVO::memoryLimit = 0x4000000ull * 4;  // 256 MiB of free physical memory

qimg::CPixels* CTAVO::CreatePixels(int32_t width, int32_t depth, uint32_t bytesPerPixel, bool zeroed) {
  auto* image = new qimg::CPixels;
  {
    std::lock_guard<std::recursive_mutex> hold(registryLock);
    image->Number = LowestFreeNumber(&images);
    image->Palette = ActivePalette(&palettes);
    image->RefCount = 1;
    image->ClearData(width, depth, bytesPerPixel, zeroed);
    images.Append(image);
  }
  BroadcastNotification(image, ntImageRegistered);
  TestMemoryUsage(image);
  return image;
}

qimg::CPixels* CTAVO::CreateColorPixels(int32_t width, int32_t depth, uint32_t bytesPerPixel) {
  qimg::CPixels* image = CreatePixels(width, depth, bytesPerPixel);
  image->InitRGB(width, depth, bytesPerPixel);
  return image;
}

qimg::CPixels* CTAVO::FindPixels(uint32_t high, const char* path) {
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  const uint32_t n = high < 259 ? high : 259;
  qimg::CPixels* p = nullptr;
  for (bool more = images.GetFirst(&p); more; more = images.GetNext(&p))
    if (strncmp(p->Path, path, n) == 0 && (n == 259 || p->Path[strnlen(path, n)] == 0)) {
      ++p->RefCount;
      return p;
    }
  return nullptr;
}

qimg::CPixels* CTAVO::OpenPixels(uint32_t high, const char* path, void** setWindow) {
  if (qimg::CPixels* open = FindPixels(high, path)) return open;
  char p[260];
  const size_t len = strnlen(path, high < 259 ? high : 259);
  std::memcpy(p, path, len);
  p[len] = 0;
  if (IsMultipart(p)) {
    // Every extension becomes an image of a set: of the window in the slot,
    // else of a new window without tool bar. Windows are the GUI thread's.
    if (!OnGUIThread()) {
      if (setWindow) *setWindow = nullptr;
      ShowMessage(mtError, sizeof qmsg::CannotOpenFile, qmsg::CannotOpenFile, sizeof p, p);
      return nullptr;
    }
    auto* window = setWindow ? static_cast<qimgset::CSetWindow*>(*setWindow) : nullptr;
    const bool made = window == nullptr;
    if (made) window = NewSetWindow(TRUE);
    qimgset::CImageSet* set = window->Set;
    if (!set->OpenMultipartFITS(sizeof p - 1, p)) {
      if (made) window->Done();
      if (setWindow) *setWindow = nullptr;
      return nullptr;
    }
    // A file without images keeps its window (when someone can show it).
    if (!set->ImageCount()) {
      if (setWindow) *setWindow = window;
      else if (made) window->Done();
      return nullptr;
    }
    if (setWindow) *setWindow = window;
    qimg::CPixels* first = set->ElemAt(1)->Pixels;
    {
      std::lock_guard<std::recursive_mutex> hold(registryLock);
      ++first->RefCount;
    }
    BroadcastNotification(first, ntImageRegistered);
    StoreFolder(settings.Main.LastOpenPath, p);
    return first;
  }
  if (setWindow) *setWindow = nullptr;
  auto* image = new qimg::CPixels;
  image->Palette = ActivePalette(&palettes);
  if (!image->OpenFITS(sizeof p, p)) {
    delete image;
    return nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(registryLock);
    image->RefCount = 1;
    images.Append(image);
  }
  BroadcastNotification(image, ntImageRegistered);
  StoreFolder(settings.Main.LastOpenPath, p);
  int32_t& zoom = settings.Transform.ImageZoom;
  if (zoom > image->MaxZoom) {
    zoom = image->MaxZoom;
    // The zoom box is a window: only the GUI thread touches it.
    if (zoomView && OnGUIThread()) zoomView->SetZoom(zoom);
  }
  image->Zoom = zoom;
  return image;
}

BOOLEAN CTAVO::FreePixels(qimg::CPixels** image, view::CNodeView* parent, BOOLEAN noAsk) {
  BOOLEAN noForAll = FALSE;
  return FreePixelsAskNoForAll(image, parent, noAsk, &noForAll);
}

BOOLEAN CTAVO::AskSaveImage(qimg::CPixels* p, view::CNodeView* parent, BOOLEAN* noForAll) {
  char name[81];
  p->GetName(sizeof name, name);
  p->Busy = true;
  // A caller closing several images offers No for all.
  const bool offerNoForAll = noForAll && *noForAll;
  const uint32_t answer = vdlg::DoMessageBox(
      parent ? static_cast<view::CView*>(parent) : this, 0,
      offerNoForAll ? vdlg::mbYesNoNoForAllCancel : vdlg::mbYesNoCancel, 1, 0, qmsg::ImageNotSaved,
      "Image file:", name, qmsg::SaveImageQ, vstock::piQMarkBlue32);
  p->Busy = false;
  if (noForAll) *noForAll = answer == vdlg::anNoForAll;
  if (answer == vdlg::anCancel) return FALSE;
  // A save that fails or is cancelled keeps the image, as Cancel does.
  return answer != vdlg::anYes || p->Save();
}

BOOLEAN CTAVO::FreePixelsAskNoForAll(qimg::CPixels** image, view::CNodeView* parent, BOOLEAN noAsk,
                                     BOOLEAN* noForAll) {
  qimg::CPixels* p = *image;
  if (!p) return TRUE;
  if (!noAsk && p->RefCount == 1 && p->Modified && !AskSaveImage(p, parent, noForAll)) return FALSE;
  bool last;
  {
    std::lock_guard<std::recursive_mutex> hold(registryLock);
    if (p->RefCount) --p->RefCount;
    last = p->RefCount == 0;
    if (last) RemoveImage(&images, p);
  }
  if (last) {
    BroadcastNotification(p, ntImageFreed);
    delete p;
  }
  *image = nullptr;
  return TRUE;
}

void CTAVO::TestMemoryUsage(qimg::CPixels* except) {
  uint64_t available = 0;
  if (!memoryProbe || !memoryProbe(&available)) return;
  std::lock_guard<std::recursive_mutex> hold(registryLock);
  std::vector<qimg::CPixels*> tried;
  while (available < memoryLimit) {
    qimg::CPixels* oldest = nullptr;
    qimg::CPixels* p = nullptr;
    for (bool more = images.GetFirst(&p); more; more = images.GetNext(&p)) {
      if (p == except || p->Held || p->Pinned() || p->SwappedOut || p->ShiftedSwappedOut || !p->Data)
        continue;
      bool seen = false;
      for (qimg::CPixels* t : tried) seen = seen || t == p;
      if (seen) continue;
      if (!oldest || p->LastAccess < oldest->LastAccess) oldest = p;
    }
    if (!oldest) return;
    tried.push_back(oldest);  // a swap file that cannot be written is not tried again
    oldest->SwapOut();
    if (!memoryProbe(&available)) return;
  }
}

void CTAVO::ClearSwapSpace() {
  const char* folder = swap.folder;
  if (!folder[0]) return;
  DIR* dir = opendir(folder);
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n >= 8 && std::strncmp(e->d_name, "swap", 4) == 0 && std::strcmp(e->d_name + n - 4, ".dat") == 0)
      names.emplace_back(e->d_name);
  }
  closedir(dir);
  // One pass: a file that cannot be deleted is left, never retried.
  for (const std::string& n : names) unlink((std::string(folder) + n).c_str());
}

}  // namespace appcore

namespace appcore {

BOOLEAN CTAVO::FillImages(vcont::CComboBox* box, uint32_t nameWidth) {
  // The choice is the image, not its text: two images may show the same
  // shortened name, and a saved one shows a new one.
  void* old = box->GetSelIndex() ? box->GetItemData(box->GetSelIndex()) : nullptr;
  box->Clear();
  const uint32_t width = (nameWidth == 0 || nameWidth == 0xFFFFFFFFu) ? 80 : (nameWidth < 6 ? 6 : nameWidth);
  bool any = false;
  {
    std::lock_guard<std::recursive_mutex> hold(registryLock);
    qimg::CPixels* p = nullptr;
    for (bool more = images.GetFirst(&p); more; more = images.GetNext(&p)) {
      char name[300];
      p->GetName2(sizeof name, name, width);
      box->AddItem(uint32_t(std::strlen(name) + 1), name, p);
      any = true;
    }
  }
  BOOLEAN found = FALSE;
  if (any) {
    uint32_t at = 0;
    for (uint32_t i = 1; old && !at && i <= box->GetCount(); ++i)
      if (box->GetItemData(i) == old) at = i;
    box->SetSelIndex(at);
    found = at != 0;
  }
  box->InvalidateView();
  return found;
}

void CTAVO::SetActiveImageView(void* view) {
  if (activeImageView) BroadcastNotification(activeImageView, ntActiveViewLeft);
  activeImageView = view;
  BroadcastNotification(view, ntActiveViewChanged);
  UpdateSelectControls();
}

void CTAVO::SetActiveImageWindow(void* window) {
  activeImageWindow = window;
  SetActiveImageView(window ? static_cast<qimg::CImageWindow*>(window)->View : nullptr);
}

}  // namespace appcore
