// What the tool-window tests share: where captures go, the reference scripts,
// and a main-window fixture that closes its tool before the main window goes
// (the settings of every test of the process land in one file: a tool left
// open would open again in the next test).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <string>

#include "../../shell/tests/main_window_fixture.h"
#include "appcore/tavo.h"
#include "testsupport/testsupport.h"
#include "vtest/vtest.h"

namespace tooltest {

inline std::string CaptureDir() {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  return keep ? keep : "/tmp";
}

inline std::string DataDir() { return testsupport::SourceFolder(__FILE__) + "/data"; }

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
