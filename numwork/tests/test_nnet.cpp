// Network model: shapes, start values, forward pass, aligned blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "numwork/nnet.h"

using nnet::CNetwork;

namespace {

// Replays fixed values, to reach the ends of the [0, 1) range.
class CFixedRandom : public nnet::CRandomSource {
 public:
  explicit CFixedRandom(double v) : Value(v) {}
  // Does nothing, so the value under test is returned by each draw even if the network reseeds its
  // source.
  void Reseed() override {}
  double Rand() override { return Value; }
  uint32_t Random(uint32_t) override { return 0; }
  double Value;
};

// Flattens the network neuron by neuron, the incoming weights first and then the bias. It starts
// at layer 1 because the input layer has no weights. Sizes 7, 5, 3 give 5 * (7 + 1) + 3 * (5 + 1)
// = 58 values.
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

}  // namespace

TEST(NnetModel, OneLayerInferCopiesInput) {
  int sizes[] = {5};
  CNetwork net(1, sizes);
  // Several values lie outside 0 to 1, so an activation function applied by mistake would change
  // them.
  float in[5] = {-1, 0.5f, 2, 3, 1e30f};
  float out[5] = {};
  ASSERT_TRUE(net.Infer(5, in, 5, out));
  EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
}

TEST(NnetModel, InferRefusesMismatchedSizes) {
  int sizes[] = {4, 3, 2};
  CNetwork net(3, sizes);
  float in[4] = {0, 0, 0, 0};
  // The sigmoid never yields 7, so these values show whether a refused call wrote to the output.
  float out[2] = {7, 7};
  EXPECT_FALSE(net.Infer(3, in, 2, out));
  EXPECT_FALSE(net.Infer(4, in, 1, out));
  EXPECT_EQ(7.0f, out[0]);
  EXPECT_EQ(7.0f, out[1]);
  // Without sizes the network has no layers, and Infer must refuse instead of reaching for a first
  // one.
  CNetwork empty;
  EXPECT_FALSE(empty.Infer(4, in, 2, out));
}

TEST(NnetModel, LayersAreChainedWithTheirShapes) {
  int sizes[] = {2, 3, 1};
  CNetwork net(3, sizes);
  ASSERT_EQ(3, net.GetLayerCount());
  // The input layer has neither a predecessor nor weights, so code that walks the weights has to
  // begin at layer 1.
  EXPECT_EQ(nullptr, net.GetLayer(0)->Prev);
  EXPECT_EQ(nullptr, net.GetLayer(0)->w);
  EXPECT_EQ(net.GetLayer(0), net.GetLayer(1)->Prev);
  EXPECT_EQ(3, net.GetLayer(1)->n);
  EXPECT_EQ(2, net.GetLayer(1)->Prev->n);
  EXPECT_EQ(1, net.GetLayer(2)->n);
  EXPECT_EQ(nullptr, net.GetLayer(1)->gw);  // training buffers come with Learn
  for (int k = 0; k < 3; ++k) EXPECT_EQ(&net, net.GetLayer(k)->Net);
}

// z[j] is summed in single precision from i = 0 upwards, the bias added last;
// 11 neurons cover both the grouped and the one-by-one path.
TEST(NnetModel, ForwardSumsInOrderThenAddsTheBias) {
  int sizes[] = {5, 11, 2};
  CNetwork net;
  // The seed has to be set before Init, which draws the start values. The constructor that takes
  // sizes would build the layers before a seed could be given.
  net.SetSeed(11);
  net.Init(3, sizes);
  float in[5] = {0.5f, -1.0f, 0.25f, 3.0f, -0.125f};
  float out[2];
  ASSERT_TRUE(net.Infer(5, in, 2, out));
  // Holds the reference activations of the previous layer: first the input, then each layer's own
  // results in turn.
  std::vector<float> a(in, in + 5);
  for (int k = 1; k < 3; ++k) {
    const nnet::CLayer* l = net.GetLayer(k);
    std::vector<float> next(l->n);
    for (int j = 0; j < l->n; ++j) {
      // Float addition rounds at each step, so the type and the order of the sum decide the last
      // bits. The exact comparison with the stored z fails if the terms are added in another order
      // or in double.
      float z = 0.0f;
      for (int i = 0; i < l->Prev->n; ++i) z += l->w[j][i] * a[i];
      z += l->b[j];
      EXPECT_EQ(z, l->z[j]) << "layer " << k << " neuron " << j;
      next[j] = 1.0f / (std::exp(-z) + 1.0f);
      EXPECT_EQ(next[j], l->a[j]);
    }
    a = next;
  }
  EXPECT_EQ(a[0], out[0]);
  EXPECT_EQ(a[1], out[1]);
}

TEST(NnetModel, CheckNANsFindsNaNButNotInfinity) {
  int sizes[] = {2, 3, 1};
  CNetwork net(3, sizes);
  EXPECT_TRUE(net.CheckNANs());
  // Infinity must pass, so a true result promises only that there is no NaN, not that the weights
  // are finite.
  net.GetLayer(2)->w[0][1] = INFINITY;
  EXPECT_TRUE(net.CheckNANs());
  net.GetLayer(1)->b[2] = NAN;
  EXPECT_FALSE(net.CheckNANs());
  // With a single layer there are no weights or biases to look at, and the check must still
  // succeed.
  CNetwork single;
  int one[] = {4};
  single.Init(1, one);
  EXPECT_TRUE(single.CheckNANs());
}

TEST(NnetModel, StartValuesAreNormalWithScaledSpread) {
  int sizes[] = {400, 60, 1};
  CNetwork net;
  net.SetSeed(3);
  net.Init(3, sizes);
  const nnet::CLayer* l = net.GetLayer(1);
  double sum = 0, sq = 0, bsum = 0, bsq = 0;
  int count = 0;
  for (int j = 0; j < l->n; ++j) {
    for (int i = 0; i < 400; ++i, ++count) {
      ASSERT_TRUE(std::isfinite(l->w[j][i]));
      sum += l->w[j][i];
      // Squares are formed and summed in double, so rounding in the test does not blur the small
      // spread being measured.
      sq += double(l->w[j][i]) * l->w[j][i];
    }
    bsum += l->b[j];
    bsq += double(l->b[j]) * l->b[j];
  }
  double mean = sum / count, sd = std::sqrt(sq / count - mean * mean);
  // There are 60 * 400 = 24000 weights, so the mean of a spread of 0.05 has a standard error of
  // about 0.0003, well inside the tolerance.
  EXPECT_NEAR(0.0, mean, 0.003);
  EXPECT_NEAR(1.0 / 20.0, sd, 0.002);  // 1 / sqrt(400)
  double bsd = std::sqrt(bsq / l->n - (bsum / l->n) * (bsum / l->n));
  // Biases are not scaled by the input count. With only 60 of them the measured spread is
  // uncertain by about 0.09, hence the wide tolerance.
  EXPECT_NEAR(1.0, bsd, 0.3);
}

TEST(NnetModel, SeededNetworksAreIdentical) {
  int sizes[] = {7, 5, 3};
  CNetwork a, b, c;
  a.SetSeed(42);
  b.SetSeed(42);
  c.SetSeed(43);
  a.Init(3, sizes);
  b.Init(3, sizes);
  c.Init(3, sizes);
  EXPECT_EQ(AllWeights(a), AllWeights(b));
  // A different seed must give different values; otherwise constant start values would pass the
  // comparison above.
  EXPECT_NE(AllWeights(a), AllWeights(c));
}

TEST(NnetModel, StartValuesStayFiniteAtTheEndsOfTheRandomRange) {
  // A draw of exactly 0 once gave ln 0 and an infinite weight.
  for (double v : {0.0, 0x1.fffffffffffffp-1}) {
    // Declared before the network and therefore destroyed after it, since the network is given
    // only its address.
    CFixedRandom rnd(v);
    CNetwork net;
    net.SetRandom(&rnd);
    int sizes[] = {3, 2};
    net.Init(2, sizes);
    for (float x : AllWeights(net)) EXPECT_TRUE(std::isfinite(x)) << "draw " << v;
  }
}

TEST(NnetModel, InitReplacesLayersAndDoneMayRepeat) {
  CNetwork net;
  int first[] = {3, 4, 2};
  int second[] = {6, 1};
  net.Init(3, first);
  net.Init(2, second);  // the old layers are released (the leak checker sees it)
  EXPECT_EQ(2, net.GetLayerCount());
  EXPECT_EQ(6, net.GetLayer(0)->n);
  net.Done();
  EXPECT_EQ(0, net.GetLayerCount());
  EXPECT_EQ(nullptr, net.Layers);
  // A second Done finds no layers and must do nothing, and the network must remain usable for
  // another Init.
  net.Done();
  net.Init(2, second);
  EXPECT_EQ(1, net.GetLayer(1)->n);
  // A layer of size 0 is refused as a whole: the network ends up with no layers, and the previous
  // two are gone as well.
  int empty[] = {3, 0, 1};
  net.Init(3, empty);
  EXPECT_EQ(0, net.GetLayerCount());
}

TEST(NnetModel, BlocksFollowTheLevelsAlignment) {
  // Read before any limit is set, so the loop covers the levels this processor supports and stops
  // there.
  const nnet::TSIMDlevel detected = CNetwork().GetSIMDlevel();
  for (int level = nnet::SIMD_NONE; level <= detected; ++level) {
    // The limit is static and must be set before the network is built, because the network's level
    // and the alignment of its blocks follow from it.
    CNetwork::LimitSIMDlevel(static_cast<nnet::TSIMDlevel>(level));
    int sizes[] = {13, 7, 3};
    CNetwork net(3, sizes);
    ASSERT_EQ(level, net.GetSIMDlevel());
    size_t align = level == 0 ? alignof(std::max_align_t) : level == 1 ? 16 : 32;
    std::vector<void*> blocks;
    for (unsigned size : {1u, 4u, 12u, 100u, 4096u}) blocks.push_back(net.Alloc(size));
    // These two blocks belong to the network's layers. They are checked for alignment only and
    // must not be freed here.
    blocks.push_back(net.GetLayer(1)->w[3]);
    blocks.push_back(net.GetLayer(2)->a);
    for (void* p : blocks) EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % align) << "level " << level;
    auto* p = static_cast<unsigned char*>(blocks[2]);
    for (int i = 0; i < 12; ++i) p[i] = static_cast<unsigned char>(i + 1);
    // Growing from 12 to 100000 bytes will usually move the block; the old bytes must come along
    // and the new address must keep the alignment.
    p = static_cast<unsigned char*>(net.ReAlloc(p, 100000));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % align);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(i + 1, p[i]);
    // The old pointer may no longer be valid, so the new one takes its place for the loop that
    // frees the first five blocks.
    blocks[2] = p;
    for (int i = 0; i < 5; ++i) net.Free(blocks[i]);
  }
  // The limit outlives this test, so it is raised again for networks built later in the same
  // process.
  CNetwork::LimitSIMDlevel(nnet::SIMD_AVX2);
}
