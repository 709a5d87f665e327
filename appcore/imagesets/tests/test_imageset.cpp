// Image sets as the user meets them: multipart files opened into set windows,
// numbers and names, drops, closing with unsaved images, the pick list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/icons.h"
#include "shell/message.h"
#include "shell/setlist.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "shell/imagedlg.h"
#include "imagesets/imageset.h"
#include "imagesets/pixelslist.h"
#include "testsupport/testsupport.h"
#include "views/vcont.h"
#include "views/vdlg.h"
#include "vtest/vtest.h"
#include "testkit/script.h"
#include "win/sync.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> messages;
void Record(appcore::TMessageType, uint32_t h1, const char* t1, uint32_t h2, const char* t2, uint32_t,
            const char*) {
  std::string m(t1 ? std::string(t1, strnlen(t1, h1)) : "");
  if (t2) m += "|" + std::string(t2, strnlen(t2, h2));
  messages.push_back(m);
}

using settest::CScript;

std::string Capture(vwin::CWindow* w, const char* name) {
  const std::string png = testsupport::CaptureFile(name);
  EXPECT_TRUE(vtest::CaptureWindow(w, png.c_str()));
  int32_t width = 0, height = 0;
  vtest::PngPixel(png.c_str(), 0, 0, &width, &height);
  EXPECT_GT(width, 100);
  return png;
}

class ImageSets : public testing::Test {
 protected:
  appcore::CTAVO app;
  CScript script;
  testsupport::CTempFolder folder{"tavo_sets"};
  std::string dir = folder.Path();
  appcore::TMessageSink sink = nullptr;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(app.swap.Open(uint32_t(dir.size()), dir.c_str()));
    app.guiThread = GetCurrentThreadId();
    app.settings.Main.MessageLevel = 3;
    appcore::PTAVO = &app;
    // A main window closed by an earlier test leaves the loop quitting, which
    // would end every modal run at once.
    view::PBackground->quitting = FALSE;
    appcore::LoadIcons();
    sink = appcore::SetMessageSink(Record);
    messages.clear();
    vtest::ClearAnswers();
    const fs::path gen = fs::path(testsupport::SourceFolder(__FILE__)) / "make_sets.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + gen.string() + " " + dir).c_str()), 0);
  }
  void TearDown() override {
    script.Done();
    // Windows left open close without questions.
    for (uint32_t i = vtest::TopWindowCount(); i-- > 0;)
      if (auto* w = dynamic_cast<qimgset::CSetWindow*>(vtest::TopWindow(i))) {
        w->Set->RemovePixels(TRUE, TRUE);
        w->Done();
      }
    vtest::PumpUntilIdle(200);
    qimg::CPixels* p = nullptr;
    while (app.images.GetFirst(&p)) {
      p->RefCount = 1;
      app.FreePixels(&p, nullptr, TRUE);
    }
    EXPECT_TRUE(app.imageSets.Empty());
    app.settings.MRUList.DisposeList();
    appcore::SetMessageSink(sink);
    appcore::PTAVO = nullptr;
    app.swap.Close();
    vtest::ClearAnswers();
  }
  std::string File(const char* name) const { return dir + "/" + name; }
  uint32_t SetWindows() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < vtest::TopWindowCount(); ++i)
      n += dynamic_cast<qimgset::CSetWindow*>(vtest::TopWindow(i)) != nullptr;
    return n;
  }
  static std::string Name(qimgset::CImageSet* s) {
    char n[300];
    s->GetName(259, n);
    return n;
  }
};

TEST_F(ImageSets, AMultipartFileOpensAsASetInAWindowWithoutToolBar) {
  const std::string path = File("three.fits");
  void* slot = nullptr;
  qimg::CPixels* first = app.OpenPixels(uint32_t(path.size()), path.c_str(), &slot);
  ASSERT_NE(first, nullptr) << (messages.empty() ? "" : messages[0]);
  auto* win = static_cast<qimgset::CSetWindow*>(slot);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->owner, nullptr);  // the caller shows it
  app.RegisterSetWindow(win);
  qimgset::CImageSet* set = win->Set;
  ASSERT_EQ(set->ImageCount(), 3u);
  EXPECT_EQ(first, set->ElemAt(1)->Pixels);
  EXPECT_EQ(first->RefCount, 2u);  // the set's and the caller's
  EXPECT_EQ(win->toolBox, nullptr);
  EXPECT_EQ(Name(set), path);
  EXPECT_STREQ(win->title, path.c_str());
  EXPECT_EQ(std::string(app.settings.Main.LastOpenPath), dir);

  // Every extension as astropy wrote it: size, depth, data[y, x] = pixel (x, y).
  std::ifstream values(File("values.txt"));
  for (uint32_t i = 0; i < 3; ++i) {
    qimg::CPixels* p = set->ElemAt(i + 1)->Pixels;
    int ext, w, h;
    values >> ext >> w >> h;
    EXPECT_EQ(p->Width, w);
    EXPECT_EQ(p->Depth, h);
    EXPECT_EQ(p->BytesPerPixel, i == 1 ? 4u : 2u);
    EXPECT_TRUE(p->Modified);
    EXPECT_EQ(std::string(p->Path), File(("three(" + std::to_string(i) + ").fits").c_str()));
    for (int k = 0; k < 3; ++k) {
      int e, x, y;
      uint64_t v;
      values >> e >> x >> y >> v;
      EXPECT_EQ(p->GetPixel(x, y), v) << "extension " << i << " at " << x << "," << y;
    }
  }
  vtest::PumpUntilIdle();
  auto* bar = static_cast<qimgset::CStatusBar*>(win->statusBar);
  EXPECT_EQ(bar->Items, 3u);
  EXPECT_EQ(bar->Opened, 0u);
  EXPECT_EQ(vtest::LayoutReport(win), "");
  EXPECT_EQ(vtest::TextFitReport(win), "");  // its title, the file's path, is cut by the window manager
  Capture(win, "tavo_set_multipart.png");
  app.FreePixels(&first, nullptr, TRUE);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageSets, BrokenMultipartFilesAreReportedAndLeaveNothing) {
  struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"noextend.fits", "EXTEND header of multipart FITS not found"},
      {"noend.fits", "Cannot find FITS header END"},
      {"missing.fits", "File does not exists"},
  };
  qimgset::CSetWindow* win = app.NewSetWindow(TRUE);
  for (auto& c : cases) {
    messages.clear();
    const std::string path = File(c.file);
    EXPECT_FALSE(win->Set->OpenMultipartFITS(uint32_t(path.size()), path.c_str()));
    ASSERT_EQ(messages.size(), 1u) << c.file;
    EXPECT_EQ(messages[0], std::string(c.message) + "|" + path);
    EXPECT_EQ(win->Set->ImageCount(), 0u);
    EXPECT_TRUE(win->Set->PrimaryHeader.Empty());
  }
  win->Done();
  // A cut extension through the shell's open: the window it made closes and
  // no image stays open.
  messages.clear();
  const std::string cut = File("cut.fits");
  void* slot = nullptr;
  EXPECT_EQ(app.OpenPixels(uint32_t(cut.size()), cut.c_str(), &slot), nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(messages.empty());
  vtest::PumpUntilIdle();
  EXPECT_EQ(SetWindows(), 0u);
  EXPECT_TRUE(app.images.Empty());
  EXPECT_TRUE(app.imageSets.Empty());
}

// What the images of a multipart file would take is known from the headers
// before the first is read: more than memory holds refuses the open.
BOOLEAN LittleMemory(uint64_t* available) {
  *available = 4096;  // less than one header block list
  return TRUE;
}

TEST_F(ImageSets, AMultipartFileLargerThanMemoryIsRefusedBeforeReading) {
  const auto probe = appcore::CTAVO::memoryProbe;
  appcore::CTAVO::memoryProbe = LittleMemory;
  qimgset::CSetWindow* win = app.NewSetWindow(TRUE);
  const std::string path = File("three.fits");
  messages.clear();
  EXPECT_FALSE(win->Set->OpenMultipartFITS(uint32_t(path.size()), path.c_str()));
  appcore::CTAVO::memoryProbe = probe;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Not enough memory for all images of the multipart FITS file|" + path);
  EXPECT_EQ(win->Set->ImageCount(), 0u);
  EXPECT_TRUE(app.images.Empty());
  // With the memory there, the same file opens.
  messages.clear();
  EXPECT_TRUE(win->Set->OpenMultipartFITS(uint32_t(path.size()), path.c_str()));
  EXPECT_EQ(win->Set->ImageCount(), 3u);
  win->Done();
}

// A FITS card of 80 characters.
std::string Card(const std::string& text) { return text + std::string(80 - text.size(), ' '); }
std::string Block(const std::string& cards) { return cards + std::string(2880 - cards.size() % 2880, ' '); }

// More images than one file may open: refused from the headers, with its
// reason, before an image is made; nothing stays open.
TEST_F(ImageSets, AMultipartFileOfTooManyImagesIsRefusedBeforeReading) {
  std::string file = Block(Card("SIMPLE  =                    T") + Card("BITPIX  =                   16") +
                           Card("NAXIS   =                    0") + Card("EXTEND  =                    T") +
                           Card("END"));
  const std::string part =
      Block(Card("XTENSION= 'IMAGE   '") + Card("BITPIX  =                   16") + Card("NAXIS   =                    2") +
            Card("NAXIS1  =                    1") + Card("NAXIS2  =                    1") +
            Card("PCOUNT  =                    0") + Card("GCOUNT  =                    1") + Card("END")) +
      std::string(2880, '\0');
  file.reserve(file.size() + part.size() * 10001);
  for (int i = 0; i < 10001; ++i) file += part;
  const std::string path = File("many.fits");
  ASSERT_TRUE(testsupport::WriteFile(path, file));
  qimgset::CSetWindow* win = app.NewSetWindow(TRUE);
  messages.clear();
  EXPECT_FALSE(win->Set->OpenMultipartFITS(uint32_t(path.size()), path.c_str()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The multipart FITS file holds more than 10000 images|" + path);
  EXPECT_EQ(win->Set->ImageCount(), 0u);
  EXPECT_TRUE(app.images.Empty());
  EXPECT_TRUE(win->Set->PrimaryHeader.Empty());
  win->Done();
}

TEST_F(ImageSets, SetsTakeTheLowestFreeNumberAndTheNameGivenInTheDialog) {
  qimgset::CSetWindow* w[3];
  for (auto& x : w) {
    x = app.NewSetWindow(FALSE);
    app.RegisterSetWindow(x);
  }
  EXPECT_EQ(Name(w[0]->Set), "ImageSet [1]");
  EXPECT_EQ(Name(w[2]->Set), "ImageSet [3]");
  EXPECT_STREQ(w[1]->title, "ImageSet [2]");
  w[1]->Done();
  qimgset::CSetWindow* again = app.NewSetWindow(FALSE);
  app.RegisterSetWindow(again);
  EXPECT_EQ(Name(again->Set), "ImageSet [2]");
  EXPECT_EQ(app.imageSets.count, 3u);
  // The same set registered again stays one entry.
  app.RegisterSet(again->Set);
  EXPECT_EQ(app.imageSets.count, 3u);

  // Rename through the tool bar: type the name, OK.
  vtest::PumpUntilIdle();
  auto* box = static_cast<vtool::CToolBox*>(w[0]->toolBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count, 13u);  // 4 list buttons, 5 set buttons, 4 separators
  script.Then([] {
    vwin::CWindow* d = vtest::FindWindowByTitle("Image Set Name");
    if (!d) return false;
    EXPECT_EQ(vtest::LayoutReport(d), "");
    auto* edit = static_cast<appcore::CGetNameDialog*>(d)->edit;
    for (const char* c = "M31 R"; *c; ++c) vtest::Key(edit, 0, 0, uint8_t(*c));
    auto* ok = static_cast<appcore::CGetNameDialog*>(d)->okButton;
    vtest::Click(ok, 5, 5);
    return true;
  });
  ASSERT_TRUE(box->PressCommand(qimgset::cmNameSet));
  vtest::PumpUntilIdle();
  EXPECT_EQ(Name(w[0]->Set), "M31 R");
  EXPECT_STREQ(w[0]->title, "M31 R");
  EXPECT_EQ(app.FindSet(5, "M31 R", FALSE), w[0]->Set);
  EXPECT_EQ(app.FindSet(5, "M31 R", TRUE), nullptr);  // it has a tool bar

  // A cancelled rename changes nothing.
  script.Then([] {
    vwin::CWindow* d = vtest::FindWindowByTitle("Image Set Name");
    if (!d) return false;
    vtest::Click(static_cast<appcore::CGetNameDialog*>(d)->cancelButton, 5, 5);
    return true;
  });
  box->PressCommand(qimgset::cmNameSet);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Name(w[0]->Set), "M31 R");

  vcont::CComboBox combo;
  vcom::CRect r;
  r.Init(0, 0, 100, 20);
  combo.Init(r, 80, 0);
  EXPECT_TRUE(app.FillSets(&combo));
  ASSERT_EQ(combo.GetCount(), 3u);
  EXPECT_STREQ(combo.GetItemText(1), "M31 R");
  EXPECT_EQ(combo.GetItemData(3), again->Set);
  combo.Done();
}

TEST_F(ImageSets, DropsAddFitsImagesAndRefuseOverLongPaths) {
  const std::string single = File("single.fts");
  void* none = nullptr;
  qimg::CPixels* open = app.OpenPixels(uint32_t(single.size()), single.c_str(), &none);
  ASSERT_NE(open, nullptr);
  std::ofstream(File("notes.txt")) << "x";
  const std::string longPath = "/tmp/" + std::string(280, 'a') + ".fits";
  qimgset::CSetWindow* win = app.NewSetWindow(FALSE);
  app.RegisterSetWindow(win);
  vtest::PumpUntilIdle();
  const std::string three = File("three.fits");
  const std::string notes = File("notes.txt");
  const char* paths[] = {single.c_str(), notes.c_str(), longPath.c_str(), three.c_str()};
  vtest::DropFiles(win->Set, 20, 20, 4, paths);
  vtest::PumpUntilIdle();
  // The open image comes with one more reference; the multipart file opens in
  // a window of its own and its first image joins this set too.
  ASSERT_EQ(win->Set->ImageCount(), 2u);
  EXPECT_EQ(win->Set->ElemAt(1)->Pixels, open);
  EXPECT_EQ(open->RefCount, 2u);
  EXPECT_EQ(SetWindows(), 2u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].substr(0, 36), "The dropped file's path is too long:");
  EXPECT_EQ(static_cast<qimgset::CStatusBar*>(win->statusBar)->Items, 2u);
  auto* recent = static_cast<appcore::CTextListElem*>(app.settings.MRUList.first);
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(std::string(recent->text), "1 " + three);  // numbered as the File menu shows it
  app.FreePixels(&open, nullptr, TRUE);
}

TEST_F(ImageSets, ClosingAsksAboutUnsavedImagesAndCancelKeepsTheWindow) {
  qimgset::CSetWindow* win = app.NewSetWindow(FALSE);
  app.RegisterSetWindow(win);
  for (int i = 0; i < 2; ++i) {
    qimg::CPixels* p = app.CreatePixels(8, 8, 2);
    p->SetModified(true);
    win->Set->AddPixels(p);
  }
  win->Set->ListUpdated();
  vtest::PumpUntilIdle();
  // Removing all asks with No for all offered: Cancel at the first question.
  vtest::QueueAnswer(1, 5);
  vtest::CloseBox(win);
  vtest::PumpUntilIdle();
  ASSERT_EQ(SetWindows(), 1u);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(win->Set->ImageCount(), 2u);
  EXPECT_EQ(app.images.count, 2u);
  vtest::QueueAnswer(1, 7);
  vtest::QueueAnswer(1, 7);
  vtest::CloseBox(win);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(SetWindows(), 0u);
  EXPECT_TRUE(app.images.Empty());
}

BOOLEAN opened = FALSE;
BOOLEAN FakeImageWindow(qimg::CPixels* image) {
  image->Window = image;  // stands for the window
  opened = TRUE;
  return TRUE;
}

TEST_F(ImageSets, ActivatingALineShowsTheImageAndWindowNoticesFollow) {
  qimgset::TImageWindowOpener old = qimgset::SetImageWindowOpener(FakeImageWindow);
  qimgset::CSetWindow* win = app.NewSetWindow(FALSE);
  app.RegisterSetWindow(win);
  qimg::CPixels* p = app.CreatePixels(8, 8, 2);
  win->Set->AddPixels(p);
  win->Set->ListUpdated();
  vtest::PumpUntilIdle();
  const int32_t y = win->Set->rowHeight / 2;
  vtest::DoubleClick(win->Set, 10, y);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(opened);
  EXPECT_EQ(p->RefCount, 2u);
  EXPECT_EQ(win->Set->OpenedCount, 1u);
  EXPECT_EQ(win->Set->GetElem(1)->icon, appcore::iconImage);
  EXPECT_EQ(static_cast<qimgset::CStatusBar*>(win->statusBar)->Opened, 1u);
  // The window closes: the notice brings the line back.
  p->Window = nullptr;
  --p->RefCount;
  app.BroadcastNotification(p, qimgset::ntImageWindowClosed);
  vtest::PumpUntilIdle();
  EXPECT_EQ(win->Set->OpenedCount, 0u);
  EXPECT_EQ(win->Set->GetElem(1)->icon, appcore::iconEmpty);
  EXPECT_EQ(static_cast<qimgset::CStatusBar*>(win->statusBar)->Opened, 0u);
  qimgset::SetImageWindowOpener(old);

  // The real image window: it opens on the double click and the line follows.
  qimg::CPixels* q = app.CreatePixels(32, 24, 2);
  win->Set->AddPixels(q);
  win->Set->ListUpdated();
  vtest::PumpUntilIdle();
  vtest::DoubleClick(win->Set, 10, win->Set->rowHeight + y);
  vtest::PumpUntilIdle();
  ASSERT_NE(q->Window, nullptr);
  EXPECT_EQ(win->Set->GetElem(2)->icon, appcore::iconImage);
  EXPECT_EQ(win->Set->OpenedCount, 1u);
  static_cast<vwin::CWindow*>(q->Window)->Done();
  vtest::PumpUntilIdle();
  EXPECT_EQ(q->Window, nullptr);
  EXPECT_EQ(win->Set->OpenedCount, 0u);
  EXPECT_EQ(win->Set->GetElem(2)->icon, appcore::iconEmpty);
  EXPECT_EQ(q->RefCount, 1u);
  // The bare application object was the window's owner; it never runs Done.
  free(app.children);
  app.children = nullptr;
  app.childCount = app.childCapacity = 0;
}

}  // namespace

namespace {

TEST_F(ImageSets, TheMenuMakesSetsAndClosesThemAfterOneQuestionForUnsavedImages) {
  app.Send(vcore::evCommand, appcore::cmNewSet, nullptr);
  app.Send(vcore::evCommand, appcore::cmNewSet, nullptr);
  vtest::PumpUntilIdle();
  ASSERT_EQ(SetWindows(), 2u);
  // The first set holds an unsaved image: No keeps that set, the other closes.
  auto* first = static_cast<appcore::CImageSetListElem*>(app.imageSets.first)->Set;
  qimg::CPixels* p = app.CreatePixels(4, 4, 2);
  p->SetModified(true);
  first->AddPixels(p);
  vtest::QueueAnswer(1, vdlg::anNo);
  app.Send(vcore::evCommand, appcore::cmCloseAllSets, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(SetWindows(), 1u);
  // Yes: it closes with its image, without a question per image.
  vtest::QueueAnswer(1, vdlg::anYes);
  app.Send(vcore::evCommand, appcore::cmCloseAllSets, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(SetWindows(), 0u);
  EXPECT_TRUE(app.images.Empty());
}

}  // namespace

namespace {

TEST_F(ImageSets, NamesAreCutToTheBufferBetweenCharacters) {
  qimgset::CSetWindow* win = app.NewSetWindow(FALSE);
  app.RegisterSetWindow(win);
  std::snprintf(win->Set->Name, sizeof win->Set->Name, "%s", "M\xC3\xA9sier 31");  // "Mésier 31"
  struct {
    uint32_t high;
    const char* expected;
  } cases[] = {{1, "M"}, {2, "M"}, {3, "M\xC3\xA9"}, {40, "M\xC3\xA9sier 31"}};
  for (auto& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    win->Set->GetName(c.high, out);
    EXPECT_STREQ(out, c.expected) << c.high;
  }
  win->Set->Name[0] = 0;
  char out[8];
  win->Set->GetName(7, out);
  EXPECT_STREQ(out, "ImageSe");
}

}  // namespace
