// The focus page's star profile as the user sees it: focus frames of one rig
// star blurred by the rig focuser, the bars and the fitted curve read from
// the window's pixels, the FWHM label against astropy's fit of the same row.
#include "testkit/camtest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "devices/camdrv.h"
#include "devices/gpsdrv.h"
#include "camera/focusviews.h"
#include "camera/imager.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

using camtest::TRigClear;
using camtest::TRigLog;
using camtest::TRigSet;
using qcamtool::CImagerWindow;

size_t Count(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

// One star of the rig camera (64 x 48, the star at 32.3, 24.6) whose sigma is
// sqrt(1.5^2 + (0.05 (p - 1000))^2) at focuser position p.
class FocusProfile : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder lists{"tavo_focusprofile"};
  std::string folder = lists.Path();
  std::vector<HMODULE> held;  // camera, focuser

  std::string Copy(const char* rig) {
    const std::string to = folder + "/" + rig + "_copy.so";
    EXPECT_TRUE(devtest::CopyPlugin(rig, to));
    held.push_back(LoadLibraryA(to.c_str()));
    return to;
  }
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    const std::string camera = Copy("rigcam"), focuser = Copy("rigfocus");
    Set("sky", 3), Set("stars", 0), Set("guidestar", 40000), Set("focusbest", 1000), Set("focusk", 50);
    std::ofstream(folder + "/tavo.ini") << "[Camera]\nRig = " + camera + "\n[Focuser]\nF = " + focuser + "\n";
    appcore::SetDriverListPath((folder + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    using TGet = double (*)(const char*);
    GetProcAddressAs<void (*)(TGet)>(held.at(0), "RigFollowFocus")(GetProcAddressAs<TGet>(held.at(1), "RigGet"));
    auto* fc = static_cast<qfocusdrv::CDriverClassListElem*>(app->focuserClasses.first);
    ASSERT_NE(fc, nullptr);
    app->SelectFocuserDriver(static_cast<qfocusdrv::CDriverInstanceListElem*>(fc->Instances.first)->Driver);
    ASSERT_NE(app->imagerDriver, nullptr);
  }
  void TearDown() override {
    if (app && app->tools[qcamtool::ImagerTool]) app->tools[qcamtool::ImagerTool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
    for (HMODULE m : held) FreeLibrary(m);
    appcore::SetDriverListPath(nullptr);
  }
  void Set(const char* key, long long v) { GetProcAddressAs<TRigSet>(held.at(0), "RigSet")(key, v); }
  void Position(double p) { GetProcAddressAs<void (*)(const char*, double)>(held.at(1), "RigSetReal")("position", p); }
  size_t Reads() {
    static char buf[1 << 16];
    GetProcAddressAs<TRigLog>(held.at(0), "RigLog")(sizeof buf - 1, buf);
    return Count(buf, "ReadImage");
  }
  CImagerWindow* FocusPage() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + qcamtool::ImagerTool));
    vtest::PumpUntilIdle();
    auto* w = dynamic_cast<CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
    if (!w) return nullptr;
    w->tab->SelectPage(4);
    vtest::PumpUntilIdle();
    vtest::TypeOver(w->focusTimeBox->edit, "0.3");
    return w;
  }
  // The frame's row through its brightest pixel (the first of the scan).
  static std::vector<int32_t> BrightestRow(const qimg::CPixels* f) {
    const auto* p = static_cast<const uint16_t*>(f->Data);
    size_t at = 0;
    for (size_t i = 0; i < size_t(f->Width) * size_t(f->Depth); ++i)
      if (p[i] > p[at]) at = i;
    const size_t row = at / size_t(f->Width);
    return std::vector<int32_t>(p + row * f->Width, p + (row + 1) * f->Width);
  }
  // astropy's Gaussian plus a constant fitted to the row: its FWHM.
  std::string AstropyFWHM(const std::vector<int32_t>& row) {
    const std::string file = folder + "/row.txt";
    {
      std::ofstream o(file);
      for (int32_t v : row) o << v << "\n";
    }
    return testsupport::Run(
        "/usr/bin/python3 -c \"import sys, numpy as np\n"
        "from astropy.modeling import models, fitting\n"
        "y = np.loadtxt(sys.argv[1]); x = np.arange(len(y))\n"
        "m = models.Gaussian1D(y.max() - y.min(), np.argmax(y), 2) + models.Const1D(y.min())\n"
        "f = fitting.LevMarLSQFitter()(m, x, y, maxiter=2000)\n"
        "print('%.4f' % (2.3548200450309493 * abs(f.stddev_0.value)), end='')\" " +
        testsupport::Quote(file));
  }
};

// Each frame's FWHM label against astropy's on the same row, over a star
// blurred from 1.5 to 6.2 px (sigma).
TEST_F(FocusProfile, TheFWHMOfTheProfileMatchesAnIndependentFit) {
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  const double offsets[] = {0, 40, 80, 120};  // sigma 1.50, 2.50, 4.27, 6.18
  Position(1000);
  vtest::Press(w->focusStart);
  for (double off : offsets) {
    SCOPED_TRACE(off);
    Position(1000 + off);
    // A frame exposed after the move, then the one after it.
    const size_t before = Reads();
    ASSERT_TRUE(devtest::PumpUntil([&] { return Reads() >= before + 2; }, 20000));
    vtest::PumpUntilIdle();
    const std::vector<int32_t> row = BrightestRow(w->focusImage);
    const std::string ref = AstropyFWHM(row);
    double want = 0, shown = 0;
    ASSERT_EQ(sscanf(ref.c_str(), "%lf", &want), 1) << ref;
    ASSERT_EQ(sscanf(w->focusTexts[3]->text, "FWHM = %lf", &shown), 1) << w->focusTexts[3]->text;
    // The row less its mean instead of its lowest value made this 8 % (sigma
    // 1.5) to 27 % (sigma 6.2) narrower than astropy's.
    EXPECT_NEAR(shown, want, 0.01 * want) << "sigma " << std::sqrt(1.5 * 1.5 + 0.0025 * off * off);
  }
  vtest::Press(w->focusStop);
  ASSERT_TRUE(devtest::PumpUntil([&] { return !w->IsExposureRunning(); }, 10000));
}

// The profile as it is drawn: the newest frame's row in white bars, the two
// before it in light and dark grey behind, the fit in red, on black.
TEST_F(FocusProfile, TheProfileIsDrawnInBarsWithItsFitInRed) {
  CImagerWindow* w = FocusPage();
  ASSERT_NE(w, nullptr);
  // Three frames, sharper each time (sigma 6.2, 2.5, 1.5): the older
  // profiles are wider and lower. Frames come 0.3 s apart: each is drawn at
  // the position set after the one before was read.
  std::vector<std::vector<int32_t>> rows;  // newest first
  Position(1120);
  vtest::Press(w->focusStart);
  for (double p : {1040.0, 1000.0, 0.0}) {
    const size_t seen = Reads();
    ASSERT_TRUE(devtest::PumpUntil([&] { return Reads() >= seen + 1; }, 20000));
    vtest::PumpUntilIdle();
    rows.insert(rows.begin(), BrightestRow(w->focusImage));
    if (p > 0) Position(p);
  }
  vtest::Press(w->focusStop);
  ASSERT_TRUE(devtest::PumpUntil([&] { return !w->IsExposureRunning(); }, 10000));
  vtest::PumpUntilIdle();
  const qcamtool::CProfileView* v = w->profileView;
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(v->profiles[i], rows[i]) << "the frames' rows, newest first";
  EXPECT_TRUE(vtest::CaptureWindow(w, testsupport::CaptureFile("focus_profile.png").c_str()));
  EXPECT_EQ(vtest::LayoutReport(w), "");
  const vcom::TPoint o = vtest::ViewOrigin(v);
  const int32_t H = v->rect.height, W = v->rect.width;
  auto at = [&](int32_t x, int32_t y) { return vtest::PixelAt(w, o.x + x, o.y + y); };
  // The display range over the three rows, and each bar's top row from it
  // (a bar of the lowest value is the bottom row alone).
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (const auto& r : rows)
    for (int32_t x : r) low = std::min<int64_t>(low, x), high = std::max<int64_t>(high, x);
  auto top = [&](int64_t value) {
    return std::min(int32_t(H - (value - low) * H / std::max<int64_t>(high - low, 1)), H - 1);
  };
  // Every pixel of the view: the newest bar that reaches it, black above
  // them all, the red curve over everything.
  const uint32_t colours[3] = {0xFFFFFF, 0xBFBFBF, 0x7F7F7F};
  size_t red = 0, wrong = 0, shades[3] = {};
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      const uint32_t c = at(x, y);
      if (c == 0xFFFFFFFFu) continue;  // past the window's edge
      if (c == 0x0000FF) {
        ++red;
        continue;
      }
      uint32_t want = 0;
      for (int i = 0; i < 3 && !want; ++i)
        if (x < int32_t(rows[size_t(i)].size()) && rows[size_t(i)][size_t(x)] != 0 && y >= top(rows[size_t(i)][size_t(x)]))
          want = colours[i];
      for (int i = 0; i < 3; ++i) shades[i] += c == colours[i];
      if (c != want && ++wrong <= 10) ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << c << " for " << want;
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GE(shades[0], 64u) << "the newest frame";
  EXPECT_GT(shades[1], 0u) << "the frame before";
  EXPECT_GT(shades[2], 0u) << "the one before that, the widest";
  EXPECT_GT(red, 20u) << "the fitted curve";
  // The red curve peaks over the star's column, near the top of its bar,
  // and lies on the background's bars far from it.
  const std::vector<int32_t>& now = rows[0];
  auto redTop = [&](int32_t x) {
    int32_t y = 0;
    while (y < H && at(x, y) != 0x0000FF) ++y;
    return y;
  };
  size_t star = 0;
  for (size_t c = 0; c < now.size(); ++c)
    if (now[c] > now[star]) star = c;
  int32_t peakX = 0;
  for (int32_t x = 1; x < 64; ++x)
    if (redTop(x) < redTop(peakX)) peakX = x;
  EXPECT_NEAR(peakX, int32_t(star), 1);
  EXPECT_NEAR(redTop(peakX), top(now[star]), 0.05 * H);
  for (int32_t x : {2, 61}) EXPECT_NEAR(redTop(x), top(now[size_t(x)]), 2) << x;
}

}  // namespace
