// The histogram and stretch tool driven as a user drives it: sliders dragged,
// boxes typed, the auto type chosen and applied, planes switched; the limits
// checked against numpy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_test.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/histogram.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qimg::CImageWindow;
using qimg::CPixels;
using qtool::CHistogramWindow;

// numpy's limits of the types 1 to 5 for the pixels of p.
std::vector<std::pair<uint64_t, uint64_t>> Reference(CPixels* p) {
  // Dumps the raw pixels to a temporary file, runs the Python reference on it and reads back one
  // "low high" pair per line, so the entry at index type - 1 holds the limits for that type.
  testsupport::CTempFolder tmp("tavo_hist");
  std::string rawName = tmp.File("pixels_XXXXXX");
  // mkstemp writes the chosen name over the X's in place, so it needs the string's own writable
  // buffer; raw then carries the real file name into the command and to unlink.
  char* raw = rawName.data();
  const int fd = mkstemp(raw);
  EXPECT_GE(fd, 0);
  // The size_t cast comes first so that the whole product is computed in size_t. 100 x 70 pixels
  // of 4 bytes give 28000.
  const size_t n = size_t(p->Width) * p->Depth * p->BytesPerPixel;
  EXPECT_EQ(write(fd, p->Data, n), ssize_t(n));
  close(fd);
  const std::string cmd = "/usr/bin/python3 " + DataDir() + "/stretch_reference.py " + raw + " " +
                          std::to_string(p->BytesPerPixel) + " " + std::to_string(p->Bits);
  // If the script fails, the read loop ends without pairs and the result is short or empty. The
  // caller therefore asserts five entries before it indexes them.
  FILE* f = popen(cmd.c_str(), "r");
  std::vector<std::pair<uint64_t, uint64_t>> out;
  unsigned long long lo, hi;
  while (f && std::fscanf(f, "%llu %llu", &lo, &hi) == 2) out.emplace_back(lo, hi);
  if (f) pclose(f);
  unlink(raw);
  return out;
}

// Fixture for the histogram tests: it builds repeatable images, shows them in selected windows,
// opens the tool through its menu command and turns slider values into mouse positions.
class HistogramTool : public tooltest::ToolTest<qtool::HistogramTool> {
 protected:
  void SetUp() override {
    tooltest::ToolTest<qtool::HistogramTool>::SetUp();
    // Fixes the starting type, so the list begins at a known entry in each test. It is set before
    // the tool is opened and after the base SetUp.
    app->settings.Histogram.AutoHistogramType = qimg::ahGalaxy;
  }
  CImageWindow* Open(CPixels* image) {
    image->Zoom = 0;
    auto* win = new CImageWindow;
    vcom::CRect r;
    r.Init(20, 240, 200, 160);
    win->Init(r, image);
    app->Register(win);
    win->Show();
    // Selecting the window makes its image the one the tool works on; pumping until idle lets the
    // tool react before the test looks at it.
    win->Select();
    vtest::PumpUntilIdle();
    return win;
  }
  // A sky background with a few bright stars; bytes 2 or 4, values scaled by k.
  CPixels* Sky(int32_t w, int32_t h, uint32_t bytes, uint64_t k, uint32_t seed) {
    CPixels* p = app->CreatePixels(w, h, bytes);
    uint32_t s = seed;
    for (int32_t i = 0; i < w * h; ++i) {
      // The product wraps modulo 2^32, which is well defined for unsigned values, so the same seed
      // gives the same image in each run.
      s = s * 1103515245u + 12345u;
      // Sky values run from 900 to 1299. About one pixel in 97 gets 20000 to 49999 more, so v is
      // at most 51298: it fits 16 bits with k = 1, and 32 bits with k = 80000 (4103840000).
      uint64_t v = 900 + (s >> 16) % 400;
      if ((s >> 8) % 97 == 0) v += 20000 + (s >> 12) % 30000;
      v *= k;
      if (bytes == 2) static_cast<uint16_t*>(p->Data)[i] = uint16_t(v > 65535 ? 65535 : v);
      else static_cast<uint32_t*>(p->Data)[i] = uint32_t(v > 4294967295u ? 4294967295u : v);
    }
    // Has to follow the fill, because the tests take the Low, High and Bits of the finished data
    // from here.
    p->CalculateNewProperties();
    return p;
  }
  CHistogramWindow* OpenTool() {
    // The same menu command closes the tool when it is open, so it must be closed here for the
    // command to open it.
    EXPECT_EQ(app->tools[qtool::HistogramTool], nullptr);
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::HistogramTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CHistogramWindow*>(app->tools[qtool::HistogramTool]);
  }
  static void Type(vcont::CCardinalCountBox* box, const std::string& text) { vtest::TypeOver(box->edit, text); }
  // The slider's x for a value, as the framework lays it out.
  static int32_t SliderX(vcont::CSlider* s, int32_t value) {
    // Inverts ValueAt by scanning from the left for the first x that reaches the value, which
    // relies on values growing with x. A value beyond the end gives the last pixel.
    for (int32_t x = 0; x < s->rect.width; ++x)
      if (s->ValueAt(x, s->rect.height / 2) >= value) return x;
    return s->rect.width - 1;
  }
};

// Walks one 16-bit image through the boxes, sliders and keys in sequence. Each step starts from
// the limits the previous one left, so the order matters; after each change the image, the window
// and the controls are compared.
TEST_F(HistogramTool, SlidersAndBoxesStretchTheActiveImage) {
  CPixels* p = Sky(120, 90, 2, 1, 5);
  CImageWindow* iw = Open(p);
  CHistogramWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Histogram and Stretch");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_EQ(w->histogram->imageView, iw->View);
  EXPECT_EQ(w->bits, p->Bits);
  EXPECT_EQ(w->lowBox->GetValue(), p->Low);
  EXPECT_EQ(w->highBox->GetValue(), p->High);
  EXPECT_FALSE(w->planeButtons[0]->IsEnabled());  // a monochrome image has no planes
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/histogram_window.png").c_str()));

  // Typed limits: a low above the high stops just below it.
  Type(w->highBox, "4000");
  EXPECT_EQ(p->High, 4000u);
  Type(w->lowBox, "5000");
  EXPECT_EQ(w->low, 3999u);
  EXPECT_EQ(p->Low, 3999u);
  EXPECT_EQ(w->lowBox->GetValue(), 3999u);
  EXPECT_EQ(w->lowSlider->GetValue(), 3999);
  Type(w->lowBox, "1000");
  EXPECT_EQ(p->Low, 1000u);
  // The table covers the new range.
  EXPECT_EQ(p->LookupTableSize, 3000u);

  // The high slider dragged to about 20000.
  vcont::CSlider* hs = w->highSlider;
  const int32_t y = hs->rect.height / 2;
  // The drag starts at the slider's present value, 4000. One pixel of the slider spans many
  // values, hence the tolerance of 300 below.
  vtest::Drag(hs, SliderX(hs, 4000), y, SliderX(hs, 20000), y);
  vtest::PumpUntilIdle();
  EXPECT_NEAR(double(p->High), 20000, 300);
  EXPECT_EQ(w->highBox->GetValue(), p->High);
  EXPECT_EQ(p->Low, 1000u);
  // The shift slider moves both, keeping the width, and stops where high
  // reaches the slider's end.
  const uint64_t width = p->High - p->Low;
  vcont::CSlider* ss = w->shiftSlider;
  // The shift slider stands at the low limit, so the drag starts from 1000 and the result is
  // compared with Low.
  vtest::Drag(ss, SliderX(ss, 1000), y, SliderX(ss, 30000), y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->High - p->Low, width);
  EXPECT_NEAR(double(p->Low), 30000, 300);
  vtest::Drag(ss, SliderX(ss, int32_t(p->Low)), y, ss->rect.width - 1, y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->High - p->Low, width);
  // The high limit meets the end of the range first, and the low one stops a full width below it.
  EXPECT_EQ(uint64_t(p->High), w->Top() - 1);
  EXPECT_EQ(w->highBox->GetValue(), p->High);
  EXPECT_EQ(w->lowBox->GetValue(), p->Low);
  // After "Full scale" the shift has nowhere to go: the stretch keeps its
  // width and the boxes show what is applied.
  vtest::Click(w->autoLabel, 4, 4);
  vtest::PumpUntilIdle();
  // There are six types, so six Ups reach type 1 from whichever is set; surplus presses leave it
  // there.
  for (int i = 0; i < 6; ++i) vtest::Key(w->autoType, 0x26);
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->settings.Histogram.AutoHistogramType, 1);
  vtest::Click(w->autoButton, 10, 8);
  vtest::PumpUntilIdle();
  const uint64_t full = p->High - p->Low;
  vtest::Drag(ss, SliderX(ss, int32_t(p->Low)), y, SliderX(ss, 1000), y);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->High - p->Low, full);
  EXPECT_EQ(w->highBox->GetValue(), p->High);
  EXPECT_EQ(w->lowBox->GetValue(), p->Low);

  // Curve and bits by their sliders' keys.
  vtest::Click(w->curveSlider, 8, 10);
  vtest::PumpUntilIdle();
  // Read after the click, since the click that gives the slider the keys may itself change the
  // value. The Up key is then measured against this.
  const int32_t c0 = w->curveSlider->GetValue();
  vtest::Key(w->curveSlider, 0x26);  // Up
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->Curve, c0 + 1);
  EXPECT_EQ(w->curve, c0 + 1);
  vtest::Click(w->bitsSlider, 8, 80);
  vtest::PumpUntilIdle();
  const uint32_t b = uint32_t(w->bitsSlider->GetValue());
  EXPECT_EQ(p->Bits, b);
  // The box's maximum is the largest value of b bits, 4095 for 12. Limits above it are pulled down
  // with the range, and low must still end below high.
  EXPECT_EQ(w->highBox->maximum, (uint64_t(1) << b) - 1);
  EXPECT_LE(p->High, (1u << b) - 1);
  EXPECT_LT(p->Low, p->High);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/histogram_window_dragged.png").c_str()));

  // Closing keeps the place and reports.
  const int32_t left = w->rect.left, top = w->rect.top;
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::HistogramTool));
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[qtool::HistogramTool], nullptr);
  EXPECT_EQ(app->settings.Histogram.Window.x, left);
  EXPECT_EQ(app->settings.Histogram.Window.y, top);
}

// Compares the auto types with the reference for 16-bit data, for 32-bit data with small values,
// and for 32-bit data scaled up to need all 32 bits.
TEST_F(HistogramTool, AutoTypesGiveNumpysLimits) {
  struct Case {
    uint32_t bytes;
    uint64_t scale;
  } cases[] = {{2, 1}, {4, 1}, {4, 80000}};
  for (const Case& c : cases) {
    CPixels* p = Sky(100, 70, c.bytes, c.scale, 9);
    if (c.scale > 1) {
      // Makes sure the scaled case reaches 32 bits; otherwise the check of the box's step below
      // would be skipped without notice.
      ASSERT_EQ(p->Bits, 32u);
    }
    Open(p);
    // The first round opens the tool and later rounds reuse it, so the next check also proves that
    // the open window follows a newly selected image.
    CHistogramWindow* w = app->tools[qtool::HistogramTool] ? dynamic_cast<CHistogramWindow*>(
                                                                app->tools[qtool::HistogramTool])
                                                          : OpenTool();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->histogram->imageView->Pixels, p);
    if (c.bytes == 4) {
      EXPECT_EQ(w->bitsSlider->minimum, 12);
      EXPECT_EQ(w->bitsSlider->maximum, 32);
    }
    if (p->Bits == 32) {
      // 16777216 is 2^24, a 256th of the 32-bit range.
      EXPECT_EQ(w->highBox->step, 16777216u);
    }
    const auto ref = Reference(p);
    ASSERT_EQ(ref.size(), 5u) << "the reference needs /usr/bin/python3 with numpy";
    // The list starts at the setting; its label gives it the keys: Up to the
    // top, then Down through the types.
    vtest::Click(w->autoLabel, 4, 4);
    vtest::PumpUntilIdle();
    for (int i = 0; i < 6; ++i) vtest::Key(w->autoType, 0x26);
    for (uint32_t type = 1; type <= 6; ++type) {
      if (type > 1) {
        // The button was clicked in the previous round, so the label is clicked again to give the
        // list the keys before Down.
        vtest::Click(w->autoLabel, 4, 4);
        vtest::Key(w->autoType, 0x28);
      }
      vtest::PumpUntilIdle();
      ASSERT_EQ(app->settings.Histogram.AutoHistogramType, int32_t(type));
      // Type 6 must leave the limits alone, so those from type 5 are remembered. The continue
      // below also keeps type 6 away from ref, which has five entries.
      const uint32_t lo0 = p->Low, hi0 = p->High;
      vtest::Click(w->autoButton, 10, 8);
      vtest::PumpUntilIdle();
      if (type == 6) {
        EXPECT_EQ(p->Low, lo0);
        EXPECT_EQ(p->High, hi0);
        continue;
      }
      EXPECT_EQ(p->Low, ref[type - 1].first) << "type " << type << ", " << c.bytes << " bytes";
      EXPECT_EQ(p->High, ref[type - 1].second) << "type " << type << ", " << c.bytes << " bytes";
      EXPECT_EQ(w->lowBox->GetValue(), p->Low);
      EXPECT_EQ(w->highBox->GetValue(), p->High);
    }
  }
}

// Changes the low limit of red, then of blue, and returns to red to show that switching planes
// loads that plane's limits and leaves the other's untouched.
TEST_F(HistogramTool, EachColourPlaneKeepsItsOwnStretch) {
  CPixels* c = app->CreateColorPixels(60, 40, 2);
  uint32_t s = 3;
  for (CPixels* plane : {c->Red, c->Green, c->Blue}) {
    auto* d = static_cast<uint16_t*>(plane->Data);
    for (int32_t i = 0; i < 60 * 40; ++i) {
      // The generator runs on from plane to plane instead of restarting, so the three planes get
      // different data, each between 500 and 3499.
      s = s * 1103515245u + 12345u;
      d[i] = uint16_t(500 + (s >> 16) % 3000);
    }
    plane->CalculateNewProperties();
  }
  // Comes after the loop because all three planes must be filled first.
  c->CalculateLuminance();
  Open(c);
  CHistogramWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  for (auto* b : w->planeButtons) EXPECT_TRUE(b->IsEnabled());
  EXPECT_TRUE(w->planeButtons[0]->down);
  Type(w->lowBox, "700");
  EXPECT_EQ(c->Red->Low, 700u);
  vtest::Click(w->planeButtons[2], 8, 8);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w->planeButtons[2]->down);
  EXPECT_FALSE(w->planeButtons[0]->down);
  EXPECT_EQ(w->histogram->plane, qimg::ciBlue);
  EXPECT_EQ(w->lowBox->GetValue(), c->Blue->Low);
  Type(w->lowBox, "900");
  EXPECT_EQ(c->Blue->Low, 900u);
  EXPECT_EQ(c->Red->Low, 700u);
  vtest::Click(w->planeButtons[0], 8, 8);
  vtest::PumpUntilIdle();
  // The box showed blue's 900 before the click, so 700 can only have come from the red plane.
  EXPECT_EQ(w->lowBox->GetValue(), 700u);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/histogram_window_colour.png").c_str()));
}

// With no image open the tool still shows a full 16-bit range, and neither typing nor the auto
// button may change its limits, make an image or alter the setting.
TEST_F(HistogramTool, WithoutAnImageNothingChanges) {
  CHistogramWindow* w = OpenTool();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->histogram->imageView, nullptr);
  EXPECT_EQ(w->highBox->GetValue(), 65535u);
  // Taken before the typing and the click, to be compared with the state afterwards.
  const uint32_t images = app->images.count;
  const int32_t autoType = app->settings.Histogram.AutoHistogramType;
  Type(w->lowBox, "100");
  vtest::Click(w->autoButton, 10, 8);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->histogram->imageView, nullptr);
  // The limits the window would apply stay the full range, the high box and
  // both sliders show it, and no image or setting came of the clicks.
  EXPECT_EQ(w->low, 0u);
  // The typed 100 is not taken up: the limits stay at 0 and 65535.
  EXPECT_EQ(w->high, 65535u);
  EXPECT_EQ(w->highBox->GetValue(), 65535u);
  EXPECT_EQ(w->lowSlider->GetValue(), 0);
  EXPECT_EQ(w->highSlider->GetValue(), w->highSlider->maximum);
  EXPECT_EQ(app->images.count, images);
  EXPECT_EQ(app->settings.Histogram.AutoHistogramType, autoType);
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/histogram_window_empty.png").c_str()));
}

}  // namespace
