/*
 * Keeps fixed-size items in one contiguous Storage block, in two ways: a plain array that hands
 * out slots in rising order, and a heap that puts a header before each item so that single slots
 * can be given back and reused. Init comes first, since it sets the item size. Inserting does not
 * enlarge the block, so callers book free slots beforehand. Booking may move the block, so
 * addresses obtained earlier have to be fetched again by index.
 */
#include "basetools/vdarray.h"

#include <cstring>

#include "runlib/Lib.h"
#include "runlib/Storage.h"

namespace vdarray {

namespace {

constexpr uint64_t kHeader = sizeof(uint64_t);

// a * b without overflow; FALSE when the product does not fit in 64 bits.
bool Product(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }

// AllocateItems of the array and of the heap: their own BookItems, counted.
template <class A>
BOOLEAN BookCounted(A* a, uint64_t slots, uint64_t* grown) {
  if (a->freeCount >= slots) {
    *grown = 0;
    return TRUE;
  }
  const uint64_t d = slots - a->freeCount;
  if (!a->BookItems(slots)) return FALSE;
  *grown = d;
  return TRUE;
}

}  // namespace

// ---- CDynamicArray_ ----

CDynamicArray_::CDynamicArray_() : data(nullptr), total(0), itemSize(0), freeCount(0), nextIndex(0) {}

void CDynamicArray_::DeallocateData() {
  Storage::Free(&data);
  total = itemSize = freeCount = nextIndex = 0;
}

// Any earlier block is given up first, so a failed Init leaves an empty array. Zero slots succeed
// without a block, and BookItems then refuses to grow.
BOOLEAN CDynamicArray_::Init(uint64_t size, uint64_t slots) {
  DeallocateData();
  if (size == 0) return FALSE;
  uint64_t bytes;
  if (!Product(size, slots, &bytes)) return FALSE;
  itemSize = size;
  total = slots;
  freeCount = slots;
  nextIndex = 0;
  if (slots > 0) Storage::Allocate(&data, bytes);
  return TRUE;
}

// Only the block grows here. The callers raise total and freeCount afterwards, because the heap
// has headers to write before its new slots count as free.
BOOLEAN CDynamicArray_::Grow(uint64_t slots) {
  uint64_t newTotal, bytes;
  if (__builtin_add_overflow(total, slots, &newTotal) || !Product(newTotal, itemSize, &bytes)) return FALSE;
  Storage::Reallocate(&data, bytes);
  return TRUE;
}

BOOLEAN CDynamicArray_::BookItems(uint64_t slots) {
  if (freeCount >= slots) return TRUE;
  if (!data || itemSize == 0) return FALSE;
  const uint64_t d = slots - freeCount;
  if (!Grow(d)) return FALSE;
  total += d;
  freeCount += d;
  return TRUE;
}

// Counts the grown slots as BookItems does, so that they can be handed out.
BOOLEAN CDynamicArray_::AllocateItems(uint64_t slots, uint64_t* grown) { return BookCounted(this, slots, grown); }

BOOLEAN CDynamicArray_::AllocateItem(uint64_t* index, void** address) {
  if (freeCount == 0 || !data) return FALSE;
  *index = nextIndex;
  *address = static_cast<uint8_t*>(data) + nextIndex * itemSize;
  --freeCount;
  ++nextIndex;
  return TRUE;
}

BOOLEAN CDynamicArray_::InsertItemAddress(uint64_t* index, void** address) {
  return AllocateItem(index, address);
}

BOOLEAN CDynamicArray_::InsertItem(const void* item, uint64_t* index) {
  void* a = nullptr;
  if (!AllocateItem(index, &a)) return FALSE;
  Lib::Move(item, a, itemSize);
  return TRUE;
}

BOOLEAN CDynamicArray_::GetItem(uint64_t index, void** address) {
  // Slots are handed out from the front without gaps, so with 10 slots and 4 free the valid
  // indices are 0 to 5.
  if (!data || index >= total - freeCount) return FALSE;
  *address = static_cast<uint8_t*>(data) + index * itemSize;
  return TRUE;
}

BOOLEAN CDynamicArray_::CopyItem(uint64_t index, void* destination) {
  void* a = nullptr;
  if (!GetItem(index, &a)) return FALSE;
  Lib::Move(a, destination, itemSize);
  return TRUE;
}

uint64_t CDynamicArray_::TotalCount() { return total; }
uint64_t CDynamicArray_::FreeCount() { return freeCount; }
uint64_t CDynamicArray_::AllocatedCount() { return total - freeCount; }

// ---- CDynamicArray ----

void CDynamicArray::Done() { DeallocateData(); }

// ---- CArrayHeap ----

CArrayHeap::CArrayHeap() {}

uint8_t* CArrayHeap::Slot(uint64_t index) const { return static_cast<uint8_t*>(data) + index * itemSize; }

// Headers are read and written bytewise: an item size that is not a multiple
// of 8 leaves them unaligned.
uint64_t CArrayHeap::Header(uint64_t index) const {
  uint64_t h;
  std::memcpy(&h, Slot(index), kHeader);
  return h;
}

void CArrayHeap::SetHeader(uint64_t index, uint64_t value) { std::memcpy(Slot(index), &value, kHeader); }

// Freed slots lie scattered in a heap, so the header and not a count decides whether an index is
// live.
BOOLEAN CArrayHeap::Occupied(uint64_t index) const {
  return data && index < total && Header(index) == kOccupied;
}

BOOLEAN CArrayHeap::Init(uint64_t size, uint64_t slots) {
  if (size == 0 || size > ~uint64_t(0) - kHeader) {
    DeallocateData();
    return FALSE;
  }
  if (!CDynamicArray_::Init(size + kHeader, slots)) return FALSE;
  // A free slot's header holds the index of the next free one; 3 slots get 1, 2, 0. The closing 0
  // is no end mark, as slot 0 is a real slot: freeCount alone tells when the chain ends.
  for (uint64_t i = 0; i < slots; ++i) SetHeader(i, i + 1 < slots ? i + 1 : 0);
  nextIndex = 0;
  return TRUE;
}

BOOLEAN CArrayHeap::BookItems(uint64_t slots) {
  if (freeCount >= slots) return TRUE;
  if (!data || itemSize == 0) return FALSE;
  const uint64_t d = slots - freeCount;
  const uint64_t first = total;
  if (!Grow(d)) return FALSE;
  // Once the last free slot is taken, nextIndex names no free slot, so 0 closes the chain instead.
  const uint64_t oldHead = freeCount ? nextIndex : 0;
  // New slots go in front of the old chain: with 4 slots, 1 free and 3 wanted, slot 4 links to 5,
  // 5 to the old head, and nextIndex becomes 4.
  for (uint64_t i = 0; i < d; ++i) SetHeader(first + i, i + 1 < d ? first + i + 1 : oldHead);
  nextIndex = first;
  total += d;
  freeCount += d;
  return TRUE;
}

BOOLEAN CArrayHeap::AllocateItems(uint64_t slots, uint64_t* grown) { return BookCounted(this, slots, grown); }

BOOLEAN CArrayHeap::Take(uint64_t* index, uint8_t** item) {
  if (freeCount == 0 || !data) return FALSE;
  const uint64_t i = nextIndex;
  // The link has to be read before kOccupied overwrites it.
  nextIndex = Header(i);
  SetHeader(i, kOccupied);
  --freeCount;
  *index = i;
  *item = Slot(i) + kHeader;
  return TRUE;
}

BOOLEAN CArrayHeap::AllocateItem(uint64_t* index, void** address) { return InsertItemAddress(index, address); }

BOOLEAN CArrayHeap::InsertItemAddress(uint64_t* index, void** address) {
  uint8_t* item = nullptr;
  if (!Take(index, &item)) return FALSE;
  *address = item;
  return TRUE;
}

BOOLEAN CArrayHeap::InsertItem(const void* item, uint64_t* index) {
  uint8_t* slot = nullptr;
  if (!Take(index, &slot)) return FALSE;
  Lib::Move(item, slot, itemSize - kHeader);
  return TRUE;
}

BOOLEAN CArrayHeap::GetItem(uint64_t index, void** address) {
  if (!Occupied(index)) return FALSE;
  *address = Slot(index) + kHeader;
  return TRUE;
}

BOOLEAN CArrayHeap::CopyItem(uint64_t index, void* destination) {
  if (!Occupied(index)) return FALSE;
  Lib::Move(Slot(index) + kHeader, destination, itemSize - kHeader);
  return TRUE;
}

BOOLEAN CArrayHeap::RemoveItem(uint64_t index) {
  if (!Occupied(index)) return FALSE;
  // Freed slots go to the front of the chain, so the last one removed is the next one handed out.
  // The Occupied test turns away a second removal, which would put the slot in the chain twice.
  SetHeader(index, freeCount ? nextIndex : 0);
  ++freeCount;
  nextIndex = index;
  return TRUE;
}

}  // namespace vdarray
