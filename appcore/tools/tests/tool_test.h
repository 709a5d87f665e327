// What the tool-window tests share: where captures go, the reference scripts,
// and a main-window fixture that closes its tool before the main window goes
// (the settings of every test of the process land in one file: a tool left
// open would open again in the next test).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "testkit/astro_fixture.h"
#include "testkit/main_window_fixture.h"
#include "shell/tavo.h"
#include "testsupport/testsupport.h"
#include "vtest/vtest.h"

namespace tooltest {

inline std::string CaptureDir() {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  return keep ? keep : "/tmp";
}

inline std::string DataDir() { return testsupport::SourceFolder(__FILE__) + "/data"; }

using astrotest::TypeInto;

// Runs fn with the window of the title once it is up (a modal dialog that a
// click is about to open): until then it asks again on the next round.
class CWhenShown : public view::CEventHandler {
 public:
  // With ready, fn waits until it also holds.
  CWhenShown(const char* title, std::function<void(vwin::CWindow*)> f,
             std::function<bool(vwin::CWindow*)> ready = nullptr)
      : title_(title), fn_(std::move(f)), ready_(std::move(ready)) {
    MakeEvent(vcore::evCommand, 1, nullptr);
  }
  bool ran = false;
  void ReceiveEvent(vcore::TEvent* e) override {
    StopEvent(e);
    vwin::CWindow* w = vtest::FindWindowByTitle(title_);
    if (!w || (ready_ && !ready_(w))) {
      if (++tries_ < 100000) MakeEvent(vcore::evCommand, 1, nullptr);
      return;
    }
    ran = true;
    fn_(w);
  }

 private:
  const char* title_;
  std::function<void(vwin::CWindow*)> fn_;
  std::function<bool(vwin::CWindow*)> ready_;
  uint32_t tries_ = 0;
};

template <uint32_t Tool>
class ToolTest : public apptest::MainWindowTest {
 protected:
  void TearDown() override {
    if (app && app->tools[Tool]) app->tools[Tool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
  }
};

}  // namespace tooltest
