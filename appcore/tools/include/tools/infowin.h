// The image info tool (tool 8): statistics and facts of the active image or of
// its selection, and the pixel under the mouse with its sky position. Its text
// pane base also carries the camera and photometry information panes; the bit
// scale beside the histogram window's bits slider lives here too.
#pragma once

#include <cstdint>

#include "image/pixels.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"

namespace qtool {

constexpr uint32_t InfoTool = 8;

// Label and value lines: every Out* call draws at *y and moves *y down by one
// line height.
class CInfoPane : public view::CNodeView {
 public:
  char valuePrefix[3];  // "= "

  CInfoPane();
  void OutText(vgr::CDeviceContext* dc, int32_t x, int32_t lineHeight, int32_t* y, uint32_t high,
               const char* text);
  // In the caption font; the previous font comes back.
  void OutBoldText(vgr::CDeviceContext* dc, int32_t x, int32_t lineHeight, int32_t* y, uint32_t high,
                   const char* text);
  void OutColorText(vgr::CDeviceContext* dc, int32_t x, int32_t lineHeight, int32_t* y, uint32_t high,
                    const char* text, uint32_t colour);
  // The label at lx; the prefix and the value (at most 31 characters) at vx.
  void OutStr(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y, uint32_t high,
              const char* label, uint32_t valueHigh, const char* value);
  void OutInt(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y, uint32_t high,
              const char* label, int32_t value);
  void OutCard(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y, uint32_t high,
               const char* label, uint32_t value);
  // Three decimals, or "NaN" when the value cannot be written so.
  void OutReal(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y, uint32_t high,
               const char* label, double value);
};

class CImageInfoPane : public CInfoPane {
 public:
  int32_t valueColumn;
  int32_t lineHeight;
  char imageName[82];
  uint32_t minimum, maximum;
  double mean, sigma;  // negative: not calculated
  uint32_t imageType;
  double exposure;
  char exposureTime[16];
  char exposureDate[16];
  double temperature;  // -274 or below: unknown
  char filter[16];
  char pixelImageName[82];
  int32_t pixelX, pixelY;
  uint32_t pixelValue;
  char pixelRA[24], pixelDec[24];
  vcom::CRect pixelArea, nameArea;
  qimg::CPixels* lastPixelImage;
  vcont::CCheckBox* popUpCheck;
  uint8_t selection;

  CImageInfoPane();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  // From the active image view: its selection's statistics or the image's.
  void Refill();
  void ShowPixel(qimg::CPixels* image, int32_t x, int32_t y);
  // Moves the value column right of the widest label in this system's font;
  // returns the pane width the lines need.
  int32_t FitColumns();

 private:
  // Where the name and pixel areas lie; they follow the lines above them.
  void PlaceAreas();
};

class CInfoWindow : public CToolWindow {
 public:
  CImageInfoPane* pane = nullptr;

  void Init();
  void Done() override;
  void CreateInterior() override;
  // The image view calls these: its selection changed; the mouse is over (x, y).
  void Update();
  void NotifyPixel(qimg::CPixels* image, int32_t x, int32_t y);
};

// The open image info window, or null.
CInfoWindow* OpenInfoWindow();

// "Bits" and the scale of the histogram window's bits slider.
class CBitsView : public view::CView {
 public:
  uint8_t bits32;  // the image has 32-bit pixels

  CBitsView();
  void PaintView(vgr::CDeviceContext* dc) override;
};

}  // namespace qtool
