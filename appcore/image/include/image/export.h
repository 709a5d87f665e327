// Pictures of images: the display rendering or prepared bitmaps as PNG, JPEG,
// BMP, TIFF or GIF, and 16-bit samples as 16-bit PNG or TIFF, through the
// framework's encoders. A file written by path replaces the old one only when
// the whole picture was encoded and written; otherwise the old file stays.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/vimage.h"
#include "win/base.h"

namespace qimg {

// The encoder options the single-image save commands pass.
uint32_t ExportOption(vimage::TImageFormat format);

// Encodes a packed DIB (made opaque first) into a file the caller opened and
// closes; errors go to the error text only.
BOOLEAN ExportDIB(vimage::TBitmapInfoHeader* dib, HANDLE file, vimage::TImageFormat format,
                  uint32_t option, uint32_t errHigh, char* errText);

// Encodes a packed DIB (8, 24 or 32 bits; made opaque first) into the file at
// path. Shows "Cannot create file" or "Error while exporting file" with the
// path and the encoder's text; a null DIB is refused with a message. Without
// replace only a new file is made: an existing one is "Cannot create file".
BOOLEAN ExportDIBToFile(vimage::TBitmapInfoHeader* dib, uint32_t high, const char* path,
                        vimage::TImageFormat format, uint32_t option, bool replace = true);

// Writes 16-bit planes (width x height samples each, row 0 first as images
// store them; the picture shows the last row at its top, as the image view
// does). plane2 and plane3 null: grey. Messages as ExportDIBToFile.
BOOLEAN ExportPlanes16ToFile(uint32_t width, uint32_t height, const uint16_t* plane1,
                             const uint16_t* plane2, const uint16_t* plane3, uint32_t high,
                             const char* path, vimage::TImageFormat format, uint32_t option,
                             bool replace = true);

class CPixels;
// An image's 16-bit samples as CPixels::Export16bit writes them.
BOOLEAN ExportPixels16(CPixels* image, uint32_t high, const char* path, vimage::TImageFormat format,
                       uint32_t option, bool replace);

}  // namespace qimg
