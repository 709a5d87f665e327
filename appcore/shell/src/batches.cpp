// Background batches: dealing the images of a list over the worker threads.
#include "shell/batches.h"

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "runlib/Storage.h"

namespace qtool {

namespace {

// Raw storage: no constructor runs, so the builders below assign the fields of each record
// themselves.
template <class T>
T* NewArray(uint32_t n) {
  void* p = nullptr;
  Storage::Allocate(&p, uint64_t(n) * sizeof(T));
  return static_cast<T*>(p);
}

template <class T>
void FreeArray(T** p) {
  // Storage::Free takes the address of a void pointer, hence the copy; the caller's own pointer is
  // then cleared separately.
  void* v = *p;
  Storage::Free(&v);
  *p = nullptr;
}

// The records for m items, each with its share counted and its arrays made.
TBackgroundBatch* MakeImageBatches(HWND owner, uint32_t m, BOOLEAN outputs, uint32_t* count) {
  const uint32_t b = BatchCount(m);
  *count = b;
  // No items means no records: count is 0 and the null result tells the callers to stop.
  if (!b) return nullptr;
  TBackgroundBatch* r = NewArray<TBackgroundBatch>(b);
  for (uint32_t i = 0; i < b; ++i) {
    // The first m % b records take one item more: 10 items in 4 batches give 3, 3, 2 and 2.
    r[i].count = m / b + (i < m % b ? 1 : 0);
    r[i].owner = owner;
    r[i].stop = 0;
    r[i].input = NewArray<qimg::CPixels*>(r[i].count);
    r[i].output = outputs ? NewArray<qimg::CPixels*>(r[i].count) : nullptr;
  }
  return r;
}

// Deals in turn: with b = 4, item 5 goes to record 1, slot 1. The shares counted in
// MakeImageBatches fit exactly this order, so the two must change together. An output image gets
// the size and pixel depth of its input.
void Deal(TBackgroundBatch* r, uint32_t b, uint32_t j, qimg::CPixels* image, BOOLEAN outputs) {
  TBackgroundBatch& batch = r[j % b];
  batch.input[j / b] = image;
  if (outputs)
    batch.output[j / b] = appcore::PTAVO->CreatePixels(image->Width, image->Depth, image->BytesPerPixel);
}

// Outputs are made only when the application object exists, since it creates them. The same
// condition goes to MakeImageBatches and to Deal, because Deal writes to the output array whenever
// its flag is set.
void ImageBatches(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count, TBackgroundBatch** batches,
                  BOOLEAN outputs, BOOLEAN skipFirst) {
  const uint32_t n = list ? list->Elements.count : 0;
  // Testing n first keeps an empty list from wrapping to 4294967295 items.
  const uint32_t m = n > 0 && skipFirst ? n - 1 : n;
  *batches = MakeImageBatches(owner, m, outputs && appcore::PTAVO, count);
  // Also covers a null list, which counts as 0 items, before the loop reads it.
  if (!*batches) return;
  uint32_t j = 0;
  for (auto* e = static_cast<qimgset::CPixelsListElem*>(list->Elements.first); e;
       e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
    if (skipFirst && e == list->Elements.first) continue;
    Deal(*batches, *count, j++, e->Pixels, outputs && appcore::PTAVO);
  }
}

// Deals list elements instead of images. With a reference, the active element, or the first if
// none is active, is left out of the shares and handed to each record instead. A list holding just
// the reference therefore gives no batches, and the outputs stay 0 and null.
void ElemBatches(HWND owner, qimgset::CPixelsListBox* list, CRITICAL_SECTION* lock, BOOLEAN withReference,
                 uint32_t* count, TBackgroundListElemBatch** batches) {
  *count = 0;
  *batches = nullptr;
  const uint32_t n = list ? list->Elements.count : 0;
  qimgset::CPixelsListElem* reference = nullptr;
  if (withReference && n)
    reference = static_cast<qimgset::CPixelsListElem*>(list->Elements.active ? list->Elements.active
                                                                             : list->Elements.first);
  const uint32_t m = reference ? n - 1 : n;
  const uint32_t b = BatchCount(m);
  if (!b) return;
  TBackgroundListElemBatch* r = NewArray<TBackgroundListElemBatch>(b);
  for (uint32_t i = 0; i < b; ++i) {
    r[i].reference = reference;
    // The records share the caller's one lock, so it must outlive the work on them.
    r[i].lock = withReference ? lock : nullptr;
    r[i].count = m / b + (i < m % b ? 1 : 0);
    r[i].elements = NewArray<qimgset::CPixelsListElem*>(r[i].count);
    r[i].owner = owner;
    r[i].list = list;
    r[i].stop = 0;
  }
  uint32_t j = 0;
  for (auto* e = static_cast<qimgset::CPixelsListElem*>(list->Elements.first); e;
       e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
    // Skipped without advancing j, so the slots stay dense and match the m items counted above.
    if (e == reference) continue;
    r[j % b].elements[j / b] = e;
    ++j;
  }
  *count = b;
  *batches = r;
}

}  // namespace

// One batch per core, but no more than there are items, so no batch is empty: 3 items on 8 cores
// give 3 batches. An unset core count is taken as 1.
uint32_t BatchCount(uint32_t items) {
  const uint32_t p = appcore::Cores ? appcore::Cores : 1;
  return items < p ? items : p;
}

void PixelsListBoxToBackgroundBatchArray(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count,
                                         TBackgroundBatch** batches, BOOLEAN outputs) {
  ImageBatches(owner, list, count, batches, outputs, FALSE);
}

void PixelsListBoxToBackgroundBatchArray1(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count,
                                          TBackgroundBatch** batches, BOOLEAN outputs) {
  ImageBatches(owner, list, count, batches, outputs, TRUE);
}

void PixelsListBoxToBackgroundListElemBatchArray(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count,
                                                 TBackgroundListElemBatch** batches) {
  ElemBatches(owner, list, nullptr, FALSE, count, batches);
}

void PixelsListBoxToBackgroundListElemBatchArray1(HWND owner, qimgset::CPixelsListBox* list,
                                                  CRITICAL_SECTION* lock, uint32_t* count,
                                                  TBackgroundListElemBatch** batches) {
  ElemBatches(owner, list, lock, TRUE, count, batches);
}

void PixelsToBackgroundBatchArray(HWND owner, qimg::CPixels* image, uint32_t* count, TBackgroundBatch** batches,
                                  BOOLEAN outputs) {
  *batches = MakeImageBatches(owner, image ? 1 : 0, outputs && appcore::PTAVO, count);
  // One item always makes one batch, so the literal 1 and 0 address its only slot.
  if (*batches) Deal(*batches, 1, 0, image, outputs && appcore::PTAVO);
}

// Frees the pointer arrays and then the records, but not the images they point at. The count must
// be the one returned with the batches; a null array is accepted, and the pointer is null
// afterwards.
void FreeBackgroundBatchArray(uint32_t count, TBackgroundBatch** batches) {
  if (!batches || !*batches) return;
  for (uint32_t i = 0; i < count; ++i) {
    FreeArray(&(*batches)[i].input);
    // Null when the batches were built without outputs.
    if ((*batches)[i].output) FreeArray(&(*batches)[i].output);
  }
  FreeArray(batches);
}

// The elements, the reference and the lock belong to others and are left alone.
void FreeBackgroundListElemBatchArray(uint32_t count, TBackgroundListElemBatch** batches) {
  if (!batches || !*batches) return;
  for (uint32_t i = 0; i < count; ++i) FreeArray(&(*batches)[i].elements);
  FreeArray(batches);
}

}  // namespace qtool
