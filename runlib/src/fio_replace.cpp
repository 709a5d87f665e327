#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "runlib/FIOReplace.h"
#include "win/error.h"

namespace FIO {
namespace {

bool WriteAll(int fd, const uint8_t* p, uint64_t n) {
  while (n > 0) {
    const size_t piece = n > (1u << 30) ? size_t(1u << 30) : size_t(n);
    const ssize_t w = write(fd, p, piece);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= uint64_t(w);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

BOOLEAN ReplaceFileA(uint32_t high, const char* name, uint64_t size, const void* data) {
  SetLastError(0);
  if (!name || (size && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string target(name, strnlen(name, size_t(high) + 1));
  if (target.empty() || target.size() > 259) {
    SetLastError(target.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // Replace the file a symbolic link points to, not the link.
  char resolved[PATH_MAX];
  if (realpath(target.c_str(), resolved)) target = resolved;
  struct stat old {};
  const bool hadOld = stat(target.c_str(), &old) == 0;
  if (hadOld && !S_ISREG(old.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }

  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = target + ".~" + std::to_string(getpid()) + "." + std::to_string(++counter);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  int err = 0;
  if (hadOld) {
    // Keep the owner where we may; where not, the file becomes ours.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0)
      errno = 0;
    if (fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  }
  if (!err && !WriteAll(fd, static_cast<const uint8_t*>(data), size)) err = errno ? errno : EIO;
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno ? errno : EIO;
  if (!err && rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    unlink(tmp.c_str());
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  const int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return TRUE;
}

}  // namespace FIO
