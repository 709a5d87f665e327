// camnet.so against an adapter played by the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "basetools/vscan.h"
#include "views/vdlg.h"
#include "drivers/testhost.h"
#include "fake_adapter.h"
#include "update_server.h"
#include "win/registry.h"

namespace {

using qdrvtest::Bytes;
using qdrvtest::CAdapter;
using qdrvtest::Get32;
using qdrvtest::Put32;
using qdrvtest::Record;
using qdrvtest::Reply;

constexpr const char* AdapterKey = "Software\\Quorvane Zuvuzozavov\\Zelto ETH Adapter";
constexpr const char* FilterKey = "Software\\Quorvane Zuvuzozavov\\Zelto Camera Filters";

typedef void (*TEnumerate)(qdrv::TEnumerateCallback);
typedef qdrv::THandle (*TInitialize)(uint32_t);
typedef void (*TRelease)(qdrv::THandle);
typedef uint8_t (*TRegister)(qdrv::THandle, HWND);
typedef void (*TLastError)(qdrv::THandle, uint32_t, char*);
typedef uint8_t (*TInt)(qdrv::THandle, uint32_t, int32_t*);
typedef uint8_t (*TBool)(qdrv::THandle, uint32_t, uint8_t*);
typedef uint8_t (*TReady)(qdrv::THandle, uint8_t*);
typedef uint8_t (*TText)(qdrv::THandle, uint32_t, uint32_t, char*);
typedef uint8_t (*TValue)(qdrv::THandle, uint32_t, float*);
typedef uint8_t (*TU32)(qdrv::THandle, uint32_t);
typedef uint8_t (*TBin)(qdrv::THandle, uint32_t, uint32_t);
typedef uint8_t (*TFloat)(qdrv::THandle, float);
typedef uint8_t (*TStart)(qdrv::THandle, double, uint8_t, int32_t, int32_t, int32_t, int32_t);
typedef uint8_t (*TRead)(qdrv::THandle, uint32_t, void*);
typedef uint8_t (*TGain)(qdrv::THandle, uint32_t, double*, double*);
typedef uint8_t (*TFilters)(qdrv::THandle, uint32_t, uint32_t, char*, uint32_t*, int32_t*);
typedef uint8_t (*TGps)(qdrv::THandle, double*, double*, double*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                        double*, int32_t*, uint8_t*);

std::vector<uint32_t> enumerated;
void Collect(uint32_t id) { enumerated.push_back(id); }

// The camera behind the adapter: answers every command, logs the requests.
struct TCamera {
  std::mutex lock;
  Bytes record = Record(77, "ETH 3120", 3120, 9600, 6422);
  std::map<uint32_t, uint32_t> status;  // per command; absent: 0
  std::map<uint32_t, float> values{{128, 0x0305}, {129, 0x0102}, {130, 3}, {131, 2}};
  std::vector<Bytes> log;
  uint16_t pixelsW = 0, pixelsD = 0;

  Bytes adapterInfo = {0x39, 0x30, 0, 0, 1};  // firmware 12345, processor flag set
  std::map<uint32_t, size_t> cut;  // per command: only that many reply bytes go out

  CAdapter::TAnswer Answer(uint32_t cmd, const Bytes& req) {
    CAdapter::TAnswer a = Full(cmd, req);
    std::lock_guard<std::mutex> hold(lock);
    if (cut.count(cmd)) a.bytes.resize(std::min(a.bytes.size(), cut[cmd]));
    return a;
  }
  CAdapter::TAnswer Full(uint32_t cmd, const Bytes& req) {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(req);
    uint32_t s = status.count(cmd) ? status[cmd] : 0;
    auto reply = [&](const Bytes& data) { return CAdapter::TAnswer{Reply(cmd, s, s == 1 ? Bytes() : data)}; };
    switch (cmd) {
      case 1: {
        Bytes d;
        Put32(d, 1);
        d.insert(d.end(), record.begin(), record.end());
        return reply(d);
      }
      case 21: return reply(adapterInfo);
      case 2:
        if (Get32(req.data() + 16) != Get32(record.data())) {
          Bytes none(66, 0);
          std::memset(none.data(), 0xFF, 4);
          return reply(none);
        }
        return reply(record);
      case 10: {
        Bytes d;
        float f = values.count(Get32(req.data() + 16)) ? values[Get32(req.data() + 16)] : 0;
        uint32_t x;
        std::memcpy(&x, &f, 4);
        Put32(d, x);
        return reply(d);
      }
      case 13:
      case 19: return reply({1});
      case 14: {
        Bytes d;
        for (uint32_t i = 0; i < uint32_t(pixelsW) * pixelsD; i++) {
          d.push_back(uint8_t(i));
          d.push_back(uint8_t(i >> 8));
        }
        return reply(d);
      }
      case 23: return reply({3, 0, 0, 0});
      case 27: return reply(Bytes(28, 0));
      case 28: {
        Bytes d(57, 0);
        double lat = 0.25;
        std::memcpy(&d[28], &lat, 8);
        d[52] = 9;
        d[56] = 1;
        return reply(d);
      }
      default: return reply({});
    }
  }
  // The requests of one command, in order.
  std::vector<Bytes> Sent(uint32_t cmd) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Bytes> out;
    for (auto& r : log)
      if (Get32(r.data() + 12) == cmd) out.push_back(r);
    return out;
  }
  void Cut(uint32_t cmd, size_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    cut[cmd] = bytes;
  }
  void Set(uint32_t cmd, uint32_t s) {
    std::lock_guard<std::mutex> hold(lock);
    status[cmd] = s;
  }
};

Bytes Params(const Bytes& request) { return Bytes(request.begin() + 16, request.end()); }
Bytes U32s(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v) Put32(b, x);
  return b;
}

class Camnet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Probe and reconnect timers shortened; read by the library's load step.
    setenv("TAVO_CAMNET_TIMERS", "150,300", 1);
    adapter.handler = [this](uint32_t cmd, const Bytes& req) { return camera.Answer(cmd, req); };
    library = qdrvtest::ProgramFolder() + "/camnet.so";
  }
  void TearDown() override {
    if (host.Module()) ReleaseAll();
    host.Unload();
    unsetenv("TAVO_CAMNET_TIMERS");
  }
  // The library loaded from a copy of its own under name, beside the given files.
  void LoadCopy(const char* name, std::initializer_list<std::pair<const char*, std::string>> files) {
    std::string lib = folder.File(name);
    ASSERT_TRUE(qdrvtest::CopyFile(library, lib));
    for (auto& f : files) ASSERT_TRUE(qdrvtest::WriteFile(folder.File(f.first), f.second));
    library = lib;
    Load();
  }
  void Load() { ASSERT_TRUE(host.Load(library)); }
  void HostIp(const std::string& text) {
    vscan::CRegScannerA reg;
    ASSERT_TRUE(reg.Create(0, "", uint32_t(strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER));
    reg.SetKeyStr(HIGH("Host IP"), "Host IP", uint32_t(text.size()), text.c_str());
    reg.Done();
  }
  template <class F>
  F P(const char* name) {
    F f = reinterpret_cast<F>(host.Proc(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  qdrv::THandle Open(uint32_t id = 77) {
    qdrv::THandle h = P<TInitialize>("Initialize")(id);
    handles.push_back(h);
    P<TRegister>("RegisterNotifyHWND")(h, host.Window());
    host.Pump(50);  // the settings step
    return h;
  }
  void Release(qdrv::THandle h) {
    P<TRelease>("Release")(h);
    handles.erase(std::find(handles.begin(), handles.end(), h));
  }
  std::string Error(qdrv::THandle h) {
    char t[200] = {};
    P<TLastError>("GetLastErrorString")(h, 127, t);
    return t;
  }
  int32_t Int(qdrv::THandle h, uint32_t i) {
    int32_t v = -12345;
    return P<TInt>("GetIntegerParameter")(h, i, &v) ? v : -12345;
  }
  int Bool(qdrv::THandle h, uint32_t i) {
    uint8_t v = 0;
    return P<TBool>("GetBooleanParameter")(h, i, &v) ? v : -1;
  }
  std::string ReadMode(qdrv::THandle h, uint32_t i) {
    char t[64] = "untouched";
    return P<TText>("EnumerateReadModes")(h, i, 63, t) ? t : std::string("-") + t;
  }
  std::vector<std::string> Filters(qdrv::THandle h) {
    std::vector<std::string> out;
    char name[40];
    uint32_t colour = 0;
    int32_t offset = 0;
    for (uint32_t i = 0; P<TFilters>("EnumerateFilters2")(h, i, 31, name, &colour, &offset); i++)
      out.push_back(std::string(name) + "/" + std::to_string(colour) + "/" + std::to_string(offset));
    return out;
  }
  void ReleaseAll() {
    while (!handles.empty()) Release(handles.back());
  }

  testsupport::CPrivateSettings config;
  qdrvtest::CTempFolder folder;
  TCamera camera;
  CAdapter adapter;
  qdrvtest::CTestHost host;
  std::string library;
  std::vector<qdrv::THandle> handles;
};

TEST_F(Camnet, AddressSources) {
  // No address anywhere: the handle comes back, every export fails.
  Load();
  qdrv::THandle h = P<TInitialize>("Initialize")(77);
  EXPECT_EQ(Error(h), "Quorvane Camera ETH Adapter IP address not defined");
  float v = 0;
  EXPECT_EQ(P<TValue>("GetValue")(h, 0, &v), 0);
  EXPECT_EQ(Error(h), "Not connected");
  P<TRelease>("Release")(h);
  enumerated.clear();
  P<TEnumerate>("Enumerate")(Collect);
  EXPECT_TRUE(enumerated.empty());
  host.Unload();
  // An empty "Host IP" falls back to host_ip at the top of camnet.ini.
  HostIp("");
  LoadCopy("camnet.so", {{"camnet.ini", "host_ip=" + adapter.Text() + "\n[driver]\nhost_ip=127.0.0.2:1\n"}});
  P<TEnumerate>("Enumerate")(Collect);
  EXPECT_EQ(enumerated, std::vector<uint32_t>{77});
  h = Open();
  EXPECT_EQ(Bool(h, 0), 1);
  ReleaseAll();
  // A usable "Host IP" comes before the ini file's address.
  ASSERT_TRUE(qdrvtest::WriteFile(folder.File("camnet.ini"), "host_ip=127.0.0.2:1\n"));
  HostIp(adapter.Text());
  h = Open();
  EXPECT_EQ(Bool(h, 0), 1);
  ReleaseAll();
}

TEST_F(Camnet, ConnectionNoticesAndRecord) {
  HostIp(adapter.Text());
  Load();
  qdrv::THandle h = Open();
  ASSERT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 500));
  EXPECT_EQ(host.Messages().back().lParam, LPARAM(h));
  // Open, then the four version values.
  auto opens = camera.Sent(2);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(Params(opens[0]), U32s({77}));
  auto values = camera.Sent(10);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(Params(values[3]), U32s({131}));
  EXPECT_EQ(Int(h, 128), 3);
  EXPECT_EQ(Int(h, 129), 5);
  EXPECT_EQ(Int(h, 130), 1);
  EXPECT_EQ(Int(h, 134), 3);
  EXPECT_EQ(Int(h, 131), TAVO_VERSION_MAJOR);
  char text[64];
  ASSERT_EQ(P<TText>("GetStringParameter")(h, 0, 63, text), 1);
  EXPECT_STREQ(text, "ETH 3120");
  ASSERT_EQ(P<TText>("GetStringParameter")(h, 1, 63, text), 1);
  EXPECT_STREQ(text, "Quorvane Zuvuzozavov");

  // A camera the adapter does not hold stays unconnected while the
  // connection stays up, and is not asked for again.
  host.ClearMessages();
  qdrv::THandle other = Open(78);
  EXPECT_EQ(host.Count(qdrv::WmCameraDisconnected), 1u);
  EXPECT_EQ(Bool(other, 0), -1);  // the default record's type 0 answers no query
  EXPECT_EQ(P<TFloat>("SetTemperature")(other, -10), 0);
  EXPECT_EQ(Error(other), "Not connected");
  char before[8] = "kept";
  EXPECT_EQ(P<TText>("GetStringParameter")(other, 0, 7, before), 0);
  EXPECT_STREQ(before, "kept");
  // ... while the integers answer from the default record (no type: none).
  EXPECT_EQ(Int(other, 1), -12345);
  host.Pump(400);
  EXPECT_EQ(camera.Sent(2).size(), 2u);

  // Releasing a connected camera posts its disconnection.
  host.ClearMessages();
  Release(h);
  host.Pump(20);
  EXPECT_EQ(host.Count(qdrv::WmCameraDisconnected), 1u);
  ReleaseAll();
}

TEST_F(Camnet, ParameterTables) {
  HostIp(adapter.Text());
  Load();
  struct Case {
    uint16_t type;
    uint16_t width, depth;
    uint32_t index;
    bool boolean;
    int32_t expect;  // -12345 / -1: not answered
  } const cases[] = {
      {3120, 9600, 6422, 1, false, 9576},   {3120, 9600, 6422, 9, false, 19},   {3120, 6276, 4210, 9, false, 17},
      {3152, 14256, 10000, 9, false, 23},   {3152, 100, 100, 1, false, 52},    {3136, 9600, 6422, 1, false, 9536},
      {3136, 9600, 6422, 7, false, 4},      {3136, 9600, 6422, 17, false, 65535}, {3072, 1000, 800, 7, false, 4},
      {3089, 1000, 800, 7, false, -12345},  {1200, 1000, 800, 7, false, 3},    {1026, 1000, 800, 9, false, 250000},
      {1041, 1000, 800, 134, false, -12345}, {1041, 1000, 800, 12, false, 1},  {3074, 1000, 800, 18, false, -12345},
      {3232, 1000, 800, 3, true, 0},        {3121, 1000, 800, 3, true, 1},     {3216, 1000, 800, 2, true, 1},
      {3217, 1000, 800, 2, true, 0},        {1041, 1000, 800, 11, true, -1},   {1042, 1000, 800, 132, true, 0},
      {1026, 1000, 800, 131, true, -1},     {3136, 1000, 800, 9, true, 1},     {3136, 1000, 800, 15, true, -1},
      {4000, 1000, 800, 0, true, -1},       {4000, 1000, 800, 0, false, -12345},
  };
  for (const Case& c : cases) {
    camera.record = Record(77, "cam", c.type, c.width, c.depth);
    qdrv::THandle h = Open();
    int32_t got = c.boolean ? Bool(h, c.index) : Int(h, c.index);
    EXPECT_EQ(got, c.expect) << c.type << " index " << c.index << (c.boolean ? " boolean" : " integer");
    Release(h);
  }
  // Read modes: fw low 5 and value 131 = 2 give the four fast modes.
  camera.record = Record(77, "cam", 3072);
  qdrv::THandle h = Open();
  EXPECT_EQ(ReadMode(h, 3), "12-bit fast");
  EXPECT_EQ(ReadMode(h, 4), "-untouched");
  Release(h);
  camera.record = Record(77, "cam", 3105);  // group D without modes: emptied
  h = Open();
  EXPECT_EQ(ReadMode(h, 0), "-");
  Release(h);
  camera.record = Record(77, "cam", 4000);  // unknown: untouched, yet commands are sent
  h = Open();
  EXPECT_EQ(ReadMode(h, 0), "-untouched");
  EXPECT_EQ(P<TFloat>("SetTemperature")(h, -12.5f), 1);
  float t = -12.5f;
  Bytes f(4);
  std::memcpy(f.data(), &t, 4);
  EXPECT_EQ(Params(camera.Sent(6).back()), f);
  Release(h);

  // Gain conversion per group.
  struct Gain {
    uint16_t type;
    uint32_t gain;
    double db, factor;
    bool ok;
  } const gains[] = {{3072, 300, 24, std::pow(10, 1.2), true},
                     {3120, 4095, -20 * std::log10(65.0 / 4095), 4095 / 65.0, true},
                     {1026, 10, 0, 0, false}};
  for (const Gain& g : gains) {
    camera.record = Record(77, "cam", g.type);
    h = Open();
    double db = 0, factor = 0;
    EXPECT_EQ(P<TGain>("ConvertGain")(h, g.gain, &db, &factor), g.ok) << g.type;
    if (g.ok) {
      EXPECT_NEAR(db, g.db, 1e-9);
      EXPECT_NEAR(factor, g.factor, 1e-6);
    } else {
      EXPECT_EQ(Error(h), "Camera does not support this feature");
    }
    Release(h);
  }
}

TEST_F(Camnet, ConfigurationFromIniAndRegistry) {
  HostIp(adapter.Text());
  camera.record = Record(77, "cam", 3136, 2000, 1000, 5);
  // Registry names are not padded; the ini's are, by lines taken.
  {
    vscan::CRegScannerA reg;
    std::string key = std::string(FilterKey) + "\\77";
    ASSERT_TRUE(reg.Create(0, "", uint32_t(key.size()), key.c_str(), HKEY_CURRENT_USER));
    reg.SetKeyStr(HIGH("1"), "1", HIGH("L, 255, 5"), "L, 255, 5");
    reg.SetKeyStr(HIGH("2"), "2", HIGH("B"), "B");
    reg.Done();
  }
  LoadCopy("camnet.so", {{"camnet.77.ini",
                          "[driver]\nR5BothGains=true\nR5Overscan=1\nMicrometerFilterOffset=1\n"
                          "[filters]\nHa\n=x\nOIII, 255, -3\n"},
                         {"camnet.78.ini", "[filters]\nR\n"}});
  qdrv::THandle h = Open();
  EXPECT_EQ(Filters(h), (std::vector<std::string>{"L/255/5", "B/0/0"}));
  EXPECT_EQ(Bool(h, 11), 1);
  // Both gains: twice the depth, one read mode, saturation 4095 per binned pixel.
  EXPECT_EQ(Int(h, 1), 2000);
  EXPECT_EQ(Int(h, 2), 2000);
  EXPECT_EQ(ReadMode(h, 0), "12b hi+lo");
  EXPECT_EQ(ReadMode(h, 1), "-untouched");
  ASSERT_EQ(P<TBin>("SetBinning")(h, 0, 9), 1);
  EXPECT_EQ(Params(camera.Sent(3).back()), U32s({1, 4}));
  EXPECT_EQ(Int(h, 17), 4095 * 4);
  // The settings step: overscan and both gains, hardware binning off (fw low 5 < 7).
  ASSERT_EQ(camera.Sent(24).size(), 1u);
  EXPECT_EQ(Params(camera.Sent(24)[0]), Bytes{1});
  EXPECT_EQ(Params(camera.Sent(25)[0]), Bytes{1});
  EXPECT_EQ(Params(camera.Sent(26)[0]), Bytes{0});
  EXPECT_EQ(Params(camera.Sent(29)[0]), (Bytes{0, 0}));
  Release(h);

  // Without registry names the ini lines count, empty ones included, padded past the section's end.
  camera.record = Record(78, "cam", 3136, 2000, 1000, 5);
  h = Open(78);
  EXPECT_EQ(Filters(h), (std::vector<std::string>{"R/0/0", "<undefined>/0/0", "<undefined>/0/0",
                                                  "<undefined>/0/0", "<undefined>/0/0"}));
  EXPECT_EQ(Bool(h, 11), 0);
  EXPECT_EQ(Int(h, 1), 1936);
  ASSERT_EQ(P<TU32>("SetFilter")(h, 7), 1);
  EXPECT_EQ(Params(camera.Sent(4).back()), U32s({4}));
  Release(h);

  // An adapter that refuses overscan switches the option off.
  camera.Set(24, 3);
  camera.record = Record(77, "cam", 3136, 2000, 1000, 5);
  h = Open();
  EXPECT_EQ(Int(h, 1), 1936);
  ReleaseAll();
}

TEST_F(Camnet, ExposureGeometryAndImage) {
  HostIp(adapter.Text());
  camera.record = Record(77, "cam", 3120, 1000, 600);
  LoadCopy("camnet.so", {{"camnet.ini", "[crop]\nx=100\ny=0\nw=50\nh=600\n"}});
  qdrv::THandle h = Open();
  auto start = P<TStart>("StartExposure");
  auto read = P<TRead>("ReadImage");
  const int32_t W = Int(h, 1), D = Int(h, 2);
  ASSERT_EQ(start(h, 1.5, 1, 0, 0, W, D), 1);
  Bytes expect;
  double t = 1.5;
  expect.resize(8);
  std::memcpy(expect.data(), &t, 8);
  Bytes rest = U32s({100, 0, 50, 600});
  expect.insert(expect.end(), rest.begin(), rest.end());
  expect.push_back(1);
  EXPECT_EQ(Params(camera.Sent(11).back()), expect);
  // Origins below 0 and empty sizes are refused before anything is sent.
  for (auto [x, y, w, d] : {std::array<int32_t, 4>{-1, 0, 10, 10}, {0, -5, 10, 10}, {0, 0, 0, 10}, {0, 0, -3, -3}}) {
    EXPECT_EQ(start(h, 1, 1, x, y, w, d), 0);
    EXPECT_EQ(Error(h), "Invalid image size required");
  }
  EXPECT_EQ(camera.Sent(11).size(), 1u);
  Release(h);
  host.Unload();

  // A bottom-up camera: origin mirrored, rows swapped after reading.
  library = qdrvtest::ProgramFolder() + "/camnet.so";
  Load();
  start = P<TStart>("StartExposure");
  read = P<TRead>("ReadImage");
  camera.record = Record(77, "cam", 3152, 400, 300);
  h = Open();
  ASSERT_EQ(start(h, 0.1, 0, 10, 20, 100, 50), 1);
  EXPECT_EQ(Params(camera.Sent(11).back()), [] {
    Bytes b(8);
    double s = 0.1;
    std::memcpy(b.data(), &s, 8);
    Bytes g = U32s({10, 300 - 20 - 50, 100, 50});
    b.insert(b.end(), g.begin(), g.end());
    b.push_back(0);
    return b;
  }());
  std::vector<uint16_t> image(100 * 50, 0xEEEE);
  const size_t sent14 = camera.Sent(14).size();
  EXPECT_EQ(read(h, 100 * 50 * 2 - 1, image.data()), 0);
  EXPECT_EQ(Error(h), "Image buffer too short");
  EXPECT_EQ(camera.Sent(14).size(), sent14);
  camera.pixelsW = 100;
  camera.pixelsD = 50;
  ASSERT_EQ(read(h, 100 * 50 * 2, image.data()), 1) << Error(h);
  // The reply announced 20 + 10000 bytes; row 0 now holds the last row sent.
  EXPECT_EQ(image[0], 49 * 100);
  EXPECT_EQ(image[49 * 100 + 99], 99);
  // A reply announcing another size fails, closes and tells why.
  camera.pixelsW = 99;
  host.ClearMessages();
  EXPECT_EQ(read(h, 100 * 50 * 2, image.data()), 0);
  EXPECT_EQ(Error(h), "Connection to the adapter lost");
  host.Pump(20);
  EXPECT_EQ(host.Count(qdrv::WmCameraDisconnected), 1u);
  // The reconnect timer opens it again.
  camera.pixelsW = 100;
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 2000));
  EXPECT_EQ(Bool(h, 0), 1);
  ReleaseAll();
}

TEST_F(Camnet, LostCameraIsProbedAndFound) {
  HostIp(adapter.Text());
  Load();
  qdrv::THandle h = Open();
  ASSERT_EQ(Bool(h, 0), 1);
  host.ClearMessages();
  // Status 1: the value is not passed on as valid, the probe starts.
  camera.Set(10, 1);
  camera.Set(16, 1);
  float v = 123;
  EXPECT_EQ(P<TValue>("GetValue")(h, 0, &v), 0);
  EXPECT_EQ(Error(h), "Not connected");
  EXPECT_EQ(v, 123);
  host.Pump(20);
  EXPECT_EQ(host.Count(qdrv::WmCameraDisconnected), 1u);
  host.Pump(500);
  EXPECT_GE(camera.Sent(16).size(), 2u);
  EXPECT_EQ(host.Count(qdrv::WmCameraConnected), 0u);
  // The probe answered: connected again without a new open.
  camera.Set(16, 0);
  camera.Set(10, 0);
  ASSERT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 1000));
  EXPECT_EQ(camera.Sent(2).size(), 1u);
  const size_t probes = camera.Sent(16).size();
  host.Pump(400);
  EXPECT_EQ(camera.Sent(16).size(), probes);
  ASSERT_EQ(P<TValue>("GetValue")(h, 130, &v), 1);
  EXPECT_EQ(v, 3);

  // A lost camera during read-out: what the header announced is drained, no long wait.
  ASSERT_EQ(P<TStart>("StartExposure")(h, 1, 1, 0, 0, 10, 10), 1);
  camera.Set(14, 1);
  host.ClearMessages();
  std::vector<uint16_t> image(100);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(P<TRead>("ReadImage")(h, 200, image.data()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(Error(h), "Not connected");

  // A status-6 GPS reply gives its text and keeps the camera connected.
  camera.Set(14, 0);
  camera.Set(16, 0);
  ASSERT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 1000));
  camera.Set(28, 6);
  double lat = 0;
  int32_t sats = 0;
  uint8_t fix = 0;
  auto gps = P<TGps>("GetGPSData");
  EXPECT_EQ(gps(h, &lat, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sats, &fix), 0);
  EXPECT_EQ(Error(h), "Instruction failed: Waiting for GPS fix");
  camera.Set(28, 0);
  ASSERT_EQ(gps(h, &lat, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sats, &fix), 1);
  EXPECT_EQ(lat, 0.25);
  EXPECT_EQ(sats, 9);
  EXPECT_EQ(fix, 1);
  ReleaseAll();
}

// 2 x 65535 x 32769 bytes pass 32 bits by 65534: in 32-bit arithmetic a
// 65534-byte buffer would take the whole frame.
TEST_F(Camnet, ImageSizeIn64Bits) {
  HostIp(adapter.Text());
  Load();
  camera.record = Record(77, "cam", 3072, 65535, 32769);
  qdrv::THandle h = Open();
  ASSERT_EQ(P<TStart>("StartExposure")(h, 1, 1, 0, 0, 65535, 32769), 1);
  std::vector<uint8_t> small(65534);
  EXPECT_EQ(P<TRead>("ReadImage")(h, uint32_t(small.size()), small.data()), 0);
  EXPECT_EQ(Error(h), "Image buffer too short");
  EXPECT_EQ(P<TRead>("ReadImage")(h, 0xFFFFFFFFu, small.data()), 0);
  EXPECT_TRUE(camera.Sent(14).empty());
  ReleaseAll();
}

// Silence and a reply cut short both end in the receive time-out of the ini
// file; the connection is closed, the text tells why and the camera comes back.
TEST_F(Camnet, ReceiveTimeouts) {
  HostIp(adapter.Text());
  LoadCopy("camnet.so", {{"camnet.ini", "[driver]\nReceiveTimeout=300\n"}});
  qdrv::THandle h = Open();
  ASSERT_EQ(Bool(h, 0), 1);
  struct {
    uint32_t command;
    size_t bytes;
  } const cases[] = {{13, 0}, {13, 7}, {13, 20}};
  for (auto& c : cases) {
    camera.Cut(c.command, c.bytes);
    host.ClearMessages();
    uint8_t ready = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(P<TReady>("ImageReady")(h, &ready), 0) << c.bytes;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(Error(h), "Connection to the adapter lost");
    EXPECT_EQ(Bool(h, 0), 0);
    camera.Cut(c.command, 1000);
    ASSERT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 10000)) << c.bytes;  // the reconnect, however loaded the machine
    EXPECT_EQ(host.Count(qdrv::WmCameraDisconnected), 1u);
  }
  ReleaseAll();
}

// A failed read-out whose reply still carries the pixels: they are read past,
// the camera stays connected, and the next command and frame come in step.
TEST_F(Camnet, AFailedReadOutWithItsPixelsKeepsTheStreamInStep) {
  HostIp(adapter.Text());
  Load();
  qdrv::THandle h = Open();
  ASSERT_EQ(Bool(h, 0), 1);
  camera.pixelsW = 10;
  camera.pixelsD = 10;
  auto start = P<TStart>("StartExposure");
  auto read = P<TRead>("ReadImage");
  const struct {
    uint32_t status;
    const char* text;
  } cases[] = {{2, "Instruction failed: Invalid index"},
               {3, "Instruction failed: Invalid parameter"},
               {9, "Instruction failed: Unknown return code"}};
  std::vector<uint16_t> image(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(start(h, 0.1, 1, 0, 0, 10, 10), 1);
    camera.Set(14, c.status);
    host.ClearMessages();
    EXPECT_EQ(read(h, 200, image.data()), 0);
    EXPECT_EQ(Error(h), c.text);
    camera.Set(14, 0);
    float v = 0;
    EXPECT_EQ(P<TValue>("GetValue")(h, 130, &v), 1) << Error(h);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(start(h, 0.1, 1, 0, 0, 10, 10), 1);
    std::fill(image.begin(), image.end(), 0xEEEE);
    ASSERT_EQ(read(h, 200, image.data()), 1) << Error(h);
    for (uint16_t i = 0; i < 100; i++) EXPECT_EQ(image[i], i);
    host.Pump(20);
    EXPECT_EQ(host.Count(qdrv::WmCameraDisconnected), 0u);
  }
  ReleaseAll();
}

struct TBalloon {
  std::string title, text;
  uint32_t icon, timeout;
};
std::vector<TBalloon> balloons;
BOOLEAN RecordBalloon(void*, const char* title, const char* text, uint32_t icon, uint32_t timeout) {
  balloons.push_back({title, text, icon, timeout});
  return 1;
}

void AdapterValue(const char* name, const std::string& text) {
  vscan::CRegScannerA reg;
  ASSERT_TRUE(reg.Create(0, "", uint32_t(strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER));
  reg.SetKeyStr(uint32_t(strlen(name)), name, uint32_t(text.size()), text.c_str());
  reg.Done();
}

// Cameras opened after an enumeration start the check, one at a time; the
// published text is compared with the adapter's firmware and only a newer
// number gives a notice.
TEST_F(Camnet, FirmwareCheckAtCameraOpen) {
  struct {
    const char* name;
    const char* body;  // null: no file (404)
    uint32_t firmware;
    uint8_t processor;
    const char* notice;  // null: none
  } const cases[] = {
      {"version.txt", "1023\r\n", 1000, 0,
       "Adapter firmware version: 1000\r\nVersion 1023 is available at\r\nhttp://downloads.test/fw"},
      {"version_arm.txt", "1023\r\n", 1000, 1,
       "Adapter firmware version: 1000\r\nVersion 1023 is available at\r\nhttp://downloads.test/fw"},
      {"version.txt", "5", 0, 0, "Adapter firmware version: Unknown\r\nVersion 5 is available at\r\nhttp://downloads.test/fw"},
      {"version.txt", "1023", 1023, 0, nullptr},
      {"version.txt", "abc", 1000, 0, nullptr},
      {"version.txt", nullptr, 1000, 0, nullptr},
      {"version.txt", "", 1000, 0, nullptr},
      {"version.txt", "99999999999", 1000, 0, nullptr},  // beyond 32 bits: no version
      {"version.txt", "1", 0xFFFFFFFFu, 0, nullptr},     // unknown firmware
  };
  vdlg::SetBalloonHook(RecordBalloon, nullptr);
  HostIp(adapter.Text());
  AdapterValue("Download address", "http://downloads.test/fw");
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(n) + " " + (c.body ? c.body : "404"));
    const std::string dir = folder.File("site" + std::to_string(n++));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/camneta").c_str(), 0700), 0);
    if (c.body) {
      ASSERT_TRUE(qdrvtest::WriteFile(dir + "/camneta/" + c.name, c.body));
    }
    qdrvtest::CUpdateServer server(dir);
    AdapterValue("Update host", server.Host());
    camera.adapterInfo = {uint8_t(c.firmware), uint8_t(c.firmware >> 8), uint8_t(c.firmware >> 16),
                          uint8_t(c.firmware >> 24), c.processor};
    balloons.clear();
    Load();
    P<TEnumerate>("Enumerate")(Collect);
    // The server holds its answer: a second camera opened meanwhile starts no
    // second check.
    ASSERT_TRUE(qdrvtest::WriteFile(dir + "/stall", ""));
    Open();
    for (int i = 0; i < 100 && server.Requests().empty(); i++) host.Pump(20);
    Open();
    host.Pump(200);
    ASSERT_EQ(unlink((dir + "/stall").c_str()), 0);
    for (int i = 0; i < (c.notice ? 100 : 10) && balloons.empty(); i++) host.Pump(20);
    host.Pump(300);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/camneta/" + std::string(c.name) + "|camneta|close"});
    if (c.notice) {
      ASSERT_EQ(balloons.size(), 1u);
      EXPECT_EQ(balloons[0].title, "New Zelto Camera Ethernet Adapter firmware available");
      EXPECT_EQ(balloons[0].text, c.notice);
      EXPECT_EQ(balloons[0].icon, 1u);
      EXPECT_EQ(balloons[0].timeout, 20000u);
    } else {
      EXPECT_TRUE(balloons.empty());
    }
    ReleaseAll();
    // The check belongs to the camera, not to the load: one opened later,
    // with the library still loaded, checks again.
    Open();
    for (int i = 0; i < 100 && server.Requests().size() < 2; i++) host.Pump(20);
    EXPECT_EQ(server.Requests().size(), 2u);
    host.Pump(300);
    ReleaseAll();
    host.Unload();
  }
  vdlg::SetBalloonHook(nullptr, nullptr);
}

// A reply over 256 bytes is refused; a server that never answers does not hold
// the unload; an empty "Update host" sends nothing at all.
TEST_F(Camnet, FirmwareCheckRefusals) {
  vdlg::SetBalloonHook(RecordBalloon, nullptr);
  balloons.clear();
  HostIp(adapter.Text());
  camera.adapterInfo = {1, 0, 0, 0, 0};
  const std::string dir = folder.File("site");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/camneta").c_str(), 0700), 0);
  ASSERT_TRUE(qdrvtest::WriteFile(dir + "/camneta/version.txt", "9" + std::string(299, ' ')));
  qdrvtest::CUpdateServer server(dir);
  AdapterValue("Update host", server.Host());
  Load();
  P<TEnumerate>("Enumerate")(Collect);
  Open();
  for (int i = 0; i < 100 && server.Requests().empty(); i++) host.Pump(20);
  host.Pump(300);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(balloons.empty());
  ReleaseAll();
  host.Unload();
  // Stalled: the server takes the request and never answers.
  ASSERT_TRUE(qdrvtest::WriteFile(dir + "/stall", ""));
  Load();
  P<TEnumerate>("Enumerate")(Collect);
  Open();
  for (int i = 0; i < 100 && server.Requests().size() < 2; i++) host.Pump(20);
  ASSERT_EQ(server.Requests().size(), 2u);
  ReleaseAll();
  const auto t0 = std::chrono::steady_clock::now();
  host.Unload();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(balloons.empty());
  // No update host: nothing reaches the server.
  AdapterValue("Update host", "");
  Load();
  P<TEnumerate>("Enumerate")(Collect);
  Open();
  host.Pump(500);
  EXPECT_EQ(server.Requests().size(), 2u);
  ReleaseAll();
  host.Unload();
  vdlg::SetBalloonHook(nullptr, nullptr);
}

// Without a GUI, Configure shows nothing, changes nothing and starts no check.
TEST_F(Camnet, ConfigureWithoutGuiDoesNothing) {
  vdlg::SetBalloonHook(RecordBalloon, nullptr);
  balloons.clear();
  HostIp(adapter.Text());
  const std::string dir = folder.File("site");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  qdrvtest::CUpdateServer server(dir);
  AdapterValue("Update host", server.Host());
  AdapterValue("CheckVersion", "");
  vscan::CRegScannerA reg;
  ASSERT_TRUE(reg.Create(0, "", uint32_t(strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER));
  reg.SetKeyCard(HIGH("CheckVersion"), "CheckVersion", 1);
  reg.Done();
  Load();
  P<TEnumerate>("Enumerate")(Collect);
  typedef uint8_t (*TConfigure)(uint32_t, HWND);
  EXPECT_EQ(P<TConfigure>("Configure")(0, host.Window()), 0);
  host.Pump(300);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(balloons.empty());
  host.Unload();
  vdlg::SetBalloonHook(nullptr, nullptr);
}

}  // namespace

