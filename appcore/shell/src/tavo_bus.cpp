// The notification bus, the message boxes from any thread and the main
// window's own window messages.
#include <sys/stat.h>

#include <cstring>

#include "shell/tavo.h"
#include "runlib/Str.h"
#include "views/vclip.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/message.h"

namespace appcore {

// Copies at most 255 bytes of text into a 256-byte buffer, never ending
// inside a UTF-8 sequence.
void CopyMessageText(uint32_t high, const char* text, char* out) {
  size_t n = text ? strnlen(text, size_t(high) + 1) : 0;
  if (n > MessageTextSize - 1) {
    n = MessageTextSize - 1;
    // Step back over continuation bytes to the start of the cut character,
    // and drop it when it does not end at the cut.
    size_t start = n;
    while (start > 0 && (uint8_t(text[start]) & 0xC0) == 0x80) --start;
    n = start;
  }
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

void CTAVO::BroadcastNotification(void* data, uint32_t code) {
  if (!OnGUIThread()) {
    if (hwnd) SendMessageA(hwnd, WM_TAVOBROADCAST, WPARAM(code), LPARAM(data));
    return;
  }
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evNotification, code, data);
  if (view::PBackground) view::PBackground->Broadcast(&e);
  else ReceiveEvent(&e);
}

void CTAVO::Message(TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2, uint32_t h3,
                    const char* t3) {
  if (settings.Main.MessageLevel < int32_t(type)) return;
  if (!OnGUIThread()) {
    char buf[3][MessageTextSize];
    CopyMessageText(h1, t1, buf[0]);
    CopyMessageText(h2, t2, buf[1]);
    CopyMessageText(h3, t3, buf[2]);
    if (hwnd) SendMessageA(hwnd, WM_TAVOMESSAGE, WPARAM(type), LPARAM(&buf[0][0]));
    return;
  }
  const char* caption;
  vgr::TIcon* icon;
  switch (type) {
    case mtError: caption = "Error"; icon = vstock::piStop; break;
    case mtWarning: caption = "Warning"; icon = vstock::piEMarkRed; break;
    case mtInfo: caption = "Info"; icon = vstock::piInfo32; break;
    default: return;
  }
  // Texts in (HIGH, pointer) form may fill their buffers without a NUL.
  char l[3][MessageTextSize * 4];
  const uint32_t hs[3] = {h1, h2, h3};
  const char* ts[3] = {t1, t2, t3};
  for (int i = 0; i < 3; ++i) {
    l[i][0] = 0;
    if (ts[i]) Str::CopyA(sizeof l[i] - 1, l[i], hs[i], ts[i]);
  }
  vdlg::DoMessageBox(peerMade ? this : nullptr, 2, nullptr, vdlg::mbOK, 1, 4, caption, l[0], l[1], l[2], icon);
}

void CTAVO::HandleDropNames(const char* names, int32_t, int32_t) {
  // Image-set windows take the files dropped on them through their own
  // window; everything dropped on the main window opens here.
  for (const char* p = names; p && *p; p += strlen(p) + 1) {
    if (strlen(p) > 259) {
      OpenFileParam(p);  // refused with its message
      continue;
    }
    if (HasFITSExtension(p)) OpenFileParam(p);
  }
}

BOOLEAN CTAVO::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<vclip::HDROP>(wParam);
      if (drop) HandleDropNames(vclip::DropNames(drop), 0, 0);
      if (result) *result = 0;
      return 1;
    }
    case WM_TAVONOTICE:
      vcore::CreateEventA(vcore::evNotification, uint32_t(wParam), reinterpret_cast<void*>(lParam));
      if (result) *result = 0;
      return 1;
    case WM_TAVOBROADCAST: {
      vcore::TEvent e;
      vcore::InitEvent(&e, vcore::evNotification, uint32_t(wParam), reinterpret_cast<void*>(lParam));
      if (view::PBackground) view::PBackground->Broadcast(&e);
      else ReceiveEvent(&e);
      return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
    }
    case WM_TAVOMESSAGE: {
      const char* b = reinterpret_cast<const char*>(lParam);
      if (b)
        Message(TMessageType(wParam), 255, b, 255, b + MessageTextSize, 255, b + 2 * MessageTextSize);
      if (result) *result = 0;
      return 1;
    }
    case WM_VERSIONCHECKED:
      versionCheck.Finished(uint32_t(strnlen(settings.Main.DownloadAddress, 259)), settings.Main.DownloadAddress);
      if (result) *result = 0;
      return 1;
    default:
      return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
  }
}

}  // namespace appcore
