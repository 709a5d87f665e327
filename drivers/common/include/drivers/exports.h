// Exports every mount driver defines alike, for a driver class D with
// CreatePeerWindow, Done, Initialize, UnInitialize, a Notify window and an Error
// text. The handle of a driver object is its address; -1 and 0 name none.
#pragma once

#include <cstdint>

#include "drivers/common.h"
#include "drivers/interface.h"

namespace qdrvcom {

// Turns a host handle back into the object whose address it is. Beyond the two empty values
// nothing is looked up, so the handle has to come from Create for the same D and must not have
// gone through Release yet.
template <class D>
D* ObjectOf(qdrv::THandle h) {
  // The null result is what lets the exports below take an empty handle: they then do nothing,
  // except GetLastErrorString, which returns an empty text.
  if (h == qdrv::NoHandle || h == 0) return nullptr;
  return reinterpret_cast<D*>(uintptr_t(h));
}

}  // namespace qdrvcom

// Expands to whole function definitions, so a plug-in uses it once, at namespace scope. Create
// makes the peer window before the host gets the handle, and Release runs Done before the delete,
// because clean-up needs an object that still exists. Enumerate reports the single id 1 and Create
// ignores its argument. In GetLastErrorString high is the last usable index of text, not its size:
// 500 is lowered to 127, which fills at most 128 characters with the closing zero.
#define QDRV_MOUNT_LIFECYCLE_EXPORTS(D)                                                     \
  QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {                          \
    if (callback) callback(1);                                                             \
  }                                                                                        \
  QDRV_EXPORT qdrv::THandle Create(uint32_t) {                                             \
    auto* d = new D;                                                                       \
    d->CreatePeerWindow();                                                                 \
    return qdrv::THandle(uintptr_t(d));                                                    \
  }                                                                                        \
  QDRV_EXPORT void Release(qdrv::THandle handle) {                                         \
    if (auto* d = qdrvcom::ObjectOf<D>(handle)) {                                          \
      d->Done();                                                                           \
      delete d;                                                                            \
    }                                                                                      \
  }                                                                                        \
  QDRV_EXPORT void Initialize(qdrv::THandle handle) {                                      \
    if (auto* d = qdrvcom::ObjectOf<D>(handle)) d->Initialize();                           \
  }                                                                                        \
  QDRV_EXPORT void UnInitialize(qdrv::THandle handle) {                                    \
    if (auto* d = qdrvcom::ObjectOf<D>(handle)) d->UnInitialize();                         \
  }                                                                                        \
  QDRV_EXPORT void RegisterNotifyHWND(qdrv::THandle handle, HWND window) {                 \
    if (auto* d = qdrvcom::ObjectOf<D>(handle)) d->Notify = window;                        \
  }                                                                                        \
  QDRV_EXPORT void GetLastErrorString(qdrv::THandle handle, uint32_t high, char* text) {   \
    if (auto* d = qdrvcom::ObjectOf<D>(handle))                                            \
      d->Error.Get(high > 127 ? 127 : high, text);                                         \
    else                                                                                   \
      qdrvcom::CopyText(high, text, "");                                                   \
  }
