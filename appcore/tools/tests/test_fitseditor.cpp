// The FITS header editor driven by keys as a user types: each edit is applied
// and either refused, naming its line and leaving the header as it was, or
// taken, and then the saved file passes fitsverify and reads back in astropy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tool_test.h"
#include "shell/tavo.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/fitseditor.h"
#include "runlib/Storage.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qimg::CPixels;
using qtool::CFITSHeaderEditor;

constexpr uint32_t kHome = 0x24, kEnd = 0x23, kDown = 0x28, kDelete = 0x2E, kBack = 0x08, kEnter = 0x0D;

std::string Shell(const std::string& cmd) { return testsupport::Run(cmd); }

std::string HeaderBytes(CPixels* p) {
  char* blocks = nullptr;
  uint64_t size = 0;
  qimg::StoreFITSHead(&blocks, &size, &p->Header);
  std::string s(blocks ? blocks : "", size_t(size));
  if (blocks) Storage::Free(reinterpret_cast<void**>(&blocks));
  return s;
}

class FITSEditor : public tooltest::ToolTest<qtool::FITSEditorTool> {
 public:
  CFITSHeaderEditor* w = nullptr;
  CPixels* p = nullptr;

  void OpenImage() {
    p = app->CreatePixels(40, 30, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int i = 0; i < 40 * 30; ++i) d[i] = uint16_t(1000 + (i * 37) % 500);
    p->FillFITSBasicHead();
    qimg::AppendCommentLine(&p->Header, 20, "made by the test");
    p->CalculateNewProperties();
    auto* win = new qimg::CImageWindow;
    vcom::CRect r;
    r.Init(20, 20, 160, 120);
    win->Init(r, p);
    app->Register(win);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
  }
  void OpenTool() {
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::FITSEditorTool));
    vtest::PumpUntilIdle();
    w = dynamic_cast<CFITSHeaderEditor*>(app->tools[qtool::FITSEditorTool]);
    ASSERT_NE(w, nullptr);
  }
  uint32_t LineOf(const char* keyword) {
    char line[256];
    for (uint32_t i = 0; i < w->text->LineCount(); ++i)
      if (w->text->GetLine(sizeof line - 1, line, i) && std::strncmp(line, keyword, std::strlen(keyword)) == 0) return i;
    return 0xFFFFFFFFu;
  }
  std::string Line(uint32_t i) {
    char line[256];
    return w->text->GetLine(sizeof line - 1, line, i) ? line : "";
  }
  // Keys typed into the text view.
  void Keys(uint32_t vk, uint32_t n = 1, uint32_t mods = 0) {
    for (uint32_t i = 0; i < n; ++i) vtest::Key(w->text, vk, mods);
  }
  void Type(const std::string& s) {
    for (unsigned char c : s) vtest::Key(w->text, c, 0, c);
  }
  void GoToLine(uint32_t i) {
    vtest::Click(w->text, 10, 10);
    Keys(kHome, 1, vcore::kCtrl);
    Keys(kDown, i);
    Keys(kHome);
  }
  // Clicks Apply; the answer to an error box, if one comes, is OK. Returns
  // its text, empty when none came.
  std::string ClickApply() {
    vtest::ClearAnswers();
    vtest::QueueAnswer(1, 4);
    vtest::Click(w->applyButton, 10, 8);
    vtest::PumpUntilIdle();
    const bool asked = vtest::PendingAnswers() == 0;
    vtest::ClearAnswers();
    return asked ? vtest::LastDialogText() : "";
  }
};

TEST_F(FITSEditor, ShowsTheActiveHeaderAndFollowsTheImage) {
  OpenTool();
  EXPECT_STREQ(w->captionText, "(No image selected)");
  EXPECT_FALSE(w->applyButton->IsEnabled());
  EXPECT_EQ(vtest::LayoutReport(w), "");
  OpenImage();
  char name[128];
  p->GetName(sizeof name, name);
  EXPECT_STREQ(w->captionText, name);
  EXPECT_TRUE(w->applyButton->IsEnabled());
  EXPECT_EQ(Line(0).substr(0, 30), "SIMPLE  =                    T");
  EXPECT_EQ(Line(0).size(), 80u);
  EXPECT_NE(LineOf("END"), 0xFFFFFFFFu);
  EXPECT_TRUE(w->text->IsSaved());
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/fits_header_editor.png").c_str()));
}

// Each edit is typed into the header, then Apply is clicked.
TEST_F(FITSEditor, EditsAreRefusedNamingTheLineOrApplied) {
  OpenImage();
  OpenTool();
  struct Case {
    const char* what;
    std::function<void(FITSEditor*)> edit;
    const char* refusal;  // null: applied
  };
  auto replaceLine = [](const char* keyword, const std::string& text) {
    return [keyword, text](FITSEditor* t) {
      t->GoToLine(t->LineOf(keyword));
      t->Keys(kEnd, 1, vcore::kShift);
      t->Keys(kDelete);
      t->Type(text);
    };
  };
  // Departures kept on purpose, each a "Line N:" refusal that names the line:
  // the older rule kept cards it could not read as text (beyond ASCII, tabs,
  // lower case, text after END, an unterminated string) and ended Apply on a
  // malformed known value or a misplaced BITPIX without a word, so a header
  // that would not survive the next save was taken, or nothing was said.
  const std::vector<Case> cases = {
      {"END deleted", [](FITSEditor* t) {
         t->GoToLine(t->LineOf("END"));
         t->Keys(kEnd, 1, vcore::kShift);
         t->Keys(kDelete);
       }, "Cannot find FITS header END"},
      {"BITPIX 32", replaceLine("BITPIX", "BITPIX  =                   32"), "BITPIX does not correspond to data"},
      {"a character beyond ASCII", replaceLine("COMMENT", "COMMENT p\xC5\x99" "es"), "Line %u:"},
      // Pasted text and hard tabs bring tab characters.
      {"a tab", [replaceLine](FITSEditor* t) {
         t->w->text->CTextDoc::options |= textdoc::toHardTabs;
         replaceLine("COMMENT", "COMMENT\tx")(t);
         t->w->text->CTextDoc::options &= ~textdoc::toHardTabs;
       }, "Line %u:"},
      {"a lower-case keyword", replaceLine("COMMENT", "object  = 'M42'"), "Line %u:"},
      {"text after END", [](FITSEditor* t) {
         t->GoToLine(t->LineOf("END"));
         t->Keys(kEnd);
         t->Keys(kEnter);
         t->Type("OBJECT  = 'lost'");
       }, "Line %u:"},
      {"a malformed known value", replaceLine("NAXIS1", "NAXIS1  = forty"), "Line %u:"},
      {"BITPIX after NAXIS", [](FITSEditor* t) {
         t->GoToLine(t->LineOf("BITPIX"));
         t->Keys(kDown, 1, vcore::kShift);
         t->Keys(kDelete);
         t->GoToLine(t->LineOf("NAXIS1"));
         t->Type("BITPIX  =                   16");
         t->Keys(kEnter);
       }, "Line %u:"},
      {"an unterminated text", replaceLine("COMMENT", "OBJECT  = 'M42"), "Line %u:"},
      {"a new card", replaceLine("COMMENT", "OBJECT  = 'M42 ''Orion''' / the target"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w->Update();
    const std::string before = HeaderBytes(p);
    p->Modified = false;
    c.edit(this);
    vtest::PumpUntilIdle();
    const std::string box = ClickApply();
    if (c.refusal) {
      std::string expected = c.refusal;
      if (expected.find("%u") != std::string::npos) expected = "Line ";
      EXPECT_NE(box.find(expected), std::string::npos) << box;
      EXPECT_EQ(HeaderBytes(p), before);
      EXPECT_FALSE(p->Modified);
      EXPECT_FALSE(w->text->IsSaved());  // the text is kept to correct
    } else {
      EXPECT_EQ(box, "");
      EXPECT_TRUE(p->Modified);
      const std::string path = CaptureDir() + "/fits_editor_" + std::to_string(getpid()) + ".fits";
      ASSERT_TRUE(p->SaveFITS(uint32_t(path.size() + 1), path.c_str()));
      const std::string verify = Shell("fitsverify -q " + path + " 2>&1");
      EXPECT_TRUE(verify.find("verification OK") != std::string::npos || verify.find(" 0 error") != std::string::npos)
          << verify;
      const std::string object = Shell("/usr/bin/python3 -c \"from astropy.io import fits; h = fits.open('" + path +
                                       "'); print(h[0].header['OBJECT']); print(h[0].data.shape, int(h[0].data[0][0]))\"");
      EXPECT_EQ(object, "M42 'Orion'\n(30, 40) 1000\n");
      unlink(path.c_str());
    }
  }
}

// The lines are never more than 80 characters a card, in 36-card blocks: 37
// lines make a second block.
TEST_F(FITSEditor, ThirtySevenLinesMakeTwoBlocks) {
  OpenImage();
  OpenTool();
  const uint32_t end = LineOf("END");
  GoToLine(end);
  uint32_t lines = end + 1;
  for (uint32_t i = 0; lines < 37; ++i, ++lines) {
    Type("HISTORY step " + std::to_string(i));
    Keys(kEnter);
  }
  // A line longer than 80 characters is cut.
  Type("HISTORY " + std::string(90, 'x'));
  Keys(kEnter);
  EXPECT_EQ(ClickApply(), "");
  EXPECT_EQ(HeaderBytes(p).size(), 2u * 2880u);
  EXPECT_EQ(p->Header.count, 2u);
}

}  // namespace

namespace {

// Every line of a header astropy wrote (COMMENT, CONTINUE, HIERARCH and the
// scaling cards) deleted, duplicated, moved down and altered in turn: each
// edit is refused, leaving the header byte for byte, or the saved file has no
// fitsverify error.
TEST_F(FITSEditor, EveryLineDeletedDuplicatedMovedAndAltered) {
  testsupport::CTempFolder folder("fitseditor");
  const std::string& dir = folder.Path();
  ASSERT_FALSE(dir.empty());
  const std::string source = dir + "/astropy.fits";
  const std::string made = Shell(
      "/usr/bin/python3 -c \"import numpy as np; from astropy.io import fits; "
      "d = (np.arange(1200, dtype=np.uint16).reshape(30, 40) * 7 + 900).astype(np.uint16); "
      "h = fits.PrimaryHDU(d); h.header['OBJECT'] = 'M 42'; "
      "h.header['NOTE'] = 'a long text ' * 12; "
      "h.header['HIERARCH ESO DET TEMP'] = -12.5; h.header['EXPTIME'] = (30.0, 'seconds'); "
      "h.header.add_comment('a comment'); h.header.add_history('a history line'); "
      "h.writeto('" + source + "'); print('ok')\" 2>&1");
  ASSERT_EQ(made, "ok\n") << "the reference needs /usr/bin/python3 with numpy and astropy";
  p = app->OpenPixels(uint32_t(source.size() + 1), source.c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  auto* win = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(20, 20, 160, 120);
  win->Init(r, p);
  app->Register(win);
  win->Show();
  win->Select();
  vtest::PumpUntilIdle();
  OpenTool();
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < w->text->LineCount(); ++i) lines.push_back(Line(i));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_GT(lines.size(), 12u);
  vtest::CBoxScript boxes;  // each answered OK
  boxes.Install();
  uint32_t refused = 0, applied = 0;
  const std::string path = dir + "/edited.fits";
  for (size_t i = 0; i < lines.size(); ++i) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<std::string> edited = lines;
      if (kind == 0) edited.erase(edited.begin() + long(i));
      if (kind == 1) edited.insert(edited.begin() + long(i), lines[i]);
      if (kind == 2) {
        if (i + 1 >= lines.size()) continue;
        std::swap(edited[i], edited[i + 1]);
      }
      if (kind == 3) {
        // The last character of the value or text: a digit becomes a letter,
        // anything else a digit.
        std::string& l = edited[i];
        size_t at = l.find_last_not_of(' ');
        if (at == std::string::npos) continue;
        if (l[at] == '\'' && at > 10) --at;
        l[at] = (l[at] >= '0' && l[at] <= '9') ? 'Q' : '7';
      }
      // The text of the edit, as Update leaves it for the user's keys.
      w->Update();
      std::string all;
      for (const std::string& l : edited) all += l + "\r\n";
      w->text->Clear();
      w->text->InsertText(all.data(), all.size());
      const std::string before = HeaderBytes(p);
      if (w->Apply()) {
        ++applied;
        ASSERT_TRUE(p->SaveFITS(uint32_t(path.size() + 1), path.c_str())) << "line " << i << " kind " << kind;
        const std::string verify = Shell("fitsverify -q " + path + " 2>&1");
        EXPECT_TRUE(verify.find("verification OK") != std::string::npos || verify.find(" 0 error") != std::string::npos)
            << "line " << i + 1 << " (" << lines[i].substr(0, 20) << ") kind " << kind << ": " << verify;
        // Back to the file's own header for the next edit.
        w->Update();
        all.clear();
        for (const std::string& l : lines) all += l + "\r\n";
        w->text->Clear();
        w->text->InsertText(all.data(), all.size());
        ASSERT_TRUE(w->Apply());
      } else {
        ++refused;
        EXPECT_EQ(HeaderBytes(p), before) << "line " << i + 1 << " kind " << kind;
      }
    }
  }
  boxes.Remove();
  EXPECT_GT(refused, 10u);
  EXPECT_GT(applied, 10u);
}

}  // namespace
