// Readers of the pictures the encoders write, on the same libraries.
#include <cstdio>
// jpeglib.h needs FILE first.
#include <jpeglib.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace vimage {
namespace {

// The largest picture this system reads: 2^28 pixels (268 megapixels, such as
// 16384 x 16384), beyond any camera frame or stack it makes, and at most
// 1 GiB decoded. Sizes come from the file and are checked before decoding.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
// This limit is reached before kMaxPixels when a pixel takes more than 4 bytes. 16-bit RGB takes
// 6, so it stops at about 178.9 million pixels.
constexpr uint64_t kMaxBytes = uint64_t(1) << 30;
// The most one byte of compressed data can give: deflate expands at most
// 1032 times; an LZW code of GIF (2 bits at least) gives 4096 pixels at most,
// one of TIFF (9 bits at least) 4096 bytes; PackBits 128 bytes from two;
// sequential Huffman JPEG needs two bits for an 8 x 8 block. Other codings
// get a generous bound.
constexpr uint64_t kDeflateMaxRatio = 1032;
// Four 2-bit codes fit in a byte, which gives 16384 pixels.
constexpr uint64_t kLzwPixelsPerByte = 4 * 4096;
// Four 2-bit blocks of 64 pixels fit in a byte, which gives 256 pixels.
constexpr uint64_t kJpegPixelsPerByte = 4 * 64;
constexpr uint64_t kOtherMaxRatio = 65536;

// ReadTIFF multiplies the stream size by this to bound the decoded size before it allocates. A new
// case must be an upper bound for its coding, or valid files will be refused.
uint64_t TiffMaxRatio(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return kDeflateMaxRatio;
    default: return kOtherMaxRatio;
  }
}

// Callers pass values of at most 32 bits, so the 64-bit product cannot wrap.
bool SizeAllowed(uint64_t width, uint64_t height) {
  return width != 0 && height != 0 && width * height <= kMaxPixels;
}

// Gives 0 at or past the end, where a plain subtraction would wrap to a huge allowance.
uint64_t BytesLeft(vstream::CStream* s) {
  const uint64_t size = s->Size(), pos = s->GetPos();
  return size > pos ? size - pos : 0;
}

// Width, height, channels and bits must be set first. The product may wrap for absurd sizes, but
// SizeAllowed refuses those in the same test, so a wrapped n never reaches malloc. Example: 1000 x
// 500 RGB at 16 bits takes 1000 * 500 * 3 * 2 = 3000000 bytes.
bool Alloc(TDecodedPicture* o, char* err) {
  uint64_t n = uint64_t(o->width) * o->height * o->channels * (o->bits / 8);
  if (!SizeAllowed(o->width, o->height) || n > kMaxBytes) {
    vimage_codec::SetErr(err, "Picture size out of range");
    return false;
  }
  o->pixels = static_cast<uint8_t*>(malloc(n));
  if (!o->pixels) {
    vimage_codec::SetErr(err, "Not enough memory");
    return false;
  }
  return true;
}

// ---- PNG
struct PngIn {
  vstream::CStream* s;
  char* err;
};
// libpng's read callback has no result to return, so a short read has to leave through png_error,
// which ends in PngErr's jump.
void PngRead(png_structp png, png_bytep data, png_size_t len) {
  auto* in = static_cast<PngIn*>(png_get_io_ptr(png));
  if (in->s->Read(vstream::smBinary, data, uint32_t(len)) != len) png_error(png, "truncated data");
}
// libpng requires that an error handler does not return. The text is stored first, then control
// jumps to the setjmp branch in ReadPNG.
void PngErr(png_structp png, png_const_charp msg) {
  auto* in = static_cast<PngIn*>(png_get_error_ptr(png));
  char t[vimage_codec::kErrSize];
  snprintf(t, sizeof t, "PNG: %s", msg);
  vimage_codec::SetErr(in->err, t);
  png_longjmp(png, 1);
}
void PngWarn(png_structp, png_const_charp) {}

bool ReadPNG(vstream::CStream* s, TDecodedPicture* o, char* err) {
  PngIn in{s, err};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, PngErr, PngWarn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Errors raised later return here a second time. LoadPicture has zeroed the picture, so pixels
  // is null until Alloc succeeds and the free is valid at any stage.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    free(o->pixels);
    o->pixels = nullptr;
    return false;
  }
  png_set_read_fn(png, &in, PngRead);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  if (!SizeAllowed(w, h)) png_error(png, "picture size out of range");
  // The rows as stored must fit in what the rest of the stream can inflate to.
  if (uint64_t(png_get_rowbytes(png, info)) * h > kDeflateMaxRatio * BytesLeft(s)) png_error(png, "truncated data");
  // Unpacks 1, 2 and 4-bit samples to one per byte. Palette indices keep their value, while the
  // next step scales grey to the full range, so a 1-bit grey 1 becomes 255.
  if (depth < 8) png_set_packing(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  // PNG stores 16-bit samples high byte first. Little-endian hosts need the swap so that the
  // pixels can be read as native uint16_t.
  if (depth == 16) {
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1) png_set_swap(png);
  }
  // Applies the conversions chosen above to the info structure. The row size checked below is then
  // that of the converted rows, not of the stored ones.
  png_read_update_info(png, info);
  o->width = w;
  o->height = h;
  o->bits = depth == 16 ? 16 : 8;
  // The palette type also carries the colour bit, so it is excluded by name; its pixels are single
  // indices.
  o->channels = (type & PNG_COLOR_MASK_COLOR) && type != PNG_COLOR_TYPE_PALETTE ? 3 : 1;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &pal, &n);
    for (int i = 0; i < n && i < 256; ++i)
      o->palette[i] = (uint32_t(pal[i].red) << 16) | (uint32_t(pal[i].green) << 8) | pal[i].blue;
    o->paletteCount = uint32_t(n);
  }
  // Rows are decoded straight into the pixel buffer at this spacing, so a longer row would run
  // into the next one or past the end.
  if (png_get_rowbytes(png, info) != size_t(w) * o->channels * (o->bits / 8))
    png_error(png, "unexpected row layout");
  if (!Alloc(o, err)) png_error(png, "picture size out of range");
  for (png_uint_32 y = 0; y < h; ++y)
    png_read_row(png, o->pixels + uint64_t(y) * w * o->channels * (o->bits / 8), nullptr);
  // Reads on to the end chunk, so a file cut off after its last row fails too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG
struct JErr {
  // Must stay the first member: JExit casts libjpeg's pointer to it back to the whole JErr.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char* err;
};
// libjpeg expects this handler not to return, so it jumps to the cleanup branch of ReadJPEG once
// the message is saved.
void JExit(j_common_ptr c) {
  JErr* e = reinterpret_cast<JErr*>(c->err);
  char m[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, m);
  char t[vimage_codec::kErrSize];
  snprintf(t, sizeof t, "JPEG: %s", m);
  vimage_codec::SetErr(e->err, t);
  longjmp(e->jump, 1);
}
void JOut(j_common_ptr) {}

bool ReadJPEG(vstream::CStream* s, TDecodedPicture* o, char* err) {
  uint64_t size = s->Size() - s->GetPos();
  if (size > kMaxBytes) {
    vimage_codec::SetErr(err, "JPEG: file too large");
    return false;
  }
  // malloc(0) may return null, so an empty stream asks for one byte and null keeps meaning out of
  // memory.
  uint8_t* buf = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!buf || s->Read(vstream::smBinary, buf, uint32_t(size)) != size) {
    free(buf);
    vimage_codec::SetErr(err, "JPEG: cannot read the data");
    return false;
  }
  jpeg_decompress_struct c;
  JErr je;
  // Zeroed so that jpeg_destroy_decompress in the error branch finds no memory manager if creation
  // itself fails.
  memset(&c, 0, sizeof c);
  c.err = jpeg_std_error(&je.pub);
  je.pub.error_exit = JExit;
  je.pub.output_message = JOut;
  je.err = err;
  // Set before the first libjpeg call that can fail. buf is not changed after this point, so it
  // still holds its value after a jump.
  if (setjmp(je.jump)) {
    jpeg_destroy_decompress(&c);
    free(buf);
    free(o->pixels);
    o->pixels = nullptr;
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, buf, (unsigned long)size);
  jpeg_read_header(&c, TRUE);
  if (!SizeAllowed(c.image_width, c.image_height)) {
    vimage_codec::SetErr(err, "Picture size out of range");
    longjmp(je.jump, 1);
  }
  // The bits-per-block bound holds only for sequential Huffman data; progressive and arithmetic
  // coding can spend less. Example: 1000 bytes allow 256000 pixels, so a header claiming 1000 x
  // 1000 is refused before decoding.
  if (!c.progressive_mode && !c.arith_code &&
      uint64_t(c.image_width) * c.image_height > kJpegPixelsPerByte * size) {
    vimage_codec::SetErr(err, "JPEG: truncated data");
    longjmp(je.jump, 1);
  }
  // Progressive files make libjpeg hold the coefficients of the whole picture, so its memory
  // manager is given a limit too.
  c.mem->max_memory_to_use = long(kMaxBytes);
  // Everything but single-component files is requested as RGB. libjpeg has no CMYK to RGB
  // conversion, so such files end in JExit.
  c.out_color_space = c.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&c);
  o->width = c.output_width;
  o->height = c.output_height;
  o->channels = uint32_t(c.output_components);
  o->bits = 8;
  if (!Alloc(o, err)) longjmp(je.jump, 1);
  // Each read advances output_scanline, which both places the next row and ends the loop.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = o->pixels + uint64_t(c.output_scanline) * o->width * o->channels;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  free(buf);
  return true;
}

// ---- TIFF
struct TIn {
  vstream::CStream* s;
  // Stream position of the TIFF's first byte. Offsets inside a TIFF count from there, so the
  // callbacks add or subtract it.
  uint64_t base;
  char msg[vimage_codec::kErrSize];
};
tmsize_t TR(thandle_t h, void* b, tmsize_t n) {
  auto* t = static_cast<TIn*>(h);
  return tmsize_t(t->s->Read(vstream::smBinary, b, uint32_t(n)));
}
// The file is opened for reading only, so a write is refused.
tmsize_t TW(thandle_t, void*, tmsize_t) { return -1; }
// Translates between libtiff's offsets and stream positions: with base 100, SEEK_SET to 8 moves
// the stream to 108 and returns 8. A negative offset arrives as a large unsigned value and still
// lands correctly, because the addition wraps.
toff_t TS(thandle_t h, toff_t off, int whence) {
  auto* t = static_cast<TIn*>(h);
  uint64_t pos = t->s->GetPos() - t->base;
  if (whence == SEEK_SET) pos = off;
  else if (whence == SEEK_CUR) pos += off;
  else pos = t->s->Size() - t->base + off;
  t->s->SetPos(t->base + pos);
  return toff_t(pos);
}
// TIFFClose must not end the stream, which belongs to the caller.
int TC(thandle_t) { return 0; }
toff_t TZ(thandle_t h) {
  auto* t = static_cast<TIn*>(h);
  return toff_t(t->s->Size() - t->base);
}
// Zero means the file cannot be mapped, which makes libtiff read through TR.
int TM(thandle_t, void**, toff_t*) { return 0; }
void TU(thandle_t, void*, toff_t) {}
// Keeps only the first message, since later ones tend to be consequences of it. Returning 1 marks
// the error as handled, so libtiff does not pass it on to its global handlers.
int TE(TIFF*, void* u, const char*, const char* fmt, va_list ap) {
  auto* t = static_cast<TIn*>(u);
  if (t && !t->msg[0]) vsnprintf(t->msg, sizeof t->msg, fmt, ap);
  return 1;
}
int TWarn(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool ReadTIFF(vstream::CStream* s, TDecodedPicture* o, char* err) {
  TIn in;
  in.s = s;
  in.base = s->GetPos();
  in.msg[0] = 0;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TE, &in);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TWarn, &in);
  TIFF* tif = TIFFClientOpenExt("stream", "r", &in, TR, TW, TS, TC, TZ, TM, TU, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    vimage_codec::SetErr(err, in.msg[0] ? in.msg : "TIFF: cannot read the header");
    return false;
  }
  uint32_t w = 0, h = 0;
  uint16_t bps = 0, spp = 1, photo = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // Only interleaved grey, palette or RGB samples of 8 or 16 bits pass; bilevel files and separate
  // colour planes are refused.
  bool ok = (bps == 8 || bps == 16) && (spp == 1 || spp == 3) && planar == PLANARCONFIG_CONTIG;
  if (!ok) vimage_codec::SetErr(err, "TIFF: layout not supported");
  o->width = w;
  o->height = h;
  o->channels = spp;
  o->bits = bps;
  if (ok && photo == PHOTOMETRIC_PALETTE) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
      // Colour map entries are 16 bits wide and lose their low byte below: 0xFFFF becomes 0xFF. A
      // map is taken only for 8-bit indices, whose 256 entries match the loop.
      uint32_t n = bps == 8 ? 256 : 0;
      for (uint32_t i = 0; i < n; ++i)
        o->palette[i] = (uint32_t(r[i] >> 8) << 16) | (uint32_t(g[i] >> 8) << 8) | (b[i] >> 8);
      o->paletteCount = n;
    }
  }
  uint64_t rowBytes = uint64_t(w) * spp * (bps / 8);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // SizeAllowed comes first so that rowBytes * h cannot wrap; sizes out of range are left for
  // Alloc to report. Example: an uncompressed 100 x 100 RGB picture at 8 bits needs 30000 bytes,
  // so a 20000-byte stream is refused.
  if (ok && SizeAllowed(w, h) && rowBytes * h > TiffMaxRatio(compression) * TZ(&in)) {
    vimage_codec::SetErr(err, "TIFF: truncated data");
    ok = false;
  }
  if (ok) ok = Alloc(o, err);
  // TIFFReadScanline writes libtiff's own scanline size into each row, so that must equal the
  // spacing used here.
  if (ok && uint64_t(TIFFScanlineSize64(tif)) != rowBytes) {
    vimage_codec::SetErr(err, "TIFF: unexpected row layout");
    ok = false;
  }
  for (uint32_t y = 0; ok && y < h; ++y) {
    if (TIFFReadScanline(tif, o->pixels + y * rowBytes, y, 0) != 1) {
      vimage_codec::SetErr(err, in.msg[0] ? in.msg : "TIFF: truncated data");
      ok = false;
    }
  }
  TIFFClose(tif);
  if (!ok) {
    free(o->pixels);
    o->pixels = nullptr;
  }
  return ok;
}

// ---- GIF
int GifIn(GifFileType* g, GifByteType* buf, int n) {
  auto* s = static_cast<vstream::CStream*>(g->UserData);
  return int(s->Read(vstream::smBinary, buf, uint32_t(n)));
}

// Extensions are passed over up to the first image, which is read row by row
// once its size is known to be allowed (never the whole file at once).
bool ReadGIFImage(GifFileType* g, uint64_t bytesLeft, TDecodedPicture* o, char* err) {
  // Leaves by break once an image descriptor has been read. Reaching the terminator first means
  // that the file holds no picture.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;
    // The chain of sub-blocks must be read to its end, marked by a null block, before the next
    // record can be found.
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(g, &code, &block) == GIF_ERROR) return false;
      while (block)
        if (DGifGetExtensionNext(g, &block) == GIF_ERROR) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(g) == GIF_ERROR) return false;
    break;
  }
  const GifImageDesc& d = g->Image;
  // Bounds the size by the compressed bytes before allocating: 100 bytes left allow at most
  // 1638400 pixels.
  if (d.Width <= 0 || d.Height <= 0 || !SizeAllowed(uint64_t(d.Width), uint64_t(d.Height)) ||
      uint64_t(d.Width) * uint64_t(d.Height) > kLzwPixelsPerByte * bytesLeft) {
    vimage_codec::SetErr(err, "Picture size out of range");
    return false;
  }
  // An image's own colour map takes precedence over the one shared by the file. With neither, the
  // palette count stays 0.
  ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
  o->width = uint32_t(d.Width);
  o->height = uint32_t(d.Height);
  o->channels = 1;
  o->bits = 8;
  if (map) {
    for (int i = 0; i < map->ColorCount && i < 256; ++i)
      o->palette[i] =
          (uint32_t(map->Colors[i].Red) << 16) | (uint32_t(map->Colors[i].Green) << 8) | map->Colors[i].Blue;
    o->paletteCount = uint32_t(map->ColorCount);
  }
  if (!Alloc(o, err)) return false;
  // Interlaced rows come in four passes.
  static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  // giflib delivers interlaced rows in file order, so each goes directly to its final place. For 8
  // rows the passes fill 0, then 4, then 2 and 6, then 1, 3, 5 and 7. A pass that starts beyond
  // the height does nothing.
  for (int p = 0; p < passes; ++p) {
    const uint32_t start = d.Interlace ? kStart[p] : 0, step = d.Interlace ? kStep[p] : 1;
    for (uint32_t y = start; y < o->height; y += step)
      if (DGifGetLine(g, o->pixels + uint64_t(y) * o->width, d.Width) == GIF_ERROR) return false;
  }
  return true;
}

bool ReadGIF(vstream::CStream* s, TDecodedPicture* o, char* err) {
  // Taken before DGifOpen consumes the header, so the bound is slightly generous and never too
  // tight.
  const uint64_t bytesLeft = BytesLeft(s);
  int code = 0;
  GifFileType* g = DGifOpen(s, GifIn, &code);
  if (!g) {
    vimage_codec::SetErr(err, "GIF: cannot read the header");
    return false;
  }
  const bool ok = ReadGIFImage(g, bytesLeft, o, err);
  // giflib failures arrive without text, while size and memory errors have already set theirs.
  // This relies on LoadPicture clearing err first.
  if (!ok && !err[0]) vimage_codec::SetErr(err, "GIF: malformed data");
  DGifCloseFile(g, &code);
  return ok;
}

}  // namespace

// Picks the reader from the leading bytes alone. errHigh is the highest index of errText, not its
// length. On success the caller owns the pixels and releases them with FreePicture.
BOOLEAN LoadPicture(vstream::CStream* s, TDecodedPicture* o, uint32_t errHigh, char* errText) {
  char err[vimage_codec::kErrSize];
  err[0] = 0;
  if (errText) errText[0] = 0;
  if (!o || !s) return 0;
  // The readers rely on null pixels and a zero palette count. A picture still held in o is not
  // released here, so the caller must free it first.
  memset(o, 0, sizeof *o);
  uint8_t magic[8] = {};
  uint64_t start = s->GetPos();
  uint32_t n = s->Read(vstream::smBinary, magic, 8);
  // Each reader parses its own signature, so the stream goes back to where it was.
  s->SetPos(start);
  bool ok = false;
  if (n >= 8 && !memcmp(magic, "\x89PNG\r\n\x1a\n", 8)) {
    o->format = ifPNG;
    ok = ReadPNG(s, o, err);
  } else if (n >= 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
    o->format = ifJPEG;
    ok = ReadJPEG(s, o, err);
  } else if (n >= 4 && (!memcmp(magic, "II*\0", 4) || !memcmp(magic, "MM\0*", 4))) {
    o->format = ifTIFF;
    ok = ReadTIFF(s, o, err);
  } else if (n >= 4 && !memcmp(magic, "GIF8", 4)) {
    o->format = ifGIF;
    ok = ReadGIF(s, o, err);
  } else {
    vimage_codec::SetErr(err, "Unknown picture format");
  }
  if (!ok) {
    // Covers ReadGIF, which leaves a partly filled buffer behind on failure. The other readers
    // have reset the pointer, and freeing null does nothing.
    free(o->pixels);
    o->pixels = nullptr;
    if (errText) snprintf(errText, size_t(errHigh) + 1, "%s", err);
  }
  return ok ? 1 : 0;
}

// Resets the pointer, so a second call is harmless; size and palette fields are left as they were.
void FreePicture(TDecodedPicture* p) {
  if (!p) return;
  free(p->pixels);
  p->pixels = nullptr;
}

}  // namespace vimage
