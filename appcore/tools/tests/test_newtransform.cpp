// The new-image transforms: their order against numpy, the settings checked
// on reading, and the refusals that used to empty or silently keep a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/main_window_fixture.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "tools/newtransform.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

using qimg::CPixels;
using namespace qtool;

using TBoxes = vtest::CBoxScript;

// Applies the new-image transforms to small synthetic frames and checks the pixels, the sizes and
// the texts of the message boxes. A script stands in for the boxes, so a refusal is recorded in
// `boxes.texts` and doesn't wait for a click. Flips and rotations are compared with a Python
// reference, while impossible steps must return FALSE and leave the frame's size unchanged. The
// free memory seen by the resampling check comes from a replaceable static probe, which the
// fixture saves on construction and restores in TearDown.
class NewTransformTest : public apptest::MainWindowTest {
 protected:
  TBoxes boxes;
  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    boxes.Install();
  }
  void TearDown() override {
    boxes.Remove();
    // The probe is static and outlives the test, so it is put back even for tests that never
    // replaced it.
    appcore::CTAVO::memoryProbe = saved;
    apptest::MainWindowTest::TearDown();
  }
  CPixels* Ramp(int32_t w, int32_t h) {
    CPixels* p = app->CreatePixels(w, h, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    // Each pixel gets its own value, so a misplaced one is noticed. The 7 x 4 frame ends at 289
    // and the 64 x 64 one at 28765, both within 16 bits.
    for (int32_t i = 0; i < w * h; ++i) d[i] = uint16_t(100 + 7 * i);
    return p;
  }
  // Factors of 1 change nothing, so a test sets the option bits and then just the factors it is
  // about.
  static appcore::TTransformKeys Keys(uint32_t options) {
    appcore::TTransformKeys k{};
    k.ImageTransform = int32_t(options);
    k.DebayerMethod = 2;
    k.SoftBinningX = k.SoftBinningY = k.ResampleX = k.ResampleY = 1;
    k.ChessboardBox = 100;
    return k;
  }
  appcore::CTAVO::TMemoryProbe saved = appcore::CTAVO::memoryProbe;
};

TEST_F(NewTransformTest, FlipsAndRotationsRunInTheirOrderAsNumpyHasThem) {
  const uint32_t rows[] = {itFlipH, itFlipV, itRotate90, itRotate270, itFlipH | itRotate90,
                           itFlipV | itRotate90 | itRotate180, itRotate90 | itRotate270,
                           itFlipH | itFlipV | itRotate90 | itRotate180 | itRotate270};
  for (uint32_t o : rows) {
    SCOPED_TRACE(o);
    // Deliberately not square: a quarter turn has to exchange width and depth, making 7 x 4 into 4
    // x 7.
    CPixels* p = Ramp(7, 4);
    const std::string raw = dir + "/ramp.raw";
    std::ofstream(raw, std::ios::binary).write(static_cast<const char*>(p->Data), 7 * 4 * 2);
    const std::string cmd = "/usr/bin/python3 " + testsupport::SourceFolder(__FILE__) +
                            "/data/transform_reference.py " + raw + " 7 4 " + std::to_string(o);
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int32_t w = 0, h = 0;
    // The script prints the resulting width and depth, and the pixels go to a separate .out file.
    ASSERT_EQ(fscanf(f, "%d %d", &w, &h), 2) << "the reference needs /usr/bin/python3 with numpy";
    // Waits for the script to end, so the .out file is complete when it is read below.
    pclose(f);
    std::vector<uint16_t> expected(size_t(w) * h);
    std::ifstream(raw + ".out", std::ios::binary).read(reinterpret_cast<char*>(expected.data()), w * h * 2);
    EXPECT_TRUE(ApplyNewImageTransforms(p, Keys(o), TRUE));
    ASSERT_EQ(p->Width, w);
    ASSERT_EQ(p->Depth, h);
    const auto* d = static_cast<const uint16_t*>(p->Data);
    EXPECT_EQ(std::vector<uint16_t>(d, d + w * h), expected);
    p->Modified = false;
    app->FreePixels(&p, nullptr, TRUE);
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(NewTransformTest, FactorsAreCheckedOnReadingAndImpossibleStepsAreRefused) {
  appcore::TTransformKeys k = Keys(0);
  // The inputs cross both ends of each range: factors are held between 1 and 16, the chessboard
  // box between 10 and 1000.
  k.SoftBinningX = 0;
  k.SoftBinningY = 99;
  k.ResampleX = -4;
  k.ResampleY = 17;
  k.ChessboardBox = 5000;
  const appcore::TTransformKeys c = CheckedTransformKeys(k);
  EXPECT_EQ(c.SoftBinningX, 1);
  EXPECT_EQ(c.SoftBinningY, 16);
  EXPECT_EQ(c.ResampleX, 1);
  EXPECT_EQ(c.ResampleY, 16);
  EXPECT_EQ(c.ChessboardBox, 1000);
  k.ChessboardBox = 0;
  EXPECT_EQ(CheckedTransformKeys(k).ChessboardBox, 10);

  // Binning by 4 leaves no whole column of a 3-wide frame, while binning by 2 still leaves one.
  // The last row has the same undersized frame as the one before it, but passes because the 5
  // squares are skipped when `exposure` is FALSE.
  struct {
    const char* name;
    int32_t w, h;
    uint32_t options;
    int32_t factor;
    BOOLEAN exposure;
    const char* refusal;  // null: the step runs
  } const rows[] = {
      {"bin 4 of a 3-wide frame", 3, 20, itSoftBin, 4, TRUE, "Cannot bin image smaller than the binning factor"},
      {"bin 2 of a 3-wide frame", 3, 20, itSoftBin, 2, TRUE, nullptr},
      {"5 squares of a 2-deep frame", 20, 2, itChessboard, 1, TRUE,
       "Cannot cut 5 squares from an image smaller than 3 x 3 pixels"},
      {"5 squares only for exposures", 20, 2, itChessboard, 1, FALSE, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Emptied for each row, because a refusal is expected to add exactly one text.
    boxes.texts.clear();
    CPixels* p = Ramp(r.w, r.h);
    appcore::TTransformKeys keys = Keys(r.options);
    keys.SoftBinningX = keys.SoftBinningY = r.factor;
    EXPECT_EQ(ApplyNewImageTransforms(p, keys, r.exposure), r.refusal ? FALSE : TRUE);
    if (r.refusal) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0], std::string(r.refusal) + "\nImage [0]");
      EXPECT_EQ(p->Width, r.w);
      EXPECT_EQ(p->Depth, r.h);
    } else {
      EXPECT_TRUE(boxes.texts.empty());
      EXPECT_GT(p->Width, 0);
    }
    p->Modified = false;
    app->FreePixels(&p, nullptr, TRUE);
  }
}

TEST_F(NewTransformTest, ResampleIsCheckedAgainstFreeMemoryAndThe4GiBPlane) {
  // Static because the probe is a plain function pointer: the lambda can't capture anything, and
  // only a static variable is within its reach.
  static uint64_t free;
  appcore::CTAVO::memoryProbe = [](uint64_t* available) -> BOOLEAN {
    *available = free;
    return TRUE;
  };
  CPixels* p = Ramp(64, 64);
  appcore::TTransformKeys k = Keys(itResample);
  k.ResampleX = k.ResampleY = 8;
  // 64 x 64 pixels enlarged 8 x 8 make 512 x 512, at 2 bytes each 524288 bytes. One byte less is
  // refused, and exactly that many is accepted below.
  free = 64 * 64 * 64 * 2 - 1;  // one byte short of the result
  EXPECT_FALSE(ApplyNewImageTransforms(p, k, TRUE));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind("Cannot resample image, not enough free memory\n", 0), 0u);
  EXPECT_EQ(p->Width, 64);
  free = 64 * 64 * 64 * 2;
  boxes.texts.clear();
  EXPECT_TRUE(ApplyNewImageTransforms(p, k, TRUE));
  EXPECT_EQ(p->Width, 512);
  EXPECT_TRUE(boxes.texts.empty());

  // 8 x 8 of a 16-bit 8192 x 4096 frame: 4 GiB in one plane; checked before any memory is touched.
  qimg::CPixels big;
  // Only the dimensions are filled in, with no pixel data behind them, since the check works from
  // these alone.
  big.Width = 8192;
  big.Depth = 4096;
  big.BytesPerPixel = 2;
  // The largest possible amount, so that memory can't be the reason for the refusal.
  free = ~0ull;
  EXPECT_FALSE(CheckResample(&big, 8, 8));
  EXPECT_EQ(boxes.texts.back().rfind("Cannot resample image, the result would exceed 4 GB", 0), 0u);
  // One step less in depth gives 65536 x 28672 x 2 = 3758096384 bytes, under the limit of
  // 4294967296 that the 8 x 8 case reaches exactly.
  EXPECT_TRUE(CheckResample(&big, 8, 7));
  p->Modified = false;
  app->FreePixels(&p, nullptr, TRUE);
}

}  // namespace
