// Pixel bits of device-independent bitmaps made from frames through an 8-bit
// display mapping: v <= lo gives 0, v >= hi gives 255, otherwise
// table[(v - lo) >> shift]. Indices are clamped to ((hi - lo) >> shift) - 1,
// the table size the display mapping allocates.
//
// zoom >= 1 enlarges by zoom + 1, zoom <= -1 reduces by 1 - zoom (mean of the
// mapped bytes of each block), 0 keeps the size. Output row i lies at
// i * stride, rows padded to 4 bytes; w and h are the frame's size.
#pragma once

#include <cstddef>

namespace numwork {

// Width and height of the bitmap for a frame at a zoom; false when it would
// be empty or too large.
bool DIBSize(int zoom, int w, int h, int* outW, int* outH);

// Row strides in bytes.
inline size_t MonoDIBStride(int W) { return ((size_t)W + 3) & ~(size_t)3; }
inline size_t ColorDIBStride(int W) { return (3 * (size_t)W + 3) & ~(size_t)3; }

// 8-bit bits, one byte per pixel.
void CreateMonoDIB(int zoom, void* bits, int w, int h, int pixelType, void* frame, unsigned lo,
                   unsigned hi, unsigned shift, unsigned char* table);

// 24-bit bits; each pixel is (blue, green, red), i.e. the third plane first.
void CreateColorDIB(int zoom, void* bits, int w, int h, int pixelType, void* red,
                    unsigned redLo, unsigned redHi, unsigned redShift, unsigned char* redTable,
                    void* green, unsigned greenLo, unsigned greenHi, unsigned greenShift,
                    unsigned char* greenTable, void* blue, unsigned blueLo, unsigned blueHi,
                    unsigned blueShift, unsigned char* blueTable);

}  // namespace numwork
