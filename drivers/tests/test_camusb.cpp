// camusb against fake Zelto cameras behind the camera transport.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "drivers/testhost.h"
#include "fake_zelto.h"
#include "usb/fakecam.h"
#include "win/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qdrvtest::CFakeZelto;

constexpr const char* ClassKind17 = "{D90AD342-6EAD-47B4-862E-7A2D50427E5F}";
constexpr const char* ClassKind18 = "{A57C6A6D-EF84-4C6E-82E7-AB28A559453E}";
constexpr const char* ClassFamily2 = "{AD8D593C-2B2D-4292-8A80-CD4DA13FB16A}";
constexpr const char* ClassKind1 = "{79349DC7-CF70-438E-BC10-F454F02D2067}";
constexpr const char* ClassKind4 = "{435B18D1-61FE-4AFA-8779-55EF5BEF4DCE}";
constexpr const char* ClassKind8 = "{DA870690-8A10-4C3A-B49A-10CA2959458E}";

typedef void (*TEnumerate)(qdrv::TEnumerateCallback);
typedef qdrv::THandle (*TInitialize)(uint32_t);
typedef void (*TRelease)(qdrv::THandle);
typedef uint8_t (*TRegister)(qdrv::THandle, HWND);
typedef void (*TLastError)(qdrv::THandle, uint32_t, char*);
typedef uint8_t (*TSimple)(qdrv::THandle);
typedef uint8_t (*TGetImage)(qdrv::THandle, int32_t, int32_t, int32_t, int32_t, uint32_t, void*);
typedef uint8_t (*TGetImageExp)(qdrv::THandle, double, uint8_t, int32_t, int32_t, int32_t, int32_t, uint32_t, void*);
typedef uint8_t (*TInt)(qdrv::THandle, uint32_t, int32_t*);
typedef uint8_t (*TBool)(qdrv::THandle, uint32_t, uint8_t*);
typedef uint8_t (*TValue)(qdrv::THandle, uint32_t, float*);
typedef uint8_t (*TU32)(qdrv::THandle, uint32_t);
typedef uint8_t (*TBin)(qdrv::THandle, uint32_t, uint32_t);
typedef uint8_t (*TFloat)(qdrv::THandle, float);
typedef uint8_t (*TAdjust)(qdrv::THandle, int32_t*, int32_t*, int32_t*, int32_t*);
typedef uint8_t (*TGain)(qdrv::THandle, uint32_t, double*, double*);
typedef uint8_t (*TFilters)(qdrv::THandle, uint32_t, uint32_t, char*, uint32_t*, int32_t*);

std::vector<uint32_t> enumerated;
void Collect(uint32_t id) { enumerated.push_back(id); }

class CamUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    usbcam::SetCameraTransport(&transport);
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camusb.so"));
  }
  void TearDown() override {
    host.Unload();
    usbcam::SetCameraTransport(nullptr);
  }
  template <class F>
  F P(const char* name) {
    F f = reinterpret_cast<F>(host.Proc(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // A path of this process only: lock files are shared by all test processes.
  std::string Path(const char* name) { return "fake-" + std::to_string(getpid()) + "-" + name; }
  std::shared_ptr<CFakeZelto> Plug(const char* cls, const char* name, int family, int kind, uint32_t id = 1234) {
    auto c = std::make_shared<CFakeZelto>();
    c->family = family;
    c->kind = kind;
    c->id = id;
    transport.Plug(cls, Path(name), c);
    return c;
  }
  qdrv::THandle Open(uint32_t id = 1234) {
    qdrv::THandle h = P<TInitialize>("Initialize")(id);
    EXPECT_NE(h, qdrv::NoHandle);
    return h;
  }
  std::string Error(qdrv::THandle h) {
    char t[200] = {};
    P<TLastError>("GetLastErrorString")(h, 199, t);
    return t;
  }
  bool Connected(qdrv::THandle h) {
    uint8_t v = 0;
    P<TBool>("GetBooleanParameter")(h, 0, &v);
    return v != 0;
  }
  int32_t Int(qdrv::THandle h, uint32_t index) {
    int32_t v = -99;
    if (!P<TInt>("GetIntegerParameter")(h, index, &v)) return -99;
    return v;
  }

  testsupport::CPrivateSettings config;
  usbcam::CFakeTransport transport;
  qdrvtest::CTestHost host;
};

TEST_F(CamUsb, EnumerateOpenAndNotices) {
  auto a = Plug(ClassKind17, "a", 0, 17, 11);
  auto b = Plug(ClassFamily2, "b", 2, 9, 22);
  enumerated.clear();
  P<TEnumerate>("Enumerate")(Collect);
  EXPECT_EQ(enumerated, (std::vector<uint32_t>{22, 11}));  // the family-2 class is walked first
  EXPECT_EQ(transport.OpenCount(Path("a")), 0);

  // Enumerate left nothing locked: the camera opens at once, by its id.
  qdrv::THandle h = Open(11);
  EXPECT_TRUE(Connected(h));
  EXPECT_EQ(Int(h, 0), 11);
  EXPECT_EQ(Int(h, 1), 64);
  EXPECT_EQ(Int(h, 129), 7);  // version 1 low
  // An open camera is invisible to Enumerate and to a second Initialize.
  enumerated.clear();
  P<TEnumerate>("Enumerate")(Collect);
  EXPECT_EQ(enumerated, std::vector<uint32_t>{22});
  qdrv::THandle again = Open(11);
  EXPECT_FALSE(Connected(again));
  P<TRelease>("Release")(again);

  ASSERT_EQ(P<TRegister>("RegisterNotifyHWND")(h, host.Window()), 1);
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 1000));
  // Unplug: 1035; plug in again: re-opened, 1034.
  host.ClearMessages();
  transport.Unplug(Path("a"));
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraDisconnected, 1000));
  EXPECT_FALSE(Connected(h));
  EXPECT_EQ(transport.OpenCount(Path("a")), 0);
  EXPECT_FALSE(P<TSimple>("ClearSensor")(h));
  EXPECT_EQ(Error(h), "CCD camera not connected to USB");
  host.ClearMessages();
  transport.Plug(ClassKind17, Path("a"), a);
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraConnected, 1000));
  EXPECT_TRUE(Connected(h));
  a->ClearCommands();
  EXPECT_TRUE(P<TSimple>("ClearSensor")(h));
  EXPECT_EQ(a->Commands(), std::vector<Bytes>{{3}});
  P<TRelease>("Release")(h);
  P<TRelease>("Release")(qdrv::NoHandle);
  EXPECT_EQ(transport.OpenCount(Path("a")), 0);
  (void)b;
}

TEST_F(CamUsb, ReplyCodesAndShortReads) {
  auto c = Plug(ClassKind18, "c", 0, 18);
  qdrv::THandle h = Open();
  ASSERT_TRUE(Connected(h));
  struct {
    uint8_t code;
    const char* text;
  } const cases[] = {{0x81, "Instruction failed: Invalid index"},
                     {0x82, "Instruction failed: Invalid parameter"},
                     {0x83, "Instruction failed: Unknown instruction"},
                     {0x84, "Instruction failed: Unspecified instruction failure"},
                     {0x85, "Instruction failed: Unknown return code"},
                     {0x00, "Instruction failed: Unknown return code"}};
  for (auto& k : cases) {
    c->status = k.code;
    EXPECT_FALSE(P<TU32>("SetFan")(h, 1));
    EXPECT_EQ(Error(h), k.text);
    EXPECT_TRUE(Connected(h));  // a reply code keeps the device open
  }
  c->status = 0x80;
  EXPECT_TRUE(P<TU32>("SetFan")(h, 1));
  EXPECT_EQ(c->Commands().back(), (Bytes{15, 1}));

  // A reply that does not come: the device closes, 1035 is posted, the text stays.
  P<TRegister>("RegisterNotifyHWND")(h, host.Window());
  host.PumpFor(qdrv::WmCameraConnected, 1000);
  host.ClearMessages();
  c->FailNext(1);
  EXPECT_FALSE(P<TU32>("SetFan")(h, 1));
  EXPECT_TRUE(host.PumpFor(qdrv::WmCameraDisconnected, 1000));
  EXPECT_FALSE(Connected(h));
  EXPECT_EQ(transport.OpenCount(Path("c")), 0);
  P<TRelease>("Release")(h);

  // A short reply (2 of 3 bytes): an I/O failure as well, not a value made of stale bytes.
  h = Open();
  ASSERT_TRUE(Connected(h));
  c->replyShortBy = 1;
  float v = 0;
  EXPECT_FALSE(P<TValue>("GetValue")(h, 0, &v));
  EXPECT_FALSE(Connected(h));
  P<TRelease>("Release")(h);
}

TEST_F(CamUsb, TwoProcessesOneCamera) {
  Plug(ClassKind17, "p", 0, 17);
  qdrv::THandle h = Open();
  ASSERT_TRUE(Connected(h));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has a copy of the fake: only the lock keeps it out.
    auto init = reinterpret_cast<TInitialize>(host.Proc("Initialize"));
    auto get = reinterpret_cast<TBool>(host.Proc("GetBooleanParameter"));
    qdrv::THandle other = init(1234);
    uint8_t v = 1;
    get(other, 0, &v);
    _exit(v == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  P<TRelease>("Release")(h);
  // Released, the camera is free again.
  h = Open();
  EXPECT_TRUE(Connected(h));
  P<TRelease>("Release")(h);
}

// Family 0 in slow mode: a 3 x 2 sub-frame, byte for byte.
TEST_F(CamUsb, Family0SubFrameSlow) {
  auto c = Plug(ClassKind17, "f0", 0, 17);
  qdrv::THandle h = Open();
  ASSERT_TRUE(Connected(h));
  c->ClearCommands();
  uint16_t out[6] = {};
  ASSERT_TRUE(P<TGetImage>("GetImage")(h, 5, 10, 3, 2, sizeof out, out)) << Error(h);
  auto cmds = c->Commands();
  ASSERT_EQ(cmds.size(), 1u);
  // x 5, camera y = 48 - 10 - 2 = 36, line 3 + 2, rows 2 + 4.
  EXPECT_EQ(cmds[0], (Bytes{7, 5, 0, 36, 0, 5, 0, 6, 0}));
  // 120 bytes of stream, rows of 20 bytes; the first output row is the second stream row.
  Bytes s = CFakeZelto::Counting(120);
  for (int i = 0; i < 3; i++) {
    const uint8_t* b = s.data() + 20 + 9 + 4 * i;
    EXPECT_EQ(out[i], ((b[0] + b[2]) * 256 + b[1] + b[3]) / 2) << i;
    const uint8_t* b0 = s.data() + 9 + 4 * i;
    EXPECT_EQ(out[3 + i], ((b0[0] + b0[2]) * 256 + b0[1] + b0[3]) / 2) << i;
  }
  // Fast mode: big-endian words from byte 8 of each row.
  ASSERT_TRUE(P<TU32>("SetReadMode")(h, 0));
  c->slowMode = false;
  c->ClearCommands();
  ASSERT_TRUE(P<TGetImageExp>("GetImageExposure")(h, 0.5, 1, 0, 0, 3, 2, sizeof out, out));
  EXPECT_EQ(c->Commands().back(), (Bytes{8, 0, 0, 46, 0, 7, 0, 6, 0, 0xA0, 0x0F}));  // 4000 steps
  // 2 x 2 software binning sums the blocks.
  ASSERT_TRUE(P<TBin>("SetBinning")(h, 2, 2));
  uint16_t binned[1] = {};
  c->stream = [](const Bytes&, size_t n) { return Bytes(n, 1); };
  ASSERT_TRUE(P<TGetImage>("GetImage")(h, 0, 0, 1, 1, sizeof binned, binned));
  EXPECT_EQ(binned[0], 4 * 0x0101);
  EXPECT_FALSE(P<TBin>("SetBinning")(h, 5, 1));
  EXPECT_EQ(Error(h), "Invalid binning");

  // Refused before anything is sent.
  c->ClearCommands();
  struct {
    int32_t x, y, w, d;
    uint32_t size;
    const char* text;
  } const bad[] = {{-1, 0, 1, 1, 100, "Invalid image size required"},
                   {0, -5, 1, 1, 100, "Invalid image size required"},
                   {0, 0, -2, -2, 100, "Invalid image size required"},
                   {0, 0, 0, 1, 100, "Invalid image size required"},
                   {0, 0, 4, 4, 10, "Buffer too small"}};
  for (auto& k : bad) {
    EXPECT_FALSE(P<TGetImage>("GetImage")(h, k.x, k.y, k.w, k.d, k.size, out));
    EXPECT_EQ(Error(h), k.text) << k.x << " " << k.w;
  }
  EXPECT_TRUE(c->Commands().empty());
  ASSERT_TRUE(P<TBin>("SetBinning")(h, 1, 1));
  // Fewer pixels than the command asked: fails, the device stays open.
  c->shortBy = 10;
  EXPECT_FALSE(P<TGetImage>("GetImage")(h, 0, 0, 3, 2, sizeof out, out));
  EXPECT_EQ(Error(h), "Camera returned less pixels");
  EXPECT_TRUE(Connected(h));
  P<TRelease>("Release")(h);
}

TEST_F(CamUsb, Family2To4ReadOut) {
  auto c = Plug(ClassFamily2, "f2", 2, 9);
  c->width = 1024;
  c->height = 16;
  c->bytesPerPixel = 1;  // read mode 0 at connection
  c->descriptor[10] = 0x90;  // idProduct 0x0C90: kind 11, family 3
  c->descriptor[11] = 0x0C;
  qdrv::THandle h = Open();
  ASSERT_TRUE(Connected(h));
  EXPECT_EQ(Int(h, 16), 240);
  uint8_t v = 0;
  EXPECT_TRUE(P<TBool>("GetBooleanParameter")(h, 2, &v));
  EXPECT_EQ(v, 1);  // kind 11 has read modes

  // Read mode 0 (8-bit); the alignment widens to 516 columns.
  int32_t x = 0, y = 1, w = 100, d = 3;
  ASSERT_TRUE(P<TAdjust>("AdjustSubFrame")(h, &x, &y, &w, &d));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 516);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(d, 4);

  // 8-bit request in an 8-bit mode, exact frame: straight into the buffer.
  c->ClearCommands();
  std::vector<uint8_t> buf(516 * 4);
  ASSERT_TRUE(P<TGetImage>("GetImage8b")(h, 0, 0, 516, 4, uint32_t(buf.size()), buf.data())) << Error(h);
  EXPECT_EQ(c->Commands().back(), (Bytes{9, 0, 0, 0, 0, 0, 4, 2, 4, 0}));
  EXPECT_EQ(buf[515], uint8_t(515));
  // 16-bit request of a cut-out: the bytes widened, offsets inside the read frame.
  std::vector<uint16_t> px(2 * 2);
  // x 5 aligns to 4; the camera counts columns from the other edge: 1024 - 516 - 4.
  ASSERT_TRUE(P<TGetImage>("GetImage16b")(h, 5, 1, 2, 2, 8, px.data()));
  EXPECT_EQ(c->Commands().back(), (Bytes{9, 0, 0xF8, 1, 0, 0, 4, 2, 4, 0}));
  EXPECT_EQ(px[0], (516 * 1 + 1) & 0xFF);
  EXPECT_EQ(px[3], (516 * 2 + 2) & 0xFF);

  // 12-bit mode: an 8-bit request fails before anything is sent.
  ASSERT_TRUE(P<TU32>("SetReadMode")(h, 1));
  c->ClearCommands();
  EXPECT_FALSE(P<TGetImage>("GetImage8b")(h, 0, 0, 516, 4, uint32_t(buf.size()), buf.data()));
  EXPECT_EQ(Error(h), "Cannot return 8bit image in selected read mode");
  EXPECT_TRUE(c->Commands().empty());
  // Frames outside the binned sensor and negative origins are refused.
  for (auto r : std::vector<std::array<int32_t, 4>>{{-4, 0, 8, 4}, {0, -1, 8, 4}, {1020, 0, 8, 4}, {0, 0, 8, 17}}) {
    EXPECT_FALSE(P<TGetImage>("GetImage16b")(h, r[0], r[1], r[2], r[3], 1 << 20, buf.data()));
    EXPECT_EQ(Error(h), "Invalid image size required");
  }
  // A status other than 0x80 after the stream.
  c->status = 0x82;
  std::vector<uint16_t> big(260 * 4);
  EXPECT_FALSE(P<TGetImage>("GetImage16b")(h, 0, 0, 260, 4, uint32_t(big.size() * 2), big.data()));
  EXPECT_EQ(Error(h), "Instruction failed: Invalid parameter");
  c->status = 0x80;
  // Exposure in the read command: 1/8000 s steps as u32.
  ASSERT_TRUE(P<TGetImageExp>("GetImageExposure")(h, 2.0, 1, 0, 0, 260, 4, uint32_t(big.size() * 2), big.data()));
  EXPECT_EQ(c->Commands().back(), (Bytes{10, 1, 0, 0, 0, 0, 4, 1, 4, 0, 0x80, 0x3E, 0, 0}));
  EXPECT_EQ(big[1], 0x0302);  // little-endian, straight

  // Conversions of 9.103's edge cases.
  double db = 0, factor = 0;
  EXPECT_TRUE(P<TGain>("ConvertGain")(h, 300, &db, &factor));
  EXPECT_DOUBLE_EQ(db, 24);
  EXPECT_NEAR(factor, 15.85, 0.01);
  c->ClearCommands();
  ASSERT_TRUE(P<TFloat>("SetTemperature")(h, -20));
  EXPECT_EQ(c->Commands().back(), (Bytes{12, uint8_t(29945 & 0xFF), uint8_t(29945 >> 8)}));
  P<TRelease>("Release")(h);
}

TEST_F(CamUsb, Family2TemperatureAndKind1Frames) {
  auto c = Plug(ClassFamily2, "t2", 2, 9);
  c->measured = 0xFB00;
  qdrv::THandle h = Open();
  float t = 0;
  ASSERT_TRUE(P<TValue>("GetValue")(h, 0, &t));
  EXPECT_FLOAT_EQ(t, -5);
  EXPECT_FALSE(P<TValue>("GetValue")(h, 11, &t));
  EXPECT_EQ(Error(h), "Unsupported value index");
  EXPECT_FALSE(P<TFloat>("SetTemperature")(h, 0));
  EXPECT_EQ(Error(h), "Camera does not support this feature");
  P<TRelease>("Release")(h);

  // Family 1 kind 8 with a crop window and the filter names from the ini file.
  auto k8 = Plug(ClassKind8, "k8", 1, 8, 77);
  k8->width = 3000;
  k8->height = 2000;
  k8->filters = 3;
  ASSERT_TRUE(qdrvtest::WriteFile(qdrvtest::ProgramFolder() + "/camusb.77.ini",
                                  "[driver]\nSingleReadLimitMB=0\n[crop]\nx=100\ny=0\nw=200\nh=50\n"
                                  "[filters]\nL, WHITE, 3\nHa,LRED,-120\n"));
  h = Open(77);
  unlink((qdrvtest::ProgramFolder() + "/camusb.77.ini").c_str());
  ASSERT_TRUE(Connected(h));
  EXPECT_EQ(Int(h, 1), 200);
  EXPECT_EQ(Int(h, 7), 3);
  char name[32];
  uint32_t colour = 0;
  int32_t offset = 0;
  auto filters = P<TFilters>("EnumerateFilters2");
  ASSERT_TRUE(filters(h, 1, 31, name, &colour, &offset));
  EXPECT_STREQ(name, "Ha");
  EXPECT_EQ(colour, 0x0000FFu);
  EXPECT_EQ(offset, -120);
  ASSERT_TRUE(filters(h, 2, 31, name, &colour, &offset));
  EXPECT_STREQ(name, "<undefined>");
  EXPECT_FALSE(filters(h, 3, 31, name, &colour, &offset));
  // Request x 150 w 100 inside the window x 100 w 200: column 250, 50 wide.
  k8->ClearCommands();
  std::vector<uint16_t> out(50 * 2);
  ASSERT_TRUE(P<TGetImage>("GetImage")(h, 150, 0, 100, 2, uint32_t(out.size() * 2), out.data())) << Error(h);
  EXPECT_EQ(k8->Commands().back(), (Bytes{11, 0xCE, 0x07, 2, 0, 250, 0, 50, 0}));  // 2000 - 2 - 0
  // Little-endian words, rows reversed: output row 0 is stream row 1.
  EXPECT_EQ(out[0], uint16_t((100 + 0) | (101 << 8)));
  EXPECT_EQ(out[50], uint16_t(0 | (1 << 8)));
  EXPECT_FALSE(P<TGetImage>("GetImage")(h, -1, 0, 10, 2, 1 << 20, out.data()));
  EXPECT_EQ(Error(h), "Invalid image size required");
  P<TRelease>("Release")(h);
}

TEST_F(CamUsb, Kind4Quadrants) {
  auto c = Plug(ClassKind4, "k4", 1, 4);
  c->width = 2;  // g = 2, h = 2: a 4 x 4 frame
  c->height = 2;
  qdrv::THandle h = Open();
  ASSERT_TRUE(Connected(h));
  EXPECT_EQ(Int(h, 1), 4);
  uint16_t out[16] = {};
  EXPECT_FALSE(P<TGetImage>("GetImage")(h, 0, 0, 2, 4, sizeof out, out));
  EXPECT_EQ(Error(h), "Sub-frames not supported");
  // Each group j of row k: q0..q3 = 1000 * (k * 2 + j) + 0..3.
  c->stream = [](const Bytes&, size_t n) {
    Bytes s;
    for (size_t g = 0; g < n / 8; g++)
      for (int q = 0; q < 4; q++) {
        uint16_t v = uint16_t(1000 * g + q);
        s.push_back(uint8_t(v));
        s.push_back(uint8_t(v >> 8));
      }
    return s;
  };
  ASSERT_TRUE(P<TGetImage>("GetImage")(h, 0, 0, 4, 4, sizeof out, out)) << Error(h);
  EXPECT_EQ(c->Commands().back(), (Bytes{11, 0, 0, 2, 0, 0, 0, 2, 0}));
  // Before the centre line: row 0 = q3(g0) q3(g1) q0(g1) q0(g0); row 3 = q2 q2 q1 q1.
  // Row 1 (h - 1) takes the sum with row 2; rows 2.. move up; the last row stays.
  const uint16_t row0[4] = {3, 1003, 1000, 0};
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], row0[i]) << i;
  const uint16_t row1[4] = {2003 + 2002, 3003 + 3002, 3000 + 3001, 2000 + 2001};
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[4 + i], row1[i]) << i;
  const uint16_t row3[4] = {2, 1002, 1001, 1};
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[8 + i], row3[i]) << i;
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[12 + i], row3[i]) << i;
  P<TRelease>("Release")(h);
}

// A binning of 0 is refused in every family before anything reaches the
// camera: the read-out divides by it.
TEST_F(CamUsb, ZeroBinningIsRefusedEverywhere) {
  const struct {
    const char* cls;
    int family, kind;
  } cams[] = {{ClassKind17, 0, 17}, {ClassKind8, 1, 8}, {ClassKind4, 1, 4}, {ClassFamily2, 2, 9}};
  const uint32_t bad[][2] = {{0, 1}, {1, 0}, {0, 0}};
  uint32_t id = 500;
  for (const auto& k : cams) {
    SCOPED_TRACE(k.family * 100 + k.kind);
    auto c = Plug(k.cls, ("z" + std::to_string(id)).c_str(), k.family, k.kind, id);
    c->width = 4;
    c->height = 4;
    qdrv::THandle h = Open(id++);
    ASSERT_TRUE(Connected(h));
    for (const auto& b : bad) {
      c->ClearCommands();
      EXPECT_FALSE(P<TBin>("SetBinning")(h, b[0], b[1])) << b[0] << "x" << b[1];
      EXPECT_EQ(Error(h), "Invalid binning");
      EXPECT_TRUE(c->Commands().empty());
    }
    // The read-out goes on with the binning it had.
    std::vector<uint16_t> out(64);
    const int32_t w = k.kind == 4 ? 8 : 4, d = k.kind == 4 ? 8 : 4;
    EXPECT_TRUE(P<TGetImage>("GetImage")(h, 0, 0, w, d, uint32_t(out.size() * 2), out.data())) << Error(h);
    P<TRelease>("Release")(h);
  }
}

// As a user meets it: usbcam.devices beside the program lists a camera that is
// not plugged in. The plug-in is loaded, looks for it, is unloaded (the
// transport ends with the library), loaded again and left loaded at exit; the
// second helper also opens a fake camera in between. Run as programs of their
// own from a folder holding the table, so that an abort is seen as one.
TEST(CamUsbTransport, AbsentListedCameraSurvivesUnloadAndExit) {
  testsupport::CPrivateSettings config;
  const std::string bin = qdrvtest::ProgramFolder();
  for (const char* helper : {"usbcam_cycle", "usbcam_cycle_fake"}) {
    SCOPED_TRACE(helper);
    qdrvtest::CTempFolder folder("usbcycle");
    const std::string exe = folder.File(helper);
    ASSERT_TRUE(qdrvtest::CopyFile(bin + "/" + helper, exe));
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    ASSERT_TRUE(qdrvtest::WriteFile(folder.File("usbcam.devices"),
                                    "# not plugged in\n" + std::string(ClassKind17) + " fffe:fffd\n" +
                                        ClassFamily2 + " fffe:fffc\n"));
    int status = -1;
    const std::string out = testsupport::Run("LD_LIBRARY_PATH='" + bin + "' '" + exe + "' '" + bin + "' 2>&1", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << out;
    EXPECT_NE(out.find("cycle done"), std::string::npos) << out;
  }
}

}  // namespace
