// The guider driven as a user drives it: pulses through the rig camera's
// guide port and the rig mount on one moving test sky (its true shift is the
// rig's own record), calibration, the closed loop, dithering with the imager,
// the panes by pointer and keys.
#include <cmath>
#include "testkit/camtest.h"
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "testkit/script.h"
#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "imagesets/splitview.h"
#include "astrometry/dialogs.h"
#include "devices/camdrv.h"
#include "camera/context.h"
#include "camera/guider.h"
#include "camera/imager.h"
#include "camera/selectcam.h"
#include "camera/interimage.h"
#include "views/vdlg.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "runlib/LibProc.h"
#include "testsupport/testsupport.h"
#include "textdoc/textview.h"
#include "views/vtool.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/clock.h"
#include "win/timescale.h"
#include "win/module.h"

namespace {

using camtest::Captures;
using camtest::On;
using camtest::TRigClear;
using camtest::TRigLog;
using TBoxes = vtest::CBoxScript;
using camtest::TRigSet;

using qcamtool::CGuiderWindow;
using TRigSetReal = void (*)(const char*, double);
using TSkyPulse = void (*)(int32_t, int32_t);
using TLinkSky = void (*)(TSkyPulse);



// The tool box button of the index, clicked where it is drawn.
void PressTool(vtool::CToolBox* box, uint32_t index) {
  EXPECT_TRUE(vtest::ClickToolButton(box, index)) << "no tool " << index;
}

size_t Count(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (size_t p = 0, q; p < text.size(); p = q + 1) {
    q = text.find('\n', p);
    if (q == std::string::npos) q = text.size();
    const std::string l = text.substr(p, q - p);
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  }
  return out;
}


// The host's ticks and timers run k times as fast while it lives: seconds of
// guide pulses pass in a fraction of them.
class CFastClock {
 public:
  explicit CFastClock(double k) : old(SetWinTimeScale(k)) {}
  ~CFastClock() { SetWinTimeScale(old); }
  CFastClock(const CFastClock&) = delete;
  CFastClock& operator=(const CFastClock&) = delete;

 private:
  double old;
};

// The rig: the guide camera (0), optionally an imaging camera (1) and the mount.
class GuiderTest : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_guider"};
  std::string folder = lists.Path();
  struct TRig {
    std::string path;
    HMODULE module;
  };
  std::vector<TRig> rigs;  // guide camera, mount, imaging camera
  TBoxes boxes;
  virtual bool WithImager() const { return false; }
  // Keys of the imaging camera that must be set before it is opened.
  virtual void ImagerKeys() {}

  HMODULE Load(const std::string& name, const std::string& copy) {
    std::string to = folder + "/" + copy + ".so";
    EXPECT_TRUE(devtest::CopyPlugin(name, to));
    HMODULE m = LoadLibraryA(to.c_str());
    rigs.push_back({to, m});
    return m;
  }
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    Load("rigcam", "guide_rig");
    Load("rigmount", "mount_rig");
    if (WithImager()) Load("rigcam", "imager_rig");
    // A 320 x 240 sky of 12 stars moving 2 px per second of pulse along
    // 30 and 120 degrees.
    Set(0, "sky", 11);
    Set(0, "width", 320);
    Set(0, "depth", 240);
    Set(0, "stars", 12);
    Set(0, "guidestar", 60000);
    Real(0, "rate", 2);
    Real(0, "raangle", 30);
    Real(0, "decangle", 120);
    Set(1, "bool7", 1);
    Real(1, "dec", 0.35);
    if (WithImager()) Set(2, "sky", 5), ImagerKeys();
    std::string list = "[Camera]\nGuide = " + rigs[0].path + "\n";
    if (WithImager()) list += "Imager = " + rigs[2].path + "\n";
    list += "[Telescope]\nMount = " + rigs[1].path + "\n";
    std::ofstream(folder + "/tavo.ini") << list;
    appcore::SetDriverListPath((folder + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    boxes.answerFiles = true;
    boxes.Install();
    GetProcAddressAs<TLinkSky>(rigs[1].module, "RigLinkSky")(
        GetProcAddressAs<TSkyPulse>(rigs[0].module, "RigSkyPulse"));
    // The first camera would be the imager: it is the guider here.
    qcamdrv::CDriverClassListElem* guide = nullptr;
    qcamdrv::CDriverClassListElem* imager = nullptr;
    qcamdrv::CDriverClassListElem* c = nullptr;
    for (BOOLEAN ok = app->cameraClasses.GetFirst(&c); ok; ok = app->cameraClasses.GetNext(&c)) {
      if (c->Module == rigs[0].module) guide = c;
      if (WithImager() && c->Module == rigs[2].module) imager = c;
    }
    ASSERT_NE(guide, nullptr);
    app->SelectGuiderDriver(guide->Module, static_cast<qcamdrv::CDriverInstanceListElem*>(guide->Instances.first));
    if (imager)
      app->SelectImagerDriver(imager->Module, static_cast<qcamdrv::CDriverInstanceListElem*>(imager->Instances.first));
    auto* mounts = static_cast<qteldrv::CDriverClassListElem*>(app->telescopeClasses.first);
    ASSERT_NE(mounts, nullptr);
    app->settings.Telescope.Driver.UseSelectedDriver = 0;
    app->SelectTelescopeDriver(static_cast<qteldrv::CDriverInstanceListElem*>(mounts->Instances.first)->Driver);
    vtest::PumpUntilIdle();
    ASSERT_NE(app->guiderDriver, nullptr);
    ASSERT_NE(app->telescopeDriver, nullptr);
  }
  void TearDown() override {
    for (uint32_t t : {qcamtool::GuiderTool, qcamtool::ImagerTool})
      if (app && app->tools[t]) app->tools[t]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
    boxes.Remove();
    for (const TRig& r : rigs) FreeLibrary(r.module);
    appcore::SetDriverListPath(nullptr);
  }
  void Set(size_t rig, const char* key, long long v) {
    GetProcAddressAs<TRigSet>(rigs.at(rig).module, "RigSet")(key, v);
  }
  void Real(size_t rig, const char* key, double v) {
    GetProcAddressAs<TRigSetReal>(rigs.at(rig).module, "RigSetReal")(key, v);
  }
  double Get(size_t rig, const char* key) {
    using TGet = double (*)(const char*);
    return GetProcAddressAs<TGet>(rigs.at(rig).module, "RigGet")(key);
  }
  std::string Log(size_t rig = 0) {
    static char buf[1 << 20];
    GetProcAddressAs<TRigLog>(rigs.at(rig).module, "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  void ClearLog(size_t rig = 0) { GetProcAddressAs<TRigClear>(rigs.at(rig).module, "RigClearLog")(); }
  CGuiderWindow* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::GuiderTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CGuiderWindow*>(app->tools[qcamtool::GuiderTool]);
  }

 public:
  static std::string LogText(CGuiderWindow* w) {
    textdoc::CTextView* t = w->pane->log;
    std::string all(size_t(t->length) + 2, '\0');
    all.resize(size_t(t->CopyText(&all[0], all.size() - 1)));
    return all;
  }
};

// The executor

// A receiver whose view timers the test reads.
class CTimerSink : public view::CView {
 public:
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evViewTimer) view::ForgetTimerId(this, e->code);
    if (e->type & vcore::evCommandMask) StopEvent(e);
  }
  uint32_t Period(uint32_t id) const {
    view::TTimerInfo t[256];
    const uint32_t n = view::ListTimers(t, 256);
    for (uint32_t i = 0; i < n && i < 256; ++i)
      if (t[i].handler == this && t[i].id == id && t[i].type == vcore::evViewTimer) return t[i].period;
    return 0;
  }
};

struct TPulseCase {
  const char* name;
  double ra, dec;
  uint32_t timer, device;
  double backlashRA, backlashDec;
  uint8_t positiveRA, positiveDec;
  // The commands sent, in order (R.A. ms, Dec. ms), each through its own call
  // with the rest the call before left; the first call's timer period.
  std::vector<std::pair<int32_t, int32_t>> commands;
  uint32_t period;
};

TEST_F(GuiderTest, PulsesSumToWhatWasAskedOnBothDevicesAndNeverWrap) {
  const TPulseCase cases[] = {
      {"calibration pair", 1.5, -2.0, 11, 1, 0, 0, 0, 0, {{1500, -2000}}, 2100},
      {"calibration pair by mount", 1.5, -2.0, 11, 2, 0, 0, 0, 0, {{1500, -2000}}, 2100},
      {"under a millisecond", 0.0004, -0.0004, 11, 1, 0, 0, 0, 0, {{0, 0}}, 100},
      {"first positive gets backlash", 2.0, -1.0, 11, 1, 0.5, 0.5, 0, 0, {{2500, -1000}}, 2600},
      {"reversal after positive", -1.0, 1.0, 11, 1, 0.25, 0.25, 1, 1, {{-1250, 1000}}, 1350},
      {"guide step capped at 32 s", 40, -40, 15, 1, 0, 0, 1, 0, {{32000, -32000}, {8000, -8000}}, 32100},
      {"capped step with backlash", 40, 0, 15, 1, 0.5, 0, 0, 0, {{32500, 0}, {8000, 0}}, 32600},
      {"40 s calibration pulse", 40, 0, 11, 1, 0, 0, 1, 0, {{32767, 0}, {7233, 0}}, 32867},
      {"-40 s calibration pulse", -40, 0, 12, 1, 0, 0, 0, 0, {{-32767, 0}, {-7233, 0}}, 32867},
      {"32 s plus a second of backlash", 32, -32, 15, 1, 1, 1, 0, 1, {{32767, -32767}, {233, -233}}, 32867},
      {"40 s by mount is one command", 40, 0, 11, 2, 0, 0, 1, 0, {{40000, 0}}, 40100},
  };
  for (const TPulseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog(0);
    ClearLog(1);
    auto* sink = new CTimerSink;
    sink->Init(vcom::CRect());
    double remainRA = 99, remainDec = 99;
    uint8_t pRA = c.positiveRA, pDec = c.positiveDec;
    double ra = c.ra, dec = c.dec;
    for (size_t i = 0; i < c.commands.size(); ++i) {
      ASSERT_TRUE(qcamtool::MoveTelescope(ra, dec, c.timer, c.device, c.backlashRA, c.backlashDec, sink, &remainRA,
                                          &remainDec, &pRA, &pDec));
      if (i == 0) {
        EXPECT_EQ(sink->Period(c.timer), c.period);
      }
      ra = remainRA, dec = remainDec;
    }
    EXPECT_EQ(remainRA, 0);
    EXPECT_EQ(remainDec, 0);
    const char* verb = c.device == 1 ? "MoveTelescope " : "PulseGuide ";
    const size_t rig = c.device == 1 ? 0 : 1;
    devtest::PumpUntil([&] { return Lines(Log(rig), verb).size() >= c.commands.size(); }, 3000);
    const std::vector<std::string> sent = Lines(Log(rig), verb);
    ASSERT_EQ(sent.size(), c.commands.size()) << Log(rig);
    double sumRA = 0, sumDec = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      int a = 0, b = 0;
      ASSERT_EQ(sscanf(sent[i].c_str() + strlen(verb), "%d %d", &a, &b), 2);
      EXPECT_EQ(a, c.commands[i].first) << i;
      EXPECT_EQ(b, c.commands[i].second) << i;
      EXPECT_GE(a * (c.ra >= 0 ? 1 : -1), 0) << "the sign never flips";
      EXPECT_GE(b * (c.dec >= 0 ? 1 : -1), 0) << "the sign never flips";
      sumRA += a, sumDec += b;
    }
    // What was asked, plus the backlash of a reversal.
    const double wantRA = std::fabs(c.ra) < 0.0005 ? 0 : c.ra * 1000 + ((c.ra > 0) != (c.positiveRA != 0) ? (c.ra > 0 ? 1 : -1) * c.backlashRA * 1000 : 0);
    const double wantDec = std::fabs(c.dec) < 0.0005 ? 0 : c.dec * 1000 + ((c.dec > 0) != (c.positiveDec != 0) ? (c.dec > 0 ? 1 : -1) * c.backlashDec * 1000 : 0);
    EXPECT_NEAR(sumRA, wantRA, 0.5);
    EXPECT_NEAR(sumDec, wantDec, 0.5);
    EXPECT_EQ(pRA, c.ra > 0 ? 1 : c.ra < 0 ? 0 : c.positiveRA);
    app->guiderDriver->ForgetReceiver(sink);
    sink->Done();
    delete sink;
  }
}

TEST_F(GuiderTest, RefusedPulsesArmNothingAndLeaveTheDirectionAlone) {
  struct TCase {
    const char* name;
    uint32_t device;
    std::function<void()> arrange;
  } const cases[] = {
      {"camera without guide port", 1, [this] { Set(0, "guideport", 0); }},
      {"mount without pulse guiding", 2, [this] { Set(1, "bool7", 0); }},
      {"mount refusing the pulse", 2, [this] { Set(1, "pulsefail", 1); }},
      {"no such device", 3, [] {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Set(0, "guideport", 1);
    Set(1, "bool7", 1);
    Real(1, "dec", 0.35);
    Set(1, "pulsefail", 0);
    c.arrange();
    auto* sink = new CTimerSink;
    sink->Init(vcom::CRect());
    double rRA = 1.5, rDec = 2.5;
    uint8_t pRA = 0, pDec = 1;
    EXPECT_FALSE(qcamtool::MoveTelescope(3, -3, 11, c.device, 1, 1, sink, &rRA, &rDec, &pRA, &pDec));
    EXPECT_EQ(sink->Period(11), 0u);
    EXPECT_EQ(pRA, 0);
    EXPECT_EQ(pDec, 1);
    EXPECT_EQ(rRA, 1.5);
    app->guiderDriver->ForgetReceiver(sink);
    sink->Done();
    delete sink;
  }
}

TEST(GuiderDither, WalksRowsColumnsAndRandomWithinTheRange) {
  struct TCase {
    uint32_t method;
    int32_t range, step;
    std::vector<std::pair<int32_t, int32_t>> walk;
  } const cases[] = {
      {2, 7, 3, {{3, 0}, {6, 0}, {-7, 3}, {-4, 3}, {-1, 3}, {2, 3}, {5, 3}, {-7, 6}, {-4, 6}}},
      {3, 7, 3, {{0, 3}, {0, 6}, {3, -7}, {3, -4}}},
      {2, 3, 2, {{2, 0}, {-3, 2}, {-1, 2}, {1, 2}, {3, 2}, {-3, -3}}},
      {1, 7, 3, {{0, 0}, {0, 0}}},
  };
  for (const TCase& c : cases) {
    int32_t x = 0, y = 0;
    for (size_t i = 0; i < c.walk.size(); ++i) {
      qcamtool::CalculateDitherOffsets(c.method, c.range, c.step, &x, &y);
      EXPECT_EQ(x, c.walk[i].first) << c.method << " step " << i;
      EXPECT_EQ(y, c.walk[i].second) << c.method << " step " << i;
    }
  }
  Lib::SeedRandom(77);
  int32_t x = 0, y = 0, lo = 0, hi = 0;
  for (int i = 0; i < 500; ++i) {
    qcamtool::CalculateDitherOffsets(4, 5, 1, &x, &y);
    lo = std::min({lo, x, y}), hi = std::max({hi, x, y});
  }
  EXPECT_EQ(lo, -5);
  EXPECT_EQ(hi, 4) << "each is 0 to 2R - 1, less R";
}

TEST(GuiderBinning, SplitsIntoHardwareAndSoftwareBinning) {
  struct TCase {
    int32_t b, max, h, f;
  } const cases[] = {{1, 2, 1, 1}, {2, 2, 2, 1}, {4, 3, 2, 2}, {3, 2, 1, 3}, {4, 2, 2, 2}, {3, 1, 1, 3}};
  for (const TCase& c : cases) {
    int32_t h = 0, f = 0;
    qcamtool::SplitBinning(c.b, c.max, &h, &f);
    EXPECT_EQ(h, c.h) << c.b << " on " << c.max;
    EXPECT_EQ(f, c.f) << c.b << " on " << c.max;
  }
}

TEST(GuiderPulseLength, RoundsHalfAwayFromZero) {
  const std::pair<double, int32_t> cases[] = {{-2.0, -2000}, {2.0, 2000}, {1.5, 1500}, {0.0004, 0}, {-0.0004, 0},
                                              {0.0005, 1},   {-0.0005, -1}, {-1.9995, -2000}};
  for (const auto& c : cases) EXPECT_EQ(qcamtool::PulseMilliseconds(c.first), c.second) << c.first;
}

// The history plot and the log

TEST(GuiderHistory, PointsAndGridFollowTheSettings) {
  qcamtool::CGuiderHistoryView v;
  vcom::CRect r;
  r.Init(0, 0, 404, 124);
  v.Init(r);
  ASSERT_EQ(v.width, 400);
  ASSERT_EQ(v.height, 120);
  const uint32_t now = GetTickCount();
  v.UpdatePoints(now);
  EXPECT_EQ(v.PointCount(), 0) << "cleared samples are not drawn";
  v.AddSample(1.0, -1.0);
  v.UpdatePoints(GetTickCount());
  ASSERT_EQ(v.PointCount(), 1);
  EXPECT_EQ(v.px[0], 402);
  EXPECT_EQ(v.pyRA[0], 20 + 60 + 2) << "ky = 120 / 6 per px";
  EXPECT_EQ(v.pyDec[0], -19 + 60 + 2) << "trunc(-20 + 0.5)";
  for (int i = 0; i < 250; ++i) v.AddSample(0.1 * i, 0);
  v.UpdatePoints(GetTickCount());
  EXPECT_EQ(v.PointCount(), 200) << "all 200 recent samples are drawn";
  struct TCase {
    int32_t history, range, width;
    int32_t vertical, horizontal;
  } const cases[] = {
      {480, 3, 400, 7, 4},   // one line a minute, two either side
      {60, 3, 400, 0, 4},    // a minute or less: no vertical lines
      {120, 1, 400, 1, 0},   // range 1: no horizontal lines
      {1200, 1, 10, 0, 0},  // lines under a pixel apart are not drawn
      {1200, 1, 20, 19, 0},
      {480, 15, 400, 7, 28},
  };
  for (const TCase& c : cases) {
    v.history = c.history, v.range = c.range;
    vcom::CRect n;
    n.Init(0, 0, c.width + 4, 124);
    v.NewRect(n);
    int32_t xs[512], ys[64], nx = 0, ny = 0;
    v.GridLines(xs, &nx, 512, ys, &ny, 64);
    EXPECT_EQ(nx, c.vertical) << c.history << " s on " << c.width << " px";
    EXPECT_EQ(ny, c.horizontal) << c.range << " px";
    for (int32_t i = 0; i < nx; ++i) EXPECT_GT(xs[i], 2);
  }
  v.Done();
}

// A cleared history draws nothing however long ago the machine booted, and
// samples either side of the tick count's wrap keep their order and spacing.
TEST(GuiderHistory, ClearedSamplesAreEmptyWhateverTheUptime) {
  const ULONGLONG real = GetTickCount64();
  struct TCase {
    const char* uptime;
    ULONGLONG ticks;
  } const cases[] = {{"a minute", 60000}, {"49 days", 0x100000000ULL - 3000}};
  for (const TCase& c : cases) {
    SetWinTickOffset(LONGLONG(c.ticks) - LONGLONG(real));
    qcamtool::CGuiderHistoryView v;
    vcom::CRect r;
    r.Init(0, 0, 404, 124);
    v.Init(r);  // history 480 s: 400 px for 480,000 ms
    v.UpdatePoints(GetTickCount());
    EXPECT_EQ(v.PointCount(), 0) << "booted " << c.uptime << " ago";
    v.AddSample(1.0, 0);
    SetWinTickOffset(LONGLONG(c.ticks + 6000) - LONGLONG(real));  // six seconds later
    v.AddSample(2.0, 0);
    v.UpdatePoints(GetTickCount());
    ASSERT_EQ(v.PointCount(), 2) << "booted " << c.uptime << " ago";
    EXPECT_EQ(v.px[0], 402);
    EXPECT_NEAR(v.px[1], 402 - 5, 1) << "6 s at 1.2 s a pixel, booted " << c.uptime << " ago";
    v.Done();
  }
  SetWinTickOffset(0);
}

// The guider window, its panes and its log by pointer and keys.
TEST_F(GuiderTest, PanesLayOutHideShowAndSplit) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  EXPECT_STREQ(w->title, "Guider: Rig Camera (connected)");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/guider_guiding.png").c_str()));
  p->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/guider_calibration.png").c_str()));
  p->tab->SelectPage(1);

  // Splitters: the first bar keeps two minimum sections below it.
  const int32_t H = w->pane->rect.height, B = qaddtool::SplitWidth, M = 108 * vcore::ScreenVDPI / 96;
  ASSERT_GE(H, 3 * M + 2 * B) << "the saved window is tall enough";
  vtest::Drag(w->pane->bar1, 10, 2, 10, 2 - w->pane->bar1->rect.top + 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Guider.HorizontalSplitPosition1, M) << "not above the minimum";
  vtest::Drag(w->pane->bar2, 10, 2, 10, H);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Guider.HorizontalSplitPosition2, H - B - M);
  EXPECT_EQ(w->pane->toolbox->rect.top, H - M) << "toolbox and log keep their minimum";
  EXPECT_EQ(vtest::LayoutReport(w), "");

  // Hiding shrinks the window to the parameter pane; showing restores it.
  const vcom::CRect before = w->rect;
  vtest::Press(p->paneButton);
  EXPECT_FALSE(app->settings.Guider.LeftPaneVisible);
  EXPECT_EQ(w->pane->rect.width, w->pane->paramsW);
  EXPECT_EQ(w->rect.left + w->rect.width, before.left + before.width) << "the right edge stays";
  EXPECT_EQ(std::string(p->paneButton->text), "<<< Show Pane");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/guider_hidden.png").c_str()));
  vtest::Press(p->paneButton);
  EXPECT_TRUE(app->settings.Guider.LeftPaneVisible);
  EXPECT_EQ(w->rect.width, before.width) << before.left << " " << w->rect.left;
  EXPECT_EQ(w->rect.height, before.height);
  EXPECT_EQ(vtest::LayoutReport(w), "");

  // A pane lower than three sections (the window's own minimum keeps it
  // above): image and history get what is left.
  const vcom::CRect tall = w->pane->rect;
  vcom::CRect low = tall;
  low.height = 3 * M + B;
  w->pane->NewRect(low);
  EXPECT_EQ(app->settings.Guider.HorizontalSplitPosition2, low.height - B - M);
  EXPECT_EQ(app->settings.Guider.HorizontalSplitPosition1, low.height - 2 * B - 2 * M);
  w->pane->NewRect(tall);
}

TEST_F(GuiderTest, FrameAndBinningBoxesStayInsideTheChip) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  appcore::TCameraWork& g = app->settings.GuiderCamera;
  EXPECT_EQ(g.FrameW, 320);
  EXPECT_EQ(g.FrameD, 240);
  struct TCase {
    vcont::CIntegerCountBox* box;
    const char* typed;
    int32_t x, y, wd, ht;
  } const frames[] = {
      {p->frameWBox, "500", 0, 0, 320, 240},  // wider than the chip
      {p->frameXBox, "100", 0, 0, 320, 240},  // no room beside the whole width
      {p->frameWBox, "200", 0, 0, 200, 240},
      {p->frameXBox, "100", 100, 0, 200, 240},
      {p->frameXBox, "300", 120, 0, 200, 240},  // x pulled back
      {p->frameDBox, "100", 120, 0, 200, 100},
      {p->frameYBox, "200", 120, 140, 200, 100},
  };
  for (const TCase& c : frames) {
    vtest::TypeOver(c.box->edit, c.typed, vtest::kTypeEnter);
    EXPECT_EQ(g.FrameX, c.x) << c.typed;
    EXPECT_EQ(g.FrameY, c.y) << c.typed;
    EXPECT_EQ(g.FrameW, c.wd) << c.typed;
    EXPECT_EQ(g.FrameD, c.ht) << c.typed;
    EXPECT_EQ(p->frameXBox->GetValue(), g.FrameX) << "written back";
    EXPECT_EQ(p->frameWBox->GetValue(), g.FrameW) << "written back";
  }
  // Binning on a 1280 x 960 chip.
  g.ChipW = 1280, g.ChipD = 960;
  g.FrameX = 100, g.FrameY = 50, g.FrameW = 640, g.FrameD = 480;
  p->ShowFrame();
  vtest::TypeOver(p->binXBox->edit, "2", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "2", vtest::kTypeEnter);
  EXPECT_EQ(g.FrameX, 50);
  EXPECT_EQ(g.FrameY, 25);
  EXPECT_EQ(g.FrameW, 320);
  EXPECT_EQ(g.FrameD, 240);
  EXPECT_EQ(p->frameWBox->maximum, 640);
  vtest::TypeOver(p->binXBox->edit, "1", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "1", vtest::kTypeEnter);
  EXPECT_EQ(g.FrameX, 100);
  EXPECT_EQ(g.FrameY, 50);
  EXPECT_EQ(g.FrameW, 641) << "grows by one";
  EXPECT_EQ(g.FrameD, 481);
  vtest::Press(p->fullFrameButton);
  EXPECT_EQ(g.FrameW, 1280);
  EXPECT_EQ(g.FrameD, 960);
  // Binning typed outside 1..4 ends inside it, and the frame still fits the chip.
  for (const char* typed : {"0", "9", "-3"}) {
    vtest::TypeOver(p->binXBox->edit, typed, vtest::kTypeEnter);
    EXPECT_GE(g.BinX, 1) << typed;
    EXPECT_LE(g.BinX, 4) << typed;
    EXPECT_EQ(p->binXBox->GetValue(), g.BinX) << typed;
    EXPECT_LE(g.FrameX + g.FrameW, g.ChipW / g.BinX) << typed;
  }
}

// A camera without shutter: the reminder's three lines whole; and Stop Exp.
// leaves no "Exposing" in the status line.
TEST_F(GuiderTest, TheShutterReminderIsWholeAndStopClearsTheStatus) {
  Set(0, "shutter", 0);
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  p->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  boxes.seen.clear();
  vtest::Press(p->takeDarkButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->kind == qcamtool::geIdle; }, 10000));
  EXPECT_NE(boxes.All().find("Selected camera has no shutter\nCover the telescope before\nexposing dark frame, please."),
            std::string::npos)
      << boxes.All();
  boxes.seen.clear();
  p->tab->SelectPage(1);
  vtest::PumpUntilIdle();
  vtest::Press(p->startExpButton);
  EXPECT_NE(boxes.All().find("Selected camera has no shutter\nUncover the telescope before\n"
                             "exposing light or flat image, please."),
            std::string::npos)
      << boxes.All();
  EXPECT_NE(std::string(p->statusText->Text()).find("Exposing guider light image..."), std::string::npos);
  ASSERT_TRUE(On(p->stopExpButton));
  vtest::Press(p->stopExpButton);
  EXPECT_EQ(std::string(p->statusText->Text()).find("Exposing"), std::string::npos) << p->statusText->Text();
  EXPECT_FALSE(w->IsExposureRunning());
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(GuiderTest, StarSearchButtonEditsTheGuidingSearchOnly) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  appcore::TMainSettings& m = app->settings.Main;
  m.Aperture = 11, m.GuiderAperture = 5;
  m.DeviationCount = 3, m.GuiderDeviationCount = 4;
  bool seen = false;
  {
    settest::CScript script;
    script.Then([&] {
      auto* d = dynamic_cast<qamtool::CSearchParamsDialog*>(vtest::FocusWindow());
      if (!d) return false;
      seen = true;
      EXPECT_STREQ(d->title, "Star search parameters for Guiding");
      EXPECT_EQ(vtest::LayoutReport(d), "");
      EXPECT_STREQ(d->aperture->edit->Text(), "11");  // the diameter of 5
      vtest::TypeOver(d->aperture->edit, "15", vtest::kTypeEnter);
      vtest::TypeOver(d->deviation->edit, "2.5", vtest::kTypeEnter);
      view::CView* ok = vtest::FindViewAt(d, 272 + 40, 136 + 10);
      EXPECT_NE(ok, nullptr);
      if (ok) vtest::Click(ok, 40, 10);
      return true;
    });
    w->pane->params->tab->SelectPage(1);
    vtest::Press(w->pane->params->starSearchButton);
    vtest::PumpUntilIdle();
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(m.GuiderAperture, 7);
  EXPECT_DOUBLE_EQ(m.GuiderDeviationCount, 2.5);
  EXPECT_EQ(m.Aperture, 11) << "the images' search is not the guider's";
  EXPECT_DOUBLE_EQ(m.DeviationCount, 3);
}

TEST_F(GuiderTest, LogLinesKeepWholeCharactersAndSaveAndClear) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "\xC3\xA9";  // 400 bytes of e-acute
  w->Log(longText.c_str());
  const std::string last = w->pane->lastLine;
  EXPECT_LE(last.size(), 255u);
  EXPECT_GT(last.size(), 250u);
  EXPECT_EQ(last[0], '[');
  const std::string check = testsupport::Run("/usr/bin/python3 -c \"import sys; sys.stdin.buffer.read().decode('utf-8'); print('ok')\" <<'EOF'\n" + last + "\nEOF");
  EXPECT_EQ(check, "ok\n") << "no character cut in two";
  w->Log("Guider image exposed.");
  EXPECT_NE(LogText(w).find("] Guider image exposed."), std::string::npos);
  EXPECT_NE(std::string(w->pane->params->statusText->Text()).find("Guider image exposed."), std::string::npos);
  const std::string saved = dir + "/guide.log";
  boxes.file = saved;
  PressTool(w->pane->toolbox, 0);
  vtest::PumpUntilIdle();
  EXPECT_NE(testsupport::ReadFile(saved).find("Guider image exposed."), std::string::npos);
  PressTool(w->pane->toolbox, 1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(LogText(w).find("Guider image exposed."), std::string::npos);
}

// The closed loop on the rig

// The exposures the guide camera logged: true shift and seen shift.
struct TSky {
  double tx, ty, sx, sy;
};
std::vector<TSky> SkyLines(const std::string& log) {
  std::vector<TSky> out;
  for (const std::string& l : Lines(log, "Sky ")) {
    TSky s{};
    if (sscanf(l.c_str(), "Sky %lf %lf %lf %lf", &s.tx, &s.ty, &s.sx, &s.sy) == 4) out.push_back(s);
  }
  return out;
}

class GuiderLoopTest : public GuiderTest {
 protected:
  // Short exposures on a sky clock running 8 times as fast: 0.4 s of drift a frame.
  void Drifting() {
    Real(0, "driftx", 0.24);
    Real(0, "drifty", 0.18);
    Real(0, "clockscale", 8);
    Real(0, "seeing", 0.2);
    Real(0, "seeingseed", 21);
    appcore::TGuiderSettings& s = app->settings.Guider;
    s.GuiderExposureTime = 0.05;
    s.SettleTime = 0;
    s.Guide.MaxPulseRA = s.Guide.MaxPulseDec = 5;
  }
  void TrueCalibration(double raAngle, double decAngle) {
    appcore::TGuideParams& p = app->settings.Guider.Guide;
    p.ScaleRA = p.ScaleDec = 2;
    p.AngleRA = raAngle, p.AngleDec = decAngle;
  }
  // Guides until the camera took n frames; the frames of the run.
  std::vector<TSky> Guide(CGuiderWindow* w, size_t n) {
    ClearLog(0);
    vtest::Press(w->pane->params->startGuidingButton);
    EXPECT_TRUE(w->IsExposureRunning());
    EXPECT_TRUE(devtest::PumpUntil([&] { return SkyLines(Log(0)).size() >= n || !w->guiding; }, 60000));
    EXPECT_TRUE(w->guiding) << LogText(w);
    vtest::Press(w->pane->params->stopGuidingButton);
    return SkyLines(Log(0));
  }
  // The rms of the true star about the reference as the guider saw it.
  static double Rms(const std::vector<TSky>& f, size_t from) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < f.size(); ++i, ++n)
      sum += std::pow(f[i].tx - f[0].sx, 2) + std::pow(f[i].ty - f[0].sy, 2);
    return n ? std::sqrt(sum / double(n)) : 1e9;
  }
};

TEST_F(GuiderLoopTest, CalibratesThroughTheGuidePortWithinTheTruth) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  Real(0, "clockscale", 1);
  Real(0, "seeingseed", 23);
  // 40 s of pulses on the host's clock, 5 s on the wall.
  CFastClock fast(8);
  settest::CScript script;
  bool answered = false;
  // The dialog: 10 s pulses typed in, Yes clicked.
  script.Then([&] {
    auto* d = dynamic_cast<qcamtool::CGuiderGuidingCalibrate*>(vtest::FocusWindow());
    if (!d) return false;
    EXPECT_EQ(vtest::LayoutReport(d), "");
    EXPECT_TRUE(vtest::CaptureWindow(d, (Captures() + "/guider_calibrate_dialog.png").c_str()));
    vtest::TypeOver(d->raBox->edit, "10", vtest::kTypeEnter);
    vtest::TypeOver(d->decBox->edit, "10", vtest::kTypeEnter);
    answered = true;
    d->Send(vcore::evCommand, 6, nullptr);
    return true;
  });
  w->pane->params->tab->SelectPage(2);
  ClearLog(0);
  vtest::Press(w->pane->params->calibrateButton);
  ASSERT_TRUE(answered);
  ASSERT_TRUE(devtest::PumpUntil([&] {
    const std::string t = LogText(w);
    return t.find("Guiding calibration succeeded ---") != std::string::npos ||
           t.find("Guiding calibration failed") != std::string::npos;
  }, 90000));
  const std::string text = LogText(w);
  EXPECT_NE(text.find("Guiding calibration succeeded ---"), std::string::npos) << text;
  const appcore::TGuideParams& p = app->settings.Guider.Guide;
  EXPECT_EQ(p.CalibratePulseRA, 10);
  // The star moves along 30 and 120 degrees; the offset is taken back to the reference.
  EXPECT_NEAR(p.ScaleRA, 2, 0.04);
  EXPECT_NEAR(p.ScaleDec, 2, 0.04);
  EXPECT_NEAR(p.AngleRA, -150, 1) << text;
  EXPECT_NEAR(p.AngleDec, -60, 1) << text;
  EXPECT_DOUBLE_EQ(w->pane->params->speedRABox->GetValue(), p.ScaleRA);
  EXPECT_EQ(p.CalibrateScaleRA, p.ScaleRA);
  // Four frames: each axis a reference and a frame after its pulse.
  EXPECT_EQ(SkyLines(Log(0)).size(), 4u);
}

struct TLoopCase {
  const char* name;
  uint32_t device, method;
  bool pierFlip;
};

TEST_F(GuiderLoopTest, HoldsTheStarAgainstDriftOnEveryDeviceAndMethod) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  CFastClock fast(8);
  // Unguided the star walks off.
  ClearLog(0);
  vtest::Press(w->pane->params->startExpButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return SkyLines(Log(0)).size() >= 60; }, 60000));
  vtest::Press(w->pane->params->stopExpButton);
  const std::vector<TSky> free = SkyLines(Log(0));
  EXPECT_GT(std::hypot(free[59].tx - free[0].tx, free[59].ty - free[0].ty), 5);
  const TLoopCase cases[] = {
      {"guide port, brightest star", 1, 1, false},
      {"mount, brightest star", 2, 1, false},
      {"guide port, triangles", 1, 2, false},
      {"after a pier flip", 1, 1, true},
      {"triangles after a pier flip", 1, 2, true},
  };
  for (const TLoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    appcore::TGuiderSettings& s = app->settings.Guider;
    s.GuiderDevice = c.device;
    s.GuiderMethod = c.method;
    w->pane->params->deviceCombo->SetSelIndex(c.device);
    // Triangles measure image minus reference: the calibration made with them
    // holds the angles turned by 180 degrees.
    TrueCalibration(c.method == 2 ? 30 : -150, c.method == 2 ? 120 : -60);
    if (c.pierFlip) {
      Real(0, "raangle", 210);
      Real(0, "decangle", 300);
      w->pane->params->tab->SelectPage(2);
      vtest::Press(w->pane->params->pierFlipCheck);
      w->pane->params->tab->SelectPage(1);
      EXPECT_TRUE(s.Guide.GEMSwap);
    }
    ClearLog(1);
    const std::vector<TSky> f = Guide(w, 60);
    ASSERT_GE(f.size(), 60u);
    EXPECT_LE(Rms(f, 5), 0.3) << LogText(w);
    // The corrections went where the device says.
    EXPECT_GT(Count(c.device == 2 ? Log(1) : Log(0), c.device == 2 ? "PulseGuide" : "MoveTelescope"), 20u);
    EXPECT_EQ(Count(c.device == 2 ? Log(0) : Log(1), c.device == 2 ? "MoveTelescope" : "PulseGuide"), 0u);
    if (c.pierFlip) {
      w->pane->params->tab->SelectPage(2);
      vtest::Press(w->pane->params->pierFlipCheck);
      w->pane->params->tab->SelectPage(1);
      Real(0, "raangle", 30);
      Real(0, "decangle", 120);
    }
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/guider_converged.png").c_str()));
}

TEST(GuiderStep, PulsesFromOffsetsFollowScaleAngleAndPierSide) {
  appcore::TGuideParams base{};
  base.ScaleRA = base.ScaleDec = 2;
  base.AngleRA = 0, base.AngleDec = 90;
  base.Aggressivity = 100;
  struct TCase {
    const char* name;
    double dx, dy;
    std::function<void(appcore::TGuideParams&)> change;
    double eR, eD, pR, pD;
  } const cases[] = {
      {"along R.A.", 3, 0, [](appcore::TGuideParams&) {}, -3, 0, -1.5, 0},
      {"along Dec.", 0, -4, [](appcore::TGuideParams&) {}, 0, 4, 0, 2},
      {"scale R.A. 0", 3, 4, [](appcore::TGuideParams& p) { p.ScaleRA = 0; }, 0, -4, 0, -2},
      {"scale Dec. 0", 3, 4, [](appcore::TGuideParams& p) { p.ScaleDec = 0; }, -3, 0, -1.5, 0},
      {"pier flipped since calibration", 3, 4, [](appcore::TGuideParams& p) { p.GEMSwap = 1; }, 3, 4, 1.5, 2},
      {"flipped at calibration too", 3, 4, [](appcore::TGuideParams& p) { p.GEMSwap = p.CalibrateGEMSwap = 1; }, -3,
       -4, -1.5, -2},
      {"half aggressivity", 3, 0, [](appcore::TGuideParams& p) { p.Aggressivity = 50; }, -3, 0, -0.75, 0},
      {"under a millisecond", 0.0019, 0, [](appcore::TGuideParams&) {}, -0.0019, 0, 0, 0},
      {"a millisecond", 0.002, 0, [](appcore::TGuideParams&) {}, -0.002, 0, -0.001, 0},
  };
  for (const TCase& c : cases) {
    appcore::TGuideParams p = base;
    c.change(p);
    double eR, eD, pR, pD;
    qcamtool::GuidePulses(c.dx, c.dy, p, &eR, &eD, &pR, &pD);
    EXPECT_NEAR(eR, c.eR, 1e-9) << c.name;
    EXPECT_NEAR(eD, c.eD, 1e-9) << c.name;
    EXPECT_NEAR(pR, c.pR, 1e-9) << c.name;
    EXPECT_NEAR(pD, c.pD, 1e-9) << c.name;
  }
}

// The faults that used to pass for success or leave a run hanging.
TEST_F(GuiderLoopTest, FailedReadsRefusedPulsesAndEmptyCalibrationsEndCleanly) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  // A dark that did not read is no dark.
  p->tab->SelectPage(2);
  Set(0, "failread", 1);
  vtest::Press(p->takeDarkButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->kind == qcamtool::geIdle; }, 5000));
  EXPECT_NE(LogText(w).find("Cannot read guider image."), std::string::npos);
  EXPECT_EQ(w->dark, nullptr);
  EXPECT_FALSE(On(p->clearDarkButton)) << "Clear dark stays off";
  Set(0, "failread", 0);

  // A calibration pulse of 0 s is refused before anything moves.
  auto answer = [&](settest::CScript& script, const char* ra, const char* dec) {
    script.Then([&script, ra, dec] {
      auto* d = dynamic_cast<qcamtool::CGuiderGuidingCalibrate*>(vtest::FocusWindow());
      if (!d) return false;
      vtest::TypeOver(d->raBox->edit, ra, vtest::kTypeEnter);
      vtest::TypeOver(d->decBox->edit, dec, vtest::kTypeEnter);
      d->Send(vcore::evCommand, 6, nullptr);
      (void)script;
      return true;
    });
  };
  {
    settest::CScript script;
    answer(script, "0", "5");
    ClearLog(0);
    vtest::Press(p->calibrateButton);
    vtest::PumpUntilIdle();
    EXPECT_NE(boxes.All().find("Cannot start guiding calibration."), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find("The calibration pulses must be longer than 0 s."), std::string::npos) << boxes.All();
    EXPECT_EQ(LogText(w).find("Guiding calibration started"), std::string::npos);
    EXPECT_EQ(Count(Log(0), "StartExposure"), 0u);
  }
  // A refused guide-port pulse is no calibration.
  {
    Set(0, "failmove", 1);
    const double scale = app->settings.Guider.Guide.ScaleRA;
    settest::CScript script;
    answer(script, "1", "1");
    vtest::Press(p->calibrateButton);
    ASSERT_TRUE(devtest::PumpUntil([&] { return LogText(w).find("Guider does not provide guide port.") != std::string::npos; }, 10000));
    devtest::PumpFor(1500);
    const std::string t = LogText(w);
    EXPECT_NE(t.find("- try guiding through telescope."), std::string::npos);
    EXPECT_EQ(t.find("Guiding calibration succeeded"), std::string::npos) << t;
    EXPECT_EQ(app->settings.Guider.Guide.ScaleRA, scale);
    EXPECT_TRUE(On(p->calibrateButton)) << "idle again";
    Set(0, "failmove", 0);
  }
  // A mount that refuses the correction ends the run: nobody waits for it.
  {
    app->settings.Guider.GuiderDevice = 2;
    TrueCalibration(-150, -60);
    Set(1, "pulsefail", 1);
    p->tab->SelectPage(1);
    vtest::Press(p->startGuidingButton);
    ASSERT_TRUE(devtest::PumpUntil([&] { return !w->guiding; }, 20000)) << LogText(w);
    p->tab->SelectPage(2);
    const std::string t = LogText(w);
    EXPECT_NE(t.find("Telescope not connected or does not provide guiding interface"), std::string::npos) << t;
    EXPECT_NE(t.rfind("Guiding stopped -----------------"), std::string::npos);
    EXPECT_FALSE(w->ditherPending);
    EXPECT_FALSE(w->movingToCoordinates);
    Set(1, "pulsefail", 0);
  }
  // Without a guide port nothing starts.
  app->settings.Guider.GuiderDevice = 1;
  Set(0, "guideport", 0);
  boxes.seen.clear();
  vtest::Press(p->calibrateButton);
  EXPECT_NE(boxes.All().find("Camera selected as guider does not support Guide interface."), std::string::npos);
  Set(0, "guideport", 1);
}

// Stop Guiding while the guider asks the port whether the guide pulse is
// over: the answer that comes after the stop starts nothing.
TEST_F(GuiderLoopTest, StopGuidingDuringAPulseTestStopsTheGuider) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  TrueCalibration(-150, -60);
  app->settings.Guider.GuiderDevice = 1;
  Set(0, "slowmoving", 400);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  p->tab->SelectPage(1);
  ClearLog(0);
  vtest::Press(p->startGuidingButton);
  ASSERT_TRUE(w->guiding);
  // A guide pulse went out and its test is on its way to the camera.
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(0), "MoveInProgress") >= 1; }, 30000)) << Log(0);
  const std::string before = Log(0);
  ASSERT_TRUE(On(p->stopGuidingButton));
  vtest::Press(p->stopGuidingButton);
  EXPECT_FALSE(w->guiding);
  devtest::PumpFor(1500);
  const std::string log = Log(0);
  EXPECT_EQ(Count(log, "StartExposure"), Count(before, "StartExposure")) << "no frame after the stop\n" << log;
  EXPECT_EQ(Count(log, "MoveInProgress"), Count(before, "MoveInProgress")) << "the test is not repeated\n" << log;
  EXPECT_EQ(Count(log, "MoveTelescope"), Count(before, "MoveTelescope")) << "no further pulse\n" << log;
  EXPECT_EQ(w->kind, qcamtool::geIdle);
  EXPECT_FALSE(w->IsExposureRunning());
  EXPECT_FALSE(w->guiding);
  EXPECT_TRUE(On(p->startGuidingButton)) << "the controls show idle, and they are";
  EXPECT_FALSE(On(p->stopGuidingButton));
  Set(0, "slowmoving", 0);
}

TEST_F(GuiderLoopTest, TooLongPulsesSkipFramesAndSoundOnTheSixth) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  Real(0, "driftx", 3);
  TrueCalibration(-150, -60);
  appcore::TGuiderSettings& s = app->settings.Guider;
  s.Guide.MaxPulseRA = s.Guide.MaxPulseDec = 0.01;
  const std::string wave = dir + "/lost.wav";
  testsupport::WriteFile(wave, "RIFF");
  snprintf(s.Guide.GuideSoundFile, sizeof s.Guide.GuideSoundFile, "%s", wave.c_str());
  vtest::Press(w->pane->params->longPulseCheck);
  ASSERT_TRUE(uint32_t(s.Options) & 0x800);
  const uint32_t before = app->wavePlayer.playCount;
  vtest::Press(w->pane->params->startGuidingButton);
  auto skipped = [&] { return Count(LogText(w), "Frame skipped."); };
  ASSERT_TRUE(devtest::PumpUntil([&] { return skipped() >= 5; }, 20000));
  EXPECT_EQ(app->wavePlayer.playCount, before) << "the count must exceed 5";
  ASSERT_TRUE(devtest::PumpUntil([&] { return skipped() >= 6; }, 20000));
  EXPECT_EQ(app->wavePlayer.playCount, before + 1);
  EXPECT_STREQ(app->wavePlayer.fileName, wave.c_str());
  ASSERT_TRUE(devtest::PumpUntil([&] { return skipped() >= 11; }, 20000));
  EXPECT_EQ(app->wavePlayer.playCount, before + 1) << "the count restarted from 0";
  vtest::Press(w->pane->params->stopGuidingButton);
  EXPECT_EQ(Count(Log(0), "MoveTelescope"), 0u) << "no skipped frame moves the mount";
}

// "Scan Cameras" while the guider exposes: every camera window is stopped
// before the drivers are reloaded, and the frame the old camera still
// finishes reaches nothing.
TEST_F(GuiderLoopTest, ScanningTheCamerasStopsTheGuidingFirst) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  TrueCalibration(30, 120);
  vtest::Press(w->pane->params->startGuidingButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return SkyLines(Log(0)).size() >= 2; }, 20000)) << LogText(w);
  ASSERT_TRUE(w->guiding);
  // The next frame is not ready for a while: it is exposing when the scan comes.
  Set(0, "notready", 1000000);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(Log(0), "ImageReady 0") >= 1; }, 10000)) << Log(0);
  auto* d = new qcamtool::CSelectGuiderDialog;
  d->Init();
  view::PBackground->Register(d);
  d->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(d), "");
  vtest::Press(d->scanButton);
  {
    // The abort the stop queued reaches the camera before it is let go.
    const std::string log = Log(0);
    const size_t start = log.rfind("StartExposure");
    ASSERT_NE(start, std::string::npos) << log;
    const size_t release = log.find("Release", start), abort = log.find("AbortExposure", start);
    ASSERT_NE(release, std::string::npos) << log;
    EXPECT_LT(abort, release) << log;
  }
  EXPECT_FALSE(w->guiding) << "stopped before the cameras went";
  EXPECT_FALSE(w->IsExposureRunning());
  EXPECT_EQ(w->kind, qcamtool::geIdle);
  Set(0, "notready", 0);
  devtest::PumpFor(500);
  EXPECT_FALSE(w->guiding);
  d->Send(vcore::evRequest, view::cmClose, nullptr);
  d->Done();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // No camera holds the role now (none was remembered).
  EXPECT_EQ(app->guiderDriver, nullptr);
}

// Dithering between the imager's frames.
class GuiderDitherTest : public GuiderLoopTest {
  bool WithImager() const override { return true; }
};

TEST_F(GuiderDitherTest, TheImagerWaitsForEachDitherOffset) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  Real(0, "driftx", 0.06), Real(0, "drifty", 0.04);
  TrueCalibration(-150, -60);
  appcore::TGuiderSettings& s = app->settings.Guider;
  s.Guide.DitheringMethod = 2, s.Guide.DitheringRange = 7, s.Guide.DitheringStep = 3;
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::ImagerTool));
  vtest::PumpUntilIdle();
  auto* imager = dynamic_cast<qcamtool::CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
  ASSERT_NE(imager, nullptr);
  vtest::TypeOver(imager->timeBox->edit, "0.1", vtest::kTypeEnter);
  vtest::TypeOver(imager->repeatBox->edit, "6", vtest::kTypeEnter);
  if (!imager->addBox->GetCheck() && !imager->openBox->GetCheck()) vtest::Press(imager->openBox);
  ClearLog(0);
  vtest::Press(w->pane->params->startGuidingButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return SkyLines(Log(0)).size() >= 3; }, 10000));
  const TSky ref = SkyLines(Log(0))[0];
  vtest::Press(imager->startButton);
  // At each start of an imager frame the star sits at the dither offset.
  // A loaded machine can run a whole frame between two looks; a look counts
  // only while the frame it sees started is still being exposed.
  struct TStart {
    size_t frame;
    int32_t x, y;
    double ex, ey;
    bool pending;
  };
  std::vector<TStart> starts;
  size_t seen = 0;
  ASSERT_TRUE(devtest::PumpUntil([&] {
    const std::string log = Log(2);
    const size_t now = Count(log, "StartExposure");
    const size_t last = log.rfind("StartExposure");
    const bool exposing = last != std::string::npos && log.find("ImageReady 1", last) == std::string::npos;
    if (now > seen && now >= 2 && now <= 5 && exposing)
      starts.push_back({now - 1, w->ditherX, w->ditherY, Get(0, "nowx") - ref.sx, Get(0, "nowy") - ref.sy,
                        w->ditherPending != 0});
    seen = now;
    return now >= 5 || !w->guiding;
  }, 60000)) << starts.size() << "\n" << LogText(w);
  EXPECT_TRUE(w->guiding) << LogText(w);
  vtest::Press(w->pane->params->stopGuidingButton);
  const std::pair<int32_t, int32_t> walk[] = {{0, 0}, {3, 0}, {6, 0}, {-7, 3}, {-4, 3}};
  ASSERT_GE(starts.size(), 1u) << "no frame was seen while it was exposed";
  for (const TStart& s : starts) {
    const size_t i = s.frame;
    EXPECT_EQ(s.x, walk[i].first) << i;
    EXPECT_EQ(s.y, walk[i].second) << i;
    EXPECT_FALSE(s.pending) << "the imager waited for the move";
    EXPECT_NEAR(s.ex, s.x, 0.5) << i;
    EXPECT_NEAR(s.ey, s.y, 0.5) << i;
  }
}

// The simulated camera as guider: whole pixels per 5 s of pulse, a smoke run
// by pointer and keys.
class SimcamGuider : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_simguide"};
  TBoxes boxes;
  void SetUp() override {
    std::ofstream(lists.Path() + "/tavo.ini") << "[Camera]\nSimulated Camera = " + devtest::ProgramFolder() +
                                                     "/simcam.so\n";
    appcore::SetDriverListPath((lists.Path() + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    boxes.answerFiles = true;
    boxes.Install();
    auto* c = static_cast<qcamdrv::CDriverClassListElem*>(app->cameraClasses.first);
    ASSERT_NE(c, nullptr);
    app->SelectGuiderDriver(c->Module, static_cast<qcamdrv::CDriverInstanceListElem*>(c->Instances.first));
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    if (app && app->tools[qcamtool::GuiderTool]) app->tools[qcamtool::GuiderTool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
    boxes.Remove();
    appcore::SetDriverListPath(nullptr);
  }
};

TEST_F(SimcamGuider, CalibratesAndGuidesFiveFrames) {
  ASSERT_NE(app->guiderDriver, nullptr);
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::GuiderTool));
  vtest::PumpUntilIdle();
  auto* w = dynamic_cast<CGuiderWindow*>(app->tools[qcamtool::GuiderTool]);
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  vtest::TypeOver(p->expBox->edit, "0.2", vtest::kTypeEnter);
  vtest::TypeOver(p->settleBox->edit, "0", vtest::kTypeEnter);
  EXPECT_DOUBLE_EQ(app->settings.Guider.GuiderExposureTime, 0.2);
  EXPECT_DOUBLE_EQ(app->settings.Guider.SettleTime, 0);
  settest::CScript script;
  script.Then([] {
    auto* d = dynamic_cast<qcamtool::CGuiderGuidingCalibrate*>(vtest::FocusWindow());
    if (!d) return false;
    // No Enter here: it would press the dialog's default button.
    vtest::TypeOver(d->raBox->edit, "7");
    vtest::TypeOver(d->decBox->edit, "7");
    vtest::Click(d->made.back(), 8, 8);  // No is the last view: Yes before it
    return true;
  });
  p->tab->SelectPage(2);
  vtest::Press(p->calibrateButton);
  EXPECT_EQ(GuiderTest::LogText(w).find("Guiding calibration started"), std::string::npos) << "No starts nothing";
  EXPECT_DOUBLE_EQ(app->settings.Guider.Guide.CalibratePulseRA, 5) << "nor keeps what was typed";
  script.Then([] {
    auto* d = dynamic_cast<qcamtool::CGuiderGuidingCalibrate*>(vtest::FocusWindow());
    if (!d) return false;
    // simcam moves its stars 1 px a 5 s pulse and jitters each frame by up to
    // 1 px: 20 s pulses measure 2 to 6 px, never the nothing a 5 s pulse can.
    vtest::TypeOver(d->raBox->edit, "20");
    vtest::TypeOver(d->decBox->edit, "20");
    vtest::Click(d->made[d->made.size() - 2], 8, 8);
    return true;
  });
  // simcam's pulses take no time of their own: the host waits them out on its
  // timers, here 8 times as fast.
  CFastClock fast(8);
  vtest::Press(p->calibrateButton);
  ASSERT_TRUE(devtest::PumpUntil([&] {
    const std::string t = GuiderTest::LogText(w);
    return t.find("Guiding calibration succeeded ---") != std::string::npos || t.find("failed") != std::string::npos;
  }, 180000));
  ASSERT_NE(GuiderTest::LogText(w).find("Guiding calibration succeeded ---"), std::string::npos) << GuiderTest::LogText(w);
  // Each axis saw its star move the 4 px of a 20 s pulse, give or take the
  // two frames' jitter of a pixel each.
  for (const char* axis : {"R.A.", "Dec."}) {
    const std::string key = std::string("Calibrate ") + axis + " offset = ";
    const size_t at = GuiderTest::LogText(w).find(key);
    ASSERT_NE(at, std::string::npos) << axis;
    double dx = 0, dy = 0;
    ASSERT_EQ(sscanf(GuiderTest::LogText(w).c_str() + at + key.size(), "%lf, %lf", &dx, &dy), 2) << axis;
    const double along = std::fabs(axis[0] == 'R' ? dx : dy), across = std::fabs(axis[0] == 'R' ? dy : dx);
    EXPECT_GE(along, 2) << axis << " " << dx << ", " << dy;
    EXPECT_LE(along, 6) << axis << " " << dx << ", " << dy;
    EXPECT_LE(across, 2) << axis << " " << dx << ", " << dy;
  }
  p->tab->SelectPage(1);
  vtest::Press(p->startGuidingButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return Count(GuiderTest::LogText(w), " RA, Dec move = ") >= 5; }, 180000))
      << GuiderTest::LogText(w);
  vtest::Press(p->stopGuidingButton);
  const std::string t = GuiderTest::LogText(w);
  EXPECT_GE(Count(t, " X, Y offset = "), 5u);
  EXPECT_NE(t.find(" Ref. star pos. = "), std::string::npos);
  EXPECT_FALSE(w->IsExposureRunning());
}

}  // namespace

// A frame drawn on the guide image becomes the frame the camera reads.
TEST_F(GuiderTest, SelectedFrameFollowsTheDrawnSelection) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  appcore::TCameraWork& g = app->settings.GuiderCamera;
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  app->settings.Guider.GuiderExposureTime = 0.05;
  vtest::Press(p->startExpButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->pane->imageView->Pixels->SensorWidth == 320; }, 20000));
  vtest::Press(p->stopExpButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return !w->IsExposureRunning(); }, 20000));
  qimg::CImageView* v = w->pane->imageView;
  // Nothing drawn: the whole chip.
  g.FrameX = 10, g.FrameW = 100;
  vtest::Press(p->selFrameButton);
  EXPECT_EQ(g.FrameX, 0);
  EXPECT_EQ(g.FrameW, 320);
  // At zoom 1 from the image's corner view points are image pixels; image rows
  // count from the bottom, so view rows 30 to 90 are rows 149 to 209.
  vtest::Drag(v, 40, 30, 140, 90);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(v->Selected);
  vtest::Press(p->selFrameButton);
  EXPECT_NEAR(g.FrameX, 40, 1);
  EXPECT_NEAR(g.FrameY, 149, 1);
  EXPECT_NEAR(g.FrameW, 100, 2);
  EXPECT_NEAR(g.FrameD, 60, 2);
  EXPECT_EQ(p->frameXBox->GetValue(), g.FrameX) << "written back";
  EXPECT_EQ(p->frameWBox->GetValue(), g.FrameW) << "written back";
  // An image read at another binning says nothing about the chip as it is now.
  vtest::TypeOver(p->binXBox->edit, "2", vtest::kTypeEnter);
  vtest::TypeOver(p->binYBox->edit, "2", vtest::kTypeEnter);
  const int32_t x = g.FrameX, wd = g.FrameW;
  vtest::Press(p->selFrameButton);
  EXPECT_EQ(g.FrameX, x);
  EXPECT_EQ(g.FrameW, wd);
}

// Guiding between the imager's own frames: the mount moves the imager's sky.
class InterImageGuidingTest : public GuiderLoopTest {
 protected:
  bool WithImager() const override { return true; }
  qcamtool::CImagerWindow* imager = nullptr;
  void ImagerKeys() override {
    Set(2, "sky", 11), Set(2, "width", 320), Set(2, "depth", 240), Set(2, "stars", 12);
  }
  void Sky() {
    GetProcAddressAs<TLinkSky>(rigs[1].module, "RigLinkSky")(
        GetProcAddressAs<TSkyPulse>(rigs[2].module, "RigSkyPulse"));
    Set(2, "guidestar", 60000);
    Real(2, "rate", 2), Real(2, "raangle", 30), Real(2, "decangle", 120);
    Real(2, "driftx", 0.24), Real(2, "drifty", 0.18), Real(2, "clockscale", 8);
    Real(2, "seeing", 0.2), Real(2, "seeingseed", 21);
    appcore::TGuideParams& p = app->settings.Imager.Guide;
    p.ScaleRA = p.ScaleDec = 2, p.AngleRA = 30, p.AngleDec = 120;
    p.Aggressivity = 100, p.MinPulseRA = p.MinPulseDec = 0, p.MaxPulseRA = p.MaxPulseDec = 5;
    p.DitheringMethod = 1;
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::ImagerTool));
    vtest::PumpUntilIdle();
    imager = dynamic_cast<qcamtool::CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
    ASSERT_NE(imager, nullptr);
    vtest::TypeOver(imager->timeBox->edit, "0.1", vtest::kTypeEnter);
    if (!imager->addBox->GetCheck() && !imager->openBox->GetCheck()) vtest::Press(imager->openBox);
  }
  // A series of n frames; the true sky shift of each.
  std::vector<TSky> Series(int n) {
    imager->tab->SelectPage(1);
    vtest::PumpUntilIdle();
    vtest::TypeOver(imager->repeatBox->edit, std::to_string(n).c_str(), vtest::kTypeEnter);
    ClearLog(2);
    vtest::Press(imager->startButton);
    EXPECT_TRUE(devtest::PumpUntil([&] { return !imager->IsExposureRunning() && SkyLines(Log(2)).size() >= size_t(n); },
                                   120000));
    vtest::PumpUntilIdle();
    return SkyLines(Log(2));
  }
  std::string GuideLog() const {
    std::string all;
    for (const std::string& l : imager->guideLog) all += l + "\n";
    return all;
  }
};

TEST_F(InterImageGuidingTest, HoldsTheImagerSkyAgainstDriftThatRunsAwayUnguided) {
  Sky();
  ASSERT_NE(imager, nullptr);
  const std::vector<TSky> loose = Series(26);
  ASSERT_GE(loose.size(), 26u);
  const double away = std::hypot(loose.back().tx - loose.front().tx, loose.back().ty - loose.front().ty);
  EXPECT_GT(away, 5.0) << "unguided, the sky drifts";
  EXPECT_EQ(Count(Log(1), "PulseGuide"), 0u);

  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(imager), "");
  vtest::Press(imager->guideBetweenBox);
  ASSERT_TRUE(imager->interGuiding) << GuideLog();
  const std::vector<TSky> held = Series(16);
  ASSERT_GE(held.size(), 16u);
  double sum = 0;
  size_t n = 0;
  for (size_t i = 3; i < held.size(); ++i, ++n)
    sum += std::pow(held[i].tx - held[0].tx, 2) + std::pow(held[i].ty - held[0].ty, 2);
  EXPECT_LT(std::sqrt(sum / double(n)), 0.5) << GuideLog();
  EXPECT_GT(Count(Log(1), "PulseGuide"), 5u) << "the mount took the corrections";
  const std::string log = GuideLog();
  EXPECT_NE(log.find("Guiding started -----------------"), std::string::npos);
  EXPECT_NE(log.find("Reference image exposed"), std::string::npos);
  EXPECT_NE(log.find(" X, Y offset = "), std::string::npos);

  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(vtest::CaptureWindow(imager, testsupport::CaptureFile("imager_interguide.png").c_str()));
  vtest::Press(imager->guideBetweenBox);
  EXPECT_FALSE(imager->interGuiding);
  EXPECT_NE(GuideLog().find("Guiding stopped -----------------"), std::string::npos);
}

// The imager's calibration against the rig mount: a shift too small to tell
// from the stars' noise (or none) never becomes a speed of 0.00, which the
// guiding reads as an axis switched off.
TEST_F(InterImageGuidingTest, ACalibrationNeedsAShiftItCanMeasure) {
  Sky();
  ASSERT_NE(imager, nullptr);
  Real(2, "driftx", 0), Real(2, "drifty", 0);
  struct Case {
    const char* name;
    double rate, seeing;  // px per second of pulse; the frames' noise (sigma, px)
    const char* outcome;  // in the guiding log; null: ends with neither word
  } const cases[] = {
      {"a mount that did not move, the stars' noise measured", 0, 0.05, "Guiding calibration failed ------"},
      {"a mount that moved a tenth of a pixel", 0.05, 0, "Guiding calibration failed ------"},
      {"no shift at all", 0, 0, nullptr},
      {"a mount that moved 4 px an axis", 2, 0, "Guiding calibration succeeded ---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Real(2, "rate", c.rate);
    Real(2, "seeing", c.seeing);
    appcore::TGuideParams& p = app->settings.Imager.Guide;
    p.ScaleRA = p.ScaleDec = 1.5, p.AngleRA = 10, p.AngleDec = 100;
    imager->guideLog.clear();
    imager->tab->SelectPage(6);
    vtest::PumpUntilIdle();
    settest::CScript script;
    script.Then([] {
      auto* d = dynamic_cast<qcamtool::CImagerGuidingCalibrate*>(vtest::FocusWindow());
      if (!d) return false;
      vtest::TypeOver(d->timeBox->edit, "0.1");
      vtest::TypeOver(d->raBox->edit, "2");
      vtest::TypeOver(d->decBox->edit, "2");
      vtest::Click(d->yesButton, 8, 8);
      return true;
    });
    vtest::Press(imager->calibrateButton);
    ASSERT_NE(GuideLog().find("Guiding calibration started -----"), std::string::npos) << GuideLog();
    ASSERT_TRUE(devtest::PumpUntil([&] {
      return !imager->IsExposureRunning() && !imager->interMoving && imager->startButton &&
             On(imager->startButton);
    }, 60000)) << GuideLog();
    // Time for a timer that should not go on to the Dec. frames.
    devtest::PumpUntil([] { return false; }, 600);
    const std::string log = GuideLog();
    const bool failed = log.find("Guiding calibration failed ------") != std::string::npos;
    const bool succeeded = log.find("Guiding calibration succeeded ---") != std::string::npos;
    if (!c.outcome) {
      EXPECT_FALSE(failed) << log;
      EXPECT_FALSE(succeeded) << log;
    } else {
      EXPECT_NE(log.find(c.outcome), std::string::npos) << log;
      EXPECT_EQ(failed + succeeded, 1) << log;
    }
    if (c.rate >= 1) {
      // The rig moves its sky rate px per second of pulse.
      EXPECT_NEAR(p.ScaleRA, c.rate, 0.05) << log;
      EXPECT_NEAR(p.ScaleDec, c.rate, 0.05) << log;
      EXPECT_NEAR(p.AngleRA, 30, 1) << log;
    } else {
      EXPECT_EQ(log.find("Moving telescope in Dec."), std::string::npos) << "the run ends at the R.A. axis\n" << log;
      EXPECT_DOUBLE_EQ(p.ScaleRA, 1.5) << "the calibration is kept";
      EXPECT_DOUBLE_EQ(p.AngleRA, 10);
    }
  }
  EXPECT_EQ(vtest::LayoutReport(imager), "");
}

TEST_F(InterImageGuidingTest, StartsOnlyWithAPulsingMountAndNotBesideTheGuider) {
  Sky();
  ASSERT_NE(imager, nullptr);
  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  Set(1, "bool7", 0);
  boxes.seen.clear();
  vtest::Press(imager->guideBetweenBox);
  EXPECT_FALSE(imager->interGuiding);
  EXPECT_FALSE(imager->guideBetweenBox->GetCheck()) << "a refused start clears the box";
  EXPECT_NE(boxes.All().find("Telescope driver does not support PulseGuide interface."), std::string::npos)
      << boxes.All();
  EXPECT_NE(boxes.All().find("|Cannot perform inter-image guiding.\n"), std::string::npos) << "the whole title line\n"
                                                                                             << boxes.All();
  Set(1, "bool7", 1);

  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  Drifting();
  TrueCalibration(30, 120);
  vtest::Press(w->pane->params->startGuidingButton);
  ASSERT_TRUE(w->guiding);
  struct TCase {
    uint32_t answer;
    bool inter, guider;
  } const cases[] = {{vdlg::anNo, false, true}, {vdlg::anYes, true, false}};
  for (const TCase& c : cases) {
    boxes.seen.clear();
    boxes.otherwise = int32_t(c.answer);
    vtest::Press(imager->guideBetweenBox);
    vtest::PumpUntilIdle();
    EXPECT_NE(boxes.All().find("Guiding Camera Active"), std::string::npos) << boxes.All();
    EXPECT_EQ(bool(imager->interGuiding), c.inter) << c.answer;
    EXPECT_EQ(bool(imager->guideBetweenBox->GetCheck()), c.inter) << c.answer;
    EXPECT_EQ(w->guiding != 0, c.guider) << c.answer;
  }
  vtest::Press(imager->guideBetweenBox);
  EXPECT_FALSE(imager->interGuiding);
}

// The imager's own calibration: the dialog answered by a person, four frames,
// two pulses per axis, the results in the boxes and settings.
TEST_F(InterImageGuidingTest, CalibratesFromTheImagerFramesWithinTheTruth) {
  // The mount tells its position, as it does once connected.
  ASSERT_TRUE(GetProcAddressAs<int (*)(UINT)>(rigs[1].module, "RigPost")(qdrv::WmMountRADec));
  ASSERT_TRUE(devtest::PumpUntil([&] { return std::fabs(app->telescopeDriver->State.Dec - 0.35) < 1e-9; }, 10000));
  Sky();
  ASSERT_NE(imager, nullptr);
  // A still sky without seeing: what is measured is the pulses' shift.
  Real(2, "driftx", 0), Real(2, "drifty", 0), Real(2, "seeing", 0), Real(2, "clockscale", 1);
  Real(2, "rate", 10);
  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(imager), "");
  ASSERT_TRUE(On(imager->calibrateButton));
  // The mount's declination (0.35 rad) fills the "New Dec.:" boxes.
  EXPECT_EQ(imager->newDecDegBox->GetValue(), 20);
  EXPECT_EQ(imager->newDecMinBox->GetValue(), 3);
  // Inter-image guiding on: the calibration stops it first.
  vtest::Press(imager->guideBetweenBox);
  ASSERT_TRUE(imager->interGuiding);

  settest::CScript script;
  bool answered = false;
  script.Then([&] {
    auto* d = dynamic_cast<qcamtool::CImagerGuidingCalibrate*>(vtest::FocusWindow());
    if (!d) return false;
    EXPECT_EQ(vtest::LayoutReport(d), "");
    vtest::TypeOver(d->timeBox->edit, "0.1", vtest::kTypeEnter);
    vtest::TypeOver(d->raBox->edit, "2", vtest::kTypeEnter);
    vtest::TypeOver(d->decBox->edit, "2", vtest::kTypeEnter);
    vtest::Click(d->yesButton, 8, 8);
    answered = true;
    return true;
  });
  ClearLog(2);
  vtest::Press(imager->calibrateButton);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(imager->interGuiding) << "guiding between frames stopped for the calibration";
  ASSERT_TRUE(devtest::PumpUntil([&] {
    const std::string t = GuideLog();
    return t.find("Guiding calibration succeeded ---") != std::string::npos ||
           t.find("Guiding calibration failed") != std::string::npos;
  }, 90000));
  vtest::PumpUntilIdle();
  const std::string log = GuideLog();
  EXPECT_NE(log.find("Guiding stopped -----------------"), std::string::npos);
  EXPECT_NE(log.find("Guiding calibration started -----"), std::string::npos);
  EXPECT_NE(log.find("Guiding calibration succeeded ---"), std::string::npos) << log;
  EXPECT_NE(log.find("Calibrate R.A. offset = "), std::string::npos) << log;
  EXPECT_NE(log.find("Calibrate Dec. offset = "), std::string::npos) << log;
  EXPECT_EQ(SkyLines(Log(2)).size(), 4u) << "four frames";
  // Each frame is shown as the exposure tab says ("Open new Light image
  // window" is on), named for its step, a light frame not yet saved.
  std::vector<std::string> frames;
  qimg::CPixels* frame = nullptr;
  for (bool ok = app->images.GetFirst(&frame); ok; ok = app->images.GetNext(&frame))
    if (frame->Window) {
      frames.push_back(frame->OperationNote);
      EXPECT_EQ(frame->ImageType, qimg::itObject);
      EXPECT_TRUE(frame->Modified);
      EXPECT_GT(frame->PixelSizeX, 0);
    }
  EXPECT_EQ(frames, (std::vector<std::string>{"reference frame", "frame after RA calibration pulse", "reference frame",
                                             "frame after Dec calibration pulse"}));
  const appcore::TImagerSettings& s = app->settings.Imager;
  const appcore::TGuideParams& p = s.Guide;
  EXPECT_DOUBLE_EQ(s.CalibrateExposureTime, 0.1);
  EXPECT_DOUBLE_EQ(p.CalibratePulseRA, 2);
  // The sky moves 10 px/s along 30 and 120 degrees.
  EXPECT_NEAR(p.ScaleRA, 10, 0.2);
  EXPECT_NEAR(p.ScaleDec, 10, 0.2);
  EXPECT_NEAR(p.AngleRA, 30, 1) << log;
  EXPECT_NEAR(p.AngleDec, 120, 1) << log;
  EXPECT_DOUBLE_EQ(imager->guideBoxes[0].box->GetValue(), p.ScaleRA) << "the RA speed box";
  EXPECT_DOUBLE_EQ(imager->guideBoxes[3].box->GetValue(), p.AngleDec) << "the Dec angle box";
  // The RA speed belongs to the declination it was measured at.
  EXPECT_EQ(p.CalibrateScaleRA, p.ScaleRA);
  EXPECT_NEAR(p.CalibrateDec * 180 / M_PI, 20 + 3 / 60.0, 1 / 60.0);
  char shown[82] = "";
  imager->calDecEdit->GetText(81, shown);
  EXPECT_NE(std::string(shown).find("20"), std::string::npos) << shown;
  EXPECT_TRUE(On(imager->calibrateButton)) << "idle again";
  EXPECT_TRUE(On(imager->startButton));

  // "New Dec." carries the RA speed to 60 degrees.
  const double scale = p.ScaleRA;
  vtest::TypeOver(imager->newDecDegBox->edit, "60", vtest::kTypeEnter);
  vtest::TypeOver(imager->newDecMinBox->edit, "0", vtest::kTypeEnter);
  vtest::TypeOver(imager->newDecSecBox->edit, "0", vtest::kTypeEnter);
  vtest::Press(imager->newDecButton);
  const double want = std::trunc(scale * std::cos(M_PI / 3) / std::cos(p.CalibrateDec) * 100) / 100;
  EXPECT_NEAR(p.ScaleRA, want, 0.011);
  EXPECT_DOUBLE_EQ(imager->guideBoxes[0].box->GetValue(), p.ScaleRA);
  EXPECT_NE(GuideLog().find("Calibration changed for new Declination"), std::string::npos);
  EXPECT_NE(GuideLog().find(" New R.A. scale = "), std::string::npos);

  // The log pane and the history pane share their place.
  EXPECT_TRUE(imager->guideLogContainer->state & view::vsVisible);
  vtest::Click(imager->showHistoryRadio, 8, 8);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(imager->guideLogContainer->state & view::vsVisible);
  EXPECT_TRUE(imager->guideHistory->state & view::vsVisible);
  EXPECT_EQ(vtest::LayoutReport(imager), "");
  vtest::Click(imager->showLogRadio, 8, 8);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(imager->guideLogContainer->state & view::vsVisible);
  EXPECT_GE(imager->guideLogView->LineCount(), imager->guideLog.size());
  EXPECT_TRUE(vtest::CaptureWindow(imager, (camtest::Captures() + "/imager_calibrated.png").c_str()));
}

TEST_F(InterImageGuidingTest, CalibrationRefusesAZeroPulseAndEndsWithoutTheMount) {
  Sky();
  ASSERT_NE(imager, nullptr);
  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  auto answer = [](settest::CScript& script, const char* ra) {
    script.Then([ra] {
      auto* d = dynamic_cast<qcamtool::CImagerGuidingCalibrate*>(vtest::FocusWindow());
      if (!d) return false;
      vtest::TypeOver(d->timeBox->edit, "0.1", vtest::kTypeEnter);
      vtest::TypeOver(d->raBox->edit, ra, vtest::kTypeEnter);
      vtest::Click(d->yesButton, 8, 8);
      return true;
    });
  };
  {
    settest::CScript script;
    answer(script, "0");
    ClearLog(2);
    boxes.seen.clear();
    vtest::Press(imager->calibrateButton);
    vtest::PumpUntilIdle();
    EXPECT_NE(boxes.All().find("Cannot start guiding calibration."), std::string::npos) << boxes.All();
    EXPECT_NE(boxes.All().find("The calibration pulses must be longer than 0 s."), std::string::npos) << boxes.All();
    EXPECT_EQ(GuideLog().find("Guiding calibration started"), std::string::npos);
    EXPECT_EQ(SkyLines(Log(2)).size(), 0u) << "nothing exposed";
  }
  {
    // The mount taking no pulses ends the sequence after its first frame.
    Set(1, "bool7", 0);
    boxes.seen.clear();
    vtest::Press(imager->calibrateButton);
    vtest::PumpUntilIdle();
    EXPECT_NE(boxes.All().find("Telescope driver does not support PulseGuide interface."), std::string::npos)
        << boxes.All();
    EXPECT_EQ(GuideLog().find("Guiding calibration started"), std::string::npos);
    Set(1, "bool7", 1);
  }
}

// A slow answer on a large frame: a frame started meanwhile waits for it and
// never replaces the image the worker reads.
class InterImageSlowAnswerTest : public InterImageGuidingTest {
 protected:
  void ImagerKeys() override {
    Set(2, "sky", 11), Set(2, "width", 4096), Set(2, "depth", 4096), Set(2, "stars", 400);
  }
};

TEST_F(InterImageSlowAnswerTest, StartExposureDuringAnAnswerWaitsForIt) {
  Sky();
  ASSERT_NE(imager, nullptr);
  vtest::TypeOver(imager->timeBox->edit, "0.05", vtest::kTypeEnter);
  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  vtest::Press(imager->guideBetweenBox);
  ASSERT_TRUE(imager->interGuiding);
  auto exposed = [&](const char* line, size_t n) {
    return devtest::PumpUntil([&] { return Count(GuideLog(), line) >= n && !imager->IsExposureRunning(); }, 120000);
  };
  imager->tab->SelectPage(1);
  vtest::PumpUntilIdle();
  vtest::Press(imager->startButton);
  ASSERT_TRUE(exposed("Reference image exposed", 1)) << GuideLog();
  vtest::Press(imager->startButton);
  ASSERT_TRUE(devtest::PumpUntil([&] { return imager->interImage.pending.load(); }, 120000)) << GuideLog();
  // The worker is measuring 4096 x 4096 pixels: the next click waits.
  const size_t started = Count(Log(2), "StartExposure");
  vtest::Press(imager->startButton);
  ASSERT_TRUE(imager->interImage.pending) << "the answer came too soon to show the wait";
  EXPECT_FALSE(imager->IsExposureRunning());
  EXPECT_EQ(Count(Log(2), "StartExposure"), started) << "no exposure while the answer is pending";
  ASSERT_TRUE(exposed("Image exposed, calculating offsets", 2)) << GuideLog();
  EXPECT_GT(Count(Log(2), "StartExposure"), started) << "the waiting frame came after the answer";
  EXPECT_EQ(GuideLog().find("Offsets still being computed, frame not used"), std::string::npos) << GuideLog();
  // Closing the window while the worker reads the third frame.
  imager->Done();
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[qcamtool::ImagerTool], nullptr);
}

// The RA speed measured at one declination, carried to another by "New Dec.":
// a star's RA motion shrinks with the cosine of its declination.
TEST_F(GuiderTest, NewDecCarriesTheRASpeedByTheCosineOfTheDeclination) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  p->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  struct TCase {
    const char *calDeg, *speed, *newDeg, *newMin;
    double want;
  } const cases[] = {
      {"0", "2", "60", "0", 1.0},
      {"60", "1.5", "0", "0", 3.0},
      {"-30", "2.5", "-30", "0", 2.5},
      {"45", "2", "0", "30", 2.82},  // 2 x cos(0.5 deg) / cos(45 deg), cut to two decimals
  };
  const appcore::TGuideParams& g = app->settings.Guider.Guide;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.calDeg) + " -> " + c.newDeg);
    // A speed typed in (each one new, so that the box changes) records the
    // calibration at the declination in the boxes.
    vtest::TypeOver(p->decDegBox->edit, c.calDeg, vtest::kTypeEnter);
    vtest::TypeOver(p->decMinBox->edit, "0", vtest::kTypeEnter);
    vtest::TypeOver(p->decSecBox->edit, "0", vtest::kTypeEnter);
    vtest::TypeOver(p->speedRABox->edit, c.speed, vtest::kTypeEnter);
    EXPECT_NEAR(g.CalibrateDec * 180 / M_PI, atof(c.calDeg), 1e-9);
    EXPECT_DOUBLE_EQ(g.CalibrateScaleRA, atof(c.speed));
    vtest::TypeOver(p->decDegBox->edit, c.newDeg, vtest::kTypeEnter);
    vtest::TypeOver(p->decMinBox->edit, c.newMin, vtest::kTypeEnter);
    vtest::Press(p->newDecButton);
    EXPECT_NEAR(g.ScaleRA, c.want, 1e-9);
    EXPECT_DOUBLE_EQ(p->speedRABox->GetValue(), g.ScaleRA);
  }
  EXPECT_NE(LogText(w).find("Calibration changed for new Declination"), std::string::npos);
}

// Just south of the equator the degree box reads "-0": the sign holds in
// the calibration's declination; a speed carried near the pole is held to
// what the box takes.
TEST_F(GuiderTest, ASouthernDeclinationUnderOneDegreeKeepsItsSign) {
  CGuiderWindow* w = Open();
  ASSERT_NE(w, nullptr);
  qcamtool::CGuiderParamsPane* p = w->pane->params;
  p->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  const appcore::TGuideParams& g = app->settings.Guider.Guide;
  vtest::TypeOver(p->decDegBox->edit, "-0", vtest::kTypeEnter);
  vtest::TypeOver(p->decMinBox->edit, "30", vtest::kTypeEnter);
  vtest::TypeOver(p->decSecBox->edit, "0", vtest::kTypeEnter);
  vtest::TypeOver(p->speedRABox->edit, "2", vtest::kTypeEnter);
  EXPECT_NEAR(g.CalibrateDec * 180 / M_PI, -0.5, 1e-9);
  EXPECT_STREQ(p->calDecText->Text(), "-0\xC2\xB0 30' 00\"");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // Calibrated at 89 degrees, moved to the equator: 2 / cos 89 = 114.6 px/s,
  // and at 89.9 degrees far beyond the box.
  struct TCase {
    const char *calDeg, *calMin, *speed;
    double want;
  } const cases[] = {{"89", "0", "2", 114.59}, {"89", "54", "2", 1000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.calDeg) + ":" + c.calMin);
    vtest::TypeOver(p->decDegBox->edit, c.calDeg, vtest::kTypeEnter);
    vtest::TypeOver(p->decMinBox->edit, c.calMin, vtest::kTypeEnter);
    vtest::TypeOver(p->speedRABox->edit, "3", vtest::kTypeEnter);
    vtest::TypeOver(p->speedRABox->edit, c.speed, vtest::kTypeEnter);
    vtest::TypeOver(p->decDegBox->edit, "0", vtest::kTypeEnter);
    vtest::TypeOver(p->decMinBox->edit, "0", vtest::kTypeEnter);
    vtest::Press(p->newDecButton);
    EXPECT_NEAR(g.ScaleRA, c.want, 0.011);
    EXPECT_DOUBLE_EQ(p->speedRABox->GetValue(), g.ScaleRA);
  }
}

// Dithering between the imager's frames: each measured offset has the next
// pattern pair added, so once the mount follows, the offset logged is the
// pattern's step from one pair to the next.
TEST_F(InterImageGuidingTest, DitheringWalksTheSkyThroughThePattern) {
  Sky();
  ASSERT_NE(imager, nullptr);
  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  imager->ditherCombo->ChooseItem(2);  // "Rows, then Columns"
  vtest::TypeOver(imager->ditherRangeBox->edit, "3", vtest::kTypeEnter);
  vtest::TypeOver(imager->ditherStepBox->edit, "1", vtest::kTypeEnter);
  const appcore::TGuideParams& p = app->settings.Imager.Guide;
  ASSERT_EQ(p.DitheringMethod, 2);
  ASSERT_EQ(p.DitheringRange, 3);
  vtest::Press(imager->guideBetweenBox);
  ASSERT_TRUE(imager->interGuiding);
  Series(11);
  std::vector<std::pair<double, double>> logged;
  for (const std::string& l : imager->guideLog) {
    const size_t at = l.find(" X, Y offset = ");
    double x = 0, y = 0;
    if (at != std::string::npos && sscanf(l.c_str() + at, " X, Y offset = %lf, %lf", &x, &y) == 2) logged.push_back({x, y});
  }
  ASSERT_GE(logged.size(), 9u) << GuideLog();
  // The pairs drawn: (0,0) with the first answer, then (1,0), (2,0), (3,0),
  // (-3,1), (-2,1) ... Answer k logs its shift (minus the pair before) plus
  // its own pair.
  std::vector<std::pair<int, int>> pairs{{0, 0}};
  int32_t x = 0, y = 0;
  for (size_t k = 1; k < logged.size(); ++k) {
    qcamtool::CalculateDitherOffsets(2, 3, 1, &x, &y);
    pairs.push_back({x, y});
  }
  for (size_t k = 1; k < logged.size(); ++k) {
    SCOPED_TRACE("answer " + std::to_string(k + 1));
    EXPECT_NEAR(logged[k].first, pairs[k].first - pairs[k - 1].first, 0.6) << GuideLog();
    EXPECT_NEAR(logged[k].second, pairs[k].second - pairs[k - 1].second, 0.6);
  }
  // The box is on the guiding page: the series left the exposure page shown.
  imager->tab->SelectPage(6);
  vtest::PumpUntilIdle();
  vtest::Press(imager->guideBetweenBox);
  EXPECT_FALSE(imager->interGuiding);
}
