// The focuser window: choose the focuser, move it by steps with backlash
// compensation or while a button is held, and see its position and temperature.
#pragma once

#include <cstdint>

#include "devtools/devkit.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"

namespace qtool {

constexpr uint32_t FocuserTool = 24;

enum : uint32_t {
  cmFocuserScan = 21000,
  cmFocuserConfigure = 21001,
  cmFocuserStop = 21002,
  cmStepsIn = 21003,
  cmStepsOut = 21004,
  cmMoveInPress = 21005,
  cmMoveInRelease = 21006,
  cmMoveOutPress = 21007,
  cmMoveOutRelease = 21008,
};

// Poll periods: while connected, and after a stepped move until it is stopped.
constexpr uint32_t FocuserIdlePeriod = 5050;
constexpr uint32_t FocuserMovePeriod = 100;

class CFocuserPane : public devkit::CDevicePane {
 public:
  vcont::CComboBox* driverCombo = nullptr;
  vcont::CIconButton* scanButton = nullptr;
  vcont::CIconButton* configureButton = nullptr;
  vcont::CCheckBox* autoConnect = nullptr;
  vcont::CIntegerCountBox* steps = nullptr;
  vcont::CEditBox* stepsMM = nullptr;
  vcont::CIntegerCountBox* backlash = nullptr;
  vcont::CEditBox* backlashMM = nullptr;
  vcont::CEditBox* stateText = nullptr;
  vcont::CEditBox* positionText = nullptr;
  vcont::CEditBox* positionMM = nullptr;
  vcont::CButton* stepsIn = nullptr;
  vcont::CButton* stepsOut = nullptr;
  CButton2* moveIn = nullptr;
  CButton2* moveOut = nullptr;
  vcont::CButton* stopButton = nullptr;
  vcont::CEditBox* temperature = nullptr;
  vcont::CCheckBox* tempComp = nullptr;
  vcont::CIntegerCountBox* tempCompSteps = nullptr;
  float StepScale = 0;  // millimetres per step, 0 unknown
  bool LastMoveOut = false;
  uint32_t timerPeriod = 0;  // 0: the timer is off

  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;

  void UpdateConnectedState(bool connected);
  void UpdateFocuserState();
  void UpdateStepsText();
  void UpdateBacklashText();
  void FillDriverComboBox();
  void SelectDriverFromComboBox();
  // The stop button spans the rows of "Steps In" and "Move In".
  void FitStopButton();

 private:
  void SetPeriod(uint32_t period);
  void StopTimer();
  bool HandleCommand(uint32_t code);
};

class CFocuserWindow : public CToolWindow {
 public:
  CFocuserPane* pane = nullptr;

  void Init();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
};

}  // namespace qtool
