// The blink and combine windows driven as a user drives them: the pane
// layout, blinking with flags, keys and speed, closing mid-blink, and each
// combine tool's buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "jobs_fixture.h"
#include "qaddtool/addwindow.h"
#include "qimg/imageview.h"
#include "views/vtool.h"

namespace {

using jobtest::JobTest;

TEST(AddPanes, TheSplitKeepsBothSidesUsable) {
  const struct {
    int32_t width, saved, left;
  } cases[] = {{200, 10, 97}, {200, 150, 97}, {600, 50, 125}, {600, 590, 475}, {600, 300, 300}};
  for (const auto& c : cases) EXPECT_EQ(qaddtool::PaneSplit(c.width, c.saved), c.left) << c.width << " " << c.saved;
}

class AddWindows : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    app.guiThread = GetCurrentThreadId();
    app.settings.Blink = appcore::TBlinkSettings{};
    app.settings.Blink.Window = {};
    app.settings.Blink.Window.x = 40;
    app.settings.Blink.Window.y = 40;
    app.settings.Blink.Window.w = 640;
    app.settings.Blink.Window.d = 420;
    app.settings.Blink.SplitPosition = 300;
    for (appcore::TCombineSettings* s : {&app.settings.ImageAdd, &app.settings.RGBAdd, &app.settings.RGBCombine}) {
      *s = appcore::TCombineSettings{};
      s->Window = app.settings.Blink.Window;
      s->SplitPosition = 300;
      s->Auto32Bits = 1;
    }
  }
  template <class W>
  W* Show(W* w) {
    view::PBackground->Register(w);
    w->Show();
    vtest::PumpUntilIdle();
    return w;
  }
  qimg::CPixels* Stars(uint32_t seed) {
    qimg::CPixels* p = Ramp(64, 48, seed);
    std::snprintf(p->Path, sizeof p->Path, "/data/frame%u.fits", seed);
    return p;
  }
  static qimg::CPixels* Shown(qaddtool::CImagePane* pane) { return pane->preview->Pixels; }
};

TEST_F(AddWindows, BlinkStepsOverUnflaggedImagesAndStopsWhenClosed) {
  auto* w = new qaddtool::CBlinkWindow;
  w->Init();
  Show(w);
  qaddtool::CBlinkListBox* list = w->List();
  ASSERT_NE(list, nullptr);
  qimg::CPixels* img[3] = {Stars(100), Stars(200), Stars(300)};
  for (qimg::CPixels* p : img) list->AddPixels(p);
  list->ListUpdated();
  list->ImageElemAt(2)->Flag = 0;
  list->RefreshLines();
  EXPECT_EQ(list->GetCount(), 3u);
  // The list's selection shows the image.
  vtest::Click(list, 20, list->rowHeight / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Shown(w->pane), img[0]);
  jobtest::CheckShown(w, "blink_three.png");
  // Blinking: the button registers the ticks; the second image is passed over.
  w->box->PressCommand(qaddtool::cmBlink);
  EXPECT_TRUE(list->Blinking);
  EXPECT_TRUE(vtest::HasTimer(list, vcore::evTimer, 0) || vtest::TimerCount() > 0);
  std::vector<qimg::CPixels*> seen;
  for (int i = 0; i < 4; ++i) {
    list->Send(vcore::evTimer, 0, nullptr);
    seen.push_back(Shown(w->pane));
  }
  EXPECT_EQ(seen, (std::vector<qimg::CPixels*>{img[2], img[0], img[2], img[0]}));
  // Down reaches the unflagged image; Left goes back over it.
  vtest::Key(w->pane, 0x28);
  EXPECT_EQ(Shown(w->pane), img[1]);
  vtest::Key(w->pane, 0x25);
  EXPECT_EQ(Shown(w->pane), img[0]);
  // Speed 3: a period of 333 ms, taken at once.
  w->pane->strip->speed->SetValue(3);
  w->pane->strip->Send(vcore::evCommand, vcont::ceValueChanged, w->pane->strip->speed);
  EXPECT_EQ(list->Period, 333u);
  // Closing mid-blink leaves no tick behind.
  const uint32_t timers = vtest::TimerCount();
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::TimerCount(), timers - 1);
  EXPECT_EQ(vtest::FindWindowByTitle("Blink Images"), nullptr);
}

TEST_F(AddWindows, EachCombineToolOffersItsButtonsAndOpensItsResult) {
  const struct {
    qaddtool::TAddMode mode;
    const char* title;
    const char* png;
    uint32_t command;  // a button of the tool, pressed
    bool median;
  } cases[] = {
      {qaddtool::amMono, "Combine Monochrome Images", "combine_mono.png", qaddtool::cmMedian, true},
      {qaddtool::amColor, "Combine Color Images", "combine_color.png", qaddtool::cmSum, false},
      {qaddtool::amLRGB, "Create Color Image from (L)RGB Components", "combine_lrgb.png", qaddtool::cmSum, false},
  };
  for (const auto& c : cases) {
    auto* w = new qaddtool::CImageAddWindow;
    w->Init(c.mode);
    Show(w);
    EXPECT_EQ(vtest::FindWindowByTitle(c.title), w);
    EXPECT_EQ(w->box->FindCommand(qaddtool::cmMedian) != nullptr, c.mode != qaddtool::amLRGB);
    EXPECT_EQ(w->box->FindCommand(qaddtool::cmSaveGIFs) != nullptr, c.mode == qaddtool::amMono);
    EXPECT_EQ(w->box->FindCommand(qaddtool::cmMarkRed) != nullptr, c.mode == qaddtool::amLRGB);
    qaddtool::CAddListBox* list = w->List();
    for (uint32_t seed : {100u, 400u, 250u}) {
      qimg::CPixels* p = Stars(seed);
      if (c.mode == qaddtool::amColor) {
        p->InitRGB(64, 48, 2);
        for (qimg::CPixels* q : {p->Red, p->Green, p->Blue}) {
          std::memcpy(q->Data, p->Data, 64 * 48 * 2);
          q->CalculateNewProperties();
        }
      }
      list->AddPixels(p);
    }
    list->ListUpdated();
    jobtest::CheckShown(w, c.png);
    const uint32_t before = app.images.count;
    ASSERT_TRUE(w->box->PressCommand(c.command)) << c.title;
    vtest::PumpUntilIdle();
    ASSERT_EQ(app.images.count, before + 1) << c.title;
    qimg::CPixels* r = static_cast<qimg::CPixels*>(app.images.last);
    if (c.median) {
      EXPECT_EQ(static_cast<uint16_t*>(r->Data)[0], 250);  // the middle of 100, 250, 400
    } else {
      EXPECT_STREQ(r->OperationNote, "sum of multiple images");
    }
    // The result opened in its own window.
    ASSERT_NE(r->Window, nullptr);
    static_cast<vwin::CWindow*>(r->Window)->Done();
    vtest::CloseBox(w);
    vtest::PumpUntilIdle();
  }
  // This application object is never shown or closed: the child array that
  // opening the windows gave it is let go here.
  std::free(app.children);
  app.children = nullptr;
  app.childCapacity = 0;
}

}  // namespace

namespace {

TEST_F(AddWindows, TheSubPixelBoxCutsTheOffsetsToItsSteps) {
  auto* w = new qaddtool::CImageAddWindow;
  w->Init(qaddtool::amMono);
  Show(w);
  qaddtool::CParamStrip* strip = w->pane->strip;
  EXPECT_EQ(strip->subPixel->GetSelIndex(), 3u);  // the combine list's 16 steps
  strip->offsetX->SetValue(2.37);
  strip->offsetY->SetValue(-1.30);
  strip->subPixel->SetSelIndex(5);  // "1/4 px"
  strip->Send(vcore::evCommand, vcont::ceValueChanged, strip->subPixel);
  EXPECT_EQ(w->List()->SubPixelSteps, 4u);
  EXPECT_DOUBLE_EQ(strip->offsetX->GetValue(), 2.25);
  EXPECT_DOUBLE_EQ(strip->offsetY->GetValue(), -1.25);
  EXPECT_DOUBLE_EQ(strip->offsetX->step, 0.25);
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
}

// A blink tick during the alignment would show shifted copies the worker is
// replacing: the ticks pause for the job and come back after it.
TEST_F(AddWindows, BlinkingPausesWhileTheAlignmentRuns) {
  auto* w = new qaddtool::CBlinkWindow;
  w->Init();
  Show(w);
  qaddtool::CBlinkListBox* list = w->List();
  for (uint32_t s : {100u, 200u}) list->AddPixels(Stars(s));
  list->ListUpdated();
  w->box->PressCommand(qaddtool::cmBlink);
  ASSERT_TRUE(list->Blinking);
  const uint32_t blinking = vtest::TimerCount();
  struct TSeen {
    uint32_t timers = 99;
  } seen;
  jobtest::CLater later(
      [](void* c) {
        static_cast<TSeen*>(c)->timers = vtest::TimerCount();
        if (vwin::CWindow* job = vtest::FindWindowByTitle("Alignment in progress")) vtest::CloseBox(job);
      },
      &seen);
  list->Options &= ~uint32_t(qimgset::aoShift);
  w->box->PressCommand(qimgset::cmAlign);
  vtest::PumpUntilIdle();
  EXPECT_EQ(seen.timers, blinking - 1);  // none for the list while the job ran
  EXPECT_EQ(vtest::TimerCount(), blinking);
  EXPECT_TRUE(list->Blinking);
  later.Done();
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
}

}  // namespace
