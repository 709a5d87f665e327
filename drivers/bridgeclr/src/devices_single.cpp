// The focuser and the dome behind the bridge: one current device of each,
// chosen and created by address, each guarded by its own lock.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "alpaca.h"
#include "callbacks.h"
#include "devices_shared.h"
#include "drivers/interface.h"

namespace bridgeclr {

namespace {

using alpaca::CClient;

// The client is read and replaced only under the lock. The address of cancel goes to OpenDevice,
// so the struct has to outlive the client made with it; the two namespace-level objects below do.
struct TDevice {
  std::mutex lock;
  std::unique_ptr<CClient> client;
  // Set without the lock, which a request in flight holds: ends that request
  // and fails the rest until the device is created again.
  std::atomic<bool> cancel{false};
};
TDevice focuser, dome;

// Runs f on the current device and turns its result into the 1 or 0 the callbacks return; without
// a device f is not called and the result is 0. The lock is held for the whole of f, so requests
// to one device run one after another. f must not call With, Create or Delete for the same device,
// because std::mutex is not recursive.
template <class F>
uint8_t With(TDevice& d, F&& f) {
  std::lock_guard<std::mutex> g(d.lock);
  if (!d.client) return 0;
  return f(*d.client) ? 1 : 0;
}

uint8_t Create(TDevice& d, const char* name, const char* type) {
  // Cleared before OpenDevice, whose first request would otherwise end at once if an earlier
  // cancel were still set.
  d.cancel = false;
  // Connecting happens outside the lock, so a slow or unreachable address does not block calls to
  // the current device.
  auto client = OpenDevice(name, type, &d.cancel);
  std::lock_guard<std::mutex> g(d.lock);
  // A failed open stores null here, so the previous device is gone as well and With answers 0
  // until a later Create succeeds.
  d.client = std::move(client);
  return d.client ? 1 : 0;
}

// The disconnect is a courtesy whose result is ignored: the client is released whether or not the
// device answers. Calling this with no device does nothing.
void Delete(TDevice& d) {
  std::lock_guard<std::mutex> g(d.lock);
  if (d.client) d.client->Put("connected", {{"Connected", "False"}}, nullptr);
  d.client.reset();
}

bool Flag(CClient& c, const char* member, bool* v) { return c.GetBool(member, v, nullptr); }

// ---- focuser: values 1..5 fill the state record in order ----

const char* const focuserValues[] = {nullptr, "position", "temperature", "tempcomp", "tempcompavailable", "ismoving"};

uint8_t FocValue(int32_t index, double* value) {
  return With(focuser, [&](CClient& c) {
    // Keeps the array access below in bounds and skips entry 0, which is a null pointer.
    if (index < 1 || index > 5) return false;
    // These three members are booleans in Alpaca, but the host takes every value of the record as
    // a double, so true becomes 1 and false 0.
    if (index == 3 || index == 4 || index == 5) {
      bool b = false;
      if (!c.GetBool(focuserValues[index], &b, nullptr)) return false;
      *value = b ? 1 : 0;
      return true;
    }
    return c.GetNumber(focuserValues[index], value, nullptr);
  });
}

// 0 connected; 100 the state can be read; 101 and 102 switch temperature
// compensation off and on.
uint8_t FocBool(int32_t index, bool* value) {
  return With(focuser, [&](CClient& c) {
    switch (index) {
      case 0: return Flag(c, "connected", value);
      case 100: return Flag(c, "connected", value);
      case 101:
      case 102:
        *value = true;
        return c.Put("tempcomp", {{"TempComp", index == 102 ? "True" : "False"}}, nullptr);
      default: return false;
    }
  });
}

uint8_t FocInt(int32_t index, int32_t* value) {
  return With(focuser, [&](CClient& c) {
    double v = 0;
    // The step size can be fractional while the host takes an integer, so it is rounded: 4.6
    // becomes 5.
    if (index == static_cast<int32_t>(qdrv::focus::IntStepMicrometres) && c.GetNumber("stepsize", &v, nullptr))
      return alpaca::ToInt32(std::round(v), value);
    if (index == 1 && c.GetNumber("maxstep", &v, nullptr)) return alpaca::ToInt32(v, value);
    return false;
  });
}

uint8_t FocText(int32_t index, char** text) {
  return With(focuser, [&](CClient& c) {
    std::string v;
    if (index != 0 || !c.GetText("description", &v, nullptr)) return false;
    // The text handed over stays valid until the next HandText on this thread, so v may go out of
    // scope here.
    HandText(text, v);
    return true;
  });
}

// A relative move; an absolute focuser gets the target from its position.
void FocMove(int32_t steps) {
  With(focuser, [&](CClient& c) {
    bool absolute = false;
    double at = 0;
    long target = steps;
    // Alpaca's move takes a target position on an absolute focuser and a signed step count on a
    // relative one, while the host always passes steps.
    if (c.GetBool("absolute", &absolute, nullptr) && absolute) {
      // Without the current position no target can be worked out, so nothing is sent.
      if (!c.GetNumber("position", &at, nullptr)) return false;
      target = std::lround(at) + steps;
      double maxStep = 0;
      // Keeps the target within the travel: at position 200 a move of -500 gives -300, which is
      // sent as 0. If maxstep is not answered the target goes out unclamped.
      if (c.GetNumber("maxstep", &maxStep, nullptr)) target = std::clamp<long>(target, 0, std::lround(maxStep));
    }
    return c.Put("move", {{"Position", std::to_string(target)}}, nullptr);
  });
}

void FocStop() {
  With(focuser, [&](CClient& c) { return c.Put("halt", {}, nullptr); });
}

// ---- dome: host index -> Alpaca member ----

struct TRow {
  int32_t index;
  const char* member;
};
// Members that pass straight through as booleans. An index found neither here nor in the special
// cases of DomeBool is answered with 0.
const TRow domeBooleans[] = {
    {qdrv::dome::BoolConnected, "connected"},         {qdrv::dome::BoolHomeKnown, "athome"},
    {qdrv::dome::BoolCanFindHome, "canfindhome"},     {qdrv::dome::BoolCanPark, "canpark"},
    {qdrv::dome::BoolCanSlewAltitude, "cansetaltitude"}, {qdrv::dome::BoolCanSlewAzimuth, "cansetazimuth"},
    {qdrv::dome::BoolCanSetPark, "cansetpark"},       {qdrv::dome::BoolCanShutter, "cansetshutter"},
    {qdrv::dome::BoolCanSyncAzimuth, "cansyncazimuth"}, {qdrv::dome::BoolSlaved, "slaved"},
    {qdrv::dome::BoolSlewing, "slewing"},
};
const TRow domeValues[] = {{qdrv::dome::FloatAltitude, "altitude"}, {qdrv::dome::FloatAzimuth, "azimuth"}};

uint8_t DomeBool(int32_t index, bool* value) {
  return With(dome, [&](CClient& c) {
    if (index == qdrv::dome::BoolShutterOpen) {
      // The shutter status is an enumeration and only 0 means open; closed, opening, closing and
      // error all report false.
      double status = 0;
      if (!c.GetNumber("shutterstatus", &status, nullptr)) return false;
      *value = status == 0;  // ShutterOpen
      return true;
    }
    // Answered without a request, yet still through With, so the call fails when no dome is
    // created.
    if (index == qdrv::dome::BoolCanMoveAltitude || index == qdrv::dome::BoolCanMoveAzimuth) {
      *value = false;  // Alpaca domes have no continuous moves
      return true;
    }
    for (const auto& r : domeBooleans)
      if (r.index == index) return Flag(c, r.member, value);
    return false;
  });
}

uint8_t DomeValue(int32_t index, double* value) {
  return With(dome, [&](CClient& c) {
    for (const auto& r : domeValues)
      if (r.index == index) return c.GetNumber(r.member, value, nullptr);
    return false;
  });
}

// The dome has no integer values to offer: every index fails and the output is left untouched.
uint8_t DomeInt(int32_t, int32_t*) { return 0; }

uint8_t DomeText(int32_t index, char** text) {
  return With(dome, [&](CClient& c) {
    std::string v;
    if (index != 0 || !c.GetText("description", &v, nullptr)) return false;
    HandText(text, v);
    return true;
  });
}

// Command codes of the dome plug-in; the slews are asynchronous on the device.
void DomeRun(int32_t command, double value) {
  With(dome, [&](CClient& c) {
    // Formatted before the switch for the three commands that take an angle, in degrees; 123.5 is
    // sent as 123.500000. The other commands ignore value.
    char degrees[32];
    std::snprintf(degrees, sizeof degrees, "%.6f", value);
    switch (command) {
      case 1: return c.Put("connected", {{"Connected", "True"}}, nullptr);
      case 2: return c.Put("connected", {{"Connected", "False"}}, nullptr);
      case 3: return c.Put("findhome", {}, nullptr);
      case 4: return c.Put("park", {}, nullptr);
      case 5: return c.Put("setpark", {}, nullptr);
      case 6: return c.Put("openshutter", {}, nullptr);
      case 7: return c.Put("closeshutter", {}, nullptr);
      case 8: return c.Put("slewtoaltitude", {{"Altitude", degrees}}, nullptr);
      case 11: return c.Put("slewtoazimuth", {{"Azimuth", degrees}}, nullptr);
      case 12: return c.Put("synctoazimuth", {{"Azimuth", degrees}}, nullptr);
      // Alpaca has one abort for the dome, so these three codes share it.
      case 10:
      case 14:
      case 15: return c.Put("abortslew", {}, nullptr);
      default: return false;  // 9, 13: no continuous moves
    }
  });
}

// The callbacks carry no device argument, so these wrappers tie the shared helpers to one device
// and its Alpaca type name.
uint8_t CreateFocuser(const char* name) { return Create(focuser, name, "focuser"); }
void DeleteFocuser() { Delete(focuser); }
void ChooseFocuser(char** text) { ChooseDevice("focuser", text); }
uint8_t CreateDome(const char* name) { return Create(dome, name, "dome"); }
void DeleteDome() { Delete(dome); }
void ChooseDome(char** text) { ChooseDevice("dome", text); }

}  // namespace

// Locking here would wait for the very request that is to be ended. The flag stays set until the
// next Create clears it.
void CancelFocuser() { focuser.cancel = true; }
void CancelDome() { dome.cancel = true; }

void RegisterAlpacaSingles() {
  RegisterFocuser(ChooseFocuser, CreateFocuser, DeleteFocuser, FocValue, FocText, FocInt, FocBool, FocMove, FocStop);
  RegisterDome(ChooseDome, CreateDome, DeleteDome, DomeValue, DomeText, DomeInt, DomeBool, DomeRun);
}

}  // namespace bridgeclr
