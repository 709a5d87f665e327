// The alignment job on rendered star fields of known shift and rotation:
// the transforms it finds, the log a user reads, Cancel, the canvas of the
// shift phase, and marks that belong to one reference only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shell/message.h"
#include "testkit/jobs_fixture.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/align.h"
#include "imagesets/pixelslist.h"
#include "testsupport/testsupport.h"
#include "views/vcont.h"
#include "views/vlayout.h"
#include "vtest/vtest.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr auto& R = vlayout::Rect;

// Drops each message it is given. SetUp installs it as the message sink and TearDown puts the
// earlier sink back, so the replacement lasts for one test.
void Quiet(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {}

// A star in reference coordinates; peak is the height it adds on top of the sky level of 400 that
// Render lays down.
struct Star {
  double x, y, peak;
};

// The seed fixes the field, so two calls with the same arguments give the same stars. Centres stay
// 12 pixels off each border, more than the 7 pixels a rendered star reaches, so on an unmoved
// frame of this size no star is cut.
std::vector<Star> Field(int n, uint32_t seed, int w, int h) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(12, w - 12), uy(12, h - 12), uf(0, 1);
  std::vector<Star> s;
  // Peaks are spread evenly in their logarithm from 3000 down to 300: a draw of 0.5 gives 3000 x
  // 10^-0.5, about 949. The braces matter for repeatability, since a braced list is evaluated left
  // to right and the three draws come from the generator in a fixed order.
  for (int i = 0; i < n; ++i) s.push_back({ux(rng), uy(rng), 3000 * std::pow(10.0, -uf(rng))});
  return s;
}

// Where a reference position lands on a frame turned by angle (radians)
// about the frame's centre and then moved by (dx, dy).
struct Move {
  double dx, dy, angle;
  // Turns about (cx, cy) first and shifts afterwards, so dx and dy are not rotated. With angle 0
  // the centre cancels out: x = 100 and dx = 12.37 give 112.37 whatever cx is.
  void Apply(double x, double y, double cx, double cy, double* ox, double* oy) const {
    const double c = std::cos(angle), s = std::sin(angle);
    *ox = c * (x - cx) - s * (y - cy) + cx + dx;
    *oy = s * (x - cx) + c * (y - cy) + cy + dy;
  }
};

// Gaussian stars on a flat sky with a little noise.
void Render(qimg::CPixels* p, const std::vector<Star>& stars, const Move& m, uint32_t seed) {
  const int w = p->Width, h = p->Depth;
  // The frame is summed in double and rounded once at the end, so overlapping stars add up without
  // losing fractions.
  std::vector<double> v(size_t(w) * h, 400.0);
  const double sigma = 1.4;
  for (const Star& s : stars) {
    double x, y;
    m.Apply(s.x, s.y, w / 2.0, h / 2.0, &x, &y);
    // The stamp ends more than 6 pixels from the star's centre on each side, over four sigma.
    // There the brightest star, 3000, adds about 3000 x exp(-9.2) = 0.3, well under the noise of
    // 4, so the cut leaves no visible edge.
    for (int yy = int(y) - 7; yy <= int(y) + 7; ++yy)
      for (int xx = int(x) - 7; xx <= int(x) + 7; ++xx) {
        // A moved star may lie partly or wholly outside the frame; its pixels there are skipped
        // instead of being written past a row or the buffer.
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        const double r2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
        v[size_t(yy) * w + xx] += s.peak * std::exp(-r2 / (2 * sigma * sigma));
      }
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 4);
  auto* d = static_cast<uint16_t*>(p->Data);
  // Just the upper end is capped: the sky of 400 lies a hundred noise deviations above zero, while
  // stars that overlap could add up to more than 16 bits hold.
  for (size_t i = 0; i < v.size(); ++i) d[i] = uint16_t(std::lround(std::min(65535.0, v[i] + noise(rng))));
  p->CalculateNewProperties();
}

// Each test fills the list through Frame, picks the reference, sets the list's options and then
// starts the job, either by RunDirect without a window or by sending the list its align command.
// The frames of a test share one star field and differ in move, noise and sometimes size.
class Alignment : public testing::Test {
 protected:
  appcore::CTAVO app;
  testsupport::CTempFolder folder{"tavo_align"};
  char base[64] = "";
  appcore::TMessageSink sink = nullptr;
  vwin::CWindow* win = nullptr;
  qimgset::CPixelsListBox* list = nullptr;
  // The global core count on entry. One test overwrites it, so TearDown writes this value back.
  uint32_t cores = 0;
  std::vector<Star> stars = Field(70, 5, 320, 240);

  void SetUp() override {
    // Strictly less, so that the copy below also has room for the terminating zero.
    ASSERT_LT(folder.Path().size(), sizeof base);
    std::strcpy(base, folder.Path().c_str());
    ASSERT_TRUE(app.swap.Open(sizeof base, base));
    app.guiThread = GetCurrentThreadId();
    appcore::PTAVO = &app;
    app.settings.Volatile = TRUE;
    cores = appcore::Cores;
    view::PBackground->quitting = FALSE;
    sink = appcore::SetMessageSink(Quiet);
    win = new vwin::CWindow;
    win->InitClient(R(60, 60, 260, 300), vwin::wsCaption | vwin::wsCloseBox, "List");
    list = new qimgset::CPixelsListBox;
    list->Init(R(0, 0, 260, 300));
    win->Register(list);
    view::PBackground->Register(win);
    win->Show();
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    appcore::Cores = cores;
    // The fixture deletes the list itself, so the list is detached from its window first and the
    // window's own Done does not meet a deleted child.
    if (list->owner) list->owner->Forget(list);
    list->Done();
    delete list;
    win->Done();
    qimg::CPixels* p = nullptr;
    // Runs until no image is registered. The count is forced to 1 so that one call releases the
    // image even if a failed test left extra references. PTAVO is cleared after this loop, so the
    // application stays reachable while images are freed.
    while (app.images.GetFirst(&p)) {
      p->RefCount = 1;
      app.FreePixels(&p, nullptr, TRUE);
    }
    appcore::SetMessageSink(sink);
    appcore::PTAVO = nullptr;
    app.swap.Close();
    vtest::PumpUntilIdle(200);
  }
  // Builds a frame under move m and adds it to the list. The path is a label; nothing is read from
  // it. Stars keep their coordinates for 320 x 240, so a smaller unturned frame shows those near
  // the origin and loses the others.
  qimg::CPixels* Frame(const Move& m, uint32_t seed, const char* name, int w = 320, int h = 240) {
    qimg::CPixels* p = app.CreatePixels(w, h, 2);
    std::snprintf(p->Path, sizeof p->Path, "/data/%s.fits", name);
    Render(p, stars, m, seed);
    EXPECT_TRUE(list->AddPixels(p));
    list->ListUpdated();
    return p;
  }
  // The reference: the active element (adding moves it).
  void UseReference(uint32_t row) { list->Elements.active = list->ElemAt(row); }
  // The job without a window, as the tests of its arithmetic want it.
  DWORD RunDirect() {
    auto* job = new qimgset::CBackgroundAlign;
    job->list = list;
    job->Init();
    // Work runs on the test's own thread, and its result is kept before Done because the job is
    // not touched afterwards. The tests take 0 as success.
    const DWORD r = job->Work();
    job->Done();
    return r;
  }
};

// The image-to-reference map of a frame made by m, checked at the corners.
void ExpectMapsBack(const qimg::CPixels* p, const Move& m, const char* what) {
  const double cx = p->Width / 2.0, cy = p->Depth / 2.0;
  // Corners of a 320 x 240 frame, the points where a wrong angle shows most: 0.01 degrees at 200
  // pixels from the centre already moves a point by 0.035.
  const double pts[4][2] = {{0, 0}, {319, 0}, {0, 239}, {319, 239}};
  for (const auto& q : pts) {
    double ix, iy, rx, ry;
    // A round trip: the known move carries the reference point onto the frame, and the transform
    // that was found must bring it back to where it started.
    m.Apply(q[0], q[1], cx, cy, &ix, &iy);
    p->ShiftTransform.Transform(ix, iy, &rx, &ry);
    EXPECT_NEAR(rx, q[0], 0.05) << what;
    EXPECT_NEAR(ry, q[1], 0.05) << what;
  }
  // The transform runs from image to reference, the opposite way to the move, so a frame turned by
  // 3 degrees must report -3.
  EXPECT_NEAR(std::atan2(p->ShiftTransform.D, p->ShiftTransform.A) * 180 / kPi, -m.angle * 180 / kPi, 0.01)
      << what;
}

TEST_F(Alignment, ShiftedAndTurnedFramesMapBackToTheReference) {
  const struct {
    const char* what;
    Move move;
    uint32_t options;
  } cases[] = {
      {"sub-pixel right and down", {12.37, 5.81, 0}, qimgset::aoMeanBackground},
      {"far left and up", {-39.62, -27.14, 0}, qimgset::aoMeanBackground},
      {"turned 3 degrees", {8.3, -4.6, 3 * kPi / 180}, qimgset::aoMeanBackground | qimgset::aoRotation},
      {"turned -3 degrees, 40 px", {-40.0, 21.45, -3 * kPi / 180},
       qimgset::aoMeanBackground | qimgset::aoRotation},
  };
  // Seed 1 here and 2 for the moved frames: the stars agree but the noise does not, so the match
  // cannot rest on identical pixels.
  Frame({0, 0, 0}, 1, "ref");
  for (const auto& c : cases) {
    qimg::CPixels* p = Frame(c.move, 2, c.what);
    UseReference(1);
    list->Options = c.options;
    ASSERT_EQ(RunDirect(), 0u) << c.what;
    EXPECT_TRUE(p->Aligned) << c.what;
    // Three point pairs are the fewest that determine the six coefficients of a plane affine map.
    EXPECT_GE(p->MatchedCount, 3u) << c.what;
    ExpectMapsBack(p, c.move, c.what);
    // The next case: this frame leaves the list.
    list->SetSelectionStatus(2, TRUE);
    list->RemovePixels(FALSE, TRUE);
    // The next case relies on this: with the reference alone in the list, the new frame becomes
    // row 2, the row that is selected for removal.
    ASSERT_EQ(list->ImageCount(), 1u);
  }
}

TEST_F(Alignment, OneBatchThreadAndEightGiveTheSameTransforms) {
  Frame({0, 0, 0}, 1, "ref");
  std::vector<qimg::CPixels*> frames;
  // The moves run from (-20, 11) at -2 degrees to (14.4, -10.6) at +2 degrees. Nine frames are one
  // more than the eight threads of the second run.
  for (int i = 0; i < 9; ++i)
    frames.push_back(Frame({-20.0 + 4.3 * i, 11.0 - 2.7 * i, (i - 4) * 0.5 * kPi / 180}, 10 + i, "f"));
  UseReference(1);
  list->Options = qimgset::aoMeanBackground | qimgset::aoRotation;
  std::vector<qcat::CAstrometryData> one, eight;
  for (uint32_t threads : {1u, 8u}) {
    appcore::Cores = threads;
    // Clears the marks of the previous run, so that the second run has to match again and does not
    // just keep the first run's transforms.
    for (qimg::CPixels* p : frames) p->Aligned = false;
    ASSERT_EQ(RunDirect(), 0u);
    for (qimg::CPixels* p : frames) (threads == 1 ? one : eight).push_back(p->ShiftTransform);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i]->Aligned);
    // Walks the six coefficients by member pointer and compares them without tolerance: the thread
    // count may change who computes a frame, but not one bit of the result.
    for (double qcat::CAstrometryData::*f : {&qcat::CAstrometryData::A, &qcat::CAstrometryData::B,
                                             &qcat::CAstrometryData::C, &qcat::CAstrometryData::D,
                                             &qcat::CAstrometryData::E, &qcat::CAstrometryData::F})
      EXPECT_EQ(one[i].*f, eight[i].*f) << i;
  }
}

TEST_F(Alignment, AMarkCountsOnlyForTheReferenceItWasMadeAgainst) {
  qimg::CPixels* a = Frame({0, 0, 0}, 1, "a");
  qimg::CPixels* b = Frame({6.5, -3.25, 0}, 2, "b");
  qimg::CPixels* c = Frame({-9.0, 4.75, 0}, 3, "c");
  UseReference(1);
  list->Options = qimgset::aoMeanBackground;
  ASSERT_EQ(RunDirect(), 0u);
  // b lies 6.5 to the right of a, so the way back is -6.5.
  EXPECT_NEAR(b->ShiftTransform.C, -6.5, 0.05);
  // c becomes the reference: b was aligned against a, so it is matched again,
  // now onto c's frame.
  UseReference(3);
  ASSERT_EQ(RunDirect(), 0u);
  EXPECT_TRUE(qimgset::IsAlignedTo(b, c));
  EXPECT_TRUE(qimgset::IsAlignedTo(a, c));
  // A star at x in a is at x + 6.5 in b and at x - 9 in c, so going from b to c takes -15.5.
  // Vertically it is -3.25 in b and +4.75 in c, hence +8.
  EXPECT_NEAR(b->ShiftTransform.C, -6.5 - 9.0, 0.05);
  EXPECT_NEAR(b->ShiftTransform.F, 3.25 + 4.75, 0.05);
  EXPECT_NEAR(a->ShiftTransform.C, -9.0, 0.05);
}

// Runs fn each time the event loop comes round, until it returns true.
using jobtest::CPoller;

// Looks under both titles because the window is renamed when the work ends. Gives null when
// neither title is found or the window is of another class, and the pollers then simply try again.
qimgset::CBackgroundAlign* JobWindow() {
  vwin::CWindow* w = vtest::FindWindowByTitle("Alignment in progress");
  if (!w) w = vtest::FindWindowByTitle("Alignment finished");
  return dynamic_cast<qimgset::CBackgroundAlign*>(w);
}

// Copies of what a poller read from the job's window, for checks made after the window has closed.
struct TSeen {
  std::vector<std::string> log;
  std::string title;
  bool shown = false;
};

// Sending the command does not return until the job's window closes, so the poller has to be set
// up first. It reads the window from inside the event loop and clicks OK; the checks follow once
// Send is back.
TEST_F(Alignment, TheUserWatchesTheLogAndClicksOK) {
  Frame({0, 0, 0}, 1, "M31_001");
  Frame({-3.4, 2.0, 0}, 2, "M31_002");
  qimg::CPixels* empty = app.CreatePixels(320, 240, 2);
  std::strcpy(empty->Path, "/data/M31_007.fits");
  std::fill_n(static_cast<uint16_t*>(empty->Data), 320 * 240, uint16_t(400));
  empty->CalculateNewProperties();
  list->AddPixels(empty);
  list->ListUpdated();
  UseReference(1);
  list->Options = qimgset::aoMeanBackground | qimgset::aoShift;
  list->SubPixelSteps = 16;
  TSeen seen;
  CPoller poll(
      [](void* c) {
        auto* s = static_cast<TSeen*>(c);
        qimgset::CBackgroundAlign* job = JobWindow();
        // OK becomes enabled when the work has ended, so from here on the log is complete.
        if (!job || !job->okButton->IsEnabled()) return false;
        s->shown = vtest::LayoutReport(job).empty() && vtest::CaptureWindow(job, jobtest::CapturePath("align_log.png").c_str());
        for (uint32_t i = 1; i <= job->LogCount(); ++i) s->log.push_back(job->LogLine(i));
        s->title = job->title;
        // Clicked last, since it closes the window from which the log and title were just copied.
        vtest::Click(job->okButton, 10, 10);
        return true;
      },
      &seen);
  list->Send(vcore::evCommand, qimgset::cmAlign, nullptr);
  poll.Done();
  EXPECT_TRUE(seen.shown);
  EXPECT_FALSE(list->AlignmentCancelled);
  // Waiting for OK, the window says it has finished.
  EXPECT_EQ(seen.title, "Alignment finished");
  // One line for the reference, one for each of the two other images, one for the shift phase and
  // the closing line.
  ASSERT_EQ(seen.log.size(), 5u);
  EXPECT_EQ(seen.log[4], "Alignment finished");
  EXPECT_EQ(seen.log[0].rfind("/data/M31_001.fits: Stars: ", 0), 0u) << seen.log[0];
  EXPECT_NE(seen.log[0].find(", Triangles: "), std::string::npos);
  // The batch lines come in any order.
  std::vector<std::string> batch{seen.log[1], seen.log[2]};
  std::sort(batch.begin(), batch.end());
  EXPECT_EQ(batch[0].rfind("/data/M31_002.fits: Stars: ", 0), 0u) << batch[0];
  EXPECT_NE(batch[0].find("%, Aligned"), std::string::npos) << batch[0];
  EXPECT_EQ(batch[1], "/data/M31_007.fits: Stars: 0 Not enough stars on image, skipping");
  EXPECT_EQ(seen.log[3], "Shifting matched images");
  // One canvas for all, the reference moved down by what the other sticks out.
  qimg::CPixels* ref = list->ElemAt(1)->Pixels;
  qimg::CPixels* other = list->ElemAt(2)->Pixels;
  EXPECT_NEAR(ref->ShiftTransform.F, 2.0, 0.05);
  EXPECT_NEAR(other->ShiftTransform.C, 3.4, 0.05);
  EXPECT_NEAR(other->ShiftTransform.F, 0.0, 0.05);
  // The starless frame was skipped in matching, yet it gets the same canvas. Depth has just a
  // lower bound here because the measured shift may come out slightly above 2.0 and be rounded up
  // to one more row.
  for (qimg::CPixels* p : {ref, other, empty}) {
    EXPECT_EQ(p->ShiftedWidth, 324u);
    EXPECT_GE(p->ShiftedDepth, 242u);
    EXPECT_EQ(p->ShiftedDepth, ref->ShiftedDepth);
  }
}

TEST_F(Alignment, TheCanvasHoldsEveryTransformedFrame) {
  // Matched before: the job goes straight to the shift phase.
  qimg::CPixels* ref = Frame({0, 0, 0}, 1, "ref", 100, 80);
  qimg::CPixels* other = Frame({0, 0, 0}, 2, "other", 100, 80);
  UseReference(1);
  qimgset::MarkAlignedTo(ref, ref);
  ref->CreateTriangles(15, 0);
  // Exact values set by hand, so the canvas can be checked exactly: 100 + 3.4 rounds up to 104
  // columns and 80 + 2 gives 82 rows. The frame sticks out 2 rows above, so both are moved down by
  // 2: the reference to 2, this one to 0.
  other->ShiftTransform.C = 3.4;
  other->ShiftTransform.F = -2.0;
  qimgset::MarkAlignedTo(other, ref);
  list->Options = qimgset::aoShift;
  list->SubPixelSteps = 1;
  ASSERT_EQ(RunDirect(), 0u);
  EXPECT_EQ(ref->ShiftedWidth, 104u);
  EXPECT_EQ(ref->ShiftedDepth, 82u);
  EXPECT_EQ(other->ShiftedWidth, 104u);
  EXPECT_DOUBLE_EQ(ref->ShiftTransform.F, 2.0);
  EXPECT_DOUBLE_EQ(other->ShiftTransform.F, 0.0);
  // The test sets just the forward transform; the inverse must have been derived by the job.
  EXPECT_DOUBLE_EQ(other->ShiftInverse.C, -3.4);
  // Whole pixels: the reference's first pixel lands two rows down.
  EXPECT_EQ(static_cast<uint16_t*>(ref->ShiftedData)[2 * 104], static_cast<uint16_t*>(ref->Data)[0]);
  // Moving both transforms onto the canvas must not cost the frame its mark.
  EXPECT_TRUE(qimgset::IsAlignedTo(other, ref));
}

TEST_F(Alignment, AReferenceWithoutStarsWaitsForCancelAndTheListKnows) {
  for (int i = 0; i < 2; ++i) {
    qimg::CPixels* flat = app.CreatePixels(64, 48, 2);
    std::snprintf(flat->Path, sizeof flat->Path, "/data/flat%d.fits", i);
    std::fill_n(static_cast<uint16_t*>(flat->Data), 64 * 48, uint16_t(400));
    list->AddPixels(flat);
  }
  list->ListUpdated();
  UseReference(1);
  list->Options = qimgset::aoMeanBackground;
  TSeen seen;
  CPoller poll(
      [](void* c) {
        auto* s = static_cast<TSeen*>(c);
        qimgset::CBackgroundAlign* job = JobWindow();
        // Waits for the first log line, which already carries the refusal of the reference.
        if (!job || job->LogCount() == 0) return false;
        s->log.push_back(job->LogLine(1));
        // OK must still be disabled at this point, which leaves Cancel to end the job.
        s->shown = !job->okButton->IsEnabled();
        vtest::Click(job->cancelButton, 10, 10);
        return true;
      },
      &seen);
  list->Send(vcore::evCommand, qimgset::cmAlign, nullptr);
  poll.Done();
  ASSERT_EQ(seen.log.size(), 1u);
  EXPECT_EQ(seen.log[0], "/data/flat0.fits:  Not enough stars on reference image");
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(list->AlignmentCancelled);
}

TEST_F(Alignment, OneImageFinishesAtOnceAnd9314ClosesWithoutOK) {
  qimg::CPixels* only = Frame({0, 0, 0}, 1, "only");
  list->Options = qimgset::aoMeanBackground;
  // No poller is running to click OK, so this call returns only if the window closes by itself.
  list->Send(vcore::evCommand, qimgset::cmAlignAndClose, nullptr);
  EXPECT_FALSE(list->AlignmentCancelled);
  EXPECT_TRUE(qimgset::IsAlignedTo(only, only));
  EXPECT_EQ(JobWindow(), nullptr);
}

}  // namespace
