// Astronomical helpers of the core library: air mass, horizontal coordinates
// and the field-curvature description file.
#pragma once

#include <cstdint>

#include "shell/workspace.h"  // TFieldCurvature
#include "runlib/types.h"

namespace appcore {

// Pickering (2002) air mass of an altitude in radians; -1.0 below the horizon
// or above the zenith (no air mass).
double AltToAirMass(double altitude);

// Hour angle (not reduced to a range), altitude and azimuth (from north through
// east, 0 .. 2 pi) of a place on the sky, from a low-precision sidereal time.
// All angles in radians, longitude east positive.
void RADecToAltAz(double ra, double dec, double longitude, double sinLatitude, double cosLatitude,
                  double jd, double* hourAngle, double* altitude, double* azimuth);

// Reads the section "TAVO Field Curvature Description" of a field-curvature
// description file (.qfc); TRUE only when all 22 values were read and make a
// valid description (the record may be partly filled otherwise).
BOOLEAN OpenFieldCurvature(uint32_t high, const char* path, TFieldCurvature* curvature);
// Width and depth 1 to 65535 and every term finite.
BOOLEAN FieldCurvatureValid(const TFieldCurvature& curvature);
// Writes the description as a .qfc file, whole or not at all.
BOOLEAN SaveFieldCurvature(uint32_t high, const char* path, const TFieldCurvature& curvature);

// The aperture radius of the star search: "Aperture2" when bit 1 of
// "Search options" is set, else "Aperture".
int32_t GetImagerAperture(const TMainSettings& settings);

}  // namespace appcore
