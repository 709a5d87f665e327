// The imager window driven as a user drives it, against the simulated camera
// and the test rig's cameras of every exposure style; saved frames checked
// with fitsverify and astropy.
#include <sys/stat.h>
#include <unistd.h>
#include "testkit/camtest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "shell/icons.h"
#include "devices/camdrv.h"
#include "devices/gpsdrv.h"
#include "camera/imager.h"
#include "camera/seriessheet.h"
#include "camera/imagerviews.h"
#include "camera/focusviews.h"
#include "image/imageview.h"
#include "image/export.h"
#include "image/pixels.h"
#include "camera/selectcam.h"
#include "imagesets/barmeter.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/clock.h"
#include "win/module.h"

namespace {

using namespace camtest;

using qcamtool::CImagerWindow;

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

class ImagerTest : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_imager"};
  std::string folder = lists.Path();
  std::vector<HMODULE> held;

  virtual std::string DriverList() = 0;
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/tavo.ini") << DriverList();
    appcore::SetDriverListPath((folder + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
  }
  void TearDown() override {
    if (app && app->tools[qcamtool::ImagerTool]) app->tools[qcamtool::ImagerTool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
    for (HMODULE m : held) FreeLibrary(m);
    appcore::SetDriverListPath(nullptr);
  }
  CImagerWindow* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::ImagerTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
  }
  // A copy of a rig plug-in under a name of its own, loaded first so that the
  // test can steer it before the host opens it.
  std::string Rig(const std::string& name) {
    std::string to = folder + "/" + name + "_copy.so";
    EXPECT_TRUE(devtest::CopyPlugin(name, to));
    held.push_back(LoadLibraryA(to.c_str()));
    return to;
  }
  void Set(const char* key, long long v) { GetProcAddressAs<TRigSet>(held.at(0), "RigSet")(key, v); }
  std::string Log() {
    static char buf[1 << 16];
    GetProcAddressAs<TRigLog>(held.at(0), "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  void ClearLog() { GetProcAddressAs<TRigClear>(held.at(0), "RigClearLog")(); }
  static size_t Count(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  }
  bool WaitIdle(CImagerWindow* w, uint32_t ms = 10000) {
    return devtest::PumpUntil([w] { return !w->IsExposureRunning(); }, ms);
  }
};

class SimcamImager : public ImagerTest {
  std::string DriverList() override {
    return "[Camera]\nSimulated Camera = " + devtest::ProgramFolder() + "/simcam.so\n";
  }
};

TEST_F(SimcamImager, ASavedLightFrameHoldsTheCamerasStars) {
  ASSERT_NE(app->imagerDriver, nullptr);
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Imager: Virtual Default (connected)");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_exposure.png").c_str()));

  vtest::TypeOver(w->timeBox->edit, "0.2");
  EXPECT_DOUBLE_EQ(app->settings.Imager.ExposureTime, 0.2);
  // The name and folder take keys once the frame is to be saved.
  vtest::Press(w->saveBox);
  ASSERT_TRUE(w->saveBox->GetCheck());
  vtest::TypeOver(w->nameEdit, "M42");
  ASSERT_TRUE(w->ordinalCheck->GetCheck()) << "the ordinal is on by default";
  vtest::TypeOver(w->folderBox->edit, dir.c_str());
  EXPECT_STREQ(app->settings.Imager.Light.Directory, dir.c_str());
  const uint32_t before = app->images.count;
  vtest::Press(w->startButton);
  EXPECT_TRUE(w->IsExposureRunning());
  ASSERT_TRUE(WaitIdle(w));
  const std::string path = dir + "/M42_0000.fits";
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(app->images.count, before + 1) << "the frame is shown in a new window";
  EXPECT_EQ(w->ordinalBox->GetValue(), 1);
  const std::string verify = testsupport::Run("/usr/bin/fitsverify -q " + path);
  EXPECT_NE(verify.find("verification OK"), std::string::npos) << verify;
  const std::string check = testsupport::Run(
      "/usr/bin/python3 -c \"import sys, numpy as np; from astropy.io import fits\n"
      "h = fits.open(sys.argv[1])[0]; d = h.data.astype(float)\n"
      "print(d.shape[1], d.shape[0], round(float(np.median(d)), 1), h.header['EXPTIME'], h.header['IMAGETYP'])\n"
      "for x, y in ((50, 50), (450, 150), (150, 350)):\n"
      "  b = d[y - 6:y + 7, x - 6:x + 7] - np.median(d); b[b < 0] = 0; j, i = np.mgrid[-6:7, -6:7]\n"
      "  print(round(x + (b * i).sum() / b.sum(), 2), round(y + (b * j).sum() / b.sum(), 2))\" " +
      path);
  int sw = 0, sh = 0;
  double median = 0, exptime = 0;
  char type[32] = "";
  std::vector<std::pair<double, double>> cores(3);
  ASSERT_EQ(sscanf(check.c_str(), "%d %d %lf %lf %31s %lf %lf %lf %lf %lf %lf", &sw, &sh, &median, &exptime, type,
                   &cores[0].first, &cores[0].second, &cores[1].first, &cores[1].second, &cores[2].first,
                   &cores[2].second),
            11)
      << check;
  EXPECT_EQ(sw, 512);
  EXPECT_EQ(sh, 512);
  EXPECT_NEAR(median, 100, 1);
  EXPECT_DOUBLE_EQ(exptime, 0.2);
  EXPECT_STREQ(type, "OBJECT");
  // A core is 2 x 2 pixels from its corner, so its centre lies half a pixel
  // on; the camera jitters each frame by up to a pixel.
  const std::pair<double, double> want[] = {{50.5, 50.5}, {450.5, 150.5}, {150.5, 350.5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(cores[i].first, want[i].first, 1.2) << i;
    EXPECT_NEAR(cores[i].second, want[i].second, 1.2) << i;
  }
}


// Behind the closed shutter there is no sky: simcam's dark frames are noise
// alone, its light frames hold the stars; and its pixel size (9 um) is the
// one the saved frame gives, not the settings' 10 um.
TEST_F(SimcamImager, ADarkFrameShowsNoStarsAndTheCamerasPixelSizeIsWritten) {
  app->settings.NewFITS.DefinedHeaders |= 1ull << 31;  // XPIXSIZE, YPIXSIZE
  app->settings.NewFITS.PixelWidth = app->settings.NewFITS.PixelDepth = 10;
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "0.1");
  struct Case {
    uint32_t type;
    const char* file;
    bool stars;
  } const cases[] = {{3, "/f_0000.fits", false}, {1, "/f_0001.fits", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    w->typeCombo->ChooseItem(c.type);
    vtest::PumpUntilIdle();
    // Each frame type has its own name and folder.
    if (!w->saveBox->GetCheck()) vtest::Press(w->saveBox);
    vtest::TypeOver(w->nameEdit, "f");
    vtest::TypeOver(w->folderBox->edit, dir.c_str());
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w, 20000));
    const std::string got = testsupport::Run(
        "/usr/bin/python3 -c \"import sys, numpy as np; from astropy.io import fits\n"
        "h = fits.open(sys.argv[1])[0]; d = h.data.astype(float)\n"
        "print(int(d.max() - np.median(d) > 500), h.header['XPIXSIZE'], h.header['YPIXSIZE'], end='')\" " +
        testsupport::Quote(dir + c.file));
    EXPECT_EQ(got, std::string(c.stars ? "1" : "0") + " 9.0 9.0");
  }
}

// The shutter-delay measurement opens the shutter again a moment after the
// window opens: a dark frame begun in that moment stays dark.
TEST_F(SimcamImager, ADarkFrameBegunAsTheWindowOpensStaysDark) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "1");
  w->typeCombo->ChooseItem(3);
  vtest::PumpUntilIdle();
  if (!w->saveBox->GetCheck()) vtest::Press(w->saveBox);
  vtest::TypeOver(w->nameEdit, "d");
  vtest::TypeOver(w->folderBox->edit, dir.c_str());
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w, 20000));
  EXPECT_EQ(testsupport::Run("/usr/bin/python3 -c \"import sys, numpy as np; from astropy.io import fits\n"
                             "d = fits.open(sys.argv[1])[0].data.astype(float)\n"
                             "print(int(d.max() - np.median(d) > 500), end='')\" " +
                             testsupport::Quote(dir + "/d_0000.fits")),
            "0");
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// A rig camera of one exposure style drawing the test sky (64 x 48 pixels).
class RigImager : public ImagerTest {
 protected:
  vtest::CBoxScript boxes;
  virtual const char* Plugin() const { return "rigcam"; }
  std::string DriverList() override {
    std::string path = Rig(Plugin());
    Set("sky", 7);
    Set("filters", 3);
    Set("gain", 1);
    return "[Camera]\nRig = " + path + "\n";
  }
  void SetUp() override {
    ImagerTest::SetUp();
    boxes.answerFiles = true;
    boxes.Install();
  }
  void TearDown() override {
    ImagerTest::TearDown();
    boxes.Remove();
  }
  // The window set to save frames of the type (an "Exposure:" entry) named f
  // into a folder of the case.
  CImagerWindow* Ready(const std::string& sub, uint32_t type = 1) {
    CImagerWindow* w = Open();
    if (!w) return nullptr;
    w->typeCombo->ChooseItem(type);
    vtest::PumpUntilIdle();
    const std::string to = dir + "/" + sub;
    mkdir(to.c_str(), 0700);
    if (!w->saveBox->GetCheck()) vtest::Press(w->saveBox);
    vtest::TypeOver(w->nameEdit, "f");
    vtest::TypeOver(w->folderBox->edit, to.c_str());
    return w;
  }
  static std::vector<std::string> Files(const std::string& folder) {
    std::string ls = testsupport::Run("ls " + testsupport::Quote(folder) + " 2>/dev/null");
    std::vector<std::string> out;
    for (size_t p = 0, q; p < ls.size(); p = q + 1) {
      q = ls.find('\n', p);
      if (q == std::string::npos) q = ls.size();
      if (q > p) out.push_back(ls.substr(p, q - p));
    }
    return out;
  }
};

TEST_F(RigImager, FramesOfTheCameraTimedStyle) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, long long>> keys;
    uint32_t type;  // the "Exposure:" entry
    const char* seconds;
    const char* repeat;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, size_t>> calls;  // log line, how often
    const char* box;                                    // a message box shown, or null
    const char* cards = "";  // of the first file: EXPTIME, IMAGETYP, FILTER as astropy reads them
  } const cases[] = {
      {"a light frame repeated three times", {}, 1, "0.3", "3", {"f_R_0000.fits", "f_R_0001.fits", "f_R_0002.fits"},
       {{"StartExposure 0.300 1 0 0 64 48", 3}, {"ReadImage 6144", 3}}, nullptr, "0.3 OBJECT R"},
      {"twenty not-ready answers: twenty-one polls, then one read", {{"notready", 20}}, 1, "0.3", "1",
       {"f_R_0000.fits"}, {{"ImageReady 0", 20}, {"ImageReady 1", 1}, {"ReadImage", 1}}, nullptr},
      {"failed reads save nothing, are told once and the run goes on", {{"failread", 1}}, 1, "0.3", "3", {},
       {{"StartExposure", 3}, {"ReadImage", 3}}, "Error|Cannot read image from camera\nRig error"},
      {"one glitch at night: that frame is lost, the others are saved", {{"glitch", 1}}, 1, "0.3", "3",
       {"f_R_0000.fits", "f_R_0001.fits"}, {{"StartExposure", 3}, {"ReadImage", 3}},
       "Error|Cannot read image from camera"},
      {"a bias frame: no time (its box is off), shutter closed", {}, 4, nullptr, "1", {"f_0000.fits"},
       {{"StartExposure 0.000 0 0 0 64 48", 1}}, nullptr, "0.0 BIAS N/A"},
      {"a dark frame of a camera that handles its shutter: the time alone", {{"nocloseneeded", 1}}, 3, "0.3", "1",
       {"f_0000.fits"}, {{"StartExposure 0.300 0", 1}, {"SetFilter", 0}}, nullptr, "0.3 DARK N/A"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("notready", 0), Set("failread", 0), Set("nocloseneeded", 0), Set("glitch", 0);
    for (auto& k : c.keys) Set(k.first, k.second);
    boxes.seen.clear();
    const std::string sub = "case" + std::to_string(n++);
    CImagerWindow* w = Ready(sub, c.type);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(On(w->timeBox), c.seconds != nullptr);
    if (c.seconds) vtest::TypeOver(w->timeBox->edit, c.seconds);
    vtest::TypeOver(w->repeatBox->edit, c.repeat);
    if (c.type == 1 && !w->filterNameBox->GetCheck()) vtest::Press(w->filterNameBox);
    ClearLog();
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w)) << Log();
    vtest::PumpUntilIdle();
    EXPECT_EQ(Files(dir + "/" + sub), c.files) << Log();
    const std::string log = Log();
    for (auto& call : c.calls) EXPECT_EQ(Count(log, call.first), call.second) << call.first << "\n" << log;
    if (*c.cards && !c.files.empty()) {
      const std::string got = testsupport::Run(
          "/usr/bin/python3 -c \"import sys; from astropy.io import fits; h = fits.getheader(sys.argv[1]); "
          "print(h['EXPTIME'], h['IMAGETYP'], h['FILTER'], end='')\" " +
          testsupport::Quote(dir + "/" + sub + "/" + c.files[0]));
      EXPECT_EQ(got, c.cards);
    }
    if (c.box)
      EXPECT_EQ(Count(boxes.All(), c.box), 1u) << boxes.All();
    else
      EXPECT_EQ(boxes.All(), "");
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// The begin and end of a saved frame as astropy reads them from DATE-OBS and
// DATE-END: the begin not after the end, the time between them the exposure.
void ExpectFrameTimes(const std::string& path, double exposure) {
  const std::string got = testsupport::Run(
      "/usr/bin/python3 -c \"import sys, warnings; warnings.simplefilter('ignore')\n"
      "from astropy.io import fits; from astropy.time import Time\n"
      "h = fits.getheader(sys.argv[1]); b = Time(h['DATE-OBS']); e = Time(h['DATE-END'])\n"
      "print(int(b <= e), round((e - b).sec, 4), h['EXPTIME'], end='')\" " +
      testsupport::Quote(path) + " 2>/dev/null");
  int ordered = 0;
  double span = 0, exptime = 0;
  ASSERT_EQ(sscanf(got.c_str(), "%d %lf %lf", &ordered, &span, &exptime), 3) << path << ": " << got;
  EXPECT_EQ(ordered, 1) << got;
  EXPECT_NEAR(span, exposure, 0.1) << got;
  EXPECT_NEAR(exptime, exposure, 0.1) << got;
}

TEST_F(RigImager, CameraTimedFramesCarryTheirBeginAndEnd) {
  app->settings.NewFITS.DefinedHeaders |= 1ull << 11;  // DATE-END
  app->settings.Imager.Options = 0x81;                  // an aborted frame is read and saved
  CImagerWindow* w = Ready("times");
  ASSERT_NE(w, nullptr);
  // The first frame of the window, then one stopped after about a second,
  // then one that follows the stopped one.
  vtest::TypeOver(w->timeBox->edit, "0.5");
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  ExpectFrameTimes(dir + "/times/f_0000.fits", 0.5);
  vtest::TypeOver(w->timeBox->edit, "30");
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(), "StartExposure") >= 1; }, 5000)) << Log();
  devtest::PumpUntil([] { return false; }, 1000);
  vtest::Press(w->stopButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  const std::string stopped = testsupport::Run(
      "/usr/bin/python3 -c \"import sys; from astropy.io import fits\n"
      "print(fits.getheader(sys.argv[1])['EXPTIME'], end='')\" " + testsupport::Quote(dir + "/times/f_0001.fits"));
  const double ran = std::atof(stopped.c_str());
  EXPECT_GT(ran, 0.9) << stopped;
  EXPECT_LT(ran, 29) << stopped;
  ExpectFrameTimes(dir + "/times/f_0001.fits", ran);
  vtest::TypeOver(w->timeBox->edit, "0.4");
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  ExpectFrameTimes(dir + "/times/f_0002.fits", 0.4);
}

// A camera that is never ready is asked calmly, and Stop ends the wait; one
// whose ImageReady keeps failing fails the frame with its own words.
TEST_F(RigImager, TheWaitForTheImageIsBoundedAndStoppable) {
  Set("notready", 1000000000);
  CImagerWindow* w = Ready("wait");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "0.2");
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(), "ImageReady 0") >= 1; }, 5000)) << Log();
  const auto t0 = std::chrono::steady_clock::now();
  const size_t n0 = Count(Log(), "ImageReady 0");
  devtest::PumpUntil([] { return false; }, 1000);
  const size_t polls = Count(Log(), "ImageReady 0") - n0;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(polls, 2u) << "still asking";
  EXPECT_LE(double(polls), ms / 20.0 + 2) << "at most one poll in 20 ms: " << polls << " in " << ms << " ms";
  EXPECT_TRUE(On(w->stopButton));
  vtest::Press(w->stopButton);
  EXPECT_FALSE(w->IsExposureRunning()) << "Stop ends the wait at once";
  const size_t after = Count(Log(), "ImageReady");
  devtest::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(Count(Log(), "ImageReady"), after) << "no poll after the stop";
  EXPECT_NE(Log().find("AbortExposure"), std::string::npos) << Log();
  EXPECT_EQ(Count(Log(), "ReadImage"), 0u);
  EXPECT_TRUE(Files(dir + "/wait").empty());
  EXPECT_EQ(boxes.All(), "");
  EXPECT_TRUE(On(w->startButton));
  // ImageReady failing for longer than the exposure and the read-out: the
  // frame fails with the driver's text, told once for the run of two.
  Set("notready", 0);
  Set("failready", 1000000000);
  w->readOutTimeoutMs = 300;
  vtest::TypeOver(w->repeatBox->edit, "2");
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
  vtest::PumpUntilIdle();
  EXPECT_EQ(boxes.All(), "Error|Cannot read image from camera\nRig: no answer from the sensor\n");
  EXPECT_EQ(Count(Log(), "StartExposure"), 2u) << Log();
  EXPECT_EQ(Count(Log(), "ReadImage"), 0u);
  EXPECT_TRUE(Files(dir + "/wait").empty());
  Set("failready", 0);
}

// The other two styles: timed by the host, and the one-call exposure that is
// the camera's only way (used whatever the time).
class PcRigImager : public RigImager {
  const char* Plugin() const override { return "rigcam_pc"; }
};
class OneCallRigImager : public RigImager {
  const char* Plugin() const override { return "rigcam_one"; }
};

TEST_F(PcRigImager, TheHostTimesTheExposureAndReadsTheSubFrame) {
  CImagerWindow* w = Ready("pc");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "0.3");
  // A sub-frame (binned pixels) is read as it stands when the camera reads sub-frames.
  w->tab->SelectPage(3);
  vtest::TypeOver(w->frameWBox->edit, "20");
  vtest::TypeOver(w->frameXBox->edit, "10");
  EXPECT_EQ(app->settings.ImagerCamera.FrameX, 10);
  EXPECT_EQ(app->settings.ImagerCamera.FrameW, 20);
  w->tab->SelectPage(1);
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  const std::string log = Log();
  // The shutter-delay measure may add an Open and Close of its own at any time.
  const size_t read = log.find("GetImage 10 0 20 48"), clear = log.rfind("ClearSensor", read),
               open = log.find("Open", clear), close = log.rfind("Close", read);
  ASSERT_NE(read, std::string::npos) << log;
  ASSERT_NE(clear, std::string::npos) << log;
  EXPECT_LT(clear, open) << log;
  EXPECT_LT(open, close) << log;
  EXPECT_LT(close, read) << log;
  EXPECT_EQ(Files(dir + "/pc"), std::vector<std::string>{"f_0000.fits"});
  // Without sub-frame read-out the whole sensor is read.
  Set("subframes", 0);
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  EXPECT_NE(Log().find("GetImage 0 0 64 48"), std::string::npos) << Log();
}

TEST_F(PcRigImager, HostTimedFramesCarryTheirBeginAndEnd) {
  app->settings.NewFITS.DefinedHeaders |= 1ull << 11;
  CImagerWindow* w = Ready("times");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "0.5");
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  ExpectFrameTimes(dir + "/times/f_0000.fits", 0.5);
}

TEST_F(OneCallRigImager, OneCallFramesCarryTheirBeginAndEnd) {
  app->settings.NewFITS.DefinedHeaders |= 1ull << 11;
  CImagerWindow* w = Ready("times");
  ASSERT_NE(w, nullptr);
  for (const char* t : {"0.2", "1.5"}) {
    vtest::TypeOver(w->timeBox->edit, t);
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w)) << Log();
  }
  ExpectFrameTimes(dir + "/times/f_0000.fits", 0.2);
  ExpectFrameTimes(dir + "/times/f_0001.fits", 1.5);
}

TEST_F(OneCallRigImager, AOneCallCameraExposesLongerThanAQuarterSecond) {
  CImagerWindow* w = Ready("one");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "1");
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  EXPECT_EQ(Count(Log(), "GetImageExposure 1.000 1 0 0 64 48"), 1u) << Log();
  EXPECT_EQ(Files(dir + "/one"), std::vector<std::string>{"f_0000.fits"});
}

TEST_F(RigImager, ControlsFollowTheCamerasCapabilities) {
  struct Case {
    const char* name;
    long long filters, gain;
    uint32_t filterItems;
    bool filterOn, gainOn;
    uint64_t gainMax;
  } const cases[] = {
      {"three filters, gain up to 100", 3, 1, 3, true, true, 100},
      {"no filters, no gain", 0, 0, 0, false, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("filters", c.filters);
    Set("gain", c.gain);
    app->imagerDriver->ReadInfo();
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->filterCombo->GetCount(), c.filterItems);
    EXPECT_EQ(On(w->filterCombo), c.filterOn);
    EXPECT_EQ(On(w->gainBox), c.gainOn);
    EXPECT_EQ(w->gainBox->maximum, c.gainMax);
    EXPECT_FALSE(On(w->modeCombo)) << "the rig has no read modes";
    if (c.filterItems) {
      EXPECT_STREQ(w->filterCombo->GetItemText(1), "1:R");
      EXPECT_STREQ(w->filterCombo->GetItemText(3), "3:Filter");
    }
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// The window never sends a camera a level it cannot take: the heating and
// fan controls are the camera's, in its range, and what they send is cut to it.
TEST_F(RigImager, CoolingHeatingAndFanFollowTheCamera) {
  struct Case {
    const char* name;
    long long cooler, heating, maxHeating, fan, maxFan;
    int32_t savedHeating, savedFan;
    bool tempOn, heatingOn, fanOn;
    const char* sentAtOpen;  // the SetWindowHeating and SetFan lines, in order
    const char* typed;       // into the box that is on ("" none)
    const char* sentTyped;
  } const cases[] = {
      {"a camera without cooling, heating or fan", 0, 0, 0, 0, 0, 50, 50, false, false, false, "", "", ""},
      {"maxima 2 and 3: the saved 50 are cut and sent", 1, 1, 2, 1, 3, 50, 50, true, true, true,
       "SetWindowHeating 2\nSetFan 3\n", "1", "SetWindowHeating 1\n"},
      {"a level inside the range goes as it is", 1, 1, 10, 1, 3, 4, 1, true, true, true,
       "SetWindowHeating 4\nSetFan 1\n", "7", "SetWindowHeating 7\n"},
      {"heating without a readable maximum is left alone", 1, 1, -1, 0, 0, 50, 50, true, false, false, "", "", ""},
  };
  auto sent = [this] {
    std::string out;
    const std::string log = Log();
    for (size_t p = 0, q; p < log.size(); p = q + 1) {
      q = log.find('\n', p);
      if (q == std::string::npos) q = log.size();
      const std::string line = log.substr(p, q - p);
      if (line.rfind("SetWindowHeating", 0) == 0 || line.rfind("SetFan", 0) == 0) out += line + "\n";
    }
    return out;
  };
  // The camera's worker runs what is sent a moment later: wait for it, or
  // for a while when nothing is to come.
  auto sentNow = [&](const std::string& want) {
    if (want.empty()) devtest::PumpFor(200);
    else devtest::PumpUntil([&] { return sent() == want; }, 3000);
    return sent();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("cooler", c.cooler), Set("heating", c.heating), Set("maxheating", c.maxHeating);
    Set("fan", c.fan), Set("maxfan", c.maxFan);
    app->imagerDriver->ReadInfo();
    app->settings.Imager.Heating = c.savedHeating;
    app->settings.Imager.Fan = c.savedFan;
    ClearLog();
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    w->tab->SelectPage(5);
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::LayoutReport(w), "");
    EXPECT_EQ(On(w->setTempBox), c.tempOn);
    EXPECT_EQ(On(w->tempSlider), c.tempOn);
    EXPECT_EQ(On(w->heatingBox), c.heatingOn);
    EXPECT_EQ(On(w->heatingSlider), c.heatingOn);
    EXPECT_EQ(On(w->fanBox), c.fanOn);
    EXPECT_EQ(On(w->fanSlider), c.fanOn);
    EXPECT_EQ(sentNow(c.sentAtOpen), c.sentAtOpen);
    if (c.heatingOn) {
      EXPECT_EQ(w->heatingBox->maximum, c.maxHeating);
      EXPECT_EQ(w->heatingSlider->maximum, c.maxHeating);
      EXPECT_LE(w->heatingBox->GetValue(), c.maxHeating) << "the box shows what was sent";
      EXPECT_LE(app->settings.Imager.Heating, c.maxHeating);
    }
    if (c.fanOn) {
      EXPECT_EQ(w->fanBox->maximum, c.maxFan);
    }
    if (*c.typed) {
      ClearLog();
      vtest::TypeOver(w->heatingBox->edit, c.typed);
      EXPECT_EQ(sentNow(c.sentTyped), c.sentTyped);
      // Typed above the top: the box and the camera get the top.
      ClearLog();
      vtest::TypeOver(w->heatingBox->edit, "99");
      const std::string top = "SetWindowHeating " + std::to_string(c.maxHeating) + "\n";
      devtest::PumpUntil([&] { const std::string n = sent(); return n.size() >= top.size() && n.compare(n.size() - top.size(), top.size(), top) == 0; }, 3000);
      const std::string above = sent();
      EXPECT_EQ(above.substr(above.rfind("SetWindowHeating")), "SetWindowHeating " + std::to_string(c.maxHeating) + "\n");
      for (size_t p = above.find(' '); p != std::string::npos; p = above.find(' ', p + 1))
        EXPECT_LE(std::atoll(above.c_str() + p + 1), c.maxHeating) << above;
      EXPECT_EQ(w->heatingBox->GetValue(), c.maxHeating);
      // The arrow above the top sends nothing beyond it either; the top itself
      // may go out once more, as the slider that follows the box settles.
      ClearLog();
      w->heatingBox->SetValue(w->heatingBox->maximum);
      w->heatingBox->StepBy(1);
      vtest::PumpUntilIdle();
      const std::string atTop = sentNow("");
      for (size_t p = atTop.find(' '); p != std::string::npos; p = atTop.find(' ', p + 1))
        EXPECT_LE(std::atoll(atTop.c_str() + p + 1), c.maxHeating) << atTop;
      EXPECT_EQ(w->heatingBox->GetValue(), c.maxHeating);
    }
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// A wheel changed at the telescope: "Init filter wheel" re-reads the camera,
// and the filter list and the information pane show the new wheel.
TEST_F(RigImager, InitFilterWheelRefillsTheListAndThePane) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->filterCombo->GetCount(), 3u);
  EXPECT_STREQ(w->infoPane->filters, "3");
  w->tab->SelectPage(7);
  vtest::PumpUntilIdle();
  Set("filters", 5);
  ClearLog();
  vtest::Click(w->filterWheelButton, 8, 8);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->filterCombo->GetCount() == 5u; }, 5000)) << Log();
  EXPECT_EQ(Count(Log(), "ReinitFilterWheel"), 1u);
  EXPECT_STREQ(w->infoPane->filters, "5");
  EXPECT_EQ(w->infoPane->filterCount, 5u);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(RigImager, ATypeChangeOnACameraWithoutShutterAsksForTheCover) {
  Set("shutter", 0);
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  struct Step {
    uint32_t to;
    const char* box;  // empty: none
  } const steps[] = {
      {3, "Selected camera has no shutter|Cover the telescope before"},
      {4, ""},
      {2, "Selected camera has no shutter|Uncover the telescope before"},
      {6, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.to);
    boxes.seen.clear();
    w->typeCombo->ChooseItem(s.to);
    vtest::PumpUntilIdle();
    EXPECT_EQ(app->settings.Imager.FrameType, int32_t(s.to));
    if (*s.box)
      EXPECT_EQ(boxes.All().find(s.box), 0u) << boxes.All();
    else
      EXPECT_EQ(boxes.All(), "");
  }
  // The stream type hides the set controls and forces the replacement on.
  EXPECT_FALSE(w->addBox->IsVisible());
  EXPECT_TRUE(w->replaceBox->GetCheck());
  EXPECT_FALSE(On(w->replaceBox));
  EXPECT_TRUE(On(w->codecCombo));
  EXPECT_STREQ(w->codecCombo->GetItemText(1), "<uncompressed>");
  EXPECT_STREQ(w->saveBox->text, "Save AVI stream to file");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_stream.png").c_str()));
  w->typeCombo->ChooseItem(1);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(w->replaceBox->GetCheck()) << "the light frame's own bit comes back";
  EXPECT_STREQ(w->saveBox->text, "Save Light image to file");
  // Closing keeps "Frame Type" light whatever was chosen.
  w->typeCombo->ChooseItem(3);
  vtest::PumpUntilIdle();
  w->Done();
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Imager.FrameType, 1);
}

TEST_F(RigImager, SavePathsFollowTheTypesOptions) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  appcore::TImagerSettings& s = app->settings.Imager;
  w->startTime = SYSTEMTIME{2026, 3, 0, 5, 21, 4, 9, 0};
  const std::string longFolder = "/" + std::string(250, 'd');
  struct Case {
    const char* name;
    uint32_t type;  // frame type
    bool compact;
    int32_t options;
    const char* folder;
    uint32_t filter;  // "Filter:" entry
    int64_t ordinal;
    const char* want;  // empty: refused
  } const cases[] = {
      {"compact: no separators, three digits", 1, true, 0x02 | 0x08 | 0x10 | 0x20, "/data", 1, 7,
       "/data/M42_2026-03-05_21-04-09R007.fit"},
      {"full: separators, four digits", 1, false, 0x02 | 0x08 | 0x10 | 0x20, "/data/", 1, 7,
       "/data/M42_2026-03-05_21-04-09_R_0007.fits"},
      {"a dark frame never names its filter", 3, false, 0x02 | 0x10, "/data", 1, 0, "/data/M42.fits"},
      {"a filter name is no path", 1, false, 0x02 | 0x10, "", 2, 0, "M42_G__B.fits"},
      {"a stream", 6, false, 0x02 | 0x08, "/v", 1, 12, "/v/M42_0012.avi"},
      {"too long for the buffer: refused, not cut", 1, false, 0x02 | 0x08, longFolder.c_str(), 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.seen.clear();
    appcore::TFrameKind& k = c.type == 3 ? s.Dark : c.type == 6 ? s.Stream : s.Light;
    k.Options = c.options;
    snprintf(k.FileName, sizeof k.FileName, "M42");
    snprintf(k.Directory, sizeof k.Directory, "%s", c.folder);
    s.CompactFileNames = c.compact;
    w->expType = c.type;
    w->filterCombo->SetSelIndex(c.filter);
    w->ordinalBox->SetValue(c.ordinal);
    char path[260];
    const BOOLEAN ok = w->CreateFilePath(sizeof path - 1, path);
    EXPECT_EQ(bool(ok), *c.want != 0);
    EXPECT_STREQ(path, c.want);
    if (*c.want) {
      EXPECT_EQ(boxes.All(), "");
      EXPECT_EQ(w->ordinalBox->GetValue(), c.ordinal + ((c.options & 0x08) ? 1 : 0)) << "the next path numbers on";
    } else {
      EXPECT_NE(boxes.All().find("File path is too long"), std::string::npos) << boxes.All();
    }
  }
}

// Typed into the grid as the user does: a click on the append row adds a row
// and opens its time editor, Tab moves on, Enter closes.
class SeriesGrid : public RigImager {
 protected:
  void ClickCell(qcamtool::CSeriesSheet* g, uint64_t table, uint32_t row, uint32_t column) {
    vcom::CRect r;
    g->GetTableCellRect(table, row, column, &r);
    vtest::Click(g, r.left + r.width / 2, r.top + r.height / 2);
    vtest::PumpUntilIdle();
  }
  void Key(qcamtool::CSeriesSheet* g, uint32_t vk) {
    vtest::Key(g->cellEditor ? g->cellEditor : g, vk);
    vtest::PumpUntilIdle();
  }
  // One item typed from its time to its repeat count; Enter closes the row and
  // a click into the append row adds the next.
  void TypeItem(qcamtool::CSeriesSheet* g, const char* seconds, const char* repeat, bool last) {
    if (g->editorColumn == 1 && g->cellEditor) Key(g, 0x09);
    ASSERT_NE(g->cellEditor, nullptr);
    ASSERT_EQ(g->editorColumn, 2u);
    vtest::TypeOver(static_cast<vcont::CRealCountBox*>(g->cellEditor)->edit, seconds);
    for (int i = 0; i < 5; ++i) Key(g, 0x09);
    ASSERT_EQ(g->editorColumn, 7u);
    vtest::TypeOver(static_cast<vcont::CIntegerCountBox*>(g->cellEditor)->edit, repeat);
    if (last) return;
    Key(g, 0x0D);
    ClickCell(g, 1, g->root.count + 1, 2);
  }
};

TEST_F(SeriesGrid, ASeriesTypedIntoTheGridRunsItsItemsInOrder) {
  CImagerWindow* w = Ready("series");
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  ClickCell(g, 1, 1, 2);
  TypeItem(g, "0.3", "2", false);
  TypeItem(g, "0.2", "1", true);
  ASSERT_EQ(g->root.count, 2u);
  // "Start" takes the value still in the editor.
  vtest::Press(w->seriesStart);
  EXPECT_TRUE(w->IsExposureRunning());
  char t[64];
  vgr::TIcon* icon;
  vfont::TFont* font;
  uint32_t colour, paper;
  const char* want[2][7] = {{"Light", "0.300", "R", "1", "1", "Count", "2"},
                            {"Light", "0.200", "R", "1", "1", "Count", "1"}};
  for (uint32_t r = 1; r <= 2; ++r)
    for (uint32_t c = 1; c <= 7; ++c) {
      ASSERT_TRUE(g->DS_ReadCellData(1, r, c, sizeof t - 1, t, &icon, &font, &colour, &paper));
      EXPECT_STREQ(t, want[r - 1][c - 1]) << r << "," << c;
    }
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_series.png").c_str()));
  EXPECT_NE(std::string(w->seriesText->text).find("Item 1 of 2 [ Exposure 1 of 2 ( Light, R, 1x1, 0.3 )]"),
            std::string::npos)
      << w->seriesText->text;
  ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
  vtest::PumpUntilIdle();
  EXPECT_EQ(Files(dir + "/series"), (std::vector<std::string>{"f_0000.fits", "f_0001.fits", "f_0002.fits"}));
  const std::string log = Log();
  EXPECT_EQ(Count(log, "StartExposure 0.300 1"), 2u) << log;
  EXPECT_EQ(Count(log, "StartExposure 0.200 1"), 1u) << log;
  EXPECT_LT(log.rfind("StartExposure 0.300"), log.find("StartExposure 0.200")) << log;
  EXPECT_STREQ(w->seriesText->text, "Series stopped");
  EXPECT_TRUE(On(w->seriesStart));
  EXPECT_FALSE(On(w->seriesStop));
}

// The widest run of empty columns between the first and the last text pixel
// of each line of an exposure view ("Elapsed  Remaining", then the two
// times), as numpy finds it on the window's capture.
std::string ExpViewGaps(CImagerWindow* w, view::CView* v, const std::string& png) {
  EXPECT_TRUE(vtest::CaptureWindow(w, png.c_str()));
  const vcom::TPoint o = vtest::ViewOrigin(v), c = vtest::ClientOffsetInCapture(w);
  char box[96];
  snprintf(box, sizeof box, "%d %d %d %d", c.x + o.x, c.y + o.y, v->rect.width, v->rect.height);
  return testsupport::Run(
      "/usr/bin/python3 -c \"import sys, cv2, numpy as np\n"
      "x, y, w, h = map(int, sys.argv[2:6])\n"
      "a = cv2.imread(sys.argv[1]).astype(int)[y:y + h, x:x + w]\n"
      "colours, counts = np.unique(a.reshape(-1, 3), axis=0, return_counts=True)\n"
      "ink = np.abs(a - colours[counts.argmax()]).sum(axis=2) > 150\n"
      "out = []\n"
      "for rows in (ink[:h // 2], ink[h // 2:]):\n"
      "  cols = np.flatnonzero(rows.any(axis=0))\n"
      "  empty = np.diff(cols) - 1 if cols.size else np.array([-1])\n"
      "  out.append(str(empty.max()))\n"
      "print(' '.join(out), end='')\" " +
      testsupport::Quote(png) + " " + box);
}

// The elapsed and remaining times stand apart, with their labels, on the
// Exposure and the Series pages.
TEST_F(SeriesGrid, TheExposureViewsKeepElapsedApartFromRemaining) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  struct Page {
    uint32_t page;
    view::CView* view;
    const char* name;
  } const pages[] = {{1, w->expView, "exposure"}, {2, w->seriesExpView, "series"}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.name);
    w->tab->SelectPage(p.page);
    vtest::PumpUntilIdle();
    const std::string gaps = ExpViewGaps(w, p.view, Captures() + "/imager_expview_" + p.name + ".png");
    int labels = -1, times = -1;
    ASSERT_EQ(sscanf(gaps.c_str(), "%d %d", &labels, &times), 2) << gaps;
    EXPECT_GE(labels, 8) << "\"Elapsed\" runs into \"Remaining\"";
    EXPECT_GE(times, 8) << "the two times run together";
  }
}

// Every column shows its whole title: the grid draws it 5 px in from either
// edge and cuts it to "..." where it does not fit.
TEST_F(SeriesGrid, EveryColumnShowsItsWholeTitle) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  vgr::TGContext* header = vgr::GetPGContext(9);
  vfont::TFont* font = header && header->font ? header->font : vfont::DefaultFont;
  const char* titles[] = {"Exp. Type", "Exp. Time [s]", "Filter", "X-bin", "Y-bin", "Repeat", "Repeat limit"};
  for (uint32_t column = 1; column <= 7; ++column) {
    const char* t = titles[column - 1];
    SCOPED_TRACE(t);
    vcom::CRect r{};
    g->GetTableCellRect(1, 1, column, &r);  // the append row's cell
    EXPECT_GE(r.width - 10, vgr::GetTextW(font, uint32_t(strlen(t)), t));
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_series_titles.png").c_str()));
}

// Each cell's editor, reached by a click and Tab as the user goes along a
// row, holds the widest value of its range whole.
TEST_F(SeriesGrid, EveryCellEditorHoldsItsWidestValue) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  ClickCell(g, 1, 1, 1);
  for (uint32_t column = 1; column <= 7; ++column) {
    SCOPED_TRACE(column);
    ASSERT_NE(g->cellEditor, nullptr);
    ASSERT_EQ(g->editorColumn, column);
    EXPECT_EQ(vtest::LayoutReport(w), "");
    EXPECT_EQ(vtest::TextFitReport(w), "");
    if (column == 2 || column == 7) {
      EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/series_editor_" + std::to_string(column) + ".png").c_str()));
    }
    if (column < 7) Key(g, 0x09);
  }
}

// Typed key by key as the user types: each value is taken as typed, Tab and
// Enter out of the last row add no row, a click into the append row does; the
// frames on disk are the series typed.
TEST_F(SeriesGrid, KeysTypedIntoTheGridAreTheSeriesAndAddNoRows) {
  CImagerWindow* w = Ready("typed");
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  auto edit = [g]() -> vcont::CEditBox* {
    auto* box = dynamic_cast<vcont::CCountBoxBase*>(g->cellEditor);
    return box ? box->edit : nullptr;
  };
  struct Row {
    const char* seconds;
    uint32_t filterDowns;  // Down keys in the filter list from its first entry
    const char* repeat;
    uint32_t endKey;       // after the repeat count
  } const rows[] = {{"0.3", 0, "2", vtest::kTypeTab}, {"0.15", 2, "1", vtest::kTypeEnter}};
  for (uint32_t r = 1; r <= 2; ++r) {
    SCOPED_TRACE(r);
    const Row& row = rows[r - 1];
    ClickCell(g, 1, r, 2);  // the append row: a new row
    ASSERT_EQ(g->root.count, r);
    ASSERT_NE(edit(), nullptr);
    vtest::TypeOver(edit(), row.seconds, vtest::kTypeTab);
    ASSERT_EQ(g->editorColumn, 3u);
    for (uint32_t i = 0; i < row.filterDowns; ++i) Key(g, 0x28);
    for (int i = 0; i < 4; ++i) Key(g, 0x09);
    ASSERT_EQ(g->editorColumn, 7u);
    ASSERT_NE(edit(), nullptr);
    vtest::TypeOver(edit(), row.repeat, row.endKey);
    EXPECT_EQ(g->cellEditor, nullptr);
    EXPECT_EQ(g->root.count, r) << "a key out of the last row added a row";
  }
  char t[64];
  vgr::TIcon* icon;
  vfont::TFont* font;
  uint32_t colour, paper;
  const char* want[2][3] = {{"0.300", "R", "2"}, {"0.150", "Filter", "1"}};
  for (uint32_t r = 1; r <= 2; ++r)
    for (uint32_t c : {2u, 3u, 7u}) {
      ASSERT_TRUE(g->DS_ReadCellData(1, r, c, sizeof t - 1, t, &icon, &font, &colour, &paper));
      EXPECT_STREQ(t, want[r - 1][c == 2 ? 0 : c == 3 ? 1 : 2]) << r << "," << c;
    }
  EXPECT_EQ(vtest::LayoutReport(w), "");
  vtest::Press(w->seriesStart);
  ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
  vtest::PumpUntilIdle();
  const std::string folder = dir + "/typed";
  ASSERT_EQ(Files(folder), (std::vector<std::string>{"f_0000.fits", "f_0001.fits", "f_0002.fits"}));
  const std::string got = testsupport::Run(
      "/usr/bin/python3 -c \"import sys, numpy as np; from astropy.io import fits\n"
      "for p in sys.argv[1:]:\n"
      "  h = fits.open(p)[0]; print('%.3f %s %d' % (h.header['EXPTIME'], h.header['FILTER'], h.data.size))\" " +
      testsupport::Quote(folder + "/f_0000.fits") + " " + testsupport::Quote(folder + "/f_0001.fits") + " " +
      testsupport::Quote(folder + "/f_0002.fits") + " 2>&1");
  EXPECT_EQ(got, "0.300 R 3072\n0.300 R 3072\n0.150 Filter 3072\n");
}

// How many pixels of the control, as its window shows them, are of the hue:
// red (0x0000FF) or green (0x00FF00) text on the box's own colours.
uint32_t HuePixels(vwin::CWindow* w, view::CView* control, bool red) {
  const vcom::TPoint o = vtest::ViewOrigin(control);
  uint32_t n = 0;
  for (int32_t y = 0; y < control->rect.height; ++y)
    for (int32_t x = 0; x < control->rect.width - control->rect.height; ++x) {
      const uint32_t c = vtest::PixelAt(w, o.x + x, o.y + y);
      if (c == 0xFFFFFFFFu) continue;
      const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
      const uint32_t hue = red ? r : g, others = red ? g + b : r + b;
      n += hue > 150 && others < 120;
    }
  return n;
}

// A combo's drop-down list opened by a click on the box, as shown: its items
// and per item the red and green text pixels numpy counts on its capture;
// answer is the item clicked (0: closed with Escape).
struct TOpenList {
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> hues;  // red, green per item
};
TOpenList OpenList(view::CView* combo, const std::string& png, uint32_t answer) {
  struct TSeen {
    std::string png;
    uint32_t answer;
    std::vector<std::string> texts;
    std::string boxes;
  } seen{png, answer, {}, ""};
  vtest::SetMenuScript(
      [](void* context) -> uint32_t {
        auto* o = static_cast<TSeen*>(context);
        for (uint32_t i = 1; i <= vtest::OpenMenuItemCount(); ++i) {
          o->texts.push_back(vtest::OpenMenuItemText(i));
          const vcom::CRect r = vtest::OpenMenuItemRect(i);
          o->boxes += " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) +
                      "," + std::to_string(r.height);
        }
        vtest::CaptureOpenMenu(o->png.c_str());
        return o->answer;
      },
      &seen);
  vtest::Click(combo, 12, combo->rect.height / 2);
  vtest::PumpUntilIdle();
  vtest::SetMenuScript(nullptr, nullptr);
  TOpenList out;
  out.texts = seen.texts;
  if (seen.texts.empty()) return out;
  const std::string counts = testsupport::Run(
      "/usr/bin/python3 -c \"import sys, cv2\n"
      "img = cv2.imread(sys.argv[1]).astype(int)\n"
      "for box in sys.argv[2:]:\n"
      "  x, y, w, h = map(int, box.split(','))\n"
      "  p = img[y:y+h, x:x+w]; b, g, r = p[..., 0], p[..., 1], p[..., 2]\n"
      "  print(int(((r > 150) & (g + b < 120)).sum()), int(((g > 150) & (r + b < 120)).sum()))\" " +
      testsupport::Quote(png) + seen.boxes + " 2>&1");
  const char* c = counts.c_str();
  int red = 0, green = 0, used = 0;
  while (sscanf(c, "%d %d\n%n", &red, &green, &used) == 2) {
    out.hues.emplace_back(red, green);
    c += used;
  }
  return out;
}

// The filter lists show each filter in the camera's colour for it: R red,
// G green, the third (no colour) in the box's own text colour.
TEST_F(SeriesGrid, FilterListsShowTheFiltersColours) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  vtest::PumpUntilIdle();
  vcont::CComboBox* f = w->filterCombo;
  ASSERT_EQ(f->GetCount(), 3u);
  struct Case {
    uint32_t entry;
    uint32_t red, green;  // whether such pixels show
  } const cases[] = {{1, 1, 0}, {2, 0, 1}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    f->ChooseItem(c.entry);
    vtest::PumpUntilIdle();
    EXPECT_EQ(HuePixels(w, f, true) > 0, c.red == 1);
    EXPECT_EQ(HuePixels(w, f, false) > 0, c.green == 1);
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_filter_colour.png").c_str()));
  // The open lists: "1:R" red, "2:G/.." green, "3:Filter" neither (the rig
  // names its second filter with a control character in it).
  const std::vector<std::string> filters{"1:R", "2:G/\x01" "B", "3:Filter"};
  const auto checkList = [&](const TOpenList& list) {
    ASSERT_EQ(list.texts, filters);
    ASSERT_EQ(list.hues.size(), 3u);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.entry);
      EXPECT_EQ(list.hues[c.entry - 1].first > 0, c.red == 1) << list.hues[c.entry - 1].first;
      EXPECT_EQ(list.hues[c.entry - 1].second > 0, c.green == 1) << list.hues[c.entry - 1].second;
    }
  };
  checkList(OpenList(f, Captures() + "/imager_filter_list.png", 1));
  EXPECT_EQ(f->GetSelIndex(), 1u) << "the click on \"1:R\" in the list did not choose it";
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // The grid's filter editor: a new row's first filter, then the second.
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  ClickCell(g, 1, 1, 3);
  auto* editor = dynamic_cast<vcont::CComboBox*>(g->cellEditor);
  ASSERT_NE(editor, nullptr);
  EXPECT_GT(HuePixels(w, editor, true), 0u);
  Key(g, 0x28);
  EXPECT_EQ(editor->GetSelIndex(), 2u);
  EXPECT_EQ(HuePixels(w, editor, true), 0u);
  EXPECT_GT(HuePixels(w, editor, false), 0u);
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_series_filter_colour.png").c_str()));
  EXPECT_EQ(vtest::LayoutReport(w), "");
  checkList(OpenList(editor, Captures() + "/imager_series_filter_list.png", 0));
  EXPECT_EQ(editor->GetSelIndex(), 2u) << "Escape changed the filter";
  EXPECT_EQ(vtest::LayoutReport(w), "");
  Key(g, 0x1B);
}

TEST_F(RigImager, AStreamRecordsEveryFrameIntoOneAviFile) {
  struct Case {
    const char* name;
    uint32_t codecEntry;  // 1 "<uncompressed>"
    const char* codec;    // as ffprobe names it
  } const cases[] = {{"uncompressed", 1, "rawvideo"}, {"Motion JPEG", 0, "mjpeg"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = "stream" + std::to_string(n++);
    CImagerWindow* w = Ready(sub, 6);
    ASSERT_NE(w, nullptr);
    uint32_t entry = c.codecEntry;
    if (!entry)
      for (uint32_t i = 1; i <= w->codecCombo->GetCount(); ++i)
        if (uintptr_t(w->codecCombo->GetItemData(i)) == 0x47504A4D) entry = i;  // "MJPG"
    ASSERT_NE(entry, 0u);
    w->codecCombo->ChooseItem(entry);
    vtest::TypeOver(w->timeBox->edit, "0.3");
    vtest::TypeOver(w->repeatBox->edit, "5");
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
    vtest::PumpUntilIdle();
    ASSERT_EQ(Files(dir + "/" + sub), std::vector<std::string>{"f_0000.avi"});
    const std::string path = dir + "/" + sub + "/f_0000.avi";
    const std::string probe = testsupport::Run(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
        testsupport::Quote(path));
    EXPECT_EQ(probe, std::string(c.codec) + ",64,48,10/1,5\n");
    const std::string cv = testsupport::Run(
        "/usr/bin/python3 -c \"import sys, cv2; v = cv2.VideoCapture(sys.argv[1]); n = 0\n"
        "while True:\n  ok, f = v.read()\n  if not ok: break\n  n += 1\nprint(n, end='')\" " +
        testsupport::Quote(path));
    EXPECT_EQ(cv, "5");
    EXPECT_EQ(boxes.All(), "");
    w->Done();
    vtest::PumpUntilIdle();
  }
  // A file that cannot be made: said at every frame, which is still exposed and shown.
  CImagerWindow* w = Ready("missing", 6);
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->folderBox->edit, (dir + "/no/such/folder").c_str());
  vtest::TypeOver(w->timeBox->edit, "0.3");
  vtest::TypeOver(w->repeatBox->edit, "2");
  boxes.seen.clear();
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
  EXPECT_EQ(Count(boxes.All(), "Error|Cannot create file"), 2u) << boxes.All();
  EXPECT_EQ(Count(Log(), "ReadImage"), 2u);
}

// The AVI files in the folder the program was started from.
size_t WorkingFolderStreams() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec)) n += e.path().extension() == ".avi";
  return n;
}

// A stream with no folder and no name asks where it goes; nothing lands in
// the folder the program was started from.
TEST_F(RigImager, AStreamWithoutAFolderAsksWhereItGoes) {
  struct Case {
    const char* name;
    std::string answer;  // the save dialog's (empty: cancelled)
    bool written;
  } const cases[] = {
      {"a file chosen", dir + "/chosen.avi", true},
      {"the dialog cancelled", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((dir + "/chosen.avi").c_str());
    const size_t streamsBefore = WorkingFolderStreams();
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    w->typeCombo->ChooseItem(6);
    vtest::PumpUntilIdle();
    if (!w->saveBox->GetCheck()) vtest::Press(w->saveBox);
    vtest::TypeOver(w->nameEdit, "");
    vtest::TypeOver(w->folderBox->edit, "");
    vtest::TypeOver(w->timeBox->edit, "0.1");
    vtest::TypeOver(w->repeatBox->edit, "3");
    boxes.file = c.answer;
    ClearLog();
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
    vtest::PumpUntilIdle();
    EXPECT_EQ(Count(Log(), "ReadImage"), 3u) << "the frames are shown either way";
    EXPECT_EQ(WorkingFolderStreams(), streamsBefore) << "nothing in the working directory";
    EXPECT_EQ(Exists(dir + "/chosen.avi"), c.written);
    if (c.written) {
      const std::string probe = testsupport::Run(
          "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
          testsupport::Quote(dir + "/chosen.avi"));
      EXPECT_EQ(probe, "3\n");
    }
    EXPECT_EQ(vtest::LayoutReport(w), "");
    w->Done();
    vtest::PumpUntilIdle();
  }
  boxes.file.clear();
}

TEST_F(RigImager, EveryPageLaysOutAndIsCaptured) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  const char* names[] = {"exposure", "series", "frame", "focus", "cooling", "guiding", "camera"};
  for (uint32_t page = 1; page <= 7; ++page) {
    SCOPED_TRACE(names[page - 1]);
    w->tab->SelectPage(page);
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::LayoutReport(w), "");
    EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_page_" + names[page - 1] + ".png").c_str()));
  }
  EXPECT_STREQ(w->infoPane->camera, "Rig Camera, Id: 1");
  EXPECT_STREQ(w->infoPane->filters, "3");
  EXPECT_STREQ(w->infoPane->filterTexts[1], "G/\x01" "B (offset 15)");
}

TEST(ImagerTexts, ExposureTimesAndVersions) {
  struct Case {
    uint32_t ms;
    const char* text;
  } const times[] = {{0, "00:00.0"}, {83456, "01:23.4"}, {599999, "09:59.9"}, {3599999, "59:59.9"},
                     {3600000, "59:59.9"}, {0xFFFFFFFFu, "59:59.9"}};
  for (const Case& c : times) {
    char t[16];
    qcamtool::FormatExposureTime(c.ms, sizeof t - 1, t);
    EXPECT_STREQ(t, c.text) << c.ms;
  }
  char t[32];
  qcamtool::FormatDriverVersion(nullptr, sizeof t - 1, t, 131, 132, 133, TRUE);
  EXPECT_STREQ(t, "Unknown") << "no camera: nothing reads";
}

TEST_F(RigImager, TheFrameViewFitsTheSensorAndDragsTheFrame) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(3);
  vtest::PumpUntilIdle();
  qcamtool::CFrameView* v = w->frameView;
  appcore::TCameraWork& g = app->settings.ImagerCamera;
  // The 64 x 48 sensor fitted into the view, row 0 at the bottom.
  vcom::CRect vr = v->rect;
  vr.width = 256, vr.height = 256;
  v->NewRect(vr);
  EXPECT_EQ(v->sensorRect.width, 256);
  EXPECT_EQ(v->sensorRect.height, 192);
  EXPECT_EQ(v->sensorRect.top, 32);
  struct Geometry {
    int32_t x, y, w, h;
    int32_t left, top, width, height;  // the frame rectangle in the view
  } const frames[] = {{0, 0, 64, 48, 0, 32, 256, 192}, {8, 4, 32, 24, 32, 112, 128, 96}, {0, 40, 16, 8, 0, 32, 64, 32}};
  for (const Geometry& f : frames) {
    g.FrameX = f.x, g.FrameY = f.y, g.FrameW = f.w, g.FrameD = f.h;
    v->UpdateGeometry();
    EXPECT_EQ(v->frameRect.left, f.left);
    EXPECT_EQ(v->frameRect.top, f.top);
    EXPECT_EQ(v->frameRect.width, f.width);
    EXPECT_EQ(v->frameRect.height, f.height);
  }
  struct Zone {
    int32_t x, y;
    uint32_t zone;
  } const zones[] = {{0, 32, 1}, {30, 32, 2}, {63, 32, 3}, {63, 50, 4}, {63, 63, 5}, {30, 63, 6}, {0, 63, 7},
                     {0, 50, 8}, {30, 50, 9}, {100, 50, 0}, {30, 100, 0}};
  for (const Zone& z : zones) EXPECT_EQ(v->HitTest(z.x, z.y), z.zone) << z.x << "," << z.y;
  // Over the corners and edges the pointer shows the way they move.
  struct Hover {
    int32_t x, y;
    uint32_t pointer;  // the first stock number of the shape shown
  } const hovers[] = {{0, 32, 14}, {63, 63, 14}, {30, 32, 15}, {63, 32, 16}, {0, 50, 17}, {63, 50, 17}};
  for (const Hover& h : hovers) {
    vtest::MouseMove(v, h.x, h.y);
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::PointerShown(w), h.pointer) << h.x << "," << h.y;
  }
  // Dragging the middle moves the frame; the boxes and the shell follow.
  g.FrameX = 8, g.FrameY = 4, g.FrameW = 32, g.FrameD = 24;
  v->UpdateGeometry();
  ASSERT_TRUE(v->editable);
  vtest::Drag(v, 96, 160, 136, 120);
  vtest::PumpUntilIdle();
  EXPECT_EQ(g.FrameX, 18);
  EXPECT_EQ(g.FrameY, 14);
  EXPECT_EQ(g.FrameW, 32);
  EXPECT_EQ(w->frameXBox->GetValue(), 18);
  // Dragged past the sensor the frame stops at its edge.
  vtest::Drag(v, 96 + 40, 120, 400, 0);
  vtest::PumpUntilIdle();
  EXPECT_EQ(g.FrameX + g.FrameW, 64);
  EXPECT_EQ(g.FrameY + g.FrameD, 48);
  // A corner grows the frame.
  v->UpdateGeometry();
  const vcom::CRect f = v->frameRect;
  vtest::Drag(v, f.left + 2, f.top + f.height - 2, f.left - 62, f.top + f.height - 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(g.FrameW, 48);
  EXPECT_EQ(g.FrameX, 16);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(RigImager, AFullSensorImageMadeActiveIsTheFramePagesPicture) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CFrameView* v = w->frameView;
  const appcore::TCameraWork& g = app->settings.ImagerCamera;
  ASSERT_EQ(g.ChipW, 64);
  ASSERT_EQ(g.ChipD, 48);
  // Rows and columns of their own brightness, so that a turned or mirrored
  // picture shows.
  auto make = [&](int32_t width, int32_t height) {
    qimg::CPixels* p = app->CreatePixels(width, height, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) d[y * width + x] = uint16_t(1000 + 300 * x + 700 * y + (x % 3) * 2000);
    p->CalculateNewProperties();
    return p;
  };
  // Made active while another page is shown, or of another size: no picture.
  qimg::CPixels* early = make(64, 48);
  ASSERT_TRUE(app->OpenImageWindow(early));
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->picture, nullptr) << "the Exposure page was shown";
  w->tab->SelectPage(3);
  vtest::PumpUntilIdle();
  vcom::CRect vr = v->rect;
  vr.width = 32, vr.height = 24;  // the sensor at half its size
  v->NewRect(vr);
  qimg::CPixels* other = make(40, 48);
  ASSERT_TRUE(app->OpenImageWindow(other));
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->picture, nullptr) << "not the sensor's size";

  qimg::CPixels* full = make(64, 48);
  ASSERT_TRUE(app->OpenImageWindow(full));
  vtest::PumpUntilIdle();
  ASSERT_NE(app->activeImageView, nullptr);
  ASSERT_EQ(static_cast<qimg::CImageView*>(app->activeImageView)->Pixels, full);
  ASSERT_NE(v->picture, nullptr);
  ASSERT_EQ(v->pictureWidth, 32);
  ASSERT_EQ(v->pictureHeight, 24);
  // The view's display picture reduced by PIL's box filter is the frame
  // view's picture.
  auto* view = static_cast<qimg::CImageView*>(app->activeImageView);
  ASSERT_NE(view->DIB, nullptr);
  const std::string bmp = dir + "/display.bmp";
  ASSERT_TRUE(qimg::ExportDIBToFile(view->DIB, uint32_t(bmp.size()), bmp.c_str(), vimage::ifBMP, 0));
  const std::string out = testsupport::Run(
      "/usr/bin/python3 -c \"from PIL import Image\n"
      "im = Image.open('" + bmp + "').convert('RGB').resize((32, 24), Image.BOX)\n"
      "print(' '.join(str(r * 65536 + g * 256 + b) for r, g, b in im.getdata()))\"");
  std::vector<uint32_t> want;
  for (size_t p = 0; p < out.size();) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(out.c_str() + p, &end, 10);
    if (end == out.c_str() + p) break;
    want.push_back(uint32_t(n));
    p = size_t(end - out.c_str());
  }
  ASSERT_EQ(want.size(), 32u * 24u) << out;
  uint32_t worst = 0;
  for (size_t i = 0; i < want.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const int32_t a = int32_t((v->picture[i] >> shift) & 0xFF), b = int32_t((want[i] >> shift) & 0xFF);
      worst = std::max(worst, uint32_t(std::abs(a - b)));
    }
  EXPECT_LE(worst, 1u);
  // Painted inside the sensor rectangle, under the frame's outline.
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_frame_picture.png").c_str()));
  const vcom::TPoint o = vtest::ViewOrigin(v);
  const uint32_t shown = vtest::PixelAt(w, o.x + v->sensorRect.left + 12, o.y + v->sensorRect.top + 10);
  const uint32_t argb = v->picture[10 * 32 + 12];
  EXPECT_NEAR(double(shown & 0xFF), double((argb >> 16) & 0xFF), 1.0) << std::hex << shown << " " << argb;
  // At the page's own size the picture fills the sensor rectangle.
  vr.width = w->frameView->owner->rect.width - v->rect.left - 8;
  vr.height = w->frameView->owner->rect.height - v->rect.top - 8;
  v->NewRect(vr);
  app->SetActiveImageView(view);
  vtest::PumpUntilIdle();
  EXPECT_EQ(v->pictureWidth, v->sensorRect.width);
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_frame_picture_page.png").c_str()));
  app->CloseAllImages();
  vtest::PumpUntilIdle();
}

TEST_F(RigImager, BinningRescalesTheSubFrame) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  appcore::TCameraWork& g = app->settings.ImagerCamera;
  g.ChipW = 3000, g.ChipD = 2000;
  g.FrameX = 100, g.FrameY = 50, g.FrameW = 400, g.FrameD = 300;
  struct Step {
    int32_t bin;
    int32_t x, y, w, h;
  } const steps[] = {{2, 50, 25, 200, 150}, {1, 100, 50, 401, 301}, {4, 25, 12, 100, 75}};
  for (const Step& s : steps) {
    w->UpdateBinning(s.bin, s.bin);
    EXPECT_EQ(g.FrameX, s.x) << s.bin;
    EXPECT_EQ(g.FrameY, s.y) << s.bin;
    EXPECT_EQ(g.FrameW, s.w) << s.bin;
    EXPECT_EQ(g.FrameD, s.h) << s.bin;
  }
  w->UpdateBinning(2, 2);
  EXPECT_EQ(w->frameXBox->maximum, 1499);
  EXPECT_EQ(w->frameWBox->maximum, 1500);
  // A width typed beyond the binned sensor is cut, and x moves back so that the frame fits.
  w->tab->SelectPage(3);
  vtest::TypeOver(w->frameXBox->edit, "1400");
  vtest::TypeOver(w->frameWBox->edit, "2000");
  EXPECT_EQ(g.FrameW, 1500);
  EXPECT_EQ(g.FrameX, 0);
  // "Focus Frame": the focus area's size, the origin moved back only as far as needed.
  g.FrameX = 1400, g.FrameY = 20;
  w->Send(vcore::evCommand, qcamtool::cmFocusFrame, nullptr);
  EXPECT_EQ(g.FrameW, w->focusW);
  EXPECT_EQ(g.FrameD, w->focusD);
  EXPECT_EQ(g.FrameX, 1500 - w->focusW);
  EXPECT_EQ(g.FrameY, 20);
  // "Adjust Frame" on a camera that offers no adjustment: the sub-frame stays.
  w->Send(vcore::evCommand, qcamtool::cmAdjustFrame, nullptr);
  EXPECT_EQ(g.FrameX, 1500 - w->focusW);
}

TEST_F(RigImager, TheSelectionDialogGivesTheImagingRole) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  auto* d = new qcamtool::CSelectImagerDialog;
  d->owner = w;
  d->Init();
  view::PBackground->Register(d);
  d->Show();
  vtest::PumpUntilIdle();
  EXPECT_STREQ(d->title, "Select Imager");
  EXPECT_EQ(vtest::LayoutReport(d), "");
  EXPECT_TRUE(vtest::CaptureWindow(d, (Captures() + "/select_imager.png").c_str()));
  // The rig camera holds the imaging role; its information follows as children.
  vcont::CTreeViewerTreeElem* top = d->tree->root->firstChild;
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->text, "Camera: Rig Camera, Id: 1");
  EXPECT_EQ(top->icon, appcore::iconSelectedCamera);
  std::vector<std::string> children;
  for (auto* c = top->firstChild; c; c = c->next) children.push_back(c->text);
  EXPECT_EQ(children, (std::vector<std::string>{"Sensor: Rig Sensor", "Pixel resolution: 64 x 48",
                                                 "Pixel size: 0.00 x 0.00 um", "Available filters: 3",
                                                 "Read modes: 1", "Serial number: RIG0001",
                                                 "Manufacturer: Rig Maker"}));
  // Cameras in the caption font, the filters in their own colours.
  EXPECT_EQ(top->font, vfont::CaptionFont);
  vcont::CTreeViewerTreeElem* filters = top->firstChild->next->next->next;
  std::vector<uint32_t> colours;
  for (auto* f = filters->firstChild; f; f = f->next) colours.push_back(f->textColor);
  EXPECT_EQ(colours, (std::vector<uint32_t>{0x0000FFu, 0x00FF00u, 0u}));
  EXPECT_EQ(top->firstChild->textColor, 0u);
  EXPECT_EQ(top->firstChild->font, nullptr);
  d->tree->Expand(top, TRUE);
  d->tree->TreeChanged();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(d), "");
  EXPECT_TRUE(vtest::CaptureWindow(d, (Captures() + "/select_imager_open.png").c_str()));
  // The buttons show their captions beside their icons.
  EXPECT_STREQ(d->selectButton->text, "Select Imager");
  EXPECT_STREQ(d->scanButton->text, "Scan Cameras");
  EXPECT_FALSE(On(d->selectButton)) << "nothing selected yet";
  // Choosing the camera fills the boxes; Select keeps the role and stores the choice.
  d->tree->SelectItem(top);
  d->Send(vcore::evCommand, 73, d->tree);
  EXPECT_TRUE(On(d->selectButton));
  EXPECT_FALSE(On(d->configureButton)) << "the rig offers no configuration";
  EXPECT_STREQ(d->driverEdit->Text(), "Rig");
  EXPECT_STREQ(d->idEdit->Text(), "1");
  vtest::Press(d->autoConnect);
  qcamdrv::CDriver* before = app->imagerDriver;
  vtest::Press(d->selectButton);
  EXPECT_EQ(app->imagerDriver, before);
  EXPECT_STREQ(app->settings.Imager.Role.SelectedDriver, "Rig");
  EXPECT_STREQ(app->settings.Imager.Role.SelectedId, "1");
  EXPECT_TRUE(app->settings.Imager.Role.UseSelectedOnly);
  // Scan Cameras reloads the drivers and selects the remembered camera again.
  vtest::Press(d->scanButton);
  ASSERT_NE(app->imagerDriver, nullptr);
  EXPECT_EQ(d->tree->root->firstChild->icon, appcore::iconSelectedCamera);
  // The close box keeps the driver and id but stores the check box.
  vtest::Press(d->autoConnect);
  d->Send(vcore::evRequest, view::cmClose, nullptr);
  EXPECT_FALSE(app->settings.Imager.Role.UseSelectedOnly);
  EXPECT_STREQ(app->settings.Imager.Role.SelectedDriver, "Rig");
  d->Done();
  vtest::PumpUntilIdle();
}

class ConfigurableRigImager : public RigImager {
  const char* Plugin() const override { return "rigcam_text"; }
};

// A camera named by text shows its name as its id on the Camera page.
TEST_F(ConfigurableRigImager, ATextNamedCameraShowsItsNameAsItsId) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(7);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(w->infoPane->camera, "Rig Camera, Id: RIG-1");
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(ConfigurableRigImager, AConfigurableDriverAddsItsClassItemInGrey) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  auto* d = new qcamtool::CSelectImagerDialog;
  d->owner = w;
  d->Init();
  view::PBackground->Register(d);
  d->Show();
  vtest::PumpUntilIdle();
  vcont::CTreeViewerTreeElem* last = d->tree->root->lastChild;
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last, d->tree->root->firstChild);
  EXPECT_NE(std::string(last->text).find(" (unconfigured)"), std::string::npos) << last->text;
  EXPECT_EQ(last->textColor, 0xFF7F7F7Fu);
  EXPECT_EQ(last->font, nullptr);
  EXPECT_EQ(d->tree->root->firstChild->font, vfont::CaptionFont);
  EXPECT_EQ(vtest::LayoutReport(d), "");
  EXPECT_TRUE(vtest::CaptureWindow(d, (Captures() + "/select_imager_configurable.png").c_str()));
  d->Send(vcore::evRequest, view::cmClose, nullptr);
  d->Done();
  vtest::PumpUntilIdle();
}

TEST_F(RigImager, StopsRepeatsAndAbortedFramesFollowTheOptions) {
  struct Case {
    const char* name;
    int32_t options;  // "Options"
    const char* seconds;
    const char* repeat;
    long long notReady;
    std::function<void(CImagerWindow*)> setUp;
    // While the run goes: what the user does, and when.
    std::function<bool(const std::string& log)> when;
    std::function<void(CImagerWindow*)> act;
    size_t reads, files;
    bool shownMore;  // a window more than before
    bool atLeast = false;  // reads and files are minimums (runs by time)
  };
  auto pressStop = [](CImagerWindow* w) { vtest::Press(w->stopButton); };
  auto after = [](const char* what, size_t n) {
    return [what, n](const std::string& log) { return Count(log, what) >= n; };
  };
  const Case cases[] = {
      {"stopped while exposing, not read", 0, "3", "1", 0, nullptr, after("StartExposure", 1), pressStop, 0, 0, false},
      {"stopped while exposing, read and shown but not saved", 0x80, "3", "1", 0, nullptr, after("StartExposure", 1),
       pressStop, 1, 0, true},
      {"stopped while exposing, read and saved", 0x81, "3", "1", 0, nullptr, after("StartExposure", 1), pressStop, 1, 1,
       true},
      {"a stop while the camera is waited for ends the wait: nothing to read", 0x80, "0.3", "3", 1000000000,
       nullptr, after("ImageReady 0", 1),
       [this](CImagerWindow* w) {
         vtest::Press(w->stopButton);
         EXPECT_FALSE(w->IsExposureRunning()) << "at once";
         Set("notready", 0);
       },
       0, 0, false},
      {"until ahead: frames repeat without counting down", 0x80, "0.3", "1", 0,
       [](CImagerWindow* w) {
         vtest::Press(w->untilBox);
         SYSTEMTIME t;
         GetLocalTime(&t);
         FILETIME f;
         SystemTimeToFileTime(&t, &f);
         ULONGLONG v = FileTimeToU64(f) + 25000000ull;  // 2.5 s ahead
         f = U64ToFileTime(v);
         FileTimeToSystemTime(&f, &t);
         w->untilPicker->SetDateTime(t);
       },
       nullptr, nullptr, 2, 2, true, true},
      {"forever: only a stop ends the run", 0x00, "0.2", "1", 0, [](CImagerWindow* w) { vtest::Press(w->foreverBox); },
       after("ReadImage", 3), pressStop, 3, 3, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->settings.Imager.Options = c.options;
    Set("notready", c.notReady);
    const std::string sub = "stop" + std::to_string(n++);
    CImagerWindow* w = Ready(sub);
    ASSERT_NE(w, nullptr);
    vtest::TypeOver(w->timeBox->edit, c.seconds);
    vtest::TypeOver(w->repeatBox->edit, c.repeat);
    if (c.setUp) c.setUp(w);
    const uint32_t before = app->images.count;
    ClearLog();
    vtest::Press(w->startButton);
    if (c.when) {
      ASSERT_TRUE(devtest::PumpUntil([&] { return c.when(Log()); }, 10000)) << Log();
      if (c.act) c.act(w);
    }
    ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
    vtest::PumpUntilIdle();
    const std::string log = Log();
    if (c.atLeast) {
      EXPECT_GE(Count(log, "ReadImage"), c.reads) << log;
      EXPECT_EQ(Files(dir + "/" + sub).size(), Count(log, "ReadImage")) << log;
    } else {
      EXPECT_EQ(Count(log, "ReadImage"), c.reads) << log;
      EXPECT_EQ(Files(dir + "/" + sub).size(), c.files) << log;
    }
    EXPECT_EQ(app->images.count > before, c.shownMore);
    if (c.reads && c.options & 0x80 && std::string(c.seconds) == "3") {
      EXPECT_NE(log.find("AbortExposure 1"), std::string::npos) << log;
    } else if (std::string(c.seconds) == "3") {
      EXPECT_NE(log.find("AbortExposure 0"), std::string::npos) << log;
    }
    // Until repeats by time, without counting down; an ended run keeps its count.
    EXPECT_EQ(w->repeatBox->GetValue(), std::stoll(c.repeat));
    w->Done();
    vtest::PumpUntilIdle();
  }
  // An aborted frame records the time it was really exposed.
  const std::string got = testsupport::Run(
      "/usr/bin/python3 -c \"import sys; from astropy.io import fits; print(fits.getheader(sys.argv[1])['EXPTIME'] < 3, end='')\" " +
      testsupport::Quote(dir + "/stop2/f_0000.fits"));
  EXPECT_EQ(got, "True");
}

TEST_F(RigImager, TheSetPointMovesTowardsTheTargetByTheRamp) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamdrv::CDriver* d = app->imagerDriver;
  // Only the ticks the cases send: the window's own 10 s tick and what the
  // camera's connection asked for must not answer in their place.
  view::ForgetTimerId(w, qcamtool::vtCooling);
  ASSERT_TRUE(devtest::PumpUntil([&] { return d->Requests.count == 0; }));
  devtest::PumpFor(50);
  struct Case {
    float reported;  // the camera's newest set point
    double target, maxDT;
    bool refused;
    float sensor;
    const char* sent;
  } const cases[] = {
      {-10, -20, 3, false, 0, "SetTemperature -10.500"},  // 3 °C/min: half a degree per 10 s poll
      {-10, -10.2, 3, false, 0, "SetTemperature -10.200"},
      {-10, 0, 6, false, 0, "SetTemperature -9.000"},
      {5, 5, 3, false, 0, "SetTemperature 5.000"},
      {-10, -20, 3, true, -3.25, "SetTemperature -3.250"},  // a refused set point restarts from the sensor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    d->SetPointHistory[qcamdrv::HistoryLength - 1] = c.reported;
    d->SensorTemperatureHistory[qcamdrv::HistoryLength - 1] = c.sensor;
    w->setTempBox->SetValue(c.target);
    w->maxDTBox->SetValue(c.maxDT);
    w->setPointRefused = c.refused;
    ClearLog();
    w->Send(vcore::evViewTimer, qcamtool::vtCooling, nullptr);
    ASSERT_TRUE(devtest::PumpUntil([&] { return Log().find("SetTemperature") != std::string::npos; })) << Log();
    EXPECT_NE(Log().find(c.sent), std::string::npos) << Log();
    EXPECT_DOUBLE_EQ(app->settings.Imager.SetTemperature, c.target);
    // The set point's own answer comes back before the next case.
    ASSERT_TRUE(devtest::PumpUntil([&] { return d->Requests.count == 0; }));
    devtest::PumpFor(50);
  }
  EXPECT_STREQ(w->sensorTempEdit->Text(), "-3.2 \xC2\xB0" "C");
}

// A reading outside the plot's -75 to 50 degrees (or above full power) is
// drawn at the plot's edge, not where an older reading was.
TEST_F(RigImager, TheCoolingPlotHoldsReadingsOutsideItsRangeAtItsEdge) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamdrv::CDriver* d = app->imagerDriver;
  ASSERT_NE(d, nullptr);
  w->tab->SelectPage(5);
  vtest::PumpUntilIdle();
  const vcom::CRect& plot = w->tempView->plot;
  const uint32_t last = qcamdrv::HistoryLength - 1;
  // One poll of the camera, then the window's refresh of the plot.
  auto reading = [&](long long milliDegrees, long long cooling) {
    Set("temperature", milliDegrees);
    Set("cooling", cooling);
    d->Send(vcore::evViewTimer, 1, nullptr);
    EXPECT_TRUE(devtest::PumpUntil([&] {
      return std::fabs(d->SensorTemperatureHistory[last] - milliDegrees / 1000.0) < 1e-3 &&
             std::fabs(d->CameraTemperatureHistory[last] - milliDegrees / 1000.0) < 1e-3 && d->Requests.count == 0;
    }));
    devtest::PumpFor(100);  // the power reading follows the temperatures
    w->Send(vcore::evViewTimer, qcamtool::vtCooling, nullptr);
    EXPECT_TRUE(devtest::PumpUntil([&] { return d->Requests.count == 0; }));
    vtest::PumpUntilIdle();
  };
  struct Case {
    const char* name;
    long long temperature, cooling;
    char sensorY, coolingY;  // at the plot's top 't' or bottom 'b'; 0: inside
  } const cases[] = {
      // The camera's power readings are averaged with the one before.
      {"55 degrees and 300 % after 20 and 50 %", 55000, 3000, 't', 't'},
      {"-100 degrees after 20", -100000, 500, 'b', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reading(20000, 500);
    EXPECT_NEAR(d->SensorTemperatureHistory[last], 20.0, 1e-4);
    const int32_t at20 = w->tempView->ys[0][last];
    EXPECT_GT(at20, plot.top);
    EXPECT_LT(at20, plot.top + plot.height);
    reading(c.temperature, c.cooling);
    EXPECT_NEAR(d->SensorTemperatureHistory[last], c.temperature / 1000.0, 1e-3);
    const int32_t edgeT = c.sensorY == 't' ? plot.top : plot.top + plot.height;
    const int32_t edgeC = c.coolingY == 't' ? plot.top : plot.top + plot.height;
    EXPECT_EQ(w->tempView->ys[0][last], edgeT);
    EXPECT_EQ(w->tempView->ys[1][last], edgeT) << "the camera's own temperature";
    if (c.coolingY) {
      EXPECT_EQ(w->tempView->ys[3][last], edgeC);
    }
  }
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_cooling_edges.png").c_str()));
}

TEST_F(RigImager, FocusFramesLoopUntilStoppedAndFeedTheHistory) {
  struct Case {
    const char* name;
    long long subFrames;
    int32_t x, y, w, h;  // the sub-frame
    int32_t imageW, imageH;
  } const cases[] = {
      {"the camera reads the sub-frame", 1, 8, 4, 40, 30, 40, 30},
      {"a camera without sub-frames: the whole sensor read, cut to the sub-frame", 0, 8, 4, 40, 30, 40, 30},
      {"the whole sensor", 1, 0, 0, 64, 48, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("subframes", c.subFrames);
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    appcore::TCameraWork& g = app->settings.ImagerCamera;
    g.FrameX = c.x, g.FrameY = c.y, g.FrameW = c.w, g.FrameD = c.h;
    w->tab->SelectPage(4);
    vtest::PumpUntilIdle();
    vtest::TypeOver(w->focusTimeBox->edit, "0.1");
    EXPECT_DOUBLE_EQ(app->settings.Imager.FocusExposureTime, 0.1);
    ClearLog();
    vtest::Press(w->focusStart);
    EXPECT_FALSE(On(w->focusStart));
    EXPECT_TRUE(On(w->focusStop));
    ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(), "ReadImage") >= 3; }, 10000)) << Log();
    vtest::Press(w->focusStop);
    ASSERT_TRUE(WaitIdle(w)) << Log();
    vtest::PumpUntilIdle();
    ASSERT_NE(w->focusImage, nullptr);
    EXPECT_EQ(w->focusImage->Width, c.imageW);
    EXPECT_EQ(w->focusImage->Depth, c.imageH);
    EXPECT_EQ(Count(Log(), c.subFrames ? "StartExposure 0.100 1 " + std::to_string(c.x) : "StartExposure 0.100 1 0 0 64 48"),
              Count(Log(), "StartExposure"))
        << Log();
    // One metric per frame read; the brightest pixel is the area's own maximum.
    EXPECT_EQ(w->historyView->Count(), Count(Log(), "ReadImage"));
    uint32_t brightest = 0;
    const auto* p = static_cast<const uint16_t*>(w->focusImage->Data);
    for (int32_t i = 0; i < w->focusImage->Width * w->focusImage->Depth; ++i) brightest = p[i] > brightest ? p[i] : brightest;
    EXPECT_EQ(w->profileView->maxValue, brightest);
    EXPECT_EQ(std::string(w->focusTexts[2]->text), "Max pixel value = " + std::to_string(brightest));
    EXPECT_GT(w->profileView->fwhm, 1.0) << "the rig's stars are 1.5 px Gaussians";
    EXPECT_LT(w->profileView->fwhm, 8.0);
    EXPECT_EQ(vtest::LayoutReport(w), "");
    EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_focus.png").c_str()));
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// A frame taller than the focus area: the star measured is the brightest of
// the rows the area shows, wherever it is scrolled.
TEST_F(RigImager, AutofocusMeasuresTheRowsTheFocusAreaShows) {
  Set("width", 64);
  Set("depth", 400);
  Set("stars", 12);
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  appcore::TCameraWork& g = app->settings.ImagerCamera;
  g.FrameX = 0, g.FrameY = 0, g.FrameW = 64, g.FrameD = 400;
  w->tab->SelectPage(4);
  vtest::PumpUntilIdle();
  vtest::TypeOver(w->focusTimeBox->edit, "0.05");
  // Frames until the one measured after the scroll.
  auto frames = [&](size_t n) {
    ClearLog();
    return devtest::PumpUntil([&] { return Count(Log(), "ReadImage") >= n; }, 10000);
  };
  vtest::Press(w->focusStart);
  ASSERT_TRUE(frames(1)) << Log();
  vtest::PumpUntilIdle();
  ASSERT_NE(w->focusImage, nullptr);
  ASSERT_EQ(w->focusImage->Depth, 400);
  const int32_t rows = w->focusD, D = 400;
  ASSERT_LT(rows, D);
  struct Case {
    const char* name;
    int32_t wheel;  // notches down from the top
  } const cases[] = {{"at the top", 0}, {"in the middle", 3}, {"at the bottom", 40}};
  int32_t lastY = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wheel over the shown part of the frame (the view's own coordinates).
    auto wheel = [&](int32_t delta) {
      vtest::Wheel(w->focusView, 20, w->focusScroller->posY + 20, delta);
      vtest::PumpUntilIdle();
    };
    for (int i = 0; i < 40; ++i) wheel(120);
    for (int i = 0; i < c.wheel; ++i) wheel(-120);
    vtest::PumpUntilIdle();
    const int32_t sy = w->focusScroller->posY;
    EXPECT_NE(sy, lastY) << "each case shows another band";
    lastY = sy;
    ASSERT_TRUE(frames(2)) << Log();
    vtest::PumpUntilIdle();
    // The area shows screen rows sy .. sy + rows - 1 of the frame; the image
    // view draws the image's last row at the top.
    const auto* p = static_cast<const uint16_t*>(w->focusImage->Data);
    uint32_t inView = 0, outside = 0;
    for (int32_t r = 0; r < D; ++r) {
      const int32_t screen = D - 1 - r;
      for (int32_t x = 0; x < 64; ++x) {
        uint32_t& m = screen >= sy && screen < sy + rows ? inView : outside;
        m = p[size_t(r) * 64 + x] > m ? p[size_t(r) * 64 + x] : m;
      }
    }
    ASSERT_NE(inView, outside) << "a star in view and a brighter or fainter one out of it";
    EXPECT_EQ(w->profileView->maxValue, inView);
    const int32_t screen = D - 1 - w->profileView->maxY;
    EXPECT_GE(screen, sy);
    EXPECT_LT(screen, sy + rows);
    EXPECT_EQ(std::string(w->focusTexts[2]->text), "Max pixel value = " + std::to_string(inView));
  }
  vtest::Press(w->focusStop);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  w->Done();
  vtest::PumpUntilIdle();
}

// "Cut 5 squares" turns an exposure into the 3 x 3 chessboard of its squares;
// a focus frame keeps the sensor's rows and columns, the focus area showing the
// sky as it is.
TEST_F(RigImager, FiveSquaresAreCutFromExposuresOnly) {
  appcore::TTransformKeys& t = app->settings.NewTransform.Transform;
  const appcore::TTransformKeys kept = t;
  t.ImageTransform = 0x800;  // "Cut 5 squares"
  t.ChessboardBox = 10;
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->typeCombo->ChooseItem(1);
  vtest::PumpUntilIdle();
  if (!w->openBox->GetCheck()) vtest::Press(w->openBox);
  if (w->saveBox->GetCheck()) vtest::Press(w->saveBox);
  vtest::TypeOver(w->timeBox->edit, "0.1");
  vtest::TypeOver(w->repeatBox->edit, "1");
  boxes.otherwise = 6;
  app->CloseAllImages();
  vtest::PumpUntilIdle();
  ClearLog();
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->images.count, 1u) << Log();
  qimg::CPixels* shown = nullptr;
  ASSERT_TRUE(app->images.GetFirst(&shown));
  EXPECT_EQ(shown->Width, 30) << "the light frame is cut";
  EXPECT_EQ(shown->Depth, 30);

  app->settings.ImagerCamera.FrameX = 0, app->settings.ImagerCamera.FrameY = 0;
  app->settings.ImagerCamera.FrameW = 64, app->settings.ImagerCamera.FrameD = 48;
  w->tab->SelectPage(4);
  vtest::PumpUntilIdle();
  vtest::TypeOver(w->focusTimeBox->edit, "0.05");
  ClearLog();
  vtest::Press(w->focusStart);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(), "ReadImage") >= 2; }, 10000)) << Log();
  vtest::Press(w->focusStop);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  vtest::PumpUntilIdle();
  ASSERT_NE(w->focusImage, nullptr);
  EXPECT_EQ(w->focusImage->Width, 64) << "the focus frame is not cut";
  EXPECT_EQ(w->focusImage->Depth, 48);
  t = kept;
  w->Done();
  app->CloseAllImages();
  vtest::PumpUntilIdle();
}

TEST(FocusHistory, PositionsSpanTheViewBetweenTheExtremes) {
  qcamtool::CHistoryView v;
  vcom::CRect r;
  r.Init(0, 0, 4, 100);
  v.Init(r);
  v.NewRect(r);
  v.Append(5);
  EXPECT_EQ(v.ys, std::vector<int32_t>{50}) << "one value: half the height";
  v.Append(10);
  v.Append(0);
  EXPECT_EQ(v.ys, (std::vector<int32_t>{100, 0, 50}));  // newest first: 0, 10, 5
  v.Append(2.5);  // a view 4 wide keeps four values
  EXPECT_EQ(v.Values(), (std::vector<double>{2.5, 0, 10, 5}));
  v.Append(7.5);  // the fifth pushes out the oldest, 5
  EXPECT_EQ(v.Values(), (std::vector<double>{7.5, 2.5, 0, 10}));
  EXPECT_EQ(v.ys, (std::vector<int32_t>{25, 75, 100, 0}));
  // A new height makes the points of another scale: the history starts again.
  r.Init(0, 0, 4, 60);
  v.NewRect(r);
  EXPECT_EQ(v.Count(), 0u);
  v.Append(1);
  v.Append(3);
  EXPECT_EQ(v.ys, (std::vector<int32_t>{0, 60}));
  v.Clear();
  EXPECT_EQ(v.Count(), 0u);
}

TEST_F(RigImager, ReplacedFramesReuseTheSelectedWindow) {
  struct Case {
    const char* name;
    uint32_t type;        // "Exposure:" entry
    bool replace;         // "Overwrite image in selected window"
    const char* repeat;
    uint32_t windows;     // image windows open afterwards
  } const cases[] = {
      {"three light frames, each in a new window", 1, false, "3", 3},
      {"three light frames replacing the selected one", 1, true, "3", 1},
      {"a stream always replaces", 6, true, "3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.otherwise = 6;  // the frames are not saved: Yes, close them anyway
    app->CloseAllImages();
    vtest::PumpUntilIdle();
    boxes.otherwise = 4;
    ASSERT_EQ(app->images.count, 0u);
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    w->typeCombo->ChooseItem(c.type);
    vtest::PumpUntilIdle();
    if (!w->openBox->GetCheck()) vtest::Press(w->openBox);
    if (c.type != 6 && w->replaceBox->GetCheck() != c.replace) vtest::Press(w->replaceBox);
    if (w->saveBox->GetCheck()) vtest::Press(w->saveBox);
    vtest::TypeOver(w->timeBox->edit, "0.2");
    vtest::TypeOver(w->repeatBox->edit, c.repeat);
    ClearLog();
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
    vtest::PumpUntilIdle();
    EXPECT_EQ(Count(Log(), "ReadImage"), 3u);
    EXPECT_EQ(app->images.count, c.windows);
    uint32_t shown = 0;
    qimg::CPixels* p = nullptr;
    for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p)) shown += p->Window != nullptr;
    EXPECT_EQ(shown, c.windows);
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// The selected window takes the next frame in place: the same window on its
// own tab (not a new last one), scrolled where the user left it, in the mode
// of a new window, showing the new frame.
TEST_F(RigImager, AReplacedFrameKeepsItsWindowTabAndScroll) {
  for (const bool tabbed : {false, true}) {
    SCOPED_TRACE(tabbed ? "tabs" : "windows");
    boxes.otherwise = 6;
    app->CloseAllImages();
    vtest::PumpUntilIdle();
    boxes.otherwise = 4;
    if (bool(app->settings.Main.ShowTabs) != tabbed) {
      ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmShowTabs));
      vtest::PumpUntilIdle();
    }
    app->settings.Transform.ImageZoom = 7;  // 512 x 384: larger than the window or tab
    Set("sky", 7);
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    if (!w->openBox->GetCheck()) vtest::Press(w->openBox);
    if (w->replaceBox->GetCheck()) vtest::Press(w->replaceBox);
    if (w->saveBox->GetCheck()) vtest::Press(w->saveBox);
    vtest::TypeOver(w->timeBox->edit, "0.2");
    vtest::TypeOver(w->repeatBox->edit, "1");
    qimg::CImageWindow* taken[2] = {};
    for (qimg::CImageWindow*& t : taken) {
      vtest::Press(w->startButton);
      ASSERT_TRUE(WaitIdle(w)) << Log();
      vtest::PumpUntilIdle();
      t = static_cast<qimg::CImageWindow*>(app->activeImageWindow);
      ASSERT_NE(t, nullptr);
    }
    qimg::CImageWindow* a = taken[0];
    ASSERT_NE(a, taken[1]);
    // The user goes back to the first frame and scrolls into it.
    if (tabbed) {
      vcom::CRect m = app->rect;  // the main window made small
      m.width = 480, m.height = 420;
      app->NewRect(m);
      vtest::PumpUntilIdle();
      const vcom::CRect r = app->tabs->TabRect(app->FindImageTab(a));
      vtest::Click(app->tabs, r.left + r.width / 2, r.top + r.height / 2);
    } else {
      vcom::CRect r = a->rect;
      r.width = 300, r.height = 260;
      a->NewRect(r);
      vtest::Click(a->View, 5, 60);  // left of the second window, cascaded over it
    }
    vtest::PumpUntilIdle();
    ASSERT_EQ(app->activeImageWindow, a);
    ASSERT_NE(a->scroller, nullptr);
    for (view::CScrollBar* bar : {a->scroller->hBar, a->scroller->vBar}) {
      ASSERT_NE(bar, nullptr);
      vtest::Click(bar, bar->vertical ? bar->rect.width / 2 : bar->rect.width - 24,
                   bar->vertical ? bar->rect.height - 24 : bar->rect.height / 2);
      vtest::PumpUntilIdle();
    }
    const int32_t x = a->scroller->posX, y = a->scroller->posY;
    ASSERT_GT(x, 0);
    ASSERT_GT(y, 0);
    const vcom::CRect place = a->rect;
    const uint32_t tab = app->FindImageTab(a);
    // The next frame is an even field of 200 counts.
    Set("sky", 0);
    Set("fill", 200);
    vtest::Press(w->replaceBox);
    ClearLog();
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w)) << Log();
    vtest::PumpUntilIdle();
    ASSERT_EQ(Count(Log(), "ReadImage"), 1u);
    EXPECT_EQ(app->images.count, 2u);
    EXPECT_EQ(app->activeImageWindow, a);
    ASSERT_NE(a->View->Pixels, nullptr);
    EXPECT_EQ(a->View->Pixels->Window, a);
    EXPECT_EQ(a->View->Pixels->Minimum, a->View->Pixels->Maximum);
    EXPECT_EQ(a->View->Mode, uint32_t(qimg::vmPixelInfo | qimg::vmSelect));
    EXPECT_EQ(a->scroller->posX, x);
    EXPECT_EQ(a->scroller->posY, y);
    EXPECT_TRUE(a->rect.Equals(&place));
    if (tabbed) {
      EXPECT_EQ(app->tabs->GetCount(), 2u);
      EXPECT_EQ(app->FindImageTab(a), tab);
      EXPECT_EQ(app->tabs->GetSelected(), tab);
    }
    // What the window shows is the even field, wherever one looks.
    const vcom::TPoint o = vtest::ViewOrigin(a->View);
    const vcom::CRect seen = a->scroller->GetVisibleRect();
    const uint32_t first = vtest::PixelAt(app, o.x + x + 2, o.y + y + 2);
    EXPECT_NE(first, 0xFFFFFFFFu);
    for (int32_t i = 1; i < 4; ++i)
      EXPECT_EQ(vtest::PixelAt(app, o.x + x + i * seen.width / 4, o.y + y + i * seen.height / 4), first) << i;
    EXPECT_EQ(vtest::LayoutReport(app), "");
    EXPECT_TRUE(vtest::CaptureWindow(app, (Captures() + (tabbed ? "/imager_reused_tab.png" : "/imager_reused.png")).c_str()));
    Set("fill", 0);
    Set("sky", 7);
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// A frame shown and not saved is the night's work: Exit, the main window's
// close box and the frame window's close box ask before it goes.
TEST_F(RigImager, AnUnsavedFrameIsAskedAboutBeforeItIsLost) {
  CImagerWindow* w = Ready("unsaved");
  ASSERT_NE(w, nullptr);
  if (!w->openBox->GetCheck()) vtest::Press(w->openBox);
  vtest::TypeOver(w->timeBox->edit, "0.2");
  vtest::TypeOver(w->repeatBox->edit, "1");
  // First a saved frame: its window closes without a word.
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  vtest::PumpUntilIdle();
  ASSERT_EQ(Files(dir + "/unsaved"), std::vector<std::string>{"f_0000.fits"});
  ASSERT_EQ(app->images.count, 1u);
  qimg::CPixels* saved = nullptr;
  app->images.GetFirst(&saved);
  auto* savedWindow = static_cast<vwin::CWindow*>(saved->Window);
  ASSERT_NE(savedWindow, nullptr);
  boxes.seen.clear();
  boxes.otherwise = 5;
  // An image window's close mark is drawn by its layer: the request it makes.
  savedWindow->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(boxes.All(), "");
  EXPECT_EQ(app->images.count, 0u) << "a saved frame's window just closes";
  // Then one that is only shown.
  vtest::Press(w->saveBox);
  ASSERT_FALSE(w->saveBox->GetCheck());
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->images.count, 1u);
  qimg::CPixels* frame = nullptr;
  app->images.GetFirst(&frame);
  auto* frameWindow = static_cast<vwin::CWindow*>(frame->Window);
  ASSERT_NE(frameWindow, nullptr);
  struct Way {
    const char* name;
    std::function<void()> act;
  } const ways[] = {
      {"File > Exit", [this] { EXPECT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmExit)); }},
      {"the main window's close box", [this] { vtest::CloseBox(app); }},
      {"the frame window's close mark", [frameWindow] { frameWindow->Send(vcore::evRequest, view::cmClose, nullptr); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    boxes.seen.clear();
    boxes.otherwise = 5;  // Cancel keeps everything
    way.act();
    vtest::PumpUntilIdle();
    EXPECT_EQ(Count(boxes.All(), "Image not saved|"), 1u) << boxes.All();
    ASSERT_NE(appcore::PTAVO, nullptr);
    ASSERT_EQ(app->images.count, 1u);
    EXPECT_EQ(frame->Window, frameWindow) << "the frame is still shown";
  }
  EXPECT_EQ(Files(dir + "/unsaved"), std::vector<std::string>{"f_0000.fits"});
}

// A restart of the program begins the ordinal at 0 again: a new run goes on
// after the highest number already saved under the name, and overwrites only
// where the user typed a number of their own.
TEST_F(RigImager, ARunContinuesAfterTheFramesAlreadyInTheFolder) {
  struct Case {
    const char* name;
    bool compact;
    std::vector<std::string> old;     // files there before, "yesterday's"
    std::vector<std::string> first;   // after a run of two frames
    std::vector<std::string> typed;   // the user types 1, one frame
    std::vector<std::string> after;   // then a run of one frame as left
  } const cases[] = {
      {"full names",
       false,
       {"f_0000.fits", "f_0001.fits", "f_0003.fits", "f_0009.fit", "g_0007.fits", "f_x0008.fits", "f_0012.fits.bak"},
       {"f_0004.fits", "f_0005.fits"},
       {"f_0001.fits"},
       {"f_0006.fits"}},
      {"compact names",
       true,
       {"f000.fit", "f017.fit", "f_0030.fits", "fR020.fit"},
       {"f018.fit", "f019.fit"},
       {"f001.fit"},
       {"f020.fit"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->settings.Imager.CompactFileNames = c.compact;
    const std::string sub = "restart" + std::to_string(n++);
    CImagerWindow* w = Ready(sub);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->ordinalCheck->GetCheck());
    ASSERT_TRUE(w->overwriteBox->GetCheck()) << "overwriting is on by default";
    ASSERT_EQ(w->ordinalBox->GetValue(), 0) << "a new window counts from 0";
    const std::string to = dir + "/" + sub + "/";
    for (const std::string& f : c.old) std::ofstream(to + f) << "yesterday " << f;
    vtest::TypeOver(w->timeBox->edit, "0.2");
    auto run = [&](const char* repeat) {
      vtest::TypeOver(w->repeatBox->edit, repeat);
      vtest::Press(w->startButton);
      ASSERT_TRUE(WaitIdle(w)) << Log();
      vtest::PumpUntilIdle();
    };
    auto contents = [&](const std::string& f) {
      std::ifstream in(to + f);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto isFits = [&](const std::string& f) { return contents(f).rfind("SIMPLE  =", 0) == 0; };
    auto expectFiles = [&](std::vector<std::string> want) {
      std::sort(want.begin(), want.end());
      EXPECT_EQ(Files(to), want);
    };
    std::vector<std::string> all = c.old;
    run("2");
    all.insert(all.end(), c.first.begin(), c.first.end());
    expectFiles(all);
    for (const std::string& f : c.old) EXPECT_EQ(contents(f), "yesterday " + f) << f;
    for (const std::string& f : c.first) EXPECT_TRUE(isFits(f)) << f;
    // The user sets the number back on purpose: that file is replaced.
    vtest::TypeOver(w->ordinalBox->edit, "1");
    run("1");
    if (std::find(all.begin(), all.end(), c.typed[0]) == all.end()) all.push_back(c.typed[0]);
    expectFiles(all);
    EXPECT_TRUE(isFits(c.typed[0]));
    for (const std::string& f : c.old) {
      if (f != c.typed[0]) {
        EXPECT_EQ(contents(f), "yesterday " + f) << f;
      }
    }
    // The next run goes on after the highest number again.
    run("1");
    all.insert(all.end(), c.after.begin(), c.after.end());
    expectFiles(all);
    EXPECT_TRUE(isFits(c.after[0]));
    EXPECT_EQ(boxes.All(), "");
    w->Done();
    vtest::PumpUntilIdle();
  }
}

TEST_F(RigImager, ClosingDuringAnExposureAsksFirst) {
  CImagerWindow* w = Ready("close");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "3");
  vtest::Press(w->startButton);
  ASSERT_TRUE(w->IsExposureRunning());
  ASSERT_NE(appcore::CTAVO::closeConditions[0], nullptr);
  EXPECT_TRUE(appcore::CTAVO::closeConditions[0](app)) << "the main window's close check sees the exposure";
  boxes.otherwise = 7;  // No
  w->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_NE(boxes.All().find("Imager exposure running|Imager Camera tool window close"), std::string::npos)
      << boxes.All();
  ASSERT_EQ(app->tools[qcamtool::ImagerTool], w) << "No keeps the window and its exposure";
  EXPECT_TRUE(w->IsExposureRunning());
  boxes.otherwise = 6;  // Yes
  ClearLog();
  w->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[qcamtool::ImagerTool], nullptr);
  EXPECT_NE(Log().find("AbortExposure 0"), std::string::npos) << "the exposure is stopped, not read\n" << Log();
  EXPECT_EQ(app->settings.Imager.FrameType, 1);
  EXPECT_EQ(appcore::CTAVO::closeConditions[0], nullptr);
}

TEST_F(SeriesGrid, SavedAndLoadedThroughTheButtons) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  ClickCell(g, 1, 1, 2);
  TypeItem(g, "2.5", "4", true);
  const std::string path = dir + "/two.qsf";
  boxes.file = path;
  vtest::Press(w->seriesSave);
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(testsupport::ReadFile(path).substr(0, 25), "TAVO Exposure Series File");
  EXPECT_STREQ(app->settings.Imager.SeriesPath, dir.c_str());
  // A broken file: said, and the grid keeps the series it shows.
  const std::string broken = dir + "/broken.qsf";
  testsupport::WriteFile(broken, "TAVO Exposure Series File\r\nlist\r\n  repeat_num = 1\r\n  item\r\n    binning_x = abc\r\n");
  boxes.file = broken;
  vtest::Press(w->seriesLoad);
  EXPECT_NE(boxes.All().find("Cannot load series description"), std::string::npos) << boxes.All();
  ASSERT_EQ(g->root.count, 1u);
  EXPECT_EQ(g->GetTableRows(1), 2u) << "the row and the append row";
  // The saved file comes back whole.
  g->DS_DeleteRowNumber(1, 1);
  g->Rebuild();
  boxes.file = path;
  vtest::Press(w->seriesLoad);
  ASSERT_EQ(g->root.count, 1u);
  auto* e = static_cast<qcamtool::CSeriesListElem*>(g->root.first);
  EXPECT_DOUBLE_EQ(e->expTime, 2.5);
  EXPECT_EQ(e->repeatCount, 4u);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// A 2 GB file of one line (sparse): refused from its first line, as the
// reader takes it, without reading the rest; the grid keeps its series.
TEST_F(SeriesGrid, AHugeFileIsRefusedByItsFirstLine) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  ClickCell(g, 1, 1, 2);
  TypeItem(g, "2.5", "4", true);
  const std::string huge = dir + "/huge.qsf";
  ASSERT_TRUE(testsupport::WriteFile(huge, std::string(300, 'x')));
  ASSERT_EQ(truncate(huge.c_str(), off_t(2) << 30), 0);
  const long before = testsupport::PeakResidentKb(true);
  boxes.file = huge;
  vtest::Press(w->seriesLoad);
  EXPECT_NE(boxes.All().find("File header missing or corrupted"), std::string::npos) << boxes.All();
  EXPECT_LT(testsupport::PeakResidentKb() - before, 64 * 1024) << "kB taken by the refused load";
  ASSERT_EQ(g->root.count, 1u);
  EXPECT_DOUBLE_EQ(static_cast<qcamtool::CSeriesListElem*>(g->root.first)->expTime, 2.5);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// Save of a bare name writes the .qsf that Load lists; a folder that is not
// there says so.
TEST_F(SeriesGrid, SaveAddsTheExtensionAndSaysWhatCannotBeCreated) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  ClickCell(w->sheet, 1, 1, 2);
  TypeItem(w->sheet, "3", "2", true);
  struct Case {
    std::string typed, written;
  } const cases[] = {
      {dir + "/night", dir + "/night.qsf"},
      {dir + "/night.v2", dir + "/night.v2"},
      {dir + "/m42.qsf", dir + "/m42.qsf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.seen.clear();
    boxes.file = c.typed;
    vtest::Press(w->seriesSave);
    EXPECT_EQ(boxes.All(), "");
    EXPECT_TRUE(Exists(c.written));
    EXPECT_EQ(testsupport::ReadFile(c.written).substr(0, 25), "TAVO Exposure Series File");
  }
  EXPECT_FALSE(Exists(dir + "/night"));
  const std::string missing = dir + "/none/x.qsf";
  boxes.seen.clear();
  boxes.file = missing;
  vtest::Press(w->seriesSave);
  EXPECT_EQ(boxes.All().rfind("Error|Cannot create file\n" + missing + "\n", 0), 0u) << boxes.All();
  EXPECT_STREQ(app->settings.Imager.SeriesPath, dir.c_str()) << "the folder of the last saved file";
}

class PcRigIdle : public PcRigImager {};

TEST_F(PcRigIdle, TheShutterIsTimedAndTheIdleSensorCleared) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // Two open-close pairs, 250 ms apart, measure the shutter.
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(), "Close") >= 2; }, 3000)) << Log();
  devtest::PumpFor(100);
  EXPECT_GE(w->shutterDelay, 0.0);
  EXPECT_LT(w->shutterDelay, 0.5);
  EXPECT_EQ(Count(Log(), "Open"), 2u);
  // The idle tick clears the sensor; not while an exposure runs.
  ClearLog();
  w->Send(vcore::evViewTimer, qcamtool::vtIdleClear, nullptr);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(), "ClearSensor") == 1; })) << Log();
  EXPECT_TRUE(vtest::HasTimer(w, vcore::evViewTimer, qcamtool::vtIdleClear));
  vtest::TypeOver(w->timeBox->edit, "2");
  vtest::Press(w->saveBox);
  vtest::Press(w->startButton);
  ASSERT_TRUE(w->IsExposureRunning());
  EXPECT_FALSE(vtest::HasTimer(w, vcore::evViewTimer, qcamtool::vtIdleClear));
  ClearLog();
  w->Send(vcore::evViewTimer, qcamtool::vtIdleClear, nullptr);
  devtest::PumpFor(100);
  EXPECT_EQ(Count(Log(), "ClearSensor"), 0u) << Log();
  vtest::Press(w->stopButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
}

// With a focuser: a new filter refocuses by the difference of the offsets.
class FocuserRigImager : public RigImager {
 protected:
  std::string DriverList() override {
    std::string list = RigImager::DriverList();
    std::string to = folder + "/rigfocus_copy.so";
    EXPECT_TRUE(devtest::CopyPlugin("rigfocus", to));
    held.push_back(LoadLibraryA(to.c_str()));
    return list + "[Focuser]\nF = " + to + "\n";
  }
  std::string FocuserLog() {
    static char buf[1 << 14];
    GetProcAddressAs<TRigLog>(held.at(1), "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
};

// "Refocus on new filter" is there only while a focuser is: it goes grey
// when the focuser goes and comes back, with its setting, when it returns.
TEST_F(FocuserRigImager, RefocusFollowsTheFocusersComingAndGoing) {
  auto* fc = static_cast<qfocusdrv::CDriverClassListElem*>(app->focuserClasses.first);
  ASSERT_NE(fc, nullptr);
  app->SelectFocuserDriver(static_cast<qfocusdrv::CDriverInstanceListElem*>(fc->Instances.first)->Driver);
  app->settings.Imager.Options |= qcamtool::ioRefocus;
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(On(w->refocusBox));
  EXPECT_TRUE(w->refocusBox->GetCheck());
  auto post = [this](long long connected, UINT message) {
    GetProcAddressAs<void (*)(const char*, long long)>(held.at(1), "RigSet")("connected", connected);
    EXPECT_TRUE(GetProcAddressAs<int (*)(UINT)>(held.at(1), "RigPost")(message));
  };
  post(0, qdrv::WmFocuserDisconnected);
  ASSERT_TRUE(devtest::PumpUntil([&] { return !On(w->refocusBox); }, 5000));
  EXPECT_STREQ(w->autoFocusMessage, "Focuser disconnected");
  post(1, qdrv::WmFocuserConnected);
  ASSERT_TRUE(devtest::PumpUntil([&] { return On(w->refocusBox); }, 5000));
  EXPECT_TRUE(w->refocusBox->GetCheck());
  EXPECT_STREQ(w->autoFocusMessage, "Autofocus stopped");
  EXPECT_EQ(boxes.All(), "");
}

TEST_F(FocuserRigImager, ANewFilterMovesTheFocuserByTheOffsetDifference) {
  auto* fc = static_cast<qfocusdrv::CDriverClassListElem*>(app->focuserClasses.first);
  ASSERT_NE(fc, nullptr);
  app->SelectFocuserDriver(static_cast<qfocusdrv::CDriverInstanceListElem*>(fc->Instances.first)->Driver);
  app->settings.Imager.Options |= qcamtool::ioRefocus;
  struct Case {
    const char* name;
    uint32_t type;    // "Exposure:" entry
    uint32_t filter;  // "Filter:" entry
    const char* move;  // the focuser's move, empty: none
    const char* setFilter;
  } const cases[] = {
      {"light, filter 3 after filter 1: 5 - 25", 1, 3, "Move -20", "SetFilter 2"},
      {"light, back to filter 2: 25 - 15", 1, 2, "Move 10", "SetFilter 1"},
      {"the same filter again: nothing", 1, 2, "", ""},
      {"a dark frame moves neither", 3, 1, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImagerWindow* w = Ready("f" + std::to_string(n++), c.type);
    ASSERT_NE(w, nullptr);
    vtest::TypeOver(w->timeBox->edit, "0.2");
    w->filterCombo->ChooseItem(c.filter);
    ClearLog();
    GetProcAddressAs<TRigClear>(held.at(1), "RigClearLog")();
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w)) << Log();
    const std::string moves = FocuserLog();
    if (*c.move)
      EXPECT_NE(moves.find(c.move), std::string::npos) << moves;
    else
      EXPECT_EQ(moves.find("Move"), std::string::npos) << moves;
    if (*c.setFilter)
      EXPECT_NE(Log().find(c.setFilter), std::string::npos) << Log();
    else
      EXPECT_EQ(Log().find("SetFilter"), std::string::npos) << Log();
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// Filter offsets in nanometres (5, 15 and 25 um) and a focuser of 2.5 um steps.
class MicrometreFocuserRigImager : public FocuserRigImager {
 protected:
  std::string DriverList() override {
    std::string list = FocuserRigImager::DriverList();
    Set("micrometre", 1);
    Set("offsetscale", 1000);
    GetProcAddressAs<TRigSet>(held.at(1), "RigSet")("int4", 2500);
    return list;
  }
};

TEST_F(MicrometreFocuserRigImager, ANewFilterMovesTheFocuserByTheOffsetInSteps) {
  auto* fc = static_cast<qfocusdrv::CDriverClassListElem*>(app->focuserClasses.first);
  ASSERT_NE(fc, nullptr);
  app->SelectFocuserDriver(static_cast<qfocusdrv::CDriverInstanceListElem*>(fc->Instances.first)->Driver);
  app->settings.Imager.Options |= qcamtool::ioRefocus;
  struct Case {
    const char* name;
    uint32_t type, filter;
    const char* move;
  } const cases[] = {
      {"filter 3 after filter 1: 2 - 10 steps", 1, 3, "Move -8\n"},
      {"back to filter 2: 10 - 6 steps", 1, 2, "Move 4\n"},
      {"a dark frame moves nothing", 3, 1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImagerWindow* w = Ready("m" + std::to_string(n++), c.type);
    ASSERT_NE(w, nullptr);
    vtest::TypeOver(w->timeBox->edit, "0.2");
    w->filterCombo->ChooseItem(c.filter);
    GetProcAddressAs<TRigClear>(held.at(1), "RigClearLog")();
    vtest::Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w)) << Log();
    const std::string moves = FocuserLog();
    if (*c.move)
      EXPECT_NE(moves.find(c.move), std::string::npos) << moves;
    else
      EXPECT_EQ(moves.find("Move"), std::string::npos) << moves;
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// The rig camera's stars blur as the rig focuser leaves its best position.
class AutofocusRig : public FocuserRigImager {
 protected:
  static constexpr long long kBest = 1000;
  void SetUp() override {
    FocuserRigImager::SetUp();
    using TGet = double (*)(const char*);
    GetProcAddressAs<void (*)(TGet)>(held.at(0), "RigFollowFocus")(GetProcAddressAs<TGet>(held.at(1), "RigGet"));
    Set("focusbest", kBest);
    auto* fc = static_cast<qfocusdrv::CDriverClassListElem*>(app->focuserClasses.first);
    ASSERT_NE(fc, nullptr);
    app->SelectFocuserDriver(static_cast<qfocusdrv::CDriverInstanceListElem*>(fc->Instances.first)->Driver);
  }
  void Focuser(const char* key, double v) {
    GetProcAddressAs<void (*)(const char*, double)>(held.at(1), "RigSetReal")(key, v);
  }
  double Position() { return GetProcAddressAs<double (*)(const char*)>(held.at(1), "RigGet")("position"); }
  CImagerWindow* FocusPage() {
    CImagerWindow* w = Open();
    if (!w) return nullptr;
    w->tab->SelectPage(4);
    vtest::PumpUntilIdle();
    vtest::TypeOver(w->focusTimeBox->edit, "0.05");
    vtest::TypeOver(w->focusStepsBox->edit, "10");
    return w;
  }
};

TEST_F(AutofocusRig, TheFocuserEndsNearBestFocus) {
  struct Case {
    const char* name;
    bool fwhm;
    double start;    // from the best position
    bool reverses;   // the first steps blur
  } const cases[] = {
      {"maximum pixel, starting on the blurring side", false, 60, true},
      {"FWHM, starting on the blurring side", true, 60, true},
      {"maximum pixel, starting far on the sharpening side", false, -150, false},
  };
  Set("focusk", 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImagerWindow* w = FocusPage();
    ASSERT_NE(w, nullptr);
    vtest::Press(c.fwhm ? static_cast<vcont::CButton*>(w->fwhmRadio) : static_cast<vcont::CButton*>(w->maxPixelRadio));
    EXPECT_EQ(bool(app->settings.Imager.FocusByFWHM), c.fwhm);
    Focuser("position", kBest + c.start);
    ASSERT_TRUE(On(w->autofocusStart));
    boxes.seen.clear();
    GetProcAddressAs<TRigClear>(held.at(1), "RigClearLog")();
    vtest::Press(w->autofocusStart);
    // The first frames may already have come in.
    EXPECT_EQ(std::string(w->autoFocusMessage).rfind("Searching initial direction", 0), 0u) << w->autoFocusMessage;
    EXPECT_TRUE(On(w->autofocusStop));
    ASSERT_TRUE(WaitIdle(w, 60000)) << FocuserLog();
    vtest::PumpUntilIdle();
    EXPECT_EQ(boxes.All(), "Info|Autofocus Succeeded\nFocuser moved to maximum sharpness position\n");
    EXPECT_STREQ(w->autoFocusMessage, "Maximum found");
    EXPECT_NEAR(Position(), double(kBest), 20.0) << FocuserLog();
    EXPECT_EQ(Count(FocuserLog(), "Move -10\n") > 0, c.reverses) << FocuserLog();
    EXPECT_FALSE(w->historyView->fitYs.empty()) << "the fit is drawn over the history";
    EXPECT_EQ(vtest::LayoutReport(w), "");
    EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/autofocus_" + std::to_string(&c - cases) + ".png").c_str()));
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// Each message a run says stands whole under the autofocus buttons, the
// longest ones too.
TEST_F(AutofocusRig, EveryMessageOfARunIsShownWhole) {
  Set("focusk", 50);
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  Focuser("position", kBest + 60);  // the blurring side: the run turns round
  boxes.seen.clear();
  vtest::Press(w->autofocusStart);
  std::vector<std::string> said;
  std::string longest;
  for (std::string last;;) {
    const bool running = devtest::PumpUntil(
        [&] { return w->autoFocusMessage != last || !w->IsExposureRunning(); }, 60000);
    ASSERT_TRUE(running) << "the run stalled on " << last;
    if (w->autoFocusMessage == last) break;  // ended
    last = w->autoFocusMessage;
    said.push_back(last);
    SCOPED_TRACE(last);
    EXPECT_STREQ(w->autofocusText->text, last.c_str());
    EXPECT_EQ(vtest::LayoutReport(w), "");
    if (last.size() > longest.size()) {
      longest = last;
      EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/autofocus_longest_message.png").c_str()));
    }
  }
  ASSERT_TRUE(WaitIdle(w, 60000));
  std::string all;
  for (const std::string& t : said) all += t + "\n";
  for (const char* kind : {"Searching initial direction, at last 9 samples needed to determine direction\n",
                           "Direction found, blurring, reversing diretcion\n",
                           "Searching maximum, 9 or more samples needed to determine maximum\n", "Maximum found\n"})
    EXPECT_NE(all.find(kind), std::string::npos) << kind << " not among\n" << all;
}

TEST_F(AutofocusRig, RunsThatCannotSucceedEndWithTheirMessage) {
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  // A flat response: nineteen samples, then the direction error.
  Set("focusk", 0);
  Focuser("position", kBest + 60);
  GetProcAddressAs<TRigClear>(held.at(1), "RigClearLog")();
  vtest::Press(w->autofocusStart);
  ASSERT_TRUE(WaitIdle(w, 60000)) << FocuserLog();
  EXPECT_EQ(boxes.All(),
            "Error|Autofocus Error\nCannot determine focusing direction\nIncreasing steps per move could help\n");
  EXPECT_EQ(Count(FocuserLog(), "Move 10\n"), 19u) << FocuserLog();
  // The focuser going away mid-run ends the frames.
  Set("focusk", 50);
  boxes.seen.clear();
  vtest::Press(w->autofocusStart);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->AutoFocusHistoryIndex >= 3; }, 20000));
  GetProcAddressAs<void (*)(const char*, long long)>(held.at(1), "RigSet")("connected", 0);
  ASSERT_TRUE(GetProcAddressAs<int (*)(UINT)>(held.at(1), "RigPost")(qdrv::WmFocuserDisconnected));
  ASSERT_TRUE(WaitIdle(w, 10000));
  vtest::PumpUntilIdle();
  EXPECT_STREQ(w->autoFocusMessage, "Focuser disconnected");
  EXPECT_EQ(w->AutoFocusState, qcamtool::afFocuserDisconnected);
  EXPECT_FALSE(On(w->autofocusStart));
  EXPECT_EQ(boxes.All(), "");
}

// An autofocus that cannot succeed takes the focuser back to where it began;
// a plain focus loop offers Stop Focus only.
TEST_F(AutofocusRig, AFailedRunGoesBackAndAPlainLoopHasOneStop) {
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->autoFocusMessage, "Autofocus stopped");
  Set("focusk", 0);  // no sharpening anywhere: no direction
  Focuser("position", kBest + 60);
  ASSERT_TRUE(devtest::PumpUntil([&] { return std::fabs(Position() - (kBest + 60)) < 0.5; }, 5000));
  vtest::Press(w->autofocusStart);
  EXPECT_TRUE(On(w->autofocusStop)) << "a searching autofocus can be stopped";
  ASSERT_TRUE(WaitIdle(w, 60000));
  EXPECT_NE(boxes.All().find("Cannot determine focusing direction"), std::string::npos) << boxes.All();
  ASSERT_TRUE(devtest::PumpUntil([&] { return std::fabs(Position() - (kBest + 60)) < 0.5; }, 10000))
      << "the focuser stays " << Position() - (kBest + 60) << " steps from its start";
  boxes.seen.clear();
  vtest::Press(w->focusStart);
  ASSERT_TRUE(w->IsExposureRunning());
  EXPECT_TRUE(On(w->focusStop));
  EXPECT_FALSE(On(w->autofocusStop)) << "no autofocus runs";
  vtest::Press(w->focusStop);
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_EQ(boxes.All(), "");
}

// Without a focuser the status says so, also after a focus loop.
TEST_F(RigImager, WithoutAFocuserTheAutofocusSaysSo) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(4);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(w->autofocusText->text, "Focuser disconnected");
  EXPECT_FALSE(On(w->autofocusStart));
  vtest::TypeOver(w->focusTimeBox->edit, "0.05");
  vtest::Press(w->focusStart);
  EXPECT_STREQ(w->autoFocusMessage, "Focuser disconnected");
  EXPECT_TRUE(On(w->focusStop));
  EXPECT_FALSE(On(w->autofocusStop));
  vtest::Press(w->focusStop);
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_STREQ(w->autoFocusMessage, "Focuser disconnected");
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(AutofocusRig, AFitOutsideTheSamplesIsNoMaximum) {
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  // The far tail of a peak before the first sample: falling all the way.
  w->SetAutoFocusState(qcamtool::afFindingSlope);
  w->AutoFocusState = qcamtool::afFindingMaximum;
  GetProcAddressAs<TRigClear>(held.at(1), "RigClearLog")();
  for (int i = 0; i < 24; ++i) w->HandleAutoFocus(100 + 1000 * std::exp(-(i + 10.0) * (i + 10.0) / 200.0));
  double a = 0, mean = 0, sigma = 0;
  ASSERT_TRUE(w->FitGaussian(&a, &mean, &sigma));
  EXPECT_LE(mean, 0) << "the fit is held at the first sample";
  EXPECT_FALSE(w->autoFocusFinished);
  EXPECT_STREQ(w->autoFocusMessage, "Searching maximum, maximum not obvious");
  EXPECT_EQ(Count(FocuserLog(), "Move "), 24u) << "no correction move: " << FocuserLog();
  EXPECT_EQ(boxes.All(), "");
  // Equal values fit nothing; the search goes on until the history is full.
  w->SetAutoFocusState(qcamtool::afFindingSlope);
  w->AutoFocusState = qcamtool::afFindingMaximum;
  for (int i = 0; i < 99; ++i) w->HandleAutoFocus(500);
  EXPECT_FALSE(w->FitGaussian(&a, &mean, &sigma));
  EXPECT_FALSE(w->autoFocusFinished);
  w->HandleAutoFocus(500);
  EXPECT_TRUE(w->autoFocusFinished);
  EXPECT_EQ(boxes.All(), "Error|Autofocus Error\nCannot find maximum sharpness\nIncreasing steps per move could help\n");
}

TEST_F(AutofocusRig, ALongMessageIsCutBetweenCharacters) {
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  std::string text;
  for (int i = 0; i < 80; ++i) text += "\xC2\xB0";  // 160 bytes of degree signs
  for (const std::string& t : {text, "x" + text}) {
    w->SetAutoFocusMessage(uint32_t(t.size()), t.c_str());
    const std::string got = w->autoFocusMessage;
    EXPECT_LE(got.size(), 127u);
    EXPECT_GE(got.size(), 126u);
    EXPECT_EQ(t.compare(0, got.size(), got), 0);
    EXPECT_NE(uint8_t(got.back()), 0xC2) << "no character is cut in two";
    EXPECT_STREQ(w->autofocusText->text, w->autoFocusMessage);
  }
}

TEST(Autofocus, TheDirectionMeansAndTheCorrection) {
  const double h[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  double m[3];
  qcamtool::AutoFocusMeans(h, 9, FALSE, m);  // 4, 3 and 2 samples
  EXPECT_DOUBLE_EQ(m[0], 2.5);
  EXPECT_DOUBLE_EQ(m[1], 6.0);
  EXPECT_DOUBLE_EQ(m[2], 8.5);
  qcamtool::AutoFocusMeans(h, 20, TRUE, m);  // the newest nine in threes
  EXPECT_DOUBLE_EQ(m[0], 13.0);
  EXPECT_DOUBLE_EQ(m[1], 16.0);
  EXPECT_DOUBLE_EQ(m[2], 19.0);
  EXPECT_EQ(qcamtool::AutoFocusCorrection(20, 10, 14.3, FALSE), -57);
  EXPECT_EQ(qcamtool::AutoFocusCorrection(20, 10, 14.3, TRUE), 57);
}

TEST_F(RigImager, TheSelectionOfACameraFrameBecomesTheSubFrame) {
  CImagerWindow* w = Ready("sel");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "0.2");
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  vtest::PumpUntilIdle();
  auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->Pixels, nullptr);
  appcore::TCameraWork& g = app->settings.ImagerCamera;
  // No selection: the whole sensor.
  g.FrameX = 3, g.FrameW = 10;
  w->Send(vcore::evCommand, qcamtool::cmSelectedFrame, nullptr);
  EXPECT_EQ(g.FrameX, 0);
  EXPECT_EQ(g.FrameW, 64);
  // A selection of the frame: its rectangle, cut to fit the sensor.
  v->Selected = 1;
  v->SelectAnchor = {10, 5};
  v->SelectCorner = {30, 25};
  vcom::CRect r;
  v->GetSelectImageRect(&r);
  w->Send(vcore::evCommand, qcamtool::cmSelectedFrame, nullptr);
  EXPECT_EQ(g.FrameX, r.left);
  EXPECT_EQ(g.FrameY, r.top);
  EXPECT_EQ(g.FrameW, r.width);
  EXPECT_EQ(g.FrameD, r.height);
  EXPECT_EQ(w->frameWBox->GetValue(), r.width);
  // A frame of another binning changes nothing.
  g.BinX = g.BinY = 2;
  g.FrameX = 1;
  w->Send(vcore::evCommand, qcamtool::cmSelectedFrame, nullptr);
  EXPECT_EQ(g.FrameX, 1);
  g.BinX = g.BinY = 1;
}

// "Selected Frame" takes the selection of a camera frame only: the same
// frame opened from its file is a picture, not the sensor.
TEST_F(RigImager, AFrameOpenedFromDiskIsNoCameraFrame) {
  CImagerWindow* w = Ready("disk");
  ASSERT_NE(w, nullptr);
  vtest::TypeOver(w->timeBox->edit, "0.2");
  vtest::Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  vtest::PumpUntilIdle();
  auto* shown = static_cast<qimg::CImageView*>(app->activeImageView);
  ASSERT_NE(shown, nullptr);
  const qimg::CPixels* frame = shown->Pixels;
  // A copy of the saved frame, as yesterday's file would be.
  const std::string path = dir + "/yesterday.fits";
  testsupport::WriteFile(path, testsupport::ReadFile(dir + "/disk/f_0000.fits"));
  app->Open(uint32_t(path.size()), path.c_str());
  vtest::PumpUntilIdle();
  auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->Pixels, nullptr);
  ASSERT_NE(v->Pixels, frame) << "the file's image is active";
  ASSERT_EQ(v->Pixels->Width, 64);
  // Of the sensor's size in every respect the check could look at.
  v->Pixels->SensorWidth = 64, v->Pixels->SensorHeight = 48;
  appcore::TCameraWork& g = app->settings.ImagerCamera;
  v->Selected = 1;
  v->SelectAnchor = {10, 5};
  v->SelectCorner = {30, 25};
  g.FrameX = 3, g.FrameY = 2, g.FrameW = 10, g.FrameD = 9;
  w->Send(vcore::evCommand, qcamtool::cmSelectedFrame, nullptr);
  EXPECT_EQ(g.FrameX, 3);
  EXPECT_EQ(g.FrameY, 2);
  EXPECT_EQ(g.FrameW, 10);
  EXPECT_EQ(g.FrameD, 9);
}

}  // namespace
