// The colour tools: the colour combine plane by plane, the (L)RGB sum by
// component marks with its per-component 32-bit rule, luminance, and the
// images each tool refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "testkit/jobs_fixture.h"
#include "imagesets/addlist.h"

namespace {

using jobtest::JobTest;

// The list's kind is fixed when it is constructed, so there is none until a test calls Make.
// TearDown copes with a test that never did.
class ColorCombine : public JobTest {
 protected:
  qaddtool::CAddListBox* list = nullptr;
  // Replaces the current list; the earlier one is finished and deleted first, so a test may go
  // through several modes.
  void Make(qaddtool::TAddMode mode) {
    if (list) {
      list->Done();
      delete list;
    }
    list = new qaddtool::CAddListBox(mode);
    vcom::CRect r;
    r.Init(0, 0, 200, 200);
    list->Init(r);
  }
  void SetUp() override {
    JobTest::SetUp();
    // All three groups of settings start from their defaults with the 32-bit rule on, so a test's
    // result does not depend on which group its tool reads.
    for (appcore::TCombineSettings* s : {&app.settings.ImageAdd, &app.settings.RGBAdd, &app.settings.RGBCombine}) {
      *s = appcore::TCombineSettings{};
      s->Auto32Bits = 1;
    }
  }
  void TearDown() override {
    if (list) {
      list->Done();
      delete list;
    }
    JobTest::TearDown();
  }
  // A colour image whose plane k holds base + 10 k + i at pixel i.
  qimg::CPixels* Colour(uint32_t base) {
    qimg::CPixels* p = app.CreateColorPixels(5, 4, 2);
    for (int k = 0; k < 3; ++k) {
      qimg::CPixels* q = p->Plane(qimg::TColorIndex(k));
      // With base 1000, pixel 2 of plane 1 holds 1000 + 10 + 2 = 1012. Since plane and position
      // both show in the value, a swapped plane or a displaced pixel is noticed.
      for (int i = 0; i < 20; ++i) static_cast<uint16_t*>(q->Data)[i] = uint16_t(base + 10 * k + i);
      q->CalculateNewProperties();
    }
    // Comes after the loop because the luminance is made from the three finished planes.
    p->CalculateLuminance();
    return p;
  }
  qimg::CPixels* Mono(uint16_t value) {
    qimg::CPixels* p = app.CreatePixels(5, 4, 2);
    std::fill_n(static_cast<uint16_t*>(p->Data), 20, value);
    p->CalculateNewProperties();
    return p;
  }
  static uint16_t At(qimg::CPixels* p, int i) { return static_cast<uint16_t*>(p->Data)[i]; }
};

TEST_F(ColorCombine, EachToolTakesOnlyItsKindOfImage) {
  const struct {
    qaddtool::TAddMode mode;
    bool mono, colour;
  } cases[] = {{qaddtool::amMono, true, false}, {qaddtool::amColor, false, true}, {qaddtool::amLRGB, true, true}};
  for (const auto& c : cases) {
    Make(c.mode);
    EXPECT_EQ(bool(list->AddPixels(Mono(5))), c.mono) << c.mode;
    EXPECT_EQ(bool(list->AddPixels(Colour(5))), c.colour) << c.mode;
    EXPECT_EQ(list->ImageCount(), uint32_t(c.mono) + uint32_t(c.colour));
    // A refused image is released at once.
    EXPECT_EQ(app.images.count, list->ImageCount());
  }
}

// The bases are added out of order, 300, 100, 200, so the middle value is neither the first nor
// the last image. The median at pixel i of plane k is then 200 + 10k + i.
TEST_F(ColorCombine, TheColourMedianIsTakenPlaneByPlane) {
  Make(qaddtool::amColor);
  qimg::CPixels* in[3] = {Colour(300), Colour(100), Colour(200)};
  for (qimg::CPixels* p : in) list->AddPixels(p);
  qimg::CPixels* r = list->Combine(qaddtool::cbMedian, FALSE, 0, 2147483647, FALSE);
  ASSERT_TRUE(r->IsColor());
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(At(r->Plane(qimg::TColorIndex(k)), i), 200 + 10 * k + i);
  qimg::CPixels* s = list->Sum(0, 2147483647, FALSE);
  // The bases add up to 600, the plane's 10 counts three times and so does the pixel's 3: 639.
  EXPECT_EQ(At(s->Green, 3), 600 + 30 + 9);
  EXPECT_EQ(At(s, 3), (600 + 9 + 630 + 9 + 660 + 9) / 3);  // the luminance follows the planes
  app.FreePixels(&r, nullptr, TRUE);
  app.FreePixels(&s, nullptr, TRUE);
}

TEST_F(ColorCombine, TheLRGBSumPutsEachComponentIntoItsPlane) {
  Make(qaddtool::amLRGB);
  qimg::CPixels* red = Mono(900);
  qimg::CPixels* green = Mono(600);
  qimg::CPixels* blue = Mono(300);
  qimg::CPixels* colour = Colour(1000);
  for (qimg::CPixels* p : {red, green, blue, colour}) list->AddPixels(p);
  // New images start with component 1 when mono and 5 when colour, before any mark is set.
  for (uint32_t row = 1; row <= 4; ++row) EXPECT_EQ(list->AddElemAt(row)->Component, row == 4 ? 5u : 1u);
  const uint32_t marks[4] = {qaddtool::cmpRed, qaddtool::cmpGreen, qaddtool::cmpBlue, qaddtool::cmpRed};
  for (uint32_t row = 1; row <= 4; ++row) {
    // MarkChannel works on the selection, so exactly one row is selected for each mark.
    list->ClearSelection();
    list->SetSelectionStatus(row, TRUE);
    list->MarkChannel(marks[row - 1]);
  }
  EXPECT_EQ(list->AddElemAt(4)->Component, qaddtool::cmpRGB);  // a colour image keeps all planes
  qimg::CPixels* r = list->Sum(0, 2147483647, FALSE);
  ASSERT_TRUE(r->IsColor());
  EXPECT_EQ(r->BytesPerPixel, 2u);
  // The mono red image gives 900 and the colour image's red plane 1000 + 2 at this pixel: 1902.
  // Green comes to 1612 and blue to 1322 in the same way.
  EXPECT_EQ(At(r->Red, 2), 900 + 1000 + 2);
  EXPECT_EQ(At(r->Green, 2), 600 + 1010 + 2);
  EXPECT_EQ(At(r->Blue, 2), 300 + 1020 + 2);
  // No luminance image: the luminance is the planes' mean.
  EXPECT_EQ(At(r, 2), (1902 + 1612 + 1322) / 3);
  app.FreePixels(&r, nullptr, TRUE);

  // A luminance image scales the planes by it instead.
  qimg::CPixels* lum = Mono(5000);
  // Not marked by hand: as a new mono image it has component 1, and the sum then takes it as the
  // luminance.
  list->AddPixels(lum);
  qimg::CPixels* l = list->Sum(0, 2147483647, FALSE);
  // The brightest plane takes the luminance, the others keep their ratio to it.
  EXPECT_EQ(At(l->Red, 2), 5000);
  // 5000 x 1612 / 1902 is about 4237.6, so one count is allowed for rounding.
  EXPECT_NEAR(At(l->Green, 2), 5000.0 * 1612 / 1902, 1.0);
  app.FreePixels(&l, nullptr, TRUE);
}

// The 32-bit choice looks at what falls into one plane, not at all images together. Two red images
// reach 40000 + 40000 = 80000, too much for 16 bits. Spread over separate planes no component
// exceeds 40000, and two bytes are enough. With the rule off, the same 80000 stops at 65535.
TEST_F(ColorCombine, TwoBrightRedImagesMakeThirtyTwoBitsWhateverTheOthers) {
  Make(qaddtool::amLRGB);
  const uint16_t values[4] = {40000, 40000, 30000, 30000};
  for (uint16_t v : values) list->AddPixels(Mono(v));
  const struct {
    const char* what;
    uint32_t marks[4];
    uint8_t auto32;
    uint32_t bytes;
    uint32_t red;  // the first pixel of the red plane
  } cases[] = {
      {"two red", {qaddtool::cmpRed, qaddtool::cmpRed, qaddtool::cmpGreen, qaddtool::cmpBlue}, 1, 4, 80000},
      {"one per plane and luminance",
       {qaddtool::cmpRed, qaddtool::cmpGreen, qaddtool::cmpBlue, qaddtool::cmpLuminance}, 1, 2, 0},
      {"two red, rule off", {qaddtool::cmpRed, qaddtool::cmpRed, qaddtool::cmpGreen, qaddtool::cmpBlue}, 0, 2,
       65535},
  };
  for (const auto& c : cases) {
    // Writes the components directly, so one list serves all cases without going through the
    // selection.
    for (uint32_t row = 1; row <= 4; ++row) list->AddElemAt(row)->Component = c.marks[row - 1];
    app.settings.RGBCombine.Auto32Bits = c.auto32;
    qimg::CPixels* r = list->Sum(0, 2147483647, FALSE);
    EXPECT_EQ(r->BytesPerPixel, c.bytes) << c.what;
    // Zero means that the case checks the depth alone. The pixel is read by the result's own
    // depth, since four-byte and two-byte planes need different element types.
    if (c.red) {
      EXPECT_EQ(r->BytesPerPixel == 4 ? static_cast<uint32_t*>(r->Red->Data)[0] : At(r->Red, 0), c.red) << c.what;
    }
    app.FreePixels(&r, nullptr, TRUE);
  }
}

}  // namespace
