/*
 * Checks the frame-to-bitmap conversion: sizes and strides, the mapping of pixel values to bytes,
 * zooming and colour order. Small cases use results worked out by hand, while the zoom sweep
 * compares every pixel with RefMap, a plain reimplementation of the mapping. Bitmaps are prefilled
 * where padding or untouched bytes could otherwise hide an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "numwork/bitmap.h"

using namespace numwork;

namespace {

// The limits are tested before the table, so lo itself gives 0 and hi itself 255. An index past
// the end takes the last entry.
uint8_t RefMap(uint32_t v, uint32_t lo, uint32_t hi, uint32_t shift, const std::vector<uint8_t>& t) {
  if (v <= lo) return 0;
  if (v >= hi) return 255;
  size_t i = (v - lo) >> shift;
  return t[i < t.size() ? i : t.size() - 1];
}

// Table as the display mapping sizes it: (hi - lo) >> shift entries.
std::vector<uint8_t> Table(uint32_t lo, uint32_t hi, uint32_t shift) {
  std::vector<uint8_t> t((hi - lo) >> shift);
  // Entries run from 1 to 253, so a table result cannot be mistaken for the 0 or 255 of the
  // limits.
  for (size_t i = 0; i < t.size(); ++i) t[i] = (uint8_t)(1 + i * 7 % 253);
  return t;
}

}  // namespace

TEST(Bitmap, SizesAndStrides) {
  struct Case { int zoom, w, h, W, H; size_t mono, color; };
  // Zoom z at 0 or above enlarges z + 1 times; below 0 it divides by 1 - z and drops the
  // remainder. At -2, 100 x 50 becomes 33 x 16. Rows are padded to 4 bytes, so 33 colour pixels
  // take 99 bytes and a stride of 100.
  const Case cases[] = {{-1, 5, 3, 2, 1, 4, 8},       {1, 3, 2, 6, 4, 8, 20},
                        {0, 101, 10, 101, 10, 104, 304}, {-2, 100, 50, 33, 16, 36, 100},
                        {7, 2, 1, 16, 8, 16, 48},      {-7, 16, 9, 2, 1, 4, 8}};
  for (const Case& c : cases) {
    int W = 0, H = 0;
    ASSERT_TRUE(DIBSize(c.zoom, c.w, c.h, &W, &H)) << c.zoom;
    EXPECT_EQ(W, c.W);
    EXPECT_EQ(H, c.H);
    EXPECT_EQ(MonoDIBStride(W), c.mono);
    EXPECT_EQ(ColorDIBStride(W), c.color);
  }
  EXPECT_FALSE(DIBSize(-1, 1, 5, nullptr, nullptr));  // reduces to nothing
}

TEST(Bitmap, MappingLimitsAndShift) {
  std::vector<uint8_t> table(64);
  std::iota(table.begin(), table.end(), 100);
  struct Case { uint16_t v; uint8_t want; };
  // lo 1000, hi 2000, shift 4: table of (1000 >> 4) = 62 entries used.
  const Case cases[] = {{1000, 0}, {999, 0}, {2000, 255}, {65535, 255},
                        {1017, 101}, {1001, 100}, {1999, 161}};
  // Value 1999 gives index 999 >> 4 = 62, one past the 62 entries, so the last one answers: 100 +
  // 61 = 161.
  for (const Case& c : cases) {
    uint16_t px = c.v;
    uint8_t bits[4] = {};
    CreateMonoDIB(0, bits, 1, 1, 2, &px, 1000, 2000, 4, table.data());
    EXPECT_EQ(bits[0], c.want) << c.v;
  }
}

TEST(Bitmap, LookupIndexNeverReachesTableSize) {
  // Range 16385 with shift 1: the display mapping allocates 8192 entries, and
  // v = hi - 1 gives index 8192.
  const uint32_t lo = 100, hi = 100 + 16385;
  std::vector<uint8_t> table(8192, 9);
  // Only the last entry differs, so 42 shows that index 8192 was brought back to 8191.
  table.back() = 42;
  uint32_t px = hi - 1;
  uint8_t bits[4] = {};
  CreateMonoDIB(0, bits, 1, 1, 4, &px, lo, hi, 1, table.data());
  EXPECT_EQ(bits[0], 42);
}

TEST(Bitmap, MonoZoomsMatchReference) {
  const int w = 7, h = 5;
  std::mt19937 rng(1);
  std::vector<uint16_t> f((size_t)w * h);
  // Values range from 0 to 1199, so they can fall on both sides of lo and hi.
  for (auto& v : f) v = (uint16_t)(rng() % 1200);
  const uint32_t lo = 100, hi = 1100, shift = 2;
  auto table = Table(lo, hi, shift);
  for (int zoom = -7; zoom <= 7; ++zoom) {
    SCOPED_TRACE(zoom);
    int W, H;
    if (!DIBSize(zoom, w, h, &W, &H)) {
      // The height of 5 is the first to vanish: divided by 5 at zoom -4 it still leaves one row,
      // by 6 at zoom -5 none.
      EXPECT_LE(zoom, -5);
      continue;
    }
    const size_t stride = MonoDIBStride(W);
    std::vector<uint8_t> bits(stride * H, 0xEE);
    CreateMonoDIB(zoom, bits.data(), w, h, 2, f.data(), lo, hi, shift, table.data());
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) {
        uint32_t want;
        if (zoom >= 0) {
          const int z = zoom + 1;
          want = RefMap(f[(size_t)(i / z) * w + j / z], lo, hi, shift, table);
        } else {
          const int d = 1 - zoom;
          uint32_t sum = 0;
          for (int r = 0; r < d; ++r)
            for (int c = 0; c < d; ++c) sum += RefMap(f[(size_t)(i * d + r) * w + j * d + c], lo, hi, shift, table);
          // Pixels are mapped first and averaged afterwards, with the fraction dropped. Averaging
          // raw values first would differ wherever some of them lie beyond the limits.
          want = sum / (d * d);
        }
        ASSERT_EQ(bits[(size_t)i * stride + j], want) << j << "," << i;
      }
  }
}

TEST(Bitmap, HalvingOddWidthDropsLastColumn) {
  // 5 x 3 frame at zoom -1: a 2 x 1 bitmap; column 4 and row 2 not shown.
  std::vector<uint16_t> f = {10, 20, 30, 40, 250,  //
                             50, 60, 70, 80, 250,  //
                             250, 250, 250, 250, 250};
  std::vector<uint8_t> table(255);
  std::iota(table.begin(), table.end(), 0);  // identity over 0..254
  uint8_t bits[4] = {1, 2, 3, 4};
  CreateMonoDIB(-1, bits, 5, 3, 2, f.data(), 0, 255, 0, table.data());
  // The expected bytes are 140 / 4 = 35 and 220 / 4 = 55; any 250 taken in would raise them.
  EXPECT_EQ(bits[0], (10 + 20 + 50 + 60) / 4);
  EXPECT_EQ(bits[1], (30 + 40 + 70 + 80) / 4);
}

TEST(Bitmap, ColorIsBlueGreenRedAndZoomed) {
  const int w = 3, h = 2;
  std::vector<uint32_t> red(6), green(6), blue(6);
  for (int i = 0; i < 6; ++i) {
    red[i] = 1000 + 100 * i;
    green[i] = 5000 + 10 * i;
    blue[i] = 70000;  // above hi
  }
  std::vector<uint8_t> rt(256), gt(256);
  std::iota(rt.begin(), rt.end(), 0);
  std::iota(gt.begin(), gt.end(), 0);
  // zoom 1: 6 pixels wide, stride 20.
  std::vector<uint8_t> bits(20 * 4, 0xEE);
  CreateColorDIB(1, bits.data(), w, h, 4, red.data(), 1000, 2000, 2, rt.data(), green.data(), 5000,
                 6000, 0, gt.data(), blue.data(), 0, 60000, 0, gt.data());
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) {
      // At zoom 1 each source pixel covers a 2 x 2 block, so row 3, column 5 comes from source
      // pixel 1 * 3 + 2 = 5.
      const int s = (i / 2) * w + j / 2;
      const uint8_t* p = &bits[(size_t)i * 20 + j * 3];
      EXPECT_EQ(p[0], 255) << j << "," << i;                            // blue first
      EXPECT_EQ(p[1], s == 0 ? 0 : gt[green[s] - 5000]) << j << "," << i;  // green
      // Pixel 0 equals lo in red and green and gives 0. Red of pixel 5 is 1500, which gives entry
      // 500 >> 2 = 125.
      EXPECT_EQ(p[2], s == 0 ? 0 : rt[(red[s] - 1000) >> 2]) << j << "," << i;
    }
}

TEST(Bitmap, MissingTableOrFrameWritesNothing) {
  uint16_t px = 500;
  uint8_t bits[4] = {7, 7, 7, 7};
  CreateMonoDIB(0, bits, 1, 1, 2, &px, 0, 1000, 0, nullptr);
  // bits serves as a non-null table here, so only the frame is missing.
  CreateMonoDIB(0, bits, 1, 1, 2, nullptr, 0, 1000, 0, bits);
  EXPECT_EQ(bits[0], 7);
}
