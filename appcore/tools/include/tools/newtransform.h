// The transforms chosen for new camera frames, applied in their fixed order.
#pragma once

#include <cstdint>

#include "shell/workspace.h"
#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"

namespace qimg {
class CPixels;
}

namespace qtool {

// Bits of "Image Transform".
enum : uint32_t {
  itFlipH = 0x1, itFlipV = 0x2, itRotate90 = 0x4, itRotate180 = 0x8, itRotate270 = 0x10,
  itSoftBin = 0x40, itResample = 0x80, itDebayer = 0x100, itBayerXOdd = 0x200, itBayerYOdd = 0x400,
  itChessboard = 0x800,
};

// The keys as the transforms use them: factors 1 to 16, the square 10 to 1000.
appcore::TTransformKeys CheckedTransformKeys(const appcore::TTransformKeys& keys);

// Debayer, soft bin, flips, rotations, resample and, for exposures, the cut of
// 5 squares, each in place when its bit is set. A step that cannot work (an
// image smaller than its binning factor or than three squares, a resample
// larger than memory) is refused with an error message and ends the run with
// FALSE; the steps before it stay done.
BOOLEAN ApplyNewImageTransforms(qimg::CPixels* image, const appcore::TTransformKeys& keys, BOOLEAN exposure);

// Whether resampling by fx x fy fits: each plane at most 4 GiB and all of
// them within the memory the system reports free. Reports the refusal.
BOOLEAN CheckResample(const qimg::CPixels* image, int32_t fx, int32_t fy);
// The same for binning and the 5 squares.
BOOLEAN CheckBin(const qimg::CPixels* image, int32_t bx, int32_t by);
BOOLEAN CheckChessboard(const qimg::CPixels* image, int32_t side);

// The Bayer boxes of a transform window from an option word.
void ShowBayerPhase(vcont::CCheckBox* xOdd, vcont::CCheckBox* yOdd, int32_t options);

constexpr uint32_t NewTransformTool = 12;

// The window that edits the transforms of new camera frames; every change is
// stored at once, so the imager sees it with its next frame.
class CNewTransformWindow : public CToolWindow {
 public:
  vcont::CCheckBox *debayerBox = nullptr, *xOddBox = nullptr, *yOddBox = nullptr;
  vcont::CComboBox* methodCombo = nullptr;
  vcont::CCheckBox* binBox = nullptr;
  vcont::CIntegerCountBox *binX = nullptr, *binY = nullptr;
  vcont::CCheckBox *flipHBox = nullptr, *flipVBox = nullptr, *rotate90Box = nullptr, *rotate180Box = nullptr,
                   *rotate270Box = nullptr;
  vcont::CCheckBox* resampleBox = nullptr;
  vcont::CIntegerCountBox *resampleX = nullptr, *resampleY = nullptr;
  vcont::CCheckBox* chessboardBox = nullptr;
  vcont::CIntegerCountBox* squareBox = nullptr;

  void Init();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Apply();
  void Done() override;
};

}  // namespace qtool
