// The driver classes of GPS receivers, mounts, domes and focusers: one loaded
// plug-in each, enumerated once on the GUI thread; every device found gets its
// wrapper at once, and a library without a usable device is freed again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "basetools/vlist.h"
#include "drivers/interface.h"
#include "views/view.h"
#include "win/base.h"
#include "win/module.h"

namespace qdevdrv {

// The instance list the running enumeration appends to, and how it makes an
// element (GUI thread only; the enumeration is synchronous).
extern vlist::CBList* CurrentInstances;
extern vlist::CBListElem* (*CurrentMake)(uint32_t deviceId);
void EnumerateCallback(uint32_t deviceId);

// What the four wrappers share: the handle, the device id and the bound
// exports, and a window that the plug-in knows only while it exists.
template <class TProcs>
class TDeviceDriver : public view::CEventHandler {
 public:
  qdrv::THandle DeviceHandle = qdrv::NoHandle;
  uint32_t DeviceId = 0xFFFFFFFFu;
  TProcs Procs;

  // Binds the exports of the table; false when a required one of a device
  // (not Enumerate nor Create) is missing. Then only Release stays bound: the
  // device the plug-in created is released before its library is freed.
  bool Bind(HMODULE module, const qdrv::TExport* table, uint32_t count) {
    Procs = TProcs();
    Procs.Bind([module](const char* n) { return reinterpret_cast<void*>(GetProcAddress(module, n)); });
    for (uint32_t i = 0; i < count; ++i) {
      const char* n = table[i].name;
      if (table[i].need != qdrv::ENeed::Required || !strcmp(n, "Enumerate") || !strcmp(n, "Create")) continue;
      if (!GetProcAddress(module, n)) {
        auto release = Procs.Release;
        Procs = TProcs();
        Procs.Release = release;
        return false;
      }
    }
    return true;
  }
  // The window goes first: nothing of the plug-in is read once it is released.
  void Done() override {
    DeletePeerWindow();
    if (Procs.Release) {
      Procs.Release(DeviceHandle);
      DeviceHandle = qdrv::NoHandle;
      Procs = TProcs();
    }
    view::CEventHandler::Done();
  }
  BOOLEAN CreatePeerWindow() override {
    BOOLEAN ok = view::CEventHandler::CreatePeerWindow();
    if (ok && Procs.RegisterNotifyHWND) Procs.RegisterNotifyHWND(DeviceHandle, hwnd);
    return ok;
  }
  void DeletePeerWindow() override {
    if (hwnd && Procs.RegisterNotifyHWND) Procs.RegisterNotifyHWND(DeviceHandle, nullptr);
    view::CEventHandler::DeletePeerWindow();
  }
  void Initialize() {
    if (Procs.Initialize) Procs.Initialize(DeviceHandle);
  }
  void UnInitialize() {
    if (Procs.UnInitialize) Procs.UnInitialize(DeviceHandle);
  }
  uint8_t GetBoolean(uint32_t index, uint8_t* value) {
    return Procs.GetBoolean ? Procs.GetBoolean(DeviceHandle, index, value) : 0;
  }
  uint8_t GetInteger(uint32_t index, int32_t* value) {
    return Procs.GetInteger ? Procs.GetInteger(DeviceHandle, index, value) : 0;
  }
  // Boolean 0 reads 1.
  uint8_t IsConnected() {
    uint8_t v = 0;
    return GetBoolean(0, &v) && v == 1;
  }
  // A text parameter read no further than its buffer of high + 1 bytes.
  uint8_t GetString(uint32_t index, uint32_t high, char* text) {
    if (!Procs.GetString || !text) return 0;
    uint8_t ok = Procs.GetString(DeviceHandle, index, high, text);
    text[high] = 0;
    return ok;
  }
};

// Instance: the device id and its wrapper, owned by the element.
template <class TDriver>
class TInstanceListElem final : public vlist::CBListElem {
 public:
  uint32_t DeviceId = 0xFFFFFFFFu;
  TDriver* Driver = nullptr;
  ~TInstanceListElem() { delete Driver; }
};

template <class TDriver>
class TClassListElem : public vlist::CBListElem {
 public:
  using Instance = TInstanceListElem<TDriver>;
  HMODULE Module = nullptr;
  vlist::CBList Instances;  // of Instance
  // The driver list's name of the class: the description of a device that
  // gives none (a bridge before it is configured), never a blank entry.
  char Name[64] = {};

  ~TClassListElem() { UnloadDriver(); }

  // Loads the library and wraps every device it reports; the class is left
  // without module and instances when none is usable.
  void LoadDriver(uint32_t nameHigh, const char* name, uint32_t fileHigh, const char* file) {
    if (!file || Module) return;
    if (name) {
      size_t k = strnlen(name, size_t(nameHigh) + 1);
      if (k > sizeof Name - 1) k = sizeof Name - 1;
      memcpy(Name, name, k);
      Name[k] = 0;
    }
    char path[260];
    size_t n = strnlen(file, size_t(fileHigh) + 1);
    if (n > 259) return;
    memcpy(path, file, n);
    path[n] = 0;
    Module = LoadLibraryA(path);
    if (!Module) return;
    auto enumerateFn = GetProcAddressAs<void (*)(qdrv::TEnumerateCallback)>(Module, "Enumerate");
    auto create = GetProcAddressAs<qdrv::THandle (*)(uint32_t)>(Module, "Create");
    if (enumerateFn && create) {
      vlist::CBList* before = CurrentInstances;
      auto beforeMake = CurrentMake;
      CurrentInstances = &Instances;
      CurrentMake = [](uint32_t id) -> vlist::CBListElem* {
        auto* e = new Instance;
        e->DeviceId = id;
        return e;
      };
      enumerateFn(EnumerateCallback);
      CurrentInstances = before;
      CurrentMake = beforeMake;
      for (vlist::CBListElem* p = Instances.first; p;) {
        vlist::CBListElem* next = p->next;
        auto* i = static_cast<Instance*>(p);
        auto* d = new TDriver;
        d->DeviceHandle = create(i->DeviceId);
        if (d->DeviceHandle != qdrv::NoHandle && d->CreateFT(Module)) {
          d->DeviceId = i->DeviceId;
          if (!d->Description[0]) snprintf(d->Description, sizeof d->Description, "%s", Name);
          i->Driver = d;
        } else {
          Instances.active = p;
          Instances.Remove();
          d->Done();
          delete d;
          delete i;
        }
        p = next;
      }
      if (Instances.first) return;
    }
    FreeLibrary(Module);
    Module = nullptr;
  }

  // Releases every device (the wrapper's window goes before the library).
  void UnloadDriver() {
    while (Instances.first) {
      auto* i = static_cast<Instance*>(Instances.first);
      Instances.active = i;
      Instances.Remove();
      if (i->Driver) i->Driver->Done();
      delete i;
    }
    if (Module) FreeLibrary(Module);
    Module = nullptr;
  }
};

}  // namespace qdevdrv
