// The adapter dialog of Configure: the adapter address (typed or found on the
// network) and the firmware-check mode.
#pragma once

#include <cstdint>

#include "adapter.h"
#include "win/base.h"

namespace camneta {

// Shows the dialog modally; true when OK changed "Host IP" or "CheckVersion".
// False at once without a GUI. discovery: where Find asks.
bool RunAdapterDialog(HWND parent, const camnet::TDiscovery& discovery);

}  // namespace camneta
