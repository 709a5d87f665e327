// The image list box driven as the user drives it: removal questions with No
// for all and Cancel, the Delete key, and the pick list of open images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "testsupport/testsupport.h"
#include "views/vcont.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "testkit/script.h"
#include "win/sync.h"

namespace {

void Quiet(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {}

constexpr auto& R = vlayout::Rect;

using settest::CScript;

// Answers the message boxes in order and records the button set of each;
// past the answers given, boxes are left to the queued answers.
struct Answers : vtest::CBoxScript {
  explicit Answers(const std::vector<int32_t>& a) {
    answers.assign(a.begin(), a.end());
    otherwise = -1;
    Install();
  }
};

class ListBox : public testing::Test {
 protected:
  appcore::CTAVO app;
  CScript script;
  vwin::CWindow* win = nullptr;
  qimgset::CPixelsListBox* list = nullptr;
  testsupport::CTempFolder folder{"tavo_listbox"};
  char base[64] = "";
  appcore::TMessageSink sink = nullptr;

  void SetUp() override {
    ASSERT_LT(folder.Path().size(), sizeof base);
    std::strcpy(base, folder.Path().c_str());
    ASSERT_TRUE(app.swap.Open(sizeof base, base));
    app.guiThread = GetCurrentThreadId();
    appcore::PTAVO = &app;
    // A main window closed by an earlier test leaves the loop quitting, which
    // would end every modal run at once.
    view::PBackground->quitting = FALSE;
    sink = appcore::SetMessageSink(Quiet);
    vtest::ClearAnswers();
    win = new vwin::CWindow;
    win->InitClient(R(60, 60, 260, 300), vwin::wsCaption | vwin::wsCloseBox, "List");
    list = new qimgset::CPixelsListBox;
    list->Init(R(0, 0, 260, 300));
    win->Register(list);
    view::PBackground->Register(win);
    win->Show();
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    script.Done();
    if (list->owner) list->owner->Forget(list);
    list->Done();
    delete list;
    win->Done();
    qimg::CPixels* p = nullptr;
    while (app.images.GetFirst(&p)) {
      p->RefCount = 1;
      app.FreePixels(&p, nullptr, TRUE);
    }
    appcore::SetMessageSink(sink);
    appcore::PTAVO = nullptr;
    app.swap.Close();
    vtest::ClearAnswers();
    vtest::PumpUntilIdle(200);
  }
  qimg::CPixels* AddImage(bool modified) {
    qimg::CPixels* p = app.CreatePixels(4, 4, 2);
    p->SetModified(modified);
    EXPECT_TRUE(list->AddPixels(p));
    list->ListUpdated();
    return p;
  }
};

TEST_F(ListBox, RemovingAllOffersNoForAllAndItSilencesTheRest) {
  for (int i = 0; i < 4; ++i) AddImage(true);
  AddImage(false);
  Answers boxes{{7, 8}};  // No, then No for all
  list->Send(vcore::evCommand, qimgset::cmRemoveAll, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(boxes.buttons, (std::vector<uint32_t>{8, 8}));  // both offered No for all
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(list->ImageCount(), 0u);
  EXPECT_TRUE(app.images.Empty());  // nothing asked after No for all, nothing saved
}

TEST_F(ListBox, CancelStopsTheRemovalAndKeepsTheRest) {
  qimg::CPixels* a = AddImage(true);
  AddImage(true);
  AddImage(true);
  {
    Answers boxes{{5}};
    list->Send(vcore::evCommand, qimgset::cmRemoveAll, nullptr);
    vtest::PumpUntilIdle();
    EXPECT_EQ(boxes.buttons, std::vector<uint32_t>{8});
  }
  EXPECT_EQ(list->GetCount(), 3u);
  EXPECT_EQ(app.images.count, 3u);
  EXPECT_EQ(a->RefCount, 1u);

  // Removing the selected line asks the plain question: Yes, No, Cancel.
  list->SetSelected(2);
  {
    Answers boxes{{7}};
    list->Send(vcore::evCommand, qimgset::cmRemoveSelected, nullptr);
    vtest::PumpUntilIdle();
    EXPECT_EQ(boxes.buttons, std::vector<uint32_t>{7});
  }
  EXPECT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->ElemAt(1)->Pixels, a);

  // The Delete key asks first; No keeps the line.
  vtest::Click(list, 10, list->rowHeight / 2);
  vtest::PumpUntilIdle();
  vtest::QueueAnswer(1, 7);
  vtest::Key(list, 0x2E);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(list->GetCount(), 2u);
  a->SetModified(false);
  vtest::QueueAnswer(1, 6);
  vtest::Key(list, 0x2E);
  vtest::PumpUntilIdle();
  EXPECT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(app.images.count, 1u);
}

TEST_F(ListBox, AnImageListedTwiceKeepsOneLineAndOneReference) {
  qimg::CPixels* p = AddImage(false);
  ++p->RefCount;  // the caller's reference for the second add
  EXPECT_FALSE(list->AddPixels(p));
  EXPECT_EQ(p->RefCount, 1u);
  EXPECT_EQ(list->GetCount(), 1u);
  // A save renames the line.
  std::snprintf(p->Path, sizeof p->Path, "/data/m42.fits");
  app.BroadcastNotification(p, appcore::ntImageSaved);
  EXPECT_STREQ(list->GetElem(1)->name, "/data/m42.fits");
}

// The pick list: its window and lines as shown.
qimgset::CPixelsPickList* Pick() {
  return static_cast<qimgset::CPixelsPickList*>(vtest::FindWindowByTitle("Choose from opened images"));
}

TEST_F(ListBox, PickListChoosesByFilterAndRoundedExposure) {
  struct {
    const char* filter;
    double exposure;
  } images[] = {{"R", 32.3}, {"R", 32.3}, {"G", 0.0015}, {"", 32.3}};
  std::vector<qimg::CPixels*> open;
  for (auto& i : images) {
    qimg::CPixels* p = app.CreatePixels(4, 4, 2);
    std::strcpy(p->Filter, i.filter);
    p->ExposureTime = i.exposure;
    open.push_back(p);
  }
  script.Then([&] {
    qimgset::CPixelsPickList* pick = Pick();
    if (!pick) return false;
    EXPECT_EQ(vtest::LayoutReport(pick), "");
    EXPECT_EQ(vtest::TextFitReport(pick), "");  // the title whole in the caption
    EXPECT_TRUE(vtest::CaptureWindow(pick, testsupport::CaptureFile("picklist.png").c_str()));
    EXPECT_EQ(pick->List->GetCount(), 4u);
    // Filters G and R; exposures 0.002 s (1.5 ms rounds up) and 32.300 s.
    EXPECT_EQ(pick->FilterBox->GetCount(), 3u);
    EXPECT_STREQ(pick->FilterBox->GetItemText(1), "<ignore>");
    EXPECT_STREQ(pick->FilterBox->GetItemText(2), "G");
    EXPECT_EQ(pick->ExposureBox->GetCount(), 3u);
    EXPECT_STREQ(pick->ExposureBox->GetItemText(2), "0.002 s");
    EXPECT_STREQ(pick->ExposureBox->GetItemText(3), "32.300 s");
    EXPECT_NE(pick->SelectButton, nullptr);
    // 32.300 s and filter R: the first two.
    pick->ExposureBox->ChooseItem(3);
    pick->FilterBox->ChooseItem(3);
    vtest::Click(pick->SelectButton, 4, 4);
    vtest::PumpUntilIdle();
    EXPECT_TRUE(pick->List->GetSelectionStatus(1));
    EXPECT_TRUE(pick->List->GetSelectionStatus(2));
    EXPECT_FALSE(pick->List->GetSelectionStatus(3));
    EXPECT_FALSE(pick->List->GetSelectionStatus(4));
    // 0.002 s alone: the 1.5 ms image.
    pick->FilterBox->ChooseItem(1);
    pick->ExposureBox->ChooseItem(2);
    vtest::Click(pick->SelectButton, 4, 4);
    vtest::PumpUntilIdle();
    EXPECT_EQ(pick->List->SelectedCount(), 1u);
    EXPECT_TRUE(pick->List->GetSelectionStatus(3));
    // Nothing chosen selects nothing; All selects everything.
    pick->ExposureBox->ChooseItem(1);
    vtest::Click(pick->SelectButton, 4, 4);
    vtest::PumpUntilIdle();
    EXPECT_EQ(pick->List->SelectedCount(), 0u);
    vtest::Click(pick->AllButton, 4, 4);
    vtest::PumpUntilIdle();
    EXPECT_EQ(pick->List->SelectedCount(), 4u);
    vtest::Click(pick->NoneButton, 4, 4);
    vtest::PumpUntilIdle();
    EXPECT_EQ(pick->List->SelectedCount(), 0u);
    pick->List->SetSelectionStatus(3, TRUE);
    pick->List->SetSelectionStatus(4, TRUE);
    vtest::Click(pick->OKButton, 4, 4);
    return true;
  });
  list->Send(vcore::evCommand, qimgset::cmAddOpened, nullptr);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(script.steps.empty());
  ASSERT_EQ(list->ImageCount(), 2u);
  EXPECT_EQ(list->ElemAt(1)->Pixels, open[2]);
  EXPECT_EQ(list->ElemAt(2)->Pixels, open[3]);
  EXPECT_EQ(open[2]->RefCount, 2u);
  EXPECT_EQ(open[0]->RefCount, 1u);
  EXPECT_EQ(Pick(), nullptr);
}

TEST_F(ListBox, PickListWithOneFilterAndExposureHasNoChoicesAndEscapeCancels) {
  for (int i = 0; i < 2; ++i) {
    qimg::CPixels* p = app.CreatePixels(4, 4, 2);
    std::strcpy(p->Filter, "V");
    p->ExposureTime = 10;
  }
  script.Then([] {
    qimgset::CPixelsPickList* pick = Pick();
    if (!pick) return false;
    EXPECT_EQ(vtest::LayoutReport(pick), "");
    EXPECT_EQ(vtest::TextFitReport(pick), "");
    EXPECT_EQ(pick->FilterBox, nullptr);
    EXPECT_EQ(pick->ExposureBox, nullptr);
    EXPECT_EQ(pick->SelectButton, nullptr);
    vtest::Click(pick->AllButton, 4, 4);
    vtest::Key(pick->List, 0x1B);
    return true;
  });
  list->Send(vcore::evCommand, qimgset::cmAddOpened, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(script.steps.empty());
  EXPECT_EQ(list->ImageCount(), 0u);
}

}  // namespace
