// A focuser plug-in for the host's tests: GetState reports "position",
// "temperature" and "moving" (with "failstate" set it fails); GetInteger index i reads "int<i>" (index 4 is
// the step size in nanometres). Move adds its steps to "position" and, with
// "steptime" (milliseconds per step) set, reports moving until they are done;
// with "connected" 0 it refuses. RigPost(1074) and RigPost(1076) announce a
// connection and a disconnection. One build leaves StartMove and
// SetTempCompensation out.
#include <chrono>

#include "rig.h"

using qdrv::THandle;
using qdrv::TResult;

void* rig::RecordFor(UINT) { return nullptr; }

RIG_STEERING_EXPORTS
RIG_DEVICE_EXPORTS

QDRV_EXPORT TResult GetBoolean(THandle, uint32_t index, uint8_t* v) {
  if (index != 0) return 0;
  *v = rig::Key("connected", 1) != 0;
  return 1;
}
QDRV_EXPORT TResult GetInteger(THandle, uint32_t index, int32_t* v) { return rig::Indexed("int", index, v); }
QDRV_EXPORT TResult GetString(THandle, uint32_t index, uint32_t high, char* text) {
  if (index != 0) return 0;
  snprintf(text, size_t(high) + 1, "Rig Focuser");
  return 1;
}
QDRV_EXPORT TResult InitGetState(THandle) {
  rig::Log("InitGetState");
  return 1;
}
namespace {

double Now() {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

}  // namespace

QDRV_EXPORT TResult GetState(THandle, qfocusdrv::TFocuserState* s) {
  rig::Log("GetState");
  if (rig::Key("failstate")) return 0;
  memset(s, 0, sizeof *s);
  s->Position = int32_t(rig::Key("position"));
  s->Temperature = float(rig::Key("temperature", -274));
  s->Moving = uint8_t(rig::Key("moving") || Now() < rig::Key("movingUntil"));
  return 1;
}
QDRV_EXPORT TResult Move(THandle, int32_t steps) {
  rig::Log("Move %d", steps);
  if (rig::Key("connected", 1) == 0) return 0;
  std::lock_guard<std::mutex> hold(rig::Lock());
  std::map<std::string, double>& k = rig::Keys();
  k["position"] += steps;
  k["movingUntil"] = Now() + k["steptime"] * (steps < 0 ? -steps : steps);
  return 1;
}
QDRV_EXPORT TResult Stop(THandle) {
  rig::Log("Stop");
  return 1;
}
QDRV_EXPORT TResult StartMove(THandle, uint8_t direction) {
  rig::Log("StartMove %u", unsigned(direction));
  return 1;
}
QDRV_EXPORT TResult SetTempCompensation(THandle, int32_t on) {
  rig::Log("SetTempCompensation %d", on);
  return 1;
}
