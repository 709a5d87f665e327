// FITS files from outside without the GUI: the header of one HDU checked
// before anything is allocated, the samples of its planes, and the list of a
// multipart file's extensions. The readers say what went wrong as a code; the
// caller shows the code's text.
#pragma once

#include <cstdint>
#include <vector>

#include "basetools/vlist.h"
#include "fits/fitshead.h"
#include "runlib/types.h"

namespace qimg {

enum class TFITSError : uint32_t {
  None,
  NotFITS,            // no "SIMPLE  = " at the start
  NoHeaderEnd,        // the file ends before END
  UnreadableCard,     // a structural card's value does not read
  NotSimple,
  UnsupportedBits,    // BITPIX other than 16, 32 and -32
  BadDimensions,      // NAXIS1 or NAXIS2 below 1
  UnsupportedAxes,    // neither 2 axes nor 3 planes of colour
  BscaleZero,
  TooLarge,           // more than 4 GiB a plane
  FileTooShort,       // the data unit is not all there
  ReadFailed,
  NoExtend,           // a multipart file without EXTEND = T
  TooMuchMemory,      // the images of a multipart file would not fit
};

struct TFITSStatus {
  TFITSError error = TFITSError::None;
  // Notices that do not stop the reading.
  char rawKeyword[9] = {};  // the first valued card kept raw, its keyword
  bool converted = false;   // float samples were rescaled to 32-bit integers
  uint64_t clipped = 0;     // integer samples outside the pixels' range, clamped
};

// One image HDU as the header describes it.
struct TFITSLayout {
  TFITSStructure s;
  bool color = false;       // three planes of red, green and blue
  bool isFloat = false;     // BITPIX -32: read as 32-bit integers
  uint32_t bytes = 0;       // bytes of a pixel after reading: 2 or 4
  uint64_t planeBytes = 0;  // bytes of one plane, in the file and in memory
  uint32_t Planes() const { return color ? 3 : 1; }
};

// The header of the HDU at fd's position into header (emptied first), checked
// for a supported image whose data unit is all in the file (a regular file's
// size is looked at); fd is left at the data. extension: an XTENSION HDU,
// which needs no SIMPLE. FALSE with status->error set on failure.
BOOLEAN ReadFITSHeader(int fd, vlist::CList* header, BOOLEAN extension, TFITSLayout* layout, TFITSStatus* status);

// What the statistics of 32-bit pixels need, gathered while a float plane is
// rescaled and still in cache: the range, the exact sums of the values and of
// their squares, and the counts of the 512 bins of value >> shift.
struct TPixelSums32 {
  bool valid = false;  // only a float plane of a regular file fills them
  uint32_t min = 0, max = 0;
  unsigned __int128 sum = 0, squares = 0;
  uint32_t shift = 23;
  uint32_t bins[512] = {};
};

// Samples of a plane read from fd into buffer (already sized): 1, 2 or 4 bytes
// per sample (1-byte samples widen to 16-bit pixels); out-of-range values clamp
// to 0 and the type maximum; float data rescale their finite values to
// 0 … 4294967295 (a plane of one value and the non-finite ones give 0).
// With counts16 (65536 entries) 16-bit pixels are also counted by value, as
// numwork::CountValues16 counts them; with sums32 a float plane's pixels are
// summed and binned (sums32->valid says whether they were).
BOOLEAN ReadMatrix(int fd, void* buffer, uint64_t bufferSize, int32_t width, int32_t depth,
                   uint32_t bytesPerSample, double bscale, double bzero, BOOLEAN floatData,
                   BOOLEAN bigEndian, uint32_t* counts16 = nullptr, TPixelSums32* sums32 = nullptr);
// The same conversion on bytes already in memory (size = width × depth × bytes);
// raw may be the buffer itself.
BOOLEAN DecodeMatrix(const uint8_t* raw, void* buffer, uint64_t bufferSize, int32_t width,
                     int32_t depth, uint32_t bytesPerSample, double bscale, double bzero,
                     BOOLEAN floatData, BOOLEAN bigEndian);

// One extension of a multipart file.
struct TFITSPart {
  uint64_t offset = 0;        // of its header
  uint64_t headerBlocks = 0;
  TFITSLayout layout;
};

// The primary header of a multipart file into primary, and every extension
// after it (headers read, data skipped), stopping at the end of the file.
// The first extension that does not read ends the list with its error.
BOOLEAN ListFITSParts(int fd, vlist::CList* primary, std::vector<TFITSPart>* parts, TFITSStatus* status);

// Memory an image of this layout takes once read: its pixels (and the
// luminance of a colour image) and its header blocks.
uint64_t FITSImageMemory(const TFITSLayout& layout, uint64_t headerBlocks);

}  // namespace qimg
