/*
 * Writes packed DIBs and raw sample planes as PNG, JPEG, TIFF, GIF or BMP. CImage refers to a DIB
 * that it does not own; SaveToStream unpacks it into a temporary buffer with the top row first,
 * while SaveImage2 interleaves separate planes, and both end in EncodePicture, which checks the
 * picture and picks the codec. The file savers only put a stream around SaveToStream.
 * DIBBitsOffset is the gate to the pixels: it returns 0 for a layout not handled here. Failed
 * saves return 0 and leave a text in the caller's buffer, if there is one.
 */
#include "views/vimage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../codec/codec.h"
#include "win/error.h"
#include "win/file.h"

namespace vimage {
namespace {

// errHigh is the highest index of errText, not its size, hence the + 1. Longer text is cut and
// stays terminated.
void Fail(uint32_t errHigh, char* errText, const char* text) {
  if (errText) snprintf(errText, size_t(errHigh) + 1, "%s", text);
}

// True when entry i is the grey level i, such as 0x808080 at 128; the top byte is ignored.
// SaveToStream drops such a palette, because the indices already are the grey samples.
bool IsGreyRamp(const uint32_t* pal, uint32_t n) {
  if (n != 256) return false;
  for (uint32_t i = 0; i < 256; ++i)
    if ((pal[i] & 0xFFFFFF) != ((i << 16) | (i << 8) | i)) return false;
  return true;
}

}  // namespace

// Size in bytes, at 4 per entry. biClrUsed = 0 means a full table, so 8 bits give 1024 bytes,
// while 4 bits with biClrUsed = 10 give 40. More entries than the depth can address give 0, which
// DIBBitsOffset treats as invalid.
uint32_t DIBColorTableSize(const TBitmapInfoHeader* h) {
  if (!h || h->biSize < 40) return 0;
  switch (h->biBitCount) {
    case 1:
    case 4:
    case 8: {
      uint32_t max = 1u << h->biBitCount;
      uint32_t n = h->biClrUsed ? h->biClrUsed : max;
      return n > max ? 0 : 4 * n;
    }
    case 16:
    // Compression 3 is BI_BITFIELDS: three 32-bit colour masks follow the header in place of a
    // table.
    case 32: return h->biCompression == 3 ? 12 : 0;
    default: return 0;
  }
}

// Distance from the header to the first pixel, or 0 for an unsupported DIB. A 40-byte header with
// a full 8-bit table gives 40 + 1024 = 1064. A negative height is accepted, since it marks a DIB
// stored top row first.
uint32_t DIBBitsOffset(const TBitmapInfoHeader* h) {
  if (!h || h->biSize < 40 || h->biWidth <= 0 || h->biHeight == 0) return 0;
  uint16_t b = h->biBitCount;
  if (b != 1 && b != 4 && b != 8 && b != 24 && b != 32) return 0;
  if (h->biCompression != 0 && !(h->biCompression == 3 && b == 32)) return 0;
  if (b <= 8 && DIBColorTableSize(h) == 0) return 0;
  return h->biSize + DIBColorTableSize(h);
}

// Rows are padded to 4 bytes: 10 pixels of 24 bits make 240 bits, which round up to 8 words, or 32
// bytes. The product is taken in 64 bits so that it cannot overflow.
uint32_t DIBRowStride(const TBitmapInfoHeader* h) {
  if (!h) return 0;
  uint64_t bits = uint64_t(uint32_t(h->biWidth)) * h->biBitCount;
  return uint32_t(((bits + 31) / 32) * 4);
}

// Header, colour table and pixels share one zeroed block, to be released with FreeDIB. The
// positive height makes the bitmap bottom-up.
TBitmapInfoHeader* CreateDIB(int32_t width, int32_t height, uint32_t bitCount) {
  if (width <= 0 || height <= 0 || (bitCount != 8 && bitCount != 24 && bitCount != 32)) return nullptr;
  TBitmapInfoHeader h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = uint16_t(bitCount);
  h.biClrUsed = bitCount == 8 ? 256 : 0;
  h.biClrImportant = h.biClrUsed;
  uint64_t stride = DIBRowStride(&h);
  uint64_t total = 40 + (bitCount == 8 ? 1024 : 0) + stride * uint64_t(height);
  // Refuses anything above 16 GiB.
  if (total > (uint64_t(1) << 34)) return nullptr;
  auto* dib = static_cast<TBitmapInfoHeader*>(calloc(1, total));
  if (!dib) return nullptr;
  h.biSizeImage = uint32_t(stride * uint64_t(height));
  *dib = h;
  if (bitCount == 8) {
    uint8_t* t = reinterpret_cast<uint8_t*>(dib) + 40;
    // Entry i becomes grey level i; its fourth byte stays 0 from calloc.
    for (uint32_t i = 0; i < 256; ++i) t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = uint8_t(i);
  }
  return dib;
}

void FreeDIB(TBitmapInfoHeader* dib) { free(dib); }

// mask has one byte per pixel and no row padding. Pixels whose mask byte is 0 keep their alpha,
// and a null mask selects every pixel. DIBs of other depths are left untouched.
void SetAlphaChannel(TBitmapInfoHeader* dib, const uint8_t* mask, uint8_t alpha) {
  uint32_t off = DIBBitsOffset(dib);
  if (!off || dib->biBitCount != 32) return;
  uint32_t w = uint32_t(dib->biWidth);
  // Widened before negation, because the negated smallest int32_t does not fit in 32 bits.
  uint32_t h = uint32_t(dib->biHeight < 0 ? -int64_t(dib->biHeight) : dib->biHeight);
  uint8_t* bits = reinterpret_cast<uint8_t*>(dib) + off;
  for (uint32_t row = 0; row < h; ++row) {
    // mask rows are top-down
    uint32_t y = dib->biHeight > 0 ? h - 1 - row : row;
    uint8_t* p = bits + uint64_t(row) * w * 4;
    for (uint32_t x = 0; x < w; ++x)
      if (!mask || mask[uint64_t(y) * w + x]) p[4 * x + 3] = alpha;
  }
}

// bits holds 4 bytes per pixel, top row first, without gaps, and both sizes must match the DIB. In
// a bottom-up DIB 100 high, source row 0 lands in row 99.
BOOLEAN CopyBits(TBitmapInfoHeader* dib, const void* bits, uint32_t width, uint32_t height) {
  uint32_t off = DIBBitsOffset(dib);
  if (!off || dib->biBitCount != 32 || uint32_t(dib->biWidth) != width) return 0;
  uint32_t h = uint32_t(dib->biHeight < 0 ? -int64_t(dib->biHeight) : dib->biHeight);
  if (h != height) return 0;
  uint8_t* dst = reinterpret_cast<uint8_t*>(dib) + off;
  const uint8_t* src = static_cast<const uint8_t*>(bits);
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t row = dib->biHeight > 0 ? h - 1 - y : y;
    memcpy(dst + uint64_t(row) * width * 4, src + uint64_t(y) * width * 4, size_t(width) * 4);
  }
  return 1;
}

BOOLEAN EncodePicture(vstream::CStream* stream, TImageFormat format, const TPicture* p,
                      uint32_t option, uint32_t errHigh, char* errText) {
  char err[vimage_codec::kErrSize];
  err[0] = 0;
  if (errText) errText[0] = 0;
  // Checked before a codec reads any pixels. A palette needs a single 8-bit channel, and the
  // stride must cover a full row: at least 300 bytes for 100 pixels of three 8-bit channels.
  if (!stream || !p || !p->pixels || p->width == 0 || p->height == 0 ||
      (p->channels != 1 && p->channels != 3) || (p->bits != 8 && p->bits != 16) ||
      (p->palette && (p->channels != 1 || p->bits != 8 || p->paletteCount == 0)) ||
      p->stride < uint64_t(p->width) * p->channels * (p->bits / 8)) {
    Fail(errHigh, errText, "Invalid picture");
    return 0;
  }
  if (p->bits == 16 && format != ifPNG && format != ifTIFF) {
    Fail(errHigh, errText, "16-bit samples can be written to PNG or TIFF only");
    return 0;
  }
  bool ok;
  switch (format) {
    case ifPNG: ok = vimage_codec::EncodePNG(stream, p, option, err); break;
    case ifJPEG: ok = vimage_codec::EncodeJPEG(stream, p, option, err); break;
    case ifTIFF: ok = vimage_codec::EncodeTIFF(stream, p, option, err); break;
    case ifGIF: ok = vimage_codec::EncodeGIF(stream, p, option, err); break;
    case ifBMP: ok = vimage_codec::EncodeBMP(stream, p, option, err); break;
    default: Fail(errHigh, errText, "Unknown picture format"); return 0;
  }
  if (!ok) Fail(errHigh, errText, err[0] ? err : "Cannot write the picture");
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------

CImage::CImage() : dib(nullptr) {}
CImage::CImage(const void* packedDib) : dib(nullptr) { Init(packedDib); }

// Keeps the caller's pointer without copying, so the DIB must outlive its use here. An unsupported
// layout leaves the image empty, and saving then fails with "No bitmap".
BOOLEAN CImage::Init(const void* packedDib) {
  dib = static_cast<const TBitmapInfoHeader*>(packedDib);
  if (!DIBBitsOffset(dib)) {
    dib = nullptr;
    return 0;
  }
  return 1;
}

void CImage::Done() { dib = nullptr; }
int32_t CImage::Width() const { return dib ? dib->biWidth : 0; }
int32_t CImage::Height() const {
  return dib ? (dib->biHeight < 0 ? -dib->biHeight : dib->biHeight) : 0;
}

BOOLEAN CImage::SaveToStream(vstream::CStream* stream, TImageFormat format, uint32_t option,
                             uint32_t errHigh, char* errText) {
  if (!dib) {
    Fail(errHigh, errText, "No bitmap");
    return 0;
  }
  uint32_t w = uint32_t(Width()), h = uint32_t(Height());
  uint32_t srcStride = DIBRowStride(dib);
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(dib) + DIBBitsOffset(dib);
  const uint8_t* table = reinterpret_cast<const uint8_t*>(dib) + dib->biSize;
  uint32_t b = dib->biBitCount;
  uint32_t palette[256];
  uint32_t palCount = 0;
  if (b <= 8) {
    palCount = DIBColorTableSize(dib) / 4;
    for (uint32_t i = 0; i < palCount; ++i)
      palette[i] = (uint32_t(table[4 * i + 2]) << 16) | (uint32_t(table[4 * i + 1]) << 8) | table[4 * i];
  }
  bool indexed = b <= 8;
  uint32_t channels = indexed ? 1 : 3;
  uint64_t stride = uint64_t(w) * channels;
  uint64_t total = stride * h;
  uint8_t* buf = static_cast<uint8_t*>(malloc(total ? total : 1));
  if (!buf) {
    Fail(errHigh, errText, "Not enough memory");
    return 0;
  }
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = bits + uint64_t(dib->biHeight > 0 ? h - 1 - y : y) * srcStride;
    uint8_t* dst = buf + uint64_t(y) * stride;
    if (b == 8) {
      memcpy(dst, src, w);
    } else if (b < 8) {
      // Pixels fill each byte from the high bits down: at 4 bits, pixel 0 is shifted by 4 and
      // pixel 1 by 0; at 1 bit, pixel 0 is shifted by 7.
      uint32_t perByte = 8 / b, mask = (1u << b) - 1;
      for (uint32_t x = 0; x < w; ++x)
        dst[x] = uint8_t((src[x / perByte] >> (8 - b * (x % perByte + 1))) & mask);
    } else {
      uint32_t step = b / 8;
      for (uint32_t x = 0; x < w; ++x) {
        // DIB pixels are stored blue first and the buffer wants red first. At 32 bits the step is
        // 4, and the fourth byte is dropped.
        dst[3 * x] = src[step * x + 2];
        dst[3 * x + 1] = src[step * x + 1];
        dst[3 * x + 2] = src[step * x];
      }
    }
  }
  TPicture pic{};
  pic.width = w;
  pic.height = h;
  pic.channels = channels;
  pic.bits = 8;
  pic.pixels = buf;
  pic.stride = stride;
  if (indexed && !IsGreyRamp(palette, palCount)) {
    pic.palette = palette;
    pic.paletteCount = palCount;
  }
  BOOLEAN ok = EncodePicture(stream, format, &pic, option, errHigh, errText);
  free(buf);
  return ok;
}

BOOLEAN CImage::SaveToFileHandle(HANDLE file, TImageFormat format, uint32_t, uint32_t, uint32_t,
                                 uint32_t option, uint32_t errHigh, char* errText) {
  vstream::CFileStream fs;
  if (!fs.Init(file)) {
    Fail(errHigh, errText, "Invalid file handle");
    return 0;
  }
  return SaveToStream(&fs, format, option, errHigh, errText);
}

BOOLEAN CImage::SaveToFile(uint32_t high, const char* path, TImageFormat format, uint32_t option,
                           uint32_t errHigh, char* errText) {
  vstream::CFileStream fs;
  if (!fs.Open(high, path, vstream::omCreate)) {
    Fail(errHigh, errText, strerror(ErrnoFromWinError(fs.GetLastError())));
    return 0;
  }
  BOOLEAN ok = SaveToStream(&fs, format, option, errHigh, errText);
  // Closing can still fail after all writes succeeded, and that counts as a failed save. If saving
  // had already failed, its own message is kept.
  if (!fs.Close() && ok) {
    Fail(errHigh, errText, strerror(ErrnoFromWinError(fs.GetLastError())));
    ok = 0;
  }
  return ok;
}

// One plane gives a grey picture and is passed on without a copy; three give a colour one. plane2
// and plane3 must be both present or both null, and the planes have no row padding.
BOOLEAN SaveImage2(vstream::CStream* stream, TImageFormat format, uint32_t bitsPerSample,
                   uint32_t width, uint32_t height, const void* plane1, const void* plane2,
                   const void* plane3, uint32_t option, uint32_t errHigh, char* errText) {
  if (!plane1 || (bitsPerSample != 8 && bitsPerSample != 16) || width == 0 || height == 0 ||
      ((plane2 == nullptr) != (plane3 == nullptr))) {
    Fail(errHigh, errText, "Invalid picture");
    return 0;
  }
  uint32_t bytes = bitsPerSample / 8;
  TPicture pic{};
  pic.width = width;
  pic.height = height;
  pic.bits = bitsPerSample;
  if (!plane2) {
    pic.channels = 1;
    pic.pixels = plane1;
    pic.stride = uint64_t(width) * bytes;
    return EncodePicture(stream, format, &pic, option, errHigh, errText);
  }
  // Interleave the three planes.
  uint64_t n = uint64_t(width) * height;
  uint8_t* buf = static_cast<uint8_t*>(malloc(n * 3 * bytes));
  if (!buf) {
    Fail(errHigh, errText, "Not enough memory");
    return 0;
  }
  const void* planes[3] = {plane1, plane2, plane3};
  for (int c = 0; c < 3; ++c) {
    if (bytes == 1) {
      const uint8_t* s = static_cast<const uint8_t*>(planes[c]);
      // Sample i of plane c goes to slot 3 * i + c, so pixel 2 of the second plane lands in slot
      // 7. The 16-bit branch counts slots in samples, not bytes.
      for (uint64_t i = 0; i < n; ++i) buf[3 * i + c] = s[i];
    } else {
      const uint16_t* s = static_cast<const uint16_t*>(planes[c]);
      uint16_t* d = reinterpret_cast<uint16_t*>(buf);
      for (uint64_t i = 0; i < n; ++i) d[3 * i + c] = s[i];
    }
  }
  pic.channels = 3;
  pic.pixels = buf;
  pic.stride = uint64_t(width) * 3 * bytes;
  BOOLEAN ok = EncodePicture(stream, format, &pic, option, errHigh, errText);
  free(buf);
  return ok;
}

// Takes the extension with or without its dot and in either case, so ".JPEG" gives ifJPEG.
TImageFormat FormatFromExtension(const char* ext) {
  if (!ext) return ifNone;
  if (*ext == '.') ++ext;
  char e[8];
  size_t i = 0;
  for (; ext[i] && i < sizeof e - 1; ++i) e[i] = char(ext[i] >= 'A' && ext[i] <= 'Z' ? ext[i] + 32 : ext[i]);
  // More than 7 characters cannot match, so the name is rejected and not compared in a cut form.
  if (ext[i]) return ifNone;
  e[i] = 0;
  if (!strcmp(e, "png")) return ifPNG;
  if (!strcmp(e, "jpg") || !strcmp(e, "jpeg")) return ifJPEG;
  if (!strcmp(e, "gif")) return ifGIF;
  if (!strcmp(e, "bmp")) return ifBMP;
  if (!strcmp(e, "tif") || !strcmp(e, "tiff")) return ifTIFF;
  return ifNone;
}

void Init_() {}

}  // namespace vimage
