// Start-up of the runtime library: runs once when the library is loaded,
// before anything else of it can be called. Nothing is torn down.
#include "runlib/FIO.h"
#include "runlib/LibProc.h"
#include "runlib/SEH.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "runlib/os.h"

namespace {

// Priority 101: ahead of the library's own dynamic initialisers.
__attribute__((constructor(101))) void RunlibStartup() {
  Lib::RandomLock.store(0);
  FIO::InitModule();
  SEH::InitModule();
  Storage::InitModule();
  os::__INIT();
  Str::InitModule();
  Lib::RANDOMIZE();
}

}  // namespace
