#pragma once
// The views dialog that chooses an Alpaca device of a type.

#include <string>

namespace bridgeclr {

// Modal; the chosen address "host:port:type:number", or "" when cancelled
// or when no views backend serves the process.
std::string RunChooser(const std::string& type);

}  // namespace bridgeclr
