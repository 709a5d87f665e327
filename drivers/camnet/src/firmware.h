// The check for newer adapter firmware: one GET of the published version text
// on a thread of its own, reported by message 3369 (wParam the published
// version, 0 when nothing usable came), and the tray notice it may lead to.
#pragma once

#include <cstdint>
#include <string>

#include "win/base.h"

namespace camneta {

constexpr UINT MsgFirmwareChecked = 3369;

// The number formed by the decimal digits at the start of the text; 0 for no
// digit and for a number that does not fit 32 bits (no version).
uint32_t PublishedVersion(const std::string& text);

// Starts the check reporting to window: only with the adapter found, an
// "Update host" set and no check started before in this process.
bool StartFirmwareCheck(HWND window);
// The 3369 handler: the notice when the adapter's firmware is older.
void CompareFirmware(WPARAM published);
// Library unload: ends a running transfer and waits for its thread.
void StopFirmwareCheck();

// The notice's text for the adapter's firmware (0 unknown) and the published version.
std::string FirmwareNotice(uint32_t firmware, uint32_t published, const std::string& downloadAddress);

}  // namespace camneta
