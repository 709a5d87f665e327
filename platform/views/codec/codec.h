// Internal: the encoders behind vimage::EncodePicture. Each writes the whole
// picture into the stream and returns false with a message on any failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "views/vimage.h"
#include "views/vstream.h"

namespace vimage_codec {

constexpr size_t kErrSize = 256;

bool EncodePNG(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err);
bool EncodeJPEG(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err);
bool EncodeTIFF(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err);
bool EncodeGIF(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err);
bool EncodeBMP(vstream::CStream* s, const vimage::TPicture* p, uint32_t option, char* err);

// "what: system text" for the stream's last error.
void StreamError(vstream::CStream* s, const char* what, char* err);
void SetErr(char* err, const char* text);

// One row expanded to 8-bit RGB (indexed through the palette, grey replicated,
// 16-bit samples reduced to their high byte).
void RowToRGB8(const vimage::TPicture* p, uint32_t y, uint8_t* out);
inline const uint8_t* Row(const vimage::TPicture* p, uint32_t y) {
  return static_cast<const uint8_t*>(p->pixels) + uint64_t(y) * p->stride;
}

}  // namespace vimage_codec
