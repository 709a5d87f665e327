// Message boxes through an installable hook.
#include "internal.h"

#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Sends message boxes to an installed hook, or to standard error as "caption: text" when there is
// none. The lock keeps hook and context a matching pair, and the wide version converts its strings
// and goes through MessageBoxA.
std::mutex gHookLock;
WinMessageBoxHook gHook = nullptr;
void* gHookContext = nullptr;

}  // namespace

WinMessageBoxHook SetMessageBoxHook(WinMessageBoxHook hook, void* context) {
  std::lock_guard<std::mutex> g(gHookLock);
  WinMessageBoxHook old = gHook;
  gHook = hook;
  gHookContext = context;
  return old;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  WinMessageBoxHook hook;
  void* ctx;
  {
    // Only the copy is made under the lock. The hook runs after release, so it may itself open a
    // box or replace the hook without deadlock.
    std::lock_guard<std::mutex> g(gHookLock);
    hook = gHook;
    ctx = gHookContext;
  }
  if (!text) text = "";
  if (!caption) caption = "";
  if (hook) return hook(ctx, owner, text, caption, type);
  // One write, so that lines of concurrent boxes do not interleave; no allocation,
  // as this is also the out-of-memory path.
  iovec parts[4] = {{const_cast<char*>(caption), strlen(caption)},
                    {const_cast<char*>(": "), 2},
                    {const_cast<char*>(text), strlen(text)},
                    {const_cast<char*>("\n"), 1}};
  ssize_t w = writev(STDERR_FILENO, parts, 4);
  (void)w;
  return IDOK;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string t = winimpl::Utf16ToUtf8(text);
  std::string c = winimpl::Utf16ToUtf8(caption);
  return MessageBoxA(owner, t.c_str(), c.c_str(), type);
}

void MessageBeep(UINT) {}

// Makes no sound but still blocks for the duration.
BOOL Beep(DWORD, DWORD duration) {
  std::this_thread::sleep_for(std::chrono::milliseconds(duration));
  return TRUE;
}
