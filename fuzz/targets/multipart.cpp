// A multipart FITS file: the list of its parts from their headers alone, then
// each part read where the list puts it.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "fuzz_target.h"
#include "fits/fitsdata.h"

namespace {

int FuzzMultipart(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("multi.fits", data, size);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  vlist::CList primary;
  std::vector<qimg::TFITSPart> parts;
  qimg::TFITSStatus status;
  const bool listed = qimg::ListFITSParts(fd, &primary, &parts, &status) != 0;
  // The two must agree both ways: a success that leaves an error set fails here just as a failure
  // without one does.
  tavo_fuzz::Check(listed == (status.error == qimg::TFITSError::None), "multipart: a failure says why");
  // One past the offset of the last part seen, so each part must start later than the one before:
  // a part at 0 leaves 1, and a second part at 0 would fail.
  uint64_t previous = 0;
  for (const qimg::TFITSPart& part : parts) {
    tavo_fuzz::Check(part.offset >= previous && part.offset < size && part.offset % qimg::FITSBlockSize == 0,
                     "multipart: parts lie in order on block boundaries within the file");
    tavo_fuzz::Check(part.layout.planeBytes * part.layout.Planes() <= size,
                     "multipart: no part claims more data than the file holds");
    previous = part.offset + 1;
    // The header is read from the descriptor's current position, so each part needs its own seek.
    // The ReadMatrix calls below then carry on from where the header ended, one plane a call, with
    // no seek between them.
    lseek(fd, off_t(part.offset), SEEK_SET);
    vlist::CList header;
    qimg::TFITSLayout layout;
    qimg::TFITSStatus again;
    tavo_fuzz::Check(qimg::ReadFITSHeader(fd, &header, TRUE, &layout, &again) != 0, "multipart: a listed part reads");
    const qimg::TFITSStructure& s = layout.s;
    // Sized from the header just read, not from the list's entry, and used again for each plane.
    std::vector<uint8_t> plane(layout.planeBytes);
    for (uint32_t k = 0; k < layout.Planes(); ++k)
      tavo_fuzz::Check(qimg::ReadMatrix(fd, plane.data(), plane.size(), s.naxis1, s.naxis2, layout.bytes, s.bscale,
                                        s.bzero, layout.isFloat, TRUE) != 0,
                       "multipart: a listed part's data reads");
    header.DisposeList();
  }
  primary.DisposeList();
  close(fd);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("multipart", FuzzMultipart)
