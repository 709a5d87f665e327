// The text view on the framework: painting, drops, find window, status bar and
// the plug-in entry points.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "textdoc/textview.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vstock.h"
#include "vtest/vtest.h"

using namespace textdoc;

namespace {

// The second argument of CopyText is the last offset to copy, not a count: a text of 4 bytes
// passes 3. An empty document is skipped because length - 1 would wrap around.
std::string Text(CTextDoc& d) {
  std::string s(d.length, '\0');
  if (d.length) d.CopyText(s.data(), d.length - 1);
  return s;
}

// Records the texts a view paints.
class CRecordDC : public vgr::CDeviceContext {
 public:
  struct TOut {
    int32_t x, y;
    std::string text;
    uint32_t colour;
  };
  // Kept in the order of painting, so a test can check both how a line is split into runs and the
  // sequence of the runs.
  std::vector<TOut> outs;
  // Counts rectangles one pixel high drawn with paper colour 0xFFFFFFFF; the mark test expects one
  // such row for one marked line.
  int32_t markRows = 0;
  CRecordDC(int32_t w, int32_t h) {
    clip.Init(0, 0, w, h);
    rect.Init(0, 0, w, h);
  }
  // Copies exactly count bytes without relying on a NUL, and takes the text colour at the moment
  // of the call, since the view changes it between runs.
  void OutPTextXY(int32_t x, int32_t y, uint32_t count, const char* text) override {
    outs.push_back({x, y, std::string(text, count), gc.textColor});
  }
  void Rectangle(int32_t, int32_t, int32_t, int32_t h) override {
    if (h == 1 && gc.paperColor == 0xFFFFFFFFu) ++markRows;
  }
  void Line(int32_t, int32_t, int32_t, int32_t) override {}
  // The bounds are inclusive: a clip with top 0 and height 200 gives rows 0 to 199.
  int32_t GetMinY() override { return clip.top; }
  int32_t GetMaxY() override { return clip.top + clip.height - 1; }
  int32_t GetMinX() override { return clip.left; }
  int32_t GetMaxX() override { return clip.left + clip.width - 1; }
};

class View : public ::testing::Test {
 protected:
  // Owned by the fixture until a test hands it to a data window. Such a test must set it to null
  // after closing that window, or TearDown would end and delete the view a second time.
  CTextView* v = nullptr;
  void SetUp() override {
    static int argc = 1;
    static char a0[] = "textdoc_tests";
    static char* argv[] = {a0, nullptr};
    char t[] = "/tmp/textviewXXXXXX";
    // mkdtemp writes the folder's final name over the X characters, so t has to be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(t), nullptr);
    // Done before InitApp and Init_, so that a configuration folder looked up from then on is the
    // fresh one and not the user's. setenv copies the value, so t may go out of scope.
    setenv("XDG_CONFIG_HOME", t, 1);
    vtest::InitApp(&argc, argv);
    textdoc::Init_();
    v = new CTextView();
    vcom::CRect r;
    r.Init(0, 0, 400, 200);
    v->Init(r);
  }
  void TearDown() override {
    // Google Test runs TearDown even when an ASSERT in SetUp failed, and the view may then not
    // exist yet.
    if (v) {
      v->Done();
      delete v;
    }
  }
  // Gives each test the same start: cursor at the first position and the saved flag set last,
  // after the insertion, so that a later IsSaved check sees just the changes of the test itself.
  void Load(const std::string& s) {
    v->Clear();
    v->InsertText(s.data(), s.size());
    v->SetLineIndex(0, 0);
    v->SetSaved(1);
  }
};

}  // namespace

TEST_F(View, PaintsEveryLineWhateverItsLineEnd) {
  Load("ab\ncd\r\nef\n");
  v->SetLineIndex(1, 1);  // the cursor line is painted in two halves
  CRecordDC dc(400, 200);
  v->PaintView(&dc);
  std::vector<std::string> texts;
  std::vector<int32_t> ys;
  for (auto& o : dc.outs) {
    texts.push_back(o.text);
    ys.push_back(o.y);
  }
  // Neither CR nor LF may reach the device. "cd" has to arrive as one run although the cursor
  // stands inside it, and the empty line after the last LF puts out no text.
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "cd", "ef"}));
  int32_t h = v->lineHeight;
  // Rows follow from the line height alone: with no scrolling, line n is painted at n *
  // lineHeight, and column 0 starts at x = 8.
  EXPECT_EQ(ys, (std::vector<int32_t>{0, h, 2 * h}));
  for (auto& o : dc.outs) EXPECT_EQ(o.x, 8);
}

TEST_F(View, PaintsTheSelectionAndTheMarks) {
  Load("one two\nthree\nfour");
  v->SetLineByteIndex(1, 2);
  v->anchorLine = 0;
  v->anchorOffset = 4;
  v->SetSelectActive(1);
  v->SetMark(2, 0xFF0000FFu);
  CRecordDC dc(400, 200);
  v->PaintView(&dc);
  std::vector<std::string> texts;
  for (auto& o : dc.outs) texts.push_back(o.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"one ", "two", "th", "ree", "four"}));
  // Selected text is told apart by colour alone: runs 1 and 2, "two" and "th", must have this
  // entry of the colour table, and their neighbours on the same lines must not.
  uint32_t sel = vcore::WindowsColor[14];
  EXPECT_NE(dc.outs[0].colour, sel);
  EXPECT_EQ(dc.outs[1].colour, sel);
  EXPECT_EQ(dc.outs[2].colour, sel);
  EXPECT_NE(dc.outs[3].colour, sel);
  EXPECT_EQ(dc.markRows, 1);
}

TEST_F(View, ColoursIdentifiersNumbersStringsAndNestedComments) {
  Load("begin x1 := 12.5e+3 'str (*' (* a (* b *) c *) end\nstill (* open\nin *) 7");
  static const char kBegin[] = "begin", kEnd[] = "end";
  v->AddColoredId(HIGH(kBegin), kBegin, 0x11);
  v->AddColoredId(HIGH(kEnd), kEnd, 0x22);
  v->numberColour = 0x33;
  v->stringColour = 0x44;
  v->commentColour = 0x55;
  v->SetLineIndex(2, 0);
  // The first line alone has 50 characters, so this surface is wider than the 400 pixels used
  // elsewhere.
  CRecordDC dc(600, 200);
  v->PaintView(&dc);
  std::vector<std::pair<std::string, uint32_t>> got;
  for (auto& o : dc.outs) got.push_back({o.text, o.colour});
  // The colour expected of text that is neither a listed identifier nor a number, string or
  // comment.
  uint32_t t = v->gc->textColor;
  std::vector<std::pair<std::string, uint32_t>> want = {
      {"begin", 0x11}, {" x1 := ", t}, {"12.5e+3", 0x33}, {" ", t}, {"'str (*'", 0x44}, {" ", t},
      {"(* a (* b *) c *)", 0x55}, {" ", t}, {"end", 0x22},
      {"still ", t}, {"(* open", 0x55},
      {"in *)", 0x55}, {" ", t}, {"7", 0x33}};
  EXPECT_EQ(got, want);
  v->ClearColoredIdList();
  // Clearing the list must drop the lookup index too, otherwise it would still refer to the
  // removed identifiers.
  EXPECT_EQ(v->idIndex, nullptr);
}

TEST_F(View, ADropIsRefusedInAReadOnlyView) {
  Load("abcd");
  vdata::CDataWindow* w = vdata::GetDataWindow(v, vcom::CRect(), 0x1F);
  ASSERT_NE(w, nullptr);
  w->NewRect([] {
    vcom::CRect r;
    r.Init(10, 10, 500, 300);
    return r;
  }());
  w->Show();
  w->Select();
  vtest::PumpUntilIdle();
  v->SetEditable(0);
  // The drop point is column 10, well past the end of "abcd". A refused drop must not even add the
  // blanks that would lead up to that column.
  vtest::DropText(v, 8 + 10 * v->DocSpaceWidth(), 2, "dropped");
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(*v), "abcd");
  EXPECT_TRUE(v->IsSaved());
  v->SetEditable(1);
  vtest::DropText(v, 8 + 10 * v->DocSpaceWidth() + 1, 2, "x");
  vtest::PumpUntilIdle();
  // "abcd" ends at column 4 and the drop is at column 10, so 6 blanks are inserted before the "x".
  // Blanks and text form one undo step, as the single Undo below shows.
  EXPECT_EQ(Text(*v), "abcd      x");
  v->Undo();
  EXPECT_EQ(Text(*v), "abcd");
  // The data window releases its view.
  w->Done();
  vtest::PumpUntilIdle();
  v = nullptr;
}

TEST_F(View, FindWindowOpensClosesAndRemembersItsPlace) {
  Load("find me");
  v->InitFriendMenu();
  vdata::CDataWindow* w = vdata::GetDataWindow(v, vcom::CRect(), 0x1F);
  w->Show();
  v->Select();
  vtest::PumpUntilIdle();
  // Command 224 is a toggle: the first one opens the find window and checks the menu item, the
  // second closes the window and clears the check. The queue is pumped before each look at the
  // result.
  v->Send(vcore::evCommand, 224, nullptr);
  vtest::PumpUntilIdle();
  auto* f = static_cast<CFindWindow*>(v->findWindow);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->findMode);
  EXPECT_TRUE(v->friendMenu->IsChecked(224));
  // Copied while the window is open, because f must not be used once the second command has closed
  // it.
  vcom::CRect r = f->rect;
  v->Send(vcore::evCommand, 224, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->findWindow, nullptr);
  EXPECT_FALSE(v->friendMenu->IsChecked(224));
  EXPECT_EQ(v->findWindowX, r.left);
  EXPECT_EQ(v->findWindowY, r.top);
  // Replace mode replaces a find window of the other mode.
  v->Send(vcore::evCommand, 224, nullptr);
  // Sent without pumping in between, so the change of mode has to work directly after opening.
  // Unlike a second 224, it must leave a window open.
  v->Send(vcore::evCommand, 225, nullptr);
  vtest::PumpUntilIdle();
  ASSERT_NE(v->findWindow, nullptr);
  EXPECT_FALSE(static_cast<CFindWindow*>(v->findWindow)->findMode);
  w->Done();
  vtest::PumpUntilIdle();
  v = nullptr;
}

TEST_F(View, FindWindowDefaultButtonAndLabelsThatLeadToTheirBoxes) {
  Load("find me");
  vdata::CDataWindow* w = vdata::GetDataWindow(v, vcom::CRect(), 0x1F);
  w->Show();
  v->Select();
  vtest::PumpUntilIdle();
  v->Send(vcore::evCommand, 225, nullptr);
  vtest::PumpUntilIdle();
  auto* f = static_cast<CFindWindow*>(v->findWindow);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->options & 0x10u, 0u);
  vcont::CButton* findNext = nullptr;
  std::vector<vcont::CSelectableText*> labels;
  // Labels are collected in the order in which the window made its controls, so labels[0] is the
  // one for the find box and labels[1] the one for the replace box.
  for (uint32_t i = 0; i < f->madeCount; ++i) {
    if (auto* b = dynamic_cast<vcont::CButton*>(f->made[i]); b && b->command == 1046) findNext = b;
    if (auto* l = dynamic_cast<vcont::CSelectableText*>(f->made[i])) labels.push_back(l);
  }
  ASSERT_NE(findNext, nullptr);
  EXPECT_NE(findNext->style & vcont::bsDefault, 0u);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->bound, f->findBox);
  EXPECT_EQ(labels[0]->accessIndex, 0);
  EXPECT_EQ(labels[1]->bound, f->replaceBox);
  // The access index is the place of the access letter in the caption, counted from 0: the "w" in
  // "Replace with" is character 8, the "T" in "Text to find" character 0.
  EXPECT_EQ(labels[1]->accessIndex, 8);
  // A click on a label puts the focus into its box.
  EXPECT_TRUE(f->findBox->IsSelected());
  vtest::Click(labels[1], 5, 5);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(f->replaceBox->IsSelected());
  vtest::Click(labels[0], 5, 5);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(f->findBox->IsSelected());
  // The access keys: Alt+W ("Replace with") and Alt+T ("Text to find") lead to
  // the boxes; Alt+M presses "Match case".
  ASSERT_TRUE(vtest::KeyToFocus('W', vcore::kAlt));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(f->replaceBox->IsSelected());
  ASSERT_TRUE(vtest::KeyToFocus('T', vcore::kAlt));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(f->findBox->IsSelected());
  ASSERT_NE(f->matchCaseBox, nullptr);
  // The box may start in either state, so the test compares with the state found here; the second
  // Alt+M puts it back before the search.
  const BOOLEAN matchCase = f->matchCaseBox->GetCheck();
  ASSERT_TRUE(vtest::KeyToFocus('M', vcore::kAlt));
  vtest::PumpUntilIdle();
  EXPECT_NE(f->matchCaseBox->GetCheck(), matchCase);
  ASSERT_TRUE(vtest::KeyToFocus('M', vcore::kAlt));
  vtest::PumpUntilIdle();
  EXPECT_EQ(f->matchCaseBox->GetCheck(), matchCase);
  // Enter in the find box presses Find Next: the match is selected.
  ASSERT_TRUE(vtest::KeyToFocus('T', vcore::kAlt));
  f->findBox->SetText(255, "me");
  // 0x0D is Enter. The cursor is still at the start of "find me", so the search meets "me" at
  // offset 5 without having to wrap around.
  ASSERT_TRUE(vtest::KeyToFocus(0x0D));
  vtest::PumpUntilIdle();
  uint64_t start = 0, count = 0;
  BOOLEAN forward = 0;
  ASSERT_TRUE(v->SelectionRange(&start, &count, &forward));
  EXPECT_EQ(Text(*v).substr(start, count), "me");
  w->Done();
  vtest::PumpUntilIdle();
  v = nullptr;
}

TEST_F(View, StatusBarFieldsAndFriendViewsOnce) {
  auto* s = static_cast<CStatusBar*>(v->InitFriendStatusBar());
  ASSERT_NE(s, nullptr);
  // A friend view is made once: while it exists, a further call returns null and not the existing
  // view. The menu and the tool box keep the same rule.
  EXPECT_EQ(v->InitFriendStatusBar(), nullptr);
  EXPECT_NE(v->InitFriendMenu(), nullptr);
  EXPECT_EQ(v->InitFriendMenu(), nullptr);
  EXPECT_NE(v->InitFriendToolBox(), nullptr);
  EXPECT_EQ(v->InitFriendToolBox(), nullptr);
  vcom::CRect r;
  r.Init(0, 0, 300, 20);
  s->NewRect(r);
  EXPECT_EQ(s->nameField.width, 35);
  v->SetEditable(0);
  EXPECT_EQ(s->mode, 2u);
  // A selection over one line enables Cut but not Indent block.
  Load("ab\ncd");
  v->SetLineIndex(0, 1);
  v->anchorLine = 0;
  v->anchorOffset = 0;
  // The selection runs from offset 0 to 1, within the first line, so a command that works on a
  // selection is enabled while one for blocks of lines is not.
  v->SetSelectActive(1);
  EXPECT_TRUE(v->friendMenu->IsEnabled(209));
  EXPECT_FALSE(v->friendMenu->IsEnabled(1012));
  // Recent files appear at the end of the File menu, numbered.
  v->CTextDoc::options |= toRecentFiles;
  v->AddRecentFile(259, "/tmp/a.txt");
  v->AddRecentFile(259, "/tmp/b.txt");
  view::TMenuItem* item = v->friendMenu->FindItem(1050);
  ASSERT_NE(item, nullptr);
  // The newest file comes first: b.txt, added last, gets number 1 and command 1050, a.txt moves to
  // 1051, and 1052 stays unused.
  EXPECT_STREQ(item->text, "1 /tmp/b.txt");
  ASSERT_NE(v->friendMenu->FindItem(1051), nullptr);
  EXPECT_EQ(v->friendMenu->FindItem(1052), nullptr);
  // No data window holds the view here, so the test itself ends the friend views before TearDown
  // deletes the view they belong to.
  v->DoneFriendWinViews();
}

// Records the frame thickness each status field is drawn with.
class CFrameDC : public CRecordDC {
 public:
  std::vector<int32_t> frames;
  using CRecordDC::CRecordDC;
  void ShadedFrameFill(int32_t, int32_t, int32_t, int32_t, int32_t thickness) override {
    frames.push_back(thickness);
  }
};

TEST_F(View, StatusFramesNewIconAndOwnMenuFollowTheSelection) {
  auto* s = static_cast<CStatusBar*>(v->InitFriendStatusBar());
  ASSERT_NE(s, nullptr);
  vcom::CRect r;
  r.Init(0, 0, 400, 20);
  s->NewRect(r);
  CFrameDC dc(400, 20);
  s->PaintView(&dc);
  // One frame for each of four fields; checking the count first keeps the loop from passing on an
  // empty list.
  ASSERT_EQ(dc.frames.size(), 4u);
  for (int32_t t : dc.frames) EXPECT_EQ(t, vcore::HeightOfFrame);

  ASSERT_NE(v->InitFriendMenu(), nullptr);
  view::TMenuItem* item = v->friendMenu->FindItem(192);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->icon, vstock::piNew);
  EXPECT_EQ(item->greyIcon, vstock::giNew);

  // Cut, Copy and Delete in the view's own menu follow the selection alone,
  // also in a read-only view (the commands themselves refuse the change).
  ASSERT_NE(v->popUpMenu, nullptr);
  Load("ab\ncd");
  v->SetEditable(0);
  v->SetLineIndex(0, 1);
  v->anchorLine = 0;
  v->anchorOffset = 0;
  v->SetSelectActive(1);
  for (uint32_t id : {209u, 210u, 212u}) EXPECT_TRUE(v->popUpMenu->IsEnabled(id)) << id;
  v->SetSelectActive(0);
  // The items must turn grey as soon as the selection is dropped, without an event or a repaint in
  // between.
  for (uint32_t id : {209u, 210u, 212u}) EXPECT_FALSE(v->popUpMenu->IsEnabled(id)) << id;
  v->DoneFriendWinViews();
}

TEST_F(View, FindNextAsksBeforeWrappingAround) {
  Load("ab cd ab");
  // Offset 8 is behind the last "ab", which starts at 6, so a forward search finds nothing and has
  // to ask.
  v->SetLineIndex(0, 8);
  std::strcpy(v->findText, "ab");
  // The answer must be queued before the command, because the dialog is run and answered inside
  // Send. With 7 the search stops; with 6, further down, it goes on from the start of the text.
  vtest::QueueAnswer(1, 7);
  v->Send(vcore::evCommand, 1046, nullptr);
  // An empty queue proves that the dialog really appeared and took the answer.
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Passed end of the file."), std::string::npos);
  EXPECT_FALSE(v->blockMarked);
  vtest::QueueAnswer(1, 6);
  v->Send(vcore::evCommand, 1046, nullptr);
  EXPECT_TRUE(v->blockMarked);
  // The wrapped search finds the "ab" at offset 0 and leaves the cursor behind it, at 0 + 2.
  EXPECT_EQ(v->cursorOffset, 2u);
  // upwards nothing is asked, only told
  v->SetLineIndex(0, 0);
  v->searchOptions = soUp;
  vtest::QueueAnswer(1, 4);
  v->Send(vcore::evCommand, 1046, nullptr);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Search text not found"), std::string::npos);
  // The queue outlives the test, so an answer left over here would be taken by a dialog of a later
  // one.
  vtest::ClearAnswers();
}

TEST(Plugin, EntryPoints) {
  char id[5] = {0};
  std::memcpy(id, vdata::NilId, 4);
  // Works as an iterator: the nil id yields the first id, the last id yields nil again, and so
  // does an id that is not in the list, such as "abcd".
  ScanOpenId(4, id);
  EXPECT_EQ(std::string(id, 4), ".TXT");
  ScanOpenId(4, id);
  EXPECT_TRUE(vdata::IsNilId(id));
  std::memcpy(id, "abcd", 4);
  ScanOpenId(4, id);
  EXPECT_TRUE(vdata::IsNilId(id));
  char d[8] = "#######";
  ScanDataId(d);
  // The "#" in fifth place shows that exactly four bytes are written, with no NUL after them; a
  // caller has to give the length itself.
  EXPECT_EQ(std::string(d, 5), ".TXT#");
  EXPECT_EQ(Version(), 1024u);
  char name[32];
  GetDataViewInfo(HIGH(name), name, nullptr);
  EXPECT_STREQ(name, "Text");
}

TEST_F(View, ASelectionGrownOverLinesByKeysEnablesIndentBlock) {
  ASSERT_NE(v->InitFriendMenu(), nullptr);
  ASSERT_NE(v->InitFriendToolBox(), nullptr);
  Load("one\r\ntwo\r\nthree");
  // Set by hand because the view is in no window here that could give it the focus. The keys then
  // go straight to ReceiveEvent and act at once, with no pumping.
  v->state |= view::vsSelected;
  auto key = [&](uint32_t code) {
    vcore::TEvent e;
    vcore::InitEvent(&e, vcore::evKey, code, nullptr);
    v->ReceiveEvent(&e);
  };
  key(0x12700);  // Shift+Right: one line
  EXPECT_TRUE(v->friendMenu->IsEnabled(209));
  EXPECT_FALSE(v->friendMenu->IsEnabled(1012));
  key(0x12800);  // Shift+Down: two lines
  EXPECT_TRUE(v->friendMenu->IsEnabled(1012));
  EXPECT_TRUE(v->friendMenu->IsEnabled(1013));
  EXPECT_TRUE(v->friendToolBox->IsCommandEnabled(1012));
  key(0x12600);  // Shift+Up: back on one line
  EXPECT_FALSE(v->friendMenu->IsEnabled(1012));
  EXPECT_FALSE(v->friendToolBox->IsCommandEnabled(1013));
  // A key with no command that carries a printable character or a TAB is
  // typed whatever its modifiers (Ctrl+Alt+Q gives '@' on some layouts); it
  // replaces the selected "o".
  key(vcore::KeyCode(vcore::kCtrl | vcore::kAlt, 'Q', '@'));
  EXPECT_EQ(Text(*v), "@ne\r\ntwo\r\nthree");
  // Ctrl+Q carries character 17, a control character and not a printable one, so nothing is typed.
  key(vcore::KeyCode(vcore::kCtrl, 'Q', 17));
  EXPECT_EQ(Text(*v), "@ne\r\ntwo\r\nthree");
  v->DoneFriendWinViews();
}

TEST_F(View, AnUnknownCommandTakesTheCursorOffAndTravelsOn) {
  Load("one\ntwo");
  v->state |= view::vsSelected;
  v->DocShowCursor();
  ASSERT_TRUE(v->cursorShown);
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evCommand, 4711, nullptr);
  v->ReceiveEvent(&e);
  EXPECT_FALSE(v->cursorShown);
  // An event left unstopped can still be handled by others; the view must not swallow a command it
  // does not know.
  EXPECT_FALSE(e.stopped);
  // With a selection its painting is brought up to date as well.
  v->SetLineByteIndex(1, 2);
  v->anchorLine = 0;
  v->anchorOffset = 1;
  v->SetSelectActive(1);
  // The event is filled in afresh, so that nothing from the first delivery can influence the
  // second.
  vcore::InitEvent(&e, vcore::evCommand, 4711, nullptr);
  v->ReceiveEvent(&e);
  EXPECT_TRUE(v->selectionShown);
  EXPECT_FALSE(e.stopped);
}

// The mouse as the user gives it: a click places the cursor, a drag selects,
// both through the window system while the view tracks the button.
TEST_F(View, ClickPlacesTheCursorAndADragSelects) {
  Load("alpha beta\ngamma delta\nepsilon");
  vdata::CDataWindow* w = vdata::GetDataWindow(v, vcom::CRect(), 0x1F);
  ASSERT_NE(w, nullptr);
  w->NewRect([] {
    vcom::CRect r;
    r.Init(10, 10, 500, 300);
    return r;
  }());
  w->Show();
  w->Select();
  vtest::PumpUntilIdle();
  ASSERT_GT(v->lineHeight, 0);
  const int32_t sw = v->DocSpaceWidth();
  // One pixel inside the column and, below, half way down the line, so that rounding at a cell's
  // edge cannot choose a neighbour. The 8 is the left margin before column 0.
  auto x = [&](uint32_t col) { return 8 + int32_t(col) * sw + 1; };
  auto y = [&](uint32_t line) { return int32_t(line) * v->lineHeight + v->lineHeight / 2; };
  struct TCase {
    uint32_t line, col;
  } clicks[] = {{1, 3}, {0, 0}, {2, 7}, {0, 9}};
  for (const TCase& c : clicks) {
    vtest::Click(v, x(c.col), y(c.line));
    vtest::PumpUntilIdle();
    EXPECT_EQ(v->cursorLine, c.line) << c.line << ":" << c.col;
    EXPECT_EQ(v->cursorColumn, c.col) << c.line << ":" << c.col;
    uint64_t start = 0, count = 0;
    BOOLEAN forward = 0;
    // Pressing and releasing at one point must not leave an empty selection behind.
    EXPECT_FALSE(v->SelectionRange(&start, &count, &forward));
  }
  EXPECT_TRUE(v->IsSelected());
  // From "pha" on the first line to "gamma d" on the second; then backwards.
  vtest::Drag(v, x(2), y(0), x(7), y(1));
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->cursorLine, 1u);
  EXPECT_EQ(v->cursorColumn, 7u);
  uint64_t start = 0, count = 0;
  BOOLEAN forward = 0;
  ASSERT_TRUE(v->SelectionRange(&start, &count, &forward));
  EXPECT_FALSE(forward);  // the cursor ends the selection
  // The selection starts at column 2 of "alpha beta" and takes 7 characters of the next line, with
  // the line end between them.
  EXPECT_EQ(Text(*v).substr(start, count), "pha beta\ngamma d");
  // Dragged upwards from behind "epsi" to before "delta": the range is still reported from its
  // lower offset, and just the direction flag changes.
  vtest::Drag(v, x(4), y(2), x(6), y(1));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(v->SelectionRange(&start, &count, &forward));
  EXPECT_TRUE(forward);  // the cursor starts it
  EXPECT_EQ(Text(*v).substr(start, count), "delta\nepsi");
  // A click ends the selection; typing goes in at the cursor.
  vtest::Click(v, x(5), y(0));
  vtest::PumpUntilIdle();
  EXPECT_FALSE(v->SelectionRange(&start, &count, &forward));
  vtest::Key(v, 'X', vcore::kShift);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(*v), "alphaX beta\ngamma delta\nepsilon");
  w->Done();
  vtest::PumpUntilIdle();
  v = nullptr;
}

TEST_F(View, ARecentFileTooLongForItsNumberedEntryIsLeftOutNotCut) {
  v->InitFriendMenu();
  v->CTextDoc::options |= toRecentFiles;
  // 5 + 250 = 255 bytes, which the "1 " in front raises to 257, still within the 259 that the
  // longer name already fills by itself.
  std::string fits = "/tmp/" + std::string(250, 'a');
  std::string tooLong = "/tmp/" + std::string(254, 'b');  // 259 bytes: no room for "1 "
  v->AddRecentFile(259, fits.c_str());
  v->AddRecentFile(259, tooLong.c_str());
  // The long name is dropped whole, since a cut path would name a different file. It also must not
  // push the first entry off number 1.
  ASSERT_EQ(v->recentFiles.count, 1u);
  view::TMenuItem* item = v->friendMenu->FindItem(1050);
  ASSERT_NE(item, nullptr);
  // The list keeps the full path behind its number; the shortening concerns the menu's text alone,
  // so the file can still be opened from the list.
  EXPECT_EQ(std::string(static_cast<CTextListElem*>(v->recentFiles.first)->text), "1 " + fits);
  // The menu shows it shortened with "...", keeping the end of the name.
  std::string shown = item->text;
  EXPECT_LT(shown.size(), sizeof(item->text));
  EXPECT_NE(shown.find("..."), std::string::npos);
  EXPECT_EQ(shown.back(), 'a');
  EXPECT_EQ(v->friendMenu->FindItem(1051), nullptr);
  v->DoneFriendWinViews();
}
