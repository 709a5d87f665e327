// The imager's small views: the sensor with its sub-frame (dragged with the
// mouse), elapsed and remaining exposure, the cooling history and what the
// camera reports about itself.
#pragma once

#include <cstdint>

#include "devices/camdrv.h"
#include "tools/infowin.h"
#include "views/view.h"
#include "views/vimage.h"

namespace qcamtool {

constexpr uint32_t cmFrameViewDragged = 11030;

// "mm:ss.t" of milliseconds, at most 59:59.9.
void FormatExposureTime(uint32_t milliseconds, uint32_t high, char* text);
// "major.minor.build" of three integer parameters; "Unknown" when none reads
// or all are 0. The major number is hexadecimal when allowed and the camera
// says so (boolean 1024).
void FormatDriverVersion(qcamdrv::CDriver* d, uint32_t high, char* text, uint32_t major, uint32_t minor,
                         uint32_t build, BOOLEAN hexAllowed);

class CFrameView : public view::CView {
 public:
  vcom::CRect sensorRect{};  // view pixels
  vcom::CRect frameRect{};
  BOOLEAN editable = FALSE;
  // A reduced copy of the last full-sensor picture, as large as the sensor
  // rectangle was when it was taken (0xAARRGGBB, top row first); null: none.
  uint32_t* picture = nullptr;
  int32_t pictureWidth = 0, pictureHeight = 0;

  CFrameView();
  ~CFrameView() override;
  void Done() override;
  // Takes an area-averaged reduction of a packed 8- or 24-bit DIB (an image
  // view's display picture) at the sensor rectangle's size; false, and the old
  // picture kept, for any other DIB or no sensor rectangle.
  BOOLEAN TakePicture(const vimage::TBitmapInfoHeader* dib);
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void UpdateGeometry();
  // 0 outside the frame; 1 top-left, 2 top, 3 top-right, 4 right, 5
  // bottom-right, 6 bottom, 7 bottom-left, 8 left, 9 inside.
  uint32_t HitTest(int32_t x, int32_t y) const;
  void DrawFrame(vgr::CDeviceContext* dc);
  // The working rectangle moved by (dx, dy), kept inside the sensor.
  void MoveFrame(vcom::CRect* r, int32_t dx, int32_t dy) const;
  // The working rectangle after a drag step of zone by (dx, dy).
  void DragStep(uint32_t zone, vcom::CRect* r, int32_t dx, int32_t dy) const;
  // The frame rectangle in binned sensor pixels (y from the sensor's top row 0).
  void FrameToSensor(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const;

 private:
  void Track(vcore::TEvent* event, uint32_t zone);
};

class CExpView : public view::CNodeView {
 public:
  uint32_t elapsed = 0, remaining = 0;
  BOOLEAN time = TRUE;  // milliseconds; FALSE: frame counts
  void PaintView(vgr::CDeviceContext* dc) override;
  void Set(uint32_t e, uint32_t r);
};

class CTempHistoryView : public view::CView {
 public:
  vcom::CRect plot{};
  int32_t ys[4][qcamdrv::HistoryLength];  // sensor, camera, set point, cooling; -1 missing
  uint32_t xs[qcamdrv::HistoryLength];

  CTempHistoryView();
  void Init(const vcom::CRect& r);
  void PaintView(vgr::CDeviceContext* dc) override;
  // The points of the camera's four histories; an entry whose point would
  // leave the plot is held at the plot's edge.
  void Update(const qcamdrv::CDriver* d);
};

class CCameraInfoPane : public qtool::CInfoPane {
 public:
  int32_t labelWidth = 100, topMargin = 8, lineHeight = 16;
  char camera[32] = {}, sensor[32] = {}, resolution[32] = {}, pixelSize[32] = {}, colour[32] = {},
       filters[32] = {}, readModes[32] = {}, serial[32] = {}, maker[32] = {}, driverVersion[32] = {},
       firmwareVersion[32] = {}, flashVersion[32] = {};
  uint32_t filterCount = 0;
  char (*filterTexts)[32] = nullptr;
  uint32_t* filterColours = nullptr;
  uint32_t modeCount = 0;
  char (*modeTexts)[32] = nullptr;

  CCameraInfoPane();
  ~CCameraInfoPane() override;
  void Init(const vcom::CRect& r);
  void Done() override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void SetCamera(qcamdrv::CDriver* d);

 private:
  void Free();
};

}  // namespace qcamtool
