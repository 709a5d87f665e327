// The Garmin USB driver through the test host on a fake USB backend that plays
// the receiver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fixture.h"
#include "runlib/os.h"
#include "usb/usb.h"
#include "win/clock.h"
#include "win/sync.h"

namespace {

using qdrv::THandle;

// A packet is a 12-byte header followed by the data: type at byte 0, id at 4 and 5 with the low
// byte first, data size at 8, and the remaining header bytes zero. Packet(20, 10, "\x31\x00" as
// two bytes) gives 14 00 00 00 0a 00 00 00 02 00 00 00 31 00.
std::string Packet(uint8_t type, uint16_t id, const std::string& data) {
  std::string p(12, '\0');
  p[0] = char(type);
  p[4] = char(id & 0xFF);
  p[5] = char(id >> 8);
  uint32_t n = uint32_t(data.size());
  std::memcpy(&p[8], &n, 4);
  return p + data;
}
template <class T>
void Put(std::string& s, size_t at, T v) {
  // The copy goes byte by byte because fields sit at unaligned offsets, such as the double at 18.
  // The type of the argument sets the width, so 3.0f fills 4 bytes and 0.8 fills 8; a literal of
  // the wrong type would run into the next field.
  std::memcpy(&s[at], &v, sizeof v);
}

// Builds the 64 data bytes of a position packet. The caller picks what the tests vary: the fix
// type and the time as days, seconds of the week and leap seconds. The rest is constant and is
// compared with the posted record in PositionAndSatellites.
std::string Pvt(int16_t fix, uint32_t days, double tow, int16_t leap) {
  std::string d(64, '\0');
  Put(d, 0, 500.0f);    // altitude above the ellipsoid
  Put(d, 4, 3.0f);
  Put(d, 8, 2.0f);
  Put(d, 12, 4.0f);
  Put(d, 16, fix);
  Put(d, 18, tow);
  Put(d, 26, 0.8);
  Put(d, 34, 0.2);
  Put(d, 42, 1.5f);
  Put(d, 46, 2.5f);
  Put(d, 50, 3.5f);
  // The driver is expected to add this to the altitude at offset 0: 500 - 47 = 453 for HeightMSL.
  Put(d, 54, -47.0f);
  Put(d, 58, leap);
  Put(d, 60, days);
  return d;
}

// The receiver's side of the pipes. The test thread pushes pieces and the driver's reader takes
// them, so both queues, the write log and the gone flag share one mutex and one condition
// variable.
class CFakeDevice final : public platusb::CDevice {
 public:
  explicit CFakeDevice(uint32_t packet) : packet_(packet) {}
  uint32_t PacketSize() override { return packet_; }
  int ReadInterrupt(void* b, uint32_t size, uint32_t ms) override { return Read(interrupt_, b, size, ms); }
  int ReadBulk(void* b, uint32_t size, uint32_t ms) override { return Read(bulk_, b, size, ms); }
  bool Write(const void* b, uint32_t n, uint32_t) override {
    std::lock_guard<std::mutex> g(lock_);
    if (gone_) return false;
    // A zero-length write may come with a null pointer; the empty literal stands in so that the
    // string constructor never sees null. Such writes are logged too, which
    // WholePacketsEndWithAZeroLengthWrite relies on.
    std::string s(static_cast<const char*>(b ? b : ""), n);
    writes_.push_back(s);
    // Answers the session request as soon as it is written. The lock is already held and is not
    // recursive, so this must call PushLocked and not Push.
    if (answerSession_ && s == Packet(0, 5, "")) PushLocked(Packet(0, 6, std::string(4, '\0')));
    cv_.notify_all();
    return true;
  }
  // A packet as the interrupt pipe gives it: 64-byte pieces, a short one last.
  void Push(const std::string& packet) {
    std::lock_guard<std::mutex> g(lock_);
    PushLocked(packet);
  }
  // Queues the pieces just as given, without cutting or ending them, so that a test can send
  // sequences Push would never make.
  void PushChunks(const std::vector<std::string>& chunks) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& c : chunks) interrupt_.push_back(c);
    cv_.notify_all();
  }
  void PushBulk(const std::string& packet) {
    std::lock_guard<std::mutex> g(lock_);
    // The packet with id 2 on the interrupt pipe sends the reader to the bulk pipe. Both entries
    // are queued under one lock, so the bulk data is there by the time the reader sees the notice.
    interrupt_.push_back(Packet(0, 2, ""));
    bulk_.push_back(packet);
    cv_.notify_all();
  }
  // Final for this object: reads then give -1 and writes fail, even with pieces still queued. The
  // notify wakes a reader that is waiting in Read. Plugging back leads to a new device object.
  void Vanish() {
    std::lock_guard<std::mutex> g(lock_);
    gone_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
  }
  bool answerSession_ = true;

 private:
  void PushLocked(const std::string& p) {
    size_t at = 0;
    // Cuts off whole 64-byte pieces; what is left goes out after the loop. A 76-byte position
    // packet becomes 64 and 12. A packet of exactly 64 bytes becomes 64 and an empty piece, which
    // still marks its end.
    for (; p.size() - at >= 64; at += 64) interrupt_.push_back(p.substr(at, 64));
    interrupt_.push_back(p.substr(at));
    cv_.notify_all();
  }
  int Read(std::deque<std::string>& q, void* b, uint32_t size, uint32_t ms) {
    std::unique_lock<std::mutex> g(lock_);
    // Both queues share the condition variable, so a push to the other pipe also wakes this wait;
    // the predicate sends it back to sleep for the time that is left.
    cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return gone_ || !q.empty(); });
    if (gone_) return -1;
    // 0 means that the time ran out. An empty piece also returns 0 further down, so the caller
    // cannot tell the two apart by the result.
    if (q.empty()) return 0;
    std::string s = q.front();
    q.pop_front();
    // A piece longer than the caller's buffer loses its tail, since it has already left the queue.
    uint32_t n = std::min<uint32_t>(size, uint32_t(s.size()));
    std::memcpy(b, s.data(), n);
    return int(n);
  }
  uint32_t packet_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::string> interrupt_, bulk_;
  std::vector<std::string> writes_;
  bool gone_ = false;
};

// Stands in for the USB system with a single receiver that can be plugged and unplugged. The
// settings packet_ and answerSession_ are read when the device is opened, so a test sets them
// before Make.
class CFakeUsb final : public platusb::CBackend {
 public:
  std::vector<std::string> List(uint16_t vendor, uint16_t product) override {
    std::lock_guard<std::mutex> g(lock_);
    if (vendor != 0x091E || product != 0x0003 || !plugged_) return {};
    return {Path()};
  }
  platusb::CDevice* Open(const std::string& path) override {
    std::lock_guard<std::mutex> g(lock_);
    if (!plugged_ || path != Path()) return nullptr;
    opens_++;
    current_ = new CFakeDevice(packet_);
    current_->answerSession_ = answerSession_;
    return current_;  // owned by the driver
  }
  void Plug(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    // The device is told first, so that a reader blocked on it wakes with an error; then the
    // pointer is dropped, because the driver owns the object and may delete it.
    if (!on && current_) current_->Vanish();
    if (!on) current_ = nullptr;
    plugged_ = on;
  }
  CFakeDevice* Current() {
    std::lock_guard<std::mutex> g(lock_);
    return current_;
  }
  // Test processes run side by side: each has a device of its own name.
  static std::string Path() { return "usb:" + std::to_string(getpid()) + ":002"; }
  uint32_t packet_ = 64;
  bool answerSession_ = true;
  int opens_ = 0;

 private:
  std::mutex lock_;
  bool plugged_ = true;
  CFakeDevice* current_ = nullptr;
};

// Loads the real driver library into the test host with the fake backend beneath it, and copies
// the records that arrive as messages for the tests to look at.
class GpsUsb : public ::testing::Test {
 public:
  CFakeUsb usb;
  qdrvtest::CTestHost host;
  qdrv::gps::TProcs gps;
  std::vector<qgpsdrv::TGPSPosition> fixes;
  std::vector<WPARAM> fixTicks;  // wParam of each position message
  std::vector<qgpsdrv::TGPSSatellites> sats;
  std::vector<THandle> handles;

  void SetUp() override {
    platusb::SetBackend(&usb);
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/gpsusb.so"));
    ASSERT_EQ(qdrv::MissingRequired(qdrv::EClass::GPS, [&](const char* n) { return host.Proc(n); }, nullptr, 0), 0u);
    gps = host.Bind<qdrv::gps::TProcs>();
    host.OnMessage = [this](const qdrvtest::TMessage& m) {
      // lParam carries a pointer, so the record's own size field is checked before it is read as a
      // position. The contents are copied, and the tests look at them after the handler has
      // returned.
      if (m.message == qdrv::WmGPSPosition && qgpsdrv::IsPositionRecord((void*)m.lParam)) {
        fixes.push_back(*reinterpret_cast<const qgpsdrv::TGPSPosition*>(m.lParam));
        fixTicks.push_back(m.wParam);
      }
      if (m.message == qdrv::WmGPSSatellites && qgpsdrv::IsSatellitesRecord((void*)m.lParam))
        sats.push_back(*reinterpret_cast<const qgpsdrv::TGPSSatellites*>(m.lParam));
    };
  }
  void TearDown() override {
    // Handles are released while the library is still loaded, and the backend is withdrawn last
    // because the driver uses it until then. A test that releases a handle itself must take it out
    // of the list first.
    for (THandle h : handles) gps.Release(h);
    host.OnMessage = nullptr;
    host.Unload();
    platusb::SetBackend(nullptr);
  }
  THandle Make() {
    THandle h = gps.Create(1);
    gps.RegisterNotifyHWND(h, host.Window());
    handles.push_back(h);
    return h;
  }
  // Waits until the reader has asked for position output.
  CFakeDevice* Running() {
    // Looked up once, without waiting, so the device must already be open when Make returns. What
    // is waited for is the start command, which the reader writes later.
    CFakeDevice* d = usb.Current();
    if (!d) return nullptr;
    std::string start = Packet(20, 10, std::string("\x31\x00", 2));
    qtest::WaitFor([&] {
      for (const auto& w : d->Writes())
        if (w == start) return true;
      return false;
    });
    return d;
  }
  std::string LastError(THandle h) {
    // The question mark tells a call that wrote nothing from a driver that reported an empty text.
    char text[128] = "?";
    gps.GetLastErrorString(h, sizeof text - 1, text);
    return text;
  }
  void PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    // Messages reach OnMessage while the host pumps, so waiting has to pump too. The default 3000
    // ms makes at most 150 rounds of 20 ms.
    for (int t = 0; t < ms / 20 && !done(); t++) host.Pump(20);
  }
};

TEST_F(GpsUsb, SessionAndStartCommandBytes) {
  THandle h = Make();
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> w = d->Writes();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0], Packet(0, 5, ""));
  EXPECT_EQ(w[1], std::string("\x14\0\0\0\x0a\0\0\0\x02\0\0\0\x31\0", 14));
  EXPECT_EQ(gps.GetGPSStatus(h), 1u);
  EXPECT_EQ(LastError(h), "");
}

TEST_F(GpsUsb, WholePacketsEndWithAZeroLengthWrite) {
  // With 12-byte USB packets the header-only session request fills one exactly, so an empty write
  // has to end it. The start command of 14 bytes ends in a short packet by itself.
  usb.packet_ = 12;
  Make();
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> w = d->Writes();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0].size(), 12u);
  EXPECT_EQ(w[1].size(), 0u);
  EXPECT_EQ(w[2].size(), 14u);
}

TEST_F(GpsUsb, PositionAndSatellites) {
  Make();
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  d->Push(Packet(20, 51, Pvt(1, 7, 43218, 18)));  // no fix: not posted
  d->Push(Packet(20, 51, Pvt(3, 7, 43218, 18).substr(0, 60)));  // short: not a record
  d->Push(Packet(20, 51, Pvt(3, 7, 43218, 18)));
  std::string s;
  // Seven bytes a satellite: number, signal as two bytes, elevation, azimuth as two bytes, and a
  // last byte of 1. For i = 11 that is 12, 41, 51 and 111, the values checked below.
  for (int i = 0; i < 12; i++) s += std::string{char(i + 1), char(30 + i), 0, char(40 + i), char(100 + i), 0, 1};
  d->Push(Packet(20, 114, s));
  d->PushBulk(Packet(20, 114, s.substr(0, 17)));  // two whole records and a piece
  // The second satellite record was sent last, so its arrival means the packets before it have
  // been dealt with, and a single fix shows that the first two were dropped.
  PumpUntil([&] { return sats.size() >= 2; });
  ASSERT_EQ(fixes.size(), 1u);
  const auto& f = fixes[0];
  // 43218 s less 18 leap seconds is 43200 s, half a day, on top of the 7 days.
  EXPECT_NEAR(f.FixJD, os::JD(1989, 12, 31, 0) + 7.5, 1e-9);
  EXPECT_DOUBLE_EQ(f.Latitude, 0.8);
  EXPECT_DOUBLE_EQ(f.Longitude, 0.2);
  EXPECT_FLOAT_EQ(f.HeightEllipsoid, 500.0f);
  EXPECT_FLOAT_EQ(f.HeightMSL, 453.0f);
  EXPECT_FLOAT_EQ(f.VelocityNorth, 2.5f);
  EXPECT_FLOAT_EQ(f.VelocityEast, 1.5f);
  ASSERT_EQ(sats.size(), 2u);
  EXPECT_EQ(sats[0].Entries[11].Number, 12);
  EXPECT_EQ(sats[0].Entries[11].SNR, 41);
  EXPECT_EQ(sats[0].Entries[11].Azimuth, 111);
  EXPECT_EQ(sats[0].Entries[11].Elevation, 51);
  EXPECT_EQ(sats[0].Entries[11].Reserved, 0);
  EXPECT_EQ(sats[1].Entries[1].Number, 2);
  // 17 bytes hold two records of 7 and 3 bytes over. The third entry must keep its unused marks,
  // 255 and -1, and not be filled from the piece.
  EXPECT_EQ(sats[1].Entries[2].Number, 255);
  EXPECT_EQ(sats[1].Entries[2].SNR, -1);
}

// The host sets the PC clock against the moment the fix came off the wire,
// not the moment its queue got round to it: the position carries that tick.
TEST_F(GpsUsb, AFixCarriesTheTimeItsPacketWasRead) {
  Make();
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk" : "interrupt");
    fixes.clear();
    fixTicks.clear();
    const ULONGLONG sent = GetTickCount64();
    if (bulk)
      d->PushBulk(Packet(20, 51, Pvt(3, 7, 43218, 18)));
    else
      d->Push(Packet(20, 51, Pvt(3, 7, 43218, 18)));
    // Nothing is pumped here, so the message waits at least 700 ms. A tick taken at delivery would
    // miss the 300 ms limit below; one taken at the read meets it.
    Sleep(700);  // the host busy elsewhere
    PumpUntil([&] { return !fixes.empty(); });
    ASSERT_EQ(fixTicks.size(), 1u);
    EXPECT_GE(fixTicks[0], sent);
    EXPECT_LT(fixTicks[0], sent + 300);
  }
}

// Fewer than four satellites (a 2D fix, plain or differential) give a
// position, but no time for the PC clock; a 3D fix gives both.
TEST_F(GpsUsb, OnlyA3DFixIsForTheClock) {
  Make();
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  const struct {
    int16_t fix;
    uint32_t reserved;
  } cases[] = {{2, qgpsdrv::PositionNotForClock}, {3, 0}, {4, qgpsdrv::PositionNotForClock}, {5, 0}};
  for (const auto& c : cases) d->Push(Packet(20, 51, Pvt(c.fix, 7, 43218, 18)));
  PumpUntil([&] { return fixes.size() >= 4; });
  ASSERT_EQ(fixes.size(), 4u);
  // The pieces leave the queue in the order they were pushed, so fix i belongs to case i.
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(fixes[i].Reserved, cases[i].reserved) << "fix type " << cases[i].fix;
}

TEST_F(GpsUsb, ShortAndOversizedPacketsAreDropped) {
  Make();
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  d->PushChunks({std::string(5, '\x14')});                       // shorter than a header
  // 70 full pieces make 4480 bytes with no short piece to end them. The empty piece pushed next is
  // the end, after which the reader must find the start of a packet again.
  d->PushChunks(std::vector<std::string>(70, std::string(64, '\x14')));  // grows without end
  d->PushChunks({""});
  std::string lying = Packet(20, 51, Pvt(3, 1, 0, 0));
  uint32_t big = 4000;
  std::memcpy(&lying[8], &big, 4);                               // data size beyond what came
  d->Push(lying);
  d->Push(Packet(20, 51, Pvt(3, 2, 0, 0)));
  PumpUntil([&] { return !fixes.empty(); });
  ASSERT_EQ(fixes.size(), 1u);
  // The lying packet carries day 1 and the good one day 2, so the date shows which of them got
  // through.
  EXPECT_NEAR(fixes[0].FixJD, os::JD(1989, 12, 31, 0) + 2, 1e-9);
}

TEST_F(GpsUsb, SilentDeviceStopsInTime) {
  usb.answerSession_ = false;
  THandle h = Make();
  ASSERT_TRUE(qtest::WaitFor([&] { return usb.Current() && !usb.Current()->Writes().empty(); }));
  host.Pump(300);
  EXPECT_EQ(gps.GetGPSStatus(h), 1u);
  auto t0 = std::chrono::steady_clock::now();
  gps.Release(h);
  // Released above already; TearDown must not release it again.
  handles.clear();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2000);
  host.Pump(50);
  EXPECT_EQ(host.Count(qdrv::WmGPSLost), 1u);
}

TEST_F(GpsUsb, UnplugAndPlugBack) {
  THandle h = Make();
  ASSERT_NE(Running(), nullptr);
  host.ClearMessages();
  usb.Plug(false);
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSLost, 3000));
  // Keeps pumping after the first loss message, so that a repeat from a later retry would be
  // counted.
  host.Pump(600);
  EXPECT_EQ(host.Count(qdrv::WmGPSLost), 1u);
  EXPECT_EQ(gps.GetGPSStatus(h), 0u);
  // The reason is told, not an empty text.
  const std::string why = LastError(h);
  EXPECT_TRUE(why == "The Garmin USB GPS was unplugged" || why == "The Garmin USB GPS stopped answering") << why;
  usb.Plug(true);
  ASSERT_TRUE(host.PumpFor(qdrv::WmGPSConnected, 3000));
  EXPECT_EQ(gps.GetGPSStatus(h), 1u);
  EXPECT_EQ(LastError(h), "");
  CFakeDevice* d = Running();
  ASSERT_NE(d, nullptr);
  d->Push(Packet(20, 51, Pvt(3, 7, 43218, 18)));
  PumpUntil([&] { return !fixes.empty(); });
  EXPECT_EQ(fixes.size(), 1u);
}

TEST_F(GpsUsb, AReceiverThatIsNotPluggedInSaysSo) {
  usb.Plug(false);
  THandle h = Make();
  host.Pump(100);
  EXPECT_EQ(gps.GetGPSStatus(h), 0u);
  EXPECT_EQ(LastError(h), "No Garmin USB GPS is plugged in");
}

TEST_F(GpsUsb, ASecondInstanceStaysWithoutDevice) {
  THandle first = Make();
  ASSERT_NE(Running(), nullptr);
  THandle second = Make();
  host.Pump(100);
  EXPECT_EQ(gps.GetGPSStatus(first), 1u);
  EXPECT_EQ(gps.GetGPSStatus(second), 0u);
  EXPECT_EQ(LastError(second), "The Garmin USB GPS is in use by another instance");
  EXPECT_EQ(usb.opens_, 1);
}

TEST_F(GpsUsb, AnInstanceInAnotherProcessHoldsTheDevice) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Built before the fork, since getpid gives another number in the child. It is the device path
  // with the colons turned into underscores and a prefix: usb:123:002 gives SS_usb_123_002.
  std::string name = "SS_usb_" + std::to_string(getpid()) + "_002";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A named event marks the device as taken across processes. The child keeps it open in pause
    // until it is killed, and leaves through _exit so that it never runs the parent's test code or
    // cleanup.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    char ok = e ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried to create the event; without this Make could get to the
  // device first.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  THandle h = Make();
  host.Pump(100);
  EXPECT_EQ(gps.GetGPSStatus(h), 0u);
  EXPECT_EQ(usb.opens_, 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
