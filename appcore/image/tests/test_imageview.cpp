// The image view and window inside the main window, driven headless through
// vtest: the rendered DIBs, the overlays probed on the painted window, zoom
// around the pointer, panning, selection, star clicks, the pixel pop-up, the
// status bar, the floating hover image and the exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/main_window_fixture.h"
#include "shell/tavo.h"
#include "numwork/bitmap.h"
#include "catalog/catalog.h"
#include "image/imageview.h"
#include "image/starmeasure.h"
#include "runlib/Storage.h"
#include "testsupport/testsupport.h"
#include "views/vcore.h"
#include "vtest/vtest.h"

namespace {

using qimg::CImageView;
using qimg::CImageWindow;
using qimg::CPixels;

// Records the star notices broadcast to all views.
class CNoticeLog : public view::CView {
 public:
  std::vector<uint32_t> codes;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evNotification && e->code >= 9110 && e->code <= 9141) codes.push_back(e->code);
    view::CView::ReceiveEvent(e);
  }
};

// A star field: background 1000 with a little pattern, Gaussian stars.
void FillStarField(CPixels* p, const std::vector<std::pair<int, int>>& stars, double peak = 30000) {
  auto* d = static_cast<uint16_t*>(p->Data);
  for (int y = 0; y < p->Depth; ++y)
    for (int x = 0; x < p->Width; ++x) {
      double v = 1000 + ((x * 7 + y * 13) % 17);
      for (auto& s : stars) {
        const double dx = x - s.first, dy = y - s.second;
        v += peak * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
      }
      d[size_t(y) * p->Width + x] = uint16_t(v > 65535 ? 65535 : v);
    }
  p->CalculateNewProperties();
}

qcat::CStarTreeElem* AddStar(CPixels* p, int x, int y) {
  auto* s = new qcat::CStarTreeElem;
  s->KeyX = x;
  s->KeyY = y;
  s->X = x;
  s->Y = y;
  s->Flux = 1000 + x * 10 + y;
  s->MaxPixel = 30000;
  p->Stars.InsertUnique(s);
  return s;
}


class ImageView : public apptest::MainWindowTest {
 protected:
  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    app->settings.Main.Aperture = 8;
    app->settings.Main.PaintOptions = 1;
    app->settings.Main.ShowCenterCross = 0;
  }
  // A registered 16-bit image in its own image window inside the main window.
  CImageWindow* Open(CPixels* image, int32_t w = 0, int32_t h = 0, int32_t zoom = 0) {
    image->Zoom = zoom;
    auto* win = new CImageWindow;
    vcom::CRect r;
    r.Init(20, 20, w, h);
    win->Init(r, image);
    app->Register(win);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::LayoutReport(win), "");
    return win;
  }
  CPixels* StarField(int w, int h, const std::vector<std::pair<int, int>>& stars) {
    CPixels* p = app->CreatePixels(w, h, 2);
    FillStarField(p, stars);
    return p;
  }
  // The colour painted at a view point.
  uint32_t At(CImageView* v, int32_t x, int32_t y) {
    const vcom::TPoint o = vtest::ViewOrigin(v);
    return vtest::PixelAt(app, o.x + x, o.y + y) & 0xFFFFFF;
  }
};

// ---------------------------------------------------------------------------
// Rendering

TEST_F(ImageView, DIBSizesStridesAndTheDisplayMapping) {
  CPixels* p = app->CreatePixels(100, 50, 2);
  FillStarField(p, {{30, 20}});
  struct Case {
    int zoom, w, h, stride;
  } cases[] = {{0, 100, 50, 100}, {1, 200, 100, 200}, {-2, 33, 16, 36}, {3, 400, 200, 400}};
  for (const Case& c : cases) {
    vimage::TBitmapInfoHeader* dib = p->CreateDIB(0, c.zoom);
    ASSERT_NE(dib, nullptr) << c.zoom;
    EXPECT_EQ(dib->biWidth, c.w);
    EXPECT_EQ(dib->biHeight, c.h);
    EXPECT_EQ(dib->biBitCount, 8);
    EXPECT_EQ(dib->biClrUsed, 256u);
    EXPECT_EQ(qimg::DIBSize(dib), uint64_t(c.stride) * c.h + 1064) << c.zoom;
    if (c.zoom >= 0) {
      // Every displayed byte is the lookup of its pixel (row 0 of the DIB is
      // the bottom row, image row 0).
      const uint8_t* bits = qimg::DIBBits(dib);
      const int z = c.zoom + 1;
      int wrong = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const uint16_t v = static_cast<uint16_t*>(p->Data)[size_t(y / z) * 100 + x / z];
          if (bits[size_t(y) * c.stride + x] != p->Lookup16(&v)) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << c.zoom;
    }
    Storage::Free(&dib);
  }
  // Colour: 24 bits, rows of (3 w + 3) & ~3 bytes.
  CPixels* c = app->CreateColorPixels(101, 10, 2);
  for (CPixels* plane : {c->Red, c->Green, c->Blue}) plane->CalculateNewProperties();
  c->CalculateLuminance();
  vimage::TBitmapInfoHeader* dib = c->CreateDIB(0, 0);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->biBitCount, 24);
  EXPECT_EQ(qimg::DIBSize(dib), 304u * 10 + 40);
  Storage::Free(&dib);
  // No pixels, no DIB.
  CPixels empty;
  EXPECT_EQ(empty.CreateDIB(0, 0), nullptr);
}

TEST_F(ImageView, SubDIBClipsAndTakesTheRightRows) {
  CPixels* p = app->CreatePixels(100, 50, 2);
  FillStarField(p, {});
  vimage::TBitmapInfoHeader* dib = p->CreateDIB(0, 0);
  ASSERT_NE(dib, nullptr);
  uint8_t* bits = qimg::DIBBits(dib);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) bits[size_t(y) * 100 + x] = uint8_t(y * 3 + x);
  vcom::CRect r;
  r.Init(90, 0, 20, 10);
  vimage::TBitmapInfoHeader* sub = nullptr;
  qimg::CreateSubDIB(dib, &r, &sub);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(r.width, 10);
  EXPECT_EQ(sub->biWidth, 10);
  EXPECT_EQ(sub->biHeight, 10);
  const uint8_t* s = qimg::DIBBits(sub);
  // The top ten rows of the picture are stored rows 40 .. 49.
  for (int k = 0; k < 10; ++k)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(s[size_t(k) * 12 + x], uint8_t((40 + k) * 3 + 90 + x)) << k;
  EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(sub) + 40, reinterpret_cast<uint8_t*>(dib) + 40, 1024), 0);
  Storage::Free(&sub);
  // Other bit counts give nothing.
  vimage::TBitmapInfoHeader* d32 = vimage::CreateDIB(4, 4, 32);
  r.Init(0, 0, 2, 2);
  qimg::CreateSubDIB(d32, &r, &sub);
  EXPECT_EQ(sub, nullptr);
  vimage::FreeDIB(d32);
  Storage::Free(&dib);
}

TEST_F(ImageView, TitleAndWindowSizedToTheImage) {
  CPixels* p = StarField(120, 80, {});
  p->Modified = true;
  strcpy(p->OperationNote, "added constant");
  CImageWindow* w = Open(p);
  char name[96], expect[160], title[128];
  p->GetName2(sizeof name - 1, name, 80);
  EXPECT_EQ(strncmp(name, "Image [", 7), 0);
  snprintf(expect, sizeof expect, "%s * (added constant)", name);
  w->CreateTitle(127, title);
  EXPECT_STREQ(title, expect);
  EXPECT_STREQ(w->title, expect);
  // The zero rectangle took the rendered image's size.
  EXPECT_EQ(w->View->rect.width, 120);
  EXPECT_EQ(w->View->rect.height, 80);
  const vcom::CRect vis = w->scroller->GetVisibleRect();
  EXPECT_GE(vis.width, 120);
  EXPECT_GE(vis.height, 80);
  EXPECT_EQ(p->Window, w);
  EXPECT_EQ(app->activeImageWindow, w);
  EXPECT_EQ(app->activeImageView, w->View);
  // The title follows notice 9100.
  p->Modified = false;
  p->OperationNote[0] = 0;
  w->Send(vcore::evNotification, qimg::inName, p);
  EXPECT_STREQ(w->title, name);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// ---------------------------------------------------------------------------
// Overlays, probed on the painted window

TEST_F(ImageView, FoundStarsAreCircledWhereTheyLie) {
  CPixels* p = StarField(100, 100, {{10, 10}, {60, 40}});
  AddStar(p, 10, 10);
  AddStar(p, 60, 40);
  CImageWindow* w = Open(p, 400, 400);
  CImageView* v = w->View;
  // Zoom 0: image (10, 10) of a 100-row image is view (10, 89), radius 8.
  EXPECT_EQ(At(v, 18, 89), 0x007F00u);
  EXPECT_EQ(At(v, 10, 81), 0x007F00u);
  EXPECT_EQ(At(v, 60 - 8, 59), 0x007F00u);
  EXPECT_NE(At(v, 14, 89), 0x007F00u);
  // Zoom 1: centre (21, 179), radius 16.
  v->Zoom(1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(At(v, 21 + 16, 179), 0x007F00u);
  EXPECT_EQ(At(v, 21, 179 + 16), 0x007F00u);
  EXPECT_NE(At(v, 21 + 8, 179), 0x007F00u);
  // With the option off no circle is drawn.
  v->PaintOptions = 0;
  v->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_NE(At(v, 21 + 16, 179), 0x007F00u);
}

TEST_F(ImageView, PhotometryGlyphsAndAperturesOfEveryRole) {
  CPixels* p = StarField(120, 120, {{30, 30}, {80, 80}, {30, 90}, {90, 30}});
  qcat::CStarTreeElem* var = AddStar(p, 30, 30);
  qcat::CStarTreeElem* cmp = AddStar(p, 80, 80);
  qcat::CStarTreeElem* chk = AddStar(p, 30, 90);
  qcat::CStarTreeElem* fresh = AddStar(p, 90, 30);
  p->Photometry = new qimg::CPhotometryData;
  qimg::CPhotometryData* ph = p->Photometry;
  ph->InnerRadius = 12;
  ph->OuterRadius = 16;
  for (int i = 0; i < 10; ++i) ph->ApertureRadius[i] = 4 + i;
  ph->VarAperture = 2;   // radius 6
  ph->CmpAperture = 10;  // the star's own radius
  ph->ChkAperture = -1;  // a new star: no aperture yet
  for (auto* s : {var, cmp, chk}) s->Fluxes = new qcat::CFluxes;
  cmp->Fluxes->AutoRadius = 5;
  ph->Variable = var;
  ph->Comparison[3] = cmp;
  ph->ComparisonCount = 1;
  ph->Check = chk;
  app->settings.Photometry.ColorVar = 0xFF0000FFu;
  app->settings.Photometry.ColorCmp = 0xFFFF00FFu;
  app->settings.Photometry.ColorChk = 0xFF00FFFFu;
  app->settings.Photometry.ColorBackgroundRing = 0xFF808000u;
  p->SelectedStar = fresh;  // no photometry record: the selected-star glyph
  CImageWindow* w = Open(p, 400, 400);
  CImageView* v = w->View;
  v->PaintOptions = 0;
  v->InvalidateView();
  vtest::PumpUntilIdle();
  const int vy = 119 - 30;  // view row of image row 30
  EXPECT_EQ(At(v, 30 + 6, vy), 0x0000FFu);    // the variable's aperture
  EXPECT_EQ(At(v, 30 - 16, vy), 0x808000u);   // its outer ring
  EXPECT_EQ(At(v, 30 - 12, vy), 0x808000u);   // its inner ring
  EXPECT_EQ(At(v, 80 + 5, 119 - 80), 0xFF00FFu);  // CMP3 with the automatic radius
  // The check star has rings but no aperture circle, and nothing broke.
  EXPECT_EQ(At(v, 30 - 16, 119 - 90), 0x808000u);
  for (int r = 1; r < 12; ++r) EXPECT_NE(At(v, 30 - r, 119 - 90), 0x00FFFFu) << r;
  // The selected star without photometry: bright-green circle and corner ticks.
  EXPECT_EQ(At(v, 90 + 8, 119 - 30), 0x00FF00u);
  EXPECT_EQ(At(v, 90 - 8, 119 - 30 - 8), 0x00FF00u);
  // At zoom -1 the aperture of radius 6 is drawn with radius 3.
  v->Zoom(-1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(At(v, 15 + 3, (119 - 30) / 2), 0x0000FFu);
}

TEST_F(ImageView, MarksSelectionOutlineAndCentreCross) {
  CPixels* p = StarField(100, 100, {});
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  v->MarkStar(40, 50, 1, "1", qimg::clMark);
  v->MarkStar(20, 20, 1, "1", qimg::clMark);  // the same text and colour: moved
  v->MarkStar(70, 70, 1, "2", qimg::clMark);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Marks.count, 2u);
  EXPECT_EQ(At(v, 20 + 8, 79), 0x0000FFu);
  EXPECT_NE(At(v, 40 + 8, 49), 0x0000FFu);
  v->UnmarkStars();
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Marks.count, 0u);
  EXPECT_NE(At(v, 20 + 8, 79), 0x0000FFu);
  // Selection: white solid outline under a black dotted one.
  vtest::Drag(v, 10, 20, 50, 60);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(v->Selected);
  int white = 0, black = 0;
  for (int x = 10; x <= 50; ++x) {
    const uint32_t c = At(v, x, 20);
    white += c == 0xFFFFFF;
    black += c == 0;
  }
  EXPECT_GT(white, 5);
  EXPECT_GT(black, 5);
  // The centre cross is drawn (xor) only with the setting on.
  app->settings.Main.ShowCenterCross = 1;
  const uint32_t before = At(v, 50, 10), centre = At(v, 50, 50);
  v->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_NE(At(v, 50, 10), before);
  EXPECT_EQ(At(v, 50, 50), centre);  // the cross leaves its middle open
}

TEST_F(ImageView, ViewWithoutPixelsPaintsBackground) {
  CPixels* p = StarField(64, 64, {{32, 32}});
  CImageWindow* w = Open(p, 200, 200);
  CImageView* v = w->View;
  const uint32_t starColour = At(v, 32, 31);
  EXPECT_GT(starColour & 0xFF, 100u);
  v->DeleteBitmap();
  p->ClearData(0, 0, 2);
  v->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->Bitmap, nullptr);
  EXPECT_NE(At(v, 32, 31), starColour);
}

// ---------------------------------------------------------------------------
// Interaction

TEST_F(ImageView, WheelZoomsAroundThePointer) {
  CPixels* p = StarField(600, 500, {});
  CImageWindow* w = Open(p, 320, 260);
  CImageView* v = w->View;
  view::CScroller* s = w->scroller;
  s->ScrollTo(100, 80);
  vtest::PumpUntilIdle();
  struct Step {
    int delta, zoom;
  } steps[] = {{120, 1}, {120, 2}, {-120, 1}, {-120, 0}, {-120, -1}, {120, 0}};
  for (const Step& st : steps) {
    // The pointer at a fixed place in the visible area, over image pixel q.
    const int32_t sx = 90, sy = 70;
    int32_t x = s->posX + sx, y = s->posY + sy;
    int32_t qx = x, qy = y;
    v->ViewToPixels(&qx, &qy);
    vtest::Wheel(v, x, y, st.delta);
    vtest::PumpUntilIdle();
    ASSERT_EQ(p->Zoom, st.zoom);
    int32_t ax = s->posX + sx, ay = s->posY + sy;
    v->ViewToPixels(&ax, &ay);
    // The same pixel stays under the pointer (to the block of a reduction).
    const int32_t tol = st.zoom < 0 ? 1 - st.zoom : 1;
    EXPECT_LE(std::abs(ax - qx), tol) << st.zoom;
    EXPECT_LE(std::abs(ay - qy), tol) << st.zoom;
    EXPECT_EQ(v->rect.width, qimg::ZoomValueToView(600, st.zoom));
    EXPECT_EQ(s->contentWidth, v->rect.width);
  }
  // A touch gesture is taken and changes nothing.
  LRESULT result = 1;
  EXPECT_TRUE(v->ReceiveMsg(281, 3, 0, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(p->Zoom, 0);
  // Beyond the largest zoom the wheel does nothing, and is still consumed.
  p->MaxZoom = 0;
  const int32_t px = s->posX, py = s->posY;
  vtest::Wheel(v, px + 10, py + 10, 120);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Zoom, 0);
  EXPECT_EQ(s->posX, px);
  EXPECT_EQ(s->posY, py);
}

TEST_F(ImageView, RightDragPansWithoutRebuilding) {
  CPixels* p = StarField(3000, 2500, {});
  CImageWindow* w = Open(p, 400, 300);
  CImageView* v = w->View;
  view::CScroller* s = w->scroller;
  s->ScrollTo(300, 300);
  vtest::PumpUntilIdle();
  const uint32_t dibs = v->DIBBuilds, bitmaps = v->BitmapBuilds;
  uint32_t rounds0, rounds1;
  uint64_t area0, area1;
  vtest::PaintStats(app, &rounds0, &area0);
  vtest::Drag(v, 350, 350, 330, 340, 2, 4);
  vtest::PumpUntilIdle();
  vtest::PaintStats(app, &rounds1, &area1);
  // Only what scrolled in was painted, not the whole visible area each time.
  const vcom::CRect vis = s->GetVisibleRect();
  EXPECT_GT(area1, area0);
  EXPECT_LT(area1 - area0, uint64_t(vis.width) * vis.height / 2);
  EXPECT_EQ(s->posX, 320);
  EXPECT_EQ(s->posY, 310);
  // Small moves stay inside the cached bitmap: nothing is rendered again.
  EXPECT_EQ(v->DIBBuilds, dibs);
  EXPECT_EQ(v->BitmapBuilds, bitmaps);
  // The painted pixels follow the image.
  int32_t x = 500, y = 500;
  v->ViewToPixels(&x, &y);
  const uint16_t value = static_cast<uint16_t*>(p->Data)[size_t(y) * 3000 + x];
  const uint32_t c = At(v, 500, 500);
  EXPECT_EQ(c & 0xFF, p->Lookup16(&value));
  // A far jump leaves the cached part: one new bitmap, still the same DIB.
  s->ScrollTo(2200, 1900);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->DIBBuilds, dibs);
  EXPECT_EQ(v->BitmapBuilds, bitmaps + 1);
}

TEST_F(ImageView, SelectionDragHandlesAndCancelling) {
  CPixels* p = StarField(100, 100, {});
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  vtest::Drag(v, 10, 20, 4, 5);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(v->Selected);
  vcom::CRect r;
  v->GetSelectImageRect(&r);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.top, 79);
  EXPECT_EQ(r.width, 7);
  EXPECT_EQ(r.height, 16);
  EXPECT_TRUE(app->menuBar->IsEnabled(appcore::cmCopy));
  // Pressing in the top-left handle moves only that corner.
  vtest::Drag(v, 5, 6, 1, 2);
  vtest::PumpUntilIdle();
  v->GetSelectImageRect(&r);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.width, 10);
  EXPECT_EQ(100 - r.top - r.height, 2);
  EXPECT_EQ(r.height, 19);
  // A click without moving cancels on release and leaves no selection.
  vtest::Click(v, 60, 60);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(v->Selected);
  EXPECT_FALSE(app->menuBar->IsEnabled(appcore::cmCopy));
  // Zoomed, the selection is kept in image pixels.
  v->Zoom(1);
  vtest::PumpUntilIdle();
  vtest::Drag(v, 20, 20, 41, 61);
  vtest::PumpUntilIdle();
  v->GetSelectImageRect(&r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.width, 11);
  EXPECT_EQ(r.height, 21);
}

TEST_F(ImageView, StarClicksAndRoleNotices) {
  CPixels* p = StarField(120, 120, {{30, 30}, {80, 80}, {30, 90}});
  qcat::CStarTreeElem* a = AddStar(p, 30, 30);
  qcat::CStarTreeElem* b = AddStar(p, 80, 80);
  qcat::CStarTreeElem* c = AddStar(p, 30, 90);
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  auto* log = new CNoticeLog;
  vcom::CRect lr;
  lr.Init(0, 0, 1, 1);
  log->Init(lr);
  app->view::CNodeView::Register(log);
  auto clickStar = [&](int x, int y) {
    vtest::Click(v, x + 2, 119 - y - 1);
    vtest::PumpUntilIdle();
  };
  // Plain selection: a click selects, a second click on it clears.
  v->Mode = 0x80;
  clickStar(30, 30);
  EXPECT_EQ(p->SelectedStar, a);
  clickStar(30, 30);
  EXPECT_EQ(p->SelectedStar, nullptr);
  clickStar(80, 80);
  EXPECT_EQ(p->SelectedStar, b);
  EXPECT_EQ(log->codes, (std::vector<uint32_t>{9110, 9111, 9110}));
  log->codes.clear();
  // Photometry roles: variable, then the variable moved into slot 2.
  p->Photometry = new qimg::CPhotometryData;
  v->Mode = qimg::vmVariable;
  clickStar(30, 30);
  EXPECT_EQ(p->Photometry->Variable, a);
  v->Mode = 0x00400000;
  clickStar(30, 30);
  EXPECT_EQ(p->Photometry->Variable, nullptr);
  EXPECT_EQ(p->Photometry->Comparison[2], a);
  EXPECT_EQ(p->Photometry->ComparisonCount, 1u);
  // The selected star becomes the check star.
  v->Mode = qimg::vmCheck;
  clickStar(80, 80);
  EXPECT_EQ(p->Photometry->Check, b);
  EXPECT_EQ(p->SelectedStar, nullptr);
  EXPECT_EQ(log->codes, (std::vector<uint32_t>{9114, 9115, 9122, 9111, 9140}));
  log->codes.clear();
  // Without reassignment a star with a role keeps it.
  v->Mode = qimg::vmVariable;
  v->SelectStar(b, 0, 1);
  EXPECT_EQ(p->Photometry->Check, b);
  EXPECT_TRUE(log->codes.empty());
  // A click on empty sky changes nothing.
  v->Mode = qimg::vmCheck;
  vtest::Click(v, 100, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Photometry->Check, b);
  (void)c;
  app->view::CNodeView::Forget(log);
  log->Done();
  delete log;
}

TEST_F(ImageView, PixelPopUpShowsTheValueUnderThePointer) {
  CPixels* p = StarField(100, 80, {{50, 40}});
  app->settings.ImageInfo.ShowPixelPopUp = 1;
  app->settings.ImageInfo.CursorSpace = 10;
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  const uint16_t* d = static_cast<uint16_t*>(p->Data);
  struct Probe {
    int x, y;
  } probes[] = {{50, 40}, {3, 70}, {99, 0}};
  for (const Probe& pr : probes) {
    vtest::MouseMove(v, pr.x, 79 - pr.y);
    vtest::PumpUntilIdle(50);
    ASSERT_NE(v->PopUp, nullptr);
    char l1[32], l2[32], l3[32];
    snprintf(l1, sizeof l1, "X: %d", pr.x);
    snprintf(l2, sizeof l2, "Y: %d", pr.y);
    snprintf(l3, sizeof l3, "V: %u", unsigned(d[size_t(pr.y) * 100 + pr.x]));
    EXPECT_STREQ(v->PopUp->Line1, l1);
    EXPECT_STREQ(v->PopUp->Line2, l2);
    EXPECT_STREQ(v->PopUp->Line3, l3);
    EXPECT_EQ(v->PopUp->rect.height, 3 * v->PopUp->TextDepth + 8);
    // Beside the pixel, never over it (both in the window's coordinates).
    EXPECT_FALSE(v->PopUp->rect.Intersect(&v->PopUp->HotRect)) << pr.x;
  }
  // During a selection drag it shows the selection's size.
  vtest::MouseDown(v, 10, 10);
  vtest::MouseMove(v, 29, 14, 1);
  vtest::PumpUntilIdle(50);
  ASSERT_NE(v->PopUp, nullptr);
  EXPECT_STREQ(v->PopUp->Line3, "W: 20");
  EXPECT_STREQ(v->PopUp->Line4, "D: 5");
  vtest::MouseUp(v, 29, 14);
  // A colour image gets five lines.
  CPixels* c = app->CreateColorPixels(40, 30, 2);
  static_cast<uint16_t*>(c->Red->Data)[5 * 40 + 7] = 1234;
  static_cast<uint16_t*>(c->Green->Data)[5 * 40 + 7] = 2345;
  static_cast<uint16_t*>(c->Blue->Data)[5 * 40 + 7] = 3456;
  for (CPixels* plane : {c->Red, c->Green, c->Blue}) plane->CalculateNewProperties();
  c->CalculateLuminance();
  CImageWindow* cw = Open(c, 200, 200);
  vtest::MouseMove(cw->View, 7, 29 - 5);
  vtest::PumpUntilIdle(50);
  ASSERT_NE(cw->View->PopUp, nullptr);
  EXPECT_STREQ(cw->View->PopUp->Line3, "R: 1234");
  EXPECT_STREQ(cw->View->PopUp->Line4, "G: 2345");
  EXPECT_STREQ(cw->View->PopUp->Line5, "B: 3456");
  EXPECT_EQ(cw->View->PopUp->rect.height, 5 * cw->View->PopUp->TextDepth + 8);
  // Leaving the pixel ends the pop-up at its next tick.
  vtest::MouseMove(cw->View, 30, 3);
  cw->View->LastMouse = {-100, -100};
  vtest::PumpFor(400);
  EXPECT_EQ(cw->View->PopUp, nullptr);
}

TEST_F(ImageView, StatusBarFieldsAndTheirNotices) {
  CPixels* p = StarField(640, 480, {});
  p->Zoom = 0;
  CImageWindow* w = Open(p, 300, 200);
  auto* bar = static_cast<qimg::CStatusBar*>(w->statusBar);
  ASSERT_NE(bar, nullptr);
  char t[32];
  bar->FieldText(1, sizeof t, t);
  EXPECT_STREQ(t, "16");
  bar->FieldText(2, sizeof t, t);
  EXPECT_STREQ(t, "Size: 640 x 480");
  bar->FieldText(5, sizeof t, t);
  EXPECT_STREQ(t, "Zoom: 1:1");
  w->View->Zoom(-2);
  bar->FieldText(5, sizeof t, t);
  EXPECT_STREQ(t, "Zoom: 1:3");
  char s[64];
  snprintf(s, sizeof s, "Stretch: %u .. %u", p->Low, p->High);
  bar->FieldText(4, sizeof t, t);
  EXPECT_STREQ(t, s);
  // Fields lie left to right, 2 pixels apart, bits between swatch and size.
  EXPECT_EQ(bar->BitsRect.left, bar->SwatchRect.left + bar->SwatchRect.width + 2);
  EXPECT_EQ(bar->SizeRect.left, bar->BitsRect.left + bar->BitsRect.width + 2);
  EXPECT_EQ(bar->ZoomRect.left, bar->StretchRect.left + bar->StretchRect.width + 2);
  // Monochrome swatch: black and white halves.
  vtest::PumpUntilIdle();
  const vcom::TPoint o = vtest::ViewOrigin(bar);
  const vcom::CRect& sw = bar->SwatchRect;
  EXPECT_EQ(vtest::PixelAt(app, o.x + sw.left + sw.width / 4, o.y + sw.top + sw.height / 2) & 0xFFFFFF, 0u);
  EXPECT_EQ(vtest::PixelAt(app, o.x + sw.left + sw.width * 3 / 4, o.y + sw.top + sw.height / 2) & 0xFFFFFF, 0xFFFFFFu);
  // A size notice repaints the size field and nothing else.
  uint32_t r0, r1;
  uint64_t a0, a1;
  vtest::PaintStats(app, &r0, &a0);
  bar->Send(vcore::evNotification, qimg::inSize, p);
  vtest::PumpUntilIdle();
  vtest::PaintStats(app, &r1, &a1);
  EXPECT_GT(a1, a0);
  EXPECT_LE(a1 - a0, uint64_t(bar->SizeRect.width) * bar->SizeRect.height);
  // A colour image shows red, green and blue thirds.
  CPixels* c = app->CreateColorPixels(30, 20, 2);
  for (CPixels* plane : {c->Red, c->Green, c->Blue}) plane->CalculateNewProperties();
  c->CalculateLuminance();
  CImageWindow* cw = Open(c, 300, 200);
  auto* cbar = static_cast<qimg::CStatusBar*>(cw->statusBar);
  const vcom::TPoint co = vtest::ViewOrigin(cbar);
  const vcom::CRect& cs = cbar->SwatchRect;
  const int32_t third = cs.width / 3, mid = co.y + cs.top + cs.height / 2;
  EXPECT_EQ(vtest::PixelAt(app, co.x + cs.left + third / 2, mid) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(vtest::PixelAt(app, co.x + cs.left + third + third / 2, mid) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(vtest::PixelAt(app, co.x + cs.left + 2 * third + third / 2, mid) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(ImageView, HoverImageMovesMergesAndDrops) {
  CPixels* p = StarField(100, 100, {});
  CImageWindow* w = Open(p, 300, 300);
  auto hover = [&](uint32_t bytes, uint16_t value) {
    auto* h = new CPixels;
    h->ClearData(10, 10, bytes);
    for (int i = 0; i < 100; ++i) {
      if (bytes == 2) static_cast<uint16_t*>(h->Data)[i] = value;
      else static_cast<uint32_t*>(h->Data)[i] = value;
    }
    h->CalculateNewProperties();
    w->SetHoverPixels(h);
    return h;
  };
  // Esc drops it and leaves the main image as it was.
  const std::vector<uint16_t> before(static_cast<uint16_t*>(p->Data), static_cast<uint16_t*>(p->Data) + 10000);
  CPixels* h = hover(4, 50000);
  ASSERT_NE(w->HoverView, nullptr);
  EXPECT_EQ(h->BytesPerPixel, 2u);  // narrowed to the main image's depth
  vtest::Key(w->View, 27);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->HoverView, nullptr);
  EXPECT_EQ(memcmp(before.data(), p->Data, 20000), 0);
  // Moved by the arrows, Enter merges it where it stands.
  hover(2, 50000);
  vtest::Key(w->View, 0x27);  // Right
  vtest::Key(w->View, 0x28, vcore::kCtrl);  // Ctrl+Down: 8 rows
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->HoverView->rect.left, 1);
  EXPECT_EQ(w->HoverView->rect.top, 8);
  vtest::Key(w->View, 13);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->HoverView, nullptr);
  // Its bottom-left corner lands at image (1, 100 - 10 - 8).
  const uint16_t* d = static_cast<uint16_t*>(p->Data);
  EXPECT_EQ(d[82 * 100 + 1], 50000);
  EXPECT_EQ(d[91 * 100 + 10], 50000);
  EXPECT_NE(d[81 * 100 + 1], 50000);
  EXPECT_NE(d[82 * 100 + 0], 50000);
  // Dragged with the mouse, then put in place by a click beside it.
  hover(2, 45000);
  EXPECT_EQ(w->HoverView->rect.left, 0);
  vtest::Drag(w->HoverView, 5, 5, 45, 25);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->HoverView->rect.left, 40);
  EXPECT_EQ(w->HoverView->rect.top, 20);
  vtest::Click(w->View, 90, 90);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->HoverView, nullptr);
  EXPECT_FALSE(w->View->Selected);
  EXPECT_EQ(d[(100 - 10 - 20) * 100 + 40], 45000);
  // With a selection it is placed there and the selection goes.
  vtest::Drag(w->View, 30, 40, 50, 60);
  vtest::PumpUntilIdle();
  hover(2, 40000);
  EXPECT_EQ(w->HoverView->rect.left, 30);
  EXPECT_EQ(w->HoverView->rect.top, 40);
  EXPECT_FALSE(w->View->Selected);
}

// ---------------------------------------------------------------------------
// Captures

TEST_F(ImageView, CapturesOfAStarFieldAtThreeZooms) {
  std::vector<std::pair<int, int>> stars;
  stars.push_back({40, 280});  // near the top left at every zoom
  for (int i = 1; i < 40; ++i) stars.push_back({(i * 97) % 380 + 10, (i * 61) % 280 + 10});
  CPixels* p = StarField(400, 300, stars);
  for (auto& s : stars) AddStar(p, s.first, s.second);
  CImageWindow* w = Open(p, 700, 560);
  const char* out = getenv("TAVO_CAPTURE_DIR");
  const std::string folder = out ? out : dir;
  for (int zoom : {0, -1, 3}) {
    w->View->Zoom(zoom);
    vtest::PumpUntilIdle();
    char name[64];
    snprintf(name, sizeof name, "/starfield_zoom_%d.png", zoom < 0 ? -(1 - zoom) : zoom + 1);
    const std::string png = folder + name;
    ASSERT_TRUE(vtest::CaptureWindow(app, png.c_str()));
    // A star's centre is bright and its circle green in the capture.
    const vcom::TPoint o = vtest::ViewOrigin(w->View);
    const vcom::TPoint c = vtest::ClientOffsetInCapture(app);
    int32_t x = stars[0].first, y = stars[0].second;
    w->View->PixelsToView(&x, &y);
    const int32_t h = qimg::ZoomValueToView(1, zoom) / 2;
    int32_t width, height;
    const uint32_t centre = vtest::PngPixel(png.c_str(), c.x + o.x + x + h, c.y + o.y + y + h, &width, &height);
    EXPECT_GT(centre & 0xFF, 200u) << zoom;
    const int32_t r = qimg::ZoomValueToView(8, zoom);
    const uint32_t ring = vtest::PngPixel(png.c_str(), c.x + o.x + x + h + r, c.y + o.y + y + h, &width, &height);
    EXPECT_EQ(ring & 0xFFFFFF, 0x007F00u) << zoom;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Exports, read back by PIL

namespace {

std::string Python(const std::string& script) {
  std::string out = testsupport::Run("/usr/bin/python3 -c '" + script + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Slurp(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

}  // namespace

TEST_F(ImageView, ExportsReadBackAsDisplayed) {
  CPixels* p = StarField(64, 48, {{20, 30}, {50, 10}});
  CImageWindow* w = Open(p, 200, 200);
  // The expected display bytes, top row first, from the pixels' own lookup.
  std::string expect;
  for (int y = 47; y >= 0; --y)
    for (int x = 0; x < 64; ++x) expect += std::to_string(p->Lookup16(&static_cast<uint16_t*>(p->Data)[y * 64 + x])) + ",";
  FILE* f = fopen((dir + "/expect.txt").c_str(), "w");
  fputs(expect.c_str(), f);
  fclose(f);
  struct Case {
    const char* ext;
    vimage::TImageFormat format;
    int tolerance;  // mean difference allowed (JPEG is lossy)
  } cases[] = {{"png", vimage::ifPNG, 0}, {"bmp", vimage::ifBMP, 0}, {"tif", vimage::ifTIFF, 0},
               {"gif", vimage::ifGIF, 0}, {"jpg", vimage::ifJPEG, 2}};
  for (const Case& c : cases) {
    const std::string out = dir + "/view." + c.ext;
    ASSERT_TRUE(w->View->ExportImage(uint32_t(out.size()), out.c_str(), 0, c.format)) << c.ext;
    const std::string script =
        "from PIL import Image\n"
        "im = Image.open(\"" + out + "\").convert(\"RGB\")\n"
        "e = [int(v) for v in open(\"" + dir + "/expect.txt\").read().split(\",\") if v]\n"
        "px = list(im.getdata())\n"
        "d = [max(abs(r - v), abs(g - v), abs(b - v)) for (r, g, b), v in zip(px, e)]\n"
        "print(im.size[0], im.size[1], len(px) == len(e), max(d), round(sum(d) / len(d)))\n";
    const std::string got = Python(script);
    int width = 0, height = 0, worst = 999, mean = 999;
    char same[8] = {};
    ASSERT_EQ(sscanf(got.c_str(), "%d %d %7s %d %d", &width, &height, same, &worst, &mean), 5) << c.ext << ": " << got;
    EXPECT_EQ(width, 64) << c.ext;
    EXPECT_EQ(height, 48) << c.ext;
    EXPECT_STREQ(same, "True") << c.ext;
    // Lossless formats give every byte; JPEG comes close on average.
    EXPECT_LE(c.tolerance ? mean : worst, c.tolerance) << c.ext;
  }
  // A zoomed export has the zoomed size.
  const std::string big = dir + "/big.png";
  ASSERT_TRUE(w->View->ExportImage(uint32_t(big.size()), big.c_str(), 1, vimage::ifPNG));
  EXPECT_EQ(Python("from PIL import Image\nprint(Image.open(\"" + big + "\").size)"), "(128, 96)");
}

TEST_F(ImageView, ExportWithThePhotometryMarks) {
  CPixels* p = StarField(80, 80, {{40, 40}});
  qcat::CStarTreeElem* var = AddStar(p, 40, 40);
  var->Fluxes = new qcat::CFluxes;
  p->Photometry = new qimg::CPhotometryData;
  p->Photometry->Variable = var;
  p->Photometry->VarAperture = 0;
  p->Photometry->ApertureRadius[0] = 10;
  p->Photometry->InnerRadius = 14;
  p->Photometry->OuterRadius = 18;
  app->settings.Photometry.ColorVar = 0xFF0000FFu;  // red
  app->settings.Photometry.ColorBackgroundRing = 0xFF00FF00u;
  CImageWindow* w = Open(p, 200, 200);
  const std::string out = dir + "/marks.png";
  ASSERT_TRUE(w->View->ExportImage(uint32_t(out.size()), out.c_str(), 0, vimage::ifPNG));
  // The star's centre is view (40, 39): the aperture 10 pixels left of it is
  // red, the outer ring at 18 green, the corner untouched and opaque.
  const std::string got = Python(
      "from PIL import Image\n"
      "im = Image.open(\"" + out + "\").convert(\"RGBA\")\n"
      "print(im.getpixel((30, 39)), im.getpixel((22, 39)), im.getpixel((0, 0))[3])\n");
  EXPECT_EQ(got, "(255, 0, 0, 255) (0, 255, 0, 255) 255");
}

TEST_F(ImageView, FailedExportsReportAndKeepTheOldFile) {
  CPixels* p = StarField(32, 32, {});
  CImageWindow* w = Open(p, 200, 200);
  const std::string out = dir + "/kept.png";
  FILE* f = fopen(out.c_str(), "wb");
  fputs("the old picture", f);
  fclose(f);
  // An encoder that cannot write the format: the message, the old file stays.
  vtest::QueueAnswer(1, 4);
  EXPECT_FALSE(w->View->ExportImage(uint32_t(out.size()), out.c_str(), 0, vimage::TImageFormat(99)));
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Error while exporting file"), std::string::npos);
  EXPECT_EQ(Slurp(out), "the old picture");
  // A folder that is not there: "Cannot create file", nothing left behind.
  const std::string target = dir + "/missing/x.png";
  vtest::QueueAnswer(1, 4);
  EXPECT_FALSE(w->View->ExportImage(uint32_t(target.size()), target.c_str(), 0, vimage::ifPNG));
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Cannot create file"), std::string::npos);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  vtest::ClearAnswers();
  // An image without pixels writes nothing and says so.
  p->ClearData(0, 0, 2);
  w->View->DeleteBitmap();
  vtest::QueueAnswer(1, 4);
  EXPECT_FALSE(w->View->ExportImage(uint32_t(out.size()), out.c_str(), 0, vimage::ifPNG));
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(Slurp(out), "the old picture");
}

// ---------------------------------------------------------------------------
// The window among the main window's commands

TEST_F(ImageView, MainWindowCommandsReachTheActiveView) {
  CPixels* p = StarField(200, 150, {});
  CImageWindow* w = Open(p, 300, 300);
  // Ctrl+A selects the whole image and enables Copy, Fill and Crop.
  vtest::Key(app, 'A', vcore::kCtrl);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(w->View->Selected);
  vcom::CRect r;
  w->View->GetSelectImageRect(&r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.height, 150);
  EXPECT_TRUE(app->menuBar->IsEnabled(appcore::cmCrop));
  // The zoom slider zooms the active view and its status bar follows.
  app->zoomView->slider->SetValue(2);
  app->Send(vcore::evCommand, appcore::cmZoomMoved, app->zoomView->slider);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Zoom, 2);
  EXPECT_EQ(w->View->rect.width, 600);
  EXPECT_EQ(app->settings.Transform.ImageZoom, 2);
  char t[32];
  static_cast<qimg::CStatusBar*>(w->statusBar)->FieldText(5, sizeof t, t);
  EXPECT_STREQ(t, "Zoom: 3:1");
  // A second window made active brings its own zoom to the zoom box.
  CPixels* q = StarField(50, 50, {});
  CImageWindow* w2 = Open(q, 0, 0, -1);
  EXPECT_EQ(app->activeImageWindow, w2);
  EXPECT_EQ(app->zoomView->zoom, -1);
  EXPECT_EQ(app->settings.Transform.ImageZoom, -1);
  // Maximising with "Show tabs" off switches to images in tabs instead.
  app->settings.Main.ShowTabs = 0;
  w2->Maximize();
  vtest::PumpUntilIdle();
  EXPECT_TRUE(app->settings.Main.ShowTabs);
  EXPECT_FALSE(w2->IsMaximized());
  app->Send(vcore::evRequest, appcore::cmShowTabs, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(app->settings.Main.ShowTabs);
}

TEST_F(ImageView, ClosingAskedForTheUnsavedImage) {
  CPixels* p = StarField(40, 40, {});
  p->Modified = true;
  CImageWindow* w = Open(p, 200, 200);
  // Cancel keeps the window and the image.
  vtest::QueueAnswer(1, 5);
  w->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  ASSERT_EQ(app->LayerCount(), 1u);
  EXPECT_EQ(app->images.count, 1u);
  // No closes it and frees the image; no window is active any more.
  vtest::QueueAnswer(1, 7);
  w->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->LayerCount(), 0u);
  EXPECT_EQ(app->images.count, 0u);
  EXPECT_EQ(app->activeImageWindow, nullptr);
  EXPECT_EQ(app->activeImageView, nullptr);
  // An image held elsewhere too lives on without its window.
  CPixels* q = StarField(40, 40, {});
  ++q->RefCount;
  CImageWindow* w2 = Open(q, 200, 200);
  w2->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->LayerCount(), 0u);
  ASSERT_EQ(app->images.count, 1u);
  EXPECT_EQ(q->RefCount, 1u);
  EXPECT_EQ(q->Window, nullptr);
}

TEST_F(ImageView, HoverCentroidPlacesTheStarMarks) {
  CPixels* p = StarField(100, 100, {{40, 60}});
  app->settings.Main.DeviationCount = 3;
  app->settings.Main.NumberOfStarPixels = 3;
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  v->Mode = qimg::vmHoverCentroid | qimg::vmMark1;
  vtest::MouseMove(v, 41, 99 - 60 + 1);
  // The circle is drawn at once around the centroid.
  ASSERT_NEAR(v->CentroidX, 40, 0.2);
  ASSERT_NEAR(v->CentroidY, 60, 0.2);
  EXPECT_EQ(At(v, 40 + 8, 39), 0x007F00u);
  vtest::MouseDown(v, 41, 40);
  vtest::MouseUp(v, 41, 40);
  vtest::PumpUntilIdle();
  qimg::CMarkStarListElem* m = nullptr;
  ASSERT_TRUE(p->Marks.GetFirst(&m));
  EXPECT_STREQ(m->Label, "1");
  EXPECT_NEAR(m->X, 40, 0.2);
  EXPECT_NEAR(m->Y, 60, 0.2);
  EXPECT_EQ(m->Colour, qimg::clMark);
  // Off a star nothing is centred and a click places nothing.
  vtest::PumpUntilIdle();
  vtest::MouseMove(v, 90, 10);
  EXPECT_LT(v->CentroidX, 0);
  vtest::Click(v, 90, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Marks.count, 1u);
}

// The largest aperture the settings allow still measures on hover: the
// view's region buffer holds the largest measurement region.
TEST_F(ImageView, HoverCentroidAtTheLargestAperture) {
  CPixels* p = StarField(160, 160, {{80, 80}});
  app->settings.Main.DeviationCount = 3;
  app->settings.Main.NumberOfStarPixels = 3;
  app->settings.Main.Aperture = 51;
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  v->Mode = qimg::vmHoverCentroid;
  vtest::MouseMove(v, 81, 159 - 80 + 1);
  EXPECT_NEAR(v->CentroidX, 80, 0.3);
  EXPECT_NEAR(v->CentroidY, 80, 0.3);
}

TEST_F(ImageView, CatalogueStarsDrawnAndPicked) {
  EXPECT_EQ(qimg::CatalogMarkRadius(12.5f), 6);
  EXPECT_EQ(qimg::CatalogMarkRadius(19.5f), 2);
  EXPECT_EQ(qimg::CatalogMarkRadius(7.0f), 9);
  CPixels* p = StarField(100, 100, {});
  p->CatalogData = new qcat::CCatalogData;
  auto* plate = new qcat::CCatalogPlate;
  p->CatalogData->Primary = plate;
  plate->MaxX = plate->MaxY = 100;
  auto* cs = new qcat::CStarTreeElem;
  cs->X = 70;
  cs->Y = 40;
  cs->Mag = 12.5f;
  plate->Stars.InsertUnique(cs);
  CImageWindow* w = Open(p, 300, 300);
  CImageView* v = w->View;
  v->PaintOptions = qimg::poCatalog;
  v->InvalidateView();
  vtest::PumpUntilIdle();
  // Scaled from the plate's extent to the view: (100 - 70, 100 - 40).
  ASSERT_EQ(cs->KeyX, 30);
  ASSERT_EQ(cs->KeyY, 60);
  EXPECT_EQ(At(v, 36, 60), 0x00007Fu);
  auto* log = new CNoticeLog;
  vcom::CRect lr;
  lr.Init(0, 0, 1, 1);
  log->Init(lr);
  app->view::CNodeView::Register(log);
  v->Mode = qimg::vmSelectCatalog;
  vtest::Click(v, 31, 61);
  vtest::PumpUntilIdle();
  EXPECT_EQ(plate->SelectedStar, cs);
  EXPECT_EQ(At(v, 30 - 6 + 3, 60 - 6 + 3), 0x0000FFu);  // the red corner tick
  vtest::Click(v, 31, 61);
  vtest::PumpUntilIdle();
  EXPECT_EQ(plate->SelectedStar, nullptr);
  EXPECT_EQ(log->codes, (std::vector<uint32_t>{9112, 9113}));
  app->view::CNodeView::Forget(log);
  log->Done();
  delete log;
}

TEST_F(ImageView, ReadingShowsTheWaitCursorAndRestoresIt) {
  CPixels* p = StarField(16, 16, {});
  const std::string good = dir + "/good.fits", bad = dir + "/bad.fits";
  ASSERT_TRUE(p->SaveFITS(uint32_t(good.size()), good.c_str()));
  const std::string bytes = Slurp(good);
  FILE* f = fopen(bad.c_str(), "wb");
  fwrite(bytes.data(), 1, 2880 + 100, f);  // the data cut short
  fclose(f);
  struct Case {
    const std::string* path;
    bool ok;
  } cases[] = {{&good, true}, {&bad, false}};
  for (const Case& c : cases) {
    vgr::SetStockMouse(13);
    CPixels image;
    if (!c.ok) vtest::QueueAnswer(1, 4);
    EXPECT_EQ(bool(image.OpenFITS(uint32_t(c.path->size()), c.path->c_str())), c.ok);
    EXPECT_EQ(vgr::GetStockMouse(), 0u) << *c.path;
    vtest::ClearAnswers();
  }
}

TEST_F(ImageView, FileCommandsWorkOnTheActiveImage) {
  CPixels* p = StarField(48, 32, {{10, 10}});
  p->Modified = true;
  p->Zoom = 1;
  Open(p, 200, 200, 1);
  // Export to 8-bit format through the menu: the display rendering at its zoom.
  const std::string png = dir + "/menu.png";
  vtest::QueueAnswer(3, 1, png.c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmExport8));
  vtest::PumpUntilIdle();
  EXPECT_EQ(Python("from PIL import Image\nprint(Image.open(\"" + png + "\").size)"), "(96, 64)");
  // Export to 16-bit format: the pixel values themselves.
  const std::string png16 = dir + "/menu16.png";
  vtest::QueueAnswer(3, 1, png16.c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmExport16));
  vtest::PumpUntilIdle();
  const uint16_t corner = static_cast<uint16_t*>(p->Data)[31 * 48];  // the top-left pixel as shown
  EXPECT_EQ(Python("from PIL import Image\nim = Image.open(\"" + png16 + "\")\nprint(im.size, im.getpixel((0, 0)))"),
            "(48, 32) " + std::to_string(corner));
  // Save As writes the FITS file and clears the modified mark.
  const std::string fits = dir + "/saved.fits";
  vtest::QueueAnswer(3, 1, fits.c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmSaveAs));
  vtest::PumpUntilIdle();
  EXPECT_FALSE(p->Modified);
  EXPECT_EQ(Python("from astropy.io import fits\nprint(fits.getdata(\"" + fits + "\").shape)"), "(32, 48)");
}
