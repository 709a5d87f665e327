// The mount wrapper: every call goes to the plug-in on the GUI thread; the
// plug-in answers slow queries by posting to the wrapper's window, and the
// wrapper keeps the mount state current and announces it for the selected mount.
#pragma once

#include <cstdint>

#include "drivers/interface.h"
#include "devices/devclass.h"
#include "views/view.h"

namespace qteldrv {

class CDriver : public qdevdrv::TDeviceDriver<qdrv::tel::TProcs> {
 public:
  alignas(8) CTelescopeStateEx State;  // packed: kept on an 8-byte boundary for its doubles
  // Seconds the PC clock (UTC) is ahead of the mount's; NaN while the mount
  // has given no date.
  double ClockOffset = 0;
  char Description[64] = {};
  uint32_t MoveDirection = 0;  // 0 none, 1 to 4 a manual move, 5 a GoTo slew
  uint32_t SpeedCount = 0;
  char SpeedNames[16][16] = {};
  uint8_t FirstState = 0;
  // Alt/az have been computed from known coordinates and a known site since
  // the mount connected.
  uint8_t HorizontalKnown = 0;

  // Binds the exports (every required one, else 0) and makes the window.
  uint8_t CreateFT(HMODULE module);
  // Stops a move in progress, then releases the mount.
  void Done() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  void Configure();
  void UpdateSpeedDescriptions();
  uint8_t GetFloat(uint32_t index, float* value);
  uint8_t EnumerateSpeed(uint32_t index, uint32_t high, char* text);
  void GetLastError(uint32_t high, char* text);
  uint8_t InitGetState();
  uint8_t InitGetRADec();
  uint8_t InitGetLocation();
  uint8_t InitGetJD();
  uint8_t GetState(CTelescopeState* state);
  uint8_t GetRADec(double* ra, double* dec);
  uint8_t GetLocation(double* longitude, double* latitude);
  uint8_t GetJD(double* jd);
  uint8_t SetSpeed(uint32_t index);
  uint8_t SetTracking(int32_t mode);
  uint8_t SetAlignment(int32_t mode);
  uint8_t SetHemisphere(int32_t hemisphere);
  uint8_t SetPierSide(int32_t side);
  uint8_t PulseGuide(int32_t raMs, int32_t decMs);
  uint8_t SetPark();
  uint8_t Park();
  uint8_t Unpark();
  uint8_t Home();
  uint8_t SetJD(double jd);
  uint8_t SetLocation(double longitude, double latitude);
  uint8_t Synchronize(double ra, double dec);
  // A second start in the same direction calls nothing; another direction
  // stops the running move first.
  uint8_t StartMove(uint32_t direction);
  uint8_t Stop();
  uint8_t GoTo(double ra, double dec);
  // Only for the shell's selected mount.
  void BroadcastNotification(uint32_t code);
  // Hour angle, altitude and azimuth from the coordinates, a known site and the PC clock.
  void ComputeHorizontal();
  // The site alt/az are computed for: the mount's, else the settings', else a
  // connected GPS's. 0 when none is known.
  uint8_t Site(double* longitude, double* latitude) const;
};

using CDriverInstanceListElem = qdevdrv::TInstanceListElem<CDriver>;
class CDriverClassListElem final : public qdevdrv::TClassListElem<CDriver> {};

// An angle brought into -2π .. 2π; the value itself when it is not finite.
double Wrap2Pi(double a);

// Counted module initialisation: the first call initialises the modules the
// wrapper uses (the GPS wrapper's among them) and clears the current class
// list; later calls only count.
void Init_();

}  // namespace qteldrv
