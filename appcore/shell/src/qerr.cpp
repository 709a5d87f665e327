/*
 * Turns an error code into its decimal number plus one fixed text, cut to the caller's buffer,
 * which needs high + 1 bytes. Code 5 with high 10 gives "5: Error n".
 */
#include "shell/qerr.h"

#include <atomic>

#include "runlib/StrConv.h"

namespace qerr {

namespace {
std::atomic<uint32_t> g_initCount{0};
constexpr char kNotDetermined[] = ": Error not determined";
}  // namespace

void GetErrorString(uint32_t code, uint32_t high, char* buffer) {
  if (!buffer) return;
  char text[16 + sizeof(kNotDetermined)];
  BOOLEAN ok = 0;
  Str::CardToStrA(code, 15, text, 10, &ok);
  uint32_t n = 0;
  while (n < 15 && text[n]) ++n;
  for (const char* p = kNotDetermined; *p; ++p) text[n++] = *p;
  // At most HIGH characters, always terminated.
  const uint32_t keep = n < high ? n : high;
  for (uint32_t i = 0; i < keep; ++i) buffer[i] = text[i];
  buffer[keep] = 0;
}

void Init_() { g_initCount.fetch_add(1); }

}  // namespace qerr
