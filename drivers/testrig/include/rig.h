// What every test plug-in shares: a call log and numbered settings that the
// test sets through RigSet/RigSetReal, and RigPost, which posts a message to
// the window the host registered (lParam: the plug-in's record for it).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/interface.h"
#include "win/message.h"

namespace rig {

// Guards Lines() and Keys(). The mutex is not recursive, so code that holds it must not call Key,
// Log, Stamp or Indexed, which take it themselves; RigSet, for instance, writes to Keys() directly
// under its own hold. Being a static inside a function, it is made on first use, so even another
// static's constructor can log.
inline std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Touch this only while holding Lock(). It grows with each Log call until RigClearLog empties it.
// RigLog joins the lines with '\n' and cuts the result to high characters before adding the end
// zero, so its caller's buffer needs high + 1 bytes.
inline std::vector<std::string>& Lines() {
  static std::vector<std::string> l;
  return l;
}
// Touch this only while holding Lock(). One map holds both the settings a test makes and the times
// Stamp writes, so RigGet reads either back. RigSet's whole numbers are stored as doubles, exact
// up to 2^53.
inline std::map<std::string, double>& Keys() {
  static std::map<std::string, double> k;
  return k;
}
// Null until RegisterNotifyHWND stores a window, and null again when the host registers none;
// RigPost then posts nothing and returns 0.
inline HWND& Window() {
  static HWND w = nullptr;
  return w;
}

// The fallback serves only a key that was never set: "devices" unset gives 1 device, while
// "devices" set to 0 gives none.
inline double Key(const char* k, double fallback = 0) {
  std::lock_guard<std::mutex> hold(Lock());
  // A find, not operator[], because asking must not create the key. Indexed takes a key's presence
  // as readable, so a RigGet of an unset "float1" would otherwise make GetFloat succeed with 0.
  auto it = Keys().find(k);
  return it == Keys().end() ? fallback : it->second;
}

// The attribute has the compiler check the arguments against the format. It needs this separate
// declaration, as GCC refuses it after the parameters of a definition.
inline void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void Log(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  // Cuts a longer line to 255 characters plus the end zero.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Taken after the formatting, so other threads wait only for the append.
  std::lock_guard<std::mutex> hold(Lock());
  Lines().emplace_back(line);
}

// Records the steady clock (ns) under the key: the order of calls across plug-ins.
inline void Stamp(const char* key) {
  // The steady clock never goes back and is the same for every plug-in in the process, so stamps
  // from two of them can be compared directly.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> hold(Lock());
  // Overwrites the key, so only the latest call's time remains. A double holds whole nanoseconds
  // exactly up to 2^53, about 104 days of clock; beyond that, neighbouring times may round to the
  // same value.
  Keys()[key] = double(ns);
}

// Parameter index of a kind ("bool3", "float1"): unset keys fail the call.
template <class T>
inline uint8_t Indexed(const char* kind, uint32_t index, T* value) {
  char k[32];
  // Kind "bool" with index 3 gives "bool3". The index takes up to ten digits, which leaves 21
  // characters for the kind; a longer one would be cut and could match the wrong key.
  snprintf(k, sizeof k, "%s%u", kind, index);
  std::lock_guard<std::mutex> hold(Lock());
  auto it = Keys().find(k);
  // *value stays untouched here, so a caller must look at the result before using it. On success
  // the double is cast to T: for a uint8_t 0.5 becomes 0, and the key's value must lie within T's
  // range.
  if (it == Keys().end()) return 0;
  *value = T(it->second);
  return 1;
}

// A plug-in's own answer for a boolean before the "bool<i>" keys: 1 when it
// answered into *v.
using TBooleanHook = int (*)(uint32_t index, uint8_t* v);
// Returned by reference so that a plug-in installs its hook by assignment; null means none.
// GetBoolean asks it first for each index but 0, which comes from the "connected" key alone. When
// the hook answers 0, the "bool<i>" key is tried, so a hook that answers overrides the key.
// GetBoolean calls it without holding Lock(), so the hook may use Key and Log.
inline TBooleanHook& BooleanHook() {
  static TBooleanHook h = nullptr;
  return h;
}

// The record RigPost hands over for a message; null for none.
void* RecordFor(UINT message);

}  // namespace rig

// Steering exports: the host never binds them.
#define RIG_STEERING_EXPORTS                                                     \
  QDRV_EXPORT void RigSet(const char* key, long long value) {                    \
    std::lock_guard<std::mutex> hold(rig::Lock());                               \
    rig::Keys()[key] = double(value);                                            \
  }                                                                              \
  QDRV_EXPORT void RigSetReal(const char* key, double value) {                   \
    std::lock_guard<std::mutex> hold(rig::Lock());                               \
    rig::Keys()[key] = value;                                                    \
  }                                                                              \
  QDRV_EXPORT double RigGet(const char* key) { return rig::Key(key); }           \
  QDRV_EXPORT void RigLog(uint32_t high, char* text) {                           \
    std::lock_guard<std::mutex> hold(rig::Lock());                               \
    std::string all;                                                             \
    for (const std::string& l : rig::Lines()) all += l + "\n";                   \
    size_t n = all.size() < high ? all.size() : high;                            \
    memcpy(text, all.data(), n);                                                 \
    text[n] = 0;                                                                 \
  }                                                                              \
  QDRV_EXPORT void RigClearLog() {                                               \
    std::lock_guard<std::mutex> hold(rig::Lock());                               \
    rig::Lines().clear();                                                        \
  }                                                                              \
  QDRV_EXPORT int RigPost(UINT message) {                                        \
    HWND w = rig::Window();                                                      \
    WPARAM wp = WPARAM(rig::Key("wparam"));                                      \
    return w && PostMessageA(w, message, wp, LPARAM(rig::RecordFor(message)));   \
  }

// Enumerate ("devices", default 1: ids 1..n), Create ("create" -1 refuses),
// Release and RegisterNotifyHWND, logged; the handle of device n is 0x200 + n.
#define RIG_DEVICE_EXPORTS                                                       \
  QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {                \
    rig::Log("Enumerate");                                                       \
    int n = int(rig::Key("devices", 1));                                         \
    for (int i = 1; i <= n; ++i) callback(uint32_t(i));                          \
  }                                                                              \
  QDRV_EXPORT qdrv::THandle Create(uint32_t id) {                                \
    rig::Log("Create %u", id);                                                   \
    if (rig::Key("create", 1) < 0) return qdrv::NoHandle;                        \
    return 0x200 + qdrv::THandle(id);                                            \
  }                                                                              \
  QDRV_EXPORT void Release(qdrv::THandle h) {                                    \
    rig::Log("Release %llx", (unsigned long long)h);                             \
    rig::Stamp("released");                                                      \
  }                                                                              \
  QDRV_EXPORT void RegisterNotifyHWND(qdrv::THandle, HWND window) {              \
    rig::Log("RegisterNotifyHWND %s", window ? "window" : "none");               \
    rig::Window() = window;                                                      \
  }                                                                              \
  QDRV_EXPORT void Initialize(qdrv::THandle) { rig::Log("Initialize"); }         \
  QDRV_EXPORT void UnInitialize(qdrv::THandle) { rig::Log("UnInitialize"); }

// Configure and the plain parameter calls of a mount or dome rig: connected
// (boolean 0, key "connected"), the other booleans and floats from keys
// "bool<i>" and "float<i>", and its description (string 0).
#define RIG_PLAIN_PARAMETERS(description)                                                         \
  QDRV_EXPORT qdrv::TResult Configure(uint32_t id) {                                              \
    rig::Log("Configure %u", id);                                                                 \
    return 1;                                                                                     \
  }                                                                                               \
  QDRV_EXPORT qdrv::TResult GetBoolean(qdrv::THandle, uint32_t index, uint8_t* v) {               \
    if (index != 0 && rig::BooleanHook() && rig::BooleanHook()(index, v)) return 1;              \
    if (index != 0) return rig::Indexed("bool", index, v);                                        \
    *v = rig::Key("connected", 1) != 0;                                                           \
    return 1;                                                                                     \
  }                                                                                               \
  QDRV_EXPORT qdrv::TResult GetInteger(qdrv::THandle, uint32_t, int32_t*) { return 0; }           \
  QDRV_EXPORT qdrv::TResult GetFloat(qdrv::THandle, uint32_t index, float* v) {                   \
    return rig::Indexed("float", index, v);                                                       \
  }                                                                                               \
  QDRV_EXPORT qdrv::TResult GetString(qdrv::THandle, uint32_t index, uint32_t high, char* text) { \
    if (index != 0) return 0;                                                                     \
    snprintf(text, size_t(high) + 1, "%s", description);                                          \
    return 1;                                                                                     \
  }
