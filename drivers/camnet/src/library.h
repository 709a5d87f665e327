// The library's process-wide state, shared by the cameras and the firmware check.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/common.h"
#include "win/base.h"

namespace camneta {

constexpr const char* AdapterKey = "Software\\Quorvane Zuvuzozavov\\Zelto ETH Adapter";
constexpr uint32_t FirmwareUnknown = 0xFFFFFFFFu;

// Process-wide state: set at load and by Enumerate's thread, read by cameras.
struct TLibrary {
  HMODULE module = nullptr;
  qdrvcom::TFileVersion version{};
  std::atomic<uint32_t> checkMode{2};
  std::atomic<bool> adapterFound{false};
  std::atomic<uint32_t> firmware{FirmwareUnknown};
  std::atomic<uint8_t> processor{0};
  // Timer periods in one place; TAVO_CAMNET_TIMERS="probe,reconnect" (ms) shortens them for tests.
  UINT probeMs = 4750;
  UINT reconnectMs = 30000;
};
extern TLibrary Library;

}  // namespace camneta
