// Rectangles, points and small numeric helpers shared by every windowed module.
#pragma once

#include <cstdint>

#include "win/base.h"

namespace vcom {

struct TPoint {
  int32_t x;
  int32_t y;
};

struct TPointF {
  float x;
  float y;
};

// {left, top, width, height}; right and bottom edges are exclusive.
class CRect {
 public:
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;

  CRect();
  void Init(int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight);
  void Clear();
  BOOLEAN Empty() const;
  BOOLEAN Equals(const CRect* other) const;
  BOOLEAN SameSize(const CRect* other) const;
  BOOLEAN InRect(TPoint p) const;
  BOOLEAN Contains(const CRect* other) const;
  BOOLEAN Intersect(const CRect* other) const;
  void AndRect(const CRect* other);
  void OrRect(const CRect* other);
  void Move(int32_t dx, int32_t dy);
  void ZoomTL(int32_t dx, int32_t dy);
  void ZoomTR(int32_t dx, int32_t dy);
  void ZoomBR(int32_t dx, int32_t dy);
  void ZoomBL(int32_t dx, int32_t dy);
  void ZoomCenter(int32_t dx, int32_t dy);
  // Scale from 96 dots per inch to the screen's (see SetScreenDPIQuery).
  void AdjustRectToDPI();
  void AdjustWDToDPI(int32_t* w, int32_t* h) const;
};

class CRectF {
 public:
  float left;
  float top;
  float width;
  float height;
  BOOLEAN resized;

  CRectF();
  void Init(float aLeft, float aTop, float aWidth, float aHeight);
  void Clear();
  BOOLEAN Empty() const;
  BOOLEAN Equals(const CRectF* other) const;
  BOOLEAN SameSize(const CRectF* other) const;
  BOOLEAN InRect(TPointF p) const;
  BOOLEAN Contains(const CRectF* other) const;
  BOOLEAN Intersect(const CRectF* other) const;
  void AndRect(const CRectF* other);
  void OrRect(const CRectF* other);
  void Move(float dx, float dy);
  void ZoomTL(float dx, float dy);
  void ZoomTR(float dx, float dy);
  void ZoomBR(float dx, float dy);
  void ZoomBL(float dx, float dy);
  void ZoomCenter(float dx, float dy);
  // Takes the integer rectangle; notes a change of size in `resized`.
  void LoadRect(const CRect* other);
  // Returns `resized` and clears it.
  BOOLEAN SizeChanged();
};

// Screen resolution used by AdjustRectToDPI/AdjustWDToDPI. Until a GUI layer
// installs its query, the screen is taken as 96 x 96 dots per inch.
typedef void (*TScreenDPIQuery)(int32_t* dpiX, int32_t* dpiY);
// Installs the query; null restores the 96 DPI default. Returns the old one.
TScreenDPIQuery SetScreenDPIQuery(TScreenDPIQuery query);
// Current resolution; values below 1 from a query count as 96.
void GetScreenDPI(int32_t* dpiX, int32_t* dpiY);

int32_t MinInt(int32_t a, int32_t b);
int32_t MaxInt(int32_t a, int32_t b);
uint32_t MinCard(uint32_t a, uint32_t b);
uint32_t MaxCard(uint32_t a, uint32_t b);
int64_t MinInt64(int64_t a, int64_t b);
int64_t MaxInt64(int64_t a, int64_t b);
int64_t MinIntPtr(int64_t a, int64_t b);
int64_t MaxIntPtr(int64_t a, int64_t b);
uint64_t MinCard64(uint64_t a, uint64_t b);
uint64_t MaxCard64(uint64_t a, uint64_t b);
uint64_t MinCardPtr(uint64_t a, uint64_t b);
uint64_t MaxCardPtr(uint64_t a, uint64_t b);
// A NaN on either side gives the second argument.
float MinReal(float a, float b);
float MaxReal(float a, float b);

uint8_t HiByte(uint16_t v);
uint8_t LoByte(uint16_t v);
uint16_t HiWord(uint32_t v);
uint16_t LoWord(uint32_t v);
uint16_t HiCard(uint32_t v);
uint16_t LoCard(uint32_t v);
int16_t HiInt(uint32_t v);
int16_t LoInt(uint32_t v);

}  // namespace vcom
