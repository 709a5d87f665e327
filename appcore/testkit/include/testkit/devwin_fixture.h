// What the device window tests share: the rigs' main window, opening a tool
// from its Devices item, and typing, clicking and capturing as a user.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "shell/toolwin.h"
#include "testkit/astro_fixture.h"
#include "testkit/kinds_fixture.h"
#include "views/vcont.h"
#include "vtest/vtest.h"

namespace devwintest {

using astrotest::TypeInto;
using devtest::CRig;

class DeviceWindowTest : public devtest::CKindsTest {
 protected:
  // The tool as the Devices menu opens it.
  vwin::CWindow* OpenTool(uint32_t tool) {
    EXPECT_TRUE(app->menuBar->IsEnabled(qtool::cmOpenTool + tool)) << "its Devices item is enabled";
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + tool));
    vtest::PumpUntilIdle();
    return app->tools[tool];
  }
  // The window in the light and the dark look, each passing the layout check.
  void CheckLooks(vwin::CWindow* w, const std::string& name) {
    astrotest::CheckShown(w, (name + "_light.png").c_str());
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmSwitchSkin));
    astrotest::CheckShown(w, (name + "_dark.png").c_str());
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmSwitchSkin));
    vtest::PumpUntilIdle();
  }
  // Clicks a control in its middle, as the user does.
  static void Press(view::CView* v) {
    astrotest::WheelIntoView(v);
    vtest::Press(v, 300);
  }
  // Picks a combo entry as the user does (the control's change event).
  static void Choose(vcont::CComboBox* box, uint32_t entry) {
    box->ChooseItem(entry);
    vtest::PumpUntilIdle(300);
  }
  static bool Enabled(const view::CView* v) { return !(v->state & view::vsDisabled); }
  static void Type(vcont::CCountBoxBase* box, const std::string& text) { TypeInto(box->edit, text); }
};

}  // namespace devwintest
