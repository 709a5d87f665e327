// Opening files into windows: the path-level Open (command line, drops,
// recent files), the Open command with its background job, and the placing
// of new image windows.
#include <cstring>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "shell/setlist.h"
#include "imagesets/imageset.h"
#include "imagesets/jobs.h"
#include "runlib/Str.h"
#include "views/vdlg.h"
#include "views/vtab.h"
#include "win/wingeom.h"

namespace appcore {

namespace {

const char kImageFile[] = "Image file:";
const char kInWindow[] = "Image already opened in window";
const char kInSet[] = "Image already opened in Multipart FITS Set";

void Inform(CTAVO* app, const char* name, const char* what) {
  vdlg::DoMessageBox(app, 2, vdlg::mbOK, 1, 0, "TAVO", kImageFile, name, what, nullptr);
}

void ShowSetWindowOfJob(qimgset::CSetWindow* window) {
  if (PTAVO) PTAVO->RegisterSetWindow(window);
}

// The Open command's job: every opened image gets a window.
class CBackgroundOpenImage : public qimgset::CBackgroundOpen {
 public:
  // Goes through OpenImageWindow like the other ways of opening, so an image that already has a
  // window brings that one forward.
  void HandlePixels(qimg::CPixels* image) override {
    if (PTAVO) PTAVO->OpenImageWindow(image);
  }
  void HandleSetWindow(qimgset::CSetWindow* window) override { ShowSetWindowOfJob(window); }
};

void OpenCommand(CTAVO* app, vcore::TEvent*) {
  vlist::CList masks;
  vdlg::AddFileMask(&masks, qmsg::FITSFiles, "*.fits;*.fit;*.fts");
  vdlg::AddFileMask(&masks, vdlg_::_AllFiles, "*.*");
  auto* job = new CBackgroundOpenImage;
  job->Init();
  // The names buffer works both ways: it goes into the dialog holding the last path and comes back
  // with the chosen names.
  Str::CopyA(qimgset::CBackgroundOpen::NamesSize - 1, job->names, 259, app->settings.Main.LastOpenPath);
  if (vdlg::GetMultipleFileName(app, vdlg_::_OpenTitle, qimgset::CBackgroundOpen::NamesSize - 1, job->names,
                                &masks, &job->firstName) == vdlg::anOK) {
    // The numbers are part of the entries' text, and UpdateMRUList compares whole texts, so they
    // are off while the job runs.
    RemoveMRUNumbers();
    job->SetOwnerWindow(app);
    job->RunModal(2);
    AddMRUNumbers();
    app->MRUFilesToFileMenus();
  }
  job->Done();
  masks.DisposeList();
}

// The distance of the event code from cmRecentFile is the position in the list: cmRecentFile + 2
// walks two links to the third entry. A position past the end leaves entry null and does nothing.
void RecentFileCommand(CTAVO* app, vcore::TEvent* e) {
  const uint32_t n = e->code - cmRecentFile;
  auto* entry = static_cast<CTextListElem*>(app->settings.MRUList.first);
  for (uint32_t i = 0; entry && i < n; ++i) entry = static_cast<CTextListElem*>(entry->next);
  if (!entry) return;
  const char* blank = strchr(entry->text, ' ');
  // Open needs its own copy, since UpdateMRUList removes and releases the entry of the same path.
  // The cut is at the first blank only, so "2 C:\my sky.fits" keeps the blank inside the path.
  char path[260];
  Str::CopyA(sizeof path - 1, path, 259, blank ? blank + 1 : entry->text);
  app->Open(sizeof path - 1, path);
}

void OpenPath(uint32_t high, const char* path) {
  if (PTAVO) PTAVO->Open(high, path);
}

BOOLEAN WindowForImage(qimg::CPixels* image) { return PTAVO && PTAVO->OpenImageWindow(image); }

// The constructor plugs these functions in during static initialisation, before there need be a
// CTAVO. That is why those reached without an app argument test PTAVO first.
struct TInstall {
  TInstall() {
    SetCommandHandler(cmOpen, OpenCommand);
    SetCommandHandler(cmRecentFile, RecentFileCommand);
    SetImageOpener(OpenPath);
    qimgset::ShowSetWindow = ShowSetWindowOfJob;
    qimgset::SetImageWindowOpener(WindowForImage);
  }
} gInstall;

}  // namespace

// Opens one path in a fixed order: look among the open sets, look for loaded pixels, and only then
// read the file. A matching set ends the call with a notice and leaves the recent list as it was.
void CTAVO::Open(uint32_t high, const char* path) {
  char p[260];
  Str::CopyA(sizeof p - 1, p, high, path);
  CImageSetListElem* e = nullptr;
  for (bool more = imageSets.GetFirst(&e); more; more = imageSets.GetNext(&e)) {
    if (!e->Set || !e->Set->WithoutToolBar) continue;
    char name[81];
    e->Set->GetName(sizeof name - 1, name);
    if (strcmp(name, p) == 0) {
      Inform(this, p, kInSet);
      return;
    }
  }
  qimg::CPixels* image = FindPixels(sizeof p - 1, p);
  if (!image) {
    void* slot = nullptr;
    image = OpenPixels(sizeof p - 1, p, &slot);
    if (slot) RegisterSetWindow(static_cast<qimgset::CSetWindow*>(slot));
  }
  // Numbers come off before the update, because a numbered entry would not equal the plain path
  // and would stay as a duplicate. A null image passes FALSE, which takes the path out of the
  // list. The menu is rebuilt last, from the renumbered texts.
  RemoveMRUNumbers();
  UpdateMRUList(sizeof p - 1, p, image != nullptr);
  if (image) OpenImageWindow(image);
  AddMRUNumbers();
  MRUFilesToFileMenus();
}

// Returns TRUE only when it made a new window; a null image or one that already has a window gives
// FALSE.
BOOLEAN CTAVO::OpenImageWindow(qimg::CPixels* image) {
  if (!image) return FALSE;
  if (image->Window) {
    char name[81];
    image->GetName(sizeof name, name);
    // Its window comes to the front (its tab is selected) before the note.
    auto* w = static_cast<vwin::CWindow*>(image->Window);
    if (const uint32_t tab = FindImageTab(w)) {
      tabs->SetSelected(tab);
      tabs->InvalidateView();
    }
    ActivateImageWindow(w);
    FreePixels(&image, this, TRUE);
    Inform(this, name, kInWindow);
    return FALSE;
  }
  // A reference into the settings: lowering it to this image's MaxZoom also lowers it for images
  // opened later.
  int32_t& zoom = settings.Transform.ImageZoom;
  if (zoom > image->MaxZoom) {
    zoom = image->MaxZoom;
    if (zoomView) zoomView->SetZoom(zoom);
  }
  image->Zoom = zoom;
  auto* w = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(cascadeX, cascadeY, 0, 0);
  w->Init(r, image);
  const vcom::CRect c = interior ? interior->GetInterior() : GetInterior();
  r = w->rect;
  // The upper limit comes before the zero test, so a client area under 32 wide ends at left 0, not
  // at a negative place. The sizes are cut last, from the final corner: in a width of 500, a
  // window at 200 and 400 wide becomes 300 wide.
  if (r.left > c.width - 32) r.left = c.width - 32;
  if (r.top > c.height - 32) r.top = c.height - 32;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.left + r.width > c.width) r.width = c.width - r.left;
  if (r.top + r.height > c.height) r.height = c.height - r.top;
  w->NewRect(r);
  if (settings.Main.ShowTabs && tabs) {
    AddImageTab(image);
  } else {
    Register(w);
    w->Show();
  }
  // Also when a modal job opened it: its end must select this window, not
  // the one that was active before.
  ActivateImageWindow(w);
  cascadeX += 20;
  cascadeY += 20;
  // Starting from 0 the offsets go 0, 20 and so on up to 200, then back to 0.
  if (cascadeX > 200) cascadeX = 0;
  if (cascadeY > 200) cascadeY = 0;
  return TRUE;
}

}  // namespace appcore
