// The application's driver list and camera roles, in a main window of its own
// with a driver list in a private folder.
#include <cstring>
#include <fstream>

#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "testkit/devhost_fixture.h"
#include "devices/camdrv.h"
#include "testkit/astro_fixture.h"
#include "astrometry/dialogs.h"
#include "image/pixels.h"
#include "win/message.h"

namespace {

using TRigSet = void (*)(const char*, long long);
using TRigLog = void (*)(uint32_t, char*);

class RoleTest : public apptest::MainWindowTest {
 protected:
  // Must stay declared above lists, which is initialised from it; members are initialised in order
  // of declaration.
  testsupport::CTempFolder folder{"tavo_roles"};
  std::string lists = folder.Path();
  devtest::CRecorder* recorder = nullptr;
  // Modules this fixture loaded itself. Each handle is one extra reference, so a plug-in stays
  // mapped, with its settings and log, even when the application lets go of it.
  std::vector<HMODULE> held;

  // The driver list of the test; set before the window starts.
  virtual std::string DriverList() { return ""; }
  void SetUp() override {
    // With an empty path the list would be written to /tavo.ini in the root folder.
    ASSERT_FALSE(lists.empty());
    std::ofstream(lists + "/tavo.ini") << DriverList();
    // Has to come before the base SetUp, which starts the window that reads the list.
    appcore::SetDriverListPath((lists + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    recorder = new devtest::CRecorder;
    recorder->claim = false;
    // Behind the main window: it sees what the window lets through.
    view::PBackground->RegisterFirst(recorder);
  }
  void TearDown() override {
    // The window goes first, while the recorder and the plug-ins still exist. The recorder is then
    // taken off the background before it is deleted, or the background would keep a pointer to
    // freed memory.
    apptest::MainWindowTest::TearDown();
    view::PBackground->Forget(recorder);
    delete recorder;
    for (HMODULE m : held) FreeLibrary(m);
    appcore::SetDriverListPath(nullptr);
  }
  // A copy of a plug-in in the private folder, steered before anyone loads it.
  std::string Plugin(const std::string& name, const std::string& as, long long cameras) {
    // Each copy has a file name of its own, so the loader maps it as a separate module with
    // separate globals: rigA and rigB can be steered and read independently.
    std::string to = lists + "/" + as + ".so";
    EXPECT_TRUE(devtest::CopyPlugin(name, to));
    HMODULE m = LoadLibraryA(to.c_str());
    held.push_back(m);
    // The number of cameras is kept inside the loaded module. The application later loads the same
    // path and gets this same module, so it finds the value already set.
    if (auto set = GetProcAddressAs<TRigSet>(m, "RigSet")) set("cameras", cameras);
    return to;
  }
  // Both indices count from 0, and an index past the end gives nullptr. Instance(0, 1) stays on
  // the first class, because cls-- yields 0 at once, and steps one instance on.
  qcamdrv::CDriverInstanceListElem* Instance(uint32_t cls, uint32_t i) {
    vlist::CBListElem* c = app->cameraClasses.first;
    while (c && cls--) c = c->next;
    if (!c) return nullptr;
    vlist::CBListElem* p = static_cast<qcamdrv::CDriverClassListElem*>(c)->Instances.first;
    while (p && i--) p = p->next;
    return static_cast<qcamdrv::CDriverInstanceListElem*>(p);
  }
  // Only writes the settings. Names longer than their field are cut by snprintf, and false with
  // two empty strings clears the role.
  void Remember(appcore::TCameraRole& r, bool only, const char* driver, const char* id) {
    r.UseSelectedOnly = only;
    snprintf(r.SelectedDriver, sizeof r.SelectedDriver, "%s", driver);
    snprintf(r.SelectedId, sizeof r.SelectedId, "%s", id);
  }
};

class NoCameraSection : public RoleTest {
  std::string DriverList() override { return "[GPS]\n"; }
};

TEST_F(NoCameraSection, YieldsNoClassAndNoImager) {
  EXPECT_EQ(app->cameraClasses.count, 0u);
  EXPECT_EQ(app->imagerDriver, nullptr);
}

class SimcamList : public RoleTest {
  std::string DriverList() override {
    // The name has 130 characters and the path 304 (a slash, 300 letters and .so). Neither line
    // may yield a class, so only the third one counts.
    std::string longName(130, 'N'), longPath = "/" + std::string(300, 'p') + ".so";
    return "[Camera]\n" + longName + " = simcam.so\nLong Path = " + longPath + "\nSimulated Camera = " +
           devtest::ProgramFolder() + "/simcam.so\n";
  }
};

TEST_F(SimcamList, TheSimulatedCameraIsTheDefaultImager) {
  ASSERT_EQ(app->cameraClasses.count, 1u) << "over-long names and paths are skipped, never cut";
  auto* c = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
  EXPECT_STREQ(c->DriverName, "Simulated Camera");
  ASSERT_NE(app->imagerDriver, nullptr);
  EXPECT_EQ(app->imagerDriver, Instance(0, 0)->Driver);
  EXPECT_TRUE(app->imagerDriver->Initialised);
  // The test never writes these settings; the 512 got there when the camera was made the imager at
  // start-up.
  EXPECT_EQ(app->settings.ImagerCamera.ChipW, 512);
  EXPECT_EQ(app->settings.ImagerCamera.FrameD, 512);
  // The plug-in's connect notice reaches the views as the imager's.
  PostMessageA(app->imagerDriver->hwnd, qdrv::WmCameraConnected, 0, 0);
  // The notice was posted, not sent, so it arrives only while messages are pumped.
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(appcore::ntImagerConnected) > 0; }));
  EXPECT_EQ(recorder->Count(appcore::ntCameraConnected), 0u);
}

// The plate dialog shows the imaging camera's pixel size (simcam: 9000 nm); a
// dialog opened while the role is free fills it when the camera's connect
// notice comes.
TEST_F(SimcamList, ThePlateDialogShowsTheImagingCamerasPixelSize) {
  ASSERT_NE(app->imagerDriver, nullptr);
  // Static so that the lambdas below can use them without a capture. They are assigned separately
  // because a static initialiser runs only once and would keep pointers from an earlier window if
  // the test were repeated in one process.
  static qcamdrv::CDriverClassListElem* cls;
  static qcamdrv::CDriverInstanceListElem* camera;
  cls = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
  camera = Instance(0, 0);
  qimg::CPixels* p = app->CreatePixels(64, 48, 2);
  p->FillFITSBasicHead();
  p->SecPixX = p->SecPixY = 2.0;
  // Deliberately unlike the camera's 9000 nm: a 9.00 in the dialog cannot have come from the
  // image's own 6.8.
  p->PixelSizeX = p->PixelSizeY = 6.8;
  p->XBinning = p->YBinning = 1;
  p->FocalLength = 700;
  auto* d = new qamtool::CPlateParamsDialog;
  d->Init(p);
  astrotest::RunAsUser<qamtool::CPlateParamsDialog>(d, [](qamtool::CPlateParamsDialog* x) {
    astrotest::CheckShown(x, "plate_dialog_camera.png");
    EXPECT_EQ(vtest::TextFitReport(x), "");  // every box shows its widest value
    EXPECT_STREQ(x->cameraX->Text(), "9.00");
    EXPECT_STREQ(x->cameraY->Text(), "9.00");
    vtest::CloseBox(x);
  });
  // Frees the imager role, so the second dialog opens with no camera to ask and its boxes start
  // empty.
  app->SelectImagerDriver(nullptr, nullptr);
  d = new qamtool::CPlateParamsDialog;
  d->Init(p);
  astrotest::RunAsUser<qamtool::CPlateParamsDialog>(d, [](qamtool::CPlateParamsDialog* x) {
    EXPECT_STREQ(x->cameraX->Text(), "");
    EXPECT_STREQ(x->cameraY->Text(), "");
    appcore::PTAVO->SelectImagerDriver(cls->Module, camera);
    PostMessageA(camera->Driver->hwnd, qdrv::WmCameraConnected, 0, 0);
    EXPECT_TRUE(devtest::PumpUntil([&] { return std::strcmp(x->cameraX->Text(), "9.00") == 0; }));
    EXPECT_STREQ(x->cameraY->Text(), "9.00");
    vtest::CloseBox(x);
  });
  app->FreePixels(&p, nullptr, TRUE);
}

class TwoRigCameras : public RoleTest {
 protected:
  std::string path;
  std::string DriverList() override {
    // The first Plugin call of the fixture, which makes this module held[0], the one Log() reads.
    path = Plugin("rigcam", "rigA", 2);
    return "[Camera]\nRig = " + path + "\n";
  }
  std::string Log() {
    static char buf[65536];
    // The static buffer starts zeroed and its last byte is not offered to the plug-in, so a full
    // log still ends in a zero. The call also works after the application has shut down, since
    // held keeps the module mapped.
    GetProcAddressAs<TRigLog>(held[0], "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
};

TEST_F(TwoRigCameras, RolesFollowTheRememberedCameras) {
  using appcore::TCameraRole;
  struct Case {
    const char* name;
    std::function<void(appcore::CTAVO*)> remember;
    // Ids are texts counted from 1 while these indices count from 0: remembering "2" expects index
    // 1.
    int imager, guider, context;  // instance index, -1 none
    // Placeholders are counted too: two real cameras plus the missing "7" make 3.
    uint32_t instances;
  } const cases[] = {
      {"nothing remembered: the first camera images", [](appcore::CTAVO*) {}, 0, -1, -1, 2},
      {"the imager remembers the second",
       [this](appcore::CTAVO* a) { Remember(a->settings.Imager.Role, true, "Rig", "2"); }, 1, -1, -1, 2},
      {"the guider remembers the imager's camera: it stays free",
       [this](appcore::CTAVO* a) {
         Remember(a->settings.Imager.Role, true, "Rig", "2");
         Remember(a->settings.Guider.Role, true, "Rig", "2");
       },
       1, -1, -1, 2},
      {"each role its own camera",
       [this](appcore::CTAVO* a) {
         Remember(a->settings.Imager.Role, true, "Rig", "2");
         Remember(a->settings.Guider.Role, true, "Rig", "1");
       },
       1, 0, -1, 2},
      {"a remembered camera not present: a placeholder, no role",
       [this](appcore::CTAVO* a) { Remember(a->settings.Context.Role, true, "Rig", "7"); }, 0, -1, -1, 3},
      {"use selected only with an empty id: no role and no default",
       [this](appcore::CTAVO* a) { Remember(a->settings.Imager.Role, true, "Rig", ""); }, -1, -1, -1, 2},
      {"the remembered name without use-selected-only: the default imager",
       [this](appcore::CTAVO* a) { Remember(a->settings.Imager.Role, false, "Rig", "2"); }, 0, -1, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings outlive a row, so all three roles are cleared before the next one is set up.
    for (TCameraRole* r : {&app->settings.Imager.Role, &app->settings.Guider.Role, &app->settings.Context.Role})
      Remember(*r, false, "", "");
    c.remember(app);
    app->InitCameraDrivers(FALSE);
    ASSERT_EQ(app->cameraClasses.count, 1u);
    auto* cls = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
    EXPECT_EQ(cls->Instances.count, c.instances);
    // Looked up after InitCameraDrivers, since the instance list changes between rows: the
    // placeholder row has 3 entries, the one after it 2 again.
    auto at = [&](int i) { return i < 0 ? nullptr : Instance(0, uint32_t(i))->Driver; };
    EXPECT_EQ(app->imagerDriver, at(c.imager));
    EXPECT_EQ(app->guiderDriver, at(c.guider));
    EXPECT_EQ(app->contextDriver, at(c.context));
  }
}

TEST_F(TwoRigCameras, SelectionAnnouncesTheRolesThatChange) {
  Remember(app->settings.Guider.Role, true, "Rig", "2");
  app->InitCameraDrivers(FALSE);
  qcamdrv::CDriver* first = Instance(0, 0)->Driver;
  qcamdrv::CDriver* second = Instance(0, 1)->Driver;
  ASSERT_EQ(app->imagerDriver, first);
  ASSERT_EQ(app->guiderDriver, second);
  // Lets notices still queued from the set-up arrive before the record is cleared, so that what
  // follows comes from the selection alone.
  devtest::PumpFor(50);
  recorder->seen.clear();
  // The guider's camera becomes the imager: 8021, then 8011 for the old imager, then 8010.
  auto* cls = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
  app->SelectImagerDriver(cls->Module, Instance(0, 1));
  EXPECT_EQ(app->guiderDriver, nullptr);
  EXPECT_EQ(app->imagerDriver, second);
  // Read without pumping in between, so the role notices have to be delivered during
  // SelectImagerDriver itself. Codes outside 8010 to 8031 are left out, and the order is part of
  // the check.
  std::vector<uint32_t> codes;
  for (auto& n : recorder->seen)
    if (n.code >= 8010 && n.code <= 8031) codes.push_back(n.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{8021, 8011, 8010}));
  recorder->seen.clear();
  app->SelectImagerDriver(cls->Module, Instance(0, 1));
  EXPECT_TRUE(recorder->seen.empty()) << "the same imager again announces nothing";
  // A context camera that disconnects is announced as the context camera's.
  app->SelectContextDriver(cls->Module, Instance(0, 0));
  ASSERT_EQ(app->contextDriver, first);
  devtest::PumpFor(50);
  recorder->seen.clear();
  PostMessageA(first->hwnd, qdrv::WmCameraDisconnected, 0, LPARAM(first->DeviceHandle.load()));
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(appcore::ntContextDisconnected) == 1; }));
  EXPECT_EQ(recorder->Count(appcore::ntCameraDisconnected), 0u);
  // A null instance frees the role and releases nothing.
  app->SelectContextDriver(nullptr, nullptr);
  EXPECT_EQ(app->contextDriver, nullptr);
  // Losing its role does not close the device; the camera stays initialised and can be selected
  // again.
  EXPECT_TRUE(first->Initialised);
}

TEST_F(TwoRigCameras, ShutdownReleasesEveryCamera) {
  // Drops the start-up entries, so the positions compared below belong to the shutdown.
  GetProcAddressAs<void (*)()>(held[0], "RigClearLog")();
  appcore::PTAVO->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  appcore::PTAVO = nullptr;
  std::string log = Log();
  // Both texts must be shown to exist before their order is compared: a missing "Release 101"
  // gives npos, the largest value, and the comparison would pass.
  EXPECT_NE(log.find("RegisterNotifyHWND none"), std::string::npos) << log;
  EXPECT_NE(log.find("Release 101"), std::string::npos) << log;
  EXPECT_LT(log.find("RegisterNotifyHWND none"), log.find("Release 101")) << "the window goes before the camera";
}

class TwoRigClasses : public RoleTest {
 protected:
  std::string DriverList() override {
    // C++ does not fix which of the two Plugin calls runs first, so held[0] is not certain to be
    // rig A. Tests on this fixture should find cameras through Instance, not through held.
    return "[Camera]\nRig A = " + Plugin("rigcam", "rigA", 2) + "\nRig B = " + Plugin("rigcam", "rigB", 2) + "\n";
  }
};

// A role remembering a class whose line went or whose plug-in failed to load
// takes nothing: neither a camera of another class nor a placeholder there.
TEST_F(TwoRigClasses, ARoleRememberingAnAbsentClassTakesNoOtherCamera) {
  using appcore::TCameraRole;
  // The first camera becomes the imager by default only while the imager role is not tied to a
  // camera itself, hence -1 in the first row and 0 in the others.
  struct Case {
    const char* name;
    int role;                   // 0 imager, 1 guider, 2 context
    int imager, guider, context;  // {class, instance} packed as class * 10 + instance, -1 none
  } const cases[] = {
      {"imager", 0, -1, -1, -1},
      {"guider", 1, 0, -1, -1},
      {"context", 2, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCameraRole* roles[3] = {&app->settings.Imager.Role, &app->settings.Guider.Role, &app->settings.Context.Role};
    for (TCameraRole* r : roles) Remember(*r, false, "", "");
    // Both ids exist in both loaded classes, so a match by id that ignored the class name would
    // show up here.
    for (const char* id : {"1", "2"}) {
      SCOPED_TRACE(id);
      Remember(*roles[c.role], true, "Gone", id);
      app->InitCameraDrivers(FALSE);
      ASSERT_EQ(app->cameraClasses.count, 2u);
      for (uint32_t k = 0; k < 2; ++k) {
        vlist::CBListElem* e = app->cameraClasses.first;
        if (k) e = e->next;
        // Still 2 each: unlike an unknown id in a present class, an absent class adds no
        // placeholder.
        EXPECT_EQ(static_cast<qcamdrv::CDriverClassListElem*>(e)->Instances.count, 2u) << "class " << k;
      }
      // Unpacks class and instance: 0 is the first camera of the first class, 11 would be the
      // second of the second.
      auto at = [&](int i) { return i < 0 ? nullptr : Instance(uint32_t(i / 10), uint32_t(i % 10))->Driver; };
      EXPECT_EQ(app->imagerDriver, at(c.imager));
      EXPECT_EQ(app->guiderDriver, at(c.guider));
      EXPECT_EQ(app->contextDriver, at(c.context));
    }
  }
  // The class that is there is still found behind the first.
  for (TCameraRole* r : {&app->settings.Imager.Role, &app->settings.Guider.Role, &app->settings.Context.Role})
    Remember(*r, false, "", "");
  Remember(app->settings.Guider.Role, true, "Rig B", "2");
  app->InitCameraDrivers(FALSE);
  EXPECT_EQ(app->imagerDriver, Instance(0, 0)->Driver);
  EXPECT_EQ(app->guiderDriver, Instance(1, 1)->Driver);
}

class EmptyRig : public RoleTest {
  std::string DriverList() override {
    return "[Camera]\nEmpty = " + Plugin("rigcam", "rigE", 0) + "\n";
  }
};

// At start-up no role names the class, so it is dropped. The last step keeps the name and id but
// turns UseSelectedOnly off, which shows that the flag, not the name alone, holds an empty class
// in the list.
TEST_F(EmptyRig, AClassWithoutCameraStaysOnlyWhenARoleRemembersIt) {
  EXPECT_EQ(app->cameraClasses.count, 0u);
  Remember(app->settings.Guider.Role, true, "Empty", "1");
  app->InitCameraDrivers(TRUE);
  EXPECT_EQ(app->cameraClasses.count, 1u);
  Remember(app->settings.Guider.Role, false, "Empty", "1");
  app->InitCameraDrivers(TRUE);
  EXPECT_EQ(app->cameraClasses.count, 0u);
}

}  // namespace
