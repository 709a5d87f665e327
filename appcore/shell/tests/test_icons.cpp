/*
 * Checks the program's icon table against its resources and paints the icons onto a sheet for a
 * look by eye. Both tests work on the same global icon pointers, which LoadIcons fills and
 * DoneIcons sets back to null. The first test expects null pointers at its start, so a test that
 * loads the icons has to release them at its end. The second shows a window whose view draws from
 * those pointers, captures it as a PNG and probes two pixels of the program's icon.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shell/icons.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

// Copies the pixels out so that icons compare by content instead of by address. It reads width *
// height values in one run, so rows must follow each other without padding.
std::vector<uint32_t> Pixels(const vgr::TIcon* i) {
  return std::vector<uint32_t>(i->pixels, i->pixels + size_t(i->width) * i->height);
}

TEST(Icons, EveryNamedIconIsAResourceAndLoadsOnce) {
  uint32_t count = 0;
  const appcore::TIconInfo* list = appcore::IconList(&count);
  ASSERT_EQ(count, appcore::IconCount);
  EXPECT_EQ(appcore::iconNewImage, nullptr);  // nothing before loading
  EXPECT_EQ(appcore::iconTAVO, nullptr);

  appcore::LoadIcons();
  HMODULE module = GetModuleHandleA("appcore.dll");
  ASSERT_NE(module, nullptr);
  uint32_t greys = 0;
  std::set<uint32_t> ids;
  std::set<std::vector<uint32_t>> pictures;
  for (uint32_t i = 0; i < count; ++i) {
    const appcore::TIconInfo& e = list[i];
    // insert reports false in second when the id is already in the set, which catches two table
    // entries that share a resource.
    EXPECT_TRUE(ids.insert(e.id).second) << e.name;
    ASSERT_NE(*e.icon, nullptr) << e.name;
    // Drawn at the tool box's size, not scaled to it.
    EXPECT_EQ((*e.icon)->width, appcore::IconSizeForScreen()) << e.name;
    EXPECT_EQ((*e.icon)->height, appcore::IconSizeForScreen()) << e.name;
    // No two icons look the same.
    EXPECT_TRUE(pictures.insert(Pixels(*e.icon)).second) << e.name << " looks like another icon";
    // A second, separate load at 16 x 16 shows that the resource also serves the small size. The
    // test owns this icon and releases it itself.
    vgr::TIcon* small = vgr::InitResIconNumWD(module, e.id, 16, 16);
    ASSERT_NE(small, nullptr) << e.name;
    EXPECT_EQ(small->width, 16);
    vgr::DoneIcon(small);
    if (e.grey) {
      ++greys;
      ASSERT_NE(*e.grey, nullptr) << e.name;
      EXPECT_NE(Pixels(*e.grey), Pixels(*e.icon)) << e.name;
    }
  }
  EXPECT_EQ(greys, appcore::GreyIconCount);
  EXPECT_EQ(count - greys, 41u);
  // A few from the lists, with and without grey variants.
  EXPECT_NE(appcore::giconNewImage, nullptr);
  EXPECT_NE(appcore::iconNNTypeVAR, nullptr);
  EXPECT_NE(appcore::giconNNTypeVAR, nullptr);
  EXPECT_NE(appcore::iconCamADC, nullptr);
  EXPECT_NE(appcore::iconPhotometryIncludeAlignedMatchedFlux, nullptr);

  ASSERT_NE(appcore::iconTAVO, nullptr);
  EXPECT_EQ(appcore::iconTAVO->width, 48);
  EXPECT_EQ(appcore::iconTAVO->height, 48);
  ASSERT_NE(appcore::wiconSmallImage, nullptr);
  EXPECT_EQ(appcore::wiconSmallImage->width, 16);
  EXPECT_EQ(appcore::wiconBigImage->width, 32);
  EXPECT_EQ(appcore::wiconSmallSet->width, 16);
  EXPECT_EQ(appcore::wiconBigSet->width, 32);
  EXPECT_NE(Pixels(appcore::wiconBigSet), Pixels(appcore::wiconBigImage));
  EXPECT_EQ(appcore::wcursorCross, 12u);
  EXPECT_EQ(appcore::wcursorHand, 13u);
  EXPECT_EQ(vgr::InitResIconNum(module, 1005), nullptr);  // no such resource

  // The address is compared, not the picture: a second load of the same resource would give equal
  // pixels in a new object.
  vgr::TIcon* before = appcore::iconMute;
  appcore::LoadIcons();  // once only
  EXPECT_EQ(appcore::iconMute, before);

  appcore::DoneIcons();
  // The table holds the addresses of the global pointers, so it can still be walked after the
  // release to see that they were nulled.
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(*list[i].icon, nullptr);
    if (list[i].grey) {
      EXPECT_EQ(*list[i].grey, nullptr);
    }
  }
  EXPECT_EQ(appcore::iconTAVO, nullptr);
  EXPECT_EQ(appcore::wiconBigSet, nullptr);
}

// A sheet of every icon, normal above grey; kept for looking at when
// TAVO_CAPTURE_DIR names a folder.
class CIconSheet : public view::CView {
 public:
  void PaintView(vgr::CDeviceContext* dc) override {
    dc->SetGCPaperColor(0x00F0F0F0);
    dc->Rectangle(0, 0, rect.width, rect.height);
    uint32_t count = 0;
    const appcore::TIconInfo* list = appcore::IconList(&count);
    for (uint32_t i = 0; i < count; ++i) {
      // Cells are 24 wide and 48 high, 24 to a row. Icon 30 lands in column 6 of row 1, at x = 148
      // and y = 52, with its grey variant at y = 74.
      const int32_t x = 4 + int32_t(i % 24) * 24, y = 4 + int32_t(i / 24) * 48;
      dc->PutIcon(*list[i].icon, x, y);
      if (list[i].grey) dc->PutIcon(*list[i].grey, x, y + 22);
    }
    // Row 10 lies below the grid, which leaves ten rows, or 240 icons, before the table would run
    // into these three.
    dc->PutIcon(appcore::iconTAVO, 4, 4 + 10 * 48);
    dc->PutIcon(appcore::wiconBigImage, 60, 4 + 10 * 48);
    dc->PutIcon(appcore::wiconBigSet, 100, 4 + 10 * 48);
  }
};

TEST(Icons, SheetPaints) {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  appcore::LoadIcons();
  auto* win = new vwin::CWindow();
  vcom::CRect r;
  r.Init(20, 20, 24 * 24 + 16, 10 * 48 + 80);
  win->Init(r, vwin::wsCaption, "Icons");
  auto* sheet = new CIconSheet();
  vcom::CRect in = win->GetInterior();
  vcom::CRect s;
  s.Init(0, 0, in.width, in.height);
  sheet->Init(s);
  win->Register(sheet);
  view::PBackground->Register(win);
  win->Show();
  vtest::PumpUntilIdle();
  // The process id in the name keeps test runs at the same time from writing over each other's
  // capture.
  const std::string png = (keep ? std::string(keep) : std::filesystem::temp_directory_path().string()) +
                          "/tavo_icons_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(vtest::CaptureWindow(win, png.c_str()));
  // The star in the middle of the program's icon is yellow; the first tile blue.
  const vcom::TPoint at = vtest::ClientOffsetInCapture(win);
  // The icon is 48 x 48 with its corner at 4, 484 in the sheet, so its middle is at 28, 508. The
  // client offset is added because positions in the capture count from the capture's own corner.
  EXPECT_EQ(vtest::PngPixel(png.c_str(), at.x + 4 + 24, at.y + 4 + 10 * 48 + 24, nullptr, nullptr), 0x3AD4FFu);
  EXPECT_EQ(vtest::PngPixel(png.c_str(), at.x + 4 + 10, at.y + 4 + 1, nullptr, nullptr), 0xA56E3Au);
  if (!keep) std::filesystem::remove(png);
  win->Done();
  delete sheet;
  // The icons go last, since the sheet's PaintView reads the global pointers for as long as the
  // window can paint.
  appcore::DoneIcons();
}

}  // namespace
