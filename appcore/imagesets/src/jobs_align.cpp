// The alignment job: the reference prepared on the job thread, the other
// images matched in batch threads, then (when asked) every image resampled
// onto one canvas. The GUI thread only counts messages and keeps the log.
#include "imagesets/align.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/tavo.h"
#include "catalog/geometry.h"
#include "image/pixels.h"
#include "shell/batches.h"
#include "views/vcore.h"
#include "views/vmsg_.h"
#include "win/message.h"
#include "win/sync.h"

namespace qimgset {

namespace {

// Exit code of the job's threads and the value of workResult for a run that failed or was
// cancelled; success is 0.
constexpr DWORD kFailed = DWORD(-1);

// Null when there is no application object, so callers need a fallback: FittedStars then uses 50,
// and AlignmentStarSearch skips the search.
const appcore::TMainSettings* Main() { return appcore::PTAVO ? &appcore::PTAVO->settings.Main : nullptr; }

std::string NameOf(const qimg::CPixels* p) {
  char name[64];
  p->GetName2(sizeof name, name, 40);
  return name;
}

void SendLog(HWND job, const std::string& line) {
  // SendMessageA returns only after the window has handled the line, so the string's buffer stays
  // valid throughout. A posted message would leave the pointer dangling. It also means that the
  // worker stands still until the GUI thread takes messages.
  if (job) SendMessageA(job, WM_JOBLOG, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

// A null pointer means that the work cannot be cancelled.
bool Cancelled(const TCancelByte* cancel) { return cancel && cancel->load() != 0; }

void ClearTransforms(qimg::CPixels* p) {
  // The transforms, the flag and the serial change together under the image's lock, so a thread
  // holding that lock never sees half of them.
  EnterCriticalSection(&p->Lock);
  p->ShiftTransform.Clear();
  p->ShiftInverse.Clear();
  p->Aligned = false;
  p->AlignedTo = 0;
  LeaveCriticalSection(&p->Lock);
}

int32_t FittedStars() {
  const appcore::TMainSettings* s = Main();
  return s ? s->FittedStars : 50;
}

// What a batch thread needs besides its record.
struct TBatchWork {
  // One thread's share of the images, with the shared lock and a stop flag that Work sets on
  // cancellation.
  qtool::TBackgroundListElemBatch* record;
  const TCancelByte* cancel;
  uint32_t options;
};

// Matches one image against the reference under the shared lock. The
// matcher reports its best ratio, which need not belong to the count it
// reports, so the transform it leaves is what tells an accepted match.
bool Match(qimg::CPixels* image, qimg::CPixels* reference, uint32_t o, CRITICAL_SECTION* lock,
           double* accuracy) {
  uint32_t count = 0;
  double ratio = 0;
  // The shared lock comes first and the image's own lock second, released in reverse. Another
  // order elsewhere could deadlock. Holding the shared lock also means that only one match runs at
  // a time, while the star searches run in parallel.
  EnterCriticalSection(lock);
  EnterCriticalSection(&image->Lock);
  image->ShiftTransform.Clear();
  // A NaN serves as the mark for no result: if the matcher leaves A alone, it is still NaN
  // afterwards and the match is refused whatever ratio was reported.
  image->ShiftTransform.A = std::nan("");
  if (o & aoRotation)
    image->MatchPixelsRotation(reference, (o & aoFluxCheck) != 0, &count, &ratio);
  else
    image->MatchPixels(reference, (o & aoFluxCheck) != 0, &count, &ratio);
  const bool set = !std::isnan(image->ShiftTransform.A);
  const bool accepted = set && qimg::TestAccuracy(count, ratio);
  if (accepted) {
    image->MatchedCount = count;
    MarkAlignedTo(image, reference);
  } else {
    // A refused match must leave nothing of an earlier one behind, or the later shift would use a
    // stale transform.
    image->ShiftTransform.Clear();
    image->ShiftInverse.Clear();
    image->Aligned = false;
  }
  LeaveCriticalSection(&image->Lock);
  LeaveCriticalSection(lock);
  *accuracy = ratio;
  return accepted;
}

DWORD BatchThread(LPVOID context) {
  auto* w = static_cast<TBatchWork*>(context);
  qtool::TBackgroundListElemBatch* r = w->record;
  const uint32_t o = w->options;
  // Two signals end the thread: the record's own flag, set by Work, and the job's cancel byte, set
  // when the user cancels.
  auto stopped = [&] { return r->stop != 0 || Cancelled(w->cancel); };
  qimg::CPixels* reference = r->reference ? r->reference->Pixels : nullptr;
  for (uint32_t i = 0; i < r->count; ++i) {
    if (stopped()) return kFailed;
    qimg::CPixels* p = r->elements[i] ? r->elements[i]->Pixels : nullptr;
    // Images matched to this reference in an earlier run are skipped, so a repeated run does only
    // the new ones. Work marks the reference as aligned to itself, which skips it here too.
    if (!p || !reference || IsAlignedTo(p, reference)) continue;
    std::string line;
    if (r->owner) {
      const std::string name = NameOf(p);
      SendJobProgress(r->owner, 1, 40, name.c_str());
      line = name + ": ";
    }
    // The search below reads the pixels, so they must be in memory first.
    p->SwapIn();
    BOOLEAN searched = FALSE;
    // FALSE means cancelled, not that no stars were found; a poor image is handled by the star
    // count below.
    if (!AlignmentStarSearch(p, o, TRUE, w->cancel, &searched)) return kFailed;
    if (searched) line += "Stars: " + std::to_string(p->Stars.count);
    // Three stars are the fewest that form a triangle. Such an image is skipped and the thread
    // goes on with the next one.
    if (searched && !(o & aoStarsOnly) && p->Stars.count < 3) {
      line += " Not enough stars on image, skipping";
      ClearTransforms(p);
      SendLog(r->owner, line);
      continue;
    }
    if (stopped()) return kFailed;
    // Triangles left from an earlier run are reused; a new search has emptied them, so they are
    // then built again from the new stars.
    if (!(o & aoStarsOnly) && p->Triangles.count == 0) {
      p->CreateTriangles(FittedStars(), 0);
      line += ", Triangles: " + std::to_string(p->Triangles.count);
      if (p->Triangles.count == 0) {
        line += " Not enough triangles on image, skipping";
        ClearTransforms(p);
        SendLog(r->owner, line);
        continue;
      }
    }
    if (!(o & aoStarsOnly)) {
      double accuracy = 0;
      const bool accepted = Match(p, reference, o, r->lock, &accuracy);
      // Rounded to whole percent: a ratio of 0.876 gives 87.6 + 0.5, cut down to 88.
      line += ", Accuracy: " + std::to_string(long(std::floor(accuracy * 100 + 0.5))) + "%";
      line += accepted ? ", Aligned" : ", Failed";
    }
    SendLog(r->owner, line);
  }
  PostJobFinished(r->owner);
  return 0;
}

DWORD AlignThreadBody(LPVOID job) { return static_cast<CBackgroundAlign*>(job)->Work(); }

}  // namespace

bool IsAlignedTo(const qimg::CPixels* image, const qimg::CPixels* reference) {
  // The reference is recognised by its serial and not by its address, so the mark can outlive the
  // reference without pointing at freed memory.
  return image && reference && image->Aligned && image->AlignedTo == reference->Serial;
}

void MarkAlignedTo(qimg::CPixels* image, const qimg::CPixels* reference) {
  // Takes no lock itself; Match calls it with the image's lock held.
  image->Aligned = true;
  image->AlignedTo = reference->Serial;
}

BOOLEAN AlignmentStarSearch(qimg::CPixels* p, uint32_t o, BOOLEAN singleThread, const TCancelByte* cancel,
                            BOOLEAN* searched) {
  *searched = FALSE;
  // Stars found earlier are kept, unless the mask is asked for and the image has none; then the
  // search must run again to make it. In searched the caller learns which case it was.
  if (p->Stars.count && !((o & aoKeepMask) && !p->StarMask)) return TRUE;
  const appcore::TMainSettings* s = Main();
  if (!s) return TRUE;
  *searched = TRUE;
  const bool mean = (o & aoMeanBackground) != 0, keep = (o & aoKeepMask) != 0;
  // Batch threads already run side by side, so each searches with the single-threaded version; the
  // reference is searched alone and uses FindStars.
  auto find = [&](int32_t aperture, bool keepMask, bool add) {
    if (singleThread)
      p->FindStars1C(aperture, s->DeviationCount, s->NumberOfStarPixels, mean, keepMask, add);
    else
      p->FindStars(aperture, s->DeviationCount, s->NumberOfStarPixels, mean, keepMask, add);
  };
  p->EmptyStars(false);
  // Triangles are built from the stars and would describe the old list once that has been emptied.
  p->Triangles.DisposeList();
  // With this option two apertures are searched: the first pass keeps its mask regardless of the
  // options, and the second adds its stars to those already found. Cancellation is checked between
  // them, since each pass may take long.
  if (s->SearchOptions & 2) {
    find(s->Aperture, true, false);
    if (Cancelled(cancel)) return FALSE;
    find(s->Aperture2, keep, true);
  } else {
    find(s->Aperture, keep, false);
  }
  return !Cancelled(cancel);
}

CBackgroundAlign::CBackgroundAlign()
    : list(nullptr), log(nullptr), okButton(nullptr), cancelButton(nullptr), closeAtEnd(FALSE),
      workResult(0) {
  counting = TRUE;
}

void CBackgroundAlign::Init() {
  vcom::CRect r;
  r.Init(0, 0, 512, 320);
  InitClient(r, 2819, "Alignment in progress");
  log = new vcont::CListBox;
  r.Init(8, 8, 496, 248);
  log->Init(r, 0);
  Register(log);
  r.Init(8, 260, 496, 20);
  MakeBar(r);
  cancelButton = AddButton(168, 288, 80, view::cmCancel, vmsg_::_Cancel);
  okButton = AddButton(264, 288, 80, view::cmOK, vmsg_::_OK);
  // OK stays disabled until Exec has seen the work end.
  okButton->SetEnabled(FALSE);
  // All sizes above are unscaled, so this must come after the last control has been added.
  AdjustRectToSystemDPI();
}

uint32_t CBackgroundAlign::LogCount() const { return log ? log->GetCount() : 0; }

const char* CBackgroundAlign::LogLine(uint32_t row) const {
  vcont::CListBoxElem* e = log ? log->GetElem(row) : nullptr;
  return e ? e->name : nullptr;
}

uint32_t CBackgroundAlign::Exec() {
  if (!list) return view::cmCancel;
  itemCount = list->ImageCount();
  // Counters, cancel byte and window handle must be in place before CreateThread, since the thread
  // may use them at once.
  threadsStarted = threadsFinished = itemsReported = 0;
  cancel.store(0);
  jobWindow = hwnd;
  // No image is swapped out or freed under the workers.
  CImageArray pinned;
  for (auto* e = static_cast<CPixelsListElem*>(list->Elements.first); e;
       e = static_cast<CPixelsListElem*>(e->next))
    if (e->Pixels) pinned.Add(e->Pixels);
  thread = CreateThread(nullptr, 0, AlignThreadBody, this, 0, nullptr);
  if (!thread) return view::cmCancel;
  uint32_t result;
  do {
    result = COwningWindow::Exec();
  } while (result != view::cmOK && result != view::cmCancel);
  // Cancel is only a request: the worker checks the byte between steps, so its end must still be
  // waited for before the pinned images are let go.
  if (result == view::cmCancel) cancel.store(1);
  // The worker may be inside SendMessageA to this window, and a plain endless wait on this thread
  // would then block both. So this only looks whether it has ended, and otherwise leaves the
  // waiting to WaitForWorker.
  if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) WaitForWorker();
  CloseHandle(thread);
  thread = nullptr;
  if (closeAtEnd || result != view::cmOK) return result;
  // The window waits for OK: it says that the work is over, not what it did last.
  static const char kFinished[] = "Alignment finished";
  if (log) {
    log->AddElem(sizeof kFinished - 1, kFinished, nullptr, nullptr);
    log->ListUpdated();
    log->ScrollIntoView(log->GetCount());
    log->InvalidateView();
  }
  SetWinTitle(sizeof kFinished - 1, kFinished);
  cancelButton->SetEnabled(FALSE);
  okButton->SetEnabled(TRUE);
  // Cancel is disabled: only the close box ends this loop besides OK, and the
  // work is done by then.
  do {
    result = COwningWindow::Exec();
  } while (result != view::cmOK && result != view::cmCancel);
  return view::cmOK;
}

BOOLEAN CBackgroundAlign::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message != WM_JOBLOG) return CJobWindow::ReceiveMsg(message, wParam, lParam, result);
  const char* text = reinterpret_cast<const char*>(lParam);
  // The text belongs to the sender, which is held in SendMessageA until this returns, so the
  // pointer must not be kept.
  if (log && text) {
    log->AddElem(259, text, nullptr, nullptr);
    log->ListUpdated();
    log->ScrollIntoView(log->GetCount());
    log->InvalidateView();
  }
  if (result) *result = 0;
  return TRUE;
}

DWORD CBackgroundAlign::Work() {
  // Counts as failed until one of the successful exits sets it to 0, so the early returns need not
  // touch it.
  workResult = kFailed;
  if (!list) return kFailed;
  // The active image is the reference; without one, the first in the list.
  CPixelsListElem* refElem = static_cast<CPixelsListElem*>(list->Elements.active ? list->Elements.active
                                                                                    : list->Elements.first);
  qimg::CPixels* ref = refElem ? refElem->Pixels : nullptr;
  if (!ref) return kFailed;
  const uint32_t o = list->Options;
  const HWND job = jobWindow;
  // A reference aligned to itself was prepared by an earlier run, so its stars and triangles are
  // used again.
  if (!IsAlignedTo(ref, ref)) {
    ClearTransforms(ref);
    std::string line;
    if (job) {
      const std::string name = NameOf(ref);
      SendJobProgress(job, 1, 40, name.c_str());
      line = name + ": ";
    }
    ref->SwapIn();
    BOOLEAN searched = FALSE;
    // The batch threads do not run yet, so this search may use more than one thread.
    if (!AlignmentStarSearch(ref, o, FALSE, &cancel, &searched)) return kFailed;
    if (!(o & aoStarsOnly) && ref->Stars.count < 3) {
      if (job) SendLog(job, line + " Not enough stars on reference image");
      return kFailed;
    }
    line += "Stars: " + std::to_string(ref->Stars.count);
    if (!(o & aoStarsOnly) && ref->Triangles.count == 0) {
      ref->CreateTriangles(FittedStars(), 0);
      if (Cancelled(&cancel)) return kFailed;
      if (ref->Triangles.count == 0) {
        SendLog(job, line + " Not enough triangles on reference image");
        return kFailed;
      }
    }
    line += ", Triangles: " + std::to_string(ref->Triangles.count);
    SendLog(job, line);
    // A run for stars alone builds no triangles, so the reference is not marked; otherwise a later
    // full run would skip preparing it.
    if (!(o & aoStarsOnly)) MarkAlignedTo(ref, ref);
  }
  // With the reference alone there is nothing to match. One thread is reported as started and
  // finished so that the window's count still comes out complete.
  if (list->ImageCount() == 1) {
    threadsStarted = 1;
    threadsFinished = 0;
    if (job) SendMessageA(job, WM_JOBFINISHED, 0, 0);
    workResult = 0;
    return 0;
  }
  if (Cancelled(&cancel)) return kFailed;
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  uint32_t count = 0;
  qtool::TBackgroundListElemBatch* records = nullptr;
  qtool::PixelsListBoxToBackgroundListElemBatchArray1(job, list, &lock, &count, &records);
  if (!count) {
    DeleteCriticalSection(&lock);
    return kFailed;
  }
  // Sized once and never grown, because each thread keeps a pointer to its element.
  std::vector<TBatchWork> work(count);
  std::vector<HANDLE> threads;
  // Counted before any batch thread runs: a fast one's end is posted before
  // the last thread is even made, and must find the count in place.
  threadsFinished = 0;
  threadsStarted = count;
  for (uint32_t i = 0; i < count; ++i) {
    work[i] = TBatchWork{&records[i], &cancel, o};
    if (HANDLE t = CreateThread(nullptr, 0, BatchThread, &work[i], 0, nullptr)) threads.push_back(t);
  }
  if (threads.size() < count) {
    // A missing thread would leave its share of the images unmatched, so the whole run is
    // cancelled rather than finished in part.
    cancel.store(1);
    // The threads that could not be made end here instead.
    for (size_t i = threads.size(); i < count; ++i) PostJobFinished(job);
  }
  // A second's wait at a time, so that a cancellation reaches every record.
  while (!threads.empty() &&
         WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, 1000) == WAIT_TIMEOUT)
    if (Cancelled(&cancel))
      for (uint32_t i = 0; i < count; ++i) records[i].stop = 1;
  for (HANDLE t : threads) CloseHandle(t);
  // The threads read the records and take the lock until they end, so both are freed only after
  // the wait above.
  qtool::FreeBackgroundListElemBatchArray(count, &records);
  DeleteCriticalSection(&lock);
  if (Cancelled(&cancel)) return kFailed;
  // Shifting needs the matches, so a run for stars alone ends here even when a shift was asked
  // for.
  if (!(o & aoShift) || (o & aoStarsOnly)) {
    workResult = 0;
    return 0;
  }
  SendLog(job, "Shifting matched images");
  ShiftOntoCanvas(o);
  if (Cancelled(&cancel)) return kFailed;
  workResult = 0;
  return 0;
}

void CBackgroundAlign::ShiftOntoCanvas(uint32_t o) {
  // The first pass finds the box that holds all transformed images; the second moves the
  // transforms into it; the third resamples.
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool first = true;
  qimg::CPixels* last = nullptr;
  for (auto* e = static_cast<CPixelsListElem*>(list->Elements.first); e;
       e = static_cast<CPixelsListElem*>(e->next)) {
    if (!e->Pixels) continue;
    double x0, y0, x1, y1;
    e->Pixels->CalculateTransformedMinMax(&x0, &y0, &x1, &y1);
    if (first || x0 < minX) minX = x0;
    if (first || y0 < minY) minY = y0;
    if (first || x1 > maxX) maxX = x1;
    if (first || y1 > maxY) maxY = y1;
    first = false;
    last = e->Pixels;
  }
  if (!last) return;
  // A positive minimum is taken back to 0, so the canvas still starts at the origin and no
  // transform is moved towards negative coordinates.
  if (minX > 0) minX = 0;
  else maxX = std::max(maxX, double(last->Width - 1));
  if (minY > 0) minY = 0;
  else maxY = std::max(maxY, double(last->Depth - 1));
  // For x from -12.5 to 1023 the width is 1023 - (-13) + 1 = 1037. Both sizes are kept as doubles,
  // so the product in the size check below cannot wrap.
  const double w = std::ceil(maxX) - std::floor(minX) + 1, h = std::ceil(maxY) - std::floor(minY) + 1;
  for (auto* e = static_cast<CPixelsListElem*>(list->Elements.first); e;
       e = static_cast<CPixelsListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    if (!p) continue;
    EnterCriticalSection(&p->Lock);
    // Subtracting the minimum puts the leftmost point at 0: with minX -12.5, C grows by 12.5. The
    // inverse is then worked out anew, as it would otherwise belong to the old offsets.
    p->ShiftTransform.C -= minX;
    p->ShiftTransform.F -= minY;
    p->ShiftInverse.Clear();
    qcat::InverseTransformationToCenter(p->ShiftTransform, &p->ShiftInverse);
    LeaveCriticalSection(&p->Lock);
  }
  // A canvas beyond what a shifted copy can hold leaves the images unshifted.
  if (!(w >= 1 && h >= 1 && w * h * 4 <= double(0xFFFFFFFFu))) return;
  // The progress starts again from zero, since the matching has already counted these images once.
  itemsReported = 0;
  const HWND job = jobWindow;
  for (auto* e = static_cast<CPixelsListElem*>(list->Elements.first); e;
       e = static_cast<CPixelsListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    // Checked between images, so those resampled before a cancellation stay resampled.
    if (Cancelled(&cancel)) return;
    if (!p) continue;
    if (job) SendJobProgress(job, 1, 40, NameOf(p).c_str());
    const bool aligned = p->Aligned;
    const uint64_t to = p->AlignedTo;
    // Rotation needs the full transform. Without it, 0 or 1 subpixel steps mean a shift by whole
    // pixels, and more steps a finer one.
    if (o & aoRotation) p->Transform(int32_t(w), int32_t(h));
    else if (list->SubPixelSteps <= 1) p->Shift(int32_t(w), int32_t(h));
    else p->SubPixelShift(int32_t(list->SubPixelSteps), int32_t(w), int32_t(h));
    // Dropping an unneeded copy drops the mark with it; the match still holds.
    p->Aligned = aligned;
    p->AlignedTo = to;
  }
}

// Runs the job as a modal window and returns its answer. Both commands do the same work;
// cmAlignAndClose only skips the wait for OK at the end. The list must stay alive until RunModal
// returns, since the job thread walks through it.
uint32_t RunAlignment(CPixelsListBox* list, uint32_t command) {
  auto* job = new CBackgroundAlign;
  job->list = list;
  job->closeAtEnd = command == cmAlignAndClose;
  job->Init();
  job->SetOwnerWindow(vwin::TopWindowOf(list));
  const uint32_t result = job->RunModal(2);
  job->Done();  // deletes the window
  return result;
}

namespace {
// The constructor of the static object enters both commands during program start, so nothing has
// to call this file for them to work.
struct TInstall {
  TInstall() {
    SetListJob(cmAlign, RunAlignment);
    SetListJob(cmAlignAndClose, RunAlignment);
  }
} gInstall;
}  // namespace

}  // namespace qimgset
