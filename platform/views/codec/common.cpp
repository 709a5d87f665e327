/*
 * Gives the encoders their shared error text and row conversion. Messages are cut to the fixed
 * error buffer. The row conversion turns any sample layout into three bytes per pixel, so an
 * encoder can work on one row at a time.
 */
#include <cstdio>
#include <cstring>

#include "codec.h"
#include "win/error.h"

namespace vimage_codec {

void SetErr(char* err, const char* text) { snprintf(err, kErrSize, "%s", text); }

void StreamError(vstream::CStream* s, const char* what, char* err) {
  uint32_t code = s->GetLastError();
  // A failure may leave no code on the stream, so it is reported as a write fault instead of as
  // success.
  if (code == 0) code = ERROR_WRITE_FAULT;
  snprintf(err, kErrSize, "%s: %s", what, strerror(ErrnoFromWinError(code)));
}

void RowToRGB8(const vimage::TPicture* p, uint32_t y, uint8_t* out) {
  const uint8_t* r8 = Row(p, y);
  const uint16_t* r16 = reinterpret_cast<const uint16_t*>(r8);
  for (uint32_t x = 0; x < p->width; ++x) {
    if (p->channels == 1) {
      uint32_t v = p->bits == 16 ? r16[x] >> 8 : r8[x];
      if (p->palette) {
        // An index past the palette gives black instead of reading beyond the table: with 2
        // entries, index 5 yields 0.
        uint32_t c = v < p->paletteCount ? p->palette[v] : 0;
        out[3 * x] = uint8_t(c >> 16);
        out[3 * x + 1] = uint8_t(c >> 8);
        out[3 * x + 2] = uint8_t(c);
      } else {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = uint8_t(v);
      }
    } else {
      for (int c = 0; c < 3; ++c)
        out[3 * x + c] = p->bits == 16 ? uint8_t(r16[3 * x + c] >> 8) : r8[3 * x + c];
    }
  }
}

}  // namespace vimage_codec
