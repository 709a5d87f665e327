// The four catalogue readers. Each zone file holds fixed-size records sorted
// by right ascension; an index (UCAC) or a text accelerator per zone (USNO)
// gives the running number of a star near the start of a right-ascension bin,
// so a box read seeks close to its first star and stops past its last.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "qcat/catalog.h"
#include "runlib/FIO.h"
#include "views/vcore.h"

namespace qcat {

namespace {

using detail::BE32;
using detail::Deg;
using detail::LE16;
using detail::LE32;
using detail::LE64;
using detail::Pi;

void SetText(uint32_t high, char* text, const char* value) {
  if (!text || high == 0) return;
  std::snprintf(text, high + 1, "%s", value);
}

// The folder with '/' at its end.
std::string Folder(uint32_t high, const char* folder) {
  std::string f(folder ? std::string(folder, strnlen(folder, high)) : std::string());
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}


struct TFormat {
  int32_t type;
  uint32_t record;
  double unit;       // radians per unit of the integer positions
  int64_t fullTurn;  // 360 degrees in that unit
};

const TFormat kUCAC4{ctUCAC4, 78, Deg / 3600000.0, 1296000000};
const TFormat kUCAC5{ctUCAC5, 52, Deg / 3600000.0, 1296000000};
const TFormat kUSNOA2{ctUSNOA2, 12, Deg / 360000.0, 129600000};
const TFormat kUSNOB1{ctUSNOB1, 80, Deg / 360000.0, 129600000};

// One decoded record.
struct TRecord {
  int64_t ra;   // catalogue unit
  int64_t dec;  // south-polar distance, or declination for UCAC5
  double raRad, decRad;
  float mag, bv, jk;
  uint64_t id;  // Gaia source of UCAC5
};

void Decode(const TFormat& f, const uint8_t* r, TRecord* o) {
  o->bv = o->jk = 100.0f;
  o->id = 0;
  switch (f.type) {
    case ctUCAC4: {
      o->ra = int32_t(LE32(r));
      o->dec = int32_t(LE32(r + 4));
      o->decRad = o->dec * f.unit - Pi / 2;
      const int16_t magm = LE16(r + 8), maga = LE16(r + 10);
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

// The zone of a declination (radians), clamped to the catalogue's zones.
int32_t ZoneOf(int32_t type, double dec) {
  const double d = dec / Deg + 90.0;
  switch (type) {
    case ctUCAC4:
    case ctUCAC5: {
      int32_t z = 1 + int32_t(std::floor(5.0 * d));
      return z < 1 ? 1 : (z > 900 ? 900 : z);
    }
    case ctUSNOA2: {
      int32_t z = 75 * int32_t(std::floor(d / 7.5));
      return z < 0 ? 0 : (z > 1725 ? 1725 : z);
    }
    default: {
      int32_t z = int32_t(std::floor(10.0 * d));
      return z < 0 ? 0 : (z > 1799 ? 1799 : z);
    }
  }
}

int32_t NextZone(int32_t type, int32_t z) { return type == ctUSNOA2 ? z + 75 : z + 1; }

// A zone's edges in the catalogue's own integer unit of south-polar distance
// (declination for UCAC5): a record on an edge then belongs to one zone only,
// where a comparison in radians may round it out of both.
void ZoneUnits(int32_t type, int32_t z, int64_t* lo, int64_t* hi) {
  switch (type) {
    case ctUCAC4: *lo = int64_t(z - 1) * 720000; *hi = *lo + 720000; break;
    case ctUCAC5: *lo = int64_t(z - 1) * 720000 - 324000000; *hi = *lo + 720000; break;
    case ctUSNOA2: *lo = int64_t(z) * 36000; *hi = *lo + 75 * 36000; break;
    default: *lo = int64_t(z) * 36000; *hi = *lo + 36000; break;
  }
}

// The declination limits of one zone's pass: the box's own (radians) in its
// first and last zone, the zone's edges (integer units) between.
struct TDecLimits {
  bool boxLo, boxHi;
  double da, db;
  int64_t lo, hi;
  bool Holds(const TRecord& r) const {
    if (boxLo ? r.decRad < da : r.dec < lo) return false;
    return boxHi ? !(r.decRad > db) : r.dec <= hi;
  }
};

std::string ZoneText(int32_t type, int32_t z) {
  char t[16];
  std::snprintf(t, sizeof t, (type == ctUCAC4 || type == ctUCAC5) ? "%03d" : "%04d", int(z));
  return t;
}

std::string ZonePath(const std::string& folder, int32_t type, const std::string& zone) {
  switch (type) {
    case ctUCAC4: return folder + "u4b/z" + zone;
    case ctUCAC5: return folder + "z" + zone;
    case ctUSNOA2: return folder + "zone" + zone + ".cat";
    default: return folder + zone.substr(0, 3) + "/b" + zone + ".cat";
  }
}

std::string AccPath(const std::string& folder, int32_t type, const std::string& zone) {
  if (type == ctUSNOA2) return folder + "zone" + zone + ".acc";
  return folder + zone.substr(0, 3) + "/b" + zone + ".acc";
}

struct THandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  THandle() = default;
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Close(); }
  bool Open(const std::string& path) {
    Close();
    h = FIO::OpenReadA(uint32_t(path.size()), path.c_str(), 1);
    return h != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (h != INVALID_HANDLE_VALUE) FIO::Close(h);
    h = INVALID_HANDLE_VALUE;
  }
  // Reads exactly n bytes at pos.
  bool ReadAt(uint64_t pos, void* buf, uint32_t n) {
    FIO::Seek(h, pos);
    return FIO::RdBin(h, n, buf, n) == n;
  }
};

class CLoader {
 public:
  CLoader(CCatalogPlate* p, const TFormat& f, float limit) : plate(p), fmt(f), limit(limit) {
    sinDec0 = std::sin(p->CenterDec);
    cosDec0 = std::cos(p->CenterDec);
  }

  // One pass over [aa, ab] x [da, db] of the open zone; "" or the error text.
  const char* Pass(THandle& zone, THandle* index, THandle* acc, int32_t z, double aa, double ab,
                   const TDecLimits& dec, bool second) {
    const uint64_t size = FIO::Size(zone.h);
    if (size == 0xFFFFFFFFFFFFFFFFull) return fmt.type == ctUCAC4 || fmt.type == ctUCAC5
                                                  ? "UCAC acceleration file corrupted"
                                                  : "USNO ACC file corrupted";
    uint64_t first;  // 0-based record of the pass's start
    if (index) {
      int64_t bin = int64_t(std::floor(aa / Deg));
      if (bin < 0) bin = 0;
      if (bin > 359) bin = 359;
      uint8_t e[4];
      if (!index->ReadAt(uint64_t(4) * uint64_t(3600 * bin + z - 1), e, 4))
        return "UCAC acceleration file corrupted";
      const int32_t n = int32_t(LE32(e));
      if (n < 0) return "UCAC acceleration file corrupted";
      first = n > 0 ? uint64_t(n) - 1 : 0;
      if (first * fmt.record > size) return "UCAC acceleration file corrupted";
    } else {
      const double hours = aa / Pi * 12.0;
      int64_t line = int64_t(std::floor(4.0 * hours));
      if (line < 0) line = 0;
      if (line > 95) line = 95;
      char t[30] = {};
      if (!acc->ReadAt(uint64_t(30) * uint64_t(line), t, 29)) return "USNO ACC file corrupted";
      char hs[6] = {}, ns[13] = {};
      std::memcpy(hs, t, 5);
      std::memcpy(ns, t + 5, 12);
      double h;
      long long n;
      char extra;
      if (std::sscanf(hs, "%lf %c", &h, &extra) != 1) return "USNO ACC file corrupted";
      if (std::sscanf(ns, "%lld %c", &n, &extra) != 1 || n < 1)
        return "USNO ACC file corrupted";
      const double eps = 1e-9;
      if (!(h <= hours + eps && hours <= h + 0.25 + eps)) return "USNO ACC file corrupted";
      first = uint64_t(n) - 1;
      // No stars from this quarter hour on.
      if (first >= size / fmt.record) return "";
    }
    return Read(zone, z, first, size, aa, ab, dec, second);
  }

 private:
  CCatalogPlate* plate;
  TFormat fmt;
  float limit;
  double sinDec0, cosDec0;

  const char* Read(THandle& zone, int32_t z, uint64_t first, uint64_t size, double aa, double ab,
                   const TDecLimits& dec, bool second) {
    const bool ucac = fmt.type == ctUCAC4 || fmt.type == ctUCAC5;
    const float lim = ucac ? (limit < 20.0f ? limit : 20.0f) : limit;
    std::vector<uint8_t> buf(size_t(fmt.record) * 1000);
    uint64_t number = first + 1;
    uint64_t pos = first * fmt.record;
    FIO::Seek(zone.h, pos);
    while (pos < size) {
      const uint32_t got = FIO::RdBin(zone.h, uint32_t(buf.size()), buf.data(), uint32_t(buf.size()));
      if (got < fmt.record) break;
      pos += got;
      const uint32_t records = got / fmt.record;
      for (uint32_t i = 0; i < records; i++, number++) {
        TRecord r;
        Decode(fmt, buf.data() + size_t(i) * fmt.record, &r);
        if (r.raRad > ab) return "";
        if (r.raRad < aa || !dec.Holds(r)) continue;
        if (!(r.mag < lim)) continue;
        const int64_t keyX = second ? r.ra + fmt.fullTurn : r.ra;
        if (fmt.type == ctUCAC5 || fmt.type == ctUSNOB1) {
          CStarTreeElem probe;
          probe.KeyX = int32_t(keyX);
          probe.KeyY = int32_t(r.dec);
          probe.KeySerial = 0;
          vtree::CAVLTreeElem2* found = nullptr;
          if (plate->Stars.Search1(&probe, &found)) {
            char t[80];
            if (fmt.type == ctUCAC5)
              std::snprintf(t, sizeof t, "UCAC5 duplicated star id = %" PRIu64, r.id);
            else
              std::snprintf(t, sizeof t, "USNO-B1.0 duplicated star id = %" PRIu64, number);
            vcore::Output(t);
            continue;
          }
        }
        Add(r, keyX, z, number, second);
      }
    }
    return "";
  }

  void Add(const TRecord& r, int64_t keyX, int32_t z, uint64_t number, bool second) {
    auto* s = new CStarTreeElem;
    s->KeyX = int32_t(keyX);
    s->KeyY = int32_t(r.dec);
    s->KeySerial = 0;
    s->RA = r.raRad + (second ? TwoPi : 0.0);
    s->Dec = r.decRad;
    RADecToXY2(s->RA, s->Dec, plate->CenterRA, plate->CenterDec, sinDec0, cosDec0, &s->X, &s->Y);
    s->Mag = r.mag;
    s->BV = r.bv;
    s->JK = r.jk;
    s->Flux = -double(r.mag);
    const bool ucac = fmt.type == ctUCAC4 || fmt.type == ctUCAC5;
    std::snprintf(s->Name, sizeof s->Name, ucac ? "%03d-%06" PRIu64 : "%04d-%07" PRIu64, int(z),
                  number);
    if (plate->Stars.count == 0) {
      plate->MinX = plate->MaxX = s->X;
      plate->MinY = plate->MaxY = s->Y;
    } else {
      if (s->X < plate->MinX) plate->MinX = s->X;
      else if (s->X > plate->MaxX) plate->MaxX = s->X;
      if (s->Y < plate->MinY) plate->MinY = s->Y;
      else if (s->Y > plate->MaxY) plate->MaxY = s->Y;
    }
    plate->Stars.InsertUnique(s);
  }
};

uint8_t Load(CCatalogPlate* p, const TFormat& f, uint32_t folderHigh, const char* folderText,
             float limit, uint32_t errorHigh, char* error) {
  const std::string folder = Folder(folderHigh, folderText);
  const bool ucac = f.type == ctUCAC4 || f.type == ctUCAC5;
  double a1 = p->CenterRA - p->Width / 2, a2 = p->CenterRA + p->Width / 2;
  if (a1 < 0) a1 += TwoPi;
  if (a2 >= TwoPi) a2 -= TwoPi;
  const double d1 = std::max(p->CenterDec - p->Height / 2, -Pi / 2);
  const double d2 = std::min(p->CenterDec + p->Height / 2, Pi / 2);
  // A box that reaches a pole, or is a full turn wide, takes every right ascension.
  const bool allRA = std::fabs(p->CenterDec) + p->Height / 2 >= Pi / 2 || p->Width >= TwoPi;
  const bool twoPasses = !allRA && !(a2 > a1);
  THandle index;
  if (ucac) {
    const std::string path = folder + (f.type == ctUCAC4 ? "u4i/u4index.unf" : "u5index.unf");
    if (!index.Open(path)) {
      SetText(errorHigh, error, "Cannot open UCAC acceleration file");
      return 0;
    }
  }
  const int32_t zFirst = ZoneOf(f.type, d1), zLast = ZoneOf(f.type, d2);
  CLoader loader(p, f, limit);
  for (int32_t z = zFirst; z <= zLast; z = NextZone(f.type, z)) {
    TDecLimits dec{z == zFirst, z == zLast, d1, d2, 0, 0};
    ZoneUnits(f.type, z, &dec.lo, &dec.hi);
    const std::string zone = ZoneText(f.type, z);
    THandle cat, acc;
    if (!ucac && !acc.Open(AccPath(folder, f.type, zone))) {
      SetText(errorHigh, error, "Cannot open USNO ACC file");
      return 0;
    }
    if (!cat.Open(ZonePath(folder, f.type, zone))) {
      SetText(errorHigh, error, ucac ? "Cannot open UCAC zone file" : "Cannot open USNO CAT file");
      return 0;
    }
    THandle* ix = ucac ? &index : nullptr;
    THandle* ac = ucac ? nullptr : &acc;
    const char* e;
    if (allRA) {
      e = loader.Pass(cat, ix, ac, z, 0.0, TwoPi, dec, false);
    } else if (!twoPasses) {
      e = loader.Pass(cat, ix, ac, z, a1, a2, dec, false);
    } else {
      e = loader.Pass(cat, ix, ac, z, a1, TwoPi, dec, false);
      if (!*e) e = loader.Pass(cat, ix, ac, z, 0.0, a2, dec, true);
    }
    if (*e) {
      SetText(errorHigh, error, e);
      return 0;
    }
  }
  return 1;
}

}  // namespace

CCatalogPlate::~CCatalogPlate() { DeallocateData(); }

uint8_t CCatalogPlate::LoadCatalog(int32_t type, uint32_t folderHigh, const char* folder,
                                   float limit, uint32_t errorHigh, char* error) {
  if (!(CenterRA >= 0 && CenterRA <= TwoPi) || !(CenterDec >= -Pi / 2 && CenterDec <= Pi / 2) ||
      Width == -1.0 || Height == 91.0 || !(Width > 0) || !(Height > 0)) {
    SetText(errorHigh, error, "Wrong plate parameters");
    return 0;
  }
  CatalogType = type;
  switch (type) {
    case ctUCAC4: return Load(this, kUCAC4, folderHigh, folder, limit, errorHigh, error);
    case ctUSNOA2: return Load(this, kUSNOA2, folderHigh, folder, limit, errorHigh, error);
    case ctUSNOB1: return Load(this, kUSNOB1, folderHigh, folder, limit, errorHigh, error);
    case ctUCAC5: return Load(this, kUCAC5, folderHigh, folder, limit, errorHigh, error);
    default: SetText(errorHigh, error, "Undefined catalog type"); return 0;
  }
}

void CCatalogPlate::Done() { DeallocateData(); }

void CCatalogPlate::DeallocateData() {
  Triangles.DisposeList();
  HoverStar = SelectedStar = nullptr;
  Stars.DisposeTree();
  CatalogType = 0;
  KeyedWidth = KeyedHeight = 0xFFFFFFFFu;
}

void CCatalogPlate::CreateTriangles(int32_t n, int32_t s) { BuildTriangles(Stars, &Triangles, n, s); }

void CCatalogData::Done() {
  PrimaryPairs.DisposeList();
  if (Primary) {
    Primary->Done();
    delete Primary;
    Primary = nullptr;
  }
  SecondaryPairs.DisposeList();
  if (Secondary) {
    Secondary->Done();
    delete Secondary;
    Secondary = nullptr;
  }
}

}  // namespace qcat
