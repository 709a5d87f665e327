// Interposes ioctl for the test program: the request is recorded, then passed on.
#include "testsupport/tty_record.h"

#include <asm/termbits.h>
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cstdarg>
#include <map>
#include <mutex>

namespace {
std::mutex gLock;
std::map<int, unsigned>& Requests() {
  // Never freed, so ioctl calls made while statics are being destroyed still find a live map.
  static auto* m = new std::map<int, unsigned>;
  return *m;
}
}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  using Fn = int (*)(int, unsigned long, ...);
  // RTLD_NEXT finds the definition after this one in search order; calling ioctl by name here
  // would recurse.
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "ioctl"));
  if (request == TCSETS2 && arg) {
    std::lock_guard<std::mutex> g(gLock);
    // Stored before the call and whatever its result; a later request on the same descriptor
    // number replaces it.
    Requests()[fd] = static_cast<const termios2*>(arg)->c_cflag;
  }
  return next(fd, request, arg);
}

namespace ttyrecord {

bool LastCflag(int fd, unsigned* cflag) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = Requests().find(fd);
  if (it == Requests().end()) return false;
  *cflag = it->second;
  return true;
}

unsigned CSize() { return CSIZE; }
// Any count other than 5, 6 or 7 gives CS8.
unsigned Cs(int bits) { return bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8; }
unsigned Parenb() { return PARENB; }

}  // namespace ttyrecord
