// The atomic file writer (see win/atomicfile.h).
#include "win/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>

namespace winfile {

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kRandomChars = 12;
// Keeps ".<name>.~" and the random letters within NAME_MAX.
constexpr size_t kMaxBaseInName = 200;
// A save in progress is never this old; older files of the pattern without a
// process id (written before names carried one) are left by a killed process.
constexpr time_t kStaleSeconds = 300;

unsigned long long (*g_random)() = nullptr;

struct Fault {
  int err = 0;
  int after = 0;
};
Fault g_faults[6];

// 0, or the injected errno value for this call of op.
int Injected(testing::Op op) {
  Fault& f = g_faults[static_cast<int>(op)];
  if (f.err == 0) return 0;
  if (f.after > 0) {
    --f.after;
    return 0;
  }
  const int err = f.err;
  f.err = 0;
  return err;
}

unsigned long long RandomBits() {
  if (g_random) return g_random();
  unsigned long long r = 0;
  while (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    if (errno != EINTR) {
      // No entropy source: still unique enough with O_EXCL retrying.
      struct timespec ts {};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      r ^= (static_cast<unsigned long long>(ts.tv_nsec) << 20) ^ static_cast<unsigned long long>(getpid());
      break;
    }
  }
  return r;
}

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

std::string TempPrefix(const std::string& base) { return "." + base.substr(0, kMaxBaseInName) + ".~"; }

bool IsOurTemp(const char* name, const std::string& prefix) {
  const size_t n = std::strlen(name);
  if (n != prefix.size() + kRandomChars || std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
  for (size_t i = prefix.size(); i < n; ++i)
    if (!std::strchr(kAlphabet, name[i])) return false;
  return true;
}

// ".<name>.~<pid>-" and the random letters, of any target: the writer's
// process id, or 0 for a name of another pattern.
pid_t WriterOf(const char* name) {
  if (name[0] != '.') return 0;
  const char* mark = std::strstr(name + 1, ".~");
  if (!mark) return 0;
  // The name itself may hold ".~": the last one is the mark.
  for (const char* next; (next = std::strstr(mark + 2, ".~"));) mark = next;
  const char* p = mark + 2;
  unsigned long long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + unsigned(*p++ - '0');
  if (p == digits || *p != '-' || pid == 0 || pid > 0x7FFFFFFF) return 0;
  ++p;
  if (std::strlen(p) != kRandomChars) return 0;
  for (; *p; ++p)
    if (!std::strchr(kAlphabet, *p)) return 0;
  return static_cast<pid_t>(pid);
}

bool Running(pid_t pid) { return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH; }

// Temporaries of processes that no longer run, in the folder; with a prefix
// also that target's temporaries of the pattern without a process id that
// are older than any save.
void RemoveStale(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const time_t now = time(nullptr);
  const uid_t me = geteuid();
  while (struct dirent* e = readdir(d)) {
    const pid_t writer = WriterOf(e->d_name);
    const bool old = !writer && !prefix.empty() && IsOurTemp(e->d_name, prefix);
    if (!old && (!writer || Running(writer))) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me || (old && now - st.st_mtime < kStaleSeconds)) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

int WriteFull(int fd, const char* p, size_t n) {
  while (n > 0) {
    if (const int err = Injected(testing::Op::Write)) return err;
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    n -= size_t(w);
  }
  return 0;
}

int SyncFolder(const std::string& dir) {
  if (const int err = Injected(testing::Op::FolderSync)) return err;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  return err == EINVAL ? 0 : err;
}

}  // namespace

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name too.
  if (link(from, to) != 0) return errno;
  unlink(from);
  return 0;
}

std::string FinalLinkTarget(const std::string& path) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char link[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n <= 0) return p;
    link[n] = 0;
    if (link[0] == '/') {
      p = link;
    } else {
      std::string dir, base;
      SplitPath(p, &dir, &base);
      p = (dir == "/" ? std::string("/") : dir + "/") + link;
    }
  }
  return p;
}

int CAtomicFile::Begin(const char* path, mode_t newMode, bool exactMode, bool replace) {
  Abort();
  error_ = 0;
  written_ = 0;
  inPlace_ = false;
  replace_ = replace;
  if (!path || !*path) return EINVAL;
  target_ = FinalLinkTarget(path);
  struct stat old {};
  bool had = false;
  if (stat(target_.c_str(), &old) == 0) {
    had = true;
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EINVAL;
  } else if (errno != ENOENT) {
    return errno;
  }
  std::string dir, base;
  SplitPath(target_, &dir, &base);
  if (base.empty()) return EISDIR;
  const std::string prefix = TempPrefix(base);
  RemoveStale(dir, prefix);
  if (had && !replace) return EEXIST;

  int err = 0;
  const std::string ours = prefix + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long r = RandomBits();
    std::string name = ours;
    for (size_t i = 0; i < kRandomChars; ++i, r >>= 5) name += kAlphabet[r & 31];
    temp_ = (dir == "/" ? std::string("/") : dir + "/") + name;
    err = Injected(testing::Op::Create);
    if (!err) {
      // An existing file's mode is set below; until then only we may read.
      const mode_t first = exactMode ? (newMode & 0600) : had ? 0600 : newMode;
      fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first);
      if (fd_ < 0) err = errno;
    }
    if (err != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    if (had && !exactMode && (err == EACCES || err == EPERM) && access(target_.c_str(), W_OK) == 0) {
      // The folder refuses new files but the file itself may be written.
      fd_ = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0) return errno;
      inPlace_ = true;
      return 0;
    }
    return err ? err : EEXIST;
  }
  if (had) {
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Not root: the file becomes ours, in the old group where we belong to it.
      if (fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) errno = 0;
    }
  }
  // After the owner: a change of owner clears the set-id bits.
  if ((had || exactMode) && fchmod(fd_, exactMode ? (newMode & 07777) : (old.st_mode & 07777)) != 0) {
    err = errno;
    Abort();
    return err;
  }
  return 0;
}

int CAtomicFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return error_ ? error_ : EBADF;
  if (error_) return error_;
  error_ = WriteFull(fd_, static_cast<const char*>(data), size);
  if (error_) Abort();  // nothing half written stays behind
  else written_ += off_t(size);
  return error_;
}

int CAtomicFile::Commit() {
  if (fd_ < 0) return error_ ? error_ : EBADF;
  int err = error_;
  if (!err && inPlace_ && ftruncate(fd_, written_) != 0) err = errno;
  if (!err) err = Injected(testing::Op::Fsync);
  if (!err && fsync(fd_) != 0) err = errno;
  const int fd = fd_;
  fd_ = -1;
  int closeErr = Injected(testing::Op::Close);
  if (close(fd) != 0 && !closeErr) closeErr = errno;
  if (!err) err = closeErr;
  if (!err && !inPlace_) {
    err = Injected(testing::Op::Rename);
    if (!err) err = replace_ ? (rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                             : RenameNoReplace(temp_.c_str(), target_.c_str());
    if (!err) {
      temp_.clear();
      std::string dir, base;
      SplitPath(target_, &dir, &base);
      err = SyncFolder(dir);
    }
  }
  if (err) {
    error_ = err;
    Abort();
  }
  inPlace_ = false;
  return err;
}

void CAtomicFile::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

int WriteFileAtomic(const char* path, const void* data, size_t size, mode_t newMode, bool exactMode,
                    bool replace) {
  CAtomicFile f;
  int err = f.Begin(path, newMode, exactMode, replace);
  if (!err) err = f.Write(data, size);
  if (!err) err = f.Commit();
  return err;
}

void RemoveDeadTemporaries(const char* folder) {
  if (folder && *folder) RemoveStale(folder, std::string());
}

namespace testing {
void FailNext(Op op, int err, int after) { g_faults[static_cast<int>(op)] = Fault{err, after}; }
void ClearFaults() {
  for (Fault& f : g_faults) f = Fault{};
}
void SetRandomSource(unsigned long long (*source)()) { g_random = source; }
}  // namespace testing

}  // namespace winfile
