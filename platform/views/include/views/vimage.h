// Picture encoders of the views framework: PNG, JPEG, BMP, TIFF and GIF from
// packed device-independent bitmaps, and 16-bit PNG and TIFF from sample planes.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/vstream.h"
#include "win/base.h"

namespace vimage {

enum TImageFormat : uint32_t {
  ifNone = 0,
  ifJPEG = 1,  // option: quality 1..100 (0: 75)
  ifPNG = 2,   // option: zlib level 1..9 (0: default)
  ifGIF = 3,   // 8-bit palette; more than 256 colours are reduced
  ifBMP = 4,
  ifTIFF = 5,  // option: 0 none, 1 PackBits, 2 LZW, 3 Deflate
};

// The BITMAPINFOHEADER layout (40 bytes) at the start of a packed DIB: header,
// colour table (blue, green, red, 0 per entry), then the rows, each padded to a
// multiple of 4 bytes, bottom-up for a positive height.
struct TBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;  // 0 none, 3 bit fields (16 and 32 bits)
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(TBitmapInfoHeader) == 40, "BITMAPINFOHEADER is 40 bytes");

// Colour-table bytes and the offset of the bits of a packed DIB; 0 when the
// header is not one this framework reads (1, 4, 8, 24 or 32 bits, uncompressed
// or 32-bit bit fields).
uint32_t DIBColorTableSize(const TBitmapInfoHeader* h);
uint32_t DIBBitsOffset(const TBitmapInfoHeader* h);
uint32_t DIBRowStride(const TBitmapInfoHeader* h);
// Allocates a zeroed packed DIB (malloc; release with FreeDIB); 8 bits get a grey ramp.
TBitmapInfoHeader* CreateDIB(int32_t width, int32_t height, uint32_t bitCount);
void FreeDIB(TBitmapInfoHeader* dib);

// Sets the fourth byte of every pixel of a 32-bit DIB to alpha; with a mask
// (one byte per pixel, top-down, may be null) only where the mask byte is not 0.
void SetAlphaChannel(TBitmapInfoHeader* dib, const uint8_t* mask, uint8_t alpha);
// Copies 32-bit pixels (top-down rows of 4 * width bytes, BGRA) into a 32-bit DIB
// of that size; false when the sizes differ.
BOOLEAN CopyBits(TBitmapInfoHeader* dib, const void* bits, uint32_t width, uint32_t height);

// A picture ready for an encoder: top-down rows.
struct TPicture {
  uint32_t width;
  uint32_t height;
  uint32_t channels;        // 1 grey or indexed, 3 RGB
  uint32_t bits;            // 8 or 16 per sample (16: native byte order)
  const void* pixels;
  uint64_t stride;          // bytes per row
  const uint32_t* palette;  // indexed (channels 1): 0x00RRGGBB entries, else null
  uint32_t paletteCount;
};

// Encodes a picture; false with the error text filled on any failure (bad
// picture, library error, short write of the stream).
BOOLEAN EncodePicture(vstream::CStream* stream, TImageFormat format, const TPicture* picture,
                      uint32_t option, uint32_t errHigh, char* errText);

// A packed DIB seen as a picture.
class CImage : public CLASS {
 public:
  const TBitmapInfoHeader* dib;

  CImage();
  explicit CImage(const void* packedDib);
  // False when the DIB is not one of the readable forms.
  BOOLEAN Init(const void* packedDib);
  void Done();
  int32_t Width() const;
  int32_t Height() const;  // always positive
  // The reserved arguments are passed as 0.
  BOOLEAN SaveToFileHandle(HANDLE file, TImageFormat format, uint32_t reserved1,
                           uint32_t reserved2, uint32_t reserved3, uint32_t option,
                           uint32_t errHigh, char* errText);
  BOOLEAN SaveToStream(vstream::CStream* stream, TImageFormat format, uint32_t option,
                       uint32_t errHigh, char* errText);
  // Creates (or truncates) the file; a failed write or close is reported.
  BOOLEAN SaveToFile(uint32_t high, const char* path, TImageFormat format, uint32_t option,
                     uint32_t errHigh, char* errText);
};

// Planes of width x height samples (8 or 16 bits, top-down rows without padding):
// plane 1 alone is grey, planes 1 to 3 are red, green and blue. 16-bit samples
// need PNG or TIFF.
BOOLEAN SaveImage2(vstream::CStream* stream, TImageFormat format, uint32_t bitsPerSample,
                   uint32_t width, uint32_t height, const void* plane1, const void* plane2,
                   const void* plane3, uint32_t option, uint32_t errHigh, char* errText);

// A decoded picture: top-down rows without padding; 16-bit samples in native
// byte order; indexed pictures keep their indices and palette.
struct TDecodedPicture {
  TImageFormat format;
  uint32_t width;
  uint32_t height;
  uint32_t channels;  // 1 or 3
  uint32_t bits;      // 8 or 16
  uint8_t* pixels;    // malloc'd
  uint32_t palette[256];  // 0x00RRGGBB
  uint32_t paletteCount;  // 0: no palette
};
// Reads a PNG, JPEG, TIFF or GIF picture (told by its first bytes). False with
// the error text on malformed data or sizes that do not fit.
BOOLEAN LoadPicture(vstream::CStream* stream, TDecodedPicture* out, uint32_t errHigh, char* errText);
void FreePicture(TDecodedPicture* picture);

// The format of a file extension (".png", "jpg", ...; case-insensitive), ifNone when unknown.
TImageFormat FormatFromExtension(const char* ext);

void Init_();

}  // namespace vimage
