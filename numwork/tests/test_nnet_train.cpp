// Training: the vector routines against the scalar one, batching, learning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "numwork/nnet.h"
#include "win/windows.h"

using nnet::CNetwork;

namespace {

// Input and target vectors from the network's Alloc.
struct CSamples {
  // The vectors are allocated but not filled. in[s] and out[s] together are sample s, and
  // in.data() is the array of pointers that Learn takes.
  CSamples(CNetwork& net, int count, int nIn, int nOut) : Net(net) {
    for (int s = 0; s < count; ++s) {
      in.push_back(static_cast<float*>(net.Alloc(nIn * sizeof(float))));
      out.push_back(static_cast<float*>(net.Alloc(nOut * sizeof(float))));
    }
  }
  // The memory goes back to the network it came from, so the network must outlive the samples:
  // declare it first.
  ~CSamples() {
    for (float* p : in) Net.Free(p);
    for (float* p : out) Net.Free(p);
  }
  CNetwork& Net;
  std::vector<float*> in, out;
};

// Flattens the network from layer 1 on, as layer 0 has no incoming weights: for each neuron its
// row of weights, then its bias. Sizes {3, 2, 1} give 2 * (3 + 1) + 1 * (2 + 1) = 11 values.
std::vector<float> AllWeights(const CNetwork& net) {
  std::vector<float> v;
  for (int k = 1; k < net.NLayers; ++k) {
    const nnet::CLayer* l = net.Layers[k];
    for (int j = 0; j < l->n; ++j) {
      v.insert(v.end(), l->w[j], l->w[j] + l->Prev->n);
      v.push_back(l->b[j]);
    }
  }
  return v;
}

// Same order as AllWeights. The result is a copy, so it outlasts the next backpropagation, which
// writes to the same dw and db.
std::vector<float> AllGradients(const CNetwork& net) {
  std::vector<float> v;
  for (int k = 1; k < net.NLayers; ++k) {
    const nnet::CLayer* l = net.Layers[k];
    for (int j = 0; j < l->n; ++j) {
      v.insert(v.end(), l->dw[j], l->dw[j] + l->Prev->n);
      v.push_back(l->db[j]);
    }
  }
  return v;
}

// Relative agreement with a floor for values near zero.
void ExpectClose(const std::vector<float>& a, const std::vector<float>& b, double rel, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  double scale = 0;
  // The largest magnitude in a sets the floor below which differences are ignored.
  for (float x : a) scale = std::max(scale, double(std::fabs(x)));
  int bad = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = std::fabs(double(a[i]) - b[i]);
    double m = std::max(std::fabs(double(a[i])), std::fabs(double(b[i])));
    // A pair is bad when it fails both the relative test and the floor. With rel 1e-5 and a
    // largest value of 2 the floor is 2e-7. The count is raised last in the condition, so it
    // counts bad pairs alone, and reports stop after five.
    if (d > rel * m && d > rel * 1e-2 * scale && ++bad <= 5)
      ADD_FAILURE() << what << " [" << i << "]: " << a[i] << " vs " << b[i];
  }
}

std::unique_ptr<CNetwork> MakeNet(nnet::TSIMDlevel cap, int layers, int* sizes, uint64_t seed) {
  // The cap is shared by all networks and takes effect when one is constructed, so it is set
  // before the construction and lifted straight after it. Otherwise networks made later in the
  // same process would be capped too.
  CNetwork::LimitSIMDlevel(cap);
  auto net = std::make_unique<CNetwork>();
  CNetwork::LimitSIMDlevel(nnet::SIMD_AVX2);
  net->SetSeed(seed);
  net->Init(layers, sizes);
  return net;
}

// The learnable problem: is x0 + x1 - x2 + 0.5 x3 positive? The other inputs
// are noise. Targets +1 and -1 as the trainers of the system use them.
void FillPattern(CSamples& set, int nIn, uint32_t seed) {
  // A fixed seed makes the set repeatable. The rule reads x[0] to x[3], so nIn must be at least 4.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (size_t s = 0; s < set.in.size(); ++s) {
    float* x = set.in[s];
    for (int i = 0; i < nIn; ++i) x[i] = u(gen);
    set.out[s][0] = x[0] + x[1] - x[2] + 0.5f * x[3] > 0 ? 1.0f : -1.0f;
  }
}

double Accuracy(CNetwork& net, CSamples& set, int nIn) {
  int right = 0;
  for (size_t s = 0; s < set.in.size(); ++s) {
    float y;
    net.Infer(nIn, set.in[s], 1, &y);
    right += (y > 0.5f) == (set.out[s][0] > 0);
  }
  return double(right) / set.in.size();
}

double Loss(CNetwork& net, CSamples& set, int nIn) {
  double sum = 0;
  for (size_t s = 0; s < set.in.size(); ++s) {
    float y;
    net.Infer(nIn, set.in[s], 1, &y);
    // A target of -1 stands for an output of 0, so an output of 0.25 with target -1 adds 0.0625.
    double t = set.out[s][0] > 0 ? 1.0 : 0.0;
    sum += (y - t) * (y - t);
  }
  return sum / set.in.size();
}

}  // namespace

// Sizes chosen so that every routine has whole vector groups and remainders:
// 5 outputs (one group of 4 through the vector exponential), hidden layers of
// 17 and 9, inputs of 13, and three hidden layers so the deltas alternate.
TEST(NnetTrain, VectorRoutinesAgreeWithScalar) {
  int sizes[] = {13, 17, 9, 5};
  auto net = MakeNet(nnet::SIMD_AVX2, 4, sizes, 5);
  const nnet::TSIMDlevel level = net->GetSIMDlevel();
  if (level < nnet::SIMD_SSE3) GTEST_SKIP() << "no vector unit";
  CSamples set(*net, 6, 13, 5);
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int s = 0; s < 6; ++s) {
    for (int i = 0; i < 13; ++i) set.in[s][i] = 3.0f * u(gen);
    for (int i = 0; i < 5; ++i) set.out[s][i] = u(gen) > 0 ? 1.0f : -1.0f;
  }
  // Work space for the deltas, as wide as the widest layer after the input, which has 17 neurons.
  auto* d1 = static_cast<float*>(net->Alloc(17 * sizeof(float)));
  auto* d2 = static_cast<float*>(net->Alloc(17 * sizeof(float)));
  for (int s = 0; s < 6; ++s) {
    // The scalar routine runs first and its gradients are the reference. No weights are updated in
    // this loop, so the vector routines start from the same network.
    ASSERT_TRUE(net->Backpropagate(13, set.in[s], 5, set.out[s], d1, d2));
    std::vector<float> scalar = AllGradients(*net);
    ASSERT_TRUE(net->BackpropagateSSE(13, set.in[s], 5, set.out[s], d1, d2));
    ExpectClose(scalar, AllGradients(*net), 1e-5, "SSE");
    if (level >= nnet::SIMD_AVX) {
      ASSERT_TRUE(net->BackpropagateAVX(13, set.in[s], 5, set.out[s], d1, d2));
      ExpectClose(scalar, AllGradients(*net), 1e-5, "AVX");
    }
  }
  // An input or output count that differs from the network's must be refused.
  EXPECT_FALSE(net->BackpropagateAVX(12, set.in[0], 5, set.out[0], d1, d2));
  EXPECT_FALSE(net->BackpropagateSSE(13, set.in[0], 4, set.out[0], d1, d2));
  net->Free(d1);
  net->Free(d2);
}

TEST(NnetTrain, LearnGivesTheSameWeightsAtEveryLevel) {
  int sizes[] = {21, 10, 3};
  // The best level of this machine, taken from a network made without a cap.
  const nnet::TSIMDlevel top = CNetwork().GetSIMDlevel();
  // Scalar reference. The networks below use the same seed 17, so they start from the same weights
  // and shuffle alike, which leaves the arithmetic as the difference.
  auto ref = MakeNet(nnet::SIMD_NONE, 3, sizes, 17);
  CSamples set(*ref, 40, 21, 3);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int s = 0; s < 40; ++s) {
    for (int i = 0; i < 21; ++i) set.in[s][i] = u(gen);
    for (int i = 0; i < 3; ++i) set.out[s][i] = u(gen) > 0 ? 1.0f : -1.0f;
  }
  // 40 samples in batches of 8 give 5 updates per epoch, 25 in all, so small differences have room
  // to add up.
  ASSERT_TRUE(ref->Learn(40, 21, set.in.data(), 3, set.out.data(), 8, 0.5f, 0.0f, 5, nullptr));
  const std::vector<float> expected = AllWeights(*ref);
  // The loop ends at AVX even where the machine offers more, and does not run at all without a
  // vector unit.
  for (int level = nnet::SIMD_SSE3; level <= top && level <= nnet::SIMD_AVX; ++level) {
    auto net = MakeNet(static_cast<nnet::TSIMDlevel>(level), 3, sizes, 17);
    // Without this check a cap that had no effect would let the same routine be tested twice.
    ASSERT_EQ(level, net->GetSIMDlevel());
    // The regularisation argument has no effect.
    ASSERT_TRUE(net->Learn(40, 21, set.in.data(), 3, set.out.data(), 8, 0.5f, 0.5f, 5, nullptr));
    ExpectClose(expected, AllWeights(*net), 1e-5, level == 1 ? "SSE" : "AVX");
  }
}

TEST(NnetTrain, LearnsAGeneratedPattern) {
  const int nIn = 8;
  int sizes[] = {nIn, 6, 1};
  CNetwork net;
  net.SetSeed(2024);
  net.Init(3, sizes);
  // Both sets come from the same rule with different seeds, so accuracy on test measures what was
  // learned and not what was memorised.
  CSamples train(net, 300, nIn, 1), test(net, 200, nIn, 1);
  FillPattern(train, nIn, 1);
  FillPattern(test, nIn, 2);
  const double before = Loss(net, train, nIn);
  // 30 batches per epoch over 150 epochs make 4500 updates. The fixed seeds keep the limits below
  // from passing or failing by chance.
  ASSERT_TRUE(net.Learn(300, nIn, train.in.data(), 1, train.out.data(), 10, 2.0f, 0.0f, 150, nullptr));
  EXPECT_LT(Loss(net, train, nIn), before / 4);
  EXPECT_GE(Accuracy(net, train, nIn), 0.95);
  EXPECT_GE(Accuracy(net, test, nIn), 0.92);
  EXPECT_TRUE(net.CheckNANs());
}

TEST(NnetTrain, SeededTrainingRepeats) {
  int sizes[] = {8, 5, 1};
  std::vector<float> runs[2];
  // The network is built anew for each run, so weights, samples and shuffling all have to repeat
  // from their seeds.
  for (auto& result : runs) {
    CNetwork net;
    net.SetSeed(77);
    net.Init(3, sizes);
    CSamples set(net, 30, 8, 1);
    FillPattern(set, 8, 3);
    ASSERT_TRUE(net.Learn(30, 8, set.in.data(), 1, set.out.data(), 4, 1.0f, 0.0f, 3, nullptr));
    result = AllWeights(net);
  }
  // Exact equality, with no tolerance: the same seed must give the same bits.
  EXPECT_EQ(runs[0], runs[1]);
}

// One sample whose target differs from the network's output; all others are
// already at their targets and give no gradient. Whatever place the shuffle
// gives it, an epoch must move the weights: a batch as large as the set, the
// last full batch and a short tail batch all take part.
TEST(NnetTrain, EverySampleTakesPartInEachEpoch) {
  // In turn: a batch equal to the set, a batch larger than the set, two full batches, two full
  // batches with a tail of 5, and batches of one.
  struct Case {
    int samples, batch;
  } cases[] = {{4, 4}, {3, 10}, {20, 10}, {25, 10}, {7, 1}};
  for (const Case& c : cases) {
    for (int odd = 0; odd < c.samples; ++odd) {
      int sizes[] = {3, 2, 1};
      CNetwork net;
      // The seed changes with the odd sample, which varies the shuffle as well.
      net.SetSeed(1000 + odd);
      net.Init(3, sizes);
      CSamples set(net, c.samples, 3, 1);
      for (int s = 0; s < c.samples; ++s) {
        for (int i = 0; i < 3; ++i) set.in[s][i] = 0.1f * (s + i);
        // The network's own output becomes the target, so this sample has no error to learn from.
        net.Infer(3, set.in[s], 1, set.out[s]);
      }
      // The new target lies on the far side of the output: 0.6 gets -1, 0.4 gets +1. That ensures
      // an error large enough to move the weights.
      set.out[odd][0] = set.out[odd][0] > 0.5f ? -1.0f : 1.0f;
      const std::vector<float> before = AllWeights(net);
      ASSERT_TRUE(net.Learn(c.samples, 3, set.in.data(), 1, set.out.data(), c.batch, 1.0f, 0.0f, 1, nullptr));
      EXPECT_NE(before, AllWeights(net)) << c.samples << " samples, batch " << c.batch << ", sample " << odd;
    }
  }
}

TEST(NnetTrain, LearnRefusesWhatDoesNotFit) {
  int sizes[] = {3, 2, 1};
  CNetwork net;
  net.SetSeed(8);
  net.Init(3, sizes);
  CSamples set(net, 5, 3, 1);
  for (int s = 0; s < 5; ++s) set.out[s][0] = -1.0f;  // a target of -1 is accepted
  const std::vector<float> before = AllWeights(net);
  float** in = set.in.data();
  float** out = set.out.data();
  // One misfit per call: input count, output count, batch size 0, no samples.
  EXPECT_FALSE(net.Learn(5, 2, in, 1, out, 2, 1.0f, 0.0f, 3, nullptr));
  EXPECT_FALSE(net.Learn(5, 3, in, 2, out, 2, 1.0f, 0.0f, 3, nullptr));
  EXPECT_FALSE(net.Learn(5, 3, in, 1, out, 0, 1.0f, 0.0f, 3, nullptr));
  EXPECT_FALSE(net.Learn(0, 3, in, 1, out, 2, 1.0f, 0.0f, 3, nullptr));
  EXPECT_EQ(before, AllWeights(net));
  // Refusal comes before the training buffers are made.
  EXPECT_EQ(nullptr, net.GetLayer(1)->gw);

  // Zero epochs is a valid request: it succeeds and leaves the weights alone.
  EXPECT_TRUE(net.Learn(5, 3, in, 1, out, 2, 1.0f, 0.0f, 0, nullptr));
  EXPECT_EQ(before, AllWeights(net));
  EXPECT_NE(nullptr, net.GetLayer(1)->gw);  // buffers exist after any Learn
  EXPECT_NE(nullptr, net.GetLayer(2)->db);

  // A single layer has no weights to train. Its input and output sizes are both 3, so the refusal
  // cannot come from the counts.
  int one[] = {3};
  CNetwork single(1, one);
  EXPECT_FALSE(single.Learn(5, 3, in, 3, in, 2, 1.0f, 0.0f, 1, nullptr));
  float d[4];
  EXPECT_FALSE(single.Backpropagate(3, in[0], 3, in[0], d, d));
}

TEST(NnetTrain, PostsOneProgressMessagePerEpoch) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "NnetProgressTest";
  ASSERT_NE(0, RegisterClassA(&wc));
  // A message-only window: it is not shown, but messages can be posted to it.
  HWND wnd = CreateWindowExA(0, "NnetProgressTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, wnd);

  int sizes[] = {3, 2, 1};
  CNetwork net;
  net.SetSeed(1);
  net.Init(3, sizes);
  CSamples set(net, 4, 3, 1);
  ASSERT_TRUE(net.Learn(4, 3, set.in.data(), 1, set.out.data(), 2, 1.0f, 0.0f, 3, wnd));
  MSG msg;
  std::vector<WPARAM> epochs;
  // The messages wait in this thread's queue until Learn has returned, so they must be posted;
  // sent ones would go straight to the window procedure and not appear here.
  while (PeekMessageA(&msg, wnd, 0, 0, PM_REMOVE)) {
    EXPECT_EQ(nnet::WM_NNET_EPOCH, msg.message);
    // The plain number pins the value, so that a change of the constant is noticed.
    EXPECT_EQ(13369u, msg.message);
    EXPECT_GE(msg.lParam, 0);
    epochs.push_back(msg.wParam);
  }
  // Epochs count from 0 and arrive in order.
  EXPECT_EQ((std::vector<WPARAM>{0, 1, 2}), epochs);

  // The loop above emptied the queue, so a message found now could come just from this run without
  // a window.
  ASSERT_TRUE(net.Learn(4, 3, set.in.data(), 1, set.out.data(), 2, 1.0f, 0.0f, 2, nullptr));
  EXPECT_FALSE(PeekMessageA(&msg, wnd, 0, 0, PM_REMOVE));
  DestroyWindow(wnd);
}
