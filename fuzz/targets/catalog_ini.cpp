// The telescope window's object catalogues ("catalog.ini"): every object
// read holds texts within their fields and coordinates that convert.
#include <cmath>
#include <cstring>

#include "fuzz_target.h"
#include "devtools/catalog.h"

namespace {

// Writes the input to a scratch file, reads it into a list of catalogues that each own a list of
// objects, and walks both levels to check every entry.
int FuzzCatalogIni(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("catalog.ini", data, size);
  vlist::CList catalogs;
  if (qteltool::ReadCatalogFile(path.c_str(), &catalogs)) {
    vlist::CListElem* c = nullptr;
    for (bool more = catalogs.GetFirst(&c); more; more = catalogs.GetNext(&c)) {
      auto* cat = static_cast<qteltool::CCatalogListElem*>(c);
      // strnlen returns the full field size when no terminator lies inside, so a smaller result
      // proves the text ends within its field.
      tavo_fuzz::Check(strnlen(cat->Name, sizeof cat->Name) < sizeof cat->Name, "catalog.ini: a name ends");
      vlist::CListElem* o = nullptr;
      for (bool m = cat->Objects.GetFirst(&o); m; m = cat->Objects.GetNext(&o)) {
        auto* obj = static_cast<qteltool::CObjectListElem*>(o);
        tavo_fuzz::Check(strnlen(obj->Name, sizeof obj->Name) < sizeof obj->Name &&
                             strnlen(obj->Description, sizeof obj->Description) < sizeof obj->Description,
                         "catalog.ini: texts end within their fields");
        // The last argument is the radians in one unit: pi/12 for an hour, so 6 hours make pi/2,
        // and pi/180 for a degree below.
        const double ra = qteltool::SexagesimalToRadians(false, obj->RAHours, obj->RAMinutes, obj->RASeconds,
                                                         3.14159265358979323846 / 12);
        const double dec = qteltool::SexagesimalToRadians(obj->DecNegative, obj->DecDegrees, obj->DecMinutes,
                                                          obj->DecSeconds, 3.14159265358979323846 / 180);
        tavo_fuzz::Check(!std::isnan(ra) && !std::isnan(dec), "catalog.ini: coordinates convert");
      }
    }
  }
  // Runs after a failed read too, releasing whatever was already listed.
  qteltool::FreeCatalogList(&catalogs);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("catalog_ini", FuzzCatalogIni)
