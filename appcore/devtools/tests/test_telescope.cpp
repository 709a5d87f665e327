// The telescope window inside the main window, played as a user against the
// mount and GPS rigs: opened from the Devices menu, the rig picked in the
// driver list, the buttons pressed and the boxes typed into.
#include <cmath>
#include <ctime>

#include "testkit/devwin_fixture.h"
#include "devices/gpsdrv.h"
#include "devices/teldrv.h"
#include "devtools/catalog.h"
#include "devtools/telescope.h"
#include "win/message.h"

namespace {

using qteltool::CTelescopePane;
using qteltool::CTelescopeWindow;

constexpr double kPi = 3.14159265358979323846;
// Angles go to the rig, the driver and the settings in radians: degrees are multiplied by kDeg,
// hours of right ascension by kPi / 12.
constexpr double kDeg = kPi / 180;

// Runs the telescope window against a mount rig and a GPS rig, acting through its controls and
// reading results from its texts, the app's settings and the mount rig's log. Open stores the
// window and its pane, and Connect then picks the mount and feeds it a first report, so Open has
// to come before it. Values the mount should report are set on the rig before Connect; questions
// are answered by queueing the answer before the button is pressed.
class TelescopeWindow : public devwintest::DeviceWindowTest {
 protected:
  CTelescopeWindow* w = nullptr;
  CTelescopePane* p = nullptr;
  std::string catalog;

  std::string DriverList() override {
    devwintest::CRig& m = Rig("rigmount");
    m.Set("speeds", 3);
    // These flags let the mount park (bool4), set its tracking (bool8) and set its pier side
    // (bool10); ListsFollowTheMountsCapabilities turns them off one by one.
    for (const char* k : {"bool4", "bool8", "bool10"}) m.Set(k, 1);
    // The mount's rig is made before the GPS's, and MountRig and GPSRig rely on that order when
    // they index rigs.
    return "[Telescope]\nRig Mount = " + m.path + "\n[GPS]\nRig GPS = " + Rig("riggps").path + "\n";
  }
  devwintest::CRig& MountRig() { return rigs[0]; }
  devwintest::CRig& GPSRig() { return rigs[1]; }
  void SetUp() override {
    catalog = lists + "/catalog.ini";
    // Set before the base class starts up and taken back after it has shut down, so the test's
    // catalogue path holds for as long as a window can be open.
    qteltool::SetCatalogFilePath(catalog.c_str());
    devwintest::DeviceWindowTest::SetUp();
    app->settings.Telescope.Driver.UseSelectedDriver = 0;
  }
  void TearDown() override {
    devwintest::DeviceWindowTest::TearDown();
    qteltool::SetCatalogFilePath(nullptr);
  }
  void Open() {
    w = static_cast<CTelescopeWindow*>(OpenTool(qteltool::TelescopeTool));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w, qteltool::Window());
    p = w->pane;
    ASSERT_NE(p, nullptr);
  }
  // Takes the first driver of the first class straight from the app's lists, whatever the window
  // has selected. It checks for no empty list, so it needs the rig to be listed.
  qteldrv::CDriver* Mount() {
    auto* c = static_cast<qteldrv::CDriverClassListElem*>(app->telescopeClasses.first);
    return static_cast<qteldrv::CDriverInstanceListElem*>(c->Instances.first)->Driver;
  }
  // The rig chosen in the driver list; the plug-in answers the first state,
  // the coordinates and the site it is asked for.
  void Connect() {
    Choose(p->driverList, 2);
    ASSERT_EQ(app->telescopeDriver, Mount());
    // The rig's answers are posted by hand, so the values set on it before this point are the ones
    // the window shows first.
    for (UINT m : {qdrv::WmMountState, qdrv::WmMountRADec, qdrv::WmMountLocation}) MountRig().Post(m);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8204) > 0; }));
    vtest::PumpUntilIdle();
  }
  std::string Text(vcont::CEditBox* b) { return b->Text(); }
  // The last line of the rig's log that starts with what.
  std::string Last(const std::string& what) {
    const std::string log = MountRig().Log();
    // Matching from the line break finds only whole line starts. The first line has no break
    // before it and is compared on its own; without any match the result is empty.
    size_t at = log.rfind("\n" + what);
    if (at == std::string::npos) return log.compare(0, what.size(), what) == 0 ? log.substr(0, log.find('\n')) : "";
    return log.substr(at + 1, log.find('\n', at + 1) - at - 1);
  }
  // Must be called before the press that asks, because the question is answered from the queue. 4
  // goes ahead and 5 cancels.
  void Answer(int32_t answer) { vtest::QueueAnswer(1, answer); }
};

TEST_F(TelescopeWindow, UnpluggedThenConnectedAsTheMountReports) {
  Open();
  // No driver: everything of the mount off, every display empty.
  EXPECT_STREQ(w->title, "Telescope Control (unplugged)");
  EXPECT_EQ(p->driverList->GetCount(), 2u);
  EXPECT_STREQ(p->driverList->GetItemText(1), "<none>");
  EXPECT_STREQ(p->driverList->GetItemText(2), "Rig Mount");
  EXPECT_EQ(p->driverList->GetSelIndex(), 1u);
  for (view::CView* c : {static_cast<view::CView*>(p->synchronizeButton), static_cast<view::CView*>(p->gotoButton),
                         static_cast<view::CView*>(p->stopButton), static_cast<view::CView*>(p->northButton),
                         static_cast<view::CView*>(p->setParkButton), static_cast<view::CView*>(p->trackingList),
                         static_cast<view::CView*>(p->pierSideList), static_cast<view::CView*>(p->writeButton),
                         static_cast<view::CView*>(p->setTimeButton), static_cast<view::CView*>(p->configureButton),
                         static_cast<view::CView*>(p->readGPSButton)})
    EXPECT_TRUE(c->state & view::vsDisabled);
  for (vcont::CEditBox* b : {p->currentRA, p->currentDec, p->currentAz, p->currentAlt, p->currentLon, p->currentLat,
                             p->parkState, p->pierSide, p->tracking})
    EXPECT_EQ(Text(b), "");
  // The angle and limit boxes hold either end of their ranges.
  EXPECT_EQ(vtest::TextFitReport(w), "");
  CheckLooks(w, "telescope_unplugged");

  // 5.5 hours read back as 5h 30m 00s. In the declination the minus stands outside the brackets,
  // so it covers the minutes too: -20.5 degrees, shown as -20° 30'.
  MountRig().Set("ra", 5.5 * kPi / 12);
  MountRig().Set("dec", -(20 + 30.0 / 60) * kDeg);
  MountRig().Set("lon", 14.5 * kDeg);
  MountRig().Set("lat", 50.25 * kDeg);
  MountRig().Set("tracking", 2);
  MountRig().Set("hemisphere", 1);
  MountRig().Set("pier", 3);
  MountRig().Set("status", qteldrv::StatusAtPark);
  Connect();
  EXPECT_STREQ(w->title, "Telescope Control (connected)");
  EXPECT_STREQ(app->settings.Telescope.Driver.SelectedDriverName, "Rig Mount");
  EXPECT_TRUE(Enabled(p->configureButton));
  EXPECT_EQ(p->speedList->GetCount(), 3u);
  EXPECT_STREQ(p->speedList->GetItemText(1), "Speed 0");
  EXPECT_EQ(MountRig().Log().find("SetSpeed"), std::string::npos) << "no speed chosen: none sent";
  // List entries count from 1 and the mount's speeds from 0, so entry 3 sends SetSpeed 2.
  Choose(p->speedList, 3);
  EXPECT_EQ(Last("SetSpeed"), "SetSpeed 2");
  EXPECT_EQ(Text(p->currentRA), "5h 30m 00s");
  EXPECT_EQ(Text(p->currentDec), "-20° 30' 00\"");
  EXPECT_EQ(Text(p->currentLon), "+14° 30' 00\"");
  EXPECT_EQ(Text(p->currentLat), "+50° 15' 00\"");
  EXPECT_EQ(Text(p->parkState), "At Park");
  EXPECT_EQ(Text(p->pierSide), "West");
  EXPECT_EQ(Text(p->tracking), "Sideral (Northern hemisphere)");
  EXPECT_FALSE(Text(p->currentAz).empty()) << "coordinates and site known: alt/az shown";
  for (view::CView* c : {static_cast<view::CView*>(p->synchronizeButton), static_cast<view::CView*>(p->westButton),
                         static_cast<view::CView*>(p->setParkButton), static_cast<view::CView*>(p->unparkButton),
                         static_cast<view::CView*>(p->trackingList), static_cast<view::CView*>(p->setPierSideButton),
                         static_cast<view::CView*>(p->setTimeButton)})
    EXPECT_TRUE(Enabled(c));
  EXPECT_EQ(vtest::TextFitReport(w), "");  // coordinates and the tracking rate whole
  CheckLooks(w, "telescope_connected");

  // The clock offset the mount's date gives.
  MountRig().Set("jd", 2461000.5);
  MountRig().Post(qdrv::WmMountJD);
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8211) > 0; }));
  char expected[64];
  // The offset depends on the moment the test runs, so the expected text is made from the driver's
  // own value; what is checked is its display with one decimal.
  snprintf(expected, sizeof expected, "%.1f s", Mount()->ClockOffset);
  EXPECT_EQ(Text(p->clockOffset), expected);

  // "<none>": the mount goes, the speeds and the remembered name with it.
  Choose(p->driverList, 1);
  EXPECT_EQ(app->telescopeDriver, nullptr);
  EXPECT_STREQ(w->title, "Telescope Control (unplugged)");
  EXPECT_EQ(p->speedList->GetCount(), 0u);
  EXPECT_FALSE(Enabled(p->configureButton));
  EXPECT_STREQ(app->settings.Telescope.Driver.SelectedDriverName, "");
  EXPECT_EQ(Text(p->currentAz), "");
  EXPECT_TRUE(p->gotoButton->state & view::vsDisabled);
}

// Each round connects a mount with different abilities. A mount that cannot set its tracking or
// its pier side leaves that list empty and the matching button disabled; otherwise the lists have
// four and two entries.
TEST_F(TelescopeWindow, ListsFollowTheMountsCapabilities) {
  struct Case {
    double track, pier, park;
    uint32_t trackEntries, pierEntries;
  } const cases[] = {{1, 1, 1, 4, 2}, {0, 1, 0, 0, 2}, {1, 0, 1, 4, 0}};
  for (const Case& c : cases) {
    // Set before connecting, so that the window meets the mount with this round's abilities.
    MountRig().Set("bool8", c.track);
    MountRig().Set("bool10", c.pier);
    MountRig().Set("bool4", c.park);
    Open();
    Connect();
    EXPECT_EQ(p->trackingList->GetCount(), c.trackEntries);
    EXPECT_EQ(p->pierSideList->GetCount(), c.pierEntries);
    EXPECT_EQ(bool(Enabled(p->setTrackingButton)), c.track != 0);
    EXPECT_EQ(bool(Enabled(p->setPierSideButton)), c.pier != 0);
    EXPECT_EQ(bool(Enabled(p->gotoParkButton)), c.park != 0);
    // A tracking mode without its entry shows the hemisphere alone.
    Mount()->State.State.Tracking = 2;
    // Written straight into the driver without a report from the rig, so ShowTracking has to be
    // called by hand to refresh the text.
    Mount()->State.State.Hemisphere = 1;
    p->ShowTracking();
    EXPECT_EQ(Text(p->tracking), c.trackEntries ? "Sideral (Northern hemisphere)" : " (Northern hemisphere)");
    // The mount is let go before the window closes, so the next round makes a new connection with
    // its own flags.
    Choose(p->driverList, 1);
    w->Done();
    vtest::PumpUntilIdle();
    EXPECT_EQ(app->tools[qteltool::TelescopeTool], nullptr);
  }
}

TEST_F(TelescopeWindow, HeldMoveButtonsMoveTheMountUntilLetGo) {
  Open();
  Connect();
  struct Case {
    // A pointer to member names the button without an object; p supplies the pane when the table
    // is used.
    qtool::CButton2* CTelescopePane::*button;
    const char* start;
    const char* stop;
  } const cases[] = {
      {&CTelescopePane::northButton, "StartMove 1", "StopMove 1"},
      {&CTelescopePane::southButton, "StartMove 2", "StopMove 2"},
      {&CTelescopePane::eastButton, "StartMove 3", "StopMove 3"},
      {&CTelescopePane::westButton, "StartMove 4", "StopMove 4"},
  };
  // Returns the log while the button is held, a bar, and the whole log after release. It is not
  // cleared in between, so the start line appears on both sides: "StartMove 1\n|StartMove
  // 1\nStopMove 1\n". A stop sent too early would show before the bar.
  auto hold = [&](qtool::CButton2* b) {
    MountRig().ClearLog();
    vtest::MouseDown(b, 10, 10);
    vtest::PumpUntilIdle(300);
    const std::string held = MountRig().Log();
    vtest::MouseUp(b, 10, 10);
    vtest::PumpUntilIdle(300);
    return held + "|" + MountRig().Log();
  };
  for (const Case& c : cases)
    EXPECT_EQ(hold(p->*c.button), std::string(c.start) + "\n|" + c.start + "\n" + c.stop + "\n") << c.start;

  // Swapped by their boxes: the buttons trade places, each keeps its direction.
  const vcom::CRect north = p->northButton->rect, south = p->southButton->rect;
  const vcom::CRect east = p->eastButton->rect, west = p->westButton->rect;
  Press(p->swapDec);
  Press(p->swapRA);
  EXPECT_TRUE(app->settings.Telescope.SwapDecButtons);
  EXPECT_TRUE(app->settings.Telescope.SwapRAButtons);
  EXPECT_EQ(p->northButton->rect.top, south.top);
  EXPECT_EQ(p->southButton->rect.top, north.top);
  EXPECT_EQ(p->eastButton->rect.left, west.left);
  EXPECT_EQ(p->westButton->rect.left, east.left);
  const vcom::TPoint at = vtest::ViewOrigin(p);
  // Looks up the view at the south button's old place, to show that mouse hits follow the swap as
  // well as the rectangles.
  EXPECT_EQ(vtest::FindViewAt(w, at.x + south.left + 5, at.y + south.top + 5), p->northButton);
  EXPECT_EQ(hold(p->northButton), "StartMove 1\n|StartMove 1\nStopMove 1\n");
  CheckLooks(w, "telescope_swapped");

  // Reopened with both settings on: both pairs exchanged from the start.
  w->Done();
  vtest::PumpUntilIdle();
  Open();
  EXPECT_EQ(p->northButton->rect.top, south.top);
  EXPECT_EQ(p->eastButton->rect.left, west.left);
  EXPECT_TRUE(p->swapRA->GetCheck());
}

TEST_F(TelescopeWindow, SynchronizeAndGoToAskFirstAndKeepTheSignOfMinusZero) {
  Open();
  Connect();
  // R.A. 2h 15m 30s, Dec. typed as -0 30 0: half a degree south.
  Type(p->newRA.whole, "2");
  Type(p->newRA.minutes, "15");
  Type(p->newRA.seconds, "30");
  Type(p->newDec.whole, "-0");
  Type(p->newDec.minutes, "30");
  Type(p->newDec.seconds, "0");
  // The integer -0 equals 0, so the sign has to be kept apart from the value; without it the
  // target would lie half a degree north.
  EXPECT_TRUE(p->newDec.whole->IsNegative());
  EXPECT_STREQ(p->newDec.whole->edit->Text(), "-0");
  const double ra = (2 + 15 / 60.0 + 30 / 3600.0) * kPi / 12, dec = -0.5 * kDeg;
  char sync[64], go[64];
  // The target is 2.258333 hours, or 0.591230 radians, and -0.5 degrees. The lines read
  // "Synchronize 0.591230 -0.008727" and "GoTo 0.591 -0.009", as the rig logs the two commands
  // with different precision.
  snprintf(sync, sizeof sync, "Synchronize %.6f %.6f", ra, dec);
  snprintf(go, sizeof go, "GoTo %.3f %.3f", ra, dec);

  MountRig().ClearLog();
  Answer(5);
  Press(p->synchronizeButton);
  EXPECT_STREQ(vtest::LastDialogText(), "Telescope coordinates will be set\nto defined R.A. and Dec. values.");
  Answer(5);
  Press(p->gotoButton);
  EXPECT_EQ(MountRig().Log(), "") << "answered Cancel: nothing sent";
  Answer(4);
  Press(p->synchronizeButton);
  EXPECT_EQ(Last("Synchronize"), sync);
  Answer(4);
  Press(p->gotoButton);
  EXPECT_EQ(Last("GoTo"), go);
  EXPECT_STREQ(vtest::LastDialogText(), "Telescope will slew (GoTo) to\ndefined R.A. and Dec. values.");
  Press(p->stopButton);
  // The stop button sends 5, apart from the 1 to 4 of the direction buttons.
  EXPECT_EQ(Last("StopMove"), "StopMove 5");

  // Tracking, pier side and park, each asked where a slew or a swap follows.
  MountRig().ClearLog();
  Choose(p->trackingList, 3);
  Answer(4);
  Press(p->setTrackingButton);
  // The second entry sends SetPierSide 3: the command carries the driver's value, not the place in
  // the list.
  Choose(p->pierSideList, 2);
  Answer(4);
  Press(p->setPierSideButton);
  Press(p->setParkButton);
  // The first press is cancelled and the second confirmed, so the log must hold exactly one Park.
  // Setting the park position and unparking get no queued answer, as they do not ask.
  Answer(5);
  Press(p->gotoParkButton);
  Answer(4);
  Press(p->gotoParkButton);
  Press(p->unparkButton);
  EXPECT_EQ(MountRig().Log(), "SetTracking 3\nSetPierSide 3\nSetPark\nPark\nUnpark\n");
  // Nothing left over means that each question a queued answer was meant for did appear.
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
}

// Fills the boxes from radians, then reads them back through GetTargetEQ. Half a degree south is
// the critical case: its degrees are 0, so only the "-0" in the box and the separate sign tell it
// from half a degree north.
TEST_F(TelescopeWindow, SetNewEQFillsTheTargetWithItsSign) {
  Open();
  struct Case {
    double ra, dec;
    int64_t h, m, d, dm;
    double s, ds;
    bool negative;
    const char* shown;
  } const cases[] = {
      {kPi / 2, -kPi / 4, 6, 0, -45, 0, 0, 0, true, "-45"},
      {kPi, -0.5 * kDeg, 12, 0, 0, 30, 0, 0, true, "-0"},
      {0.1, (10 + 20 / 60.0 + 30.5 / 3600) * kDeg, 0, 22, 10, 20, 55.0, 30.5, false, "10"},
  };
  // In the third case 0.1 radians are about 0.38197 hours, which leaves 0 whole hours and 22 whole
  // minutes.
  for (const Case& c : cases) {
    w->SetNewEQ(c.ra, c.dec);
    EXPECT_EQ(p->newRA.whole->GetValue(), c.h);
    EXPECT_EQ(p->newRA.minutes->GetValue(), c.m);
    EXPECT_EQ(p->newDec.whole->GetValue(), c.d);
    EXPECT_EQ(p->newDec.minutes->GetValue(), c.dm);
    EXPECT_NEAR(p->newDec.seconds->GetValue(), c.ds, 0.01);
    EXPECT_EQ(p->newDec.whole->IsNegative(), c.negative);
    EXPECT_STREQ(p->newDec.whole->edit->Text(), c.shown);
    double ra = 0, dec = 0;
    p->GetTargetEQ(&ra, &dec);
    // The tolerance is 0.006 arc seconds turned into radians, since the boxes hold rounded
    // seconds.
    EXPECT_NEAR(dec, c.dec, 0.006 / 3600 * kDeg) << "round trip of " << c.dec;
  }
  // -0.5 degree reaches the mount as -0.5 degree.
  Connect();
  w->SetNewEQ(kPi, -0.5 * kDeg);
  Answer(4);
  Press(p->gotoButton);
  char go[64];
  snprintf(go, sizeof go, "GoTo %.3f %.3f", kPi, -0.5 * kDeg);
  EXPECT_EQ(Last("GoTo"), go);
}

TEST_F(TelescopeWindow, CataloguesFillTheTarget) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the window opens. The second heading lacks its bracket, one name has 20 letters, one
  // description has 40, and the last object has no coordinates.
  std::ofstream(catalog, std::ios::binary) << "[Messier]\n"
                                              "M31 00 42 44.3 +41 16 09 Andromeda Galaxy\n"
                                              "M2 21 33 27.0 -00 49 00 Globular in Aquarius\n"
                                              "[Bright\n"
                                              "ABCDEFGHIJKLMNOPQRST 18 36 56.3 38 47 01 "
                                           << std::string(40, 'd') << "\nOnlyName\n";
  Open();
  ASSERT_EQ(p->catalogList->GetCount(), 2u);
  // A heading without its closing bracket still names a catalogue.
  EXPECT_STREQ(p->catalogList->GetItemText(2), "Bright");
  Choose(p->catalogList, 1);
  ASSERT_EQ(p->objectList->GetCount(), 2u);
  Choose(p->objectList, 1);
  EXPECT_EQ(p->newRA.whole->GetValue(), 0);
  EXPECT_EQ(p->newRA.minutes->GetValue(), 42);
  EXPECT_NEAR(p->newRA.seconds->GetValue(), 44.3, 1e-9);
  EXPECT_EQ(p->newDec.whole->GetValue(), 41);
  EXPECT_EQ(Text(p->objectDescription), "Andromeda Galaxy");
  // M2 lies south of the equator although its degrees read 0.
  Choose(p->objectList, 2);
  EXPECT_STREQ(p->newDec.whole->edit->Text(), "-0");
  double ra = 0, dec = 0;
  p->GetTargetEQ(&ra, &dec);
  // "-00 49 00" keeps its sign through the zero degrees and comes back as -49/60 of a degree.
  EXPECT_NEAR(dec, -(49 / 60.0) * kDeg, 1e-12);
  EXPECT_NEAR(ra, (21 + 33 / 60.0 + 27 / 3600.0) * kPi / 12, 1e-12);
  Choose(p->catalogList, 2);
  ASSERT_EQ(p->objectList->GetCount(), 2u);
  // The name of 20 letters is cut to 16, and the description of 40 characters below to 32.
  EXPECT_STREQ(p->objectList->GetItemText(1), "ABCDEFGHIJKLMNOP");
  Choose(p->objectList, 1);
  EXPECT_EQ(Text(p->objectDescription), std::string(32, 'd'));
  Choose(p->objectList, 2);
  // An object without coordinates sets the boxes to zero; the 18 hours and 38 degrees of the
  // object chosen before do not stay.
  EXPECT_EQ(p->newRA.whole->GetValue(), 0);
  EXPECT_EQ(p->newDec.whole->GetValue(), 0);
  EXPECT_FALSE(p->newDec.whole->IsNegative());
  CheckLooks(w, "telescope_catalog");
  w->Done();
  vtest::PumpUntilIdle();

  // No file: both lists stay empty.
  remove(catalog.c_str());
  Open();
  EXPECT_EQ(p->catalogList->GetCount(), 0u);
  EXPECT_EQ(p->objectList->GetCount(), 0u);
}

TEST_F(TelescopeWindow, LimitSoundOnEveryStateNoticeWhileTheLimitIsPassed) {
  const std::string sound = lists + "/limit.wav";
  // Four bytes are enough, because the test looks at the player's count and file name and not at
  // any sound.
  std::ofstream(sound) << "RIFF";
  appcore::TTelescopeSettings& s = app->settings.Telescope;
  // Off, so that a sound can only come from the azimuth limit.
  s.AltitudeSoundOn = 0;
  Open();
  Connect();
  // The user: azimuth below 90 degrees, with the sound file.
  Press(p->azSound);
  // The second entry stands for "less than", as AzimuthLessThan shows below.
  Choose(p->azCompare, 2);
  Type(p->azLimit, "90");
  astrotest::TypeInto(p->soundFile->edit, sound);
  EXPECT_TRUE(s.AzimuthSoundOn);
  EXPECT_TRUE(s.AzimuthLessThan);
  EXPECT_EQ(s.AzimuthLimit, 90);
  EXPECT_EQ(std::string(s.LimitSoundFile), sound);
  qteldrv::CDriver* m = Mount();
  vsound::CWavePlayer& player = app->wavePlayer;
  struct Case {
    double azimuth;
    uint8_t known;
    bool emptyFile;
    uint32_t plays;  // over two state notices
  } const cases[] = {{45, 1, false, 2}, {100, 1, false, 0}, {45, 1, true, 0}, {45, 0, false, 0}};
  for (const Case& c : cases) {
    snprintf(s.LimitSoundFile, sizeof s.LimitSoundFile, "%s", c.emptyFile ? "" : sound.c_str());
    // The player's count runs on through all cases, so each case is judged by the difference.
    const uint32_t before = player.playCount;
    for (int i = 0; i < 2; ++i) {
      // Put into the driver directly and announced by the broadcast, which gives each case an
      // exact position without a report from the rig.
      m->State.Azimuth = c.azimuth * kDeg;
      m->State.Altitude = 30 * kDeg;
      m->HorizontalKnown = c.known;
      app->BroadcastNotification(nullptr, 8202);
      vtest::PumpUntilIdle(100);
    }
    EXPECT_EQ(player.playCount - before, c.plays) << c.azimuth << " known " << int(c.known);
    if (c.plays) {
      EXPECT_STREQ(player.fileName, sound.c_str());
    }
    EXPECT_EQ(Text(p->currentAz).empty(), !c.known) << "unknown alt/az are not shown";
  }
}

TEST_F(TelescopeWindow, SiteFromTheGPSOnlyWithAFixAndToTheMount) {
  appcore::TTelescopeSettings& s = app->settings.Telescope;
  // Cleared before the window opens, so a site found later can only have come from the GPS.
  s.Longitude = qteldrv::UnknownLongitude;
  s.Latitude = qteldrv::UnknownLatitude;
  auto* gc = static_cast<qgpsdrv::CDriverClassListElem*>(app->gpsClasses.first);
  ASSERT_NE(gc, nullptr);
  qgpsdrv::CDriver* g = static_cast<qgpsdrv::CDriverInstanceListElem*>(gc->Instances.first)->Driver;
  // The receiver is selected in the app itself, because the telescope window's driver list offers
  // mounts only.
  app->SelectGPSDriver(g);
  Open();
  Connect();
  ASSERT_TRUE(g->IsConnected());
  EXPECT_TRUE(Enabled(p->readGPSButton));
  EXPECT_FALSE(Enabled(p->writeButton)) << "no site yet: nothing to write";
  // A receiver without a fix holds zeros, not a place.
  Press(p->readGPSButton);
  EXPECT_EQ(s.Longitude, qteldrv::UnknownLongitude);
  EXPECT_EQ(s.Latitude, qteldrv::UnknownLatitude);
  GPSRig().Set("fix", 2461000.5);
  GPSRig().Set("lat", -0.5 * kDeg);
  GPSRig().Set("lon", -(70 + 15 / 60.0) * kDeg);
  GPSRig().Post(qdrv::WmGPSPosition);
  // Waits for the fix in the driver, because the read button takes the place from there and
  // ignores a receiver without one.
  ASSERT_TRUE(devtest::PumpUntil([&] { return g->HasFix != 0; }));
  Press(p->readGPSButton);
  EXPECT_DOUBLE_EQ(s.Latitude, -0.5 * kDeg);
  EXPECT_STREQ(p->newLat.whole->edit->Text(), "-0");
  EXPECT_EQ(p->newLat.minutes->GetValue(), 30);
  // -70.25 degrees split into -70 and 15 minutes: the sign stays with the degrees and the minutes
  // are positive.
  EXPECT_EQ(p->newLon.whole->GetValue(), -70);
  EXPECT_EQ(p->newLon.minutes->GetValue(), 15);
  ASSERT_TRUE(Enabled(p->writeButton));
  MountRig().ClearLog();
  Press(p->writeButton);
  char sent[64];
  snprintf(sent, sizeof sent, "SetLocation %.6f %.6f", -(70 + 15 / 60.0) * kDeg, -0.5 * kDeg);
  // The mount gets "SetLocation -1.226094 -0.008727", longitude first and in radians, and is then
  // asked for its location again.
  EXPECT_EQ(MountRig().Log(), std::string(sent) + "\nInitGetLocation\n");

  // The GPS gone: its button with it.
  app->SelectGPSDriver(nullptr);
  app->BroadcastNotification(nullptr, 8101);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(Enabled(p->readGPSButton));
}

TEST_F(TelescopeWindow, TypedLatitudeStopsAtThePoles) {
  Open();
  appcore::TTelescopeSettings& s = app->settings.Telescope;
  Type(p->newLat.whole, "-95");
  // Degrees beyond the pole are held at -90 in the box itself.
  EXPECT_EQ(p->newLat.whole->GetValue(), -90);
  Type(p->newLat.minutes, "30");
  // -90 degrees and 30 minutes would make -90.5, so the stored latitude stops at -90 while the
  // minutes keep what was typed.
  EXPECT_DOUBLE_EQ(s.Latitude, -kPi / 2) << "-90 30 0 is the pole";
  Type(p->newLat.whole, "-0");
  Type(p->newLat.minutes, "45");
  EXPECT_NEAR(s.Latitude, -0.75 * kDeg, 1e-12);
  Type(p->newLon.whole, "-179");
  Type(p->newLon.minutes, "59");
  // The minutes count away from zero like the degrees, giving about -179.983 and not -178.017.
  EXPECT_NEAR(s.Longitude, -(179 + 59 / 60.0) * kDeg, 1e-12);
}

TEST_F(TelescopeWindow, SetPCTimeSendsTheClockNow) {
  Open();
  Connect();
  MountRig().ClearLog();
  // 2440587.5 is the Julian date of the Unix epoch, and 86400 seconds make a day.
  const double before = 2440587.5 + double(time(nullptr)) / 86400;
  Press(p->setTimeButton);
  // time() drops the fraction of a second, so the true moment may lie up to a second later than it
  // says.
  const double after = 2440587.5 + double(time(nullptr) + 1) / 86400;
  const std::string line = Last("SetJD");
  // Checked before the number is read, since Last returns an empty text when nothing was sent.
  ASSERT_EQ(line.compare(0, 6, "SetJD "), 0) << MountRig().Log();
  const double jd = atof(line.c_str() + 6);
  EXPECT_GE(jd, before - 1.0 / 86400);
  EXPECT_LE(jd, after);
  // After setting the date the window asks the mount for it again.
  EXPECT_NE(MountRig().Log().find("InitGetJD"), std::string::npos);
}

TEST_F(TelescopeWindow, ClosingKeepsThePlace) {
  Open();
  vwin::CWindow* win = w;
  vcom::CRect r = win->rect;
  // Only the corner changes; it is the part the settings are compared with after closing.
  r.left = 120;
  r.top = 90;
  win->NewRect(r);
  // Goes through the window's close box, as a user would, where the other tests call Done
  // directly.
  vtest::CloseBox(win);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[qteltool::TelescopeTool], nullptr);
  EXPECT_EQ(qteltool::Window(), nullptr);
  EXPECT_EQ(app->settings.Telescope.Window.x, 120);
  EXPECT_EQ(app->settings.Telescope.Window.y, 90);
}

}  // namespace
