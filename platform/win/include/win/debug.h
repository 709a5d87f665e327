// The debugger output channel: diagnostic lines of the serial ports and the
// device drivers. Text goes to an installable sink, by default to standard
// error, as it is (callers end their lines themselves).
#pragma once

#include "win/base.h"

void OutputDebugStringA(LPCSTR text);

namespace windebug {
typedef void (*TSink)(void* context, const char* text);
// A null sink restores standard error. Calls from several threads are
// serialised; the sink is called with the channel's lock held.
void SetSink(TSink sink, void* context);
}  // namespace windebug
