/*
 * Hands the whole new content of a file to winfile::WriteFileAtomic once name and data pass the
 * checks, and reports the outcome as TRUE or FALSE plus the last error.
 */
#include <cstring>
#include <string>

#include "runlib/FIOReplace.h"
#include "win/atomicfile.h"
#include "win/error.h"

namespace FIO {

BOOLEAN ReplaceFileA(uint32_t high, const char* name, uint64_t size, const void* data) {
  SetLastError(0);
  if (!name || (size && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Widened before adding, so that a 64-bit size_t does not wrap at UINT32_MAX.
  const std::string target(name, strnlen(name, size_t(high) + 1));
  if (target.empty() || target.size() > 259) {
    SetLastError(target.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (const int err = winfile::WriteFileAtomic(target.c_str(), data, size_t(size))) {
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  return TRUE;
}

}  // namespace FIO
