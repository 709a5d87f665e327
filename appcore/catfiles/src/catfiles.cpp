/*
 * Turns a declination into a zone number and file names, and streams that zone's records within a
 * right-ascension range to a callback. ScanZone drives the work: it gets a start record from
 * IndexStart or AccStart, then reads blocks, decodes each record and filters it. The start may lie
 * before the wanted range, so precision comes from the filter and not from the lookup. Errors
 * travel as text, with "" for success. The format tables are shared constants, and the file
 * position belongs to the CFile passed in.
 */
#include "catfiles/catfiles.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runlib/FIO.h"

namespace qcat::files {

namespace {

// The unit is a milliarcsecond: 360 * 3600000 = 1296000000 to a full turn.
const TFormat kUCAC4{ctUCAC4, 78, Deg / 3600000.0, 1296000000};
const TFormat kUCAC5{ctUCAC5, 52, Deg / 3600000.0, 1296000000};
// The unit is a hundredth of an arcsecond, hence 360 * 360000 = 129600000.
const TFormat kUSNOA2{ctUSNOA2, 12, Deg / 360000.0, 129600000};
const TFormat kUSNOB1{ctUSNOB1, 80, Deg / 360000.0, 129600000};

const char* Corrupted(int32_t type) {
  return IsUCAC(type) ? "UCAC acceleration file corrupted" : "USNO ACC file corrupted";
}

// The 0-based record of the UCAC index entry for aa in zone z.
const char* IndexStart(const TFormat& f, CFile& index, int32_t z, double aa, uint64_t size,
                       uint64_t* first) {
  // One-degree steps, 3600 four-byte entries apart, with zone z at offset z - 1. For 10.5 degrees
  // and zone 3 the entry is 36002, at byte 144008.
  int64_t bin = int64_t(std::floor(aa / Deg));
  if (bin < 0) bin = 0;
  if (bin > 359) bin = 359;
  uint8_t e[4];
  if (!index.ReadAt(uint64_t(4) * uint64_t(3600 * bin + z - 1), e, 4)) return Corrupted(f.type);
  const int32_t n = int32_t(LE32(e));
  if (n < 0) return Corrupted(f.type);
  *first = n > 0 ? uint64_t(n) - 1 : 0;
  // A start exactly at the end of the file passes; the scan then reads nothing.
  if (*first * f.record > size) return Corrupted(f.type);
  return "";
}

// The 0-based record of the USNO accelerator line for aa: each line of 30
// bytes holds the quarter hour it starts at and the running number there.
const char* AccStart(const TFormat& f, CFile& acc, double aa, uint64_t* first) {
  const double hours = aa / Pi * 12.0;
  int64_t line = int64_t(std::floor(4.0 * hours));
  if (line < 0) line = 0;
  if (line > 95) line = 95;
  char t[30] = {};
  // Reading 29 of the 30 bytes lets a last line without its final byte pass.
  if (!acc.ReadAt(uint64_t(30) * uint64_t(line), t, 29)) return Corrupted(f.type);
  char hs[6] = {}, ns[13] = {};
  std::memcpy(hs, t, 5);
  std::memcpy(ns, t + 5, 12);
  double h;
  long long n;
  char extra;
  // The trailing %c catches text behind the number: the count is then 2 and the line is refused.
  if (std::sscanf(hs, "%lf %c", &h, &extra) != 1) return Corrupted(f.type);
  if (std::sscanf(ns, "%lld %c", &n, &extra) != 1 || n < 1) return Corrupted(f.type);
  // Tolerates rounding where aa falls on a quarter-hour edge.
  const double eps = 1e-9;
  if (!(h <= hours + eps && hours <= h + 0.25 + eps)) return Corrupted(f.type);
  *first = uint64_t(n) - 1;
  return "";
}

}  // namespace

const TFormat* FormatOf(int32_t type) {
  switch (type) {
    case ctUCAC4: return &kUCAC4;
    case ctUCAC5: return &kUCAC5;
    case ctUSNOA2: return &kUSNOA2;
    case ctUSNOB1: return &kUSNOB1;
    default: return nullptr;
  }
}

void Decode(const TFormat& f, const uint8_t* r, TRecord* o) {
  // Set first, so the branches below write a colour only when both magnitudes exist.
  o->bv = o->jk = 100.0f;
  o->id = 0;
  switch (f.type) {
    case ctUCAC4: {
      o->ra = int32_t(LE32(r));
      o->dec = int32_t(LE32(r + 4));
      o->decRad = o->dec * f.unit - Pi / 2;
      const int16_t magm = LE16(r + 8), maga = LE16(r + 10);
      // The smaller, that is brighter, of the two magnitudes, stored in thousandths.
      o->mag = float((magm < maga ? magm : maga) / 1000.0);
      const int16_t b = LE16(r + 46), v = LE16(r + 48);
      if (b != 20000 && v != 20000) o->bv = float((b - v) / 1000.0);
      const int16_t j = LE16(r + 34), k = LE16(r + 38);
      if (j != 0 && k != 0) o->jk = float((j - k) / 1000.0);
      break;
    }
    case ctUCAC5: {
      o->id = LE64(r);
      o->ra = int32_t(LE32(r + 24));
      o->dec = int32_t(LE32(r + 28));
      // Already a signed declination, so no quarter turn is subtracted as for the other types.
      o->decRad = o->dec * f.unit;
      o->mag = float(LE16(r + 42) / 1000.0);
      const int16_t j = LE16(r + 46), k = LE16(r + 50);
      if (j != 0 && k != 0) o->jk = float((j - k) / 1000.0);
      break;
    }
    case ctUSNOA2: {
      o->ra = BE32(r);
      o->dec = BE32(r + 4);
      o->decRad = o->dec * f.unit - Pi / 2;
      const uint32_t m = BE32(r + 8);
      // Two magnitudes in tenths share the decimal digits: 165152 gives R 15.2 and B 16.5. Values
      // above 250 count as absent.
      const uint32_t rd = m % 1000, bd = (m / 1000) % 1000;
      const float R = float(rd) * 0.1f, B = float(bd) * 0.1f;
      const bool hasR = rd <= 250, hasB = bd <= 250;
      if (hasR && hasB) {
        o->mag = 0.325f * B + 0.654f * R + 0.429f;
        o->bv = 0.546f * (B - R) + 0.235f;
      } else if (hasR) {
        o->mag = R;
      } else if (hasB) {
        o->mag = B;
      } else {
        o->mag = 100.0f;
      }
      break;
    }
    default: {  // USNO-B1.0
      o->ra = LE32(r);
      o->dec = LE32(r + 4);
      o->decRad = o->dec * f.unit - Pi / 2;
      // The last four decimal digits are hundredths of a magnitude, and 0 means none. With 1500
      // and 1600 the result is mag 15.444 and bv 0.556.
      const uint32_t bd = LE32(r + 28) % 10000, rd = LE32(r + 32) % 10000;
      const float B2 = float(bd) * 0.01f, R2 = float(rd) * 0.01f;
      if (rd && bd) {
        o->mag = 0.556f * R2 + 0.444f * B2;
        o->bv = B2 - o->mag;
      } else if (rd) {
        o->mag = R2;
      } else if (bd) {
        o->mag = B2;
      } else {
        o->mag = 100.0f;
      }
      break;
    }
  }
  o->raRad = o->ra * f.unit;
}

int32_t ZoneOf(int32_t type, double dec) {
  const double d = dec / Deg + 90.0;
  switch (type) {
    case ctUCAC4:
    case ctUCAC5: {
      // Zones of 0.2 degrees counted from 1: declination 0 gives 451, and the pole's 901 is
      // clamped to 900.
      int32_t z = 1 + int32_t(std::floor(5.0 * d));
      return z < 1 ? 1 : (z > 900 ? 900 : z);
    }
    case ctUSNOA2: {
      // Zones of 7.5 degrees, numbered by their lower edge in tenths of a degree: declination 0
      // gives 900.
      int32_t z = 75 * int32_t(std::floor(d / 7.5));
      return z < 0 ? 0 : (z > 1725 ? 1725 : z);
    }
    default: {
      int32_t z = int32_t(std::floor(10.0 * d));
      return z < 0 ? 0 : (z > 1799 ? 1799 : z);
    }
  }
}

// Does not clamp, so past the last zone it returns a number that has no file.
int32_t NextZone(int32_t type, int32_t z) { return type == ctUSNOA2 ? z + 75 : z + 1; }

// In integer units a record on an edge belongs to one zone only, where a
// comparison in radians may round it out of both.
void ZoneUnits(int32_t type, int32_t z, int64_t* lo, int64_t* hi) {
  switch (type) {
    case ctUCAC4: *lo = int64_t(z - 1) * 720000; *hi = *lo + 720000; break;
    // 720000 units are 0.2 degrees and 324000000 are 90, so zone 451 starts at 0. Each hi equals
    // the next zone's lo.
    case ctUCAC5: *lo = int64_t(z - 1) * 720000 - 324000000; *hi = *lo + 720000; break;
    case ctUSNOA2: *lo = int64_t(z) * 36000; *hi = *lo + 75 * 36000; break;
    default: *lo = int64_t(z) * 36000; *hi = *lo + 36000; break;
  }
}

std::string ZoneText(int32_t type, int32_t z) {
  char t[16];
  std::snprintf(t, sizeof t, IsUCAC(type) ? "%03d" : "%04d", int(z));
  return t;
}

std::string ZonePath(const std::string& folder, int32_t type, const std::string& zone) {
  switch (type) {
    case ctUCAC4: return folder + "u4b/z" + zone;
    case ctUCAC5: return folder + "z" + zone;
    case ctUSNOA2: return folder + "zone" + zone + ".cat";
    // The folder is the zone's first three digits: "0901" gives 090/b0901.cat.
    default: return folder + zone.substr(0, 3) + "/b" + zone + ".cat";
  }
}

std::string AccPath(const std::string& folder, int32_t type, const std::string& zone) {
  if (type == ctUSNOA2) return folder + "zone" + zone + ".acc";
  return folder + zone.substr(0, 3) + "/b" + zone + ".acc";
}

std::string IndexPath(const std::string& folder, int32_t type) {
  return folder + (type == ctUCAC4 ? "u4i/u4index.unf" : "u5index.unf");
}

bool CFile::Open(const std::string& path) {
  // Releases a handle still held, so one object can open several files in turn.
  Close();
  h = FIO::OpenReadA(uint32_t(path.size()), path.c_str(), 1);
  return h != INVALID_HANDLE_VALUE;
}

void CFile::Close() {
  if (h != INVALID_HANDLE_VALUE) FIO::Close(h);
  // Resetting the handle makes a second Close, such as the destructor's, harmless.
  h = INVALID_HANDLE_VALUE;
}

bool CFile::ReadAt(uint64_t pos, void* buf, uint32_t n) {
  FIO::Seek(h, pos);
  // A short read counts as failure; the file position moves either way.
  return FIO::RdBin(h, n, buf, n) == n;
}

const char* ScanZone(const TFormat& f, CFile& zone, CFile* index, CFile* acc, int32_t z, double aa,
                     double ab, const TTake& take) {
  const uint64_t size = FIO::Size(zone.Handle());
  if (size == 0xFFFFFFFFFFFFFFFFull) return Corrupted(f.type);
  uint64_t first;  // 0-based record of the pass's start
  // The index wins when given; without it acc must not be null.
  const char* e = index ? IndexStart(f, *index, z, aa, size, &first) : AccStart(f, *acc, aa, &first);
  if (*e) return e;
  // No stars from this quarter hour on.
  if (!index && first >= size / f.record) return "";
  std::vector<uint8_t> buf(size_t(f.record) * 1000);
  uint64_t number = first + 1;
  uint64_t pos = first * f.record;
  FIO::Seek(zone.Handle(), pos);
  while (pos < size) {
    const uint32_t got = FIO::RdBin(zone.Handle(), uint32_t(buf.size()), buf.data(), uint32_t(buf.size()));
    if (got < f.record) break;
    pos += got;
    const uint32_t records = got / f.record;
    for (uint32_t i = 0; i < records; i++, number++) {
      TRecord r;
      Decode(f, buf.data() + size_t(i) * f.record, &r);
      // Relies on the sort order: the first record past ab ends the scan. With ab below aa nothing
      // is taken, so a range across 0h needs two calls.
      if (r.raRad > ab) return "";
      // Skips the records between the bin's start and aa; their running numbers are still counted.
      if (r.raRad < aa) continue;
      take(r, number);
    }
  }
  return "";
}

}  // namespace qcat::files
