// Times of the GPS window: the date and time text, sidereal time, and whether
// this process may set the system clock.
#pragma once

#include <cstdint>

#include "win/base.h"

namespace qtool {

// " Mon, 05 Jan 2026 13:07:10": seconds rounded (501 ms and up), the carry
// passed through minute, hour, date and day name.
void FormatDateTime(const SYSTEMTIME* time, uint32_t high, char* text);

// Greenwich mean sidereal time in hours from a Julian date.
double GreenwichSiderealTime(double julianDate);
// Local sidereal time in [0, 24) hours; longitude in radians, east positive.
double LocalSiderealTime(double gmstHours, double longitude);

// True when the process holds CAP_SYS_TIME in its effective set.
bool IsAdministrator();

}  // namespace qtool
