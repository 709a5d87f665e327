#pragma once
// Loads a bridge plug-in into the test host, names the fake server's device
// as the chosen one, and makes and starts the plug-in's device.

#include <string>

#include "bridgeclr/plugin.h"
#include "drivers/interface.h"
#include "drivers/testhost.h"

namespace bridgetest {

// NoHandle when the plug-in does not load.
inline qdrv::THandle OpenPlugin(qdrvtest::CTestHost& host, const char* file, const char* value,
                                const std::string& address) {
  bridgeplug::WriteName(value, address.c_str());
  if (!host.Load(qdrvtest::ProgramFolder() + "/" + file)) return qdrv::NoHandle;
  auto create = reinterpret_cast<qdrv::THandle (*)(uint32_t)>(host.Proc("Create"));
  auto notify = reinterpret_cast<void (*)(qdrv::THandle, HWND)>(host.Proc("RegisterNotifyHWND"));
  auto init = reinterpret_cast<void (*)(qdrv::THandle)>(host.Proc("Initialize"));
  qdrv::THandle h = create(1);
  notify(h, host.Window());
  init(h);
  return h;
}

}  // namespace bridgetest
