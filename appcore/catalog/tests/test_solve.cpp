// Plate solving of synthetic fields projected by astropy.wcs against a UCAC4
// catalogue written from the same stars, and the failures SolvePlate reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "catalog/catalog.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "solve_fields.h"
#include "testsupport/testsupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

using solvefix::Field;
using solvefix::MakeSet;
using solvefix::Prepare;

std::vector<std::string> boxes;
void Capture(appcore::TMessageType, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
             uint32_t h3, const char* t3) {
  std::string m(t1 ? std::string(t1, strnlen(t1, h1)) : "");
  if (t2) m += "|" + std::string(t2, strnlen(t2, h2));
  if (t3) m += "|" + std::string(t3, strnlen(t3, h3));
  boxes.push_back(m);
}
void NoNotice(uint32_t, qimg::CPixels*) {}

double Separation(double ra1, double dec1, double ra2, double dec2) {
  const double a = std::sin((dec2 - dec1) / 2), b = std::sin((ra2 - ra1) / 2);
  return 2 * std::asin(std::sqrt(a * a + std::cos(dec1) * std::cos(dec2) * b * b));
}

// The first fields of a seed are the same whatever the count, so the
// smaller set holds the special fields (0h, the poles) too.
template <int Count>
class FieldSet : public testing::Test {
 protected:
  static inline std::unique_ptr<testsupport::CTempFolder> folder;
  static inline std::string dir;
  static inline std::vector<Field> fields;
  static inline bool ready = false;
  static inline appcore::CTAVO* app = nullptr;

  static void SetUpTestSuite() {
    folder = std::make_unique<testsupport::CTempFolder>("tavo_solve");
    dir = folder->Path();
    ready = !dir.empty() && MakeSet(dir, Count, 1, &fields);
  }
  static void TearDownTestSuite() {
    folder.reset();
    fields.clear();
  }
  void SetUp() override {
    ASSERT_TRUE(ready) << "the fields need /usr/bin/python3 with numpy and astropy";
    if (!app) app = new appcore::CTAVO;
    appcore::PTAVO = app;
    appcore::CWorkspace& s = app->settings;
    s.Astrometry.CatalogType = qcat::ctUCAC4;
    std::snprintf(s.Astrometry.CatalogPath, sizeof s.Astrometry.CatalogPath, "%s/ucac4", dir.c_str());
    s.Astrometry.CatalogLimitMagnitude = 100;
    s.Astrometry.CatalogType2 = 0;
    s.Astrometry.FieldCurvatureToImage = 0;
    s.Main.FittedStars = 15;
    s.Main.FittedCatalogStars = 20;
    s.Main.SkippedCatalogStars = 0;
    s.Main.DistanceLimit = 0.005;
    s.Main.CatalogPlateSpan = 5.0;
    previous = appcore::SetMessageSink(Capture);
    previousNotice = qimg::SetNoticeSink(NoNotice);
    boxes.clear();
  }
  void TearDown() override {
    appcore::SetMessageSink(previous);
    qimg::SetNoticeSink(previousNotice);
    appcore::PTAVO = nullptr;
  }
  appcore::TMessageSink previous = nullptr;
  qimg::TNoticeSink previousNotice = nullptr;
};

using Solving = FieldSet<100>;
using FewFields = FieldSet<12>;

TEST_F(Solving, SyntheticFieldsSolveToTheirTrueCentreAndScale) {
  int good = 0;
  std::string report;
  for (size_t i = 0; i < fields.size(); i++) {
    const Field& f = fields[i];
    qimg::CPixels p;
    Prepare(p, f);
    char text[256] = {};
    const bool ok = p.SolvePlate(true, sizeof text - 1, text);
    const double sep = Separation(p.RA, p.Dec, f.trueRA * kDeg, f.trueDec * kDeg) / kDeg * 3600;
    const double scaleErr = std::fabs(p.SecPixX / f.trueScale - 1);
    const bool right = ok && p.CatalogMatched && sep < 0.1 && scaleErr < 50e-6 &&
                       std::fabs(p.SecPixY / f.trueScale - 1) < 50e-6;
    if (right) {
      good++;
    } else {
      char line[400];
      std::snprintf(line, sizeof line, "field %zu (%.3f %.3f, %zu stars, mirrored %d): %s, %.3g\" %.3g\n", i,
                    f.trueRA, f.trueDec, f.stars.size(), int(f.mirrored), text, sep, scaleErr);
      report += line;
    }
    if (ok) {
      // The result line, the solution's cards and a right ascension in range.
      char expected[64];
      std::snprintf(expected, sizeof expected, " of %u stars matched", p.Stars.count);
      EXPECT_EQ(std::string(text).rfind("OK, ", 0), 0u) << text;
      EXPECT_NE(std::string(text).find(expected), std::string::npos) << text;
      EXPECT_GE(p.RA, 0.0);
      EXPECT_LT(p.RA, 2 * kPi);
      EXPECT_TRUE(p.Modified);
      ASSERT_NE(p.Astrometry, nullptr);
      EXPECT_EQ(p.Astrometry->X0, f.w / 2.0);
      EXPECT_LT(p.Astrometry->A * p.Astrometry->E - p.Astrometry->B * p.Astrometry->D < 0, 2);
      EXPECT_EQ(p.Astrometry->A * p.Astrometry->E - p.Astrometry->B * p.Astrometry->D > 0, !f.mirrored)
          << i;
      double rx, ry, r;
      ASSERT_TRUE(p.CalculateResiduals(&rx, &ry, &r));
      EXPECT_LT(r, 0.2 * f.trueScale) << i;
      // Matched stars carry their catalogue star and a sky position on it;
      // a false detection within the pairing tolerance of a star may take it.
      vtree::CAVLTreeElem2* e = nullptr;
      int linked = 0, off = 0;
      for (bool more = p.Stars.GetFirst2(&e); more; more = p.Stars.GetNextElem2(e, &e)) {
        auto* s = static_cast<qcat::CStarTreeElem*>(e);
        if (!s->CatalogStar) continue;
        linked++;
        EXPECT_EQ(s->FromPrimary, 1);
        off += Separation(s->RA, s->Dec, s->CatalogStar->RA, s->CatalogStar->Dec) / kDeg * 3600 >
               0.2 * f.trueScale;
      }
      EXPECT_GT(linked, int(0.9 * 0.97 * f.stars.size())) << i;
      EXPECT_LT(off, 1 + linked / 50) << i;
    }
  }
  EXPECT_GE(good, int(std::ceil(0.99 * fields.size()))) << report;
  if (!report.empty()) std::printf("%s", report.c_str());
}

// A hint two plate steps north of a field at 0h: the ring search passes
// centres west of 0h (negative before wrapping) and must go on to the truth.
TEST_F(FewFields, CentreSearchWrapsAcrossZeroHours) {
  const Field& f = fields[0];
  ASSERT_LT(f.trueRA, 1.0);
  qimg::CPixels probe;
  Prepare(probe, f);
  const double d = std::hypot(f.w, f.h) * f.hintScale / 3600;  // degrees
  Field moved = f;
  moved.hintRA = f.trueRA;
  moved.hintDec = f.trueDec + 2 * 0.3333 * d;
  for (double span : {1.2, 5.0}) {
    app->settings.Main.CatalogPlateSpan = span;
    qimg::CPixels p;
    Prepare(p, moved);
    char text[256] = {};
    const bool ok = p.SolvePlate(true, sizeof text - 1, text);
    if (span <= 1.2) {
      // No ring search: the hint alone does not solve, and the centre stays.
      EXPECT_FALSE(ok) << text;
      EXPECT_STREQ(text, qmsg::CannotMatchCatalog);
      EXPECT_EQ(p.RA, moved.hintRA * kDeg);
      EXPECT_EQ(p.Dec, moved.hintDec * kDeg);
      continue;
    }
    ASSERT_TRUE(ok) << text;
    EXPECT_LT(Separation(p.RA, p.Dec, f.trueRA * kDeg, f.trueDec * kDeg) / kDeg * 3600, 0.1);
    EXPECT_GE(p.RA, 0.0);
    EXPECT_LT(p.RA, 2 * kPi);
  }
  EXPECT_TRUE(boxes.empty());
}

// A hint 25' off: the fit's offset (C, F) becomes the new centre, and the
// stars' sky positions then match the true TAN projection (astropy.wcs) with
// the offset applied once, in the solution and in the cards read back.
TEST_F(FewFields, AFarHintGivesTheTrueSkyPositions) {
  // The widest fields away from the poles: their catalogue reaches the hint.
  std::vector<size_t> wide;
  for (size_t i = 6; i < fields.size(); i++) wide.push_back(i);
  std::sort(wide.begin(), wide.end(), [&](size_t a, size_t b) {
    return std::hypot(fields[a].w, fields[a].h) * fields[a].trueScale >
           std::hypot(fields[b].w, fields[b].h) * fields[b].trueScale;
  });
  wide.resize(3);
  for (size_t i : wide) {
    const Field& f = fields[i];
    Field moved = f;
    moved.hintRA = f.trueRA + 18.0 / 60 / std::cos(f.trueDec * kDeg);
    moved.hintDec = f.trueDec - 17.0 / 60;
    qimg::CPixels p;
    Prepare(p, moved);
    char text[256] = {};
    ASSERT_TRUE(p.SolvePlate(true, sizeof text - 1, text)) << i << ": " << text;
    ASSERT_TRUE(p.CatalogMatched) << i << ": " << text;
    ASSERT_NE(p.Astrometry, nullptr);
    EXPECT_EQ(p.Astrometry->C, 0.0) << i;
    EXPECT_EQ(p.Astrometry->F, 0.0) << i;
    // Stars stay keyed by their rounded position: look each one up there.
    double sum = 0;
    int n = 0;
    for (const solvefix::FoundStar& fs : f.stars) {
      vtree::CAVLTreeElem2* e = nullptr;
      qcat::CStarTreeElem probe;
      probe.KeyX = qcat::Round(fs.x);
      probe.KeyY = qcat::Round(fs.y);
      for (probe.KeySerial = 0; p.Stars.Search1(&probe, &e); probe.KeySerial++) {
        auto* s = static_cast<qcat::CStarTreeElem*>(e);
        if (s->X != fs.x || s->Y != fs.y) continue;
        if (!s->CatalogStar) break;
        const double d = Separation(s->RA, s->Dec, fs.ra * kDeg, fs.dec * kDeg) / kDeg * 3600;
        sum += d * d;
        n++;
        break;
      }
    }
    ASSERT_GT(n, 100) << i;
    EXPECT_LT(std::sqrt(sum / n), 0.05) << i << ", " << n << " stars";
    // The TA_ cards hold the same solution: no offset left to apply again.
    qimg::CPixels back;
    qimg::TFITSStructure st{};
    ASSERT_TRUE(qimg::ScanFITSHead(&p.Header, &st, &back));
    ASSERT_NE(back.Astrometry, nullptr);
    EXPECT_EQ(back.Astrometry->C, 0.0);
    EXPECT_EQ(back.Astrometry->F, 0.0);
    EXPECT_NEAR(back.Astrometry->A, p.Astrometry->A, 1e-9 * std::fabs(p.Astrometry->A) + 1e-15);
  }
}

// A hint near the north pole: rings reach past 90 degrees, and those centres
// are skipped while the search goes on south to the field.
TEST_F(FewFields, CentreSearchSkipsCentresBeyondThePole) {
  const Field& f = fields[4];
  ASSERT_NEAR(f.trueDec, 89.5, 0.01);
  Field moved = f;
  moved.hintRA = f.trueRA;
  moved.hintDec = 89.99;
  qimg::CPixels p;
  Prepare(p, moved);
  char text[256] = {};
  ASSERT_TRUE(p.SolvePlate(true, sizeof text - 1, text)) << text;
  EXPECT_LT(Separation(p.RA, p.Dec, f.trueRA * kDeg, f.trueDec * kDeg) / kDeg * 3600, 0.1);
  EXPECT_LE(p.Dec, kPi / 2);
}

// Candidates are kept only within 0.8 to 1.25 times the image's scale.
TEST_F(FewFields, TheScaleHintBoundsTheCandidates) {
  app->settings.Main.CatalogPlateSpan = 1.0;
  const struct {
    double factor;
    bool solves;
  } cases[] = {{0.85, true}, {1.15, true}, {1.3, false}, {0.76, false}};
  for (const auto& c : cases) {
    Field f = fields[1];
    f.hintRA = f.trueRA;
    f.hintDec = f.trueDec;
    f.hintScale = f.trueScale * c.factor;
    qimg::CPixels p;
    Prepare(p, f);
    char text[256] = {};
    EXPECT_EQ(p.SolvePlate(true, sizeof text - 1, text), c.solves) << c.factor << ": " << text;
    if (!c.solves) {
      EXPECT_STREQ(text, qmsg::CannotMatchCatalog) << c.factor;
    }
  }
}

TEST_F(FewFields, RefusalsAndTheirTexts) {
  const Field& f = fields[1];
  const struct {
    const char* what;
    double ra, dec, scale;
    int type;
    bool quiet;
    const char* text;
    const char* box;
  } cases[] = {
      {"no RA", -1, 10, 1.5, 1, false, qmsg::UndefinedCoordinates, "Cannot solve image:"},
      {"no Dec", 1, 91, 1.5, 1, true, qmsg::UndefinedCoordinates, nullptr},
      {"no scale", 1, 0.1, 0, 1, true, qmsg::UndefinedPixelScale, nullptr},
      {"unknown catalogue", f.hintRA * kDeg, f.hintDec * kDeg, f.hintScale, 9, false,
       "Undefined catalog type", "Error loading catalog:|Undefined catalog type"},
  };
  for (const auto& c : cases) {
    boxes.clear();
    app->settings.Astrometry.CatalogType = c.type;
    qimg::CPixels p;
    Prepare(p, f);
    p.RA = c.ra;
    p.Dec = c.dec;
    p.SecPixX = p.SecPixY = c.scale;
    char text[256] = {};
    EXPECT_FALSE(p.SolvePlate(c.quiet, sizeof text - 1, text)) << c.what;
    EXPECT_STREQ(text, c.text) << c.what;
    EXPECT_FALSE(p.CatalogMatched) << c.what;
    if (c.box) {
      ASSERT_FALSE(boxes.empty()) << c.what;
      EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << c.what << ": " << boxes[0];
    } else {
      EXPECT_TRUE(boxes.empty()) << c.what;
    }
    // A catalogue that cannot be read leaves no plate behind.
    if (c.type == 9) {
      EXPECT_EQ(p.GetCatalogType(true), 0);
    }
  }
  // Fewer than three stars.
  app->settings.Astrometry.CatalogType = qcat::ctUCAC4;
  Field few = f;
  few.stars.resize(2);
  qimg::CPixels p;
  Prepare(p, few);
  char text[256] = {};
  EXPECT_FALSE(p.SolvePlate(true, sizeof text - 1, text));
  EXPECT_STREQ(text, qmsg::NotEnoughImageTriangles);

  // A frame with two stars in its pixels: the search finds them, too few.
  qimg::CPixels two;
  two.Init(200, 150, 2);
  auto* d = static_cast<uint16_t*>(two.Data);
  for (int y = 0; y < 150; y++)
    for (int x = 0; x < 200; x++) {
      double v = 1000 + (x * 7 + y * 13) % 5;
      for (const auto& c : {std::pair<int, int>{50, 40}, std::pair<int, int>{140, 100}})
        v += 20000 * std::exp(-((x - c.first) * (x - c.first) + (y - c.second) * (y - c.second)) / 4.5);
      d[y * 200 + x] = uint16_t(v);
    }
  two.CalculateNewProperties();
  two.RA = f.hintRA * kDeg;
  two.Dec = f.hintDec * kDeg;
  two.SecPixX = two.SecPixY = f.hintScale;
  boxes.clear();
  char why[256] = {};
  EXPECT_FALSE(two.SolvePlate(false, sizeof why - 1, why));
  EXPECT_STREQ(why, qmsg::NotEnoughImageStars);
  EXPECT_EQ(two.Stars.count, 2u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Cannot solve image:", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find(qmsg::NotEnoughImageStars), std::string::npos) << boxes[0];
}

// A second catalogue labels stars on top of the first one's solution.
TEST_F(FewFields, SecondaryCatalogueAddsLinks) {
  const Field& f = fields[7];
  app->settings.Astrometry.CatalogType2 = qcat::ctUCAC4;
  std::snprintf(app->settings.Astrometry.CatalogPath2, sizeof app->settings.Astrometry.CatalogPath2,
                "%s/ucac4", dir.c_str());
  app->settings.Astrometry.CatalogLimitMagnitude = 17.0;
  app->settings.Astrometry.CatalogLimitMagnitude2 = 100.0;
  qimg::CPixels p;
  Prepare(p, f);
  char text[256] = {};
  ASSERT_TRUE(p.SolvePlate(true, sizeof text - 1, text)) << text;
  ASSERT_NE(p.CatalogData, nullptr);
  const uint32_t a = p.CatalogData->PrimaryPairs.count, b = p.CatalogData->SecondaryPairs.count;
  ASSERT_GT(a, 0u);
  ASSERT_GT(b, a);
  char expected[128];
  std::snprintf(expected, sizeof expected, "OK, %u+%u of %u stars matched", a, b, p.Stars.count);
  EXPECT_STREQ(text, expected);
  EXPECT_EQ(p.GetCatalogType(false), qcat::ctUCAC4);
  int primary = 0, secondary = 0;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool more = p.Stars.GetFirst2(&e); more; more = p.Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    if (!s->CatalogStar) continue;
    (s->FromPrimary ? primary : secondary)++;
  }
  EXPECT_EQ(uint32_t(primary), a);
  EXPECT_GT(secondary, 0);
  // Emptying the stars disposes the triangles and the catalogue data.
  p.EmptyStars(false);
  EXPECT_EQ(p.CatalogData, nullptr);
  EXPECT_EQ(p.Triangles.count, 0u);
}

// The whole path from pixels: the stars are found on a rendered frame first.
TEST_F(FewFields, SolvesAFrameFromItsPixels) {
  size_t pick = 10;
  for (size_t i = 10; i < fields.size(); i++)
    if (fields[i].stars.size() < fields[pick].stars.size()) pick = i;
  const Field& f = fields[pick];
  double top = 0;
  for (const auto& s : f.stars) top = std::max(top, s.flux);
  qimg::CPixels p;
  p.Init(f.w, f.h, 2);
  std::vector<double> frame(size_t(f.w) * f.h, 1000.0);
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0, 5);
  for (double& v : frame) v += noise(rng);
  for (const auto& s : f.stars) {
    // Peak heights keep the brightness order, all well above the noise.
    const double peak = 80 + 30000 * std::sqrt(s.flux / top);
    for (int y = int(s.y) - 6; y <= int(s.y) + 6; y++)
      for (int x = int(s.x) - 6; x <= int(s.x) + 6; x++) {
        if (x < 0 || y < 0 || x >= f.w || y >= f.h) continue;
        const double dx = x - s.x, dy = y - s.y;
        frame[size_t(y) * f.w + x] += peak * std::exp(-(dx * dx + dy * dy) / (2 * 1.4 * 1.4));
      }
  }
  auto* d = static_cast<uint16_t*>(p.Data);
  for (size_t i = 0; i < frame.size(); i++) d[i] = uint16_t(std::min(65535.0, std::max(0.0, frame[i])));
  p.CalculateNewProperties();
  p.RA = f.hintRA * kDeg;
  p.Dec = f.hintDec * kDeg;
  p.SecPixX = p.SecPixY = f.hintScale;
  char text[256] = {};
  ASSERT_TRUE(p.SolvePlate(true, sizeof text - 1, text)) << text;
  EXPECT_GT(p.Stars.count, f.stars.size() * 8 / 10);
  EXPECT_NE(p.StarMask, nullptr);
  EXPECT_LT(Separation(p.RA, p.Dec, f.trueRA * kDeg, f.trueDec * kDeg) / kDeg * 3600, 0.3);
  EXPECT_NEAR(p.SecPixX / f.trueScale, 1.0, 2e-4);
}

// The field-curvature model of the settings moves every star from its first
// position before matching and goes into the header.
TEST_F(FewFields, FieldCurvatureCorrectsThePositionsFirst) {
  const Field& f = fields[2];
  appcore::CWorkspace& s = app->settings;
  s.Astrometry.FieldCurvatureToImage = 1;
  s.Astrometry.FieldCurvatureDefined = 1;
  for (double& c : s.Astrometry.FieldCurvature.X) c = 0;
  for (double& c : s.Astrometry.FieldCurvature.Y) c = 0;
  s.Astrometry.FieldCurvature.X[9] = 2e-4;    // constant
  s.Astrometry.FieldCurvature.Y[4] = -3e-4;   // x squared
  qimg::CPixels p;
  Prepare(p, f);
  char text[256] = {};
  ASSERT_TRUE(p.SolvePlate(true, sizeof text - 1, text)) << text;
  ASSERT_NE(p.FieldCurvature, nullptr);
  const double m = std::max(f.w, f.h);
  vtree::CAVLTreeElem2* e = nullptr;
  int checked = 0;
  for (bool more = p.Stars.GetFirst2(&e); more && checked < 50; more = p.Stars.GetNextElem2(e, &e), checked++) {
    auto* st = static_cast<qcat::CStarTreeElem*>(e);
    ASSERT_NE(st->RefinedX, 1e6);
    const double u = (st->RefinedX - f.w / 2.0) / m;
    // Applied once, however often the matching ran.
    EXPECT_NEAR(st->X, st->RefinedX - 2e-4 * m, 1e-9);
    EXPECT_NEAR(st->Y, st->RefinedY + 3e-4 * u * u * m, 1e-9);
  }
  char* buffer = nullptr;
  uint64_t size = 0;
  qimg::StoreFITSHead(&buffer, &size, &p.Header);
  const std::string head(buffer ? std::string(buffer, size) : std::string());
  Storage::Free(&buffer);
  EXPECT_NE(head.find("TA_X_C"), std::string::npos);
  // Defined off: the model is dropped.
  s.Astrometry.FieldCurvatureDefined = 0;
  ASSERT_TRUE(p.SolvePlate(true, sizeof text - 1, text)) << text;
  EXPECT_EQ(p.FieldCurvature, nullptr);
  s.Astrometry.FieldCurvatureToImage = 0;
}

}  // namespace
