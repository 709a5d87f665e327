// File services by name over POSIX.
#include "win/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "win/error.h"

namespace winfile {

// Implements Win32-style file calls on POSIX: converting times, deriving attributes, moving,
// deleting, listing folders and changing the current folder. The public functions check their
// pointer arguments, make the system call and pass its errno through Fail or FailWith, which set
// the last error and return FALSE. Moves begin as a rename and fall back to CopyAndDelete when the
// two names lie on different file systems. A listing lives in a heap-allocated Search that
// FindFirstFileA creates and returns as the handle; FindNextFileA advances it through Advance, and
// FindClose must be called to free it. Times pass through the two winfile converters, which count
// 100 ns ticks.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // Seconds before 1601 or beyond the 64-bit range give 0 and the maximum.
  const int64_t minSec = -kUnixEpochAsFileTime / 10000000;
  if (seconds < minSec) return 0;
  const __int128 v = static_cast<__int128>(seconds) * 10000000 + nanoseconds / 100 + kUnixEpochAsFileTime;
  if (v < 0) return 0;
  if (v > static_cast<__int128>(UINT64_MAX)) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

void UnixFromFileTime(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds) {
  // The subtraction is signed and 128 bits wide, so times before 1970 become negative instead of
  // wrapping.
  const __int128 t = static_cast<__int128>(fileTime) - kUnixEpochAsFileTime;
  __int128 s = t / 10000000;
  __int128 r = t % 10000000;
  // C++ division truncates toward zero, but a timespec needs nanoseconds of 0 or more. One tick
  // before 1970 gives t = -1, so s = 0 and r = -1; the adjustment makes that s = -1 and r =
  // 9999999, which is 999999900 ns.
  if (r < 0) {
    r += 10000000;
    s -= 1;
  }
  *seconds = static_cast<int64_t>(s);
  *nanoseconds = static_cast<int64_t>(r) * 100;
}

}  // namespace winfile

namespace {

// Reads errno at the moment of the call, so nothing that may change errno can run between the
// failed system call and this.
BOOL Fail() {
  SetLastErrorFromErrno(errno);
  return FALSE;
}

BOOL FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool IsDotOrDotDot(const char* name) {
  // Each index is read only after the previous character proved not to be the terminator, so short
  // names are not overrun. "..a" is an ordinary name.
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A path ending in a slash gives an empty string, not the folder's name.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

DWORD AttributesOf(const struct stat& st, const char* name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  // Looks at the owner's write bit alone; it does not test whether the calling process may write.
  if ((st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (name[0] == '.' && !IsDotOrDotDot(name)) a |= FILE_ATTRIBUTE_HIDDEN;
  if (S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  // NORMAL stands alone, so it is set when no other attribute applies, as for a writable device
  // node.
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

FILETIME FromTimespec(const struct timespec& ts) {
  return winfile::U64ToFileTime(winfile::FileTimeFromUnix(ts.tv_sec, ts.tv_nsec));
}

struct timespec ToTimespec(const FILETIME& ft) {
  int64_t s = 0, ns = 0;
  winfile::UnixFromFileTime(winfile::FileTimeToU64(ft), &s, &ns);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>(ns);
  return ts;
}

// Creation time: the birth time when the file system records one.
FILETIME BirthTime(int dirfd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  // statx can succeed without supplying a birth time; the returned mask tells whether the field
  // was filled in.
  if (statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts;
    ts.tv_sec = sx.stx_btime.tv_sec;
    ts.tv_nsec = sx.stx_btime.tv_nsec;
    return FromTimespec(ts);
  }
  // Without a birth time the last write time stands in for it.
  return FromTimespec(st.st_mtim);
}

// Copies the rest of in to out; 0 or the errno of the failure.
int CopyData(int in, int out) {
  static constexpr size_t kChunk = 1 << 16;
  char* buf = new (std::nothrow) char[kChunk];
  // A failed allocation skips the loop and is reported like an I/O error; the delete[] below
  // accepts null.
  int err = buf ? 0 : ENOMEM;
  while (err == 0) {
    const ssize_t n = read(in, buf, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    // write may take fewer bytes than asked. If it takes 40000 of 65536, the next pass sends the
    // remaining 25536 from buf + 40000.
    while (done < n) {
      const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        // Leaves the inner loop; the outer one then stops because err is set.
        break;
      }
      // A write of nothing would repeat forever, so it is turned into an error.
      if (w == 0) {
        err = EIO;
        break;
      }
      done += w;
    }
  }
  delete[] buf;
  return err;
}

// Moves a regular file to another file system: copy, then remove the
// original. Without replace the copy is a new file (never over an existing
// one); with replace it is written beside the target and renamed over it, so
// that the target is either the old file or the whole new one. A failed copy
// leaves no partial file.
BOOL CopyAndDelete(const char* from, const char* to, bool replace) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail();
  struct stat st;
  if (fstat(in, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    close(in);
    return FailWith(WinErrorFromErrno(err));
  }
  // Folders and special files cannot be moved by copying bytes, so the caller gets the
  // cross-device error.
  if (!S_ISREG(st.st_mode)) {
    close(in);
    return FailWith(ERROR_NOT_SAME_DEVICE);
  }
  std::string temp;
  int out;
  if (replace) {
    // The temporary name sits in the target's own folder, which keeps the final rename within one
    // file system.
    temp = std::string(to) + ".~XXXXXX";
    out = mkostemp(temp.data(), O_CLOEXEC);
    // mkostemp creates the file with mode 0600, so the source's permission bits are applied
    // afterwards.
    if (out >= 0) fchmod(out, st.st_mode & 07777);
  } else {
    // O_EXCL makes an existing target fail with EEXIST, even one that appeared after the caller's
    // rename attempt.
    out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  }
  if (out < 0) {
    const int err = errno;
    close(in);
    if (err == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    return FailWith(WinErrorFromErrno(err));
  }
  // The path that this call created and must remove on failure: the temporary file, or the target
  // itself.
  const char* written = replace ? temp.c_str() : to;
  int err = CopyData(in, out);
  close(in);
  if (err == 0) {
    // Set after the data, since each write would move the modification time again. A failure here
    // does not stop the move.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    // The data must reach the disk before the rename and before the source is deleted.
    if (fsync(out) != 0) err = errno;
  }
  // close runs whatever happened before, but its error counts only if there is no earlier one.
  if (close(out) != 0 && err == 0) err = errno;
  if (err == 0 && replace && rename(written, to) != 0) err = errno;
  if (err != 0) {
    unlink(written);
    return FailWith(WinErrorFromErrno(err));
  }
  if (unlink(from) != 0) {
    err = errno;
    // Without replace the original stays the only copy; a replaced target
    // cannot be given back, so both files remain.
    if (!replace) unlink(to);
    return FailWith(WinErrorFromErrno(err));
  }
  return TRUE;
}

// Makes a rename durable: syncs the folder that holds name.
void SyncFolderOf(const char* name) {
  std::string folder(name);
  const size_t slash = folder.rfind('/');
  // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Case-insensitive (ASCII) wildcard match of a whole name.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Greedy match with a single backtrack point. A star first matches nothing; on a mismatch the
// latest star takes one more character and matching restarts behind it. For "*ab" and "aab", 'b'
// fails against the second 'a', resume moves to index 1, and "ab" then matches.
bool WildMatch(const char* p, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p && (*p == '?' || Lower(*p) == Lower(*s))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so whatever remains of the pattern after its stars must be empty: "a*"
  // matches "a", "a?" does not.
  return *p == 0;
}

// State behind a find handle. It owns dir, and pattern holds just the last path component, whose
// length FindFirstFileA checks.
struct Search {
  DIR* dir;
  char pattern[MAX_PATH];
};

bool FillEntry(Search* s, const char* name, WIN32_FIND_DATAA* data) {
  struct stat st;
  // Names are resolved relative to the open folder, so a later change of the current folder does
  // not affect the search.
  const int dfd = dirfd(s->dir);
  int flags = 0;
  // Follows links, so a link to a file is described by its target. False means the entry could not
  // be examined, for example because it was deleted after readdir; Advance then goes on to the
  // next.
  if (fstatat(dfd, name, &st, 0) != 0) {
    // A link whose target is gone: report the link itself.
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // BirthTime must also look at the link, not at its missing target.
    flags = AT_SYMLINK_NOFOLLOW;
  }
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(st, name);
  if (S_ISLNK(st.st_mode)) data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
  data->ftCreationTime = BirthTime(dfd, name, flags, st);
  data->ftLastAccessTime = FromTimespec(st.st_atim);
  data->ftLastWriteTime = FromTimespec(st.st_mtim);
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  // Splits the 64-bit size: 0x100000005 bytes become high 1 and low 5.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  // Copies at most MAX_PATH - 1 characters; the memset above supplies the terminator.
  std::strncpy(data->cFileName, name, MAX_PATH - 1);
  return true;
}

bool NameMatches(const Search* s, const char* name) {
  // By Windows convention "*.*" means every name. WildMatch would demand a dot and miss "README".
  if (std::strcmp(s->pattern, "*.*") == 0) return true;
  return WildMatch(s->pattern, name);
}

// Next matching entry; false at the end (last error ERROR_NO_MORE_FILES).
bool Advance(Search* s, WIN32_FIND_DATAA* data) {
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno first tells them apart.
    errno = 0;
    struct dirent* e = readdir(s->dir);
    if (!e) {
      SetLastError(errno ? WinErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
      return false;
    }
    // Names that would not fit cFileName with their terminator are left out, not cut short.
    if (std::strlen(e->d_name) >= MAX_PATH) continue;
    if (!NameMatches(s, e->d_name)) continue;
    if (FillEntry(s, e->d_name, data)) return true;
  }
}

}  // namespace

DWORD GetFileAttributesA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (stat(name, &st) != 0) {
    // stat follows links, so ENOENT together with a successful lstat means a link whose target is
    // gone.
    if (errno == ENOENT && lstat(name, &st) == 0) return FILE_ATTRIBUTE_REPARSE_POINT;
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st, BaseName(name));
}

// READONLY is the one attribute acted on; the others are accepted without effect.
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  if (!name) return FailWith(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (stat(name, &st) != 0) return Fail();
  // Drops the file type bits, leaving what chmod takes.
  mode_t mode = st.st_mode & 07777;
  // Setting READONLY clears all three write bits, clearing it restores just the owner's: 0664
  // becomes 0444 and then 0644.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  // An unchanged mode skips chmod, so a caller that does not own the file still succeeds.
  if (mode != (st.st_mode & 07777) && chmod(name, mode) != 0) return Fail();
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (!name) return FailWith(ERROR_INVALID_PARAMETER);
  if (unlink(name) != 0) {
    // Systems differ in the errno for unlinking a folder; lstat separates that case from a real
    // permission error.
    if (errno == EISDIR || errno == EPERM) {
      struct stat st;
      if (lstat(name, &st) == 0 && S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    }
    return Fail();
  }
  return TRUE;
}

BOOL MoveFileA(LPCSTR oldName, LPCSTR newName) {
  if (!oldName || !newName) return FailWith(ERROR_INVALID_PARAMETER);
  // The kernel checks for the target and renames in one step, so no other process can slip a file
  // in between.
  if (renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return TRUE;
  int err = errno;
  if (err == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
  if (err == EXDEV) return CopyAndDelete(oldName, newName, false);
  // EINVAL and ENOSYS can mean that the flag is unsupported, so these two go on to the fallback.
  // Other errors are final.
  if (err != EINVAL && err != ENOSYS) return FailWith(WinErrorFromErrno(err));
  // The file system cannot rename without replacing: link (which never
  // replaces) and unlink for files, otherwise test and rename.
  struct stat st;
  if (lstat(oldName, &st) != 0) return Fail();
  if (!S_ISDIR(st.st_mode)) {
    if (link(oldName, newName) == 0) {
      // Both names now refer to the same file. If the old one cannot be removed, the new one is
      // taken back so that the move has no effect.
      if (unlink(oldName) != 0) {
        err = errno;
        unlink(newName);
        return FailWith(WinErrorFromErrno(err));
      }
      return TRUE;
    }
    err = errno;
    if (err == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    if (err == EXDEV) return CopyAndDelete(oldName, newName, false);
    // These errors mean that hard links are not available here, which leaves test and rename.
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return FailWith(WinErrorFromErrno(err));
  }
  struct stat target;
  // lstat makes a dangling link count as an existing target. Anything but ENOENT is reported,
  // since it does not show that the name is free.
  if (lstat(newName, &target) == 0) return FailWith(ERROR_ALREADY_EXISTS);
  if (errno != ENOENT) return Fail();
  if (rename(oldName, newName) != 0) return Fail();
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  if (!name) return FailWith(ERROR_INVALID_PARAMETER);
  // The umask narrows 0777; the security attributes are not used.
  if (mkdir(name, 0777) != 0) {
    if (errno == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    return Fail();
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  if (!name) return FailWith(ERROR_INVALID_PARAMETER);
  if (rmdir(name) != 0) {
    // POSIX allows either errno for a folder that is not empty.
    if (errno == ENOTEMPTY || errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
    if (errno == ENOTDIR) return FailWith(ERROR_DIRECTORY);
    return Fail();
  }
  return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
  if (!name) return FailWith(ERROR_INVALID_PARAMETER);
  if (chdir(name) != 0) return Fail();
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  const size_t len = std::strlen(buf);
  // The size returned here includes the terminator, while success returns the length without it.
  // For "/tmp" a 4-byte buffer gives 5 and stays untouched; a 5-byte buffer gives 4.
  if (!buffer || len + 1 > size) return static_cast<DWORD>(len + 1);
  std::memcpy(buffer, buf, len + 1);
  return static_cast<DWORD>(len);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const char* slash = std::strrchr(pattern, '/');
  const char* namePattern = slash ? slash + 1 : pattern;
  // An empty last component, as in "dir/", names nothing to find. The length check also makes the
  // later strcpy into pattern fit.
  if (*namePattern == 0 || std::strlen(namePattern) >= MAX_PATH) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  char folder[4096];
  if (!slash) {
    std::strcpy(folder, ".");
  } else if (slash == pattern) {
    // With the slash at index 0 the general case would produce an empty folder name.
    std::strcpy(folder, "/");
  } else {
    const size_t n = static_cast<size_t>(slash - pattern);
    // Equality is refused too, because the terminator needs a byte.
    if (n >= sizeof folder) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    std::memcpy(folder, pattern, n);
    folder[n] = 0;
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // On success dir owns fd, and closedir closes both; on failure fd must still be closed here.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int err = errno;
    close(fd);
    SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  Search* s = new (std::nothrow) Search;
  if (!s) {
    closedir(dir);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  s->dir = dir;
  std::strcpy(s->pattern, namePattern);
  // The first match is fetched at once, so a handle is returned only with data filled in. Any
  // failure, including a read error, is reported as ERROR_FILE_NOT_FOUND.
  if (!Advance(s, data)) {
    closedir(dir);
    delete s;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return static_cast<HANDLE>(s);
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
  // A null data pointer is reported as a bad handle too.
  if (!search || search == INVALID_HANDLE_VALUE || !data) return FailWith(ERROR_INVALID_HANDLE);
  return Advance(static_cast<Search*>(search), data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE search) {
  if (!search || search == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
  Search* s = static_cast<Search*>(search);
  closedir(s->dir);
  delete s;
  return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  const int fd = winfile::FdFromHandle(file);
  if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail();
  // The empty path with AT_EMPTY_PATH makes statx describe the open descriptor itself.
  if (creation) *creation = BirthTime(fd, "", AT_EMPTY_PATH, st);
  if (lastAccess) *lastAccess = FromTimespec(st.st_atim);
  if (lastWrite) *lastWrite = FromTimespec(st.st_mtim);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  (void)creation;  // no file system here lets a birth time be set
  const int fd = winfile::FdFromHandle(file);
  if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves a time as it is, so a null argument changes nothing.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (lastAccess) times[0] = ToTimespec(*lastAccess);
  if (lastWrite) times[1] = ToTimespec(*lastWrite);
  if (futimens(fd, times) != 0) return Fail();
  return TRUE;
}

BOOL MoveFileExA(LPCSTR oldName, LPCSTR newName, DWORD flags) {
  if (!oldName || !newName) return FailWith(ERROR_INVALID_PARAMETER);
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
    if (!MoveFileA(oldName, newName)) return FALSE;
  } else {
    struct stat from, to;
    if (lstat(oldName, &from) != 0) return Fail();
    // A file never replaces a folder (and a folder nothing but an empty one).
    if (lstat(newName, &to) == 0 && S_ISDIR(to.st_mode) && !S_ISDIR(from.st_mode))
      return FailWith(ERROR_ACCESS_DENIED);
    // rename replaces an existing target in one step; just EXDEV leads on to the copy.
    if (rename(oldName, newName) != 0) {
      if (errno != EXDEV) return Fail();
      if ((flags & MOVEFILE_COPY_ALLOWED) == 0) return FailWith(ERROR_NOT_SAME_DEVICE);
      if (!CopyAndDelete(oldName, newName, true)) return FALSE;
    }
  }
  if (flags & MOVEFILE_WRITE_THROUGH) SyncFolderOf(newName);
  return TRUE;
}
