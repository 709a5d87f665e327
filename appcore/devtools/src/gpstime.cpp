/*
 * Turns a calendar record into display text, a Julian Date into sidereal hours, and asks the
 * kernel whether this process may set the clock. The functions keep no state between calls.
 * FormatDateTime rounds a copy of its input with AddSecond, and both sidereal functions bring
 * their result into range with Wrap; the Greenwich result is the first argument of the local one.
 */
#include "devtools/gpstime.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "runlib/Str.h"

namespace qtool {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps an invalid month from indexing outside the table.
  if (m < 1 || m > 12) return 31;
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// One second later, field by field, so that a record outside the calendar
// still carries as far as it can.
void AddSecond(SYSTEMTIME* t) {
  if (++t->wSecond < 60) return;
  t->wSecond = 0;
  if (++t->wMinute < 60) return;
  t->wMinute = 0;
  if (++t->wHour < 24) return;
  t->wHour = 0;
  // A weekday above 6 stays as it is, and FormatDateTime then prints no day name.
  if (t->wDayOfWeek <= 6) t->wDayOfWeek = (t->wDayOfWeek + 1) % 7;
  if (++t->wDay <= DaysInMonth(t->wYear, t->wMonth)) return;
  t->wDay = 1;
  if (t->wMonth < 1 || t->wMonth > 12) return;
  if (++t->wMonth <= 12) return;
  t->wMonth = 1;
  ++t->wYear;
}

double Wrap(double v, double period) {
  v = std::fmod(v, period);
  if (v < 0) v += period;
  // A tiny negative value plus the period can round up to the period itself; that counts as 0.
  return v >= period ? 0 : v;
}

}  // namespace

void FormatDateTime(const SYSTEMTIME* time, uint32_t high, char* text) {
  static const char* const kDays[7] = {" Sun, ", " Mon, ", " Tue, ", " Wed, ",
                                       " Thu, ", " Fri, ", " Sat, "};
  static const char* const kMonths[12] = {" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                                          " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};
  SYSTEMTIME t = *time;
  // Rounds up from 501 ms: 23:59:59.501 on 31 Dec becomes 00:00:00 on 1 Jan. Records with
  // impossible times are left unrounded.
  if (t.wMilliseconds >= 501 && t.wSecond < 60 && t.wMinute < 60 && t.wHour < 24) AddSecond(&t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%02u%s%u %02u:%02u:%02u",
                t.wDayOfWeek <= 6 ? kDays[t.wDayOfWeek] : "", t.wDay % 100u,
                t.wMonth >= 1 && t.wMonth <= 12 ? kMonths[t.wMonth - 1] : "", t.wYear,
                t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u);
  const uint32_t limit = high < 63 ? high : 63;
  Str::CopyA(limit, text, sizeof buf - 1, buf);
}

double GreenwichSiderealTime(double julianDate) {
  // Days since the J2000.0 epoch; at d = 0 the result is 280.46061837 / 15, about 18.697 hours.
  const double d = julianDate - 2451545.0;
  const double T = d / 36525;
  const double theta = 280.46061837 + 360.98564736629 * d + 0.000388 * T * T;
  return Wrap(theta, 360.0) / 15;
}

double LocalSiderealTime(double gmstHours, double longitude) {
  // Longitude is in radians, east positive: 20 h at pi/2 gives 20 + 6 = 26, wrapped to 2 h.
  return Wrap(gmstHours + longitude * 57.29577951308232 / 15, 24.0);
}

bool IsAdministrator() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Pid 0 means the calling process; a failed query counts as no permission.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

}  // namespace qtool
