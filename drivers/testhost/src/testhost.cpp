/*
 * Runs a plug-in inside the test's own process and records what it posts. The constructor makes a
 * message-only window and stores the host's address in it, which is how the static WindowProc
 * finds its object; Load then supplies the module that Proc searches. Posted messages reach
 * messages_ by two routes, through WindowProc when they name a window and straight from PumpOnce
 * when they don't, and only while the owning thread pumps.
 */
#include "drivers/testhost.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "win/clock.h"
#include "win/message.h"
#include "win/module.h"

namespace qdrvtest {

namespace {

const char* ClassName() {
  static const char* name = [] {
    static char buf[64];
    snprintf(buf, sizeof buf, "qdrvTestHost%d", int(getpid()));
    return buf;
  }();
  return name;
}

}  // namespace

CTestHost::CTestHost() {
  static std::atomic<bool> registered{false};
  // The exchange lets just the first host register; later ones share the class, as a second
  // registration of the name would fail.
  if (!registered.exchange(true)) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CTestHost::WindowProc;
    wc.lpszClassName = ClassName();
    RegisterClassA(&wc);
  }
  window_ = CreateWindowExA(0, ClassName(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // Messages sent during creation find no pointer yet, so WindowProc passes them to
  // DefWindowProcA.
  if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, LONG_PTR(this));
}

CTestHost::~CTestHost() {
  Unload();
  if (window_) DestroyWindow(window_);
}

bool CTestHost::Load(const std::string& path) {
  Unload();
  module_ = LoadLibraryA(path.c_str());
  return module_ != nullptr;
}

void CTestHost::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

void* CTestHost::Proc(const char* name) const {
  if (!module_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module_, name));
}

LRESULT CTestHost::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* host = reinterpret_cast<CTestHost*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (host && message >= WM_USER) {
    host->messages_.push_back(TMessage{hwnd, message, wParam, lParam});
    // The callback's reference points into messages_ and lasts only until that vector grows or is
    // cleared.
    if (host->OnMessage) host->OnMessage(host->messages_.back());
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void CTestHost::PumpOnce(uint32_t waitMs) {
  MsgWaitForMultipleObjectsEx(0, nullptr, waitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.hwnd)
      DispatchMessageA(&msg);
    else if (msg.message >= WM_USER)
      messages_.push_back(TMessage{nullptr, msg.message, msg.wParam, msg.lParam});
  }
}

void CTestHost::Pump(uint32_t milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    ULONGLONG now = GetTickCount64();
    // A wait of 0 still drains the queue, so Pump(0) dispatches what is already pending.
    PumpOnce(now >= end ? 0 : uint32_t(end - now));
    if (GetTickCount64() >= end) break;
  }
}

bool CTestHost::PumpFor(UINT message, uint32_t milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    // Messages recorded earlier count too; call ClearMessages first to wait for a fresh one.
    if (Count(message)) return true;
    ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    PumpOnce(uint32_t(end - now));
  }
}

size_t CTestHost::Count(UINT message) const {
  size_t n = 0;
  for (const TMessage& m : messages_) n += m.message == message;
  return n;
}

std::string ProgramFolder() {
  char buf[4096];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A path that fills the buffer was cut, so it is dropped and the result becomes ".".
  std::string p(buf, n < sizeof buf ? n : 0);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace qdrvtest
