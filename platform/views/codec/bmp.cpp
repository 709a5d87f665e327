// BMP written directly: 8 bits with a colour table, else 24 bits.
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace vimage_codec {
namespace {

// Writes the low byte first whatever the host's byte order, as BMP requires.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool EncodeBMP(vstream::CStream* s, const vimage::TPicture* p, uint32_t, char* err) {
  bool eight = p->channels == 1 && p->bits == 8;
  // Rows are padded to a multiple of 4 bytes: a width of 5 takes 8 bytes at 8 bits, and 15 rounded
  // up to 16 at 24 bits.
  uint64_t stride = eight ? (uint64_t(p->width) + 3) & ~uint64_t(3)
                          : (uint64_t(p->width) * 3 + 3) & ~uint64_t(3);
  uint32_t tableBytes = eight ? 1024 : 0;
  uint64_t image = stride * p->height;
  uint64_t total = 54 + tableBytes + image;
  // Width and height are signed 32-bit fields and the file size an unsigned one. Within the two
  // side limits, stride * height cannot overflow 64 bits, so total can be relied on.
  if (p->width > 0x7FFFFFFF || p->height > 0x7FFFFFFF || total > 0xFFFFFFFFull) {
    SetErr(err, "BMP: picture too large");
    return false;
  }
  uint8_t head[54 + 1024];
  memset(head, 0, sizeof head);
  head[0] = 'B';
  head[1] = 'M';
  Put32(head + 2, uint32_t(total));
  Put32(head + 10, 54 + tableBytes);
  Put32(head + 14, 40);
  Put32(head + 18, p->width);
  Put32(head + 22, p->height);  // bottom-up
  Put16(head + 26, 1);
  Put16(head + 28, eight ? 8 : 24);
  Put32(head + 34, uint32_t(image));
  Put32(head + 38, 3780);  // 96 dpi
  Put32(head + 42, 3780);
  if (eight) {
    Put32(head + 46, 256);
    for (uint32_t i = 0; i < 256; ++i) {
      // Colours are 0xRRGGBB, stored as blue, green, red, 0. Indexes past paletteCount become
      // black; without a palette the table is a grey ramp, so 128 gives 0x808080.
      uint32_t c = p->palette ? (i < p->paletteCount ? p->palette[i] : 0)
                              : (i << 16) | (i << 8) | i;
      head[54 + 4 * i] = uint8_t(c);
      head[54 + 4 * i + 1] = uint8_t(c >> 8);
      head[54 + 4 * i + 2] = uint8_t(c >> 16);
    }
  }
  if (!s->WriteAll(vstream::smBinary, head, 54 + tableBytes)) {
    StreamError(s, "BMP write", err);
    return false;
  }
  // Zeroed because the loop never writes the padding bytes. The minimum of 1 keeps a zero width
  // from looking like a failed allocation.
  uint8_t* row = static_cast<uint8_t*>(calloc(stride ? stride : 1, 1));
  uint8_t* rgb = static_cast<uint8_t*>(malloc(size_t(p->width) * 3 + 1));
  if (!row || !rgb) {
    free(row);
    free(rgb);
    SetErr(err, "BMP: out of memory");
    return false;
  }
  bool ok = true;
  for (uint32_t i = 0; ok && i < p->height; ++i) {
    // The positive height in the header means the last row comes first: 3 rows go out as 2, 1, 0.
    uint32_t y = p->height - 1 - i;
    if (eight) {
      memcpy(row, Row(p, y), p->width);
    } else {
      RowToRGB8(p, y, rgb);
      for (uint32_t x = 0; x < p->width; ++x) {
        row[3 * x] = rgb[3 * x + 2];
        row[3 * x + 1] = rgb[3 * x + 1];
        row[3 * x + 2] = rgb[3 * x];
      }
    }
    // The cast loses nothing: with at least one row, stride is part of the total checked above.
    ok = s->WriteAll(vstream::smBinary, row, uint32_t(stride));
  }
  free(row);
  free(rgb);
  if (!ok) {
    StreamError(s, "BMP write", err);
    return false;
  }
  return true;
}

}  // namespace vimage_codec
