// The dome window: choose the dome, see and command it, keep its slot in
// front of the telescope; and the dialog of the mount geometry.
#pragma once

#include <cstdint>

#include "devtools/domegeom.h"
#include "devtools/devkit.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"
#include "views/vwin.h"

namespace qtool {

// Declares the dome tool: a window, the pane filling its interior, and a separate dialog for the
// mount's dimensions. Buttons in the pane report through the command codes, and the Update methods
// bring the dome's state back into the text boxes. The pier choice and the dimensions bear on the
// slot azimuth that the dome is turned to. The pane inherits the release of its controls from
// CDevicePane, while the dialog keeps a set of its own.
constexpr uint32_t DomeTool = 25;
constexpr uint32_t DomePeriod = 2222;

// The codes lie between the telescope's, which end at 19021, and the focuser's, which start at
// 21000. A new one has to stay in that gap to remain distinct.
enum : uint32_t {
  cmDomeScan = 20000,
  cmDomeConfigure = 20001,
  cmOpenShutter = 20002,
  cmCloseShutter = 20003,
  cmDomeSync = 20004,
  cmSlewAzimuth = 20005,
  cmDomePark = 20006,
  cmDomeSetPark = 20007,
  cmLeftPress = 20008,
  cmLeftRelease = 20009,
  cmRightPress = 20010,
  cmRightRelease = 20011,
  cmSlewAltitude = 20012,
  cmUpPress = 20013,
  cmUpRelease = 20014,
  cmDownPress = 20015,
  cmDownRelease = 20016,
  cmFindHome = 20017,
  cmAbortSlew = 20018,
  cmDomeParameters = 20019,
};

class CDomePane : public devkit::CDevicePane {
 public:
  vcont::CComboBox* driverCombo = nullptr;
  vcont::CIconButton* scanButton = nullptr;
  vcont::CIconButton* configureButton = nullptr;
  vcont::CCheckBox* autoConnect = nullptr;
  vcont::CEditBox* homeText = nullptr;
  vcont::CButton* findButton = nullptr;
  vcont::CCheckBox* syncBox = nullptr;
  vcont::CEditBox* syncText = nullptr;
  // The three choices correspond to the cases of TDomeGeometry::pierMode: zero, above zero for
  // east, below zero for west.
  vcont::CRadioButton* noOffset = nullptr;
  vcont::CRadioButton* east = nullptr;
  vcont::CRadioButton* west = nullptr;
  vcont::CCheckBox* pierFromTelescope = nullptr;
  vcont::CButton* parametersButton = nullptr;
  vcont::CEditBox* slewText = nullptr;
  vcont::CButton* stopSlewButton = nullptr;
  vcont::CRealCountBox* azimuthBox = nullptr;
  vcont::CEditBox* azimuthText = nullptr;
  vcont::CButton* slewAzimuthButton = nullptr;
  CButton2* leftButton = nullptr;
  CButton2* rightButton = nullptr;
  vcont::CButton* syncButton = nullptr;
  vcont::CButton* setParkButton = nullptr;
  vcont::CButton* parkButton = nullptr;
  vcont::CRealCountBox* altitudeBox = nullptr;
  vcont::CEditBox* altitudeText = nullptr;
  vcont::CButton* slewAltitudeButton = nullptr;
  CButton2* upButton = nullptr;
  CButton2* downButton = nullptr;
  vcont::CButton* openButton = nullptr;
  vcont::CButton* closeButton = nullptr;
  vcont::CEditBox* shutterText = nullptr;
  vcont::CEditBox* temperatureText = nullptr;
  vcont::CEditBox* cloudText = nullptr;

  void Init(const vcom::CRect& r);
  // Has to end in CDevicePane::Done, which releases the controls last first. That does not reset
  // the member pointers, so none of them may be used afterwards.
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;

  void UpdateState();
  void UpdateAzimuthText();
  void UpdateAltitudeText();
  void UpdateShutterText();
  void UpdateSlewText();
  void UpdateWeatherTexts();
  void FillDriverComboBox();
  void SelectDriverFromComboBox();
  // The slot azimuth in degrees for the selected mount's pointing.
  float GetSlotAzimuth();
  // One refresh: texts, the pier side from the mount, the slot.
  void Tick();

 private:
  // Azimuths wrap at 360, so slot and dome compare by AzimuthError and not by plain subtraction:
  // slot 350 with dome 10 is -20, not 340.
  void SyncSlot();
  void DisableSlotGroup();
  void ClearAzimuthGroup();
  void ClearAltitudeGroup();
  void ClearShutterGroup();
  bool HandleCommand(uint32_t code);
};

class CDomeWindow : public CToolWindow {
 public:
  CDomePane* pane = nullptr;

  void Init();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
};

// "GEM and Dome Parameters": OK stores the four values, Cancel or the close
// box keeps the settings.
class CDomeParametersDialog : public vwin::CWindow {
 public:
  // TDomeGeometry also has an east offset, which gets no box here.
  vcont::CRealCountBox* radius = nullptr;
  vcont::CRealCountBox* north = nullptr;
  vcont::CRealCountBox* up = nullptr;
  vcont::CRealCountBox* offset = nullptr;
  vcont::CButton* okButton = nullptr;
  vcont::CButton* cancelButton = nullptr;

  CDomeParametersDialog();
  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;

 private:
  // CControls has no destructor that releases anything and this class is not a CDevicePane, so
  // Done must call ReleaseAll itself.
  devkit::CControls controls;
};

}  // namespace qtool
