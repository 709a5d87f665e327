// Star measurement on a frame: the clicked-star centroid, simple and aperture
// fluxes, the star bit mask and its refinement, detection into a star tree,
// the photometry role record and the Hampel robust background.
#pragma once

#include <cstdint>

#include "image/stars.h"

namespace nnet {
class CNetwork;
}

namespace qimg {

// One plane of unsigned pixels, row-major, 2 or 4 bytes each.
struct TStarFrame {
  const void* Data;
  int32_t Width, Depth;
  uint32_t BytesPerPixel;
  uint32_t DataMax;
  uint32_t Value(int32_t x, int32_t y) const {
    const size_t i = static_cast<size_t>(y) * Width + x;
    return BytesPerPixel == 2 ? static_cast<const uint16_t*>(Data)[i]
                              : static_cast<const uint32_t*>(Data)[i];
  }
};

// Star bit mask: bit (y * width + x) mod 32 of word (y * width + x) / 32.
inline uint32_t StarMaskWords(int32_t width, int32_t depth) {
  return static_cast<uint32_t>((static_cast<uint64_t>(width) * depth + 31) / 32);
}
bool TestMaskBit(const uint32_t* mask, int32_t width, int32_t x, int32_t y);
// Columns max(x0, 0) .. min(x1, width - 1) of the row; rows outside 0 .. depth - 1 set nothing.
void SetStarMaskSpan(uint32_t* mask, int32_t width, int32_t depth, int32_t x0, int32_t row,
                     int32_t x1);
// A filled ellipse of half-axes a, b around (ex, ey), clipped to the frame.
void FillEllipseBits(uint32_t* mask, int32_t width, int32_t depth, int32_t ex, int32_t ey,
                     int32_t a, int32_t b);
// Intensity-weighted centre over the same filled ellipse; -1, -1 without result.
void EllipseCentroid(const TStarFrame& frame, int32_t cx, int32_t cy, int32_t a, int32_t b,
                     double* X, double* Y);

// The clicked-star measurement (half-size 2 to 51). The region buffer must
// hold (2r + 1)^2 bytes: capacity is its size in bytes.
constexpr unsigned CentroidRegionBytes = (2 * 51 + 1) * (2 * 51 + 1);
uint8_t Centroid(const TStarFrame& frame, int32_t x, int32_t y, int32_t r, double k, unsigned n,
                 double* xc, double* yc, double* flux, unsigned* peak, unsigned capacity,
                 unsigned char* region);

// Aperture of radius r and ring r .. 2r around (ix, iy), inside the frame.
// r < 1 or an empty ring: flux -1, background -1, deviation 0.
void SimpleFlux(const TStarFrame& frame, int32_t ix, int32_t iy, int32_t r, double* flux,
                double* background, double* deviation);
// SimpleFlux of every star in position order into MeasuredFlux, RingBackground, RingBackgroundDev.
void CalculateFlux(const TStarFrame& frame, qcat::CStarTree& stars, int32_t aperture);

// The detectors' callback: inserts a star unless its integer cell is taken.
void OnStarFound(void* tree, int ix, int iy, double xc, double yc, double flux, uint32_t peak);
// Threshold detection into the tree (mask: StarMaskWords words, kept by the caller).
void DetectStars(const TStarFrame& frame, qcat::CStarTree& stars, uint32_t* mask, int32_t r,
                 double k, int32_t n, uint32_t lowerLimit, bool parallel);
void DetectStarsNN(const TStarFrame& frame, qcat::CStarTree& stars, uint32_t* mask,
                   nnet::CNetwork* net, int32_t r, float threshold);

struct TRefineSettings {
  double InnerRadius, OuterRadius;
  double AutoRadiusRmsLimit;
  double MinimalAutoRadius;
};
// Automatic radii, touching stars shrunk, refined centres and the disc mask.
void RefineStarBitMask(const TStarFrame& frame, qcat::CStarTree& stars, uint32_t* mask,
                       const TRefineSettings& s);

double HampelPsi(double x);
double HampelPsiDerivative(double x);
// Hampel M-estimate of location of n >= 2 values (sorted in place), started at
// the median; false when the scale is 0.
bool HampelRobustMean(double* values, int n, double* mean, double* deviation);
void SortDoubles(double* a, int first, int last);

struct TPhotometrySettings {
  double InnerRadius, OuterRadius;
  double ApertureRadius[10];
  int32_t Aperture;           // star-search "Aperture"
  int32_t FrameKeepOutBorder;
  bool RobustMean;
  double Gain;  // e-/ADU; 0 or less: unknown
};
// Background, the ten apertures, the automatic aperture and the widths of
// every star, in position order.
void MeasurePhotometry(const TStarFrame& frame, qcat::CStarTree& stars, const uint32_t* mask,
                       const TPhotometrySettings& s);

class CPhotometryData {
 public:
  qcat::CStarTreeElem* Variable = nullptr;
  uint32_t ComparisonCount = 0;
  qcat::CStarTreeElem* Comparison[10] = {};
  qcat::CStarTreeElem* Check = nullptr;
  qcat::CStarTreeElem** Labelled = nullptr;  // owned
  uint32_t LabelledCount = 0;
  double InnerRadius = 0, OuterRadius = 0;
  double ApertureRadius[10] = {};
  int32_t VarAperture = -1, CmpAperture = -1, ChkAperture = -1;

  CPhotometryData() = default;
  ~CPhotometryData();
  CPhotometryData(const CPhotometryData&) = delete;
  CPhotometryData& operator=(const CPhotometryData&) = delete;

  void AssignSelectedStar(unsigned code, qcat::CStarTreeElem* star);
  uint8_t ExistsSelectedStar() const;
  uint8_t ExistsSelectedStarFluxes() const;
  bool IsSelectedCmp(const qcat::CStarTreeElem* star) const;
  bool IsSelectedStar(const qcat::CStarTreeElem* star) const;
  void GetCmpFlux(unsigned expected, double* flux, double* deviation) const;
  // Back to the state of construction; the labelled-star array is released.
  void PhotometryData();
};

}  // namespace qimg
