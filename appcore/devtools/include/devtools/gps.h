// The GPS window: choose the receiver, see its position and times beside the
// PC's clock and the sidereal time, and allow the PC clock to follow GPS time.
#pragma once

#include <cstdint>

#include "devtools/devkit.h"
#include "devtools/gpstime.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"
#include "win/base.h"

namespace qtool {

constexpr uint32_t GPSTool = 20;
constexpr uint32_t cmGPSScan = 18900;
constexpr uint32_t GPSClockPeriod = 1000;  // the PC's times while no receiver is connected
constexpr uint32_t GPSLineCount = 13;

// Whether the clock may be set; IsAdministrator unless a test put its own.
using TRightsTest = bool (*)();
TRightsTest SetRightsTest(TRightsTest test);

class CGPSPane : public view::CNodeView {
 public:
  vcont::CComboBox* driverCombo = nullptr;
  vcont::CIconButton* scanButton = nullptr;
  vcont::CCheckBox* autoConnect = nullptr;
  vcont::CCheckBox* clockBox = nullptr;
  vcont::CRealCountBox* threshold = nullptr;
  SYSTEMTIME SystemTime{};
  SYSTEMTIME LocalTime{};
  double JulianDate = 0;
  double SiderealTime = 0;  // hours
  int32_t ValueColumn = 100;
  int32_t LineHeight = 16;

  CGPSPane();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;

  void UpdateTimes();
  void FillDriverComboBox();
  void SelectDriverFromComboBox();
  static double GetSiderealTime(double julianDate);
  static double GetLocalSiderealTime(double gmstHours, double longitude);
  // The label and the value shown on line i (0 .. 12); the value is empty
  // where nothing is drawn.
  static const char* LineLabel(uint32_t line);
  void LineValue(uint32_t line, uint32_t high, char* text) const;
  // The width the painted lines need.
  int32_t NeededWidth() const;

 private:
  devkit::CControls controls;
  void InvalidateLines();
  // Where the painted lines start: below the driver rows.
  int32_t LinesTop() const { return 2 * LineHeight + vlayout::ScaleY(24); }
  void ClockBoxChanged();
};

class CGPSWindow : public CToolWindow {
 public:
  CGPSPane* pane = nullptr;

  void Init();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
};

}  // namespace qtool
