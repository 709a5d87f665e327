// The four catalogue readers: a box read opens the zones its declinations
// cross and keeps the stars of the box that the zone files (libqcatfiles)
// yield from the box's first right ascension to its last.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "catalog/catalog.h"
#include "catfiles/catfiles.h"
#include "views/vcore.h"

namespace qcat {

namespace {

using files::CFile;
using files::Pi;
using files::TFormat;
using files::TRecord;

// high is the last index of text, so the buffer holds high + 1 bytes. Longer messages are cut; a
// null text or high = 0 writes nothing.
void SetText(uint32_t high, char* text, const char* value) {
  if (!text || high == 0) return;
  std::snprintf(text, high + 1, "%s", value);
}

// The folder with '/' at its end.
std::string Folder(uint32_t high, const char* folder) {
  // strnlen bounds the read at high bytes. An empty folder stays empty, since a lone '/' would
  // point at the root.
  std::string f(folder ? std::string(folder, strnlen(folder, high)) : std::string());
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}


// The declination limits of one zone's pass: the box's own (radians) in its
// first and last zone, the zone's edges (integer units) between.
struct TDecLimits {
  bool boxLo, boxHi;
  double da, db;
  int64_t lo, hi;
  // Both ends are inclusive. A box within a single zone has boxLo and boxHi set and is tested in
  // radians on both sides.
  bool Holds(const TRecord& r) const {
    if (boxLo ? r.decRad < da : r.dec < lo) return false;
    return boxHi ? !(r.decRad > db) : r.dec <= hi;
  }
};

// Carries one load's plate, format and limit through its passes. The sine and cosine of the centre
// are computed once, so the plate's centre must not change meanwhile.
class CLoader {
 public:
  CLoader(CCatalogPlate* p, const TFormat& f, float limit) : plate(p), fmt(f), limit(limit) {
    sinDec0 = std::sin(p->CenterDec);
    cosDec0 = std::cos(p->CenterDec);
  }

  // One pass over [aa, ab] x [da, db] of the open zone; "" or the error text.
  const char* Pass(CFile& zone, CFile* index, CFile* acc, int32_t z, double aa, double ab,
                   const TDecLimits& dec, bool second) {
    // UCAC limits are capped at 20: a limit of 25 acts as 20, and the strict comparison below then
    // drops a star of exactly 20.
    const float lim = files::IsUCAC(fmt.type) ? (limit < 20.0f ? limit : 20.0f) : limit;
    return files::ScanZone(fmt, zone, index, acc, z, aa, ab, [&](const TRecord& r, uint64_t number) {
      if (!dec.Holds(r) || !(r.mag < lim)) return;
      // In the second pass, past the zero of right ascension, keys go on above a full turn, so the
      // box's stars stay in order across the seam.
      const int64_t keyX = second ? r.ra + fmt.fullTurn : r.ra;
      if (fmt.type == ctUCAC5 || fmt.type == ctUSNOB1) {
        CStarTreeElem probe;
        probe.KeyX = int32_t(keyX);
        probe.KeyY = int32_t(r.dec);
        // Add also sets KeySerial to 0, so the probe finds a star with the same position key. The
        // later record is reported and left out.
        probe.KeySerial = 0;
        vtree::CAVLTreeElem2* found = nullptr;
        if (plate->Stars.Search1(&probe, &found)) {
          char t[80];
          if (fmt.type == ctUCAC5)
            std::snprintf(t, sizeof t, "UCAC5 duplicated star id = %" PRIu64, r.id);
          else
            std::snprintf(t, sizeof t, "USNO-B1.0 duplicated star id = %" PRIu64, number);
          vcore::Output(t);
          return;
        }
      }
      Add(r, keyX, z, number, second);
    });
  }

 private:
  CCatalogPlate* plate;
  TFormat fmt;
  float limit;
  double sinDec0, cosDec0;

  void Add(const TRecord& r, int64_t keyX, int32_t z, uint64_t number, bool second) {
    auto* s = new CStarTreeElem;
    s->KeyX = int32_t(keyX);
    s->KeyY = int32_t(r.dec);
    s->KeySerial = 0;
    // The right ascension goes past 2 pi along with KeyX; the projection is periodic, so X and Y
    // are unaffected.
    s->RA = r.raRad + (second ? TwoPi : 0.0);
    s->Dec = r.decRad;
    RADecToXY2(s->RA, s->Dec, plate->CenterRA, plate->CenterDec, sinDec0, cosDec0, &s->X, &s->Y);
    s->Mag = r.mag;
    s->BV = r.bv;
    s->JK = r.jk;
    // The negated magnitude makes brighter stars larger: magnitude 5 gives -5, above -12 for
    // magnitude 12.
    s->Flux = -double(r.mag);
    const bool ucac = files::IsUCAC(fmt.type);
    // Zone 7, number 42 becomes 007-000042 for UCAC and 0007-0000042 for USNO.
    std::snprintf(s->Name, sizeof s->Name, ucac ? "%03d-%06" PRIu64 : "%04d-%07" PRIu64, int(z),
                  number);
    // The first star sets all four bounds, so this test has to run before the star is inserted.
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
  const bool ucac = files::IsUCAC(f.type);
  // A centre of 0.1 and width of 0.4 give a1 = -0.1, wrapped to 6.183, and a2 = 0.3. As a2 is then
  // below a1, the box is read as 6.183 ... 2 pi and 0 ... 0.3.
  double a1 = p->CenterRA - p->Width / 2, a2 = p->CenterRA + p->Width / 2;
  if (a1 < 0) a1 += TwoPi;
  if (a2 >= TwoPi) a2 -= TwoPi;
  // Limits beyond a pole are cut to it before the zones are looked up.
  const double d1 = std::max(p->CenterDec - p->Height / 2, -Pi / 2);
  const double d2 = std::min(p->CenterDec + p->Height / 2, Pi / 2);
  // A box that reaches a pole, or is a full turn wide, takes every right ascension.
  const bool allRA = std::fabs(p->CenterDec) + p->Height / 2 >= Pi / 2 || p->Width >= TwoPi;
  const bool twoPasses = !allRA && !(a2 > a1);
  // One index serves all UCAC zones and is opened once; USNO zones each open their own ACC file in
  // the loop.
  CFile index;
  if (ucac) {
    if (!index.Open(files::IndexPath(folder, f.type))) {
      SetText(errorHigh, error, "Cannot open UCAC acceleration file");
      return 0;
    }
  }
  const int32_t zFirst = files::ZoneOf(f.type, d1), zLast = files::ZoneOf(f.type, d2);
  CLoader loader(p, f, limit);
  for (int32_t z = zFirst; z <= zLast; z = files::NextZone(f.type, z)) {
    // Only the first and last zones use the box's declinations; zones between use their integer
    // edges from ZoneUnits.
    TDecLimits dec{z == zFirst, z == zLast, d1, d2, 0, 0};
    files::ZoneUnits(f.type, z, &dec.lo, &dec.hi);
    const std::string zone = files::ZoneText(f.type, z);
    CFile cat, acc;
    if (!ucac && !acc.Open(files::AccPath(folder, f.type, zone))) {
      SetText(errorHigh, error, "Cannot open USNO ACC file");
      return 0;
    }
    if (!cat.Open(files::ZonePath(folder, f.type, zone))) {
      SetText(errorHigh, error, ucac ? "Cannot open UCAC zone file" : "Cannot open USNO CAT file");
      return 0;
    }
    CFile* ix = ucac ? &index : nullptr;
    CFile* ac = ucac ? nullptr : &acc;
    const char* e;
    if (allRA) {
      e = loader.Pass(cat, ix, ac, z, 0.0, TwoPi, dec, false);
    } else if (!twoPasses) {
      e = loader.Pass(cat, ix, ac, z, a1, a2, dec, false);
    } else {
      e = loader.Pass(cat, ix, ac, z, a1, TwoPi, dec, false);
      // An empty text means success, so the second pass runs only when the first went well.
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
  // The default centre and size fail here, so a plate must be set up before loading. The negated
  // comparisons reject NaN as well.
  if (!(CenterRA >= 0 && CenterRA <= TwoPi) || !(CenterDec >= -Pi / 2 && CenterDec <= Pi / 2) ||
      Width == -1.0 || Height == 91.0 || !(Width > 0) || !(Height > 0)) {
    SetText(errorHigh, error, "Wrong plate parameters");
    return 0;
  }
  // Nothing is cleared here: stars of an earlier load stay, and the type is kept even if the load
  // fails.
  CatalogType = type;
  const TFormat* f = files::FormatOf(type);
  if (!f) {
    SetText(errorHigh, error, "Undefined catalog type");
    return 0;
  }
  return Load(this, *f, folderHigh, folder, limit, errorHigh, error);
}

void CCatalogPlate::Done() { DeallocateData(); }

void CCatalogPlate::DeallocateData() {
  // Triangles and the two star pointers refer to stars in the tree, so they go before it.
  Triangles.DisposeList();
  HoverStar = SelectedStar = nullptr;
  Stars.DisposeTree();
  CatalogType = 0;
  KeyedWidth = KeyedHeight = 0xFFFFFFFFu;
}

// Uses the stars of brightness ranks s + 1 to s + n, without a lock.
void CCatalogPlate::CreateTriangles(int32_t n, int32_t s) { BuildTriangles(Stars, &Triangles, n, s); }

void CCatalogData::Done() {
  // Pairs go before their plate. The pointers are nulled so that the destructor can call Done
  // again.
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
