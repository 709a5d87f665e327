// The GPS, dome and focuser wrappers: direct calls on the GUI thread, the
// plug-ins' posted messages turned into notices for the selected device.
#pragma once

#include <cstdint>

#include "drivers/interface.h"
#include "devices/devclass.h"
#include "views/view.h"
#include "win/clock.h"

namespace qgpsdrv {

// Build date as a Julian date: a fix time before it cannot be right (a
// receiver's week roll-over reports a date 19.6 years back).
double BuildDateJD();

// The fix time a receiver's report stands for, a week roll-over (1024 weeks
// back) undone; NaN when it lies outside the build date and 20 years after.
double PlausibleFixJD(double fix);

class CDriver : public qdevdrv::TDeviceDriver<qdrv::gps::TProcs> {
 public:
  char Description[64] = {};
  alignas(8) TGPSPosition Position{};  // the last valid position record (packed, kept aligned)
  SYSTEMTIME GPSTime{};          // its fix time
  SYSTEMTIME ReceivedUTC{}, ReceivedLocal{};  // the PC clock when the plug-in read it
  ULONGLONG ReceivedTick = 0;    // and the tick count then
  alignas(8) TGPSSatellites Satellites{};
  uint32_t SatellitesWithSignal = 0;
  uint8_t HasFix = 0;  // a position was processed since the last connection

  CDriver();
  uint8_t CreateFT(HMODULE module);
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // Bit 0 of the status.
  uint8_t IsConnected();
  uint32_t GetGPSStatus();
  uint8_t GetGPSDescription(uint32_t high, char* text);
  void GetDriverVersion(uint32_t* major, uint32_t* minor);
  void GetLastError(uint32_t high, char* text);
  void BroadcastNotification(uint32_t code);
  bool IsSelected() const;

 private:
  void SyncClock(double fix);
  bool clockSetForFix_ = false;  // the clock was set since the fix last changed
  double refusedStep_ = 0;       // a step the system refused (s); 0: none
};

using CDriverInstanceListElem = qdevdrv::TInstanceListElem<CDriver>;
class CDriverClassListElem final : public qdevdrv::TClassListElem<CDriver> {};

// Counted module initialisation: the first call initialises the modules the
// wrapper uses and clears the current class list; later calls only count.
void Init_();

}  // namespace qgpsdrv

namespace qdomedrv {

class CDriver : public qdevdrv::TDeviceDriver<qdrv::dome::TProcs> {
 public:
  char Description[64] = {};

  uint8_t CreateFT(HMODULE module);
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  void Configure();
  uint8_t GetFloat(uint32_t index, float* value);
  void FindHome();
  void Park();
  void SetPark();
  void OpenShutter();
  void CloseShutter();
  void SlewToAltitude(float degrees);
  void MoveAltitude(uint8_t direction);
  void StopAltitude();
  void SlewToAzimuth(float degrees);
  // Calls the plug-in, then 8302 for the selected dome; nothing without the export.
  void SyncToAzimuth(float degrees);
  void MoveAzimuth(uint8_t direction);
  void StopAzimuth();
  void AbortSlew();
  void BroadcastNotification(uint32_t code);
};

using CDriverInstanceListElem = qdevdrv::TInstanceListElem<CDriver>;
class CDriverClassListElem final : public qdevdrv::TClassListElem<CDriver> {};

// Counted module initialisation, as qgpsdrv::Init_.
void Init_();

}  // namespace qdomedrv

namespace qfocusdrv {

class CDriver : public qdevdrv::TDeviceDriver<qdrv::focus::TProcs> {
 public:
  TFocuserState State{PositionUnknown, TemperatureNotMeasured, 0, 0, 0, {0, 0}};
  char Description[64] = {};

  uint8_t CreateFT(HMODULE module);
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  void Configure();
  uint8_t InitGetState();
  uint8_t GetState(TFocuserState* state);
  uint8_t Move(int32_t steps);
  uint8_t Stop();
  uint8_t StartMove(uint8_t direction);
  uint8_t SetTempCompensation(int32_t on);
  void BroadcastNotification(uint32_t code);
};

using CDriverInstanceListElem = qdevdrv::TInstanceListElem<CDriver>;
class CDriverClassListElem final : public qdevdrv::TClassListElem<CDriver> {};

// Counted module initialisation, as qgpsdrv::Init_.
void Init_();

}  // namespace qfocusdrv
