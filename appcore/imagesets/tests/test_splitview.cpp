// The splitter bar: drags report positions to the parent, held inside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagesets/splitview.h"
#include "vtest/vtest.h"
#include "views/vlayout.h"

namespace {

constexpr auto& R = vlayout::Rect;

// A pane that records what its bars report and lays nothing out.
class CPane : public view::CNodeView {
 public:
  std::vector<std::pair<uint32_t, int64_t>> moves;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evRequest &&
        (e->code == qaddtool::cmSplitMovedX || e->code == qaddtool::cmSplitMovedY)) {
      moves.emplace_back(e->code, e->data2);
      StopEvent(e);
      return;
    }
    view::CNodeView::ReceiveEvent(e);
  }
};

class SplitView : public testing::Test {
 protected:
  vwin::CWindow* win = nullptr;
  CPane* pane = nullptr;
  qaddtool::CSplitView* vbar = nullptr;
  qaddtool::CSplitView* hbar = nullptr;

  void SetUp() override {
    win = new vwin::CWindow;
    win->InitClient(R(40, 40, 320, 240), vwin::wsCaption | vwin::wsCloseBox, "Split");
    pane = new CPane;
    pane->Init(R(10, 10, 300, 220));
    win->Register(pane);
    vbar = new qaddtool::CSplitView;
    vbar->Init(R(100, 0, qaddtool::SplitWidth, 220));
    pane->Register(vbar);
    hbar = new qaddtool::CSplitView;
    hbar->orientation = 1;
    hbar->Init(R(120, 150, 180, qaddtool::SplitWidth));
    pane->Register(hbar);
    view::PBackground->Register(win);
    win->Show();
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    win->Done();
    for (view::CView* v : {static_cast<view::CView*>(pane), static_cast<view::CView*>(vbar),
                           static_cast<view::CView*>(hbar)}) {
      if (!(v->state & view::vsDone)) v->Done();
      delete v;
    }
    vtest::PumpUntilIdle(200);
  }
};

TEST_F(SplitView, DragsReportPositionsInTheParentAndStopAtTheRelease) {
  EXPECT_EQ(vtest::LayoutReport(win), "");
  // A vertical bar: press 2 pixels into it, move 60 to the right in 4 steps.
  vtest::Drag(vbar, 2, 50, 62, 50);
  vtest::PumpUntilIdle();
  ASSERT_FALSE(pane->moves.empty());
  for (auto& m : pane->moves) EXPECT_EQ(m.first, qaddtool::cmSplitMovedX);
  EXPECT_EQ(pane->moves.back().second, 100 + 62);  // the pointer's x in the pane
  EXPECT_EQ(vbar->rect.left, 100);                 // the bar never moves itself
  const size_t n = pane->moves.size();
  vtest::MouseMove(vbar, 30, 50);  // after the release: nothing reported
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->moves.size(), n);

  pane->moves.clear();
  vtest::Drag(hbar, 20, 3, 20, -40);
  vtest::PumpUntilIdle();
  ASSERT_FALSE(pane->moves.empty());
  for (auto& m : pane->moves) EXPECT_EQ(m.first, qaddtool::cmSplitMovedY);
  EXPECT_EQ(pane->moves.back().second, 150 - 40);
  EXPECT_EQ(hbar->rect.top, 150);
}

TEST_F(SplitView, PositionsOutsideTheParentAreHeldAtItsBorder) {
  const int32_t w = qaddtool::SplitWidth;
  struct {
    qaddtool::CSplitView* bar;
    int32_t dx, dy;
    int64_t expected;
  } cases[] = {
      {vbar, -500, 0, 0},
      {vbar, 900, 0, 300 - w},
      {hbar, 0, -900, 0},
      {hbar, 0, 900, 220 - w},
  };
  for (auto& c : cases) {
    pane->moves.clear();
    vtest::Drag(c.bar, 2, 2, 2 + c.dx, 2 + c.dy, 1, 6);
    vtest::PumpUntilIdle();
    ASSERT_FALSE(pane->moves.empty());
    for (auto& m : pane->moves) {
      EXPECT_GE(m.second, 0);
      EXPECT_LE(m.second, c.bar->orientation ? 220 - w : 300 - w);
    }
    EXPECT_EQ(pane->moves.back().second, c.expected) << c.dx << "," << c.dy;
  }
}

// Ends the bar while its drag loop waits for input.
class CEnder : public view::CEventHandler {
 public:
  view::CView* victim = nullptr;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evViewTimer && victim) {
      view::ForgetTimerId(this, 1);
      victim->Done();
      victim = nullptr;
    }
  }
};

TEST_F(SplitView, TheDragLoopEndsWhenWaitingFails) {
  // A lone press, never released: the loop waits until the bar is ended,
  // then returns instead of waiting for a release that never comes.
  CEnder ender;
  ender.victim = vbar;
  ASSERT_TRUE(view::RegisterTimerId(&ender, 30, 1));
  vtest::MouseDown(vbar, 2, 10);
  EXPECT_EQ(ender.victim, nullptr);
  EXPECT_TRUE(pane->moves.empty());
  ender.Done();
}

TEST_F(SplitView, CaptureShowsTheBars) {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  const std::filesystem::path dir = keep ? std::filesystem::path(keep) : std::filesystem::temp_directory_path();
  const std::string png = (dir / "tavo_splitview.png").string();
  ASSERT_TRUE(vtest::CaptureWindow(win, png.c_str()));
  const vcom::TPoint at = vtest::ClientOffsetInCapture(win);
  // Across the bar the shading and the grip stripes differ from the pane's paper.
  vcom::TPoint beside{qaddtool::SplitWidth + 30, 50};
  vbar->ConvertToAbs(&beside);
  const uint32_t paper = vtest::PngPixel(png.c_str(), at.x + beside.x, at.y + beside.y, nullptr, nullptr);
  uint32_t differing = 0;
  for (int32_t x = 0; x < qaddtool::SplitWidth; ++x) {
    vcom::TPoint p{x, 50};
    vbar->ConvertToAbs(&p);
    differing += vtest::PngPixel(png.c_str(), at.x + p.x, at.y + p.y, nullptr, nullptr) != paper;
  }
  EXPECT_GE(differing, 2u);
  if (!keep) std::filesystem::remove(png);
}

}  // namespace
