// The image transform and new images transform windows driven as a person
// would: buttons with Yes and No, typed factors, the 16/32-bit question.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/newtransform.h"
#include "tools/transform.h"
#include "tool_test.h"
#include "vtest/kit.h"

namespace {

using qimg::CPixels;
using namespace qtool;
using tooltest::CWhenShown;
using tooltest::TypeInto;

// Message boxes: recorded, answered Yes (6) or No (7) as the test says.
constexpr int32_t kYes = 6, kNo = 7;

// Fixture for the window that changes the active image in place. Message boxes go to a script that
// records their text and answers No unless a test says otherwise, so an unexpected question leaves
// its text behind in answers.
class TransformWindowTest : public tooltest::ToolTest<TransformTool> {
 protected:
  vtest::CBoxScript answers;
  // Taken when the fixture is constructed, before a test body can replace the static probe;
  // TearDown puts it back because the static outlives the test.
  appcore::CTAVO::TMemoryProbe probe = appcore::CTAVO::memoryProbe;
  void SetUp() override {
    tooltest::ToolTest<TransformTool>::SetUp();
    answers.otherwise = kNo;
    answers.Install();
  }
  void TearDown() override {
    answers.Remove();
    appcore::CTAVO::memoryProbe = probe;
    tooltest::ToolTest<TransformTool>::TearDown();
  }
  CTransformWindow* Open() {
    // EXPECT, not ASSERT: a fatal assertion needs a void function. The result is null if the tool
    // did not open, so callers assert on it.
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, cmOpenTool + TransformTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CTransformWindow*>(app->tools[TransformTool]);
  }
  // A ramp shown in a window, the active one.
  CPixels* Shown(int32_t w, int32_t h) {
    CPixels* p = app->CreatePixels(w, h, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    // On 40 x 30 the values run from 100 to 100 + 7 * 1199 = 8493, all different, so a single
    // misplaced pixel shows up in a comparison.
    for (int32_t i = 0; i < w * h; ++i) d[i] = uint16_t(100 + 7 * i);
    p->CalculateNewProperties();
    app->OpenImageWindow(p);
    vtest::PumpUntilIdle();
    return p;
  }
  CPixels* Active() {
    auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
    return v ? v->Pixels : nullptr;
  }
  void Press(CTransformWindow* w, uint32_t command) {
    // Buttons are found by their distance from cmFlipH, so the command numbers must run on in the
    // order of the button array.
    vtest::Click(w->buttons[command - cmFlipH], 10, 10);
    vtest::PumpUntilIdle();
  }
  static std::vector<uint16_t> Pixels(CPixels* p) {
    const auto* d = static_cast<const uint16_t*>(p->Data);
    // Reads two bytes per pixel, so it fits 16-bit images only. Depth is the number of rows.
    return std::vector<uint16_t>(d, d + size_t(p->Width) * p->Depth);
  }
  // numpy's flips and quarter turns of the pixels.
  std::vector<uint16_t> Reference(const std::vector<uint16_t>& px, int32_t w, int32_t h, uint32_t bits,
                                  int32_t* rw, int32_t* rh) {
    const std::string raw = dir + "/t.raw";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the script starts.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 2));
    const std::string out = testsupport::Run("/usr/bin/python3 " + tooltest::DataDir() + "/transform_reference.py " +
                                             raw + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                                             std::to_string(bits));
    // The script prints the new width and height and leaves the pixels in a file beside its input.
    // If it prints no numbers, the caller's zeros stand, the result is empty and the size checks
    // fail.
    std::istringstream(out) >> *rw >> *rh;
    std::vector<uint16_t> r(size_t(*rw) * size_t(*rh));
    std::ifstream(raw + ".out", std::ios::binary).read(reinterpret_cast<char*>(r.data()), std::streamsize(r.size() * 2));
    return r;
  }
};

TEST_F(TransformWindowTest, FlipsAndRotationsAsNumpyAndTheAngleRules) {
  CPixels* p = Shown(40, 30);
  CTransformWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Image Transform");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/transform_window.png").c_str()));
  struct {
    const char* what;
    uint32_t command;
    const char* angle;  // typed before 15002
    // An angle row uses the bit of the button it must equal: -90 and 270 both share 0x10 with the
    // left turn, and 0 asks for no change.
    uint32_t bits;      // of the reference
  } const rows[] = {
      {"flip horizontal", cmFlipH, nullptr, 0x1},  {"flip vertical", cmFlipV, nullptr, 0x2},
      {"90 right", cmRotate90, nullptr, 0x4},      {"180", cmRotate180, nullptr, 0x8},
      {"90 left", cmRotate270, nullptr, 0x10},     {"angle -90 is 90 left", cmRotateAngle, "-90", 0x10},
      {"angle 270 too", cmRotateAngle, "270", 0x10}, {"angle -270 is 90 right", cmRotateAngle, "-270", 0x4},
      {"angle 180", cmRotateAngle, "180", 0x8},    {"angle 0 does nothing", cmRotateAngle, "0", 0},
  };
  // The rows build on each other: each starts from the image the previous one left, so the
  // reference is computed from the pixels read just before the click.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<uint16_t> before = Pixels(p);
    int32_t rw = 0, rh = 0;
    const std::vector<uint16_t> want = Reference(before, p->Width, p->Depth, r.bits, &rw, &rh);
    if (r.angle) TypeInto(w->angleBox->edit, r.angle);
    Press(w, r.command);
    ASSERT_EQ(Active(), p);
    EXPECT_EQ(p->Width, rw);
    EXPECT_EQ(p->Depth, rh);
    EXPECT_EQ(Pixels(p), want);
    auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
    int32_t iw, id, zw, zd;
    // The view is as wide as the zoomed image, so it is compared with zw and not with the plain
    // width.
    p->GetWD(FALSE, p->Zoom, &iw, &id, &zw, &zd);
    EXPECT_EQ(v->rect.width, zw) << "the view follows the new size";
  }
  // 45 degrees: the bounding box of the turned frame.
  TypeInto(w->angleBox->edit, "45");
  Press(w, cmRotateAngle);
  // The rows above leave the image 30 x 40. Turned by 45 degrees, both sides of its box are about
  // (30 + 40) * 0.707 = 49.5.
  EXPECT_GT(p->Width, 40);
  EXPECT_NEAR(p->Width, p->Depth, 1);
  // None of the flips and turns may have raised a message box.
  EXPECT_TRUE(answers.texts.empty());
}

TEST_F(TransformWindowTest, ConfirmedOperationsAskFirstAndImpossibleOnesAreRefused) {
  CPixels* p = Shown(40, 30);
  app->settings.Transform.Transform.SoftBinningX = 99;  // from an edited settings file
  CTransformWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // The stored 99 is brought down to 16 when the window opens.
  EXPECT_EQ(w->binX->GetValue(), 16);
  TypeInto(w->binX->edit, "3");
  TypeInto(w->binY->edit, "2");
  // Typing alone stores the factor; no button has been pressed yet.
  EXPECT_EQ(app->settings.Transform.Transform.SoftBinningX, 3);
  EXPECT_EQ(app->settings.Transform.Transform.SoftBinningY, 2);
  const std::vector<uint16_t> before = Pixels(p);

  answers.otherwise = kNo;
  Press(w, cmSoftBin);
  ASSERT_EQ(answers.texts.size(), 1u);
  // rfind with position 0 returns 0 only if the text starts with this sentence; what follows it is
  // left open.
  EXPECT_EQ(answers.texts[0].rfind("Soft binning will reduce image information contents.", 0), 0u);
  EXPECT_EQ(Pixels(p), before) << "No leaves the image";
  EXPECT_EQ(app->activeImageWindow, p->Window);

  answers.otherwise = kYes;
  Press(w, cmSoftBin);
  // 40 / 3 gives 13 whole bins and the column left over is dropped; 30 / 2 gives 15.
  EXPECT_EQ(p->Width, 13);
  EXPECT_EQ(p->Depth, 15);
  // 16 wide of a 13-wide image: refused after the question, the image stays.
  TypeInto(w->binX->edit, "16");
  answers.texts.clear();
  Press(w, cmSoftBin);
  // Two boxes: the question, answered Yes, and then the refusal.
  ASSERT_EQ(answers.texts.size(), 2u);
  EXPECT_EQ(answers.texts[1].rfind("Cannot bin image smaller than the binning factor", 0), 0u);
  EXPECT_EQ(p->Width, 13);

  // Resample beyond the memory there is: refused before anything is allocated.
  static uint64_t free;
  // The probe is a plain function pointer, so the lambda can capture nothing; it reaches the
  // amount through the static variable, which the test changes between presses.
  appcore::CTAVO::memoryProbe = [](uint64_t* available) -> BOOLEAN {
    *available = free;
    return TRUE;
  };
  // 13 x 15 enlarged eight times each way is 104 x 120 pixels, 24960 bytes at two bytes each, far
  // more than 1000.
  free = 1000;
  TypeInto(w->resampleX->edit, "8");
  TypeInto(w->resampleY->edit, "8");
  answers.texts.clear();
  Press(w, cmResample);
  ASSERT_EQ(answers.texts.size(), 2u);
  EXPECT_EQ(answers.texts[1].rfind("Cannot resample image, not enough free memory", 0), 0u);
  EXPECT_EQ(p->Width, 13);
  // With the largest possible amount reported, the same factors must go through, which shows that
  // memory alone caused the refusal.
  free = ~0ull;
  Press(w, cmResample);
  EXPECT_EQ(p->Width, 13 * 8);
  EXPECT_EQ(p->Depth, 15 * 8);

  // Cut 5 squares with a square larger than the image allows: cut to a third.
  TypeInto(w->squareBox->edit, "1000");
  EXPECT_EQ(app->settings.Transform.Transform.ChessboardBox, 1000);
  Press(w, cmChessboard);
  // The image was 104 x 120 before, so equal sides show that it was rebuilt from squares.
  EXPECT_EQ(p->Width, p->Depth);
  // Debayer makes a colour image.
  Press(w, cmDebayer);
  EXPECT_TRUE(p->IsColor());
}

TEST_F(TransformWindowTest, NarrowingAskedOnlyAbove65535) {
  CPixels* p = Shown(20, 10);
  CTransformWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->depthButton->checked);
  Press(w, cmConvertDepth);
  EXPECT_EQ(p->BytesPerPixel, 4u);
  EXPECT_TRUE(w->depthButton->checked);
  // At most 65535: narrowed without a question.
  Press(w, cmConvertDepth);
  EXPECT_EQ(p->BytesPerPixel, 2u);
  Press(w, cmConvertDepth);
  // Fetched after the conversion, since the pixels are now 32 bits wide. 70000 is the one value
  // that does not fit 16 bits; 65535 is the largest that does.
  auto* d = static_cast<uint32_t*>(p->Data);
  d[3] = 70000;
  d[4] = 65535;
  p->CalculateNewProperties();
  // All 20 x 10 pixels are copied, because narrowing changes the image's own data.
  const std::vector<uint32_t> before(d, d + 200);

  struct {
    const char* what;
    int choice;  // 0 Cancel, 1 scale, 2 cut off
  } const rows[] = {{"cancel", 0}, {"cut off", 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    bool asked = false;
    // Set up before the press, because the dialog appears while the press is being handled and
    // must be answered from there.
    CWhenShown later("Some pixels exceed 16-bit range", [&](vwin::CWindow* shown) {
      auto* c = dynamic_cast<CCutoffDialog*>(shown);
      ASSERT_NE(c, nullptr);
      asked = true;
      EXPECT_TRUE(c->scaleRadio->GetCheck());
      EXPECT_EQ(vtest::LayoutReport(c), "");
      EXPECT_EQ(vtest::TextFitReport(c), "");
      EXPECT_TRUE(vtest::CaptureWindow(c, (tooltest::CaptureDir() + "/cutoff_dialog.png").c_str()));
      if (r.choice == 2) vtest::Click(c->cutoffRadio, 6, 8);
      vtest::Click(r.choice ? c->okButton : c->cancelButton, 10, 10);
    });
    Press(w, cmConvertDepth);
    later.Done();
    // Without this the cancel row would also pass if no dialog came up, as the image stays at 32
    // bits either way.
    EXPECT_TRUE(asked);
    if (r.choice == 0) {
      EXPECT_EQ(p->BytesPerPixel, 4u);
      EXPECT_TRUE(w->depthButton->checked);
      continue;
    }
    ASSERT_EQ(p->BytesPerPixel, 2u);
    const auto* n = static_cast<const uint16_t*>(p->Data);
    // 70000 becomes 65535, while 65535 and the smaller values stay as they were; scaling would
    // have changed those too.
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(n[i], std::min<uint32_t>(before[i], 65535)) << i;
  }
  EXPECT_TRUE(answers.texts.empty());
}

// Fixture for the window that holds the transforms for new images. Its controls write to the
// settings, so the tests change a control and then look at the stored keys.
class NewTransformWindowTest : public tooltest::ToolTest<NewTransformTool> {
 protected:
  CNewTransformWindow* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, cmOpenTool + NewTransformTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CNewTransformWindow*>(app->tools[NewTransformTool]);
  }
  static void Toggle(vcont::CCheckBox* b) {
    vtest::Click(b, 6, 8);
    vtest::PumpUntilIdle();
  }
};

TEST_F(NewTransformWindowTest, EveryChangeIsStoredAtOnceAndSurvivesARestart) {
  // A reference to the live settings: what the window stores shows up in k without reading it
  // again.
  appcore::TTransformKeys& k = app->settings.NewTransform.Transform;
  k.ImageTransform = int32_t(itFlipH | itBayerYOdd | 0x20 | 0x10000);  // with bits no box has
  k.ChessboardBox = 5000;
  k.ResampleY = 0;
  CNewTransformWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "New Images Transform");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/new_transform_window.png").c_str()));
  EXPECT_TRUE(w->flipHBox->GetCheck());
  EXPECT_TRUE(w->yOddBox->GetCheck());
  EXPECT_FALSE(w->debayerBox->GetCheck());
  EXPECT_EQ(w->squareBox->GetValue(), 1000) << "clamped on reading";
  EXPECT_EQ(w->resampleY->GetValue(), 1);
  EXPECT_EQ(w->methodCombo->GetSelIndex(), 2u);

  Toggle(w->rotate90Box);
  Toggle(w->rotate270Box);
  Toggle(w->debayerBox);
  EXPECT_EQ(uint32_t(k.ImageTransform), itFlipH | itBayerYOdd | itRotate90 | itRotate270 | itDebayer)
      << "the bits without a box are gone";
  TypeInto(w->squareBox->edit, "200");
  TypeInto(w->binX->edit, "2");
  w->methodCombo->ChooseItem(1);
  vtest::PumpUntilIdle();
  EXPECT_EQ(k.ChessboardBox, 200);
  EXPECT_EQ(k.SoftBinningX, 2);
  EXPECT_EQ(k.DebayerMethod, 1);
  EXPECT_EQ(app->settings.Transform.Transform.ChessboardBox, 100) << "the other window's square is its own";

  // A colour camera taken as the imager: its Bayer phase reaches the open window's boxes.
  k.ImageTransform = int32_t((uint32_t(k.ImageTransform) | itBayerXOdd) & ~itBayerYOdd);
  app->BroadcastNotification(nullptr, appcore::ntImagerConnected);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w->xOddBox->GetCheck());
  EXPECT_FALSE(w->yOddBox->GetCheck());
  // Two clicks leave this box as it was but make the window store its boxes twice. Had it not
  // taken over the new X phase, that bit would be lost here.
  Toggle(w->yOddBox);
  Toggle(w->yOddBox);
  EXPECT_EQ(uint32_t(k.ImageTransform) & (itBayerXOdd | itBayerYOdd), itBayerXOdd);

  // Both quarter turns cancel on a new frame.
  CPixels* p = app->CreatePixels(12, 8, 2);
  std::vector<uint16_t> px(96);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 11);
  std::memcpy(p->Data, px.data(), 192);
  // A copy, so that the stored bits stay as they are for the check after the restart.
  appcore::TTransformKeys only = k;
  only.ImageTransform = int32_t(itRotate90 | itRotate270);
  // 12 x 8 becomes 8 x 12 and then 12 x 8 again, with each pixel back in its place.
  EXPECT_TRUE(ApplyNewImageTransforms(p, only, TRUE));
  EXPECT_EQ(std::memcmp(p->Data, px.data(), 192), 0);
  EXPECT_EQ(p->Width, 12);

  // Closed, saved and read again as at the next start.
  w->Done();
  vtest::PumpUntilIdle();
  app->settings.Save();
  // A second workspace filled from the file, so the checks below see what was written and not what
  // is still in memory.
  auto next = std::make_unique<appcore::CWorkspace>();
  next->Load(10);
  // If the two paths differed, the values below would come from some other file, so the test stops
  // here.
  ASSERT_STREQ(next->Path, app->settings.Path);
  EXPECT_EQ(next->NewTransform.Transform.ChessboardBox, 200);
  EXPECT_EQ(next->NewTransform.Transform.SoftBinningX, 2);
  EXPECT_EQ(next->NewTransform.Transform.DebayerMethod, 1);
  EXPECT_EQ(uint32_t(next->NewTransform.Transform.ImageTransform),
            itFlipH | itBayerXOdd | itRotate90 | itRotate270 | itDebayer);
  next->Done();
  w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->squareBox->GetValue(), 200);
  EXPECT_TRUE(w->rotate270Box->GetCheck());
}

}  // namespace
