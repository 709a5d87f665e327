// The photometry window's own controls as a user works them: the role-mode
// buttons, the highlight toggles, the plate parameters on an empty list, the
// split bars dragged, and a window narrower than its three columns.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "photometry_test.h"
#include "shell/tavo.h"
#include "imagesets/splitview.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"
#include "photometry/sheets.h"
#include "vtest/vtest.h"

namespace {

class PhotometryWindow : public phototest::PhotometryTest {
 protected:
  qpmtool::CPhotometryPane* pane = nullptr;

  void Open() {
    phototest::PhotometryTest::Open();
    pane = w->Pane;
  }
  // With the mouse on the button.
  void Click(uint32_t command) {
    vtool::TToolItem* it = w->ToolBar()->FindCommand(command);
    ASSERT_NE(it, nullptr);
    vtest::Click(w->ToolBar(), it->rect.left + it->rect.width / 2, it->rect.top + it->rect.height / 2);
    vtest::PumpUntilIdle();
  }
};

TEST_F(PhotometryWindow, RoleButtonsSwitchTheViewsModeAndReleaseEachOther) {
  Open();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  vtool::CToolBox* bar = w->ToolBar();
  qimg::CImageView* v = pane->ImageView;
  // Disabled until photometry was measured.
  EXPECT_FALSE(bar->IsCommandEnabled(qpmtool::cmMarkVar));
  EXPECT_FALSE(bar->IsCommandEnabled(qpmtool::cmPhotometry));
  pane->List->State = qpmtool::psStars | qpmtool::psAligned | qpmtool::psPhotometry;
  w->UpdateToolBar();
  ASSERT_TRUE(bar->IsCommandEnabled(qpmtool::cmMarkVar));
  EXPECT_TRUE(bar->IsCommandEnabled(qpmtool::cmPhotometry));
  struct Step {
    uint32_t command;
    uint32_t slot;  // of the comparison box
    uint32_t mode;  // the role bits after the press
    bool var, cmp, chk;
  } steps[] = {
      {qpmtool::cmMarkChk, 0, qpmtool::rmCheck, false, false, true},
      {qpmtool::cmMarkVar, 0, qpmtool::rmVariable, true, false, false},
      {qpmtool::cmMarkCmp, 3, 1u << 23, false, true, false},
      {qpmtool::cmMarkCmp, 3, qpmtool::rmNormal, false, false, false},
  };
  for (const Step& s : steps) {
    pane->List->ComparisonSlot->SetValue(s.slot);
    Click(s.command);
    EXPECT_EQ(v->Mode & (qpmtool::rmAllRoles | qpmtool::rmNormal), s.mode) << s.command;
    EXPECT_EQ(bar->IsCommandChecked(qpmtool::cmMarkVar), s.var);
    EXPECT_EQ(bar->IsCommandChecked(qpmtool::cmMarkCmp), s.cmp);
    EXPECT_EQ(bar->IsCommandChecked(qpmtool::cmMarkChk), s.chk);
  }
  // The slot box moves a CMP mode to its slot.
  Click(qpmtool::cmMarkCmp);
  pane->List->ComparisonSlot->SetValue(5);
  pane->List->ComparisonSlot->MakeControlEvent(71);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->Mode & qpmtool::rmComparisonMask, 1u << 25);

  // The highlight toggles clear and set their "Paint options" bits.
  app->settings.Main.PaintOptions = 73;
  Click(qpmtool::cmToggleStars);
  EXPECT_EQ(app->settings.Main.PaintOptions & 1, 0);
  Click(qpmtool::cmToggleCatalog);
  EXPECT_EQ(app->settings.Main.PaintOptions & (8 | 64), 0);
  Click(qpmtool::cmToggleStars);
  EXPECT_EQ(app->settings.Main.PaintOptions & 1, 1);

  // The astrometry tool's curvature notice rebuilds the title.
  EXPECT_STREQ(w->title, "Photometry");
  app->settings.Astrometry.FieldCurvatureDefined = 1;
  app->settings.Astrometry.FieldCurvatureToImage = 0;
  std::snprintf(app->settings.Astrometry.FieldCurvatureFileName, 260, "rc10.qfc");
  app->BroadcastNotification(nullptr, 9019);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(w->title, "Photometry (Field Curvature: rc10.qfc [OFF])");

  // Plate parameters of an empty list: the information box.
  vtest::QueueAnswer(1, 4);
  Click(qpmtool::cmPlateParams);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_STREQ(vtest::LastDialogText(), "Cannot set astrometry plate parameters\nPhotometry image set empty.");

  // One aperture off: the tool bar is rebuilt with three aperture boxes,
  // and the pressed field-table button stays pressed with its table shown.
  Click(qpmtool::cmShowFieldTable);
  ASSERT_NE(pane->FieldSheet, nullptr);
  app->settings.Photometry.OneAperture = 1;
  Click(qpmtool::cmOneAperture);
  EXPECT_TRUE(w->ToolBar()->IsCommandChecked(qpmtool::cmShowFieldTable));
  Click(qpmtool::cmShowFieldTable);
  EXPECT_EQ(pane->FieldSheet, nullptr) << "one press takes the table away";
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Photometry.OneAperture, 0);
  ASSERT_NE(pane->List->CmpAperture, nullptr);
  ASSERT_NE(pane->List->ChkAperture, nullptr);
  EXPECT_EQ(pane->List->CmpAperture->GetCount(), 11u);
  // Choosing "Auto" in the VAR box sets its index to the automatic aperture.
  pane->List->VarAperture->ChooseItem(1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Photometry.VarApertureIndex, 10);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(PhotometryWindow, SplitBarsMoveTheirColumnsAndRowsWithinTheLimits) {
  app->settings.Photometry.Window = {0, 0, 20, 20, 960, 700};
  Open();
  const int32_t S = qaddtool::SplitWidth, W = pane->rect.width, H = pane->rect.height;
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  // The image bar 60 px to the left: the list column grows by as much.
  const int32_t b = pane->ImageSplit->rect.left;
  vtest::Drag(pane->ImageSplit, 0, 20, -60, 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->ImageSplit->rect.left, b - 60);
  EXPECT_EQ(pane->List->rect.left, b - 60 + S);
  EXPECT_EQ(pane->Scroller->rect.width, b - 60);
  EXPECT_EQ(s.VerticalSplitPosition1b, b - 60);
  // Far to the left it stops at 160; far to the right it keeps 160 + S for the list.
  vtest::Drag(pane->ImageSplit, 1, 20, -2000, 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->ImageSplit->rect.left, 160);
  vtest::Drag(pane->ImageSplit, 1, 20, 3000, 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->ImageSplit->rect.left, W - S - 160);
  // The sheet bar the same in the bottom row.
  vtest::Drag(pane->SheetSplit, 1, 20, -40, 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(s.VerticalSplitPosition2b, pane->SheetSplit->rect.left);
  EXPECT_EQ(pane->StarSheet->rect.left, pane->SheetSplit->rect.left + S);
  // The row bar: the top row's height, at most the pane's height less 160,
  // less still where the bottom row's tool strip wraps: the star sheet keeps
  // its titles and two rows.
  vtest::Drag(pane->RowSplit, 20, 1, 20, 51);
  vtest::PumpUntilIdle();
  EXPECT_EQ(s.HorizontalSplitPosition, pane->RowSplit->rect.top);
  vtest::Drag(pane->RowSplit, 20, 1, 20, 3000);
  vtest::PumpUntilIdle();
  EXPECT_LE(pane->RowSplit->rect.top, H - 160);
  EXPECT_GE(pane->RowSplit->rect.top, H - 200);
  EXPECT_EQ(pane->SheetSplit->rect.top, pane->RowSplit->rect.top + S);
  EXPECT_GE(pane->StarSheet->rect.height,
            pane->Sheet->titleRowHeight + 2 * pane->Sheet->rowHeight + vcore::ScrollBarSize);
  EXPECT_EQ(vtest::LayoutReport(w), "");

  // Narrower than its three columns: image and list keep 160 each.
  vcom::CRect r = w->rect;
  r.width = pane->MW3 - 40;
  w->NewRect(r);
  vtest::PumpUntilIdle();
  EXPECT_GE(pane->Scroller->rect.width, 160);
  EXPECT_GE(pane->List->rect.width, 160);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/photometry_narrow.png").c_str()));
  // Not higher than its two rows: they share the height evenly.
  r.height = 330;
  w->NewRect(r);
  vtest::PumpUntilIdle();
  const int32_t Hp = pane->rect.height;
  ASSERT_LE(Hp, pane->MH);
  EXPECT_EQ(pane->RowSplit->rect.top, (Hp - S) / 2);
}

// At its first opening and at every size down to what an 800 x 600 screen
// holds, each pane keeps room below its tool strip however the strips wrap:
// the list and the star sheet show rows, the light curve a plot; the row bar
// dragged to either end leaves as much.
TEST_F(PhotometryWindow, EveryPaneKeepsItsRoomFromTheFirstOpeningDownToASmallScreen) {
  Open();
  const int32_t S = qaddtool::SplitWidth;
  const auto* sheet = pane->Sheet;
  const int32_t sheetRows = sheet->titleRowHeight + 2 * sheet->rowHeight + vcore::ScrollBarSize;
  auto check = [&](const std::string& at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(vtest::LayoutReport(w), "");
    EXPECT_GE(pane->Scroller->rect.height, 160);
    EXPECT_GE(pane->List->rect.height, 3 * pane->List->rowHeight) << "the image list shows three rows";
    EXPECT_EQ(pane->Info->rect.top + pane->Info->rect.height, pane->RowSplit->rect.top);
    EXPECT_GE(pane->LightCurve->rect.height, 100);
    EXPECT_GE(pane->StarSheet->rect.height, sheetRows) << "the star sheet shows its titles and two rows";
    EXPECT_EQ(pane->StarSheet->rect.top, pane->SheetTools->rect.top + pane->SheetTools->rect.height);
    EXPECT_EQ(pane->StarSheet->rect.top + pane->StarSheet->rect.height, pane->rect.height);
    EXPECT_EQ(pane->LightCurve->rect.top + pane->LightCurve->rect.height, pane->rect.height);
  };
  check("first opening " + std::to_string(w->rect.width) + "x" + std::to_string(w->rect.height));
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/photometry_default.png").c_str()));
  const struct {
    int32_t width, height;
  } sizes[] = {{800, 570}, {800, 540}, {700, 540}, {640, 560}};
  for (const auto& z : sizes) {
    const std::string at = std::to_string(z.width) + "x" + std::to_string(z.height);
    vcom::CRect r = w->rect;
    r.width = z.width;
    r.height = z.height;
    w->NewRect(r);
    vtest::PumpUntilIdle();
    ASSERT_EQ(w->rect.width, z.width);
    check(at);
    EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/photometry_" + at + ".png").c_str()));
    // The row bar to the bottom, then to the top.
    vtest::Drag(pane->RowSplit, 20, 1, 20, 3000);
    vtest::PumpUntilIdle();
    check(at + ", row bar at the bottom");
    EXPECT_GT(pane->RowSplit->rect.top, pane->rect.height / 2 - S) << "the bar moved";
    vtest::Drag(pane->RowSplit, 20, 1, 20, -3000);
    vtest::PumpUntilIdle();
    check(at + ", row bar at the top");
  }
  // The sheet's column made as narrow as it goes: its strip wraps to more
  // rows and the row keeps the sheet's room.
  vcom::CRect r = w->rect;
  r.width = 800;
  r.height = 570;
  w->NewRect(r);
  vtest::PumpUntilIdle();
  const int32_t strip = pane->SheetTools->rect.height;
  vtest::Drag(pane->SheetSplit, 1, 20, 3000, 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->StarSheet->rect.width, 160);
  EXPECT_GT(pane->SheetTools->rect.height, strip) << "the strip wraps to more rows";
  check("narrowest sheet column");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/photometry_narrow_sheet.png").c_str()));
}

}  // namespace
