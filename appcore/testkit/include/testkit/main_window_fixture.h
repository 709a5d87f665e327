// A main window of its own for each test, in a settings folder of its own,
// with the images the test left behind released at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "views/view.h"
#include "views/vwin.h"
#include "vtest/vtest.h"

namespace apptest {

class MainWindowTest : public testing::Test {
 protected:
  testsupport::CTempFolder tempFolder{"tavo_main"};
  std::string dir = tempFolder.Path();
  testsupport::CPrivateSettings settings;
  appcore::CTAVO* app = nullptr;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    vtest::ClearAnswers();
    for (auto& c : appcore::CTAVO::closeConditions) c = nullptr;
    appcore::Init_();
    if (!view::PBackground) {
      auto* b = new view::CBackground;
      view::PBackground = b;
      b->Init();
    }
    // The last test's main window asked the loop to end; a modal dialog
    // would end at once.
    view::PBackground->quitting = 0;
    app = new appcore::CTAVO;
    appcore::PTAVO = app;
    vcom::CRect r;
    r.Init(10, 10, 900, 700);
    const char* argv[] = {"tavo", nullptr};
    app->Init(r, 1, argv);
    view::PBackground->Register(app);
    view::PBackground->Select();
    view::PBackground->Show();
    app->settings.ImageInfo.ShowPixelPopUp = 0;
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    if (appcore::PTAVO) {
      qimg::CPixels* p = nullptr;
      for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p)) p->Modified = false;
      // Images shown in no window are the test's to release.
      for (bool again = true; again;) {
        again = false;
        for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p))
          if (!p->Window) {
            app->FreePixels(&p, nullptr, TRUE);
            again = true;
            break;
          }
      }
      appcore::PTAVO->Send(vcore::evRequest, view::cmClose, nullptr);
      vtest::PumpUntilIdle();
    }
    // The next test finds no dialog of ours as the last one asked.
    vtest::TDialogRequest none{};
    vtest::AskDialogScript(&none);
    vtest::ClearAnswers();
    appcore::PTAVO = nullptr;
  }
};

}  // namespace apptest
