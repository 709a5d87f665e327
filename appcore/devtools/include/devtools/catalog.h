// The telescope window's object catalogues: "catalog.ini" beside the program,
// one section per catalogue, one object per line.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"

namespace qteltool {

// The texts keep a NUL after their full length (16, 32 and 8 bytes).
class CObjectListElem : public vlist::CListElem {
 public:
  char Name[17];
  int32_t RAHours;
  int32_t RAMinutes;
  double RASeconds;
  int32_t DecDegrees;
  // A declination between -1 and 0 degrees has no sign in DecDegrees ("-00").
  bool DecNegative;
  int32_t DecMinutes;
  double DecSeconds;
  char Description[33];

  CObjectListElem();
};

class CCatalogListElem : public vlist::CListElem {
 public:
  char Name[9];
  vlist::CList Objects;

  CCatalogListElem();
};

// "catalog.ini" in the folder of the running program, or the path set by
// SetCatalogFilePath (tests: a private folder; empty or null goes back).
void CatalogFilePath(uint32_t high, char* path);
void SetCatalogFilePath(const char* path);
// Frees every object of every catalogue, then the catalogues.
void FreeCatalogList(vlist::CList* catalogs);
// Replaces the catalogues by those of the file. FALSE when it cannot be
// opened; the list is then left as it was.
bool ReadCatalogFile(const char* path, vlist::CList* catalogs);

// Radians from signed whole degrees (or hours), minutes and seconds; negative
// gives the whole value its sign also when the whole part is 0.
double SexagesimalToRadians(bool negative, int32_t whole, int32_t minutes, double seconds,
                            double radiansPerUnit);

}  // namespace qteltool
