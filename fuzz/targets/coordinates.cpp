// The coordinate texts of the star search: an accepted text lies on the sky.
#include <string>

#include "fuzz_target.h"
#include "field/field.h"

namespace {

int FuzzCoordinates(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double ra = 0, dec = 0;
  if (qpmtool::ParseCoordinates(text.c_str(), &ra, &dec))
    tavo_fuzz::Check(ra >= 0 && ra < 6.2831853071795865 && dec >= -1.5707963267948967 && dec <= 1.5707963267948967,
                     "coordinates: on the sky");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("coordinates", FuzzCoordinates)
