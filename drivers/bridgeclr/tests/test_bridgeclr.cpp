// The bridge library: its exports as the plug-ins see them, the Alpaca
// client against a fake server, discovery on the loopback broadcast address.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "alpaca.h"
#include "callbacks.h"
#include "discovery.h"
#include "drivers/interface.h"
#include "fake.h"
#include "hooks.h"
#include "drivers/testhost.h"

extern "C" {
// These declarations have to match the exports by hand. C linkage carries no parameter types, so a
// wrong signature would still link and then misread its arguments.
uint8_t TestAscom();
void InitModule();
// Here and in the other text calls, high is the highest index of the caller's buffer, not its
// size: an array of 64 goes with 63.
void ChoseCamera(uint32_t high, char* name);
uint8_t CreateCameraDriver(uint32_t high, const char* name, int32_t* handle);
void CreateFilterWheelDriver(uint32_t high, const char* name, int32_t* handle);
void DeleteCameraDriver(int32_t handle);
uint8_t GetValue(int32_t handle, int32_t index, double* value);
uint8_t GetStringParameter(int32_t handle, int32_t index, uint32_t high, char* value);
uint8_t GetIntegerParameter(int32_t handle, int32_t index, int32_t* value);
uint8_t GetBooleanParameter(int32_t handle, int32_t index, uint8_t* value);
uint8_t SetBinning(int32_t handle, int32_t x, int32_t y);
uint8_t StartImageExposure(int32_t handle, double seconds, uint8_t shutter, int32_t x, int32_t y, int32_t w,
                           int32_t d);
uint8_t ImageReady(int32_t handle, uint8_t* ready);
uint8_t GetCameraErrorMessage(int32_t handle, uint32_t high, char* text);
uint8_t GetImage(int32_t handle, int32_t length, void* buffer);
uint8_t EnumerateReadModes(int32_t handle, int32_t index, uint32_t high, char* name);
uint8_t DoSetupDialog(int32_t handle);
uint8_t MoveTelescope(int32_t handle, int32_t raMs, int32_t decMs);
uint8_t SetFilterWheelPosition(int32_t handle, int32_t pos);
void GetFilterWheelPosition(int32_t handle, int32_t* pos);
void GetFilterWheelCount(int32_t handle, int32_t* count);
uint8_t EnumFilterNames(int32_t handle, int32_t index, uint32_t high, char* name, uint32_t* colour,
                        int32_t* offset);
}

namespace {

using bridgetest::CFakeAlpaca;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot upset the time limits in the
// tests. Fractions of a millisecond are dropped, which is one reason why lower bounds are set a
// little under the nominal wait.
long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// ---- the export table with nothing registered (a fresh library) ----

class CLibrary {
 public:
  // RTLD_NOW resolves the symbols at loading, so a missing one shows as a failed load and not in
  // the middle of a test. RTLD_LOCAL keeps the names out of the global scope, so they are reached
  // through Get.
  CLibrary() { h_ = dlopen((qdrvtest::ProgramFolder() + "/libbridgeclr.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
  // Function pointers obtained from Get must not be called once this has run.
  ~CLibrary() {
    if (h_) dlclose(h_);
  }
  template <class F>
  F* Get(const char* name) {
    // The result is null for a name the library does not export. F is the plain function type
    // named by the caller, and nothing checks it against the real signature.
    return reinterpret_cast<F*>(dlsym(h_, name));
  }
  bool Loaded() const { return h_ != nullptr; }

 private:
  void* h_ = nullptr;
};

TEST(BridgeExports, UnregisteredResults) {
  CLibrary lib;
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  using TNamed = uint8_t(int32_t, uint32_t, char*);
  // The fallbacks differ by device: focuser and dome answer 1, with "ASCOM" at index 0 and an
  // empty text at the other index tried, while TeleGetStringParameter and EnumerateSpeed answer 0
  // and write nothing.
  struct TCase {
    const char* exportName;
    int32_t index;
    uint8_t result;
    const char* text;  // nullptr: the buffer stays untouched
  } cases[] = {
      {"FocuserGetStringParameter", 0, 1, "ASCOM"},
      {"FocuserGetStringParameter", 1, 1, ""},
      {"DomeGetStringParameter", 0, 1, "ASCOM"},
      {"DomeGetStringParameter", 7, 1, ""},
      {"TeleGetStringParameter", 0, 0, nullptr},
      {"EnumerateSpeed", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " " + std::to_string(c.index));
    auto* f = lib.Get<TNamed>(c.exportName);
    ASSERT_NE(f, nullptr);
    char buffer[16];
    // Filling the buffer with 'x' makes an untouched buffer distinguishable from one that received
    // an empty text.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(f(c.index, 15, buffer), c.result);
    if (c.text) {
      EXPECT_STREQ(buffer, c.text);
    } else {
      EXPECT_EQ(buffer[0], 'x');
    }
  }
  // Camera text: always "" and a terminator at HIGH.
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(lib.Get<uint8_t(int32_t, int32_t, uint32_t, char*)>("GetStringParameter")(1, 0, 7, buffer), 0);
  EXPECT_STREQ(buffer, "");
  // A chooser with nothing registered leaves an empty name.
  std::memset(buffer, 'x', sizeof buffer);
  lib.Get<void(uint32_t, char*)>("ChoseCamera")(7, buffer);
  EXPECT_STREQ(buffer, "");
  double d = 0;
  EXPECT_EQ(lib.Get<uint8_t(int32_t, int32_t, double*)>("GetValue")(1, 0, &d), 0);
  EXPECT_EQ(lib.Get<uint8_t(int32_t, int32_t)>("SetFilterWheelPosition")(1, 2), 0);
  // This export leaves the caller's byte alone when it fails, which the unusual 7 makes visible.
  uint8_t b = 7;
  EXPECT_EQ(lib.Get<uint8_t(int32_t, uint8_t*)>("TeleGetBooleanParameter")(0, &b), 0);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(lib.Get<uint8_t()>("TestAscom")(), 1);
}

// Registered texts: a name of exactly HIGH characters gets no terminator at
// HIGH from the chooser; the focuser's string export always writes one.
char* registeredText;
// The callbacks hand out a pointer to the test's own array and no copy, so the array must live
// until the export has read it.
void ChooseLong(char** text) { *text = registeredText; }
uint8_t FocuserText(int32_t, char** text) {
  *text = registeredText;
  return 0;
}

TEST(BridgeExports, RegisteredTextsAndTerminators) {
  CLibrary lib;
  ASSERT_TRUE(lib.Loaded());
  using TRegFocuser = void(bridgeclr::TChoose, bridgeclr::TCreate, bridgeclr::TVoid, bridgeclr::TIndexDouble,
                           bridgeclr::TIndexText, bridgeclr::TIndexInt, bridgeclr::TIndexBool,
                           bridgeclr::TFocuserMove, bridgeclr::TVoid);
  // Only the chooser and the text callback are given; the null arguments leave their slots
  // unregistered.
  lib.Get<TRegFocuser>("RegisterFocuser")(ChooseLong, nullptr, nullptr, nullptr, FocuserText, nullptr, nullptr,
                                           nullptr, nullptr);
  char name[] = "ABCDEFG";
  registeredText = name;
  char buffer[9];
  std::memset(buffer, 'x', sizeof buffer);
  lib.Get<void(uint32_t, char*)>("ChoseFocuser")(7, buffer);
  // The name fills indices 0 to 6 and index 7 keeps its 'x', so no terminator was written. The
  // string is built from exactly 8 bytes because the buffer cannot be read as a C string here.
  EXPECT_EQ(std::string(buffer, 8), "ABCDEFGx");
  std::memset(buffer, 'x', sizeof buffer);
  // The callback's false passes on, the text is copied anyway and closed at HIGH.
  EXPECT_EQ(lib.Get<uint8_t(int32_t, uint32_t, char*)>("FocuserGetStringParameter")(3, 4, buffer), 0);
  // With HIGH at 4 the seven-character name is cut to four characters and the terminator goes to
  // index 4.
  EXPECT_STREQ(buffer, "ABCD");
  // A null argument unregisters.
  lib.Get<TRegFocuser>("RegisterFocuser")(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
  // With the callback gone the export is back to its fallback, result 1 and "ASCOM".
  EXPECT_EQ(lib.Get<uint8_t(int32_t, uint32_t, char*)>("FocuserGetStringParameter")(0, 8, buffer), 1);
  EXPECT_STREQ(buffer, "ASCOM");
}

// ---- addresses ----

TEST(BridgeAddress, ParsesAndRefuses) {
  // The form is host:port:type:number. An IPv6 host stands in brackets, which are not part of the
  // parsed host. Refused are a missing or negative number, port 0, a port above 65535, a type with
  // capitals or path characters, and a host with a user part. For refused rows the remaining
  // columns are not looked at.
  struct TCase {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* type;
    int number;
  } cases[] = {
      {"127.0.0.1:11111:camera:0", true, "127.0.0.1", 11111, "camera", 0},
      {"observatory.local:80:filterwheel:3", true, "observatory.local", 80, "filterwheel", 3},
      {"[::1]:5555:telescope:1", true, "::1", 5555, "telescope", 1},
      {"127.0.0.1:11111:camera", false, "", 0, "", 0},
      {"127.0.0.1:0:camera:0", false, "", 0, "", 0},
      {"127.0.0.1:70000:camera:0", false, "", 0, "", 0},
      {"127.0.0.1:80:camera/../x:0", false, "", 0, "", 0},
      {"127.0.0.1:80:Camera:0", false, "", 0, "", 0},
      {"127.0.0.1:80:camera:-1", false, "", 0, "", 0},
      {"user@host:80:camera:0", false, "", 0, "", 0},
      {"", false, "", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    alpaca::TAddress a;
    ASSERT_EQ(alpaca::ParseAddress(c.text, &a), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.number, static_cast<uint32_t>(c.number));
    // Formatting must give back the very text that was parsed, including the brackets around an
    // IPv6 host.
    EXPECT_EQ(alpaca::FormatAddress(a), c.text);
  }
}

// ---- the client against the fake ----

class BridgeFake : public ::testing::Test {
 protected:
  // The assertion comes first because without a listening fake server no address in the tests
  // would be usable. InitModule then runs ahead of the first driver a test creates.
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    InitModule();
  }
  // An EXPECT in a helper does not stop the calling test. If creation fails and writes no handle,
  // 0 comes back, which is why callers check for a handle above 0 before they go on.
  int32_t Camera() {
    int32_t h = 0;
    EXPECT_EQ(CreateCameraDriver(63, fake.Address("camera").c_str(), &h), 1);
    return h;
  }
  CFakeAlpaca fake;
};

TEST_F(BridgeFake, CameraIndicesMapToMembersAndUnits) {
  int32_t h = Camera();
  ASSERT_GT(h, 0);
  struct TInt {
    uint32_t index;
    int32_t want;
  } ints[] = {{qdrv::cam::IntWidth, 64},        {qdrv::cam::IntDepth, 48},
              {qdrv::cam::IntPixelWidth, 5400}, {qdrv::cam::IntMaxBinX, 4},
              {qdrv::cam::IntMinExposure, 1000}, {qdrv::cam::IntMaxExposure, 3600},
              {qdrv::cam::IntReadModes, 2},     {qdrv::cam::IntSaturation, 65535}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.index);
    // Starts at -1, which no row expects, so a value that was never written cannot pass.
    int32_t v = -1;
    EXPECT_EQ(GetIntegerParameter(h, static_cast<int32_t>(c.index), &v), 1);
    EXPECT_EQ(v, c.want);
  }
  double d = 0;
  EXPECT_EQ(GetValue(h, qdrv::cam::ValSensorTemperature, &d), 1);
  EXPECT_DOUBLE_EQ(d, -10.5);
  // An index outside the table of values is refused, not answered with a default.
  EXPECT_EQ(GetValue(h, 99, &d), 0);
  uint8_t b = 0;
  EXPECT_EQ(GetBooleanParameter(h, qdrv::cam::BoolConnected, &b), 1);
  EXPECT_EQ(b, 1);
  char text[64];
  EXPECT_EQ(GetStringParameter(h, qdrv::cam::StrSensor, 63, text), 1);
  EXPECT_STREQ(text, "FX100");
  EXPECT_EQ(EnumerateReadModes(h, 1, 63, text), 1);
  EXPECT_STREQ(text, "Fast");
  // The camera reports two read modes, 0 and 1, so index 2 is one past the end.
  EXPECT_EQ(EnumerateReadModes(h, 2, 63, text), 0);
  // Every request names this process and a rising transaction.
  std::string log = fake.Requests();
  EXPECT_NE(log.find("\"ClientID\": \"" + std::to_string(alpaca::ClientId()) + "\""), std::string::npos);
  EXPECT_NE(log.find("\"/api/v1/camera/0/cameraxsize\""), std::string::npos);
}

TEST_F(BridgeFake, FailuresAnswerFalse) {
  int32_t h = Camera();
  ASSERT_GT(h, 0);
  // Each row makes the same property fail in a different way: by an Alpaca error number, an HTTP
  // status, a wrong id, an oversized reply, or an error number that does not fit the integer meant
  // to hold it.
  struct TCase {
    const char* config;
  } cases[] = {
      {R"({"errors": {"camera/0/cameraxsize": 1024}})"},  // 0x400
      {R"({"errors": {"camera/0/cameraxsize": 1035}})"},  // 0x40B
      {R"({"errors": {"camera/0/cameraxsize": 1280}})"},  // 0x500
      {R"({"http": {"camera/0/cameraxsize": 400}})"},
      {R"({"http": {"camera/0/cameraxsize": 500}})"},
      {R"({"wrongid": ["cameraxsize"]})"},
      {R"({"oversize": ["cameraxsize"]})"},
      {R"({"errors": {"camera/0/cameraxsize": 1.02e19}})"},  // no int64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // Config merges, so the previous row's fault has to be cleared first. Otherwise it would still
    // cause the failure and hide that the new fault goes undetected.
    fake.Config(R"({"errors": {}, "http": {}, "wrongid": [], "oversize": []})");
    fake.Config(c.config);
    int32_t v = -1;
    EXPECT_EQ(GetIntegerParameter(h, qdrv::cam::IntWidth, &v), 0);
    // A failed call must leave the caller's value as it was, not only return 0.
    EXPECT_EQ(v, -1);
  }
  fake.Config(R"({"errors": {}, "http": {}, "wrongid": [], "oversize": []})");
  int32_t v = -1;
  // The same handle works again as soon as the server does, so a failed request does not spoil it.
  EXPECT_EQ(GetIntegerParameter(h, qdrv::cam::IntWidth, &v), 1);
  // An unknown handle and a device of another type are refused.
  EXPECT_EQ(GetIntegerParameter(h + 1, qdrv::cam::IntWidth, &v), 0);
  int32_t other = 0;
  // The address is well formed, but it names a wheel, so no camera driver may be created from it.
  EXPECT_EQ(CreateCameraDriver(63, fake.Address("filterwheel").c_str(), &other), 0);
}

TEST_F(BridgeFake, StalledDeviceReturnsWithinTheTimeout) {
  bridgeclr::SetTransferTimeoutMs(500);
  int32_t h = Camera();
  ASSERT_GT(h, 0);
  fake.Config(R"({"stall": {"camera/0/cameraxsize": 3}})");
  auto t = Clock::now();
  int32_t v = 0;
  EXPECT_EQ(GetIntegerParameter(h, qdrv::cam::IntWidth, &v), 0);
  // The limit lies well above the 500 ms time-out yet below the stall of 3 seconds, so a call that
  // waited for the late answer would fail here.
  EXPECT_LT(MsSince(t), 2500);
}

// A server whose "imageready" fails (HTTP 500, a reply of the wrong type) is
// not asked at the host's polling rate, and not at all once the exposure and
// the read-out time-out have passed: then the frame fails, with the reason.
TEST_F(BridgeFake, AFailingImageReadyIsAskedAtABoundedRateAndFailsTheFrame) {
  // Shortened so that the frame is given up within the test: 0.2 s of exposure plus 1 s of
  // read-out time is 1.2 s, inside the 1.6 s of polling below.
  bridgeclr::SetReadOutTimeoutMs(1000);
  int32_t h = Camera();
  ASSERT_GT(h, 0);
  // The second configuration clears the HTTP failure of the first, so that the wrong-typed reply
  // is what the bridge sees.
  for (const char* failure : {R"({"http": {"camera/0/imageready": 500}})",
                              R"({"http": {}, "state": {"camera/0/imageready": "yes"}})"}) {
    SCOPED_TRACE(failure);
    fake.Config(R"({"http": {}})");
    ASSERT_EQ(StartImageExposure(h, 0.2, 1, 0, 0, 64, 48), 1);
    // Set after the exposure has begun, so that the start succeeds and the failure meets only the
    // polling.
    fake.Config(failure);
    // Counts the image-ready requests in the fake's log. The log keeps growing over the whole
    // test, so only the difference from an earlier count says anything about one frame.
    auto asked = [&] {
      const std::string log = fake.Requests();
      size_t n = 0;
      for (size_t at = log.find("imageready"); at != std::string::npos; at = log.find("imageready", at + 1)) ++n;
      return n;
    };
    const size_t before = asked();
    // The host polling every 5 ms for the exposure, past its read-out time-out.
    auto t = Clock::now();
    uint8_t ready = 7, lastAnswer = 1;
    while (MsSince(t) < 1600) {
      lastAnswer = ImageReady(h, &ready);
      EXPECT_EQ(lastAnswer, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const size_t during = asked() - before;
    EXPECT_GE(during, 2u);
    // Four a second over 1.2 s makes about five requests, while the loop polls up to 320 times.
    // The lower bound of 2 shows that the bridge does ask again after a failure.
    EXPECT_LE(during, 8u) << "about four a second while the frame may still come";
    char text[256] = {};
    GetCameraErrorMessage(h, 255, text);
    EXPECT_NE(std::string(text).find("did not report its image ready in time"), std::string::npos) << text;
    // Past the time-out the server is not asked again for this frame.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ImageReady(h, &ready), 0);
    // A hundred more polls must not add a single request: the failed frame is answered from what
    // the bridge already knows.
    EXPECT_EQ(asked() - before, during);
  }
  // A new exposure asks again, and a working server is asked each time.
  fake.Config(R"({"http": {}, "state": {"camera/0/imageready": false}})");
  // Starting an exposure has to clear the state of the failed frame. If it did not, the first poll
  // below would be answered 0 without asking the server.
  ASSERT_EQ(StartImageExposure(h, 0.0, 1, 0, 0, 64, 48), 1);
  uint8_t ready = 0;
  EXPECT_EQ(ImageReady(h, &ready), 1);
  EXPECT_EQ(ready, 1);
  // The time-out belongs to the library and not to a handle, so it is put back for the tests that
  // follow.
  bridgeclr::SetReadOutTimeoutMs(60000);
}

// Images in rows of 16-bit, clamped, equal to the fake's numpy array.
TEST_F(BridgeFake, ImagesEqualTheServersArrays) {
  int32_t h = Camera();
  ASSERT_GT(h, 0);
  // The rows cross the element types with both transports, binary and JSON, and use offsets and
  // odd sizes so that swapped axes or a wrong row length would show. Sizes are in binned pixels:
  // 32 by 24 at binning 2 covers the whole 64 by 48 sensor.
  struct TCase {
    const char* type;
    bool imageBytes;
    int x, y, w, d, bin;
  } cases[] = {
      {"int16", true, 0, 0, 64, 48, 1},  {"int16", false, 0, 0, 64, 48, 1}, {"int32", true, 3, 5, 17, 9, 1},
      {"int32", false, 1, 2, 13, 7, 1},  {"uint16", true, 0, 0, 32, 24, 2}, {"uint16", false, 2, 1, 5, 3, 2},
      // Large enough to be converted by several threads, in bands of unequal width.
      {"int32", true, 0, 0, 1100, 1000, 1},
  };
  // Raised before each use, so that every row has a seed of its own and a frame left over from the
  // row before should not match.
  int seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.imageBytes ? " bytes" : " json"));
    fake.Config(std::string("{\"image_type\": \"") + c.type + "\", \"imagebytes\": " +
                (c.imageBytes ? "true" : "false") + ", \"seed\": " + std::to_string(++seed) + "}");
    // Set for each row, because the binning of the row before would otherwise stay in force.
    ASSERT_EQ(SetBinning(h, c.bin, c.bin), 1);
    ASSERT_EQ(StartImageExposure(h, 0.01, 1, c.x, c.y, c.w, c.d), 1);
    uint8_t ready = 0;
    ASSERT_EQ(ImageReady(h, &ready), 1);
    EXPECT_EQ(ready, 1);
    std::vector<uint16_t> image(static_cast<size_t>(c.w) * c.d);
    // The length is in bytes, two for each pixel: 17 by 9 is 153 pixels and 306 bytes.
    ASSERT_EQ(GetImage(h, static_cast<int32_t>(image.size() * 2), image.data()), 1);
    std::string want = fake.Expected();
    ASSERT_EQ(want.size(), image.size() * 2);
    EXPECT_EQ(std::memcmp(want.data(), image.data(), want.size()), 0);
    // A buffer one pixel short is refused.
    EXPECT_EQ(GetImage(h, static_cast<int32_t>(image.size() * 2 - 2), image.data()), 0);
  }
  std::string log = fake.Requests();
  // Proves that the binary transport was really requested and that the images did not all arrive
  // as JSON.
  EXPECT_NE(log.find("\"accept\": \"application/imagebytes\""), std::string::npos);
  EXPECT_NE(log.find("\"NumX\": \"17\""), std::string::npos);
}

TEST(BridgeImage, DecodingRefusesDamagedReplies) {
  // Builds an ImageBytes header of eleven int32 fields, 44 bytes, so pixel data starts at 44 at
  // the earliest. The third field, 5, is the transaction number that DecodeImageBytes is given
  // below. The last is the third dimension, 0 for a flat image.
  auto header = [](int version, int error, int start, int transmission, int rank, int d1, int d2) {
    int32_t f[11] = {version, error, 5, 1, start, transmission, transmission, rank, d1, d2, 0};
    return std::string(reinterpret_cast<char*>(f), 44);
  };
  // The good body is 2 by 2 pixels of two bytes, 8 bytes after the header. In the fourth row 65536
  // times 65536 is 4294967296, one more than the UINT32_MAX pixels allowed, so it must be refused
  // by its size alone, before memory is taken.
  struct TCase {
    std::string body;
    uint64_t maxPixels;
    bool ok;
  } cases[] = {
      {header(1, 0, 44, 1, 2, 2, 2) + std::string(8, '\1'), 4, true},
      {header(1, 0, 44, 1, 2, 2, 2) + std::string(7, '\1'), 4, false},   // short
      {header(1, 0, 44, 1, 2, 2, 2) + std::string(8, '\1'), 3, false},   // larger than the frame
      {header(1, 0, 44, 1, 2, 65536, 65536), UINT32_MAX, false},         // size before allocating
      {header(2, 0, 44, 1, 2, 2, 2) + std::string(8, '\1'), 4, false},   // version
      {header(1, 0x401, 44, 1, 2, 2, 2) + "bad", 4, false},              // error number
      {header(1, 0, 44, 3, 2, 2, 2) + std::string(32, '\1'), 4, false},  // doubles are not read
      {header(1, 0, 44, 1, 3, 2, 2) + std::string(8, '\1'), 4, false},   // rank 3
      {header(1, 0, 40, 1, 2, 2, 2) + std::string(8, '\1'), 4, false},   // data inside the header
      {std::string(20, '\0'), 4, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The bodies are binary, so the row is identified by its index in a failure report.
    SCOPED_TRACE(i);
    alpaca::TImage image;
    std::string error;
    EXPECT_EQ(alpaca::DecodeImageBytes(cases[i].body, 5, cases[i].maxPixels, &image, &error), cases[i].ok) << error;
  }
  // The limit is 4 pixels here. Refused are rows of unequal length, an element that is no number,
  // an image over the limit, an empty one, a reply carrying an error, and a reply that is not an
  // object.
  struct TJson {
    const char* body;
    bool ok;
  } json[] = {
      {R"({"Value": [[1, 2], [3, 4]], "ErrorNumber": 0})", true},
      {R"({"Value": [[1, 2], [3]], "ErrorNumber": 0})", false},
      {R"({"Value": [[1, 2], [3, "x"]], "ErrorNumber": 0})", false},
      {R"({"Value": [[1, 2, 3], [4, 5, 6]], "ErrorNumber": 0})", false},  // 6 pixels, 4 allowed
      {R"({"Value": [], "ErrorNumber": 0})", false},
      {R"({"ErrorNumber": 1025, "ErrorMessage": "no"})", false},
      {R"([1, 2])", false},
  };
  for (const auto& c : json) {
    SCOPED_TRACE(c.body);
    alpaca::TImage image;
    // The error text is optional: with a null pointer the decoder must still refuse bad input
    // without writing a reason.
    EXPECT_EQ(alpaca::DecodeJsonImage(c.body, 4, &image, nullptr), c.ok);
  }
}

TEST_F(BridgeFake, SetupPageOpensThroughTheOpener) {
  std::string opened;
  // Replaces the opener, so the address is recorded and no browser is started.
  bridgeclr::SetOpener([&](const std::string& url) {
    opened = url;
    return true;
  });
  int32_t h = Camera();
  EXPECT_EQ(DoSetupDialog(h), 1);
  EXPECT_EQ(opened, fake.Base() + "/setup/v1/camera/0/setup");
  // An unknown handle has no setup page, so the call answers 0.
  EXPECT_EQ(DoSetupDialog(h + 5), 0);
  // The lambda refers to a local of this test, so it must be removed before the test returns.
  bridgeclr::SetOpener(nullptr);
}

TEST_F(BridgeFake, ChooserNamesTheDevice) {
  // The chooser answers only for the type "camera", so the test also checks that the export passes
  // on the right type. The address is shorter than HIGH, so the name comes back terminated.
  bridgeclr::SetChooser([&](const std::string& type) { return type == "camera" ? fake.Address("camera") : ""; });
  char name[128];
  ChoseCamera(127, name);
  EXPECT_EQ(std::string(name), fake.Address("camera"));
  // The lambda uses the fixture's fake server, which is gone after this test.
  bridgeclr::SetChooser(nullptr);
}

TEST_F(BridgeFake, GuidePulsesEachNonZeroAxis) {
  int32_t h = Camera();
  EXPECT_EQ(MoveTelescope(h, 300, 0), 1);
  // The first call has one axis to move and this one has two, which makes the three pulses counted
  // below.
  EXPECT_EQ(MoveTelescope(h, -200, 150), 1);
  std::string log = fake.Requests();
  size_t n = 0;
  for (size_t at = log.find("pulseguide"); at != std::string::npos; at = log.find("pulseguide", at + 1)) ++n;
  EXPECT_EQ(n, 3u);
  // The sign selects the direction and is not sent with the time: -200 on the first axis becomes
  // direction 3 for 200 ms.
  EXPECT_NE(log.find("\"Direction\": \"3\", \"Duration\": \"200\""), std::string::npos);
}

// The wheel: -1 while it moves; the wait is bounded and a failed read ends it.
TEST_F(BridgeFake, WheelWaitIsBounded) {
  // Creating a wheel returns no result, so a failure can only be seen by the handle staying at 0.
  int32_t w = 0;
  CreateFilterWheelDriver(63, fake.Address("filterwheel").c_str(), &w);
  ASSERT_GT(w, 0);
  int32_t count = 0;
  GetFilterWheelCount(w, &count);
  EXPECT_EQ(count, 4);
  char name[16];
  uint32_t colour = 1;
  int32_t offset = 0;
  EXPECT_EQ(EnumFilterNames(w, 2, 15, name, &colour, &offset), 1);
  EXPECT_STREQ(name, "G");
  EXPECT_EQ(offset, -5);

  fake.Config(R"({"wheel_moving": 3})");
  auto t = Clock::now();
  EXPECT_EQ(SetFilterWheelPosition(w, 2), 1);
  long ms = MsSince(t);
  // The lower bound shows that the bridge pauses between its reads of the position and does not
  // ask again at once.
  EXPECT_GE(ms, 280);
  EXPECT_LT(ms, 2000);

  // Shortened so that a wheel that never settles is given up within the test.
  bridgeclr::SetWheelWaitMs(700);
  fake.Config(R"({"wheel_moving": -1})");
  t = Clock::now();
  EXPECT_EQ(SetFilterWheelPosition(w, 1), 0);
  ms = MsSince(t);
  // The call must use up its 700 ms and not fail at the first moving answer; 50 ms are left for
  // timer tolerance.
  EXPECT_GE(ms, 650);
  EXPECT_LT(ms, 2500);

  // With a wait of 60 s the time limit cannot be what ends the next call, so a return within 2 s
  // has to come from the failed read.
  bridgeclr::SetWheelWaitMs(60000);
  fake.Config(R"({"wheel_moving": -1, "errors": {"filterwheel/0/position": 1031}})");
  t = Clock::now();
  EXPECT_EQ(SetFilterWheelPosition(w, 1), 0);
  EXPECT_LT(MsSince(t), 2000);
}

// Reals an int32 cannot hold fail the call; the edges of int32 still read.
TEST_F(BridgeFake, WheelNumbersOutOfRangeFailTheCall) {
  int32_t w = 0;
  CreateFilterWheelDriver(63, fake.Address("filterwheel").c_str(), &w);
  ASSERT_GT(w, 0);
  // The second row is one below the smallest int32 and the fourth is exactly that value; it is
  // written as -2147483647 - 1 because 2147483648 does not fit an int. In the last row the list
  // ends before filter 1: the call succeeds and the offset is 0.
  struct TCase {
    const char* state;
    bool ok;
    int32_t offset;
  } cases[] = {
      {R"({"filterwheel/0/focusoffsets": [0, 1e20, 0, 0]})", false, 0},
      {R"({"filterwheel/0/focusoffsets": [0, -2147483649, 0, 0]})", false, 0},
      {R"({"filterwheel/0/focusoffsets": [0, 2147483647, 0, 0]})", true, 2147483647},
      {R"({"filterwheel/0/focusoffsets": [0, -2147483648.0, 0, 0]})", true, -2147483647 - 1},
      {R"({"filterwheel/0/focusoffsets": [0]})", true, 0},  // none for the filter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    fake.Config(std::string(R"({"state": )") + c.state + "}");
    char name[16];
    uint32_t colour = 1;
    // Starts at 5, so the offset of 0 in the last row must have been written by the call.
    int32_t offset = 5;
    EXPECT_EQ(EnumFilterNames(w, 1, 15, name, &colour, &offset), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(offset, c.offset);
    }
  }
  // The position as read back: one out of range is no position.
  for (const auto& [value, want] : {std::pair<const char*, int32_t>{"1e10", -7}, {"NaN", -7}, {"3", 3}}) {
    SCOPED_TRACE(value);
    fake.Config(std::string(R"({"state": {"filterwheel/0/position": )") + value + "}}");
    // The export returns nothing, so an unusable position shows only in this -7 being left alone.
    int32_t pos = -7;
    GetFilterWheelPosition(w, &pos);
    EXPECT_EQ(pos, want);
  }
}

TEST_F(BridgeFake, ManagementListsConfiguredDevices) {
  std::vector<alpaca::TConfiguredDevice> devices;
  std::string error;
  ASSERT_TRUE(alpaca::ConfiguredDevices("127.0.0.1", static_cast<uint16_t>(fake.Port()), {}, &devices, &error))
      << error;
  // An assertion and not an expectation, because the lines below index both entries.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].type, "camera");
  EXPECT_EQ(devices[1].type, "filterwheel");
  EXPECT_EQ(devices[1].name, "Fake Wheel");
}

// ---- discovery on 127.255.255.255 ----

using bridgetest::CResponder;
using bridgetest::FreeUdpPort;

TEST(BridgeDiscovery, FindsEachServerOnceAndSkipsBadReplies) {
  uint16_t port = FreeUdpPort();
  CResponder one(port, R"({"AlpacaPort": 11111})");
  CResponder two(port, R"({"AlpacaPort": 22222})");
  CResponder bad(port, R"({"AlpacaPort": "x"})");
  // Without a reply text this responder does not answer; it only counts the probes that reach it.
  CResponder silent(port, nullptr);
  ASSERT_TRUE(one.Bound() && two.Bound() && bad.Bound() && silent.Bound());
  auto found = alpaca::Discover({"127.255.255.255"}, port, 400);
  ASSERT_EQ(found.size(), 2u);
  // Compared as a set, because the order in which the two answers arrive is not fixed.
  std::set<uint16_t> ports{found[0].port, found[1].port};
  EXPECT_EQ(ports, (std::set<uint16_t>{11111, 22222}));
  // The reply carries only a port, so the host has to come from the address the answer was sent
  // from.
  EXPECT_EQ(found[0].host, "127.0.0.1");
  // One address in the list means one probe: a discovery must not repeat its broadcast.
  EXPECT_EQ(silent.probes.load(), 1);
}

TEST(BridgeDiscovery, NoneAnswering) {
  uint16_t port = FreeUdpPort();
  auto t = Clock::now();
  // The entry that is no address must be passed over without an error and without ending the
  // search.
  EXPECT_TRUE(alpaca::Discover({"127.255.255.255", "not an address"}, port, 200).empty());
  // With no answers the search has to last its full 200 ms, since it cannot know that none will
  // come; 10 ms are left for rounding.
  EXPECT_GE(MsSince(t), 190);
}

TEST(BridgeDiscovery, ReplyTable) {
  // A port of 0 stands for a refused reply. The whole text must be valid JSON: a missing closing
  // brace or a broken array in an otherwise ignored member spoils it even when the port itself is
  // readable. Fractions, arrays and numbers above 65535 are not ports.
  struct TCase {
    const char* text;
    uint16_t port;
  } cases[] = {
      {R"({"AlpacaPort": 32323})", 32323}, {R"({"AlpacaPort":80,"Other":"x"})", 80},
      {R"({"AlpacaPort": 0})", 0},         {R"({"AlpacaPort": 65536})", 0},
      {R"({"AlpacaPort": 1.5})", 0},       {R"({})", 0},
      {R"({"AlpacaPort": 80)", 0},         {"", 0},
      {R"([80])", 0},                      {R"({"AlpacaPort": [80]})", 0},
      // Other members of any kind are ignored.
      {R"({"AlpacaPort": 11111, "Secure": true, "Id": null, "Devices": [1, {"a": [2, "b"]}], "Info": {}})", 11111},
      {R"({"ServerNameThatIsLongerThanAnyKey": "x", "AlpacaPort": 4567})", 4567},
      {R"({"Extra": {"x": [}, "AlpacaPort": 80})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(alpaca::ParseDiscoveryReply(c.text, std::strlen(c.text)), c.port);
  }
}

}  // namespace

// ---- focuser and dome through the bridge's single-device tables ----

extern "C" {
// Unlike the camera and wheel calls these take no handle, so the library serves one focuser and
// one dome at a time, and creating the driver must come first.
uint8_t CreateFocuserDriver(uint32_t high, const char* name);
uint8_t FocuserGetValue(int32_t index, double* value);
uint8_t FocuserGetBooleanParameter(int32_t index, uint8_t* value);
uint8_t FocuserGetIntegerParameter(int32_t index, int32_t* value);
uint8_t FocuserGetStringParameter(int32_t index, uint32_t high, char* value);
void FocuserMove(int32_t steps);
void FocuserStop();
uint8_t CreateDomeDriver(uint32_t high, const char* name);
uint8_t DomeGetValue(int32_t index, double* value);
uint8_t DomeGetBooleanParameter(int32_t index, uint8_t* value);
uint8_t DomeGetStringParameter(int32_t index, uint32_t high, char* value);
void DomeCommand(int32_t command, double value);
}

namespace {

TEST_F(BridgeFake, FocuserValuesAndRelativeMoves) {
  ASSERT_EQ(CreateFocuserDriver(255, fake.Address("focuser").c_str()), 1);
  // These are the readings before anything is changed. Index 1 is the position that the moves
  // below start from, and index 3 is 0 until it is switched on further down.
  struct TCase {
    int32_t index;
    double want;
  } values[] = {{1, 5000}, {2, 3.25}, {3, 0}, {4, 1}, {5, 0}};
  for (const auto& c : values) {
    SCOPED_TRACE(c.index);
    double v = -1;
    EXPECT_EQ(FocuserGetValue(c.index, &v), 1);
    EXPECT_DOUBLE_EQ(v, c.want);
  }
  double v = 0;
  EXPECT_EQ(FocuserGetValue(6, &v), 0);
  int32_t step = 0;
  EXPECT_EQ(FocuserGetIntegerParameter(4, &step), 1);
  EXPECT_EQ(step, 5);
  uint8_t b = 0;
  EXPECT_EQ(FocuserGetBooleanParameter(0, &b), 1);
  EXPECT_EQ(b, 1);
  // Despite its name this read has an effect: index 102 switches temperature compensation on.
  // Value 3, which was 0 in the table, reads 1 afterwards, and the log holds TempComp set to True.
  EXPECT_EQ(FocuserGetBooleanParameter(102, &b), 1);
  EXPECT_EQ(FocuserGetValue(3, &v), 1);
  EXPECT_EQ(v, 1);
  char text[32];
  EXPECT_EQ(FocuserGetStringParameter(0, 31, text), 1);
  EXPECT_STREQ(text, "Fake Focuser");
  // The step count out of int32: no answer rather than a wrapped one.
  fake.Config(R"({"state": {"focuser/0/maxstep": 1e20}})");
  int32_t most = -7;
  EXPECT_EQ(FocuserGetIntegerParameter(1, &most), 0);
  // The limit is put back to a usable number because the second move below is held at it.
  fake.Config(R"({"state": {"focuser/0/maxstep": 10000}})");
  EXPECT_EQ(FocuserGetIntegerParameter(1, &most), 1);
  EXPECT_EQ(most, 10000);
  // Steps are relative to the present position: 5000 - 1200 is 3800. The next move would reach
  // 23800 and is held at 10000.
  FocuserMove(-1200);
  EXPECT_EQ(FocuserGetValue(1, &v), 1);
  EXPECT_EQ(v, 3800);
  FocuserMove(20000);  // held at the last step
  EXPECT_EQ(FocuserGetValue(1, &v), 1);
  EXPECT_EQ(v, 10000);
  FocuserStop();
  std::string log = fake.Requests();
  EXPECT_NE(log.find("\"TempComp\": \"True\""), std::string::npos);
  // FocuserStop returns nothing, so the request in the log is the only sign that it reached the
  // device.
  EXPECT_NE(log.find("/api/v1/focuser/0/halt"), std::string::npos);
}

TEST_F(BridgeFake, DomeCommandsAndParameters) {
  ASSERT_EQ(CreateDomeDriver(1023, fake.Address("dome").c_str()), 1);
  // The commands return nothing either, so each is checked by the request it leaves in the fake's
  // log. Order matters for the reads that follow: command 6 opens the shutter, and command 12
  // comes after the slew of command 11 and sets the azimuth to 10.
  struct TCase {
    int32_t command;
    double value;
    const char* request;  // what the fake must have seen
  } commands[] = {
      {3, 0, "/api/v1/dome/0/findhome\""},       {4, 0, "/api/v1/dome/0/park\""},
      {6, 0, "/api/v1/dome/0/openshutter\""},    {11, 123.5, "\"Azimuth\": \"123.500000\""},
      {12, 10, "/api/v1/dome/0/synctoazimuth\""}, {15, 0, "/api/v1/dome/0/abortslew\""},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    DomeCommand(c.command, c.value);
    EXPECT_NE(fake.Requests().find(c.request), std::string::npos);
  }
  uint8_t b = 0;
  EXPECT_EQ(DomeGetBooleanParameter(14, &b), 1);  // the shutter opened
  EXPECT_EQ(b, 1);
  EXPECT_EQ(DomeGetBooleanParameter(9, &b), 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(DomeGetBooleanParameter(3, &b), 0);
  double v = 0;
  EXPECT_EQ(DomeGetValue(1, &v), 1);
  EXPECT_DOUBLE_EQ(v, 10);  // synchronised last
  // The index is not served by this call, which is refused just like the unknown boolean 3 above.
  EXPECT_EQ(DomeGetValue(3, &v), 0);
  char text[8];
  // With HIGH at 4 the text is held to four characters and the terminator goes to index 4, well
  // inside the buffer of 8.
  EXPECT_EQ(DomeGetStringParameter(0, 4, text), 1);
  EXPECT_STREQ(text, "Fake");
}

}  // namespace
