// Pixel work of the image operations over plain frames: one plane of 16- or
// 32-bit unsigned pixels, row-major without padding, pixel (x, y) at
// y * width + x. The image object calls these with its buffers; nothing here
// touches headers, statistics or notices. Sizes are checked by the callers
// unless a function says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qimg::ops {

struct Frame {
  void* data = nullptr;
  int width = 0;
  int height = 0;
  int pixelType = 2;  // bytes per pixel, 2 or 4

  size_t Count() const { return size_t(width) * size_t(height); }
  size_t Bytes() const { return Count() * size_t(pixelType); }
};

inline uint32_t Saturated(int pixelType) { return pixelType == 2 ? 65535u : 4294967295u; }

// Row progress of a long operation: done and total rows. Returns nothing;
// cancellation goes through the separate flag.
using Progress = std::function<void(long long done, long long total)>;

// --- value operations (dst may equal src) -------------------------------
void AddConstant(const Frame& src, void* dst, int64_t c);
void Cutoff(const Frame& src, void* dst, uint32_t limit);
void Difference(const Frame& src, const void* sub, void* dst);
void Multiply(const Frame& src, void* dst, double factor);
void Sum(const Frame& a, const void* b, void* dst);
void Interpolate(const Frame& a, const void* b, void* dst, double factor);

// LRGB: the brightest plane takes L, the others scale by L / max. Pixels
// whose planes are all 0 take L in every plane.
void ApplyLuminance(const void* lum, void* r, void* g, void* b, size_t count, int pixelType);

// 32 -> 16 bit: scaled by 65535 / maximum when maximum exceeds 65535.
void ConvertTo16(const uint32_t* src, uint16_t* dst, size_t count, uint32_t maximum);
void ConvertTo32(const uint16_t* src, uint32_t* dst, size_t count);

// --- rectangles ----------------------------------------------------------
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
// Clips against all four sides: a negative origin moves to 0 and shrinks the
// size, an origin past the edge moves to the last column or row.
Rect ClipRect(Rect r, int width, int height);
// Copies the clipped rectangle of src into dst (r.w x r.h pixels).
void CopyRect(const Frame& src, const Rect& clipped, void* dst);
void FillRect(const Frame& f, const Rect& clipped, uint32_t value);
// Pastes src into dst at (x, y), clipping on every side. Returns false when
// the origin lies at or beyond dst's right or bottom edge (nothing changed).
bool Paste(const Frame& dst, const Frame& src, int x, int y);
// 3n x 3n mosaic of corners and centre; n is limited to a third of the
// smaller side and returned.
int ChessboardSide(int n, int width, int height);
void Chessboard(const Frame& src, int n, void* dst);

// --- calibration ---------------------------------------------------------
// Results: v >= limit gives limit; otherwise v - d when d <= v, else 0.
void Dark(const Frame& src, const void* dark, void* dst, uint32_t limit);
// 16-bit dual gain: pixels above the threshold use the low-gain dark.
void Dark2(const Frame& src, const void* darkHi, const void* darkLo, void* dst, uint32_t limit,
           uint16_t threshold);
// Flat level: the stored mean unless it is -1, else the mean of all pixels,
// rounded half up.
uint32_t FlatLevel(const Frame& flat, double storedMean);
// 16-bit dual gain dark and flat in one pass.
void DarkFlat2(const Frame& src, const void* darkHi, const void* darkLo, const void* flatHi,
               const void* flatLo, uint32_t levelHi, uint32_t levelLo, void* dst, uint32_t limit,
               uint16_t threshold);
// Single flat: limit is the ceiling for saturated input, results cap at the
// pixel type's maximum.
void Flat(const Frame& src, const void* flat, uint32_t level, void* dst, uint32_t limit);
// Dual flat (16-bit): results cap at limit.
void Flat2(const Frame& src, const void* flatLo, const void* flatHi, uint32_t levelLo,
           uint32_t levelHi, void* dst, uint32_t limit, uint16_t threshold);

// --- debayering ----------------------------------------------------------
// Output sizes; 0 x 0 when the source is smaller than 6 x 6.
void DebayerBilinearSize(int width, int height, int* ow, int* oh);
void DebayerGroupingSize(int width, int height, bool xOdd, bool yOdd, int* ow, int* oh);
// r, g, b hold ow x oh pixels of the source's type.
void DebayerBilinear(const Frame& src, bool xOdd, bool yOdd, void* r, void* g, void* b);
// Results clamp to the pixel range at sharp edges.
void DebayerPixelGrouping(const Frame& src, bool xOdd, bool yOdd, void* r, void* g, void* b);
// Hue transit of the pixel-grouping method, 64-bit.
int64_t HueTransit(int64_t l1, int64_t l2, int64_t l3, int64_t v1, int64_t v3);

// --- noise reduction -----------------------------------------------------
// Mean-curvature smoothing in double precision; dst gets the result clamped
// to the pixel range. Returns false (dst untouched) when cancelled.
bool Denoise(const Frame& src, void* dst, int iterations, const Progress& progress,
             const std::atomic<bool>* cancel);

// --- filters -------------------------------------------------------------
// Real kernel of (2rx+1) x (2ry+1) weights, window clipped, not renormalised.
// Returns false on a bad size or when cancelled after a row (dst partial).
bool RealKernel(const Frame& src, void* dst, int rx, int ry, const double* kernel,
                const Progress& progress, const std::atomic<bool>* cancel);
// Integer kernel with optional renormalisation over the weights used.
bool IntKernel(const Frame& src, void* dst, int rx, int ry, const uint32_t* kernel,
               bool normalise, const Progress& progress, const std::atomic<bool>* cancel);
// Binomial weights C(2r, k), k = 0 .. 2r.
void BinomialWeights(int r, double* weights);
// (2r+1)^2 unsharp-mask kernel summing to 1.
void UnsharpKernel(int r, double* kernel);
// Histogram range for the median of 32-bit data: the image's minimum and
// maximum, or the frame's own when the statistics are stale (mean -1).
void MedianRange(const Frame& f, bool stale, uint32_t* lo, uint32_t* hi);
bool ReduceNoise(const Frame& src, void* dst, int tolerance);
bool RemoveExtremes(const Frame& src, void* dst, double factor, const Progress& progress,
                    const std::atomic<bool>* cancel);

// --- geometry ------------------------------------------------------------
void FlipHorizontal(const Frame& f);
void FlipVertical(const Frame& src, void* dst);
void Rotate180(const Frame& f);
// dst is height x width.
void Rotate90(const Frame& src, void* dst);
void Rotate270(const Frame& src, void* dst);

// Affine frame of a rotation about the origin: the forward and inverse
// transforms (x' = A x + B y + C, y' = D x + E y + F as a[0..5]) and the
// frame size holding the turned image.
struct RotationFrame {
  double forward[6];
  double inverse[6];
  int width = 0;
  int height = 0;
};
RotationFrame RotationFor(double angle, int width, int height);
// Turns src into dst (frame.width x frame.height, zero where nothing lands).
void RotateFrame(const Frame& src, const RotationFrame& frame, void* dst);

}  // namespace qimg::ops
