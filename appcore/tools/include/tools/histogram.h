// The histogram and stretch tool (tool 4): the histogram of the active image
// (one colour plane at a time) and the display stretch of it: low and high by
// sliders and boxes, the significant bits, the curve and the automatic types.
// Only the display mapping changes, never the pixels.
#pragma once

#include <cstdint>

#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/infowin.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"

namespace qtool {

constexpr uint32_t HistogramTool = 4;
enum : uint32_t { cmAutoStretch = 11200, cmPlaneRed = 11201, cmPlaneGreen = 11202, cmPlaneBlue = 11203 };

class CHistogramView : public view::CView {
 public:
  qimg::CImageView* imageView;  // not owned; null when no image is active
  qimg::TColorIndex plane;
  int32_t binX[513];  // x of bin i, and the end of the last
  int32_t stripHeight;

  CHistogramView();
  void Init(const vcom::CRect& r);
  void PaintView(vgr::CDeviceContext* dc) override;
  // The plane shown: the image itself, or its colour plane.
  qimg::CPixels* Source() const;
  // The display value (0 .. 255) of bin i of the plane under its lookup table.
  static uint32_t CurveValue(const qimg::CPixels* p, uint32_t bin);
};

// "Exp" at the top, "Log" at the bottom and the curve slider's scale.
class CGammaView : public view::CView {
 public:
  CGammaView();
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CHistogramWindow : public CToolWindow {
 public:
  CHistogramView* histogram = nullptr;
  vcont::CSlider* highSlider = nullptr;
  vcont::CSlider* lowSlider = nullptr;
  vcont::CSlider* shiftSlider = nullptr;
  vcont::CSlider* bitsSlider = nullptr;
  CBitsView* bitsView = nullptr;
  vcont::CSlider* curveSlider = nullptr;
  CGammaView* gammaView = nullptr;
  vcont::CSelectableText* lowLabel = nullptr;
  vcont::CCardinalCountBox* lowBox = nullptr;
  vcont::CSelectableText* highLabel = nullptr;
  vcont::CCardinalCountBox* highBox = nullptr;
  vcont::CSelectableText* autoLabel = nullptr;
  vcont::CComboBox* autoType = nullptr;
  vcont::CButton* autoButton = nullptr;
  vcont::CIconButton* planeButtons[3] = {};

  // The stretch shown: significant bits, 32-bit pixels, low, high, curve.
  uint32_t bits = 16;
  bool bits32 = false;
  uint64_t low = 0, high = 65535;
  int32_t curve = 0;

  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  // Sets the controls up for the active view's image (or plane).
  void ActiveImageViewChanged(qimg::TColorIndex plane);

  // The top of the range, 2^bits - 1, and the slider step 2^bits / 256.
  uint64_t Top() const { return bits >= 32 ? 4294967295u : (uint64_t(1) << bits) - 1; }
  uint64_t Step() const { return (uint64_t(1) << bits) / 256; }

 private:
  // Sliders hold at most 16 bits: a 32-bit range moves in units of 2^(bits - 16).
  uint64_t Unit() const { return bits > 16 ? uint64_t(1) << (bits - 16) : 1; }
  void SetRanges();
  void ShowLow();
  void ShowHigh();
  void Apply();
  void SetLow(uint64_t v);
  void SetHigh(uint64_t v);
  void Shift(uint64_t v);
  void SetBits(uint32_t b);
  void SetCurve(int32_t c);
  void AutoStretch();
};

}  // namespace qtool
