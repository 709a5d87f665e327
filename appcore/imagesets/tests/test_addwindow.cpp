// The blink and combine windows driven as a user drives them: the pane
// layout, blinking with flags, keys and speed, closing mid-blink, and each
// combine tool's buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell/icons.h"
#include "testkit/jobs_fixture.h"
#include "imagesets/addwindow.h"
#include "image/imageview.h"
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
    appcore::LoadIcons();  // the tool boxes and rows show them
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
  // The layout, every box's text whole (the offsets' widest values) and a capture.
  static void CheckShown(vwin::CWindow* w, const char* png) {
    jobtest::CheckShown(w, png);
    EXPECT_EQ(vtest::TextFitReport(w), "") << png;
  }
  // A click on the row-th row (from 1) of the list.
  static void SelectRow(qaddtool::CImageListBox* list, uint32_t row) {
    vtest::Click(list, 20, int32_t(row - 1) * list->rowHeight + list->rowHeight / 2);
    vtest::PumpUntilIdle();
  }
  // The pointer rests near the star at image pixel (x, y), so the preview
  // finds it, and clicks there.
  static void ClickStar(qimg::CImageView* preview, double x, double y) {
    int32_t vx = int32_t(std::lround(x)), vy = int32_t(std::lround(y));
    preview->PixelsToView(&vx, &vy);
    vtest::MouseMove(preview, vx + 1, vy);
    vtest::Click(preview, vx + 1, vy);
    vtest::PumpUntilIdle();
  }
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
  CheckShown(w, "blink_three.png");
  // Blinking: the button registers the ticks; the second image is passed over.
  w->box->PressCommand(qaddtool::cmBlink);
  EXPECT_TRUE(list->Blinking);
  EXPECT_TRUE(vtest::HasTimer(list, vcore::evTimer, 0)) << "the list's own tick";
  // Ticks sent by hand from here on: no real one may fall between the keys.
  list->SetPeriod(600000);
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
  // The real ticks come at that period and step past the unflagged image.
  struct TWait {
    qaddtool::CImagePane* pane;
    qimg::CPixels* want;
  } wait{w->pane, img[2]};
  EXPECT_TRUE(vtest::PumpUntil(
      [](void* c) -> BOOLEAN {
        auto* t = static_cast<TWait*>(c);
        return Shown(t->pane) == t->want;
      },
      &wait, 10000));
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
    CheckShown(w, c.png);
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

namespace {

// Double-click and Enter are the list's toggle: the row's flag and icon flip
// and the row stays selected.
TEST_F(AddWindows, DoubleClickOrEnterTogglesTheRowsFlag) {
  for (bool blink : {true, false}) {
    qaddtool::CImageToolWindow* w = nullptr;
    qaddtool::CImageListBox* list = nullptr;
    if (blink) {
      auto* b = new qaddtool::CBlinkWindow;
      b->Init();
      list = b->List();
      w = b;
    } else {
      auto* a = new qaddtool::CImageAddWindow;
      a->Init(qaddtool::amMono);
      list = a->List();
      w = a;
    }
    Show(w);
    for (uint32_t s : {100u, 200u, 300u}) list->AddPixels(Stars(s));
    list->ListUpdated();
    const uint8_t initial = blink ? 1 : 0;
    ASSERT_NE(appcore::iconSkipBlink, nullptr);
    ASSERT_NE(appcore::iconImageBlink, nullptr);
    const int32_t row2 = list->rowHeight + list->rowHeight / 2;
    vtest::DoubleClick(list, 20, row2);
    vtest::PumpUntilIdle();
    EXPECT_EQ(list->ImageElemAt(2)->Flag, !initial) << blink;
    EXPECT_EQ(list->ImageElemAt(1)->Flag, initial) << blink;
    EXPECT_EQ(list->GetSelected(), 2u) << blink;
    EXPECT_EQ(list->GetElem(2)->icon, initial ? appcore::iconSkipBlink : appcore::iconImageBlink) << blink;
    EXPECT_EQ(list->GetElem(1)->icon, initial ? appcore::iconImageBlink : appcore::iconSkipBlink) << blink;
    if (blink) CheckShown(w, "blink_toggled.png");
    // Enter on the same row flips it back.
    vtest::Key(list, 0x0D);
    vtest::PumpUntilIdle();
    EXPECT_EQ(list->ImageElemAt(2)->Flag, initial) << blink;
    EXPECT_EQ(list->GetElem(2)->icon, list->GetElem(1)->icon) << blink;
    EXPECT_EQ(list->GetSelected(), 2u) << blink;
    vtest::CloseBox(w);
    vtest::PumpUntilIdle();
  }
}

// The preview of a combine list: the flagged images other than the selected
// one summed, plus the selected image, on the shifted canvas when there is
// one; checked against numpy's bottom-aligned, saturated sum.
TEST_F(AddWindows, ThePreviewSumsTheFlaggedImagesAndTheSelectedOne) {
  auto* w = new qaddtool::CImageAddWindow;
  w->Init(qaddtool::amMono);
  Show(w);
  qaddtool::CAddListBox* list = w->List();
  const struct {
    int32_t w, h;
    uint32_t top;
  } frames[] = {{40, 30, 40000}, {48, 24, 30000}, {36, 36, 20000}};
  qimg::CPixels* img[3];
  for (int i = 0; i < 3; ++i) {
    qimg::CPixels* p = app.CreatePixels(frames[i].w, frames[i].h, 2);
    std::mt19937 rng(7 + i);
    std::uniform_int_distribution<uint32_t> u(0, frames[i].top);
    for (int32_t k = 0; k < frames[i].w * frames[i].h; ++k) static_cast<uint16_t*>(p->Data)[k] = uint16_t(u(rng));
    p->CalculateNewProperties();
    std::snprintf(p->Path, sizeof p->Path, "/data/sum%d.fits", i);
    list->AddPixels(p);
    img[i] = p;
  }
  list->ListUpdated();
  auto rowY = [&](uint32_t row) { return int32_t(row - 1) * list->rowHeight + list->rowHeight / 2; };  // for double-clicks
  // Rows 1 and 3 take part, flagged by the list's toggle.
  vtest::DoubleClick(list, 20, rowY(1));
  vtest::DoubleClick(list, 20, rowY(3));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(list->AddElemAt(1)->Flag && !list->AddElemAt(2)->Flag && list->AddElemAt(3)->Flag);

  std::ofstream cases(File("cases.txt"));
  int files = 0;
  auto dump = [&](const void* data, int32_t dw, int32_t dh, uint32_t bpp) {
    const std::string name = "p" + std::to_string(files++) + ".raw";
    std::ofstream(File(name), std::ios::binary).write(static_cast<const char*>(data), std::streamsize(dw) * dh * bpp);
    return name;
  };
  auto record = [&](const char* name, std::vector<qimg::CPixels*> parts) {
    qimg::CPixels* r = w->pane->preview->Pixels;
    ASSERT_EQ(r, list->PreviewSum) << name;
    EXPECT_EQ(w->pane->preview->Mode & (qimg::vmMark1 | qimg::vmMark2), 0u) << name;  // no marking on a sum
    cases << "case " << name << " sum 0 " << dump(r->Data, r->Width, r->Depth, r->BytesPerPixel) << " " << r->Width
          << " " << r->Depth << " " << r->BytesPerPixel << "\n";
    for (qimg::CPixels* p : parts) {
      const bool s = p->ShiftedData != nullptr;
      const int32_t sw = s ? int32_t(p->ShiftedWidth) : p->Width, sh = s ? int32_t(p->ShiftedDepth) : p->Depth;
      cases << "image " << dump(p->Data, p->Width, p->Depth, 2) << " " << dump(s ? p->ShiftedData : p->Data, sw, sh, 2)
            << " " << p->Width << " " << p->Depth << " " << sw << " " << sh << " 2\n";
    }
  };
  // A flagged row selected counts once; an unflagged one is added to the rest.
  SelectRow(list, 3);
  record("flagged_selected", {img[0], img[2]});
  EXPECT_EQ(list->PreviewSum->Width, 40);
  EXPECT_EQ(list->PreviewSum->Depth, 36);
  SelectRow(list, 2);
  record("unflagged_selected", {img[0], img[1], img[2]});
  CheckShown(w, "combine_preview_sum.png");
  // A typed shift of the selected image: the sum is taken on the canvas.
  qaddtool::CParamStrip* strip = w->pane->strip;
  strip->offsetX->SetValue(5);
  strip->offsetY->SetValue(-3);
  strip->Send(vcore::evCommand, vcont::ceValueChanged, strip->offsetX);
  vtest::PumpUntilIdle();
  ASSERT_NE(img[1]->ShiftedData, nullptr);
  EXPECT_DOUBLE_EQ(list->AddElemAt(2)->OffsetX, 5);
  record("shifted", {img[0], img[1], img[2]});
  EXPECT_EQ(list->PreviewSum->Width, int32_t(img[1]->ShiftedWidth));
  cases.close();
  const std::string out = jobtest::RunCommand(std::string(jobtest::Python()) + " " +
                                              testsupport::SourceFolder(__FILE__) + "/combine_reference.py " + base);
  EXPECT_NE(out.find("3 cases checked"), std::string::npos) << out;
  EXPECT_EQ(out.find("differ"), std::string::npos) << out;
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
}

}  // namespace

namespace {

// Faint Gaussian stars on a flat sky, at (x, y) pairs.
void PaintStars(qimg::CPixels* p, std::initializer_list<std::pair<double, double>> stars) {
  auto* d = static_cast<uint16_t*>(p->Data);
  for (int32_t y = 0; y < p->Depth; ++y)
    for (int32_t x = 0; x < p->Width; ++x) {
      double v = 200;
      for (const auto& s : stars) v += 4000 * std::exp(-((x - s.first) * (x - s.first) + (y - s.second) * (y - s.second)) / 3.0);
      d[y * p->Width + x] = uint16_t(v + 0.5);
    }
  p->CalculateNewProperties();
}

// A star clicked in the preview on each image: the second image moves by the
// difference, shown in the strip's boxes.
TEST_F(AddWindows, StarsClickedInThePreviewShiftTheSecondImageOntoTheFirst) {
  auto* w = new qaddtool::CImageAddWindow;
  w->Init(qaddtool::amMono);
  Show(w);
  qaddtool::CAddListBox* list = w->List();
  qimg::CPixels* a = app.CreatePixels(64, 48, 2);
  qimg::CPixels* b = app.CreatePixels(64, 48, 2);
  PaintStars(a, {{30, 20}});
  PaintStars(b, {{33, 18}});
  list->AddPixels(a);
  list->AddPixels(b);
  list->ListUpdated();
  qimg::CImageView* preview = w->pane->preview;
  auto mark = [&](uint32_t row, double x, double y) {
    SelectRow(list, row);
    ASSERT_EQ(preview->Pixels, list->ElemAt(row)->Pixels) << row;
    ClickStar(preview, x, y);
  };
  mark(1, 30, 20);
  mark(2, 33, 18);
  qaddtool::CImageListElem* e = list->ImageElemAt(2);
  EXPECT_NEAR(list->ImageElemAt(1)->Star1X, 30, 0.05);
  EXPECT_NEAR(e->Star1X, 33, 0.05);
  EXPECT_NEAR(e->OffsetX, -3, 0.05);
  EXPECT_NEAR(e->OffsetY, 2, 0.05);
  EXPECT_NEAR(w->pane->strip->offsetX->GetValue(), -3, 0.05);
  EXPECT_NEAR(w->pane->strip->offsetY->GetValue(), 2, 0.05);
  ASSERT_NE(b->ShiftedData, nullptr);
  // b's star sits on a's on the canvas.
  double sx, sy, ax, ay;
  b->ShiftTransform.Transform(33, 18, &sx, &sy);
  a->ShiftTransform.Transform(30, 20, &ax, &ay);
  EXPECT_NEAR(sx, ax, 0.05);
  EXPECT_NEAR(sy, ay, 0.05);
  CheckShown(w, "combine_marked.png");
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
}

// With rotation the marks alternate between the first and second star, as the
// radio pair shows, even after looking at another image between two marks.
TEST_F(AddWindows, WithRotationTwoClickedStarsPerImageGiveTheTurn) {
  app.settings.ImageAdd.AllowRotation = 1;
  auto* w = new qaddtool::CImageAddWindow;
  w->Init(qaddtool::amMono);
  Show(w);
  qaddtool::CAddListBox* list = w->List();
  ASSERT_TRUE(w->box->IsCommandChecked(qaddtool::cmMarkStar1));
  // b is a turned 2 degrees about (48, 36) and moved by (1.5, -1).
  const double turn = 2 * 3.14159265358979323846 / 180, c = std::cos(turn), s = std::sin(turn);
  auto onB = [&](double x, double y) {
    return std::pair<double, double>{48 + c * (x - 48) - s * (y - 36) + 1.5, 36 + s * (x - 48) + c * (y - 36) - 1};
  };
  const std::pair<double, double> a1{30, 24}, a2{66, 46}, b1 = onB(30, 24), b2 = onB(66, 46);
  qimg::CPixels* a = app.CreatePixels(96, 72, 2);
  qimg::CPixels* b = app.CreatePixels(96, 72, 2);
  PaintStars(a, {a1, a2});
  PaintStars(b, {b1, b2});
  list->AddPixels(a);
  list->AddPixels(b);
  list->ListUpdated();
  qimg::CImageView* preview = w->pane->preview;
  auto select = [&](uint32_t row) { SelectRow(list, row); };
  auto click = [&](std::pair<double, double> at) { ClickStar(preview, at.first, at.second); };
  select(1);
  click(a1);
  EXPECT_TRUE(w->box->IsCommandChecked(qaddtool::cmMarkStar2));
  select(2);  // a look at the other frame keeps the pair's choice
  select(1);
  click(a2);
  EXPECT_TRUE(w->box->IsCommandChecked(qaddtool::cmMarkStar1));
  select(2);
  click(b1);
  click(b2);
  qaddtool::CImageListElem* ea = list->ImageElemAt(1);
  qaddtool::CImageListElem* eb = list->ImageElemAt(2);
  EXPECT_NEAR(ea->Star1X, a1.first, 0.05);
  EXPECT_NEAR(ea->Star2X, a2.first, 0.05);
  EXPECT_NEAR(eb->Star1Y, b1.second, 0.05);
  EXPECT_NEAR(eb->Star2Y, b2.second, 0.05);
  // The turn between the marked pairs, and near the true one (the marks are
  // centroids, a few hundredths of a pixel off).
  const double marked = std::atan2(ea->Star2Y - ea->Star1Y, ea->Star2X - ea->Star1X) -
                        std::atan2(eb->Star2Y - eb->Star1Y, eb->Star2X - eb->Star1X);
  EXPECT_NEAR(eb->Angle, marked, 1e-9);
  EXPECT_NEAR(eb->Angle * 180 / 3.14159265358979323846, -2, 0.15);
  EXPECT_NEAR(w->pane->strip->angle->GetValue(), eb->Angle * 180 / 3.14159265358979323846, 1e-9);
  // Both of b's stars land on a's on the canvas.
  for (const auto& [pa, pb] : {std::pair{a1, b1}, std::pair{a2, b2}}) {
    double ax, ay, bx, by;
    a->ShiftTransform.Transform(pa.first, pa.second, &ax, &ay);
    b->ShiftTransform.Transform(pb.first, pb.second, &bx, &by);
    EXPECT_NEAR(bx, ax, 0.1);
    EXPECT_NEAR(by, ay, 0.1);
  }
  CheckShown(w, "combine_marked_rotation.png");
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
}

}  // namespace
