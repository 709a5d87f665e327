// Repaints cover the dirty areas only, and the canvas is drawn at the screen's
// device pixels (run once more with QT_SCALE_FACTOR=2 by CTest).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "views/vfont.h"
#include "views_fixture.h"

namespace {

// White, a one-pixel black line at y 10 and a text at (10, 20).
class CLineAndText : public view::CView {
 public:
  void PaintView(vgr::CDeviceContext* dc) override {
    dc->SetGCPaperColor(0x00FFFFFFu);
    dc->Rectangle(0, 0, rect.width, rect.height);
    dc->SetGCInkColor(0xFF000000u);
    dc->SetGCInkWidth(1);
    dc->Line(5, 10, 150, 10);
    dc->SetGCFont(vfont::DefaultFont);
    dc->SetGCTextColor(0xFF000000u);
    dc->OutTextXY(10, 20, "Hamburg Wolke");
  }
};

bool Dark(uint32_t c) { return (c & 0xFF) < 64 && ((c >> 8) & 0xFF) < 64 && ((c >> 16) & 0xFF) < 64; }

}  // namespace

TEST(VDpr, TwoSmallInvalidationsRepaintTwoSmallAreas) {
  TViewsApp app;
  TWindowFixture f;
  f.Make();
  vtest::PumpUntilIdle();
  uint32_t rounds0 = 0;
  uint64_t area0 = 0;
  vtest::PaintStats(f.win, &rounds0, &area0);
  int paints0 = f.probe->paints;
  f.probe->InvalidateRect(R(0, 0, 10, 10));
  f.probe->InvalidateRect(R(f.probe->rect.width - 10, f.probe->rect.height - 10, 10, 10));
  vtest::PumpUntilIdle();
  uint32_t rounds1 = 0;
  uint64_t area1 = 0;
  vtest::PaintStats(f.win, &rounds1, &area1);
  EXPECT_GT(rounds1, rounds0);
  EXPECT_EQ(area1 - area0, 200u);
  EXPECT_GT(f.probe->paints, paints0);
  f.Drop();
}

TEST(VDpr, LinesAndTextAreDrawnAtDevicePixels) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->Init(R(30, 30, 260, 120), vwin::wsCaption | vwin::wsCloseBox, "Pixels");
  auto* v = new CLineAndText();
  v->Init(R(0, 0, 240, 60));
  w->Register(v);
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  double dpr = vtest::DevicePixelRatio(w);
  ASSERT_GE(dpr, 1.0);
  int k = int(std::lround(dpr));
  vcom::TPoint o = vtest::ViewOrigin(v);
  vtest::CaptureWindow(w, testsupport::CaptureFile("views_dpr.png").c_str());
  // The one-pixel line is k device pixels wide, no more, no blur around it.
  int x = (o.x + 50) * k;
  int y = (o.y + 10) * k;
  for (int i = 0; i < k; ++i) EXPECT_TRUE(Dark(vtest::DevicePixelAt(w, x, y + i))) << i;
  EXPECT_EQ(vtest::DevicePixelAt(w, x, y - 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(vtest::DevicePixelAt(w, x, y + k) & 0xFFFFFF, 0xFFFFFFu);
  if (k == 2) {
    // A text drawn at logical pixels and enlarged would repeat every pixel
    // twice; drawn at device pixels, neighbours inside a pair differ somewhere.
    int differing = 0;
    for (int yy = (o.y + 20) * 2; yy < (o.y + 40) * 2; ++yy)
      for (int xx = (o.x + 10) * 2; xx < (o.x + 120) * 2; xx += 2)
        if (vtest::DevicePixelAt(w, xx, yy) != vtest::DevicePixelAt(w, xx + 1, yy)) ++differing;
    EXPECT_GT(differing, 20);
  }
  w->Done();
  delete v;
  vtest::PumpUntilIdle();
}
