// camnet's Configure: the adapter dialog driven with the pointer and keys, its
// registry values, Find against a responder on 127.0.0.1, and its layout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "basetools/vscan.h"
#include "drivers/testhost.h"
#include "fake_adapter.h"
#include "testsupport/testsupport.h"
#include "update_server.h"
#include "views/vdlg.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/view.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/keys.h"

namespace {

// Must stay equal to the driver's AdapterKey, because the tests read and write the same values
// directly.
constexpr const char* AdapterKey = "Software\\Quorvane Zuvuzozavov\\Zelto ETH Adapter";
// Has to match the caption given in the dialog's Build, since the driver finds the window by it.
constexpr const char* Title = "Zelto Camera ETH Adapter";
typedef uint8_t (*TConfigure)(uint32_t, HWND);

// Equality covers the flags as well as the values, so a missing mode differs from a stored 0.
struct TStored {
  bool haveHost = false, haveMode = false;
  std::string host;
  uint32_t mode = 0;
  bool operator==(const TStored&) const = default;
};
void PrintTo(const TStored& s, std::ostream* os) {
  *os << (s.haveHost ? s.host : "<none>") << "|" << (s.haveMode ? std::to_string(s.mode) : "<none>");
}
// Fills in no defaults, unlike the dialog's reader, so a test sees what was really written.
TStored Stored() {
  TStored s;
  vscan::CRegScannerA reg;
  (void)0;
  if (reg.Init(0, "", uint32_t(strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER)) {
    char buf[256] = {};
    s.haveHost = reg.GetKeyStr(HIGH("Host IP"), "Host IP", 255, buf);
    s.host = buf;
    s.haveMode = reg.GetKeyCard(HIGH("CheckVersion"), "CheckVersion", &s.mode);
    reg.Done();
  }
  return s;
}

// Lists v before its descendants, at any depth.
void Collect(view::CView* v, std::vector<view::CView*>* out) {
  out->push_back(v);
  if (auto* n = dynamic_cast<view::CNodeView*>(v))
    for (uint32_t i = 0; i < n->childCount; i++) Collect(n->children[i], out);
}

// A pointer stays null when its control is not found, which the first test checks before it uses
// them.
struct TControls {
  vcont::CComboBox* address = nullptr;
  vcont::CComboBox* mode = nullptr;
  vcont::CButton* ok = nullptr;
  vcont::CButton* cancel = nullptr;
  vcont::CButton* find = nullptr;
};
TControls Controls(vwin::CWindow* w) {
  std::vector<view::CView*> all;
  Collect(w, &all);
  TControls c;
  for (view::CView* v : all) {
    if (auto* b = dynamic_cast<vcont::CButton*>(v)) {
      // Buttons are told apart by command, not by caption; 202 is the dialog's IdFind.
      if (b->command == 1) c.ok = b;
      if (b->command == 2) c.cancel = b;
      if (b->command == 202) c.find = b;
    }
    // Just the editable address box has an edit field, so its presence separates the two combo
    // boxes.
    if (auto* cb = dynamic_cast<vcont::CComboBox*>(v)) (cb->edit ? c.address : c.mode) = cb;
  }
  return c;
}

// Runs body on the dialog once it is shown, from a timer of its modal loop.
struct TDriver : view::CEventHandler {
  std::function<void(vwin::CWindow*, TControls&)> body;
  // Holds until the dialog is found, so a dialog that never appears fails the tests that expect an
  // empty layout.
  std::string layout = "not shown";
  std::string capture;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type != vcore::evTimer) return;
    vwin::CWindow* d = vtest::FindWindowByTitle(Title);
    // The timer keeps firing until the window exists.
    if (!d) return;
    // Forgotten before body runs: body handles events while it presses and waits, and another tick
    // would start it a second time.
    view::ForgetTimer(this);
    layout = vtest::LayoutReport(d);
    // Taken before body, so the picture shows the dialog as it opened.
    if (!capture.empty()) vtest::CaptureWindow(d, capture.c_str());
    TControls c = Controls(d);
    body(d, c);
  }
};

class CamnetDialog : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camnet.so")); }
  void TearDown() override {
    host.Unload();
    // The environment outlives the fixture; without this the next test's plug-in would still be
    // pointed at a responder that is gone.
    unsetenv("TAVO_CAMNET_DISCOVERY");
  }
  uint8_t Configure(std::function<void(vwin::CWindow*, TControls&)> body, const std::string& capture = "") {
    TDriver driver;
    driver.body = std::move(body);
    driver.capture = capture;
    // Registered before the call, because configure returns only after the modal dialog has
    // closed. The body must therefore end by pressing a button or closing the window.
    view::RegisterTimer(&driver, 20);
    auto configure = reinterpret_cast<TConfigure>(host.Proc("Configure"));
    EXPECT_NE(configure, nullptr);
    const uint8_t r = configure ? configure(0, host.Window()) : 0;
    // Needed when the dialog never appeared: the timer would still hold the address of driver, a
    // local.
    view::ForgetTimer(&driver);
    layout = driver.layout;
    return r;
  }
  // For the address box only, as the mode box has no edit field.
  void Retype(vcont::CComboBox* box, const std::string& text) { vtest::TypeOver(box->edit, text, 0, 0); }
  // The button's command is queued: handled before Press returns.
  static void Press(view::CView* b) { vtest::Press(b, 100); }

  // Declared before host, so it is constructed first and destroyed last.
  testsupport::CPrivateSettings settings;
  qdrvtest::CTestHost host;
  std::string layout;
};

// The runs share one set of registry values: the first stores an address and mode 0, the second
// confirms them unchanged, and the next two abandon their edits, so the values of the first must
// still be there at the end.
TEST_F(CamnetDialog, OkWritesTheValuesCancelAndCloseKeepThem) {
  // Nothing stored: the usual address and "On Driver Start".
  std::string shownAddress, shownMode;
  uint32_t modes = 0;
  std::vector<std::string> fonts;
  const std::string dir = settings.File("");
  EXPECT_EQ(Configure(
                [&](vwin::CWindow*, TControls& c) {
                  ASSERT_TRUE(c.address && c.mode && c.ok && c.cancel && c.find);
                  char t[128];
                  c.address->GetText(127, t);
                  shownAddress = t;
                  shownMode = c.mode->GetItemText(c.mode->GetSelIndex());
                  modes = c.mode->GetCount();
                  // Every control, and the address box's field, writes in Tahoma 8.
                  for (view::CView* v : {static_cast<view::CView*>(c.ok), static_cast<view::CView*>(c.mode),
                                         static_cast<view::CView*>(c.address->edit)}) {
                    LOGFONTA lf{};
                    ASSERT_TRUE(v->gc && vfont::GetFontInfo(v->gc->font, &lf));
                    fonts.push_back(std::string(lf.lfFaceName) + " " + std::to_string(lf.lfHeight));
                  }
                  Retype(c.address, "127.0.0.9:4000");
                  // Leaves the address field before the mode box gets its keys.
                  vtest::Key(c.address->edit, VK_TAB);
                  vtest::Key(c.mode, VK_UP);
                  vtest::Key(c.mode, VK_UP);  // "On Driver Start" -> "Never"
                  Press(c.ok);
                },
                dir + "adapter_light.png"),
            1);
  EXPECT_EQ(layout, "");
  EXPECT_EQ(shownAddress, "192.168.0.5");
  EXPECT_EQ(shownMode, "On Driver Start");
  EXPECT_EQ(modes, 3u);
  // The same formula as in the dialog, so the expected height follows the screen's resolution
  // instead of being fixed.
  const std::string tahoma = "Tahoma " + std::to_string(-MulDiv(8, vcore::ScreenVDPI, 72));
  // One entry for each of the three views sampled above.
  EXPECT_EQ(fonts, std::vector<std::string>(3, tahoma));
  EXPECT_EQ(Stored(), (TStored{true, true, "127.0.0.9:4000", 0}));
  // OK without a change: 0, the values stay.
  std::string again;
  // The stored address and mode now exist and equal what the boxes hold, so OK reports no change.
  EXPECT_EQ(Configure([&](vwin::CWindow*, TControls& c) {
              char t[128];
              c.address->GetText(127, t);
              again = std::string(t) + "|" + c.mode->GetItemText(c.mode->GetSelIndex());
              Press(c.ok);
            }),
            0);
  EXPECT_EQ(again, "127.0.0.9:4000|Never");
  // Cancel and the close box after changes: nothing written.
  EXPECT_EQ(Configure([&](vwin::CWindow*, TControls& c) {
              Retype(c.address, "127.0.0.10");
              // Moves from "Never" to "On Configure Dialog", so that Cancel has a changed mode to
              // drop as well as an address.
              vtest::Key(c.mode, VK_DOWN);
              Press(c.cancel);
            }),
            0);
  EXPECT_EQ(Configure([&](vwin::CWindow* w, TControls& c) {
              Retype(c.address, "127.0.0.11");
              vtest::CloseBox(w);
            }),
            0);
  EXPECT_EQ(Stored(), (TStored{true, true, "127.0.0.9:4000", 0}));
  // The dark look, captured to be looked at.
  vcore::LightMode = FALSE;
  vcore::InitScreenParams();
  vcore::CustomizeViewsLook();
  EXPECT_EQ(Configure([&](vwin::CWindow*, TControls& c) { Press(c.cancel); }, dir + "adapter_dark.png"), 0);
  EXPECT_EQ(layout, "");
  vcore::LightMode = TRUE;
  vcore::InitScreenParams();
  vcore::CustomizeViewsLook();
  if (const char* keep = getenv("TAVO_CAPTURE_DIR")) {
    // The pattern takes both pictures, adapter_light.png and adapter_dark.png; without the
    // variable nothing is copied.
    std::system(("cp " + dir + "adapter_*.png " + keep).c_str());
  }
}

// A responder on 127.0.0.1: answers every query with its datagrams; flood keeps
// sending until stopped.
struct TResponder {
  int socket_ = -1;
  uint16_t queryPort = 0, listenPort = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  TResponder(std::vector<std::string> answers, bool flood) {
    socket_ = qdrvtest::BindLoopback(SOCK_DGRAM, &queryPort);
    // Binds only to learn a free port number and closes at once, so that the plug-in can listen
    // there itself.
    close(qdrvtest::BindLoopback(SOCK_DGRAM, &listenPort));
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    b.sin_port = htons(listenPort);
    // 100 ms: recv must wake regularly, or the thread would never see stop when no query comes.
    timeval tv{0, 100000};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The answers and the target address are copied into the thread, but this is captured as a
    // pointer, so the responder must stay where it is until joined.
    thread = std::thread([this, answers, flood, b] {
      while (!stop) {
        char buf[64];
        // A query is 14 bytes long. A timeout gives -1 and also lands here, which leads back to
        // the test of stop.
        if (recv(socket_, buf, sizeof buf, 0) != 14) continue;
        // Sends the whole set once per query; with flood it repeats every 2 ms and looks at stop
        // after each round.
        do {
          for (const std::string& t : answers)
            sendto(socket_, t.data(), t.size(), 0, reinterpret_cast<const sockaddr*>(&b), sizeof b);
          if (flood) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (flood && !stop);
      }
    });
  }
  ~TResponder() {
    // The order matters: the thread uses the socket until it is joined, so the socket is closed
    // last.
    stop = true;
    thread.join();
    close(socket_);
  }
  void Point(uint32_t totalMs) {
    const std::string v = "127.0.0.1," + std::to_string(queryPort) + "," + std::to_string(listenPort) + "," +
                          std::to_string(totalMs);
    setenv("TAVO_CAMNET_DISCOVERY", v.c_str(), 1);
  }
};

TEST_F(CamnetDialog, FindAddsEachAddressOnce) {
  TResponder responder({"ETHADAP_GET_IP;127.0.0.5", "ETHADAP_GET_IP;127.0.0.5", "ETHADAP_GET_IP;127.0.0.6"}, false);
  host.Unload();
  responder.Point(10000);
  ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camnet.so"));
  std::vector<std::string> items;
  std::string shown;
  EXPECT_EQ(Configure([&](vwin::CWindow*, TControls& c) {
              Press(c.find);
              Press(c.find);  // a second Find adds nothing new
              for (uint32_t i = 1; i <= c.address->GetCount(); i++) items.push_back(c.address->GetItemText(i));
              char t[128];
              c.address->GetText(127, t);
              shown = t;
              Press(c.cancel);
            }),
            0);
  EXPECT_EQ(items, (std::vector<std::string>{"192.168.0.5", "127.0.0.5", "127.0.0.6"}));
  EXPECT_EQ(shown, "127.0.0.6");
}

// The same answer keeps coming, so silence can never end the search; the limit of 1500 ms has to.
// The bound of 5 seconds leaves room for a slow machine.
TEST_F(CamnetDialog, FindEndsAgainstAFlood) {
  TResponder responder({"ETHADAP_GET_IP;127.0.0.7"}, true);
  host.Unload();
  responder.Point(1500);
  ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camnet.so"));
  std::chrono::steady_clock::duration took{};
  uint32_t count = 0;
  EXPECT_EQ(Configure([&](vwin::CWindow*, TControls& c) {
              const auto t0 = std::chrono::steady_clock::now();
              Press(c.find);
              // Press returns only after the command is handled, so this spans the whole search.
              took = std::chrono::steady_clock::now() - t0;
              count = c.address->GetCount();
              Press(c.cancel);
            }),
            0);
  EXPECT_EQ(count, 2u);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// At namespace scope because the hook is a plain function and cannot capture a test's locals.
std::vector<std::string> balloonTexts;
BOOLEAN RecordBalloon(void*, const char* title, const char* text, uint32_t, uint32_t) {
  balloonTexts.push_back(std::string(title) + "|" + text);
  // Reports the balloon as shown; CompareFirmware marks a notice for removal at unload only after
  // a successful show.
  return 1;
}

// Mode 1: opening the dialog checks the firmware; the dialog shows the notice.
TEST_F(CamnetDialog, OpeningChecksTheFirmwareInModeOne) {
  qdrvtest::CAdapter adapter;
  adapter.handler = [](uint32_t cmd, const qdrvtest::Bytes&) {
    if (cmd == 1) {
      qdrvtest::Bytes d;
      qdrvtest::Put32(d, 0);
      return qdrvtest::CAdapter::TAnswer{qdrvtest::Reply(cmd, 0, d)};
    }
    // The version is stored low byte first: 0xE8 + 0x03 * 256 = 232 + 768 = 1000.
    return qdrvtest::CAdapter::TAnswer{qdrvtest::Reply(cmd, 0, {0xE8, 0x03, 0, 0, 0})};  // firmware 1000
  };
  const std::string dir = settings.File("site");
  // The line end after 1023 is deliberate: PublishedVersion stops at the first character that is
  // not a digit and still gives 1023.
  ASSERT_EQ(system(("mkdir -p " + dir + "/camneta && printf '1023\r\n' > " + dir + "/camneta/version.txt").c_str()), 0);
  qdrvtest::CUpdateServer server(dir);
  vscan::CRegScannerA reg;
  ASSERT_TRUE(reg.Create(0, "", uint32_t(strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER));
  const std::string a = adapter.Text(), h = server.Host();
  reg.SetKeyStr(HIGH("Host IP"), "Host IP", uint32_t(a.size()), a.c_str());
  // Without this value StartFirmwareCheck returns before it makes any request.
  reg.SetKeyStr(HIGH("Update host"), "Update host", uint32_t(h.size()), h.c_str());
  reg.SetKeyStr(HIGH("Download address"), "Download address", HIGH("http://downloads.test/fw"),
                "http://downloads.test/fw");
  reg.SetKeyCard(HIGH("CheckVersion"), "CheckVersion", 1);
  reg.Done();
  // SetUp loaded the plug-in before these values existed, so it is loaded again. Enumerate follows
  // because the check starts only once the adapter has been found.
  host.Unload();
  ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camnet.so"));
  typedef void (*TEnumerate)(qdrv::TEnumerateCallback);
  reinterpret_cast<TEnumerate>(host.Proc("Enumerate"))([](uint32_t) {});
  balloonTexts.clear();
  vdlg::SetBalloonHook(RecordBalloon, nullptr);
  EXPECT_EQ(Configure([&](vwin::CWindow*, TControls& c) {
              // Waits at most 100 * 30 ms, about 3 seconds, and stops at the first notice. Events
              // must be pumped meanwhile, since the worker's result reaches the dialog as a posted
              // message.
              for (int i = 0; i < 100 && balloonTexts.empty(); i++) vtest::PumpFor(30);
              Press(c.cancel);
            }),
            0);
  vdlg::SetBalloonHook(nullptr, nullptr);
  // Exactly one request, for version.txt; a nonzero Library.processor would have asked for
  // version_arm.txt.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/camneta/version.txt|camneta|close"});
  // 1000 is below 1023, so a notice is due; equal versions would give none.
  EXPECT_EQ(balloonTexts, std::vector<std::string>{
                              "New Zelto Camera Ethernet Adapter firmware available|Adapter firmware version: "
                              "1000\r\nVersion 1023 is available at\r\nhttp://downloads.test/fw"});

  // The notice leaves the tray with the plug-in, and only then.
  static int removed;
  // A static keeps its value when the test is repeated in one process, so it is reset here.
  removed = 0;
  vdlg::SetTrayRemoveHook([](void*) { removed++; }, nullptr);
  // Closing the dialog must leave the notice in the tray.
  EXPECT_EQ(removed, 0);
  host.Unload();
  EXPECT_EQ(removed, 1);
  // This round shows no notice, so its unload has nothing to remove and the count stays at 1.
  ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/camnet.so"));
  host.Unload();
  EXPECT_EQ(removed, 1);
  vdlg::SetTrayRemoveHook(nullptr, nullptr);
}

}  // namespace

