// A regular file opened for reading, read in full pieces (EINTR retried).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nnet::detail {

class CReadFile {
 public:
  ~CReadFile() {
    if (fd >= 0) ::close(fd);
  }
  bool OpenRead(const std::string& path) {
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    return true;
  }
  // Reads up to count bytes; the number read.
  size_t Read(char* buf, size_t count) {
    size_t got = 0;
    while (got < count) {
      ssize_t r = ::read(fd, buf + got, count - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  int fd = -1;
  int64_t size = 0;
};

}  // namespace nnet::detail
