// The image operations of CPixels: result placement, colour planes and
// completion around the pixel work of pixelops.cpp and numwork.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "numwork/frame.h"
#include "numwork/median.h"
#include "image/calibrate.h"
#include "image/pixelops.h"
#include "image/pixels.h"
#include "pixelbuffer.h"
#include "runlib/Storage.h"
#include "win/message.h"

namespace qimg {

namespace {

// Changes, combines, cuts, turns and calibrates images whose pixels may be swapped out, so
// operations swap them in before touching Data. The pixel arithmetic is left to ops and numwork;
// here the forms are checked, the target is chosen (the image, a new one or a work buffer), and
// header, statistics and modified mark are brought up to date. Colour images are worked plane by
// plane, and the parent's pixels are generally made again from the planes. Work buffers come from
// a small pool of given-up blocks, shared by all images under one lock.
ops::Frame FrameOf(const CPixels* p) {
  return ops::Frame{p->Data, p->Width, p->Depth, int(p->BytesPerPixel)};
}

template <size_t N>
void Note(CPixels* p, const char (&text)[N]) {
  std::snprintf(p->OperationNote, sizeof p->OperationNote, "%s", text);
}

void History(CPixels* p, const char* text) {
  AppendHistoryLine(&p->Header, uint32_t(std::strlen(text)), text);
}

// A new registered image of this one's size and type with a copy of its
// header and, for a colour image, of its planes.
CPixels* NewResult(CPixels* src) {
  // Null without PTAVO or when it creates nothing; callers take that as failure. The pixels of a
  // monochrome source are not copied, since the operation writes them.
  CPixels* r = appcore::PTAVO ? appcore::PTAVO->CreatePixels(src->Width, src->Depth, src->BytesPerPixel)
                              : nullptr;
  if (!r) return nullptr;
  CopyFITSHeadList(&src->Header, &r->Header);
  // The planes have to exist before ValueOperation and RunFilter ask the result for them.
  if (src->IsColor()) r->CopyRGB(src);
  return r;
}

void Release(CPixels* r) {
  if (r && appcore::PTAVO) appcore::PTAVO->FreePixels(&r, nullptr, TRUE);
}

// Convention for a monochrome result: HISTORY card, properties, modified mark, note.
template <size_t N>
void Complete(CPixels* p, const char* history, const char (&note)[N]) {
  if (history) History(p, history);
  p->CalculateNewProperties();
  p->SetModified(true);
  Note(p, note);
}

void Mismatch(const char* text, uint32_t high, CPixels* a, CPixels* b) {
  char n1[81], n2[81];
  // Each buffer has one place more than the 80 characters allowed, for the terminating zero.
  a->GetName2(80, n1, 80);
  if (b)
    b->GetName2(80, n2, 80);
  else
    n2[0] = 0;
  appcore::ShowMessage(appcore::mtError, high, text, 80, n1, 80, n2);
}

bool SameForm(CPixels* a, CPixels* b) {
  return a->Width == b->Width && a->Depth == b->Depth && a->BytesPerPixel == b->BytesPerPixel &&
         a->IsColor() == b->IsColor();
}

// Runs a pixel function on this image or, for a colour image, on each plane
// of the result, then completes. op(plane, target plane, other plane).
template <typename Op, size_t N>
CPixels* ValueOperation(CPixels* self, CPixels* other, bool newImage, const char* history,
                        const char (&note)[N], Op op) {
  self->SwapIn();
  if (other) other->SwapIn();
  // An image without pixels is returned itself, even when a new one was asked for, so a returned
  // pointer does not prove that a new image exists.
  if (!self->HasPixels()) return self;
  CPixels* target = newImage ? NewResult(self) : self;
  if (!target) return nullptr;
  // The shifted copy was built from the old pixels. A new result leaves it valid, as this image
  // does not change.
  if (!newImage) self->ClearShiftedData();
  if (self->IsColor()) {
    for (TColorIndex c : {ciRed, ciGreen, ciBlue}) {
      CPixels* tp = target->Plane(c);
      // The source plane needs no call of its own: in place it is this plane, and for a new result
      // CopyRGB has already swapped it in.
      tp->SwapIn();
      op(self->Plane(c), tp, other ? other->Plane(c) : nullptr);
      Complete(tp, history, note);
    }
    // The colour image is what its window shows and what a close asks about.
    target->CalculateLuminance();
    if (history) History(target, history);
    target->SetModified(true);
    Note(target, note);
    return target;
  }
  op(self, target, other);
  Complete(target, history, note);
  return target;
}

}  // namespace

// ------------------------------------------------------------ value ops

CPixels* CPixels::Add(int64_t c, bool newImage) {
  char h[48];
  std::snprintf(h, sizeof h, "Constant %lld added", static_cast<long long>(c));
  return ValueOperation(this, nullptr, newImage, h, "added constant",
                        [c](CPixels* s, CPixels* t, CPixels*) {
                          // In place, s and t are the same image, so the pixel function reads and
                          // writes one buffer.
                          ops::AddConstant(FrameOf(s), t->Data, c);
                        });
}

CPixels* CPixels::Cutoff(uint32_t limit, bool newImage) {
  char h[40];
  std::snprintf(h, sizeof h, "Cutoff at %u applied", unsigned(limit));
  return ValueOperation(this, nullptr, newImage, h, "pixel value cutoff applied",
                        [limit](CPixels* s, CPixels* t, CPixels*) {
                          ops::Cutoff(FrameOf(s), t->Data, limit);
                        });
}

CPixels* CPixels::Diff(CPixels* q, bool newImage) {
  SwapIn();
  q->SwapIn();
  // ops::Difference gets the size of one frame only and reads the other image by it, so both must
  // have the same form before the pixels are touched.
  if (!SameForm(this, q)) {
    static const char text[] = "Cannot subtract images of different size or pixel depth or color";
    Mismatch(text, sizeof text - 1, this, q);
    return nullptr;
  }
  return ValueOperation(this, q, newImage, "Image Difference applied", "difference of two images",
                        [](CPixels* s, CPixels* t, CPixels* o) {
                          ops::Difference(FrameOf(s), o->Data, t->Data);
                        });
}

CPixels* CPixels::Mul(double factor, bool newImage) {
  char h[64];
  // Sixteen digits keep the card readable: 0.1 is written as 0.1, where seventeen would give
  // 0.10000000000000001.
  std::snprintf(h, sizeof h, "Multiplied by constant %.16g", factor);
  return ValueOperation(this, nullptr, newImage, h, qmsg::HintImageMul,
                        [factor](CPixels* s, CPixels* t, CPixels*) {
                          ops::Multiply(FrameOf(s), t->Data, factor);
                        });
}

CPixels* CPixels::Sum(CPixels* other, bool newImage) {
  SwapIn();
  other->SwapIn();
  if (!SameForm(this, other)) {
    Mismatch(qmsg::CannotSum, qmsg::High(qmsg::CannotSum), this, other);
    return nullptr;
  }
  // Both limits are read before the operation, because in place this image is also the result.
  const uint32_t a = DataMax, b = other->DataMax;
  const uint32_t pt = BytesPerPixel;
  auto limitMax = [&](CPixels* t) {
    // The limit of a sum is the sum of the limits, formed in 64 bits and capped by the pixel type:
    // 30000 + 40000 becomes 65535 at 16 bits. At 32 bits an operand whose limit is already the
    // type's largest value leaves the result's limit as it is.
    if (pt == 2)
      t->DataMax = uint32_t(std::min<uint64_t>(uint64_t(a) + b, 65535));
    else if (a != 4294967295u && b != 4294967295u)
      t->DataMax = uint32_t(std::min<uint64_t>(uint64_t(a) + b, 4294967295u));
    SetHeadDataMax(&t->Header, t->DataMax);
  };
  CPixels* r = ValueOperation(this, other, newImage, "Image Sum applied", qmsg::HintAddition,
                              [](CPixels* s, CPixels* t, CPixels* o) {
                                ops::Sum(FrameOf(s), o->Data, t->Data);
                              });
  if (r && !r->IsColor()) limitMax(r);
  return r;
}

CPixels* CPixels::Interpolate(CPixels* other, double factor, bool newImage) {
  SwapIn();
  other->SwapIn();
  // As in Diff, only one size reaches the pixel function, so a difference in form is refused and
  // both images stay unchanged.
  if (!SameForm(this, other)) {
    Mismatch(qmsg::CannotInterpolate, qmsg::High(qmsg::CannotInterpolate), this, other);
    return nullptr;
  }
  return ValueOperation(this, other, newImage, "Image Interpolation applied",
                        qmsg::HintInterpolation, [factor](CPixels* s, CPixels* t, CPixels* o) {
                          ops::Interpolate(FrameOf(s), o->Data, t->Data, factor);
                        });
}

// ------------------------------------------------------------- geometry

void CPixels::DropGeometryData() {
  // Moved pixels: the standard world coordinates no longer describe them.
  RemoveHeadStandardWCS(&Header);
  // The shifted copy, the transforms, the star list and the match marks all rest on old pixel
  // positions. Operations that change only values or depth do not come here.
  ClearShiftedData();
  ShiftTransform.Clear();
  ShiftInverse.Clear();
  Aligned = false;
  EmptyStars(true);
  StarMaskRefined = false;
  CatalogMatched = false;
  PhotometryMeasured = false;
  MatchedCount = 0;
}

namespace pixelbuffer {

// The pixels operations replaced and closed images gave up, kept for the next
// results and images of the same or a somewhat smaller size: the first touch
// of fresh memory costs far more than most operations (32 MiB: about 90 ms,
// against 2.4 to copy into memory in use). A few blocks are kept, the oldest
// going first once there are more or they hold more than 256 MiB together.
// Every caller writes its buffer whole before reading it, so it comes without
// the allocator's fill.
constexpr size_t kKept = 4;
constexpr uint64_t kKeptBytes = uint64_t(256) << 20;
// bytes is the size the last owner passed to Retire. After a reuse it can be smaller than the
// block really is, which only makes the search more careful.
struct TKept {
  void* block;
  uint64_t bytes;
};
// A plain array: what it holds stays reachable to the end (no destructor).
std::mutex keptLock;
// Entries 0 to keptCount - 1 are in use; keptBytes is the sum of their sizes. The three change
// together, under keptLock.
TKept kept[kKept];  // oldest first
size_t keptCount = 0;
uint64_t keptBytes = 0;

// Under keptLock.
void* TakeKept(size_t k) {
  void* b = kept[k].block;
  keptBytes -= kept[k].bytes;
  // Closing the gap keeps the order of age that the eviction relies on. From here on the block
  // belongs to the caller.
  for (size_t j = k + 1; j < keptCount; ++j) kept[j - 1] = kept[j];
  --keptCount;
  return b;
}

void* Buffer(uint64_t bytes) {
  // malloc may answer a request for 0 bytes with null, which would look like a failure below.
  if (bytes == 0) bytes = 1;
  {
    // The lock covers the pool only and is released before the slow fresh allocation.
    std::lock_guard<std::mutex> hold(keptLock);
    // The smallest that fits, the last given up of those, and not more
    // than twice the size: a large block is not held for a small image.
    size_t best = keptCount;
    // Going from newest to oldest with a strict comparison lets the newest win among equal sizes.
    // For 100 bytes a kept block of 150 will do (150 / 2 = 75), one of 250 will not (125 is more
    // than 100).
    for (size_t k = keptCount; k-- > 0;)
      if (kept[k].bytes >= bytes && kept[k].bytes / 2 <= bytes &&
          (best == keptCount || kept[k].bytes < kept[best].bytes))
        best = k;
    if (best < keptCount) return TakeKept(best);
    // Room for the fresh block: the oldest kept go first.
    while (keptCount && keptBytes + bytes > kKeptBytes) {
      // Index 0 is the oldest. A request above the whole limit empties the pool, and the loop then
      // ends on keptCount.
      void* b = TakeKept(0);
      Storage::Free(&b);
    }
  }
  // Storage blocks are malloc's; only a failure goes through Storage, which
  // reports it.
  void* b = std::malloc(bytes);
  if (!b) Storage::Allocate(&b, bytes);
  // Its first touch then takes a few faults instead of thousands.
  Storage::PreferHugePages(b, bytes);
  // The contents are undefined, and for a reused block they are old pixels; a caller that does not
  // write every byte has to clear it first.
  return b;
}

void Retire(void** block, uint64_t bytes) {
  if (!*block) return;
  // A block above the limit could not be kept even in an empty pool, and trying would throw out
  // all the others for nothing.
  if (bytes > kKeptBytes) {
    Storage::Free(block);
    return;
  }
  std::lock_guard<std::mutex> hold(keptLock);
  // Both limits are met before the block is added, so the index below stays inside the array. With
  // the pool empty, keptBytes is 0 and the size test above ensures that the block fits.
  while (keptCount && (keptCount == kKept || keptBytes + bytes > kKeptBytes)) {
    void* b = TakeKept(0);
    Storage::Free(&b);
  }
  // The pool takes the block over, and the owner's pointer is cleared so that it cannot be used or
  // given up twice.
  kept[keptCount++] = TKept{*block, bytes};
  keptBytes += bytes;
  *block = nullptr;
}

}  // namespace pixelbuffer

namespace {

using pixelbuffer::Buffer;
using pixelbuffer::Retire;

void Replace(CPixels* p, void* buffer, int32_t w, int32_t h, uint32_t pt) {
  // The old block has to go first, while DataSize still tells its size.
  Retire(&p->Data, p->DataSize);
  p->Data = buffer;
  p->Width = w;
  p->Depth = h;
  // Only the width and depth cards are written here, so a caller that changes the pixel type sets
  // BITPIX itself.
  p->BytesPerPixel = pt;
  // The product is formed in 64 bits, as w * h alone can exceed 32; DataSize itself holds 32 bits,
  // the bound Resample tests beforehand.
  p->DataSize = uint32_t(uint64_t(w) * h * pt);
  p->SetMaxZoom();
  SetHeadWidthDepth(&p->Header, w, h);
}


}  // namespace

void CPixels::Bin(int32_t bx, int32_t by) {
  SwapIn();
  if (!HasPixels() || (bx == 1 && by == 1)) return;
  bx = std::clamp(bx, 1, 16);
  by = std::clamp(by, 1, 16);
  // The planes are binned first, because the luminance at the end is made from them and needs them
  // at the new size.
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->Bin(bx, by);
  DropGeometryData();
  // Pixels left over at the right and lower edge are dropped: 1001 columns binned by 2 give 500.
  const int32_t w = Width / bx, h = Depth / by;
  // The result has 32 bits whatever the source had: 256 pixels of 65535 add up to 16776960, far
  // too much for 16.
  void* out = Buffer(uint64_t(w) * h * 4);
  numwork::ValueSums gathered;
  numwork::Bin(bx, by, Data, out, Width, Depth, int(BytesPerPixel), &gathered);
  Replace(this, out, w, h, 4);
  SetHeadBitpix(&Header, 32);
  // When the sums were gathered during binning, they spare a second pass over the pixels.
  if (gathered.valid)
    CalculateNewProperties(gathered);
  else
    CalculateNewProperties();
  if (DataMax != 4294967295u) {
    // A binned pixel can reach the limit times the number of pixels in it: 65535 binned 2 by 2
    // gives 262140. A limit that is already the largest 32-bit value is left alone.
    DataMax = uint32_t(std::min<uint64_t>(uint64_t(DataMax) * bx * by, 4294967295u));
    SetHeadDataMax(&Header, DataMax);
  }
  // Sums of truncated means are not the mean of the sums.
  if (IsColor()) CalculateLuminance();
  SetModified(true);
}

void CPixels::CropFrame(int32_t x, int32_t y, int32_t w, int32_t h) {
  SwapIn();
  if (!HasPixels()) return;
  // The rectangle is clipped against the old size, before Replace changes Width and Depth.
  const ops::Rect r = ops::ClipRect({x, y, w, h}, Width, Depth);
  DropGeometryData();
  void* out = Buffer(uint64_t(r.w) * r.h * BytesPerPixel);
  ops::CopyRect(FrameOf(this), r, out);
  Replace(this, out, r.w, r.h, BytesPerPixel);
  CalculateNewProperties();
  SetModified(true);
  // The planes get the clipped rectangle, so they are cut exactly like the parent, whose own size
  // has already changed by now.
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->CropFrame(r.x, r.y, r.w, r.h);
}

CPixels* CPixels::CloneFrame(int32_t x, int32_t y, int32_t w, int32_t h) {
  SwapIn();
  if (!HasPixels() || !appcore::PTAVO) return nullptr;
  const ops::Rect r = ops::ClipRect({x, y, w, h}, Width, Depth);
  CPixels* n = appcore::PTAVO->CreatePixels(r.w, r.h, BytesPerPixel);
  if (!n) return nullptr;
  ops::CopyRect(FrameOf(this), r, n->Data);
  n->CopyProperties(this);
  // CopyProperties has just brought in the source's header with the full size, so the size cards
  // are set again for the cut.
  SetHeadWidthDepth(&n->Header, r.w, r.h);
  if (IsColor()) {
    // CopyRGB would copy whole planes; here they are made at the size of the cut and filled from
    // the same rectangle.
    n->InitRGB(r.w, r.h, BytesPerPixel);
    for (TColorIndex c : {ciRed, ciGreen, ciBlue}) {
      CPixels* src = Plane(c);
      src->SwapIn();
      ops::CopyRect(FrameOf(src), r, n->Plane(c)->Data);
      n->Plane(c)->CopyProperties(src);
      n->Plane(c)->CalculateNewProperties();
    }
  }
  // Histogram and statistics came from the whole image with CopyProperties and do not describe the
  // part.
  n->CalculateNewProperties();
  return n;
}

CPixels* CPixels::Clone() {
  SwapIn();
  if (!appcore::PTAVO) return nullptr;
  CPixels* n = appcore::PTAVO->CreatePixels(Width, Depth, BytesPerPixel);
  if (!n) return nullptr;
  // The form is the same, so the pixels go over in one block, and the statistics copied with the
  // properties stay right without being worked out again.
  if (HasPixels()) std::memcpy(n->Data, Data, DataSize);
  n->CopyProperties(this);
  n->CopyStarTree(this);
  if (IsColor()) n->CopyRGB(this);
  return n;
}

void CPixels::Copy(CPixels* source) {
  source->SwapIn();
  // The old planes go first; an image that was in colour and receives a monochrome source must not
  // keep them.
  for (CPixels** p : {&Red, &Green, &Blue}) {
    delete *p;
    *p = nullptr;
  }
  if (Width != source->Width || Depth != source->Depth || BytesPerPixel != source->BytesPerPixel) {
    SwapIn();
    ClearData(source->Width, source->Depth, source->BytesPerPixel);
  } else {
    SwapIn();
  }
  if (Data && source->Data) std::memcpy(Data, source->Data, std::min(DataSize, source->DataSize));
  CopyProperties(source);
  // This comes after the size change above, because CopyRGB makes the planes from this image's own
  // Width, Depth and BytesPerPixel.
  if (source->IsColor()) CopyRGB(source);
  // A copy goes by its image's name: views of it say whose pixels they show.
  if (source != this) {
    std::memcpy(Path, source->Path, sizeof Path);
    Number = source->Number;
  }
}

// Pixels, size, colour planes, stars, transforms and astrometry are not copied here, so a caller
// whose size differs from the source's has to correct the header afterwards.
void CPixels::CopyProperties(CPixels* s) {
  std::memcpy(Histogram, s->Histogram, sizeof Histogram);
  HistogramPeak = s->HistogramPeak;
  Mode = s->Mode;
  Minimum = s->Minimum;
  Maximum = s->Maximum;
  DataMax = s->DataMax;
  Low = s->Low;
  High = s->High;
  Bits = s->Bits;
  Curve = s->Curve;
  Mean = s->Mean;
  Sigma = s->Sigma;
  ImageType = s->ImageType;
  ExposureTime = s->ExposureTime;
  ExposureBegin = s->ExposureBegin;
  ExposureEnd = s->ExposureEnd;
  XBinning = s->XBinning;
  YBinning = s->YBinning;
  FrameX = s->FrameX;
  FrameY = s->FrameY;
  SensorWidth = s->SensorWidth;
  SensorHeight = s->SensorHeight;
  Temperature = s->Temperature;
  std::memcpy(Filter, s->Filter, sizeof Filter);
  Gain = s->Gain;
  SecPixX = s->SecPixX;
  SecPixY = s->SecPixY;
  PixelSizeX = s->PixelSizeX;
  PixelSizeY = s->PixelSizeY;
  FocalLength = s->FocalLength;
  RA = s->RA;
  Dec = s->Dec;
  Azimuth = s->Azimuth;
  Altitude = s->Altitude;
  Airmass = s->Airmass;
  Latitude = s->Latitude;
  Longitude = s->Longitude;
  Elevation = s->Elevation;
  Zoom = s->Zoom;
  Palette = s->Palette;
  // With one and the same header, disposing it would destroy the cards that are to be copied.
  if (&Header != &s->Header) {
    DisposeFITSHead(&Header);
    CopyFITSHeadList(&s->Header, &Header);
  }
  // The table is not copied but made again, after the display values have been set.
  CalculateLookupTable();
}

void CPixels::CopyRGB(CPixels* s) {
  SwapIn();
  InitRGB(Width, Depth, BytesPerPixel);
  for (TColorIndex c : {ciRed, ciGreen, ciBlue}) {
    CPixels* from = s->Plane(c);
    from->SwapIn();
    // The smaller size keeps the copy inside both buffers, but rows are not realigned: the two
    // images must have the same width, depth and pixel type for the planes to come out right.
    std::memcpy(Plane(c)->Data, from->Data, std::min(DataSize, from->DataSize));
    Plane(c)->CopyProperties(from);
  }
}

void CPixels::ConvertTo16() {
  SwapIn();
  if (!HasPixels() || BytesPerPixel == 2) return;
  // A mean of -1 marks statistics as stale, as Rotate leaves them.
  if (Mean == -1) CalculateStatistics();  // the scale needs the true maximum
  const uint32_t maximum = Maximum;
  void* out = Buffer(uint64_t(Width) * Depth * 2);
  ops::ConvertTo16(static_cast<uint32_t*>(Data), static_cast<uint16_t*>(out), size_t(Width) * Depth,
                   maximum);
  if (ShiftedData && !ShiftedSwappedOut) {
    // The shifted copy is converted with the same maximum, so it keeps the scale of the main
    // pixels; its pixel count is its byte size divided by 4.
    const size_t n = ShiftedDataSize / 4;
    void* sh = Buffer(uint64_t(n) * 2);
    ops::ConvertTo16(static_cast<uint32_t*>(ShiftedData), static_cast<uint16_t*>(sh), n, maximum);
    Storage::Free(&ShiftedData);
    ShiftedData = sh;
    ShiftedDataSize = uint32_t(n * 2);
  }
  Replace(this, out, Width, Depth, 2);
  // Replace does not write BITPIX, and without this the header would still announce 32-bit pixels.
  SetHeadBitpix(&Header, 16);
  CalculateNewProperties();
  // A limit above 65535 cannot be reached by 16-bit pixels.
  DataMax = std::min<uint32_t>(DataMax, 65535);
  SetHeadDataMax(&Header, DataMax);
  SetModified(true);
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->ConvertTo16();
  NotifyWindow(inDisplay);
  NotifyWindow(inDepth);
}

void CPixels::ConvertTo32() {
  SwapIn();
  if (!HasPixels() || BytesPerPixel == 4) return;
  // Widening changes no pixel value, so the limit is kept aside and put back after the properties
  // have been recalculated.
  const uint32_t dataMax = DataMax;
  void* out = Buffer(uint64_t(Width) * Depth * 4);
  ops::ConvertTo32(static_cast<uint16_t*>(Data), static_cast<uint32_t*>(out), size_t(Width) * Depth);
  if (ShiftedData && !ShiftedSwappedOut) {
    const size_t n = ShiftedDataSize / 2;
    void* sh = Buffer(uint64_t(n) * 4);
    ops::ConvertTo32(static_cast<uint16_t*>(ShiftedData), static_cast<uint32_t*>(sh), n);
    Storage::Free(&ShiftedData);
    ShiftedData = sh;
    ShiftedDataSize = uint32_t(n * 4);
  }
  Replace(this, out, Width, Depth, 4);
  SetHeadBitpix(&Header, 32);
  CalculateNewProperties();
  DataMax = dataMax;
  SetModified(true);
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->ConvertTo32();
  NotifyWindow(inDisplay);
  NotifyWindow(inDepth);
}

void CPixels::ChessboardTransform(int32_t n) {
  SwapIn();
  if (!HasPixels()) return;
  // The side is fitted to the image first; a result below 1 means there is no room, and the image
  // stays untouched.
  n = ops::ChessboardSide(n, Width, Depth);
  if (n < 1) return;
  DropGeometryData();
  // The result is a square of three by three tiles: a side of 100 gives 300 by 300 pixels.
  void* out = Buffer(uint64_t(3 * n) * (3 * n) * BytesPerPixel);
  ops::Chessboard(FrameOf(this), n, out);
  Replace(this, out, 3 * n, 3 * n, BytesPerPixel);
  SetModified(true);
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->ChessboardTransform(n);
}

void CPixels::ApplyLuminance() {
  SwapIn();
  if (!IsColor() || !HasPixels()) return;
  for (CPixels* p : {Red, Green, Blue}) p->SwapIn();
  ops::ApplyLuminance(Data, Red->Data, Green->Data, Blue->Data, size_t(Width) * Depth,
                      int(BytesPerPixel));
  // The luminance in Data was the input; it is now made again from the changed planes, so that the
  // parent agrees with them.
  CalculateLuminance();
  SetModified(true);
}

void CPixels::FillFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) {
  SwapIn();
  if (!HasPixels()) return;
  const ops::Rect r = ops::ClipRect({x, y, w, h}, Width, Depth);
  // A 16-bit pixel takes the low half of the value: 65541 fills with 5. Planes receive the full
  // value and mask it themselves.
  ops::FillRect(FrameOf(this), r, BytesPerPixel == 2 ? (value & 0xFFFFu) : value);
  CalculateNewProperties();
  SetModified(true);
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->FillFrame(r.x, r.y, r.w, r.h, value);
}

void CPixels::FillFrameRGB(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t red,
                           uint32_t green, uint32_t blue) {
  SwapIn();
  if (!IsColor() || !HasPixels()) return;
  const ops::Rect r = ops::ClipRect({x, y, w, h}, Width, Depth);
  // Each plane updates its own properties in FillFrame; the parent is then made from all three and
  // not filled itself.
  Red->FillFrame(r.x, r.y, r.w, r.h, red);
  Green->FillFrame(r.x, r.y, r.w, r.h, green);
  Blue->FillFrame(r.x, r.y, r.w, r.h, blue);
  CalculateLuminance();
  SetModified(true);
}

void CPixels::Merge(CPixels* source, int32_t x, int32_t y) {
  SwapIn();
  source->SwapIn();
  if (!HasPixels() || !source->HasPixels()) return;
  if (BytesPerPixel != source->BytesPerPixel) {
    Mismatch(qmsg::CannotMerge, qmsg::High(qmsg::CannotMerge), this, source);
    return;
  }
  if (source->IsColor() && !IsColor()) {
    Mismatch(qmsg::CannotMergeColor, qmsg::High(qmsg::CannotMergeColor), this, source);
    return;
  }
  if (IsColor()) {
    // A source starting beyond the right or lower edge is refused before the luminance is made
    // anew and the image marked as modified.
    if (x >= Width || y >= Depth) return;
    for (TColorIndex c : {ciRed, ciGreen, ciBlue})
      Plane(c)->Merge(source->IsColor() ? source->Plane(c) : source, x, y);
    CalculateLuminance();
    SetModified(true);
    return;
  }
  if (!ops::Paste(FrameOf(this), FrameOf(source), x, y)) return;
  // This must be read before CalculateStatistics sets a new mean. It holds for an image still all
  // zero and for stale statistics (-1). Such a target takes over the source's header and gets a
  // fresh range and stretch; later merges keep both, so the display settings do not jump with each
  // piece.
  const bool newHeader = Mean <= 0;
  if (newHeader) {
    DisposeFITSHead(&Header);
    CopyFITSHeadList(&source->Header, &Header);
  }
  CalculateStatistics();
  if (newHeader) CalculateBitsRange();
  CalculateHistogram();
  if (newHeader) {
    int32_t preset = appcore::PTAVO ? appcore::PTAVO->settings.Histogram.AutoHistogramType
                                    : int32_t(ahGalaxy);
    // A preset outside 1 to 6 falls back to ahGalaxy.
    if (preset < 1 || preset > 6) preset = ahGalaxy;
    CalculateStretch(TAutoHistogram(preset));
  }
  CalculateLookupTable();
  SetModified(true);
}

// ----------------------------------------------------------- debayering

namespace {

void DebayerCommonEnd(CPixels* p) {
  // The planes take over the parent's display range and curve, so that they are shown alike, but
  // get statistics and histogram of their own.
  for (CPixels* c : {p->Red, p->Green, p->Blue}) {
    c->Low = p->Low;
    c->High = p->High;
    c->Bits = p->Bits;
    c->Curve = p->Curve;
    c->CalculateStatistics();
    c->CalculateHistogram();
    c->CalculateLookupTable();
  }
  // The luminance is made from the finished planes, and the size cards are written after it, from
  // Width and Depth as they then stand.
  p->CalculateLuminance();
  SetHeadWidthDepth(&p->Header, p->Width, p->Depth);
}

template <typename Run>
void Debayer(CPixels* p, int32_t ow, int32_t oh, Run run) {
  // A mosaic too small for a single output pixel leaves the image as it was.
  if (ow < 1 || oh < 1) return;
  // Keep the source while the planes are made: InitRGB clears nothing of ours.
  std::vector<unsigned char> src(static_cast<unsigned char*>(p->Data),
                                 static_cast<unsigned char*>(p->Data) + p->DataSize);
  // The frame holds the old size and points at the copy, so run still reads the mosaic correctly
  // after InitRGB has set up the planes.
  const ops::Frame f{src.data(), p->Width, p->Depth, int(p->BytesPerPixel)};
  p->DropGeometryData();
  p->InitRGB(ow, oh, p->BytesPerPixel);
  run(f, p->Red->Data, p->Green->Data, p->Blue->Data);
  DebayerCommonEnd(p);
}

}  // namespace

void CPixels::DebayerBilinear(bool xOdd, bool yOdd) {
  SwapIn();
  // An image that already has planes is no raw mosaic, so it is left alone.
  if (!HasPixels() || IsColor()) return;
  int ow, oh;
  ops::DebayerBilinearSize(Width, Depth, &ow, &oh);
  Debayer(this, ow, oh, [&](const ops::Frame& f, void* r, void* g, void* b) {
    ops::DebayerBilinear(f, xOdd, yOdd, r, g, b);
  });
}

void CPixels::DebayerPixelGrouping(bool xOdd, bool yOdd) {
  SwapIn();
  if (!HasPixels() || IsColor()) return;
  int ow, oh;
  // Unlike the bilinear size, this one also depends on where the colour pattern starts, so both
  // flags go in.
  ops::DebayerGroupingSize(Width, Depth, xOdd, yOdd, &ow, &oh);
  Debayer(this, ow, oh, [&](const ops::Frame& f, void* r, void* g, void* b) {
    ops::DebayerPixelGrouping(f, xOdd, yOdd, r, g, b);
  });
}

// ---------------------------------------------------- long operations

namespace {

// Message 1125 with the value 0..65535 and the text "N %".
ops::Progress ProgressTo(HWND window) {
  // Without a window the callback is empty, and the pixel functions get nothing to call.
  if (!window) return nullptr;
  return [window](long long done, long long total) {
    if (total <= 0) return;
    char text[16];
    std::snprintf(text, sizeof text, "%lld %%", done * 100 / total);
    // SendMessage returns only after the window has handled the message, so the text may live on
    // this stack; posting it would leave a dangling pointer. One step of four sends 16383 and "25
    // %".
    SendMessageA(window, numwork::kProgressMessage, WPARAM(done * 65535 / total), LPARAM(text));
  };
}

// What a filter says of its result beside it: whether it writes every pixel
// (its buffer then comes as it is, not zeroed), and the statistics of 16-bit
// results when it gathered them as it wrote (sums.valid).
struct TFilterOutput {
  // Set by the caller before RunFilter starts, which reads it once. True is a promise: with it, a
  // pixel the filter skips would show whatever the reused buffer held.
  bool whole = false;
  numwork::ValueSums sums;
};

// A filter over the planes of a colour image or the image itself, into a new
// result or in place through a work buffer. filter(source frame, dst) gives
// false when it was cancelled or refused.
template <typename Filter>
CPixels* RunFilter(CPixels* self, bool newImage, const std::atomic<bool>* cancel, Filter filter,
                   TFilterOutput* output = nullptr) {
  const bool whole = output && output->whole;
  auto properties = [&](CPixels* p) {
    if (output && output->sums.valid && p->BytesPerPixel == 2)
      p->CalculateNewProperties(output->sums);
    else
      p->CalculateNewProperties();
  };
  self->SwapIn();
  if (!self->HasPixels()) return nullptr;
  auto cancelled = [&] { return cancel && cancel->load(); };
  if (self->IsColor()) {
    // Asked before the result is made, so that an early cancel costs no allocation.
    if (cancelled()) return nullptr;
    CPixels* target = newImage ? NewResult(self) : self;
    if (!target) return nullptr;
    for (TColorIndex c : {ciRed, ciGreen, ciBlue}) {
      CPixels* src = self->Plane(c);
      CPixels* dst = target->Plane(c);
      src->SwapIn();
      dst->SwapIn();
      void* work = Buffer(src->DataSize);
      if (!whole) std::memset(work, 0, src->DataSize);  // what a filter leaves out is 0
      // Cleared for each plane, or a filter that gathers nothing would leave the sums of the plane
      // before to describe this one.
      if (output) output->sums.valid = false;
      // The flag is asked again after the filter, so a cancel at the last moment still discards
      // this plane. In place, planes finished earlier keep their new pixels.
      if (!filter(FrameOf(src), work) || cancelled()) {
        Retire(&work, src->DataSize);
        if (newImage) Release(target);
        return nullptr;
      }
      std::memcpy(dst->Data, work, src->DataSize);
      Retire(&work, src->DataSize);
      properties(dst);
      dst->SetModified(true);
    }
    // Only the planes were filtered; the parent's pixels follow from them.
    target->CalculateLuminance();
    return target;
  }
  const uint64_t bytes = self->DataSize;
  void* work = Buffer(bytes);
  if (!whole) std::memset(work, 0, bytes);  // what a filter leaves out is 0
  if (output) output->sums.valid = false;
  CPixels* target = nullptr;
  // The new image is made only after the filter has succeeded, so a cancel has nothing to release.
  // A result that could not be created ends in the same way out as a refused filter.
  if (filter(FrameOf(self), work)) target = newImage ? NewResult(self) : self;
  if (!target) {
    Retire(&work, bytes);
    return nullptr;
  }
  // The result becomes the image's pixels; the ones it replaces are kept
  // for the next operation instead of a copy.
  Retire(&target->Data, bytes);
  target->Data = work;
  properties(target);
  target->SetModified(true);
  return target;
}

}  // namespace

CPixels* CPixels::Denoise(HWND progress, const std::atomic<bool>* cancel, int32_t iterations,
                          bool newImage) {
  SwapIn();
  if (!HasPixels()) return nullptr;
  const ops::Progress report = ProgressTo(progress);
  // Every plane of a colour image is smoothed; the parent becomes their mean.
  CPixels* r = RunFilter(this, newImage, cancel, [&](const ops::Frame& f, void* dst) {
    return ops::Denoise(f, dst, iterations, report, cancel);
  });
  // In place, the shifted copy still shows the pixels from before the smoothing.
  if (r && !newImage) ClearShiftedData();
  return r;
}

CPixels* CPixels::RKernel(HWND progress, const std::atomic<bool>* cancel, int32_t rx, int32_t ry,
                          const double* kernel, bool newImage) {
  // The window of 2r + 1 pixels has to fit the image: rx = 2 needs a width of at least 5. The
  // 64-bit product keeps a huge radius from wrapping past the test.
  if (rx < 0 || ry < 0 || 2 * int64_t(rx) + 1 > Width || 2 * int64_t(ry) + 1 > Depth)
    return nullptr;
  const ops::Progress report = ProgressTo(progress);
  return RunFilter(this, newImage, cancel, [&](const ops::Frame& f, void* dst) {
    return ops::RealKernel(f, dst, rx, ry, kernel, report, cancel);
  });
}

CPixels* CPixels::IKernel(HWND progress, const std::atomic<bool>* cancel, int32_t rx, int32_t ry,
                          const uint32_t* kernel, bool normalise, bool newImage) {
  if (rx < 0 || ry < 0 || 2 * int64_t(rx) + 1 > Width || 2 * int64_t(ry) + 1 > Depth)
    return nullptr;
  const ops::Progress report = ProgressTo(progress);
  // The integer kernel takes the same path as the real one; normalise is only handed on.
  return RunFilter(this, newImage, cancel, [&](const ops::Frame& f, void* dst) {
    return ops::IntKernel(f, dst, rx, ry, kernel, normalise, report, cancel);
  });
}

CPixels* CPixels::GaussianBlur(HWND progress, const std::atomic<bool>* cancel, int32_t r,
                               bool unsharp, bool newImage) {
  if (r < 1 || 2 * int64_t(r) + 1 > Width || 2 * int64_t(r) + 1 > Depth) return nullptr;
  const int n = 2 * r + 1;
  CPixels* result;
  if (unsharp) {
    // The unsharp mask is applied as one full square kernel; for r = 5 that is 121 weights per
    // pixel.
    std::vector<double> k(size_t(n) * n);
    ops::UnsharpKernel(r, k.data());
    result = RKernel(progress, cancel, r, r, k.data(), newImage);
    if (!result) return nullptr;
    History(result, "Gaussian Unsharp Mask filter applied");
    Note(result, qmsg::HintGaussianUnsharpMask);
    return result;
  }
  std::vector<double> b(n);
  ops::BinomialWeights(r, b.data());
  double s = 0;
  for (double v : b) s += v;
  // Weights that add up to 1 keep the brightness: 1, 2, 1 become 0.25, 0.5, 0.25.
  for (double& v : b) v /= s;
  // The blur splits into a row pass and a column pass with the same weights: for r = 5 that takes
  // 11 + 11 products per pixel instead of 121.
  result = RKernel(progress, cancel, r, 0, b.data(), newImage);
  if (!result) return nullptr;
  // The second pass runs in place on the first one's result, so only one new image is ever made.
  // If it is cancelled, a new image is released, while an image blurred in place keeps its row
  // pass.
  if (!result->RKernel(progress, cancel, 0, r, b.data(), false)) {
    if (newImage) Release(result);
    return nullptr;
  }
  // The header gets its line only after both passes have succeeded.
  History(result, "Gaussian Blur filter applied");
  Note(result, qmsg::HintGaussianBlur);
  return result;
}

CPixels* CPixels::Median(HWND progress, std::atomic<unsigned char>* cancel, int32_t r,
                         int32_t offset, int32_t perMille, bool subtract, bool newImage) {
  // The median takes its abort flag as a plain byte, so the cast below needs an atomic of one byte
  // that is no more than that byte.
  static_assert(sizeof(std::atomic<unsigned char>) == 1 &&
                std::atomic<unsigned char>::is_always_lock_free);
  if (r < 1 || 2 * int64_t(r) + 1 > Width || 2 * int64_t(r) + 1 > Depth) return nullptr;
  auto* abort = reinterpret_cast<unsigned char*>(cancel);
  // RunFilter expects a flag of another type, so it gets one that stays false; the real flag is
  // read in the filter below, whose false return discards the work.
  std::atomic<bool> never{false};
  // The small windows give every 16-bit pixel its median, allocating
  // nothing that could fail (the larger ones would leave rows out), and the
  // medians are counted as they are made.
  TFilterOutput output;
  // This covers the 3 by 3 and 5 by 5 windows on 16-bit pixels; in the other cases RunFilter
  // clears the buffer first.
  output.whole = BytesPerPixel == 2 && r <= 2;
  CPixels* result = RunFilter(this, newImage, &never, [&](const ops::Frame& f, void* dst) {
    // Statistics left stale (mean -1) by an earlier operation would bin
    // 32-bit values by an old range.
    CPixels* plane = this;
    // The filter is given a frame and not its image, so the plane is recognised by its pixel
    // address; for a monochrome image it is the image itself.
    if (IsColor())
      for (CPixels* p : {Red, Green, Blue})
        if (p->Data == f.data) plane = p;
    uint32_t lo = plane->Minimum, hi = plane->Maximum;
    // Minimum and maximum go in as stored, along with word on whether they are stale, and may come
    // back changed.
    ops::MedianRange(f, plane->Mean == -1, &lo, &hi);
    numwork::Median(progress, abort, f.data, dst, f.width, f.height, f.pixelType, lo, hi, r, offset,
                    perMille, subtract, newImage, f.pixelType == 2 ? &output.sums : nullptr);
    return !(cancel && cancel->load());
  }, &output);
  if (!result) return nullptr;
  if (subtract) {
    History(result, "Subtract Median filter applied");
    Note(result, qmsg::HintSubMedian);
  } else {
    History(result, "Median filter applied");
    Note(result, qmsg::HintMedian);
  }
  return result;
}

CPixels* CPixels::ReduceNoise(int32_t tolerance, bool newImage) {
  // Images narrower or lower than 3 pixels are refused. No cancel flag is passed, so once started
  // the filter runs to its end.
  if (Width < 3 || Depth < 3) return nullptr;
  return RunFilter(this, newImage, nullptr, [&](const ops::Frame& f, void* dst) {
    return ops::ReduceNoise(f, dst, tolerance);
  });
}

CPixels* CPixels::RemoveExtremes(HWND progress, const std::atomic<bool>* cancel, double factor,
                                 bool newImage) {
  if (Width < 3 || Depth < 3) return nullptr;
  const ops::Progress report = ProgressTo(progress);
  return RunFilter(this, newImage, cancel, [&](const ops::Frame& f, void* dst) {
    return ops::RemoveExtremes(f, dst, factor, report, cancel);
  });
}

// ---------------------------------------------------- geometric transforms

namespace {

// Applies one move to the image and then to each plane, each time swapping in and dropping
// position data. The move must therefore handle a single image and leave its planes alone.
template <typename Move>
void GeometryStep(CPixels* p, Move move) {
  p->SwapIn();
  if (!p->HasPixels()) return;
  p->DropGeometryData();
  move(p);
  // Statistics are not touched: flips and quarter turns only rearrange the pixels, so mean and
  // histogram stay true. A move that makes new values has to mark them stale itself, as Rotate
  // does.
  p->SetModified(true);
  if (p->IsColor())
    for (CPixels* c : {p->Red, p->Green, p->Blue}) GeometryStep(c, move);
}

}  // namespace

void CPixels::FlipHorizontal() {
  GeometryStep(this, [](CPixels* p) { ops::FlipHorizontal(FrameOf(p)); });
}

void CPixels::FlipVertical() {
  GeometryStep(this, [](CPixels* p) {
    void* out = Buffer(p->DataSize);
    ops::FlipVertical(FrameOf(p), out);
    // Size and header stay the same, so exchanging the buffers is enough and Replace is not
    // needed.
    Retire(&p->Data, p->DataSize);
    p->Data = out;
  });
}

void CPixels::Rotate180() {
  GeometryStep(this, [](CPixels* p) { ops::Rotate180(FrameOf(p)); });
}

void CPixels::Rotate90() {
  GeometryStep(this, [](CPixels* p) {
    void* out = Buffer(p->DataSize);
    ops::Rotate90(FrameOf(p), out);
    // Replace calls SetMaxZoom for the new shape; a quarter turn should not change the view, so
    // both zoom values are put back.
    const int32_t zoom = p->Zoom, maxZoom = p->MaxZoom;
    // Width and depth change places here; the old values are passed before Replace overwrites the
    // fields.
    Replace(p, out, p->Depth, p->Width, p->BytesPerPixel);
    p->Zoom = zoom, p->MaxZoom = maxZoom;
  });
}

void CPixels::Rotate270() {
  GeometryStep(this, [](CPixels* p) {
    void* out = Buffer(p->DataSize);
    ops::Rotate270(FrameOf(p), out);
    const int32_t zoom = p->Zoom, maxZoom = p->MaxZoom;
    // As in Rotate90, the byte size stays the same and only the sides are exchanged.
    Replace(p, out, p->Depth, p->Width, p->BytesPerPixel);
    p->Zoom = zoom, p->MaxZoom = maxZoom;
  });
}

void CPixels::Rotate(double angle) {
  SwapIn();
  // A turn by 0 changes no pixel; it only drops the shifted copy.
  if (angle == 0 || !HasPixels()) {
    ClearShiftedData();
    return;
  }
  // The frame is worked out once from the parent, so that all planes get the same size.
  const ops::RotationFrame f = ops::RotationFor(angle, Width, Depth);
  if (f.width < 1 || f.height < 1) return;
  GeometryStep(this, [&](CPixels* p) {
    void* out = Buffer(uint64_t(f.width) * f.height * p->BytesPerPixel);
    ops::RotateFrame(FrameOf(p), f, out);
    Replace(p, out, f.width, f.height, p->BytesPerPixel);
    p->Mean = -1;  // statistics are not recomputed: mark them stale
  });
  if (IsColor()) {
    // Interpolating the luminance truncates apart from the planes: take their mean.
    CalculateLuminance();
    // The parent's mean is marked stale once more, after its pixels have been made again;
    // ConvertTo16 and Median look for this mark.
    Mean = -1;
  }
}

void CPixels::Resample(int32_t fx, int32_t fy) {
  SwapIn();
  if (!HasPixels() || (fx == 1 && fy == 1)) return;
  // Factors below 1 would give an empty or negative frame.
  fx = std::clamp(fx, 1, 16);
  fy = std::clamp(fy, 1, 16);
  const uint64_t w = uint64_t(Width) * fx, h = uint64_t(Depth) * fy;
  // Sides must fit 32 signed bits and the byte size DataSize. A 16-bit image of 20000 by 20000
  // enlarged by 4 would need 12.8 thousand million bytes, so it is left unchanged. The test comes
  // before the planes are touched, so they and the parent do not end up with different sizes.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF || w * h * BytesPerPixel > 0xFFFFFFFFull) return;
  if (IsColor())
    for (CPixels* p : {Red, Green, Blue}) p->Resample(fx, fy);
  DropGeometryData();
  void* out = Buffer(w * h * BytesPerPixel);
  // The luminance of a colour image is made from the planes afterwards.
  numwork::ValueSums gathered;
  numwork::Resample(fx, fy, Data, out, Width, Depth, int(BytesPerPixel), IsColor() ? nullptr : &gathered);
  Replace(this, out, int32_t(w), int32_t(h), BytesPerPixel);
  Zoom = 0;
  // Interpolating the luminance truncates apart from the planes: take their mean.
  if (IsColor())
    CalculateLuminance();
  else
    CalculateNewProperties(gathered);
  SetModified(true);
}

namespace {

// Common start of the shifted-copy builders: false when there is nothing to
// build. Colour planes get the transforms and build theirs first.
template <typename Build>
bool StartShifted(CPixels* p, int32_t fw, int32_t fd, Build build) {
  p->SwapIn();
  if (!p->HasPixels()) return false;
  // Without a shift and with the same frame, the copy would equal the image itself, so an existing
  // one is dropped and none is built.
  if (p->ShiftTransform.IsIdentity() && fw == p->Width && fd == p->Depth) {
    p->ClearShiftedData();
    return false;
  }
  // Negative sides count as 0 here; converted directly they would become huge unsigned numbers.
  const uint64_t bytes = uint64_t(fw > 0 ? fw : 0) * uint64_t(fd > 0 ? fd : 0) * p->BytesPerPixel;
  if (fw < 1 || fd < 1 || bytes > 0xFFFFFFFFull) return false;
  if (p->IsColor())
    for (CPixels* c : {p->Red, p->Green, p->Blue}) {
      // The planes build from the parent's transforms, so these are copied before build runs;
      // build calls the same public method again for the plane.
      c->ShiftTransform = p->ShiftTransform;
      c->ShiftInverse = p->ShiftInverse;
      build(c);
    }
  if (p->ShiftedData) Storage::Free(&p->ShiftedData);
  p->ShiftedData = Buffer(bytes);
  // Parts of the frame the moved image does not cover must be 0, and a buffer from the pool still
  // holds old pixels.
  std::memset(p->ShiftedData, 0, bytes);
  p->ShiftedWidth = uint32_t(fw);
  p->ShiftedDepth = uint32_t(fd);
  p->ShiftedDataSize = uint32_t(bytes);
  return true;
}

}  // namespace

void CPixels::Shift(int32_t frameWidth, int32_t frameDepth) {
  if (!StartShifted(this, frameWidth, frameDepth,
                    [&](CPixels* c) { c->Shift(frameWidth, frameDepth); }))
    return;
  // Halves away from zero; the parts outside the frame are dropped.
  const ops::Frame frame{ShiftedData, frameWidth, frameDepth, int(BytesPerPixel)};
  // Only the offsets count here, rounded to whole pixels: 2.5 moves by 3 and -2.5 by -3.
  const double cx = std::round(ShiftTransform.C), cy = std::round(ShiftTransform.F);
  // The test keeps the conversion to int32_t in range and fails for NaN; the shifted copy then
  // stays all zero.
  if (std::fabs(cx) < 2147483647.0 && std::fabs(cy) < 2147483647.0)
    ops::Paste(frame, FrameOf(this), int32_t(cx), int32_t(cy));
}

void CPixels::SubPixelShift(int32_t n, int32_t frameWidth, int32_t frameDepth) {
  n = std::clamp(n, 1, 256);
  if (!StartShifted(this, frameWidth, frameDepth,
                    [&](CPixels* c) { c->SubPixelShift(n, frameWidth, frameDepth); }))
    return;
  const double c = ShiftInverse.C, f = ShiftInverse.F;
  if (!(std::fabs(c) < 1e9 && std::fabs(f) < 1e9)) return;
  // Rounding down, not towards zero, keeps the fraction positive: -0.25 gives the whole step -1
  // and the fraction 0.75.
  const int dx = int(std::floor(c)), dy = int(std::floor(f));
  // The fraction is cut to steps of 1/n: 0.3 with n = 4 gives 1.
  const unsigned fx = unsigned((c + 100000 - std::floor(c + 100000)) * n);
  const unsigned fy = unsigned((f + 100000 - std::floor(f + 100000)) * n);
  const unsigned un = unsigned(n);
  // The four weights share out n * n among neighbouring pixels. With n = 4, fx = 1 and fy = 2 they
  // are 6, 2, 6 and 2, which add up to the divisor 16, so brightness is kept.
  numwork::SubPixelShift(dx, dy, (un - fx) * (un - fy), fx * (un - fy), (un - fx) * fy, fx * fy,
                         un * un, Data, Width, Depth, int(BytesPerPixel), ShiftedData, frameWidth,
                         frameDepth);
}

void CPixels::Transform(int32_t frameWidth, int32_t frameDepth) {
  if (!StartShifted(this, frameWidth, frameDepth,
                    [&](CPixels* c) { c->Transform(frameWidth, frameDepth); }))
    return;
  // The inverse leads from a pixel of the frame back to its place in the source. With A = 1, B =
  // 0, X0 = 100 and C = 105 the folded offset is 5, so X = 0 reads from x = 5.
  const qcat::CAstrometryData& a = ShiftInverse;
  // X0/Y0 fold into the offsets: x = A(X - X0) + B(Y - Y0) + C.
  numwork::Transform(a.A, a.B, a.C - a.A * a.X0 - a.B * a.Y0, a.D, a.E,
                     a.F - a.D * a.X0 - a.E * a.Y0, Data, Width, Depth, int(BytesPerPixel),
                     ShiftedData, frameWidth, frameDepth);
}

// ------------------------------------------------------------ calibration

namespace {

void NameMessage(const char* text, uint32_t high, CPixels* a, CPixels* b = nullptr) {
  Mismatch(text, high, a, b);
}

// Where the calibrated pixels go; null when no result could be made.
CPixels* PlaceResult(CPixels* image, CPixels** result, uint32_t pixelType) {
  // An empty *result asks for a new image, which is handed back through the same pointer; an
  // existing one is written over.
  if (!*result) {
    if (!appcore::PTAVO) return nullptr;
    *result = appcore::PTAVO->CreatePixels(image->Width, image->Depth, pixelType);
    CPixels* r = *result;
    // A result without the image's header and metadata could not be saved.
    if (r) r->CopyProperties(image);
    return r;
  }
  CPixels* r = *result;
  // Calibrating in place: the properties are its own already, and the pixel function then reads
  // and writes the same buffer.
  if (r == image) return r;
  r->SwapIn();
  // A result of another form is set up anew, because the pixel functions write it by the image's
  // size and type.
  if (r->Width != image->Width || r->Depth != image->Depth || r->BytesPerPixel != image->BytesPerPixel)
    r->Init(image->Width, image->Depth, image->BytesPerPixel);
  r->CopyProperties(image);
  return r;
}

uint32_t Limit(CPixels* image) {
  uint32_t l = image->DataMax;
  // DataMax can come from a header card and exceed what 16 bits hold, so it is capped for use as
  // the clipping limit.
  if (image->BytesPerPixel == 2 && l > 65535) l = 65535;
  return l;
}

bool SameSize(CPixels* a, CPixels* b) { return a->Width == b->Width && a->Depth == b->Depth; }

const char kCannotSubtract[] = "Cannot subtract images of different size or pixel depth or color";

// Colour images are refused by the callers, so no planes have to be completed here.
template <size_t N>
void Finish(CPixels* r, const char* history, const char (&note)[N]) {
  History(r, history);
  r->CalculateNewProperties();
  r->SetModified(true);
  Note(r, note);
}

}  // namespace

uint8_t Dark(CPixels* image, CPixels* dark, CPixels** result) {
  image->SwapIn();
  dark->SwapIn();
  if (image->IsColor()) {
    NameMessage(qmsg::NoDarkColor, qmsg::High(qmsg::NoDarkColor), image);
    return 0;
  }
  // The pixel function is told only the image's size and reads the dark frame by it, so a frame of
  // another form would be read wrongly or past its end.
  if (!SameSize(image, dark) || image->BytesPerPixel != dark->BytesPerPixel) {
    NameMessage(kCannotSubtract, sizeof kCannotSubtract - 1, image, dark);
    return 0;
  }
  // The limit comes from the image being calibrated, not from the dark frame.
  const uint32_t limit = Limit(image);
  CPixels* r = PlaceResult(image, result, image->BytesPerPixel);
  if (!r) return 0;
  ops::Dark(FrameOf(image), dark->Data, r->Data, limit);
  Finish(r, "Dark-Frame subtracted", "dark frame subtracted");
  return 1;
}

namespace {

bool Check16(CPixels* const* frames, size_t n, const char* text, uint32_t high) {
  for (size_t i = 0; i < n; ++i)
    if (frames[i]->BytesPerPixel != 2) {
      // The message names the first frame that fails; the rest are not examined.
      NameMessage(text, high, frames[i]);
      return false;
    }
  return true;
}

}  // namespace

uint8_t Dark2(CPixels* image, CPixels* darkHi, CPixels* darkLo, CPixels** result,
              uint16_t threshold) {
  for (CPixels* p : {image, darkHi, darkLo}) p->SwapIn();
  if (image->IsColor()) {
    NameMessage(qmsg::NoDarkColor, qmsg::High(qmsg::NoDarkColor), image);
    return 0;
  }
  CPixels* const frames[3] = {image, darkHi, darkLo};
  // Depth is checked before size, so a frame wrong in both ways is reported for its depth.
  if (!Check16(frames, 3, qmsg::DualDark16bitOnly, qmsg::High(qmsg::DualDark16bitOnly))) return 0;
  for (CPixels* d : {darkHi, darkLo})
    if (!SameSize(image, d)) {
      NameMessage(kCannotSubtract, sizeof kCannotSubtract - 1, image, d);
      return 0;
    }
  const uint32_t limit = Limit(image);
  // All three frames have 16 bits by now, so the result is made with 2 bytes per pixel.
  CPixels* r = PlaceResult(image, result, 2);
  if (!r) return 0;
  ops::Dark2(FrameOf(image), darkHi->Data, darkLo->Data, r->Data, limit, threshold);
  Finish(r, "Dark-Frame subtracted", "dark frame subtracted");
  return 1;
}

uint8_t DarkFLat2(CPixels* image, CPixels* darkHi, CPixels* darkLo, CPixels* flatHi,
                  CPixels* flatLo, CPixels** result, uint16_t threshold) {
  for (CPixels* p : {image, darkHi, darkLo, flatHi, flatLo}) p->SwapIn();
  if (image->IsColor()) {
    NameMessage(qmsg::NoDarkColor, qmsg::High(qmsg::NoDarkColor), image);
    return 0;
  }
  CPixels* const darks[3] = {image, darkHi, darkLo};
  if (!Check16(darks, 3, qmsg::DualDark16bitOnly, qmsg::High(qmsg::DualDark16bitOnly))) return 0;
  CPixels* const flats[2] = {flatHi, flatLo};
  // The flats are checked apart from the darks only so that the message fits the kind of frame.
  if (!Check16(flats, 2, qmsg::DualFlat16bitOnly, qmsg::High(qmsg::DualFlat16bitOnly))) return 0;
  for (CPixels* d : {darkHi, darkLo, flatHi, flatLo})
    if (!SameSize(image, d)) {
      NameMessage(kCannotSubtract, sizeof kCannotSubtract - 1, image, d);
      return 0;
    }
  const uint32_t limit = Limit(image);
  // Each flat gets its own level, taken from its pixels and its stored mean, since the two frames
  // need not be equally bright.
  const uint32_t levelHi = ops::FlatLevel(FrameOf(flatHi), flatHi->Mean);
  const uint32_t levelLo = ops::FlatLevel(FrameOf(flatLo), flatLo->Mean);
  CPixels* r = PlaceResult(image, result, 2);
  if (!r) return 0;
  ops::DarkFlat2(FrameOf(image), darkHi->Data, darkLo->Data, flatHi->Data, flatLo->Data, levelHi,
                 levelLo, r->Data, limit, threshold);
  Finish(r, "Dark-Frame subtracted", "dark frame subtracted");
  // The flat division was applied too: the header says so.
  History(r, "Flat-Field applied");
  return 1;
}

bool Flat(CPixels* image, CPixels* flat, CPixels** result) {
  image->SwapIn();
  flat->SwapIn();
  if (image->IsColor()) {
    NameMessage(qmsg::NoFlatColor, qmsg::High(qmsg::NoFlatColor), image);
    return false;
  }
  // Refusals come before PlaceResult, so a failed check neither creates a result nor alters an
  // existing one.
  if (!SameSize(image, flat) || image->BytesPerPixel != flat->BytesPerPixel) {
    NameMessage(qmsg::CannotFlat, qmsg::High(qmsg::CannotFlat), image, flat);
    return false;
  }
  // The level is worked out once for the whole flat and then used for each pixel.
  const uint32_t level = ops::FlatLevel(FrameOf(flat), flat->Mean);
  const uint32_t limit = Limit(image);
  CPixels* r = PlaceResult(image, result, image->BytesPerPixel);
  if (!r) return false;
  ops::Flat(FrameOf(image), flat->Data, level, r->Data, limit);
  Finish(r, "Flat-Field applied", qmsg::HintFlatFielded);
  return true;
}

bool Flat2(CPixels* image, CPixels* flat1, CPixels* flat2, CPixels** result, uint16_t threshold) {
  for (CPixels* p : {image, flat1, flat2}) p->SwapIn();
  if (image->IsColor()) {
    NameMessage(qmsg::NoFlatColor, qmsg::High(qmsg::NoFlatColor), image);
    return false;
  }
  CPixels* const frames[3] = {image, flat1, flat2};
  if (!Check16(frames, 3, qmsg::DualFlat16bitOnly, qmsg::High(qmsg::DualFlat16bitOnly)))
    return false;
  // Both flats must cover the image pixel by pixel, since ops::Flat2 gets no sizes for them.
  for (CPixels* f : {flat1, flat2})
    if (!SameSize(image, f)) {
      NameMessage(qmsg::CannotFlat, qmsg::High(qmsg::CannotFlat), image, f);
      return false;
    }
  const uint32_t l1 = ops::FlatLevel(FrameOf(flat1), flat1->Mean);
  const uint32_t l2 = ops::FlatLevel(FrameOf(flat2), flat2->Mean);
  const uint32_t limit = Limit(image);
  CPixels* r = PlaceResult(image, result, 2);
  if (!r) return false;
  // Both flats go in with their own levels, and the threshold is passed on with them; this one
  // call writes the whole result.
  ops::Flat2(FrameOf(image), flat1->Data, flat2->Data, l1, l2, r->Data, limit, threshold);
  Finish(r, "Flat-Field applied", qmsg::HintFlatFielded);
  return true;
}

}  // namespace qimg
