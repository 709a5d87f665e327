// The image info tool driven as a user drives it: opened from the menu, the
// mouse moved over image windows, selections dragged, the check box clicked;
// numbers checked against numpy and astropy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_test.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/infowin.h"
#include "tools/gradient.h"
#include "tools/profile.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qimg::CImageWindow;
using qimg::CPixels;

// Lines of the numpy/astropy reference for the image's pixels.
std::vector<std::vector<double>> Reference(CPixels* p, const std::string& input) {
  testsupport::CTempFolder tmp("tavo_info");
  std::string rawName = tmp.File("pixels_XXXXXX");
  char* raw = rawName.data();
  const int fd = mkstemp(raw);
  EXPECT_GE(fd, 0);
  const size_t n = size_t(p->Width) * p->Depth * 2;
  EXPECT_EQ(write(fd, p->Data, n), ssize_t(n));
  close(fd);
  std::string inName = tmp.File("input_XXXXXX");
  char* in = inName.data();
  const int fi = mkstemp(in);
  EXPECT_EQ(write(fi, input.data(), input.size()), ssize_t(input.size()));
  close(fi);
  const std::string cmd = "/usr/bin/python3 " + DataDir() + "/info_reference.py " + raw + " " +
                          std::to_string(p->Width) + " " + std::to_string(p->Depth) + " < " + in;
  FILE* f = popen(cmd.c_str(), "r");
  std::vector<std::vector<double>> out;
  char line[512];
  while (f && std::fgets(line, sizeof line, f)) {
    std::vector<double> v;
    for (char* t = std::strtok(line, " \n"); t; t = std::strtok(nullptr, " \n")) v.push_back(std::atof(t));
    out.push_back(v);
  }
  if (f) pclose(f);
  unlink(raw);
  unlink(in);
  return out;
}

// "12h 30m 00.000s" and "+05° 15' 00.00\"" in degrees.
double ParseRA(const char* t) {
  int h = 0, m = 0;
  double s = 0;
  EXPECT_EQ(std::sscanf(t, "%dh %dm %lfs", &h, &m, &s), 3) << t;
  return (h + m / 60.0 + s / 3600.0) * 15;
}
double ParseDec(const char* t) {
  int d = 0, m = 0;
  double s = 0;
  EXPECT_EQ(std::sscanf(t, "%d\xC2\xB0 %d' %lf", &d, &m, &s), 3) << t;
  const double v = std::abs(d) + m / 60.0 + s / 3600.0;
  return t[0] == '-' ? -v : v;
}

class InfoTool : public tooltest::ToolTest<qtool::InfoTool> {
 protected:
  CImageWindow* Open(CPixels* image, int32_t x) {
    image->Zoom = 0;
    auto* win = new CImageWindow;
    vcom::CRect r;
    r.Init(x, 20, 200, 160);
    win->Init(r, image);
    app->Register(win);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
    return win;
  }
  // A 16-bit image with values no formula of the code could guess.
  CPixels* Pattern(int32_t w, int32_t h, uint32_t seed) {
    CPixels* p = app->CreatePixels(w, h, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    uint32_t s = seed;
    for (int32_t i = 0; i < w * h; ++i) {
      s = s * 1103515245u + 12345u;
      d[i] = uint16_t(100 + (s >> 16) % 9000);
    }
    p->CalculateNewProperties();
    return p;
  }
  qtool::CInfoWindow* OpenTool() {
    EXPECT_EQ(qtool::OpenInfoWindow(), nullptr);
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::InfoTool));
    vtest::PumpUntilIdle();
    return qtool::OpenInfoWindow();
  }
};

TEST_F(InfoTool, StatisticsFollowTheActiveImageAndItsSelection) {
  app->settings.ImageInfo.Window.x = 500;
  app->settings.ImageInfo.Window.y = 60;
  qtool::CInfoWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  qtool::CImageInfoPane* pane = w->pane;
  ASSERT_NE(pane, nullptr);
  EXPECT_STREQ(w->title, "Image Info");
  EXPECT_STREQ(pane->imageName, "(No image selected)");
  EXPECT_EQ(pane->maximum, 0u);
  EXPECT_EQ(vtest::LayoutReport(w), "");

  CPixels* p = Pattern(60, 40, 7);
  std::snprintf(p->Path, sizeof p->Path, "/data/night/m42_0001.fits");
  p->ImageType = qimg::itFlat;
  p->ExposureTime = 12.5;
  p->Temperature = -10;
  std::snprintf(p->Filter, sizeof p->Filter, "Ha 7nm");
  CImageWindow* iw = Open(p, 20);
  qimg::CImageView* v = iw->View;
  ASSERT_EQ(app->activeImageView, v);
  const auto whole = Reference(p, "rect 0 0 60 40\nrect 12 8 21 9\n");
  ASSERT_EQ(whole.size(), 2u) << "the reference needs /usr/bin/python3 with numpy and astropy";
  EXPECT_STREQ(pane->imageName, "m42_0001.fits");
  EXPECT_EQ(pane->selection, 0);
  EXPECT_EQ(pane->minimum, uint32_t(whole[0][0]));
  EXPECT_EQ(pane->maximum, uint32_t(whole[0][1]));
  EXPECT_NEAR(pane->mean, whole[0][2], 1e-9);
  EXPECT_NEAR(pane->sigma, whole[0][3], 1e-9);
  EXPECT_EQ(pane->imageType, uint32_t(qimg::itFlat));
  EXPECT_STREQ(pane->filter, "Ha 7nm");

  // A selection dragged over 21 x 9 pixels; its rectangle is the view's.
  vtest::Drag(v, 12, 23, 32, 31);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(v->Selected);
  vcom::CRect s;
  v->GetSelectImageRect(&s);
  EXPECT_EQ(s.width, 21);
  EXPECT_EQ(s.height, 9);
  const auto area = Reference(p, "rect " + std::to_string(s.left) + " " + std::to_string(s.top) + " 21 9\n");
  ASSERT_EQ(area.size(), 1u);
  EXPECT_EQ(pane->selection, 1);
  EXPECT_EQ(pane->minimum, uint32_t(area[0][0]));
  EXPECT_EQ(pane->maximum, uint32_t(area[0][1]));
  EXPECT_NEAR(pane->mean, area[0][2], 1e-9);
  EXPECT_NEAR(pane->sigma, area[0][3], 1e-9);
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/info_window_selection.png").c_str()));
  // A click without moving cancels it: the whole image again.
  vtest::Click(v, 50, 5);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(v->Selected);
  EXPECT_EQ(pane->selection, 0);
  EXPECT_NEAR(pane->mean, whole[0][2], 1e-9);
  // Select All reaches it as well.
  v->SelectAll();
  EXPECT_EQ(pane->selection, 1);
  EXPECT_NEAR(pane->mean, whole[0][2], 1e-9);
  v->CancelSelection();

  // An unknown type draws no type line: the lines below move up one line.
  const int32_t top = pane->nameArea.top;
  p->ImageType = qimg::TImageType(7);
  w->Update();
  EXPECT_EQ(pane->nameArea.top, top - pane->lineHeight);
  p->ImageType = qimg::itObject;
  w->Update();
  EXPECT_EQ(pane->nameArea.top, top);

  // Closing keeps the place and reports to the application object.
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::InfoTool));
  vtest::PumpUntilIdle();
  EXPECT_EQ(qtool::OpenInfoWindow(), nullptr);
  EXPECT_EQ(app->settings.ImageInfo.Window.x, 500);
  EXPECT_EQ(app->settings.ImageInfo.Window.y, 60);
  EXPECT_TRUE(app->settings.ImageInfo.Window.Opened == 0);
}

TEST_F(InfoTool, PixelUnderTheMouseWithItsSkyPosition) {
  CPixels* a = Pattern(60, 40, 3);
  CPixels* b = Pattern(50, 30, 11);
  // A solved plate: about 1.5"/pixel, turned by 20 degrees, at R.A. 83.8, Dec. +52.
  const double k = 1.5 / 206264.806, t = 20 * M_PI / 180;
  a->Astrometry = new qcat::CAstrometryData;
  qcat::CAstrometryData& s0 = *a->Astrometry;
  s0.X0 = 30;
  s0.Y0 = 20;
  s0.A = -k * std::cos(t);
  s0.B = k * std::sin(t);
  s0.C = 2e-5;
  s0.D = k * std::sin(t);
  s0.E = k * std::cos(t);
  s0.F = -1e-5;
  a->CatalogMatched = true;
  a->RA = 83.8 * M_PI / 180;
  a->Dec = 52.0 * M_PI / 180;
  CImageWindow* wa = Open(a, 20);
  CImageWindow* wb = Open(b, 240);
  qtool::CInfoWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  qtool::CImageInfoPane* pane = w->pane;
  EXPECT_EQ(vtest::LayoutReport(w), "");

  struct Probe {
    int32_t x, y;
  } probes[] = {{0, 0}, {59, 39}, {30, 20}, {7, 33}};
  std::string input;
  char line[256];
  for (const Probe& pr : probes) {
    const qcat::CAstrometryData& s = *a->Astrometry;
    std::snprintf(line, sizeof line, "sky %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d\n",
                  a->RA, a->Dec, s.X0, s.Y0, s.A, s.B, s.C, s.D, s.E, s.F, pr.x, pr.y);
    input += line;
  }
  const auto sky = Reference(a, input);
  ASSERT_EQ(sky.size(), 4u) << "the reference needs /usr/bin/python3 with numpy and astropy";
  const auto* da = static_cast<const uint16_t*>(a->Data);
  char nameA[82], nameB[82];
  a->GetName(sizeof nameA, nameA);
  b->GetName(sizeof nameB, nameB);
  ASSERT_STRNE(nameA, nameB);
  uint32_t rounds0, rounds1;
  uint64_t area0, area1;
  for (size_t i = 0; i < 4; ++i) {
    const Probe& pr = probes[i];
    vtest::PumpUntilIdle();
    vtest::PaintStats(w, &rounds0, &area0);
    vtest::MouseMove(wa->View, pr.x, 39 - pr.y);
    vtest::PumpUntilIdle();
    vtest::PaintStats(w, &rounds1, &area1);
    EXPECT_EQ(pane->pixelX, pr.x);
    EXPECT_EQ(pane->pixelY, pr.y);
    EXPECT_EQ(pane->pixelValue, da[pr.y * 60 + pr.x]);
    EXPECT_STREQ(pane->pixelImageName, nameA);
    // The texts round R.A. to a millisecond of time, Dec. to 0.01".
    const double dec = ParseDec(pane->pixelDec), ra = ParseRA(pane->pixelRA);
    EXPECT_NEAR(dec, sky[i][1], (0.01 + 0.005) / 3600) << pane->pixelDec;
    EXPECT_NEAR((ra - sky[i][0]) * std::cos(sky[i][1] * M_PI / 180) * 3600, 0, 0.01 + 0.0075) << pane->pixelRA;
    // Only the pixel lines were painted again (after the first notice, which
    // also names the image).
    if (i > 0) {
      EXPECT_GT(rounds1, rounds0);
      EXPECT_LE(area1 - area0, uint64_t(pane->pixelArea.width) * pane->pixelArea.height) << i;
    }
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/info_window_pixel.png").c_str()));
  // Another image: its name is painted too; no plate solution, no position.
  vtest::MouseMove(wb->View, 10, 29 - 4);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(pane->pixelImageName, nameB);
  EXPECT_EQ(pane->pixelValue, static_cast<const uint16_t*>(b->Data)[4 * 50 + 10]);
  EXPECT_STREQ(pane->pixelRA, "N/A");
  EXPECT_STREQ(pane->pixelDec, "N/A");

  // A freed image is forgotten: an image made later at the same address
  // would otherwise keep the old name.
  EXPECT_EQ(pane->lastPixelImage, b);
  wb->Close();
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->lastPixelImage, nullptr);
  (void)wa;
}

TEST_F(InfoTool, PopUpBoxSetsTheSettingAtOnce) {
  app->settings.ImageInfo.ShowPixelPopUp = 0;
  qtool::CInfoWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  vcont::CCheckBox* box = w->pane->popUpCheck;
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->GetCheck());
  vtest::Click(box, 6, 6);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.ImageInfo.ShowPixelPopUp, 1);
  vtest::Click(box, 6, 6);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->settings.ImageInfo.ShowPixelPopUp, 0);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// The pane's statistics take the image's own: not yet calculated shows so.
TEST_F(InfoTool, EmptyAndUncalculatedStatistics) {
  CPixels* p = app->CreatePixels(8, 8, 2);
  p->Mean = -1;
  p->Sigma = -1;
  p->Temperature = -300;
  Open(p, 20);
  qtool::CInfoWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_LT(w->pane->mean, 0);
  EXPECT_LE(w->pane->temperature, -274);
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/info_window_uncalculated.png").c_str()));
}

// The profile and gradient tools show private copies; the info window names
// the image a copy was taken of, under the mouse and as the active image.
TEST_F(InfoTool, APrivateCopyGoesByItsImagesName) {
  qtool::CInfoWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  CPixels* first = Pattern(60, 40, 3);
  CPixels* untitled = Pattern(50, 30, 5);  // numbered while the first is untitled too
  std::snprintf(first->Path, sizeof first->Path, "/data/night/m42_0001.fits");
  CImageWindow* firstWindow = Open(first, 20);
  CImageWindow* untitledWindow = Open(untitled, 60);
  struct Case {
    const char* name;
    uint32_t tool;
    CImageWindow* image;
    const char* shown;
  } const cases[] = {
      {"profile, a file", qtool::ProfileTool, firstWindow, "m42_0001.fits"},
      {"profile, untitled", qtool::ProfileTool, untitledWindow, "Image [1]"},
      {"gradient, a file", qtool::GradientTool, firstWindow, "m42_0001.fits"},
      {"gradient, untitled", qtool::GradientTool, untitledWindow, "Image [1]"},
  };
  ASSERT_EQ(untitled->Number, 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.image->Select();
    vtest::PumpUntilIdle();
    ASSERT_EQ(app->activeImageView, c.image->View);
    // The gradient tool has no menu item: other tools send its command.
    if (c.tool == qtool::GradientTool)
      app->Send(vcore::evRequest, qtool::cmOpenTool + c.tool, nullptr);
    else
      ASSERT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + c.tool));
    vtest::PumpUntilIdle();
    vwin::CWindow* tool = app->tools[c.tool];
    ASSERT_NE(tool, nullptr);
    qimg::CImageView* copyView = nullptr;
    if (auto* pw = dynamic_cast<qtool::CProfileWindow*>(tool)) copyView = pw->pane->imageView;
    if (auto* gw = dynamic_cast<qtool::CGradientWindow*>(tool)) copyView = gw->pane->imageView;
    ASSERT_NE(copyView, nullptr);
    ASSERT_NE(copyView->Pixels, nullptr);
    ASSERT_NE(copyView->Pixels, c.image->View->Pixels);
    // The pixel lines name the image under the mouse.
    vtest::MouseMove(copyView, 6, 7);
    vtest::PumpUntilIdle();
    EXPECT_STREQ(w->pane->pixelImageName, c.shown);
    if (c.tool == qtool::ProfileTool) {
      // Clicking into the profile's copy makes it the active image.
      vtest::Click(copyView, 5, 5);
      vtest::PumpUntilIdle();
      ASSERT_EQ(app->activeImageView, copyView);
      EXPECT_STREQ(w->pane->imageName, c.shown);
    }
    EXPECT_EQ(vtest::LayoutReport(tool), "");
    EXPECT_EQ(vtest::LayoutReport(w), "");
    tool->Done();
    vtest::PumpUntilIdle();
  }
}

}  // namespace
