// NMEA 0183 sentences into the GPS records: checksum, fields and the GGA, GSA
// and GSV decoders. No I/O; the caller hands one line without its CR LF.
#pragma once

#include <cstdint>

#include "drivers/interface.h"
#include "win/base.h"

namespace nmea {

struct TResult {
  bool position = false;    // a GGA with a fix filled the position record
  bool satellites = false;  // a GSA filled the satellite record
  int satellitesInUse = -1;  // GGA field 7, -1 when not a GGA
};

// What the last GPRMC said about the date, for the GPGGA of the same fix.
struct TDate {
  bool valid = false;  // status A, a date and a time that decode
  int year = 0, month = 0, day = 0;
  double secondsOfDay = 0;
};

// The records as they are before the first sentence.
void ResetRecords(qgpsdrv::TGPSPosition* position, qgpsdrv::TGPSSatellites* satellites);

// True when the line's checksum (if it carries one) holds and no '*' stands
// anywhere else.
bool ChecksumOk(const char* line, uint32_t length);

// Decodes one line starting with '$'. The date of a GPGGA comes from the
// GPRMC of the same fix (kept in date); without one it is the PC's (now) and
// the record is marked not for the clock.
TResult Decode(const char* line, uint32_t length, const SYSTEMTIME& now, qgpsdrv::TGPSPosition* position,
               qgpsdrv::TGPSSatellites* satellites, TDate* date = nullptr);

}  // namespace nmea
