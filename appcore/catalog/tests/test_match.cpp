// Alignment of one image to another by star triangles: a shift or a full
// affine transform, accepted by the matched count and ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "catalog/catalog.h"
#include "fits/coords.h"
#include "image/pixels.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pt {
  double x, y, flux;
};

// Positions keep 20 pixels away from the edges, so a shift of 10 pixels cannot push a star off the
// frame; w and h must exceed 40. Fluxes run from 1000 down to 10, spread evenly in their
// logarithm. The fixed seed repeats the same stars on each run.
std::vector<Pt> Field(int n, uint32_t seed, double w, double h) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(20, w - 20), uy(20, h - 20), uf(0, 1);
  std::vector<Pt> s;
  for (int i = 0; i < n; i++) s.push_back({ux(rng), uy(rng), 1000 * std::pow(10.0, -2 * uf(rng))});
  return s;
}

// The tree is keyed by the rounded position, while X and Y keep the fraction.
void Put(qimg::CPixels& p, const std::vector<Pt>& stars) {
  for (const Pt& pt : stars) {
    auto* s = new qcat::CStarTreeElem;
    s->X = pt.x;
    s->Y = pt.y;
    s->KeyX = qcat::Round(pt.x);
    s->KeyY = qcat::Round(pt.y);
    s->Flux = pt.flux;
    p.Stars.InsertUnique(s);
  }
}

TEST(MatchPixels, CopiesAndShiftedCopies) {
  const std::vector<Pt> stars = Field(40, 1, 500, 400);
  const struct {
    const char* what;
    double dx, dy;  // this image's star minus the other's
  } cases[] = {{"the same stars", 0, 0}, {"10 right, 5 up", 10, -5}};
  for (const auto& c : cases) {
    qimg::CPixels self, other;
    self.Init(500, 400, 2);
    other.Init(500, 400, 2);
    std::vector<Pt> moved = stars;
    for (Pt& p : moved) {
      p.x += c.dx;
      p.y += c.dy;
    }
    Put(self, moved);
    Put(other, stars);
    uint32_t count = 0;
    double ratio = -1;
    self.MatchPixels(&other, false, &count, &ratio);
    // The transform leads from this image to the other, so its offset has the opposite sign of the
    // shift. With dx = 10 a star at x = 110 here sits at 100 there, which makes C -10 and the
    // inverse's C +10.
    EXPECT_NEAR(self.ShiftTransform.C, -c.dx, 1e-9) << c.what;
    EXPECT_NEAR(self.ShiftTransform.F, -c.dy, 1e-9) << c.what;
    EXPECT_NEAR(self.ShiftInverse.C, c.dx, 1e-9) << c.what;
    EXPECT_NEAR(self.ShiftInverse.F, c.dy, 1e-9) << c.what;
    EXPECT_EQ(self.ShiftTransform.A, 1);
    // Every star whose partner position lies on the other frame is considered.
    uint32_t inside = 0;
    for (const Pt& p : moved) {
      const int x = qcat::Round(p.x) - qcat::Round(c.dx), y = qcat::Round(p.y) - qcat::Round(c.dy);
      // With the 20 pixel margin all 40 stars pass for both shifts: in the shifted case x stays
      // within 30 to 490 and y within 15 to 375.
      inside += x >= 0 && x < 500 && y >= 0 && y < 400 && qcat::Round(p.x) < 500 && qcat::Round(p.y) < 400;
    }
    EXPECT_EQ(count, inside) << c.what;
    EXPECT_DOUBLE_EQ(ratio, 1.0) << c.what;
  }
}

TEST(MatchPixels, TooFewStarsOrNoCandidateLeaveTheTransforms) {
  qimg::CPixels self, other;
  self.Init(300, 300, 2);
  other.Init(300, 300, 2);
  Put(self, {{10, 10, 5}, {100, 50, 4}});
  Put(other, Field(20, 3, 300, 300));
  // Marker values: a search that gives up early must leave them alone, just like the 99 in count.
  self.ShiftTransform.C = 7;
  self.ShiftInverse.C = -7;
  uint32_t count = 99;
  double ratio = 5;
  self.MatchPixels(&other, false, &count, &ratio);
  EXPECT_EQ(ratio, 0);  // set first
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(self.ShiftTransform.C, 7);
  // Two stars form no triangle, so the affine search also stops before it touches the transforms.
  self.MatchPixelsRotation(&other, false, &count, &ratio);
  EXPECT_EQ(self.ShiftTransform.C, 7);
  EXPECT_EQ(self.ShiftInverse.C, -7);

  // Same shapes but flux ratios that disagree: never used with the brightness flag.
  qimg::CPixels a, b;
  a.Init(500, 400, 2);
  b.Init(500, 400, 2);
  std::vector<Pt> stars = Field(12, 4, 500, 400);
  // Fluxes a factor 1.5 apart, inverted on the other image: every flux ratio
  // of a triangle becomes its reciprocal, never within the limit.
  std::vector<Pt> scrambled = stars;
  // Star 0 gets flux 10 here and 100 there, star 1 gets 15 and 66.7, so their ratio of 1.5 turns
  // into 0.667.
  for (size_t i = 0; i < stars.size(); i++) {
    stars[i].flux = 10 * std::pow(1.5, double(i));
    scrambled[i].flux = 1000 / stars[i].flux;
  }
  Put(a, stars);
  Put(b, scrambled);
  // Positions are equal on both images, so only the flux test can reject a candidate. The shift
  // search then keeps the earlier 3, while the affine search resets both transforms to identity.
  a.ShiftTransform.C = 3;
  a.MatchPixels(&b, true, &count, &ratio);
  EXPECT_EQ(a.ShiftTransform.C, 3);
  a.MatchPixelsRotation(&b, true, &count, &ratio);
  EXPECT_TRUE(a.ShiftTransform.Empty());  // no accepted candidate: identity
  EXPECT_TRUE(a.ShiftInverse.Empty());
  a.MatchPixels(&b, false, &count, &ratio);
  EXPECT_NEAR(a.ShiftTransform.C, 0, 1e-9);
  EXPECT_EQ(count, 12u);
}

TEST(MatchPixelsRotation, RecoversAnAffineTransform) {
  const std::vector<Pt> other = Field(60, 7, 800, 600);
  const double angle = 12 * kPi / 180, scale = 1.0;
  qcat::CAstrometryData truth;  // this image's pixels to the other's
  truth.A = scale * std::cos(angle); truth.B = -scale * std::sin(angle); truth.C = 35;
  truth.D = scale * std::sin(angle); truth.E = scale * std::cos(angle); truth.F = -20;
  qcat::CAstrometryData back;
  ASSERT_TRUE(qcat::InverseTransformationToCenter(truth, &back));
  std::vector<Pt> self;
  for (const Pt& p : other) {
    double x, y;
    back.Transform(p.x, p.y, &x, &y);
    // Stars that land outside this frame are dropped, so the image may hold fewer than the other's
    // 60. The count is therefore compared with self.size().
    if (x >= 0 && x < 800 && y >= 0 && y < 600) self.push_back({x, y, p.flux});
  }
  qimg::CPixels a, b;
  a.Init(800, 600, 2);
  b.Init(800, 600, 2);
  Put(a, self);
  Put(b, other);
  uint32_t count = 0;
  double ratio = 0;
  a.MatchPixelsRotation(&b, false, &count, &ratio);
  EXPECT_EQ(count, self.size());
  EXPECT_DOUBLE_EQ(ratio, 1.0);
  // The distance of f from A selects the same coefficient in truth. This depends on A to F lying
  // one after another as doubles in CAstrometryData.
  for (double* f : {&a.ShiftTransform.A, &a.ShiftTransform.B, &a.ShiftTransform.D, &a.ShiftTransform.E})
    EXPECT_NEAR(*f, *(&truth.A + (f - &a.ShiftTransform.A)), 1e-9);
  // The offsets get a wider tolerance because an error in a linear term is multiplied by
  // coordinates in the hundreds.
  EXPECT_NEAR(a.ShiftTransform.C, 35, 1e-7);
  EXPECT_NEAR(a.ShiftTransform.F, -20, 1e-7);
  double x, y, u, v;
  a.ShiftTransform.Transform(100, 200, &x, &y);
  a.ShiftInverse.Transform(x, y, &u, &v);
  EXPECT_NEAR(u, 100, 1e-9);
  EXPECT_NEAR(v, 200, 1e-9);
}

// Images without stars are searched first with the user's threshold factor
// as stored (3 sigma), not a thousandth of it.
TEST(MatchPixels, FindsTheStarsOfBothImagesFirst) {
  const std::vector<Pt> stars = Field(25, 11, 400, 300);
  qimg::CPixels a, b;
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0, 4);
  // Both images draw from one generator, so their noise differs and the match cannot rest on equal
  // pixels.
  for (qimg::CPixels* p : {&a, &b}) {
    p->Init(400, 300, 2);
    const double dx = p == &a ? 6 : 0, dy = p == &a ? -3 : 0;
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int y = 0; y < 300; y++)
      for (int x = 0; x < 400; x++) {
        double v = 1000 + noise(rng);
        for (const Pt& s : stars) {
          const double rx = x - s.x - dx, ry = y - s.y - dy;
          // Beyond 8 pixels a star of sigma 1.5 adds less than 0.001, so skipping those pixels
          // only saves time. Peaks lie between 110 and 1100 over a noise of 4.
          if (std::fabs(rx) < 8 && std::fabs(ry) < 8) v += (100 + s.flux) * std::exp(-(rx * rx + ry * ry) / (2 * 1.5 * 1.5));
        }
        // The clamp comes before the cast, since converting a double outside the range of uint16_t
        // is undefined.
        d[y * 400 + x] = uint16_t(std::min(65535.0, std::max(0.0, v)));
      }
    p->CalculateNewProperties();
  }
  uint32_t count = 0;
  double ratio = 0;
  a.MatchPixels(&b, false, &count, &ratio);
  EXPECT_GE(a.Stars.count, 20u);
  EXPECT_LE(a.Stars.count, 30u);
  EXPECT_NEAR(a.ShiftTransform.C, -6, 0.5);
  EXPECT_NEAR(a.ShiftTransform.F, 3, 0.5);
  EXPECT_GT(a.Triangles.count, 0u);
  EXPECT_GT(b.Triangles.count, 0u);
}

}  // namespace
