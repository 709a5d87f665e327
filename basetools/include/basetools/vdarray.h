// Arrays of fixed-size items in one heap block, and slot heaps that reuse
// released slots. Item addresses change when the block grows.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace vdarray {

// Hands out slots 0, 1, 2 ... in order; grows on request (BookItems).
class CDynamicArray_ : public CLASS {
 public:
  void* data;
  uint64_t total;      // slots in the block
  uint64_t itemSize;   // bytes per slot
  uint64_t freeCount;  // slots not yet handed out
  uint64_t nextIndex;  // next slot to hand out (heap: head of the free list)

  CDynamicArray_();

  BOOLEAN Init(uint64_t size, uint64_t slots);
  // Makes at least `slots` slots free.
  BOOLEAN BookItems(uint64_t slots);
  // Like BookItems; *grown receives the number of slots added.
  BOOLEAN AllocateItems(uint64_t slots, uint64_t* grown);
  BOOLEAN AllocateItem(uint64_t* index, void** address);
  BOOLEAN InsertItemAddress(uint64_t* index, void** address);
  BOOLEAN InsertItem(const void* item, uint64_t* index);
  BOOLEAN GetItem(uint64_t index, void** address);
  BOOLEAN CopyItem(uint64_t index, void* destination);
  uint64_t TotalCount();
  uint64_t FreeCount();
  uint64_t AllocatedCount();
  void DeallocateData();

 protected:
  // Grows the block by `slots` slots; FALSE when the size does not fit.
  BOOLEAN Grow(uint64_t slots);
};

class CDynamicArray : public CDynamicArray_ {
 public:
  virtual void Done();
};

// Each slot: a 64-bit header (all ones: occupied, otherwise the index of the
// next free slot) followed by the item. Free slots form a list from nextIndex.
class CArrayHeap : public CDynamicArray {
 public:
  static constexpr uint64_t kOccupied = ~uint64_t(0);

  CArrayHeap();

  BOOLEAN Init(uint64_t size, uint64_t slots);
  BOOLEAN BookItems(uint64_t slots);
  BOOLEAN AllocateItems(uint64_t slots, uint64_t* grown);
  // Takes a slot from the free list (the array's in-order hand-out would
  // break the list); the address is that of the item part.
  BOOLEAN AllocateItem(uint64_t* index, void** address);
  BOOLEAN InsertItem(const void* item, uint64_t* index);
  BOOLEAN InsertItemAddress(uint64_t* index, void** address);
  // The occupied slot's item part; FALSE for a free slot or beyond the block.
  BOOLEAN GetItem(uint64_t index, void** address);
  BOOLEAN CopyItem(uint64_t index, void* destination);
  BOOLEAN RemoveItem(uint64_t index);

 private:
  uint8_t* Slot(uint64_t index) const;
  uint64_t Header(uint64_t index) const;
  void SetHeader(uint64_t index, uint64_t value);
  BOOLEAN Occupied(uint64_t index) const;
  BOOLEAN Take(uint64_t* index, uint8_t** item);
};

}  // namespace vdarray
