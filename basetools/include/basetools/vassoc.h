// File associations and command strings of the vscan module.
//
// The association store is the HKEY_CLASSES_ROOT part of the registry:
// ".ext" (default value: a class name) and <class or .ext>\shell\Open\command
// (default value: the command string). Command strings are only completed
// here; nothing is ever run, and never through a shell.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace vscan {

// The command string registered for an extension given with its dot.
BOOLEAN GetExecStrByExtA(uint32_t extHigh, const char* ext, uint32_t outHigh, char* out);
BOOLEAN GetExecStrByExtW(uint32_t extHigh, const WCHAR* ext, uint32_t outHigh, WCHAR* out);

// Fills the placeholders of a command string: %1 .. %9 take that argument,
// %S / %s the argument numbered like the placeholder's position. out and
// templ are 256-character buffers (HIGH 255); args holds count NUL-terminated
// strings. Other placeholders stay as they are; a placeholder whose argument
// is missing (beyond count or null) ends the substitution.
// Returns 0xFFFFFFFF for an empty template (out unchanged), 0 for a template
// without "%", else one more than the number of substituted placeholders.
uint32_t CompleteExecStrA(char* out, const char* templ, const char* const* args, uint32_t count);
uint32_t CompleteExecStrW(WCHAR* out, const WCHAR* templ, const WCHAR* const* args, uint32_t count);

}  // namespace vscan
