// The calibration window (tool 3): which dark and flat frames calibrate
// images, what becomes of calibrated images, and the Calibrate commands. The
// choices live in the application object's settings, not in the window.
#pragma once

#include <cstdint>

#include "shell/toolwin.h"
#include "views/vcont.h"

namespace qtool {

constexpr uint32_t CalibrationTool = 3;

// The calibration "Options" bits.
enum : uint32_t {
  caCamera = 0x1,       // calibrate new camera images
  caDark = 0x2,
  caFlat = 0x8,
  caOpenWindow = 0x10,
  caAppendSet = 0x20,
  caSave = 0x40,
  caOverwrite = 0x80,
  caLevelMeans = 0x200,  // master frames from medians
  caMedian = 0x400,      // the flat step subtracts the local median
  caInSitu = 0x800,
  caTwoDarks = 0x1000,
  caTwoFlats = 0x2000,
};

// Commands of the window.
enum : uint32_t {
  cmCreateDark = 14000, cmCreateLoDark = 14001, cmCreateFlat = 14002, cmCreateLoFlat = 14003,
  cmCalibrateImage = 14010, cmCalibrateSet = 14011,
};

class CCalibrate : public CToolWindow {
 public:
  vcont::CCheckBox *darkBox = nullptr, *twoDarksBox = nullptr, *flatBox = nullptr, *twoFlatsBox = nullptr;
  vcont::CCheckBox *cameraBox = nullptr, *inSituBox = nullptr, *openBox = nullptr, *appendBox = nullptr;
  vcont::CCheckBox *saveBox = nullptr, *overwriteBox = nullptr;
  vcont::CRadioButton *useFlatRadio = nullptr, *medianRadio = nullptr;
  vcont::CStaticText *darkLabel = nullptr, *loDarkLabel = nullptr, *hiFlatLabel = nullptr,
                     *loFlatLabel = nullptr, *radiusLabel = nullptr, *offsetLabel = nullptr;
  vcont::CComboBox *darkCombo = nullptr, *loDarkCombo = nullptr, *flatCombo = nullptr,
                   *loFlatCombo = nullptr, *targetSetCombo = nullptr, *imageCombo = nullptr,
                   *sourceSetCombo = nullptr;
  vcont::CButton *createDark = nullptr, *createLoDark = nullptr, *createFlat = nullptr,
                 *createLoFlat = nullptr, *calibrateImage = nullptr, *calibrateSet = nullptr;
  vcont::CIntegerCountBox *radiusBox = nullptr, *offsetBox = nullptr;
  vcont::CEditBox *folderBox = nullptr, *suffixBox = nullptr;
  BOOLEAN twoFlatLayout = FALSE;

  CCalibrate();
  void Init();
  void Done() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  // The window's state into the calibration settings and frames.
  void ReadControls();
  void UpdateDarkFrame();
  void UpdateFlatField();
  void UpdateOpenCalibrated();
  void UpdateAppendCalibrated();
  void UpdateSaveCalibrated();
  void FillImageCombos();
  void FillSetCombos();
  // The Calibrate commands: the checks, then the batch job, run modally.
  void RunCalibration(BOOLEAN set);
  // "Create...": the master-frame dialog; its image opens in a window and
  // becomes the frame of the command's combo.
  void CreateMasterFrame(uint32_t command);
};

}  // namespace qtool
