// Memory status, pointer probes, virtual memory and global memory blocks.
#pragma once

#include "win/base.h"

struct MEMORYSTATUSEX {
  DWORD dwLength;  // set to sizeof(MEMORYSTATUSEX) by the caller
  DWORD dwMemoryLoad;  // percent of physical memory in use
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;  // physical memory plus swap
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;   // user address space (and RLIMIT_AS when lower)
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;  // always 0
};
typedef MEMORYSTATUSEX* LPMEMORYSTATUSEX;

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
typedef MEMORYSTATUS* LPMEMORYSTATUS;

// From /proc/meminfo (MemAvailable) and sysinfo.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
void GlobalMemoryStatus(LPMEMORYSTATUS status);

// TRUE when some of the size bytes cannot be read (written) by this process. The
// memory is probed through the kernel, never touched; a size of 0 is never bad.
BOOL IsBadReadPtr(const void* p, UINT_PTR size);
BOOL IsBadWritePtr(LPVOID p, UINT_PTR size);
// TRUE when the text cannot be read up to its NUL or up to max characters.
BOOL IsBadStringPtrA(LPCSTR p, UINT_PTR max);
BOOL IsBadStringPtrW(LPCWSTR p, UINT_PTR max);

// Virtual memory on mmap/mprotect. Regions are page-granular; addresses that are
// not page-aligned are rounded as Windows does (reserve at 64 KiB granularity is not
// kept: the page size is the granularity).
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define MEM_RESET 0x00080000u
#define MEM_TOP_DOWN 0x00100000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u

// MEM_RESERVE: address space without access; MEM_COMMIT: usable, zero-filled pages
// (committing inside a reserved region; MEM_RESERVE|MEM_COMMIT does both).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_DECOMMIT: pages return to reserved (contents lost); MEM_RELEASE: size must be 0
// and address the base of a region from VirtualAlloc; the whole region is unmapped.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect);

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* info);

// Global memory blocks (the clipboard's currency). A handle is the block's address;
// the block knows its size. Lock and unlock only count.
typedef HANDLE HGLOBAL;
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalFree(HGLOBAL mem);  // null on success
SIZE_T GlobalSize(HGLOBAL mem);   // 0 for null
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
