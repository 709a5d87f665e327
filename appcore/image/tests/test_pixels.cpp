// The image object, its statistics and display mapping, and coordinate texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fits/coords.h"
#include "image/pixels.h"

namespace {

// Each group of tests sets up an image or a value by hand, runs one calculation and compares the
// result with numbers worked out in advance or with a plain recount of the pixels. Tests built on
// the fixture also collect the codes an image posts: SetNoticeSink takes a bare function, so
// Record has to leave them in this shared vector, which is emptied before each test. Statistics
// feed the display range, and the range feeds the lookup table, so tests that start midway fill in
// Mean, Mode, Sigma or Bits themselves.
std::vector<uint32_t> notices;
void Record(uint32_t code, qimg::CPixels*) { notices.push_back(code); }

// SetNoticeSink hands back the sink it replaces. Keeping that value and reinstalling it in
// TearDown stops Record from staying active for tests outside this fixture.
class Notices : public testing::Test {
 protected:
  void SetUp() override {
    notices.clear();
    previous = qimg::SetNoticeSink(Record);
  }
  void TearDown() override { qimg::SetNoticeSink(previous); }
  qimg::TNoticeSink previous = nullptr;
};

// Writes in storage order, one row after the other, with no bounds check. The image must already
// be initialised with two bytes per pixel and hold at least as many pixels as there are values.
void Fill16(qimg::CPixels& p, std::initializer_list<uint16_t> values) {
  auto* d = static_cast<uint16_t*>(p.Data);
  size_t i = 0;
  for (uint16_t v : values) d[i++] = v;
}

TEST_F(Notices, NewAndSizedImages) {
  qimg::CPixels p;
  EXPECT_EQ(p.RefCount, 0u);
  EXPECT_EQ(p.Mean, -1);
  EXPECT_EQ(p.Bits, 16u);
  EXPECT_EQ(p.MaxZoom, 7);
  // The defaults lie outside the possible range, so an unset field cannot pass for a reading: -274
  // is below absolute zero in Celsius, 91 is past the pole and 361 is past a full circle.
  EXPECT_EQ(p.Temperature, -274);
  EXPECT_EQ(p.Dec, 91);
  EXPECT_EQ(p.Longitude, 361);
  EXPECT_FALSE(p.IsColor());
  struct Case {
    int32_t w, h;
    uint32_t bytes;
    uint32_t size, dataMax, bits;
    int32_t maxZoom;
  };
  // The zoom limits fit a magnified width of at most 32767, capped at zoom 7, where zoom z
  // enlarges z + 1 times. A width of 4096 would reach 32768 at zoom 7, so it stops at 6; 10000
  // allows three times, zoom 2; 40000 does not fit even at 1:1 and gets -1.
  const Case cases[] = {{100, 50, 2, 10000, 65535, 12, 7}, {100, 50, 4, 20000, 4294967295u, 16, 7},
                        {10000, 1, 2, 20000, 65535, 12, 2}, {40000, 1, 2, 80000, 65535, 12, -1},
                        {4096, 1, 2, 8192, 65535, 12, 6},  {16384, 1, 2, 32768, 65535, 12, 0}};
  // One object is initialised again and again, so every pass also shows that sizes, limits and
  // zeroed pixels do not carry over from the previous shape.
  for (const Case& c : cases) {
    p.Init(c.w, c.h, c.bytes);
    EXPECT_EQ(p.DataSize, c.size);
    EXPECT_EQ(p.DataMax, c.dataMax);
    EXPECT_EQ(p.Bits, c.bits);
    EXPECT_EQ(p.MaxZoom, c.maxZoom);
    const auto* b = static_cast<const uint8_t*>(p.Data);
    bool zero = true;
    for (uint32_t i = 0; i < p.DataSize; ++i) zero = zero && b[i] == 0;
    EXPECT_TRUE(zero);
  }
  p.InitRGB(8, 4, 2);
  ASSERT_TRUE(p.IsColor());
  p.ClearData(0, 0, 0);
  EXPECT_FALSE(p.IsColor());
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.DataSize, 0u);
  EXPECT_EQ(p.BytesPerPixel, 2u);
}

TEST_F(Notices, ModifiedPostsOnceAndNamesFollowThePath) {
  qimg::CPixels p;
  p.Number = 3;
  p.SetModified(true);
  // Setting the flag to the value it already has must post nothing, hence a single inName in the
  // list.
  p.SetModified(true);
  EXPECT_EQ(notices, std::vector<uint32_t>{qimg::inName});
  char name[100];
  p.GetTabName(sizeof name, name);
  EXPECT_STREQ(name, "Image [3] *");
  // The index goes in front of the extension. With no name in the path yet, the result is just the
  // index and .fits.
  p.UpdatePathIndex(2);
  EXPECT_STREQ(p.Path, "(2).fits");
  std::strcpy(p.Path, "/data/m31.fits");
  p.UpdatePathIndex(2);
  EXPECT_STREQ(p.Path, "/data/m31(2).fits");
  p.GetNameNoPath(sizeof name, name);
  EXPECT_STREQ(name, "m31(2).fits");
}

TEST_F(Notices, PixelsAndSizes) {
  qimg::CPixels p;
  p.Init(1000, 600, 2);
  // The row term is zero, so this is element 5: column 5 of the row that GetPixel calls 0.
  static_cast<uint16_t*>(p.Data)[601 * 0 + 5] = 7;
  EXPECT_EQ(p.GetPixel(5, 0), 7u);
  EXPECT_EQ(p.GetPixel(-1, 0), 0u);
  EXPECT_EQ(p.GetPixel(1000, 0), 0u);
  int32_t w, d, zw, zd;
  // Zoom -2 shrinks three times with whole-number division: 1000 / 3 gives 333 and 600 / 3 gives
  // 200.
  ASSERT_TRUE(p.GetWD(FALSE, -2, &w, &d, &zw, &zd));
  EXPECT_EQ(zw, 333);
  EXPECT_EQ(zd, 200);
}

TEST_F(Notices, StatisticsHistogramAndMedian) {
  qimg::CPixels p;
  p.Init(4, 2, 2);
  // The first row is 1000, 8, 4095, 100 and the second is all 100. The largest value needs 12
  // bits, and 512 bins take the top 9 of them, which is where the shift by 3 comes from.
  Fill16(p, {1000, 8, 4095, 100, 100, 100, 100, 100});
  p.CalculateNewProperties();
  EXPECT_EQ(p.Bits, 12u);
  EXPECT_EQ(p.Histogram[511], 1u);  // 4095 >> 3
  EXPECT_EQ(p.Histogram[1], 1u);    // 8 >> 3
  EXPECT_EQ(p.Mode, 100u);
  EXPECT_EQ(p.AreaMedian(3, 0, 10, 10), 100u);  // two pixels of 100, clipped at the right
  EXPECT_EQ(p.AreaMedian(2, 1, 1, 1), 100u);     // one pixel: its value
  EXPECT_EQ(p.AreaMedian(0, 0, 1, 1), 1000u);
  EXPECT_EQ(p.AreaMedian(0, 0, 3, 1), 1000u);    // 8, 1000, 4095
  EXPECT_EQ(p.AreaMedian(10, 10, 5, 5), 0u);
  p.Init(2, 1, 2);
  Fill16(p, {40000, 0});
  p.CalculateStatistics();
  // Init puts two-byte images back to 12 bits, so the 16 expected below has to come from the pixel
  // value 40000. The range is derived after the statistics have been refreshed.
  p.CalculateBitsRange();
  EXPECT_EQ(p.Bits, 16u);
}

// The median of a rectangle is its middle value (the lower middle one for an
// even count), also for 32-bit pixels whose stored range went stale.
TEST_F(Notices, AreaMedianIsTheMiddleValue) {
  struct Case {
    uint32_t bytes;
    std::vector<uint32_t> values;  // one row
    uint32_t median;
  };
  const Case cases[] = {
      {2, {100, 100, 100, 100}, 100},
      {2, {7, 1, 5}, 5},
      {2, {4, 1, 3, 2}, 2},
      {2, {0, 65535, 65535}, 65535},
      {4, {100, 100, 100}, 100},
      {4, {10, 300000, 20}, 20},
      {4, {5, 4000000000u, 4000000000u}, 4000000000u},
  };
  for (const Case& c : cases) {
    qimg::CPixels p;
    p.Init(int32_t(c.values.size()), 1, c.bytes);
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (c.bytes == 2) static_cast<uint16_t*>(p.Data)[i] = uint16_t(c.values[i]);
      else static_cast<uint32_t*>(p.Data)[i] = c.values[i];
    }
    // Statistics never computed: a stale range of 0 .. 0 must not clamp the counts.
    p.Mean = -1;
    p.Minimum = p.Maximum = 0;
    const uint32_t m = p.AreaMedian(0, 0, int32_t(c.values.size()), 1);
    // The median picks the branch, not the largest pixel: 10, 300000, 20 must still give exactly
    // 20. Just the row with the median 4000000000 gets the tolerance, 16384 either way.
    if (c.median > 262144 && c.bytes == 4) {
      // Wide 32-bit ranges are counted in bins: within one bin of the value.
      EXPECT_NEAR(double(m), double(4000000000u), double(1u << 14)) << c.values.size();
    } else {
      EXPECT_EQ(m, c.median) << c.values.size() << " values, " << c.bytes << " bytes";
    }
  }
}

TEST_F(Notices, StretchPresetsAndLookupTables) {
  qimg::CPixels p;
  p.Init(2, 1, 4);
  // A new image holds -1 here for statistics not yet computed. Another value makes the Mode and
  // Sigma set by hand count as measured.
  p.Mean = 5;
  p.Bits = 16;
  p.CalculateStretch(qimg::ahFullScale);
  EXPECT_EQ(p.Low, 0u);
  EXPECT_EQ(p.High, 65535u);
  p.Mode = 1000;
  p.Sigma = 12.9;
  // The range runs from the mode to one sigma above it, cut to a whole number: 1000 + 12.9 gives
  // 1012.
  p.CalculateStretch(qimg::ahStarField);
  EXPECT_EQ(p.Low, 1000u);
  EXPECT_EQ(p.High, 1012u);
  // An empty range would leave nothing to scale by, so even the preset that keeps the current
  // range widens it to one step.
  p.High = p.Low;
  p.CalculateStretch(qimg::ahKeepCurrent);
  EXPECT_EQ(p.High, 1001u);
  struct Stretch2 {
    double contrast, brightness;
    uint32_t low, high;
  };
  p.Sigma = 100;
  // With mode 1000 and sigma 100, contrast 1 gives a range one sigma wide and contrast -1 one five
  // sigmas wide. Brightness 1 moves the centre down by one sigma, from 1000 to 900.
  for (const Stretch2& c : {Stretch2{1, 0, 950, 1050}, Stretch2{-1, 0, 750, 1250}, Stretch2{1, 1, 850, 950}}) {
    p.CalculateStretch2(c.contrast, c.brightness);
    EXPECT_EQ(p.Low, c.low);
    EXPECT_EQ(p.High, c.high);
  }
  struct Table {
    uint32_t range, shift, size;
  };
  for (const Table& t : {Table{40000, 2, 10000}, Table{16383, 0, 16383}, Table{256, 0, 256}}) {
    p.Low = 0;
    p.High = t.range;
    p.Curve = 0;
    p.CalculateLookupTable();
    EXPECT_EQ(p.LookupShift, t.shift);
    EXPECT_EQ(p.LookupTableSize, t.size);
  }
  // The table left over from the loop is the one for range 256. Its linear entries are cut, not
  // rounded: 1 * 255 / 256 gives 0 and 255 * 255 / 256 gives 254.
  EXPECT_EQ(p.LookupTable[0], 0);
  EXPECT_EQ(p.LookupTable[1], 0);
  EXPECT_EQ(p.LookupTable[255], 254);
  // A range that is not a multiple of the shift reaches past the table: the last entry.
  p.High = 40003;
  p.CalculateLookupTable();
  // 40002 >> 2 is 10000, one past the last index 9999 of a 10000-entry table. A value equal to
  // High, as with 40003 below, must come out as full white, 255.
  const uint32_t v = 40002;
  EXPECT_EQ(p.Lookup32(&v), p.LookupTable[p.LookupTableSize - 1]);
  const uint32_t top = 40003;
  EXPECT_EQ(p.Lookup32(&top), 255);
  EXPECT_EQ(notices.back(), qimg::inDisplay);
}

TEST_F(Notices, ZoomAndCoordinates) {
  qimg::CPixels p;
  p.Init(100, 100, 2);
  p.Zoom = 2;
  int32_t x = 10, y = 0;
  // Zoom 2 enlarges three times, and the view counts rows from the opposite edge: x is 10 * 3 and
  // y is (99 - 0) * 3 = 297.
  p.PixelsToView(&x, &y, TRUE);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 297);
  // This point lies inside the 3 by 3 block that starts at 30, 297, so dividing must lead back to
  // the same pixel.
  x = 31;
  y = 298;
  p.ViewToPixels(&x, &y, FALSE);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 0);
  // Shrinking loses the remainder: 10 becomes 3, and 3 goes back to 9, not 10.
  EXPECT_EQ(qimg::ZoomValueToView(10, -2), 3);
  EXPECT_EQ(qimg::ZoomValueToImage(3, -2), 9);
  struct Text {
    int32_t zoom;
    const char* text;
  };
  for (const Text& t : {Text{0, "1:1"}, Text{3, "4:1"}, Text{-3, "1:4"}, Text{-7, "1:8"}}) {
    char s[8] = "xxxxxxx";
    qimg::ZoomToString(t.zoom, sizeof s, s);
    EXPECT_STREQ(s, t.text);
  }
  char s[4] = "ab";
  // "1:1" needs four bytes with its terminator. When the stated size is too small, the buffer must
  // stay as it was.
  qimg::ZoomToString(0, 2, s);
  EXPECT_STREQ(s, "ab");
}

TEST_F(Notices, StretchRewritesThePixelsAs16Bit) {
  qimg::CPixels p;
  p.Init(3, 1, 4);
  p.FillFITSBasicHead();
  auto* d = static_cast<uint32_t*>(p.Data);
  d[0] = 0;
  d[1] = 1u << 19;
  d[2] = 1u << 21;
  p.Low = 0;
  p.High = 1u << 20;
  // Values are scaled from Low..High to 0..65535 and clamped: half the range gives 32767 after
  // cutting, and twice the range gives 65535. The pixels are two bytes wide afterwards, so the
  // 32-bit pointer d must not be used past this call.
  p.Stretch();
  EXPECT_EQ(p.BytesPerPixel, 2u);
  EXPECT_EQ(p.GetPixel(0, 0), 0u);
  EXPECT_EQ(p.GetPixel(1, 0), 32767u);
  EXPECT_EQ(p.GetPixel(2, 0), 65535u);
  EXPECT_EQ(p.High, 65535u);
  qimg::TFITSStructure s;
  ASSERT_TRUE(qimg::ScanFITSHead(&p.Header, &s, nullptr));
  EXPECT_EQ(s.bitpix, 16);
  // FITS stores 16-bit integers as signed, so unsigned pixels need an offset of 32768 in the
  // header.
  EXPECT_EQ(s.bzero, 32768);
  EXPECT_TRUE(p.Modified);
}

TEST(CoordinateTexts, FormatsRoundAndCarry) {
  const double pi = 3.14159265358979323846;
  const double h = pi / 12, deg = pi / 180;
  struct Case {
    bool ra;
    double value;
    qcat::TCoordinateFormat format;
    const char* text;
  };
  // Angles are in radians. Rounding happens before the split into fields, so 59.996 seconds carry
  // into the minute instead of printing as 60.00. Right ascension may round up to 24:00:00.000,
  // yet a negative one wraps to 23 hours. A declination between 0 and -1 degree keeps its minus
  // sign although the degrees are 0, and exactly zero has no sign.
  const Case cases[] = {
      {false, (10 + 20 / 60.0 + 59.996 / 3600) * deg, qcat::cfBlanks, "+10 21 00.00"},
      {true, (23 + 59 / 60.0 + 59.9996 / 3600) * h, qcat::cfColons, "24:00:00.000"},
      {false, 12.5 / 3600 * deg, qcat::cfWhole, "+0\xC2\xB0 00' 13\""},
      {false, (59.5 / 3600) * deg, qcat::cfWhole, "+0\xC2\xB0 01' 00\""},
      {false, -0.5 * deg, qcat::cfBlanks, "-00 30 00.00"},
      {false, -0.5 * deg, qcat::cfWhole, "-0\xC2\xB0 30' 00\""},
      {false, 5.25 * deg, qcat::cfBlanks, "+05 15 00.00"},
      {false, 0, qcat::cfColons, "00:00:00.00"},
      {true, -1 * h, qcat::cfColons, "23:00:00.000"},
      {true, 12.5 * h, qcat::cfUnits, "12h 30m 00.000s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char s[40];
    if (c.ra) qcat::RAToStr(c.value, sizeof s, s, c.format);
    else qcat::DecToStr(c.value, sizeof s, s, c.format);
    EXPECT_STREQ(s, c.text);
  }
  int32_t w, m;
  double sec;
  bool negative = false;
  // The whole part is 0 and cannot carry a sign, so the separate flag is the one place where the
  // minus survives.
  qcat::To60(-0.5, &w, &m, &sec, &negative);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(m, 30);
  EXPECT_TRUE(negative);
  EXPECT_EQ(qcat::Round(-2.5), -3);
  // As a double, 1.005 is slightly less than written, so two decimals give 1.0 and not 1.01.
  EXPECT_EQ(qcat::Round2(1.005, 2), 1.0);
}

}  // namespace

namespace {

TEST(DIBs, SizesAndHeaders) {
  struct Case {
    int32_t w, h;
    uint32_t bits;
    uint64_t size, palette;
  };
  // Rows are padded to four bytes and the header takes 40: ten 1-bit pixels need 2 bytes, stored
  // as 4, plus 40 and a palette of 8. A negative height counts by its magnitude, and 16 bits are
  // sized like 32.
  const Case cases[] = {{10, 3, 1, 4 * 3 + 48, 8},   {10, -3, 4, 8 * 3 + 104, 64}, {10, 3, 8, 12 * 3 + 1064, 1024},
                        {10, 3, 24, 32 * 3 + 40, 0}, {10, 3, 32, 40 * 3 + 40, 0},  {10, 3, 16, 40 * 3 + 40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(qimg::CalcDIBSize(c.w, c.h, c.bits), c.size);
    // The 16 extra bytes keep their 0xEE pattern unless the initialisation writes beyond the
    // computed size.
    std::vector<uint8_t> buf(c.size + 16, 0xEE);
    auto* h = reinterpret_cast<vimage::TBitmapInfoHeader*>(buf.data());
    h->biBitCount = 0;
    qimg::InitBitmapInfo(h, uint32_t(c.w), uint32_t(c.h), c.bits == 16 ? 32 : c.bits, TRUE);
    // The header is set up as 32-bit and relabelled afterwards; the image size expected below
    // stays at 40 bytes a row.
    if (c.bits == 16) h->biBitCount = 16;
    EXPECT_EQ(qimg::DIBPaletteSize(h), c.palette);
    EXPECT_EQ(qimg::DIBBits(h) - buf.data(), int64_t(40 + c.palette));
    EXPECT_EQ(qimg::DIBImageSize(h), c.size - 40 - c.palette);
    if (c.bits == 8) {
      EXPECT_EQ(h->biClrUsed, 256u);
      uint32_t entry;
      // Entry 200 of the grey ramp holds 200, or C8, in all three colours.
      std::memcpy(&entry, buf.data() + 40 + 4 * 200, 4);
      EXPECT_EQ(entry, 0x00C8C8C8u);
    }
    EXPECT_EQ(buf[c.size - 1], 0);     // the rows cleared
    EXPECT_EQ(buf[c.size], 0xEE);      // and nothing behind them
  }
  vimage::TBitmapInfoHeader h{};
  h.biBitCount = 32;
  // Compression 3 is BI_BITFIELDS: three four-byte colour masks follow the header and count as its
  // palette, so the total is 16 bytes of pixels plus 40 + 12.
  h.biCompression = 3;
  h.biWidth = 2;
  h.biHeight = 2;
  EXPECT_EQ(qimg::DIBPaletteSize(&h), 12u);
  EXPECT_EQ(qimg::DIBSize(&h), 16u + 52u);
}

}  // namespace

namespace {

// The mode as the histogram's definition gives it, pixel by pixel.
TEST(Histogram, ModeIsThePixelThatFirstReachedThePeak) {
  // A fixed seed makes every run use the same pixels. Rounds alternate between two and four bytes;
  // the first ten draw from 40 values, which crowds the bins, and the later ones spread far enough
  // to reach the last bin.
  uint32_t seed = 12345;
  for (int round = 0; round < 20; ++round) {
    qimg::CPixels p;
    p.Init(37, 11, round % 2 ? 4 : 2);
    const uint32_t n = 37 * 11;
    for (uint32_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t v = (seed >> 8) % (round < 10 ? 40u : 5000u);
      if (p.BytesPerPixel == 2) static_cast<uint16_t*>(p.Data)[i] = uint16_t(v * 7);
      else static_cast<uint32_t*>(p.Data)[i] = v * 9;
    }
    // Fixes the bin shift at 12 - 9 = 3 for both pixel sizes, matching the recount below.
    p.Bits = 12;
    p.CalculateHistogram();
    uint32_t bins[512] = {}, peak = 0, mode = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = p.GetPixel(int32_t(i % 37), int32_t(i / 37));
      uint32_t b = v >> 3;
      if (b > 511) b = 511;
      // The strict comparison settles ties: a bin that merely equals the peak does not replace it.
      // The mode is the pixel that raised the count, not the lower edge of its bin.
      if (++bins[b] > peak) {
        peak = bins[b];
        mode = v;
      }
    }
    EXPECT_EQ(p.HistogramPeak, peak);
    EXPECT_EQ(p.Mode, mode);
    EXPECT_EQ(std::memcmp(p.Histogram, bins, sizeof bins), 0);
  }
}

}  // namespace

namespace {

// Frames large enough to be counted by several threads: the bins, the peak
// and the mode are those of one pass over the pixels in order.
TEST(Histogram, LargeFramesCountAsOnePassInOrder) {
  uint32_t seed = 777;
  for (uint32_t bytes : {2u, 4u}) {
    qimg::CPixels p;
    // Both sides are prime, so the rows or pixels do not divide evenly among a handful of threads.
    const int32_t w = 1031, h = 977;
    p.Init(w, h, bytes);
    const uint64_t n = uint64_t(w) * uint64_t(h);
    for (uint64_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // A skewed spread so that the peak sits in one clear bin.
      const uint32_t v = (seed >> 16) % 3000u + ((seed >> 4) & 1 ? 0u : (seed >> 8) % 50000u);
      // The largest sum is 2999 + 49999 = 52998, so the narrowing to 16 bits loses nothing.
      if (bytes == 2) static_cast<uint16_t*>(p.Data)[i] = uint16_t(v);
      else static_cast<uint32_t*>(p.Data)[i] = v * 31;
    }
    p.CalculateNewProperties();
    // The 512 bins use nine bits, so 16-bit data shifts by 7. The test for more than 9 keeps the
    // unsigned subtraction from wrapping.
    const uint32_t shift = p.Bits > 9 ? p.Bits - 9 : 0;
    std::vector<uint32_t> bins(512, 0);
    uint32_t peak = 0, mode = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t v = bytes == 2 ? static_cast<const uint16_t*>(p.Data)[i]
                                    : static_cast<const uint32_t*>(p.Data)[i];
      uint32_t b = v >> shift;
      if (b > 511) b = 511;
      // The mode depends on pixel order, so counts merged from several threads are not enough by
      // themselves: the result must name the pixel that a single ordered pass would have met.
      if (++bins[b] > peak) {
        peak = bins[b];
        mode = v;
      }
    }
    EXPECT_EQ(p.HistogramPeak, peak) << bytes;
    EXPECT_EQ(p.Mode, mode) << bytes;
    EXPECT_EQ(std::memcmp(p.Histogram, bins.data(), 512 * sizeof(uint32_t)), 0) << bytes;
  }
}

}  // namespace
