// The combining engine of the combine tools: the per-pixel combines, the
// sum with its exposure bookkeeping, the header common to all images, and
// the partial runs into an image set. All of it runs on the GUI thread.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/tavo.h"
#include "imagesets/addlist.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/barmeter.h"
#include "runlib/os.h"
#include "views/vgr.h"

namespace qaddtool {

namespace {

// Builds one image from a range of listed images, either by a per-pixel choice such as median or
// mean, or by a saturating sum. Combine and Sum share the same path: Prepare pins the images and
// gathers size, depth, shared header values and exposure totals, CreateResult makes the target
// from them, the pixels are filled in, and Finish updates the properties and crops. TPrepared
// carries that state and has to live until the pixels are done, because its destruction unpins the
// images. Images of unequal height are aligned on their last stored row and on their left edge.
// The partial runs repeat one of the two paths over consecutive groups of images.
constexpr uint32_t kWaitCursor = 11, kArrowCursor = 0;

// Where an image's pixels are read: its shifted copy when it has one.
struct TSource {
  // Null means there is nothing to read. The width is also the row length in pixels, so rows are
  // addressed without padding.
  const void* data = nullptr;
  int32_t w = 0, h = 0;
  uint32_t bpp = 2;
};

// The shifted copy wins over the original pixels when both exist. A depth other than 4 bytes is
// treated as 16 bits per pixel.
TSource SourceOf(const qimg::CPixels* p) {
  TSource s;
  if (!p) return s;
  s.bpp = p->BytesPerPixel == 4 ? 4 : 2;
  if (p->ShiftedData && p->ShiftedWidth && p->ShiftedDepth) {
    s.data = p->ShiftedData;
    s.w = int32_t(p->ShiftedWidth);
    s.h = int32_t(p->ShiftedDepth);
  } else if (p->HasPixels()) {
    s.data = p->Data;
    s.w = p->Width;
    s.h = p->Depth;
  }
  return s;
}

// The index counts pixels, not bytes, and is 64 bits wide so that row times width does not
// overflow on large images.
uint32_t ReadValue(const TSource& s, int64_t i) {
  return s.bpp == 4 ? static_cast<const uint32_t*>(s.data)[i] : static_cast<const uint16_t*>(s.data)[i];
}

// Adds in 64 bits and then cuts at the limit: 65000 + 1000 with a limit of 65535 gives 65535
// instead of wrapping to 464.
uint32_t SaturatedAdd(uint32_t v, uint32_t add, uint32_t limit) {
  const uint64_t t = uint64_t(v) + add;
  return t > limit ? limit : uint32_t(t);
}

// Values of the header kept only when every image agrees with the first.
enum TCommon : uint32_t {
  // The order matters, since each value indexes kCommonBit. A new entry also needs its case in
  // Known, Differs and CopyCommon; their default branches would otherwise drop it silently.
  kImageType, kTemperature, kFilter, kGain, kSecPixX, kSecPixY, kPixelX, kPixelY, kFocal, kRA, kDec,
  kAzimuth, kAltitude, kAirmass, kLatitude, kLongitude, kElevation, kCommonCount
};
// Their cards (bits of the header mask); the pixel scale has none.
constexpr int kCommonBit[kCommonCount] = {20, 6, 5, 4, -1, -1, 31, 32, 30, 12, 13, 33, 34, 35, 28, 27, 29};

// An image held still for a run: swapped in and never swapped out.
class CHeld {
 public:
  std::vector<qimg::CPixels*> images;
  CHeld() = default;
  // A copy would unpin the same images a second time, so copying is ruled out.
  CHeld(const CHeld&) = delete;
  CHeld& operator=(const CHeld&) = delete;
  ~CHeld() {
    for (qimg::CPixels* p : images) p->Unpin();
  }
  // The pin comes before the swap-in, so the image is already held when its pixels arrive. Each
  // pin taken here is matched by one Unpin in the destructor.
  void Add(qimg::CPixels* p) {
    p->Pin();
    p->SwapIn();
    images.push_back(p);
  }
};

// What the preparation finds over the images taken.
struct TPrepared {
  CHeld held;
  // Holds the images taken in list order, including those without pixels, which still count for
  // exposure and header.
  std::vector<CAddListElem*> elems;
  int32_t width = 0, height = 0;
  uint32_t bpp = 2;
  int32_t minW = 0, minH = 0, extraW = 0, extraH = 0;
  // The rectangle of the result that every image's own pixels cover, in the
  // rows as stored (bottom-up, the images aligned on their last row).
  int32_t cropX0 = 0, cropY0 = 0, cropX1 = 0, cropY1 = 0;
  // Only images with pixels get an entry here, so the index can lag behind that of elems.
  std::vector<std::array<double, 4>> covered;  // per image: x0, y0, x1, y1 within its source
  bool common[kCommonCount] = {};
  const qimg::CPixels* first = nullptr;
  double total = 0;     // every exposure
  double weighted = 0;  // JD of each dated exposure's middle times its length
  double dated = 0;     // the dated exposures' total
};

// Compares one value of an image with that of the first image. Equality is exact except for the
// temperature, and the filter name counts up to 31 characters.
bool Differs(TCommon c, const qimg::CPixels* a, const qimg::CPixels* b) {
  switch (c) {
    case kImageType: return a->ImageType != b->ImageType;
    // Half a degree of drift is accepted, measured from the first image: with -10.0 there, -10.4
    // and -9.6 both pass although they lie 0.8 apart.
    case kTemperature: return std::fabs(a->Temperature - b->Temperature) > 0.5;
    case kFilter: return std::strncmp(a->Filter, b->Filter, 31) != 0;
    case kGain: return a->Gain != b->Gain;
    case kSecPixX: return a->SecPixX != b->SecPixX;
    case kSecPixY: return a->SecPixY != b->SecPixY;
    case kPixelX: return a->PixelSizeX != b->PixelSizeX;
    case kPixelY: return a->PixelSizeY != b->PixelSizeY;
    case kFocal: return a->FocalLength != b->FocalLength;
    case kRA: return a->RA != b->RA;
    case kDec: return a->Dec != b->Dec;
    case kAzimuth: return a->Azimuth != b->Azimuth;
    case kAltitude: return a->Altitude != b->Altitude;
    case kAirmass: return a->Airmass != b->Airmass;
    case kLatitude: return a->Latitude != b->Latitude;
    case kLongitude: return a->Longitude != b->Longitude;
    case kElevation: return a->Elevation != b->Elevation;
    default: return false;
  }
}

// Tells whether a field has been set. Unset fields carry a marker outside the real range, such as
// a declination of 91 or a temperature of -274, and these must not reach the result as if they
// were measured.
bool Known(TCommon c, const qimg::CPixels* p) {
  switch (c) {
    case kImageType: return p->ImageType != 0;
    case kTemperature: return p->Temperature != -274.0;
    case kFilter: return p->Filter[0] != 0;
    case kGain: return p->Gain != 0;
    case kSecPixX: return p->SecPixX != 0;
    case kSecPixY: return p->SecPixY != 0;
    case kPixelX: return p->PixelSizeX != 0;
    case kPixelY: return p->PixelSizeY != 0;
    case kFocal: return p->FocalLength != 0;
    case kRA: return p->RA != -1.0;
    case kDec: return p->Dec != 91.0;
    case kAzimuth: return p->Azimuth != 361.0;
    case kAltitude: return p->Altitude != 91.0;
    case kAirmass: return p->Airmass > 0;
    case kLatitude: return p->Latitude != 91.0;
    case kLongitude: return p->Longitude != 361.0;
    case kElevation: return p->Elevation != -1.0;
    default: return false;
  }
}

// Copies a single field; CreateResult calls it only for values that were known in the first image
// and matched in the images taken.
void CopyCommon(TCommon c, const qimg::CPixels* from, qimg::CPixels* to) {
  switch (c) {
    case kImageType: to->ImageType = from->ImageType; break;
    case kTemperature: to->Temperature = from->Temperature; break;
    case kFilter: std::memcpy(to->Filter, from->Filter, sizeof to->Filter); break;
    case kGain: to->Gain = from->Gain; break;
    case kSecPixX: to->SecPixX = from->SecPixX; break;
    case kSecPixY: to->SecPixY = from->SecPixY; break;
    case kPixelX: to->PixelSizeX = from->PixelSizeX; break;
    case kPixelY: to->PixelSizeY = from->PixelSizeY; break;
    case kFocal: to->FocalLength = from->FocalLength; break;
    case kRA: to->RA = from->RA; break;
    case kDec: to->Dec = from->Dec; break;
    case kAzimuth: to->Azimuth = from->Azimuth; break;
    case kAltitude: to->Altitude = from->Altitude; break;
    case kAirmass: to->Airmass = from->Airmass; break;
    case kLatitude: to->Latitude = from->Latitude; break;
    case kLongitude: to->Longitude = from->Longitude; break;
    case kElevation: to->Elevation = from->Elevation; break;
    default: break;
  }
}

// The taskbar progress and the wait cursor of a run.
class CRunProgress {
 public:
  // The taskbar part is optional, but the wait cursor is set in either case. With no factory
  // installed the pointer is null and Step does nothing.
  explicit CRunProgress(BOOLEAN on) : taskbar(on ? qimgset::CreateTaskbarMirror() : nullptr) {
    vgr::SetStockMouse(kWaitCursor);
    if (taskbar) taskbar->SetProgressState(Main(), qimgset::TBPF_NOPROGRESS);
  }
  // Running in the destructor clears the progress and the cursor on early returns too, for example
  // when no result could be created.
  ~CRunProgress() {
    if (taskbar) {
      taskbar->SetProgressState(Main(), qimgset::TBPF_NOPROGRESS);
      taskbar->Release();
    }
    vgr::SetStockMouse(kArrowCursor);
  }
  void Step(uint64_t done, uint64_t total) {
    if (!taskbar) return;
    taskbar->SetProgressState(Main(), qimgset::TBPF_NORMAL);
    taskbar->SetProgressValue(Main(), done, total);
  }

 private:
  static HWND Main() { return appcore::PTAVO ? appcore::PTAVO->hwnd : nullptr; }
  qimgset::ITaskbarMirror* taskbar;
};

void Comment(qimg::CPixels* p, const std::string& text) { qimg::AppendCommentLine(&p->Header, 71, text.c_str()); }

// Goes through "%s" so that a percent sign in the text is not read as a format; text that is too
// long is cut and still terminated.
void Note(qimg::CPixels* p, const char* text) { std::snprintf(p->OperationNote, sizeof p->OperationNote, "%s", text); }

}  // namespace

// The static fallback keeps the returned reference valid before the application object exists. All
// modes share it then, so a change made through one is seen by the others.
appcore::TCombineSettings& GetAddToolSettings(TAddMode mode) {
  static appcore::TCombineSettings fallback{};
  if (!appcore::PTAVO) return fallback;
  appcore::CWorkspace& s = appcore::PTAVO->settings;
  return mode == amColor ? s.RGBAdd : (mode == amLRGB ? s.RGBCombine : s.ImageAdd);
}

// Sorts v from lo to hi, both inclusive, in place. An empty or one-element range returns at once.
void SortValues(uint32_t* v, int32_t lo, int32_t hi) {
  while (lo < hi) {
    // The first element is the pivot; what is not greater goes left.
    const uint32_t pivot = v[lo];
    // i marks the last place of the part not greater than the pivot. From {5, 9, 3} the scan makes
    // {5, 3, 9} with i = 1, and the swap after it puts the pivot in its final place: {3, 5, 9}.
    int32_t i = lo;
    for (int32_t j = lo + 1; j <= hi; ++j)
      if (v[j] <= pivot) std::swap(v[++i], v[j]);
    std::swap(v[lo], v[i]);
    // Recurse into the smaller part, loop on the larger: the depth stays logarithmic.
    if (i - lo < hi - i) {
      SortValues(v, lo, i - 1);
      lo = i + 1;
    } else {
      SortValues(v, i + 1, hi);
      hi = i - 1;
    }
  }
}

// Adds b to a pixel by pixel and cuts at the top of a's range. A target with fewer bytes per pixel
// than b is refused and left unchanged. Two colour images are added plane by plane, with the
// luminance renewed afterwards; other pairs use the images' own pixels.
void AddPixelsInto(qimg::CPixels* a, qimg::CPixels* b) {
  if (!a || !b || a->BytesPerPixel < b->BytesPerPixel) return;
  // Both images must be in memory before their pointers are read below.
  a->SwapIn();
  b->SwapIn();
  if (a->IsColor() && b->IsColor()) {
    for (qimg::TColorIndex c : {qimg::ciRed, qimg::ciGreen, qimg::ciBlue}) AddPixelsInto(a->Plane(c), b->Plane(c));
    a->CalculateLuminance();
    return;
  }
  const TSource src = SourceOf(b);
  if (!src.data) return;
  TSource dst = SourceOf(a);
  if (!dst.data) return;
  const int32_t rows = std::min(src.h, dst.h), cols = std::min(src.w, dst.w);
  // One of the two skips is 0. With 100 rows in a and 80 in b, skipA is 20: row 0 of b lands on
  // row 20 of a, and row 79 on row 99, so the last rows meet.
  const int32_t skipA = dst.h - rows, skipB = src.h - rows;
  const uint32_t limit = dst.bpp == 4 ? 0xFFFFFFFFu : 65535u;
  for (int32_t y = 0; y < rows; ++y) {
    const int64_t rb = int64_t(y + skipB) * src.w, ra = int64_t(y + skipA) * dst.w;
    for (int32_t x = 0; x < cols; ++x) {
      const uint32_t add = ReadValue(src, rb + x);
      if (dst.bpp == 4) {
        // TSource holds a const pointer because it mostly serves reading; here it came from a,
        // which may be written.
        uint32_t* d = static_cast<uint32_t*>(const_cast<void*>(dst.data)) + ra + x;
        *d = SaturatedAdd(*d, add, limit);
      } else {
        uint16_t* d = static_cast<uint16_t*>(const_cast<void*>(dst.data)) + ra + x;
        *d = uint16_t(SaturatedAdd(*d, add, limit));
      }
    }
  }
}

// --- the lists --------------------------------------------------------------

CImageListBox::CImageListBox() : MarkMode(qimg::vmMark1 | qimg::vmMark2) {
  SubPixelSteps = 64;
  Options = qimgset::aoMeanBackground | qimgset::aoShift;
}

CAddListBox::CAddListBox(TAddMode mode) : Mode(mode), PartialSum(new qimg::CPixels), PreviewSum(new qimg::CPixels) {
  SubPixelSteps = 16;
  Options = qimgset::aoFluxCheck | qimgset::aoMeanBackground | qimgset::aoShift;
  if (mode == amLRGB) Options &= ~uint32_t(qimgset::aoFluxCheck);
}

// The list owns both sums from its constructor on. Setting the pointers to null makes deleting
// them again harmless if Done runs twice.
void CAddListBox::Done() {
  delete PartialSum;
  PartialSum = nullptr;
  delete PreviewSum;
  PreviewSum = nullptr;
  CImageListBox::Done();
}

// A mono list refuses colour images, a colour list refuses mono ones, and an LRGB list takes both.
// A refused image is passed to FreePixels, so after FALSE the caller must not count on it still
// existing.
BOOLEAN CAddListBox::AddPixels(qimg::CPixels* image) {
  if (!image) return FALSE;
  const bool refused = (Mode == amMono && image->IsColor()) || (Mode == amColor && !image->IsColor());
  if (refused) {
    if (appcore::PTAVO) appcore::PTAVO->FreePixels(&image, this, TRUE);
    return FALSE;
  }
  return CImageListBox::AddPixels(image);
}

qimgset::CPixelsListElem* CAddListBox::NewPPixelsListElem(qimg::CPixels* image) {
  auto* e = new CAddListElem(image);
  // Mono images start as luminance until MarkChannel gives them another channel.
  if (Mode == amLRGB) e->Component = image && image->IsColor() ? cmpRGB : cmpLuminance;
  return e;
}

// Assigns the channel to the selected rows, which count from 1. A colour image stays cmpRGB
// whatever was asked for, because it brings its own three planes.
void CAddListBox::MarkChannel(uint32_t component) {
  for (uint32_t row = 1; row <= GetCount(); ++row) {
    if (!GetSelectionStatus(row)) continue;
    CAddListElem* e = AddElemAt(row);
    if (!e) continue;
    e->Component = e->Pixels && e->Pixels->IsColor() ? cmpRGB : component;
    // The visible line keeps its own icon, so it has to be refreshed along with the component.
    if (vcont::CListBoxElem* line = GetElem(row)) line->icon = e->GetIcon();
  }
  InvalidateView();
  ListUpdated();
}

namespace {

// The pixel centres of a source that hold the image's own pixels: all of an
// unshifted image; in a shifted copy, the box inside the image's corners as
// the shift or rotation placed them (whole pixels of a sub-pixel shift only).
std::array<double, 4> Covered(const qimg::CPixels* img, const TSource& s, bool shifted) {
  // Bounds are pixel centres and inclusive: a width of 100 covers 0 to 99.
  if (!shifted) return {0, 0, double(s.w - 1), double(s.h - 1)};
  double xs[4], ys[4];
  const double w = img->Width - 1, h = img->Depth - 1;
  const double cx[4] = {0, w, 0, w}, cy[4] = {0, 0, h, h};
  for (int i = 0; i < 4; ++i) img->ShiftTransform.Transform(cx[i], cy[i], &xs[i], &ys[i]);
  // Sorted corners at x = 2, 5, 98 and 101, as after a slight turn, give the span 5 to 98. After a
  // plain shift the corners coincide in pairs, and the middle two are the true edges.
  std::sort(xs, xs + 4);
  std::sort(ys, ys + 4);
  // The middle two of the corners bound a box inside a turned rectangle.
  return {std::max(0.0, xs[1]), std::max(0.0, ys[1]), std::min(double(s.w - 1), xs[2]),
          std::min(double(s.h - 1), ys[2])};
}

// Steps common to the per-pixel combine and the sum.
void Prepare(CAddListBox* list, int32_t first, int32_t last, TPrepared* p) {
  // The range is zero-based and inclusive while the list rows count from 1. Clamping matters
  // because the last group of a partial run may reach past the end of the list.
  const int32_t count = int32_t(list->ImageCount());
  if (first < 0) first = 0;
  if (last > count - 1) last = count - 1;
  // The reference is the first image of the whole list, not of the range. A partial run therefore
  // keeps a value only where its images agree with that image.
  p->first = list->AddElemAt(1) ? list->AddElemAt(1)->Pixels : nullptr;
  if (p->first)
    for (uint32_t c = 0; c < kCommonCount; ++c) p->common[c] = Known(TCommon(c), p->first);
  bool sized = false;
  for (int32_t i = first; i <= last; ++i) {
    CAddListElem* e = list->AddElemAt(uint32_t(i + 1));
    if (!e || !e->Pixels) continue;
    qimg::CPixels* img = e->Pixels;
    // Held before anything looks at the pixels; the pin lasts as long as p.
    p->held.Add(img);
    p->elems.push_back(e);
    for (uint32_t c = 0; c < kCommonCount; ++c)
      if (p->common[c] && Differs(TCommon(c), img, p->first)) p->common[c] = false;
    const double t = img->ExposureTime;
    p->total += t;
    if (img->ExposureBegin.wYear != 0 && t != 0) {
      // Exposure times are in seconds and Julian dates in days, hence the 86400: a 60 s exposure
      // has its middle 30/86400 of a day after its start. A frame without a year adds to the total
      // alone.
      p->weighted += (os::SystemTimeToJD(img->ExposureBegin) + t / 86400 / 2) * t;
      p->dated += t;
    }
    // From here on only images with pixels count, so an empty one cannot affect size, depth or
    // crop.
    if (!img->HasPixels()) continue;
    // The deepest source decides; one 32-bit image makes the whole result 32 bits.
    p->bpp = std::max(p->bpp, img->BytesPerPixel == 4 ? 4u : 2u);
    const TSource s = SourceOf(img);
    p->width = std::max(p->width, s.w);
    p->height = std::max(p->height, s.h);
    const bool shifted = s.data == img->ShiftedData;
    if (!sized) {
      p->minW = img->Width;
      p->minH = img->Depth;
      sized = true;
    }
    p->minW = std::min(p->minW, img->Width);
    p->minH = std::min(p->minH, img->Depth);
    if (shifted) {
      p->extraW = std::max(p->extraW, s.w - img->Width);
      p->extraH = std::max(p->extraH, s.h - img->Depth);
    }
    p->covered.push_back(Covered(img, s, shifted));
  }
  // Each image's part of the result, then what all of them share.
  bool firstCover = true;
  // Advances only for images with pixels, in step with how covered was filled above.
  size_t k = 0;
  for (CAddListElem* e : p->elems) {
    if (!e->Pixels->HasPixels()) continue;
    const TSource s = SourceOf(e->Pixels);
    const std::array<double, 4>& c = p->covered[k++];
    // For a result 100 rows high and a source of 80 this is 20, the same alignment on the last row
    // as in AddPixelsInto.
    const int32_t top = p->height - s.h;  // the source's first row in the result
    // Rounding inwards keeps whole covered pixels only, and the + 1 makes the end exclusive: 2.3
    // to 97.6 becomes 3 to 98, which is pixels 3 to 97.
    const int32_t x0 = int32_t(std::ceil(c[0])), x1 = int32_t(std::floor(c[2])) + 1;
    const int32_t y0 = top + int32_t(std::ceil(c[1])), y1 = top + int32_t(std::floor(c[3])) + 1;
    if (firstCover) {
      p->cropX0 = x0, p->cropY0 = y0, p->cropX1 = x1, p->cropY1 = y1;
      firstCover = false;
    } else {
      // Intersecting can leave an empty or negative rectangle when the images share no area;
      // Finish checks for that.
      p->cropX0 = std::max(p->cropX0, x0), p->cropY0 = std::max(p->cropY0, y0);
      p->cropX1 = std::min(p->cropX1, x1), p->cropY1 = std::min(p->cropY1, y1);
    }
  }
}

// Other programs' cards for the camera and the field: kept where every image
// carries the same one, beside the system's own cards of the same values.
void KeepForeignCards(const TPrepared& p, qimg::CPixels* r) {
  static const uint32_t kCodes[] = {qimg::fkXPixSz, qimg::fkYPixSz, qimg::fkObjctRA, qimg::fkObjctDec};
  // The const is cast away only for the lookup; the header of the first image is not changed here.
  auto* first = const_cast<qimg::CPixels*>(p.first);
  for (uint32_t code : kCodes) {
    const qimg::TFITSHeadLine* line = first ? qimg::FindHeadLine(&first->Header, code) : nullptr;
    bool shared = line != nullptr;
    for (size_t i = 0; shared && i < p.elems.size(); ++i) {
      const qimg::TFITSHeadLine* l = qimg::FindHeadLine(&p.elems[i]->Pixels->Header, code);
      // The pixel sizes are compared as numbers, the coordinates as text, so two spellings of the
      // same position count as different.
      const bool real = code == qimg::fkXPixSz || code == qimg::fkYPixSz;
      shared = l && (real ? l->Value.Real == line->Value.Real : std::strcmp(l->Value.Text, line->Value.Text) == 0);
    }
    // A card that the result already has wins, which is why this must run after FillFITSHead.
    if (shared && !qimg::FindHeadLine(&r->Header, code)) qimg::AppendHeadLine(&r->Header, *line);
  }
}

// The result of the preparation: its size and depth, the values common to all
// images, the exposure, the header without the comments.
qimg::CPixels* CreateResult(const TPrepared& p, TAddMode mode, uint32_t bpp) {
  // Width and height stay 0 when none of the images taken has pixels, so that case ends here, as
  // does an empty range.
  if (!appcore::PTAVO || p.elems.empty() || p.width < 1 || p.height < 1) return nullptr;
  qimg::CPixels* r = appcore::PTAVO->CreatePixels(p.width, p.height, bpp);
  if (!r) return nullptr;
  // Modes other than mono need the three colour planes besides the image's own pixels.
  if (mode != amMono) r->InitRGB(p.width, p.height, bpp);
  r->ExposureTime = p.total;
  // These three cards are asked for in any case; the others join only when their value is common
  // and has a card.
  uint64_t mask = (uint64_t(1) << 0) | (uint64_t(1) << 1) | (uint64_t(1) << 8);
  for (uint32_t c = 0; c < kCommonCount; ++c) {
    if (!p.common[c]) continue;
    CopyCommon(TCommon(c), p.first, r);
    if (kCommonBit[c] >= 0) mask |= uint64_t(1) << kCommonBit[c];
  }
  // What the frames share stays theirs; the settings fill only the rest.
  const uint64_t own = mask & ((uint64_t(1) << 12) | (uint64_t(1) << 13) | (uint64_t(0x1FF) << 27));
  // The middle comes from the dated exposures alone: an undated frame has no
  // time to weigh, and counting its exposure would pull the middle to year 0.
  if (p.weighted != 0 && p.dated != 0) {
    // Two 60 s exposures with middles at 12:00 and 12:10 give a middle of 12:05 and, with 120 s in
    // total, a begin of 12:04 and an end of 12:06. An undated third frame of 60 s widens this to
    // 12:03:30 and 12:06:30 without moving the middle.
    const double middle = p.weighted / p.dated;
    os::JDToSystemTime(middle - p.total / 2 / 86400, &r->ExposureBegin);
    os::JDToSystemTime(middle + p.total / 2 / 86400, &r->ExposureEnd);
  }
  // Comes after the fields above are set, since the header is to describe them.
  r->FillFITSHead(mask, own);
  KeepForeignCards(p, r);
  return r;
}

// Crops the result in place to the rectangle every image covers.
void Finish(qimg::CPixels* r, const TPrepared& p, TAddMode mode, const char* note) {
  r->CalculateNewProperties();
  r->SetModified(true);
  // With an empty common rectangle the result keeps its full size, even if cropping is switched
  // on.
  if (GetAddToolSettings(mode).CropResultingImage && p.cropX1 > p.cropX0 && p.cropY1 > p.cropY0)
    r->CropFrame(p.cropX0, p.cropY0, p.cropX1 - p.cropX0, p.cropY1 - p.cropY0);
  Note(r, note);
}

// The planes a combine works on: the image itself, or its three colour planes.
std::vector<qimg::CPixels*> PlanesOf(qimg::CPixels* image, TAddMode mode) {
  if (mode == amColor && image->IsColor()) return {image->Red, image->Green, image->Blue};
  return {image};
}

}  // namespace

// Makes each result pixel from the values of all images at that place. The range is zero-based and
// inclusive. An unknown mode is turned away at once, because mode later indexes the comment
// tables. In LRGB mode only the images' own pixels are combined, not their colour planes.
qimg::CPixels* CAddListBox::Combine(uint32_t mode, BOOLEAN level, int32_t first, int32_t last, BOOLEAN progress) {
  if (!ImageCount() || mode > cbMeanNonZero) return nullptr;
  // Levelling adds an offset to the values, which would turn the zeros this mean leaves out into
  // values that count.
  if (mode == cbMeanNonZero) level = FALSE;
  CRunProgress run(progress);
  TPrepared p;
  Prepare(this, first, last, &p);
  qimg::CPixels* r = CreateResult(p, Mode, p.bpp);
  if (!r) return nullptr;
  const size_t n = p.elems.size();
  const uint32_t planes = Mode == amColor ? 3 : 1;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    qimg::CPixels* target = planes == 3 ? r->Plane(qimg::TColorIndex(plane)) : r;
    std::vector<TSource> src(n);
    std::vector<uint32_t> offset(n, 0);
    for (size_t i = 0; i < n; ++i) {
      std::vector<qimg::CPixels*> ps = PlanesOf(p.elems[i]->Pixels, Mode);
      // An image that supplies one plane only is used for each plane asked for, because the index
      // is held to the last entry.
      qimg::CPixels* img = ps[std::min<size_t>(plane, ps.size() - 1)];
      src[i] = SourceOf(img);
    }
    if (level) {
      std::vector<double> mean(n, 0);
      double top = 0;
      for (size_t i = 0; i < n; ++i) {
        std::vector<qimg::CPixels*> ps = PlanesOf(p.elems[i]->Pixels, Mode);
        qimg::CPixels* img = ps[std::min<size_t>(plane, ps.size() - 1)];
        // A negative mean marks statistics that have not been calculated yet.
        if (img->Mean < 0) img->CalculateStatistics();
        mean[i] = img->Mean;
        top = std::max(top, mean[i]);
      }
      // Images are raised to the brightest mean and not lowered, so the offset cannot be negative.
      // Means of 1000 and 1200.4 give offsets of 200 and 0.
      for (size_t i = 0; i < n; ++i) offset[i] = uint32_t(std::floor(top - mean[i] + 0.5));
    }
    const int32_t W = target->Width, H = target->Depth;
    const bool wide = target->BytesPerPixel == 4;
    // One row: a pointer per image to its row (null where it does not cover
    // the row), then per pixel the gathered values.
    auto row = [&](int32_t y, std::vector<uint32_t>& v, std::vector<const void*>& rows) {
      for (size_t i = 0; i < n; ++i) {
        const TSource& s = src[i];
        rows[i] = s.data && y >= H - s.h
                      ? static_cast<const uint8_t*>(s.data) + (int64_t(y - (H - s.h)) * s.w) * s.bpp
                      : nullptr;
      }
      for (int32_t x = 0; x < W; ++x) {
        for (size_t i = 0; i < n; ++i) {
          const TSource& s = src[i];
          if (rows[i] && x < s.w) {
            const uint32_t raw = s.bpp == 4 ? static_cast<const uint32_t*>(rows[i])[x]
                                            : static_cast<const uint16_t*>(rows[i])[x];
            // The offset saturates at the depth of the source, not at that of the result.
            v[i] = offset[i] ? SaturatedAdd(raw, offset[i], s.bpp == 4 ? 0xFFFFFFFFu : 65535u) : raw;
          } else {
            // Where an image has no pixel it still takes part, as a zero raised by its offset. At
            // uneven borders this pulls the minimum and the median down.
            v[i] = offset[i];
          }
        }
        uint32_t out = 0;
        switch (mode) {
          case cbMedian:
            // The value a full sort puts at n / 2.
            std::nth_element(v.begin(), v.begin() + ptrdiff_t(n / 2), v.end());
            // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3,
            // with no averaging.
            out = v[n / 2];
            break;
          case cbMaximum: out = *std::max_element(v.begin(), v.end()); break;
          case cbMinimum: out = *std::min_element(v.begin(), v.end()); break;
          case cbSumNoExtremes: {
            // Fewer than three values leave nothing once both extremes are gone, and the pixel
            // stays 0.
            if (n < 3) break;
            // Every value but one smallest and one largest; exact in double.
            double sum = 0;
            uint32_t lo = v[0], hi = v[0];
            for (uint32_t a : v) {
              sum += a;
              lo = std::min(lo, a);
              hi = std::max(hi, a);
            }
            // From 5, 7, 9 and 20 the sum 41 loses 5 and 20 and leaves 16. If several values tie
            // for an extreme, only one of them is taken away.
            sum -= double(lo) + double(hi);
            const double limit = wide ? 4294967295.0 : 65535.0;
            out = sum > limit ? uint32_t(limit) : uint32_t(sum + 0.5);
            break;
          }
          // The mean of the non-zero values, rounded: 0, 10 and 21 give 15.5 and so 16. The count
          // k also guards the division when all values are zero.
          default: {
            double sum = 0;
            uint32_t k = 0;
            for (uint32_t a : v)
              if (a) sum += a, ++k;
            out = k ? uint32_t(sum / k + 0.5) : 0;
            break;
          }
        }
        if (wide) static_cast<uint32_t*>(target->Data)[int64_t(y) * W + x] = out;
        else static_cast<uint16_t*>(target->Data)[int64_t(y) * W + x] = uint16_t(std::min(out, 65535u));
      }
    };
    // The median of 16-bit sources in a 16-bit result: each row's values side
    // by side, one array per image, fully sorted column-wise by odd-even
    // transposition (n passes); the loops over x vectorise.
    bool narrow = !wide && mode == cbMedian && n >= 2;
    // One 32-bit source sends the whole plane through the general row function, because the
    // buffers below hold 16-bit values.
    for (const TSource& s : src) narrow = narrow && s.bpp == 2;
    auto medianRow = [&](int32_t y, std::vector<uint16_t>& buf) {
      for (size_t i = 0; i < n; ++i) {
        uint16_t* b = buf.data() + i * size_t(W);
        const TSource& s = src[i];
        const uint16_t off = uint16_t(std::min<uint32_t>(offset[i], 65535));
        // Stays 0 where the image does not reach this row, and the fill loop below then writes the
        // offset across the full width, matching the general path.
        int32_t covered = 0;
        if (s.data && y >= H - s.h) {
          covered = std::min(s.w, W);
          const uint16_t* r = static_cast<const uint16_t*>(s.data) + int64_t(y - (H - s.h)) * s.w;
          if (off)
            for (int32_t x = 0; x < covered; ++x) b[x] = uint16_t(std::min<uint32_t>(uint32_t(r[x]) + off, 65535));
          else
            std::memcpy(b, r, size_t(covered) * 2);
        }
        for (int32_t x = covered; x < W; ++x) b[x] = off;
      }
      // Even passes compare arrays 0-1, 2-3 and so on, odd passes 1-2, 3-4. The values 9, 5, 1
      // become 5, 9, 1, then 5, 1, 9, then 1, 5, 9. Fewer than n passes could leave a value short
      // of its place.
      for (size_t pass = 0; pass < n; ++pass)
        for (size_t i = pass & 1; i + 1 < n; i += 2) {
          uint16_t* a = buf.data() + i * size_t(W);
          uint16_t* c = a + W;
          for (int32_t x = 0; x < W; ++x) {
            const uint16_t lo = std::min(a[x], c[x]), hi = std::max(a[x], c[x]);
            a[x] = lo;
            c[x] = hi;
          }
        }
      // After sorting, array n / 2 holds the same element that nth_element picks in the general
      // path.
      std::memcpy(static_cast<uint16_t*>(target->Data) + int64_t(y) * W, buf.data() + (n / 2) * size_t(W),
                  size_t(W) * 2);
    };
    // Rows over the threads, a block at a time so that the progress (GUI
    // thread only) moves between blocks.
    constexpr int32_t kBlock = 256;
    for (int32_t y0 = 0; y0 < H; y0 += kBlock) {
      if (progress && plane == 0) run.Step(uint64_t(y0), uint64_t(H));
      const int32_t y1 = std::min(H, y0 + kBlock);
      // Small images stay on this thread: starting the team costs more.
      const bool team = int64_t(W) * (y1 - y0) * int64_t(n) >= (int64_t(1) << 20);
#pragma omp parallel if (team)
      {
        // Declared inside the parallel region so that each thread has its own buffers. The sources
        // and offsets are only read, and each thread writes different rows of the target.
        std::vector<uint32_t> v(n);
        std::vector<const void*> rows(n);
        std::vector<uint16_t> buf(narrow ? n * size_t(W) : 0);
#pragma omp for schedule(dynamic, 4)
        for (int32_t y = y0; y < y1; ++y) {
          if (narrow) medianRow(y, buf);
          else row(y, v, rows);
        }
      }
    }
    if (planes == 3) target->CalculateNewProperties();
  }
  // Both tables are indexed by mode, so their order has to follow the values of the cb constants.
  static const char* const kComments[] = {"Image created as median of ", "Image created as maximum of ",
                                          "Image created as minimum of ",
                                          "Image created as sum excluding extremes of ", "Image created as mean of "};
  static const char* const kNotes[] = {"median of multiple images", "maximum of multiple images",
                                       "minimum of multiple images", "sum of multiple images without extremes",
                                       "mean of multiple images"};
  Comment(r, std::string(kComments[mode]) + std::to_string(n) + " images.");
  // Needs the finished planes, hence after the loop.
  if (planes == 3) r->CalculateLuminance();
  Finish(r, p, Mode, kNotes[mode]);
  return r;
}

// Adds the images up, after choosing a depth meant to hold the total. It takes the same
// zero-based, inclusive range as Combine, and returns null for an empty list or when no result can
// be made.
qimg::CPixels* CAddListBox::Sum(int32_t first, int32_t last, BOOLEAN progress) {
  if (!ImageCount()) return nullptr;
  CRunProgress run(progress);
  TPrepared p;
  Prepare(this, first, last, &p);
  const appcore::TCombineSettings& s = GetAddToolSettings(Mode);
  uint32_t bpp = std::max(s.Force32Bits ? 4u : 2u, p.bpp);
  if (bpp == 2 && s.Auto32Bits) {
    // One running total per plane the images go into; luminance and whole
    // colour images share one.
    double totals[4] = {};
    for (CAddListElem* e : p.elems) {
      qimg::CPixels* img = e->Pixels;
      // Maximum is used just below, so missing statistics are calculated first.
      if (img->Mean < 0) img->CalculateStatistics();
      uint32_t slot = 0;
      if (Mode == amLRGB && e->Component >= cmpRed && e->Component <= cmpBlue) slot = e->Component - 1;
      // Adding the maxima bounds the brightest pixel the sum could have, wherever the peaks lie:
      // 40000 and 30000 make 70000, which calls for 32 bits. The estimate may choose 32 bits when
      // the real peak would have fitted.
      totals[slot] += img->Maximum;
      if (totals[slot] > 65535) {
        bpp = 4;
        break;
      }
    }
  }
  qimg::CPixels* r = CreateResult(p, Mode, bpp);
  if (!r) return nullptr;
  // Remembers whether an image went into the result's own pixels, which decides how the luminance
  // is made at the end.
  bool luminance = false;
  uint64_t done = 0;
  for (CAddListElem* e : p.elems) {
    qimg::CPixels* img = e->Pixels;
    if (Mode != amLRGB) {
      AddPixelsInto(r, img);
    } else {
      // A colour image goes to all three planes whatever its component says.
      switch (img->IsColor() ? cmpRGB : e->Component) {
        case cmpRed: AddPixelsInto(r->Red, img); break;
        case cmpGreen: AddPixelsInto(r->Green, img); break;
        case cmpBlue: AddPixelsInto(r->Blue, img); break;
        case cmpRGB:
          for (qimg::TColorIndex c : {qimg::ciRed, qimg::ciGreen, qimg::ciBlue})
            AddPixelsInto(r->Plane(c), img->IsColor() ? img->Plane(c) : img);
          break;
        default:
          AddPixelsInto(r, img);
          luminance = true;
          break;
      }
    }
    if (progress) run.Step(++done, p.elems.size());
  }
  Comment(r, "Image created as sum of " + std::to_string(p.elems.size()) + " images.");
  Comment(r, "File, date, time and exposure time of individual images:");
  for (CAddListElem* e : p.elems) {
    qimg::CPixels* img = e->Pixels;
    char name[40] = "", when[64] = "", line[160];
    img->GetName2(sizeof name, name, 32);
    qimg::AppendDateStr(sizeof when, when, img->ExposureBegin);
    // The size given to strncat counts the characters to append without the terminator, hence the
    // extra - 1.
    std::strncat(when, " ", sizeof when - std::strlen(when) - 1);
    qimg::AppendTimeStr(sizeof when, when, img->ExposureBegin);
    std::snprintf(line, sizeof line, "  %s: %s %.3f", name, when, img->ExposureTime);
    Comment(r, line);
  }
  Comment(r, "Exposure begin and end time were calculated as follows:");
  Comment(r, "  The middle of exposure was calculated as average of all exposures");
  Comment(r, "  weighted by exposure time of each individual exposure.");
  Comment(r, "  Half of the total exposure time was subtracted from the calculated middle");
  Comment(r, "  to calculate exposure begin, half was added to calculate exposure end.");
  if (Mode == amLRGB) {
    for (qimg::TColorIndex c : {qimg::ciRed, qimg::ciGreen, qimg::ciBlue}) r->Plane(c)->CalculateNewProperties();
    // With luminance images present, their sum already lies in the result's own pixels and is
    // applied to the colours; CalculateLuminance would derive it from the planes instead.
    if (luminance) r->ApplyLuminance();
    else r->CalculateLuminance();
  }
  Finish(r, p, Mode, "sum of multiple images");
  return r;
}

namespace {

// Calls make for consecutive groups of k images and puts each result into the set. Ten images with
// k = 4 give the ranges 0-3, 4-7 and 8-11, the last cut to 9 by Prepare. A group without a result
// is left out and the run goes on.
template <typename Make>
void PartialRuns(CAddListBox* list, qimgset::CPixelsListBox* set, uint32_t k, Make make) {
  const uint32_t count = list->ImageCount();
  if (!set || !count || k < 1) return;
  CRunProgress run(TRUE);
  for (uint32_t i = 0; i < count; i += k) {
    run.Step(i, count);
    if (qimg::CPixels* r = make(int32_t(i), int32_t(i + k - 1))) set->AddPixels(r);
    if (i + k >= count) break;
  }
  // The list is told once, after the last group, rather than after each image added.
  set->ListUpdated();
  set->InvalidateView();
}

}  // namespace

void CAddListBox::PartialMedians(qimgset::CPixelsListBox* set, uint32_t k) {
  const BOOLEAN level = GetAddToolSettings(Mode).LevelAverage;
  // The inner runs get FALSE for progress, so the taskbar counts through the outer run's groups
  // and is not reset by each single median.
  PartialRuns(this, set, k, [&](int32_t a, int32_t b) { return Combine(cbMedian, level, a, b, FALSE); });
}

void CAddListBox::PartialSums(qimgset::CPixelsListBox* set, uint32_t k) {
  PartialRuns(this, set, k, [&](int32_t a, int32_t b) { return Sum(a, b, FALSE); });
}

}  // namespace qaddtool
