/*
 * Checks the synthetic star field from two sides. One test renders it under several geometries and
 * has a Python script compare each frame with the same star list; the other covers seeding, value
 * ranges, refused arguments and a change of star width. Both own their skies through a smart
 * pointer, so an ASSERT that leaves a test early still frees them.
 */
#include "testsky/testsky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

struct SkyDeleter {
  // unique_ptr skips its deleter for null, so a refused create never gets here.
  void operator()(TestSky* s) const { TestSkyFree(s); }
};
using Sky = std::unique_ptr<TestSky, SkyDeleter>;

std::vector<TestSkyStar> Stars(const TestSky* sky) {
  std::vector<TestSkyStar> v(TestSkyStarCount(sky));
  // EXPECT, as ASSERT cannot be used in a function that returns a value.
  for (uint32_t i = 0; i < v.size(); i++) EXPECT_EQ(TestSkyGetStar(sky, i, &v[i]), 1);
  return v;
}

struct RenderCase {
  const char* what;
  // w and h count binned pixels: 48 x 24 at 2 x 3 covers the whole 96 x 72 field.
  uint32_t binX, binY, x0, y0, w, h;
  double background;
  double maxFlux;  // high: bright stars clamp at 65535
  double blur = 0;  // every star given this width before the render (0: as made)
};

TEST(TestSky, MatchesNumpyAndScipy) {
  const int width = 96, height = 72;
  const RenderCase cases[] = {
      {"full frame", 1, 1, 0, 0, 96, 72, 100, 20000},
      {"sub-frame", 1, 1, 10, 7, 50, 40, 100, 20000},
      {"binned 2 x 3", 2, 3, 0, 0, 48, 24, 50, 20000},
      {"binned sub-frame", 3, 2, 5, 4, 20, 30, 0, 20000},
      {"saturated", 1, 1, 0, 0, 96, 72, 1000, 5e6},
      {"blurred as out of focus", 1, 1, 0, 0, 96, 72, 100, 20000, 3.2},
  };
  testsupport::CTempFolder tmp;
  for (const RenderCase& c : cases) {
    Sky sky(TestSkyCreate(42, width, height, 12, 2000, c.maxFlux, 1.3));
    ASSERT_TRUE(sky);
    // Must come before the star list is written, so that the script gets the widths the render
    // used.
    if (c.blur > 0) {
      ASSERT_EQ(TestSkySetSigma(sky.get(), c.blur), 1);
    }
    std::string starText;
    for (const TestSkyStar& s : Stars(sky.get())) {
      char line[128];
      // 17 significant digits bring a double back exactly, so the text adds no error of its own.
      snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g\n", s.x, s.y, s.flux, s.sigma);
      starText += line;
    }
    std::vector<uint16_t> frame(size_t(c.w) * c.h);
    ASSERT_EQ(TestSkyRender(sky.get(), c.background, c.binX, c.binY, c.x0, c.y0, c.w, c.h, frame.data()), 1);
    const std::string stars = tmp.File("stars.txt"), raw = tmp.File("frame.raw");
    ASSERT_TRUE(testsupport::WriteFile(stars, starText));
    ASSERT_TRUE(testsupport::WriteFile(raw, std::string(reinterpret_cast<const char*>(frame.data()),
                                                        frame.size() * 2)));
    char args[128];
    snprintf(args, sizeof args, " %g %u %u %u %u %u %u", c.background, c.binX, c.binY, c.x0, c.y0, c.w, c.h);
    // 2>&1 puts a Python error into out, where the failed assertion below prints it.
    const std::string out = testsupport::Run("/usr/bin/python3 " +
                                             testsupport::Quote(testsupport::SourceFolder(__FILE__) + "/sky_reference.py") +
                                             " " + stars + " " + raw + args + " 2>&1");
    double maxDiff = -1, centroid = -1;
    ASSERT_EQ(sscanf(out.c_str(), "maxdiff %lf", &maxDiff), 1) << c.what << ": " << out;
    EXPECT_LE(maxDiff, 1.0) << c.what;  // rounding at .5 only
    size_t at = out.find("centroid");
    if (at != std::string::npos) {
      int measured = 0;
      ASSERT_EQ(sscanf(out.c_str() + at, "centroid %lf %d", &centroid, &measured), 2);
      // Clamped peaks are flat, so the saturated case is left out of the centroid check.
      if (c.maxFlux < 1e6) {
        EXPECT_GE(measured, c.blur > 0 ? 0 : 3) << c.what;  // wide stars are rarely far enough apart
        EXPECT_LT(centroid, 0.05) << c.what;
      }
    }
    if (c.maxFlux > 1e6) {
      // A sum that wrapped instead of clamping would rarely land on exactly 65535.
      EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 65535) << c.what;
    }
  }
}

TEST(TestSky, SeedsAndArguments) {
  Sky a(TestSkyCreate(7, 64, 64, 20, 100, 1000, 1.5)), b(TestSkyCreate(7, 64, 64, 20, 100, 1000, 1.5)),
      c(TestSkyCreate(8, 64, 64, 20, 100, 1000, 1.5));
  ASSERT_TRUE(a && b && c);
  std::vector<TestSkyStar> sa = Stars(a.get()), sb = Stars(b.get()), sc = Stars(c.get());
  ASSERT_EQ(sa.size(), 20u);
  bool differs = false;
  for (size_t i = 0; i < sa.size(); i++) {
    EXPECT_EQ(sa[i].x, sb[i].x);
    EXPECT_EQ(sa[i].flux, sb[i].flux);
    // One differing star is enough; single matches between seeds are allowed.
    differs = differs || sa[i].x != sc[i].x;
    // The bounds lie three widths inside the edges: 3 x 1.5 = 4.5 and 64 - 4.5 = 59.5.
    EXPECT_GE(sa[i].x, 4.5);
    EXPECT_LE(sa[i].x, 59.5);
    EXPECT_GE(sa[i].flux, 100);
    EXPECT_LE(sa[i].flux, 1000);
  }
  EXPECT_TRUE(differs);
  TestSkyStar s;
  // Valid indices are 0 to 19.
  EXPECT_EQ(TestSkyGetStar(a.get(), 20, &s), 0);

  EXPECT_EQ(TestSkyCreate(1, 0, 64, 5, 100, 1000, 1), nullptr);
  EXPECT_EQ(TestSkyCreate(1, 64, 64, 5, 0, 1000, 1), nullptr);
  // The largest flux, 10, is below the smallest, 100.
  EXPECT_EQ(TestSkyCreate(1, 64, 64, 5, 100, 10, 1), nullptr);
  EXPECT_EQ(TestSkyCreate(1, 64, 64, 5, 100, 1000, 0), nullptr);
  std::vector<uint16_t> px(64 * 64);
  EXPECT_EQ(TestSkyRender(a.get(), 0, 1, 1, 1, 0, 64, 64, px.data()), 0);  // past the edge
  // 33 columns binned by 2 need 66 pixels of 64; the 32 used further down fit exactly.
  EXPECT_EQ(TestSkyRender(a.get(), 0, 2, 2, 0, 0, 33, 32, px.data()), 0);
  EXPECT_EQ(TestSkyRender(a.get(), 0, 0, 1, 0, 0, 8, 8, px.data()), 0);
  EXPECT_EQ(TestSkyRender(a.get(), 0, 2, 2, 0, 0, 32, 32, px.data()), 1);
  // A new width keeps every star's place and flux.
  EXPECT_EQ(TestSkySetSigma(a.get(), 0), 0);
  EXPECT_EQ(TestSkySetSigma(nullptr, 2), 0);
  ASSERT_EQ(TestSkySetSigma(a.get(), 4), 1);
  std::vector<TestSkyStar> blurred = Stars(a.get());
  // sa was copied before the width changed, so it still holds the old values.
  for (size_t i = 0; i < sa.size(); i++) {
    EXPECT_EQ(blurred[i].x, sa[i].x);
    EXPECT_EQ(blurred[i].flux, sa[i].flux);
    EXPECT_EQ(blurred[i].sigma, 4);
  }
}

}  // namespace
