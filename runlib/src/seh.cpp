// Floating-point control word with the bit meanings of _control87, and the
// translation of hardware faults into thrown exception codes.
#include <cfenv>
#include <csignal>
#include <cstring>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define TAVO_SSE 1
#endif

#include "runlib/SEH.h"

namespace SEH {
namespace {

constexpr uint32_t kRoundMask = 0x00000300u;
constexpr uint32_t kPC53 = 0x00010000u;
constexpr uint32_t kDenormalFlush = 0x01000000u;

#ifdef TAVO_SSE
// MXCSR: flags 0..5, DAZ 6, masks 7..12 (IM DM ZM OM UM PM), RC 13..14, FZ 15.
struct MaskMap {
  uint32_t word;
  uint32_t mxcsr;
  uint16_t x87;
};
constexpr MaskMap kMasks[] = {
    {EM_INVALID, 1u << 7, 1u << 0},   {EM_DENORMAL, 1u << 8, 1u << 1},
    {EM_ZERODIVIDE, 1u << 9, 1u << 2}, {EM_OVERFLOW, 1u << 10, 1u << 3},
    {EM_UNDERFLOW, 1u << 11, 1u << 4}, {EM_INEXACT, 1u << 12, 1u << 5},
};

inline uint16_t GetX87() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
inline void SetX87(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

uint32_t ReadWord() {
  const uint32_t csr = _mm_getcsr();
  uint32_t w = kPC53;
  for (const auto& m : kMasks)
    if (csr & m.mxcsr) w |= m.word;
  w |= ((csr >> 13) & 3u) << 8;
  if (csr & (1u << 15)) w |= kDenormalFlush;
  return w;
}

void WriteMasks(uint32_t masks) {
  uint32_t csr = _mm_getcsr();
  uint16_t cw = GetX87();
  for (const auto& m : kMasks) {
    if (masks & m.word) {
      csr |= m.mxcsr;
      cw = uint16_t(cw | m.x87);
    } else {
      csr &= ~m.mxcsr;
      cw = uint16_t(cw & ~m.x87);
    }
  }
  _mm_setcsr(csr);
  SetX87(cw);
}

void ClearFlags() {
  std::feclearexcept(FE_ALL_EXCEPT);
  _mm_setcsr(_mm_getcsr() & ~0x3Fu);  // also the denormal flag
}
#else
struct MaskMap {
  uint32_t word;
  int fe;
};
constexpr MaskMap kMasks[] = {
    {EM_INVALID, FE_INVALID},     {EM_ZERODIVIDE, FE_DIVBYZERO}, {EM_OVERFLOW, FE_OVERFLOW},
    {EM_UNDERFLOW, FE_UNDERFLOW}, {EM_INEXACT, FE_INEXACT},
};

uint32_t ReadWord() {
  const int enabled = fegetexcept();
  uint32_t w = kPC53 | EM_DENORMAL;
  for (const auto& m : kMasks)
    if (!(enabled & m.fe)) w |= m.word;
  switch (fegetround()) {
    case FE_DOWNWARD: w |= 0x100u; break;
    case FE_UPWARD: w |= 0x200u; break;
    case FE_TOWARDZERO: w |= 0x300u; break;
    default: break;
  }
  return w;
}

void WriteMasks(uint32_t masks) {
  for (const auto& m : kMasks) {
    if (masks & m.word)
      fedisableexcept(m.fe);
    else
      feenableexcept(m.fe);
  }
}

void ClearFlags() { std::feclearexcept(FE_ALL_EXCEPT); }
#endif

static_assert((kRoundMask & MCW_EM) == 0, "mask bits overlap the rounding bits");

// Fault translation: one process-wide handler per signal; threads that did
// not ask for translation get the previous disposition.
thread_local bool tTranslate = false;
struct sigaction gPrevious[65];
bool gInstalled = false;

uint32_t CodeOf(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    default: return EXCEPTION_ACCESS_VIOLATION;
  }
}

// The kernel runs handlers with a fresh floating-point state; leaving by a
// throw would keep it, so the interrupted code's control words come back
// (without its pending flags, or the trap would recur at once).
void RestoreFloatState(void* context) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc && uc->uc_mcontext.fpregs) {
    _mm_setcsr(uc->uc_mcontext.fpregs->mxcsr & ~0x3Fu);
    SetX87(uc->uc_mcontext.fpregs->cwd);
  }
#else
  (void)context;
  ClearFlags();
#endif
}

void Translator(int sig, siginfo_t* info, void* context) {
  if (tTranslate) {
    RestoreFloatState(context);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // we leave the handler by throwing
    throw uint32_t(CodeOf(sig, info));
  }
  const struct sigaction& prev = gPrevious[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: restore it and let the fault happen again on return.
  signal(sig, SIG_DFL);
}

}  // namespace

uint32_t GetFloatExceptionsMask() { return ReadWord(); }

uint32_t SetFloatExceptionsMask(uint32_t mask) {
  const uint32_t old = ReadWord();
  ClearFlags();
  WriteMasks(mask & MCW_EM);
  return old;
}

uint32_t DisableFloatExceptions() {
  const uint32_t old = ReadWord();
  WriteMasks(MCW_EM);
  return old;
}

uint32_t EnableFloatExceptions() {
  const uint32_t old = ReadWord();
  ClearFlags();
  WriteMasks(EM_INEXACT);
  return old;
}

void EnableSEH() {
  static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  if (!__atomic_exchange_n(&gInstalled, true, __ATOMIC_ACQ_REL)) {
    for (int sig : kSignals) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_sigaction = Translator;
      sa.sa_flags = SA_SIGINFO | SA_NODEFER;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, &gPrevious[sig]);
    }
  }
  tTranslate = true;
}

void InitModule() {}

}  // namespace SEH
