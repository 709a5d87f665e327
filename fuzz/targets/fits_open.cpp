// One FITS file read as File > Open reads it: the header checked before
// anything is allocated, every card scanned into the image's fields (dates,
// exposure, astrometry), the planes read. A read image holds what its header
// described; a failure says why and leaves no pixels.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_target.h"
#include "image/pixels.h"

namespace {

int FuzzFitsOpen(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("open.fits", data, size);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  qimg::CPixels image;
  qimg::TFITSStatus status;
  const bool ok = image.ReadFITS(fd, FALSE, &status) != 0;
  close(fd);
  tavo_fuzz::Check(ok == (status.error == qimg::TFITSError::None), "fits open: a failure says why");
  if (!ok) {
    tavo_fuzz::Check(!image.HasPixels(), "fits open: a failed read leaves no pixels");
    return 0;
  }
  const uint64_t planes = image.IsColor() ? 3 : 1;
  tavo_fuzz::Check(image.Width > 0 && image.Depth > 0 &&
                       uint64_t(image.Width) * uint64_t(image.Depth) * image.BytesPerPixel * planes <= size,
                   "fits open: no more pixels than the file holds");
  // Dates come out as calendar dates or as unknown.
  for (const SYSTEMTIME* t : {&image.ExposureBegin, &image.ExposureEnd})
    tavo_fuzz::Check(t->wYear == 0 || (t->wYear <= 9999 && t->wMonth >= 1 && t->wMonth <= 12 && t->wDay >= 1 &&
                                       t->wDay <= 31 && t->wHour < 24),
                     "fits open: a date is a date or unknown");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("fits_open", FuzzFitsOpen)
