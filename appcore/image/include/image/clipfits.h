// Reading the clipboard's private FITS block (appcore::CF_TAVO_FITS): the
// paste of an image and the new-image dialog's look at what it holds.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "fits/fitshead.h"
#include "runlib/types.h"
#include "views/vstream.h"

namespace qimg {

// A copy of the block; FALSE when the clipboard does not offer the format or
// gives no data.
BOOLEAN ReadClipboardFITS(vstream::CMemoryStream* out);

// Parses the header blocks at the start of a block (2880 bytes each, up to
// END) into header and scans them; FALSE, with nothing left in header, for a
// short or foreign block or a BITPIX other than 16 or 32. headerBytes gets
// where the samples start.
BOOLEAN ParseClipboardFITS(const uint8_t* data, uint64_t size, vlist::CList* header,
                           TFITSStructure* s, uint64_t* headerBytes);

}  // namespace qimg
