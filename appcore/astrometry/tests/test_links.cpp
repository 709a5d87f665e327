// The astrometry window's telescope links against the mount rig: enabled
// while the mount is connected, the image centre copied into the telescope
// window's target boxes, and a synchronisation asked first, sent, and its
// refusal reported.
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/devwin_fixture.h"
#include "window_fixture.h"
#include "shell/message.h"
#include "astrometry/astrometry.h"
#include "image/imageview.h"
#include "devices/teldrv.h"
#include "devtools/telescope.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<std::string>& said = astrotest::boxes;

class AstroLinks : public devwintest::DeviceWindowTest {
 protected:
  appcore::TMessageSink sink = nullptr;
  std::string DriverList() override {
    Rig("rigmount").Set("speeds", 3);
    return "[Telescope]\nRig Mount = " + rigs[0].path + "\n";
  }
  void SetUp() override {
    devwintest::DeviceWindowTest::SetUp();
    app->settings.Telescope.Driver.UseSelectedDriver = 0;
    sink = appcore::SetMessageSink(astrotest::Collect);
    said.clear();
  }
  void TearDown() override {
    if (qamtool::Window()) qamtool::Window()->Done();
    appcore::SetMessageSink(sink);
    devwintest::DeviceWindowTest::TearDown();
  }
  // The synchronisation asked, answered OK (4) or Cancel (5).
  void Sync(qamtool::CAstrometryWindow* w, int32_t answer) {
    vtest::QueueAnswer(1, answer);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSyncTelescope));
    vtest::PumpUntilIdle();
  }
};

TEST_F(AstroLinks, FollowTheMountAndReportARefusedSynchronization) {
  // An image whose centre is known: R.A. 2h 15m 30s, Dec. -0° 30'.
  qimg::CPixels* p = app->CreatePixels(64, 48, 2);
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  const double ra = (2 + 15 / 60.0 + 30 / 3600.0) * kPi / 12, dec = -0.5 * kPi / 180;
  p->RA = ra;
  p->Dec = dec;
  auto* image = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(20, 20, 300, 200);
  image->Init(r, p);
  app->Register(image);
  image->Show();
  image->Select();
  vtest::PumpUntilIdle();

  auto* w = static_cast<qamtool::CAstrometryWindow*>(OpenTool(qamtool::AstrometryTool));
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmCopyToTelescope));
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmSyncTelescope));

  // The rig picked in the telescope window connects the mount.
  auto* t = static_cast<qteltool::CTelescopeWindow*>(OpenTool(qteltool::TelescopeTool));
  ASSERT_NE(t, nullptr);
  Choose(t->pane->driverList, 2);
  ASSERT_NE(app->telescopeDriver, nullptr);
  ASSERT_TRUE(app->telescopeDriver->IsConnected());
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w->tools->IsCommandEnabled(qamtool::cmCopyToTelescope));
  EXPECT_TRUE(w->tools->IsCommandEnabled(qamtool::cmSyncTelescope));
  image->Select();
  vtest::PumpUntilIdle();
  ASSERT_EQ(qamtool::CAstrometryWindow::ActiveImage(), p);

  // Copied: the target boxes hold the centre, "-0" degrees and all; nothing
  // goes to the mount.
  rigs[0].ClearLog();
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCopyToTelescope));
  vtest::PumpUntilIdle();
  double tra = 0, tdec = 0;
  t->pane->GetTargetEQ(&tra, &tdec);
  EXPECT_NEAR(tra, ra, 1e-6);
  EXPECT_NEAR(tdec, dec, 1e-6);
  EXPECT_STREQ(t->pane->newDec.whole->edit->Text(), "-0");
  EXPECT_EQ(rigs[0].Log().find("Synchronize"), std::string::npos);

  // Synchronised: asked first; Cancel sends nothing, OK sends the centre.
  Sync(w, 5);
  EXPECT_STREQ(vtest::LastDialogText(), "Telescope coordinates will be set\nto defined R.A. and Dec. values.");
  EXPECT_EQ(rigs[0].Log().find("Synchronize"), std::string::npos);
  Sync(w, 4);
  char sent[64];
  std::snprintf(sent, sizeof sent, "Synchronize %.6f %.6f", ra, dec);
  EXPECT_NE(rigs[0].Log().find(sent), std::string::npos) << rigs[0].Log();
  EXPECT_TRUE(said.empty()) << said.front();

  // A mount that refuses says so, with its own error text.
  rigs[0].Set("synchronize", 0);
  Sync(w, 4);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "1|Cannot synchronize telescope|Rig error|");

  // Without a centre the links do nothing.
  said.clear();
  rigs[0].ClearLog();
  p->Dec = 91.0;
  t->pane->SetTargetEQ(0, 0);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmCopyToTelescope));
  Sync(w, 4);
  t->pane->GetTargetEQ(&tra, &tdec);
  EXPECT_EQ(tra, 0.0);
  EXPECT_EQ(rigs[0].Log().find("Synchronize"), std::string::npos);
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(vtest::PendingAnswers(), 1u);  // nothing was asked
  vtest::ClearAnswers();

  // Released, the links go grey again.
  Choose(t->pane->driverList, 1);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmCopyToTelescope));
  EXPECT_FALSE(w->tools->IsCommandEnabled(qamtool::cmSyncTelescope));
}

}  // namespace
