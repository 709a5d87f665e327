// Background batches: the images of a list dealt round-robin over one record
// per worker thread, min(processors, items) of them.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "win/base.h"
#include "win/sync.h"

namespace qimg {
class CPixels;
}
namespace qimgset {
class CPixelsListBox;
class CPixelsListElem;
}  // namespace qimgset

namespace qtool {

struct TBackgroundBatch {
  qimg::CPixels** input;
  qimg::CPixels** output;  // null when no results were asked for
  uint32_t count;
  HWND owner;
  uint8_t stop;
};

struct TBackgroundListElemBatch {
  qimgset::CPixelsListElem* reference;
  CRITICAL_SECTION* lock;
  qimgset::CPixelsListElem** elements;
  uint32_t count;
  HWND owner;
  qimgset::CPixelsListBox* list;
  uint8_t stop;
};

// Every image of the list (the variant 1 leaves the first element out).
void PixelsListBoxToBackgroundBatchArray(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count,
                                         TBackgroundBatch** batches, BOOLEAN outputs);
void PixelsListBoxToBackgroundBatchArray1(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count,
                                          TBackgroundBatch** batches, BOOLEAN outputs);
void PixelsListBoxToBackgroundListElemBatchArray(HWND owner, qimgset::CPixelsListBox* list, uint32_t* count,
                                                 TBackgroundListElemBatch** batches);
// Leaves the reference (the active element, else the first) out and names it
// in every record, with the shared lock.
void PixelsListBoxToBackgroundListElemBatchArray1(HWND owner, qimgset::CPixelsListBox* list,
                                                  CRITICAL_SECTION* lock, uint32_t* count,
                                                  TBackgroundListElemBatch** batches);
void PixelsToBackgroundBatchArray(HWND owner, qimg::CPixels* image, uint32_t* count, TBackgroundBatch** batches,
                                  BOOLEAN outputs);
void FreeBackgroundBatchArray(uint32_t count, TBackgroundBatch** batches);
void FreeBackgroundListElemBatchArray(uint32_t count, TBackgroundListElemBatch** batches);

// The number of records for m items on the processors: min(processors, m).
uint32_t BatchCount(uint32_t items);

}  // namespace qtool
