// The blink window and the three combine windows: a parameter strip on top,
// the preview left of a splitter bar and the image list right of it.
#pragma once

#include <cstdint>

#include "imagesets/addlist.h"
#include "imagesets/splitview.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"

namespace qimg {
class CImageView;
class CStatusBar;
}

namespace qaddtool {

constexpr uint32_t BlinkTool = 10, MonoCombineTool = 13, LRGBCombineTool = 14, ColorCombineTool = 15;

// Commands of the windows, panes and lists.
enum : uint32_t {
  cmSum = 10010, cmShowNext = 12100, cmShowPrev = 12101, cmBlink = 12102, cmShiftShown = 12105,
  cmImageShown = 12106, cmShiftEdited = 12107, cmSpeedChanged = 12108, cmClearShift = 12111,
  cmClearShifts = 12112, cmStarSearch = 12120, cmForwardStretch = 12140, cmAutoStretch = 12141,
  cmSubPixel = 12142, cmForce32 = 12144, cmAuto32 = 12145, cmPartialSums = 12150, cmMedian = 12151,
  cmPartialMedians = 12152, cmMaximum = 12153, cmMinimum = 12154, cmSumNoExtremes = 12155,
  cmMeanNonZero = 12156, cmLevel = 12157, cmCrop = 12158, cmSaveGIFs = 12159, cmAllowRotation = 12160,
  cmMarkStar1 = 12161, cmMarkStar2 = 12162, cmMarkLuminance = 12201, cmMarkRed = 12202, cmMarkGreen = 12203,
  cmMarkBlue = 12204, cmToggleStars = 16510,
};

// The height of the parameter strip (32 pixels at 96 dpi), set at start.
extern int32_t OPaneD;

// The layout of a pane of width W: the preview's width for a wanted split
// position p (the list's part follows).
int32_t PaneSplit(int32_t W, int32_t p);

class CParamStrip : public view::CDBNodeView {
 public:
  vcont::CRealCountBox* offsetX = nullptr;
  vcont::CRealCountBox* offsetY = nullptr;
  vcont::CRealCountBox* angle = nullptr;
  vcont::CComboBox* subPixel = nullptr;
  vcont::CSlider* speed = nullptr;  // blink only
  vgr::TIcon* icon = nullptr;        // combine only
  view::CView* owned[12] = {};
  uint32_t ownedCount = 0;

  // blink: the speed slider and whole-pixel offset steps; else the tool's icon.
  void Init(const vcom::CRect& r, BOOLEAN blink, vgr::TIcon* toolIcon);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  // Angle box on and sub-pixel box off while rotation is allowed.
  void ShowRotation(BOOLEAN allowed);

 private:
  void Own(view::CView* v);
};

class CImagePane : public view::CDBNodeView {
 public:
  CParamStrip* strip = nullptr;
  view::CScroller* scroller = nullptr;
  qimg::CImageView* preview = nullptr;
  CSplitView* split = nullptr;
  CImageListBox* list = nullptr;
  int32_t* splitSetting = nullptr;  // the tool's "Split Position"

  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Layout(int32_t position);

 protected:
  void Build(const vcom::CRect& r, CImageListBox* l, BOOLEAN blink, vgr::TIcon* icon, int32_t* setting);
  void ShowShift();
};

class CAddPane : public CImagePane {
 public:
  TAddMode mode = amMono;
  void Init(const vcom::CRect& r, TAddMode m);
  CAddListBox* AddList() const { return static_cast<CAddListBox*>(list); }
};

class CBlinkPane : public CImagePane {
 public:
  void Init(const vcom::CRect& r);
  void ReceiveEvent(vcore::TEvent* event) override;
  CBlinkListBox* BlinkList() const;
};

// The shared part of the blink and combine windows: the shift, star-mark,
// stretch and star-search commands.
class CImageToolWindow : public qtool::CToolWindow {
 public:
  CImagePane* pane = nullptr;
  vtool::CToolBox* box = nullptr;
  qimg::CStatusBar* status = nullptr;

  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN on) override;

 protected:
  virtual uint8_t* AllowRotationSetting() = 0;
  virtual uint8_t* ForwardStretchSetting() = 0;
  virtual uint8_t* AutoStretchSetting() = 0;
  void ApplyToolStates();
  void ReleaseBars();
  BOOLEAN HandleShared(uint32_t code);
  void SetMarkMode(uint32_t bits);
};

class CImageAddWindow : public CImageToolWindow {
 public:
  TAddMode mode = amMono;
  void Init(TAddMode m);
  BOOLEAN CreatePeerWindow() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  CAddListBox* List() const { return pane ? static_cast<CAddListBox*>(pane->list) : nullptr; }

 protected:
  uint8_t* AllowRotationSetting() override;
  uint8_t* ForwardStretchSetting() override;
  uint8_t* AutoStretchSetting() override;

 private:
  void Partial(BOOLEAN sum);
};

class CBlinkWindow : public CImageToolWindow {
 public:
  void Init();
  BOOLEAN CreatePeerWindow() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  CBlinkListBox* List() const;

 protected:
  uint8_t* AllowRotationSetting() override;
  uint8_t* ForwardStretchSetting() override;
  uint8_t* AutoStretchSetting() override;
};

}  // namespace qaddtool
