// Error codes: errno mapping and message texts.
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// One pair of a Windows code and an errno value, used in both directions. Several codes may share
// an errno and several errnos a code, so the order of the table decides each lookup.
struct Entry {
  DWORD code;
  int err;           // errno it stands for (0: none)
  const char* text;  // own text where errno has none that fits
};

// Order matters for WinErrorFromErrno: the first entry of an errno wins.
const Entry kTable[] = {
    {ERROR_SUCCESS, 0, "Success."},
    {ERROR_FILE_NOT_FOUND, ENOENT, nullptr},
    {ERROR_PATH_NOT_FOUND, ENOTDIR, nullptr},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE, nullptr},
    {ERROR_TOO_MANY_OPEN_FILES, ENFILE, nullptr},
    {ERROR_ACCESS_DENIED, EACCES, nullptr},
    {ERROR_ACCESS_DENIED, EPERM, nullptr},
    {ERROR_INVALID_HANDLE, EBADF, nullptr},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, nullptr},
    {ERROR_WRITE_PROTECT, EROFS, nullptr},
    {ERROR_NOT_READY, ENXIO, nullptr},
    {ERROR_NOT_SAME_DEVICE, EXDEV, nullptr},
    {ERROR_SEEK, ESPIPE, nullptr},
    {ERROR_SHARING_VIOLATION, ETXTBSY, nullptr},
    {ERROR_LOCK_VIOLATION, EDEADLK, nullptr},
    {ERROR_LOCK_VIOLATION, ENOLCK, nullptr},
    {ERROR_NOT_SUPPORTED, ENOTSUP, nullptr},
    {ERROR_FILE_EXISTS, EEXIST, nullptr},
    {ERROR_INVALID_PARAMETER, EINVAL, nullptr},
    {ERROR_BROKEN_PIPE, EPIPE, nullptr},
    {ERROR_DISK_FULL, ENOSPC, nullptr},
    {ERROR_HANDLE_DISK_FULL, EDQUOT, nullptr},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS, nullptr},
    {ERROR_INSUFFICIENT_BUFFER, ERANGE, nullptr},
    {ERROR_INVALID_NAME, EILSEQ, nullptr},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, nullptr},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, nullptr},
    {ERROR_BUSY, EBUSY, nullptr},
    {ERROR_ALREADY_EXISTS, EEXIST, nullptr},
    {ERROR_DIRECTORY, EISDIR, nullptr},
    {ERROR_MORE_DATA, EOVERFLOW, nullptr},
    {ERROR_INVALID_ADDRESS, EFAULT, nullptr},
    {ERROR_NOACCESS, EFAULT, nullptr},
    {ERROR_OPERATION_ABORTED, ECANCELED, nullptr},
    {ERROR_OPERATION_ABORTED, EINTR, nullptr},
    {ERROR_IO_PENDING, EINPROGRESS, nullptr},
    {ERROR_IO_INCOMPLETE, EAGAIN, nullptr},
    {ERROR_IO_DEVICE, EIO, nullptr},
    {ERROR_GEN_FAILURE, EIO, nullptr},
    {ERROR_READ_FAULT, EIO, nullptr},
    {ERROR_WRITE_FAULT, EIO, nullptr},
    {ERROR_TOO_MANY_LINKS, EMLINK, nullptr},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP, nullptr},
    {ERROR_TIMEOUT, ETIMEDOUT, nullptr},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ, nullptr},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM, nullptr},
    {ERROR_BAD_DEVICE, ENOTTY, nullptr},
    {ERROR_INVALID_FUNCTION, 0, "Invalid function."},
    {ERROR_INVALID_DATA, 0, "Invalid data."},
    {ERROR_OUTOFMEMORY, ENOMEM, nullptr},
    {ERROR_NO_MORE_FILES, 0, "No more files."},
    {ERROR_HANDLE_EOF, 0, "End of file."},
    {ERROR_NEGATIVE_SEEK, EINVAL, nullptr},
    {ERROR_BAD_PATHNAME, ENOENT, nullptr},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG, nullptr},
    {ERROR_MOD_NOT_FOUND, 0, "Module not found."},
    {ERROR_PROC_NOT_FOUND, 0, "Procedure not found."},
    {ERROR_ENVVAR_NOT_FOUND, 0, "Environment variable not found."},
    {ERROR_NOT_OWNER, EPERM, nullptr},
    {ERROR_MR_MID_NOT_FOUND, 0, "No text for this message number."},
    {ERROR_INVALID_WINDOW_HANDLE, 0, "Invalid window handle."},
    {ERROR_CLASS_ALREADY_EXISTS, 0, "Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, 0, "Class does not exist."},
    {ERROR_INVALID_THREAD_ID, 0, "Invalid thread identifier."},
    {ERROR_CLASS_HAS_WINDOWS, 0, "Class still has windows."},
    {ERROR_INVALID_INDEX, 0, "Invalid index."},
    {ERROR_NOT_LOCKED, ENOLCK, nullptr},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC, nullptr},
};

// The first entry of a code wins: ERROR_ACCESS_DENIED finds EACCES, not EPERM. Null means that the
// code is not in the table.
const Entry* FindCode(DWORD code) {
  for (const Entry& e : kTable)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

// The first match wins, so EEXIST gives ERROR_FILE_EXISTS and never ERROR_ALREADY_EXISTS, which
// stands further down. An errno without an entry becomes ERROR_GEN_FAILURE.
DWORD WinErrorFromErrno(int err) {
  if (err == 0) return ERROR_SUCCESS;
#if EWOULDBLOCK != EAGAIN
  if (err == EWOULDBLOCK) err = EAGAIN;
#endif
  // Folds two names for the same condition into the one that the table holds; where they have the
  // same value this changes nothing.
  if (err == EOPNOTSUPP) err = ENOTSUP;
  for (const Entry& e : kTable)
    if (e.err == err) return e.code;
  return ERROR_GEN_FAILURE;
}

// Not an exact inverse of WinErrorFromErrno: ERROR_ALREADY_EXISTS gives EEXIST, which maps back to
// ERROR_FILE_EXISTS. Codes that are unknown or have only a text give EIO, so a failure never turns
// into 0.
int ErrnoFromWinError(DWORD code) {
  if (code == ERROR_SUCCESS) return 0;
  const Entry* e = FindCode(code);
  return e && e->err ? e->err : EIO;
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD code = WinErrorFromErrno(err);
  SetLastError(code);
  return code;
}

// Reads errno on entry, so call it directly after the failing function, before anything else can
// change errno.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

// Looks the text up in the table and takes it from there or from strerror_r. Returns the length
// without the terminating null, or 0 with the last error set. Inserts, source and language are
// ignored.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) ||
      !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Entry* e = FindCode(messageId);
  if (!e) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::string text;
  if (e->text) {
    text = e->text;
  } else {
    char tmp[256];
    // GNU strerror_r returns the text, possibly not in tmp.
    const char* s = strerror_r(e->err, tmp, sizeof tmp);
    text = s;
    text += '.';
  }
  DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // Any width in the flags only leaves out the line end; the text is not wrapped.
  if (width == 0) text += "\r\n";
  DWORD n = (DWORD)text.size();
  // Here buffer is really the address of a pointer, which receives a new block, and size is not
  // used. The caller owns the block and frees it with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char* block = static_cast<char*>(malloc(n + 1));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(block, text.c_str(), n + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return n;
  }
  // The terminating null needs room as well: "Success." with its line end has 10 characters and
  // needs a size of at least 11. Nothing is written when the buffer is too small.
  if (n + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, text.c_str(), n + 1);
  return n;
}

// The counterpart of the malloc in FormatMessageA, so it must only be given blocks from malloc, or
// null, which free ignores.
HLOCAL LocalFree(HLOCAL mem) {
  free(mem);
  return nullptr;
}
