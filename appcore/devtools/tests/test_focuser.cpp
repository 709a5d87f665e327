// The focuser window inside the main window, played as a user against the
// focuser rig: picked in the combo, moved by steps and by held buttons.
#include "testkit/devwin_fixture.h"
#include "devices/gpsdrv.h"
#include "devtools/focuser.h"
#include "win/message.h"

namespace {

using qtool::CFocuserPane;
using qtool::CFocuserWindow;

// Opens the focuser tool over a device rig; tests act on the window's controls and read the
// results from its texts, the app's settings and the rig's log. Open must run first, because
// Connect and the checks reach the window through the pane it stores in p. Report carries a
// plug-in message into the window, while Polls and Moves pick out of the log what the window asked
// for. After Close both pointers are stale until the next Open.
class FocuserWindow : public devwintest::DeviceWindowTest {
 protected:
  CFocuserWindow* w = nullptr;
  CFocuserPane* p = nullptr;

  // DriverList builds the combo's entry from this name, so a derived fixture can run all the
  // helpers against another plug-in by overriding it alone.
  virtual const char* Plugin() { return "rigfocus"; }
  std::string DriverList() override { return "[Focuser]\nRig Focuser = " + Rig(Plugin()).path + "\n"; }
  devwintest::CRig& Focuser() { return rigs[0]; }
  void SetUp() override {
    devwintest::DeviceWindowTest::SetUp();
    app->settings.Focuser.Backlash = 0;
    app->settings.Focuser.TempCompEnabled = 0;
  }
  void Open() {
    w = static_cast<CFocuserWindow*>(OpenTool(qtool::FocuserTool));
    ASSERT_NE(w, nullptr);
    p = w->pane;
    ASSERT_NE(p, nullptr);
  }
  void Close() {
    w->Done();
    vtest::PumpUntilIdle();
    ASSERT_EQ(app->tools[qtool::FocuserTool], nullptr);
  }
  void Connect() {
    // Combo entries count from 1: entry 1 leaves no driver, entry 2 is the rig.
    Choose(p->driverCombo, 2);
    ASSERT_NE(app->focuserDriver, nullptr);
  }
  // The plug-in reports a state, and the window shows it.
  void Report() {
    // Counted before the post and compared with "more than", so the wait holds for repeated
    // reports and cannot be satisfied by an earlier one.
    const size_t before = recorder->Count(8402);
    Focuser().Post(qdrv::WmFocuserState);
    ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8402) > before; }));
    vtest::PumpUntilIdle(100);
  }
  size_t Polls() {
    const std::string log = Focuser().Log();
    size_t n = 0;
    for (size_t at = log.find("InitGetState"); at != std::string::npos; at = log.find("InitGetState", at + 1)) ++n;
    return n;
  }
  // Joins the amounts of the Move lines, each followed by a space: "Move -120\nMove 100\n" gives
  // "-120 100 ".
  std::string Moves() {
    std::string out;
    const std::string log = Focuser().Log();
    // "StartMove 0" contains "Move " too, so a hit counts only at the start of the log or right
    // after a line break.
    for (size_t at = log.find("Move "); at != std::string::npos; at = log.find("Move ", at + 1))
      if (at == 0 || log[at - 1] == '\n') out += log.substr(at + 5, log.find('\n', at) - at - 5) + " ";
    return out;
  }
};

// One window passes through four stages: unplugged, connected without a step size, connected with
// one, unplugged again. The backlash of 35 typed in the first stage is still in force in the
// third.
TEST_F(FocuserWindow, UnpluggedThenConnectedWithItsScale) {
  Open();
  EXPECT_STREQ(w->title, "Focuser (unplugged)");
  for (view::CView* c : {static_cast<view::CView*>(p->steps), static_cast<view::CView*>(p->stopButton),
                         static_cast<view::CView*>(p->stepsIn), static_cast<view::CView*>(p->moveOut),
                         static_cast<view::CView*>(p->tempComp), static_cast<view::CView*>(p->tempCompSteps)})
    EXPECT_FALSE(Enabled(c));
  EXPECT_TRUE(Enabled(p->backlash));
  // The backlash is stored as typed, also without a focuser.
  Type(p->backlash, "35");
  EXPECT_EQ(app->settings.Focuser.Backlash, 35);
  EXPECT_EQ(std::string(p->positionText->Text()), "");
  CheckLooks(w, "focuser_unplugged");

  // No step size: the millimetres are unknown, a position reads 0 mm.
  Focuser().Set("position", 1234);
  Focuser().Set("temperature", 7.25);
  Connect();
  EXPECT_STREQ(w->title, "Focuser (connected)");
  Report();
  EXPECT_EQ(std::string(p->stepsMM->Text()), "Unknown scale");
  EXPECT_EQ(std::string(p->backlashMM->Text()), "Unknown scale");
  EXPECT_EQ(vtest::TextFitReport(w), "");
  EXPECT_EQ(std::string(p->positionText->Text()), "1234");
  EXPECT_EQ(std::string(p->positionMM->Text()), "0.0000 mm");
  // 7.25 is exact in binary, so rounding the tie to one decimal goes to the even digit, 7.2.
  EXPECT_EQ(std::string(p->temperature->Text()), "7.2 °C");
  EXPECT_EQ(std::string(p->stateText->Text()), "Steady");
  for (view::CView* c : {static_cast<view::CView*>(p->stepsIn), static_cast<view::CView*>(p->moveIn),
                         static_cast<view::CView*>(p->tempComp)})
    EXPECT_TRUE(Enabled(c));

  // 5 micrometres a step, known from the next connection on.
  Focuser().Set("int4", 5);
  Focuser().Set("moving", 1);
  // A temperature below absolute zero and the largest 32-bit position are shown as "not measured"
  // and as an empty text, not as numbers.
  Focuser().Set("temperature", -274);
  Focuser().Set("position", 2147483647);
  Focuser().Post(qdrv::WmFocuserConnected);
  // The first connection already gave one notification, so the repeated one is awaited as the
  // second.
  ASSERT_TRUE(devtest::PumpUntil([&] { return recorder->Count(8400) >= 2; }));
  Type(p->steps, "250");
  // 250 steps of 5 micrometres are 1250 micrometres, or 1.2500 mm; the backlash of 35 steps gives
  // 0.1750 mm.
  EXPECT_EQ(std::string(p->stepsMM->Text()), "1.2500 mm");
  EXPECT_EQ(std::string(p->backlashMM->Text()), "0.1750 mm");
  Report();
  EXPECT_EQ(std::string(p->positionText->Text()), "") << "unknown position";
  EXPECT_EQ(std::string(p->temperature->Text()), "not measured");
  EXPECT_EQ(std::string(p->stateText->Text()), "Moving");
  EXPECT_EQ(vtest::TextFitReport(w), "");  // "not measured" whole
  CheckLooks(w, "focuser_connected");

  Choose(p->driverCombo, 1);
  EXPECT_EQ(app->focuserDriver, nullptr);
  EXPECT_STREQ(w->title, "Focuser (unplugged)");
  EXPECT_STREQ(app->settings.Focuser.Driver.SelectedDriverName, "");
  EXPECT_FALSE(Enabled(p->stepsIn));
}

TEST_F(FocuserWindow, SteppedMovesAddTheBacklashOnEveryTurn) {
  app->settings.Focuser.Backlash = 20;
  Open();
  Connect();
  Type(p->steps, "100");
  Focuser().ClearLog();
  // Out, out, in, in; the first outward move after opening turns too.
  for (vcont::CButton* b : {p->stepsOut, p->stepsOut, p->stepsIn, p->stepsIn}) Press(b);
  // Outward moves are negative. With a backlash of 20 each change of direction sends 100 + 20 =
  // 120 steps, and a further move the same way sends the plain 100.
  EXPECT_EQ(Moves(), "-120 -100 120 100 ");
  Close();
  // A new window: the first inward move adds nothing.
  Open();
  Type(p->steps, "100");
  Focuser().ClearLog();
  Press(p->stepsIn);
  Press(p->stepsOut);
  EXPECT_EQ(Moves(), "100 -120 ");
}

TEST_F(FocuserWindow, PollsFastAfterASteppedMoveUntilStopped) {
  Open();
  Connect();
  Focuser().ClearLog();
  vtest::PumpFor(400);
  EXPECT_EQ(Polls(), 0u) << "connected: every 5050 ms";
  Press(p->stepsIn);
  vtest::PumpFor(650);
  // 650 ms leave room for about six ticks of 100 ms; asking for three tolerates a slow machine.
  EXPECT_GE(Polls(), 3u) << "after a stepped move: every 100 ms";
  Press(p->stopButton);
  // Cleared only after the stop, so the log shows just what the slow timer sends within 650 ms,
  // which is nothing.
  Focuser().ClearLog();
  vtest::PumpFor(650);
  EXPECT_EQ(Polls(), 0u) << "stopped: every 5050 ms again";
  EXPECT_EQ(Focuser().Log(), "");
  // Closed while polling fast: no tick reaches the pane that is gone.
  Press(p->stepsOut);
  const uint32_t timers = vtest::TimerCount();
  Close();
  EXPECT_LT(vtest::TimerCount(), timers);
  // Spans about three fast periods, enough for a timer that outlived the window to fire.
  vtest::PumpFor(300);
}

TEST_F(FocuserWindow, HeldButtonsMoveUntilLetGoAndCompensationFollowsTheBox) {
  Open();
  Connect();
  Focuser().ClearLog();
  // Press would push and release at once; separate mouse events keep the button down while the
  // queue runs.
  vtest::MouseDown(p->moveOut, 10, 10);
  vtest::PumpUntilIdle(200);
  vtest::MouseUp(p->moveOut, 10, 10);
  vtest::PumpUntilIdle(200);
  vtest::MouseDown(p->moveIn, 10, 10);
  vtest::PumpUntilIdle(200);
  vtest::MouseUp(p->moveIn, 10, 10);
  vtest::PumpUntilIdle(200);
  // Outward is StartMove 0 and inward StartMove 1. Each start and each stop is followed by one
  // request for the state.
  EXPECT_EQ(Focuser().Log(),
            "StartMove 0\nInitGetState\nStop\nInitGetState\nStartMove 1\nInitGetState\nStop\nInitGetState\n");
  Focuser().ClearLog();
  Press(p->tempComp);
  Type(p->tempCompSteps, "12");
  EXPECT_TRUE(app->settings.Focuser.TempCompEnabled);
  EXPECT_EQ(app->settings.Focuser.TempCompSteps, 12);
  // A single line: typing the 12 steps changes the setting without a further command to the
  // focuser.
  EXPECT_EQ(Focuser().Log(), "SetTempCompensation 1\n");
}

class PlainFocuserWindow : public FocuserWindow {
  const char* Plugin() override { return "rigfocus_plain"; }
};

// Stepped moves stay available with this plug-in, so only the controls that need held moves or
// temperature compensation are disabled.
TEST_F(PlainFocuserWindow, WithoutHeldMovesOrCompensationThoseStayOff) {
  Open();
  Connect();
  EXPECT_TRUE(Enabled(p->stepsIn));
  for (view::CView* c : {static_cast<view::CView*>(p->moveIn), static_cast<view::CView*>(p->moveOut),
                         static_cast<view::CView*>(p->tempComp), static_cast<view::CView*>(p->tempCompSteps)})
    EXPECT_FALSE(Enabled(c));
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// A state the plug-in reports it could not read (the ASCOM focuser whose
// server fails) is shown as unknown, not as the last position nor as 0.
TEST_F(FocuserWindow, AStateThatCannotBeReadShowsAsUnknown) {
  Open();
  Focuser().Set("position", 1234);
  Focuser().Set("temperature", 7.25);
  Connect();
  // A good state is shown first, so the empty texts after the failure cannot be left over from
  // opening the window.
  Report();
  EXPECT_EQ(std::string(p->positionText->Text()), "1234");
  Focuser().Set("failstate", 1);
  Report();
  EXPECT_EQ(std::string(p->positionText->Text()), "");
  EXPECT_EQ(std::string(p->positionMM->Text()), "");
  EXPECT_EQ(std::string(p->temperature->Text()), "not measured");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // The rig still holds 1234, so the next readable report brings the position back without a new
  // connection.
  Focuser().Set("failstate", 0);
  Report();
  EXPECT_EQ(std::string(p->positionText->Text()), "1234");
}

}  // namespace
