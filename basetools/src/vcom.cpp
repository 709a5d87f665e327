/*
 * Provides integer and float rectangles, held as corner plus size, with scaling from 96 DPI to the
 * screen's DPI and small number helpers. The DPI comes from a replaceable callback, which the
 * integer rectangle's adjust methods reach through GetScreenDPI. Integer edge tests and unions
 * work in 64 bits and clamp the result, while moves and zooms wrap at 32 bits. The float rectangle
 * can be loaded from an integer one, and it then remembers a size change until SizeChanged is
 * called.
 */
#include "basetools/vcom.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vcom {

namespace {

// Rectangles near the int32 limits must not overflow (undefined behaviour);
// the field arithmetic wraps like the 32-bit registers it was written for.
inline int32_t Add(int32_t a, int32_t b) {
  // Signed overflow is undefined in C++, while unsigned addition wraps, hence the detour through
  // uint32_t.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::atomic<TScreenDPIQuery> gDPIQuery{nullptr};

int32_t ScaleToDPI(int32_t value, int32_t dpi) {
  double v = static_cast<double>(value) * (static_cast<double>(dpi) / 96.0);
  // Rounds toward zero: at 120 DPI, 7 gives 8.75 and so 8, and -7 gives -8. The range checks must
  // come before the cast, because converting an out-of-range double to int32_t is undefined.
  v = std::trunc(v);
  if (!(v >= static_cast<double>(INT32_MIN))) return INT32_MIN;
  if (v > static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

// Swaps the callback in one atomic step and returns the previous one, so a caller can put it back.
// Null brings back the fixed 96 DPI.
TScreenDPIQuery SetScreenDPIQuery(TScreenDPIQuery query) { return gDPIQuery.exchange(query); }

void GetScreenDPI(int32_t* dpiX, int32_t* dpiY) {
  // The defaults are set before the callback runs, so an axis it leaves alone stays at 96. The
  // pointer is loaded once, so the one tested is the one called even if another thread replaces
  // it.
  int32_t x = 96, y = 96;
  if (TScreenDPIQuery q = gDPIQuery.load()) {
    q(&x, &y);
    if (x < 1) x = 96;
    if (y < 1) y = 96;
  }
  if (dpiX) *dpiX = x;
  if (dpiY) *dpiY = y;
}

// ---- CRect ----

CRect::CRect() : left(0), top(0), width(0), height(0) {}

void CRect::Init(int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight) {
  left = aLeft;
  top = aTop;
  width = aWidth;
  height = aHeight;
}

void CRect::Clear() { Init(0, 0, 0, 0); }

BOOLEAN CRect::Empty() const { return width <= 0 || height <= 0; }

BOOLEAN CRect::Equals(const CRect* o) const {
  return left == o->left && top == o->top && width == o->width && height == o->height;
}

BOOLEAN CRect::SameSize(const CRect* o) const { return width == o->width && height == o->height; }

// The left and top edges belong to the rectangle, the right and bottom ones don't: left 10 with
// width 5 covers 10 to 14. The sums are 64-bit so that they can't overflow near the int32 limits.
BOOLEAN CRect::InRect(TPoint p) const {
  return left <= p.x && int64_t(p.x) < int64_t(left) + width && top <= p.y &&
         int64_t(p.y) < int64_t(top) + height;
}

// Shared edges are allowed, so a rectangle contains itself.
BOOLEAN CRect::Contains(const CRect* o) const {
  return o->left >= left && int64_t(o->left) + o->width <= int64_t(left) + width && o->top >= top &&
         int64_t(o->top) + o->height <= int64_t(top) + height;
}

BOOLEAN CRect::Intersect(const CRect* o) const {
  // The first test is o->left + o->width > left rearranged. Rectangles that merely touch don't
  // intersect: with left 0 and width 10, another at left 10 fails 10 < 10.
  return int64_t(left) - o->width < o->left && int64_t(o->left) < int64_t(left) + width &&
         int64_t(top) - o->height < o->top && int64_t(o->top) < int64_t(top) + height;
}

void CRect::AndRect(const CRect* o) {
  // The far edges must be computed before left and top change, since they depend on the old
  // corner. Spans 0 to 10 and 5 to 20 give r = 10, left = 5 and width = 5; without overlap the
  // size becomes 0.
  int64_t r = std::min(int64_t(left) + width, int64_t(o->left) + o->width);
  int64_t b = std::min(int64_t(top) + height, int64_t(o->top) + o->height);
  left = std::max(left, o->left);
  top = std::max(top, o->top);
  width = Clamp32(std::max<int64_t>(r - left, 0));
  height = Clamp32(std::max<int64_t>(b - top, 0));
}

// Empty rectangles get no special treatment: a cleared one joined with (10, 10, 5, 5) gives (0, 0,
// 15, 15), because its corner counts.
void CRect::OrRect(const CRect* o) {
  int64_t r = std::max(int64_t(left) + width, int64_t(o->left) + o->width);
  int64_t b = std::max(int64_t(top) + height, int64_t(o->top) + o->height);
  left = std::min(left, o->left);
  top = std::min(top, o->top);
  width = Clamp32(r - left);
  height = Clamp32(b - top);
}

void CRect::Move(int32_t dx, int32_t dy) {
  left = Add(left, dx);
  top = Add(top, dy);
}

// The two letters of the zoom names tell which corner moves outward; the opposite corner stays,
// because size and position change by the same amount. Negative values shrink.
void CRect::ZoomTL(int32_t dx, int32_t dy) {
  left = Sub(left, dx);
  top = Sub(top, dy);
  ZoomBR(dx, dy);
}

void CRect::ZoomTR(int32_t dx, int32_t dy) {
  top = Sub(top, dy);
  ZoomBR(dx, dy);
}

void CRect::ZoomBR(int32_t dx, int32_t dy) {
  width = Add(width, dx);
  height = Add(height, dy);
}

void CRect::ZoomBL(int32_t dx, int32_t dy) {
  left = Sub(left, dx);
  ZoomBR(dx, dy);
}

void CRect::ZoomCenter(int32_t dx, int32_t dy) {
  ZoomBR(dx, dy);
  // dx is the total growth, not the growth per side. Division drops the remainder, so for dx = 5
  // the left edge moves by 2 and the right edge by 3.
  left = Sub(left, dx / 2);
  top = Sub(top, dy / 2);
}

void CRect::AdjustRectToDPI() {
  int32_t dx, dy;
  GetScreenDPI(&dx, &dy);
  // Each field is truncated on its own, so edges may differ from a scaled edge: at 144 DPI, left 1
  // and width 1 both stay 1, putting the right edge at 2 rather than 3.
  left = ScaleToDPI(left, dx);
  width = ScaleToDPI(width, dx);
  top = ScaleToDPI(top, dy);
  height = ScaleToDPI(height, dy);
}

// Scales the caller's values in place and doesn't touch the rectangle; either pointer may be null.
void CRect::AdjustWDToDPI(int32_t* w, int32_t* h) const {
  int32_t dx, dy;
  GetScreenDPI(&dx, &dy);
  if (w) *w = ScaleToDPI(*w, dx);
  if (h) *h = ScaleToDPI(*h, dy);
}

// ---- CRectF ----

CRectF::CRectF() : left(0), top(0), width(0), height(0), resized(TRUE) {}

// Leaves resized alone, so setting the fields this way is not reported by SizeChanged.
void CRectF::Init(float aLeft, float aTop, float aWidth, float aHeight) {
  left = aLeft;
  top = aTop;
  width = aWidth;
  height = aHeight;
}

void CRectF::Clear() { Init(0, 0, 0, 0); }

BOOLEAN CRectF::Empty() const { return width <= 0 || height <= 0; }

BOOLEAN CRectF::Equals(const CRectF* o) const {
  return left == o->left && top == o->top && width == o->width && height == o->height;
}

BOOLEAN CRectF::SameSize(const CRectF* o) const { return width == o->width && height == o->height; }

BOOLEAN CRectF::InRect(TPointF p) const {
  return left <= p.x && p.x < left + width && top <= p.y && p.y < top + height;
}

BOOLEAN CRectF::Contains(const CRectF* o) const {
  return o->left >= left && o->left + o->width <= left + width && o->top >= top &&
         o->top + o->height <= top + height;
}

BOOLEAN CRectF::Intersect(const CRectF* o) const {
  return left - o->width < o->left && o->left < left + width && top - o->height < o->top &&
         o->top < top + height;
}

void CRectF::AndRect(const CRectF* o) {
  // As in the integer form, the far edges are taken before the corner is overwritten.
  float r = std::min(left + width, o->left + o->width);
  float b = std::min(top + height, o->top + o->height);
  left = std::max(left, o->left);
  top = std::max(top, o->top);
  width = r - left < 0 ? 0.0f : r - left;
  height = b - top < 0 ? 0.0f : b - top;
}

void CRectF::OrRect(const CRectF* o) {
  float r = std::max(left + width, o->left + o->width);
  float b = std::max(top + height, o->top + o->height);
  left = std::min(left, o->left);
  top = std::min(top, o->top);
  width = r - left;
  height = b - top;
}

void CRectF::Move(float dx, float dy) {
  left += dx;
  top += dy;
}

void CRectF::ZoomTL(float dx, float dy) {
  left -= dx;
  top -= dy;
  ZoomBR(dx, dy);
}

void CRectF::ZoomTR(float dx, float dy) {
  top -= dy;
  ZoomBR(dx, dy);
}

void CRectF::ZoomBR(float dx, float dy) {
  width += dx;
  height += dy;
}

void CRectF::ZoomBL(float dx, float dy) {
  left -= dx;
  ZoomBR(dx, dy);
}

void CRectF::ZoomCenter(float dx, float dy) {
  ZoomBR(dx, dy);
  // Halving is done in float, so odd amounts are split evenly, unlike in the integer version.
  left -= 0.5f * dx;
  top -= 0.5f * dy;
}

void CRectF::LoadRect(const CRect* o) {
  // Must compare before the fields are overwritten. The flag is only ever set here, so a change
  // stays pending through later loads of equal size.
  if (width != static_cast<float>(o->width) || height != static_cast<float>(o->height)) resized = TRUE;
  left = static_cast<float>(o->left);
  top = static_cast<float>(o->top);
  width = static_cast<float>(o->width);
  height = static_cast<float>(o->height);
}

// Reading the flag clears it. The first call on a new object returns TRUE, since the constructor
// sets the flag.
BOOLEAN CRectF::SizeChanged() {
  BOOLEAN r = resized;
  resized = FALSE;
  return r;
}

// ---- numbers ----

int32_t MinInt(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t MaxInt(int32_t a, int32_t b) { return a > b ? a : b; }
uint32_t MinCard(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t MaxCard(uint32_t a, uint32_t b) { return a > b ? a : b; }
int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t MinIntPtr(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t MaxIntPtr(int64_t a, int64_t b) { return a > b ? a : b; }
uint64_t MinCard64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t MaxCard64(uint64_t a, uint64_t b) { return a > b ? a : b; }
uint64_t MinCardPtr(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t MaxCardPtr(uint64_t a, uint64_t b) { return a > b ? a : b; }
// Comparisons with NaN are false, so if either argument is NaN the second one is returned; the
// order of arguments then matters.
float MinReal(float a, float b) { return a < b ? a : b; }
float MaxReal(float a, float b) { return a > b ? a : b; }

uint8_t HiByte(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t LoByte(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint16_t HiWord(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t LoWord(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
uint16_t HiCard(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t LoCard(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
// Unlike HiWord, this keeps the sign: 0xFFFE0003 gives -2 here and 3 from LoInt.
int16_t HiInt(uint32_t v) { return static_cast<int16_t>(v >> 16); }
int16_t LoInt(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }

}  // namespace vcom
