// File encipherment, file MACs and file checksums, in pieces of 20,480 bytes.
//
// Enciphered files are written to a temporary file in the target's folder and
// renamed over the target only when every piece was read, processed and
// written, so a failure never leaves a half-enciphered or truncated file.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crc_impl.h"
#include "runlib/Storage.h"
#include "vcrypt_key.h"

namespace vcrypt {
namespace {

std::string FixedName(uint32_t high, const char* s) {
  if (!s) return {};
  uint64_t n = 0;
  while (n <= high && s[n]) ++n;
  return std::string(s, size_t(n));
}

// Reads exactly n bytes unless the file ends or fails first; returns the count.
size_t ReadFull(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

bool WriteFull(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

struct PieceBuffer {
  uint8_t* p = nullptr;
  PieceBuffer() { Storage::Allocate(&p, kFilePiece); }
  ~PieceBuffer() {
    detail::Wipe(p, kFilePiece);  // held plain text
    Storage::Free(&p);
  }
};

struct KeyHolder {
  TKeyRecord* rec = nullptr;
  ~KeyHolder() { detail::FreeKey(&rec); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a file to be summed; what is read of it is a regular file's size, of
// anything else nothing.
bool OpenToSum(uint32_t high, const char* name, Fd* in, uint64_t* size) {
  std::string fileName = FixedName(high, name);
  if (!fileName.empty()) in->fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat sst;
  if (in->fd < 0 || ::fstat(in->fd, &sst) != 0) return false;
  *size = S_ISREG(sst.st_mode) ? uint64_t(sst.st_size) : 0;
  return true;
}

// Hands `size` bytes of the file to feed piece by piece; false on a short read.
template <class Feed>
bool FeedPieces(int fd, uint64_t size, Feed feed) {
  PieceBuffer buf;
  while (size > 0) {
    uint32_t n = size > kFilePiece ? kFilePiece : uint32_t(size);
    if (ReadFull(fd, buf.p, n) != n) return false;
    feed(buf.p, n);
    size -= n;
  }
  return true;
}

// Creates a new temporary file beside `target`; returns its descriptor or -1.
int CreateTemp(const std::string& target, mode_t mode, std::string* name) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (dir != "/") dir += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) r = (uint64_t(getpid()) << 32) ^ uint64_t(attempt) * 0x9E3779B97F4A7C15ull;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(r));
    *name = dir + "." + base + suffix;
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

uint32_t FileWork(bool encipher, uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len,
                  const void* key2, uint32_t srcHigh, const char* src, uint32_t dstHigh, const char* dst,
                  uint8_t inPlace) {
  if (!detail::ValidType(type)) return stUnsupported;
  KeyHolder key1;
  uint32_t st = stDone;
  key1.rec = detail::NewKey(type, keyLen, key, key2Len, key2, &st);
  if (!key1.rec) return st;

  std::string srcName = FixedName(srcHigh, src);
  if (srcName.empty()) return stNull;
  Fd in;
  in.fd = ::open(srcName.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return stNull;
  struct stat sst;
  if (::fstat(in.fd, &sst) != 0 || !S_ISREG(sst.st_mode)) return stNull;

  std::string target;
  mode_t finalMode = 0;
  bool setMode = false;
  if (inPlace) {
    // Follow links so that the rename replaces the file itself.
    char* real = ::realpath(srcName.c_str(), nullptr);
    if (!real) return stNull;
    target = real;
    std::free(real);
    finalMode = sst.st_mode & 07777;
    setMode = true;
  } else {
    std::string dstName = FixedName(dstHigh, dst);
    if (dstName.empty()) return stNotCreated;
    struct stat dst_st;
    if (::stat(dstName.c_str(), &dst_st) == 0) {
      // The source would be replaced while it is read: refuse.
      if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return stNotCreated;
      if (!S_ISREG(dst_st.st_mode)) return stNotCreated;
      char* real = ::realpath(dstName.c_str(), nullptr);
      if (!real) return stNotCreated;
      target = real;
      std::free(real);
      finalMode = dst_st.st_mode & 07777;  // an overwritten destination keeps its permissions
      setMode = true;
    } else {
      target = dstName;
    }
  }

  std::string tempName;
  Fd out;
  out.fd = CreateTemp(target, inPlace ? 0600 : 0666, &tempName);
  if (out.fd < 0) return stNotCreated;

  PieceBuffer buf;
  uint64_t remaining = uint64_t(sst.st_size);
  uint32_t status = stDone;
  while (remaining > 0 && status == stDone) {
    uint32_t n = remaining > kFilePiece ? kFilePiece : uint32_t(remaining);
    if (ReadFull(in.fd, buf.p, n) != n) {
      status = stReadError;
      break;
    }
    if (encipher)
      detail::Encipher(*key1.rec, buf.p, n);
    else
      detail::Decipher(*key1.rec, buf.p, n);
    if (!WriteFull(out.fd, buf.p, n)) status = stWriteError;
    remaining -= n;
  }
  if (status == stDone && inPlace && (sst.st_uid != ::geteuid() || sst.st_gid != ::getegid())) {
    // Keep the owner where we may (as root); where not, the file becomes ours.
    if (::fchown(out.fd, sst.st_uid, sst.st_gid) != 0) errno = 0;
  }
  if (status == stDone && setMode && ::fchmod(out.fd, finalMode) != 0) status = stWriteError;
  if (status == stDone && inPlace) {
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(out.fd, times) != 0) status = stWriteError;
  }
  if (status == stDone && ::fsync(out.fd) != 0) status = stWriteError;
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0 && status == stDone) status = stWriteError;
  if (status == stDone && ::rename(tempName.c_str(), target.c_str()) != 0) status = stWriteError;
  if (status != stDone) ::unlink(tempName.c_str());
  return status;
}

void SetStatus(uint32_t* status, uint32_t v) {
  if (status) *status = v;
}

}  // namespace

uint32_t CFileA(uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2,
                uint32_t srcHigh, const char* src, uint32_t dstHigh, const char* dst, uint8_t inPlace) {
  return FileWork(true, type, keyLen, key, key2Len, key2, srcHigh, src, dstHigh, dst, inPlace);
}

uint32_t DFileA(uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2,
                uint32_t srcHigh, const char* src, uint32_t dstHigh, const char* dst, uint8_t inPlace) {
  return FileWork(false, type, keyLen, key, key2Len, key2, srcHigh, src, dstHigh, dst, inPlace);
}

uint32_t MACFileA(uint32_t type, uint32_t high, const char* name, uint32_t keyLen, const void* key,
                  uint32_t /*key2Len*/, const void* /*key2*/, uint32_t* status) {
  Fd in;
  uint64_t size = 0;
  if (!OpenToSum(high, name, &in, &size)) {
    SetStatus(status, stNotOpened);
    return 0;
  }
  if (!detail::IsMacType(type)) {
    SetStatus(status, stUnsupported);
    return 0;
  }
  KeyHolder k;
  uint32_t st = stDone;
  k.rec = detail::NewKey(type, keyLen, key, 0, nullptr, &st);
  if (!k.rec) {
    SetStatus(status, st);
    return 0;
  }
  const bool whole =
      FeedPieces(in.fd, size, [&](const uint8_t* p, uint32_t n) { detail::MacFeed(*k.rec, p, n); });
  SetStatus(status, whole ? stDone : stReadError);
  return detail::MacValue(*k.rec);
}

uint32_t MDCFileA(uint32_t selector, uint32_t high, const char* name, uint32_t start, uint32_t* status) {
  Fd in;
  uint64_t size = 0;
  if (!OpenToSum(high, name, &in, &size)) {
    SetStatus(status, stNotOpened);
    return start;
  }
  if (!detail::MdcKnown(selector)) {
    SetStatus(status, stUnsupported);
    return start;
  }
  detail::MdcState mdc;
  detail::MdcStart(mdc, selector, start);
  if (!FeedPieces(in.fd, size, [&](const uint8_t* p, uint32_t n) { detail::MdcFeed(mdc, p, n); })) {
    SetStatus(status, stReadError);
    return 0;
  }
  SetStatus(status, stDone);
  return detail::MdcFinish(mdc);
}

}  // namespace vcrypt
