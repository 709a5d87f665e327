// The LX200 driver through the test host against a mount on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake_mount.h"
#include "runlib/os.h"

namespace {

using qdrv::THandle;
// The driver's interface takes and returns angles in radians. Dividing by this gives degrees, and
// multiplying turns degrees into the argument of a call.
constexpr double kDeg = M_PI / 180;

// Returns the length of the first complete command in b, or 0 while its end has not arrived. The
// one-byte probe has no terminator, so it counts as complete by itself. A leading '#' is skipped
// in the search, or "#:YGM#" would be cut after its first character: it gives 6, ":GR#:GD#" gives
// 4 and ":GR" gives 0.
size_t SplitLx200(const std::string& b) {
  if (b.empty()) return 0;
  if (b[0] == '\x06') return 1;
  size_t from = b[0] == '#' ? 1 : 0;
  size_t at = b.find('#', from);
  return at == std::string::npos ? 0 : at + 1;
}

// "#:YSX" altitude "," azimuth "#", both with 4 decimals.
bool ParkText(const std::string& t) {
  // The prefix test must come first: it already rejects an empty text, on which back() would be
  // undefined.
  if (t.rfind("#:YSX", 0) != 0 || t.back() != '#') return false;
  // Drops the five characters of the prefix and the closing '#': the 22 characters of
  // "#:YSX45.5000,180.0000#" leave the 16 of "45.5000,180.0000".
  std::string body = t.substr(5, t.size() - 6);
  size_t comma = body.find(',');
  if (comma == std::string::npos) return false;
  for (std::string part : {body.substr(0, comma), body.substr(comma + 1)}) {
    // A minus sign is allowed; a plus sign stays in the text and fails the digit check below.
    if (!part.empty() && part[0] == '-') part.erase(0, 1);
    size_t dot = part.find('.');
    // At least one digit before the point and exactly four after it: in "45.5000" the point is at
    // 2 and 7 - 2 - 1 = 4. A second point is caught by the digit loop.
    if (dot == std::string::npos || dot == 0 || part.size() - dot - 1 != 4) return false;
    for (size_t i = 0; i < part.size(); i++)
      if (i != dot && !std::isdigit(static_cast<unsigned char>(part[i]))) return false;
  }
  return true;
}

// Sets up one driver instance talking to one fake mount. A test stores the mount's replies, starts
// the driver, pumps the host until a message shows that the driver is done, and then compares the
// values it returns and the commands the mount received. Replies stay in force until replaced, and
// Clear empties the list of received commands but not the replies.
class LxMount : public ::testing::Test {
 public:
  qdrvtest::CTempFolder dir;
  qdrvtest::CTestHost host;
  qdrvtest::CFakeMount mount{SplitLx200};
  qdrv::tel::TProcs tel;
  // NoHandle means there is nothing to release. A test that releases the handle itself must set
  // this back, or TearDown would release it a second time.
  THandle h = qdrv::NoHandle;

  // The start-up queries' answers of an LX200 mount.
  void AnswerStartup() {
    mount.Answer(":GR#", "12:34:56#");
    mount.Answer(":GD#", "+45*30:00#");
    mount.Answer(":Gt#", "+48*07#");
    mount.Answer(":Gg#", "-011*30#");
    mount.Answer(":GG#", "-01#");
    mount.Answer(":GC#", "12/17/26#");
    mount.Answer(":GL#", "20:15:30#");
    mount.Answer(":GW#", "GT1#");
  }
  // Puts the plug-in and its ini into the private folder, loads it and starts one instance. The
  // window is registered before Initialize so that the connection messages have somewhere to go. A
  // failed ASSERT leaves this function but not the calling test; all of them come before Create,
  // so h is then still NoHandle. Pass false for answerStartup when the test has stored start-up
  // replies of its own, since AnswerStartup would overwrite them.
  void Start(const char* protocol, bool answerStartup = true) {
    ASSERT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/lxmount.so", dir.File("lxmount.so")));
    ASSERT_TRUE(qdrvtest::WriteFile(dir.File("lxmount.ini"), std::string("[driver]\nprotocol=") + protocol +
                                                                 "\n[comm]\nport=" + mount.Path() + "\ntimeout=500\n"));
    ASSERT_TRUE(host.Load(dir.File("lxmount.so")));
    ASSERT_EQ(qdrv::MissingRequired(qdrv::EClass::Telescope, [&](const char* n) { return host.Proc(n); }, nullptr, 0),
              0u);
    tel = host.Bind<qdrv::tel::TProcs>();
    if (answerStartup) AnswerStartup();
    h = tel.Create(1);
    tel.RegisterNotifyHWND(h, host.Window());
    tel.Initialize(h);
  }
  void TearDown() override {
    if (h != qdrv::NoHandle) tel.Release(h);
  }
  // Returns once the mount is connected and its first state has been reported, so the start-up
  // queries do not mix with the commands a test sends afterwards.
  void Connect(const char* protocol = "LX200") {
    mount.Answer("\x06", "P");
    Start(protocol);
    ASSERT_TRUE(host.PumpFor(qdrv::WmMountConnected, 5000));
    ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 5000));
  }
  // The commands received after the last Clear, without probes.
  std::vector<std::string> Sent() {
    // Probes are sent by time and not by request, so they could turn up anywhere between the
    // commands and would make an exact comparison of the list unstable.
    std::vector<std::string> out;
    for (const auto& c : mount.Received())
      if (c != "\x06") out.push_back(c);
    return out;
  }
  std::string Error() {
    char text[128] = {};
    tel.GetLastErrorString(h, 127, text);
    return text;
  }
};

// Follows one start-up from the probe to the stored values, with the replies that AnswerStartup
// gives.
TEST_F(LxMount, ProbeAndStartUpQueries) {
  Connect();
  // The order matters as well as the content. The site is asked for twice, before the time and
  // after the position, yet a single location message is expected below.
  std::vector<std::string> want = {":Gt#", ":Gg#", ":GG#", ":GC#", ":GL#", ":GR#", ":GD#", ":Gt#", ":Gg#", ":GW#"};
  EXPECT_EQ(Sent(), want);
  EXPECT_EQ(host.Count(qdrv::WmMountConnected), 1u);
  EXPECT_EQ(host.Count(qdrv::WmMountLocation), 1u);
  EXPECT_EQ(host.Count(qdrv::WmMountJD), 1u);
  double lon = 0, lat = 0, jd = 0, ra = 0, dec = 0;
  ASSERT_TRUE(tel.GetLocation(h, &lon, &lat));
  // The mount's reply is -011*30 and the result is +11.5: this protocol counts longitude positive
  // to the west, the interface positive to the east.
  EXPECT_NEAR(lon / kDeg, 11.5, 1e-9);
  EXPECT_NEAR(lat / kDeg, 48 + 7 / 60.0, 1e-9);
  ASSERT_TRUE(tel.GetJD(h, &jd));
  // The replies give 12/17/26, 20:15:30 local time and an offset of -01, which is added to the
  // local time: 19:15:30 UTC, one hour or 1/24 day earlier. The tolerance of 1e-8 day is just
  // under a millisecond.
  EXPECT_NEAR(jd, os::JD(2026, 12, 17, (20 * 3600 + 15 * 60 + 30) / 86400.0) - 1 / 24.0, 1e-8);
  ASSERT_TRUE(tel.GetRADec(h, &ra, &dec));
  // Right ascension is in radians too; pi corresponds to 12 hours.
  EXPECT_NEAR(ra / M_PI * 12, 12 + 34 / 60.0 + 56 / 3600.0, 1e-9);
  EXPECT_NEAR(dec / kDeg, 45.5, 1e-9);
  qteldrv::CTelescopeState st;
  ASSERT_TRUE(tel.GetState(h, &st));
  EXPECT_EQ(st.Alignment, qteldrv::AlignGermanPolar);
  EXPECT_EQ(st.Tracking, qteldrv::TrackSidereal);
  EXPECT_EQ(st.Changes & qteldrv::ChangedRADec, qteldrv::ChangedRADec);
  // Reading the state also resets its change flags, so a second call with no news in between
  // reports none.
  ASSERT_TRUE(tel.GetState(h, &st));
  EXPECT_EQ(st.Changes, 0);
  uint8_t on = 0;
  EXPECT_TRUE(tel.GetBoolean(h, 0, &on));
  EXPECT_EQ(on, 1);
  // A false return means that the driver does not offer the flag, which differs from flag 9 below:
  // that one is offered and is 0.
  EXPECT_FALSE(tel.GetBoolean(h, 1, &on));
  EXPECT_TRUE(tel.GetBoolean(h, 9, &on));
  EXPECT_EQ(on, 0);
}

// The flags the host reads per variant, the description and the speeds;
// -1: the call fails.
TEST_F(LxMount, BooleansDescriptionAndSpeedsPerVariant) {
  // Start is not used here, because the first part needs an instance that was created but never
  // initialised.
  ASSERT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/lxmount.so", dir.File("lxmount.so")));
  ASSERT_TRUE(host.Load(dir.File("lxmount.so")));
  tel = host.Bind<qdrv::tel::TProcs>();
  // Gives the flag's value, or -1 when the call fails. The 7 would show through if a call
  // succeeded without writing its output. The handle is captured by reference, so the lambda
  // follows h from one variant to the next.
  auto row = [&](uint32_t index) {
    uint8_t v = 7;
    return tel.GetBoolean(h, index, &v) ? int(v) : -1;
  };
  // Made, not initialised: no engine.
  h = tel.Create(1);
  char text[128];
  // Without Initialize no variant has been chosen yet, so the driver gives the general name.
  ASSERT_TRUE(tel.GetString(h, 0, 127, text));
  EXPECT_STREQ(text, "Meade Protocol");
  EXPECT_FALSE(tel.GetString(h, 1, 127, text));
  for (uint32_t i : {2, 3, 4, 6}) EXPECT_EQ(row(i), -1) << i;
  EXPECT_EQ(row(10), 0);
  EXPECT_EQ(row(13), 0);
  EXPECT_EQ(row(15), -1);
  const char* speeds[] = {"Guide", "Center", "Find", "Slew"};
  for (uint32_t i = 0; i < 4; i++) {
    char s[16];
    // With the buffer full of 'x', the comparison passes only if the driver writes the terminating
    // zero itself.
    std::memset(s, 'x', sizeof s);
    ASSERT_TRUE(tel.EnumerateSpeed(h, i, sizeof s, s));
    EXPECT_STREQ(s, speeds[i]);
  }
  char s[16];
  EXPECT_FALSE(tel.EnumerateSpeed(h, 4, sizeof s, s));
  tel.Release(h);
  // Should an ASSERT fail before the next Create, TearDown must not find the released handle here.
  h = qdrv::NoHandle;

  // The reply to the probe belongs to the variant: PULSAR2 is found by "A", the others by "P".
  // PULSAR2 is also the one variant here that offers flag 2.
  const struct {
    const char* protocol;
    const char* probe;
    const char* text;
    int row2, row3, row4, row6, row10;
  } cases[] = {
      {"LX200", "P", "Meade LX200 Protocol", -1, 0, 0, 0, 0},
      {"LX200_16", "P", "Meade LX200 16\" Protocol", -1, 1, 1, 0, 0},
      {"AUTOSTAR", "P", "Meade Autostar Protocol", -1, 1, 1, 0, 0},
      {"AUTOSTARII", "P", "Meade Autostar II Protocol", -1, 1, 1, 0, 0},
      {"PULSAR2", "A", "Pulsar 2 (extends the Meade Protocol)", 0, 0, 1, 1, 1},
  };
  // These replies serve all the variants in the loop. The "#:Y" ones below are further queries
  // with their own texts, so the two sets do not disturb each other.
  AnswerStartup();
  mount.Answer("#:YGM#", "1#");
  mount.Answer("#:YGk#", "0#");
  mount.Answer("#:YGj#", "0#");
  mount.Answer("#:YGS#", "1,0#");
  mount.Answer("#:YGW#", "1#");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    // The library stays loaded throughout the loop, so the new protocol has to take effect through
    // the new instance alone.
    ASSERT_TRUE(qdrvtest::WriteFile(dir.File("lxmount.ini"), std::string("[driver]\nprotocol=") + c.protocol +
                                                                 "\n[comm]\nport=" + mount.Path() + "\ntimeout=500\n"));
    mount.Answer("\x06", c.probe);
    // Messages stay counted after PumpFor has seen them, so those of the previous variant are
    // dropped before this one starts.
    host.ClearMessages();
    h = tel.Create(1);
    tel.RegisterNotifyHWND(h, host.Window());
    tel.Initialize(h);
    ASSERT_TRUE(host.PumpFor(qdrv::WmMountConnected, 5000));
    ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 5000));
    ASSERT_TRUE(tel.GetString(h, 0, 127, text));
    EXPECT_STREQ(text, c.text);
    // High 5: six characters, nothing written beyond them.
    std::memset(text, 'x', sizeof text);
    ASSERT_TRUE(tel.GetString(h, 0, 5, text));
    // A full buffer gets no terminating zero: "Meade LX200 Protocol" becomes "Meade " followed by
    // the untouched 'x'. That is why a fixed seven characters are compared and not a C string.
    EXPECT_EQ(std::string(text, 7), std::string(c.text, 6) + "x");
    EXPECT_EQ(row(0), 1);
    EXPECT_EQ(row(1), -1);
    EXPECT_EQ(row(2), c.row2);
    EXPECT_EQ(row(3), c.row3);
    EXPECT_EQ(row(4), c.row4);
    EXPECT_EQ(row(5), -1);
    EXPECT_EQ(row(6), c.row6);
    for (uint32_t i : {7, 8, 11, 12}) EXPECT_EQ(row(i), 1) << i;
    EXPECT_EQ(row(9), 0);
    EXPECT_EQ(row(10), c.row10);
    // Slewing while a move runs.
    EXPECT_EQ(row(13), 0);
    // The std::string makes this a comparison of the texts; two plain pointers would be compared
    // by address.
    if (c.protocol == std::string("LX200")) {
      ASSERT_TRUE(tel.StartMove(h, qdrv::tel::MoveNorth));
      EXPECT_EQ(row(13), 1);
      ASSERT_TRUE(tel.StopMove(h, qdrv::tel::MoveNorth));
      EXPECT_EQ(row(13), 0);
    }
    tel.Release(h);
    h = qdrv::NoHandle;
  }
}

// The same reply "A" is refused under one protocol and accepted under the other. The second half
// uses a new instance of the same loaded library.
TEST_F(LxMount, AnAIsAProbeAnswerOnlyUnderPulsar2) {
  mount.Answer("\x06", "A");
  Start("LX200");
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountNotFound, 5000));
  EXPECT_EQ(host.Count(qdrv::WmMountConnected), 0u);
  tel.Release(h);
  h = qdrv::NoHandle;
  host.ClearMessages();
  h = tel.Create(1);
  // The ini is rewritten after Create and still has to count, so the protocol must not be fixed
  // before that. The lower-case name also shows that the case of the letters does not matter.
  ASSERT_TRUE(qdrvtest::WriteFile(dir.File("lxmount.ini"),
                                  "[driver]\nprotocol=pulsar2\n[comm]\nport=" + mount.Path() + "\ntimeout=500\n"));
  mount.Answer("#:YGM#", "1#");
  mount.Answer("#:YGk#", "0#");
  mount.Answer("#:YGj#", "0#");
  mount.Answer("#:YGS#", "1,0#");
  mount.Answer("#:YGW#", "1#");
  mount.Answer(":Gt#", "+48*07:30#");
  // Here 011*30:00 without a minus sign means 11.5 degrees east, whereas the LX200 variant gets
  // the same longitude from -011*30. The sign rule therefore depends on the protocol.
  mount.Answer(":Gg#", "011*30:00#");
  tel.RegisterNotifyHWND(h, host.Window());
  tel.Initialize(h);
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountConnected, 5000));
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 5000));
  double lon = 0, lat = 0;
  tel.GetLocation(h, &lon, &lat);
  EXPECT_NEAR(lon / kDeg, 11.5, 1e-9);
  // This variant's reply carries seconds: 48*07:30 is 48 degrees and 7.5 minutes.
  EXPECT_NEAR(lat / kDeg, 48 + 7.5 / 60, 1e-9);
  int32_t kind = 0;
  EXPECT_TRUE(tel.GetInteger(h, 0, &kind));
  EXPECT_EQ(kind, qteldrv::AlignGermanPolar);
}

TEST_F(LxMount, LowPrecisionTogglesOnceThenIsRead) {
  mount.Answer("\x06", "P");
  Start("LX200");
  mount.Answer(":GR#", "12:34.5#");
  mount.Answer(":GD#", "+45*30#");
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 5000));
  std::vector<std::string> s = Sent();
  auto at = std::find(s.begin(), s.end(), ":GR#");
  ASSERT_NE(at, s.end());
  // Makes sure that at[1] and at[2] below lie inside the vector.
  ASSERT_GE(s.end() - at, 3);
  // A position without seconds makes the driver send the precision toggle and ask again. This
  // mount's replies do not change, so a driver that kept toggling until it saw seconds would never
  // finish.
  EXPECT_EQ(at[1], ":U#");
  EXPECT_EQ(at[2], ":GR#");
  EXPECT_EQ(std::count(s.begin(), s.end(), ":U#"), 1);
  // The mount stayed in low precision: what it says is taken.
  host.ClearMessages();
  ASSERT_TRUE(tel.InitGetRADec(h));
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountRADec, 5000));
  double ra = 0, dec = 0;
  tel.GetRADec(h, &ra, &dec);
  // 12:34.5 is 12 hours and 34.5 minutes, with the tenths belonging to the minutes.
  EXPECT_NEAR(ra / M_PI * 12, 12 + 34.5 / 60, 1e-9);
  EXPECT_NEAR(dec / kDeg, 45.5, 1e-9);
  // Nothing was cleared since the start, so this covers the second position request too: the
  // toggle is not tried again.
  EXPECT_EQ(mount.Count(":U#"), 1u);
}

TEST_F(LxMount, NoiseAndGarbledAnswers) {
  Connect();
  // One reply after another is given to the same connection, so a bad one must not spoil the next.
  // The first literal is written in two parts because a hex escape takes in all the hex digits
  // that follow it.
  const struct {
    std::string reply;
    bool stored;
    double hours;
  } cases[] = {
      {"\x01\x02" "12:34:56#", true, 12 + 34 / 60.0 + 56 / 3600.0},
      {"01:02:03#", true, 1 + 2 / 60.0 + 3 / 3600.0},
      {"1x:34:56#", false, 0},
      {"25:00:00#", false, 0},
      {"12:61:00#", false, 0},
  };
  for (const auto& c : cases) {
    // What the driver held before the request; a rejected reply must leave exactly this value in
    // place.
    double before = 0, dec = 0;
    tel.GetRADec(h, &before, &dec);
    mount.Answer(":GR#", c.reply);
    host.ClearMessages();
    ASSERT_TRUE(tel.InitGetRADec(h));
    // For a rejected reply the absence of a message is the result, so that wait always runs its
    // full 700 ms. The longer limit is only reached when an expected message fails to come.
    bool posted = host.PumpFor(qdrv::WmMountRADec, c.stored ? 3000 : 700);
    EXPECT_EQ(posted, c.stored) << c.reply;
    double ra = 0;
    tel.GetRADec(h, &ra, &dec);
    if (c.stored)
      EXPECT_NEAR(ra / M_PI * 12, c.hours, 1e-9) << c.reply;
    else
      EXPECT_EQ(ra, before) << c.reply;
  }
  EXPECT_EQ(host.Count(qdrv::WmMountDisconnected), 0u);
}

// A mount that never sent a position that reads has none to give.
TEST_F(LxMount, OnlyOutOfRangePositionsGiveNoPosition) {
  mount.Answer("\x06", "P");
  const std::pair<const char*, const char*> answers[] = {
      {":Gt#", "+48*07#"},   {":Gg#", "-011*30#"},  {":GG#", "-01#"},         {":GC#", "12/17/26#"},
      {":GL#", "20:15:30#"}, {":GW#", "GT1#"},      {":GR#", "25:00:00#"},    {":GD#", "+95*00:00#"}};
  // Right ascension 25 h and declination +95 degrees are well formed but out of range; the other
  // replies are good, so the connection itself succeeds.
  for (const auto& a : answers) mount.Answer(a.first, a.second);
  Start("LX200", false);
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountConnected, 5000));
  host.ClearMessages();
  ASSERT_TRUE(tel.InitGetRADec(h));
  EXPECT_FALSE(host.PumpFor(qdrv::WmMountRADec, 700));
  double ra = -1, dec = -1;
  // The call has to fail here; returning true with zeros would look like a real position to the
  // host.
  EXPECT_FALSE(tel.GetRADec(h, &ra, &dec));
  mount.Answer(":GR#", "01:02:03#");
  mount.Answer(":GD#", "+45*00:00#");
  ASSERT_TRUE(tel.InitGetRADec(h));
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountRADec, 3000));
  EXPECT_TRUE(tel.GetRADec(h, &ra, &dec));
  EXPECT_NEAR(dec / M_PI * 180, 45, 1e-9);
}

TEST_F(LxMount, SilenceDropsTheLinkAndTheProbeReconnects) {
  Connect();
  host.ClearMessages();
  // Only the declination goes unanswered. Right ascension still gets its reply, so one missing
  // answer is enough to drop the link.
  mount.Silence(":GD#");
  // The probe stays unanswered too until the checks are done, however slow
  // the machine, so it cannot bring the link back before them.
  mount.Silence("\x06");
  ASSERT_TRUE(tel.InitGetRADec(h));
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountDisconnected, 5000));
  uint8_t on = 1;
  tel.GetBoolean(h, 0, &on);
  EXPECT_EQ(on, 0);
  // While the link is down a request is refused at once, not queued for later.
  EXPECT_FALSE(tel.InitGetRADec(h));
  mount.Answer("\x06", "P");
  mount.Answer(":GD#", "+45*30:00#");
  // Initialize is not called again: the driver keeps probing by itself and connects as soon as the
  // probe is answered.
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountConnected, 8000));
}

TEST_F(LxMount, QuietPeriodsSendKeepAliveProbes) {
  Connect();
  mount.Clear();
  host.ClearMessages();
  host.Pump(1800);
  // The test sends nothing during the 1800 ms, so these probes come from the driver alone. A lower
  // bound is enough, as the exact number depends on timing.
  EXPECT_GE(mount.Count("\x06"), 3u);
  EXPECT_EQ(host.Count(qdrv::WmMountDisconnected), 0u);
}

// Stores the replies that some commands wait for, issues a series of calls and compares the exact
// texts. The calls return before their commands have gone out, so the test waits for the last one,
// :hF#, before it looks at the list.
TEST_F(LxMount, CommandTextsByteForByte) {
  Connect("AUTOSTAR");
  mount.Clear();
  mount.Answer(":Sr03:49:10#", "1");
  mount.Answer(":Sd-28*38:52#", "1");
  mount.Answer(":MS#", "0");
  mount.Answer(":Sg344*30#", "1");
  mount.Answer(":St+49*15#", "1");
  // 1 radian is 3 h 49 min 10.99 s and -0.5 radian is -28 degrees 38' 52.4"; the seconds are cut,
  // not rounded, so 10 and 52 are sent.
  ASSERT_TRUE(tel.GoTo(h, 1.0, -0.5));
  // Longitude goes out counted to the west from 0 to 360: 15.5 east becomes 360 - 15.5 = 344.5,
  // sent as 344*30.
  ASSERT_TRUE(tel.SetLocation(h, 15.5 * kDeg, 49.25 * kDeg));
  // The length field has four digits, so 12000 is limited to 9999 and 250 is padded to 0250. The
  // signs choose the direction, e for plus in the first argument and s for minus in the second.
  ASSERT_TRUE(tel.PulseGuide(h, 12000, -250));
  ASSERT_TRUE(tel.SetTracking(h, 3));
  // Succeeds without sending anything: the expected list goes straight from :TL# to :hP#.
  ASSERT_TRUE(tel.Unpark(h));
  ASSERT_TRUE(tel.Park(h));
  ASSERT_TRUE(tel.Home(h));
  ASSERT_TRUE(mount.WaitFor(":hF#"));
  std::vector<std::string> want = {":Sr03:49:10#", ":Sd-28*38:52#", ":MS#", ":Sg344*30#", ":St+49*15#",
                                   ":Mge9999#", ":Mgs0250#", ":TL#", ":hP#", ":hF#"};
  EXPECT_EQ(Sent(), want);
  EXPECT_FALSE(tel.SetPierSide(h, 3));
  EXPECT_EQ(Error(), "Unsupported command");
  EXPECT_FALSE(tel.SetSpeed(h, 4));
  EXPECT_EQ(Error(), "Invalid speed parameter");
  EXPECT_FALSE(tel.StartMove(h, 0));
  EXPECT_EQ(Error(), "Invalid direction parameter");
}

// The host's move button after a GoTo: the GoTo's stop, then the move, both
// overtaking the waiting commands; the stop goes out first, or the mount stops.
TEST_F(LxMount, AMoveAfterAGoToGoesOutAfterItsStop) {
  Connect("AUTOSTAR");
  mount.Answer(":Sr03:49:10#", "1");
  mount.Answer(":Sd-28*38:52#", "1");
  mount.Answer(":MS#", "0");
  // The order depends on how the calls fall against the driver's sending, so a single good round
  // would prove little.
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    mount.Clear();
    ASSERT_TRUE(tel.GoTo(h, 1.0, -0.5));
    ASSERT_TRUE(tel.StopMove(h, 5));
    ASSERT_TRUE(tel.StartMove(h, 3));
    ASSERT_TRUE(mount.WaitFor(":Me#"));
    host.Pump(100);
    std::vector<std::string> sent = Sent();
    auto stop = std::find(sent.begin(), sent.end(), ":Q#"), move = std::find(sent.begin(), sent.end(), ":Me#");
    ASSERT_NE(stop, sent.end());
    EXPECT_LT(stop, move);
    // The move is ended and its stop awaited within the round, or :Qe# could arrive after the next
    // Clear.
    ASSERT_TRUE(tel.StopMove(h, 3));
    ASSERT_TRUE(mount.WaitFor(":Qe#"));
  }
}

TEST_F(LxMount, PlainLx200PulseSetsGuideSpeedBeforeMoving) {
  Connect("LX200");
  // Leaves the mount at slewing speed, so the pulse below has to change it to guiding speed
  // itself.
  ASSERT_TRUE(tel.SetSpeed(h, 3));
  ASSERT_TRUE(mount.WaitFor(":RS#"));
  EXPECT_FALSE(tel.SetTracking(h, 1));
  EXPECT_EQ(Error(), "Unsupported tracking speed");
  mount.Clear();
  auto t0 = std::chrono::steady_clock::now();
  // This variant gets no timed pulse command: the driver starts a move, keeps the time itself and
  // sends the stop.
  ASSERT_TRUE(tel.PulseGuide(h, 500, 0));
  uint8_t pulsing = 0;
  tel.GetBoolean(h, 14, &pulsing);
  EXPECT_EQ(pulsing, 1);
  // A loaded machine may stretch the pulse; what counts is its order and its lower bound.
  while (mount.Count(":Qe#") == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) host.Pump(20);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::vector<std::string> want = {":RG#", ":Me#", ":Qe#"};
  EXPECT_EQ(Sent(), want);
  // Slightly below the 500 ms asked for, to allow for timer granularity.
  EXPECT_GE(ms, 480);
  tel.GetBoolean(h, 14, &pulsing);
  EXPECT_EQ(pulsing, 0);
}

TEST_F(LxMount, UnInitializeAmidTwoPulsesSendsTheStopsAtOnce) {
  Connect("LX200");
  ASSERT_TRUE(tel.PulseGuide(h, 5000, -5000));
  // :Ms# belongs to the second axis, so both moves are under way when the instance is shut down.
  ASSERT_TRUE(mount.WaitFor(":Ms#"));
  mount.Clear();
  auto t0 = std::chrono::steady_clock::now();
  tel.UnInitialize(h);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Both pulses had nearly 5000 ms left, so a shutdown that waited for them would exceed this by
  // far.
  EXPECT_LT(ms, 2000);
  EXPECT_TRUE(mount.WaitFor(":Qe#", 1, 2000));
  EXPECT_TRUE(mount.WaitFor(":Qs#", 1, 2000));
  EXPECT_TRUE(host.PumpFor(qdrv::WmMountDisconnected, 1000));
  host.Pump(100);  // no stray pulse end after the engine went
}

// The first pulse would end at about 300 ms, the second, started at about 100 ms, at about 900 ms.
// The check at about 500 ms lies between the two, and the loop afterwards allows another 1000 ms
// for the one real stop.
TEST_F(LxMount, ANewPulseIsNotEndedByTheOlderOne) {
  Connect("LX200");
  ASSERT_TRUE(tel.PulseGuide(h, 300, 0));
  host.Pump(100);
  ASSERT_TRUE(tel.PulseGuide(h, 800, 0));
  mount.Clear();
  host.Pump(400);  // the first pulse's time has passed
  EXPECT_EQ(mount.Count(":Qe#"), 0u);
  for (int i = 0; i < 50 && mount.Count(":Qe#") == 0; i++) host.Pump(20);
  EXPECT_EQ(mount.Count(":Qe#"), 1u);
}

TEST_F(LxMount, Pulsar2PierSideIsAnsweredByOneCharacter) {
  mount.Answer("\x06", "A");
  mount.Answer("#:YGM#", "1#");
  mount.Answer("#:YGk#", "0#");
  mount.Answer("#:YGj#", "0#");
  mount.Answer("#:YGS#", "1,0#");
  mount.Answer("#:YGW#", "0#");
  mount.Answer(":Gt#", "+48*07:30#");
  mount.Answer(":Gg#", "011*30:00#");
  Start("PULSAR2", false);
  mount.Answer(":GR#", "12:34:56#");
  mount.Answer(":GD#", "+45*30:00#");
  mount.Answer(":GG#", "-01#");
  mount.Answer(":GC#", "12/17/26#");
  mount.Answer(":GL#", "20:15:30#");
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 5000));
  mount.Answer("#:YW#", "1");
  mount.Answer("#:YSS0,0#", "1");
  ASSERT_TRUE(tel.SetTracking(h, 1));
  ASSERT_TRUE(mount.WaitFor("#:YSS0,0#"));
  // The pier side comes from the state poll; east to west is a change.
  host.ClearMessages();
  ASSERT_TRUE(tel.InitGetState(h));
  ASSERT_TRUE(host.PumpFor(qdrv::WmMountState, 3000));
  qteldrv::CTelescopeState st;
  ASSERT_TRUE(tel.GetState(h, &st));
  EXPECT_EQ(st.PierSide, qteldrv::PierEast);
  EXPECT_EQ(st.Tracking, qteldrv::TrackSidereal);
  // The mount answers this command with a bare "1" and no '#', so the driver must know from the
  // command that one character is the whole answer.
  ASSERT_TRUE(tel.SetPierSide(h, 3));
  ASSERT_TRUE(mount.WaitFor("#:YW#"));
  host.Pump(1200);  // the one-character answer ends the command: no time-out
  EXPECT_EQ(host.Count(qdrv::WmMountDisconnected), 0u);

  // The park position follows the next position answer, in degrees with 4 decimals.
  mount.Answer("#*", "1#");
  mount.Clear();
  host.ClearMessages();
  ASSERT_TRUE(tel.SetPark(h));
  // Three commands are due: the two position queries and then the park command worked out from
  // their answers.
  ASSERT_TRUE(qtest::WaitFor([&] { return Sent().size() >= 3; }, 3000));
  std::vector<std::string> s = Sent();
  EXPECT_EQ(s[0], ":GR#");
  EXPECT_EQ(s[1], ":GD#");
  // Altitude and azimuth depend on the sidereal time as well as on the position, so the form of
  // the text is checked and not its numbers.
  EXPECT_TRUE(ParkText(s[2])) << s[2];
  host.Pump(100);
  EXPECT_EQ(host.Count(qdrv::WmMountRADec), 0u);  // the answer went to the park position
}

}  // namespace
