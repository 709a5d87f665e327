// PNG through libpng: grey, palette and RGB at 8 bits, grey and RGB at 16 bits.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace vimage_codec {
namespace {

struct PngSink {
  vstream::CStream* stream;
  char* err;
  // Set before png_error is raised, so that PngError leaves the text to StreamError.
  bool writeFailed;
};

// The callback has no result, so a short write or a stream error has to leave through png_error.
void PngWrite(png_structp png, png_bytep data, png_size_t len) {
  PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->stream->Write(vstream::smBinary, data, uint32_t(len)) != len ||
      sink->stream->GetLastError() != 0) {
    sink->writeFailed = true;
    png_error(png, "write failed");
  }
}

// Supplied so that libpng does not fall back on its default flush, which expects a FILE.
void PngFlush(png_structp) {}

// Must not return to libpng; the jump lands in the setjmp branch of EncodePNG.
void PngError(png_structp png, png_const_charp msg) {
  PngSink* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (!sink->writeFailed) {
    char text[kErrSize];
    snprintf(text, sizeof text, "PNG: %s", msg);
    SetErr(sink->err, text);
  }
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

bool EncodePNG(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err) {
  PngSink sink{s, err, false};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngError, PngWarning);
  if (!png) {
    SetErr(err, "PNG: out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Assigned after setjmp, so without volatile its value would be indeterminate after a jump and
  // the free below could get a stale pointer.
  png_color* volatile colors = nullptr;
  // If info is null, setjmp is skipped and the branch runs directly, which is why it tells the two
  // cases apart.
  if (!info || setjmp(png_jmpbuf(png))) {
    if (sink.writeFailed) StreamError(s, "PNG write", err);
    else if (!info) SetErr(err, "PNG: out of memory");
    free(colors);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
  int colorType = p->channels == 3 ? PNG_COLOR_TYPE_RGB
                  : p->palette     ? PNG_COLOR_TYPE_PALETTE
                                   : PNG_COLOR_TYPE_GRAY;
  int depth = colorType == PNG_COLOR_TYPE_PALETTE ? 8 : int(p->bits);
  png_set_IHDR(png, info, p->width, p->height, depth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Other values, including 0, keep libpng's default compression level.
  if (option >= 1 && option <= 9) png_set_compression_level(png, int(option));
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    uint32_t n = p->paletteCount > 256 ? 256 : p->paletteCount;
    // A PNG palette holds 1 to 256 entries. The count is capped above, and an empty palette is
    // refused here.
    if (n == 0) png_error(png, "empty palette");
    colors = static_cast<png_color*>(malloc(n * sizeof(png_color)));
    if (!colors) png_error(png, "out of memory");
    for (uint32_t i = 0; i < n; ++i) {
      colors[i].red = png_byte(p->palette[i] >> 16);
      colors[i].green = png_byte(p->palette[i] >> 8);
      colors[i].blue = png_byte(p->palette[i]);
    }
    png_set_PLTE(png, info, colors, int(n));
  }
  png_write_info(png, info);
  // Affects the rows only, so it is set once the header is out. The picture's own memory is not
  // changed.
  if (depth == 16) {
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1) png_set_swap(png);  // PNG is big-endian
  }
  for (uint32_t y = 0; y < p->height; ++y)
    png_write_row(png, const_cast<png_bytep>(Row(p, y)));
  // Writes the remaining image data and the end chunk, so a write error can still jump from here
  // while colors is allocated.
  png_write_end(png, info);
  free(colors);
  png_destroy_write_struct(&png, &info);
  if (s->GetLastError() != 0) {
    StreamError(s, "PNG write", err);
    return false;
  }
  return true;
}

}  // namespace vimage_codec
