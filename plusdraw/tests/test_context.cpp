// The context's life cycle: GDI+ start and stop, sizes, transforms, windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "plus_fixture.h"
#include "testsupport/testsupport.h"

namespace {

// Drives a context through its paint cycle, transforms, text and real windows, and checks the
// result in pixels read back from its buffer or from a window. A TFreeContext opens a paint cycle
// without a window and closes it in its destructor, so a test that ends the cycle must open it
// again. Window tests have to pump messages before a paint shows, and take a view out of its
// window before the window goes. Colours go in as 0xAABBGGRR while the buffer gives 0xAARRGGBB:
// paper 0xFF0000FF reads back as 0xFFFF0000.
TEST(PlusContext, TransformStackKeepsSixtyFourAndIgnoresTheRest) {
  TFreeContext c(10, 10);
  c.dc->TransformPop();  // the paint cycle's own push
  c.dc->TransformIdentity();
  float m[16];
  for (int i = 0; i < 64; ++i) {
    c.dc->TransformTranslate(1, 0);
    c.dc->TransformPush();  // the stack holds dx = 1 .. 64
  }
  c.dc->TransformTranslate(1, 0);
  c.dc->TransformPush();  // the 65th: ignored
  c.dc->GetTransform(m);
  // The ignored push leaves the current transform alone, so the translation stays at 65.
  EXPECT_FLOAT_EQ(m[12], 65);
  // The top of the stack is the 64th push, not the ignored one; 63 more pops reach the first, dx =
  // 1.
  c.dc->TransformPop();
  c.dc->GetTransform(m);
  EXPECT_FLOAT_EQ(m[12], 64);
  for (int i = 0; i < 63; ++i) c.dc->TransformPop();
  c.dc->GetTransform(m);
  EXPECT_FLOAT_EQ(m[12], 1);
  c.dc->TransformTranslate(5, 5);
  c.dc->TransformPop();  // empty: nothing
  // 1 from the last pop that found an entry plus the 5 just added: the pop on an empty stack
  // changed nothing.
  c.dc->GetTransform(m);
  EXPECT_FLOAT_EQ(m[12], 6);
  EXPECT_FLOAT_EQ(m[13], 5);
  c.dc->TransformPush();  // for the cycle's pop
}

TEST(PlusContext, TransformsReachTheDrawing) {
  TFreeContext c(40, 40);
  c.dc->SetAntialiasMode(0);
  c.dc->SetGCPaperColor(0xFF0000FFu);
  // Translation sits in elements 12 and 13. The scale that follows applies to points before it, so
  // 20 and 10 stay undoubled: x becomes 2x + 20.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 10, 0, 1};
  c.dc->SetTransform(m);
  c.dc->TransformScale(2, 2);
  c.dc->Rectangle(0, 0, 5, 5);  // lands at (19, 9) with size 10 x 10
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(22, 14), 0xFFFF0000u);
  EXPECT_EQ(t.at(5, 5), 0u);
  float g[16];
  c.dc->GetTransform(g);
  const float want[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 20, 10, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(g[i], want[i]) << i;
}

TEST(PlusContext, TwoContextsOneDoneTheOtherStillDraws) {
  // The count is shared by all contexts, so the test works with differences to the value it finds.
  uint32_t before = plusdraw::GdiplusUsers();
  // On the heap, so that it can end before the second one.
  auto* first = new TFreeContext(10, 10);
  TFreeContext second(10, 10);
  EXPECT_EQ(plusdraw::GdiplusUsers(), before + 2);
  delete first;
  EXPECT_EQ(plusdraw::GdiplusUsers(), before + 1);
  second.dc->SetGCPaperColor(0xFF00FF00u);
  second.dc->Rectangle(0, 0, 10, 10);
  EXPECT_EQ(Read(second.dc).at(5, 5), 0xFF00FF00u);
  // GdipInit holds one reference of its own, once.
  EXPECT_TRUE(GdipInit());
  EXPECT_TRUE(GdipInit());
  // One for the second context and one for GdipInit, though that was called twice.
  EXPECT_EQ(plusdraw::GdiplusUsers(), before + 2);
  GdipDone();
  GdipDone();
  EXPECT_EQ(plusdraw::GdiplusUsers(), before + 1);
}

TEST(PlusContext, EmptyOrHugeViewsGetNoBufferAndDrawNothing) {
  // A side that is zero, negative or above 32767 is enough to refuse the buffer; the 32767 x 1
  // view below sits just inside the limit.
  const int32_t sizes[][2] = {{0, 10}, {10, 0}, {32768, 10}, {10, 40000}, {-5, 5}};
  for (const auto& s : sizes) {
    TFreeContext c(s[0], s[1]);
    EXPECT_EQ(c.dc->buffer, nullptr) << s[0] << " x " << s[1];
    c.dc->Line(0, 0, 5, 5);
    c.dc->Rectangle(0, 0, 5, 5);
    c.dc->DrawTextXYWD(0, 0, 50, 20, 0, 10, "text", -1);
    c.dc->FrameF(0, 0, 5, 5, 1);
    uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(c.dc->GetFrameBitmap(&px, &w, &h));
    EXPECT_EQ(px, nullptr);
  }
  TFreeContext ok(32767, 1);
  EXPECT_NE(ok.dc->buffer, nullptr);
}

TEST(PlusContext, FrameBitmapIsOverWhite) {
  TFreeContext c(10, 10);
  c.dc->SetGCPaperColor(0xFF0000FFu);
  c.dc->SetAntialiasMode(0);
  c.dc->Rectangle(0, 0, 5, 10);
  uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(c.dc->GetFrameBitmap(&px, &w, &h));
  EXPECT_EQ(w, 10);
  // Row 5, column 2 lies in the 5-pixel-wide rectangle; column 8 was never painted and comes out
  // as opaque white, where Read would give 0.
  EXPECT_EQ(px[5 * 10 + 2], 0xFFFF0000u);
  EXPECT_EQ(px[5 * 10 + 8], 0xFFFFFFFFu);
  Storage::Free(&px);
}

TEST(PlusContext, TextWidthGrowsAndMatchesWhatIsDrawn) {
  TFreeContext c(300, 40);
  c.dc->SetGCFont(vfont::DefaultFont);
  const char* texts[] = {"i", "Hi", "Hello", "Hello world", "Hello world, again"};
  int32_t last = 0;
  for (const char* t : texts) {
    int32_t w = c.dc->GetTextW(nullptr, 100, t);
    EXPECT_GT(w, last) << t;
    last = w;
  }
  EXPECT_EQ(c.dc->GetTextW(nullptr, 10, ""), 0);
  EXPECT_GT(c.dc->GetTextD(nullptr), 6);
  // Drawn extent of the text against its measured width.
  c.dc->SetGCTextColor(0x00000000u);
  c.dc->SetGCTextJustify(0);
  c.dc->DrawTextXYWD(0, 0, 300, 40, 0x20, 100, "Hello world", -1);
  TPixels t = Read(c.dc);
  // The right edge is the last column with alpha above 40, which leaves out faint smoothing; as a
  // column index it is one less than a width, hence right + 1.
  int right = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x)
      if (t.at(x, y) >> 24 > 40 && x > right) right = x;
  int32_t w = c.dc->GetTextW(nullptr, 100, "Hello world");
  EXPECT_NEAR(right + 1, w, 3);
  // Per-character ends: increasing, the last at the text's width; 40 characters in two blocks.
  std::string forty(40, 'a');
  int32_t widths[40] = {0};
  c.dc->GetTextWidths(nullptr, 40, forty.c_str(), widths);
  for (int i = 1; i < 40; ++i) EXPECT_GT(widths[i], widths[i - 1]) << i;
  EXPECT_NEAR(widths[39], c.dc->GetTextW(nullptr, 40, forty.c_str()), 2);
  // Index 32 opens the second block. The step into it must match an ordinary step, which fails if
  // the end of the first block is not carried over.
  EXPECT_NEAR(widths[32] - widths[31], widths[1] - widths[0], 1);
}

// A shown window with a view of the plug-in renderer.
struct TPlusWindow {
  vwin::CWindow* win = nullptr;
  CPlusView* view = nullptr;
  // Pumps until idle so that the window's first paint is over before the test goes on.
  void Make(int32_t x) {
    win = new vwin::CWindow();
    win->Init(R(x, 40, 240, 180), vwin::wsCaption | vwin::wsCloseBox, "Plus", nullptr);
    view::PBackground->Register(win);
    win->Show();
    vtest::PumpUntilIdle();
  }
  // win is cleared, so a second Drop does not end the window twice; the pumping lets its last
  // messages run out.
  void Drop() {
    if (win) win->Done();
    win = nullptr;
    vtest::PumpUntilIdle(200);
  }
};

TEST(PlusWindow, TheLayerLoadsRendererThreeAndCopiesIntoTheWindow) {
  // Goes through the framework's own creation call rather than CreateRendererInstance, and touches
  // no view.
  vgr::CDeviceContext* probe = vgr::CreateDeviceContext(vgr::dcPlugin);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->GetId(), vgr::dcPlugin);
  probe->Done();
  delete probe;

  TPlusWindow w;
  w.Make(40);
  CPlusView v;
  v.Init(R(0, 0, 200, 140));
  int paints = 0;
  // Runs while messages are pumped, not here, so paints must outlive the view's time in the
  // window.
  v.draw = [&](vgr::CDeviceContext* dc) {
    ++paints;
    EXPECT_EQ(dc->GetId(), vgr::dcPlugin);
    dc->SetGCPaperColor(0xFF0000FFu);
    dc->Rectangle(10, 10, 50, 30);
    dc->SetGCInkColor(0x00FF0000u);
    dc->Line(0, 139, 199, 60);
  };
  w.win->Register(&v);
  v.InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_GT(paints, 0);
  EXPECT_EQ(vtest::PixelAt(w.win, 30, 20), 0x000000FFu);  // 0x00BBGGRR: red
  // The anti-aliased line blends into the window: some pixels along it lie between blue and the paper.
  int blended = 0;
  for (int x = 20; x < 180; ++x)
    for (int y = 60; y < 140; ++y) {
      uint32_t p = vtest::PixelAt(w.win, x, y);
      uint32_t b = (p >> 16) & 0xFF, r = p & 0xFF;
      // Pure blue has no red and falls out at the low end; grey or white pixels have equal blue
      // and red and fail the last condition. A blend such as blue 0xE0 with red 0x60 counts.
      if (r > 0x20 && r < 0xC0 && b > r + 0x10) ++blended;
    }
  EXPECT_GT(blended, 20);
  // A larger view gets a larger buffer at its next paint.
  v.draw = [](vgr::CDeviceContext* dc) {
    dc->SetGCPaperColor(0xFF00FF00u);
    dc->Rectangle(0, 0, 220, 160);
  };
  v.NewRect(R(0, 0, 220, 160));
  v.InvalidateView();
  vtest::PumpUntilIdle();
  // (210, 150) lies outside the old 200 x 140 view, so it turns green only with the larger buffer.
  EXPECT_EQ(vtest::PixelAt(w.win, 210, 150), 0x0000FF00u);
  // The view lives on the stack and must be out of the window before it is destroyed.
  w.win->Forget(&v);
  v.Done();
  w.Drop();
}

TEST(PlusWindow, AViewMovedToAnotherWindowRebuildsItsBuffer) {
  TPlusWindow a, b;
  a.Make(40);
  // The first window spans x 40 to 280, so the two do not overlap.
  b.Make(320);
  view::CView v;
  v.Init(R(0, 0, 50, 40));
  a.win->Register(&v);
  auto* dc = static_cast<plusdraw::CGDIPlusDeviceContext*>(CreateRendererInstance());
  ASSERT_TRUE(dc->Init(&v));
  HWND first = dc->window;
  ASSERT_NE(dc->buffer, nullptr);
  dc->InitHDC(nullptr);
  dc->SetGCPaperColor(0xFF0000FFu);
  dc->Rectangle(0, 0, 50, 40);
  dc->DoneHDC();
  // The buffer outlives DoneHDC, so red here proves that the 0 read later comes from a rebuild.
  EXPECT_EQ(Read(dc).at(20, 20), 0xFFFF0000u);
  a.win->Forget(&v);
  b.win->Register(&v);
  dc->InitHDC(nullptr);
  EXPECT_NE(dc->window, first);
  // A new, empty buffer.
  EXPECT_EQ(Read(dc).at(20, 20), 0u);
  dc->DoneHDC();
  b.win->Forget(&v);
  dc->Done();
  delete dc;
  a.Drop();
  b.Drop();
}

// Every shape, gradient, frame and text in one view, captured to look at
// (PLUSDRAW_KEEP names a file or folder for a copy).
TEST(PlusWindow, EverythingDrawnInOneViewCapturesToPng) {
  TPlusWindow w;
  w.Make(40);
  w.win->NewRect(R(40, 40, 520, 400));
  vtest::PumpUntilIdle();
  CPlusView v;
  v.Init(R(0, 0, 500, 360));
  // The first rectangle covers the whole view, so it must stay first: what follows is drawn over
  // it.
  v.draw = [](vgr::CDeviceContext* dc) {
    dc->SetGCPaperColor(0xFFFFFFFFu);
    dc->Rectangle(0, 0, 500, 360);
    dc->SetGCInkColor(0x00000000u);
    dc->SetGCInkWidth(1);
    for (int i = 0; i < 8; ++i) dc->Line(10, 10 + i * 6, 110, 20 + i * 12);
    dc->GradientLine(10, 120, 110, 110, 0x000000FFu, 0x00FF0000u);
    dc->SetGCPaperColor(0xFF40C040u);
    dc->CircleFill(160, 50, 35, 1);
    dc->SetGCPaperColor(0xFFC04040u);
    dc->EllipseFill(260, 50, 45, 25, 1);
    dc->SetGCPaperColor(0xFF4080FFu);
    dc->RingFill(360, 50, 35, 35, 18, 18, 1);
    dc->PieFill(450, 50, 35, 35, 485, 50, 450, 15, 1);
    dc->ChordFill(160, 140, 35, 25, 195, 140, 125, 140, 1);
    dc->Arc(260, 140, 35, 25, 295, 140, 260, 115);
    dc->SetGCInkStyle(vgr::isDash);
    dc->Ellipse(360, 140, 35, 25);
    dc->SetGCInkStyle(vgr::isSolid);
    dc->Bezier(410, 160, 430, 100, 470, 180, 490, 110);
    int32_t xs[5] = {20, 60, 100, 80, 30}, ys[5] = {150, 140, 170, 200, 195};
    dc->SetGCPaperColor(0xFF30D0F0u);
    dc->PolygonFill(5, xs, ys, 1);
    dc->SetGCPaperColor(0xFFF0A0A0u);
    dc->RoundedBoxFill(20, 220, 100, 50, 12, 1);
    dc->RoundedBox2(130, 220, 100, 50, 30, 10);
    dc->GradientRectangle(240, 220, 120, 50, 0x000000FFu, 0x00FF0000u, 1);
    dc->GradientRectangle(370, 220, 120, 50, 0x0000FF00u, 0x00FF00FFu, 0);
    dc->GradientTriangle(20, 350, 70, 280, 120, 350, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u);
    dc->SetGCInkWidth(3);
    dc->Frame(130, 280, 60, 40, 3);
    dc->SetGCPaperColor(0xFFE0E0E0u);
    dc->FrameFill(200, 280, 60, 40, 2);
    dc->ShadedFrame(270, 280, 60, 40, 3);
    dc->WindowsFrameFill(340, 280, 60, 40, 0x00FFFFFFu, 0x00404040u, 0x00E0E0E0u, 0x00808080u);
    dc->BorderFrame(410, 280, 60, 40, 3, 0x04);
    dc->SetGCInkWidth(1);
    dc->SetGCTextColor(0x00000000u);
    dc->SetGCTextJustify(0);
    dc->DrawTextXYWD(130, 330, 360, 24, 0x20, 100, "Anti-aliased text: Hello, world!", 1);
    dc->TransformPush();
    dc->TransformRotate(-20, 20, 130);
    dc->DrawTextXYWDF(20, 110, 120, 20, 0x20, 100, "Rotated", -1);
    dc->TransformPop();
  };
  w.win->Register(&v);
  v.InvalidateView();
  vtest::PumpUntilIdle();
  testsupport::CTempFolder dir("plusdraw_cap");
  ASSERT_FALSE(dir.Path().empty());
  std::string png = dir.File("everything.png");
  ASSERT_TRUE(vtest::CaptureWindow(w.win, png.c_str()));
  // View coordinates are shifted by this offset to find them in the captured picture.
  vcom::TPoint o = vtest::ClientOffsetInCapture(w.win);
  int32_t pw = 0, ph = 0;
  // The circle's centre is green, the text line has dark pixels.
  EXPECT_EQ(vtest::PngPixel(png.c_str(), o.x + 160, o.y + 50, &pw, &ph), 0x0040C040u);
  // Counts pixels in the text line whose low byte, red, is below 0x80; the white ground has 0xFF
  // there.
  int dark = 0;
  for (int x = 130; x < 300; ++x)
    for (int y = 330; y < 350; ++y)
      if ((vtest::PixelAt(w.win, x, y) & 0xFF) < 0x80) ++dark;
  EXPECT_GT(dark, 100);
  // Errors land in ec and are not checked, so a failed copy does not fail the test.
  if (const char* keep = getenv("PLUSDRAW_KEEP")) {
    std::filesystem::path to = keep;
    std::error_code ec;
    if (std::filesystem::is_directory(to, ec)) to /= "everything.png";
    std::filesystem::copy_file(png, to, std::filesystem::copy_options::overwrite_existing, ec);
  }
  w.win->Forget(&v);
  v.Done();
  w.Drop();
}

}  // namespace

namespace {

TEST(PlusText, HotKeyAndEscapement) {
  TFreeContext c(200, 200);
  c.dc->SetGCFont(vfont::DefaultFont);
  // The hot key inserts '&' before its character, one character more.
  EXPECT_EQ(c.dc->Widen(4, "Open", 2), 5u);
  EXPECT_EQ(std::u16string(c.dc->wide), u"Op&en");
  // -1 and an index equal to the length both mean no hot key.
  EXPECT_EQ(c.dc->Widen(4, "Open", -1), 4u);
  EXPECT_EQ(c.dc->Widen(4, "Open", 4), 4u);
  // Text under a font turned 90 degrees runs upwards from (x, y), and the transform stays.
  LOGFONTA log;
  ASSERT_TRUE(vfont::GetFontInfo(vfont::DefaultFont, &log));
  log.lfEscapement = 900;
  vfont::TFont* up = vfont::CreateFontA(&log);
  ASSERT_NE(up, nullptr);
  c.dc->SetGCFont(up);
  float before[16], after[16];
  c.dc->GetTransform(before);
  // 0x120 is no wrapping (0x20) plus no clipping (0x100), so glyphs straying from the expected
  // band would show instead of being cut off.
  c.dc->DrawTextXYWD(100, 150, 120, 30, 0x120, 100, "Upwards", -1);
  c.dc->GetTransform(after);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(after[i], before[i]);
  TPixels t = Read(c.dc);
  int minX = 999, maxX = -1, minY = 999, maxY = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (t.at(x, y) >> 24 > 60) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  EXPECT_GT(maxY - minY, 2 * (maxX - minX));  // taller than wide
  EXPECT_LE(maxY, 151);
  EXPECT_GE(minX, 99);
  // The context keeps the font's pointer, so it is set to another font before this one is
  // released.
  c.dc->SetGCFont(vfont::DefaultFont);
  vfont::ReleaseFont(up);
}

}  // namespace

namespace {

TEST(PlusText, ParagraphsPlaceByTheVerticalJustification) {
  // Flag 0x10 sends the text down the paragraph path, where justify moves y: the bands are top,
  // middle and bottom of the 100-pixel box, overlapping to allow for differing font heights.
  struct TCase {
    uint32_t justify;
    int lowest, highest;  // expected band of the drawn rows in a 100-pixel box
  } cases[] = {{0x00, 0, 40}, {0x20, 30, 70}, {0x80, 60, 100}};
  for (const TCase& k : cases) {
    TFreeContext c(200, 100);
    c.dc->SetGCFont(vfont::DefaultFont);
    c.dc->SetGCTextJustify(k.justify);
    const char* text = "One paragraph of text";
    c.dc->DrawPTextXYWD(0, 0, 200, 100, 0x10, static_cast<uint32_t>(strlen(text)), text, -1);
    TPixels t = Read(c.dc);
    int top = 999, bottom = -1;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (t.at(x, y) >> 24 > 60) top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_GE(top, k.lowest) << std::hex << k.justify;
    EXPECT_LE(bottom, k.highest) << std::hex << k.justify;
  }
}

TEST(PlusContext, ModuleInitialisationRunsOnceAndKeepsTheDefaultFace) {
  plusdraw::Init_();
  plusdraw::Init_();
  LOGFONTA log;
  ASSERT_TRUE(vfont::GetFontInfo(vfont::DefaultFont, &log));
  EXPECT_STREQ(plusdraw::DefaultFaceName(), log.lfFaceName);
  EXPECT_LE(strlen(plusdraw::DefaultFaceName()), 31u);
}

TEST(PlusContext, EachPaintStartsFromAnEmptyRectangle) {
  TFreeContext c(40, 40);
  c.dc->SetGCPaperColor(0xFF0000FFu);
  c.dc->Rectangle(0, 0, 40, 40);
  // Ends the fixture's cycle and opens another, which the destructor then closes.
  c.dc->DoneRect();
  c.dc->DoneHDC();
  c.dc->InitHDC(nullptr);
  c.dc->InitRect(R(0, 0, 20, 40), &c.v);  // the next paint covers the left half
  TPixels t = Read(c.dc);
  // The left half was emptied for the new paint; the right half lies outside its rectangle and
  // keeps the old one.
  EXPECT_EQ(t.at(10, 10), 0u);
  EXPECT_EQ(t.at(30, 10), 0xFFFF0000u);
}

TEST(PlusContext, ClipBoundsAreThePaintRectangle) {
  TFreeContext c(100, 80);
  c.dc->DoneRect();
  c.dc->InitRect(R(10, 20, 30, 40), &c.v);
  EXPECT_EQ(c.dc->GetMinX(), 10);
  EXPECT_EQ(c.dc->GetMinY(), 20);
  // Left 10 plus width 30: the maximum is one past the last column, 39.
  EXPECT_EQ(c.dc->GetMaxX(), 40);
  EXPECT_EQ(c.dc->GetMaxY(), 60);
  c.dc->SetGCPaperColor(0xFF0000FFu);
  c.dc->Rectangle(0, 0, 100, 80);
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(15, 25), 0xFFFF0000u);
  EXPECT_EQ(t.at(5, 25), 0u);
  EXPECT_EQ(t.at(45, 65), 0u);
}

}  // namespace

namespace {

TEST(PlusText, AFontSetWithTheWholeContextIsUsed) {
  LOGFONTA log;
  ASSERT_TRUE(vfont::GetFontInfo(vfont::DefaultFont, &log));
  // A negative lfHeight asks for the character height; FontFromFace turns it into 36 pixels if
  // pixelSize is not set.
  log.lfHeight = -36;
  vfont::TFont* big = vfont::CreateFontA(&log);
  ASSERT_NE(big, nullptr);
  auto height = [](vgr::CDeviceContext* dc) {
    dc->DrawTextXYWD(0, 0, 300, 60, 0x20, 10, "Hg", -1);
    TPixels t = Read(static_cast<plusdraw::CGDIPlusDeviceContext*>(dc));
    int top = 999, bottom = -1;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 300; ++x)
        if (t.at(x, y) >> 24 > 60) top = std::min(top, y), bottom = std::max(bottom, y);
    return bottom - top;
  };
  TFreeContext small(300, 60), large(300, 60);
  small.dc->SetGCFont(vfont::DefaultFont);
  large.dc->SetGCFont(vfont::DefaultFont);
  int before = height(small.dc);
  vgr::TGContext g = large.dc->gc;
  g.font = big;
  // This sets gc.font without SetGCFont, so the cached GDI+ font is still the default one;
  // DrawPTextXYWDF has to notice through fontMadeFrom and rebuild it.
  large.dc->SetGContext(&g);
  EXPECT_GT(height(large.dc), before * 2);
  large.dc->SetGCFont(vfont::DefaultFont);
  vfont::ReleaseFont(big);
}

}  // namespace
