// The "Image Transform" window (tool 11): buttons that change the active
// image in place, and the question of how 32-bit pixels become 16-bit.
#pragma once

#include <cstdint>

#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vtool.h"

namespace qimg {
class CPixels;
}

namespace qtool {

constexpr uint32_t TransformTool = 11;

enum : uint32_t {
  cmFlipH = 15000, cmFlipV = 15001, cmRotateAngle = 15002, cmRotate90 = 15003, cmRotate180 = 15004,
  cmRotate270 = 15005, cmConvertDepth = 15006, cmSoftBin = 15008, cmResample = 15009, cmDebayer = 15010,
  cmStretchPixels = 15011, cmChessboard = 15012,
};

// Asks whether pixels above 65535 are scaled or cut off.
class CCutoffDialog : public vwin::CWindow {
 public:
  vcont::CRadioButton* scaleRadio = nullptr;
  vcont::CRadioButton* cutoffRadio = nullptr;
  vcont::CButton* okButton = nullptr;
  vcont::CButton* cancelButton = nullptr;
  BOOLEAN cutoff = FALSE;  // the choice, valid after OK

  void Init();
  uint32_t Exec() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
};

class CTransformWindow : public CToolWindow {
 public:
  vcont::CIntegerCountBox *binX = nullptr, *binY = nullptr, *resampleX = nullptr, *resampleY = nullptr;
  vcont::CCheckBox *xOddBox = nullptr, *yOddBox = nullptr;
  vcont::CComboBox* methodCombo = nullptr;
  vcont::CIntegerCountBox* squareBox = nullptr;
  vcont::CRealCountBox* angleBox = nullptr;
  vtool::CToolButton* depthButton = nullptr;
  vtool::CToolButton* buttons[13] = {};  // by command - 15000

  void Init();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  // The active view after its image changed: a new bitmap, and with resize
  // the view's size and scroller follow the image.
  void RefreshActiveView(BOOLEAN resize);
  // The button's action on the active image (none: nothing happens).
  void Command(uint32_t command);
  void UpdateDepthButton();

 private:
  void StoreParameters();
  void ConvertDepth(qimg::CPixels* image, void* window);
};

}  // namespace qtool
