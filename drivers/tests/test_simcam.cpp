// The simulated camera as the host sees it: copied with its own simcam.ini into a
// private folder, loaded by absolute path and called through the interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "runlib/LibProc.h"
#include "win/module.h"

namespace {

using qdrv::THandle;

// The plug-in's enumeration callback is a plain function that gets nothing but the id, so the
// place to collect into has to be global. It is null outside a test, and Collect then ignores the
// call.
std::vector<uint32_t>* Reported = nullptr;
void Collect(uint32_t id) {
  if (Reported) Reported->push_back(id);
}
// Returns the same seed on each call, so the random numbers, and with them the frames, repeat from
// run to run.
uint32_t FixedSeed() { return 20261217u; }

struct Star {
  int x, y;  // top-left pixel of the 2 x 2 core
};

// Holds what one test of the camera needs: a private folder, the host, the bound functions and the
// ids reported last. SetUp does not load the plug-in, because the ini differs between tests; each
// test calls Load first, then Open or Enumerate, then works through the handle. The pointers in
// cam belong to the loaded library and must be bound again after a reload.
class SimCam : public ::testing::Test {
 public:
  qdrvtest::CTempFolder dir;
  qdrvtest::CTestHost host;
  qdrv::cam::TProcs cam;
  std::vector<uint32_t> ids;
  Lib::RandomSeedSource oldSeed = nullptr;

  void SetUp() override {
    Reported = &ids;
    oldSeed = Lib::SetRandomSeedSource(&FixedSeed);
  }
  void TearDown() override {
    // The seed source is global, so the previous one is put back for the tests that run
    // afterwards.
    Lib::SetRandomSeedSource(oldSeed);
    Reported = nullptr;
  }

  // Copies the plug-in (and, when given, its ini) into the private folder and loads it.
  void Load(const char* ini) {
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/simcam.so", dir.File("simcam.so")));
    // Null writes no ini at all, which is a case of its own: the driver then offers its default
    // camera.
    if (ini) {
      ASSERT_TRUE(qdrvtest::WriteFile(dir.File("simcam.ini"), ini));
    }
    ASSERT_TRUE(host.Load(dir.File("simcam.so")));
    ASSERT_TRUE(host.CheckCamera().isCamera);
    cam = host.Bind<qdrv::cam::TProcs>();
  }
  std::vector<uint32_t> Enumerate() {
    // Collect only appends, so without this the ids of an earlier enumeration would be counted
    // again.
    ids.clear();
    cam.Enumerate(&Collect);
    return ids;
  }
  // Enumeration must come first: Initialize finds only ids that are already in the plug-in's list,
  // which is empty after loading. An unknown id gives NoHandle.
  THandle Open(uint32_t id = 0) {
    Enumerate();
    return cam.Initialize(id);
  }
  // The third argument is the highest index that may be written and not the size, hence 63 for 64
  // bytes.
  std::string Text(THandle h, uint32_t index) {
    char buf[64] = {};
    if (!cam.GetStringParameter(h, index, 63, buf)) return "<failed>";
    return buf;
  }
  // A failed call is recorded but does not end the test; the odd starting value then makes the
  // next comparison fail as well.
  int32_t Int(THandle h, uint32_t index) {
    int32_t v = -12345;
    EXPECT_TRUE(cam.GetIntegerParameter(h, index, &v)) << index;
    return v;
  }
  // Reads a frame; the vector is empty when GetImage fails.
  std::vector<uint16_t> Image(THandle h, int x, int y, int w, int d, uint32_t size) {
    // The extra element covers an odd byte count, which the tests use to ask with one byte too
    // few: 7 bytes give 3 + 1 elements, or 8 bytes.
    std::vector<uint16_t> px(size / 2 + 1, 0);
    if (!cam.GetImage(h, x, y, w, d, size, px.data())) return {};
    px.resize(size / 2);
    return px;
  }
  // Stars of amplitude a: the first core pixel (row by row) of value a + 2000 or + 2001.
  static bool FindStar(const std::vector<uint16_t>& px, int w, int d, uint16_t a, Star* s) {
    // The scan runs row by row from the top, so the first match is the top-left pixel of the core.
    // For amplitude 1000 it looks for 3000 or 3001. On failure *s is left as it was.
    for (int y = 0; y < d; y++)
      for (int x = 0; x < w; x++)
        if (px[size_t(y) * w + x] == a + 2000 || px[size_t(y) * w + x] == a + 2001) {
          *s = Star{x, y};
          return true;
        }
    return false;
  }
};

// Every edge case of the camera's behaviour, each on a fresh load.
struct EdgeCase {
  const char* name;
  const char* ini;  // null: no ini file
  // Gets the fixture of its own row, already loaded with the row's ini.
  std::function<void(SimCam&)> check;
};

// The fixture in a form that can be created by hand, once per table row. The empty TestBody is
// needed because the base class leaves it abstract, and Run calls SetUp and TearDown itself
// because the framework does so only for tests it has created.
class SimCamEdge : public SimCam {
 public:
  void TestBody() override {}
  void Run(const EdgeCase& c) {
    SetUp();
    Load(c.ini);
    // A failed ASSERT inside Load returns from Load alone. Without this test the check would go on
    // to call through function pointers that were never bound.
    if (!HasFatalFailure()) c.check(*this);
    TearDown();
  }
};

TEST(SimCamEdges, Table) {
  // Two rows depend on the section numbers. With camera1 written before camera0 the ids are still
  // expected as 3, 1, so the number decides and not the place in the file. With a count of
  // 4294967295 the section 4294967294 is the last one allowed, and it must be found without trying
  // all the numbers before it.
  const EdgeCase cases[] = {
      {"no ini: one default camera", nullptr,
       [](SimCam& t) {
         EXPECT_EQ(t.Enumerate(), std::vector<uint32_t>{0});
         THandle h = t.cam.Initialize(0);
         ASSERT_NE(h, qdrv::NoHandle);
         EXPECT_EQ(t.Int(h, 1), 512);
         EXPECT_EQ(t.Int(h, 2), 512);
         EXPECT_EQ(t.Int(h, 3), 9000);
         EXPECT_EQ(t.Int(h, 4), 9000);
         EXPECT_EQ(t.Text(h, 0), "Virtual Default");
         EXPECT_EQ(t.Text(h, 1), "Quorvane Zuvuzozavov");
         EXPECT_EQ(t.Text(h, 2), "Virtual Serial");
         EXPECT_EQ(t.Text(h, 3), "Virtual Gauss");
       }},
      {"no ini: a rescan reports the default camera again, once", nullptr,
       [](SimCam& t) {
         EXPECT_EQ(t.Enumerate(), std::vector<uint32_t>{0});
         THandle h = t.cam.Initialize(0);
         EXPECT_EQ(t.Enumerate(), std::vector<uint32_t>{0});
         // A rescan neither adds the camera a second time nor replaces it: the same id still leads
         // to the same handle.
         EXPECT_EQ(t.cam.Initialize(0), h);
       }},
      {"cameras=2 with only section 1", "[driver]\ncameras=2\n[camera1]\nid=7\nname=Second\n",
       [](SimCam& t) {
         // A count of 2 allows the sections 0 and 1. Section 0 is missing and is passed over, and
         // no default camera takes its place.
         EXPECT_EQ(t.Enumerate(), std::vector<uint32_t>{7});
         THandle h = t.cam.Initialize(7);
         ASSERT_NE(h, qdrv::NoHandle);
         EXPECT_EQ(t.Text(h, 0), "Second");
         // The id comes from the section's id key; the section number is not accepted in its
         // stead.
         EXPECT_EQ(t.cam.Initialize(0), qdrv::NoHandle);
       }},
      {"sections past the count and odd names are skipped",
       "[driver]\ncameras=2\n[camera2]\nid=2\n[camera01]\nid=9\n[camera1]\nid=1\n[camera0]\nid=3\n",
       [](SimCam& t) { EXPECT_EQ(t.Enumerate(), (std::vector<uint32_t>{3, 1})); }},
      {"a huge count is no huge loop", "[driver]\ncameras=4294967295\n[camera4294967294]\nid=4\n",
       [](SimCam& t) { EXPECT_EQ(t.Enumerate(), std::vector<uint32_t>{4}); }},
      {"twice reports twice; Initialize takes the first",
       "[driver]\ncameras=2\n[camera0]\nid=5\nname=First\n[camera1]\nid=5\nname=Other\n",
       [](SimCam& t) {
         EXPECT_EQ(t.Enumerate(), (std::vector<uint32_t>{5, 5}));
         // Both entries with the same id are kept, but a rescan must not let them grow to four.
         EXPECT_EQ(t.Enumerate(), (std::vector<uint32_t>{5, 5}));
         THandle h = t.cam.Initialize(5);
         EXPECT_EQ(t.Text(h, 0), "First");
       }},
      {"keys: texts cut to 31, height for depth, shutter",
       "[driver]\ncameras=1\n[camera0]\nid=3\nname=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n"
       "serial=S-1\nchip=C-1\nwidth=640\nheight=480\npixel_size=5400\nshutter=FALSE\n",
       [](SimCam& t) {
         THandle h = t.Open(3);
         // The name in the ini has 36 characters; the 26 letters and five of the digits make up
         // the 31 that are kept.
         EXPECT_EQ(t.Text(h, 0), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
         EXPECT_EQ(t.Text(h, 2), "S-1");
         EXPECT_EQ(t.Text(h, 3), "C-1");
         EXPECT_EQ(t.Int(h, 0), 3);
         EXPECT_EQ(t.Int(h, 1), 640);
         // The ini says height and not depth, so this shows that either key sets the sensor's
         // depth.
         EXPECT_EQ(t.Int(h, 2), 480);
         EXPECT_EQ(t.Int(h, 3), 5400);
         uint8_t b = 9;
         EXPECT_TRUE(t.cam.GetBooleanParameter(h, 3, &b));
         EXPECT_EQ(b, 0);
       }},
      {"SetBinning (0, 7) gives 1 x 4", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         // Factors outside the range are brought to its nearest end: 0 becomes 1 and 7 becomes 4,
         // which leaves 512 / 4 = 128 rows.
         ASSERT_TRUE(t.cam.SetBinning(h, 0, 7));
         // Binned: 512 x 128. A full request is cut to that; y 128 is outside.
         EXPECT_FALSE(t.Image(h, 0, 0, 512, 512, 2 * 512 * 128).empty());
         // The cut frame needs 2 * 512 * 128 = 131072 bytes, and a buffer one byte shorter is
         // refused.
         EXPECT_TRUE(t.Image(h, 0, 0, 512, 512, 2 * 512 * 128 - 1).empty());
         EXPECT_TRUE(t.Image(h, 0, 128, 1, 1, 2).empty());
         EXPECT_FALSE(t.Image(h, 511, 127, 1, 1, 2).empty());
       }},
      {"y at the binned depth fails; x + w beyond the width is cut", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         // Coordinates start at 0, so 512 is the first row and, in the next line, the first column
         // outside the sensor.
         EXPECT_TRUE(t.Image(h, 0, 512, 10, 10, 200).empty());
         EXPECT_TRUE(t.Image(h, 512, 0, 10, 10, 200).empty());
         // From column 500 just 12 of the 100 requested columns exist. The size is checked against
         // the cut frame: 240 bytes are enough and 239 are not.
         EXPECT_FALSE(t.Image(h, 500, 0, 100, 10, 2 * 12 * 10).empty());
         EXPECT_TRUE(t.Image(h, 500, 0, 100, 10, 2 * 12 * 10 - 1).empty());
       }},
      {"a 512 x 512 frame reads out in at least 262 ms", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         auto t0 = std::chrono::steady_clock::now();
         EXPECT_FALSE(t.Image(h, 0, 0, 512, 512, 2 * 512 * 512).empty());
         auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
         // The frame has 262144 pixels, so this bound corresponds to a readout of about one
         // million pixels per second.
         EXPECT_GE(ms.count(), 262);
       }},
      {"speed 0 reads at the default speed", "[driver]\ncameras=1\n[camera0]\nspeed=0\nwidth=100\ndepth=100\n",
       [](SimCam& t) {
         THandle h = t.Open();
         auto t0 = std::chrono::steady_clock::now();
         EXPECT_FALSE(t.Image(h, 0, 0, 100, 100, 20000).empty());
         auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
         // 10000 pixels at the default rate of about a million per second take 10 ms. A speed of 0
         // must not end up as a division by zero or as no delay at all.
         EXPECT_GE(ms.count(), 10);
       }},
      {"start during a running exposure fails; abort makes ready", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         // A minute is far longer than the test takes, so the exposure is certainly still running
         // when the second start is tried.
         ASSERT_TRUE(t.cam.StartExposure(h, 60.0, 1, 0, 0, 64, 64));
         EXPECT_FALSE(t.cam.StartExposure(h, 0.1, 1, 0, 0, 64, 64));
         uint8_t ready = 9;
         ASSERT_TRUE(t.cam.ImageReady(h, &ready));
         EXPECT_EQ(ready, 0);
         ASSERT_TRUE(t.cam.AbortExposure(h, 0));
         ASSERT_TRUE(t.cam.ImageReady(h, &ready));
         // An aborted exposure counts as ready, and the camera accepts a new start.
         EXPECT_EQ(ready, 1);
         EXPECT_TRUE(t.cam.StartExposure(h, 0.1, 1, 0, 0, 64, 64));
       }},
      {"MoveTelescope (4999, -5000): x unchanged, y one lower", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         Star a{}, b{};
         auto before = t.Image(h, 0, 0, 512, 512, 2 * 512 * 512);
         ASSERT_TRUE(SimCam::FindStar(before, 512, 512, 1000, &a));
         // 5000 ms move the stars by one pixel and the fraction is dropped: 4999 gives 0 and -5000
         // gives -1.
         ASSERT_TRUE(t.cam.MoveTelescope(h, 4999, -5000));
         auto after = t.Image(h, 0, 0, 512, 512, 2 * 512 * 512);
         ASSERT_TRUE(SimCam::FindStar(after, 512, 512, 1000, &b));
         EXPECT_EQ(b.x, a.x);
         EXPECT_EQ(b.y, a.y - 1);
       }},
      {"a 60 x 60 sub-frame is noise only", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         auto px = t.Image(h, 0, 0, 60, 60, 2 * 60 * 60);
         ASSERT_EQ(px.size(), 3600u);
         // The noise lies around 100 with a deviation of 10, so 300 is 20 deviations away, while
         // star pixels start at 1000.
         for (uint16_t v : px) ASSERT_LT(v, 300);
       }},
      {"the first star: core 3000/3001, 1000 beside it", nullptr,
       [](SimCam& t) {
         THandle h = t.Open();
         auto px = t.Image(h, 0, 0, 512, 512, 2 * 512 * 512);
         Star s{};
         ASSERT_TRUE(SimCam::FindStar(px, 512, 512, 1000, &s));
         // The star is placed at 50, 50 with a jitter of up to one pixel, so the position is
         // checked with that margin and all further pixels relative to the one found.
         EXPECT_LE(std::abs(s.x - 50), 1);
         EXPECT_LE(std::abs(s.y - 50), 1);
         auto at = [&](int x, int y) { return px[size_t(y) * 512 + x]; };
         for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
           EXPECT_GE(at(s.x + dx, s.y + dy), 3000);
           EXPECT_LE(at(s.x + dx, s.y + dy), 3001);
         }
         // The eight pixels that share an edge with the 2 x 2 core. The four diagonal corners are
         // left out.
         for (auto [dx, dy] : {std::pair{-1, 0}, {-1, 1}, {2, 0}, {2, 1}, {0, -1}, {1, -1}, {0, 2}, {1, 2}})
           EXPECT_EQ(at(s.x + dx, s.y + dy), 1000) << dx << "," << dy;
         // The other two stars sit at the fixed distances from the first.
         Star s2{}, s3{};
         ASSERT_TRUE(SimCam::FindStar(px, 512, 512, 2000, &s2));
         ASSERT_TRUE(SimCam::FindStar(px, 512, 512, 3000, &s3));
         // The distances are exact although the position is not, because one jitter applies to all
         // the stars of a frame.
         EXPECT_EQ(s2.x - s.x, 400);
         EXPECT_EQ(s2.y - s.y, 100);
         EXPECT_EQ(s3.x - s.x, 100);
         EXPECT_EQ(s3.y - s.y, 300);
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per row brings a new folder, host and library load, so no row sees the camera
    // list or binning of another.
    SimCamEdge t;
    t.Run(c);
  }
}

TEST_F(SimCam, UnknownIdAndHandlesFail) {
  Load(nullptr);
  Enumerate();
  EXPECT_EQ(cam.Initialize(1), qdrv::NoHandle);
  int32_t v = 0;
  // A handle that was never given out has to be refused before it is used; the values here are the
  // no-handle mark, zero and an arbitrary number.
  EXPECT_FALSE(cam.GetIntegerParameter(qdrv::NoHandle, 1, &v));
  EXPECT_FALSE(cam.GetIntegerParameter(0, 1, &v));
  EXPECT_FALSE(cam.GetIntegerParameter(0x1000, 1, &v));
  cam.Release(qdrv::NoHandle);  // ignored
  THandle h = cam.Initialize(0);
  // The valid integer indexes have a gap: 16 is refused although 131 to 133 below are valid, and
  // 137 is refused again.
  EXPECT_FALSE(cam.GetIntegerParameter(h, 16, &v));
  EXPECT_FALSE(cam.GetIntegerParameter(h, 137, &v));
  uint8_t b = 0;
  EXPECT_TRUE(cam.GetBooleanParameter(h, 11, &b));
  EXPECT_FALSE(cam.GetBooleanParameter(h, 12, &b));
  float f = 0;
  EXPECT_FALSE(cam.GetValue(h, 4, &f));
  EXPECT_TRUE(cam.GetValue(h, 11, &f));
  EXPECT_GE(f, 0.395f);
  EXPECT_LE(f, 0.595f);
  // There are two read modes, 0 and 1, so 2 is the first invalid one.
  EXPECT_FALSE(cam.SetReadMode(h, 2));
  EXPECT_TRUE(cam.SetReadMode(h, 1));
  // The version the build stamped is the driver version.
  EXPECT_EQ(Int(h, 131), TAVO_VERSION_MAJOR);
  EXPECT_EQ(Int(h, 132), TAVO_VERSION_MINOR);
  EXPECT_EQ(Int(h, 133), TAVO_VERSION_PATCH);
  cam.Release(h);
  EXPECT_TRUE(cam.GetIntegerParameter(h, 1, &v)) << "Release frees nothing";
}

// Registering a window is what triggers the message. The camera's handle travels in lParam, and
// wParam is 0.
TEST_F(SimCam, ConnectedIsPostedOnceWithTheHandleAndNeverToWindowZero) {
  Load(nullptr);
  THandle h = Open();
  ASSERT_TRUE(cam.RegisterNotifyHWND(h, host.Window()));
  host.Pump(100);
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].window, host.Window());
  EXPECT_EQ(host.Messages()[0].message, qdrv::WmCameraConnected);
  EXPECT_EQ(host.Messages()[0].wParam, 0u);
  EXPECT_EQ(THandle(host.Messages()[0].lParam), h);
  host.ClearMessages();
  // PostMessage with a null window would post to the queue of the calling thread, so the driver
  // has to leave the call out altogether.
  ASSERT_TRUE(cam.RegisterNotifyHWND(h, nullptr));
  host.Pump(100);
  EXPECT_TRUE(host.Messages().empty()) << "nothing, not even to the caller's own queue";
}

// Goes through start, poll and read in the order a host uses them, with the calls that come too
// early tried on the way. Of the lengths refused at the end, 5e6 s would be 5e9 ms, more than the
// 4294967295 that 32 bits can hold.
TEST_F(SimCam, StartAndPollExposure) {
  Load(nullptr);
  THandle h = Open();
  uint8_t ready = 9;
  ASSERT_TRUE(cam.ImageReady(h, &ready));
  EXPECT_EQ(ready, 0) << "no exposure yet";
  std::vector<uint16_t> px(100 * 50);
  // ReadImage has no rectangle arguments and uses the one given to StartExposure, so it must fail
  // before the first start.
  EXPECT_FALSE(cam.ReadImage(h, uint32_t(px.size() * 2), px.data())) << "no rectangle yet";
  ASSERT_TRUE(cam.StartExposure(h, 0.2, 1, 10, 20, 100, 50));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(cam.StartExposure(h, 0.2, 1, 10, 20, 100, 50));
  ASSERT_TRUE(cam.ImageReady(h, &ready));
  EXPECT_EQ(ready, 0);
  // The time limit keeps the test from hanging if the exposure never becomes ready.
  while (!ready && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(cam.ImageReady(h, &ready));
  }
  EXPECT_EQ(ready, 1);
  // The clock is started after StartExposure has returned, so slightly less than the full 200 ms
  // may be measured.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  EXPECT_TRUE(cam.ReadImage(h, uint32_t(px.size() * 2), px.data()));
  EXPECT_FALSE(cam.ReadImage(h, uint32_t(px.size() * 2 - 1), px.data()));
  // Lengths that do not fit the millisecond counter are refused.
  for (double s : {-1.0, std::nan(""), 5e6, 1e300}) EXPECT_FALSE(cam.StartExposure(h, s, 1, 0, 0, 8, 8)) << s;
}

TEST_F(SimCam, GetImageRefusesBadRectanglesWithoutWriting) {
  // The sensor is made larger than 70000 x 70000 so that this rectangle is not cut down first. It
  // needs 9800000000 bytes, which wraps to 1210065408 in 32 bits and would then seem to fit the
  // stated size.
  Load("[driver]\ncameras=1\n[camera0]\nwidth=100000\ndepth=100000\nspeed=4294967295\n");
  THandle h = Open();
  struct Case {
    int x, y, w, d;
    uint32_t size;
  } const cases[] = {
      {-1, 0, 4, 4, 32}, {0, -1, 4, 4, 32}, {0, 0, 0, 4, 32}, {0, 0, 4, 0, 32},
      {0, 0, -2, -2, 32},                            // two negatives make a positive area
      {0, 0, 70000, 70000, 0xFFFFFFFFu},             // 2 w d wraps in 32 bits
      {-2147483647 - 1, 0, 4, 4, 32},
  };
  for (const Case& c : cases) {
    // The buffer holds exactly the 4 x 4 pixels that most of the cases pretend to have; the
    // pattern shows any write before the refusal.
    std::vector<uint16_t> px(16, 0x5A5A);
    EXPECT_FALSE(cam.GetImage(h, c.x, c.y, c.w, c.d, c.size, px.data())) << c.x << " " << c.w;
    for (uint16_t v : px) ASSERT_EQ(v, 0x5A5A);
  }
}

TEST_F(SimCam, NoiseAwayFromTheStarsAndGuidePulses) {
  Load(nullptr);
  THandle h = Open();
  // 512 x 40: the stars need a depth of more than 66, so this is noise only.
  auto px = Image(h, 0, 0, 512, 40, 2 * 512 * 40);
  ASSERT_EQ(px.size(), 512u * 40);
  double sum = 0, sq = 0;
  for (uint16_t v : px) sum += v;
  double mean = sum / px.size();
  for (uint16_t v : px) sq += (v - mean) * (v - mean);
  double sigma = std::sqrt(sq / (px.size() - 1));
  // With 20480 pixels the mean scatters by only about 10 / sqrt(20480) = 0.07, so a margin of 1 is
  // wide.
  EXPECT_NEAR(mean, 100.0, 1.0);
  EXPECT_NEAR(sigma, 10.0, 1.0);

  // One pulse of 5000 ms in right ascension moves every star one pixel right.
  Star a[3], b[3];
  // The two frames have the same size because the jitter depends on the number of draws; otherwise
  // the exact comparison of positions below would not hold.
  auto before = Image(h, 0, 0, 512, 512, 2 * 512 * 512);
  ASSERT_TRUE(cam.MoveTelescope(h, 5000, 0));
  auto after = Image(h, 0, 0, 512, 512, 2 * 512 * 512);
  const uint16_t amplitudes[3] = {1000, 2000, 3000};
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(FindStar(before, 512, 512, amplitudes[i], &a[i]));
    ASSERT_TRUE(FindStar(after, 512, 512, amplitudes[i], &b[i]));
    EXPECT_EQ(b[i].x, a[i].x + 1);
    EXPECT_EQ(b[i].y, a[i].y);
  }
  // Stars are placed in the requested rectangle, not on the sensor.
  auto sub = Image(h, 7, 3, 500, 420, 2 * 500 * 420);
  Star s{};
  // The pulse above has moved the star from 50 to 51. Its position in the frame is not reduced by
  // the rectangle's origin 7, 3, as it would be for a star fixed to the sensor.
  ASSERT_TRUE(FindStar(sub, 500, 420, 1000, &s));
  // (The jitter depends on how many draws the frame took.)
  EXPECT_LE(std::abs(s.x - 51), 1);
  EXPECT_LE(std::abs(s.y - 50), 1);
}

TEST_F(SimCam, TextOutputsStayInsideTheirBuffers) {
  Load(nullptr);
  THandle h = Open();
  // Wraps calls with different signatures into one form, so that the same buffer check runs over
  // all of them.
  struct Case {
    const char* what;
    std::function<void(uint32_t, char*)> call;
  } const cases[] = {
      {"description", [&](uint32_t hi, char* b) { cam.GetStringParameter(h, 0, hi, b); }},
      {"manufacturer", [&](uint32_t hi, char* b) { cam.GetStringParameter(h, 1, hi, b); }},
      {"serial", [&](uint32_t hi, char* b) { cam.GetStringParameter(h, 2, hi, b); }},
      {"sensor", [&](uint32_t hi, char* b) { cam.GetStringParameter(h, 3, hi, b); }},
      {"read mode", [&](uint32_t hi, char* b) { cam.EnumerateReadModes(h, 1, hi, b); }},
      {"filter", [&](uint32_t hi, char* b) {
         uint32_t c;
         cam.EnumerateFilters(h, 0, hi, b, &c);
       }},
      {"error", [&](uint32_t hi, char* b) { cam.GetLastErrorString(h, hi, b); }},
  };
  for (const Case& c : cases) {
    for (uint32_t high : {0u, 1u, 3u, 7u, 63u}) {
      // The text area of high + 1 bytes lies between two guards of 16 bytes each. With high 0
      // there is room for a single byte.
      std::vector<unsigned char> buf(high + 1 + 32, 0xA5);
      c.call(high, reinterpret_cast<char*>(buf.data() + 16));
      for (size_t i = 0; i < 16; i++) {
        ASSERT_EQ(buf[i], 0xA5) << c.what << " " << high;
        // The second guard starts right after the last byte the driver may write, at 16 + high +
        // 1.
        ASSERT_EQ(buf[16 + high + 1 + i], 0xA5) << c.what << " " << high;
      }
    }
  }
  char text[64];
  cam.GetLastErrorString(h, 63, text);
  EXPECT_STREQ(text, "No error");
  uint32_t colour = 0;
  ASSERT_TRUE(cam.EnumerateFilters(h, 3, 63, text, &colour));
  EXPECT_STREQ(text, "Blue");
  // The colour has blue in the highest of its three bytes, the order of a Windows COLORREF.
  EXPECT_EQ(colour, 0xFF0000u);
  EXPECT_FALSE(cam.EnumerateFilters(h, 5, 63, text, &colour));
  ASSERT_TRUE(cam.EnumerateReadModes(h, 1, 63, text));
  EXPECT_STREQ(text, "Low Noise");
  EXPECT_FALSE(cam.EnumerateReadModes(h, 2, 63, text));
}

// One thread rescans while three others look up the camera, read frames and set the binning, all
// on the same plug-in. Binned 2 x 2 the sensor is still 256 x 256, so the 40 x 30 frame fits at
// any moment, and the reported width stays 512 whatever the binning.
TEST_F(SimCam, EnumerateInitializeAndReadOutOnFourThreads) {
  Load(nullptr);
  // Fills the list before the threads start; otherwise the first Initialize could run ahead of the
  // first scan and fail.
  ASSERT_NE(Open(), qdrv::NoHandle);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; i++) {
        if (t == 0) {
          // With a null callback the scan still runs but reports nothing, so the shared ids vector
          // is not touched from this thread.
          cam.Enumerate(nullptr);
          continue;
        }
        THandle h = cam.Initialize(0);
        std::vector<uint16_t> px(40 * 30);
        int32_t w = 0;
        if (h == qdrv::NoHandle || !cam.GetImage(h, 0, 0, 40, 30, uint32_t(px.size() * 2), px.data()) ||
            !cam.GetIntegerParameter(h, 1, &w) || w != 512 || !cam.SetBinning(h, 2, 2))
          failures++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // After all the concurrent scans the camera must still be listed exactly once.
  EXPECT_EQ(Enumerate(), std::vector<uint32_t>{0});
  EXPECT_NE(cam.Initialize(0), qdrv::NoHandle);
}

TEST_F(SimCam, ReloadStartsWithAnEmptyList) {
  Load(nullptr);
  ASSERT_NE(Open(), qdrv::NoHandle);
  host.Unload();
  ASSERT_TRUE(host.Load(dir.File("simcam.so")));
  // The old pointers led into the library that was just unloaded.
  cam = host.Bind<qdrv::cam::TProcs>();
  // The camera list lives in the plug-in, so after a reload the id is unknown until the next
  // enumeration.
  EXPECT_EQ(cam.Initialize(0), qdrv::NoHandle);
  EXPECT_EQ(Enumerate(), std::vector<uint32_t>{0});
  EXPECT_NE(cam.Initialize(0), qdrv::NoHandle);
}

TEST_F(SimCam, OffersExactlyTheClearAndReadAndStartAndPollStyles) {
  Load(nullptr);
  qdrv::cam::TCameraContract c = host.CheckCamera();
  EXPECT_TRUE(c.isCamera);
  EXPECT_FALSE(c.textNamed);
  EXPECT_TRUE(c.clearIsCCD);
  // Compared for equality, so offering a further style fails the test just as a missing one does.
  EXPECT_EQ(c.styles, uint32_t(qdrv::cam::StyleClearAndRead | qdrv::cam::StyleStartAndPoll));
  // The camera has no configuration call, and the binding shows this as a null pointer.
  EXPECT_EQ(cam.Configure, nullptr);
}

}  // namespace

namespace {

// As the driver list names it: "simcam.dll" is the simcam.so beside the program,
// with the simcam.ini shipped beside it.
TEST(SimCamByName, LoadsFromTheProgramFolderWithItsShippedIni) {
  std::vector<uint32_t> ids;
  // This test does not use the fixture, so it sets the target of Collect itself and resets it at
  // the end, before the local vector is gone.
  Reported = &ids;
  qdrvtest::CTestHost host;
  ASSERT_TRUE(host.Load("simcam.dll"));
  char path[4096] = {};
  ASSERT_GT(GetModuleFileNameA(host.Module(), path, sizeof path), 0u);
  // Checks which file was really loaded: the name with .dll has to lead to the .so beside the
  // program, not to another copy found on a search path.
  EXPECT_EQ(std::string(path), qdrvtest::ProgramFolder() + "/simcam.so");
  auto cam = host.Bind<qdrv::cam::TProcs>();
  cam.Enumerate(&Collect);
  EXPECT_EQ(ids, std::vector<uint32_t>{0});
  THandle h = cam.Initialize(0);
  char text[64] = {};
  ASSERT_TRUE(cam.GetStringParameter(h, 0, 63, text));
  EXPECT_STREQ(text, "Virtual Default");
  Reported = nullptr;
}

}  // namespace
