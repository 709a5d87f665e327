// The background jobs of the photometry tool: modal progress windows whose
// workers solve, refine and measure the listed images. Workers touch no
// window: they send 1125 and 1126 and post 1124 to their job window.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <omp.h>

#include "shell/tavo.h"
#include "internal.h"
#include "fits/coords.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "imagesets/barmeter.h"
#include "imagesets/jobs.h"
#include "photometry/photometry.h"
#include "views/vcore.h"
#include "win/message.h"
#include "win/sync.h"

namespace qpmtool {

namespace {

constexpr uint32_t kJobStyle = 2819 | vwin::wsCentered;
// Full scale of the progress bars. Work done is scaled to it as done * 1024 / total, so 5 of 20
// images give 256.
constexpr uint32_t kBarRange = 1024;

// The stop flags of the shared batch record are plain bytes; every access from
// either side goes through an atomic view of them.
void SetStop(uint8_t* flag) { std::atomic_ref<uint8_t>(*flag).store(1); }
// The batch workers ask this once before each image, so a cancelled job still finishes the image
// it is on.
bool Stopped(uint8_t* flag) { return std::atomic_ref<uint8_t>(*flag).load() != 0; }

// SendMessageA returns only after the window has handled the message, so the text may live on the
// worker's stack. It also means the worker stands still until the GUI thread answers.
void SendProgress(HWND owner, WPARAM w, const char* text) {
  if (owner) SendMessageA(owner, qimgset::WM_JOBPROGRESS, w, LPARAM(text));
}

// Falls back to two passes when there is no application object to read the setting from.
int32_t MaskIterations() {
  appcore::CTAVO* app = appcore::PTAVO;
  return app ? app->settings.Photometry.StarMaskIterations : 2;
}

// Waits for the threads while the GUI thread answers what they send.
void WaitForThreads(std::vector<HANDLE>& threads) {
  view::EnterDispatchLoop();
  for (;;) {
    // The wait below returns as soon as one handle is signalled, so every thread is polled again
    // on each round. An empty list counts as finished.
    bool all = true;
    for (HANDLE t : threads)
      if (WaitForSingleObject(t, 0) != WAIT_OBJECT_0) all = false;
    if (all) break;
    // The wait has to wake for messages as well as for handles. A worker inside SendMessageA
    // cannot end until this thread answers it, so waiting on the handles alone would lock both up.
    MsgWaitForMultipleObjectsEx(DWORD(threads.size()), threads.data(), INFINITE, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG m;
    while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
  }
  view::LeaveDispatchLoop();
  for (HANDLE t : threads) CloseHandle(t);
  threads.clear();
}

}  // namespace

// --- workers ------------------------------------------------------------------------

DWORD AstrometryWorker(LPVOID param) {
  auto* b = static_cast<qtool::TBackgroundBatch*>(param);
  for (uint32_t i = 0; i < b->count; ++i) {
    // A stopped worker leaves without posting WM_JOBFINISHED. Nobody counts on it by then, because
    // Exec sets the flag only after its modal loop has ended.
    if (Stopped(&b->stop)) return DWORD(-1);
    qimg::CPixels* p = b->input[i];
    char name[80];
    p->GetName2(sizeof name, name, 32);
    // Sent before the skip test, so images already solved still move the bar and the count reaches
    // the length of the list.
    SendProgress(b->owner, 1, name);
    if (p->CatalogMatched) continue;
    char line[160], message[64] = "";
    p->GetNameNoPath(80, line);
    std::strncat(line, ": ", sizeof line - std::strlen(line) - 1);
    // A right ascension of -1 and a declination of 91 lie outside the valid ranges and mark a
    // centre that is not set. The scale tests are written as !(x > 0) so that a NaN is refused
    // along with zero and negative values.
    if (p->RA == -1.0 || p->Dec == 91.0)
      std::snprintf(message, sizeof message, "%s", txt::NoCentre);
    else if (!(p->SecPixX > 0) || !(p->SecPixY > 0))
      std::snprintf(message, sizeof message, "%s", txt::NoScale);
    else
      p->SolvePlate(true, sizeof message - 1, message);
    std::strncat(line, message, sizeof line - std::strlen(line) - 1);
    if (b->owner) SendMessageA(b->owner, qimgset::WM_JOBLOG, 1, LPARAM(line));
  }
  // Posted, not sent: the thread can end without waiting for the window. The progress and log
  // messages before it were sent, so they have been handled by now.
  if (b->owner) PostMessageA(b->owner, qimgset::WM_JOBFINISHED, 0, 0);
  return 0;
}

namespace {

// The job already runs a worker per core over the frames: a team of threads
// inside each worker would put cores x cores threads on the machine.
void OneThreadTeams() { omp_set_num_threads(1); }

}  // namespace

DWORD PhotometryWorker(LPVOID param) {
  auto* b = static_cast<qtool::TBackgroundBatch*>(param);
  // The OpenMP setting belongs to the calling thread, so each worker has to make it for itself,
  // before its first parallel region.
  OneThreadTeams();
  for (uint32_t i = 0; i < b->count; ++i) {
    if (Stopped(&b->stop)) return DWORD(-1);
    qimg::CPixels* p = b->input[i];
    char name[80];
    p->GetName2(sizeof name, name, 32);
    SendProgress(b->owner, 1, name);
    if (!p->Photometry) p->CalculatePhotometry();
  }
  if (b->owner) PostMessageA(b->owner, qimgset::WM_JOBFINISHED, 0, 0);
  return 0;
}

// Unlike the photometry worker, this one does not skip finished images: a mask already marked as
// refined goes through all the passes again.
DWORD RefineStarMaskWorker(LPVOID param) {
  auto* b = static_cast<qtool::TBackgroundBatch*>(param);
  OneThreadTeams();
  const int32_t n = MaskIterations();
  for (uint32_t i = 0; i < b->count; ++i) {
    if (Stopped(&b->stop)) return DWORD(-1);
    qimg::CPixels* p = b->input[i];
    char name[80];
    p->GetName2(sizeof name, name, 32);
    SendProgress(b->owner, 1, name);
    for (int32_t k = 0; k < n; ++k) p->RefineStarBitMask();
    // Tells AutoApertureWorker that it need not refine this image itself. It is set even when the
    // pass count is zero.
    p->StarMaskRefined = true;
  }
  if (b->owner) PostMessageA(b->owner, qimgset::WM_JOBFINISHED, 0, 0);
  return 0;
}

namespace {


// Does for one image what RefineStarMaskWorker does for a batch. AutoApertureWorker calls it only
// while StarMaskRefined is not set.
void Refine(qimg::CPixels* p) {
  for (int32_t k = 0; k < MaskIterations(); ++k) p->RefineStarBitMask();
  p->StarMaskRefined = true;
}

}  // namespace

// Walks the reference image's stars, looks each one up in the other images and gives all the
// matches one common AutoRadius, the second largest mask radius found. Exec must have set
// Reference and keeps the images pinned meanwhile.
DWORD AutoApertureWorker(LPVOID param) {
  auto* job = static_cast<CBackgroundAutoAperture*>(param);
  CPhotometryListBox* list = job->Owner;
  CPhotometryListElem* ref = job->Reference;
  if (!ref) return DWORD(-1);
  HWND owner = job->hwnd;
  qimg::CPixels* rp = ref->Pixels;
  if (!rp->StarMaskRefined) Refine(rp);
  const uint32_t n = list->Elements.count;
  // One slot per listed image, in list order. The index i below moves in step with the list, so
  // the list must not change while the worker runs.
  std::vector<qcat::CStarTreeElem*> entries(n);
  const uint32_t total = rp->Stars.count;
  uint32_t k = 0;
  vtree::CAVLTreeElem2* t = nullptr;
  for (bool more = rp->Stars.GetFirst1(&t); more; more = rp->Stars.GetNextElem1(t, &t)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(t);
    ++k;
    double X, Y;
    // Two steps link the images: the reference's transform takes the star to the common frame, and
    // each image's ShiftInverse takes it from there to that image's own pixels.
    rp->ShiftTransform.Transform(double(s->KeyX), double(s->KeyY), &X, &Y);
    const double own = s->Fluxes ? s->Fluxes->MaskRadius : 0;
    // Both start at the reference's own radius, so the result is never below it. With 3 here and 5
    // and 4 elsewhere, max becomes 5 and second 4; with 5 here and 4 and 3 elsewhere, second stays
    // 5.
    double max = own, second = own;
    uint32_t i = 0;
    for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
         e = static_cast<CPhotometryListElem*>(e->next), ++i) {
      if (job->Stopped()) return DWORD(-1);
      if (e == ref) {
        entries[i] = s;
        continue;
      }
      qimg::CPixels* p = e->Pixels;
      // Images are refined when the first star reaches them, so that star can take much longer
      // than the rest. The stop flag is read again afterwards for the same reason.
      if (!p->StarMaskRefined) {
        Refine(p);
        if (job->Stopped()) return DWORD(-1);
      }
      double x, y;
      p->ShiftInverse.Transform(X, Y, &x, &y);
      qcat::CStarTreeElem* found = nullptr;
      // Every slot is written anew for each star, with null where nothing is found, so no match of
      // the previous star can receive this star's radius.
      entries[i] = p->Stars.SearchXY(qcat::Round(x), qcat::Round(y), 3, &found) ? found : nullptr;
      if (!entries[i]) continue;
      const double r = found->Fluxes ? found->Fluxes->MaskRadius : 0;
      if (r > max) {
        second = max;
        max = r;
      } else if (r == max || r > second) {
        second = r;
      }
    }
    // Stars without flux data have nowhere to keep the radius and are passed over. Radii written
    // before a cancel stay in place.
    for (qcat::CStarTreeElem* x : entries)
      if (x && x->Fluxes) x->Fluxes->AutoRadius = second;
    char text[16];
    std::snprintf(text, sizeof text, "%u", k);
    // Here wParam carries the bar position itself, not the 1 of the batch workers. Star 50 of 200
    // gives 256; the product is taken in 64 bits so that large counts cannot overflow. Inside the
    // loop total is at least one.
    SendProgress(owner, WPARAM(uint64_t(k) * kBarRange / total), text);
  }
  if (owner) PostMessageA(owner, qimgset::WM_JOBFINISHED, 0, 0);
  return 0;
}

// --- the batch jobs --------------------------------------------------------------

uint32_t RunJob(vwin::CWindow* job, const view::CView* from) {
  // The progress box stays with the window whose work it shows.
  job->SetOwnerWindow(vwin::TopWindowOf(from));
  const uint32_t r = job->RunModal(2);
  job->Done();
  return r;
}

// Owner must be filled in before the job runs, as Exec answers cmCancel without it. The Init
// methods of the derived jobs create Bar.
CJob::CJob() : Owner(nullptr), Bar(nullptr) {}

void CJob::Build(int32_t width, int32_t height, const char* title) {
  InitClient(qtool::CToolWindow::ToolRect(0, 0, ScaleX(width), ScaleY(height)), kJobStyle, title);
}

// Closing the window is turned into cmCancel, so it takes the same way out as the Cancel button
// and Exec can stop its workers. StopEvent keeps the base class from acting on the close as well.
void CJob::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    StopEvent(e);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

CBatchJob::CBatchJob()
    : OKButton(nullptr), CancelButton(nullptr), BatchCount(0), Finished(0), Progress(0),
      CloseByItself(0), ThreadsStarted(0), worker(nullptr), waitForOK(TRUE), firstOnly(FALSE) {}

CPhotometryListBox* CBatchJob::List() const { return Owner; }

// Runs on the GUI thread even for messages sent by workers, so the counters Progress and Finished
// need no locking.
BOOLEAN CBatchJob::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case qimgset::WM_JOBPROGRESS: {
      ++Progress;
      CPhotometryListBox* list = List();
      const uint32_t n = list ? list->Elements.count : 0;
      if (Bar) {
        // Progress counts images over all the batches, so the bar is measured against the whole
        // list: image 3 of 12 gives 256.
        if (n) Bar->SetValue(uint32_t(uint64_t(Progress) * kBarRange / n));
        Bar->SetText(63, reinterpret_cast<const char*>(lParam));
      }
      break;
    }
    case qimgset::WM_JOBFINISHED:
      // Each worker posts this once, after its last image. Only the last of them ends the modal
      // loop, with cmOK.
      if (++Finished == BatchCount) MakeEvent(vcore::evCommand, view::cmOK, nullptr);
      break;
    default:
      return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
  }
  if (result) *result = 0;
  return TRUE;
}

// Splits the list into batches, runs one thread for each and stays modal until the job is done or
// cancelled. Whatever the outcome, the threads are stopped and waited for before the batches are
// freed.
uint32_t CBatchJob::Exec() {
  CPhotometryListBox* list = List();
  if (!list || !list->Elements.count || !worker) return view::cmCancel;
  qtool::TBackgroundBatch* batches = nullptr;
  uint32_t count = 0;
  if (firstOnly) {
    count = 1;
    batches = new qtool::TBackgroundBatch[1];
    // A batch of one image, built by hand. Its two arrays are released by the matching delete[]
    // below, not by FreeBackgroundBatchArray.
    batches[0] = {new qimg::CPixels*[1], nullptr, 1, hwnd, 0};
    batches[0].input[0] = static_cast<CPhotometryListElem*>(list->Elements.first)->Pixels;
  } else {
    qtool::PixelsListBoxToBackgroundBatchArray(hwnd, list, &count, &batches, FALSE);
  }
  if (!count) return view::cmCancel;
  BatchCount = count;
  Finished = Progress = 0;
  // No image is swapped out under a worker.
  qimgset::CImageArray pinned;
  for (uint32_t b = 0; b < count; ++b)
    for (uint32_t i = 0; i < batches[b].count; ++i) pinned.Add(batches[b].input[i]);
  std::vector<HANDLE> threads;
  for (uint32_t b = 0; b < count; ++b)
    if (HANDLE t = CreateThread(nullptr, 0, worker, &batches[b], 0, nullptr)) threads.push_back(t);
  ThreadsStarted = uint32_t(threads.size());
  // If a thread could not be started, Finished would never reach BatchCount and the loop would not
  // end by itself. The job is therefore cancelled at once and the threads that did start are
  // stopped.
  uint32_t result = threads.size() == count ? 0 : uint32_t(view::cmCancel);
  while (result != view::cmOK && result != view::cmCancel) result = vwin::CWindow::Exec();
  for (uint32_t b = 0; b < count; ++b) SetStop(&batches[b].stop);
  // This must come before the batches are freed: the workers read the image list and the stop flag
  // in them until they return.
  WaitForThreads(threads);
  if (firstOnly) {
    delete[] batches[0].input;
    delete[] batches;
  } else {
    qtool::FreeBackgroundBatchArray(count, &batches);
  }
  // A cancelled job closes without calling Completed, and so does one that does not wait for OK.
  if (result != view::cmOK || !waitForOK) return result;
  Completed();
  if (CancelButton) CancelButton->SetEnabled(FALSE);
  if (OKButton) OKButton->SetEnabled(TRUE);
  if (CloseByItself) return view::cmOK;
  // The work is over, but the window stays open until the user dismisses it, so that the result
  // can be read.
  result = 0;
  while (result != view::cmOK && result != view::cmCancel) result = vwin::CWindow::Exec();
  return result;
}

namespace {

vcont::CButton* AddButton(vwin::CWindow* w, int32_t x, int32_t y, uint32_t command, const char* text) {
  auto* b = new vcont::CButton;
  b->Init(Rect(ScaleX(x), ScaleY(y), ScaleX(80), ScaleY(24)), command, uint32_t(std::strlen(text)), text, -1);
  w->Register(b);
  return b;
}

qimgset::CBarMeter* AddBar(vwin::CWindow* w, int32_t x, int32_t y, int32_t width) {
  auto* bar = new qimgset::CBarMeter;
  // The qualified name calls CView's own Init, whatever CBarMeter declares under that name.
  bar->view::CView::Init(Rect(ScaleX(x), ScaleY(y), ScaleX(width), ScaleY(20)));
  bar->SetValues(kBarRange, 0);
  bar->SetText(0, "");
  w->Register(bar);
  return bar;
}

void AddProcessing(vwin::CWindow* w) {
  auto* t = new vcont::CStaticText;
  t->Init(Rect(ScaleX(10), ScaleY(6), ScaleX(200), ScaleY(18)), txt::High(txt::Processing), txt::Processing);
  w->Register(t);
}

}  // namespace

CBackgroundAstrometry::CBackgroundAstrometry() : Log(nullptr) { worker = AstrometryWorker; }

void CBackgroundAstrometry::Init(BOOLEAN firstImageOnly) {
  firstOnly = firstImageOnly;
  Build(480, 320, txt::CalculatingAstrometry);
  Log = new vcont::CListBox;
  Log->Init(Rect(ScaleX(8), ScaleY(8), ScaleX(464), ScaleY(248)), 0);
  Register(Log);
  Bar = AddBar(this, 8, 260, 464);
  CancelButton = AddButton(this, 152, 288, view::cmCancel, "Cancel");
  OKButton = AddButton(this, 248, 288, view::cmOK, "OK");
  // Exec enables OK, and disables Cancel, once the workers have ended.
  OKButton->SetEnabled(FALSE);
}

void CBackgroundAstrometry::AddLog(const char* text) {
  if (!Log) return;
  Log->AddElem(uint32_t(std::strlen(text)), text, nullptr, nullptr);
  Log->ListUpdated();
  Log->SetSelected(Log->GetCount());
  Log->InvalidateView();
}

BOOLEAN CBackgroundAstrometry::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == qimgset::WM_JOBLOG) {
    // The text belongs to the worker that sent it and is valid only during this call.
    AddLog(reinterpret_cast<const char*>(lParam));
    if (result) *result = 0;
    return TRUE;
  }
  return CBatchJob::ReceiveMsg(message, wParam, lParam, result);
}

// Called after the threads have ended, so this line follows all of theirs.
void CBackgroundAstrometry::Completed() { AddLog(txt::ListSolutionComplete); }

CBackgroundPhotometry::CBackgroundPhotometry() { worker = PhotometryWorker; }

void CBackgroundPhotometry::Init() {
  Build(240, 90, txt::CalculatingPhotometry);
  AddProcessing(this);
  Bar = AddBar(this, 8, 26, 224);
  CancelButton = AddButton(this, 32, 58, view::cmCancel, "Cancel");
  OKButton = AddButton(this, 128, 58, view::cmOK, "OK");
  OKButton->SetEnabled(FALSE);
}

void CBackgroundPhotometry::Completed() {
  if (!Bar) return;
  Bar->SetText(txt::High(txt::PhotometryComplete), txt::PhotometryComplete);
  Bar->InvalidateView();
}

CBackgroundRefineStarMask::CBackgroundRefineStarMask() : OwnerPane(nullptr) {
  worker = RefineStarMaskWorker;
  // This window has no OK button, so it closes as soon as the last worker reports.
  waitForOK = FALSE;
}

void CBackgroundRefineStarMask::Init() {
  Build(240, 90, txt::RefiningStarMask);
  AddProcessing(this);
  Bar = AddBar(this, 8, 26, 224);
  CancelButton = AddButton(this, 80, 56, view::cmCancel, "Cancel");
}

uint32_t CBackgroundRefineStarMask::Exec() {
  // The list is taken from the pane at each run, replacing any Owner set before. Without a pane it
  // is null and the base class returns cmCancel.
  Owner = OwnerPane ? OwnerPane->List : nullptr;
  return CBatchJob::Exec();
}

// --- the automatic aperture ------------------------------------------------------

CBackgroundAutoAperture::CBackgroundAutoAperture() : Stop(0), Reference(nullptr) {}

BOOLEAN CBackgroundAutoAperture::Stopped() const {
  // The cast is needed because atomic_ref wants a non-const object; the flag is only read here.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(Stop)).load() != 0;
}

void CBackgroundAutoAperture::Init() {
  // 280 wide, not 240: the caption shows the title whole.
  Build(280, 90, txt::CalculatingApertures);
  AddProcessing(this);
  Bar = AddBar(this, 8, 26, 264);
  AddButton(this, 100, 56, view::cmCancel, "Cancel");
}

BOOLEAN CBackgroundAutoAperture::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case qimgset::WM_JOBPROGRESS:
      if (Bar) {
        // wParam is already scaled to kBarRange by the worker, so nothing is counted here.
        Bar->SetValue(uint32_t(wParam));
        Bar->SetText(63, reinterpret_cast<const char*>(lParam));
      }
      break;
    case qimgset::WM_JOBFINISHED:
      // There is just one worker, so its first report ends the job.
      MakeEvent(vcore::evCommand, view::cmOK, nullptr);
      break;
    default:
      return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
  }
  if (result) *result = 0;
  return TRUE;
}

uint32_t CBackgroundAutoAperture::Exec() {
  if (!Owner) return view::cmCancel;
  // The image on show serves as the reference. If none is shown, the first of the list is put up;
  // an empty list ends in cmCancel below.
  if (!Owner->FindShownElem() && Owner->Elements.first)
    Owner->ShowImage(static_cast<CPhotometryListElem*>(Owner->Elements.first)->Pixels);
  Reference = Owner->FindShownElem();
  if (!Reference) return view::cmCancel;
  qimgset::CImageArray pinned;
  for (auto* e = static_cast<CPhotometryListElem*>(Owner->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next))
    pinned.Add(e->Pixels);
  // Cleared before the thread starts, because each run leaves the flag set and a second run would
  // otherwise stop at once.
  std::atomic_ref<uint8_t>(Stop).store(0);
  std::vector<HANDLE> threads;
  if (HANDLE t = CreateThread(nullptr, 0, AutoApertureWorker, this, 0, nullptr)) threads.push_back(t);
  if (threads.empty()) return view::cmCancel;
  uint32_t result = 0;
  while (result != view::cmOK && result != view::cmCancel) result = vwin::CWindow::Exec();
  // Set after cmOK too, where it changes nothing, as the worker has by then posted its last
  // message.
  std::atomic_ref<uint8_t>(Stop).store(1);
  WaitForThreads(threads);
  return result;
}

}  // namespace qpmtool
