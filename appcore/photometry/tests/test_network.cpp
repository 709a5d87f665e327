// The light-curve learning set and network as the user works them: Y, N and
// D in the window, sets and networks through the file dialogs, a training
// from the dialog's OK and a test whose count an independent pass over the
// network repeats; a failed load or save keeps the set's file safe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lightcurve_test.h"
#include "numwork/nnet.h"
#include "astrometry/dialogs.h"
#include "photometry/lcsetfile.h"
#include "photometry/lightcurve.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LearningTest : public phototest::LightCurveSeries {
 protected:
  void BeforeOpen() override { app->settings.Photometry.NeuralNetworkLearning = 1; }
  void Command(uint32_t code) {
    w->Pane->Send(vcore::evCommand, code, nullptr);
    vtest::PumpUntilIdle();
  }
  qpmtool::CLightCurveLearningSet* Set() const { return w->Pane->LearningSet; }
};

TEST_F(LearningTest, KeysAddCurvesAndFailedLoadsAndSavesLeaveTheFileAlone) {
  Measure(12);
  // Y, N, D typed with the light curve in front.
  vtest::Click(Curve(), 2, 2);
  vtest::PumpUntilIdle();
  for (uint32_t vk : {uint32_t('Y'), uint32_t('N'), uint32_t('Y'), uint32_t('D')}) {
    vtest::Key(Curve(), vk);
    vtest::PumpUntilIdle();
  }
  ASSERT_NE(Set(), nullptr);
  EXPECT_EQ(Set()->Curves.count, 2u);
  EXPECT_EQ(Set()->VarCount, 1u);
  EXPECT_EQ(Set()->NoVarCount, 1u);
  // The curve kept is the pane's table resampled.
  float expected[512];
  qpmtool::ResampleLightCurve(Curve()->Count, Curve()->Points, expected);
  auto* first = static_cast<qpmtool::CLightCurveElem*>(Set()->Curves.first);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(first->Values[i], expected[i]) << i;

  // Saved through the dialog, then silently to the same file.
  const std::string a = folder.Path() + "/a.txt";
  vtest::QueueAnswer(3, 1, a.c_str());
  Command(qpmtool::cmSaveLearningSet);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_STREQ(Set()->FileName, a.c_str());
  const std::string saved = Slurp(a);
  EXPECT_EQ(saved.rfind("neural_network_light_curve_learning_set\r\nversion;1\r\npoints;512\r\n1;", 0), 0u);
  EXPECT_EQ(std::string(app->settings.Photometry.NeuralNetworkLearningSetFolder), folder.Path() + "/");

  // A newer version is refused; the set and its file name stay, and the
  // next save writes the same curves to the same file without asking.
  const std::string b = folder.Path() + "/b.txt";
  std::ofstream(b, std::ios::binary) << "neural_network_light_curve_learning_set\r\nversion;2\r\npoints;512\r\n";
  vtest::QueueAnswer(1, 6);
  vtest::QueueAnswer(2, 1, b.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmOpenLearningSet);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_STREQ(vtest::LastDialogText(), "Error loading learning set\nOnly supported version 1");
  EXPECT_STREQ(Set()->FileName, a.c_str());
  EXPECT_EQ(Set()->Curves.count, 2u);
  Command(qpmtool::cmSaveLearningSet);
  EXPECT_EQ(Slurp(a), saved);
  EXPECT_EQ(Slurp(b).find("version;2"), 41u);

  // A sound header and a faulty curve line: the old curves are gone, so the
  // next save asks for a name instead of writing over a.txt.
  const std::string c = folder.Path() + "/c.txt";
  std::ofstream(c, std::ios::binary) << "neural_network_light_curve_learning_set\r\nversion;1\r\npoints;512\r\n1;0.5\r\n";
  vtest::QueueAnswer(1, 6);
  vtest::QueueAnswer(2, 1, c.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmOpenLearningSet);
  EXPECT_STREQ(vtest::LastDialogText(), "Error loading learning set\nExpected ;");
  EXPECT_STREQ(Set()->FileName, "");
  // A save that cannot be written says so and names the file; nothing is kept.
  const std::string missing = folder.Path() + "/no/such/folder/d.txt";
  vtest::QueueAnswer(3, 1, missing.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmSaveLearningSet);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(std::string(vtest::LastDialogText()).rfind("Cannot create file\n" + missing + "\n", 0), 0u);
  EXPECT_STREQ(Set()->FileName, "");
  EXPECT_EQ(Slurp(a), saved);
}

// Sinusoids and flat curves with noise, as a user's set would hold them.
std::vector<qpmtool::TLearningCurve> Curves() {
  std::vector<qpmtool::TLearningCurve> out;
  uint32_t seed = 99;
  auto noise = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return ((seed >> 8) / 16777216.0 - 0.5) * 0.02;
  };
  for (int k = 0; k < 40; ++k) {
    std::vector<qpmtool::TLightCurvePoint> p(60);
    for (int i = 0; i < 60; ++i) {
      p[i] = qpmtool::TLightCurvePoint{};
      p[i].Time = 2460000.5 + 0.004 * i;
      const double signal = k < 20 ? 0.3 * std::sin(2 * M_PI * (p[i].Time / (0.05 + 0.004 * k)) + k) : 0.0;
      p[i].VarCmp = 0.5 + signal + noise();
    }
    qpmtool::TLearningCurve c;
    qpmtool::ResampleLightCurve(60, p.data(), c.Values);
    c.IsVar = k < 20;
    out.push_back(c);
  }
  return out;
}

TEST_F(LearningTest, TrainedFromTheDialogAndTestedTheCountMatchesAnIndependentPass) {
  const std::vector<qpmtool::TLearningCurve> curves = Curves();
  std::string text;
  qpmtool::WriteLearningSetHeader(&text);
  for (const auto& c : curves) qpmtool::WriteLearningCurve(c, &text);
  const std::string set = folder.Path() + "/set.txt";
  std::ofstream(set, std::ios::binary) << text;

  vtest::QueueAnswer(2, 1, set.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmOpenLearningSet);
  EXPECT_STREQ(vtest::LastDialogText(), "Learning set loaded OK\n20 variable light curves\n20 non-variable light curves");
  ASSERT_EQ(Set()->Curves.count, 40u);

  // Train: the parameters dialog answered with OK, then the report.
  app->settings.Photometry.NeuralNetworkIterations = 40;
  settest::CScript ok;
  ok.Then([this]() {
    auto* d = static_cast<qamtool::CLearningParametersDialog*>(vtest::FindWindowByTitle("Learning Parameters"));
    if (!d) return false;
    EXPECT_STREQ(d->items->Text(), "40");
    EXPECT_EQ(vtest::LayoutReport(d), "");
    EXPECT_TRUE(astrotest::ClickAt(d, 8 + 40, 130 + 10));
    return true;
  });
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmTrainNetwork);
  EXPECT_TRUE(ok.steps.empty());
  EXPECT_STREQ(vtest::LastDialogText(), "Neural network trained ok");
  nnet::CNetwork* net = w->Pane->Network;
  ASSERT_NE(net, nullptr);
  ASSERT_TRUE(qpmtool::IsCurveNetwork(net));

  // Test: the report against a count made here over the same network.
  uint32_t k = 0;
  for (const auto& c : curves) {
    float out = 0.5f;
    ASSERT_TRUE(net->Infer(512, c.Values, 1, &out));
    if ((c.IsVar && out > 0.5f) || (!c.IsVar && out < 0.5f)) ++k;
  }
  char line[160];
  std::snprintf(line, sizeof line,
                "Neural network test completed\n40 light curves tested, %u identified OK\n%.1f%% sucess rate", k,
                100.0 * k / 40);
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmTestNetwork);
  EXPECT_STREQ(vtest::LastDialogText(), line);

  // Saved and opened again through the dialogs; the path is kept.
  const std::string file = folder.Path() + "/net.txt";
  vtest::QueueAnswer(3, 1, file.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmSaveNetwork);
  EXPECT_STREQ(vtest::LastDialogText(), "Save neural network\nSuccess");
  vtest::QueueAnswer(2, 1, file.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmOpenNetwork);
  EXPECT_STREQ(vtest::LastDialogText(), "Open neural network\nSuccess");
  EXPECT_STREQ(app->settings.Photometry.NeuralNetworkFindVariablesPath, file.c_str());
  EXPECT_EQ(std::string(app->settings.Astrometry.NeuralNetworkFindStarFolder), folder.Path() + "/");

  // The network index of the search: the VAR star's index is the network's
  // output on its light curve.
  Measure(12);
  SolvePlates();
  Press(qpmtool::cmShowVariability);
  auto* search = dynamic_cast<qpmtool::CFindVarPane*>(w->Pane->VarPane);
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(static_cast<vtool::CToolBox*>(w->Pane->VarTools)->PressCommand(qpmtool::cmUseNET));
  vtest::PumpUntilIdle();
  ASSERT_GE(search->VarIndex, 0);
  const qpmtool::CLightCurvePane* lc = w->Pane->LightCurve;
  ASSERT_EQ(lc->Count, 12u);
  const float expected = qpmtool::NetworkIndex(w->Pane->Network, lc->Count, lc->Points);
  ASSERT_GE(expected, 0.0f);
  EXPECT_NEAR(search->Records[search->VarIndex].Index, expected, 1e-6);
  ASSERT_TRUE(static_cast<vtool::CToolBox*>(w->Pane->VarTools)->PressCommand(qpmtool::cmUseVDI));
  Press(qpmtool::cmShowVariability);
  EXPECT_EQ(w->Pane->VarPane, nullptr);

  // A network of other sizes is refused and the one held stays.
  nnet::CNetwork small;
  int sizes[3] = {64, 8, 1};
  small.Init(3, sizes);
  const std::string other = folder.Path() + "/small.txt";
  char error[256] = {};
  ASSERT_TRUE(small.SaveNet(int(other.size()), other.c_str(), 255, error)) << error;
  nnet::CNetwork* held = w->Pane->Network;
  vtest::QueueAnswer(2, 1, other.c_str());
  vtest::QueueAnswer(1, 4);
  Command(qpmtool::cmOpenNetwork);
  EXPECT_STREQ(vtest::LastDialogText(),
               "Open neural network\nFailure:\nThe network does not take 512 light-curve values to one output");
  EXPECT_EQ(w->Pane->Network, held);
  EXPECT_STREQ(app->settings.Photometry.NeuralNetworkFindVariablesPath, file.c_str());
  // The automatic load of the variability section refuses it too.
  std::snprintf(app->settings.Photometry.NeuralNetworkFindVariablesPath, 260, "%s", other.c_str());
  Press(qpmtool::cmShowVariability);
  EXPECT_EQ(w->Pane->Network, nullptr);
}

}  // namespace
