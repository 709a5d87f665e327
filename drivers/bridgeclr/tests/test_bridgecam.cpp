// The camera bridge plug-in, loaded as the host loads it, on the fake
// Alpaca camera and filter wheel.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"

namespace {

using bridgetest::CFakeAlpaca;
using Clock = std::chrono::steady_clock;
using qdrv::TResult;

// The enumeration callback receives no context argument, so its results land in this file-scope
// list. It outlives a single test, which is why it is cleared before each EnumerateString call.
std::vector<std::string> listed;
void Listed(uint32_t, const char* text) { listed.emplace_back(text); }

// Each test gets its own settings, fake server and host. Members are destroyed in reverse order of
// declaration, so the host that loaded the plug-in goes first, then the fake server, and the
// settings last.
class BridgeCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/bridgecam.so"));
    procs = host.Bind<qdrv::cam::TProcs>();
    // One id names two devices, the camera and its wheel, joined by a slash; a single
    // InitializeString call opens both.
    id = fake.Address("camera") + "/" + fake.Address("filterwheel");
  }
  testsupport::CPrivateSettings settings;
  CFakeAlpaca fake;
  qdrvtest::CTestHost host;
  qdrv::cam::TProcs procs;
  std::string id;
};

TEST_F(BridgeCamera, OpensListsAndReportsConnection) {
  EXPECT_TRUE(host.CheckCamera().isCamera);
  qdrv::THandle h = procs.InitializeString(static_cast<uint32_t>(id.size()), id.c_str());
  ASSERT_EQ(h, 1u);
  listed.clear();
  procs.EnumerateString(Listed);
  EXPECT_EQ(listed, std::vector<std::string>{id});
  // Connected before a window was known: told when the window comes.
  EXPECT_EQ(procs.RegisterNotifyHWND(h, host.Window()), 1);
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 500));
  EXPECT_EQ(host.Messages().back().lParam, 1);

  // No call is made on the handle between this change and the message, so the plug-in has to
  // notice the loss by itself while the host pumps.
  fake.Config(R"({"state": {"camera/0/connected": false}})");
  auto t = Clock::now();
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraDisconnected, 3000));
  // The wait above allows 3000 ms, so a message that takes between 2500 and 3000 ms fails only
  // here, which tells a late message from a lost one.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 2500);
  // Starts at 1 so that the 0 expected below can only come from the call. The query itself still
  // succeeds on a camera that has gone.
  uint8_t b = 1;
  EXPECT_EQ(procs.GetBooleanParameter(h, qdrv::cam::BoolConnected, &b), 1);
  EXPECT_EQ(b, 0);
  procs.Release(h);
}

// Closing a camera and wheel that have gone silent: each disconnect is tried,
// for a second at most, not for the whole transfer time-out.
TEST_F(BridgeCamera, ReleaseOfASilentCameraTriesItsDisconnectBriefly) {
  qdrv::THandle h = procs.InitializeString(static_cast<uint32_t>(id.size()), id.c_str());
  ASSERT_EQ(h, 1u);
  // The stall is set only after InitializeString has returned, so opening is not held up and
  // Release is the call that meets it.
  fake.Config(R"({"stall": {"camera/0/connected": 3600, "filterwheel/0/connected": 3600}})");
  auto t = Clock::now();
  procs.Release(h);
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
  std::printf("Release of a silent camera and wheel: %ld ms\n", ms);
  // Two disconnects of at most a second each make about 2000 ms; the rest is slack for a busy
  // machine.
  EXPECT_LT(ms, 3000);
  const std::string asked = fake.Requests();
  // The time check alone would also pass if Release skipped the disconnects, so the log must show
  // Connected set to False for both devices.
  EXPECT_NE(asked.find("\"/api/v1/camera/0/connected\", \"params\": {\"Connected\": \"False\""), std::string::npos)
      << asked;
  EXPECT_NE(asked.find("\"/api/v1/filterwheel/0/connected\", \"params\": {\"Connected\": \"False\""),
            std::string::npos);
}

TEST_F(BridgeCamera, ParametersFiltersAndImages) {
  qdrv::THandle h = procs.InitializeString(static_cast<uint32_t>(id.size()), id.c_str());
  ASSERT_EQ(h, 1u);
  struct TBool {
    uint32_t index;
    // The result is the call's return and the value is the byte it writes: BoolFan is answered (1)
    // with the value 0, while index 11 is refused (0).
    uint8_t result, value;
  } booleans[] = {{qdrv::cam::BoolFilterWheel, 1, 1}, {qdrv::cam::BoolSubFrames, 1, 1},
                  {qdrv::cam::BoolShutter, 1, 1},     {qdrv::cam::BoolFan, 1, 0},
                  {qdrv::cam::BoolGuidePort, 1, 1},   {11, 0, 0}};
  for (const auto& c : booleans) {
    SCOPED_TRACE(c.index);
    // Neither 0 nor 1, so a byte left alone would show. The refused index 11 must still overwrite
    // it with 0.
    uint8_t v = 7;
    EXPECT_EQ(procs.GetBooleanParameter(h, c.index, &v), c.result);
    EXPECT_EQ(v, c.value);
  }
  int32_t v = 0;
  EXPECT_EQ(procs.GetIntegerParameter(h, qdrv::cam::IntWidth, &v), 1);
  EXPECT_EQ(v, 64);
  EXPECT_EQ(procs.GetIntegerParameter(h, qdrv::cam::IntFilters, &v), 1);
  EXPECT_EQ(v, 4);
  char name[64];
  uint32_t colour = 9;
  int32_t offset = 0;
  // Filters count from 0 and the wheel has 4, so 3 is the last one and 4, tried next, is refused.
  // The length 63 leaves one byte of the buffer for the terminator.
  EXPECT_EQ(procs.EnumerateFilters2(h, 3, 63, name, &colour, &offset), 1);
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(procs.EnumerateFilters2(h, 4, 63, name, &colour, &offset), 0);
  EXPECT_EQ(procs.EnumerateReadModes(h, 0, 63, name), 1);
  EXPECT_STREQ(name, "Normal");

  fake.Config(R"({"wheel_moving": 3})");
  // The wheel reports that it is moving for a while first, so the result 1 shows that SetFilter
  // waited for it to settle.
  EXPECT_EQ(procs.SetFilter(h, 2), 1);
  fake.Config(R"({"errors": {"filterwheel/0/position": 1031}})");
  EXPECT_EQ(procs.SetFilter(h, 1), 0);

  fake.Config(R"({"image_type": "int32", "imagebytes": true})");
  // A frame of 20 by 10 is 200 pixels; at 16 bits each that is the 400 bytes given to ReadImage,
  // although the server sends int32 elements.
  ASSERT_EQ(procs.StartExposure(h, 0.1, 1, 4, 6, 20, 10), 1);
  uint8_t ready = 0;
  ASSERT_EQ(procs.ImageReady(h, &ready), 1);
  EXPECT_EQ(ready, 1);
  std::vector<uint16_t> image(200);
  ASSERT_EQ(procs.ReadImage(h, 400, image.data()), 1);
  std::string want = fake.Expected();
  ASSERT_EQ(want.size(), 400u);
  EXPECT_EQ(std::memcmp(want.data(), image.data(), 400), 0);
  procs.Release(h);
  // A released handle is refused with 0, not treated as still open.
  EXPECT_EQ(procs.ImageReady(h, &ready), 0);
}

// The server's own words for a failure reach the host, bounded and as valid
// UTF-8, in place of nothing.
TEST_F(BridgeCamera, TheServersErrorMessageIsTheLastError) {
  qdrv::THandle h = procs.InitializeString(static_cast<uint32_t>(id.size()), id.c_str());
  ASSERT_EQ(h, 1u);
  // The question mark shows that the call writes an empty string when nothing has failed yet, and
  // does not simply leave the buffer alone.
  char text[qdrv::ErrorTextLength + 1] = "?";
  procs.GetLastErrorString(h, qdrv::ErrorTextLength, text);
  EXPECT_STREQ(text, "");
  // Only the image download is made to fail, so StartExposure still succeeds and the message
  // belongs to ReadImage.
  fake.Config(R"({"errors": {"camera/0/imagearray": 1280}, "messages": {"camera/0/imagearray": "Sensor overheated"}})");
  ASSERT_EQ(procs.StartExposure(h, 0.1, 1, 0, 0, 20, 10), 1);
  std::vector<uint16_t> image(200);
  EXPECT_EQ(procs.ReadImage(h, 400, image.data()), 0);
  procs.GetLastErrorString(h, qdrv::ErrorTextLength, text);
  EXPECT_STREQ(text, "Sensor overheated");
  // A message with a control character and 300 bytes: cut, never in the
  // middle of a character, and nothing but printable text.
  std::string longText = "Line\\nbreak \\u00e9";
  // The doubled backslashes leave JSON escapes in the text, so they turn into characters only when
  // the JSON is parsed. Each of these 150 characters takes two bytes in UTF-8, 300 bytes in all.
  for (int i = 0; i < 150; ++i) longText += "\\u00e9";
  // Config merges into what is already set: the error number from above still stands, so the read
  // fails again, now with the long message.
  fake.Config(R"({"messages": {"camera/0/imagearray": ")" + longText + R"("}})");
  ASSERT_EQ(procs.StartExposure(h, 0.1, 1, 0, 0, 20, 10), 1);
  EXPECT_EQ(procs.ReadImage(h, 400, image.data()), 0);
  procs.GetLastErrorString(h, qdrv::ErrorTextLength, text);
  const std::string got = text;
  EXPECT_EQ(got.rfind("Line?break \xc3\xa9", 0), 0u) << got;
  EXPECT_LE(got.size(), qdrv::ErrorTextLength);
  EXPECT_GT(got.size(), 100u);
  // "Line?break " is 11 single bytes and everything after it is two-byte characters. A text of 211
  // bytes leaves 200, an even number; 212 would leave 201, half a character at the end.
  EXPECT_EQ((got.size() - 11) % 2, 0u) << "a character cut in two";
  procs.Release(h);
}

// A camera whose sensor size cannot be read (a wrong-typed reply) is not
// reported connected with a 0 x 0 sensor: the connection fails with the
// reason, and is made once the values can be read.
TEST_F(BridgeCamera, ACameraWhoseSizeCannotBeReadIsNotConnected) {
  // Set before the camera is opened, so that the first attempt to connect already meets the bad
  // reply.
  fake.Config(R"({"state": {"camera/0/cameraxsize": "wide"}})");
  qdrv::THandle h = procs.InitializeString(static_cast<uint32_t>(id.size()), id.c_str());
  // Opening and connecting are separate: the handle is valid although the connection cannot be
  // made yet.
  ASSERT_EQ(h, 1u);
  EXPECT_EQ(procs.RegisterNotifyHWND(h, host.Window()), 1);
  host.Pump(1500);
  EXPECT_EQ(host.Count(qdrv::WmCameraConnected), 0u);
  char text[qdrv::ErrorTextLength + 1] = {};
  procs.GetLastErrorString(h, qdrv::ErrorTextLength, text);
  EXPECT_STREQ(text, "Cannot read the camera's sensor size: The Alpaca reply holds no number");
  fake.Config(R"({"state": {"camera/0/cameraxsize": 64}})");
  // Nothing reopens the handle here. The plug-in must try again by itself and connect once the
  // width is a number.
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 3000));
  int32_t v = 0;
  EXPECT_EQ(procs.GetIntegerParameter(h, qdrv::cam::IntWidth, &v), 1);
  EXPECT_EQ(v, 64);
  procs.GetLastErrorString(h, qdrv::ErrorTextLength, text);
  EXPECT_STRNE(text, "Cannot read the camera's sensor size: The Alpaca reply holds no number");
  procs.Release(h);
}

TEST_F(BridgeCamera, RefusesWhatItCannotOpen) {
  // Two kinds of refusal: an id with a further part of 200 characters, and the address of a device
  // that is a dome and not a camera.
  std::string longId = id + "/" + std::string(200, 'x');
  EXPECT_EQ(procs.InitializeString(static_cast<uint32_t>(longId.size()), longId.c_str()), qdrv::NoHandle);
  std::string other = fake.Address("dome");
  EXPECT_EQ(procs.InitializeString(static_cast<uint32_t>(other.size()), other.c_str()), qdrv::NoHandle);
  listed.clear();
  procs.EnumerateString(Listed);
  // The refused dome stays configured, as an entry the user may fix.
  for (const auto& l : listed) EXPECT_LE(l.size(), qdrv::cam::DeviceTextLength);
  uint8_t b = 0;
  EXPECT_EQ(procs.GetBooleanParameter(9, qdrv::cam::BoolShutter, &b), 0);
}

// A wheel that keeps reporting "moving" holds SetFilter in the bridge; the
// host's cached reads, on the GUI thread, do not wait for it.
TEST_F(BridgeCamera, CachedReadsDoNotWaitForAStuckWheel) {
  qdrv::THandle h = procs.InitializeString(static_cast<uint32_t>(id.size()), id.c_str());
  ASSERT_EQ(h, 1u);
  // The wheel now reports moving without end, until the test sets the value to 0 near its close.
  fake.Config(R"({"wheel_moving": -1})");
  std::atomic<bool> moving{true};
  // Starts at 9, which is neither success nor failure, so the last check proves that SetFilter
  // returned its result.
  std::atomic<TResult> moved{9};
  // The lambda refers to locals of this test, so the thread must be joined before they go. The
  // moving flag falls only after SetFilter has returned.
  std::thread set([&] {
    moved = procs.SetFilter(h, 2);
    moving = false;
  });
  // The wheel has been asked to move and reports it is moving.
  for (int i = 0; i < 200 && fake.Requests().find("filterwheel/0/position") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int round = 0; round < 3; round++) {
    uint8_t b = 9;
    EXPECT_EQ(procs.GetBooleanParameter(h, qdrv::cam::BoolConnected, &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(procs.GetBooleanParameter(h, qdrv::cam::BoolFilterWheel, &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(procs.GetBooleanParameter(h, qdrv::cam::BoolShutter, &b), 1);
    EXPECT_EQ(b, 1);
    int32_t v = 0;
    EXPECT_EQ(procs.GetIntegerParameter(h, qdrv::cam::IntWidth, &v), 1);
    EXPECT_EQ(v, 64);
    EXPECT_EQ(procs.GetIntegerParameter(h, qdrv::cam::IntFilters, &v), 1);
    EXPECT_EQ(v, 4);
    char name[64];
    uint32_t colour = 0;
    int32_t offset = 0;
    EXPECT_EQ(procs.EnumerateFilters2(h, 1, 63, name, &colour, &offset), 1);
    EXPECT_STREQ(name, "R");
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(procs.EnumerateReadModes(h, 1, 63, name), 1);
    EXPECT_STREQ(name, "Fast");
    EXPECT_EQ(procs.RegisterNotifyHWND(h, host.Window()), 1);
  }
  // Checked before the wheel is released: if a read had blocked until SetFilter gave up, the flag
  // would be false by now.
  EXPECT_TRUE(moving.load()) << "the reads waited for the wheel";
  // Must come before the join, because SetFilter can only succeed once the wheel stops reporting
  // movement.
  fake.Config(R"({"wheel_moving": 0})");
  set.join();
  EXPECT_EQ(moved.load(), 1);
  procs.Release(h);
}

}  // namespace
