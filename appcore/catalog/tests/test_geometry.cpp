// Plate geometry: the projection held against astropy.wcs (wcslib), affine
// fits, the two-pair transformation, inverses and triangles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/geometry.h"
#include "testsupport/testsupport.h"

namespace {

// Checks the plate geometry, partly against an outside reference and partly against maps whose
// answer is known beforehand. The projection test sends its cases to a Python script in one run
// and compares numbers in both directions. The affine tests apply a known map, then ask the
// inverse or the fit to recover it, and use marked fields to show that a refused calculation
// changes nothing. The triangle tests begin with the ordering of a single triangle, since
// comparing two triangles relies on matching vertices, and end with the lists a plate builds.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Found from the path of this source, so the script is reached whatever folder the test is started
// in.
std::string DataDir() {
  return testsupport::SourceFolder(__FILE__) + "/data";
}

// Runs the astropy reference on the lines; one output line each.
std::vector<std::pair<double, double>> Reference(const std::string& input) {
  testsupport::CTempFolder folder("tavo_tan");
  const std::string path = folder.File("input");
  EXPECT_TRUE(testsupport::WriteFile(path, input));
  // The shell feeds the input file to the script. If Python or astropy is missing there is nothing
  // to parse and the result is short, which the caller must catch by comparing sizes.
  std::istringstream lines(testsupport::Run("/usr/bin/python3 " + DataDir() + "/tan_reference.py < " + path));
  std::vector<std::pair<double, double>> out;
  double a, b;
  while (lines >> a >> b) out.emplace_back(a, b);
  return out;
}

double AngleDiff(double a, double b) {
  double d = std::fmod(a - b, 2 * kPi);
  if (d > kPi) d -= 2 * kPi;
  if (d < -kPi) d += 2 * kPi;
  return std::fabs(d);
}

// Projects each case, sends both the case and its own projected point to the reference, and then
// checks the way back.
TEST(Projection, AgreesWithAstropyBothWays) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  struct Case {
    double ra0, dec0, ra, dec;
  };
  std::vector<Case> cases = {
      {0.0, 0.0, 0.01, 0.01},
      {0.001 * kDeg, 10 * kDeg, 359.9 * kDeg, 10.2 * kDeg},  // across 0h
      {359.95 * kDeg, -20 * kDeg, 0.2 * kDeg, -20.1 * kDeg},
      {120 * kDeg, 89.5 * kDeg, 300 * kDeg, 89.7 * kDeg},    // over the north pole
      {200 * kDeg, -89.5 * kDeg, 20 * kDeg, -89.6 * kDeg},   // over the south pole
      {45 * kDeg, 60 * kDeg, 47 * kDeg, 58 * kDeg},
  };
  for (int i = 0; i < 60; i++) {
    const double ra0 = (u(rng) + 1) * kPi, dec0 = u(rng) * 89.9 * kDeg;
    // Dividing by the cosine keeps the offset on the sky about the same at all declinations. The
    // floor of 0.02 limits it near the poles to 1.5 / 0.02 = 75 degrees.
    cases.push_back({ra0, dec0, ra0 + u(rng) * 1.5 * kDeg / std::max(0.02, std::cos(dec0)),
                     std::max(-kPi / 2, std::min(kPi / 2, dec0 + u(rng) * 1.5 * kDeg))});
  }
  std::ostringstream in;
  // Seventeen significant digits carry a double through text unchanged, which the 1e-12 tolerances
  // need.
  in.precision(17);
  std::vector<std::pair<double, double>> xy;
  for (const Case& c : cases) {
    double xi, eta;
    qcat::RADecToXY(c.ra, c.dec, c.ra0, c.dec0, &xi, &eta);
    xy.emplace_back(xi, eta);
    in << "f " << c.ra0 << " " << c.dec0 << " " << c.ra << " " << c.dec << "\n";
  }
  // The inverse cases follow all the forward ones, so the answer for case i is at cases.size() +
  // i.
  for (size_t i = 0; i < cases.size(); i++)
    in << "i " << cases[i].ra0 << " " << cases[i].dec0 << " " << xy[i].first << " " << xy[i].second << "\n";
  const auto ref = Reference(in.str());
  ASSERT_EQ(ref.size(), 2 * cases.size()) << "the reference needs python3-astropy";
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    EXPECT_NEAR(xy[i].first, ref[i].first, 1e-12) << i;
    EXPECT_NEAR(xy[i].second, ref[i].second, 1e-12) << i;
    // The precomputed form is the same numbers.
    double xi2, eta2;
    // The 1234.0 stands where the declination goes: the result may depend only on the sine and
    // cosine passed in. As the formula is the same, the values must be equal to the last bit.
    qcat::RADecToXY2(c.ra, c.dec, c.ra0, 1234.0, std::sin(c.dec0), std::cos(c.dec0), &xi2, &eta2);
    EXPECT_EQ(xi2, xy[i].first);
    EXPECT_EQ(eta2, xy[i].second);
    double ra, dec;
    qcat::XYToRADec(xy[i].first, xy[i].second, c.ra0, c.dec0, &ra, &dec);
    const auto& back = ref[cases.size() + i];
    EXPECT_LT(AngleDiff(ra, back.first), 1e-12) << i;
    EXPECT_NEAR(dec, back.second, 1e-12) << i;
    // Right ascensions come back in [0, 2 pi), also across 0h.
    EXPECT_GE(ra, 0.0) << i;
    EXPECT_LT(ra, 2 * kPi) << i;
    // Near a pole a tiny shift on the sky is a large change in right ascension, so the difference
    // is scaled by the cosine of the declination.
    EXPECT_LT(AngleDiff(ra, c.ra) * std::cos(c.dec), 1e-12) << i;
  }
}

TEST(Projection, WrapRA) {
  // Adding 2 pi to -1e-18 rounds to 2 pi itself, which is outside the range, so that case must
  // give 0. The last case is more than two turns below zero and needs more than one correction.
  const double cases[][2] = {{-0.1, 2 * kPi - 0.1}, {2 * kPi, 0}, {2 * kPi + 0.25, 0.25},
                             {-1e-18, 0}, {3.0, 3.0}, {-4 * kPi - 1, 2 * kPi - 1}};
  for (const auto& c : cases) {
    EXPECT_NEAR(qcat::WrapRA(c[0]), c[1], 1e-12) << c[0];
    EXPECT_LT(qcat::WrapRA(c[0]), 2 * kPi) << c[0];
  }
}

TEST(AstrometryData, ClearedEmptyRotationAndScale) {
  qcat::CAstrometryData t;
  EXPECT_TRUE(t.Empty());
  t.X0 = 512;
  t.Y0 = 384;
  EXPECT_TRUE(t.Empty());  // the origin is not looked at
  // Sets a rotation with a shift and puts the origin back to 0. At 30 degrees B is -sin = -0.5,
  // and the point (1, 0) goes to y = -2 + 0.5.
  t.SetTransformation(3, -2, 30 * kDeg);
  EXPECT_FALSE(t.Empty());
  EXPECT_EQ(t.X0, 0);
  EXPECT_NEAR(t.A, std::cos(30 * kDeg), 1e-15);
  EXPECT_NEAR(t.B, -0.5, 1e-15);
  double x, y;
  t.Transform(1, 0, &x, &y);
  EXPECT_NEAR(x, 3 + std::cos(30 * kDeg), 1e-15);
  EXPECT_NEAR(y, -2 + 0.5, 1e-15);
  // The scale along x is the length of the column (A, D), here 3 and 4, so 5; along y it is that
  // of (B, E), so 1.
  t.A = 3; t.D = 4; t.B = -1; t.E = 0;
  double sx, sy;
  t.GetSecPix(&sx, &sy);
  EXPECT_DOUBLE_EQ(sx, 5);
  EXPECT_DOUBLE_EQ(sy, 1);
}

// Transform takes X0 and Y0 off before applying the matrix. The centre inverse therefore returns
// pixels relative to (512, 384), and the corner inverse adds the given origin back.
TEST(AstrometryData, InversesUndoTheMap) {
  qcat::CAstrometryData t;
  t.X0 = 512; t.Y0 = 384;
  t.A = 1.2e-5; t.B = 3e-7; t.C = 1e-4;
  t.D = -2e-7; t.E = -1.19e-5; t.F = -3e-4;  // mirrored
  qcat::CAstrometryData inv, corner;
  ASSERT_TRUE(qcat::InverseTransformationToCenter(t, &inv));
  ASSERT_TRUE(qcat::InverseTransformationToCorner(t, &corner, 512, 384));
  EXPECT_EQ(inv.X0, 0);
  for (double px : {0.0, 100.5, 1023.0})
    for (double py : {0.0, 383.25, 767.0}) {
      double u, v, bx, by, cx, cy;
      t.Transform(px, py, &u, &v);
      inv.Transform(u, v, &bx, &by);
      EXPECT_NEAR(bx, px - 512, 1e-9);
      EXPECT_NEAR(by, py - 384, 1e-9);
      corner.Transform(u, v, &cx, &cy);
      EXPECT_NEAR(cx, px, 1e-9);
      EXPECT_NEAR(cy, py, 1e-9);
    }
  // No inverse of a singular matrix: the record stays as it was.
  qcat::CAstrometryData s;
  // The determinant is 1 * 4 - 2 * 2 = 0. The 7 in C marks the output record so that any write to
  // it would show.
  s.A = 1; s.B = 2; s.D = 2; s.E = 4;
  qcat::CAstrometryData keep;
  keep.C = 7;
  EXPECT_FALSE(qcat::InverseTransformationToCenter(s, &keep));
  EXPECT_EQ(keep.C, 7);
  EXPECT_EQ(keep.A, 1);
}

// Holds star pairs for the fits. The pairs store pointers to the stars, and a deque does not move
// its elements when it grows at the end, as a vector would. The destructor disposes of the list
// while the stars still exist.
struct PairSet {
  std::deque<qcat::CStarTreeElem> stars;
  vlist::CList list;
  ~PairSet() { list.DisposeList(); }
  // The first point is the image star and the second the catalogue star; the fit maps the first
  // onto the second.
  void Add(double x, double y, double X, double Y) {
    qcat::CStarTreeElem* a = &stars.emplace_back();
    qcat::CStarTreeElem* b = &stars.emplace_back();
    a->X = x; a->Y = y; b->X = X; b->Y = Y;
    auto* p = new qcat::CStarPairListElem;
    p->ImageStar = a;
    p->CatalogStar = b;
    list.Append(p);
  }
};

TEST(AffineFit, RecoversTheMapAndRefusesDegenerateSets) {
  qcat::CAstrometryData truth;
  truth.X0 = 512; truth.Y0 = 384;
  truth.A = 7.1e-6; truth.B = -2.3e-6; truth.C = 4e-4;
  truth.D = 2.2e-6; truth.E = 7.0e-6; truth.F = -1e-4;
  PairSet p;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1024);
  for (int i = 0; i < 200; i++) {
    const double x = u(rng), y = u(rng) * 0.75;
    double X, Y;
    truth.Transform(x, y, &X, &Y);
    p.Add(x, y, X, Y);
  }
  qcat::CAstrometryData fit;
  // The origin is an input of the fit: it must be set beforehand, and it is expected to stay as
  // given.
  fit.X0 = 512; fit.Y0 = 384;
  ASSERT_TRUE(qcat::CalculateTransformation(&p.list, &fit));
  // The distance from fit.A picks the same field in truth, which relies on the coefficients lying
  // next to each other as doubles in the record.
  for (double* f : {&fit.A, &fit.B, &fit.D, &fit.E})
    EXPECT_NEAR(*f, *(&truth.A + (f - &fit.A)), 1e-17);
  EXPECT_NEAR(fit.C, truth.C, 1e-15);
  EXPECT_NEAR(fit.F, truth.F, 1e-15);
  EXPECT_EQ(fit.X0, 512);

  // Fewer than 3 pairs, and 3 collinear pairs, leave t unchanged.
  PairSet two, line;
  two.Add(0, 0, 0, 0);
  two.Add(1, 0, 1, 0);
  // The image points (0, 0), (10, 5) and (20, 10) lie on one line, which leaves the map across
  // that line undetermined.
  for (int i = 0; i < 3; i++) line.Add(10.0 * i, 5.0 * i, 1.0 * i, 2.0 * i);
  for (vlist::CList* l : {&two.list, &line.list}) {
    qcat::CAstrometryData t;
    t.C = 42;
    EXPECT_FALSE(qcat::CalculateTransformation(l, &t));
    EXPECT_EQ(t.C, 42);
    EXPECT_EQ(t.A, 1);
  }
}

// The result maps the second pair onto the first. A second pair turned by +10 degrees thus gives
// -10, and a shift from (4, 6) to (1, 2) gives C = -3 and F = -4. Segments of no length have no
// direction, so the angle is 0 and only the shift of 4 remains.
TEST(TwoPairTransformation, EdgeCases) {
  const double r = 10 * kDeg;
  // The second pair is the first turned by +10 degrees about the origin.
  const double x1 = 100, y1 = 20, x2 = -30, y2 = 70;
  const double x3 = std::cos(r) * x1 - std::sin(r) * y1, y3 = std::sin(r) * x1 + std::cos(r) * y1;
  const double x4 = std::cos(r) * x2 - std::sin(r) * y2, y4 = std::sin(r) * x2 + std::cos(r) * y2;
  const struct {
    const char* what;
    double p[8];
    double theta, c, f;
  } cases[] = {
      {"zero-length segments", {5, 5, 5, 5, 1, 1, 1, 1}, 0, 4, 4},
      {"pure shift", {1, 2, 11, 2, 4, 6, 14, 6}, 0, -3, -4},
      {"rotated by +10 degrees", {x1, y1, x2, y2, x3, y3, x4, y4}, -r, 0, 0},
  };
  for (const auto& c : cases) {
    qcat::CAstrometryData t;
    EXPECT_TRUE(qcat::CalculateTransformation2(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5],
                                                c.p[6], c.p[7], &t));
    EXPECT_NEAR(t.A, std::cos(c.theta), 1e-12) << c.what;
    EXPECT_NEAR(t.D, std::sin(c.theta), 1e-12) << c.what;
    EXPECT_NEAR(t.B, -std::sin(c.theta), 1e-12) << c.what;
    EXPECT_NEAR(t.C, c.c, 1e-9) << c.what;
    EXPECT_NEAR(t.F, c.f, 1e-9) << c.what;
    double x, y;
    t.Transform(c.p[4], c.p[5], &x, &y);
    if (c.p[0] != c.p[2] || c.p[1] != c.p[3]) {
      EXPECT_NEAR(x, c.p[0], 1e-9) << c.what;
      EXPECT_NEAR(y, c.p[1], 1e-9) << c.what;
    }
  }
}

// Stars that live as long as the test.
std::deque<qcat::CStarTreeElem> pool;

// Adds a star to the pool and returns a pointer that stays valid, since the deque only grows at
// its end.
qcat::CStarTreeElem* Star(double x, double y, double flux) {
  qcat::CStarTreeElem* s = &pool.emplace_back();
  s->X = x;
  s->Y = y;
  s->Flux = flux;
  return s;
}

TEST(Triangles, RatiosOrderTheVerticesAndTestsHonourTheirTolerances) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0, 100);
  for (int i = 0; i < 200; i++) {
    // Fluxes start at 1, so the flux ratios never divide by zero.
    qcat::CStarTreeElem* a = Star(u(rng), u(rng), 1 + u(rng));
    qcat::CStarTreeElem* b = Star(u(rng), u(rng), 1 + u(rng));
    qcat::CStarTreeElem* c = Star(u(rng), u(rng), 1 + u(rng));
    qcat::CTriangleListElem t;
    t.P1 = a; t.P2 = b; t.P3 = c;
    t.CalculateRatios();
    auto d = [](qcat::CStarTreeElem* p, qcat::CStarTreeElem* q) { return std::hypot(p->X - q->X, p->Y - q->Y); };
    // CalculateRatios reorders the vertices so that S1 joins P1 and P2, S2 joins P1 and P3, and S3
    // is the shortest. P1 is then the corner between the two longest sides, which lets two
    // triangles be compared vertex by vertex.
    EXPECT_GE(t.S1, t.S2);
    EXPECT_GE(t.S2, t.S3);
    EXPECT_DOUBLE_EQ(t.S1, d(t.P1, t.P2));
    EXPECT_DOUBLE_EQ(t.S2, d(t.P1, t.P3));
    EXPECT_DOUBLE_EQ(t.S3, d(t.P2, t.P3));
    EXPECT_DOUBLE_EQ(t.R1, t.S1 / t.S2);
    EXPECT_DOUBLE_EQ(t.F2, t.P1->Flux / t.P3->Flux);
  }
  // An equilateral triangle keeps its vertex order.
  qcat::CStarTreeElem* a = Star(0, 0, 3);
  qcat::CStarTreeElem* b = Star(2, 0, 2);
  qcat::CStarTreeElem* c = Star(1, std::sqrt(3.0), 1);
  qcat::CTriangleListElem e;
  e.P1 = a; e.P2 = b; e.P3 = c;
  e.CalculateRatios();
  EXPECT_EQ(e.P1, a);
  EXPECT_EQ(e.P2, b);
  EXPECT_EQ(e.P3, c);
  EXPECT_NEAR(e.R1, 1, 1e-12);
  EXPECT_NEAR(e.R2, 1, 1e-12);

  // The same triangle moved, scaled by 0.4 %, and with ratios off by just
  // more and just less than the limit.
  qcat::CTriangleListElem o = e;
  // Same compares lengths relative to size: 0.4 % is within 0.005 but not within 0.003. Similar
  // and SimilarFlux look at ratios, and one ratio out of tolerance is enough to refuse.
  o.S1 *= 1.004; o.S2 *= 1.004; o.S3 *= 1.004;
  EXPECT_TRUE(e.Same(&o, 0.005));
  EXPECT_FALSE(e.Same(&o, 0.003));
  o.R1 = e.R1 + 0.0049;
  EXPECT_TRUE(e.Similar(&o, 0.005));
  o.R2 = e.R2 - 0.0051;
  EXPECT_FALSE(e.Similar(&o, 0.005));
  o.F1 = e.F1 + 0.14;
  o.F2 = e.F2;
  EXPECT_TRUE(e.SimilarFlux(&o, 0.15));
  o.F2 = e.F2 + 0.16;
  EXPECT_FALSE(e.SimilarFlux(&o, 0.15));
  // The shift is the mean vertex offset, this minus other.
  qcat::CStarTreeElem* a2 = Star(10, -5, 3);
  qcat::CStarTreeElem* b2 = Star(12, -5, 2);
  qcat::CStarTreeElem* c2 = Star(11, std::sqrt(3.0) - 5, 1);
  qcat::CTriangleListElem m;
  m.P1 = a2; m.P2 = b2; m.P3 = c2;
  m.CalculateRatios();
  double dx, dy;
  m.GetShift(&e, &dx, &dy);
  EXPECT_NEAR(dx, 10, 1e-12);
  EXPECT_NEAR(dy, -5, 1e-12);
}

// Turns each triangle into the brightness ranks of its corners, with 1 for the brightest. The
// ranks are sorted because the corners are kept in order of side lengths, not of brightness.
std::vector<std::vector<int>> Ranks(qcat::CStarTree& tree, const vlist::CList& list) {
  std::vector<std::vector<int>> out;
  for (vlist::CListElem* e = list.first; e; e = e->next) {
    auto* t = static_cast<qcat::CTriangleListElem*>(e);
    std::vector<int> r;
    for (auto* p : {t->P1, t->P2, t->P3}) {
      uint32_t order = 0;
      tree.GetOrderOfElem2(p, &order);
      r.push_back(int(order));
    }
    std::sort(r.begin(), r.end());
    out.push_back(r);
  }
  return out;
}

// The expected sizes are the ways to choose 3 stars: 15 give 455, 10 give 120, the nine ranks 4 to
// 12 give 84 and the six orders 3 to 8 give 20.
TEST(Triangles, BuiltFromTheBrightestStars) {
  const struct {
    const char* what;
    int stars, count, skip;
    size_t triangles;
    int lowest, highest;
  } cases[] = {
      {"15 of 20", 20, 15, 0, 455, 1, 15},
      {"all 10", 10, 15, 0, 120, 1, 10},
      {"ranks 4 to 12", 15, 10, 3, 84, 4, 12},
      {"catalogue plate: orders 3 to 8", 10, 10, 2, 20, 3, 8},
  };
  for (const auto& c : cases) {
    qcat::CCatalogPlate plate;
    std::mt19937 rng(c.stars);
    std::uniform_real_distribution<double> u(0, 500);
    for (int i = 0; i < c.stars; i++) {
      auto* s = new qcat::CStarTreeElem;
      s->X = u(rng);
      s->Y = u(rng);
      // Flux falls with i, so star i has rank i + 1, and KeyX = i keeps the keys distinct for
      // InsertUnique.
      s->Flux = 1000.0 - i;
      s->KeyX = i;
      s->KeyY = 0;
      plate.Stars.InsertUnique(s);
    }
    plate.CreateTriangles(c.count, c.skip);
    ASSERT_EQ(plate.Triangles.count, c.triangles) << c.what;
    const auto r = Ranks(plate.Stars, plate.Triangles);
    int lo = 1 << 30, hi = 0;
    for (const auto& t : r) {
      lo = std::min(lo, t[0]);
      hi = std::max(hi, t[2]);
    }
    EXPECT_EQ(lo, c.lowest) << c.what;
    EXPECT_EQ(hi, c.highest) << c.what;
    if (c.skip == 0 && c.stars == 20) {
      // The list grows by its faintest corner: the four triangles among stars 1 to 4 come before
      // the first one with star 5. Code that stops early has then tried the brightest stars.
      const std::vector<std::vector<int>> first = {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}, {1, 2, 5}};
      EXPECT_EQ(std::vector<std::vector<int>>(r.begin(), r.begin() + 5), first);
    }
    // Too few stars for the count keeps the list.
    plate.CreateTriangles(2, 0);
    EXPECT_EQ(plate.Triangles.count, c.triangles) << c.what;
    plate.CreateTriangles(5, c.stars - 2);
    EXPECT_EQ(plate.Triangles.count, c.triangles) << c.what;
  }
}

}  // namespace
