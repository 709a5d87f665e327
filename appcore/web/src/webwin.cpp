// The web server's tool window, its pane, the settings dialog and the user
// list dialog.
#include "web/webwin.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/helpers.h"
#include "shell/icons.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"
#include "views/vstock.h"

namespace qhttpd {

namespace {

// Short local names for the rectangle and scaling helpers. Both are references to the originals,
// so no second implementation has to be kept in step.
constexpr auto& R = vlayout::Rect;

constexpr auto& Scaled = vlayout::ScaleX;

// Many view calls take a text as its length followed by its pointer; this supplies the length. The
// text must not be null, since strlen reads it at once.
uint32_t H(const char* s) { return uint32_t(strlen(s)); }

using view::Release;

// A data container and the view it shows are both ours to release.
template <class T>
void ReleaseDataView(vdata::CDataContainer*& container, T*& view) {
  // The container goes first because it was initialised with the view; releasing the view before
  // it would leave the container with a dangling pointer.
  Release(container);
  if (view) {
    view->Done();
    delete view;
    view = nullptr;
  }
}

// Gives null while the application object does not exist, so each caller must be ready to do
// without settings. The result points into the live settings: writing through it changes them
// directly.
appcore::TWebServerSettings* Settings() {
  return appcore::PTAVO ? &appcore::PTAVO->settings.WebServer : nullptr;
}

// The second and third lines may be null and are then passed with length 0, since H cannot take a
// null. Without an application object the message is dropped.
void Error(const char* line1, const char* line2, const char* line3 = nullptr) {
  if (appcore::PTAVO)
    appcore::PTAVO->Message(appcore::mtError, H(line1), line1, line2 ? H(line2) : 0, line2, line3 ? H(line3) : 0,
                            line3);
}

// Lines the log keeps; the oldest go a batch at a time, so that the text
// moves once for many lines.
constexpr uint32_t kLogLines = 5000;

void InsertLogLine(textdoc::CTextView* view, const char* line) {
  if (!view) return;
  view->InsertLine(H(line), line, 0x7fffffff);
  if (view->LineCount() > kLogLines + kLogLines / 5) {
    view->SetLineIndex(0, 0);
    view->DeleteLines(view->LineCount() - kLogLines, TRUE);
  }
}

// Hands out a window that is already initialised, so whoever calls the factory must not call Init
// again.
qtool::CToolWindow* MakeWebServerWindow(uint32_t) {
  auto* w = new CWebServerWindow;
  w->Init();
  return w;
}

// The constructor of this static object runs during program start, before main, and that is what
// makes the window reachable through the tool factory and connects the server's log to
// InsertLogLine. The functions called here must not depend on objects that other source files
// construct dynamically, as the order between files is not fixed.
const struct TInstall {
  TInstall() {
    appcore::SetToolFactory(WebServerTool, MakeWebServerWindow);
    SetLogSink(InsertLogLine);
    SetProgramVersion(qmsg::Version, qmsg::AboutBits);
  }
} gInstall;

// The order is binding: text i goes on button i, which sends cmRunServer + i, and SetStopped and
// SetRunning address the buttons by the same index.
const char* const kButtonTexts[6] = {"Run Web Server", "Stop Web server", "Configure Server",
                                     "Edit User List", "Save Log File",  "Clear Log File"};

}  // namespace

// fetch_add returns the old count, so the first call sees 0 and goes on to initialise the
// libraries, while later calls see 1 or more and return.
void Init_() {
  static std::atomic<uint32_t> count{0};
  if (count.fetch_add(1) >= 1) return;
  appcore::Init_();
  qjson::Init_();
}

// Both the settings dialog and the user sheet use the box's selection index directly as the access
// level. Items must therefore be added in level order without gaps, or a selected name would store
// a different level.
void FillAccessList(vcont::CComboBox* box) {
  box->Clear();
  for (uint32_t level = acNone; level <= acAdministration; ++level)
    box->AddItem(H(AccessName(level)), AccessName(level), reinterpret_cast<void*>(uintptr_t(level)));
}

// Only an invalid file needs handling here; other results go straight back to the caller. For an
// invalid file the reason is kept for Run and OfferNewUserList to show, and the user is asked at
// once whether to start afresh. The status stays ufInvalid even if the user agrees;
// usersUnreadable tells whether the problem still stands.
TUserFileStatus LoadUserList(CWebServerPane* pane) {
  char path[260];
  if (!UserFilePath(259, path)) return ufMissing;
  char why[200];
  const TUserFileStatus status = LoadUserFile(path, &pane->users, 199, why);
  if (status != ufInvalid) return status;
  pane->usersUnreadable = TRUE;
  snprintf(pane->usersProblem, sizeof pane->usersProblem, "%s: %s", path, why);
  pane->OfferNewUserList();
  return status;
}

// Returns 0 both after a successful save and when there was deliberately nothing to write;
// otherwise the error number, which has already been shown to the user.
int SaveUserList(CWebServerPane* pane) {
  // A file that did not load is the user's to mend: never written over.
  if (pane->usersUnreadable) return 0;
  // An empty list writes nothing, unless the user emptied it: deleted users
  // must not come back.
  if (pane->users.count == 0 && !pane->usersEdited) return 0;
  char path[260];
  if (!UserFilePath(259, path)) return 0;
  // The settings writer makes the folder too; the users may come first.
  char folder[260];
  // Cutting the copied path at its last slash leaves the folder. mkdir makes just that one level,
  // open to the owner alone, and its result is ignored because the folder will usually exist
  // already.
  snprintf(folder, sizeof folder, "%s", path);
  if (char* slash = strrchr(folder, '/')) *slash = 0;
  mkdir(folder, 0700);
  const int err = SaveUserFile(path, &pane->users);
  if (err) Error("The web users were not saved:", path, strerror(err));
  return err;
}

// ---------------------------------------------------------------------------
// Pane

CWebServerPane::CWebServerPane()
    : server(nullptr), buttons{}, container(nullptr), log(nullptr), usersUnreadable(FALSE), usersEdited(FALSE),
      usersProblem{} {}

// Returns TRUE when the list may be edited: either the file was never a problem, or it has now
// been renamed out of the way. If the user declines or the rename fails, the flag stays set, and
// that keeps Run and SaveUserList from going ahead.
BOOLEAN CWebServerPane::OfferNewUserList() {
  if (!usersUnreadable) return TRUE;
  char path[260];
  if (!UserFilePath(259, path)) return FALSE;
  char aside[280], question[400];
  snprintf(aside, sizeof aside, "%s.bad", path);
  // An older damaged file keeps its name: the next free one is taken.
  struct stat st {};
  // lstat also finds a symbolic link whose target is gone, so such a name counts as taken. With
  // .bad present the loop tries .bad2, then .bad3, and stops at the first name that does not
  // exist.
  for (uint32_t n = 2; lstat(aside, &st) == 0 && n < 1000; ++n) snprintf(aside, sizeof aside, "%s.bad%u", path, n);
  snprintf(question, sizeof question, "Move it aside as %s and start a new user list?", aside);
  if (vdlg::DoMessageBox(appcore::PTAVO, 0, vdlg::mbYesNo, 2, 0, "Web Server users",
                         "The web users file cannot be read:", usersProblem, question, vstock::piQMarkBlue32) !=
      vdlg::anYes)
    return FALSE;
  if (rename(path, aside) != 0) {
    Error("The web users file was not moved aside:", path, strerror(errno));
    return FALSE;
  }
  // Cleared only after the rename has succeeded. From here on SaveUserList may write to the
  // original path, where the damaged file no longer stands.
  usersUnreadable = FALSE;
  usersProblem[0] = 0;
  return TRUE;
}

// Builds the button column on the right and the log in the space left of it. The user list is
// loaded last, since that can open a message box and needs a list that has been initialised.
void CWebServerPane::Init(const vcom::CRect& r) {
  view::CDBNodeView::Init(r);
  const int32_t bw = Scaled(110), margin = Scaled(10), bh = Scaled(24);
  int32_t y = margin;
  for (uint32_t i = 0; i < 6; ++i) {
    buttons[i] = new vcont::CButton;
    // The command is computed from the index, so the commands from cmRunServer to cmClearLog must
    // stay consecutive and in the order of kButtonTexts.
    buttons[i]->Init(R(r.width - margin - bw, y, bw, bh), cmRunServer + i, H(kButtonTexts[i]), kButtonTexts[i], -1);
    buttons[i]->align = view::alMoveX;
    buttons[i]->SetReceiver(this);
    Register(buttons[i]);
    y += bh + margin;
  }
  log = new textdoc::CTextView;
  // Three margins are taken off: left of the log, between log and buttons, and right of the
  // buttons. Unscaled, a pane 600 wide gives a log from 10 to 470 and buttons from 480 to 590.
  const vcom::CRect lr = R(margin, margin, r.width - 3 * margin - bw, r.height - 2 * margin);
  // The log's rectangle starts at 0, 0 because it is relative to the container, which carries the
  // offset within the pane.
  log->Init(R(0, 0, lr.width, lr.height));
  container = new vdata::CDataContainer;
  container->Init(lr, log);
  container->align = view::alClient;
  Register(container);
  SetStopped();
  users.Init(nullptr);
  LoadUserList(this);
}

// Buttons 4 and 5, save and clear log, are left out here and in SetRunning because they stay
// usable in both states.
void CWebServerPane::SetStopped() {
  buttons[0]->SetEnabled(TRUE);
  buttons[1]->SetEnabled(FALSE);
  buttons[2]->SetEnabled(TRUE);
  buttons[3]->SetEnabled(TRUE);
}

// Configuring and editing users are blocked while running: the server was started with these
// settings and works on the pane's own user list.
void CWebServerPane::SetRunning() {
  buttons[0]->SetEnabled(FALSE);
  buttons[1]->SetEnabled(TRUE);
  buttons[2]->SetEnabled(FALSE);
  buttons[3]->SetEnabled(FALSE);
}

// Checks all that can be refused beforehand, then creates and starts the server. A non-null server
// is the pane's sign that it is running, which Stop, EditUserList and ReceiveEvent also rely on,
// so the pointer must be cleared again if starting fails.
void CWebServerPane::Run() {
  appcore::TWebServerSettings* s = Settings();
  if (!s || server) return;
  const char* caption = "Web Server initialization error:";
  // Without its users the server would turn everyone away, or worse.
  if (usersUnreadable) {
    Error(caption, "The web users file cannot be read:", usersProblem);
    return;
  }
  // An address that does not read is refused, never widened to every address.
  if (s->IPv4Enabled && !s->IPv4Address.Valid) {
    Error(caption, "The IPv4 address is not valid:", s->IPv4Address.Text);
    return;
  }
  if (s->IPv6Enabled && !s->IPv6Address.Valid) {
    Error(caption, "The IPv6 address is not valid:", s->IPv6Address.Text);
    return;
  }
  // The addresses start as zeros, the sockets' wildcard address, and stay so when Any is set.
  // Otherwise the stored bytes are copied unchanged, in the order in which the dialog saved them.
  uint32_t ipv4 = 0;
  uint8_t ipv6[16] = {};
  if (!s->IPv4Address.Any) memcpy(&ipv4, s->IPv4Address.Bytes, 4);
  if (!s->IPv6Address.Any) memcpy(ipv6, s->IPv6Address.Bytes, 16);
  server = new CTAVOWebServer;
  // The server borrows the user list and the log; both belong to the pane and must outlive the
  // server.
  server->userList = &users;
  server->logView = log;
  server->storageEnabled = s->LocalStorageEnabled;
  server->AddServerName(259, s->CertificateName);
  server->AddServerKey(259, s->CertificateKeyFile);
  char error[128];
  if (!server->Init(s->HTTPPort, s->HTTPEnabled, s->HTTPSPort, s->HTTPSEnabled, s->RedirectToHTTPS, ipv4,
                    s->IPv4Enabled, ipv6, s->IPv6Enabled, s->MaxConnections, 0, "", 0, "", 127, error)) {
    // A server whose Init failed is still taken down through Done before deletion. The message
    // comes after the pointer is cleared, so the pane is already back in its stopped state while
    // the box is open.
    server->Done();
    delete server;
    server = nullptr;
    Error(caption, error);
    SetStopped();
    return;
  }
  SetRunning();
}

// Does nothing without a server, so Done can call it whatever the state.
void CWebServerPane::Stop() {
  if (!server) return;
  server->Done();
  delete server;
  server = nullptr;
  SetStopped();
}

void CWebServerPane::Configure() {
  auto* d = new CWebServerConfigurationDialog;
  d->Init();
  d->RunModal(2);
  d->Done();
}

// The dialog edits its own copy of the list, and the pane's list changes only on OK. A running
// server rules editing out, and so does an unreadable file that the user will not move aside.
void CWebServerPane::EditUserList() {
  if (server || !OfferNewUserList()) return;
  auto* d = new CUserListDialog;
  d->Init(&users);
  if (d->RunModal(2) == view::cmOK) {
    // The old elements are freed and the dialog's are moved over, not copied. Each pass takes the
    // first element out of the dialog's list before appending it here, so no element is ever in
    // two lists and the dialog has none left to free in its Done.
    users.Enter();
    users.DisposeList();
    CUserListElem* u = nullptr;
    while (d->users.GetFirst(&u)) {
      d->users.Remove();
      users.Append(u);
    }
    users.Leave();
    // Set on every OK, even if nothing changed. It lets SaveUserList write an empty list, which it
    // otherwise skips.
    usersEdited = TRUE;
  }
  d->Done();
}

// The name given here is only the suggestion in the file dialog, which puts the chosen path in the
// same buffer.
void CWebServerPane::SaveLog() {
  char path[260] = "web_server.log";
  if (vdlg::GetOutFileName(this, "Save Log File", 259, path, nullptr, nullptr, TRUE) != view::cmOK) return;
  char error[256] = "";
  if (!log->Save(259, path, 255, error)) Error("The log was not saved:", path, error);
}

void CWebServerPane::ReceiveEvent(vcore::TEvent* e) {
  // The range test stands for all six commands, which again needs them to be consecutive. Other
  // events go on to the base class.
  if (!e->stopped && (e->type == vcore::evCommand || e->type == vcore::evRequest) && e->code >= cmRunServer &&
      e->code <= cmClearLog) {
    StopEvent(e);
    switch (e->code) {
      case cmRunServer: Run(); break;
      case cmStopServer: Stop(); break;
      // Configure does not look at the server itself, so the test is made here; Run, Stop and
      // EditUserList each make their own.
      case cmConfigureServer: if (!server) Configure(); break;
      case cmEditUserList: EditUserList(); break;
      case cmSaveLog: SaveLog(); break;
      case cmClearLog:
        log->Clear();
        // With the text gone there is nothing left to save, so the log is marked as saved.
        log->SetSaved(TRUE);
        break;
    }
    return;
  }
  view::CDBNodeView::ReceiveEvent(e);
}

// The order matters beyond the file: the server holds pointers to the user list and the log, so it
// has to be gone before either is released. The list is written before its elements are disposed
// of.
void CWebServerPane::Done() {
  // The server stops (and logs it) before the users file is written.
  Stop();
  SaveUserList(this);
  users.Enter();
  users.DisposeList();
  users.Leave();
  users.Done();
  for (vcont::CButton*& b : buttons) Release(b);
  ReleaseDataView(container, log);
  view::CDBNodeView::Done();
}

// ---------------------------------------------------------------------------
// Window

CWebServerWindow::CWebServerWindow() : pane(nullptr) {}

void CWebServerWindow::Init() {
  appcore::TWebServerSettings* s = Settings();
  // Without settings a built-in placement is used, so the window can still open.
  const appcore::TWindowKeys keys = s ? s->Window : appcore::TWindowKeys{0, 0, 580, 330, 620, 300};
  vwin::CWindow::Init(ToolRect(keys, TRUE), vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsMaximizeBox,
                      "TAVO Web Server");
  SetMinSize(400, 300);
  CreateInterior();
}

void CWebServerWindow::CreateInterior() {
  // A second call must not build another pane, since the first, with its server and users, would
  // be lost.
  if (pane) return;
  vwin::CWindow::CreateInterior();
  const vcom::CRect in = GetInterior();
  pane = new CWebServerPane;
  pane->Init(R(0, 0, in.width, in.height));
  pane->align = view::alClient;
  RegisterFirst(pane);
}

BOOLEAN CWebServerWindow::CreatePeerWindow() {
  const BOOLEAN ok = qtool::CToolWindow::CreatePeerWindow();
  if (ok) {
    // Maximizing waits until the peer window has been created successfully, as there is nothing to
    // maximize before that.
    if (appcore::TWebServerSettings* s = Settings(); s && s->Window.Maximized) Maximize();
  }
  return ok;
}

void CWebServerWindow::ReceiveEvent(vcore::TEvent* e) { qtool::CToolWindow::ReceiveEvent(e); }

// The placement is saved first, while the window is still there to be measured. Releasing the pane
// then stops the server and saves the users.
void CWebServerWindow::Done() {
  if (appcore::TWebServerSettings* s = Settings()) SavePlace(&s->Window, TRUE);
  Release(pane);
  ReportClosed(WebServerTool);
  vwin::CWindow::Done();
}

// ---------------------------------------------------------------------------
// Settings dialog

CWebServerConfigurationDialog::CWebServerConfigurationDialog()
    : ipv4On(nullptr), ipv6On(nullptr), httpOn(nullptr), httpsOn(nullptr), redirect(nullptr), storageOn(nullptr),
      remoteAdmin(nullptr), ipv4(nullptr), ipv6(nullptr), certificate(nullptr), keyFile(nullptr),
      httpPort(nullptr), httpsPort(nullptr), maxConnections(nullptr), folder(nullptr), access(nullptr),
      okButton(nullptr), cancelButton(nullptr), accessShown(0), made{}, madeCount(0) {}

// Registers a view and records it for Done to release. A view beyond the end of made would be
// registered but not recorded, so the array has to grow when controls are added.
void CWebServerConfigurationDialog::Keep(view::CView* v) {
  if (madeCount < sizeof made / sizeof made[0]) made[madeCount++] = v;
  Register(v);
}

// The label sits 2 lower and is 18 high, so that its bottom lines up with a field 20 high at the
// same y. The bound view is the control that the label belongs to.
void CWebServerConfigurationDialog::Label(int32_t x, int32_t y, int32_t w, const char* text, view::CView* bound) {
  auto* t = new vcont::CSelectableText;
  t->Init(R(x, y + 2, w, 18), H(text), text, -1, bound);
  Keep(t);
}

void CWebServerConfigurationDialog::Init() {
  appcore::TWebServerSettings none{};
  appcore::TWebServerSettings* s = Settings() ? Settings() : &none;
  InitClient(R(0, 0, 320, 490), vwin::wsCaption | vwin::wsCloseBox | vwin::wsCentered, "Web Server configuration");
  auto frame = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* f = new vcont::CGroupFrame;
    f->Init(R(x, y, w, h));
    Keep(f);
  };
  // A box that opens a group sits just inside its frame's outline.
  auto check = [&](int32_t y, const char* text, BOOLEAN on) {
    auto* c = new vcont::CCheckBox;
    c->Init(R(12, y, 290, 20), H(text), text, -1, on);
    c->SetReceiver(this);
    Keep(c);
    return c;
  };
  auto edit = [&](int32_t y, uint32_t high, const char* label, const char* text) {
    auto* e = new vcont::CEditBox;
    e->Init(R(132, y, 176, 20), high, text);
    e->SetReceiver(this);
    Label(20, y, 108, label, e);
    Keep(e);
    return e;
  };
  // The value is brought into range before it is shown: for the connections, limited to 1 to 1024,
  // a stored 0 appears as 1 and a stored 5000 as 1024.
  auto counter = [&](int32_t y, const char* label, uint64_t value, uint64_t lo, uint64_t hi) {
    auto* c = new vcont::CCardinalCountBox;
    c->Init(R(132, y, 64, 20), value < lo ? lo : value > hi ? hi : value, 1, lo, hi);
    Label(20, y, 108, label, c);
    Keep(c);
    return c;
  };
  frame(6, 8, 308, 54);
  frame(6, 66, 308, 54);
  frame(6, 124, 308, 54);
  frame(6, 182, 308, 128);
  frame(6, 338, 308, 54);
  ipv4On = check(11, "Enable IPv4", s->IPv4Enabled);
  // An empty address is shown as a star, the text that Exec records as Any.
  ipv4 = edit(32, 127, "IPv4 address:", s->IPv4Address.Text[0] ? s->IPv4Address.Text : "*");
  ipv6On = check(69, "Enable IPv6", s->IPv6Enabled);
  ipv6 = edit(90, 127, "IPv6 address:", s->IPv6Address.Text[0] ? s->IPv6Address.Text : "*");
  httpOn = check(127, "Enable HTTP (unsecure transfer)", s->HTTPEnabled);
  httpPort = counter(148, "HTTP port:", s->HTTPPort, 0, 65535);
  httpsOn = check(185, "Enable HTTPS (secured transfer)", s->HTTPSEnabled);
  httpsPort = counter(206, "HTTPS port:", s->HTTPSPort, 0, 65535);
  certificate = edit(230, 259, "Certificate name:", s->CertificateName);
  keyFile = edit(256, 259, "Key file:", s->CertificateKeyFile);
  // Shown as checked only if HTTPS is on too, since redirecting needs it.
  redirect = check(282, "Automatically redirect to HTTPS", s->HTTPSEnabled && s->RedirectToHTTPS);
  maxConnections = counter(314, "Max. connections:", s->MaxConnections, 1, 1024);
  storageOn = check(341, "Enable local storage", s->LocalStorageEnabled);
  folder = new qtool::CDirNameBox;
  folder->Init(R(132, 362, 176, 20), 259, s->LocalStoragePath);
  Label(20, 362, 108, "Local folder:", folder);
  Keep(folder);
  access = new vcont::CComboBox;
  access->Init(R(132, 396, 176, 20), 31, 0);
  FillAccessList(access);
  // A stored level outside the known range selects index 0 instead of a wrong name, and Exec then
  // leaves the stored level alone unless the user picks one.
  accessShown = s->DefaultAccess >= acNone && s->DefaultAccess <= acAdministration ? s->DefaultAccess : 0;
  access->SetSelIndex(accessShown);
  Label(12, 396, 116, "Default server access:", access);
  Keep(access);
  remoteAdmin = check(420, "Enable remote server administration", s->RemoteAdministrationEnabled);
  okButton = new vcont::CButton;
  okButton->Init(R(12, 454, 142, 26), view::cmOK, H(vmsg_::_OK), vmsg_::_OK, -1, vcont::bsDefault);
  Keep(okButton);
  cancelButton = new vcont::CButton;
  cancelButton->Init(R(166, 454, 142, 26), view::cmCancel, H(vmsg_::_Cancel), vmsg_::_Cancel, -1);
  Keep(cancelButton);
  // Reads and sets nearly all the controls, so it can run only once they have all been created.
  EnableBlocks();
  AdjustRectToSystemDPI();
}

// Greys out the fields of each group that is switched off. Their contents stay, but Exec does not
// store them.
void CWebServerConfigurationDialog::EnableBlocks() {
  ipv4->SetEnabled(ipv4On->GetCheck());
  ipv6->SetEnabled(ipv6On->GetCheck());
  httpPort->SetEnabled(httpOn->GetCheck());
  const BOOLEAN https = httpsOn->GetCheck();
  httpsPort->SetEnabled(https);
  certificate->SetEnabled(https);
  keyFile->SetEnabled(https);
  redirect->SetEnabled(https);
  folder->SetEnabled(storageOn->GetCheck());
}

// The parser reports success as 0, which is turned into TRUE here. ReadIPv6 follows the same rule.
BOOLEAN CWebServerConfigurationDialog::ReadIPv4(uint32_t* address) {
  char text[64];
  ipv4->GetText(63, text);
  return appcore::StrToIPv4(63, text, address) == 0;
}

BOOLEAN CWebServerConfigurationDialog::ReadIPv6(uint8_t address[16]) {
  char text[128];
  ipv6->GetText(127, text);
  in6_addr a{};
  if (appcore::StrToIPv6(127, text, &a) != 0) return FALSE;
  memcpy(address, &a, 16);
  return TRUE;
}

void CWebServerConfigurationDialog::Complain(const char* text, BOOLEAN v6) {
  Error("The string:", text, v6 ? "does not seem like proper IP v6 address" : "does not seem like proper IP v4 address");
}

void CWebServerConfigurationDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    // Closing the window is turned into a cancel command, so that Exec leaves by the same path as
    // for the Cancel button.
    if (e->code == view::cmClose) {
      StopEvent(e);
      Send(vcore::evCommand, view::cmCancel, nullptr);
      return;
    }
    if (e->code == 69) {
      EnableBlocks();
      StopEvent(e);
      return;
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

// Runs until the input is accepted or the dialog is cancelled. Both addresses are checked before
// the first setting is written, so refused input changes nothing; the user returns to the dialog
// with the typed text still there. A window that is no longer visible counts as cancelled.
uint32_t CWebServerConfigurationDialog::Exec() {
  for (;;) {
    const uint32_t a = vwin::CWindow::Exec();
    if (a == view::cmCancel || !(state & view::vsVisible)) return view::cmCancel;
    if (a != view::cmOK) continue;
    uint32_t v4 = 0;
    uint8_t v6[16] = {};
    if (ipv4On->GetCheck() && !ReadIPv4(&v4)) {
      Complain(ipv4->Text(), FALSE);
      continue;
    }
    if (ipv6On->GetCheck() && !ReadIPv6(v6)) {
      Complain(ipv6->Text(), TRUE);
      continue;
    }
    appcore::TWebServerSettings* s = Settings();
    if (!s) return view::cmOK;
    // Only addresses that have passed the check get here, hence Valid is set outright. Any is set
    // for the text "*" alone. The bytes are zeroed first because an IPv4 address fills just 4 of
    // them.
    auto store = [](appcore::TListenAddress* a, const char* text, const uint8_t* bytes, size_t n) {
      snprintf(a->Text, sizeof a->Text, "%s", text);
      a->Valid = 1;
      a->Any = strcmp(text, "*") == 0;
      memset(a->Bytes, 0, sizeof a->Bytes);
      memcpy(a->Bytes, bytes, n);
    };
    s->IPv4Enabled = ipv4On->GetCheck();
    s->IPv6Enabled = ipv6On->GetCheck();
    s->HTTPEnabled = httpOn->GetCheck();
    s->HTTPSEnabled = httpsOn->GetCheck();
    s->LocalStorageEnabled = storageOn->GetCheck();
    // An address is stored only if its protocol is on. It was not checked otherwise, and marking
    // it valid would let Run accept it later.
    if (s->IPv4Enabled) store(&s->IPv4Address, ipv4->Text(), reinterpret_cast<uint8_t*>(&v4), 4);
    if (s->IPv6Enabled) store(&s->IPv6Address, ipv6->Text(), v6, 16);
    if (s->HTTPEnabled) s->HTTPPort = uint32_t(httpPort->GetValue());
    // With HTTPS off, the port, certificate, key file and redirect choice keep their old values
    // for when it is switched on again.
    if (s->HTTPSEnabled) {
      s->HTTPSPort = uint32_t(httpsPort->GetValue());
      certificate->GetText(259, s->CertificateName);
      keyFile->GetText(259, s->CertificateKeyFile);
      s->RedirectToHTTPS = redirect->GetCheck();
    }
    if (s->LocalStorageEnabled) folder->GetDirName(259, s->LocalStoragePath);
    s->MaxConnections = uint32_t(maxConnections->GetValue());
    if (access->GetSelIndex() >= 1) s->DefaultAccess = access->GetSelIndex();
    s->RemoteAdministrationEnabled = remoteAdmin->GetCheck();
    return view::cmOK;
  }
}

// Releases the controls in the reverse order of their creation, counting madeCount down to 0, so a
// second call would find nothing to release.
void CWebServerConfigurationDialog::Done() {
  while (madeCount) Release(made[--madeCount]);
  vwin::CWindow::Done();
}

// ---------------------------------------------------------------------------
// User sheet

CUserSheet::CUserSheet() : list(nullptr) {}

// The sheet borrows the list and never frees it; the list must live until the sheet is released.
void CUserSheet::Init(const vcom::CRect& r, vlist_ex::CSynchronizedList* users) {
  list = users;
  sheetdoc::CSheetDataView::Init(r, 12, 0, "");
  AddTable(1, sheetdoc::NoTable, 0, "", nullptr, nullptr, nullptr, 0, 0,
           sheetdoc::tfNumbered | sheetdoc::tfTitles | sheetdoc::tfSelCell, 0, 0);
  // The columns are numbered from 1 in this order, and the DS_ methods choose the field by that
  // number: 1 login name, 2 password, 3 access, 4 full name. Reordering them here means changing
  // those methods too.
  struct Column {
    const char* name;
    int32_t width;
    uint32_t characters;
  } columns[] = {{"Login name", 100, 64}, {"Password", 100, 127}, {"Access rights", 72, 16}, {"Full name", 100, 128}};
  for (const Column& c : columns)
    AddTableColumn(1, H(c.name), c.name, 4, 0, Scaled(c.width), Scaled(c.width), 2, 0, c.characters, 0, 0, nullptr,
                   0);
  PrepareTable(1);
}

// Rows count from 1, and row 0 or a row past the end gives null. The list is walked from the start
// each time: for row 2, the first element has i = 1 and the second is returned. No lock is taken
// here; the DS_ methods hold it around the call and for as long as they use the element.
CUserListElem* CUserSheet::User(uint32_t row) {
  if (!list || row == 0) return nullptr;
  CUserListElem* u = nullptr;
  uint32_t i = 1;
  for (BOOLEAN more = list->GetFirst(&u); more; more = list->GetNext(&u), ++i)
    if (i == row) return u;
  return nullptr;
}

uint32_t CUserSheet::DS_ReadRowsCount(uint64_t) { return list ? list->count : 0; }

BOOLEAN CUserSheet::DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                                      uint32_t* attribute, uint32_t* color) {
  // The base class is called first, then the text is replaced for a known user and column.
  sheetdoc::CSheetDataView::DS_ReadDataString(table, row, column, high, text, attribute, color);
  if (!list) return 0;
  list->Enter();
  CUserListElem* u = User(row);
  BOOLEAN ok = u != nullptr;
  if (u) {
    const char* value = nullptr;
    switch (column) {
      case 1: value = u->loginName; break;
      // A set password shows as a row of stars of one length: nothing of it.
      case 2: value = u->hasPassword ? "********" : ""; break;
      case 3: value = AccessName(u->access); break;
      case 4: value = u->fullName; break;
      default: ok = 0; break;
    }
    // high is the highest index in text, so the buffer has high + 1 bytes including the
    // terminator; longer values are cut.
    if (value) snprintf(text, size_t(high) + 1, "%s", value);
  }
  list->Leave();
  return ok;
}

BOOLEAN CUserSheet::DS_CreateCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor) {
  *editor = nullptr;
  // The lock covers both the lookup and the copying of the user's values into the editor. If the
  // row has no user, the editor stays null and the method returns FALSE.
  list->Enter();
  CUserListElem* u = User(row);
  if (u) {
    const vcom::CRect r = R(0, 0, 60, 20);
    if (column == 3) {
      auto* box = new vcont::CComboBox;
      box->Init(r, 31, 0);
      FillAccessList(box);
      box->SetSelIndex(u->access >= acNone && u->access <= acAdministration ? u->access : 0);
      *editor = box;
    } else if (column >= 1 && column <= 4) {
      auto* box = new vcont::CEditBox;
      // The password field opens empty, as the current password is not shown. Leaving it empty
      // keeps the old one, see DS_DoneCellEditor.
      const char* text = column == 1 ? u->loginName : column == 4 ? u->fullName : "";
      box->Init(r, column == 1 ? 63 : 127, text);
      *editor = box;
    }
  }
  list->Leave();
  return *editor != nullptr;
}

// Takes the editor over from the caller, whose pointer is cleared, and destroys it whether the
// edit is kept or cancelled. The user is looked up again by row, so if that row no longer exists
// the input is dropped.
void CUserSheet::DS_DoneCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor, BOOLEAN cancel) {
  view::CView* ed = *editor;
  *editor = nullptr;
  if (!ed) return;
  list->Enter();
  CUserListElem* u = User(row);
  if (u && !cancel) {
    if (column == 3) {
      const uint32_t level = static_cast<vcont::CComboBox*>(ed)->GetSelIndex();
      // An index outside the known levels, such as from a box with nothing selected, leaves the
      // user's access unchanged.
      if (level >= acNone && level <= acAdministration) u->access = level;
    } else {
      char text[128];
      static_cast<vcont::CEditBox*>(ed)->GetText(127, text);
      // The names are stored even if empty, whereas an empty password means no change.
      if (column == 1) snprintf(u->loginName, sizeof u->loginName, "%.63s", text);
      else if (column == 4) snprintf(u->fullName, sizeof u->fullName, "%s", text);
      else if (column == 2 && text[0]) SetUserPassword(u, 127, text);
      // The buffer may hold a typed password. explicit_bzero is used because an ordinary memset on
      // memory that is not read again may be optimised away.
      explicit_bzero(text, sizeof text);
    }
  }
  list->Leave();
  ed->Done();
  delete ed;
}

// ---------------------------------------------------------------------------
// User list dialog

CUserListDialog::CUserListDialog() : toolBox(nullptr), sheet(nullptr), container(nullptr), ok(nullptr), cancel(nullptr) {}

// Fills the dialog's own list with copies, so that cancelling leaves the pane's users untouched.
// The pane's list is locked just while it is being read.
void CUserListDialog::Init(vlist_ex::CSynchronizedList* paneList) {
  users.Init(nullptr);
  paneList->Enter();
  CUserListElem* u = nullptr;
  for (BOOLEAN more = paneList->GetFirst(&u); more; more = paneList->GetNext(&u)) {
    auto* copy = new CUserListElem;
    CopyUser(copy, u);
    users.Append(copy);
  }
  paneList->Leave();
  InitClient(R(0, 0, 400, 300), vwin::wsCaption | vwin::wsCloseBox | vwin::wsCentered, "Web Server users");
  toolBox = new vtool::CToolBox;
  const int32_t icon = appcore::ToolIconSize > 0 ? appcore::ToolIconSize : 24;
  toolBox->Init(R(10, 10, 380, icon + 8), 0);
  toolBox->SetIconSize(icon, icon);
  toolBox->SetTarget(this);
  toolBox->AddButton(cmAddUser, appcore::iconAddEntry, appcore::giconAddEntry, 127, "Add Web Server user");
  toolBox->AddButton(cmInsertUser, appcore::iconInsEntry, appcore::giconInsEntry, 127, "Insert Web Server user");
  toolBox->AddButton(cmDeleteUser, appcore::iconDelEntry, appcore::giconDelEntry, 127, "Delete Web Server user");
  Register(toolBox);
  // The sheet takes the space between the tool box and the fixed buttons. With 24-pixel icons the
  // box is 32 high and starts at 10, so the sheet starts at 46 and is 208 high, ending at 254.
  const int32_t top = toolBox->rect.top + toolBox->rect.height + 4;
  sheet = new CUserSheet;
  sheet->Init(R(0, 0, 380, 254 - top), &users);
  container = new vdata::CDataContainer;
  container->Init(R(10, top, 380, 254 - top), sheet);
  Register(container);
  sheet->ShowTable(1);
  ok = new vcont::CButton;
  ok->Init(R(220, 266, 80, 24), view::cmOK, H(vmsg_::_OK), vmsg_::_OK, -1, vcont::bsDefault);
  Register(ok);
  cancel = new vcont::CButton;
  cancel->Init(R(310, 266, 80, 24), view::cmCancel, H(vmsg_::_Cancel), vmsg_::_Cancel, -1);
  Register(cancel);
  AdjustRectToSystemDPI();
}

// Selects the given row, or the last one if the list has become shorter: deleting row 3 of 3
// leaves two users and selects row 2. Row 0 or an empty list selects nothing.
void CUserListDialog::RefreshSheet(uint32_t row) {
  sheet->UpdateTable(1);
  if (row >= 1 && users.count) sheet->SelRowNumber(row <= users.count ? row : users.count);
}

void CUserListDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    const uint32_t selected = sheet->selRow;
    switch (e->code) {
      case view::cmClose:
        StopEvent(e);
        Send(vcore::evCommand, view::cmCancel, nullptr);
        return;
      case cmAddUser:
        StopEvent(e);
        sheet->HideCellEditor(FALSE);
        users.Append(new CUserListElem);
        RefreshSheet(users.count);
        return;
      case cmInsertUser:
        StopEvent(e);
        // An open editor must be closed before the list changes, since its result is stored by row
        // number. With row 2 being edited, inserting above it first would put the text into the
        // new, blank user.
        sheet->HideCellEditor(FALSE);
        if (selected >= 1 && sheet->User(selected)) {
          // The active element marks the place for InsertBefore. The new user takes over the
          // selected row number, so that same row is selected afterwards.
          users.active = sheet->User(selected);
          users.InsertBefore(new CUserListElem);
          RefreshSheet(selected);
        } else {
          users.Append(new CUserListElem);
          RefreshSheet(1);
        }
        return;
      case cmDeleteUser:
        StopEvent(e);
        sheet->HideCellEditor(FALSE);
        if (CUserListElem* u = selected >= 1 ? sheet->User(selected) : nullptr) {
          // Remove takes the active element out of the list without freeing it, which is why it is
          // deleted separately.
          users.active = u;
          users.Remove();
          delete u;
          RefreshSheet(selected);
        }
        return;
      default: break;
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

uint32_t CUserListDialog::Exec() {
  for (;;) {
    const uint32_t a = vwin::CWindow::Exec();
    if (a == view::cmOK || a == view::cmCancel || !(state & view::vsVisible)) {
      // Finishes an edit still open in a cell, so that its text is in the list before EditUserList
      // takes the users over. Any ending other than OK is reported as a cancel.
      sheet->HideCellEditor(FALSE);
      return a == view::cmOK ? a : view::cmCancel;
    }
  }
}

// The sheet goes before the list it reads from. After OK the list is already empty, because its
// users were moved to the pane; after a cancel the copies are freed here.
void CUserListDialog::Done() {
  ReleaseDataView(container, sheet);
  Release(toolBox);
  Release(ok);
  Release(cancel);
  users.Enter();
  users.DisposeList();
  users.Leave();
  users.Done();
  vwin::CWindow::Done();
}

}  // namespace qhttpd
