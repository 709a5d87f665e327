/*
 * Checks conversions between calendar dates, Julian day numbers and SYSTEMTIME, the splitting of
 * days into smaller units, the clocks, and waiting on messages and handles. The date tests convert
 * in both directions against fixed tables, with extra cases where rounding to a millisecond
 * carries into the next day or where a date falls out of range. The clock tests rely on order and
 * tolerances, since real times vary. The message test shares the queue of the thread it runs on,
 * so it must empty that queue first.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <thread>

#include <gtest/gtest.h>

#include "os_ticks.h"
#include "runlib/os.h"
#include "win/message.h"
#include "win/sync.h"

namespace {

// Julian days begin at noon, so midnight falls on a half. Years are astronomical: year 0 exists
// and -1 comes before it. The weekday counts from Sunday as 0, as in SYSTEMTIME, so 2000-01-01, a
// Saturday, has 6.
struct CalendarDay {
  int32_t year, month, day;
  double jd;  // at midnight
  int dayOfWeek;
};

// Gregorian dates from Python's date.toordinal() + 1721424.5; Julian-calendar
// dates (before 1582-10-15, astronomical years) counted back day by day from
// the reform with the Julian leap rule.
const CalendarDay kDays[] = {
    {1582, 10, 15, 2299160.5, 5},
    {1582, 10, 16, 2299161.5, 6},
    {1582, 11, 1, 2299177.5, 1},
    {1582, 12, 31, 2299237.5, 5},
    {1583, 1, 1, 2299238.5, 6},
    {1583, 2, 28, 2299296.5, 1},
    {1600, 2, 29, 2305506.5, 2},
    {1700, 2, 28, 2342030.5, 0},
    {1700, 3, 1, 2342031.5, 1},
    {1900, 2, 28, 2415078.5, 3},
    {1900, 3, 1, 2415079.5, 4},
    {2000, 1, 1, 2451544.5, 6},
    {2000, 2, 29, 2451603.5, 2},
    {2000, 3, 1, 2451604.5, 3},
    {1858, 11, 17, 2400000.5, 3},
    {1970, 1, 1, 2440587.5, 4},
    {2024, 2, 29, 2460369.5, 4},
    {2100, 3, 1, 2488128.5, 1},
    {9999, 12, 31, 5373483.5, 5},
    {2457, 11, 11, 2618775.5, 0},
    {6628, 8, 9, 4142107.5, 6},
    {3934, 12, 24, 3158280.5, 1},
    {7914, 9, 22, 4611852.5, 2},
    {7640, 7, 20, 4511713.5, 5},
    {8799, 7, 24, 4935032.5, 6},
    {9925, 6, 1, 5346242.5, 1},
    {7284, 2, 18, 4381534.5, 5},
    {7055, 5, 18, 4297982.5, 5},
    {3400, 11, 6, 2963193.5, 4},
    {8669, 8, 27, 4887585.5, 5},
    {4459, 11, 17, 3349996.5, 1},
    {2293, 2, 15, 2558606.5, 3},
    {8525, 3, 19, 4834829.5, 1},
    {9260, 3, 24, 5103288.5, 3},
    {2164, 10, 17, 2511734.5, 3},
    {6908, 3, 25, 4244238.5, 0},
    {7361, 10, 30, 4409912.5, 5},
    {5124, 10, 5, 3592839.5, 0},
    {8185, 1, 1, 4710570.5, 6},
    {6304, 2, 5, 4023582.5, 5},
    {9908, 8, 9, 5340102.5, 0},
    {5188, 4, 22, 3616049.5, 5},
    {1957, 11, 20, 2436162.5, 3},
    {8958, 11, 23, 4993228.5, 4},
    {9134, 10, 27, 5057483.5, 6},
    {6534, 7, 3, 4107737.5, 6},
    {8208, 8, 20, 4719201.5, 6},
    {6595, 5, 25, 4129978.5, 1},
    {3169, 9, 21, 2878776.5, 0},
    {8554, 12, 27, 4845704.5, 5},
    {5551, 7, 21, 3748721.5, 6},
    {3096, 6, 3, 2852004.5, 3},
    {3276, 8, 19, 2917825.5, 3},
    {6612, 10, 21, 4136336.5, 3},
    {7149, 10, 26, 4332476.5, 3},
    {3802, 4, 1, 3109801.5, 4},
    {7857, 10, 9, 4591051.5, 5},
    {9560, 9, 15, 5213035.5, 4},
    {9805, 6, 28, 5302440.5, 5},
    {8074, 5, 21, 4670168.5, 1},
    {6368, 6, 28, 4047102.5, 5},
    {2201, 1, 6, 2524963.5, 2},
    {2839, 1, 14, 2757996.5, 5},
    {2777, 3, 26, 2735422.5, 6},
    {1582, 10, 4, 2299159.5, 4},
    {1582, 10, 3, 2299158.5, 3},
    {1582, 3, 1, 2298942.5, 4},
    {1582, 2, 28, 2298941.5, 3},
    {1500, 3, 1, 2268992.5, 0},
    {1500, 2, 29, 2268991.5, 6},
    {1387, 4, 5, 2227753.5, 5},
    {1110, 4, 30, 2126604.5, 6},
    {1068, 1, 17, 2111160.5, 4},
    {1000, 2, 29, 2086366.5, 4},
    {997, 8, 22, 2085445.5, 0},
    {416, 5, 20, 1873141.5, 6},
    {1, 1, 1, 1721423.5, 6},
    {0, 12, 31, 1721422.5, 5},
    {0, 2, 29, 1721116.5, 0},
    {0, 1, 1, 1721057.5, 4},
    {-1, 12, 31, 1721056.5, 3},
    {-12, 5, 4, 1716798.5, 1},
    {-100, 2, 29, 1684591.5, 1},
    {-127, 6, 23, 1674844.5, 5},
    {-287, 11, 1, 1616535.5, 6},
    {-375, 7, 14, 1584283.5, 3},
    {-450, 10, 7, 1556974.5, 1},
    {-892, 7, 20, 1395455.5, 0},
    {-1000, 3, 1, 1355867.5, 4},
    {-1064, 4, 24, 1332545.5, 6},
    {-1787, 1, 9, 1068364.5, 5},
    {-2459, 9, 28, 823178.5, 1},
    {-2586, 3, 27, 776606.5, 0},
    {-2713, 9, 19, 730395.5, 3},
    {-2833, 12, 4, 686641.5, 6},
    {-3345, 3, 7, 499361.5, 4},
    {-3446, 7, 30, 462616.5, 2},
    {-3528, 10, 9, 432737.5, 6},
    {-3529, 10, 26, 432388.5, 0},
    {-3542, 5, 13, 427474.5, 0},
    {-3775, 3, 9, 342306.5, 1},
    {-3825, 6, 21, 324147.5, 0},
    {-4000, 6, 15, 260223.5, 0},
    {-4376, 8, 9, 122944.5, 5},
    {-4712, 1, 2, 0.5, 2},
    {-4712, 1, 1, -0.5, 1},
};

TEST(OsJulian, CalendarTable) {
  for (const CalendarDay& c : kDays) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(os::JD(c.year, c.month, c.day, 0), c.jd);
    // Exact comparison works because halves and quarters of a day have exact binary forms at this
    // size.
    EXPECT_EQ(os::JD(c.year, c.month, c.day, 0.75), c.jd + 0.75);
    int32_t y, m, d;
    double f;
    os::iJD(c.jd + 0.25, &y, &m, &d, &f);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_NEAR(f, 0.25, 1e-9);
    // The unsigned wYear cannot hold the negative years, so the SYSTEMTIME checks start at year 1.
    if (c.year >= 1) {
      SYSTEMTIME st;
      os::JDToSystemTime(c.jd + 0.5, &st);  // noon
      EXPECT_EQ(st.wYear, c.year);
      EXPECT_EQ(st.wMonth, c.month);
      EXPECT_EQ(st.wDay, c.day);
      EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek);
      EXPECT_EQ(st.wHour, 12);
      EXPECT_EQ(os::SystemTimeToJD(st), c.jd + 0.5);
    }
  }
}

// The day after 1582-10-04 in the Julian calendar is 1582-10-15 in the Gregorian one, so their
// numbers differ by just 1. The skipped 1582-10-14 counts on from the 4th, ten days later, and so
// shares its number with the Gregorian 24th.
TEST(OsJulian, ReformAndEpochEdges) {
  EXPECT_EQ(os::JD(2000, 1, 1, 0.5), 2451545.0);
  EXPECT_EQ(os::JD(1582, 10, 15, 0), 2299160.5);
  EXPECT_EQ(os::JD(1582, 10, 4, 0), 2299159.5);
  // The ten dropped days are still Julian-calendar dates to the formula.
  EXPECT_EQ(os::JD(1582, 10, 14, 0), 2299169.5);
  EXPECT_EQ(os::JD(-4712, 1, 1, 0.5), 0.0);
  SYSTEMTIME st;
  os::JDToSystemTime(2451545.0, &st);
  EXPECT_EQ(st.wYear, 2000);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(st.wMinute, 0);
  EXPECT_EQ(st.wSecond, 0);
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(st.wDayOfWeek, 6);
}

// The time is rounded to the nearest millisecond, and the date and weekday must follow the rounded
// value. Just 0.2 ms before midnight on 1999-12-31 becomes 2000-01-01 00:00, so a weekday taken
// from the unrounded day would be Friday (5) instead of Saturday (6).
TEST(OsJulian, CarryToNextDayMovesTheWeekday) {
  struct Case {
    double jd;
    WORD year, month, day, dow, hour, minute, second, ms;
  } cases[] = {
      // Half a millisecond before midnight: midnight of the next day.
      {2451544.5 - 0.5 / 86400000.0, 2000, 1, 1, 6, 0, 0, 0, 0},
      // New year's eve 1999, 23:59:59.999: stays on Friday.
      {2451544.5 - 1.0 / 86400000.0 - 1e-10, 1999, 12, 31, 5, 23, 59, 59, 999},
      {2451544.5 - 0.2 / 86400000.0, 2000, 1, 1, 6, 0, 0, 0, 0},
      {2460000.5 + 1.2 / 86400000.0, 2023, 2, 25, 6, 0, 0, 0, 1},
      {2451545.0 + 0.25 + 1.0 / 86400.0, 2000, 1, 1, 6, 18, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::fixed << c.jd);
    SYSTEMTIME st;
    os::JDToSystemTime(c.jd, &st);
    EXPECT_EQ(st.wYear, c.year);
    EXPECT_EQ(st.wMonth, c.month);
    EXPECT_EQ(st.wDay, c.day);
    EXPECT_EQ(st.wDayOfWeek, c.dow);
    EXPECT_EQ(st.wHour, c.hour);
    EXPECT_EQ(st.wMinute, c.minute);
    EXPECT_EQ(st.wSecond, c.second);
    EXPECT_EQ(st.wMilliseconds, c.ms);
  }
}

// For these dates neighbouring doubles lie about 0.04 ms apart, so a Julian day cannot hold each
// millisecond exactly, but rounding to the nearest one recovers it.
TEST(OsJulian, SystemTimeRoundTripsToTheMillisecond) {
  for (int i = 0; i < 2000; ++i) {
    SYSTEMTIME in{};
    in.wYear = static_cast<WORD>(1990 + i % 60);
    in.wMonth = static_cast<WORD>(1 + i % 12);
    // Days stay at 28 or below so that the date exists in every month.
    in.wDay = static_cast<WORD>(1 + (i * 7) % 28);
    in.wHour = static_cast<WORD>((i * 5) % 24);
    in.wMinute = static_cast<WORD>((i * 13) % 60);
    in.wSecond = static_cast<WORD>((i * 17) % 60);
    // 331 and 1000 share no factor, so the 2000 rounds go through each millisecond value twice.
    in.wMilliseconds = static_cast<WORD>((i * 331) % 1000);
    SYSTEMTIME out;
    os::JDToSystemTime(os::SystemTimeToJD(in), &out);
    ASSERT_EQ(out.wYear, in.wYear) << i;
    ASSERT_EQ(out.wMonth, in.wMonth) << i;
    ASSERT_EQ(out.wDay, in.wDay) << i;
    ASSERT_EQ(out.wHour, in.wHour) << i;
    ASSERT_EQ(out.wMinute, in.wMinute) << i;
    ASSERT_EQ(out.wSecond, in.wSecond) << i;
    ASSERT_EQ(out.wMilliseconds, in.wMilliseconds) << i;
  }
}

// JDs of the calendar's edges from Python's proleptic calendar
// (date.toordinal() + 1721424.5): 9999-12-31 is 5373483.5, and the Julian
// calendar's 0000-01-01 366 days before its 0001-01-01, 1721423.5.
TEST(OsJulian, DatesOutsideTheCalendarAreUnknown) {
  // The two conversions have different lower limits: a SYSTEMTIME starts at year 0, while iJD goes
  // back to the day of JD 0, which begins at -0.5. Both stop before 10000-01-01. A time 0.1 ms
  // before that midnight is refused too, because it rounds up to it.
  struct Case {
    double jd;
    bool systemTime, calendar;  // inside what a SYSTEMTIME holds, what iJD gives
    int32_t year, month, day;
  } cases[] = {
      {1e20, false, false, 0, 0, 0},
      {-1e20, false, false, 0, 0, 0},
      {NAN, false, false, 0, 0, 0},
      {INFINITY, false, false, 0, 0, 0},
      {-INFINITY, false, false, 0, 0, 0},
      {5373484.5, false, false, 0, 0, 0},               // 10000-01-01
      {5373484.5 - 0.1 / 86400000.0, false, false, 0, 0, 0},  // rounds to its midnight
      {5373484.4, true, true, 9999, 12, 31},
      {1721057.5, true, true, 0, 1, 1},
      {1721057.4, false, true, -1, 12, 31},
      {-0.5, false, true, -4712, 1, 1},                // JD 0's day
      {-0.6, false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.jd);
    SYSTEMTIME st;
    // Filled with a non-zero pattern so that the zeros expected after a failure must have been
    // written by the call.
    std::memset(&st, 0x5A, sizeof st);
    EXPECT_EQ(os::JDToSystemTime(c.jd, &st) != 0, c.systemTime);
    if (c.systemTime) {
      EXPECT_EQ(st.wYear, c.year);
      EXPECT_EQ(st.wMonth, c.month);
      EXPECT_EQ(st.wDay, c.day);
    } else {
      const SYSTEMTIME zero{};
      EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0) << "the unknown date";
    }
    // The starting value 7 serves the same purpose here: a refused date has to set all four
    // outputs to 0.
    int32_t y = 7, m = 7, d = 7;
    double f = 7;
    EXPECT_EQ(os::iJD(c.jd, &y, &m, &d, &f) != 0, c.calendar);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    if (!c.calendar) {
      EXPECT_EQ(f, 0);
    }
  }
}

TEST(OsDayFractions, Table) {
  EXPECT_EQ(os::HMS2fd(12, 0, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(os::HMS2fd(6, 30, 15, 500), 0.25 + 30 / 1440.0 + 15 / 86400.0 + 500 / 86400000.0);
  struct Case {
    // A fraction that rounds up to a full day gives hour 24, not 0, and a return value of 1.
    // 0.9999999999 is less than 0.01 ms short of midnight, so it does this, while 23:59:59.999
    // stays in its day.
    double fd;
    uint32_t h, m, s, ms;
    bool nextDay;
  } cases[] = {
      {0.9999999999, 24, 0, 0, 0, true}, {0.5, 12, 0, 0, 0, false},
      {0, 0, 0, 0, 0, false},            {os::HMS2fd(23, 59, 59, 999), 23, 59, 59, 999, false},
      {os::HMS2fd(7, 8, 9, 10), 7, 8, 9, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fd);
    uint32_t h, m, s, ms;
    EXPECT_EQ(os::fd2HMS(c.fd, &h, &m, &s, &ms), c.nextDay ? 1 : 0);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(ms, c.ms);
  }
  EXPECT_DOUBLE_EQ(os::frac(3.75), 0.75);
  // The fraction keeps the sign of its argument, so the whole part is cut towards zero, not
  // rounded down to -4.
  EXPECT_DOUBLE_EQ(os::frac(-3.75), -0.75);
}

// A year counts as 365.25 days and a month as 30.6001, and iDays takes out the largest units
// first. For 3 years, 11 months and 20.5 days the span is 1452.8511; three years leave 357.1011,
// and eleven months of that leave 20.5. The parts come back unchanged because each remainder is
// smaller than the next larger unit.
TEST(OsDayFractions, SpansOfDays) {
  struct Case {
    uint32_t y, m, d;
    double f;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 3, 4, 0.5}, {10, 5, 12, 0.25}, {3, 11, 20, 0.5}, {0, 0, 17, 0.125}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "y " << c.m << "m " << c.d << "d " << c.f);
    const double span = os::Days(c.y, c.m, c.d, c.f);
    EXPECT_DOUBLE_EQ(span, c.y * 365.25 + c.m * 30.6001 + c.d + c.f);
    uint32_t y, m, d;
    double f;
    os::iDays(span, &y, &m, &d, &f);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    EXPECT_NEAR(f, c.f, 1e-8);
  }
  // A fraction that rounds to a whole day counts as one more day.
  uint32_t y, m, d;
  double f;
  os::iDays(5.9999999999, &y, &m, &d, &f);
  EXPECT_EQ(y, 0u);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(d, 6u);
}

TEST(OsClock, TicksAndUptime) {
  EXPECT_EQ(os::Platform, 2u);
  ASSERT_EQ(os::HiResTimerExists(), 1);
  EXPECT_GT(os::GetHiResHz(), 1000);
  int64_t stored = os::GetHiResTicks();
  Sleep(5);
  const int64_t d = os::GetHiResDifference(&stored);
  EXPECT_GT(d, 0);
  // One millisecond less than the sleep, to leave room for rounding and timer steps.
  EXPECT_GE(os::HiResTicksToMS(d), 4);
  EXPECT_GE(os::HiResTicksToLRMS(d), 4.0);
  EXPECT_NEAR(os::HiResTicksToLRS(d) * 1000, os::HiResTicksToLRMS(d), 1e-6);
  // Three times the tick rate is three seconds whatever the rate is, so this result can be exact.
  EXPECT_EQ(os::HiResTicksToMS(os::GetHiResHz() * 3), 3000);
  EXPECT_GE(os::GetHiResDifference(&stored), 0);

  int64_t last = os::GetUptimeMS64();
  EXPECT_GT(last, 0);
  // The 32-bit count should match the low half of the 64-bit one; the second of slack covers the
  // time between the two calls.
  EXPECT_LE(std::abs(static_cast<int64_t>(os::GetUptimeMS()) - (last & 0xFFFFFFFF)), 1000);
  for (int i = 0; i < 2000; ++i) {
    const int64_t now = os::GetUptimeMS64();
    // Equal values are allowed, since many readings fall within one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
  // Readers on several threads never see the count go back.
  auto reader = [] {
    // Each thread compares against its own last reading, as readings of different threads have no
    // fixed order.
    int64_t prev = os::GetUptimeMS64();
    for (int i = 0; i < 20000; ++i) {
      const int64_t now = os::GetUptimeMS64();
      if (now < prev) return false;
      prev = now;
    }
    return true;
  };
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = reader(); }), t2([&] { ok2 = reader(); });
  // The joins must come before the flags are read, because the threads write them.
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

// Add takes a 32-bit tick count and returns a 64-bit one. A count lower than the previous one
// means the counter has wrapped, which adds 2^32: after 0xFFFFFF00, the count 0x10 gives
// 0x100000010.
TEST(OsClock, AccumulatorCarriesAcrossTheWrap) {
  os::TickAccumulator a;
  EXPECT_EQ(a.Add(1000), 1000);
  EXPECT_EQ(a.Add(0xFFFFFF00u), 0xFFFFFF00);
  EXPECT_EQ(a.Add(0x10u), 0x100000010);  // wrapped
  // The same count again is no wrap, so nothing is added.
  EXPECT_EQ(a.Add(0x10u), 0x100000010);
  EXPECT_EQ(a.Add(0x7FFFFFFFu), 0x17FFFFFFF);
}

// A posted message or a handle wakes the wait; nothing times out.
TEST(OsMessages, WaitWakesOnPostedMessageAndOnHandles) {
  // Any message left in this thread's queue would end the first wait early and hide the timeout it
  // expects.
  MSG drain;
  while (PeekMessageA(&drain, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(os::WindowsQueueEmpty(), 1);
  // Auto-reset and initially unsignalled: one successful wait uses up the signal.
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(os::MsgWaitForMultipleObjectsEx(1, &ev, 20, QS_ALLINPUT, 0), WAIT_TIMEOUT);

  // Read here because inside the poster thread the call would return that thread's own id.
  const DWORD me = GetCurrentThreadId();
  std::thread poster([me] {
    Sleep(20);
    PostThreadMessageA(me, WM_USER + 5, 1, 2);
  });
  // A message is reported as one past the last handle, so with one handle the result is
  // WAIT_OBJECT_0 + 1. The long timeout just bounds a failing run. The wait leaves the message in
  // the queue, which is why the queue is not empty until PeekMessageA removes it.
  EXPECT_EQ(os::MsgWaitForMultipleObjectsEx(1, &ev, 20000, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 1);
  poster.join();
  EXPECT_EQ(os::WindowsQueueEmpty(), 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_EQ(os::WindowsQueueEmpty(), 1);

  std::thread setter([ev] {
    Sleep(20);
    SetEvent(ev);
  });
  // A signalled handle is reported by its index, here 0, which tells it apart from a message.
  EXPECT_EQ(os::MsgWaitForMultipleObjectsEx(1, &ev, 20000, QS_ALLINPUT, 0), WAIT_OBJECT_0);
  setter.join();
  // The auto-reset event was consumed by the wait.
  EXPECT_EQ(os::MsgWaitForMultipleObjectsEx(1, &ev, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  CloseHandle(ev);
}

}  // namespace
