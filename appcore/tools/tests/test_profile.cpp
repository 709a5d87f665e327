// The image profile tool driven by clicks, arrow keys and the Scale box; the
// profiles held against the rendering's own row and column.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_test.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/profile.h"
#include "views/vcore.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qtool::CProfilePane;
using qtool::CProfileWindow;

class ProfileTool : public tooltest::ToolTest<qtool::ProfileTool> {
 protected:
  CProfileWindow* w = nullptr;
  CProfilePane* pane = nullptr;

  void SetUp() override {
    tooltest::ToolTest<qtool::ProfileTool>::SetUp();
    app->settings.Profile.ScaleProfiles = 0;
    app->settings.Profile.Window = {0, 0, 300, 60, 420, 330};
  }
  qimg::CPixels* Show(qimg::CPixels* p) {
    auto* iw = new qimg::CImageWindow;
    vcom::CRect r;
    r.Init(20, 20, 150, 120);
    iw->Init(r, p);
    app->Register(iw);
    iw->Show();
    iw->Select();
    vtest::PumpUntilIdle();
    return p;
  }
  qimg::CPixels* Pattern(int32_t width, int32_t height) {
    qimg::CPixels* p = app->CreatePixels(width, height, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) d[y * width + x] = uint16_t(1000 + 400 * ((x * 7 + y * 3) % 23));
    p->CalculateNewProperties();
    return p;
  }
  void OpenTool() {
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::ProfileTool));
    vtest::PumpUntilIdle();
    w = dynamic_cast<CProfileWindow*>(app->tools[qtool::ProfileTool]);
    ASSERT_NE(w, nullptr);
    pane = w->pane;
    ASSERT_NE(pane, nullptr);
  }
  // The rendering's value at view pixel (x, y) of the pane's copy, channel c
  // (0 red or the palette index).
  uint32_t Rendered(int32_t x, int32_t y, uint32_t c = 0) {
    const vimage::TBitmapInfoHeader* h = pane->imageView->DIB;
    const uint32_t bpp = h->biBitCount / 8;
    const uint64_t stride = (uint64_t(h->biWidth) * bpp + 3) / 4 * 4;
    const uint8_t* row = qimg::DIBBits(const_cast<vimage::TBitmapInfoHeader*>(h)) + uint64_t(h->biHeight - 1 - y) * stride;
    return bpp == 3 ? row[uint64_t(x) * 3 + 2 - c] : row[x];
  }
};

TEST_F(ProfileTool, ClicksArrowsAndScaleFollowTheRendering) {
  qimg::CPixels* p = Show(Pattern(120, 90));
  OpenTool();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  ASSERT_NE(pane->image, nullptr);
  EXPECT_NE(pane->image, p);  // a private copy
  EXPECT_EQ(pane->image->Width, 120);
  char name[96];
  p->GetName2(79, name, 80);
  EXPECT_STREQ(w->title, name);
  ASSERT_NE(pane->imageView->DIB, nullptr);

  vtest::Click(pane->imageView, 30, 12);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->imageView->cursorX, 30);
  EXPECT_EQ(pane->imageView->cursorY, 12);
  EXPECT_STREQ(pane->xText, "x: 30");
  // The image row, as Image Info shows it: rows count from the bottom (90 - 1 - 12).
  EXPECT_STREQ(pane->yText, "y: 77");
  EXPECT_EQ(pane->columnSlider->GetValue(), 30);
  // Without Scale: the row's rendering x 0.3125, cut toward zero.
  ASSERT_GT(pane->rowProfile->Count(), 50u);
  for (uint32_t i = 0; i < pane->rowProfile->Count(); ++i)
    ASSERT_EQ(pane->rowProfile->samples[0][i], uint8_t(Rendered(int32_t(i), 12) * 5 / 16)) << i;
  for (uint32_t i = 0; i < pane->columnProfile->Count(); ++i)
    ASSERT_EQ(pane->columnProfile->samples[0][i], uint8_t(Rendered(30, int32_t(i)) * 5 / 16)) << i;
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/profile_window.png").c_str()));

  // Arrows move one pixel, Ctrl eight, never beyond the image.
  vtest::Key(pane->imageView, 0x27);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->imageView->cursorX, 31);
  vtest::Key(pane->imageView, 0x26, vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->imageView->cursorY, 4);
  vtest::Key(pane->imageView, 0x26, vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->imageView->cursorY, 0);
  for (int i = 0; i < 20; ++i) vtest::Key(pane->imageView, 0x27, vcore::kCtrl);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->imageView->cursorX, 119);
  vtest::Key(pane->imageView, 0x27);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->imageView->cursorX, 119);
  EXPECT_STREQ(pane->xText, "x: 119");

  // Scale: each profile stretched over its own range to 0 .. 80.
  vtest::Click(pane->scaleBox, 6, 6);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->rowProfile->scale, 1);
  uint32_t lo = 255, hi = 0;
  for (uint32_t i = 0; i < pane->rowProfile->Count(); ++i) {
    const uint32_t v = Rendered(int32_t(i), 0);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  ASSERT_GT(hi, lo);
  for (uint32_t i = 0; i < pane->rowProfile->Count(); ++i)
    ASSERT_EQ(pane->rowProfile->samples[0][i], uint8_t(float(Rendered(int32_t(i), 0) - lo) * (80.0f / float(hi - lo))));
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// A row of one value has no range: Scale gives 0 everywhere; without Scale a
// white row gives bars of 79.
TEST_F(ProfileTool, FlatRows) {
  qimg::CPixels* p = app->CreatePixels(80, 60, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  for (int32_t i = 0; i < 80 * 60; ++i) d[i] = 60000;
  p->CalculateNewProperties();
  p->Low = 0;
  p->High = 1000;
  p->CalculateLookupTable();
  Show(p);
  OpenTool();
  vtest::Click(pane->imageView, 10, 10);
  vtest::PumpUntilIdle();
  ASSERT_GT(pane->rowProfile->Count(), 0u);
  for (uint32_t i = 0; i < pane->rowProfile->Count(); ++i) ASSERT_EQ(pane->rowProfile->samples[0][i], 79) << i;
  vtest::Click(pane->scaleBox, 6, 6);
  vtest::PumpUntilIdle();
  for (uint32_t i = 0; i < pane->rowProfile->Count(); ++i) ASSERT_EQ(pane->rowProfile->samples[0][i], 0) << i;
}

// Bright pixels put at known places of the image: the profiles and the
// rendering read in the tests above must find them there, not mirrored. The
// window is larger than the image: all of it shows beside the scroll bars.
TEST_F(ProfileTool, ProfilesStandWhereThePixelsAreAndTheWholeImageShows) {
  constexpr int32_t kW = 120, kH = 90, kX = 30, kY = 12;
  qimg::CPixels* p = app->CreatePixels(kW, kH, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  for (int32_t i = 0; i < kW * kH; ++i) d[i] = 1000;
  // The view shows the image's row 0 at the bottom: view (x, y) is image (x, kH - 1 - y).
  auto at = [&](int32_t x, int32_t viewY) -> uint16_t& { return d[(kH - 1 - viewY) * kW + x]; };
  at(kX, kY) = 60000;           // under the cursor
  at(90, kY) = 60000;           // in its row
  at(kX, 70) = 60000;           // in its column
  at(60, kH - 1 - kY) = 60000;  // in the mirrored row only
  at(kW - 1 - kX, 3) = 60000;   // in the mirrored column only
  p->CalculateNewProperties();
  p->Zoom = 0;
  p->Low = 1000;
  p->High = 60000;
  p->CalculateLookupTable();
  Show(p);
  OpenTool();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  const vcom::CRect vis = pane->scroller->GetVisibleRect();
  EXPECT_GE(vis.width, kW) << "the vertical bar hides the right columns";
  EXPECT_GE(vis.height, kH) << "the horizontal bar hides the bottom rows";
  EXPECT_LE(vis.width, kW + vcore::ScrollBarSize);
  EXPECT_LE(vis.height, kH + vcore::ScrollBarSize);
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/profile_window_small_image.png").c_str()));

  vtest::Click(pane->imageView, kX, kY);
  vtest::PumpUntilIdle();
  ASSERT_EQ(pane->imageView->cursorX, kX);
  ASSERT_EQ(pane->imageView->cursorY, kY);
  ASSERT_GE(pane->rowProfile->Count(), uint32_t(kW));
  ASSERT_GE(pane->columnProfile->Count(), uint32_t(kH));
  for (int32_t x = 0; x < kW; ++x) {
    const bool bright = x == kX || x == 90;
    EXPECT_EQ(pane->rowProfile->samples[0][x], bright ? 79 : 0) << "row, x " << x;
    EXPECT_EQ(Rendered(x, kY), bright ? 255u : 0u) << "rendering, x " << x;
  }
  for (int32_t y = 0; y < kH; ++y) {
    const bool bright = y == kY || y == 70;
    EXPECT_EQ(pane->columnProfile->samples[0][y], bright ? 79 : 0) << "column, y " << y;
    EXPECT_EQ(Rendered(kX, y), bright ? 255u : 0u) << "rendering, y " << y;
  }
}

TEST_F(ProfileTool, ColourRenderingsGiveThreeCurves) {
  qimg::CPixels* c = app->CreateColorPixels(60, 40, 2);
  uint32_t s = 1;
  for (qimg::CPixels* plane : {c->Red, c->Green, c->Blue}) {
    auto* d = static_cast<uint16_t*>(plane->Data);
    for (int32_t i = 0; i < 60 * 40; ++i) {
      s = s * 1103515245u + 12345u;
      d[i] = uint16_t((s >> 16) % 60000);
    }
    plane->CalculateNewProperties();
  }
  c->CalculateLuminance();
  Show(c);
  OpenTool();
  ASSERT_EQ(pane->imageView->DIB->biBitCount, 24);
  vtest::Click(pane->imageView, 5, 7);
  vtest::PumpUntilIdle();
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_NE(pane->rowProfile->samples[k], nullptr);
    for (uint32_t i = 0; i < pane->rowProfile->Count(); ++i)
      ASSERT_EQ(pane->rowProfile->samples[k][i], uint8_t(Rendered(int32_t(i), 7, k) * 5 / 16)) << k << " " << i;
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/profile_window_colour.png").c_str()));
  // Without an image: grey and the plain title.
  app->SetActiveImageView(nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->image, nullptr);
  EXPECT_STREQ(w->title, "Image Profile");
}

}  // namespace
