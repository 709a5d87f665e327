// The camera bridge's configure dialog and the bridge's device chooser,
// driven with the pointer and keys; the chooser finds the fake Alpaca
// server through a discovery responder on the loopback broadcast address.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"
#include "fake.h"
#include "testsupport/testsupport.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "views/view.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

using bridgetest::CFakeAlpaca;
using bridgetest::CResponder;

// Loads the camera bridge plug-in into a test host and works its dialogs as a user would.
// ConfigureString is modal and returns only when its dialog ends, so the tests put their steps in
// scripts that a timer runs inside the modal loop: TDriver finds a dialog by title, gathers its
// controls and hands them to the script. A script that opens the chooser waits in Press while the
// next timer ticks serve the nested dialog. What a script saw is kept in locals and checked after
// ConfigureString returns. The last test instead runs a copy of this program as a child process.
constexpr const char* ConfigureTitle = "ASCOM Configure";
constexpr const char* ChooserTitle = "Choose an Alpaca Device";

// Walks the tree depth first, a parent before its children in child order. A view that is not a
// CNodeView is a leaf.
void Collect(view::CView* v, std::vector<view::CView*>* out) {
  out->push_back(v);
  if (auto* n = dynamic_cast<view::CNodeView*>(v))
    for (uint32_t i = 0; i < n->childCount; i++) Collect(n->children[i], out);
}

// A window's controls, edit boxes and labels from top to bottom.
struct TControls {
  std::vector<vcont::CEditBox*> edits;
  std::vector<vcont::CStaticText*> labels;
  std::vector<vcont::CButton*> buttons;
  vcont::CListBox* list = nullptr;
  // The first button with that command, or null when the window has none.
  vcont::CButton* Command(uint32_t id) const {
    for (auto* b : buttons)
      if (b->command == id) return b;
    return nullptr;
  }
};

// Edits and labels are sorted by height on screen, so a script can say edits[0] for the upper box
// and labels.back() for the lowest label. Buttons keep tree order, as they are found by command.
// The pointers belong to the window and are good only while it exists.
TControls Controls(vwin::CWindow* w) {
  std::vector<view::CView*> all;
  Collect(w, &all);
  TControls c;
  for (view::CView* v : all) {
    if (auto* b = dynamic_cast<vcont::CButton*>(v)) c.buttons.push_back(b);
    if (auto* e = dynamic_cast<vcont::CEditBox*>(v)) c.edits.push_back(e);
    if (auto* l = dynamic_cast<vcont::CStaticText*>(v)) c.labels.push_back(l);
    if (auto* l = dynamic_cast<vcont::CListBox*>(v)) c.list = l;
  }
  // Only y is compared, so the order of two controls on the same row is unspecified.
  auto top = [](view::CView* a, view::CView* b) { return vtest::ViewOrigin(a).y < vtest::ViewOrigin(b).y; };
  std::sort(c.edits.begin(), c.edits.end(), top);
  std::sort(c.labels.begin(), c.labels.end(), top);
  return c;
}

// Inside the dialogs' modal runs: the queue is theirs.
void Retype(vcont::CEditBox* box, const std::string& text) { vtest::TypeOver(box, text, 0, 0); }

// Commands are queued: handled (and a nested dialog run) before Press returns.
void Press(view::CView* b) { vtest::Press(b, 100); }

// Runs a script on each dialog once it is shown, from a timer of the modal
// loops; a nested dialog gets its turn while its opener's script waits.
struct TDriver : view::CEventHandler {
  std::function<void(vwin::CWindow*, TControls&)> configure, chooser;
  std::string capture;  // folder for the PNGs, or ""
  std::vector<std::string> layouts;
  bool inConfigure = false, inChooser = false;
  // The timer keeps ticking while a script waits in Press, so each flag stops a script from being
  // started again inside itself. The chooser is looked for first because the configure dialog is
  // still open beneath it.
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type != vcore::evTimer) return;
    if (vwin::CWindow* d = vtest::FindWindowByTitle(ChooserTitle); d && !inChooser && chooser) {
      inChooser = true;
      Run(d, "chooser", chooser);
      inChooser = false;
    } else if (vwin::CWindow* d = vtest::FindWindowByTitle(ConfigureTitle); d && !inConfigure && configure) {
      inConfigure = true;
      // The script moves to a local that lives until Run returns. The chooser's script stays in
      // its member instead, so it can run for each chooser that is opened.
      auto body = std::move(configure);
      Run(d, "configure", body);
      inConfigure = false;
    }
  }
  void Run(vwin::CWindow* d, const char* name, const std::function<void(vwin::CWindow*, TControls&)>& body) {
    // Reported before the script touches the dialog. The inner parentheses make a std::string
    // first; name + ": " alone would add two pointers and not compile.
    layouts.push_back(name + (": " + vtest::LayoutReport(d)));
    // The name is appended directly, so capture has to end in a path separator.
    if (!capture.empty()) vtest::CaptureWindow(d, (capture + name + ".png").c_str());
    TControls c = Controls(d);
    body(d, c);
  }
};

// The members build on each other in declaration order: the fake's port goes into answer, and
// udpPort and answer go into the responder. Moving one above what it reads would use it before it
// is initialized. A fatal failure in SetUp skips the test body, but TearDown still runs.
class BridgeConfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.Port(), 0);
    ASSERT_TRUE(responder.Bound());
    // Points discovery at the responder's own port on loopback. NoServerAnswering replaces the
    // value after the plug-in is loaded, so it relies on a later read.
    setenv("TAVO_ALPACA_DISCOVERY", ("127.255.255.255," + std::to_string(udpPort) + ",300").c_str(), 1);
    ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/bridgecam.so"));
    procs = host.Bind<qdrv::cam::TProcs>();
    ASSERT_NE(procs.ConfigureString, nullptr);
  }
  void TearDown() override {
    host.Unload();
    unsetenv("TAVO_ALPACA_DISCOVERY");
  }
  // ConfigureString of id with the scripts; the layout reports in driver.layouts.
  uint8_t Configure(const std::string& id, TDriver* driver) {
    // Registered before the call, since nothing after it runs until the dialog is closed, and
    // forgotten before the caller's local driver goes out of scope.
    view::RegisterTimer(driver, 20);
    uint8_t r = procs.ConfigureString(uint32_t(id.size()), id.c_str(), host.Window());
    view::ForgetTimer(driver);
    return r;
  }
  // Clears first, so each call gives just the present list and nothing left from an earlier test.
  std::vector<std::string> Listed() {
    listed.clear();
    procs.EnumerateString([](uint32_t, const char* text) { listed.emplace_back(text); });
    return listed;
  }
  // Static because the enumeration callback gets no context pointer, and a lambda without captures
  // can reach only static storage.
  static std::vector<std::string> listed;
  testsupport::CPrivateSettings settings;
  CFakeAlpaca fake;
  uint16_t udpPort = bridgetest::FreeUdpPort();
  std::string answer = "{\"AlpacaPort\": " + std::to_string(fake.Port()) + "}";
  CResponder responder{udpPort, answer.c_str()};
  qdrvtest::CTestHost host;
  qdrv::cam::TProcs procs;
};
std::vector<std::string> BridgeConfigure::listed;

TEST_F(BridgeConfigure, ChosenCameraAndTypedWheelBecomeAnInstance) {
  TDriver driver;
  driver.capture = settings.File("");
  std::vector<std::string> rows;
  std::string chooserAddress, cameraBox;
  driver.chooser = [&](vwin::CWindow*, TControls& c) {
    ASSERT_TRUE(c.list && c.edits.size() == 1u);
    // List elements count from 1, so the last index is GetCount() itself.
    for (uint32_t i = 1; i <= c.list->GetCount(); ++i) rows.push_back(c.list->GetElem(i)->name);
    chooserAddress = c.edits[0]->Text();
    Press(c.Command(view::cmOK));
  };
  driver.configure = [&](vwin::CWindow*, TControls& c) {
    ASSERT_EQ(c.edits.size(), 2u);
    ASSERT_TRUE(c.Command(1001) && c.Command(1002) && c.Command(view::cmOK) && c.Command(view::cmCancel));
    Press(c.Command(1001));  // no camera open yet: the chooser
    cameraBox = c.edits[0]->Text();
    Retype(c.edits[1], "127.0.0.1:" + std::to_string(fake.Port()) + ":filterwheel:0");
    Press(c.Command(view::cmOK));
  };
  EXPECT_EQ(Configure("", &driver), 1);
  // An empty layout report leaves just the prefix. The exact match also shows that each script ran
  // once and that the configure dialog came first.
  EXPECT_EQ(driver.layouts, (std::vector<std::string>{"configure: ", "chooser: "}));
  // Only the camera of the fake's two devices, named and addressed.
  EXPECT_EQ(rows, (std::vector<std::string>{"Fake Camera (" + fake.Address("camera") + ")"}));
  EXPECT_EQ(chooserAddress, fake.Address("camera"));
  EXPECT_EQ(cameraBox, fake.Address("camera"));
  std::string id = fake.Address("camera") + "/" + fake.Address("filterwheel");
  EXPECT_EQ(Listed(), std::vector<std::string>{id});
  qdrv::THandle h = procs.InitializeString(uint32_t(id.size()), id.c_str());
  EXPECT_EQ(h, 1u);
  uint8_t wheel = 0;
  // The result tells whether the parameter was answered, and wheel holds the answer, so both are
  // checked.
  EXPECT_EQ(procs.GetBooleanParameter(h, qdrv::cam::BoolFilterWheel, &wheel), 1);
  EXPECT_EQ(wheel, 1);
  procs.Release(h);
  // Copies the pictures out only on request; the result of cp is ignored and cannot fail the test.
  if (const char* keep = getenv("TAVO_CAPTURE_DIR"))
    std::system(("cp " + driver.capture + "*.png " + keep).c_str());
}

TEST_F(BridgeConfigure, TypedAddressesCancelAndRefusals) {
  // A bare host:port gains ":camera:0", and a full camera address is kept as typed. Another device
  // type or text that is no address is refused, and the camera box keeps "old".
  struct TCase {
    const char* typed;     // into the chooser's address box
    bool accepted;
    std::string expected;  // the camera box afterwards
  } cases[] = {
      {"127.0.0.1:4000", true, "127.0.0.1:4000:camera:0"},
      {"127.0.0.1:4000:camera:3", true, "127.0.0.1:4000:camera:3"},
      {"127.0.0.1:4000:focuser:0", false, "old"},
      {"no address", false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TDriver driver;
    std::string status, cameraBox;
    bool stayed = false;
    driver.chooser = [&](vwin::CWindow*, TControls& t) {
      Retype(t.edits[0], c.typed);
      Press(t.Command(view::cmOK));
      // With a camera found the lowest label stays empty until a refusal fills it, so its text
      // tells the two outcomes apart.
      status = t.labels.back()->text;
      stayed = !status.empty();  // refused: the dialog says why and stays
      if (stayed) Press(t.Command(view::cmCancel));
    };
    driver.configure = [&](vwin::CWindow*, TControls& t) {
      // A known text in the box shows whether the chooser changed it.
      Retype(t.edits[0], "old");
      Press(t.Command(1001));
      cameraBox = t.edits[0]->Text();
      Press(t.Command(view::cmCancel));
    };
    // Zero in the accepted cases too: the chooser only fills the box, and the configure dialog
    // itself is cancelled.
    EXPECT_EQ(Configure("", &driver), 0);
    EXPECT_EQ(stayed, !c.accepted);
    EXPECT_EQ(cameraBox, c.expected);
    if (!c.accepted) {
      EXPECT_EQ(status, "Not the address of a camera: host:port:camera:number");
    }
  }
  // Cancelled, closed or with an empty camera: nothing is configured.
  TDriver closing;
  closing.configure = [&](vwin::CWindow* w, TControls&) { vtest::CloseBox(w); };
  EXPECT_EQ(Configure(fake.Address("camera"), &closing), 0);
  TDriver empty;
  empty.configure = [&](vwin::CWindow*, TControls& t) {
    Retype(t.edits[0], "");
    Press(t.Command(view::cmOK));
  };
  EXPECT_EQ(Configure("", &empty), 0);
  EXPECT_TRUE(Listed().empty());
  // None of those used up an instance: the next one configured is the first.
  TDriver typed;
  typed.configure = [&](vwin::CWindow*, TControls& t) {
    Retype(t.edits[0], fake.Address("camera"));
    Press(t.Command(view::cmOK));
  };
  EXPECT_EQ(Configure("", &typed), 1);
  // With no wheel the id is the camera address alone, without a slash.
  EXPECT_EQ(Listed(), std::vector<std::string>{fake.Address("camera")});
  std::string id = fake.Address("camera");
  qdrv::THandle h = procs.InitializeString(uint32_t(id.size()), id.c_str());
  EXPECT_EQ(h, 1u);
  procs.Release(h);
}

TEST_F(BridgeConfigure, NoServerAnswering) {
  // A fresh free port, which the responder is not bound to, so the search gets no answer.
  setenv("TAVO_ALPACA_DISCOVERY", ("127.255.255.255," + std::to_string(bridgetest::FreeUdpPort()) + ",200").c_str(),
         1);
  TDriver driver;
  // Starts at a value other than 0, so that an empty list differs from a script that never ran.
  uint32_t rows = 99;
  std::string status;
  driver.chooser = [&](vwin::CWindow*, TControls& t) {
    rows = t.list->GetCount();
    status = t.labels.back()->text;
    Press(t.Command(view::cmCancel));
  };
  driver.configure = [&](vwin::CWindow*, TControls& t) {
    Press(t.Command(1002));  // the wheel's chooser
    Press(t.Command(view::cmCancel));
  };
  EXPECT_EQ(Configure("", &driver), 0);
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(status, "No filterwheel found.");
}

}  // namespace

namespace {

struct TShown {
  std::string caption, line;
  bool stop = false;
};
// Stands in for the user at a message box: it notes the texts and answers, and returns FALSE for
// other kinds of dialog. The texts are copied into strings, with null turned into "", because a
// std::string must not be built from null.
BOOLEAN Capture(void* context, vdlg::TDialogRequest* request, uint32_t* answer) {
  auto* shown = static_cast<TShown*>(context);
  if (request->kind != vdlg::dkMessageBox) return FALSE;
  shown->caption = request->caption ? request->caption : "";
  shown->line = request->lines[0] ? request->lines[0] : "";
  shown->stop = request->icon == vstock::piStop;
  *answer = 4;
  return TRUE;
}

// Without a bridge beside the program, Configure tells the user so. The
// program looks for the bridge in its own folder: a copy of this test runs
// from a folder that has none, and loads the plug-in from the build.
TEST(BridgeMissing, ConfigureSaysThePlatformIsNotInstalled) {
  // The child's half of the test. The variable both marks the child and carries the build folder
  // to load from; the return below keeps the child from starting a copy of its own.
  if (const char* bin = std::getenv("TAVO_BRIDGECAM_CHILD")) {
    qdrvtest::CTestHost host;
    ASSERT_TRUE(host.Load(std::string(bin) + "/bridgecam.so"));
    auto procs = host.Bind<qdrv::cam::TProcs>();
    TShown shown;
    // Set before ConfigureString, so the message box goes to Capture and does not wait for a user.
    // The former hook is put back before shown goes out of use.
    vdlg::TDialogHook before = vdlg::SetDialogHook(Capture, &shown);
    const std::string id = "127.0.0.1:1:camera:0";
    EXPECT_EQ(procs.ConfigureString(uint32_t(id.size()), id.c_str(), host.Window()), 0);
    vdlg::SetDialogHook(before, nullptr);
    EXPECT_EQ(shown.caption, "ASCOM");
    EXPECT_EQ(shown.line, "ASCOM Platform has not been installed correctly.");
    EXPECT_TRUE(shown.stop);
    EXPECT_EQ(procs.InitializeString(uint32_t(id.size()), id.c_str()), qdrv::NoHandle);
    return;
  }
  testsupport::CTempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string bin = qdrvtest::ProgramFolder();
  const std::string copy = dir.Path() + "/bridgecam_tests";
  ASSERT_TRUE(qdrvtest::CopyFile(bin + "/bridgecam_tests", copy));
  // The copy needs its execute permission for the shell to start it.
  ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
  // The filter limits the child to this one test, and both output streams go to the log, which is
  // shown if a check fails.
  const std::string command = "TAVO_BRIDGECAM_CHILD='" + bin + "' '" + copy +
                              "' --gtest_filter=BridgeMissing.ConfigureSaysThePlatformIsNotInstalled > '" +
                              dir.Path() + "/child.log' 2>&1";
  const int status = std::system(command.c_str());
  std::string log;
  if (FILE* f = std::fopen((dir.Path() + "/child.log").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(status, 0) << log;
  // The exit status is not enough: a filter that matches no test can also end with 0, but then
  // reports 0 tests passed. An unreadable log leaves the string empty and fails here too.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

}  // namespace
