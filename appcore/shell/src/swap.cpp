#include "shell/swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "basetools/vscan.h"
#include "runlib/Str.h"

namespace appcore {
namespace {

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kLockName[] = ".lock";

// Removes the plain files of a folder (never follows links out of it).
void RemoveFiles(const std::string& dir, bool alsoLock) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (!alsoLock && !strcmp(e->d_name, kLockName)) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// A subfolder whose lock we can take belongs to a program that is gone.
void RemoveIfAbandoned(const std::string& dir) {
  int fd = open((dir + kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // No lock file: a folder left half made (or by something else); only an
    // empty one is taken away.
    rmdir(dir.c_str());
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    RemoveFiles(dir, true);
    rmdir(dir.c_str());
  }
  close(fd);
}

}  // namespace

void SwapBaseFolder(uint32_t high, char* folder) {
  folder[0] = 0;
  char base[260] = {};
  vscan::CRegScannerA reg;
  if (reg.Init(0, "", uint32_t(strlen(kShellFolders)), kShellFolders, HKEY_CURRENT_USER)) {
    reg.GetKeyStr(7, "AppData", 259, base);
    reg.Done();
  }
  if (!base[0]) return;
  std::string p = base;
  p += "/TAVO";
  mkdir(p.c_str(), 0700);
  p += "/SwapSpace";
  mkdir(p.c_str(), 0700);
  p += "/";
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || p.size() > high) return;
  Str::CopyA(high, folder, uint32_t(p.size()), p.c_str());
}

CSwapSpace::CSwapSpace() : folder{}, lockFd(-1) {}

CSwapSpace::~CSwapSpace() {
  if (lockFd >= 0) close(lockFd);
}

BOOLEAN CSwapSpace::Open(uint32_t high, const char* base) {
  Close();
  std::string b(base, strnlen(base, size_t(high) + 1));
  if (b.empty()) return 0;
  if (b.back() != '/') b += '/';
  mkdir(b.c_str(), 0700);
  if (DIR* d = opendir(b.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        RemoveIfAbandoned(b + e->d_name + "/");
    }
    closedir(d);
  }
  char name[32];
  snprintf(name, sizeof name, "%ld", long(getpid()));
  std::string own = b + name + "/";
  if (own.size() >= sizeof folder) return 0;
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  int fd = open((own + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 0;
  }
  lockFd = fd;
  Str::CopyA(sizeof folder - 1, folder, uint32_t(own.size()), own.c_str());
  // A folder of an earlier program with our process id holds nothing of ours.
  Clear();
  return 1;
}

void CSwapSpace::Clear() {
  if (folder[0]) RemoveFiles(folder, false);
}

void CSwapSpace::Close() {
  if (!folder[0]) return;
  RemoveFiles(folder, true);
  rmdir(folder);
  folder[0] = 0;
  if (lockFd >= 0) close(lockFd);
  lockFd = -1;
}

}  // namespace appcore
