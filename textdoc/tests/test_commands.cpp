// Keys, commands, find and replace, and the recent-files list of the document.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "textdoc/textdoc.h"

using namespace textdoc;

namespace {

std::string Text(CTextDoc& d) {
  std::string s(d.length, '\0');
  if (d.length) d.CopyText(s.data(), d.length - 1);
  return s;
}

// A document that answers its questions from a script and records them.
class CScriptDoc : public CTextDoc {
 public:
  std::vector<uint32_t> answers;
  std::vector<uint32_t> asked;
  BOOLEAN saveWorks = 0;
  uint32_t saves = 0;
  std::vector<std::string> opened;
  uint32_t DocAsk(uint32_t kind, const char*, const char*) override {
    asked.push_back(kind);
    if (answers.empty()) return kind == akWrap ? 7 : 4;
    uint32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  BOOLEAN DocSaveCommand() override {
    ++saves;
    if (saveWorks) SetSaved(1);
    return IsSaved();
  }
  BOOLEAN DocOpenPath(uint32_t high, const char* path, uint32_t, char* err) override {
    opened.push_back(path);
    if (std::strstr(path, "missing")) {
      std::strcpy(err, "not there");
      return 0;
    }
    ClearDoc();
    AddRecentFile(high, path);
    return 1;
  }
};

class Cmd : public ::testing::Test {
 protected:
  CScriptDoc d;
  void SetUp() override { d.ClearDoc(); }
  void TearDown() override { d.DoneDoc(); }
  void Load(const std::string& s) {
    d.ClearDoc();
    d.InsertText(s.data(), s.size());
    d.SetLineIndex(0, 0);
    d.SetSaved(1);
  }
  void Key(uint32_t code) {
    uint32_t type = 1;
    if (d.TranslateKey(&type, &code))
      d.DoCommand(code);
    else if ((code & 0xFF) >= 32 || (code & 0xFF) == 9)
      d.TypeChar(uint8_t(code & 0xFF));
  }
  void Select(uint32_t al, uint32_t ao, uint32_t cl, uint32_t co) {
    d.SetLineByteIndex(cl, co);
    d.anchorLine = al;
    d.anchorOffset = ao;
    d.SetSelectActive(1);
  }
};

}  // namespace

TEST(KeyTable, CommandsOfKeys) {
  struct {
    uint32_t code;
    BOOLEAN multi;
    uint32_t command;
  } keys[] = {
      {0x17100, 0, 1035}, {0x17200, 0, 1040}, {0x37100, 0, 1038}, {0x12E00, 0, 209},
      {0x12D00, 0, 211},  {0x909, 1, 1012},   {0x909, 0, 0},      {0x10909, 1, 1013},
      {0x10909, 0, 1041}, {0xD0D, 0, 1026},   {0x808, 0, 1027},   {0x2500, 0, 1014},
      {0x12500, 0, 1014}, {0x92500, 0, 0},    {0x42700, 0, 1015}, {0x22200, 0, 1025},
      {0x92E00, 0, 0},    {0x80000 | 0x12D00, 0, 0}, {0x52E00, 0, 209},
      {0x24101, 0, 1009}, {0x25A1A, 0, 1010}, {0x25919, 0, 1011}, {0x24606, 0, 224},
      {0x24808, 0, 225},  {0x27100, 0, 1037}, {0x7200, 0, 1039},  {0x4141, 0, 0},
      {0x122500, 0, 0},
  };
  for (auto& k : keys) EXPECT_EQ(KeyCommand(k.code, k.multi), k.command) << std::hex << k.code;
}

TEST_F(Cmd, ShiftArrowsSelectAndPlainArrowsEndAtTheSelectionEnds) {
  Load("abcdef");
  d.SetLineIndex(0, 2);
  Key(0x12700);  // Shift+Right
  Key(0x12700);
  EXPECT_TRUE(d.blockMarked);
  EXPECT_EQ(d.anchorOffset, 2u);
  EXPECT_EQ(d.cursorOffset, 4u);
  Key(0x2500);  // Left ends at the selection's start
  EXPECT_FALSE(d.blockMarked);
  EXPECT_EQ(d.cursorOffset, 2u);
  Key(0x12700);
  Key(0x2700);  // Right ends at its end
  EXPECT_EQ(d.cursorOffset, 3u);
}

TEST_F(Cmd, TabAndShiftTabOnSelections) {
  Load("one two\r\nthree\r\nfour");
  // A selection within one line is replaced by a TAB.
  d.options |= toHardTabs;
  Select(0, 0, 0, 3);
  Key(0x909);
  EXPECT_EQ(Text(d), "\t two\r\nthree\r\nfour");
  // Over two lines Tab indents, Shift+Tab unindents the block.
  d.options &= ~toHardTabs;
  Select(0, 0, 1, 2);
  Key(0x909);
  EXPECT_EQ(Text(d), "  \t two\r\n  three\r\nfour");
  Select(0, 0, 1, 2);
  Key(0x10909);
  EXPECT_EQ(Text(d), "\t two\r\nthree\r\nfour");
  // Without a multi-line selection Shift+Tab steps back to a multiple of 8.
  d.SetSelectActive(0);
  d.SetLineIndex(2, 13);
  Key(0x10909);
  EXPECT_EQ(d.cursorColumn, 8u);
  Key(0x10909);
  EXPECT_EQ(d.cursorColumn, 0u);
}

TEST_F(Cmd, ReadOnlyRefusesChangesButCopiesAndFinds) {
  Load("hello world");
  d.docEditable = 0;
  d.SetSaved(1);
  Key(0x4141);    // 'A'
  Key(0x808);     // Backspace
  Key(0x2E00);    // Delete
  Key(0x24C0C);   // Ctrl+L
  Key(0xD0D);     // Enter
  Key(0x25616);   // Ctrl+V
  EXPECT_FALSE(d.DropText("dropped", 20, 0));
  Select(0, 0, 0, 5);
  Key(0x25818);   // Ctrl+X copies only
  EXPECT_EQ(Text(d), "hello world");
  EXPECT_TRUE(d.IsSaved());
  d.SetSelectActive(0);
  std::strcpy(d.findText, "world");
  Key(0x7200);  // F3 still searches
  EXPECT_TRUE(d.blockMarked);
  EXPECT_EQ(d.cursorOffset, 11u);
  // Replace does nothing
  std::strcpy(d.replaceText, "x");
  d.DoCommand(1049);
  EXPECT_EQ(Text(d), "hello world");
  // the copied text is on the clipboard
  d.docEditable = 1;
  d.SetLineIndex(0, 0);
  d.SetSelectActive(0);
  Key(0x25616);
  EXPECT_EQ(Text(d), "hellohello world");
}

TEST_F(Cmd, HomeTogglesBetweenIndentAndLineStart) {
  Load("    text");
  d.SetLineIndex(0, 6);
  Key(0x2400);
  EXPECT_EQ(d.cursorColumn, 4u);
  Key(0x2400);
  EXPECT_EQ(d.cursorColumn, 0u);
  Key(0x2400);
  EXPECT_EQ(d.cursorColumn, 4u);
}

TEST_F(Cmd, DoubleClickSelectsAWordOrOneCharacter) {
  Load("x abc_1 y+ z");
  struct {
    int32_t x;
    std::string sel;
  } clicks[] = {{8 + 3 * 8 + 2, "abc_1"}, {8 + 9 * 8 + 1, "+"}, {8 + 10 * 8 + 1, ""}};
  for (auto& c : clicks) {
    d.ClickAt(c.x, 1, 1);
    void* p;
    uint64_t n;
    d.GetSelectedBlock(&p, &n);
    EXPECT_EQ(std::string(static_cast<char*>(p), n), c.sel);
  }
}

// A TAB and a line end are characters like any other but a blank: each is
// selected alone; past the last line's end there is nothing to select.
TEST_F(Cmd, DoubleClickOnATabOrALineEndSelectsIt) {
  Load("a\tb\ncd\r\nef");
  d.lineHeight = 16;
  struct {
    int32_t x;
    uint32_t line;
    std::string sel;
  } clicks[] = {{8 + 1 * 8 + 1, 0, "\t"}, {8 + 20 * 8, 0, "\n"}, {8 + 20 * 8, 1, "\r\n"}, {8 + 20 * 8, 2, ""}};
  for (auto& c : clicks) {
    d.ClickAt(c.x, int32_t(c.line) * d.lineHeight + 1, 1);
    void* p = nullptr;
    uint64_t n = 0;
    d.GetSelectedBlock(&p, &n);
    EXPECT_EQ(std::string(static_cast<char*>(p), n), c.sel) << c.line;
  }
}

TEST_F(Cmd, FindNextWrapAnsweredYesAndNo) {
  Load("ab here\r\nthere ab");
  d.SetLineIndex(1, 8);  // after the last match
  std::strcpy(d.findText, "ab");
  d.answers = {7};
  d.DoCommand(1046);
  EXPECT_EQ(d.asked, std::vector<uint32_t>{akWrap});
  EXPECT_FALSE(d.blockMarked);
  EXPECT_EQ(d.cursorLine, 1u);
  EXPECT_EQ(d.cursorOffset, 8u);
  d.answers = {6};
  d.DoCommand(1046);
  EXPECT_TRUE(d.blockMarked);
  EXPECT_EQ(d.cursorLine, 0u);
  EXPECT_EQ(d.anchorOffset, 0u);
  EXPECT_EQ(d.cursorOffset, 2u);
  // A match only after the remembered place is not taken on the wrap.
  d.SetSelectActive(0);
  d.SetLineIndex(0, 1);
  Load("xx ab");
  d.SetLineIndex(0, 5);
  std::strcpy(d.findText, "zz");
  d.answers = {6};
  d.DoCommand(1046);
  EXPECT_FALSE(d.blockMarked);
  EXPECT_EQ(d.cursorOffset, 5u);
  // Upwards: a notice, no question.
  d.asked.clear();
  d.DoCommand(1040);
  EXPECT_EQ(d.asked, std::vector<uint32_t>{akNotFound});
}

TEST_F(Cmd, ReplaceAndReplaceAll) {
  Load("a cat, A CAT, cat");
  std::strcpy(d.findText, "cat");
  std::strcpy(d.replaceText, "cats");
  // Replace All over the whole text: one pass, its own replacements untouched.
  d.DoCommand(1049);
  EXPECT_EQ(Text(d), "a cats, A cats, cats");
  EXPECT_TRUE(d.asked.empty());
  Load("aaa");
  std::strcpy(d.findText, "a");
  std::strcpy(d.replaceText, "aa");
  d.DoCommand(1049);
  EXPECT_EQ(Text(d), "aaaaaa");
  // Replace of a selected match found upwards, then on downwards.
  Load("abc abc ABC");
  std::strcpy(d.findText, "abc");
  std::strcpy(d.replaceText, "x");
  d.SetLineIndex(0, 11);
  d.DoCommand(1040);
  EXPECT_EQ(d.cursorOffset, 8u);
  d.answers = {7};
  d.DoCommand(1048);
  EXPECT_EQ(Text(d), "abc abc x");
  d.Undo();
  EXPECT_EQ(Text(d), "abc abc ABC");
}

TEST_F(Cmd, ReplaceAllInsideAGrowingSelection) {
  Load("ab ab\r\nab x ab\r\nab ab tail ab");
  std::strcpy(d.findText, "ab");
  std::strcpy(d.replaceText, "xyz");
  d.searchOptions = soInSelection;
  // selection from line 0 offset 3 to line 2 offset 5, cursor at its end
  Select(0, 3, 2, 5);
  d.DoCommand(1049);
  EXPECT_EQ(Text(d), "ab xyz\r\nxyz x xyz\r\nxyz xyz tail ab");
  EXPECT_TRUE(d.blockMarked);
  EXPECT_EQ(d.anchorLine, 0u);
  EXPECT_EQ(d.anchorOffset, 3u);
  EXPECT_EQ(d.cursorLine, 2u);
  EXPECT_EQ(d.cursorOffset, 7u);
}

TEST_F(Cmd, SelectionBecomesTheFindText) {
  Load(std::string(300, 'q') + "\r\nz");
  Select(0, 0, 0, 300);
  d.SelectionToFindText();
  EXPECT_EQ(std::string(d.findText, 256), std::string(256, 'q'));
  // a selection over two lines leaves it alone
  std::strcpy(d.findText, "keep");
  Select(0, 3, 1, 1);
  d.SelectionToFindText();
  EXPECT_STREQ(d.findText, "keep");
}

TEST_F(Cmd, MarkAllMarksEachLineOnce) {
  Load("x\r\nfind find\r\nno\r\nlast find");
  std::strcpy(d.findText, "find");
  d.SetLineIndex(2, 1);
  d.DoCommand(1047);
  std::vector<uint32_t> lines;
  for (auto* e = d.marks.first; e; e = e->next) lines.push_back(static_cast<CMarkListElem*>(e)->line);
  EXPECT_EQ(lines, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(d.cursorLine, 2u);
  EXPECT_EQ(d.cursorOffset, 1u);
}

TEST_F(Cmd, RecentFilesOrderLimitsAndOpening) {
  d.options |= toRecentFiles;
  const char* names[] = {"/a", "/b", "/c", "/d", "/e"};
  for (const char* n : names) d.AddRecentFile(259, n);
  d.AddRecentFile(259, "/c");
  d.AddRecentFile(259, "/C");
  std::vector<std::string> got;
  for (auto* e = d.recentFiles.first; e; e = e->next) got.push_back(static_cast<CTextListElem*>(e)->text);
  EXPECT_EQ(got, (std::vector<std::string>{"1 /C", "2 /c", "3 /e", "4 /d"}));
  EXPECT_FALSE(d.OpenRecentFile(4));
  // Unsaved text: Cancel, and a save that fails, both keep the document.
  d.InsertChar('x');
  // The question comes before the entry is looked up: Cancel deals with the
  // command even for an entry that does not exist; No goes on and finds none.
  d.asked.clear();
  d.answers = {5};
  EXPECT_TRUE(d.OpenRecentFile(4));
  d.answers = {7};
  EXPECT_FALSE(d.OpenRecentFile(4));
  EXPECT_EQ(d.asked, (std::vector<uint32_t>{akSaveFirst, akSaveFirst}));
  d.answers = {5};
  EXPECT_TRUE(d.OpenRecentFile(2));
  d.answers = {6};
  EXPECT_TRUE(d.OpenRecentFile(2));
  EXPECT_EQ(d.saves, 1u);
  EXPECT_TRUE(d.opened.empty());
  EXPECT_EQ(Text(d), "x");
  d.saveWorks = 1;
  d.answers = {6};
  EXPECT_TRUE(d.OpenRecentFile(2));
  EXPECT_EQ(d.opened, std::vector<std::string>{"/e"});
  EXPECT_STREQ(static_cast<CTextListElem*>(d.recentFiles.first)->text, "1 /e");
  // A failed open is reported and the entry stays.
  d.AddRecentFile(259, "/missing");
  d.asked.clear();
  EXPECT_TRUE(d.OpenRecentFile(0));
  EXPECT_EQ(d.asked, std::vector<uint32_t>{akOpenFailed});
  EXPECT_STREQ(static_cast<CTextListElem*>(d.recentFiles.first)->text, "1 /missing");
}

TEST_F(Cmd, SettingsRoundTripThroughTheRegistry) {
  char dir[] = "/tmp/textdocregXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("XDG_CONFIG_HOME", dir, 1);
  std::string longName = "/" + std::string(248, 'p') + "/file.txt";  // 258 characters
  {
    CScriptDoc w;
    w.options |= toEditorSettings | toRecentFiles;
    std::strcpy(w.registryPath, "Software\\TAVOTest\\Text Editor");
    w.ClearDoc();
    w.findWindowX = 33;
    w.findWindowY = -7;
    for (int i = 0; i < 20; ++i) {
      CTextListElem* e = new CTextListElem();
      std::snprintf(e->text, sizeof(e->text), "find%d", i);
      w.findHistory.Append(e);
    }
    w.AddRecentFile(259, "/short.txt");
    w.AddRecentFile(259, longName.c_str());
    w.WriteSettings();
    w.DoneDoc();
  }
  CScriptDoc r;
  r.options |= toEditorSettings | toRecentFiles;
  std::strcpy(r.registryPath, "Software\\TAVOTest\\Text Editor");
  r.ReadSettings();
  EXPECT_EQ(r.findWindowX, 33);
  EXPECT_EQ(r.findWindowY, -7);
  EXPECT_EQ(r.findHistory.count, HistoryMax);
  ASSERT_EQ(r.recentFiles.count, 2u);
  // The whole path comes back, within the entry's 259 characters.
  const char* first = static_cast<CTextListElem*>(r.recentFiles.first)->text;
  EXPECT_EQ(std::string(first, strnlen(first, 260)), "1 " + longName);
  r.RemoveMRUNumbers();
  first = static_cast<CTextListElem*>(r.recentFiles.first)->text;
  EXPECT_EQ(std::string(first, strnlen(first, 260)), longName);
  // Without the option bit nothing is read.
  CScriptDoc none;
  std::strcpy(none.registryPath, "Software\\TAVOTest\\Text Editor");
  none.ReadSettings();
  EXPECT_EQ(none.findWindowX, 0);
  r.DoneDoc();
  none.DoneDoc();
}
