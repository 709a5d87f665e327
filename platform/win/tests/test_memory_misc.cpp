// Memory services, error texts and modules.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "win/windows.h"

namespace {

// Exercises the memory, error-text and module calls of the Windows layer against the Linux
// services around them. Pages laid out with mmap and mprotect check the pointer probes, errno
// constants and strerror check the error texts, and /proc/self/exe checks the program path. The
// tests share no variables, but within a test the steps build on each other, and the last error is
// read straight after the failing call that sets it.
TEST(Memory, StatusIsPlausible) {
  MEMORYSTATUSEX st{};
  st.dwLength = sizeof st;
  ASSERT_TRUE(GlobalMemoryStatusEx(&st));
  EXPECT_GT(st.ullTotalPhys, 16ULL << 20);
  EXPECT_LE(st.ullAvailPhys, st.ullTotalPhys);
  EXPECT_LE(st.dwMemoryLoad, 100u);
  EXPECT_GE(st.ullTotalPageFile, st.ullTotalPhys);
  EXPECT_GT(st.ullAvailVirtual, 0u);
  EXPECT_LE(st.ullAvailVirtual, st.ullTotalVirtual);
  // dwLength stays 0 here, and a structure without its size filled in must be refused.
  MEMORYSTATUSEX wrong{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&wrong));
}

TEST(Memory, PointerProbesNeverFault) {
  size_t ps = (size_t)sysconf(_SC_PAGESIZE);
  char* p = static_cast<char*>(mmap(nullptr, 3 * ps, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  // The fill has to come before the two mprotect calls, because writing to a read-only page would
  // fault. The result is page 0 read-write, page 1 read-only and full of 'x', page 2 without
  // access.
  memset(p + ps, 'x', ps);
  mprotect(p + ps, ps, PROT_READ);
  mprotect(p + 2 * ps, ps, PROT_NONE);
  EXPECT_FALSE(IsBadReadPtr(p, 2 * ps));
  // One byte more than the two readable pages puts the last byte on page 2.
  EXPECT_TRUE(IsBadReadPtr(p, 2 * ps + 1));
  EXPECT_FALSE(IsBadWritePtr(p, ps));
  // Two bytes from the last writable one: the second falls on the read-only page.
  EXPECT_TRUE(IsBadWritePtr(p + ps - 1, 2));
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  // An empty range touches nothing, so even null passes.
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  // A text running into the unreadable page.
  EXPECT_TRUE(IsBadStringPtrA(p + ps, 2 * ps));
  EXPECT_FALSE(IsBadStringPtrA(p + ps, ps));  // the maximum stops the probe in time
  // This zero ends the text at byte 10, so the probe finishes before the huge maximum matters.
  p[10] = 0;
  EXPECT_FALSE(IsBadStringPtrA(p, ~(UINT_PTR)0));
  EXPECT_TRUE(IsBadStringPtrA(p + 2 * ps, 1));
  munmap(p, 3 * ps);
}

TEST(Memory, VirtualReserveCommitDecommitRelease) {
  size_t ps = (size_t)sysconf(_SC_PAGESIZE);
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 16 * ps, MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(IsBadReadPtr(base, 1));  // reserved only
  ASSERT_EQ(VirtualAlloc(base, 2 * ps, MEM_COMMIT, PAGE_READWRITE), base);
  EXPECT_EQ(base[0], 0);
  memset(base, 7, 2 * ps);
  // Committing again keeps the contents.
  ASSERT_EQ(VirtualAlloc(base, ps, MEM_COMMIT, PAGE_READWRITE), base);
  EXPECT_EQ(base[ps - 1], 7);
  ASSERT_TRUE(VirtualFree(base + ps, ps, MEM_DECOMMIT));
  EXPECT_TRUE(IsBadReadPtr(base + ps, 1));
  ASSERT_EQ(VirtualAlloc(base + ps, ps, MEM_COMMIT, PAGE_READWRITE), base + ps);
  EXPECT_EQ(base[ps], 0);  // decommitted contents are gone
  EXPECT_EQ(base[0], 7);
  // The reservation covers pages 0 to 15, so page 20 lies outside it.
  EXPECT_EQ(VirtualAlloc(base + 20 * ps, ps, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  // A release needs the exact base of the reservation. The refused call must leave the pages
  // reserved, as the next line still releases them.
  EXPECT_FALSE(VirtualFree(base + ps, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));
  // Reserve and commit at once.
  char* q = static_cast<char*>(VirtualAlloc(nullptr, 100, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(q, nullptr);
  q[99] = 1;
  EXPECT_TRUE(VirtualFree(q, 0, MEM_RELEASE));
}

TEST(Memory, GlobalBlocksKnowTheirSize) {
  // GHND asks for zeroed memory, which is why byte 39 must read 0 below.
  HGLOBAL g = GlobalAlloc(GHND, 40);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(GlobalSize(g), 40u);
  auto* p = static_cast<char*>(GlobalLock(g));
  EXPECT_EQ(p[39], 0);
  GlobalUnlock(g);
  EXPECT_EQ(GlobalFree(g), nullptr);
  int local = 0;
  EXPECT_EQ(GlobalSize(&local), 0u);
}

TEST(Errors, ErrnoMappingAndTexts) {
  struct Case {
    int err;
    DWORD code;
  } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED}, {EEXIST, ERROR_FILE_EXISTS},
               {ENOSPC, ERROR_DISK_FULL},     {EBADF, ERROR_INVALID_HANDLE},  {0, ERROR_SUCCESS},
               {EOWNERDEAD, ERROR_GEN_FAILURE}};
  for (const Case& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.code) << c.err;
  EXPECT_EQ(ErrnoFromWinError(ERROR_FILE_NOT_FOUND), ENOENT);

  char buf[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
  ASSERT_GT(n, 2u);
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(n, strlen(buf));
  std::string text = buf;
  EXPECT_EQ(text, std::string(strerror(ENOENT)) + ".\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  char* alloc = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast. The call stores a new block there, which the caller frees with LocalFree.
  n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                     reinterpret_cast<LPSTR>(&alloc), 0, nullptr);
  ASSERT_NE(alloc, nullptr);
  EXPECT_EQ(n, strlen(alloc));
  LocalFree(alloc);
}

TEST(Modules, ProgramPathAndLoadedLibraries) {
  char exe[4096];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  ASSERT_GT(n, 0u);
  char real[4096];
  ASSERT_NE(realpath("/proc/self/exe", real), nullptr);
  EXPECT_STREQ(exe, real);
  char small[4];
  // A path that doesn't fit is cut short: the result is the buffer size 4, and the last byte is
  // still a zero.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], 0);

  // Our own library is loaded beside the program: by its system name and by file.
  HMODULE self = GetModuleHandleA("platwin.dll");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleA("libplatwin.so"), self);
  EXPECT_EQ(WinModuleFromAddress(reinterpret_cast<const void*>(&GetTickCount)), self);
  n = GetModuleFileNameA(self, exe, sizeof exe);
  std::string path(exe, n);
  EXPECT_EQ(path.substr(path.rfind('/')), "/libplatwin.so");
  EXPECT_EQ(GetModuleHandleA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE lib = LoadLibraryA("platwin.dll");
  ASSERT_EQ(lib, self);
  // Exports are found by their mangled C++ names: 12 is the length of "GetTickCount" and v means
  // no parameters.
  auto tick = GetProcAddressAs<DWORD (*)()>(lib, "_Z12GetTickCountv");
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(GetProcAddress(lib, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(lib));
  // Relative paths start beside the program, whatever the current folder.
  char cwd[4096];
  // The current folder belongs to the whole process, so it is saved here and put back for the
  // tests that follow.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  HMODULE rel = LoadLibraryA("./platwin.dll");
  EXPECT_EQ(rel, self);
  if (rel) FreeLibrary(rel);
  ASSERT_EQ(chdir(cwd), 0);
  HMODULE abs = LoadLibraryA(path.c_str());
  EXPECT_EQ(abs, self);
  if (abs) FreeLibrary(abs);
  // Never the system search path.
  EXPECT_EQ(LoadLibraryA("libc.so.6"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
