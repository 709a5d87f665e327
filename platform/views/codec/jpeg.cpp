// JPEG through libjpeg-turbo: grey or RGB at 8 bits (palettes are expanded).
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace vimage_codec {
namespace {

constexpr size_t kBufSize = 16384;

struct JpegErr {
  // Must stay first, because JpegErrorExit casts cinfo->err to the whole structure; JpegDest has
  // the same rule for its pub.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char* err;
  // Tells the setjmp branch to take its message from the stream.
  bool writeFailed;
};

struct JpegDest {
  jpeg_destination_mgr pub;
  vstream::CStream* stream;
  JpegErr* errMgr;
  JOCTET* buffer;
};

// Must not return to libjpeg, so it ends in a jump to the cleanup branch of EncodeJPEG.
void JpegErrorExit(j_common_ptr cinfo) {
  JpegErr* e = reinterpret_cast<JpegErr*>(cinfo->err);
  if (!e->writeFailed) {
    char msg[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, msg);
    char text[kErrSize];
    snprintf(text, sizeof text, "JPEG: %s", msg);
    SetErr(e->err, text);
  }
  longjmp(e->jump, 1);
}

void JpegOutput(j_common_ptr) {}

// Marks the whole buffer as free. libjpeg calls it at the start, and EmptyBuffer calls it after
// each flush.
void InitDest(j_compress_ptr cinfo) {
  JpegDest* d = reinterpret_cast<JpegDest*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufSize;
}

// A short count or a stream error jumps straight to the cleanup in EncodeJPEG. Nothing is written
// when n is 0.
void Put(j_compress_ptr cinfo, size_t n) {
  JpegDest* d = reinterpret_cast<JpegDest*>(cinfo->dest);
  if (n && (d->stream->Write(vstream::smBinary, d->buffer, uint32_t(n)) != n ||
            d->stream->GetLastError() != 0)) {
    d->errMgr->writeFailed = true;
    longjmp(d->errMgr->jump, 1);
  }
}

// libjpeg calls this when the buffer is full, and the whole of it must be written whatever
// free_in_buffer says.
boolean EmptyBuffer(j_compress_ptr cinfo) {
  Put(cinfo, kBufSize);
  InitDest(cinfo);
  return TRUE;
}

// Writes only the used part of the last buffer: with 16000 bytes still free, 384 go out.
void TermDest(j_compress_ptr cinfo) {
  JpegDest* d = reinterpret_cast<JpegDest*>(cinfo->dest);
  Put(cinfo, kBufSize - d->pub.free_in_buffer);
}

}  // namespace

bool EncodeJPEG(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err) {
  jpeg_compress_struct cinfo;
  JpegErr jerr;
  JpegDest dest;
  // Lets jpeg_destroy_compress run in the error branch even if creation failed.
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = JpegErrorExit;
  jerr.pub.output_message = JpegOutput;
  jerr.err = err;
  jerr.writeFailed = false;
  // JPEG has no palettes, so an indexed picture is sent as RGB although it has one channel.
  bool grey = p->channels == 1 && !p->palette;
  uint8_t* volatile row = static_cast<uint8_t*>(malloc(size_t(p->width) * 3 + 1));
  dest.buffer = static_cast<JOCTET*>(malloc(kBufSize));
  if (!row || !dest.buffer) {
    free(row);
    free(dest.buffer);
    SetErr(err, "JPEG: out of memory");
    return false;
  }
  // Both buffers are allocated before this point, so the branch can free them after a jump from
  // any later call.
  if (setjmp(jerr.jump)) {
    if (jerr.writeFailed) StreamError(s, "JPEG write", err);
    jpeg_destroy_compress(&cinfo);
    free(row);
    free(dest.buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = InitDest;
  dest.pub.empty_output_buffer = EmptyBuffer;
  dest.pub.term_destination = TermDest;
  dest.stream = s;
  dest.errMgr = &jerr;
  cinfo.dest = &dest.pub;
  cinfo.image_width = p->width;
  cinfo.image_height = p->height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so it has to be set before this call.
  jpeg_set_defaults(&cinfo);
  // Any option outside 1 to 100, including 0, gives quality 75.
  int quality = option >= 1 && option <= 100 ? int(option) : 75;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (uint32_t y = 0; y < p->height; ++y) {
    if (grey) {
      const uint8_t* src = Row(p, y);
      const uint16_t* src16 = reinterpret_cast<const uint16_t*>(src);
      for (uint32_t x = 0; x < p->width; ++x)
        row[x] = p->bits == 16 ? uint8_t(src16[x] >> 8) : src[x];
    } else {
      RowToRGB8(p, y, row);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Flushes through TermDest, which can still jump, so the buffers are freed only afterwards.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(row);
  free(dest.buffer);
  if (s->GetLastError() != 0) {
    StreamError(s, "JPEG write", err);
    return false;
  }
  return true;
}

}  // namespace vimage_codec
