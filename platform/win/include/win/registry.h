// The registry: a per-user store kept in one file below the config folder.
//
// Roots HKEY_CURRENT_USER and HKEY_CLASSES_ROOT. Key and value names compare
// without regard to ASCII case and keep the case they were created with.
// Subkeys enumerate in name order, values in the order they were created.
// Types REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD and
// REG_BINARY (any other number is stored as raw bytes). Strings are stored
// as UTF-8; the W forms convert names and string data to and from UTF-16.
//
// Store: $XDG_CONFIG_HOME/TAVO/registry (else ~/.config/TAVO/registry). Every
// change is written to a temporary file and renamed over the store while an
// exclusive lock on TAVO/registry.lock is held; before every operation the
// store is re-read when the file changed, so that processes see each other's
// writes. Without HOME (and without XDG_CONFIG_HOME) the store lives in the
// process only and nothing is saved. A store file that cannot be parsed is
// kept aside as registry.bad on the next write.
//
// The value "AppData" of the key
//   HKEY_CURRENT_USER, Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders
// answers the config folder itself (read-only, never saved).
//
// Functions return ERROR_SUCCESS or a Windows error code (and do not touch the
// thread's last error).
#pragma once

#include "win/base.h"
#include "win/error.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53u
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259u
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009u
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018u
#endif

// machine null or empty: the local root itself; any other machine fails with
// ERROR_BAD_NETPATH (there is no remote registry).
LSTATUS RegConnectRegistryA(LPCSTR machine, HKEY root, PHKEY result);
LSTATUS RegConnectRegistryW(LPCWSTR machine, HKEY root, PHKEY result);

// subKey: names separated by '\'; null or empty opens the key itself again.
// ERROR_FILE_NOT_FOUND when the key does not exist.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens the key or creates it with its missing parents.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
// Closing a root key is harmless; an unknown handle gives ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(HKEY key);

// name null or empty: the default value. data null: only type and size.
// A buffer that is too small gives ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
// Needs KEY_SET_VALUE on the handle (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED while it has some).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// nameSize: characters the buffer holds (with the NUL) on entry, the length
// without the NUL on return. ERROR_NO_MORE_ITEMS past the last entry,
// ERROR_MORE_DATA when the name does not fit. The class is always empty.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPSTR keyClass, LPDWORD classSize, FILETIME* lastWrite);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classSize, FILETIME* lastWrite);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Test hook: folder takes the place of the config folder (the store goes to
// folder/TAVO, "AppData" answers folder; empty: no folder, nothing saved);
// null returns to the environment, read anew. Cached state is dropped; open
// handles stay valid (they name their key by path).
void WinRegistrySetConfigFolder(LPCSTR folder);
// Batches: from WinRegistryBeginBatch to WinRegistryCommitBatch the store's
// lock is held and changes stay in this process; the commit writes them all in
// one atomic rewrite, or, when that fails, writes nothing (the store keeps its
// old contents and the changes are dropped) and answers the error.
// WinRegistryAbortBatch drops them. Batches nest; the outermost one writes.
// Meant for one thread at a time.
LSTATUS WinRegistryBeginBatch();
LSTATUS WinRegistryCommitBatch();
void WinRegistryAbortBatch();

// The config folder in use, empty when there is none. Returns the length;
// the text is cut to size - 1 characters.
DWORD WinRegistryGetConfigFolder(LPSTR buffer, DWORD size);
