// The script editor: typed text is never lost unasked, neither when its
// window closes nor when the program does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tool_test.h"
#include "shell/tavo.h"
#include "tools/ocleditor.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qocltool::COCLEditor;

class OCLEditor : public apptest::MainWindowTest {
 protected:
  void TearDown() override {
    if (app) {
      if (auto* w = Editor()) {
        w->text->SetSaved(1);
        w->Done();
      }
    }
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
  }
  COCLEditor* Editor() { return app ? dynamic_cast<COCLEditor*>(app->tools[qocltool::OCLEditorTool]) : nullptr; }
  COCLEditor* Open() {
    // No menu item: the command comes from the tool protocol itself.
    app->Send(vcore::evRequest, qtool::cmOpenTool + qocltool::OCLEditorTool, nullptr);
    vtest::PumpUntilIdle();
    return Editor();
  }
  void Type(COCLEditor* w, const std::string& s) {
    vtest::Click(w->text, 20, 20);
    for (unsigned char c : s) vtest::Key(w->text, c, 0, c);
    vtest::PumpUntilIdle();
  }
  std::string Text(COCLEditor* w) {
    char b[256] = {};
    w->text->GetLine(sizeof b - 1, b, 0);
    return b;
  }
};

TEST_F(OCLEditor, ClosingAsksAboutUnsavedText) {
  COCLEditor* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "TAVO OCL Editor");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  Type(w, "kernel void f() {}");
  EXPECT_FALSE(w->text->IsSaved());
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/ocl_editor.png").c_str()));

  // Cancel: the window and the text stay.
  vtest::QueueAnswer(1, 5);
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  ASSERT_EQ(Editor(), w);
  EXPECT_EQ(Text(w), "kernel void f() {}");

  // Yes: saved through the text view's own dialog, then closed.
  const std::string path = CaptureDir() + "/ocl_" + std::to_string(getpid()) + ".cl";
  vtest::QueueAnswer(1, 6);
  vtest::QueueAnswer(3, 1, path.c_str());
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Editor(), nullptr);
  std::ifstream f(path);
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str().substr(0, 18), "kernel void f() {}");
  unlink(path.c_str());

  // No: closed, the text dropped as asked.
  w = Open();
  ASSERT_NE(w, nullptr);
  Type(w, "x");
  vtest::QueueAnswer(1, 7);
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_FALSE(app->settings.OCLEditor.Window.Opened);
}

TEST_F(OCLEditor, ProgramCloseAsksToo) {
  COCLEditor* w = Open();
  ASSERT_NE(w, nullptr);
  Type(w, "y = 1");
  vtest::QueueAnswer(1, 5);  // Cancel: the program stays
  app->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  ASSERT_NE(appcore::PTAVO, nullptr);
  ASSERT_EQ(Editor(), w);
  EXPECT_EQ(Text(w), "y = 1");
}

TEST_F(OCLEditor, ComesBackMaximisedAndOnScreen) {
  app->settings.OCLEditor.Window = {0, 1, 5000, 4000, 620, 300};
  COCLEditor* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsMaximized());
  // The restored rectangle lies on the screen.
  vcom::CRect m;
  ASSERT_TRUE(vgr::GetMonitorRect(0, 0, &m));
  EXPECT_LE(w->restoreRect.left + w->restoreRect.width, m.left + m.width);
  EXPECT_LE(w->restoreRect.top + w->restoreRect.height, m.top + m.height);
  w->Done();
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->settings.OCLEditor.Window.Maximized);
}

}  // namespace
