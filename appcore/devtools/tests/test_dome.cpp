// The dome window inside the main window, played as a user against the dome
// and mount rigs: the dome picked in the combo, its flags against the
// controls, the slot kept on the telescope, and the geometry dialog.
#include <cmath>
#include <vector>

#include "testkit/devwin_fixture.h"
#include "devices/gpsdrv.h"
#include "devices/teldrv.h"
#include "devtools/dome.h"
#include "win/message.h"

namespace {

using qtool::CDomePane;
using qtool::CDomeWindow;

// Radians per degree: the angles in the mount's State are in radians, while the dome's azimuths
// and the expected texts are in degrees.
constexpr double kDeg = 3.14159265358979323846 / 180;

// Fixture with two simulated devices, a dome and a mount. A test sets values on a rig, lets the
// pane take them in through a notice or a timer event, then compares the controls, the settings or
// the rig's command log.
class DomeWindow : public devwintest::DeviceWindowTest {
 protected:
  // Both pointers are null until Open runs, so a test has to call it before it touches a control.
  CDomeWindow* w = nullptr;
  CDomePane* p = nullptr;

  std::string DriverList() override {
    // The dome rig has to be made before the mount rig, because DomeRig and MountRig find them by
    // index. The dome starts disconnected, so tests decide when it comes up.
    devwintest::CRig& d = Rig("rigdome");
    d.Set("connected", 0);
    devwintest::CRig& m = Rig("rigmount");
    m.Set("bool13", 0);
    return "[Dome]\nRig Dome = " + d.path + "\n[Telescope]\nRig Mount = " + m.path + "\n";
  }
  devwintest::CRig& DomeRig() { return rigs[0]; }
  devwintest::CRig& MountRig() { return rigs[1]; }
  void SetUp() override {
    // The base class goes first, since the settings below are reached through app.
    devwintest::DeviceWindowTest::SetUp();
    appcore::TDomeSettings& s = app->settings.Dome;
    // The expected slot azimuths rest on these numbers: radius 2, the mount at the dome's centre
    // and the telescope 0.5 off the polar axis.
    s.DomeRadius = 2;
    s.MountCenterX = s.MountCenterY = s.MountCenterZ = 0;
    s.GEMOffset = 0.5f;
    s.Hemisphere = 1;
    s.SyncToTelescope = 0;
    s.PierSideFromTelescope = 0;
  }
  void Open() {
    w = static_cast<CDomeWindow*>(OpenTool(qtool::DomeTool));
    ASSERT_NE(w, nullptr);
    p = w->pane;
    ASSERT_NE(p, nullptr);
  }
  // Flags and values of the rig, then its state notice.
  void DomeReports(std::initializer_list<std::pair<const char*, double>> keys) {
    // Keys that are not named keep their earlier values, so successive reports add up.
    for (const auto& k : keys) DomeRig().Set(k.first, k.second);
    // The count is taken before the notice is posted; taken afterwards, it could already include
    // the new message and the wait would time out.
    const size_t before = recorder->Count(8302);
    DomeRig().Post(qdrv::WmDomeState);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8302) > before; }));
    vtest::PumpUntilIdle(100);
  }
  // The mount on the meridian of the example: hour angle 0, altitude 40,
  // azimuth 180, latitude 50 degrees.
  qteldrv::CDriver* MountAtTheExample() {
    // Takes the first instance of the first telescope class, which is the Rig Mount of DriverList.
    auto* c = static_cast<qteldrv::CDriverClassListElem*>(app->telescopeClasses.first);
    qteldrv::CDriver* m = static_cast<qteldrv::CDriverInstanceListElem*>(c->Instances.first)->Driver;
    app->SelectTelescopeDriver(m);
    m->State.HourAngle = 0;
    m->State.Altitude = 40 * kDeg;
    m->State.Azimuth = 180 * kDeg;
    m->State.Latitude = 50 * kDeg;
    m->State.Longitude = 10 * kDeg;
    // State holds the sine and cosine of the latitude beside the angle, so all three are set
    // together to stay consistent.
    m->State.SinLatitude = std::sin(50 * kDeg);
    m->State.CosLatitude = std::cos(50 * kDeg);
    m->HorizontalKnown = 1;
    return m;
  }
  void Tick() {
    // Hands the timer event straight to the pane, so a test decides when a tick happens instead of
    // waiting for one.
    p->Send(vcore::evTimer, 0, nullptr);
    vtest::PumpUntilIdle(100);
  }
  std::string Sync() { return p->syncText->Text(); }
};

// Runs through the dome's capability flags in growing and shrinking sets, then checks the
// formatted values and the commands the buttons send.
TEST_F(DomeWindow, FlagsDecideWhatCanBeUsed) {
  Open();
  EXPECT_STREQ(w->title, "Dome Control (unplugged)");
  for (view::CView* c : {static_cast<view::CView*>(p->stopSlewButton), static_cast<view::CView*>(p->parametersButton),
                         static_cast<view::CView*>(p->driverCombo), static_cast<view::CView*>(p->scanButton)})
    EXPECT_TRUE(Enabled(c));
  CheckLooks(w, "dome_unplugged");
  Choose(p->driverCombo, 2);
  ASSERT_NE(app->domeDriver, nullptr);
  EXPECT_STREQ(app->settings.Dome.Driver.SelectedDriverName, "Rig Dome");

  using V = view::CView;
  // One report and what the controls must show after it. The keys build on the cases before, so
  // the order matters: "kept on the telescope" needs the connection and bool8 set earlier. A null
  // slew means that text is not compared.
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, double>> keys;
    uint8_t syncSetting;
    const char* home;
    const char* slew;
    std::vector<V*> on, off;
  } const cases[] = {
      {"not connected",
       {{"connected", 0}},
       1,
       "",
       nullptr,
       {},
       {p->findButton, p->syncBox, p->azimuthBox, p->openButton}},
      {"slaved by its driver",
       {{"connected", 1}, {"bool15", 1}},
       1,
       "",
       "Slaved to telescope",
       {},
       {p->syncBox, p->east, p->slewAzimuthButton}},
      {"home unknown",
       {{"bool15", 0}, {"bool2", 0}, {"bool13", 1}, {"bool8", 1}},
       1,
       "Out of sync.",
       nullptr,
       {p->findButton, p->syncButton, p->azimuthBox},
       {p->syncBox, p->slewAzimuthButton, p->altitudeBox, p->openButton}},
      {"kept on the telescope",
       {{"bool2", 1}, {"bool16", 0}},
       1,
       "Synchronized",
       "Standing still",
       {p->syncBox, p->west},
       {p->slewAzimuthButton, p->leftButton, p->upButton, p->closeButton}},
      {"by hand, every capability",
       {{"bool4", 1},
        {"bool5", 1},
        {"bool6", 1},
        {"bool7", 1},
        {"bool9", 1},
        {"bool10", 1},
        {"bool11", 1},
        {"bool16", 1}},
       0,
       "Synchronized",
       "Moving",
       {p->slewAzimuthButton, p->rightButton, p->parkButton, p->setParkButton, p->downButton, p->openButton,
        p->findButton},
       {}},
      {"azimuth slews only",
       {{"bool9", 0}, {"bool6", 0}, {"bool4", 0}},
       0,
       "Synchronized",
       "Moving",
       {p->slewAzimuthButton, p->azimuthBox},
       {p->leftButton, p->altitudeBox, p->upButton, p->findButton}},
  };
  for (const Case& c : cases) {
    // Written before the report, so that the pane handles the new flags with this setting in
    // force.
    app->settings.Dome.SyncToTelescope = c.syncSetting;
    DomeReports(c.keys);
    for (V* v : c.on) EXPECT_TRUE(Enabled(v)) << c.name;
    for (V* v : c.off) EXPECT_FALSE(Enabled(v)) << c.name;
    EXPECT_EQ(std::string(p->homeText->Text()), c.home) << c.name;
    if (c.slew) {
      EXPECT_EQ(std::string(p->slewText->Text()), c.slew) << c.name;
      // The window's timer keeps what it says while the dome is slaved.
      Tick();
      Tick();
      EXPECT_EQ(std::string(p->slewText->Text()), c.slew) << c.name << " after the timer";
    }
    // The cases that get here start with the setting at 1, so a 0 shows that the window itself
    // cleared it.
    if (std::string(c.home) != "Synchronized") {
      EXPECT_EQ(app->settings.Dome.SyncToTelescope, 0) << c.name << ": the slot can no longer follow";
    }
  }
  EXPECT_TRUE(Enabled(p->stopSlewButton));
  // Values with one decimal, the weather as the dome measures it.
  DomeReports({{"float1", 123.44}, {"float0", 45.06}, {"bool14", 1}, {"float2", -3.25}, {"float3", 0.426}});
  // The tick brings the new values into the texts.
  Tick();
  EXPECT_EQ(std::string(p->azimuthText->Text()), "123.4");
  EXPECT_EQ(std::string(p->altitudeText->Text()), "45.1");
  EXPECT_EQ(std::string(p->shutterText->Text()), "Opened");
  // -3.25 is an exact tie in binary, and rounding to even gives -3.2, not -3.3.
  EXPECT_EQ(std::string(p->temperatureText->Text()), "-3.2 °C");
  EXPECT_EQ(std::string(p->cloudText->Text()), "43 %");
  CheckLooks(w, "dome_connected");

  // The buttons reach the dome.
  DomeReports({{"bool9", 1}});
  // Cleared after bool9 is back on, which the left button needs, so the log holds just the
  // commands sent by the presses below.
  DomeRig().ClearLog();
  Type(p->azimuthBox, "200");
  Press(p->slewAzimuthButton);
  Press(p->openButton);
  Press(p->parkButton);
  // Holding the button moves the dome and letting go stops it, hence the pair MoveAzimuth 1 and
  // StopAzimuth in the log.
  vtest::MouseDown(p->leftButton, 10, 10);
  vtest::MouseUp(p->leftButton, 10, 10);
  vtest::PumpUntilIdle(200);
  // The answer is queued before the press that asks the question. Sync is pressed twice with
  // different answers, yet the log has a single SyncToAzimuth, so one of them must send nothing.
  // Its 200.0 is the typed azimuth, not the reported 123.44.
  vtest::QueueAnswer(1, 5);
  Press(p->syncButton);
  vtest::QueueAnswer(1, 4);
  Press(p->syncButton);
  EXPECT_EQ(DomeRig().Log(),
            "SlewToAzimuth 200.000\nOpenShutter\nPark\nMoveAzimuth 1\nStopAzimuth\nSyncToAzimuth 200.0\n");

  Choose(p->driverCombo, 1);
  EXPECT_STREQ(app->settings.Dome.Driver.SelectedDriverName, "") << "the next start selects no dome";
}

// Each step clears the condition last reported and leaves later ones unmet, so the sequence of
// texts pins the order of the checks. Steps rely on the state left by those before them.
TEST_F(DomeWindow, SlotChecksReportTheFirstUnmetCondition) {
  Open();
  struct Step {
    std::function<void()> make;
    const char* text;
  } const steps[] = {
      {[] {}, "No dome driver defined"},
      {[&] { Choose(p->driverCombo, 2); }, "Dome driver not connected"},
      {[&] {
         DomeReports({{"connected", 1}});
       },
       "Dome home position undefined"},
      {[&] {
         DomeReports({{"bool2", 1}});
       },
       "Dome cannot move in azimuth"},
      {[&] {
         DomeReports({{"bool8", 1}});
       },
       "Dome just slewing"},
      {[&] {
         DomeReports({{"bool16", 0}});
       },
       "No telescope driver defined"},
      {[&] {
         // Disconnected before the mount is selected, so the step stops at the connection check.
         MountRig().Set("connected", 0);
         MountAtTheExample();
       },
       "Telescope driver not connected"},
      {[&] {
         MountRig().Set("connected", 1);
         // Set together with the connection; otherwise this step would pass the slewing check and
         // report a later condition.
         MountRig().Set("bool13", 1);
       },
       "Telescope just slewing"},
      {[&] {
         MountRig().Set("bool13", 0);
         app->telescopeDriver->HorizontalKnown = 0;
       },
       "Telescope Alt-Az undefined"},
      {[&] {
         app->telescopeDriver->HorizontalKnown = 1;
         // Latitude is still 50 degrees here, so a longitude of 0 by itself is enough to count as
         // no location.
         app->telescopeDriver->State.Longitude = 0;
       },
       "Telescope location undefined"},
      // A mount that does not know its site (361/91) with no site in the
      // settings and no GPS: no slot.
      {[&] {
         app->telescopeDriver->State.Longitude = qteldrv::UnknownLongitude;
         app->telescopeDriver->State.Latitude = qteldrv::UnknownLatitude;
         app->settings.Telescope.Longitude = qteldrv::UnknownLongitude;
         app->settings.Telescope.Latitude = qteldrv::UnknownLatitude;
       },
       "Telescope location undefined"},
      // The settings' site serves for it.
      {[&] {
         app->settings.Telescope.Longitude = 10 * kDeg;
         app->settings.Telescope.Latitude = 50 * kDeg;
       },
       "Dome does not return azimuth"},
      {[&] {
         // The reverse of the step before: the settings lose the site and the mount gets it back.
         // The same text shows that either source will do.
         app->settings.Telescope.Longitude = qteldrv::UnknownLongitude;
         app->settings.Telescope.Latitude = qteldrv::UnknownLatitude;
         app->telescopeDriver->State.Longitude = 10 * kDeg;
         app->telescopeDriver->State.Latitude = 50 * kDeg;
       },
       "Dome does not return azimuth"},
      {[&] { DomeRig().Set("float1", 161.37); }, "Dome slot synchronized"},
  };
  for (const Step& s : steps) {
    s.make();
    // Set again for every step, so that a tick which cleared the box cannot keep the next one from
    // being checked.
    p->syncBox->SetCheck(TRUE);
    Tick();
    EXPECT_EQ(Sync(), s.text);
  }
  p->syncBox->SetCheck(FALSE);
  Tick();
  EXPECT_EQ(Sync(), "");
}

// Checks the azimuth sent to the dome for the three modes, the small differences that must not
// cause a slew, and the mode taken from the pier side.
TEST_F(DomeWindow, TheSlotFollowsTheTelescopeByTheShorterArc) {
  // The flags are in place before the dome is chosen, so the sync box can be used as soon as it is
  // selected.
  DomeRig().Set("connected", 1);
  for (const char* k : {"bool2", "bool8"}) DomeRig().Set(k, 1);
  DomeRig().Set("bool16", 0);
  Open();
  Choose(p->driverCombo, 2);
  qteldrv::CDriver* m = MountAtTheExample();
  Press(p->syncBox);
  ASSERT_TRUE(p->syncBox->GetCheck());
  EXPECT_TRUE(app->settings.Dome.SyncToTelescope);
  // With the telescope at azimuth 180 and altitude 40, the line of sight starts 0.5 to the side
  // and meets the dome after sqrt(4 - 0.25) = 1.936. Its southward part is 1.936 * cos 40 = 1.483,
  // and atan(0.5 / 1.483) = 18.63 degrees, so mode 1 gives 161.37 and mode -1 gives 198.63. Mode 0
  // has no offset and gives 180.
  struct Case {
    int32_t mode;
    double telescopeAz, domeAz;
    double slewTo;  // 0: no slew
  } const cases[] = {
      {1, 180, 90, 161.37}, {-1, 180, 90, 198.63}, {0, 180, 90, 180}, {1, 180, 161.4, 0},
      {0, 0.02, 359.95, 0}, {0, 359.95, 0.02, 0},  {0, 10, 350, 10},
  };
  // Differences are taken around the circle: 359.95 and 0.02 are 0.07 apart, too little for a
  // slew, though subtraction gives 359.93. Likewise 161.4 is close enough to 161.37, while 350 to
  // 10 is a real move of 20 degrees.
  for (const Case& c : cases) {
    app->settings.Dome.Hemisphere = c.mode;
    m->State.Azimuth = c.telescopeAz * kDeg;
    DomeRig().Set("float1", c.domeAz);
    DomeRig().ClearLog();
    Tick();
    const std::string log = DomeRig().Log();
    if (c.slewTo == 0) {
      EXPECT_EQ(log, "") << c.mode << " " << c.telescopeAz << " " << c.domeAz;
    } else {
      // The prefix is 14 characters long, and the assertion guards the number read from behind it.
      ASSERT_EQ(log.compare(0, 14, "SlewToAzimuth "), 0) << log;
      EXPECT_NEAR(atof(log.c_str() + 14), c.slewTo, 0.01);
    }
    // The text is the same whether or not this tick had to send a slew.
    EXPECT_EQ(Sync(), "Dome slot synchronized");
  }
  // The mount's pier side sets the mode when asked to: east, west; unknown
  // and fork leave it.
  Press(p->pierFromTelescope);
  // Starts from 0, so the first side has to change the mode. The last two sides follow the one
  // that sets -1 and must leave that value alone.
  app->settings.Dome.Hemisphere = 0;
  struct Side {
    uint8_t pier;
    int32_t mode;
  } const sides[] = {{2, 1}, {3, -1}, {0, -1}, {1, -1}};
  for (const Side& s : sides) {
    m->State.State.PierSide = s.pier;
    Tick();
    EXPECT_EQ(app->settings.Dome.Hemisphere, s.mode) << int(s.pier);
    EXPECT_EQ(bool(p->west->GetCheck()), s.mode < 0);
  }
  CheckLooks(w, "dome_synchronized");
  // Closed while ticking: no tick reaches the pane that is gone.
  view::RegisterTimer(p, 20);
  // The pump afterwards runs longer than the timer's interval of 20, so a timer left registered
  // would have time to fire on the closed pane.
  w->Done();
  vtest::PumpFor(100);
  EXPECT_EQ(app->tools[qtool::DomeTool], nullptr);
}

// The cases that discard come first and expect the values from SetUp; OK comes last because it
// changes them.
TEST_F(DomeWindow, GeometryDialogStoresOnlyOnOK) {
  Open();
  struct Case {
    int how;  // 0 OK, 1 Cancel, 2 close box
    float radius, north, up, offset;
  } const cases[] = {{1, 2, 0, 0, 0.5f}, {2, 2, 0, 0, 0.5f}, {0, 3.5f, -0.4f, 1.2f, 0.3f}};
  for (const Case& c : cases) {
    // Static because the callback below is a lambda without captures and can still read a static
    // local.
    static int how;
    how = c.how;
    // Scheduled before the button is pressed, because the callback has to work the dialog while it
    // is open.
    jobtest::CLater later(
        [](void*) {
          vwin::CWindow* d = vtest::FindWindowByTitle("GEM and Dome Parameters");
          if (!d) return;
          auto* dialog = static_cast<qtool::CDomeParametersDialog*>(d);
          EXPECT_EQ(vtest::LayoutReport(d), "");
          vtest::CaptureWindow(d, jobtest::CapturePath("dome_parameters.png").c_str());
          // The same four values are typed every time, so the way of closing is the one thing that
          // decides whether they are stored.
          devwintest::TypeInto(dialog->radius->edit, "3.5");
          devwintest::TypeInto(dialog->north->edit, "-0.4");
          devwintest::TypeInto(dialog->up->edit, "1.2");
          devwintest::TypeInto(dialog->offset->edit, "0.3");
          if (how == 2)
            vtest::CloseBox(d);
          else
            Press(how == 0 ? dialog->okButton : dialog->cancelButton);
        },
        nullptr);
    Press(p->parametersButton);
    later.Done();
    vtest::PumpUntilIdle();
    const appcore::TDomeSettings& s = app->settings.Dome;
    EXPECT_FLOAT_EQ(s.DomeRadius, c.radius) << c.how;
    // The north field is stored as MountCenterX and the up field as MountCenterZ.
    EXPECT_FLOAT_EQ(s.MountCenterX, c.north);
    EXPECT_FLOAT_EQ(s.MountCenterZ, c.up);
    EXPECT_FLOAT_EQ(s.GEMOffset, c.offset);
    EXPECT_EQ(vtest::FindWindowByTitle("GEM and Dome Parameters"), nullptr);
  }
}

}  // namespace
