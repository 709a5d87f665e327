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
#include "tools/calibrate.h"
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

// With dark subtraction chosen in the calibration window, what reaches the
// photometry list is the calibrated frame: calibrated by the imager when
// "calibrate new camera images" is ticked, else a calibrated copy while the
// imager's window keeps the raw frame. Checked against numpy's raw - dark.
TEST_F(CameraPhotometry, CalibratedFramesReachTheListWhoeverCalibratesThem) {
  // A still sky: every frame the same raw pixels.
  auto real = GetProcAddressAs<TRigSetReal>(rig, "RigSetReal");
  real("driftx", 0.0);
  real("drifty", 0.0);
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qpmtool::PhotometryTool));
  vtest::PumpUntilIdle();
  qpmtool::CPhotometryWindow* pw = Photometry();
  ASSERT_NE(pw, nullptr);
  qpmtool::CPhotometryListBox* list = pw->Pane->List;
  ASSERT_TRUE(pw->ToolBar()->PressCommand(qpmtool::cmAddCameraImages));
  vtest::PumpUntilIdle();
  // The dark: a ramp and a hot column, some of it above the sky.
  qimg::CPixels* dark = app->CreatePixels(240, 180, 2);
  auto* dd = static_cast<uint16_t*>(dark->Data);
  for (int32_t i = 0; i < 240 * 180; ++i) dd[i] = uint16_t(40 + (i % 240) / 2 + (i % 240 == 17 ? 900 : 0));
  dark->ImageType = qimg::itDark;
  dark->CalculateNewProperties();
  vtest::PumpUntilIdle();
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::CalibrationTool));
  vtest::PumpUntilIdle();
  auto* cal = dynamic_cast<qtool::CCalibrate*>(app->tools[qtool::CalibrationTool]);
  ASSERT_NE(cal, nullptr);
  uint32_t item = 0;
  for (uint32_t i = 1; i <= cal->darkCombo->GetCount(); ++i)
    if (cal->darkCombo->GetItemData(i) == dark) item = i;
  ASSERT_NE(item, 0u);
  cal->darkCombo->ChooseItem(item);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qcamtool::ImagerTool));
  vtest::PumpUntilIdle();
  auto* imager = dynamic_cast<qcamtool::CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
  ASSERT_NE(imager, nullptr);
  vtest::TypeOver(imager->timeBox->edit, "0.1");
  auto set = [&](vcont::CCheckBox* box, bool on) {
    if (bool(box->GetCheck()) != on) vtest::Click(box, 6, 8);
    vtest::PumpUntilIdle();
    ASSERT_EQ(bool(box->GetCheck()), on);
  };
  // The newest image in a window: the imager's last frame.
  auto shown = [&]() -> qimg::CPixels* {
    qimg::CPixels* last = nullptr;
    qimg::CPixels* p = nullptr;
    for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p))
      if (p->Window && (!last || p->Serial > last->Serial)) last = p;
    return last;
  };
  const std::string dir = lists.Path();
  auto dump = [&](const qimg::CPixels* p, const std::string& name) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(static_cast<const char*>(p->Data), 240 * 180 * 2);
  };
  dump(dark, "dark.raw");
  struct TCase {
    const char* name;
    bool subtract, camera;
  } const cases[] = {{"raw", false, false}, {"by_imager", true, true}, {"copy", true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    set(cal->darkBox, c.subtract);
    set(cal->cameraBox, c.camera);
    const uint32_t before = list->GetCount();
    vtest::Press(imager->startButton);
    ASSERT_TRUE(devtest::PumpUntil([&] { return !imager->IsExposureRunning(); }, 10000));
    vtest::PumpUntilIdle();
    ASSERT_EQ(list->GetCount(), before + 1);
    qimg::CPixels* listed = list->Elem(before + 1)->Pixels;
    ASSERT_EQ(listed->Width, 240);
    ASSERT_EQ(listed->Depth, 180);
    dump(listed, std::string(c.name) + ".raw");
    qimg::CPixels* window = shown();
    ASSERT_NE(window, nullptr);
    // The imager's own frame: the listed one unless a copy was made, which
    // leaves the window the raw pixels.
    if (std::string(c.name) == "copy") {
      EXPECT_NE(window, listed);
      dump(window, "copy_window.raw");
    } else {
      EXPECT_EQ(window, listed);
    }
  }
  const std::string py =
      "import numpy as np\n"
      "r = lambda n: np.fromfile('" + dir + "/' + n + '.raw', dtype=np.uint16).astype(np.int64)\n"
      "raw, dark = r('raw'), r('dark')\n"
      "want = np.clip(raw - dark, 0, 65535)\n"
      "print('dark above sky', int((dark > raw).sum()))\n"
      "for n in ('by_imager', 'copy'): print(n, int((r(n) != want).sum()))\n"
      "print('window', int((r('copy_window') != raw).sum()))\n";
  std::ofstream(dir + "/check.py") << py;
  const std::string got = testsupport::Run("/usr/bin/python3 " + dir + "/check.py 2>&1");
  EXPECT_EQ(got.find("dark above sky 0"), std::string::npos) << "the clipping is tried: " << got;
  EXPECT_NE(got.find("by_imager 0\n"), std::string::npos) << got;
  EXPECT_NE(got.find("copy 0\n"), std::string::npos) << got;
  EXPECT_NE(got.find("window 0\n"), std::string::npos) << got;
  EXPECT_EQ(vtest::LayoutReport(pw), "");
  EXPECT_EQ(vtest::LayoutReport(cal), "");
  EXPECT_EQ(boxes.All(), "");
  set(cal->darkBox, false);
  set(cal->cameraBox, false);
  // The copies are the list's alone: it lets them go before the images are cleared.
  list->RemovePixels(TRUE, TRUE);
  vtest::PumpUntilIdle();
  app->darkFrame = nullptr;
  app->FreePixels(&dark, nullptr, TRUE);
}

}  // namespace
