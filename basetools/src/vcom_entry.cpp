// What the library does when it is loaded into a process.
#include "basetools/vcrypt.h"

namespace {

// Runs once per process when the library is loaded (after runlib's start-up,
// which the loader runs first as a dependency).
__attribute__((constructor)) void BasetoolsAttach() { vcrypt::InitModule(); }

}  // namespace
