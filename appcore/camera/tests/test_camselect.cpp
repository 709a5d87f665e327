// The guider's and the context window's camera selection, driven as a user
// drives it: the window's select button, the camera clicked in the tree, the
// dialog's own button; two rig plug-ins of different chip sizes.
#include "testkit/camtest.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "testkit/main_window_fixture.h"
#include "testkit/script.h"
#include "devices/driverlist.h"
#include "devices/camdrv.h"
#include "shell/icons.h"
#include "shell/tavo.h"
#include "camera/context.h"
#include "camera/guider.h"
#include "camera/imager.h"
#include "camera/selectcam.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

using camtest::TRigClear;
using camtest::TRigLog;
using camtest::TRigSet;
using qcamtool::CContextWindow;
using qcamtool::CGuiderWindow;

size_t Count(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

// "Guide" (320 x 240, a sky with a bright guide star) and "Other" (200 x 150),
// each a rig plug-in of its own with one camera.
class CameraChoice : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_camselect"};
  std::string folder = lists.Path();
  std::vector<HMODULE> rigs;
  vtest::CBoxScript boxes;

  void Load(const char* copy) {
    const std::string to = folder + "/" + copy + ".so";
    ASSERT_TRUE(devtest::CopyPlugin("rigcam", to));
    rigs.push_back(LoadLibraryA(to.c_str()));
  }
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    Load("guide_rig");
    Load("other_rig");
    Set(0, "sky", 11), Set(0, "width", 320), Set(0, "depth", 240), Set(0, "stars", 12), Set(0, "guidestar", 60000);
    Set(1, "sky", 5), Set(1, "width", 200), Set(1, "depth", 150), Set(1, "stars", 8);
    std::ofstream(folder + "/tavo.ini") << "[Camera]\nGuide = " + folder + "/guide_rig.so\nOther = " + folder +
                                               "/other_rig.so\n";
    appcore::SetDriverListPath((folder + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    boxes.Install();
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    for (uint32_t t : {qcamtool::ImagerTool, qcamtool::GuiderTool, qcamtool::ContextTool})
      if (app && app->tools[t]) app->tools[t]->Done();
    vtest::PumpUntilIdle();
    boxes.Remove();
    apptest::MainWindowTest::TearDown();
    for (HMODULE m : rigs) FreeLibrary(m);
    appcore::SetDriverListPath(nullptr);
  }
  void Set(size_t rig, const char* key, long long v) { GetProcAddressAs<TRigSet>(rigs.at(rig), "RigSet")(key, v); }
  std::string Log(size_t rig) {
    static char buf[1 << 18];
    GetProcAddressAs<TRigLog>(rigs.at(rig), "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  void ClearLog(size_t rig) { GetProcAddressAs<TRigClear>(rigs.at(rig), "RigClearLog")(); }
  // The camera of the rig plug-in (0 or 1).
  qcamdrv::CDriverInstanceListElem* Camera(size_t rig, HMODULE* module) {
    qcamdrv::CDriverClassListElem* c = nullptr;
    for (BOOLEAN ok = app->cameraClasses.GetFirst(&c); ok; ok = app->cameraClasses.GetNext(&c))
      if (c->Module == rigs.at(rig)) {
        *module = c->Module;
        return static_cast<qcamdrv::CDriverInstanceListElem*>(c->Instances.first);
      }
    return nullptr;
  }
  template <class W>
  W* Open(uint32_t tool) {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + tool));
    vtest::PumpUntilIdle();
    return dynamic_cast<W*>(app->tools[tool]);
  }
  // The top-level tree item whose text starts so.
  static vcont::CTreeViewerTreeElem* Item(qcamtool::CSelectCameraDialog* d, const std::string& start) {
    for (auto* e = d->tree->root->firstChild; e; e = e->next)
      if (std::string(e->text).compare(0, start.size(), start) == 0) return e;
    return nullptr;
  }
  static std::string Items(qcamtool::CSelectCameraDialog* d) {
    std::string all;
    for (auto* e = d->tree->root->firstChild; e; e = e->next) all += std::string(e->text) + "\n";
    return all;
  }
  // Clicks the item's text in the tree, as the user picks a camera.
  static void Pick(qcamtool::CSelectCameraDialog* d, vcont::CTreeViewerTreeElem* e) {
    vcom::CRect r;
    ASSERT_TRUE(d->tree->GetItemRect(e, TRUE, &r));
    vtest::Click(d->tree, r.left + 4, r.top + r.height / 2);
    vtest::PumpUntilIdle();
  }
  // Runs the dialog the window's select button opens: act sees it while its
  // modal run goes; false when it never showed.
  template <class D>
  bool WithDialog(vcont::CButton* selectButton, const std::function<void(D*)>& act) {
    settest::CScript script;
    bool seen = false;
    script.Then([&] {
      auto* d = dynamic_cast<D*>(vtest::FocusWindow());
      if (!d) return false;
      seen = true;
      act(d);
      // Whatever act did, the run ends.
      if (d->state & view::vsVisible) d->Send(vcore::evRequest, view::cmClose, nullptr);
      return true;
    });
    vtest::Press(selectButton);
    vtest::PumpUntilIdle();
    return seen;
  }
};

// The guider's camera chosen while it guides: the guider stops first, also
// when the camera it already has is chosen again (the shell then changes
// nothing and tells nothing); its boxes take the chip, the binning the shell
// keeps (1 x 1) and the saved guide star.
TEST_F(CameraChoice, TheGuiderStopsAndTakesTheChosenCamerasChip) {
  HMODULE m = nullptr;
  qcamdrv::CDriverInstanceListElem* guide = Camera(0, &m);
  ASSERT_NE(guide, nullptr);
  app->SelectGuiderDriver(m, guide);
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->guiderDriver, guide->Driver);
  CGuiderWindow* w = Open<CGuiderWindow>(qcamtool::GuiderTool);
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  appcore::TGuiderSettings& s = app->settings.Guider;
  appcore::TCameraWork& g = app->settings.GuiderCamera;
  s.GuiderExposureTime = 0.05, s.SettleTime = 0;
  s.Guide.ScaleRA = s.Guide.ScaleDec = 2, s.Guide.AngleRA = 0, s.Guide.AngleDec = 90;
  // Binning 2 x 2 and a guide star at (150, 100) of the binned chip.
  p->tab->SelectPage(1);
  vtest::PumpUntilIdle();
  vtest::TypeOver(p->binXBox->edit, "2", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "2", vtest::kTypeEnter);
  ASSERT_EQ(g.BinX, 2);
  ASSERT_EQ(g.BinY, 2);
  p->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  vtest::TypeOver(p->coordXBox->edit, "150", vtest::kTypeEnter);
  vtest::TypeOver(p->coordYBox->edit, "100", vtest::kTypeEnter);
  ASSERT_DOUBLE_EQ(s.GuideStarX, 150);
  ASSERT_DOUBLE_EQ(s.GuideStarY, 100);
  p->tab->SelectPage(1);
  vtest::PumpUntilIdle();
  // Guiding, with a frame the camera holds back when the dialog comes.
  auto guiding = [&](size_t rig) {
    vtest::Press(p->startGuidingButton);
    ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(rig), "ReadImage") >= 2; }, 20000)) << Log(rig);
    ASSERT_TRUE(w->guiding);
    Set(rig, "notready", 1000000);
    ClearLog(rig);
    ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(rig), "ImageReady 0") >= 1; }, 10000)) << Log(rig);
  };
  guiding(0);
  ASSERT_TRUE(WithDialog<qcamtool::CSelectGuiderDialog>(p->selectButton, [&](qcamtool::CSelectGuiderDialog* d) {
    EXPECT_STREQ(d->title, "Select Guider");
    EXPECT_EQ(vtest::LayoutReport(d), "");
    EXPECT_TRUE(vtest::CaptureWindow(d, testsupport::CaptureFile("select_guider.png").c_str()));
    // The guide camera read its information; the other one is known by its
    // driver's name until it is opened.
    vcont::CTreeViewerTreeElem* held = Item(d, "Camera: Rig Camera, Id: 1");
    vcont::CTreeViewerTreeElem* other = Item(d, "Camera: Other Id: 1");
    ASSERT_NE(held, nullptr) << Items(d);
    ASSERT_NE(other, nullptr) << Items(d);
    EXPECT_EQ(held->icon, appcore::iconSelectedGuider);
    EXPECT_EQ(other->icon, appcore::iconEmptyCamera);
    EXPECT_EQ(other->firstChild, nullptr) << "nothing read, nothing below";
    // The buttons' icons are of the buttons' size, not the tool box's.
    for (vcont::CIconButton* b : {d->selectButton, d->configureButton, d->scanButton}) {
      ASSERT_NE(b->icon, nullptr);
      EXPECT_EQ(b->icon->width, appcore::ButtonIconSize) << b->text;
      EXPECT_EQ(b->icon->height, appcore::ButtonIconSize) << b->text;
      ASSERT_NE(b->greyIcon, nullptr);
      EXPECT_EQ(b->greyIcon->width, appcore::ButtonIconSize) << b->text;
    }
    Pick(d, other);
    EXPECT_EQ(d->tree->GetSelected(), other);
    EXPECT_STREQ(d->driverEdit->Text(), "Other");
    EXPECT_STREQ(d->idEdit->Text(), "1");
    ASSERT_TRUE(camtest::On(d->selectButton));
    vtest::Press(d->selectButton);
    // The tree shows the roles as they now are.
    EXPECT_EQ(other->icon, appcore::iconSelectedGuider);
    EXPECT_EQ(held->icon, appcore::iconEmptyCamera);
  }));
  EXPECT_FALSE(w->guiding);
  EXPECT_EQ(w->kind, qcamtool::geIdle);
  HMODULE om = nullptr;
  qcamdrv::CDriverInstanceListElem* other = Camera(1, &om);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(app->guiderDriver, other->Driver);
  EXPECT_STREQ(s.Role.SelectedDriver, "Other");
  EXPECT_STREQ(s.Role.SelectedId, "1");
  Set(0, "notready", 0);
  devtest::PumpFor(300);
  EXPECT_FALSE(w->guiding) << "the held frame starts nothing";
  // The boxes: binning 1 x 1 as the shell keeps it, the new chip's ranges,
  // the guide star kept.
  struct Box {
    const char* name;
    vcont::CIntegerCountBox* box;
    int64_t value, minimum, maximum;
  };
  auto check = [](const std::vector<Box>& boxes) {
    for (const Box& b : boxes) {
      EXPECT_EQ(b.box->GetValue(), b.value) << b.name;
      EXPECT_EQ(b.box->minimum, b.minimum) << b.name;
      EXPECT_EQ(b.box->maximum, b.maximum) << b.name;
      EXPECT_EQ(std::string(b.box->edit->Text()), std::to_string(b.value)) << b.name;
    }
  };
  EXPECT_EQ(g.BinX, 1);
  EXPECT_EQ(g.BinY, 1);
  check({{"binning x", p->binXBox, 1, 1, 4},
         {"binning y", p->binYBox, 1, 1, 4},
         {"frame x", p->frameXBox, 0, 0, 199},
         {"frame y", p->frameYBox, 0, 0, 149},
         {"frame w", p->frameWBox, 200, 1, 200},
         {"frame h", p->frameDBox, 150, 1, 150}});
  EXPECT_DOUBLE_EQ(p->coordXBox->maximum, 199);
  EXPECT_DOUBLE_EQ(p->coordYBox->maximum, 149);
  EXPECT_DOUBLE_EQ(p->coordXBox->GetValue(), 150);
  EXPECT_DOUBLE_EQ(p->coordYBox->GetValue(), 100);
  EXPECT_STREQ(w->title, "Guider: Rig Camera (connected)");
  EXPECT_EQ(vtest::LayoutReport(w), "");

  // Guiding on it at 2 x 2 with a saved guide star off its chip; the same
  // camera chosen again.
  vtest::TypeOver(p->binXBox->edit, "2", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "2", vtest::kTypeEnter);
  ASSERT_EQ(g.BinX, 2);
  s.GuideStarX = 300, s.GuideStarY = 20;
  guiding(1);
  ASSERT_TRUE(WithDialog<qcamtool::CSelectGuiderDialog>(p->selectButton, [&](qcamtool::CSelectGuiderDialog* d) {
    vcont::CTreeViewerTreeElem* mine = Item(d, "Camera: Rig Camera, Id: 1");
    ASSERT_NE(mine, nullptr) << Items(d);
    EXPECT_EQ(mine->icon, appcore::iconSelectedGuider);
    Pick(d, mine);
    vtest::Press(d->selectButton);
    EXPECT_EQ(mine->icon, appcore::iconSelectedGuider);
  }));
  EXPECT_EQ(app->guiderDriver, other->Driver);
  EXPECT_FALSE(w->guiding) << "stopped before its camera was given again";
  EXPECT_EQ(w->kind, qcamtool::geIdle);
  Set(1, "notready", 0);
  devtest::PumpFor(300);
  EXPECT_FALSE(w->guiding);
  EXPECT_EQ(g.BinX, 1);
  EXPECT_EQ(g.BinY, 1);
  // The sub-frame the shell keeps, now of the whole chip's ranges.
  check({{"binning x", p->binXBox, 1, 1, 4},
         {"binning y", p->binYBox, 1, 1, 4},
         {"frame w", p->frameWBox, 100, 1, 200},
         {"frame h", p->frameDBox, 75, 1, 150}});
  EXPECT_DOUBLE_EQ(p->coordXBox->GetValue(), 199);
  EXPECT_DOUBLE_EQ(s.GuideStarX, 199) << "the star guided to is the one shown";
  EXPECT_DOUBLE_EQ(s.GuideStarY, 20);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// The context window's camera chosen while it takes frames: it stops first,
// also when its own camera is chosen again; a camera that is unplugged (no
// role notice comes) still gives the boxes its chip with the saved binning.
TEST_F(CameraChoice, TheContextWindowStopsAndTakesTheChosenCamerasChip) {
  Set(1, "connected", 0);
  HMODULE m = nullptr;
  qcamdrv::CDriverInstanceListElem* first = Camera(0, &m);
  ASSERT_NE(first, nullptr);
  app->SelectContextDriver(m, first);
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->contextDriver, first->Driver);
  CContextWindow* w = Open<CContextWindow>(qcamtool::ContextTool);
  ASSERT_NE(w, nullptr);
  qcamtool::CContextParamsPane* p = w->pane->params;
  appcore::TContextSettings& s = app->settings.Context;
  if (p->autoBox->GetCheck()) vtest::Press(p->autoBox);
  vtest::TypeOver(p->timeBox->edit, "0.3");
  vtest::TypeOver(p->delayBox->edit, "0.1");
  vtest::TypeOver(p->binXBox->edit, "2", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "2", vtest::kTypeEnter);
  ASSERT_EQ(s.BinningX, 2);
  ASSERT_EQ(p->frameXBox->maximum, 159) << "320 / 2 - 1";
  vtest::Press(p->startButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(0), "ReadImage") >= 1; }, 20000)) << Log(0);
  Set(0, "notready", 1000000);
  ClearLog(0);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(0), "ImageReady 0") >= 1; }, 20000)) << Log(0);
  ASSERT_TRUE(WithDialog<qcamtool::CSelectContextDialog>(p->selectButton, [&](qcamtool::CSelectContextDialog* d) {
    EXPECT_STREQ(d->title, "Select Context");
    EXPECT_EQ(vtest::LayoutReport(d), "");
    vcont::CTreeViewerTreeElem* held = Item(d, "Camera: Rig Camera, Id: 1");
    ASSERT_NE(held, nullptr) << Items(d);
    EXPECT_EQ(held->icon, appcore::iconSelectedContext);
    EXPECT_EQ(d->selectButton->icon->width, appcore::ButtonIconSize);
    Pick(d, held);
    vtest::Press(d->selectButton);
  }));
  EXPECT_EQ(app->contextDriver, first->Driver);
  EXPECT_EQ(w->kind, qcamtool::cxNone) << "stopped before its camera was given again";
  EXPECT_FALSE(vtest::HasTimer(w, vcore::evViewTimer, qcamtool::vtContextNext)) << "no next frame is due";
  EXPECT_NE(Log(0).find("AbortExposure"), std::string::npos) << Log(0);
  Set(0, "notready", 0);
  ClearLog(0);
  devtest::PumpFor(800);
  EXPECT_EQ(w->kind, qcamtool::cxNone) << "the held frame starts nothing";
  EXPECT_EQ(Count(Log(0), "StartExposure"), 0u) << Log(0);

  // The other camera, unplugged: 200 x 150 binned 2 x 2.
  ASSERT_TRUE(WithDialog<qcamtool::CSelectContextDialog>(p->selectButton, [&](qcamtool::CSelectContextDialog* d) {
    vcont::CTreeViewerTreeElem* other = Item(d, "Camera: Other Id: 1");
    ASSERT_NE(other, nullptr) << Items(d);
    Pick(d, other);
    vtest::Press(d->selectButton);
  }));
  HMODULE om = nullptr;
  qcamdrv::CDriverInstanceListElem* other = Camera(1, &om);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(app->contextDriver, other->Driver);
  struct Box {
    const char* name;
    vcont::CIntegerCountBox* box;
    int64_t value, minimum, maximum;
  } const ints[] = {
      {"binning x", p->binXBox, 2, 1, 4},          {"binning y", p->binYBox, 2, 1, 4},
      {"frame x", p->frameXBox, s.FrameX, 0, 99},  {"frame y", p->frameYBox, s.FrameY, 0, 74},
      {"frame w", p->frameWBox, s.FrameW, 1, 100}, {"frame h", p->frameDBox, s.FrameD, 1, 75},
  };
  for (const Box& b : ints) {
    EXPECT_EQ(b.box->GetValue(), b.value) << b.name;
    EXPECT_EQ(b.box->minimum, b.minimum) << b.name;
    EXPECT_EQ(b.box->maximum, b.maximum) << b.name;
    EXPECT_EQ(std::string(b.box->edit->Text()), std::to_string(b.value)) << b.name;
  }
  EXPECT_LE(s.FrameX + s.FrameW, 100);
  EXPECT_LE(s.FrameY + s.FrameD, 75);
  EXPECT_STREQ(w->title, "Context camera: Other (unplugged)");
  EXPECT_STREQ(p->cameraEdit->Text(), "Other (Id 1)");
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// A guide camera unplugged and plugged in again comes back whole and
// unbinned (the shell reads its chip afresh): the boxes say so.
TEST_F(CameraChoice, AReturningGuideCameraShowsTheBinningTheShellGaveIt) {
  HMODULE m = nullptr;
  qcamdrv::CDriverInstanceListElem* guide = Camera(0, &m);
  ASSERT_NE(guide, nullptr);
  app->SelectGuiderDriver(m, guide);
  vtest::PumpUntilIdle();
  CGuiderWindow* w = Open<CGuiderWindow>(qcamtool::GuiderTool);
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  appcore::TCameraWork& g = app->settings.GuiderCamera;
  p->tab->SelectPage(1);
  vtest::PumpUntilIdle();
  vtest::TypeOver(p->binXBox->edit, "2", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "3", vtest::kTypeEnter);
  ASSERT_EQ(g.BinX, 2);
  ASSERT_EQ(g.BinY, 3);
  ASSERT_EQ(p->frameWBox->maximum, 160);
  auto plug = [&](long long on) {
    Set(0, "connected", on);
    ASSERT_TRUE(GetProcAddressAs<int (*)()>(rigs[0], "RigNotify")());
    ASSERT_TRUE(devtest::PumpUntil([&] { return bool(app->guiderDriver->IsConnected()) == bool(on); }, 5000));
    vtest::PumpUntilIdle();
  };
  plug(0);
  EXPECT_STREQ(w->title, "Guider: Rig Camera (unplugged)");
  plug(1);
  EXPECT_STREQ(w->title, "Guider: Rig Camera (connected)");
  EXPECT_EQ(g.BinX, 1);
  EXPECT_EQ(g.BinY, 1);
  EXPECT_EQ(p->binXBox->GetValue(), 1);
  EXPECT_EQ(p->binYBox->GetValue(), 1);
  EXPECT_STREQ(p->binXBox->edit->Text(), "1");
  EXPECT_STREQ(p->binYBox->edit->Text(), "1");
  EXPECT_EQ(p->frameWBox->GetValue(), 320);
  EXPECT_EQ(p->frameDBox->maximum, 240);
  EXPECT_DOUBLE_EQ(p->coordXBox->maximum, 319);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// A camera not opened yet goes by its driver's name in the imager's title, as
// it does in the dialog's tree and the guider's and context window's titles.
TEST_F(CameraChoice, TheImagerCallsAnUnreadCameraByItsDriversName) {
  Set(1, "connected", 0);
  auto* w = Open<qcamtool::CImagerWindow>(qcamtool::ImagerTool);
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(7);  // Camera
  vtest::PumpUntilIdle();
  ASSERT_TRUE(WithDialog<qcamtool::CSelectImagerDialog>(w->selectButton, [&](qcamtool::CSelectImagerDialog* d) {
    vcont::CTreeViewerTreeElem* other = Item(d, "Camera: Other Id: 1");
    ASSERT_NE(other, nullptr) << Items(d);
    Pick(d, other);
    vtest::Press(d->selectButton);
  }));
  HMODULE m = nullptr;
  qcamdrv::CDriverInstanceListElem* other = Camera(1, &m);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(app->imagerDriver, other->Driver);
  ASSERT_FALSE(other->Driver->InfoRead);
  EXPECT_STREQ(w->title, "Imager: Other (unplugged)");
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// The imager's select button draws its icons at the buttons' size, not the
// tool box's, as the dialog's own buttons do.
TEST_F(CameraChoice, TheImagersSelectButtonHasIconsOfTheButtonSize) {
  auto* w = Open<qcamtool::CImagerWindow>(qcamtool::ImagerTool);
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(7);  // Camera
  vtest::PumpUntilIdle();
  ASSERT_NE(appcore::ButtonIconSize, appcore::ToolIconSize) << "the two sizes must differ to tell them apart";
  vcont::CIconButton* b = w->selectButton;
  for (vgr::TIcon* i : {b->icon, b->greyIcon}) {
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->width, appcore::ButtonIconSize);
    EXPECT_EQ(i->height, appcore::ButtonIconSize);
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, testsupport::CaptureFile("imager_camera_page.png").c_str()));
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

}  // namespace
