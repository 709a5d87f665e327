// Star detectors. Each star is reported through a callback; a star mask of
// one bit per pixel (bit (y*w + x) % 32 of word (y*w + x) / 32, LSB first,
// (w*h + 31) / 32 words, owned by the caller) records the pixels of reported
// stars.
#pragma once

#include <cstdint>

namespace nnet {
class CNetwork;
}

namespace numwork {

// Half-sizes the threshold detectors and the star region measurement accept;
// image callers measure stars up to the largest one.
constexpr int kMinStarHalfSize = 2;
constexpr int kMaxStarHalfSize = 51;

// (context, x rounded, y rounded, centroid x, centroid y, flux, peak value)
typedef void (*TStarCallback)(void* ctx, int x, int y, double xc, double yc, double flux,
                              uint32_t peak);

// Threshold detector over the frame's candidate rows on all threads. Reports
// exactly the stars FindStars1C reports, in the same (scan) order; the
// callback runs on the team's threads, one call at a time under the
// runtime's unnamed critical section, and must not wait for the caller.
// Keeps the mask bits it is given and adds the new stars'.
void FindStars(int r, double k, int n, unsigned minValue, void* frame, int w, int h,
               int pixelType, unsigned* mask, void* ctx, TStarCallback callback);

// The same detector on the calling thread alone.
void FindStars1C(int r, double k, int n, unsigned minValue, void* frame, int w, int h,
                 int pixelType, unsigned* mask, void* ctx, TStarCallback callback);

// Classifies every pixel's (2r+1)^2 window with the network (output >=
// threshold is a hit) and reports each 4-connected group of hits. The mask
// is cleared first and then holds the reported stars' pixels.
void FindStarsNN(nnet::CNetwork* net, int r, float threshold, void* frame, int w, int h,
                 int pixelType, unsigned* mask, void* ctx, TStarCallback callback);

// Window of (x, y) scaled onto [-1, 1], scan order, (2r+1)^2 floats. A window
// without range gives NaN. Windows not wholly inside the frame leave out
// untouched.
void SubFrameToVector(void* frame, int w, int h, unsigned pixelType, int x, int y, int r,
                      float* out);

// Result of measuring one star region: centroid, flux above the local
// background, brightest pixel, and the star's window cells (1 = star), cell
// (i, j) at j*(2r+1) + i for frame pixel (x - r + i, y - r + j).
struct TStarRegion {
  double xc, yc, flux;
  uint32_t peak;
};

// The star region measurement of one candidate (x, y): true with the result,
// or false. region must hold (2r+1)^2 bytes.
bool MeasureStarRegion(int x, int y, int r, double k, int n, const void* frame, int w, int h,
                       int pixelType, TStarRegion* result, unsigned char* region);

}  // namespace numwork
