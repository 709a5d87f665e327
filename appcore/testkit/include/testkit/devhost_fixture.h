// Shared pieces of the device host tests: plug-in copies in a private folder
// (a fresh copy is a fresh library state), a view that records the notices the
// host offers, and pumping until a condition holds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"
#include "views/view.h"
#include "win/module.h"

namespace devtest {

// The folder of the test program, where the build puts the plug-ins.
inline std::string ProgramFolder() {
  char p[4096];
  DWORD n = GetModuleFileNameA(nullptr, p, sizeof p);
  std::string s(p, n);
  return s.substr(0, s.rfind('/'));
}

// Dispatches until pred holds or ms passed; returns pred().
// A copy of the plug-in built beside the test program.
inline bool CopyPlugin(const std::string& name, const std::string& to) {
  return testsupport::WriteFile(to, testsupport::ReadFile(ProgramFolder() + "/" + name + ".so"));
}

inline bool PumpUntil(const std::function<bool()>& pred, uint32_t ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    view::ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void PumpFor(uint32_t ms) {
  PumpUntil([] { return false; }, ms);
}

struct TNotice {
  uint32_t type, code;
  void* data;
};

// Sees every broadcast notice; takes 8004 when claim is set.
class CRecorder : public view::CView {
 public:
  std::vector<TNotice> seen;
  bool claim = true;
  std::function<void(vcore::TEvent*)> onEvent;

  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evNotification || e->type == vcore::evRequest) seen.push_back({e->type, e->code, e->data});
    if (onEvent) onEvent(e);
    if (e->type == vcore::evNotification && e->code == 8004 && claim) StopEvent(e);
    if (e->type == vcore::evRequest && e->code == 8000) StopEvent(e);
  }
  size_t Count(uint32_t code, void* data = nullptr) const {
    size_t n = 0;
    for (const TNotice& s : seen)
      if (s.code == code && (!data || s.data == data)) ++n;
    return n;
  }
};

class CHostTest : public testing::Test {
 protected:
  testsupport::CTempFolder folder{"tavo_devhost"};
  std::string dir = folder.Path();
  CRecorder* recorder = nullptr;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    if (!view::PBackground) {
      auto* b = new view::CBackground;
      view::PBackground = b;
      b->Init();
    }
    recorder = new CRecorder;
    view::PBackground->Register(recorder);
  }
  void TearDown() override {
    view::PBackground->Forget(recorder);
    delete recorder;
  }
  // A copy of the plug-in under a name of its own.
  std::string Copy(const std::string& name, const std::string& as = "") {
    std::string to = dir + "/" + (as.empty() ? name : as) + ".so";
    EXPECT_TRUE(CopyPlugin(name, to));
    return to;
  }
};

// A plug-in copy steered through its Rig exports.
struct CRig {
  using TRigSetReal = void (*)(const char*, double);
  using TRigLog = void (*)(uint32_t, char*);
  using TRigPost = int (*)(UINT);
  HMODULE m = nullptr;
  std::string path;
  void Set(const char* k, double v) { GetProcAddressAs<TRigSetReal>(m, "RigSetReal")(k, v); }
  void Post(UINT msg) { ASSERT_TRUE(GetProcAddressAs<TRigPost>(m, "RigPost")(msg)); }
  std::string Log() {
    static char buf[65536];
    GetProcAddressAs<TRigLog>(m, "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  void ClearLog() { GetProcAddressAs<void (*)()>(m, "RigClearLog")(); }
};

// Whether a library of that path is mapped in this process.
inline bool Mapped(const std::string& path) {
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return false;
  char line[8192];
  bool hit = false;
  while (fgets(line, sizeof line, f))
    if (strstr(line, path.c_str())) hit = true;
  fclose(f);
  return hit;
}

}  // namespace devtest
