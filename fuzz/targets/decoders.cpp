// The picture decoders (PNG, JPEG, TIFF, GIF): any bytes decode or fail with
// a message, within the size cap.
#include "fuzz_target.h"
#include "views/vimage.h"
#include "views/vstream.h"

namespace {

int FuzzDecoders(const uint8_t* data, size_t size) {
  vstream::CMemoryStream m;
  m.Init(data, size);
  vimage::TDecodedPicture p;
  char err[256] = "";
  if (vimage::LoadPicture(&m, &p, sizeof err - 1, err)) {
    tavo_fuzz::Check(p.pixels && p.width && p.height, "decoders: a decoded picture has pixels");
    vimage::FreePicture(&p);
  } else {
    tavo_fuzz::Check(err[0] != 0 && !p.pixels, "decoders: a failure gives a message and no pixels");
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("decoders", FuzzDecoders)
