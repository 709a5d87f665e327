// The batch calibration job: workers calibrate, the GUI thread hands on.
#include "tools/batchcal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/tavo.h"
#include "camera/newpixels.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/barmeter.h"
#include "imagesets/jobs.h"
#include "imagesets/pixelslist.h"
#include "tools/calibrate.h"
#include "views/vcore.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"
#include "win/message.h"
#include "win/sync.h"

namespace qtool {

namespace {

// Runs one modal calibration job. Exec gathers the source images, deals them out over worker
// threads and waits in the window's modal loop, while BackgroundCalibrateThread calibrates image
// after image, sends each name to the window and posts a message when its batch is done.
// ReceiveMsg counts those messages and ends the loop. Finished images go on to windows, sets and
// files back on the GUI thread, after the workers have been joined. The batches, the written flags
// and the cancel flag are shared with the workers, so they have to outlive that join.
constexpr uint32_t kStyle = 2915;

using vlayout::Rect;

}  // namespace

// Puts the source's file name into folder, or keeps the source's own directory when folder is
// empty, and inserts suffix before the extension: "a/m31.fit" with folder "out" and suffix "_c"
// gives "out/m31_c.fit". high is the greatest length without the terminator, so path needs high +
// 1 bytes. On FALSE path is left untouched.
BOOLEAN BuildCalibratedPath(const char* source, const char* folder, const char* suffix, uint32_t high,
                            char* path) {
  if (!source || !*source || !high) return FALSE;
  const char* slash = std::strrchr(source, '/');
  const char* name = slash ? slash + 1 : source;
  std::string p;
  if (folder && *folder) {
    p = folder;
    if (p.back() != '/') p += '/';
    p += name;
  } else {
    p = source;
  }
  if (suffix && *suffix) {
    // base is where the file name starts in p. A dot before it belongs to a folder, and a dot
    // exactly at it begins a name such as ".fit"; neither marks an extension, so the suffix goes
    // to the end: "a.b/m31" becomes "a.b/m31_c".
    const size_t base = p.size() - std::strlen(name);
    const size_t dot = p.rfind('.');
    const size_t at = dot != std::string::npos && dot > base ? dot : p.size();
    p.insert(at, suffix);
  }
  // A cut path could name another file: no path at all.
  if (p.size() > high) return FALSE;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return TRUE;
}

// Works through one batch and polls cancel before each image. The cancelled exit posts no finish
// message: Exec raises the flag after its modal loop has ended and then waits on the thread
// handle, not on the message.
DWORD BackgroundCalibrateThread(LPVOID param) {
  auto* w = static_cast<TCalibrateWork*>(param);
  TBackgroundBatch* b = w->batch;
  appcore::CTAVO* app = appcore::PTAVO;
  for (uint32_t i = 0; i < b->count; ++i) {
    if (w->cancel->load()) return DWORD(-1);
    qimg::CPixels* in = b->input[i];
    char name[80];
    in->GetName2(79, name, 32);
    // Sent, not posted: name lives on this stack, and the call returns only after the window has
    // used it. The worker is blocked meanwhile, so the GUI thread must keep handling messages
    // until the worker has ended.
    if (b->owner) SendMessageA(b->owner, qimgset::WM_JOBPROGRESS, 1, LPARAM(name));
    qimg::CPixels* target = w->inSitu ? in : b->output[i];
    // Every step that ran leaves its note: an empty one means nothing was written.
    target->OperationNote[0] = 0;
    app->Calibrate(in, &target);
    // Exec reads this flag after the join, to decide which images are refreshed or handed on.
    w->written[i] = target->OperationNote[0] != 0;
    if (w->written[i]) target->CalculateNewProperties();
  }
  if (b->owner) PostMessageA(b->owner, qimgset::WM_JOBFINISHED, 0, 0);
  return 0;
}

CBackgroundCalibrate::CBackgroundCalibrate() = default;

void CBackgroundCalibrate::Init() {
  vcom::CRect r = vlayout::Scaled(0, 0, 240, 90);
  InitClient(CToolWindow::ToolRect(r.left, r.top, r.width, r.height), kStyle | vwin::wsCentered,
             "Calibration in progress");
}

void CBackgroundCalibrate::CreateInterior() {
  if (label_) return;
  label_ = new vcont::CStaticText;
  label_->Init(vlayout::Scaled(8, 6, 224, 18), 11, "Processing:");
  Register(label_);
  bar = new qimgset::CBarMeter;
  bar->view::CView::Init(vlayout::Scaled(8, 26, 224, 22));
  bar->CreateTaskbar();
  bar->SetValues(65535, 0);
  bar->SetText(0, "");
  Register(bar);
  cancelButton_ = new vcont::CButton;
  cancelButton_->Init(vlayout::Scaled(80, 58, 80, 24), view::cmCancel, 6, "Cancel", -1);
  Register(cancelButton_);
}

// Each control is taken out of its owner before it is deleted, so the base class's Done does not
// meet a dead child. The null test also covers a window whose interior was not created.
void CBackgroundCalibrate::Done() {
  for (view::CView** v : {reinterpret_cast<view::CView**>(&label_), reinterpret_cast<view::CView**>(&bar),
                          reinterpret_cast<view::CView**>(&cancelButton_)})
    if (*v) {
      if ((*v)->owner) (*v)->owner->Forget(*v);
      (*v)->Done();
      delete *v;
      *v = nullptr;
    }
  vwin::CWindow::Done();
}

// Returns 0 when there is nothing to do, otherwise cmOK or cmCancel. A cancelled run drops its new
// images, even those already calibrated, while images changed in situ stay changed.
uint32_t CBackgroundCalibrate::Exec() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return 0;
  const uint32_t o = uint32_t(app->settings.Calibration.Options);
  // New images need an owner window and at least one destination; without them the results would
  // be computed and thrown away.
  if (!inSitu && (!owner || !(o & (caOpenWindow | caAppendSet | caSave)))) return 0;

  // The images, in the set's order; in place, a chosen frame would change
  // under the workers that read it.
  std::vector<qimg::CPixels*> inputs;
  uint32_t skipped = 0;
  auto frame = [app](qimg::CPixels* p) {
    return p == app->darkFrame || p == app->loGainDarkFrame || p == app->flatFrame || p == app->loGainFlatFrame;
  };
  if (setMode) {
    if (!sourceSet) return 0;
    for (auto* e = static_cast<qimgset::CPixelsListElem*>(sourceSet->Elements.first); e;
         e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
      if (!e->Pixels) continue;
      if (inSitu && frame(e->Pixels)) {
        ++skipped;
        continue;
      }
      inputs.push_back(e->Pixels);
    }
  } else if (owner && owner->imageCombo->GetSelIndex()) {
    auto* p = static_cast<qimg::CPixels*>(owner->imageCombo->GetItemData(owner->imageCombo->GetSelIndex()));
    if (p && !(inSitu && frame(p))) inputs.push_back(p);
    if (p && inSitu && frame(p)) skipped = 1;
  }
  if (skipped) {
    static const char kSkipped[] = "Calibration frames in the set are not calibrated in situ.";
    app->Message(appcore::mtWarning, sizeof kSkipped - 1, kSkipped, 0, nullptr, 0, nullptr);
  }
  if (inputs.empty()) return 0;

  qimgset::CImageArray pinned;  // no image is swapped out or freed under a worker
  for (qimg::CPixels* p : inputs) pinned.Add(p);
  imageCount = uint32_t(inputs.size());
  // Needs at least one batch, since the count is a divisor below.
  batchCount = BatchCount(imageCount);
  batches = new TBackgroundBatch[batchCount];
  std::vector<std::vector<uint8_t>> written(batchCount);
  for (uint32_t b = 0; b < batchCount; ++b) {
    // The remainder goes to the first batches, one image each: 7 images in 3 batches make 3, 2 and
    // 2. Batch 0 is therefore never smaller than another one.
    const uint32_t n = imageCount / batchCount + (b < imageCount % batchCount ? 1 : 0);
    batches[b] = TBackgroundBatch{new qimg::CPixels*[n], inSitu ? nullptr : new qimg::CPixels*[n], n, hwnd, 0};
    written[b].assign(n, 0);
  }
  // Dealt like cards: with 3 batches, image 6 lands in batch 0, slot 2. This agrees with the sizes
  // above, and reading slot by slot across the batches later gives back the original order.
  for (uint32_t j = 0; j < imageCount; ++j) {
    TBackgroundBatch& b = batches[j % batchCount];
    qimg::CPixels* in = inputs[j];
    b.input[j / batchCount] = in;
    if (!inSitu) b.output[j / batchCount] = app->CreatePixels(in->Width, in->Depth, in->BytesPerPixel);
  }

  finished = progress = 0;
  cancel.store(0);
  // Sized once before a thread starts, because each worker keeps a pointer to its element and a
  // growing vector would move it.
  std::vector<TCalibrateWork> work(batchCount);
  std::vector<HANDLE> threads;
  for (uint32_t b = 0; b < batchCount; ++b) {
    work[b] = TCalibrateWork{&batches[b], inSitu, &cancel, written[b].data()};
    if (HANDLE t = CreateThread(nullptr, 0, BackgroundCalibrateThread, &work[b], 0, nullptr)) threads.push_back(t);
  }
  // If a thread could not be created, finished would never reach batchCount and the modal loop
  // would not end by itself. The job is then treated as cancelled, and the workers that did start
  // are joined below.
  uint32_t result = threads.size() == batchCount ? 0 : view::cmCancel;
  while (result != view::cmOK && result != view::cmCancel) result = vwin::CWindow::Exec();

  // After cmOK the workers are already past their loops and this changes nothing; after a cancel
  // it stops each one before its next image.
  cancel.store(1);
  for (uint32_t b = 0; b < batchCount; ++b) batches[b].stop = 1;
  view::EnterDispatchLoop();
  for (HANDLE t : threads) {
    // A plain wait could deadlock: a worker may be inside SendMessageA to this window, which
    // returns only when this thread handles messages. So the wait also wakes for input and drains
    // the queue until the thread handle is signalled.
    while (MsgWaitForMultipleObjectsEx(1, &t, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
      if (WaitForSingleObject(t, 0) == WAIT_OBJECT_0) break;
      MSG m;
      while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
    }
    CloseHandle(t);
  }
  view::LeaveDispatchLoop();

  if (inSitu) {
    // Changed in place: the shown picture is that of the old pixels until the
    // window's bitmap goes.
    for (uint32_t b = 0; b < batchCount; ++b)
      for (uint32_t i = 0; i < batches[b].count; ++i) {
        // Cancelled runs come through here too, so images finished before the cancel are still
        // redrawn; those without a written flag kept their old pixels.
        if (!written[b][i]) continue;
        qimg::CPixels* p = batches[b].input[i];
        p->NotifyWindow(qimg::inName);
        auto* w = static_cast<qimg::CImageWindow*>(p->Window);
        if (w && w->View) {
          w->View->DeleteBitmap();
          w->View->InvalidateView();
        }
      }
  }
  if (!inSitu) {
    // Goes FALSE at the first failed save, so the remaining images are still opened or appended
    // but no longer saved, and the error is not repeated for each of them.
    BOOLEAN saving = TRUE;
    const appcore::TCalibrationSettings& s = app->settings.Calibration;
    // Slots outside, batches inside: this undoes the dealing, so images are appended and opened in
    // the order of the set. Batch 0 is the longest, so its count bounds the outer loop.
    for (uint32_t i = 0; i < batches[0].count; ++i)
      for (uint32_t b = 0; b < batchCount; ++b) {
        if (i >= batches[b].count) continue;
        qimg::CPixels* out = batches[b].output[i];
        // Only written outputs go on: an untouched one is a blank frame.
        if (result == view::cmOK && written[b][i]) {
          char path[260] = "";
          const BOOLEAN save = (o & caSave) && saving &&
                               BuildCalibratedPath(batches[b].input[i]->Path, s.SaveFolder, s.SaveNameSuffix,
                                                   sizeof path - 1, path);
          // An image without a path has nothing to derive a name from and is passed over without
          // an error. With a path, the builder can only have refused because of the length.
          if ((o & caSave) && saving && batches[b].input[i]->Path[0] && !save) {
            // A cut path could name another file: a failed save, told once.
            static const char kLong[] = "Cannot save calibrated image, the file path is too long:";
            app->Message(appcore::mtError, sizeof kLong - 1, kLong, uint32_t(std::strlen(batches[b].input[i]->Path)),
                         batches[b].input[i]->Path, 0, nullptr);
            saving = FALSE;
          }
          if (!qcamtool::HandleNewPixels(out, (o & caOpenWindow) != 0, FALSE, (o & caAppendSet) != 0,
                                         owner ? owner->targetSetCombo : nullptr, save, sizeof path - 1, path,
                                         (o & caOverwrite) != 0, FALSE, 0))
            saving = FALSE;
        }
        // Reached for each output, whether handed on, unwritten or cancelled.
        app->FreePixels(&out, nullptr, TRUE);
      }
  }
  for (uint32_t b = 0; b < batchCount; ++b) {
    delete[] batches[b].input;
    delete[] batches[b].output;
  }
  delete[] batches;
  batches = nullptr;
  return result;
}

// Runs on the GUI thread, so progress and finished need no locking although several workers
// report.
BOOLEAN CBackgroundCalibrate::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  (void)wParam;
  switch (message) {
    case qimgset::WM_JOBPROGRESS:
      ++progress;
      if (bar) {
        // progress counts images begun, as the name is sent before the calibration: the first of 4
        // sets 16384. The product is formed in 64 bits because it passes 32 bits from 65536 images
        // on. A single image leaves the bar where it is and shows just its name.
        if (setMode && imageCount) bar->SetValue(uint32_t(uint64_t(progress) * 65536 / imageCount));
        bar->SetText(63, reinterpret_cast<const char*>(lParam));
      }
      break;
    case qimgset::WM_JOBFINISHED:
      // Waits for the last worker: the outputs may not be handed on while another batch is still
      // being written.
      if (++finished == batchCount) MakeEvent(vcore::evCommand, view::cmOK, nullptr);
      break;
    default:
      return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
  }
  if (result) *result = 0;
  return TRUE;
}

void CBackgroundCalibrate::ReceiveEvent(vcore::TEvent* e) {
  // The close box becomes a cancel, so the window is not closed under running workers; Exec leaves
  // its loop, joins them and cleans up first.
  if ((e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    StopEvent(e);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

}  // namespace qtool
