// File handles, raw byte I/O, names, directories, file times and searches.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runlib/FIO.h"
#include "runlib/Str.h"
#include "win/error.h"
#include "win/file.h"

namespace {

constexpr uint32_t kNameHigh = 259;  // names live in 260-character buffers
// Failure value of GetPos and Size; the last error holds the cause.
constexpr uint64_t kFail64 = ~0ULL;

int Fd(HANDLE h) { return winfile::FdFromHandle(h); }

// The name as a NUL-terminated text of at most 259 characters; false (the
// last error untouched) when it is longer.
bool CopyName(uint32_t high, const char* name, char (&out)[kNameHigh + 1]) {
  if (!name) return false;
  const uint32_t len = Str::LengthA(high, name);
  if (len > kNameHigh) return false;
  std::memcpy(out, name, len);
  out[len] = 0;
  return true;
}

// UTF-16 to UTF-8 that fails on anything that does not convert exactly (a
// lone surrogate), so that a wide name never becomes a different name.
bool WideName(uint32_t high, const WCHAR* name, char (&out)[kNameHigh + 1]) {
  if (!name) return false;
  const uint32_t len = Str::LengthW(high, name);
  // Counts UTF-16 units. The UTF-8 length is checked again in put, as 100 units of three bytes
  // each already make 300 bytes and fail.
  if (len > kNameHigh) return false;
  uint32_t o = 0;
  auto put = [&](uint32_t b) {
    // Keeps the last place of out free for the NUL.
    if (o >= kNameHigh) return false;
    out[o++] = static_cast<char>(b);
    return true;
  };
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs a low one right behind it. D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600, and the extra ++i steps over the second half.
      if (i + 1 >= len || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(name[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    bool fits;
    if (c < 0x80) {
      fits = put(c);
    } else if (c < 0x800) {
      fits = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      fits = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    } else {
      fits = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
             put(0x80 | (c & 0x3F));
    }
    // out has no NUL at this point, so it must not be used after false.
    if (!fits) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
  }
  out[o] = 0;
  return true;
}

// Only Create makes a missing file, and it empties an existing one. Open and Append differ just in
// the starting position.
enum class Mode { Open, Read, Create, Append };

HANDLE OpenName(const char* name, Mode mode) {
  SetLastError(0);
  // O_CLOEXEC keeps the descriptor from passing to a program started with exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Open:
    case Mode::Append: flags |= O_RDWR; break;
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd;
  // A signal can interrupt open before it has a result, so EINTR means try again.
  do {
    fd = open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (mode == Mode::Read) {
    // A directory is no file to read (the read-write forms fail on it already).
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  // The position goes to the end once, not before each write as with O_APPEND, so a later Seek
  // lets writes land elsewhere. What cannot seek, such as a pipe, fails to open in this mode.
  if (mode == Mode::Append && lseek(fd, 0, SEEK_END) < 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    close(fd);
    SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  return winfile::HandleFromFd(fd);
}

HANDLE OpenA_(uint32_t high, const char* name, Mode mode) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return INVALID_HANDLE_VALUE;
  return OpenName(buf, mode);
}

HANDLE OpenW_(uint32_t high, const WCHAR* name, Mode mode) {
  char buf[kNameHigh + 1];
  if (!WideName(high, name, buf)) return INVALID_HANDLE_VALUE;
  return OpenName(buf, mode);
}

bool BadHandle(int fd) {
  if (fd >= 0) return false;
  SetLastError(ERROR_INVALID_HANDLE);
  return true;
}

bool EntryMatches(const FIO::DirEntryA* e) {
  const uint32_t a = e->data.dwFileAttributes;
  // An entry with no attribute bits passes under every mask, since no mask could select it.
  return (a & e->mask) != 0 || a == 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, uint32_t m, uint32_t d) {
  const int64_t mm = m, dd = d;
  // The year is taken to start in March, so that the leap day comes last; January and February
  // count to the year before.
  y -= mm <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before the month: 0, 31, 61, 92
  // and so on.
  const int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. For that date y is 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// m must be 1 to 12, as it indexes the table. February gets 28 days in 1900 and 29 in 2000.
uint32_t DaysInMonth(uint32_t y, uint32_t m) {
  static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

}  // namespace

namespace FIO {

// The third argument of these open calls is ignored. On failure they return INVALID_HANDLE_VALUE.
HANDLE OpenA(uint32_t high, const char* name, uint32_t) { return OpenA_(high, name, Mode::Open); }
HANDLE OpenW(uint32_t high, const WCHAR* name, uint32_t) { return OpenW_(high, name, Mode::Open); }
HANDLE OpenReadA(uint32_t high, const char* name, uint32_t) { return OpenA_(high, name, Mode::Read); }
HANDLE OpenReadW(uint32_t high, const WCHAR* name, uint32_t) { return OpenW_(high, name, Mode::Read); }
HANDLE CreateA(uint32_t high, const char* name, uint32_t) { return OpenA_(high, name, Mode::Create); }
HANDLE CreateW(uint32_t high, const WCHAR* name, uint32_t) { return OpenW_(high, name, Mode::Create); }
HANDLE AppendA(uint32_t high, const char* name, uint32_t) { return OpenA_(high, name, Mode::Append); }
HANDLE AppendW(uint32_t high, const WCHAR* name, uint32_t) { return OpenW_(high, name, Mode::Append); }

void Close(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return;
  // On Linux the descriptor is released even when close reports EINTR, so that is neither an error
  // nor a reason to try again.
  if (close(fd) != 0 && errno != EINTR) SetLastErrorFromErrno(errno);
}

void Flush(HANDLE h) {
  const int fd = Fd(h);
  if (BadHandle(fd)) return;
  if (fsync(fd) != 0) SetLastErrorFromErrno(errno);
}

void Seek(HANDLE h, uint64_t pos) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return;
  // off_t is signed: a larger value would turn negative in the cast.
  if (pos > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return;
  }
  if (lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) SetLastErrorFromErrno(errno);
}

uint64_t GetPos(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return kFail64;
  const off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0) {
    SetLastErrorFromErrno(errno);
    return kFail64;
  }
  return static_cast<uint64_t>(p);
}

uint64_t Size(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return kFail64;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return kFail64;
  }
  return static_cast<uint64_t>(st.st_size);
}

void Truncate(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return;
  // Cuts at the current position; if that lies beyond the end, ftruncate extends the file with
  // zero bytes.
  const off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0 || ftruncate(fd, p) != 0) SetLastErrorFromErrno(errno);
}

BOOLEAN EndOfFile(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return FALSE;
  // Works from position and size without reading, so a handle that cannot seek gives FALSE with
  // the last error set.
  const off_t p = lseek(fd, 0, SEEK_CUR);
  if (p < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return p == st.st_size ? TRUE : FALSE;
}

uint32_t RdBin(HANDLE h, uint32_t high, void* buffer, uint32_t n) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return 0;
  if (n == 0) return 0;
  // The buffer has high + 1 bytes, computed in 64 bits so that UINT32_MAX does not wrap to 0. With
  // high = 9, n may be up to 10.
  if (!buffer || static_cast<uint64_t>(n) > static_cast<uint64_t>(high) + 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  int regular = -1;  // learnt at the first short read
  while (done < n) {
    const ssize_t r = read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      break;
    }
    if (r == 0) break;
    done += static_cast<uint32_t>(r);
    if (done < n) {
      // Only a file is read to its end; a pipe or terminal returns what came.
      if (regular < 0) {
        // Asked at most once per call; a failed fstat counts as not regular. If 30 of 100 bytes
        // come from a pipe, 30 is returned, while a file is read on until 100 bytes or its end.
        struct stat st;
        regular = (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? 1 : 0;
      }
      if (regular == 0) break;
    }
  }
  // After an error the bytes read before it still count, so the last error has to be looked at as
  // well.
  return done;
}

void WrBin(HANDLE h, uint32_t high, const void* buffer, uint32_t n) {
  SetLastError(0);
  const int fd = Fd(h);
  if (BadHandle(fd)) return;
  if (n == 0) return;
  if (!buffer || static_cast<uint64_t>(n) > static_cast<uint64_t>(high) + 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  const char* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  // A short write goes on with the rest. After an error part of the data may already be written,
  // and no count is returned.
  while (done < n) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return;
    }
    // Without this, a write that makes no progress would loop forever.
    if (w == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return;
    }
    done += static_cast<uint32_t>(w);
  }
}

// Does not clear the last error. Ask right after an operation, since the next call may reset it.
uint32_t IOresult() { return GetLastError(); }

BOOLEAN ExistsA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return FALSE;
  SetLastError(0);
  const DWORD a = GetFileAttributesA(buf);
  // A directory does not count as a file here; ExistsDirA is the opposite test.
  return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) ? TRUE : FALSE;
}

BOOLEAN ExistsW(uint32_t high, const WCHAR* name) {
  char buf[kNameHigh + 1];
  if (!WideName(high, name, buf)) return FALSE;
  SetLastError(0);
  const DWORD a = GetFileAttributesA(buf);
  return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) ? TRUE : FALSE;
}

BOOLEAN ExistsDirA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return FALSE;
  SetLastError(0);
  const DWORD a = GetFileAttributesA(buf);
  return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) ? TRUE : FALSE;
}

uint32_t GetFileAttrA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return INVALID_FILE_ATTRIBUTES;
  SetLastError(0);
  return GetFileAttributesA(buf);
}

void SetFileAttrA(uint32_t high, const char* name, uint32_t attributes) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return;
  SetLastError(0);
  SetFileAttributesA(buf, attributes);
}

void DeleteA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return;
  SetLastError(0);
  DeleteFileA(buf);
}

void RenameA(uint32_t highOld, const char* oldName, uint32_t highNew, const char* newName) {
  char from[kNameHigh + 1], to[kNameHigh + 1];
  // Both names must pass before anything is moved.
  if (!CopyName(highOld, oldName, from) || !CopyName(highNew, newName, to)) return;
  SetLastError(0);
  MoveFileA(from, to);
}

void MkDirA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return;
  SetLastError(0);
  CreateDirectoryA(buf, nullptr);
}

void RmDirA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return;
  SetLastError(0);
  RemoveDirectoryA(buf);
}

void ChDirA(uint32_t high, const char* name) {
  char buf[kNameHigh + 1];
  if (!CopyName(high, name, buf)) return;
  SetLastError(0);
  SetCurrentDirectoryA(buf);
}

// Drive 0 is the only one there is, and the only one GetDirA accepts.
uint32_t GetDrive() { return 0; }

BOOLEAN SetDrive(uint32_t) {
  SetLastError(ERROR_INVALID_DRIVE);
  return FALSE;
}

void GetDirA(uint32_t drive, uint32_t high, char* buffer) {
  SetLastError(0);
  if (!buffer) return;
  // Emptied first, so that the failures below leave an empty text.
  buffer[0] = 0;
  if (drive != 0) {
    SetLastError(ERROR_INVALID_DRIVE);
    return;
  }
  char cwd[4096];
  const DWORD len = GetCurrentDirectoryA(sizeof cwd, cwd);
  // GetCurrentDirectoryA returns the size it needs when the buffer is too small, so a result of
  // 4096 or more means that cwd holds no valid text.
  if (len == 0 || len >= sizeof cwd) {
    if (len >= sizeof cwd) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  // Cut at the buffer as a string copy does; the error tells the caller.
  const uint64_t room = static_cast<uint64_t>(high) + 1;
  // With high = 3 and "/home", room is 4: "/hom" is stored without a NUL and the error is set. A
  // path of exactly 4 characters also fills the buffer without a NUL, but is no error.
  const uint64_t n = len < room ? len : room;
  std::memcpy(buffer, cwd, n);
  if (n < room) buffer[n] = 0;
  if (len > room) SetLastError(ERROR_INSUFFICIENT_BUFFER);
}

FileTime GetFileTime(HANDLE h) {
  SetLastError(0);
  FILETIME w;
  // The :: is needed, as the plain name would find the function of this namespace. Failure returns
  // 0.
  if (!::GetFileTime(h, nullptr, nullptr, &w)) return 0;
  return winfile::FileTimeToU64(w);
}

void SetFileTime(HANDLE h, FileTime time) {
  SetLastError(0);
  // Creation, access and write time all get the same value.
  const FILETIME ft = winfile::U64ToFileTime(time);
  ::SetFileTime(h, &ft, &ft, &ft);
}

FileTime GetCurrentFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return winfile::FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

void GetFileTime2(HANDLE h, uint32_t* year, uint32_t* month, uint32_t* day, uint32_t* hour,
                  uint32_t* minute, uint32_t* second, uint32_t* millisecond) {
  // Stays all 0 when the time cannot be read or converted, so that the outputs are set in any
  // case.
  uint32_t f[7] = {0, 0, 0, 0, 0, 0, 0};
  FILETIME w;
  if (::GetFileTime(h, nullptr, nullptr, &w)) {
    int64_t s = 0, ns = 0;
    winfile::UnixFromFileTime(winfile::FileTimeToU64(w), &s, &ns);
    const time_t t = static_cast<time_t>(s);
    struct tm tm;
    // The fields are UTC. tm counts years from 1900 and months from 0.
    if (gmtime_r(&t, &tm)) {
      f[0] = static_cast<uint32_t>(tm.tm_year + 1900);
      f[1] = static_cast<uint32_t>(tm.tm_mon + 1);
      f[2] = static_cast<uint32_t>(tm.tm_mday);
      f[3] = static_cast<uint32_t>(tm.tm_hour);
      f[4] = static_cast<uint32_t>(tm.tm_min);
      f[5] = static_cast<uint32_t>(tm.tm_sec);
      // Rounded down: 999999999 ns give 999, never 1000.
      f[6] = static_cast<uint32_t>(ns / 1000000);
    }
  }
  if (year) *year = f[0];
  if (month) *month = f[1];
  if (day) *day = f[2];
  if (hour) *hour = f[3];
  if (minute) *minute = f[4];
  if (second) *second = f[5];
  if (millisecond) *millisecond = f[6];
}

void SetFileTime2(HANDLE h, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                  uint32_t minute, uint32_t second, uint32_t millisecond) {
  // Only the low 16 bits count, as in the WORD fields of a SYSTEMTIME: a month of 65537 is taken
  // as 1.
  year &= 0xFFFF;
  month &= 0xFFFF;
  day &= 0xFFFF;
  hour &= 0xFFFF;
  minute &= 0xFFFF;
  second &= 0xFFFF;
  millisecond &= 0xFFFF;
  // The month has to be tested before DaysInMonth uses it as an index. 29 February passes for 2000
  // and fails for 1900.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59 || millisecond > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  const int64_t secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const FILETIME ft = winfile::U64ToFileTime(winfile::FileTimeFromUnix(secs, int64_t{millisecond} * 1000000));
  ::SetFileTime(h, &ft, &ft, &ft);
}

BOOLEAN ReadFirstEntryA(uint32_t high, const char* pattern, uint32_t mask, DirEntryA* entry) {
  if (!entry) return FALSE;
  // Set before anything can fail, so that after FALSE the entry can still go to ReadNextEntryA or
  // CloseEntryA.
  entry->handle = INVALID_HANDLE_VALUE;
  entry->mask = mask;
  char buf[kNameHigh + 1];
  if (!CopyName(high, pattern, buf)) return FALSE;
  SetLastError(0);
  const HANDLE s = FindFirstFileA(buf, &entry->data);
  if (s == INVALID_HANDLE_VALUE) return FALSE;
  entry->handle = s;
  if (EntryMatches(entry)) return TRUE;
  // The first hit was filtered out: the same search goes on, and is closed there if nothing
  // matches.
  return ReadNextEntryA(entry);
}

BOOLEAN ReadNextEntryA(DirEntryA* entry) {
  if (!entry) return FALSE;
  SetLastError(0);
  if (entry->handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  while (FindNextFileA(entry->handle, &entry->data)) {
    if (EntryMatches(entry)) return TRUE;
  }
  // Saved over FindClose, which may change it, so that the caller sees why the search ended. A
  // caller who stops earlier has to release the search with CloseEntryA.
  const DWORD err = GetLastError();
  FindClose(entry->handle);
  entry->handle = INVALID_HANDLE_VALUE;
  SetLastError(err);
  return FALSE;
}

void CloseEntryA(DirEntryA* entry) {
  if (!entry || entry->handle == INVALID_HANDLE_VALUE) return;
  FindClose(entry->handle);
  // A second call then finds nothing to close.
  entry->handle = INVALID_HANDLE_VALUE;
}

}  // namespace FIO
