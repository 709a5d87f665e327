// What the camera plug-ins share, as the mounts share exports.h: a camera
// object's handle is its address; Connected runs a step only on a connected
// camera; the read-mode list answers EnumerateReadModes and picks SetReadMode's
// mode; the exports every camera class defines alike.
//
// A camera class C has Connected(), an error text `error` (qdrvcom::CErrorText)
// and C::NotConnectedText, the error of a step asked of a camera that is not
// connected. For the lifecycle exports it also has Destroy(), RegisterNotify
// (window) and the parameter queries IntegerParameter and BooleanParameter.
#pragma once

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "drivers/common.h"
#include "drivers/exports.h"
#include "drivers/interface.h"

namespace qdrvcam {

// The camera of a handle; null for none.
template <class C>
C* CameraOf(qdrv::THandle h) {
  return qdrvcom::ObjectOf<C>(h);
}

// fn(camera) on the handle's camera when it is connected: 1 when fn answered
// true. A camera that is not connected gets C::NotConnectedText as its error.
template <class C, class Fn>
qdrv::TResult Connected(qdrv::THandle h, Fn&& fn) {
  C* c = CameraOf<C>(h);
  if (!c) return 0;
  if (!c->Connected()) {
    c->error.Set(C::NotConnectedText);
    return 0;
  }
  return fn(*c) ? 1 : 0;
}

// A read mode as the camera lists it: its name and the value the camera is sent.
struct TReadMode {
  const char* name;
  uint8_t value;
};
inline const char* ModeName(const char* name) { return name; }
inline const char* ModeName(const TReadMode& mode) { return mode.name; }

// EnumerateReadModes over a list of modes (names or TReadMode): the index's
// name into text; 0 past the end.
template <class List>
qdrv::TResult GiveReadModeName(const List& modes, uint32_t index, uint32_t high, char* text) {
  if (index >= std::size(modes)) return 0;
  qdrvcom::CopyText(high, text, ModeName(modes[index]));
  return 1;
}

// SetReadMode's mode of the index; null past the end, with the camera's error
// "Invalid read mode".
template <class C>
const TReadMode* ChosenReadMode(C& c, const std::vector<TReadMode>& modes, uint32_t index) {
  if (index < modes.size()) return &modes[index];
  c.error.Set("Invalid read mode");
  return nullptr;
}

}  // namespace qdrvcam

// Release, RegisterNotifyHWND, GetLastErrorString, GetIntegerParameter and
// GetBooleanParameter of a camera class C (see above).
#define QDRV_CAMERA_LIFECYCLE_EXPORTS(C)                                              \
  QDRV_EXPORT void Release(qdrv::THandle h) {                                         \
    if (C* c = qdrvcam::CameraOf<C>(h)) {                                             \
      c->Destroy();                                                                   \
      delete c;                                                                       \
    }                                                                                 \
  }                                                                                   \
  QDRV_EXPORT qdrv::TResult RegisterNotifyHWND(qdrv::THandle h, HWND window) {        \
    C* c = qdrvcam::CameraOf<C>(h);                                                   \
    return c ? c->RegisterNotify(window) : 0;                                         \
  }                                                                                   \
  QDRV_EXPORT void GetLastErrorString(qdrv::THandle h, uint32_t high, char* text) {   \
    if (C* c = qdrvcam::CameraOf<C>(h))                                               \
      c->error.Get(high, text);                                                       \
    else                                                                              \
      qdrvcom::CopyText(high, text, "");                                              \
  }                                                                                   \
  QDRV_EXPORT qdrv::TResult GetIntegerParameter(qdrv::THandle h, uint32_t index,      \
                                                int32_t* value) {                     \
    C* c = qdrvcam::CameraOf<C>(h);                                                   \
    return c && value && c->IntegerParameter(index, value) ? 1 : 0;                   \
  }                                                                                   \
  QDRV_EXPORT qdrv::TResult GetBooleanParameter(qdrv::THandle h, uint32_t index,      \
                                                uint8_t* value) {                     \
    C* c = qdrvcam::CameraOf<C>(h);                                                   \
    return c && value && c->BooleanParameter(index, value) ? 1 : 0;                   \
  }
