/*
 * Defines the message texts as writable arrays and counts them, by expanding one list under two
 * macros.
 */
#include "shell/qmsg.h"

#include <atomic>

namespace qmsg {

#define QMSG(name, text) char name[sizeof(text)] = text;
#include "shell/qmsg_texts.inc"
#undef QMSG

#define QMSG(name, text) +1
const uint32_t Count = 0
#include "shell/qmsg_texts.inc"
    ;
#undef QMSG

namespace {
std::atomic<uint32_t> g_initCount{0};
}

void Init_() { g_initCount.fetch_add(1); }

}  // namespace qmsg
