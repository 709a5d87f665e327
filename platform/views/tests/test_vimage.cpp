// Picture encoders: what they write reads back with the same libraries, and a
// device that refuses the bytes turns into a reported failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "views/vimage.h"
#include "views/vstream.h"

namespace {

using vimage::TDecodedPicture;

// Rewinds first, because a save leaves the position behind the bytes it wrote. On success the
// caller owns the picture and must release it with FreePicture.
bool Decode(vstream::CMemoryStream* m, TDecodedPicture* out) {
  m->SetPos(0);
  char err[256];
  bool ok = vimage::LoadPicture(m, out, sizeof err - 1, err);
  EXPECT_TRUE(ok) << err;
  return ok;
}

// A DIB with a distinct colour in each corner region; 8 bits use a palette.
vimage::TBitmapInfoHeader* MakeDIB(uint32_t bits, int32_t w, int32_t h) {
  // The caller releases the result with FreeDIB.
  vimage::TBitmapInfoHeader* d = vimage::CreateDIB(w, h, bits);
  uint8_t* base = reinterpret_cast<uint8_t*>(d) + vimage::DIBBitsOffset(d);
  // DIB rows are padded to four bytes, so the stride can exceed the pixel bytes: 21 pixels of 8
  // bits take 24.
  uint32_t stride = vimage::DIBRowStride(d);
  if (bits == 8) {
    // The colour table follows the 40-byte header, four bytes an entry in the order blue, green,
    // red, reserved.
    uint8_t* table = reinterpret_cast<uint8_t*>(d) + 40;
    // The three channels follow different rules, so a swapped pair shows. Red wraps: entry 40 gets
    // 280 - 256 = 24.
    for (int i = 0; i < 256; ++i) {  // a palette that is no grey ramp
      table[4 * i] = uint8_t(i);           // blue
      table[4 * i + 1] = uint8_t(255 - i); // green
      table[4 * i + 2] = uint8_t(i * 7);   // red
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    // The top row, y = 0, goes last in memory: with h = 3 it starts at 2 * stride.
    uint8_t* row = base + uint64_t(h - 1 - y) * stride;  // bottom-up
    for (int32_t x = 0; x < w; ++x) {
      if (bits == 8) {
        row[x] = uint8_t((x * 3 + y * 5) & 0xFF);
      } else {
        uint32_t step = bits / 8;
        // Blue follows x, green follows y and red is constant, so a mirrored row, a flipped
        // picture or exchanged channels each change the values. Up to 64 pixels a side, x * 4 and
        // y * 4 stay within a byte.
        row[step * x] = uint8_t(x * 4);       // B
        row[step * x + 1] = uint8_t(y * 4);   // G
        row[step * x + 2] = uint8_t(200);     // R
        if (step == 4) row[step * x + 3] = 0;
      }
    }
  }
  return d;
}

TEST(VImage, EightBitPaletteSurvivesPngTiffAndGif) {
  vimage::TBitmapInfoHeader* d = MakeDIB(8, 21, 13);
  const uint8_t* table = reinterpret_cast<uint8_t*>(d) + 40;
  const vimage::TImageFormat formats[] = {vimage::ifPNG, vimage::ifTIFF, vimage::ifGIF};
  for (vimage::TImageFormat f : formats) {
    SCOPED_TRACE(int(f));
    vimage::CImage img(d);
    vstream::CMemoryStream m;
    char err[256];
    ASSERT_TRUE(img.SaveToStream(&m, f, f == vimage::ifTIFF ? 2 : 0, sizeof err - 1, err)) << err;
    TDecodedPicture p;
    ASSERT_TRUE(Decode(&m, &p));
    EXPECT_EQ(p.width, 21u);
    EXPECT_EQ(p.height, 13u);
    EXPECT_EQ(p.channels, 1u);
    ASSERT_GE(p.paletteCount, 256u);
    for (uint32_t y = 0; y < 13; y += 6)
      for (uint32_t x = 0; x < 21; x += 5) {
        // Decoded rows run from the top without padding, hence 21 bytes a row and not the DIB's
        // 24.
        uint8_t i = p.pixels[y * 21 + x];
        EXPECT_EQ(i, uint8_t((x * 3 + y * 5) & 0xFF)) << x << "," << y;
        // Palette entries are expected as 0xRRGGBB. Index 10 has blue 10, green 245 and red 70,
        // which gives 0x46F50A.
        uint32_t want = (uint32_t(table[4 * i + 2]) << 16) | (uint32_t(table[4 * i + 1]) << 8) | table[4 * i];
        EXPECT_EQ(p.palette[i], want);
      }
    vimage::FreePicture(&p);
  }
  vimage::FreeDIB(d);
}

TEST(VImage, TrueColourDibKeepsRowOrderAndColours) {
  for (uint32_t bits : {24u, 32u}) {
    vimage::TBitmapInfoHeader* d = MakeDIB(bits, 17, 9);
    // MakeDIB leaves the fourth byte of each pixel at 0; here it becomes 255. The picture must
    // still come back with three channels.
    if (bits == 32) vimage::SetAlphaChannel(d, nullptr, 255);
    vimage::CImage img(d);
    vstream::CMemoryStream m;
    char err[256];
    ASSERT_TRUE(img.SaveToStream(&m, vimage::ifPNG, 0, sizeof err - 1, err)) << err;
    TDecodedPicture p;
    ASSERT_TRUE(Decode(&m, &p));
    ASSERT_EQ(p.channels, 3u);
    // row y of the picture is row y from the top of the DIB
    const uint8_t* px = p.pixels + (3 * 17) * 8 + 3 * 16;
    // This is the last pixel of the bottom row, x = 16 and y = 8. Decoded order is red, green,
    // blue, the reverse of the DIB's bytes. Had the rows stayed bottom-up, green would be 0
    // instead of 32.
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[1], 8 * 4);
    EXPECT_EQ(px[2], 16 * 4);
    vimage::FreePicture(&p);
    vimage::FreeDIB(d);
  }
}

TEST(VImage, SixteenBitPlanesInPngAndTiff) {
  const uint32_t w = 9, h = 7;
  std::vector<uint16_t> r(w * h), g(w * h), b(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    // The largest i is 62, so r ends at 62001 without wrapping. r[1] is 1001, or 0x03E9, whose
    // unequal bytes reveal a byte swap; the bytes of b are equal and would hide one.
    r[i] = uint16_t(i * 1000 + 1);   // uses both bytes
    g[i] = uint16_t(65535 - i * 3);
    b[i] = uint16_t(i * 257);
  }
  struct Case {
    vimage::TImageFormat format;
    uint32_t option;
    bool colour;
  } cases[] = {{vimage::ifPNG, 0, false}, {vimage::ifPNG, 9, true}, {vimage::ifTIFF, 0, false},
               {vimage::ifTIFF, 2, true}, {vimage::ifTIFF, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format) * 10 + int(c.option) + (c.colour ? 100 : 0));
    vstream::CMemoryStream m;
    char err[256];
    // Null green and blue planes ask for a grey picture, which must come back with one channel.
    ASSERT_TRUE(vimage::SaveImage2(&m, c.format, 16, w, h, r.data(), c.colour ? g.data() : nullptr,
                                   c.colour ? b.data() : nullptr, c.option, sizeof err - 1, err))
        << err;
    TDecodedPicture p;
    ASSERT_TRUE(Decode(&m, &p));
    EXPECT_EQ(p.bits, 16u);
    ASSERT_EQ(p.channels, c.colour ? 3u : 1u);
    // Samples are read as native 16-bit numbers, so the decoder must already have turned the
    // file's byte order into the machine's; PNG stores the high byte first.
    const uint16_t* s = reinterpret_cast<const uint16_t*>(p.pixels);
    for (uint32_t i = 0; i < w * h; ++i) {
      if (c.colour) {
        ASSERT_EQ(s[3 * i], r[i]) << i;
        ASSERT_EQ(s[3 * i + 1], g[i]) << i;
        ASSERT_EQ(s[3 * i + 2], b[i]) << i;
      } else {
        ASSERT_EQ(s[i], r[i]) << i;
      }
    }
    vimage::FreePicture(&p);
  }
}

TEST(VImage, SixteenBitsAreRefusedWhereTheFormatCannotHoldThem) {
  uint16_t px[4] = {1, 2, 3, 4};
  for (vimage::TImageFormat f : {vimage::ifJPEG, vimage::ifGIF, vimage::ifBMP}) {
    vstream::CMemoryStream m;
    // Starts empty, so that a non-zero first byte proves the call wrote a message.
    char err[256] = "";
    EXPECT_FALSE(vimage::SaveImage2(&m, f, 16, 2, 2, px, nullptr, nullptr, 0, sizeof err - 1, err));
    EXPECT_NE(err[0], 0);
    // The refusal has to come before any header is written, so that no partial file is left in the
    // stream.
    EXPECT_EQ(m.Size(), 0u);
  }
}

TEST(VImage, JpegIsCloseToTheSource) {
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> r(w * h), g(w * h), b(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // x * 4 ends at 252 and y * 5 at 235, so neither ramp wraps. A jump from 255 to 0 would be a
      // hard edge, which JPEG blurs far more than a smooth ramp.
      r[y * w + x] = uint8_t(x * 4);
      g[y * w + x] = uint8_t(y * 5);
      b[y * w + x] = 128;
    }
  vstream::CMemoryStream m;
  char err[256];
  ASSERT_TRUE(vimage::SaveImage2(&m, vimage::ifJPEG, 8, w, h, r.data(), g.data(), b.data(), 90,
                                 sizeof err - 1, err))
      << err;
  TDecodedPicture p;
  ASSERT_TRUE(Decode(&m, &p));
  ASSERT_EQ(p.channels, 3u);
  double diff = 0;
  for (uint32_t i = 0; i < w * h; ++i)
    diff += std::abs(int(p.pixels[3 * i]) - r[i]) + std::abs(int(p.pixels[3 * i + 1]) - g[i]) +
            std::abs(int(p.pixels[3 * i + 2]) - b[i]);
  // The sum is divided by the number of samples, three a pixel, so the limit is a mean error of 3
  // levels out of 255.
  EXPECT_LT(diff / (3.0 * w * h), 3.0);
  vimage::FreePicture(&p);
}

TEST(VImage, GifOfManyColoursIsReducedNotRefused) {
  const uint32_t w = 40, h = 40;
  std::vector<uint8_t> r(w * h), g(w * h), b(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    // Red repeats every 256 pixels, but i / 7 differs by then, so the 1600 pixels have 1600
    // different colours, far above the 256 a GIF table can hold.
    r[i] = uint8_t(i);
    g[i] = uint8_t(i * 3);
    b[i] = uint8_t(i / 7);
  }
  vstream::CMemoryStream m;
  char err[256];
  ASSERT_TRUE(vimage::SaveImage2(&m, vimage::ifGIF, 8, w, h, r.data(), g.data(), b.data(), 0,
                                 sizeof err - 1, err))
      << err;
  TDecodedPicture p;
  ASSERT_TRUE(Decode(&m, &p));
  EXPECT_LE(p.paletteCount, 256u);
  // nearest cube colour: within half a cube step per channel
  for (uint32_t i = 0; i < w * h; i += 37) {
    uint32_t c = p.palette[p.pixels[i]];
    // Six even levels from 0 to 255 lie 51 apart, so the nearest is at most 25.5 away; seven lie
    // 42.5 apart, at most 21.25 away. Rounded up, these are the limits 26 and 22.
    EXPECT_LE(std::abs(int((c >> 16) & 0xFF) - r[i]), 26);
    EXPECT_LE(std::abs(int((c >> 8) & 0xFF) - g[i]), 22);
    EXPECT_LE(std::abs(int(c & 0xFF) - b[i]), 26);
  }
  vimage::FreePicture(&p);
}

TEST(VImage, BmpHeaderAndBottomUpRows) {
  vimage::TBitmapInfoHeader* d = MakeDIB(24, 5, 3);
  vimage::CImage img(d);
  vstream::CMemoryStream m;
  char err[256];
  ASSERT_TRUE(img.SaveToStream(&m, vimage::ifBMP, 0, sizeof err - 1, err)) << err;
  // 54 is the 14-byte file header plus the 40-byte info header.
  ASSERT_EQ(m.Size(), 54u + 16u * 3u);  // rows of 15 bytes padded to 16
  const uint8_t* b = m.data;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  // The bit count stands 14 bytes into the info header, so at 14 + 14 = 28 in the file.
  EXPECT_EQ(b[28], 24);
  // the last row in the file is the top row: x=4 there is B=16, G=0, R=200
  const uint8_t* top = b + 54 + 16 * 2 + 3 * 4;
  EXPECT_EQ(top[0], 16);
  EXPECT_EQ(top[1], 0);
  EXPECT_EQ(top[2], 200);
  vimage::FreeDIB(d);
}

TEST(VImage, EveryFormatReportsAFullDevice) {
  vimage::TBitmapInfoHeader* d = MakeDIB(24, 64, 64);
  for (vimage::TImageFormat f :
       {vimage::ifPNG, vimage::ifJPEG, vimage::ifTIFF, vimage::ifGIF, vimage::ifBMP}) {
    SCOPED_TRACE(int(f));
    vstream::CFileStream s;
    // On Linux /dev/full opens normally but fails every write for lack of space, so the error can
    // come only from writing. An encoder that buffers must therefore also report a failed flush.
    ASSERT_TRUE(s.Open(9, "/dev/full", vstream::omCreate));
    vimage::CImage img(d);
    char err[256] = "";
    EXPECT_FALSE(img.SaveToStream(&s, f, 0, sizeof err - 1, err));
    EXPECT_NE(err[0], 0);
    s.Close();
  }
  // the same through a file handle, as the exports pass it
  vstream::CFileStream s;
  ASSERT_TRUE(s.Open(9, "/dev/full", vstream::omCreate));
  vimage::CImage img(d);
  char err[256] = "";
  EXPECT_FALSE(img.SaveToFileHandle(s.handle, vimage::ifPNG, 0, 0, 0, 0, sizeof err - 1, err));
  // The message has to name the format that failed, not merely be non-empty.
  EXPECT_NE(strstr(err, "PNG"), nullptr) << err;
  s.Close();
  vimage::FreeDIB(d);
}

TEST(VImage, MalformedInputIsRefused) {
  vimage::TBitmapInfoHeader* d = MakeDIB(24, 30, 30);
  vimage::CImage img(d);
  vstream::CMemoryStream m;
  char err[256];
  ASSERT_TRUE(img.SaveToStream(&m, vimage::ifPNG, 0, sizeof err - 1, err));
  vstream::CMemoryStream cut;
  // The first half keeps the signature and header, so the loader gets past recognising the format
  // and must notice the missing rest.
  cut.Init(m.data, m.Size() / 2);
  TDecodedPicture p;
  EXPECT_FALSE(vimage::LoadPicture(&cut, &p, sizeof err - 1, err));
  // A failed load has to leave pixels null, so the caller has nothing to free.
  EXPECT_EQ(p.pixels, nullptr);
  // a DIB header that is not one of the readable forms
  vimage::TBitmapInfoHeader bad = *d;
  bad.biBitCount = 7;
  EXPECT_FALSE(img.Init(&bad));
  // After the refused Init the image must not fall back on the DIB it was built with, which is
  // still valid.
  EXPECT_FALSE(img.SaveToStream(&m, vimage::ifPNG, 0, sizeof err - 1, err));
  vimage::FreeDIB(d);
}

}  // namespace

namespace {

// In the source tree, so that it is found however the test is started.
std::string Fixture(const char* name) {
  std::string dir = TAVO_SOURCE_DIR "/platform/views/tests/";
  std::string s;
  if (FILE* f = std::fopen((dir + "data/" + name).c_str(), "rb")) {
    char buf[256];
    // Appends by length, since the image bytes contain zeros. A file that cannot be opened gives
    // an empty string, which the caller asserts against.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// Headers that ask for more than the size cap (or for more pixels than the
// rest of the file can hold) are refused before anything is allocated.
TEST(VImage, OversizedHeadersAreRefusedBeforeDecoding) {
  for (const char* name : {"gif_huge_frame.gif", "png_big_header.png", "tiff_big_header.tif"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Fixture(name);
    ASSERT_FALSE(bytes.empty());
    vstream::CMemoryStream m;
    m.Init(bytes.data(), bytes.size());
    TDecodedPicture p;
    char err[256] = "";
    EXPECT_FALSE(vimage::LoadPicture(&m, &p, sizeof err - 1, err));
    EXPECT_EQ(p.pixels, nullptr);
    // Either message counts as a refusal.
    EXPECT_TRUE(std::strstr(err, "size out of range") || std::strstr(err, "truncated")) << err;
  }
}

// GIF written by hand: 9-bit literal codes after a clear code, rows stored in
// the four interlace passes. Row y holds grey y once decoded.
std::string InterlacedGif(uint32_t w, uint32_t h) {
  // Literal codes are row numbers, so h may be at most 256; a larger row number would collide with
  // the clear and end codes.
  std::string g = "GIF89a";
  auto put16 = [&](uint32_t v) {
    g += char(v & 0xFF);
    g += char(v >> 8);
  };
  put16(w);
  put16(h);
  // The top bit announces a global table; the low three bits, 7, give its size as 2 to the power 7
  // + 1 = 256.
  g += char(0xF7);  // global table of 256 colours
  g += '\0';
  g += '\0';
  for (int i = 0; i < 256; ++i) g += std::string(3, char(i));
  g += ',';
  put16(0);
  put16(0);
  put16(w);
  put16(h);
  g += char(0x40);  // interlaced
  g += char(8);     // LZW minimum code size
  // With a minimum code size of 8, 256 is the clear code and 257 the end code, and codes start 9
  // bits wide.
  std::vector<uint32_t> codes = {256};
  // For 21 rows the passes hold 0, 8, 16; then 4, 12, 20; then 2, 6, 10, 14, 18; then the odd
  // rows.
  static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (uint32_t y = start[p]; y < h; y += step[p])
      for (uint32_t x = 0; x < w; ++x) {
        codes.push_back(y);
        // A decoder adds a table entry for nearly every code, from 258 on, and widens its codes at
        // 512. A clear at every 200th code restarts the table well before that.
        if (codes.size() % 200 == 0) codes.push_back(256);  // keeps the codes 9 bits wide
      }
  codes.push_back(257);
  std::string data;
  uint32_t acc = 0, bits = 0;
  for (uint32_t c : codes) {
    // GIF packs codes from the lowest bit up. At most 7 bits are left over, so acc holds 16 at
    // most. Code 256 followed by 0 gives the bytes 0x00 and 0x01.
    acc |= c << bits;
    bits += 9;
    while (bits >= 8) {
      data += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  // The unfinished last byte goes out with zeros in its upper bits.
  if (bits) data += char(acc & 0xFF);
  // Data goes in blocks led by a length byte, hence at most 255 bytes each; the zero length
  // written after the loop ends them.
  for (size_t i = 0; i < data.size(); i += 255) {
    const std::string block = data.substr(i, 255);
    g += char(block.size());
    g += block;
  }
  g += '\0';
  g += ';';
  return g;
}

TEST(VImage, InterlacedGifRowsComeInPlace) {
  // 21 is no multiple of 8, so the passes end at different rows. The 63 pixels stay below the 200
  // codes that would insert another clear.
  const std::string bytes = InterlacedGif(3, 21);
  vstream::CMemoryStream m;
  m.Init(bytes.data(), bytes.size());
  TDecodedPicture p;
  char err[256] = "";
  ASSERT_TRUE(vimage::LoadPicture(&m, &p, sizeof err - 1, err)) << err;
  ASSERT_EQ(p.width, 3u);
  ASSERT_EQ(p.height, 21u);
  // Rows left in file order would fail at once: the second stored row is row 8, not row 1.
  for (uint32_t y = 0; y < 21; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(p.pixels[y * 3 + x], y) << x << "," << y;
  EXPECT_EQ(p.palette[20], 0x141414u);
  vimage::FreePicture(&p);
}

}  // namespace
