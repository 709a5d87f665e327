// The program's main window for a benchmark of appcore's windows, made once
// per process as the tests' fixture makes it: the views background and the
// application object at 900 x 700.
#pragma once

#include "shell/tavo.h"
#include "views/view.h"
#include "vtest/vtest.h"

namespace tavo_bench {

inline appcore::CTAVO* MainWindow() {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
  appcore::Init_();
  if (!view::PBackground) {
    auto* b = new view::CBackground;
    view::PBackground = b;
    b->Init();
  }
  if (!appcore::PTAVO) {
    auto* app = new appcore::CTAVO;
    appcore::PTAVO = app;
    vcom::CRect r;
    r.Init(10, 10, 900, 700);
    const char* args[] = {"tavo", nullptr};
    app->Init(r, 1, args);
    view::PBackground->Register(app);
  }
  return appcore::PTAVO;
}

}  // namespace tavo_bench
