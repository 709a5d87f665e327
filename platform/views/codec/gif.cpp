// GIF through giflib: one 8-bit image. Pictures with a palette keep it; others
// keep their colours when there are at most 256, else they are reduced to a
// 6x7x6 colour cube.
#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace vimage_codec {
namespace {

struct GifSink {
  vstream::CStream* stream;
};

// giflib treats a count other than len as a failed write, so 0 reports a stream error and a short
// write fails by itself.
int GifOut(GifFileType* gif, const GifByteType* data, int len) {
  GifSink* sink = static_cast<GifSink*>(gif->UserData);
  uint32_t n = sink->stream->Write(vstream::smBinary, data, uint32_t(len));
  return sink->stream->GetLastError() ? 0 : int(n);
}

// Exact palette of up to 256 colours; false when there are more.
bool ExactPalette(const vimage::TPicture* p, uint8_t* idx, uint32_t* pal, uint32_t* count,
                  uint8_t* rgb) {
  // Open-addressed table of colours seen.
  const uint32_t kSlots = 1024;
  uint32_t keys[kSlots];
  int16_t vals[kSlots];
  // -1 marks a free slot. At most 256 of the 1024 slots are ever filled, so the probing below
  // always reaches a match or a free slot.
  for (uint32_t i = 0; i < kSlots; ++i) vals[i] = -1;
  uint32_t n = 0;
  for (uint32_t y = 0; y < p->height; ++y) {
    RowToRGB8(p, y, rgb);
    for (uint32_t x = 0; x < p->width; ++x) {
      uint32_t c = (uint32_t(rgb[3 * x]) << 16) | (uint32_t(rgb[3 * x + 1]) << 8) | rgb[3 * x + 2];
      // The product wraps at 32 bits and its top 10 bits select a slot from 0 to 1023.
      uint32_t h = (c * 2654435761u) >> 22;
      while (vals[h] >= 0 && keys[h] != c) h = (h + 1) & (kSlots - 1);
      if (vals[h] < 0) {
        // Gives up at the 257th colour. The half-filled indices and palette do no harm, because
        // CubePalette then rewrites them.
        if (n == 256) return false;
        keys[h] = c;
        vals[h] = int16_t(n);
        pal[n++] = c;
      }
      idx[uint64_t(y) * p->width + x] = uint8_t(vals[h]);
    }
  }
  *count = n;
  return true;
}

void CubePalette(const vimage::TPicture* p, uint8_t* idx, uint32_t* pal, uint32_t* count,
                 uint8_t* rgb) {
  // The nesting order fixes each colour's place, and the index formula below must match it. The
  // cube has 6 * 7 * 6 = 252 entries, so an index fits in a byte.
  uint32_t n = 0;
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t g = 0; g < 7; ++g)
      for (uint32_t b = 0; b < 6; ++b)
        pal[n++] = ((r * 255 / 5) << 16) | ((g * 255 / 6) << 8) | (b * 255 / 5);
  *count = n;
  for (uint32_t y = 0; y < p->height; ++y) {
    RowToRGB8(p, y, rgb);
    for (uint32_t x = 0; x < p->width; ++x) {
      // Adding 127 rounds to the nearest level. For the pixel (200, 100, 30) the levels are 4, 2
      // and 1, giving index (4 * 7 + 2) * 6 + 1 = 181, whose colour is (204, 85, 51).
      uint32_t r = (rgb[3 * x] * 5 + 127) / 255, g = (rgb[3 * x + 1] * 6 + 127) / 255,
               b = (rgb[3 * x + 2] * 5 + 127) / 255;
      idx[uint64_t(y) * p->width + x] = uint8_t((r * 7 + g) * 6 + b);
    }
  }
}

}  // namespace

bool EncodeGIF(vstream::CStream* s, const vimage::TPicture* p, uint32_t, char* err) {
  // GIF stores width and height in 16 bits.
  if (p->width > 65535 || p->height > 65535) {
    SetErr(err, "GIF: picture too large");
    return false;
  }
  uint64_t pixels = uint64_t(p->width) * p->height;
  uint8_t* idx = static_cast<uint8_t*>(malloc(pixels ? pixels : 1));
  uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(p->width) * 3 + 1));
  uint32_t pal[256];
  uint32_t count = 0;
  if (!idx || !rgb) {
    free(idx);
    free(rgb);
    SetErr(err, "GIF: out of memory");
    return false;
  }
  // Indices and palette are copied unchanged, which keeps the order of the entries. Palette
  // pictures with 16-bit samples take the other branch and are matched by colour.
  if (p->channels == 1 && p->palette && p->bits == 8) {
    count = p->paletteCount > 256 ? 256 : p->paletteCount;
    memcpy(pal, p->palette, count * sizeof(uint32_t));
    for (uint32_t y = 0; y < p->height; ++y) memcpy(idx + uint64_t(y) * p->width, Row(p, y), p->width);
  } else if (!ExactPalette(p, idx, pal, &count, rgb)) {
    CubePalette(p, idx, pal, &count, rgb);
  }
  free(rgb);
  // A colour map holds a power of two entries.
  int mapSize = 2;
  while (uint32_t(mapSize) < count) mapSize *= 2;
  ColorMapObject* map = GifMakeMapObject(mapSize, nullptr);
  if (!map) {
    free(idx);
    SetErr(err, "GIF: out of memory");
    return false;
  }
  // Entries beyond the real colours are filled with black: 5 colours need a map of 8, so entries 5
  // to 7 are padding.
  for (int i = 0; i < mapSize; ++i) {
    uint32_t c = uint32_t(i) < count ? pal[i] : 0;
    map->Colors[i].Red = GifByteType(c >> 16);
    map->Colors[i].Green = GifByteType(c >> 8);
    map->Colors[i].Blue = GifByteType(c);
  }
  GifSink sink{s};
  int code = 0;
  GifFileType* gif = EGifOpen(&sink, GifOut, &code);
  bool ok = gif != nullptr;
  if (ok) {
    // The version must be chosen before the screen descriptor, because that call writes the file
    // header.
    EGifSetGifVersion(gif, true);
    ok = EGifPutScreenDesc(gif, int(p->width), int(p->height), 8, 0, map) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, int(p->width), int(p->height), false, nullptr) == GIF_OK;
    for (uint32_t y = 0; ok && y < p->height; ++y)
      ok = EGifPutLine(gif, idx + uint64_t(y) * p->width, int(p->width)) == GIF_OK;
    if (!ok) code = gif->Error;
    int closeErr = 0;
    // Closing writes the trailer and releases gif, so it is done after a failure as well. Its
    // error is used only if nothing failed earlier.
    if (EGifCloseFile(gif, &closeErr) != GIF_OK && ok) {
      ok = false;
      code = closeErr;
    }
  }
  GifFreeMapObject(map);
  free(idx);
  // Tested before ok, since the stream's own error tells more than giflib's general write failure.
  if (s->GetLastError()) {
    StreamError(s, "GIF write", err);
    return false;
  }
  if (!ok) {
    char text[kErrSize];
    const char* m = GifErrorString(code);
    snprintf(text, sizeof text, "GIF: %s", m ? m : "cannot write the file");
    SetErr(err, text);
    return false;
  }
  return true;
}

}  // namespace vimage_codec
