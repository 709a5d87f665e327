// The distributed files of the four star catalogues: one file of fixed-size
// records per declination zone, sorted by right ascension, and an index (UCAC)
// or a text accelerator per zone (USNO) that gives the running number of a
// star near the start of a right-ascension bin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "win/file.h"

namespace qcat {

enum TCatalogType : int32_t {
  ctUndefined = 0, ctUCAC4 = 1, ctUSNOA2 = 2, ctUSNOB1 = 3, ctUCAC5 = 4,
};

namespace files {

constexpr double Pi = 3.14159265358979323846264338327950288;
constexpr double Deg = Pi / 180.0;

inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline int16_t LE16(const uint8_t* p) { return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8); }
inline uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | uint64_t(LE32(p + 4)) << 32; }

struct TFormat {
  int32_t type;
  uint32_t record;   // bytes
  double unit;       // radians per unit of the integer positions
  int64_t fullTurn;  // 360 degrees in that unit
};

// The format of a catalogue type; nullptr for an unknown one.
const TFormat* FormatOf(int32_t type);
inline bool IsUCAC(int32_t type) { return type == ctUCAC4 || type == ctUCAC5; }

// One decoded record.
struct TRecord {
  int64_t ra;   // catalogue unit
  int64_t dec;  // south-polar distance, or declination for UCAC5
  double raRad, decRad;
  float mag, bv, jk;  // 100 where the record has none
  uint64_t id;        // Gaia source of UCAC5
};

void Decode(const TFormat& f, const uint8_t* record, TRecord* out);

// The zone of a declination (radians), clamped to the catalogue's zones.
int32_t ZoneOf(int32_t type, double dec);
int32_t NextZone(int32_t type, int32_t zone);
// A zone's edges in the catalogue's own integer unit of south-polar distance
// (declination for UCAC5).
void ZoneUnits(int32_t type, int32_t zone, int64_t* lo, int64_t* hi);

// The zone as its file names spell it, and the files under folder (ending in '/').
std::string ZoneText(int32_t type, int32_t zone);
std::string ZonePath(const std::string& folder, int32_t type, const std::string& zone);
std::string AccPath(const std::string& folder, int32_t type, const std::string& zone);
std::string IndexPath(const std::string& folder, int32_t type);

class CFile {
 public:
  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() { Close(); }
  bool Open(const std::string& path);
  void Close();
  // Reads exactly n bytes at pos.
  bool ReadAt(uint64_t pos, void* buf, uint32_t n);
  HANDLE Handle() const { return h; }

 private:
  HANDLE h = INVALID_HANDLE_VALUE;
};

// Called with each record read and its running number (from 1).
using TTake = std::function<void(const TRecord&, uint64_t number)>;

// Reads the records of one zone from right ascension aa on (radians), found
// through the UCAC index or the USNO accelerator (the other is nullptr), up to
// the first past ab; "" or the error text.
const char* ScanZone(const TFormat& f, CFile& zone, CFile* index, CFile* acc, int32_t z, double aa,
                     double ab, const TTake& take);

}  // namespace files
}  // namespace qcat
