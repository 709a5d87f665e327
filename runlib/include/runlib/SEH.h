// Floating-point exception control and fault translation.
//
// The control word uses the bit meanings of the C runtime's _control87:
//   0x00000001 inexact, 0x00000002 underflow, 0x00000004 overflow,
//   0x00000008 zero divide, 0x00000010 invalid, 0x00080000 denormal
//   (a set bit masks the exception), 0x00000300 rounding (0 near, 0x100 down,
//   0x200 up, 0x300 chop), 0x00030000 precision (0x10000 = 53 bits), and
//   0x01000000 flush denormals. On x86-64 it reflects the SSE unit (MXCSR);
//   the x87 unit is kept in step for its mask bits.
#pragma once

#include "runlib/types.h"

namespace SEH {

constexpr uint32_t EM_INEXACT = 0x00000001u;
constexpr uint32_t EM_UNDERFLOW = 0x00000002u;
constexpr uint32_t EM_OVERFLOW = 0x00000004u;
constexpr uint32_t EM_ZERODIVIDE = 0x00000008u;
constexpr uint32_t EM_INVALID = 0x00000010u;
constexpr uint32_t EM_DENORMAL = 0x00080000u;
constexpr uint32_t MCW_EM = 0x0008001Fu;

// Exception codes thrown (as uint32_t) by the translator of EnableSEH.
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095u;

uint32_t GetFloatExceptionsMask();
// Clears pending flags, sets the mask bits (0x8001F) from mask; returns the old word.
uint32_t SetFloatExceptionsMask(uint32_t mask);
// Masks every exception; pending flags stay. Returns the old word.
uint32_t DisableFloatExceptions();
// Clears pending flags, unmasks all but inexact. Returns the old word.
uint32_t EnableFloatExceptions();

// For the calling thread: SIGSEGV, SIGBUS, SIGILL and SIGFPE become a thrown
// uint32_t holding the matching exception code above. The throw leaves the
// signal handler, so code that faults outside a call must be built with
// -fnon-call-exceptions to be caught; other threads keep the previous
// handling of those signals.
void EnableSEH();

void InitModule();

}  // namespace SEH
