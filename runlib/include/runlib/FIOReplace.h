// Replacing a whole file so that a crash or a failed write never destroys it.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace FIO {

// The whole file replaced through the one atomic writer (win/atomicfile.h): a
// new temporary file (O_EXCL) in the file's folder, checks
// every write, the fsync and the close, keeps the old file's mode (and its owner
// where allowed), follows a symbolic link to its target, renames the new file over
// the old one and syncs the folder. On any failure the old file stays as it was,
// no temporary file is left, FALSE is returned and IOresult() gives the error.
BOOLEAN ReplaceFileA(uint32_t high, const char* name, uint64_t size, const void* data);

}  // namespace FIO
