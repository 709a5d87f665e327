// The data-view protocol: plug-in registry, file commands through the dialogs,
// the saved flag, and the commands between a data view and its window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>

#include "testsupport/testsupport.h"
#include "views/vdata.h"
#include "views/vdlg.h"
#include "views_fixture.h"
#include "vtest/vtest.h"

namespace {

// CNoteView keeps its whole document in one string, so a test can set or read the content directly
// and see what a command did to it. The registry test reaches such a view through a plug-in table,
// while the others build it themselves with DataWindow::Make and end with Drop. Commands have
// taken effect when Send returns. The dialogs they raise take answers from a queue, so the answers
// must be queued before Send, in the order in which the dialogs appear.
std::string ReadAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class CNoteView : public vdata::CDataView {
 public:
  std::string text;
  BOOLEAN failSave = 0;
  void GetDataId(char* id) override { memcpy(id, ".NTE", 4); }
  void Clear() override { text.clear(); }
  BOOLEAN DataEmpty() override { return text.empty(); }
  // The string is sized to the whole stream and then filled in place, so the old text is already
  // gone if the read fails. An empty stream gives an empty document.
  BOOLEAN OpenStream(vstream::CStream* s, uint32_t, char*) override {
    text.assign(size_t(s->Size()), 0);
    return s->ReadAll(vstream::smText, text.data(), uint32_t(text.size()));
  }
  BOOLEAN SaveStream(vstream::CStream* s, uint32_t, char* err) override {
    // Returns before a byte is written. The word put in err is what the save test later looks for
    // in the message box.
    if (failSave) {
      strcpy(err, "refused");
      return 0;
    }
    return s->WriteAll(vstream::smText, text.data(), uint32_t(text.size()));
  }
};

// The view is on the heap and already initialised; whoever gets it ends it with Done and then
// delete, as the registry test does.
vdata::CDataView* MakeNote() {
  auto* v = new CNoteView;
  v->Init(R(0, 0, 100, 80), 0, 4, "Note");
  return v;
}
// high is the highest index of name, not its size, hence the + 1 for snprintf: with high 4, "Note"
// and its NUL just fit.
void NoteInfo(uint32_t high, char* name, vgr::TIcon** icon) {
  snprintf(name, size_t(high) + 1, "Note");
  if (icon) *icon = nullptr;
}
void NoteId(char* id) { memcpy(id, ".NTE", 4); }
// Steps through the ids: the nil id gives .NTE and any other id gives nil, so a caller that starts
// with nil sees one id and then the end.
void NoteOpenId(uint32_t, char* id) {
  if (vdata::IsNilId(id)) memcpy(id, ".NTE", 4);
  else memcpy(id, vdata::NilId, 4);
}
void NotePrepend(char* id) { memcpy(id, vdata::NilId, 4); }
uint32_t NoteVersion() { return 1024; }
// The registry hands back this very address, so the table must outlive its registration.
const vdata::TDataViewPlugin kNotePlugin = {MakeNote, NoteInfo, NoteId, NoteOpenId, NotePrepend, NoteVersion};

void WriteFile(const std::string& p, const char* text) {
  FILE* f = fopen(p.c_str(), "wb");
  fputs(text, f);
  fclose(f);
}

TEST(VData, PluginRegistryFindsKindsByIdAndExtension) {
  ASSERT_TRUE(vdata::RegisterDataViewPlugin(&kNotePlugin));
  EXPECT_EQ(vdata::FindDataViewPlugin(".NTE"), &kNotePlugin);
  // The extension matches the id although the letter case differs.
  EXPECT_EQ(vdata::FindPluginForFile("/x/y/readme.nte"), &kNotePlugin);
  EXPECT_EQ(vdata::FindPluginForFile("/x/y/readme.txt"), nullptr);
  // Only the last part of the path counts: a dot in a folder name is no extension.
  EXPECT_EQ(vdata::FindPluginForFile("/x.nte/readme"), nullptr);
  // another table with the same id is refused
  vdata::TDataViewPlugin twin = kNotePlugin;
  EXPECT_FALSE(vdata::RegisterDataViewPlugin(&twin));
  vdata::TDataViewPlugin broken = kNotePlugin;
  broken.InitDataView = nullptr;
  EXPECT_FALSE(vdata::RegisterDataViewPlugin(&broken));
  vdata::CDataView* v = vdata::CreateDataView(".NTE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->dataName, "Note");
  v->Done();
  delete v;
  EXPECT_FALSE(vdata::LoadDataViewLibrary("../evil"));
  vdata::ForgetDataViewPlugin(&kNotePlugin);
  EXPECT_EQ(vdata::FindDataViewPlugin(".NTE"), nullptr);
}

// Both pointers are null until Make runs. Drop ends only the window and clears neither pointer.
struct DataWindow {
  CNoteView* view = nullptr;
  vdata::CDataWindow* win = nullptr;
  void Make() {
    view = new CNoteView;
    view->Init(R(0, 0, 200, 150), 0, 4, "Note");
    win = vdata::GetDataWindow(view, R(50, 50, 320, 240), 0);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
  }
  void Drop() {
    win->Done();
    vtest::PumpUntilIdle(200);
  }
};

// The steps build on each other: the name set by Open is used by the later saves, and the text
// left by one step is checked in the next.
TEST(VData, OpenAndSaveCommandsGoThroughTheDialogs) {
  DataWindow d;
  d.Make();
  testsupport::CTempFolder tmp("vdata");
  std::string dir = tmp.Path(), path = dir + "/a.nte";
  WriteFile(path, "first");
  // Answers left by an earlier test would otherwise be taken first.
  vtest::ClearAnswers();
  // The first number is the dialog kind (1 message box, 2 open, 3 save), the second the answer: 1
  // accepts a file dialog, while a message box takes a button code such as 4 for OK.
  vtest::QueueAnswer(2, 1, path.c_str());
  d.view->Send(vcore::evCommand, vdata::cmFileOpen, nullptr);
  EXPECT_EQ(d.view->text, "first");
  EXPECT_STREQ(d.view->fileName, path.c_str());
  EXPECT_TRUE(d.view->IsSaved());

  // Saved through a link to a file of mode 0640: the link stays, the mode too.
  chmod(path.c_str(), 0640);
  const std::string link = dir + "/link.nte";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  char linkName[260];
  std::snprintf(linkName, sizeof linkName, "%s", link.c_str());
  char err[128];
  d.view->text = "second";
  ASSERT_TRUE(d.view->Save(sizeof linkName - 1, linkName, sizeof err - 1, err)) << err;
  struct stat st {};
  // lstat looks at the link itself; the stat below follows it to the file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadAll(path), "second");

  d.view->text = "second";
  // Assigning text directly cannot touch the saved flag, so it is cleared by hand.
  d.view->SetSaved(0);
  d.view->Send(vcore::evCommand, vdata::cmFileSave, nullptr);  // has a name: no dialog
  EXPECT_TRUE(d.view->IsSaved());
  d.view->failSave = 1;
  d.view->text = "third";
  d.view->SetSaved(0);
  vtest::QueueAnswer(1, 4);
  d.view->Send(vcore::evCommand, vdata::cmFileSave, nullptr);
  EXPECT_FALSE(d.view->IsSaved());  // a failed save is not shown as saved
  EXPECT_EQ(vtest::LastDialogKind(), 1u);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("refused"), std::string::npos);
  // The old file is as it was and no temporary file stays beside it.
  EXPECT_EQ(ReadAll(path), "second");
  size_t entries = 0;
  // Adds one for each name that starts with a dot; a.nte and link.nte add nothing.
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0u);
  d.view->failSave = 0;
  // Matches the text on disk again, and is what must survive the cancelled New further down.
  d.view->text = "second";

  // Save As adds the extension of the chosen filter
  vtest::QueueAnswer(3, 1, (dir + "/b").c_str());
  d.view->Send(vcore::evCommand, vdata::cmFileSaveAs, nullptr);
  EXPECT_STREQ(d.view->fileName, (dir + "/b").c_str());  // the "All files" filter adds nothing
  FILE* f = fopen((dir + "/b").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);

  // New on a modified document asks first; Cancel keeps everything
  d.view->SetSaved(0);
  vtest::QueueAnswer(1, 5);
  d.view->Send(vcore::evCommand, vdata::cmFileNew, nullptr);
  EXPECT_EQ(d.view->text, "second");
  vtest::QueueAnswer(1, 7);  // No: discard
  d.view->Send(vcore::evCommand, vdata::cmFileNew, nullptr);
  EXPECT_TRUE(d.view->DataEmpty());
  EXPECT_TRUE(d.view->IsSaved());
  EXPECT_EQ(vtest::PendingAnswers(), 0u);

  // a file that cannot be opened is reported, the document stays
  vtest::QueueAnswer(2, 1, (dir + "/missing.nte").c_str());
  // Two dialogs follow from one command: the file dialog, then the box that reports the failure.
  vtest::QueueAnswer(1, 4);
  d.view->text = "kept";
  d.view->Send(vcore::evCommand, vdata::cmFileOpen, nullptr);
  EXPECT_EQ(d.view->text, "kept");
  EXPECT_NE(std::string(vtest::LastDialogText()).find("missing.nte"), std::string::npos);
  d.Drop();
}

TEST(VData, WindowTitleLockAndViewExchange) {
  DataWindow d;
  d.Make();
  // The number is the count of characters to take: 12 is all of this title, while 3 of "Other"
  // below gives "Oth".
  d.view->SetWinTitle(12, "Note - a.nte");
  EXPECT_STREQ(d.win->title, "Note - a.nte");
  d.win->Send(vcore::evCommand, vdata::cmLockTitle, nullptr);
  d.view->SetWinTitle(5, "Other");
  EXPECT_STREQ(d.win->title, "Note - a.nte");
  d.win->Send(vcore::evCommand, vdata::cmUnlockTitle, nullptr);
  d.view->SetWinTitle(3, "Other");
  EXPECT_STREQ(d.win->title, "Oth");

  auto* second = new CNoteView;
  second->Init(R(0, 0, 50, 50), 0, 4, "Note");
  vcore::TEvent e;
  // The event carries the new view in and the old one out: the window rewrites both code and data.
  // It goes straight to ReceiveEvent so that the reply can be read from e.
  vcore::InitEvent(&e, vcore::evCommand, vdata::cmExchangeView, second);
  d.win->ReceiveEvent(&e);
  EXPECT_EQ(e.code, vdata::cmViewReturned);
  EXPECT_EQ(e.data, d.view);
  EXPECT_EQ(d.win->dataView, second);
  EXPECT_EQ(d.win->container->dataView, second);
  // the new view fills the container, less the bars
  EXPECT_GT(second->rect.width, 100);
  // The exchanged view now belongs to the test, which must free it; d.view is then moved on so
  // that it does not dangle.
  d.view->Done();
  delete d.view;
  d.view = second;
  d.Drop();
}

TEST(VData, LogicalScrollingAndPrintPages) {
  DataWindow d;
  d.Make();
  d.view->NewLogDim(vdata::TLogCoord{400, 1000});
  EXPECT_EQ(d.view->logSize.y, d.view->rect.height);
  vtest::Wheel(d.view, 10, 10, -120);
  vtest::PumpUntilIdle();
  EXPECT_EQ(d.view->logPos.y, 3);
  // One notch of -120 moved the view down by 3, so three notches back would give 3 - 9 = -6, which
  // is held at 0.
  vtest::Wheel(d.view, 10, 10, 360);
  vtest::PumpUntilIdle();
  EXPECT_EQ(d.view->logPos.y, 0);  // not above the top
  int32_t page = d.view->logSize.y;
  // Rounds up so that a partly filled last page counts: with a page of 300, 1299 / 300 gives 4
  // where plain division gives 3.
  uint32_t expected = uint32_t((1000 + page - 1) / page);
  EXPECT_EQ(d.view->CountPrintPages(), expected);
  d.view->NewLogPos(vdata::TLogCoord{0, 0});
  // printing goes to a PDF file, page by page; the view comes back as it was
  testsupport::CTempFolder tmp("vdata");
  std::string dir = tmp.Path(), pdf = dir + "/out.pdf";
  vcom::CRect before = d.view->rect;
  char err[64];
  ASSERT_TRUE(vdata::PrintDataView(d.view, pdf.c_str(), sizeof err - 1, err)) << err;
  FILE* f = fopen(pdf.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Five zeroed bytes for a read of four, so the string compare below finds its NUL.
  char head[5] = {};
  EXPECT_EQ(fread(head, 1, 4, f), 4u);
  fclose(f);
  EXPECT_STREQ(head, "%PDF");
  EXPECT_TRUE(d.view->rect.Equals(&before));
  EXPECT_EQ(d.view->logPos.y, 0);
  EXPECT_FALSE(d.view->state & view::vsPrinting);
  std::string bad = dir + "/no/such/dir/out.pdf";
  EXPECT_FALSE(vdata::PrintDataView(d.view, bad.c_str(), sizeof err - 1, err));
  EXPECT_NE(err[0], 0);
  d.Drop();
}

}  // namespace
