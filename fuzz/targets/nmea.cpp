// NMEA sentences from a GPS receiver: every line decodes to a defined result,
// and the records keep values a receiver can report.
#include <cmath>
#include <cstring>

#include "fuzz_target.h"
#include "nmea.h"

namespace {

int FuzzNmea(const uint8_t* data, size_t size) {
  qgpsdrv::TGPSPosition position;
  qgpsdrv::TGPSSatellites satellites;
  nmea::ResetRecords(&position, &satellites);
  SYSTEMTIME now{};
  now.wYear = 2026;
  now.wMonth = 12;
  now.wDay = 31;
  now.wHour = 23;
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t at = 0; at < size;) {
    const void* nl = std::memchr(text + at, '\n', size - at);
    const size_t end = nl ? size_t(static_cast<const char*>(nl) - text) : size;
    size_t n = end - at;
    if (n && text[at + n - 1] == '\r') --n;
    const nmea::TResult r = nmea::Decode(text + at, uint32_t(n), now, &position, &satellites);
    tavo_fuzz::Check(r.satellitesInUse >= -1 && r.satellitesInUse <= 255, "nmea: a count of satellites in range");
    if (r.position)
      tavo_fuzz::Check(std::fabs(position.Latitude) <= M_PI / 2 && std::fabs(position.Longitude) <= M_PI,
                       "nmea: a position on the globe");
    at = end + 1;
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("nmea", FuzzNmea)
