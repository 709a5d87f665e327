// High-resolution ticks and uptime.
#include <mutex>

#include "os_ticks.h"
#include "runlib/os.h"
#include "win/clock.h"
#include "win/sync.h"

namespace os {

// Supplies a tick counter with its frequency, conversions to milliseconds and seconds, and an
// uptime that outlasts the 32-bit tick count. __INIT picks the performance counter if it reports a
// frequency; otherwise, and before __INIT runs, ticks are uptime milliseconds at 1000 Hz. Counter
// choice and frequency must change together, or the conversions would misread the ticks.
uint32_t Platform = 0;

namespace {

bool hiResExists = false;
int64_t hiResHz = 1000;
TickAccumulator uptime;
CRITICAL_SECTION uptimeLock;
std::once_flag uptimeLockMade;

void MakeLock() {
  std::call_once(uptimeLockMade, [] { InitializeCriticalSectionAndSpinCount(&uptimeLock, 100); });
}

}  // namespace

void __INIT() {
  Platform = 2;
  MakeLock();
  EnterCriticalSection(&uptimeLock);
  // With last back at 0, the next Add returns the full current tick count.
  uptime = TickAccumulator{};
  LeaveCriticalSection(&uptimeLock);
  LARGE_INTEGER f;
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
    hiResExists = true;
    hiResHz = f.QuadPart;
  } else {
    hiResExists = false;
    hiResHz = 1000;
  }
}

BOOLEAN HiResTimerExists() { return hiResExists ? 1 : 0; }

int64_t GetHiResHz() { return hiResHz; }

int64_t GetHiResTicks() {
  if (hiResExists) {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
  }
  return GetUptimeMS64();
}

int64_t GetHiResDifference(int64_t* stored) {
  const int64_t now = GetHiResTicks();
  const int64_t d = now - *stored;
  *stored = now;
  return d;
}

int64_t HiResTicksToMS(int64_t ticks) {
  // The product is formed in 128 bits because ticks * 1000 can exceed 64. The division drops
  // fractions: 1999 ticks at 1000000 Hz give 1 ms.
  return static_cast<int64_t>(static_cast<__int128>(ticks) * 1000 / hiResHz);
}

double HiResTicksToLRMS(int64_t ticks) {
  return static_cast<double>(static_cast<__int128>(ticks) * 1000) / static_cast<double>(hiResHz);
}

double HiResTicksToLRS(int64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(hiResHz); }

uint32_t GetUptimeMS() { return GetTickCount(); }

int64_t GetUptimeMS64() {
  // Uptime may be asked for before __INIT, so the lock is created here too, once.
  MakeLock();
  EnterCriticalSection(&uptimeLock);
  const int64_t r = uptime.Add(GetTickCount());
  LeaveCriticalSection(&uptimeLock);
  return r;
}

}  // namespace os
