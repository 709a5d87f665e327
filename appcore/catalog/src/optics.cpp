// The small optics conversions of plate solving.
#include <cmath>

#include "internal.h"
#include "image/pixels.h"

namespace qimg {

namespace {

constexpr double Pi = 3.14159265358979323846264338327950288;
constexpr double ArcsecToRad = 4.84813681109536e-6;

// NaN and infinities become 0, the value GetPlateParameters treats as not set.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

// The factor 0.001 puts pixelSize in thousandths of the unit of focalLength, as micrometres
// against millimetres. A 9 micron pixel unbinned at 2000 mm gives about 0.93 arcseconds. With
// atan2 a focal length of 0 yields a finite angle instead of a division by zero.
double GetScale(double pixelSize, uint32_t binning, double focalLength) {
  return Finite(std::atan2(binning * pixelSize * 0.001, focalLength) * 180.0 / Pi * 3600.0);
}

// Inverse of GetScale that divides the binning out again, so the result is the size of one
// unbinned pixel.
double GetSize(double scale, uint32_t binning, double focalLength) {
  if (binning == 0) return 0;
  return Finite(std::tan(scale * ArcsecToRad) * focalLength * 1000.0 / binning);
}

double GetFocalLength(double pixelSize, double scale, uint32_t binning) {
  const double t = std::tan(scale * ArcsecToRad);
  if (t == 0) return 0;
  return Finite(binning * pixelSize * 0.001 / t);
}

// The more pairs there are, the lower the value that passes: 60 pairs pass with 0.45, while 20
// need more than 0.5. Below 3 the answer is false whatever v is.
bool TestAccuracy(uint32_t n, double v) {
  return (n >= 100 && v > 0.3) || (n >= 50 && v > 0.4) || (n >= 3 && v > 0.5);
}

// Missing values are filled in p itself, not just in the outputs, so a later call finds them set.
void GetPlateParameters(CPixels* p, double* scaleX, double* scaleY, double* pixelX, double* pixelY,
                        uint32_t* binX, uint32_t* binY, double* focal, double* ra, double* dec) {
  const appcore::TNewFITSSettings& n = qcat::detail::Settings().NewFITS;
  const double defW = n.PixelWidth, defD = n.PixelDepth, defF = n.FocalLength;
  if (!p) {
    *pixelX = defW;
    *pixelY = defD;
    *focal = defF;
    *scaleX = GetScale(defW, 1, defF);
    *scaleY = GetScale(defD, 1, defF);
    *binX = *binY = 1;
    *ra = *dec = 0;
    return;
  }
  auto fillFocal = [&] {
    // Written as a negated comparison so that NaN counts as missing too, as in the tests below.
    if (!(p->FocalLength > 0)) p->FocalLength = defF;
  };
  if (!(p->SecPixX > 0) || !(p->SecPixY > 0)) {
    if (!(p->PixelSizeX > 0) || !(p->PixelSizeY > 0)) {
      p->PixelSizeX = defW;
      p->PixelSizeY = defD;
    }
    fillFocal();
    p->SecPixX = GetScale(p->PixelSizeX, p->XBinning, p->FocalLength);
    p->SecPixY = GetScale(p->PixelSizeY, p->YBinning, p->FocalLength);
  }
  if (!(p->PixelSizeX > 0) || !(p->PixelSizeY > 0)) {
    fillFocal();
    p->PixelSizeX = GetSize(p->SecPixX, p->XBinning, p->FocalLength);
    p->PixelSizeY = GetSize(p->SecPixY, p->YBinning, p->FocalLength);
  }
  // Any step above has already tried the default focal length, so this derives it only when both
  // scales and pixel sizes were given, and from the X axis alone.
  if (!(p->FocalLength > 0)) p->FocalLength = GetFocalLength(p->PixelSizeX, p->SecPixX, p->XBinning);
  *scaleX = p->SecPixX;
  *scaleY = p->SecPixY;
  *pixelX = p->PixelSizeX;
  *pixelY = p->PixelSizeY;
  *binX = p->XBinning;
  *binY = p->YBinning;
  *focal = p->FocalLength;
  // RA -1 and Dec 91 mark an unset centre; either one makes both outputs 0.
  const bool known = p->RA != -1 && p->Dec != 91;
  *ra = known ? p->RA : 0;
  *dec = known ? p->Dec : 0;
}

}  // namespace qimg
