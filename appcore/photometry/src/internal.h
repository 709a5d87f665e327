// What the photometry tool's sources share: its fixed texts and small helpers.
#pragma once

#include <cmath>
#include <cstdint>

#include "shell/tavo.h"
#include "basetools/vcom.h"
#include "views/vcore.h"
#include "views/vlayout.h"
#include "win/wingeom.h"

namespace qpmtool {

using vlayout::Rect;
using vlayout::ScaleX;
using vlayout::ScaleY;
// The panes' drawing scales.
inline constexpr auto& SX = vlayout::ScaleX;
inline constexpr auto& SY = vlayout::ScaleY;
// Halves go away from zero, as lround does: 2.5 gives 3 and -2.5 gives -3. The value must fit 32
// bits, since the cast checks nothing.
inline int32_t Round(double v) { return int32_t(std::lround(v)); }

// Points straight into the application object's settings, so nothing is to be freed and later
// changes show through it. Null while there is no application object: test it before use.
inline const appcore::TPhotometrySettings* Settings() {
  return appcore::PTAVO ? &appcore::PTAVO->settings.Photometry : nullptr;
}

namespace txt {

// Length of a text without its closing zero, worked out at compile time. N is deduced from the
// array, so "Processing:" has N = 12 and gives 11. A plain char pointer does not match.
template <uint32_t N>
constexpr uint32_t High(const char (&)[N]) {
  return N - 1;
}

// The texts are declared as arrays, not pointers, because High needs the array type to find their
// length.
inline constexpr char Photometry[] = "Photometry";
inline constexpr char CannotSolve[] = "Cannot solve image:";
inline constexpr char NoCentre[] = "Undefined image center coordinates";
inline constexpr char NoScale[] = "Undefined image pixel scale";
inline constexpr char ListSolutionComplete[] = "List solution complete";
inline constexpr char PhotometryComplete[] = "Photometry calculation complete";
inline constexpr char Processing[] = "Processing:";
inline constexpr char CalculatingAstrometry[] = "Calculating Astrometry";
inline constexpr char CalculatingApertures[] = "Calculating Automatic Apertures";
inline constexpr char CalculatingPhotometry[] = "Calculating Photometry";
inline constexpr char RefiningStarMask[] = "Refining Star Mask";

// A numbered name is one line of a message, and a sentence may run on into the next: SearchStars1
// and SearchStars2 read as one.
inline constexpr char SearchStars[] = "Search Stars";
inline constexpr char SearchStars1[] = "Searching for stars discards already performed";
inline constexpr char SearchStars2[] = "alignment, astrometry or photometry.";
inline constexpr char SearchStars3[] = "Do you want to proceed?";
inline constexpr char AlignmentDone[] = "Alignment is already calculated";
inline constexpr char AlignmentDone1[] = "Do you want to discard existing alignment?";
inline constexpr char AlignmentDone2[] = "Click [Yes] to align all images again";
inline constexpr char AlignmentDone3[] = "Click [No] to align only images not aligned yet";
// AstrometryWorker skips images that are already matched, which is the [No] case. For [Yes], the
// old solutions must be dropped before the job starts. PhotometryWorker treats existing photometry
// the same way.
inline constexpr char AstrometryDone[] = "Astrometry is already calculated";
inline constexpr char AstrometryDone1[] = "Do you want to discard existing astrometry?";
inline constexpr char AstrometryDone2[] = "Click [Yes] to calculate astrometry again for all images";
inline constexpr char AstrometryDone3[] = "Click [No] to calculate astrometry only if not calculated yet";
inline constexpr char PhotometryDone[] = "Photometry is already calculated";
inline constexpr char PhotometryDone1[] = "Do you want to discard existing photometry?";
inline constexpr char PhotometryDone2[] = "Click [Yes] to calculate photometry again for all images";
inline constexpr char PhotometryDone3[] = "Click [No] to calculate photometry only if not calculated yet";

inline constexpr char FieldListModified[] = "Field Description List Modified";
inline constexpr char FieldListModified1[] = "Closing of the Photometry tool window";
inline constexpr char FieldListModified2[] = "will discard changes of the Field Description List.";
inline constexpr char FieldListModified3[] = "Do you want to close the Photometry window?";
inline constexpr char FieldModified[] = "Field descriptiopn is modififed.";
inline constexpr char FieldModified1[] = "Do you want to overwite it without saving?";
inline constexpr char NoPlate[] = "Cannot set astrometry plate parameters";
inline constexpr char NoPlate1[] = "Photometry image set empty.";

}  // namespace txt

}  // namespace qpmtool
