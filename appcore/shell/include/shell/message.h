// The one road every error, warning and information box of the system takes.
// The application object installs its Message as the sink; before it exists
// (early start-up, tests, tools without it) the texts go to standard error.
#pragma once

#include <cstdint>

namespace appcore {

enum TMessageType : uint8_t { mtError = 1, mtWarning = 2, mtInfo = 3 };

// Three text lines, each as (HIGH, pointer); a null pointer is an empty line.
using TMessageSink = void (*)(TMessageType type, uint32_t h1, const char* t1, uint32_t h2,
                              const char* t2, uint32_t h3, const char* t3);

// Installs the sink (null restores standard error); returns the previous one.
TMessageSink SetMessageSink(TMessageSink sink);

void ShowMessage(TMessageType type, uint32_t h1, const char* t1, uint32_t h2 = 0,
                 const char* t2 = nullptr, uint32_t h3 = 0, const char* t3 = nullptr);

}  // namespace appcore
