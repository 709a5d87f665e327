// Row-parallel operations on frames: one plane of unsigned pixels, row-major,
// no padding, pixel (x, y) at y*w + x. pixelType is the pixel size in bytes:
// 2 means 16-bit, anything else 32-bit. Nothing here allocates but the
// per-thread tables of CountValues16; out-of-range arguments leave the
// outputs untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numwork {

constexpr uint32_t kSaturated16 = 65535u;
constexpr uint32_t kSaturated32 = 4294967295u;

// Start-up: teams of the processor count, without libgomp's load rule
// (see team.h).
void OMPSetDynamic();

// What an operation gathers of its result while each row is still in cache:
// the range, the exact sums of the values and of their squares, and the 512
// bins of value >> shift with shift = max(bits of the maximum, 12) - 9, as an
// image's histogram has them. valid says whether they were gathered.
struct ValueSums {
  bool valid = false;
  uint32_t min = kSaturated32, max = 0;
  unsigned __int128 sum = 0, squares = 0;
  uint32_t shift = 3;
  uint32_t bins[512] = {};
};

// The same of a whole 16-bit frame of count pixels.
void GatherValues16(const uint16_t* frame, size_t count, ValueSums* sums);

// dst: (w / bx) x (h / by) 32-bit sums of bx x by blocks. 32-bit sums that
// would pass 4294967295 saturate there. With sums the result's statistics
// are gathered for 16-bit pixels in blocks of at most 8.
void Bin(int bx, int by, void* src, void* dst, int w, int h, int pixelType, ValueSums* sums = nullptr);

// dst: (fx*w) x (fy*h) pixels, linear interpolation with truncating division.
// With sums the statistics of 16-bit results are gathered; true when they were.
bool Resample(int fx, int fy, void* src, void* dst, int w, int h, int pixelType,
              ValueSums* sums = nullptr);

// Copies src moved by (dx, dy) with four integer weights over divisor. Only
// destination pixels whose 2x2 source block lies inside src are written.
void SubPixelShift(int dx, int dy, unsigned w00, unsigned w10, unsigned w01, unsigned w11,
                   unsigned divisor, void* src, int sw, int sh, int pixelType, void* dst,
                   int dw, int dh);

// Affine resampling: source (a0*j + a1*i + a2, a3*j + a4*i + a5) for
// destination (j, i), bilinear in 1/64 steps. Pixels whose 2x2 source block
// is not wholly inside src (negative coordinates included) are not written.
void Transform(double a0, double a1, double a2, double a3, double a4, double a5, void* src,
               int sw, int sh, int pixelType, void* dst, int dw, int dh);

// dst = src - dark, 0 where the dark is brighter, saturated pixels kept.
void DiffDark(void* src, void* dst, void* dark, int w, int h, int pixelType);

// dst = src * mean / flat, capped; computes the flat's mean into *mean when
// it is not positive.
void Flat(void* src, void* dst, void* flat, double* mean, int w, int h, int pixelType);

// The flat at a given level: dst = min(src * level / flat, saturated), with
// pixels at or above limit set to limit and a flat of 0 keeping the pixel
// (Flat is this with its rounded mean and the saturation as the limit).
void FlatAt(void* src, void* dst, void* flat, uint64_t level, uint32_t limit, int w, int h, int pixelType);

// Minimum, maximum, mean and population sigma of a rectangle clipped to the
// frame.
void CalculateAreaStatistics(void* frame, int w, int h, int pixelType, int x, int y, int cw,
                             int ch, unsigned* min, unsigned* max, double* mean, double* sigma);

// How often each 16-bit value occurs in a frame of count pixels, into
// counts[65536], with the statistics CalculateAreaStatistics gives for the
// whole frame taken from the counts (the same values to the last bit).
void CountValues16(const uint16_t* frame, size_t count, uint32_t* counts, unsigned* min,
                   unsigned* max, double* mean, double* sigma);
// The counting of one run into two tables of 65536 (their sum is the counts),
// for callers that count blocks as they make them.
void AddValueCounts16(const uint16_t* frame, size_t count, uint32_t* c0, uint32_t* c1);
// The statistics of CountValues16 from counts[65536] of count pixels.
void CountStatistics16(const uint32_t* counts, size_t count, unsigned* min, unsigned* max,
                       double* mean, double* sigma);
// The mean and sigma CalculateAreaStatistics gives from the exact sums of
// count values and of their squares, for callers that summed as they wrote.
void StatisticsFromSums(uint64_t count, unsigned __int128 sum, unsigned __int128 squares,
                        double* mean, double* sigma);

}  // namespace numwork
