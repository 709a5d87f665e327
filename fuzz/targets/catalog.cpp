// A catalogue zone read. The first bytes pick the catalogue, the zone, the
// right-ascension range and how many of the following bytes form the UCAC
// index or the USNO accelerator; the rest is the zone file. A read ends with
// "" or a reason; each record it yields lies in the range, and its running
// number names the record it was decoded from.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "catfiles/catfiles.h"

namespace {

using namespace qcat::files;

bool Finite(const TRecord& r) {
  return std::isfinite(r.raRad) && std::isfinite(r.decRad) && std::isfinite(r.mag) && std::isfinite(r.bv) &&
         std::isfinite(r.jk);
}

int FuzzCatalog(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int32_t type = 1 + data[0] % 4;
  const TFormat& f = *FormatOf(type);
  const bool ucac = IsUCAC(type);
  // The UCAC index holds 3600 entries a degree of right ascension: a range
  // starting in the first degree keeps the entry read near the file's start.
  const int32_t z = ucac ? 1 + data[1] % 64 : data[1];
  const double aa = ucac ? data[2] / 256.0 * Deg : data[2] / 256.0 * 2 * Pi;
  const double ab = aa + data[3] / 255.0 * (2 * Pi - aa);
  size_t n = size_t(data[4]) | size_t(data[5]) << 8;
  if (n > size - 6) n = size - 6;
  const uint8_t* zoneBytes = data + 6 + n;
  const size_t zoneSize = size - 6 - n;
  const std::string sidePath = tavo_fuzz::WriteScratch(ucac ? "index.unf" : "zone.acc", data + 6, n);
  const std::string zonePath = tavo_fuzz::WriteScratch("zone.cat", zoneBytes, zoneSize);
  CFile zone, side;
  if (!zone.Open(zonePath) || !side.Open(sidePath)) return 0;
  uint64_t last = 0;
  const char* e = ScanZone(f, zone, ucac ? &side : nullptr, ucac ? nullptr : &side, z, aa, ab,
                           [&](const TRecord& r, uint64_t number) {
                             tavo_fuzz::Check(number > last, "catalog: running numbers rise");
                             last = number;
                             tavo_fuzz::Check(number >= 1 && number <= zoneSize / f.record,
                                              "catalog: a running number names a record of the file");
                             tavo_fuzz::Check(r.raRad >= aa && r.raRad <= ab, "catalog: a record lies in the range");
                             tavo_fuzz::Check(Finite(r), "catalog: a record decodes to finite values");
                             TRecord again;
                             Decode(f, zoneBytes + (number - 1) * f.record, &again);
                             tavo_fuzz::Check(again.ra == r.ra && again.dec == r.dec && again.id == r.id,
                                              "catalog: the running number names the record read");
                           });
  tavo_fuzz::Check(e != nullptr, "catalog: a read ends with a reason or none");
  if (*e)
    tavo_fuzz::Check(!std::strcmp(e, ucac ? "UCAC acceleration file corrupted" : "USNO ACC file corrupted"),
                     "catalog: a damaged file says which");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("catalog", FuzzCatalog)
