// Error codes as texts for the user.
#pragma once

#include <cstdint>

namespace qerr {

// The code in decimal followed by ": Error not determined", cut to HIGH
// characters and terminated. The same text for every code: the core library
// keeps no table of error names.
void GetErrorString(uint32_t code, uint32_t high, char* buffer);

void Init_();

}  // namespace qerr
