// Calibration by the calibration settings: every option combination against
// numpy of the integer rules, the missing-frame rules, the three kinds of
// target, and which frames count as in use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testkit/main_window_fixture.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "tools/calibrate.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

using qimg::CPixels;
using namespace qtool;

constexpr int32_t kW = 64, kH = 48;
// kLimit becomes the DataMax of each frame, and both numbers are passed to the reference script,
// so the program and numpy work with the same limits.
constexpr uint32_t kLimit = 60000, kThreshold = 3600;

// Records every message box and answers OK.
using TBoxes = vtest::CBoxScript;

// Builds five synthetic frames of one size, image, two darks and two flats, and gets the right
// answer for them from a numpy script run on the same pixels. No expected values are stored, so
// the frames can be changed without touching the tests.
class CalibrateTest : public apptest::MainWindowTest {
 protected:
  CPixels *image = nullptr, *dark = nullptr, *darkLo = nullptr, *flat = nullptr, *flatLo = nullptr;
  TBoxes boxes;

  // Expects kW * kH = 3072 values: the whole vector is copied into a buffer made for exactly that
  // many 16-bit pixels, so a longer one would run past its end.
  CPixels* Frame(const std::vector<uint16_t>& px) {
    CPixels* p = app->CreatePixels(kW, kH, 2);
    std::memcpy(p->Data, px.data(), px.size() * 2);
    p->DataMax = kLimit;
    p->Mean = -1;  // the flats' level comes from their pixels
    return p;
  }

  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    // The fixed seed gives the same noise on each run with a given library.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 12);
    std::vector<uint16_t> im(kW * kH), d(kW * kH), dl(kW * kH), f(kW * kH), fl(kW * kH);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        const double r2 = (x - kW / 2.0) * (x - kW / 2.0) + (y - kH / 2.0) * (y - kH / 2.0);
        // Falls from 1 in the centre to about 0.73 in the corner at 0, 0, where r2 is 32 * 32 + 24
        // * 24 = 1600.
        const double vignette = 1.0 - r2 / 6000.0;
        // The dark current repeats every 7 columns, from 40 to 94, so a dark applied with a
        // shifted column would show.
        const double bias = 300, current = 40 + (x % 7) * 9;
        // Faint sky on the left, dual-gain bright on the right, a saturated column and hot pixels.
        double sky = x < kW / 2 ? 1500 : 9000 + 300 * y;
        double v = bias + current + sky * vignette + noise(rng);
        // Both special values lie above kLimit, 65535 in the whole of column 5 and 61000 in every
        // fifth row of column 9. They are set after the noise, so they are exact.
        if (x == 5) v = 65535;
        if (x == 9 && y % 5 == 0) v = 61000;
        // Clamped first, because converting a value outside 0 to 65535 to 16 bits would not give a
        // meaningful pixel.
        im[i] = uint16_t(std::clamp(v, 0.0, 65535.0));
        // In row 3 the dark is above 5300 while the image's left half stays near 1900 or less, so
        // the difference there is negative and the rule for that case is exercised.
        d[i] = uint16_t(bias + current + noise(rng) + (y == 3 ? 5000 : 0));  // a row above the signal
        dl[i] = uint16_t(bias / 2 + current / 3 + noise(rng));
        f[i] = uint16_t(std::max(0.0, 20000 * vignette + noise(rng)));
        fl[i] = uint16_t(std::max(0.0, 9000 * vignette + noise(rng)));
        // Zeros in the flats test the division by an empty flat pixel. The different strides make
        // some pixels zero in one flat only: at y 0, x 37 is zero in the first and not in the
        // second.
        if ((x + 3 * y) % 37 == 0) f[i] = 0;
        if ((x + 5 * y) % 41 == 0) fl[i] = 0;
      }
    image = Frame(im);
    dark = Frame(d);
    darkLo = Frame(dl);
    flat = Frame(f);
    flatLo = Frame(fl);
    boxes.Install();
    // The stored number is 65536 + 3600 = 69136, whose low 16 bits are the 3600 given to the
    // reference script.
    app->settings.Calibration.HDRThreshold = int32_t(0x10000 + kThreshold);  // the low 16 bits count
    // The same radius and offset are written out in the direct call of Median in
    // RefusedDarkLeavesTheFlatTheImageAndMedianFollowsTheDark; change them together.
    app->settings.Calibration.MedianRadius = 2;
    app->settings.Calibration.MedianOffset = 1000;
  }
  void TearDown() override {
    // The box script is taken out before the base class tears the application down, the reverse of
    // SetUp.
    boxes.Remove();
    apptest::MainWindowTest::TearDown();
  }

  // Writes the five frames as they are now and runs the reference on them, so it has to be called
  // before an in-place calibration changes the image. The steps go into the shell command unquoted
  // and must be one word, such as "dark,flat".
  std::vector<uint16_t> Expected(const char* steps) {
    const std::string folder = dir;
    // Writes the bare pixels, 64 * 48 * 2 = 6144 bytes without a header. The stream is a temporary
    // that closes at the end of the statement, so the file is complete before the script starts.
    auto save = [&](const char* name, CPixels* p) {
      std::ofstream(folder + "/" + name + ".raw", std::ios::binary)
          .write(static_cast<const char*>(p->Data), kW * kH * 2);
    };
    save("image", image);
    save("dark", dark);
    save("darklo", darkLo);
    save("flat", flat);
    save("flatlo", flatLo);
    const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                            "/data/calibrate_reference.py " + folder + " " +
                            std::to_string(kW) + " " + std::to_string(kH) + " " + std::to_string(kLimit) +
                            " " + std::to_string(kThreshold) + " " + steps;
    // An EXPECT, since googletest's ASSERT macros cannot be used in a function that returns a
    // value. After a failure here the pixels returned mean nothing.
    EXPECT_EQ(system(cmd.c_str()), 0) << "the reference needs /usr/bin/python3 with numpy";
    std::vector<uint16_t> e(kW * kH);
    std::ifstream(folder + "/expected.raw", std::ios::binary).read(reinterpret_cast<char*>(e.data()), kW * kH * 2);
    return e;
  }
};

// Returns a copy, which stays valid when the image is calibrated in place or freed. It reads kW *
// kH 16-bit values without checking, so a result's size and depth are asserted first.
std::vector<uint16_t> Pixels(CPixels* p) {
  const auto* d = static_cast<const uint16_t*>(p->Data);
  return std::vector<uint16_t>(d, d + kW * kH);
}

struct TCase {
  const char* name;
  uint32_t options;
  uint32_t frames;     // 1 dark, 2 lo dark, 4 flat, 8 lo flat
  const char* steps;   // of the reference; empty when nothing is calibrated
  const char* note;
  uint32_t errors;     // 1 dark missing, 2 flat missing
};

// In frames, 15 supplies all four; 13 = 1 + 4 + 8 lacks the lo dark, 14 the dark, 7 the lo flat
// and 3 both flats. When the steps run separately, a missing frame drops its own step and the
// other still runs; in the one-pass cases it stops everything, hence the empty steps.
const TCase kCases[] = {
    {"dark", caDark, 15, "dark", "dark frame subtracted", 0},
    {"two darks", caDark | caTwoDarks, 15, "dark2", "dark frame subtracted", 0},
    {"flat", caFlat, 15, "flat", "flat field applied", 0},
    {"two flats", caFlat | caTwoFlats, 15, "flat2", "flat field applied", 0},
    {"dark then flat", caDark | caFlat, 15, "dark,flat", "calibrated", 0},
    {"two darks then two flats", caDark | caTwoDarks | caFlat, 15, "dark2,flat", "calibrated", 0},
    {"dark then two flats", caDark | caFlat | caTwoFlats, 15, "dark,flat2", "calibrated", 0},
    // The median radio plays no part once both pairs are chosen.
    {"one pass", caDark | caTwoDarks | caFlat | caTwoFlats | caMedian, 15, "darkflat2", "calibrated", 0},
    {"no lo dark: the flat works on the image", caDark | caTwoDarks | caFlat, 13, "flat",
     "flat field applied", 1},
    {"no dark: two flats still run", caDark | caFlat | caTwoFlats, 14, "flat2", "flat field applied", 1},
    {"dark, no flat", caDark | caFlat, 3, "dark", "dark frame subtracted", 2},
    {"one pass without a lo dark", caDark | caTwoDarks | caFlat | caTwoFlats, 13, "", "", 1},
    {"one pass without a lo flat", caDark | caTwoDarks | caFlat | caTwoFlats, 7, "", "", 2},
};

// Runs 13 cases against three targets, 39 calibrations. Each starts from the same source pixels,
// because the in-place runs put them back at the end of the loop body.
TEST_F(CalibrateTest, EveryOptionCombinationMatchesTheIntegerRulesIntoEachKindOfTarget) {
  // A source read from a file: another target never takes its name (saving it would overwrite the file).
  std::snprintf(image->Path, sizeof image->Path, "/data/night/m42_0001.fits");
  for (const TCase& c : kCases) {
    for (int target = 0; target < 3; ++target) {  // new image, another image, in place
      SCOPED_TRACE(std::string(c.name) + " target " + std::to_string(target));
      const std::vector<uint16_t> original = Pixels(image);
      // Computed before Calibrate, which overwrites the source when the target is the image
      // itself.
      const std::vector<uint16_t> expected = *c.steps ? Expected(c.steps) : original;
      app->settings.Calibration.Options = int32_t(c.options);
      app->darkFrame = c.frames & 1 ? dark : nullptr;
      app->loGainDarkFrame = c.frames & 2 ? darkLo : nullptr;
      app->flatFrame = c.frames & 4 ? flat : nullptr;
      app->loGainFlatFrame = c.frames & 8 ? flatLo : nullptr;
      // Deliberately of another size and depth, 8 by 8 with 4 bytes per pixel, so the checks on
      // width and depth below prove that the target was given the source's shape.
      CPixels* other = target == 1 ? app->CreatePixels(8, 8, 4) : nullptr;
      // The pointer is both input and output: null asks for a new image, otherwise it names the
      // image to write to.
      CPixels* result = target == 0 ? nullptr : target == 1 ? other : image;
      // A text no calibration step writes, so a note left over from an earlier case cannot pass
      // for a new one.
      std::strcpy(image->OperationNote, "as read");
      const uint32_t otherNumber = other ? other->Number : 0;
      boxes.texts.clear();
      app->Calibrate(image, &result);
      if (other) {
        // Writing into an existing image must leave its identity alone: the path stays empty and
        // the number is the one it was made with.
        EXPECT_STREQ(other->Path, "");
        EXPECT_EQ(other->Number, otherNumber);
      }
      std::vector<std::string> want;
      if (c.errors & 1) want.push_back("Cannot calibrate image, dark frame image not defined");
      if (c.errors & 2) want.push_back("Cannot calibrate image, no flat field image defined");
      // Compares the whole list, so an unexpected extra box fails the case as well as a missing
      // one.
      EXPECT_EQ(boxes.texts, want);
      if (!*c.steps) {
        // With nothing calibrated, the pointer comes back as it was passed in, which for a new
        // image means null.
        EXPECT_EQ(result, target == 0 ? nullptr : target == 1 ? other : image);
        EXPECT_EQ(Pixels(image), original);
      } else {
        ASSERT_NE(result, nullptr);
        // A new image has no address known beforehand, so for target 0 the result is compared with
        // itself; the assertion above has already ruled out null.
        EXPECT_EQ(result, target == 1 ? other : target == 2 ? image : result);
        ASSERT_EQ(result->Width, kW);
        ASSERT_EQ(result->BytesPerPixel, 2u);
        EXPECT_EQ(Pixels(result), expected);
        EXPECT_STREQ(result->OperationNote, c.note);
        if (target != 2) {
          EXPECT_EQ(Pixels(image), original) << "the source stays as it was";
        }
      }
      // Puts the source pixels back after an in-place run, so the next case does not calibrate an
      // already calibrated image.
      if (target == 2) std::memcpy(image->Data, original.data(), original.size() * 2);
      // Frees the new or the other image, but not the source, which all the cases share.
      if (result && result != image) app->FreePixels(&result, nullptr, TRUE);
      // A calibration in place marks the image as modified; the mark must not carry over into the
      // next case.
      image->Modified = false;
    }
  }
  image->Path[0] = 0;
}

// Goes through the cases where one step depends on another: a refused dark followed by a flat, a
// median after a dark, a median alone into another image, and a median that cannot be made.
TEST_F(CalibrateTest, RefusedDarkLeavesTheFlatTheImageAndMedianFollowsTheDark) {
  // A dark of another size is refused by the image model; the flat still runs on the image.
  CPixels* small = app->CreatePixels(kW / 2, kH, 2);
  app->settings.Calibration.Options = int32_t(caDark | caFlat);
  app->darkFrame = small;
  app->flatFrame = flat;
  CPixels* result = nullptr;
  app->Calibrate(image, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Pixels(result), Expected("flat"));
  EXPECT_STREQ(result->OperationNote, "flat field applied");
  ASSERT_EQ(boxes.texts.size(), 1u);
  // Finding the text at position 0 tests the beginning only, so the rest of the message is free to
  // change.
  EXPECT_EQ(boxes.texts[0].rfind("Cannot subtract images of different size", 0), 0u);
  app->FreePixels(&result, nullptr, TRUE);

  // Median after the dark works on the dark's result; against scipy's median of the dark result.
  app->darkFrame = dark;
  // With caMedian set beside caFlat, the second step is the median and not the flat field. The
  // result must therefore equal Median applied to the dark-only result, which is made separately
  // below.
  app->settings.Calibration.Options = int32_t(caDark | caFlat | caMedian);
  boxes.texts.clear();
  app->Calibrate(image, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_STREQ(result->OperationNote, "calibrated");
  CPixels* darkOnly = nullptr;
  app->settings.Calibration.Options = int32_t(caDark);
  app->Calibrate(image, &darkOnly);
  CPixels* median = darkOnly->Median(nullptr, nullptr, 2, 1000, 1000, true, true);
  ASSERT_NE(median, nullptr);
  EXPECT_EQ(Pixels(result), Pixels(median));
  // Guards the comparison above: if the median changed nothing, the equality would also hold with
  // the median step left out.
  EXPECT_NE(Pixels(result), Pixels(darkOnly));
  for (CPixels* p : {result, darkOnly, median}) app->FreePixels(&p, nullptr, TRUE);

  // Median alone into another image: it takes a copy of the source's pixels,
  // never the source's name (saving it would overwrite the source's file).
  app->settings.Calibration.Options = int32_t(caFlat | caMedian);
  std::snprintf(image->Path, sizeof image->Path, "/data/night/m42_0001.fits");
  CPixels* other = app->CreatePixels(kW, kH, 2);
  const uint32_t otherNumber = other->Number;
  result = other;
  app->Calibrate(image, &result);
  ASSERT_EQ(result, other);
  EXPECT_STREQ(result->OperationNote, "image median subtracted");
  EXPECT_STREQ(other->Path, "");
  EXPECT_EQ(other->Number, otherNumber);
  image->Path[0] = 0;
  app->FreePixels(&other, nullptr, TRUE);

  // A median square wider than the image leaves nothing made.
  app->settings.Calibration.MedianRadius = 30;
  // Set to null so that a null afterwards shows that Calibrate handed back no image.
  result = nullptr;
  app->Calibrate(image, &result);
  EXPECT_EQ(result, nullptr);
}

// Each row asks whether one image counts as in use under one set of options. The lo-gain frames
// count only with their two-frame option, nothing counts without caCamera, and the last row asks
// about an image that is not a calibration frame at all.
TEST_F(CalibrateTest, FramesInUseFollowTheOptions) {
  app->darkFrame = dark;
  app->loGainDarkFrame = darkLo;
  app->flatFrame = flat;
  app->loGainFlatFrame = flatLo;
  struct {
    uint32_t options;
    CPixels* frame;
    BOOLEAN inUse;
  } const rows[] = {
      {caDark | caFlat, dark, FALSE},  // camera calibration off: nothing is in use
      {caCamera | caDark, dark, TRUE},
      {caCamera | caDark, darkLo, FALSE},
      {caCamera | caDark | caTwoDarks, darkLo, TRUE},
      {caCamera | caFlat, dark, FALSE},
      {caCamera | caFlat, flat, TRUE},
      {caCamera | caFlat, flatLo, FALSE},
      {caCamera | caFlat | caTwoFlats, flatLo, TRUE},
      {caCamera | caDark | caFlat, image, FALSE},
  };
  for (const auto& r : rows) {
    app->settings.Calibration.Options = int32_t(r.options);
    EXPECT_EQ(app->PixelsInUse(r.frame), r.inUse) << std::hex << r.options;
  }
}

}  // namespace

namespace {

std::string Captures() {
  return testsupport::CaptureFolder();
}

// Opens the calibration tool through the main menu, as a user would, and drives its controls with
// clicks. The batch tests further down build on it.
class CalibrationWindowTest : public apptest::MainWindowTest {
 protected:
  void TearDown() override {
    // The tool window is closed while the application still exists, and pending events are handled
    // before the base class takes the application down. The test of app covers a SetUp that failed
    // early.
    if (app && app->tools[CalibrationTool]) app->tools[CalibrationTool]->Done();
    vtest::PumpUntilIdle();
    apptest::MainWindowTest::TearDown();
  }
  // Returns null when the window did not open or is of another class, so callers assert on the
  // result before using it.
  CCalibrate* OpenTool() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, 10100 + CalibrationTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CCalibrate*>(app->tools[CalibrationTool]);
  }
  // Clicks near the button's top left corner and then lets all events run, so a caller can check
  // the consequences in its next line.
  static void Toggle(vcont::CButton* b) {
    vtest::Click(b, 6, 8);
    vtest::PumpUntilIdle();
  }
};

TEST_F(CalibrationWindowTest, BoxesFollowTheSettingsAndSwapTheFlatLayouts) {
  app->settings.Calibration.Options = int32_t(caDark | caFlat);
  CPixels* d = app->CreatePixels(16, 16, 2);
  CPixels* f = app->CreatePixels(16, 16, 2);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Calibration");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/calibration_window.png").c_str()));
  // Two images exist, so the combo holds two items. Items count from 1, and index 0 means that
  // nothing is chosen.
  EXPECT_EQ(w->darkCombo->GetCount(), 2u);
  // The double negation expects the lo dark combo to be disabled, because caTwoDarks is not set
  // yet.
  EXPECT_FALSE(!(w->loDarkCombo->state & view::vsDisabled));
  EXPECT_TRUE(!(w->flatCombo->state & view::vsDisabled));
  EXPECT_TRUE(w->radiusBox->state & view::vsDisabled);

  // Two darks: the label changes and the low-gain row opens.
  Toggle(w->twoDarksBox);
  EXPECT_TRUE(!(w->loDarkCombo->state & view::vsDisabled));
  EXPECT_STREQ(w->darkLabel->text, "Hi-Gain Dark Frame:");

  // Two flats: the radios and the median boxes give way to the low-gain flat row, and come back.
  w->flatCombo->ChooseItem(2);
  Toggle(w->twoFlatsBox);
  EXPECT_FALSE(w->medianRadio->IsVisible());
  EXPECT_TRUE(w->loFlatCombo->IsVisible());
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (Captures() + "/calibration_window_two_flats.png").c_str()));
  Toggle(w->twoFlatsBox);
  EXPECT_TRUE(w->medianRadio->IsVisible());
  EXPECT_FALSE(w->loFlatCombo->IsVisible());
  EXPECT_EQ(w->flatCombo->GetSelIndex(), 2u);

  // In situ closes the handling options.
  Toggle(w->inSituBox);
  EXPECT_FALSE(w->openBox->IsEnabled());
  EXPECT_FALSE(w->appendBox->IsEnabled());
  EXPECT_FALSE(w->saveBox->IsEnabled());

  // The state reaches the settings: what PixelsInUse reads first.
  w->darkCombo->ChooseItem(1);
  Toggle(w->cameraBox);
  // PixelsInUse reads the window's controls into the settings before it answers, so the options
  // and frame pointers are checked only after this call.
  EXPECT_EQ(app->PixelsInUse(f), TRUE);
  const uint32_t o = uint32_t(app->settings.Calibration.Options);
  // The mask holds the bits under test, so other options may have any value. caTwoFlats and
  // caMedian are in the mask but not in the expected value and must therefore be off.
  EXPECT_EQ(o & (caCamera | caDark | caTwoDarks | caFlat | caTwoFlats | caInSitu | caMedian),
            caCamera | caDark | caTwoDarks | caFlat | caInSitu);
  EXPECT_EQ(app->darkFrame, d);
  EXPECT_EQ(app->flatFrame, f);

  // A frame's image freed: the combos and the settings forget it.
  app->FreePixels(&f, nullptr, TRUE);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->flatFrame, nullptr);
  EXPECT_EQ(w->flatCombo->GetCount(), 1u);
}

// The dark combo holds the image chosen, not its shortened name: two darks of
// one file name from two nights, a new frame's refill, a Save As of the
// chosen master and a window opened again all keep showing what is used.
TEST_F(CalibrationWindowTest, TheDarkComboShowsTheImageInUseWhateverItsName) {
  testsupport::CTempFolder dir("tavo_darks");
  const std::string deep = "/a_folder_deep_enough_that_the_shortened_names_match";
  CPixels* nights[2] = {app->CreatePixels(16, 16, 2), app->CreatePixels(16, 16, 2)};
  for (int k = 0; k < 2; ++k)
    std::snprintf(nights[k]->Path, sizeof nights[k]->Path, "%s/night%d%s/dark.fits", dir.Path().c_str(), k + 1,
                  deep.c_str());
  app->settings.Calibration.Options = int32_t(caDark);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  // Finds an image's item by its data pointer and not by its text. It returns 0, which is no item,
  // when the image is not listed; the literal is unsigned so that both returns have one type.
  auto index = [&](CPixels* p) {
    for (uint32_t i = 1; i <= w->darkCombo->GetCount(); ++i)
      if (w->darkCombo->GetItemData(i) == p) return i;
    return 0u;
  };
  const uint32_t first = index(nights[0]), second = index(nights[1]);
  ASSERT_TRUE(first && second);
  // The condition the test rests on: unless both items read the same, a combo that restored its
  // choice by name would pass too.
  ASSERT_STREQ(w->darkCombo->GetItemText(first), w->darkCombo->GetItemText(second)) << "the names look alike";
  auto shown = [&]() { return static_cast<CPixels*>(w->darkCombo->GetItemData(w->darkCombo->GetSelIndex())); };
  w->darkCombo->ChooseItem(second);
  vtest::PumpUntilIdle();
  // A new image (as the camera's next frame) refills the combos.
  CPixels* frame = app->CreatePixels(16, 16, 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(shown(), nights[1]);
  app->PixelsInUse(nights[1]);  // what the imager asks first: the window's choice read
  EXPECT_EQ(app->darkFrame, nights[1]);
  // Saved under a new name: still chosen, under that name.
  const std::string master = dir.File("master_dark.fits");
  nights[1]->FillFITSBasicHead();
  ASSERT_TRUE(nights[1]->SaveFITS(uint32_t(master.size()), master.c_str()));
  vtest::PumpUntilIdle();
  ASSERT_EQ(shown(), nights[1]);
  EXPECT_NE(std::string(w->darkCombo->GetItemText(w->darkCombo->GetSelIndex())).find("master_dark"),
            std::string::npos);
  // Closed and opened again: the dark in use is the one shown.
  w->Done();
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->darkFrame, nights[1]);
  w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(shown(), nights[1]);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // The application's pointer is cleared before the image it points to is freed.
  app->darkFrame = nullptr;
  for (CPixels* p : {nights[0], nights[1], frame}) app->FreePixels(&p, nullptr, TRUE);
}

}  // namespace

#include "imagesets/imageset.h"
#include "tools/batchcal.h"
#include "image/imageview.h"

namespace {

// The limit counts characters without the terminating zero: "/cal/a_c.fit" has 12, so a high of 12
// accepts it and 11 refuses it. Folders with and without a closing slash both give a single slash.
TEST(CalibratedPath, FolderAndSuffixReplaceTheSourcesParts) {
  struct {
    const char* source;
    const char* folder;
    const char* suffix;
    uint32_t high;
    const char* path;  // null: no path
  } const rows[] = {
      {"/obs/a.fit", "", "_c", 259, "/obs/a_c.fit"},
      {"/obs/a.fit", "/cal", "_c", 259, "/cal/a_c.fit"},
      {"/obs/a.fit", "/cal/", "", 259, "/cal/a.fit"},
      {"/obs/a.fit", "", "", 259, "/obs/a.fit"},
      {"/obs.d/m31", "", "_c", 259, "/obs.d/m31_c"},  // a dot in the folder is no extension
      {"", "/cal", "_c", 259, nullptr},                // no file: not saved
      {"/obs/a.fit", "/cal", "_c", 11, nullptr},       // "/cal/a_c.fit" is 12: never cut
      {"/obs/a.fit", "/cal", "_c", 12, "/cal/a_c.fit"},
  };
  for (const auto& r : rows) {
    // Room for the highest limit used, 259 characters, and the terminating zero.
    char path[260] = "unchanged";
    EXPECT_EQ(qtool::BuildCalibratedPath(r.source, r.folder, r.suffix, r.high, path), r.path ? TRUE : FALSE)
        << r.source << " " << r.high;
    if (r.path) {
      EXPECT_STREQ(path, r.path);
    }
  }
}

// Runs whole image sets through the worker threads. Each test has four workers whatever the
// machine, so the order of results is tested on small computers as well.
class BatchCalibrationTest : public CalibrationWindowTest {
 protected:
  // Read when the fixture is constructed, before SetUp changes the global, so TearDown can put the
  // machine's own number back.
  uint32_t cores = appcore::Cores;
  TBoxes boxes;
  void SetUp() override {
    CalibrationWindowTest::SetUp();
    appcore::Cores = 4;
    boxes.Install();
  }
  void TearDown() override {
    boxes.Remove();
    appcore::Cores = cores;
    CalibrationWindowTest::TearDown();
  }
  // Returns the set inside a newly registered window. Sets appear in the combos in the order they
  // are made, the first as item 1.
  qimgset::CImageSet* NewSet() {
    qimgset::CSetWindow* w = app->NewSetWindow(FALSE);
    app->RegisterSetWindow(w);
    vtest::PumpUntilIdle();
    return w->Set;
  }
  // The first pixel is exactly the base and the rest repeat base to base + 49. All frames share
  // the pattern, so subtracting one from another gives the same difference at every pixel.
  CPixels* Frame(uint16_t base) {
    CPixels* p = app->CreatePixels(32, 24, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t i = 0; i < 32 * 24; ++i) d[i] = uint16_t(base + i % 50);
    // The properties are computed again because the pixels were written directly into the buffer.
    p->CalculateNewProperties();
    return p;
  }
  static uint16_t First(CPixels* p) { return static_cast<const uint16_t*>(p->Data)[0]; }
};

TEST_F(BatchCalibrationTest, TenImagesOnFourWorkersReachTheTargetSetInOrder) {
  qimgset::CImageSet* source = NewSet();
  qimgset::CImageSet* target = NewSet();
  std::vector<CPixels*> images;
  for (uint16_t k = 0; k < 10; ++k) {
    CPixels* p = Frame(uint16_t(1000 + 100 * k));
    images.push_back(p);
    source->AddPixels(p);  // the set takes our reference
  }
  CPixels* dark = Frame(100);
  app->settings.Calibration.Options = int32_t(caDark | caAppendSet);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  // Images are numbered from 0: the ten sources are 0 to 9 and the dark, made after them, is 10.
  // The assertion below confirms that this text really stands for the dark.
  w->darkCombo->ChooseItem(w->darkCombo->FindItem("Image [10]"));
  ASSERT_EQ(w->darkCombo->GetItemData(w->darkCombo->GetSelIndex()), dark);

  // The checks before any job: no source, no target, the same set.
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  w->sourceSetCombo->ChooseItem(1);
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  w->targetSetCombo->ChooseItem(1);
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  vtest::Click(w->calibrateImage, 10, 10);
  vtest::PumpUntilIdle();
  // One box for each of the four clicks, in click order. The last one comes from the button for a
  // single image, which needs an active image and not a set.
  ASSERT_EQ(boxes.texts.size(), 4u);
  EXPECT_EQ(boxes.texts[0].rfind("No Source Image Set.", 0), 0u);
  EXPECT_EQ(boxes.texts[1].rfind("No Target Image Set.", 0), 0u);
  EXPECT_EQ(boxes.texts[2].rfind("Source and target Image Sets must be different.", 0), 0u);
  EXPECT_EQ(boxes.texts[3].rfind("No Source Image.", 0), 0u);
  EXPECT_EQ(target->ImageCount(), 0u);

  boxes.texts.clear();
  w->targetSetCombo->ChooseItem(2);
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(boxes.texts.empty());
  ASSERT_EQ(target->ImageCount(), 10u);
  uint32_t k = 0;
  // The list holds exactly ten elements, as asserted just before, so k stays within images. The
  // loop fails if a worker that finished early put its result ahead of an earlier one.
  for (auto* e = static_cast<qimgset::CPixelsListElem*>(target->Elements.first); e;
       e = static_cast<qimgset::CPixelsListElem*>(e->next), ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(e->Pixels, images[k]);
    // For k = 3 the source starts at 1300 and the dark at 100, so the result must start at 1200.
    EXPECT_EQ(First(e->Pixels), 1000 + 100 * k - 100);
    EXPECT_STREQ(e->Pixels->OperationNote, "dark frame subtracted");
    EXPECT_EQ(First(images[k]), 1000 + 100 * k) << "the sources stay";
  }
  source->RemovePixels(TRUE, TRUE);
  target->RemovePixels(TRUE, TRUE);
}

TEST_F(BatchCalibrationTest, InSituSkipsTheChosenFramesAndAnOutputNoStepWroteGoesNowhere) {
  qimgset::CImageSet* source = NewSet();
  qimgset::CImageSet* target = NewSet();
  CPixels* a = Frame(2000);
  CPixels* b = Frame(3000);
  CPixels* dark = Frame(100);
  for (CPixels* p : {a, b, dark}) {
    // The set takes over one reference. The extra one keeps the three images valid for the checks
    // and is given back by FreePixels at the end.
    ++p->RefCount;
    source->AddPixels(p);
  }
  app->settings.Calibration.Options = int32_t(caDark | caInSitu);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  w->darkCombo->ChooseItem(w->darkCombo->FindItem("Image [2]"));
  w->sourceSetCombo->ChooseItem(1);
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind("Calibration frames in the set are not calibrated in situ.", 0), 0u);
  EXPECT_EQ(First(a), 1900);
  EXPECT_EQ(First(b), 2900);
  // The dark is itself in the set; calibrated like the others it would have become 100 - 100 = 0.
  EXPECT_EQ(First(dark), 100);

  // No dark chosen: the step is refused and the new output, never written, is not appended.
  boxes.texts.clear();
  Toggle(w->inSituBox);
  Toggle(w->appendBox);
  // The combo and the application's pointer are both cleared, so neither can supply the earlier
  // dark again.
  w->darkCombo->SetSelIndex(0);
  app->darkFrame = nullptr;
  w->targetSetCombo->ChooseItem(2);
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(target->ImageCount(), 0u);
  EXPECT_EQ(boxes.texts.size(), 3u);  // the missing dark, once per image
  source->RemovePixels(TRUE, TRUE);
  for (CPixels* p : {a, b, dark}) app->FreePixels(&p, nullptr, TRUE);
}

// A shown image calibrated in place: its window paints the new pixels, not
// the bitmap it had. The dark takes 1900 from the right half only, so on the
// middle row the right half (60 ADU) must show darker than the left (1960).
TEST_F(BatchCalibrationTest, InSituCalibrationRepaintsTheShownImage) {
  qimgset::CImageSet* source = NewSet();
  // Rows from 1000 to 2840: both halves alike.
  CPixels* light = app->CreatePixels(32, 24, 2);
  auto* l = static_cast<uint16_t*>(light->Data);
  for (int32_t i = 0; i < 32 * 24; ++i) l[i] = uint16_t(1000 + 80 * (i / 32));
  light->CalculateNewProperties();
  CPixels* dark = app->CreatePixels(32, 24, 2);
  auto* d = static_cast<uint16_t*>(dark->Data);
  for (int32_t i = 0; i < 32 * 24; ++i) d[i] = i % 32 >= 16 ? 1900 : 0;
  dark->CalculateNewProperties();
  // One reference goes to the set and the other to the image window.
  ++light->RefCount;
  source->AddPixels(light);
  light->Zoom = 0;
  auto* iw = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(20, 300, 200, 160);
  iw->Init(r, light);
  app->Register(iw);
  iw->Show();
  iw->Select();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(iw), "");
  const vcom::TPoint o = vtest::ViewOrigin(iw->View);
  const int32_t y = o.y + iw->View->rect.height / 2;
  // One fifth and four fifths of the width fall well inside the left and right halves, away from
  // the step in the dark at column 16.
  const int32_t left = o.x + iw->View->rect.width / 5, right = o.x + iw->View->rect.width * 4 / 5;
  // One colour channel is enough, because a grey pixel has the same value in all three.
  auto grey = [&](int32_t x) { return vtest::PixelAt(app, x, y) & 0xFF; };
  const uint32_t leftBefore = grey(left), rightBefore = grey(right);
  uint32_t rounds = 0;
  uint64_t area = 0;
  // Taken once the image window has settled, so only later painting raises the count.
  vtest::PaintStats(app, &rounds, &area);

  app->settings.Calibration.Options = int32_t(caDark | caInSitu);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  for (uint32_t k = 1; k <= w->darkCombo->GetCount(); ++k)
    if (w->darkCombo->GetItemData(k) == dark) w->darkCombo->ChooseItem(k);
  w->sourceSetCombo->ChooseItem(1);
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  const auto* px = static_cast<const uint16_t*>(light->Data);
  // Row 12 holds 1000 + 80 * 12 = 1960. Column 4 has a dark of 0 and column 28 a dark of 1900,
  // which leaves 60.
  ASSERT_EQ(px[12 * 32 + 4], 1960);
  ASSERT_EQ(px[12 * 32 + 28], 1960 - 1900);
  uint32_t roundsAfter = 0;
  vtest::PaintStats(app, &roundsAfter, &area);
  // Opening the tool window may paint as well, so a higher count alone proves little; the
  // comparison of the greys below shows that the image itself was drawn anew.
  EXPECT_GT(roundsAfter, rounds) << "the window repainted";
  // The halves looked the same before, so the difference found afterwards comes from the
  // calibration.
  EXPECT_EQ(leftBefore, rightBefore);
  EXPECT_GT(int(grey(left)) - int(grey(right)), 64) << "the shown pixels are the calibrated ones";
  EXPECT_TRUE(light->Modified);
  source->RemovePixels(TRUE, TRUE);
  // The calibration left the image marked as modified; the mark is removed before the window is
  // closed.
  light->SetModified(false);
  iw->Close();  // the window's reference: the light goes with it
  vtest::PumpUntilIdle();
  app->FreePixels(&dark, nullptr, TRUE);
}

}  // namespace

#include <memory>

#include "tools/createimage.h"
#include "tool_test.h"

namespace {

using tooltest::CWhenShown;

std::vector<uint16_t> Pixels32x24(CPixels* p) {
  const auto* d = static_cast<const uint16_t*>(p->Data);
  return std::vector<uint16_t>(d, d + 32 * 24);
}

// Reads n 16-bit pixels without a header. A missing or short file leaves zeros in the remainder,
// which then shows up as a mismatch.
std::vector<uint16_t> ReadRaw(const std::string& path, size_t n) {
  std::vector<uint16_t> v(n);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(v.data()), std::streamsize(n * 2));
  return v;
}

// Makes five masters through the dialog and compares each, pixel for pixel, with the file the
// numpy script wrote for the same frames. It then reads the saved masters back with astropy to
// check their headers.
TEST_F(BatchCalibrationTest, CreateMakesMasterFramesAsNumpyAndChoosesThem) {
  // Five frames of different levels and noise, so levelling and the median half both matter.
  qimgset::CImageSet* set = NewSet();
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 40);
  const std::string folder = dir;
  std::ofstream manifest(folder + "/manifest.txt");
  for (int k = 0; k < 5; ++k) {
    CPixels* p = app->CreatePixels(32, 24, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t i = 0; i < 32 * 24; ++i)
      d[i] = uint16_t(std::clamp(1000.0 + 350 * k + (i % 32) * 5 + noise(rng), 0.0, 65535.0));
    // Only one of the five frames is saturated at this pixel, so the way each method treats an
    // outlier affects the result.
    if (k == 2) d[7] = 65535;  // one saturated pixel
    // Taken out of order: the master is dated by the first frame listed.
    p->ExposureBegin = SYSTEMTIME{2026, 3, 0, 14, WORD(21), WORD((k * 7 + 10) % 30), WORD(5 + k), 0};
    p->CalculateNewProperties();
    const std::string name = "f" + std::to_string(k) + ".raw";
    std::ofstream(folder + "/" + name, std::ios::binary).write(static_cast<const char*>(p->Data), 32 * 24 * 2);
    // Each line gives the script a file name, the width, the height and the bytes per pixel.
    manifest << name << " 32 24 2\n";
    set->AddPixels(p);
  }
  // Closed here, since the script started next reads the file and must find all five lines.
  manifest.close();
  const std::string script = testsupport::SourceFolder(__FILE__) + "/../../imagesets/tests/set_reference.py";
  ASSERT_EQ(system(("/usr/bin/python3 " + script + " " + folder).c_str()), 0);

  app->settings.Calibration.Options = int32_t(caDark | caTwoDarks | caFlat | caTwoFlats | caAppendSet);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  // The order of the rows matters: the levelling choice is stored between dialogs, and toggleLevel
  // changes it from what the row before left. It runs off, on, on, off, on, so the last row asks
  // for a mean with levelling on and still expects the plain one.
  struct {
    vcont::CButton* button;
    vcont::CComboBox* combo;
    int radio;           // 0 mean, 1 median, 2 median half
    bool toggleLevel;
    const char* expected;
  } const rows[] = {
      {w->createDark, w->darkCombo, 0, false, "mean"},
      {w->createLoDark, w->loDarkCombo, 1, true, "lmedian"},  // levelling on from here
      {w->createFlat, w->flatCombo, 2, false, "lhalf"},
      {w->createLoFlat, w->loFlatCombo, 2, true, "half"},     // and off again
      {w->createDark, w->darkCombo, 0, true, "mean"},         // never levelled
  };
  std::vector<std::string> masters;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    bool levelShown = false;
    // Set up before the click, because the dialog opens and is worked while that click is being
    // handled. A failed ASSERT in here leaves just this function, not the test.
    CWhenShown later("Create Image", [&](vwin::CWindow* shown) {
      auto* d = dynamic_cast<CBackgroundCreateImage*>(shown);
      ASSERT_NE(d, nullptr);
      // Read before the box is clicked, to compare what the dialog opened with against the stored
      // option.
      levelShown = d->levelBox->GetCheck();
      EXPECT_EQ(vtest::LayoutReport(d), "");
      vcont::CRadioButton* radio = r.radio == 0 ? d->meanRadio : (r.radio == 1 ? d->medianRadio : d->halfRadio);
      vtest::Click(radio, 6, 8);
      if (r.toggleLevel) vtest::Click(d->levelBox, 6, 8);
      d->setCombo->ChooseItem(1);
      // True for the third row only, so the picture is taken once.
      if (r.radio == 2 && !r.toggleLevel) {
        EXPECT_TRUE(vtest::CaptureWindow(d, (Captures() + "/create_image_dialog.png").c_str()));
      }
      vtest::Click(d->startButton, 10, 10);
    });
    const uint32_t before = app->settings.Calibration.Options;
    vtest::Click(r.button, 10, 10);
    vtest::PumpUntilIdle();
    later.Done();
    EXPECT_EQ(levelShown, (before & caLevelMeans) != 0) << "the dialog opens with the stored choice";
    // The stored bit must have flipped exactly when the row toggled the box.
    EXPECT_EQ((app->settings.Calibration.Options & caLevelMeans) != 0, ((before & caLevelMeans) != 0) != r.toggleLevel);
    // Index 0 would mean that no image is chosen, so this shows that the new master was selected
    // in the combo of the button clicked.
    ASSERT_NE(r.combo->GetSelIndex(), 0u);
    auto* made = static_cast<CPixels*>(r.combo->GetItemData(r.combo->GetSelIndex()));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->Window, nullptr) << "shown in a window";
    EXPECT_EQ(Pixels32x24(made), ReadRaw(folder + "/" + r.expected + ".bin", 32 * 24));
    const std::string saved = folder + "/master_" + std::to_string(masters.size()) + ".fits";
    ASSERT_TRUE(made->SaveFITS(uint32_t(saved.size()), saved.c_str()));
    masters.push_back(saved);
  }
  // Read back by astropy: the first frame's start and the count of frames.
  std::string py = "from astropy.io import fits\n";
  for (const std::string& m : masters)
    py += "h = fits.getheader('" + m + "'); print(h.get('DATE-OBS'), h.get('NCOMBINE'))\n";
  std::ofstream(folder + "/dates.py") << py;
  const std::string got = testsupport::Run("/usr/bin/python3 " + folder + "/dates.py");
  std::string want;
  // Frame 0 began at 21:10:05 and frame 3 at 21:01:08, so this time proves that the first frame
  // listed counts and not the earliest. The 5 is the number of frames combined.
  for (size_t i = 0; i < masters.size(); ++i) want += "2026-03-14T21:10:05 5\n";
  EXPECT_EQ(got, want);
  EXPECT_TRUE(boxes.texts.empty());
  set->RemovePixels(TRUE, TRUE);
}

TEST_F(BatchCalibrationTest, CreateCancelledBeforeOrDuringTheRunMakesNothing) {
  // Large enough that the median is still running when Cancel is clicked.
  qimgset::CImageSet* set = NewSet();
  for (int k = 0; k < 9; ++k) {
    CPixels* p = app->CreatePixels(1024, 1024, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t i = 0; i < 1024 * 1024; ++i) d[i] = uint16_t((i * 7 + k * 131) & 0xFFFF);
    p->CalculateNewProperties();
    set->AddPixels(p);
  }
  app->settings.Calibration.Options = int32_t(caDark | caAppendSet);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  // Compared after each round: an image left behind by a cancelled run would add an item.
  const uint32_t images = w->darkCombo->GetCount();
  // The first round cancels an untouched dialog, the second one whose median is already running.
  for (bool started : {false, true}) {
    SCOPED_TRACE(started);
    // Declared outside the handler that creates it, because it has to wait on after that handler
    // has returned.
    std::unique_ptr<CWhenShown> cancel;
    CWhenShown later("Create Image", [&](vwin::CWindow* shown) {
      auto* d = dynamic_cast<CBackgroundCreateImage*>(shown);
      ASSERT_NE(d, nullptr);
      d->setCombo->ChooseItem(1);
      if (started) {
        vtest::Click(d->medianRadio, 6, 8);
        vtest::Click(d->startButton, 10, 10);
      }
      // Next in the loop: the worker is running by then.
      cancel = std::make_unique<CWhenShown>(
          "Create Image", [d](vwin::CWindow*) { vtest::Click(d->cancelButton, 10, 10); },
          [d, started](vwin::CWindow*) { return !started || !d->startButton->IsEnabled(); });
    });
    vtest::Click(w->createDark, 10, 10);
    vtest::PumpUntilIdle();
    later.Done();
    if (cancel) cancel->Done();
    EXPECT_EQ(w->darkCombo->GetSelIndex(), 0u);
    EXPECT_EQ(w->darkCombo->GetCount(), images) << "no image was made";
  }
  set->RemovePixels(TRUE, TRUE);
}

}  // namespace

namespace {

// Follows three files from astropy through calibration and saving, then tries two saves that fail.
// Each failure must be reported once for the whole set, not once per image.
TEST_F(BatchCalibrationTest, SavedOutputsPassFitsverifyAndAstropyAndEveryFailedSaveEndsSaving) {
  // Sources written by astropy with a card of their own.
  const std::string make =
      "/usr/bin/python3 -c \"import numpy as np; from astropy.io import fits\n"
      "for k in range(3):\n"
      "  a = (np.arange(32 * 24).reshape(24, 32) % 50 + 1000 + 100 * k).astype(np.uint16)\n"
      "  h = fits.Header(); h['OBSERVER'] = 'Night owl'\n"
      "  fits.PrimaryHDU(a, h).writeto('" + dir + "/s%d.fit' % k, overwrite=True)\"";
  ASSERT_EQ(system(make.c_str()), 0);
  qimgset::CImageSet* source = NewSet();
  for (int k = 0; k < 3; ++k) {
    const std::string path = dir + "/s" + std::to_string(k) + ".fit";
    // A placeholder of one pixel, which OpenFITS replaces with the file's own size and pixels.
    CPixels* p = app->CreatePixels(1, 1, 2);
    ASSERT_TRUE(p->OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    ASSERT_EQ(First(p), 1000 + 100 * k);
    source->AddPixels(p);
  }
  CPixels* dark = Frame(100);
  app->settings.Calibration.Options = int32_t(caDark | caSave);
  CCalibrate* w = OpenTool();
  ASSERT_NE(w, nullptr);
  for (uint32_t i = 1; i <= w->darkCombo->GetCount(); ++i)
    if (w->darkCombo->GetItemData(i) == dark) w->darkCombo->ChooseItem(i);
  ASSERT_EQ(w->darkCombo->GetItemData(w->darkCombo->GetSelIndex()), dark);
  w->sourceSetCombo->ChooseItem(1);
  // The folder is left empty, so the outputs land beside their sources as s0_c.fit to s2_c.fit.
  tooltest::TypeInto(w->suffixBox, "_c");
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(boxes.texts.empty());
  // Each file must pass fitsverify; if one does not, its full report is printed and the command
  // fails. Python then compares the pixels in 64-bit integers, where source minus dark can go
  // negative before it is cut to 0, and looks for the source's own card and a HISTORY entry.
  const std::string check =
      "cd " + dir + " && for k in 0 1 2; do fitsverify -q -e s${k}_c.fit | grep -q '^verification OK' || "
      "{ fitsverify -e s${k}_c.fit; exit 1; }; done && "
      "/usr/bin/python3 -c \"import numpy as np; from astropy.io import fits\n"
      "for k in range(3):\n"
      "  s = fits.getdata('s%d.fit' % k).astype(np.int64); h = fits.getheader('s%d_c.fit' % k)\n"
      "  c = fits.getdata('s%d_c.fit' % k).astype(np.int64)\n"
      "  d = np.arange(32 * 24).reshape(24, 32) % 50 + 100\n"
      "  assert (c == np.maximum(s - d, 0)).all(), k\n"
      "  assert h['OBSERVER'] == 'Night owl' and len(h['HISTORY']) >= 1, repr(h)\"";
  int status = 0;
  // Error output is merged in, so a failed assertion's text appears in the test's message.
  const std::string said = testsupport::Run(check + " 2>&1", &status);
  EXPECT_EQ(status, 0) << said;

  // A folder that makes the path too long: told once, nothing saved.
  const std::string folder = "/" + std::string(250, 'x');
  w->folderBox->SetText(uint32_t(folder.size()), folder.c_str());
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind("Cannot save calibrated image, the file path is too long:", 0), 0u);

  // Over the sources themselves: the first question answered No ends the saving.
  boxes.texts.clear();
  // With folder and suffix both empty, the path built is the source's own, as in the "/obs/a.fit"
  // row of the path test.
  w->folderBox->SetText(0, "");
  w->suffixBox->SetText(0, "");
  vtest::Click(w->calibrateSet, 10, 10);
  vtest::PumpUntilIdle();
  // One box for three images: the remaining two were not asked about.
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("File of this name exists:"), std::string::npos);
  // Reads the first pixel of each source from disk, not from memory, to show that the files still
  // hold 1000, 1100 and 1200.
  const std::string unchanged = "/usr/bin/python3 -c \"from astropy.io import fits\n"
                                "assert all(int(fits.getdata('" + dir +
                                "/s%d.fit' % k)[0, 0]) == 1000 + 100 * k for k in range(3))\"";
  EXPECT_EQ(system(unchanged.c_str()), 0);
  source->RemovePixels(TRUE, TRUE);
}

}  // namespace
