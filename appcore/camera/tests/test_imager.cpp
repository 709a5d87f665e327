// The imager window driven as a user drives it, against the simulated camera
// and the test rig's cameras of every exposure style; saved frames checked
// with fitsverify and astropy.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../devices/tests/devhost_fixture.h"
#include "../../shell/tests/main_window_fixture.h"
#include "appcore/driverlist.h"
#include "qcamdrv/camdrv.h"
#include "qcamtool/imager.h"
#include "qcamtool/seriessheet.h"
#include "qimgset/barmeter.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

using qcamtool::CImagerWindow;
using TRigSet = void (*)(const char*, long long);
using TRigLog = void (*)(uint32_t, char*);
using TRigClear = void (*)();

std::string Captures() {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  return keep ? keep : "/tmp";
}

bool On(const view::CView* v) { return !(v->state & view::vsDisabled); }

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Types into an edit box as the user: the old text selected and replaced.
void Type(vcont::CEditBox* e, const char* text) {
  vtest::Click(e, 4, 6);
  e->SelectAll();
  e->DeleteSelection();
  e->TypeText(text);
  vtest::PumpUntilIdle();
}

void Press(vcont::CButton* b) {
  vtest::Click(b, 8, 8);
  vtest::PumpUntilIdle();
}

class ImagerTest : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_imager"};
  std::string folder = lists.Path();
  std::vector<HMODULE> held;

  virtual std::string DriverList() = 0;
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/tavo.ini") << DriverList();
    appcore::SetDriverListPath((folder + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
  }
  void TearDown() override {
    if (app && app->tools[qcamtool::ImagerTool]) app->tools[qcamtool::ImagerTool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
    for (HMODULE m : held) FreeLibrary(m);
    appcore::SetDriverListPath(nullptr);
  }
  CImagerWindow* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::ImagerTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
  }
  // A copy of a rig plug-in under a name of its own, loaded first so that the
  // test can steer it before the host opens it.
  std::string Rig(const std::string& name) {
    std::string to = folder + "/" + name + "_copy.so";
    EXPECT_TRUE(devtest::CopyPlugin(name, to));
    held.push_back(LoadLibraryA(to.c_str()));
    return to;
  }
  void Set(const char* key, long long v) { GetProcAddressAs<TRigSet>(held.at(0), "RigSet")(key, v); }
  std::string Log() {
    static char buf[1 << 16];
    GetProcAddressAs<TRigLog>(held.at(0), "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  void ClearLog() { GetProcAddressAs<TRigClear>(held.at(0), "RigClearLog")(); }
  static size_t Count(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  }
  bool WaitIdle(CImagerWindow* w, uint32_t ms = 10000) {
    return devtest::PumpUntil([w] { return !w->IsExposureRunning(); }, ms);
  }
};

class SimcamImager : public ImagerTest {
  std::string DriverList() override {
    return "[Camera]\nSimulated Camera = " + devtest::ProgramFolder() + "/simcam.so\n";
  }
};

TEST_F(SimcamImager, ASavedLightFrameHoldsTheCamerasStars) {
  ASSERT_NE(app->imagerDriver, nullptr);
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Imager: Virtual Default (connected)");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_exposure.png").c_str()));

  Type(w->timeBox->edit, "0.2");
  EXPECT_DOUBLE_EQ(app->settings.Imager.ExposureTime, 0.2);
  Type(w->nameEdit, "M42");
  Press(w->saveBox);
  ASSERT_TRUE(w->saveBox->GetCheck());
  ASSERT_TRUE(w->ordinalCheck->GetCheck()) << "the ordinal is on by default";
  Type(w->folderBox->edit, dir.c_str());
  EXPECT_STREQ(app->settings.Imager.Light.Directory, dir.c_str());
  const uint32_t before = app->images.count;
  Press(w->startButton);
  EXPECT_TRUE(w->IsExposureRunning());
  ASSERT_TRUE(WaitIdle(w));
  const std::string path = dir + "/M42_0000.fits";
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(app->images.count, before + 1) << "the frame is shown in a new window";
  EXPECT_EQ(w->ordinalBox->GetValue(), 1);
  const std::string verify = testsupport::Run("/usr/bin/fitsverify -q " + path);
  EXPECT_NE(verify.find("verification OK"), std::string::npos) << verify;
  const std::string check = testsupport::Run(
      "/usr/bin/python3 -c \"import sys, numpy as np; from astropy.io import fits\n"
      "h = fits.open(sys.argv[1])[0]; d = h.data.astype(float)\n"
      "print(d.shape[1], d.shape[0], round(float(np.median(d)), 1), h.header['EXPTIME'], h.header['IMAGETYP'])\n"
      "for x, y in ((50, 50), (450, 150), (150, 350)):\n"
      "  b = d[y - 6:y + 7, x - 6:x + 7]; j, i = np.unravel_index(np.argmax(b), b.shape); print(x - 6 + i, y - 6 + j)\" " +
      path);
  int sw = 0, sh = 0;
  double median = 0, exptime = 0;
  char type[32] = "";
  std::vector<std::pair<int, int>> cores(3);
  ASSERT_EQ(sscanf(check.c_str(), "%d %d %lf %lf %31s %d %d %d %d %d %d", &sw, &sh, &median, &exptime, type,
                   &cores[0].first, &cores[0].second, &cores[1].first, &cores[1].second, &cores[2].first,
                   &cores[2].second),
            11)
      << check;
  EXPECT_EQ(sw, 512);
  EXPECT_EQ(sh, 512);
  EXPECT_NEAR(median, 100, 1);
  EXPECT_DOUBLE_EQ(exptime, 0.2);
  EXPECT_STREQ(type, "OBJECT");
  const std::pair<int, int> want[] = {{50, 50}, {450, 150}, {150, 350}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(cores[i].first, want[i].first, 1) << i;
    EXPECT_NEAR(cores[i].second, want[i].second, 1) << i;
  }
}

// Every message box the window shows, answered with OK (or Yes).
struct TBoxes {
  std::vector<std::string> seen;
  int32_t answer = 4;
  static int32_t Script(void* self, vtest::TDialogRequest* r) {
    auto* b = static_cast<TBoxes*>(self);
    if (r->kind != 1) return -1;
    b->seen.push_back(std::string(r->title ? r->title : "") + "|" + (r->text ? r->text : ""));
    return b->answer;
  }
  std::string All() const {
    std::string a;
    for (const std::string& s : seen) a += s + "\n";
    return a;
  }
};

// A rig camera of one exposure style drawing the test sky (64 x 48 pixels).
class RigImager : public ImagerTest {
 protected:
  TBoxes boxes;
  virtual const char* Plugin() const { return "rigcam"; }
  std::string DriverList() override {
    std::string path = Rig(Plugin());
    Set("sky", 7);
    Set("filters", 3);
    Set("gain", 1);
    return "[Camera]\nRig = " + path + "\n";
  }
  void SetUp() override {
    ImagerTest::SetUp();
    vtest::SetDialogScript(TBoxes::Script, &boxes);
  }
  void TearDown() override {
    ImagerTest::TearDown();
    vtest::SetDialogScript(nullptr, nullptr);
  }
  // The window set to save frames of the type (an "Exposure:" entry) named f
  // into a folder of the case.
  CImagerWindow* Ready(const std::string& sub, uint32_t type = 1) {
    CImagerWindow* w = Open();
    if (!w) return nullptr;
    w->typeCombo->ChooseItem(type);
    vtest::PumpUntilIdle();
    const std::string to = dir + "/" + sub;
    mkdir(to.c_str(), 0700);
    Type(w->nameEdit, "f");
    Type(w->folderBox->edit, to.c_str());
    if (!w->saveBox->GetCheck()) Press(w->saveBox);
    return w;
  }
  static std::vector<std::string> Files(const std::string& folder) {
    std::string ls = testsupport::Run("ls " + testsupport::Quote(folder) + " 2>/dev/null");
    std::vector<std::string> out;
    for (size_t p = 0, q; p < ls.size(); p = q + 1) {
      q = ls.find('\n', p);
      if (q == std::string::npos) q = ls.size();
      if (q > p) out.push_back(ls.substr(p, q - p));
    }
    return out;
  }
};

TEST_F(RigImager, FramesOfTheCameraTimedStyle) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, long long>> keys;
    uint32_t type;  // the "Exposure:" entry
    const char* seconds;
    const char* repeat;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, size_t>> calls;  // log line, how often
    const char* box;                                    // a message box shown, or null
    const char* cards = "";  // of the first file: EXPTIME, IMAGETYP, FILTER as astropy reads them
  } const cases[] = {
      {"a light frame repeated three times", {}, 1, "0.3", "3", {"f_R_0000.fits", "f_R_0001.fits", "f_R_0002.fits"},
       {{"StartExposure 0.300 1 0 0 64 48", 3}, {"ReadImage 6144", 3}}, nullptr, "0.3 OBJECT R"},
      {"twenty not-ready answers: twenty-one polls, then one read", {{"notready", 20}}, 1, "0.3", "1",
       {"f_R_0000.fits"}, {{"ImageReady 0", 20}, {"ImageReady 1", 1}, {"ReadImage", 1}}, nullptr},
      {"a failed read saves nothing and ends the run", {{"failread", 1}}, 1, "0.3", "3", {},
       {{"StartExposure", 1}, {"ReadImage", 1}}, "Error|Cannot read image from camera"},
      {"a bias frame: no time, shutter closed", {}, 4, "0.3", "1", {"f_0000.fits"},
       {{"StartExposure 0.000 0 0 0 64 48", 1}}, nullptr, "0.0 BIAS N/A"},
      {"a dark frame of a camera that handles its shutter: the time alone", {{"nocloseneeded", 1}}, 3, "0.3", "1",
       {"f_0000.fits"}, {{"StartExposure 0.300 0", 1}, {"SetFilter", 0}}, nullptr, "0.3 DARK N/A"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("notready", 0), Set("failread", 0), Set("nocloseneeded", 0);
    for (auto& k : c.keys) Set(k.first, k.second);
    boxes.seen.clear();
    const std::string sub = "case" + std::to_string(n++);
    CImagerWindow* w = Ready(sub, c.type);
    ASSERT_NE(w, nullptr);
    Type(w->timeBox->edit, c.seconds);
    Type(w->repeatBox->edit, c.repeat);
    if (c.type == 1 && !w->filterNameBox->GetCheck()) Press(w->filterNameBox);
    ClearLog();
    Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w)) << Log();
    vtest::PumpUntilIdle();
    EXPECT_EQ(Files(dir + "/" + sub), c.files) << Log();
    const std::string log = Log();
    for (auto& call : c.calls) EXPECT_EQ(Count(log, call.first), call.second) << call.first << "\n" << log;
    if (*c.cards && !c.files.empty()) {
      const std::string got = testsupport::Run(
          "/usr/bin/python3 -c \"import sys; from astropy.io import fits; h = fits.getheader(sys.argv[1]); "
          "print(h['EXPTIME'], h['IMAGETYP'], h['FILTER'], end='')\" " +
          testsupport::Quote(dir + "/" + sub + "/" + c.files[0]));
      EXPECT_EQ(got, c.cards);
    }
    if (c.box)
      EXPECT_NE(boxes.All().find(c.box), std::string::npos) << boxes.All();
    else
      EXPECT_EQ(boxes.All(), "");
    w->Done();
    vtest::PumpUntilIdle();
  }
}

// The other two styles: timed by the host, and the one-call exposure that is
// the camera's only way (used whatever the time).
class PcRigImager : public RigImager {
  const char* Plugin() const override { return "rigcam_pc"; }
};
class OneCallRigImager : public RigImager {
  const char* Plugin() const override { return "rigcam_one"; }
};

TEST_F(PcRigImager, TheHostTimesTheExposureAndReadsTheSubFrame) {
  CImagerWindow* w = Ready("pc");
  ASSERT_NE(w, nullptr);
  Type(w->timeBox->edit, "0.3");
  // A sub-frame (binned pixels) is read as it stands when the camera reads sub-frames.
  w->tab->SelectPage(3);
  Type(w->frameWBox->edit, "20");
  Type(w->frameXBox->edit, "10");
  EXPECT_EQ(app->settings.ImagerCamera.FrameX, 10);
  EXPECT_EQ(app->settings.ImagerCamera.FrameW, 20);
  w->tab->SelectPage(1);
  ClearLog();
  Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  const std::string log = Log();
  const size_t clear = log.find("ClearSensor"), open = log.find("Open"), close = log.find("Close"),
               read = log.find("GetImage 10 0 20 48");
  ASSERT_NE(read, std::string::npos) << log;
  EXPECT_LT(clear, open) << log;
  EXPECT_LT(open, close) << log;
  EXPECT_LT(close, read) << log;
  EXPECT_EQ(Files(dir + "/pc"), std::vector<std::string>{"f_0000.fits"});
  // Without sub-frame read-out the whole sensor is read.
  Set("subframes", 0);
  ClearLog();
  Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  EXPECT_NE(Log().find("GetImage 0 0 64 48"), std::string::npos) << Log();
}

TEST_F(OneCallRigImager, AOneCallCameraExposesLongerThanAQuarterSecond) {
  CImagerWindow* w = Ready("one");
  ASSERT_NE(w, nullptr);
  Type(w->timeBox->edit, "1");
  ClearLog();
  Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w)) << Log();
  EXPECT_EQ(Count(Log(), "GetImageExposure 1.000 1 0 0 64 48"), 1u) << Log();
  EXPECT_EQ(Files(dir + "/one"), std::vector<std::string>{"f_0000.fits"});
}

TEST_F(RigImager, ControlsFollowTheCamerasCapabilities) {
  struct Case {
    const char* name;
    long long filters, gain;
    uint32_t filterItems;
    bool filterOn, gainOn;
    uint64_t gainMax;
  } const cases[] = {
      {"three filters, gain up to 100", 3, 1, 3, true, true, 100},
      {"no filters, no gain", 0, 0, 0, false, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("filters", c.filters);
    Set("gain", c.gain);
    app->imagerDriver->ReadInfo();
    CImagerWindow* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->filterCombo->GetCount(), c.filterItems);
    EXPECT_EQ(On(w->filterCombo), c.filterOn);
    EXPECT_EQ(On(w->gainBox), c.gainOn);
    EXPECT_EQ(w->gainBox->maximum, c.gainMax);
    EXPECT_FALSE(On(w->modeCombo)) << "the rig has no read modes";
    if (c.filterItems) {
      EXPECT_STREQ(w->filterCombo->GetItemText(1), "1:R");
      EXPECT_STREQ(w->filterCombo->GetItemText(3), "3:Filter");
    }
    w->Done();
    vtest::PumpUntilIdle();
  }
}

TEST_F(RigImager, ATypeChangeOnACameraWithoutShutterAsksForTheCover) {
  Set("shutter", 0);
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  struct Step {
    uint32_t to;
    const char* box;  // empty: none
  } const steps[] = {
      {3, "Selected camera has no shutter|Cover the telescope before"},
      {4, ""},
      {2, "Selected camera has no shutter|Uncover the telescope before"},
      {6, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.to);
    boxes.seen.clear();
    w->typeCombo->ChooseItem(s.to);
    vtest::PumpUntilIdle();
    EXPECT_EQ(app->settings.Imager.FrameType, int32_t(s.to));
    if (*s.box)
      EXPECT_EQ(boxes.All().find(s.box), 0u) << boxes.All();
    else
      EXPECT_EQ(boxes.All(), "");
  }
  // The stream type hides the set controls and forces the replacement on.
  EXPECT_FALSE(w->addBox->IsVisible());
  EXPECT_TRUE(w->replaceBox->GetCheck());
  EXPECT_FALSE(On(w->replaceBox));
  EXPECT_TRUE(On(w->codecCombo));
  EXPECT_STREQ(w->codecCombo->GetItemText(1), "<uncompressed>");
  EXPECT_STREQ(w->saveBox->text, "Save AVI stream to file");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_stream.png").c_str()));
  w->typeCombo->ChooseItem(1);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(w->replaceBox->GetCheck()) << "the light frame's own bit comes back";
  EXPECT_STREQ(w->saveBox->text, "Save Light image to file");
  // Closing keeps "Frame Type" light whatever was chosen.
  w->typeCombo->ChooseItem(3);
  vtest::PumpUntilIdle();
  w->Done();
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.Imager.FrameType, 1);
}

TEST_F(RigImager, SavePathsFollowTheTypesOptions) {
  CImagerWindow* w = Open();
  ASSERT_NE(w, nullptr);
  appcore::TImagerSettings& s = app->settings.Imager;
  w->startTime = SYSTEMTIME{2026, 3, 0, 5, 21, 4, 9, 0};
  const std::string longFolder = "/" + std::string(250, 'd');
  struct Case {
    const char* name;
    uint32_t type;  // frame type
    bool compact;
    int32_t options;
    const char* folder;
    uint32_t filter;  // "Filter:" entry
    int64_t ordinal;
    const char* want;  // empty: refused
  } const cases[] = {
      {"compact: no separators, three digits", 1, true, 0x02 | 0x08 | 0x10 | 0x20, "/data", 1, 7,
       "/data/M42_2026-03-05_21-04-09R007.fit"},
      {"full: separators, four digits", 1, false, 0x02 | 0x08 | 0x10 | 0x20, "/data/", 1, 7,
       "/data/M42_2026-03-05_21-04-09_R_0007.fits"},
      {"a dark frame never names its filter", 3, false, 0x02 | 0x10, "/data", 1, 0, "/data/M42.fits"},
      {"a filter name is no path", 1, false, 0x02 | 0x10, "", 2, 0, "M42_G__B.fits"},
      {"a stream", 6, false, 0x02 | 0x08, "/v", 1, 12, "/v/M42_0012.avi"},
      {"too long for the buffer: refused, not cut", 1, false, 0x02 | 0x08, longFolder.c_str(), 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.seen.clear();
    appcore::TFrameKind& k = c.type == 3 ? s.Dark : c.type == 6 ? s.Stream : s.Light;
    k.Options = c.options;
    snprintf(k.FileName, sizeof k.FileName, "M42");
    snprintf(k.Directory, sizeof k.Directory, "%s", c.folder);
    s.CompactFileNames = c.compact;
    w->expType = c.type;
    w->filterCombo->SetSelIndex(c.filter);
    w->ordinalBox->SetValue(c.ordinal);
    char path[260];
    const BOOLEAN ok = w->CreateFilePath(sizeof path - 1, path);
    EXPECT_EQ(bool(ok), *c.want != 0);
    EXPECT_STREQ(path, c.want);
    if (*c.want) {
      EXPECT_EQ(boxes.All(), "");
      EXPECT_EQ(w->ordinalBox->GetValue(), c.ordinal + ((c.options & 0x08) ? 1 : 0)) << "the next path numbers on";
    } else {
      EXPECT_NE(boxes.All().find("File path is too long"), std::string::npos) << boxes.All();
    }
  }
}

// Typed into the grid as the user does: a click on the append row opens the
// time editor, Tab moves on, Enter closes.
class SeriesGrid : public RigImager {
 protected:
  void ClickCell(qcamtool::CSeriesSheet* g, uint64_t table, uint32_t row, uint32_t column) {
    vcom::CRect r;
    g->GetTableCellRect(table, row, column, &r);
    vtest::Click(g, r.left + r.width / 2, r.top + r.height / 2);
    vtest::PumpUntilIdle();
  }
  void Key(qcamtool::CSeriesSheet* g, uint32_t vk) {
    vtest::Key(g->cellEditor ? g->cellEditor : g, vk);
    vtest::PumpUntilIdle();
  }
  // One item typed from its time to its repeat count; Enter goes on to the
  // next row's first cell, which appends it.
  void TypeItem(qcamtool::CSeriesSheet* g, const char* seconds, const char* repeat, bool last) {
    if (g->editorColumn == 1 && g->cellEditor) Key(g, 0x09);
    ASSERT_NE(g->cellEditor, nullptr);
    ASSERT_EQ(g->editorColumn, 2u);
    Type(static_cast<vcont::CRealCountBox*>(g->cellEditor)->edit, seconds);
    for (int i = 0; i < 5; ++i) Key(g, 0x09);
    ASSERT_EQ(g->editorColumn, 7u);
    Type(static_cast<vcont::CIntegerCountBox*>(g->cellEditor)->edit, repeat);
    if (!last) Key(g, 0x0D);
  }
};

TEST_F(SeriesGrid, ASeriesTypedIntoTheGridRunsItsItemsInOrder) {
  CImagerWindow* w = Ready("series");
  ASSERT_NE(w, nullptr);
  w->tab->SelectPage(2);
  vtest::PumpUntilIdle();
  qcamtool::CSeriesSheet* g = w->sheet;
  ClickCell(g, 1, 1, 2);
  TypeItem(g, "0.3", "2", false);
  TypeItem(g, "0.2", "1", true);
  ASSERT_EQ(g->root.count, 2u);
  // "Start" takes the value still in the editor.
  Press(w->seriesStart);
  EXPECT_TRUE(w->IsExposureRunning());
  char t[64];
  vgr::TIcon* icon;
  vfont::TFont* font;
  uint32_t colour, paper;
  const char* want[2][7] = {{"Light", "0.300", "R", "1", "1", "Count", "2"},
                            {"Light", "0.200", "R", "1", "1", "Count", "1"}};
  for (uint32_t r = 1; r <= 2; ++r)
    for (uint32_t c = 1; c <= 7; ++c) {
      ASSERT_TRUE(g->DS_ReadCellData(1, r, c, sizeof t - 1, t, &icon, &font, &colour, &paper));
      EXPECT_STREQ(t, want[r - 1][c - 1]) << r << "," << c;
    }
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/imager_series.png").c_str()));
  EXPECT_NE(std::string(w->seriesText->text).find("Item 1 of 2 [ Exposure 1 of 2 ( Light, R, 1x1, 0.3 )]"),
            std::string::npos)
      << w->seriesText->text;
  ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
  vtest::PumpUntilIdle();
  EXPECT_EQ(Files(dir + "/series"), (std::vector<std::string>{"f_0000.fits", "f_0001.fits", "f_0002.fits"}));
  const std::string log = Log();
  EXPECT_EQ(Count(log, "StartExposure 0.300 1"), 2u) << log;
  EXPECT_EQ(Count(log, "StartExposure 0.200 1"), 1u) << log;
  EXPECT_LT(log.rfind("StartExposure 0.300"), log.find("StartExposure 0.200")) << log;
  EXPECT_STREQ(w->seriesText->text, "Series stopped");
  EXPECT_TRUE(On(w->seriesStart));
  EXPECT_FALSE(On(w->seriesStop));
}

TEST_F(RigImager, AStreamRecordsEveryFrameIntoOneAviFile) {
  struct Case {
    const char* name;
    uint32_t codecEntry;  // 1 "<uncompressed>"
    const char* codec;    // as ffprobe names it
  } const cases[] = {{"uncompressed", 1, "rawvideo"}, {"Motion JPEG", 0, "mjpeg"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = "stream" + std::to_string(n++);
    CImagerWindow* w = Ready(sub, 6);
    ASSERT_NE(w, nullptr);
    uint32_t entry = c.codecEntry;
    if (!entry)
      for (uint32_t i = 1; i <= w->codecCombo->GetCount(); ++i)
        if (uintptr_t(w->codecCombo->GetItemData(i)) == 0x47504A4D) entry = i;  // "MJPG"
    ASSERT_NE(entry, 0u);
    w->codecCombo->ChooseItem(entry);
    Type(w->timeBox->edit, "0.3");
    Type(w->repeatBox->edit, "5");
    Press(w->startButton);
    ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
    vtest::PumpUntilIdle();
    ASSERT_EQ(Files(dir + "/" + sub), std::vector<std::string>{"f_0000.avi"});
    const std::string path = dir + "/" + sub + "/f_0000.avi";
    const std::string probe = testsupport::Run(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
        testsupport::Quote(path));
    EXPECT_EQ(probe, std::string(c.codec) + ",64,48,10/1,5\n");
    const std::string cv = testsupport::Run(
        "/usr/bin/python3 -c \"import sys, cv2; v = cv2.VideoCapture(sys.argv[1]); n = 0\n"
        "while True:\n  ok, f = v.read()\n  if not ok: break\n  n += 1\nprint(n, end='')\" " +
        testsupport::Quote(path));
    EXPECT_EQ(cv, "5");
    EXPECT_EQ(boxes.All(), "");
    w->Done();
    vtest::PumpUntilIdle();
  }
  // A file that cannot be made: said at every frame, which is still exposed and shown.
  CImagerWindow* w = Ready("missing", 6);
  ASSERT_NE(w, nullptr);
  Type(w->folderBox->edit, (dir + "/no/such/folder").c_str());
  Type(w->timeBox->edit, "0.3");
  Type(w->repeatBox->edit, "2");
  boxes.seen.clear();
  ClearLog();
  Press(w->startButton);
  ASSERT_TRUE(WaitIdle(w, 20000)) << Log();
  EXPECT_EQ(Count(boxes.All(), "Error|Cannot create file"), 2u) << boxes.All();
  EXPECT_EQ(Count(Log(), "ReadImage"), 2u);
}

}  // namespace
