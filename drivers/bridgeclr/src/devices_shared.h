#pragma once
// What the bridge's device tables share.

#include <cstdint>
#include <memory>
#include <string>

#include "alpaca.h"

namespace bridgeclr {

// Connects the device at the address "host:port:type:number" of that type.
std::unique_ptr<alpaca::CClient> OpenDevice(const char* name, const char* type);
// Hands a text back through a callback's text pointer (valid until the next
// call on this thread; the bridge copies it at once).
void HandText(char** text, const std::string& s);
// Asks the chooser for a device of the type.
void ChooseDevice(const char* type, char** text);

// Guide pulses of RA and Dec milliseconds, the sign giving the direction.
bool GuidePulses(alpaca::CClient& client, int32_t raMs, int32_t decMs);

void RegisterAlpacaSingles();
void RegisterAlpacaTelescope();

}  // namespace bridgeclr
