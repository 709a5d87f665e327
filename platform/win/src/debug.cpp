// The debugger output channel.
#include "win/debug.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

// Never destroyed, so text can still be written while static objects are torn down.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
windebug::TSink gSink = nullptr;
void* gContext = nullptr;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::lock_guard<std::mutex> g(Lock());
  if (gSink) {
    // Runs with the lock held, so a sink must not call OutputDebugStringA or SetSink itself.
    gSink(gContext, text);
    return;
  }
  size_t left = strlen(text);
  // Continues after partial writes; an error drops the rest.
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

namespace windebug {

void SetSink(TSink sink, void* context) {
  std::lock_guard<std::mutex> g(Lock());
  gSink = sink;
  gContext = context;
}

}  // namespace windebug
