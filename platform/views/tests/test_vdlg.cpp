// Standard dialogs answered through the test script: message-box answers per
// button set, file dialogs, and the text lines the box was given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basetools/vlist.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "views/vhelp.h"
#include "views/vsound.h"
#include "vtest/vtest.h"

namespace {

// Dialogs are answered by code instead of a user: a test sets an answer, calls a dialog function,
// then checks both what it returned and what the dialog was asked to show. ScriptGuard routes
// requests to Script, which copies each into one ScriptRecord, so the record describes only the
// latest dialog. Other tests use the answer queue, or no backend at all. The help and balloon
// tests put in hooks of their own, which like the script must be removed before the data they
// write to goes away.
struct ScriptRecord {
  uint32_t kind = 0;
  uint32_t buttons = 0;
  std::string title, text;
  int32_t answer = -1;
  std::string result;
};

int32_t Script(void* ctx, vtest::TDialogRequest* r) {
  auto* s = static_cast<ScriptRecord*>(ctx);
  s->kind = r->kind;
  s->buttons = r->buttons;
  // A std::string must not be built from a null pointer, so a missing title or text becomes an
  // empty string.
  s->title = r->title ? r->title : "";
  s->text = r->text ? r->text : "";
  // Dialogs that return no text pass a null buffer. An empty result leaves the buffer as the
  // caller filled it; otherwise at most resultHigh characters and a NUL are written.
  if (r->resultText && !s->result.empty()) snprintf(r->resultText, size_t(r->resultHigh) + 1, "%s", s->result.c_str());
  return s->answer;
}

// The script holds a pointer to rec, and the destructor takes the script out before rec is
// destroyed.
struct ScriptGuard {
  ScriptRecord rec;
  ScriptGuard() { vtest::SetDialogScript(Script, &rec); }
  ~ScriptGuard() { vtest::SetDialogScript(nullptr, nullptr); }
};

TEST(VDlg, MessageBoxAnswersPerButtonSet) {
  // The codes are 4 OK, 5 Cancel, 6 Yes, 7 No and 8 No for all. An offered button comes back
  // unchanged; a Yes/No box has no Cancel, so a scripted 5 comes back as 7.
  struct Case {
    uint32_t buttons;
    int32_t scripted;
    uint32_t expected;
  } cases[] = {
      {vdlg::mbOK, 4, 4},          {vdlg::mbOKCancel, 4, 4},      {vdlg::mbOKCancel, 5, 5},
      {vdlg::mbYesNo, 6, 6},       {vdlg::mbYesNo, 7, 7},         {vdlg::mbYesNoCancel, 6, 6},
      {vdlg::mbYesNoCancel, 7, 7}, {vdlg::mbYesNoCancel, 5, 5},
      {vdlg::mbYesNoNoForAllCancel, 6, 6}, {vdlg::mbYesNoNoForAllCancel, 7, 7},
      {vdlg::mbYesNoNoForAllCancel, 8, 8}, {vdlg::mbYesNoNoForAllCancel, 5, 5},
      // answers the set does not offer fall back to its escape button
      {vdlg::mbOK, 6, 4},          {vdlg::mbYesNo, 5, 7},         {vdlg::mbOKCancel, 7, 5},
      {vdlg::mbYesNoCancel, 8, 5}, {vdlg::mbYesNoNoForAllCancel, 4, 5},
  };
  ScriptGuard g;
  for (const Case& c : cases) {
    g.rec.answer = c.scripted;
    uint32_t a = vdlg::DoMessageBox(nullptr, 2, c.buttons, 1, 4, "Caption", "first", "second",
                                    "third", nullptr);
    EXPECT_EQ(a, c.expected) << "set " << c.buttons << " scripted " << c.scripted;
    EXPECT_EQ(g.rec.kind, 1u);
    EXPECT_EQ(g.rec.buttons, c.buttons);
  }
  EXPECT_EQ(g.rec.title, "Caption");
  // The lines are joined with a newline between them and none at the end.
  EXPECT_EQ(g.rec.text, "first\nsecond\nthird");
}

TEST(VDlg, MissingLinesAreLeftOut) {
  ScriptGuard g;
  g.rec.answer = 4;
  // Neither the null nor the empty line leaves a newline behind.
  vdlg::DoMessageBox(nullptr, 2, nullptr, vdlg::mbOK, 1, 4, "C", "only", nullptr, "", nullptr);
  EXPECT_EQ(g.rec.text, "only");
}

TEST(VDlg, QueuedAnswersAreTakenInOrder) {
  vtest::ClearAnswers();
  vtest::QueueAnswer(1, 7);
  vtest::QueueAnswer(1, 6);
  // Both answers are of kind 1, so only their place in the queue decides which box gets which.
  EXPECT_EQ(vdlg::DoMessageBox(nullptr, 2, vdlg::mbYesNo, 1, 4, "Q", "a", nullptr, nullptr, nullptr), 7u);
  EXPECT_EQ(vdlg::DoMessageBox(nullptr, 2, vdlg::mbYesNo, 1, 4, "Q", "b", nullptr, nullptr, nullptr), 6u);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
}

TEST(VDlg, WithoutGuiTheDefaultButtonAnswers) {
  // The backend is shared by the whole program, so it is kept here and put back at the end for
  // later tests.
  const vdlg::TDialogBackend* saved = vdlg::GetDialogBackend();
  vdlg::SetDialogBackend(nullptr);
  vtest::ClearAnswers();
  // The number after the button set picks the default button, counted from 1: in Yes, No, Cancel
  // the third is 5 and the second 7. The 9 below is beyond the two buttons of its set, and the
  // first one, OK, answers.
  EXPECT_EQ(vdlg::DoMessageBox(nullptr, 2, vdlg::mbYesNoCancel, 3, 4, "Q", "x", nullptr, nullptr, nullptr), 5u);
  EXPECT_EQ(vdlg::DoMessageBox(nullptr, 2, vdlg::mbYesNoCancel, 2, 4, "Q", "x", nullptr, nullptr, nullptr), 7u);
  EXPECT_EQ(vdlg::DoMessageBox(nullptr, 2, vdlg::mbOKCancel, 9, 4, "Q", "x", nullptr, nullptr, nullptr), 4u);
  char path[64] = "/tmp/start";
  // With no backend a file dialog counts as cancelled, and the path stays as it was.
  EXPECT_EQ(vdlg::GetInFileName(nullptr, nullptr, 63, path, nullptr, nullptr), 5u);
  EXPECT_STREQ(path, "/tmp/start");
  vdlg::SetDialogBackend(saved);
}

TEST(VDlg, FileDialogsTakeTheScriptedPath) {
  ScriptGuard g;
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "FITS files (*.fits)", "*.fits");
  g.rec.answer = 1;
  g.rec.result = "/data/m31.fits";
  // The buffer works both ways: it goes in as the starting path, which the script sees as the
  // text, and comes out as the chosen file.
  char path[260] = "/data/*.fits";
  uint32_t filter = 0;
  EXPECT_EQ(vdlg::GetInFileName(nullptr, nullptr, 259, path, &masks, &filter), 4u);
  EXPECT_STREQ(path, "/data/m31.fits");
  EXPECT_EQ(g.rec.kind, 2u);
  // A null title is replaced by the standard one.
  EXPECT_EQ(g.rec.title, vdlg_::_OpenTitle);
  EXPECT_EQ(g.rec.text, "/data/*.fits");

  g.rec.result = "/out/result.png";
  EXPECT_EQ(vdlg::GetOutFileName(nullptr, "Save image", 259, path, &masks, nullptr, 1), 4u);
  EXPECT_STREQ(path, "/out/result.png");
  EXPECT_EQ(g.rec.kind, 3u);

  g.rec.answer = 0;  // cancelled: the buffer stays
  EXPECT_EQ(vdlg::GetOutFileName(nullptr, nullptr, 259, path, &masks, nullptr, 1), 5u);
  EXPECT_STREQ(path, "/out/result.png");

  // A result longer than the buffer is refused with a message, never cut; the
  // buffer is read only up to its bound (here it holds no NUL at all).
  g.rec.answer = 1;
  g.rec.result = std::string(100, 'a');
  char small[16];
  memset(small, 'x', sizeof small);
  // Two dialogs run in this call: the folder dialog, whose 100 characters do not fit, and then the
  // message box. The record therefore holds the box, and the caller gets 5 as if cancelled.
  EXPECT_EQ(vdlg::GetDirName(nullptr, 0, 0, "Folder", "Choose", 15, small), 5u);
  EXPECT_EQ(g.rec.kind, 1u);
  EXPECT_NE(g.rec.text.find(vdlg_::_PathTooLong), std::string::npos);
  // Compared by length over all 16 bytes, because the buffer has no NUL to stop at.
  EXPECT_EQ(std::string(small, sizeof small), std::string(16, 'x'));
  // One that fits exactly is taken whole.
  g.rec.result = std::string(15, 'b');
  EXPECT_EQ(vdlg::GetDirName(nullptr, 0, 0, "Folder", "Choose", 15, small), 4u);
  // Fifteen characters and the NUL fill the 16 bytes.
  EXPECT_STREQ(small, std::string(15, 'b').c_str());
  masks.DisposeList();
}

TEST(VDlg, MultipleFileNamesSplitIntoFolderAndNames) {
  ScriptGuard g;
  g.rec.answer = 1;
  g.rec.result = "/images/night1/a.fits";
  char buf[512];
  uint32_t first = 0;
  // The buffer comes back as the folder, ended by a NUL, with first telling where the names begin.
  // ExtractFileName needs both to join the folder and the name of a given index again.
  ASSERT_EQ(vdlg::GetMultipleFileName(nullptr, nullptr, 511, buf, nullptr, &first), 4u);
  EXPECT_STREQ(buf, "/images/night1");
  char path[260];
  ASSERT_TRUE(vdlg::ExtractFileName(buf, first, 0, 259, path));
  EXPECT_STREQ(path, "/images/night1/a.fits");
  // Indexes start at 0, so with one file chosen index 1 finds nothing.
  EXPECT_FALSE(vdlg::ExtractFileName(buf, first, 1, 259, path));
}

TEST(VDlg, ColourAndFontDialogsFromTheScript) {
  ScriptGuard g;
  g.rec.answer = 1;
  g.rec.result = "0x00FF8040";
  // A start value unlike the scripted one shows that the accepted colour was stored; the cancelled
  // call below must then keep that colour.
  uint32_t c = 0x112233;
  EXPECT_EQ(vdlg::GetColor(nullptr, nullptr, &c), 4u);
  EXPECT_EQ(c, 0xFF8040u);
  g.rec.answer = 0;
  EXPECT_EQ(vdlg::GetColor(nullptr, nullptr, &c), 5u);
  EXPECT_EQ(c, 0xFF8040u);
}

TEST(VDlg, HelpViewerStartsOnlyForAnExistingFileAndWithoutAShell) {
  struct Launch {
    int count = 0;
    std::string path;
  } launch;
  // A lambda without captures can serve as a plain function pointer, so launch has to travel
  // through ctx.
  vhelp::SetLauncher(
      [](void* ctx, const char* path) -> BOOLEAN {
        auto* l = static_cast<Launch*>(ctx);
        ++l->count;
        l->path = path;
        return 1;
      },
      &launch);
  testsupport::CTempFolder dir("vhelp");
  ASSERT_FALSE(dir.Path().empty());
  std::string file = dir.File("help; rm -rf x.chm");  // a name a shell would split
  FILE* f = fopen(file.c_str(), "w");
  fputs("help", f);
  fclose(f);
  vhelp::CDocControl doc;
  doc.Init();
  EXPECT_TRUE(doc.Display(uint32_t(file.size()), file.c_str(), vhelp::dcContents));
  EXPECT_EQ(launch.count, 1);
  EXPECT_EQ(launch.path, file);  // handed over whole, as one argument
  std::string missing = dir.File("none.chm");
  EXPECT_FALSE(doc.Display(uint32_t(missing.size()), missing.c_str(), vhelp::dcContents));
  // The count is still 1: the missing file was turned down before the launcher was called.
  EXPECT_EQ(launch.count, 1);
  vhelp::SetLauncher(nullptr, nullptr);
}

TEST(VDlg, WavePlayerRecordsRequests) {
  vsound::CWavePlayer p;
  p.Init();
  EXPECT_FALSE(p.Play(20, "/nonexistent/a.wav"));
  EXPECT_FALSE(p.IsPlaying());
  testsupport::CTempFolder dir("vsound");
  ASSERT_FALSE(dir.Path().empty());
  std::string file = dir.File("limit.wav");
  FILE* f = fopen(file.c_str(), "w");
  // Four bytes are enough here: the player accepts the file without a complete wave header.
  fputs("RIFF", f);
  fclose(f);
  EXPECT_TRUE(p.Play(uint32_t(file.size()), file.c_str()));
  EXPECT_TRUE(p.IsPlaying());
  EXPECT_STREQ(p.fileName, file.c_str());
  p.Stop();
  EXPECT_FALSE(p.IsPlaying());
  // The refused first Play is not counted.
  EXPECT_EQ(p.playCount, 1u);
  EXPECT_EQ(p.stopCount, 1u);
  p.Done();
}

TEST(VDlg, TrayBalloonGoesToTheHook) {
  struct Seen {
    std::string title, text;
    uint32_t kind = 0;
  } seen;
  // The hook copies the strings into seen, so the checks do not depend on how long the passed
  // pointers stay valid.
  vdlg::SetBalloonHook(
      [](void* ctx, const char* t, const char* x, uint32_t k, uint32_t) -> BOOLEAN {
        auto* s = static_cast<Seen*>(ctx);
        s->title = t;
        s->text = x;
        s->kind = k;
        return 1;
      },
      &seen);
  EXPECT_TRUE(vdlg::ShowTrayBalloon("New version", "2.1 is out", 1, 5000));
  EXPECT_EQ(seen.title, "New version");
  EXPECT_EQ(seen.text, "2.1 is out");
  EXPECT_EQ(seen.kind, 1u);
  vdlg::SetBalloonHook(nullptr, nullptr);
}

}  // namespace
