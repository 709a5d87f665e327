// Frames from the camera into the photometry window: with "Add images read
// from camera in real time" pressed, each light frame the imager reads from
// the rig camera joins the list, is measured and takes the chosen roles.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/camtest.h"
#include "testkit/devhost_fixture.h"
#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "camera/imager.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/photometry.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

using TRigSetReal = void (*)(const char*, double);

class CameraPhotometry : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_campm"};
  HMODULE rig = nullptr;
  vtest::CBoxScript boxes;

  void SetUp() override {
    const std::string to = lists.Path() + "/rigcam_copy.so";
    ASSERT_TRUE(devtest::CopyPlugin("rigcam", to));
    rig = LoadLibraryA(to.c_str());
    ASSERT_NE(rig, nullptr);
    auto set = GetProcAddressAs<camtest::TRigSet>(rig, "RigSet");
    set("sky", 11);
    set("width", 240);
    set("depth", 180);
    set("stars", 14);
    set("background", 300);
    // The sky drifts by 1.5 px along x and -1 px along y per 0.1 s frame.
    auto real = GetProcAddressAs<TRigSetReal>(rig, "RigSetReal");
    real("driftx", 15.0);
    real("drifty", -10.0);
    std::ofstream(lists.Path() + "/tavo.ini") << "[Camera]\nRig = " + to + "\n";
    appcore::SetDriverListPath((lists.Path() + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    boxes.answerFiles = true;
    boxes.Install();
  }
  void TearDown() override {
    if (app && app->tools[qcamtool::ImagerTool]) app->tools[qcamtool::ImagerTool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
    boxes.Remove();
    if (rig) FreeLibrary(rig);
    appcore::SetDriverListPath(nullptr);
  }
  qpmtool::CPhotometryWindow* Photometry() {
    return dynamic_cast<qpmtool::CPhotometryWindow*>(app->tools[qpmtool::PhotometryTool]);
  }
};

TEST_F(CameraPhotometry, LightFramesFromTheImagerAreMeasuredAndTakeTheRoles) {
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qpmtool::PhotometryTool));
  vtest::PumpUntilIdle();
  qpmtool::CPhotometryWindow* pw = Photometry();
  ASSERT_NE(pw, nullptr);
  qpmtool::CPhotometryListBox* list = pw->Pane->List;
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qcamtool::ImagerTool));
  vtest::PumpUntilIdle();
  auto* imager = dynamic_cast<qcamtool::CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
  ASSERT_NE(imager, nullptr);
  vtest::TypeOver(imager->timeBox->edit, "0.1");
  auto expose = [&]() {
    vtest::Press(imager->startButton);
    return devtest::PumpUntil([&] { return !imager->IsExposureRunning(); }, 10000);
  };

  // The button up: a frame goes to its window only.
  ASSERT_TRUE(expose());
  EXPECT_EQ(list->GetCount(), 0u);

  // Pressed, as the user presses it on the tool bar.
  vtool::CToolBox* bar = pw->ToolBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->PressCommand(qpmtool::cmAddCameraImages));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(bar->IsCommandChecked(qpmtool::cmAddCameraImages));
  EXPECT_EQ(app->settings.Photometry.AddCameraImages, 1);

  std::vector<qimg::CPixels*> frames;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(expose()) << i;
    ASSERT_EQ(list->GetCount(), uint32_t(i + 1)) << "frame " << i;
    qimg::CPixels* p = list->Elem(uint32_t(i + 1))->Pixels;
    frames.push_back(p);
    ASSERT_NE(p->Photometry, nullptr) << "frame " << i << " measured";
    EXPECT_GE(p->Stars.count, 8u);
    if (i == 0) {
      // Roles on the first frame, shown in the window.
      list->ShowImage(p);
      vtest::PumpUntilIdle();
      qcat::CStarTreeElem* brightest = nullptr;
      vtree::CAVLTreeElem2* e = nullptr;
      for (bool ok = p->Stars.GetFirst1(&e); ok; ok = p->Stars.GetNextElem1(e, &e)) {
        auto* s = static_cast<qcat::CStarTreeElem*>(e);
        if (!brightest || s->Flux > brightest->Flux) brightest = s;
      }
      ASSERT_NE(brightest, nullptr);
      ASSERT_TRUE(bar->PressCommand(qpmtool::cmMarkVar));
      vtest::PumpUntilIdle();
      pw->Pane->ImageView->CenterStarInView(brightest);
      vtest::PumpUntilIdle();
      int32_t x = brightest->KeyX, y = brightest->KeyY;
      pw->Pane->ImageView->PixelsToView(&x, &y);
      vtest::Click(pw->Pane->ImageView, x, y);
      vtest::PumpUntilIdle();
      ASSERT_EQ(p->Photometry->Variable, brightest);
    } else {
      // The later frames find the VAR star where the sky drifted it.
      const qcat::CStarTreeElem* first = frames[0]->Photometry->Variable;
      const qcat::CStarTreeElem* v = p->Photometry->Variable;
      ASSERT_NE(v, nullptr) << "frame " << i;
      ASSERT_NE(v->Fluxes, nullptr);
      EXPECT_NEAR(v->X - first->X, 1.5 * i, 0.6) << "frame " << i;
      EXPECT_NEAR(v->Y - first->Y, -1.0 * i, 0.6) << "frame " << i;
    }
  }
  EXPECT_NE(list->State & qpmtool::psPhotometry, 0u);
  EXPECT_EQ(vtest::LayoutReport(pw), "");
  EXPECT_EQ(vtest::LayoutReport(imager), "");
  EXPECT_EQ(boxes.All(), "");
}

}  // namespace
