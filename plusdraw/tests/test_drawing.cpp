// Drawing into the back buffer: anti-aliasing, colours, shapes and gradients.
#include <gtest/gtest.h>

#include <cmath>

#include "plus_fixture.h"

namespace {

// Draws lines, shapes and gradients into small off-screen contexts, copies the back buffer with
// Read and checks the pixels as ARGB words. The checks are of three kinds: alpha coverage against
// an area known from geometry, colours of sample pixels, and settings that a call leaves in the
// context. Table-driven drawing tests build a new TFreeContext per case, so that ink, paper and
// earlier drawing do not leak into the next one. Colours passed in have red in the low byte,
// whereas pixels read back have it in bits 16 to 23.
const double Pi = 3.14159265358979;

TEST(PlusDrawing, AntialiasedLineHasPartPixelsWhereTheRasterRendererHasNone) {
  TFreeContext c(40, 40);
  c.dc->SetGCInkColor(0x000000FFu);
  c.dc->Line(2, 3, 37, 21);
  TPixels aa = Read(c.dc);
  EXPECT_GT(aa.PartPixels(), 20u);
  // Colour of the line: red, whatever the alpha.
  bool redOnly = true;
  // A pixel fails when it is visible, is not pure red and has a red byte below 0xF0. This leaves
  // room for rounding in partly covered pixels: 0x40F80000 passes, 0x40800000 does not.
  for (uint32_t p : aa.p)
    if (p >> 24 && (p & 0x00FFFFFF) != 0x00FF0000 && ((p >> 16) & 0xFF) < 0xF0) redOnly = false;
  EXPECT_TRUE(redOnly);

  vgr::CGDIMemoryContext raster;
  ASSERT_TRUE(raster.Init(nullptr, 40, 40, nullptr));
  vcom::CRect all = R(0, 0, 40, 40);
  raster.dc->SetClipRect(all);
  raster.dc->SetGCInkColor(0xFF0000FFu);
  raster.dc->Line(2, 3, 37, 21);
  const uint32_t* bits = raster.Bits();
  ASSERT_NE(bits, nullptr);
  size_t part = 0;
  for (int i = 0; i < 40 * 40; ++i) {
    uint32_t a = bits[i] >> 24;
    if (a > 0 && a < 255) ++part;
  }
  EXPECT_EQ(part, 0u);
  raster.Done();
}

TEST(PlusDrawing, AntialiasModeReadsBackAsSet) {
  TFreeContext c(8, 8);
  // InitHDC turns it on; libgdiplus answers smoothing mode 4 for HighQuality.
  EXPECT_TRUE(c.dc->GetAntialiasMode());
  c.dc->SetAntialiasMode(0);
  EXPECT_FALSE(c.dc->GetAntialiasMode());
  c.dc->SetAntialiasMode(1);
  EXPECT_TRUE(c.dc->GetAntialiasMode());
}

// Covered area of anti-aliased shapes against their geometric area.
TEST(PlusDrawing, CoverageMatchesTheGeometry) {
  // Areas are in pixels. The line from (5, 5) to (85, 65) runs 80 across and 60 down, so it is 100
  // long and covers 100 at width 1 and 300 at width 3. The shapes stay inside the 90 x 80 context,
  // as clipped parts would be missing from the sum.
  struct TCase {
    const char* what;
    std::function<void(vgr::CDeviceContext*)> draw;
    double area;
    double tolerance;  // relative
  } cases[] = {
      {"diagonal line, width 1", [](vgr::CDeviceContext* d) { d->Line(5, 5, 85, 65); }, 100.0, 0.06},
      {"diagonal line, width 3",
       [](vgr::CDeviceContext* d) {
         d->SetGCInkWidth(3);
         d->Line(5, 5, 85, 65);
       },
       300.0, 0.06},
      {"filled circle r 20", [](vgr::CDeviceContext* d) { d->CircleFill(45, 40, 20, 0); }, Pi * 400, 0.02},
      {"filled ellipse 30 x 15", [](vgr::CDeviceContext* d) { d->EllipseFill(45, 40, 30, 15, 0); },
       Pi * 450, 0.02},
      {"ring 30/15", [](vgr::CDeviceContext* d) { d->RingFill(45, 40, 30, 30, 15, 15, 0); },
       Pi * (900 - 225), 0.02},
      {"circle outline r 20", [](vgr::CDeviceContext* d) { d->Circle(45, 40, 20); }, 2 * Pi * 20, 0.08},
      {"triangle", [](vgr::CDeviceContext* d) {
         int32_t xs[3] = {10, 80, 10}, ys[3] = {10, 10, 70};
         d->PolygonFill(3, xs, ys, 0);
       }, 70.0 * 60 / 2, 0.03},
      {"chord of equal points: the whole ellipse",
       [](vgr::CDeviceContext* d) { d->ChordFill(45, 40, 20, 20, 65, 40, 65, 40, 0); }, Pi * 400, 0.02},
      {"chord over a half", [](vgr::CDeviceContext* d) { d->ChordFill(45, 40, 20, 20, 65, 40, 25, 40, 0); },
       Pi * 200, 0.03},
      // Radii beyond half the box are cut to it: near an ellipse of 39.5 x 19.5 (its
      // halves overlap by the half pixel of the right and bottom edges). Uncut, the
      // arcs would reach far outside.
      {"rounded box, radius too large",
       [](vgr::CDeviceContext* d) { d->RoundedBoxFill(10, 10, 40, 20, 50, 0); }, Pi * 19.75 * 9.75, 0.05},
      {"pie quarter r 30", [](vgr::CDeviceContext* d) { d->PieFill(45, 40, 30, 30, 75, 40, 45, 10, 0); },
       Pi * 900 / 4, 0.03},
  };
  for (const TCase& k : cases) {
    TFreeContext c(90, 80);
    // Filled shapes take their alpha from the paper, so it must be opaque for a fully covered
    // pixel to count in full. The colour itself plays no part in the coverage.
    c.dc->SetGCPaperColor(0xFF000000u);
    k.draw(c.dc);
    double cov = Read(c.dc).Coverage();
    EXPECT_NEAR(cov, k.area, k.area * k.tolerance) << k.what;
  }
}

TEST(PlusDrawing, ColoursComeInAsBGRAndAlphaFromThePaper) {
  struct TCase {
    uint32_t paper;
    uint32_t pixel;  // ARGB in the buffer
  } cases[] = {
      {0xFF0000FFu, 0xFFFF0000u},  // red
      {0xFFFF0000u, 0xFF0000FFu},  // blue
      {0xFF00FF00u, 0xFF00FF00u},  // green
      {0x00FF0000u, 0x00000000u},  // alpha 0 fills nothing
  };
  for (const TCase& k : cases) {
    TFreeContext c(20, 20);
    c.dc->SetGCPaperColor(k.paper);
    c.dc->Rectangle(0, 0, 20, 20);
    EXPECT_EQ(Read(c.dc).at(10, 10), k.pixel) << std::hex << k.paper;
  }
  // Ink is always opaque, whatever its top byte.
  TFreeContext c(20, 20);
  c.dc->SetAntialiasMode(0);
  // Blue with a top byte of 0. As paper this same value fills nothing in the table above; as ink
  // it must come out opaque.
  c.dc->SetGCInkColor(0x00FF0000u);
  c.dc->SetGCInkWidth(4);
  c.dc->Line(0, 10, 20, 10);
  EXPECT_EQ(Read(c.dc).at(10, 10), 0xFF0000FFu);
}

TEST(PlusDrawing, RectangleFillsItsPixelsExactly) {
  TFreeContext c(20, 20);
  c.dc->SetAntialiasMode(0);
  c.dc->SetGCPaperColor(0xFF0000FFu);
  c.dc->Rectangle(3, 4, 5, 6);
  TPixels t = Read(c.dc);
  int inside = 0, outside = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      // Width 5 from x = 3 covers columns 3 to 7 and height 6 from y = 4 covers rows 4 to 9, which
      // makes the 30 pixels expected below.
      bool in = x >= 3 && x < 8 && y >= 4 && y < 10;
      if (in && t.at(x, y) == 0xFFFF0000u) ++inside;
      if (!in && t.at(x, y) != 0) ++outside;
    }
  EXPECT_EQ(inside, 30);
  EXPECT_EQ(outside, 0);
}

TEST(PlusDrawing, GradientRectangleEndsHaveTheTwoColours) {
  for (BOOLEAN horizontal : {BOOLEAN(1), BOOLEAN(0)}) {
    TFreeContext c(100, 100);
    // Twice: the shared brush's transform must come back as it was.
    for (int i = 0; i < 2; ++i) {
      c.dc->GradientRectangle(0, 0, 100, 100, 0x000000FFu, 0x00FF0000u, horizontal);
      TPixels t = Read(c.dc);
      // The gradient runs from red at the left or top edge to blue at the opposite one. Over 100
      // pixels a channel changes by about 2.55 per pixel, so the outermost pixels may miss the
      // pure colour slightly; the limits 0xF0 and 0x10 allow for that.
      uint32_t first = horizontal ? t.at(0, 50) : t.at(50, 0);
      uint32_t last = horizontal ? t.at(99, 50) : t.at(50, 99);
      uint32_t middle = t.at(50, 50);
      EXPECT_GE((first >> 16) & 0xFF, 0xF0u) << int(horizontal) << " pass " << i;
      EXPECT_LE(first & 0xFF, 0x10u);
      EXPECT_GE(last & 0xFF, 0xF0u) << int(horizontal) << " pass " << i;
      EXPECT_LE((last >> 16) & 0xFF, 0x10u);
      EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 128, 12);
      // Across the gradient the colour stays the same.
      uint32_t side = horizontal ? t.at(50, 5) : t.at(5, 50);
      EXPECT_EQ(side, middle);
    }
  }
}

TEST(PlusDrawing, GradientTriangleHasItsCornerColours) {
  TFreeContext c(100, 100);
  c.dc->GradientTriangle(0, 0, 99, 0, 0, 99, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u);
  TPixels t = Read(c.dc);
  // The samples lie a little inside the corners, where the other two colours already mix in. At
  // (2, 2) red has a weight of about 1 - 4/99 = 0.96, or 245, which is above the limit of 0xE0 =
  // 224.
  EXPECT_GE((t.at(2, 2) >> 16) & 0xFF, 0xE0u);
  EXPECT_GE((t.at(90, 2) >> 8) & 0xFF, 0xC0u);
  EXPECT_GE(t.at(2, 90) & 0xFF, 0xC0u);
  EXPECT_EQ(t.at(90, 90), 0u);  // outside the triangle
}

TEST(PlusDrawing, InkStyleFiveBecomesSolid) {
  TFreeContext c(10, 10);
  // The styles tried fall into two groups: 0, 1, 4 and 7 are stored as given, while 5, 6 and 99
  // become 0.
  struct TCase {
    uint32_t in, stored;
  } cases[] = {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {6, 0}, {7, 7}, {99, 0}};
  for (const TCase& k : cases) {
    c.dc->SetGCInkStyle(k.in);
    EXPECT_EQ(c.dc->gc.inkStyle, k.stored) << k.in;
  }
}

TEST(PlusDrawing, ArcRunsCounterClockwiseFromTheFirstPoint) {
  // With y growing downwards, (70, 40) is the rightmost point of the circle and (40, 10) its top.
  // Counter-clockwise from the first to the second is the upper right quarter; swapping the points
  // gives the other three.
  struct TCase {
    int32_t x1, y1, x2, y2;
    int quarters[4];  // pixels expected in the upper right, upper left, lower left, lower right
  } cases[] = {
      {70, 40, 40, 10, {1, 0, 0, 0}},
      {40, 10, 70, 40, {0, 1, 1, 1}},
      {70, 40, 70, 40, {0, 0, 0, 0}},  // equal points: nothing
  };
  for (const TCase& k : cases) {
    TFreeContext c(80, 80);
    c.dc->Arc(40, 40, 30, 30, k.x1, k.y1, k.x2, k.y2);
    TPixels t = Read(c.dc);
    // Sample each quarter at 45 degrees on the circle.
    const int px[4] = {61, 19, 19, 61}, py[4] = {19, 19, 61, 61};
    // At 45 degrees the circle is 30 * 0.707 = 21.2 away from its centre on both axes, hence the
    // coordinates 19 and 61. The 5 x 5 search absorbs rounding.
    for (int q = 0; q < 4; ++q) {
      bool drawn = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (t.at(px[q] + dx, py[q] + dy) >> 24) drawn = true;
      EXPECT_EQ(drawn, k.quarters[q] != 0) << "quarter " << q << " of " << k.x1 << "," << k.y1;
    }
  }
}

TEST(PlusDrawing, PointCountsAreChecked) {
  TFreeContext c(20, 20);
  int32_t xs[3] = {1, 10, 18}, ys[3] = {1, 18, 1};
  vcom::TPoint pts[2] = {{1, 1}, {18, 18}};
  c.dc->PolyLine2(2, pts);  // two points: nothing
  c.dc->Polygon(2, xs, ys);
  EXPECT_EQ(Read(c.dc).Coverage(), 0.0);
  c.dc->PolyLine(2, xs, ys);  // two points are a line here
  EXPECT_GT(Read(c.dc).Coverage(), 5.0);
  // A count far beyond the arrays never grows the scratch array or reads them.
  c.dc->PolyLine(0xFFFFFFF0u, xs, ys);
  c.dc->PolygonFill(0x7FFFFFFFu, xs, ys, 1);
  EXPECT_LT(c.dc->pointCapacity, 100u);
}

TEST(PlusDrawing, BoxFillWithOutlineFillsWithoutAntialiasing) {
  TFreeContext c(30, 30);
  c.dc->SetGCPaperColor(0xFF00FF00u);
  c.dc->BoxFill(5, 5, 10, 10, 1);
  EXPECT_TRUE(c.dc->GetAntialiasMode());
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(8, 8), 0xFF00FF00u);
}

}  // namespace

namespace {

// Per-pixel coverage of shapes against 16 x 16 supersampling, pixel centres on
// whole coordinates (pixel (x, y) spans x - 0.5 .. x + 0.5).
TEST(PlusDrawing, EdgePixelsMatchSupersampledCoverage) {
  struct TCase {
    const char* what;
    std::function<void(vgr::CDeviceContext*)> draw;
    std::function<bool(double, double)> inside;
  } cases[] = {
      {"disc r 12.5 at (30, 25)", [](vgr::CDeviceContext* d) { d->CircleFill(30, 25, 12, 0); },
       [](double x, double y) { return (x - 30) * (x - 30) + (y - 25) * (y - 25) <= 12.0 * 12.0; }},
      {"line of width 3, flat ends", [](vgr::CDeviceContext* d) {
         d->SetGCInkWidth(3);
         d->Line(5, 5, 55, 40);
       }, [](double x, double y) {
         // Splits the offset from (5, 5) into a part along the line and a part across it. Limiting
         // the first to 0 .. len, about 61, gives flat ends; limiting the second to 1.5 on either
         // side gives the width of 3.
         const double dx = 50, dy = 35, len = std::sqrt(dx * dx + dy * dy);
         double along = ((x - 5) * dx + (y - 5) * dy) / len, across = ((x - 5) * dy - (y - 5) * dx) / len;
         return along >= 0 && along <= len && std::fabs(across) <= 1.5;
       }},
      {"rectangle", [](vgr::CDeviceContext* d) { d->Rectangle(5, 6, 20, 10); },
       [](double x, double y) { return x >= 4.5 && x < 24.5 && y >= 5.5 && y < 15.5; }},
      {"triangle", [](vgr::CDeviceContext* d) {
         int32_t xs[3] = {5, 50, 5}, ys[3] = {5, 5, 40};
         d->PolygonFill(3, xs, ys, 0);
       }, [](double x, double y) { return x >= 5 && y >= 5 && (x - 5) * 35 + (y - 5) * 45 <= 45 * 35; }},
  };
  for (const TCase& k : cases) {
    // No colours are set: the comparison reads alpha, so it relies on the context starting with
    // opaque ink and paper.
    TFreeContext c(60, 50);
    k.draw(c.dc);
    TPixels t = Read(c.dc);
    double worst = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x) {
        int in = 0;
        // Tests 256 points of the pixel, from x - 0.469 to x + 0.469 in steps of 1/16, and
        // likewise in y. If 128 are inside, the expected alpha is 0.5.
        for (int j = 0; j < 16; ++j)
          for (int i = 0; i < 16; ++i)
            if (k.inside(x - 0.5 + (i + 0.5) / 16, y - 0.5 + (j + 0.5) / 16)) ++in;
        double want = in / 256.0, got = (t.at(x, y) >> 24) / 255.0;
        // Keeps the largest error of a single pixel. A sum would hide a slightly shifted shape,
        // because the excess on one side cancels the lack on the other.
        worst = std::max(worst, std::fabs(want - got));
      }
    EXPECT_LT(worst, 0.15) << k.what;
  }
}

}  // namespace
