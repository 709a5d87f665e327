// The image profile tool (tool 21): a private copy of the active image with a
// cross-hair and the profiles of its row and column as the image is
// displayed (the 8-bit rendering, one curve per colour).
#pragma once

#include <cstdint>

#include "image/imageview.h"
#include "image/pixels.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"

namespace qtool {

constexpr uint32_t ProfileTool = 21;
enum : uint32_t {
  cmProfilesAll = 17000, cmProfileRow = 17001, cmProfileColumn = 17002, cmProfileLayout = 17003,
  cmProfileTitle = 17004,
};

class CProfilePane;

class CProfileImageView : public qimg::CImageView {
 public:
  int32_t cursorX = 0, cursorY = 0;  // view pixels
  CProfilePane* pane = nullptr;

  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void RefreshLimits(uint32_t low, uint32_t high, qimg::TColorIndex plane) override;
  // Draws (or, drawn twice, removes) the cross-hair.
  void CrossHair();
  // Moves the cursor, clamped to the rendering; tells the pane what changed.
  void MoveCursor(int32_t x, int32_t y);
};

class CXYProfileView : public view::CView {
 public:
  CProfileImageView* imageView = nullptr;
  uint8_t* samples[3] = {};
  uint32_t length = 0;  // a multiple of 256
  uint8_t row = 1;      // 1 the cursor's row, 0 its column
  uint8_t scale = 1;

  CXYProfileView();
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  // The samples from the rendering at the cursor.
  void Recompute();
  uint32_t Count() const { return count_; }

 private:
  uint32_t count_ = 0;
  uint32_t channels_ = 0;
};

class CImageProfileScroller : public view::CScroller {
 public:
  CProfilePane* pane = nullptr;
  void ScrollTo(int32_t x, int32_t y) override;
};

class CProfilePane : public view::CDBNodeView {
 public:
  CProfileImageView* imageView = nullptr;
  CImageProfileScroller* scroller = nullptr;
  CXYProfileView* rowProfile = nullptr;
  CXYProfileView* columnProfile = nullptr;
  vcont::CSlider* columnSlider = nullptr;
  vcont::CSlider* rowSlider = nullptr;
  vcont::CStaticText* xLabel = nullptr;
  char xText[16] = {};
  vcont::CStaticText* yLabel = nullptr;
  char yText[16] = {};
  vcont::CCheckBox* scaleBox = nullptr;
  qimg::CPixels* image = nullptr;  // the private copy

  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void NewRect(const vcom::CRect& r) override;
  // From the application's active view.
  void TakeActiveImage();
  void UpdateRow();
  void UpdateColumn();

 private:
  bool layingOut_ = false;
  void Step(int32_t dx, int32_t dy);
};

class CProfileWindow : public CToolWindow {
 public:
  CProfilePane* pane = nullptr;

  void Init();
  BOOLEAN CreatePeerWindow() override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void CreateInterior() override;
};

}  // namespace qtool
