// The image list box: one line and one reference per listed image, the add and
// remove commands, and the per-pixel set arithmetic.
#include "imagesets/pixelslist.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/icons.h"
#include "shell/qmsg.h"
#include "imagesets/texts.h"
#include "shell/tavo.h"
#include "numwork/team.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "views/vstock.h"
#include "win/message.h"

namespace qimgset {

namespace {

constexpr uint32_t kMessageProgress = 1125;
constexpr uint32_t kDeleteKey = 0x2E00;

struct TJobSlot {
  uint32_t command;
  TListJob job;
};
TJobSlot jobSlots[4] = {{cmAddFromFiles, nullptr}, {cmAlign, nullptr}, {cmAlignAndClose, nullptr}, {0, nullptr}};

TListJob* JobSlot(uint32_t command) {
  for (TJobSlot& s : jobSlots)
    if (s.command == command) return &s.job;
  return nullptr;
}

// Every listed image held still for a computation: pinned, so the memory test
// never swaps it out between rows.
class CPinned {
 public:
  std::vector<qimg::CPixels*> images;
  ~CPinned() {
    for (qimg::CPixels* p : images) p->Unpin();
  }
  void Add(qimg::CPixels* p) {
    p->Pin();
    images.push_back(p);
  }
};

}  // namespace

TListJob SetListJob(uint32_t command, TListJob job) {
  TListJob* slot = JobSlot(command);
  if (!slot) return nullptr;
  TListJob old = *slot;
  *slot = job;
  return old;
}

void CPixelsListElem::GetName(uint32_t high, char* buffer) {
  if (!high) return;
  if (!Pixels) {
    buffer[0] = 0;
    return;
  }
  Pixels->GetName2(high + 1, buffer, 32);
}

vgr::TIcon* CPixelsListElem::GetIcon() {
  return Pixels && Pixels->Window ? appcore::iconImage : appcore::iconEmpty;
}

// --- the list -------------------------------------------------------------------

CPixelsListBox::CPixelsListBox()
    : SubPixelSteps(1), Options(0), SetWindow(nullptr), AlignmentCancelled(0) {}

void CPixelsListBox::Init(const vcom::CRect& r) {
  vcont::CListBox::Init(r, vcont::lbMultiple);
  // Its own activation and selection events come here first, then go on to the
  // owner as the list box sends them.
  receiver = this;
  CPixelsListElem* e = nullptr;
  for (bool more = Elements.GetFirst(&e); more; more = Elements.GetNext(&e)) AddLine(e);
  ListUpdated();
}

void CPixelsListBox::Done() {
  RemovePixels(TRUE, TRUE);
  vcont::CListBox::Done();
}

void CPixelsListBox::AddLine(CPixelsListElem* e) {
  char name[260];
  e->GetName(259, name);
  AddElem(uint32_t(std::strlen(name)), name, e->GetIcon(), e);
}

CPixelsListElem* CPixelsListBox::ElemAt(uint32_t row) const {
  vcont::CListBoxElem* line = GetElem(row);
  return line ? static_cast<CPixelsListElem*>(line->data) : nullptr;
}

CPixelsListElem* CPixelsListBox::NewPPixelsListElem(qimg::CPixels* image) {
  return new CPixelsListElem(image);
}

BOOLEAN CPixelsListBox::AddPixels(qimg::CPixels* image) {
  if (!image) return FALSE;
  CPixelsListElem* e = nullptr;
  for (bool more = Elements.GetFirst(&e); more; more = Elements.GetNext(&e))
    if (e->Pixels == image) {
      appcore::PTAVO->FreePixels(&image, this, TRUE);
      return FALSE;
    }
  e = NewPPixelsListElem(image);
  Elements.Append(e);
  AddLine(e);
  return TRUE;
}

void CPixelsListBox::RemovePixels(BOOLEAN all, BOOLEAN quiet) {
  for (uint32_t row = 1; row <= GetCount();) {
    vcont::CListBoxElem* line = GetElem(row);
    if (!all && !line->selected) {
      ++row;
      continue;
    }
    auto* e = static_cast<CPixelsListElem*>(line->data);
    qimg::CPixels* image = e->Pixels;
    qimg::CPixels* held = image;
    if (image) {
      // Every question of a full removal offers No for all.
      BOOLEAN noForAll = all;
      image->Aligned = false;
      image->MatchedCount = 0;
      if (!appcore::PTAVO->FreePixelsAskNoForAll(&held, this, quiet, &noForAll)) break;
      if (all && noForAll) quiet = TRUE;
    }
    RemoveElem(row);
    if (Elements.Find(e)) Elements.Remove();
    delete e;
    NotifyPixelsRemoved(image);
  }
  ListUpdated();
  InvalidateView();
}

void CPixelsListBox::ClearPixelsStars() {
  CPixelsListElem* e = nullptr;
  for (bool more = Elements.GetFirst(&e); more; more = Elements.GetNext(&e))
    if (e->Pixels) e->Pixels->EmptyStars(true);
}

void CPixelsListBox::NotifyPixelsRemoved(qimg::CPixels*) {}

BOOLEAN CPixelsListBox::ContainsModifiedImages() {
  CPixelsListElem* e = nullptr;
  for (bool more = Elements.GetFirst(&e); more; more = Elements.GetNext(&e))
    if (e->Pixels && e->Pixels->Modified && e->Pixels->RefCount == 1) return TRUE;
  return FALSE;
}

void CPixelsListBox::SaveModified() {
  for (uint32_t row = 1; row <= GetCount(); ++row) {
    CPixelsListElem* e = ElemAt(row);
    if (!e || !e->Pixels || !e->Pixels->Modified) continue;
    ClearSelection();
    SetSelectionStatus(row, TRUE);
    current = row;
    InvalidateView();
    e->Pixels->Save();
    if (e->Pixels->Modified) break;  // the image model reported the failure
  }
}

void CPixelsListBox::RefreshLines() {
  for (uint32_t row = 1; row <= GetCount(); ++row) {
    vcont::CListBoxElem* line = GetElem(row);
    auto* e = static_cast<CPixelsListElem*>(line->data);
    char name[260];
    e->GetName(259, name);
    std::snprintf(line->name, sizeof line->name, "%s", name);
    line->icon = e->GetIcon();
  }
  ListUpdated();
  InvalidateView();
}

vtool::CToolBox* CPixelsListBox::InitToolBar() {
  auto* box = new vtool::CToolBox;
  vcom::CRect r;
  r.Init(0, 0, 0, 0);
  box->Init(r, vtool::tbWrap);  // a narrow set window keeps every button reachable
  box->SetIconSize(appcore::ToolIconSize, appcore::ToolIconSize);
  box->AddButton(cmAddFromFiles, appcore::iconAddSetFile, appcore::giconAddSetFile,
                 txt::High(txt::AddImagesFromFile), txt::AddImagesFromFile);
  box->AddButton(cmAddOpened, appcore::iconAddSetOpened, appcore::giconAddSetOpened,
                 txt::High(txt::AddOpenedImages), txt::AddOpenedImages);
  box->AddButton(cmRemoveSelected, appcore::iconRemoveSet, appcore::giconRemoveSet,
                 txt::High(txt::RemoveSelectedImages), txt::RemoveSelectedImages);
  box->AddButton(cmRemoveAll, appcore::iconRemoveAllSet, appcore::giconRemoveAllSet,
                 txt::High(txt::RemoveAllImages), txt::RemoveAllImages);
  return box;
}

namespace {

void AddOpened(CPixelsListBox* list) {
  auto* pick = new CPixelsPickList;
  vcom::CRect r;
  // 8 pixels wider than the layout's 240: the caption shows the title whole.
  r.Init(0, 0, vlayout::ScaleX(248), vlayout::ScaleY(320));
  pick->Init(r);
  const uint32_t answer = pick->RunModal(1);
  if (answer == view::cmOK) {
    std::vector<qimg::CPixels*> chosen(pick->Images.count + 1);
    const uint32_t n = pick->Chosen(chosen.data(), uint32_t(chosen.size()));
    for (uint32_t i = 0; i < n; ++i) {
      // The modal pick list holds every job still: only this thread counts now.
      ++chosen[i]->RefCount;
      list->AddPixels(chosen[i]);
    }
    list->ListUpdated();
    list->InvalidateView();
  }
  pick->Done();
}

}  // namespace

void CPixelsListBox::ReceiveEvent(vcore::TEvent* event) {
  const uint32_t type = event->type;
  if ((type & vcore::evCommandMask) && !event->stopped) {
    const uint32_t code = event->code;
    if (code == cmAddFromFiles || code == cmAlign || code == cmAlignAndClose) {
      StopEvent(event);
      if (TListJob job = *JobSlot(code)) {
        const uint32_t result = job(this, code);
        if (code != cmAddFromFiles) AlignmentCancelled = result == view::cmCancel;
      }
    } else if (code == cmAddOpened) {
      StopEvent(event);
      AddOpened(this);
    } else if (code == cmRemoveSelected || code == cmRemoveAll) {
      StopEvent(event);
      RemovePixels(code == cmRemoveAll, FALSE);
    } else if (event->data == this) {
      // Our own control events (activation, selection) go on to the owner.
      if (owner) owner->MakeEvent(type, code, this);
    }
  } else if (type == vcore::evNotification && event->code == appcore::ntImageSaved && event->data) {
    for (uint32_t row = 1; row <= GetCount(); ++row) {
      CPixelsListElem* e = ElemAt(row);
      if (e && e->Pixels == event->data) {
        vcont::CListBoxElem* line = GetElem(row);
        e->GetName(sizeof line->name - 1, line->name);
        ListUpdated();
        InvalidateView();
        break;
      }
    }
  } else if ((type & vcore::evKeyMask) && (event->code & 0xFFFF) == kDeleteKey &&
             !(event->code & (vcore::kShift | vcore::kCtrl | vcore::kAlt))) {
    StopEvent(event);
    if (vdlg::DoMessageBox(this, 0, vdlg::mbYesNo, 1, 0, txt::Warning, txt::RemoveImagesQ1,
                           txt::RemoveImagesQ2, nullptr, vstock::piQMarkBlue) == vdlg::anYes)
      RemovePixels(FALSE, FALSE);
    return;
  }
  vcont::CListBox::ReceiveEvent(event);
}

// --- set arithmetic -------------------------------------------------------------

qimg::CPixels* CPixelsListBox::CreateMinPixels(bool zeroed) {
  int32_t w = 32768, h = 32768;
  uint32_t bpp = 2;
  CPixelsListElem* e = nullptr;
  CPixelsListElem* first = nullptr;
  int32_t frames = 0;
  for (bool more = Elements.GetFirst(&e); more; more = Elements.GetNext(&e)) {
    if (!first) first = e;
    ++frames;
    w = std::min(w, e->Pixels->Width);
    h = std::min(h, e->Pixels->Depth);
    bpp = std::max(bpp, e->Pixels->BytesPerPixel);
  }
  qimg::CPixels* out = appcore::PTAVO->CreatePixels(w, h, bpp, zeroed);
  if (!out) return nullptr;
  out->FillFITSBasicHead();
  out->SetModified(true);
  if (!first) return out;
  const qimg::CPixels* src = first->Pixels;
  vlist::CList* head = &out->Header;
  out->ImageType = src->ImageType;
  qimg::SetHeadImageType(head, src->ImageType);
  out->ExposureTime = src->ExposureTime;
  qimg::SetHeadExpTime(head, src->ExposureTime);
  out->Temperature = src->Temperature;
  if (src->Temperature > -274) qimg::SetHeadTemperature(head, src->Temperature);
  std::snprintf(out->Filter, sizeof out->Filter, "%.31s", src->Filter);
  if (out->Filter[0]) qimg::SetHeadFilter(head, sizeof out->Filter - 1, out->Filter);
  out->Gain = src->Gain;
  qimg::SetHeadGain(head, src->Gain);
  out->PixelSizeX = src->PixelSizeX;
  out->PixelSizeY = src->PixelSizeY;
  if (src->PixelSizeX > 0 && src->PixelSizeY > 0) qimg::SetHeadPixSize(head, src->PixelSizeX, src->PixelSizeY);
  out->RA = src->RA;
  out->Dec = src->Dec;
  if (src->RA != -1 && src->Dec != 91) qimg::SetHeadRADec(head, src->RA, src->Dec);
  // A master is dated by its first frame and tells how many frames went in.
  out->ExposureBegin = src->ExposureBegin;
  if (src->ExposureBegin.wYear != 0) {
    qimg::TFITSHeadLine date{};
    std::memcpy(date.Keyword, "DATE-OBS", 8);
    date.Code = qimg::fkDateObs;
    qimg::AppendDateStr(sizeof date.Value.Text, date.Value.Text, src->ExposureBegin);
    std::strcat(date.Value.Text, "T");
    qimg::AppendTimeStr(sizeof date.Value.Text, date.Value.Text, src->ExposureBegin);
    std::snprintf(date.Comment, sizeof date.Comment, " begin of the first frame's exposure");
    date.CommentPos = 31;
    qimg::AppendHeadLine(head, date);
  }
  qimg::TFITSHeadLine count{};
  std::memcpy(count.Keyword, "NCOMBINE", 8);
  count.Code = qimg::fkInteger;
  count.Value.Integer = frames;
  std::snprintf(count.Comment, sizeof count.Comment, " number of frames combined");
  count.CommentPos = 31;
  qimg::AppendHeadLine(head, count);
  return out;
}

namespace {

enum TSetOp { opSum, opMean, opMedian };

constexpr int32_t kBlock = 256;     // columns per block of a row
constexpr int32_t kBand = 32;       // rows of the work a team is sized by, at least

struct TRowContext {
  std::vector<uint32_t> sizes;  // bytes per pixel of each image
  std::vector<float> factors;   // levelling, empty when off
};

inline uint32_t Level(uint32_t v, float f) {
  const float scaled = float(v) * f + 0.5f;
  // Beyond the 32-bit range the conversion has no value: hold at the top.
  if (!(scaled < 4294967296.0f)) return 0xFFFFFFFFu;
  return uint32_t(scaled);
}

void AddRow(uint64_t* sums, const uint8_t* row, uint32_t size, int32_t width) {
  if (size == 2) {
    const auto* s = reinterpret_cast<const uint16_t*>(row);
    for (int32_t x = 0; x < width; ++x) sums[x] += s[x];
  } else {
    const auto* s = reinterpret_cast<const uint32_t*>(row);
    for (int32_t x = 0; x < width; ++x) sums[x] += s[x];
  }
}

void LoadColumn(uint32_t* out, const uint8_t* row, uint32_t size, int32_t width, const float* factor) {
  if (size == 2) {
    const auto* s = reinterpret_cast<const uint16_t*>(row);
    if (factor)
      for (int32_t x = 0; x < width; ++x) out[x] = Level(s[x], *factor);
    else
      for (int32_t x = 0; x < width; ++x) out[x] = s[x];
  } else {
    const auto* s = reinterpret_cast<const uint32_t*>(row);
    if (factor)
      for (int32_t x = 0; x < width; ++x) out[x] = Level(s[x], *factor);
    else
      std::memcpy(out, s, size_t(width) * 4);
  }
}

// 16-bit rows into 32-bit sums: room for 65537 of them, and twice the
// lanes of 64-bit sums a vector step.
void AddRow16(uint32_t* sums, const uint8_t* row, int32_t width) {
  const auto* s = reinterpret_cast<const uint16_t*>(row);
  for (int32_t x = 0; x < width; ++x) sums[x] += s[x];
}

// floor(s / d) for every 32-bit s by a multiply and shifts (Granlund and
// Montgomery's round-up method), d >= 2, so the loop is vectorised.
struct TDivide32 {
  uint32_t m = 0, shift = 0;
  explicit TDivide32(uint32_t d) {
    uint32_t l = 0;
    while ((uint64_t(1) << l) < d) ++l;
    m = uint32_t(((uint64_t(1) << 32) * ((uint64_t(1) << l) - d)) / d + 1);
    shift = l - 1;
  }
  uint32_t operator()(uint32_t s) const {
    const uint32_t t = uint32_t((uint64_t(s) * m) >> 32);
    return (t + ((s - t) >> 1)) >> shift;
  }
};

template <class T, class S>
void StoreRow(T* out, const S* values, int32_t width) {
  constexpr S top = S(T(~T(0)));
  for (int32_t x = 0; x < width; ++x) out[x] = T(values[x] < top ? values[x] : top);
}

// The median (or the mean of the median half) of n values, reordering them.
uint64_t MedianOf(uint32_t* v, uint32_t n, bool half) {
  if (!half) {
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2];
  }
  const uint32_t q = n / 4;
  const uint32_t last = n - q - 1;
  std::nth_element(v, v + q, v + n);
  if (last > q) std::nth_element(v + q + 1, v + last, v + n);
  uint64_t sum = 0;
  for (uint32_t i = q; i <= last; ++i) sum += v[i];
  return sum / (n - 2 * q);
}

}  // namespace

static qimg::CPixels* SetArithmetic(CPixelsListBox* list, TSetOp op, HWND job, const TCancelByte* cancel,
                                    bool half, bool level, const char* history) {
  const uint32_t n = list->Elements.count;
  if (!n) return nullptr;
  // Every pixel of the result is written below, or the result is dropped.
  qimg::CPixels* out = list->CreateMinPixels(false);
  if (!out) return nullptr;
  CPinned pinned;
  pinned.Add(out);
  std::vector<qimg::CPixels*> images;
  CPixelsListElem* e = nullptr;
  for (bool more = list->Elements.GetFirst(&e); more; more = list->Elements.GetNext(&e)) {
    pinned.Add(e->Pixels);
    images.push_back(e->Pixels);
  }
  const int32_t width = out->Width, height = out->Depth;
  TRowContext c;
  c.sizes.resize(n);
  for (uint32_t i = 0; i < n; ++i) c.sizes[i] = images[i]->BytesPerPixel;
  if (op == opMedian && level) {
    double largest = 0;
    std::vector<double> means(n);
    for (uint32_t i = 0; i < n; ++i) {
      images[i]->SwapIn();
      if (images[i]->Mean < 0) images[i]->CalculateStatistics();
      means[i] = images[i]->Mean;
      largest = std::max(largest, means[i]);
    }
    c.factors.resize(n);
    // An image of mean 0 has nothing to scale by: it keeps its values.
    for (uint32_t i = 0; i < n; ++i) c.factors[i] = means[i] > 0 ? float(largest) / float(means[i]) : 1.0f;
  }
  std::atomic<bool> stopped{false};
  const float* factors = c.factors.empty() ? nullptr : c.factors.data();
  // Pinned images stay in memory for the whole run.
  for (qimg::CPixels* p : images) {
    p->SwapIn();
    if (!p->HasPixels()) stopped = true;
  }
  out->SwapIn();
  if (!out->HasPixels()) stopped = true;
  // Rows are handed out a few at a time over one team for the whole image,
  // with no barrier between them: on a busy machine a barrier waits for the
  // slowest thread, tens of milliseconds when one was preempted. A finished
  // row is marked; the calling thread reports the marked rows in order
  // between its own and checks the cancel byte after each, and the others
  // stop taking rows once it is set. 16-bit results are counted as they are
  // stored, so the properties need no pass of their own.
  constexpr int32_t kRows = 4;
  std::vector<std::atomic<uint8_t>> done(size_t(height > 0 ? height : 1));
  for (auto& d : done) d.store(0, std::memory_order_relaxed);
  int32_t reported = 0;
  auto report = [&](bool wait) {
    while (reported < height && !stopped.load(std::memory_order_relaxed)) {
      if (!done[size_t(reported)].load(std::memory_order_acquire)) {
        if (!wait) return;
        sched_yield();
        continue;
      }
      const int32_t y = reported++;
      if (job) {
        char text[16];
        std::snprintf(text, sizeof text, "%d %%", int32_t(int64_t(100) * y / height));
        SendMessageA(job, kMessageProgress, WPARAM(int64_t(65535) * y / height), LPARAM(text));
      }
      if (cancel && cancel->load()) stopped = true;
    }
  };
  // The mean divides by a multiply: with inverse = ceil(2^64 / n) the high
  // word of sum * inverse is floor(sum / n) exactly while sum * n < 2^64,
  // which sums of fewer than 65536 32-bit values keep.
  const uint64_t inverse = n >= 2 && n < 65536 ? UINT64_MAX / n + 1 : 0;
  const bool count16 = out->BytesPerPixel == 2;
  // A sum or mean of 16-bit images only, in 32-bit sums.
  const bool narrow = op != opMedian && count16 && n <= 65537;
  const TDivide32 divide(n >= 2 ? n : 2);
  std::vector<uint32_t> counts(count16 ? 65536 : 0, 0);
  // Sums are memory bound, but one thread reads memory at a fraction of
  // what a team does; every output pixel is summed alone, so the split
  // changes no bit.
  const int32_t band = std::max(kBand, (height + 7) / 8);
#pragma omp parallel num_threads(numwork::TeamFor(uint64_t(width) * n * uint64_t(std::min(height, band))))
  {
    std::vector<uint64_t> sums(narrow ? 0 : static_cast<size_t>(width));
    std::vector<uint32_t> sums32(narrow ? static_cast<size_t>(width) : 0);
    std::vector<uint32_t> columns(op == opMedian ? size_t(n) * kBlock : 0);
    std::vector<uint32_t> values(n);
    std::vector<const uint8_t*> rows(n);
    std::vector<uint32_t> seen(count16 ? 65536 : 0, 0);
    const bool master = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, kRows) nowait
    for (int32_t y = 0; y < height; ++y) {
      if (stopped.load(std::memory_order_relaxed)) continue;
      for (uint32_t i = 0; i < n; ++i)
        rows[i] = static_cast<const uint8_t*>(images[i]->Data) +
                  size_t(y) * size_t(images[i]->Width) * c.sizes[i];
      for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
        const int32_t w = std::min(kBlock, width - x0);
        if (op == opMedian) {
          for (uint32_t i = 0; i < n; ++i)
            LoadColumn(&columns[size_t(i) * w], rows[i] + size_t(x0) * c.sizes[i], c.sizes[i], w,
                       factors ? &factors[i] : nullptr);
          for (int32_t x = 0; x < w; ++x) {
            for (uint32_t i = 0; i < n; ++i) values[i] = columns[size_t(i) * w + x];
            sums[size_t(x0 + x)] = MedianOf(values.data(), n, half);
          }
        } else if (narrow) {
          uint32_t* s = &sums32[size_t(x0)];
          std::fill(s, s + w, 0u);
          for (uint32_t i = 0; i < n; ++i) AddRow16(s, rows[i] + size_t(x0) * 2, w);
          if (op == opMean && n >= 2)
            for (int32_t x = 0; x < w; ++x) s[x] = divide(s[x]);
        } else {
          uint64_t* s = &sums[size_t(x0)];
          std::fill(s, s + w, 0);
          for (uint32_t i = 0; i < n; ++i) AddRow(s, rows[i] + size_t(x0) * c.sizes[i], c.sizes[i], w);
          if (op == opMean) {
            if (inverse)
              for (int32_t x = 0; x < w; ++x) s[x] = uint64_t((unsigned __int128)s[x] * inverse >> 64);
            else
              for (int32_t x = 0; x < w; ++x) s[x] /= n;
          }
        }
      }
      uint8_t* target = static_cast<uint8_t*>(out->Data) + size_t(y) * size_t(width) * out->BytesPerPixel;
      if (count16) {
        auto* t = reinterpret_cast<uint16_t*>(target);
        if (narrow)
          StoreRow(t, sums32.data(), width);
        else
          StoreRow(t, sums.data(), width);
        for (int32_t x = 0; x < width; ++x) ++seen[t[x]];
      } else {
        StoreRow(reinterpret_cast<uint32_t*>(target), sums.data(), width);
      }
      done[size_t(y)].store(1, std::memory_order_release);
      if (master) report(false);
    }
    if (master) report(true);
    if (count16) {
#pragma omp critical
      for (size_t v = 0; v < 65536; ++v) counts[v] += seen[v];
    }
  }
  if (stopped) {
    pinned.images.erase(pinned.images.begin());
    out->Unpin();
    appcore::PTAVO->FreePixels(&out, nullptr, TRUE);
    return nullptr;
  }
  out->CalculateNewProperties(count16 ? counts.data() : nullptr);
  std::snprintf(out->OperationNote, sizeof out->OperationNote, "%s", history);
  return out;
}

qimg::CPixels* CPixelsListBox::GetSumPixels(HWND job, const TCancelByte* cancel) {
  return SetArithmetic(this, opSum, job, cancel, false, false, txt::SumOfSet);
}

qimg::CPixels* CPixelsListBox::GetAveragePixels(HWND job, const TCancelByte* cancel) {
  return SetArithmetic(this, opMean, job, cancel, false, false, txt::MeanOfSet);
}

qimg::CPixels* CPixelsListBox::GetMedianPixels(HWND job, const TCancelByte* cancel, BOOLEAN medianHalf,
                                               BOOLEAN level) {
  return SetArithmetic(this, opMedian, job, cancel, medianHalf, level,
                       medianHalf ? txt::MeanOfMedianHalfOfSet : txt::MedianOfSet);
}

}  // namespace qimgset
