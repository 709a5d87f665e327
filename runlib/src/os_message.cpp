// The calling thread's message queue.
#include "runlib/os.h"
#include "win/message.h"

namespace os {

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  return ::MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, flags);
}

BOOLEAN WindowsQueueEmpty() {
  // Keys, mouse, posted, timer, paint, sent and hot-key input.
  if (HIWORD(GetQueueStatus(0xFF)) != 0) return 0;
  MSG msg;
  return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) ? 0 : 1;
}

}  // namespace os
