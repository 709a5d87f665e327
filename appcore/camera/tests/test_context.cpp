// The context camera window driven as a user drives it, against rig cameras
// of the camera-timed style (with and without the one-call exposure beside it)
// and of the one-call style alone; recordings checked with ffprobe and OpenCV.
#include <sys/stat.h>
#include "testkit/camtest.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "devices/camdrv.h"
#include "camera/context.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

using namespace camtest;

using qcamtool::CContextWindow;

// The search resumes one character after each hit, so overlapping matches count too. The tests
// rely on exact prefixes: "StartExposure" matches every camera-timed start, while "StartExposure
// 4.000 1 " matches only starts with that time.
size_t Count(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

using TBoxes = vtest::CBoxScript;

// The rig camera (200 x 150, hardware binning up to 2) in the context role.
class ContextRig : public apptest::MainWindowTest {
 protected:
  // Declared before folder because members are initialised in order and folder reads its path.
  testsupport::CTempFolder lists{"tavo_context"};
  std::string folder = lists.Path();
  // Modules loaded by the fixture itself. The first is the rig plugin, and Set, Log and ClearLog
  // look up their functions in it, so SetUp must have filled this before any of them is called.
  std::vector<HMODULE> held;
  TBoxes boxes;

  // SetUp runs after construction, so a derived fixture can override this to run the same setup on
  // another rig plugin.
  virtual const char* Plugin() const { return "rigcam_mixed"; }
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    // The copied path is both loaded here and written into the driver list, so the settings made
    // through held reach the camera that the application opens.
    const std::string to = folder + "/" + Plugin() + "_copy.so";
    ASSERT_TRUE(devtest::CopyPlugin(Plugin(), to));
    held.push_back(LoadLibraryA(to.c_str()));
    // The rig is configured before the main window fixture starts, so the sensor size and binning
    // limit are in place when the driver is selected further down.
    Set("sky", 5);
    Set("stars", 12);
    Set("width", 200);
    Set("depth", 150);
    Set("maxbin", 2);
    // The list must exist and its path be set before the base SetUp, after which the application's
    // camera classes are read. It names a single camera, which is why the first class and its
    // first instance are the rig.
    std::ofstream(folder + "/tavo.ini") << "[Camera]\nRig = " + to + "\n";
    appcore::SetDriverListPath((folder + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    boxes.Install();
    auto* cls = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
    ASSERT_NE(cls, nullptr);
    app->SelectContextDriver(cls->Module, static_cast<qcamdrv::CDriverInstanceListElem*>(cls->Instances.first));
    ASSERT_NE(app->contextDriver, nullptr);
    vtest::PumpUntilIdle();
  }
  // Undoes SetUp in an order that matters: the context window closes while the application and
  // driver still exist, the box script goes next, then the application, and only then are the
  // plugin modules freed. The check on app covers a SetUp that stopped early.
  void TearDown() override {
    if (app && app->tools[qcamtool::ContextTool]) app->tools[qcamtool::ContextTool]->Done();
    vtest::PumpUntilIdle();
    boxes.Remove();
    apptest::MainWindowTest::TearDown();
    for (HMODULE m : held) FreeLibrary(m);
    appcore::SetDriverListPath(nullptr);
  }
  // Opens the window through its menu command, as a user would. The result is null when no context
  // window came up, so callers assert on it before going on.
  CContextWindow* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::ContextTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CContextWindow*>(app->tools[qcamtool::ContextTool]);
  }
  void Set(const char* key, long long v) { GetProcAddressAs<TRigSet>(held.at(0), "RigSet")(key, v); }
  // The static buffer starts zeroed and the rig is offered one byte less than its size, so the
  // last byte remains a terminator. The text is returned as a copy, which a later call does not
  // change.
  std::string Log() {
    static char buf[1 << 16];
    GetProcAddressAs<TRigLog>(held.at(0), "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  void ClearLog() { GetProcAddressAs<TRigClear>(held.at(0), "RigClearLog")(); }
  // Keeps the message loop running until the log holds at least n matches, and returns false when
  // the time runs out. The count covers everything since the last ClearLog, so tests clear the log
  // just before pressing start.
  bool WaitLog(const std::string& what, size_t n, uint32_t ms = 15000) {
    return devtest::PumpUntil([&] { return Count(Log(), what) >= n; }, ms);
  }
  // Exposure time, delay and the automatic time as a user sets them.
  void Times(CContextWindow* w, const char* time, const char* delay, bool automatic) {
    vtest::TypeOver(w->pane->params->timeBox->edit, time);
    vtest::TypeOver(w->pane->params->delayBox->edit, delay);
    // A press toggles the box, so it is pressed only when its state differs from the one wanted.
    if (bool(w->pane->params->autoBox->GetCheck()) != automatic) vtest::Press(w->pane->params->autoBox);
  }
};

TEST_F(ContextRig, TheAutomaticTimeFollowsTheFramesMode) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Context camera: Rig Camera (connected)");
  EXPECT_STREQ(w->pane->params->cameraEdit->Text(), "Rig Camera (Id 1)");
  vtest::TypeOver(w->pane->params->maxTimeBox->edit, "5");
  EXPECT_DOUBLE_EQ(app->settings.Context.MaximumAutoExposureTime, 5.0);
  // The proposed time is exposure * 8192 / mode: 2 s at mode 4096 gives 4 s, and at mode 2048
  // gives 8 s. The text shows the proposal uncut, while the next exposure is limited to the 5 s
  // maximum. Mode 0 would divide by zero, so the time stays at 2 s.
  struct Case {
    const char* name;
    long long background;  // every pixel: the frame's mode
    const char* shown;     // the automatic time after the first frame
    const char* next;      // the second frame's exposure
  } const cases[] = {
      {"mode 4096 after 2 s with the target 8192", 4096, "4.000 s", "StartExposure 4.000 1 "},
      {"a proposal of 8 s is cut to the maximum of 5 s", 2048, "8.000 s", "StartExposure 5.000 1 "},
      {"a frame of mode 0 keeps the time", 0, "2.000 s", "StartExposure 2.000 1 "},
  };
  // Without stars the frame is uniform, so the background value alone decides the mode.
  Set("stars", 0);
  // Set once for all cases. The automatic time does not replace the typed one, so each new start
  // begins at 2 s again.
  Times(w, "2", "0.1", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("background", c.background);
    ClearLog();
    vtest::Press(w->pane->params->startButton);
    EXPECT_FALSE(On(w->pane->params->startButton));
    EXPECT_TRUE(On(w->pane->params->stopButton));
    EXPECT_FALSE(On(w->pane->params->aviBox)) << "no recording is switched while frames run";
    // The second start comes after the first frame has been evaluated, so the automatic time is
    // known by then.
    ASSERT_TRUE(WaitLog("StartExposure", 2)) << Log();
    // Stopped before the text is read, because another frame would move it on: at mode 4096 a 4 s
    // frame would propose 8 s.
    vtest::Press(w->pane->params->stopButton);
    EXPECT_TRUE(On(w->pane->params->startButton));
    EXPECT_STREQ(w->pane->params->autoText->text, c.shown);
    EXPECT_NE(Log().find(c.next), std::string::npos) << Log();
    EXPECT_NE(Log().find("StartExposure 2.000 1 "), std::string::npos) << "the first frame takes the set time";
  }
  EXPECT_EQ(boxes.All(), "");
}

// Pins both sides of the limit on a camera that offers both styles: 0.25 s still goes through the
// single call, 0.26 s is timed by the camera. Each run must use one style throughout, and stopping
// must leave no timing thread behind.
TEST_F(ContextRig, AQuarterSecondIsTheLongestOneCallExposure) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  struct Case {
    const char* time;
    const char* call;  // how the frame was exposed
    const char* not_;  // what was not called
  } const cases[] = {
      {"0.25", "GetImageExposure 0.250 1 ", "StartExposure"},
      {"0.26", "StartExposure 0.260 1 ", "GetImageExposure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    Times(w, c.time, "0.1", false);
    ClearLog();
    vtest::Press(w->pane->params->startButton);
    ASSERT_TRUE(WaitLog(c.call, 2)) << Log();
    vtest::Press(w->pane->params->stopButton);
    EXPECT_EQ(Count(Log(), c.not_), 0u) << Log();
    EXPECT_EQ(w->timingThread, nullptr);
  }
}

class OneCallContextRig : public ContextRig {
  const char* Plugin() const override { return "rigcam_one"; }
};

// At 0.6 s the mixed rig would switch to camera timing. This one has no such choice, so the limit
// of 0.25 s must not apply to it.
TEST_F(OneCallContextRig, ACameraOfTheOneCallAloneTakesItForAnyTime) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Times(w, "0.6", "0.1", false);
  ClearLog();
  vtest::Press(w->pane->params->startButton);
  ASSERT_TRUE(WaitLog("GetImageExposure 0.600 1 ", 2)) << Log();
  vtest::Press(w->pane->params->stopButton);
  EXPECT_EQ(w->LiveImage()->Width, 200);
}

TEST_F(ContextRig, BinningAndTheFrameFollowTheCamera) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CContextParamsPane* p = w->pane->params;
  const appcore::TContextSettings& s = app->settings.Context;
  vtest::Press(p->fullButton);
  EXPECT_EQ(p->frameWBox->GetValue(), 200);
  EXPECT_EQ(p->frameDBox->GetValue(), 150);
  // The size first: an origin that the full frame leaves no room for is pulled back.
  vtest::TypeOver(p->frameYBox->edit, "10");
  // The full frame is 150 deep on a 150 deep sensor, so the largest origin is 150 - 150 = 0.
  EXPECT_EQ(s.FrameY, 0);
  vtest::TypeOver(p->frameWBox->edit, "100");
  vtest::TypeOver(p->frameDBox->edit, "100");
  vtest::TypeOver(p->frameXBox->edit, "10");
  vtest::TypeOver(p->frameYBox->edit, "10");
  EXPECT_EQ(s.FrameW, 100);
  EXPECT_EQ(s.FrameY, 10);
  // A frame box reaching past the sensor is pulled back.
  vtest::TypeOver(p->frameXBox->edit, "150");
  // 150 + 100 would end at 250 on a sensor 200 wide, so the origin becomes 200 - 100 = 100 and the
  // width is kept.
  EXPECT_EQ(s.FrameX, 100);
  vtest::TypeOver(p->frameXBox->edit, "10");
  // The cases build on each other. The first takes 10 and 100 at binning 1 to 5 and 50 at binning
  // 2. The second goes from 2 to 3: 5 * 2 / 3 = 3 and 50 * 2 / 3 = 33, rounded down. With hardware
  // binning 1 the camera is then asked for 3 * 3 = 9 and 33 * 3 = 99 pixels.
  struct Case {
    const char* name;
    const char* binning;
    int32_t x, y, w, h;          // the frame after the change
    const char* setBinning;       // the hardware binning asked for
    const char* start;            // the frame asked for, in hardware pixels
    int32_t imageW, imageH;       // the frame shown
    uint32_t binning_;            // recorded in it
  } const cases[] = {
      {"binning 1 to 2 halves the frame", "2", 5, 5, 50, 50, "SetBinning 2 2", "StartExposure 0.300 1 5 5 50 50", 50, 50,
       2},
      {"binning 3 beyond the camera's 2: hardware 1, software 3", "3", 3, 3, 33, 33, "SetBinning 1 1",
       "StartExposure 0.300 1 9 9 99 99", 33, 33, 3},
  };
  Times(w, "0.3", "0.1", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtest::TypeOver(p->binXBox->edit, c.binning);
    vtest::TypeOver(p->binYBox->edit, c.binning);
    EXPECT_EQ(s.FrameX, c.x);
    EXPECT_EQ(s.FrameY, c.y);
    EXPECT_EQ(s.FrameW, c.w);
    EXPECT_EQ(s.FrameD, c.h);
    EXPECT_EQ(p->frameWBox->GetValue(), c.w);
    // Cleared after the boxes are typed into, so the SetBinning found below must have been sent by
    // the start itself.
    ClearLog();
    vtest::Press(p->startButton);
    ASSERT_TRUE(WaitLog("StartExposure", 2)) << Log();
    vtest::Press(p->stopButton);
    EXPECT_NE(Log().find(c.setBinning), std::string::npos) << Log();
    EXPECT_NE(Log().find(c.start), std::string::npos) << Log();
    EXPECT_EQ(w->LiveImage()->Width, c.imageW);
    EXPECT_EQ(w->LiveImage()->Depth, c.imageH);
    // The image records the total binning, 3 in the second case, although the hardware binned by 1
    // there.
    EXPECT_EQ(w->LiveImage()->XBinning, c.binning_);
  }
}

TEST_F(ContextRig, AFailedReadIsSkippedAndSaidOnce) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  const int32_t before = w->LiveImage()->Width;
  Times(w, "0.3", "0.1", true);
  Set("failread", 1);
  ClearLog();
  vtest::Press(w->pane->params->startButton);
  // Three attempts show that the loop goes on after a failure, while the exact box text below
  // shows that only the first one was reported.
  ASSERT_TRUE(WaitLog("ReadImage", 3)) << Log();
  EXPECT_EQ(boxes.All(), "Error|Cannot read image from camera\nRig error\n");
  EXPECT_EQ(w->LiveImage()->Width, before) << "nothing of a failed read is shown";
  EXPECT_STREQ(w->pane->params->autoText->text, "0.300 s") << "nor does it steer the time";
  Set("failread", 0);
  // The run recovers by itself: no second start is pressed before a good frame arrives.
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->LiveImage()->Width == 200; })) << Log();
  vtest::Press(w->pane->params->stopButton);
  EXPECT_EQ(Count(boxes.All(), "Cannot read"), 1u);
}

// A camera whose ImageReady keeps failing is asked again four times a second,
// not at once for ever, and the failure is said once; when it answers again
// the frames come.
TEST_F(ContextRig, AFailingImageReadyIsAskedAtABoundedRateAndSaidOnce) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  const int32_t before = w->LiveImage()->Width;
  Times(w, "0.3", "0.1", false);
  Set("failready", 1000000);
  ClearLog();
  vtest::Press(w->pane->params->startButton);
  ASSERT_TRUE(WaitLog("ImageReady failed", 1)) << Log();
  // The condition is never true, so this simply runs the message loop for two seconds while the
  // retries go on.
  devtest::PumpUntil([] { return false; }, 2000);
  const size_t asked = Count(Log(), "ImageReady failed");
  EXPECT_GE(asked, 4u);
  // With a pause of 250 ms this allows 2000 / 250 + 2 = 10 calls. The extra two cover the call
  // already logged before the wait and one at its edge. The lower bound of 4 leaves room for a
  // slow machine.
  EXPECT_LE(asked, 2000 / qcamtool::ReadyRetryMs + 2) << "asked again without a pause";
  EXPECT_EQ(boxes.All(), "Error|Cannot read image from camera\nRig: no answer from the sensor\n");
  EXPECT_EQ(w->LiveImage()->Width, before);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  Set("failready", 0);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->LiveImage()->Width == 200; })) << Log();
  vtest::Press(w->pane->params->stopButton);
  EXPECT_EQ(Count(boxes.All(), "Cannot read"), 1u);
}

TEST_F(ContextRig, HidingThePaneKeepsTheLastFrame) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  Times(w, "0.3", "0.1", false);
  vtest::Press(w->pane->params->startButton);
  ASSERT_TRUE(WaitLog("ReadImage", 1)) << Log();
  // The log entry for the read can come before the frame reaches the view, so the image itself is
  // waited for as well.
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->LiveImage()->Width == 200; }));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/context_live.png").c_str()));
  const vcom::CRect shown = w->GetInterior();
  vtest::Press(w->pane->params->paneButton);
  EXPECT_STREQ(w->pane->params->paneButton->text, "<<< Show Pane");
  EXPECT_EQ(w->GetInterior().width, w->paneW);
  EXPECT_EQ(w->GetInterior().height, w->paneH);
  // The settings keep the full width while the window is narrow, so hiding the pane does not lose
  // the size to return to.
  EXPECT_EQ(app->settings.Context.Window.w, shown.width);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/context_hidden.png").c_str()));
  // Frames go on; the hidden view is not drawn again.
  const uint32_t builds = w->pane->live->BitmapBuilds + w->pane->live->DIBBuilds;
  // A new background tells frames taken while hidden from those shown earlier. Waiting for three
  // reads leaves time for an exposure already under way to pass before the last frame is checked
  // against 900.
  Set("background", 900);
  ClearLog();
  ASSERT_TRUE(WaitLog("ReadImage", 3)) << Log();
  EXPECT_EQ(w->pane->live->BitmapBuilds + w->pane->live->DIBBuilds, builds);
  vtest::Press(w->pane->params->stopButton);
  vtest::Press(w->pane->params->paneButton);
  EXPECT_STREQ(w->pane->params->paneButton->text, ">>> Hide Pane");
  EXPECT_EQ(w->GetInterior().width, shown.width);
  EXPECT_NEAR(static_cast<const uint16_t*>(w->LiveImage()->Data)[0], 900, 5) << "the last frame is shown";
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(ContextRig, FramesAreRecordedIntoAnAviFile) {
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CContextParamsPane* p = w->pane->params;
  const std::string path = dir + "/live.avi";
  Times(w, "0.3", "0.1", false);
  // Recording is chosen before the start because the box is disabled while frames run.
  vtest::Press(p->aviBox);
  ASSERT_TRUE(p->aviBox->GetCheck());
  vtest::TypeOver(p->fileBox->edit, path.c_str());
  EXPECT_STREQ(app->settings.Context.StreamFileName, path.c_str());
  ClearLog();
  vtest::Press(p->startButton);
  // The sixth start follows the fifth frame written.
  ASSERT_TRUE(WaitLog("StartExposure", 6)) << Log();
  vtest::Press(p->stopButton);
  // Stopping must have closed the stream before other programs read the file.
  EXPECT_EQ(w->stream, nullptr);
  const std::string probe = testsupport::Run(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
      testsupport::Quote(path));
  // The count of 5 comes from reading the frames, as -count_frames asks, and not from a number in
  // the header.
  EXPECT_EQ(probe, "rawvideo,200,150,10/1,5\n");
  const std::string cv = testsupport::Run(
      "/usr/bin/python3 -c \"import sys, cv2; v = cv2.VideoCapture(sys.argv[1]); n = 0\n"
      "while True:\n  ok, f = v.read()\n  if not ok: break\n  n += 1\nprint(n, f is None, end='')\" " +
      testsupport::Quote(path));
  // OpenCV reads until a read fails, giving a second count that does not depend on ffprobe.
  EXPECT_EQ(cv, "5 True");
  EXPECT_EQ(boxes.All(), "");
}

TEST_F(ContextRig, WithoutACameraNothingStarts) {
  // SetUp has already selected the rig, so it is deselected before the window opens.
  app->SelectContextDriver(nullptr, nullptr);
  CContextWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "No camera selected");
  EXPECT_FALSE(On(w->pane->params->startButton));
  EXPECT_FALSE(On(w->pane->params->fullButton));
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(ContextRig, ANewCameraClampsTheBinningAndTheFrame) {
  appcore::TContextSettings& s = app->settings.Context;
  auto* cls = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
  app->SelectContextDriver(nullptr, nullptr);
  // Written while no driver is selected, so the values stay out of range until the selection below
  // corrects them. Across, binning 4 drops to 2 and the width to 100, which leaves no room for an
  // origin. Down, 20 + 100 = 120 fits into 150 and stays.
  s.BinningX = 4, s.BinningY = 1;
  s.FrameX = 150, s.FrameY = 20, s.FrameW = 640, s.FrameD = 100;
  app->SelectContextDriver(cls->Module, static_cast<qcamdrv::CDriverInstanceListElem*>(cls->Instances.first));
  ASSERT_NE(app->contextDriver, nullptr);
  EXPECT_EQ(app->settings.ContextCamera.ChipW, 200);
  EXPECT_EQ(app->settings.ContextCamera.MaxBinX, 2);
  EXPECT_EQ(s.BinningX, 2);
  EXPECT_EQ(s.FrameW, 100);  // 200 / 2
  EXPECT_EQ(s.FrameX, 0);
  EXPECT_EQ(s.FrameD, 100);
  EXPECT_EQ(s.FrameY, 20);
}

TEST(ContextBinning, TheSplitAndTheRescaledFrame) {
  // Hardware times software gives the total, with hardware at most max. Hardware is not simply the
  // largest divisor that fits: 6 on a maximum of 4 splits into 2 and 3, not 3 and 2.
  struct Case {
    int32_t total, max, hardware, software;
  } const splits[] = {{1, 2, 1, 1}, {2, 2, 2, 1}, {3, 2, 1, 3}, {4, 2, 2, 2}, {6, 4, 2, 3}, {8, 4, 4, 2}, {3, 1, 1, 3}};
  for (const Case& c : splits) {
    int32_t h = 0, s = 0;
    qcamtool::SplitBinning(c.total, c.max, &h, &s);
    EXPECT_EQ(h, c.hardware) << c.total << " on " << c.max;
    EXPECT_EQ(s, c.software) << c.total << " on " << c.max;
  }
  int32_t x = 10, width = 100;
  qcamtool::RescaleFrame(1, 2, &x, &width, 320);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(width, 50);
  // Going back is not an exact inverse. The origin returns to 10, but the width becomes 101, the
  // largest width that still halves to 50 when rounded down.
  qcamtool::RescaleFrame(2, 1, &x, &width, 640);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(width, 101);
  // Beyond the new sensor: shortened, then moved back inside.
  x = 300, width = 300;
  // Both values halve to 150. That width fits into 200, so only the origin moves, to 200 - 150 =
  // 50.
  qcamtool::RescaleFrame(1, 2, &x, &width, 200);
  EXPECT_EQ(width, 150);
  EXPECT_EQ(x, 50);
}

}  // namespace
