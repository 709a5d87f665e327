// The telescope window: choose the mount, see where it points, slew, sync,
// move by hand, park, set pier side, tracking, site and time, pick targets
// from the object catalogues, and hear a sound past an altitude or azimuth limit.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "devtools/devkit.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"

namespace qteltool {

// Declares the telescope tool: a window, its single large pane, and the helper that spreads one
// angle over three boxes. Target coordinates reach the pane by typing, from a chosen catalogue
// object, or from other tools through Window() and SetNewEQ. They wait in the target boxes until a
// command such as go to or synchronize takes them up. The Show methods work the other way and put
// the mount's state into the text boxes. The catalogues live in the pane beside its controls and
// have their own load and free steps.
constexpr uint32_t TelescopeTool = 19;

// Value 19014 is not assigned. The hand buttons have one code for the press and one for the
// release, so letting go arrives as a command of its own.
enum : uint32_t {
  cmScanDrivers = 19000,
  cmConfigure = 19001,
  cmEastPress = 19002,
  cmEastRelease = 19003,
  cmWestPress = 19004,
  cmWestRelease = 19005,
  cmNorthPress = 19006,
  cmNorthRelease = 19007,
  cmSouthPress = 19008,
  cmSouthRelease = 19009,
  cmStop = 19010,
  cmSynchronize = 19011,
  cmGoTo = 19012,
  cmReadFromGPS = 19013,
  cmWriteToTelescope = 19015,
  cmSetTracking = 19016,
  cmSetPierSide = 19017,
  cmSetPark = 19018,
  cmGotoPark = 19019,
  cmUnpark = 19020,
  cmSetPCTime = 19021,
};

// Three boxes of a sexagesimal value: whole part (its sign kept also for
// "-0"), minutes and real seconds.
struct TAngleBoxes {
  // The sign cannot rest on the number alone: -0 degrees 30 minutes is -0.5 degrees, but a whole
  // part read as plain 0 would give +0.5.
  vcont::CIntegerCountBox* whole = nullptr;
  vcont::CIntegerCountBox* minutes = nullptr;
  vcont::CRealCountBox* seconds = nullptr;

  // Units per radian given by the caller: hours or degrees.
  double Get(double radiansPerUnit) const;
  // The boxes must exist by now, since the three pointers start as null.
  void Set(double value, double radiansPerUnit);
  // Compares addresses only, so one call tests a changed control against the whole group. While
  // the boxes are not yet made, a null control matches too.
  bool Owns(const void* control) const { return control == whole || control == minutes || control == seconds; }
};

class CTelescopePane : public qtool::devkit::CDevicePane {
 public:
  vcont::CComboBox* driverList = nullptr;
  vcont::CIconButton* scanButton = nullptr;
  vcont::CIconButton* configureButton = nullptr;
  vcont::CCheckBox* autoConnect = nullptr;
  vcont::CEditBox* currentRA = nullptr;
  vcont::CEditBox* currentDec = nullptr;
  vcont::CEditBox* currentAz = nullptr;
  vcont::CEditBox* currentAlt = nullptr;
  // Right ascension counts in hours and declination in degrees, so each needs its own factor: 6
  // hours and 90 degrees are both pi/2 radians.
  TAngleBoxes newRA, newDec;
  vcont::CComboBox* catalogList = nullptr;
  vcont::CComboBox* objectList = nullptr;
  vcont::CEditBox* objectDescription = nullptr;
  vcont::CButton* synchronizeButton = nullptr;
  vcont::CButton* gotoButton = nullptr;
  vcont::CButton* stopButton = nullptr;
  vcont::CComboBox* speedList = nullptr;
  qtool::CButton2* northButton = nullptr;
  qtool::CButton2* eastButton = nullptr;
  qtool::CButton2* westButton = nullptr;
  qtool::CButton2* southButton = nullptr;
  vcont::CCheckBox* swapRA = nullptr;
  vcont::CCheckBox* swapDec = nullptr;
  vcont::CEditBox* parkState = nullptr;
  vcont::CButton* setParkButton = nullptr;
  vcont::CButton* gotoParkButton = nullptr;
  vcont::CButton* unparkButton = nullptr;
  vcont::CEditBox* pierSide = nullptr;
  vcont::CComboBox* pierSideList = nullptr;
  vcont::CButton* setPierSideButton = nullptr;
  vcont::CEditBox* tracking = nullptr;
  vcont::CComboBox* trackingList = nullptr;
  vcont::CButton* setTrackingButton = nullptr;
  vcont::CEditBox* currentLon = nullptr;
  vcont::CEditBox* currentLat = nullptr;
  TAngleBoxes newLon, newLat;
  vcont::CButton* readGPSButton = nullptr;
  vcont::CButton* writeButton = nullptr;
  vcont::CEditBox* clockOffset = nullptr;
  vcont::CButton* setTimeButton = nullptr;
  vcont::CCheckBox* azSound = nullptr;
  vcont::CComboBox* azCompare = nullptr;
  vcont::CRealCountBox* azLimit = nullptr;
  vcont::CCheckBox* altSound = nullptr;
  vcont::CComboBox* altCompare = nullptr;
  vcont::CRealCountBox* altLimit = nullptr;
  qtool::CSoundFilePathBox* soundFile = nullptr;
  // Releasing the controls does not touch this list; FreeCatalogList frees the objects before the
  // catalogues that hold them. A failed ReadCatalogFile leaves the list as it was, but a
  // successful one replaces it, so pointers to earlier elements must not be kept across a reload.
  vlist::CList catalogs;  // of CCatalogListElem

  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;

  void FillDriverList();
  void SelectDriver();
  void FillSpeedList();
  void FillTrackingList();
  void FillPierSideList();
  void UpdateControls();
  void UpdateGPSButton();
  void ShowState();
  void ShowCoordinates();
  void ShowLocation();
  void ShowPierSide();
  void ShowTracking();
  void ShowClockOffset();
  void ShowSiteLocation();
  void GetTargetEQ(double* ra, double* dec) const;
  void SetTargetEQ(double ra, double dec);
  void SwapRAButtons();
  void SwapDecButtons();
  void LoadCatalogs();
  void FreeCatalogs();
  void FillCatalogList();
  void FillObjectList();
  void ApplySelectedObject();

 private:
  void Unit(view::CView* box, const char* text);
  // The limits apply to the whole part alone. The 3 in units is not checked by the compiler,
  // because the parameter is really a pointer; the caller must pass at least three texts.
  void MakeAngle(TAngleBoxes* boxes, int32_t y, int32_t wholeMin, int32_t wholeMax, const char* const units[3]);
  bool Ask(const char* caption, const char* line1, const char* line2);
  // Returns nothing, unlike its namesakes in the dome and focuser panes, so a caller cannot learn
  // whether the code was known.
  void HandleCommand(uint32_t code);
  // The untyped pointer can go straight to TAngleBoxes::Owns, which tells which angle the changed
  // box belongs to.
  void HandleValueChange(void* control);
  void HandleCheck(void* control);
  void PlayLimitSound();
};

class CTelescopeWindow : public qtool::CToolWindow {
 public:
  // Null until the interior has been made, so code that reaches the window early must test it.
  CTelescopePane* pane = nullptr;

  CTelescopeWindow();
  void Init();
  void CreateInterior() override;
  void Show() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  // Puts the coordinates (radians) into the target fields; nothing goes to the mount.
  void SetNewEQ(double ra, double dec);
};

// The open telescope window, null when none.
CTelescopeWindow* Window();

void Init_();

}  // namespace qteltool
