// Loading libraries and plug-ins (dlopen), module names and paths.
#pragma once

#include "win/base.h"

typedef void (*FARPROC)();

// A name without '/' is looked for beside the program only, never on the system
// search path: "x.dll" maps to "libx.so", then "x.so"; a name ending in ".so" is
// taken as it is. An absolute path is loaded as given; a relative one with '/'
// starts at the program's folder (with the same mapping of its last part).
// Fails with ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// Fails with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Typed GetProcAddress.
template <typename F>
inline F GetProcAddressAs(HMODULE module, LPCSTR procName) {
  return reinterpret_cast<F>(GetProcAddress(module, procName));
}
// Null: the program. Otherwise a module already loaded in the process whose file
// name (with the same mapping as LoadLibraryA) or path matches; no new load.
HMODULE GetModuleHandleA(LPCSTR moduleName);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// Null module: realpath of /proc/self/exe; otherwise the module's path. Returns the
// length copied; when size is too small the path is cut to size - 1 with a NUL, the
// result is size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// The module that holds an address (dladdr), null when none; no reference is taken.
HMODULE WinModuleFromAddress(const void* address);
