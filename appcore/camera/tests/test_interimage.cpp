// Guiding between imager frames: the worker measuring drawn star fields, the
// pulses a shift asks for and the calibration arithmetic.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/astro_fixture.h"
#include "testkit/devhost_fixture.h"
#include "testkit/main_window_fixture.h"
#include "camera/interimage.h"
#include "image/pixels.h"
#include "views/view.h"
#include "win/message.h"

namespace {

using qcamtool::CInterImageWorker;

// Stars of a fixed field, each a Gaussian of 1.6 px, shifted by (sx, sy).
void DrawField(qimg::CPixels* p, int32_t w, int32_t h, double sx, double sy, int stars) {
  // Init sets the size anew on each call, so one image can be drawn again after it was cropped or
  // handed over.
  p->Init(w, h, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  for (int32_t i = 0; i < w * h; ++i) d[i] = 200;
  // The fixed seed makes equal sizes and star counts give the same field every time, so only (sx,
  // sy) tells a frame from its reference.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^53 give a number in [0, 1) that a double holds exactly.
    return double(seed >> 11) / 9007199254740992.0;
  };
  for (int s = 0; s < stars; ++s) {
    // The shift is added after the random position, so it never changes which numbers are drawn.
    // With w = 400 an unshifted x lies between 20 and 380, which leaves room for the shifts used
    // here.
    const double x = 20 + next() * (w - 40) + sx, y = 20 + next() * (h - 40) + sy, peak = 2000 + next() * 20000;
    // 8 px is five times the 1.6 px sigma; the Gaussian is down to about 4e-6 of its peak there,
    // under one count even for the brightest star.
    for (int32_t r = int32_t(y) - 8; r <= int32_t(y) + 8; ++r)
      for (int32_t c = int32_t(x) - 8; c <= int32_t(x) + 8; ++c) {
        if (r < 0 || c < 0 || r >= h || c >= w) continue;
        // Light is added to what the pixel already holds, so overlapping stars sum up. The 0.5
        // measures from the pixel's centre.
        const double v = d[r * w + c] + peak * std::exp(-((c + 0.5 - x) * (c + 0.5 - x) + (r + 0.5 - y) * (r + 0.5 - y)) /
                                                      (2 * 1.6 * 1.6));
        // Clamping keeps a bright overlap at 65535 instead of letting it wrap to a dark value.
        d[r * w + c] = uint16_t(v > 65535 ? 65535 : v);
      }
  }
}

// Collects what the worker tells the window.
struct TWindow : view::CEventHandler {
  std::vector<std::string> log;
  int offsets = 0, none = 0;
  BOOLEAN ReceiveMsg(UINT msg, WPARAM w, LPARAM l, LRESULT* r) override {
    // The text arrives as a pointer in l and is copied into the log, so later checks do not depend
    // on the sender's buffer.
    if (msg == qcamtool::WM_GUIDELOG) log.emplace_back(reinterpret_cast<const char*>(l));
    else if (msg == qcamtool::WM_GUIDEOFFSETS) ++offsets;
    else if (msg == qcamtool::WM_GUIDENOOFFSETS) ++none;
    else return view::CEventHandler::ReceiveMsg(msg, w, l, r);
    *r = 0;
    // The three guiding messages count as handled with result 0; other messages take the base
    // class's answer.
    return 1;
  }
};

class InterImage : public apptest::MainWindowTest {
 protected:
  TWindow window;
  CInterImageWorker worker;
  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    ASSERT_TRUE(window.CreatePeerWindow());
    // The tests draw straight into these two images. They belong to the worker, whose Done
    // releases them.
    worker.reference = new qimg::CPixels;
    worker.current = new qimg::CPixels;
  }
  void TearDown() override {
    // Done comes before the window is deleted because the worker was started with that window's
    // handle.
    worker.Done();
    window.DeletePeerWindow();
    apptest::MainWindowTest::TearDown();
  }
  // Waits for running totals, not for new messages: a caller adds the answers it expects to the
  // counts it has already seen.
  bool Answer(int offsets, int none) {
    return devtest::PumpUntil([&] { return window.offsets >= offsets && window.none >= none; }, 20000);
  }
};

TEST_F(InterImage, TheWorkerMeasuresEachFrameAgainstTheReference) {
  DrawField(worker.reference, 400, 300, 0, 0, 30);
  ASSERT_TRUE(worker.Start(window.hwnd));
  struct Case {
    const char* name;
    double sx, sy;
    int stars;
    bool found;
    const char* line;  // the log line of a failure
  } const cases[] = {
      {"a shift of (3.4, -2.1)", 3.4, -2.1, 30, true, ""},
      {"a shift of (-7.25, 5.5)", -7.25, 5.5, 30, true, ""},
      {"a frame without stars", 0, 0, 0, false, "No star found on guiding image"},
  };
  int offsets = 0, none = 0;
  // The bool found adds 1 to exactly one of the two totals. After two measured shifts the starless
  // frame waits for offsets >= 2 and none >= 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.log.clear();
    DrawField(worker.current, 400, 300, c.sx, c.sy, c.stars);
    ASSERT_TRUE(worker.Submit());
    EXPECT_FALSE(worker.Submit()) << "no frame is handed over while an answer is pending";
    ASSERT_TRUE(Answer(offsets + c.found, none + !c.found));
    offsets = window.offsets, none = window.none;
    if (c.found) {
      // The offset is the current frame's position minus the reference's, so it has the sign of
      // the drawn shift.
      EXPECT_NEAR(worker.offsetX, c.sx, 0.1);
      EXPECT_NEAR(worker.offsetY, c.sy, 0.1);
      EXPECT_TRUE(window.log.empty());
    } else {
      // The case before left offsetX near -7.25, so 0 shows that a failed measurement resets it.
      EXPECT_EQ(worker.offsetX, 0);
      EXPECT_EQ(window.log, std::vector<std::string>{c.line});
    }
    // Taking the answer ends the pending state; the next round's Submit must be accepted again.
    worker.Answered();
  }
}

TEST_F(InterImage, StoppingWhileAFrameIsMeasuredEndsTheWorker) {
  // A large frame keeps the worker busy while it is stopped; Done afterwards
  // frees the images it read.
  DrawField(worker.reference, 2048, 2048, 0, 0, 200);
  DrawField(worker.current, 2048, 2048, 1, 1, 200);
  ASSERT_TRUE(worker.Start(window.hwnd));
  ASSERT_TRUE(worker.Submit());
  // Stop has to clear pending too, although no answer was taken for the submitted frame.
  worker.Stop();
  EXPECT_FALSE(worker.Running());
  EXPECT_FALSE(worker.pending);
  worker.Done();
  // The second call finds the images already released and must do no harm, as TearDown calls Done
  // once more.
  worker.Done();
  EXPECT_EQ(worker.reference, nullptr);
  // A reference without stars: its own two lines, for every frame.
  worker.reference = new qimg::CPixels;
  // Done has released both images, so the second half needs new ones before it draws and restarts
  // the same worker.
  worker.current = new qimg::CPixels;
  DrawField(worker.reference, 300, 300, 0, 0, 0);
  DrawField(worker.current, 300, 300, 0, 0, 20);
  ASSERT_TRUE(worker.Start(window.hwnd));
  ASSERT_TRUE(worker.Submit());
  ASSERT_TRUE(Answer(0, 1));
  // The log was not cleared since the first half, so this also requires that the stopped
  // measurement logged nothing.
  EXPECT_EQ(window.log, (std::vector<std::string>{"No triangle on reference image.", "- prolog guiding exposure"}));
}

TEST_F(InterImage, FramesAreHandedOverOnlyBetweenAnswers) {
  std::vector<std::string> lines;
  // The lambda captures nothing; the list it fills travels as the context pointer c.
  auto log = [](void* c, const char* t) { static_cast<std::vector<std::string>*>(c)->emplace_back(t); };
  ASSERT_TRUE(worker.Start(window.hwnd));
  qimg::CPixels frame;
  DrawField(&frame, 600, 400, 0, 0, 40);
  // The first frame handed over becomes the reference and asks for no measurement, so pending
  // stays false below.
  worker.HandOff(&frame, 2, log, &lines);  // the reference, its centre half
  EXPECT_TRUE(worker.referenceTaken);
  EXPECT_EQ(worker.reference->Width, 300);
  EXPECT_EQ(worker.reference->Depth, 200);
  EXPECT_FALSE(worker.pending);
  DrawField(&frame, 600, 400, 2.5, 1.5, 40);
  worker.HandOff(&frame, 2, log, &lines);
  EXPECT_TRUE(worker.pending);
  qimg::CPixels* handed = worker.current;
  const uint16_t first = static_cast<const uint16_t*>(handed->Data)[0];
  // A frame arriving before the answer changes nothing the worker reads.
  DrawField(&frame, 600, 400, 0, 0, 0);
  worker.HandOff(&frame, 2, log, &lines);
  EXPECT_EQ(worker.current, handed);
  EXPECT_EQ(static_cast<const uint16_t*>(handed->Data)[0], first);
  ASSERT_TRUE(Answer(1, 0));
  // Both frames are cropped at the same corner, (150, 100), which cancels out and leaves the full
  // drawn shift.
  EXPECT_NEAR(worker.offsetX, 2.5, 0.1);
  EXPECT_NEAR(worker.offsetY, 1.5, 0.1);
  // Three calls leave one line each: reference taken, frame submitted, frame refused.
  EXPECT_EQ(lines, (std::vector<std::string>{"Reference image exposed", "Image exposed, calculating offsets",
                                             "Offsets still being computed, frame not used"}));
}

TEST_F(InterImage, TheCalibrationDialogStoresItsValuesOnYesOnly) {
  appcore::TImagerSettings& s = app->settings.Imager;
  // The starting values differ from the ones typed below, so a dialog that stored nothing would
  // show.
  s.CalibrateExposureTime = 3, s.Guide.CalibratePulseRA = 5, s.Guide.CalibratePulseDec = 5;
  auto* d = new qcamtool::CImagerGuidingCalibrate;
  d->Init(nullptr);
  EXPECT_STREQ(d->title, "Inter-image Guiding Calibration");
  const uint32_t yes = astrotest::RunAsUser<qcamtool::CImagerGuidingCalibrate>(d, [](qcamtool::CImagerGuidingCalibrate* x) {
    astrotest::CheckShown(x, "interimage_calibrate.png");
    astrotest::TypeInto(x->timeBox->edit, "1.5");
    astrotest::TypeInto(x->raBox->edit, "2");
    astrotest::TypeInto(x->decBox->edit, "2.5");
    vtest::Click(x->yesButton, 8, 8);
    vtest::PumpUntilIdle(300);
  });
  EXPECT_EQ(yes, 6u);
  EXPECT_DOUBLE_EQ(s.CalibrateExposureTime, 1.5);
  EXPECT_DOUBLE_EQ(s.Guide.CalibratePulseRA, 2.0);
  EXPECT_DOUBLE_EQ(s.Guide.CalibratePulseDec, 2.5);
  // No, the close box and Esc answer No and keep the values.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    auto* n = new qcamtool::CImagerGuidingCalibrate;
    n->Init(nullptr);
    // The lambda has no captures; a static local is how it learns which way to close the dialog.
    static int way;
    way = how;
    const uint32_t no = astrotest::RunAsUser<qcamtool::CImagerGuidingCalibrate>(n, [](qcamtool::CImagerGuidingCalibrate* x) {
      // A changed value is typed first: if No stored anything, the RA pulse would read 9 instead
      // of 2.
      astrotest::TypeInto(x->raBox->edit, "9");
      if (way == 0) vtest::Click(x->noButton, 8, 8);
      else if (way == 1) vtest::CloseBox(x);
      else vtest::Key(x->raBox->edit, 0x1B, 0, 0x1B);
      vtest::PumpUntilIdle(300);
    });
    EXPECT_EQ(no, 8u);
    EXPECT_DOUBLE_EQ(s.Guide.CalibratePulseRA, 2.0);
  }
}

TEST(InterImagePulses, TheShiftBecomesRAAndDecPulses) {
  appcore::TGuideParams p{};
  // With these angles RA follows x and Dec follows y. For (3, 4) the pulses are -3 / 2 * 0.5 =
  // -0.75 s and -4 / 1 * 0.5 = -2 s.
  p.ScaleRA = 2, p.ScaleDec = 1, p.AngleRA = 0, p.AngleDec = 90, p.Aggressivity = 50;
  struct Case {
    const char* name;
    double x, y;
    double scaleRA;
    uint32_t options;
    uint8_t swap;
    double ra, dec, graphRA, graphDec;
  } const cases[] = {
      {"(3, 4) at RA speed 2 and aggressivity 50", 3, 4, 2, 0, 0, -0.75, -2.0, -3, -4},
      {"RA speed 0: no RA pulse, the distance plotted", 3, 4, 0, 0, 0, 0, -2.0, 5, -4},
      {"Dec corrections off", 3, 4, 2, 0x100, 0, -0.75, 0, -3, 5},
      {"a pier flip since calibration turns the shift", 3, 4, 2, 0, 1, 0.75, 2.0, 3, 4},
      {"below a thousandth of a second: none", 0.001, 0, 2, 0, 0, 0, 0, -0.001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the RA speed and the swap flag vary; the other parameters are shared by all cases.
    p.ScaleRA = c.scaleRA;
    p.GEMSwap = c.swap;
    const qcamtool::TGuidePulses r = qcamtool::InterImagePulses(c.x, c.y, p, c.options);
    EXPECT_NEAR(r.ra, c.ra, 1e-9);
    EXPECT_NEAR(r.dec, c.dec, 1e-9);
    // The graph values are the correction before speed and aggressivity, -3 and -4 here. An axis
    // without corrections plots the unsigned distance sqrt(9 + 16) = 5.
    EXPECT_NEAR(r.graphRA, c.graphRA, 1e-9);
    EXPECT_NEAR(r.graphDec, c.graphDec, 1e-9);
  }
}

TEST(InterImageGuide, AnswersBecomeMovesSkipsAndSounds) {
  appcore::TGuideParams p{};
  p.ScaleRA = 2, p.ScaleDec = 1, p.AngleRA = 0, p.AngleDec = 90, p.Aggressivity = 50;
  p.MaxPulseRA = p.MaxPulseDec = 5, p.MinPulseRA = 0.8, p.MinPulseDec = 0;
  // An alarm sounds when a count passes its limit: the second long pulse for 1, the third lost
  // star for 2.
  p.LongPulseCount = 1, p.StarLostCount = 2, p.DitheringMethod = 1;
  snprintf(p.GuideSoundFile, sizeof p.GuideSoundFile, "alarm.wav");
  std::vector<std::string> lines;
  auto log = [](void* c, const char* t) { static_cast<std::vector<std::string>*>(c)->emplace_back(t); };
  qcamtool::CInterImageGuide g;
  // (3, 4): RA -0.75 s is below its minimum of 0.8 s; Dec -2 s goes.
  qcamtool::TGuideStep s = g.Offsets(3, 4, 0, 0, p, 0, log, &lines);
  EXPECT_TRUE(s.move);
  EXPECT_TRUE(s.graph);
  EXPECT_EQ(s.pulses.ra, 0);
  EXPECT_NEAR(s.pulses.dec, -2.0, 1e-9);
  EXPECT_NEAR(s.pulses.graphRA, -3, 1e-9) << "the graph shows the pulse before the minimum";
  EXPECT_EQ(lines, (std::vector<std::string>{" X, Y offset = 3.00, 4.00 px", " RA, Dec move = -0.75, -2.00 s"}));
  // Pulses over the limit skip the frame; the second in a row sounds (option 0x800).
  for (int i = 1; i <= 2; ++i) {
    lines.clear();
    // (30, 40) asks for 7.5 s in RA and 20 s in Dec, both over the limit of 5 s.
    s = g.Offsets(30, 40, 0, 0, p, 0x800, log, &lines);
    EXPECT_FALSE(s.move);
    EXPECT_FALSE(s.graph);
    EXPECT_EQ(s.sound, i == 2) << i;
    EXPECT_EQ(lines.at(2), "Pulse length exceeds defined limit.");
    EXPECT_EQ(lines.at(3), " Frame skipped.");
  }
  // Sounding the alarm starts the count afresh.
  EXPECT_EQ(g.longPulses, 0);
  // Dithering adds the pair before the correction and asks for the next.
  p.DitheringMethod = 2;
  lines.clear();
  // (1, 0) plus the dither pair (2, 4) gives the (3, 4) seen in the log.
  s = g.Offsets(1, 0, 2, 4, p, 0, log, &lines);
  EXPECT_TRUE(s.nextDither);
  EXPECT_EQ(lines.at(0), " X, Y offset = 3.00, 4.00 px");
  // Missing stars: the third failure in a row sounds with option 0x200 only.
  EXPECT_FALSE(g.NoOffsets(p, 0x200).sound);
  EXPECT_FALSE(g.NoOffsets(p, 0x200).sound);
  EXPECT_TRUE(g.NoOffsets(p, 0x200).sound);
  EXPECT_EQ(g.starLost, 0);
  // Without the option, passing the limit of 2 stays silent.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(g.NoOffsets(p, 0).sound);
  // Nothing to correct: no move, no graph sample.
  s = g.Offsets(0, 0, 0, 0, p, 0, log, &lines);
  EXPECT_FALSE(s.move);
  EXPECT_FALSE(s.graph);
  EXPECT_EQ(g.starLost, 0) << "an answer with offsets clears the count";
}

TEST(InterImageCalibration, SpeedsAnglesAndDeclinations) {
  double speed = -1, angle = -1;
  // The speed is the distance over the pulse length, 5 / 2 = 2.5, and the angle is atan2(4, 3) in
  // degrees.
  ASSERT_TRUE(qcamtool::CalibrationAxis(3, 4, 2, &speed, &angle));
  EXPECT_DOUBLE_EQ(speed, 2.5);
  EXPECT_DOUBLE_EQ(angle, 53.13);
  ASSERT_TRUE(qcamtool::CalibrationAxis(-1, -1, 3, &speed, &angle));
  // sqrt(2) / 3 = 0.4714 comes back as 0.47: results are rounded to two decimals.
  EXPECT_DOUBLE_EQ(speed, 0.47);
  EXPECT_DOUBLE_EQ(angle, -135.0);
  // Both are preset so that a refused call can be seen to leave the speed alone.
  speed = angle = -1;
  EXPECT_FALSE(qcamtool::CalibrationAxis(3, 4, 0, &speed, &angle)) << "a pulse of 0 s measures nothing";
  EXPECT_FALSE(qcamtool::CalibrationAxis(0, 0, 5, &speed, &angle));
  EXPECT_EQ(speed, -1);
  EXPECT_DOUBLE_EQ(qcamtool::DeclinationDegrees(0, 30, 0), 0.5);
  // The sign of the degrees applies to the whole: -(10 + 30 / 60 + 36 / 3600) = -10.51.
  EXPECT_DOUBLE_EQ(qcamtool::DeclinationDegrees(-10, 30, 36), -10.51);
  EXPECT_DOUBLE_EQ(qcamtool::DeclinationDegrees(10, 30, 36), 10.51);
  const double deg = 3.14159265358979323846 / 180;
  // The speed scales with cos(new declination) / cos(calibration declination): 2 * 0.5 / 1 = 1.
  EXPECT_NEAR(qcamtool::RAScaleAtDeclination(2, 0, 60 * deg), 1.0, 1e-6);
  EXPECT_NEAR(qcamtool::RAScaleAtDeclination(1, 60 * deg, 0), 2.0, 1e-6);
  EXPECT_NEAR(qcamtool::RAScaleAtDeclination(12, -30 * deg, 45 * deg), 12 * std::cos(45 * deg) / std::cos(30 * deg),
              1e-6);
}

TEST(InterImageCrop, TheGuidingFrameKeepsTheCentre) {
  struct Case {
    int32_t w, h;
    uint32_t frame;
    int32_t cw, ch;
  } const cases[] = {{512, 400, 1, 512, 400}, {512, 400, 2, 256, 200}, {512, 400, 4, 64, 50}, {200, 400, 3, 200, 400}};
  for (const Case& c : cases) {
    qimg::CPixels p;
    p.Init(c.w, c.h, 2);
    auto* d = static_cast<uint16_t*>(p.Data);
    // A pixel's value is row * 7 + column, so the first pixel after the crop tells where the crop
    // began.
    for (int32_t i = 0; i < c.w * c.h; ++i) d[i] = uint16_t((i / c.w) * 7 + (i % c.w));
    qcamtool::CropGuidingFrame(&p, c.frame);
    EXPECT_EQ(p.Width, c.cw);
    EXPECT_EQ(p.Depth, c.ch);
    const int32_t x0 = (c.w - c.cw) / 2, y0 = (c.h - c.ch) / 2;
    // For 512 x 400 cut to 256 x 200 the corner is (128, 100), which gives 100 * 7 + 128 = 828.
    EXPECT_EQ(static_cast<uint16_t*>(p.Data)[0], uint16_t(y0 * 7 + x0));
  }
}

}  // namespace
