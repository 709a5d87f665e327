// The editor driven as the user drives it: keys, the find window, menus and
// message boxes, headless under vtest.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "basetools/vscan.h"
#include "editor_window.h"
#include "testsupport/testsupport.h"
#include "vtest/vtest.h"
#include "views/vcore.h"

namespace {

std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::string Text(textdoc::CTextView* v) {
  std::string s(v->length, '\0');
  if (v->length) v->CopyText(s.data(), v->length - 1);
  return s;
}

class Editor : public ::testing::Test {
 protected:
  testsupport::CTempFolder folder{"editortest"};
  std::string dir = folder.Path();
  testsupport::CPrivateSettings settings;
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    static int argc = 1;
    static char arg0[] = "editor_tests";
    static char* argv[] = {arg0, nullptr};
    vtest::InitApp(&argc, argv);
    InitEditorModules();
    vtest::ClearAnswers();
  }
  CEditor* Start(const std::string& path) {
    std::string p = path;
    char a0[] = "editor";
    char* args[] = {a0, p.data(), nullptr};
    CEditor* w = BuildEditor(2, args);
    vtest::PumpUntilIdle();
    return w;
  }
  // Typed into the view, or (null) where the window system sends the keys.
  static void Type(textdoc::CTextView* v, const char* s) {
    for (const char* c = s; *c; ++c) {
      uint32_t ch = uint8_t(*c);
      uint32_t vk = (ch >= 'a' && ch <= 'z') ? ch - 32 : ch;
      uint32_t mods = (ch >= 'A' && ch <= 'Z') ? vcore::kShift : 0;
      if (v)
        vtest::Key(v, vk, mods, ch);
      else
        vtest::KeyToFocus(vk, mods, ch);
    }
    vtest::PumpUntilIdle();
  }
};

}  // namespace

TEST_F(Editor, TypeFindReplaceUndoSaveAndReopen) {
  std::string file = dir + "/notes.txt";
  WriteFile(file, "alpha beta\nalpha gamma\r\n");
  CEditor* w = Start(file);
  ASSERT_NE(w, nullptr);
  textdoc::CTextView* v = w->view;
  ASSERT_EQ(Text(v), "alpha beta\nalpha gamma\r\n");
  EXPECT_EQ(v->LineCount(), 3u);
  EXPECT_TRUE(v->IsSaved());

  // Typing at the start of the text, then at the end of the first line.
  Type(v, "new ");
  EXPECT_EQ(Text(v), "new alpha beta\nalpha gamma\r\n");
  EXPECT_FALSE(v->IsSaved());
  vtest::Key(v, 0x23);  // End
  vtest::PumpUntilIdle();
  Type(v, "!");
  EXPECT_EQ(Text(v), "new alpha beta!\nalpha gamma\r\n");

  // F3 finds the next "alpha" and selects it.
  std::strcpy(v->findText, "alpha");
  vtest::Key(v, 0x72);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(v->blockMarked);
  EXPECT_EQ(v->cursorLine, 1u);
  EXPECT_EQ(v->cursorOffset, 5u);

  // Ctrl+H opens the Find and Replace window; Replace All from it.
  vtest::Key(v, 'H', vcore::kCtrl);
  vtest::PumpUntilIdle();
  auto* fw = static_cast<textdoc::CFindWindow*>(v->findWindow);
  ASSERT_NE(fw, nullptr);
  EXPECT_FALSE(fw->findMode);
  fw->findBox->SetText(255, "alpha");
  fw->replaceBox->SetText(255, "omega");
  fw->Send(vcore::evCommand, 1049, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(v), "new omega beta!\nomega gamma\r\n");
  fw->Close();
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->findWindow, nullptr);

  // Ctrl+Z takes back the last replacement.
  v->Select();
  vtest::Key(v, 'Z', vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(v), "new omega beta!\nalpha gamma\r\n");

  // Save through the menu; the line ends stay as they were.
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 195));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(v->IsSaved());
  EXPECT_EQ(ReadFile(file), "new omega beta!\nalpha gamma\r\n");

  const std::string png = testsupport::CaptureFile("editor.png");
  EXPECT_TRUE(vtest::CaptureWindow(w, png.c_str()));
  EXPECT_EQ(vtest::LayoutReport(w), "");
  int32_t pw = 0, ph = 0;
  vtest::PngPixel(png.c_str(), 0, 0, &pw, &ph);
  EXPECT_GT(pw, 100);
  EXPECT_GT(ph, 100);

  uint32_t before = vtest::TopWindowCount();
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::TopWindowCount(), before - 1);

  // The window's place is kept in the registry.
  {
    char key[256];
    EditorKey(HIGH(key), key);
    vscan::CRegScannerA reg;
    ASSERT_TRUE(reg.Init(0, "", HIGH(key), key, HKEY_CURRENT_USER));
    int32_t width = 0;
    EXPECT_TRUE(reg.SetSection(6, "Window"));
    EXPECT_TRUE(reg.GetKeyInt(1, "w", &width));
    EXPECT_GT(width, 0);
    reg.Done();
  }

  // Reopened, the file shows what was saved.
  CEditor* again = Start(file);
  EXPECT_EQ(Text(again->view), "new omega beta!\nalpha gamma\r\n");
  EXPECT_EQ(again->view->recentFiles.count, 1u);
  // A character of two bytes is one column.
  vtest::Key(again->view, 0, 0, 0xE9);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(again->view), "\xC3\xA9new omega beta!\nalpha gamma\r\n");
  EXPECT_EQ(again->view->cursorColumn, 1u);
  again->view->SetSaved(1);
  again->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
}

TEST_F(Editor, AFailedSaveKeepsTheWindowAndTheText) {
  std::string sub = dir + "/gone";
  mkdir(sub.c_str(), 0700);
  std::string file = sub + "/doc.txt";
  WriteFile(file, "keep me\n");
  CEditor* w = Start(file);
  textdoc::CTextView* v = w->view;
  Type(v, "x");
  ASSERT_FALSE(v->IsSaved());
  // The folder disappears: the save cannot write its file.
  std::remove(file.c_str());
  rmdir(sub.c_str());
  uint32_t count = vtest::TopWindowCount();
  vtest::QueueAnswer(1, 6);  // save before closing? Yes
  vtest::QueueAnswer(1, 4);  // the failure is reported
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::TopWindowCount(), count);
  EXPECT_FALSE(v->IsSaved());
  EXPECT_EQ(Text(v), "xkeep me\n");
  // Cancel keeps it too; No closes without saving.
  vtest::QueueAnswer(1, 5);
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::TopWindowCount(), count);
  vtest::QueueAnswer(1, 7);
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::TopWindowCount(), count - 1);
}

TEST_F(Editor, AMissingFileIsReportedAndTheEditorStaysEmpty) {
  vtest::QueueAnswer(1, 4);
  CEditor* w = Start(dir + "/nothing.txt");
  EXPECT_EQ(vtest::LastDialogKind(), 1u);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("nothing.txt"), std::string::npos);
  EXPECT_EQ(w->view->length, 0u);
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
}

TEST_F(Editor, WindowFlagsIconsAndARecreatedWindowAtItsPlace) {
  CEditor* w = Start(dir + "/new.txt");
  vtest::ClearAnswers();
  EXPECT_EQ(w->options & 0xC0000800u, 0xC0000800u);
  ASSERT_NE(w->smallIcon, nullptr);
  ASSERT_NE(w->bigIcon, nullptr);
  EXPECT_EQ(w->smallIcon->width, 16);
  EXPECT_EQ(w->bigIcon->width, 32);
  // The icon is drawn: paper, its edge and lines of text, with a clear corner.
  const vgr::TIcon* i = w->bigIcon;
  EXPECT_EQ(i->pixels[31] >> 24, 0u);
  uint32_t colours = 0, seen[8] = {};
  for (int32_t k = 0; k < 32 * 32; ++k) {
    uint32_t p = i->pixels[k];
    bool known = false;
    for (uint32_t c = 0; c < colours; ++c) known = known || seen[c] == p;
    if (!known && colours < 8) seen[colours++] = p;
  }
  EXPECT_GE(colours, 4u);
  // Printing writes PDF files: Print is offered, the two set-up items are grey.
  ASSERT_NE(w->menuBar, nullptr);
  EXPECT_TRUE(w->menuBar->IsEnabled(197));
  EXPECT_FALSE(w->menuBar->IsEnabled(198));
  EXPECT_FALSE(w->menuBar->IsEnabled(199));

  // The view asks for another size: the window is made anew at its place.
  w->Select();
  vtest::PumpUntilIdle();
  const vcom::CRect before = w->rect;
  vcom::CRect size;
  size.Init(0, 0, 520, 300);
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evCommand, vdata::cmResizeWindow, &size);
  w->ReceiveEvent(&e);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(e.stopped);
  EXPECT_NE(w->style & 0x200u, 0u);
  EXPECT_EQ(w->rect.left, before.left);
  EXPECT_EQ(w->rect.top, before.top);
  EXPECT_EQ(w->rect.width, 520);
  EXPECT_EQ(w->rect.height, 300);
  EXPECT_NE(w->peer, nullptr);
  EXPECT_TRUE(w->IsSelected());
  // The title change is carried out and travels on.
  vcore::InitEvent(&e, vcore::evCommand, vdata::cmTitleChanged, w->view);
  w->ReceiveEvent(&e);
  EXPECT_FALSE(e.stopped);
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
}

TEST_F(Editor, APathTooLongForTheViewIsRefusedWholeNeverCut) {
  // Cut to the view's buffer, both names would end in the directory.
  std::string folder = dir + "/";
  folder += std::string(259 - folder.size(), 'd');
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (size_t length : {278u, 280u}) {
    SCOPED_TRACE(length);
    std::string file = folder + "/" + std::string(length - folder.size() - 1, 'f');
    WriteFile(file, "text");
    vtest::QueueAnswer(1, 4);
    CEditor* w = Start(file);
    ASSERT_NE(w, nullptr);
    std::string said = vtest::LastDialogText();
    EXPECT_EQ(vtest::LastDialogKind(), 1u);
    EXPECT_NE(said.find(file), std::string::npos);
    EXPECT_NE(said.find("too long"), std::string::npos) << said;
    EXPECT_EQ(said.find("directory"), std::string::npos) << said;
    EXPECT_EQ(w->view->length, 0u);
    EXPECT_EQ(w->view->fileName[0], 0);
    w->Send(vcore::evCommand, 33, nullptr);
    vtest::PumpUntilIdle();
  }
}

namespace {
// The find window's button with this command.
vcont::CButton* FindButton(textdoc::CFindWindow* f, uint32_t command) {
  for (uint32_t i = 0; i < f->madeCount; ++i) {
    auto* b = dynamic_cast<vcont::CButton*>(f->made[i]);
    if (b && !dynamic_cast<vcont::CCheckBox*>(b) && b->command == command) return b;
  }
  return nullptr;
}
}  // namespace

TEST_F(Editor, TheFindWindowIsDrivenByItsButtonsAndGivesTheKeysBack) {
  std::string file = dir + "/find.txt";
  WriteFile(file, "one two one two\n");
  CEditor* w = Start(file);
  ASSERT_NE(w, nullptr);
  textdoc::CTextView* v = w->view;
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_EQ(vtest::WaitForFocus(static_cast<vwin::CWindow*>(w)), static_cast<vwin::CWindow*>(w));

  // Ctrl+F opens Find; the word is typed where the keys go, Find Next clicked.
  ASSERT_TRUE(vtest::KeyToFocus('F', vcore::kCtrl));
  vtest::PumpUntilIdle();
  auto* f = static_cast<textdoc::CFindWindow*>(v->findWindow);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vtest::WaitForFocus(static_cast<vwin::CWindow*>(f)), static_cast<vwin::CWindow*>(f));
  EXPECT_EQ(vtest::LayoutReport(f), "");
  f->findBox->SetText(255, "");
  Type(nullptr, "two");
  char typed[256];
  f->findBox->GetText(255, typed);
  EXPECT_STREQ(typed, "two");
  vcont::CButton* next = FindButton(f, 1046);
  ASSERT_NE(next, nullptr);
  vtest::Click(next, 8, 8);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(v->blockMarked);
  EXPECT_EQ(v->cursorOffset, 7u);
  // Mark All and Close are live too; Close gives the keys back to the text.
  ASSERT_NE(FindButton(f, 1047), nullptr);
  vtest::Click(FindButton(f, 1047), 8, 8);
  vtest::PumpUntilIdle();
  vtest::Click(FindButton(f, 33), 8, 8);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->findWindow, nullptr);
  EXPECT_EQ(vtest::WaitForFocus(static_cast<vwin::CWindow*>(w)), static_cast<vwin::CWindow*>(w));

  // Ctrl+H: Replace All from its button, then Ctrl+H again closes it and the
  // keys reach the text without a click.
  ASSERT_TRUE(vtest::KeyToFocus('H', vcore::kCtrl));
  vtest::PumpUntilIdle();
  f = static_cast<textdoc::CFindWindow*>(v->findWindow);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->findMode);
  EXPECT_EQ(vtest::LayoutReport(f), "");
  vtest::CaptureWindow(f, testsupport::CaptureFile("editor_find.png").c_str());
  f->findBox->SetText(255, "one");
  f->replaceBox->SetText(255, "six");
  vtest::Click(FindButton(f, 1049), 8, 8);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(v), "six two six two\n");
  vtest::Click(FindButton(f, 1048), 8, 8);  // Replace: nothing left to replace
  vtest::PumpUntilIdle();
  vtest::ClearAnswers();
  ASSERT_TRUE(vtest::KeyToFocus('H', vcore::kCtrl));
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->findWindow, nullptr);
  EXPECT_EQ(vtest::WaitForFocus(static_cast<vwin::CWindow*>(w)), static_cast<vwin::CWindow*>(w));
  vtest::Key(v, 0x24, vcore::kCtrl);  // Ctrl+Home
  vtest::PumpUntilIdle();
  Type(nullptr, "x");
  EXPECT_EQ(Text(v), "xsix two six two\n");

  // Ctrl+S saves.
  ASSERT_TRUE(vtest::KeyToFocus('S', vcore::kCtrl));
  vtest::PumpUntilIdle();
  EXPECT_EQ(ReadFile(file), "xsix two six two\n");
  w->Send(vcore::evCommand, 33, nullptr);
  vtest::PumpUntilIdle();
}
