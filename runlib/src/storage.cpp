// Heap blocks of the Storage module.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runlib/Storage.h"
#include "win/memory.h"
#include "win/msgbox.h"
#include "win/process.h"

namespace Storage {

// 0 leaves new blocks as malloc returned them, 1 asks for zeroed blocks, and another value is
// itself the byte to fill with.
uint8_t FillByte = 0;

namespace {

// No block this large can exist; malloc would only fail (or, under a
// sanitizer, abort) on it.
constexpr uint64_t kMaxBlock = uint64_t(PTRDIFF_MAX);

// Does not return, so callers carry on after it without handling a null block.
[[noreturn]] void OutOfMemory() {
  MessageBoxA(nullptr, "Not enough memory", "Critical Error", MB_OK | MB_ICONEXCLAMATION);
  ExitProcess((UINT)-1);
}

void FillNew(void* p, uint64_t size) {
  if (FillByte == 0) return;
  std::memset(p, FillByte == 1 ? 0 : FillByte, size);
}

}  // namespace

void Allocate(void** p, uint64_t size) {
  if (size == 0) {
    *p = nullptr;
    return;
  }
  // A size over the limit takes the same path as a failed malloc. *p is stored before the check,
  // so it is already null when OutOfMemory runs.
  void* block = size <= kMaxBlock ? std::malloc(size) : nullptr;
  *p = block;
  if (!block) OutOfMemory();
  FillNew(block, size);
}

void Reallocate(void** p, uint64_t size) {
  if (size == 0) {
    Free(p);
    return;
  }
  // A null *p makes realloc act as malloc. On failure the old block still exists and *p keeps
  // pointing to it, because the result is stored after the check. Bytes gained by growing are not
  // filled with FillByte.
  void* block = size <= kMaxBlock ? std::realloc(*p, size) : nullptr;
  if (!block) OutOfMemory();
  *p = block;
}

void Free(void** p) {
  if (*p) {
    std::free(*p);
    *p = nullptr;
  }
}

void Deallocate(void** p, uint64_t) { Free(p); }

// Advises the kernel about the whole 2 MiB pages inside the block: begin rounds up and end rounds
// down, so neighbouring memory is left out. A 16 MiB block at 0x300000 gives 0x400000 to
// 0x1200000, which is 14 MiB.
void PreferHugePages(void* block, uint64_t size) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (!block || size < 4 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void _DbgAllocate(void** p, uint64_t size, uint32_t, const char*, uint32_t) { Allocate(p, size); }
void _DbgReallocate(void** p, uint64_t size, uint32_t, const char*, uint32_t) { Reallocate(p, size); }
void _DbgDeallocate(void** p, uint64_t size, uint32_t, const char*, uint32_t) { Deallocate(p, size); }
void _DbgFree(void** p, uint32_t, const char*, uint32_t) { Free(p); }

// The source comes first, unlike memcpy, and the two ranges must not overlap; MemoryMove is the
// one for overlapping ranges.
void MemoryCopy(const void* source, void* destination, uint64_t count) {
  if (count) std::memcpy(destination, source, count);
}

void MemoryMove(const void* source, void* destination, uint64_t count) {
  if (count) std::memmove(destination, source, count);
}

void MemoryFill(void* destination, uint64_t count, uint8_t value) {
  if (count) std::memset(destination, value, count);
}

void MemoryZero(void* destination, uint64_t count) {
  if (count) std::memset(destination, 0, count);
}

uint64_t MemorySize(const void* p) { return GlobalSize(const_cast<void*>(p)); }

void GetMemoryStatus(TMemoryStatus* status) {
  MEMORYSTATUSEX ms{};
  // The Win32 call expects the structure's size to be filled in beforehand.
  ms.dwLength = sizeof ms;
  GlobalMemoryStatusEx(&ms);
  status->MemoryLoad = ms.dwMemoryLoad;
  status->TotalPhys = ms.ullTotalPhys;
  status->AvailPhys = ms.ullAvailPhys;
  status->TotalPageFile = ms.ullTotalPageFile;
  status->AvailPageFile = ms.ullAvailPageFile;
  status->TotalVirtual = ms.ullTotalVirtual;
  status->AvailVirtual = ms.ullAvailVirtual;
}

BOOLEAN TestBadReadPtr(const void* p, uint64_t count) { return IsBadReadPtr(p, count) ? TRUE : FALSE; }
BOOLEAN TestBadWritePtr(void* p, uint64_t count) { return IsBadWritePtr(p, count) ? TRUE : FALSE; }
BOOLEAN TestBadStringPtr(const char* p, uint64_t maxLength) {
  return IsBadStringPtrA(p, maxLength) ? TRUE : FALSE;
}

void InitModule() { FillByte = 0xCD; }

}  // namespace Storage
