// The histogram and stretch window.
#include "tools/histogram.h"

#include <cstdio>
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::Release;
using kit::ScaleX;
using kit::ScaleY;

constexpr uint32_t kHistogramStyle = 2915;
constexpr int32_t kWidth = 592, kHeight = 190;
// The platform's colours 16 (button shadow) and 20 (button highlight);
// 0xFFFFFFFF would mean "no paper".
constexpr uint32_t kShadow = 0x00A0A0A0u, kHighlight = 0x00FFFFFFu;
// Framework colours hold red in the lowest byte, so 0xFF0000FF is opaque red. The order is that of
// the planes: red, green, blue.
constexpr uint32_t kPlaneColours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};

// The order matters: the combo box position, counted from 1, is stored in the settings and cast to
// TAutoHistogram by AutoStretch. Choosing "Nebula", for example, stores 5.
const char* const kAutoTypes[6] = {"Full scale", "Pixel range", "Star field", "Galaxy", "Nebula", "Keep current"};


// A palette word (red in bits 16-23) as a framework colour, opaque.
uint32_t FromPalette(uint32_t c) { return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16); }
// Repeats one byte in all three channels: 0x80 gives 0x808080.
uint32_t Grey(uint32_t v) { return v | (v << 8) | (v << 16); }
// The plane's colour at strength v of 255.
uint32_t Tint(uint32_t plane, uint32_t v) { return v << (8 * plane); }

const kit::TRegister gRegister(HistogramTool, kit::Make<CHistogramWindow>);

}  // namespace

// ---------------------------------------------------------------------------
// The histogram view

CHistogramView::CHistogramView() : imageView(nullptr), plane(qimg::ciRed), binX{}, stripHeight(ScaleY(8)) {
  dcId = vgr::dcRaster;
  SetGContext(7);
  // The 513 entries are the left edges of the 512 bins plus the end of the last. Taking widths as
  // differences leaves no gaps at fractional scales: at 144 DPI the edges are 0, 1, 3, 4, so the
  // bars are 1 or 2 pixels wide.
  for (int32_t i = 0; i <= 512; ++i) binX[i] = i * vcore::ScreenHDPI / 96;
}

void CHistogramView::Init(const vcom::CRect& r) { view::CView::Init(r); }

// Gives the pixels that the controls act on: the selected plane of a colour image, otherwise the
// image itself. It is null without a view or pixels, and callers test for that.
qimg::CPixels* CHistogramView::Source() const {
  qimg::CPixels* p = imageView ? imageView->Pixels : nullptr;
  if (p && p->IsColor()) return p->Plane(plane);
  return p;
}

// Finds the display value, 0 to 255, of the first sample value in a bin. Values at or below Low
// give 0 and those at or above High give 255; between them the plane's lookup table decides.
uint32_t CHistogramView::CurveValue(const qimg::CPixels* p, uint32_t bin) {
  // 512 bins take 9 bits, so the rest of the sample's bits are shifted out. With 16 bits the shift
  // is 7, each bin covers 128 values and bin 10 starts at 1280.
  const uint32_t shift = p->Bits > 9 ? p->Bits - 9 : 0;
  const uint64_t v = uint64_t(bin) << shift;
  if (v <= p->Low) return 0;
  if (v >= p->High) return 255;
  const uint64_t i = (v - p->Low) >> p->LookupShift;
  // A missing table or an index beyond its end counts as full brightness and is not read.
  if (!p->LookupTable || i >= p->LookupTableSize) return 255;
  return p->LookupTable[i];
}

void CHistogramView::PaintView(vgr::CDeviceContext* dc) {
  const int32_t h = rect.height - stripHeight;
  dc->SetGCPaperColor(kShadow);
  dc->Rectangle(0, 0, rect.width, rect.height);
  qimg::CPixels* image = imageView ? imageView->Pixels : nullptr;
  qimg::CPixels* p = Source();
  const int32_t bottom = h;
  if (image && p && h > 1) {
    if (!image->IsColor()) {
      // d is the count that one pixel of height stands for, and at least 1, so sparse histograms
      // are not blown up. A peak of 4000 over 100 pixels gives 40, and a bin of 1000 becomes a bar
      // of 25.
      const double d = p->HistogramPeak > uint32_t(h) ? double(p->HistogramPeak) / h : 1;
      dc->SetGCPaperColor(kHighlight);
      for (int32_t i = 0; i < 511; ++i) {
        const int32_t bar = int32_t(p->Histogram[i] / d);
        if (bar > 0) dc->Rectangle(binX[i], bottom - bar, binX[i + 1] - binX[i], bar);
      }
    } else {
      int32_t xs[512], ys[512];
      for (uint32_t k = 0; k < 3; ++k) {
        const qimg::CPixels* q = image->Plane(qimg::TColorIndex(k));
        // Each plane is scaled by its own peak, so the heights of the three lines cannot be
        // compared with each other.
        const double d = q->HistogramPeak > uint32_t(h) ? double(q->HistogramPeak) / h : 1;
        for (int32_t i = 0; i < 512; ++i) {
          xs[i] = binX[i];
          ys[i] = bottom - 1 - int32_t(q->Histogram[i] / d);
        }
        dc->SetGCInkColor(kPlaneColours[k]);
        dc->PolyLine(512, xs, ys);
      }
    }
    // The display curve of the shown plane.
    int32_t xs[512], ys[512];
    for (uint32_t i = 0; i < 512; ++i) {
      xs[i] = binX[i];
      // y grows downwards, so 255 lands on row 0 and 0 on row h - 1. With h = 101, a value of 51
      // is 20 pixels up, at row 80.
      ys[i] = (h - 1) - int32_t(CurveValue(p, i) * uint32_t(h - 1) / 255);
    }
    dc->SetGCInkColor(0xFF000000u);
    dc->PolyLine(512, xs, ys);
    // The strip: what the range maps to.
    const uint32_t shift = p->Bits > 9 ? p->Bits - 9 : 0;
    // Low and High are turned into bins with the same shift as in CurveValue, then into pixels, so
    // the strip lines up with the curve above it.
    const int32_t lo = int32_t(uint64_t(p->Low) >> shift), hi = int32_t(uint64_t(p->High) >> shift);
    const int32_t xl = lo * vcore::ScreenHDPI / 96, xh = hi * vcore::ScreenHDPI / 96;
    const qimg::CPaletteListElem* pal = image->IsColor() ? nullptr : image->Palette;
    // The strip is a straight ramp from Low to High, without the curve. With xl = 100 and xh =
    // 300, x = 200 gives 128, and x = 300 gives 256, which is cut to 255. Equal ends get 127,
    // which also avoids a division by zero.
    for (int32_t x = 0; x < rect.width; ++x) {
      uint32_t c;
      uint32_t v;
      if (x < xl) v = 0;
      else if (x > xh) v = 255;
      else if (xh == xl) v = 127;
      else v = uint32_t(int64_t(x - xl) * 256 / (xh - xl)) > 255 ? 255 : uint32_t(int64_t(x - xl) * 256 / (xh - xl));
      if (image->IsColor()) c = Tint(plane, v);
      else c = pal ? FromPalette(pal->colors[v]) : Grey(v);
      dc->SetGCPaperColor(c);
      dc->Rectangle(x, h, 1, stripHeight);
    }
    return;
  }
  // No image: the application's palette (or grey) over the bin columns.
  const appcore::CTAVO* app = appcore::PTAVO;
  const auto* pal = app ? static_cast<const qimg::CPaletteListElem*>(app->palettes.active) : nullptr;
  for (int32_t x = 0; x < rect.width; ++x) {
    // Converts the pixel back to a bin; two bins share a palette entry. At 144 DPI, x = 300 is bin
    // 200 and entry 100. Columns beyond the bins stay at 255.
    const int32_t bin = x * 96 / vcore::ScreenHDPI;
    const uint32_t v = bin < 511 ? uint32_t(bin / 2) : 255;
    dc->SetGCPaperColor(pal ? FromPalette(pal->colors[v]) : Grey(v));
    dc->Rectangle(x, h, 1, stripHeight);
  }
}

CGammaView::CGammaView() { SetGContext(7); }

void CGammaView::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  const int32_t th = vgr::GetTextD(dc->gc.font);
  // The text alignment is changed below for the numbers, so the old one is kept and put back at
  // the end.
  const uint32_t justify = dc->gc.justify;
  dc->OutTextXY(0, 0, "Exp");
  dc->OutTextXY(0, rect.height - th, "Log");
  // The scale stands right of the slider, which lies over the left part.
  dc->SetGCTextJustify(vgr::jRight);
  char n[4];
  for (int32_t i = 0; i < 7; ++i) {
    // Runs from 6 down to -6 in steps of 2, the range of the curve slider. Unscaled, the marks lie
    // at 25 to 103 here, 31 to 109 in the window, within the slider's span of 26 to 116.
    std::snprintf(n, sizeof n, "%d", 6 - 2 * i);
    dc->OutTextXYWD(0, ScaleY(25 + 13 * i) - ScaleY(6), rect.width, th, 3, n);
  }
  dc->SetGCTextJustify(justify);
}

// ---------------------------------------------------------------------------
// The window

void CHistogramWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  const appcore::TWindowKeys keys = app ? app->settings.Histogram.Window : appcore::TWindowKeys{};
  // The rectangles below are in unscaled units; AdjustSizeToSystemDPI converts them after the
  // children have been registered.
  InitClient(ToolRect(keys, FALSE, kWidth, kHeight), kHistogramStyle, "Histogram and Stretch");

  curveSlider = new vcont::CSlider;
  curveSlider->Init(Rect(4, 26, 16, 90), TRUE, -6, 6, 0);
  curveSlider->pageStep = 1;
  gammaView = new CGammaView;
  gammaView->Init(Rect(4, 6, 28, 128));
  histogram = new CHistogramView;
  // A width of 512 gives one unit per bin. The horizontal sliders start 5 units further left and
  // end 5 further right.
  histogram->Init(Rect(40, 26, 512, 90));
  highSlider = new vcont::CSlider;
  highSlider->Init(Rect(35, 8, 522, 16), FALSE, 1, 65535, 65535);
  lowSlider = new vcont::CSlider;
  lowSlider->Init(Rect(35, 118, 522, 16), FALSE, 0, 65534, 0);
  shiftSlider = new vcont::CSlider;
  shiftSlider->Init(Rect(35, 136, 522, 16), FALSE, 0, 65534, 0);
  bitsView = new CBitsView;
  bitsView->Init(Rect(552, 6, 34, 110));
  bitsSlider = new vcont::CSlider;
  bitsSlider->Init(Rect(572, 26, 16, 90), TRUE, 10, 16, 16);
  bitsSlider->pageStep = 1;

  lowBox = new vcont::CCardinalCountBox;
  lowBox->Init(Rect(46, 160, 72, 20), 0, 256, 0, 65534);
  lowLabel = new vcont::CSelectableText;
  lowLabel->Init(Rect(8, 162, 36, 18), 4, "Low:", -1, lowBox);
  highBox = new vcont::CCardinalCountBox;
  highBox->Init(Rect(164, 160, 72, 20), 65535, 256, 1, 65535);
  highLabel = new vcont::CSelectableText;
  highLabel->Init(Rect(126, 162, 36, 18), 5, "High:", -1, highBox);
  autoType = new vcont::CComboBox;
  autoType->Init(Rect(312, 160, 114, 20), 31, 0);
  autoLabel = new vcont::CSelectableText;
  autoLabel->Init(Rect(244, 162, 66, 18), 10, "Auto type:", -1, autoType);
  for (const char* t : kAutoTypes) autoType->AddItem(uint32_t(std::strlen(t)), t, nullptr);
  const int32_t type = app ? app->settings.Histogram.AutoHistogramType : int32_t(qimg::ahGalaxy);
  // A stored type outside 1 to 6 has no entry in the box, so Galaxy is selected.
  autoType->SetSelIndex(type >= 1 && type <= 6 ? uint32_t(type) : uint32_t(qimg::ahGalaxy));
  autoButton = new vcont::CButton;
  autoButton->Init(Rect(434, 158, 90, 24), cmAutoStretch, 12, "Auto Stretch", -1);
  vgr::TIcon* icons[3] = {appcore::iconMarkRed, appcore::iconMarkGreen, appcore::iconMarkBlue};
  vgr::TIcon* greys[3] = {appcore::giconMarkRed, appcore::giconMarkGreen, appcore::giconMarkBlue};
  static const char* const hints[3] = {"Red", "Green", "Blue"};
  for (uint32_t k = 0; k < 3; ++k) {
    planeButtons[k] = new vcont::CIconButton;
    // The commands are consecutive from cmPlaneRed, and ReceiveEvent subtracts it again to get the
    // plane, so the two orders must agree.
    planeButtons[k]->Init(Rect(532 + 18 * int32_t(k), 160, 18, 20), cmPlaneRed + k, icons[k], greys[k],
                          uint32_t(std::strlen(hints[k])), hints[k], vcont::bsFlat);
    planeButtons[k]->SetEnabled(FALSE);
  }
  // gammaView comes before curveSlider, because the slider lies on top of it.
  for (view::CView* v : std::initializer_list<view::CView*>{
           gammaView, curveSlider, histogram, highSlider, lowSlider, shiftSlider, bitsView, bitsSlider,
           lowLabel, lowBox, highLabel, highBox, autoLabel, autoType, autoButton, planeButtons[0],
           planeButtons[1], planeButtons[2]})
    Register(v);
  AdjustSizeToSystemDPI();
  // Loads the active image, if there is one, and replaces the provisional 16-bit ranges given
  // above.
  ActiveImageViewChanged(qimg::ciRed);
}

void CHistogramWindow::Done() {
  // The place is saved first, while the window still exists.
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.Histogram.Window, FALSE);
  ReportClosed(HistogramTool);
  Release(gammaView);
  Release(curveSlider);
  Release(histogram);
  Release(highSlider);
  Release(lowSlider);
  Release(shiftSlider);
  Release(bitsView);
  Release(bitsSlider);
  Release(lowLabel);
  Release(lowBox);
  Release(highLabel);
  Release(highBox);
  Release(autoLabel);
  Release(autoType);
  Release(autoButton);
  for (auto*& b : planeButtons) Release(b);
  vwin::CWindow::Done();
}

// Loads the window's state from the active view and the given plane. It serves both a change of
// active view and the plane buttons. The view is borrowed, not owned, and has to be fetched again
// when the active view changes.
void CHistogramWindow::ActiveImageViewChanged(qimg::TColorIndex plane) {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  histogram->plane = plane;
  qimg::CPixels* image = v ? v->Pixels : nullptr;
  if (image) {
    histogram->imageView = v;
    const bool colour = image->IsColor();
    for (uint32_t k = 0; k < 3; ++k) {
      planeButtons[k]->SetEnabled(colour ? TRUE : FALSE);
      planeButtons[k]->down = colour && k == plane;
      planeButtons[k]->InvalidateView();
    }
    const qimg::CPixels* p = colour ? image->Plane(plane) : image;
    // This limits the window's own copy to what the controls can show and leaves the image's Bits
    // as they are. A plane with 8 bits shows 10, and a 2-byte one claiming 24 shows 16.
    bits = p->Bits < 10 ? 10 : (p->Bits > 32 ? 32 : p->Bits);
    bits32 = p->BytesPerPixel == 4;
    if (!bits32 && bits > 16) bits = 16;
    low = p->Low;
    high = p->High;
    curve = p->Curve;
  } else {
    // A null view marks the idle state: the range and curve controls are ignored and Apply does
    // nothing.
    histogram->imageView = nullptr;
    for (auto* b : planeButtons) {
      b->SetEnabled(FALSE);
      b->down = 0;
      b->InvalidateView();
    }
    low = 0;
    high = 65535;
    bits = 16;
    bits32 = false;
    curve = 0;
  }
  SetRanges();
}

// Brings the limits into range and then sets up every control from them. It does not touch the
// image; callers that need that call Apply afterwards.
void CHistogramWindow::SetRanges() {
  const uint64_t M = Top(), u = Unit();
  // Establishes low < high <= Top(), with high at least 1, on which the setters rely. High is
  // settled first because low depends on it. If Top() were 4095, limits of 5000 and 65535 would
  // become 4094 and 4095.
  if (high > M) high = M;
  if (high < 1) high = 1;
  if (low >= high) low = high - 1;
  lowBox->SetRange(0, M - 1);
  lowBox->SetStep(Step());
  highBox->SetRange(1, M);
  highBox->SetStep(Step());
  for (vcont::CSlider* s : {lowSlider, shiftSlider}) {
    // Boxes hold full sample values, while sliders hold them divided by Unit(), as their positions
    // are 32-bit integers. ReceiveEvent multiplies by the same unit on the way back.
    s->SetRange(0, int32_t((M - 1) / u));
    s->pageStep = int32_t(Step() / u);
  }
  // The integer division gives 1 for a unit of 1 and 0 for a larger one. Position 0 is harmless,
  // because SetHigh keeps high above low.
  highSlider->SetRange(int32_t(1 / u), int32_t(M / u));
  highSlider->pageStep = int32_t(Step() / u);
  curveSlider->SetValue(curve);
  if (bits32) bitsSlider->SetRange(12, 32);
  else bitsSlider->SetRange(10, 16);
  bitsSlider->SetValue(int32_t(bits));
  bitsView->bits32 = bits32 ? 1 : 0;
  // Values follow the ranges, so each is set against the range it belongs to.
  ShowLow();
  ShowHigh();
  for (view::CView* v : std::initializer_list<view::CView*>{histogram, bitsView, lowSlider, shiftSlider, highSlider,
                                                            bitsSlider, curveSlider})
    v->InvalidateView();
}

void CHistogramWindow::ShowLow() {
  lowBox->SetValue(low);
  lowSlider->SetValue(int32_t(low / Unit()));
  // The shift slider's position is the low limit too, so both sliders move together.
  shiftSlider->SetValue(int32_t(low / Unit()));
}

void CHistogramWindow::ShowHigh() {
  highBox->SetValue(high);
  highSlider->SetValue(int32_t(high / Unit()));
}

void CHistogramWindow::Apply() {
  if (!histogram->imageView || !histogram->imageView->Pixels) return;
  const uint64_t M = Top();
  // Limits go to the selected plane of the view. The histogram is redrawn as well, since its curve
  // and strip depend on them.
  histogram->imageView->RefreshLimits(uint32_t(low), uint32_t(high < M ? high : M), histogram->plane);
  histogram->InvalidateView();
}

// Low gives way to high: with high at 1000, a request for 1200 becomes 999. High is at least 1, so
// the subtraction cannot wrap.
void CHistogramWindow::SetLow(uint64_t v) {
  low = v;
  if (low >= high) low = high - 1;
  ShowLow();
  Apply();
}

// High gives way to low: with low at 500, a request for 300 becomes 501. As low is below Top(),
// low + 1 stays within range.
void CHistogramWindow::SetHigh(uint64_t v) {
  high = v > Top() ? Top() : v;
  if (high <= low) high = low + 1;
  ShowHigh();
  Apply();
}

// Moves both limits while keeping their distance. With Top() at 65535 and limits of 1000 and 5000,
// the width is 4000 and low stops at 61534, with high at 65534.
void CHistogramWindow::Shift(uint64_t v) {
  // A stretch as wide as the whole range (after "Full scale") has nowhere to go.
  const uint64_t width = high - low, limit = width + 1 < Top() ? (Top() - 1) - width : 0;
  if (v > limit) v = limit;
  high = v + width;
  low = v;
  ShowLow();
  ShowHigh();
  Apply();
}

void CHistogramWindow::SetBits(uint32_t b) {
  qimg::CPixels* image = histogram->imageView ? histogram->imageView->Pixels : nullptr;
  if (!image) return;
  bits = b;
  // Bits is set before the histogram and the lookup table are rebuilt, because the bin width
  // depends on it. All planes of a colour image are changed together, not just the one shown.
  auto rebuild = [b](qimg::CPixels* p) {
    p->Bits = b;
    p->CalculateHistogram();
    p->CalculateLookupTable();
  };
  if (image->IsColor()) {
    for (uint32_t k = 0; k < 3; ++k) rebuild(image->Plane(qimg::TColorIndex(k)));
  } else {
    rebuild(image);
  }
  // A smaller depth may lower Top(), so the limits are brought into range before Apply sends them
  // to the view.
  SetRanges();
  Apply();
}

// Changes the curve of the selected plane alone; Apply then refreshes the view with the unchanged
// limits.
void CHistogramWindow::SetCurve(int32_t c) {
  qimg::CPixels* p = histogram->Source();
  if (!p) return;
  curve = c;
  p->Curve = c;
  p->CalculateHistogram();
  Apply();
}

void CHistogramWindow::AutoStretch() {
  qimg::CPixels* p = histogram->Source();
  if (!p) return;
  const appcore::CTAVO* app = appcore::PTAVO;
  // The type is read from the settings, where ReceiveEvent stores each choice made in the combo
  // box.
  const int32_t type = app ? app->settings.Histogram.AutoHistogramType : int32_t(qimg::ahGalaxy);
  p->CalculateStretch(qimg::TAutoHistogram(type));
  // CalculateStretch leaves its result in the plane, so the limits are read back and put through
  // the same checks as in SetRanges before they are shown and applied.
  low = p->Low;
  high = p->High;
  if (high > Top()) high = Top();
  if (low >= high) low = high - 1;
  ShowLow();
  ShowHigh();
  Apply();
}

void CHistogramWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && e->type == vcore::evNotification && e->code == appcore::ntActiveViewChanged) {
    // A newly active image starts on its red plane. The notification is not stopped and still
    // reaches the base class below.
    ActiveImageViewChanged(qimg::ciRed);
  }
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    const bool idle = !histogram->imageView;
    switch (e->code) {
      case vcont::ceValueChanged:
      case vcont::ceCountUp:
      case vcont::ceCountDown:
        // Handled before the idle test, because the type is a setting and can be chosen without an
        // image.
        if (e->data == autoType) {
          StopEvent(e);
          if (appcore::CTAVO* app = appcore::PTAVO) app->settings.Histogram.AutoHistogramType = int32_t(autoType->GetSelIndex());
          return;
        }
        if (idle) break;
        if (e->data == lowBox) { StopEvent(e); SetLow(lowBox->GetValue()); return; }
        if (e->data == highBox) { StopEvent(e); SetHigh(highBox->GetValue()); return; }
        if (e->data == lowSlider) { StopEvent(e); SetLow(uint64_t(lowSlider->GetValue()) * Unit()); return; }
        if (e->data == highSlider) {
          StopEvent(e);
          const int32_t s = highSlider->GetValue();
          // The last position stands for Top() itself, as the division by the unit may have
          // dropped a remainder. With a Top() of 1000 and a unit of 16, position 62 would
          // otherwise give 992.
          SetHigh(s >= highSlider->maximum ? Top() : uint64_t(s) * Unit());
          return;
        }
        if (e->data == shiftSlider) { StopEvent(e); Shift(uint64_t(shiftSlider->GetValue()) * Unit()); return; }
        if (e->data == bitsSlider) { StopEvent(e); SetBits(uint32_t(bitsSlider->GetValue())); return; }
        if (e->data == curveSlider) { StopEvent(e); SetCurve(curveSlider->GetValue()); return; }
        break;
      case cmAutoStretch:
        StopEvent(e);
        AutoStretch();
        return;
      case cmPlaneRed:
      case cmPlaneGreen:
      case cmPlaneBlue:
        StopEvent(e);
        ActiveImageViewChanged(qimg::TColorIndex(e->code - cmPlaneRed));
        return;
      default: break;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

}  // namespace qtool
