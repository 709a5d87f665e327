// The telescope behind the bridge: one current mount, chosen and created by
// address. The host speaks radians and Julian dates; Alpaca hours, degrees
// and ISO 8601 UTC texts. Slews are the asynchronous calls; the host polls.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <atomic>
#include <mutex>

#include "alpaca.h"
#include "callbacks.h"
#include "devices_shared.h"

namespace bridgeclr {

namespace {

using alpaca::CClient;

constexpr double Pi = 3.14159265358979323846;
constexpr double SiderealDegreesPerSecond = 360.0 / 86164.0905;
// The Julian date of 1970-01-01 00:00 UTC; the half is there because Julian days begin at noon.
constexpr double UnixEpochJD = 2440587.5;
constexpr double FileTimeUnixOffset = 11644473600.0;  // seconds from 1601 to 1970

// Speed names by SetSpeed index, as multiples of the sidereal rate; the last
// is the axis's fastest.
struct TSpeed {
  const char* name;
  // 0 stands for no fixed multiple: AxisRate then takes the fastest rate the axis offers.
  double sidereal;
};
const TSpeed speeds[] = {{"Guide", 0.5}, {"Center", 8}, {"Find", 64}, {"Slew", 0}};
// Must equal the number of rows in speeds, since it bounds the indexes accepted by TeleCard and
// TeleSpeed and gives the default speed.
constexpr int32_t SpeedCount = 4;

// Everything GetState reports, read in one go.
struct TSnapshot {
  // Angles in radians. A value the mount does not answer stays 0.
  double ra = 0, dec = 0, alt = 0, az = 0, lon = 0, lat = 0;
  uint64_t fileTime = 0;
  // Codes held as doubles because TeleState hands them out that way. tracking: 1 off, 2 sidereal,
  // 3 lunar, 4 solar, 6 another rate; pierSide: 2 east, 3 west; hemisphere: 1 north, 2 south; 0 is
  // unknown for these three. speed is the index into speeds.
  double speed = 0, tracking = 0, pierSide = 0, hemisphere = 0;
};

// The lock guards everything here except cancel.
struct TTelescope {
  std::mutex lock;
  std::unique_ptr<CClient> client;
  // Already in Alpaca units, hours and degrees. TeleReal command 1 sets the target, and TeleCard
  // commands 6 and 7 send it.
  double targetHours = 0, targetDegrees = 0;
  bool haveTarget = false;
  int32_t speed = SpeedCount - 1;
  // At most one bit per axis is set, because a new move on an axis replaces the one before it.
  uint32_t moving = 0;  // bit (1 << direction) per manual move running
  // What the refreshes read, handed out once by the value reads.
  double radec[2] = {}, site[2] = {}, jd = 0;
  // One flag covers both values of a pair, so reading either one spends the cached pair.
  bool haveRADec = false, haveSite = false, haveJD = false;
  TSnapshot snapshot;
  std::chrono::steady_clock::time_point snapshotAt;
  bool haveSnapshot = false;
  std::atomic<bool> cancel{false};  // as the focuser's: set without the lock
} mount;

// A state refresh serves the next GetState for this long.
constexpr auto SnapshotLife = std::chrono::seconds(2);

// As in the focuser and dome: holds the lock throughout f, so f and the helpers it calls may use
// the fields of mount but must not call With again.
template <class F>
uint8_t With(F&& f) {
  std::lock_guard<std::mutex> g(mount.lock);
  if (!mount.client) return 0;
  return f(*mount.client) ? 1 : 0;
}

double Radians(double degrees) { return degrees * Pi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / Pi; }

// Ten significant digits, for request parameters; 40 characters hold any double in this format,
// with sign and exponent.
std::string Real(double v) {
  char t[40];
  std::snprintf(t, sizeof t, "%.10g", v);
  return t;
}

// "YYYY-MM-DDTHH:MM:SS[.fff][Z]", UTC; seconds since 1970.
bool ParseUtc(const std::string& s, double* unixSeconds) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, used = 0;
  double sec = 0;
  // %n stores how many characters were read and is not counted in the result, so a full match
  // returns 6. used then points just past the seconds, whatever the number of decimals.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6) return false;
  const char* rest = s.c_str() + used;
  // Only the end of the text or a final Z may follow. A zone offset such as +01:00 is refused, as
  // the time would not be UTC.
  if (!(rest[0] == 0 || (rest[0] == 'Z' && rest[1] == 0))) return false;
  // Seconds below 61 leave room for a leap second. The test is written as a negation so that a
  // NaN, which %lf can read, is refused too.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || !(sec >= 0 && sec < 61)) return false;
  // timegm takes the fields as UTC whatever the local time zone. The seconds stay 0 here and are
  // added afterwards to keep their fraction: 1970-01-02T00:00:01.5Z gives 86400 + 1.5.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  *unixSeconds = static_cast<double>(timegm(&t)) + sec;
  return true;
}

bool FormatUtc(double jd, std::string* text) {
  double unix = (jd - UnixEpochJD) * 86400.0;
  // Refuses NaN and infinity and limits the date to about 3169 years either side of 1970, which
  // keeps the conversions below in range.
  if (!std::isfinite(unix) || std::fabs(unix) > 1e11) return false;
  // floor rather than truncation, so the fraction is not negative before 1970 either: -0.25 splits
  // into -1 and 750 ms.
  double whole = std::floor(unix);
  int ms = static_cast<int>(std::lround((unix - whole) * 1000.0));
  // Rounding can reach a full second, as 0.9996 s gives 1000 ms; without the carry the text would
  // have four digits of milliseconds.
  if (ms == 1000) {
    whole += 1;
    ms = 0;
  }
  time_t t = static_cast<time_t>(whole);
  std::tm u{};
  if (!gmtime_r(&t, &u)) return false;
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min, u.tm_sec, ms);
  *text = out;
  return true;
}

// Noon on 1970-01-01 is 43200 s, half a day, and gives 2440588.0.
bool ReadJD(CClient& c, double* jd) {
  std::string text;
  double unix = 0;
  if (!c.GetText("utcdate", &text, nullptr) || !ParseUtc(text, &unix)) return false;
  *jd = unix / 86400.0 + UnixEpochJD;
  return true;
}

// Both outputs are written only after both requests succeeded, so a failed refresh leaves the
// cached pair in mount as it was. 6 hours become Pi / 2.
bool ReadRADec(CClient& c, double* ra, double* dec) {
  double hours = 0, degrees = 0;
  if (!c.GetNumber("rightascension", &hours, nullptr) || !c.GetNumber("declination", &degrees, nullptr)) return false;
  *ra = hours * Pi / 12.0;
  *dec = Radians(degrees);
  return true;
}

bool ReadSite(CClient& c, double* lon, double* lat) {
  double a = 0, b = 0;
  if (!c.GetNumber("sitelongitude", &a, nullptr) || !c.GetNumber("sitelatitude", &b, nullptr)) return false;
  *lon = Radians(a);
  *lat = Radians(b);
  return true;
}

// The coordinates must answer; what else a mount lacks is reported as unknown.
bool ReadSnapshot(CClient& c, TSnapshot* s) {
  *s = TSnapshot{};
  if (!ReadRADec(c, &s->ra, &s->dec)) return false;
  double v = 0;
  if (c.GetNumber("altitude", &v, nullptr)) s->alt = Radians(v);
  if (c.GetNumber("azimuth", &v, nullptr)) s->az = Radians(v);
  // Remembered because a latitude of 0 is a valid answer and could not be told from the default
  // when the hemisphere is set below.
  bool haveSite = ReadSite(c, &s->lon, &s->lat);
  double jd = 0;
  if (ReadJD(c, &jd)) {
    // A FILETIME starts in 1601: an earlier date is a reply out of range.
    const double ticks = ((jd - UnixEpochJD) * 86400.0 + FileTimeUnixOffset) * 1e7;
    // Converting a double outside the range of uint64_t is undefined, so the test comes first; the
    // upper bound is 2 to the 64th. A mount that gives no date at all leaves fileTime 0 and does
    // not fail the snapshot.
    if (!(ticks >= 0 && ticks < 18446744073709551616.0)) return false;
    s->fileTime = static_cast<uint64_t>(ticks);
  }
  bool tracking = false;
  if (c.GetBool("tracking", &tracking, nullptr)) {
    // A mount that tracks but does not answer its rate counts as sidereal. Otherwise 1 becomes 3,
    // 2 becomes 4 and any other rate 6.
    double rate = 0;  // Alpaca drive rates: 0 sidereal, 1 lunar, 2 solar, 3 King
    if (!tracking)
      s->tracking = 1;
    else if (!c.GetNumber("trackingrate", &rate, nullptr) || rate == 0)
      s->tracking = 2;
    else
      s->tracking = rate == 1 ? 3 : rate == 2 ? 4 : 6;
  }
  // Alpaca's 0 is east and 1 is west, turned into the codes 2 and 3 that TeleReal command 6
  // accepts; its -1 for unknown becomes 0.
  if (c.GetNumber("sideofpier", &v, nullptr)) s->pierSide = v == 0 ? 2 : v == 1 ? 3 : 0;
  if (haveSite) s->hemisphere = s->lat >= 0 ? 1 : 2;
  // Reads mount directly, so the caller must hold the lock, as the callers do by running inside
  // With.
  s->speed = mount.speed;
  return true;
}

// The rate of a speed on an axis, in degrees per second, within the axis's rates.
bool AxisRate(CClient& c, int axis, int32_t speed, double* rate) {
  std::vector<double> maxima;
  if (!c.GetRecordNumbers("axisrates", {{"Axis", std::to_string(axis)}}, "Maximum", &maxima, nullptr) ||
      maxima.empty())
    return false;
  // An axis may list several rate ranges; the largest maximum is its top speed.
  double fastest = *std::max_element(maxima.begin(), maxima.end());
  // Find is 64 times sidereal, about 0.267 degrees per second. An axis that reaches 3 gets 0.267,
  // one that reaches only 0.1 gets 0.1, and Slew takes the full 3.
  double want = speeds[speed].sidereal * SiderealDegreesPerSecond;
  *rate = want > 0 ? std::min(want, fastest) : fastest;
  return *rate > 0;
}

// Directions 1 north, 2 south on the secondary axis; 3 east, 4 west on the primary.
int AxisOf(uint32_t direction) { return direction <= 2 ? 1 : 0; }
double SignOf(uint32_t direction) { return direction == 1 || direction == 3 ? 1.0 : -1.0; }
// The bits of both directions of an axis in mount.moving: 6 for the secondary, 24 for the primary.
uint32_t AxisMask(int axis) { return axis == 1 ? (1u << 1) | (1u << 2) : (1u << 3) | (1u << 4); }

// Sets the axis turning at the signed rate until another rate is sent; a rate of 0 stops it. South
// at 0.5 is sent as axis 1, rate -0.5.
bool Move(CClient& c, uint32_t direction, double rate) {
  return c.Put("moveaxis", {{"Axis", std::to_string(AxisOf(direction))}, {"Rate", Real(SignOf(direction) * rate)}},
               nullptr);
}

uint8_t TeleCard(uint32_t command, uint32_t value) {
  return With([&](CClient& c) {
    switch (command) {
      case 3:  // speed
        if (value >= SpeedCount) return false;
        // Takes effect with the next manual move; one already running keeps its rate.
        mount.speed = static_cast<int32_t>(value);
        return true;
      case 4: {  // start a manual move
        double rate = 0;
        // The range is checked first, since value selects the axis and later the bit. The bits
        // change only once the mount has accepted the move.
        if (value < 1 || value > 4 || !AxisRate(c, AxisOf(value), mount.speed, &rate) || !Move(c, value, rate))
          return false;
        // With north and east running the bits are 2 + 8 = 10; starting south clears 6 and sets 4,
        // giving 12, so east stays.
        mount.moving = (mount.moving & ~AxisMask(AxisOf(value))) | (1u << value);
        return true;
      }
      case 5:  // stop a move; 5 ends a slew
        if (value == 5) {  // an abort ends the manual moves too
          if (!c.Put("abortslew", {}, nullptr)) return false;
          mount.moving = 0;
          return true;
        }
        // The stop acts on the axis, so stopping north also ends a move south, and both bits are
        // cleared.
        if (value < 1 || value > 4 || !Move(c, value, 0)) return false;
        mount.moving &= ~AxisMask(AxisOf(value));
        return true;
      case 6:
      case 7:
        // Needs a target set since the telescope was created. It is kept after use, so a GoTo and
        // a Synchronize can share it.
        if (!mount.haveTarget) return false;
        return c.Put(command == 6 ? "slewtocoordinatesasync" : "synctocoordinates",
                     {{"RightAscension", Real(mount.targetHours)}, {"Declination", Real(mount.targetDegrees)}},
                     nullptr);
      case 8: return c.Put("setpark", {}, nullptr);
      case 9: return c.Put("park", {}, nullptr);
      case 10: return c.Put("unpark", {}, nullptr);
      case 11: return c.Put("findhome", {}, nullptr);
      default: return false;
    }
  });
}

uint8_t TeleReal(uint32_t command, double v1, double v2) {
  return With([&](CClient& c) {
    switch (command) {
      case 1: {  // the target of the next GoTo or Synchronize
        // The small margin accepts a pole that rounding has pushed just past Pi / 2; the clamp
        // below brings it back to 90 degrees.
        if (!std::isfinite(v1) || !std::isfinite(v2) || std::fabs(v2) > Pi / 2 + 1e-9) return false;
        // Brings any angle into one turn. fmod keeps the sign, so -Pi / 2 gives -6 hours and the
        // next line makes it 18.
        double hours = std::fmod(v1 * 12.0 / Pi, 24.0);
        mount.targetHours = hours < 0 ? hours + 24.0 : hours;
        mount.targetDegrees = std::clamp(Degrees(v2), -90.0, 90.0);
        mount.haveTarget = true;
        return true;
      }
      case 2: {
        std::string text;
        // A date that cannot be formatted stops here and nothing is sent.
        return FormatUtc(v1, &text) && c.Put("utcdate", {{"UTCDate", text}}, nullptr);
      }
      case 3:
        if (!std::isfinite(v1) || !std::isfinite(v2)) return false;
        return c.Put("sitelongitude", {{"SiteLongitude", Real(Degrees(v1))}}, nullptr) &&
               c.Put("sitelatitude", {{"SiteLatitude", Real(Degrees(v2))}}, nullptr);
      case 4: {  // 1 off, 2 sidereal, 3 lunar, 4 solar
        int mode = static_cast<int>(v1);
        if (mode == 1) return c.Put("tracking", {{"Tracking", "False"}}, nullptr);
        if (mode < 2 || mode > 4) return false;
        // The rate goes first, so that tracking starts at the requested one; modes 2, 3 and 4
        // become Alpaca's 0, 1 and 2.
        return c.Put("trackingrate", {{"TrackingRate", std::to_string(mode - 2)}}, nullptr) &&
               c.Put("tracking", {{"Tracking", "True"}}, nullptr);
      }
      case 6: {  // 2 east, 3 west
        int side = static_cast<int>(v1);
        if (side != 2 && side != 3) return false;
        return c.Put("sideofpier", {{"SideOfPier", side == 2 ? "0" : "1"}}, nullptr);
      }
      case 7:
        // The limit of 1e7 ms, close to three hours, also keeps both casts within int32_t.
        if (!std::isfinite(v1) || !std::isfinite(v2) || std::fabs(v1) > 1e7 || std::fabs(v2) > 1e7) return false;
        return GuidePulses(c, static_cast<int32_t>(v1), static_cast<int32_t>(v2));
      default: return false;  // 5: an Alpaca mount's hemisphere follows its latitude
    }
  });
}

uint8_t TeleSpeed(int32_t index, char** text) {
  return With([&](CClient&) {
    if (index < 0 || index >= SpeedCount) return false;
    HandText(text, speeds[index].name);
    return true;
  });
}

// 1001 longitude, 1002 latitude, 1003 Julian date, 1004 right ascension,
// 1005 declination; what a refresh read is handed out once.
uint8_t TeleValue(int32_t index, double* value) {
  return With([&](CClient& c) {
    // Spends the flag as it hands out the value, so the next read without a refresh asks the mount
    // again.
    auto cached = [&](bool* have, double v) {
      if (!*have) return false;
      *have = false;
      *value = v;
      return true;
    };
    double a = 0, b = 0;
    switch (index) {
      case 1001:
      case 1002:
        if (cached(&mount.haveSite, mount.site[index - 1001])) return true;
        if (!ReadSite(c, &a, &b)) return false;
        *value = index == 1001 ? a : b;
        return true;
      case 1003: return cached(&mount.haveJD, mount.jd) || ReadJD(c, value);
      case 1004:
      case 1005:
        if (cached(&mount.haveRADec, mount.radec[index - 1004])) return true;
        if (!ReadRADec(c, &a, &b)) return false;
        *value = index == 1004 ? a : b;
        return true;
      default: return false;
    }
  });
}

// The refreshes: 1006 state, 1001 coordinates, 1004 site, 1005 date and time.
uint8_t TeleInteger(int32_t index, int32_t* value) {
  // The indexes here are not those of TeleValue: 1001 refreshes the coordinates here but reads the
  // longitude there. On success the output is 0, and the data waits in mount for TeleValue or
  // TeleState.
  return With([&](CClient& c) {
    switch (index) {
      case 1006:
        if (!ReadSnapshot(c, &mount.snapshot)) return false;
        // Taken after the requests, so the time they needed does not count against SnapshotLife.
        mount.snapshotAt = std::chrono::steady_clock::now();
        mount.haveSnapshot = true;
        break;
      case 1001:
        if (!ReadRADec(c, &mount.radec[0], &mount.radec[1])) return false;
        mount.haveRADec = true;
        break;
      case 1004:
        if (!ReadSite(c, &mount.site[0], &mount.site[1])) return false;
        mount.haveSite = true;
        break;
      case 1005:
        if (!ReadJD(c, &mount.jd)) return false;
        mount.haveJD = true;
        break;
      default: return false;
    }
    *value = 0;
    return true;
  });
}

struct TFlag {
  int32_t index;
  const char* member;
};
// Booleans passed straight through; an index missing here fails, except 14, which TeleBool answers
// from mount.moving without a request.
const TFlag flags[] = {{0, "connected"},      {1, "athome"},         {2, "atpark"},
                       {4, "canpark"},        {7, "canpulseguide"},  {8, "cansettracking"},
                       {10, "cansetpierside"}, {13, "slewing"}};

uint8_t TeleBool(int32_t index, bool* value) {
  return With([&](CClient& c) {
    if (index == 14) {  // a manual move of ours runs
      *value = mount.moving != 0;
      return true;
    }
    for (const auto& f : flags)
      if (f.index == index) return c.GetBool(f.member, value, nullptr);
    return false;
  });
}

uint8_t TeleText(int32_t index, char** text) {
  return With([&](CClient& c) {
    std::string v;
    if (index != 0 || !c.GetText("description", &v, nullptr)) return false;
    HandText(text, v);
    return true;
  });
}

uint8_t TeleState(double* ra, double* dec, double* alt, double* az, double* lon, double* lat, uint64_t* fileTime,
                  double* speed, double* tracking, double* pierSide, double* hemisphere) {
  return With([&](CClient& c) {
    TSnapshot s;
    // A refresh one second old is used, one three seconds old is read anew. The steady clock is
    // unaffected by changes to the system time.
    if (mount.haveSnapshot && std::chrono::steady_clock::now() - mount.snapshotAt < SnapshotLife) {
      s = mount.snapshot;
      // Used once, so a host that polls without refreshing gets a new reading each time.
      mount.haveSnapshot = false;
    } else if (!ReadSnapshot(c, &s)) {
      return false;
    }
    *ra = s.ra;
    *dec = s.dec;
    *alt = s.alt;
    *az = s.az;
    *lon = s.lon;
    *lat = s.lat;
    *fileTime = s.fileTime;
    *speed = s.speed;
    *tracking = s.tracking;
    *pierSide = s.pierSide;
    *hemisphere = s.hemisphere;
    return true;
  });
}

uint8_t CreateTelescope(const char* name) {
  // As in Create: cleared before connecting, and the connection is made outside the lock.
  mount.cancel = false;
  auto client = OpenDevice(name, "telescope", &mount.cancel);
  std::lock_guard<std::mutex> g(mount.lock);
  mount.client = std::move(client);
  // Targets, cached values and moves belong to the previous mount and must not reach the new one;
  // they are reset even when the open failed.
  mount.haveTarget = mount.haveRADec = mount.haveSite = mount.haveJD = mount.haveSnapshot = false;
  mount.moving = 0;
  mount.speed = SpeedCount - 1;
  return mount.client ? 1 : 0;
}

// The cached values may stay, because With refuses calls without a client and CreateTelescope
// clears them.
void DeleteTelescope() {
  std::lock_guard<std::mutex> g(mount.lock);
  if (mount.client) mount.client->Put("connected", {{"Connected", "False"}}, nullptr);
  mount.client.reset();
}

void ChooseTelescope(char** text) { ChooseDevice("telescope", text); }
void CancelTelescope() { mount.cancel = true; }

}  // namespace

void RegisterAlpacaTelescope() {
  RegisterTele(ChooseTelescope, CreateTelescope, DeleteTelescope, TeleCard, TeleReal, TeleSpeed, TeleValue, TeleText,
               TeleInteger, TeleBool, TeleState);
  // The cancels of all three devices are registered together here, which is why those of the
  // focuser and the dome are declared in the shared header.
  RegisterCancels(CancelTelescope, CancelFocuser, CancelDome);
}

}  // namespace bridgeclr
