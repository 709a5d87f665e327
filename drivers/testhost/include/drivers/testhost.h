// A minimal driver host for tests: loads a plug-in by path, binds its exports by
// name through the interface tables, and owns a message window on the thread that
// made it, recording every message a plug-in posts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivers/interface.h"
#include "testsupport/testsupport.h"
#include "win/base.h"

namespace qdrvtest {

struct TMessage {
  HWND window;  // null: posted to the thread's own queue
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class CTestHost {
 public:
  // The window is created on the calling thread, which must also pump.
  CTestHost();
  ~CTestHost();
  CTestHost(const CTestHost&) = delete;
  CTestHost& operator=(const CTestHost&) = delete;

  // LoadLibraryA of the path; false (with the last error kept) when it fails.
  bool Load(const std::string& path);
  void Unload();
  HMODULE Module() const { return module_; }
  // The export's address, null when the plug-in has none.
  void* Proc(const char* name) const;

  // The bound entry points of a class, e.g. Bind<qdrv::cam::TProcs>().
  template <class Procs>
  Procs Bind() const {
    Procs p;
    p.Bind([this](const char* name) { return Proc(name); });
    return p;
  }
  qdrv::cam::TCameraContract CheckCamera() const {
    return qdrv::cam::CheckCamera([this](const char* name) { return Proc(name); });
  }

  HWND Window() const { return window_; }
  // Dispatches messages until the deadline has passed.
  void Pump(uint32_t milliseconds);
  // Dispatches until a message of that number was recorded or the deadline passed.
  bool PumpFor(UINT message, uint32_t milliseconds);

  const std::vector<TMessage>& Messages() const { return messages_; }
  size_t Count(UINT message) const;
  void ClearMessages() { messages_.clear(); }
  // Called for each message as it is dispatched, as a host copies posted records.
  std::function<void(const TMessage&)> OnMessage;

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void PumpOnce(uint32_t waitMs);

  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
  std::vector<TMessage> messages_;
};

// A folder of its own under the system's temporary folder, removed with its
// files by the destructor.
using testsupport::CTempFolder;

// The folder of the running program (the build's bin folder for tests).
std::string ProgramFolder();
// Copies a file; false when it cannot be read or written whole.
bool CopyFile(const std::string& from, const std::string& to);
using testsupport::WriteFile;

}  // namespace qdrvtest
