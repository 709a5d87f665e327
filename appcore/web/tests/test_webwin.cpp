// The web server window as the user drives it: Run and Stop, a taken port,
// the settings dialog and the user list dialog, each shown window checked
// for its layout and captured.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>

#include "testkit/main_window_fixture.h"
#include "web/webwin.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

using namespace qhttpd;

std::string Shell(const std::string& cmd) { return testsupport::Run(cmd); }

std::string CaptureDir() {
  return testsupport::CaptureFolder();
}

// Steps run from a timer of whatever modal loop is running, each once the
// window with its title is shown; each shown window gets its layout checked
// and a capture.
struct TDriver : view::CEventHandler {
  // One scripted act: the title of the window it waits for, what to do there, and an optional
  // further condition. Closures often capture a test's locals by reference, so the step has to run
  // before that test returns.
  struct Step {
    std::string title;
    std::function<void(vwin::CWindow*)> body;
    std::function<bool()> ready = nullptr;  // also waited for, when given
  };
  // Only the front step is ever looked at, so steps run strictly in the order they were pushed,
  // even when a later step's window is already shown.
  std::deque<Step> steps;
  // Collects the layout complaints of the windows driven; TearDown expects it to be empty, so a
  // bad layout fails the test without interrupting the step.
  std::string layouts;
  // Counts ticks that find no step left but one of the known dialogs still shown; the 101st such
  // tick cancels that dialog.
  uint32_t idleTicks = 0;
  bool busy = false;  // a step's clicks pump too: no step starts inside another
  // Each timer tick runs at most one step. If the front step's window is absent, hidden or not
  // ready, the tick does nothing and a later one tries again.
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type != vcore::evTimer || busy) return;
    if (steps.empty()) {
      // A dialog left open by a failed step would hold the test forever.
      for (const char* title : {"Web Server configuration", "Web Server users"})
        if (vwin::CWindow* w = vtest::FindWindowByTitle(title); w && vtest::IsShown(w) && ++idleTicks > 100) {
          // The failure is recorded first, then Cancel is sent so that the modal loop can end and
          // the test can go on to its own checks.
          ADD_FAILURE() << title << " stayed open";
          w->Send(vcore::evCommand, view::cmCancel, nullptr);
          idleTicks = 0;
        }
      return;
    }
    vwin::CWindow* w = vtest::FindWindowByTitle(steps.front().title.c_str());
    if (!w || !vtest::IsShown(w) || (steps.front().ready && !steps.front().ready())) return;
    // The step is copied and popped before anything pumps: a timer event arriving during the pump
    // cannot take the same step again, and the body stays alive while it runs.
    Step step = steps.front();
    steps.pop_front();
    vtest::PumpUntilIdle(200);
    layouts += vtest::LayoutReport(w);
    // Blanks become underscores: "Web Server users" is captured as web_Web_Server_users.png. Steps
    // with the same title share one file name.
    std::string name = step.title;
    for (char& c : name)
      if (c == ' ') c = '_';
    vtest::CaptureWindow(w, (CaptureDir() + "/web_" + name + ".png").c_str());
    busy = true;
    step.body(w);
    busy = false;
  }
};

// Without pumping: presses inside the dialogs' modal runs leave the queue to them.
void Press(view::CView* v) { vtest::Press(v, 0); }

void Type(vcont::CEditBox* edit, const std::string& text) {
  vtest::TypeOver(edit, text);
  EXPECT_STREQ(edit->Text(), text.c_str());
}

// The tool box button of the command, clicked where it is drawn.
void PressTool(vtool::CToolBox* box, uint32_t index) {
  // In the user list dialog, button 0 adds a row at the end, 1 inserts before the selected row and
  // 2 deletes the selected row.
  EXPECT_TRUE(vtest::ClickToolButton(box, index)) << "no tool button " << index;
}

// Keeps the driver on a timer for the length of a test. A test typically changes settings or files
// first, calls Open, queues driver steps before pressing a button that opens a dialog, pumps, and
// ends with Close.
class WebServerWindow : public apptest::MainWindowTest {
 protected:
  TDriver driver;
  uint32_t oldIterations = 0;

  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    // The call hands back the former count, which TearDown restores so that the change does not
    // outlive the test.
    oldIterations = SetPasswordIterations(1000);
    view::RegisterTimer(&driver, 20);
  }
  void TearDown() override {
    // The timer goes first: the driver is a member of the fixture and must get no more ticks once
    // the test is being taken apart.
    view::ForgetTimer(&driver);
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty queue.
    EXPECT_TRUE(driver.steps.empty()) << "a window never came: " << driver.steps.front().title;
    EXPECT_EQ(driver.layouts, "");
    SetPasswordIterations(oldIterations);
    apptest::MainWindowTest::TearDown();
  }
  // Returns null after recording a failure, since a function with a result cannot use the ASSERT
  // macros; callers must check the pointer with ASSERT_TRUE before using it.
  CWebServerWindow* Open() {
    app->Send(vcore::evCommand, qtool::cmOpenTool + WebServerTool, nullptr);
    vtest::PumpUntilIdle();
    // The cast gives null both for an empty tool slot and for a window of another class.
    auto* w = dynamic_cast<CWebServerWindow*>(app->tools[WebServerTool]);
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_STREQ(w->title, "TAVO Web Server");
    EXPECT_EQ(vtest::LayoutReport(w), "");
    vtest::CaptureWindow(w, (CaptureDir() + "/web_server_window.png").c_str());
    return w;
  }
  // Sends the same command as Open, which acts as a toggle: with the window open it closes it and
  // the tool slot becomes null. Pointers to the window or its pane must not be used afterwards.
  void Close() {
    app->Send(vcore::evCommand, qtool::cmOpenTool + WebServerTool, nullptr);
    vtest::PumpUntilIdle();
    EXPECT_EQ(app->tools[WebServerTool], nullptr);
  }
  // Where the application keeps its users file.
  static std::string UsersPath() {
    // 259 is the index of the last element, not the size: strings are passed as a pair of highest
    // index and pointer.
    char path[260];
    EXPECT_TRUE(UserFilePath(259, path));
    return path;
  }
  // Ends each line with "\n", so a search for "] STOP\n" matches a message right to its end and
  // not merely its beginning.
  static std::string LogText(CWebServerPane* pane) {
    std::string all;
    char line[400];
    for (uint32_t i = 0; i < pane->log->LineCount(); ++i)
      if (pane->log->GetLine(sizeof line - 1, line, i)) all += std::string(line) + "\n";
    return all;
  }
  // Looks at the view's own disabled bit only, not at the state of the views that contain it.
  static bool Enabled(view::CView* v) { return (v->state & view::vsDisabled) == 0; }
  // A file that cannot be opened gives an empty string, the same as an empty file; use stat where
  // the difference matters.
  static std::string ReadFile(const std::string& path) {
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      char chunk[4096];
      for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
      fclose(f);
    }
    return bytes;
  }
  // A failed ASSERT here leaves only this function; the calling test goes on. An existing file is
  // replaced entirely.
  static void WriteFile(const std::string& path, const std::string& bytes) {
    // The folder may not exist yet in a fresh environment, and fopen does not create folders.
    Shell("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // A users file with two users, as the application writes it.
  static std::string GoodUsersFile(const std::string& path) {
    vlist_ex::CSynchronizedList seed;
    seed.Init(nullptr);
    for (const char* name : {"ann", "bob"}) {
      auto* u = new CUserListElem;
      snprintf(u->loginName, sizeof u->loginName, "%s", name);
      u->access = acView;
      // 127 is again a highest index, not the length of the password; CheckUserPassword is called
      // with the same bound.
      SetUserPassword(u, 127, "pw");
      seed.Append(u);
    }
    Shell("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
    EXPECT_EQ(SaveUserFile(path.c_str(), &seed), 0);
    // The elements were made with new for this list, so they are disposed of before the list
    // itself is closed down.
    seed.DisposeList();
    seed.Done();
    return ReadFile(path);
  }
};

TEST_F(WebServerWindow, RunServesTheLoopbackAndStopEndsIt) {
  app->settings.WebServer.HTTPPort = 0;  // a free port
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  // As used in these tests, button 0 is Run, 1 Stop, 2 the settings dialog, 3 the user list dialog
  // and 5 Clear Log File.
  CWebServerPane* pane = w->pane;
  EXPECT_TRUE(Enabled(pane->buttons[0]));
  EXPECT_FALSE(Enabled(pane->buttons[1]));
  Press(pane->buttons[0]);
  vtest::PumpUntilIdle();
  ASSERT_NE(pane->server, nullptr);
  EXPECT_FALSE(Enabled(pane->buttons[0]));
  EXPECT_TRUE(Enabled(pane->buttons[1]));
  // Settings and the user list cannot be edited while the server runs.
  EXPECT_FALSE(Enabled(pane->buttons[2]));
  EXPECT_FALSE(Enabled(pane->buttons[3]));
  // With port 0 in the settings, only the running server knows which port it really got.
  const std::string url = "http://127.0.0.1:" + std::to_string(pane->server->BoundPort(0, 0));
  EXPECT_NE(Shell("curl -s --max-time 10 " + url + "/").find("TAVO Version  3.35 64bit (x64)"), std::string::npos);
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/v2/login"), "404");
  vtest::PumpUntilIdle();
  vtest::CaptureWindow(w, (CaptureDir() + "/web_server_running.png").c_str());
  Press(pane->buttons[1]);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->server, nullptr);
  EXPECT_TRUE(Enabled(pane->buttons[0]));
  // curl prints 000 as the code when it received no HTTP response at all, which shows that nothing
  // serves the port any longer.
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/"), "000");
  const std::string log = LogText(pane);
  for (const char* line : {"] --------------------------------\n", "] START Web Server v 3.35\n",
                           "]   UseHTTP:         Yes\n", "]   IPv4 address:    127.0.0.1\n",
                           "]   UseIPv6:         No\n", "] 127.0.0.1 GET /v2/login 404\n", "] STOP\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find("/v2/login 404"), log.find("STOP"));
  // Clear Log File empties it.
  Press(pane->buttons[5]);
  // One character is allowed because a cleared log may still report a single empty line, which
  // LogText turns into "\n".
  EXPECT_LE(LogText(pane).size(), 1u);
  // Closing the window stops a running server.
  Press(pane->buttons[0]);
  vtest::PumpUntilIdle();
  ASSERT_NE(pane->server, nullptr);
  // The port is asked for again, as a second start on port 0 may get another one, and before
  // Close, after which the pane is no longer there to ask.
  const std::string again = "http://127.0.0.1:" + std::to_string(pane->server->BoundPort(0, 0)) + "/";
  Close();
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + again), "000");
}

TEST_F(WebServerWindow, RunOnATakenPortSaysWhyAndStaysStopped) {
  // This socket occupies a port for the server to collide with. Binding with port 0 lets the
  // system choose a free one, and getsockname then tells which; it stays open until the failed
  // start has been checked.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The socket address holds the port in network byte order, the settings in the host's.
  app->settings.WebServer.HTTPPort = ntohs(a.sin_port);
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  // The answer has to be queued before the press, because the message box comes up while the queue
  // is being pumped.
  vtest::QueueAnswer(1, 4);
  Press(w->pane->buttons[0]);
  vtest::PumpUntilIdle();
  // No answer left over means that a message box really appeared and used it.
  EXPECT_EQ(vtest::PendingAnswers(), 0u) << "no message box";
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Web Server initialization error:"), std::string::npos)
      << vtest::LastDialogText();
  EXPECT_NE(std::string(vtest::LastDialogText()).find("cannot listen on HTTP port"), std::string::npos)
      << vtest::LastDialogText();
  EXPECT_EQ(w->pane->server, nullptr);
  EXPECT_TRUE(Enabled(w->pane->buttons[0]));
  EXPECT_FALSE(Enabled(w->pane->buttons[1]));
  close(fd);
  Close();
}

TEST_F(WebServerWindow, ConfigureChecksAddressesAndKeepsWhatIsSwitchedOff) {
  // A reference to the live settings, so the checks after the dialog see what it stored. The HTTPS
  // values are set before the dialog opens, to show that switching HTTPS off does not lose them.
  appcore::TWebServerSettings& s = app->settings.WebServer;
  s.HTTPSEnabled = 1;
  s.HTTPSPort = 8443;
  snprintf(s.CertificateName, sizeof s.CertificateName, "/etc/tavo/cert.pem");
  s.RedirectToHTTPS = 1;
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  vtest::CBoxScript complaint;  // every box answered OK, its text kept
  driver.steps.push_back({"Web Server configuration", [&](vwin::CWindow* win) {
                            auto* d = static_cast<CWebServerConfigurationDialog*>(win);
                            EXPECT_TRUE(Enabled(d->httpsPort));
                            Press(d->httpsOn);  // HTTPS off
                            // The click is only queued; it must be handled before the states of
                            // the dependent fields are checked.
                            vtest::PumpUntilIdle(200);
                            EXPECT_FALSE(Enabled(d->httpsPort));
                            EXPECT_FALSE(Enabled(d->certificate));
                            EXPECT_FALSE(Enabled(d->redirect));
                            // 300 is above 255, the highest value of an IPv4 address part, so OK
                            // must be refused.
                            Type(d->ipv4, "192.168.1.300");
                            Press(d->okButton);  // the dialog stays
                          }});
  // This step has the same title as the one before, and the dialog is still shown; the ready
  // condition holds it back until the complaint about the first address has appeared.
  driver.steps.push_back({"Web Server configuration",
                          [&](vwin::CWindow* win) {
                            auto* d = static_cast<CWebServerConfigurationDialog*>(win);
                            Type(d->ipv4, "127.0.0.2");
                            Press(d->okButton);
                          },
                          [&] { return !complaint.texts.empty(); }});
  complaint.Install();
  // The dialog runs its modal loop inside the following pump, and the driver's timer performs both
  // steps there.
  Press(w->pane->buttons[2]);
  vtest::PumpUntilIdle();
  complaint.Remove();
  EXPECT_NE(complaint.All().find("192.168.1.300"), std::string::npos) << complaint.All();
  EXPECT_NE(complaint.All().find("does not seem like proper IP v4 address"), std::string::npos) << complaint.All();
  // Only the switch itself changes: port, certificate and redirect keep their values although
  // their controls were disabled when OK was pressed.
  EXPECT_EQ(s.HTTPSEnabled, 0);
  EXPECT_EQ(s.HTTPSPort, 8443u);
  EXPECT_STREQ(s.CertificateName, "/etc/tavo/cert.pem");
  EXPECT_EQ(s.RedirectToHTTPS, 1);
  EXPECT_STREQ(s.IPv4Address.Text, "127.0.0.2");
  EXPECT_EQ(s.DefaultAccess, 1u) << "the untouched access list keeps the setting";
  Close();
}

TEST_F(WebServerWindow, EditUserListTakesTheCopyOnOkOnly) {
  {
    // The file has to exist before Open, since the window reads its users when it opens.
    vlist_ex::CSynchronizedList seed;
    seed.Init(nullptr);
    for (const char* name : {"ann", "bob", "cid"}) {
      auto* u = new CUserListElem;
      snprintf(u->loginName, sizeof u->loginName, "%s", name);
      u->access = acView;
      SetUserPassword(u, 127, "pw");
      seed.Append(u);
    }
    const std::string folder = UsersPath().substr(0, UsersPath().rfind('/'));
    Shell("mkdir -p '" + folder + "'");
    ASSERT_EQ(SaveUserFile(UsersPath().c_str(), &seed), 0);
    seed.DisposeList();
    seed.Done();
  }
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  ASSERT_EQ(w->pane->users.count, 3u);
  driver.steps.push_back({"Web Server users", [&](vwin::CWindow* win) {
                            auto* d = static_cast<CUserListDialog*>(win);
                            EXPECT_EQ(d->sheet->DS_ReadRowsCount(1), 3u);
                            char text[64];
                            uint32_t attr, color;
                            // The arguments after the first are row and column: column 1 is the
                            // login name, 2 the password, 3 the access level and 4 the full name.
                            // The password is shown only as a mask.
                            d->sheet->DS_ReadDataString(1, 1, 2, 63, text, &attr, &color);
                            EXPECT_STREQ(text, "********");
                            // From ann, bob, cid, an insertion at row 2 gives ann, new, bob, cid:
                            // the new row stays selected and bob moves to row 3. Deleting the
                            // selected row then restores the three.
                            d->sheet->SelRowNumber(2);
                            PressTool(d->toolBox, 1);  // insert before row 2
                            EXPECT_EQ(d->users.count, 4u);
                            EXPECT_EQ(d->sheet->selRow, 2u);
                            d->sheet->DS_ReadDataString(1, 3, 1, 63, text, &attr, &color);
                            EXPECT_STREQ(text, "bob");
                            PressTool(d->toolBox, 2);  // delete it again
                            EXPECT_EQ(d->users.count, 3u);
                            PressTool(d->toolBox, 0);  // add at the end
                            EXPECT_EQ(d->users.count, 4u);
                            EXPECT_EQ(d->sheet->selRow, 4u);
                            // Column 3 is left out because its editor is a combo box, handled
                            // below.
                            for (uint32_t column : {1u, 2u, 4u}) {
                              d->sheet->ShowCellEditor(4, column);
                              auto* edit = dynamic_cast<vcont::CEditBox*>(d->sheet->cellEditor);
                              // A failed ASSERT leaves only this closure, with the dialog still
                              // open; the driver's idle count then cancels it.
                              ASSERT_NE(edit, nullptr) << column;
                              EXPECT_STREQ(edit->Text(), "");
                              Type(edit, column == 1 ? "dan" : column == 2 ? "pw-dan" : "Dan Observer");
                              d->sheet->HideCellEditor(FALSE);
                            }
                            d->sheet->ShowCellEditor(4, 3);
                            auto* levels = dynamic_cast<vcont::CComboBox*>(d->sheet->cellEditor);
                            ASSERT_NE(levels, nullptr);
                            EXPECT_EQ(levels->GetCount(), 4u);
                            // The last of the four levels, found again below as acControl.
                            levels->ChooseItem(3);
                            d->sheet->HideCellEditor(FALSE);
                            Press(d->ok);
                          }});
  Press(w->pane->buttons[3]);
  vtest::PumpUntilIdle();
  ASSERT_EQ(w->pane->users.count, 4u);
  CUserListElem found;
  // This server is never started; it only lends its lookup by name, working on the pane's list.
  // The copy in found then shows that all four edited columns arrived.
  CTAVOWebServer probe;
  probe.userList = &w->pane->users;
  ASSERT_TRUE(probe.FindUserByName(63, "dan", &found));
  EXPECT_STREQ(found.fullName, "Dan Observer");
  EXPECT_EQ(found.access, uint32_t(acControl));
  EXPECT_TRUE(CheckUserPassword(&found, 127, "pw-dan"));

  // Deleting every user and cancelling changes nothing.
  driver.steps.push_back({"Web Server users", [&](vwin::CWindow* win) {
                            auto* d = static_cast<CUserListDialog*>(win);
                            // Row 1 is deleted four times, since the remaining rows move up after
                            // each deletion.
                            for (int i = 0; i < 4; ++i) {
                              d->sheet->SelRowNumber(1);
                              PressTool(d->toolBox, 2);
                            }
                            // The dialog edits a list of its own, so it can be empty here while
                            // the pane still has its four users after Cancel.
                            EXPECT_EQ(d->users.count, 0u);
                            Press(d->cancel);
                          }});
  Press(w->pane->buttons[3]);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->pane->users.count, 4u);

  // Closing writes the list, owner-only.
  Close();
  struct stat st {};
  ASSERT_EQ(stat(UsersPath().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A 32-byte header and one 256-byte record per user: four users make 1056 bytes, and an empty
  // list just the 32.
  EXPECT_EQ(st.st_size, 32 + 4 * 256);

  // Deleting every user and closing leaves an empty list behind, not the old one.
  w = Open();
  ASSERT_TRUE(w);
  driver.steps.push_back({"Web Server users", [&](vwin::CWindow* win) {
                            auto* d = static_cast<CUserListDialog*>(win);
                            while (d->users.count) {
                              d->sheet->SelRowNumber(1);
                              PressTool(d->toolBox, 2);
                            }
                            Press(d->ok);
                          }});
  Press(w->pane->buttons[3]);
  vtest::PumpUntilIdle();
  Close();
  ASSERT_EQ(stat(UsersPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(WebServerWindow, ADamagedUsersFileIsNamedKeptAndStopsTheServer) {
  app->settings.WebServer.HTTPPort = 0;
  const std::string path = UsersPath();
  const std::string good = GoodUsersFile(path);
  ASSERT_EQ(good.size(), 32u + 2 * 256u);
  std::string badFlags = good;
  // Offset 492: past the header (32), the first user's record (256) and 204 bytes into the second
  // record.
  badFlags[32 + 256 + 204] = 4;  // the second user's flags
  // Each case damages the good 544-byte file in one way. Dropping the last byte leaves 255 bytes
  // of the second record; the wrong magic is also 32 characters long, so the records behind it
  // stay in place.
  struct Case {
    const char* what;
    std::string bytes;
    const char* cause;
  } cases[] = {
      {"one byte short", good.substr(0, good.size() - 1), "last record is cut short (255 of 256 bytes)"},
      {"wrong magic", "TAVOWebServerUserListMagic v0009" + good.substr(32), "does not begin with the users file"},
      {"bad flags", badFlags, "user 2 has unknown flags (0x4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    vtest::CBoxScript boxes;
    boxes.answers = {7, 4, 7};  // no new list; OK to the refused start; no new list to edit
    // Installed before Open because the first question comes while the window opens.
    boxes.Install();
    CWebServerWindow* w = Open();
    ASSERT_TRUE(w);
    EXPECT_NE(boxes.All().find("The web users file cannot be read:"), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find(path), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find(c.cause), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find(path + ".bad"), std::string::npos) << "the offer names where it goes\n" << boxes.All();
    EXPECT_EQ(w->pane->users.count, 0u);
    // Forgets the texts gathered so far, so that the next checks can only be met by the box of the
    // refused start.
    boxes.Clear();
    Press(w->pane->buttons[0]);
    vtest::PumpUntilIdle();
    EXPECT_EQ(w->pane->server, nullptr) << "Run Web Server without its users";
    EXPECT_TRUE(Enabled(w->pane->buttons[0]));
    EXPECT_NE(boxes.All().find("Web Server initialization error:"), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find(c.cause), std::string::npos) << boxes.All();
    // Editing would mean writing over it: the offer comes first, and No edits nothing.
    boxes.Clear();
    Press(w->pane->buttons[3]);
    vtest::PumpUntilIdle();
    EXPECT_NE(boxes.All().find("Move it aside as " + path + ".bad"), std::string::npos) << boxes.All();
    EXPECT_EQ(vtest::FindWindowByTitle("Web Server users"), nullptr);
    Close();
    boxes.Remove();
    // All three scripted answers were used, so none of the expected boxes was missing.
    EXPECT_TRUE(boxes.answers.empty());
    EXPECT_EQ(ReadFile(path), c.bytes) << "the damaged file is kept byte for byte";
    struct stat st {};
    EXPECT_NE(stat((path + ".bad").c_str(), &st), 0) << "nothing moved without asking";
  }

  // Yes moves it aside; the new, empty list runs the server and writes nothing.
  const std::string damaged = cases[0].bytes;
  WriteFile(path, damaged);
  // With the .bad name already taken, the move must choose .bad2 and leave the older file alone.
  WriteFile(path + ".bad", "an older damaged file");
  vtest::CBoxScript boxes;
  // 6 answers Yes, where 7 in the cases above answers No.
  boxes.answers = {6};
  boxes.Install();
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  boxes.Remove();
  EXPECT_TRUE(boxes.answers.empty());
  EXPECT_NE(boxes.All().find(path + ".bad2"), std::string::npos) << boxes.All();
  EXPECT_EQ(ReadFile(path + ".bad2"), damaged);
  EXPECT_EQ(ReadFile(path + ".bad"), "an older damaged file");
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
  Press(w->pane->buttons[0]);
  vtest::PumpUntilIdle();
  ASSERT_NE(w->pane->server, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(w->pane->server->BoundPort(0, 0));
  // ann with this password was in the damaged file, so the refusal shows that none of its users
  // were carried over.
  EXPECT_NE(Shell("curl -s --max-time 10 -H 'Content-Type: application/json' "
                  "-d '{\"user\":\"ann\",\"password\":\"pw\"}' " + url + "/v1/login")
                .find("Wrong credentials"),
            std::string::npos)
      << "the server runs with the new list, which knows nobody";
  Close();
  EXPECT_NE(stat(path.c_str(), &st), 0) << "an empty list nobody edited writes nothing";
}

TEST_F(WebServerWindow, TheLogKeepsItsLatestLinesAndAFloodBecomesCounts) {
  app->settings.WebServer.HTTPPort = 0;
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  CWebServerPane* pane = w->pane;
  Press(pane->buttons[0]);
  vtest::PumpUntilIdle();
  ASSERT_NE(pane->server, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(pane->server->BoundPort(0, 0)) + "/v1/control";
  // 2000 refused requests on one connection: a line as the first comes, then counts.
  const std::string curl = "curl -s -o /dev/null -w '%{http_code}\\n' --max-time 30 -H 'Authorization: Bearer "
                           "0123456789abcdef0123456789abcdef'";
  std::string urls;
  for (int i = 0; i < 2000; ++i) urls += " '" + url + "'";
  // Sorting and counting folds equal status codes into one line, so 2000 refusals show as "2000
  // 401".
  const std::string codes = Shell(curl + urls + " | sort | uniq -c");
  EXPECT_NE(codes.find("2000 401"), std::string::npos) << codes;
  // Gives the lines with counts time to be written before the log is read.
  vtest::PumpFor(1500);
  vtest::PumpUntilIdle();
  const std::string text = LogText(pane);
  // Every request must be accounted for once, either by a line of its own or within a count; for
  // example, 1 full line and counts adding up to 1999. A blank after the address marks the first
  // kind, a colon the second.
  size_t full = 0, counted = 0;
  for (size_t at = 0; (at = text.find("] 127.0.0.1 GET /v1/control 401\n", at)) != std::string::npos; ++at) ++full;
  for (size_t at = 0; (at = text.find("] 127.0.0.1: ", at)) != std::string::npos; ++at) {
    // The searched prefix is 13 characters long, so this is where the number begins; stoul stops
    // at the first character that is not a digit.
    const size_t number = at + 13;
    counted += std::stoul(text.substr(number));
  }
  EXPECT_GE(full, 1u);
  EXPECT_EQ(full + counted, 2000u) << text;
  EXPECT_LT(pane->log->LineCount(), 100u) << "a line a request";
  // However long it runs, the log holds its latest 5000 to 6000 lines.
  char line[64];
  for (int i = 0; i < 13000; ++i) {
    snprintf(line, sizeof line, "line %d", i);
    pane->server->Log(63, line);
  }
  vtest::PumpUntilIdle();
  const std::string kept = LogText(pane);
  EXPECT_GE(pane->log->LineCount(), 5000u);
  EXPECT_LE(pane->log->LineCount(), 6001u);
  EXPECT_NE(kept.find("] line 12999\n"), std::string::npos);
  EXPECT_EQ(kept.find("] line 6000\n"), std::string::npos) << "the oldest went";
  EXPECT_EQ(kept.find("START Web Server"), std::string::npos);
  Close();
}

}  // namespace
