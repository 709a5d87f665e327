// Memory status, pointer probes, virtual memory, global memory blocks.
#include "internal.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Answers Win32-style memory calls from Linux sources: sizes from /proc and sysinfo, pointer
// probes from the kernel, page ranges from mmap and mprotect, and global blocks from malloc.
// VirtualAlloc records each reservation in gRegions under gVmLock; later commits, decommits and
// releases are checked against that map, so reserving comes first. Pointer checks go through
// KernelRead, with /proc/self/maps as the fallback and as the source for write access. Global
// blocks have their own map and lock, which let GlobalFree, GlobalSize and GlobalLock recognise a
// block before using it.
size_t PageSize() {
  static const size_t ps = (size_t)sysconf(_SC_PAGESIZE);
  return ps;
}

// Returns the number after the first occurrence of key, or 0 if the key is absent. strtoull skips
// the padding and stops at the unit.
ULONGLONG MeminfoKiB(const char* text, const char* key) {
  const char* p = strstr(text, key);
  if (!p) return 0;
  p += strlen(key);
  return strtoull(p, nullptr, 10);
}

// Current address space in bytes, or 0 if it cannot be read. "VmSize: 2048 kB" gives 2097152.
ULONGLONG ProcessVmSize() {
  FILE* f = fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  ULONGLONG kib = 0;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmSize:", 7) == 0) {
      kib = strtoull(line + 7, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return kib * 1024;
}

// Whether [p, p + n) lies in mappings that allow the access ('r' or 'w').
bool MappedWith(uintptr_t p, uintptr_t n, char access) {
  FILE* f = fopen("/proc/self/maps", "re");
  if (!f) return false;
  // cur is the first byte not yet covered. For [0x1800, 0x3800), a mapping 0x1000-0x2000 moves it
  // to 0x2000, and 0x2000-0x4000 then passes the end and succeeds.
  uintptr_t cur = p, end = p + n;
  char line[512];
  bool ok = false;
  while (fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[5] = {};
    // A line longer than the buffer arrives in pieces; a tail that does not parse as a range is
    // skipped.
    if (sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (hi <= cur) continue;
    // The kernel lists mappings in ascending order, so no later line can fill this gap.
    if (lo > cur) break;  // a hole
    bool allowed = access == 'r' ? perms[0] == 'r' : perms[1] == 'w';
    if (!allowed) break;
    cur = hi;
    if (cur >= end) {
      ok = true;
      break;
    }
  }
  fclose(f);
  return ok;
}

// Reads through the kernel; false when some byte cannot be read.
bool KernelRead(const void* p, void* out, size_t n) {
  iovec local{out, n};
  iovec remote{const_cast<void*>(p), n};
  // A bad address yields an error or a short count here, where a direct read would raise a signal.
  ssize_t r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return r == (ssize_t)n;
}

// Some environments forbid process_vm_readv even on the own process. One read of a known byte
// decides this once; callers then use MappedWith instead.
bool KernelReadWorks() {
  static const bool works = [] {
    char a = 1, b = 0;
    return KernelRead(&a, &b, 1) && b == 1;
  }();
  return works;
}

bool Readable(const void* p, UINT_PTR size) {
  // An empty range passes even for a null pointer.
  if (size == 0) return true;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // The sum wraps when the range runs past the end of the address space.
  if (!p || a + size < a) return false;
  if (!KernelReadWorks()) return MappedWith(a, size, 'r');
  size_t ps = PageSize();
  uintptr_t end = a + size;
  // Protection applies to whole pages, so one byte per page is enough. With 4096-byte pages, a =
  // 5000 and size = 5000 probe 5000 and 8192, then stop at 12288.
  for (uintptr_t q = a; q < end; q = (q / ps + 1) * ps) {
    char c;
    if (!KernelRead(reinterpret_cast<const void*>(q), &c, 1)) return false;
  }
  char c;
  return KernelRead(reinterpret_cast<const void*>(end - 1), &c, 1);
}

struct Region {
  size_t size;
};

// Guards gRegions and is held across the mapping calls, so that map and address space change
// together.
std::mutex gVmLock;
std::map<uintptr_t, Region> gRegions;  // base -> reserved region

// The region holding [a, a + n), or end().
std::map<uintptr_t, Region>::iterator RegionOf(uintptr_t a, size_t n) {
  // upper_bound finds the first base above a, so the entry before it is the last one at or below a
  // and the sole candidate.
  auto it = gRegions.upper_bound(a);
  if (it == gRegions.begin()) return gRegions.end();
  --it;
  // The range must end within that one region; the second test rejects a sum that wrapped.
  if (a + n > it->first + it->second.size || a + n < a) return gRegions.end();
  return it;
}

int ProtFlags(DWORD protect, bool* ok) {
  *ok = true;
  // The low byte selects the basic protection; modifier bits above it are ignored.
  switch (protect & 0xFF) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE:
    // The mappings made here are private, so copy-on-write needs no separate treatment.
    case PAGE_WRITECOPY: return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE: return PROT_EXEC;
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: *ok = false; return PROT_NONE;
  }
}

std::mutex gGlobalLock;
std::map<void*, SIZE_T>& GlobalBlocks() {
  // Never deleted, so the map stays usable while static objects are destroyed at exit.
  static auto* m = new std::map<void*, SIZE_T>;
  return *m;
}

}  // namespace

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX st) {
  // The caller must set dwLength beforehand.
  if (!st || st->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  char buf[4096];
  FILE* f = fopen("/proc/meminfo", "re");
  // Leaves one byte free for the terminator that the string search needs.
  size_t n = f ? fread(buf, 1, sizeof buf - 1, f) : 0;
  if (f) fclose(f);
  buf[n] = 0;
  if (n > 0) {
    total = MeminfoKiB(buf, "MemTotal:") * 1024;
    avail = MeminfoKiB(buf, "MemAvailable:") * 1024;
    swapTotal = MeminfoKiB(buf, "SwapTotal:") * 1024;
    swapFree = MeminfoKiB(buf, "SwapFree:") * 1024;
  }
  struct sysinfo si;
  // Fallback for when /proc/meminfo gave no total. sysinfo counts in units of mem_unit bytes.
  if (total == 0 && sysinfo(&si) == 0) {
    total = (ULONGLONG)si.totalram * si.mem_unit;
    avail = (ULONGLONG)(si.freeram + si.bufferram) * si.mem_unit;
    swapTotal = (ULONGLONG)si.totalswap * si.mem_unit;
    swapFree = (ULONGLONG)si.freeswap * si.mem_unit;
  }
  // Keeps the unsigned subtraction below from wrapping.
  if (avail > total) avail = total;
  // Percentage in use: a total of 16000 and 4000 available give 75.
  st->dwMemoryLoad = total ? (DWORD)((total - avail) * 100 / total) : 0;
  st->ullTotalPhys = total;
  st->ullAvailPhys = avail;
  st->ullTotalPageFile = total + swapTotal;
  st->ullAvailPageFile = avail + swapFree;
  ULONGLONG vtotal = 0x00007FFFFFFF0000ULL;  // user space of x86-64 and arm64 (48 bits)
  rlimit rl;
  // A limit on the process's address space lowers the reported total.
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < vtotal)
    vtotal = rl.rlim_cur;
  ULONGLONG used = ProcessVmSize();
  st->ullTotalVirtual = vtotal;
  st->ullAvailVirtual = used < vtotal ? vtotal - used : 0;
  st->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS st) {
  // Zeroed, so the fields copied below are 0 if the call fails. The caller's dwLength is
  // overwritten, not checked.
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  GlobalMemoryStatusEx(&ex);
  st->dwLength = sizeof(MEMORYSTATUS);
  st->dwMemoryLoad = ex.dwMemoryLoad;
  st->dwTotalPhys = ex.ullTotalPhys;
  st->dwAvailPhys = ex.ullAvailPhys;
  st->dwTotalPageFile = ex.ullTotalPageFile;
  st->dwAvailPageFile = ex.ullAvailPageFile;
  st->dwTotalVirtual = ex.ullTotalVirtual;
  st->dwAvailVirtual = ex.ullAvailVirtual;
}

BOOL IsBadReadPtr(const void* p, UINT_PTR size) { return Readable(p, size) ? FALSE : TRUE; }

// Probing by writing would change the memory, so the answer comes from the mapping list. If that
// cannot be read, the pointer counts as bad.
BOOL IsBadWritePtr(LPVOID p, UINT_PTR size) {
  if (size == 0) return FALSE;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (!p || a + size < a) return TRUE;
  return MappedWith(a, size, 'w') ? FALSE : TRUE;
}

namespace {

// Checks a string up to its terminator or max characters, whichever comes first. Reading stops at
// page ends, so an unreadable page behind the terminator does not matter.
template <class C>
BOOL BadString(const C* p, UINT_PTR max) {
  if (max == 0) return FALSE;
  if (!p) return TRUE;
  size_t ps = PageSize();
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  UINT_PTR left = max;  // characters still allowed
  char buf[4096];
  while (left > 0) {
    // Read up to the end of the page (whole characters).
    size_t bytes = ps - a % ps;
    // Pages can be larger than buf.
    if (bytes > sizeof buf) bytes = sizeof buf;
    size_t chars = bytes / sizeof(C);
    // A wide character may straddle two pages. With one byte left in the page, chars would be 0
    // and the loop would not advance, so one character is read across the boundary.
    if (chars == 0) chars = 1;
    if (chars > left) chars = left;
    if (KernelReadWorks()) {
      if (!KernelRead(reinterpret_cast<const void*>(a), buf, chars * sizeof(C))) return TRUE;
    } else {
      if (!MappedWith(a, chars * sizeof(C), 'r')) return TRUE;
      memcpy(buf, reinterpret_cast<const void*>(a), chars * sizeof(C));
    }
    for (size_t i = 0; i < chars; ++i) {
      C c;
      // memcpy avoids reading a wide character from a buffer that is aligned only for char.
      memcpy(&c, buf + i * sizeof(C), sizeof(C));
      if (c == 0) return FALSE;
    }
    left -= chars;
    a += chars * sizeof(C);
  }
  // max readable characters without a terminator are acceptable.
  return FALSE;
}

}  // namespace

BOOL IsBadStringPtrA(LPCSTR p, UINT_PTR max) { return BadString(p, max); }
BOOL IsBadStringPtrW(LPCWSTR p, UINT_PTR max) { return BadString(p, max); }

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  bool protOk;
  int prot = ProtFlags(protect, &protOk);
  if (!protOk || size == 0 || !(type & (MEM_RESERVE | MEM_COMMIT | MEM_RESET))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t ps = PageSize();
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> g(gVmLock);
  // Reset is handled first and ignores any other type bits.
  if (type & MEM_RESET) {
    // Rounds inward so that bytes outside the range survive. With 4096-byte pages, a = 5000 and
    // size = 10000 drop just the page 8192-12288.
    uintptr_t lo = (a + ps - 1) / ps * ps, hi = (a + size) / ps * ps;
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
    return address;
  }
  // Without an address there is no region to commit into, so a plain MEM_COMMIT reserves as well.
  bool reserve = (type & MEM_RESERVE) || !address;
  if (reserve) {
    uintptr_t lo = a / ps * ps;
    // Rounds outward to whole pages: a = 5000 and size = 5000 give lo = 4096 and len = 8192.
    size_t len = (a + size - lo + ps - 1) / ps * ps;
    // A length below the request means that the rounding overflowed.
    if (len < size) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // Makes mmap fail with EEXIST where plain MAP_FIXED would silently replace existing mappings.
    if (address) flags |= MAP_FIXED_NOREPLACE;
    bool commit = (type & MEM_COMMIT) != 0;
    // A reservation without commit claims the addresses with PROT_NONE, so touching them faults
    // until a commit sets the protection.
    void* p = mmap(address ? reinterpret_cast<void*>(lo) : nullptr, len, commit ? prot : PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) {
      SetLastError(errno == EEXIST ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (address && reinterpret_cast<uintptr_t>(p) != lo) {  // an old kernel ignored the flag
      munmap(p, len);
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    // Stores the rounded length, which a release later unmaps.
    gRegions[reinterpret_cast<uintptr_t>(p)] = Region{len};
    return p;
  }
  // Commit inside a reserved region.
  uintptr_t lo = a / ps * ps;
  uintptr_t hi = (a + size + ps - 1) / ps * ps;
  // The whole rounded range must lie in a single region; a commit cannot span two reservations.
  if (RegionOf(lo, hi - lo) == gRegions.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<void*>(lo);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  size_t ps = PageSize();
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> g(gVmLock);
  // A release takes the exact base with size 0 and frees the whole region, never a part.
  if (type == MEM_RELEASE) {
    auto it = gRegions.find(a);
    if (size != 0 || it == gRegions.end()) {
      SetLastError(size != 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(address, it->second.size);
    gRegions.erase(it);
    return TRUE;
  }
  if (type == MEM_DECOMMIT) {
    uintptr_t lo = a / ps * ps;
    auto it = RegionOf(lo, 1);
    if (it == gRegions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Size 0 means everything up to the end of the region, which the next check permits only from
    // its base.
    uintptr_t hi = size == 0 ? it->first + it->second.size : (a + size + ps - 1) / ps * ps;
    if (size == 0 && lo != it->first) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The first lookup covered one byte; this one checks the full range, because MAP_FIXED below
    // would replace whatever is mapped there.
    if (RegionOf(lo, hi - lo) == gRegions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Fresh pages: contents are gone and a later commit reads zeros.
    void* p = mmap(reinterpret_cast<void*>(lo), hi - lo, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect) {
  bool ok;
  int prot = ProtFlags(newProtect, &ok);
  if (!ok || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t ps = PageSize();
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t lo = a / ps * ps, hi = (a + size + ps - 1) / ps * ps;
  // Must run before mprotect, or it would report the new protection. The value comes from the
  // first page alone.
  if (oldProtect) {
    uintptr_t probe = lo;
    *oldProtect = MappedWith(probe, 1, 'w') ? PAGE_READWRITE
                  : MappedWith(probe, 1, 'r') ? PAGE_READONLY
                                               : PAGE_NOACCESS;
  }
  if (mprotect(reinterpret_cast<void*>(lo), hi - lo, prot) != 0) {
    // mprotect reports ENOMEM when part of the range is not mapped.
    SetLastError(errno == ENOMEM ? ERROR_INVALID_ADDRESS : WinErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  memset(info, 0, sizeof *info);
#if defined(__x86_64__)
  info->wProcessorArchitecture = 9;  // AMD64
#elif defined(__aarch64__)
  info->wProcessorArchitecture = 12;  // ARM64
#endif
  info->dwPageSize = (DWORD)PageSize();
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x00007FFFFFFEFFFFULL);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = n > 0 ? (DWORD)n : 1;
  // Shifting by the full width of the type is undefined, so 64 or more processors get all bits
  // set. Four give 0xF.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~(DWORD_PTR)0
                                                                 : (((DWORD_PTR)1 << info->dwNumberOfProcessors) - 1);
  // Equals the page size because VirtualAlloc rounds addresses to pages.
  info->dwAllocationGranularity = (DWORD)PageSize();
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // malloc(0) may return null, which would look like a failure, so an empty block takes one byte.
  // Its recorded size stays 0.
  void* p = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(gGlobalLock);
  GlobalBlocks()[p] = bytes;
  return p;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  {
    std::lock_guard<std::mutex> g(gGlobalLock);
    auto& m = GlobalBlocks();
    auto it = m.find(mem);
    if (it == m.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      // Returning the handle signals failure; null means freed, or nothing to free.
      return mem;
    }
    // Erased before free: afterwards another thread could be given the same address, and its new
    // entry would be the one removed.
    m.erase(it);
  }
  free(mem);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(gGlobalLock);
  auto& m = GlobalBlocks();
  auto it = m.find(mem);
  if (it == m.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    // An empty block also gives 0, but leaves the last error alone.
    return 0;
  }
  return it->second;
}

// Blocks never move, so the handle is already the pointer, and locking just confirms that the
// block is known.
LPVOID GlobalLock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(gGlobalLock);
  auto& m = GlobalBlocks();
  if (m.find(mem) == m.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return mem;
}

BOOL GlobalUnlock(HGLOBAL mem) {
  (void)mem;
  // FALSE with ERROR_SUCCESS tells the caller that the block is unlocked, not that the call
  // failed.
  SetLastError(ERROR_SUCCESS);
  return FALSE;  // no lock count left, as for a fixed block
}
