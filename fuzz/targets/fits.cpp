// One FITS image (a file opened from outside): the header is checked before
// anything is allocated, the planes it describes are read, and the header
// formatted again reads back to the same structure and the same blocks.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "fits/fitsdata.h"
#include "runlib/Storage.h"

namespace {

// Blocks of a header as it is stored again.
std::vector<char> Stored(vlist::CList* header) {
  char* b = nullptr;
  uint64_t n = 0;
  qimg::StoreFITSHead(&b, &n, header);
  std::vector<char> v(b, b + n);
  Storage::Free(&b);
  return v;
}

void CheckRoundTrip(vlist::CList* header, const qimg::TFITSStructure& s) {
  const std::vector<char> once = Stored(header);
  vlist::CList again;
  BOOLEAN end = FALSE;
  bool ok = true;
  for (size_t at = 0; ok && !end && at + qimg::FITSBlockSize <= once.size(); at += qimg::FITSBlockSize)
    ok = qimg::LoadFITSHead(once.data() + at, &again, &end) != 0;
  tavo_fuzz::Check(ok && end, "fits: a stored header reads again");
  qimg::TFITSStructure t;
  tavo_fuzz::Check(qimg::ScanFITSStructure(&again, &t) != 0, "fits: a stored header has its END");
  tavo_fuzz::Check(t.bitpix == s.bitpix && t.naxis == s.naxis && t.naxis1 == s.naxis1 && t.naxis2 == s.naxis2 &&
                       t.naxis3 == s.naxis3 && t.simple == s.simple,
                   "fits: a stored header keeps the structure");
  tavo_fuzz::Check(Stored(&again) == once, "fits: a header read back is stored as it was");
  again.DisposeList();
}

// The image HDU at fd's position, as the image model reads it.
bool ReadImage(int fd, BOOLEAN extension) {
  vlist::CList header;
  qimg::TFITSLayout layout;
  qimg::TFITSStatus status;
  const bool ok = qimg::ReadFITSHeader(fd, &header, extension, &layout, &status) != 0;
  tavo_fuzz::Check(ok == (status.error == qimg::TFITSError::None), "fits: a failure says why");
  if (ok) {
    CheckRoundTrip(&header, layout.s);
    const qimg::TFITSStructure& s = layout.s;
    std::vector<uint8_t> plane(layout.planeBytes);
    std::vector<uint32_t> counts(65536);
    for (uint32_t k = 0; k < layout.Planes(); ++k)
      tavo_fuzz::Check(qimg::ReadMatrix(fd, plane.data(), plane.size(), s.naxis1, s.naxis2, layout.bytes, s.bscale,
                                        s.bzero, layout.isFloat, TRUE, layout.bytes == 2 ? counts.data() : nullptr),
                       "fits: a data unit that is all there reads");
  }
  header.DisposeList();
  return ok;
}

int FuzzFits(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("image.fits", data, size);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ReadImage(fd, FALSE);
  close(fd);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("fits", FuzzFits)
