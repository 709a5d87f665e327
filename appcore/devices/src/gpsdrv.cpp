// GPS, dome and focuser wrappers.
#include "devices/gpsdrv.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/tavo.h"
#include "shell/qmsg.h"
#include "devices/devclass.h"
#include "image/pixels.h"
#include "runlib/os.h"
#include "win/message.h"

namespace {

// Binds plug-in exports for three kinds of device and turns the messages they send into
// application notifications. In each namespace CreateFT must succeed first: it fills Procs, which
// the forwarding methods test before they call. ReceiveMsg then maps a plug-in message to a
// notification code, and a driver passes it on only while the application holds it as the selected
// device of its kind. GPS data takes two stages: the record is copied while the plug-in's message
// is being handled, then a message posted to the driver's own window evaluates the copy, may set
// the PC clock and notifies.
constexpr UINT WmPosition = qdrv::WmGPSPositionHost;
constexpr UINT WmSatellites = qdrv::WmGPSSatellitesHost;

// String parameter 0 into the description; "fallback" when it cannot be read.
template <class D>
void ReadDescription(D* d, const char* fallback) {
  // The buffer starts zeroed and the call is told 63, one less than its size, so a full-length
  // answer still ends in a zero. snprintf then cuts the text to whatever Description holds.
  char buf[64] = {};
  if (d->GetString(0, 63, buf)) snprintf(d->Description, sizeof d->Description, "%s", buf);
  else snprintf(d->Description, sizeof d->Description, "%s", fallback);
}

// Before the application object exists, or after it is gone, a notification is dropped without
// error.
void Broadcast(uint32_t code) {
  if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(nullptr, code);
}

// The enumeration's current list is empty until a class loads.
void ClearCurrentList() {
  qdevdrv::CurrentInstances = nullptr;
  qdevdrv::CurrentMake = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- GPS
namespace qgpsdrv {

double BuildDateJD() {
  // The offset of the month name in this string, divided by 3, gives the month: "Mar" is found at
  // 6, and 6 / 3 + 1 is 3. The %d below skips the leading blank that __DATE__ puts before a
  // one-digit day.
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* d = __DATE__;  // "Mmm dd yyyy"
  int day = 0, year = 0;
  sscanf(d + 4, "%d %d", &day, &year);
  const char* m = strstr(months, std::string(d, 3).c_str());
  int month = m ? int(m - months) / 3 + 1 : 1;
  return os::JD(year, month, day, 0.0);
}

namespace {
// From the build date to 20 years after it; the build date is the compiler's
// local day, a day later than in UTC at most.
bool InWindow(double jd) { return jd >= BuildDateJD() - 1 && jd <= BuildDateJD() + 20 * 365.25; }
}  // namespace

// A receiver whose 10-bit week counter has wrapped reports a date 7168 days too early. With a
// build date of JD 2460000, a fix of 2453000 gets one step and becomes 2460168, which lies in the
// window ending at 2467305. At most three steps are added; a date that still falls outside, or
// lies too far ahead, comes back as NAN, so callers must test the result with isfinite.
double PlausibleFixJD(double fix) {
  constexpr double kRollOver = 1024 * 7.0;  // days
  if (!std::isfinite(fix)) return NAN;
  for (int k = 0; k < 3 && fix < BuildDateJD() - 1; k++) fix += kRollOver;
  return InWindow(fix) ? fix : NAN;
}

CDriver::CDriver() {
  Position.Size = PositionRecordSize;
  Satellites.Size = SatellitesRecordSize;
  // Number 255 or SNR -1 marks an entry without a usable satellite. The WmSatellites case below
  // skips entries by the same two values, so the markers must change together.
  for (TGPSSatellite& s : Satellites.Entries) s.SNR = -1, s.Number = 255;
}

uint8_t CDriver::CreateFT(HMODULE module) {
  if (!Bind(module, qdrv::gps::Exports, qdrv::gps::ExportCount)) return 0;
  CreatePeerWindow();
  char buf[qdrv::gps::DescriptionSize] = {};
  if (Procs.GetGPSDescription(DeviceHandle, sizeof buf, buf)) {
    // The last byte is forced to zero in case the plug-in filled the whole buffer. The memcpy
    // reads sizeof Description bytes from it, so Description must not be larger than
    // DescriptionSize.
    buf[sizeof buf - 1] = 0;
    memcpy(Description, buf, sizeof Description);
  }
  // Whatever an earlier binding left behind is cleared. Size has to be set again after the reset
  // because the assignment overwrites the whole record.
  Position = TGPSPosition{};
  Position.Size = PositionRecordSize;
  SatellitesWithSignal = 0;
  Satellites.Size = SatellitesRecordSize;
  for (TGPSSatellite& s : Satellites.Entries) s.SNR = -1, s.Number = 255;
  return 1;
}

uint32_t CDriver::GetGPSStatus() { return Procs.GetGPSStatus ? Procs.GetGPSStatus(DeviceHandle) : 0; }
uint8_t CDriver::IsConnected() { return (GetGPSStatus() & qdrv::gps::StatusDelivering) ? 1 : 0; }

// Here high is the last index of text, so the caller's buffer needs high + 1 bytes. The terminator
// is written even when the plug-in reports failure.
uint8_t CDriver::GetGPSDescription(uint32_t high, char* text) {
  if (!Procs.GetGPSDescription || !text) return 0;
  uint8_t ok = Procs.GetGPSDescription(DeviceHandle, high + 1, text);
  text[high] = 0;
  return ok;
}

void CDriver::GetDriverVersion(uint32_t* major, uint32_t* minor) {
  if (Procs.GetDriverVersion) Procs.GetDriverVersion(DeviceHandle, major, minor);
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

bool CDriver::IsSelected() const { return appcore::PTAVO && appcore::PTAVO->gpsDriver == this; }

void CDriver::BroadcastNotification(uint32_t code) {
  if (IsSelected()) Broadcast(code);
}

BOOLEAN CDriver::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case qdrv::WmGPSConnected:
      // A new connection counts as a new run of fixes, so the clock may be set once more.
      clockSetForFix_ = false;
      BroadcastNotification(8100);
      break;
    case qdrv::WmGPSLost:
      BroadcastNotification(8101);
      HasFix = 0;
      clockSetForFix_ = false;
      break;
    case qdrv::WmGPSPosition: {
      // The PC clock when the plug-in read the fix (wParam: its tick count
      // then), not when this queue got round to it.
      const ULONGLONG tick = GetTickCount64();
      // The age is in milliseconds. It falls back to 0, meaning "read just now", when the plug-in
      // sends no tick count, one later than the present, or one that is 60 seconds old or more.
      const ULONGLONG age = wParam && wParam <= tick && tick - wParam < 60000 ? tick - wParam : 0;
      FILETIME now, local;
      GetSystemTimeAsFileTime(&now);
      // FILETIME counts units of 100 ns, 10000 to the millisecond: an age of 250 moves the time
      // back by 2500000 units.
      now = U64ToFileTime(FileTimeToU64(now) - age * 10000);
      FileTimeToSystemTime(&now, &ReceivedUTC);
      if (FileTimeToLocalFileTime(&now, &local)) FileTimeToSystemTime(&local, &ReceivedLocal);
      // The same instant as ReceivedUTC, but on the tick counter. SyncClock measures from it how
      // long the fix has waited, which a change of the PC clock does not disturb.
      ReceivedTick = tick - age;
      // The record stays the plug-in's: it is copied now, while it is loaded.
      if (IsPositionRecord(reinterpret_cast<const void*>(lParam))) {
        memcpy(&Position, reinterpret_cast<const void*>(lParam), sizeof Position);
        // Evaluation is left to the posted message, so the plug-in's call returns quickly and does
        // not run the listeners. If a further record arrives before the post is handled, the
        // handler works on the newer copy.
        if (IsSelected()) PostMessageA(hwnd, WmPosition, 0, 0);
      }
      break;
    }
    case qdrv::WmGPSSatellites:
      if (IsSatellitesRecord(reinterpret_cast<const void*>(lParam))) {
        memcpy(&Satellites, reinterpret_cast<const void*>(lParam), sizeof Satellites);
        if (IsSelected()) PostMessageA(hwnd, WmSatellites, 0, 0);
      }
      break;
    case WmPosition: {
      HasFix = 1;
      const double fix = PlausibleFixJD(Position.FixJD);
      // An implausible date leaves GPSTime at its earlier value. The position is still announced,
      // and SyncClock receives the NAN and treats it as no fix.
      if (std::isfinite(fix)) os::JDToSystemTime(fix, &GPSTime);
      SyncClock(fix);
      BroadcastNotification(8102);
      break;
    }
    case WmSatellites:
      SatellitesWithSignal = 0;
      for (const TGPSSatellite& s : Satellites.Entries)
        if (s.Number != 255 && s.SNR != -1) ++SatellitesWithSignal;
      BroadcastNotification(8104);
      break;
    default: return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
  }
  *result = 0;
  return 1;
}

// Sets the PC clock from a fix, with one attempt per run of fixes. ReceivedUTC and ReceivedTick
// must belong to the fix being checked, which is why ReceiveMsg stores them when the plug-in's
// message comes in.
void CDriver::SyncClock(double fix) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!std::isfinite(fix) || (Position.Reserved & PositionNotForClock)) {
    clockSetForFix_ = false;  // no fix to set the clock from: the next one is new
    return;
  }
  if (!app || !app->settings.GPS.SyncPCTime || clockSetForFix_) return;
  const double threshold = app->settings.GPS.SyncTimeThreshold;
  // Written as a negation so that a NaN threshold also switches the synchronisation off, along
  // with zero and negative values.
  if (!(threshold > 0)) return;
  const double pc = os::SystemTimeToJD(ReceivedUTC);
  // A PC clock that is itself plausible is trusted to the year: a receiver
  // years away from it is wrong (a roll-over it does not report, a firmware fault).
  if (InWindow(pc) && std::fabs(fix - pc) > 366) return;
  // A sentence reports a second that has begun and arrives within it: a PC
  // clock up to a second past the fix agrees with it.
  const double late = (pc - fix) * 86400.0;
  // With pc 0.4 s after the fix, off is 0. At 3.5 s after it, off is 2.5, and at 2 s before it,
  // off is 2.
  const double off = late < 0 ? -late : late > 1 ? late - 1 : 0;
  if (!(off > threshold)) return;
  // The signed correction in seconds. It cannot be 0 here, since off above a positive threshold
  // needs late below 0 or above 1; that leaves 0 free to mean "nothing refused" in refusedStep_.
  const double step = -late;
  if (refusedStep_ != 0 && std::fabs(step - refusedStep_) <= threshold) return;  // it would be refused again
  // Marked before the attempt, so a refusal also ends the tries for this run. refusedStep_
  // outlasts the run and holds back a later try of nearly the same size.
  clockSetForFix_ = true;
  // The fix was true when the line was read; it has aged since.
  const double now = fix + double(GetTickCount64() - ReceivedTick) / 86400000.0;
  SYSTEMTIME t;
  os::JDToSystemTime(now, &t);
  refusedStep_ = SetSystemTime(&t) ? 0 : step;
}

void Init_() {
  // The first call alone does the work, as fetch_add returns the count before the increment.
  static std::atomic<uint32_t> count{0};
  if (count.fetch_add(1) >= 1) return;
  view::Init_();
  appcore::Init_();
  qimg::Init_();
  qmsg::Init_();
  ClearCurrentList();
}

}  // namespace qgpsdrv

// ---------------------------------------------------------------- dome
namespace qdomedrv {

uint8_t CDriver::CreateFT(HMODULE module) {
  if (!Bind(module, qdrv::dome::Exports, qdrv::dome::ExportCount)) return 0;
  CreatePeerWindow();
  // The export table must be bound before the description can be read through it.
  ReadDescription(this, "");
  return 1;
}

void CDriver::Configure() {
  if (!Procs.Configure) return;
  Procs.Configure(DeviceId);
  // Read again because configuring may have changed what the plug-in reports.
  ReadDescription(this, "N/A");
}

// For calls with a result: an export that is not bound yields 0, the same value as a failure. The
// ## before __VA_ARGS__ drops the comma when there are no further arguments.
#define QDEV_PASS(name, ...) return Procs.name ? Procs.name(DeviceHandle, ##__VA_ARGS__) : 0
// For calls without a result, an unbound export makes the call do nothing.
#define QDEV_CALL(name, ...) \
  if (Procs.name) Procs.name(DeviceHandle, ##__VA_ARGS__)

uint8_t CDriver::GetFloat(uint32_t i, float* v) { QDEV_PASS(GetFloat, i, v); }
void CDriver::FindHome() { QDEV_CALL(FindHome); }
void CDriver::Park() { QDEV_CALL(Park); }
void CDriver::SetPark() { QDEV_CALL(SetPark); }
void CDriver::OpenShutter() { QDEV_CALL(OpenShutter); }
void CDriver::CloseShutter() { QDEV_CALL(CloseShutter); }
void CDriver::SlewToAltitude(float d) { QDEV_CALL(SlewToAltitude, d); }
void CDriver::MoveAltitude(uint8_t d) { QDEV_CALL(MoveAltitude, d); }
void CDriver::StopAltitude() { QDEV_CALL(StopAltitude); }
void CDriver::SlewToAzimuth(float d) { QDEV_CALL(SlewToAzimuth, d); }
void CDriver::SyncToAzimuth(float d) {
  if (!Procs.SyncToAzimuth) return;
  Procs.SyncToAzimuth(DeviceHandle, d);
  // Sent from here, right after the plug-in has been told, and not when the plug-in is unable to
  // synchronise.
  BroadcastNotification(8302);
}
void CDriver::MoveAzimuth(uint8_t d) { QDEV_CALL(MoveAzimuth, d); }
void CDriver::StopAzimuth() { QDEV_CALL(StopAzimuth); }
void CDriver::AbortSlew() { QDEV_CALL(AbortSlew); }

void CDriver::BroadcastNotification(uint32_t code) {
  if (appcore::PTAVO && appcore::PTAVO->domeDriver == this) Broadcast(code);
}

BOOLEAN CDriver::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message >= qdrv::WmDomeConnected && message <= qdrv::WmDomeStateMore) {
    // The notification codes run parallel to the plug-in's messages: WmDomeConnected + 2 becomes
    // 8302. Both ranges must keep the same order without gaps.
    BroadcastNotification(8300 + (message - qdrv::WmDomeConnected));
    return 1;
  }
  return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
}

void Init_() {
  static std::atomic<uint32_t> count{0};
  if (count.fetch_add(1) >= 1) return;
  view::Init_();
  appcore::Init_();
  ClearCurrentList();
}

}  // namespace qdomedrv

// ---------------------------------------------------------------- focuser
namespace qfocusdrv {

uint8_t CDriver::CreateFT(HMODULE module) {
  if (!Bind(module, qdrv::focus::Exports, qdrv::focus::ExportCount)) return 0;
  CreatePeerWindow();
  ReadDescription(this, "");
  return 1;
}

void CDriver::Configure() {
  if (!Procs.Configure) return;
  Procs.Configure(DeviceId);
  ReadDescription(this, "N/A");
}

uint8_t CDriver::InitGetState() { QDEV_PASS(InitGetState); }
uint8_t CDriver::GetState(TFocuserState* s) { QDEV_PASS(GetState, s); }
uint8_t CDriver::Move(int32_t steps) { QDEV_PASS(Move, steps); }
uint8_t CDriver::Stop() { QDEV_PASS(Stop); }
uint8_t CDriver::StartMove(uint8_t d) { QDEV_PASS(StartMove, d); }
uint8_t CDriver::SetTempCompensation(int32_t on) { QDEV_PASS(SetTempCompensation, on); }

#undef QDEV_PASS
#undef QDEV_CALL

void CDriver::BroadcastNotification(uint32_t code) {
  // A focuser that has been opened but is not the application's selected one stays silent.
  if (appcore::PTAVO && appcore::PTAVO->focuserDriver == this) Broadcast(code);
}

BOOLEAN CDriver::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case qdrv::WmFocuserConnected: BroadcastNotification(8400); return 1;
    case qdrv::WmFocuserDisconnected: BroadcastNotification(8401); return 1;
    case qdrv::WmFocuserState:
      // A state the plug-in could not read is unknown, not the last one.
      if (!GetState(&State)) State = TFocuserState{PositionUnknown, TemperatureNotMeasured, 0, 0, 0, {0, 0}};
      BroadcastNotification(8402);
      *result = 0;
      return 1;
    default: return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
  }
}

void Init_() {
  static std::atomic<uint32_t> count{0};
  if (count.fetch_add(1) >= 1) return;
  view::Init_();
  appcore::Init_();
  ClearCurrentList();
}

}  // namespace qfocusdrv
