// File services by name: attributes, delete, rename, directories, the current
// directory, directory searches and file times.
//
// File handles of this layer are POSIX file descriptors carried in a HANDLE
// (INVALID_HANDLE_VALUE is -1); every descriptor it opens is close-on-exec.
// Names are bytes (UTF-8 on this system) and are passed to the system as they
// are. Failures set the calling thread's last error (win/error.h).
#pragma once

#include "win/base.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001u
#endif
#ifndef FILE_SHARE_WRITE
#define FILE_SHARE_WRITE 0x00000002u
#endif
#ifndef FILE_SHARE_DELETE
#define FILE_SHARE_DELETE 0x00000004u
#endif

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif

#ifndef CREATE_NEW
#define CREATE_NEW 1u
#endif
#ifndef CREATE_ALWAYS
#define CREATE_ALWAYS 2u
#endif
#ifndef OPEN_EXISTING
#define OPEN_EXISTING 3u
#endif
#ifndef OPEN_ALWAYS
#define OPEN_ALWAYS 4u
#endif
#ifndef TRUNCATE_EXISTING
#define TRUNCATE_EXISTING 5u
#endif

#ifndef ERROR_INVALID_DRIVE
#define ERROR_INVALID_DRIVE 15u
#endif

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

// Attributes from the mode bits: directory; read-only when the owner may not
// write; hidden for names starting with '.' (not "." and ".."); archive for
// regular files; normal for anything else without attributes.
DWORD GetFileAttributesA(LPCSTR name);
// Only the read-only bit can be changed (the owner's write permission).
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);

BOOL DeleteFileA(LPCSTR name);
// Fails with ERROR_ALREADY_EXISTS when newName exists: the existing file is
// never replaced. A file moves to another file system by copy and delete.
BOOL MoveFileA(LPCSTR oldName, LPCSTR newName);
#ifndef MOVEFILE_REPLACE_EXISTING
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
#endif
// With MOVEFILE_REPLACE_EXISTING an existing file is replaced in one step
// (rename), the way to write a file that a crash must not destroy: write a
// temporary file in the same folder, then move it over the old one. Across
// file systems only with MOVEFILE_COPY_ALLOWED (copied beside the target,
// then renamed over it). MOVEFILE_WRITE_THROUGH also syncs the target folder.
// Without MOVEFILE_REPLACE_EXISTING it is MoveFileA.
BOOL MoveFileExA(LPCSTR oldName, LPCSTR newName, DWORD flags);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR name);
BOOL SetCurrentDirectoryA(LPCSTR name);
// Length without the NUL; when the buffer is too small, the size needed
// including the NUL and nothing is written; 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

// pattern: a folder, '/', and a name with the wildcards '*' and '?' (ASCII
// letters compare without regard to case; "*.*" matches every name). The
// entries "." and ".." come as the system lists them; the order is the
// system's, not sorted. INVALID_HANDLE_VALUE when nothing matches.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE search);

// Times of a file handle (descriptor). Creation is the birth time when the
// file system keeps one, else the last write time; it cannot be set.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);

namespace winfile {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

inline HANDLE HandleFromFd(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
// -1 for INVALID_HANDLE_VALUE and for values that are no descriptor number.
inline int FdFromHandle(HANDLE h) {
  intptr_t v = reinterpret_cast<intptr_t>(h);
  return (v < 0 || v > 0x7FFFFFFF) ? -1 : static_cast<int>(v);
}

inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}
// Seconds and nanoseconds since 1970 to a file time; times before 1601 give 0.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
// A file time to seconds and nanoseconds since 1970.
void UnixFromFileTime(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds);

}  // namespace winfile
