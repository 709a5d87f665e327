// TIFF through libtiff: grey, palette and RGB at 8 bits, grey and RGB at 16 bits.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace vimage_codec {
namespace {

struct TiffSink {
  vstream::CStream* stream;
  uint64_t base;  // stream position of the TIFF's first byte
  char message[kErrSize];
};

// libtiff insists on a read callback even when the file is opened for writing.
tmsize_t TRead(thandle_t h, void* buf, tmsize_t n) {
  TiffSink* t = static_cast<TiffSink*>(h);
  return tmsize_t(t->stream->Read(vstream::smBinary, buf, uint32_t(n)));
}

// Returns -1 on a stream error; a short count is passed on for libtiff to compare with what it
// asked for.
tmsize_t TWrite(thandle_t h, void* buf, tmsize_t n) {
  TiffSink* t = static_cast<TiffSink*>(h);
  uint32_t w = t->stream->Write(vstream::smBinary, buf, uint32_t(n));
  return t->stream->GetLastError() ? tmsize_t(-1) : tmsize_t(w);
}

// Offsets are relative to base, so a TIFF can begin in the middle of a stream. With base 100,
// SEEK_END with offset 0 in a 350-byte stream gives 250.
toff_t TSeek(thandle_t h, toff_t off, int whence) {
  TiffSink* t = static_cast<TiffSink*>(h);
  uint64_t pos = t->stream->GetPos() - t->base;
  if (whence == SEEK_SET) pos = off;
  else if (whence == SEEK_CUR) pos += off;
  else pos = t->stream->Size() - t->base + off;
  t->stream->SetPos(t->base + pos);
  return t->stream->GetLastError() ? toff_t(-1) : toff_t(pos);
}

// Leaves the stream open for the caller after TIFFClose.
int TClose(thandle_t) { return 0; }
toff_t TSize(thandle_t h) {
  TiffSink* t = static_cast<TiffSink*>(h);
  return toff_t(t->stream->Size() - t->base);
}
int TMap(thandle_t, void**, toff_t*) { return 0; }
void TUnmap(thandle_t, void*, toff_t) {}

// Only the first error is kept, which is why message must start out empty. Returning 1 keeps
// libtiff from passing it to its global handlers.
int TError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  TiffSink* t = static_cast<TiffSink*>(user);
  if (t && !t->message[0]) vsnprintf(t->message, sizeof t->message, fmt, ap);
  return 1;
}
int TWarn(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool EncodeTIFF(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err) {
  TiffSink sink;
  sink.stream = s;
  // Taken before libtiff writes anything, because every later offset depends on it.
  sink.base = s->GetPos();
  sink.message[0] = 0;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    SetErr(err, "TIFF: out of memory");
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TError, &sink);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TWarn, &sink);
  TIFF* tif = TIFFClientOpenExt("stream", "w", &sink, TRead, TWrite, TSeek, TClose, TSize,
                                TMap, TUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    if (s->GetLastError()) StreamError(s, "TIFF write", err);
    else SetErr(err, sink.message[0] ? sink.message : "TIFF: cannot start the file");
    return false;
  }
  bool indexed = p->channels == 1 && p->palette;
  uint16_t* cmap = nullptr;
  // Order matters: TIFFDefaultStripSize works from the width, bits and samples set before it. The
  // chain stops at the first field that fails.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p->width) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p->height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(indexed ? 8 : p->bits)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p->channels)) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  uint16_t photometric = p->channels == 3 ? PHOTOMETRIC_RGB
                         : indexed        ? PHOTOMETRIC_PALETTE
                                          : PHOTOMETRIC_MINISBLACK;
  ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  uint16_t compression = option == 1   ? COMPRESSION_PACKBITS
                         : option == 2 ? COMPRESSION_LZW
                         : option == 3 ? COMPRESSION_ADOBE_DEFLATE
                                       : COMPRESSION_NONE;
  ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // The predictor tag exists only once one of these codings has been selected, so it follows the
  // compression tag. It stores differences between neighbouring pixels, which usually compress
  // better.
  if (ok && (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE))
    ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (ok && indexed) {
    // One block holds 256 reds, then 256 greens, then 256 blues. calloc leaves the entries past
    // paletteCount black.
    cmap = static_cast<uint16_t*>(calloc(3 * 256, sizeof(uint16_t)));
    ok = cmap != nullptr;
    if (ok) {
      for (uint32_t i = 0; i < 256 && i < p->paletteCount; ++i) {
        // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes
        // 0xFFFF. ReadTIFF gets the original back by taking the high byte.
        cmap[i] = uint16_t(((p->palette[i] >> 16) & 0xFF) * 257);
        cmap[256 + i] = uint16_t(((p->palette[i] >> 8) & 0xFF) * 257);
        cmap[512 + i] = uint16_t((p->palette[i] & 0xFF) * 257);
      }
      ok = TIFFSetField(tif, TIFFTAG_COLORMAP, cmap, cmap + 256, cmap + 512);
    }
  }
  // libtiff may change the row it is given (predictors), so rows go through a copy.
  uint64_t rowBytes = uint64_t(p->width) * p->channels * (indexed ? 1 : p->bits / 8);
  // Allocated only if the setup succeeded; at least one byte is asked for, so null means out of
  // memory.
  uint8_t* row = ok ? static_cast<uint8_t*>(malloc(rowBytes ? rowBytes : 1)) : nullptr;
  if (ok && !row) ok = false;
  for (uint32_t y = 0; ok && y < p->height; ++y) {
    memcpy(row, Row(p, y), rowBytes);
    ok = TIFFWriteScanline(tif, row, y, 0) == 1;
  }
  free(row);
  // TIFFClose returns no result, so the directory is written and flushed first, where a failure
  // can still be seen.
  if (ok) ok = TIFFWriteDirectory(tif) == 1;
  if (ok) ok = TIFFFlush(tif) == 1;
  TIFFClose(tif);
  free(cmap);
  // Checked after TIFFClose, which may itself write. The stream's error takes precedence over
  // libtiff's message.
  if (s->GetLastError()) {
    StreamError(s, "TIFF write", err);
    return false;
  }
  if (!ok) {
    char text[kErrSize];
    snprintf(text, sizeof text, "TIFF: %s", sink.message[0] ? sink.message : "cannot write the file");
    SetErr(err, text);
    return false;
  }
  return true;
}

}  // namespace vimage_codec
