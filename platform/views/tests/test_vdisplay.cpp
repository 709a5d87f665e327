// Display images: kept premultiplied, enlarged as whole pixels, reduced
// smoothly only when asked, refused when too large to hold.
#include <gtest/gtest.h>

#include "views_fixture.h"

namespace {

// A 4 x 4 checkerboard of black and white drawn from src into dst.
class CImageView : public view::CView {
 public:
  vgr::CDisplayImage image;
  vcom::CRect src, dst;
  BOOLEAN smooth = 0;
  CImageView() {
    image.Create(4, 4);
    uint32_t px[16];
    for (int i = 0; i < 16; ++i) px[i] = ((i / 4 + i % 4) % 2) ? 0xFFFFFFFFu : 0xFF000000u;
    image.SetARGB(0, 0, 4, 4, px, 4);
  }
  void PaintView(vgr::CDeviceContext* dc) override { dc->PutDisplayImage(&image, src, dst, smooth); }
};

uint32_t Grey(uint32_t c) { return c & 0xFF; }

}  // namespace

TEST(VDisplay, EnlargedAsWholePixelsReducedSmoothlyOnRequest) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->Init(R(20, 20, 200, 140), vwin::wsCaption | vwin::wsCloseBox, "Image");
  auto* v = new CImageView();
  v->Init(R(0, 0, 64, 64));
  v->src = R(0, 0, 4, 4);
  v->dst = R(0, 0, 64, 64);  // zoom 16
  w->Register(v);
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  vcom::TPoint o = vtest::ViewOrigin(v);
  // Every image pixel is a block of 16 x 16 of exactly its colour, edges included.
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      uint32_t want = ((bx + by) % 2) ? 255u : 0u;
      for (int p : {0, 15})
        for (int q : {0, 15})
          EXPECT_EQ(Grey(vtest::PixelAt(w, o.x + bx * 16 + p, o.y + by * 16 + q)), want) << bx << "," << by;
    }
  // Halved: picked pixels stay black or white; smooth gives the grey between.
  v->dst = R(0, 0, 2, 2);
  v->InvalidateView();
  vtest::PumpUntilIdle();
  uint32_t picked = Grey(vtest::PixelAt(w, o.x, o.y));
  EXPECT_TRUE(picked == 0 || picked == 255) << picked;
  v->smooth = 1;
  v->InvalidateView();
  vtest::PumpUntilIdle();
  uint32_t smooth = Grey(vtest::PixelAt(w, o.x, o.y));
  EXPECT_GT(smooth, 60u);
  EXPECT_LT(smooth, 195u);
  w->Done();
  delete v;
  vtest::PumpUntilIdle();
}

TEST(VDisplay, PixelsArePremultipliedAndHugeImagesRefused) {
  vgr::CDisplayImage img;
  ASSERT_TRUE(img.Create(3, 2));
  EXPECT_GE(img.stride, 3u);
  uint32_t half = 0x80FF4020u;  // half transparent
  img.SetARGB(1, 1, 1, 1, &half, 1);
  EXPECT_EQ(img.Row(1)[1], 0x80802010u);
  EXPECT_EQ(img.Row(0)[0], 0u);
  vgr::CDisplayImage huge;
  EXPECT_FALSE(huge.Create(1 << 20, 1 << 20));
  EXPECT_EQ(huge.bits, nullptr);
  EXPECT_FALSE(huge.Create(0, 10));
}
