// camusb2 against fake Marvo cameras, and its frame assembly routines.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/testhost.h"
#include "frame.h"
#include "usb/fakecam.h"
#include "win/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* Cls = "{4833EE92-1978-4A02-85AF-94396406C32E}";

// Replies are chosen by the first command byte, and the public fields shape them. A test may
// change a field after plugging or even after starting an exposure, because the fields are read
// only when a command arrives.
class CFakeMarvo : public usbcam::CFakeCamera {
 public:
  uint16_t product = 3232, width = 128, height = 64;
  uint8_t version1Low = 7;
  uint32_t id = 555;
  int planes = 1;
  size_t shortBy = 0;
  Bytes timeRecord, positionRecord;
  // With high set, the first half of the stream carries high and the second half low, which is the
  // order of the two planes. With high at 0, word i is simply i, so an expected pixel tells its
  // stream position.
  uint16_t high = 0, low = 0;  // HDR planes' values; 0: counting words
  // Kept from command 36, because commands 39 and 40 need them to size the stream. Without a
  // preceding 36 the stream is empty.
  uint16_t frameW = 0, frameH = 0;

  CFakeMarvo() {
    descriptor[10] = uint8_t(product);
    descriptor[11] = uint8_t(product >> 8);
  }
  // The descriptor holds the product little-endian, so 3232 (0x0CA0) becomes A0 0C. Assigning
  // product alone would leave the descriptor with the old value.
  void SetProduct(uint16_t p) {
    product = p;
    descriptor[10] = uint8_t(p);
    descriptor[11] = uint8_t(p >> 8);
  }

 protected:
  void Command(const Bytes& c) override {
    switch (c[0]) {
      case 0: {
        Bytes r(62, 0);
        r[0] = 0x80;
        // Multi-byte fields are little-endian: id at bytes 1 to 4, width at 9, height at 11. The
        // name at 17 needs no terminator of its own, as the rest of the reply is zero.
        std::memcpy(&r[1], &id, 4);
        r[9] = uint8_t(width), r[10] = uint8_t(width >> 8);
        r[11] = uint8_t(height), r[12] = uint8_t(height >> 8);
        std::memcpy(&r[17], "Marvo", 5);
        Reply(r);
        return;
      }
      // Both are little-endian words: bytes 3 and 4 give 0xF810, which is -2032 when read as
      // signed, and bytes 7 and 8 give 0x5000, which is 20480.
      case 18: Reply({0x80, 0, 0, 0x10, 0xF8, 0, 0, 0x00, 0x50}); return;  // offset -2032, factor 20480
      case 15:
        if (c.size() > 1 && c[1] >= 0x80) return Reply({0x80, version1Low, 1});
        return Reply({0x80, 0, 0});
      case 36:
        frameW = uint16_t(c[6] | c[7] << 8);
        frameH = uint16_t(c[8] | c[9] << 8);
        return Reply({0x80});
      case 37: return Reply({0x80, 1});
      case 38: return Reply({0x80, 0});
      case 39:
      case 40: {
        size_t words = size_t(frameW) * frameH * planes;
        Bytes s(words * 2);
        for (size_t i = 0; i < words; i++) {
          uint16_t v = high ? (i < words / 2 ? high : low) : uint16_t(i);
          s[2 * i] = uint8_t(v), s[2 * i + 1] = uint8_t(v >> 8);
        }
        // Cleared once used, so only one image comes short. The 0x80 status below is still sent,
        // so the missing bytes are the only sign of the failure.
        if (shortBy) s.resize(s.size() - shortBy), shortBy = 0;
        Image(s.data(), s.size());
        Reply({0x80});
        return;
      }
      case 42:
      case 43: return Reply(timeRecord);
      case 44: return Reply(positionRecord);
      default: Reply({0x80});
    }
  }
};

typedef qdrv::THandle (*TInitialize)(uint32_t);
typedef void (*TRelease)(qdrv::THandle);
typedef void (*TLastError)(qdrv::THandle, uint32_t, char*);
typedef uint8_t (*TInt)(qdrv::THandle, uint32_t, int32_t*);
typedef uint8_t (*TStart)(qdrv::THandle, double, uint8_t, int32_t, int32_t, int32_t, int32_t);
typedef uint8_t (*TRead)(qdrv::THandle, uint32_t, void*);
typedef uint8_t (*TAbort)(qdrv::THandle, uint8_t);
typedef uint8_t (*TU32)(qdrv::THandle, uint32_t);
typedef uint8_t (*TBin)(qdrv::THandle, uint32_t, uint32_t);
typedef uint8_t (*TStamp)(qdrv::THandle, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, double*);
typedef uint8_t (*TGps)(qdrv::THandle, double*, double*, double*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                        double*, int32_t*, uint8_t*);

class CamUsb2 : public ::testing::Test {
 protected:
  // The fake transport must be in place before the plug-in loads. TearDown goes the other way
  // round: it unloads first and then drops the pointer, which would otherwise outlive the
  // transport member.
  void SetUp() override {
    usbcam::SetCameraTransport(&transport);
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camusb2.so"));
  }
  void TearDown() override {
    host.Unload();
    usbcam::SetCameraTransport(nullptr);
  }
  template <class F>
  F P(const char* name) {
    return reinterpret_cast<F>(host.Proc(name));
  }
  // The process id and the counter keep paths distinct between test processes and between cameras
  // of one test. The id stays 555 unless the test changes it before Initialize.
  std::shared_ptr<CFakeMarvo> Plug(uint16_t product, uint16_t w, uint16_t h) {
    auto c = std::make_shared<CFakeMarvo>();
    c->SetProduct(product);
    c->width = w;
    c->height = h;
    transport.Plug(Cls, "marvo-" + std::to_string(getpid()) + "-" + std::to_string(n_++), c);
    return c;
  }
  std::string Error(qdrv::THandle h) {
    // Only 199 of the 200 zeroed bytes are offered, so the last one remains a terminator.
    char t[200] = {};
    P<TLastError>("GetLastErrorString")(h, 199, t);
    return t;
  }
  // Gives -99 when the call is refused, so a mismatch in an expectation may mean an unsupported
  // index rather than a wrong value.
  int32_t Int(qdrv::THandle h, uint32_t i) {
    int32_t v = -99;
    return P<TInt>("GetIntegerParameter")(h, i, &v) ? v : -99;
  }
  // Declared first, so the settings exist before the transport and host are built and are
  // destroyed after them.
  testsupport::CPrivateSettings config;
  usbcam::CFakeTransport transport;
  qdrvtest::CTestHost host;
  int n_ = 0;
};

TEST_F(CamUsb2, Variant1Model0) {
  auto c = Plug(3232, 128, 64);
  qdrv::THandle h = P<TInitialize>("Initialize")(555);
  // 24 of the 128 reported columns are not offered as image: 128 - 24 = 104. The wide camera below
  // loses the same 24, 9600 giving 9576.
  EXPECT_EQ(Int(h, 1), 104);
  EXPECT_EQ(Int(h, 9), 17);
  c->ClearCommands();
  // Columns mirror from the right edge; rows below 25 read the whole height.
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 0.1, 1, 0, 0, 4, 2)) << Error(h);
  // Start column 104 - 0 - 4 = 100, width 4 + 24 = 28, all 64 rows, and 0.1 s as 1000 (0x03E8)
  // steps.
  EXPECT_EQ(c->Commands().back(), (Bytes{36, 1, 100, 0, 0, 0, 28, 0, 64, 0, 0xE8, 3, 0, 0}));
  uint16_t out[8] = {};
  ASSERT_TRUE(P<TRead>("ReadImage")(h, sizeof out, out)) << Error(h);
  // Stream rows are 28 words long and the first 24 are skipped, so row 0 leaves 24 to 27,
  // delivered in reverse. Row 1 then starts with its last word, 28 + 27 = 55, which shows that
  // rows are not flipped here.
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{27, 26, 25, 24}));
  EXPECT_EQ(out[4], 28 + 27);
  // A second read without exposure, and the abort flags.
  EXPECT_FALSE(P<TRead>("ReadImage")(h, sizeof out, out));
  EXPECT_EQ(Error(h), "Exposure not started");
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 0.1, 1, 0, 0, 4, 2));
  // Flag 1 ends the exposure but leaves the frame readable, while flag 0 below discards it and the
  // next read is refused.
  ASSERT_TRUE(P<TAbort>("AbortExposure")(h, 1));
  EXPECT_TRUE(P<TRead>("ReadImage")(h, sizeof out, out));
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 0.1, 1, 0, 0, 4, 2));
  ASSERT_TRUE(P<TAbort>("AbortExposure")(h, 0));
  EXPECT_FALSE(P<TRead>("ReadImage")(h, sizeof out, out));
  EXPECT_EQ(Error(h), "Exposure not started");
  // Frames past the sensor or with a negative origin are refused before sending.
  c->ClearCommands();
  // In order: 100 + 8 passes the 104 usable columns, 60 + 8 passes the 64 rows, the origin is
  // negative, and -3 x -3 has a positive area of 9, so a test of the product alone would accept
  // it.
  for (auto r : std::vector<std::array<int32_t, 4>>{{100, 0, 8, 2}, {0, 60, 4, 8}, {-1, 0, 4, 2}, {0, 0, -3, -3}}) {
    EXPECT_FALSE(P<TStart>("StartExposure")(h, 0.1, 1, r[0], r[1], r[2], r[3]));
    EXPECT_EQ(Error(h), "Invalid image size required");
  }
  EXPECT_TRUE(c->Commands().empty());
  // Short image data: fails, the device stays open.
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 0.1, 1, 0, 0, 4, 2));
  // The read command asks for 28 x 64 words, 3584 bytes, and gets 3582. The StartExposure that
  // follows succeeds only if the device was kept open.
  c->shortBy = 2;
  EXPECT_FALSE(P<TRead>("ReadImage")(h, sizeof out, out));
  EXPECT_EQ(Error(h), "Failed to read image data");
  uint16_t small[2];
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 0.1, 1, 0, 0, 4, 2));
  EXPECT_FALSE(P<TRead>("ReadImage")(h, sizeof small, small));
  EXPECT_EQ(Error(h), "Buffer too small");
  P<TRelease>("Release")(h);

  auto big = Plug(3232, 9600, 64);
  // The first camera is still plugged in with id 555, so this one needs an id of its own to be the
  // one opened.
  big->id = 556;
  h = P<TInitialize>("Initialize")(556);
  EXPECT_EQ(Int(h, 1), 9576);
  EXPECT_EQ(Int(h, 9), 19);
  P<TRelease>("Release")(h);
}

TEST_F(CamUsb2, Variant2Combine) {
  auto c = Plug(3136, 96, 16);
  qdrv::THandle h = P<TInitialize>("Initialize")(555);
  // Three sensor columns stand behind one image column here: 96 / 3 = 32. That is why the start
  // command below sends width 96 for a 32 wide frame.
  EXPECT_EQ(Int(h, 1), 32);
  EXPECT_EQ(Int(h, 1024), 20480);  // the calibration words of the camera
  EXPECT_EQ(Int(h, 1025), -2032);
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 1.0, 1, 0, 0, 32, 8)) << Error(h);
  // Camera y = 16 - 0 - 8; width sent 96; 48449.6 steps per second.
  EXPECT_EQ(c->Commands().back(), (Bytes{36, 1, 0, 0, 8, 0, 96, 0, 8, 0, 0x42, 0xBD, 0, 0}));
  // The stream is built when the image is read, so the planes can be set after the start: 96 x 8
  // words of 4000, then as many of 300.
  c->planes = 2;
  c->high = 4000;
  c->low = 300;
  std::vector<uint16_t> out(32 * 8);
  ASSERT_TRUE(P<TRead>("ReadImage")(h, uint32_t(out.size() * 2), out.data())) << Error(h);
  // The high word 4000 is replaced by the scaled low one: 300 * 20480 >> 10 is 6000, and 6000 -
  // 2032 gives 3968.
  EXPECT_EQ(out[0], (300 * 20480 >> 10) - 2032);
  EXPECT_EQ(out.back(), out[0]);
  // High gain only: a plain copy.
  ASSERT_TRUE(P<TU32>("SetReadMode")(h, 1));
  ASSERT_TRUE(P<TStart>("StartExposure")(h, 1.0, 1, 0, 0, 32, 8));
  c->planes = 1;
  c->high = 0;
  ASSERT_TRUE(P<TRead>("ReadImage")(h, uint32_t(out.size() * 2), out.data()));
  EXPECT_EQ(out[0], 7 * 96);  // rows mirrored: output row 0 is source row 7
  EXPECT_FALSE(P<TBin>("SetBinning")(h, 5, 1));
  P<TRelease>("Release")(h);
}

TEST_F(CamUsb2, GpsRecords) {
  auto c = Plug(3232, 128, 64);
  qdrv::THandle h = P<TInitialize>("Initialize")(555);
  // Without len the record is padded to 64 bytes and its length byte is true. With len the record
  // ends right after the text while the length byte claims len, so 21 characters can pretend to be
  // 40.
  auto timeRecord = [](uint32_t ticks, uint32_t secs, const std::string& text, int len = -1) {
    Bytes r(len < 0 ? 64 : 10 + text.size(), 0);
    r[0] = 0x80;
    std::memcpy(&r[1], &ticks, 4);
    std::memcpy(&r[5], &secs, 4);
    r[9] = uint8_t(len < 0 ? text.size() : size_t(len));
    std::memcpy(&r[10], text.data(), text.size());
    return r;
  };
  // With the second counter at 0, 36020000 ticks amount to half a second, at about 72 million
  // ticks per second, and are added to 12:00:00.
  c->timeRecord = timeRecord(36020000, 0, "120000.000,15,06,2025");
  int32_t y = 0, mo = 0, d = 0, hh = 0, mi = 0;
  double s = 0;
  ASSERT_TRUE(P<TStamp>("GetImageTimeStamp")(h, &y, &mo, &d, &hh, &mi, &s)) << Error(h);
  EXPECT_EQ(y, 2025);
  EXPECT_EQ(mo, 6);
  EXPECT_EQ(d, 15);
  EXPECT_EQ(hh, 12);
  EXPECT_EQ(mi, 0);
  EXPECT_NEAR(s, 0.5, 1e-3);
  // The 72760400 ticks in the fifth record are just over one second, so its valid text is too old
  // to use. The last record is shorter than the ten bytes that come before the text.
  struct {
    Bytes record;
    const char* text;
  } const bad[] = {
      {timeRecord(0, 0, "120000.000,15,06,2025", 40), "GPS packet corrupted"},  // length past the bytes sent
      {timeRecord(0, 0, "250000.000,15,06,2025"), "GPS packet corrupted"},      // hour 25
      {timeRecord(0, 0, "120000.000,15,13,2025"), "GPS packet corrupted"},      // month 13
      {timeRecord(0, 0, "120000.000,15"), "GPS packet corrupted"},
      {timeRecord(72760400, 0, "120000.000,15,06,2025"), "Waiting for GPS fix"},
      {Bytes{0x80, 1, 2}, "GPS packet corrupted"},
  };
  for (auto& b : bad) {
    c->timeRecord = b.record;
    EXPECT_FALSE(P<TStamp>("GetImageTimeStamp")(h, &y, &mo, &d, &hh, &mi, &s));
    EXPECT_EQ(Error(h), b.text);
  }
  auto position = [](const std::string& text) {
    Bytes r(64, 0);
    r[0] = 0x80;
    r[1] = uint8_t(text.size());
    std::memcpy(&r[2], text.data(), text.size());
    return r;
  };
  // GetGPSData returns the date and time along with the position, so a good time record is set
  // again after the bad ones above.
  c->timeRecord = timeRecord(0, 0, "120000.000,15,06,2025");
  c->positionRecord = position("x,4916.45,N,01625.50,W,A,7,x,350.5");
  double lat = 0, lon = 0, alt = 0;
  int32_t sats = 0;
  uint8_t valid = 0;
  auto gps = P<TGps>("GetGPSData");
  ASSERT_TRUE(gps(h, &lat, &lon, &alt, &y, &mo, &d, &hh, &mi, &s, &sats, &valid)) << Error(h);
  // The digits are degrees followed by minutes: 4916.45 is 49 + 16.45 / 60. West makes the
  // longitude negative.
  EXPECT_NEAR(lat, 49.2741666, 1e-6);
  EXPECT_NEAR(lon, -(16 + 25.5 / 60), 1e-9);
  EXPECT_DOUBLE_EQ(alt, 350.5);
  EXPECT_EQ(sats, 7);
  EXPECT_EQ(valid, 1);
  // In order: the altitude is missing, the latitude has 99 degrees, a letter stands inside a
  // number, and the satellite count is negative.
  for (const char* t : {"x,4916.45,N,01625.50,W,A,7,x", "x,9916.45,N,01625.50,W,A,7,x,1", "x,49z6.45,N,1,W,A,7,x,1",
                        "x,4916.45,N,01625.50,W,A,-1,x,1"}) {
    c->positionRecord = position(t);
    EXPECT_FALSE(gps(h, &lat, &lon, &alt, &y, &mo, &d, &hh, &mi, &s, &sats, &valid)) << t;
    EXPECT_EQ(Error(h), "GPS packet corrupted") << t;
  }
  P<TRelease>("Release")(h);
}

TEST(Camusb2Frame, Routines) {
  // 2 x 2 saturating binning: one saturated word makes the block 65535.
  const uint16_t block[4] = {100, 200, 300, 65535};
  uint16_t o = 0;
  camusb2c::FlattenBinIX(block, &o, 2, 2, 2, 2, 0, 0, 1, 1, 0, 0, 1);
  EXPECT_EQ(o, 65535);
  camusb2c::FlattenBinIX(block, &o, 2, 2, 2, 2, 0, 0, 1, 1, 0, 0, 0);
  // The plain average, cut to a whole number: 66135 / 4 = 16533.
  EXPECT_EQ(o, 16533);
  camusb2c::FlattenBinIY(block, &o, 2, 2, 2, 2, 0, 0, 1, 1, 0, 1, 0);
  // The sum 66135 does not fit in 16 bits and is held at 65535; wrapping round would give 599.
  EXPECT_EQ(o, 65535);
  const uint16_t hl[4] = {3600, 4000, 0, 300};  // one row of two: high plane, then low plane
  uint16_t two[2] = {};
  camusb2c::CombineWordsToWordCropI(hl, two, 2, 1, 0, 0, 2, 1, 3600, 21703, -1899);
  // 3600 equals the limit and is kept, so only words above it are replaced. For 4000 the low word
  // counts: 300 * 21703 >> 10 is 6358, less 1899 gives 4459.
  EXPECT_EQ(two[0], 3600);
  EXPECT_EQ(two[1], 4459);

  // The same pixels on one thread and on several.
  const int W = 640, H = 480;
  std::vector<uint16_t> src(size_t(W) * H * 2);
  // A fixed multiplier scatters the values over the 16-bit range and gives the same data on each
  // run, so a difference between the results comes from the threading.
  for (size_t i = 0; i < src.size(); i++) src[i] = uint16_t(i * 2654435761u >> 16);
  std::vector<uint16_t> a(W / 2 * H / 2), b(a.size()), c(size_t(W) * H), d(c.size());
  int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  camusb2c::FlattenBinIY(src.data(), a.data(), W, H, 2, 2, 0, 0, W / 2, H / 2, 0, 1, 1);
  camusb2c::CombineWordsToWordCropI(src.data(), c.data(), W, H, 0, 0, W, H, 3600, 21703, -1899);
  // At least four threads, even on a machine with one core; otherwise the comparison could be one
  // thread against one.
  omp_set_num_threads(std::max(threads, 4));
  camusb2c::FlattenBinIY(src.data(), b.data(), W, H, 2, 2, 0, 0, W / 2, H / 2, 0, 1, 1);
  camusb2c::CombineWordsToWordCropI(src.data(), d.data(), W, H, 0, 0, W, H, 3600, 21703, -1899);
  // The thread count outlives this test, so it is put back for the others in the process.
  omp_set_num_threads(threads);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
}

}  // namespace
