#include "nmea.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runlib/os.h"

namespace nmea {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr uint32_t kFieldHigh = 127;

struct TLine {
  const char* text;
  uint32_t length;
};

// Field n (1 follows the first comma): its text up to ',', '*' or the end.
bool Field(const TLine& l, int n, char* out) {
  uint32_t i = 0;
  for (int k = 0; k < n; k++) {
    while (i < l.length && l.text[i] != ',' && l.text[i] != '*') i++;
    if (i >= l.length || l.text[i] != ',') {
      out[0] = 0;
      return false;
    }
    i++;
  }
  uint32_t j = 0;
  while (i < l.length && l.text[i] != ',' && l.text[i] != '*' && l.text[i] != '\r' && j < kFieldHigh)
    out[j++] = l.text[i++];
  out[j] = 0;
  return true;
}

// Optional '-', digits, optional '.' and decimals; empty reads as 0.
bool Number(const char* s, double* value) {
  *value = 0;
  const char* p = s;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p++;
  }
  double v = 0, scale = 1;
  bool dot = false, digits = false;
  for (; *p; p++) {
    if (*p >= '0' && *p <= '9') {
      digits = true;
      if (dot) {
        scale /= 10;
        v += (*p - '0') * scale;
      } else {
        v = v * 10 + (*p - '0');
      }
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  if (!digits && (negative || dot)) return false;
  *value = negative ? -v : v;
  return true;
}

double NumberOr0(const char* s) {
  double v;
  return Number(s, &v) ? v : 0.0;
}

// Leading whole digits at s[0..count-1]; false unless all are digits.
bool Digits(const char* s, int count, int* value) {
  int v = 0;
  for (int i = 0; i < count; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // lower case and anything else count as 0
}

// ddmm.mmm (degreeDigits 2) or dddmm.mmm (3) into radians; false when malformed.
bool Angle(const char* s, int degreeDigits, double maxDegrees, double* radians) {
  int degrees;
  if (std::strlen(s) < size_t(degreeDigits) + 2 || !Digits(s, degreeDigits, &degrees)) return false;
  double minutes;
  if (!Number(s + degreeDigits, &minutes) || minutes < 0 || minutes >= 60) return false;
  double d = degrees + minutes / 60.0;
  if (d > maxDegrees) return false;
  *radians = d * kDeg;
  return true;
}

// hhmmss.sss into seconds of the day.
bool TimeOfDay(const char* t, double* secondsOfDay) {
  int hours, minutes;
  double seconds;
  if (std::strlen(t) < 6 || !Digits(t, 2, &hours) || !Digits(t + 2, 2, &minutes) || !Number(t + 4, &seconds) ||
      hours > 23 || minutes > 59 || seconds < 0 || seconds >= 61)
    return false;
  *secondsOfDay = hours * 3600.0 + minutes * 60.0 + seconds;
  return true;
}

int BuildYear() {
  int year = 0;
  std::sscanf(__DATE__ + 7, "%d", &year);  // "Mmm dd yyyy"
  return year;
}

bool Rmc(const TLine& l, TDate* date) {
  *date = TDate{};
  char f[kFieldHigh + 1];
  Field(l, 2, f);
  if (f[0] != 'A' || f[1] != 0) return false;
  // NMEA 2.3 mode: estimated, manual, simulated or no fix are no time to trust.
  Field(l, 12, f);
  if (f[0] != 0 && f[0] != 'A' && f[0] != 'D') return false;
  char t[kFieldHigh + 1];
  Field(l, 1, t);
  double secondsOfDay;
  if (!TimeOfDay(t, &secondsOfDay)) return false;
  Field(l, 9, f);
  int day, month, yy;
  if (std::strlen(f) != 6 || !Digits(f, 2, &day) || !Digits(f + 2, 2, &month) || !Digits(f + 4, 2, &yy)) return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  // Two digits of year: the century that puts it from 20 years before this
  // build to 80 after (the host refuses what lies too far from the build).
  const int first = BuildYear() - 20;
  int year = first - first % 100 + yy;
  if (year < first) year += 100;
  if (month == 2 && day == 29 && !((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return false;
  date->valid = true;
  date->year = year;
  date->month = month;
  date->day = day;
  date->secondsOfDay = secondsOfDay;
  return true;
}

bool Gga(const TLine& l, const SYSTEMTIME& now, qgpsdrv::TGPSPosition* pos, TResult* r, const TDate* date) {
  char f[kFieldHigh + 1];
  Field(l, 7, f);
  // A count no receiver can have makes the sentence invalid.
  double inUse;
  if (!Number(f, &inUse) || inUse < 0 || inUse > 255) return false;
  r->satellitesInUse = int(inUse);
  Field(l, 6, f);
  // A fix needs a quality of 1 to 8 and the time and place it belongs to.
  if (f[0] < '1' || f[0] > '8' || f[1] != 0) return false;
  // Only a measured fix may set the clock: 6 is estimated, 7 manual, 8 simulated.
  const bool measured = f[0] <= '5';
  char hdopText[kFieldHigh + 1];
  Field(l, 8, hdopText);
  double hdop;
  // Receivers send 99.9 for an HDOP they do not know; above 20 a fix is poor.
  const bool sane = Number(hdopText, &hdop) && hdopText[0] && hdop > 0 && hdop <= 20;

  char t[kFieldHigh + 1];
  Field(l, 1, t);
  double secondsOfDay;
  if (!TimeOfDay(t, &secondsOfDay)) return false;
  const int hours = int(secondsOfDay / 3600);

  char lat[kFieldHigh + 1], ns[kFieldHigh + 1], lon[kFieldHigh + 1], ew[kFieldHigh + 1];
  Field(l, 2, lat);
  Field(l, 3, ns);
  Field(l, 4, lon);
  Field(l, 5, ew);
  double latitude, longitude;
  if (!Angle(lat, 2, 90, &latitude) || !Angle(lon, 3, 180, &longitude)) return false;
  if ((ns[0] != 'N' && ns[0] != 'S') || (ew[0] != 'E' && ew[0] != 'W')) return false;
  if (ns[0] == 'S') latitude = -latitude;
  if (ew[0] == 'W') longitude = -longitude;

  char alt[kFieldHigh + 1], sep[kFieldHigh + 1];
  Field(l, 9, alt);
  Field(l, 11, sep);
  double altitude, separation;
  if (!Number(alt, &altitude) || !Number(sep, &separation)) return false;
  // A height no receiver can report (it would not even fit the record) makes
  // the sentence invalid.
  constexpr double kHeightLimit = 1e6;
  if (!(std::fabs(altitude) <= kHeightLimit) || !(std::fabs(separation) <= kHeightLimit)) return false;

  // The date is the GPRMC's of the same fix (the one just before or after it,
  // across midnight too). Without one the PC gives it, near midnight moved to
  // the sentence's day, and the fix does not set the clock.
  double dayJD = 0;
  bool dated = false;
  if (date && date->valid) {
    const double gap = secondsOfDay - date->secondsOfDay;
    const double shift = gap < -86400 + 1.5 ? 1 : gap > 86400 - 1.5 ? -1 : 0;
    if (std::fabs(gap + shift * 86400) <= 1.5) {
      dayJD = os::JD(date->year, date->month, date->day, 0) + shift;
      dated = true;
    }
  }
  if (!dated) {
    double pc = os::SystemTimeToJD(now);
    if (hours == 23 && now.wHour == 0) pc -= 1.0 / 24;
    if (hours == 0 && now.wHour == 23) pc += 1.0 / 24;
    SYSTEMTIME day;
    os::JDToSystemTime(pc, &day);
    dayJD = os::JD(day.wYear, day.wMonth, day.wDay, 0);
  }

  pos->Latitude = latitude;
  pos->Longitude = longitude;
  // The separation is the geoid's height above the ellipsoid.
  pos->HeightEllipsoid = float(altitude + separation);
  pos->HeightMSL = float(altitude);
  pos->FixJD = dayJD + secondsOfDay / 86400.0;
  // Four satellites at least make a fix in three dimensions and in time.
  const bool forClock = dated && measured && sane && inUse >= 4;
  pos->Reserved = forClock ? 0 : qgpsdrv::PositionNotForClock;
  return true;
}

bool Gsa(const TLine& l, qgpsdrv::TGPSPosition* pos, qgpsdrv::TGPSSatellites* sats) {
  char f[kFieldHigh + 1];
  if (!Field(l, 2, f)) return false;
  // Satellite numbers first, all checked: one out of range makes the sentence invalid.
  uint8_t numbers[12];
  for (int i = 0; i < 12; i++) {
    Field(l, 3 + i, f);
    double v;
    if (!Number(f, &v) || v < 0 || v > 255) return false;
    numbers[i] = v == 0 ? 255 : uint8_t(int(v));
  }
  for (int i = 0; i < 12; i++) sats->Entries[i].Number = numbers[i];
  Field(l, 15, f);
  pos->PositionError = float(NumberOr0(f));
  Field(l, 16, f);
  pos->HorizontalError = float(NumberOr0(f));
  Field(l, 17, f);
  pos->VerticalError = float(NumberOr0(f));
  return true;
}

void Gsv(const TLine& l, qgpsdrv::TGPSSatellites* sats) {
  char f[kFieldHigh + 1];
  Field(l, 2, f);
  if (NumberOr0(f) == 1) {
    for (auto& e : sats->Entries) {
      e.SNR = -1;
      e.Azimuth = -1;
      e.Elevation = 255;
      e.Status = 0;
    }
  }
  for (int k = 0; k < 4; k++) {
    if (!Field(l, 4 + 4 * k, f) || f[0] == 0) continue;
    double prn;
    if (!Number(f, &prn) || prn <= 0 || prn >= 255) continue;
    for (auto& e : sats->Entries) {
      if (e.Number != uint8_t(int(prn))) continue;
      Field(l, 5 + 4 * k, f);
      double v = NumberOr0(f);
      e.Elevation = v < 0 || v > 90 ? 255 : uint8_t(v);
      Field(l, 6 + 4 * k, f);
      v = NumberOr0(f);
      e.Azimuth = v < 0 || v > 359 ? -1 : int16_t(v);
      Field(l, 7 + 4 * k, f);
      v = NumberOr0(f);
      e.SNR = v < 0 || v > 99 ? -1 : int16_t(v);
      break;
    }
  }
}

}  // namespace

void ResetRecords(qgpsdrv::TGPSPosition* position, qgpsdrv::TGPSSatellites* satellites) {
  std::memset(position, 0, sizeof *position);
  position->Size = qgpsdrv::PositionRecordSize;
  std::memset(satellites, 0xFF, sizeof *satellites);
  satellites->Size = qgpsdrv::SatellitesRecordSize;
}

bool ChecksumOk(const char* line, uint32_t length) {
  const void* star = std::memchr(line, '*', length);
  if (!star) return true;
  uint32_t at = uint32_t(static_cast<const char*>(star) - line);
  if (length <= 8 || at + 3 != length) return false;
  uint8_t sum = 0;
  for (uint32_t i = 1; i < at; i++) sum ^= uint8_t(line[i]);
  return sum == uint8_t(Hex(line[at + 1]) * 16 + Hex(line[at + 2]));
}

TResult Decode(const char* line, uint32_t length, const SYSTEMTIME& now, qgpsdrv::TGPSPosition* position,
               qgpsdrv::TGPSSatellites* satellites, TDate* date) {
  TResult r;
  if (length <= 5 || line[0] != '$' || !ChecksumOk(line, length)) return r;
  TLine l{line, length};
  if (std::strncmp(line + 1, "GPGGA", 5) == 0)
    r.position = Gga(l, now, position, &r, date);
  else if (std::strncmp(line + 1, "GPRMC", 5) == 0 && date)
    Rmc(l, date);
  else if (std::strncmp(line + 1, "GPGSA", 5) == 0)
    r.satellites = Gsa(l, position, satellites);
  else if (std::strncmp(line + 1, "GPGSV", 5) == 0)
    Gsv(l, satellites);
  return r;
}

}  // namespace nmea
