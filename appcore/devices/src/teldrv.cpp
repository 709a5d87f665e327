// The mount wrapper and its state chain: 1057 state, then 1058/1059/1060 for
// what changed; horizontal coordinates from the best known site.
#include "devices/teldrv.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "devices/gpsdrv.h"
#include "shell/qmsg.h"
#include "catalog/catalog.h"
#include "image/pixels.h"
#include "runlib/os.h"
#include "win/clock.h"

namespace qdevdrv {

vlist::CBList* CurrentInstances = nullptr;
vlist::CBListElem* (*CurrentMake)(uint32_t deviceId) = nullptr;

void EnumerateCallback(uint32_t deviceId) {
  if (!CurrentInstances || !CurrentMake) return;
  CurrentInstances->Append(CurrentMake(deviceId));
}

}  // namespace qdevdrv

namespace qteldrv {

namespace {

constexpr double TwoPi = 6.283185307179586;

double NowJD() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return os::SystemTimeToJD(t);
}

}  // namespace

double Wrap2Pi(double a) {
  if (!std::isfinite(a)) return a;
  // One step instead of a loop: a huge angle would take forever.
  if (a > TwoPi || a < -TwoPi) a = std::fmod(a, TwoPi);
  return a;
}

uint8_t CDriver::CreateFT(HMODULE module) {
  if (!Bind(module, qdrv::tel::Exports, qdrv::tel::ExportCount)) return 0;
  CreatePeerWindow();
  UpdateSpeedDescriptions();
  return 1;
}

void CDriver::Done() {
  if (MoveDirection && Procs.StopMove) Procs.StopMove(DeviceHandle, MoveDirection);
  MoveDirection = 0;
  qdevdrv::TDeviceDriver<qdrv::tel::TProcs>::Done();
}

void CDriver::Configure() {
  if (!Procs.Configure) return;
  Procs.Configure(DeviceId);
  if (!GetString(0, 63, Description)) strcpy(Description, "N/A");
}

void CDriver::UpdateSpeedDescriptions() {
  if (DeviceHandle == qdrv::NoHandle) return;
  if (!GetString(0, 63, Description)) strcpy(Description, "N/A");
  SpeedCount = 0;
  while (SpeedCount < 16 && EnumerateSpeed(SpeedCount, 15, SpeedNames[SpeedCount])) ++SpeedCount;
}

#define QTEL_PASS(name, ...) return Procs.name ? Procs.name(DeviceHandle, ##__VA_ARGS__) : 0

uint8_t CDriver::GetFloat(uint32_t i, float* v) { QTEL_PASS(GetFloat, i, v); }
uint8_t CDriver::EnumerateSpeed(uint32_t i, uint32_t high, char* text) {
  if (!Procs.EnumerateSpeed || !text) return 0;
  uint8_t ok = Procs.EnumerateSpeed(DeviceHandle, i, high + 1, text);
  text[high] = 0;
  return ok;
}
void CDriver::GetLastError(uint32_t high, char* text) {
  if (!text) return;
  if (Procs.GetLastErrorString) {
    Procs.GetLastErrorString(DeviceHandle, high, text);
    text[high] = 0;
  } else {
    snprintf(text, size_t(high) + 1, "%s", qdrv::NotInitializedText);
  }
}
uint8_t CDriver::InitGetState() { QTEL_PASS(InitGetState); }
uint8_t CDriver::InitGetRADec() { QTEL_PASS(InitGetRADec); }
uint8_t CDriver::InitGetLocation() { QTEL_PASS(InitGetLocation); }
uint8_t CDriver::InitGetJD() { QTEL_PASS(InitGetJD); }
uint8_t CDriver::GetState(CTelescopeState* s) { QTEL_PASS(GetState, s); }
uint8_t CDriver::GetRADec(double* ra, double* dec) { QTEL_PASS(GetRADec, ra, dec); }
uint8_t CDriver::GetLocation(double* lon, double* lat) { QTEL_PASS(GetLocation, lon, lat); }
uint8_t CDriver::GetJD(double* jd) { QTEL_PASS(GetJD, jd); }
uint8_t CDriver::SetSpeed(uint32_t i) { QTEL_PASS(SetSpeed, i); }
uint8_t CDriver::SetTracking(int32_t m) { QTEL_PASS(SetTracking, m); }
uint8_t CDriver::SetAlignment(int32_t m) { QTEL_PASS(SetAlignment, m); }
uint8_t CDriver::SetHemisphere(int32_t h) { QTEL_PASS(SetHemisphere, h); }
uint8_t CDriver::SetPierSide(int32_t s) { QTEL_PASS(SetPierSide, s); }
uint8_t CDriver::PulseGuide(int32_t ra, int32_t dec) { QTEL_PASS(PulseGuide, ra, dec); }
uint8_t CDriver::SetPark() { QTEL_PASS(SetPark); }
uint8_t CDriver::Park() { QTEL_PASS(Park); }
uint8_t CDriver::Unpark() { QTEL_PASS(Unpark); }
uint8_t CDriver::Home() { QTEL_PASS(Home); }
uint8_t CDriver::SetJD(double jd) { QTEL_PASS(SetJD, jd); }
uint8_t CDriver::SetLocation(double lon, double lat) { QTEL_PASS(SetLocation, lon, lat); }
uint8_t CDriver::Synchronize(double ra, double dec) { QTEL_PASS(Synchronize, ra, dec); }

#undef QTEL_PASS

uint8_t CDriver::StartMove(uint32_t direction) {
  if (MoveDirection == direction) return 1;
  if (MoveDirection) {
    if (Procs.StopMove) Procs.StopMove(DeviceHandle, MoveDirection);
    MoveDirection = 0;
  }
  if (!Procs.StartMove) return 0;
  MoveDirection = direction;
  return Procs.StartMove(DeviceHandle, direction);
}

uint8_t CDriver::Stop() {
  if (!MoveDirection) return 0;
  uint8_t r = Procs.StopMove ? Procs.StopMove(DeviceHandle, MoveDirection) : 0;
  MoveDirection = 0;
  return r;
}

uint8_t CDriver::GoTo(double ra, double dec) {
  if (MoveDirection) {
    if (Procs.StopMove) Procs.StopMove(DeviceHandle, MoveDirection);
    MoveDirection = 0;
  }
  if (!Procs.GoTo) return 0;
  MoveDirection = qdrv::tel::StopGoTo;
  return Procs.GoTo(DeviceHandle, ra, dec);
}

void CDriver::BroadcastNotification(uint32_t code) {
  if (appcore::PTAVO && appcore::PTAVO->telescopeDriver == this) appcore::PTAVO->BroadcastNotification(nullptr, code);
}

uint8_t CDriver::Site(double* longitude, double* latitude) const {
  double lon = State.Longitude, lat = State.Latitude;
  if (lon == UnknownLongitude || lat == UnknownLatitude) {
    appcore::CTAVO* app = appcore::PTAVO;
    if (app && app->settings.Telescope.Longitude != UnknownLongitude &&
        app->settings.Telescope.Latitude != UnknownLatitude) {
      lon = app->settings.Telescope.Longitude;
      lat = app->settings.Telescope.Latitude;
    } else if (app && app->gpsDriver && app->gpsDriver->IsConnected()) {
      lon = app->gpsDriver->Position.Longitude;
      lat = app->gpsDriver->Position.Latitude;
    } else {
      return 0;
    }
  }
  *longitude = lon;
  *latitude = lat;
  return 1;
}

void CDriver::ComputeHorizontal() {
  double lon = 0, lat = 0;
  if (!Site(&lon, &lat)) return;
  if (lat != State.ForLatitude) {
    State.ForLatitude = lat;
    State.SinLatitude = std::sin(lat);
    State.CosLatitude = std::cos(lat);
  }
  appcore::RADecToAltAz(State.RA, State.Dec, lon, State.SinLatitude, State.CosLatitude, NowJD(), &State.HourAngle,
                        &State.Altitude, &State.Azimuth);
  if (State.RA != UnknownRA && State.Dec != UnknownDec) HorizontalKnown = 1;
}

BOOLEAN CDriver::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case qdrv::WmMountConnected:
      FirstState = 1;
      HorizontalKnown = 0;
      BroadcastNotification(8200);
      break;
    case qdrv::WmMountDisconnected:
      BroadcastNotification(8201);
      break;
    case qdrv::WmMountState: {
      uint8_t before[4] = {State.State.Alignment, State.State.Tracking, State.State.PierSide, State.State.Hemisphere};
      if (FirstState) memset(before, 0, sizeof before);
      GetState(&State.State);
      if (FirstState) {
        State.State.Changes = ChangedAll;
        FirstState = 0;
      }
      if (State.State.Changes & ChangedRADec) InitGetRADec();
      if (State.State.Changes & ChangedLocation) InitGetLocation();
      if (State.State.Changes & ChangedJD) InitGetJD();
      const uint8_t after[4] = {State.State.Alignment, State.State.Tracking, State.State.PierSide,
                                State.State.Hemisphere};
      for (uint32_t i = 0; i < 4; ++i)
        if (after[i] != before[i]) BroadcastNotification(8207 + i);
      ComputeHorizontal();
      BroadcastNotification(8202);
      break;
    }
    case qdrv::WmMountRADec: {
      double ra = 0, dec = 0;
      // A failed read, or a value that is not finite, keeps the previous one.
      if (GetRADec(&ra, &dec) && std::isfinite(ra) && std::isfinite(dec)) {
        State.RA = Wrap2Pi(ra);
        // 91 is the mount's "not known": wrapped it would read as 173.9 degrees.
        State.Dec = dec == UnknownDec ? dec : Wrap2Pi(dec);
      }
      BroadcastNotification(8203);
      ComputeHorizontal();
      BroadcastNotification(8202);
      break;
    }
    case qdrv::WmMountLocation: {
      double lon = 0, lat = 0;
      if (GetLocation(&lon, &lat) && std::isfinite(lon) && std::isfinite(lat)) {
        // 361 and 91 are the mount's "not known": wrapped they would read as a
        // site (latitude 173.9 degrees) and the settings' site would never serve.
        State.Longitude = lon == UnknownLongitude ? lon : Wrap2Pi(lon);
        State.Latitude = lat == UnknownLatitude ? lat : Wrap2Pi(lat);
      }
      BroadcastNotification(8204);
      ComputeHorizontal();
      BroadcastNotification(8202);
      break;
    }
    case qdrv::WmMountJD: {
      double jd = 0;
      if (GetJD(&jd) && std::isfinite(jd)) State.JD = jd;
      const double pc = NowJD();
      BroadcastNotification(8205);
      // No date from the mount (0 or less) is no offset, not the PC's whole JD.
      ClockOffset = State.JD > 0 ? (pc - State.JD) * 86400.0 : NAN;
      BroadcastNotification(8211);
      break;
    }
    default:
      return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
  }
  *result = 1;
  return 1;
}

void Init_() {
  static std::atomic<uint32_t> count{0};
  if (count.fetch_add(1) >= 1) return;
  view::Init_();
  appcore::Init_();
  qimg::Init_();
  qmsg::Init_();
  qcat::Init_();
  qgpsdrv::Init_();
  qdevdrv::CurrentInstances = nullptr;
  qdevdrv::CurrentMake = nullptr;
}

}  // namespace qteldrv
