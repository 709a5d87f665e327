/*
 * Routes a message, made of a type and up to three texts, to one process-wide sink, or to stderr
 * while that sink is null. The sink is held in an atomic, so SetMessageSink can swap it while
 * another thread is in ShowMessage.
 */
#include "shell/message.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace appcore {
namespace {

std::atomic<TMessageSink> g_sink{nullptr};

// A text that fills its buffer has no NUL: print at most HIGH + 1 bytes.
int Bounded(uint32_t high, const char* text) {
  if (!text) return 0;
  const void* nul = memchr(text, 0, size_t(high) + 1);
  return int(nul ? static_cast<const char*>(nul) - text : size_t(high) + 1);
}

void ToStderr(TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
              uint32_t h3, const char* t3) {
  const char* caption = type == mtError ? "Error" : type == mtWarning ? "Warning" : "Info";
  fprintf(stderr, "%s: %.*s", caption, Bounded(h1, t1), t1 ? t1 : "");
  if (Bounded(h2, t2)) fprintf(stderr, " / %.*s", Bounded(h2, t2), t2);
  if (Bounded(h3, t3)) fprintf(stderr, " / %.*s", Bounded(h3, t3), t3);
  fputc('\n', stderr);
}

}  // namespace

// Hands back the sink it replaced, so that a caller can restore it later.
TMessageSink SetMessageSink(TMessageSink sink) { return g_sink.exchange(sink); }

void ShowMessage(TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
                 uint32_t h3, const char* t3) {
  // One load serves both the test and the call; with two, a sink reset to null in between would be
  // called.
  TMessageSink sink = g_sink.load();
  (sink ? sink : ToStderr)(type, h1, t1, h2, t2, h3, t3);
}

}  // namespace appcore
