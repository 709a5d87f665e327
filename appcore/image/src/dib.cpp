// Sizes and headers of packed device-independent bitmaps.
#include <cstring>

#include "image/pixels.h"

namespace qimg {

namespace {

// Works out the layout of a packed bitmap: a 40-byte header, the colour table or masks, then rows
// padded to 4 bytes. DIBPaletteSize gives the middle part, and DIBBits and DIBImageSize build on
// it to find the pixels and their size. InitBitmapInfo writes through the header pointer into the
// parts behind it, so the caller's block must already have room for them.
constexpr uint32_t kHeader = 40;

// 16 bits are treated as 32 bits.
uint32_t Bits(const vimage::TBitmapInfoHeader* h) { return h->biBitCount == 16 ? 32 : h->biBitCount; }

}  // namespace

const uint32_t GreyColorTable[256] = {
#define G(i) (uint32_t(i) * 0x010101u)
#define G8(i) G(i), G(i + 1), G(i + 2), G(i + 3), G(i + 4), G(i + 5), G(i + 6), G(i + 7)
#define G64(i) G8(i), G8(i + 8), G8(i + 16), G8(i + 24), G8(i + 32), G8(i + 40), G8(i + 48), G8(i + 56)
    G64(0), G64(64), G64(128), G64(192)
#undef G64
#undef G8
#undef G
};

uint64_t CalcDIBSize(int32_t width, int32_t height, uint32_t bits) {
  const uint64_t w = uint64_t(width < 0 ? 0 : width);
  // Widened before the negation, since the lowest int32_t has no positive counterpart.
  const uint64_t h = uint64_t(height < 0 ? -int64_t(height) : height);
  // The added constants are header plus colour table: 40 + 8, 40 + 64 and 40 + 1024.
  switch (bits == 16 ? 32 : bits) {
    case 1: return ((w + 31) >> 5) * 4 * h + 48;
    case 4: return ((4 * w + 31) >> 5) * 4 * h + 104;
    case 8: return ((w + 3) & ~uint64_t(3)) * h + 1064;
    // For w = 5 this rounds 18 down to 16, which is the 15 bytes of the row padded to 4.
    case 24: return ((3 * (w + 1)) & ~uint64_t(3)) * h + 40;
    case 32: return 4 * w * h + 40;
    default: return 40;
  }
}

uint64_t DIBPaletteSize(const vimage::TBitmapInfoHeader* h) {
  switch (Bits(h)) {
    case 1: return 8;
    case 4: return 64;
    case 8: return 1024;
    case 32: return h->biCompression == 3 ? 12 : 0;
    default: return 0;
  }
}

uint8_t* DIBBits(vimage::TBitmapInfoHeader* h) {
  return reinterpret_cast<uint8_t*>(h) + kHeader + DIBPaletteSize(h);
}

uint64_t DIBSize(const vimage::TBitmapInfoHeader* h) {
  uint64_t size = CalcDIBSize(h->biWidth, h->biHeight, Bits(h));
  // CalcDIBSize is not told the compression, so the three 4-byte masks are added here.
  if (Bits(h) == 32 && h->biCompression == 3) size += 12;
  return size;
}

uint64_t DIBImageSize(const vimage::TBitmapInfoHeader* h) { return DIBSize(h) - kHeader - DIBPaletteSize(h); }

void InitBitmapInfo(vimage::TBitmapInfoHeader* h, uint32_t width, uint32_t height, uint32_t bits,
                    BOOLEAN clear) {
  // Other depths, 16 included, leave the header untouched.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return;
  h->biSize = kHeader;
  h->biWidth = int32_t(width);
  h->biHeight = int32_t(height);
  h->biPlanes = 1;
  h->biBitCount = uint16_t(bits);
  h->biCompression = 0;
  h->biSizeImage = 0;
  h->biXPelsPerMeter = 0;
  h->biYPelsPerMeter = 0;
  h->biClrUsed = h->biClrImportant = bits == 8 ? 256 : 0;
  if (bits == 8) std::memcpy(reinterpret_cast<uint8_t*>(h) + kHeader, GreyColorTable, sizeof GreyColorTable);
  // DIBBits and DIBImageSize read the fields set above, so this comes last.
  if (clear) std::memset(DIBBits(h), 0, DIBImageSize(h));
}

}  // namespace qimg
