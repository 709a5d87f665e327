// Display mapping: zoom steps, image and view coordinates, the per-pixel
// lookup and the permanent stretch through the display curve.
#include <cmath>
#include <cstring>
#include <vector>

#include "numwork/frame.h"
#include "fits/coords.h"
#include "image/pixels.h"
#include "runlib/Storage.h"

namespace qimg {

// Converts between image pixels and view positions, and between samples and display levels. A zoom
// step z above 0 enlarges z + 1 times, one below 0 reduces 1 - z times, and 0 is 1:1. PixelsToView
// and ViewToPixels add the vertical flip and, on request, the transform of a shifted image.
// Lookup16 and Lookup32 map single samples through Low, High and the lookup table, while Stretch
// writes such a mapping into the samples themselves and resets the display range.
int32_t ZoomValueToView(int32_t v, int32_t zoom) {
  if (zoom > 0) return v * (zoom + 1);
  if (zoom < 0) return v / (1 - zoom);
  return v;
}

// Division truncates, so a round trip may lose the remainder: at zoom -2 image 7 becomes view 2
// and returns as 6.
int32_t ZoomValueToImage(int32_t v, int32_t zoom) {
  if (zoom > 0) return v / (zoom + 1);
  if (zoom < 0) return v * (1 - zoom);
  return v;
}

void ZoomToString(int32_t zoom, uint32_t high, char* text) {
  if (high < 3 || !text) return;
  // The limit keeps the factor to one digit: zoom 2 gives 3:1, zoom -8 gives 1:9.
  if (zoom < -8 || zoom > 8) zoom = zoom < 0 ? -8 : 8;
  if (zoom == 0) {
    if (high < 4) return;
    std::memcpy(text, "1:1", 4);
    return;
  }
  if (zoom > 0) {
    text[0] = char('1' + zoom);
    text[1] = ':';
    text[2] = '1';
  } else {
    text[0] = '1';
    text[1] = ':';
    text[2] = char('1' - zoom);
  }
  // A buffer of exactly 3 characters is filled without a terminator.
  if (high > 3) text[3] = 0;
}

int32_t CPixels::ZoomToView(int32_t v) const { return ZoomValueToView(v, Zoom); }
int32_t CPixels::ZoomToImage(int32_t v) const { return ZoomValueToImage(v, Zoom); }

void CPixels::SetMaxZoom() {
  if (Width > 0) {
    // For widths up to 32767 the enlarged width stays within 32767: Width 5000 gives 6 - 1 = 5,
    // and 5000 * 6 = 30000.
    const int32_t z = 32767 / Width - 1;
    MaxZoom = z < 7 ? z : 7;
  } else {
    MaxZoom = 7;
  }
}

void CPixels::PixelsToView(int32_t* x, int32_t* y, BOOLEAN useShift) const {
  if (!Data && !SwappedOut) return;
  if (useShift && (ShiftedData || ShiftedSwappedOut)) {
    const qcat::CAstrometryData& t = ShiftTransform;
    // Both results are computed before either is stored, because the second still needs the old x.
    const int32_t xs = qcat::Round(t.A * *x + t.B * *y + t.C);
    const int32_t ys = qcat::Round(t.D * *x + t.E * *y + t.F);
    *x = xs;
    *y = int32_t(ShiftedDepth) - ys - 1;
  } else {
    *y = Depth - *y - 1;
  }
  *x = ZoomToView(*x);
  *y = ZoomToView(*y);
}

void CPixels::ViewToPixels(int32_t* x, int32_t* y, BOOLEAN useShift) const {
  if (!Data && !SwappedOut) return;
  *x = ZoomToImage(*x);
  *y = ZoomToImage(*y);
  if (useShift && (ShiftedData || ShiftedSwappedOut)) {
    // Undoes PixelsToView in reverse order: zoom first, then the flip, then the inverse transform.
    const int32_t yy = int32_t(ShiftedDepth) - *y - 1;
    const qcat::CAstrometryData& t = ShiftInverse;
    const int32_t xs = qcat::Round(t.A * *x + t.B * yy + t.C);
    const int32_t ys = qcat::Round(t.D * *x + t.E * yy + t.F);
    *x = xs;
    *y = ys;
  } else {
    *y = Depth - *y - 1;
  }
}

namespace {
// The table index of a value inside (Low, High); a range that is not a
// multiple of the shift would reach one past the end, so it is clamped.
inline uint8_t LookupValue(uint32_t v, uint32_t low, uint32_t high, uint32_t shift,
                           const uint8_t* table, uint64_t size) {
  // Tested before Low, so a value equal to both limits gives 255.
  if (v >= high) return 255;
  if (v <= low) return 0;
  if (!table || size == 0) return 0;
  // With low 100 and shift 2, the value 500 reads entry 400 >> 2 = 100.
  uint64_t i = uint64_t(v - low) >> shift;
  if (i >= size) i = size - 1;
  return table[i];
}
}  // namespace

uint8_t CPixels::Lookup16(const uint16_t* v) const {
  return LookupValue(*v, Low, High, LookupShift, LookupTable, LookupTableSize);
}

uint8_t CPixels::Lookup32(const uint32_t* v) const {
  return LookupValue(*v, Low, High, LookupShift, LookupTable, LookupTableSize);
}

void CPixels::Stretch() {
  SwapIn();
  // The unsigned difference High - Low below would wrap otherwise.
  if (Low > High) Low = High;
  if (IsColor()) {
    for (CPixels* p : {Red, Green, Blue}) {
      // Each plane is stretched with its own Low, High and Curve.
      p->Stretch();
    }
    // The planes are 16-bit now; the luminance follows them.
    CalculateLuminance();
  } else if (HasPixels()) {
    uint64_t r = uint64_t(High - Low);
    uint32_t s = 0;
    // Halves the range until 16 bits hold it: 200000 becomes 50000 with s = 2.
    while (r > 65535) {
      r >>= 1;
      ++s;
    }
    std::vector<uint16_t> table(size_t(r ? r : 1));
    if (r) {
      if (Curve == 0) {
        for (uint64_t i = 0; i < r; ++i) table[i] = uint16_t((i * 65535u) / r);
      } else {
        const float b = CurveBases[(Curve > 0 ? Curve : -Curve) - 1];
        const float invB = 1.0f / b, invN = 1.0f / float(r);
        float counter = 0.0f;
        for (uint64_t i = 0; i < r; ++i, counter += 1.0f) {
          // A positive curve rises as b^(t - 1) * t; a negative one is its mirror image, counted
          // from the top and subtracted from 65535. For b = 4 and t = 0.5 they give 16384 and
          // 49151.
          const float t = Curve > 0 ? counter * invN : (float(r) - counter) * invN;
          uint32_t e = uint32_t(std::trunc(std::pow(b, t) * invB * (t * 65535.0f) + 0.5f));
          if (e > 65535) e = 65535;
          table[i] = uint16_t(Curve > 0 ? e : 65535 - e);
        }
      }
    }
    const uint64_t n = uint64_t(Width) * uint64_t(Depth);
    uint16_t* out = nullptr;
    Storage::Allocate(&out, n * 2);
    auto map = [&](uint32_t v) -> uint16_t {
      if (v <= Low) return 0;
      if (v < High) {
        uint64_t i = uint64_t(v - Low) >> s;
        // An odd range loses its last bit when halved: for a range of 65537, r is 32768, but
        // offset 65536 also shifts to 32768, one past the end.
        if (i >= r) i = r ? r - 1 : 0;
        return table[i];
      }
      return 65535;
    };
    if (BytesPerPixel == 2) {
      const auto* p = static_cast<const uint16_t*>(Data);
      for (uint64_t i = 0; i < n; ++i) out[i] = map(p[i]);
    } else {
      const auto* p = static_cast<const uint32_t*>(Data);
      for (uint64_t i = 0; i < n; ++i) out[i] = map(p[i]);
    }
    // The old samples are the source of the mapping, so they are released only now.
    Storage::Free(&Data);
    Data = out;
    DataSize = uint32_t(n * 2);
    BytesPerPixel = 2;
  } else {
    return;
  }
  BytesPerPixel = 2;
  SetHeadBitpix(&Header, 16);
  CalculateStatistics();
  // The range and curve are now part of the samples; resetting them keeps the display from
  // applying them twice. The histogram and lookup table are rebuilt after this reset.
  High = 65535;
  Low = 0;
  Bits = 16;
  Curve = 0;
  CalculateHistogram();
  CalculateLookupTable();
  DataMax = 65535;
  // The name notification is sent only when the image changes from unmodified to modified.
  if (!Modified) {
    Modified = true;
    NotifyWindow(inName);
  }
  NotifyWindow(inDisplay);
  NotifyWindow(inDepth);
}

}  // namespace qimg
