// The learning-set text and the resampler: every fault of the reader with its
// text, the byte-identical round trip, the resampled curve against
// numpy.interp, and the detection index of the variability search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "photometry/lcsetfile.h"
#include "photometry/lightcurve.h"
#include "testsupport/testsupport.h"

namespace {

using qpmtool::TLearningCurve;
using qpmtool::TLightCurvePoint;

std::string Line(const char* kind, int values, const char* value = "0.25000") {
  std::string s = kind;
  for (int i = 0; i < values; ++i) s += std::string(value) + ";";
  return s + "\r\n";
}

const std::string kHeader = "neural_network_light_curve_learning_set\r\nversion;1\r\npoints;512\r\n";

struct TRead {
  bool ok;
  std::string fault;
  std::vector<TLearningCurve> curves;
};

TRead Read(const std::string& text) {
  TRead r;
  r.ok = qpmtool::ReadLearningSet(
      text.data(), text.size(),
      [](void* c, const TLearningCurve& curve) { static_cast<std::vector<TLearningCurve>*>(c)->push_back(curve); },
      &r.curves, &r.fault);
  return r;
}

TEST(LearningSetFile, EveryFaultHasItsText) {
  const std::string good = Line("1;", 512);
  const std::string longToken = std::string(40, '1');
  struct TCase {
    std::string text;
    const char* fault;
    size_t curves;  // read before the faulty line
  };
  const TCase cases[] = {
      {"neural_network_light_curve_learning\r\n", "Expected: neural_network_light_curve_learning_set", 0},
      {"", "Expected: neural_network_light_curve_learning_set", 0},
      {"neural_network_light_curve_learning_set\r\nrevision;1\r\n", "Expected keyword \"version\"", 0},
      {"neural_network_light_curve_learning_set\r\nversion 1\r\n", "Expected ;", 0},
      {"neural_network_light_curve_learning_set\r\nversion;\r\n", "Expected cardinal number", 0},
      {"neural_network_light_curve_learning_set\r\nversion;2\r\npoints;512\r\n", "Only supported version 1", 0},
      {"neural_network_light_curve_learning_set\r\nversion;1\r\npoint;512\r\n", "Expected keyword \"points\"", 0},
      {"neural_network_light_curve_learning_set\r\nversion;1\r\npoints;256\r\n",
       "Different number of points per series", 0},
      {kHeader + good + "x;\r\n", "Expected cardinal number", 1},
      {kHeader + "1 0.5;\r\n", "Expected ;", 0},
      {kHeader + good + Line("1;", 511), "Expected float \"\"", 1},
      {kHeader + "1;0.5 0.5;\r\n", "Expected ;", 0},
      {kHeader + "1;1e-3;\r\n", "Expected ;", 0},
      {kHeader + "1;abc;\r\n", "Expected float \"\"", 0},
      {kHeader + "1;" + longToken + ";\r\n", "Expected float \"11111111111111111111111111111111\"", 0},
      {kHeader + "1;" + std::string(9000, ' ') + "\r\n", "Line longer than 8192 characters", 0},
  };
  for (const TCase& c : cases) {
    const TRead r = Read(c.text);
    EXPECT_FALSE(r.ok) << c.fault;
    EXPECT_EQ(r.fault, c.fault) << c.text.substr(0, 80);
    EXPECT_EQ(r.curves.size(), c.curves) << c.fault;
  }
}

TEST(LearningSetFile, BlanksTabsAndEndsAreAcceptedAndTheTextRoundTrips) {
  // Blanks before every token, LF alone, an empty line ending the set.
  std::string text = "neural_network_light_curve_learning_set\n \tversion ; 1\npoints\t;\t512\n 7 ;";
  for (int i = 0; i < 512; ++i) text += i % 2 ? " -0.5 ;" : "\t+.25;";
  text += "\n\n1;junk after the end\n";
  TRead r = Read(text);
  ASSERT_TRUE(r.ok) << r.fault;
  ASSERT_EQ(r.curves.size(), 1u);
  EXPECT_EQ(r.curves[0].IsVar, 1);  // any number but 0 is VAR
  EXPECT_EQ(r.curves[0].Values[0], 0.25f);
  EXPECT_EQ(r.curves[0].Values[1], -0.5f);
  // Written, read and written again: the same bytes, at most 4610 to a line.
  std::vector<TLearningCurve> curves(3);
  for (int k = 0; k < 3; ++k) {
    curves[k].IsVar = k == 1;
    for (int i = 0; i < 512; ++i) curves[k].Values[i] = k == 2 ? -1.0f : float(std::sin(0.37 * i + k));
  }
  std::string once;
  qpmtool::WriteLearningSetHeader(&once);
  for (const TLearningCurve& c : curves) qpmtool::WriteLearningCurve(c, &once);
  r = Read(once);
  ASSERT_TRUE(r.ok) << r.fault;
  ASSERT_EQ(r.curves.size(), 3u);
  std::string twice;
  qpmtool::WriteLearningSetHeader(&twice);
  for (const TLearningCurve& c : r.curves) qpmtool::WriteLearningCurve(c, &twice);
  EXPECT_EQ(once, twice);
  size_t longest = 0, start = 0;
  for (size_t i = once.find("\r\n"); i != std::string::npos; start = i + 2, i = once.find("\r\n", start))
    longest = std::max(longest, i - start);
  EXPECT_EQ(longest, 4610u);  // 511 of the negative curve's values with a sign, and one more
  EXPECT_EQ(once.substr(0, kHeader.size()), kHeader);
}

std::vector<TLightCurvePoint> Curve(const std::vector<double>& t, const std::vector<double>& v) {
  std::vector<TLightCurvePoint> p(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    p[i] = TLightCurvePoint{};
    p[i].Time = t[i];
    p[i].VarCmp = v[i];
  }
  return p;
}

TEST(Resampler, MatchesNumpyInterpOnARegularCurve) {
  std::vector<double> t, v;
  for (int i = 0; i < 37; ++i) {
    t.push_back(2460000.5 + 0.2 * std::pow(i / 36.0, 1.3));
    v.push_back(0.4 * std::sin(2 * M_PI * t.back() / 0.08) + 0.01 * std::cos(7.0 * i));
  }
  const auto p = Curve(t, v);
  float out[512];
  qpmtool::ResampleLightCurve(uint32_t(p.size()), p.data(), out);
  testsupport::CTempFolder tmp{"tavo_resample"};
  const std::string in = tmp.Path() + "/in.txt";
  FILE* f = std::fopen(in.c_str(), "w");
  for (size_t i = 0; i < t.size(); ++i) std::fprintf(f, "%.17g %.17g\n", t[i], v[i]);
  std::fclose(f);
  const std::string cmd =
      "/usr/bin/python3 -c \"import numpy as np,sys; d=np.loadtxt(sys.argv[1]); t,v=d[:,0],d[:,1]; "
      "T=t[0]+np.arange(512)*(t[-1]-t[0])/511; r=np.interp(T,t,v); "
      "s=(r-r.min())*(2/(r.max()-r.min()))-1; print(' '.join('%.9g'%x for x in s))\" " + in;
  FILE* py = popen(cmd.c_str(), "r");
  ASSERT_NE(py, nullptr);
  for (int i = 0; i < 512; ++i) {
    double ref = 0;
    ASSERT_EQ(std::fscanf(py, "%lf", &ref), 1) << "the reference needs /usr/bin/python3 with numpy";
    EXPECT_NEAR(out[i], ref, 1e-6) << i;
  }
  EXPECT_EQ(pclose(py), 0);
}

// More points than samples: each segment runs from the last segment's end to
// the first valid point after the sample time, passing over the points between,
// so the result is not numpy.interp's. The reference is the rule written out in
// Python; interp is asked too, to show the curve tells the two apart.
TEST(Resampler, ADenseCurveFollowsTheSegmentRuleNotInterpolation) {
  std::vector<double> t, v;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> gap(0.5, 1.5), noise(-0.05, 0.05);
  double at = 2460000.5;
  for (int i = 0; i < 1500; ++i) {
    at += 0.0002 * gap(rng);
    t.push_back(at);
    // Every 97th point carries the missing mark; the ends carry values.
    v.push_back(i % 97 == 50 ? 100.0 : 0.4 * std::sin(2 * M_PI * at / 0.05) + noise(rng));
  }
  const auto p = Curve(t, v);
  float out[512];
  qpmtool::ResampleLightCurve(uint32_t(p.size()), p.data(), out);
  testsupport::CTempFolder tmp{"tavo_resample"};
  const std::string in = tmp.Path() + "/in.txt";
  FILE* f = std::fopen(in.c_str(), "w");
  for (size_t i = 0; i < t.size(); ++i) std::fprintf(f, "%.17g %.17g\n", t[i], v[i]);
  std::fclose(f);
  const std::string script = tmp.Path() + "/rule.py";
  f = std::fopen(script.c_str(), "w");
  std::fputs(
      "import numpy as np, sys\n"
      "d = np.loadtxt(sys.argv[1]); t, v = d[:, 0], d[:, 1]; n = len(t)\n"
      "out = [0.0] * 512; out[0] = v[0]; out[511] = v[-1]\n"
      "lo, hi = min(out[0], out[511]), max(out[0], out[511])\n"
      "step = (t[-1] - t[0]) / 511\n"
      "k = 0; ts, vs, te, ve, slope = t[0], v[0], t[0], v[0], 0.0\n"
      "for i in range(1, 511):\n"
      "    T = t[0] + i * step\n"
      "    if not T < te:\n"
      "        for j in range(k + 1, n):\n"
      "            if v[j] < 100.0 and t[j] > T:\n"
      "                ts, vs, te, ve, k = te, ve, t[j], v[j], j\n"
      "                slope = (ve - vs) / (te - ts)\n"
      "                break\n"
      "    out[i] = vs + (T - ts) * slope\n"
      "    if out[i] < lo: lo = out[i]\n"
      "    elif out[i] > hi: hi = out[i]\n"
      "rule = (np.array(out) - lo) * (2 / (hi - lo)) - 1\n"
      "ok = v < 100.0; r = np.interp(t[0] + np.arange(512) * step, t[ok], v[ok])\n"
      "interp = (r - r.min()) * (2 / (r.max() - r.min())) - 1\n"
      "for a, b in zip(rule, interp): print('%.9g %.9g' % (a, b))\n",
      f);
  std::fclose(f);
  FILE* py = popen(("/usr/bin/python3 " + script + " " + in).c_str(), "r");
  ASSERT_NE(py, nullptr);
  double apart = 0;
  for (int i = 0; i < 512; ++i) {
    double rule = 0, interp = 0;
    ASSERT_EQ(std::fscanf(py, "%lf %lf", &rule, &interp), 2) << "the reference needs /usr/bin/python3 with numpy";
    EXPECT_NEAR(out[i], rule, 2e-6) << i;
    apart = std::max(apart, std::abs(rule - interp));
  }
  EXPECT_EQ(pclose(py), 0);
  EXPECT_GT(apart, 0.05) << "the curve does not tell the rule from interpolation";
}

TEST(Resampler, DegenerateCurvesGiveZerosOrHoldTheFirstValue) {
  float out[512];
  // One time for all points, constant values, no points: all 0.
  for (const auto& p : {Curve({5, 5, 5}, {0.1, 0.2, 0.3}), Curve({1, 2, 3}, {0.7, 0.7, 0.7})}) {
    qpmtool::ResampleLightCurve(uint32_t(p.size()), p.data(), out);
    for (float x : out) ASSERT_EQ(x, 0.0f);
  }
  qpmtool::ResampleLightCurve(0, nullptr, out);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  // Nothing valid after the first point: its value holds up to the last sample.
  const auto p = Curve({1, 2, 3}, {0.5, 100, 100});
  qpmtool::ResampleLightCurve(3, p.data(), out);
  EXPECT_EQ(out[0], -1.0f);
  for (int i = 1; i < 511; ++i) ASSERT_EQ(out[i], -1.0f) << i;
  EXPECT_EQ(out[511], 1.0f);
  // Missing values in between are passed over as segment ends.
  const auto q = Curve({0, 1, 2}, {0.0, 100, 1.0});
  qpmtool::ResampleLightCurve(3, q.data(), out);
  EXPECT_NEAR(out[255], 2 * (255.0 / 511) - 1, 1e-6);
}

TEST(DetectionIndex, RunsOfSameSignResiduals) {
  struct TCase {
    std::vector<double> m;
    double index;
  };
  const TCase cases[] = {
      {{1, 1, -1, -1}, 2.0},          // two runs, sums 2 and -2: (4 + 4) / 4
      {{1, -1, 1, -1}, 1.0},          // four runs of one
      {{1, 100, 1, -1, -1}, 2.0},     // a missing value is passed over
      {{0, 0, 0}, 0.0},
  };
  for (const TCase& c : cases) {
    double sum = 0;
    uint32_t n = 0;
    for (double x : c.m)
      if (x < 100) {
        sum += x;
        ++n;
      }
    EXPECT_DOUBLE_EQ(qpmtool::DetectionIndex(c.m.data(), uint32_t(c.m.size()), sum / n, n), c.index);
  }
}

}  // namespace
