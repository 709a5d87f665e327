// The smallest camera plug-in that follows drivers/README.md, to copy when a
// driver starts: one camera, always connected, that knows no parameter and
// takes no picture. Each export says where a real driver does its work.
#include <cstdint>

#include "drivers/camera.h"
#include "drivers/common.h"
#include "drivers/interface.h"

namespace skeleton {

class CCamera {
 public:
  static constexpr const char* NotConnectedText = "Camera not connected";
  qdrvcom::CErrorText error;

  // A real camera opens its device here and keeps the answer.
  bool Connected() const { return true; }
  // ... and closes it here, before the object goes.
  void Destroy() {}
  // Answers that come later are posted to this window, never called back.
  qdrv::TResult RegisterNotify(HWND window) {
    notify = window;
    return 1;
  }
  // qdrv::cam::EInteger and EBoolean name the indices; none is known here.
  bool IntegerParameter(uint32_t, int32_t*) { return false; }
  bool BooleanParameter(uint32_t, uint8_t*) { return false; }

  HWND notify = nullptr;
};

// Load and unload steps: a real driver reads its ini or registry here.
void Load(HMODULE) {}
void Unload() {}

}  // namespace skeleton

QDRV_LIBRARY_STEPS(skeleton::Load, skeleton::Unload)

using skeleton::CCamera;

QDRV_CAMERA_LIFECYCLE_EXPORTS(CCamera)

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  if (callback) callback(1);
}

QDRV_EXPORT qdrv::THandle Initialize(uint32_t deviceId) {
  if (deviceId != 1) return qdrv::NoHandle;
  return qdrv::THandle(reinterpret_cast<uintptr_t>(new CCamera));
}

QDRV_EXPORT qdrv::TResult GetStringParameter(qdrv::THandle h, uint32_t, uint32_t high, char* text) {
  return qdrvcam::Connected<CCamera>(h, [&](CCamera&) {
    qdrvcom::CopyText(high, text, "");
    return false;
  });
}

QDRV_EXPORT qdrv::TResult GetValue(qdrv::THandle h, uint32_t, float*) {
  return qdrvcam::Connected<CCamera>(h, [](CCamera&) { return false; });
}

// The exposure style "start and poll"; a real camera starts its exposure here.
QDRV_EXPORT qdrv::TResult StartExposure(qdrv::THandle h, double, uint8_t, int32_t, int32_t, int32_t, int32_t) {
  return qdrvcam::Connected<CCamera>(h, [](CCamera& c) {
    c.error.Set("The skeleton camera takes no pictures");
    return false;
  });
}

QDRV_EXPORT qdrv::TResult AbortExposure(qdrv::THandle h, uint8_t) {
  return qdrvcam::Connected<CCamera>(h, [](CCamera&) { return true; });
}

QDRV_EXPORT qdrv::TResult ImageReady(qdrv::THandle h, uint8_t* ready) {
  return qdrvcam::Connected<CCamera>(h, [&](CCamera&) {
    if (ready) *ready = 0;
    return ready != nullptr;
  });
}

QDRV_EXPORT qdrv::TResult ReadImage(qdrv::THandle h, uint32_t, void*) {
  return qdrvcam::Connected<CCamera>(h, [](CCamera& c) {
    c.error.Set("The skeleton camera takes no pictures");
    return false;
  });
}
