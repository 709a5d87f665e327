// Drawing on the raster renderer: colour order, raster operations that undo
// themselves, fonts, and a captured window with a menu bar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "views/vwin.h"
#include "views_fixture.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

// Paints stripes of several colours, so that inverting shows everywhere.
class CStripes : public view::CView {
 public:
  // Columns 10 pixels wide repeat the four colours. The last column may reach past the right edge
  // when the width is no multiple of 10; clipping to the view cuts it off.
  void PaintView(vgr::CDeviceContext* dc) override {
    const uint32_t colors[] = {RGB(200, 30, 40), RGB(10, 180, 90), RGB(60, 70, 220), RGB(250, 250, 250)};
    for (int32_t i = 0; i * 10 < rect.width; ++i) {
      dc->SetGCPaperColor(colors[i % 4]);
      dc->Rectangle(i * 10, 0, 10, rect.height);
    }
  }
};

// Reads an n by n square row by row, so the pixel at (x, y) relative to the corner is element y *
// n + x. The tests rely on this order when they look up a single pixel.
std::vector<uint32_t> Snapshot(vwin::CWindow* w, int32_t x0, int32_t y0, int32_t n) {
  std::vector<uint32_t> px;
  for (int32_t y = y0; y < y0 + n; ++y)
    for (int32_t x = x0; x < x0 + n; ++x) px.push_back(vtest::PixelAt(w, x, y));
  return px;
}

// Gives each test a shown window whose interior is filled by the striped view. The tests draw
// straight onto the view between InitDC and DoneDC and then read the pixels back from the window.
struct DrawTest : ::testing::Test {
  vwin::CWindow* win = nullptr;
  CStripes* view = nullptr;
  void SetUp() override {
    win = new vwin::CWindow();
    win->Init(R(20, 20, 260, 200), vwin::wsCaption | vwin::wsCloseBox, "Draw");
    view = new CStripes();
    // The interior's size is known once the window has been initialised; the view takes all of it.
    vcom::CRect in = win->GetInterior();
    view->Init(R(0, 0, in.width, in.height));
    win->Register(view);
    view::PBackground->Register(win);
    win->Show();
    // The stripes must be painted before a test takes its first snapshot, or a late paint would
    // overwrite what the test has drawn.
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    win->Done();
    // The window's Done does not delete the view, so it is deleted here, after the window has let
    // go of it.
    delete view;
    vtest::PumpUntilIdle(200);
  }
  // Client coordinates of the view's (0, 0).
  vcom::TPoint Origin() {
    // PixelAt reads client coordinates of the window, so the tests add this point to their view
    // coordinates.
    vcom::TPoint p{0, 0};
    view->ConvertToAbs(&p);
    return p;
  }
};

// RGB(10, 20, 30) is 0A, 14 and 1E from the lowest byte up, which reads 0x1E140A. A set top byte
// must not change the colour drawn.
TEST_F(DrawTest, ColoursAreRedInTheLowestByte) {
  struct Case {
    uint32_t color;
    uint32_t seen;  // 0x00BBGGRR
  } cases[] = {
      {RGB(10, 20, 30), 0x1E140A},
      {0x000000FF, 0x0000FF},    // a COLORREF: red
      {0xFF0000FF, 0x0000FF},    // the same with an opaque top byte
      {0xFFFF0000, 0xFF0000},    // blue
      {0x0000FF00, 0x00FF00},
  };
  vcom::TPoint o = Origin();
  for (const Case& c : cases) {
    vgr::CDeviceContext* dc = view->InitDC();
    dc->SetGCPaperColor(c.color);
    dc->Rectangle(5, 5, 10, 10);
    view->DoneDC();
    // (8, 8) lies well inside the rectangle, which covers 5 to 14 in both directions.
    EXPECT_EQ(vtest::PixelAt(win, o.x + 8, o.y + 8), c.seen) << std::hex << c.color;
  }
}

// XOR with the same value twice gives the old pixel, whatever lies below, and this has to hold for
// solid and dotted lines and for filled rectangles alike. Shapes may cross within one pass, since
// the second pass flips the same pixels the same number of times.
TEST_F(DrawTest, XorDrawnTwiceRestoresThePixels) {
  vcom::TPoint o = Origin();
  std::vector<uint32_t> before = Snapshot(win, o.x, o.y, 40);
  auto draw = [&] {
    vgr::CDeviceContext* dc = view->InitDC();
    dc->SetGCInkColor(0xFFFFFFFF);
    dc->SetGCInkStyle(vgr::isSolid);
    dc->SetGCWriteMode(vgr::wmXor);
    dc->Line(12, 0, 12, 39);        // a cursor bar
    dc->Line(13, 0, 13, 39);
    dc->Line(0, 0, 39, 39);         // diagonal
    dc->SetGCInkStyle(vgr::isDot);  // dotted outline of a band
    dc->Line(0, 30, 39, 30);
    dc->SetGCPaperColor(RGB(77, 1, 200));
    dc->Rectangle(20, 5, 15, 15);
    view->DoneDC();
  };
  draw();
  std::vector<uint32_t> once = Snapshot(win, o.x, o.y, 40);
  // Guards against a draw that does nothing, which would pass the final comparison as well.
  EXPECT_NE(once, before);
  // Inverting white ink: the bar's pixels are the complement.
  EXPECT_EQ(vtest::PixelAt(win, o.x + 12, o.y + 20), (~before[20 * 40 + 12]) & 0xFFFFFF);
  draw();
  EXPECT_EQ(Snapshot(win, o.x, o.y, 40), before);
}

// R2_NOT inverts what is on the screen and takes no account of the paper colour, so the rectangle
// needs none set. Two rounds must give the first picture again.
TEST_F(DrawTest, RasterNotInvertsAndUndoesItself) {
  vcom::TPoint o = Origin();
  std::vector<uint32_t> before = Snapshot(win, o.x, o.y, 30);
  for (int round = 0; round < 2; ++round) {
    vgr::CDeviceContext* dc = view->InitDC();
    // SetROP2 returns the mode it replaces, which is put back before the context is released.
    uint32_t old = dc->SetROP2(R2_NOT);
    dc->Rectangle(0, 0, 30, 30);
    dc->SetROP2(old);
    view->DoneDC();
    if (round == 0) {
      // Checked in the first round, while the area is inverted: the first stripe, 0x281EC8, has
      // become 0xD7E137.
      EXPECT_EQ(vtest::PixelAt(win, o.x + 3, o.y + 3), (~before[3 * 30 + 3]) & 0xFFFFFF);
    }
  }
  EXPECT_EQ(Snapshot(win, o.x, o.y, 30), before);
}

// A rectangle that overshoots the small view on all four sides may change pixels inside it and
// none beside it.
TEST_F(DrawTest, ClipKeepsDrawingInsideTheView) {
  auto* small = new CProbeView();
  small->paper = RGB(0, 0, 0);
  small->Init(R(50, 50, 20, 20));
  win->Register(small);
  vtest::PumpUntilIdle();
  vcom::TPoint o{0, 0};
  small->ConvertToAbs(&o);
  // Five pixels to the right of the small view, where the stripes show; read before drawing to
  // have something to compare with.
  uint32_t outside = vtest::PixelAt(win, o.x + 25, o.y + 5);
  vgr::CDeviceContext* dc = small->InitDC();
  EXPECT_EQ(dc->GetMinX(), 0);
  // The limits are inclusive, so a view 20 wide ends at 19.
  EXPECT_EQ(dc->GetMaxX(), 19);
  dc->SetGCPaperColor(RGB(255, 0, 0));
  dc->Rectangle(-10, -10, 100, 100);
  small->DoneDC();
  EXPECT_EQ(vtest::PixelAt(win, o.x + 5, o.y + 5), 0x0000FFu);
  EXPECT_EQ(vtest::PixelAt(win, o.x + 25, o.y + 5), outside);
  win->interior->Forget(small);
  delete small;
}

// Checks the metrics of a fixed-width font and then sends it through its text form and back. Face,
// height and weight have to survive, including the minus sign of the height.
TEST(ViewsFonts, CourierIsMonospaceAndFontsRoundTripAsText) {
  LOGFONTA l{};
  // A negative height asks for the height of the characters themselves, without the internal
  // leading.
  l.lfHeight = -13;
  l.lfWeight = 400;
  l.lfCharSet = 1;
  l.lfQuality = 2;
  snprintf(l.lfFaceName, LF_FACESIZE, "Courier");
  vfont::TFont* f = vfont::CreateFontA(&l);
  ASSERT_NE(f, nullptr);
  // The narrowest and the widest letter have equal widths in a monospaced font, so a proportional
  // substitute would fail here.
  EXPECT_EQ(vgr::GetPTextW(f, 1, "i"), vgr::GetPTextW(f, 1, "W"));
  EXPECT_EQ(vgr::GetTextW(f, 9, "iiii"), 4 * vgr::GetCharW(f, 'i'));
  EXPECT_GT(vgr::GetTextD(f), 10);
  EXPECT_EQ(vgr::GetTextW(f, 0, ""), 0);
  char text[256];
  ASSERT_GT(vfont::FontToString(f, 255, text), 0u);
  vfont::TFont* g = vfont::StringToFont(text);
  ASSERT_NE(g, nullptr);
  LOGFONTA back{};
  ASSERT_TRUE(vfont::GetFontInfo(g, &back));
  EXPECT_STREQ(back.lfFaceName, "Courier");
  EXPECT_EQ(back.lfHeight, -13);
  EXPECT_EQ(back.lfWeight, 400);
  // Text that does not describe a font gives null and no substitute font, so a caller has to check
  // the result.
  EXPECT_EQ(vfont::StringToFont("no font"), nullptr);
  EXPECT_EQ(vfont::StringToFont("Face,12,abc"), nullptr);
  // The font made from the text is one of its own, and each of the two is released once.
  vfont::ReleaseFont(g);
  vfont::ReleaseFont(f);
  vfont::ReleaseFont(vfont::DefaultFont);  // stock fonts stay
  EXPECT_GT(vgr::GetTextD(vfont::DefaultFont), 0);
}

TEST(ViewsIcons, ModuleTablesGiveIconsAndGreyVariants) {
  // The two images share the id 1025 but differ in colour, so a single pixel tells which of them
  // was chosen. The arrays are static and so outlive the registration that points to them.
  static uint32_t px32[32 * 32], px16[16 * 16];
  for (uint32_t& p : px32) p = 0xFFFF0000;  // opaque red, 0xAARRGGBB
  for (uint32_t& p : px16) p = 0xFF00FF00;
  static const vgr::TIconResource table[] = {
      {1025, 32, 32, px32, nullptr, 0},
      {1025, 16, 16, px16, nullptr, 0},
  };
  // The address of the table stands for the module that owns it: the same address finds the module
  // handle below and removes the registration at the end.
  ASSERT_TRUE(vgr::RegisterIconResources(&table, table, 2));
  HMODULE m = WinModuleFromAddress(&table);
  vgr::TIcon *normal = nullptr, *grey = nullptr;
  ASSERT_TRUE(vgr::InitResIconsNumWD(m, 1025, &normal, &grey, 16, 16));
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(normal->width, 16);
  EXPECT_EQ(normal->pixels[0], 0xFF00FF00u);  // the 16-pixel image, not a scaled one
  uint32_t g = grey->pixels[0];
  EXPECT_EQ((g >> 16) & 0xFF, g & 0xFF);      // grey: equal channels
  // Without a requested size the 32-pixel image is returned, although the table has two under this
  // id.
  vgr::TIcon* big = vgr::InitResIconNum(m, 1025);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->width, 32);
  EXPECT_EQ(vgr::InitResIconNum(m, 999), nullptr);
  vgr::DoneIcon(normal);
  vgr::DoneIcon(grey);
  vgr::DoneIcon(big);
  // Releasing a null icon is allowed, so callers need not check first.
  vgr::DoneIcon(nullptr);
  vgr::ForgetIconResources(&table);
  EXPECT_NE(vstock::piOpen16, nullptr);
  EXPECT_EQ(vstock::piOpen16->width, 16);
}

// Reads colours out of a PNG of the whole window. The image includes the menu bar, so view
// coordinates are first made client coordinates and then shifted by the offset of the client area
// in the image.
TEST(ViewsCapture, AWindowWithAMenuBarCapturesToPng) {
  auto* bar = new view::CMenuBar();
  auto* file = new view::CPopUpMenu();
  file->AddItem(8, vmsg_::_FileOpen, 6, "Ctrl+O", 0, vstock::piOpen16, vstock::giOpen16, 193);
  file->AddItem(4, vmsg_::_FileExit, 0, "", 1, nullptr, nullptr, 33);
  bar->AddMenu(4, vmsg_::_File, 0, file);
  auto* edit = new view::CPopUpMenu();
  edit->AddItem(4, vmsg_::_EditCopy, 6, "Ctrl+C", 0, nullptr, nullptr, 210);
  bar->AddMenu(4, vmsg_::_Edit, 0, edit);

  TWindowFixture f;
  f.Make(vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable, bar);
  f.probe->paper = RGB(250, 250, 250);
  // The window is already on the screen with the old paper colour, and changing the member alone
  // repaints nothing.
  f.probe->InvalidateView();
  auto* red = new CProbeView();
  red->paper = RGB(220, 0, 0);
  red->Init(R(20, 30, 60, 40));
  f.win->Register(red);
  vtest::PumpUntilIdle();

  char titles[128];
  vtest::MenuBarTitles(f.win, 127, titles);
  EXPECT_STREQ(titles, "File|Edit");

  TCaptureFile shot;
  ASSERT_TRUE(shot.Take(f.win, "window.png"));
  const std::string& png = shot.png;
  int32_t w = 0, h = 0;
  vcom::TPoint off = vtest::ClientOffsetInCapture(f.win);
  EXPECT_GT(off.y, 10);  // the menu bar sits above the client area
  vcom::TPoint redAt{0, 0};
  red->ConvertToAbs(&redAt);
  // The red view is 60 by 40, so (30, 20) is its middle. The next check, at x 70, is 10 pixels
  // past its right edge and has to show the probe's paper.
  EXPECT_EQ(vtest::PngPixel(png.c_str(), off.x + redAt.x + 30, off.y + redAt.y + 20, &w, &h), 0x0000DCu);
  EXPECT_EQ(vtest::PngPixel(png.c_str(), off.x + redAt.x + 70, off.y + redAt.y + 20, nullptr, nullptr),
            0xFAFAFAu);
  EXPECT_EQ(w, f.win->peer ? w : 0);
  EXPECT_GT(h, off.y + 100);
  // The menu bar is not painted by the views.
  EXPECT_NE(vtest::PngPixel(png.c_str(), 5, off.y / 2, nullptr, nullptr), 0xFAFAFAu);
  f.win->interior->Forget(red);
  delete red;
  f.Drop();
  bar->Done();
  delete bar;
}

// The two layers overlap, and their caption colours tell which one is selected, first after Select
// and then after a click.
TEST(ViewsCapture, LayerWindowsDrawTheirFramesInsideTheMainWindow) {
  TWindowFixture f;
  f.Make(vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable);
  // Makes room for both layers, the second of which reaches to (350, 250).
  f.win->NewRect(R(40, 40, 480, 360));
  auto* a = new vwin::CWindow();
  a->Init(R(10, 10, 200, 150), vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsMaximizeBox,
          "Image [1]");
  auto* b = new vwin::CWindow();
  b->Init(R(150, 100, 200, 150), vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable, "Image [2]");
  f.win->Register(a);
  f.win->Register(b);
  a->Show();
  b->Show();
  b->Select();
  vtest::PumpUntilIdle();
  TCaptureFile shot;
  ASSERT_TRUE(shot.Take(f.win, "layers.png"));
  const std::string& png = shot.png;
  vcom::TPoint off = vtest::ClientOffsetInCapture(f.win);
  vwin::TFrameMetrics m;
  vwin::GetFrameMetrics(b->style, &m);
  // Samples a point just inside the frame at the top left of the caption. For the first layer this
  // lies left of and above the second one, so it is not covered.
  auto captionAt = [&](vwin::CWindow* w) {
    vcom::TPoint p{m.border + 1, m.border + 2};
    w->ConvertToAbs(&p);
    return vtest::PngPixel(png.c_str(), off.x + p.x, off.y + p.y, nullptr, nullptr);
  };
  // The selected layer has the active caption, the other the inactive one.
  EXPECT_EQ(captionAt(b), vgr::GetPGContext(10)->paperColor & 0xFFFFFF);
  EXPECT_EQ(captionAt(a), vgr::GetPGContext(3)->paperColor & 0xFFFFFF);
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  // A click into the other layer brings it to the front and selects it.
  vtest::Click(a, 60, 80);
  EXPECT_TRUE(a->IsSelected());
  // Layers are kept from back to front, so the last one is the frontmost.
  EXPECT_EQ(f.win->LayerAt(f.win->LayerCount() - 1), a);
  a->Done();
  b->Done();
  f.Drop();
}

}  // namespace
