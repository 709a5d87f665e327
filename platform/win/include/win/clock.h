// Clocks: uptime ticks, the performance counter, local and UTC time.
#pragma once

#include "win/base.h"

DWORD GetTickCount();         // ms since boot (CLOCK_BOOTTIME), wraps after 49.7 days
ULONGLONG GetTickCount64();   // ms since boot
// Moves what GetTickCount and GetTickCount64 answer by offset ms (timers and
// waits keep the real clock), so a test can put the boot a minute or 49 days
// ago. Returns the previous offset.
LONGLONG SetWinTickOffset(LONGLONG offset);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);       // ticks of 100 ns
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // always 10 000 000

void GetSystemTime(SYSTEMTIME* time);  // UTC
void GetLocalTime(SYSTEMTIME* time);   // the local zone of the C library (TZ)
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// Setting the clock. A field out of range fails with ERROR_INVALID_PARAMETER.
BOOL SetSystemTime(const SYSTEMTIME* utc);
BOOL SetLocalTime(const SYSTEMTIME* local);

// The clock used by SetSystemTime/SetLocalTime. The hook receives the new UTC time
// as 100 ns units since 1601 and returns 0 on success or a Windows error code, which
// becomes the last error. Without a hook (the default, also after installing null)
// the real clock is set with clock_settime, which fails without the privilege
// (ERROR_PRIVILEGE_NOT_HELD). Returns the previous hook.
typedef DWORD (*WinSetClockHook)(void* context, ULONGLONG utcFileTime);
WinSetClockHook SetWinClockHook(WinSetClockHook hook, void* context);
// Moves what the calendar clock answers (GetSystemTime and GetSystemTimeAsFileTime)
// by offset 100 ns units, so that a test can show a PC clock that is wrong
// without touching the machine's. Returns the previous offset.
LONGLONG SetWinClockOffset(LONGLONG offset);

// Conversions between FILETIME, 64-bit values and Unix time.
inline ULONGLONG FileTimeToU64(const FILETIME& ft) {
  return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(ULONGLONG v) {
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)v;
  ft.dwHighDateTime = (DWORD)(v >> 32);
  return ft;
}
// 100 ns units between 1601-01-01 and 1970-01-01.
#define WIN_EPOCH_DIFF_100NS 116444736000000000ULL
