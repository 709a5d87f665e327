// Where the dome slot must stand for a telescope on a German equatorial
// mount whose tube sits off the dome's centre.
#pragma once

#include <cstdint>

namespace qtool {

struct TDomeGeometry {
  float radius;      // dome sphere, metres
  float north;       // axis cross from the dome centre
  float east;
  float up;
  float gemOffset;   // optical axis from the axis cross, across the polar axis
  int32_t pierMode;  // 0 none, > 0 tube east of the cross at hour angle 0, < 0 west
};

// Radians in (hour angle, altitude, azimuth from north through east), the
// latitude as its sine and cosine; degrees in [0, 360).
float SlotAzimuth(const TDomeGeometry& g, float hourAngle, float altitude, float azimuth,
                  float sinLat, float cosLat);

// The signed shorter arc from the dome's azimuth to the slot's, degrees in
// [-180, 180).
float AzimuthError(float slot, float dome);

}  // namespace qtool
