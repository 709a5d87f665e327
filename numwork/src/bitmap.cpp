/*
 * Turns one or three planes of 16- or 32-bit pixels into 8-bit or 24-bit bitmap rows, enlarged, at
 * full size or reduced. The public functions pack each plane with its range and table into a
 * Mapping; Create checks the sizes and mappings and picks the pixel type, and Fill runs the loops.
 * Threads split the work by source or output row, so no two write the same bytes.
 */
#include "numwork/bitmap.h"
#include "numwork/team.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace numwork {

namespace {

// Prepare must succeed before Map is called, since it sets the bound that Map clamps table indices
// to.
struct Mapping {
  const void* plane;
  uint32_t lo, hi, shift;
  const uint8_t* table;
  uint32_t last;  // largest index the table is known to hold

  bool Prepare() {
    if (!plane) return false;
    // With hi <= lo every value meets one of Map's two range tests, so the table is never read and
    // may be null.
    if (hi > lo) {
      if (!table) return false;
      // A shift of 32 or more is undefined on a 32-bit value, hence the explicit 0 here and in
      // Map.
      const uint32_t n = shift >= 32 ? 0 : (hi - lo) >> shift;
      last = n > 0 ? n - 1 : 0;
    } else {
      last = 0;
    }
    return true;
  }

  uint8_t Map(uint32_t v) const {
    if (v <= lo) return 0;
    if (v >= hi) return 255;
    const uint32_t idx = shift >= 32 ? 0 : (v - lo) >> shift;
    // The clamp matters when the range is no multiple of the step: lo 0, hi 1001, shift 2 gives
    // last = 249, yet v = 1000 gives index 250.
    return table[idx > last ? last : idx];
  }
};

template <class T, int C>
void Fill(int zoom, uint8_t* bits, int w, int h, const Mapping* maps, int W, int H) {
  const size_t stride = C == 1 ? MonoDIBStride(W) : ColorDIBStride(W);
  const T* planes[C];
  for (int c = 0; c < C; ++c) planes[c] = static_cast<const T*>(maps[c].plane);
  // Byte k of an output pixel comes from plane C - 1 - k (blue, green, red).
  if (zoom == 0) {
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
    for (int y = 0; y < h; ++y) {
      uint8_t* o = bits + (size_t)y * stride;
      const size_t row = (size_t)y * w;
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < C; ++k) o[(size_t)x * C + k] = maps[C - 1 - k].Map(planes[C - 1 - k][row + x]);
    }
  } else if (zoom > 0) {
    const int z = zoom + 1;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(W) * H))
    for (int y = 0; y < h; ++y) {
      uint8_t* o = bits + (size_t)y * z * stride;
      const size_t row = (size_t)y * w;
      for (int x = 0; x < w; ++x) {
        uint8_t px[C];
        for (int k = 0; k < C; ++k) px[k] = maps[C - 1 - k].Map(planes[C - 1 - k][row + x]);
        uint8_t* q = o + (size_t)x * z * C;
        for (int r = 0; r < z; ++r)
          for (int k = 0; k < C; ++k) q[r * C + k] = px[k];
      }
      // The first of the z output rows is complete by now, so the others are plain copies of it.
      for (int r = 1; r < z; ++r) std::memcpy(o + (size_t)r * stride, o, stride);
    }
  } else {
    const int d = 1 - zoom;
    const uint32_t area = (uint32_t)d * (uint32_t)d;
#pragma omp parallel for schedule(static) num_threads(TeamFor(uint64_t(w) * h))
    for (int i = 0; i < H; ++i) {
      uint8_t* o = bits + (size_t)i * stride;
      for (int j = 0; j < W; ++j) {
        uint32_t sum[C] = {};
        for (int r = 0; r < d; ++r) {
          // Averages the mapped bytes, not the raw pixels, over a d by d block; zoom -1 gives d =
          // 2, and bytes 0, 0, 255, 255 give 510 / 4 = 127.
          const size_t row = ((size_t)i * d + r) * w + (size_t)j * d;
          for (int c = 0; c < d; ++c)
            for (int k = 0; k < C; ++k) sum[k] += maps[C - 1 - k].Map(planes[C - 1 - k][row + c]);
        }
        for (int k = 0; k < C; ++k) o[(size_t)j * C + k] = (uint8_t)(sum[k] / area);
      }
    }
  }
}

template <int C>
void Create(int zoom, void* bits, int w, int h, int pixelType, Mapping* maps) {
  int W, H;
  if (!bits || !DIBSize(zoom, w, h, &W, &H)) return;
  // One unusable plane stops the whole call before any output byte is written.
  for (int c = 0; c < C; ++c)
    if (!maps[c].Prepare()) return;
  auto* b = static_cast<uint8_t*>(bits);
  if (pixelType == 2)
    Fill<uint16_t, C>(zoom, b, w, h, maps, W, H);
  else
    Fill<uint32_t, C>(zoom, b, w, h, maps, W, H);
}

}  // namespace

bool DIBSize(int zoom, int w, int h, int* outW, int* outH) {
  if (w < 1 || h < 1) return false;
  // 64-bit, so that neither the enlarged size nor 1 - zoom can overflow.
  int64_t W, H;
  if (zoom >= 1) {
    W = ((int64_t)zoom + 1) * w;
    H = ((int64_t)zoom + 1) * h;
  } else if (zoom == 0) {
    W = w;
    H = h;
  } else {
    const int64_t d = 1 - (int64_t)zoom;
    // Rounds down, leaving out source columns and rows that fill no whole block: w = 100 at zoom
    // -2 gives 33, and column 99 is unused.
    W = w / d;
    H = h / d;
  }
  // 24-bit rows must fit a signed 32-bit stride.
  if (W < 1 || H < 1 || W > (INT_MAX - 3) / 3 || H > INT_MAX) return false;
  if (outW) *outW = (int)W;
  if (outH) *outH = (int)H;
  return true;
}

void CreateMonoDIB(int zoom, void* bits, int w, int h, int pixelType, void* frame, unsigned lo,
                   unsigned hi, unsigned shift, unsigned char* table) {
  Mapping m[1] = {{frame, lo, hi, shift, table, 0}};
  Create<1>(zoom, bits, w, h, pixelType, m);
}

void CreateColorDIB(int zoom, void* bits, int w, int h, int pixelType, void* red,
                    unsigned redLo, unsigned redHi, unsigned redShift, unsigned char* redTable,
                    void* green, unsigned greenLo, unsigned greenHi, unsigned greenShift,
                    unsigned char* greenTable, void* blue, unsigned blueLo, unsigned blueHi,
                    unsigned blueShift, unsigned char* blueTable) {
  Mapping m[3] = {{red, redLo, redHi, redShift, redTable, 0},
                  {green, greenLo, greenHi, greenShift, greenTable, 0},
                  {blue, blueLo, blueHi, blueShift, blueTable, 0}};
  Create<3>(zoom, bits, w, h, pixelType, m);
}

}  // namespace numwork
