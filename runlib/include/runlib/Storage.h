// Heap blocks and raw memory of the runtime.
//
// Allocation never fails towards the caller: when memory runs out (or a size
// cannot be satisfied at all) the process shows one message box and ends with
// exit code -1 (status 255). Variables of released blocks become null.
// Moves take the SOURCE first.
#pragma once

#include "runlib/types.h"

namespace Storage {

struct TMemoryStatus {
  uint32_t MemoryLoad;       // percent of physical memory in use
  uint64_t TotalPhys;
  uint64_t AvailPhys;
  uint64_t TotalPageFile;
  uint64_t AvailPageFile;
  uint64_t TotalVirtual;
  uint64_t AvailVirtual;
};

// Fill values of new blocks: 0 no fill, 1 zeroed, anything else that byte.
extern uint8_t FillByte;

void Allocate(void** p, uint64_t size);
void Reallocate(void** p, uint64_t size);
void Free(void** p);
void Deallocate(void** p, uint64_t size);
// Asks for huge pages under a large block (8 MiB and more): the first touch
// of a fresh mapping then takes a few page faults instead of thousands.
void PreferHugePages(void* block, uint64_t size);

void _DbgAllocate(void** p, uint64_t size, uint32_t fileHigh, const char* file, uint32_t line);
void _DbgReallocate(void** p, uint64_t size, uint32_t fileHigh, const char* file, uint32_t line);
void _DbgDeallocate(void** p, uint64_t size, uint32_t fileHigh, const char* file, uint32_t line);
void _DbgFree(void** p, uint32_t fileHigh, const char* file, uint32_t line);

// Typed forms: the caller's pointer variable of any object type.
template <class T>
inline void Allocate(T** p, uint64_t size) {
  void* v = nullptr;
  Allocate(&v, size);
  *p = static_cast<T*>(v);
}
template <class T>
inline void Reallocate(T** p, uint64_t size) {
  void* v = (void*)*p;
  Reallocate(&v, size);
  *p = static_cast<T*>(v);
}
template <class T>
inline void Free(T** p) {
  void* v = (void*)*p;
  Free(&v);
  *p = nullptr;
}
template <class T>
inline void Deallocate(T** p, uint64_t size) {
  void* v = (void*)*p;
  Deallocate(&v, size);
  *p = nullptr;
}
template <class T>
inline void _DbgAllocate(T** p, uint64_t size, uint32_t fh, const char* f, uint32_t l) {
  void* v = nullptr;
  _DbgAllocate(&v, size, fh, f, l);
  *p = static_cast<T*>(v);
}
template <class T>
inline void _DbgReallocate(T** p, uint64_t size, uint32_t fh, const char* f, uint32_t l) {
  void* v = (void*)*p;
  _DbgReallocate(&v, size, fh, f, l);
  *p = static_cast<T*>(v);
}
template <class T>
inline void _DbgDeallocate(T** p, uint64_t size, uint32_t fh, const char* f, uint32_t l) {
  void* v = (void*)*p;
  _DbgDeallocate(&v, size, fh, f, l);
  *p = nullptr;
}
template <class T>
inline void _DbgFree(T** p, uint32_t fh, const char* f, uint32_t l) {
  void* v = (void*)*p;
  _DbgFree(&v, fh, f, l);
  *p = nullptr;
}

void MemoryCopy(const void* source, void* destination, uint64_t count);  // no overlap
void MemoryMove(const void* source, void* destination, uint64_t count);  // overlap-safe
void MemoryFill(void* destination, uint64_t count, uint8_t value);
void MemoryZero(void* destination, uint64_t count);

// Size of a block of the platform's global memory (not of Storage blocks).
uint64_t MemorySize(const void* p);
void GetMemoryStatus(TMemoryStatus* status);

BOOLEAN TestBadReadPtr(const void* p, uint64_t count);
BOOLEAN TestBadWritePtr(void* p, uint64_t count);
BOOLEAN TestBadStringPtr(const char* p, uint64_t maxLength);

void InitModule();

}  // namespace Storage
