// Writes small catalogues in the distributed layouts (records at their byte
// offsets, indexes and accelerator files) from a list of stars, so that the
// readers can be held against a brute-force selection of the same list.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace catfix {

constexpr double kPi = 3.14159265358979323846;

struct Star {
  double raDeg, decDeg;
  double mag;        // the magnitude the catalogue's rule gives back
  uint64_t id = 0;   // Gaia source (UCAC5)
  // Filled by the writer: zone and running number (1-based), as the reader names them.
  int zone = 0;
  uint64_t number = 0;
};

inline void Put16(std::vector<uint8_t>& b, size_t at, int v) {
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t((v >> 8) & 0xFF);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Put32BE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * (3 - i)));
}
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, uint32_t(v));
  Put32(b, at + 4, uint32_t(v >> 32));
}

inline void MkDirs(const std::string& p) {
  for (size_t i = 1; i <= p.size(); i++)
    if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0755);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

enum Kind { UCAC4 = 1, USNOA2 = 2, USNOB1 = 3, UCAC5 = 4 };

// The zone of a declination as the catalogue files it: by the stored integer
// position, so that a star on a zone edge goes to the zone above it.
inline int ZoneOf(Kind k, double dec) {
  switch (k) {
    case UCAC4: return int(std::min<int64_t>(900, 1 + std::llround((dec + 90.0) * 3600000.0) / 720000));
    case UCAC5:
      return int(std::min<int64_t>(900, 1 + (std::llround(dec * 3600000.0) + 324000000) / 720000));
    case USNOA2:
      return int(std::min<int64_t>(1725, 75 * (std::llround((dec + 90.0) * 360000.0) / (75 * 36000))));
    default: return int(std::min<int64_t>(1799, std::llround((dec + 90.0) * 360000.0) / 36000));
  }
}

inline uint32_t RecordSize(Kind k) {
  return k == UCAC4 ? 78 : k == UCAC5 ? 52 : k == USNOA2 ? 12 : 80;
}

// Integer right ascension in the catalogue's unit (mas or 0.01").
inline int64_t RAUnit(Kind k, double raDeg) {
  const double u = (k == UCAC4 || k == UCAC5) ? 3600000.0 : 360000.0;
  return int64_t(std::llround(raDeg * u));
}

inline std::vector<uint8_t> Record(Kind k, const Star& s) {
  std::vector<uint8_t> r(RecordSize(k), 0);
  switch (k) {
    case UCAC4: {
      Put32(r, 0, uint32_t(RAUnit(k, s.raDeg)));
      Put32(r, 4, uint32_t(std::llround((s.decDeg + 90.0) * 3600000.0)));
      const int m = int(std::lround(s.mag * 1000));
      Put16(r, 8, m);          // model fit
      Put16(r, 10, m + 50);    // aperture (fainter: the model magnitude is loaded)
      r[12] = 7;
      Put16(r, 34, 0);         // no 2MASS
      for (int i = 0; i < 5; i++) Put16(r, 46 + 2 * i, 20000);
      break;
    }
    case UCAC5: {
      Put64(r, 0, s.id);
      Put32(r, 8, uint32_t(RAUnit(k, s.raDeg)));
      Put32(r, 12, uint32_t(int32_t(std::llround(s.decDeg * 3600000.0))));
      Put32(r, 24, uint32_t(RAUnit(k, s.raDeg)));
      Put32(r, 28, uint32_t(int32_t(std::llround(s.decDeg * 3600000.0))));
      Put16(r, 42, int(std::lround(s.mag * 1000)));
      break;
    }
    case USNOA2: {
      Put32BE(r, 0, uint32_t(RAUnit(k, s.raDeg)));
      Put32BE(r, 4, uint32_t(std::llround((s.decDeg + 90.0) * 360000.0)));
      // Red only: the magnitude is the red one (digits x 0.1), blue unusable.
      const uint32_t red = uint32_t(std::lround(s.mag * 10));
      Put32BE(r, 8, 999u * 1000u + red);
      break;
    }
    default: {
      Put32(r, 0, uint32_t(RAUnit(k, s.raDeg)));
      Put32(r, 4, uint32_t(std::llround((s.decDeg + 90.0) * 360000.0)));
      // Second-epoch red only.
      Put32(r, 32, uint32_t(std::lround(s.mag * 100)));
      break;
    }
  }
  return r;
}

struct Options {
  bool allZones = true;  // write empty files for zones without stars
};

// Writes the catalogue of kind k under folder (which ends with '/'), numbering
// the stars. Zones are sorted by right ascension as the readers expect.
inline void Write(Kind k, const std::string& folder, std::vector<Star>& stars,
                  Options o = Options()) {
  std::map<int, std::vector<size_t>> zones;
  for (size_t i = 0; i < stars.size(); i++) zones[ZoneOf(k, stars[i].decDeg)].push_back(i);
  for (auto& z : zones)
    std::stable_sort(z.second.begin(), z.second.end(), [&](size_t a, size_t b) {
      return RAUnit(k, stars[a].raDeg) < RAUnit(k, stars[b].raDeg);
    });
  const bool ucac = k == UCAC4 || k == UCAC5;
  std::vector<int> all;
  if (ucac)
    for (int z = 1; z <= 900; z++) all.push_back(z);
  else if (k == USNOA2)
    for (int z = 0; z <= 1725; z += 75) all.push_back(z);
  else
    for (int z = 0; z <= 1799; z++) all.push_back(z);
  std::vector<uint8_t> index;
  if (ucac) index.assign(size_t(1440) * 900 * 4, 0);
  for (int z : all) {
    auto it = zones.find(z);
    if (it == zones.end() && !o.allZones) continue;
    static const std::vector<size_t> none;
    const std::vector<size_t>& list = it == zones.end() ? none : it->second;
    std::vector<uint8_t> data;
    data.reserve(list.size() * RecordSize(k));
    for (size_t n = 0; n < list.size(); n++) {
      Star& s = stars[list[n]];
      s.zone = z;
      s.number = n + 1;
      std::vector<uint8_t> r = Record(k, s);
      data.insert(data.end(), r.begin(), r.end());
    }
    char name[64];
    if (k == UCAC4) {
      MkDirs(folder + "u4b");
      std::snprintf(name, sizeof name, "u4b/z%03d", z);
    } else if (k == UCAC5) {
      MkDirs(folder);
      std::snprintf(name, sizeof name, "z%03d", z);
    } else if (k == USNOA2) {
      MkDirs(folder);
      std::snprintf(name, sizeof name, "zone%04d.cat", z);
    } else {
      char sub[16];
      std::snprintf(sub, sizeof sub, "%03d", z / 10);
      MkDirs(folder + sub);
      std::snprintf(name, sizeof name, "%03d/b%04d.cat", z / 10, z);
    }
    WriteFile(folder + name, data);
    // First running number at or after each bin start.
    const int bins = ucac ? 1440 : 96;
    const double binDeg = ucac ? 0.25 : 3.75;
    std::vector<uint8_t> acc;
    size_t n = 0;
    for (int b = 0; b < bins; b++) {
      const int64_t start = RAUnit(k, b * binDeg);
      while (n < list.size() && RAUnit(k, stars[list[n]].raDeg) < start) n++;
      if (ucac) {
        // Zones without stars keep 0 entries: most of the index is empty.
        if (!list.empty()) Put32(index, (size_t(b) * 900 + size_t(z - 1)) * 4, uint32_t(n + 1));
      } else {
        char line[40];
        std::snprintf(line, sizeof line, "%5.2f%12zu%12zu\n", b * 0.25, n + 1, size_t(0));
        acc.insert(acc.end(), line, line + 30);
      }
    }
    if (!ucac) {
      std::string a(name);
      a.replace(a.size() - 4, 4, ".acc");
      WriteFile(folder + a, acc);
    }
  }
  if (k == UCAC4) {
    MkDirs(folder + "u4i");
    WriteFile(folder + "u4i/u4index.unf", index);
  } else if (k == UCAC5) {
    WriteFile(folder + "u5index.unf", index);
  }
}

}  // namespace catfix
