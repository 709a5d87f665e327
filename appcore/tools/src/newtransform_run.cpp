// The new-image transforms and the checks that keep them from emptying a frame
// or asking for more memory than there is.
#include <algorithm>
#include <cstring>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "tools/newtransform.h"

namespace qtool {

namespace {

// ApplyNewImageTransforms works on a checked copy of the settings and changes the image in place,
// in a fixed order. Before binning, resampling and cutting squares, a Check function tests the
// image as the earlier steps left it. A failed check reports through Refuse, which names the
// image, and ends the run with FALSE; the steps already done are not undone.
void Refuse(const char* text, const qimg::CPixels* image) {
  if (!appcore::PTAVO) return;
  char name[81];
  image->GetName2(80, name, 80);
  appcore::PTAVO->Message(appcore::mtError, uint32_t(std::strlen(text)), text, uint32_t(std::strlen(name)), name, 0,
                          nullptr);
}

}  // namespace

// Returns a copy with the sizes forced into range, and the caller's settings stay as they were. A
// factor of 0 becomes 1 and 40 becomes 16.
appcore::TTransformKeys CheckedTransformKeys(const appcore::TTransformKeys& k) {
  appcore::TTransformKeys c = k;
  for (int32_t* f : {&c.SoftBinningX, &c.SoftBinningY, &c.ResampleX, &c.ResampleY}) *f = std::clamp(*f, 1, 16);
  c.ChessboardBox = std::clamp(c.ChessboardBox, 10, 1000);
  return c;
}

BOOLEAN CheckBin(const qimg::CPixels* image, int32_t bx, int32_t by) {
  // An image 8 pixels wide binned by 16 would have no columns left.
  if (image->Width >= bx && image->Depth >= by) return TRUE;
  Refuse("Cannot bin image smaller than the binning factor", image);
  return FALSE;
}

BOOLEAN CheckChessboard(const qimg::CPixels* image, int32_t side) {
  (void)side;  // a larger square is cut down to a third of the frame
  if (std::min(image->Width, image->Depth) >= 3) return TRUE;
  Refuse("Cannot cut 5 squares from an image smaller than 3 x 3 pixels", image);
  return FALSE;
}

BOOLEAN CheckResample(const qimg::CPixels* image, int32_t fx, int32_t fy) {
  // Widened to 64 bits before multiplying. A 40000 x 30000 image at 2 bytes per pixel, doubled
  // both ways, needs 9.6 billion bytes, which 32 bits could not hold.
  const uint64_t w = uint64_t(image->Width) * uint64_t(std::max(fx, 1));
  const uint64_t h = uint64_t(image->Depth) * uint64_t(std::max(fy, 1));
  const uint64_t plane = w * h * image->BytesPerPixel;
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF || plane > 0xFFFFFFFFull) {
    Refuse("Cannot resample image, the result would exceed 4 GB", image);
    return FALSE;
  }
  // A colour image resamples its luminance and its three planes.
  const uint64_t needed = plane * (image->Red ? 4 : 1);
  uint64_t available = 0;
  // With no probe, or one that fails, the memory test is skipped and only the size limits apply.
  if (appcore::CTAVO::memoryProbe && appcore::CTAVO::memoryProbe(&available) && needed > available) {
    Refuse("Cannot resample image, not enough free memory", image);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN ApplyNewImageTransforms(qimg::CPixels* image, const appcore::TTransformKeys& keys, BOOLEAN exposure) {
  if (!image) return FALSE;
  const appcore::TTransformKeys k = CheckedTransformKeys(keys);
  const uint32_t o = uint32_t(k.ImageTransform);
  const bool xOdd = o & itBayerXOdd, yOdd = o & itBayerYOdd;
  // Debayering comes first because the X and Y phase describes the colour pattern of the unmoved
  // pixels, which binning, flips and turns would change.
  if (o & itDebayer) {
    if (k.DebayerMethod == 2)
      image->DebayerPixelGrouping(xOdd, yOdd);
    else
      image->DebayerBilinear(xOdd, yOdd);
  }
  if (o & itSoftBin) {
    if (!CheckBin(image, k.SoftBinningX, k.SoftBinningY)) return FALSE;
    image->Bin(k.SoftBinningX, k.SoftBinningY);
  }
  if (o & itFlipH) image->FlipHorizontal();
  if (o & itFlipV) image->FlipVertical();
  // The turns are separate flags and add up: 90 and 180 together give 270 degrees.
  if (o & itRotate90) image->Rotate90();
  if (o & itRotate180) image->Rotate180();
  if (o & itRotate270) image->Rotate270();
  if (o & itResample) {
    if (!CheckResample(image, k.ResampleX, k.ResampleY)) return FALSE;
    image->Resample(k.ResampleX, k.ResampleY);
  }
  // Squares are cut only when the caller marks the image as an exposure.
  if (exposure && (o & itChessboard)) {
    if (!CheckChessboard(image, k.ChessboardBox)) return FALSE;
    image->ChessboardTransform(k.ChessboardBox);
  }
  return TRUE;
}

}  // namespace qtool
