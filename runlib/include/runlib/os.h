// Astronomical time base and clocks: Julian Dates, day fractions, the
// high-resolution tick counter, uptime, and the calling thread's message queue.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace os {

extern uint32_t Platform;

// Julian Dates (day starts at noon) with the Gregorian reform of 1582-10-15.
double JD(int32_t year, int32_t month, int32_t day, double dayFraction);
double SystemTimeToJD(const SYSTEMTIME& time);
// A JD outside the calendar (years 0 to 9999 for a SYSTEMTIME, -4712 from
// JD 0 on to 9999 for iJD) or not a number gives FALSE and the unknown date:
// a zeroed SYSTEMTIME, year, month and day 0.
BOOLEAN JDToSystemTime(double jd, SYSTEMTIME* time);
BOOLEAN iJD(double jd, int32_t* year, int32_t* month, int32_t* day, double* dayFraction);

double HMS2fd(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond);
// TRUE when the fraction rounded up to the next day (hour 24).
BOOLEAN fd2HMS(double dayFraction, uint32_t* hour, uint32_t* minute, uint32_t* second,
               uint32_t* millisecond);
double frac(double x);
double Days(uint32_t years, uint32_t months, uint32_t days, double fraction);
void iDays(double span, uint32_t* years, uint32_t* months, uint32_t* days, double* fraction);

BOOLEAN HiResTimerExists();
int64_t GetHiResHz();
int64_t GetHiResTicks();
// Returns now minus *stored and stores now.
int64_t GetHiResDifference(int64_t* stored);
int64_t HiResTicksToMS(int64_t ticks);
double HiResTicksToLRMS(int64_t ticks);
double HiResTicksToLRS(int64_t ticks);
uint32_t GetUptimeMS();
int64_t GetUptimeMS64();

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags);
BOOLEAN WindowsQueueEmpty();

// Start-up step of the library.
void __INIT();

}  // namespace os
