// Julian Dates (Meeus) with the Gregorian reform of 1582-10-15, day
// fractions and spans of days.
#include <cmath>

#include "runlib/os.h"

namespace os {

namespace {

constexpr double kOneMsInDays = 1.1574074074074074e-8;

// The day numbers Z of -4712-01-01 (JD 0), 0000-01-01 (Julian calendar) and
// 9999-12-31: the dates a calendar holds, those a SYSTEMTIME holds. Beyond
// them (or NaN) the arithmetic below would leave int32.
constexpr double kJD0Z = 0, kFirstZ = 1721058, kLastZ = 5373484;

bool InCalendar(double z, double first = kFirstZ) { return z >= first && z <= kLastZ; }

// Calendar date of the Julian Day number Z (noon-based day count + 0.5).
void CalendarOf(double z, int32_t* year, int32_t* month, int32_t* day) {
  double a = z;
  if (z >= 2299161) {
    const double alpha = std::trunc((z - 1867216.25) / 36524.25);
    a = z + 1 + alpha - std::trunc(alpha / 4);
  }
  const double b = a + 1524;
  const double c = std::trunc((b - 122.1) / 365.25);
  const double d = std::trunc(365.25 * c);
  const double e = std::trunc((b - d) / 30.6001);
  *day = static_cast<int32_t>(std::trunc(b - d - std::trunc(30.6001 * e)));
  *month = static_cast<int32_t>(e > 13 ? e - 13 : e - 1);
  *year = static_cast<int32_t>(*month < 3 ? c - 4715 : c - 4716);
}

// Z and F of JD + 0.5, a fraction within a millisecond of the next day
// counting as the next day.
void Split(double jd, double* z, double* f) {
  const double t = jd + 0.5;
  *z = std::floor(t);
  *f = t - *z;
  if (1 - *f < kOneMsInDays) {
    *f = 0;
    *z += 1;
  }
}

uint32_t U32(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }

}  // namespace

double JD(int32_t year, int32_t month, int32_t day, double dayFraction) {
  int32_t y = year;
  int32_t m = month;
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  const int32_t a = y / 100;
  int32_t b = 2 - a + a / 4;
  if (y < 1582 || (y == 1582 && m < 10) || (y == 1582 && m == 10 && day < 15)) b = 0;
  const double yearDays = y < 0 ? std::trunc(365.25 * y - 0.75) : std::trunc(365.25 * y);
  const int64_t sum = static_cast<int64_t>(yearDays) + static_cast<int64_t>(std::trunc(30.6001 * (m + 1))) + day + b;
  return static_cast<double>(static_cast<int32_t>(sum)) + 1720994.5 + dayFraction;
}

double SystemTimeToJD(const SYSTEMTIME& t) {
  const double fd = (((t.wMilliseconds / 1000.0 + t.wSecond) / 60.0 + t.wMinute) / 60.0 + t.wHour) / 24.0;
  return JD(t.wYear, t.wMonth, t.wDay, fd);
}

BOOLEAN iJD(double jd, int32_t* year, int32_t* month, int32_t* day, double* dayFraction) {
  double z, f;
  Split(jd, &z, &f);
  if (!InCalendar(z, kJD0Z)) {
    *year = *month = *day = 0;
    *dayFraction = 0;
    return FALSE;
  }
  CalendarOf(z, year, month, day);
  *dayFraction = f;
  return TRUE;
}

BOOLEAN JDToSystemTime(double jd, SYSTEMTIME* time) {
  double z, f;
  Split(jd, &z, &f);
  uint32_t h = 0, m = 0, s = 0, ms = 0;
  if (InCalendar(z) && fd2HMS(f, &h, &m, &s, &ms)) {
    // Rounded up to midnight: the date moves with it.
    z += 1;
    h = m = s = ms = 0;
  }
  if (!InCalendar(z)) {
    *time = SYSTEMTIME{};
    return FALSE;
  }
  int32_t y, mo, d;
  CalendarOf(z, &y, &mo, &d);
  // The weekday of the date actually reported, after every carry.
  const double dow = std::fmod(z + 1, 7.0);
  time->wYear = static_cast<WORD>(y);
  time->wMonth = static_cast<WORD>(mo);
  time->wDayOfWeek = static_cast<WORD>(dow < 0 ? dow + 7 : dow);
  time->wDay = static_cast<WORD>(d);
  time->wHour = static_cast<WORD>(h);
  time->wMinute = static_cast<WORD>(m);
  time->wSecond = static_cast<WORD>(s);
  time->wMilliseconds = static_cast<WORD>(ms);
  return TRUE;
}

double HMS2fd(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) {
  return hour / 24.0 + minute / 1440.0 + second / 86400.0 + millisecond / 86400000.0;
}

BOOLEAN fd2HMS(double dayFraction, uint32_t* hour, uint32_t* minute, uint32_t* second,
               uint32_t* millisecond) {
  double r = 24 * dayFraction;
  double h = std::trunc(r);
  r = 60 * (r - h);
  double m = std::trunc(r);
  r = 60 * (r - m);
  double s = std::trunc(r);
  double ms = std::trunc(1000 * (r - s) + 0.5);
  if (ms == 1000) {
    s += 1;
    ms = 0;
  }
  if (s == 60) {
    m += 1;
    s = 0;
  }
  if (m == 60) {
    h += 1;
    m = 0;
  }
  *hour = U32(h);
  *minute = U32(m);
  *second = U32(s);
  *millisecond = U32(ms);
  return h == 24 ? 1 : 0;
}

double frac(double x) { return x - std::trunc(x); }

double Days(uint32_t years, uint32_t months, uint32_t days, double fraction) {
  return years * 365.25 + months * 30.6001 + days + fraction;
}

void iDays(double span, uint32_t* years, uint32_t* months, uint32_t* days, double* fraction) {
  double r = span / 365.25 + 1e-15;
  const double y = std::trunc(r);
  r = (r - y) * 365.25 / 30.6001 + 1e-15;
  const double mo = std::trunc(r);
  r = (r - mo) * 30.6001;
  const double d = std::trunc(r);
  const double f = std::trunc((r - d) * 86400000 + 0.5) / 86400000;
  uint32_t yy = U32(y), mm = U32(mo), dd = U32(d);
  uint32_t h, mi, s, ms;
  if (fd2HMS(f, &h, &mi, &s, &ms)) dd += 1;
  if (dd == 31) {
    mm += 1;
    dd = 0;
  }
  if (mm == 13) {
    yy += 1;
    mm = 1;
  }
  *years = yy;
  *months = mm;
  *days = dd;
  *fraction = f;
}

}  // namespace os
