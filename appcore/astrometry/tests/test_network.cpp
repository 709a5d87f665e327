// The star-finding network of the astrometry window: trained from the stars
// found on one field and judged on another, its search, the pop-up's read-out,
// the network file checked with numpy, and the trainings and files refused.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testkit/astro_fixture.h"
#include "numwork/nnet.h"
#include "astrometry/astrometry.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "runlib/LibProc.h"
#include "testsupport/testsupport.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "window_fixture.h"

namespace {

using astrotest::AstroWindow;
using astrotest::boxes;
using astrotest::ClickAt;
using astrotest::TypeInto;

// Standard deviation of the sky noise, in pixel counts. Scatter scales its peaks by it, so they
// run from 150 to 3000 counts above the level of 1000, far below the 16-bit ceiling.
constexpr double kNoise = 5;

// The centre is in fractional pixels, with pixel centres at whole numbers. The peak is the height
// above the sky level, not the pixel value.
struct TTrueStar {
  double x, y, peak;
};

// n stars at least 8 px apart, peaks from 30 to 600 noise deviations.
std::vector<TTrueStar> Scatter(int w, int h, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  // Centres keep 12 px from each side, so the box of 7 px either way that Render draws is never
  // cut off for these stars. Both w and h must exceed 24.
  std::uniform_real_distribution<double> ux(12, w - 12), uy(12, h - 12), up(30 * kNoise, 600 * kNoise);
  std::vector<TTrueStar> stars;
  // Candidates too near an earlier star are thrown away and drawn again. The loop ends only when n
  // stars are placed, so n has to fit the area comfortably.
  while (int(stars.size()) < n) {
    const TTrueStar s{ux(rng), uy(rng), up(rng)};
    bool apart = true;
    for (const TTrueStar& t : stars) apart = apart && std::hypot(t.x - s.x, t.y - s.y) > 8;
    if (apart) stars.push_back(s);
  }
  return stars;
}

// Gaussian stars (sigma 1.5 px) on a level of 1000 with noise.
qimg::CPixels* Render(appcore::CTAVO* app, int w, int h, const std::vector<TTrueStar>& stars, uint32_t seed) {
  qimg::CPixels* p = app->CreatePixels(w, h, 2);
  // The sum is kept in doubles until the end. All the noise is drawn before any star is added, so
  // for one seed and size the sky is the same whatever the stars are.
  std::vector<double> frame(size_t(w) * h, 1000.0);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, kNoise);
  for (double& v : frame) v += noise(rng);
  // Seven pixels out a star has fallen to about 2e-5 of its peak, well under the noise, so a small
  // box around the centre is enough.
  for (const TTrueStar& s : stars)
    for (int y = int(s.y) - 7; y <= int(s.y) + 7; y++)
      for (int x = int(s.x) - 7; x <= int(s.x) + 7; x++) {
        // Needed for stars placed by hand near an edge: a centre at x = 5 starts its box at -2.
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const double dx = x - s.x, dy = y - s.y;
        frame[size_t(y) * w + x] += s.peak * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
      }
  auto* d = static_cast<uint16_t*>(p->Data);
  // Clamped before the cast, because converting a double outside the range of uint16_t is
  // undefined. The fraction is cut off, not rounded.
  for (size_t i = 0; i < frame.size(); i++) d[i] = uint16_t(std::clamp(frame[i], 0.0, 65535.0));
  p->CalculateNewProperties();
  p->FillFITSBasicHead();
  return p;
}

// Gives the network's output for the patch centred on pixel (x, y). Callers choose points at least
// 15 px inside the image so that the 31 x 31 patch fits. The result of SubFrameToVector is not
// looked at: a patch without spread goes in as zeros.
float Judge(nnet::CNetwork* net, qimg::CPixels* p, int32_t x, int32_t y) {
  float in[qamtool::PatchInputs];
  qamtool::SubFrameToVector(p, x, y, in);
  float out = -1;
  EXPECT_TRUE(net->Infer(qamtool::PatchInputs, in, 1, &out));
  return out;
}

// Global because the output sink is a plain function that can capture nothing. SetUp empties it,
// so its size is the number of passes printed since the test began, over all trainings of that
// test.
std::vector<std::string> passes;
void CollectPass(void*, const char* line) {
  if (std::strncmp(line, "  Pass: ", 8) == 0) passes.push_back(line);
}

// The learning dialog as the user fills it.
struct TLearning {
  // The items text is what the dialog must already show; it is compared, never typed. An empty
  // string in one of the others leaves that box at the value the dialog opened with.
  std::string items, iterations, batch, rate;
};
// Handed over through a global, since PlayLearning runs as a bare callback. Train fills it before
// the callback can run.
TLearning learning;

void PlayLearning(void*) {
  auto* d = static_cast<qamtool::CLearningParametersDialog*>(vtest::FindWindowByTitle("Learning Parameters"));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->items->Text(), learning.items.c_str());
  if (!learning.iterations.empty()) TypeInto(d->iterations->edit, learning.iterations);
  if (!learning.batch.empty()) TypeInto(d->batchSize->edit, learning.batch);
  if (!learning.rate.empty()) TypeInto(d->learningRate->edit, learning.rate);
  EXPECT_TRUE(ClickAt(d, 8 + 40, 130 + 10));  // OK
}

class AstroNetwork : public AstroWindow {
 protected:
  void SetUp() override {
    AstroWindow::SetUp();
    // Set before a test opens the window: with the setting off, the window's tools do not take the
    // network commands.
    app->settings.Astrometry.NeuralNetworkFindStars = 1;
    passes.clear();
    vcore::SetOutputSink(CollectPass, nullptr);
  }
  void TearDown() override {
    vcore::SetOutputSink(nullptr, nullptr);
    AstroWindow::TearDown();
  }
  // The player is set up before the command is pressed, because it has to fill in the dialog while
  // the command has it open. The result is left in boxes and in w->network for the caller to
  // check.
  void Train(qamtool::CAstrometryWindow* w, const TLearning& typed) {
    learning = typed;
    astrotest::CLater later(PlayLearning, nullptr);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmTrainNetwork));
    vtest::PumpUntilIdle();
    later.Done();
  }
};

// One long scenario whose steps build on each other: the network trained here is used by the
// pop-up, the search and the save, and the image p and its star list serve nearly to the end. The
// boxes are cleared after each expected message so that the next check counts only new ones.
TEST_F(AstroNetwork, TrainedOnOneFieldItTellsStarsFromSkyOnAnother) {
  const std::vector<TTrueStar> truth = Scatter(1024, 1024, 300, 1);
  qimg::CPixels* p = Render(app, 1024, 1024, truth, 2);
  Open(p);
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmFindStars));
  vtest::PumpUntilIdle();
  // The finder may miss or add a few of the 300 stars. The dialog is therefore expected to offer
  // twice the number actually found, not 600.
  ASSERT_GE(p->Stars.count, 290u);
  ASSERT_LE(p->Stars.count, 310u);

  // The network's start values and the draws repeat from run to run.
  const Lib::RandomSeedSource seeds = Lib::SetRandomSeedSource([]() -> uint32_t { return 20240; });
  Lib::SeedRandom(20240);
  Train(w, {std::to_string(2 * p->Stars.count), "60", "10", "0.5"});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "3|Neural network trained ok||");
  Lib::SetRandomSeedSource(seeds);
  ASSERT_NE(w->network, nullptr);
  // One line is printed for each pass, numbered from 0, with the number padded to two places. That
  // makes the compared start 17 characters long for pass 0 and pass 59 alike.
  ASSERT_EQ(passes.size(), 60u);
  EXPECT_EQ(passes[0].substr(0, 17), "  Pass:  0 Time: ");
  EXPECT_EQ(passes[59].substr(0, 17), "  Pass: 59 Time: ");
  EXPECT_EQ(passes[59].back(), 's');
  boxes.clear();

  // Held-back patches of another field: its stars and sky at least 3 px
  // from any star.
  const std::vector<TTrueStar> other = Scatter(512, 512, 120, 3);
  qimg::CPixels* q = Render(app, 512, 512, other, 4);
  uint32_t stars = 0, found = 0;
  for (const TTrueStar& s : other) {
    const int32_t x = int32_t(std::lround(s.x)), y = int32_t(std::lround(s.y));
    // A patch reaches 15 px each way, so in a 512 px field its centre must lie from 15 to 496.
    // Scatter starts at 12 px, which is why some stars drop out and the rest are counted.
    if (x < 15 || y < 15 || x > 512 - 16 || y > 512 - 16) continue;
    ++stars;
    found += Judge(w->network, q, x, y) >= 0.9f;
  }
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> u(15, 512 - 16);
  uint32_t sky = 0, falseStars = 0;
  while (sky < 1000) {
    const int32_t x = u(rng), y = u(rng);
    bool clear = true;
    // Three pixels is only two sigma of a star, so many of these sky patches contain a star off
    // centre. The network has to answer for the middle of the patch, not for a star somewhere in
    // it.
    for (const TTrueStar& s : other) clear = clear && std::hypot(s.x - x, s.y - y) >= 3;
    if (!clear) continue;
    ++sky;
    falseStars += Judge(w->network, q, x, y) >= 0.9f;
  }
  ASSERT_GT(stars, 90u);
  // Whole-number arithmetic: with 110 usable stars at least 99 must reach 0.9, and of the 1000 sky
  // points at most 20 may.
  EXPECT_GE(found, stars * 9 / 10) << found << " of " << stars;
  EXPECT_LE(falseStars, sky * 2 / 100) << falseStars << " of " << sky;
  // This image was never opened in a window, so the test frees it itself.
  app->FreePixels(&q, nullptr, TRUE);

  // The pop-up over a star shows what the network says of its patch; near
  // the edge it shows the pixel value.
  app->settings.ImageInfo.ShowPixelPopUp = 1;
  qimg::CImageView* view = qamtool::CAstrometryWindow::ActiveView();
  ASSERT_NE(view, nullptr);
  view->Select();
  const TTrueStar* probe = nullptr;
  for (const TTrueStar& s : truth)
    if (s.x > 40 && s.x < 250 && s.y > 1024 - 250 && s.y < 1024 - 40) {  // in the view's top left
      probe = &s;
      break;
    }
  ASSERT_NE(probe, nullptr);
  for (int32_t edge : {0, 1}) {
    // The second turn points at (5, 1018), 5 px from two edges, where no 31 px patch fits.
    int32_t vx = edge ? 5 : int32_t(std::lround(probe->x)), vy = edge ? 1024 - 6 : int32_t(std::lround(probe->y));
    view->PixelsToView(&vx, &vy);
    vtest::MouseMove(view, vx, vy);
    vtest::PumpUntilIdle(200);
    ASSERT_NE(view->PopUp, nullptr);
    // The pixel is read back from the pop-up, since going to view coordinates and back may shift
    // it. The expected text is then worked out for the very pixel shown, and the distance check
    // below makes sure it is still on the star.
    int32_t px = -1, py = -1;
    ASSERT_EQ(std::sscanf(view->PopUp->Line1, "X: %d", &px), 1);
    ASSERT_EQ(std::sscanf(view->PopUp->Line2, "Y: %d", &py), 1);
    char want[32];
    // The share is rounded to a whole percent: an output of 0.987 gives 98.7 + 0.5, cut to 99.
    if (edge)
      std::snprintf(want, sizeof want, "V: %u", p->GetPixel(px, py));
    else
      std::snprintf(want, sizeof want, "Star: %u%%", unsigned(std::trunc(Judge(w->network, p, px, py) * 100.0 + 0.5)));
    EXPECT_STREQ(view->PopUp->Line3, want) << view->PopUp->Line1 << " " << view->PopUp->Line2;
    if (!edge) {
      EXPECT_LT(std::hypot(px - probe->x, py - probe->y), 2.0);
    }
  }
  app->settings.ImageInfo.ShowPixelPopUp = 0;

  // The network's search on a small field finds its stars.
  const std::vector<TTrueStar> small = Scatter(160, 120, 6, 6);
  qimg::CPixels* sp = Render(app, 160, 120, small, 7);
  Open(sp);
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmTestNetwork));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  uint32_t inside = 0, seen = 0;
  for (const TTrueStar& s : small) {
    // Scatter allows centres 12 px from the edge, where the patch does not fit, so only stars with
    // a pixel to spare are required. The others may still turn up, and the limit of two extra
    // finds has to cover them.
    if (s.x < 16 || s.y < 16 || s.x > 160 - 17 || s.y > 120 - 17) continue;
    ++inside;
    qcat::CStarTreeElem* star = nullptr;
    seen += sp->Stars.SearchXY(int32_t(std::lround(s.x)), int32_t(std::lround(s.y)), 3, &star) != 0;
  }
  ASSERT_GT(inside, 0u);
  EXPECT_EQ(seen, inside);
  EXPECT_LE(sp->Stars.count, inside + 2);
  EXPECT_NE(sp->StarMask, nullptr);

  // Saved, the file computes in numpy what the network computes; opened
  // again it is that network.
  testsupport::CTempFolder folder{"tavo_net"};
  const std::string path = folder.Path() + "/stars.txt";
  // The answer is queued before the command, because the file dialog takes it as soon as it opens;
  // 4 stands for OK.
  vtest::QueueAnswer(vdlg::dkSaveFile, 4, path.c_str());
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmSaveNetwork));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "3|Save neural network|Success|");
  boxes.clear();
  EXPECT_EQ(std::string(app->settings.Astrometry.NeuralNetworkFindStarFolder), folder.Path() + "/");
  const std::vector<std::pair<int32_t, int32_t>> points = {
      {int32_t(std::lround(probe->x)), int32_t(std::lround(probe->y))}, {300, 300}, {500, 700}};
  std::string vectors;
  for (auto [x, y] : points) {
    float in[qamtool::PatchInputs];
    qamtool::SubFrameToVector(p, x, y, in);
    for (float v : in) vectors += std::to_string(v) + " ";
    vectors += "\n";
  }
  ASSERT_TRUE(testsupport::WriteFile(folder.Path() + "/patches.txt", vectors));
  const std::string numpy = testsupport::Run("/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                                             "/data/net_forward.py " + path + " " + folder.Path() + "/patches.txt");
  // Reading stops at the first text that is no number. If the script fails, too few values arrive,
  // and the size check reports its output.
  std::vector<double> expected;
  for (const char* at = numpy.c_str(); *at;) {
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    if (end == at) break;
    expected.push_back(v);
    at = end;
  }
  ASSERT_EQ(expected.size(), points.size()) << numpy;
  // The tolerance is wide here because the network in memory can hold more digits than the file
  // numpy read. The network opened from that file has the same weights as numpy's, so it is held
  // to 1e-5 further down.
  nnet::CNetwork* trained = w->network;
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_NEAR(Judge(trained, p, points[i].first, points[i].second), expected[i], 2e-3) << i;

  vtest::QueueAnswer(vdlg::dkOpenFile, 4, path.c_str());
  EXPECT_TRUE(w->tools->PressCommand(qamtool::cmOpenNetwork));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "3|Open neural network|Success|");
  boxes.clear();
  ASSERT_NE(w->network, nullptr);
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_NEAR(Judge(w->network, p, points[i].first, points[i].second), expected[i], 1e-5) << i;
}

TEST_F(AstroNetwork, TheTrainCommandWantsElevenStarsAndTrainsOnTwiceAsManyItems) {
  // Ten stars are too few; eleven offer 22 items, which train at the
  // default batch of 30.
  for (int n : {10, 11}) {
    const std::vector<TTrueStar> truth = Scatter(200, 200, n, 10 + n);
    qimg::CPixels* p = Render(app, 200, 200, truth, 20 + n);
    Open(p);
    // The first turn opens the window and the second uses it again. The refusal at ten stars must
    // leave it without a network, so the one found after eleven comes from that training.
    qamtool::CAstrometryWindow* w = qamtool::Window() ? qamtool::Window() : OpenTool();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmFindStars));
    vtest::PumpUntilIdle();
    // The count must be exact, as the two cases differ by a single star and the limit lies between
    // them.
    ASSERT_EQ(p->Stars.count, uint32_t(n));
    boxes.clear();
    // With ten stars the command refuses before any dialog, so there is nothing for the player to
    // fill in.
    if (n == 10)
      EXPECT_TRUE(w->tools->PressCommand(qamtool::cmTrainNetwork));
    else
      Train(w, {std::to_string(2 * n), "", "", ""});
    ASSERT_EQ(boxes.size(), 1u);
    if (n == 10) {
      EXPECT_EQ(boxes[0], "1|Cannot train neural network|No stars found on image|or not enought stars found.");
      EXPECT_EQ(w->network, nullptr);
      continue;
    }
    EXPECT_EQ(boxes[0], "3|Neural network trained ok||");
    EXPECT_NE(w->network, nullptr);
    // The iterations box was left alone, so this is its default of 30 passes.
    EXPECT_EQ(passes.size(), 30u);
  }
}

// How the 2N items of N stars split: every even item and the last odd one (the
// star cursor has run out by then) are background, N - 1 stars are samples.
// Each background sample draws two numbers from the process generator, so the
// draws a training took, against a field whose stars all lie too near the edge
// (every item background), count the star samples.
TEST_F(AstroNetwork, TwiceNItemsAreNPlusOneBackgroundAndNMinusOneStarSamples) {
  constexpr int kN = 11, kSize = 1000;
  constexpr uint32_t kSeed = 777;
  const Lib::RandomSeedSource seeds = Lib::SetRandomSeedSource([]() -> uint32_t { return kSeed; });
  // The numbers the generator gives from the seed on, kept as a ruler: finding where a later run
  // stands in it tells how many numbers that run has drawn.
  std::vector<uint32_t> stream;
  Lib::SeedRandom(kSeed);
  for (int i = 0; i < 400000; ++i) stream.push_back(Lib::RANDOM(0));
  // The generator's calls from the seed to the end of a training.
  auto drawsOf = [&](bool nearEdge) -> long {
    std::vector<TTrueStar> truth;
    for (int i = 0; i < kN; ++i)
      truth.push_back(nearEdge ? TTrueStar{5.0 + 3 * (i % 3), 40.0 + 80 * i, 2000}
                               : TTrueStar{60.0 + 80 * i, 100.0 + 70 * i, 2000});
    qimg::CPixels* p = Render(app, kSize, kSize, truth, 5);
    // Stars are entered by hand instead of searched for, so both fields have exactly eleven at
    // known places. The near-edge ones have x of 5, 8 or 11, under the 15 px a patch needs.
    for (const TTrueStar& t : truth) {
      auto* s = new qcat::CStarTreeElem;
      s->X = t.x;
      s->Y = t.y;
      s->KeyX = int32_t(t.x);
      s->KeyY = int32_t(t.y);
      p->Stars.InsertUnique(s);
    }
    Open(p);
    qamtool::CAstrometryWindow* w = qamtool::Window() ? qamtool::Window() : OpenTool();
    // Not an ASSERT, because that returns without a value and this lambda has to return a long.
    EXPECT_NE(w, nullptr);
    if (!w) return -1;
    boxes.clear();
    // Seeded after rendering and opening, right before the training, so that only the training's
    // own draws are counted.
    Lib::SeedRandom(kSeed);
    Train(w, {std::to_string(2 * kN), "1", "", ""});
    EXPECT_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0], "3|Neural network trained ok||");
    }
    // Three numbers in a row identify the place, as a single value could occur more than once. The
    // index k of the match is the number of draws already taken; -1 means the training went past
    // the end of the stream.
    const uint32_t next[3] = {Lib::RANDOM(0), Lib::RANDOM(0), Lib::RANDOM(0)};
    for (size_t k = 0; k + 3 <= stream.size(); ++k)
      if (stream[k] == next[0] && stream[k + 1] == next[1] && stream[k + 2] == next[2]) return long(k);
    return -1;
  };
  const long inside = drawsOf(false), edge = drawsOf(true);
  Lib::SetRandomSeedSource(seeds);
  ASSERT_GE(inside, 0);
  ASSERT_GE(edge, 0);
  // Everything drawn alike in both runs, such as start values, cancels out. With 22 background
  // items the edge field takes 44 draws for them and the inner one 12 x 2 = 24; the difference of
  // 20 is 10 star samples at two draws each.
  const long starSamples = (edge - inside) / 2;
  EXPECT_EQ((edge - inside) % 2, 0);
  EXPECT_EQ(starSamples, kN - 1);
  EXPECT_EQ(2 * kN - starSamples, kN + 1) << "background samples";
}

TEST_F(AstroNetwork, RefusedTrainingsAndFilesKeepTheNetworkThereIs) {
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  // Without a network, searching and saving are refused.
  qimg::CPixels* none = Render(app, 64, 64, {}, 1);
  Open(none);
  for (uint32_t command : {qamtool::cmTestNetwork, qamtool::cmSaveNetwork}) {
    boxes.clear();
    EXPECT_TRUE(w->tools->PressCommand(command));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("2|") +
                            (command == qamtool::cmTestNetwork ? "Cannot Find Stars using Neural Network"
                                                               : "Cannot save neural network") +
                            "|Network does not exist|");
  }

  // A 31 x 31 image has one background point, (15, 15): every item is it,
  // and the network learns to call it sky.
  qimg::CPixels* tiny = Render(app, 31, 31, {{4, 4, 500}}, 2);
  // A star has to be in the list or the training is refused, but at (4, 4) it is too near the edge
  // to be a sample.
  auto* star = new qcat::CStarTreeElem;
  star->X = star->Y = 4;
  star->KeyX = star->KeyY = 4;
  tiny->Stars.InsertUnique(star);
  qimg::CImageWindow* tinyWindow = Open(tiny);
  qamtool::TNetworkParameters np{8, 200, 4, 0.5, 0};
  boxes.clear();
  Lib::SeedRandom(3);
  // Called directly, without the dialog, and so without the command's demand for eleven stars.
  w->TrainNetwork(np);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "3|Neural network trained ok||");
  nnet::CNetwork* kept = w->network;
  ASSERT_NE(kept, nullptr);
  // The pointer alone would not show weights changed in place, so each refusal below also compares
  // this output, exactly.
  const float before = Judge(kept, tiny, 15, 15);
  EXPECT_LT(before, 0.1f);

  // Trainings that cannot be: the network stays as it was.
  struct Case {
    const char* what;
    int w, h;
    bool flat;
    int grid;  // stars every grid px (0: one star)
    const char* text;
  } cases[] = {
      {"too small", 30, 31, false, 0, "Image too small"},
      {"no stars", 64, 64, false, -1, "No stars found in image"},
      {"sky crowded with stars", 40, 40, false, 2, "No background without stars found in image"},
      {"a flat frame", 64, 64, true, 0, "No background without stars found in image"},
  };
  for (const Case& c : cases) {
    qimg::CPixels* p = app->CreatePixels(c.w, c.h, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    std::mt19937 rng(9);
    for (int i = 0; i < c.w * c.h; ++i) d[i] = uint16_t(c.flat ? 700 : 700 + rng() % 50);
    p->CalculateNewProperties();
    std::vector<std::pair<int, int>> at;
    // Grid 0 enters (20, 20) and (40, 40) whatever the image size, and grid -1 leaves the list
    // empty. Grid 2 on 40 x 40 gives 14, 16 up to 26 each way, 49 stars, so no point from 15 to
    // 24, where a patch fits, is more than about 1.4 px from one.
    if (c.grid == 0) at = {{20, 20}, {40, 40}};
    for (int y = 14; c.grid > 0 && y <= c.h - 14; y += c.grid)
      for (int x = 14; x <= c.w - 14; x += c.grid) at.push_back({x, y});
    for (auto [x, y] : at) {
      auto* s = new qcat::CStarTreeElem;
      s->X = x;
      s->Y = y;
      s->KeyX = x;
      s->KeyY = y;
      p->Stars.InsertUnique(s);
    }
    Open(p);
    boxes.clear();
    // The added 2 keeps the number of items above zero without stars, so the refusal is about the
    // image and not about an empty request.
    qamtool::TNetworkParameters params{2 * uint32_t(at.size()) + 2, 5, 2, 0.1, 0};
    w->TrainNetwork(params);
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0], std::string("1|Cannot train neural network|") + c.text + "|") << c.what;
    EXPECT_EQ(w->network, kept) << c.what;
    EXPECT_EQ(Judge(kept, tiny, 15, 15), before) << c.what;
  }

  // Learning that fails or ends in NaN weights is no trained network.
  tinyWindow->Select();
  vtest::PumpUntilIdle();
  ASSERT_EQ(qamtool::CAstrometryWindow::ActiveImage(), tiny);
  struct Learning {
    qamtool::TNetworkParameters params;
    const char* text;
  } learnings[] = {
      {{8, 5, 0, 0.5, 0}, "Training failed"},  // no batch
      {{8, 5, 4, NAN, 0}, "Training diverged"},
  };
  for (Learning& l : learnings) {
    boxes.clear();
    w->TrainNetwork(l.params);
    ASSERT_EQ(boxes.size(), 1u) << l.text;
    EXPECT_EQ(boxes[0], std::string("1|Cannot train neural network|") + l.text + "|");
    EXPECT_EQ(w->network, kept);
    EXPECT_EQ(Judge(kept, tiny, 15, 15), before);
  }

  // Files that are no network of the window's shape.
  testsupport::CTempFolder folder{"tavo_net"};
  const std::string good = folder.Path() + "/good.txt";
  char error[256] = {};
  ASSERT_TRUE(kept->SaveNet(int(good.size()), good.c_str(), 255, error)) << error;
  const std::string text = testsupport::ReadFile(good);
  nnet::CNetwork wide;
  // A well-formed network file with the right inputs but two outputs, so that the refusal comes
  // from the check of the shape and not from reading the file.
  int sizes[3] = {qamtool::PatchInputs, 8, 2};
  wide.Init(3, sizes);
  const std::string shape = folder.Path() + "/two_outputs.txt";
  ASSERT_TRUE(wide.SaveNet(int(shape.size()), shape.c_str(), 255, error)) << error;
  const std::string cut = folder.Path() + "/truncated.txt";
  ASSERT_TRUE(testsupport::WriteFile(cut, text.substr(0, text.size() / 2)));
  struct File {
    std::string path, message;
  } files[] = {
      {shape, "1|Open neural network|Failure:|The network does not take 31 x 31 pixel patches to one output"},
      {cut, ""},
      {folder.Path() + "/missing.txt", ""},
  };
  for (const File& f : files) {
    boxes.clear();
    vtest::QueueAnswer(vdlg::dkOpenFile, 4, f.path.c_str());
    EXPECT_TRUE(w->tools->PressCommand(qamtool::cmOpenNetwork));
    ASSERT_EQ(boxes.size(), 1u) << f.path;
    // An empty message marks a file whose error text is not fixed by the test: the box must begin
    // with the failure heading and have something after it.
    if (!f.message.empty())
      EXPECT_EQ(boxes[0], f.message);
    else
      EXPECT_EQ(boxes[0].rfind("1|Open neural network|Failure:|", 0), 0u) << boxes[0];
    EXPECT_GT(boxes[0].size(), std::string("1|Open neural network|Failure:|").size()) << f.path;
    EXPECT_EQ(w->network, kept);
    EXPECT_EQ(Judge(kept, tiny, 15, 15), before);
  }
}

TEST_F(AstroNetwork, CommandsAreAbsentWithoutTheSetting) {
  // Turned off after SetUp switched it on and before the window is opened.
  app->settings.Astrometry.NeuralNetworkFindStars = 0;
  qamtool::CAstrometryWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  for (uint32_t c : {qamtool::cmOpenNetwork, qamtool::cmSaveNetwork, qamtool::cmTrainNetwork,
                     qamtool::cmTestNetwork})
    EXPECT_FALSE(w->tools->PressCommand(c)) << c;
  EXPECT_TRUE(boxes.empty());
}

TEST(AstroPatch, SpreadOverMinusOneToOneRowByRowAndZerosWithoutSpread) {
  for (uint32_t bytes : {2u, 4u}) {
    qimg::CPixels p;
    p.Init(50, 40, bytes);
    // A ramp: value 100 + x + 60 y, so the patch's corners are its extremes.
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        // The patch around (20, 17) covers x 5 to 35 and y 2 to 32, so its values run from 225 to
        // 2055, a span of 1830. Item 0 becomes -1, item 480 in the middle 0 and item 960 +1; items
        // 30 and 31, the end of one row and the start of the next, prove the row order.
        const uint32_t v = 100 + x + 60 * y;
        if (bytes == 2)
          static_cast<uint16_t*>(p.Data)[y * 50 + x] = uint16_t(v);
        else
          static_cast<uint32_t*>(p.Data)[y * 50 + x] = v;
      }
    float out[qamtool::PatchInputs];
    EXPECT_TRUE(qamtool::SubFrameToVector(&p, 20, 17, out));
    const double span = 30 + 60 * 30;
    for (int i : {0, 1, 30, 31, 480, 960})
      EXPECT_NEAR(out[i], (i % 31 + 60 * (i / 31)) / span * 2 - 1, 1e-6) << bytes << " " << i;
    // Filling byte by byte gives equal pixels at either depth. The output is set to 5 first, so
    // the zeros can only have been written by the call.
    std::fill(static_cast<uint8_t*>(p.Data), static_cast<uint8_t*>(p.Data) + 50 * 40 * bytes, 7);
    std::fill(out, out + qamtool::PatchInputs, 5.0f);
    EXPECT_FALSE(qamtool::SubFrameToVector(&p, 25, 20, out));
    EXPECT_TRUE(std::all_of(out, out + qamtool::PatchInputs, [](float v) { return v == 0.0f; }));
  }
}

}  // namespace
