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
#include "vtest/vtest.h"

namespace {

using namespace qhttpd;

std::string Shell(const std::string& cmd) { return testsupport::Run(cmd); }

std::string CaptureDir() {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  return keep ? keep : "/tmp";
}

// Steps run from a timer of whatever modal loop is running, each once the
// window with its title is shown; each shown window gets its layout checked
// and a capture.
struct TDriver : view::CEventHandler {
  struct Step {
    std::string title;
    std::function<void(vwin::CWindow*)> body;
    std::function<bool()> ready = nullptr;  // also waited for, when given
  };
  std::deque<Step> steps;
  std::string layouts;
  uint32_t idleTicks = 0;
  bool busy = false;  // a step's clicks pump too: no step starts inside another
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type != vcore::evTimer || busy) return;
    if (steps.empty()) {
      // A dialog left open by a failed step would hold the test forever.
      for (const char* title : {"Web Server configuration", "Web Server users"})
        if (vwin::CWindow* w = vtest::FindWindowByTitle(title); w && vtest::IsShown(w) && ++idleTicks > 100) {
          ADD_FAILURE() << title << " stayed open";
          w->Send(vcore::evCommand, view::cmCancel, nullptr);
          idleTicks = 0;
        }
      return;
    }
    vwin::CWindow* w = vtest::FindWindowByTitle(steps.front().title.c_str());
    if (!w || !vtest::IsShown(w) || (steps.front().ready && !steps.front().ready())) return;
    Step step = steps.front();
    steps.pop_front();
    vtest::PumpUntilIdle(200);
    layouts += vtest::LayoutReport(w);
    std::string name = step.title;
    for (char& c : name)
      if (c == ' ') c = '_';
    vtest::CaptureWindow(w, (CaptureDir() + "/web_" + name + ".png").c_str());
    busy = true;
    step.body(w);
    busy = false;
  }
};

void Press(view::CView* v) { vtest::Click(v, 5, 5); }

// Every message box is answered OK and its text kept, whenever it comes.
int32_t RecordBox(void* context, vtest::TDialogRequest* request) {
  if (request->kind != 1) return -1;
  *static_cast<std::string*>(context) += std::string(request->text ? request->text : "") + "\n";
  return 4;
}

// The virtual key of a typed character (US layout).
uint32_t KeyOf(char c) {
  if (c >= 'a' && c <= 'z') return uint32_t(c - 32);
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return uint32_t(c);
  switch (c) {
    case '.': return 0xBE;
    case '-': return 0xBD;
    case ':': return 0xBA;
    case '*': return 0x6A;
    default: return 0;
  }
}

void Type(vcont::CEditBox* edit, const std::string& text) {
  vtest::Click(edit, 4, 4);
  edit->SelectAll();
  vtest::Key(edit, 0x2E);  // Delete
  for (char c : text) vtest::Key(edit, KeyOf(c), 0, uint32_t(uint8_t(c)));
  EXPECT_STREQ(edit->Text(), text.c_str());
}

// The tool box button of the command, clicked where it is drawn.
void PressTool(vtool::CToolBox* box, uint32_t index) {
  EXPECT_TRUE(vtest::ClickToolButton(box, index)) << "no tool button " << index;
}

class WebServerWindow : public apptest::MainWindowTest {
 protected:
  TDriver driver;
  uint32_t oldIterations = 0;

  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    oldIterations = SetPasswordIterations(1000);
    view::RegisterTimer(&driver, 20);
  }
  void TearDown() override {
    view::ForgetTimer(&driver);
    EXPECT_TRUE(driver.steps.empty()) << "a window never came: " << driver.steps.front().title;
    EXPECT_EQ(driver.layouts, "");
    SetPasswordIterations(oldIterations);
    apptest::MainWindowTest::TearDown();
  }
  CWebServerWindow* Open() {
    app->Send(vcore::evCommand, qtool::cmOpenTool + WebServerTool, nullptr);
    vtest::PumpUntilIdle();
    auto* w = dynamic_cast<CWebServerWindow*>(app->tools[WebServerTool]);
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_STREQ(w->title, "TAVO Web Server");
    EXPECT_EQ(vtest::LayoutReport(w), "");
    vtest::CaptureWindow(w, (CaptureDir() + "/web_server_window.png").c_str());
    return w;
  }
  void Close() {
    app->Send(vcore::evCommand, qtool::cmOpenTool + WebServerTool, nullptr);
    vtest::PumpUntilIdle();
    EXPECT_EQ(app->tools[WebServerTool], nullptr);
  }
  // Where the application keeps its users file.
  static std::string UsersPath() {
    char path[260];
    EXPECT_TRUE(UserFilePath(259, path));
    return path;
  }
  static std::string LogText(CWebServerPane* pane) {
    std::string all;
    char line[400];
    for (uint32_t i = 0; i < pane->log->LineCount(); ++i)
      if (pane->log->GetLine(sizeof line - 1, line, i)) all += std::string(line) + "\n";
    return all;
  }
  static bool Enabled(view::CView* v) { return (v->state & view::vsDisabled) == 0; }
};

TEST_F(WebServerWindow, RunServesTheLoopbackAndStopEndsIt) {
  app->settings.WebServer.HTTPPort = 0;  // a free port
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  CWebServerPane* pane = w->pane;
  EXPECT_TRUE(Enabled(pane->buttons[0]));
  EXPECT_FALSE(Enabled(pane->buttons[1]));
  Press(pane->buttons[0]);
  vtest::PumpUntilIdle();
  ASSERT_NE(pane->server, nullptr);
  EXPECT_FALSE(Enabled(pane->buttons[0]));
  EXPECT_TRUE(Enabled(pane->buttons[1]));
  EXPECT_FALSE(Enabled(pane->buttons[2]));
  EXPECT_FALSE(Enabled(pane->buttons[3]));
  const std::string url = "http://127.0.0.1:" + std::to_string(pane->server->BoundPort(0, 0));
  EXPECT_NE(Shell("curl -s --max-time 10 " + url + "/").find("TAVO Version  3.35 64bit (x64)"), std::string::npos);
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/v2/login"), "404");
  vtest::PumpUntilIdle();
  vtest::CaptureWindow(w, (CaptureDir() + "/web_server_running.png").c_str());
  Press(pane->buttons[1]);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->server, nullptr);
  EXPECT_TRUE(Enabled(pane->buttons[0]));
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/"), "000");
  const std::string log = LogText(pane);
  for (const char* line : {"] --------------------------------\n", "] START Web Server v 3.35\n",
                           "]   UseHTTP:         Yes\n", "]   IPv4 address:    127.0.0.1\n",
                           "]   UseIPv6:         No\n", "] 127.0.0.1 GET /v2/login 404\n", "] STOP\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find("/v2/login 404"), log.find("STOP"));
  // Clear Log File empties it.
  Press(pane->buttons[5]);
  EXPECT_LE(LogText(pane).size(), 1u);
  // Closing the window stops a running server.
  Press(pane->buttons[0]);
  vtest::PumpUntilIdle();
  ASSERT_NE(pane->server, nullptr);
  const std::string again = "http://127.0.0.1:" + std::to_string(pane->server->BoundPort(0, 0)) + "/";
  Close();
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + again), "000");
}

TEST_F(WebServerWindow, RunOnATakenPortSaysWhyAndStaysStopped) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  app->settings.WebServer.HTTPPort = ntohs(a.sin_port);
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  vtest::QueueAnswer(1, 4);
  Press(w->pane->buttons[0]);
  vtest::PumpUntilIdle();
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
  appcore::TWebServerSettings& s = app->settings.WebServer;
  s.HTTPSEnabled = 1;
  s.HTTPSPort = 8443;
  snprintf(s.CertificateName, sizeof s.CertificateName, "/etc/tavo/cert.pem");
  s.RedirectToHTTPS = 1;
  CWebServerWindow* w = Open();
  ASSERT_TRUE(w);
  std::string complaint;
  driver.steps.push_back({"Web Server configuration", [&](vwin::CWindow* win) {
                            auto* d = static_cast<CWebServerConfigurationDialog*>(win);
                            EXPECT_TRUE(Enabled(d->httpsPort));
                            Press(d->httpsOn);  // HTTPS off
                            vtest::PumpUntilIdle(200);
                            EXPECT_FALSE(Enabled(d->httpsPort));
                            EXPECT_FALSE(Enabled(d->certificate));
                            EXPECT_FALSE(Enabled(d->redirect));
                            Type(d->ipv4, "192.168.1.300");
                            Press(d->okButton);  // the dialog stays
                          }});
  driver.steps.push_back({"Web Server configuration",
                          [&](vwin::CWindow* win) {
                            auto* d = static_cast<CWebServerConfigurationDialog*>(win);
                            Type(d->ipv4, "127.0.0.2");
                            Press(d->okButton);
                          },
                          [&] { return !complaint.empty(); }});
  vtest::SetDialogScript(RecordBox, &complaint);
  Press(w->pane->buttons[2]);
  vtest::PumpUntilIdle();
  vtest::SetDialogScript(nullptr, nullptr);
  EXPECT_NE(complaint.find("192.168.1.300"), std::string::npos) << complaint;
  EXPECT_NE(complaint.find("does not seem like proper IP v4 address"), std::string::npos) << complaint;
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
                            d->sheet->DS_ReadDataString(1, 1, 2, 63, text, &attr, &color);
                            EXPECT_STREQ(text, "********");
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
                            for (uint32_t column : {1u, 2u, 4u}) {
                              d->sheet->ShowCellEditor(4, column);
                              auto* edit = dynamic_cast<vcont::CEditBox*>(d->sheet->cellEditor);
                              ASSERT_NE(edit, nullptr) << column;
                              EXPECT_STREQ(edit->Text(), "");
                              Type(edit, column == 1 ? "dan" : column == 2 ? "pw-dan" : "Dan Observer");
                              d->sheet->HideCellEditor(FALSE);
                            }
                            d->sheet->ShowCellEditor(4, 3);
                            auto* levels = dynamic_cast<vcont::CComboBox*>(d->sheet->cellEditor);
                            ASSERT_NE(levels, nullptr);
                            EXPECT_EQ(levels->GetCount(), 4u);
                            levels->ChooseItem(3);
                            d->sheet->HideCellEditor(FALSE);
                            Press(d->ok);
                          }});
  Press(w->pane->buttons[3]);
  vtest::PumpUntilIdle();
  ASSERT_EQ(w->pane->users.count, 4u);
  CUserListElem found;
  CTAVOWebServer probe;
  probe.userList = &w->pane->users;
  ASSERT_TRUE(probe.FindUserByName(63, "dan", &found));
  EXPECT_STREQ(found.fullName, "Dan Observer");
  EXPECT_EQ(found.access, uint32_t(acControl));
  EXPECT_TRUE(CheckUserPassword(&found, 127, "pw-dan"));

  // Deleting every user and cancelling changes nothing.
  driver.steps.push_back({"Web Server users", [&](vwin::CWindow* win) {
                            auto* d = static_cast<CUserListDialog*>(win);
                            for (int i = 0; i < 4; ++i) {
                              d->sheet->SelRowNumber(1);
                              PressTool(d->toolBox, 2);
                            }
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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

}  // namespace
