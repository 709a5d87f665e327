/*
 * Reads and writes bytes through one interface, over a file descriptor or a growing memory buffer;
 * the base class itself refuses both. ReadAll and WriteAll build on Read and Write and turn a
 * short count into a failure. The streams share lastError, which keeps the first error until Init
 * or Open clears it, so a caller may do several steps and check once at the end.
 */
#include "views/vstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "win/error.h"
#include "win/file.h"

namespace vstream {

CStream::CStream() : lastError(0) {}
CStream::~CStream() = default;
void CStream::Done() {}
uint64_t CStream::Size() { return 0; }
uint64_t CStream::GetPos() { return 0; }
void CStream::SetPos(uint64_t) {}
uint32_t CStream::Read(uint32_t, void*, uint32_t) {
  SetError(ERROR_NOT_SUPPORTED);
  return 0;
}
uint32_t CStream::Write(uint32_t, const void*, uint32_t count) {
  if (count) SetError(ERROR_NOT_SUPPORTED);
  return 0;
}
BOOLEAN CStream::Flush() { return lastError == 0; }

void CStream::SetError(uint32_t code) {
  if (lastError == 0) lastError = code;
}

BOOLEAN CStream::ReadAll(uint32_t mode, void* buffer, uint32_t count) {
  uint32_t got = Read(mode, buffer, count);
  if (got != count) {
    // Takes effect only if Read left no error of its own, as the first one is kept.
    SetError(ERROR_HANDLE_EOF);
    return 0;
  }
  return 1;
}

BOOLEAN CStream::WriteAll(uint32_t mode, const void* buffer, uint32_t count) {
  // An error from an earlier step makes this fail even when the bytes were written.
  return Write(mode, buffer, count) == count && lastError == 0;
}

// ---------------------------------------------------------------------------

CFileStream::CFileStream() : handle(INVALID_HANDLE_VALUE), ownsHandle(0) {}
CFileStream::~CFileStream() {
  if (ownsHandle) Close();
}

// The stream borrows h: Close and the destructor leave it open, so closing it stays with the
// caller. A handle from an earlier Open is closed first.
BOOLEAN CFileStream::Init(HANDLE h) {
  if (ownsHandle) Close();
  lastError = 0;
  handle = h;
  ownsHandle = 0;
  if (winfile::FdFromHandle(h) < 0) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOLEAN CFileStream::Open(uint32_t high, const char* name, uint32_t mode) {
  if (ownsHandle) Close();
  lastError = 0;
  handle = INVALID_HANDLE_VALUE;
  if (!name) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // high is the highest index, so 3 allows 4 characters; the name may end earlier at a zero. The
  // cast comes before the addition so that, with a 64-bit size_t, 0xFFFFFFFF does not wrap to 0.
  size_t n = strnlen(name, size_t(high) + 1);
  char* path = static_cast<char*>(malloc(n + 1));
  if (!path) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  memcpy(path, name, n);
  path[n] = 0;
  int flags = O_CLOEXEC;
  switch (mode) {
    case omRead: flags |= O_RDONLY; break;
    // Creates the file or empties an existing one; the other modes need a file that is there.
    case omCreate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case omReadWrite: flags |= O_RDWR; break;
    case omAppend: flags |= O_WRONLY | O_APPEND; break;
    default:
      free(path);
      SetError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  int fd = ::open(path, flags, 0666);
  // Saved before free, which may change errno.
  int err = errno;
  free(path);
  if (fd < 0) {
    SetError(WinErrorFromErrno(err));
    return 0;
  }
  handle = winfile::HandleFromFd(fd);
  ownsHandle = 1;
  return 1;
}

// The handle is forgotten even if closing fails. The result also covers earlier errors, so 1 means
// that no error was recorded since Init or Open.
BOOLEAN CFileStream::Close() {
  BOOLEAN ok = 1;
  if (ownsHandle) {
    int fd = winfile::FdFromHandle(handle);
    if (fd >= 0 && ::close(fd) != 0) {
      SetError(WinErrorFromErrno(errno));
      ok = 0;
    }
  }
  handle = INVALID_HANDLE_VALUE;
  ownsHandle = 0;
  return ok && lastError == 0;
}

void CFileStream::Done() { Close(); }

uint64_t CFileStream::Size() {
  struct stat st;
  int fd = winfile::FdFromHandle(handle);
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetError(fd < 0 ? ERROR_INVALID_HANDLE : WinErrorFromErrno(errno));
    return 0;
  }
  return uint64_t(st.st_size);
}

uint64_t CFileStream::GetPos() {
  int fd = winfile::FdFromHandle(handle);
  off_t p = fd < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
  if (p < 0) {
    SetError(fd < 0 ? ERROR_INVALID_HANDLE : WinErrorFromErrno(errno));
    return 0;
  }
  return uint64_t(p);
}

void CFileStream::SetPos(uint64_t pos) {
  int fd = winfile::FdFromHandle(handle);
  if (fd < 0 || pos > uint64_t(INT64_MAX) || lseek(fd, off_t(pos), SEEK_SET) < 0)
    SetError(fd < 0 ? ERROR_INVALID_HANDLE : WinErrorFromErrno(errno ? errno : EINVAL));
}

uint32_t CFileStream::Read(uint32_t, void* buffer, uint32_t count) {
  int fd = winfile::FdFromHandle(handle);
  if (fd < 0) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  uint32_t done = 0;
  // One read may bring less than asked, so it goes on until count or the end of the file. With 10
  // bytes left and count 16 it returns 10 and sets no error; ReadAll makes that an error.
  while (done < count) {
    ssize_t r = ::read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetError(WinErrorFromErrno(errno));
      break;
    }
    if (r == 0) break;
    done += uint32_t(r);
  }
  return done;
}

uint32_t CFileStream::Write(uint32_t, const void* buffer, uint32_t count) {
  int fd = winfile::FdFromHandle(handle);
  if (fd < 0) {
    if (count) SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t r = ::write(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetError(WinErrorFromErrno(errno));
      break;
    }
    if (r == 0) {  // no progress: the device is full
      SetError(ERROR_HANDLE_DISK_FULL);
      break;
    }
    done += uint32_t(r);
  }
  return done;
}

BOOLEAN CFileStream::Flush() {
  int fd = winfile::FdFromHandle(handle);
  if (fd < 0) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Pipes and character devices cannot be synced; that is no write failure.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) SetError(WinErrorFromErrno(errno));
  return lastError == 0;
}

// ---------------------------------------------------------------------------

CMemoryStream::CMemoryStream() : data(nullptr), size(0), capacity(0), pos(0), limit(0) {}
CMemoryStream::~CMemoryStream() { free(data); }

// Copies bytes, or fills with zeros when bytes is null.
BOOLEAN CMemoryStream::Init(const void* bytes, uint64_t count) {
  Done();
  lastError = 0;
  if (count == 0) return 1;
  data = static_cast<uint8_t*>(malloc(count));
  if (!data) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (bytes) memcpy(data, bytes, count);
  else memset(data, 0, count);
  size = capacity = count;
  return 1;
}

void CMemoryStream::Done() {
  free(data);
  data = nullptr;
  size = capacity = pos = 0;
}

uint64_t CMemoryStream::Size() { return size; }
uint64_t CMemoryStream::GetPos() { return pos; }
// May lie past the end: a read there returns 0, and a write first fills the gap.
void CMemoryStream::SetPos(uint64_t p) { pos = p; }

uint32_t CMemoryStream::Read(uint32_t, void* buffer, uint32_t count) {
  if (pos >= size) return 0;
  uint64_t n = size - pos;
  if (n > count) n = count;
  memcpy(buffer, data + pos, n);
  pos += n;
  return uint32_t(n);
}

uint32_t CMemoryStream::Write(uint32_t, const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  uint64_t want = pos + count;
  uint64_t allowed = count;
  // A limit of 0 means none. With limit 100, pos 90 and count 20, 10 bytes are written and the
  // disk full error is set.
  if (limit && want > limit) allowed = pos >= limit ? 0 : limit - pos;
  if (pos + allowed > capacity) {
    // Doubles from 256 or the present capacity: 600 bytes needed on an empty stream give 1024.
    uint64_t cap = capacity ? capacity : 256;
    while (cap < pos + allowed) cap *= 2;
    uint8_t* p = static_cast<uint8_t*>(realloc(data, cap));
    // data still holds the old buffer here, so nothing is lost.
    if (!p) {
      SetError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    data = p;
    capacity = cap;
  }
  // With size 10 and pos 15, bytes 10 to 14 become 0 rather than what the allocation held.
  if (pos > size) memset(data + size, 0, pos - size);
  memcpy(data + pos, buffer, allowed);
  pos += allowed;
  if (pos > size) size = pos;
  if (allowed < count) SetError(ERROR_HANDLE_DISK_FULL);
  return uint32_t(allowed);
}

void Init_() {}

}  // namespace vstream
