#pragma once
// What the bridge's device tables share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "alpaca.h"

namespace bridgeclr {

// Connects the device at the address "host:port:type:number" of that type;
// its requests, the connection's first, end when cancel is set.
std::unique_ptr<alpaca::CClient> OpenDevice(const char* name, const char* type,
                                            const std::atomic<bool>* cancel = nullptr);
// Hands a text back through a callback's text pointer (valid until the next
// call on this thread; the bridge copies it at once).
void HandText(char** text, const std::string& s);
// Asks the chooser for a device of the type.
void ChooseDevice(const char* type, char** text);

// Guide pulses of RA and Dec milliseconds, the sign giving the direction.
bool GuidePulses(alpaca::CClient& client, int32_t raMs, int32_t decMs);

void RegisterAlpacaSingles();
// The cancels of the focuser and the dome, for the registration of all three.
void CancelFocuser();
void CancelDome();
void RegisterAlpacaTelescope();

}  // namespace bridgeclr
