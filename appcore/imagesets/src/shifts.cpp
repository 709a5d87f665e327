// Shifts of listed images: typed, from marked stars or from the automatic
// alignment, and the shifted copies on one canvas that blink and combine use.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "imagesets/addlist.h"
#include "catalog/geometry.h"
#include "image/imageview.h"
#include "image/pixels.h"

namespace qaddtool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Brings an angle into the range above -pi up to and including pi, one full turn at a time.
// Exactly -pi comes back as pi, so a half turn has a single value.
double FoldAngle(double a) {
  while (a <= -kPi) a += 2 * kPi;
  while (a > kPi) a -= 2 * kPi;
  return a;
}

// Zero coordinates stand for no mark, which is what SetShift and ClearAllShifts write to remove
// one.
bool HasStar1(const CImageListElem* e) { return e->Star1X > 0 && e->Star1Y > 0; }
bool HasStar2(const CImageListElem* e) { return e->Star2X > 0 && e->Star2Y > 0; }

void DropPairs(qimg::CPixels* p) {
  if (p) p->ClearMatchedStars();
}

// An element with its working transform, kept apart from the image until the canvas has been
// accepted.
struct TPlanned {
  CImageListElem* elem;
  qcat::CAstrometryData t, inv;
};

void Translation(TPlanned* p, double dx, double dy) {
  p->t.Clear();
  p->t.C = dx;
  p->t.F = dy;
  p->inv.Clear();
  p->inv.C = -dx;
  p->inv.F = -dy;
}

void Rotation(TPlanned* p, double dx, double dy, double angle) {
  p->t.SetTransformation(dx, dy, angle);
  p->inv.Clear();
  qcat::InverseTransformationToCenter(p->t, &p->inv);
}

// The bytes of one shifted copy of an image on the canvas, its planes included.
uint64_t CopyBytes(const qimg::CPixels* p, int64_t w, int64_t h) {
  // Samples count as four bytes or two. A colour image has four planes, so a 100 x 100 canvas at
  // two bytes takes 20000 bytes in mono and 80000 in colour.
  const uint64_t one = uint64_t(w) * uint64_t(h) * (p->BytesPerPixel == 4 ? 4 : 2);
  return p->IsColor() ? 4 * one : one;
}

}  // namespace

// Without an active row, the element whose pixels the preview shows is taken; null when neither
// exists.
CImageListElem* CImageListBox::GetActiveElem() const {
  if (Elements.active) return static_cast<CImageListElem*>(Elements.active);
  if (!Preview || !Preview->Pixels) return nullptr;
  for (auto* e = static_cast<CImageListElem*>(Elements.first); e; e = static_cast<CImageListElem*>(e->next))
    if (e->Pixels == Preview->Pixels) return e;
  return nullptr;
}

// Only stores the numbers; ApplyShifts makes the copies. The stars are cleared because ApplyShifts
// prefers marks to stored offsets and would overwrite the typed values.
void CImageListBox::SetShift(double x, double y, double angle) {
  CImageListElem* e = GetActiveElem();
  if (!e) return;
  e->OffsetX = x;
  e->OffsetY = y;
  e->Angle = angle;
  e->Star1X = e->Star1Y = e->Star2X = e->Star2Y = 0;
  DropPairs(e->Pixels);
}

// The old offsets go to zero, so an image whose marks are still incomplete is planned unshifted.
void CImageListBox::MarkStar1(double x, double y) {
  CImageListElem* e = GetActiveElem();
  if (!e) return;
  e->Star1X = x;
  e->Star1Y = y;
  e->OffsetX = e->OffsetY = e->Angle = 0;
}

void CImageListBox::MarkStar2(double x, double y) {
  CImageListElem* e = GetActiveElem();
  if (!e) return;
  e->Star2X = x;
  e->Star2Y = y;
  e->OffsetX = e->OffsetY = e->Angle = 0;
}

void CImageListBox::ClearAllShifts() {
  for (auto* e = static_cast<CImageListElem*>(Elements.first); e; e = static_cast<CImageListElem*>(e->next)) {
    e->OffsetX = e->OffsetY = e->Angle = 0;
    e->Star1X = e->Star1Y = e->Star2X = e->Star2Y = 0;
    if (e->Pixels) {
      e->Pixels->ClearShiftedData();
      DropPairs(e->Pixels);
    }
  }
  if (Preview) Preview->UnmarkStars();
}

// Reads the shifts back from each image's transform: C and F are the translation, and the angle
// comes from the D and A terms. The stars are cleared so that a later ApplyShifts uses these
// values.
void CImageListBox::TakeAlignment() {
  for (auto* e = static_cast<CImageListElem*>(Elements.first); e; e = static_cast<CImageListElem*>(e->next)) {
    if (!e->Pixels) continue;
    const qcat::CAstrometryData& t = e->Pixels->ShiftTransform;
    e->OffsetX = t.C;
    e->OffsetY = t.F;
    e->Angle = FoldAngle(std::atan2(t.D, t.A));
    e->Star1X = e->Star1Y = e->Star2X = e->Star2Y = 0;
    DropPairs(e->Pixels);
  }
}

// The first element is the reference. Works in three passes: plan the transforms, size and check
// the canvas, then store the shifts and make the copies. Returns FALSE without a message when the
// first element is absent or has no pixels.
BOOLEAN CImageListBox::ApplyShifts() {
  auto* e0 = static_cast<CImageListElem*>(Elements.first);
  if (!e0 || !e0->Pixels) return FALSE;
  qimg::CPixels* r0 = e0->Pixels;
  const bool rotation = (Options & qimgset::aoRotation) != 0;
  std::vector<TPlanned> plan;
  for (auto* e = e0; e; e = static_cast<CImageListElem*>(e->next))
    if (e->Pixels) plan.push_back({e, {}, {}});
  // The new shifts go into the plan first: a refused canvas changes nothing.
  std::vector<double> offsets;  // x, y, angle per planned element
  // Marks count only when the reference has them too, and with rotation both of its stars are
  // needed. Otherwise the stored offsets apply, to the reference as well.
  const bool markedRef = rotation ? HasStar1(e0) && HasStar2(e0) : HasStar1(e0);
  for (TPlanned& p : plan) {
    CImageListElem* e = p.elem;
    double x = e->OffsetX, y = e->OffsetY, a = e->Angle;
    if (markedRef && e == e0) {
      p.t.Clear();
      p.inv.Clear();
      x = y = a = 0;
    } else if (!rotation) {
      if (markedRef && HasStar1(e)) {
        // A reference star at (30, 20) and this image's at (33, 18) give a shift of (-3, 2).
        x = e0->Star1X - e->Star1X;
        y = e0->Star1Y - e->Star1Y;
        a = 0;
      }
      Translation(&p, x, y);
    } else if (markedRef && HasStar1(e) && HasStar2(e)) {
      if (qcat::CalculateTransformation2(e0->Star1X, e0->Star1Y, e0->Star2X, e0->Star2Y, e->Star1X, e->Star1Y,
                                         e->Star2X, e->Star2Y, &p.t)) {
        p.inv.Clear();
        qcat::InverseTransformationToCenter(p.t, &p.inv);
        x = p.t.C;
        y = p.t.F;
        a = FoldAngle(std::atan2(p.t.D, p.t.A));
      } else {
        // No transformation came out of the two pairs, so the image stays where it is and its
        // offsets become zero.
        p.t.Clear();
        p.inv.Clear();
        x = y = a = 0;
      }
    } else {
      Rotation(&p, x, y, a);
    }
    offsets.insert(offsets.end(), {x, y, a});
  }
  // The canvas: every transformed frame and the reference's own.
  double left = 0, top = 0, right = r0->Width - 1, bottom = r0->Depth - 1;
  // All four corners are needed, since a turn can make any of them the outermost.
  for (TPlanned& p : plan) {
    qimg::CPixels* img = p.elem->Pixels;
    const double cx[4] = {0, double(img->Width - 1), 0, double(img->Width - 1)};
    const double cy[4] = {0, 0, double(img->Depth - 1), double(img->Depth - 1)};
    for (int i = 0; i < 4; ++i) {
      double x, y;
      p.t.Transform(cx[i], cy[i], &x, &y);
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // A 64 x 48 image moved by (-3, 2) over a reference of the same size spans x from -3 to 63 and y
  // from 0 to 49, so the canvas is 67 x 50.
  const double w = std::ceil(right) - std::floor(left) + 1, h = std::ceil(bottom) - std::floor(top) + 1;
  // Typed offsets up to 10000 pixels make canvases of many gigabytes per image:
  // the total is checked before anything is allocated.
  uint64_t total = 0;
  // Tested before the casts below: the area limit keeps both sides within int32_t and a plane of
  // four-byte samples within 32 bits.
  bool fits = std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w * h <= 4294967295.0 / 4;
  for (TPlanned& p : plan) {
    if (!fits) break;
    const uint64_t one = CopyBytes(p.elem->Pixels, int64_t(w), int64_t(h));
    fits = one / (p.elem->Pixels->IsColor() ? 4 : 1) <= 0xFFFFFFFFull;
    total += one;
  }
  uint64_t available = 0;
  // Without a working probe, only the size limits decide.
  if (fits && appcore::CTAVO::memoryProbe && appcore::CTAVO::memoryProbe(&available)) {
    uint64_t freed = 0;  // the old copies go when the new ones come
    for (TPlanned& p : plan) freed += p.elem->Pixels->ShiftedDataSize;
    fits = total <= available + freed;
  }
  if (!fits) {
    char need[96];
    std::snprintf(need, sizeof need, "A canvas of %.0f x %.0f pixels needs %.1f MiB for %u images.", w, h,
                  double(total) / 1048576.0, unsigned(plan.size()));
    appcore::ShowMessage(appcore::mtError, 37, "Not enough memory for shifted images", uint32_t(std::strlen(need)),
                         need);
    return FALSE;
  }
  size_t k = 0;
  for (TPlanned& p : plan) {
    CImageListElem* e = p.elem;
    e->OffsetX = offsets[k++];
    e->OffsetY = offsets[k++];
    e->Angle = offsets[k++];
    // Moves the origin to the canvas corner. With left at -3 the reference's C becomes 3, while
    // the stored offsets stay relative to the reference.
    p.t.C -= left;
    p.t.F -= top;
    qimg::CPixels* img = e->Pixels;
    // Both directions change under one lock, and the inverse is computed anew because the origin
    // has just moved.
    EnterCriticalSection(&img->Lock);
    img->ShiftTransform = p.t;
    img->ShiftInverse.Clear();
    qcat::InverseTransformationToCenter(img->ShiftTransform, &img->ShiftInverse);
    LeaveCriticalSection(&img->Lock);
    img->Pin();
    if (rotation) img->Transform(int32_t(w), int32_t(h));
    else if (SubPixelSteps <= 1) img->Shift(int32_t(w), int32_t(h));
    else img->SubPixelShift(int32_t(SubPixelSteps), int32_t(w), int32_t(h));
    img->Unpin();
  }
  CanvasWidth = int32_t(w);
  CanvasHeight = int32_t(h);
  if (Preview) {
    Preview->DeleteBitmap();
    Preview->InvalidateView();
  }
  return TRUE;
}

}  // namespace qaddtool
