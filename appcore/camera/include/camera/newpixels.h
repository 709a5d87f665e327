// The one sink of new images (camera frames, batch calibration): shown in a
// window, added to a set, saved as FITS.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace qimg {
class CPixels;
}
namespace vcont {
class CComboBox;
}

namespace qcamtool {

// The caller keeps its own reference; a window and a set each take one. The
// set is the list's current entry (none: not added). The save asks before
// overwriting unless overwrite. FALSE only when a requested save failed or
// was declined.
BOOLEAN HandleNewPixels(qimg::CPixels* image, BOOLEAN display, BOOLEAN replaceSelected, BOOLEAN addToSet,
                        vcont::CComboBox* setList, BOOLEAN save, uint32_t pathHigh, const char* path,
                        BOOLEAN overwrite, BOOLEAN photometry, uint32_t viewFlags);

}  // namespace qcamtool
