// Clocks: uptime, performance counter, calendar time and the settable clock.
#include <atomic>
#include <mutex>
#include "internal.h"
#include "win/timescale.h"

#include <cerrno>
#include <ctime>

namespace {

// Reads and sets the calendar time, converts between FILETIME counts, calendar fields and local
// time, and supplies tick and performance counters. Calendar conversions go through seconds and
// days since 1970, with FILETIME counting 100 ns steps from 1601. Setting the time ends in
// SetClock, which calls an installed hook or else sets the system clock. The tick count can be
// scaled and shifted, and the FILETIME clock shifted, without touching the system clock. Separate
// locks guard the hook with its context and the bases of the scaled ticks.
std::mutex gClockLock;
WinSetClockHook gClockHook = nullptr;
void* gClockContext = nullptr;

constexpr ULONGLONG k100nsPerSec = 10000000ULL;

// Whole seconds since 1970 of a FILETIME count (time before 1970 negative).
int64_t UnixSeconds(ULONGLONG fileTime) {
  // Dividing before the signed subtraction rounds down, also before 1970, because the count itself
  // is unsigned; subtracting first would wrap for those dates.
  return (int64_t)(fileTime / k100nsPerSec) - (int64_t)(WIN_EPOCH_DIFF_100NS / k100nsPerSec);
}

// In 100 ns steps, added by NowFileTime. A negative offset works through unsigned wraparound.
std::atomic<LONGLONG> gClockOffset{0};

ULONGLONG NowFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (ULONGLONG)ts.tv_sec * k100nsPerSec + (ULONGLONG)ts.tv_nsec / 100u + WIN_EPOCH_DIFF_100NS +
         (ULONGLONG)gClockOffset.load(std::memory_order_relaxed);
}

// Days from 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: April is 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the year is 1969, era 4, year of era 369 and
  // day of year 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + (int64_t)doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years; the last step moves January and
// February back into the next calendar year.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: for 146096 it keeps the result at 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int64_t)yoe + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The day of the week is not checked. Every date up to the end of 30827 fits a signed 64-bit count
// of 100 ns steps.
bool ValidSystemTime(const SYSTEMTIME& st) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12) return false;
  unsigned dim = kDays[st.wMonth - 1] + (st.wMonth == 2 && IsLeap(st.wYear) ? 1 : 0);
  return st.wDay >= 1 && st.wDay <= dim && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

// Day since 1970 (rounded down, also before 1970) of seconds since 1970.
int64_t DayOf(int64_t unixSec) { return unixSec >= 0 ? unixSec / 86400 : -((-unixSec + 86399) / 86400); }

void FillSystemTime(int64_t unixSec, unsigned ms, SYSTEMTIME* st) {
  int64_t days = DayOf(unixSec);
  // DayOf rounds down, so this lies in 0..86399 even before 1970: second -1 is day -1, second
  // 86399.
  int64_t secs = unixSec - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  st->wYear = (WORD)y;
  st->wMonth = (WORD)m;
  st->wDay = (WORD)d;
  // The + 7 lifts a negative remainder: day -1 gives (-1 + 11) % 7 = 3, a Wednesday.
  st->wDayOfWeek = (WORD)(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = (WORD)(secs / 3600);
  st->wMinute = (WORD)(secs / 60 % 60);
  st->wSecond = (WORD)(secs % 60);
  st->wMilliseconds = (WORD)ms;
}

BOOL SetClock(ULONGLONG utc) {
  WinSetClockHook hook;
  void* ctx;
  {
    // Hook and context are copied as a pair, and the hook is called after the lock is released, so
    // it may itself call SetWinClockHook without a deadlock.
    std::lock_guard<std::mutex> g(gClockLock);
    hook = gClockHook;
    ctx = gClockContext;
  }
  if (hook) {
    // A hook takes the place of the system clock: its return value is a Windows error code, and
    // clock_settime is not reached.
    DWORD rc = hook(ctx, utc);
    if (rc != ERROR_SUCCESS) {
      SetLastError(rc);
      return FALSE;
    }
    return TRUE;
  }
  ULONGLONG u = utc - WIN_EPOCH_DIFF_100NS;
  timespec ts;
  ts.tv_sec = (time_t)(u / k100nsPerSec);
  ts.tv_nsec = (long)(u % k100nsPerSec) * 100;
  if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
    SetLastError(errno == EPERM ? ERROR_PRIVILEGE_NOT_HELD : WinErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// Local offset from UTC in seconds for the local time given as seconds since 1970.
bool LocalToUtc(int64_t localSec, int64_t* utcSec) {
  // The result is the UTC time itself, not an offset; callers subtract to get the offset.
  std::tm tm{};
  int64_t days = DayOf(localSec);
  int64_t secs = localSec - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  tm.tm_year = (int)(y - 1900);
  tm.tm_mon = (int)m - 1;
  tm.tm_mday = (int)d;
  tm.tm_hour = (int)(secs / 3600);
  tm.tm_min = (int)(secs / 60 % 60);
  tm.tm_sec = (int)(secs % 60);
  // Lets the C library decide whether summer time applies on that date.
  tm.tm_isdst = -1;
  // -1 is also a valid result, one second before 1970, so only errno tells it from a failure and
  // must be cleared first.
  errno = 0;
  time_t t = mktime(&tm);
  if (t == (time_t)-1 && errno != 0) return false;
  *utcSec = (int64_t)t;
  return true;
}

}  // namespace

namespace {
std::atomic<LONGLONG> gTickOffset{0};
}

LONGLONG SetWinTickOffset(LONGLONG offset) { return gTickOffset.exchange(offset); }

namespace {
// The scaled tick clock: ticks = base + (real - realBase) x scale, the base
// moved on at each change of scale so the ticks never jump.
std::atomic<bool> gScaled{false};
// Guards the two bases, which have to change together with the scale.
std::mutex gScaleLock;
std::atomic<double> gScale{1};
ULONGLONG gRealBase = 0, gTickBase = 0;

// Call with gScaleLock held and real not below gRealBase; the unsigned difference would wrap
// otherwise.
ULONGLONG ScaledMs(ULONGLONG real) {
  return gTickBase + (ULONGLONG)((double)(real - gRealBase) * gScale.load());
}
}  // namespace

double SetWinTimeScale(double scale) {
  // Written as a negation so that NaN falls back to 1 as well as zero and negative values.
  if (!(scale > 0)) scale = 1;
  std::lock_guard<std::mutex> hold(gScaleLock);
  const ULONGLONG real = winimpl::NowMs();
  // Must come before the new scale is stored, as the time so far ran at the old one. With both
  // bases at 10000 and scale 2, real 11000 gives 12000; that becomes the new base.
  gTickBase = gScaled.load() ? ScaledMs(real) : real;
  gRealBase = real;
  const double old = gScale.exchange(scale);
  // Stays set even when the scale returns to 1, because the ticks gained or lost by then live in
  // the bases.
  gScaled = true;
  return old;
}

double WinTimeScale() { return gScale.load(std::memory_order_relaxed); }

// Keeps the low 32 bits, so it starts again from 0 after about 49.7 days.
DWORD GetTickCount() { return (DWORD)GetTickCount64(); }

ULONGLONG GetTickCount64() {
  ULONGLONG ms;
  if (gScaled.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(gScaleLock);
    // The real time is read under the lock; read before it, a change of scale in between could
    // leave it older than the new base.
    ms = ScaledMs(winimpl::NowMs());
  } else {
    ms = winimpl::NowMs();
  }
  return ms + (ULONGLONG)gTickOffset.load(std::memory_order_relaxed);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Counts 100 ns steps, matching the fixed frequency of 10000000 reported below. Neither the time
  // scale nor the tick offset applies.
  count->QuadPart = (LONGLONG)ts.tv_sec * 10000000LL + ts.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  frequency->QuadPart = 10000000LL;
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) { *time = U64ToFileTime(NowFileTime()); }

void GetSystemTime(SYSTEMTIME* time) {
  FILETIME ft = U64ToFileTime(NowFileTime());
  FileTimeToSystemTime(&ft, time);
}

void GetLocalTime(SYSTEMTIME* time) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t t = ts.tv_sec;
  localtime_r(&t, &tm);
  time->wYear = (WORD)(tm.tm_year + 1900);
  time->wMonth = (WORD)(tm.tm_mon + 1);
  time->wDay = (WORD)tm.tm_mday;
  time->wDayOfWeek = (WORD)tm.tm_wday;
  time->wHour = (WORD)tm.tm_hour;
  time->wMinute = (WORD)tm.tm_min;
  time->wSecond = (WORD)tm.tm_sec;
  time->wMilliseconds = (WORD)(ts.tv_nsec / 1000000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft || !ValidSystemTime(*st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The 1601 date is day -134774, so 1970-01-01 becomes day 134774 of the FILETIME count.
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  ULONGLONG v = (ULONGLONG)days * 86400ULL + st->wHour * 3600ULL + st->wMinute * 60ULL + st->wSecond;
  v = v * k100nsPerSec + st->wMilliseconds * 10000ULL;
  *ft = U64ToFileTime(v);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG v = FileTimeToU64(*ft);
  // Counts with the top bit set are refused, which also keeps the year within a WORD.
  if (v >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The rest below a millisecond is cut off: 1234567 steps into a second give 123 ms.
  unsigned ms = (unsigned)(v % k100nsPerSec / 10000);
  FillSystemTime(UnixSeconds(v), ms, st);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Uses the zone offset in force at the given time, not today's. Adding whole seconds to the
  // original count keeps its fraction.
  ULONGLONG v = FileTimeToU64(*utc);
  time_t t = (time_t)UnixSeconds(v);
  std::tm tm{};
  localtime_r(&t, &tm);
  *local = U64ToFileTime(v + (ULONGLONG)((int64_t)tm.tm_gmtoff * (int64_t)k100nsPerSec));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG v = FileTimeToU64(*local);
  // The seconds serve only to find the offset. In a zone two hours ahead, 7200 seconds are taken
  // off the full count, so the fraction survives.
  int64_t localSec = UnixSeconds(v);
  int64_t utcSec;
  if (!LocalToUtc(localSec, &utcSec)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *utc = U64ToFileTime(v - (ULONGLONG)((localSec - utcSec) * (int64_t)k100nsPerSec));
  return TRUE;
}

// Compares as unsigned 64-bit counts; both pointers must be valid, as they are read unchecked.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  ULONGLONG x = FileTimeToU64(*a), y = FileTimeToU64(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A null or impossible date is refused by the conversion, before the clock is touched.
BOOL SetSystemTime(const SYSTEMTIME* utc) {
  FILETIME ft;
  if (!SystemTimeToFileTime(utc, &ft)) return FALSE;
  return SetClock(FileTimeToU64(ft));
}

BOOL SetLocalTime(const SYSTEMTIME* local) {
  FILETIME lft, ft;
  if (!SystemTimeToFileTime(local, &lft)) return FALSE;
  if (!LocalFileTimeToFileTime(&lft, &ft)) return FALSE;
  return SetClock(FileTimeToU64(ft));
}

LONGLONG SetWinClockOffset(LONGLONG offset) { return gClockOffset.exchange(offset); }

WinSetClockHook SetWinClockHook(WinSetClockHook hook, void* context) {
  // Swaps hook and context together. A SetClock call that already copied the old pair may still
  // run it after this returns, so the old context must outlive such calls.
  std::lock_guard<std::mutex> g(gClockLock);
  WinSetClockHook old = gClockHook;
  gClockHook = hook;
  gClockContext = context;
  return old;
}
