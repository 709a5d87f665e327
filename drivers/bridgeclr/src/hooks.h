#pragma once
// What the bridge's Alpaca devices let the program (and the tests) replace.

#include <functional>
#include <string>

namespace bridgeclr {

// Chooses a device of an Alpaca type ("camera", "filterwheel", ...):
// answers its address "host:port:type:number", or "" when cancelled.
using TChooser = std::function<std::string(const std::string& type)>;
void SetChooser(TChooser chooser);

// Opens a device's setup page; the default starts xdg-open with the URL.
using TOpener = std::function<bool(const std::string& url)>;
void SetOpener(TOpener opener);

// Time-out of one Alpaca transfer (the connect time-out stays 2 s).
void SetTransferTimeoutMs(long ms);

// How long after an exposure's end a failing "imageready" is still asked (60 s).
void SetReadOutTimeoutMs(long ms);

}  // namespace bridgeclr
