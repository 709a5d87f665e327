// The pulse executor (guide port or mount pulse guiding) and the dither walk.
#include <cmath>
#include <cstdlib>

#include "shell/tavo.h"
#include "devices/camdrv.h"
#include "camera/guider.h"
#include "devices/teldrv.h"
#include "runlib/LibProc.h"

namespace qcamtool {

int32_t PulseMilliseconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  const double ms = std::floor(std::fabs(seconds) * 1000.0 + 0.5);
  const double capped = ms > 2147483647.0 ? 2147483647.0 : ms;
  return seconds < 0 ? -int32_t(capped) : int32_t(capped);
}

namespace {

// Backlash on a change of direction; the flag follows the pulse's sign.
double WithBacklash(double v, double backlash, uint8_t* positive) {
  if (v < 0 && *positive) {
    *positive = 0;
    return v - backlash;
  }
  if (v > 0 && !*positive) {
    *positive = 1;
    return v + backlash;
  }
  return v;
}

// A guide-port command carries at most 32767 ms; the rest waits.
int32_t PortPart(int32_t ms, double* remain) {
  if (ms > MaxPortPulseMs) {
    *remain += (ms - MaxPortPulseMs) / 1000.0;
    return MaxPortPulseMs;
  }
  if (ms < -MaxPortPulseMs) {
    *remain += (ms + MaxPortPulseMs) / 1000.0;
    return -MaxPortPulseMs;
  }
  return ms;
}

}  // namespace

BOOLEAN MoveTelescope(double ra, double dec, uint32_t timer, uint32_t device, double backlashRA,
                      double backlashDec, view::CEventHandler* receiver, double* remainRA, double* remainDec,
                      uint8_t* positiveRA, uint8_t* positiveDec) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app || (device != 1 && device != 2)) return FALSE;
  // A guide step is capped at 32 s per axis; what a call leaves is always
  // the caller's to send next, so an old rest never goes out twice.
  double restRA = 0, restDec = 0;
  if (timer == gtGuidePulse) {
    if (ra > 32) restRA = ra - 32, ra = 32;
    if (ra < -32) restRA = ra + 32, ra = -32;
    if (dec > 32) restDec = dec - 32, dec = 32;
    if (dec < -32) restDec = dec + 32, dec = -32;
  }
  // Check the device before touching the direction flags.
  if (device == 1) {
    qcamdrv::CDriver* d = app->guiderDriver;
    uint8_t port = 0;
    if (!d || !d->GetBooleanParameter(qdrv::cam::BoolGuidePort, &port) || !port) return FALSE;
  } else {
    qteldrv::CDriver* t = app->telescopeDriver;
    uint8_t pulse = 0;
    if (!t || !t->IsConnected() || !t->GetBoolean(7, &pulse) || !pulse) return FALSE;
  }
  uint8_t flagRA = *positiveRA, flagDec = *positiveDec;
  int32_t msRA = PulseMilliseconds(WithBacklash(ra, backlashRA, &flagRA));
  int32_t msDec = PulseMilliseconds(WithBacklash(dec, backlashDec, &flagDec));
  if (device == 1) {
    msRA = PortPart(msRA, &restRA);
    msDec = PortPart(msDec, &restDec);
    if (!app->guiderDriver->MoveTelescope(receiver, receiver ? PulseRequestId : 0, int16_t(msRA), int16_t(msDec)))
      return FALSE;
  } else if (!app->telescopeDriver->PulseGuide(msRA, msDec)) {
    return FALSE;
  }
  *positiveRA = flagRA, *positiveDec = flagDec;
  *remainRA = restRA, *remainDec = restDec;
  const uint32_t longest = uint32_t(std::max(std::abs(int64_t(msRA)), std::abs(int64_t(msDec))));
  if (receiver) view::RegisterTimerId(receiver, longest + 100, timer);
  return TRUE;
}

void CalculateDitherOffsets(uint32_t method, int32_t range, int32_t step, int32_t* x, int32_t* y) {
  switch (method) {
    case 2:
      *x += step;
      if (*x > range) {
        *x = -range;
        *y += step;
        if (*y > range) *y = -range;
      }
      break;
    case 3:
      *y += step;
      if (*y > range) {
        *y = -range;
        *x += step;
        if (*x > range) *x = -range;
      }
      break;
    case 4:
      if (range <= 0) return;
      *x = int32_t(Lib::RANDOM(uint32_t(2 * range))) - range;
      *y = int32_t(Lib::RANDOM(uint32_t(2 * range))) - range;
      break;
    default: break;
  }
}

}  // namespace qcamtool
