// File encipherment, file MACs and file checksums, in pieces of 20,480 bytes.
//
// Enciphered files are written to a temporary file in the target's folder and
// renamed over the target only when every piece was read, processed and
// written, so a failure never leaves a half-enciphered or truncated file.
#include <fcntl.h>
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
#include "win/atomicfile.h"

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

  // The writer keeps an existing file's mode and owner and a link's target.
  std::string target;
  if (inPlace) {
    target = srcName;
  } else {
    std::string dstName = FixedName(dstHigh, dst);
    if (dstName.empty()) return stNotCreated;
    struct stat dst_st;
    if (::stat(dstName.c_str(), &dst_st) == 0) {
      // The source would be replaced while it is read: refuse.
      if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return stNotCreated;
      if (!S_ISREG(dst_st.st_mode)) return stNotCreated;
    }
    target = dstName;
  }

  winfile::CAtomicFile out;
  if (out.Begin(target.c_str()) != 0) return stNotCreated;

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
    if (out.Write(buf.p, n) != 0) status = stWriteError;
    remaining -= n;
  }
  if (status == stDone && inPlace) {
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(out.Fd(), times) != 0) status = stWriteError;
  }
  if (status == stDone && out.Commit() != 0) status = stWriteError;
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
